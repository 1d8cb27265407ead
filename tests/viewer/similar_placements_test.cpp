// Placements by any angle and magnification in the viewer: the shapes the
// render cache makes for them, composed through nested placements and
// arrays, bounded past a limit and through cycles; the canvas drawing them
// as it draws the same shapes placed flat; the boxes of such instances.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/core/printers.hpp"
#include "viewer/app.hpp"
#include "viewer/raster.hpp"
#include "viewer/similar_flattening.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::LayoutViewer;
using viewer::Raster;
using viewer::Rect;

using Flat = std::vector<std::pair<int16_t, Shape>>;

const Rect kArea{{0, 0}, {800, 600}};  // with the initial viewport: origin at (400, 300), 10 units a point

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
Shape polygon(std::vector<Vertex> v) { return {Polygon(std::move(v))}; }

// How one cell is placed in another: by an orientation (as most are), or by
// an angle and magnification, mirrored first when asked, as a file gives it.
struct Placement {
    Vertex at;
    double angle = 0;
    double magnification = 1;
    bool mirrored = false;
    bool ordinary = false;  // then `angle` is a whole number of right angles and no transform record is kept
};

Instance place(CellId id, const Placement& p) {
    Instance i{"i", id, {p.at, orientation_of(p.mirrored, p.angle)}};
    if (!p.ordinary) i.records.edit().strans = Strans{true, p.mirrored, false, false, p.magnification, p.angle};
    return i;
}

Design design_of(Library library) { return {Technology{}, std::move(library)}; }

// A library of `leaf` placed by `p` in a cell named "top", and the top's id.
std::pair<Library, CellId> placed_once(Cell leaf, const Placement& p) {
    Library lib("l");
    const CellId leaf_id = lib.add_cell(std::move(leaf));
    Cell top("top");
    top.add_instance(place(leaf_id, p), lib);
    const CellId top_id = lib.add_cell(std::move(top));
    return {std::move(lib), top_id};
}

Flat flattened(const Library& lib, CellId id, uint64_t limit = viewer::RenderCache::kFlattenLimit) {
    LayoutViewer v(design_of(lib));
    v.render_cache.set_flatten_limit(limit);
    v.set_selected_cell(id);
    return v.render_cache.flattened();
}

// ---------------------------------------------------------------- the shapes made

