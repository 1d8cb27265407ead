#include "viewer/style.hpp"

#include <cmath>
#include <iterator>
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

db::LayerStyle default_pair_style(db::LayerId id, std::string name) {
    constexpr double kGolden = 0.38196601125;  // of a turn: 137.5 degrees
    // Shades by datatype: (saturation, value, hue shift in turns), the ones a
    // datatype number picks cycling.
    constexpr struct {
        double s, v, shift;
    } kShades[] = {{0.70, 0.95, 0.0}, {0.45, 1.00, 0.03}, {0.85, 0.80, -0.03}, {0.30, 0.95, 0.06}, {0.60, 0.70, -0.06}};
    const double hue = std::fmod(id.id * kGolden, 1.0);
    const auto& shade = kShades[id.datatype % std::size(kShades)];
    const double h = std::fmod(hue + shade.shift + 1.0, 1.0) * 6;
    const double c = shade.v * shade.s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = shade.v - c;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    const auto byte = [m](double v) { return static_cast<uint8_t>(std::lround((v + m) * 255)); };
    return {std::move(name), {byte(r), byte(g), byte(b), 255}, true, db::FillStyle::Solid};
}

db::LayerStyle& ViewConfig::get_or_create(int16_t layer) {
    const auto it = styles.find(layer);
    if (it != styles.end()) return it->second;
    const std::string name = "Layer " + slots.label(layer);
    return styles.emplace(layer, layer < 256 ? default_style(layer, name) : default_pair_style(slots.layer(layer), name))
        .first->second;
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
