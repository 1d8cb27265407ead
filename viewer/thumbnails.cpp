#include "viewer/thumbnails.hpp"

#include <algorithm>
#include <cmath>

#include "viewer/layer_paints.hpp"
#include "viewer/render_cache.hpp"
#include "viewer/viewport.hpp"

namespace viewer {

void Thumbnail::take_levels(const Raster& grid, int nx, int ny) {
    // The levels, each half the one before, rounded up.
    levels.clear();
    size_t total = 0;
    for (int w = nx, h = ny;; w = (w + 1) / 2, h = (h + 1) / 2) {
        levels.push_back({w, h, total});
        total += static_cast<size_t>(w) * static_cast<size_t>(h);
        if (w == 1 && h == 1) break;
    }
    layers.clear();
    for (const int16_t layer : grid.layers()) {
        std::vector<uint8_t> cells(total, 0);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) cells[static_cast<size_t>(j) * nx + i] = grid.at(layer, i, j);
        for (size_t l = 1; l < levels.size(); ++l) {
            const Level& below = levels[l - 1];
            const Level& level = levels[l];
            for (int j = 0; j < below.ny; ++j) {
                for (int i = 0; i < below.nx; ++i) {
                    const uint8_t v = cells[below.offset + static_cast<size_t>(j) * below.nx + i];
                    uint8_t& up = cells[level.offset + static_cast<size_t>(j / 2) * level.nx + i / 2];
                    up = raster_bits::merged(up, v);
                }
            }
        }
        layers.push_back({layer, std::move(cells), std::vector<std::vector<uint8_t>>(levels.size())});
    }
}

Thumbnail& Thumbnails::of(uint32_t node, size_t nodes, const Key& key) {
    if (key != key_) {
        key_ = key;
        thumbnails_.clear();
    }
    if (thumbnails_.size() < nodes) thumbnails_.resize(nodes);
    return thumbnails_[node];
}

// A level's cells and their three merged copies (see Thumbnail::Layer): a
// pixel no larger than a cell overlaps its top-left corner's cell and at most
// those, so one look in the right copy covers all it meets.
const std::vector<uint8_t>& Thumbnails::merged_copies(Thumbnail::Layer& layer, const Thumbnail::Level& lv,
                                                      size_t level) {
    std::vector<uint8_t>& block = layer.merged[level];
    if (!block.empty()) return block;
    const size_t n = static_cast<size_t>(lv.nx) * static_cast<size_t>(lv.ny);
    block.resize(4 * n);
    const uint8_t* cells = layer.cells.data() + lv.offset;
    for (int j = 0; j < lv.ny; ++j) {
        for (int i = 0; i < lv.nx; ++i) {
            const size_t at = static_cast<size_t>(j) * lv.nx + i;
            const uint8_t here = cells[at];
            const uint8_t right = i + 1 < lv.nx ? cells[at + 1] : 0;
            const uint8_t below = j + 1 < lv.ny ? cells[at + lv.nx] : 0;
            const uint8_t corner = i + 1 < lv.nx && j + 1 < lv.ny ? cells[at + lv.nx + 1] : 0;
            block[at] = here;
            block[n + at] = raster_bits::merged(here, right);
            block[2 * n + at] = raster_bits::merged(here, below);
            block[3 * n + at] = raster_bits::merged(raster_bits::merged(here, right), raster_bits::merged(below, corner));
        }
    }
    return block;
}

