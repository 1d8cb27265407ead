/*
 * Turns shapes into outline polygons and collects them with a running box. The box queries and the
 * polygon building choose by shape kind in the same order, ending with Path.
 */
#include "core/geo/boundary.hpp"

#include <span>

#include "core/geo/transform.hpp"

namespace geo {

void append_outline(const Shape& shape, const Translate* t, Polygon::Warnings warnings, std::vector<Polygon>& out) {
    const auto build = [&](std::span<const Vertex> vertices) {
        if (t) out.emplace_back(t->apply(vertices), warnings);
        else out.push_back(Polygon::copy_of(vertices, warnings));
    };
    if (const auto* r = std::get_if<Rectangle>(&shape.kind)) return build(r->corners());
    if (const auto* p = std::get_if<Polygon>(&shape.kind)) {
        // The copy brings its earlier triangulation result along, so `warnings` plays no part
        // here.
        if (!t) return out.push_back(*p);
        const auto v = p->vertices();
        return build(v);
    }
    const Path& path = std::get<Path>(shape.kind);
    const auto v = path.vertices();
    // Three vertices give two polygons; testing j + 1 avoids unsigned underflow when there are
    // none.
    for (size_t j = 0; j + 1 < v.size(); ++j) build(path.segment_outline(v[j], v[j + 1]).vertices());
}

AABB outline_box(const Shape& shape) {
    if (const auto* r = std::get_if<Rectangle>(&shape.kind)) return box_of(r->corners());
    if (const auto* p = std::get_if<Polygon>(&shape.kind)) return p->aabb();
    return std::get<Path>(shape.kind).segment_outlines_box();
}

void Boundary::from_shape(const Shape& shape) {
    append_outline(shape, nullptr, Polygon::Warnings::Print, polygons);
    aabb = union_of(aabb, shape.aabb());
}

void Boundary::merge(const Boundary& other) {
    // A vector must not insert its own range, so a copy is merged; its different address ends the
    // recursion.
    if (&other == this) {
        const Boundary copy = other;
        merge(copy);
        return;
    }
    polygons.insert(polygons.end(), other.polygons.begin(), other.polygons.end());
    aabb = union_of(aabb, other.aabb);
}

}  // namespace geo
