#include "viewer/app.hpp"

namespace viewer {

void LayoutViewer::panels(Ui& ui) {
    start_frame();
    ui.side_panel(Side::Left, "left_panel", 200, [&] { ui.heading("Cells"); });
    ui.side_panel(Side::Right, "right_panel", 300, [&] { ui.heading("Design Structure"); });
}

}  // namespace viewer
