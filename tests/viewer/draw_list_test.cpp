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

TEST(DrawList, VisitsInOrderOfAddingAndRejectsBadMeshes) {
    using viewer::Point;
    viewer::DrawList out;
    const viewer::Rgba red = viewer::Rgba::opaque(255, 0, 0);
    out.line({0, 0}, {1, 1}, 1, red);
    out.line({2, 2}, {3, 3}, 1, red);
    out.circle({5, 5}, 2, red);
    const Point tri[] = {{0, 0}, {4, 0}, {0, 4}};
    EXPECT_TRUE(out.mesh(tri, std::vector<viewer::Rgba>{red}, std::vector<uint32_t>{0, 1, 2}));
    out.text({1, 1}, viewer::TextAnchor::TopLeft, "ab", 12, viewer::FontFamily::Monospace, red);
    out.line({4, 4}, {5, 5}, 2, red);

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
        if constexpr (std::is_same_v<T, viewer::LineCmd>) seen.push_back("line " + std::to_string(int(cmd.a.x)));
        else if constexpr (std::is_same_v<T, viewer::CircleCmd>) seen.push_back("circle");
        else if constexpr (std::is_same_v<T, viewer::MeshCmd>) seen.push_back("mesh " + std::to_string(cmd.index_count));
        else if constexpr (std::is_same_v<T, viewer::TextCmd>) seen.push_back("text " + std::string(out.text_of(cmd)));
        else seen.push_back("other");
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"line 0", "line 2", "circle", "mesh 3", "text ab", "line 4"}));
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out.runs().size(), 5u);  // the first two lines share a run

    out.clip = {{0, 0}, {1, 1}};
    out.clear();
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(out.runs().empty());
    EXPECT_EQ(out.clip, viewer::Rect::unbounded());
}

}  // namespace
