#pragma once
// Simple or self-intersecting polygons with their convexity class and, when
// concave, their triangles.

#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/triangulation.hpp"
#include "core/geo/vertex.hpp"

namespace library::instance {
struct Translate;
}

namespace geo::polygon {

using geo::aabb::AABB;
using geo::triangulation::Triangle;
using geo::vertex::Vertex;

// The outline itself is used for filling.
struct Convex {
    friend bool operator==(Convex, Convex) = default;
};

// The outline is filled through its triangulation, in the order the ear
// clipper cut it. A failed triangulation leaves a partial (possibly empty) list.
struct Concave {
    std::vector<Triangle> triangles;
    friend bool operator==(const Concave&, const Concave&) = default;
};

using PolygonType = std::variant<Convex, Concave>;

// An immutable polygon. Its outline is kept exactly as given (a repeated
// closing vertex stays, a clockwise outline is not reversed), and its box,
// convexity class and triangles are computed once, on construction. Copies
// share the immutable data, so copying a polygon costs a reference count.
class Polygon {
public:
    // The polygon with no vertices: convex, with the empty box.
    Polygon();

    // Classifies the outline: at most three vertices, or turns all of one
    // sign (collinear triples ignored), make it convex; otherwise it is
    // concave and is triangulated here, which writes a warning line to
    // standard error when the outline has no ear.
    explicit Polygon(std::vector<Vertex> vertices);

    std::span<const Vertex> vertices() const { return data_->vertices; }
    const AABB& aabb() const { return data_->aabb; }
    const PolygonType& polygon_type() const { return data_->type; }
    bool is_concave() const { return std::holds_alternative<Concave>(data_->type); }

    // The stored triangles of a concave polygon; empty for a convex one.
    std::span<const Triangle> triangles() const;

    // Every vertex moved by `t`, classified and triangulated afresh: a
    // mirrored outline runs the other way round.
    Polygon transform(const library::instance::Translate& t) const;

    // Same outline (the rest follows from it).
    friend bool operator==(const Polygon& a, const Polygon& b);

private:
    struct Data {
        std::vector<Vertex> vertices;
        PolygonType type;
        AABB aabb;
    };
    std::shared_ptr<const Data> data_;
};

// True when the outline has turns of both signs.
bool has_turns_of_both_signs(std::span<const Vertex> vertices);

}  // namespace geo::polygon
