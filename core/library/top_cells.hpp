#pragma once
// The roots of a library's hierarchy.

#include <vector>

#include "core/library/cell_id.hpp"
#include "core/library/library.hpp"

namespace db {

// Roots of the hierarchy: the cells no instance places, ascending (Detached
// first, then by number). When every cell is placed somewhere (only a cyclic
// hierarchy does that), every cell is a root. An id that instances name but
// the library lacks is never a root.
std::vector<CellId> find_top_cells(const Library& library);

}  // namespace db
