#include "viewer/similar_flattening.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

#include "core/geo/arith.hpp"
#include "core/library/cell.hpp"
#include "core/library/library.hpp"

namespace viewer {
namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint64_t>::max();
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return a != 0 && b > kMaxCount / a ? kMaxCount : a * b; }

int32_t magnified(int32_t length, double magnification) {
    return geo::round_half_away_saturating(static_cast<double>(length) * magnification);
}

int32_t clamped(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The four corners of `box` moved by `s`, in the order of Rectangle::corners.
std::array<geo::Vertex, 4> moved_corners(const geo::AABB& box, const geo::Similarity& s) {
    const auto corners = geo::Rectangle{box.min, box.max}.corners();
    return {s.apply(corners[0]), s.apply(corners[1]), s.apply(corners[2]), s.apply(corners[3])};
}

// Copies entered per shape the limit allows, beyond a fixed allowance: a
// hierarchy of cells that hold nothing but placements is entered without
// making shapes, so entering is bounded apart.
constexpr uint64_t kVisitsPerShape = 2;
constexpr uint64_t kVisitAllowance = 1024;

}  // namespace

bool turns_by_right_angles(const geo::Similarity& s) {
    const double quarters = s.angle() / 90.0;
    return std::isfinite(quarters) && quarters == std::floor(quarters);
}

geo::Shape transformed(const geo::Shape& shape, const geo::Similarity& s) {
    if (const auto* r = std::get_if<geo::Rectangle>(&shape.kind)) {
        if (turns_by_right_angles(s)) {
            // The image of a box is a box: its two moved corners, put in order.
            const geo::Vertex a = s.apply(r->lower_left), b = s.apply(r->upper_right);
            return {geo::Rectangle{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}}};
        }
        const auto corners = r->corners();
        const std::array<geo::Vertex, 4> moved{s.apply(corners[0]), s.apply(corners[1]), s.apply(corners[2]),
                                               s.apply(corners[3])};
        return {geo::Polygon::copy_of(moved, geo::Polygon::Warnings::Silent)};
    }
    if (const auto* p = std::get_if<geo::Polygon>(&shape.kind)) {
        const geo::Vertices vertices = p->vertices();
        std::vector<geo::Vertex> moved;
        moved.reserve(vertices.size());
        for (const geo::Vertex v : vertices) moved.push_back(s.apply(v));
        return {geo::Polygon(std::move(moved), geo::Polygon::Warnings::Silent)};
    }
    const auto& path = std::get<geo::Path>(shape.kind);
    std::vector<geo::Vertex> moved;
    moved.reserve(path.vertices().size());
    for (const geo::Vertex v : path.vertices()) moved.push_back(s.apply(v));
    const double m = s.magnification();
    if (path.has_extensions())
        return {geo::Path::extended(moved, magnified(path.width(), m), magnified(path.begin_extension(), m),
                                    magnified(path.end_extension(), m))};
    return {geo::Path(moved, magnified(path.width(), m), path.endstyle())};
}

geo::AABB placed_box(const geo::AABB& box, const geo::Similarity& s, const db::Repetition::Span& span) {
    if (box.is_empty()) return box;
    geo::AABB moved = geo::AABB::empty();
    for (const geo::Vertex v : moved_corners(box, s)) moved = geo::add_point(moved, v);
    return {{clamped(moved.min.x + span.min_x), clamped(moved.min.y + span.min_y)},
            {clamped(moved.max.x + span.max_x), clamped(moved.max.y + span.max_y)}};
}

SimilarFlattening::SimilarFlattening(const db::Library& library, uint64_t limit, LayerSlots* slots)
    : library_(library), limit_(limit), slots_(slots) {}

const SimilarFlattening::Reach& SimilarFlattening::reach(const db::Cell& cell) {
    if (const auto it = reach_.find(&cell); it != reach_.end()) return it->second;
    // Children first, by an explicit stack: hierarchies can be deep.
    struct Frame {
        const db::Cell* cell;
        size_t next;
    };
    std::vector<Frame> stack{{&cell, 0}};
    std::unordered_set<const db::Cell*> open{&cell};
    std::unordered_set<const db::Cell*> children;  // scratch
    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::vector<db::Instance>& instances = f.cell->instances();
        if (f.next < instances.size()) {
            const db::Cell* child = library_.get_cell(instances[f.next++].cell_id);
            if (child != nullptr && !reach_.contains(child) && open.insert(child).second)
                stack.push_back({child, 0});  // `f` is not used after this
            continue;
        }
        Reach r;
        for (const auto& [id, layer] : f.cell->layers()) {
            if (layer.shapes().empty()) continue;
            r.own_shapes = saturating_add(r.own_shapes, layer.shapes().size());
            r.layers.push_back(slot_of(slots_, id));
        }
        r.shapes = r.own_shapes;
        children.clear();
        for (const db::Instance& instance : instances) {
            const db::Cell* child = library_.get_cell(instance.cell_id);
            const auto it = child != nullptr ? reach_.find(child) : reach_.end();
            if (it == reach_.end() || instance.copies() == 0) continue;  // missing, or open: on the way here
            r.shapes = saturating_add(r.shapes, saturating_mul(instance.copies(), it->second.shapes));
            if (children.insert(child).second)
                r.layers.insert(r.layers.end(), it->second.layers.begin(), it->second.layers.end());
        }
        std::sort(r.layers.begin(), r.layers.end());
        r.layers.erase(std::unique(r.layers.begin(), r.layers.end()), r.layers.end());
        open.erase(f.cell);
        reach_.emplace(f.cell, std::move(r));
        stack.pop_back();
    }
    return reach_.at(&cell);
}

