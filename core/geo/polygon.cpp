#include "core/geo/polygon.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/geo/shared_block.hpp"
#include "core/geo/transform.hpp"

namespace geo {

// A non-compact polygon: this header, then the vertices, then the triangles,
// in one allocation.
struct Polygon::Block : Counted {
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
        Block* b = allocate<Block>(vertices.size_bytes() + triangles.size_bytes());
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

// Recently triangulated small outlines, by shape, so that an outline that
// repeats one of them moved by a translation gets its triangles moved by the
// same translation without cutting ears again (flat layouts repeat shapes a
// great deal). This is exact: the ear clipper looks only at coordinate
// differences, at equal coordinates and at the sign of the shoelace sum,
// which an exact translation leaves alone; outlines are matched by the exact
// differences of their vertices to the first one, and the triangles' corners
// are vertices of the outline, so moving them cannot wrap.
class TriangleMemo {
public:
    // True, with `triangles` and `gave_up` filled, when `v` repeats a
    // remembered outline.
    bool find(std::span<const Vertex> v, std::vector<Triangle>& triangles, bool& gave_up) {
        if (!relative(v)) return false;
        const Entry* hit = nullptr;
        for (const Entry* e : {&first_slot(), &second_slot()})
            if (e->hash == hash_ && e->outline == key_) hit = e;
        if (hit == nullptr) return false;
        const Entry& e = *hit;
        hit->used = ++clock_;
        triangles.resize(e.triangles.size());
        for (size_t i = 0; i < triangles.size(); ++i)
            for (size_t k = 0; k < 3; ++k) triangles[i][k] = placed(e.triangles[i][k], v[0]);
        gave_up = e.gave_up;
        return true;
    }

    // Remembers the triangles just cut from `v`, the outline last given to find().
    void remember(std::span<const Vertex> v, std::span<const Triangle> triangles, bool gave_up) {
        if (key_.size() != v.size()) return;  // too large, or spanning too much to be kept
        // Each outline may sit in one of two slots; the one used less
        // recently gives way.
        Entry& e = first_slot().used <= second_slot().used ? first_slot() : second_slot();
        e.used = ++clock_;
        e.hash = hash_;
        e.outline = key_;
        e.triangles.resize(triangles.size());
        for (size_t i = 0; i < triangles.size(); ++i)
            for (size_t k = 0; k < 3; ++k) e.triangles[i][k] = wrapping_sub(triangles[i][k], v[0]);
        e.gave_up = gave_up;
    }

private:
    static constexpr size_t kSlots = 1024;
    static constexpr size_t kMaxVertices = 64;

    struct Entry {
        mutable uint64_t used = 0;  // clock_ at the last hit or store; 0 for never
        uint64_t hash = 0;
        std::vector<Vertex> outline;     // differences to the first vertex
        std::vector<Triangle> triangles;  // corners less the first vertex
        bool gave_up = false;
    };

    // A stored corner d put back at an outline starting at `first`. Entries
    // keep corners less the first vertex: every corner lies within 32-bit
    // range of it (relative() checks that), so the wrapping difference that
    // stored it and the wrapping sum here are both exact. The first vertex is
    // never negated, as INT32_MIN has no 32-bit negation.
    static Vertex placed(Vertex d, Vertex first) { return {wrapping_add(d.x, first.x), wrapping_add(d.y, first.y)}; }

    // The outline as differences to its first vertex in key_, with their
    // hash; false when it is too large or a difference leaves 32-bit range.
    bool relative(std::span<const Vertex> v) {
        key_.clear();
        if (v.size() > kMaxVertices) return false;
        uint64_t h = v.size();
        for (const Vertex p : v) {
            const int64_t dx = int64_t{p.x} - v[0].x, dy = int64_t{p.y} - v[0].y;
            if (dx != static_cast<int32_t>(dx) || dy != static_cast<int32_t>(dy)) {
                key_.clear();
                return false;
            }
            key_.push_back({static_cast<int32_t>(dx), static_cast<int32_t>(dy)});
            h = (h ^ (static_cast<uint64_t>(static_cast<uint32_t>(dx)) << 32 | static_cast<uint32_t>(dy))) *
                0x9E3779B97F4A7C15u;
            h ^= h >> 29;
        }
        hash_ = h;
        return true;
    }

