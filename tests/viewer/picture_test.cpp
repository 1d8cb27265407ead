// The picture renderer: a DrawList painted into pixels without a window, and PNG files written from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "viewer/toolkit/draw_list.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {
namespace {

using Pixel = std::array<uint8_t, 4>;

constexpr uint32_t kWidth = 96, kHeight = 64;

Pixel pixel_of(Rgba c) { return {c.r, c.g, c.b, c.a}; }

// One renderer for the whole suite: baking the fonts is the slow part.
class PictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { renderer_ = new PictureRenderer(kWidth, kHeight); }
    static void TearDownTestSuite() {
        delete renderer_;
        renderer_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(renderer_->error()) << *renderer_->error(); }

    static const RgbaImage& paint(const DrawList& list) { return renderer_->paint(list); }
    static Pixel background() { return pixel_of(PictureRenderer::background()); }

    // Every pixel outside `box` (pixels [x0, x1) × [y0, y1)) is the background.
    static void expect_untouched_outside(const RgbaImage& image, int x0, int y0, int x1, int y1) {
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                const bool inside = int(x) >= x0 && int(x) < x1 && int(y) >= y0 && int(y) < y1;
                if (!inside) {
                    ASSERT_EQ(image.at(x, y), background()) << "at " << x << ", " << y;
                }
            }
        }
    }

    static PictureRenderer* renderer_;
};

PictureRenderer* PictureTest::renderer_ = nullptr;

// What OpenGL computes for a straight-alpha colour `s` (alpha `a`) blended over `d`, on the 0–255 scale.
double gl_straight(int s, int a, int d) { return s * a / 255.0 + d * (255 - a) / 255.0; }

TEST_F(PictureTest, EmptyListIsTheOpaqueBackground) {
    const RgbaImage& image = paint(DrawList{});
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    ASSERT_EQ(image.pixels.size(), size_t{kWidth} * kHeight);
    EXPECT_EQ(PictureRenderer::background().a, 255);
    expect_untouched_outside(image, 0, 0, 0, 0);
}

TEST_F(PictureTest, FilledRectCoversExactlyItsPixels) {
    DrawList list;
    const Rgba fill = Rgba::opaque(200, 40, 60);
    list.rect({{10, 5}, {30, 17}}, 0, fill, 0, {});
    const RgbaImage& image = paint(list);
    for (uint32_t y = 5; y < 17; ++y)
        for (uint32_t x = 10; x < 30; ++x) ASSERT_EQ(image.at(x, y), pixel_of(fill)) << x << ", " << y;
    expect_untouched_outside(image, 10, 5, 30, 17);
}

TEST_F(PictureTest, RectsPartlyOffTheCanvasAreCut) {
    DrawList list;
    const Rgba fill = Rgba::opaque(0, 90, 250);
    list.rect({{-1e6f, -50}, {7, 1e6f}}, 0, fill, 0, {});        // off the left, top and bottom
    list.rect({{kWidth - 3.0f, 2}, {kWidth + 40.0f, 4}}, 0, fill, 0, {});  // off the right
    const RgbaImage& image = paint(list);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool inside = x < 7 || (x >= kWidth - 3 && y >= 2 && y < 4);
            ASSERT_EQ(image.at(x, y), inside ? pixel_of(fill) : background()) << x << ", " << y;
        }
    }
}

