#include "core/geo/polygon.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "core/geo/shared_block.hpp"
#include "core/geo/transform.hpp"

namespace geo {

// A non-compact polygon: this header, then the outline, in one allocation.
// A concave polygon's triangles are cut the first time they are asked for
// and kept from then on; until then only whether the cut fails is known (the
// ear clipper gives the same triangles every time).
//
// The outline is stored as its vertices or, when every step from one vertex
// to the next keeps one coordinate and the kept coordinate alternates (x, y,
// x, ... or y, x, y, ...), as the first vertex followed by the one
// coordinate that each later vertex changes.
struct Polygon::Block : Counted {
    enum class Coding : uint8_t { Vertices, AlternatingXFirst, AlternatingYFirst };

    uint32_t vertex_count = 0;
    PolygonType type = PolygonType::Convex;
    bool failed = false;
    mutable std::atomic<int8_t> mirrored_failed{-1};  // unknown until first asked
    Coding coding = Coding::Vertices;
    AABB aabb;
    mutable std::atomic<const std::vector<Triangle>*> triangles{nullptr};

    ~Block() { delete triangles.load(std::memory_order_acquire); }

    // The storage after the header: vertices, or coordinates.
    Vertex* plain() { return reinterpret_cast<Vertex*>(this + 1); }
    const Vertex* plain() const { return reinterpret_cast<const Vertex*>(this + 1); }
    int32_t* words() { return reinterpret_cast<int32_t*>(this + 1); }
    const int32_t* words() const { return reinterpret_cast<const int32_t*>(this + 1); }

    // How `v` can be stored: Vertices, or the alternation it follows.
    static Coding coding_of(std::span<const Vertex> v) {
        if (v.size() < 4) return Coding::Vertices;
        // The bits that change on the steps to odd and to even vertices.
        const auto changed = [](int32_t a, int32_t b) { return static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b); };
        uint32_t odd_x = 0, odd_y = 0, even_x = 0, even_y = 0;
        size_t k = 1;
        for (; k + 1 < v.size(); k += 2) {
            odd_x |= changed(v[k].x, v[k - 1].x), odd_y |= changed(v[k].y, v[k - 1].y);
            even_x |= changed(v[k + 1].x, v[k].x), even_y |= changed(v[k + 1].y, v[k].y);
        }
        if (k < v.size()) odd_x |= changed(v[k].x, v[k - 1].x), odd_y |= changed(v[k].y, v[k - 1].y);
        if (odd_y == 0 && even_x == 0) return Coding::AlternatingXFirst;
        if (odd_x == 0 && even_y == 0) return Coding::AlternatingYFirst;
        return Coding::Vertices;
    }

    static Block* make(std::span<const Vertex> vertices) {
        static_assert(alignof(Block) >= alignof(Vertex));
        const Coding coding = coding_of(vertices);
        const size_t n = vertices.size();
        const size_t words = coding == Coding::Vertices ? 2 * n : n + 1;
        Block* b = allocate<Block>(words * sizeof(int32_t));
        b->vertex_count = static_cast<uint32_t>(n);
        b->coding = coding;
        if (coding == Coding::Vertices) {
            std::uninitialized_copy(vertices.begin(), vertices.end(), b->plain());
            return b;
        }
        // Word k + 1 is the coordinate vertex k changes: x on odd steps when
        // x goes first, so the words run x0, y0, x1, y2, x3, ... (or with x
        // and y swapped).
        int32_t* out = b->words();
        out[0] = vertices[0].x;
        out[1] = vertices[0].y;
        if (coding == Coding::AlternatingXFirst) {
            for (size_t k = 1; k < n; ++k) out[k + 1] = (k & 1) != 0 ? vertices[k].x : vertices[k].y;
        } else {
            for (size_t k = 1; k < n; ++k) out[k + 1] = (k & 1) != 0 ? vertices[k].y : vertices[k].x;
        }
        return b;
    }

    // The outline into `out`, room for vertex_count vertices.
    void decode(Vertex* out) const {
        const int32_t* in = words();
        const size_t n = vertex_count;
        Vertex v{in[0], in[1]};
        out[0] = v;
        if (coding == Coding::AlternatingXFirst) {
            for (size_t k = 1; k < n; ++k) {
                ((k & 1) != 0 ? v.x : v.y) = in[k + 1];
                out[k] = v;
            }
        } else {
            for (size_t k = 1; k < n; ++k) {
                ((k & 1) != 0 ? v.y : v.x) = in[k + 1];
                out[k] = v;
            }
        }
    }
};

Vertices::Vertices(Vertices&& other) noexcept : size_(other.size_), heap_(std::move(other.heap_)) {
    if (other.data_ == other.room_.v) {
        std::copy(other.data_, other.data_ + size_, room_.v);
        data_ = room_.v;
    } else {
        data_ = heap_ != nullptr ? heap_.get() : other.data_;  // on the heap, or the stored outline
    }
}

