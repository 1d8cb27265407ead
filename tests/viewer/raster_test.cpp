// The raster the canvas draws the layout into: which pixels each primitive
// takes, how planes merge, and how they are laid over one another.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "viewer/raster.hpp"

namespace {

using viewer::Point;
using viewer::Raster;
using viewer::Rect;
namespace bits = viewer::raster_bits;

using Pixels = std::set<std::pair<int, int>>;

// Every pixel of `layer` whose byte has any of `mask` set.
Pixels set_pixels(const Raster& r, int16_t layer, uint8_t mask = 0xFF) {
    Pixels out;
    for (int j = r.y0(); j < r.y0() + r.height(); ++j)
        for (int i = r.x0(); i < r.x0() + r.width(); ++i)
            if (r.at(layer, i, j) & mask) out.insert({i, j});
    return out;
}

Pixels block(int i0, int j0, int i1, int j1) {  // inclusive
    Pixels out;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) out.insert({i, j});
    return out;
}

Raster picture(Rect area = {{10, 20}, {50, 60}}) {
    Raster r;
    r.reset(area);
    return r;
}

TEST(Raster, PictureCoversThePixelsTheAreaMeets) {
    Raster r = picture({{10.5f, 20.25f}, {49.5f, 60}});
    EXPECT_EQ(r.x0(), 10);
    EXPECT_EQ(r.y0(), 20);
    EXPECT_EQ(r.width(), 40);
    EXPECT_EQ(r.height(), 40);
    EXPECT_TRUE(r.empty());
    r.reset({{5, 5}, {5, 9}});
    EXPECT_EQ(r.width(), 0);  // an empty area: nothing to draw on
}

