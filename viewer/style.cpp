#include "viewer/style.hpp"

#include <string>

namespace viewer {

db::LayerStyle default_style(int16_t layer) {
    // Unsigned 64-bit arithmetic on the sign-extended number: plain integer
    // arithmetic for the layer numbers that occur (0 to 255).
    const uint64_t l = static_cast<uint64_t>(static_cast<int64_t>(layer));
    const auto channel = [](uint64_t v) { return static_cast<uint8_t>(v % 255); };
    return {"Layer " + std::to_string(layer),
            {channel(100 * l), channel(50 * l + 100), channel(20 * l + 200), 255},
            true,
            db::FillStyle::Solid};
}

db::LayerStyle& ViewConfig::get_or_create(int16_t layer) {
    const auto it = styles.find(layer);
    if (it != styles.end()) return it->second;
    return styles.emplace(layer, default_style(layer)).first->second;
}

}  // namespace viewer
