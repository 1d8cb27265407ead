#pragma once
// Axis-parallel rectangles.

#include <array>

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"

namespace geo {

struct Translate;

// The corners are stored as given: construction does not reorder them, so a
// caller that passes the upper corner first gets it back as `lower_left`.
// The box is always (lower_left, upper_right) and is therefore not stored.
struct Rectangle {
    Vertex lower_left;
    Vertex upper_right;

    constexpr AABB aabb() const { return {lower_left, upper_right}; }

    // The outline: lower left, lower right, upper right, upper left
    // (counter-clockwise when the corners are in order).
    constexpr std::array<Vertex, 4> corners() const {
        return {{{lower_left.x, lower_left.y},
                 {upper_right.x, lower_left.y},
                 {upper_right.x, upper_right.y},
                 {lower_left.x, upper_right.y}}};
    }

    // Moves both corners and puts them back in order (component-wise min and
    // max), so the result's corners are ordered for every orientation.
    Rectangle transform(const Translate& t) const;

    friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace geo
