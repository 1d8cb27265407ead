// The viewer's logic without a window: top cells, layer styles, the
// flattened cache, the viewport mapping, zoom and the grid.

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
// The cell is named by id alone, so `id` need not exist in any library yet; the tests use this for
// dangling ids and for cycles.
Instance place(const std::string& name, CellId id, int32_t x, int32_t y, Orientation o = Orientation::R0) {
    return {name, id, {{x, y}, o}};
}

// The library is taken by value and moved on, so a caller that passes an lvalue keeps its own copy
// to compare the viewer against. The technology is a default one with no layer definitions added.
Design design_of(Library library) { return {Technology{}, std::move(library)}; }

// The cache as the plain recursion defines it, for designs without cycles:
// an array's copies one by one, row by row.
void literal_flatten(const Library& lib, CellId id, const Translate& t, bool instances,
                     std::vector<std::pair<int16_t, Shape>>& out) {
    const Cell* cell = lib.get_cell(id);
    if (cell == nullptr) return;
    for (const auto& [layer_id, layer] : cell->layers())
        for (const Shape& s : layer.shapes()) out.emplace_back(layer_id.id, s.transform(t));
    if (!instances) return;
    for (const Instance& i : cell->instances())
        for (uint64_t k = 0; k < i.copies(); ++k) literal_flatten(lib, i.cell_id, t + i.copy(k), instances, out);
}

// Up to 3 x 3 copies on a lattice that is mostly skewed.
Repetition small_array(std::mt19937& rng) {
    const auto step = [&] { return static_cast<int32_t>(rng() % 201) - 100; };
    return {static_cast<uint16_t>(1 + rng() % 3), static_cast<uint16_t>(1 + rng() % 3), {step(), step()},
            {step(), step()}};
}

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

// A cell placing itself, and a longer cycle through three cells reached from
// a root: every cell appears once along each path, and the walk ends.
TEST(RenderCache, CyclesAreCutOnThePath) {
    Library lib("l");
    const CellId root = lib.create_cell("root"), a = lib.create_cell("a"), b = lib.create_cell("b"),
                 c = lib.create_cell("c");
    // Every cell holds exactly one shape, so the size of the cache equals the number of times the
    // walk enters a cell.
    const auto make = [&](CellId id, const char* name, std::vector<CellId> children) {
        Cell cell(name);
        cell.set_id(id);
        cell.add_shape({1}, rect(0, 0, 1, 1));
        for (CellId child : children) cell.add_instance(place("i", child, 10, 0), lib);
        lib.add_cell(cell);
    };
    make(a, "a", {b, a});  // a places itself too
    make(b, "b", {c});
    make(c, "c", {a});
    // The same child is placed twice, which is no cycle. A walk that remembered visited cells
    // globally would drop the second copy and give 4 shapes in place of 7.
    make(root, "root", {a, a});
    LayoutViewer v(design_of(lib));
    EXPECT_EQ(v.top_cells, std::vector<CellId>{root});
    // root; then twice: a, b, c (c's way back into a and a's self-placement cut).
    EXPECT_EQ(v.render_cache.size(), 1u + 2 * 3);
    // Starting inside the cycle gives a, b and c once each: c's step back to a is cut, and so is
    // a's placement of itself.
    v.set_selected_cell(a);
    EXPECT_EQ(v.render_cache.size(), 3u);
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

// ---------------------------------------------------------------- the cache against its definition

// With `arrays`, about half the placements place small arrays (drawn from
// another generator, so that the rest is as without).
Library random_hierarchy(uint32_t seed, bool arrays = false) {
    std::mt19937 rng(seed);
    std::mt19937 array_rng(seed + 1000);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    Library lib("random");
    std::vector<CellId> made;
    for (int k = 0; k < 12; ++k) {
        Cell cell("c" + std::to_string(k));
        for (int s = pick(5); s > 0; --s) {
            const int32_t x = pick(1000) - 500, y = pick(1000) - 500;
            const uint8_t layer = static_cast<uint8_t>(pick(4));
            switch (pick(3)) {
                case 0: cell.add_shape({layer}, rect(x, y, x + 1 + pick(50), y + 1 + pick(50))); break;
                case 1:
                    cell.add_shape({layer}, {Polygon({{x, y}, {x + 40, y}, {x + 40, y + 40}, {x + 20, y + 10},
                                                      {x, y + 40}})});
                    break;
                default: cell.add_shape({layer}, {Path({{x, y}, {x + 30, y}, {x + 30, y + 30}}, 4, EndStyle::Round)});
            }
        }
        for (int i = made.empty() ? 0 : pick(4); i > 0; --i) {
            Instance instance = place("i", made[pick(static_cast<int>(made.size()))], pick(2000) - 1000,
                                      pick(2000) - 1000, *Orientation::from_code(static_cast<uint8_t>(pick(8))));
            if (arrays && array_rng() % 2 == 0) instance.repetition = small_array(array_rng);
            cell.add_instance(instance, lib);
        }
        made.push_back(lib.add_cell(cell));
    }
    return lib;
}

TEST(RenderCache, MatchesTheLiteralRecursion) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Library lib = random_hierarchy(seed, seed > 20);
        LayoutViewer v(design_of(lib));
        for (const bool instances : {true, false}) {
            v.show_instance_origins = instances;
            for (const CellId id : {v.top_cells.front(), CellId::id(3)}) {
                v.set_selected_cell(id);
                std::vector<std::pair<int16_t, Shape>> want;
                literal_flatten(lib, id, Translate{}, instances, want);
                EXPECT_EQ(v.render_cache.flattened(), want);
                EXPECT_EQ(v.render_cache.size(), want.size());
            }
        }
    }
}

