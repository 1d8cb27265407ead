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
    // Whether a failed triangulation is reported on standard error.
    enum class Warnings { Print, Silent };

    // The polygon with no vertices: convex, with the empty box.
    Polygon();

    // Classifies the outline: at most three vertices, or turns all of one
    // sign (collinear triples ignored), make it convex; otherwise it is
    // concave and is triangulated here, which writes a warning line to
    // standard error when the outline has no ear (unless told to be silent,
    // for outlines rebuilt only to be looked at again).
    explicit Polygon(std::vector<Vertex> vertices, Warnings warnings = Warnings::Print);

    std::span<const Vertex> vertices() const { return data_->vertices; }
    const AABB& aabb() const { return data_->aabb; }
    const PolygonType& polygon_type() const { return data_->type; }
    bool is_concave() const { return std::holds_alternative<Concave>(data_->type); }

    // The stored triangles of a concave polygon; empty for a convex one.
    std::span<const Triangle> triangles() const;

    // Concave, and the ear search gave up before the outline was cut up.
    bool triangulation_failed() const { return data_->failed; }

    // Whether the triangulation of this outline's mirror image gives up.
    // Rotating or translating an outline (without wrapping a coordinate)
    // changes no predicate of the ear clipper, but mirroring reverses the
    // scan, so a placed copy fails exactly as this outline does or as its
    // mirror image does. Worked out on first use and remembered.
    bool triangulation_fails_mirrored() const;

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
        bool failed = false;
        mutable int8_t mirrored_failed = -1;  // unknown until first asked
    };
    std::shared_ptr<const Data> data_;
};

// True when the outline has turns of both signs.
bool has_turns_of_both_signs(std::span<const Vertex> vertices);

}  // namespace geo::polygon
