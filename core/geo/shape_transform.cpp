/*
 * Places a shape by one of two routes. A placement on the grid becomes a Translate, whose integer
 * arithmetic wraps; any other sends the vertices through doubles, rounding and saturating at the
 * 32-bit limits. as_translate casts without checking, so is_on_grid must hold first.
 */
#include "core/geo/shape_transform.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/geo/arith.hpp"
#include "core/geo/transform.hpp"

namespace geo {
namespace {

bool right_angle(double degrees) {
    const double q = degrees / 90.0;
    // Infinity equals its own floor, so the finite test is what rejects it.
    return std::isfinite(q) && q == std::floor(q);
}

// The inner fmod keeps the sign, so 4 is added and the outer one folds the sum into 0 to 3: -90
// gives -1, then 3; 450 gives 1, then 5, then 1.
int quarter_turns(double degrees) { return static_cast<int>(std::fmod(std::fmod(degrees / 90.0, 4.0) + 4.0, 4.0)); }

// The range test keeps the cast to int32_t in as_translate defined; NaN fails the comparisons.
bool whole(double v) { return v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0; }

std::vector<Vertex> moved(std::span<const Vertex> points, const Similarity& s) {
    std::vector<Vertex> out;
    out.reserve(points.size());
    for (const Vertex p : points) out.push_back(s.apply(p));
    return out;
}

int32_t scaled(int32_t length, double magnification) {
    return round_half_away_saturating(double(length) * magnification);
}

}  // namespace

bool is_on_grid(const Similarity& s) {
    return s.magnification() == 1.0 && right_angle(s.angle()) && whole(s.dx()) && whole(s.dy());
}

Translate as_translate(const Similarity& s) {
    const int turns = quarter_turns(s.angle());
    const auto code = static_cast<Orientation::Code>((s.mirrored() ? 4 : 0) + turns);
    return {{static_cast<int32_t>(s.dx()), static_cast<int32_t>(s.dy())}, Orientation(code)};
}

Shape transform_shape(const Shape& shape, const Similarity& s) {
    if (is_on_grid(s)) return shape.transform(as_translate(s));
    if (const auto* r = std::get_if<Rectangle>(&shape.kind)) {
        if (right_angle(s.angle())) {
            // Two opposite corners suffice while the sides stay axis-parallel, but a turn or
            // mirror can swap their order, hence min and max.
            const Vertex a = s.apply(r->lower_left), b = s.apply(r->upper_right);
            return {Rectangle{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}}};
        }
        const auto corners = r->corners();
        return {Polygon(moved(corners, s))};
    }
    if (const auto* p = std::get_if<Polygon>(&shape.kind)) {
        // Named because begin() and end() are deleted on temporaries, and the span may point into
        // it.
        const Vertices v = p->vertices();
        return {Polygon(moved(std::span<const Vertex>(v.begin(), v.end()), s))};
    }
    const Path& path = std::get<Path>(shape.kind);
    const std::vector<Vertex> points = moved(path.vertices(), s);
    const double m = s.magnification();
    if (path.has_extensions())
        return {Path::extended(points, scaled(path.width(), m), scaled(path.begin_extension(), m),
                               scaled(path.end_extension(), m))};
    return {Path(points, scaled(path.width(), m), path.endstyle())};
}

}  // namespace geo
