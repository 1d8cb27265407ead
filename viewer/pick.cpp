/*
 * Finds the shape, text or placement under a point, and the corner or edge nearest to it. prepare
 * refills the per-cache tables when the cache's generation has changed; walk_near then goes depth
 * first through the placed cells around the point and hands each to a callback. The callback takes
 * the point back into the cell's coordinates with unplace, narrows by layer box and chunk box, and
 * tests the shapes that remain. prepare has to run before walk_near, which reads its child tables.
 * The walk's stack and path are members of Picker, so calls on one object must not overlap.
 */
#include "viewer/pick.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

#include "core/geo/arith.hpp"
#include "viewer/array_view.hpp"
#include "viewer/walk_budget.hpp"
#include "viewer/viewport.hpp"

namespace viewer {
namespace {

// Returns the squared distance, so callers compare it with the squared tolerance and no root is
// taken. The clamp keeps the foot between the ends: for the segment (0,0)-(10,0) and the point
// (13,4), t is 1.3, becomes 1, and the result is 9 + 16 = 25. A segment of no length takes t = 0
// and measures to its one point.
double dist2_to_segment(double ax, double ay, double bx, double by, double px, double py) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return qx * qx + qy * qy;
}

// Even-odd: a ray to the right crosses the outline an odd number of times.
bool inside_outline(std::span<const geo::Vertex> v, double x, double y) {
    bool in = false;
    // For an empty outline j wraps to a huge value, but the body never runs, so it is not used as
    // an index.
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        const double yi = v[i].y, yj = v[j].y;
        // An end exactly at y counts as below, so an outline passing through a vertex on the ray
        // is not counted twice there. Level edges fail this test too, which keeps yj - yi from
        // being zero in the division.
        if ((yi > y) != (yj > y)) {
            const double cross_x = v[i].x + (y - yi) / (yj - yi) * (static_cast<double>(v[j].x) - v[i].x);
            if (x < cross_x) in = !in;
        }
    }
    return in;
}

Hit hit_outline(std::span<const geo::Vertex> v, double x, double y, double tolerance) {
    if (v.empty()) return {};
    // Inside sets near as well, so callers can drop a shape by looking at near alone.
    if (inside_outline(v, x, y)) return {true, true};
    const double t2 = tolerance * tolerance;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++)
        if (dist2_to_segment(v[j].x, v[j].y, v[i].x, v[i].y, x, y) <= t2) return {false, true};
    return {};
}

geo::AABB ordered(const geo::AABB& b) {
    if (b.is_empty()) return b;
    return {{std::min(b.min.x, b.max.x), std::min(b.min.y, b.max.y)}, {std::max(b.min.x, b.max.x), std::max(b.min.y, b.max.y)}};
}

bool near_box(const geo::AABB& b, double x, double y, double tolerance) {
    // The bounds are inclusive, so a point on the border is in. With a tolerance of 0 this is a
    // plain containment test, which is how the callers tell inside from near.
    return !b.is_empty() && x >= b.min.x - tolerance && x <= b.max.x + tolerance && y >= b.min.y - tolerance &&
           y <= b.max.y + tolerance;
}

double area_of(const geo::AABB& b) {
    // The sides are widened before subtracting and multiplied as doubles, because the area of a
    // very large box can exceed 64 bits.
    return b.is_empty() ? 0 : static_cast<double>(int64_t{b.max.x} - b.min.x) * static_cast<double>(int64_t{b.max.y} - b.min.y);
}

// Calls fn(corners) with the outline of each piece of a shape: a
// rectangle's four corners, a polygon's vertices, each segment of a path.
template <class Fn>
void for_each_outline(const geo::Shape& shape, Fn&& fn) {
    if (const auto* r = std::get_if<geo::Rectangle>(&shape.kind)) {
        const geo::AABB b = ordered(r->aabb());
        const geo::Vertex corners[] = {b.min, {b.max.x, b.min.y}, b.max, {b.min.x, b.max.y}};
        fn(std::span<const geo::Vertex>(corners));
    } else if (const auto* p = std::get_if<geo::Polygon>(&shape.kind)) {
        // The span handed to fn points into this local, as it does into corners above, so fn must
        // copy whatever it wants to keep after the call.
        const geo::Vertices v = p->vertices();
        fn(std::span<const geo::Vertex>(v.data(), v.size()));
    } else if (const auto* path = std::get_if<geo::Path>(&shape.kind)) {
        if (!(path->width() > 0)) return;  // drawn as nothing
        const std::span<const geo::Vertex> v = path->vertices();
        // The test is j + 1 < size because size - 1 would wrap for a path without points. The
        // temporary outline lives until fn returns.
        for (size_t j = 0; j + 1 < v.size(); ++j) fn(path->segment_outline(v[j], v[j + 1]).vertices());
        // A single point forms no pair for the loop above, so it is passed as a segment from
        // itself to itself.
        if (v.size() == 1) fn(path->segment_outline(v[0], v[0]).vertices());
    }
}

