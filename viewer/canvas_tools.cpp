/*
 * Turns one frame's input into picks, rulers and view changes for the layout canvas, then draws
 * the marks on top. The view about to change is saved before the viewport moves, clicks, drags and
 * keys are handled after it has moved, and drawing comes last and changes nothing. Both input
 * steps first compare the shown cell and the cache generation with those the state was made for,
 * and drop what no longer fits. Selection outlines and rulers are kept in the shown cell's
 * coordinates, so they follow pan and zoom; only the zoom box is kept in screen coordinates.
 */
#include "viewer/canvas_tools.hpp"

#include <cmath>
#include <utility>

#include "viewer/app.hpp"
#include "viewer/label_space.hpp"
#include "viewer/pick_text.hpp"

namespace viewer {
namespace {

constexpr Rgba kHighlight = Rgba::opaque(255, 80, 255);
constexpr Rgba kBoxStroke = Rgba::opaque(255, 255, 255);
// A straight alpha of 28 out of 255, about 11 percent, keeps the layout visible through the box.
constexpr Rgba kBoxFill = Rgba::from_straight(255, 255, 255, 28);
constexpr Rgba kSnapMark = Rgba::opaque(255, 220, 80);
constexpr Rgba kHoverText = Rgba::opaque(200, 200, 200);  // grey, as the read-outs are white
constexpr float kHighlightStroke = 2;

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

PickScene scene_of(const LayoutViewer& v) { return {v.design.library, v.render_cache, v.view_config}; }

const db::Cell* shown_cell(const LayoutViewer& v) {
    return v.selected_cell ? v.design.library.get_cell(*v.selected_cell) : nullptr;
}

}  // namespace

View CanvasTools::view_of(const LayoutViewer& viewer) const {
    return {viewer.selected_cell, viewer.viewport.scale, viewer.viewport.offset};
}

void CanvasTools::before_view_changes(LayoutViewer& viewer, const FrameInput& input) {
    // Runs ahead of the pushes below, so a cell chosen elsewhere gets its history entry before any
    // view of the new cell does.
    follow_cell(viewer);
    // A drag is one gesture until its buttons are let go; turns of the wheel
    // are one until something else changes the view.
    if (!input.secondary_down && !input.middle_down && gesture_ == Gesture::Drag) gesture_ = Gesture::None;
    // A fit is saved each time it is requested, while a drag or a run of wheel turns saves only
    // the view it began from: ten wheel turns in a row add one entry.
    if (input.fit_requested) {
        history_.push(view_of(viewer));
        gesture_ = Gesture::None;
    } else if (input.drag_delta != Point{} && gesture_ != Gesture::Drag) {
        history_.push(view_of(viewer));
        gesture_ = Gesture::Drag;
    } else if (input.pointer && input.scroll_y != 0 && gesture_ != Gesture::Wheel) {
        history_.push(view_of(viewer));
        gesture_ = Gesture::Wheel;
    }
}

// A cell chosen elsewhere (the cell list, the tree) starts afresh, and the
// view it replaced is one to go back to; so does a rebuilt cache.
void CanvasTools::follow_cell(LayoutViewer& viewer) {
    // The first call has no earlier cell to return to, so it only records the current one. On a
    // later change the descents go too, since they lead up from a cell that is no longer shown.
    if (!shown_known_ || shown_ != viewer.selected_cell) {
        if (shown_known_) {
            history_.push({shown_, viewer.viewport.scale, viewer.viewport.offset});
            descents_.clear();
        }
        shown_ = viewer.selected_cell;
        shown_known_ = true;
        clear();
    }
    // A Pick refers to shapes and instances by pointer, so one made against an earlier generation
    // is dropped, not kept. Resetting hover_at_ forces a new pick even if the pointer has not
    // moved.
    if (generation_ != viewer.render_cache.generation()) {
        generation_ = viewer.render_cache.generation();
        select(viewer, std::nullopt);
        hover_line_.clear();
        hover_at_.reset();
    }
}

void CanvasTools::handle(LayoutViewer& viewer, const Rect& area, const FrameInput& input) {
    follow_cell(viewer);
    area_ = area;
    Viewport& viewport = viewer.viewport;

    // Keys.
    const auto moved = [&] {
        // Must run before the viewport is changed, as it saves the view as it stands. Ending the
        // gesture lets a wheel turn that follows save an entry of its own.
        history_.push(view_of(viewer));
        gesture_ = Gesture::None;
    };
    if (input.pressed(Key::Escape)) {
        clear();
        // With the press gone, letting the button go later counts neither as a click nor as the
        // end of a drag.
        press_.reset();
        zoom_box_.reset();
    }
    if (input.pressed(Key::R)) {
        ruler_mode_ = !ruler_mode_;
        // Drops the half-made ruler in either direction of the switch; finished rulers stay until
        // clear().
        ruler_start_.reset();
        live_ruler_.reset();
        snap_mark_.reset();
    }
    // Opposite arrows pressed in the same frame cancel to 0, and then no history entry is made.
    const float fx = (input.pressed(Key::Right) ? kPanFraction : 0) - (input.pressed(Key::Left) ? kPanFraction : 0);
    const float fy = (input.pressed(Key::Down) ? kPanFraction : 0) - (input.pressed(Key::Up) ? kPanFraction : 0);
    if (fx != 0 || fy != 0) {
        moved();
        pan_by(viewport, area, fx, fy);
    }
    if (input.pressed(Key::Plus) != input.pressed(Key::Minus)) {
        moved();
        zoom_about_centre(viewport, area, input.pressed(Key::Plus) ? kZoomStep : 1 / kZoomStep);
    }
    if (input.pressed(Key::B) || input.pressed(Key::Backspace)) back(viewer);
    if (input.pressed(Key::D) || input.pressed(Key::Enter)) descend(viewer);
    if (input.pressed(Key::U)) go_up(viewer);

    // The primary button: a press on the canvas starts a gesture, which its
    // release ends as a click or, once it moved further than kClickSlop, a drag.
    if (input.primary_pressed && input.pointer && area.contains(*input.pointer))
        press_ = Press{*input.pointer, input.shift, false};
    // Once set, dragged stays set, so returning to the start does not make a click again. With a
    // slop of 4, a move of (2, 3) is about 3.6 points and still a click; (3, 3) is about 4.2 and a
    // drag.
    if (press_ && input.pointer && distance(*input.pointer, press_->at) > kClickSlop) press_->dragged = true;
    if (press_ && press_->dragged && input.pointer) {
        if (press_->shift) {
            const Point a = press_->at, b = *input.pointer;
            // Sorting the corners lets the drag run in any direction: from (30, 40) to (10, 60)
            // gives the box (10, 40) to (30, 60).
            zoom_box_ = Rect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
        } else if (ruler_mode_) {
            live_ruler_ = Ruler{snapped(viewer, press_->at), snapped(viewer, *input.pointer)};
        }
    }
    // Testing primary_down as well ends the gesture even when no release was reported for it.
    if (press_ && (input.primary_released || !input.primary_down)) {
        // Takes the press out first, so the hover code further down already sees the button as
        // free in this frame.
        const Press press = *std::exchange(press_, std::nullopt);
        const Point end = input.pointer.value_or(press.at);
        zoom_box_.reset();
        if (!press.dragged) {
            if (!ruler_mode_) {
                select_at(viewer, press.at);
            } else if (!ruler_start_) {
                ruler_start_ = snapped(viewer, press.at);
            } else {
                rulers_.push_back({*ruler_start_, snapped(viewer, press.at)});
                ruler_start_.reset();
                live_ruler_.reset();
            }
        } else if (press.shift) {
            // Both sides must reach kMinBox: a box of 40 by 3 points leaves the view and the
            // history alone.
            if (std::abs(end.x - press.at.x) >= kMinBox && std::abs(end.y - press.at.y) >= kMinBox)
                zoom_to_box(viewer, area, press.at, end);
        } else if (ruler_mode_) {
            add_ruler(viewer, press.at, end);
            live_ruler_.reset();
        }
    }

    // The pointer over the canvas: what is under it, and in ruler mode where
    // it snaps to (the live end of a ruler begun with a click).
    const bool over = input.pointer && area.contains(*input.pointer);
    if (over && ruler_mode_) {
        const geo::Vertex at = snapped(viewer, *input.pointer);
        snap_mark_ = at;
        if (ruler_start_) live_ruler_ = Ruler{*ruler_start_, at};
    } else {
        snap_mark_.reset();
    }
    if (!over || press_) {
        if (!over) {
            hover_line_.clear();
            hover_at_.reset();
        }
        // While a press is under way over the canvas, the hover line keeps its last text and no
        // picking is done.
        return;
    }
    const geo::Vertex world = viewport.screen_to_world(*input.pointer);
    // The scale is compared too because the pick's reach depends on it: 3 points cover 6 layout
    // units at scale 0.5 but 1.5 at scale 2.
    if (hover_at_ == world && hover_scale_ == viewport.scale && hover_generation_ == viewer.render_cache.generation())
        return;
    hover_at_ = world;
    hover_scale_ = viewport.scale;
    hover_generation_ = viewer.render_cache.generation();
    const std::optional<Pick> pick = picker_.pick(scene_of(viewer), world, kPickPoints / viewport.scale);
    hover_line_ = pick ? pick_summary(*pick, viewer.design, viewer.view_config, shown_cell(viewer)) : std::string();
}

void CanvasTools::select_at(LayoutViewer& viewer, Point at) {
    const geo::Vertex world = viewer.viewport.screen_to_world(at);
    select(viewer, picker_.pick(scene_of(viewer), world, kPickPoints / viewer.viewport.scale));
}

void CanvasTools::select(LayoutViewer& viewer, std::optional<Pick> pick) {
    selection_ = std::move(pick);
    // The old lines and outlines go before the early return, so selecting nothing also removes the
    // highlight.
    selection_lines_.clear();
    highlight_.clear();
    if (!selection_) return;
    selection_lines_ = pick_lines(*selection_, viewer.design, viewer.view_config, shown_cell(viewer));
    if (selection_->kind == Pick::Kind::Shape && selection_->shape != nullptr) {
        highlight_ = shape_outlines(*selection_->shape);
        // The outlines come in the shape's own coordinates; the placement carries them into the
        // shown cell's, which draw() expects.
        for (std::vector<geo::Vertex>& outline : highlight_)
            for (geo::Vertex& v : outline) v = selection_->placement.apply(v);
    } else if (selection_->kind == Pick::Kind::Placement && !selection_->box.is_empty()) {
        const geo::AABB& b = selection_->box;
        // The corners go round the edge, so the closed polyline does not cross itself: a box from
        // (0, 0) to (4, 2) gives (0, 0), (4, 0), (4, 2), (0, 2).
        highlight_.push_back({b.min, {b.max.x, b.min.y}, b.max, {b.min.x, b.max.y}});
    }
}

geo::Vertex CanvasTools::snapped(LayoutViewer& viewer, Point at) {
    const geo::Vertex world = viewer.viewport.screen_to_world(at);
    const std::optional<Snap> snap = picker_.snap(scene_of(viewer), world, kSnapPoints / viewer.viewport.scale);
    return snap ? snap->at : world;
}

void CanvasTools::add_ruler(LayoutViewer& viewer, Point from, Point to) {
    rulers_.push_back({snapped(viewer, from), snapped(viewer, to)});
}

void CanvasTools::zoom_to_box(LayoutViewer& viewer, const Rect& area, Point a, Point b) {
    const geo::Vertex p = viewer.viewport.screen_to_world(a), q = viewer.viewport.screen_to_world(b);
    // The corners are sorted again after conversion, so neither the drag's direction nor that of
    // the axes matters.
    const geo::AABB box{{std::min(p.x, q.x), std::min(p.y, q.y)}, {std::max(p.x, q.x), std::max(p.y, q.y)}};
    history_.push(view_of(viewer));
    gesture_ = Gesture::None;
    viewer.viewport.fit(box, area, 0);
}

bool CanvasTools::can_descend() const {
    // The front of the path is the placement made directly in the shown cell, so each descent goes
    // down one level, however deep the picked shape lies.
    return selection_ && !selection_->path.empty() && selection_->path.front().instance != nullptr;
}

void CanvasTools::show_cell(LayoutViewer& viewer, std::optional<db::CellId> cell) {
    if (cell && cell != viewer.selected_cell) viewer.set_selected_cell(*cell);
    // Recording the cell here keeps follow_cell() from taking the change for one made elsewhere,
    // which would add a second history entry and forget the descents.
    shown_ = viewer.selected_cell;
    shown_known_ = true;
    clear();
}

void CanvasTools::descend(LayoutViewer& viewer) {
    if (!can_descend() || !viewer.design.library.get_cell(selection_->path.front().instance->cell_id)) return;
    // Copied, because show_cell() clears the selection that holds the path.
    const PickStep step = selection_->path.front();
    const View parent = view_of(viewer);
    history_.push(parent);
    gesture_ = Gesture::None;
    descents_.push_back({parent});
    // Worked out while the parent is still shown, since it places the child in the parent's
    // coordinates.
    const geo::Translate placed = viewer.render_cache.root_placement() + step.instance->copy(step.copy);
    show_cell(viewer, step.instance->cell_id);
    Viewport& viewport = viewer.viewport;
    if (!step.instance->is_complex() && placed.orientation.code() == geo::Orientation::R0) {
        // The cell's origin goes where the placement put it: nothing moves.
        viewport.offset = viewport.world_to_screen(placed.offset);
    } else if (!area_.is_empty()) {
        viewer.fit_selected_cell(area_);
    }
}

void CanvasTools::go_up(LayoutViewer& viewer) {
    if (descents_.empty()) return;
    const View parent = descents_.back().view;
    descents_.pop_back();
    show_cell(viewer, parent.cell);
    // Set after show_cell(), so the saved view stands whatever the change of cell did to the
    // viewport.
    viewer.viewport.scale = parent.scale;
    viewer.viewport.offset = parent.offset;
    // Going back from here leads to the view before the descent, not to this one again.
    if (history_.last() != nullptr && *history_.last() == parent) history_.pop();
}

void CanvasTools::back(LayoutViewer& viewer) {
    // The current view is not saved, so going back cannot be reversed; an empty history leaves
    // everything as it is.
    const std::optional<View> view = history_.pop();
    if (!view) return;
    if (view->cell != viewer.selected_cell) {
        show_cell(viewer, view->cell);
        // Back into a cell descended from: that descent is undone.
        if (!descents_.empty() && descents_.back().view.cell == view->cell) descents_.pop_back();
    }
    viewer.viewport.scale = view->scale;
    viewer.viewport.offset = view->offset;
    gesture_ = Gesture::None;
}

void CanvasTools::clear() {
    // The history, the descents and a press under way are left alone; Escape drops the press
    // itself.
    selection_.reset();
    selection_lines_.clear();
    highlight_.clear();
    rulers_.clear();
    ruler_mode_ = false;
    ruler_start_.reset();
    live_ruler_.reset();
    snap_mark_.reset();
}

void CanvasTools::draw(const Viewport& viewport, const Rect& area, double dbu_uu, DrawList& out) const {
    std::vector<Point> points;
    for (const std::vector<geo::Vertex>& outline : highlight_) {
        points.clear();
        for (const geo::Vertex v : outline) points.push_back(viewport.world_to_screen(v));
        out.polyline(points, true, Rgba::transparent(), kHighlightStroke, kHighlight);
    }
    if (selection_ && selection_->kind == Pick::Kind::Text) {
        // select() makes no outline for a text, so it is marked by a 10-point square around its
        // box's minimum corner, the same size at any zoom.
        const Point p = viewport.world_to_screen(selection_->box.min);
        out.rect({{p.x - 5, p.y - 5}, {p.x + 5, p.y + 5}}, 0, Rgba::transparent(), kHighlightStroke, kHighlight);
    }
    for (const Ruler& r : rulers_) draw_ruler(viewport, area, r, dbu_uu, out);
    if (live_ruler_) draw_ruler(viewport, area, *live_ruler_, dbu_uu, out);
    if (snap_mark_) {
        const Point p = viewport.world_to_screen(*snap_mark_);
        out.rect({{p.x - 4, p.y - 4}, {p.x + 4, p.y + 4}}, 0, Rgba::transparent(), 1.5f, kSnapMark);
    }
    if (zoom_box_) out.rect(*zoom_box_, 0, kBoxFill, 1, kBoxStroke);
    // Read-outs of their own, on plates as the others are.
    const auto readout = [&](Point at, TextAnchor anchor, const std::string& text, Rgba colour) {
        // The plate goes first so that the text lies on top; it is measured with the same size,
        // font and anchor the text is drawn with, or the two would not line up.
        draw_plate(out, text_box(at, anchor, text_width(text, 12, FontFamily::Monospace), 12));
        out.text(at, anchor, text, 12, FontFamily::Monospace, colour);
    };
    if (ruler_mode_)
        readout({area.min.x + 10, area.min.y + 28}, TextAnchor::TopLeft, "Ruler: click two points or drag (R or Esc leaves)",
                kSnapMark);
    // Above the pointer's position in the read-outs.
    if (!hover_line_.empty()) readout({area.min.x + 10, area.max.y - 62}, TextAnchor::BottomLeft, hover_line_, kHoverText);
}

}  // namespace viewer
