#include "core/geo/shape.hpp"

#include "core/library/instance.hpp"

namespace geo::shape {

AABB Shape::aabb() const {
    return std::visit([](const auto& s) -> AABB { return s.aabb(); }, kind);
}

Shape Shape::transform(const library::instance::Translate& t) const {
    return std::visit([&](const auto& s) { return Shape{s.transform(t)}; }, kind);
}

}  // namespace geo::shape
