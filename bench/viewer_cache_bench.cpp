// Selecting a cell in the viewer: how long building its flattened cache
// takes and what the cache holds per shape, against the plain flattening it
// stands in for (every shape transformed into a list of its own).
//
//   build/viewer_cache_bench
//
// Designs: one cell of 1,000,000 rectangles on 8 layers; and a 4-way
// hierarchy 8 levels deep (65,536 placed leaves of 50 concave polygons on 8
// layers, 3,276,800 shapes in all), whose placements run through all eight
// orientations. Times are the median of 5 selections.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "viewer/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

db::Design flat_design() {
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

db::Design hierarchy_design() {
    db::Library lib("tree");
    db::Cell leaf("level0");
    for (int i = 0; i < 50; ++i) {
        const int32_t x = i * 40;  // an L of 6 vertices: concave
        leaf.add_shape({static_cast<uint8_t>(i % 8)},
                       {geo::Polygon({{x, 0}, {x + 30, 0}, {x + 30, 10}, {x + 10, 10}, {x + 10, 100}, {x, 100}})});
    }
    db::CellId child = lib.add_cell(std::move(leaf));
    int32_t size = 2000;
    for (int level = 1; level <= 8; ++level) {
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

size_t heap_in_use() { return mallinfo2().uordblks; }

template <class Fn>
double median_ms(Fn&& fn, int runs = 5) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* name, db::Design design) {
    viewer::LayoutViewer v(std::move(design));
    const db::CellId top = v.top_cells.front();
    const double cache_ms = median_ms([&] { v.set_selected_cell(top); });
    const size_t shapes = v.render_cache.size();
    const double cache_bytes = static_cast<double>(v.render_cache.memory_bytes()) / static_cast<double>(shapes);

    // The peer: every placed shape transformed into a list of its own.
    std::vector<std::pair<int16_t, geo::Shape>> plain;
    const size_t before = heap_in_use();
    const double plain_ms = median_ms([&] {
        plain.clear();
        plain.shrink_to_fit();
        plain = v.render_cache.flattened();
    }, 3);
    const double plain_bytes = static_cast<double>(heap_in_use() - before) / static_cast<double>(shapes);

    std::printf("%-38s %10zu %9zu %12.3f %10.2f %14.1f %12.1f\n", name, shapes, v.render_cache.runs().size(),
                cache_ms, cache_bytes, plain_ms, plain_bytes);
}

}  // namespace

int main() {
    std::printf("%-38s %10s %9s %12s %10s %14s %12s\n", "design", "shapes", "runs", "cache ms", "B/shape",
                "plain list ms", "B/shape");
    report("1M rectangles, one cell", flat_design());
    report("4-way x 8 levels, concave, 8 orient.", hierarchy_design());
}
