// The layout canvas: every frame, pan and zoom, the grid, the shapes of the
// render cache in their layers' styles, the boxes and labels of the selected
// cell and its instances, and the read-outs.
//
// Shapes are drawn from where the design keeps them, each mapped through its
// cell's placement point by point: a placed copy is never built, since
// rebuilding a polygon would triangulate it again every frame. A placement
// maps the triangles of an outline onto a triangulation of the placed
// outline (it only rotates, mirrors and moves), so filling the mapped
// triangles covers exactly the placed polygon.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <span>
#include <utility>
#include <variant>

#include "viewer/app.hpp"

namespace viewer {
namespace {

constexpr Rgba kWhite = Rgba::opaque(255, 255, 255);
constexpr Rgba kSecondaryOutline = Rgba::opaque(180, 180, 180);
constexpr Rgba kSecondaryText = Rgba::opaque(160, 160, 160);
constexpr Rgba kInstanceOrigin = Rgba::opaque(255, 255, 0);
constexpr Rgba kFrameTime = Rgba::opaque(0, 255, 0);

constexpr float kFillFactor = 0.3f;   // solid fills let the grid and lower layers show through
constexpr float kHatchFactor = 0.5f;
constexpr float kSummaryFloor = 0.25f;  // the least a summarised layer is faded to, as a share of a fill
constexpr double kMinShapePoints = 0.5;     // a shape smaller than this on both axes is not drawn
constexpr double kMinInstancePoints = 5;    // nor is an instance box
constexpr double kHatchWorldSpacing = 250;  // database units between hatch lines
constexpr float kMinHatchSpacing = 2;       // points; closer lines would only grey the fill
constexpr float kHatchEpsilon = 0.0001f;
constexpr double kMinLabelSize = 6;         // points; smaller text is unreadable
constexpr double kMaxLabelSize = 128;
constexpr float kOriginMarkerReach = 50;    // points beyond the canvas where the origin marker still shows

// A layer colour faded to `factor` of its coverage, as if converted to
// premultiplied linear RGBA, all four components multiplied by `factor`, and
// converted back. Multiplying every premultiplied component by the same
// factor leaves the unmultiplied linear colour, and so its sRGB encoding,
// unchanged: only the coverage scales. Back in premultiplied 8-bit sRGB that
// is every byte times `factor`, rounded to nearest, with no float error from
// a round trip through the transfer function (for an opaque colour:
// (f·r, f·g, f·b, f·255)).
Rgba faded(Rgba c, float factor) {
    const auto scale = [factor](uint8_t v) {
        return static_cast<uint8_t>(std::clamp(std::lround(static_cast<float>(v) * factor), 0L, 255L));
    };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

bool is_transparent(Rgba c) { return c == Rgba::transparent(); }

// Disjoint from the visible box: the box is not drawn. An empty box, with
// min.x at the top of the range, is always outside.
bool outside(const geo::AABB& box, const geo::AABB& visible) {
    return box.max.x < visible.min.x || box.min.x > visible.max.x || box.max.y < visible.min.y ||
           box.min.y > visible.max.y;
}

double width_of(const geo::AABB& box) { return static_cast<double>(int64_t{box.max.x} - box.min.x); }
double height_of(const geo::AABB& box) { return static_cast<double>(int64_t{box.max.y} - box.min.y); }

// Radius of the origin markers: 4 points at scale 1, from 2 to 8.
float marker_radius(double scale) { return 4 * static_cast<float>(std::clamp(scale, 0.5, 2.0)); }

// `r` grown by `margin` on every side holds `p`, edges included.
bool within(const Rect& r, float margin, Point p) {
    return p.x >= r.min.x - margin && p.x <= r.max.x + margin && p.y >= r.min.y - margin && p.y <= r.max.y + margin;
}

// How the shapes of one layer are painted: worked out once per frame.
struct LayerPaint {
    db::FillStyle fill_style = db::FillStyle::Solid;
    Rgba colour;          // C: outlines, path strokes
    Rgba fill;            // transparent unless the style is Solid
    float outline = 1;    // stroke width of outlines
    Rgba hatch;
};

LayerPaint paint_of(const db::LayerStyle& style) {
    const Rgba c{style.color.r, style.color.g, style.color.b, style.color.a};
    const bool solid = style.fill == db::FillStyle::Solid;
    return {style.fill, c, solid ? faded(c, kFillFactor) : Rgba::transparent(), 1.0f, faded(c, kHatchFactor)};
}

// The integers k with lo <= k <= hi, where lo and hi are already whole (or
// infinite); clipped to [clip_lo, clip_hi] so that lines that cannot reach
// the canvas are not emitted. Calls fn(k) with k as a float.
template <class Fn>
void for_each_k(float lo, float hi, double clip_lo, double clip_hi, Fn&& fn) {
    const double first = std::max(static_cast<double>(lo), std::ceil(clip_lo));
    const double last = std::min(static_cast<double>(hi), std::floor(clip_hi));
    if (!(first <= last)) return;
    const auto count = static_cast<int64_t>(last - first);
    for (int64_t i = 0; i <= count; ++i) fn(static_cast<float>(first + static_cast<double>(i)));
}

// Of up to four points on one line, the two farthest apart, pairs taken in
// order (0,1), (0,2), ... (1,2), ... and a later pair winning only when
// strictly farther: a line through a corner finds that corner twice.
void draw_longest(DrawList& out, const std::array<Point, 4>& p, int n, Rgba colour) {
    if (n < 2) return;
    int best_a = 0, best_b = 1;
    float best = -1;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            const float dx = p[b].x - p[a].x, dy = p[b].y - p[a].y;
            const float d = dx * dx + dy * dy;
            if (d > best) best = d, best_a = a, best_b = b;
        }
    out.line(p[best_a], p[best_b], 1, colour);
}

// One diagonal hatch line across the screen box `r`: sx − sy = d, or
// sx + sy = d when `back`. Its candidate ends are where it crosses the lines
// of the left and right edges (kept when within the box's height) and of the
// top and bottom edges (kept when within its width), in that order.
void draw_diagonal(DrawList& out, const Rect& r, float d, bool back, Rgba colour) {
    constexpr float e = kHatchEpsilon;
    const auto y_at = [&](float x) { return back ? d - x : x - d; };
    const auto x_at = [&](float y) { return back ? d - y : y + d; };
    std::array<Point, 4> p;
    int n = 0;
    for (const float x : {r.min.x, r.max.x}) {
        const float y = y_at(x);
        if (y >= r.min.y - e && y <= r.max.y + e) p[n++] = {x, y};
    }
    for (const float y : {r.min.y, r.max.y}) {
        const float x = x_at(y);
        if (x >= r.min.x - e && x <= r.max.x + e) p[n++] = {x, y};
    }
    draw_longest(out, p, n, colour);
}

// The hatch of a rectangle whose screen box is `r`: lines of the world grid
// x = 250·k, y = 250·k, x + y = 250·k or x − y = 250·k across the
// rectangle, so the pattern moves with pan and zoom. The line range comes
// from the rectangle alone; lines that cannot touch the canvas `area` are
// left out, which changes no pixel, and keeps a rectangle far larger than
// the screen from emitting millions of lines.
void draw_hatch(DrawList& out, const Rect& r, db::FillStyle style, const Viewport& vp, const Rect& area,
                Rgba colour) {
    const float t = static_cast<float>(vp.scale * kHatchWorldSpacing);
    if (t < kMinHatchSpacing) return;
    constexpr float e = kHatchEpsilon;
    // In units of the line parameter (y, x, x − y or x + y), which a diagonal
    // changes by √2 per point of distance: 2 covers the stroke's half width
    // and its anti-aliased edge.
    constexpr double margin = 2;
    const Point o = vp.offset;
    const float minx = r.min.x, maxx = r.max.x, miny = r.min.y, maxy = r.max.y;
    const auto clip = [&](double lo, double hi, float c) {
        return std::pair{(lo - margin - c) / t, (hi + margin - c) / t};
    };

    switch (style) {
    case db::FillStyle::Horizontal: {
        const auto [clo, chi] = clip(area.min.y, area.max.y, o.y);
        for_each_k(std::ceil((miny - o.y - e) / t), std::floor((maxy - o.y + e) / t), clo, chi, [&](float k) {
            const float y = k * t + o.y;
            out.line({minx, y}, {maxx, y}, 1, colour);
        });
        return;
    }
    case db::FillStyle::Vertical: {
        const auto [clo, chi] = clip(area.min.x, area.max.x, o.x);
        for_each_k(std::ceil((minx - o.x - e) / t), std::floor((maxx - o.x + e) / t), clo, chi, [&](float k) {
            const float x = k * t + o.x;
            out.line({x, miny}, {x, maxy}, 1, colour);
        });
        return;
    }
    case db::FillStyle::Diagonal: {
        // sx − sy = d: descending to the right on screen.
        const float c = o.x - o.y;
        const auto [clo, chi] = clip(static_cast<double>(area.min.x) - area.max.y,
                                     static_cast<double>(area.max.x) - area.min.y, c);
        for_each_k(std::ceil((minx - maxy - c - e) / t), std::floor((maxx - miny - c + e) / t), clo, chi,
                   [&](float k) { draw_diagonal(out, r, c + k * t, false, colour); });
        return;
    }
    case db::FillStyle::DiagonalBack: {
        // sx + sy = d: rising to the right on screen.
        const float c = o.x + o.y;
        const auto [clo, chi] = clip(static_cast<double>(area.min.x) + area.min.y,
                                     static_cast<double>(area.max.x) + area.max.y, c);
        for_each_k(std::ceil((minx + miny - c - e) / t), std::floor((maxx + maxy - c + e) / t), clo, chi,
                   [&](float k) { draw_diagonal(out, r, c + k * t, true, colour); });
        return;
    }
    case db::FillStyle::Solid:
    case db::FillStyle::NoFill: return;
    }
}

// The viewport's world-to-screen mapping, with the same arithmetic, inline:
// it runs for every vertex drawn.
struct ScreenMap {
    double ox, oy, scale;

