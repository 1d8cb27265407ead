// The viewport: world/screen mapping, zoom about the pointer, fitting a box, and the grid.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/core/printers.hpp"
#include "core/geo/warnings.hpp"
#include "core/library/top_cells.hpp"
#include "viewer/app.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::LayoutViewer;
using viewer::Viewport;


// ---------------------------------------------------------------- viewport

TEST(Viewport, MapsBothWays) {
    Viewport vp;  // scale 0.1, origin at (400, 300)
    EXPECT_EQ(vp.world_to_screen(Vertex{0, 0}), (viewer::Point{400, 300}));
    EXPECT_EQ(vp.world_to_screen(Vertex{1000, 1000}), (viewer::Point{500, 200}));  // y upwards
    EXPECT_EQ(vp.screen_to_world({500, 200}), (Vertex{1000, 1000}));
    EXPECT_EQ(vp.screen_to_world({400.05f, 299.95f}), (Vertex{0, 0}));      // truncated towards zero
    EXPECT_EQ(vp.screen_to_world({399.85f, 300.15f}), (Vertex{-1, -1}));
    EXPECT_EQ(vp.screen_rect(AABB{{-10, -20}, {30, 40}}), (viewer::Rect{{399, 296}, {403, 302}}));
    EXPECT_EQ(vp.visible_world_box({{0, 0}, {800, 600}}), (AABB{{-4000, -3000}, {4000, 3000}}));
    vp.scale = Viewport::kMinScale;
    vp.offset = {0, 0};
    EXPECT_EQ(vp.screen_to_world({1e9f, -1e9f}), (Vertex{2147483647, 2147483647}));  // saturated
}

TEST(Viewport, ZoomKeepsThePointUnderThePointerAndClamps) {
    Viewport vp;
    const viewer::Point pointer{523, 187};
    const Vertex under = vp.screen_to_world(pointer);
    vp.zoom(pointer, 50);  // one notch
    EXPECT_DOUBLE_EQ(vp.scale, 0.1 * static_cast<double>(1.05f));
    const viewer::Point back = vp.world_to_screen(under);
    EXPECT_NEAR(back.x, pointer.x, 0.01);
    EXPECT_NEAR(back.y, pointer.y, 0.01);

    vp.zoom(std::nullopt, 50);  // pointer outside the window
    vp.zoom(pointer, 0);
    EXPECT_DOUBLE_EQ(vp.scale, 0.1 * static_cast<double>(1.05f));

    vp.scale = 500;
    const viewer::Point offset = vp.offset;
    vp.zoom(pointer, 500);
    EXPECT_EQ(vp.scale, 500);
    EXPECT_EQ(vp.offset, offset);

    vp.scale = 0.002;
    vp.zoom(pointer, -5000);  // a hundred notches out: down to the smallest scale, no further
    EXPECT_EQ(vp.scale, Viewport::kMinScale);
    vp.min_scale = 1e-6;  // a cell that needs less to fit
    vp.zoom(pointer, -5000);
    EXPECT_NEAR(vp.scale, 1e-6, 1e-12);
}

// Notches that arrive together zoom as the same notches one frame apart
// would: the factor of one notch once per notch, the rest of a notch as a
// part of one.
TEST(Viewport, NotchesInOneFrameCompound) {
    const viewer::Point pointer{523, 187};
    for (const int notches : {2, 10, 30, -3, -30}) {
        SCOPED_TRACE(notches);
        Viewport burst, apart;
        burst.zoom(pointer, 50.0f * static_cast<float>(notches));
        for (int k = 0; k < std::abs(notches); ++k) apart.zoom(pointer, notches > 0 ? 50 : -50);
        EXPECT_DOUBLE_EQ(burst.scale, apart.scale);
        EXPECT_EQ(burst.offset, apart.offset);
    }
    Viewport part, whole;
    part.zoom(pointer, -75);  // a notch and a half
    whole.zoom(pointer, -50);
    whole.zoom(pointer, -25);
    EXPECT_DOUBLE_EQ(part.scale, whole.scale);
    EXPECT_DOUBLE_EQ(part.scale, 0.1 * static_cast<double>(0.95f) * static_cast<double>(0.975f));
}

// ---------------------------------------------------------------- a frame

