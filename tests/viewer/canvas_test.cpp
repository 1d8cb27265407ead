// The layout canvas without a window: which pixels shapes take and in which
// colours (culling, fills, outlines, hatching, paths, summaries and
// thumbnails of small placed cells), the picture kept until the view
// changes, the boxes and labels of the selected cell and its instances, and
// the read-outs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/core/printers.hpp"
#include "viewer/app.hpp"
#include "viewer/raster.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::DrawList;
using viewer::FrameInput;
using viewer::LayoutViewer;
using viewer::Point;
using viewer::Raster;
using viewer::Rect;
using viewer::Viewport;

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

// The frame-time text is always there; these are the texts before it.
std::vector<viewer::TextCmd> texts_but_frame_time(const DrawList& out) {
    std::vector<viewer::TextCmd> texts(out.texts().begin(), out.texts().end());
    if (!texts.empty()) texts.pop_back();
    return texts;
}

// The raster a frame draws the shapes into, with the viewer's current view.
Raster shapes_of(LayoutViewer& v, const Rect& area = kArea) {
    Raster r;
    r.reset(area);
    v.layout_canvas.draw_shapes(v.canvas_scene(), r, area, v.viewport.visible_world_box(area));
    return r;
}

using Pixels = std::set<std::pair<int, int>>;

// The pixels of `layer` with any of `mask` set.
Pixels pixels_of(const Raster& r, int16_t layer, uint8_t mask = 0xFF) {
    Pixels out;
    for (int j = r.y0(); j < r.y0() + r.height(); ++j)
        for (int i = r.x0(); i < r.x0() + r.width(); ++i)
            if (r.at(layer, i, j) & mask) out.insert({i, j});
    return out;
}

// The image a frame shows (premultiplied, unpacked), at window pixel (i, j).
viewer::Rgba image_pixel(const DrawList& out, int i, int j) {
    if (out.images().empty()) return viewer::Rgba::transparent();
    const viewer::ImageCmd& image = out.images()[0];
    const int x = i - static_cast<int>(image.box.min.x), y = j - static_cast<int>(image.box.min.y);
    if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height))
        return viewer::Rgba::transparent();
    const uint32_t v = image.pixels[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)];
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// ---------------------------------------------------------------- which pixels shapes take