    explicit ScreenMap(const Viewport& vp)
        : ox(static_cast<double>(vp.offset.x)), oy(static_cast<double>(vp.offset.y)), scale(vp.scale) {}
    Point operator()(geo::Vertex v) const {
        return {static_cast<float>(ox + scale * v.x), static_cast<float>(oy - scale * v.y)};
    }
    Rect rect(const geo::AABB& box) const {
        const Point a = (*this)(box.min), b = (*this)(box.max);
        return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
};

// Draws the shapes of one run: everything one shape needs, with the
// frame's scratch buffers.
struct ShapePainter {
    DrawList& out;
    const Viewport& viewport;
    const ScreenMap& map;
    const Rect& area;
    const geo::AABB& visible;
    const geo::Translate& placement;
    const LayerPaint& paint;
    std::vector<Point>& points;
    std::vector<uint32_t>& indices;

    Point screen(geo::Vertex v) const { return map(placement.apply(v)); }

    // The box of a shape's box as placed. Most placements only move, and
    // that case skips the four-corner walk of AABB::transform; the corners
    // are still put in order, since a rectangle keeps its corners as given.
    geo::AABB placed(const geo::AABB& box) const {
        if (placement.orientation.code() != geo::Orientation::R0) return box.transform(placement);
        if (box.is_empty()) return box;
        const geo::Vertex a = placement.apply(box.min), b = placement.apply(box.max);
        return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }

    // Culled by the placed box, then by the size threshold.
    bool shown(const geo::AABB& box) const {
        if (outside(box, visible)) return false;
        return viewport.scale * width_of(box) >= kMinShapePoints || viewport.scale * height_of(box) >= kMinShapePoints;
    }

    void draw(const geo::Shape& shape) {
        // Rectangles, by far the most common shape, skip the generic visit.
        if (const auto* rectangle = std::get_if<geo::Rectangle>(&shape.kind)) {
            const geo::AABB box = placed(rectangle->aabb());
            if (shown(box)) draw_rectangle(box);
        } else if (const auto* polygon = std::get_if<geo::Polygon>(&shape.kind)) {
            const geo::AABB box = placed(polygon->aabb());
            if (shown(box)) draw_polygon(*polygon, box);
        } else if (const auto* path = std::get_if<geo::Path>(&shape.kind)) {
            if (shown(placed(path->aabb()))) draw_path(*path);
        }
    }

    void draw_rectangle(const geo::AABB& box) {
        // The placed box is the placed rectangle, its corners in order.
        const Rect r = map.rect(box);
        out.rect(r, 0, paint.fill, paint.outline, paint.colour);
        draw_hatch(out, r, paint.fill_style, viewport, area, paint.hatch);
    }

    void draw_path(const geo::Path& path) {
        // Only the centre line: the end style is not drawn.
        const float width = static_cast<float>(viewport.scale * path.width());
        if (!(width > 0)) return;
        points.clear();
        for (geo::Vertex v : path.vertices()) points.push_back(screen(v));
        out.polyline(points, false, Rgba::transparent(), width, paint.colour);
    }

