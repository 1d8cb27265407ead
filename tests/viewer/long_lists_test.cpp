// The side panels on libraries too large to lay out row by row: the cell
// list, the hierarchy tree and the inspector draw only the rows in view and
// pass over the others, and what they draw, and where, is what drawing every
// row would show there.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/geo/warnings.hpp"
#include "viewer/app.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {
void PrintTo(const OffscreenUi::Frame::Widget& w, std::ostream* os) { *os << '"' << w.text << "\" at " << w.y; }
}  // namespace viewer

namespace {

using namespace geo;
using namespace db;
using viewer::LayoutViewer;
using viewer::OffscreenUi;
using Widget = OffscreenUi::Frame::Widget;

Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {Rectangle{{x0, y0}, {x1, y1}}}; }

// Top cells of both kinds, more than a list lays out row by row: leaves U*
// and headers T*, each T placing a few leaves and the cell B, which places
// 150 instances: leaves, headers H* (each placing two leaves) and, every
// 30th, a cell the library lacks, which gives no row.
Library library() {
    const ScopedWarningHandler quiet([](std::string_view) {});  // the missing cell is warned about
    Library lib("lists");
    std::vector<CellId> leaves, headers;
    for (int i = 0; i < 40; ++i) {
        Cell leaf("L" + std::to_string(i));
        leaf.add_shape({1}, rect(0, 0, 10 + i, 10));
        leaves.push_back(lib.add_cell(leaf));
    }
    for (int i = 0; i < 8; ++i) {
        Cell h("H" + std::to_string(i));
        h.add_instance({"x", leaves[i], {{0, 0}, Orientation::R0}}, lib);
        h.add_instance({"y", leaves[i + 1], {{20, 0}, Orientation::R0}}, lib);
        headers.push_back(lib.add_cell(h));
    }
    Cell b("B");
    for (int i = 0; i < 150; ++i) {
        const CellId target = i % 30 == 29 ? CellId::id(999999) : i % 3 == 0 ? headers[i % 8] : leaves[i % 40];
        b.add_instance({"i" + std::to_string(i), target, {{i * 30, 0}, Orientation::R0}}, lib);
    }
    const CellId b_id = lib.add_cell(b);
    for (int i = 0; i < 90; ++i) {
        Cell u("U" + std::to_string(i));
        u.add_shape({2}, rect(0, 0, 5, 5 + i));
        lib.add_cell(u);
    }
    for (int i = 0; i < 30; ++i) {
        Cell t("T" + std::to_string(i));
        t.add_instance({"leaf", leaves[i], {{0, 0}, Orientation::R0}}, lib);
        t.add_instance({"b", b_id, {{0, 100}, Orientation::R0}}, lib);
        lib.add_cell(t);
    }
    return lib;
}

// The widgets of one scroll area.
std::vector<Widget> in_area(const std::vector<Widget>& drawn, const std::string& area) {
    std::vector<Widget> out;
    for (const Widget& w : drawn) {
        if (w.area == area) out.push_back(w);
    }
    return out;
}

