// The side panels on large libraries: the processor time of one frame of
// both panels (the cell list, the hierarchy tree, the inspector), laid out
// as the window lays them out but without painting, showing only the rows in
// view against laying out every row (what the panels did before they passed
// over the rows out of view).
//
//   build/viewer_panels_bench
//
// Libraries: N cells of one rectangle each, all top cells; and the same N
// cells placed by one top cell whose node in the tree, section in the
// inspector and instance list there are open. Medians of 15 frames.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "viewer/app.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

db::Library cells(size_t count, bool placed) {
    db::Library lib("cells");
    db::Cell top("TOP");
    for (size_t i = 0; i < count; ++i) {
        db::Cell cell("cell_" + std::to_string(i));
        cell.add_shape({1}, {geo::Rectangle{{0, 0}, {100, 100}}});
        const db::CellId id = lib.add_cell(cell);
        if (placed) top.add_instance({"i" + std::to_string(i), id, {{int32_t(i % 1000) * 200, int32_t(i / 1000) * 200}, geo::Orientation::R0}}, lib);
    }
    if (placed) lib.add_cell(top);
    return lib;
}

double median_frame_ms(viewer::OffscreenUi& ui, viewer::LayoutViewer& v, const viewer::OffscreenUi::Options& options) {
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const double start = cpu_ms();
        ui.frame(v, options);
        times.push_back(cpu_ms() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* name, db::Library library, bool open_top) {
    viewer::LayoutViewer v(db::Design{db::Technology{}, std::move(library)});
    viewer::OffscreenUi ui({1200, 800});
    if (ui.error()) {
        std::printf("%s: %s\n", name, ui.error()->c_str());
        return;
    }
    // Open the top cell's node, its inspector section and its instances.
    viewer::OffscreenUi::Options opening{.clip = false};
    if (open_top) {
        opening.open_if = [](std::string_view t) {
            return t == "TOP" || t.starts_with("Cell: TOP ") || t.starts_with("Instances (");
        };
    }
    for (int i = 0; i < 3; ++i) ui.frame(v, opening);
    const double every_row = median_frame_ms(ui, v, {.clip = false});
    const double in_view = median_frame_ms(ui, v, {});
    const double scrolled = median_frame_ms(ui, v, {.scroll = 5000});
    std::printf("%-46s %14.2f %12.3f %14.3f %8.0fx\n", name, every_row, in_view, scrolled, every_row / in_view);
}

}  // namespace

int main() {
    std::printf("%-46s %14s %12s %14s %9s\n", "library", "every row ms", "in view ms", "scrolled ms", "ratio");
    for (const size_t n : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}}) {
        const std::string flat = std::to_string(n) + " cells, all top cells";
        report(flat.c_str(), cells(n, false), false);
        const std::string placed = std::to_string(n) + " cells placed by one, its lists open";
        report(placed.c_str(), cells(n, true), true);
    }
}
