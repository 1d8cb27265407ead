// The layout canvas: the shapes of the render cache in their layers' styles,
// the boxes and labels of the selected cell and its instances, and the
// read-outs, over the grid the viewer has drawn.
//
// The shapes are drawn into pixels (viewer/raster.hpp), one plane per layer,
// and laid over one another into one image, which the painter shows under
// the boxes and labels. A view costs the pixels of the canvas per visible
// layer, plus the placed cells large enough to show their shapes and the
// shapes in them; a shape narrower than a pixel still marks the pixels it
// touches, and a placed cell too small to show its shapes is summarised by
// its box, so that nothing in view vanishes when zoomed out. The image is
// kept and shown again until something it shows changes.
//
// Shapes are drawn from where the design keeps them, each mapped through its
// cell's placement point by point: a placed copy is never built. A polygon
// is filled from its outline, so drawing never needs its triangles.

#include "viewer/canvas.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "viewer/array_view.hpp"
#include "viewer/canvas_tools.hpp"
#include "viewer/layer_paints.hpp"
#include "viewer/similar_flattening.hpp"

namespace viewer {

namespace bits = raster_bits;

namespace {

constexpr Rgba kWhite = Rgba::opaque(255, 255, 255);
constexpr Rgba kSecondaryOutline = Rgba::opaque(180, 180, 180);
constexpr Rgba kSecondaryText = Rgba::opaque(160, 160, 160);
constexpr Rgba kInstanceOrigin = Rgba::opaque(255, 255, 0);
constexpr Rgba kFrameTime = Rgba::opaque(0, 255, 0);
constexpr Rgba kGridLabel = Rgba::opaque(255, 255, 255);
constexpr Rgba kCutNoteColour = Rgba::opaque(255, 190, 60);  // the note over a layout drawn only in part
constexpr Rgba kPlate = Rgba::from_straight(0, 0, 0, 170);     // behind the read-outs: legible over any fill
constexpr Rgba kHiddenCell = Rgba::from_straight(200, 200, 200, 200);  // a cell a depth limit leaves unwalked
constexpr Rgba kHiddenCellName = Rgba::opaque(170, 170, 170);

constexpr float kSummaryFloor = 0.25f;      // the least a summarised layer shows, as a share of a full fill
constexpr double kMinInstancePoints = 5;    // an instance box smaller than this on both axes is not drawn
constexpr double kHatchWorldSpacing = 250;  // database units between hatch lines
constexpr double kThinStroke = 1;           // points: a path no wider than this is drawn as a one-point line
constexpr double kMiterLimit = 4;           // longer mitres at sharp turns of a path are cut off (bevelled)
constexpr double kMinLabelSize = 6;         // points; smaller text is unreadable
constexpr double kMaxLabelSize = 128;
constexpr float kOriginMarkerReach = 50;    // points beyond the canvas where the origin marker still shows
constexpr float kPlateMargin = 3;           // points of plate around a read-out
constexpr float kHiddenNameSize = 11;       // points: the name inside the box of a cell left unwalked
constexpr size_t kMaxHiddenNames = 500;     // names of such cells written in one frame, at most

double width_of(const geo::AABB& box) { return static_cast<double>(int64_t{box.max.x} - box.min.x); }
double height_of(const geo::AABB& box) { return static_cast<double>(int64_t{box.max.y} - box.min.y); }

// Radius of the origin markers: 4 points at scale 1, from 2 to 8.
float marker_radius(double scale) { return 4 * static_cast<float>(std::clamp(scale, 0.5, 2.0)); }

// `r` grown by `margin` on every side holds `p`, edges included.
bool within(const Rect& r, float margin, Point p) {
    return p.x >= r.min.x - margin && p.x <= r.max.x + margin && p.y >= r.min.y - margin && p.y <= r.max.y + margin;
}



bool under_a_pixel(const Rect& r) { return r.max.x - r.min.x < 1 && r.max.y - r.min.y < 1; }

// A path's stroke: each segment a rectangle of the path's width along it,
// and at each turn the wedge that closes the outer corner, mitred (or
// bevelled at sharp turns); a square end reaches half the width beyond its
// end point and a round end is a half disc there, as the path's outline
// has it. The pieces overlap; the raster takes their union.
void stroke_path(Raster& out, uint16_t plane, std::span<const Point> points, double width, geo::EndStyle ends,
                 uint8_t bits = bits::kLine) {
    const double h = width / 2;
    struct Segment {
        Point a, b;
        double nx, ny;  // the left normal, h long
        double dx, dy;  // the unit direction
    };
    const auto segment = [h](Point a, Point b) -> std::optional<Segment> {
        const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        const double len = std::sqrt(dx * dx + dy * dy);
        if (!(len > 1e-6) || !std::isfinite(len)) return std::nullopt;
        return Segment{a, b, -dy / len * h, dx / len * h, dx / len, dy / len};
    };
    const auto at = [](Point p, double x, double y) {
        return Point{static_cast<float>(p.x + x), static_cast<float>(p.y + y)};
    };
    // Each piece is filled on its own: a piece is convex, so a row of it is a
    // single run, and where pieces cover what others did (a path far wider
    // than the canvas) the raster sees its rows done already.
    const auto fill = [&](std::span<const Point> piece) {
        out.begin_area();
        out.add_contour(piece);
        out.fill_area(plane, bits);
    };
    // The last segment that has a length: where the path ends.
    size_t last = 0;
    for (size_t k = 0; k + 1 < points.size(); ++k)
        if (segment(points[k], points[k + 1])) last = k;
    std::optional<Segment> previous, first;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const std::optional<Segment> s = segment(points[k], points[k + 1]);
        if (!s) continue;
        if (!first) first = s;
        Point a = s->a, b = s->b;
        if (ends == geo::EndStyle::Square) {
            // The first and last segments reach past their ends.
            if (!previous) a = at(a, -s->dx * h, -s->dy * h);
            if (k == last) b = at(b, s->dx * h, s->dy * h);
        }
        const Point quad[] = {at(a, s->nx, s->ny), at(b, s->nx, s->ny), at(b, -s->nx, -s->ny), at(a, -s->nx, -s->ny)};
        fill(quad);
        if (previous) {
            // The outer side of the turn is opposite to the way it turns.
            const double turn = previous->dx * s->dy - previous->dy * s->dx;
            const double side = turn > 0 ? -1 : 1;
            const Point v = s->a;
            const Point p1 = at(v, side * previous->nx, side * previous->ny), p2 = at(v, side * s->nx, side * s->ny);
            const double cosine = previous->dx * s->dx + previous->dy * s->dy;
            // The mitre's tip is h / cos(θ/2) from the vertex, along the bisector of the two normals.
            const double half = std::sqrt(std::max(0.0, (1 + cosine) / 2));
            if (turn != 0 && half > 1 / kMiterLimit) {
                const double bx = previous->nx + s->nx, by = previous->ny + s->ny;
                const double blen = std::sqrt(bx * bx + by * by);
                const double reach = h / half;
                const Point tip = at(v, side * bx / blen * reach, side * by / blen * reach);
                const Point wedge[] = {v, p1, tip, p2};
                fill(wedge);
            } else if (turn != 0) {
                const Point bevel[] = {v, p1, p2};
                fill(bevel);
            }
        }
        previous = s;
    }
    if (ends == geo::EndStyle::Round && first && previous) {
        // Half discs, as polygons fine enough that no pixel shows their corners.
        const int sides = std::clamp(static_cast<int>(std::ceil(h * 2)), 8, 96);
        std::vector<Point> disc;
        for (const auto& [centre, dx, dy] : {std::tuple{first->a, -first->dx, -first->dy},
                                             std::tuple{previous->b, previous->dx, previous->dy}}) {
            disc.clear();
            const double start = std::atan2(dy, dx) - std::acos(-1.0) / 2;
            for (int k = 0; k <= sides; ++k) {
                const double angle = start + std::acos(-1.0) * k / sides;
                disc.push_back(at(centre, std::cos(angle) * h, std::sin(angle) * h));
            }
            fill(disc);
        }
    }
}

// The outline of a path's stroke, as a patterned layer frames it: each
// segment's two sides, reaching as far as the stroke does at the path's
// ends, and the lines across its two ends. At a turn the sides of the two
// segments meet at the path's corner, so no line crosses the stroke there.
void outline_path(Raster& out, uint16_t plane, std::span<const Point> points, double width, geo::EndStyle ends) {
    const double h = width / 2;
    std::vector<std::pair<Point, Point>> segments;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const double dx = static_cast<double>(points[k + 1].x) - points[k].x, dy = static_cast<double>(points[k + 1].y) - points[k].y;
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len > 1e-6 && std::isfinite(len)) segments.push_back({points[k], points[k + 1]});
    }
    if (segments.empty()) return;
    const auto at = [](Point p, double x, double y) { return Point{static_cast<float>(p.x + x), static_cast<float>(p.y + y)}; };
    for (size_t k = 0; k < segments.size(); ++k) {
        const auto [a0, b0] = segments[k];
        const double dx = static_cast<double>(b0.x) - a0.x, dy = static_cast<double>(b0.y) - a0.y;
        const double len = std::sqrt(dx * dx + dy * dy);
        const double ux = dx / len, uy = dy / len, nx = -uy * h, ny = ux * h;
        // Square ends (and round ones, framed square) reach half the width past the end points.
        const double reach = ends == geo::EndStyle::Butt ? 0 : h;
        const Point a = k == 0 ? at(a0, -ux * reach, -uy * reach) : a0;
        const Point b = k + 1 == segments.size() ? at(b0, ux * reach, uy * reach) : b0;
        out.line(plane, at(a, nx, ny), at(b, nx, ny), bits::kLine);
        out.line(plane, at(a, -nx, -ny), at(b, -nx, -ny), bits::kLine);
        if (k == 0) out.line(plane, at(a, nx, ny), at(a, -nx, -ny), bits::kLine);
        if (k + 1 == segments.size()) out.line(plane, at(b, nx, ny), at(b, -nx, -ny), bits::kLine);
    }
}

