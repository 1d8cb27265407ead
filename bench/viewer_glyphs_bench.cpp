// What the characters of a design's names cost the viewer before its window
// shows: collecting them (viewer::design_glyphs, one pass over the names) and
// baking the font atlas with them, without a window or GPU. One row per
// design: how many distinct characters beyond the base set its names use and
// how many are baked (the cap), the collection's time, the atlas's size in
// texels and as the RGBA texture the window uploads, and the atlas's build
// time (median of 3). bench/viewer_glyphs.py runs it beside the real window's
// start-up.
//
//   build/viewer_glyphs_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/project/design.hpp"
#include "viewer/app.hpp"
#include "viewer/toolkit/glyphs.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// `cells` cells, each placing the one before it, named by `name(i)`.
template <class Name>
db::Design design_of(size_t cells, Name name) {
    db::Design design{db::Technology{}, db::Library("bench")};
    db::CellId previous = db::CellId::detached();
    for (size_t i = 0; i < cells; ++i) {
        db::Cell cell(name(i));
        if (i > 0) cell.add_instance({"i" + std::to_string(i), previous, {}}, design.library);
        previous = design.library.add_cell(std::move(cell));
    }
    return design;
}

// Three ideographs per name, uniformly from the first `pool` of the CJK block.
db::Design cjk_design(size_t cells, uint32_t pool) {
    std::mt19937 rng(7);
    return design_of(cells, [&](size_t i) {
        std::string name;
        for (int k = 0; k < 3; ++k) append_utf8(0x4E00 + rng() % pool, name);
        return name + "_" + std::to_string(i);
    });
}

void row(const char* label, const db::Design& design) {
    viewer::GlyphTally all;
    all.add(design.library.name());
    for (const auto& [id, cell] : design.library.cells()) {
        all.add(cell->name());
        for (const db::Instance& instance : cell->instances()) all.add(cell->instance_name(instance));
    }
    const size_t distinct = all.most_used(SIZE_MAX).size();

    const auto start = Clock::now();
    viewer::FontOptions fonts;
    fonts.extra_glyphs = viewer::design_glyphs(design);
    const double collect_ms = ms_since(start);

    std::vector<double> builds;
    std::pair<int, int> atlas;
    for (int round = 0; round < 3; ++round) {
        const auto t = Clock::now();
        viewer::OffscreenUi ui({1200, 800}, fonts);
        builds.push_back(ms_since(t));
        if (ui.error()) {
            std::printf("%s: %s\n", label, ui.error()->c_str());
            return;
        }
        atlas = ui.atlas_size();
    }
    std::sort(builds.begin(), builds.end());
    std::printf("%-34s %9zu %7zu %10.1f %6d x %-6d %8.1f %9.0f\n", label, distinct, fonts.extra_glyphs.size(),
                collect_ms, atlas.first, atlas.second, 4.0 * atlas.first * atlas.second / 1e6, builds[1]);
}

}  // namespace

int main() {
    std::printf("%-34s %9s %7s %10s %15s %8s %9s\n", "design", "distinct", "baked", "collect ms", "atlas texels",
                "RGBA MB", "build ms");
    row("ASCII names, 3,000 cells", design_of(3000, [](size_t i) { return "cell_" + std::to_string(i); }));
    row("Hebrew, Arabic, marks, 3,000 cells", design_of(3000, [](size_t i) {
            const char* words[] = {"שָׁלוֹם", "سَلَام", "café\u0301", "ṩ\u0323"};
            return std::string(words[i % 4]) + "_" + std::to_string(i);
        }));
    row("CJK names, 300 cells", cjk_design(300, 600));
    row("CJK names, 3,000 cells", cjk_design(3000, 4000));
    row("CJK names, 3,000 cells, 8,000 used", cjk_design(3000, 20000));
    row("CJK names, 1,000,000 cells", cjk_design(1000000, 20000));
    return 0;
}
