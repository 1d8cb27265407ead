#pragma once
// The layout canvas: the shapes of the render cache in their layers' styles,
// drawn into one picture kept until something it shows changes, over it the
// boxes and labels of the shown cell and its instances, and the read-outs.
// It reads the viewer's state (CanvasScene) and owns only what drawing it
// needs from frame to frame: the picture and the view it was drawn for, the
// thumbnails of placed cells, the index of every list of shapes and the
// scratch of its walks through the hierarchy. No toolkit header here: the
// canvas fills draw lists, which the toolkit layer paints.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"
#include "core/project/design.hpp"
#include "viewer/label_space.hpp"
#include "viewer/raster.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/style.hpp"
#include "viewer/texts.hpp"
#include "viewer/thumbnails.hpp"
#include "viewer/viewport.hpp"
#include "viewer/walk_budget.hpp"
#include "viewer/toolkit/draw_list.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

class ArrayView;     // viewer/array_view.hpp
class CanvasTools;   // viewer/canvas_tools.hpp
struct LayerPaints;  // viewer/layer_paints.hpp

// What the canvas shows this frame: the viewer's state, read and never
// written, as it stands once the frame's pan and zoom are applied.
struct CanvasScene {
    const db::Design& design;
    const RenderCache& cache;            // the selected cell flattened
    const ViewConfig& styles;            // style per layer number
    const Viewport& viewport;
    std::optional<db::CellId> selected_cell;
    bool show_cell_boxes = true;         // outline and label the cell and its instances
    float frame_time_ms = 0;             // the time the read-out shows
    bool show_texts = true;              // the layout's texts
    // How many levels of placements are drawn: 0 the cell's own shapes only,
    // with the cells it places as their boxes; none, every level.
    std::optional<uint32_t> max_depth;
    bool readouts = true;                // the pointer's position and the frame time (not in pictures)
    const CanvasTools* tools = nullptr;  // the selection, rulers and zoom box, drawn over the layout
    // Cell and instance labels only where they fit their box's width and no
    // other text is there; off, every label is drawn as its box's height
    // sizes it, over whatever is there.
    bool tidy_labels = false;
};

class LayoutCanvas {
public:
    // Placed cells whose box is smaller than this on screen, on both axes,
    // are drawn as a summary: their box filled in each visible layer's fill
    // colour, weighted by how much of the box the layer covers. So is a
    // placed cell that places nothing, whose shapes are all under a pixel
    // and more than the pixels of its box. 0 draws every shape, however
    // long that takes (no walk budget applies unless walk_budget is set).
    double summary_below_points = 3;

    // The frame's canvas in `area`, after the grid: the layout's picture
    // (drawn again only when the view, the cache, the styles or the summary
    // size changed since the last frame), the boxes of the selected cell and
    // its instances when the scene shows them, then the read-outs (the
    // pointer's position and the frame time).
    void draw(const CanvasScene& scene, const Rect& area, const FrameInput& input, DrawList& out);

    // Outlines `box` (database units) in 1-point strokes and writes `text` on
    // its top edge, at a size proportional to the box's height (none below 6
    // points, at most 128) and only when that corner is near the canvas
    // `area`. A primary label is white-outlined, sits at the top-left corner
    // and also marks the world origin with a white dot when the origin is
    // within 50 points of `area`; a secondary one has a grey outline and sits
    // at the top-right corner.
    // With `space`, the text is written only where it fits the box's width
    // and `space` is free, and takes its place there.
    static void draw_aabb_label(const Viewport& viewport, DrawList& out, const Rect& area, const geo::AABB& box,
                                std::string_view text, Rgba colour, bool primary, LabelSpace* space = nullptr);

    // The texts the last frame found (see CanvasTexts).
    const CanvasTexts& texts() const { return texts_; }