// A one-point line through pixel centres lights one row (or column) of pixels at full strength, and nothing else.
// Its ends lie on pixel centres, where OpenGL's rule (top-left with y pointing up) takes the pixel at the left end
// of a horizontal line and at the bottom end of a vertical one.
TEST_F(PictureTest, OnePointLinesThroughPixelCentres) {
    const Rgba colour = Rgba::opaque(255, 255, 0);
    struct Case {
        Point a, b;
        int x0, y0, x1, y1;  // the pixels lit: [x0, x1) × [y0, y1)
    };
    const Case cases[] = {
        {{5.5f, 20.5f}, {40.5f, 20.5f}, 5, 20, 40, 21},  // horizontal
        {{40.5f, 20.5f}, {5.5f, 20.5f}, 5, 20, 40, 21},  // the same, drawn the other way
        {{12.5f, 3.5f}, {12.5f, 50.5f}, 12, 4, 13, 51},  // vertical
        {{12.5f, 50.5f}, {12.5f, 3.5f}, 12, 4, 13, 51},
        // A line between pixel corners is moved onto the centres to its lower right.
        {{12, 3}, {12, 50}, 12, 4, 13, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.a.x << "," << c.a.y << " - " << c.b.x << "," << c.b.y);
        DrawList list;
        list.line(c.a, c.b, 1, colour);
        const RgbaImage& image = paint(list);
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) ASSERT_EQ(image.at(x, y), pixel_of(colour)) << x << ", " << y;
        expect_untouched_outside(image, c.x0, c.y0, c.x1, c.y1);
    }
}

TEST_F(PictureTest, ImageIsCopiedOneToOne) {
    // Opaque texels, a transparent one and premultiplied half-transparent ones, all different.
    constexpr uint32_t w = 7, h = 5;
    std::vector<uint32_t> pixels(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t r = 30 * x + 3, g = 40 * y + 7, b = 100;
            pixels[y * w + x] = r | g << 8 | b << 16 | 0xFFu << 24;
        }
    }
    pixels[w + 1] = 0;                                // transparent
    pixels[2 * w + 3] = 60 | 20 << 8 | 0 << 16 | 128u << 24;  // premultiplied, half
    pixels[3 * w + 5] = 1 | 2 << 8 | 3 << 16 | 10u << 24;

    struct Case {
        Point top_left;
        std::optional<Rect> shown;
        int x0, y0, x1, y1;  // the canvas pixels painted
    };
    const Case cases[] = {
        {{20, 10}, std::nullopt, 20, 10, 27, 15},
        {{20, 10}, Rect{{22, 11}, {26, 14}}, 22, 11, 26, 14},  // only the part shown
        {{-3, -2}, std::nullopt, 0, 0, 4, 3},                 // hanging off the top-left corner
        {{kWidth - 4.0f, kHeight - 2.0f}, std::nullopt, int(kWidth) - 4, int(kHeight) - 2, int(kWidth),
         int(kHeight)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image at " << c.top_left.x << ", " << c.top_left.y);
        DrawList list;
        list.image(c.top_left, pixels.data(), w, h, 1, c.shown);
        const RgbaImage& image = paint(list);
        for (int y = c.y0; y < c.y1; ++y) {
            for (int x = c.x0; x < c.x1; ++x) {
                const uint32_t texel = pixels[(y - int(c.top_left.y)) * w + (x - int(c.top_left.x))];
                const int a = int(texel >> 24);
                const Pixel got = image.at(x, y);
                const Pixel bg = background();
                for (int k = 0; k < 3; ++k) {
                    // Premultiplied over the background: texel + background × (1 − alpha).
                    const double want = int((texel >> (8 * k)) & 0xFF) + bg[k] * (255 - a) / 255.0;
                    ASSERT_NEAR(got[k], want, a == 255 || a == 0 ? 0 : 1) << x << ", " << y << " channel " << k;
                }
                ASSERT_EQ(got[3], 255);
            }
        }
        expect_untouched_outside(image, c.x0, c.y0, c.x1, c.y1);
    }
}

