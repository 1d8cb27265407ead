// Asking the layout without a window: what a pick finds under a point (the
// topmost visible shape, texts, placements by any angle, array copies, the
// placement when no shape is there), snapping and the ruler's text, and the
// canvas tools driven by FrameInput as the window hands it over: clicks and
// drags, the zoom box, keys, going back, descending and coming up, and the
// inspector's selection section.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "tests/core/printers.hpp"
#include "viewer/app.hpp"
#include "viewer/pick.hpp"
#include "viewer/pick_text.hpp"
#include "viewer/ruler.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::DrawList;
using viewer::FrameInput;
using viewer::Key;
using viewer::LayoutViewer;
using viewer::Pick;
using viewer::Point;
using viewer::Rect;

const Rect kArea{{200, 0}, {1000, 600}};  // a canvas between two panels

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }

// "bit": a large square on layer 1 under a small one on layer 3 (covering
// less, so drawn over it), with a text and a property. "via": a square on 2.
// "frame": two specks in the corners of a 1000-unit box. "top" places them:
// bit once as b0, as a 4 x 2 array "row", turned by R90; via at 45 degrees;
// frame once; and has a path of its own.
struct Fixture {
    Library library{"lib"};
    Technology technology;
    CellId bit = CellId::detached(), via = bit, frame = bit, top = bit;

    Fixture() {
        technology.dbu_uu = 1000;
        technology.add_layer_def({1}, "metal1", {"metal1", {40, 90, 200, 255}, true, FillStyle::Solid});
        technology.add_layer_def({2}, "via1", {"via1", {200, 200, 40, 255}, true, FillStyle::Solid});
        technology.add_layer_def({3}, "metal2", {"metal2", {200, 40, 40, 255}, true, FillStyle::NoFill});
        Cell b("bit");
        b.add_shape({1}, rect(0, 0, 400, 400));
        ShapeRecords records;
        records.element.properties.push_back({7, "hello"});
        b.add_shape({3}, rect(100, 100, 200, 200), records);
        b.add_text({3}, Text{"VDD", {300, 300}});
        bit = library.add_cell(b);
        Cell v("via");
        v.add_shape({2}, rect(0, 0, 100, 100));
        via = library.add_cell(v);
        Cell f("frame");
        f.add_shape({1}, rect(0, 0, 10, 10));
        f.add_shape({1}, rect(990, 990, 1000, 1000));
        frame = library.add_cell(f);
        Cell t("top");
        t.add_shape({1}, {Path({{-1000, -1000}, {-500, -1000}}, 100, EndStyle::Butt)});
        t.add_instance({"b0", bit, {{1000, 0}, Orientation::R0}}, library);
        t.add_instance({"row", bit, {{3000, 0}, Orientation::R0}, Repetition{4, 2, {500, 0}, {0, 500}}}, library);
        t.add_instance({"turned", bit, {{0, 2000}, Orientation::R90}}, library);
        Instance tilt{"tilt", via, {{-2000, 2000}, Orientation::R0}};
        tilt.records.edit().strans = Strans{true, false, false, false, 1.0, 45.0};
        t.add_instance(tilt, library);
        t.add_instance({"fr", frame, {{0, -3000}, Orientation::R0}}, library);
        top = library.add_cell(t);
    }
    LayoutViewer viewer() const { return LayoutViewer(Design{technology, library}); }
};

viewer::PickScene scene_of(const LayoutViewer& v) { return {v.design.library, v.render_cache, v.view_config}; }

std::vector<std::string> path_names(const Pick& p) {
    std::vector<std::string> names;
    for (const viewer::PickStep& s : p.path) names.push_back(s.parent->instance_name(*s.instance) + "#" + std::to_string(s.copy));
    return names;
}

