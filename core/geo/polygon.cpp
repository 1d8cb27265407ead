#include "core/geo/polygon.hpp"

#include <algorithm>

#include "core/library/instance.hpp"

namespace geo::polygon {

bool has_turns_of_both_signs(std::span<const Vertex> v) {
    const size_t n = v.size();
    bool left = false, right = false;
    for (size_t i = 0; i < n; ++i) {
        const int64_t t = geo::vertex::turn(v[i], v[(i + 1) % n], v[(i + 2) % n]);
        left |= t > 0;
        right |= t < 0;
        if (left && right) return true;
    }
    return false;
}

Polygon::Polygon() : Polygon(std::vector<Vertex>{}) {}

Polygon::Polygon(std::vector<Vertex> vertices, Warnings warnings) {
    auto data = std::make_shared<Data>();
    data->aabb = geo::aabb::box_of(vertices);
    if (vertices.size() > 3 && has_turns_of_both_signs(vertices)) {
        auto cut = geo::triangulation::clip_ears(vertices);
        data->failed = cut.gave_up;
        if (cut.gave_up && warnings == Warnings::Print) geo::triangulation::warn_no_ear();
        data->type = Concave{std::move(cut.triangles)};
    }
    data->vertices = std::move(vertices);
    data_ = std::move(data);
}

bool Polygon::triangulation_fails_mirrored() const {
    if (!is_concave()) return false;
    if (data_->mirrored_failed < 0) {
        // Reflect about the box's own middle line, so that every coordinate
        // stays inside the box and nothing wraps.
        const int64_t axis = int64_t{aabb().min.y} + aabb().max.y;
        std::vector<Vertex> mirrored(vertices().begin(), vertices().end());
        for (Vertex& v : mirrored) v.y = static_cast<int32_t>(axis - v.y);
        data_->mirrored_failed = geo::triangulation::clip_ears(mirrored).gave_up ? 1 : 0;
    }
    return data_->mirrored_failed == 1;
}

std::span<const Triangle> Polygon::triangles() const {
    if (const auto* concave = std::get_if<Concave>(&data_->type)) return concave->triangles;
    return {};
}

Polygon Polygon::transform(const library::instance::Translate& t) const { return Polygon(t.apply(vertices())); }

bool operator==(const Polygon& a, const Polygon& b) {
    return a.data_ == b.data_ || std::ranges::equal(a.vertices(), b.vertices());
}

}  // namespace geo::polygon
