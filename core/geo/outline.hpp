#pragma once
// What a shape covers, as layout tools measure it: a path by its outline
// (its ends and joins, not a box grown on every side), boxes and areas.

#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/path.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/vertex.hpp"

namespace geo {

// The outline of a path with flush, square or extended ends (Round ends are
// taken as flush here: see path_outline_box for their box), as one polygon:
// the left side from the start, then the right side back. Joins are mitred:
// each side's corner is where the offset edges meet; a turn sharper than
// about 150 degrees, where that point would lie far out, is cut square at
// half the width past the vertex. Coordinates are worked in double precision
// and rounded half away from zero. A path with one vertex gives the square
// (with its end extensions) around it, lying along x; none gives nothing.
std::vector<Vertex> path_outline(const Path& path);

// The box of the outline; for Round ends each end adds the half disc (as an
// ellipse reaching half the width across and half the width along the end
// segment). Empty without vertices.
AABB path_outline_box(const Path& path);

// The box of what the shape covers: a rectangle's ordered corners, a
// polygon's vertices, a path's outline.
AABB covered_box(const Shape& shape);

// Area enclosed, in square database units: a polygon's by the shoelace
// formula (absolute, so that a clockwise outline counts the same), a path's
// by its outline.
double area(const Shape& shape);
double polygon_area(const std::vector<Vertex>& outline);

}  // namespace geo
