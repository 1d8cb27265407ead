/*
 * Keeps layer definitions by id beside an index from name to id, which both overloads fill
 * together.
 */
#include "core/project/technology.hpp"

namespace db {

void Technology::add_layer_def(LayerId id, std::string name, LayerStyle style) {
    // Must precede the next line, which moves `name` away. A name given again leads to the latest
    // id.
    layer_names_.insert_or_assign(name, id);
    layer_defs_.insert_or_assign(id, LayerDef{std::move(name), std::move(style)});
}

void Technology::add_layer_def(LayerId id, LayerDef def) {
    layer_names_.insert_or_assign(def.name, id);
    layer_defs_.insert_or_assign(id, std::move(def));
}

const LayerDef* Technology::get_layer_def(LayerId id) const {
    const auto it = layer_defs_.find(id);
    return it == layer_defs_.end() ? nullptr : &it->second;
}

std::optional<LayerId> Technology::get_layer_by_name(const std::string& name) const {
    const auto it = layer_names_.find(name);
    if (it == layer_names_.end()) return std::nullopt;
    return it->second;
}

}  // namespace db
