#pragma once
// What the canvas shows in one frame, as plain data in screen points: the viewer's logic fills a DrawList, and the
// toolkit layer (viewer/toolkit/painter.hpp) paints it. No toolkit header is needed to build or inspect one.
//
// Coordinates are screen points: x to the right, y downwards, the origin at the window's top-left corner. Pixel
// (i, j) covers [i, i + 1) × [j, j + 1), so a one-point stroke is crisp when it runs through pixel centres (k + 0.5)
// and a filled rectangle is crisp when its corners are whole numbers. Geometry is painted exactly where it is given:
// nothing is nudged by half a pixel.
//
// Storage is one vector per primitive kind, shared pools for point lists, mesh data and characters, and a list of
// runs that records the order in which the kinds were added (a million lines added in a row are one run). `clear()`
// empties everything but keeps the capacity, so a list reused frame after frame stops allocating.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct Point {
    float x = 0;  // points, rightwards
    float y = 0;  // points, downwards

    friend constexpr bool operator==(Point, Point) = default;
};

// A rectangle from `min` (top-left) to `max` (bottom-right). Empty when max is not beyond min on both axes.
struct Rect {
    Point min;
    Point max;

    // Reaches over every finite point: the "no limit" clip.
    static constexpr Rect unbounded() {
        constexpr float big = std::numeric_limits<float>::max();
        return {{-big, -big}, {big, big}};
    }
    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr bool is_empty() const { return !(max.x > min.x && max.y > min.y); }
    // Half-open on the far sides, like pixels: a point on max.x or max.y is outside.
    constexpr bool contains(Point p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// 8-bit sRGB colour with premultiplied alpha: an opaque colour has a = 255 and any colour has r, g, b <= a.
// Alpha 0 with r = g = b = 0 is "nothing": a fill or stroke in that colour is skipped.
struct Rgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    static constexpr Rgba opaque(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    // Premultiplies a straight (unassociated) colour, rounding each channel to nearest.
    static constexpr Rgba from_straight(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        auto mul = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
        return {mul(r), mul(g), mul(b), a};
    }
    static constexpr Rgba transparent() { return {}; }

    friend constexpr bool operator==(Rgba, Rgba) = default;
};

// Which point of the text's box the position names: a corner, the middle of a side or the centre. The box is as wide
// as the longest line and as tall as the number of lines times the text size.
enum class TextAnchor : uint8_t {
    TopLeft, BottomLeft, BottomRight,
    TopCentre, TopRight, MiddleLeft, Centre, MiddleRight, BottomCentre,
};

// Where the anchor lies across the box (0 left, 0.5 centre, 1 right) and down it (0 top, 0.5 middle, 1 bottom).
constexpr float anchor_across(TextAnchor a) {
    switch (a) {
    case TextAnchor::TopLeft: case TextAnchor::BottomLeft: case TextAnchor::MiddleLeft: return 0;
    case TextAnchor::TopCentre: case TextAnchor::Centre: case TextAnchor::BottomCentre: return 0.5f;
    case TextAnchor::BottomRight: case TextAnchor::TopRight: case TextAnchor::MiddleRight: return 1;
    }
    return 0;
}
constexpr float anchor_down(TextAnchor a) {
    switch (a) {
    case TextAnchor::TopLeft: case TextAnchor::TopCentre: case TextAnchor::TopRight: return 0;
    case TextAnchor::MiddleLeft: case TextAnchor::Centre: case TextAnchor::MiddleRight: return 0.5f;
    case TextAnchor::BottomLeft: case TextAnchor::BottomRight: case TextAnchor::BottomCentre: return 1;
    }
    return 0;
}

enum class FontFamily : uint8_t { Proportional, Monospace };

// ---------------------------------------------------------------------------------------------------------------
// The stored primitives. Painters read them back through DrawList::visit; the offsets index the list's pools.

struct LineCmd {
    Point a;
    Point b;
    float width;  // points, centred on the segment; butt ends
    Rgba colour;
};

struct RectCmd {
    Rect box;
    float corner_radius;  // points; clamped by the painter to half the shorter side
    Rgba fill;            // transparent: no fill
    float stroke_width;   // points, centred on the edge (half inside, half outside); 0: no stroke
    Rgba stroke;
};

struct PolylineCmd {
    uint32_t first_point;  // into points()
    uint32_t point_count;
    bool closed;          // the stroke returns from the last point to the first
    Rgba fill;            // fills the polygon through the points, which must be convex; transparent: no fill
    float stroke_width;   // points; 0: no stroke
    Rgba stroke;
};

struct MeshCmd {
    uint32_t first_vertex;  // into mesh_positions(), and into mesh_colours() when per_vertex_colour
    uint32_t vertex_count;
    uint32_t first_index;   // into mesh_indices(); indices count from the mesh's own first vertex
    uint32_t index_count;   // a multiple of 3: one triangle per triple
    uint32_t colour;        // into mesh_colours(): the first vertex's colour, or the only one
    bool per_vertex_colour;
};

struct CircleCmd {
    Point centre;
    float radius;  // points
    Rgba colour;   // filled, no stroke
};

// A picture drawn one pixel per point with its top-left pixel at `box.min`: `width` × `height` premultiplied RGBA
// pixels, row by row, red in the lowest byte. The pixels belong to whoever added the image and must stay unchanged
// until the list has been painted; `version` changes whenever they do, so a painter may keep what it made of them
// (a texture) for as long as it stays the same.
struct ImageCmd {
    Rect box;
    Rect shown;  // the part of `box` painted (whole points); the rest is known to be transparent
    const uint32_t* pixels;
    uint32_t width;
    uint32_t height;
    uint64_t version;
};

struct TextCmd {
    Point position;      // the corner named by `anchor`
    uint32_t first_char;  // into chars(): UTF-8
    uint32_t length;      // bytes
    float size;           // points: the height of one line
    Rgba colour;
    TextAnchor anchor;
    FontFamily family;
    float angle = 0;      // radians, counter-clockwise as seen: the text laid out level, then turned about `position`
};

class DrawList {
public:
    enum class Kind : uint8_t { Line, Rect, Polyline, Mesh, Circle, Text, Image };
    struct Run {
        Kind kind;
        uint32_t count;  // consecutive primitives of this kind, taken in order from that kind's vector
    };

    // Everything is painted inside this rectangle only, and inside the canvas the list is painted on.
    Rect clip = Rect::unbounded();

    // Empties the list, keeps the capacity of every vector, resets `clip`.
    void clear();

    void line(Point a, Point b, float width, Rgba colour);
    void rect(Rect box, float corner_radius, Rgba fill, float stroke_width, Rgba stroke);
    void polyline(std::span<const Point> points, bool closed, Rgba fill, float stroke_width, Rgba stroke);
    // Triangles through `indices` (triples counting from positions[0]), drawn flat with the exact vertex colours:
    // `colours` has one entry per position, or a single entry for the whole mesh. A mesh may have any number of
    // vertices. Returns false and adds nothing when the index count is not a multiple of 3, an index is out of range
    // or the colour count fits neither rule.
    bool mesh(std::span<const Point> positions, std::span<const Rgba> colours, std::span<const uint32_t> indices);
    void circle(Point centre, float radius, Rgba colour);
    // `text` is UTF-8 and may hold line breaks.
    void text(Point position, TextAnchor anchor, std::string_view text, float size, FontFamily family, Rgba colour);
    // The same, turned by `angle` radians counter-clockwise (as seen on the screen) about `position`.
    void text(Point position, TextAnchor anchor, std::string_view text, float size, FontFamily family, Rgba colour,
              float angle);
    // Pixels shown as they are at `top_left` (whole points); see ImageCmd. Only those within `shown` (window
    // points) are painted, when it is given.
    void image(Point top_left, const uint32_t* pixels, uint32_t width, uint32_t height, uint64_t version,
               std::optional<Rect> shown = std::nullopt);

    // A stretch of primitives, in visiting order, that another list holds too and that is the same whenever its
    // `version` is: a painter may keep what it made of them and show that again instead of painting them anew.
    struct Kept {
        size_t first = 0;  // the first primitive of the stretch, counted from 0 in visiting order
        size_t end = 0;    // one past its last
        uint64_t version = 0;
    };
    // Adds every primitive of `part`, in its order, as a kept stretch of `version` (the list holds one at most: a
    // second call makes the first one plain). `part`'s clip is not applied.
    void append_kept(const DrawList& part, uint64_t version);
    const std::optional<Kept>& kept() const { return kept_; }

    // Primitives added since the last clear().
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Calls `visitor(cmd)` for every primitive in the order it was added, with cmd one of the *Cmd types above.
    template <class Visitor>
    void visit(Visitor&& visitor) const;
    // The same for the primitives before `first` and from `end` on (counted as in Kept), with `gap()` called once
    // in between: where the primitives left out stood, or at the end when the list holds fewer than `first`.
    template <class Visitor, class Gap>
    void visit_around(size_t first, size_t end, Visitor&& visitor, Gap&& gap) const;

    std::span<const Run> runs() const { return runs_; }
    std::span<const LineCmd> lines() const { return lines_; }
    std::span<const RectCmd> rects() const { return rects_; }
    std::span<const PolylineCmd> polylines() const { return polylines_; }
    std::span<const MeshCmd> meshes() const { return meshes_; }
    std::span<const CircleCmd> circles() const { return circles_; }
    std::span<const TextCmd> texts() const { return texts_; }
    std::span<const ImageCmd> images() const { return images_; }

    std::span<const Point> points_of(const PolylineCmd& c) const { return {points_.data() + c.first_point, c.point_count}; }
    std::span<const Point> positions_of(const MeshCmd& c) const {
        return {mesh_positions_.data() + c.first_vertex, c.vertex_count};
    }
    // One colour per vertex, or a single colour when !c.per_vertex_colour.
    std::span<const Rgba> colours_of(const MeshCmd& c) const {
        return {mesh_colours_.data() + c.colour, c.per_vertex_colour ? c.vertex_count : 1u};
    }
    std::span<const uint32_t> indices_of(const MeshCmd& c) const {
        return {mesh_indices_.data() + c.first_index, c.index_count};
    }
    std::string_view text_of(const TextCmd& c) const { return {chars_.data() + c.first_char, c.length}; }

private:
    void note(Kind kind);

    std::vector<Run> runs_;
    std::vector<LineCmd> lines_;
    std::vector<RectCmd> rects_;
    std::vector<PolylineCmd> polylines_;
    std::vector<MeshCmd> meshes_;
    std::vector<CircleCmd> circles_;
    std::vector<TextCmd> texts_;
    std::vector<ImageCmd> images_;
    std::vector<Point> points_;          // polyline points, each polyline's in one block
    std::vector<Point> mesh_positions_;  // mesh vertices, each mesh's in one block
    std::vector<Rgba> mesh_colours_;     // per vertex, or one per mesh
    std::vector<uint32_t> mesh_indices_;
    std::string chars_;                  // text bytes, each text's in one block
    size_t size_ = 0;
    std::optional<Kept> kept_;
};

template <class Visitor, class Gap>
void DrawList::visit_around(size_t first, size_t end, Visitor&& visitor, Gap&& gap) const {
    size_t next[7] = {};  // per kind: the next primitive of that kind
    size_t ordinal = 0;   // of the next primitive, across kinds
    bool gap_done = false;
    for (const Run& run : runs_) {
        size_t& i = next[static_cast<size_t>(run.kind)];
        for (size_t left = run.count; left > 0;) {
            if (ordinal >= first && ordinal < end) {
                if (!gap_done) gap(), gap_done = true;
                const size_t skipped = std::min(left, end - ordinal);
                i += skipped, ordinal += skipped, left -= skipped;
                continue;
            }
            const size_t taken = ordinal < first ? std::min(left, first - ordinal) : left;
            const size_t stop = i + taken;
            switch (run.kind) {
            case Kind::Line: for (; i < stop; ++i) visitor(lines_[i]); break;
            case Kind::Rect: for (; i < stop; ++i) visitor(rects_[i]); break;
            case Kind::Polyline: for (; i < stop; ++i) visitor(polylines_[i]); break;
            case Kind::Mesh: for (; i < stop; ++i) visitor(meshes_[i]); break;
            case Kind::Circle: for (; i < stop; ++i) visitor(circles_[i]); break;
            case Kind::Text: for (; i < stop; ++i) visitor(texts_[i]); break;
            case Kind::Image: for (; i < stop; ++i) visitor(images_[i]); break;
            }
            ordinal += taken, left -= taken;
        }
    }
    if (!gap_done) gap();
}

template <class Visitor>
void DrawList::visit(Visitor&& visitor) const {
    size_t next[7] = {};  // per kind: the next primitive of that kind to hand out
    for (const Run& run : runs_) {
        size_t& i = next[static_cast<size_t>(run.kind)];
        const size_t end = i + run.count;
        switch (run.kind) {
        case Kind::Line: for (; i < end; ++i) visitor(lines_[i]); break;
        case Kind::Rect: for (; i < end; ++i) visitor(rects_[i]); break;
        case Kind::Polyline: for (; i < end; ++i) visitor(polylines_[i]); break;
        case Kind::Mesh: for (; i < end; ++i) visitor(meshes_[i]); break;
        case Kind::Circle: for (; i < end; ++i) visitor(circles_[i]); break;
        case Kind::Text: for (; i < end; ++i) visitor(texts_[i]); break;
        case Kind::Image: for (; i < end; ++i) visitor(images_[i]); break;
        }
    }
}

}  // namespace viewer
