// Layers drawn and listed as a layer properties file says: fill patterns
// tiled on the screen grid, frame colours, see-through layers, the file's
// order and groups in the layer list; and the default look of layers no
// definition describes.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/io/layer_properties.hpp"
#include "viewer/app.hpp"
#include "viewer/layer_list.hpp"
#include "viewer/layer_paints.hpp"
#include "viewer/raster.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::LayoutViewer;
using viewer::Raster;
namespace bits = viewer::raster_bits;

constexpr viewer::Rect kArea{{0, 0}, {800, 600}};

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }

// A pattern from rows of '*' and '.', top row first.
Stipple pattern(std::vector<std::string> rows) {
    Stipple s;
    s.width = static_cast<uint8_t>(rows.front().size());
    s.height = static_cast<uint8_t>(rows.size());
    for (const std::string& row : rows) {
        uint32_t bits = 0;
        for (size_t x = 0; x < row.size(); ++x)
            if (row[x] == '*') bits |= 1u << x;
        s.rows.push_back(bits);
    }
    return s;
}

viewer::Rgba unpack(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// `top` over `under`, premultiplied, each channel rounded: the reference.
viewer::Rgba over(viewer::Rgba top, viewer::Rgba under) {
    const auto ch = [&](uint8_t t, uint8_t u) {
        return static_cast<uint8_t>(t + std::lround(u * (255 - top.a) / 255.0));
    };
    return {ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b), ch(top.a, under.a)};
}

// Window pixel (i, j) of a composited picture.
viewer::Rgba pixel(const Raster& r, const std::vector<uint32_t>& image, int i, int j) {
    return unpack(image[static_cast<size_t>(j - r.y0()) * static_cast<size_t>(r.width()) + static_cast<size_t>(i - r.x0())]);
}

// ---------------------------------------------------------------- compositing

// A patterned layer shows its fill exactly where the pattern, repeated from
// the window's top-left pixel, has a bit set, whatever part of the window
// the picture covers; elsewhere what lies beneath shows. A see-through
// layer's bits are half as strong, over what lies beneath; a partly covered
// pixel (a summary) as strong as its coverage; outlines take the frame
// colour.
TEST(PatternedLayers, CompositedPixelsAreThePatternTiledOnTheScreenGrid) {
    const Stipple odd = pattern({"*....", ".*.*.", "..*.*"});  // 5 x 3: no power of two, so a wrong phase shows
    const Stipple wide = [] {
        Stipple s = pattern({std::string(32, '.'), std::string(32, '*')});
        s.rows[0] = 0x80000001u;  // the first and last columns of a full-width row
        return s;
    }();
    struct Case {
        const char* name;
        const Stipple* stipple;
        bool transparent;
        viewer::Rect area;  // the picture's part of the window
        uint8_t coverage;
    };
    const Case cases[] = {
        {"odd pattern, picture at the origin", &odd, false, {{0, 0}, {40, 30}}, bits::kCoverage},
        {"odd pattern, picture at an odd place", &odd, false, {{203, 7}, {251, 40}}, bits::kCoverage},
        {"see-through", &odd, true, {{203, 7}, {251, 40}}, bits::kCoverage},
        {"a third covered", &odd, false, {{17, 4}, {60, 21}}, 21},
        {"32 columns", &wide, false, {{31, 1}, {100, 9}}, bits::kCoverage},
    };
    const viewer::Rgba colour = viewer::Rgba::opaque(200, 60, 20);
    const viewer::Rgba beneath = viewer::Rgba::opaque(10, 90, 250);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster r;
        r.reset(c.area);
        const viewer::Rect inner{{c.area.min.x + 2, c.area.min.y + 2}, {c.area.max.x - 2, c.area.max.y - 2}};
        const uint16_t top = r.plane(1), under = r.plane(2);
        r.cover_rect(top, inner, c.coverage);
        r.outline_rect(top, inner, bits::kLine);
        r.fill_rect(under, c.area, bits::kCoverage);
        std::array<viewer::LayerLook, viewer::kLayerSlots> looks{};
        looks[1] = {colour, FillStyle::Solid, 2, c.stipple, c.transparent, viewer::Rgba::opaque(255, 255, 0)};
        looks[2] = {beneath, FillStyle::Solid, 1};
        viewer::HatchPattern hatch;
        std::vector<uint32_t> image;
        r.composite(looks, hatch, image);

        const float strength = (c.transparent ? 0.5f : 1.0f) * static_cast<float>(c.coverage) / 63.0f;
        const viewer::Rgba below = viewer::faded(beneath, 0.3f);
        size_t set = 0, clear = 0;
        for (int j = r.y0(); j < r.y0() + r.height(); ++j) {
            for (int i = r.x0(); i < r.x0() + r.width(); ++i) {
                const viewer::Rgba got = pixel(r, image, i, j);
                const bool on_frame = r.at(1, i, j) & bits::kLine;
                const bool inside = r.at(1, i, j) != 0;
                if (on_frame) {
                    ASSERT_EQ(got, viewer::Rgba::opaque(255, 255, 0)) << i << "," << j;
                } else if (inside && c.stipple->bit(i % c.stipple->width, j % c.stipple->height)) {
                    ASSERT_EQ(got, over(viewer::faded(colour, strength), below)) << i << "," << j;
                    ++set;
                } else {
                    ASSERT_EQ(got, below) << i << "," << j;
                    clear += inside;
                }
            }
        }
        EXPECT_GT(set, 0u);
        EXPECT_GT(clear, 0u);
    }
}