geo::AABB point_box(geo::Vertex at, double tolerance) {
    // Rounded up so that the query box is never smaller than the tolerance: 2.5 around x = 10
    // gives 7 to 13. Saturating keeps a point near the end of the coordinate range from wrapping
    // to the other side.
    const double r = std::ceil(std::max(tolerance, 0.0));
    return {{geo::round_half_away_saturating(at.x - r), geo::round_half_away_saturating(at.y - r)},
            {geo::round_half_away_saturating(at.x + r), geo::round_half_away_saturating(at.y + r)}};
}

}  // namespace

// Undoes the offset first, since the placement adds it last. With one quarter turn, no mirror and
// offset (10,0), the point (10,5) becomes (0,5) and then (5,0).
void unplace(const geo::Translate& t, double x, double y, double& ux, double& uy) {
    double dx = x - t.offset.x, dy = y - t.offset.y;
    // Turn back first, then mirror back: the placement mirrors, then turns.
    for (int k = 0; k < t.orientation.quarter_turns(); ++k) {
        const double rx = dy, ry = -dx;  // a quarter turn clockwise
        dx = rx, dy = ry;
    }
    if (t.orientation.mirrored()) dy = -dy;
    ux = dx, uy = dy;
}

Hit hit_shape(const geo::Shape& shape, double x, double y, double tolerance) {
    if (!near_box(ordered(shape.aabb()), x, y, tolerance)) return {};
    if (const auto* r = std::get_if<geo::Rectangle>(&shape.kind)) {
        // The box test above has already settled near, so only inside is left to find. For boxes,
        // nearness is thus judged on each axis apart.
        const geo::AABB b = ordered(r->aabb());
        return {near_box(b, x, y, 0), true};
    }
    if (const auto* p = std::get_if<geo::Polygon>(&shape.kind); p != nullptr && p->is_box())
        return {near_box(p->aabb(), x, y, 0), true};
    Hit hit;
    for_each_outline(shape, [&](std::span<const geo::Vertex> corners) {
        // A hit inside one piece already sets both flags, so the remaining pieces of a path cannot
        // change the answer.
        if (hit.inside) return;
        const Hit h = hit_outline(corners, x, y, tolerance);
        hit.inside |= h.inside;
        hit.near |= h.near;
    });
    return hit;
}

std::vector<std::vector<geo::Vertex>> shape_outlines(const geo::Shape& shape) {
    std::vector<std::vector<geo::Vertex>> outlines;
    for_each_outline(shape, [&](std::span<const geo::Vertex> v) { outlines.emplace_back(v.begin(), v.end()); });
    return outlines;
}

const std::vector<geo::AABB>& Picker::chunks(const RenderCache::Layer& layer) {
    // Lists are known by the address of their first shape. Those the cache made itself go into a
    // map of their own, which prepare can empty without losing the boxes of the design's lists.
    auto [entry, fresh] = (layer.made ? made_chunks_ : chunks_).try_emplace(layer.shapes);
    std::vector<geo::AABB>& boxes = entry->second;
    // The division rounds up: 70 shapes in chunks of 32 make 3 boxes, the last over 6 shapes. A
    // list whose number of chunks no longer fits is computed again.
    if (fresh || boxes.size() != (layer.count + kChunk - 1) / kChunk) {
        boxes.assign((layer.count + kChunk - 1) / kChunk, geo::AABB::empty());
        for (uint32_t i = 0; i < layer.count; ++i)
            boxes[i / kChunk] = geo::union_of(boxes[i / kChunk], ordered(layer.shapes[i].aabb()));
    }
    return boxes;
}

