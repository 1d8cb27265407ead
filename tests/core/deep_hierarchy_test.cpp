// Hierarchies a million levels deep: a chain of cells, each placing the one
// before. Every walk over the placements (the running outline, its failure
// counts and its walk across the coordinate limits, copying and freeing
// cells and libraries, the writer's checks, the reader) must go as deep as
// the data without going as deep on the stack. These tests run plain and
// under AddressSanitizer, whose larger frames make a recursion overflow
// sooner.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geo/warnings.hpp"
#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"
#include "core/library/cell.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"
#include "tests/core/printers.hpp"

namespace {

using namespace geo;
using namespace db;

constexpr int kDepth = 1'000'000;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A concave outline whose ear search gives up (its only convex corner is
// blocked by a vertex on its triangle's edge), on layer 1 of the bottom cell.
const std::vector<Vertex> kNoEarOutline = {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}};

// Warnings counted, not printed: the chain places a failing polygon at every
// level.
struct WarningCount {
    uint64_t lines = 0;
    ScopedWarningHandler handler{[this](std::string_view) { ++lines; }};
};

// Level k places level k - 1 one unit to the right, mirrored at every third
// level, so that the chain's mirror changes along the way.
Translate step(int level) { return {{1, 0}, level % 3 == 0 ? Orientation::MX : Orientation::R0}; }

// The chain's levels 0 to `depth` in `lib`, numbered 0 to depth; level 0
// holds the outline. With `cyclic`, level 0 also places the top level (an id
// the library does not hold yet, so that placement adds no outline).
CellId build_chain(Library& lib, int depth, bool cyclic = false) {
    CellId below = CellId::detached();
    for (int k = 0; k <= depth; ++k) {
        Cell cell("c" + std::to_string(k));
        if (k == 0) {
            cell.add_shape({1}, Shape{Polygon(kNoEarOutline, Polygon::Warnings::Silent)});
            if (cyclic) cell.add_instance({"loop", CellId::id(static_cast<uint32_t>(depth)), {}}, lib);
        } else {
            cell.add_instance({"i", below, step(k)}, lib);
        }
        below = lib.add_cell(std::move(cell));
    }
    return below;
}

// The outline's box and whether it is mirrored, in the coordinates of level
// `depth`: what placing it literally level by level gives.
struct Expected {
    Translate placement;  // of level 0 in level `depth`
    AABB box = AABB::empty();
    bool mirrored = false;
};
Expected expected_chain(int depth) {
    Translate total;
    for (int k = depth; k >= 1; --k) total = total + step(k);
    AABB box = AABB::empty();
    for (const Vertex v : kNoEarOutline) box = union_of(box, AABB{total.apply(v), total.apply(v)});
    return {total, box, total.orientation.mirrored()};
}

bool fails(bool mirrored) {
    const Polygon p(kNoEarOutline, Polygon::Warnings::Silent);
    return mirrored ? p.triangulation_fails_mirrored() : p.triangulation_failed();
}

TEST(DeepHierarchy, OutlinesCopiesAndFreeing) {
    const Expected want = expected_chain(kDepth);
    std::optional<Library> lib{std::in_place, "deep"};
    std::optional<Cell> top_copy;
    {
        WarningCount warnings;
        const CellId top = build_chain(*lib, kDepth);
        const Cell& top_cell = *lib->get_cell(top);
        EXPECT_EQ(top_cell.boundary_box(), want.box);
        // Every placement of the failing outline warned once, as rebuilding
        // the placed polygon would.
        uint64_t placed_failing = 0;
        Translate total;
        for (int k = 1; k <= kDepth; ++k) {
            total = step(k) + total;  // level k's view of level 0
            placed_failing += fails(total.orientation.mirrored());
        }
        EXPECT_EQ(warnings.lines, placed_failing);

        // The outline rebuilt from the log: the one polygon, moved through
        // every level.
        const Boundary b = top_cell.boundary();
        ASSERT_EQ(b.polygons.size(), 1u);
        EXPECT_EQ(b.polygons[0].aabb(), want.box);

        // Placed both ways, the top is asked how its outline fails mirrored
        // and not, through a million levels of remembered counts; placed
        // where coordinates wrap, its outline is walked through every level.
        warnings.lines = 0;
        Cell holder("holder");
        holder.add_instance({"plain", top, {{0, 0}, Orientation::R0}}, *lib);
        holder.add_instance({"mirrored", top, {{0, 0}, Orientation::MX}}, *lib);
        EXPECT_EQ(warnings.lines, uint64_t{fails(want.mirrored)} + fails(!want.mirrored));
        const Translate wrap{{kMax - want.box.min.x - 1, 0}, Orientation::R0};  // the box straddles x = kMax
        AABB wrapped = AABB::empty();
        for (const Vertex v : kNoEarOutline) {
            const Vertex moved = (wrap + want.placement).apply(v);
            wrapped = union_of(wrapped, AABB{moved, moved});
        }
        Cell across("across");
        across.add_instance({"wrapped", top, wrap}, *lib);
        EXPECT_EQ(across.boundary_box(), wrapped);
        EXPECT_LT(wrapped.min.x, 0);  // some of it did wrap

        top_copy = top_cell;
    }

    // A copy of the library shares the cells; freeing the original, then the
    // copy, then the last cell holding the chain, each lets go of a million
    // levels.
    std::optional<Library> copy{std::in_place, *lib};
    lib.reset();
    EXPECT_EQ(copy->get_cell(CellId::id(kDepth))->boundary_box(), want.box);
    copy.reset();
    EXPECT_EQ(top_copy->boundary_box(), want.box);
    top_copy.reset();
}

TEST(DeepHierarchy, WrittenAndReadBack) {
    const Expected want = expected_chain(kDepth);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("deep_hierarchy_" + std::to_string(::getpid()) + ".gds")).string();
    {
        db::Design design{Technology{}, Library("deep")};
        {
            WarningCount silent;
            build_chain(design.library, kDepth);
        }
        ASSERT_EQ(gds::GdsWriter::write_file(design, path), std::nullopt);
    }
    {
        WarningCount silent;
        auto read = gds::GdsReader::read_file(path);
        std::filesystem::remove(path);
        ASSERT_TRUE(std::holds_alternative<gds::Imported>(read)) << std::get<gds::Error>(read).message;
        const Library& lib = std::get<gds::Imported>(read).library;
        ASSERT_EQ(lib.cells().size(), size_t{kDepth} + 1);
        // Structures are written by id, bottom first, so each level is read
        // after the one it places and takes over its outline.
        EXPECT_EQ(lib.get_cell(CellId::id(kDepth))->boundary_box(), want.box);
    }
}

TEST(DeepHierarchy, WriterFindsACycleThroughAMillionCells) {
    db::Design design{Technology{}, Library("cyclic")};
    {
        WarningCount silent;  // the first placement names a cell not there yet
        build_chain(design.library, kDepth, true);
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("deep_cycle_" + std::to_string(::getpid()) + ".gds")).string();
    const auto error = gds::GdsWriter::write_file(design, path);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    // The cycle as the names along it, from the first cell by id.
    const std::string head = "Failed to save GDS file: cells 'c0' -> 'c" + std::to_string(kDepth) + "' -> 'c" +
                             std::to_string(kDepth - 1) + "' -> ";
    const std::string tail = "'c1' -> 'c0' place themselves: a structure cannot contain itself";
    EXPECT_EQ(error->substr(0, head.size()), head);
    ASSERT_GE(error->size(), tail.size());
    EXPECT_EQ(error->substr(error->size() - tail.size()), tail);
}

}  // namespace
