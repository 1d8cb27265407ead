#include "viewer/style.hpp"

#include <string>

namespace viewer {

db::LayerStyle default_style(int16_t layer) { return default_style(layer, "Layer " + std::to_string(layer)); }

db::LayerStyle default_style(int16_t layer, std::string name) {
    // Unsigned 64-bit arithmetic on the sign-extended number: plain integer
    // arithmetic for the numbers that occur (0 to kLayerSlots - 1).
    const uint64_t l = static_cast<uint64_t>(static_cast<int64_t>(layer));
    const auto channel = [](uint64_t v) { return static_cast<uint8_t>(v % 255); };
    return {std::move(name),
            {channel(100 * l), channel(50 * l + 100), channel(20 * l + 200), 255},
            true,
            db::FillStyle::Solid};
}

db::LayerStyle& ViewConfig::get_or_create(int16_t layer) {
    const auto it = styles.find(layer);
    if (it != styles.end()) return it->second;
    return styles.emplace(layer, default_style(layer, "Layer " + slots.label(layer))).first->second;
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
