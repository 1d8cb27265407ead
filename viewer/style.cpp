#include "viewer/style.hpp"

#include <string>

namespace viewer {

db::LayerStyle default_style(int16_t layer) { return default_style(layer, "Layer " + std::to_string(layer)); }

namespace {

// The colour of spread number `l`; unsigned 64-bit arithmetic, so that any
// number gives a colour.
db::LayerStyle spread_style(uint64_t l, std::string name) {
    const auto channel = [](uint64_t v) { return static_cast<uint8_t>(v % 255); };
    return {std::move(name),
            {channel(100 * l), channel(50 * l + 100), channel(20 * l + 200), 255},
            true,
            db::FillStyle::Solid};
}

}  // namespace

db::LayerStyle default_style(int16_t layer, std::string name) {
    // The sign-extended number: plain integer arithmetic for the numbers
    // that occur (0 to kLayerSlots - 1).
    return spread_style(static_cast<uint64_t>(static_cast<int64_t>(layer)), std::move(name));
}

db::LayerStyle default_style(db::LayerId id, std::string name) {
    // 97 apart per datatype: the purposes of one layer (drawing, pin, label)
    // come out in clearly different colours, and datatype 0 keeps the
    // colour of its layer number.
    return spread_style(uint64_t{id.id} + 97 * uint64_t{id.datatype}, std::move(name));
}

db::LayerStyle& ViewConfig::get_or_create(int16_t layer) {
    const auto it = styles.find(layer);
    if (it != styles.end()) return it->second;
    // A slot of a layer and datatype pair takes the pair's colour, so that a
    // pair looks the same in every file, whatever order its layers are met in.
    std::string name = "Layer " + slots.label(layer);
    db::LayerStyle style = layer >= 256 && layer < kLayerSlots ? default_style(slots.layer(layer), std::move(name))
                                                               : default_style(layer, std::move(name));
    return styles.emplace(layer, std::move(style)).first->second;
}

int16_t ViewConfig::enter(db::LayerId id, const db::LayerDef* def) {
    const int16_t slot = slots.slot(id);
    if (def == nullptr) {
        get_or_create(slot);
        listings.try_emplace(slot);
        return slot;
    }
    if (styles.try_emplace(slot, def->style).second)
        listings.insert_or_assign(slot, LayerListing{def->name, def->group_path, def->order, true});
    return slot;
}

int16_t LayerSlots::slot(db::LayerId id) {
    if (id.datatype == 0 && id.id <= 255) return static_cast<int16_t>(id.id);
    const auto [it, fresh] = slots_.try_emplace(id, 0);
    if (fresh) {
        if (256 + layers_.size() < static_cast<size_t>(kLayerSlots)) {
            it->second = static_cast<int16_t>(256 + layers_.size());
            layers_.push_back(id);
        } else {
            it->second = static_cast<int16_t>(kLayerSlots - 1);
        }
    }
    return it->second;
}

std::optional<int16_t> LayerSlots::find(db::LayerId id) const {
    if (id.datatype == 0 && id.id <= 255) return static_cast<int16_t>(id.id);
    const auto it = slots_.find(id);
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

db::LayerId LayerSlots::layer(int16_t slot) const {
    if (slot >= 0 && slot <= 255) return {static_cast<uint16_t>(slot), 0};
    const size_t k = static_cast<size_t>(slot) - 256;
    return k < layers_.size() ? layers_[k] : db::LayerId{};
}

std::string LayerSlots::label(int16_t slot) const {
    if (slot >= 0 && slot <= 255) return std::to_string(slot);
    const db::LayerId id = layer(slot);
    return std::to_string(id.id) + "/" + std::to_string(id.datatype);
}

}  // namespace viewer
