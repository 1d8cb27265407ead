#pragma once
// Axis-parallel rectangles.

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"

namespace library::instance {
struct Translate;
}

namespace geo::rectangle {

using geo::aabb::AABB;
using geo::vertex::Vertex;

// The corners are stored as given: construction does not reorder them, so a
// caller that passes the upper corner first gets it back as `lower_left`.
// The box is always (lower_left, upper_right) and is therefore not stored.
struct Rectangle {
    Vertex lower_left;
    Vertex upper_right;

    constexpr AABB aabb() const { return {lower_left, upper_right}; }

    // Moves both corners and puts them back in order (component-wise min and
    // max), so the result's corners are ordered for every orientation.
    Rectangle transform(const library::instance::Translate& t) const;

    friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace geo::rectangle
