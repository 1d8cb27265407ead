// Library to stream library and back, in memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"

namespace {

using namespace geo;
using namespace db;
using namespace gds;

TEST(GdsConvert, MissingReferencesStopTheConversion) {
    Library lib("L");
    Cell c("c");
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
    EXPECT_EQ(t.instances()[0].name, "leaf_0");
    EXPECT_EQ(t.instances()[0].translate.orientation, Orientation::MX90);
    EXPECT_EQ(t.boundary_box(), (geo::AABB{{7, 8}, {9, 12}}));  // leaf (0,0)-(4,2) under MX90 at (7, 8)
    const Cell& l = *back.library.get_cell(*back.library.get_id_by_name("leaf"));
    ASSERT_NE(l.get_layer({3}), nullptr);
    const auto& shape = l.get_layer({3})->shapes().at(0);
    ASSERT_TRUE(std::holds_alternative<geo::Polygon>(shape.kind));  // rectangles come back as polygons
    EXPECT_EQ(std::get<geo::Polygon>(shape.kind).vertices().size(), 5u);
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
    for (const auto& c : cases) cell.add_shape({1}, c.shape);
    lib.add_cell(cell);

    const auto boundaries = [](const gds::StreamLibrary& stream) {
        std::vector<Points> out;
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
    std::remove(path.c_str());
    EXPECT_EQ(boundaries(std::get<gds::StreamLibrary>(written)), want);
}

}  // namespace