TEST(LongLists, DrawWhatDrawingEveryRowShowsWhereItIsInView) {
    struct Case {
        const char* name;
        std::function<bool(std::string_view)> open;  // headers opened, by text
        float scroll;
    };
    const auto opened = [](std::vector<std::string> texts) {
        return [texts](std::string_view t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    };
    const Case cases[] = {
        {"nothing open, at the top", nullptr, 0},
        {"nothing open, scrolled", nullptr, 700},
        {"nothing open, at the bottom", nullptr, 1e6f},
        {"open nodes inside long lists, scrolled",
         [](std::string_view t) {
             return t == "T4" || t == "T20" || t == "b (B)" || t == "i3 (H3)" || t == "i120 (H0)" ||
                    t.starts_with("Cell: B ") || t.starts_with("Cell: T7 ") || t.starts_with("Instances (") ||
                    t == "Inst: i57 -> H1" || t == "Inst: i140 -> L20" || t.starts_with("Layers (") ||
                    t.starts_with("Layer 1:");
         },
         1500},
        {"open nodes, at the top", opened({"T0", "b (B)", "i0 (H0)"}), 0},
        {"open nodes, at the bottom", opened({"T29", "b (B)", "i147 (H3)"}), 1e6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutViewer v(Design{Technology{}, library()});
        OffscreenUi ui({1200, 800});
        ASSERT_EQ(ui.error(), std::nullopt);
        // Every row drawn: headers open as asked, then the layout settles
        // (scroll areas take last frame's content height) and is recorded.
        OffscreenUi::Options full{.open_if = c.open, .clip = false, .scroll = c.scroll};
        for (int frame = 0; frame < 3; ++frame) ui.frame(v, full);
        full.open_if = nullptr;
        full.record = true;
        const OffscreenUi::Frame all = ui.frame(v, full);
        // Only the rows in view.
        const OffscreenUi::Options clipped{.scroll = c.scroll, .record = true};
        for (int frame = 0; frame < 2; ++frame) ui.frame(v, clipped);
        const OffscreenUi::Frame seen = ui.frame(v, clipped);

        ASSERT_EQ(seen.areas.size(), all.areas.size());
        EXPECT_LT(seen.headers_drawn * 4, all.headers_drawn);
        for (size_t k = 0; k < all.areas.size(); ++k) {
            const OffscreenUi::Frame::Area& area = all.areas[k];
            SCOPED_TRACE(area.id);
            EXPECT_EQ(seen.areas[k].content_height, area.content_height);
            EXPECT_EQ(seen.areas[k].view_top, area.view_top);
            const std::vector<Widget> want = in_area(all.drawn, area.id), got = in_area(seen.drawn, area.id);
            // Every row drawn is one of the whole list's, in place; every row
            // of the whole list that reaches into the view is drawn.
            size_t at = 0;
            for (const Widget& w : got) {
                while (at < want.size() && !(want[at] == w)) ++at;
                ASSERT_LT(at, want.size()) << w.text << " at " << w.y << " is not in the whole list there";
            }
            size_t shown = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                const float bottom = i + 1 < want.size() ? want[i + 1].y : area.content_height;
                if (want[i].y >= area.view_bottom || bottom <= area.view_top) continue;
                ++shown;
                EXPECT_NE(std::find(got.begin(), got.end(), want[i]), got.end())
                    << want[i].text << " at " << want[i].y << " is in view but not drawn";
            }
            // The layer list holds check boxes, which are not recorded.
            if (area.id != "layers") {
                EXPECT_GE(shown, 5u);
            }
        }
    }
}

// Headers opened while drawn are remembered, so that the rows after them
// stay in place when they scroll out of view; closing one brings the rows
// below it back up.
TEST(LongLists, OpenedThenClosedHeadersScrollOutOfView) {
    LayoutViewer v(Design{Technology{}, library()});
    OffscreenUi ui({1200, 800});
    ASSERT_EQ(ui.error(), std::nullopt);
    const auto frames = [&](OffscreenUi::Options options) {
        for (int frame = 0; frame < 3; ++frame) ui.frame(v, options);
        options.record = true;
        return ui.frame(v, options);
    };
    // T0, at the top, opened in view, then B's node below it.
    frames({.open_if = [](std::string_view t) { return t == "T0"; }, .scroll = 0});
    frames({.open_if = [](std::string_view t) { return t == "b (B)"; }, .scroll = 0});
    const auto tree_height = [](const OffscreenUi::Frame& f) { return f.areas.at(1).content_height; };
    const float open_height = tree_height(frames({.scroll = 0}));
    // Scrolled far below, out of view: the tree keeps its height.
    EXPECT_EQ(tree_height(frames({.scroll = 2000})), open_height);
    EXPECT_EQ(tree_height(frames({.clip = false, .scroll = 2000})), open_height);
}

}  // namespace
