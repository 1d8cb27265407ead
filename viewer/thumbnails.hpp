#pragma once
// Thumbnails of placed cells: a cell too small on screen to show its shapes
// one by one, but holding more of them than it covers pixels, is drawn from
// a picture of it made once (its layers' pixels on a grid about as fine as
// the stamp needs, with coarser copies of it) and stamped wherever it is
// placed. The canvas makes the pictures (by drawing the cell into a grid);
// this keeps them, one per node of the render cache, and stamps them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/transform.hpp"
#include "viewer/raster.hpp"

namespace viewer {

struct LayerPaints;  // viewer/layer_paints.hpp
struct ScreenMap;    // viewer/viewport.hpp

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

    // Takes the `nx` x `ny` cells of `grid` (the node drawn into it) as level
    // 0 of every layer the grid holds, then halves them again and again,
    // each cell of a level holding what the four below it hold, so that a
    // stamp of any size finds a level whose cells are at least its pixels.
    void take_levels(const Raster& grid, int nx, int ny);
};

// The thumbnails of one build of the render cache with one set of fill
// styles, one per cache node, and the scratch their stamps draw with.
class Thumbnails {
public:
    static constexpr int kCells = 256;       // a placed cell is stamped up to this many pixels across
    static constexpr int kRootCells = 1024;  // the shown cell itself, when its own shapes crowd it

    // What the pictures were made for: another build of the cache or other
    // fill styles drop them all.
    struct Key {
        uint64_t cache_generation = 0;
        uint64_t fills = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // The thumbnail of node `node` of `nodes`, as made so far (`cells` is 0
    // until made): the canvas makes it, finer, when a larger stamp needs it.
    // A `key` other than the last call's drops every thumbnail first. The
    // reference stays good while thumbnails of other nodes are made for the
    // same key.
    Thumbnail& of(uint32_t node, size_t nodes, const Key& key);

    // Draws `t`, placed by `placement`, over the pixels its placed box
    // touches, in the layers `paints` shows: each pixel takes every cell it
    // overlaps in the finest level whose cells are at least a pixel, so that
    // the stamp covers all the node holds there.
    void stamp(Raster& out, const LayerPaints& paints, const ScreenMap& map, Thumbnail& t,
               const geo::Translate& placement);

private:
    static const std::vector<uint8_t>& merged_copies(Thumbnail::Layer& layer, const Thumbnail::Level& lv, size_t level);

    std::optional<Key> key_;
    std::vector<Thumbnail> thumbnails_;  // per cache node; built on first use
    std::vector<uint32_t> stamp_cells_;
    std::vector<uint32_t> stamp_columns_;  // of an unturned stamp: each pixel column's cells
    std::vector<std::pair<uint16_t, const uint8_t*>> stamp_layers_;  // plane, cells
};

}  // namespace viewer