// Selecting a cell writes the warnings that flattening it literally writes,
// where every placed polygon is rebuilt: one for each copy that fails to
// triangulate, whether it fails as drawn, only mirrored, or only where a
// placement wraps its coordinates past the 32-bit limits.
TEST(RenderCache, WarnsAsTheLiteralFlatteningWould) {
    const std::vector<Vertex> no_ear = {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}};
    const std::vector<Vertex> fails_mirrored = {{2, 3}, {2, 4}, {0, 4}, {3, 0}, {0, 4}, {5, 3}};
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::mt19937 array_rng(seed + 1000);  // from seed 11 on, some placements place arrays
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        Library lib("warn");
        std::vector<CellId> made;
        {
            ScopedWarningHandler quiet([](std::string_view) {});  // building warns too
            for (int k = 0; k < 6; ++k) {
                Cell cell("c" + std::to_string(k));
                cell.add_shape({1}, {Polygon(pick(2) ? no_ear : fails_mirrored)});
                cell.add_shape({2}, rect(0, 0, 5, 5));
                for (int i = made.empty() ? 0 : 1 + pick(3); i > 0; --i) {
                    // Now and then a placement right at the limit, so that copies wrap.
                    const int32_t x = pick(8) == 0 ? kMax - 2 : pick(100);
                    Instance instance = place("i", made[pick(static_cast<int>(made.size()))], x, pick(100),
                                              *Orientation::from_code(static_cast<uint8_t>(pick(8))));
                    if (seed > 10 && array_rng() % 2 == 0) instance.repetition = small_array(array_rng);
                    cell.add_instance(instance, lib);
                }
                made.push_back(lib.add_cell(cell));
            }
        }
        // Selecting is one operation, whose repeated lines are summed up:
        // counted as the warnings they stand for.
        uint64_t want = 0, got = 0;
        {
            ScopedWarningHandler count([&](std::string_view line) { want += warnings_in(line); });
            const WarningBatch selecting;
            std::vector<std::pair<int16_t, Shape>> flat;
            literal_flatten(lib, made.back(), Translate{}, true, flat);
        }
        std::optional<LayoutViewer> v;
        {
            ScopedWarningHandler quiet([](std::string_view) {});
            v.emplace(design_of(lib));  // selects the first top cell
        }
        {
            ScopedWarningHandler count([&](std::string_view line) { got += warnings_in(line); });
            v->set_selected_cell(made.back());
        }
        EXPECT_GT(want, 0u);
        EXPECT_EQ(got, want);
    }
}

