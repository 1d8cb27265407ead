#include "viewer/layer_list.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

namespace viewer {
namespace {

std::string pair_text(db::LayerId id) { return std::to_string(id.id) + "/" + std::to_string(id.datatype); }

// `name` without a trailing copy of `pair` and the separators before it:
// PDK files often spell the pair out in the name ("met1.drawing - 68/20").
// A pair in brackets ("poly (66/20)") goes with them.
std::string_view without_pair(std::string_view name, std::string_view pair) {
    std::string_view rest = name;
    const char closer = !rest.empty() && (rest.back() == ')' || rest.back() == ']') ? rest.back() : '\0';
    if (closer != '\0') rest.remove_suffix(1);
    if (rest.size() < pair.size() || rest.substr(rest.size() - pair.size()) != pair) return name;
    rest.remove_suffix(pair.size());
    // Only a pair that stands apart: "a 1/0" drops it, "a11/0" keeps it.
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.back()))) return name;
    if (closer != '\0') {
        if (rest.empty() || rest.back() != (closer == ')' ? '(' : '[')) return name;
        rest.remove_suffix(1);
    }
    while (!rest.empty() && std::string_view(" \t-:").find(rest.back()) != std::string_view::npos)
        rest.remove_suffix(1);
    return rest;
}

}  // namespace

std::string layer_list_label(const ViewConfig& config, int16_t slot) {
    const auto listing = config.listings.find(slot);
    const db::LayerId id = config.slots.layer(slot);
    if (listing != config.listings.end() && listing->second.defined) {
        const std::string pair = pair_text(id);
        const std::string_view name = without_pair(listing->second.name, pair);
        return name.empty() ? pair : pair + " " + std::string(name);
    }
    if (slot >= 0 && slot <= 255) {
        const auto style = config.styles.find(slot);
        if (style != config.styles.end()) return style->second.name;
    }
    return pair_text(id);
}

void layer_list_rows(const ViewConfig& config, std::vector<LayerListRow>& out) {
    out.clear();
    struct Item {
        int16_t slot;
        const LayerListing* listing;  // none for a layer no file lists
        db::LayerId id;
    };
    std::vector<Item> items;
    items.reserve(config.styles.size());
    for (const auto& [slot, style] : config.styles) {
        const auto it = config.listings.find(slot);
        const LayerListing* listing = it != config.listings.end() && it->second.order ? &it->second : nullptr;
        items.push_back({slot, listing, config.slots.layer(slot)});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if ((a.listing != nullptr) != (b.listing != nullptr)) return a.listing != nullptr;
        if (a.listing != nullptr && *a.listing->order != *b.listing->order) return *a.listing->order < *b.listing->order;
        if (a.id != b.id) return a.id < b.id;
        return a.slot < b.slot;  // the pairs past the last slot share it: one row
    });

    // The headers open above the next row, by index into `out`.
    std::vector<size_t> open;
    std::vector<std::string> path;  // their names
    std::unordered_map<std::string, int> times;  // headers made so far, by path
    static const std::vector<std::string> kNoGroups;
    for (const Item& item : items) {
        const std::vector<std::string>& groups = item.listing != nullptr ? item.listing->group_path : kNoGroups;
        size_t common = 0;
        while (common < path.size() && common < groups.size() && path[common] == groups[common]) ++common;
        path.resize(common);
        open.resize(common);
        for (size_t depth = common; depth < groups.size(); ++depth) {
            path.push_back(groups[depth]);
            LayerListRow header{-1, groups[depth], depth, {}, {}};
            for (const std::string& name : path) header.id += name + "\x1F";  // unit separator: not in names
            // A group listed twice keeps a state for each time.
            header.id += std::to_string(times[header.id]++);
            open.push_back(out.size());
            out.push_back(std::move(header));
        }
        for (const size_t header : open) out[header].members.push_back(item.slot);
        out.push_back({item.slot, layer_list_label(config, item.slot), groups.size(), {}, {}});
    }
}

bool group_visible(const ViewConfig& config, std::span<const int16_t> members) {
    return std::all_of(members.begin(), members.end(), [&](int16_t slot) {
        const auto it = config.styles.find(slot);
        return it == config.styles.end() || it->second.visible;
    });
}

void set_group_visible(ViewConfig& config, std::span<const int16_t> members, bool visible) {
    for (const int16_t slot : members)
        if (const auto it = config.styles.find(slot); it != config.styles.end()) it->second.visible = visible;
}

}  // namespace viewer
