#pragma once
// Rulers: a measured line between two points of the shown cell, labelled
// with how far apart they are in x, in y and in a straight line, in
// micrometres to the database unit.

#include <string>

#include "core/geo/vertex.hpp"
#include "viewer/viewport.hpp"
#include "viewer/toolkit/draw_list.hpp"

namespace viewer {

struct Ruler {
    geo::Vertex a, b;  // shown cell's coordinates
    friend bool operator==(const Ruler&, const Ruler&) = default;
};

// "dx 1.250  dy -0.300  d 1.285 µm": b minus a, and the length.
std::string ruler_label(const Ruler& ruler, double dbu_uu);

// The ruler on the canvas `area`: its line with a tick across each end and
// its label at the middle, on a dark backing so that it reads over any
// layer. Nothing when both ends are far outside the canvas.
void draw_ruler(const Viewport& viewport, const Rect& area, const Ruler& ruler, double dbu_uu, DrawList& out);

}  // namespace viewer
