#pragma once
// The viewer's application object: one design shown in a window. Its state is
// plain data (which cell is shown, the flattened cache, layer styles, pan and
// zoom, the display toggles); every frame the window asks it for its panels
// and its canvas, which it builds from that state and the frame's input.

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"
#include "core/project/design.hpp"
#include "viewer/panel_rows.hpp"
#include "viewer/raster.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/style.hpp"
#include "viewer/viewport.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

struct LayerPaints;  // viewer/canvas.cpp: how each layer is drawn in one frame
struct ScreenMap;    // viewer/canvas.cpp: database units to pixels

// An array placement as a walk meets it: where its copies lie in the walk's
// coordinates and which of them reach into the view, worked out from its
// lattice without looking at the copies out of view.
class ArrayView {
public:
    // The array child `c` of a node placed by `parent`, seen through
    // `visible` (the walk's coordinates).
    ArrayView(const RenderCache::Child& c, const geo::Translate& parent, const RenderCache::Node& child,
              const geo::AABB& visible);
    // The box of all copies, when the placed cell's box is known and no copy
    // wraps a coordinate.
    std::optional<geo::AABB> all_copies;
    // More copies reach into the view than it has pixels over the array, at
    // `scale` points per unit: drawing them one by one would cost more than
    // their summary.
    bool dense(double scale) const;
    // How much of the lattice the copies' boxes cover, from 0 to 1.
    double density() const;
    // The first copy, row by row, from index `from` on, that reaches into the
    // view; none when no further one does.
    std::optional<uint64_t> next_in_view(uint64_t from) const;

private:
    // The columns of row `j` whose copies reach into the view, as [first, last].
    std::pair<int64_t, int64_t> row_in_view(int64_t j) const;

    const RenderCache::Child& child_;
    geo::AABB visible_;
    geo::Vertex column_step_, row_step_;   // in the walk's coordinates
    std::optional<geo::AABB> first_box_;   // the first copy's box, in the walk's coordinates
};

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

    // Placed cells whose box is smaller than this on screen, on both axes,
    // are drawn as a summary: their box filled in each visible layer's fill
    // colour, weighted by how much of the box the layer covers. So is a
    // placed cell that places nothing, whose shapes are all under a pixel
    // and more than the pixels of its box. 0 draws every shape.
    double summary_below_points = 3;

    // App: the frame, panels first (viewer/panels.cpp), then the canvas
    // (viewer/canvas.cpp).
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

    // Sets show_instance_origins; when that changes it with a cell selected,
    // the cache is rebuilt for the selected cell.
    void set_show_instance_origins(bool on);

private:
    void draw_left_panel(Ui& ui);
    void draw_right_panel(Ui& ui);
    // The tree under every top cell, passing over the roots out of view.
    void draw_hierarchy(Ui& ui, std::optional<db::CellId>& clicked);
    // The inspector's section of one cell, the `index`th of sorted_cells().
    void draw_inspector_cell(Ui& ui, const CellEntry& entry, size_t index);
    // The instances of an inspected cell, passing over those out of view.
    void draw_inspector_instances(Ui& ui, const db::Cell& cell, size_t index);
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

    // The frame's shapes, drawn into `out` (reset to `area` by the caller):
    // the cache walked from the selected cell, skipping placed cells outside
    // `visible` and summarising those too small to show their shapes.
    void draw_shapes(Raster& out, const Rect& area, const geo::AABB& visible);

    // Draws `shapes`, already placed, into `out` in their layers' styles with
    // the current pan and zoom and the per-shape rules of the canvas: the
    // cache in its literal form, for designs small enough to flatten.
    void draw_flattened(Raster& out, const Rect& area, std::span<const std::pair<int16_t, geo::Shape>> shapes) const;