// One shape in a cell placed once by an angle and magnification: the shape
// made in the parent's coordinates, rounded half away from zero. A node of
// its own, placed unmoved.
TEST(SimilarPlacements, ShapesMovedByAnyAngleAndMagnification) {
    struct Case {
        const char* name;
        Shape shape;
        Placement p;
        Shape want;
    };
    const Case cases[] = {
        {"90 degrees, magnified 2: a rectangle again", rect(0, 0, 100, 50), {{1000, 0}, 90, 2},
         rect(900, 0, 1000, 200)},
        {"45 degrees: the four moved corners", rect(0, 0, 100, 50), {{0, 0}, 45},
         polygon({{0, 0}, {71, 71}, {35, 106}, {-35, 35}})},
        {"mirrored, then 30 degrees", rect(0, 0, 100, 50), {{10, 20}, 30, 1, true},
         polygon({{10, 20}, {97, 70}, {122, 27}, {35, -23}})},
        {"a corner given first by its upper right", rect(100, 50, 0, 0), {{0, 0}, 45},
         polygon({{35, 106}, {-35, 35}, {0, 0}, {71, 71}})},
        {"a polygon at 150 degrees, halved", polygon({{0, 0}, {100, 0}, {0, 100}}), {{-7, 3}, 150, 0.5},
         polygon({{-7, 3}, {-50, 28}, {-32, -40}})},
        {"a path: its width magnified, its ends kept", {Path({{0, 0}, {100, 0}}, 10, EndStyle::Round)},
         {{0, 0}, 30, 2}, {Path({{0, 0}, {173, 100}}, 20, EndStyle::Round)}},
        {"an extended path: its extensions magnified too", {Path::extended(std::vector<Vertex>{{0, 0}, {100, 0}}, 10, 5, 7)},
         {{0, 0}, 30, 2}, {Path::extended(std::vector<Vertex>{{0, 0}, {173, 100}}, 20, 10, 14)}},
        {"a path's width rounded half away from zero", {Path({{0, 0}, {0, 100}}, 3, EndStyle::Square)},
         {{0, 0}, 0, 2.5}, {Path({{0, 0}, {0, 250}}, 8, EndStyle::Square)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell leaf("leaf");
        leaf.add_shape({1}, c.shape);
        const auto [lib, top] = placed_once(leaf, c.p);
        LayoutViewer v(design_of(lib));
        EXPECT_EQ(v.render_cache.flattened(), (Flat{{1, c.want}}));
        EXPECT_EQ(v.render_cache.size(), 1u);
        const viewer::RenderCache& cache = v.render_cache;
        ASSERT_EQ(cache.nodes().size(), 2u);  // the top, and the placement's shapes
        ASSERT_EQ(cache.children(*cache.root()).size(), 1u);
        EXPECT_EQ(cache.children(*cache.root())[0].translate, Translate{});
        EXPECT_EQ(cache.root()->box, c.want.aabb());
        EXPECT_TRUE(cache.flattened_fully());
    }
}

// Turning by a right angle and magnifying is the same as placing by that
// orientation a cell whose shapes are magnified.
TEST(SimilarPlacements, RightAngleAndMagnificationAsAnOrientationOfScaledShapes) {
    Cell leaf("leaf"), scaled("scaled");
    leaf.add_shape({1}, rect(0, 0, 100, 50));
    leaf.add_shape({2}, rect(-30, 10, -20, 40));
    scaled.add_shape({1}, rect(0, 0, 200, 100));
    scaled.add_shape({2}, rect(-60, 20, -40, 80));
    for (const double angle : {90.0, 180.0, 270.0, -90.0}) {
        for (const bool mirrored : {false, true}) {
            SCOPED_TRACE(testing::Message() << angle << (mirrored ? " mirrored" : ""));
            const auto [magnified, top] = placed_once(leaf, {{1000, -7}, angle, 2, mirrored});
            const auto [turned, plain_top] = placed_once(scaled, {{1000, -7}, angle, 1, mirrored, true});
            Flat got = flattened(magnified, top), want = flattened(turned, plain_top);
            // Grouped by layer in the made node; the ordinary one follows the layer map.
            const auto by_layer = [](const auto& a, const auto& b) { return a.first < b.first; };
            std::stable_sort(want.begin(), want.end(), by_layer);
            EXPECT_EQ(got, want);
        }
    }
}

// Placements inside placements compose: the inner one first, then the outer,
// rounded once at the end; placements that only turn by right angles mix in
// on either side.
TEST(SimilarPlacements, NestedPlacementsCompose) {
    struct Case {
        const char* name;
        Placement outer, inner;  // top places mid by `outer`, mid places leaf by `inner`
        Shape want;
    };
    const Case cases[] = {
        {"45 inside 45 magnified 2: 90 magnified 2, a rectangle", {{0, 0}, 45, 2}, {{100, 0}, 45},
         rect(41, 141, 141, 341)},
        {"a right angle inside 45", {{0, 0}, 45}, {{0, 100}, 90, 1, false, true},
         polygon({{-71, 71}, {-141, 141}, {-177, 106}, {-106, 35}})},
        {"45 inside a right angle", {{1000, 0}, 90, 1, false, true}, {{0, 0}, 45},
         polygon({{1000, 0}, {929, 71}, {894, 35}, {965, -35}})},
        {"60 inside a mirrored 30", {{0, 0}, 30, 1, true}, {{50, 0}, 60},
         polygon({{43, 25}, {130, -25}, {105, -68}, {18, -18}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib("l");
        Cell leaf("leaf");
        leaf.add_shape({1}, rect(0, 0, 100, 50));
        const CellId leaf_id = lib.add_cell(leaf);
        Cell mid("mid");
        mid.add_instance(place(leaf_id, c.inner), lib);
        const CellId mid_id = lib.add_cell(mid);
        Cell top("top");
        top.add_instance(place(mid_id, c.outer), lib);
        const CellId top_id = lib.add_cell(top);
        EXPECT_EQ(flattened(lib, top_id), (Flat{{1, c.want}}));
    }
}

// An array placed by an angle: each copy turned about its own origin, the
// copies where the lattice puts them, row by row. An array inside a
// magnified placement: its lattice magnified and turned with it.
TEST(SimilarPlacements, ArraysOfTurnedCopies) {
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10, 10));
    const CellId leaf_id = lib.add_cell(leaf);
    Instance array = place(leaf_id, {{0, 0}, 45});
    array.repetition = Repetition{2, 2, {100, 0}, {0, 100}};
    Cell top("top");
    top.add_shape({2}, rect(-1, -1, 1, 1));
    top.add_instance(array, lib);
    const CellId top_id = lib.add_cell(top);
    const auto turned = [](int32_t x, int32_t y) { return polygon({{x, y}, {x + 7, y + 7}, {x, y + 14}, {x - 7, y + 7}}); };
    EXPECT_EQ(flattened(lib, top_id),
              (Flat{{2, rect(-1, -1, 1, 1)}, {1, turned(0, 0)}, {1, turned(100, 0)}, {1, turned(0, 100)}, {1, turned(100, 100)}}));
    {
        LayoutViewer v(design_of(lib));
        v.set_selected_cell(top_id);
        const auto children = v.render_cache.children(*v.render_cache.root());
        ASSERT_EQ(children.size(), 1u);  // one node for all four copies
        EXPECT_FALSE(children[0].repetition.has_value());
        EXPECT_EQ(v.render_cache.nodes().size(), 2u);
    }

    Instance row{"row", leaf_id, {{0, 0}, Orientation::R0}};
    row.repetition = Repetition{2, 1, {100, 0}, {0, 0}};
    Cell mid("mid");
    mid.add_instance(row, lib);
    const CellId mid_id = lib.add_cell(mid);
    Cell outer("outer");
    outer.add_instance(place(mid_id, {{0, 0}, 90, 2}), lib);
    const CellId outer_id = lib.add_cell(outer);
    EXPECT_EQ(flattened(lib, outer_id), (Flat{{1, rect(-20, 0, 0, 20)}, {1, rect(-20, 200, 0, 220)}}));
}

// Placements that need no more than an orientation make the nodes they
// always did, in the same order, even when they carry a transform record;
// each placement by another angle adds one node after them, and a cell only
// reached that way has no node of its own.
TEST(SimilarPlacements, OrdinaryPlacementsKeepTheirNodes) {
    Library lib("l");
    Cell leaf("leaf"), only_turned("only_turned");
    leaf.add_shape({1}, rect(0, 0, 10, 10));
    only_turned.add_shape({2}, rect(0, 0, 5, 5));
    const CellId leaf_id = lib.add_cell(leaf), only_id = lib.add_cell(only_turned);
    Cell mid("mid");
    mid.add_instance(place(leaf_id, {{0, 0}, 90, 1, false, true}), lib);
    mid.add_instance(place(leaf_id, {{50, 0}, 45}), lib);
    const CellId mid_id = lib.add_cell(mid);
    Cell top("top");
    top.add_instance(place(mid_id, {{0, 1000}, 0, 1, false, true}), lib);
    // A transform record that only turns by a right angle: an ordinary placement.
    top.add_instance(place(leaf_id, {{300, 0}, 180, 1.0}), lib);
    top.add_instance(place(only_id, {{-300, 0}, 10}), lib);
    const CellId top_id = lib.add_cell(top);

    LayoutViewer v(design_of(lib));
    v.set_selected_cell(top_id);
    const viewer::RenderCache& cache = v.render_cache;
    // Top, mid, leaf; then, in the order of their parents' nodes, top's 10
    // degrees and mid's 45.
    ASSERT_EQ(cache.nodes().size(), 5u);
    EXPECT_EQ(cache.nodes()[0].cell, lib.get_cell(top_id));
    EXPECT_EQ(cache.nodes()[1].cell, lib.get_cell(mid_id));
    EXPECT_EQ(cache.nodes()[2].cell, lib.get_cell(leaf_id));
    EXPECT_EQ(cache.nodes()[3].cell, lib.get_cell(only_id));
    EXPECT_EQ(cache.nodes()[4].cell, lib.get_cell(leaf_id));
    const auto top_children = cache.children(cache.nodes()[0]);
    ASSERT_EQ(top_children.size(), 3u);
    EXPECT_EQ(top_children[0].node, 1u);
    EXPECT_EQ(top_children[0].translate, (Translate{{0, 1000}, Orientation::R0}));
    EXPECT_EQ(top_children[1].node, 2u);
    EXPECT_EQ(top_children[1].translate, (Translate{{300, 0}, Orientation::R180}));
    EXPECT_EQ(top_children[2].node, 3u);
    const auto mid_children = cache.children(cache.nodes()[1]);
    ASSERT_EQ(mid_children.size(), 2u);
    EXPECT_EQ(mid_children[0].node, 2u);
    EXPECT_EQ(mid_children[1].node, 4u);
    for (uint32_t n = 0; n < 3; ++n)
        for (const auto& layer : cache.layers(cache.nodes()[n])) EXPECT_FALSE(layer.made) << n;
    EXPECT_EQ(cache.made_shapes(), 2u);
    EXPECT_EQ(cache.size(), 4u);
}

// A cycle through placements by an angle ends: a placement into a cell
// already on the path is not followed, as everywhere in the cache.
TEST(SimilarPlacements, CyclesThroughTurnedPlacementsEnd) {
    Library lib("l");
    const CellId a = lib.create_cell("A"), b = lib.create_cell("B");
    Cell ca("A"), cb("B");
    ca.set_id(a);
    cb.set_id(b);
    ca.add_shape({1}, rect(0, 0, 10, 10));
    cb.add_shape({2}, rect(0, 0, 100, 50));
    ca.add_instance(place(b, {{0, 0}, 45}), lib);
    ca.add_instance(place(a, {{500, 0}, 45}), lib);  // itself
    cb.add_instance(place(a, {{0, 0}, 45}), lib);
    lib.add_cell(ca);
    lib.add_cell(cb);
    // A's square; B's rectangle turned, without A again inside it.
    EXPECT_EQ(flattened(lib, a), (Flat{{1, rect(0, 0, 10, 10)}, {2, polygon({{0, 0}, {71, 71}, {35, 106}, {-35, 35}})}}));
}

// Past the limit, what does not fit is drawn as its box on each layer its
// hierarchy holds: an array whole, a copy whose own shapes do not fit; a
// copy whose own shapes fit is made and what it places looked at in turn.
TEST(SimilarPlacements, PastTheLimitPlacementsAreSummarised) {
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10, 10));
    leaf.add_shape({2}, rect(2, 2, 8, 8));
    const CellId leaf_id = lib.add_cell(leaf);
    const Repetition ten_by_ten{10, 10, {20, 0}, {0, 20}};
    {
        SCOPED_TRACE("an array of 200 shapes over a limit of 50, then one copy that fits");
        Instance array = place(leaf_id, {{0, 0}, 45});
        array.repetition = ten_by_ten;
        Cell top("top");
        top.add_instance(array, lib);
        top.add_instance(place(leaf_id, {{1000, 0}, 90, 2}), lib);
        const CellId top_id = lib.add_cell(top);
        LayoutViewer v(design_of(lib));
        v.render_cache.set_flatten_limit(50);
        v.set_selected_cell(top_id);
        // The copies' box: one copy's turned box, (-7, 0)-(7, 14), and the lattice's 180 units.
        const Shape all = polygon({{-7, 0}, {187, 0}, {187, 194}, {-7, 194}});
        EXPECT_EQ(v.render_cache.flattened(), (Flat{{1, all}, {2, all}, {1, rect(980, 0, 1000, 20)}, {2, rect(984, 4, 996, 16)}}));
        EXPECT_FALSE(v.render_cache.flattened_fully());
        EXPECT_EQ(v.render_cache.made_shapes(), 2u);
    }
    {
        SCOPED_TRACE("one copy over the limit: its own shape made, the array inside summarised");
        Cell mid("mid");
        mid.add_shape({3}, rect(0, 0, 5, 5));
        mid.add_instance({"a", leaf_id, {{0, 0}, Orientation::R0}, ten_by_ten}, lib);
        const CellId mid_id = lib.add_cell(mid);
        Cell top("top2");
        top.add_instance(place(mid_id, {{0, 0}, 45}), lib);
        const CellId top_id = lib.add_cell(top);
        const Shape all = polygon({{0, 0}, {134, 134}, {0, 269}, {-134, 134}});
        EXPECT_EQ(flattened(lib, top_id, 50),
                  (Flat{{1, all}, {2, all}, {3, polygon({{0, 0}, {4, 4}, {0, 7}, {-4, 4}})}}));
        // With room for everything, everything is made.
        EXPECT_EQ(flattened(lib, top_id, 201).size(), 201u);
    }
}

// However many shapes a hierarchy places (here 2^40 through single
// placements, and 1024^2 per level of arrays ten levels deep), a build makes
// at most the limit and draws the rest as summaries.
TEST(SimilarPlacements, HugeHierarchiesStayBounded) {
    for (const bool arrays : {false, true}) {
        SCOPED_TRACE(arrays ? "arrays" : "two placements a level");
        Library lib("l");
        lib.create_cell("first");  // the cell selected at first, before the limit is set
        // The top places the big cell while it is still empty: placing it
        // by an angle once it is full would make the library walk all of
        // its polygons for the outline.
        const CellId big = lib.create_cell("big");
        Cell top("top");
        top.add_instance(place(big, {{0, 0}, 30}), lib);
        const CellId top_id = lib.add_cell(top);
        Cell leaf("leaf");
        leaf.add_shape({1}, rect(0, 0, 10, 10));
        CellId below = lib.add_cell(leaf);
        const int levels = arrays ? 10 : 40;
        for (int level = 0; level < levels; ++level) {
            Cell cell(level + 1 == levels ? "big" : "c" + std::to_string(level));
            if (level + 1 == levels) cell.set_id(big);
            if (arrays) {
                cell.add_instance({"a", below, {{0, 0}, Orientation::R0}, Repetition{1024, 1024, {20, 0}, {0, 20}}}, lib);
            } else {
                cell.add_instance({"a", below, {{0, 0}, Orientation::R0}}, lib);
                cell.add_instance({"b", below, {{0, 20}, Orientation::R90}}, lib);
            }
            below = lib.add_cell(cell);
        }
        LayoutViewer v(design_of(lib));
        v.render_cache.set_flatten_limit(1000);
        v.set_selected_cell(top_id);
        EXPECT_LE(v.render_cache.made_shapes(), 1000u);
        EXPECT_FALSE(v.render_cache.flattened_fully());
        EXPECT_FALSE(v.render_cache.empty());
        EXPECT_LT(v.render_cache.size(), 100'000u);
    }
}

// ---------------------------------------------------------------- the canvas

using Pixels = std::set<std::pair<int, int>>;
Pixels pixels_of(const Raster& r, int16_t layer) {
    Pixels out;
    for (int j = r.y0(); j < r.y0() + r.height(); ++j)
        for (int i = r.x0(); i < r.x0() + r.width(); ++i)
            if (r.at(layer, i, j) != 0) out.insert({i, j});
    return out;
}

void expect_same_pixels(const Raster& a, const Raster& b) {
    ASSERT_EQ(a.layers(), b.layers());
    for (const int16_t layer : a.layers()) {
        if (a.bytes(layer) == b.bytes(layer)) continue;
        for (int j = a.y0(); j < a.y0() + a.height(); ++j)
            for (int i = a.x0(); i < a.x0() + a.width(); ++i)
                ASSERT_EQ(int{a.at(layer, i, j)}, int{b.at(layer, i, j)}) << "layer " << layer << " at " << i << "," << j;
    }
}

// The literal flattening: every copy of every placement, each shape moved by
// the composed placement.
void literal_flatten(const Library& lib, CellId id, const Similarity& s, Flat& out) {
    const Cell* cell = lib.get_cell(id);
    for (const auto& [layer_id, layer] : cell->layers())
        for (const Shape& shape : layer.shapes()) out.emplace_back(layer_id.id, viewer::transformed(shape, s));
    for (const Instance& i : cell->instances())
        for (uint64_t k = 0; k < i.copies(); ++k) literal_flatten(lib, i.cell_id, s * i.copy_similarity(k), out);
}

constexpr db::Rgba kColour{200, 100, 40, 255};

// A design of rectangles, an L, a path and an array, placed by angles,
// magnifications and mirrors, nested; and the same shapes in one flat cell.
struct TurnedScene {
    Technology technology;
    Library turned{"turned"}, flat{"flat"};
    CellId top = CellId::id(0);

    explicit TurnedScene(FillStyle fill) {
        technology.dbu_uu = 0;
        for (uint8_t l = 1; l <= 3; ++l) technology.add_layer_def({l}, "l", {"l", kColour, true, fill});
        Cell leaf("leaf");
        leaf.add_shape({1}, rect(0, 0, 400, 100));
        leaf.add_shape({2}, polygon({{0, 0}, {800, 0}, {800, 200}, {200, 200}, {200, 600}, {0, 600}}));
        leaf.add_shape({3}, {Path({{0, 0}, {300, 0}, {300, 300}}, 40, EndStyle::Square)});
        const CellId leaf_id = turned.add_cell(leaf);
        Cell mid("mid");
        mid.add_shape({1}, rect(-100, -100, 100, 100));
        mid.add_instance({"row", leaf_id, {{0, 0}, Orientation::R90}, Repetition{3, 2, {1000, 0}, {200, 900}}}, turned);
        mid.add_instance(place(leaf_id, {{-900, 300}, 20, 0.75}), turned);
        const CellId mid_id = turned.add_cell(mid);
        Cell t("top");
        t.add_instance(place(mid_id, {{500, -1200}, 30, 1.5}), turned);
        t.add_instance(place(mid_id, {{-2000, 800}, 135, 0.6, true}), turned);
        t.add_instance(place(leaf_id, {{0, 0}, 0, 1, false, true}), turned);
        top = turned.add_cell(t);

        Flat shapes;
        literal_flatten(turned, top, Similarity{}, shapes);
        Cell all("all");
        for (auto& [layer, shape] : shapes) all.add_shape({static_cast<uint16_t>(layer)}, std::move(shape));
        flat.add_cell(all);
    }
    LayoutViewer viewer(const Library& lib) const { return LayoutViewer(Design{technology, lib}); }
};

Raster shapes_of(LayoutViewer& v) {
    Raster r;
    r.reset(kArea);
    v.layout_canvas.draw_shapes(v.canvas_scene(), r, kArea, v.viewport.visible_world_box(kArea));
    return r;
}

// Drawn through the cache's made nodes, the turned design takes exactly the
// pixels its shapes placed flat take, at every zoom and fill; the cache's
// flattened list is those shapes too.
TEST(SimilarPlacementsCanvas, DrawsWhatTheShapesPlacedFlatDraw) {
    for (const FillStyle fill : {FillStyle::Solid, FillStyle::NoFill, FillStyle::Diagonal}) {
        SCOPED_TRACE(static_cast<int>(fill));
        const TurnedScene scene(fill);
        LayoutViewer turned = scene.viewer(scene.turned), flat = scene.viewer(scene.flat);
        turned.layout_canvas.summary_below_points = flat.layout_canvas.summary_below_points = 0;
        Flat want;
        literal_flatten(scene.turned, scene.top, Similarity{}, want);
        Flat got = turned.render_cache.flattened();
        const auto order = [](const auto& a, const auto& b) {
            const AABB p = a.second.aabb(), q = b.second.aabb();
            return std::tie(a.first, p.min.x, p.min.y, p.max.x, p.max.y) < std::tie(b.first, q.min.x, q.min.y, q.max.x, q.max.y);
        };
        std::stable_sort(got.begin(), got.end(), order);
        std::stable_sort(want.begin(), want.end(), order);
        EXPECT_EQ(got.size(), want.size());
        for (const double scale : {0.01, 0.05, 0.2, 1.0}) {
            for (const float dx : {0.0f, 300.0f}) {
                SCOPED_TRACE(testing::Message() << "scale " << scale << " dx " << dx);
                for (LayoutViewer* v : {&turned, &flat}) {
                    v->viewport.scale = scale;
                    v->viewport.offset = {400 + dx, 300 - dx / 2};
                }
                expect_same_pixels(shapes_of(turned), shapes_of(flat));
            }
        }
    }
}

// Zoomed out, a turned placement is summarised or stamped where it lies
// turned: its pixels lie within its turned box, and they cover every pixel
// its shapes would.
TEST(SimilarPlacementsCanvas, SummariesAndThumbnailsWhereThePlacementLies) {
    const TurnedScene scene(FillStyle::Solid);
    LayoutViewer v = scene.viewer(scene.turned);
    for (const double scale : {0.0005, 0.002, 0.01}) {
        SCOPED_TRACE(scale);
        v.viewport.scale = scale;
        v.layout_canvas.summary_below_points = 3;
        const Raster summarised = shapes_of(v);
        v.layout_canvas.summary_below_points = 0;
        const Raster exact = shapes_of(v);
        const Rect drawn = v.viewport.screen_rect(v.render_cache.root()->box);
        for (const int16_t layer : {1, 2, 3}) {
            const Pixels got = pixels_of(summarised, layer), want = pixels_of(exact, layer);
            ASSERT_FALSE(want.empty());
            for (const auto& px : want) EXPECT_TRUE(got.count(px)) << layer << ": " << px.first << "," << px.second;
            for (const auto& [i, j] : got) {
                EXPECT_GE(i, static_cast<int>(std::floor(drawn.min.x)) - 1);
                EXPECT_LE(i, static_cast<int>(std::floor(drawn.max.x)) + 1);
                EXPECT_GE(j, static_cast<int>(std::floor(drawn.min.y)) - 1);
                EXPECT_LE(j, static_cast<int>(std::floor(drawn.max.y)) + 1);
            }
        }
    }
}

// The shapes the cache makes last one build: after another selection the
// canvas draws the new ones, even where they land at the addresses of the
// old ones, in lists of the same length.
TEST(SimilarPlacementsCanvas, ShapesMadeAgainAreDrawnAfresh) {
    Technology technology;
    technology.dbu_uu = 0;
    technology.add_layer_def({1}, "l", {"l", kColour, true, FillStyle::Solid});
    Library lib("l");
    Cell near("near"), far("far");
    for (int k = 0; k < 40; ++k) {
        near.add_shape({1}, rect(k * 100, 0, k * 100 + 50, 50));
        far.add_shape({1}, rect(k * 100, -2000, k * 100 + 50, -1950));
    }
    const CellId near_id = lib.add_cell(near), far_id = lib.add_cell(far);
    Cell a("a"), b("b");
    a.add_instance(place(near_id, {{0, 0}, 30}), lib);
    b.add_instance(place(far_id, {{0, 0}, 30}), lib);
    const CellId a_id = lib.add_cell(a), b_id = lib.add_cell(b);
    LayoutViewer fresh(Design{technology, lib}), reused(Design{technology, lib});
    // Near's squares drawn (the whole of both cells is in the first view);
    // then a view of where far's first squares land, turned: (1000, -1732)
    // at the centre, 1 unit a point, with none of near's in it.
    const auto whole = [](LayoutViewer& v) {
        v.viewport.scale = 0.1;
        v.viewport.offset = {400, 300};
    };
    const auto far_view = [](LayoutViewer& v) {
        v.viewport.scale = 1;
        v.viewport.offset = {-600, -1432};
    };
    fresh.layout_canvas.summary_below_points = reused.layout_canvas.summary_below_points = 0;
    fresh.set_selected_cell(b_id);
    far_view(fresh);
    const Raster want = shapes_of(fresh);
    ASSERT_FALSE(pixels_of(want, 1).empty());
    for (int round = 0; round < 3; ++round) {
        reused.set_selected_cell(a_id);
        whole(reused);
        ASSERT_FALSE(pixels_of(shapes_of(reused), 1).empty());
        reused.set_selected_cell(b_id);
        far_view(reused);
        expect_same_pixels(shapes_of(reused), want);
    }
}

// The box of such an instance is that of the placed cell's box turned and
// magnified, corner by corner; an array's holds all its copies; the origin
// marker is at the placement's offset.
TEST(SimilarPlacementsCanvas, InstanceBoxesTurnWithThePlacement) {
    Technology technology;
    technology.dbu_uu = 0;
    technology.add_layer_def({1}, "l", {"l", kColour, true, FillStyle::Solid});
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({1}, rect(0, 0, 10000, 1000));
    const CellId leaf_id = lib.add_cell(leaf);
    struct Case {
        const char* name;
        Placement p;
        std::optional<Repetition> repetition;
        AABB want;
    };
    const Case cases[] = {
        {"90 degrees, magnified 2", {{1000, -1000}, 90, 2}, std::nullopt, {{-1000, -1000}, {1000, 19000}}},
        {"45 degrees", {{0, 0}, 45}, std::nullopt, {{-707, 0}, {7071, 7778}}},
        {"an array at 45 degrees", {{0, 0}, 45}, Repetition{2, 3, {5000, 0}, {0, 2000}}, {{-707, 0}, {12071, 11778}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library here = lib;
        Instance instance = place(leaf_id, c.p);
        instance.repetition = c.repetition;
        Cell top("top");
        top.add_instance(instance, here);
        here.add_cell(top);
        LayoutViewer v(Design{technology, here});
        v.show_drc_boundaries = true;
        viewer::DrawList out;
        v.canvas(kArea, {}, out);
        ASSERT_EQ(out.rects().size(), 3u);  // the cell's box, then the instance's, white and grey
        EXPECT_EQ(out.rects()[1].box, v.viewport.screen_rect(c.want));
        EXPECT_EQ(out.rects()[2].box, v.viewport.screen_rect(c.want));
        ASSERT_FALSE(out.circles().empty());
        EXPECT_EQ(out.circles().back().centre, v.viewport.world_to_screen(c.p.at));
    }
}

}  // namespace
