// The budget over a whole walk of the hierarchy: what the canvas draws once
// it runs out (the placements it did not reach as summaries of their boxes,
// and a note over the layout), that an ordinary layout never meets it, and
// that the texts, picks and snaps of hierarchies of many large distinct
// copies, or of copies wrapping the coordinates, end.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library/records.hpp"
#include "viewer/app.hpp"
#include "viewer/pick.hpp"
#include "viewer/raster.hpp"
#include "viewer/walk_budget.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::DrawList;
using viewer::LayoutCanvas;
using viewer::LayoutViewer;
using viewer::Raster;
using viewer::Rect;
using viewer::RenderCache;
using viewer::WalkBudget;

const Rect kArea{{0, 0}, {800, 600}};

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }

struct Scene {
    Library library{"lib"};
    Technology technology;
    Scene() {
        technology.dbu_uu = 1000;
        for (uint8_t l = 1; l <= 2; ++l)
            technology.add_layer_def({l}, "l" + std::to_string(l), {"l", {200, 100, 40, 255}, true, FillStyle::Solid});
    }
    CellId add(Cell cell) { return library.add_cell(std::move(cell)); }
    LayoutViewer viewer() const {
        LayoutViewer v(Design{technology, library});
        v.show_drc_boundaries = false;
        return v;
    }
};

// An array of `copies` copies of `cell` along one axis, `step` apart.
Instance row_of(CellId cell, uint16_t copies, Vertex step) {
    Instance i{"a", cell, {{0, 0}, Orientation::R0}, std::nullopt};
    const bool along_x = step.y == 0;
    i.repetition = Repetition{along_x ? copies : uint16_t{1}, along_x ? uint16_t{1} : copies,
                              along_x ? step : Vertex{1, 0}, along_x ? Vertex{0, 1} : step};
    return i;
}

// A square `side` units wide placed through `levels` arrays of `copies`
// copies whose steps (1 along x, 1 along y, `copies` along x, ...) make
// every one of the copies^levels placements distinct: all of them large
// and on top of one another, none of the arrays dense on screen. The top
// cell is the last one added. With `text`, the square holds one on layer 2.
Scene nested_arrays(int levels, uint16_t copies, std::optional<std::string> text = std::nullopt) {
    Scene s;
    Cell leaf("A0");
    leaf.add_shape({1}, rect(0, 0, 100'000, 100'000));
    if (text) {
        Text t;
        t.string = *text;
        t.position = {50'000, 50'000};
        leaf.add_text({2}, t);
    }
    CellId below = s.add(leaf);
    int32_t step = 1;
    for (int level = 1; level <= levels; ++level) {
        Cell cell("A" + std::to_string(level));
        cell.add_instance(row_of(below, copies, level % 2 == 1 ? Vertex{step, 0} : Vertex{0, step}), s.library);
        if (level % 2 == 0) step *= copies;
        below = s.add(cell);
    }
    return s;
}

LayoutViewer fitted(const Scene& s) {
    LayoutViewer v = s.viewer();
    v.fit_selected_cell(kArea);
    return v;
}

Raster shapes_of(LayoutViewer& v) {
    Raster out;
    out.reset(kArea);
    v.layout_canvas.draw_shapes(v.canvas_scene(), out, kArea, v.viewport.visible_world_box(kArea));
    return out;
}

bool shows_note(const DrawList& out) {
    for (const viewer::TextCmd& t : out.texts())
        if (out.text_of(t) == LayoutCanvas::kCutNote) return true;
    return false;
}

TEST(WalkBudget, ChargesUntilSpentThenRefusesEverything) {
    WalkBudget b(10);
    EXPECT_TRUE(b.spend(4));
    EXPECT_TRUE(b.spend(6));  // exactly all of it
    EXPECT_FALSE(b.exhausted());
    EXPECT_FALSE(b.spend(1));
    EXPECT_TRUE(b.exhausted());
    EXPECT_FALSE(b.spend(0));  // once spent, nothing more, not even nothing
    EXPECT_EQ(b.spent(), 10u);
    EXPECT_EQ(b.left(), 0u);
    // A charge larger than what is left spends the rest and fails.
    WalkBudget c(5);
    EXPECT_FALSE(c.spend(6));
    EXPECT_EQ(c.spent(), 5u);
    // Bounded by the pixels, between a floor and a ceiling.
    EXPECT_EQ(WalkBudget::for_pixels(0), WalkBudget::kFloor);
    EXPECT_EQ(WalkBudget::for_pixels(1e6), 1e6 * WalkBudget::kUnitsPerPixel);
    EXPECT_EQ(WalkBudget::for_pixels(1e12), WalkBudget::kCeiling);
}