TEST(Pick, FindsTheTopmostVisibleThing) {
    struct Case {
        const char* name;
        Vertex at;
        std::optional<Pick::Kind> kind;  // none: nothing there
        int16_t layer = 0;
        std::vector<std::string> path;
        AABB box;
        double tolerance = 2;
        bool flattened = false;
    };
    const Case cases[] = {
        {"the small square lies over the large one", {1150, 150}, Pick::Kind::Shape, 3, {"b0#0"}, {{1100, 100}, {1200, 200}}},
        {"only the large square there", {1050, 50}, Pick::Kind::Shape, 1, {"b0#0"}, {{1000, 0}, {1400, 400}}},
        {"a copy of an array: column 2 of row 1", {4050, 550}, Pick::Kind::Shape, 1, {"row#6"}, {{4000, 500}, {4400, 900}}},
        {"a placement turned by R90", {-150, 2150}, Pick::Kind::Shape, 3, {"turned#0"}, {{-200, 2100}, {-100, 2200}}},
        {"a placement at 45 degrees, flattened", {-2000, 2070}, Pick::Kind::Shape, 2, {"tilt#0"}, {{-2071, 2000}, {-1929, 2141}}, 2, true},
        {"a text's anchor, within the tolerance", {1302, 299}, Pick::Kind::Text, 3, {"b0#0"}, {{1300, 300}, {1300, 300}}, 5},
        // A path's box holds its end allowance, whatever its ends.
        {"the cell's own path", {-750, -1040}, Pick::Kind::Shape, 1, {}, {{-1050, -1050}, {-450, -950}}},
        {"near the path, within the tolerance", {-750, -1060}, Pick::Kind::Shape, 1, {}, {{-1050, -1050}, {-450, -950}}, 20},
        {"past a butt end, beyond the tolerance", {-480, -1000}, std::nullopt, 0, {}, {}, 5},
        {"beside the path, beyond the tolerance", {-750, -1060}, std::nullopt, 0, {}, {}, 5},
        {"no shape, inside a placement's box", {500, -2500}, Pick::Kind::Placement, 0, {"fr#0"}, {{0, -3000}, {1000, -2000}}},
        {"empty space", {10000, 10000}, std::nullopt},
    };
    Fixture f;
    LayoutViewer v = f.viewer();
    viewer::Picker picker;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Pick> p = picker.pick(scene_of(v), c.at, c.tolerance);
        ASSERT_EQ(p.has_value(), c.kind.has_value());
        if (!p) continue;
        EXPECT_EQ(p->kind, *c.kind);
        if (c.kind != Pick::Kind::Placement) EXPECT_EQ(p->slot, c.layer);
        EXPECT_EQ(path_names(*p), c.path);
        EXPECT_EQ(p->box, c.box);
        EXPECT_EQ(p->flattened, c.flattened);
    }
}

TEST(Pick, HiddenLayersAreSkippedInEveryPlacement) {
    Fixture f;
    LayoutViewer v = f.viewer();
    viewer::Picker picker;
    v.view_config.styles.at(3).visible = false;
    std::optional<Pick> p = picker.pick(scene_of(v), {1150, 150}, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->slot, 1);  // the square beneath
    p = picker.pick(scene_of(v), {-150, 2150}, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->slot, 1);
    EXPECT_EQ(picker.pick(scene_of(v), {1300, 300}, 5)->kind, Pick::Kind::Shape);  // the text went with its layer
    // With every layer hidden the placement under the point is what is left.
    v.view_config.styles.at(1).visible = false;
    p = picker.pick(scene_of(v), {1150, 150}, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, Pick::Kind::Placement);
    EXPECT_EQ(path_names(*p), std::vector<std::string>{"b0#0"});
    EXPECT_EQ(p->box, (AABB{{1000, 0}, {1400, 400}}));
}

TEST(Pick, AgreesWithTheFlattenedShapesOnRandomPoints) {
    // The literal answer: every placed shape of a visible layer, tested where it lies.
    Fixture f;
    LayoutViewer v = f.viewer();
    viewer::Picker picker;
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 8) % 8000 - 3500;
    };
    const auto flat = v.render_cache.flattened();
    int hits = 0;
    for (int k = 0; k < 20000; ++k) {
        const Vertex at{next(), next()};
        bool inside_any = false;
        for (const auto& [layer, shape] : flat)
            inside_any |= viewer::hit_shape(shape, at.x, at.y, 0).inside;
        const std::optional<Pick> p = picker.pick(scene_of(v), at, 0);
        const bool shape_found = p && p->kind == Pick::Kind::Shape;
        ASSERT_EQ(shape_found, inside_any) << at.x << ", " << at.y;
        hits += shape_found;
    }
    EXPECT_GT(hits, 100);
}