void Picker::prepare(const PickScene& scene) {
    const RenderCache& cache = scene.cache;
    if (generation_ == cache.generation()) return;
    generation_ = cache.generation();
    // These entries are keyed by addresses inside the cache, which a rebuild can free and use
    // again for other shapes.
    made_chunks_.clear();
    // Children follow their cell's instances in order, leaving out those
    // whose cell the library lacks.
    size_t children = 0;
    // The highest end of any node's child range is the size that lets every child index fit:
    // ranges starting at 0 with 3 and at 3 with 2 need 5 entries.
    for (const RenderCache::Node& n : cache.nodes()) children = std::max<size_t>(children, size_t{n.first_child} + n.child_count);
    child_instances_.assign(children, nullptr);
    child_parents_.assign(children, nullptr);
    for (const RenderCache::Node& n : cache.nodes()) {
        if (n.flattened || n.cell == nullptr || n.child_count == 0) continue;
        uint32_t k = 0;
        for (const db::Instance& instance : n.cell->instances()) {
            if (k == n.child_count) break;
            // k does not advance here, which keeps instances in step with the cache's children.
            // With instances A, one of an unknown cell, and B, A takes first_child and B
            // first_child + 1.
            if (scene.library.get_cell(instance.cell_id) == nullptr) continue;
            child_parents_[n.first_child + k] = n.cell;
            child_instances_[n.first_child + k++] = &instance;
        }
    }
    // As the canvas stacks its planes: the layers covering less of the
    // shown cell over those covering more.
    rank_.fill(0);
    if (const RenderCache::Node* root = cache.root()) {
        std::vector<RenderCache::Coverage> order(cache.coverage(*root).begin(), cache.coverage(*root).end());
        // Stable, so layers with equal coverage keep the cache's order and the ranks come out the
        // same each time.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.fraction > b.fraction; });
        // Ranks start at 1, leaving 0, the lowest, for layers without coverage. Fractions 0.6 and
        // 0.1 get ranks 1 and 2, so the sparser layer wins a pick.
        uint16_t rank = 1;
        for (const RenderCache::Coverage& c : order)
            if (c.layer >= 0 && c.layer < kLayerSlots) rank_[static_cast<size_t>(c.layer)] = rank++;
    }
}

// Calls fn(node, placement, depth) for the root and for every placed cell
// (each copy of an array apart) whose box, grown by the tolerance, holds the
// point, in the canvas's order; path_ holds the placements down to it. Stops
// once kWalkBudget placements have been looked at.
template <class Fn>
void Picker::walk_near(const PickScene& scene, geo::Vertex at, double tolerance, Fn&& fn) {
    const RenderCache& cache = scene.cache;
    const std::span<const RenderCache::Node> nodes = cache.nodes();
    if (nodes.empty()) return;
    const geo::AABB query = point_box(at, tolerance);
    // Marks the nodes on the current way down, so that a cell that places itself, directly or
    // through others, cannot send the walk round forever.
    on_path_.assign(nodes.size(), false);
    stack_.clear();
    path_.clear();
    fn(nodes[0], cache.root_placement(), size_t{0});
    stack_.push_back({0, cache.root_placement(), 0, 0});
    on_path_[0] = true;
    WalkBudget budget(kWalkBudget);
    cut_ = false;
    while (!stack_.empty()) {
        // Spent on each turn of the loop, including turns that only step over a child or go back
        // up, so the walk ends however little of it reaches fn.
        if (!budget.spend()) {
            cut_ = true;
            return;
        }
        Frame& top = stack_.back();
        const RenderCache::Node& node = nodes[top.node];
        if (top.next_child == node.child_count) {
            on_path_[top.node] = false;
            stack_.pop_back();
            // The root has a frame but no step in path_, so path_ is already empty when the root's
            // frame goes.
            if (!path_.empty()) path_.pop_back();
            continue;
        }
        const uint32_t child_index = node.first_child + top.next_child;
        const RenderCache::Child& c = cache.children(node)[top.next_child];
        const RenderCache::Node& child = nodes[c.node];
        const auto next_child = [&] {
            ++top.next_child;
            top.next_copy = 0;
        };
        if (on_path_[c.node]) {
            next_child();
            continue;
        }
        uint64_t copy = top.next_copy;
        if (!c.repetition) {
            // A single placement has only copy 0; coming back with copy 1 means it is done.
            if (copy > 0) {
                next_child();
                continue;
            }
        } else {
            // Jumps to the next copy in reach of the query, so the copies of a large array are not
            // tried one by one.
            const std::optional<uint64_t> next = ArrayView(c, top.placement, child, query).next_in_view(copy);
            if (!next) {
                next_child();
                continue;
            }
            copy = *next;
        }
        // Stored before the box test and the descent, so that both a skipped copy and a return
        // from below go on with the following one.
        top.next_copy = copy + 1;
        const geo::Translate placement = top.placement + c.copy(copy);
        if (child.bounded) {
            // A child is skipped only when its placed box is known and misses the query; without a
            // box it is walked into.
            if (const auto box = RenderCache::placed_exactly(child.box, placement); box && (box->is_empty() || outside(*box, query)))
                continue;
        }
        // Pushed before fn runs, because pick copies path_ into its result. The depth is taken
        // before the new frame is pushed, so the root's own children get 1.
        path_.push_back({child_instances_[child_index], copy, child_parents_[child_index]});
        const size_t depth = stack_.size();
        fn(child, placement, depth);
        on_path_[c.node] = true;
        stack_.push_back({c.node, placement, 0, 0});  // `top` is not used after this
    }
}

