#pragma once
// The selected cell as the canvas draws it: its shapes and, through its
// placements, those of the cells it places, in the selected cell's
// coordinates.
//
// Nothing is copied and nothing is flattened. The design is immutable while
// the viewer shows it, so the cache keeps each cell reached once, as a node:
// its layers' shape lists where the design keeps them, and its placements
// of other nodes. Building it costs about the number of cells and
// placements, however many shapes the hierarchy places in all (a 4-way
// array ten levels deep is 11 nodes for 52 million placed shapes). The
// flattened order is that of the literal walk: a cell's own shapes, layer
// by layer in the layer map's order, then each placement's depth-first; a
// placement that would enter a cell already on the path from the root is
// not followed, so cyclic hierarchies show each cell once along every path.
// An array placement is one child carrying its lattice; the walk places
// its copies one after the other, row by row (row-major).
//
// A placement by an angle that is not a right angle, or with a
// magnification, changes its shapes and not just where they lie: it becomes
// a node of its own whose shapes the cache makes when it is built, every
// copy of the placed cell's hierarchy flattened into the parent's
// coordinates (viewer/similar_flattening.hpp, which also bounds that work),
// placed in the parent unmoved. Its shapes are grouped by layer number,
// ascending, each layer's in the order of the literal walk: the flattened
// order differs from the literal one in that grouping, and past the limit
// on shapes made, in the summaries that stand for what was not made.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"
#include "core/library/instance.hpp"

namespace db {
class Cell;
class Library;
struct Text;
}  // namespace db

namespace viewer {

class LayerSlots;  // viewer/style.hpp

class RenderCache {
public:
    // One layer of a node's cell: its shapes, where the design keeps them.
    struct Layer {
        const geo::Shape* shapes;
        uint32_t count;
        int16_t layer;   // the layer's slot (its number, for 0-255 on datatype 0)
        geo::AABB box;   // of the shapes, unplaced
        // Set when the cache made the shapes (a placement by any angle or
        // magnification): they live as long as this build of the cache,
        // not as long as the design, and another build may make other
        // shapes at the same address.
        bool made = false;
    };
    // The texts of one layer of a node's cell, where the design keeps them
    // (or, for a node the cache made, copies placed into the parent's
    // coordinates: position, angle, mirroring and magnification included).
    struct TextList {
        const db::Text* texts;
        uint32_t count;
        int16_t layer;       // the layer's slot
        geo::AABB box;       // of the texts' positions, unplaced
        double magnification = 0;  // the largest of the texts'
        bool made = false;   // made by the cache: they last as long as this build of it
    };
    // How much of a node's box a layer covers, from 0 to 1, counting its
    // shapes' boxes and the coverage of the nodes it places: what a summary
    // of the node draws.
    struct Coverage {
        int16_t layer;
        float fraction;
    };
    struct Child {
        uint32_t node;
        geo::Translate translate;  // the instance's placement within the parent; an array's first copy
        std::optional<db::Repetition> repetition;  // set for an array placement

        uint64_t copies() const { return repetition ? repetition->count() : 1; }
        // The placement of copy `index` (row-major) within the parent.
        geo::Translate copy(uint64_t index) const {
            return repetition ? db::copy_placement(translate, *repetition, index) : translate;
        }
    };
    struct Node {
        const db::Cell* cell;  // for a node the cache made, the placed cell
        uint32_t first_layer, layer_count;  // into layers()
        uint32_t first_child, child_count;  // into children()
        uint32_t first_coverage, coverage_count;  // into coverage()
        // The box of everything the node draws, unplaced; `bounded` is false
        // for a node on a placement cycle, whose drawing depends on the path
        // that reaches it: such a node is never skipped by its box.
        geo::AABB box = geo::AABB::empty();
        bool bounded = true;
        int64_t largest = 0;  // the larger side of the node's largest own shape, database units
        uint64_t shapes = 0;  // shapes it draws, its own and those it places (saturating); bounded nodes only
        uint64_t own_shapes = 0;  // its own shapes
        uint32_t first_text = 0, text_count = 0;  // into texts()
        // What the node and the nodes it places hold of texts: the box of
        // their positions (unplaced; like `box`, to be trusted only when
        // `bounded`), how many (saturating) and the largest magnification.
        geo::AABB text_box = geo::AABB::empty();
        uint64_t texts = 0;
        double text_magnification = 0;
        // Made for a placement by any angle or magnification: its shapes are
        // the placed cell's hierarchy flattened into the parent's coordinates.
        bool flattened = false;
    };

