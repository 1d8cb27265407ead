// Placements by any angle and magnification, layers with datatypes, and
// paths with extensions: the outline and boxes they give.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <unordered_set>

#include <vector>

#include "core/geo/similarity.hpp"
#include "core/library/cell.hpp"
#include "core/library/library.hpp"
#include "tests/core/printers.hpp"

// Checks how placements with any angle and magnification, layers with datatypes, and paths with
// extensions turn into geometry. A shared builder writes a placement's transform twice, as an
// orientation and as records, and the cell tests place a child through it and compare the parent's
// outline and box with corners worked out by hand or moved one at a time. A child goes into the
// library first, because a placement names it by the id that returns. The hash lets corner sets be
// compared without regard to order.
template <>
struct std::hash<geo::Vertex> {
    size_t operator()(geo::Vertex v) const noexcept { return std::hash<int64_t>{}(int64_t{v.x} << 32 ^ v.y); }
};

namespace {

using namespace geo;
using namespace db;
using Outline = std::vector<Vertex>;

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
// Copies the vertices, so the result stays valid after the polygon is gone and two outlines can be
// compared in order, starting vertex included.
Outline outline(const Polygon& p) {
    const auto v = p.vertices();
    return {v.begin(), v.end()};
}

// A placement with a magnification and an angle, as a script or a file gives it.
Instance similar(CellId id, int32_t x, int32_t y, bool mirrored, double magnification, double angle) {
    Instance i{"i", id, {{x, y}, orientation_of(mirrored, angle)}};
    PlacementRecords& r = i.records.edit();
    // A magnification of 1 and an angle of 0 are stored as absent values, yet the accessors must
    // still report 1.0 and 0.0 for them.
    r.strans = Strans{true, mirrored, false, false, magnification == 1.0 ? std::nullopt : std::optional(magnification),
                      angle == 0.0 ? std::nullopt : std::optional(angle)};
    r.strans_given = true;
    return i;
}

TEST(Similarity, RightAnglesAreExactAndCompositionMatchesApplyingInTurn) {
    const Similarity r90(0, 0, false, 1.0, 90.0);
    EXPECT_EQ(r90.apply(Vertex{1000000000, 7}), (Vertex{-7, 1000000000}));
    // Each orientation with the offset, as Translate places.
    for (int code = 0; code < 8; ++code) {
        const Translate t{{13, -4}, Orientation(static_cast<Orientation::Code>(code))};
        EXPECT_EQ(Similarity::of(t).apply(Vertex{5, 9}), t.apply(Vertex{5, 9})) << code;
    }
    const Similarity a(10, 20, true, 2.0, 30.0), b(-3, 7, false, 0.5, 100.0);
    for (const Vertex p : {Vertex{0, 0}, Vertex{100, -50}, Vertex{-7, 13}}) {
        double x, y, bx, by, cx, cy;
        b.apply(p.x, p.y, bx, by);
        // b goes first and a second, the order that a * b must stand for. The points stay in
        // doubles between the steps, since rounding them to the grid would exceed the 1e-9
        // tolerance.
        a.apply(bx, by, x, y);
        (a * b).apply(p.x, p.y, cx, cy);
        EXPECT_NEAR(cx, x, 1e-9);
        EXPECT_NEAR(cy, y, 1e-9);
    }
}

TEST(Instance, OnlyMagnificationsAndOtherAnglesAreComplex) {
    struct Case {
        double magnification, angle;
        bool complex;
        Orientation orientation;
    };
    // Whole turns drop out, so -90 gives R270 and 450 gives R90. 89.999 must not snap to a right
    // angle; it is complex, and like 45 it leaves R0 as the orientation.
    for (const Case c : {Case{1.0, 90.0, false, Orientation::R90}, Case{1.0, -90.0, false, Orientation::R270},
                         Case{1.0, 450.0, false, Orientation::R90}, Case{2.0, 0.0, true, Orientation::R0},
                         Case{1.0, 45.0, true, Orientation::R0}, Case{1.0, 89.999, true, Orientation::R0}}) {
        const Instance i = similar(CellId::id(0), 0, 0, false, c.magnification, c.angle);
        EXPECT_EQ(i.is_complex(), c.complex) << c.angle;
        EXPECT_EQ(i.translate.orientation, c.orientation) << c.angle;
        // The angle reads back as given: 450 stays 450 although the orientation is R90.
        EXPECT_EQ(i.angle(), c.angle);
        EXPECT_EQ(i.magnification(), c.magnification);
    }
}

TEST(Cell, AComplexPlacementMovesTheOutlineVertexByVertex) {
    Library lib("lib");
    Cell child("child");
    child.add_shape({1}, rect(0, 0, 100, 0 + 10));
    const CellId id = lib.add_cell(child);

    Cell parent("parent");
    parent.add_instance(similar(id, 1000, 0, false, 2.0, 45.0), lib);
    // (x, y) goes to (1000 + sqrt 2 (x - y), sqrt 2 (x + y)), rounded.
    const Boundary b = parent.boundary();
    ASSERT_EQ(b.polygons.size(), 1u);
    const Outline corners = outline(b.polygons[0]);
    // Compared as a set, since neither the starting vertex nor the winding matters here. For
    // example, (100, 10) goes to (1000 + 127.28, 155.56), which rounds to (1127, 156).
    EXPECT_EQ(std::unordered_set<Vertex>(corners.begin(), corners.end()),
              (std::unordered_set<Vertex>{{1000, 0}, {1141, 141}, {1127, 156}, {986, 14}}));
    EXPECT_EQ(parent.boundary_box(), (AABB{{986, 0}, {1141, 156}}));

    // An array of such copies spans the steps; a mirrored one reflects first.
    Cell grid("grid");
    Instance array = similar(id, 0, 0, true, 1.0, 30.0);
    array.repetition = Repetition{3, 2, {500, 0}, {0, 400}};
    grid.add_instance(array, lib);
    const Similarity first(0, 0, true, 1.0, 30.0);
    AABB spanned = AABB::empty();
    for (uint64_t k = 0; k < 6; ++k) {
        const Vertex d = array.repetition->step_to(k);
        // The step is added in the parent's coordinates, neither mirrored nor turned by the 30
        // degrees; only the child's own vertices are.
        const Similarity copy(d.x, d.y, true, 1.0, 30.0);
        for (const Vertex v : outline(child.boundary().polygons[0])) spanned = add_point(spanned, copy.apply(v));
    }
    EXPECT_EQ(grid.boundary_box(), spanned);
    EXPECT_EQ(grid.boundary().polygons.size(), 6u);
    EXPECT_EQ(grid.boundary().polygons[0].vertices().size(), 4u);
    (void)first;
}

// The box of a placement at an angle comes from the placed cell's hull; it
// must be the box of every moved outline vertex, through any hierarchy.
TEST(Cell, TheBoxOfAPlacementAtAnAngleIsThatOfItsMovedVertices) {
    std::mt19937 random(7);
    // Gives 0 to n - 1, so n must be positive; pick(2) serves as a coin toss.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 40; ++round) {
        Library lib("lib");
        Cell leaf("leaf");
        for (int k = 0, n = 1 + pick(4); k < n; ++k) {
            std::vector<Vertex> v;
            // Three to seven corners, each coordinate from -1000 to 999, in random order, so the
            // outline may cross itself.
            for (int m = 0, corners = 3 + pick(5); m < corners; ++m) v.push_back({pick(2000) - 1000, pick(2000) - 1000});
            leaf.add_shape({1}, Shape{Polygon::copy_of(v, Polygon::Warnings::Silent)});
        }
        if (pick(2)) leaf.add_shape({2}, Shape{Path({{0, 0}, {300, 500}}, 40, EndStyle::Round)});
        // Holds the id of the topmost cell so far. Each level places that cell and then replaces
        // the id with its own, which builds a chain of three cells above the leaf.
        CellId below = lib.add_cell(leaf);
        for (int level = 0; level < 3; ++level) {
            Cell up("up" + std::to_string(level));
            // Magnifications run from 0.5 to 2.0 in halves and angles are whole degrees, so right
            // angles at magnification 1 can turn up among the complex placements.
            Instance i = pick(2) ? similar(below, pick(500), pick(500), pick(2), 0.5 + pick(4) * 0.5, pick(360))
                                 : Instance{"i", below, {{pick(500), pick(500)}, Orientation(static_cast<Orientation::Code>(pick(8)))}};
            if (pick(2)) i.repetition = Repetition{static_cast<uint16_t>(1 + pick(3)), static_cast<uint16_t>(1 + pick(3)),
                                                   {pick(800), pick(100)}, {pick(100), pick(800)}};
            up.add_instance(i, lib);
            if (pick(2)) up.add_shape({1}, rect(0, 0, 50, 50));
            below = lib.add_cell(up);
        }
        Cell top("top");
        // 33 degrees at 1.5 makes the last placement complex in every round, whatever the levels
        // below drew.
        top.add_instance(similar(below, 10, -20, pick(2), 1.5, 33.0), lib);
        AABB vertices = AABB::empty();
        for (const Polygon& p : top.boundary().polygons)
            for (const Vertex v : outline(p)) vertices = add_point(vertices, v);
        // Turning the child's box instead of its hull could give too large a result. A triangle
        // (0,0), (100,0), (0,100) turned by 45 degrees reaches y = 71, but its box corner
        // (100,100) would reach 141.
        EXPECT_EQ(top.boundary_box(), vertices) << round;
    }
}