    // `box` is the polygon's placed box.
    void draw_polygon(const geo::Polygon& polygon, const geo::AABB& box) {
        if (!is_transparent(paint.fill)) {
            // A visible fill stands for the outline, so solid polygons show
            // no seams where the outlines of adjacent pieces would meet.
            if (polygon.is_box()) {
                // Every rectangle read from a file is such a polygon; its fill is
                // the placed box's, which the painter draws as a rectangle.
                out.rect(map.rect(box), 0, paint.fill, 0, Rgba::transparent());
            } else if (polygon.is_concave()) {
                fill_triangles(polygon.triangles());
            } else {
                const geo::Vertices vertices = polygon.vertices();
                points.clear();
                for (geo::Vertex v : vertices) points.push_back(screen(v));
                out.polyline(points, true, paint.fill, 0, Rgba::transparent());
            }
            return;
        }
        const geo::Vertices vertices = polygon.vertices();
        if (vertices.empty()) return;
        points.clear();
        for (geo::Vertex v : vertices) points.push_back(screen(v));
        points.push_back(points.front());
        out.polyline(points, false, Rgba::transparent(), paint.outline, paint.colour);
    }

    // One mesh of separate triangles, each corner placed; the winding a
    // mirrored placement reverses does not matter to the painter.
    void fill_triangles(std::span<const geo::Triangle> triangles) {
        if (triangles.empty()) return;
        points.clear();
        for (const geo::Triangle& tri : triangles)
            for (geo::Vertex v : tri) points.push_back(screen(v));
        if (indices.size() < points.size()) {
            const size_t from = indices.size();
            indices.resize(points.size());
            std::iota(indices.begin() + static_cast<std::ptrdiff_t>(from), indices.end(), static_cast<uint32_t>(from));
        }
        const Rgba colour[1] = {paint.fill};
        out.mesh(points, colour, std::span<const uint32_t>(indices.data(), points.size()));
    }
};

// The paint of every layer number for one frame, looked up once per frame
// rather than once per run.
struct LayerPaints {
    std::array<LayerPaint, 256> paint;
    std::array<bool, 256> shown{};  // has a style, and it is visible

