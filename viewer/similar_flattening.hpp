#pragma once
// Placements by any angle or magnification, made into shapes for the render
// cache.
//
// The cache draws every other placement from the shapes where the design
// keeps them, moved point by point as they are drawn; a placement that turns
// by an angle other than a right angle, or magnifies, changes the shapes
// themselves (a rectangle becomes a turned quadrilateral, a path's width
// grows), so its copies are made once, when the cache is built: the placed
// cell's shapes and those of everything it places, recursively, arrays copy
// by copy, in the parent's coordinates.
//
// The work is bounded: at most `limit` shapes are made per build, however
// many a hierarchy places. A placement whose shapes no longer fit in what is
// left (an array as a whole, a single copy when its own shapes do not fit)
// is not flattened but summarised: its placed box, a polygon on each layer
// the placed cell's hierarchy holds, which the canvas fills or outlines in
// that layer's style. Nothing placed is ever left out. Summaries count
// apart from the limit, one per placement not followed and layer; copies
// entered are bounded too (twice the limit and a thousand), since a cell
// holding only placements is entered without making shapes: past that,
// every placement still listed in the cells being entered is summarised.

#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/similarity.hpp"
#include "core/library/instance.hpp"
#include "core/library/records.hpp"
#include "viewer/style.hpp"

namespace db {
class Cell;
class Library;
}  // namespace db

namespace viewer {

// `shape` moved by `s`: a rectangle becomes the polygon of its four moved
// corners, or a rectangle again where `s` turns by whole right angles; a
// polygon's vertices are moved (the polygon built silently: warnings about
// placed polygons are counted elsewhere); a path's vertices are moved and
// its width, and the extensions of an extended path, magnified (rounded half
// away from zero), its end style kept.
geo::Shape transformed(const geo::Shape& shape, const geo::Similarity& s);

// The box of `box`'s four corners moved by `s`, grown by an array's `span`
// (the offsets of its copies from the first, in the moved coordinates),
// saturating at the coordinate limits. The empty box stays empty.
geo::AABB placed_box(const geo::AABB& box, const geo::Similarity& s, const db::Repetition::Span& span = {});

// Whether `s` turns by a whole number of right angles: it then maps boxes
// to boxes.
bool turns_by_right_angles(const geo::Similarity& s);

class SimilarFlattening {
public:
    // Shapes made by one flattening, by layer number, each layer's in the
    // order of the literal walk (a cell's own shapes, then its placements'
    // depth-first, an array's copies row by row).
    using Layers = std::map<int16_t, std::vector<geo::Shape>>;
    // Texts made the same way, by layer number: copies of the placed cells'
    // texts, each at its moved position, turned, mirrored and magnified as
    // the placement moves it.
    using Texts = std::map<int16_t, std::vector<db::Text>>;

    // The library must outlive the object; `limit` is the most shapes made
    // in all, over every call of append.
    // Shapes are filed under the layers' slots in `slots` (their numbers
    // without).
    SimilarFlattening(const db::Library& library, uint64_t limit, LayerSlots* slots = nullptr);

    // Appends to `out` every copy of `instance`, a placement listed in
    // `parent`, flattened into the parent's coordinates. A placement that
    // would enter a cell already on the path (`parent` first) is not
    // followed, so a cycle ends. With `texts`, the texts of every copy
    // whose shapes are made go there.
    void append(const db::Cell& parent, const db::Instance& instance, Layers& out, Texts* texts = nullptr);

    // Shapes made so far, and whether everything placed was flattened
    // (false once something was summarised).
    uint64_t made() const { return made_; }
    uint64_t summaries() const { return summaries_; }
    bool complete() const { return summaries_ == 0; }

private:
    // What a cell's hierarchy draws: how many shapes (saturating) and on
    // which layers (ascending). A placement back into a cell that is being
    // counted adds nothing, so in a cyclic hierarchy the counts depend on
    // where counting began: they only decide what is summarised.
    struct Reach {
        uint64_t shapes = 0;
        uint64_t own_shapes = 0;
        std::vector<int16_t> layers;
    };
    const Reach& reach(const db::Cell& cell);

    // The cell's own shapes moved by `s`, into `out`.
    void append_own(const db::Cell& cell, const geo::Similarity& s, Layers& out);
    // `box` moved by `s` as a polygon on every layer `reach` names.
    void append_summary(const geo::AABB& box, const geo::Similarity& s, const Reach& reach, Layers& out);

    const db::Library& library_;
    uint64_t limit_;
    uint64_t made_ = 0;
    uint64_t summaries_ = 0;
    uint64_t visits_ = 0;  // copies entered; past a bound, every further placement is summarised
    std::unordered_map<const db::Cell*, Reach> reach_;
    LayerSlots* slots_;
    Texts* texts_ = nullptr;  // where append_own puts texts, during one append
};

// `text` moved by `s`: its position moved, its angle, mirroring and
// magnification composed with the placement's.
db::Text transformed(const db::Text& text, const geo::Similarity& s);

}  // namespace viewer
