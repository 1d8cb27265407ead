#pragma once
// Layers: the shapes of one layer inside one cell.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/boundary.hpp"
#include "core/geo/shape.hpp"
#include "core/library/records.hpp"

namespace db {

// A layer: its number and its datatype, each 0 to 65535 as GDSII stores
// them (a negative 16-bit value read as its unsigned twin). Layers built by
// number alone have datatype 0, and a default read reduces every layer to
// its number's low eight bits on datatype 0.
struct LayerId {
    uint16_t id = 0;
    uint16_t datatype = 0;
    friend constexpr bool operator==(LayerId, LayerId) = default;
    friend constexpr bool operator<(LayerId a, LayerId b) {
        return a.id != b.id ? a.id < b.id : a.datatype < b.datatype;
    }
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
    // The same, with the shape's box (`shape.aabb()`) worked out already.
    void add_shape(geo::Shape shape, const geo::AABB& box);
    // The same, with what its element held beyond the shape (kept only when
    // there is something).
    void add_shape(geo::Shape shape, ShapeRecords records);
    void reserve(size_t count) { shapes_.reserve(shapes_.size() + count); }

    // What shape `index` was given beyond its geometry; none for most.
    const ShapeRecords* records(size_t index) const;
    // The shapes that have records, by index, in order.
    const std::vector<std::pair<uint32_t, ShapeRecords>>& all_records() const { return records_; }

    // The texts on this layer, in the order they were added. They are not
    // shapes: they add nothing to the layer's box or outline.
    const std::vector<Text>& texts() const { return texts_; }
    void add_text(Text text) { texts_.push_back(std::move(text)); }
    void reserve_texts(size_t count) { texts_.reserve(texts_.size() + count); }

    // The layer's outline: each shape's outline polygons in order, with the
    // layer's box. Built afresh on every call.
    geo::Boundary boundary() const;

private:
    LayerId id_;
    std::vector<geo::Shape> shapes_;
    geo::AABB aabb_ = geo::AABB::empty();
    std::vector<std::pair<uint32_t, ShapeRecords>> records_;  // by shape index
    std::vector<Text> texts_;
};

}  // namespace db

template <>
struct std::hash<db::LayerId> {
    size_t operator()(db::LayerId l) const noexcept { return size_t{l.datatype} << 16 | l.id; }
};
