// The picture renderer against OpenGL: the same frame's vertex buffers drawn by the software rasterizer and by
// ImGui's OpenGL 3 back end (under Xvfb, Mesa's software OpenGL) come out the same, pixel for pixel, within what the
// two round differently. Skips without a display; CMakeLists.txt runs it under xvfb-run where it is installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/toolkit/draw_list.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {
namespace {

// Everything the canvas draws: a picture with opaque, transparent and half-covered pixels, fills and strokes at
// whole and fractional coordinates, rounded corners, circles, thin and thick lines at angles, a mesh with vertex
// colours, labels in both families and several sizes, an extra clip.
void canvas_frame(DrawList& list, const std::vector<uint32_t>& picture, uint32_t pw, uint32_t ph) {
    list.image({30, 20}, picture.data(), pw, ph, 1);
    list.rect({{10, 10}, {60, 40}}, 0, Rgba::opaque(200, 40, 60), 0, {});
    list.rect({{30.25f, 20.5f}, {90.75f, 60.5f}}, 6, Rgba::from_straight(40, 200, 60, 128), 1,
              Rgba::opaque(255, 255, 255));
    list.rect({{100, 70}, {180, 120}}, 0, {}, 2, Rgba::from_straight(255, 200, 0, 200));
    list.line({5.5f, 80.5f}, {150.5f, 80.5f}, 1, Rgba::opaque(255, 255, 0));
    list.line({5.5f, 90.5f}, {150.5f, 130.5f}, 1, Rgba::opaque(0, 255, 255));
    list.line({5, 150}, {150, 180}, 3, Rgba::from_straight(255, 128, 0, 180));
    list.circle({250, 50}, 30, Rgba::opaque(90, 90, 250));
    list.circle({280.3f, 150.6f}, 4.5f, Rgba::from_straight(250, 90, 90, 140));
    const Point star[] = {{200, 100}, {260, 130}, {230, 190}, {190, 170}, {170, 120}};
    list.polyline(star, true, Rgba::from_straight(120, 60, 200, 90), 1, Rgba::opaque(220, 220, 255));
    const Point positions[] = {{300, 10}, {380, 20}, {350, 90}};
    const Rgba colours[] = {Rgba::opaque(255, 0, 0), Rgba::opaque(0, 255, 0), Rgba::opaque(0, 0, 255)};
    const uint32_t triangle[] = {0, 1, 2};
    list.mesh(positions, colours, triangle);
    list.text({100, 10}, TextAnchor::TopLeft, "Hello, layout! 123", 15, FontFamily::Proportional,
              Rgba::opaque(230, 230, 230));
    list.text({100, 30}, TextAnchor::TopLeft, "metal1 (68/20)", 12, FontFamily::Monospace,
              Rgba::opaque(230, 200, 100));
    list.text({390, 230}, TextAnchor::BottomRight, "via 2\nµm scale", 10.5f, FontFamily::Proportional,
              Rgba::from_straight(255, 255, 255, 160));
    // Edges through pixel centres, where the rule for centres on an edge decides.
    list.rect({{300.5f, 100.5f}, {330.5f, 120.5f}}, 0, Rgba::from_straight(250, 250, 250, 100), 0, {});
    list.line({340.5f, 100.5f}, {340.5f, 140.5f}, 1, Rgba::opaque(255, 255, 0));
    const Point fan_points[] = {{350, 100}, {367, 100}, {367, 117}, {350, 117}, {358.5f, 108.5f}};
    const uint32_t fan[] = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    const Rgba fan_colour = Rgba::from_straight(250, 250, 250, 100);
    list.mesh(fan_points, std::span(&fan_colour, 1), fan);
    list.text({300.4f, 160.7f}, TextAnchor::TopLeft, "Qg", 27, FontFamily::Proportional, Rgba::opaque(250, 250, 250));
}

TEST(PictureOpenGLTest, SoftwareAndOpenGLPaintTheSameFrame) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (the test runs under xvfb-run from ctest)";
    constexpr uint32_t width = 400, height = 240;
    PictureRenderer renderer(width, height);
    ASSERT_FALSE(renderer.error()) << *renderer.error();

    constexpr uint32_t pw = 120, ph = 90;
    std::vector<uint32_t> picture(pw * ph);
    for (uint32_t y = 0; y < ph; ++y) {
        for (uint32_t x = 0; x < pw; ++x) {
            uint32_t p = 0xFF000000u | (x * 2) | (y * 2) << 8 | 0x80u << 16;
            if ((x / 8 + y / 8) % 3 == 0) p = 0;                   // nothing there
            if ((x + y) % 7 == 0) p = 0x80402010u;                 // half covered, premultiplied
            picture[y * pw + x] = p;
        }
    }
    struct Case {
        const char* name;
        Rect clip;
    };
    for (const Case& c : {Case{"whole", Rect::unbounded()}, Case{"clipped", Rect{{20.5f, 15.25f}, {333.7f, 201.2f}}}}) {
        SCOPED_TRACE(c.name);
        DrawList list;
        list.clip = c.clip;
        canvas_frame(list, picture, pw, ph);
        const RgbaImage software = renderer.paint(list);
        RgbaImage gl;
        if (auto error = renderer.paint_with_opengl(list, gl)) GTEST_SKIP() << *error;
        ASSERT_EQ(gl.width, width);
        ASSERT_EQ(gl.height, height);

        // Per pixel, the largest channel difference. Each blend may round a step apart (Mesa blends in 8-bit
        // fixed point, and weighs texels with 8-bit fractions), so a pixel under two translucent layers may be two
        // steps apart, and only a few are; a pixel taken by one and not the other (a fill rule or scissor
        // disagreement) differs by much more.
        size_t off_by_one = 0, off_by_two = 0, off_by_more = 0, differing_background = 0;
        int worst = 0;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const auto a = software.at(x, y), b = gl.at(x, y);
                int d = 0;
                for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(a[k]) - int(b[k])));
                worst = std::max(worst, d);
                if (d == 1) ++off_by_one;
                if (d == 2) ++off_by_two;
                if (d > 2) {
                    ++off_by_more;
                    if (off_by_more <= 10) {
                        ADD_FAILURE() << "pixel " << x << ", " << y << ": software " << int(a[0]) << "," << int(a[1])
                                      << "," << int(a[2]) << "," << int(a[3]) << " OpenGL " << int(b[0]) << ","
                                      << int(b[1]) << "," << int(b[2]) << "," << int(b[3]);
                    }
                }
                const auto bg = PictureRenderer::background();
                if ((a == std::array<uint8_t, 4>{bg.r, bg.g, bg.b, bg.a}) !=
                    (b == std::array<uint8_t, 4>{bg.r, bg.g, bg.b, bg.a}) && d > 2) {
                    ++differing_background;
                }
            }
        }
        EXPECT_EQ(off_by_more, 0u) << "worst " << worst;
        EXPECT_EQ(differing_background, 0u);
        // Most pixels agree exactly; record how many do not.
        RecordProperty(std::string(c.name) + "_off_by_one", static_cast<int>(off_by_one));
        RecordProperty(std::string(c.name) + "_off_by_two", static_cast<int>(off_by_two));
        EXPECT_LT(off_by_one, size_t{width} * height / 20);
        EXPECT_LT(off_by_two, size_t{width} * height / 1000);
    }
}

}  // namespace
}  // namespace viewer