// Filled areas take the pixels whose centres they hold; outlines and small
// boxes the pixels they touch.
TEST(Raster, RectanglesByCentresByTouchAndOutline) {
    struct Case {
        const char* name;
        Rect r;
        int kind;  // 0 fill, 1 touch, 2 outline
        Pixels want;
    };
    const Case cases[] = {
        {"whole pixels", {{12, 22}, {15, 24}}, 0, block(12, 22, 14, 23)},
        {"a centre on the near edge is inside, on the far edge outside", {{12.5f, 22}, {15.5f, 24}}, 0,
         block(12, 22, 14, 23)},
        {"thinner than a pixel, between centres: none", {{12.6f, 22}, {13.4f, 24}}, 0, {}},
        {"touch: every pixel met, far edges included", {{12.5f, 22.5f}, {14, 23.2f}}, 1, block(12, 22, 14, 23)},
        {"touch: a tenth of a pixel still takes one", {{30.3f, 40.3f}, {30.4f, 40.4f}}, 1, {{30, 40}}},
        {"outline of a box 3 by 2", {{12, 22}, {15, 24}}, 2,
         [] {
             Pixels p = block(12, 22, 15, 22);
             p.merge(block(12, 24, 15, 24));
             p.insert({12, 23});
             p.insert({15, 23});
             return p;
         }()},
        {"outline of a box under a pixel: that pixel", {{20.1f, 30.1f}, {20.6f, 30.9f}}, 2, {{20, 30}}},
        {"clipped to the picture", {{-100, -100}, {11.5f, 21.5f}}, 0, block(10, 20, 10, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster r = picture();
        const uint16_t p = r.plane(3);
        if (c.kind == 0) r.fill_rect(p, c.r, bits::kLine);
        if (c.kind == 1) r.touch_rect(p, c.r, bits::kLine);
        if (c.kind == 2) r.outline_rect(p, c.r, bits::kLine);
        EXPECT_EQ(set_pixels(r, 3), c.want);
        if (c.kind == 1) {
            // The short form for boxes under a pixel agrees where it applies.
            Raster s = picture();
            if (c.r.width() < 1 && c.r.height() < 1) {
                s.touch_small_rect(s.plane(3), c.r, bits::kLine);
                EXPECT_EQ(set_pixels(s, 3), c.want);
            }
        }
    }
}

TEST(Raster, LinesTakeThePixelsTheyPassAndAreClipped) {
    Raster r = picture();
    const uint16_t p = r.plane(1);
    r.line(p, {12.5f, 22.5f}, {16.5f, 22.9f}, bits::kLine);  // level: one row
    EXPECT_EQ(set_pixels(r, 1), block(12, 22, 16, 22));

    r = picture();
    r.line(r.plane(1), {12.5f, 22.5f}, {15.5f, 25.5f}, bits::kLine);  // 45 degrees: one pixel a step
    EXPECT_EQ(set_pixels(r, 1), (Pixels{{12, 22}, {13, 23}, {14, 24}, {15, 25}}));

    // A line across a world far larger than the picture: only its pixels here,
    // each column once (its slope is under 1).
    r = picture();
    r.line(r.plane(1), {-1e6f, 30.5f - 1e5f}, {1e6f, 30.5f + 1e5f}, bits::kLine);
    const Pixels got = set_pixels(r, 1);
    ASSERT_EQ(got.size(), 40u);
    for (const auto& [i, j] : got) EXPECT_NEAR(j + 0.5, 30.5 + (i + 0.5) * 0.1, 1.0) << i;

    // Non-finite ends draw nothing.
    r = picture();
    r.line(r.plane(1), {NAN, 1}, {20, 30}, bits::kLine);
    r.line(r.plane(1), {INFINITY, 1}, {20, 30}, bits::kLine);
    EXPECT_TRUE(set_pixels(r, 1).empty());
}

// Areas fill by the non-zero rule; outlines added as a union count as
// anticlockwise whatever their direction, so overlaps never cancel.
TEST(Raster, AreasFillByWindingAndUnion) {
    const std::vector<Point> square{{12, 22}, {20, 22}, {20, 30}, {12, 30}};
    const std::vector<Point> reversed(square.rbegin(), square.rend());
    const std::vector<Point> inner{{14, 24}, {18, 24}, {18, 28}, {14, 28}};
    const std::vector<Point> inner_reversed(inner.rbegin(), inner.rend());

    Raster r = picture();
    r.begin_area();
    r.add_contour(square);
    r.fill_area(r.plane(2), bits::kCoverage);
    EXPECT_EQ(set_pixels(r, 2), block(12, 22, 19, 29));

    // A hole: the inner outline runs the other way.
    r = picture();
    r.begin_area();
    r.add_contour(square);
    r.add_contour(inner_reversed);
    r.fill_area(r.plane(2), bits::kCoverage);
    Pixels ring = block(12, 22, 19, 29);
    for (const auto& px : block(14, 24, 17, 27)) ring.erase(px);
    EXPECT_EQ(set_pixels(r, 2), ring);

    // As a union, the same two outlines fill the whole square.
    r = picture();
    r.begin_area();
    r.add_contour(reversed, true);
    r.add_contour(inner, true);
    r.fill_area(r.plane(2), bits::kCoverage);
    EXPECT_EQ(set_pixels(r, 2), block(12, 22, 19, 29));

    // A triangle: the pixels whose centres are inside, exactly.
    const std::vector<Point> tri{{11, 21}, {45, 23}, {20, 55}};
    r = picture();
    r.begin_area();
    r.add_contour(tri);
    r.fill_area(r.plane(2), bits::kCoverage);
    const auto inside = [&](double x, double y) {
        const auto side = [&](Point a, Point b) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
        const double s0 = side(tri[0], tri[1]), s1 = side(tri[1], tri[2]), s2 = side(tri[2], tri[0]);
        return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
    };
    Pixels want;
    for (int j = 20; j < 60; ++j)
        for (int i = 10; i < 50; ++i)
            if (inside(i + 0.5, j + 0.5)) want.insert({i, j});
    EXPECT_EQ(set_pixels(r, 2), want);
}

// Coverage is raised, never lowered, and flags are kept; merging takes the
// stronger coverage and either's flags.
TEST(Raster, CoverageAndMergeKeepTheStrongest) {
    Raster r = picture();
    const uint16_t p = r.plane(7);
    r.touch_rect(p, {{12, 22}, {12.5f, 22.5f}}, bits::kLine);
    r.cover_rect(p, {{12, 22}, {13.5f, 22.5f}}, 20);
    r.cover_rect(p, {{13, 22}, {13.5f, 22.5f}}, 10);
    EXPECT_EQ(r.at(7, 12, 22), bits::kLine | 20);
    EXPECT_EQ(r.at(7, 13, 22), 20);
    const uint8_t values[] = {0, bits::kHatch | 5, 63, 7};
    r.merge(p, 22, 11, values);
    EXPECT_EQ(r.at(7, 11, 22), 0);
    EXPECT_EQ(r.at(7, 12, 22), bits::kLine | bits::kHatch | 20);
    EXPECT_EQ(r.at(7, 13, 22), 63);
    EXPECT_EQ(r.at(7, 14, 22), 7);
    r.merge(p, 22, 8, values);  // partly left of the picture: the rest still lands
    EXPECT_EQ(r.at(7, 10, 22), 63);
    EXPECT_EQ(viewer::raster_bits::merged(bits::kLine | 3, bits::kHatch | 9), bits::kLine | bits::kHatch | 9);
}

// Areas drawn again and again cost a test per row once they are known to be
// there, and a picture known to be covered whole costs nothing more; but
// bits not yet there are always set.
TEST(Raster, CoveredAreasAreKnownButNewBitsStillLand) {
    Raster r = picture();
    const uint16_t p = r.plane(1);
    for (int k = 0; k < 3; ++k) r.fill_rect(p, {{-1000, -1000}, {1000, 1000}}, bits::kCoverage);  // the whole picture
    r.fill_rect(p, {{20, 30}, {25, 35}}, bits::kLine);  // new bits inside it
    EXPECT_EQ(r.at(1, 22, 32), bits::kCoverage | bits::kLine);
    EXPECT_EQ(r.at(1, 40, 50), bits::kCoverage);
    // Rows filled by many pieces that together reach across: the picture is whole, nothing is lost.
    Raster q = picture();
    const uint16_t lines = q.plane(2);
    for (int x = 10; x < 50; x += 20) q.fill_rect(lines, {{static_cast<float>(x), 20}, {x + 20.0f, 60}}, bits::kLine);
    q.fill_rect(lines, {{10, 20}, {50, 60}}, bits::kLine | bits::kHatch);
    EXPECT_EQ(q.at(2, 12, 22), bits::kLine | bits::kHatch);
    EXPECT_EQ(q.at(2, 49, 59), bits::kLine | bits::kHatch);
}

// A new picture starts empty, whatever the last one held, also when the
// same planes are reused for other layers.
TEST(Raster, ResetForgetsEverything) {
    Raster r = picture();
    r.fill_rect(r.plane(4), {{10, 20}, {50, 60}}, bits::kCoverage);
    r.reset({{10, 20}, {50, 60}});
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.at(4, 30, 30), 0);
    r.plane(9);
    EXPECT_TRUE(set_pixels(r, 9).empty());
    EXPECT_EQ(r.layers(), std::vector<int16_t>{9});
}

uint32_t pack(viewer::Rgba c) {
    return uint32_t{c.r} | (uint32_t{c.g} << 8) | (uint32_t{c.b} << 16) | (uint32_t{c.a} << 24);
}

// Lines are the layer's colour, opaque; fills its colour at 30 % of their
// coverage; planes go down by rank, then layer number, each over the ones
// before.
TEST(Raster, CompositeByRankWithFillLevelsAndOpaqueLines) {
    std::array<viewer::LayerLook, viewer::kLayerSlots> looks{};
    looks[1] = {viewer::Rgba::opaque(200, 100, 40), db::FillStyle::Solid, 0};
    looks[2] = {viewer::Rgba::opaque(0, 255, 0), db::FillStyle::Solid, 0};
    Raster r = picture({{0, 0}, {4, 1}});
    r.cover_rect(r.plane(1), {{0, 0}, {0.5f, 0.5f}}, 63);
    r.cover_rect(r.plane(1), {{1, 0}, {1.5f, 0.5f}}, 21);
    r.touch_rect(r.plane(1), {{2, 0}, {2.5f, 0.5f}}, bits::kLine);
    r.cover_rect(r.plane(2), {{2, 0}, {3.5f, 0.5f}}, 63);
    viewer::HatchPattern hatch;
    hatch.build(0, 0, 4, 1, 25, {0, 0});
    std::vector<uint32_t> image;
    r.composite(looks, hatch, image);
    ASSERT_EQ(image.size(), 4u);
    const viewer::Rgba fill = viewer::faded(looks[1].colour, 0.3f);
    EXPECT_EQ(fill, (viewer::Rgba{60, 30, 12, 77}));
    EXPECT_EQ(image[0], pack(fill));
    EXPECT_EQ(image[1], pack(viewer::faded(looks[1].colour, 0.3f * 21.0f / 63.0f)));  // a third of full coverage
    // Layer 2's fill over layer 1's line: green at 30 % over the opaque colour.
    const viewer::Rgba green = viewer::faded(looks[2].colour, 0.3f);
    const auto over = [](uint8_t top, uint8_t a, uint8_t under) {
        return static_cast<uint8_t>(top + std::lround(under * (255 - a) / 255.0));
    };
    EXPECT_EQ(image[2], pack({over(green.r, green.a, 200), over(green.g, green.a, 100), over(green.b, green.a, 40), 255}));
    EXPECT_EQ(image[3], pack(green));

    // Ranked the other way round, the line lies on top.
    looks[1].rank = 2;
    looks[2].rank = 1;
    r.composite(looks, hatch, image);
    EXPECT_EQ(image[2], pack(looks[1].colour));
}

}  // namespace

