// The side panels' contents without a window: the cell list (order, filter,
// labels), the hierarchy tree's ids and children, every label of the design
// inspector, the instance-origins toggle and the lower-casing behind the
// filter, and where the panels report their widgets to be.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/core/printers.hpp"
#include "viewer/app.hpp"
#include "viewer/panel_rows.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::LayoutViewer;

// Builds small layout libraries in memory and compares the rows, labels, ids and flattened shapes
// derived from them with literal expected values. A library hands out a CellId when a cell is
// added, and placements refer to cells by that id, so each test adds leaf cells before the cells
// that place them. Tests of viewer state wrap the finished library in a design and give it to a
// LayoutViewer, while the others call the text functions directly. Table-driven tests loop over
// cases under SCOPED_TRACE, so a failure names its case.
Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
// Places a cell with its origin at (x, y). The id is not checked here, so a test can name a target
// the library does not hold.
Instance place(const std::string& name, CellId id, int32_t x, int32_t y, Orientation o = Orientation::R0) {
    return {name, id, {{x, y}, o}};
}
// Pairs the library with a default Technology, for tests that don't depend on layer definitions.
Design design_of(Library library) { return {Technology{}, std::move(library)}; }

// Copies the label texts, so the result stays valid when the viewer rebuilds its rows on a later
// call.
std::vector<std::string> labels_of(const std::vector<LayoutViewer::CellRow>& rows) {
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.push_back(row.label);
    return labels;
}

// ---------------------------------------------------------------- cell list

// Cells inv_x1, Inverter, nand2, Größe and ЁЛКА, all unplaced (so all top
// cells), listed by name in byte order: upper-case ASCII before lower-case,
// and multi-byte names last.
TEST(CellList, FilterIsCaseInsensitiveSubstringInByteOrder) {
    Library lib("l");
    // The literal for Größe is split before its last letter because a hex escape takes in every
    // hex digit that follows, and "e" is one. The names are added in an order that differs from
    // the expected one, so the sorting is really exercised.
    const char* const names[] = {"inv_x1", "Inverter", "nand2", "Gr\xC3\xB6\xC3\x9F" "e",
                                 "\xD0\x81\xD0\x9B\xD0\x9A\xD0\x90"};
    for (const char* name : names) lib.add_cell(Cell(name));
    LayoutViewer v(design_of(lib));

    struct Case {
        const char* filter;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {"* Gr\xC3\xB6\xC3\x9F" "e", "* Inverter", "* inv_x1", "* nand2", "* \xD0\x81\xD0\x9B\xD0\x9A\xD0\x90"}},
        {"INV", {"* Inverter", "* inv_x1"}},
        {"inv", {"* Inverter", "* inv_x1"}},
        {"_X", {"* inv_x1"}},
        {"n", {"* Inverter", "* inv_x1", "* nand2"}},
        {"GR\xC3\x96", {"* Gr\xC3\xB6\xC3\x9F" "e"}},                        // GRÖ finds Größe
        {"\xD1\x91\xD0\xBB", {"* \xD0\x81\xD0\x9B\xD0\x9A\xD0\x90"}},          // ёл finds ЁЛКА
        {"zz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("filter \"") + c.filter + "\"");
        v.cell_filter = c.filter;
        EXPECT_EQ(labels_of(v.cell_list_rows()), c.want);
    }
}

// A is placed by TOP, so it gets two spaces where a top cell gets "* ", which keeps the names
// aligned.
TEST(CellList, TopCellsMarkedAndSelectionFlagged) {
    Library lib("l");
    Cell a("A");
    a.add_shape({1}, rect(0, 0, 10, 10));
    const CellId a_id = lib.add_cell(a);
    Cell top("TOP");
    top.add_instance(place("a0", a_id, 0, 0), lib);
    const CellId top_id = lib.add_cell(top);
    LayoutViewer v(design_of(lib));

    // TOP is flagged before anything was selected explicitly: the viewer starts on the top cell,
    // although A was added first.
    const std::vector<LayoutViewer::CellRow> want{{a_id, "  A", false}, {top_id, "* TOP", true}};
    EXPECT_EQ(v.cell_list_rows(), want);

    v.set_selected_cell(a_id);
    const std::vector<LayoutViewer::CellRow> after{{a_id, "  A", true}, {top_id, "* TOP", false}};
    EXPECT_EQ(v.cell_list_rows(), after);
}

