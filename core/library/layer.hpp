#pragma once
// Layers: the shapes of one layer inside one cell.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/boundary.hpp"
#include "core/geo/shape.hpp"

namespace db {

// A layer number. There is no datatype: layers that differ only in a GDSII
// datatype are the same layer here.
struct LayerId {
    uint8_t id = 0;
    friend constexpr bool operator==(LayerId, LayerId) = default;
};

// The shapes of one layer, in the order they were added, and the box of their
// outlines. The outline polygons themselves follow from the shapes and are
// only built on request (`boundary`), so a layer costs one Shape per shape.
class Layer {
public:
    explicit Layer(LayerId id) : id_(id) {}

    LayerId id() const { return id_; }
    const std::vector<geo::Shape>& shapes() const { return shapes_; }
    // Union of the shapes' boxes (a path's includes its end allowance).
    const geo::AABB& aabb() const { return aabb_; }

    void add_shape(geo::Shape shape);
    void reserve(size_t count) { shapes_.reserve(shapes_.size() + count); }

    // The layer's outline: each shape's outline polygons in order, with the
    // layer's box. Built afresh on every call.
    geo::Boundary boundary() const;

private:
    LayerId id_;
    std::vector<geo::Shape> shapes_;
    geo::AABB aabb_ = geo::AABB::empty();
};

}  // namespace db

template <>
struct std::hash<db::LayerId> {
    size_t operator()(db::LayerId l) const noexcept { return l.id; }
};
