// Time to paint a canvas frame into pixels on the processor (PictureRenderer) at 1600 x 1000, and to write it as
// a PNG file.
//
//   build/viewer_picture_bench [--benchmark_filter=Frame]
//
// Frame is a typical canvas: the layout's picture over the whole canvas (three quarters of its pixels opaque, the
// rest transparent where no shape is, a few half-covered), 300 labels of 6 to 14 characters at 10 to 15 points, a
// ruler of 40 ticks, a selection outline and a scale bar. Picture and Labels time those parts alone; Empty is the
// fixed cost (a frame of ImGui, the background fill). Png writes the painted frame to a file in /tmp, default zlib
// level: it is the encoder's time, mostly.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "viewer/toolkit/draw_list.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

using viewer::DrawList;
using viewer::FontFamily;
using viewer::Rgba;
using viewer::TextAnchor;

constexpr uint32_t kWidth = 1600, kHeight = 1000;

// Premultiplied pixels of a layout-like picture: bands of shapes in layer colours, gaps left transparent.
std::vector<uint32_t> make_picture() {
    std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
    const uint32_t colours[] = {0xFF3050C0u, 0xFF40A040u, 0xFFC04060u, 0xFFB0B030u};
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t p = 0;
            if ((x / 16 + y / 24) % 4 != 0) p = colours[(x / 40 + y / 30) % 4];
            if ((x + y) % 97 == 0) p = 0x80402010u;  // half covered, premultiplied
            pixels[size_t{y} * kWidth + x] = p;
        }
    }
    return pixels;
}

void add_labels(DrawList& list) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> x(0, kWidth - 120), y(0, kHeight - 20), size(10, 15);
    std::uniform_int_distribution<int> length(6, 14), letter('a', 'z');
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += static_cast<char>(letter(random));
        list.text({x(random), y(random)}, TextAnchor::TopLeft, text, size(random),
                  i % 5 == 0 ? FontFamily::Monospace : FontFamily::Proportional, Rgba::opaque(230, 230, 230));
    }
}

void add_overlays(DrawList& list) {
    for (int i = 0; i < 40; ++i) {
        const float x = 20.5f + 40 * i;
        list.line({x, kHeight - 30.5f}, {x, kHeight - (i % 5 == 0 ? 14.5f : 22.5f)}, 1, Rgba::opaque(200, 200, 200));
    }
    list.rect({{400, 300}, {900, 620}}, 0, Rgba::from_straight(66, 128, 204, 40), 1, Rgba::opaque(66, 128, 204));
    list.rect({{1400, 960}, {1560, 968}}, 2, Rgba::opaque(240, 240, 240), 0, {});
    list.text({1560, 955}, TextAnchor::BottomRight, "100 µm", 13, FontFamily::Proportional, Rgba::opaque(240, 240, 240));
}

viewer::PictureRenderer& renderer() {
    static viewer::PictureRenderer r(kWidth, kHeight);
    return r;
}

enum Parts { kPicture = 1, kLabels = 2, kOverlays = 4 };

void paint(benchmark::State& state, int parts) {
    viewer::PictureRenderer& r = renderer();
    if (r.error()) {
        state.SkipWithError(r.error()->c_str());
        return;
    }
    static const std::vector<uint32_t> picture = make_picture();
    DrawList list;
    if (parts & kPicture) list.image({0, 0}, picture.data(), kWidth, kHeight, 1);
    if (parts & kLabels) add_labels(list);
    if (parts & kOverlays) add_overlays(list);
    for (auto _ : state) {
        const viewer::RgbaImage& image = r.paint(list);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void write(benchmark::State& state) {
    viewer::PictureRenderer& r = renderer();
    if (r.error()) {
        state.SkipWithError(r.error()->c_str());
        return;
    }
    static const std::vector<uint32_t> picture = make_picture();
    DrawList list;
    list.image({0, 0}, picture.data(), kWidth, kHeight, 1);
    add_labels(list);
    add_overlays(list);
    const viewer::RgbaImage& image = r.paint(list);
    const std::string path = "/tmp/viewer_picture_bench.png";
    for (auto _ : state) {
        if (auto error = viewer::write_png(path, image)) {
            state.SkipWithError(error->c_str());
            return;
        }
    }
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(paint, frame, kPicture | kLabels | kOverlays)->Name("Frame/1600x1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, picture, kPicture)->Name("Picture/1600x1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, labels, kLabels)->Name("Labels/300")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, empty, 0)->Name("Empty/1600x1000")->Unit(benchmark::kMillisecond);
BENCHMARK(write)->Name("Png/1600x1000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
