// One frame of the viewer, without the GPU: the canvas's own work (culling,
// styles, drawing the shapes into pixels and laying the layers over one
// another, the overlays into a draw list) and the painter's (the toolkit's
// vertex buffers), on the views of a few large designs.
//
//   build/viewer_frame_bench [directory]
//
// The designs are written as GDSII files into `directory` (default
// /tmp/viewer-bench) and read back, so that a peer can render exactly the same
// files (bench/viewer_frame.py runs KLayout on them). Each line ends with the
// view's world box in micrometres, for the peer to zoom to. Times are the
// median of 15 frames after 3 unmeasured ones, each panned by a point so
// that it draws the view anew.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"
#include "bench/designs.hpp"
#include "viewer/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The canvas between the two side panels of a 1200 x 800 window.
constexpr viewer::Rect kCanvas{{200, 0}, {900, 800}};

// Writes the design and reads it back: what a peer reading the file sees.
db::Design through_file(db::Design design, const std::string& path) {
    if (auto error = gds::GdsWriter::write_file(design, path)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        std::exit(1);
    }
    auto read = gds::GdsReader::read_file(path);
    auto& imported = std::get<gds::Imported>(read);
    db::Technology tech;
    tech.dbu_uu = imported.dbu_uu;
    return {tech, std::move(imported.library)};
}

// Pan and zoom so that `box` fills the canvas.
void show(viewer::Viewport& vp, const geo::AABB& box) {
    const double w = static_cast<double>(box.max.x) - box.min.x, h = static_cast<double>(box.max.y) - box.min.y;
    vp.scale = std::min(kCanvas.width() / w, kCanvas.height() / h);
    const double cx = (static_cast<double>(box.min.x) + box.max.x) / 2, cy = (static_cast<double>(box.min.y) + box.max.y) / 2;
    vp.offset = {static_cast<float>((kCanvas.min.x + kCanvas.max.x) / 2 - vp.scale * cx),
                 static_cast<float>((kCanvas.min.y + kCanvas.max.y) / 2 + vp.scale * cy)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(const char* name, viewer::LayoutViewer& v, viewer::OffscreenPainter& painter, const geo::AABB& box) {
    show(v.viewport, box);
    const viewer::Viewport fixed = v.viewport;
    viewer::DrawList out;
    std::vector<double> canvas_ms, paint_ms;
    size_t vertices = 0;
    for (int frame = 0; frame < 18; ++frame) {
        // Panned by a point each time: every frame draws the view anew rather
        // than showing the last one again.
        v.viewport = fixed;
        v.viewport.offset.x += static_cast<float>(frame % 2);
        out.clear();
        const auto t0 = Clock::now();
        v.canvas(kCanvas, viewer::FrameInput{}, out);
        const auto t1 = Clock::now();
        vertices = painter.paint(out);
        const auto t2 = Clock::now();
        if (frame < 3) continue;
        canvas_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        paint_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const geo::AABB seen = v.viewport.visible_world_box(kCanvas);
    const double um = v.design.technology.dbu_uu;
    std::printf("%-28s %10zu %10zu %10.2f %10.2f %10.2f   %.3f %.3f %.3f %.3f\n", name, out.size(), vertices,
                median(canvas_ms), median(paint_ms), median(canvas_ms) + median(paint_ms), seen.min.x / um,
                seen.min.y / um, seen.max.x / um, seen.max.y / um);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/viewer-bench";
    std::filesystem::create_directories(dir);
    viewer::OffscreenPainter painter(kCanvas);
    if (painter.error()) {
        std::fprintf(stderr, "%s\n", painter.error()->c_str());
        return 1;
    }
    std::printf("%-28s %10s %10s %10s %10s %10s   %s\n", "view", "primitives", "vertices", "canvas ms", "paint ms",
                "frame ms", "world box (um)");

    viewer::LayoutViewer flat(through_file(bench::flat_design(), dir + "/flat.gds"));
    const geo::AABB all = flat.design.library.get_cell(flat.top_cells.front())->boundary_box();
    run("flat.gds: fit", flat, painter, all);
    // About a tenth of the rows and columns: 100,000 rectangles in view.
    const int32_t w = (all.max.x - all.min.x) / 10 * 3 + 1, h = (all.max.y - all.min.y) / 10 * 3 + 1;
    run("flat.gds: 100k visible", flat, painter, {all.min, {all.min.x + w, all.min.y + h}});

    // The same views with every layer in a fill pattern and a frame colour,
    // as a layer properties file draws them.
    db::Design patterned_design = flat.design;
    int next = 2;
    for (const auto& [id, cell] : patterned_design.library.cells()) {
        for (const auto& [layer_id, layer] : cell->layers()) {
            if (patterned_design.technology.get_layer_def(layer_id) != nullptr) continue;
            db::LayerStyle style = viewer::default_style(static_cast<int16_t>(layer_id.id));
            style.stipple = db::builtin_stipple(next++ % db::builtin_stipple_count());
            style.frame_color = db::Rgba{255, 255, 255, 255};
            patterned_design.technology.add_layer_def(layer_id, "patterned", style);
        }
    }
    viewer::LayoutViewer patterned(std::move(patterned_design));
    run("flat.gds: fit, patterned", patterned, painter, all);
    run("flat.gds: 100k, patterned", patterned, painter, {all.min, {all.min.x + w, all.min.y + h}});

    viewer::LayoutViewer tree(through_file(bench::hierarchy_design(), dir + "/hierarchy.gds"));
    run("hierarchy.gds: fit", tree, painter, tree.design.library.get_cell(tree.top_cells.front())->boundary_box());

    // The flat design with a text on each of 100,000 of its rectangles (a
    // net name a micrometre high): whole, zoomed to a few hundred, and with
    // all of them beside the view.
    db::Design labelled = bench::flat_design();
    {
        db::Library& lib = labelled.library;
        const db::CellId top_id = lib.cells().begin()->first;
        db::Cell top = *lib.get_cell(top_id);
        size_t n = 0;
        for (const auto& [id, layer] : lib.get_cell(top_id)->layers()) {
            for (const geo::Shape& shape : layer.shapes()) {
                if (n == 100000) break;
                db::Text t;
                t.string = "net" + std::to_string(n++);
                t.position = shape.aabb().min;
                top.add_text(db::LayerId{63, 0}, std::move(t));
            }
        }
        lib.replace_cell(top_id, std::move(top));
    }
    viewer::LayoutViewer texts(std::move(labelled));
    const geo::AABB whole = texts.design.library.get_cell(texts.top_cells.front())->boundary_box();
    run("flat + 100k texts: fit", texts, painter, whole);
    const int32_t tw = (whole.max.x - whole.min.x) / 40 + 1, th = (whole.max.y - whole.min.y) / 40 + 1;
    run("flat + 100k texts: zoomed", texts, painter, {whole.min, {whole.min.x + tw, whole.min.y + th}});
    run("flat + 100k texts: beside", texts, painter,
        {{whole.max.x + 10 * tw, whole.min.y}, {whole.max.x + 11 * tw, whole.min.y + th}});
}