// 20^3 = 8000 distinct copies of a square, with a budget that reaches a few
// hundred of them: the walk stops, and what it did not reach is drawn as
// summaries of the arrays' boxes. Every pixel the whole drawing sets is set,
// none outside the box of all copies, and the note says the picture is not
// the layout's. With a budget that reaches everything, the drawing is the
// whole one, pixel for pixel, and no note.
TEST(CanvasBudget, WhatIsNotReachedIsDrawnAsSummariesOfItsBoxes) {
    const Scene s = nested_arrays(3, 20);
    LayoutViewer whole = fitted(s);
    whole.layout_canvas.walk_budget = uint64_t{1} << 40;
    const Raster all = shapes_of(whole);
    ASSERT_FALSE(whole.layout_canvas.last_walk().cut);
    const uint64_t needed = whole.layout_canvas.last_walk().spent;
    ASSERT_GT(needed, 8000u);  // every copy was looked at

    for (const uint64_t budget : {uint64_t{1}, uint64_t{50}, uint64_t{700}, needed - 1}) {
        SCOPED_TRACE(budget);
        LayoutViewer v = fitted(s);
        v.layout_canvas.walk_budget = budget;
        const Raster cut = shapes_of(v);
        EXPECT_TRUE(v.layout_canvas.last_walk().cut);
        EXPECT_LE(v.layout_canvas.last_walk().spent, budget);
        // A summary covers the pixels whose centres its box holds; the
        // outlines of the shapes also take those their edges pass through:
        // the pixels along the box's edges may differ.
        const Rect box = v.viewport.screen_rect(s.library.get_cell(*v.selected_cell)->boundary_box());
        for (int j = all.y0(); j < all.y0() + all.height(); ++j)
            for (int i = all.x0(); i < all.x0() + all.width(); ++i) {
                const bool inside = i >= box.min.x + 1 && i + 2 <= box.max.x && j >= box.min.y + 1 && j + 2 <= box.max.y;
                const bool outside = i + 1 < box.min.x - 1 || i > box.max.x + 1 || j + 1 < box.min.y - 1 || j > box.max.y + 1;
                if (inside && all.at(1, i, j) != 0) ASSERT_NE(cut.at(1, i, j), 0) << i << "," << j;
                if (outside) ASSERT_EQ(cut.at(1, i, j), 0) << i << "," << j;
            }
        DrawList out;
        v.canvas(kArea, {}, out);
        EXPECT_TRUE(shows_note(out));
    }

    LayoutViewer enough = fitted(s);
    enough.layout_canvas.walk_budget = needed;
    const Raster same = shapes_of(enough);
    EXPECT_FALSE(enough.layout_canvas.last_walk().cut);
    ASSERT_EQ(same.layers(), all.layers());
    EXPECT_EQ(same.bytes(1), all.bytes(1));
    DrawList out;
    enough.canvas(kArea, {}, out);
    EXPECT_FALSE(shows_note(out));
}

// The default budget, at the canvas's size, on hierarchies that once hung
// the frame: 100^4 distinct copies, and an array whose copies straddle the
// line where coordinates wrap (no box of its copies can be worked out, so
// they are looked at one by one). Both end within the budget; an ordinary
// hierarchy of the same depth, its copies side by side, does not meet it.
TEST(CanvasBudget, TheDefaultBudgetEndsHostileHierarchiesAndSparesOrdinaryOnes) {
    struct Case {
        std::string name;
        Scene scene;
        bool cut;
    };
    std::vector<Case> cases;
    cases.push_back({"100^4 distinct copies", nested_arrays(4, 100), true});
    {
        // Placed while empty, then filled, as a read that meets the
        // placement before the cell: the library merges no wrapped outline.
        Scene s;
        const int32_t corner = INT32_MAX - 100;
        const CellId id = s.library.create_cell("S0");
        Cell top("S1");
        Instance i{"a", id, {{0, 0}, Orientation::R0}, std::nullopt};
        i.repetition = Repetition{32767, 32767, {1, 0}, {0, 1}};
        top.add_instance(i, s.library);
        s.add(top);
        Cell leaf = *s.library.get_cell(id);
        leaf.add_shape({1}, rect(corner, corner, corner + 100, corner + 100));
        s.library.replace(id, std::move(leaf));
        cases.push_back({"copies wrapping the coordinates", std::move(s), true});
    }
    {
        // Four levels of 10 x 10 arrays, each copy beside the others: 10^8
        // squares, most too small to show, summarised array by array.
        Scene s;
        Cell leaf("B0");
        leaf.add_shape({1}, rect(0, 0, 8, 8));
        CellId below = s.add(leaf);
        int32_t pitch = 10;
        for (int level = 1; level <= 4; ++level) {
            Cell cell("B" + std::to_string(level));
            Instance i{"a", below, {{0, 0}, Orientation::R0}, std::nullopt};
            i.repetition = Repetition{10, 10, {pitch, 0}, {0, pitch}};
            cell.add_instance(i, s.library);
            below = s.add(cell);
            pitch *= 10;
        }
        cases.push_back({"arrays of arrays side by side", std::move(s), false});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v = fitted(c.scene);
        // Fitted, then zoomed in about where the origin is on screen (the
        // squares' lower left corner), where fewer and fewer copies reach.
        for (const double zoom : {1.0, 8.0, 64.0}) {
            SCOPED_TRACE(zoom);
            v.viewport.scale *= zoom;
            const Raster drawn = shapes_of(v);
            const auto& walk = v.layout_canvas.last_walk();
            if (zoom == 1.0 || !c.cut) EXPECT_EQ(walk.cut, c.cut);
            // The last placement reached may draw past the budget, by its own shapes only.
            EXPECT_LE(walk.spent, WalkBudget::for_pixels(kArea.width() * kArea.height()));
            EXPECT_GT(drawn.bytes(1).size(), 0u);
        }
    }
}

