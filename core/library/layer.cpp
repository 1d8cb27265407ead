/*
 * Appends shapes to a layer while its box grows with them, and keeps the few shapes' extra records
 * in a side list found again by shape index.
 */
#include "core/library/layer.hpp"

#include <algorithm>

namespace db {

void Layer::add_shape(geo::Shape shape) {
    const geo::AABB box = shape.aabb();
    add_shape(std::move(shape), box);
}

void Layer::add_shape(geo::Shape shape, const geo::AABB& box) {
    aabb_ = geo::union_of(aabb_, box);
    shapes_.push_back(std::move(shape));
}

void Layer::add_shape(geo::Shape shape, ShapeRecords records) {
    // The index is taken before the shape is appended, so it is the new shape's own; entries thus
    // stay sorted, as the binary search in `records` requires.
    if (!records.empty()) records_.emplace_back(static_cast<uint32_t>(shapes_.size()), std::move(records));
    add_shape(std::move(shape));
}

const ShapeRecords* Layer::records(size_t index) const {
    const auto it = std::lower_bound(records_.begin(), records_.end(), index,
                                     [](const auto& r, size_t i) { return r.first < i; });
    return it != records_.end() && it->first == index ? &it->second : nullptr;
}

geo::Boundary Layer::boundary() const {
    geo::Boundary b;
    for (const geo::Shape& s : shapes_) b.from_shape(s);
    return b;
}

}  // namespace db
