/*
 * Turns a cell and what it places into a graph of nodes that is drawn and measured without
 * flattening the whole hierarchy. A cell placed by plain moves and right-angle turns is one shared
 * node, and every other placement gets a leaf node holding its own generated shapes. Nodes own no
 * lists: each names a first index and a count in flat arrays shared by all nodes, so a node's
 * entries are appended in one unbroken run. Building goes in a fixed order: number the cells, fill
 * the arrays, sort children before parents, then sum boxes, coverage and counts upwards. Failing
 * polygons are counted from those sums, by visiting only what wraps, or by a budgeted walk if
 * placements form a cycle.
 */
#include "viewer/render_cache.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/geo/triangulation.hpp"
#include "core/library/cell.hpp"
#include "core/library/records.hpp"
#include "core/library/library.hpp"
#include "viewer/similar_flattening.hpp"
#include "viewer/style.hpp"
#include "viewer/walk_budget.hpp"

namespace viewer {
namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint64_t>::max();

// Both helpers test before computing, since unsigned arithmetic would wrap silently. Nested arrays
// multiply their counts, so totals can pass 64 bits; a total stuck at the maximum means "at least
// this many".
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }
// The test for zero comes first because it guards the division: zero copies give 0.
uint64_t saturating_mul(uint64_t a, uint64_t b) { return a != 0 && b > kMaxCount / a ? kMaxCount : a * b; }

// The box of the texts' positions and their largest magnification.
std::pair<geo::AABB, double> text_extent(std::span<const db::Text> texts) {
    geo::AABB box = geo::AABB::empty();
    double magnification = 0;
    for (const db::Text& t : texts) {
        // A text counts as the point it is placed at, so the box says nothing about how far its
        // letters reach.
        box = geo::union_of(box, geo::AABB{t.position, t.position});
        magnification = std::max(magnification, std::abs(t.magnification()));
    }
    return {box, magnification};
}

}  // namespace

// Box of all copies of `box` placed by `t` and spread by `span`, or nothing when an edge falls
// outside 32-bit coordinates. A result means that nothing inside the box wraps in any copy, which
// lets callers use sums made in the node's own coordinates instead of looking at each placed
// shape.
std::optional<geo::AABB> RenderCache::placed_exactly(const geo::AABB& box, const geo::Translate& t,
                                                     const db::Repetition::Span& span) {
    // The minima and maxima below would make a real box out of an empty one. Returned as a value,
    // an empty box also counts as placed without wrapping.
    if (box.is_empty()) return box;
    int64_t lo_x = std::numeric_limits<int64_t>::max(), lo_y = lo_x, hi_x = std::numeric_limits<int64_t>::min(),
            hi_y = hi_x;
    for (const int64_t x : {int64_t{box.min.x}, int64_t{box.max.x}}) {
        for (const int64_t y : {int64_t{box.min.y}, int64_t{box.max.y}}) {
            int64_t qx = x, qy = y;
            // Mirrored codes flip y first and then turn: for MX90, (x, y) becomes (x, −y) and then
            // (y, x). Working in 64 bits keeps the negation of the lowest 32-bit value from
            // overflowing.
            switch (t.orientation.code()) {
                case geo::Orientation::R0: break;
                case geo::Orientation::R90: qx = -y, qy = x; break;
                case geo::Orientation::R180: qx = -x, qy = -y; break;
                case geo::Orientation::R270: qx = y, qy = -x; break;
                case geo::Orientation::MX: qy = -y; break;
                case geo::Orientation::MX90: qx = y, qy = x; break;
                case geo::Orientation::MX180: qx = -x; break;
                case geo::Orientation::MX270: qx = -y, qy = -x; break;
            }
            qx += t.offset.x, qy += t.offset.y;
            lo_x = std::min(lo_x, qx), hi_x = std::max(hi_x, qx), lo_y = std::min(lo_y, qy), hi_y = std::max(hi_y, qy);
        }
    }
    // The copy displaced least sets the low edges and the one displaced most the high edges. A box
    // from x = 0 to 10, unturned, with offset 5 and a span from 0 to 100 reaches from 5 to 115.
    lo_x += span.min_x, lo_y += span.min_y, hi_x += span.max_x, hi_y += span.max_y;
    constexpr int64_t kLo = std::numeric_limits<int32_t>::min(), kHi = std::numeric_limits<int32_t>::max();
    if (lo_x < kLo || lo_y < kLo || hi_x > kHi || hi_y > kHi) return std::nullopt;
    return geo::AABB{{static_cast<int32_t>(lo_x), static_cast<int32_t>(lo_y)},
                     {static_cast<int32_t>(hi_x), static_cast<int32_t>(hi_y)}};
}

