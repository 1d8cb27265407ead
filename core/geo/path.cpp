#include "core/geo/path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/geo/arith.hpp"
#include "core/geo/transform.hpp"

namespace geo {
namespace {

constexpr int kCapVertices = SegmentOutline::kCapVertices;

AABB path_box(std::span<const Vertex> vertices, int32_t width, EndStyle endstyle) {
    AABB box = box_of(vertices);
    if (box.is_empty()) return box;
    const double half = width / 2.0;
    const int32_t e = ceil_saturating(endstyle == EndStyle::Square ? half * 1.4142135623730951 : half);
    return {{wrapping_sub(box.min.x, e), wrapping_sub(box.min.y, e)},
            {wrapping_add(box.max.x, e), wrapping_add(box.max.y, e)}};
}

struct Point {
    double x, y;
};

Vertex to_vertex(Point p) { return {round_half_away_saturating(p.x), round_half_away_saturating(p.y)}; }

// Orientation of o, a, b without wrapping: a segment may span the whole
// coordinate range, where 32-bit differences would wrap.
__extension__ using Int128 = __int128;
int turn_sign(Vertex o, Vertex a, Vertex b) {
    const Int128 ux = int64_t{a.x} - o.x, uy = int64_t{a.y} - o.y;
    const Int128 vx = int64_t{b.x} - o.x, vy = int64_t{b.y} - o.y;
    const Int128 cross = ux * vy - uy * vx;
    return (cross > 0) - (cross < 0);
}

// Convex hull of integer points, counter-clockwise, without collinear points
// (monotone chain), written over `points` in place. Rounding the arc points of
// a cap to the grid can dent the outline; the hull keeps the segment outline
// convex, so it is never triangulated and never warns.
size_t convex_hull(std::span<Vertex> points) {
    std::sort(points.begin(), points.end(),
              [](Vertex a, Vertex b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    const size_t n = static_cast<size_t>(std::unique(points.begin(), points.end()) - points.begin());
    if (n < 3) return n;
    std::array<Vertex, 2 * SegmentOutline::kCapacity> hull;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        while (k >= 2 && turn_sign(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = n - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn_sign(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    std::copy_n(hull.begin(), k - 1, points.begin());
    return k - 1;
}

// A stadium around the segment a-b: the half circle behind a from the left
// side to the right, then the half circle beyond b back to the left side.
// Uses the magnitude of the half-width, so a negative width outlines the
// same area.
// Cosine and sine of the cap angles, k * pi / (kCapVertices - 1).
const std::array<Point, kCapVertices>& cap_angles() {
    static const auto table = [] {
        std::array<Point, kCapVertices> t;
        for (int k = 0; k < kCapVertices; ++k) {
            const double angle = std::numbers::pi * k / (kCapVertices - 1);
            t[k] = {std::cos(angle), std::sin(angle)};
        }
        return t;
    }();
    return table;
}

// Without `hull` the arc points are left as they are, in order: enough for
// the outline's box, which the hull does not change.
void stadium(Point a, Point b, Point dir, double radius, SegmentOutline& out, bool hull) {
    const Point left{-dir.y * radius, dir.x * radius};
    const Point ahead{dir.x * radius, dir.y * radius};
    size_t n = 0;
    for (const auto [c, s] : cap_angles())
        out.corners[n++] = to_vertex({a.x + left.x * c - ahead.x * s, a.y + left.y * c - ahead.y * s});
    for (const auto [c, s] : cap_angles())
        out.corners[n++] = to_vertex({b.x - left.x * c + ahead.x * s, b.y - left.y * c + ahead.y * s});
    out.size = hull ? convex_hull({out.corners.data(), n}) : n;
}

}  // namespace

Path::Path() : Path(CopyTag{}, {}, 0, EndStyle::Butt) {}

Path::Path(CopyTag, std::span<const Vertex> vertices, int32_t width, EndStyle endstyle) {
    static_assert(alignof(Block) >= alignof(Vertex));
    Block* b = allocate<Block>(vertices.size_bytes());
    b->vertex_count = static_cast<uint32_t>(vertices.size());
    b->width = width;
    b->endstyle = endstyle;
    b->aabb = path_box(vertices, width, endstyle);
    std::uninitialized_copy(vertices.begin(), vertices.end(), b->vertices());
    block_.set(b);
}

Path::Path(const Path& other) noexcept : block_(other.block_) { geo::retain(block()); }

Path& Path::operator=(const Path& other) noexcept {
    geo::retain(other.block());
    geo::release(block());
    block_ = other.block_;
    return *this;
}

Path::~Path() { geo::release(block()); }

SegmentOutline Path::segment_outline(Vertex p1, Vertex p2) const { return segment_corners(p1, p2, true); }

// The box of the segment outlines' corners, computed as segment_corners
// computes each corner but without rounding each: rounding is monotone, so
// the rounded extremes of the unrounded corners are the extremes of the
// rounded ones, and four roundings per path serve where eight per segment
// were made. An axis-parallel segment's length is the magnitude of its one
// difference (the square root of a square is exact), so it takes no root.
AABB Path::segment_outlines_box() const {
    const auto v = vertices();
    if (v.size() < 2) return AABB::empty();
    AABB box = AABB::empty();  // of degenerate segments, whose corners are integers already
    double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    const auto take = [&](double x, double y) {
        lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    };
    const double h = width() / 2.0;
    const EndStyle style = endstyle();
    for (size_t j = 0; j + 1 < v.size(); ++j) {
        const Vertex p1 = v[j], p2 = v[j + 1];
        const double dx = static_cast<double>(p2.x) - p1.x;
        const double dy = static_cast<double>(p2.y) - p1.y;
        const double len = dy == 0 ? std::abs(dx) : dx == 0 ? std::abs(dy) : std::sqrt(dx * dx + dy * dy);
        if (len < 0.0001) {
            box = union_of(box, box_of(segment_corners(p1, p2, false).vertices()));
            continue;
        }
        const Point a0{static_cast<double>(p1.x), static_cast<double>(p1.y)};
        const Point b0{static_cast<double>(p2.x), static_cast<double>(p2.y)};
        if (style == EndStyle::Round) {
            const double radius = std::abs(h);
            const Point dir{dx / len, dy / len};
            const Point left{-dir.y * radius, dir.x * radius};
            const Point ahead{dir.x * radius, dir.y * radius};
            for (const auto [c, s] : cap_angles()) {
                take(a0.x + left.x * c - ahead.x * s, a0.y + left.y * c - ahead.y * s);
                take(b0.x - left.x * c + ahead.x * s, b0.y - left.y * c + ahead.y * s);
            }
            continue;
        }
        const Point u{dx * (1 / len) * h, dy * (1 / len) * h};
        const Point n{-u.y, u.x};
        Point a = a0, b = b0;
        if (style == EndStyle::Square) {
            a = {a0.x - u.x, a0.y - u.y};
            b = {b0.x + u.x, b0.y + u.y};
        }
        take(a.x + n.x, a.y + n.y);
        take(a.x - n.x, a.y - n.y);
        take(b.x - n.x, b.y - n.y);
        take(b.x + n.x, b.y + n.y);
    }
    if (lo_x <= hi_x)
        box = union_of(box, AABB{to_vertex({lo_x, lo_y}), to_vertex({hi_x, hi_y})});
    return box;
}

SegmentOutline Path::segment_corners(Vertex p1, Vertex p2, bool hull) const {
    SegmentOutline out;
    const double dx = static_cast<double>(p2.x) - p1.x;
    const double dy = static_cast<double>(p2.y) - p1.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double h = width() / 2.0;

    if (len < 0.0001) {
        const int32_t c = ceil_saturating(h);
        out.corners[0] = {wrapping_sub(p1.x, c), wrapping_sub(p1.y, c)};
        out.corners[1] = {wrapping_add(p1.x, c), wrapping_sub(p1.y, c)};
        out.corners[2] = {wrapping_add(p1.x, c), wrapping_add(p1.y, c)};
        out.corners[3] = {wrapping_sub(p1.x, c), wrapping_add(p1.y, c)};
        out.size = 4;
        return out;
    }

    const Point a0{static_cast<double>(p1.x), static_cast<double>(p1.y)};
    const Point b0{static_cast<double>(p2.x), static_cast<double>(p2.y)};
    if (endstyle() == EndStyle::Round) {
        stadium(a0, b0, {dx / len, dy / len}, std::abs(h), out, hull);
        return out;
    }

    const Point u{dx * (1 / len) * h, dy * (1 / len) * h};  // half-width along the segment
    const Point n{-u.y, u.x};                               // half-width to its left
    Point a = a0, b = b0;
    if (endstyle() == EndStyle::Square) {
        a = {a0.x - u.x, a0.y - u.y};
        b = {b0.x + u.x, b0.y + u.y};
    }
    out.corners[0] = to_vertex({a.x + n.x, a.y + n.y});
    out.corners[1] = to_vertex({a.x - n.x, a.y - n.y});
    out.corners[2] = to_vertex({b.x - n.x, b.y - n.y});
    out.corners[3] = to_vertex({b.x + n.x, b.y + n.y});
    out.size = 4;
    return out;
}

bool Path::segment_outlines_are_convex() const {
    if (endstyle() == EndStyle::Round) return true;
    const AABB box = box_of(vertices());
    if (box.is_empty() && vertices().empty()) return true;
    // Corners lie within the half-width (times sqrt 2 for square ends) of the
    // end points, or ceil of it for degenerate segments; one more for rounding.
    const double reach = std::abs(width() / 2.0) * 1.5 + 2;
    const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    return box.min.x - reach > lo && box.min.y - reach > lo && box.max.x + reach < hi && box.max.y + reach < hi;
}

Polygon Path::create_segment_polygon(Vertex p1, Vertex p2) const {
    const SegmentOutline outline = segment_outline(p1, p2);
    return Polygon::copy_of(outline.vertices());
}

Path Path::transform(const Translate& t) const {
    if (has_extensions()) return extended(t.apply(vertices()), width(), begin_extension(), end_extension());
    return Path(t.apply(vertices()), width(), endstyle());
}

namespace {
// `end` moved by `by` along the direction from `from` to it (away from
// `from`), rounded; `end` itself when the two coincide.
Vertex reach_past(Vertex from, Vertex end, int32_t by) {
    const double dx = double(end.x) - from.x, dy = double(end.y) - from.y, len = std::hypot(dx, dy);
    if (len == 0 || by == 0) return end;
    return to_vertex({end.x + dx / len * by, end.y + dy / len * by});
}
}  // namespace

Path Path::extended(std::span<const Vertex> vertices, int32_t width, int32_t begin_extension, int32_t end_extension) {
    Path p(CopyTag{}, vertices, width, EndStyle::Butt);
    Block* b = p.block();
    b->extended = true;
    b->begin_extension = begin_extension;
    b->end_extension = end_extension;
    // The box reaches the extended ends, then the half-width around them.
    if (vertices.size() >= 2) {
        const Vertex first = reach_past(vertices[1], vertices[0], begin_extension);
        const Vertex last = reach_past(vertices[vertices.size() - 2], vertices.back(), end_extension);
        AABB box = add_point(add_point(box_of(vertices.subspan(1, vertices.size() - 2)), first), last);
        const int32_t e = ceil_saturating(width / 2.0);
        b->aabb = {{wrapping_sub(box.min.x, e), wrapping_sub(box.min.y, e)},
                   {wrapping_add(box.max.x, e), wrapping_add(box.max.y, e)}};
    }
    return p;
}

bool operator==(const Path& a, const Path& b) {
    return a.block() == b.block() ||
           (a.width() == b.width() && a.endstyle() == b.endstyle() && a.has_extensions() == b.has_extensions() &&
            a.begin_extension() == b.begin_extension() && a.end_extension() == b.end_extension() &&
            std::ranges::equal(a.vertices(), b.vertices()));
}

}  // namespace geo