    void clear();

    // Rebuilds the cache for `cell` placed by `transform`: its own layers,
    // and, when `follow_instances` is set, its placements, recursively. An
    // id the library lacks gives nothing, as does a placement of one.
    // Layers are filed under their slots in `slots` (see LayerSlots), or
    // under their numbers without.
    void build(const db::Library& library, db::CellId cell, const geo::Translate& transform, bool follow_instances,
               LayerSlots* slots = nullptr);

    // The most shapes one build makes for placements by any angle or
    // magnification; past it, what is left is summarised (see
    // viewer/similar_flattening.hpp). Takes effect at the next build.
    static constexpr uint64_t kFlattenLimit = 4'000'000;
    void set_flatten_limit(uint64_t limit) { flatten_limit_ = limit; }
    // Shapes made by the last build, and whether all it placed by such
    // placements was made into shapes rather than summarised.
    uint64_t made_shapes() const { return made_shapes_; }
    bool flattened_fully() const { return flattened_fully_; }

    // The root node (the selected cell), if there is one.
    const Node* root() const { return nodes_.empty() ? nullptr : &nodes_.front(); }
    const geo::Translate& root_placement() const { return root_placement_; }
    std::span<const Node> nodes() const { return nodes_; }
    std::span<const Layer> layers(const Node& n) const { return {layers_.data() + n.first_layer, n.layer_count}; }
    std::span<const Child> children(const Node& n) const { return {children_.data() + n.first_child, n.child_count}; }
    std::span<const TextList> texts(const Node& n) const { return {texts_.data() + n.first_text, n.text_count}; }
    std::span<const Coverage> coverage(const Node& n) const {
        return {coverage_.data() + n.first_coverage, n.coverage_count};
    }
    // Changes every time the cache is cleared or built, so that whoever
    // keeps something drawn from it can tell it is out of date.
    uint64_t generation() const { return generation_; }

    // Whether some placement reached from the root leads back to a cell on
    // its own path.
    bool cyclic() const { return cyclic_; }

    // Number of shapes in the flattened order, saturating at SIZE_MAX. In a
    // hierarchy with a cycle, which has to be walked placement by placement
    // to count, the walk stops after kCyclicCountBudget placements and
    // shapes: the count is then a lower bound (size_counted_fully() false),
    // as is that of failing_placed_polygons().
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool size_counted_fully() const { return size_counted_fully_; }
    static constexpr uint64_t kCyclicCountBudget = uint64_t{1} << 22;

    // How many placed polygons fail to triangulate: the warnings a literal
    // flattening, which rebuilds every placed polygon, writes. Where
    // placements wrap coordinates, polygons that straddle a wrapping line are
    // counted placement by placement, with what was found for a cell under
    // one placement reused; when that would take too long (placements at
    // too many distinct offsets), counting stops and the count is a lower
    // bound: failing_counted_fully() is false.
    uint64_t failing_placed_polygons() const { return failing_; }
    bool failing_counted_fully() const { return failing_counted_fully_; }

    // Calls fn(layer, shape, placement) for every shape in the flattened
    // order; the shape as seen is shape.transform(placement). Visits every
    // placed shape: for tests and small designs, never for drawing.
    template <class Fn>
    void for_each(Fn&& fn) const {
        walk([&](const Node& n, const geo::Translate& placement) {
            for (const Layer& l : layers(n))
                for (uint32_t i = 0; i < l.count; ++i) fn(l.layer, l.shapes[i], placement);
        });
    }

