// The layout canvas without a window: which shapes reach the draw list and
// how (culling, size threshold, fills, outlines, hatching, meshes, paths),
// the boxes and labels of the selected cell and its instances, and the
// read-outs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/core/printers.hpp"
#include "viewer/app.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::DrawList;
using viewer::FrameInput;
using viewer::LayoutViewer;
using viewer::Point;
using viewer::Rect;

const Rect kArea{{0, 0}, {800, 600}};  // with the initial viewport: origin at (400, 300), 10 units a point

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
Shape polygon(std::vector<Vertex> v) { return {Polygon(std::move(v))}; }
Shape path(std::vector<Vertex> v, int32_t width) { return {Path(v, width, EndStyle::Butt)}; }

// An L: concave, so it is filled through its triangles.
Shape ell(int32_t x, int32_t y) {
    return polygon({{x, y}, {x + 800, y}, {x + 800, y + 200}, {x + 200, y + 200}, {x + 200, y + 600}, {x, y + 600}});
}

constexpr db::Rgba kLayerColour{200, 100, 40, 255};
viewer::Rgba as_viewer(db::Rgba c) { return {c.r, c.g, c.b, c.a}; }

// A design whose layers 1 to 3 are drawn in `fill` and kLayerColour. A
// database unit of 0 turns the grid off, so the draw list holds only what the
// canvas itself adds.
struct Scene {
    Library library{"lib"};
    Technology technology;

    explicit Scene(FillStyle fill = FillStyle::Solid, uint32_t dbu_uu = 0) {
        technology.dbu_uu = dbu_uu;
        for (uint8_t l = 1; l <= 3; ++l)
            technology.add_layer_def({l}, "l" + std::to_string(l), {"l", kLayerColour, true, fill});
    }
    CellId add(Cell cell) { return library.add_cell(std::move(cell)); }
    LayoutViewer viewer(bool boxes = false) const {
        LayoutViewer v(Design{technology, library});
        v.show_drc_boundaries = boxes;
        return v;
    }
};

// A top cell holding `shapes` on layer 1, nothing else.
LayoutViewer viewer_of(std::vector<Shape> shapes, FillStyle fill = FillStyle::Solid) {
    Scene scene(fill);
    Cell top("top");
    for (Shape& s : shapes) top.add_shape({1}, std::move(s));
    scene.add(top);
    return scene.viewer();
}

DrawList draw(LayoutViewer& v, const Rect& area = kArea, const FrameInput& input = {}) {
    DrawList out;
    v.canvas(area, input, out);
    return out;
}

viewer::Rgba hatch_colour() { return {100, 50, 20, 128}; }

// The frame-time text is always there; these are the texts before it.
std::vector<viewer::TextCmd> texts_but_frame_time(const DrawList& out) {
    std::vector<viewer::TextCmd> texts(out.texts().begin(), out.texts().end());
    if (!texts.empty()) texts.pop_back();
    return texts;
}

// Twice the signed area of a screen polygon.
double twice_area(std::span<const Point> p) {
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point a = p[i], b = p[(i + 1) % p.size()];
        sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return sum;
}

// ---------------------------------------------------------------- which shapes are drawn

TEST(CanvasShapes, CullingAndTheHalfPointThreshold) {
    struct Case {
        const char* name;
        Shape shape;
        bool drawn;
    };
    const Case cases[] = {
        {"4 x 4 units is 0.4 points: skipped", rect(0, 0, 4, 4), false},
        {"5 x 4: 0.5 points wide, drawn", rect(0, 0, 5, 4), true},
        {"4 x 5: 0.5 points high, drawn", rect(0, 0, 4, 5), true},
        {"corners given the other way round", rect(5, 4, 0, 0), true},
        {"a tiny polygon", polygon({{0, 0}, {4, 0}, {4, 4}}), false},
        {"a short path is measured with its end allowance", path({{0, 0}, {2, 0}}, 4), true},
        {"left of the view", rect(-5000, 0, -4001, 100), false},
        {"touching the view's left edge", rect(-5000, 0, -4000, 100), true},
        {"above the view", rect(0, 3001, 100, 3100), false},
        {"straddling the view's corner", rect(3900, 2900, 9000, 9000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = viewer_of({c.shape});
        const DrawList out = draw(v);
        EXPECT_EQ(out.size(), c.drawn ? 2u : 1u);  // the shape, and the frame time
    }
}

// A hidden layer is hidden everywhere: in the cell and in every placed copy.
TEST(CanvasShapes, HiddenLayersInTheCellAndInInstances) {
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 100, 100));
    leaf.add_shape({2}, rect(0, 0, 50, 50));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    top.add_shape({1}, rect(-500, -500, -400, -400));
    top.add_shape({2}, rect(-300, -300, -200, -200));
    top.add_instance({"a", leaf_id, {{1000, 0}, Orientation::R90}}, scene.library);
    top.add_instance({"b", leaf_id, {{0, 1000}, Orientation::MX}}, scene.library);
    scene.add(top);

    struct Case {
        const char* name;
        bool show1, show2;
        size_t rects;
    };
    const Case cases[] = {
        {"all shown", true, true, 6},
        {"layer 1 hidden", false, true, 3},
        {"layer 2 hidden", true, false, 3},
        {"both hidden", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = scene.viewer();
        v.view_config.styles.at(1).visible = c.show1;
        v.view_config.styles.at(2).visible = c.show2;
        const DrawList out = draw(v);
        EXPECT_EQ(out.rects().size(), c.rects);
        // What is left is exactly the shown layers' shapes, in their places.
        std::vector<Rect> want;
        for (const auto& [layer, shape] : v.render_cache.flattened())
            if ((layer == 1 && c.show1) || (layer == 2 && c.show2)) want.push_back(v.viewport.screen_rect(shape.aabb()));
        std::vector<Rect> got;
        for (const auto& r : out.rects()) got.push_back(r.box);
        EXPECT_EQ(got, want);
    }
}

// Zoomed out, whole layers of shapes too small to draw are skipped; a layer
// with one large shape among small ones still draws it, and selecting another
// cell (whose layers take the same places in the cache) is seen at once.
TEST(CanvasShapes, SmallShapesSkippedRunByRun) {
    Scene scene;
    Cell small("small"), mixed("mixed");
    for (int i = 0; i < 10; ++i) {
        small.add_shape({1}, rect(i * 10, 0, i * 10 + 4, 4));
        mixed.add_shape({1}, rect(i * 10, 0, i * 10 + 4, 4));
    }
    mixed.add_shape({1}, rect(0, 0, 4, 1000));
    const CellId small_id = scene.add(small);
    const CellId mixed_id = scene.add(mixed);
    LayoutViewer v = scene.viewer();
    const struct {
        CellId cell;
        size_t rects;
    } steps[] = {{small_id, 0}, {mixed_id, 1}, {small_id, 0}, {mixed_id, 1}};
    for (const auto& step : steps) {
        v.set_selected_cell(step.cell);
        const DrawList out = draw(v);
        ASSERT_EQ(out.rects().size(), step.rects);
        if (step.rects == 1) {
            EXPECT_EQ(out.rects()[0].box, v.viewport.screen_rect({{0, 0}, {4, 1000}}));
        }
    }
}

// A layer with no style at all (the map is edited by hand here) is skipped,
// and the others still draw.
TEST(CanvasShapes, LayerWithoutStyleIsSkipped) {
    Scene scene;
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 100, 100));
    top.add_shape({2}, rect(0, 0, 100, 100));
    scene.add(top);
    LayoutViewer v = scene.viewer();
    v.view_config.styles.erase(1);
    EXPECT_EQ(draw(v).rects().size(), 1u);
    v.view_config.styles.clear();
    EXPECT_TRUE(draw(v).rects().empty());
}