// Draws shapes of one layer, placed by one placement, into the raster.
struct ShapePainter {
    Raster& out;
    const ScreenMap& map;
    const geo::AABB& visible;
    const geo::Translate& placement;
    const LayerPaint& paint;
    std::vector<Point>& points;
    int32_t plane_ = -1;  // made when the first shape is drawn
    uint64_t work = 0;    // WalkBudget units of the shapes drawn so far

    uint16_t plane() {
        if (plane_ < 0) plane_ = out.plane(paint.layer);
        return static_cast<uint16_t>(plane_);
    }
    Point screen(geo::Vertex v) const { return map(placement.apply(v)); }

    // The box of a shape's box as placed. Most placements only move, and
    // that case skips the four-corner walk of AABB::transform; the corners
    // are still put in order, since a rectangle keeps its corners as given.
    [[gnu::always_inline]] geo::AABB placed(const geo::AABB& box) const {
        if (placement.orientation.code() != geo::Orientation::R0) return box.transform(placement);
        if (box.is_empty()) return box;
        const geo::Vertex a = placement.apply(box.min), b = placement.apply(box.max);
        return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }

    void draw(const geo::Shape& shape) {
        // Rectangles, by far the most common shape, skip the generic visit.
        if (const auto* rectangle = std::get_if<geo::Rectangle>(&shape.kind)) {
            const geo::AABB box = placed(rectangle->aabb());
            if (!outside(box, visible)) draw_rectangle(charged(map.rect(box)));
        } else if (const auto* polygon = std::get_if<geo::Polygon>(&shape.kind)) {
            const geo::AABB box = placed(polygon->aabb());
            if (!outside(box, visible)) draw_polygon(*polygon, charged(map.rect(box)));
        } else if (const auto* path = std::get_if<geo::Path>(&shape.kind)) {
            const geo::AABB box = placed(path->aabb());
            if (!outside(box, visible)) draw_path(*path, charged(map.rect(box)));
        }
    }

    // Counts the work of drawing a shape whose box on screen is `r`: a unit,
    // and one more for every WalkBudget::kRowsPerUnit rows of the picture it
    // spans (a fill or an outline costs its rows).
    const Rect& charged(const Rect& r) {
        const double rows = std::clamp(static_cast<double>(r.max.y) - r.min.y, 0.0, static_cast<double>(out.height()));
        work += 1 + static_cast<uint64_t>(rows) / WalkBudget::kRowsPerUnit;
        return r;
    }