TEST(Cell, ARightAnglePlacementGivenByItsRecordsIsAnOrdinaryOne) {
    Library lib("lib");
    Cell child("child");
    child.add_shape({1}, rect(0, 0, 10, 5));
    const CellId id = lib.add_cell(child);
    Cell by_records("a"), by_orientation("b");
    // -270 degrees is the same turn as 90, so (10, 5) lands on (95, 10) by either route.
    by_records.add_instance(similar(id, 100, 0, false, 1.0, -270.0), lib);
    by_orientation.add_instance({"i", id, {{100, 0}, Orientation::R90}}, lib);
    EXPECT_EQ(by_records.boundary_box(), by_orientation.boundary_box());
    // Vertex order must agree too, not just the area covered.
    EXPECT_EQ(outline(by_records.boundary().polygons[0]), outline(by_orientation.boundary().polygons[0]));
}

TEST(LayerId, DatatypesAreLayersOfTheirOwn) {
    Cell cell("c");
    cell.add_shape({68, 20}, rect(0, 0, 10, 10));
    cell.add_shape({68, 16}, rect(0, 0, 20, 20));
    cell.add_shape({68}, rect(0, 0, 30, 30));
    EXPECT_EQ(cell.layers().size(), 3u);
    // The box is that of the 20 by 20 rectangle alone, so shapes sharing the number 68 are not
    // merged across datatypes.
    EXPECT_EQ(cell.get_layer({68, 16})->aabb(), (AABB{{0, 0}, {20, 20}}));
    EXPECT_EQ(cell.get_layer({68, 5}), nullptr);
    std::unordered_set<LayerId> ids{{1, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(ids.size(), 3u);
    // The layer number decides first and the datatype only breaks ties, so {1, 9} still sorts
    // before {2, 0}.
    EXPECT_LT((LayerId{1, 9}), (LayerId{2, 0}));
    EXPECT_LT((LayerId{1, 0}), (LayerId{1, 1}));
}

TEST(Path, ExtensionsReachPastTheEnds) {
    const std::vector<Vertex> points{{0, 0}, {100, 0}, {100, 50}};
    const Path p = Path::extended(points, 10, 7, -3);
    EXPECT_TRUE(p.has_extensions());
    EXPECT_EQ(p.endstyle(), EndStyle::Butt);
    // The ends move to (-7, 0) and (100, 47), the negative extension pulling the last one back.
    // Half the width, 5, is then added on every side, even beyond the butt ends, giving (-12, -5)
    // to (105, 52).
    EXPECT_EQ(p.aabb(), (AABB{{-7 - 5, -5}, {105, 47 + 5}}));
    // Points, width and end style are the same on both sides, so only the extensions can make the
    // paths differ.
    EXPECT_FALSE(p == Path(points, 10, EndStyle::Butt));
    const Path moved = p.transform({{1, 1}, Orientation::R0});
    EXPECT_EQ(moved.begin_extension(), 7);
    EXPECT_EQ(moved.end_extension(), -3);
}

}  // namespace
