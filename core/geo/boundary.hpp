#pragma once
// The outline of a collection of shapes: their outline polygons, in the order
// they were added, and the box of everything added.

#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/shape.hpp"

namespace geo {

struct Boundary {
    std::vector<Polygon> polygons;
    // Grown from the boxes of what was added, not from `polygons`: a path's
    // box includes its end allowance, and a one-vertex path adds a box but no
    // polygon.
    AABB aabb = AABB::empty();

    // Appends the shape's outline: a rectangle as its four corners
    // counter-clockwise from lower left, a path as one polygon per segment
    // (segments overlap at bends; nothing fills the outer corner), a polygon
    // as it is. Then grows the box by the shape's box.
    void from_shape(const Shape& shape);

    // Appends the other boundary's polygons after these and takes the union
    // of the boxes.
    void merge(const Boundary& other);
};

}  // namespace geo