// A chain of 30 levels, each placing the one below twice, placed where its
// coordinates wrap: 2^30 copies of a failing polygon. At one offset per
// level, each level is counted once and the count is exact; at distinct
// offsets per copy, counting stops after a bounded amount of work and the
// count is a lower bound. Either way selecting the cell takes no time per
// copy, and says so in 101 lines.
TEST(RenderCache, CountsFailingPolygonsAcrossWrapsByDistinctPlacements) {
    const std::vector<Vertex> no_ear = {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}};
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* name;
        int32_t (*offset)(int level);  // of the second placement of the level below
        bool counted_fully;
    };
    const Case kCases[] = {
        {"one offset per level", [](int) { return 0; }, true},
        {"distinct offsets", [](int level) { return int32_t{1} << level; }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The top cell places the chain while it is an empty placeholder,
        // as a file written parents first does: its outline walks nothing.
        Library lib("wrapping");
        const CellId chain = lib.create_cell("L30");
        Cell top("top");
        top.add_instance(place("chain", chain, kMax - 50, 0), lib);  // the rectangles straddle
        const CellId top_id = lib.add_cell(top);
        {
            ScopedWarningHandler quiet([](std::string_view) {});
            Cell leaf("leaf");
            leaf.add_shape({1}, {Polygon(no_ear)});
            leaf.add_shape({2}, rect(0, 0, 100, 100));
            CellId below = lib.add_cell(leaf);
            for (int level = 0; level < 30; ++level) {
                Cell cell("L" + std::to_string(level + 1));
                cell.add_instance(place("a", below, 0, 0), lib);
                cell.add_instance(place("b", below, 0, c.offset(level)), lib);
                if (level == 29) cell.set_id(chain);
                below = lib.add_cell(cell);
            }
        }

        std::vector<std::string> lines;
        std::optional<LayoutViewer> v;
        {
            ScopedWarningHandler catching([&](std::string_view line) { lines.emplace_back(line); });
            v.emplace(design_of(lib));
            lines.clear();
            v->set_selected_cell(top_id);
        }
        const viewer::RenderCache& cache = v->render_cache;
        EXPECT_EQ(cache.size(), uint64_t{2} << 30);  // two shapes per copy of the leaf
        EXPECT_EQ(cache.failing_counted_fully(), c.counted_fully);
        ASSERT_EQ(lines.size(), 101u);
        const std::string no_ear_line = lines.front();
        if (c.counted_fully) {
            EXPECT_EQ(cache.failing_placed_polygons(), uint64_t{1} << 30);
            EXPECT_EQ(lines.back(), left_out_line(no_ear_line, (uint64_t{1} << 30) - 100));
        } else {
            EXPECT_GT(cache.failing_placed_polygons(), 100u);
            EXPECT_LT(cache.failing_placed_polygons(), uint64_t{1} << 30);
            EXPECT_EQ(lines.back(), left_out_line(no_ear_line, cache.failing_placed_polygons() - 100, true));
        }
    }
}

