// Layers, cells, instances, the library, technology and design.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/geo/boundary.hpp"
#include "core/geo/warnings.hpp"
#include "core/library/cell.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"
#include "core/project/technology.hpp"
#include "tests/core/printers.hpp"

namespace {

using namespace geo;
using namespace db;
using Outline = std::vector<Vertex>;

const std::string kNoEar = "triangulation failed: no ear found. polygon might be self-intersecting.\n";

AABB box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x1, y1}}; }
Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
Outline outline(const Polygon& p) {
    const auto v = p.vertices();
    return {v.begin(), v.end()};
}
Instance place(CellId id, int32_t x, int32_t y, Orientation o) { return {"i", id, {{x, y}, o}}; }

// A concave outline whose ear search gives up at once (its only convex
// corner is blocked by a vertex on its triangle's edge).
const Outline kNoEarOutline = {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}};

// ---------------------------------------------------------------- identifiers

TEST(CellId, OrderTextAndEquality) {
    EXPECT_LT(CellId::detached(), CellId::id(0));
    EXPECT_LT(CellId::id(2), CellId::id(10));
    EXPECT_EQ(CellId::id(7), CellId::id(7));
    EXPECT_NE(CellId::id(0), CellId::detached());
    EXPECT_EQ(db::to_string(CellId::id(7)), "Id(7)");
    EXPECT_EQ(db::to_string(CellId::id(4294967295u)), "Id(4294967295)");
    EXPECT_EQ(db::to_string(CellId::detached()), "Detached");
    EXPECT_NE(std::hash<CellId>{}(CellId::detached()), std::hash<CellId>{}(CellId::id(0)));
}

// ---------------------------------------------------------------- cells

TEST(Cell, ShapesGoToTheirLayersAndBoundaries) {
    Cell c("top");
    EXPECT_EQ(c.get_layer({5}), nullptr);
    c.add_shape({5}, rect(0, 0, 4, 2));
    ASSERT_EQ(c.layers().size(), 1u);
    const auto* layer = c.get_layer({5});
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->id(), (LayerId{5}));
    EXPECT_EQ(layer->shapes().size(), 1u);
    EXPECT_EQ(layer->aabb(), box(0, 0, 4, 2));
    EXPECT_EQ(c.boundary_box(), box(0, 0, 4, 2));
    const Boundary b = c.boundary();
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_EQ(outline(b.polygons[0]), (Outline{{0, 0}, {4, 0}, {4, 2}, {0, 2}}));
    EXPECT_EQ(layer->boundary().polygons.size(), 1u);

    c.add_shape({1}, rect(10, 10, 20, 12));
    c.add_shape({1}, rect(-5, 0, -4, 1));
    EXPECT_EQ(c.boundary_box(), box(-5, 0, 20, 12));
    EXPECT_EQ(c.get_layer({1})->aabb(), box(-5, 0, 20, 12));
    EXPECT_EQ(c.get_layer({5})->aabb(), box(0, 0, 4, 2));
    EXPECT_EQ(c.get_layer({2}), nullptr);
}

TEST(Cell, PlacingAddsTheMovedOutline) {
    Library lib("lib");
    Cell child("child");
    child.add_shape({1}, rect(0, 0, 10, 5));
    const CellId id = lib.add_cell(child);

    Cell parent("parent");
    parent.add_instance(place(id, 100, 0, Orientation::R90), lib);
    const Boundary b = parent.boundary();
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_EQ(outline(b.polygons[0]), (Outline{{100, 0}, {100, 10}, {95, 10}, {95, 0}}));
    EXPECT_EQ(parent.boundary_box(), box(95, 0, 100, 10));
    ASSERT_EQ(parent.instances().size(), 1u);
    EXPECT_EQ(parent.instances()[0].translate, (Translate{{100, 0}, Orientation::R90}));
}

TEST(Cell, UnknownIdsWarnAndStillRecordTheInstance) {
    Library lib("lib");
    Cell parent("parent");
    parent.add_shape({1}, rect(0, 0, 1, 1));
    testing::internal::CaptureStderr();
    parent.add_instance(place(CellId::id(42), 0, 0, Orientation::R0), lib);
    parent.add_instance(place(CellId::detached(), 0, 0, Orientation::R0), lib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Instance refers to unknown CellId Id(42)\n"
              "Warning: Instance refers to unknown CellId Detached\n");
    EXPECT_EQ(parent.instances().size(), 2u);
    EXPECT_EQ(parent.boundary_box(), box(0, 0, 1, 1));
}

