/*
 * Grows the layer's stored box with each added shape and derives the outline from the shapes.
 */
#include "core/library/layer.hpp"

namespace db {

void Layer::add_shape(geo::Shape shape) {
    // The box must be read before the next line moves the shape away.
    aabb_ = geo::union_of(aabb_, shape.aabb());
    shapes_.push_back(std::move(shape));
}

geo::Boundary Layer::boundary() const {
    geo::Boundary b;
    for (const geo::Shape& s : shapes_) b.from_shape(s);
    return b;
}

}  // namespace db