// An array is one child whose copies the walk places row by row; the box
// of the node that places it covers every copy, in every orientation and on
// skewed lattices; a huge one costs no more than a small one.
TEST(RenderCache, ArraysAreOneChildWalkedCopyByCopy) {
    const Repetition kLattices[] = {
        {3, 2, {20, 0}, {0, 15}}, {2, 3, {17, 5}, {-6, 11}}, {2, 2, {-30, -1}, {2, -25}}, {1, 1, {9, 9}, {9, 9}}};
    for (const Repetition& r : kLattices) {
        for (uint8_t code = 0; code < Orientation::kCount; ++code) {
            const Orientation o = *Orientation::from_code(code);
            SCOPED_TRACE(std::to_string(r.columns) + " x " + std::to_string(r.rows) + " " + std::string(o.name()));
            Library lib("l");
            Cell leaf("leaf");
            leaf.add_shape({1}, rect(0, 0, 6, 2));
            leaf.add_shape({2}, rect(-1, 3, 0, 4));
            const CellId leaf_id = lib.add_cell(leaf);
            Cell top("top");
            top.add_instance({"a", leaf_id, {{-7, 40}, o}, r}, lib);
            top.add_instance({"b", leaf_id, {{500, 0}, Orientation::R0}}, lib);
            lib.add_cell(top);
            LayoutViewer v(design_of(lib));
            std::vector<std::pair<int16_t, Shape>> want;
            literal_flatten(lib, v.top_cells.front(), Translate{}, true, want);
            const auto flat = v.render_cache.flattened();
            EXPECT_EQ(flat, want);
            EXPECT_EQ(v.render_cache.size(), want.size());
            ASSERT_EQ(v.render_cache.children(*v.render_cache.root()).size(), 2u);
            EXPECT_EQ(v.render_cache.children(*v.render_cache.root())[0].repetition, r);
            AABB drawn = AABB::empty();
            for (const auto& [layer, shape] : flat) drawn = union_of(drawn, shape.aabb());
            EXPECT_EQ(v.render_cache.root()->box, drawn);
        }
    }
    {
        SCOPED_TRACE("32767 x 32767 copies of 32767 x 32767 copies");
        Library lib("l");
        Cell leaf("leaf");
        leaf.add_shape({1}, rect(0, 0, 1, 1));
        const CellId leaf_id = lib.add_cell(leaf);
        Cell block("block");
        block.add_instance({"a", leaf_id, {{0, 0}, Orientation::R0}, Repetition{32767, 32767, {2, 0}, {0, 2}}}, lib);
        const CellId block_id = lib.add_cell(block);
        Cell top("top");
        top.add_instance({"b", block_id, {{0, 0}, Orientation::R90}, Repetition{32767, 32767, {1, 0}, {0, 1}}}, lib);
        lib.add_cell(top);
        LayoutViewer v(design_of(lib));
        EXPECT_EQ(v.render_cache.size(), uint64_t{32767} * 32767 * 32767 * 32767);
        EXPECT_EQ(v.render_cache.nodes().size(), 3u);
        // The block covers (0, 0)-(65533, 65533); turned, (-65533, 0)-(0, 65533); moved by up to 32766 each way.
        EXPECT_EQ(v.render_cache.root()->box, (AABB{{-65533, 0}, {32766, 65533 + 32766}}));
    }
}

// A cycle through an array: the copies of B each enter B once, and B's way
// back into A is cut on every path.
TEST(RenderCache, CyclesThroughArraysAreCutOnThePath) {
    Library lib("l");
    const CellId a = lib.create_cell("A"), b = lib.create_cell("B");
    Cell ca("A"), cb("B");
    ca.set_id(a);
    cb.set_id(b);
    ca.add_shape({1}, rect(0, 0, 10, 10));
    cb.add_shape({2}, rect(0, 0, 5, 5));
    ca.add_instance({"toB", b, {{100, 0}, Orientation::R0}, Repetition{2, 2, {10, 0}, {0, 10}}}, lib);
    cb.add_instance(place("toA", a, 0, 100), lib);
    lib.add_cell(ca);
    lib.add_cell(cb);
    LayoutViewer v(design_of(lib));
    EXPECT_TRUE(v.render_cache.cyclic());
    const auto flat = v.render_cache.flattened();
    ASSERT_EQ(flat.size(), 5u);
    EXPECT_EQ(flat[0], (std::pair<int16_t, Shape>{1, rect(0, 0, 10, 10)}));
    EXPECT_EQ(flat[1], (std::pair<int16_t, Shape>{2, rect(100, 0, 105, 5)}));
    EXPECT_EQ(flat[2], (std::pair<int16_t, Shape>{2, rect(110, 0, 115, 5)}));
    EXPECT_EQ(flat[3], (std::pair<int16_t, Shape>{2, rect(100, 10, 105, 15)}));
    EXPECT_EQ(flat[4], (std::pair<int16_t, Shape>{2, rect(110, 10, 115, 15)}));
    EXPECT_EQ(v.render_cache.size(), 5u);
}

