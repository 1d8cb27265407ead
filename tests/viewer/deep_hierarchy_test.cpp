// The viewer on a hierarchy a million levels deep: a chain of cells, each
// placing the one before. Finding the top cells, collecting styles, building
// the cache, drawing a frame, and walking and drawing the navigator's tree
// opened all the way down must each go as deep as the data without going as
// deep on the stack; so must freeing it all.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/geo/warnings.hpp"
#include "tests/core/printers.hpp"
#include "viewer/app.hpp"
#include "viewer/panel_rows.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

using namespace geo;
using namespace db;
using viewer::LayoutViewer;

constexpr uint32_t kDepth = 1'000'000;

// Levels 0 to kDepth, numbered alike; level k places level k - 1 one unit to
// the right, and level 0 holds a 3 x 2 rectangle on layer 1. With `cyclic`,
// level 0 also places the top level, which makes every cell a top cell.
Library chain(bool cyclic) {
    Library lib("deep");
    ScopedWarningHandler quiet{[](std::string_view) {}};  // the cyclic placement names a cell not there yet
    for (uint32_t k = 0; k <= kDepth; ++k) {
        Cell cell("c" + std::to_string(k));
        if (k == 0) {
            cell.add_shape({1}, Shape{Rectangle{{0, 0}, {3, 2}}});
            if (cyclic) cell.add_instance({"loop", CellId::id(kDepth), {}}, lib);
        } else {
            cell.add_instance({"i", CellId::id(k - 1), {{1, 0}, Orientation::R0}}, lib);
        }
        lib.add_cell(std::move(cell));
    }
    return lib;
}

// The rectangle as the top level places it.
const AABB kPlacedRect{{int32_t{kDepth}, 0}, {int32_t{kDepth} + 3, 2}};

TEST(DeepHierarchy, ViewerStateAndAFrame) {
    std::optional<LayoutViewer> v{std::in_place, Design{Technology{}, chain(false)}};
    EXPECT_EQ(v->top_cells, std::vector<CellId>{CellId::id(kDepth)});
    EXPECT_EQ(v->selected_cell, CellId::id(kDepth));
    EXPECT_EQ(v->view_config.styles.size(), 1u);  // layer 1, found at the bottom
    EXPECT_EQ(v->render_cache.nodes().size(), size_t{kDepth} + 1);
    const auto flat = v->render_cache.flattened();
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0].second.aabb(), kPlacedRect);
    EXPECT_EQ(v->render_cache.root()->box, kPlacedRect);

    // A frame with the rectangle 30 points wide in the middle of the canvas.
    v->viewport.scale = 10;
    v->viewport.offset = {static_cast<float>(500 - 10.0 * kDepth), 400};
    viewer::DrawList out;
    v->canvas({{0, 0}, {1000, 800}}, {}, out);
    EXPECT_FALSE(out.empty());

    // With instances not followed the cache holds the top level alone.
    v->set_show_instance_origins(false);
    EXPECT_EQ(v->render_cache.nodes().size(), 1u);
    EXPECT_TRUE(v->render_cache.empty());
    v.reset();
}

TEST(DeepHierarchy, CyclicViewerState) {
    LayoutViewer v(Design{Technology{}, chain(true)});
    EXPECT_EQ(v.top_cells.size(), size_t{kDepth} + 1);  // every cell is placed somewhere
    EXPECT_EQ(v.selected_cell, CellId::id(0));
    EXPECT_TRUE(v.render_cache.cyclic());
    // From level 0 the path runs through the top and back down to level 1,
    // where the placement of level 0 again is cut: the rectangle once.
    EXPECT_EQ(v.render_cache.size(), 1u);
    viewer::DrawList out;
    v.canvas({{0, 0}, {1000, 800}}, {}, out);
    EXPECT_FALSE(out.empty());
}

TEST(DeepHierarchy, TreeOpenedAllTheWayDown) {
    const Library lib = chain(false);
    viewer::HierarchyWalk walk(lib, CellId::id(kDepth));
    size_t nodes = 0;
    std::optional<std::string> last_text, last_id;
    size_t last_depth = 0;
    while (const viewer::HierarchyWalk::Node* node = walk.next()) {
        ASSERT_EQ(node->depth, nodes);  // a chain: each node is the child of the one before
        ++nodes;
        last_text.emplace(node->text);
        last_id.emplace(node->id);
        last_depth = node->depth;
        walk.open();
    }
    EXPECT_EQ(nodes, size_t{kDepth} + 1);
    EXPECT_EQ(last_depth, size_t{kDepth});
    EXPECT_EQ(last_text, "i (c0)");
    EXPECT_EQ(last_id, "hier_Id(0)_i (c0)");
}

// The navigator's tree alone, as the left panel draws it.
struct TreePanel final : viewer::App {
    explicit TreePanel(LayoutViewer& v) : viewer(v) {}
    void panels(viewer::Ui& ui) override {
        ui.side_panel(viewer::Side::Left, "tree", 300, [&] {
            for (const CellId top : viewer.top_cells) viewer.draw_hierarchy_node(ui, top, std::nullopt, clicked);
        });
    }
    void canvas(const viewer::Rect&, const viewer::FrameInput&, viewer::DrawList&) override {}
    LayoutViewer& viewer;
    std::optional<CellId> clicked;
};

TEST(DeepHierarchy, TreeDrawnOpenAllTheWayDown) {
    LayoutViewer v(Design{Technology{}, chain(false)});
    TreePanel tree(v);
    viewer::OffscreenUi ui({1200, 800});
    ASSERT_EQ(ui.error(), std::nullopt);
    const viewer::OffscreenUi::Frame closed = ui.frame(tree);
    EXPECT_EQ(closed.headers, 1u);  // the top level, closed
    EXPECT_EQ(closed.deepest_open, 0u);
    // Every level but the bottom one places another: a header each, inside
    // all the ones above it.
    const viewer::OffscreenUi::Frame open = ui.frame(tree, true);
    EXPECT_EQ(open.headers, size_t{kDepth});
    EXPECT_EQ(open.deepest_open, size_t{kDepth});
    EXPECT_EQ(tree.clicked, std::nullopt);
}

}  // namespace
