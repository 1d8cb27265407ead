#include "core/geo/outline.hpp"

#include <algorithm>
#include <cmath>

#include "core/geo/arith.hpp"

namespace geo {
namespace {

struct Point {
    double x, y;
};

Vertex to_vertex(double x, double y) { return {round_half_away_saturating(x), round_half_away_saturating(y)}; }

// How far each end reaches past its end vertex along the path.
struct Ends {
    double begin, end;
};
Ends ends_of(const Path& path) {
    const double half = path.width() / 2.0;
    if (path.has_extensions()) return {double(path.begin_extension()), double(path.end_extension())};
    if (path.endstyle() == EndStyle::Square) return {half, half};
    return {0, 0};
}

// The vertices with consecutive repeats removed: a zero-length segment has
// no direction.
std::vector<Point> distinct_points(const Path& path) {
    std::vector<Point> points;
    for (const Vertex v : path.vertices())
        if (points.empty() || points.back().x != v.x || points.back().y != v.y) points.push_back({double(v.x), double(v.y)});
    return points;
}

Point unit(Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    return {dx / length, dy / length};
}

// Offset polygon of the centre line: `side` +1 for the left, -1 for the right.
void append_side(const std::vector<Point>& p, const std::vector<Point>& d, double half, Ends ends, int side,
                 std::vector<Point>& out) {
    const size_t n = p.size();
    const auto normal = [&](size_t i) { return Point{-d[i].y * side * half, d[i].x * side * half}; };
    const Point n0 = normal(0);
    out.push_back({p[0].x - d[0].x * ends.begin + n0.x, p[0].y - d[0].y * ends.begin + n0.y});
    for (size_t i = 1; i + 1 < n; ++i) {
        const Point a = normal(i - 1), b = normal(i);
        const double dot = d[i - 1].x * d[i].x + d[i - 1].y * d[i].y;
        if (dot > 1 - 1e-12) {  // straight on: the offset point itself
            out.push_back({p[i].x + a.x, p[i].y + a.y});
        } else if (dot < -0.866) {
            // Sharp turn: the mitre would reach far out; cut it square at half
            // the width past the vertex, on both edges.
            out.push_back({p[i].x + d[i - 1].x * half + a.x, p[i].y + d[i - 1].y * half + a.y});
            out.push_back({p[i].x - d[i].x * half + b.x, p[i].y - d[i].y * half + b.y});
        } else {
            // Where the two offset edges meet: along the bisector of the
            // normals, 1 / cos(half the turn) of the half width out.
            const double k = 1.0 / (1.0 + dot);
            out.push_back({p[i].x + (a.x + b.x) * k, p[i].y + (a.y + b.y) * k});
        }
    }
    const Point nl = normal(n - 2);
    out.push_back({p[n - 1].x + d[n - 2].x * ends.end + nl.x, p[n - 1].y + d[n - 2].y * ends.end + nl.y});
}

}  // namespace

std::vector<Vertex> path_outline(const Path& path) {
    std::vector<Point> p = distinct_points(path);
    std::vector<Vertex> out;
    if (p.empty()) return out;
    const double half = path.width() / 2.0;
    const Ends ends = ends_of(path);
    if (p.size() == 1) {
        const Point c = p[0];
        for (const Point q : {Point{c.x - ends.begin, c.y - half}, Point{c.x + ends.end, c.y - half},
                              Point{c.x + ends.end, c.y + half}, Point{c.x - ends.begin, c.y + half}})
            out.push_back(to_vertex(q.x, q.y));
        return out;
    }
    std::vector<Point> d;
    d.reserve(p.size() - 1);
    for (size_t i = 0; i + 1 < p.size(); ++i) d.push_back(unit(p[i], p[i + 1]));
    std::vector<Point> left, right;
    append_side(p, d, half, ends, +1, left);
    append_side(p, d, half, ends, -1, right);
    out.reserve(left.size() + right.size());
    for (const Point q : left) out.push_back(to_vertex(q.x, q.y));
    for (auto it = right.rbegin(); it != right.rend(); ++it) out.push_back(to_vertex(it->x, it->y));
    return out;
}

AABB path_outline_box(const Path& path) {
    AABB box = box_of(path_outline(path));
    if (path.endstyle() != EndStyle::Round || path.has_extensions() || box.is_empty()) return box;
    // Each round end: the half ellipse with semi-axes half the width along
    // the end segment and across it. Its box about the end vertex reaches
    // sqrt((a cos t)^2 + (b sin t)^2) along each axis; with a = b that is
    // the half width every way.
    const std::vector<Point> p = distinct_points(path);
    const double r = std::fabs(path.width() / 2.0);
    for (const Point c : {p.front(), p.back()})
        box = union_of(box, AABB{to_vertex(c.x - r, c.y - r), to_vertex(c.x + r, c.y + r)});
    return box;
}

AABB covered_box(const Shape& shape) {
    if (const auto* r = std::get_if<Rectangle>(&shape.kind))
        return {{std::min(r->lower_left.x, r->upper_right.x), std::min(r->lower_left.y, r->upper_right.y)},
                {std::max(r->lower_left.x, r->upper_right.x), std::max(r->lower_left.y, r->upper_right.y)}};
    if (const auto* p = std::get_if<Polygon>(&shape.kind)) return p->aabb();
    return path_outline_box(std::get<Path>(shape.kind));
}

double polygon_area(const std::vector<Vertex>& outline) {
    // Twice the signed area, exactly in 128 bits then once to double.
    __extension__ using Int128 = __int128;
    Int128 twice = 0;
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = outline[i], b = outline[(i + 1) % n];
        twice += Int128{a.x} * b.y - Int128{a.y} * b.x;
    }
    if (twice < 0) twice = -twice;
    return static_cast<double>(twice) / 2.0;
}

double area(const Shape& shape) {
    if (const auto* r = std::get_if<Rectangle>(&shape.kind))
        return std::fabs(double(r->upper_right.x) - r->lower_left.x) * std::fabs(double(r->upper_right.y) - r->lower_left.y);
    if (const auto* p = std::get_if<Polygon>(&shape.kind)) {
        const Vertices v = p->vertices();
        return polygon_area(std::vector<Vertex>(v.begin(), v.end()));
    }
    return polygon_area(path_outline(std::get<Path>(shape.kind)));
}

}  // namespace geo