void SimilarFlattening::append_own(const db::Cell& cell, const geo::Similarity& s, Layers& out) {
    for (const auto& [id, layer] : cell.layers()) {
        const std::span<const geo::Shape> shapes = layer.shapes();
        if (shapes.empty()) continue;
        std::vector<geo::Shape>& to = out[slot_of(slots_, id)];
        for (const geo::Shape& shape : shapes) to.push_back(transformed(shape, s));
        made_ = saturating_add(made_, shapes.size());
    }
    if (texts_ == nullptr) return;
    for (const auto& [id, layer] : cell.layers()) {
        if (layer.texts().empty()) continue;
        std::vector<db::Text>& to = (*texts_)[slot_of(slots_, id)];
        for (const db::Text& text : layer.texts()) to.push_back(transformed(text, s));
    }
}

void SimilarFlattening::append_summary(const geo::AABB& box, const geo::Similarity& s, const Reach& reach,
                                       Layers& out) {
    if (box.is_empty()) return;
    const std::array<geo::Vertex, 4> corners = moved_corners(box, s);
    const geo::Shape outline{geo::Polygon::copy_of(corners, geo::Polygon::Warnings::Silent)};
    for (const int16_t layer : reach.layers) out[layer].push_back(outline);  // copies share the vertices
    summaries_ = saturating_add(summaries_, reach.layers.size());
}

db::Text transformed(const db::Text& text, const geo::Similarity& s) {
    db::Text moved = text;
    moved.position = s.apply(text.position);
    db::Strans& t = moved.transform ? *moved.transform : moved.transform.emplace();
    // Mirror, magnify, turn: a mirrored placement turns the text's own angle the other way.
    const double angle = s.angle() + (s.mirrored() ? -text.angle() : text.angle());
    t.reflected = text.mirrored() != s.mirrored();
    t.magnification = text.magnification() * s.magnification();
    t.angle = std::fmod(angle, 360.0);
    t.magnification_bits.reset();
    t.angle_bits.reset();
    return moved;
}

void SimilarFlattening::append(const db::Cell& parent, const db::Instance& instance, Layers& out, Texts* texts) {
    texts_ = texts;
    struct Reset {
        Texts*& texts;
        ~Reset() { texts = nullptr; }
    } reset{texts_};
    // A frame is a cell entered under a placement, with the placements it
    // lists still to enter; the first stands for the parent, whose one
    // placement to enter is `instance`, unmoved.
    struct Frame {
        const db::Cell* cell;
        geo::Similarity s;
        std::span<const db::Instance> instances;
        size_t next = 0;
        uint64_t next_copy = 0;  // of the placement at `next`
    };
    std::vector<Frame> stack{{&parent, geo::Similarity{}, {&instance, 1}}};
    std::unordered_set<const db::Cell*> on_path{&parent};
    const uint64_t max_visits = saturating_add(saturating_mul(kVisitsPerShape, limit_), kVisitAllowance);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.instances.size()) {
            if (stack.size() > 1) on_path.erase(f.cell);
            stack.pop_back();
            continue;
        }
        const db::Instance& placement = f.instances[f.next];
        const db::Cell* target = library_.get_cell(placement.cell_id);
        const uint64_t copies = placement.copies();
        const auto next_placement = [&] {
            ++f.next;
            f.next_copy = 0;
        };
        if (target == nullptr || f.next_copy >= copies || on_path.contains(target)) {
            next_placement();
            continue;
        }
        const Reach& r = reach(*target);
        if (r.shapes == 0) {  // nothing to draw, however often placed
            next_placement();
            continue;
        }
        const uint64_t left = limit_ - std::min(limit_, made_);
        if (f.next_copy == 0 && copies > 1 && (saturating_mul(copies, r.shapes) > left || visits_ >= max_visits)) {
            // The array does not fit: the box of all its copies.
            const geo::AABB all = placed_box(target->boundary_box(), placement.similarity(), placement.repetition->span());
            append_summary(all, f.s, r, out);
            next_placement();
            continue;
        }
        const geo::Similarity s = f.s * placement.copy_similarity(f.next_copy++);
        ++visits_;
        if (r.own_shapes > left || visits_ > max_visits) {
            // A copy whose own shapes do not fit (or one too many entered): its box.
            append_summary(target->boundary_box(), s, r, out);
            continue;
        }
        // A copy whose own shapes fit: made, and what it places looked at one by one.
        append_own(*target, s, out);
        on_path.insert(target);
        stack.push_back({target, s, target->instances()});  // `f` is not used after this
    }
}

}  // namespace viewer