    // The cache as a plain list of placed shapes, each transformed (silently).
    std::vector<std::pair<int16_t, geo::Shape>> flattened() const;

    // Bytes held by the cache itself (not by the shapes it refers to; of
    // the shapes it made, their lists without the vertices).
    size_t memory_bytes() const;

    // `box` placed by `t` when no coordinate wraps on the way (the
    // orientation's negations and the offset's sums taken exactly); none when
    // one would. Only such a box is sure to hold the placed shapes. With
    // `span`, the box of all copies of an array whose first copy `t` places
    // and whose other copies lie `span` from it.
    static std::optional<geo::AABB> placed_exactly(const geo::AABB& box, const geo::Translate& t,
                                                   const db::Repetition::Span& span = {});

private:
    // A placement by any angle or magnification, and the cell listing it.
    struct Similar {
        const db::Cell* parent;
        const db::Instance* instance;
    };
    // Appends a node for each, in order, holding the shapes made for it.
    void add_similar_nodes(const db::Library& library, std::span<const Similar> similar, LayerSlots* slots);

    // Calls fn(node, placement) for every node in the flattened order, with
    // the path rule for cycles; a fn that returns a bool ends the walk by
    // returning false.
    template <class Fn>
    void walk(Fn&& fn) const;

    // The failing placed polygons of an acyclic hierarchy whose placements
    // wrap coordinates, given which nodes hold no wrap inside (`exact`) and
    // each node's count when placed without wrapping, unmirrored [0] and
    // mirrored [1]; see failing_placed_polygons().
    void count_failing_across_wraps(const std::vector<bool>& exact,
                                    const std::vector<std::array<uint64_t, 2>>& failing);

    std::vector<Node> nodes_;
    std::vector<Layer> layers_;
    std::vector<Child> children_;
    std::vector<Coverage> coverage_;
    // The shapes the cache made, one list per layer of such a node; a
    // deque, so that adding a list leaves the others where they are.
    std::deque<std::vector<geo::Shape>> made_;
    std::vector<TextList> texts_;
    std::deque<std::vector<db::Text>> made_texts_;  // the texts of the nodes the cache made
    uint64_t flatten_limit_ = kFlattenLimit;
    uint64_t made_shapes_ = 0;
    bool flattened_fully_ = true;
    geo::Translate root_placement_;
    size_t size_ = 0;
    uint64_t failing_ = 0;
    bool failing_counted_fully_ = true;
    bool size_counted_fully_ = true;
    bool cyclic_ = false;
    uint64_t generation_ = 0;
};

template <class Fn>
void RenderCache::walk(Fn&& fn) const {
    if (nodes_.empty()) return;
    struct Frame {
        uint32_t node;
        geo::Translate placement;
        uint32_t next_child;
        uint64_t next_copy;  // of the child at next_child
    };
    const auto visit = [&](const Node& n, const geo::Translate& placement) {
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const Node&, const geo::Translate&>, bool>)
            return fn(n, placement);
        else
            return fn(n, placement), true;
    };
    std::vector<Frame> stack;
    std::vector<bool> on_path(nodes_.size());
    if (!visit(nodes_[0], root_placement_)) return;
    stack.push_back({0, root_placement_, 0, 0});
    on_path[0] = true;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Node& n = nodes_[top.node];
        if (top.next_child == n.child_count) {
            on_path[top.node] = false;
            stack.pop_back();
            continue;
        }
        const Child& c = children_[n.first_child + top.next_child];
        if (on_path[c.node] || top.next_copy >= c.copies()) {
            ++top.next_child;
            top.next_copy = 0;
            continue;
        }
        const geo::Translate placement = top.placement + c.copy(top.next_copy++);
        if (!visit(nodes_[c.node], placement)) return;
        on_path[c.node] = true;
        stack.push_back({c.node, placement, 0, 0});  // `top` is not used after this
    }
}

}  // namespace viewer