    // `r` is the placed rectangle on screen: the placed box is the placed
    // rectangle, its corners in order.
    void draw_rectangle(const Rect& r) {
        const uint16_t p = plane();
        if (under_a_pixel(r)) {
            out.touch_small_rect(p, r, bits::kLine);  // the outline covers it whole
            return;
        }
        if (paint.solid) out.fill_rect(p, r, bits::kCoverage);
        if (paint.hatched) out.fill_rect(p, r, bits::kHatch);
        out.outline_rect(p, r, bits::kLine);
    }

    // `r` is the path's placed box on screen, its end allowance included.
    void draw_path(const geo::Path& path, const Rect& r) {
        const double width = map.scale * path.width();
        if (!(width > 0)) return;
        const std::span<const geo::Vertex> vertices = path.vertices();
        if (vertices.size() < 2) return;
        if (under_a_pixel(r)) {
            out.touch_small_rect(plane(), r, bits::kLine);
            return;
        }
        points.clear();
        for (geo::Vertex v : vertices) points.push_back(screen(v));
        const uint16_t p = plane();
        if (paint.patterned && width > 3 * kThinStroke) {
            // A patterned layer fills a path's stroke with its pattern and frames it, as it does a polygon.
            if (paint.solid) stroke_path(out, p, points, width, path.endstyle(), bits::kCoverage);
            outline_path(out, p, points, width, path.endstyle());
            return;
        }
        if (width > kThinStroke) stroke_path(out, p, points, width, path.endstyle());
        // The centre line too: a stroke between one and a few points wide can
        // miss the pixel centres along a slant.
        if (width < 3 * kThinStroke)
            for (size_t k = 0; k + 1 < points.size(); ++k) out.line(p, points[k], points[k + 1], bits::kLine);
    }

    // `r` is the polygon's placed box on screen. A filled polygon takes the
    // pixels whose centres it holds and those its outline passes through, so
    // that a sliver narrower than a pixel still shows; an unfilled one only
    // the outline, in the layer's colour.
    void draw_polygon(const geo::Polygon& polygon, const Rect& r) {
        const uint16_t p = plane();
        const uint8_t edge = paint.solid ? bits::kCoverage : bits::kLine;
        if (under_a_pixel(r)) {
            out.touch_small_rect(p, r, edge);
            return;
        }
        if (polygon.is_box()) {
            // Every rectangle read from a file is such a polygon: its placed
            // box is its outline.
            if (paint.solid) out.fill_rect(p, r, bits::kCoverage);
            out.outline_rect(p, r, edge);
            return;
        }
        const geo::Vertices vertices = polygon.vertices();
        if (vertices.empty()) return;
        points.clear();
        for (geo::Vertex v : vertices) points.push_back(screen(v));
        if (paint.solid) {
            out.begin_area();
            out.add_contour(points);
            out.fill_area(p, bits::kCoverage);
        }
        for (size_t k = 0; k < points.size(); ++k) out.line(p, points[k], points[(k + 1) % points.size()], edge);
    }
};


float hatch_spacing(const Viewport& vp) { return static_cast<float>(vp.scale * kHatchWorldSpacing); }

// A digest of the fill style of every layer: what decides which pixels a
// layer's shapes set.
uint64_t fill_digest(const ViewConfig& config) {
    uint64_t h = 1469598103934665603ull;
    for (const auto& [layer, style] : config.styles)
        h ^= (static_cast<uint64_t>(static_cast<uint16_t>(layer)) << 16 | static_cast<uint64_t>(style.fill) << 8 |
              (patterned(style) ? 1u + has_bits(*style.stipple) : 0u)) *
             0x9E3779B97F4A7C15ull;
    return h;
}

// A digest of everything in the styles that changes what the layout looks like.
uint64_t digest(const ViewConfig& config) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (const auto& [layer, style] : config.styles) {
        mix(static_cast<uint16_t>(layer));
        mix((uint64_t{style.color.r} << 24) | (uint64_t{style.color.g} << 16) | (uint64_t{style.color.b} << 8) |
            style.color.a);
        mix(style.visible);
        mix(static_cast<uint64_t>(style.fill));
        if (style.stipple) {
            mix(uint64_t{style.stipple->width} << 8 | style.stipple->height);
            for (const uint32_t row : style.stipple->rows) mix(row);
        }
        if (style.frame_color) mix(uint64_t{1} << 32 | style.frame_color->r << 16 | style.frame_color->g << 8 | style.frame_color->b);
        mix(style.transparent);
    }
    mix(config.styles.size());
    return h;
}

// Fixed notation with `decimals` places between `prefix` and `suffix`; NaN
// (0 / 0, from a database unit of 0) is written "NaN". Returns the length
// written, which never reaches `size`.
int format_fixed(char* buffer, size_t size, const char* prefix, float v, int decimals, const char* suffix) {
    const int n = std::isnan(v) ? std::snprintf(buffer, size, "%sNaN%s", prefix, suffix)
                                : std::snprintf(buffer, size, "%s%.*f%s", prefix, decimals, static_cast<double>(v), suffix);
    return std::clamp(n, 0, static_cast<int>(size) - 1);
}

// Versions of kept overlays, distinct across every canvas of the process: a
// painter told the same version twice may show what it made the first time.
uint64_t next_overlay_version() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

// Layers that cover more of the selected cell lie under those that cover
// less: wells, implants and cell outlines under the wires and contacts they
// would otherwise hide behind their fill. The order depends on the cell
// only, so it holds at every zoom and pan.
void LayoutCanvas::rank_layers(const RenderCache& cache, std::array<LayerLook, kLayerSlots>& looks) {
    for (LayerLook& look : looks) look.rank = 0;
    const RenderCache::Node* root = cache.root();
    if (root == nullptr) return;
    std::vector<RenderCache::Coverage> order(cache.coverage(*root).begin(), cache.coverage(*root).end());
    std::stable_sort(order.begin(), order.end(), [](const RenderCache::Coverage& a, const RenderCache::Coverage& b) {
        return a.fraction > b.fraction;
    });
    uint16_t rank = 1;
    for (const RenderCache::Coverage& c : order)
        if (c.layer >= 0 && c.layer < kLayerSlots) looks[static_cast<size_t>(c.layer)].rank = rank++;
    // Those of them drawn in the default style that cover most of the cell
    // take a sparse pattern for their solid fill, so that what lies on them
    // shows; the layer covering least never does.
    if (order.size() < kSparseMinLayers) return;
    size_t sparse = 0;
    for (size_t k = 0; k + 1 < order.size() && order[k].fraction >= kSparseCoverage; ++k) {
        if (order[k].layer < 0 || order[k].layer >= kLayerSlots) continue;
        LayerLook& look = looks[static_cast<size_t>(order[k].layer)];
        if (!look.plain || look.stipple != nullptr || look.fill != db::FillStyle::Solid) continue;
        look.stipple = &sparse_pattern(sparse++);
    }
}