// ---------------------------------------------------------------- colours, fills and outlines

// The fill and hatch colours against the literal conversion: decode to
// linear, premultiply, scale all four components, unmultiply, encode, and
// premultiply in 8-bit sRGB. Each byte must be a nearest rounding of the
// exact value.
double srgb_to_linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

void expect_faded(viewer::Rgba got, db::Rgba c, double factor) {
    const double alpha = factor;  // layer colours are opaque
    const auto exact = [&](uint8_t v) {
        const double linear_premultiplied = srgb_to_linear(v / 255.0) * 1.0 * factor;
        return linear_to_srgb(linear_premultiplied / alpha) * alpha * 255;
    };
    EXPECT_LE(std::abs(got.r - exact(c.r)), 0.5 + 1e-9) << int{got.r};
    EXPECT_LE(std::abs(got.g - exact(c.g)), 0.5 + 1e-9) << int{got.g};
    EXPECT_LE(std::abs(got.b - exact(c.b)), 0.5 + 1e-9) << int{got.b};
    EXPECT_LE(std::abs(got.a - alpha * 255), 0.5 + 1e-9) << int{got.a};
}

TEST(CanvasColours, FillAt30AndHatchAt50Percent) {
    const db::Rgba colours[] = {{255, 255, 255, 255}, {200, 100, 40, 255}, {1, 2, 3, 255}, {0, 0, 0, 255},
                                {148, 17, 233, 255}};
    for (const db::Rgba c : colours) {
        SCOPED_TRACE(testing::Message() << int{c.r} << "," << int{c.g} << "," << int{c.b});
        Scene scene;
        scene.technology.add_layer_def({1}, "solid", {"s", c, true, FillStyle::Solid});
        scene.technology.add_layer_def({2}, "hatched", {"h", c, true, FillStyle::Horizontal});
        Cell top("top");
        top.add_shape({1}, rect(0, 0, 1000, 1000));
        top.add_shape({2}, rect(0, 0, 1000, 1000));
        scene.add(top);
        LayoutViewer v = scene.viewer();
        const DrawList out = draw(v);
        ASSERT_EQ(out.rects().size(), 2u);
        const auto solid = std::find_if(out.rects().begin(), out.rects().end(),
                                        [](const viewer::RectCmd& r) { return r.fill.a != 0; });
        ASSERT_NE(solid, out.rects().end());
        expect_faded(solid->fill, c, 0.3);
        ASSERT_FALSE(out.lines().empty());
        expect_faded(out.lines()[0].colour, c, 0.5);
    }
    // The two values an opaque white gives.
    LayoutViewer v = viewer_of({rect(0, 0, 1000, 1000)});
    v.view_config.styles.at(1).color = {255, 255, 255, 255};
    EXPECT_EQ(draw(v).rects()[0].fill, (viewer::Rgba{77, 77, 77, 77}));
    v.view_config.styles.at(1).fill = FillStyle::Vertical;
    EXPECT_EQ(draw(v).lines()[0].colour, (viewer::Rgba{128, 128, 128, 128}));
}

