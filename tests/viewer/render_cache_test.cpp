// The viewer's render cache: the selected cell as the canvas draws it, against the plain recursion it
// stands for; cycles, arrays and the warnings of failing polygons.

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

// A cell placing itself, and a longer cycle through three cells reached from
// a root: every cell appears once along each path, and the walk ends.
TEST(RenderCache, CyclesAreCutOnThePath) {
    Library lib("l");
    const CellId root = lib.create_cell("root"), a = lib.create_cell("a"), b = lib.create_cell("b"),
                 c = lib.create_cell("c");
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
    make(root, "root", {a, a});
    LayoutViewer v(design_of(lib));
    EXPECT_EQ(v.top_cells, std::vector<CellId>{root});
    // root; then twice: a, b, c (c's way back into a and a's self-placement cut).
    EXPECT_EQ(v.render_cache.size(), 1u + 2 * 3);
    v.set_selected_cell(a);
    EXPECT_EQ(v.render_cache.size(), 3u);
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
    v.viewport.scale = 3;
    v.viewport.offset = {12, 34};
    v.set_selected_cell(CellId::id(99));
    EXPECT_EQ(v.selected_cell, CellId::id(99));
    EXPECT_TRUE(v.render_cache.empty());
    EXPECT_EQ(v.viewport.scale, 3);
    EXPECT_EQ(v.viewport.offset, (viewer::Point{12, 34}));
}

}  // namespace