namespace {

// Laying the planes down, pixel by pixel, as the colours say: each layer's
// fill faded by its coverage, its lines opaque, laid from the highest rank
// down, each under what lies above it (premultiplied, rounded to nearest).
// The picture takes pixels four at a time where it can and one by one at the
// ends of a row's drawn span; random layers of partial fills and lines,
// placed from one to four pixels further right, must come out the same.
TEST(Raster, CompositeLaysEveryPixelAsTheColoursSay) {
    std::array<viewer::LayerLook, viewer::kLayerSlots> looks{};
    const viewer::Rgba colours[] = {viewer::Rgba::opaque(200, 100, 40), viewer::Rgba::opaque(0, 255, 0),
                                    viewer::Rgba::opaque(30, 60, 250), viewer::Rgba::opaque(255, 255, 255),
                                    viewer::Rgba::opaque(120, 0, 200)};
    uint32_t seed = 12345;
    const auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int16_t layer = 1; layer <= 5; ++layer) {
        looks[static_cast<size_t>(layer)] = {colours[layer - 1], db::FillStyle::Solid, static_cast<uint16_t>(next(3))};
    }
    // Layers from the top down: by rank, then by number.
    std::vector<int16_t> order = {1, 2, 3, 4, 5};
    std::sort(order.begin(), order.end(), [&](int16_t a, int16_t b) {
        const uint16_t ra = looks[static_cast<size_t>(a)].rank, rb = looks[static_cast<size_t>(b)].rank;
        return ra != rb ? ra > rb : a > b;
    });
    const auto under = [](viewer::Rgba top, viewer::Rgba below) {
        const auto c = [&](uint8_t t, uint8_t u) { return static_cast<uint8_t>(t + std::lround(u * (255 - top.a) / 255.0)); };
        return viewer::Rgba{c(top.r, below.r), c(top.g, below.g), c(top.b, below.b), c(top.a, below.a)};
    };
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        Raster r = picture({{0, 0}, {101, 30}});
        for (int k = 0; k < 150; ++k) {
            const float x = static_cast<float>(next(70) + shift), y = static_cast<float>(next(25));
            const Rect box{{x, y}, {x + static_cast<float>(next(28)) + 0.5f, y + static_cast<float>(next(6)) + 0.5f}};
            const auto p = r.plane(static_cast<int16_t>(1 + next(5)));
            if (next(4) == 0) r.touch_rect(p, box, bits::kLine);
            else r.cover_rect(p, box, static_cast<uint8_t>(1 + next(63)));
        }
        viewer::HatchPattern hatch;
        hatch.build(0, 0, r.width(), r.height(), 25, {0, 0});
        std::vector<uint32_t> image;
        r.composite(looks, hatch, image);
        size_t stacked = 0, opaque = 0, wrong = 0;
        for (int j = 0; j < r.height(); ++j) {
            for (int i = 0; i < r.width(); ++i) {
                viewer::Rgba want{0, 0, 0, 0};
                int layers = 0;
                for (const int16_t layer : order) {
                    const uint8_t b = r.at(layer, i, j);
                    if (b == 0) continue;
                    ++layers;
                    const viewer::Rgba c = looks[static_cast<size_t>(layer)].colour;
                    want = under(want, (b & bits::kLine) ? c : viewer::faded(c, 0.3f * static_cast<float>(b & bits::kCoverage) / 63.0f));
                }
                stacked += layers > 1 && want.a < 255;
                opaque += want.a == 255;
                wrong += image[static_cast<size_t>(j * r.width() + i)] != pack(want);
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(stacked, 100u);  // partly covered pixels under others occur, and opaque ones
        EXPECT_GT(opaque, 20u);
    }
}

}  // namespace