TEST(CanvasShapes, FillAndOutlineByStyleAndKind) {
    const viewer::Rgba c = as_viewer(kLayerColour);
    const viewer::Rgba fill{60, 30, 12, 77};
    const viewer::Rgba none = viewer::Rgba::transparent();
    struct Case {
        const char* name;
        FillStyle style;
        Shape shape;
        size_t rects, polylines, meshes;
        viewer::Rgba fill;    // of the rectangle, polyline or mesh
        float stroke_width;   // of the rectangle or the outline polyline
        bool hatched;
    };
    const Case cases[] = {
        {"solid rectangle: filled and outlined", FillStyle::Solid, rect(0, 0, 1000, 1000), 1, 0, 0, fill, 1, false},
        {"no-fill rectangle: outline only", FillStyle::NoFill, rect(0, 0, 1000, 1000), 1, 0, 0, none, 1, false},
        {"hatched rectangle: outline and hatch", FillStyle::Diagonal, rect(0, 0, 1000, 1000), 1, 0, 0, none, 1, true},
        {"solid convex polygon: filled, no outline", FillStyle::Solid, polygon({{0, 0}, {1000, 0}, {500, 900}}), 0, 1, 0,
         fill, 0, false},
        {"solid concave polygon: a mesh, no outline", FillStyle::Solid, ell(0, 0), 0, 0, 1, fill, 0, false},
        {"no-fill polygon: outline only", FillStyle::NoFill, ell(0, 0), 0, 1, 0, none, 1, false},
        {"hatched polygon: outline only", FillStyle::Vertical, polygon({{0, 0}, {1000, 0}, {500, 900}}), 0, 1, 0, none,
         1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LayoutViewer v = viewer_of({k.shape}, k.style);
        const DrawList out = draw(v);
        ASSERT_EQ(out.rects().size(), k.rects);
        ASSERT_EQ(out.polylines().size(), k.polylines);
        ASSERT_EQ(out.meshes().size(), k.meshes);
        EXPECT_EQ(!out.lines().empty(), k.hatched);
        if (k.rects == 1) {
            const viewer::RectCmd& r = out.rects()[0];
            EXPECT_EQ(r.box, v.viewport.screen_rect(k.shape.aabb()));
            EXPECT_EQ(r.corner_radius, 0);
            EXPECT_EQ(r.fill, k.fill);
            EXPECT_EQ(r.stroke_width, k.stroke_width);
            EXPECT_EQ(r.stroke, c);
        }
        if (k.polylines == 1) {
            const viewer::PolylineCmd& p = out.polylines()[0];
            const auto points = out.points_of(p);
            const Vertices vs = std::get<Polygon>(k.shape.kind).vertices();
            EXPECT_EQ(p.fill, k.fill);
            EXPECT_EQ(p.stroke_width, k.stroke_width);
            if (k.stroke_width > 0) {
                // The outline: every vertex, then the first again, open.
                EXPECT_FALSE(p.closed);
                EXPECT_EQ(p.stroke, c);
                ASSERT_EQ(points.size(), vs.size() + 1);
                EXPECT_EQ(points.back(), points.front());
            } else {
                EXPECT_TRUE(p.closed);
                ASSERT_EQ(points.size(), vs.size());
            }
            for (size_t i = 0; i < vs.size(); ++i) EXPECT_EQ(points[i], v.viewport.world_to_screen(vs[i]));
        }
        if (k.meshes == 1) {
            EXPECT_EQ(out.colours_of(out.meshes()[0])[0], k.fill);
        }
    }
}

// ---------------------------------------------------------------- concave polygons as meshes

// Under every placement the mesh's triangles cover the placed polygon: their
// areas sum to its area, and no corner leaves its box.
TEST(CanvasMeshes, TrianglesCoverThePlacedPolygon) {
    const Shape shapes[] = {
        ell(0, 0),
        polygon({{0, 0}, {600, 0}, {600, 600}, {300, 100}, {0, 600}}),                         // a notch
        polygon({{0, 0}, {0, 700}, {100, 700}, {100, 100}, {500, 100}, {500, 0}}),              // clockwise
        polygon({{0, 0}, {900, 0}, {900, 900}, {700, 900}, {700, 200}, {200, 200}, {200, 900}, {0, 900}}),  // U
    };
    for (const Shape& shape : shapes) {
        for (uint8_t code = 0; code < Orientation::kCount; ++code) {
            const Orientation o = *Orientation::from_code(code);
            SCOPED_TRACE(testing::Message() << o.name() << " " << std::get<Polygon>(shape.kind).vertex_count());
            Scene scene;
            Cell leaf("leaf");
            leaf.add_shape({1}, shape);
            const CellId leaf_id = scene.add(leaf);
            Cell top("top");
            top.add_instance({"i", leaf_id, {{-300, 200}, o}}, scene.library);
            scene.add(top);
            LayoutViewer v = scene.viewer();
            const DrawList out = draw(v);
            ASSERT_EQ(out.meshes().size(), 1u);
            const viewer::MeshCmd& mesh = out.meshes()[0];
            const auto positions = out.positions_of(mesh);
            const auto indices = out.indices_of(mesh);

            const Shape placed = shape.transform({{-300, 200}, o});
            std::vector<Point> outline;
            for (Vertex p : std::get<Polygon>(placed.kind).vertices()) outline.push_back(v.viewport.world_to_screen(p));
            double covered = 0;
            for (size_t t = 0; t < indices.size(); t += 3) {
                const Point tri[3] = {positions[indices[t]], positions[indices[t + 1]], positions[indices[t + 2]]};
                covered += std::abs(twice_area(tri));
            }
            EXPECT_NEAR(covered, std::abs(twice_area(outline)), 1e-3);
            const Rect box = v.viewport.screen_rect(placed.aabb());
            for (Point p : positions) {
                EXPECT_TRUE(p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y);
            }
        }
    }
}

// ---------------------------------------------------------------- paths

TEST(CanvasPaths, StrokedAtTheirWidthWhateverTheFill) {
    struct Case {
        const char* name;
        int32_t width;
        FillStyle style;
        bool drawn;
    };
    const Case cases[] = {
        {"width 20 at scale 0.1: 2 points", 20, FillStyle::Solid, true},
        {"hatched layers stroke paths too", 20, FillStyle::Diagonal, true},
        {"unfilled layers as well", 20, FillStyle::NoFill, true},
        {"width 0: nothing", 0, FillStyle::Solid, false},
        {"negative width: nothing", -20, FillStyle::Solid, false},
    };
    const std::vector<Vertex> centre{{0, 0}, {1000, 0}, {1000, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = viewer_of({path(centre, c.width)}, c.style);
        const DrawList out = draw(v);
        EXPECT_TRUE(out.rects().empty());
        EXPECT_TRUE(out.lines().empty());
        ASSERT_EQ(out.polylines().size(), c.drawn ? 1u : 0u);
        if (!c.drawn) continue;
        const viewer::PolylineCmd& p = out.polylines()[0];
        EXPECT_FALSE(p.closed);
        EXPECT_EQ(p.fill, viewer::Rgba::transparent());
        EXPECT_FLOAT_EQ(p.stroke_width, static_cast<float>(0.1 * c.width));
        EXPECT_EQ(p.stroke, as_viewer(kLayerColour));
        const auto points = out.points_of(p);
        ASSERT_EQ(points.size(), centre.size());
        for (size_t i = 0; i < centre.size(); ++i) EXPECT_EQ(points[i], v.viewport.world_to_screen(centre[i]));
    }
}

// ---------------------------------------------------------------- hatching

TEST(CanvasHatch, WorldAnchoredSpacingAndThreshold) {
    struct Case {
        const char* name;
        FillStyle style;
        double scale;
        Point offset;
        bool lines;
    };
    const Case cases[] = {
        {"horizontal at 0.1: 25 points apart", FillStyle::Horizontal, 0.1, {400, 300}, true},
        {"vertical, panned off the grid", FillStyle::Vertical, 0.1, {413.25f, 291.5f}, true},
        {"diagonal", FillStyle::Diagonal, 0.1, {407, 300}, true},
        {"diagonal back, zoomed in", FillStyle::DiagonalBack, 0.25, {300.5f, 301.25f}, true},
        {"at 0.008 the spacing is 2 points: still hatched", FillStyle::Horizontal, 0.008, {400, 300}, true},
        {"below 0.008: no hatch", FillStyle::Horizontal, 0.0079, {400, 300}, false},
        {"below 0.008, diagonal", FillStyle::Diagonal, 0.0079, {400, 300}, false},
    };
    // Inside the canvas at every scale below: every line across it is drawn.
    const AABB world{{-1000, -700}, {1700, 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = viewer_of({rect(world.min.x, world.min.y, world.max.x, world.max.y)}, c.style);
        v.viewport.scale = c.scale;
        v.viewport.offset = c.offset;
        const DrawList out = draw(v);
        ASSERT_EQ(out.rects().size(), 1u);
        if (!c.lines) {
            EXPECT_TRUE(out.lines().empty());
            continue;
        }
        ASSERT_GE(out.lines().size(), 2u);
        const Rect r = out.rects()[0].box;
        const float spacing = static_cast<float>(c.scale * 250);
        // The parameter of each line (its screen y, x, x − y or x + y) and the
        // world line it stands for: a multiple of 250 units.
        std::vector<double> at;
        for (const viewer::LineCmd& line : out.lines()) {
            EXPECT_EQ(line.colour, hatch_colour());
            EXPECT_EQ(line.width, 1);
            double s = 0, world_value = 0;
            const Point o = v.viewport.offset;
            switch (c.style) {
            case FillStyle::Horizontal:
                EXPECT_EQ(line.a.y, line.b.y);
                EXPECT_EQ(line.a.x, r.min.x);
                EXPECT_EQ(line.b.x, r.max.x);
                s = line.a.y;
                world_value = (o.y - s) / c.scale;
                break;
            case FillStyle::Vertical:
                EXPECT_EQ(line.a.x, line.b.x);
                EXPECT_EQ(line.a.y, r.min.y);
                EXPECT_EQ(line.b.y, r.max.y);
                s = line.a.x;
                world_value = (s - o.x) / c.scale;
                break;
            case FillStyle::Diagonal:
                EXPECT_NEAR(line.a.x - line.a.y, line.b.x - line.b.y, 1e-3);
                s = line.a.x - line.a.y;
                world_value = (s - (o.x - o.y)) / c.scale;  // x + y in the world
                break;
            default:
                EXPECT_NEAR(line.a.x + line.a.y, line.b.x + line.b.y, 1e-3);
                s = line.a.x + line.a.y;
                world_value = (s - (o.x + o.y)) / c.scale;  // x − y in the world
                break;
            }
            EXPECT_NEAR(world_value / 250, std::round(world_value / 250), 1e-3) << world_value;
            // Both ends on the rectangle's border.
            for (Point p : {line.a, line.b}) {
                EXPECT_TRUE(p.x >= r.min.x - 1e-3 && p.x <= r.max.x + 1e-3 && p.y >= r.min.y - 1e-3 &&
                            p.y <= r.max.y + 1e-3);
            }
            at.push_back(s);
        }
        for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], spacing, 1e-3);
        // Every world line across the rectangle is there: none missing at the ends.
        const auto world_lines = [&](int64_t lo, int64_t hi) { return hi / 250 - (lo + 249) / 250 + 1; };
        const int64_t shifted = 250 * 100;  // keeps the divisions on non-negative numbers
        const auto count = [&](int64_t lo, int64_t hi) { return world_lines(lo + shifted, hi + shifted); };
        switch (c.style) {
        case FillStyle::Horizontal: EXPECT_EQ(at.size(), count(world.min.y, world.max.y)); break;
        case FillStyle::Vertical: EXPECT_EQ(at.size(), count(world.min.x, world.max.x)); break;
        case FillStyle::Diagonal: EXPECT_EQ(at.size(), count(world.min.x + world.min.y, world.max.x + world.max.y)); break;
        default: EXPECT_EQ(at.size(), count(world.min.x - world.max.y, world.max.x - world.min.y)); break;
        }
    }
}

// A diagonal through a corner of the rectangle meets the border three times
// (the corner twice); the segment drawn is the longest one, between the
// first pair that reaches that length: its direction shows which pair won.
TEST(CanvasHatch, DiagonalThroughACornerTakesTheLongestSegment) {
    struct Case {
        const char* name;
        FillStyle style;
        Shape shape;
        Point from, to;  // the segment expected for the line through the corner
    };
    // At scale 0.1 and offset (400, 300), the world box (0, 0)-(1000, 500) is
    // the screen box (400, 250)-(500, 300).
    const Case cases[] = {
        // Kept: (400, 250) twice, then (450, 300).
        {"descending line from the top-left corner", FillStyle::Diagonal, rect(0, 0, 1000, 500), {400, 250}, {450, 300}},
        // Kept: (400, 300), (450, 250), (400, 300): pairs (0,1) and (1,2) tie.
        {"rising line from the bottom-left corner", FillStyle::DiagonalBack, rect(0, 0, 1000, 500), {400, 300},
         {450, 250}},
        // Screen box (350, 250)-(500, 300). Kept: (500, 300), (450, 250), (500, 300).
        {"descending line into the bottom-right corner", FillStyle::Diagonal, rect(-500, 0, 1000, 500), {500, 300},
         {450, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = viewer_of({c.shape}, c.style);
        const DrawList out = draw(v);
        const auto param = [&](Point p) { return c.style == FillStyle::Diagonal ? p.x - p.y : p.x + p.y; };
        const auto line = std::find_if(out.lines().begin(), out.lines().end(),
                                       [&](const viewer::LineCmd& l) { return param(l.a) == param(c.from); });
        ASSERT_NE(line, out.lines().end());
        EXPECT_EQ(line->a, c.from);
        EXPECT_EQ(line->b, c.to);
    }
}

// Zoomed far in on a huge hatched rectangle: only the lines that reach the
// canvas are emitted, not the rectangle's millions.
TEST(CanvasHatch, OnlyLinesNearTheCanvas) {
    LayoutViewer v = viewer_of({rect(-1'000'000'000, -1'000'000'000, 1'000'000'000, 1'000'000'000)}, FillStyle::Diagonal);
    v.viewport.scale = 10;  // 2,500 points between lines: 2e10 units, 8e6 lines in all
    v.viewport.offset = {400, 300};
    const DrawList out = draw(v);
    EXPECT_GE(out.lines().size(), 1u);
    EXPECT_LE(out.lines().size(), 2u);
    for (const viewer::LineCmd& l : out.lines()) {
        // Each line it keeps crosses the canvas.
        const double d = static_cast<double>(l.a.x) - l.a.y;
        EXPECT_GE(d, kArea.min.x - kArea.max.y - 2);
        EXPECT_LE(d, kArea.max.x - kArea.min.y + 2);
    }
}

// ---------------------------------------------------------------- boxes, labels and markers

struct BoxScene {
    Scene scene;
    CellId leaf_id = CellId::detached();
    explicit BoxScene(int32_t leaf_height = 2400, Vertex at = {1000, -1000}, Orientation o = Orientation::R90) {
        Cell leaf("leaf");
        leaf.add_shape({1}, rect(0, 0, 600, leaf_height));
        leaf_id = scene.add(leaf);
        Cell top("top");
        top.add_shape({2}, rect(-2000, -2000, 0, 400));
        top.add_instance({"inst", leaf_id, {at, o}}, scene.library);
        scene.add(top);
    }
};

TEST(CanvasBoxes, CellAndInstanceBoxesLabelsAndMarkers) {
    BoxScene s;
    LayoutViewer v = s.scene.viewer(true);
    const DrawList out = draw(v);
    const Cell& top = *v.design.library.get_cell(*v.selected_cell);
    const AABB inst_box = v.design.library.get_cell(s.leaf_id)->boundary_box().transform(top.instances()[0].translate);

    // The two shapes, then the cell's box, the instance's box twice (white,
    // then grey).
    ASSERT_EQ(out.rects().size(), 5u);
    const Rect cell_rect = v.viewport.screen_rect(top.boundary_box());
    const Rect inst_rect = v.viewport.screen_rect(inst_box);
    const viewer::Rgba white = viewer::Rgba::opaque(255, 255, 255);
    const viewer::Rgba none = viewer::Rgba::transparent();
    const viewer::RectCmd want_rects[] = {
        {cell_rect, 0, none, 1, white},
        {inst_rect, 0, none, 1, white},
        {inst_rect, 0, none, 1, viewer::Rgba::opaque(180, 180, 180)},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const viewer::RectCmd& r = out.rects()[2 + i];
        EXPECT_EQ(r.box, want_rects[i].box);
        EXPECT_EQ(r.fill, none);
        EXPECT_EQ(r.stroke_width, 1);
        EXPECT_EQ(r.stroke, want_rects[i].stroke);
        EXPECT_EQ(r.corner_radius, 0);
    }

    // Texts: the cell's name only (the instance's box is 600 units high after
    // the quarter turn: 1.5 points, too small), then the frame time.
    const auto texts = texts_but_frame_time(out);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(out.text_of(texts[0]), "top");
    EXPECT_EQ(texts[0].anchor, viewer::TextAnchor::BottomLeft);
    EXPECT_EQ(texts[0].family, viewer::FontFamily::Proportional);
    EXPECT_EQ(texts[0].position, cell_rect.min);
    EXPECT_FLOAT_EQ(texts[0].size, 6);  // 2,400 units high: 2400 · 0.025 · 0.1

    // Circles: the world origin for each primary label (the cell's and the
    // instance's), then the instance's origin in yellow, radius 4 · 0.5.
    ASSERT_EQ(out.circles().size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.circles()[i].centre, v.viewport.offset);
        EXPECT_EQ(out.circles()[i].colour, white);
        EXPECT_EQ(out.circles()[i].radius, 2);
    }
    EXPECT_EQ(out.circles()[2].centre, v.viewport.world_to_screen(Vertex{1000, -1000}));
    EXPECT_EQ(out.circles()[2].colour, viewer::Rgba::opaque(255, 255, 0));
    EXPECT_EQ(out.circles()[2].radius, 2);

    v.show_drc_boundaries = false;
    const DrawList plain = draw(v);
    EXPECT_EQ(plain.rects().size(), 2u);
    EXPECT_TRUE(plain.circles().empty());
    EXPECT_TRUE(texts_but_frame_time(plain).empty());
}

TEST(CanvasBoxes, LabelSizeAndPlacement) {
    struct Case {
        const char* name;
        int32_t height;        // of the selected cell's only shape, a box from (0, 0)
        double scale;
        Point offset;
        std::optional<float> size;  // none: no label
    };
    const Case cases[] = {
        {"200 units at 0.1: 0.5 points, no label", 200, 0.1, {400, 300}, std::nullopt},
        {"2,390 units: just below 6", 2390, 0.1, {400, 300}, std::nullopt},
        {"2,400 units: size 6", 2400, 0.1, {400, 300}, 6.0f},
        {"large boxes stop at 128", 100000, 0.1, {400, 10300}, 128.0f},
        // The box is 240 points high: its top edge at offset.y − 240.
        {"anchor 11 points above the canvas: within twice the size", 2400, 0.1, {400, 229}, 6.0f},
        {"anchor 13 points above: no label", 2400, 0.1, {400, 227}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        Cell top("top");
        top.add_shape({1}, rect(0, 0, 100, c.height));
        scene.add(top);
        LayoutViewer v = scene.viewer(true);
        v.viewport.scale = c.scale;
        v.viewport.offset = c.offset;
        const DrawList out = draw(v);
        const auto texts = texts_but_frame_time(out);
        ASSERT_EQ(texts.size(), c.size ? 1u : 0u);
        if (!c.size) continue;
        EXPECT_FLOAT_EQ(texts[0].size, *c.size);
        EXPECT_EQ(texts[0].position, v.viewport.world_to_screen(Vertex{0, c.height}));
        EXPECT_EQ(texts[0].colour, viewer::Rgba::opaque(255, 255, 255));
    }
}

// The secondary label: the target cell's name at the box's top-right corner,
// in grey.
TEST(CanvasBoxes, InstanceLabelsBothSides) {
    BoxScene s(2400, {1000, -1000}, Orientation::R0);  // 2,400 high: size 6
    LayoutViewer v = s.scene.viewer(true);
    const DrawList out = draw(v);
    const auto texts = texts_but_frame_time(out);
    ASSERT_EQ(texts.size(), 3u);  // top (its box is 3,400 high), inst, leaf
    const Rect box = v.viewport.screen_rect({{1000, -1000}, {1600, 1400}});
    EXPECT_EQ(out.text_of(texts[1]), "inst");
    EXPECT_EQ(texts[1].position, box.min);
    EXPECT_EQ(texts[1].anchor, viewer::TextAnchor::BottomLeft);
    EXPECT_EQ(texts[1].colour, viewer::Rgba::opaque(255, 255, 255));
    EXPECT_EQ(out.text_of(texts[2]), "leaf");
    EXPECT_EQ(texts[2].position, (Point{box.max.x, box.min.y}));
    EXPECT_EQ(texts[2].anchor, viewer::TextAnchor::BottomRight);
    EXPECT_EQ(texts[2].colour, viewer::Rgba::opaque(160, 160, 160));
    EXPECT_EQ(texts[2].family, viewer::FontFamily::Proportional);
}

TEST(CanvasBoxes, InstanceThresholdsAndMarkers) {
    struct Case {
        const char* name;
        int32_t leaf_height;   // the leaf is 600 units wide
        Vertex at;
        double scale;
        Point offset;
        bool instance_box;      // the instance's two outlines are drawn
        bool yellow_marker;
        size_t white_markers;   // one per primary label while the origin is near the canvas
    };
    const Case cases[] = {
        {"600 x 2,400 at 0.1", 2400, {1000, -1000}, 0.1, {400, 300}, true, true, 2},
        {"at 0.008: 4.8 x 19.2 points, still drawn", 2400, {1000, -1000}, 0.008, {400, 300}, true, true, 2},
        {"at 0.008 a 600 x 600 leaf is below 5 points both ways", 600, {1000, -1000}, 0.008, {400, 300}, false, false,
         1},
        {"instance outside the view", 2400, {100000, 0}, 0.1, {400, 300}, false, false, 1},
        {"origin marker just beyond the left edge, within its radius", 2400, {-4000 - 19, 0}, 0.1, {400, 300}, true,
         true, 2},
        {"world origin far off: no white marker", 2400, {1000, 0}, 0.1, {-51, 300}, true, true, 0},
        {"world origin 50 points off: marked", 2400, {1000, 0}, 0.1, {-50, 300}, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxScene s(c.leaf_height, c.at, Orientation::R0);
        LayoutViewer v = s.scene.viewer(true);
        v.viewport.scale = c.scale;
        v.viewport.offset = c.offset;
        const DrawList out = draw(v);
        const viewer::Rgba grey = viewer::Rgba::opaque(180, 180, 180);
        const size_t grey_outlines = static_cast<size_t>(std::count_if(
            out.rects().begin(), out.rects().end(), [&](const viewer::RectCmd& r) { return r.stroke == grey; }));
        EXPECT_EQ(grey_outlines, c.instance_box ? 1u : 0u);
        size_t yellow = 0, white = 0;
        for (const viewer::CircleCmd& m : out.circles()) {
            if (m.colour == viewer::Rgba::opaque(255, 255, 0)) {
                ++yellow;
                EXPECT_EQ(m.centre, v.viewport.world_to_screen(c.at));
                EXPECT_FLOAT_EQ(m.radius, 4 * static_cast<float>(std::clamp(c.scale, 0.5, 2.0)));
            } else {
                ++white;
                EXPECT_EQ(m.centre, v.viewport.offset);
            }
        }
        EXPECT_EQ(yellow, c.yellow_marker ? 1u : 0u);
        EXPECT_EQ(white, c.white_markers);
    }
}

TEST(CanvasBoxes, MarkerRadiusFollowsTheScale) {
    for (const double scale : {0.1, 0.5, 1.0, 1.5, 2.0, 40.0}) {
        SCOPED_TRACE(scale);
        BoxScene s(2400, {0, 0}, Orientation::R0);
        LayoutViewer v = s.scene.viewer(true);
        v.viewport.scale = scale;
        const DrawList out = draw(v);
        ASSERT_FALSE(out.circles().empty());
        for (const viewer::CircleCmd& m : out.circles())
            EXPECT_FLOAT_EQ(m.radius, 4 * static_cast<float>(std::clamp(scale, 0.5, 2.0)));
    }
}

// ---------------------------------------------------------------- read-outs and order

TEST(CanvasReadouts, PointerPositionAndFrameTime) {
    struct Case {
        const char* name;
        std::optional<Point> pointer;
        uint32_t dbu_uu;
    };
    const Case cases[] = {
        {"no pointer: no position", std::nullopt, 1000},
        {"over a side panel, left of the canvas", Point{100, 50}, 1000},
        {"over the canvas, finer unit", Point{612.5f, 433}, 2000},
    };
    const Rect area{{200, 0}, {900, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(FillStyle::Solid, c.dbu_uu);
        scene.add(Cell("top"));
        LayoutViewer v = scene.viewer();
        v.frame_time_ms = 3.14159f;
        FrameInput input;
        input.pointer = c.pointer;
        const DrawList out = draw(v, area, input);
        const auto texts = out.texts();
        ASSERT_EQ(texts.size(), c.pointer ? 3u : 2u);  // the grid's label first

        const viewer::TextCmd& time = texts.back();
        EXPECT_EQ(out.text_of(time), "Frame Time: 3.14 ms");
        EXPECT_EQ(time.position, (Point{890, 790}));
        EXPECT_EQ(time.anchor, viewer::TextAnchor::BottomRight);
        EXPECT_EQ(time.family, viewer::FontFamily::Monospace);
        EXPECT_EQ(time.size, 12);
        EXPECT_EQ(time.colour, viewer::Rgba::opaque(0, 255, 0));
        if (!c.pointer) continue;

        const viewer::TextCmd& where = texts[1];
        const Vertex world = v.viewport.screen_to_world(*c.pointer);
        char want[96];
        std::snprintf(want, sizeof want, "X: %.3f \xC2\xB5m\nY: %.3f \xC2\xB5m",
                      static_cast<double>(static_cast<float>(world.x) / static_cast<float>(c.dbu_uu)),
                      static_cast<double>(static_cast<float>(world.y) / static_cast<float>(c.dbu_uu)));
        EXPECT_EQ(out.text_of(where), want);
        EXPECT_EQ(where.position, (Point{210, 770}));
        EXPECT_EQ(where.anchor, viewer::TextAnchor::BottomLeft);
        EXPECT_EQ(where.family, viewer::FontFamily::Monospace);
        EXPECT_EQ(where.size, 14);
        EXPECT_EQ(where.colour, viewer::Rgba::opaque(255, 255, 255));
    }
}

TEST(CanvasReadouts, ExampleTexts) {
    Scene scene(FillStyle::Solid, 1000);
    scene.add(Cell("top"));
    LayoutViewer v = scene.viewer();
    v.frame_time_ms = 0;
    FrameInput input;
    input.pointer = Point{100, 50};  // (100 − 400) / 0.1 = −3000, (300 − 50) / 0.1 = 2500
    const DrawList out = draw(v, kArea, input);
    ASSERT_EQ(out.texts().size(), 3u);
    EXPECT_EQ(out.text_of(out.texts()[1]), "X: -3.000 \xC2\xB5m\nY: 2.500 \xC2\xB5m");
    EXPECT_EQ(out.text_of(out.texts()[2]), "Frame Time: 0.00 ms");
}

// Grid, shapes, boxes and labels, read-outs: later steps paint over earlier ones.
TEST(CanvasOrder, GridShapesBoxesReadouts) {
    BoxScene s;
    s.scene.technology.dbu_uu = 1000;
    LayoutViewer v = s.scene.viewer(true);
    FrameInput input;
    input.pointer = Point{10, 10};
    const DrawList out = draw(v, kArea, input);
    std::vector<std::string> steps;
    const auto note = [&](const std::string& step) {
        if (steps.empty() || steps.back() != step) steps.push_back(step);
    };
    out.visit([&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, viewer::LineCmd>) {
            note("grid");
        } else if constexpr (std::is_same_v<T, viewer::TextCmd>) {
            const std::string_view text = out.text_of(cmd);
            note(text.starts_with("Grid") ? "grid" : text.starts_with("X:") || text.starts_with("Frame") ? "readout"
                                                                                                         : "box");
        } else if constexpr (std::is_same_v<T, viewer::RectCmd>) {
            note(cmd.fill.a != 0 ? "shape" : "box");
        } else {
            note("box");  // the markers
        }
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"grid", "shape", "box", "readout"}));
}

// ---------------------------------------------------------------- against transformed copies

// Drawing each shape through its placement gives what drawing the literally
// transformed copies would: the same rectangles, outlines, path points and
// filled areas, in the same order, for random hierarchies in all eight
// orientations.
TEST(CanvasShapes, MatchesTheTransformedCopies) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        // A few shapes per cell, and many spread wider than the view, so that
        // chunks of consecutive shapes are skipped as a whole.
        for (const auto& [style, many] : {std::pair{FillStyle::Solid, false}, std::pair{FillStyle::NoFill, false},
                                          std::pair{FillStyle::Solid, true}}) {
            Scene scene(style);
            std::vector<CellId> made;
            const int spread = many ? 40000 : 4000;
            for (int k = 0; k < 6; ++k) {
                Cell cell("c" + std::to_string(k));
                for (int n = many ? 100 + pick(200) : 1 + pick(4); n > 0; --n) {
                    const int32_t x = pick(spread) - spread / 2, y = pick(spread) - spread / 2;
                    switch (pick(4)) {
                    case 0: cell.add_shape({1}, rect(x, y, x + 10 + pick(500), y + 10 + pick(500))); break;
                    case 1: cell.add_shape({2}, ell(x, y)); break;
                    case 2: cell.add_shape({2}, polygon({{x, y}, {x + 300, y}, {x + 100, y + 300}})); break;
                    default: cell.add_shape({3}, path({{x, y}, {x + 300, y}, {x + 300, y - 200}}, 1 + pick(40)));
                    }
                }
                for (int i = made.empty() ? 0 : 1 + pick(3); i > 0; --i)
                    cell.add_instance({"i", made[pick(static_cast<int>(made.size()))],
                                       {{pick(3000) - 1500, pick(3000) - 1500},
                                        *Orientation::from_code(static_cast<uint8_t>(pick(8)))}},
                                      scene.library);
                made.push_back(scene.add(cell));
            }
            LayoutViewer v = scene.viewer();
            v.set_selected_cell(made.back());
            v.viewport.scale = 0.05;
            const DrawList out = draw(v);

            // The copies, culled as the canvas culls.
            const AABB visible = v.viewport.visible_world_box(kArea);
            size_t rects = 0, polylines = 0, meshes = 0;
            for (const auto& [layer, shape] : v.render_cache.flattened()) {
                const AABB b = shape.aabb();
                if (b.max.x < visible.min.x || b.min.x > visible.max.x || b.max.y < visible.min.y ||
                    b.min.y > visible.max.y)
                    continue;
                std::vector<Point> pts;
                if (const auto* r = std::get_if<Rectangle>(&shape.kind)) {
                    ASSERT_LT(rects, out.rects().size());
                    EXPECT_EQ(out.rects()[rects++].box, v.viewport.screen_rect(r->aabb()));
                } else if (const auto* p = std::get_if<Path>(&shape.kind)) {
                    for (Vertex q : p->vertices()) pts.push_back(v.viewport.world_to_screen(q));
                    ASSERT_LT(polylines, out.polylines().size());
                    const auto got = out.points_of(out.polylines()[polylines++]);
                    EXPECT_TRUE(std::equal(got.begin(), got.end(), pts.begin(), pts.end()));
                } else {
                    const Polygon& poly = std::get<Polygon>(shape.kind);
                    for (Vertex q : poly.vertices()) pts.push_back(v.viewport.world_to_screen(q));
                    if (style == FillStyle::Solid && poly.is_concave()) {
                        ASSERT_LT(meshes, out.meshes().size());
                        const viewer::MeshCmd& mesh = out.meshes()[meshes++];
                        const auto positions = out.positions_of(mesh);
                        double covered = 0;
                        for (size_t t = 0; t + 2 < positions.size(); t += 3)
                            covered += std::abs(twice_area(positions.subspan(t, 3)));
                        EXPECT_NEAR(covered, std::abs(twice_area(pts)), 1e-2);
                        continue;
                    }
                    if (style == FillStyle::NoFill) pts.push_back(pts.front());
                    ASSERT_LT(polylines, out.polylines().size());
                    const auto got = out.points_of(out.polylines()[polylines++]);
                    EXPECT_TRUE(std::equal(got.begin(), got.end(), pts.begin(), pts.end()));
                }
            }
            EXPECT_EQ(rects, out.rects().size());
            EXPECT_EQ(polylines, out.polylines().size());
            EXPECT_EQ(meshes, out.meshes().size());
        }
    }
}

// ---------------------------------------------------------------- the hierarchy walk

// Every primitive of a draw list, in order, as text: what two lists must
// share to be the same drawing.
std::vector<std::string> primitives(const DrawList& out) {
    std::vector<std::string> lines;
    const auto colour = [](viewer::Rgba c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a); };
    const auto point = [](Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
    out.visit([&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        std::string line;
        if constexpr (std::is_same_v<T, viewer::RectCmd>) {
            line = "rect " + point(cmd.box.min) + " " + point(cmd.box.max) + " " + colour(cmd.fill) + " " +
                   std::to_string(cmd.stroke_width) + " " + colour(cmd.stroke);
        } else if constexpr (std::is_same_v<T, viewer::PolylineCmd>) {
            line = "polyline " + colour(cmd.fill) + " " + colour(cmd.stroke) + " " + std::to_string(cmd.stroke_width);
            for (Point p : out.points_of(cmd)) line += " " + point(p);
        } else if constexpr (std::is_same_v<T, viewer::MeshCmd>) {
            // A filled polygon's triangles are its own mapped through the
            // placement, not those of the placed outline cut afresh: the
            // same area, split differently. So a mesh is its covered area,
            // the box of its corners and its colour.
            const auto positions = out.positions_of(cmd);
            double covered = 0;
            Point lo = positions[0], hi = positions[0];
            for (size_t t = 0; t + 2 < positions.size(); t += 3) covered += std::abs(twice_area(positions.subspan(t, 3)));
            for (Point p : positions) lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)}, hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
            char area[32];
            std::snprintf(area, sizeof area, "%.2f", covered);
            line = "mesh " + std::string(area) + " " + point(lo) + " " + point(hi);
            for (viewer::Rgba c : out.colours_of(cmd)) line += " " + colour(c);
        } else if constexpr (std::is_same_v<T, viewer::LineCmd>) {
            line = "line " + point(cmd.a) + " " + point(cmd.b) + " " + colour(cmd.colour);
        } else {
            line = "other";
        }
        lines.push_back(std::move(line));
    });
    return lines;
}

