// Draw lists: commands visited in the order they were added, bad meshes refused.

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

// ---------------------------------------------------------------- draw lists

// Everything a visit hands out, with the pool contents each primitive names.
std::vector<std::string> contents(const viewer::DrawList& list) {
    std::vector<std::string> out;
    const auto point = [](viewer::Point p) { return std::to_string(p.x) + "," + std::to_string(p.y) + " "; };
    // The visitor is called with a differently typed command for each primitive. The compile-time
    // branches let each type read only the fields it has, and pool data is fetched through the
    // list, so a wrong offset shows up as wrong text here.
    list.visit([&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        std::string s;
        if constexpr (std::is_same_v<T, viewer::LineCmd>) s = "line " + point(cmd.a) + point(cmd.b);
        else if constexpr (std::is_same_v<T, viewer::RectCmd>) s = "rect " + point(cmd.box.min) + point(cmd.box.max);
        else if constexpr (std::is_same_v<T, viewer::CircleCmd>) s = "circle " + point(cmd.centre);
        else if constexpr (std::is_same_v<T, viewer::TextCmd>) s = "text " + std::string(list.text_of(cmd));
        else if constexpr (std::is_same_v<T, viewer::PolylineCmd>) {
            s = "polyline ";
            for (const viewer::Point p : list.points_of(cmd)) s += point(p);
        } else if constexpr (std::is_same_v<T, viewer::MeshCmd>) {
            s = "mesh ";
            for (const viewer::Point p : list.positions_of(cmd)) s += point(p);
            for (const uint32_t i : list.indices_of(cmd)) s += std::to_string(i) + " ";
            // The green channel of the first colour tells the two test meshes apart: 0 for the red
            // one, 200 for the green one. A colour offset left unshifted would therefore change
            // the string.
            s += std::to_string(list.colours_of(cmd)[0].g);
        } else {
            s = "image";
        }
        out.push_back(s);
    });
    return out;
}

// A kept stretch appended after primitives of every kind visits as if its
// primitives had been added one by one: the pool offsets of its polylines,
// meshes and texts are moved past what the list held, and a run of the same
// kind across the join stays one run.
TEST(DrawList, AppendedKeptStretchVisitsAsIfAddedInPlace) {
    using viewer::Point;
    const viewer::Rgba red = viewer::Rgba::opaque(255, 0, 0), green = viewer::Rgba::opaque(0, 200, 0);
    // The point counts differ, 3 against 4, so a range with the wrong start or length cannot read
    // the same points by chance.
    const Point tri[] = {{0, 0}, {4, 0}, {0, 4}};
    const Point quad[] = {{1, 1}, {9, 1}, {9, 9}, {1, 9}};
    const auto head = [&](viewer::DrawList& l) {
        l.text({1, 1}, viewer::TextAnchor::TopLeft, "head", 12, viewer::FontFamily::Monospace, red);
        l.polyline(tri, true, red, 1, red);
        l.mesh(tri, std::vector<viewer::Rgba>{red}, std::vector<uint32_t>{0, 1, 2});
        l.rect({{0, 0}, {2, 2}}, 0, red, 0, red);
    };
    const auto part = [&](viewer::DrawList& l) {
        l.rect({{3, 3}, {5, 5}}, 0, green, 1, green);  // continues the head's run of rectangles
        l.polyline(quad, false, viewer::Rgba::transparent(), 1, green);
        l.mesh(quad, std::vector<viewer::Rgba>{green}, std::vector<uint32_t>{0, 1, 2, 0, 2, 3});
        // "kept" is as long as "head", so a text offset not moved past the head's characters would
        // read "head" instead.
        l.text({2, 2}, viewer::TextAnchor::Centre, "kept", 10, viewer::FontFamily::Proportional, green);
        l.circle({7, 7}, 2, green);
    };
    // `direct` is the reference, filled by plain calls. `stretch` records the part alone, so its
    // pool offsets count from its own start until `kept` takes it in.
    viewer::DrawList direct, kept, stretch;
    head(direct);
    part(direct);
    direct.line({0, 0}, {8, 8}, 1, red);
    head(kept);
    part(stretch);
    kept.append_kept(stretch, 42);
    // A primitive added after the append checks that the list can still grow and that the kept
    // range does not grow with it.
    kept.line({0, 0}, {8, 8}, 1, red);

    EXPECT_EQ(contents(kept), contents(direct));
    EXPECT_EQ(kept.size(), direct.size());
    // The strings hold one entry per command and cannot show how commands are grouped, so the runs
    // are compared separately.
    EXPECT_EQ(kept.runs().size(), direct.runs().size());
    // An assertion, because the lines below dereference the optional.
    ASSERT_TRUE(kept.kept().has_value());
    // The range is half-open: the head adds 4 primitives, the stretch 5, so it covers 4 to 8 and
    // the closing line at 9 is outside.
    EXPECT_EQ(kept.kept()->first, 4u);
    EXPECT_EQ(kept.kept()->end, 9u);
    EXPECT_EQ(kept.kept()->version, 42u);
    kept.clear();
    EXPECT_FALSE(kept.kept().has_value());
}

TEST(DrawList, VisitsInOrderOfAddingAndRejectsBadMeshes) {
    using viewer::Point;
    viewer::DrawList out;
    const viewer::Rgba red = viewer::Rgba::opaque(255, 0, 0);
    out.line({0, 0}, {1, 1}, 1, red);
    out.line({2, 2}, {3, 3}, 1, red);
    out.circle({5, 5}, 2, red);
    const Point tri[] = {{0, 0}, {4, 0}, {0, 4}};
    // One colour for three vertices is accepted, and the indices stop at 2, the last vertex.
    EXPECT_TRUE(out.mesh(tri, std::vector<viewer::Rgba>{red}, std::vector<uint32_t>{0, 1, 2}));
    out.text({1, 1}, viewer::TextAnchor::TopLeft, "ab", 12, viewer::FontFamily::Monospace, red);
    out.line({4, 4}, {5, 5}, 2, red);

    // Each case spoils one thing in the mesh accepted above, so a refusal can only come from the
    // rule it names.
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
        EXPECT_FALSE(out.mesh(tri, c.colours, c.indices));
    }

    std::vector<std::string> seen;
    out.visit([&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        // The first x, 0, 2 or 4, identifies which line was visited.
        if constexpr (std::is_same_v<T, viewer::LineCmd>) seen.push_back("line " + std::to_string(int(cmd.a.x)));
        else if constexpr (std::is_same_v<T, viewer::CircleCmd>) seen.push_back("circle");
        else if constexpr (std::is_same_v<T, viewer::MeshCmd>) seen.push_back("mesh " + std::to_string(cmd.index_count));
        else if constexpr (std::is_same_v<T, viewer::TextCmd>) seen.push_back("text " + std::string(out.text_of(cmd)));
        else seen.push_back("other");
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"line 0", "line 2", "circle", "mesh 3", "text ab", "line 4"}));
    // Three lines, a circle, a mesh and a text: the four refused meshes left no command behind.
    EXPECT_EQ(out.size(), 6u);
    // The last line starts a run of its own, since other kinds were added in between.
    EXPECT_EQ(out.runs().size(), 5u);  // the first two lines share a run

    // Clip is set to a bounded box first, so that the check after clearing proves it was reset.
    out.clip = {{0, 0}, {1, 1}};
    out.clear();
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(out.runs().empty());
    EXPECT_EQ(out.clip, viewer::Rect::unbounded());
}

}  // namespace