void LayoutCanvas::draw(const CanvasScene& scene, const Rect& area, const FrameInput& input, DrawList& out) {
    const Viewport& viewport = scene.viewport;
    const geo::AABB visible = viewport.visible_world_box(area);
    const Key key{area, viewport.scale, viewport.offset, scene.cache.generation(), digest(scene.styles),
                  summary_below_points, scene.max_depth ? static_cast<int64_t>(*scene.max_depth) : -1};
    if (key != key_) {
        key_ = key;
        ++view_serial_;
        raster_.reset(area);
        draw_shapes(scene, raster_, area, visible);
        hatch_.build(raster_.x0(), raster_.y0(), raster_.width(), raster_.height(), hatch_spacing(viewport),
                     viewport.offset);
        LayerPaints paints(scene.styles, true);
        rank_layers(scene.cache, paints.looks);
        raster_.composite(paints.looks, hatch_, image_);
        drawn_ = raster_.drawn_box();
        ++image_version_;
    }
    if (!raster_.empty()) {
        out.image(raster_.box().min, image_.data(), static_cast<uint32_t>(raster_.width()),
                  static_cast<uint32_t>(raster_.height()), image_version_, drawn_);
    }
    // The boxes, labels and texts depend on the view alone: made once per
    // view and handed over as a kept stretch, which the painter shows again
    // from what it made of it the first time.
    const OverlayKey overlay_key{key, scene.selected_cell, scene.show_cell_boxes, scene.show_texts, scene.tidy_labels};
    if (overlay_key != overlay_key_) {
        overlay_key_ = overlay_key;
        overlay_.clear();
        // Texts are written where no other text is: the read-outs' room first,
        // then the names of the cells, then the layout's texts, largest first.
        space_.reset(area);
        reserve_readouts(scene, space_, area);
        if (scene.max_depth) draw_hidden_cells(viewport, area, overlay_);
        if (scene.show_cell_boxes) draw_cell_boxes(scene, overlay_, area, visible);
        if (scene.show_texts) {
            texts_.find(scene.cache, scene.styles, viewport, static_cast<double>(scene.design.technology.dbu_uu),
                        area, scene.max_depth, view_serial_);
            texts_.draw(space_, overlay_);
        }
        overlay_version_ = next_overlay_version();
    }
    out.append_kept(overlay_, overlay_version_);
    if (last_walk_.cut || texts_.cut()) {
        // Over everything the layout shows, so that no one takes the summaries for the layout.
        const Point at{(area.min.x + area.max.x) / 2, area.min.y + 10};
        draw_plate(out, text_box(at, TextAnchor::TopCentre, text_width(kCutNote, 12, FontFamily::Monospace), 12),
                   kPlateMargin);
        out.text(at, TextAnchor::TopCentre, kCutNote, 12, FontFamily::Monospace, kCutNoteColour);
    }
    if (scene.tools != nullptr) scene.tools->draw(viewport, area, static_cast<double>(scene.design.technology.dbu_uu), out);
    if (scene.readouts) draw_readouts(scene, out, area, input);
}

void LayoutCanvas::draw_hidden_cells(const Viewport& viewport, const Rect& area, DrawList& out) {
    size_t named = 0;
    for (const auto& [box, cell] : hidden_) {
        const Rect r = viewport.screen_rect(box);
        out.rect(r, 0, Rgba::transparent(), 1, kHiddenCell);
        if (named == kMaxHiddenNames || cell == nullptr) continue;
        // Inside the part of the box in view, in its middle.
        const Rect shown{{std::max(r.min.x, area.min.x), std::max(r.min.y, area.min.y)},
                         {std::min(r.max.x, area.max.x), std::min(r.max.y, area.max.y)}};
        const float width = text_width(cell->name(), kHiddenNameSize, FontFamily::Proportional);
        if (width + 4 > shown.width() || kHiddenNameSize + 4 > shown.height()) continue;
        const Point centre{(shown.min.x + shown.max.x) / 2, (shown.min.y + shown.max.y) / 2};
        if (!space_.claim(text_box(centre, TextAnchor::Centre, width, kHiddenNameSize))) continue;
        out.text(centre, TextAnchor::Centre, cell->name(), kHiddenNameSize, FontFamily::Proportional, kHiddenCellName);
        ++named;
    }
}

// One pass over a list of shapes, unplaced. A rectangle keeps its corners as
// given, so its box is put in order first.
void LayoutCanvas::index_shapes(const geo::Shape* shapes, uint32_t count, ShapeListIndex& index) {
    index.count = count;
    index.chunks.assign((count + kChunk - 1) / kChunk, geo::AABB::empty());
    for (uint32_t i = 0; i < count; ++i) {
        const geo::AABB box = shapes[i].aabb();
        if (box.is_empty()) continue;
        const geo::AABB ordered{{std::min(box.min.x, box.max.x), std::min(box.min.y, box.max.y)},
                                {std::max(box.min.x, box.max.x), std::max(box.min.y, box.max.y)}};
        index.chunks[i / kChunk] = geo::union_of(index.chunks[i / kChunk], ordered);
    }
}

