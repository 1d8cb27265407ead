// Layer styles: the defaults, the technology's definitions and the user's visibility.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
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

// Takes two opposite corners, in integer layout coordinates, and wraps the rectangle as a Shape.
Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
Instance place(const std::string& name, CellId id, int32_t x, int32_t y, Orientation o = Orientation::R0) {
    return {name, id, {{x, y}, o}};
}

// ---------------------------------------------------------------- styles

TEST(Styles, DefaultsAndDefinitionsAndUserVisibility) {
    // The expected colours fit a base of (0, 100, 200) plus (100, 50, 20) per layer number, each
    // channel taken modulo 255: layer 3 gives 300, 250, 260, hence 45, 250, 5, and layer 255 comes
    // round to layer 0's colour.
    const struct {
        int16_t layer;
        Rgba colour;
    } defaults[] = {{0, {0, 100, 200, 255}}, {1, {100, 150, 220, 255}}, {3, {45, 250, 5, 255}},
                    {255, {0, 100, 200, 255}}};
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.layer);
        const LayerStyle s = viewer::default_style(d.layer);
        EXPECT_EQ(s.name, "Layer " + std::to_string(d.layer));
        EXPECT_EQ(s.color, d.colour);
        EXPECT_TRUE(s.visible);
        EXPECT_EQ(s.fill, FillStyle::Solid);
    }

    Technology tech;
    // The style's name "m1" differs from the layer's name "metal1", so the check below shows which
    // of the two the viewer displays.
    tech.add_layer_def({1}, "metal1", {"m1", {10, 20, 30, 255}, true, FillStyle::Diagonal});
    Library lib("l");
    Cell leaf("leaf");
    // Layer 2 has no definition in the technology, so its style has to come from default_style.
    leaf.add_shape({2}, rect(0, 0, 1, 1));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 1, 1));
    // The instance refers to leaf by id, so leaf has to be in the library first.
    top.add_instance(place("i", leaf_id, 0, 0), lib);
    const CellId top_id = lib.add_cell(top);
    Cell other("other");
    other.add_shape({5}, rect(0, 0, 1, 1));
    // Nothing places this cell, and top doesn't reach it, so layer 5 must stay out of the styles
    // until the cell is selected.
    const CellId other_id = lib.add_cell(other);

    LayoutViewer v({tech, lib});
    ASSERT_EQ(v.selected_cell, top_id);
    // The defined layer takes its definition's style; the placed cell's layer
    // comes in too; a cell not reached adds nothing.
    ASSERT_EQ(v.view_config.styles.size(), 2u);
    EXPECT_EQ(v.view_config.styles.at(1), (LayerStyle{"m1", {10, 20, 30, 255}, true, FillStyle::Diagonal}));
    EXPECT_EQ(v.view_config.styles.at(2), viewer::default_style(2));

    v.view_config.styles.at(1).visible = false;  // the user hides metal1
    // Selecting the other cell adds layer 5 to the two styles already there; none is dropped.
    v.set_selected_cell(other_id);
    EXPECT_EQ(v.view_config.styles.size(), 3u);
    // Coming back must not enter layer 1 afresh, since its definition says visible and would undo
    // the user's choice.
    v.set_selected_cell(top_id);
    EXPECT_FALSE(v.view_config.styles.at(1).visible);
}

TEST(Styles, ALayerAndDatatypePairKeepsItsColourWhateverTheOrderMet) {
    const LayerId drawing{68, 20}, pin{68, 16}, label{68, 5};
    // Each call starts from an empty config, so only the order of entry differs; the result is
    // keyed by layer and datatype, which makes two orders directly comparable.
    const auto colours = [](std::initializer_list<LayerId> met) {
        viewer::ViewConfig config;
        for (const LayerId id : met) config.enter(id, nullptr);
        std::map<std::pair<int, int>, Rgba> out;
        for (const LayerId id : met) out[{id.id, id.datatype}] = config.styles.at(*config.slots.find(id)).color;
        return out;
    };
    const auto one_way = colours({drawing, pin, label});
    EXPECT_EQ(one_way, colours({label, drawing, pin}));
    // The purposes of one layer differ, and datatype 0 keeps its number's colour.
    EXPECT_NE(one_way.at({68, 20}), one_way.at({68, 16}));
    EXPECT_NE(one_way.at({68, 16}), one_way.at({68, 5}));
    EXPECT_NE(one_way.at({68, 20}), one_way.at({68, 5}));
    viewer::ViewConfig config;
    // enter returns the key under which the style is stored, so it can index styles directly.
    EXPECT_EQ(config.styles.at(config.enter({68, 0}, nullptr)).color, viewer::default_style(68).color);
    EXPECT_EQ(config.styles.at(config.enter({68, 20}, nullptr)).name, "Layer 68/20");
}

}  // namespace