TEST(RenderCache, UnknownSelectionIsEmptyAndViewportStays) {
    Library lib("l");
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 10, 10));
    lib.add_cell(top);
    LayoutViewer v(design_of(lib));
    // Values that differ from the defaults, so that a reset of the viewport by the selection would
    // show.
    v.viewport.scale = 3;
    v.viewport.offset = {12, 34};
    v.set_selected_cell(CellId::id(99));
    // The unknown id is kept as the selection and is not replaced by nullopt or by a top cell.
    EXPECT_EQ(v.selected_cell, CellId::id(99));
    EXPECT_TRUE(v.render_cache.empty());
    EXPECT_EQ(v.viewport.scale, 3);
    EXPECT_EQ(v.viewport.offset, (viewer::Point{12, 34}));
}

// ---------------------------------------------------------------- styles

TEST(Styles, DefaultsAndDefinitionsAndUserVisibility) {
    // The expected colours follow (100n, 100 + 50n, 200 + 20n) modulo 255 for layer n. Layer 3
    // gives 300 -> 45, 250 and 260 -> 5, and layer 255 comes round to the colour of layer 0.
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
    tech.add_layer_def({1}, "metal1", {"m1", {10, 20, 30, 255}, true, FillStyle::Diagonal});
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({2}, rect(0, 0, 1, 1));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 1, 1));
    top.add_instance(place("i", leaf_id, 0, 0), lib);
    const CellId top_id = lib.add_cell(top);
    // Nothing places this cell, so it is a second root. It has a higher position than top in the
    // list, which leaves top as the initial selection.
    Cell other("other");
    other.add_shape({5}, rect(0, 0, 1, 1));
    const CellId other_id = lib.add_cell(other);

    LayoutViewer v({tech, lib});
    ASSERT_EQ(v.selected_cell, top_id);
    // The defined layer takes its definition's style; the placed cell's layer
    // comes in too; a cell not reached adds nothing.
    ASSERT_EQ(v.view_config.styles.size(), 2u);
    EXPECT_EQ(v.view_config.styles.at(1), (LayerStyle{"m1", {10, 20, 30, 255}, true, FillStyle::Diagonal}));
    EXPECT_EQ(v.view_config.styles.at(2), viewer::default_style(2));

    v.view_config.styles.at(1).visible = false;  // the user hides metal1
    v.set_selected_cell(other_id);
    // Styles accumulate over selections: layers 1 and 2 stay although the new cell does not use
    // them, and layer 5 joins them.
    EXPECT_EQ(v.view_config.styles.size(), 3u);
    v.set_selected_cell(top_id);
    // An entry that exists already must not be rebuilt from the layer definition, whose style is
    // visible; that would undo what the user chose.
    EXPECT_FALSE(v.view_config.styles.at(1).visible);
}

// ---------------------------------------------------------------- viewport

