#pragma once
// A point on the integer database-unit grid.

#include <cstdint>
#include <string>

#include "core/geo/arith.hpp"

namespace geo {

struct Vertex {
    int32_t x = 0;  // horizontal coordinate, database units
    int32_t y = 0;  // vertical coordinate, database units

    friend constexpr bool operator==(Vertex, Vertex) = default;
};

// a - b per coordinate, wrapping at the 32-bit limits.
constexpr Vertex wrapping_sub(Vertex a, Vertex b) {
    return {wrapping_sub(a.x, b.x), wrapping_sub(a.y, b.y)};
}

// cross(a - o, b - o): positive when o, a, b turn left (counter-clockwise),
// negative when they turn right, zero when collinear. The differences wrap in
// 32 bits; the products are exact in 64 bits.
constexpr int64_t turn(Vertex o, Vertex a, Vertex b) {
    const Vertex u = wrapping_sub(a, o);
    const Vertex v = wrapping_sub(b, o);
    return cross(u.x, u.y, v.x, v.y);
}

// "Vertex { x: 1, y: -2 }", as the viewer's inspector shows it.
std::string to_string(Vertex v);

}  // namespace geo
