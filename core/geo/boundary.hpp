#pragma once
// The outline of a shape, and of a collection of shapes.
//
// A shape's outline is a list of polygons: a rectangle gives its four corners
// counter-clockwise from lower left, a path one polygon per segment (segments
// overlap at bends; nothing fills the outer corner), a polygon itself.

#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/shape.hpp"

namespace geo {

struct Translate;

// Appends the outline polygons of `shape` to `out`, each moved by `t` when
// it is given. A polygon kept as it is (unmoved) is copied with its
// triangles; every other outline polygon is built here, and `warnings` says
// whether a failed triangulation is reported as it is built.
void append_outline(const Shape& shape, const Translate* t, Polygon::Warnings warnings, std::vector<Polygon>& out);

// The box of the shape's outline polygons, without building them. For a
// path this is the box of its segment outlines, which leaves out the end
// allowance of the path's own box.
AABB outline_box(const Shape& shape);

struct Boundary {
    std::vector<Polygon> polygons;
    // Grown from the boxes of what was added, not from `polygons`: a path's
    // box includes its end allowance, and a one-vertex path adds a box but no
    // polygon.
    AABB aabb = AABB::empty();

    // Appends the shape's outline (reporting failed triangulations), then
    // grows the box by the shape's box.
    void from_shape(const Shape& shape);

    // Appends the other boundary's polygons after these and takes the union
    // of the boxes.
    void merge(const Boundary& other);
};

}  // namespace geo
