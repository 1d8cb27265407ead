// libFuzzer target for the viewer's frame (scripts/fuzz runs it as "frame").
//
// Each input is read as a GDSII file twice, as the default read and as the
// lossless one (what gds-view reads) give it, and whatever reads is shown as
// the viewer shows it, without a window, in a small canvas (the default
// read's library, which holds less, through the first steps only):
//  - each top cell (the busiest first, as a picture chooses it, at most
//    three) fitted as a picture draws it, and as the window draws it with the
//    cell boxes and the read-outs;
//  - the pointer hovering over a few points, then a click that selects what
//    lies under it (the inspector's lines), descending into the selected
//    placement and coming back up, a ruler whose ends snap to outlines;
//  - two deeper zooms onto a part of the cell that holds something, and a
//    frame with the placements drawn one level deep;
//  - the panels (cell list, tree, layer list, inspector) laid out, closed,
//    then with the headers in view opened frame after frame, then scrolled.
// Every frame's draw list is painted into pixels by the picture renderer,
// which bakes its fonts once for the whole run. Beyond what AddressSanitizer
// and UBSan catch, each painted picture must have the canvas's size and be
// opaque throughout, as the renderer promises.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geo/warnings.hpp"
#include "core/io/gds_reader.hpp"
#include "core/library/top_cells.hpp"
#include "viewer/app.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

using viewer::DrawList;
using viewer::FrameInput;
using viewer::Key;
using viewer::LayoutViewer;
using viewer::Point;
using viewer::Rect;

constexpr uint32_t kWidth = 160, kHeight = 120;  // small, so that a frame costs little beyond its walk
const Rect kArea{{0, 0}, {float(kWidth), float(kHeight)}};
constexpr size_t kMaxTopCells = 3;

[[noreturn]] void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "viewer_frame_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// The path of an in-memory file that holds exactly `bytes`.
std::string memory_file(std::span<const uint8_t> bytes) {
    static const int fd = ::memfd_create("viewer_frame_fuzz", 0);
    if (fd < 0) violated("memfd_create failed");
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        violated("cannot fill the memory file");
    return "/proc/self/fd/" + std::to_string(fd);
}

// Baking the fonts is most of what making a renderer costs: one of each for
// the whole run, with the sizes a picture bakes, and beyond the base set a few
// characters of the kinds a design's names bring (accented and combining
// marks, right-to-left scripts, kana, ideographs, from the fallback font
// too). Others show as the replacement glyph, as in a window whose fonts
// lack them.
viewer::FontOptions fonts() {
    viewer::FontOptions options;
    options.largest_canvas_size = 32;
    options.extra_glyphs = {U'\u00e9', U'\u0301', U'\u0308', U'\u05d0', U'\u05b4', U'\u0628',
                            U'\u064e', U'\u0e3f', U'\u30ab', U'\u3099', U'\u4e2d'};
    return options;
}

struct Toolkit {
    viewer::PictureRenderer picture{kWidth, kHeight, fonts()};
    viewer::OffscreenUi panels{{640, 480}, fonts()};
    Toolkit() {
        if (picture.error()) violated("the picture renderer cannot start", *picture.error());
        if (panels.error()) violated("the offscreen panels cannot start", *panels.error());
    }
};

Toolkit& toolkit() {
    static Toolkit* t = new Toolkit;  // never destroyed: the fonts live for the whole run
    return *t;
}

void paint(const DrawList& list) {
    const viewer::RgbaImage& image = toolkit().picture.paint(list);
    if (image.width != kWidth || image.height != kHeight || image.pixels.size() != size_t{kWidth} * kHeight)
        violated("the picture has another size");
    for (const uint32_t p : image.pixels)
        if ((p >> 24) != 0xFF) violated("a pixel of the picture is not opaque");
}

// One frame of the window's canvas, painted or only drawn. The frame time is
// the window's (fixed), so that what a frame draws depends on the input alone.
void frame(LayoutViewer& v, FrameInput input, bool painted = true) {
    input.answered_ms = 16;
    DrawList out;
    v.canvas(kArea, input, out);
    if (painted) paint(out);
}

FrameInput at(Point p) {
    FrameInput input;
    input.pointer = p;
    return input;
}

FrameInput keyed(Key k, Point p = {kWidth / 2.0f, kHeight / 2.0f}) {
    FrameInput input = at(p);
    input.press(k);
    return input;
}

void click(LayoutViewer& v, Point p, bool painted = true) {
    FrameInput press = at(p);
    press.primary_down = press.primary_pressed = true;
    frame(v, press, false);
    FrameInput release = at(p);
    release.primary_released = true;
    frame(v, release, painted);
}

// What write_picture draws: the cell fitted, tidy labels, no boxes and no
// read-outs.
void picture(LayoutViewer& v) {
    v.show_drc_boundaries = false;
    v.tidy_labels = true;
    v.viewport.size = {kArea.width(), kArea.height()};
    v.update_min_scale(kArea);
    v.fit_selected_cell(kArea);
    DrawList out;
    out.clip = kArea;
    viewer::CanvasScene scene = v.canvas_scene();
    scene.readouts = false;
    v.layout_canvas.draw(scene, kArea, FrameInput{}, out);
    paint(out);
    v.show_drc_boundaries = true;
    v.tidy_labels = false;
}

