#pragma once
// How each layer is drawn in the viewer.

#include <cstdint>
#include <unordered_map>

#include "core/project/technology.hpp"

namespace viewer {

// The display style of every layer number seen so far. Entries are added and
// never removed, so a visibility the user changed survives selecting other
// cells. Iteration order is not defined: lists that need one sort.
struct ViewConfig {
    std::unordered_map<int16_t, db::LayerStyle> styles;

    // The style of `layer`, entering its default style first if it has none.
    db::LayerStyle& get_or_create(int16_t layer);
};

// "Layer 7" in a colour spread over the layer numbers: red (100·L) mod 255,
// green (50·L + 100) mod 255, blue (20·L + 200) mod 255; visible, solid.
db::LayerStyle default_style(int16_t layer);

}  // namespace viewer
