/*
 * Turns circles, rings and arcs into vertex lists on the integer grid. Each outline takes its
 * piece count from arc_pieces and hands it to append_arc, which samples equal angle steps. Where
 * there is an inner curve, it runs backwards after the outer one, so that a single loop bounds the
 * area.
 */
#include "core/geo/curves.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/geo/arith.hpp"

namespace geo {
namespace {

// Keeps the count finite for the cast to size_t: a zero tolerance makes the step 0 and the
// quotient infinite.
constexpr double kMaxPieces = 1 << 24;

// Points on the arc from `from` to `to` (radians), both ends included.
void append_arc(std::vector<Vertex>& out, Vertex centre, double radius, double from, double to, size_t pieces) {
    for (size_t i = 0; i <= pieces; ++i) {
        const double t = from + (to - from) * double(i) / double(pieces);
        out.push_back({round_half_away_saturating(centre.x + radius * std::cos(t)),
                       round_half_away_saturating(centre.y + radius * std::sin(t))});
    }
}

}  // namespace

size_t arc_pieces(double radius, double radians, double tolerance) {
    // At least one piece per quarter turn; the 1e-9 stops rounding noise from turning 4 into 5.
    const double quarters = std::ceil(std::fabs(radians) / (std::numbers::pi / 2) - 1e-9);
    double pieces = std::max(1.0, quarters);
    if (tolerance < radius) {
        // A chord spanning angle s strays radius * (1 - cos(s / 2)) from its arc; radius 1000 and
        // tolerance 1 give 0.0894 radians, so 71 pieces for a circle.
        const double step = 2 * std::acos(1 - tolerance / radius);
        pieces = std::max(pieces, std::ceil(std::fabs(radians) / step - 1e-9));
    }
    return static_cast<size_t>(std::min(pieces, kMaxPieces));
}

std::vector<Vertex> circle_outline(Vertex centre, double radius, double tolerance) {
    const size_t n = arc_pieces(radius, 2 * std::numbers::pi, tolerance);
    std::vector<Vertex> out;
    out.reserve(n + 1);
    append_arc(out, centre, radius, 0, 2 * std::numbers::pi, n);
    out.pop_back();  // the closing point repeats the first
    return out;
}

std::vector<Vertex> ring_outline(Vertex centre, double inner, double outer, double tolerance) {
    if (inner <= 0) return circle_outline(centre, outer, tolerance);
    std::vector<Vertex> out;
    const size_t n_outer = arc_pieces(outer, 2 * std::numbers::pi, tolerance);
    const size_t n_inner = arc_pieces(inner, 2 * std::numbers::pi, tolerance);
    out.reserve(n_outer + n_inner + 2);
    append_arc(out, centre, outer, 0, 2 * std::numbers::pi, n_outer);
    // Both circles keep their closing point, so the joining cut at angle 0 is walked out and back
    // along the same line.
    append_arc(out, centre, inner, 2 * std::numbers::pi, 0, n_inner);
    return out;
}

std::vector<Vertex> arc_outline(Vertex centre, double inner, double outer, double start_degrees, double end_degrees,
                                double tolerance) {
    const double from = start_degrees * std::numbers::pi / 180, to = end_degrees * std::numbers::pi / 180;
    std::vector<Vertex> out;
    append_arc(out, centre, outer, from, to, arc_pieces(outer, to - from, tolerance));
    if (inner <= 0) out.push_back(centre);
    else append_arc(out, centre, inner, to, from, arc_pieces(inner, to - from, tolerance));
    return out;
}

}  // namespace geo
