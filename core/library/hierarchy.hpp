#pragma once
// Queries through a cell's whole placed hierarchy: its box (as a whole and
// per layer), the shapes it places, each with its placement and the cells it
// was reached through, and the flattened cell.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/similarity.hpp"
#include "core/geo/transform.hpp"
#include "core/library/cell.hpp"
#include "core/library/library.hpp"

namespace db {

// Where a shape of a placed cell lands in the top cell. Placements by the
// eight orientations compose exactly (wrapping as coordinates do); once a
// magnification or an angle that is not a right angle joins in, the whole
// placement is a similarity, worked in double precision.
struct Placement {
    geo::Translate translate;                      // exact while `similarity` is none
    std::optional<geo::Similarity> similarity;

    geo::Similarity as_similarity() const { return similarity ? *similarity : geo::Similarity::of(translate); }
    // This placement after `inner`: inner first, then this one.
    Placement then(const Placement& inner) const;
    // Copy `index` of `instance`, as a placement.
    static Placement of(const Instance& instance, uint64_t index);
};

geo::Shape place_shape(const geo::Shape& shape, const Placement& placement);
Text place_text(const Text& text, const Placement& placement);

// The box of everything a cell holds through its whole hierarchy, as KLayout
// and gdstk compute it: rectangles and polygons by their vertices, paths by
// their outline (see geo::path_outline_box), texts by their anchor point,
// arrays by all their copies. A placed cell's box is placed by the
// instance: by the eight orientations exactly; at another angle or with a
// magnification, the box of its four placed corners (rounded half away from
// zero), as KLayout does rather than the hull of the shapes within. Placed
// ids the library lacks, and placements that would close a cycle, add
// nothing. Boxes of placed cells are worked out once per cell and kept, so
// one HierarchyBoxes answers for many cells of one library in time linear in
// the library; it must not outlive the library, nor see it change.
class HierarchyBoxes {
public:
    // With `layer`, only what lies on that layer (and datatype) counts.
    explicit HierarchyBoxes(const Library& library, std::optional<LayerId> layer = std::nullopt);

    // The box of a cell that need not be stored in the library (its placed
    // cells are looked up there); empty when it covers nothing.
    geo::AABB of(const Cell& cell);
    // The box of the cell stored under `id`; empty for an id not stored.
    geo::AABB of(CellId id);

private:
    geo::AABB own(const Cell& cell) const;          // shapes and texts only
    geo::AABB combine(const Cell& cell);            // with placed cells, all already known
    void resolve(const Cell& cell);                 // works out every placed cell below

    const Library& library_;
    std::optional<LayerId> layer_;
    std::unordered_map<CellId, geo::AABB> known_;
    std::unordered_map<CellId, bool> visiting_;     // true while on the walk's stack
};

// The box of `instance` (all its copies) placed in a cell whose placed box
// of the instance's cell is `child`; empty when `child` is.
geo::AABB placed_box(const geo::AABB& child, const Instance& instance);

// One shape reached by a walk.
struct PlacedShape {
    LayerId layer;
    const geo::Shape* shape;             // as the placed cell holds it; none for a text
    const ShapeRecords* records;         // none for most shapes
    const Text* text;                    // set instead of `shape` when the walk yields texts
    Placement placement;                 // from the placed cell into the top cell
    // The cells it was reached through, the top cell first and the cell
    // holding the shape last (just the top for the top's own shapes).
    const std::vector<CellId>* path;
    uint64_t copy = 0;                   // which copy of the last array on the path, 0 otherwise
};

// Walks every shape a cell places, depth first: a cell's own shapes (layer
// by layer in the layer map's order, each in stored order) and then each of
// its placements in order, every copy of an array in row-major order. It
// holds the cells it walks (the top cell copied, the others shared with the
// library), so a library changed meanwhile does not disturb it. Placements
// that would close a cycle and ids the library lacks are skipped.
class ShapeWalk {
public:
    // With `texts`, each layer's texts follow its shapes.
    ShapeWalk(Library library, Cell top, std::optional<LayerId> layer = std::nullopt, bool texts = false);
    ShapeWalk(const ShapeWalk&) = delete;
    ShapeWalk& operator=(const ShapeWalk&) = delete;
    ShapeWalk(ShapeWalk&&) = default;

    // The next shape, or none at the end. The pointers in it stay valid
    // until the walk is destroyed (the path's content only until the next
    // call).
    std::optional<PlacedShape> next();

private:
    struct Frame {
        std::shared_ptr<const Cell> cell;
        Placement placement;
        std::vector<const Layer*> layers;   // the layers to walk
        size_t layer = 0, shape = 0, text = 0;
        size_t instance = 0;
        uint64_t copy = 0;
        uint64_t reached_as = 0;            // the copy index this frame was entered by
    };
    void enter(std::shared_ptr<const Cell> cell, Placement placement, uint64_t copy);

    Library library_;
    std::optional<LayerId> layer_;
    bool texts_;
    std::vector<Frame> stack_;
    std::vector<CellId> path_;
    std::unordered_map<CellId, uint32_t> on_path_;
};

// A new cell named as `cell`, holding every shape and text it places
// through its whole hierarchy, placed into its coordinates (see
// place_shape), with their layers, datatypes and properties, and no
// placements. With `layer`, only that layer.
Cell flatten(const Library& library, const Cell& cell, std::optional<LayerId> layer = std::nullopt);

}  // namespace db