// Every shape in view marks at least the pixels it touches, however small:
// zoomed out, nothing vanishes. Shapes outside the view mark nothing.
TEST(CanvasShapes, EveryShapeInViewMarksItsPixels) {
    struct Case {
        const char* name;
        Shape shape;
        Pixels want;  // on layer 1, any bit; empty: nothing drawn
    };
    // At scale 0.1 and offset (400, 300), world (x, y) is screen (400 + x/10, 300 - y/10).
    const Case cases[] = {
        {"4 x 4 units is 0.4 points: the pixels it touches", rect(0, 0, 4, 4), {{400, 299}, {400, 300}}},
        {"1 x 1 unit, inside one pixel", rect(3, 3, 4, 4), {{400, 299}}},
        {"corners given the other way round", rect(4, 4, 3, 3), {{400, 299}}},
        {"a tiny polygon", polygon({{1, 1}, {4, 1}, {4, 4}}), {{400, 299}}},
        {"a tiny path, with its end allowance", path({{11, 11}, {13, 11}}, 4),
         {{400, 298}, {400, 299}, {401, 298}, {401, 299}}},
        {"left of the view", rect(-5000, 0, -4001, 100), {}},
        {"above the view", rect(0, 3001, 100, 3100), {}},
        {"a path of width 0 draws nothing", path({{0, 0}, {1000, 0}}, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = viewer_of({c.shape});
        EXPECT_EQ(pixels_of(shapes_of(v), 1), c.want);
        const DrawList out = draw(v);
        EXPECT_EQ(out.images().size(), c.want.empty() ? 0u : 1u);
    }
    // One touching the view's left edge is in view: its right edge is at x = 0.
    LayoutViewer v = viewer_of({rect(-5000, 0, -4000, 100)});
    EXPECT_FALSE(pixels_of(shapes_of(v), 1).empty());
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

    LayoutViewer all = scene.viewer();
    const Raster shown = shapes_of(all);
    const Pixels layer1 = pixels_of(shown, 1), layer2 = pixels_of(shown, 2);
    // Each copy is where the placement puts it: the outlines of the placed
    // rectangles of each layer.
    Raster want;
    want.reset(kArea);
    for (const auto& [layer, shape] : all.render_cache.flattened())
        want.outline_rect(want.plane(layer), all.viewport.screen_rect(shape.aabb()), viewer::raster_bits::kLine);
    EXPECT_EQ(pixels_of(shown, 1, viewer::raster_bits::kLine), pixels_of(want, 1));
    EXPECT_EQ(pixels_of(shown, 2, viewer::raster_bits::kLine), pixels_of(want, 2));

    struct Case {
        const char* name;
        bool show1, show2;
    };
    const Case cases[] = {
        {"layer 1 hidden", false, true},
        {"layer 2 hidden", true, false},
        {"both hidden", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = scene.viewer();
        v.view_config.styles.at(1).visible = c.show1;
        v.view_config.styles.at(2).visible = c.show2;
        const Raster r = shapes_of(v);
        EXPECT_EQ(pixels_of(r, 1), c.show1 ? layer1 : Pixels{});
        EXPECT_EQ(pixels_of(r, 2), c.show2 ? layer2 : Pixels{});
        EXPECT_EQ(draw(v).images().empty(), !c.show1 && !c.show2);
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
    EXPECT_EQ(shapes_of(v).layers(), std::vector<int16_t>{2});
    v.view_config.styles.clear();
    EXPECT_TRUE(shapes_of(v).empty());
    EXPECT_TRUE(draw(v).images().empty());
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

// Inside a solid rectangle the picture holds the fill colour, on its edge
// the layer colour; inside a hatched one, the hatch colour on the lines and
// nothing between them.
TEST(CanvasColours, FillAt30AndHatchAt50Percent) {
    const db::Rgba colours[] = {{255, 255, 255, 255}, {200, 100, 40, 255}, {1, 2, 3, 255}, {0, 0, 0, 255},
                                {148, 17, 233, 255}};
    for (const db::Rgba c : colours) {
        SCOPED_TRACE(testing::Message() << int{c.r} << "," << int{c.g} << "," << int{c.b});
        Scene scene;
        scene.technology.add_layer_def({1}, "solid", {"s", c, true, FillStyle::Solid});
        scene.technology.add_layer_def({2}, "hatched", {"h", c, true, FillStyle::Horizontal});
        Cell top("top");
        top.add_shape({1}, rect(-2000, 0, -1000, 1000));  // screen (200, 200)-(300, 300)
        top.add_shape({2}, rect(0, 0, 1000, 1000));       // screen (400, 200)-(500, 300)
        scene.add(top);
        LayoutViewer v = scene.viewer();
        const DrawList out = draw(v);
        expect_faded(image_pixel(out, 250, 250), c, 0.3);
        EXPECT_EQ(image_pixel(out, 200, 250), as_viewer(c));
        // Horizontal hatch lines at world y = 250 k: screen rows 275, 250, 225.
        expect_faded(image_pixel(out, 450, 275), c, 0.5);
        expect_faded(image_pixel(out, 450, 225), c, 0.5);
        EXPECT_EQ(image_pixel(out, 450, 262), viewer::Rgba::transparent());
        EXPECT_EQ(image_pixel(out, 400, 262), as_viewer(c));
    }
    // The two values an opaque white gives.
    LayoutViewer v = viewer_of({rect(0, 0, 1000, 1000)});
    v.view_config.styles.at(1).color = {255, 255, 255, 255};
    EXPECT_EQ(image_pixel(draw(v), 450, 250), (viewer::Rgba{77, 77, 77, 77}));
    v.view_config.styles.at(1).fill = FillStyle::Vertical;  // lines at screen columns 400, 425, 450
    EXPECT_EQ(image_pixel(draw(v), 425, 250), (viewer::Rgba{128, 128, 128, 128}));
}

// What each kind of shape sets in its layer's pixels, by fill style: solid
// layers fill rectangles and polygons (a filled polygon also takes the pixels
// its outline passes, so that slivers show), and outline rectangles; hatched
// layers hatch rectangles; every other outline and every path stroke is the
// layer's own colour.
TEST(CanvasShapes, FillAndOutlineByStyleAndKind) {
    namespace bits = viewer::raster_bits;
    struct Case {
        const char* name;
        FillStyle style;
        Shape shape;
        uint8_t inside;  // the byte at screen (410, 290), inside every shape below
        uint8_t edge;    // the byte at the left edge, screen (400, 295)
    };
    const Shape triangle = polygon({{0, 0}, {1000, 0}, {0, 900}});  // screen (400, 210)-(500, 300)
    const Case cases[] = {
        {"solid rectangle: filled and outlined", FillStyle::Solid, rect(0, 0, 1000, 1000), bits::kCoverage,
         bits::kLine | bits::kCoverage},
        {"no-fill rectangle: outline only", FillStyle::NoFill, rect(0, 0, 1000, 1000), 0, bits::kLine},
        {"hatched rectangle: outline and hatch", FillStyle::Diagonal, rect(0, 0, 1000, 1000), bits::kHatch,
         bits::kLine | bits::kHatch},
        {"solid convex polygon: filled, no line", FillStyle::Solid, triangle, bits::kCoverage, bits::kCoverage},
        {"solid concave polygon: filled, no line", FillStyle::Solid, ell(0, 0), bits::kCoverage, bits::kCoverage},
        {"solid polygon read as a box", FillStyle::Solid,
         polygon({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}), bits::kCoverage, bits::kCoverage},
        {"no-fill polygon: outline only", FillStyle::NoFill, ell(0, 0), 0, bits::kLine},
        {"hatched polygon: outline only", FillStyle::Vertical, triangle, 0, bits::kLine},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LayoutViewer v = viewer_of({k.shape}, k.style);
        const Raster r = shapes_of(v);
        EXPECT_EQ(r.at(1, 410, 290), k.inside);
        EXPECT_EQ(r.at(1, 400, 295), k.edge);
        EXPECT_EQ(r.at(1, 390, 295), 0);  // left of every shape
    }
    // The L's notch, inside its box but not the L, is left alone.
    LayoutViewer v = viewer_of({ell(0, 0)});
    EXPECT_EQ(shapes_of(v).at(1, 460, 260), 0);
}

// Under every placement a filled polygon takes exactly the pixels whose
// centres its placed outline holds, plus those its outline passes through.
TEST(CanvasPolygons, FillThePlacedOutlineExactly) {
    const Shape shapes[] = {
        ell(0, 0),
        polygon({{0, 0}, {600, 0}, {600, 600}, {300, 100}, {0, 600}}),                         // a notch
        polygon({{0, 0}, {0, 700}, {100, 700}, {100, 100}, {500, 100}, {500, 0}}),              // clockwise
        polygon({{0, 0}, {900, 0}, {900, 900}, {700, 900}, {700, 200}, {200, 200}, {200, 900}, {0, 900}}),  // U
        polygon({{0, 0}, {800, 0}, {0, 600}, {800, 600}}),  // self-crossing: both lobes fill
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
            v.viewport.scale = 0.37;  // corners off the pixel grid
            const Raster got = shapes_of(v);

            const Shape placed = shape.transform({{-300, 200}, o});
            std::vector<Point> outline;
            for (Vertex q : std::get<Polygon>(placed.kind).vertices()) outline.push_back(v.viewport.world_to_screen(q));
            Raster want;
            want.reset(kArea);
            const uint16_t p = want.plane(1);
            // Non-zero winding by crossing counts, each pixel on its own.
            for (int j = 0; j < 600; ++j) {
                for (int i = 0; i < 800; ++i) {
                    const double x = i + 0.5, y = j + 0.5;
                    int winding = 0;
                    for (size_t e = 0; e < outline.size(); ++e) {
                        const Point a = outline[e], b = outline[(e + 1) % outline.size()];
                        if ((a.y <= y) != (b.y <= y)) {
                            const double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
                            if (cx > x) winding += a.y < b.y ? 1 : -1;
                        }
                    }
                    if (winding != 0) want.touch_rect(p, {{float(i), float(j)}, {i + 0.5f, j + 0.5f}}, 63);
                }
            }
            for (size_t e = 0; e < outline.size(); ++e)
                want.line(p, outline[e], outline[(e + 1) % outline.size()], 63);
            EXPECT_EQ(pixels_of(got, 1), pixels_of(want, 1));
        }
    }
}

// ---------------------------------------------------------------- paths

// A path is stroked at its width along its centre line, in the layer's own
// colour whatever the fill; a thin one is a line of single pixels.
TEST(CanvasPaths, StrokedAtTheirWidthWhateverTheFill) {
    struct Case {
        const char* name;
        int32_t width;
        FillStyle style;
        bool drawn;
    };
    const Case cases[] = {
        {"width 100 at scale 0.1: 10 points", 100, FillStyle::Solid, true},
        {"hatched layers stroke paths too", 100, FillStyle::Diagonal, true},
        {"unfilled layers as well", 100, FillStyle::NoFill, true},
        {"width 5: half a point, a one-pixel line", 5, FillStyle::Solid, true},
        {"width 0: nothing", 0, FillStyle::Solid, false},
        {"negative width: nothing", -20, FillStyle::Solid, false},
    };
    // Screen: from (400, 300) right to (500, 300), then up to (500, 150).
    const std::vector<Vertex> centre{{0, 0}, {1000, 0}, {1000, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = viewer_of({path(centre, c.width)}, c.style);
        const Raster r = shapes_of(v);
        const Pixels all = pixels_of(r, 1);
        if (!c.drawn) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        EXPECT_EQ(all, pixels_of(r, 1, viewer::raster_bits::kLine));  // every pixel the opaque colour
        const double half = 0.1 * c.width / 2;
        // Every pixel within the stroke's half width of the centre line, away
        // from the ends, is taken; none farther than a pixel beyond it.
        const auto distance = [](double x, double y) {
            const double along = std::clamp(x, 400.0, 500.0), down = std::clamp(y, 150.0, 300.0);
            return std::min(std::hypot(x - along, y - 300), std::hypot(x - 500, y - down));
        };
        for (int j = 100; j < 350; ++j) {
            for (int i = 350; i < 550; ++i) {
                const double d = distance(i + 0.5, j + 0.5);
                const bool ends = i < 403 || j < 153;
                if (d < half - 0.01 && !ends) {
                    EXPECT_TRUE(all.count({i, j})) << i << "," << j;
                }
                if (d > std::max(half, 0.5) + 1.5) {
                    EXPECT_FALSE(all.count({i, j})) << i << "," << j;
                }
            }
        }
        // The corner is closed: the outer corner pixel of a wide stroke.
        if (c.width == 100) {
            EXPECT_TRUE(all.count({503, 303}));
        }
    }
}

// A square end reaches half the width past its end point and a round end is
// a half disc there, as the path's outline has them; a butt end stops at
// its end point.
TEST(CanvasPaths, EndsDrawnAsTheOutlineHasThem) {
    // Screen: from (400, 300) right to (500, 300), 20 points wide.
    const std::vector<Vertex> centre{{0, 0}, {1000, 0}};
    struct Case {
        EndStyle ends;
        double reach;  // how far past each end point the stroke goes, along the path
    };
    for (const Case c : {Case{EndStyle::Butt, 0}, Case{EndStyle::Square, 10}, Case{EndStyle::Round, 10}}) {
        SCOPED_TRACE(static_cast<int>(c.ends));
        LayoutViewer v = viewer_of({Shape{Path(centre, 200, c.ends)}});
        const Pixels all = pixels_of(shapes_of(v), 1);
        int left = 1000, right = 0;
        for (const auto& [i, j] : all)
            if (j == 300) left = std::min(left, i), right = std::max(right, i);
        EXPECT_NEAR(400 - left, c.reach, 1.0);
        EXPECT_NEAR(right + 1 - 500, c.reach, 1.0);
        // Square ends keep the stroke's corners; round ones do not.
        const bool corner = all.count({508, 291}) > 0;
        EXPECT_EQ(corner, c.ends == EndStyle::Square);
        if (c.ends == EndStyle::Round) {
            EXPECT_TRUE(all.count({505, 296}));  // inside the half disc
        }
    }
}

// ---------------------------------------------------------------- hatching

// Hatch lines are the world lines x = 250·k, y = 250·k, x + y = 250·k or
// x − y = 250·k, wherever the view is: a pixel inside a hatched rectangle
// shows the hatch colour exactly when such a line passes through it (its
// centre within half a pixel of the line on the line's own parameter), and
// none at all once the lines would be under 2 points apart.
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
        {"far from the origin", FillStyle::DiagonalBack, 1, {-1.0e7f + 37, 2.5e6f + 11}, true},
    };
    const viewer::Rgba hatch{100, 50, 20, 128};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the canvas at every scale below.
        LayoutViewer v = viewer_of({rect(-1'000'000'000, -1'000'000'000, 1'000'000'000, 1'000'000'000)}, c.style);
        v.viewport.scale = c.scale;
        v.viewport.offset = c.offset;
        const DrawList out = draw(v);
        const double t = c.scale * 250;
        size_t on = 0;
        for (int j = 1; j < 599; j += 3) {
            for (int i = 1; i < 799; i += 3) {
                const double x = i + 0.5, y = j + 0.5;
                double value = 0, base = 0;  // the line parameter at the centre, and at line 0
                switch (c.style) {
                case FillStyle::Horizontal: value = std::floor(y), base = c.offset.y; break;
                case FillStyle::Vertical: value = std::floor(x), base = c.offset.x; break;
                case FillStyle::Diagonal: value = x - y, base = double{c.offset.x} - c.offset.y; break;
                default: value = x + y, base = double{c.offset.x} + c.offset.y; break;
                }
                const double k = std::round((value - base) / t);
                const double nearest = base + k * t;
                // Rows and columns: the line lies in the pixel it floors to;
                // diagonals: within half a unit of the centre's parameter.
                const bool near_line = (c.style == FillStyle::Horizontal || c.style == FillStyle::Vertical)
                                           ? std::floor(nearest) == value || std::floor(base + (k + 1) * t) == value ||
                                                 std::floor(base + (k - 1) * t) == value
                                           : std::abs(value - nearest) < 0.5;
                const bool far_off = (c.style == FillStyle::Horizontal || c.style == FillStyle::Vertical)
                                         ? std::abs(value + 0.5 - nearest) > 1.5
                                         : std::abs(value - nearest) > 0.6;
                const viewer::Rgba got = image_pixel(out, i, j);
                if (!c.lines) {
                    EXPECT_EQ(got, viewer::Rgba::transparent()) << i << "," << j;
                    continue;
                }
                if (near_line) {
                    EXPECT_EQ(got, hatch) << i << "," << j;
                }
                if (far_off) {
                    EXPECT_EQ(got, viewer::Rgba::transparent()) << i << "," << j;
                }
                on += got == hatch;
            }
        }
        if (c.lines) {
            EXPECT_GT(on, 0u);
        }
    }
}

// A chip wider than the canvas shows at the usual smallest scale can still be
// zoomed out until it is whole; a small one stops at the usual limit.
TEST(CanvasZoom, LargeDesignsZoomOutUntilWhole) {
    for (const int32_t width : {20'000'000, 20'000}) {
        SCOPED_TRACE(width);
        LayoutViewer v = viewer_of({rect(0, 0, width, 1000)});
        FrameInput input;
        input.pointer = Point{400, 300};
        input.scroll_y = -50 * 400;  // far more notches out than needed
        draw(v, kArea, input);
        const Rect shown = v.viewport.screen_rect(v.design.library.get_cell(*v.selected_cell)->boundary_box());
        if (width > 10'000'000) {
            EXPECT_LE(shown.width(), kArea.width());
            EXPECT_LT(v.viewport.scale, Viewport::kMinScale);
        } else {
            EXPECT_EQ(v.viewport.scale, Viewport::kMinScale);
        }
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

    // The cell's box, the instance's box twice (white, then grey); the shapes
    // are in the picture under them.
    ASSERT_EQ(out.rects().size(), 3u);
    ASSERT_EQ(out.images().size(), 1u);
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
        const viewer::RectCmd& r = out.rects()[i];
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
    EXPECT_TRUE(plain.rects().empty());
    EXPECT_EQ(plain.images().size(), 1u);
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
        // Narrow: by default a label is sized by its box's height alone, whatever its width.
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

// In a window the read-out shows how long the window took to answer the last
// input, as the window measured it, and keeps it while frames take no input.
TEST(CanvasReadouts, FrameTimeAsTheWindowMeasuredIt) {
    Scene scene(FillStyle::Solid, 1000);
    scene.add(Cell("top"));
    LayoutViewer v = scene.viewer();
    FrameInput input;
    input.answered_ms = 42.5f;
    draw(v, kArea, input);
    const DrawList next = draw(v, kArea, input);  // a frame later: the figure stays
    EXPECT_EQ(next.text_of(next.texts().back()), "Frame Time: 42.50 ms");
    EXPECT_FLOAT_EQ(v.frame_time_ms, 42.5f);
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

// Grid, shapes, boxes and labels, read-outs (the grid's label among them, each
// over its plate): later steps paint over earlier ones.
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
            note(text.starts_with("Grid") || text.starts_with("X:") || text.starts_with("Frame") ? "readout" : "box");
        } else if constexpr (std::is_same_v<T, viewer::PolylineCmd>) {
            note("readout");  // the plates behind the read-outs
        } else if constexpr (std::is_same_v<T, viewer::ImageCmd>) {
            note("shape");
        } else {
            note("box");  // the markers
        }
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"grid", "shape", "box", "readout"}));
}

// ---------------------------------------------------------------- the hierarchy walk

// Random hierarchies of rectangles, polygons and paths on three layers, in all
// eight orientations, with array placements if asked; the last cell made
// places the others.
struct RandomDesign {
    Scene scene;
    std::vector<CellId> made;

    RandomDesign(uint32_t seed, FillStyle style, bool many, bool arrays = false) : scene(style) {
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        // A few shapes per cell, or many spread wider than the view, so that
        // chunks of consecutive shapes are skipped as a whole.
        const int spread = many ? 40000 : 2000;
        for (int k = 0; k < 7; ++k) {
            Cell cell("c" + std::to_string(k));
            for (int n = many ? 100 + pick(200) : 1 + pick(6); n > 0; --n) {
                const int32_t x = pick(spread) - spread / 2, y = pick(spread) - spread / 2, s = 1 + pick(k < 2 ? 60 : 400);
                switch (pick(4)) {
                case 0: cell.add_shape({1}, rect(x, y, x + s, y + s / 2 + 1)); break;
                case 1: cell.add_shape({2}, ell(x, y)); break;
                case 2: cell.add_shape({2}, polygon({{x, y}, {x + s, y}, {x + s / 3, y + s}})); break;
                default: cell.add_shape({3}, path({{x, y}, {x + s, y}, {x + s, y - s}}, 1 + pick(40)));
                }
            }
            for (int i = made.empty() ? 0 : 1 + pick(4); i > 0; --i) {
                db::Instance instance{"i", made[pick(static_cast<int>(made.size()))],
                                      {{pick(6000) - 3000, pick(6000) - 3000}, *Orientation::from_code(static_cast<uint8_t>(pick(8)))},
                                      std::nullopt};
                // Now and then an array, its lattice skewed or not, wider than the view or not.
                if (arrays && pick(3) == 0) {
                    const int32_t step = 500 + pick(3000);
                    const Vertex column = pick(2) ? Vertex{step, 0} : Vertex{step, pick(800) - 400};
                    const Vertex row = pick(2) ? Vertex{0, -step} : Vertex{pick(600) - 300, step};
                    instance.repetition = db::Repetition{static_cast<uint16_t>(1 + pick(12)), static_cast<uint16_t>(1 + pick(8)),
                                                         column, row};
                }
                cell.add_instance(instance, scene.library);
            }
            made.push_back(scene.add(cell));
        }
    }
};

// Every layer's pixels of two rasters, as text: what two drawings must share
// to be the same.
void expect_same_pixels(const Raster& a, const Raster& b) {
    ASSERT_EQ(a.layers(), b.layers());
    for (const int16_t layer : a.layers()) {
        if (a.bytes(layer) == b.bytes(layer)) continue;
        for (int j = a.y0(); j < a.y0() + a.height(); ++j)
            for (int i = a.x0(); i < a.x0() + a.width(); ++i)
                ASSERT_EQ(int{a.at(layer, i, j)}, int{b.at(layer, i, j)}) << "layer " << layer << " at " << i << "," << j;
    }
}

// The walk through the hierarchy, with whole placed cells (and the copies of
// arrays) skipped when they lie outside the view, draws exactly what drawing
// the literally transformed copies does: pixel for pixel, at every zoom, in
// all eight orientations, with hidden layers, unfilled layers, arrays and
// instances not followed.
TEST(CanvasHierarchy, SameDrawingAsTheFlattenedCopies) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const FillStyle style = seed % 3 == 0 ? FillStyle::NoFill : seed % 3 == 1 ? FillStyle::Solid : FillStyle::Diagonal;
        RandomDesign design(seed, style, seed % 4 == 0, seed % 2 == 0);
        for (const bool follow : {true, false}) {
            for (const bool hide : {false, true}) {
                LayoutViewer v = design.scene.viewer();
                v.layout_canvas.summary_below_points = 0;
                v.set_show_instance_origins(follow);
                v.set_selected_cell(design.made.back());
                if (hide) v.view_config.styles.at(2).visible = false;
                const auto flat = v.render_cache.flattened();
                for (const double scale : {0.002, 0.01, 0.05, 0.3, 2.0}) {
                    for (const float dx : {0.0f, 600.0f}) {
                        SCOPED_TRACE(testing::Message() << "follow " << follow << " hide " << hide << " scale " << scale << " dx " << dx);
                        v.viewport.scale = scale;
                        v.viewport.offset = {400 + dx, 300 - dx / 2};
                        Raster walked, literal;
                        walked.reset(kArea);
                        literal.reset(kArea);
                        v.layout_canvas.draw_shapes(v.canvas_scene(), walked, kArea, v.viewport.visible_world_box(kArea));
                        v.layout_canvas.draw_flattened(v.canvas_scene(), literal, kArea, flat);
                        expect_same_pixels(walked, literal);
                    }
                }
            }
        }
    }
}