// The walk through the hierarchy, with whole placed cells skipped when they
// lie outside the view or are too small to hold a drawn shape, draws exactly
// what drawing the literally transformed copies does: primitive for
// primitive, at every zoom, in all eight orientations, with hidden layers and
// with instances not followed.
TEST(CanvasHierarchy, SameDrawingAsTheFlattenedCopies) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        Scene scene(seed % 3 == 0 ? FillStyle::NoFill : FillStyle::Solid);
        std::vector<CellId> made;
        for (int k = 0; k < 7; ++k) {
            Cell cell("c" + std::to_string(k));
            for (int n = 1 + pick(6); n > 0; --n) {
                const int32_t x = pick(2000) - 1000, y = pick(2000) - 1000, s = 1 + pick(k < 2 ? 60 : 400);
                switch (pick(4)) {
                case 0: cell.add_shape({1}, rect(x, y, x + s, y + s / 2 + 1)); break;
                case 1: cell.add_shape({2}, ell(x, y)); break;
                case 2: cell.add_shape({2}, polygon({{x, y}, {x + s, y}, {x + s / 3, y + s}})); break;
                default: cell.add_shape({3}, path({{x, y}, {x + s, y}, {x + s, y - s}}, 1 + pick(20)));
                }
            }
            for (int i = made.empty() ? 0 : 1 + pick(4); i > 0; --i)
                cell.add_instance({"i", made[pick(static_cast<int>(made.size()))],
                                   {{pick(6000) - 3000, pick(6000) - 3000}, *Orientation::from_code(static_cast<uint8_t>(pick(8)))}},
                                  scene.library);
            made.push_back(scene.add(cell));
        }
        for (const bool follow : {true, false}) {
            for (const bool hide : {false, true}) {
                LayoutViewer v = scene.viewer();
                v.summary_below_points = 0;
                v.set_show_instance_origins(follow);
                v.set_selected_cell(made.back());
                if (hide) v.view_config.styles.at(2).visible = false;
                const auto flat = v.render_cache.flattened();
                for (const double scale : {0.002, 0.01, 0.05, 0.3, 2.0}) {
                    for (const float dx : {0.0f, 600.0f}) {
                        SCOPED_TRACE(testing::Message() << "follow " << follow << " hide " << hide << " scale " << scale << " dx " << dx);
                        v.viewport.scale = scale;
                        v.viewport.offset = {400 + dx, 300 - dx / 2};
                        const geo::AABB visible = v.viewport.visible_world_box(kArea);
                        DrawList walked, literal;
                        walked.clip = kArea;
                        v.draw_shapes(walked, kArea, visible);
                        v.draw_flattened(literal, kArea, flat);
                        ASSERT_EQ(primitives(walked), primitives(literal));
                    }
                }
            }
        }
    }
}