namespace {

double area_of(const geo::AABB& box) {
    if (box.is_empty()) return 0;
    // Sides are taken in 64 bits because the difference of two 32-bit coordinates can need 33; the
    // product is a double, as it may not fit an integer either.
    return static_cast<double>(int64_t{box.max.x} - box.min.x) * static_cast<double>(int64_t{box.max.y} - box.min.y);
}

// How many of the list's polygons fail to triangulate as they are [0] and
// mirrored [1], counting only the cases in `wanted` (bit 0 as they are, bit
// 1 mirrored): finding out how a mirrored copy fails can mean cutting it.
std::array<uint64_t, 2> failing_polygons(std::span<const geo::Shape> shapes, unsigned wanted) {
    std::array<uint64_t, 2> n{};
    for (const geo::Shape& s : shapes) {
        // Only concave polygons are asked; shapes of any other kind add nothing to either count.
        if (const auto* p = std::get_if<geo::Polygon>(&s.kind); p != nullptr && p->is_concave()) {
            if ((wanted & 1) != 0) n[0] += p->triangulation_failed();
            if ((wanted & 2) != 0) n[1] += p->triangulation_fails_mirrored();
        }
    }
    return n;
}

}  // namespace

void RenderCache::clear() {
    // Layer and text records hold raw pointers, some of them into made_ and made_texts_, so all of
    // these lists have to be dropped together.
    nodes_.clear();
    layers_.clear();
    children_.clear();
    coverage_.clear();
    made_.clear();
    texts_.clear();
    made_texts_.clear();
    made_shapes_ = 0;
    // The three "fully" flags start true, an empty cache being complete, and are lowered only when
    // a limit cuts the work short.
    flattened_fully_ = true;
    root_placement_ = {};
    size_ = 0;
    failing_ = 0;
    failing_counted_fully_ = true;
    size_counted_fully_ = true;
    cyclic_ = false;
    // Raised, not reset, so a number remembered from earlier contents differs from the present
    // one. build() passes through here first, so even a build that finds no cell changes it.
    ++generation_;
}

// Appends one leaf node per entry of `similar`, in the same order. build() has already written
// these node numbers into children_, so nodes_ must hold exactly the plain cells on entry and no
// entry may be skipped.
void RenderCache::add_similar_nodes(const db::Library& library, std::span<const Similar> similar,
                                    LayerSlots* slots) {
    // One flattening serves all the placements; its total and its completeness are read once,
    // after the loop.
    SimilarFlattening flattening(library, flatten_limit_, slots);
    SimilarFlattening::Layers made;
    SimilarFlattening::Texts made_texts;
    for (const Similar& placement : similar) {
        made.clear();
        made_texts.clear();
        flattening.append(*placement.parent, *placement.instance, made, &made_texts);
        Node& n = nodes_.emplace_back();
        n.cell = library.get_cell(placement.instance->cell_id);
        n.flattened = true;
        n.first_layer = static_cast<uint32_t>(layers_.size());
        for (auto& [layer, shapes] : made) {
            if (shapes.empty()) continue;
            // Only the address of the shapes' buffer is kept in layers_. Moving a vector leaves
            // its buffer in place, so the pointers stay good as made_ grows.
            std::vector<geo::Shape>& kept = made_.emplace_back(std::move(shapes));
            std::span<const geo::Shape> rest = kept;
            constexpr size_t kMaxList = std::numeric_limits<uint32_t>::max();
            // Counts are 32 bits wide, so a longer list is cut up: 2^32 + 9 shapes become lists of
            // 2^32 − 1 and 10. A node may therefore have several records for one layer.
            while (!rest.empty()) {
                const std::span<const geo::Shape> list = rest.first(std::min(rest.size(), kMaxList));
                geo::AABB box = geo::AABB::empty();
                for (const geo::Shape& shape : list) box = geo::union_of(box, shape.aabb());
                layers_.push_back({list.data(), static_cast<uint32_t>(list.size()), layer, box, true});
                rest = rest.subspan(list.size());
            }
        }
        n.layer_count = static_cast<uint32_t>(layers_.size()) - n.first_layer;
        n.first_text = static_cast<uint32_t>(texts_.size());
        for (auto& [layer, texts] : made_texts) {
            if (texts.empty() || texts.size() > std::numeric_limits<uint32_t>::max()) continue;
            const std::vector<db::Text>& kept = made_texts_.emplace_back(std::move(texts));
            const auto [box, magnification] = text_extent(kept);
            texts_.push_back({kept.data(), static_cast<uint32_t>(kept.size()), layer, box, magnification, true});
        }
        n.text_count = static_cast<uint32_t>(texts_.size()) - n.first_text;
        // No children: what lies below the placement is already among the shapes made for it. The
        // empty range still gets a valid start.
        n.first_child = static_cast<uint32_t>(children_.size());
        n.child_count = 0;
    }
    made_shapes_ = flattening.made();
    flattened_fully_ = flattening.complete();
}