std::optional<Pick> Picker::pick(const PickScene& scene, geo::Vertex at, double tolerance) {
    prepare(scene);
    std::array<bool, kLayerSlots> shown{};
    for (const auto& [slot, style] : scene.styles.styles)
        if (slot >= 0 && slot < kLayerSlots && style.visible) shown[static_cast<size_t>(slot)] = true;
    const auto visible = [&](int16_t slot) { return slot >= 0 && slot < kLayerSlots && shown[static_cast<size_t>(slot)]; };

    // Candidates rank by tier (3 a text, 2 inside a shape, 1 near one), then
    // by the layer's place in the stack, then by the smaller box.
    struct Score {
        int tier = 0;
        uint32_t layer = 0;
        double area = 0;
        // Equal scores do not beat each other, so the first candidate found stays.
        bool beats(const Score& o) const {
            if (tier != o.tier) return tier > o.tier;
            if (layer != o.layer) return layer > o.layer;
            return area < o.area;
        }
    };
    std::optional<Pick> best;
    Score best_score;
    std::optional<Pick> placement;
    double placement_area = 0;
    // The rank sits above the slot's 16 bits, so the slot only decides between equal ranks: rank
    // 2, slot 5 gives 131077, above anything of rank 1. The slot must have passed visible, as it
    // indexes rank_.
    const auto layer_key = [&](int16_t slot) { return uint32_t{rank_[static_cast<size_t>(slot)]} << 16 | static_cast<uint16_t>(slot); };
    const auto offer = [&](const Score& score, auto&& make) {
        // make runs only for a candidate that wins, which spares copying the path and searching
        // for records for the rest.
        if (best && !score.beats(best_score)) return;
        best = make();
        best_score = score;
    };

    walk_near(scene, at, tolerance, [&](const RenderCache::Node& node, const geo::Translate& where, size_t depth) {
        double x, y;
        unplace(where, at.x, at.y, x, y);
        if (depth == 1 && node.bounded) {
            // A placement of the shown cell whose copy holds the point itself.
            const auto box = RenderCache::placed_exactly(node.box, where);
            // Tolerance 0: unlike a shape, a placement must hold the point itself. Of equally
            // large boxes the first is kept.
            if (box && near_box(*box, at.x, at.y, 0) && (!placement || area_of(*box) < placement_area)) {
                placement_area = area_of(*box);
                placement = Pick{Pick::Kind::Placement, path_, node.cell, where};
                placement->box = *box;
            }
        }
        for (const RenderCache::Layer& layer : scene.cache.layers(node)) {
            if (!visible(layer.layer) || !near_box(ordered(layer.box), x, y, tolerance)) continue;
            const std::vector<geo::AABB>& boxes = chunks(layer);
            for (size_t k = 0; k < boxes.size(); ++k) {
                if (!near_box(boxes[k], x, y, tolerance)) continue;
                // The last chunk may be short: with 70 shapes, chunk 2 runs from 64 to 70.
                const uint32_t end = std::min<uint32_t>(layer.count, static_cast<uint32_t>(k + 1) * kChunk);
                for (uint32_t i = static_cast<uint32_t>(k) * kChunk; i < end; ++i) {
                    const geo::Shape& shape = layer.shapes[i];
                    const Hit hit = hit_shape(shape, x, y, tolerance);
                    if (!hit.near) continue;
                    const geo::AABB box = ordered(shape.aabb());
                    offer({hit.inside ? 2 : 1, layer_key(layer.layer), area_of(box)}, [&] {
                        Pick p{Pick::Kind::Shape, path_, node.cell, where, layer.layer, &shape};
                        p.flattened = layer.made;
                        p.box = box.transform(where);
                        if (!layer.made) {
                            // The shape's records, from its place in the cell's layer.
                            for (const auto& [id, l] : node.cell->layers()) {
                                const std::vector<geo::Shape>& all = l.shapes();
                                // The address tells which of the cell's layers owns the shape, and
                                // its distance from the start is the index of its records. Shapes
                                // the cache made lie in none of these lists, hence the check on
                                // made.
                                if (!all.empty() && &shape >= all.data() && &shape < all.data() + all.size()) {
                                    p.records = l.records(static_cast<size_t>(&shape - all.data()));
                                    break;
                                }
                            }
                        }
                        return p;
                    });
                }
            }
        }
        if (node.flattened || node.cell == nullptr) return;
        const double t2 = tolerance * tolerance;
        for (const auto& [id, l] : node.cell->layers()) {
            if (l.texts().empty()) continue;
            const std::optional<int16_t> slot = scene.styles.slots.find(id);
            if (!slot || !visible(*slot)) continue;
            for (const db::Text& text : l.texts()) {
                const double dx = text.position.x - x, dy = text.position.y - y;
                if (dx * dx + dy * dy > t2) continue;
                // The squared distance takes the place of the area, so on one layer the nearer
                // text wins: 3 units away scores 9 and beats 5 units away with 25.
                offer({3, layer_key(*slot), dx * dx + dy * dy}, [&] {
                    Pick p{Pick::Kind::Text, path_, node.cell, where, *slot};
                    p.text = &text;
                    const geo::Vertex placed = where.apply(text.position);
                    p.box = {placed, placed};
                    return p;
                });
            }
        }
    });
    if (best) return best;
    return placement;
}

