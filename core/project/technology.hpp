#pragma once
// The technology: database unit, styled layer definitions and design rules.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/drc/drc_rules.hpp"
#include "core/library/layer.hpp"
#include "core/project/stipple.hpp"

namespace db {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(Rgba, Rgba) = default;
};

// How a layer is drawn. Its name is its own, independent of the name of the
// layer definition that holds it.
struct LayerStyle {
    std::string name;
    Rgba color;  // the fill colour; always opaque
    bool visible = true;
    FillStyle fill = FillStyle::Solid;

    // What a layer properties file adds; a style built from the four values
    // above leaves these as they are here, which draws as before.
    std::optional<Rgba> frame_color;  // the outline's colour; none: the fill colour
    std::optional<Stipple> stipple;   // the fill pattern; none: drawn as `fill` says
    bool transparent = false;         // drawn see-through over the layers beneath
    uint8_t frame_width = 1;          // the outline's width, pixels (0: no outline)
    bool valid = true;                // false: the file marks the entry as having no data behind it

    friend bool operator==(const LayerStyle&, const LayerStyle&) = default;
};

struct LayerDef {
    std::string name;
    LayerStyle style;
    // Where a layer properties file lists the layer: the names of the
    // enclosing groups, outermost first, and the entry's position among all
    // the file's entries (groups counted, depth first). None for a layer
    // defined otherwise.
    std::vector<std::string> group_path;
    std::optional<uint32_t> order;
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
    // The same, with the whole definition (its listing position too).
    void add_layer_def(LayerId id, LayerDef def);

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