    // The most work a picture of the layout may take, in WalkBudget units;
    // none: as WalkBudget::for_pixels has it for the canvas's size.
    std::optional<uint64_t> walk_budget;
    // How the last picture of the layout went: the units it spent, and
    // whether it ran out of them, when what it did not reach was drawn as
    // summaries of its boxes and a note says so over the layout.
    struct WalkReport {
        uint64_t spent = 0;
        bool cut = false;
    };
    const WalkReport& last_walk() const { return last_walk_; }
    // The note written over a layout whose picture ran out of budget.
    static constexpr std::string_view kCutNote = "Too much to draw: what was not reached is shown as boxes";

    // The frame's shapes, drawn into `out` (reset to `area` by the caller):
    // the cache walked from the selected cell, skipping placed cells outside
    // `visible` and summarising those too small to show their shapes.
    void draw_shapes(const CanvasScene& scene, Raster& out, const Rect& area, const geo::AABB& visible);

    // Draws `shapes`, already placed, into `out` in their layers' styles with
    // the scene's pan and zoom and the per-shape rules of the canvas: the
    // cache in its literal form, for designs small enough to flatten.
    void draw_flattened(const CanvasScene& scene, Raster& out, const Rect& area,
                        std::span<const std::pair<int16_t, geo::Shape>> shapes) const;

private:
    // The frame's steps after the shapes, in drawing order.
    void draw_cell_boxes(const CanvasScene& scene, DrawList& out, const Rect& area, const geo::AABB& visible);
    static void draw_readouts(const CanvasScene& scene, DrawList& out, const Rect& area, const FrameInput& input);
    // Takes the room of the read-outs, so that nothing is written under them.
    static void reserve_readouts(const CanvasScene& scene, LabelSpace& space, const Rect& area);
    // The placed cells a depth limit leaves unwalked, as their boxes, each
    // named inside when its name fits.
    void draw_hidden_cells(const Viewport& viewport, const Rect& area, DrawList& out);
    // Sets the rank of every layer the selected cell holds: the order its
    // planes are laid down in; and gives the layers in the default style that
    // cover most of it a sparse pattern (layer_paints.hpp).
    static void rank_layers(const RenderCache& cache, std::array<LayerLook, kLayerSlots>& looks);

    // Scratch for the shapes, kept from frame to frame so that drawing
    // allocates only while a larger shape than any before comes along.
    std::vector<Point> points_;  // one shape's screen points