Vertex* Vertices::own(size_t n) {
    Vertex* room = room_.v;
    if (n > kInPlace) {
        heap_ = std::make_unique_for_overwrite<Vertex[]>(n);
        room = heap_.get();
    }
    data_ = room;
    size_ = n;
    return room;
}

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

// Recently seen small outlines, by shape. An outline that repeats one of
// them moved by a translation fails to triangulate exactly when that one did,
// and once that one's triangles have been cut, its own are those moved by the
// same translation (flat layouts repeat shapes a great deal). This is exact:
// the ear clipper looks only at coordinate differences, at equal coordinates
// and at the sign of the shoelace sum, which an exact translation leaves
// alone; outlines are matched by the exact differences of their vertices to
// the first one, and the triangles' corners are vertices of the outline, so
// moving them cannot wrap.
class OutlineMemo {
public:
    struct Entry {
        mutable uint64_t used = 0;  // clock_ at the last hit or store; 0 for never
        uint64_t hash = 0;
        std::vector<Vertex> outline;      // differences to the first vertex
        std::vector<Triangle> triangles;  // corners less the first vertex, when `cut`
        bool gave_up = false;
        bool cut = false;
    };

    // The entry `v` repeats, or null. Either way `v` is the outline that
    // remember() stores next.
    const Entry* find(std::span<const Vertex> v) {
        hit_ = nullptr;
        kept_ = hashed(v);
        if (!kept_) return nullptr;
        for (Entry* e : {&first_slot(), &second_slot()})
            if (e->hash == hash_ && repeats(*e, v)) hit_ = e;
        if (hit_ != nullptr) hit_->used = ++clock_;
        return hit_;
    }

    // The triangles of entry `e` placed at the outline `v`, which repeats it.
    static void place(const Entry& e, std::span<const Vertex> v, std::vector<Triangle>& out) {
        out.resize(e.triangles.size());
        for (size_t i = 0; i < out.size(); ++i)
            for (size_t k = 0; k < 3; ++k) out[i][k] = placed(e.triangles[i][k], v[0]);
    }

    // Remembers whether the triangulation of `v`, the outline last given to
    // find(), gives up, and its triangles unless they are null.
    void remember(std::span<const Vertex> v, bool gave_up, const std::vector<Triangle>* triangles) {
        if (!kept_) return;  // too large, or spanning too much to be kept
        // Each outline may sit in one of two slots: the one it is in already,
        // or else the one used less recently.
        Entry& e = hit_ != nullptr                              ? *hit_
                   : first_slot().used <= second_slot().used ? first_slot()
                                                             : second_slot();
        e.used = ++clock_;
        e.hash = hash_;
        e.outline.resize(v.size());
        for (size_t k = 0; k < v.size(); ++k) e.outline[k] = wrapping_sub(v[k], v[0]);
        e.gave_up = gave_up;
        e.cut = triangles != nullptr;
        e.triangles.clear();
        if (triangles == nullptr) return;
        e.triangles.resize(triangles->size());
        for (size_t i = 0; i < triangles->size(); ++i)
            for (size_t k = 0; k < 3; ++k) e.triangles[i][k] = wrapping_sub((*triangles)[i][k], v[0]);
    }

private:
    static constexpr size_t kSlots = 1024;
    static constexpr size_t kMaxVertices = 64;

    // A stored corner d put back at an outline starting at `first`. Entries
    // keep corners less the first vertex: every corner lies within 32-bit
    // range of it (relative() checks that), so the wrapping difference that
    // stored it and the wrapping sum here are both exact. The first vertex is
    // never negated, as INT32_MIN has no 32-bit negation.
    static Vertex placed(Vertex d, Vertex first) { return {wrapping_add(d.x, first.x), wrapping_add(d.y, first.y)}; }

