/*
 * Builds a vertex's display text from its two signed decimal coordinates.
 */
#include "core/geo/vertex.hpp"

namespace geo {

std::string to_string(Vertex v) {
    return "Vertex { x: " + std::to_string(v.x) + ", y: " + std::to_string(v.y) + " }";
}

}  // namespace geo