// Straight alpha over the opaque background, as OpenGL blends 8-bit channels: within one step of the exact value.
TEST_F(PictureTest, HalfTransparentFillsBlendAsOpenGL) {
    const Pixel bg = background();
    for (int alpha : {1, 64, 128, 200, 254}) {
        for (const std::array<int, 3> straight : {std::array{255, 0, 0}, std::array{10, 200, 90}}) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << " colour " << straight[0] << "," << straight[1]
                                            << "," << straight[2]);
            DrawList list;
            const Rgba fill = Rgba::from_straight(uint8_t(straight[0]), uint8_t(straight[1]), uint8_t(straight[2]),
                                                  uint8_t(alpha));
            list.rect({{4, 4}, {12, 9}}, 0, fill, 0, {});
            // Twice over one part: blends apply in order, each over the last.
            list.rect({{8, 4}, {12, 9}}, 0, fill, 0, {});
            const RgbaImage& image = paint(list);
            // The painter hands OpenGL the straight colour it recovers from the premultiplied one.
            std::array<int, 3> handed{};
            for (int k = 0; k < 3; ++k) {
                const int premultiplied = k == 0 ? fill.r : k == 1 ? fill.g : fill.b;
                handed[k] = std::min(255, (premultiplied * 255 + alpha / 2) / alpha);
            }
            for (int k = 0; k < 3; ++k) {
                const double once = gl_straight(handed[k], alpha, bg[k]);
                const double twice = gl_straight(handed[k], alpha, int(std::lround(once)));
                EXPECT_NEAR(image.at(5, 6)[k], once, 1) << "channel " << k;
                EXPECT_NEAR(image.at(10, 6)[k], twice, 1) << "channel " << k;
            }
            EXPECT_EQ(image.at(5, 6)[3], 255);
            expect_untouched_outside(image, 4, 4, 12, 9);
        }
    }
}

// Triangles that share edges through pixel centres take each such pixel once: a half-transparent fan over a square
// comes out as one even colour, with no pixel blended twice and none left out.
TEST_F(PictureTest, SharedEdgesTakeEachPixelOnce) {
    const Point centre{12.5f, 12.5f};  // the diagonals run through pixel centres
    const std::vector<Point> positions{{4, 4}, {21, 4}, {21, 21}, {4, 21}, centre};
    const std::vector<uint32_t> fan{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    const Rgba colour = Rgba::from_straight(250, 250, 250, 100);
    DrawList list;
    ASSERT_TRUE(list.mesh(positions, std::span(&colour, 1), fan));
    const RgbaImage& image = paint(list);
    const Pixel even = image.at(5, 12);
    EXPECT_NE(even, background());
    for (uint32_t y = 4; y < 21; ++y)
        for (uint32_t x = 4; x < 21; ++x) ASSERT_EQ(image.at(x, y), even) << x << ", " << y;
    expect_untouched_outside(image, 4, 4, 21, 21);
}

// Vertex colours are interpolated linearly: a quad from black on the left to white on the right is a ramp whose
// pixels have the value at their centres.
TEST_F(PictureTest, VertexColoursAreInterpolated) {
    const std::vector<Point> positions{{0, 0}, {64, 0}, {64, 8}, {0, 8}};
    const std::vector<Rgba> colours{Rgba::opaque(0, 0, 0), Rgba::opaque(255, 255, 255),
                                    Rgba::opaque(255, 255, 255), Rgba::opaque(0, 0, 0)};
    const std::vector<uint32_t> triangles{0, 1, 2, 0, 2, 3};
    DrawList list;
    ASSERT_TRUE(list.mesh(positions, colours, triangles));
    const RgbaImage& image = paint(list);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const double want = (x + 0.5) / 64 * 255;
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(image.at(x, y)[k], want, 1) << x << ", " << y;
        }
    }
}

