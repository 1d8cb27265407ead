#pragma once
// Paths: wires of a given width along a polyline.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/shared_block.hpp"
#include "core/geo/vertex.hpp"

namespace geo {

struct Translate;

// How a path ends at its first and last vertex. The codes are part of the
// Python interface and of the GDSII mapping.
enum class EndStyle : uint8_t {
    Butt = 0,    // flush with the end vertices
    Round = 1,   // half-disc caps
    Square = 2,  // extended by half the width
};

// The corners of one segment's outline, held without allocating.
struct SegmentOutline {
    static constexpr int kCapVertices = 9;  // arc points per round cap, both ends included
    static constexpr size_t kCapacity = 2 * kCapVertices;
    std::array<Vertex, kCapacity> corners;
    size_t size = 0;
    std::span<const Vertex> vertices() const { return {corners.data(), size}; }
};

// An immutable path; copies share one block with the vertex list.
class Path {
public:
    Path();
    // A negative width is kept as it is; the end allowance and the segment
    // outlines then change sign with it.
    Path(const std::vector<Vertex>& vertices, int32_t width, EndStyle endstyle)
        : Path(CopyTag{}, vertices, width, endstyle) {}

    // The same, from any contiguous run of vertices.
    static Path copy_of(std::span<const Vertex> vertices, int32_t width, EndStyle endstyle) {
        return Path(CopyTag{}, vertices, width, endstyle);
    }

    // A path whose ends reach `begin_extension` before its first vertex and
    // `end_extension` past its last, along the end segments (GDSII's
    // PATHTYPE 4); the ends are flush there, as Butt ends are.
    static Path extended(std::span<const Vertex> vertices, int32_t width, int32_t begin_extension,
                         int32_t end_extension);

    Path(const Path& other) noexcept;
    Path& operator=(const Path& other) noexcept;
    ~Path();

    std::span<const Vertex> vertices() const { return {block()->vertices(), block()->vertex_count}; }
    int32_t width() const { return block()->width; }
    EndStyle endstyle() const { return block()->endstyle; }
    // Set only for a path made by `extended` (0 and 0 there too is possible).
    bool has_extensions() const { return block()->extended; }
    int32_t begin_extension() const { return block()->begin_extension; }
    int32_t end_extension() const { return block()->end_extension; }

    // The centre line's box grown by the end allowance: ceil(width / 2) for
    // Butt and Round ends, ceil(width / 2 * sqrt 2) for Square ends, so that a
    // square cap on a diagonal segment stays inside. Empty without vertices.
    const AABB& aabb() const { return block()->aabb; }

    // The outline of the straight piece from p1 to p2 at this path's width.
    // Butt and Square give the four corners left-start, right-start,
    // right-end, left-end (counter-clockwise for a positive width); Round
    // gives a convex stadium through those corners with both caps
    // approximated by arcs. A piece shorter than 1e-4 becomes the square of
    // half-width ceil(width / 2) around p1, whatever the end style.
    Polygon create_segment_polygon(Vertex p1, Vertex p2) const;

    // The corners create_segment_polygon would build its polygon from.
    SegmentOutline segment_outline(Vertex p1, Vertex p2) const;

    // The box of the outlines of all segments (without the end allowance
    // that the path's own box adds); empty with fewer than two vertices.
    AABB segment_outlines_box() const;

    // True when no segment outline can be concave. Butt and Square outlines
    // are parallelograms (rounding halves away from zero is symmetric about
    // the integer end points) and Round ones are convex hulls; only corners
    // that saturate or wrap at the coordinate limits can dent them.
    bool segment_outlines_are_convex() const;

    // Every vertex moved by `t`; width, end style and extensions are kept.
    Path transform(const Translate& t) const;

    friend bool operator==(const Path& a, const Path& b);

private:
    struct CopyTag {};
    Path(CopyTag, std::span<const Vertex> vertices, int32_t width, EndStyle endstyle);

    struct Block : Counted {
        uint32_t vertex_count = 0;
        int32_t width = 0;
        EndStyle endstyle = EndStyle::Butt;
        bool extended = false;
        int32_t begin_extension = 0, end_extension = 0;
        AABB aabb;
        const Vertex* vertices() const { return reinterpret_cast<const Vertex*>(this + 1); }
        Vertex* vertices() { return reinterpret_cast<Vertex*>(this + 1); }
    };
    Block* block() const { return block_.get(); }
    // segment_outline, or for round ends optionally the arc points before
    // the convex hull is taken.
    SegmentOutline segment_corners(Vertex p1, Vertex p2, bool hull) const;

    PackedPointer<Block> block_;
};

}  // namespace geo
