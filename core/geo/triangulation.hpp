#pragma once
// Ear-clipping triangulation of integer polygon outlines.
//
// The result is defined by a deliberately simple procedure, and callers (and
// stored layouts) may rely on it triangle for triangle:
//
//   1. Fewer than three vertices give no triangles.
//   2. If twice the signed area (the shoelace sum over raw coordinates, a
//      64-bit two's-complement sum) is negative, the outline is reversed; a
//      zero-area outline keeps its order. Three vertices are then returned as
//      one triangle in that order.
//   3. Otherwise the working list is scanned from its first vertex. A vertex
//      `cur` with ring neighbours `prev` and `next` is an ear when
//      cross(cur - prev, next - prev) > 0 and no remaining vertex q lies in the
//      closed triangle prev, cur, next, where q is ignored when its coordinates
//      equal those of prev, cur or next. The first ear is cut off as
//      [prev, cur, next], removed, and the scan starts again from the first
//      remaining vertex. When three vertices remain they form the last
//      triangle, in list order.
//   4. If no vertex is an ear the search gives up and the triangles found so
//      far are the result.
//
// Coordinate differences wrap in 32 bits and every product and comparison is
// exact in 64 bits; there is no floating point and no tolerance. Repeated
// vertices, a closing vertex equal to the first, collinear runs and
// self-intersections are all accepted and handled by the same rules.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geo/vertex.hpp"

namespace geo {

// Counter-clockwise for every ear; the last triangle keeps the list order.
using Triangle = std::array<Vertex, 3>;

struct EarClipping {
    std::vector<Triangle> triangles;  // in the order they were cut
    bool gave_up = false;             // no ear was left before three vertices remained
};

// The triangulation above, reporting a failed ear search in the result and
// writing nothing.
EarClipping clip_ears(std::span<const Vertex> vertices);

// The same into a caller's vector: `out` is cleared and refilled, keeping its
// capacity, and the result is the gave_up flag. Outlines of at most 64
// vertices then need no allocation at all once `out` has room for n - 2
// triangles, so one vector can serve a whole stream of small polygons.
bool clip_ears(std::span<const Vertex> vertices, std::vector<Triangle>& out);

// True when the outline is proven simple, and so certain to be cut up
// completely: its span on each axis is at most INT32_MAX (no difference
// wraps), it has at least three distinct points, no two consecutive vertices
// coincide (apart from a closing vertex equal to the first), no vertex folds
// its two edges back over each other, and no two non-adjacent edges share a
// point. A simple polygon always has an ear that the scan above accepts (a
// convex corner whose closed triangle holds no other vertex), and cutting it
// leaves a simple polygon; a closing copy of the first vertex neither blocks
// a corner at that point nor is ever cut, as its turn with the first is zero.
//
// False means "not shown", not "not simple": past a fixed amount of work the
// test gives up, and callers then run the ear search itself.
bool is_simple_outline(std::span<const Vertex> vertices);

// Twice the signed area of the outline by the shoelace formula over its raw
// coordinates, wrapping as a 64-bit two's-complement sum: the ear clipper
// works on the outline reversed exactly when this is negative. Everything
// else it looks at is a coordinate difference (wrapping in 32 bits) or an
// equality of coordinates, which a translation that wraps leaves alone.
int64_t twice_signed_area(std::span<const Vertex> vertices);

// Reports "triangulation failed: no ear found. polygon might be
// self-intersecting." through `warn` (core/geo/warnings.hpp), once or `times`
// times (at a cost that does not depend on `times`; with `at_least`, a lower
// bound).
void warn_no_ear();
void warn_no_ear(uint64_t times, bool at_least = false);

// The triangulation above. When the ear search gives up it reports it with
// warn_no_ear and returns the triangles cut so far (possibly none).
std::vector<Triangle> triangulate_polygon(std::span<const Vertex> vertices);

}  // namespace geo
