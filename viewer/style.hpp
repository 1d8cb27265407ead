#pragma once
// How each layer is drawn in the viewer.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/project/technology.hpp"

namespace viewer {

// How many layers the viewer tells apart; see LayerSlots.
inline constexpr int kLayerSlots = 4096;

// Where the viewer keeps each layer it shows, as a small number (the
// "layer" of its styles, cache, raster planes and panels). A layer 0 to 255
// on datatype 0 (every layer a default read or a script by number makes) is
// kept under its own number; every other layer and datatype pair gets the
// next free number from 256 on, in the order met, up to kLayerSlots - 1,
// which the pairs met after that share.
class LayerSlots {
public:
    int16_t slot(db::LayerId id);
    // The slot `id` has been given, without giving one: none for a pair
    // never met.
    std::optional<int16_t> find(db::LayerId id) const;
    // The layer kept at `slot` (the first one met, for the shared last slot).
    db::LayerId layer(int16_t slot) const;
    // "7" for layer 7 on datatype 0, "68/20" for the others.
    std::string label(int16_t slot) const;

private:
    std::unordered_map<db::LayerId, int16_t> slots_;
    std::vector<db::LayerId> layers_;  // of slots 256 on
};

// The display style of every layer number seen so far. Entries are added and
// never removed, so a visibility the user changed survives selecting other
// cells. Iteration order is not defined: lists that need one sort.
// The slot of `id`: from `slots` when given, else its layer number.
inline int16_t slot_of(LayerSlots* slots, db::LayerId id) {
    return slots != nullptr ? slots->slot(id) : static_cast<int16_t>(id.id);
}

// What the layer list knows of a layer beyond its style: where a layer
// properties file lists it and under which name.
struct LayerListing {
    std::string name;                     // the definition's name; empty for a layer drawn in the default style
    std::vector<std::string> group_path;  // the groups a properties file lists it in, outermost first
    std::optional<uint32_t> order;        // its position in that file; none for a layer defined otherwise
    bool defined = false;                 // drawn in its definition's style rather than the default one
};

struct ViewConfig {
    std::unordered_map<int16_t, db::LayerStyle> styles;
    std::unordered_map<int16_t, LayerListing> listings;  // an entry for every style entered by `enter`
    LayerSlots slots;

    // The style of `layer`, entering its default style first if it has none.
    db::LayerStyle& get_or_create(int16_t layer);
    // Enters the layer `id` (once: an entry made before, with any visibility
    // the user changed, stays): in the style of `def` when there is one,
    // else in the default style. Returns its slot.
    int16_t enter(db::LayerId id, const db::LayerDef* def);
};

// "Layer 7" in a colour spread over the layer numbers: red (100·L) mod 255,
// green (50·L + 100) mod 255, blue (20·L + 200) mod 255; visible, solid.
// `name` replaces "Layer 7" (for layers with a datatype: "Layer 68/20").
db::LayerStyle default_style(int16_t layer);
db::LayerStyle default_style(int16_t layer, std::string name);
// The same spread over layer + 97·datatype: a pair's own colour, the layer's
// for datatype 0.
db::LayerStyle default_style(db::LayerId id, std::string name);

}  // namespace viewer