TEST(Pick, InspectorLinesNameTheShapeWhereItLies) {
    Fixture f;
    LayoutViewer v = f.viewer();
    viewer::Picker picker;
    const std::optional<Pick> p = picker.pick(scene_of(v), {1150, 150}, 2);
    ASSERT_TRUE(p);
    const std::vector<std::string> lines = viewer::pick_lines(*p, v.design, v.view_config, f.library.get_cell(f.top));
    const std::vector<std::string> want = {
        "Cell: top / b0 (bit)",
        "Layer: 3 metal2",
        "Kind: Rectangle",
        "Box: (1.100, 0.100) - (1.200, 0.200) \xC2\xB5m",
        "Size: 0.100 x 0.100 \xC2\xB5m",
        "Property 7: hello",
        "In bit: (0.100, 0.100) - (0.200, 0.200) \xC2\xB5m",
    };
    EXPECT_EQ(lines, want);

    const std::optional<Pick> copy = picker.pick(scene_of(v), {500, -2500}, 0);
    ASSERT_TRUE(copy);
    const std::vector<std::string> placement = viewer::pick_lines(*copy, v.design, v.view_config, f.library.get_cell(f.top));
    EXPECT_EQ(placement[0], "Cell: top");
    EXPECT_EQ(placement[1], "Kind: Placement");
    EXPECT_NE(std::find(placement.begin(), placement.end(), "Placed cell: frame"), placement.end());
    EXPECT_NE(std::find(placement.begin(), placement.end(), "Placement: (0.000, -3.000) \xC2\xB5m, R0"), placement.end());

    const std::optional<Pick> arrayed = picker.pick(scene_of(v), {4050, 550}, 0);
    EXPECT_EQ(viewer::pick_summary(*arrayed, v.design, v.view_config, f.library.get_cell(f.top)),
              "box (4.000, 0.500) - (4.400, 0.900) on 1 in top/row[2,1] (bit)");
}

TEST(Microns, DecimalsShowOneDatabaseUnit) {
    struct Case {
        double dbu_uu;
        double units;
        const char* want;
    };
    const Case cases[] = {{1000, 1250, "1.250"}, {2000, 1, "0.0005"}, {1, 3, "3"}, {100, -5, "-0.05"}, {1000, 0, "0.000"}};
    for (const Case& c : cases) EXPECT_EQ(viewer::microns(c.units, c.dbu_uu), c.want) << c.dbu_uu;
}

TEST(Snap, CornersBeforeEdgesAndTheRulerBetweenTwoEdges) {
    Fixture f;
    LayoutViewer v = f.viewer();
    viewer::Picker picker;
    struct Case {
        const char* name;
        Vertex at;
        std::optional<Vertex> want;
        bool vertex = false;
    };
    const Case cases[] = {
        {"on the small square's left edge", {1095, 150}, Vertex{1100, 150}},
        {"a corner within reach", {1097, 103}, Vertex{1100, 100}, true},
        {"an edge of a copy of the array", {4397, 700}, Vertex{4400, 700}},
        {"a turned placement's edge", {-150, 2096}, Vertex{-150, 2100}},
        {"nothing within reach", {700, 700}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<viewer::Snap> s = picker.snap(scene_of(v), c.at, 10);
        ASSERT_EQ(s.has_value(), c.want.has_value());
        if (!s) continue;
        EXPECT_EQ(s->at, *c.want);
        EXPECT_EQ(s->vertex, c.vertex);
    }
    // Either end's pointer a few units off the edge: the distance between the edges to the unit.
    const viewer::Ruler ruler{picker.snap(scene_of(v), {1094, 150}, 10)->at, picker.snap(scene_of(v), {1206, 150}, 10)->at};
    EXPECT_EQ(viewer::ruler_label(ruler, 1000), "dx 0.100  dy 0.000  d 0.100 \xC2\xB5m");
}

// The canvas driven as the window drives it: a press and a release come in
// frames of their own.
struct Driver {
    LayoutViewer& v;
    FrameInput base;

    DrawList frame(FrameInput input) {
        DrawList out;
        v.canvas(kArea, input, out);
        return out;
    }
    void move(Point p) {
        FrameInput in = base;
        in.pointer = p;
        frame(in);
    }
    void press(Point p, bool shift = false) {
        FrameInput in = base;
        in.pointer = p, in.primary_pressed = true, in.primary_down = true, in.shift = shift;
        frame(in);
    }
    void drag_to(Point p, bool shift = false) {
        FrameInput in = base;
        in.pointer = p, in.primary_down = true, in.shift = shift;
        frame(in);
    }
    void release(Point p, bool shift = false) {
        FrameInput in = base;
        in.pointer = p, in.primary_released = true, in.shift = shift;
        frame(in);
    }
    void click(Point p) {
        press(p);
        release(p);
    }
    void key(Key k) {
        FrameInput in = base;
        in.pointer = Point{600, 300};
        in.press(k);
        frame(in);
    }
    Point screen(Vertex w) const { return v.viewport.world_to_screen(w); }
};

LayoutViewer fitted(const Fixture& f) {
    LayoutViewer v = f.viewer();
    v.viewport.fit({{-3000, -4000}, {6000, 4000}}, kArea, 0);
    return v;
}

TEST(Tools, ClickSelectsAndEscapeClears) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    // A press that moves a little before its release is still a click.
    d.press(d.screen({1150, 150}));
    const Point p = d.screen({1150, 150});
    d.drag_to({p.x + 3, p.y - 2});
    d.release({p.x + 3, p.y - 2});
    ASSERT_TRUE(v.tools.selection());
    EXPECT_EQ(v.tools.selection()->slot, 3);
    EXPECT_EQ(v.tools.selection_lines().front(), "Cell: top / b0 (bit)");
    // The outline is drawn in the highlight colour over the shape's corners.
    DrawList out = d.frame({});
    bool outlined = false;
    for (const viewer::PolylineCmd& c : out.polylines()) {
        const auto pts = out.points_of(c);
        outlined |= c.stroke == viewer::Rgba::opaque(255, 80, 255) && pts.size() == 4 &&
                    std::abs(pts[0].x - d.screen({1100, 100}).x) < 0.5f && std::abs(pts[2].y - d.screen({1200, 200}).y) < 0.5f;
    }
    EXPECT_TRUE(outlined);
    d.key(Key::Escape);
    EXPECT_FALSE(v.tools.selection());
    // A click on nothing selects nothing.
    d.click(d.screen({1150, 150}));
    d.click(d.screen({5900, 3900}));
    EXPECT_FALSE(v.tools.selection());
    // A plain drag does nothing: the view stays, nothing is selected.
    const viewer::View before{v.selected_cell, v.viewport.scale, v.viewport.offset};
    d.press(d.screen({1150, 150}));
    d.drag_to(d.screen({2500, 1500}));
    d.release(d.screen({2500, 1500}));
    EXPECT_FALSE(v.tools.selection());
    EXPECT_EQ((viewer::View{v.selected_cell, v.viewport.scale, v.viewport.offset}), before);
}

