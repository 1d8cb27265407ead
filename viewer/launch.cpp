#include "viewer/launch.hpp"

#include <utility>

#include "viewer/app.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

std::optional<std::string> launch_viewer(db::Design design, std::optional<db::CellId> cell, bool fit,
                                         std::function<bool()> interrupted) {
    WindowOptions options;
    options.title = "GDS Layout Viewer (via Python)";
    options.width = 1200;
    options.height = 800;
    options.fonts.extra_glyphs = design_glyphs(design);
    options.interrupted = std::move(interrupted);
    LayoutViewer viewer(std::move(design));
    if (cell) viewer.set_selected_cell(*cell);
    viewer.fit_next_frame = fit;
    return run_window(options, viewer);
}

}  // namespace viewer