void LayoutCanvas::draw_shapes(const CanvasScene& scene, Raster& out, const Rect& area, const geo::AABB& visible) {
    (void)area;
    hidden_.clear();
    last_walk_ = {};
    const RenderCache& cache = scene.cache;
    const RenderCache::Node* root = cache.root();
    if (root == nullptr || cache.empty() || scene.styles.styles.empty()) return;
    if (made_generation_ != cache.generation()) {
        made_generation_ = cache.generation();
        made_lists_.clear();
    }
    const LayerPaints paints(scene.styles, hatch_spacing(scene.viewport) >= 2);
    const ScreenMap map(scene.viewport);
    // Under a depth limit no thumbnail stands for a cell: it would show the levels below the limit.
    const bool thumbnails = !scene.max_depth;
    // Drawing every shape (no summaries) is drawing every shape: no budget then, unless one is set.
    const bool summaries = summary_below_points > 0;
    WalkBudget budget(walk_budget ? *walk_budget
                                  : WalkBudget::for_pixels(static_cast<double>(out.width()) * out.height()));
    walk_nodes(scene,
               {out, paints, map, visible, summary_below_points, summaries, thumbnails, thumbnails, scene.max_depth,
                &hidden_, summaries || walk_budget ? &budget : nullptr},
               cache.root_placement(), walk_);
    last_walk_ = {budget.spent(), budget.exhausted()};
}

// Draws the cache's root, placed by `root_placement`, and what it places into
// `target`. A placed cell whose box is outside the view is skipped whole; one
// too small to show its shapes is summarised; one a little larger whose
// shapes outnumber its pixels is drawn from its thumbnail.
void LayoutCanvas::walk_nodes(const CanvasScene& scene, const WalkTarget& target, const geo::Translate& root_placement,
                              WalkScratch& scratch) {
    const RenderCache& render_cache = scene.cache;
    Raster& out = target.out;
    const ScreenMap& map = target.map;
    const geo::AABB& visible = target.visible;
    const std::span<const RenderCache::Node> nodes = render_cache.nodes();

    // A node's own shapes, layer by layer.
    const auto draw_own = [&](const RenderCache::Node& node, const geo::Translate& placement) {
        for (const RenderCache::Layer& layer : render_cache.layers(node)) {
            // The layer's box holds all its placed shapes: one test skips them all.
            if (outside(layer.box.transform(placement), visible)) continue;
            const LayerPaint* paint = target.paints.find(layer.layer);
            if (paint == nullptr) continue;
            auto [entry, fresh] = (layer.made ? made_lists_ : shape_lists_).try_emplace(layer.shapes);
            if (fresh || entry->second.count != layer.count) index_shapes(layer.shapes, layer.count, entry->second);
            const ShapeListIndex& index = entry->second;

            ShapePainter painter{out, map, visible, placement, *paint, points_};
            const std::vector<geo::AABB>& chunks = index.chunks;
            for (size_t c = 0; c < chunks.size(); ++c) {
                // No shape of a chunk outside the view could be drawn.
                if (chunks[c].is_empty() || outside(painter.placed(chunks[c]), visible)) continue;
                const uint32_t begin = static_cast<uint32_t>(c) * kChunk;
                const uint32_t end = std::min(layer.count, begin + kChunk);
                for (uint32_t i = begin; i < end; ++i) painter.draw(layer.shapes[i]);
            }
            // Charged, but never cut short: one cell's own shapes in view cost
            // no more than the cell holds, and a walk stops only between
            // placements, so that a cell is drawn whole or as its summary.
            if (target.budget != nullptr) target.budget->spend(painter.work);
        }
    };
    const auto draw_summary = [&](const RenderCache::Node& node, const geo::AABB& box) {
        LayoutCanvas::draw_summary(render_cache, target, node, box);
    };
    // Every placement looked at costs a unit; once the budget is spent the
    // walk ends, and what it has not reached is drawn from its boxes.
    const auto out_of_budget = [&] {
        if (target.budget == nullptr || target.budget->spend()) return false;
        draw_rest(render_cache, target, scratch);
        return true;
    };

    // Depth-first through the placements, as the flattened order runs; or,
    // when the root itself is crowded on screen, its thumbnail.
    const uint32_t root = walk_root_;
    if (target.summaries && target.thumbnails && target.root_thumbnail && nodes[root].bounded) {
        if (const auto box = RenderCache::placed_exactly(nodes[root].box, root_placement); box && !box->is_empty()) {
            const double w = map.scale * width_of(*box), h = map.scale * height_of(*box);
            // Only the root's own shapes count: what it places is stamped
            // each on its own, from thumbnails no finer than they need.
            if (crowded(nodes[root], w, h, true)) {
                thumbnails_.stamp(out, target.paints, map, thumbnail(scene, root, std::max(w, h), target.budget),
                                  root_placement);
                return;
            }
        }
    }
    scratch.on_path.assign(nodes.size(), false);
    scratch.stack.clear();
    scratch.drawn.clear();
    draw_own(nodes[root], root_placement);
    scratch.stack.push_back({root, root_placement, 0, 0});
    scratch.on_path[root] = true;
    while (!scratch.stack.empty()) {
        if (out_of_budget()) break;
        WalkFrame& top = scratch.stack.back();
        const RenderCache::Node& node = nodes[top.node];
        if (top.next_child == node.child_count) {
            scratch.on_path[top.node] = false;
            scratch.stack.pop_back();
            continue;
        }
        const RenderCache::Child& c = render_cache.children(node)[top.next_child];
        const RenderCache::Node& child = nodes[c.node];
        const auto next_child = [&] {
            ++top.next_child;
            top.next_copy = 0;
        };
        // The root is level 0, what it places level 1: a child is one level below its frame.
        const auto beyond_depth = [&] { return target.max_depth && scratch.stack.size() > *target.max_depth; };
        if (scratch.on_path[c.node]) {
            next_child();
            continue;
        }
        // Which copy comes next: the one placement, or an array's next copy
        // in view.
        uint64_t copy = top.next_copy;
        if (!c.repetition) {
            if (copy > 0) {
                next_child();
                continue;
            }
        } else {
            const ArrayView array(c, top.placement, child, visible);
            if (copy == 0 && beyond_depth() && array.all_copies && array.dense(map.scale)) {
                // Too many copies to outline one by one: the box of them all.
                if (target.hidden != nullptr) target.hidden->push_back({*array.all_copies, child.cell});
                next_child();
                continue;
            }
            if (copy == 0 && target.summaries && array.dense(map.scale)) {
                // More copies in view than pixels: the array as one summary.
                draw_array_summary(render_cache, out, target, child, array);
                next_child();
                continue;
            }
            const std::optional<uint64_t> next = array.next_in_view(copy);
            if (!next) {
                next_child();
                continue;
            }
            copy = *next;
        }
        top.next_copy = copy + 1;
        const geo::Translate placement = top.placement + c.copy(copy);
        if (beyond_depth()) {
            // Not walked: its box, unless that is too small to outline, when it is summarised as ever.
            if (const auto box = RenderCache::placed_exactly(child.box, placement); box && !box->is_empty() &&
                                                                                    !outside(*box, visible)) {
                const double w = map.scale * width_of(*box), h = map.scale * height_of(*box);
                if (target.summaries && w < target.summary_below && h < target.summary_below)
                    draw_summary(child, *box);
                else if (target.hidden != nullptr)
                    target.hidden->push_back({*box, child.cell});
            }
            continue;
        }
        if (child.bounded) {
            if (const auto box = RenderCache::placed_exactly(child.box, placement)) {
                if (box->is_empty() || outside(*box, visible)) continue;
                // The same cell placed the same way again (stacked copies)
                // draws the same pixels: once is enough. Small ones cost
                // less to draw again than to look up; past kMaxStacked
                // placements remembered, the rest are drawn again (the
                // budget bounds that), so that copies all distinct do not
                // grow the set with every one drawn.
                if (std::max(width_of(*box), height_of(*box)) * map.scale >= kStackedPoints &&
                    scratch.drawn.size() < kMaxStacked &&
                    !scratch.drawn.insert({c.node, placement.offset.x, placement.offset.y, placement.orientation.code()}).second)
                    continue;
                if (target.summaries) {
                    const double w = map.scale * width_of(*box), h = map.scale * height_of(*box);
                    if (w < target.summary_below && h < target.summary_below) {
                        draw_summary(child, *box);
                        continue;
                    }
                    if (target.thumbnails && crowded(child, w, h)) {
                        thumbnails_.stamp(out, target.paints, map,
                                          thumbnail(scene, c.node, std::max(w, h), target.budget), placement);
                        continue;
                    }
                }
            }
        }
        draw_own(child, placement);
        scratch.on_path[c.node] = true;
        scratch.stack.push_back({c.node, placement, 0, 0});  // `top` is not used after this
    }
}

