#pragma once
// Asking the layout what lies under a point of the canvas, and where its
// nearest edge or corner is.
//
// Both questions walk the render cache as the canvas draws it, but only into
// the placed cells whose box holds the point (arrays: only the copies that
// do, found from the lattice), and within a cell only into the runs of
// shapes whose box does: a pick costs the depth of the hierarchy under the
// point and the shapes near it, not the design's size. The point is taken
// into each placed cell's own coordinates, so shapes are tested where the
// design keeps them and no placed copy is ever built.
//
// What the pick finds is named by pointers into the design and the cache:
// it holds while the cache is not rebuilt (the design never changes while
// shown).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/transform.hpp"
#include "core/library/cell.hpp"
#include "core/library/instance.hpp"
#include "core/library/layer.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/style.hpp"

namespace viewer {

// One placement on the way from the shown cell down to what was picked, and
// which copy of it when it is an array (row-major, as Repetition counts).
struct PickStep {
    const db::Instance* instance = nullptr;
    uint64_t copy = 0;
    const db::Cell* parent = nullptr;  // the cell holding the placement (it spells the placement's name)
    friend bool operator==(const PickStep&, const PickStep&) = default;
};

// What a pick found.
struct Pick {
    enum class Kind : uint8_t { Shape, Text, Placement };
    Kind kind = Kind::Shape;
    // The placements from the shown cell down to the cell holding the shape
    // or text; for a Placement, that placement alone.
    std::vector<PickStep> path;
    // The cell holding the shape or text; for a Placement, the placed cell.
    const db::Cell* cell = nullptr;
    // From `cell`'s coordinates into the shown cell's (for a Placement, the
    // copy's own placement).
    geo::Translate placement;
    int16_t slot = 0;                              // the layer's slot (Shape, Text)
    const geo::Shape* shape = nullptr;             // Shape: as the cell keeps it
    const db::ShapeRecords* records = nullptr;     // Shape: what its element held beyond it, if anything
    const db::Text* text = nullptr;                // Text
    // The shape was made when a placement by an angle that is not a right
    // angle, or with a magnification, was flattened: it lies in the
    // coordinates of the cell that places it, and `cell` is that placed
    // cell's (the path ends at that placement).
    bool flattened = false;
    // In the shown cell's coordinates: the shape's box, the text's anchor
    // as a point, or the copy's box.
    geo::AABB box = geo::AABB::empty();

    bool same(const Pick& o) const {
        return kind == o.kind && path == o.path && shape == o.shape && text == o.text && placement == o.placement;
    }
};

// What a pick looks at: the design, the cache of the shown cell, and the
// styles (which layers are visible, and so which shapes can be picked).
struct PickScene {
    const db::Library& library;
    const RenderCache& cache;
    const ViewConfig& styles;
};

// Snapping: the point of a shape's outline nearest to where the pointer is.
struct Snap {
    geo::Vertex at;    // shown cell's coordinates
    bool vertex = false;  // a corner, rather than a point on an edge
};

class Picker {
public:
    // The topmost thing under `at` (shown cell's coordinates) within
    // `tolerance` database units: of the shapes of visible layers, one the
    // point lies inside before one it only comes near; then the one on the
    // layer drawn last (the canvas stacks its planes by rank, then by slot);
    // then the smallest. A text whose anchor is within the tolerance comes
    // before every shape. Failing those, the copy of a placement of the
    // shown cell whose box holds the point (the smallest such). None over
    // empty space.
    std::optional<Pick> pick(const PickScene& scene, geo::Vertex at, double tolerance);

    // The nearest corner of a visible shape's outline within `tolerance`
    // of `at`, or failing one, the nearest point on an edge (the foot of the
    // perpendicular, rounded to the grid: on an axis-parallel edge it is
    // exact). None when no outline comes that near.
    std::optional<Snap> snap(const PickScene& scene, geo::Vertex at, double tolerance);

    // A pick or a snap looks at this many placements near the point at most
    // (a pointer move asks for one): past them, the best found so far is
    // the answer, and cut() says so. Ordinary layouts place far fewer cells
    // under one point; hierarchies of large distinct copies stacked on one
    // another (arrays of arrays with small steps) place hundreds of millions.
    static constexpr uint64_t kWalkBudget = 250'000;
    bool cut() const { return cut_; }

private:
    bool cut_ = false;  // the last walk stopped at kWalkBudget
    struct Visit;
    template <class Fn>
    void walk_near(const PickScene& scene, geo::Vertex at, double tolerance, Fn&& fn);
    void prepare(const PickScene& scene);

    // The boxes of every kChunk consecutive shapes of a list, made on first
    // use (the design never changes its shapes).
    static constexpr uint32_t kChunk = 32;
    const std::vector<geo::AABB>& chunks(const RenderCache::Layer& layer);
    std::unordered_map<const geo::Shape*, std::vector<geo::AABB>> chunks_;
    std::unordered_map<const geo::Shape*, std::vector<geo::AABB>> made_chunks_;  // of the cache's own lists
    // For each child of the cache (by its index among all children), the
    // instance it stands for; and the stacking rank of each layer slot.
    std::vector<const db::Instance*> child_instances_;
    std::vector<const db::Cell*> child_parents_;  // the cell of each child's instance
    std::array<uint16_t, kLayerSlots> rank_{};
    uint64_t generation_ = ~uint64_t{0};
    // Scratch of the walk.
    struct Frame {
        uint32_t node;
        geo::Translate placement;
        uint32_t next_child;
        uint64_t next_copy;
    };
    std::vector<Frame> stack_;
    std::vector<bool> on_path_;
    std::vector<PickStep> path_;
};

// The placement `t` taken back: the point of the placed cell's own
// coordinates that `t` maps onto (x, y), exactly, in double precision.
void unplace(const geo::Translate& t, double x, double y, double& ux, double& uy);

// Whether (x, y) lies inside `shape` (`inside`), or failing that, within
// `tolerance` of its outline (`near`). A path is the union of its segments'
// outlines; a polygon's inside is by the even-odd rule.
struct Hit {
    bool inside = false;
    bool near = false;
};
Hit hit_shape(const geo::Shape& shape, double x, double y, double tolerance);

// The outlines a shape is tested and snapped against: a rectangle's four
// corners, a polygon's vertices, each segment of a path (none for a path
// without width, which draws nothing).
std::vector<std::vector<geo::Vertex>> shape_outlines(const geo::Shape& shape);

}  // namespace viewer