// A layer without a pattern draws as ever: its look's pattern fields
// untouched give the fill at 30 % and the outline in its own colour.
TEST(PatternedLayers, ALayerWithoutAPatternKeepsItsFill) {
    Raster r;
    r.reset({{0, 0}, {20, 20}});
    const uint16_t p = r.plane(1);
    r.fill_rect(p, {{2, 2}, {18, 18}}, bits::kCoverage);
    r.outline_rect(p, {{2, 2}, {18, 18}}, bits::kLine);
    std::array<viewer::LayerLook, viewer::kLayerSlots> looks{};
    const viewer::Rgba colour = viewer::Rgba::opaque(100, 150, 220);
    looks[1] = {colour, FillStyle::Solid};
    std::vector<uint32_t> image;
    r.composite(looks, viewer::HatchPattern{}, image);
    EXPECT_EQ(pixel(r, image, 10, 10), viewer::faded(colour, 0.3f));
    EXPECT_EQ(pixel(r, image, 2, 10), colour);
}

// ---------------------------------------------------------------- from a file to the canvas

// A small properties file: a custom pattern, a built-in one, a hollow one,
// frame colours, a hidden layer and a group, in an order that is not the
// layers' numbers.
constexpr const char* kLyp = R"(<?xml version="1.0" encoding="utf-8"?>
<layer-properties>
 <properties>
  <fill-color>#ff0000</fill-color><frame-color>#00ff00</frame-color>
  <dither-pattern>C0</dither-pattern><visible>true</visible><transparent>false</transparent><width>1</width>
  <name>met1.drawing - 68/20</name><source>68/20@1</source>
 </properties>
 <properties>
  <fill-color>#0000ff</fill-color><frame-color>#0000ff</frame-color>
  <dither-pattern>I1</dither-pattern><visible>true</visible>
  <name>met1.pin - 68/16</name><source>68/16@1</source>
 </properties>
 <properties>
  <name>wells</name><source>*/*@*</source>
  <group-members>
   <fill-color>#ffff00</fill-color><frame-color>#ffff00</frame-color><dither-pattern>I5</dither-pattern>
   <visible>true</visible><name>nwell.drawing</name><source>64/20@1</source>
  </group-members>
  <group-members>
   <fill-color>#00ffff</fill-color><frame-color>#00ffff</frame-color><dither-pattern>I9</dither-pattern>
   <visible>false</visible><name>pwell</name><source>64/44@1</source>
  </group-members>
 </properties>
 <properties>
  <fill-color>#ffffff</fill-color><dither-pattern>I0</dither-pattern>
  <name>COMP 22/0</name><source>22/0@1</source>
 </properties>
 <custom-dither-pattern>
  <pattern><line>*..</line><line>.*.</line></pattern>
  <order>0</order><name>sparse</name>
 </custom-dither-pattern>
</layer-properties>
)";

Technology technology_of(const char* lyp) {
    auto read = gds::parse_layer_properties(lyp, "test.lyp");
    EXPECT_TRUE(std::holds_alternative<gds::LayerProperties>(read));
    Technology tech;
    gds::apply_layer_properties(std::get<gds::LayerProperties>(read), tech);
    return tech;
}

// The image the canvas shows, at window pixel (i, j).
viewer::Rgba image_pixel(const viewer::DrawList& out, int i, int j) {
    if (out.images().empty()) return viewer::Rgba::transparent();
    const viewer::ImageCmd& image = out.images()[0];
    const int x = i - static_cast<int>(image.box.min.x), y = j - static_cast<int>(image.box.min.y);
    if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height))
        return viewer::Rgba::transparent();
    return unpack(image.pixels[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)]);
}

// A top cell with one rectangle on each of the file's layers and on two it
// does not name, side by side.
struct FileScene {
    Library library{"lib"};
    LayerId layers[7] = {{68, 20}, {68, 16}, {64, 20}, {64, 44}, {22, 0}, {68, 5}, {7, 0}};
    FileScene() {
        Cell top("top");
        for (int k = 0; k < 7; ++k) top.add_shape(layers[k], rect(k * 1000, 0, k * 1000 + 800, 800));
        library.add_cell(top);
    }
    // At scale 0.1 about (400, 300): the k-th rectangle is screen (400 + 100k, 220) to (480 + 100k, 300).
    LayoutViewer viewer(const Technology& tech) const {
        LayoutViewer v(Design{tech, library});
        v.show_drc_boundaries = false;
        v.viewport.offset = {50, 300};
        return v;
    }
};

TEST(PatternedLayers, TheCanvasDrawsAFilesPatternsAndFrames) {
    const FileScene scene;
    LayoutViewer v = scene.viewer(technology_of(kLyp));
    viewer::DrawList out;
    v.canvas(kArea, {}, out);
    // 68/20, screen (50, 220) to (130, 300): the custom pattern "*.." / ".*." in red, the frame in green.
    const Stipple custom = pattern({"*..", ".*."});
    for (int j = 225; j < 295; ++j) {
        for (int i = 55; i < 125; ++i) {
            const viewer::Rgba want = custom.bit(i % 3, j % 2) ? viewer::Rgba::opaque(255, 0, 0) : viewer::Rgba::transparent();
            ASSERT_EQ(image_pixel(out, i, j), want) << i << "," << j;
        }
    }
    EXPECT_EQ(image_pixel(out, 50, 260), viewer::Rgba::opaque(0, 255, 0));
    EXPECT_EQ(image_pixel(out, 90, 220), viewer::Rgba::opaque(0, 255, 0));
    // 68/16, hollow: the frame alone.
    EXPECT_EQ(image_pixel(out, 150, 260), viewer::Rgba::opaque(0, 0, 255));
    EXPECT_EQ(image_pixel(out, 190, 260), viewer::Rgba::transparent());
    // 64/20: the built-in falling hatch, one pixel in eight along each row.
    size_t lit = 0;
    for (int i = 255; i < 295; ++i) lit += image_pixel(out, i, 260) == viewer::Rgba::opaque(255, 255, 0);
    EXPECT_EQ(lit, 5u);
    // 64/44 is hidden in the file; 22/0 solid, white, opaque.
    EXPECT_EQ(image_pixel(out, 390, 260), viewer::Rgba::transparent());
    EXPECT_EQ(image_pixel(out, 490, 260), viewer::Rgba::opaque(255, 255, 255));
    // 68/5 and 7, which the file does not name, in the default fill at 30 %.
    EXPECT_EQ(image_pixel(out, 590, 260).a, 77);
    EXPECT_EQ(image_pixel(out, 690, 260).a, 77);
}

// ---------------------------------------------------------------- the layer list

TEST(LayerList, FollowsTheFileWithGroupsThenTheRestByPair) {
    const FileScene scene;
    LayoutViewer v = scene.viewer(technology_of(kLyp));
    std::vector<viewer::LayerListRow> rows;
    viewer::layer_list_rows(v.view_config, rows);
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.push_back(std::string(row.depth * 2, ' ') + row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"68/20 met1.drawing", "68/16 met1.pin", "wells", "  64/20 nwell.drawing",
                                                "  64/44 pwell", "22/0 COMP", "Layer 7", "68/5"}));
    const auto slot = [&](LayerId id) { return v.view_config.slots.slot(id); };
    EXPECT_EQ(rows[2].slot, -1);
    EXPECT_EQ(rows[2].members, (std::vector<int16_t>{slot({64, 20}), slot({64, 44})}));
    // The layer the file hides starts hidden; its group's box is clear while it is.
    EXPECT_FALSE(v.view_config.styles.at(slot({64, 44})).visible);
    EXPECT_FALSE(viewer::group_visible(v.view_config, rows[2].members));

    // Without definitions: by layer, then datatype; layers 0 to 255 on datatype 0 keep their names.
    LayoutViewer plain = scene.viewer(Technology{});
    viewer::layer_list_rows(plain.view_config, rows);
    labels.clear();
    for (const auto& row : rows) labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Layer 7", "Layer 22", "64/20", "64/44", "68/5", "68/16", "68/20"}));
}

// Ticking a group's box shows every layer of it, unticking hides them on
// the canvas; layers outside the group stay as they are.
TEST(LayerList, AGroupsBoxShowsAndHidesItsLayers) {
    const FileScene scene;
    LayoutViewer v = scene.viewer(technology_of(kLyp));
    std::vector<viewer::LayerListRow> rows;
    viewer::layer_list_rows(v.view_config, rows);
    const viewer::LayerListRow& wells = rows[2];
    const auto drawn = [&](LayerId id) {
        Raster r;
        r.reset(kArea);
        v.layout_canvas.draw_shapes(v.canvas_scene(), r, kArea, v.viewport.visible_world_box(kArea));
        const int16_t s = v.view_config.slots.slot(id);
        for (const int16_t layer : r.layers())
            if (layer == s) return true;
        return false;
    };
    ASSERT_TRUE(drawn({64, 20}));
    ASSERT_FALSE(drawn({64, 44}));
    viewer::set_group_visible(v.view_config, wells.members, true);
    EXPECT_TRUE(viewer::group_visible(v.view_config, wells.members));
    EXPECT_TRUE(drawn({64, 20}));
    EXPECT_TRUE(drawn({64, 44}));
    viewer::set_group_visible(v.view_config, wells.members, false);
    EXPECT_FALSE(drawn({64, 20}));
    EXPECT_FALSE(drawn({64, 44}));
    EXPECT_TRUE(drawn({68, 20}));
}

TEST(LayerList, LabelsByPairAndName) {
    viewer::ViewConfig config;
    const struct {
        LayerId id;
        const char* name;  // nullptr: no definition
        const char* label;
    } cases[] = {
        {{68, 20}, "met1.drawing - 68/20", "68/20 met1.drawing"},
        {{22, 0}, "COMP 22/0", "22/0 COMP"},
        {{1, 222}, "1/222", "1/222"},            // a name that is only the pair
        {{11, 0}, "poly (11/0)", "11/0 poly"},
        {{1, 0}, "m21/0", "1/0 m21/0"},         // "21/0" is not the pair "1/0" standing apart
        {{5, 0}, "metal1", "5/0 metal1"},
        {{7, 0}, nullptr, "Layer 7"},
        {{300, 0}, nullptr, "300/0"},
        {{68, 5}, nullptr, "68/5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LayerDef def{c.name != nullptr ? c.name : "", {}, {}, {}};
        const int16_t slot = config.enter(c.id, c.name != nullptr ? &def : nullptr);
        EXPECT_EQ(viewer::layer_list_label(config, slot), c.label);
    }
}

// ---------------------------------------------------------------- the default look

// In a cell of several layers, those in the default style covering most of
// it (a well, an implant) are drawn in sparse patterns, so that the wires
// on them show; the layer covering least stays solid, as does every layer of
// a cell of one or two layers.
TEST(DefaultLook, LargeLayersAreDrawnSparse) {
    Library library("lib");
    Cell top("top");
    top.add_shape({64, 20}, rect(0, 0, 4000, 4000));   // the whole cell
    top.add_shape({93, 44}, rect(0, 0, 4000, 2500));   // most of it
    top.add_shape({68, 20}, rect(1000, 0, 1200, 4000));  // a wire
    library.add_cell(top);
    LayoutViewer v(Design{Technology{}, library});
    v.show_drc_boundaries = false;
    viewer::DrawList out;
    v.canvas(kArea, {}, out);
    // At scale 0.1 about (400, 300): the well from (400, 0) to (800, 300), the wire from x 500 to 520.
    const auto opaque_pixels = [&](int i0, int i1, int j) {
        size_t n = 0;
        for (int i = i0; i < i1; ++i) n += image_pixel(out, i, j).a == 255;
        return n;
    };
    // Over the well and implant: the sparse patterns' bits opaque, most pixels not.
    const size_t patterned = opaque_pixels(600, 760, 150);
    EXPECT_GT(patterned, 0u);
    EXPECT_LT(patterned, 80u);
    // The wire: its 30 % fill over them where no pattern bit is, everywhere across.
    for (int i = 503; i < 518; ++i) EXPECT_GE(image_pixel(out, i, 150).a, 77);

    // Two layers: as ever.
    Library two("two");
    Cell t("t");
    t.add_shape({64, 20}, rect(0, 0, 4000, 4000));
    t.add_shape({68, 20}, rect(1000, 0, 1200, 4000));
    two.add_cell(t);
    LayoutViewer w(Design{Technology{}, two});
    w.show_drc_boundaries = false;
    out.clear();
    w.canvas(kArea, {}, out);
    for (int i = 600; i < 760; ++i) ASSERT_EQ(image_pixel(out, i, 150).a, 77) << i;
}

}  // namespace