// A mesh of more vertices than 16-bit indices reach goes out in several runs, each from its own vertex offset:
// 20,000 one-pixel quads (80,000 vertices) laid over the canvas row by row, three times and more, so that each pixel
// shows the last quad laid on it.
TEST_F(PictureTest, MeshesPastSixtyFiveThousandVertices) {
    constexpr uint32_t quads = 20000;
    std::vector<Point> positions;
    std::vector<Rgba> colours;
    std::vector<uint32_t> indices;
    const auto colour_of = [](uint32_t i) { return Rgba::opaque(uint8_t(i), uint8_t(i >> 8), 7); };
    for (uint32_t i = 0; i < quads; ++i) {
        const float x = float(i % kWidth), y = float((i / kWidth) % kHeight);
        const auto first = uint32_t(positions.size());
        positions.insert(positions.end(), {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}});
        colours.insert(colours.end(), 4, colour_of(i));
        indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    DrawList list;
    ASSERT_TRUE(list.mesh(positions, colours, indices));
    const RgbaImage& image = paint(list);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t last = y * kWidth + x;
            while (last + kWidth * kHeight < quads) last += kWidth * kHeight;
            ASSERT_EQ(image.at(x, y), pixel_of(colour_of(last))) << x << ", " << y;
        }
    }
}

TEST_F(PictureTest, ClipRectsAreRespected) {
    const Rgba fill = Rgba::opaque(240, 240, 240);
    struct Case {
        Rect clip;
        int x0, y0, x1, y1;  // what is left of a rect over the whole canvas
    };
    const Case cases[] = {
        {{{0, 0}, {20, 20}}, 0, 0, 20, 20},
        {{{30, 7}, {31, 50}}, 30, 7, 31, 50},
        {{{50, 40}, {500, 500}}, 50, 40, int(kWidth), int(kHeight)},
        {{{10, 10}, {10, 30}}, 0, 0, 0, 0},  // empty: nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clip " << c.clip.min.x << "," << c.clip.min.y << " - " << c.clip.max.x
                                        << "," << c.clip.max.y);
        DrawList list;
        list.clip = c.clip;
        list.rect({{-10, -10}, {kWidth + 10.0f, kHeight + 10.0f}}, 0, fill, 0, {});
        list.text({2, 2}, TextAnchor::TopLeft, "clipped text over everything", 15, FontFamily::Proportional, fill);
        list.line({0.5f, 35.5f}, {90.5f, 35.5f}, 1, fill);
        const RgbaImage& image = paint(list);
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) ASSERT_EQ(image.at(x, y), pixel_of(fill)) << x << ", " << y;
        expect_untouched_outside(image, c.x0, c.y0, c.x1, c.y1);
    }
}

// Text leaves ink inside its box (the pen's advance wide, one line tall), with full strength somewhere in a stem,
// and none outside it; anchors other than the top-left corner move the box.
TEST_F(PictureTest, TextInksOnlyItsBox) {
    const std::string text = "Hello";
    const float size = 15;
    float width = 0;
    for (char c : text) {
        const auto glyph = renderer_->glyph(text, static_cast<unsigned char>(c), FontFamily::Proportional, size);
        ASSERT_TRUE(glyph);
        width += glyph->advance * size / glyph->baked_size;
    }
    const Rgba colour = Rgba::opaque(255, 255, 255);
    struct Case {
        Point position;
        TextAnchor anchor;
        Point top_left;  // of the box that should hold the ink
    };
    const Case cases[] = {
        {{8, 6}, TextAnchor::TopLeft, {8, 6}},
        {{8, 40}, TextAnchor::BottomLeft, {8, 40 - size}},
        {{90, 60}, TextAnchor::BottomRight, {90 - width, 60 - size}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "anchor " << int(c.anchor));
        DrawList list;
        list.text(c.position, c.anchor, text, size, FontFamily::Proportional, colour);
        const RgbaImage& image = paint(list);
        const int x0 = int(std::floor(c.top_left.x)), y0 = int(std::floor(c.top_left.y));
        const int x1 = int(std::ceil(c.top_left.x + width)), y1 = int(std::ceil(c.top_left.y + size));
        expect_untouched_outside(image, x0, y0, x1, y1);
        int inked = 0, brightest = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (image.at(x, y) != background()) ++inked;
                brightest = std::max<int>(brightest, image.at(x, y)[0]);
                ASSERT_EQ(image.at(x, y)[3], 255);
            }
        }
        // Five letters of 15 points cover far more than a few pixels, and the H's stems are solid.
        EXPECT_GT(inked, 60);
        EXPECT_GE(brightest, 250);
        // Each letter has ink in its own column range: the text is not squeezed into one place.
        const float h_advance = width / 5;  // roughly
        for (int letter = 0; letter < 5; ++letter) {
            const int lx0 = x0 + int(letter * h_advance) + 1, lx1 = x0 + int((letter + 1) * h_advance) - 1;
            bool any = false;
            for (int y = y0; y < y1 && !any; ++y)
                for (int x = lx0; x < lx1 && !any; ++x) any = image.at(x, y) != background();
            EXPECT_TRUE(any) << "letter " << letter;
        }
    }
}

