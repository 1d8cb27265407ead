// The layout's texts on the canvas, the room texts take (labels never over
// one another, only where they fit), the plates behind the read-outs, and
// the depth limit.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/library/records.hpp"
#include "viewer/app.hpp"
#include "viewer/label_space.hpp"
#include "viewer/raster.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::DrawList;
using viewer::LayoutViewer;
using viewer::Point;
using viewer::Rect;
using viewer::TextAnchor;
using viewer::TextCmd;

const Rect kArea{{0, 0}, {800, 600}};  // with the initial viewport: origin at (400, 300), 10 units a point

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }

Text text(std::string s, int32_t x, int32_t y, int h = 0, int v = 0, double magnification = 1, double angle = 0,
          bool mirrored = false) {
    Text t;
    t.string = std::move(s);
    t.position = {x, y};
    t.presentation = static_cast<uint16_t>((v << 2) | h);
    t.transform = Strans{true, mirrored, false, false, magnification, angle};
    return t;
}

// dbu_uu 1000: at the initial scale of 0.1 a text of magnification 1 (a
// micrometre) is 100 points high, drawn at the cap.
struct Scene {
    Library library{"lib"};
    Technology technology;
    Scene() { technology.dbu_uu = 1000; }
    CellId add(Cell cell) { return library.add_cell(std::move(cell)); }
    LayoutViewer viewer(bool boxes = false) const {
        LayoutViewer v(Design{technology, library});
        v.show_drc_boundaries = boxes;
        return v;
    }
};

DrawList draw(LayoutViewer& v, const Rect& area = kArea) {
    DrawList out;
    v.canvas(area, {}, out);
    return out;
}

// The texts drawn that are not read-outs (the grid's label, the pointer, the frame time).
std::vector<TextCmd> layout_texts(const DrawList& out) {
    std::vector<TextCmd> found;
    for (const TextCmd& t : out.texts()) {
        const std::string_view s = out.text_of(t);
        if (!s.starts_with("Grid:") && !s.starts_with("Frame Time:") && !s.starts_with("X:")) found.push_back(t);
    }
    return found;
}

// The box a drawn text takes, as wide as text_width() reckons it, which is
// never narrower than the painter draws it (TextWidth below).
Rect box_of(const DrawList& out, const TextCmd& t) {
    const std::string_view s = out.text_of(t);
    return viewer::text_box(t.position, t.anchor, viewer::text_width(s, t.size, t.family),
                            t.size * static_cast<float>(viewer::text_lines(s)), t.angle);
}