// Picks, snaps and the texts of a view stop at their budgets too: over
// 100^4 distinct copies of a square, a pick still finds the square, and the
// texts of a layer that is hidden (so that no copy ever yields one) are
// given up once the budget is spent.
TEST(WalkBudgets, PicksSnapsAndTextsEnd) {
    const Scene s = nested_arrays(4, 100, "hidden");
    LayoutViewer v = fitted(s);
    v.view_config.styles.at(2).visible = false;
    const viewer::PickScene scene{v.design.library, v.render_cache, v.view_config};
    viewer::Picker picker;
    const std::optional<viewer::Pick> p = picker.pick(scene, {60'000, 60'000}, 10);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, viewer::Pick::Kind::Shape);
    EXPECT_TRUE(picker.cut());
    // A million copies reach x = 50, the first of them with its left edge there.
    EXPECT_TRUE(picker.snap(scene, {50, 50'000}, 10).has_value());
    EXPECT_TRUE(picker.cut());

    DrawList out;
    v.canvas(kArea, {}, out);
    EXPECT_TRUE(v.layout_canvas.texts().cut());
    EXPECT_TRUE(v.layout_canvas.texts().found().empty());
    EXPECT_TRUE(shows_note(out));
}

}  // namespace

namespace {

// The square's cell of nested_arrays(levels, copies) made to place the top
// array's cell too, closing a cycle through every level.
Scene cycle_over(int levels, uint16_t copies) {
    Scene s = nested_arrays(levels, copies);
    const CellId leaf_id = *s.library.get_id_by_name("A0");
    Cell leaf = *s.library.get_cell(leaf_id);
    leaf.add_instance({"back", *s.library.get_id_by_name("A" + std::to_string(levels)), {{500'000, 0}, Orientation::R0},
                       std::nullopt},
                      s.library);
    s.library.replace(leaf_id, std::move(leaf));
    return s;
}

// A hierarchy with a cycle is counted placement by placement (the path rule
// decides what is drawn), as far as a budget goes: 100^4 distinct copies
// under a cycle stop it, and the counts are then lower bounds; 3^2 copies
// are counted whole, as the literal flattening has them.
TEST(RenderCacheBudget, ACycleIsCountedAsFarAsTheBudgetGoes) {
    for (const auto& [copies, whole] : {std::pair{uint16_t{100}, false}, std::pair{uint16_t{3}, true}}) {
        SCOPED_TRACE(copies);
        const Scene s = cycle_over(4, copies);
        LayoutViewer v = s.viewer();
        v.set_selected_cell(*s.library.get_id_by_name("A4"));
        ASSERT_TRUE(v.render_cache.cyclic());
        EXPECT_EQ(v.render_cache.size_counted_fully(), whole);
        EXPECT_EQ(v.render_cache.failing_counted_fully(), whole);
        EXPECT_GT(v.render_cache.size(), 0u);
        if (whole) {
            EXPECT_EQ(v.render_cache.size(), v.render_cache.flattened().size());
        } else {
            EXPECT_LE(v.render_cache.size(), RenderCache::kCyclicCountBudget);
        }
        // And the canvas draws it within its budget.
        v.fit_selected_cell(kArea);
        const Raster drawn = shapes_of(v);
        EXPECT_EQ(v.layout_canvas.last_walk().cut, !whole);
        // Fitted to the cell's outline (the cache keeps no box of a cell on
        // a cycle): the squares fill the middle of the canvas.
        EXPECT_NE(drawn.at(1, 400, 300), 0);
    }
}

}  // namespace
