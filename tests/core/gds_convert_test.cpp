// Library to stream library and back, in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"
#include "core/geo/warnings.hpp"

namespace {

using namespace geo;
using namespace db;
using namespace gds;

// Builds small libraries, sends them through GdsWriter::convert_library and
// GdsReader::convert_library, and compares what comes out with values written by hand or built by
// a plain loop. Children are added before their parents, since a placement needs the id that
// add_cell returned. Both conversions return a variant, so std::get on the wrong alternative
// throws and fails the test. The reader consumes its stream library by move, so anything a test
// needs from the stream is read before that call.
TEST(GdsConvert, MissingReferencesStopTheConversion) {
    Library lib("L");
    Cell c("c");
    // The instance is recorded in spite of the warning, so the cell reaches the writer holding a
    // reference that no cell answers.
    c.add_instance({"i", CellId::detached(), {}}, lib);  // warns: unknown id
    lib.add_cell(c);
    const auto result = GdsWriter::convert_library(lib, 1000);
    ASSERT_TRUE(std::holds_alternative<gds::Error>(result));
    EXPECT_EQ(std::get<gds::Error>(result).message, "Referenced CellId Detached not found in library");
}

TEST(GdsConvert, RoundTripThroughAStreamLibrary) {
    Library lib("L");
    Cell leaf("leaf");
    leaf.add_shape({3}, Shape{Rectangle{{0, 0}, {4, 2}}});
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_instance({"x", leaf_id, {{7, 8}, Orientation::MX90}}, lib);
    lib.add_cell(top);

    auto stream = std::get<gds::StreamLibrary>(GdsWriter::convert_library(lib, 4000));
    ASSERT_EQ(stream.structures.size(), 2u);
    EXPECT_EQ(stream.structures[0].name, "leaf");  // structures follow the cell ids
    EXPECT_DOUBLE_EQ(stream.user_units_per_dbu, 1.0 / 4000);

    auto back = std::get<gds::Imported>(GdsReader::convert_library(std::move(stream)));
    EXPECT_EQ(back.dbu_uu, 4000u);
    const CellId top_id = *back.library.get_id_by_name("top");
    EXPECT_EQ(top_id, CellId::id(1));
    const Cell& t = *back.library.get_cell(top_id);
    ASSERT_EQ(t.instances().size(), 1u);
    EXPECT_EQ(t.instance_name(t.instances()[0]), "leaf_0");
    EXPECT_EQ(t.instances()[0].translate.orientation, Orientation::MX90);
    EXPECT_EQ(t.boundary_box(), (geo::AABB{{7, 8}, {9, 12}}));  // leaf (0,0)-(4,2) under MX90 at (7, 8)
    const Cell& l = *back.library.get_cell(*back.library.get_id_by_name("leaf"));
    ASSERT_NE(l.get_layer({3}), nullptr);
    const auto& shape = l.get_layer({3})->shapes().at(0);
    ASSERT_TRUE(std::holds_alternative<geo::Polygon>(shape.kind));  // rectangles come back as polygons
    EXPECT_EQ(std::get<geo::Polygon>(shape.kind).vertices().size(), 5u);
}

// An array placement is written as its AREF (STRANS only when it turns or
// mirrors its copies) and read back as the same placement when arrays are
// asked for; without, it is dropped as any AREF is.
TEST(GdsConvert, ArraysRoundTripAsArefs) {
    Library lib("L");
    Cell leaf("leaf");
    leaf.add_shape({3}, Shape{Rectangle{{0, 0}, {4, 2}}});
    const CellId leaf_id = lib.add_cell(leaf);
    Cell top("top");
    top.add_instance({"plain", leaf_id, {{7, 8}, Orientation::R0}, Repetition{3, 2, {10, 1}, {-2, 20}}}, lib);
    top.add_instance({"turned", leaf_id, {{-5, 0}, Orientation::MX270}, Repetition{1, 4, {0, 0}, {0, -9}}}, lib);
    lib.add_cell(top);

    auto stream = std::get<gds::StreamLibrary>(GdsWriter::convert_library(lib, 1000));
    ASSERT_EQ(stream.structures.size(), 2u);
    EXPECT_EQ(stream.structures[1].elements,
              (std::vector<gds::Element>{
                  gds::ArrayReferenceElement{"leaf", 3, 2, {{{7, 8}, {37, 11}, {3, 48}}}, std::nullopt},
                  gds::ArrayReferenceElement{"leaf", 1, 4, {{{-5, 0}, {-5, 0}, {-5, -36}}},
                                             gds::Transform{.reflected = true, .angle = 270.0}}}));

    auto with_arrays = std::get<gds::Imported>(GdsReader::convert_library(gds::StreamLibrary(stream), {.arrays = true}));
    const Cell& t = *with_arrays.library.get_cell(*with_arrays.library.get_id_by_name("top"));
    ASSERT_EQ(t.instances().size(), 2u);
    const Cell& original = *lib.get_cell(*lib.get_id_by_name("top"));
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t.instance_name(t.instances()[k]), "leaf_" + std::to_string(k));
        EXPECT_EQ(t.instances()[k].translate, original.instances()[k].translate);
        EXPECT_EQ(t.instances()[k].repetition, original.instances()[k].repetition);
    }
    EXPECT_EQ(t.boundary_box(), original.boundary_box());

    testing::internal::CaptureStderr();
    auto without = std::get<gds::Imported>(GdsReader::convert_library(std::move(stream)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: 2 array references (AREF) in 1 structure dropped: arrays are not imported\n");
    EXPECT_TRUE(without.library.get_cell(*without.library.get_id_by_name("top"))->instances().empty());
}

// Arrays a stream cannot hold are refused before anything is written.
TEST(GdsConvert, ArraysBeyondWhatAnArefHoldsAreRefused) {
    const struct {
        const char* name;
        Translate at;
        Repetition r;
    } cases[] = {
        {"no columns", {}, {0, 2, {1, 0}, {0, 1}}},
        {"too many rows", {}, {1, 40000, {1, 0}, {0, 1}}},
        {"a lattice point beyond the limits", {{2147483000, 0}, Orientation::R0}, {2, 2, {1000, 0}, {0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib("L");
        Cell leaf("leaf");
        leaf.add_shape({1}, Shape{Rectangle{{0, 0}, {1, 1}}});
        const CellId leaf_id = lib.add_cell(leaf);
        Cell top("top");
        top.add_instance({"a", leaf_id, c.at, c.r}, lib);
        lib.add_cell(top);
        const auto result = GdsWriter::convert_library(lib, 1000);
        ASSERT_TRUE(std::holds_alternative<gds::Error>(result));
        EXPECT_EQ(std::get<gds::Error>(result).message,
                  "Failed to save GDS file: the array a of cell top (" + std::to_string(c.r.columns) + " x " +
                      std::to_string(c.r.rows) +
                      " copies) does not fit in an AREF, which holds 1 to 32767 columns and rows and 32-bit points");
        const std::string path = testing::TempDir() + "unwritable_array.gds";
        std::remove(path.c_str());
        const auto error = GdsWriter::write_file(db::Design{db::Technology{}, lib}, path);
        EXPECT_EQ(error, std::get<gds::Error>(result).message);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A cell that places itself through an array is refused as through any
// placement.
TEST(GdsConvert, CyclesThroughArraysAreRefused) {
    Library lib("L");
    const CellId a = lib.create_cell("a");
    Cell cell("a");
    cell.set_id(a);
    cell.add_shape({1}, Shape{Rectangle{{0, 0}, {1, 1}}});
    cell.add_instance({"self", a, {{5, 0}, Orientation::R0}, Repetition{2, 1, {3, 0}, {0, 0}}}, lib);
    lib.add_cell(cell);
    const std::string path = testing::TempDir() + "cyclic_array.gds";
    EXPECT_EQ(GdsWriter::write_file(db::Design{db::Technology{}, lib}, path),
              "Failed to save GDS file: cells 'a' -> 'a' place themselves: a structure cannot contain itself");
}

// Rectangles are written as their corners closed by the first, even when all
// four coincide; polygons get the first vertex repeated only when their last
// differs. Both the conversion and the file.
TEST(GdsConvert, BoundariesAreClosedOnce) {
    using geo::Polygon;
    using Points = std::vector<gds::Point>;
    const struct {
        Shape shape;
        Points want;
    } cases[] = {
        {Shape{Rectangle{{0, 0}, {4, 2}}}, {{0, 0}, {4, 0}, {4, 2}, {0, 2}, {0, 0}}},
        {Shape{Rectangle{{5, 5}, {5, 5}}}, {{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}}},
        {Shape{Polygon({{0, 0}, {3, 0}, {0, 3}})}, {{0, 0}, {3, 0}, {0, 3}, {0, 0}}},
        {Shape{Polygon({{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}})}, {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}}},
        {Shape{Polygon()}, {}},
    };
    Library lib("L");
    Cell cell("c");
    // All the shapes share one layer of one cell, so elements and table rows can be matched by
    // position. The empty polygon still has to yield an element, one with no points.
    for (const auto& c : cases) cell.add_shape({1}, c.shape);
    lib.add_cell(cell);

    const auto boundaries = [](const gds::StreamLibrary& stream) {
        std::vector<Points> out;
        // std::get throws on any other element kind, so this also requires that rectangles are
        // written as boundaries and not as boxes.
        for (const auto& e : stream.structures.at(0).elements) out.push_back(std::get<gds::BoundaryElement>(e).points);
        return out;
    };
    std::vector<Points> want;
    for (const auto& c : cases) want.push_back(c.want);
    EXPECT_EQ(boundaries(std::get<gds::StreamLibrary>(GdsWriter::convert_library(lib, 1000))), want);

    const std::string path = (std::filesystem::temp_directory_path() / "gds_convert_closed.gds").string();
    db::Technology tech;
    tech.dbu_uu = 1000;
    ASSERT_EQ(GdsWriter::write_file({tech, lib}, path), std::nullopt);
    const auto written = gds::decode_file(path);
    // The file is removed before the decoded result is looked at, so it is gone even if std::get
    // throws below.
    std::remove(path.c_str());
    EXPECT_EQ(boundaries(std::get<gds::StreamLibrary>(written)), want);
}

// A large file is read with its polygons made on a second thread. The
// library and every warning must be exactly those of taking the elements one
// at a time: shapes on each layer in file order, placements after the shapes
// before them, a failed triangulation reported where its boundary comes.
TEST(GdsConvert, LargeReadsMatchBuildingEachElementInTurn) {
    std::mt19937 rng(5);
    const auto boundary = [&](int16_t layer) {
        const int32_t x = static_cast<int32_t>(rng() % 100000), y = static_cast<int32_t>(rng() % 100000);
        std::vector<Point> p;
        switch (rng() % 16) {
            case 0: p = {{x, y}, {x + 4, y + 4}, {x + 4, y}, {x, y + 4}, {x, y}}; break;  // no ear
            case 1: case 2: case 3: case 4: case 5:
                p = {{x, y}, {x + 9, y}, {x + 9, y + 4}, {x, y + 4}, {x, y}};  // a box
                break;
            case 6: case 7: case 8: case 9: case 10:
                p = {{x, y}, {x + 9, y}, {x + 9, y + 3}, {x + 3, y + 3}, {x + 3, y + 9}, {x, y + 9}, {x, y}};
                break;
            default:
                for (int32_t k = 0; k < 12; ++k) p.push_back({x + static_cast<int32_t>(rng() % 50), y + static_cast<int32_t>(rng() % 50)});
                p.push_back(p.front());
        }
        return BoundaryElement{layer, 0, std::move(p)};
    };
    StreamLibrary stream;
    stream.name = "big";
    stream.user_units_per_dbu = 0.001;
    stream.meters_per_dbu = 1e-9;
    for (const char* name : {"leaf", "middle", "top"}) {
        Structure s{name, {}, {}, {}};
        const size_t count = std::string(name) == "leaf" ? 200 : 30000;
        for (size_t i = 0; i < count; ++i) {
            const int16_t layer = static_cast<int16_t>(rng() % 300);  // 256 and up fold onto 0-43
            // A few placements: each one reports the placed cell's failing
            // outlines again.
            const bool place = std::string(name) == "middle" ? i % 500 == 7 : std::string(name) == "top" && i % 8000 == 7;
            if (place) {
                s.elements.push_back(ReferenceElement{std::string(name) == "top" ? "middle" : "leaf",
                                                      {static_cast<int32_t>(i), 0}, Transform{.reflected = true, .angle = 90.0}});
                continue;
            }
            switch (rng() % 50) {
                case 0: s.elements.push_back(PathElement{layer, 0, {{0, 0}, {10, 0}, {10, 10}}, 4, int16_t(i % 3)}); break;
                case 1: s.elements.push_back(BoxElement{layer, {{{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}}}); break;
                default: s.elements.push_back(boundary(layer));
            }
        }
        stream.structures.push_back(std::move(s));
    }

    // The oracle: each element in turn, warnings as they come, all in one
    // operation as the read is.
    std::vector<std::string> want_warnings;
    Library want("big");
    {
        ScopedWarningHandler catching([&](std::string_view line) { want_warnings.emplace_back(line); });
        const WarningBatch operation;
        for (const Structure& s : stream.structures) {
            Cell cell(s.name);
            for (const Element& e : s.elements) {
                const auto layer = [](int16_t l) { return LayerId{static_cast<uint8_t>(l & 0xFF)}; };
                if (const auto* b = std::get_if<BoundaryElement>(&e)) {
                    cell.add_shape(layer(b->layer), Shape{Polygon::copy_of(b->points)});
                } else if (const auto* p = std::get_if<PathElement>(&e)) {
                    cell.add_shape(layer(p->layer), Shape{Path::copy_of(p->points, *p->width, static_cast<EndStyle>(*p->path_type))});
                } else if (const auto* x = std::get_if<BoxElement>(&e)) {
                    cell.add_shape(layer(x->layer), Shape{Rectangle{{0, 0}, {5, 5}}});
                } else {
                    const auto& r = std::get<ReferenceElement>(e);
                    const std::string instance = r.name + "_" + std::to_string(cell.instances().size());
                    cell.add_instance({instance, *want.get_id_by_name(r.name), {{r.point.x, r.point.y}, Orientation::MX90}}, want);
                }
            }
            want.add_cell(std::move(cell));
        }
    }
    // Far more than one operation shows: the last line counts the rest.
    ASSERT_EQ(want_warnings.size(), kShownPerLine + 1);
    ASSERT_TRUE(want_warnings.back().ends_with(" lines not shown")) << want_warnings.back();

    std::vector<std::string> warnings;
    auto read = [&] {
        ScopedWarningHandler catching([&](std::string_view line) { warnings.emplace_back(line); });
        return GdsReader::convert_library(std::move(stream));
    }();
    ASSERT_TRUE(std::holds_alternative<Imported>(read));
    const Library& got = std::get<Imported>(read).library;
    EXPECT_EQ(warnings, want_warnings);
    for (const char* name : {"leaf", "middle", "top"}) {
        SCOPED_TRACE(name);
        const Cell& g = *got.get_cell(*got.get_id_by_name(name));
        const Cell& w = *want.get_cell(*want.get_id_by_name(name));
        ASSERT_EQ(g.layers().size(), w.layers().size());
        for (const auto& [id, layer] : w.layers()) {
            ASSERT_NE(g.get_layer(id), nullptr);
            EXPECT_TRUE(g.get_layer(id)->shapes() == layer.shapes()) << "layer " << int(id.id);
        }
        EXPECT_EQ(g.instances().size(), w.instances().size());
        EXPECT_EQ(g.boundary_box(), w.boundary_box());
        EXPECT_TRUE(g.boundary().polygons == w.boundary().polygons);  // the outline, in the order it was added
    }
}

}  // namespace

namespace {

// An AREF of `leaf` in `top`, read without loss.
Imported read_aref(int16_t columns, int16_t rows, std::array<Point, 3> points) {
    StreamLibrary stream;
    stream.name = "lib";
    stream.user_units_per_dbu = 0.001;
    stream.meters_per_dbu = 1e-9;
    Structure leaf{"leaf", {}, {}, std::nullopt, {}};
    leaf.elements.push_back(BoundaryElement{1, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}});
    Structure top{"top", {}, {}, std::nullopt, {}};
    top.elements.push_back(ArrayReferenceElement{"leaf", columns, rows, points, std::nullopt});
    stream.structures = {leaf, top};
    return std::get<Imported>(GdsReader::convert_library(std::move(stream), {.lossless = true}));
}

}  // namespace

// Where KLayout 0.28 puts the copies of arrays whose points are not a whole
// number of steps apart (read with its GDSII reader, copies listed with
// CellInstArray.each_trans): each offset from the first copy is the exact
// fractional one rounded half away from zero.
TEST(GdsConvert, IrregularArraysPlaceEachCopyWhereKLayoutDoes) {
    struct Case {
        int16_t columns, rows;
        std::array<Point, 3> points;
        std::vector<Vertex> copies;  // sorted by x, then y
    };
    const Case cases[] = {
        {3, 2, {{{0, 0}, {100, 0}, {0, 51}}}, {{0, 0}, {0, 26}, {33, 0}, {33, 26}, {67, 0}, {67, 26}}},
        {3, 2, {{{0, 0}, {101, 0}, {0, -52}}}, {{0, -26}, {0, 0}, {34, -26}, {34, 0}, {67, -26}, {67, 0}}},
        {3, 2, {{{5, 5}, {205, 7}, {3, 104}}}, {{4, 55}, {5, 5}, {71, 56}, {72, 6}, {137, 56}, {138, 6}}},
        {2, 1, {{{0, 0}, {101, 0}, {0, 3}}}, {{0, 0}, {51, 0}}},
        {2, 1, {{{0, 0}, {-101, 0}, {0, 3}}}, {{-51, 0}, {0, 0}}},
        {2, 2, {{{0, 0}, {101, 1}, {1, -101}}}, {{0, 0}, {1, -51}, {51, -50}, {51, 1}}},
        {4, 1, {{{0, 0}, {-2, 0}, {0, 1}}}, {{-2, 0}, {-1, 0}, {-1, 0}, {0, 0}}},
        {2, 1, {{{-10, 0}, {-9, 0}, {0, 3}}}, {{-10, 0}, {-9, 0}}},
        {2, 1, {{{-10, 0}, {-11, 0}, {0, 3}}}, {{-11, 0}, {-10, 0}}},
    };
    for (const Case& c : cases) {
        const Imported read = read_aref(c.columns, c.rows, c.points);
        const Cell& top = *read.library.get_cell(*read.library.get_id_by_name("top"));
        std::vector<Vertex> copies;
        for (const Instance& array : top.instances())
            for (uint64_t k = 0; k < array.copies(); ++k) copies.push_back(array.copy(k).offset);
        std::sort(copies.begin(), copies.end(), [](Vertex a, Vertex b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        EXPECT_EQ(copies, c.copies) << c.points[1].x << "," << c.points[1].y;
        // The cell's box spans exactly the copies' boxes.
        AABB expected = AABB::empty();
        for (const Vertex v : c.copies) expected = union_of(expected, AABB{v, {v.x + 10, v.y + 10}});
        EXPECT_EQ(top.boundary_box(), expected);
        // And the array is written back with its own points.
        const auto stream = std::get<StreamLibrary>(GdsWriter::convert_library(read.library, 1000));
        ASSERT_EQ(stream.structures[1].elements.size(), 1u);
        const auto& aref = std::get<ArrayReferenceElement>(stream.structures[1].elements[0]);
        EXPECT_EQ(aref.points, c.points);
        EXPECT_EQ(std::pair(aref.columns, aref.rows), std::pair(c.columns, c.rows));
    }
}

// Past a few thousand parts an irregular array stays one placement whose
// copies lie at the fractional steps rounded: where KLayout puts them too
// while only one of the two axes is off the grid.
TEST(GdsConvert, IrregularArraysOfManyPartsStayOneArray) {
    const Imported read = read_aref(32767, 2, {{{0, 0}, {49151, 0}, {0, 10}}});  // 1.5 per column, nearly
    const Cell& top = *read.library.get_cell(*read.library.get_id_by_name("top"));
    ASSERT_EQ(top.instances().size(), 1u);
    const Instance& array = top.instances()[0];
    for (const uint64_t k : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{32766}, uint64_t{32767 + 5}}) {
        const int64_t i = static_cast<int64_t>(k % 32767), j = static_cast<int64_t>(k / 32767);
        const double exact = 49151.0 * static_cast<double>(i) / 32767.0;
        EXPECT_EQ(array.copy(k).offset, (Vertex{static_cast<int32_t>(std::floor(exact + 0.5)), static_cast<int32_t>(5 * j)}))
            << k;
    }
    const auto stream = std::get<StreamLibrary>(GdsWriter::convert_library(read.library, 1000));
    const auto& aref = std::get<ArrayReferenceElement>(stream.structures[1].elements[0]);
    EXPECT_EQ(aref.points[1], (Point{49151, 0}));
}