    Entry& first_slot() { return slots_[hash_ % kSlots]; }
    Entry& second_slot() { return slots_[(hash_ >> 32) % kSlots]; }

    std::vector<Vertex> key_;
    uint64_t hash_ = 0;
    uint64_t clock_ = 0;
    std::vector<Entry> slots_ = std::vector<Entry>(kSlots);
};

}  // namespace

bool has_turns_of_both_signs(std::span<const Vertex> v) {
    const size_t n = v.size();
    if (n < 3) return false;  // every turn of one or two points is zero
    bool left = false, right = false;
    // The triple (i, i + 1, i + 2) cyclically, walked without division.
    Vertex a = v[0], b = v[1 % n];
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i + 2 < n ? i + 2 : i + 2 - n;
        const Vertex c = v[k];
        const int64_t t = turn(a, b, c);
        left |= t > 0;
        right |= t < 0;
        if (left && right) return true;
        a = b;
        b = c;
    }
    return false;
}

Polygon::Polygon() noexcept = default;

Polygon::Polygon(std::vector<Vertex> vertices, Warnings warnings) : Polygon(CopyTag{}, vertices, warnings) {}

Polygon Polygon::copy_of(std::span<const Vertex> vertices, Warnings warnings) { return Polygon(CopyTag{}, vertices, warnings); }

Polygon::Polygon(CopyTag, std::span<const Vertex> vertices, Warnings warnings) {
    const AABB box = box_of(vertices);
    if (vertices.empty()) return;
    if (const int order = compact_order(vertices, box); order >= 0) {
        // Running once round a box turns one way only (or not at all).
        box_ = box;
        form_ = static_cast<uint8_t>(kCorners + order);
        return;
    }
    Block* b;
    if (vertices.size() > 3 && has_turns_of_both_signs(vertices)) {
        // Reused: polygons come by the million. One thread-local object, as
        // each access to one costs a lookup in a shared library.
        struct Scratch {
            std::vector<Triangle> triangles;
            TriangleMemo memo;
        };
        thread_local Scratch scratch;
        auto& [triangles, memo] = scratch;
        bool gave_up;
        if (!memo.find(vertices, triangles, gave_up)) {
            gave_up = clip_ears(vertices, triangles);
            memo.remember(vertices, triangles, gave_up);
        }
        if (gave_up && warnings == Warnings::Print) warn_no_ear();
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
    if (form_ == kBlock) geo::release(block());
}

Polygon::Polygon(const Polygon& other) noexcept : box_(other.box_), form_(other.form_) {
    if (form_ == kBlock) geo::retain(block());
}

Polygon::Polygon(Polygon&& other) noexcept : box_(other.box_), form_(other.form_) {
    other.box_ = AABB::empty();
    other.form_ = kEmpty;
}

Polygon& Polygon::operator=(const Polygon& other) noexcept {
    if (this != &other) {
        if (other.form_ == kBlock) geo::retain(other.block());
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
        known = clip_ears(mirrored).gave_up ? 1 : 0;
        b.mirrored_failed.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

Polygon Polygon::transform(const Translate& t) const {
    const Vertices v = vertices();
    return Polygon(t.apply(v));
}

bool operator==(const Polygon& a, const Polygon& b) {
    if (a.form_ == b.form_ && a.form_ != Polygon::kBlock) return a.box_ == b.box_;
    if (a.form_ == Polygon::kBlock && b.form_ == Polygon::kBlock && a.block() == b.block()) return true;
    return std::ranges::equal(a.vertices(), b.vertices());
}

}  // namespace geo
