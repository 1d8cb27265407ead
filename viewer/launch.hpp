#pragma once
// Showing a design in the viewer window.

#include <functional>
#include <optional>
#include <string>

#include "core/project/design.hpp"
#include "viewer/app.hpp"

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
// With `report_widgets`, the panels tell it where their widgets are
// (LayoutViewer::widget_reporter). With `tidy_labels`, labels are drawn
// only where they fit and are free (LayoutViewer::tidy_labels).
std::optional<std::string> launch_viewer(db::Design design, std::optional<db::CellId> cell = std::nullopt,
                                         bool fit = false, std::function<bool()> interrupted = {},
                                         WidgetReporter report_widgets = {}, bool tidy_labels = false);

// A widget reporter that writes each report to the open file descriptor
// `fd` as the line "rect NAME X0 Y0 X1 Y1\n" (window coordinates, shortest
// decimal form), in a write of its own, so that a reader at the other end of
// a pipe has each line as soon as the frame has laid the widget out. NAME may
// hold spaces (read the four numbers from the end); a control character in
// it is written as "?", so a line is always one report. The descriptor stays
// the caller's. After a write fails (the reader has gone), the rest are
// dropped; a pipe nobody reads blocks the window once it is full, and a
// process that does not ignore SIGPIPE is ended by a pipe whose reader has
// closed it.
WidgetReporter report_widget_lines(int fd);

}  // namespace viewer