TEST(Viewport, MapsBothWays) {
    Viewport vp;  // scale 0.1, origin at (400, 300)
    EXPECT_EQ(vp.world_to_screen(Vertex{0, 0}), (viewer::Point{400, 300}));
    // 1000 units at 0.1 pixels each are 100 pixels: x is 400 + 100, y is 300 - 100.
    EXPECT_EQ(vp.world_to_screen(Vertex{1000, 1000}), (viewer::Point{500, 200}));  // y upwards
    EXPECT_EQ(vp.screen_to_world({500, 200}), (Vertex{1000, 1000}));
    EXPECT_EQ(vp.screen_to_world({400.05f, 299.95f}), (Vertex{0, 0}));      // truncated towards zero
    // Both coordinates come to about -1.5 before the conversion. Rounding down would give -2.
    EXPECT_EQ(vp.screen_to_world({399.85f, 300.15f}), (Vertex{-1, -1}));
    // The flip of y swaps the corners: the world top, 40, becomes the smaller screen y of 300 - 4
    // = 296, and the bottom, -20, becomes 302. The result must still be ordered minimum first.
    EXPECT_EQ(vp.screen_rect(AABB{{-10, -20}, {30, 40}}), (viewer::Rect{{399, 296}, {403, 302}}));
    EXPECT_EQ(vp.visible_world_box({{0, 0}, {800, 600}}), (AABB{{-4000, -3000}, {4000, 3000}}));
    vp.scale = Viewport::kMinScale;
    vp.offset = {0, 0};
    // Converting a floating value outside the range of int32_t is undefined in C++, so the mapping
    // has to clamp first. A screen y far above the origin saturates at the positive end.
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

TEST(Grid, StepsAndLabels) {
    // The label names the power of ten whose step is at least 50 pixels. With 1000 units per
    // micron at scale 0.1, 0.1 microns would be 10 pixels, too narrow, so 1 micron at 100 pixels
    // is taken. At scale 5, 10 nm gives exactly 50. The bytes C2 B5 are the micro sign in UTF-8.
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
        // Microns times units per micron times pixels per unit gives the step in pixels.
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
        // One is the vertical line through the origin, the other the horizontal one.
        EXPECT_EQ(origin_lines, 2);  // the origin (400, 300) is inside the area
        ASSERT_GE(out.lines().size(), 2u);
        // The first two entries are both vertical lines, so this also relies on the vertical ones
        // being added before the horizontal ones.
        EXPECT_NEAR(out.lines()[1].a.x - out.lines()[0].a.x, step, 1.0);  // lines sit on whole pixels
    }
}

TEST(Grid, NothingWithoutAUnitOrFarOut) {
    Viewport vp;
    viewer::DrawList out;
    // With zero units per micron no step can be worked out, so not even the label is drawn.
    vp.draw_grid(out, {{0, 0}, {800, 600}}, 0);
    EXPECT_TRUE(out.empty());
    // An offset so large that steps cannot be told apart: bounded, no hang.
    vp.offset = {3e30f, -3e30f};
    vp.draw_grid(out, {{0, 0}, {800, 600}}, 1000);
    EXPECT_LE(out.lines().size(), 200000u);
}

// ---------------------------------------------------------------- draw lists

