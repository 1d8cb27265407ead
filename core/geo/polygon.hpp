#pragma once
// Simple or self-intersecting polygons with their convexity class and, when
// concave, their triangles.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/triangulation.hpp"
#include "core/geo/vertex.hpp"

namespace geo {

struct Translate;

// How a polygon is filled: Convex by its outline itself, Concave through its
// triangulation, in the order the ear clipper cut it. A failed triangulation
// gives a partial (possibly empty) triangle list.
enum class PolygonType : uint8_t { Convex, Concave };

// The vertices of a polygon, handed out as a small value: a view of the
// stored outline, or the outline itself for a polygon kept in a compact form
// (rebuilt in the value, in place for up to 64 vertices). It is a contiguous
// range, so it converts to a span; like a returned vector, a temporary one
// must not be kept in a span beyond the full expression.
class Vertices {
public:
    Vertices() {}
    // Moving a value that holds its own vertices copies them.
    Vertices(Vertices&& other) noexcept;
    Vertices(const Vertices&) = delete;
    Vertices& operator=(const Vertices&) = delete;

    // Pointers only from a named value: two calls of `vertices()` give two
    // values, and begin() of one with end() of the other means nothing.
    const Vertex* data() const& { return data_; }
    const Vertex* begin() const& { return data_; }
    const Vertex* end() const& { return data_ + size_; }
    const Vertex* data() const&& = delete;
    const Vertex* begin() const&& = delete;
    const Vertex* end() const&& = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Vertex operator[](size_t i) const { return data_[i]; }
    Vertex front() const { return data_[0]; }
    Vertex back() const { return data_[size_ - 1]; }

private:
    friend class Polygon;
    static constexpr size_t kInPlace = 64;

    // Room for `n` vertices of the value's own, which data() then shows.
    Vertex* own(size_t n);

    const Vertex* data_ = nullptr;  // the stored outline, or room_ or heap_
    size_t size_ = 0;
    std::unique_ptr<Vertex[]> heap_;
    // Left uninitialised until used: most values are views.
    union Room {
        Room() {}
        Vertex v[kInPlace];
    } room_;
};

// An immutable polygon. Its outline is kept exactly as given (a repeated
// closing vertex stays, a clockwise outline is not reversed), and its box,
// convexity class and whether its triangulation fails are worked out once, on
// construction. The triangles themselves are cut when first asked for: the
// ear clipper is deterministic, and most outlines are simple, which is enough
// to know that their triangulation succeeds without cutting it.
//
// Outlines that run once round an axis-parallel box (four corners, or five
// with the first repeated at the end: every rectangle read from a GDSII file)
// are kept in compact form, as the box and the order of the corners, with no
// allocation; they are always convex. Any other outline lives in one shared
// block, so copying a polygon costs at most a reference count. In the block,
// an outline whose edges alternate between horizontal and vertical (most
// outlines of a chip) keeps only the coordinate each vertex changes: half
// the room. The forms are indistinguishable from outside.
class Polygon {
public:
    // Whether a failed triangulation is reported on standard error.
    enum class Warnings { Print, Silent };

    // The polygon with no vertices: convex, with the empty box.
    Polygon() noexcept;

    // Classifies the outline: at most three vertices, or turns all of one
    // sign (collinear triples ignored), make it convex; otherwise it is
    // concave, and unless it is simple it is triangulated here, which writes
    // a warning line to standard error when the outline has no ear (unless
    // told to be silent, for outlines rebuilt only to be looked at again).
    explicit Polygon(std::vector<Vertex> vertices, Warnings warnings = Warnings::Print);

    // The same, from vertices that stay the caller's.
    static Polygon copy_of(std::span<const Vertex> vertices, Warnings warnings = Warnings::Print);

    Polygon(const Polygon& other) noexcept;
    // Inline: a polygon is moved a few times on its way into a layer, and
    // the moved-from one destroyed, once per shape read.
    Polygon(Polygon&& other) noexcept : box_(other.box_), form_(other.form_) {
        other.box_ = AABB::empty();
        other.form_ = kEmpty;
    }
    Polygon& operator=(const Polygon& other) noexcept;
    Polygon& operator=(Polygon&& other) noexcept;
    ~Polygon() {
        if (form_ == kBlock) release();
    }

    Vertices vertices() const;
    size_t vertex_count() const;
    const AABB& aabb() const;
    PolygonType polygon_type() const;
    bool is_concave() const { return polygon_type() == PolygonType::Concave; }
    // The outline runs once round its own axis-parallel box (four corners, or
    // five with the first repeated): it covers exactly aabb().
    bool is_box() const { return form_ >= kCorners; }

    // The triangles of a concave polygon, cut on the first call (silently: a
    // failure was reported when the polygon was made) and kept with the
    // outline from then on; empty for a convex one.
    std::span<const Triangle> triangles() const;

    // Concave, and the ear search gave up before the outline was cut up.
    bool triangulation_failed() const;

    // Whether the triangulation of this outline's mirror image gives up.
    // Rotating or translating an outline (without wrapping a coordinate)
    // changes no predicate of the ear clipper, but mirroring reverses the
    // scan, so a placed copy fails exactly as this outline does or as its
    // mirror image does. Worked out on first use and remembered.
    bool triangulation_fails_mirrored() const;

    // Every vertex moved by `t`, classified and triangulated afresh: a
    // mirrored outline runs the other way round.
    Polygon transform(const Translate& t) const;

    // Same outline (the rest follows from it).
    friend bool operator==(const Polygon& a, const Polygon& b);

private:
    struct Block;

    // form_ values: a shared block, no vertices, or a box's corners in one of
    // the 16 orders (start corner, direction, closed or not) from kCorners on.
    static constexpr uint8_t kBlock = 0, kEmpty = 1, kCorners = 2;

    struct CopyTag {};
    Polygon(CopyTag, std::span<const Vertex> vertices, Warnings warnings);
    Block* block() const;
    void release() noexcept;

    // The box for the compact forms, the block's address otherwise.
    AABB box_ = AABB::empty();
    uint8_t form_ = kEmpty;
};

// True when the outline has turns of both signs.
bool has_turns_of_both_signs(std::span<const Vertex> vertices);

}  // namespace geo
