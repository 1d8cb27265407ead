// What asking the layout costs: processor time per pick (the shape under a
// click, and the read-out's name of the shape under a moving pointer) and
// per ruler move (the live end snapped to the nearest outline), on real
// designs read losslessly, at two zooms: the whole cell fitted to the
// canvas, and zoomed in 64 times about its centre.
//
//   build/viewer_pick_bench [file.gds ...]
//
// Without arguments: the IHP SG13G2 SRAM macro and caravel's spare logic
// block from the corpus. Each row: the median and the worst of the microseconds
// one call takes, over a 32 x 24 grid of pointer positions across the canvas
// (after one unmeasured pass, which makes the per-list indexes), and how many
// of the positions found something. The first pass's total is shown too: what
// the first picks after opening a cell cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "viewer/app.hpp"
#include "viewer/pick.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr viewer::Rect kCanvas{{200, 0}, {900, 800}};  // between the panels of a 1200 x 800 window

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Row {
    double median = 0, worst = 0, first_ms = 0;
    int found = 0, calls = 0;
};

template <class Call>
Row measure(viewer::LayoutViewer& v, Call&& call) {
    std::vector<viewer::Point> points;
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 32; ++i)
            points.push_back({kCanvas.min.x + (i + 0.5f) * kCanvas.width() / 32, kCanvas.min.y + (j + 0.5f) * kCanvas.height() / 24});
    Row row;
    const auto first = Clock::now();
    for (const viewer::Point p : points) call(v.viewport.screen_to_world(p));
    row.first_ms = micros(Clock::now() - first) / 1000;
    std::vector<double> times;
    for (const viewer::Point p : points) {
        const auto t0 = Clock::now();
        const bool found = call(v.viewport.screen_to_world(p));
        times.push_back(micros(Clock::now() - t0));
        row.found += found;
    }
    std::sort(times.begin(), times.end());
    row.median = times[times.size() / 2];
    row.worst = times.back();
    row.calls = static_cast<int>(times.size());
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) {
        const std::string corpus = CORPUS_DIR;
        files = {corpus + "/ihp_sg13g2/ihp-sg13g2/libs.ref/sg13g2_sram/gds/RM_IHPSG13_1P_256x8_c3_bm_bist.gds",
                 corpus + "/caravel/gds/spare_logic_block.gds"};
    }
    std::printf("%-40s %-8s %-6s %10s %10s %10s %8s\n", "design", "zoom", "call", "median us", "worst us",
                "first ms", "found");
    for (const std::string& file : files) {
        gds::ReadOptions options;
        options.lossless = true;
        auto read = gds::GdsReader::read_file(file, options);
        if (const auto* error = std::get_if<gds::Error>(&read)) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error->message.c_str());
            return 1;
        }
        auto& imported = std::get<gds::Imported>(read);
        db::Technology tech;
        tech.dbu_uu = imported.dbu_uu;
        viewer::LayoutViewer v(db::Design{tech, std::move(imported.library)});
        if (const auto top = viewer::busiest_top_cell(v.design.library)) v.set_selected_cell(*top);
        const std::string name = file.substr(file.find_last_of('/') + 1);
        for (const double zoom : {1.0, 64.0}) {
            v.fit_selected_cell(kCanvas);
            viewer::zoom_about_centre(v.viewport, kCanvas, zoom);
            const viewer::PickScene scene{v.design.library, v.render_cache, v.view_config};
            viewer::Picker picker;  // fresh: its indexes are made in the first pass
            const double tolerance = viewer::CanvasTools::kPickPoints / v.viewport.scale;
            const Row pick = measure(v, [&](geo::Vertex at) { return picker.pick(scene, at, tolerance).has_value(); });
            const double snap_tolerance = viewer::CanvasTools::kSnapPoints / v.viewport.scale;
            const Row snap = measure(v, [&](geo::Vertex at) { return picker.snap(scene, at, snap_tolerance).has_value(); });
            const char* zoom_name = zoom == 1 ? "fitted" : "x64";
            for (const auto& [call, row] : {std::pair{"pick", pick}, std::pair{"ruler", snap}})
                std::printf("%-40s %-8s %-6s %10.1f %10.1f %10.2f %4d/%d\n", name.c_str(), zoom_name, call, row.median,
                            row.worst, row.first_ms, row.found, row.calls);
        }
    }
    return 0;
}
