#pragma once
// The technology: database unit, styled layer definitions and design rules.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/drc/drc_rules.hpp"
#include "core/library/layer.hpp"

namespace db {

// Fill patterns of a layer's shapes. The codes are part of the Python
// interface.
enum class FillStyle : uint8_t { Solid = 0, NoFill = 1, Diagonal = 2, DiagonalBack = 3, Horizontal = 4, Vertical = 5 };

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(Rgba, Rgba) = default;
};

// How a layer is drawn. Its name is its own, independent of the name of the
// layer definition that holds it.
struct LayerStyle {
    std::string name;
    Rgba color;  // always opaque
    bool visible = true;
    FillStyle fill = FillStyle::Solid;
    friend bool operator==(const LayerStyle&, const LayerStyle&) = default;
};

struct LayerDef {
    std::string name;
    LayerStyle style;
    friend bool operator==(const LayerDef&, const LayerDef&) = default;
};

class Technology {
public:
    // Database units per user unit (micrometre). 1000 gives a 1 nm grid; any
    // value is accepted here, zero included (the GDSII export refuses zero).
    uint32_t dbu_uu = 1000;

    // Defines or redefines a layer. The name index keeps earlier names: a
    // name points to the layer defined under it last.
    void add_layer_def(LayerId id, std::string name, LayerStyle style);

    const LayerDef* get_layer_def(LayerId id) const;
    std::optional<LayerId> get_layer_by_name(const std::string& name) const;

    const std::unordered_map<LayerId, LayerDef>& layer_defs() const { return layer_defs_; }
    const std::vector<DRCRule>& drc_rules() const { return drc_rules_; }

private:
    std::unordered_map<LayerId, LayerDef> layer_defs_;
    std::unordered_map<std::string, LayerId> layer_names_;
    std::vector<DRCRule> drc_rules_;
};

}  // namespace db
