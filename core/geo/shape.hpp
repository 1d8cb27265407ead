#pragma once
// A shape on a layer: one rectangle, polygon or path.

#include <variant>

#include "core/geo/aabb.hpp"
#include "core/geo/path.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/rectangle.hpp"

namespace geo {

struct Translate;

struct Shape {
    std::variant<Path, Polygon, Rectangle> kind;

    // The box of the held value (for a path, including its end allowance).
    AABB aabb() const;

    // The same kind of shape moved by `t`. Polygons are rebuilt, so their
    // class and triangles are computed afresh (and may warn again).
    Shape transform(const Translate& t) const;

    friend bool operator==(const Shape&, const Shape&) = default;
};

}  // namespace geo