TEST(Tools, HoverNamesTheShapeUnderThePointer) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    d.move(d.screen({4050, 550}));
    EXPECT_EQ(v.tools.hover_line(), "box (4.000, 0.500) - (4.400, 0.900) on 1 in top/row[2,1] (bit)");
    d.move(d.screen({5900, 3900}));
    EXPECT_EQ(v.tools.hover_line(), "");
}

TEST(Tools, ShiftDragZoomsToTheBoxAndBackReturns) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    const viewer::Viewport start = v.viewport;
    const Point a = d.screen({1000, 400}), b = d.screen({1400, 0});
    d.press(a, true);
    d.drag_to({(a.x + b.x) / 2, (a.y + b.y) / 2}, true);
    d.drag_to(b, true);
    d.release(b, true);
    // The box fills the canvas's height (it is square, the canvas wider) and is centred.
    const AABB shown = v.viewport.visible_world_box(kArea);
    EXPECT_NEAR(shown.min.y, 0, 2);
    EXPECT_NEAR(shown.max.y, 400, 2);
    EXPECT_NEAR((shown.min.x + shown.max.x) / 2.0, 1200, 2);
    d.key(Key::B);
    EXPECT_EQ(v.viewport.scale, start.scale);
    EXPECT_EQ(v.viewport.offset, start.offset);
}