// The canvas marks one point once per label (the world's origin), thousands of times on a placed block: a circle
// painted again later at the same place, size and colour is painted the last time only, so it lies over whatever
// came between as it did, with its smoothed rim a single coat.
TEST_F(PictureTest, ARepeatedCircleIsPaintedOnceWhereItLastComes) {
    const Rgba white = Rgba::opaque(255, 255, 255), yellow = Rgba::opaque(255, 255, 0), red = Rgba::opaque(200, 0, 0);
    const Point centre{30.5f, 20.5f};
    const auto image_of = [](const auto& build) {
        DrawList list;
        build(list);
        return paint(list).pixels;
    };
    const auto once_on_top = image_of([&](DrawList& l) {
        l.rect({{20, 10}, {50, 40}}, 0, red, 0, {});
        l.circle(centre, 6, white);
    });
    // Drawn three times with the rectangle between: the rectangle stays under the last one.
    EXPECT_EQ(image_of([&](DrawList& l) {
                  l.circle(centre, 6, white);
                  l.rect({{20, 10}, {50, 40}}, 0, red, 0, {});
                  l.circle(centre, 6, white);
                  l.circle(centre, 6, white);
              }),
              once_on_top);
    // Circles that differ in colour, size or place are all painted: the first one shows through the rim of the
    // second, or beside it.
    const auto yellow_alone = image_of([&](DrawList& l) { l.circle(centre, 6, yellow); });
    EXPECT_NE(image_of([&](DrawList& l) {
                  l.circle(centre, 6, white);
                  l.circle(centre, 6, yellow);
              }),
              yellow_alone);
    EXPECT_NE(image_of([&](DrawList& l) {
                  l.circle(centre, 7, yellow);
                  l.circle(centre, 6, yellow);
              }),
              yellow_alone);
    EXPECT_NE(image_of([&](DrawList& l) {
                  l.circle({centre.x + 0.25f, centre.y}, 6, yellow);
                  l.circle(centre, 6, yellow);
              }),
              yellow_alone);
}

