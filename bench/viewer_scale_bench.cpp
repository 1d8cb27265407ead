// The viewer on one large design, from the file to fluid frames, in a process
// of its own so that its peak memory is the design's and the viewer's alone.
//
//   build/viewer_scale_bench FILE.gds [CELL]     (CELL: the cell shown; by default, as gds-view opens a file,
//                                               arrays kept and the top cell that places the most shapes)
//   build/viewer_scale_bench --write DIRECTORY   (the 4-way hierarchies, 8 and 10 levels deep)
//
// Prints one line of key=value pairs: the read, the viewer's construction
// (which selects the first top cell), the first frame zoomed to fit, then
// the median of 15 frames zoomed to fit and of 15 zoomed in to 1 % of the
// cell's width at its centre (each after 2 unmeasured ones, each panned by a
// point so that it draws the view anew), the resident set after the read and
// at its peak, and the flattened shape count. A frame is the processor time
// of the canvas's work and the painter's vertex buffers, without the GPU.
// bench/viewer_scale.py runs it and KLayout on the same files.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/designs.hpp"
#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"
#include "viewer/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the whole process (every thread), in milliseconds: what a
// frame costs the machine, whatever else runs on it.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The canvas between the two side panels of a 1200 x 800 window.
constexpr viewer::Rect kCanvas{{200, 0}, {900, 800}};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A field of /proc/self/status, in MB.
double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return -1;
}

// Pan and zoom so that `box` fills the canvas.
void show(viewer::Viewport& vp, double x0, double y0, double x1, double y1) {
    vp.scale = std::min(kCanvas.width() / (x1 - x0), kCanvas.height() / (y1 - y0));
    vp.offset = {static_cast<float>((kCanvas.min.x + kCanvas.max.x) / 2 - vp.scale * (x0 + x1) / 2),
                 static_cast<float>((kCanvas.min.y + kCanvas.max.y) / 2 + vp.scale * (y0 + y1) / 2)};
}

double frame(viewer::LayoutViewer& v, viewer::OffscreenPainter& painter, viewer::DrawList& out) {
    const double t = cpu_ms();
    out.clear();
    v.canvas(kCanvas, viewer::FrameInput{}, out);
    painter.paint(out);
    return cpu_ms() - t;
}

double median_frame(viewer::LayoutViewer& v, viewer::OffscreenPainter& painter, viewer::DrawList& out) {
    const viewer::Viewport fixed = v.viewport;
    std::vector<double> ms;
    for (int i = 0; i < 17; ++i) {
        // Panned by a point each time, so that every frame draws the view anew
        // rather than showing the last one again.
        v.viewport = fixed;
        v.viewport.offset.x += static_cast<float>(i % 2);
        const double t = frame(v, painter, out);
        if (i >= 2) ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

int write_hierarchies(const std::string& dir) {
    const std::string flat = dir + "/flat.gds";
    if (auto error = gds::GdsWriter::write_file(bench::flat_design(), flat)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    std::printf("%s\n", flat.c_str());
    for (int levels : {8, 10}) {
        const std::string path = dir + "/hierarchy" + std::to_string(levels) + ".gds";
        if (auto error = gds::GdsWriter::write_file(bench::hierarchy_design(levels), path)) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write") return write_hierarchies(argv[2]);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: viewer_scale_bench FILE.gds [CELL] | --write DIRECTORY\n");
        return 2;
    }
    viewer::OffscreenPainter painter(kCanvas);
    if (painter.error()) {
        std::fprintf(stderr, "%s\n", painter.error()->c_str());
        return 1;
    }
    const double rss_start = status_mb("VmRSS");

    auto t = Clock::now();
    // As gds-view opens a file: array references kept.
    auto read = gds::GdsReader::read_file(argv[1], gds::ReadOptions{.arrays = true});
    if (const auto* e = std::get_if<gds::Error>(&read)) {
        std::fprintf(stderr, "%s\n", e->message.c_str());
        return 1;
    }
    auto& imported = std::get<gds::Imported>(read);
    db::Technology tech;
    tech.dbu_uu = imported.dbu_uu;
    db::Design design{tech, std::move(imported.library)};
    const double read_ms = ms_since(t);
    const double rss_design = status_mb("VmRSS");

    t = Clock::now();
    viewer::LayoutViewer v(std::move(design));
    if (argc == 2) {
        // gds-view's choice: the top cell that places the most shapes.
        if (const auto busiest = viewer::busiest_top_cell(v.design.library)) v.set_selected_cell(*busiest);
    } else {
        const std::optional<db::CellId> named = v.design.library.get_id_by_name(argv[2]);
        if (!named) {
            std::fprintf(stderr, "no cell named %s\n", argv[2]);
            return 1;
        }
        v.set_selected_cell(*named);
    }
    const double select_ms = ms_since(t);
    if (!v.selected_cell) {
        std::fprintf(stderr, "no cell to show\n");
        return 1;
    }
    const geo::AABB box = v.design.library.get_cell(*v.selected_cell)->boundary_box();
    show(v.viewport, box.min.x, box.min.y, box.max.x, box.max.y);
    const double um = tech.dbu_uu;  // database units per micrometre
    viewer::DrawList out;
    const double first_ms = frame(v, painter, out);
    const double fit_ms = median_frame(v, painter, out);
    const size_t fit_primitives = out.size();

    // 1 % of the width at the centre, as tall as the canvas's shape makes it.
    const double x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double w = (x1 - x0) / 100, h = w * kCanvas.height() / kCanvas.width();
    show(v.viewport, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
    const double zoomed_ms = median_frame(v, painter, out);
    const size_t zoomed_primitives = out.size();

    std::printf("read_ms=%.1f select_ms=%.1f first_frame_ms=%.1f fit_ms=%.2f zoomed_ms=%.2f fit_primitives=%zu "
                "zoomed_primitives=%zu flattened=%zu rss_start_mb=%.0f rss_design_mb=%.0f peak_mb=%.0f "
                "box=%.4f,%.4f,%.4f,%.4f zoom_box=%.4f,%.4f,%.4f,%.4f\n",
                read_ms, select_ms, first_ms, fit_ms, zoomed_ms, fit_primitives, zoomed_primitives,
                v.render_cache.size(), rss_start, rss_design, status_mb("VmHWM"), x0 / um, y0 / um, x1 / um,
                y1 / um, (cx - w / 2) / um, (cy - h / 2) / um, (cx + w / 2) / um, (cy + h / 2) / um);
    return 0;
}