TEST(Cell, EmptyCellsAndLoneVerticesAddNothingWhenPlaced) {
    Library lib("lib");
    const CellId empty = lib.add_cell(Cell("empty"));
    Cell dot("dot");
    dot.add_shape({1}, {Path({{5, 5}}, 4, EndStyle::Butt)});
    EXPECT_EQ(dot.boundary_box(), box(3, 3, 7, 7));  // the path's own box counts here...
    EXPECT_TRUE(dot.boundary().polygons.empty());
    const CellId dot_id = lib.add_cell(dot);

    Cell parent("parent");
    parent.add_instance(place(empty, 3, 3, Orientation::R0), lib);
    parent.add_instance(place(dot_id, 3, 3, Orientation::R0), lib);
    EXPECT_TRUE(parent.boundary_box().is_empty());  // ...but no polygon carries it over
    EXPECT_EQ(parent.instances().size(), 2u);
}

TEST(Cell, PathEndAllowanceDoesNotCarryOver) {
    Library lib("lib");
    Cell wire("wire");
    wire.add_shape({1}, {Path({{0, 0}, {10, 0}}, 4, EndStyle::Square)});
    EXPECT_EQ(wire.boundary_box(), box(-3, -3, 13, 3));
    const CellId id = lib.add_cell(wire);
    Cell parent("parent");
    parent.add_instance(place(id, 0, 0, Orientation::R0), lib);
    EXPECT_EQ(parent.boundary_box(), box(-2, -2, 12, 2));  // the segment outline's box
}

TEST(Cell, PlacedCellsAreTakenAsTheyWereAtPlacement) {
    Library lib("lib");
    Cell child("child");
    child.add_shape({1}, rect(0, 0, 1, 1));
    const CellId id = lib.add_cell(child);
    Cell parent("parent");
    parent.add_instance(place(id, 0, 0, Orientation::R0), lib);

    child.add_shape({1}, rect(50, 50, 60, 60));
    lib.add_cell([&] {
        Cell replacement = child;
        replacement.set_id(id);
        return replacement;
    }());
    EXPECT_EQ(parent.boundary_box(), box(0, 0, 1, 1));
    EXPECT_EQ(parent.boundary().polygons.size(), 1u);
}

TEST(Cell, CopiesAreIndependent) {
    Cell a("a");
    a.add_shape({1}, rect(0, 0, 1, 1));
    Cell b = a;
    b.add_shape({1}, rect(5, 5, 6, 6));
    b.add_shape({2}, rect(5, 5, 6, 6));
    EXPECT_EQ(a.get_layer({1})->shapes().size(), 1u);
    EXPECT_EQ(a.layers().size(), 1u);
    EXPECT_EQ(a.boundary_box(), box(0, 0, 1, 1));
    EXPECT_EQ(b.get_layer({1})->shapes().size(), 2u);
    EXPECT_EQ(b.boundary_box(), box(0, 0, 6, 6));
}