TEST(Tools, KeysMoveAndZoomTheViewAndBackRetracesThem) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    const viewer::Viewport start = v.viewport;
    d.key(Key::Right);
    EXPECT_FLOAT_EQ(v.viewport.offset.x, start.offset.x - 0.25f * kArea.width());
    d.key(Key::Up);
    EXPECT_FLOAT_EQ(v.viewport.offset.y, start.offset.y + 0.25f * kArea.height());
    const viewer::Viewport moved = v.viewport;
    const Point centre{600, 300};
    const Vertex at_centre = v.viewport.screen_to_world(centre);
    d.key(Key::Plus);
    EXPECT_DOUBLE_EQ(v.viewport.scale, 2 * start.scale);
    EXPECT_NEAR(v.viewport.screen_to_world(centre).x, at_centre.x, 1);
    EXPECT_NEAR(v.viewport.screen_to_world(centre).y, at_centre.y, 1);
    d.key(Key::Minus);
    EXPECT_DOUBLE_EQ(v.viewport.scale, start.scale);
    // Back: each change undone in turn, then nothing more to undo.
    d.key(Key::B);
    EXPECT_DOUBLE_EQ(v.viewport.scale, 2 * start.scale);
    d.key(Key::Backspace);
    EXPECT_EQ(v.viewport.offset, moved.offset);
    d.key(Key::B);
    d.key(Key::B);
    EXPECT_EQ(v.viewport.offset, start.offset);
    d.key(Key::B);
    EXPECT_EQ(v.viewport.offset, start.offset);
    // A right-drag over several frames is one step back.
    FrameInput drag;
    drag.pointer = Point{600, 300};
    drag.secondary_down = true;
    drag.drag_delta = {10, 5};
    d.frame(drag);
    d.frame(drag);
    drag.secondary_down = false;
    drag.drag_delta = {};
    d.frame(drag);
    EXPECT_EQ(v.viewport.offset.x, start.offset.x + 20);
    d.key(Key::B);
    EXPECT_EQ(v.viewport.offset, start.offset);
}

TEST(Tools, DescendAndUpReturnToTheSameView) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    const viewer::View start{v.selected_cell, v.viewport.scale, v.viewport.offset};
    // Into b0, placed by a move only: its shapes stay where they were on the canvas.
    const Point small = d.screen({1150, 150});
    d.click(small);
    ASSERT_TRUE(v.tools.can_descend());
    d.key(Key::D);
    EXPECT_EQ(v.selected_cell, f.bit);
    EXPECT_FALSE(v.tools.selection());
    const Point after = v.viewport.world_to_screen(Vertex{150, 150});
    EXPECT_NEAR(after.x, small.x, 0.01);
    EXPECT_NEAR(after.y, small.y, 0.01);
    d.key(Key::U);
    EXPECT_EQ((viewer::View{v.selected_cell, v.viewport.scale, v.viewport.offset}), start);
    EXPECT_FALSE(v.tools.can_go_up());
    // Into the turned one, which is fitted; back (B) as well as up.
    d.click(d.screen({-150, 2150}));
    d.key(Key::Enter);
    EXPECT_EQ(v.selected_cell, f.bit);
    EXPECT_NE(v.viewport.scale, start.scale);
    d.key(Key::B);
    EXPECT_EQ((viewer::View{v.selected_cell, v.viewport.scale, v.viewport.offset}), start);
    EXPECT_FALSE(v.tools.can_go_up());
    // A shape of the cell's own has no placement to descend into.
    d.click(d.screen({-750, -1000}));
    ASSERT_TRUE(v.tools.selection());
    EXPECT_FALSE(v.tools.can_descend());
    d.key(Key::D);
    EXPECT_EQ(v.selected_cell, f.top);
}

TEST(Tools, ACellChosenInThePanelsIsAViewToGoBackTo) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    d.click(d.screen({1150, 150}));
    d.frame({});
    v.set_selected_cell(f.via);  // as the cell list or the tree does
    d.frame({});
    EXPECT_FALSE(v.tools.selection());  // it named a shape of the other cell
    d.key(Key::B);
    EXPECT_EQ(v.selected_cell, f.top);
}

TEST(Tools, RulersSnapAndStayUntilEscape) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    d.key(Key::R);
    EXPECT_TRUE(v.tools.ruler_mode());
    // A drag across a copy of the array, each end a few pixels off an edge
    // (a pixel is about 13 units here; the corners are 15 pixels away).
    d.press(d.screen({3960, 700}));
    d.drag_to(d.screen({4200, 700}));
    d.release(d.screen({4440, 700}));
    // Click, click, closer in: from the small square's left edge to its
    // right one, the pointer a few pixels off each.
    for (int k = 0; k < 3; ++k) d.key(Key::Plus);
    const Point a = d.screen({1090, 150}), b = d.screen({1210, 150});
    d.click(a);
    d.move({(a.x + b.x) / 2, a.y});
    d.click(b);
    ASSERT_EQ(v.tools.rulers().size(), 2u);
    EXPECT_EQ(v.tools.rulers()[0], (viewer::Ruler{{4000, 700}, {4400, 700}}));
    EXPECT_EQ(v.tools.rulers()[1], (viewer::Ruler{{1100, 150}, {1200, 150}}));
    EXPECT_FALSE(v.tools.selection());  // ruler clicks select nothing
    // The label is drawn.
    const DrawList out = d.frame({});
    bool labelled = false;
    for (const viewer::TextCmd& t : out.texts())
        labelled |= out.text_of(t) == "dx 0.100  dy 0.000  d 0.100 \xC2\xB5m";
    EXPECT_TRUE(labelled);
    d.key(Key::Escape);
    EXPECT_TRUE(v.tools.rulers().empty());
    EXPECT_FALSE(v.tools.ruler_mode());
}