// Copies of a cell stacked on one spot draw what one copy does, and the
// stroke of a path far wider than the canvas, in many pieces, fills it
// whole: drawn once each, exactly as the literal copies.
TEST(CanvasHierarchy, StackedCopiesAndWidePathsDrawWhatTheyCover) {
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(-3000, -2000, 3000, 2000));
    leaf.add_shape({2}, path({{-1000, 0}, {0, 1000}, {1000, 0}, {2000, 1000}}, 2'000'000'000));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    for (int k = 0; k < 500; ++k) top.add_instance({"s", leaf_id, {{0, 0}, Orientation::R0}}, scene.library);
    top.add_instance({"t", leaf_id, {{1500, -500}, Orientation::R90}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();
    v.layout_canvas.summary_below_points = 0;
    Raster walked, literal;
    walked.reset(kArea);
    literal.reset(kArea);
    v.layout_canvas.draw_shapes(v.canvas_scene(), walked, kArea, v.viewport.visible_world_box(kArea));
    v.layout_canvas.draw_flattened(v.canvas_scene(), literal, kArea, v.render_cache.flattened());
    expect_same_pixels(walked, literal);
    EXPECT_EQ(pixels_of(walked, 2).size(), static_cast<size_t>(kArea.width() * kArea.height()));
}

// A placed cell a few points across is drawn as its box, filled in each of
// its layers as strongly as the layer covers it (at least a quarter); larger
// ones, or with summaries turned off, show their shapes.
TEST(CanvasHierarchy, SmallPlacedCellsAreSummarised) {
    namespace bits = viewer::raster_bits;
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 100, 100));    // a quarter of the leaf's box
    leaf.add_shape({2}, rect(100, 100, 200, 200));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    for (int i = 0; i < 3; ++i) top.add_instance({"i", leaf_id, {{i * 1000, 0}, Orientation::R0}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();

    v.viewport.scale = 0.01;  // 2 points across: summarised, at (400 + 10 i, 298)-(402 + 10 i, 300)
    const Raster small = shapes_of(v);
    const uint8_t level = static_cast<uint8_t>(std::lround((0.25 + 0.75 * 0.25) * bits::kCoverage));
    for (const int16_t layer : {1, 2}) {
        Pixels want;
        for (int i = 0; i < 3; ++i)
            for (int x = 400 + 10 * i; x <= 402 + 10 * i; ++x)
                for (int y = 298; y <= 300; ++y) want.insert({x, y});
        EXPECT_EQ(pixels_of(small, layer), want);
        EXPECT_EQ(small.at(layer, 401, 299), level);  // coverage only: no line
    }
    v.view_config.styles.at(1).visible = v.view_config.styles.at(2).visible = false;
    EXPECT_TRUE(shapes_of(v).empty());  // nothing visible to summarise
    v.view_config.styles.at(1).visible = v.view_config.styles.at(2).visible = true;

    v.layout_canvas.summary_below_points = 0;  // each shape is 1 point: drawn, filled and outlined
    EXPECT_EQ(shapes_of(v).at(1, 400, 299), bits::kLine | bits::kCoverage);
    v.layout_canvas.summary_below_points = 3;
    v.viewport.scale = 0.1;  // 20 points across: shapes
    EXPECT_EQ(shapes_of(v).at(1, 405, 295), bits::kCoverage);
}

// An array with more copies in view than pixels over it is drawn as one
// summary: the part of its box in view, each layer as strong as the copies
// cover the lattice with it; whole copies are drawn once they are sparse.
TEST(CanvasHierarchy, DenseArraysAreSummarisedWhole) {
    namespace bits = viewer::raster_bits;
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 100, 100));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    // 30,000 x 30,000 copies 200 units apart: a quarter of the lattice covered.
    top.add_instance({"a", leaf_id, {{0, 0}, Orientation::R0}, db::Repetition{30000, 30000, {200, 0}, {0, 200}}},
                     scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();
    v.viewport.scale = 0.0001;  // 600 points for the whole array
    v.viewport.offset = {100, 550};
    const Raster r = shapes_of(v);
    const uint8_t level = static_cast<uint8_t>(std::lround((0.25 + 0.75 * 0.25) * bits::kCoverage));
    EXPECT_EQ(r.at(1, 300, 350), level);
    EXPECT_EQ(r.at(1, 699, 0), level);   // the array's top-right corner is beyond the view: drawn to its edge
    EXPECT_EQ(r.at(1, 99, 350), 0);      // left of the array
    EXPECT_EQ(r.at(1, 300, 551), 0);     // below it

    // Zoomed in to a few copies: the copies themselves, with the gaps between.
    v.viewport.scale = 0.05;
    v.viewport.offset = {400 - 0.05f * 1'000'000, 300 + 0.05f * 1'000'000};
    const Raster close = shapes_of(v);
    EXPECT_EQ(close.at(1, 402, 297), bits::kCoverage);  // inside the copy at (1,000,000, 1,000,000)
    EXPECT_EQ(close.at(1, 407, 297), 0);                // in the gap to the next one
    EXPECT_EQ(close.at(1, 412, 297), bits::kCoverage);
}

// A placed cell up to a thumbnail's size that holds more shapes than it
// covers pixels is drawn from its thumbnail: a picture of it made once, at
// least as fine as the pixels it lands on. It covers every pixel the shapes
// would and strays no more than a thumbnail cell beyond them, in every
// orientation; hidden layers stay hidden.
TEST(CanvasHierarchy, CrowdedCellsAreDrawnFromTheirThumbnails) {
    Scene scene;
    Cell dense("dense");  // 3,000 units square, 900 small squares on layer 1 and a frame on layer 2
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            if ((i * 7 + j * 3) % 5 != 0) dense.add_shape({1}, rect(i * 100, j * 100, i * 100 + 40, j * 100 + 60));
    dense.add_shape({2}, rect(0, 0, 3000, 150));
    dense.add_shape({2}, polygon({{0, 0}, {150, 0}, {150, 2000}, {0, 2000}}));
    const CellId dense_id = scene.add(dense);
    for (uint8_t code = 0; code < Orientation::kCount; ++code) {
        const Orientation o = *Orientation::from_code(code);
        SCOPED_TRACE(o.name());
        Cell top("top" + std::to_string(code));
        top.add_instance({"d", dense_id, {{500, -700}, o}}, scene.library);
        scene.add(top);
        LayoutViewer v = scene.viewer();
        v.set_selected_cell(*v.design.library.get_id_by_name("top" + std::to_string(code)));
        v.viewport.scale = 0.008;  // 24 points across: 900 shapes on 576 pixels
        v.viewport.offset = {400.3f, 300.6f};
        const Raster stamped = shapes_of(v);
        v.layout_canvas.summary_below_points = 0;
        const Raster exact = shapes_of(v);
        v.layout_canvas.summary_below_points = 3;
        for (const int16_t layer : {1, 2}) {
            const Pixels got = pixels_of(stamped, layer), want = pixels_of(exact, layer);
            ASSERT_FALSE(want.empty());
            for (const auto& px : want) EXPECT_TRUE(got.count(px)) << layer << ": " << px.first << "," << px.second;
            // A stamp's cells are at least a pixel and under two: nothing
            // lands farther than two pixels from what the shapes cover.
            for (const auto& [i, j] : got) {
                bool near = false;
                for (int di = -2; di <= 2 && !near; ++di)
                    for (int dj = -2; dj <= 2 && !near; ++dj) near = want.count({i + di, j + dj}) > 0;
                EXPECT_TRUE(near) << layer << ": " << i << "," << j;
            }
        }
        v.view_config.styles.at(1).visible = false;
        const Raster hidden = shapes_of(v);
        EXPECT_TRUE(pixels_of(hidden, 1).empty());
        EXPECT_FALSE(pixels_of(hidden, 2).empty());
    }
}

// The layout is drawn again only when what it shows changes: the same view
// keeps its picture (a painter may keep its texture), while pan, zoom,
// selection, visibility and "Show Instance Origins" each make a new one.
TEST(CanvasFrames, PictureKeptUntilTheViewChanges) {
    BoxScene s;
    LayoutViewer v = s.scene.viewer(true);
    const auto version = [&](const FrameInput& input = {}) {
        const DrawList out = draw(v, kArea, input);
        return out.images().empty() ? uint64_t{0} : out.images()[0].version;
    };
    const uint64_t first = version();
    ASSERT_NE(first, 0u);
    FrameInput moved;
    moved.pointer = Point{300, 200};
    EXPECT_EQ(version(moved), first);  // a pointer move: the read-out changes, not the picture
    v.frame_time_ms = 7;
    EXPECT_EQ(version(), first);

    uint64_t last = first;
    const auto expect_new = [&](const char* what) {
        const uint64_t now = version();
        EXPECT_NE(now, last) << what;
        last = now;
        EXPECT_EQ(version(), last) << what << ", drawn again";
    };
    v.viewport.offset.x += 1;
    expect_new("pan");
    v.viewport.scale *= 1.05;
    expect_new("zoom");
    v.set_show_instance_origins(false);
    expect_new("instances no longer followed");
    v.set_show_instance_origins(true);
    expect_new("instances followed again");
    const DrawList smaller = draw(v, {{0, 0}, {400, 300}});
    ASSERT_EQ(smaller.images().size(), 1u);
    EXPECT_NE(smaller.images()[0].version, last);
    last = smaller.images()[0].version;
    v.view_config.styles.at(2).visible = false;
    expect_new("a layer hidden");
    v.set_selected_cell(s.leaf_id);
    expect_new("another cell");
}

Design design_of(Library library) { return {Technology{}, std::move(library)}; }

// The view starts where it always has, unless the viewer is told to fit its
// first frame; the fit key fits again after the view was moved.
TEST(Canvas, FitsOnTheFirstFrameWhenAskedAndOnTheKey) {
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10, 10));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_instance({"a", leaf_id, {{100000, 50000}, Orientation::R0}, Repetition{3, 1, {28000, 0}, {0, 0}}}, lib);
    lib.add_cell(top);
    const viewer::Rect area{{200, 0}, {900, 800}};
    viewer::DrawList out;

    LayoutViewer plain(design_of(lib));
    plain.canvas(area, {}, out);
    EXPECT_EQ(plain.viewport.scale, 0.1);
    EXPECT_EQ(plain.viewport.offset, (viewer::Point{400, 300}));

    LayoutViewer v(design_of(lib));
    v.fit_next_frame = true;
    out.clear();
    v.canvas(area, {}, out);
    // The array's three copies: (100000, 50000)-(156010, 50010), 56010 wide in 660 points.
    EXPECT_DOUBLE_EQ(v.viewport.scale, 660.0 / 56010);
    const viewer::Point centre = v.viewport.world_to_screen(128005, 50005);
    EXPECT_NEAR(centre.x, 550, 0.5);
    EXPECT_NEAR(centre.y, 400, 0.5);
    EXPECT_FALSE(v.fit_next_frame);
    const Viewport fitted = v.viewport;

    viewer::FrameInput input;
    input.drag_delta = {300, 0};
    out.clear();
    v.canvas(area, input, out);
    EXPECT_EQ(v.viewport.offset.x, fitted.offset.x + 300);  // no second fit
    input = {};
    input.fit_requested = true;
    out.clear();
    v.canvas(area, input, out);
    EXPECT_EQ(v.viewport.scale, fitted.scale);
    EXPECT_EQ(v.viewport.offset, fitted.offset);
}

