#pragma once
// The large designs the viewer benchmarks share: one cell of 1,000,000
// rectangles on 8 layers, and a 4-way hierarchy, 8 levels deep by default
// (65,536 placed leaves of 50 concave L shapes on 8 layers, 3,276,800 shapes
// in all; 10 levels place 52,428,800), whose placements run through all
// eight orientations.

#include <string>
#include <utility>

#include "core/project/design.hpp"

namespace bench {

inline db::Design flat_design() {
    db::Cell cell("flat");
    for (uint8_t layer = 0; layer < 8; ++layer) cell.reserve_shapes({layer}, 125000);
    for (int i = 0; i < 1000000; ++i) {
        const int32_t x = (i % 1000) * 200, y = (i / 1000) * 200;
        cell.add_shape({static_cast<uint8_t>(i % 8)}, {geo::Rectangle{{x, y}, {x + 100, y + 50}}});
    }
    db::Library lib("flat");
    lib.add_cell(std::move(cell));
    return {db::Technology{}, std::move(lib)};
}

inline db::Design hierarchy_design(int levels = 8) {
    db::Library lib("tree");
    db::Cell leaf("level0");
    for (int i = 0; i < 50; ++i) {
        const int32_t x = i * 40;  // an L of 6 vertices: concave
        leaf.add_shape({static_cast<uint8_t>(i % 8)},
                       {geo::Polygon({{x, 0}, {x + 30, 0}, {x + 30, 10}, {x + 10, 10}, {x + 10, 100}, {x, 100}})});
    }
    db::CellId child = lib.add_cell(std::move(leaf));
    int32_t size = 2000;
    for (int level = 1; level <= levels; ++level) {
        db::Cell cell("level" + std::to_string(level));
        for (int k = 0; k < 4; ++k) {
            const auto o = *geo::Orientation::from_code(static_cast<uint8_t>((level + k * 2 + k / 2) % 8));
            cell.add_instance({"i" + std::to_string(k), child, {{(k % 2) * size, (k / 2) * size}, o}}, lib);
        }
        child = lib.add_cell(std::move(cell));
        size *= 2;
    }
    return {db::Technology{}, std::move(lib)};
}

}  // namespace bench