// Node data stays in each cell's own coordinates; `transform` is only remembered and used to count
// what the placed root shows. Layer and text records point into the library, so its lists must
// stay in place for as long as the cache is used.
void RenderCache::build(const db::Library& library, db::CellId cell, const geo::Translate& transform,
                        bool follow_instances, LayerSlots* slots) {
    clear();
    const db::Cell* root = library.get_cell(cell);
    // An unknown cell leaves the cache empty, with no root node.
    if (root == nullptr) return;
    root_placement_ = transform;

    // One node per cell reached by placements that only move and turn by
    // right angles, numbered in the order first met; after them, one per
    // placement by any other angle or with a magnification.
    std::unordered_map<const db::Cell*, uint32_t> number;
    std::vector<const db::Cell*> cells{root};
    number.emplace(root, 0);
    // `cells` grows while it is walked, hence the index instead of iterators. Without
    // `follow_instances` the loop does not run and the root stays the only cell.
    for (size_t i = 0; i < cells.size() && follow_instances; ++i) {
        for (const db::Instance& instance : cells[i]->instances()) {
            // A cell reached only through such a placement gets no node of its own here; its
            // shapes end up in the placement's node.
            if (instance.is_complex()) continue;
            const db::Cell* target = library.get_cell(instance.cell_id);
            // The number is the cell's index in `cells`, read before the cell is appended. A root
            // placing B twice and then C gives root 0, B 1 and C 2; the second B finds its number
            // taken and adds nothing.
            if (target != nullptr && number.try_emplace(target, static_cast<uint32_t>(cells.size())).second)
                cells.push_back(target);
        }
    }
    std::vector<Similar> similar;
    nodes_.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        Node& n = nodes_[i];
        n.cell = cells[i];
        n.first_layer = static_cast<uint32_t>(layers_.size());
        for (const auto& [id, layer] : cells[i]->layers()) {
            std::span<const geo::Shape> shapes = layer.shapes();
            // A layer never holds 2^32 shapes in practice; split anyway rather than wrap.
            constexpr size_t kMaxList = std::numeric_limits<uint32_t>::max();
            while (!shapes.empty()) {
                const size_t count = std::min(shapes.size(), kMaxList);
                // Each piece of a split list carries the box of the whole layer, which may be
                // larger than the piece but still holds it.
                layers_.push_back({shapes.data(), static_cast<uint32_t>(count), slot_of(slots, id), layer.aabb()});
                shapes = shapes.subspan(count);
            }
        }
        n.layer_count = static_cast<uint32_t>(layers_.size()) - n.first_layer;
        n.first_text = static_cast<uint32_t>(texts_.size());
        for (const auto& [id, layer] : cells[i]->layers()) {
            const std::vector<db::Text>& texts = layer.texts();
            if (texts.empty() || texts.size() > std::numeric_limits<uint32_t>::max()) continue;
            const auto [box, magnification] = text_extent(texts);
            texts_.push_back({texts.data(), static_cast<uint32_t>(texts.size()), slot_of(slots, id), box, magnification});
        }
        n.text_count = static_cast<uint32_t>(texts_.size()) - n.first_text;
        n.first_child = static_cast<uint32_t>(children_.size());
        if (follow_instances) {
            for (const db::Instance& instance : cells[i]->instances()) {
                const db::Cell* target = library.get_cell(instance.cell_id);
                if (target == nullptr) continue;
                if (!instance.is_complex()) {
                    // The lookup cannot fail: the numbering loop went through the same instances
                    // with the same conditions.
                    children_.push_back({number.at(target), instance.translate, instance.repetition});
                    continue;
                }
                // Its shapes are made in the parent's coordinates: placed unmoved.
                children_.push_back({static_cast<uint32_t>(cells.size() + similar.size()), geo::Translate{}, std::nullopt});
                // Must follow the line above, which takes the node number from the size of
                // `similar` before this entry. With 3 plain cells, the first such placement is
                // node 3 and the next node 4.
                similar.push_back({cells[i], &instance});
            }
        }
        n.child_count = static_cast<uint32_t>(children_.size()) - n.first_child;
    }
    // Until this has run, children_ names nodes that do not exist yet, so it has to come before
    // anything that follows children or sizes a table by nodes_.
    if (!similar.empty()) add_similar_nodes(library, similar, slots);

    // Children before parents (a post-order), and the nodes that can reach a
    // placement cycle: their drawing depends on the path into them.
    std::vector<uint32_t> order;
    std::vector<uint8_t> state(nodes_.size(), 0);  // 0 new, 1 on the stack, 2 done
    std::vector<bool> reaches_cycle(nodes_.size(), false);
    {
        // The stack is kept by hand so that a deep hierarchy cannot exhaust the call stack. Every
        // node is reachable from the root, so `order` ends up holding all of them, the root last.
        std::vector<std::pair<uint32_t, uint32_t>> stack{{0, 0}};
        state[0] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const Node& n = nodes_[node];
            if (next == n.child_count) {
                state[node] = 2;
                order.push_back(node);
                // Copied because `node` refers into the stack entry that the next line removes.
                const uint32_t done = node;
                stack.pop_back();
                if (!stack.empty() && reaches_cycle[done]) reaches_cycle[stack.back().first] = true;
                continue;
            }
            // `next` is advanced before a child is pushed, as the push may move the stack and
            // leave both references dangling.
            const uint32_t child = children_[n.first_child + next++].node;
            // A child still on the stack is an ancestor, or the node itself. With A placing B and
            // B placing A, B finds A here and is marked, and A is marked when B is popped.
            if (state[child] == 1) {
                cyclic_ = true;
                reaches_cycle[node] = true;
            } else if (state[child] == 2) {
                if (reaches_cycle[child]) reaches_cycle[node] = true;
            } else {
                state[child] = 1;
                stack.push_back({child, 0});
            }
        }
    }

    // Which mirrorings each node is placed in (bit 0 as it is, bit 1
    // mirrored), parents first; with a cycle the counts below go unused.
    std::vector<unsigned> mirrorings(nodes_.size(), 0);
    if (!cyclic_) {
        mirrorings[0] = transform.orientation.mirrored() ? 2 : 1;
        // Walking the post-order backwards visits every parent of a node before the node, so its
        // bits are complete when it hands them on.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const unsigned here = mirrorings[*it];
            // A mirrored placement exchanges the two cases: 1 becomes 2, 2 becomes 1, and 3 stays
            // 3. A mirrored copy inside a mirrored copy is thus counted as unmirrored.
            const unsigned swapped = ((here & 1) << 1) | ((here & 2) >> 1);
            for (const Child& c : children(nodes_[*it]))
                if (c.copies() > 0) mirrorings[c.node] |= c.translate.orientation.mirrored() ? swapped : here;
        }
    }

    // Boxes, coverage, shape counts and failing polygons, children first.
    // `exact` marks a node inside which no placement wraps a coordinate.
    std::vector<bool> exact(nodes_.size(), true);
    std::vector<uint64_t> shapes(nodes_.size(), 0);
    std::vector<std::array<uint64_t, 2>> failing(nodes_.size(), {0, 0});  // the whole subtree, unmirrored / mirrored
    std::vector<std::map<int16_t, double>> covered(nodes_.size());       // layer -> covered area
    for (const uint32_t i : order) {
        Node& n = nodes_[i];
        geo::AABB box = geo::AABB::empty();
        for (const Layer& l : layers(n)) {
            box = geo::union_of(box, l.box);
            shapes[i] = saturating_add(shapes[i], l.count);
            // With a cycle, or for a node placed zero times, no bit is set and nothing is
            // triangulated here.
            const auto f = failing_polygons({l.shapes, l.count}, mirrorings[i]);
            failing[i][0] = saturating_add(failing[i][0], f[0]);
            failing[i][1] = saturating_add(failing[i][1], f[1]);
            // Coverage adds up the boxes of shapes, not their true areas, and overlaps count
            // twice; the excess is cut off when the fraction is formed.
            double& area = covered[i][l.layer];
            for (uint32_t k = 0; k < l.count; ++k) {
                const geo::AABB b = l.shapes[k].aabb();
                if (b.is_empty()) continue;
                area += area_of(b);
                // The longest side of any shape of the node itself; shapes of its children do not
                // enter.
                n.largest = std::max({n.largest, int64_t{b.max.x} - b.min.x, int64_t{b.max.y} - b.min.y});
            }
        }
        n.bounded = !reaches_cycle[i];
        for (const TextList& t : texts(n)) {
            n.text_box = geo::union_of(n.text_box, t.box);
            n.texts = saturating_add(n.texts, t.count);
            n.text_magnification = std::max(n.text_magnification, t.magnification);
        }
        // A node that reaches a cycle sums only its own content, because a child on the cycle may
        // not have been summed yet.
        if (n.bounded) {
            for (const Child& c : children(n)) {
                const Node& child = nodes_[c.node];
                const uint64_t copies = c.copies();
                // Also keeps `copies - 1` below from wrapping around.
                if (copies == 0) continue;
                // An array's copies lie between its corner copies, so the
                // box of all of them follows from those.
                const auto placed =
                    placed_exactly(child.box, c.translate, c.repetition ? c.repetition->span() : db::Repetition::Span{});
                // One wrapping placement anywhere below makes every node above it inexact, so that
                // its sums are not taken for a placed copy at once.
                exact[i] = exact[i] && exact[c.node] && placed.has_value();
                if (placed) {
                    box = geo::union_of(box, *placed);
                } else {
                    // Index of the first copy in the last row. For 3 rows of 4 columns, copies are
                    // 12 and this is 8, so the corners are copies 0, 11, 8 and 3. A single copy
                    // gives 0 four times.
                    const uint64_t last_row = copies - (c.repetition ? c.repetition->columns : 1);
                    for (const uint64_t k : {uint64_t{0}, copies - 1, last_row, copies - 1 - last_row})
                        box = geo::union_of(box, child.box.transform(c.copy(k)));
                }
                if (child.texts > 0) {
                    // Texts that wrap do not clear `exact`, which depends on the shapes' boxes
                    // alone.
                    const auto placed_texts = placed_exactly(child.text_box, c.translate,
                                                             c.repetition ? c.repetition->span() : db::Repetition::Span{});
                    if (placed_texts) {
                        n.text_box = geo::union_of(n.text_box, *placed_texts);
                    } else {
                        const uint64_t last_row = copies - (c.repetition ? c.repetition->columns : 1);
                        for (const uint64_t k : {uint64_t{0}, copies - 1, last_row, copies - 1 - last_row})
                            n.text_box = geo::union_of(n.text_box, child.text_box.transform(c.copy(k)));
                    }
                    n.texts = saturating_add(n.texts, saturating_mul(copies, child.texts));
                    n.text_magnification = std::max(n.text_magnification, child.text_magnification);
                }
                shapes[i] = saturating_add(shapes[i], saturating_mul(copies, shapes[c.node]));
                // A mirrored placement reads the child's counts crosswise. If the child has 2
                // failures as it is and 5 mirrored, a mirrored array of 3 adds 15 to the first
                // count and 6 to the second.
                const bool m = c.translate.orientation.mirrored();
                failing[i][0] = saturating_add(failing[i][0], saturating_mul(copies, failing[c.node][m ? 1 : 0]));
                failing[i][1] = saturating_add(failing[i][1], saturating_mul(copies, failing[c.node][m ? 0 : 1]));
                // Fraction times box area gives back the child's covered area: 0.4 of a box of
                // 100, placed 5 times, adds 200.
                for (const Coverage& cov : coverage(child))
                    covered[i][cov.layer] += static_cast<double>(copies) * cov.fraction * area_of(child.box);
            }
        }
        n.box = box;
        for (const Layer& l : layers(n)) n.own_shapes += l.count;
        n.shapes = shapes[i];
        n.bounded = n.bounded && exact[i];  // a box built across a wrap might not hold what it draws
        // Entries are appended only now, after the children's have been read, so that the node's
        // run in coverage_ is unbroken.
        n.first_coverage = static_cast<uint32_t>(coverage_.size());
        const double whole = area_of(box);
        // Overlaps can make the sum exceed the box: 300 over a box of 200 is stored as 1. Layers
        // whose boxes have no area get no entry.
        for (const auto& [layer, area] : covered[i])
            if (area > 0) coverage_.push_back({layer, whole > 0 ? static_cast<float>(std::min(1.0, area / whole)) : 1.0f});
        n.coverage_count = static_cast<uint32_t>(coverage_.size()) - n.first_coverage;
    }

    // If nothing wraps inside the root or in placing it, the sums at the root are the answer and
    // no placement has to be visited.
    if (!cyclic_ && exact[0] && placed_exactly(nodes_[0].box, transform)) {
        size_ = static_cast<size_t>(std::min<uint64_t>(shapes[0], std::numeric_limits<size_t>::max()));
        failing_ = failing[0][transform.orientation.mirrored() ? 1 : 0];
        return;
    }
    if (!cyclic_) {
        // Placements wrap coordinates: the shapes are counted as ever, the
        // failing polygons where they straddle.
        size_ = static_cast<size_t>(std::min<uint64_t>(shapes[0], std::numeric_limits<size_t>::max()));
        count_failing_across_wraps(exact, failing);
        return;
    }
    // A hierarchy with a cycle: the literal walk, rebuilding the polygons it
    // cannot vouch for, as far as the budget goes (arrays of arrays below a
    // cycle place copies without end).
    WalkBudget budget(kCyclicCountBudget);
    walk([&](const Node& n, const geo::Translate& placement) {
        // Each node costs one even without shapes, so a cycle of empty cells uses up the budget
        // too. What was counted until then stays as a lower bound.
        if (!budget.spend(1 + n.own_shapes)) {
            size_counted_fully_ = false;
            failing_counted_fully_ = false;
            return false;
        }
        for (const Layer& l : layers(n)) {
            size_ = size_ > std::numeric_limits<size_t>::max() - l.count ? std::numeric_limits<size_t>::max()
                                                                         : size_ + l.count;
            for (uint32_t k = 0; k < l.count; ++k) {
                const auto* p = std::get_if<geo::Polygon>(&l.shapes[k].kind);
                if (p == nullptr || !p->is_concave()) continue;
                // A polygon that fits is answered by its own stored shape, as it is or mirrored.
                // One that wraps is rebuilt from its moved vertices, which already include any
                // mirroring, so only the plain question is put to it.
                const bool fails =
                    placed_exactly(p->aabb(), placement)
                        ? (placement.orientation.mirrored() ? p->triangulation_fails_mirrored() : p->triangulation_failed())
                        : geo::Polygon(placement.apply(p->vertices()), geo::Polygon::Warnings::Silent).triangulation_failed();
                failing_ = saturating_add(failing_, fails);
            }
        }
        return true;
    });
}

