/*
 * Turns a cell id into readable text for messages.
 */
#include "core/library/cell_id.hpp"

namespace db {

std::string to_string(const CellId& id) {
    // Detached ids return before number() is dereferenced; number 7 gives "Id(7)".
    return id.is_detached() ? std::string("Detached") : "Id(" + std::to_string(*id.number()) + ")";
}

}  // namespace db
