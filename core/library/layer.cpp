#include "core/library/layer.hpp"

namespace library::layer {

void Layer::add_shape(Shape shape) {
    aabb_ = geo::aabb::union_of(aabb_, shape.aabb());
    shapes_.push_back(std::move(shape));
}

geo::boundary::Boundary Layer::boundary() const {
    geo::boundary::Boundary b;
    for (const Shape& s : shapes_) b.from_shape(s);
    return b;
}

}  // namespace library::layer