namespace {

// The most nodes, placements and straddling polygons that counting across
// wrapping lines visits for one selection, beyond an allowance per item of
// every node met; a visit costs about a tenth of a microsecond.
constexpr uint64_t kCountBudget = uint64_t{1} << 20;
constexpr uint64_t kCountAllowancePerItem = 16;
// Counts remembered per node and placement, at most.
constexpr size_t kCountsRemembered = size_t{1} << 16;

// Key for remembered subtree counts. The full placement belongs to it, since where a node lies
// decides which of its polygons wrap.
struct PlacedNode {
    uint32_t node;
    geo::Translate t;
    friend bool operator==(const PlacedNode&, const PlacedNode&) = default;
};
struct PlacedNodeHash {
    size_t operator()(const PlacedNode& p) const noexcept {
        uint64_t h = p.node;
        // Offsets pass through uint32_t so that a negative one fills 32 bits instead of being
        // sign-extended over all 64.
        for (const uint64_t v : {uint64_t{static_cast<uint32_t>(p.t.offset.x)}, uint64_t{static_cast<uint32_t>(p.t.offset.y)},
                                 uint64_t{p.t.orientation.code()}}) {
            // Multiplying after every value makes the order matter, so offsets (1, 2) and (2, 1)
            // do not simply cancel into the same hash; the shift brings high bits down to the low
            // ones.
            h = (h ^ v) * 0x9E3779B97F4A7C15u;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h);
    }
};

// A polygon moved across a wrapping line, as far as triangulating it goes:
// the ear clipper sees coordinate differences and equal coordinates, which a
// translation that wraps leaves alone, and the sign of the shoelace sum,
// which decides whether it works on the outline reversed. So whether the
// moved polygon fails follows from the polygon, the orientation and that
// sign.
struct MovedPolygon {
    // Compared by address: two equal polygons stored separately are two keys, which costs a second
    // triangulation but gives no wrong answer.
    const geo::Polygon* polygon;
    uint8_t orientation;
    bool reversed;
    friend bool operator==(const MovedPolygon&, const MovedPolygon&) = default;
};
struct MovedPolygonHash {
    size_t operator()(const MovedPolygon& m) const noexcept {
        uint64_t h = reinterpret_cast<uintptr_t>(m.polygon) ^ (uint64_t{m.orientation} << 1 | m.reversed);
        h *= 0x9E3779B97F4A7C15u;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

}  // namespace

// Walks the placements depth first from the root, taking a subtree in one step when nothing in it
// wraps or when the same node was already counted at the same place. It needs a graph without
// cycles, and `failing` filled for every node in the mirrorings it is placed in.
void RenderCache::count_failing_across_wraps(const std::vector<bool>& exact,
                                             const std::vector<std::array<uint64_t, 2>>& failing) {
    std::unordered_map<PlacedNode, uint64_t, PlacedNodeHash> counted;
    std::unordered_map<MovedPolygon, bool, MovedPolygonHash> moved_fails;
    std::vector<bool> met(nodes_.size(), false);
    std::vector<geo::Vertex> moved;  // scratch
    uint64_t visits = 0, budget = kCountBudget;

    // A node placed by `t` counted at once, when nothing in it wraps.
    const auto closed = [&](uint32_t node, const geo::Translate& t) -> std::optional<uint64_t> {
        // Both conditions are needed: `exact` covers wraps inside the node, the box test those
        // caused by this placement.
        if (!exact[node] || !placed_exactly(nodes_[node].box, t)) return std::nullopt;
        return failing[node][t.orientation.mirrored() ? 1 : 0];
    };
    // The node's own failing polygons placed by `t`.
    const auto own = [&](uint32_t node, const geo::Translate& t) {
        const Node& n = nodes_[node];
        // The allowance is granted once per node, at its first visit, so a large design gets more
        // room but repeated placements do not. A node with 10 shapes and 2 children adds 16 · 12 =
        // 192.
        if (!met[node]) {
            met[node] = true;
            budget = saturating_add(budget, saturating_mul(kCountAllowancePerItem, n.own_shapes + n.child_count));
        }
        uint64_t sum = 0;
        for (const Layer& l : layers(n)) {
            visits += l.count;
            for (uint32_t k = 0; k < l.count; ++k) {
                const auto* p = std::get_if<geo::Polygon>(&l.shapes[k].kind);
                if (p == nullptr || !p->is_concave()) continue;
                if (placed_exactly(p->aabb(), t)) {
                    sum += t.orientation.mirrored() ? p->triangulation_fails_mirrored() : p->triangulation_failed();
                    continue;
                }
                const geo::Vertices v = p->vertices();
                moved.resize(v.size());
                // Moved vertex by vertex with wrapping, so the outline is tested as it will be
                // drawn, not as its unwrapped shape.
                for (size_t i = 0; i < v.size(); ++i) moved[i] = t.apply(v[i]);
                // Long outlines cost extra, one visit per 32 vertices: 100 vertices add 3, fewer
                // than 32 add none.
                visits += v.size() / 32;
                const MovedPolygon key{p, static_cast<uint8_t>(t.orientation.code()), geo::twice_signed_area(moved) < 0};
                const auto [it, fresh] = moved_fails.try_emplace(key);
                // Only the first polygon with this key is triangulated; later placements that
                // differ just in offset reuse the answer.
                if (fresh) it->second = geo::Polygon::copy_of(moved, geo::Polygon::Warnings::Silent).triangulation_failed();
                sum += it->second;
            }
        }
        return sum;
    };

    // A node being counted. `next_child` and `next_copy` say where to resume once a subtree is
    // finished; `sum` starts with the node's own polygons and gathers its children's.
    struct Frame {
        uint32_t node;
        geo::Translate t;
        uint32_t next_child = 0;
        uint64_t next_copy = 0;
        uint64_t sum = 0;
    };
    std::vector<Frame> stack;
    if (const auto whole = closed(0, root_placement_)) {
        failing_ = *whole;
        return;
    }
    stack.push_back({0, root_placement_, 0, 0, own(0, root_placement_)});
    while (!stack.empty()) {
        if (visits > budget) {
            // Too many distinct placements to count them all: what was
            // counted so far, below every frame still open, is a lower bound.
            uint64_t sum = 0;
            // Finished subtrees were already added to the frame above them, so adding the open
            // frames counts nothing twice.
            for (const Frame& f : stack) sum = saturating_add(sum, f.sum);
            failing_ = sum;
            failing_counted_fully_ = false;
            return;
        }
        Frame& f = stack.back();
        const Node& n = nodes_[f.node];
        if (f.next_child == n.child_count) {
            const Frame done = stack.back();
            stack.pop_back();
            // Stored only when complete. Past the limit, subtrees are still counted but not
            // remembered, so meeting one again costs another walk.
            if (counted.size() < kCountsRemembered) counted.emplace(PlacedNode{done.node, done.t}, done.sum);
            if (stack.empty()) {
                failing_ = done.sum;
                return;
            }
            stack.back().sum = saturating_add(stack.back().sum, done.sum);
            continue;
        }
        const Child& c = children_[n.first_child + f.next_child];
        // Comes before a copy is taken, so a repetition without copies is passed over.
        if (f.next_copy >= c.copies()) {
            ++f.next_child;
            f.next_copy = 0;
            continue;
        }
        // The child's placement in its parent is combined with the parent's own, giving the
        // placement from the root. The copy index moves on here, before any push, so this frame
        // continues with the next copy.
        const geo::Translate t = f.t + c.copy(f.next_copy++);
        ++visits;
        if (const auto whole = closed(c.node, t)) {
            f.sum = saturating_add(f.sum, *whole);
        } else if (const auto it = counted.find({c.node, t}); it != counted.end()) {
            f.sum = saturating_add(f.sum, it->second);
        } else {
            const uint64_t mine = own(c.node, t);
            stack.push_back({c.node, t, 0, 0, mine});  // `f` is not used after this
        }
    }
}

// Writes out one shape per placed copy, so the result grows with the full shape count and not with
// the number of nodes. Polygons are rebuilt from their moved vertices; other kinds are transformed
// directly.
std::vector<std::pair<int16_t, geo::Shape>> RenderCache::flattened() const {
    std::vector<std::pair<int16_t, geo::Shape>> out;
    for_each([&](int16_t layer, const geo::Shape& shape, const geo::Translate& t) {
        // Rebuilt silently: the cache reported its failing polygons once.
        if (const auto* p = std::get_if<geo::Polygon>(&shape.kind))
            out.emplace_back(layer, geo::Shape{geo::Polygon(t.apply(p->vertices()), geo::Polygon::Warnings::Silent)});
        else
            out.emplace_back(layer, shape.transform(t));
    });
    return out;
}

// Uses capacities, as that is what the vectors hold on to. The library's shape lists are only
// pointed to and not included.
size_t RenderCache::memory_bytes() const {
    size_t made = 0;
    for (const std::vector<geo::Shape>& list : made_) made += list.capacity() * sizeof(geo::Shape);
    return nodes_.capacity() * sizeof(Node) + layers_.capacity() * sizeof(Layer) +
           children_.capacity() * sizeof(Child) + coverage_.capacity() * sizeof(Coverage) +
           texts_.capacity() * sizeof(TextList) + made;
}

}  // namespace viewer