    explicit LayerPaints(const ViewConfig& config) {
        for (const auto& [layer, style] : config.styles) {
            if (layer < 0 || layer > 255 || !style.visible) continue;
            paint[static_cast<size_t>(layer)] = paint_of(style);
            shown[static_cast<size_t>(layer)] = true;
        }
    }
    // None for a hidden layer or one without a style. Layer numbers come from
    // 8-bit layer ids, so none falls outside the table.
    const LayerPaint* find(int16_t layer) const {
        if (layer < 0 || layer > 255 || !shown[static_cast<size_t>(layer)]) return nullptr;
        return &paint[static_cast<size_t>(layer)];
    }
};

// Fixed notation with `decimals` places between `prefix` and `suffix`; NaN
// (0 / 0, from a database unit of 0) is written "NaN". Returns the length
// written, which never reaches `size`.
int format_fixed(char* buffer, size_t size, const char* prefix, float v, int decimals, const char* suffix) {
    const int n = std::isnan(v) ? std::snprintf(buffer, size, "%sNaN%s", prefix, suffix)
                                : std::snprintf(buffer, size, "%s%.*f%s", prefix, decimals, static_cast<double>(v), suffix);
    return std::clamp(n, 0, static_cast<int>(size) - 1);
}

}  // namespace

void LayoutViewer::canvas(const Rect& area, const FrameInput& input, DrawList& out) {
    out.clip = area;
    viewport.size = {area.width(), area.height()};
    if (input.fit_requested || std::exchange(fit_next_frame, false)) fit_selected_cell(area);
    viewport.pan(input.drag_delta);
    viewport.zoom(input.pointer, input.scroll_y);
    viewport.draw_grid(out, area, static_cast<double>(design.technology.dbu_uu));
    const geo::AABB visible = viewport.visible_world_box(area);
    draw_shapes(out, area, visible);
    if (show_drc_boundaries) draw_cell_boxes(out, area, visible);
    draw_readouts(out, area, input);
    finish_frame();
}

// One pass over a list of shapes, unplaced. The eight orientations only
// swap a box's width and height, so a list whose largest shape is under the
// size threshold on both axes has no shape over it. A rectangle keeps its
// corners as given, so its box is put in order first.
void LayoutViewer::index_shapes(const geo::Shape* shapes, uint32_t count, ShapeListIndex& index) {
    index.count = count;
    index.largest = 0;
    index.chunks.assign((count + kCanvasChunk - 1) / kCanvasChunk, geo::AABB::empty());
    for (uint32_t i = 0; i < count; ++i) {
        const geo::AABB box = shapes[i].aabb();
        if (box.is_empty()) continue;
        const geo::AABB ordered{{std::min(box.min.x, box.max.x), std::min(box.min.y, box.max.y)},
                                {std::max(box.min.x, box.max.x), std::max(box.min.y, box.max.y)}};
        index.largest = std::max({index.largest, int64_t{ordered.max.x} - ordered.min.x,
                                  int64_t{ordered.max.y} - ordered.min.y});
        index.chunks[i / kCanvasChunk] = geo::union_of(index.chunks[i / kCanvasChunk], ordered);
    }
}

void LayoutViewer::draw_shapes(DrawList& out, const Rect& area, const geo::AABB& visible) {
    const RenderCache::Node* root = render_cache.root();
    if (root == nullptr || render_cache.empty() || view_config.styles.empty()) return;
    const LayerPaints paints(view_config);
    const ScreenMap map(viewport);
    const std::span<const RenderCache::Node> nodes = render_cache.nodes();

    // A node's own shapes, layer by layer, as the flattened order has them.
    const auto draw_own = [&](const RenderCache::Node& node, const geo::Translate& placement) {
        for (const RenderCache::Layer& layer : render_cache.layers(node)) {
            // The layer's box holds all its placed shapes: one test skips them all.
            if (outside(layer.box.transform(placement), visible)) continue;
            const LayerPaint* paint = paints.find(layer.layer);
            if (paint == nullptr) continue;
            auto [entry, fresh] = canvas_shape_lists_.try_emplace(layer.shapes);
            if (fresh || entry->second.count != layer.count) index_shapes(layer.shapes, layer.count, entry->second);
            const ShapeListIndex& index = entry->second;
            if (viewport.scale * static_cast<double>(index.largest) < kMinShapePoints) continue;

            ShapePainter painter{out, viewport, map, area, visible, placement, *paint, canvas_points_, canvas_indices_};
            const std::vector<geo::AABB>& chunks = index.chunks;
            for (size_t c = 0; c < chunks.size(); ++c) {
                // No shape of a chunk outside the view could be drawn.
                if (chunks[c].is_empty() || outside(painter.placed(chunks[c]), visible)) continue;
                const uint32_t begin = static_cast<uint32_t>(c) * kCanvasChunk;
                const uint32_t end = std::min(layer.count, begin + kCanvasChunk);
                for (uint32_t i = begin; i < end; ++i) painter.draw(layer.shapes[i]);
            }
        }
    };
    // A placed cell too small to show its shapes: its box filled once, in
    // the colour that each visible layer's colour gives laid over the one
    // before (worked out once per cell and frame). A layer is faded as a
    // solid fill is, and further by how much of the box it covers, but never
    // below a quarter of that: a sparse cell still shows where it is, as its
    // shapes would if they were large enough to draw.
    ++canvas_frame_;
    if (canvas_summaries_.size() < nodes.size()) canvas_summaries_.resize(nodes.size());
    const auto draw_summary = [&](uint32_t index, const geo::AABB& box) {
        Summary& summary = canvas_summaries_[index];
        if (summary.frame != canvas_frame_) {
            summary = {canvas_frame_, Rgba::transparent()};
            for (const RenderCache::Coverage& c : render_cache.coverage(nodes[index])) {
                const LayerPaint* paint = paints.find(c.layer);
                if (paint == nullptr) continue;
                const Rgba top = faded(paint->colour, kFillFactor * (kSummaryFloor + (1 - kSummaryFloor) * c.fraction));
                const Rgba under = faded(summary.colour, 1.0f - static_cast<float>(top.a) / 255.0f);
                summary.colour = {static_cast<uint8_t>(std::min(255, top.r + under.r)),
                                  static_cast<uint8_t>(std::min(255, top.g + under.g)),
                                  static_cast<uint8_t>(std::min(255, top.b + under.b)),
                                  static_cast<uint8_t>(std::min(255, top.a + under.a))};
            }
        }
        if (!is_transparent(summary.colour)) out.rect(map.rect(box), 0, summary.colour, 0, Rgba::transparent());
    };

    // Depth-first through the placements, as the flattened order runs. A
    // placed cell whose box is outside the view, or under the size at which
    // a shape is drawn on both axes, holds no shape that would be drawn, so
    // it is skipped whole; one only a little larger is summarised.
    canvas_on_path_.assign(nodes.size(), false);
    canvas_walk_.clear();
    draw_own(*root, render_cache.root_placement());
    canvas_walk_.push_back({0, render_cache.root_placement(), 0});
    canvas_on_path_[0] = true;
    while (!canvas_walk_.empty()) {
        WalkFrame& top = canvas_walk_.back();
        const RenderCache::Node& node = nodes[top.node];
        if (top.next_child == node.child_count) {
            canvas_on_path_[top.node] = false;
            canvas_walk_.pop_back();
            continue;
        }
        const RenderCache::Child& c = render_cache.children(node)[top.next_child++];
        if (canvas_on_path_[c.node]) continue;
        const geo::Translate placement = top.placement + c.translate;
        const RenderCache::Node& child = nodes[c.node];
        if (child.bounded) {
            if (const auto box = RenderCache::placed_exactly(child.box, placement)) {
                if (box->is_empty() || outside(*box, visible)) continue;
                const double w = viewport.scale * width_of(*box), h = viewport.scale * height_of(*box);
                if (w < kMinShapePoints && h < kMinShapePoints) continue;
                // Summarised too: a placed cell that places nothing and
                // whose every shape is under the drawing size, which would
                // otherwise vanish while its box is still points across.
                const bool nothing_drawn =
                    child.child_count == 0 && viewport.scale * static_cast<double>(child.largest) < kMinShapePoints;
                if (summary_below_points > 0 &&
                    ((w < summary_below_points && h < summary_below_points) || nothing_drawn)) {
                    draw_summary(c.node, *box);
                    continue;
                }
            }
        }
        draw_own(child, placement);
        canvas_on_path_[c.node] = true;
        canvas_walk_.push_back({c.node, placement, 0});  // `top` is not used after this
    }
}

void LayoutViewer::draw_flattened(DrawList& out, const Rect& area,
                                  std::span<const std::pair<int16_t, geo::Shape>> shapes) const {
    out.clip = area;
    const geo::AABB visible = viewport.visible_world_box(area);
    const LayerPaints paints(view_config);
    const ScreenMap map(viewport);
    std::vector<Point> points;
    std::vector<uint32_t> indices;
    const geo::Translate identity;
    for (const auto& [layer, shape] : shapes) {
        const LayerPaint* paint = paints.find(layer);
        if (paint == nullptr) continue;
        ShapePainter{out, viewport, map, area, visible, identity, *paint, points, indices}.draw(shape);
    }
}

void LayoutViewer::draw_cell_boxes(DrawList& out, const Rect& area, const geo::AABB& visible) const {
    if (!selected_cell) return;
    const db::Cell* cell = design.library.get_cell(*selected_cell);
    if (cell == nullptr) return;
    const geo::AABB& own = cell->boundary_box();
    if (!own.is_empty() && !outside(own, visible)) draw_aabb_label(out, area, own, cell->name(), kWhite, true);

    const float marker = marker_radius(viewport.scale);
    for (const db::Instance& instance : cell->instances()) {
        const db::Cell* target = design.library.get_cell(instance.cell_id);
        if (target == nullptr) continue;
        // The target's box as it stands, not its placed outline: nothing is
        // rebuilt per frame.
        const geo::AABB box = target->boundary_box().transform(instance.translate);
        if (box.is_empty() || outside(box, visible)) continue;
        const Rect r = viewport.screen_rect(box);
        if (r.width() < kMinInstancePoints && r.height() < kMinInstancePoints) continue;
        draw_aabb_label(out, area, box, instance.name, kWhite, true);
        draw_aabb_label(out, area, box, target->name(), kSecondaryText, false);  // its grey outline over the white
        const Point origin = viewport.world_to_screen(instance.translate.offset);
        if (within(area, marker, origin)) out.circle(origin, marker, kInstanceOrigin);
    }
}

void LayoutViewer::draw_aabb_label(DrawList& out, const Rect& area, const geo::AABB& box, std::string_view text,
                                   Rgba colour, bool primary) const {
    const Rect r = viewport.screen_rect(box);
    out.rect(r, 0, Rgba::transparent(), 1, primary ? kWhite : kSecondaryOutline);
    if (primary && within(area, kOriginMarkerReach, viewport.offset))
        out.circle(viewport.offset, marker_radius(viewport.scale), kWhite);

    const double size = std::clamp(height_of(box) * 0.025 * viewport.scale, 0.0, kMaxLabelSize);
    if (size < kMinLabelSize) return;
    const float text_size = static_cast<float>(size);
    const Point anchor{primary ? r.min.x : r.max.x, r.min.y};
    if (!within(area, 2 * text_size, anchor)) return;
    out.text(anchor, primary ? TextAnchor::BottomLeft : TextAnchor::BottomRight, text, text_size,
             FontFamily::Proportional, colour);
}

void LayoutViewer::draw_readouts(DrawList& out, const Rect& area, const FrameInput& input) const {
    char text[128];
    if (input.pointer) {
        // Anywhere over the window, the side panels included: the read-out
        // then names a point beside the canvas.
        const geo::Vertex world = viewport.screen_to_world(*input.pointer);
        const auto dbu = static_cast<float>(design.technology.dbu_uu);
        const float x = static_cast<float>(world.x) / dbu, y = static_cast<float>(world.y) / dbu;
        int n = format_fixed(text, sizeof text, "X: ", x, 3, " \xC2\xB5m\n");
        n += format_fixed(text + n, sizeof text - static_cast<size_t>(n), "Y: ", y, 3, " \xC2\xB5m");
        out.text({area.min.x + 10, area.max.y - 30}, TextAnchor::BottomLeft, {text, static_cast<size_t>(n)}, 14,
                 FontFamily::Monospace, kWhite);
    }
    const int n = format_fixed(text, sizeof text, "Frame Time: ", frame_time_ms, 2, " ms");
    out.text({area.max.x - 10, area.max.y - 10}, TextAnchor::BottomRight, {text, static_cast<size_t>(n)}, 12,
             FontFamily::Monospace, kFrameTime);
}

}  // namespace viewer