// Names are not unique in a library, so rows must be told apart by id. Both cells called A have to
// appear, not just one of them.
TEST(CellList, CellsOfOneNameAreBothListedSideBySide) {
    Library lib("l");
    // B goes in first so that insertion order cannot pass for name order.
    const CellId b = lib.add_cell(Cell("B"));
    const CellId a1 = lib.add_cell(Cell("A"));
    const CellId aa = lib.add_cell(Cell("AA"));
    const CellId a2 = lib.add_cell(Cell("A"));
    LayoutViewer v(design_of(lib));

    const auto& rows = v.cell_list_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(labels_of(rows), (std::vector<std::string>{"* A", "* A", "* AA", "* B"}));
    // Which A comes first follows the library map, which has no defined order.
    EXPECT_TRUE((rows[0].id == a1 && rows[1].id == a2) || (rows[0].id == a2 && rows[1].id == a1));
    EXPECT_EQ(rows[2].id, aa);
    EXPECT_EQ(rows[3].id, b);
}

TEST(CellList, RowsFollowTheFilterFrameAfterFrame) {
    // The rows are rebuilt in place: a narrower filter must not leave rows of
    // the wider one behind, and widening it again brings them back.
    Library lib("l");
    // Names run from cell0 to cell29 without padding, so in byte order cell10 comes before cell2.
    for (int i = 0; i < 30; ++i) lib.add_cell(Cell("cell" + std::to_string(i)));
    LayoutViewer v(design_of(lib));
    EXPECT_EQ(v.cell_list_rows().size(), 30u);
    // Eleven names contain "cell2": cell2 itself and cell20 to cell29. A name such as cell12 does
    // not match, because the 1 stands between "cell" and the 2.
    v.cell_filter = "CELL2";
    EXPECT_EQ(labels_of(v.cell_list_rows()),
              (std::vector<std::string>{"* cell2", "* cell20", "* cell21", "* cell22", "* cell23", "* cell24",
                                        "* cell25", "* cell26", "* cell27", "* cell28", "* cell29"}));
    v.cell_filter.clear();
    const auto& all = v.cell_list_rows();
    ASSERT_EQ(all.size(), 30u);
    // Comparing whole labels is valid only because every cell here is unplaced and shares the "* "
    // prefix. With mixed prefixes, a space (0x20) would sort before an asterisk (0x2A) whatever
    // the names were.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.label < y.label; }));
}

// ---------------------------------------------------------------- lower-casing