void LayoutCanvas::draw_summary(const RenderCache& cache, const WalkTarget& target, const RenderCache::Node& node,
                                const geo::AABB& box) {
    // In the fill of each visible layer the cell holds, as strong as the
    // layer covers the box but never under a quarter of a full fill, so that
    // a sparse cell still shows where it is.
    const Rect r = target.map.rect(box);
    for (const RenderCache::Coverage& c : cache.coverage(node)) {
        if (target.paints.find(c.layer) == nullptr) continue;
        const float strength = kSummaryFloor + (1 - kSummaryFloor) * std::clamp(c.fraction, 0.0f, 1.0f);
        target.out.cover_rect(target.out.plane(c.layer), r,
                              static_cast<uint8_t>(std::lround(strength * bits::kCoverage)));
    }
}

void LayoutCanvas::draw_rest(const RenderCache& cache, const WalkTarget& target, WalkScratch& scratch) {
    const std::span<const RenderCache::Node> nodes = cache.nodes();
    const geo::AABB& visible = target.visible;
    size_t drawn = 0;
    // The nodes from the root down to the frame at hand: a child among them
    // would close a cycle, which the walk does not follow. (The nodes of the
    // frames further up are on the path too, but reached through these.)
    std::vector<bool> above(nodes.size());
    for (const WalkFrame& f : scratch.stack) {
        above[f.node] = true;
        const RenderCache::Node& node = nodes[f.node];
        const std::span<const RenderCache::Child> children = cache.children(node);
        geo::AABB rest = geo::AABB::empty();  // of the boxes past kRestSummaries
        for (uint32_t k = f.next_child; k < node.child_count; ++k) {
            const RenderCache::Child& c = children[k];
            const RenderCache::Node& child = nodes[c.node];
            if (!child.bounded || above[c.node]) continue;
            // The copies of an array not walked yet are all taken: its box is that of all of them.
            std::optional<geo::AABB> box;
            std::optional<ArrayView> array;
            if (c.repetition) {
                array.emplace(c, f.placement, child, visible);
                box = array->all_copies;
            } else {
                box = RenderCache::placed_exactly(child.box, f.placement + c.translate);
            }
            if (!box || box->is_empty() || outside(*box, visible)) continue;
            const geo::AABB shown{{std::max(box->min.x, visible.min.x), std::max(box->min.y, visible.min.y)},
                                  {std::min(box->max.x, visible.max.x), std::min(box->max.y, visible.max.y)}};
            if (drawn == kRestSummaries) {
                rest = geo::union_of(rest, shown);
                continue;
            }
            ++drawn;
            if (array)
                draw_array_summary(cache, target.out, target, child, *array);
            else
                draw_summary(cache, target, child, shown);
        }
        if (!rest.is_empty()) draw_summary(cache, target, node, rest);
    }
    scratch.stack.clear();
}

// A thumbnail costs each of its layers' pixels, a shape several times a
// pixel.
bool LayoutCanvas::crowded(const RenderCache::Node& node, double w, double h, bool own) {
    constexpr double kShapeCost = 8;  // pixels of a stamp that cost what one small shape does
    if (std::max(w, h) > (own ? Thumbnails::kRootCells : Thumbnails::kCells)) return false;
    const auto layers = static_cast<double>(std::max<uint32_t>(node.coverage_count, 1));
    const double shapes = static_cast<double>(own ? node.own_shapes : node.shapes);
    return shapes * kShapeCost > (w + 1) * (h + 1) * layers;
}

// An array's summary: the part of the box of all its copies that is in view,
// in each layer as strongly as the copies cover the lattice with it.
void LayoutCanvas::draw_array_summary(const RenderCache& cache, Raster& out, const WalkTarget& target,
                                      const RenderCache::Node& child, const ArrayView& array) {
    const geo::AABB& all = *array.all_copies;
    const geo::AABB shown{{std::max(all.min.x, target.visible.min.x), std::max(all.min.y, target.visible.min.y)},
                          {std::min(all.max.x, target.visible.max.x), std::min(all.max.y, target.visible.max.y)}};
    const Rect r = target.map.rect(shown);
    const double density = array.density();
    for (const RenderCache::Coverage& cov : cache.coverage(child)) {
        if (target.paints.find(cov.layer) == nullptr) continue;
        const double fraction = std::clamp(static_cast<double>(cov.fraction) * density, 0.0, 1.0);
        const double strength = kSummaryFloor + (1 - kSummaryFloor) * fraction;
        out.cover_rect(out.plane(cov.layer), r, static_cast<uint8_t>(std::lround(strength * bits::kCoverage)));
    }
}

