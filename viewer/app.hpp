#pragma once
// The viewer's application object: one design shown in a window. Its state is
// plain data (which cell is shown, the flattened cache, layer styles, pan and
// zoom, the display toggles); every frame the window asks it for its panels
// and its canvas, which it builds from that state and the frame's input.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"
#include "core/project/design.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/style.hpp"
#include "viewer/viewport.hpp"
#include "viewer/window.hpp"

namespace viewer {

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
    float frame_time_ms = 0;               // how long the previous frame took
    bool show_drc_boundaries = true;       // outline and label the cell and its instances
    bool show_instance_origins = true;     // flatten the contents of instances into the cache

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

    // Placed cells whose box is smaller than this on screen, on both axes,
    // are drawn as a summary: their box filled in each visible layer's fill
    // colour, weighted by how much of the box the layer covers. 0 draws
    // every shape.
    double summary_below_points = 3;

    // App: the frame, panels first (viewer/panels.cpp), then the canvas
    // (viewer/canvas.cpp).
    void panels(Ui& ui) override;
    void canvas(const Rect& area, const FrameInput& input, DrawList& out) override;

    // -- panels (viewer/panels.cpp)
    // A cell of the library with its name lower-cased once, for filtering.
    struct CellEntry {
        db::CellId id = db::CellId::detached();
        const db::Cell* cell;      // into the library, which the viewer keeps unchanged
        std::string lowered_name;
    };
    // One row of the cell list.
    struct CellRow {
        db::CellId id = db::CellId::detached();
        std::string label;  // "* name" for a top cell, "  name" otherwise
        bool selected = false;
        friend bool operator==(const CellRow&, const CellRow&) = default;
    };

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
    // Owned by the viewer and rebuilt in place by every call.
    const std::vector<CellRow>& cell_list_rows();

    // Sets show_instance_origins; when that changes it with a cell selected,
    // the cache is rebuilt for the selected cell.
    void set_show_instance_origins(bool on);

private:
    void draw_left_panel(Ui& ui);
    void draw_right_panel(Ui& ui);
    void draw_inspector_cell(Ui& ui, const CellEntry& entry);
    const std::vector<CellEntry>& sorted_cells();

    // Built on first use and kept: the design never changes while shown.
    std::optional<std::vector<CellEntry>> sorted_cells_;
    // Reused frame after frame, so that listing many cells stops allocating.
    std::vector<CellRow> cell_rows_;
    std::vector<int16_t> layer_numbers_;

public:
    // -- end of panels

    // -- canvas (viewer/canvas.cpp)
    // Outlines `box` (database units) in 1-point strokes and writes `text` on
    // its top edge, at a size proportional to the box's height (none below 6
    // points, at most 128) and only when that corner is near the canvas
    // `area`. A primary label is white-outlined, sits at the top-left corner
    // and also marks the world origin with a white dot when the origin is
    // within 50 points of `area`; a secondary one has a grey outline and sits
    // at the top-right corner.
    void draw_aabb_label(DrawList& out, const Rect& area, const geo::AABB& box, std::string_view text, Rgba colour,
                         bool primary) const;

    // The frame's shapes: the cache walked from the selected cell, skipping
    // placed cells outside `visible` or too small to hold a drawn shape, and
    // summarising those below summary_below_points.
    void draw_shapes(DrawList& out, const Rect& area, const geo::AABB& visible);

    // Draws `shapes`, already placed, in their layers' styles with the
    // current pan and zoom and the per-shape rules of the canvas: the cache
    // in its literal form, for designs small enough to flatten.
    void draw_flattened(DrawList& out, const Rect& area, std::span<const std::pair<int16_t, geo::Shape>> shapes) const;

private:
    // The frame's steps after the shapes, in drawing order.
    void draw_cell_boxes(DrawList& out, const Rect& area, const geo::AABB& visible) const;
    void draw_readouts(DrawList& out, const Rect& area, const FrameInput& input) const;

    // Scratch for the shapes, kept from frame to frame so that drawing
    // allocates only while a larger shape than any before comes along.
    std::vector<Point> canvas_points_;     // one shape's screen points
    std::vector<uint32_t> canvas_indices_;  // 0, 1, 2, ...: the indices of a mesh of separate triangles

    // What a frame needs to know of a list of shapes before looking at them,
    // worked out once per list (every placement of a cell's layer shares
    // one) in a single pass; the design never changes its shapes.
    //  - The larger side of the largest shape, so that a zoomed-out frame
    //    skips a whole layer of shapes too small to draw.
    //  - The box of every kCanvasChunk consecutive shapes, so that a frame
    //    skips the chunks outside the view without looking at their shapes,
    //    and shapes keep their order. Layouts are written region by region,
    //    so consecutive shapes tend to lie together.
    static constexpr uint32_t kCanvasChunk = 32;
    struct ShapeListIndex {
        uint32_t count = 0;
        int64_t largest = 0;             // database units
        std::vector<geo::AABB> chunks;   // unplaced; empty boxes for chunks without extent
    };
    std::unordered_map<const geo::Shape*, ShapeListIndex> canvas_shape_lists_;
    static void index_shapes(const geo::Shape* shapes, uint32_t count, ShapeListIndex& index);
    // Scratch for the hierarchy walk, kept from frame to frame.
    struct WalkFrame {
        uint32_t node;
        geo::Translate placement;
        uint32_t next_child;
    };
    std::vector<WalkFrame> canvas_walk_;
    std::vector<bool> canvas_on_path_;
    // The fill of each cache node's summary, as worked out in frame `frame`.
    struct Summary {
        uint64_t frame = 0;
        Rgba colour;
    };
    std::vector<Summary> canvas_summaries_;
    uint64_t canvas_frame_ = 0;

public:
    // -- end of canvas

private:
    // Frame timing: panels() notes the start, canvas() stores the time taken
    // once it has drawn, so the canvas shows the previous frame's time.
    void start_frame();
    void finish_frame();

    std::optional<double> frame_start_;  // seconds on the monotonic clock
};

// Roots of the hierarchy: the cells no instance places, ascending (Detached
// first, then by number). When every cell is placed somewhere (only a cyclic
// hierarchy does that), every cell is a root. An id that instances name but
// the library lacks is never a root.
std::vector<db::CellId> find_top_cells(const db::Library& library);

}  // namespace viewer