private:
    // The frame's steps after the shapes, in drawing order.
    void draw_cell_boxes(DrawList& out, const Rect& area, const geo::AABB& visible);
    void draw_readouts(DrawList& out, const Rect& area, const FrameInput& input) const;
    // Sets the rank of every layer the selected cell holds: the order its
    // planes are laid down in.
    void rank_layers(std::array<LayerLook, 256>& looks) const;

    // Scratch for the shapes, kept from frame to frame so that drawing
    // allocates only while a larger shape than any before comes along.
    std::vector<Point> canvas_points_;  // one shape's screen points

    // What a frame needs to know of a list of shapes before looking at them,
    // worked out once per list (every placement of a cell's layer shares
    // one) in a single pass; the design never changes its shapes: the box of
    // every kCanvasChunk consecutive shapes, so that a frame skips the chunks
    // outside the view without looking at their shapes. Layouts are written
    // region by region, so consecutive shapes tend to lie together.
    static constexpr uint32_t kCanvasChunk = 32;
    struct ShapeListIndex {
        uint32_t count = 0;
        std::vector<geo::AABB> chunks;   // unplaced; empty boxes for chunks without extent
    };
    std::unordered_map<const geo::Shape*, ShapeListIndex> canvas_shape_lists_;
    // The same for the lists the cache made itself, which last only as long
    // as one build of it: dropped when the cache changes.
    std::unordered_map<const geo::Shape*, ShapeListIndex> canvas_made_lists_;
    uint64_t canvas_made_generation_ = 0;
    static void index_shapes(const geo::Shape* shapes, uint32_t count, ShapeListIndex& index);
    // Scratch for a walk through the hierarchy, kept from frame to frame.
    struct WalkFrame {
        uint32_t node;
        geo::Translate placement;
        uint32_t next_child;
        uint64_t next_copy = 0;  // of the child at next_child, an array's copies row by row
    };
    // A placed cell as drawn: the node, where and how it is placed.
    struct Placed {
        uint32_t node;
        int32_t x, y;
        uint8_t orientation;
        friend bool operator==(const Placed&, const Placed&) = default;
    };
    struct PlacedHash {
        size_t operator()(const Placed& p) const {
            uint64_t h = (uint64_t{p.node} << 3 | p.orientation) * 0x9E3779B97F4A7C15ull;
            h ^= (static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32 | static_cast<uint32_t>(p.y)) + (h << 6) + (h >> 2);
            return static_cast<size_t>(h * 0xFF51AFD7ED558CCDull);
        }
    };
    static constexpr double kStackedPoints = 16;  // placed cells at least this large are drawn once per placement
    struct WalkScratch {
        std::vector<WalkFrame> stack;
        std::vector<bool> on_path;
        std::unordered_set<Placed, PlacedHash> drawn;  // the large placed cells drawn in this walk
    };
    // Where a walk draws: the raster, the layers' paints, the mapping from
    // database units to its pixels, the world box it shows, and whether
    // placed cells too small to show their shapes are summarised (below
    // `summary_below` pixels both ways) or, a little larger, drawn from
    // their thumbnails.
    struct WalkTarget {
        Raster& out;
        const LayerPaints& paints;
        const ScreenMap& map;
        geo::AABB visible;
        double summary_below = 0;
        bool summaries = false;
        bool thumbnails = true;
        bool root_thumbnail = true;  // the root too may be drawn from its thumbnail (not while making that)
    };
    void walk_nodes(const WalkTarget& target, const geo::Translate& root_placement, WalkScratch& scratch);
    void draw_array_summary(Raster& out, const WalkTarget& target, const RenderCache::Node& child,
                            const ArrayView& array);
    // Whether a node `w` x `h` pixels on screen costs less drawn from its
    // thumbnail than shape by shape, counting the shapes it places too or
    // (`own`) only its own.
    bool crowded(const RenderCache::Node& node, double w, double h, bool own = false) const;
    WalkScratch canvas_walk_;
    uint32_t canvas_walk_root_ = 0;  // the node a walk starts from: the selected cell's, but while a thumbnail is made

    // A placed cell up to kThumbnailCells pixels across that holds more
    // shapes than pixels is drawn from a picture of it made once: its
    // layers' pixels on a grid about as fine as the stamp needs, with
    // coarser copies of it.
    static constexpr int kThumbnailCells = 256;        // a placed cell is stamped up to this many pixels across
    static constexpr int kRootThumbnailCells = 1024;   // the shown cell itself, when its own shapes crowd it
    struct Thumbnail {
        int cells = 0;              // on the longer side; 0 until made
        geo::AABB box;              // the node's, unplaced
        double cells_per_unit = 0;  // at level 0
        struct Level {
            int nx, ny;             // cells across and down
            size_t offset;          // of its first cell in each layer's `cells`
        };
        std::vector<Level> levels;  // level 0 first, each half the one before, down to one cell
        struct Layer {
            int16_t layer;
            std::vector<uint8_t> cells;  // every level's, level 0 first
            // Per level, made when a stamp first uses it: its cells, then
            // three copies of them, each cell merged with its right
            // neighbour, its lower one, or those and the corner between.
            std::vector<std::vector<uint8_t>> merged;
        };
        std::vector<Layer> layers;
    };
    struct CanvasThumbnailKey {
        uint64_t cache_generation = 0;
        uint64_t fills = 0;
        friend bool operator==(const CanvasThumbnailKey&, const CanvasThumbnailKey&) = default;
    };
    Thumbnail& thumbnail(uint32_t node, double pixels);
    static const std::vector<uint8_t>& merged_copies(Thumbnail::Layer& layer, const Thumbnail::Level& lv, size_t level);
    void stamp(Raster& out, const LayerPaints& paints, const ScreenMap& map, Thumbnail& t,
               const geo::Translate& placement);
    std::optional<CanvasThumbnailKey> canvas_thumbnail_key_;
    std::vector<Thumbnail> canvas_thumbnails_;  // per cache node; built on first use
    struct ThumbnailScratch {
        Raster raster;
        WalkScratch walk;
    };
    static constexpr size_t kThumbnailNesting = 1;  // thumbnails made inside the making of others, at most
    std::vector<std::unique_ptr<ThumbnailScratch>> canvas_thumbnail_scratch_;  // one per depth of making
    size_t canvas_thumbnail_depth_ = 0;
    std::vector<uint32_t> canvas_stamp_cells_;
    std::vector<uint32_t> canvas_stamp_columns_;  // of an unturned stamp: each pixel column's cells
    std::vector<std::pair<uint16_t, const uint8_t*>> canvas_stamp_layers_;  // plane, cells

    // The layout as drawn for the last view, and what that view was: the
    // layout is drawn again only when something it shows changes, so that
    // pointer moves and read-outs cost only the overlays.
    struct CanvasKey {
        Rect area;
        double scale = 0;
        Point offset;
        uint64_t cache_generation = 0;
        uint64_t styles = 0;  // a digest of the layer styles
        double summary_below_points = 0;
        friend bool operator==(const CanvasKey&, const CanvasKey&) = default;
    };
    std::optional<CanvasKey> canvas_key_;
    Raster canvas_raster_;
    HatchPattern canvas_hatch_;
    std::vector<uint32_t> canvas_image_;  // premultiplied RGBA, canvas_raster_'s size
    uint64_t canvas_image_version_ = 0;
    Rect canvas_drawn_;                   // where the picture holds anything: only that part is painted
    // The instances of the selected cell whose boxes the view shows, found
    // for the view `canvas_box_key_`.
    struct AabbHash {
        size_t operator()(const geo::AABB& b) const {
            uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(b.min.x)) << 32 | static_cast<uint32_t>(b.min.y)) *
                         0x9E3779B97F4A7C15ull;
            h ^= (static_cast<uint64_t>(static_cast<uint32_t>(b.max.x)) << 32 | static_cast<uint32_t>(b.max.y)) + (h << 6);
            return static_cast<size_t>(h * 0xFF51AFD7ED558CCDull);
        }
    };
    std::optional<CanvasKey> canvas_box_key_;
    std::vector<std::pair<size_t, geo::AABB>> canvas_boxes_;  // instance index, its box

public:
    // -- end of canvas

private:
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