// A node's thumbnail: the node drawn on its own, unplaced, into a grid over
// its box whose longer side has a power of two cells, at least `pixels` and
// at most kThumbnailCells (made again, finer, when a larger stamp needs it),
// every layer as if visible (a stamp leaves out the hidden ones), cells
// placed inside it summarised as on the canvas; then halved again and again,
// each cell of a level holding what the four below it hold, so that a stamp
// of any size finds a level whose cells are at least its pixels.
Thumbnail& LayoutCanvas::thumbnail(const CanvasScene& scene, uint32_t node, double pixels, WalkBudget* budget) {
    const RenderCache& render_cache = scene.cache;
    Thumbnail& t = thumbnails_.of(node, render_cache.nodes().size(),
                                  Thumbnails::Key{render_cache.generation(), fill_digest(scene.styles)});
    int cells = 8;
    while (cells < pixels && cells < Thumbnails::kRootCells) cells *= 2;
    if (t.cells >= cells) return t;
    t.cells = cells;
    const RenderCache::Node& n = render_cache.nodes()[node];
    t.box = n.box;
    const double bw = width_of(n.box), bh = height_of(n.box);
    const double side = std::max({bw, bh, 1.0});
    t.cells_per_unit = cells / side;
    const int nx = std::clamp(static_cast<int>(std::ceil(bw * t.cells_per_unit)), 1, cells);
    const int ny = std::clamp(static_cast<int>(std::ceil(bh * t.cells_per_unit)), 1, cells);

    // Thumbnails are made inside walks that make thumbnails in turn, each
    // level with scratch of its own; past a depth the cells inside are drawn
    // shape by shape instead, so that a deep hierarchy never nests deep.
    if (thumbnail_scratch_.size() <= thumbnail_depth_)
        thumbnail_scratch_.push_back(std::make_unique<ThumbnailScratch>());
    ThumbnailScratch& scratch = *thumbnail_scratch_[thumbnail_depth_];
    Raster& grid = scratch.raster;
    grid.reset({{0, 0}, {static_cast<float>(nx), static_cast<float>(ny)}});
    const LayerPaints paints(scene.styles, true, true);
    ScreenMap map(scene.viewport);
    map.scale = t.cells_per_unit;
    map.ox = -static_cast<double>(n.box.min.x) * t.cells_per_unit;
    map.oy = static_cast<double>(n.box.max.y) * t.cells_per_unit;
    // The walk starts at the cache's root: draw this node as the root for the while.
    const uint32_t saved_root = walk_root_;
    walk_root_ = node;
    struct Restore {
        uint32_t& root;
        uint32_t value;
        ~Restore() { root = value; }
    } restore{walk_root_, saved_root};
    ++thumbnail_depth_;
    struct Leave {
        size_t& depth;
        ~Leave() { --depth; }
    } leave{thumbnail_depth_};
    // A budget of its own, as for a canvas of its cells, so that what it
    // holds does not depend on what the frame spent before; the frame is
    // charged what it took.
    WalkBudget own(WalkBudget::for_pixels(static_cast<double>(nx) * ny));
    walk_nodes(scene,
               {grid, paints, map, n.box, 1.0, true, thumbnail_depth_ < kThumbnailNesting, false, std::nullopt, nullptr,
                &own},
               geo::Translate{}, scratch.walk);
    if (budget != nullptr) budget->spend(own.spent());

    t.take_levels(grid, nx, ny);
    return t;
}

void LayoutCanvas::draw_flattened(const CanvasScene& scene, Raster& out, const Rect& area,
                                  std::span<const std::pair<int16_t, geo::Shape>> shapes) const {
    const geo::AABB visible = scene.viewport.visible_world_box(area);
    const LayerPaints paints(scene.styles, hatch_spacing(scene.viewport) >= 2);
    const ScreenMap map(scene.viewport);
    std::vector<Point> points;
    const geo::Translate identity;
    for (const auto& [layer, shape] : shapes) {
        const LayerPaint* paint = paints.find(layer);
        if (paint == nullptr) continue;
        ShapePainter{out, map, visible, identity, *paint, points}.draw(shape);
    }
}

void LayoutCanvas::draw_cell_boxes(const CanvasScene& scene, DrawList& out, const Rect& area, const geo::AABB& visible) {
    if (!scene.selected_cell) return;
    const db::Library& library = scene.design.library;
    const Viewport& viewport = scene.viewport;
    const db::Cell* cell = library.get_cell(*scene.selected_cell);
    if (cell == nullptr) return;
    LabelSpace* const labels = scene.tidy_labels ? &space_ : nullptr;
    const geo::AABB& own = cell->boundary_box();
    if (!own.is_empty() && !outside(own, visible))
        draw_aabb_label(viewport, out, area, own, cell->name(), kWhite, true, labels);

    // Which instances show a box: worked out again only when the view changes
    // (the list is kept with the picture). Copies stacked on one another
    // would draw the same outline and write over one label with another:
    // the first of them is drawn.
    if (box_key_ != key_) {
        box_key_ = key_;
        boxes_.clear();
        std::unordered_set<geo::AABB, AabbHash> seen;
        const auto& instances = cell->instances();
        for (size_t k = 0; k < instances.size(); ++k) {
            const db::Instance& instance = instances[k];
            const db::Cell* target = library.get_cell(instance.cell_id);
            if (target == nullptr) continue;
            // The target's box as it stands, not its placed outline: nothing is
            // rebuilt per frame. An array's box holds all its copies. A
            // placement by any angle or magnification: the box of the
            // target's box moved corner by corner.
            geo::AABB box = target->boundary_box().transform(instance.translate);
            if (instance.is_complex()) {
                box = placed_box(target->boundary_box(), instance.similarity(),
                                 instance.repetition ? instance.repetition->span() : db::Repetition::Span{});
            } else if (instance.repetition) {
                if (const auto all = RenderCache::placed_exactly(target->boundary_box(), instance.translate,
                                                                 instance.repetition->span()))
                    box = *all;
            }
            if (box.is_empty() || outside(box, visible)) continue;
            const Rect r = viewport.screen_rect(box);
            if (r.width() < kMinInstancePoints && r.height() < kMinInstancePoints) continue;
            if (seen.insert(box).second) boxes_.push_back({k, box});
        }
    }
    const float marker = marker_radius(viewport.scale);
    for (const auto& [k, box] : boxes_) {
        const db::Instance& instance = cell->instances()[k];
        const db::Cell* target = library.get_cell(instance.cell_id);
        draw_aabb_label(viewport, out, area, box, cell->instance_name(instance), kWhite, true, labels);
        draw_aabb_label(viewport, out, area, box, target->name(), kSecondaryText, false, labels);  // its grey outline over the white
        const Point origin = viewport.world_to_screen(instance.translate.offset);
        if (within(area, marker, origin)) out.circle(origin, marker, kInstanceOrigin);
    }
}