TEST(Canvas, PansWithTheDragAndZoomsAboutThePointer) {
    LayoutViewer v(design_of(Library("l")));
    viewer::DrawList out;
    viewer::FrameInput input;
    input.drag_delta = {15, -5};
    v.canvas({{200, 0}, {900, 800}}, input, out);
    EXPECT_EQ(v.viewport.offset, (viewer::Point{415, 295}));
    EXPECT_EQ(v.viewport.size, (viewer::Point{700, 800}));
    EXPECT_EQ(out.clip, (viewer::Rect{{200, 0}, {900, 800}}));
    ASSERT_FALSE(out.texts().empty());
    EXPECT_EQ(out.text_of(out.texts()[0]), "Grid: 1 \xC2\xB5m");

    input = {};
    input.pointer = viewer::Point{415, 295};  // over the origin
    input.scroll_y = -500;  // ten notches out, each by 5 %
    out.clear();
    v.canvas({{200, 0}, {900, 800}}, input, out);
    double scale = 0.1;
    for (int k = 0; k < 10; ++k) scale *= static_cast<double>(0.95f);
    EXPECT_DOUBLE_EQ(v.viewport.scale, scale);
    EXPECT_EQ(v.viewport.offset, (viewer::Point{415, 295}));
}

}  // namespace

