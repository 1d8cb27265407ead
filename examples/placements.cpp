// Flattens a chain of placements the way a hierarchy is flattened: each
// instance's placement is added on the right of the accumulated one.

#include <cstdio>
#include <string>

#include "core/geo/aabb.hpp"
#include "core/library/instance.hpp"

using geo::AABB;
using geo::Orientation;
using geo::Translate;

int main() {
    const Translate chain[] = {
        {{1000, 0}, Orientation::R90},  // the top cell places a block
        {{200, 50}, Orientation::MX},   // the block places a row, mirrored
        {{0, 30}, Orientation::R180},   // the row places a cell
    };
    const AABB cell_box{{0, 0}, {40, 20}};

    Translate total{{0, 0}, Orientation::R0};
    std::printf("%-8s %-34s %s\n", "level", "accumulated placement", "box of the placed cell");
    int level = 0;
    for (const Translate& t : chain) {
        total = total + t;
        const std::string placement = geo::to_string(total.offset) + " " + std::string(total.orientation.name());
        std::printf("%-8d %-34s %s\n", ++level, placement.c_str(), geo::to_string(cell_box.transform(total)).c_str());
    }

    std::printf("\ncomposition: row.compose(column) applies the column first\n%6s", "");
    for (uint8_t c = 0; c < Orientation::kCount; ++c) std::printf("%6s", std::string(Orientation::from_code(c)->name()).c_str());
    std::printf("\n");
    for (uint8_t r = 0; r < Orientation::kCount; ++r) {
        const Orientation row = *Orientation::from_code(r);
        std::printf("%6s", std::string(row.name()).c_str());
        for (uint8_t c = 0; c < Orientation::kCount; ++c)
            std::printf("%6s", std::string(row.compose(*Orientation::from_code(c)).name()).c_str());
        std::printf("\n");
    }
}
