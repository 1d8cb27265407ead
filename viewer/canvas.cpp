#include "viewer/app.hpp"

namespace viewer {

void LayoutViewer::canvas(const Rect& area, const FrameInput& input, DrawList& out) {
    out.clip = area;
    viewport.size = {area.width(), area.height()};
    viewport.pan(input.drag_delta);
    viewport.zoom(input.pointer, input.scroll_y);
    viewport.draw_grid(out, area, static_cast<double>(design.technology.dbu_uu));
    finish_frame();
}

}  // namespace viewer