void LayoutCanvas::draw_aabb_label(const Viewport& viewport, DrawList& out, const Rect& area, const geo::AABB& box,
                                   std::string_view text, Rgba colour, bool primary, LabelSpace* space) {
    const Rect r = viewport.screen_rect(box);
    out.rect(r, 0, Rgba::transparent(), 1, primary ? kWhite : kSecondaryOutline);
    if (primary && within(area, kOriginMarkerReach, viewport.offset))
        out.circle(viewport.offset, marker_radius(viewport.scale), kWhite);

    const double size = std::clamp(height_of(box) * 0.025 * viewport.scale, 0.0, kMaxLabelSize);
    if (size < kMinLabelSize) return;
    const float text_size = static_cast<float>(size);
    const Point anchor{primary ? r.min.x : r.max.x, r.min.y};
    if (!within(area, 2 * text_size, anchor)) return;
    if (space != nullptr) {
        // On the box's top edge, within its width, and over no other text.
        const float width = text_width(text, text_size, FontFamily::Proportional);
        if (width > r.width()) return;
        const TextAnchor a = primary ? TextAnchor::BottomLeft : TextAnchor::BottomRight;
        if (!space->claim(text_box(anchor, a, width, text_size * static_cast<float>(text_lines(text))))) return;
    }
    out.text(anchor, primary ? TextAnchor::BottomLeft : TextAnchor::BottomRight, text, text_size,
             FontFamily::Proportional, colour);
}

namespace {

// Where the read-outs go in `area`, and the most room each may take: the
// pointer's position is reserved at its widest, so that texts near it do not
// come and go as the pointer moves.
constexpr float kPointerReadoutWidth = 190;  // "X: -2147483.648 µm" in monospace 14
constexpr float kFrameReadoutWidth = 175;    // "Frame Time: 10000.00 ms" in monospace 12
Point grid_label_at(const Rect& area) { return {area.min.x + 10, area.min.y + 10}; }
Point pointer_readout_at(const Rect& area) { return {area.min.x + 10, area.max.y - 30}; }
Point frame_readout_at(const Rect& area) { return {area.max.x - 10, area.max.y - 10}; }

Rect grown(const Rect& r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }

// A translucent dark plate behind a read-out, so that it reads over any fill.
void plate(DrawList& out, const Rect& box) { draw_plate(out, box, kPlateMargin); }

std::optional<std::string> grid_label_of(const CanvasScene& scene) {
    const auto step = grid_step_microns(static_cast<double>(scene.design.technology.dbu_uu), scene.viewport.scale);
    if (!step) return std::nullopt;
    return grid_label(*step);
}

}  // namespace

void LayoutCanvas::reserve_readouts(const CanvasScene& scene, LabelSpace& space, const Rect& area) {
    if (const auto label = grid_label_of(scene))
        space.take(grown(text_box(grid_label_at(area), TextAnchor::TopLeft, text_width(*label, 12, FontFamily::Monospace), 12),
                         kPlateMargin));
    space.take(grown(text_box(pointer_readout_at(area), TextAnchor::BottomLeft, kPointerReadoutWidth, 28), kPlateMargin));
    space.take(grown(text_box(frame_readout_at(area), TextAnchor::BottomRight, kFrameReadoutWidth, 12), kPlateMargin));
}

void LayoutCanvas::draw_readouts(const CanvasScene& scene, DrawList& out, const Rect& area, const FrameInput& input) {
    const Viewport& viewport = scene.viewport;
    // The grid's scale, over the layout rather than under it.
    if (const auto label = grid_label_of(scene)) {
        plate(out, text_box(grid_label_at(area), TextAnchor::TopLeft, text_width(*label, 12, FontFamily::Monospace), 12));
        out.text(grid_label_at(area), TextAnchor::TopLeft, *label, 12, FontFamily::Monospace, kGridLabel);
    }
    char text[128];
    if (input.pointer) {
        // Anywhere over the window, the side panels included: the read-out
        // then names a point beside the canvas.
        const geo::Vertex world = viewport.screen_to_world(*input.pointer);
        const auto dbu = static_cast<float>(scene.design.technology.dbu_uu);
        const float x = static_cast<float>(world.x) / dbu, y = static_cast<float>(world.y) / dbu;
        int n = format_fixed(text, sizeof text, "X: ", x, 3, " \xC2\xB5m\n");
        n += format_fixed(text + n, sizeof text - static_cast<size_t>(n), "Y: ", y, 3, " \xC2\xB5m");
        const std::string_view shown{text, static_cast<size_t>(n)};
        plate(out, text_box(pointer_readout_at(area), TextAnchor::BottomLeft, text_width(shown, 14, FontFamily::Monospace), 28));
        out.text(pointer_readout_at(area), TextAnchor::BottomLeft, shown, 14, FontFamily::Monospace, kWhite);
    }
    const int n = format_fixed(text, sizeof text, "Frame Time: ", scene.frame_time_ms, 2, " ms");
    const std::string_view shown{text, static_cast<size_t>(n)};
    plate(out, text_box(frame_readout_at(area), TextAnchor::BottomRight, text_width(shown, 12, FontFamily::Monospace), 12));
    out.text(frame_readout_at(area), TextAnchor::BottomRight, shown, 12, FontFamily::Monospace, kFrameTime);
}

}  // namespace viewer
