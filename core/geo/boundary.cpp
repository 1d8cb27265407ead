#include "core/geo/boundary.hpp"

namespace geo {
namespace {

struct Outline {
    Boundary& b;

    void operator()(const Path& p) const {
        const auto v = p.vertices();
        for (size_t j = 0; j + 1 < v.size(); ++j) b.polygons.push_back(p.create_segment_polygon(v[j], v[j + 1]));
    }
    void operator()(const Rectangle& r) const {
        const auto corners = r.corners();
        b.polygons.emplace_back(std::vector<geo::Vertex>(corners.begin(), corners.end()));
    }
    void operator()(const Polygon& p) const { b.polygons.push_back(p); }
};

}  // namespace

void Boundary::from_shape(const Shape& shape) {
    std::visit(Outline{*this}, shape.kind);
    aabb = geo::union_of(aabb, shape.aabb());
}

void Boundary::merge(const Boundary& other) {
    if (&other == this) {
        const Boundary copy = other;
        merge(copy);
        return;
    }
    polygons.insert(polygons.end(), other.polygons.begin(), other.polygons.end());
    aabb = geo::union_of(aabb, other.aabb);
}

}  // namespace geo