TEST(DrawList, VisitsInOrderOfAddingAndRejectsBadMeshes) {
    using viewer::Point;
    viewer::DrawList out;
    const viewer::Rgba red = viewer::Rgba::opaque(255, 0, 0);
    out.line({0, 0}, {1, 1}, 1, red);
    out.line({2, 2}, {3, 3}, 1, red);
    out.circle({5, 5}, 2, red);
    const Point tri[] = {{0, 0}, {4, 0}, {0, 4}};
    // A single colour serves for the whole mesh, here with three vertices.
    EXPECT_TRUE(out.mesh(tri, std::vector<viewer::Rgba>{red}, std::vector<uint32_t>{0, 1, 2}));
    out.text({1, 1}, viewer::TextAnchor::TopLeft, "ab", 12, viewer::FontFamily::Monospace, red);
    out.line({4, 4}, {5, 5}, 2, red);

    // Each row breaks one rule and keeps the others, so a row that is accepted points at the check
    // that failed.
    const struct {
        const char* name;
        std::vector<viewer::Rgba> colours;
        std::vector<uint32_t> indices;
    } bad[] = {
        {"index count not a multiple of 3", {red}, {0, 1}},
        {"index past the vertices", {red}, {0, 1, 3}},
        {"two colours for three vertices", {red, red}, {0, 1, 2}},
        {"no colour", {}, {0, 1, 2}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        // A rejected mesh must leave nothing behind; the sequence and the size checked below would
        // show it.
        EXPECT_FALSE(out.mesh(tri, c.colours, c.indices));
    }

    std::vector<std::string> seen;
    out.visit([&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        // The x of the start point tells the three lines apart: 0, 2 and 4.
        if constexpr (std::is_same_v<T, viewer::LineCmd>) seen.push_back("line " + std::to_string(int(cmd.a.x)));
        else if constexpr (std::is_same_v<T, viewer::CircleCmd>) seen.push_back("circle");
        else if constexpr (std::is_same_v<T, viewer::MeshCmd>) seen.push_back("mesh " + std::to_string(cmd.index_count));
        else if constexpr (std::is_same_v<T, viewer::TextCmd>) seen.push_back("text " + std::string(out.text_of(cmd)));
        else seen.push_back("other");
    });
    // The last line comes after the text although it is stored with the other lines, so the order
    // across kinds of command has to be kept separately.
    EXPECT_EQ(seen, (std::vector<std::string>{"line 0", "line 2", "circle", "mesh 3", "text ab", "line 4"}));
    EXPECT_EQ(out.size(), 6u);
    // The runs are two lines, circle, mesh, text, line. A run ends when the kind of command
    // changes.
    EXPECT_EQ(out.runs().size(), 5u);  // the first two lines share a run

    // A clip other than the default, to show that clear() resets it along with the commands.
    out.clip = {{0, 0}, {1, 1}};
    out.clear();
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(out.runs().empty());
    EXPECT_EQ(out.clip, viewer::Rect::unbounded());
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

// The view starts where it always has, unless the viewer is told to fit its
// first frame; the fit key fits again after the view was moved.
TEST(Canvas, FitsOnTheFirstFrameWhenAskedAndOnTheKey) {
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10, 10));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_instance({"a", leaf_id, {{100000, 50000}, Orientation::R0}, Repetition{3, 1, {28000, 0}, {0, 0}}}, lib);
    lib.add_cell(top);
    const viewer::Rect area{{200, 0}, {900, 800}};
    viewer::DrawList out;

    LayoutViewer plain(design_of(lib));
    plain.canvas(area, {}, out);
    EXPECT_EQ(plain.viewport.scale, 0.1);
    EXPECT_EQ(plain.viewport.offset, (viewer::Point{400, 300}));

    LayoutViewer v(design_of(lib));
    v.fit_next_frame = true;
    out.clear();
    v.canvas(area, {}, out);
    // The array's three copies: (100000, 50000)-(156010, 50010), 56010 wide in 660 points.
    EXPECT_DOUBLE_EQ(v.viewport.scale, 660.0 / 56010);
    const viewer::Point centre = v.viewport.world_to_screen(128005, 50005);
    EXPECT_NEAR(centre.x, 550, 0.5);
    EXPECT_NEAR(centre.y, 400, 0.5);
    EXPECT_FALSE(v.fit_next_frame);
    const Viewport fitted = v.viewport;

    viewer::FrameInput input;
    input.drag_delta = {300, 0};
    out.clear();
    v.canvas(area, input, out);
    EXPECT_EQ(v.viewport.offset.x, fitted.offset.x + 300);  // no second fit
    input = {};
    input.fit_requested = true;
    out.clear();
    v.canvas(area, input, out);
    EXPECT_EQ(v.viewport.scale, fitted.scale);
    EXPECT_EQ(v.viewport.offset, fitted.offset);
}

TEST(Canvas, PansWithTheDragAndZoomsAboutThePointer) {
    LayoutViewer v(design_of(Library("l")));
    viewer::DrawList out;
    viewer::FrameInput input;
    input.drag_delta = {15, -5};
    v.canvas({{200, 0}, {900, 800}}, input, out);
    EXPECT_EQ(v.viewport.offset, (viewer::Point{415, 295}));
    EXPECT_EQ(v.viewport.size, (viewer::Point{700, 800}));
    EXPECT_EQ(out.clip, (viewer::Rect{{200, 0}, {900, 800}}));
    ASSERT_FALSE(out.texts().empty());
    EXPECT_EQ(out.text_of(out.texts()[0]), "Grid: 1 \xC2\xB5m");

    input = {};
    input.pointer = viewer::Point{415, 295};  // over the origin
    input.scroll_y = -500;  // ten notches out, each by 5 %
    out.clear();
    v.canvas({{200, 0}, {900, 800}}, input, out);
    double scale = 0.1;
    for (int k = 0; k < 10; ++k) scale *= static_cast<double>(0.95f);
    EXPECT_DOUBLE_EQ(v.viewport.scale, scale);
    EXPECT_EQ(v.viewport.offset, (viewer::Point{415, 295}));
}

}  // namespace
