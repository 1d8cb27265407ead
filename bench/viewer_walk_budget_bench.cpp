// How much of its walk budget the canvas spends on a file's views: the
// designs of the corpus, fitted and zoomed in by 4, 16, 64 and 256 about
// their middle, and files made to hang a walk (tests/python/hostile.py). Each
// line gives the units spent, the frame's budget, whether the walk ran out
// of it, and the time of one picture of the layout (the median of 5, each
// panned by a point so that it is drawn anew).
//
//   build/viewer_walk_budget_bench FILE.gds...
//
// An ordinary design should spend a small share of its budget at every
// zoom: a cut there is a frame that draws less than it should.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "viewer/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr viewer::Rect kCanvas{{200, 0}, {900, 800}};  // between the side panels of a 1200 x 800 window

void run(const std::string& name, viewer::LayoutViewer& v, double zoom) {
    v.fit_selected_cell(kCanvas);
    const double cx = (kCanvas.min.x + kCanvas.max.x) / 2, cy = (kCanvas.min.y + kCanvas.max.y) / 2;
    v.viewport.offset = {static_cast<float>(cx + (v.viewport.offset.x - cx) * zoom),
                         static_cast<float>(cy + (v.viewport.offset.y - cy) * zoom)};
    v.viewport.scale *= zoom;
    const viewer::Viewport fixed = v.viewport;
    std::vector<double> ms;
    viewer::DrawList out;
    for (int frame = 0; frame < 5; ++frame) {
        v.viewport = fixed;
        v.viewport.offset.x += static_cast<float>(frame % 2);
        out.clear();
        const auto t0 = Clock::now();
        v.canvas(kCanvas, viewer::FrameInput{}, out);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const auto& walk = v.layout_canvas.last_walk();
    const uint64_t budget = viewer::WalkBudget::for_pixels(static_cast<double>(kCanvas.width()) * kCanvas.height());
    std::printf("%-44s %6.0fx %12llu %10llu %5s %10.1f\n", name.c_str(), zoom,
                static_cast<unsigned long long>(walk.spent), static_cast<unsigned long long>(budget),
                walk.cut ? "cut" : "-", ms[ms.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("%-44s %7s %12s %10s %5s %10s\n", "file", "zoom", "spent", "budget", "cut", "frame ms");
    for (int k = 1; k < argc; ++k) {
        const std::string path = argv[k];
        auto read = gds::GdsReader::read_file(path, {.lossless = true});  // as gds-view reads
        if (auto* error = std::get_if<gds::Error>(&read)) {
            std::printf("%-44s %s\n", path.c_str(), error->message.c_str());
            continue;
        }
        auto& imported = std::get<gds::Imported>(read);
        db::Technology tech;
        tech.dbu_uu = imported.dbu_uu;
        const auto top = viewer::busiest_top_cell(imported.library);
        if (!top) continue;
        viewer::LayoutViewer v(db::Design{tech, std::move(imported.library)});
        v.set_selected_cell(*top);
        v.update_min_scale(kCanvas);
        const std::string name = path.size() > 44 ? "..." + path.substr(path.size() - 41) : path;
        for (const double zoom : {1.0, 4.0, 16.0, 64.0, 256.0}) run(name, v, zoom);
    }
}