// A part of the shown cell worth zooming into: the box of its first layer's
// shapes, else of its first placement, else its whole box.
geo::AABB detail_of(const LayoutViewer& v) {
    const viewer::RenderCache& cache = v.render_cache;
    const viewer::RenderCache::Node* root = cache.root();
    if (root == nullptr) return geo::AABB::empty();
    for (const auto& layer : cache.layers(*root))
        if (!layer.box.is_empty()) return layer.box;
    for (const auto& child : cache.children(*root)) {
        const auto placed = viewer::RenderCache::placed_exactly(cache.nodes()[child.node].box, child.translate);
        if (placed && !placed->is_empty()) return *placed;
    }
    return root->box;
}

// A box 1/`part` of `box`'s size on each side, about its centre (at least a
// unit wide).
geo::AABB part_of(const geo::AABB& box, int64_t part) {
    const int64_t cx = (int64_t{box.min.x} + box.max.x) / 2, cy = (int64_t{box.min.y} + box.max.y) / 2;
    const int64_t hw = std::max<int64_t>(1, (int64_t{box.max.x} - box.min.x) / part / 2);
    const int64_t hh = std::max<int64_t>(1, (int64_t{box.max.y} - box.min.y) / part / 2);
    const auto clamp = [](int64_t c) {
        return static_cast<int32_t>(std::clamp<int64_t>(c, INT32_MIN, INT32_MAX));
    };
    return {{clamp(cx - hw), clamp(cy - hh)}, {clamp(cx + hw), clamp(cy + hh)}};
}

// `full`: every step; otherwise the picture, the fitted window with a
// hover and a click, and the detail.
void show_cell(LayoutViewer& v, db::CellId cell, bool full) {
    v.set_selected_cell(cell);
    picture(v);

    // The window: fitted, with the pointer over it.
    const Point centre{kWidth / 2.0f, kHeight / 2.0f};
    FrameInput fit = at(centre);
    fit.fit_requested = true;
    frame(v, fit);
    for (const Point p : {Point{8, 8}, Point{40, 90}, Point{150, 110}}) frame(v, at(p), false);

    // A selection, the inspector's lines for it, and into its placement and out.
    click(v, centre);
    if (full && v.tools.can_descend()) {
        frame(v, keyed(Key::D));
        frame(v, keyed(Key::U), false);
    }
    if (full) {
        // A ruler, each end snapped; then a zoom box drawn with Shift.
        frame(v, keyed(Key::R), false);
        click(v, {30, 30}, false);
        click(v, {130, 90});
        frame(v, keyed(Key::R), false);
        FrameInput press = at({20, 20});
        press.primary_down = press.primary_pressed = press.shift = true;
        frame(v, press, false);
        FrameInput drag = at({100, 80});
        drag.primary_down = drag.shift = true;
        frame(v, drag, false);
        FrameInput release = at({100, 80});
        release.primary_released = true;
        frame(v, release);
        frame(v, keyed(Key::Escape), false);
    }

    // Deeper: a detail of the cell, then a small part of it; the wheel at a
    // corner; then back out with the placements one level deep.
    const geo::AABB detail = detail_of(v);
    for (const int64_t part : {1, 64}) {
        if (detail.is_empty()) break;
        v.viewport.fit(part_of(detail, part), kArea, 0);
        frame(v, at({kWidth / 3.0f, kHeight / 3.0f}));
        if (!full) break;
    }
    if (!full) return;
    FrameInput wheel = at({10, kHeight - 10.0f});
    wheel.scroll_y = 50 * 12;
    frame(v, wheel);
    v.max_depth = 1;
    frame(v, fit);
    v.max_depth.reset();
}

// The panels as the window opens them, then with every header in view
// opened as a click would open it, frame after frame (a placement cycle makes
// the tree endless: each frame opens what is in view, as a person clicking
// would), then scrolled down.
void panels(LayoutViewer& v) {
    viewer::OffscreenUi& ui = toolkit().panels;
    ui.frame(v);
    viewer::OffscreenUi::Options opening{.open_if = [](std::string_view) { return true; }};
    for (int i = 0; i < 3; ++i) ui.frame(v, opening);
    opening.scroll = 300;
    ui.frame(v, opening);
    ui.frame(v, opening);
}

void show(gds::Imported imported, bool full) {
    db::Technology technology;
    technology.dbu_uu = imported.dbu_uu;
    LayoutViewer v(db::Design{std::move(technology), std::move(imported.library)});
    std::vector<db::CellId> cells;
    if (const auto busiest = viewer::busiest_top_cell(v.design.library)) cells.push_back(*busiest);
    for (const db::CellId top : v.top_cells) {
        if (cells.size() == kMaxTopCells) break;
        if (std::find(cells.begin(), cells.end(), top) == cells.end()) cells.push_back(top);
    }
    for (const db::CellId cell : cells) show_cell(v, cell, full);
    panels(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    toolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Polygons without an ear and the like are said once per placement: a
    // fuzzed file says so thousands of times, which only slows the run.
    const geo::ScopedWarningHandler quiet([](std::string_view) {});
    const std::string path = memory_file({data, size});
    for (const bool lossless : {false, true}) {
        auto read = gds::GdsReader::read_file(path, {.lossless = lossless});
        if (auto* imported = std::get_if<gds::Imported>(&read)) show(std::move(*imported), lossless);
    }
    return 0;
}
