#pragma once
// Round shapes as designers draw them (circles, rings, arcs), made into
// polygons whose edges stay within a tolerance of the true curve.

#include <cstddef>
#include <vector>

#include "core/geo/vertex.hpp"

namespace geo {

// How many straight pieces approximate an arc of `radius` spanning `radians`
// so that no chord strays more than `tolerance` from it: each piece spans at
// most 2 acos(1 - tolerance / radius). At least one per quarter turn (so a
// full circle has at least four corners); a tolerance at or above the
// radius gives that minimum. Saturates far above any sane count.
size_t arc_pieces(double radius, double radians, double tolerance);

// A circle's corners, counter-clockwise from the positive x axis, rounded
// half away from zero onto the grid.
std::vector<Vertex> circle_outline(Vertex centre, double radius, double tolerance);

// The region between two concentric circles as one outline: the outer circle
// counter-clockwise from the positive x axis, a cut in to the inner circle,
// the inner circle clockwise and the cut back (the two cut edges coincide,
// as a ring is written to GDSII, which has no holes). `inner` 0 gives the
// circle.
std::vector<Vertex> ring_outline(Vertex centre, double inner, double outer, double tolerance);

// The part of a ring between two angles (degrees, counter-clockwise from the
// positive x axis; `end` after `start`, at most a full turn on): the outer arc
// from `start` to `end`, then the inner one back. `inner` 0 gives a sector of
// the disc, with the centre as one corner.
std::vector<Vertex> arc_outline(Vertex centre, double inner, double outer, double start_degrees, double end_degrees,
                                double tolerance);

}  // namespace geo