namespace {

// Layers as a file has them: datatypes apart and numbers past 255, each on
// a layer of its own, drawn where its shapes are, listed by its pair.
TEST(CanvasLayers, DatatypesAndLargeLayerNumbersAreLayersOfTheirOwn) {
    Library library("lib");
    Cell top("top");
    top.add_shape({44}, rect(0, 0, 100, 100));
    top.add_shape({300}, rect(200, 0, 300, 100));  // 300 and 44 share their low eight bits
    top.add_shape({68, 20}, rect(0, 200, 100, 300));
    top.add_shape({68, 16}, rect(200, 200, 300, 300));
    top.add_shape({68}, rect(400, 200, 500, 300));
    library.add_cell(top);
    LayoutViewer v(Design{Technology{}, library});
    std::set<std::string> names;
    for (const auto& [slot, style] : v.view_config.styles) names.insert(style.name);
    EXPECT_EQ(names, (std::set<std::string>{"Layer 44", "Layer 300/0", "Layer 68/20", "Layer 68/16", "Layer 68"}));
    const Raster r = shapes_of(v);
    // At scale 0.1 about (400, 300), world (x, y) is screen (400 + x/10, 300 - y/10).
    const auto drawn_at = [&](db::LayerId id, int x, int y) {
        return pixels_of(r, v.view_config.slots.slot(id)).contains({400 + x / 10, 300 - y / 10});
    };
    EXPECT_TRUE(drawn_at({44}, 50, 50));
    EXPECT_FALSE(drawn_at({44}, 250, 50));
    EXPECT_TRUE(drawn_at({300}, 250, 50));
    EXPECT_FALSE(drawn_at({300}, 50, 50));
    EXPECT_TRUE(drawn_at({68, 20}, 50, 250));
    EXPECT_TRUE(drawn_at({68, 16}, 250, 250));
    EXPECT_TRUE(drawn_at({68}, 450, 250));
    EXPECT_FALSE(drawn_at({68, 16}, 50, 250));
}

}  // namespace