std::optional<Snap> Picker::snap(const PickScene& scene, geo::Vertex at, double tolerance) {
    prepare(scene);
    std::array<bool, kLayerSlots> shown{};
    for (const auto& [slot, style] : scene.styles.styles)
        if (slot >= 0 && slot < kLayerSlots && style.visible) shown[static_cast<size_t>(slot)] = true;
    const double t2 = tolerance * tolerance;
    // Infinity fails the comparisons with t2 at the end, so finding nothing needs no flag.
    double best_vertex = std::numeric_limits<double>::infinity(), best_edge = best_vertex;
    geo::Vertex vertex, edge;
    walk_near(scene, at, tolerance, [&](const RenderCache::Node& node, const geo::Translate& where, size_t) {
        double x, y;
        // Distances measured in different cells can be compared directly, because a placement only
        // mirrors, turns and shifts. Just the winning point is mapped back with where.apply.
        unplace(where, at.x, at.y, x, y);
        for (const RenderCache::Layer& layer : scene.cache.layers(node)) {
            if (layer.layer < 0 || layer.layer >= kLayerSlots || !shown[static_cast<size_t>(layer.layer)]) continue;
            if (!near_box(ordered(layer.box), x, y, tolerance)) continue;
            const std::vector<geo::AABB>& boxes = chunks(layer);
            for (size_t k = 0; k < boxes.size(); ++k) {
                if (!near_box(boxes[k], x, y, tolerance)) continue;
                const uint32_t end = std::min<uint32_t>(layer.count, static_cast<uint32_t>(k + 1) * kChunk);
                for (uint32_t i = static_cast<uint32_t>(k) * kChunk; i < end; ++i) {
                    if (!near_box(ordered(layer.shapes[i].aabb()), x, y, tolerance)) continue;
                    for_each_outline(layer.shapes[i], [&](std::span<const geo::Vertex> v) {
                        for (size_t a = 0, b = v.size() - 1; a < v.size(); b = a++) {
                            const double vx = v[a].x - x, vy = v[a].y - y, d2 = vx * vx + vy * vy;
                            if (d2 <= t2 && d2 < best_vertex) best_vertex = d2, vertex = where.apply(v[a]);
                            const double e2 = dist2_to_segment(v[b].x, v[b].y, v[a].x, v[a].y, x, y);
                            if (e2 > t2 || e2 >= best_edge) continue;
                            // The foot of the perpendicular, on the grid.
                            const double ex = static_cast<double>(v[a].x) - v[b].x, ey = static_cast<double>(v[a].y) - v[b].y;
                            const double len2 = ex * ex + ey * ey;
                            // For the edge (0,0)-(10,0) and the pointer at (4,3), t is 0.4 and the
                            // foot (4,0). The clamp keeps the foot on the edge.
                            const double t = len2 > 0 ? std::clamp(((x - v[b].x) * ex + (y - v[b].y) * ey) / len2, 0.0, 1.0) : 0;
                            best_edge = e2;
                            edge = where.apply({geo::round_half_away_saturating(v[b].x + t * ex),
                                                geo::round_half_away_saturating(v[b].y + t * ey)});
                        }
                    });
                }
            }
        }
    });
    // A corner within the tolerance wins even over a closer edge: with tolerance 5, a corner 4
    // away is taken before an edge 1 away.
    if (best_vertex <= t2) return Snap{vertex, true};
    if (best_edge <= t2) return Snap{edge, false};
    return std::nullopt;
}

}  // namespace viewer
