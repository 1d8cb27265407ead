/*
 * Moves a box by refolding its transformed corners, and formats one as text.
 */
#include "core/geo/aabb.hpp"

#include "core/geo/transform.hpp"

namespace geo {

AABB AABB::transform(const Translate& t) const {
    if (is_empty()) return *this;
    const Vertex corners[4] = {{min.x, min.y}, {max.x, min.y}, {max.x, max.y}, {min.x, max.y}};
    AABB out = empty();
    // Refolding keeps min at or below max even if `t` reorders the corners.
    for (Vertex c : corners) out = add_point(out, t.apply(c));
    return out;
}

std::string to_string(const AABB& box) {
    return "AABB { min: " + to_string(box.min) +
           ", max: " + to_string(box.max) + " }";
}

}  // namespace geo