    // The hash of the outline's differences to its first vertex into hash_;
    // false when the outline is too large or a difference leaves 32-bit
    // range.
    bool hashed(std::span<const Vertex> v) {
        if (v.size() > kMaxVertices || v.empty()) return false;
        // Each difference is mixed in by a multiplication that does not
        // depend on the running hash, and the rotation makes the order count.
        uint64_t h = v.size();
        int64_t beyond = 0;  // nonzero once a difference leaves 32-bit range
        for (const Vertex p : v) {
            const int64_t dx = int64_t{p.x} - v[0].x, dy = int64_t{p.y} - v[0].y;
            beyond |= (dx - static_cast<int32_t>(dx)) | (dy - static_cast<int32_t>(dy));
            const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(dx)) << 32 | static_cast<uint32_t>(dy);
            h = std::rotl(h + d * 0x9E3779B97F4A7C15u, 23);
        }
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9u;
        h ^= h >> 32;
        hash_ = h;
        return beyond == 0;
    }

    // Whether `v` is the entry's outline moved.
    static bool repeats(const Entry& e, std::span<const Vertex> v) {
        if (e.outline.size() != v.size()) return false;
        for (size_t k = 0; k < v.size(); ++k)
            if (!(e.outline[k] == wrapping_sub(v[k], v[0]))) return false;
        return true;
    }

    Entry& first_slot() { return slots_[hash_ % kSlots]; }
    Entry& second_slot() { return slots_[(hash_ >> 32) % kSlots]; }

    uint64_t hash_ = 0;
    bool kept_ = false;  // the outline last given to find() can be remembered
    Entry* hit_ = nullptr;
    uint64_t clock_ = 0;
    std::vector<Entry> slots_ = std::vector<Entry>(kSlots);
};

// One memo per thread: each access to a thread-local object costs a lookup in
// a shared library, so the few places that use it ask once.
OutlineMemo& memo() {
    thread_local OutlineMemo m;
    return m;
}

// The ear clipper's triangles of `v` into `out`, and whether it gave up.
bool cut(std::span<const Vertex> v, std::vector<Triangle>& out) {
    OutlineMemo& m = memo();
    if (const OutlineMemo::Entry* e = m.find(v); e != nullptr && e->cut) {
        OutlineMemo::place(*e, v, out);
        return e->gave_up;
    }
    const bool gave_up = clip_ears(v, out);
    m.remember(v, gave_up, &out);
    return gave_up;
}

// Whether the ear clipper gives up on the concave outline `v`, cutting it
// only when that is not known otherwise: from a repeat, or because `v` is
// simple.
bool gives_up(std::span<const Vertex> v) {
    OutlineMemo& m = memo();
    if (const OutlineMemo::Entry* e = m.find(v)) return e->gave_up;
    if (is_simple_outline(v)) {
        m.remember(v, false, nullptr);
        return false;
    }
    thread_local std::vector<Triangle> triangles;  // reused: polygons come by the million
    const bool gave_up = clip_ears(v, triangles);
    m.remember(v, gave_up, &triangles);
    if (triangles.capacity() > 4096) triangles = {};
    return gave_up;
}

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
    const bool concave = vertices.size() > 3 && has_turns_of_both_signs(vertices);
    const bool failed = concave && gives_up(vertices);
    if (failed && warnings == Warnings::Print) warn_no_ear();
    Block* b = Block::make(vertices);
    b->type = concave ? PolygonType::Concave : PolygonType::Convex;
    b->failed = failed;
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

Vertices Polygon::vertices() const {
    Vertices v;
    if (form_ == kBlock) {
        const Block& b = *block();
        if (b.coding == Block::Coding::Vertices) {
            v.data_ = b.plain();
            v.size_ = b.vertex_count;
        } else {
            b.decode(v.own(b.vertex_count));
        }
    } else if (form_ >= kCorners) {
        const size_t n = vertex_count();
        Vertex* out = v.own(n);
        for (size_t k = 0; k < n; ++k) out[k] = compact_vertex(box_, form_ - kCorners, k);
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
    if (!is_concave()) return {};
    const Block& b = *block();
    const std::vector<Triangle>* cut_up = b.triangles.load(std::memory_order_acquire);
    if (cut_up == nullptr) {
        auto fresh = std::make_unique<std::vector<Triangle>>();
        const Vertices outline = vertices();
        cut(outline, *fresh);
        fresh->shrink_to_fit();
        // Another thread may have cut them meanwhile: the first to store wins.
        if (b.triangles.compare_exchange_strong(cut_up, fresh.get(), std::memory_order_acq_rel))
            cut_up = fresh.release();
    }
    return *cut_up;
}

bool Polygon::triangulation_failed() const { return form_ == kBlock && block()->failed; }

bool Polygon::triangulation_fails_mirrored() const {
    if (!is_concave()) return false;
    const Block& b = *block();
    int8_t known = b.mirrored_failed.load(std::memory_order_relaxed);
    if (known < 0) {
        const Vertices outline = vertices();
        if (is_simple_outline(outline)) {
            known = 0;  // a mirrored simple outline is simple too
        } else {
            // Reflect about the box's own middle line, so that every
            // coordinate stays inside the box and nothing wraps.
            const int64_t axis = int64_t{b.aabb.min.y} + b.aabb.max.y;
            std::vector<Vertex> mirrored(outline.begin(), outline.end());
            for (Vertex& v : mirrored) v.y = static_cast<int32_t>(axis - v.y);
            known = clip_ears(mirrored).gave_up ? 1 : 0;
        }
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