bool overlap(const Rect& a, const Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

void expect_disjoint(const DrawList& out, const std::vector<TextCmd>& texts) {
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(overlap(box_of(out, texts[i]), box_of(out, texts[j])))
                << out.text_of(texts[i]) << " and " << out.text_of(texts[j]);
}

// ---------------------------------------------------------------- widths

// The widths the canvas reckons for texts are never less than the fonts
// draw them (so boxes apart on the canvas are apart on the screen), and not
// much more (so a label is not left out where it fits).
TEST(TextWidth, NeverLessThanTheFontsDraw) {
    viewer::OffscreenPainter painter({{0, 0}, {400, 300}});
    ASSERT_EQ(painter.error(), std::nullopt);
    for (const viewer::FontFamily family : {viewer::FontFamily::Proportional, viewer::FontFamily::Monospace}) {
        for (const float size : {8.0f, 12.0f, 14.0f, 24.0f, 64.0f}) {
            for (char c = ' '; c <= '~'; ++c) {
                const std::string s(1, c);
                const auto g = painter.glyph(s, static_cast<char32_t>(c), family, size);
                ASSERT_NE(g, std::nullopt) << c;
                const float drawn = g->advance * size / g->baked_size;
                const float reckoned = viewer::text_width(s, size, family);
                EXPECT_GE(reckoned + 1e-3f, drawn) << "'" << c << "' at " << size;
                EXPECT_LE(reckoned, drawn * 1.1f + 1.5f) << "'" << c << "' at " << size;
            }
        }
    }
    // The longest line counts; a character beyond ASCII is a whole size wide.
    EXPECT_FLOAT_EQ(viewer::text_width("ab\nabcd\nabc", 10, viewer::FontFamily::Monospace),
                    viewer::text_width("abcd", 10, viewer::FontFamily::Monospace));
    EXPECT_FLOAT_EQ(viewer::text_width("\xE4\xB8\xAD", 10, viewer::FontFamily::Proportional), 11.0f);
}

TEST(LabelSpace, TakenBoxesKeepOthersOut) {
    viewer::LabelSpace space;
    space.reset({{100, 100}, {500, 400}});
    EXPECT_TRUE(space.claim({{120, 120}, {200, 140}}));
    struct Case {
        const char* name;
        Rect box;
        bool free;
    };
    const Case cases[] = {
        {"the same box", {{120, 120}, {200, 140}}, false},
        {"overlapping its right end", {{190, 130}, {260, 150}}, false},
        {"inside it", {{150, 125}, {160, 130}}, false},
        {"well to the right", {{220, 120}, {300, 140}}, true},
        {"well below", {{120, 160}, {200, 180}}, true},
        {"outside the area", {{0, 0}, {90, 90}}, true},
        {"across the whole area", {{0, 0}, {900, 900}}, false},
        {"reaching in from the left, across a word's end", {{-50, 300}, {400, 310}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(space.free(c.box), c.free);
    }
    // Past the 64 cells of a row's first word.
    EXPECT_TRUE(space.claim({{380, 300}, {420, 310}}));
    EXPECT_FALSE(space.free({{410, 305}, {412, 306}}));
    EXPECT_TRUE(space.free({{440, 305}, {460, 306}}));
    space.reset({{100, 100}, {500, 400}});
    EXPECT_TRUE(space.free({{120, 120}, {200, 140}}));
}

// ---------------------------------------------------------------- texts

// A text at its anchor, justified as the file says, its size with the zoom
// between 8 and 24 points, in its layer's colour, with a cross on the anchor.
TEST(CanvasTexts, AtTheAnchorWithTheJustification) {
    struct Case {
        const char* name;
        int h, v;
        TextAnchor anchor;
    };
    const Case cases[] = {
        {"top left", 0, 0, TextAnchor::TopLeft},         {"top centre", 1, 0, TextAnchor::TopCentre},
        {"top right", 2, 0, TextAnchor::TopRight},       {"middle left", 0, 1, TextAnchor::MiddleLeft},
        {"centre", 1, 1, TextAnchor::Centre},            {"middle right", 2, 1, TextAnchor::MiddleRight},
        {"bottom left", 0, 2, TextAnchor::BottomLeft},   {"bottom centre", 1, 2, TextAnchor::BottomCentre},
        {"bottom right", 2, 2, TextAnchor::BottomRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        Cell top("top");
        top.add_text({7}, text("VDD", 1000, -500, c.h, c.v));
        scene.add(top);
        LayoutViewer v = scene.viewer();
        const DrawList out = draw(v);
        const auto texts = layout_texts(out);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(out.text_of(texts[0]), "VDD");
        EXPECT_EQ(texts[0].position, (Point{500, 350}));
        EXPECT_EQ(texts[0].anchor, c.anchor);
        EXPECT_EQ(texts[0].angle, 0);
        EXPECT_EQ(texts[0].size, 24);
        const auto& style = v.view_config.styles.at(7);
        EXPECT_EQ(texts[0].colour, viewer::Rgba::opaque(style.color.r, style.color.g, style.color.b));
        // The cross: two short lines through the anchor, in the same colour.
        int through = 0;
        for (const viewer::LineCmd& l : out.lines())
            if (l.colour == texts[0].colour && (l.a.x + l.b.x) / 2 == 500 && (l.a.y + l.b.y) / 2 == 350) ++through;
        EXPECT_EQ(through, 2);
    }
}

TEST(CanvasTexts, SizedWithTheZoomBetweenAMinimumAndACap) {
    struct Case {
        double magnification;
        std::optional<float> size;  // none: not drawn
    };
    // At scale 0.1 and 1,000 units a micrometre, magnification m is 100·m points.
    const Case cases[] = {{0.01, std::nullopt}, {0.024, std::nullopt}, {0.03, 8.0f}, {0.08, 8.0f},
                          {0.1, 10.0f},         {0.2, 20.0f},          {0.5, 24.0f}, {40, 24.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magnification);
        Scene scene;
        Cell top("top");
        top.add_text({7}, text("A", 0, 0, 0, 0, c.magnification));
        scene.add(top);
        LayoutViewer v = scene.viewer();
        const auto texts = layout_texts(draw(v));
        ASSERT_EQ(texts.size(), c.size ? 1u : 0u);
        if (c.size) EXPECT_FLOAT_EQ(texts[0].size, *c.size);
    }
}

// Hidden with its layer (everywhere it is placed) and by the Show Texts toggle.
TEST(CanvasTexts, HiddenWithItsLayerAndTheToggle) {
    Scene scene;
    Cell leaf("leaf");
    leaf.add_text({7}, text("in leaf", 0, 0));
    leaf.add_text({8}, text("other", 0, -1500));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    top.add_text({7}, text("in top", -3000, 2000));
    top.add_instance(Instance{"i", leaf_id, {{1000, 0}, Orientation::R0}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();
    const auto strings = [&] {
        const DrawList out = draw(v);
        std::vector<std::string> s;
        for (const TextCmd& t : layout_texts(out)) s.emplace_back(out.text_of(t));
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_EQ(strings(), (std::vector<std::string>{"in leaf", "in top", "other"}));
    v.view_config.styles.at(7).visible = false;
    EXPECT_EQ(strings(), (std::vector<std::string>{"other"}));
    v.view_config.styles.at(7).visible = true;
    v.show_texts = false;
    EXPECT_TRUE(strings().empty());
    v.show_texts = true;
    EXPECT_EQ(strings().size(), 3u);
}

// Turned with the text and its placement, never upside down: a text turned
// half-way is drawn level and one reading downwards is drawn reading upwards,
// each justified from the opposite corner (the same box).
TEST(CanvasTexts, TurnedWithTheTextAndThePlacement) {
    constexpr float kQuarter = std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        double angle;
        bool text_mirrored;
        Orientation placement;
        float want_angle;
        TextAnchor want_anchor;  // of a text justified top left
    };
    const Case cases[] = {
        {"level", 0, false, Orientation::R0, 0, TextAnchor::TopLeft},
        {"a quarter turn", 90, false, Orientation::R0, kQuarter, TextAnchor::TopLeft},
        {"half a turn: level, from the other corner", 180, false, Orientation::R0, 0, TextAnchor::BottomRight},
        {"three quarters: reads upwards, from the other corner", 270, false, Orientation::R0, kQuarter,
         TextAnchor::BottomRight},
        {"placed turned a quarter", 0, false, Orientation::R90, kQuarter, TextAnchor::TopLeft},
        {"turned in a turned placement", 90, false, Orientation::R270, 0, TextAnchor::TopLeft},
        {"a mirrored text hangs from its anchor", 0, true, Orientation::R0, 0, TextAnchor::BottomLeft},
        {"a mirroring placement", 0, false, Orientation::MX, 0, TextAnchor::BottomLeft},
        {"a mirroring placement turns the other way: upwards again", 90, false, Orientation::MX, kQuarter,
         TextAnchor::TopRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        Cell leaf("leaf");
        leaf.add_text({7}, text("T", 100, 200, 0, 0, 1, c.angle, c.text_mirrored));
        const CellId leaf_id = scene.add(leaf);
        Cell top("top");
        top.add_instance(Instance{"i", leaf_id, {{1000, 500}, c.placement}}, scene.library);
        scene.add(top);
        LayoutViewer v = scene.viewer();
        const DrawList out = draw(v);
        const auto texts = layout_texts(out);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NEAR(texts[0].angle, c.want_angle, 1e-5f);
        EXPECT_EQ(texts[0].anchor, c.want_anchor);
        const Vertex at = Translate{{1000, 500}, c.placement}.apply({100, 200});
        EXPECT_EQ(texts[0].position, v.viewport.world_to_screen(at));
    }
}

// A placement by any angle and magnification brings its texts along, moved,
// turned and magnified.
TEST(CanvasTexts, ComeAlongWithPlacementsByAnyAngle) {
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 100, 100));
    leaf.add_text({7}, text("T", 1000, 0, 0, 0, 0.1));
    const CellId leaf_id = scene.add(leaf);
    Cell top("top");
    Instance i{"i", leaf_id, {{0, 0}, Orientation::R0}};
    i.records.edit().strans = Strans{true, false, false, false, 2.0, 45.0};
    top.add_instance(i, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();
    const DrawList out = draw(v);
    const auto texts = layout_texts(out);
    ASSERT_EQ(texts.size(), 1u);
    const double r = 2000 / std::sqrt(2.0);  // (1000, 0) magnified twice and turned 45 degrees
    EXPECT_EQ(texts[0].position, v.viewport.world_to_screen(Vertex{static_cast<int32_t>(std::lround(r)),
                                                                    static_cast<int32_t>(std::lround(r))}));
    EXPECT_NEAR(texts[0].angle, std::numbers::pi / 4, 1e-5);
    EXPECT_FLOAT_EQ(texts[0].size, 20);  // magnification 0.1 · 2: 20 points
}

// Texts out of view are not looked at one by one: 100,000 texts off screen
// and a few in view cost about the few.
TEST(CanvasTexts, TextsOutOfViewCostNothing) {
    Scene scene;
    Cell top("top");
    for (int k = 0; k < 100000; ++k) top.add_text({7}, text("far", 100000 + (k % 400) * 500, (k / 400) * 500, 0, 0, 0.1));
    for (int k = 0; k < 5; ++k) top.add_text({7}, text("near" + std::to_string(k), -3000 + k * 1200, 0, 0, 0, 0.1));
    scene.add(top);
    LayoutViewer v = scene.viewer();
    const DrawList out = draw(v);
    EXPECT_EQ(layout_texts(out).size(), 5u);
    EXPECT_LT(v.layout_canvas.texts().visited(), 200u);
    // Placed far off screen, a cell's texts are passed over with the cell.
    Scene placed;
    const CellId far_id = placed.add(top);
    Cell root("root");
    root.add_instance(Instance{"i", far_id, {{0, 100000}, Orientation::R0}}, placed.library);
    placed.add(root);
    LayoutViewer w = placed.viewer();
    w.set_selected_cell(w.top_cells.front());
    EXPECT_TRUE(layout_texts(draw(w)).empty());
    EXPECT_EQ(w.layout_canvas.texts().visited(), 0u);
}

// A crowd of texts: a bounded number drawn, the largest first, none over
// another.
TEST(CanvasTexts, ACrowdIsCappedAndNeverOverlaps) {
    Scene scene;
    Cell top("top");
    // 200 x 100 texts a point apart: far more than fit.
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 100; ++j) top.add_text({7}, text("net" + std::to_string(i * 100 + j), -4000 + i * 40, j * 30, 0, 0, 0.1));
    top.add_text({7}, text("BIG", 0, -2000, 0, 0, 1));
    scene.add(top);
    LayoutViewer v = scene.viewer();
    const DrawList out = draw(v);
    const auto texts = layout_texts(out);
    ASSERT_FALSE(texts.empty());
    EXPECT_LE(texts.size(), viewer::CanvasTexts::kMaxDrawn);
    EXPECT_EQ(out.text_of(texts[0]), "BIG");  // the largest is placed first
    expect_disjoint(out, texts);
}

// ---------------------------------------------------------------- labels

// Instance labels only where they fit their box's width and never over
// another: a crowd of overlapping placements shows a few labels, apart.
TEST(CanvasLabels, OnlyWhereTheyFitAndNeverOverlapping) {
    Scene scene;
    Cell leaf("a_cell_with_a_long_name");
    leaf.add_shape({1}, rect(0, 0, 3000, 3000));
    const CellId leaf_id = scene.add(leaf);
    Cell narrow("n");
    narrow.add_shape({1}, rect(0, 0, 300, 3000));  // 30 points wide: its placement's name does not fit
    const CellId narrow_id = scene.add(narrow);
    Cell top("top");
    for (int k = 0; k < 30; ++k)
        top.add_instance(Instance{"inst_" + std::to_string(k), leaf_id, {{-3500 + k * 100, -2000 + k * 37}, Orientation::R0}},
                         scene.library);
    top.add_instance(Instance{"placement_named_at_length", narrow_id, {{-3800, -2800}, Orientation::R0}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer(true);
    v.tidy_labels = true;  // as gds-view and pictures draw them; the default draws every label
    const DrawList out = draw(v);
    const auto texts = layout_texts(out);
    size_t instance_labels = 0;
    for (const TextCmd& t : texts) {
        EXPECT_NE(out.text_of(t), "placement_named_at_length");
        instance_labels += out.text_of(t).starts_with("inst_");
    }
    EXPECT_GE(instance_labels, 1u);
    EXPECT_LT(instance_labels, 30u);
    expect_disjoint(out, texts);
}

// Every read-out, the grid's scale among them, over a dark plate that holds it.
TEST(CanvasLabels, ReadoutsOverPlates) {
    Scene scene;
    Cell top("top");
    top.add_shape({1}, rect(-10000, -10000, 10000, 10000));  // a flat fill under all of them
    scene.add(top);
    LayoutViewer v = scene.viewer();
    viewer::FrameInput input;
    input.pointer = Point{300, 200};
    DrawList out;
    v.canvas(kArea, input, out);
    size_t readouts = 0;
    for (const TextCmd& t : out.texts()) {
        SCOPED_TRACE(out.text_of(t));
        ++readouts;
        const Rect box = box_of(out, t);
        bool plated = false;
        for (const viewer::PolylineCmd& p : out.polylines()) {
            const auto points = out.points_of(p);
            if (points.size() != 4 || p.fill.a < 128 || std::max({p.fill.r, p.fill.g, p.fill.b}) > 10) continue;
            plated = plated || (points[0].x <= box.min.x && points[0].y <= box.min.y && points[2].x >= box.max.x &&
                                points[2].y >= box.max.y);
        }
        EXPECT_TRUE(plated);
    }
    EXPECT_EQ(readouts, 4u);  // the grid's scale, the pointer, the frame time, and what the pointer is over
    // The plates are drawn over the layout's picture.
    size_t image_run = 0, first_plate_run = 0, run = 0;
    for (const DrawList::Run& r : out.runs()) {
        if (r.kind == DrawList::Kind::Image) image_run = run;
        if (r.kind == DrawList::Kind::Polyline && first_plate_run == 0) first_plate_run = run;
        ++run;
    }
    EXPECT_GT(first_plate_run, image_run);
}

// ---------------------------------------------------------------- depth

// Depth 0: the cell's own shapes, and the cells it places as their boxes;
// depth 1 walks one level further; no limit draws what it always drew.
TEST(CanvasDepth, ALimitDrawsDeeperCellsAsBoxes) {
    Scene scene;
    Cell leaf("leaf");
    leaf.add_shape({3}, rect(0, 0, 400, 400));
    leaf.add_text({7}, text("in leaf", 0, 0));
    const CellId leaf_id = scene.add(leaf);
    Cell mid("mid");
    mid.add_shape({2}, rect(0, 0, 1000, 1000));
    mid.add_instance(Instance{"l", leaf_id, {{500, 500}, Orientation::R0}}, scene.library);
    const CellId mid_id = scene.add(mid);
    Cell top("top");
    top.add_shape({1}, rect(-2000, -2000, -1000, -1000));
    top.add_instance(Instance{"m", mid_id, {{0, 0}, Orientation::R0}}, scene.library);
    scene.add(top);
    LayoutViewer v = scene.viewer();
    v.set_selected_cell(v.top_cells.front());
    ASSERT_EQ(v.design.library.get_cell(*v.selected_cell)->name(), "top");
    EXPECT_EQ(v.deepest_level(), 2u);

    const auto layers_drawn = [&] {
        viewer::Raster r;
        r.reset(kArea);
        v.layout_canvas.draw_shapes(v.canvas_scene(), r, kArea, v.viewport.visible_world_box(kArea));
        std::vector<int16_t> drawn;
        for (int16_t layer : {1, 2, 3})
            if (r.at(layer, 450, 250) != 0 || r.at(layer, 460, 240) != 0 || r.at(layer, 200, 400) != 0 ||
                r.at(layer, 255, 355) != 0)
                drawn.push_back(layer);
        return drawn;
    };
    const auto box_outlined = [&](const DrawList& out, const AABB& box) {
        const Rect want = v.viewport.screen_rect(box);
        return std::any_of(out.rects().begin(), out.rects().end(),
                           [&](const viewer::RectCmd& r) { return r.box == want && r.fill.a == 0 && r.stroke_width > 0; });
    };
    const AABB mid_box{{0, 0}, {1000, 1000}}, leaf_box{{500, 500}, {900, 900}};

    EXPECT_EQ(layers_drawn(), (std::vector<int16_t>{1, 2, 3}));
    DrawList all = draw(v);
    EXPECT_FALSE(box_outlined(all, mid_box));
    EXPECT_EQ(layout_texts(all).size(), 1u);

    v.max_depth = 0;
    EXPECT_EQ(layers_drawn(), (std::vector<int16_t>{1}));
    DrawList zero = draw(v);
    EXPECT_TRUE(box_outlined(zero, mid_box));
    EXPECT_FALSE(box_outlined(zero, leaf_box));
    const auto zero_texts = layout_texts(zero);
    EXPECT_TRUE(std::none_of(zero_texts.begin(), zero_texts.end(),
                             [&](const TextCmd& t) { return zero.text_of(t) == "in leaf"; }));

    v.max_depth = 1;
    EXPECT_EQ(layers_drawn(), (std::vector<int16_t>{1, 2}));
    DrawList one = draw(v);
    EXPECT_FALSE(box_outlined(one, mid_box));
    EXPECT_TRUE(box_outlined(one, leaf_box));

    v.max_depth.reset();
    EXPECT_EQ(layers_drawn(), (std::vector<int16_t>{1, 2, 3}));
}

}  // namespace
