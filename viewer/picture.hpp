#pragma once
// Pictures of a design without a window: what the canvas shows of a view,
// drawn on the CPU and written as a PNG file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/library/cell_id.hpp"
#include "core/project/design.hpp"

namespace viewer {

struct PictureOptions {
    // The cell shown; none: the top cell that places the most shapes.
    std::optional<db::CellId> cell;
    // The view, in micrometres: x1, y1, x2, y2 (any two opposite corners),
    // fitted into the picture centred with its aspect kept. None: the cell
    // fitted as the F key fits it, with the window's margin.
    std::optional<std::array<double, 4>> box;
    uint32_t width = 1200, height = 800;  // pixels
    bool grid = false;        // the grid and its label
    bool boxes = false;       // the cell's and its instances' boxes and labels
    bool texts = true;        // the layout's texts
};

// Draws the view of `design` as the canvas would and writes it to `path` as
// a PNG file. Needs no display. Returns the reason when the picture cannot be
// made or written (a size of 0 or past 16,384 pixels, no cell to show, an
// unwritable path).
std::optional<std::string> write_picture(db::Design design, const PictureOptions& options, const std::string& path);

}  // namespace viewer