    // What a frame needs to know of a list of shapes before looking at them,
    // worked out once per list (every placement of a cell's layer shares
    // one) in a single pass; the design never changes its shapes: the box of
    // every kChunk consecutive shapes, so that a frame skips the chunks
    // outside the view without looking at their shapes. Layouts are written
    // region by region, so consecutive shapes tend to lie together.
    static constexpr uint32_t kChunk = 32;
    struct ShapeListIndex {
        uint32_t count = 0;
        std::vector<geo::AABB> chunks;   // unplaced; empty boxes for chunks without extent
    };
    std::unordered_map<const geo::Shape*, ShapeListIndex> shape_lists_;
    // The same for the lists the cache made itself, which last only as long
    // as one build of it: dropped when the cache changes.
    std::unordered_map<const geo::Shape*, ShapeListIndex> made_lists_;
    uint64_t made_generation_ = 0;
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
    static constexpr size_t kMaxStacked = size_t{1} << 16;  // placements remembered as drawn, at most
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
        // Placed cells deeper than this are not walked: their boxes go to `hidden`.
        std::optional<uint32_t> max_depth = std::nullopt;
        std::vector<std::pair<geo::AABB, const db::Cell*>>* hidden = nullptr;
        // What the walk may spend; once it is spent, what it has not reached
        // is drawn as summaries of its boxes (see draw_rest).
        WalkBudget* budget = nullptr;
    };
    void walk_nodes(const CanvasScene& scene, const WalkTarget& target, const geo::Translate& root_placement,
                    WalkScratch& scratch);
    // After the budget ran out: every placement on the walk's stack not yet
    // walked, as the summary of its box (an array's, of all its copies); past
    // kRestSummaries of them, the rest of each level of the stack as one
    // summary of their boxes' union. Placements whose box cannot be worked
    // out (on a cycle, or wrapping a coordinate) are left out.
    static constexpr size_t kRestSummaries = 4096;
    void draw_rest(const RenderCache& cache, const WalkTarget& target, WalkScratch& scratch);
    // A placed cell's summary: its box in each visible layer's fill, as
    // strongly as the layer covers it.
    static void draw_summary(const RenderCache& cache, const WalkTarget& target, const RenderCache::Node& node,
                             const geo::AABB& box);
    static void draw_array_summary(const RenderCache& cache, Raster& out, const WalkTarget& target,
                                   const RenderCache::Node& child, const ArrayView& array);
    // Whether a node `w` x `h` pixels on screen costs less drawn from its
    // thumbnail than shape by shape, counting the shapes it places too or
    // (`own`) only its own.
    static bool crowded(const RenderCache::Node& node, double w, double h, bool own = false);
    WalkScratch walk_;
    WalkReport last_walk_;
    uint32_t walk_root_ = 0;  // the node a walk starts from: the selected cell's, but while a thumbnail is made

    // A placed cell up to Thumbnails::kCells pixels across that holds more
    // shapes than pixels is drawn from its thumbnail, made by drawing it into
    // a grid about as fine as the stamp needs.
    // Making it is charged to `budget`, when given.
    Thumbnail& thumbnail(const CanvasScene& scene, uint32_t node, double pixels, WalkBudget* budget = nullptr);
    Thumbnails thumbnails_;
    struct ThumbnailScratch {
        Raster raster;
        WalkScratch walk;
    };
    static constexpr size_t kThumbnailNesting = 1;  // thumbnails made inside the making of others, at most
    std::vector<std::unique_ptr<ThumbnailScratch>> thumbnail_scratch_;  // one per depth of making
    size_t thumbnail_depth_ = 0;

    // The layout as drawn for the last view, and what that view was: the
    // layout is drawn again only when something it shows changes, so that
    // pointer moves and read-outs cost only the overlays.
    struct Key {
        Rect area;
        double scale = 0;
        Point offset;
        uint64_t cache_generation = 0;
        uint64_t styles = 0;  // a digest of the layer styles
        double summary_below_points = 0;
        int64_t max_depth = -1;  // -1: every level
        friend bool operator==(const Key&, const Key&) = default;
    };
    std::optional<Key> key_;
    Raster raster_;
    HatchPattern hatch_;
    std::vector<uint32_t> image_;  // premultiplied RGBA, raster_'s size
    uint64_t image_version_ = 0;
    Rect drawn_;                   // where the picture holds anything: only that part is painted
    // The instances of the selected cell whose boxes the view shows, found
    // for the view `box_key_`.
    struct AabbHash {
        size_t operator()(const geo::AABB& b) const {
            uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(b.min.x)) << 32 | static_cast<uint32_t>(b.min.y)) *
                         0x9E3779B97F4A7C15ull;
            h ^= (static_cast<uint64_t>(static_cast<uint32_t>(b.max.x)) << 32 | static_cast<uint32_t>(b.max.y)) + (h << 6);
            return static_cast<size_t>(h * 0xFF51AFD7ED558CCDull);
        }
    };
    std::optional<Key> box_key_;
    // The boxes, labels and texts over the picture, made for the view
    // `overlay_key_` and shown again while it stays.
    struct OverlayKey {
        Key view;
        std::optional<db::CellId> selected_cell;
        bool cell_boxes = false;
        bool texts = false;
        bool tidy_labels = false;
        friend bool operator==(const OverlayKey&, const OverlayKey&) = default;
    };
    std::optional<OverlayKey> overlay_key_;
    DrawList overlay_;
    uint64_t overlay_version_ = 0;
    // Texts, and the room taken on the canvas by labels, texts and read-outs.
    CanvasTexts texts_;
    LabelSpace space_;
    uint64_t view_serial_ = 0;  // changes with key_
    // The placed cells a depth limit left unwalked in the picture: box, cell.
    std::vector<std::pair<geo::AABB, const db::Cell*>> hidden_;
    std::vector<std::pair<size_t, geo::AABB>> boxes_;  // instance index, its box
};

}  // namespace viewer