TEST(Cell, ReplacingInstancesReTriangulatesConcaveOutlines) {
    Library lib("lib");
    Cell child("child");
    testing::internal::CaptureStderr();
    child.add_shape({1}, {Polygon(kNoEarOutline)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kNoEar);
    const CellId id = lib.add_cell(child);

    Cell parent("parent");
    testing::internal::CaptureStderr();
    parent.add_instance(place(id, 0, 0, Orientation::R0), lib);
    parent.add_instance(place(id, 7, -3, Orientation::R270), lib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kNoEar + kNoEar);
}

// ---------------------------------------------------------------- outline oracle
//
// The outline kept literally: every polygon stored, every placed polygon moved
// and rebuilt (with its warnings). The cell's compact outline must give the
// same boxes, the same polygons and the same lines on standard error.

struct LiteralCell {
    Boundary boundary;

    void add_shape(const Shape& s) {
        Boundary layer_outline;  // the layer's outline builds its own polygons too
        layer_outline.from_shape(s);
        boundary.from_shape(s);
    }
    // One placement is one operation, as Cell::add_instance is: its warnings
    // are bounded together.
    void add_instance(const LiteralCell* child, const Translate& t) {
        const WarningBatch operation;
        if (child == nullptr) return;
        Boundary placed;
        for (const Polygon& q : child->boundary.polygons) {
            Outline moved = outline(q);
            for (Vertex& v : moved) v = t.apply(v);
            placed.aabb = geo::union_of(placed.aabb, placed.polygons.emplace_back(moved).aabb());
        }
        boundary.merge(placed);
    }
};

void expect_literal_outline(const Cell& cell, const LiteralCell& literal) {
    EXPECT_EQ(cell.boundary_box(), literal.boundary.aabb);
    const Boundary rebuilt = cell.boundary();
    ASSERT_EQ(rebuilt.polygons.size(), literal.boundary.polygons.size());
    for (size_t i = 0; i < rebuilt.polygons.size(); ++i)
        EXPECT_EQ(outline(rebuilt.polygons[i]), outline(literal.boundary.polygons[i]));
}

Shape random_shape(std::mt19937& rng, bool near_limits) {
    const auto coord = [&](int range) { return static_cast<int32_t>(rng() % (2 * range + 1)) - range; };
    const int32_t base = near_limits ? std::numeric_limits<int32_t>::max() - 20 : 0;
    switch (rng() % 5) {
        case 0: {
            const int32_t x = base + coord(8), y = coord(8);
            return rect(x, y, x + coord(8), y + coord(8));
        }
        case 1:
        case 2: {  // small outlines on a tiny grid: many self-intersect or give up
            Outline v(3 + rng() % 6);
            for (Vertex& p : v) p = {base / 2 + coord(3), coord(3)};
            return {Polygon(v, Polygon::Warnings::Silent)};
        }
        case 3: {  // near the limits, corners of segment outlines saturate
            Outline v(1 + rng() % 4);
            for (Vertex& p : v) p = {base - 20 + coord(20), (near_limits ? -base : 0) + coord(40) / 2};
            return {Path(v, static_cast<int32_t>(rng() % 9), static_cast<EndStyle>(rng() % 3))};
        }
        default:
            return {Polygon(kNoEarOutline)};
    }
}

// A small array: up to 3 x 3 copies on a lattice that is mostly skewed,
// sometimes degenerate; with `wrapping`, steps long enough for the copies to
// straddle the lines where coordinates wrap.
Repetition random_repetition(std::mt19937& rng, bool wrapping) {
    const auto step = [&]() -> int32_t {
        const int32_t small = static_cast<int32_t>(rng() % 41) - 20;
        if (!wrapping || rng() % 2 == 0) return small;
        return (rng() % 2 ? 1 : -1) * ((int32_t{1} << 30) + small);
    };
    Repetition r{static_cast<uint16_t>(1 + rng() % 3), static_cast<uint16_t>(1 + rng() % 3), {}, {}};
    r.column_step = {step(), step()};
    r.row_step = {step(), step()};
    return r;
}

// Cells of random shapes and placements, built twice: literally, every placed
// polygon moved and rebuilt, and as cells. From seed 60 on, placements land
// on or near the lines where coordinates wrap, on both axes, so that placed
// cells straddle them, wrap evenly by a whole turn, or come back into range
// through a later placement. With `arrays`, some placements place arrays,
// which the literal side places copy by copy in row-major order. With
// `runs`, every placement is followed by a few more of the same cell (which
// the cell logs as one run), each at its own offset and orientation, some
// of them arrays, and now and then a shape in between ends the run.
void check_random_outlines(bool arrays, bool runs = false) {
    for (uint32_t seed = 0; seed < 140; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::mt19937 array_rng(seed + 1000);  // leaves the cases without arrays as they were
        std::mt19937 run_rng(seed + 2000);    // and those without runs
        const bool near_limits = seed % 4 == 3;
        const bool wrapping = seed >= 60;
        const auto near_a_limit = [&]() -> int32_t {
            const int32_t small = static_cast<int32_t>(rng() % 41) - 20;
            switch (rng() % 4) {
                case 0: return small;
                case 1: return std::numeric_limits<int32_t>::max() - 20 + small;
                case 2: return std::numeric_limits<int32_t>::min() + 20 + small;
                default: return (int32_t{1} << 30) + small;
            }
        };

        // The shapes are made (and warn) before either side is built.
        testing::internal::CaptureStderr();
        struct Step {
            int kind;  // 0 shape, 1 instance
            LayerId layer;
            Shape shape;
            int child;  // index of an earlier cell, or -1 for an unknown id
            Translate t;
            std::optional<Repetition> repetition;
        };
        std::vector<std::vector<Step>> cells(8);
        for (size_t c = 0; c < cells.size(); ++c) {
            for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) {
                Step s{static_cast<int>(rng() % 2), {static_cast<uint8_t>(rng() % 3)}, rect(0, 0, 0, 0), -1, {}};
                if (s.kind == 0 || c == 0) {
                    s.kind = 0;
                    s.shape = random_shape(rng, near_limits);
                } else {
                    s.child = static_cast<int>(rng() % (c + 1)) - 1;
                    const int32_t reach = near_limits ? std::numeric_limits<int32_t>::max() : 1000;
                    s.t = {{static_cast<int32_t>(rng() % 2001) - 1000 + (rng() % 2 ? reach / 2 : 0),
                            static_cast<int32_t>(rng() % 2001) - 1000},
                           *Orientation::from_code(static_cast<uint8_t>(rng() % 8))};
                    if (wrapping) s.t.offset = {near_a_limit(), near_a_limit()};
                    if (arrays && array_rng() % 2 == 0) s.repetition = random_repetition(array_rng, wrapping);
                }
                cells[c].push_back(s);
                for (int more = runs && s.kind == 1 ? static_cast<int>(run_rng() % 5) : 0; more > 0; --more) {
                    Step next = s;
                    next.t = {{wrapping_add(s.t.offset.x, static_cast<int32_t>(run_rng() % 61) - 30),
                               wrapping_add(s.t.offset.y, static_cast<int32_t>(run_rng() % 61) - 30)},
                              *Orientation::from_code(static_cast<uint8_t>(run_rng() % 8))};
                    if (run_rng() % 4 == 0) next.repetition = random_repetition(run_rng, wrapping);
                    if (run_rng() % 6 == 0) cells[c].push_back({0, s.layer, random_shape(run_rng, near_limits), -1, {}});
                    cells[c].push_back(next);
                }
            }
        }
        testing::internal::GetCapturedStderr();

        testing::internal::CaptureStderr();
        std::vector<LiteralCell> literal(cells.size());
        for (size_t c = 0; c < cells.size(); ++c) {
            for (const Step& s : cells[c]) {
                if (s.kind == 0) {
                    literal[c].add_shape(s.shape);
                    continue;
                }
                const Instance placed{"i", CellId::detached(), s.t, s.repetition};
                const WarningBatch operation;  // an array is placed by one call
                for (uint64_t k = 0; k < placed.copies(); ++k)
                    literal[c].add_instance(s.child < 0 ? nullptr : &literal[s.child], placed.copy(k));
            }
        }
        const std::string literal_err = testing::internal::GetCapturedStderr();

        testing::internal::CaptureStderr();
        Library lib("lib");
        std::vector<CellId> ids;
        for (size_t c = 0; c < cells.size(); ++c) {
            Cell cell("c" + std::to_string(c));
            for (const Step& s : cells[c]) {
                if (s.kind == 0) {
                    cell.add_shape(s.layer, s.shape);
                } else if (s.child >= 0) {
                    cell.add_instance({"i", ids[s.child], s.t, s.repetition}, lib);
                }
            }
            ids.push_back(lib.add_cell(cell));
        }
        const std::string compact_err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(compact_err, literal_err);
        for (size_t c = 0; c < cells.size(); ++c) {
            SCOPED_TRACE(c);
            expect_literal_outline(*lib.get_cell(ids[c]), literal[c]);
        }
    }
}

