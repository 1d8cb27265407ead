#pragma once
// The layout's texts on the canvas: each string at its position, justified,
// turned and magnified as the file gives it, in its layer's colour with a
// small cross on its anchor; sized with the zoom but never below a readable
// size nor above a cap; left out with its layer, and where it would cover
// another text or label.
//
// A frame visits only what it may show: placed cells holding no texts, or
// whose texts lie outside the view, or whose texts would be too small to
// read, are passed over whole, and within a cell's layer the texts are found
// through a packed tree of boxes over their positions, so that texts out of
// view cost nothing. What is found is bounded (kMaxFound) and what is drawn
// too (kMaxDrawn), the largest first: a frame costs what it shows.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/transform.hpp"
#include "viewer/label_space.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/style.hpp"
#include "viewer/viewport.hpp"
#include "viewer/toolkit/draw_list.hpp"

namespace db {
struct Text;
}

namespace viewer {

class CanvasTexts {
public:
    static constexpr double kNominalMicrons = 1;  // a text of magnification 1 is this high in the layout
    static constexpr float kMinPoints = 8;        // drawn no smaller, however far the view is zoomed out...
    static constexpr float kHidePoints = 2.5f;    // ...unless its layout size is below this: then not at all
    static constexpr float kMaxPoints = 24;       // drawn no larger, however far zoomed in
    static constexpr float kMarkPoints = 2.5f;    // half the width of the cross on the anchor
    static constexpr size_t kMaxFound = 8000;     // texts in view looked at in one frame, at most
    static constexpr size_t kMaxDrawn = 2000;     // texts drawn in one frame, at most

    // One text as the canvas draws it: placed, sized and coloured.
    struct Placed {
        Point anchor;
        TextAnchor justification;
        float angle;  // radians, counter-clockwise as seen; never upside down
        float size;   // points
        float width;  // points, as text_width() reckons it
        Rgba colour;
        const db::Text* text;
    };

    // Finds the texts the view shows: those of the cache's nodes down to
    // `max_depth` levels below the root (all without), on visible layers,
    // whose position is within the canvas `area` or near it. Found again
    // only when `view` differs from the last call's.
    void find(const RenderCache& cache, const ViewConfig& styles, const Viewport& viewport, double dbu_uu,
              const Rect& area, std::optional<uint32_t> max_depth, uint64_t view);

    // Draws the texts found, largest first, each only where `space` is free
    // (taking it), at most kMaxDrawn.
    void draw(LabelSpace& space, DrawList& out) const;

    // The texts found by the last find(), largest first.
    const std::vector<Placed>& found() const { return found_; }
    // How many texts the last find() looked at one by one: those in the
    // tree's boxes that reach into the view.
    size_t visited() const { return visited_; }
    // Whether the last find() ran out of its budget (WalkBudget, for the
    // area's pixels) before it had looked at every placement that may show
    // a text: the texts found until then are those shown.
    bool cut() const { return cut_; }

private:
    // A packed tree over the positions of one list of texts: the texts in
    // an order along a Z curve, and the boxes of each group of kFanout
    // consecutive ones, then of each kFanout such boxes, up to one.
    static constexpr uint32_t kFanout = 16;
    struct Index {
        uint32_t count = 0;
        std::vector<uint32_t> order;
        std::vector<std::vector<geo::AABB>> levels;  // [0] over groups of texts, the last a single box
    };
    static void build_index(const db::Text* texts, uint32_t count, Index& index);
    const Index& index_of(const RenderCache::TextList& list, bool made);

    void add(const db::Text& text, const geo::Translate& placement, const ScreenMap& map, double points_per_unit,
             Rgba colour);

    std::optional<uint64_t> view_;
    std::vector<Placed> found_;
    size_t visited_ = 0;
    bool cut_ = false;
    std::unordered_map<const db::Text*, Index> indexes_;
    std::unordered_map<const db::Text*, Index> made_indexes_;  // of the lists the cache made: dropped with it
    uint64_t made_generation_ = 0;
    // Scratch.
    struct Frame {
        uint32_t node;
        geo::Translate placement;
        uint32_t next_child;
        uint64_t next_copy;
    };
    std::vector<Frame> stack_;
    std::vector<bool> on_path_;
    std::vector<std::pair<uint32_t, uint32_t>> boxes_;  // tree search: level, box
};

}  // namespace viewer
