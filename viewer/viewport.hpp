#pragma once
// Pan and zoom: the mapping between the layout's database units and screen
// points, and the background grid with its scale label.
//
// World y grows upwards, screen y downwards. The mapping is
//   screen = (offset.x + scale·x, offset.y − scale·y),
// so `offset` is where the world origin appears.

#include <algorithm>
#include <optional>
#include <string>

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"
#include "viewer/toolkit/draw_list.hpp"

namespace viewer {

struct Viewport {
    static constexpr double kMinScale = 0.0001;
    static constexpr double kMaxScale = 500;

    double scale = 0.1;        // screen points per database unit, within [min_scale, kMaxScale]
    // The smallest scale zooming goes to: kMinScale, or less while the shown
    // cell needs less to fit the canvas (the canvas sets it every frame).
    double min_scale = kMinScale;
    Point offset{400, 300};    // screen position of the world origin
    Point size{800, 600};      // size of the canvas, stored at the start of every frame

    // In 64-bit floating point, then rounded to 32-bit.
    Point world_to_screen(double x, double y) const;
    Point world_to_screen(geo::Vertex v) const { return world_to_screen(v.x, v.y); }
    // The screen rectangle of a box: its two corners mapped, min and max taken
    // per axis.
    Rect screen_rect(const geo::AABB& box) const;

    // The world point under a screen point, each coordinate truncated towards
    // zero and saturated at the 32-bit limits.
    geo::Vertex screen_to_world(Point p) const;
    // The world box that `area` shows.
    geo::AABB visible_world_box(const Rect& area) const;

    // Moves the view with the pointer while the canvas is dragged with the
    // secondary or middle button.
    void pan(Point drag_delta) { offset = {offset.x + drag_delta.x, offset.y + drag_delta.y}; }

    // One wheel notch is 50 points of `scroll`, and zooms by 5 %; several
    // notches at once zoom notch by notch, as many frames of one notch
    // would (what is left over a whole notch zooms by 0.1 % a point). The
    // scale stays within its limits, and the world point under `pointer`
    // stays under it. Nothing happens without a pointer or without scrolling.
    void zoom(std::optional<Point> pointer, float scroll);

    // Shows `box` (database units) whole, centred in `area` with `margin`
    // points free on every side: the largest scale at which it fits, within
    // the scale limits. A box without width or height is fitted by the
    // other side; a single point is centred at the current scale. An empty
    // box changes nothing.
    void fit(const geo::AABB& box, const Rect& area, float margin);

    // The grid behind the layout in `area`, for a technology of `dbu_uu`
    // database units per micrometre: lines a power of ten of micrometres
    // apart, at least 50 points on screen (each put on whole pixels), the
    // one through the origin brighter and wider, and the label "Grid: 1 µm" (or "Grid: 10 nm") at the top
    // left. With a `dbu_uu` of 0 there is no grid and no label. Without
    // `label` the lines only: the canvas writes the label over the layout.
    void draw_grid(DrawList& out, const Rect& area, double dbu_uu, bool label = true) const;
};

// The viewport's world-to-screen mapping, with the same arithmetic, inline:
// it runs for every vertex drawn. A thumbnail's grid is drawn through one
// too, its fields set to map the node's box onto the grid's cells.
struct ScreenMap {
    double ox, oy, scale;

    explicit ScreenMap(const Viewport& vp)
        : ox(static_cast<double>(vp.offset.x)), oy(static_cast<double>(vp.offset.y)), scale(vp.scale) {}
    Point operator()(geo::Vertex v) const {
        return {static_cast<float>(ox + scale * v.x), static_cast<float>(oy - scale * v.y)};
    }
    Rect rect(const geo::AABB& box) const {
        const Point a = (*this)(box.min), b = (*this)(box.max);
        return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
};

// Disjoint from the visible box: the box is not drawn. An empty box, with
// min.x at the top of the range, is always outside.
inline bool outside(const geo::AABB& box, const geo::AABB& visible) {
    return box.max.x < visible.min.x || box.min.x > visible.max.x || box.max.y < visible.min.y ||
           box.min.y > visible.max.y;
}

// The grid step in micrometres: the smallest of 0.001, 0.01, ... whose
// screen size dbu_uu · scale · step is at least 50 points. None when
// dbu_uu · scale is not a positive number, where no step would do.
std::optional<double> grid_step_microns(double dbu_uu, double scale);

// "Grid: 10 µm" for steps of a micrometre and more, "Grid: 10 nm" below.
std::string grid_label(double step_microns);

}  // namespace viewer