void Thumbnails::stamp(Raster& out, const LayerPaints& paints, const ScreenMap& map, Thumbnail& t,
                       const geo::Translate& placement) {
    if (t.layers.empty() || t.box.is_empty()) return;
    const double cells_per_pixel = t.cells_per_unit / map.scale;
    size_t level = 0;
    while (level + 1 < t.levels.size() && cells_per_pixel / std::ldexp(1.0, static_cast<int>(level)) > 1) ++level;
    const Thumbnail::Level& lv = t.levels[level];
    const double k = t.cells_per_unit / std::ldexp(1.0, static_cast<int>(level));  // cells per unit at this level

    // Screen point -> cell: world = ((sx − ox) / s, (oy − sy) / s), local =
    // the placement undone (its orientation is orthogonal: the transpose
    // undoes it), cell = ((lx − box.min.x)·k, (box.max.y − ly)·k).
    const geo::Vertex ex = geo::Translate{{0, 0}, placement.orientation}.apply(geo::Vertex{1, 0});
    const geo::Vertex ey = geo::Translate{{0, 0}, placement.orientation}.apply(geo::Vertex{0, 1});
    const auto cell_of = [&](double sx, double sy) {
        const double dx = (sx - map.ox) / map.scale - placement.offset.x;
        const double dy = (map.oy - sy) / map.scale - placement.offset.y;
        const double lx = ex.x * dx + ex.y * dy, ly = ey.x * dx + ey.y * dy;
        return std::pair{(lx - t.box.min.x) * k, (t.box.max.y - ly) * k};
    };
    const auto [px, py] = cell_of(0, 0);
    const auto [qx, qy] = cell_of(1, 0);
    const auto [rx, ry] = cell_of(0, 1);
    const double ax = qx - px, ay = qy - py, bx = rx - px, by = ry - py;  // per pixel right, per pixel down
    // The corner of pixel (i, j) nearest the grid's origin is (i, j)'s corner
    // moved by the steps that decrease: where the overlapped cells start.
    const double c0x = px + std::min(0.0, ax) + std::min(0.0, bx), c0y = py + std::min(0.0, ay) + std::min(0.0, by);
    const double span_x = std::abs(ax) + std::abs(bx), span_y = std::abs(ay) + std::abs(by);  // a pixel, in cells

    const auto placed = RenderCache::placed_exactly(t.box, placement);
    if (!placed) return;
    const Rect r = map.rect(*placed);
    const int64_t i0 = std::max<int64_t>(static_cast<int64_t>(std::floor(r.min.x)), out.x0());
    const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(std::floor(r.max.x)), int64_t{out.x0()} + out.width() - 1);
    const int64_t j0 = std::max<int64_t>(static_cast<int64_t>(std::floor(r.min.y)), out.y0());
    const int64_t j1 = std::min<int64_t>(static_cast<int64_t>(std::floor(r.max.y)), int64_t{out.y0()} + out.height() - 1);
    if (i0 > i1 || j0 > j1) return;
    const auto count = static_cast<size_t>(i1 - i0 + 1);
    stamp_cells_.resize(count);
    stamp_layers_.clear();
    for (Thumbnail::Layer& layer : t.layers)
        if (paints.find(layer.layer) != nullptr)
            stamp_layers_.emplace_back(out.plane(layer.layer), merged_copies(layer, lv, level).data());
    const size_t copy_size = static_cast<size_t>(lv.nx) * static_cast<size_t>(lv.ny);
    if (ay == 0 && bx == 0) {
        // Unturned (or turned by a half): along a row only the cell's column changes, down the picture only its
        // row, so each pixel column's cells are worked out once, with the same arithmetic as below.
        stamp_columns_.resize(count);
        double gx = c0x + ax * static_cast<double>(i0);
        for (size_t n = 0; n < count; ++n, gx += ax) {
            const int fx = static_cast<int>(gx + 4.0) - 4;
            const bool across = fx >= 0 && gx + span_x > fx + 1 + 1e-9;
            stamp_columns_[n] = static_cast<uint32_t>((across ? 1 : 0) * copy_size +
                                                             static_cast<size_t>(std::clamp(fx, 0, lv.nx - 1)));
        }
        for (int64_t j = j0; j <= j1; ++j) {
            const double gy = c0y + ay * static_cast<double>(i0) + by * static_cast<double>(j);
            const int fy = static_cast<int>(gy + 4.0) - 4;
            const bool down = fy >= 0 && gy + span_y > fy + 1 + 1e-9;
            const auto row = static_cast<uint32_t>((down ? 2 : 0) * copy_size +
                                                   static_cast<size_t>(std::clamp(fy, 0, lv.ny - 1)) * lv.nx);
            for (size_t n = 0; n < count; ++n) stamp_cells_[n] = row + stamp_columns_[n];
            for (const auto& [plane, cells] : stamp_layers_)
                out.merge_cells(plane, static_cast<int>(j), static_cast<int>(i0), cells, stamp_cells_.data(),
                                count);
        }
        return;
    }
    for (int64_t j = j0; j <= j1; ++j) {
        // The corner of the row's first pixel, then a pixel's step at a time.
        double gx = c0x + ax * static_cast<double>(i0) + bx * static_cast<double>(j);
        double gy = c0y + ay * static_cast<double>(i0) + by * static_cast<double>(j);
        for (size_t n = 0; n < count; ++n, gx += ax, gy += ay) {
            // The cells the pixel overlaps: from its corner nearest the grid's
            // origin, one more on each axis where it reaches into the next.
            // Pixels on the box's edge may begin a cell before its first.
            // Within a cell or two of the grid, so floor is a shifted truncation.
            const int fx = static_cast<int>(gx + 4.0) - 4, fy = static_cast<int>(gy + 4.0) - 4;
            const bool across = fx >= 0 && gx + span_x > fx + 1 + 1e-9, down = fy >= 0 && gy + span_y > fy + 1 + 1e-9;
            const int cx = std::clamp(fx, 0, lv.nx - 1), cy = std::clamp(fy, 0, lv.ny - 1);
            stamp_cells_[n] = static_cast<uint32_t>(((across ? 1 : 0) + (down ? 2 : 0)) * copy_size +
                                                           static_cast<size_t>(cy) * lv.nx + cx);
        }
        for (const auto& [plane, cells] : stamp_layers_)
            out.merge_cells(plane, static_cast<int>(j), static_cast<int>(i0), cells, stamp_cells_.data(), count);
    }
}

}  // namespace viewer
