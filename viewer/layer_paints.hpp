#pragma once
// How each layer's shapes are drawn in one frame, looked up by layer number:
// worked out once per frame from the layer styles, inline for the walk that
// asks for every list of shapes it draws.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/project/technology.hpp"
#include "viewer/raster.hpp"
#include "viewer/style.hpp"

namespace viewer {

inline bool is_hatch(db::FillStyle style) {
    return style == db::FillStyle::Diagonal || style == db::FillStyle::DiagonalBack ||
           style == db::FillStyle::Horizontal || style == db::FillStyle::Vertical;
}

// A style drawn with its fill pattern rather than its FillStyle: one with a
// pattern of at least one row.
inline bool patterned(const db::LayerStyle& style) {
    return style.stipple && style.stipple->width > 0 && style.stipple->height > 0 &&
           style.stipple->rows.size() >= style.stipple->height;
}
inline bool has_bits(const db::Stipple& stipple) {
    for (const uint32_t row : stipple.rows)
        if (row != 0) return true;
    return false;
}

// How the shapes of one layer are drawn: worked out once per frame. A solid
// layer fills rectangles and polygons; a hatched one hatches rectangles
// (when the lines are far enough apart to show); every layer outlines
// rectangles, outlines polygons it does not fill and strokes paths in its
// own colour, except that a patterned layer fills (unless its pattern is
// hollow) and frames paths as it does polygons.
struct LayerPaint {
    int16_t layer = 0;
    db::FillStyle fill_style = db::FillStyle::Solid;
    bool solid = true;
    bool hatched = false;
    bool patterned = false;  // drawn in a fill pattern: paths filled and framed, not stroked in the line colour
};

// The sparse patterns that layers in the default style covering much of the
// shown cell are drawn in, one after another (lightly hatched falling and
// rising, lightly cross-hatched, coarsely dotted), so that wires drawn over
// wells and implants stay readable and overlapping large layers tell apart.
inline const db::Stipple& sparse_pattern(size_t k) {
    static const std::array<db::Stipple, 4> patterns{*db::builtin_stipple(5), *db::builtin_stipple(9),
                                                     *db::builtin_stipple(13), *db::builtin_stipple(3)};
    return patterns[k % patterns.size()];
}
// The least share of the cell a layer covers to be drawn that way, and the
// fewest layers the cell must show: with fewer, nothing hides behind them.
inline constexpr float kSparseCoverage = 0.5f;
inline constexpr size_t kSparseMinLayers = 3;

// The paint of every layer number for one frame, looked up once per frame
// rather than once per list of shapes.
struct LayerPaints {
    std::array<LayerPaint, kLayerSlots> paint;
    std::array<bool, kLayerSlots> shown{};  // has a style, and it is visible
    std::array<LayerLook, kLayerSlots> looks{};

    // `hatch_shown`: the hatch lines are far enough apart to draw. With
    // `all_visible`, hidden layers are painted too (a thumbnail holds every
    // layer; its stamps leave the hidden ones out).
    LayerPaints(const ViewConfig& config, bool hatch_shown, bool all_visible = false) {
        for (const auto& [layer, style] : config.styles) {
            if (layer < 0 || layer >= kLayerSlots) continue;
            const auto slot = static_cast<size_t>(layer);
            LayerLook& look = looks[slot];
            look = {Rgba{style.color.r, style.color.g, style.color.b, style.color.a}, style.fill};
            const db::Stipple* stipple = patterned(style) ? &*style.stipple : nullptr;
            if (stipple != nullptr) {
                look.stipple = stipple;
                look.transparent = style.transparent;
            }
            const auto listing = config.listings.find(layer);
            look.plain = listing != config.listings.end() && !listing->second.defined;
            if (style.frame_color) look.frame = Rgba{style.frame_color->r, style.frame_color->g, style.frame_color->b, 255};
            if (!style.visible && !all_visible) continue;
            // A pattern fills every shape, rectangles, polygons and summaries
            // alike, unless it has no bit set: then, as with NoFill, only the
            // outlines show.
            const bool solid = stipple != nullptr ? has_bits(*stipple) : style.fill == db::FillStyle::Solid;
            const bool hatched = stipple == nullptr && hatch_shown && is_hatch(style.fill);
            paint[slot] = {layer, style.fill, solid, hatched, stipple != nullptr};
            shown[slot] = true;
        }
    }
    // None for a hidden layer or one without a style. Layers are the
    // viewer's slots (see LayerSlots), so none falls outside the table.
    const LayerPaint* find(int16_t layer) const {
        if (layer < 0 || layer >= kLayerSlots || !shown[static_cast<size_t>(layer)]) return nullptr;
        return &paint[static_cast<size_t>(layer)];
    }
};

}  // namespace viewer
