#pragma once
// A point on the integer database-unit grid.

#include <cstdint>
#include <string>

namespace geo::vertex {

struct Vertex {
    int32_t x = 0;  // horizontal coordinate, database units
    int32_t y = 0;  // vertical coordinate, database units

    friend constexpr bool operator==(Vertex, Vertex) = default;
};

// "Vertex { x: 1, y: -2 }", as the viewer's inspector shows it.
std::string to_string(Vertex v);

}  // namespace geo::vertex
