#pragma once
// The viewer's application object: one design shown in a window. Its state is
// plain data (which cell is shown, the flattened cache, layer styles, pan and
// zoom, the display toggles); every frame the window asks it for its panels
// and its canvas, which it builds from that state and the frame's input.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"
#include "core/project/design.hpp"
#include "viewer/canvas.hpp"
#include "viewer/layer_list.hpp"
#include "viewer/canvas_tools.hpp"
#include "viewer/panel_rows.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/style.hpp"
#include "viewer/viewport.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

// Told a widget's name and where it now is (LayoutViewer::widget_reporter).
using WidgetReporter = std::function<void(std::string_view name, const Rect& rect)>;

class LayoutViewer final : public App {
public:
    // Takes the design, finds the top cells and selects the first of them.
    explicit LayoutViewer(db::Design design);

    db::Design design;                     // shown, never changed
    RenderCache render_cache;              // the selected cell flattened
    std::vector<db::CellId> top_cells;     // roots of the hierarchy, ascending
    std::string cell_filter;               // the cell list's filter text
    std::optional<db::CellId> selected_cell;
    ViewConfig view_config;                // style per layer number
    Viewport viewport;
    float frame_time_ms = 0;               // how long the previous frame took; in a window, how long the
                                           // window took to answer the last input (FrameInput::answered_ms)
    bool show_drc_boundaries = true;       // outline and label the cell and its instances
    bool show_instance_origins = true;     // flatten the contents of instances into the cache
    bool show_texts = true;                // draw the layout's texts
    bool tidy_labels = false;              // labels only where they fit and are free (CanvasScene::tidy_labels)
    // Levels of placements drawn: 0 shows the cell's own shapes with the
    // cells it places as their boxes, 1 those cells' shapes too, and so on;
    // none, every level.
    std::optional<uint32_t> max_depth;

    // Where the panels' widgets are, for a program that drives the window
    // from outside as a person would (a test clicking a cell row). When set,
    // the panels call it with a widget's name and its rectangle in window
    // coordinates whenever that rectangle differs from the one last reported
    // under the name, so a frame that moves nothing reports nothing. Names:
    //   filter, clear               the cell filter field and its clear button
    //   cell:NAME                   a row of the cell list, by the cell's name
    //   toggle:LABEL                a display toggle ("toggle:Show DRC Boundaries")
    //   layer:LABEL                 a layer's visibility check box, by its label
    //   tree:TEXT                   a node of the hierarchy tree, header or leaf
    //   inspector:TEXT              a header of the design inspector
    // Only widgets laid out in view are reported: a row scrolled or filtered
    // away keeps its last report. Where several widgets of one frame share a
    // name, the first laid out is reported. Empty (the default): nothing is
    // reported and nothing is kept.
    WidgetReporter widget_reporter;

    // Shows `cell`: collects the styles of every layer it uses, its own and
    // those of the cells it places (a style seen before keeps any change the
    // user made), and rebuilds the cache. Pan and zoom stay as they are.
    void set_selected_cell(db::CellId cell);

    // Rebuilds the cache for `cell` placed by `transform`: its shapes, then
    // (when show_instance_origins is set) those of each instance, depth-first
    // in instance order. A placement that would enter a cell already on the
    // path from `cell` is not followed, so cyclic hierarchies show each cell
    // once along every path. Ids not in the library contribute nothing. Writes
    // one warning for every placed polygon that fails to triangulate, as
    // rebuilding each placed copy would.
    void recursive_build_cache(db::CellId cell, const geo::Translate& transform);

    // Fits the selected cell, as drawn, to the canvas `area` (the F key):
    // its whole box centred, with a margin. Nothing without a selection or
    // when it draws nothing.
    void fit_selected_cell(const Rect& area);
    // Lets zooming out go as far as the selected cell needs to fit `area`
    // whole, below the viewport's usual smallest scale where it must.
    void update_min_scale(const Rect& area);
    // Set, the next frame fits the selected cell before it draws, as if F
    // had been pressed: for opening a window on a design wherever it lies.
    bool fit_next_frame = false;
    static constexpr float kFitMargin = 20;  // points left free around a fitted cell

    // The layout canvas (viewer/canvas.hpp): what it draws from frame to
    // frame, and its setting for when placed cells are summarised.
    LayoutCanvas layout_canvas;
    // Picking, rulers, the zoom box, keys, views to go back to, descending
    // (viewer/canvas_tools.hpp).
    CanvasTools tools;
    // What the canvas draws from: this viewer's state as it stands.
    CanvasScene canvas_scene() const;

    // App: the frame, panels first (viewer/panels.cpp), then the canvas:
    // pan, zoom and the grid, then the layout canvas over them.
    void panels(Ui& ui) override;
    void canvas(const Rect& area, const FrameInput& input, DrawList& out) override;

    // -- panels (viewer/panels.cpp)
    // The cell list's entries and rows (viewer/panel_rows.hpp).
    using CellEntry = viewer::CellEntry;
    using CellRow = viewer::CellRow;

    // The cell list: one selectable row per cell that passes `cell_filter`,
    // by name; a click selects the cell once the list is drawn.
    void draw_cell_selector(Ui& ui);

    // One node of the hierarchy tree: a header over the cell's instances
    // (children drawn only while it is open), or a selectable label for a
    // cell without instances. `label` replaces the cell's name; a click sets
    // `clicked`. A cell the library lacks draws nothing. The open part of
    // the tree below is drawn in one loop (HierarchyWalk), whatever its depth.
    void draw_hierarchy_node(Ui& ui, db::CellId cell, std::optional<std::string_view> label,
                             std::optional<db::CellId>& clicked);