// A placed cell a few points across is drawn as its box, filled once in its
// layers' colours weighted by their coverage; larger ones, or with
// summaries turned off, show their shapes.
TEST(CanvasHierarchy, SmallPlacedCellsAreSummarised) {
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 100, 100));    // a quarter of the leaf's box
    leaf.add_shape({2}, rect(100, 100, 200, 200));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    for (int i = 0; i < 3; ++i) top.add_instance({"i", leaf_id, {{i * 1000, 0}, Orientation::R0}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();

    v.viewport.scale = 0.01;  // 2 points across: summarised
    DrawList small;
    v.draw_shapes(small, kArea, v.viewport.visible_world_box(kArea));
    ASSERT_EQ(small.rects().size(), 3u);
    for (const auto& r : small.rects()) {
        EXPECT_NEAR(r.box.max.x - r.box.min.x, 2.0, 1e-3);
        EXPECT_GT(r.fill.a, 0);
        EXPECT_LT(r.fill.a, 255);
    }
    v.view_config.styles.at(1).visible = v.view_config.styles.at(2).visible = false;
    DrawList hidden;
    v.draw_shapes(hidden, kArea, v.viewport.visible_world_box(kArea));
    EXPECT_TRUE(hidden.empty());  // nothing visible to summarise
    v.view_config.styles.at(1).visible = v.view_config.styles.at(2).visible = true;

    v.summary_below_points = 0;
    DrawList exact;
    v.draw_shapes(exact, kArea, v.viewport.visible_world_box(kArea));
    EXPECT_EQ(exact.rects().size(), 6u);  // each shape is 1 point: drawn
    v.summary_below_points = 3;
    v.viewport.scale = 0.1;  // 20 points across: shapes
    DrawList large;
    v.draw_shapes(large, kArea, v.viewport.visible_world_box(kArea));
    EXPECT_EQ(large.rects().size(), 6u);
}

// A placed cell wider than the summary size whose shapes are all too small to
// draw is summarised too, rather than vanishing; one that places others is
// entered instead, so that its parts are summarised each in its place.
TEST(CanvasHierarchy, CellsWhoseShapesAreAllTooSmallAreSummarised) {
    Scene scene;
    Cell strip("strip");  // 2000 wide, shapes 30 across
    for (int i = 0; i < 50; ++i) strip.add_shape({1}, rect(i * 40, 0, i * 40 + 30, 30));
    const CellId strip_id = scene.add(strip);
    Cell pair("pair");
    pair.add_instance({"a", strip_id, {{0, 0}, Orientation::R0}}, scene.library);
    pair.add_instance({"b", strip_id, {{0, 1000}, Orientation::R90}}, scene.library);
    const CellId pair_id = scene.add(pair);
    Cell top("top");
    top.add_instance({"p", pair_id, {{0, 0}, Orientation::R0}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();
    v.viewport.scale = 0.01;  // strips 20 points long, their shapes 0.3 points: none drawn
    DrawList out;
    v.draw_shapes(out, kArea, v.viewport.visible_world_box(kArea));
    ASSERT_EQ(out.rects().size(), 2u);  // one per strip, not one for the pair
    EXPECT_NEAR(out.rects()[0].box.max.x - out.rects()[0].box.min.x, 19.9, 0.2);
    EXPECT_NEAR(out.rects()[1].box.max.y - out.rects()[1].box.min.y, 19.9, 0.2);

    v.summary_below_points = 0;  // summaries off: what the per-shape rule leaves, nothing
    DrawList exact;
    v.draw_shapes(exact, kArea, v.viewport.visible_world_box(kArea));
    EXPECT_TRUE(exact.empty());
}

}  // namespace
