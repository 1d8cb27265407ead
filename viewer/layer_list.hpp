#pragma once
// The navigator's layer list: one row per layer and datatype pair the shown
// cells use, in the order a layer properties file lists them (under headers
// for its groups), the others after them by layer and datatype.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "viewer/style.hpp"

namespace viewer {

// One row of the layer list: a group's header or a layer.
struct LayerListRow {
    int16_t slot = -1;           // the layer's slot; -1 for a group header
    std::string label;           // "68/20 met1.drawing", "Layer 7", "68/5"; a header: its group's name
    size_t depth = 0;            // how many group headers enclose the row
    std::string id;              // a header's own: its group path, for the state it keeps open or closed
    std::vector<int16_t> members;  // a header's: every layer listed under it, nested groups' included
    friend bool operator==(const LayerListRow&, const LayerListRow&) = default;
};

// The list's label of the layer at `slot`: its pair and its definition's
// name ("68/20 met1.drawing"; a name that ends with the pair itself, as
// "met1.drawing - 68/20" or "COMP 22/0", without it). A layer drawn in the
// default style: its style's name for a layer 0 to 255 on datatype 0
// ("Layer 7"), else the pair alone ("68/20").
std::string layer_list_label(const ViewConfig& config, int16_t slot);

// The rows for every layer of `config`, into `out`: those a properties file
// lists first, in its order, each group's header before its first layer
// (a group the file lists again after others gets a header again); then
// the rest by layer, then datatype.
void layer_list_rows(const ViewConfig& config, std::vector<LayerListRow>& out);

// A header's check box: ticked while every layer of its group is visible.
bool group_visible(const ViewConfig& config, std::span<const int16_t> members);
// Shows or hides every layer of a group.
void set_group_visible(ViewConfig& config, std::span<const int16_t> members, bool visible);

}  // namespace viewer
