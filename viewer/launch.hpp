#pragma once
// Showing a design in the viewer window.

#include <functional>
#include <optional>
#include <string>

#include "core/project/design.hpp"

namespace viewer {

// Opens the window "GDS Layout Viewer (via Python)", 1200 × 800 points, on
// `design` and returns once the user has closed it. Returns the window
// system's own message when the window cannot be run (no display, no OpenGL
// context). Blocks the calling thread; may be called again afterwards.
// With `cell`, that cell is shown first instead of the first top cell; with
// `fit`, the first frame fits the shown cell to the canvas (the view
// otherwise opens at the origin, 0.1 points per database unit). With
// `interrupted`, the window asks it while it runs and closes when it says
// so, returning as when the user closes it (see WindowOptions::interrupted).
std::optional<std::string> launch_viewer(db::Design design, std::optional<db::CellId> cell = std::nullopt,
                                         bool fit = false, std::function<bool()> interrupted = {});

}  // namespace viewer
