// Warnings: the one reporting function every warning line of the core goes
// through (handlers, at most a hundred of each line per operation, the
// counting line), as the database's placements give them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/warnings.hpp"
#include "core/library/cell.hpp"
#include "core/library/library.hpp"

namespace {

using namespace geo;
using namespace db;

const std::string kNoEar = "triangulation failed: no ear found. polygon might be self-intersecting.\n";

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }
Instance place(CellId id, int32_t x, int32_t y, Orientation o) { return {"i", id, {{x, y}, o}}; }

// A concave outline whose ear search gives up at once (its only convex
// corner is blocked by a vertex on its triangle's edge).
const std::vector<Vertex> kNoEarOutline = {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}};

// Both warnings of the database go through one reporting function: a handler
// installed on the thread receives the lines (no newline) instead of standard
// error, handlers nest, and standard error is back once they are gone.
TEST(Warnings, GoThroughTheInstalledHandler) {
    Library lib("lib");
    std::vector<std::string> outer, inner;
    testing::internal::CaptureStderr();
    {
        geo::ScopedWarningHandler catch_outer([&](std::string_view line) { outer.emplace_back(line); });
        Cell cell("c");
        cell.add_instance(place(CellId::id(9), 0, 0, Orientation::R0), lib);
        {
            geo::ScopedWarningHandler catch_inner([&](std::string_view line) { inner.emplace_back(line); });
            cell.add_shape({1}, {Polygon(kNoEarOutline)});
        }
        cell.add_instance(place(CellId::detached(), 0, 0, Orientation::R0), lib);
    }
    Cell after("after");
    after.add_instance(place(CellId::id(1), 0, 0, Orientation::R0), lib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Instance refers to unknown CellId Id(1)\n");
    EXPECT_EQ(outer, (std::vector<std::string>{"Warning: Instance refers to unknown CellId Id(9)",
                                               "Warning: Instance refers to unknown CellId Detached"}));
    EXPECT_EQ(inner, std::vector<std::string>{kNoEar.substr(0, kNoEar.size() - 1)});
}

// What one operation passes on: each distinct line at most a hundred times,
// then, when the outermost batch ends, one line per text counting the rest
// (exactly, or as a lower bound once a count saturated). Lines given outside
// a batch are an operation each.
TEST(Warnings, EachLineAtMostAHundredTimesPerOperation) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    const std::string a = "a warning", b = "another warning";
    const auto summed = [](const std::string& line, const std::string& count) {
        return "Warning: " + count + " more \"" + line + "\" lines not shown";
    };
    const std::vector<std::string> hundred_a(100, a);
    const auto then = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    struct Case {
        const char* name;
        std::function<void()> warnings;
        std::vector<std::string> want;
    };
    const Case kCases[] = {
        {"few lines pass as they are", [&] { const WarningBatch op; warn(a); warn(b); warn(a, 2); },
         {a, b, a, a}},
        {"a hundred pass", [&] { warn(a, 100); }, hundred_a},
        {"the rest is counted", [&] { warn(a, 250); }, then(hundred_a, {summed(a, "150")})},
        {"counted however it came", [&] { const WarningBatch op; for (int i = 0; i < 150; ++i) warn(a); warn(a, 1000); },
         then(hundred_a, {summed(a, "1050")})},
        {"each text counts for itself, summed up in the order held back",
         [&] { const WarningBatch op; warn(b, 101); warn(a, 102); },
         then(then(std::vector<std::string>(100, b), hundred_a), {summed(b, "1"), summed(a, "2")})},
        {"nested batches are one operation", [&] { const WarningBatch op; { const WarningBatch inner; warn(a, 60); } warn(a, 60); },
         then(hundred_a, {summed(a, "20")})},
        {"operations one after the other", [&] { warn(a, 60); warn(a, 60); },
         then(std::vector<std::string>(60, a), std::vector<std::string>(60, a))},
        {"a saturated count is a lower bound", [&] { warn(a, kMost); },
         then(hundred_a, {summed(a, "18446744073709551515 or")})},
        {"a count given up on is a lower bound", [&] { warn(a, 130, true); }, then(hundred_a, {summed(a, "30 or")})},
        // A lower bound of none (counting stopped before it left anything
        // out) is no line to print.
        {"every line counted was shown", [&] { warn(a, 3, true); }, {a, a, a}},
        {"nothing for no times", [&] { warn(a, 0); }, {}},
        {"nothing for no times, even as a lower bound", [&] { warn(a, 0, true); warn(a, 0, true); }, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        {
            ScopedWarningHandler catching([&](std::string_view line) { got.emplace_back(line); });
            c.warnings();
        }
        EXPECT_EQ(got, c.want);
    }
    // Counting lines again: a summing-up line stands for what it counts.
    EXPECT_EQ(warnings_in(summed(a, "150")), 150u);
    EXPECT_EQ(warnings_in(summed(a, "18446744073709551615 or")), kMost);
    EXPECT_EQ(warnings_in(a), 1u);
    EXPECT_EQ(warnings_in("Warning: 3 more apples"), 1u);
}

// A placement whose copies hold failing polygons says so once per copy, at
// a cost that does not depend on the copies: an array of a billion copies,
// and a hierarchy placing a failing star 4^12 times, each give a hundred
// lines and one that counts the rest, in microseconds.
TEST(Warnings, PlacingManyFailingCopiesIsBounded) {
    Library lib("lib");
    Cell leaf("leaf");
    leaf.add_shape({1}, {Polygon(kNoEarOutline, Polygon::Warnings::Silent)});
    leaf.add_shape({1}, rect(0, 0, 5, 5));
    CellId below = lib.add_cell(leaf);
    for (int level = 1; level < 12; ++level) {
        // Turned, never mirrored: every copy fails as the leaf's polygon does.
        const ScopedWarningHandler quiet([](std::string_view) {});
        Cell cell("L" + std::to_string(level));
        for (uint8_t k = 0; k < 4; ++k)
            cell.add_instance(place(below, 10 * k, 10 * level, *Orientation::from_code(k)), lib);
        below = lib.add_cell(cell);
    }
    const std::string kLine = kNoEar.substr(0, kNoEar.size() - 1);
    struct Case {
        const char* name;
        Instance instance;
        uint64_t failing;
    };
    const Case kCases[] = {
        {"an array of a billion copies", {"a", lib.get_id_by_name("leaf").value(), {{0, 0}, Orientation::R0},
                                           Repetition{32767, 32767, {10, 0}, {0, 10}}},
         uint64_t{32767} * 32767},
        {"a hierarchy 4^11 copies deep, placed four times", {"h", below, {{0, 0}, Orientation::R0},
                                                            Repetition{2, 2, {1000, 0}, {0, 1000}}},
         uint64_t{4} << 22},
        {"a few copies", {"f", lib.get_id_by_name("leaf").value(), {{0, 0}, Orientation::R0},
                          Repetition{3, 1, {10, 0}, {0, 10}}},
         3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        {
            ScopedWarningHandler catching([&](std::string_view line) { got.emplace_back(line); });
            Cell top("top");
            top.add_instance(c.instance, lib);
        }
        const uint64_t shown = std::min<uint64_t>(c.failing, 100);
        ASSERT_EQ(got.size(), shown + (c.failing > 100));
        for (uint64_t i = 0; i < shown; ++i) EXPECT_EQ(got[i], kLine);
        if (c.failing > 100) {
            EXPECT_EQ(got.back(), left_out_line(kLine, c.failing - 100));
        }
    }
}

}  // namespace