TEST(CellOutline, MatchesTheLiteralOutline) { check_random_outlines(false); }

TEST(CellOutline, ArraysMatchTheirCopiesPlacedOneByOne) { check_random_outlines(true); }

TEST(CellOutline, RunsOfPlacementsOfOneCellMatchTheLiteralOutline) { check_random_outlines(true, true); }

// A run is capped in length: a row longer than the cap takes several log
// entries, and every placement of it still joins the outline, in order.
TEST(CellOutline, ARowLongerThanARunKeepsEveryPlacement) {
    Library lib("lib");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 2, 3));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell row("row");
    constexpr int32_t kCount = 70'000;  // past one run of 65,536
    for (int32_t i = 0; i < kCount; ++i)
        row.add_instance({"i", leaf_id, {{10 * i, i % 3}, i % 2 ? Orientation::MX : Orientation::R0}}, lib);
    row.add_shape({1}, rect(-5, -5, -4, -4));
    row.add_instance({"i", leaf_id, {{0, -100}, Orientation::R90}}, lib);
    const Boundary b = row.boundary();
    ASSERT_EQ(b.polygons.size(), size_t{kCount} + 2);
    EXPECT_EQ(b.polygons[65'536].aabb(), (AABB{{655'360, 1}, {655'362, 4}}));  // the first of the second run
    EXPECT_EQ(b.polygons[kCount - 1].aabb(), (AABB{{10 * (kCount - 1), -3}, {10 * (kCount - 1) + 2, 0}}));  // mirrored
    EXPECT_EQ(b.polygons[kCount].aabb(), (AABB{{-5, -5}, {-4, -4}}));
    EXPECT_EQ(b.polygons[kCount + 1].aabb(), (AABB{{-3, -100}, {0, -98}}));
    EXPECT_EQ(row.boundary_box(), (AABB{{-5, -100}, {10 * (kCount - 1) + 2, 5}}));
}

// ---------------------------------------------------------------- chains across the limits
//
// A chain of cells, each placing the one below twice, doubles the outline at
// every level: thirty levels hold 2^30 placed copies of the bottom cell, and
// placing the chain where coordinates wrap must not build them.

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Level k + 1 places level k by level(k, 0) and by level(k, 1). Level 0
// holds a rectangle, level `carrier` the outlines `carried`.
using Level = std::function<Translate(int level, int which)>;
struct Chain {
    int depth;
    Level level;
    int carrier = 0;
    std::vector<Outline> carried;
};

const Outline kChainRect = {{100, 0}, {110, 0}, {110, 10}, {100, 10}};

CellId build_chain(Library& lib, const Chain& chain) {
    CellId id = CellId::detached();
    for (int k = 0; k <= chain.depth; ++k) {
        Cell cell("L" + std::to_string(k));
        if (k == 0) cell.add_shape({1}, rect(100, 0, 110, 10));
        if (k == chain.carrier)
            for (const Outline& o : chain.carried) cell.add_shape({2}, {Polygon(o, Polygon::Warnings::Silent)});
        if (k > 0) {
            cell.add_instance({"a", id, chain.level(k - 1, 0)}, lib);
            cell.add_instance({"b", id, chain.level(k - 1, 1)}, lib);
        }
        id = lib.add_cell(cell);
    }
    return id;
}

LiteralCell literal_chain(const Chain& chain) {
    std::vector<LiteralCell> cells(chain.depth + 1);
    for (int k = 0; k <= chain.depth; ++k) {
        if (k == 0) cells[k].add_shape(rect(100, 0, 110, 10));
        if (k == chain.carrier)
            for (const Outline& o : chain.carried) cells[k].add_shape({Polygon(o, Polygon::Warnings::Silent)});
        if (k > 0) {
            cells[k].add_instance(&cells[k - 1], chain.level(k - 1, 0));
            cells[k].add_instance(&cells[k - 1], chain.level(k - 1, 1));
        }
    }
    return cells.back();
}

// The literal outline of the chain placed by `top`, with each distinct
// placement of a level rebuilt once and counted as often as it occurs: the
// box of the placed outline and how many of its polygons have no ear.
struct GroupedChain {
    AABB box = AABB::empty();
    uint64_t failing = 0;
};

GroupedChain grouped_chain(const Chain& chain, const Translate& top) {
    using Key = std::tuple<int32_t, int32_t, uint8_t>;
    const auto key = [](const Translate& t) { return Key{t.offset.x, t.offset.y, t.orientation.code()}; };
    const auto translate = [](const Key& k) {
        return Translate{{std::get<0>(k), std::get<1>(k)}, Orientation(Orientation::Code(std::get<2>(k)))};
    };
    GroupedChain g;
    std::map<Key, uint64_t> copies{{key(top), 1}};  // placements of level k, from the top down
    for (int k = chain.depth; k >= 0; --k) {
        std::vector<Outline> own;
        if (k == 0) own.push_back(kChainRect);
        if (k == chain.carrier) own.insert(own.end(), chain.carried.begin(), chain.carried.end());
        std::map<Key, uint64_t> below;
        for (const auto& [at, n] : copies) {
            const Translate t = translate(at);
            for (const Outline& o : own) {
                Outline v = o;
                for (Vertex& p : v) p = t.apply(p);
                const Polygon q(v, Polygon::Warnings::Silent);
                g.failing += n * q.triangulation_failed();
                g.box = union_of(g.box, q.aabb());
            }
            if (k > 0)
                for (int which : {0, 1}) below[key(t + chain.level(k - 1, which))] += n;
        }
        copies = std::move(below);
    }
    return g;
}

// Warnings counted through the thread's handler (a summing-up line as the
// repeats it counts).
struct WarningCount {
    uint64_t lines = 0;
    ScopedWarningHandler handler{[this](std::string_view line) { lines += warnings_in(line); }};
};

struct ChainCase {
    const char* name;
    Translate first, second;  // how each level places the one below
    Translate top;            // how the top cell places the chain
};

const ChainCase kChains[] = {
    {"same offset", {{0, 0}, Orientation::R0}, {{0, 0}, Orientation::R0}, {{kMax - 102, 3}, Orientation::R0}},
    {"different offsets", {{0, 0}, Orientation::R0}, {{3, -1}, Orientation::R0},
     {{kMax - 120, kMin + 20}, Orientation::R0}},
    {"orientations", {{0, 0}, Orientation::R90}, {{0, 0}, Orientation::MX},
     {{kMin + 50, kMax - 1}, Orientation::MX270}},
    {"orientation of the top", {{0, 0}, Orientation::R0}, {{2, 2}, Orientation::R0},
     {{kMin + 105, 0}, Orientation::R180}},
    {"wrapping evenly", {{0, 0}, Orientation::R0}, {{1, 0}, Orientation::R0}, {{kMax, 0}, Orientation::R0}},
};

// A concave notch whose ear search gives up where its coordinates wrap
// unevenly, and nowhere else.
const Outline kNotch = {{100, 0}, {104, 0}, {104, 3}, {102, 1}, {100, 3}};
// An outline whose ear search gives up on its mirror image only.
const Outline kFailsMirrored = {{1, 4}, {0, 0}, {2, 3}, {4, 0}, {3, 1}};

// The chain is placed by the case's top placement, that cell is moved back by
// the opposite offset (where the walked copies come together again without
// wrapping), and that one is placed mirrored, so that the mirrored failure
// count of a walked placement is read too.
TEST(CellOutline, ChainsPlacedWhereCoordinatesWrap) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const Level level = [&](int, int which) { return which == 0 ? c.first : c.second; };
        const Translate placements[] = {
            c.top,
            {{wrapping_neg(c.top.offset.x), wrapping_neg(c.top.offset.y)}, Orientation::R0},
            {{5, -5}, Orientation::MX90},
        };
        {
            // Ten levels are small enough to flatten literally.
            const Chain chain{10, level, 0, {kNotch, kNoEarOutline, kFailsMirrored}};
            testing::internal::CaptureStderr();
            std::vector<LiteralCell> literal(4);
            literal[0] = literal_chain(chain);
            for (size_t k = 0; k < 3; ++k) literal[k + 1].add_instance(&literal[k], placements[k]);
            const std::string literal_err = testing::internal::GetCapturedStderr();

            testing::internal::CaptureStderr();
            Library lib("lib");
            CellId id = build_chain(lib, chain);
            for (size_t k = 0; k < 3; ++k) {
                Cell cell("P" + std::to_string(k));
                cell.add_instance({"i", id, placements[k]}, lib);
                id = lib.add_cell(cell);
            }
            const std::string compact_err = testing::internal::GetCapturedStderr();
            // Thousands of identical lines: count them before comparing.
            EXPECT_EQ(std::ranges::count(compact_err, '\n'), std::ranges::count(literal_err, '\n'));
            EXPECT_TRUE(compact_err == literal_err);
            for (size_t k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                expect_literal_outline(*lib.get_cell(*lib.get_id_by_name("P" + std::to_string(k))), literal[k + 1]);
            }
        }
        {
            // Thirty levels: 2^30 copies of the rectangle and 2^10 of the
            // concave outlines.
            const Chain chain{30, level, 20, {kNotch, kFailsMirrored}};
            Library lib("lib");
            CellId id = CellId::detached();
            {
                WarningCount building;  // mirrored levels warn; only the placements above are compared
                id = build_chain(lib, chain);
            }
            Translate moved = placements[0];
            for (size_t k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                if (k > 0) moved = placements[k] + moved;
                const GroupedChain want = grouped_chain(chain, moved);
                WarningCount warnings;
                Cell cell("P" + std::to_string(k));
                cell.add_instance({"i", id, placements[k]}, lib);
                EXPECT_EQ(cell.boundary_box(), want.box);
                EXPECT_EQ(warnings.lines, want.failing);
                id = lib.add_cell(cell);
            }
        }
    }
}