TEST(LowerCase, FullMappingForLatinGreekCyrillic) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    // Lower-casing may change the byte length, so it cannot be done in place byte by byte: İ grows
    // from two bytes to three, and ẞ shrinks from three to two. A capital sigma becomes ς only
    // when a letter precedes it and none follows. An apostrophe is looked through when searching
    // for the next letter, so the sigma in ΑΣ'Β becomes σ. Malformed input passes through
    // unchanged while valid letters around it are still lowered; the overlong pair C1 81 must not
    // be decoded to A.
    const Case cases[] = {
        {"ascii", "Inv_X1 TOP", "inv_x1 top"},
        {"latin-1", "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C\xC3\x9E",  // ÀÉÎÕÜÞ
         "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC\xC3\xBE"},
        {"latin-1 signs stay", "\xC3\x97\xC3\x9F", "\xC3\x97\xC3\x9F"},                            // × ß
        {"latin extended-a", "\xC4\x80\xC4\xB2\xC5\x81\xC5\xB8",  // ĀĲŁŸ -> āĳłÿ
         "\xC4\x81\xC4\xB3\xC5\x82\xC3\xBF"},
        {"latin extended-b", "\xC6\x81\xC7\x84\xC8\xBA", "\xC9\x93\xC7\x86\xE2\xB1\xA5"},             // ƁǄȺ -> ɓǆⱥ
        {"capital I with dot", "\xC4\xB0", "i\xCC\x87"},                                         // İ -> i + U+0307
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},                                          // ẞ -> ß
        {"greek", "\xCE\x91\xCE\x92\xCE\x93 \xCE\x88", "\xCE\xB1\xCE\xB2\xCE\xB3 \xCE\xAD"},      // ΑΒΓ Έ
        {"greek extended", "\xE1\xBC\x88\xE1\xBE\x88", "\xE1\xBC\x80\xE1\xBE\x80"},               // Ἀᾈ
        {"sigma at word end", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",  // ΟΔΟΣ -> οδος
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"sigma alone", "\xCE\xA3", "\xCF\x83"},
        {"sigma at word start", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
        {"two sigmas", "\xCE\x91\xCE\xA3\xCE\xA3", "\xCE\xB1\xCF\x83\xCF\x82"},                    // ΑΣΣ -> ασς
        {"sigma before apostrophe and letter", "\xCE\x91\xCE\xA3'\xCE\x92", "\xCE\xB1\xCF\x83'\xCE\xB2"},
        {"sigma before a full stop", "\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
        {"sigma after a digit", "1\xCE\xA3", "1\xCF\x83"},
        {"cyrillic", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81",  // ПРИВЕТ Ё
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91"},
        {"cyrillic extended", "\xD1\xA0\xD4\x80", "\xD1\xA1\xD4\x81"},                             // Ѡ Ԁ
        {"other scripts stay", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",  // 中文 and an emoji
         "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
        {"invalid bytes kept", "\xFF" "A\xC3", "\xFF" "a\xC3"},
        {"overlong A is no letter", "\xC1\x81", "\xC1\x81"},
        {"surrogate kept", "\xED\xA0\x80Q", "\xED\xA0\x80q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewer::lower_case(c.text), c.want);
    }
}

// ---------------------------------------------------------------- hierarchy

TEST(Hierarchy, NodeIdsNameCellAndText) {
    struct Case {
        CellId cell;
        const char* text;
        const char* want;
    };
    // The id joins "hier_", the printed cell id and the node text with underscores. The text is
    // kept verbatim, spaces and parentheses included, and a detached id prints as a word without a
    // number.
    const Case cases[] = {
        {CellId::id(3), "INV", "hier_Id(3)_INV"},
        {CellId::id(12), "i1 (INV)", "hier_Id(12)_i1 (INV)"},
        {CellId::detached(), "x", "hier_Detached_x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(viewer::hierarchy_id(c.cell, c.text), c.want);
    }
}

// The nodes a walk gives, as "depth text", opening the headers whose text is
// in `open`.
std::vector<std::string> walked(viewer::HierarchyWalk walk, const std::vector<std::string>& open) {
    std::vector<std::string> seen;
    while (const viewer::HierarchyWalk::Node* node = walk.next()) {
        seen.push_back(std::to_string(node->depth) + " " + std::string(node->text) + (node->is_header() ? " +" : ""));
        EXPECT_EQ(node->id, viewer::hierarchy_id(node->cell, node->text));
        if (std::find(open.begin(), open.end(), node->text) != open.end()) walk.open();
    }
    return seen;
}

// TOP places NAND, a cell the library lacks, INV twice and MID, which places
// INV; headers are marked "+". Children come in instance order, without the
// missing target, and only under opened headers; opening a leaf does nothing.
TEST(Hierarchy, WalkGivesTheChildrenOfOpenHeaders) {
    Library lib("l");
    const CellId inv = lib.add_cell(Cell("INV"));
    const CellId nand = lib.add_cell(Cell("NAND"));
    Cell mid("MID");
    mid.add_instance(place("x", inv, 0, 0), lib);
    const CellId mid_id = lib.add_cell(mid);
    Cell top("TOP");
    top.add_instance(place("u2", nand, 0, 0), lib);
    top.add_instance(place("i1", CellId::id(99), 0, 0), lib);  // warns: not in the library
    top.add_instance(place("u1", inv, 5, 0), lib);
    top.add_instance(place("u1", inv, 9, 0), lib);
    top.add_instance(place("m", mid_id, 0, 9), lib);
    const CellId top_id = lib.add_cell(top);

    struct Case {
        std::vector<std::string> open;
        std::vector<std::string> want;
    };
    const std::vector<std::string> top_open{"0 TOP +", "1 u2 (NAND)", "1 u1 (INV)", "1 u1 (INV)", "1 m (MID) +"};
    const Case cases[] = {
        {{}, {"0 TOP +"}},
        {{"TOP"}, top_open},
        {{"TOP", "u2 (NAND)"}, top_open},
        {{"TOP", "m (MID)"}, {"0 TOP +", "1 u2 (NAND)", "1 u1 (INV)", "1 u1 (INV)", "1 m (MID) +", "2 x (INV)"}},
        {{"m (MID)"}, {"0 TOP +"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.open));
        EXPECT_EQ(walked(viewer::HierarchyWalk(lib, top_id), c.open), c.want);
    }
    // A label replaces the root's name, also in its id; a root the library
    // lacks gives nothing.
    EXPECT_EQ(walked(viewer::HierarchyWalk(lib, mid_id, "m (MID)"), {"m (MID)"}),
              (std::vector<std::string>{"0 m (MID) +", "1 x (INV)"}));
    EXPECT_EQ(walked(viewer::HierarchyWalk(lib, CellId::id(99)), {}), std::vector<std::string>{});
}

// ---------------------------------------------------------------- inspector

TEST(Inspector, Labels) {
    Technology tech;
    tech.dbu_uu = 2000;
    tech.add_layer_def({5}, "metal1", LayerStyle{"m1", {40, 90, 200, 255}, true, FillStyle::Diagonal});
    Library lib("demo");
    Cell inv("INV");
    inv.add_shape({5}, rect(-5, 0, 10, 20));
    inv.add_shape({5}, rect(1, 2, 3, 4));
    inv.add_shape({7}, rect(0, 0, 1, 1));
    const CellId inv_id = lib.add_cell(inv);
    Cell top("TOP");
    top.add_instance(place("u1", inv_id, 3, -4, Orientation::MX90), lib);
    top.add_instance(place("i1", CellId::id(99), 0, 0), lib);  // warns: not in the library
    const CellId top_id = lib.add_cell(top);
    const Instance array{"a1", inv_id, {{0, 0}, Orientation::R0}, Repetition{3, 2, {10, 0}, {-1, 20}}};

    const Path path({{0, 0}, {10, 0}, {10, 10}}, 4, EndStyle::Butt);
    const Polygon poly({{0, 0}, {10, 0}, {10, 5}, {4, 5}, {4, 12}, {-3, 12}});
    const auto u1 = viewer::instance_labels(top, top.instances()[0], lib);
    const auto i1 = viewer::instance_labels(top, top.instances()[1], lib);

    struct Case {
        const char* name;
        std::string got;
        const char* want;
    };
    const Case cases[] = {
        {"technology", viewer::technology_header(tech), "Technology (DBU: 2000)"},
        {"definition id", viewer::layer_def_id_label(5), "ID: 5"},
        {"definition name", viewer::layer_def_name_label(tech.get_layer_def({5})->style), "Name: m1"},
        {"library", viewer::library_header(lib), "Library: demo"},
        {"cell", viewer::cell_header(inv_id, inv), "Cell: INV (Id(0))"},
        {"layers", viewer::layers_header(inv), "Layers (2)"},
        {"defined layer", viewer::layer_header(*inv.get_layer({5}), tech), "Layer 5: metal1 (2 shapes)"},
        {"undefined layer", viewer::layer_header(*inv.get_layer({7}), tech), "Layer 7: Unknown (1 shapes)"},
        {"path", viewer::shape_label(0, {path}), "0: Path (Width: 4, 3 verts)"},
        {"polygon", viewer::shape_label(7, {poly}),
         "7: Poly (6 verts) Bounds: AABB { min: Vertex { x: -3, y: 0 }, max: Vertex { x: 10, y: 12 } }"},
        {"rectangle", viewer::shape_label(12, rect(-5, 0, 10, 20)), "12: Rect [(-5, 0) - (10, 20)]"},
        {"instances", viewer::instances_header(top), "Instances (2)"},
        {"instance", u1.header, "Inst: u1 -> INV"},
        {"instance header alone", viewer::instance_header(top, top.instances()[0], lib), "Inst: u1 -> INV"},
        {"target id", u1.target_id, "Target ID: Id(0)"},
        {"offset", u1.offset, "Offset: Vertex { x: 3, y: -4 }"},
        {"orientation", u1.orientation, "Orient: MX90"},
        {"target stats", u1.target_stats.value_or("none"), "Target Stats: 2 layers, 0 instances"},
        {"missing target", i1.header, "Inst: i1 -> Unknown"},
        {"missing target id", i1.target_id, "Target ID: Id(99)"},
        {"missing target has no stats", i1.target_stats.value_or("none"), "none"},
        {"a single placement has no array line", u1.array.value_or("none"), "none"},
        {"array", viewer::instance_labels(top, array, lib).array.value_or("none"),
         "Array: 3 columns x 2 rows, steps Vertex { x: 10, y: 0 } and Vertex { x: -1, y: 20 }"},
        // The box of the cell's outline, shapes and placed cells alike.
        {"boundary of shapes", viewer::boundary_label(inv),
         "Boundary: AABB { min: Vertex { x: -5, y: 0 }, max: Vertex { x: 10, y: 20 } }"},
        {"boundary through a placement", viewer::boundary_label(*lib.get_cell(top_id)),
         "Boundary: AABB { min: Vertex { x: 3, y: -9 }, max: Vertex { x: 23, y: 6 } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Inspector, ShapeListCappedAtFifty) {
    struct Case {
        size_t shapes;
        size_t lines;
        const char* last;
    };
    // Up to 50 shapes give one line each. Beyond that, one closing line counts the rest, so 51 and
    // 120 shapes both give 51 lines, with 1 and 70 left over.
    const Case cases[] = {
        {0, 0, ""},
        {1, 1, "0: Rect [(0, 0) - (1, 1)]"},
        {50, 50, "49: Rect [(49, 0) - (50, 1)]"},
        {51, 51, "... and 1 more shapes"},
        {120, 51, "... and 70 more shapes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shapes) + " shapes");
        Layer layer({1});
        for (size_t i = 0; i < c.shapes; ++i) {
            // Shape i spans x from i to i + 1, so a label's coordinates reveal which shape it
            // describes.
            const auto x = static_cast<int32_t>(i);
            layer.add_shape(rect(x, 0, x + 1, 1));
        }
        const auto labels = viewer::shape_labels(layer);
        ASSERT_EQ(labels.size(), c.lines);
        // An empty list has no first or last element to read, so the case without shapes ends
        // here.
        if (c.lines == 0) continue;
        EXPECT_EQ(labels.back(), c.last);
        // Indices count from 0 in shape order, whatever is cut off.
        EXPECT_EQ(labels.front(), "0: Rect [(0, 0) - (1, 1)]");
        if (c.shapes > 50) {
            // The last shape listed before the closing line is number 49.
            EXPECT_EQ(labels[49], "49: Rect [(49, 0) - (50, 1)]");
        }
    }
}

// ---------------------------------------------------------------- toggles and layers

TEST(Toggles, InstanceOriginsRebuildTheSelectedCell) {
    Library lib("l");
    Cell leaf("leaf");
    leaf.add_shape({2}, rect(0, 0, 5, 5));
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 100, 100));
    top.add_instance(place("a", leaf_id, 10, 10), lib);
    top.add_instance(place("b", leaf_id, 50, 10, Orientation::R90), lib);
    // Nothing places top, so the viewer opens on it without an explicit selection.
    lib.add_cell(top);
    LayoutViewer v(design_of(lib));
    // One rectangle of its own plus one from each of the two placements of leaf.
    ASSERT_EQ(v.render_cache.size(), 3u);

    v.set_show_instance_origins(false);
    EXPECT_FALSE(v.show_instance_origins);
    // With the toggle off, only the shapes drawn directly in the selected cell remain.
    const auto own = v.render_cache.flattened();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0], (std::pair<int16_t, Shape>{1, rect(0, 0, 100, 100)}));

    v.set_show_instance_origins(true);
    const auto all = v.render_cache.flattened();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], (std::pair<int16_t, Shape>{2, rect(10, 10, 15, 15)}));
    // R90 maps (x, y) to (-y, x), so the 5 by 5 square turns to x from -5 to 0 and y from 0 to 5.
    // The offset (50, 10) then moves it to (45, 10) to (50, 15).
    EXPECT_EQ(all[2], (std::pair<int16_t, Shape>{2, rect(45, 10, 50, 15)}));
}

// An empty library offers no cell to select, so the toggle must cope without one and leave the
// cache empty.
TEST(Toggles, InstanceOriginsWithNothingSelectedOnlySetTheFlag) {
    LayoutViewer v(design_of(Library("empty")));
    v.set_show_instance_origins(false);
    EXPECT_FALSE(v.show_instance_origins);
    EXPECT_TRUE(v.render_cache.empty());
}

TEST(Layers, ListedByAscendingNumber) {
    viewer::ViewConfig config;
    // The layers are created out of order, so the ascending result cannot come from insertion
    // order.
    for (const int16_t layer : {200, 3, 255, 0, 17}) config.get_or_create(layer);
    std::vector<int16_t> numbers{42};  // overwritten, not appended to
    viewer::layer_numbers(config, numbers);
    EXPECT_EQ(numbers, (std::vector<int16_t>{0, 3, 17, 200, 255}));
}

// ---------------------------------------------------------------- widget reports

// Every report of one frame, by name, and how many came under each name.
struct Reports {
    std::map<std::string, viewer::Rect> rects;
    std::map<std::string, int> counts;
    bool has(const std::string& name) const { return rects.count(name) != 0; }
};

Reports frame_reports(viewer::OffscreenUi& ui, LayoutViewer& v) {
    Reports reports;
    v.widget_reporter = [&](std::string_view name, const viewer::Rect& rect) {
        reports.rects[std::string(name)] = rect;
        ++reports.counts[std::string(name)];
    };
    ui.frame(v);
    v.widget_reporter = {};  // reports would outlive `reports`
    return reports;
}

// Where each widget was last reported over a few frames, each name at most
// once a frame. A change shows over two frames (a scroll area takes the
// height of its content a frame late, so a row may first be out of view and
// the widgets below it move twice); the last frames report nothing.
std::map<std::string, viewer::Rect> settled_reports(viewer::OffscreenUi& ui, LayoutViewer& v) {
    std::map<std::string, viewer::Rect> last;
    constexpr int kFrames = 5;
    for (int frame = 0; frame < kFrames; ++frame) {
        const Reports reports = frame_reports(ui, v);
        if (frame >= kFrames - 2) EXPECT_TRUE(reports.rects.empty()) << "still moving in frame " << frame;
        for (const auto& [name, count] : reports.counts) EXPECT_EQ(count, 1) << name << " in frame " << frame;
        for (const auto& [name, rect] : reports.rects) last[name] = rect;
    }
    return last;
}

// "top" (layer 1, defined as metal1 with the style "m1") places "via"
// (layer 2, undefined) twice.
Design two_cell_design() {
    Library lib("demo");
    Cell via("via");
    via.add_shape({2}, rect(0, 0, 200, 200));
    const CellId via_id = lib.add_cell(via);
    Cell top("top");
    top.add_shape({1}, rect(0, 0, 2000, 500));
    top.add_instance(place("v0", via_id, 800, 1000), lib);
    top.add_instance(place("v1", via_id, 1400, 1300), lib);
    lib.add_cell(top);
    Technology tech;
    tech.add_layer_def({1}, "metal1", LayerStyle{"m1", {40, 90, 200, 255}, true, FillStyle::Diagonal});
    return {tech, std::move(lib)};
}

TEST(WidgetReports, WhatAPersonClicksIsReportedWhereItIs) {
    LayoutViewer v(two_cell_design());
    viewer::OffscreenUi ui({1200, 800});
    ASSERT_EQ(ui.error(), std::nullopt);
    const std::map<std::string, viewer::Rect> at = settled_reports(ui, v);
    const char* const left[] = {"filter", "clear", "cell:top", "cell:via", "toggle:Show DRC Boundaries",
                                "toggle:Show Instance Origins", "layer:m1", "layer:Layer 2", "tree:top"};
    for (const char* name : left) {
        SCOPED_TRACE(name);
        ASSERT_EQ(at.count(name), 1u);
        EXPECT_FALSE(at.at(name).is_empty());
        EXPECT_GE(at.at(name).min.x, 0);
        EXPECT_LE(at.at(name).max.x, 200);  // inside the left panel
    }
    // The clear button follows the field on its line; the rows stack below
    // them in list order, and the tree, the toggles and the layers come
    // further down, in that order.
    EXPECT_LE(at.at("filter").max.x, at.at("clear").min.x);
    EXPECT_LT(at.at("filter").min.y, at.at("clear").max.y);
    const char* const column[] = {"filter", "cell:top", "cell:via", "tree:top", "toggle:Show DRC Boundaries",
                                  "toggle:Show Instance Origins", "layer:m1", "layer:Layer 2"};
    for (size_t i = 1; i < std::size(column); ++i)
        EXPECT_LE(at.at(column[i - 1]).max.y, at.at(column[i]).min.y) << column[i - 1] << " above " << column[i];
    // The inspector's headers that are drawn: the open "Design" and the
    // library's cells, in the right panel.
    for (const char* name : {"inspector:Design", "inspector:Cell: top (Id(1))", "inspector:Cell: via (Id(0))"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(at.count(name), 1u);
        EXPECT_GE(at.at(name).min.x, 900);
        EXPECT_FALSE(at.at(name).is_empty());
    }

    // Nothing moved: nothing is reported.
    EXPECT_EQ(frame_reports(ui, v).rects.size(), 0u);

    // Filtered, "via" takes the row "top" had, and only what moved is told.
    v.cell_filter = "VI";
    const std::map<std::string, viewer::Rect> filtered = settled_reports(ui, v);
    ASSERT_EQ(filtered.count("cell:via"), 1u);
    EXPECT_EQ(filtered.at("cell:via").min, at.at("cell:top").min);
    EXPECT_EQ(filtered.count("cell:top"), 0u);  // no longer drawn: its last report stands
    EXPECT_EQ(filtered.count("filter"), 0u);
    EXPECT_EQ(filtered.count("clear"), 0u);
    // Back again, "via" goes back down, and "top" is where it was last
    // reported: it is not told again.
    v.cell_filter.clear();
    const std::map<std::string, viewer::Rect> cleared = settled_reports(ui, v);
    ASSERT_EQ(cleared.count("cell:via"), 1u);
    EXPECT_EQ(cleared.at("cell:via"), at.at("cell:via"));
    EXPECT_EQ(cleared.count("cell:top"), 0u);
    EXPECT_EQ(cleared.at("layer:m1"), at.at("layer:m1"));
}

// Two cells of one name share a report name: the first row laid out is the
// one reported, and once the panels have settled the frames stay quiet
// instead of telling each row in turn.
TEST(WidgetReports, RowsSharingANameAreReportedAsTheFirst) {
    Library lib("l");
    lib.add_cell(Cell("dup"));
    lib.add_cell(Cell("dup"));
    LayoutViewer v(design_of(lib));
    viewer::OffscreenUi ui({1200, 800});
    ASSERT_EQ(ui.error(), std::nullopt);
    const std::map<std::string, viewer::Rect> at = settled_reports(ui, v);
    ASSERT_EQ(at.count("cell:dup"), 1u);
    // The first row: right below the filter's line, no other row between.
    EXPECT_LE(at.at("filter").max.y, at.at("cell:dup").min.y);
    EXPECT_LT(at.at("cell:dup").min.y - at.at("filter").max.y, at.at("cell:dup").height());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame_reports(ui, v).rects.size(), 0u) << "frame " << i;
}

}  // namespace
