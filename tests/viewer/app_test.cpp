// The viewer's application object: the top cells it shows and the busiest one it opens on.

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

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
Instance place(const std::string& name, CellId id, int32_t x, int32_t y, Orientation o = Orientation::R0) {
    return {name, id, {{x, y}, o}};
}

Design design_of(Library library) { return {Technology{}, std::move(library)}; }

// ---------------------------------------------------------------- top cells

TEST(TopCells, RootsSortedWithCyclesAndDanglingIds) {
    {
        SCOPED_TRACE("tree: the unplaced cells, ascending; an id only referenced is no root");
        Library lib("l");
        const CellId leaf = lib.add_cell(Cell("leaf"));
        Cell top("top");
        top.add_instance(place("a", leaf, 0, 0), lib);
        top.add_instance(place("b", CellId::id(77), 0, 0), lib);  // warns: not in the library
        const CellId top_id = lib.add_cell(top);
        const CellId lone = lib.add_cell(Cell("lone"));
        EXPECT_EQ(db::find_top_cells(lib), (std::vector<CellId>{top_id, lone}));
    }
    {
        SCOPED_TRACE("two cells placing each other: both are roots, the first is selected");
        Library lib("l");
        const CellId a = lib.create_cell("A");
        const CellId b = lib.create_cell("B");
        Cell ca("A"), cb("B");
        ca.set_id(a);
        cb.set_id(b);
        ca.add_shape({1}, rect(0, 0, 10, 10));
        cb.add_shape({2}, rect(0, 0, 5, 5));
        ca.add_instance(place("toB", b, 100, 0), lib);
        cb.add_instance(place("toA", a, 0, 100), lib);
        lib.add_cell(ca);
        lib.add_cell(cb);
        LayoutViewer v(design_of(lib));
        EXPECT_EQ(v.top_cells, (std::vector<CellId>{a, b}));
        EXPECT_EQ(v.selected_cell, a);
        // A's own square, then B's through A; B's way back into A is not taken.
        const auto flat = v.render_cache.flattened();
        ASSERT_EQ(flat.size(), 2u);
        EXPECT_EQ(flat[0], (std::pair<int16_t, Shape>{1, rect(0, 0, 10, 10)}));
        EXPECT_EQ(flat[1], (std::pair<int16_t, Shape>{2, rect(100, 0, 105, 5)}));
    }
    {
        SCOPED_TRACE("empty library: nothing selected, nothing cached");
        LayoutViewer v(design_of(Library("empty")));
        EXPECT_TRUE(v.top_cells.empty());
        EXPECT_FALSE(v.selected_cell.has_value());
        EXPECT_TRUE(v.render_cache.empty());
    }
}

// The top cell a file is opened on: the one that places the most shapes,
// arrays counted copy by copy; a structure that holds and places nothing
// (a writer's bookkeeping cell) only when nothing else is there.
TEST(TopCells, BusiestTopCell) {
    const auto with = [](Library& lib, const char* name, int shapes, std::vector<Instance> instances = {}) {
        Cell cell(name);
        for (int k = 0; k < shapes; ++k) cell.add_shape({1}, rect(k, 0, k + 1, 1));
        for (Instance& i : instances) cell.add_instance(std::move(i), lib);
        return lib.add_cell(cell);
    };
    {
        SCOPED_TRACE("a bookkeeping cell first by id, the design after it");
        Library lib("l");
        const CellId context = with(lib, "$$$CONTEXT_INFO$$$", 0);
        const CellId leaf = with(lib, "leaf", 1);
        const CellId top = with(lib, "top", 2, {{"a", leaf, {}, Repetition{3, 3, {2, 0}, {0, 2}}}});
        const CellId small = with(lib, "small", 5);
        // The leaf, placed only by an array, is no root.
        EXPECT_EQ(db::find_top_cells(lib), (std::vector<CellId>{context, top, small}));
        EXPECT_EQ(viewer::busiest_top_cell(lib), top);  // 2 + 9 shapes against 5
    }
    {
        SCOPED_TRACE("nothing drawn anywhere: a cell that places something before an empty one");
        Library lib("l");
        with(lib, "empty", 0);
        const CellId hollow = with(lib, "hollow", 0);
        const CellId places = with(lib, "places", 0, {place("h", hollow, 0, 0)});
        EXPECT_EQ(viewer::busiest_top_cell(lib), places);
    }
    {
        SCOPED_TRACE("equal counts: the first");
        Library lib("l");
        const CellId a = with(lib, "a", 2);
        with(lib, "b", 2);
        EXPECT_EQ(viewer::busiest_top_cell(lib), a);
    }
    EXPECT_EQ(viewer::busiest_top_cell(Library("empty")), std::nullopt);
}

}  // namespace