// Fitting shows the box whole and centred, with the margin on the side
// that limits the scale.
TEST(Viewport, FitsABoxIntoTheArea) {
    const viewer::Rect area{{200, 0}, {900, 800}};  // 700 x 800, centre (550, 400)
    struct Case {
        const char* name;
        AABB box;
        double scale;  // after the fit; the centre of the box lands on the area's
    };
    const Case cases[] = {
        {"wide: the width limits", {{100000, 50000}, {166000, 60000}}, 660.0 / 66000},
        {"tall: the height limits", {{-10, -2000}, {10, 5600}}, 760.0 / 7600},
        {"a horizontal line", {{0, 7}, {6600, 7}}, 660.0 / 6600},
        {"a point keeps the scale", {{5, 5}, {5, 5}}, 0.25},
        {"tiny: the largest scale", {{0, 0}, {1, 1}}, Viewport::kMaxScale},
        {"the whole range: the smallest scale", {{-2147483647 - 1, 0}, {2147483647, 1}}, Viewport::kMinScale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewport vp;
        vp.scale = 0.25;
        vp.fit(c.box, area, 20);
        EXPECT_DOUBLE_EQ(vp.scale, c.scale);
        const viewer::Point centre = vp.world_to_screen((static_cast<double>(c.box.min.x) + c.box.max.x) / 2,
                                                        (static_cast<double>(c.box.min.y) + c.box.max.y) / 2);
        EXPECT_NEAR(centre.x, 550, 0.5);
        EXPECT_NEAR(centre.y, 400, 0.5);
    }
    Viewport vp;
    vp.fit(AABB::empty(), area, 20);
    EXPECT_EQ(vp.scale, 0.1);
    EXPECT_EQ(vp.offset, (viewer::Point{400, 300}));
}

TEST(Grid, StepsAndLabels) {
    const struct {
        double dbu_uu, scale;
        const char* label;
    } cases[] = {
        {1000, 0.1, "Grid: 1 \xC2\xB5m"},   {1000, 0.01, "Grid: 10 \xC2\xB5m"}, {1000, 5, "Grid: 10 nm"},
        {1000, 500, "Grid: 1 nm"},           {1, 0.0001, "Grid: 1000000 \xC2\xB5m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Viewport vp;
        vp.scale = c.scale;
        viewer::DrawList out;
        vp.draw_grid(out, {{0, 0}, {800, 600}}, c.dbu_uu);
        ASSERT_EQ(out.texts().size(), 1u);
        EXPECT_EQ(out.text_of(out.texts()[0]), c.label);
        EXPECT_EQ(out.texts()[0].position, (viewer::Point{10, 10}));
        const double microns = *viewer::grid_step_microns(c.dbu_uu, c.scale);
        const double step = microns * c.dbu_uu * c.scale;
        EXPECT_GE(step, 50);
        if (microns > 0.001) {  // else the smallest step, 1 nm, may still be larger
            EXPECT_LT(step, 500);
        }
        // Neighbouring vertical lines are one step apart; the one through the
        // origin is the wide grey one.
        int origin_lines = 0;
        for (const auto& line : out.lines()) {
            if (line.width == 2) {
                ++origin_lines;
                EXPECT_EQ(line.colour, viewer::Rgba::opaque(80, 80, 80));
            } else {
                EXPECT_EQ(line.colour, viewer::Rgba::opaque(40, 40, 40));
            }
        }
        EXPECT_EQ(origin_lines, 2);  // the origin (400, 300) is inside the area
        ASSERT_GE(out.lines().size(), 2u);
        EXPECT_NEAR(out.lines()[1].a.x - out.lines()[0].a.x, step, 1.0);  // lines sit on whole pixels
    }
}

TEST(Grid, NothingWithoutAUnitOrFarOut) {
    Viewport vp;
    viewer::DrawList out;
    vp.draw_grid(out, {{0, 0}, {800, 600}}, 0);
    EXPECT_TRUE(out.empty());
    // An offset so large that steps cannot be told apart: bounded, no hang.
    vp.offset = {3e30f, -3e30f};
    vp.draw_grid(out, {{0, 0}, {800, 600}}, 1000);
    EXPECT_LE(out.lines().size(), 200000u);
}

}  // namespace