// Copies at distinct offsets that all straddle a limit: the bottom cell holds
// a thousand triangles either side of the line where the top placement
// wraps, and each level places the one below twice at distinct heights. 2^30
// copies would have to be visited, so the placement gives up and changes
// nothing.
TEST(CellOutline, GivesUpOnTooManyStraddlingCopies) {
    Library lib("lib");
    Cell bottom("L0");
    for (int32_t j = 0; j < 1000; ++j)
        for (int32_t x : {0, 200}) bottom.add_shape({1}, {Polygon({{x, j}, {x + 10, j}, {x, j + 1}})});
    CellId chain = lib.add_cell(bottom);
    for (int k = 0; k < 30; ++k) {
        Cell cell("L" + std::to_string(k + 1));
        cell.add_instance({"a", chain, {{0, 0}, Orientation::R0}}, lib);
        cell.add_instance({"b", chain, {{0, int32_t{1} << k}, Orientation::R0}}, lib);
        chain = lib.add_cell(cell);
    }
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 1, 1));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 5, 5));
    top.add_instance({"leaf", leaf_id, {{kMax, 0}, Orientation::R0}}, lib);
    const Cell before = top;
    const AABB box = top.boundary_box();

    WarningCount warnings;
    try {
        top.add_instance({"chain", chain, {{kMax - 100, 0}, Orientation::R0}}, lib);
        ADD_FAILURE() << "the placement went through";
    } catch (const OutlineTooComplex& e) {
        const std::string message = e.what();
        const std::string head = "placing cell L30 in cell top at (2147483547, 0) wraps coordinates through more than ";
        EXPECT_EQ(message.substr(0, head.size()), head);
        EXPECT_TRUE(message.ends_with(" outline polygons")) << message;
    }
    EXPECT_EQ(warnings.lines, 0u);
    EXPECT_EQ(top.boundary_box(), box);
    EXPECT_EQ(top.instances(), before.instances());
    ASSERT_EQ(top.boundary().polygons.size(), 2u);
    // The cell goes on as before.
    top.add_instance({"leaf", leaf_id, {{-10, -10}, Orientation::R0}}, lib);
    EXPECT_EQ(top.boundary_box(), union_of(box, AABB{{-10, -10}, {-9, -9}}));
}

