// Time to triangulate one outline, by shape and vertex count.
//
//   build/triangulation_bench [--benchmark_filter=Spiral]
//
// Shapes: a comb (tall thin teeth on a base strip), a band along an
// Archimedean spiral, and a star with one vertex per angular sector at a
// random radius. All are simple and counter-clockwise, so every run must cut
// exactly n - 2 triangles; a run that does not is reported as an error.
//
// Degenerate/limits and Degenerate/unit_grid put outlines of 8190 vertices
// that all sit on the nine points {INT32_MIN, 0, INT32_MAX}^2 or {0, 1, 2}^2
// against the star of the same size, both cut in each iteration and timed
// apart. Their ratio is what to compare between builds: it shares the
// machine's load of the moment with the star's time. Five repetitions each;
// read the median rows:
//
//   build/triangulation_bench --benchmark_filter=Degenerate
//
// SmallConcave is what a GDSII file of standard-cell-like layout asks for:
// many small closed outlines (combs of 3 to 12 teeth, L shapes) in both
// windings, one outline per iteration, so its time is per outline; "fresh"
// returns a new vector per call, "reused" fills the same one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "core/geo/triangulation.hpp"

namespace {

using geo::Vertex;
using Outline = std::vector<Vertex>;

Vertex polar(double r, double angle) {
    return {int32_t(std::lround(r * std::cos(angle))), int32_t(std::lround(r * std::sin(angle)))};
}

// A comb of `teeth` teeth, each `width` wide with gaps of `gap`, `height`
// tall on a base `base` high: 4 * teeth vertices.
Outline comb(int32_t teeth, int32_t width, int32_t gap, int32_t height, int32_t base) {
    const int32_t pitch = width + gap;
    Outline o = {{0, 0}, {teeth * pitch - gap, 0}};
    for (int32_t t = teeth - 1; t >= 0; --t) {
        o.push_back({t * pitch + width, height});
        o.push_back({t * pitch, height});
        if (t > 0) {
            o.push_back({t * pitch, base});
            o.push_back({t * pitch - gap, base});
        }
    }
    return o;
}

// n / 4 teeth, 20 wide with gaps of 10, 1000 tall on a base 100 high.
Outline comb(size_t n) { return comb(int32_t(n / 4), 20, 10, 1000, 100); }

// Out along the outer edge of the band, back along the inner edge; more turns
// for more vertices keeps the vertex spacing moderate.
Outline spiral(size_t n) {
    const size_t per_edge = n / 2;
    const double turns = std::max(2.0, std::sqrt(double(n)) / 30), scale = 10000, pi = std::numbers::pi;
    Outline o;
    for (size_t i = 0; i < per_edge; ++i) {
        const double t = 2 * pi * (1 + turns * double(i) / double(per_edge - 1));
        o.push_back(polar(scale * (t + pi / 2), t));
    }
    for (size_t i = per_edge; i-- > 0;) {
        const double t = 2 * pi * (1 + turns * double(i) / double(per_edge - 1));
        o.push_back(polar(scale * (t - pi / 2), t));
    }
    return o;
}

Outline star(size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> jitter(0.1, 0.9), reach(0.3, 1.0);
    Outline o;
    for (size_t i = 0; i < n; ++i) o.push_back(polar(1e7 * reach(rng), 2 * std::numbers::pi * (double(i) + jitter(rng)) / double(n)));
    return o;
}

// Combs with 3 to 12 teeth of assorted sizes and L shapes, as stored in
// GDSII: closed (the first vertex repeated at the end), at scattered
// positions, every other one clockwise.
std::vector<Outline> small_concave_outlines() {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int32_t> size(1, 40), place(-200000, 200000);
    std::vector<Outline> outlines;
    for (int k = 0; k < 200; ++k) {
        const int32_t x = place(rng), y = place(rng);
        Outline o;
        if (k % 4 == 3) {
            const int32_t w = 10 * size(rng), h = 10 * size(rng), t = std::min(w, h) / 3 + 5;
            o = {{0, 0}, {w, 0}, {w, t}, {t, t}, {t, h}, {0, h}};
        } else {
            const int32_t teeth = 3 + k % 10, width = 5 * size(rng), gap = 5 * size(rng);
            const int32_t height = 20 * size(rng);
            o = comb(teeth, width, gap, height, height / 5 + 5);
        }
        for (Vertex& v : o) v = {v.x + x, v.y + y};
        if (k % 2) std::reverse(o.begin(), o.end());
        o.push_back(o.front());
        outlines.push_back(std::move(o));
    }
    return outlines;
}

// One outline per iteration. Fresh: each call returns a new result, as when
// a polygon keeps its triangles. Reused: one vector takes every result.
template <bool kReused>
void small_concave(benchmark::State& state) {
    const std::vector<Outline> outlines = small_concave_outlines();
    std::vector<geo::Triangle> triangles;
    size_t k = 0;
    for (auto _ : state) {
        const Outline& outline = outlines[k];
        k = k + 1 == outlines.size() ? 0 : k + 1;
        bool gave_up;
        if constexpr (kReused) {
            gave_up = geo::clip_ears(outline, triangles);
        } else {
            geo::EarClipping cut = geo::clip_ears(outline);
            gave_up = cut.gave_up;
            triangles = std::move(cut.triangles);
        }
        if (gave_up || triangles.size() != outline.size() - 2) {
            state.SkipWithError("not a full triangulation");
            break;
        }
        benchmark::DoNotOptimize(triangles.data());
    }
}

template <Outline (*Shape)(size_t)>
void triangulate(benchmark::State& state) {
    const Outline outline = Shape(size_t(state.range(0)));
    for (auto _ : state) {
        const geo::EarClipping cut = geo::clip_ears(outline);
        if (cut.gave_up || cut.triangles.size() != outline.size() - 2) {
            state.SkipWithError("not a full triangulation");
            break;
        }
        benchmark::DoNotOptimize(cut.triangles.data());
    }
    state.counters["vertices"] = double(outline.size());
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {100, 1000, 10000, 100000}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(triangulate<comb>)->Name("Comb")->Apply(sizes);
BENCHMARK(triangulate<spiral>)->Name("Spiral")->Apply(sizes);
BENCHMARK(triangulate<star>)->Name("Star")->Apply(sizes);
BENCHMARK(small_concave<false>)->Name("SmallConcave/fresh");
BENCHMARK(small_concave<true>)->Name("SmallConcave/reused");

// Outlines of 8190 vertices, each vertex one of the nine points of
// `values`^2 in random order, a different outline each time. They cross
// themselves everywhere and the ear search gives up part way through.
constexpr size_t kDegenerateSize = 8190;

std::vector<Outline> nine_point_outlines(const int32_t (&values)[3]) {
    std::mt19937_64 rng(11);
    std::vector<Outline> outlines(16, Outline(kDegenerateSize));
    for (Outline& o : outlines)
        for (Vertex& v : o) v = {values[rng() % 3], values[rng() % 3]};
    return outlines;
}

// Per iteration: one degenerate outline, then the star of the same size.
// degenerate_us and ordinary_us are each one's time per outline, ratio the
// first over the second.
void degenerate(benchmark::State& state, const int32_t (&values)[3]) {
    using Clock = std::chrono::steady_clock;
    const std::vector<Outline> outlines = nine_point_outlines(values);
    const Outline ordinary = star(kDegenerateSize);
    Clock::duration on_degenerate{}, on_ordinary{};
    size_t k = 0;
    for (auto _ : state) {
        const Outline& outline = outlines[k];
        k = k + 1 == outlines.size() ? 0 : k + 1;
        const Clock::time_point start = Clock::now();
        const geo::EarClipping cut = geo::clip_ears(outline);
        const Clock::time_point middle = Clock::now();
        const geo::EarClipping reference = geo::clip_ears(ordinary);
        on_ordinary += Clock::now() - middle;
        on_degenerate += middle - start;
        if (reference.gave_up || reference.triangles.size() != ordinary.size() - 2) {
            state.SkipWithError("not a full triangulation");
            break;
        }
        benchmark::DoNotOptimize(cut.triangles.data());
    }
    const auto per_outline_us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / double(state.iterations());
    };
    state.counters["degenerate_us"] = per_outline_us(on_degenerate);
    state.counters["ordinary_us"] = per_outline_us(on_ordinary);
    state.counters["ratio"] = per_outline_us(on_degenerate) / per_outline_us(on_ordinary);
}

constexpr int32_t kLimits[3] = {std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max()};
constexpr int32_t kUnitGrid[3] = {0, 1, 2};

BENCHMARK_CAPTURE(degenerate, limits, kLimits)->Name("Degenerate/limits")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(degenerate, unit_grid, kUnitGrid)->Name("Degenerate/unit_grid")->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
