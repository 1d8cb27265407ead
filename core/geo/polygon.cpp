#include "core/geo/polygon.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/geo/shared_block.hpp"
#include "core/library/instance.hpp"

namespace geo::polygon {

// A non-compact polygon: this header, then the vertices, then the triangles,
// in one allocation.
struct Polygon::Block : geo::shared_block::Counted {
    uint32_t vertex_count = 0;
    uint32_t triangle_count = 0;
    PolygonType type = PolygonType::Convex;
    bool failed = false;
    mutable std::atomic<int8_t> mirrored_failed{-1};  // unknown until first asked
    AABB aabb;

    Vertex* vertices() { return reinterpret_cast<Vertex*>(this + 1); }
    const Vertex* vertices() const { return reinterpret_cast<const Vertex*>(this + 1); }
    Triangle* triangles() { return reinterpret_cast<Triangle*>(vertices() + vertex_count); }
    const Triangle* triangles() const { return reinterpret_cast<const Triangle*>(vertices() + vertex_count); }

    static Block* make(std::span<const Vertex> vertices, std::span<const Triangle> triangles) {
        static_assert(alignof(Block) >= alignof(Vertex) && alignof(Vertex) == alignof(Triangle));
        Block* b = geo::shared_block::allocate<Block>(vertices.size_bytes() + triangles.size_bytes());
        b->vertex_count = static_cast<uint32_t>(vertices.size());
        b->triangle_count = static_cast<uint32_t>(triangles.size());
        std::uninitialized_copy(vertices.begin(), vertices.end(), b->vertices());
        std::uninitialized_copy(triangles.begin(), triangles.end(), b->triangles());
        return b;
    }
};

namespace {

// Corner k (mod 4) of a box, counter-clockwise from the lower left: x is the
// box's max for corners 1 and 2, y for corners 2 and 3.
Vertex corner(const AABB& box, unsigned k) {
    k &= 3;
    return {((k + 1) & 2) != 0 ? box.max.x : box.min.x, (k & 2) != 0 ? box.max.y : box.min.y};
}

// Vertex k of a compact outline whose corner order is `order`: bits 0-1 the
// first corner, bit 2 set for clockwise, bit 3 set when a fifth vertex closes
// the outline.
Vertex compact_vertex(const AABB& box, unsigned order, size_t k) {
    const unsigned step = k == 4 ? 0 : static_cast<unsigned>(k);
    return corner(box, (order & 3) + ((order & 4) != 0 ? 4 - step : step));
}

// The corner order that reproduces `v` exactly from its box, or -1.
int compact_order(std::span<const Vertex> v, const AABB& box) {
    if (v.size() != 4 && (v.size() != 5 || !(v[4] == v[0]))) return -1;
    const unsigned closed = v.size() == 5 ? 8 : 0;
    for (unsigned first = 0; first < 4; ++first) {
        if (!(corner(box, first) == v[0])) continue;
        for (unsigned clockwise : {0u, 4u}) {
            const unsigned order = first | clockwise | closed;
            if (compact_vertex(box, order, 1) == v[1] && compact_vertex(box, order, 2) == v[2] &&
                compact_vertex(box, order, 3) == v[3])
                return static_cast<int>(order);
        }
    }
    return -1;
}

}  // namespace

bool has_turns_of_both_signs(std::span<const Vertex> v) {
    const size_t n = v.size();
    bool left = false, right = false;
    for (size_t i = 0; i < n; ++i) {
        const int64_t t = geo::vertex::turn(v[i], v[(i + 1) % n], v[(i + 2) % n]);
        left |= t > 0;
        right |= t < 0;
        if (left && right) return true;
    }
    return false;
}

Polygon::Polygon() noexcept = default;

Polygon::Polygon(std::vector<Vertex> vertices, Warnings warnings) : Polygon(CopyTag{}, vertices, warnings) {}

Polygon Polygon::copy_of(std::span<const Vertex> vertices, Warnings warnings) { return Polygon(CopyTag{}, vertices, warnings); }

Polygon::Polygon(CopyTag, std::span<const Vertex> vertices, Warnings warnings) {
    const AABB box = geo::aabb::box_of(vertices);
    if (vertices.empty()) return;
    if (const int order = compact_order(vertices, box); order >= 0) {
        // Running once round a box turns one way only (or not at all).
        box_ = box;
        form_ = static_cast<uint8_t>(kCorners + order);
        return;
    }
    Block* b;
    if (vertices.size() > 3 && has_turns_of_both_signs(vertices)) {
        thread_local std::vector<Triangle> triangles;  // reused: polygons come by the million
        const bool gave_up = geo::triangulation::clip_ears(vertices, triangles);
        if (gave_up && warnings == Warnings::Print) geo::triangulation::warn_no_ear();
        b = Block::make(vertices, triangles);
        if (triangles.capacity() > 4096) triangles = {};
        b->type = PolygonType::Concave;
        b->failed = gave_up;
    } else {
        b = Block::make(vertices, {});
    }
    b->aabb = box;
    std::memcpy(static_cast<void*>(&box_), &b, sizeof b);
    form_ = kBlock;
}

Polygon::Block* Polygon::block() const {
    Block* b;
    std::memcpy(&b, static_cast<const void*>(&box_), sizeof b);
    return b;
}

void Polygon::release() noexcept {
    if (form_ == kBlock) geo::shared_block::release(block());
}

Polygon::Polygon(const Polygon& other) noexcept : box_(other.box_), form_(other.form_) {
    if (form_ == kBlock) geo::shared_block::retain(block());
}

Polygon::Polygon(Polygon&& other) noexcept : box_(other.box_), form_(other.form_) {
    other.box_ = AABB::empty();
    other.form_ = kEmpty;
}

Polygon& Polygon::operator=(const Polygon& other) noexcept {
    if (this != &other) {
        if (other.form_ == kBlock) geo::shared_block::retain(other.block());
        release();
        box_ = other.box_;
        form_ = other.form_;
    }
    return *this;
}

Polygon& Polygon::operator=(Polygon&& other) noexcept {
    if (this != &other) {
        release();
        box_ = other.box_;
        form_ = other.form_;
        other.box_ = AABB::empty();
        other.form_ = kEmpty;
    }
    return *this;
}

Polygon::~Polygon() { release(); }

Vertices Polygon::vertices() const {
    Vertices v;
    if (form_ == kBlock) {
        v.stored_ = block()->vertices();
        v.size_ = block()->vertex_count;
    } else if (form_ >= kCorners) {
        v.size_ = vertex_count();
        for (size_t k = 0; k < v.size_; ++k) v.own_[k] = compact_vertex(box_, form_ - kCorners, k);
    }
    return v;
}

size_t Polygon::vertex_count() const {
    if (form_ == kBlock) return block()->vertex_count;
    if (form_ == kEmpty) return 0;
    return ((form_ - kCorners) & 8) != 0 ? 5 : 4;
}

const AABB& Polygon::aabb() const { return form_ == kBlock ? block()->aabb : box_; }

PolygonType Polygon::polygon_type() const { return form_ == kBlock ? block()->type : PolygonType::Convex; }

std::span<const Triangle> Polygon::triangles() const {
    if (form_ != kBlock) return {};
    return {block()->triangles(), block()->triangle_count};
}

bool Polygon::triangulation_failed() const { return form_ == kBlock && block()->failed; }

bool Polygon::triangulation_fails_mirrored() const {
    if (!is_concave()) return false;
    const Block& b = *block();
    int8_t known = b.mirrored_failed.load(std::memory_order_relaxed);
    if (known < 0) {
        // Reflect about the box's own middle line, so that every coordinate
        // stays inside the box and nothing wraps.
        const int64_t axis = int64_t{b.aabb.min.y} + b.aabb.max.y;
        std::vector<Vertex> mirrored(b.vertices(), b.vertices() + b.vertex_count);
        for (Vertex& v : mirrored) v.y = static_cast<int32_t>(axis - v.y);
        known = geo::triangulation::clip_ears(mirrored).gave_up ? 1 : 0;
        b.mirrored_failed.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

Polygon Polygon::transform(const library::instance::Translate& t) const {
    const Vertices v = vertices();
    return Polygon(t.apply(v));
}

bool operator==(const Polygon& a, const Polygon& b) {
    if (a.form_ == b.form_ && a.form_ != Polygon::kBlock) return a.box_ == b.box_;
    if (a.form_ == Polygon::kBlock && b.form_ == Polygon::kBlock && a.block() == b.block()) return true;
    return std::ranges::equal(a.vertices(), b.vertices());
}

}  // namespace geo::polygon