// Every orientation on every lattice: the array's box, rebuilt polygons and
// warnings are those of its copies placed one by one. The placed cell holds
// an outline that fails to triangulate only mirrored, so the warnings count
// the mirrored copies.
TEST(CellOutline, ArraysInEveryOrientation) {
    struct LatticeCase {
        const char* name;
        Repetition r;
    };
    const LatticeCase kLattices[] = {
        {"rows and columns", {3, 2, {20, 0}, {0, 15}}},
        {"skewed", {2, 3, {17, 5}, {-6, 11}}},
        {"steps along one line", {3, 2, {4, 4}, {8, 8}}},
        {"negative steps", {2, 2, {-30, -1}, {2, -25}}},
        {"one copy", {1, 1, {100, 100}, {-100, 7}}},
        {"all copies in one place", {2, 3, {0, 0}, {0, 0}}},
    };
    Library lib("lib");
    Cell child("child");
    child.add_shape({1}, rect(0, 0, 6, 2));
    {
        WarningCount made;
        child.add_shape({2}, {Polygon(kFailsMirrored)});
    }
    const CellId child_id = lib.add_cell(child);
    LiteralCell literal_child;
    literal_child.add_shape(rect(0, 0, 6, 2));
    literal_child.add_shape({Polygon(kFailsMirrored, Polygon::Warnings::Silent)});

    for (const LatticeCase& c : kLattices) {
        for (uint8_t code = 0; code < Orientation::kCount; ++code) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(Orientation::from_code(code)->name()));
            const Instance array{"a", child_id, {{-7, 40}, *Orientation::from_code(code)}, c.r};
            testing::internal::CaptureStderr();
            LiteralCell literal;
            literal.add_shape(rect(0, 0, 1, 1));
            {
                const WarningBatch operation;  // an array is placed by one call
                for (uint64_t k = 0; k < array.copies(); ++k) literal.add_instance(&literal_child, array.copy(k));
            }
            const std::string literal_err = testing::internal::GetCapturedStderr();

            testing::internal::CaptureStderr();
            Cell parent("parent");
            parent.add_shape({1}, rect(0, 0, 1, 1));
            parent.add_instance(array, lib);
            const std::string compact_err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(compact_err, literal_err);
            EXPECT_EQ(static_cast<uint64_t>(std::ranges::count(compact_err, '\n')),
                      Orientation::from_code(code)->mirrored() ? array.copies() : 0);
            expect_literal_outline(parent, literal);
            ASSERT_EQ(parent.instances().size(), 1u);
            EXPECT_EQ(parent.instances()[0], array);
        }
    }
}