// A placement's grey outline lands on its white one: the white one is left out, which leaves the same pixels since
// a one-point outline lights the pixels under it fully and those beside it not at all. Not under a translucent
// outline, nor for an outline less than a point across, whose sides share pixels.
TEST_F(PictureTest, AnOutlinePaintedOverAtOnceLeavesTheSamePixels) {
    const Rgba white = Rgba::opaque(255, 255, 255), grey = Rgba::opaque(180, 180, 180), red = Rgba::opaque(200, 0, 0);
    const auto image_of = [](const auto& build) {
        DrawList list;
        list.rect({{0, 0}, {float(kWidth), float(kHeight)}}, 0, Rgba::opaque(90, 40, 120), 0, {});
        build(list);
        return paint(list).pixels;
    };
    const Rect boxes[] = {{{10.3f, 7.8f}, {50.6f, 30.1f}}, {{20, 20}, {21, 44.5f}}, {{-30, 5.5f}, {200, 60.25f}}};
    for (const Rect& box : boxes) {
        SCOPED_TRACE(testing::Message() << box.min.x << "," << box.min.y);
        const auto grey_alone = image_of([&](DrawList& l) { l.rect(box, 0, {}, 1, grey); });
        EXPECT_EQ(image_of([&](DrawList& l) {
                      l.rect(box, 0, {}, 1, white);
                      l.rect(box, 0, {}, 1, grey);
                  }),
                  grey_alone);
        // A circle that is painted again later paints nothing here, and so does not come between.
        EXPECT_EQ(image_of([&](DrawList& l) {
                      l.rect(box, 0, {}, 1, white);
                      l.circle({5, 5}, 3, white);
                      l.rect(box, 0, {}, 1, grey);
                      l.circle({5, 5}, 3, white);
                  }),
                  image_of([&](DrawList& l) {
                      l.rect(box, 0, {}, 1, grey);
                      l.circle({5, 5}, 3, white);
                  }));
    }
    // Under a translucent outline the first one shows, and is painted.
    const Rect box{{10.3f, 7.8f}, {50.6f, 30.1f}};
    const auto under_translucent = [&](Rgba first) {
        return image_of([&](DrawList& l) {
            l.rect(box, 0, {}, 1, first);
            l.rect(box, 0, {}, 1, Rgba::from_straight(180, 180, 180, 128));
        });
    };
    EXPECT_NE(under_translucent(white), under_translucent(red));
    // A sliver less than a point wide: the outline's sides share pixels at partial strength.
    const Rect sliver{{30.2f, 10}, {30.8f, 40}};
    EXPECT_NE(image_of([&](DrawList& l) {
                  l.rect(sliver, 0, {}, 1, white);
                  l.rect(sliver, 0, {}, 1, grey);
              }),
              image_of([&](DrawList& l) { l.rect(sliver, 0, {}, 1, grey); }));
}

// A renderer for one frame whose texts are known bakes only their pages, at the sizes that draw them: those texts
// come out as the full atlas draws them (to a unit of rounding where the atlas's height enters the texture
// coordinates); a character of another page shows as the replacement, and a size no text asked for is drawn from
// another baked size.
TEST(PictureRendererTest, AnAtlasOfSomePagesDrawsThemAsTheFullOne) {
    const std::string text = "Hello \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1";  // "Hello Ωμέγα"
    FontOptions limited;
    limited.only_pages_of = std::vector<char32_t>{U'H', U'e', U'l', U'o', U' ', U'Ω', U'μ', U'έ', U'γ', U'α'};
    limited.only_sizes_for = std::vector<std::pair<FontFamily, float>>{{FontFamily::Proportional, 13},
                                                                        {FontFamily::Monospace, 11.3f}};
    PictureRenderer full(120, 40), some(120, 40, limited);
    ASSERT_FALSE(full.error());
    ASSERT_FALSE(some.error());
    for (const char32_t c : {U'H', U'o', U'Ω', U'έ', U'q', U'~'}) {  // q and ~ are on the ASCII page, always baked
        SCOPED_TRACE(static_cast<uint32_t>(c));
        const auto a = full.glyph(text, c, FontFamily::Proportional, 13), b = some.glyph(text, c, FontFamily::Proportional, 13);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->advance, b->advance);
        EXPECT_EQ(a->baked_size, b->baked_size);
    }
    EXPECT_TRUE(full.glyph("\xD0\x96", U'Ж', FontFamily::Proportional, 13));
    EXPECT_FALSE(some.glyph("\xD0\x96", U'Ж', FontFamily::Proportional, 13));
    EXPECT_EQ(full.glyph("H", U'H', FontFamily::Monospace, 11.3f)->baked_size,
              some.glyph("H", U'H', FontFamily::Monospace, 11.3f)->baked_size);
    EXPECT_NE(full.glyph("H", U'H', FontFamily::Proportional, 40)->baked_size,
              some.glyph("H", U'H', FontFamily::Proportional, 40)->baked_size);

    DrawList list;
    list.text({4, 4}, TextAnchor::TopLeft, text, 13, FontFamily::Proportional, Rgba::opaque(255, 255, 255));
    list.text({4, 20}, TextAnchor::TopLeft, "Hello", 11.3f, FontFamily::Monospace, Rgba::opaque(250, 200, 0));
    const std::vector<uint32_t> want = full.paint(list).pixels, got = some.paint(list).pixels;
    ASSERT_EQ(want.size(), got.size());
    int inked = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        inked += want[i] != want[0];
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = static_cast<int>(want[i] >> shift & 0xFF), b = static_cast<int>(got[i] >> shift & 0xFF);
            ASSERT_LE(std::abs(a - b), 1) << "pixel " << i % 120 << ", " << i / 120;
        }
    }
    EXPECT_GT(inked, 100);
}

