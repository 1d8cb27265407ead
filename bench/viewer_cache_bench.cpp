// Selecting a cell in the viewer: how long building its flattened cache
// takes and what the cache holds per shape, against the plain flattening it
// stands in for (every shape transformed into a list of its own).
//
//   build/viewer_cache_bench
//
// Designs: one cell of 1,000,000 rectangles on 8 layers; and a 4-way
// hierarchy 8 levels deep (65,536 placed leaves of 50 concave polygons on 8
// layers, 3,276,800 shapes in all), whose placements run through all eight
// orientations; and that hierarchy, 6 and 8 levels deep, placed once at 30
// degrees magnified 1.5, whose shapes the cache makes (every placed L turned
// into a polygon of its own). Times are the median of 5 selections.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/designs.hpp"
#include "viewer/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

    std::printf("%-38s %10zu %9zu %12.3f %10.2f %14.1f %12.1f\n", name, shapes, v.render_cache.nodes().size(),
                cache_ms, cache_bytes, plain_ms, plain_bytes);
}

// The hierarchy placed by an angle that is not a right angle.
db::Design turned_design(int levels) {
    db::Design design = bench::hierarchy_design(levels);
    const db::CellId root = *design.library.get_id_by_name("level" + std::to_string(levels));
    db::Instance turned{"turned", root, {{0, 0}, geo::Orientation::R0}};
    turned.records.edit().strans = db::Strans{true, false, false, false, 1.5, 30.0};
    db::Cell top("turned");
    top.add_instance(turned, design.library);
    design.library.add_cell(std::move(top));
    return design;
}

}  // namespace

int main() {
    std::printf("%-38s %10s %9s %12s %10s %14s %12s\n", "design", "shapes", "nodes", "cache ms", "B/shape",
                "plain list ms", "B/shape");
    report("1M rectangles, one cell", bench::flat_design());
    report("4-way x 8 levels, concave, 8 orient.", bench::hierarchy_design());
    report("4-way x 6 levels at 30 degrees", turned_design(6));
    report("4-way x 8 levels at 30 degrees", turned_design(8));
}
