/*
 * Counts the instances that name each stored cell and returns the ids left at zero, sorted since
 * the map's order is unspecified.
 */
#include "core/library/top_cells.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace db {

std::vector<CellId> find_top_cells(const Library& library) {
    std::unordered_map<CellId, uint64_t> placed;
    // Cells nobody places need this zero entry to be found below; a dangling id enters at one
    // instead.
    for (const auto& [id, cell] : library.cells()) placed.try_emplace(id, 0);
    for (const auto& [id, cell] : library.cells())
        for (const Instance& instance : cell->instances()) ++placed[instance.cell_id];
    std::vector<CellId> top;
    for (const auto& [id, count] : placed)
        if (count == 0) top.push_back(id);
    if (top.empty())
        for (const auto& [id, cell] : library.cells()) top.push_back(id);
    std::sort(top.begin(), top.end());
    return top;
}

}  // namespace db
