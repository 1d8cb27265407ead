#pragma once
// What the canvas does with the primary button and the keys, beyond the pan,
// zoom and fit of the viewport: picking a shape or a placement and saying
// what it is, rulers, zooming to a box drawn with the pointer, moving the
// view by keys, going back to earlier views, and descending into a placed
// cell and back up. Its state is plain data; each frame it reads the
// FrameInput, changes the viewer's view or shown cell, and draws its marks
// over the layout's picture.
//
// Controls (the viewport's own stay as they are: right or middle drag pans,
// the wheel zooms about the pointer, F fits):
//   click                  select what is under the pointer (empty space: nothing)
//   Shift + drag           zoom to the box drawn
//   R                      ruler mode on or off; in it a click starts a ruler and the next ends it, or a drag
//                          draws one; ends snap to the corners and edges of visible shapes
//   arrows                 move the view a quarter of the canvas
//   + / -                  zoom in / out by 2 about the centre
//   B or Backspace         back to the previous view
//   D or Enter             descend into the selected placement (the one the selected shape lies in)
//   U                      up to the cell shown before descending, as it was seen
//   Escape                 clear the selection and the rulers, leave ruler mode
// Nothing here costs anything while unused but the pick of the shape under
// a moving pointer, for the read-out.

#include <optional>
#include <string>
#include <vector>

#include "core/geo/vertex.hpp"
#include "core/library/cell_id.hpp"
#include "viewer/pick.hpp"
#include "viewer/ruler.hpp"
#include "viewer/view_history.hpp"
#include "viewer/viewport.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

class LayoutViewer;  // viewer/app.hpp

class CanvasTools {
public:
    static constexpr float kClickSlop = 4;     // points a press may move and still be a click
    static constexpr float kPickPoints = 3;    // a shape this near the pointer is under it
    static constexpr float kSnapPoints = 6;    // ruler ends snap to outlines this near
    static constexpr float kPanFraction = 0.25f;  // of the canvas, per arrow key
    static constexpr double kZoomStep = 2;     // per + or - key
    static constexpr float kMinBox = 4;        // points: a smaller zoom box is taken for a click

    // Before the frame's fit, pan and zoom: remembers the view they are
    // about to change, once per gesture.
    void before_view_changes(LayoutViewer& viewer, const FrameInput& input);
    // After them: clicks, drags and keys.
    void handle(LayoutViewer& viewer, const Rect& area, const FrameInput& input);
    // Over the picture: the selection's outline, the rulers, the box being
    // drawn, the snapped point, and the line naming what is under the pointer.
    void draw(const Viewport& viewport, const Rect& area, double dbu_uu, DrawList& out) const;

    const std::optional<Pick>& selection() const { return selection_; }
    // The inspector's lines for the selection (viewer/pick_text.hpp).
    const std::vector<std::string>& selection_lines() const { return selection_lines_; }
    // The one-line name of what is under the pointer; empty over nothing.
    const std::string& hover_line() const { return hover_line_; }
    const std::vector<Ruler>& rulers() const { return rulers_; }
    bool ruler_mode() const { return ruler_mode_; }
    const ViewHistory& history() const { return history_; }

    // Selects what lies under the canvas point `at` (window coordinates),
    // or nothing.
    void select_at(LayoutViewer& viewer, Point at);
    // A ruler from one canvas point to another, each end snapped.
    void add_ruler(LayoutViewer& viewer, Point from, Point to);
    // Shows the canvas box from `a` to `b` (window coordinates) whole.
    void zoom_to_box(LayoutViewer& viewer, const Rect& area, Point a, Point b);
    // A canvas point snapped to the nearest outline within kSnapPoints, in
    // the shown cell's coordinates.
    geo::Vertex snapped(LayoutViewer& viewer, Point at);

    // Whether the selection lies in (or is) a placement of the shown cell.
    bool can_descend() const;
    bool can_go_up() const { return !descents_.empty(); }
    // Shows the cell of that placement as the top; a placement that only
    // moves it keeps it where it was on the canvas, any other is fitted.
    void descend(LayoutViewer& viewer);
    // Back to the cell shown before the last descent, as it was seen.
    void go_up(LayoutViewer& viewer);
    // Back to the view before the last change, in its cell.
    void back(LayoutViewer& viewer);
    // Clears the selection and the rulers and leaves ruler mode.
    void clear();

private:
    void select(LayoutViewer& viewer, std::optional<Pick> pick);
    void show_cell(LayoutViewer& viewer, std::optional<db::CellId> cell);
    View view_of(const LayoutViewer& viewer) const;
    void follow_cell(LayoutViewer& viewer);

    Picker picker_;
    Rect area_;  // the canvas as last seen: descending before the next frame fits into it

    std::optional<Pick> selection_;
    std::vector<std::string> selection_lines_;
    std::vector<std::vector<geo::Vertex>> highlight_;  // the selection's outlines, shown cell's coordinates

    // Hover: the pick under the pointer, made again when the world point
    // under it or the cache changes.
    std::string hover_line_;
    std::optional<geo::Vertex> hover_at_;
    double hover_scale_ = 0;
    uint64_t hover_generation_ = ~uint64_t{0};

    std::vector<Ruler> rulers_;
    bool ruler_mode_ = false;
    std::optional<geo::Vertex> ruler_start_;  // a ruler begun with a click
    std::optional<Ruler> live_ruler_;         // the one following the pointer
    std::optional<geo::Vertex> snap_mark_;    // where the pointer snaps to, in ruler mode

    // The primary button's gesture, from its press on the canvas.
    struct Press {
        Point at;
        bool shift = false;
        bool dragged = false;
    };
    std::optional<Press> press_;
    std::optional<Rect> zoom_box_;  // screen

    ViewHistory history_;
    enum class Gesture : uint8_t { None, Drag, Wheel };
    Gesture gesture_ = Gesture::None;
    struct Descent {
        View view;  // the parent as it was seen
    };
    std::vector<Descent> descents_;
    // The cell and the cache the tools' state was made for: a cell chosen in
    // the panels clears it (and is remembered as a view to go back to).
    std::optional<db::CellId> shown_;
    bool shown_known_ = false;
    uint64_t generation_ = ~uint64_t{0};
};

}  // namespace viewer