// The largest arrays a stream holds, nested two deep: 2^60 placed copies,
// whose outline is summed up from the corner copies.
TEST(CellOutline, HugeArraysCostOnePlacement) {
    constexpr uint16_t kMost = 32767;
    Library lib("lib");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10, 4));
    const CellId leaf_id = lib.add_cell(leaf);

    Cell block("block");
    block.add_instance({"a", leaf_id, {{-1000, 5}, Orientation::R90}, Repetition{kMost, kMost, {20, 1}, {-2, 30}}},
                       lib);
    // Under R90 the leaf covers (-4, 0)-(0, 10); the copies reach 32766
    // steps along each lattice vector.
    const AABB want = box(-1004 - 2 * 32766, 5, -1000 + 20 * 32766, 15 + 31 * 32766);
    EXPECT_EQ(block.boundary_box(), want);
    const CellId block_id = lib.add_cell(block);

    Cell top("top");
    top.add_instance({"b", block_id, {{0, 0}, Orientation::MX}, Repetition{kMost, kMost, {1, 0}, {0, -1}}}, lib);
    EXPECT_EQ(top.boundary_box(), box(want.min.x, -want.max.y - 32766, want.max.x + 32766, -want.min.y));
    ASSERT_EQ(top.instances().size(), 1u);
    EXPECT_EQ(top.instances()[0].copies(), uint64_t{kMost} * kMost);
}

// An array whose copies straddle the line where coordinates wrap must be
// summed up copy by copy; a billion of them is too many, and the placement
// gives up, changing nothing, as a single placement that would walk too much.
TEST(CellOutline, GivesUpOnHugeArraysThatWrapUnevenly) {
    Library lib("lib");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10, 10));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 5, 5));
    const AABB before = top.boundary_box();
    WarningCount warnings;
    EXPECT_THROW(top.add_instance({"a", leaf_id, {{kMax - 5, 0}, Orientation::R0},
                                   Repetition{32767, 32767, {0, 20}, {0, 65536}}},
                                  lib),
                 OutlineTooComplex);
    EXPECT_EQ(warnings.lines, 0u);
    EXPECT_EQ(top.boundary_box(), before);
    EXPECT_TRUE(top.instances().empty());
    // A small one is summed up copy by copy.
    top.add_instance({"a", leaf_id, {{kMax - 5, 0}, Orientation::R0}, Repetition{2, 3, {0, 20}, {0, 100}}}, lib);
    // Each copy's rectangle comes back with its corners wrapped: x from kMin + 4 to kMax - 5.
    EXPECT_EQ(top.boundary_box(), box(kMin + 4, 0, kMax - 5, 230));
}