TEST(PictureRendererTest, RefusesSizesItCannotMake) {
    for (const auto& [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{PictureRenderer::kMaxSide + 1, 4u}}) {
        PictureRenderer renderer(w, h);
        ASSERT_TRUE(renderer.error());
        EXPECT_NE(renderer.error()->find("pixels"), std::string::npos) << *renderer.error();
        DrawList list;
        list.rect({{0, 0}, {5, 5}}, 0, Rgba::opaque(1, 2, 3), 0, {});
        const RgbaImage& image = renderer.paint(list);
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(PictureRendererTest, UnreadableFontsAreReported) {
    FontOptions fonts;
    fonts.directory = "/nonexistent/fonts";
    PictureRenderer renderer(10, 10, fonts);
    ASSERT_TRUE(renderer.error());
    EXPECT_TRUE(renderer.paint(DrawList{}).pixels.empty());
}

// ---------------------------------------------------------------------------------------------------------------
// PNG files

class PngTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("picture_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The files in the directory, by name.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    static RgbaImage pattern(uint32_t w, uint32_t h, uint32_t seed) {
        RgbaImage image{w, h, std::vector<uint32_t>(size_t{w} * h)};
        for (uint32_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i * 2654435761u) ^ seed;
        return image;
    }

    static std::vector<uint32_t> read_back(const std::filesystem::path& path, int& w, int& h) {
        int channels = 0;
        unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
        if (data == nullptr) return {};
        std::vector<uint32_t> pixels(size_t(w) * h);
        std::memcpy(pixels.data(), data, pixels.size() * 4);
        stbi_image_free(data);
        return pixels;
    }

    std::filesystem::path dir_;
};

TEST_F(PngTest, RoundTripsEveryChannelAndReplacesAnOldFile) {
    const auto path = dir_ / "picture.png";
    { std::ofstream(path) << "an older file"; }
    for (uint32_t seed : {0u, 0x5a5a5a5au}) {
        const RgbaImage image = pattern(37, 11, seed);  // an odd width: rows are not padded
        ASSERT_EQ(write_png(path, image), std::nullopt);
        int w = 0, h = 0;
        EXPECT_EQ(read_back(path, w, h), image.pixels);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 11);
        EXPECT_EQ(files(), std::vector<std::string>{"picture.png"});  // no temporary file left
    }
}

// Pictures that deflate badly (noise, opaque and not) fill more than the room first set aside for the stream.
TEST_F(PngTest, LargePicturesThatDeflateBadlyRoundTrip) {
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "translucent");
        RgbaImage image = pattern(601, 403, 7);
        if (opaque)
            for (uint32_t& p : image.pixels) p |= 0xFF000000u;
        const auto path = dir_ / "noise.png";
        ASSERT_EQ(write_png(path, image), std::nullopt);
        EXPECT_GT(std::filesystem::file_size(path), size_t{601} * 403 * (opaque ? 3 : 4) / 4);
        int w = 0, h = 0;
        EXPECT_EQ(read_back(path, w, h), image.pixels);
        EXPECT_EQ(w, 601);
        EXPECT_EQ(h, 403);
    }
}