TEST(Tools, TheInspectorShowsTheSelection) {
    Fixture f;
    LayoutViewer v = fitted(f);
    Driver d{v};
    viewer::OffscreenUi ui({1200, 800});
    ASSERT_EQ(ui.error(), std::nullopt);
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& w : ui.frame(v, viewer::OffscreenUi::Options{.record = true}).drawn) out.push_back(w.text);
        return out;
    };
    const auto has = [](const std::vector<std::string>& t, const std::string& s) {
        return std::find(t.begin(), t.end(), s) != t.end();
    };
    EXPECT_FALSE(has(texts(), "Selection"));  // nothing selected: no section
    d.click(d.screen({1150, 150}));
    const std::vector<std::string> shown = texts();
    EXPECT_TRUE(has(shown, "Selection"));
    EXPECT_TRUE(has(shown, "Layer: 3 metal2"));
    EXPECT_TRUE(has(shown, "Box: (1.100, 0.100) - (1.200, 0.200) \xC2\xB5m"));
    EXPECT_TRUE(has(shown, "- Shift + Drag: Zoom to box"));
}

// A real standard cell read as gds-view reads it: a click at the middle of
// each metal 1 rectangle (layer 68/20), with metal 1 alone shown, names
// that layer and that rectangle in micrometres.
TEST(Pick, ARealCellsMetalOne) {
    const std::string path = std::string(CORPUS_DIR) + "/sky130_fd_sc_hd/cells/inv/sky130_fd_sc_hd__inv_1.gds";
    gds::ReadOptions options;
    options.lossless = true;
    auto read = gds::GdsReader::read_file(path, options);
    if (std::holds_alternative<gds::Error>(read)) GTEST_SKIP() << "no corpus file " << path;
    auto& imported = std::get<gds::Imported>(read);
    Technology tech;
    tech.dbu_uu = imported.dbu_uu;
    LayoutViewer v(Design{tech, std::move(imported.library)});
    const Cell& cell = *v.design.library.get_cell(*v.selected_cell);
    const LayerId met1{68, 20};
    const auto found = cell.layers().find(met1);
    ASSERT_NE(found, cell.layers().end());
    const int16_t slot = *v.view_config.slots.find(met1);
    for (auto& [s, style] : v.view_config.styles) style.visible = s == slot;
    viewer::Picker picker;
    int checked = 0;
    for (const Shape& shape : found->second.shapes()) {
        // A point inside the shape: the middle of its box, or failing that
        // (an L, a U) the first of a grid over the box that is.
        const AABB box = shape.aabb();
        std::optional<Vertex> inside;
        for (int k = 0; k <= 32 * 32 && !inside; ++k) {
            const double fx = k == 0 ? 0.5 : ((k - 1) % 32 + 0.5) / 32, fy = k == 0 ? 0.5 : ((k - 1) / 32 + 0.5) / 32;
            const Vertex at{static_cast<int32_t>(box.min.x + fx * (int64_t{box.max.x} - box.min.x)),
                            static_cast<int32_t>(box.min.y + fy * (int64_t{box.max.y} - box.min.y))};
            if (viewer::hit_shape(shape, at.x, at.y, 0).inside) inside = at;
        }
        ASSERT_TRUE(inside);
        const std::optional<Pick> p = picker.pick(scene_of(v), *inside, 1);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->shape, &shape);
        const std::vector<std::string> lines = viewer::pick_lines(*p, v.design, v.view_config, &cell);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Cell: sky130_fd_sc_hd__inv_1");
        EXPECT_EQ(lines[1].substr(0, 12), "Layer: 68/20");
        EXPECT_EQ(lines[3], "Box: " + viewer::micron_box(box, 1000) + " \xC2\xB5m");
        ++checked;
    }
    EXPECT_GT(checked, 0) << found->second.shapes().size() << " shapes";
}

}  // namespace