// ---------------------------------------------------------------- library

TEST(Library, NumbersCellsAndIndexesNames) {
    Library lib("lib");
    EXPECT_EQ(lib.get_id_by_name("A"), std::nullopt);
    EXPECT_EQ(lib.create_cell("A"), CellId::id(0));
    EXPECT_EQ(lib.create_cell("B"), CellId::id(1));
    EXPECT_EQ(lib.get_id_by_name("B"), CellId::id(1));
    ASSERT_NE(lib.get_cell(CellId::id(1)), nullptr);
    EXPECT_EQ(lib.get_cell(CellId::id(1))->name(), "B");
    EXPECT_TRUE(lib.get_cell(CellId::id(1))->layers().empty());
    EXPECT_EQ(lib.get_cell(CellId::detached()), nullptr);
    EXPECT_EQ(lib.get_cell(CellId::id(99)), nullptr);
    EXPECT_EQ(lib.get_id_by_name("b"), std::nullopt);
}

TEST(Library, AddCellKeepsOrAssignsIds) {
    Library lib("lib");
    EXPECT_EQ(lib.add_cell(Cell("a")), CellId::id(0));
    EXPECT_EQ(lib.get_cell(CellId::id(0))->id(), CellId::id(0));

    Cell numbered("n");
    numbered.set_id(CellId::id(10));
    EXPECT_EQ(lib.add_cell(numbered), CellId::id(10));
    EXPECT_EQ(lib.create_cell("next"), CellId::id(11));

    Cell low("low");
    low.set_id(CellId::id(3));
    low.add_shape({1}, rect(0, 0, 1, 1));
    EXPECT_EQ(lib.add_cell(low), CellId::id(3));
    EXPECT_EQ(lib.next_id(), 12u);
    Cell again("again");
    again.set_id(CellId::id(3));
    lib.add_cell(again);
    EXPECT_EQ(lib.get_cell(CellId::id(3))->name(), "again");  // replaced, not merged
    EXPECT_TRUE(lib.get_cell(CellId::id(3))->layers().empty());
    EXPECT_EQ(lib.get_id_by_name("low"), CellId::id(3));  // the name index is never cleaned
}

TEST(Library, SameNamesAndCopies) {
    Library lib("lib");
    EXPECT_EQ(lib.add_cell(Cell("x")), CellId::id(0));
    EXPECT_EQ(lib.add_cell(Cell("x")), CellId::id(1));
    EXPECT_EQ(lib.get_id_by_name("x"), CellId::id(1));
    lib.add_cell(Cell("y"));

    Library copy = lib;
    EXPECT_EQ(copy.create_cell("z"), CellId::id(3));
    EXPECT_EQ(lib.create_cell("w"), CellId::id(3));
    EXPECT_EQ(copy.get_cell(CellId::id(3))->name(), "z");
    EXPECT_EQ(lib.get_cell(CellId::id(3))->name(), "w");
    EXPECT_EQ(copy.name(), "lib");
}

// ---------------------------------------------------------------- technology and design

TEST(Technology, LayerDefinitions) {
    using db::FillStyle;
    using db::LayerStyle;
    db::Technology t;
    EXPECT_EQ(t.dbu_uu, 1000u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t.get_layer_def({static_cast<uint8_t>(i)}), nullptr);

    const LayerStyle red{"r", {255, 0, 0, 255}, true, FillStyle::Solid};
    const LayerStyle blue{"b", {0, 0, 255, 255}, false, FillStyle::Diagonal};
    t.add_layer_def({5}, "first", red);
    t.add_layer_def({5}, "second", blue);
    ASSERT_NE(t.get_layer_def({5}), nullptr);
    EXPECT_EQ(t.get_layer_def({5})->name, "second");
    EXPECT_EQ(t.get_layer_def({5})->style, blue);
    EXPECT_EQ(t.get_layer_by_name("first"), (LayerId{5}));
    EXPECT_EQ(t.get_layer_by_name("second"), (LayerId{5}));

    t.add_layer_def({6}, "second", red);
    EXPECT_EQ(t.layer_defs().size(), 2u);
    EXPECT_EQ(t.get_layer_by_name("second"), (LayerId{6}));
    t.dbu_uu = 0;
    EXPECT_EQ(t.dbu_uu, 0u);
}

TEST(Design, HoldsCopies) {
    db::Technology tech;
    Library lib("lib");
    lib.add_cell(Cell("a"));
    const db::Design d{tech, lib};
    tech.dbu_uu = 2000;
    tech.add_layer_def({1}, "m1", {});
    lib.add_cell(Cell("b"));
    EXPECT_EQ(d.technology.dbu_uu, 1000u);
    EXPECT_EQ(d.technology.get_layer_def({1}), nullptr);
    EXPECT_EQ(d.library.cells().size(), 1u);
}

}  // namespace
