#pragma once
// Inclusive axis-aligned boxes on the database grid.

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "core/geo/vertex.hpp"

namespace geo {

struct Translate;

struct AABB {
    Vertex min;  // smallest x and smallest y covered
    Vertex max;  // largest x and largest y covered

    static constexpr int32_t kEmptyMin = std::numeric_limits<int32_t>::max();
    static constexpr int32_t kEmptyMax = std::numeric_limits<int32_t>::min();

    // The empty box sits at the opposite extremes, so that it is the identity of
    // `union_of` and folding points into it needs no first-point case.
    static constexpr AABB empty() { return {{kEmptyMin, kEmptyMin}, {kEmptyMax, kEmptyMax}}; }

    // Only min.x is looked at: a box whose min.x is INT32_MAX is empty whatever
    // its other fields hold.
    constexpr bool is_empty() const { return min.x == kEmptyMin; }

    // The box of this box placed by `t`. An empty box comes back unchanged; its
    // sentinel values are never moved.
    AABB transform(const Translate& t) const;

    friend constexpr bool operator==(const AABB&, const AABB&) = default;
};

// Component-wise min of the min corners and max of the max corners. Thanks to
// the sentinels, an empty operand leaves the other unchanged without a test.
constexpr AABB union_of(const AABB& a, const AABB& b) {
    return {{a.min.x < b.min.x ? a.min.x : b.min.x, a.min.y < b.min.y ? a.min.y : b.min.y},
            {a.max.x > b.max.x ? a.max.x : b.max.x, a.max.y > b.max.y ? a.max.y : b.max.y}};
}

constexpr AABB add_point(const AABB& box, Vertex p) { return union_of(box, AABB{p, p}); }

// The box of a point sequence; no points give the empty box.
constexpr AABB box_of(std::span<const Vertex> points) {
    AABB box = AABB::empty();
    for (Vertex p : points) box = add_point(box, p);
    return box;
}

// "AABB { min: Vertex { x: 0, y: 0 }, max: Vertex { x: 10, y: 5 } }"; the empty
// box shows its sentinel values.
std::string to_string(const AABB& box);

}  // namespace geo