TEST_F(PngTest, APaintedCanvasIsWrittenAsPainted) {
    PictureRenderer renderer(40, 30);
    ASSERT_FALSE(renderer.error());
    DrawList list;
    list.rect({{3, 4}, {20, 25}}, 0, Rgba::opaque(10, 220, 30), 0, {});
    list.text({5, 5}, TextAnchor::TopLeft, "Ag", 13, FontFamily::Monospace, Rgba::opaque(250, 250, 250));
    const RgbaImage& image = renderer.paint(list);
    const auto path = dir_ / "canvas.png";
    ASSERT_EQ(write_png(path, image), std::nullopt);
    int w = 0, h = 0;
    EXPECT_EQ(read_back(path, w, h), image.pixels);
}

TEST_F(PngTest, FailuresAreOneLineAndLeaveNothingBehind) {
    const RgbaImage image = pattern(4, 4, 1);
    const auto missing = (dir_ / "no such folder" / "x.png").string();
    auto error = write_png(missing, image);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "cannot write PNG " + missing + ": No such file or directory");

    // A folder where the file should go stays a folder, and no temporary file is left beside it.
    const auto folder = dir_ / "taken";
    std::filesystem::create_directory(folder);
    error = write_png(folder, image);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("cannot write PNG " + folder.string() + ": ", 0), 0u) << *error;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(files(), std::vector<std::string>{"taken"});

    RgbaImage empty;
    error = write_png((dir_ / "empty.png").string(), empty);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "cannot write PNG " + (dir_ / "empty.png").string() + ": the picture has no pixels");
    RgbaImage short_of_pixels = pattern(4, 4, 1);
    short_of_pixels.pixels.pop_back();
    EXPECT_TRUE(write_png((dir_ / "short.png").string(), short_of_pixels));
    EXPECT_EQ(files(), std::vector<std::string>{"taken"});
}


// Each toolkit object without a window keeps its own toolkit context, fonts and atlas: making another while one
// lives leaves the first painting as it did alone, whichever kind the other is and whatever fonts it bakes.
TEST(ToolkitContexts, AnotherObjectLeavesARendererAsItWas) {
    FontOptions other_fonts;
    other_fonts.extra_glyphs = {U'\u00e9', U'\u4e2d'};
    other_fonts.largest_canvas_size = 32;
    struct Case {
        const char* name;
        std::function<std::function<void()>()> make;  // makes the other object; the result uses it
    };
    const Case cases[] = {
        {"a second renderer", [&] {
             auto r = std::make_shared<PictureRenderer>(20, 10, other_fonts);
             return [r] { EXPECT_FALSE(r->error()); };
         }},
        {"offscreen panels", [&] {
             auto ui = std::make_shared<OffscreenUi>(Point{200, 100}, other_fonts);
             return [ui] { EXPECT_TRUE(ui->glyph(U'\u00e9')); };
         }},
        {"an offscreen painter", [&] {
             auto p = std::make_shared<OffscreenPainter>(Rect{{0, 0}, {40, 20}}, other_fonts);
             return [p] {
                 DrawList list;
                 list.text({1, 1}, TextAnchor::TopLeft, "Ag", 13, FontFamily::Proportional, Rgba::opaque(9, 9, 9));
                 EXPECT_GT(p->paint(list), 0u);
             };
         }},
    };
    DrawList list;
    list.text({2, 2}, TextAnchor::TopLeft, "Ag", 13, FontFamily::Proportional, Rgba::opaque(250, 250, 250));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureRenderer first(48, 24);
        ASSERT_FALSE(first.error());
        const std::vector<uint32_t> alone = first.paint(list).pixels;
        ASSERT_NE(alone, std::vector<uint32_t>(alone.size(), alone.front())) << "the text inks nothing";
        {
            const std::function<void()> use = c.make();
            EXPECT_EQ(first.paint(list).pixels, alone);
            use();
            EXPECT_EQ(first.paint(list).pixels, alone);
        }
        EXPECT_EQ(first.paint(list).pixels, alone);  // and once the other has gone
    }
}

}  // namespace
}  // namespace viewer