    // The rows the cell list shows for the current filter and selection.
    // Owned by the viewer, and made again only when the filter, the
    // selection or the top cells have changed since the last call.
    const std::vector<CellRow>& cell_list_rows();

    // The number of levels of placements below the selected cell, as the
    // cache holds them (0 when it places nothing): the depth limit that
    // shows every level.
    uint32_t deepest_level();

    // Sets show_instance_origins; when that changes it with a cell selected,
    // the cache is rebuilt for the selected cell.
    void set_show_instance_origins(bool on);

private:
    void draw_left_panel(Ui& ui);
    // The layer list: a row per layer with its swatch and visibility, under
    // headers for the groups of a properties file.
    void draw_layer_list(Ui& ui);
    void draw_right_panel(Ui& ui);
    // The tree under every top cell, passing over the roots out of view.
    void draw_hierarchy(Ui& ui, std::optional<db::CellId>& clicked);
    // The inspector's section of one cell, the `index`th of sorted_cells().
    void draw_inspector_cell(Ui& ui, const CellEntry& entry, size_t index);
    // The instances of an inspected cell, passing over those out of view.
    void draw_inspector_instances(Ui& ui, const db::Cell& cell, size_t index);
    // The inspector's section on what is selected on the canvas.
    void draw_selection(Ui& ui);
    const std::vector<CellEntry>& sorted_cells();

    // Built on first use and kept: the design never changes while shown.
    std::optional<std::vector<CellEntry>> sorted_cells_;
    // The cell list's rows and what they were made for.
    std::vector<CellRow> cell_rows_;
    bool cell_rows_made_ = false;
    std::string cell_rows_filter_;
    std::optional<db::CellId> cell_rows_selected_;
    std::vector<db::CellId> cell_rows_top_cells_;
    std::vector<int16_t> layer_numbers_;
    // The layer list's rows (viewer/layer_list.hpp) and the number of styles they were made for.
    std::vector<LayerListRow> layer_rows_;
    bool layer_rows_made_ = false;
    size_t layer_rows_styles_ = 0;
    std::optional<std::pair<uint64_t, uint32_t>> deepest_;  // cache generation, deepest_level()

    // Long lists are laid out without visiting the rows out of view, which
    // needs to know which of those rows are open headers. A header changes
    // state only when clicked, so while drawn: each is remembered open or
    // closed as it was last laid out (never-seen ones are closed, as the
    // headers of these lists start).
    // Tree nodes by their place: the root's cell number, then the instance
    // indices down to the node. In this order a node's open children follow
    // it, in the order of their indices.
    std::set<std::vector<uint32_t>> open_tree_nodes_;
    std::vector<uint32_t> tree_key_;  // scratch
    // The rows of each cell's instances in the tree, made when the walk
    // first passes over some of them; the roots' rows, with the roots.
    std::unordered_map<const db::Cell*, RowIndex> tree_rows_;
    RowIndex root_rows_;
    std::vector<db::CellId> root_rows_of_;
    // The inspector's open cells, by index in sorted_cells(), and the open
    // instances of each.
    std::set<size_t> open_inspector_cells_;
    std::unordered_map<size_t, std::set<size_t>> open_inspector_instances_;

    void remember_tree_node(db::CellId root, std::span<const uint32_t> path, bool open);
    // The first child, at index `from` or after, of the open node at `path`
    // under `root` that is remembered open; `end` when none is.
    size_t next_open_tree_child(db::CellId root, std::span<const uint32_t> path, size_t from, size_t end);
    const RowIndex& tree_rows_of(const db::Cell& cell);

    // Passes `rect` to widget_reporter under the name `kind` + `name` when a
    // reporter is set, the name has not been reported this frame and its
    // rectangle has moved since it was last reported.
    void report_widget(std::string_view kind, std::string_view name, const Rect& rect);
    struct ReportedWidget {
        Rect rect;
        uint64_t frame = 0;  // the panel frame it was last laid out in
    };
    std::unordered_map<std::string, ReportedWidget> reported_widgets_;
    std::string report_name_;   // scratch
    uint64_t panel_frame_ = 0;  // counts calls of panels()

    // -- end of panels

    // Frame timing: panels() notes the start, canvas() stores the time taken
    // once it has drawn, so the canvas shows the previous frame's time.
    void start_frame();
    void finish_frame();

    std::optional<double> frame_start_;  // seconds on the monotonic clock
    bool frame_time_from_window_ = false;  // the window measures frames: the update's own time is not shown
};

// The characters beyond the window's base set (viewer/glyphs.hpp) that the
// viewer may show of `design`: those of the library's name, every cell's and
// every instance's name, and the names of the technology's layers and of
// their styles, which are all the design's own text the panels and the
// canvas show. The most used come first, at most kExtraGlyphLimit, for the
// window to bake (FontOptions::extra_glyphs). One pass over the names.
std::vector<char32_t> design_glyphs(const db::Design& design);

// The top cell that places the most shapes, its own and those of the cells
// it places (every copy of an array counting), as the viewer would draw it:
// the design of a file rather than a bookkeeping structure beside it. Among
// equals, one that holds or places anything comes before one that does not,
// then the first. None for an empty library.
std::optional<db::CellId> busiest_top_cell(const db::Library& library);

}  // namespace viewer
