/*
 * Forwards box and placement requests to whichever kind the variant holds.
 */
#include "core/geo/shape.hpp"

#include "core/geo/transform.hpp"

namespace geo {

AABB Shape::aabb() const {
    return std::visit([](const auto& s) -> AABB { return s.aabb(); }, kind);
}

Shape Shape::transform(const Translate& t) const {
    // Rewrapping as Shape gives every alternative the single return type std::visit requires.
    return std::visit([&](const auto& s) { return Shape{s.transform(t)}; }, kind);
}

}  // namespace geo
