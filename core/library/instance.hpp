#pragma once
// Placement of one cell inside another.

#include <string>

#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"

namespace db {

// A placement of the cell `cell_id`. The name is free text and need not be
// unique.
struct Instance {
    std::string name;
    CellId cell_id;
    geo::Translate translate;

    friend bool operator==(const Instance&, const Instance&) = default;
};

}  // namespace db
