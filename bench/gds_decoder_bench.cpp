// Decoding speed of the GDSII decoder, by file and pass, default and lossless.
//
//   build/gds_decoder_bench [--benchmark_filter=rectangles]
//
// Files, built in memory before the first run:
//  - rectangles: 400,000 plain boundaries in 20 structures, what the
//    decoder's shortcut for plain boundaries takes;
//  - mixed: paths with widths, boxes, references with transforms and
//    boundaries with a property, taken record by record;
//  - texts: standard-cell-like, a text label beside every fourth boundary;
//  - corpus: the largest file of the shared GDSII corpus, when it is there.
// Passes: decode (the whole library built), survey (counts only) and visit
// (an ElementVisitor that only counts calls), each by default and lossless.
// Throughput is in bytes of file per second; compare the default rows
// between builds, and default with lossless in one build.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/io/files.hpp"
#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Every library and structure date is this constant, so the built files take nothing from the
// clock.
const gds::DateTime kWhen{2026, 1, 1, 0, 0, 0};

// Frames whatever `fill` writes as one library and returns the buffer the writer was given. `fill`
// has to end each structure it begins, since only the library is closed here.
template <class Fill>
Bytes written(Fill&& fill) {
    Bytes bytes;
    gds::Writer w(bytes);
    w.begin_library("BENCH", kWhen, kWhen, 0.001, 1e-9);
    fill(w);
    w.end_library();
    return bytes;
}

Bytes rectangles() {
    return written([](gds::Writer& w) {
        for (int s = 0; s < 20; ++s) {
            w.begin_structure("cell" + std::to_string(s), kWhen, kWhen);
            for (int i = 0; i < 20000; ++i) {
                // Squares 5 wide on a pitch of 10, so neighbours never touch: i = 1 covers x from
                // 10 to 15 and i = 2 starts at 20. Each structure is one row, 10 above the row of
                // the structure before.
                const int32_t x = i * 10, y = s * 10;
                // A GDSII boundary is stored closed, so the first corner is repeated and four
                // corners make five points.
                const gds::Point pts[] = {{x, y}, {x + 5, y}, {x + 5, y + 5}, {x, y + 5}, {x, y}};
                w.boundary(int16_t(i % 60), 0, pts);
            }
            w.end_structure();
        }
    });
}

// Each turn of the inner loop writes a path, a box, a reference and a boundary, except that the
// first structure has no references: 20 * 5000 * 3 + 19 * 5000 = 395,000 elements.
Bytes mixed() {
    return written([](gds::Writer& w) {
        for (int s = 0; s < 20; ++s) {
            w.begin_structure("cell" + std::to_string(s), kWhen, kWhen);
            for (int i = 0; i < 5000; ++i) {
                const int32_t x = i * 10, y = s * 10;
                const gds::Point pts[] = {{x, y}, {x + 50, y}, {x + 50, y + 70}};
                w.path(int16_t(i % 30), 0, int16_t{2}, 14, pts);
                w.box(int16_t(i % 7), {{{x, y}, {x + 4, y}, {x + 4, y + 4}, {x, y + 4}, {x, y}}});
                // Each structure places only the one written just before it, which leaves cell0
                // without references and the hierarchy without cycles. Nesting multiplies the
                // placements by 5000 per level, so this file suits passes that read references but
                // not one that expands them.
                if (s > 0) w.reference("cell" + std::to_string(s - 1), {x, y}, gds::Transform{.angle = 90.0});
                // The path's three points become a closed triangle by repeating the first.
                gds::BoundaryElement b{int16_t(i % 30), 1, {pts[0], pts[1], pts[2], pts[0]}};
                // The names cycle through net0 to net96, so the same property strings recur
                // throughout the file.
                b.extras.properties.push_back({1, "net" + std::to_string(i % 97)});
                w.element(b);
            }
            w.end_structure();
        }
    });
}

Bytes texts() {
    return written([](gds::Writer& w) {
        for (int s = 0; s < 400; ++s) {
            w.begin_structure("cell" + std::to_string(s), kWhen, kWhen);
            for (int i = 0; i < 400; ++i) {
                const int32_t x = i * 10, y = s * 10;
                const gds::Point pts[] = {{x, y}, {x + 5, y}, {x + 5, y + 5}, {x, y + 5}, {x, y}};
                w.boundary(int16_t(i % 20), 0, pts);
                // i = 0, 4, up to 396 gives 100 labels per structure, each at the lower left
                // corner of its square: 40,000 texts beside 160,000 boundaries in the whole file.
                if (i % 4 == 0)
                    w.element(gds::TextElement{.layer = 5, .text_type = 0, .presentation = 5, .point = {x, y},
                                               .string = "pin" + std::to_string(i)});
            }
            w.end_structure();
        }
    });
}

// An empty result stands for no corpus, whether the directory is missing, holds no matching file
// or the file cannot be read; main then registers no rows for it.
Bytes largest_corpus_file() {
    const std::filesystem::path root = CORPUS_DIR;
    if (!std::filesystem::is_directory(root)) return {};
    std::filesystem::path largest;
    uintmax_t size = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string ext = entry.path().extension().string();
        // The regular-file test comes first so that the size is not asked of a directory. Because
        // size starts at 0 and the comparison is `<=`, an empty file is never picked, and of
        // equally large files the first one met stays.
        if (!entry.is_regular_file() || (ext != ".gds" && ext != ".GDS") || entry.file_size() <= size) continue;
        largest = entry.path();
        size = entry.file_size();
    }
    if (largest.empty()) return {};
    auto bytes = gds::read_file(largest.string());
    // The move matters: returning `*b` alone would copy the whole file out of the variant.
    if (auto* b = std::get_if<Bytes>(&bytes)) return std::move(*b);
    return {};
}

// Does as little as possible per element, so that the visit pass times the decoder rather than its
// consumer. Boundaries and paths add their point count and the others add one, so a closed
// rectangle counts 5 and a text 1; the total is not a number of elements.
struct Counter final : gds::ElementVisitor {
    uint64_t calls = 0;
    std::optional<gds::Error> begin_structure(std::string_view, const gds::DateTime&, const gds::DateTime&) override {
        // An empty optional reports no error, which lets decoding go on into the structure.
        return std::nullopt;
    }
    std::optional<gds::Error> end_structure() override { return std::nullopt; }
    void boundary(int16_t, int16_t, std::span<const gds::Point> p) override { calls += p.size(); }
    void path(int16_t, int16_t, std::optional<int16_t>, std::optional<int32_t>, std::span<const gds::Point> p) override {
        calls += p.size();
    }
    void box(int16_t, const std::array<gds::Point, 5>&) override { ++calls; }
    void reference(std::string_view, gds::Point, const std::optional<gds::Transform>&) override { ++calls; }
    void text(const gds::TextElement&) override { ++calls; }
};

enum class Pass { Decode, Survey, Visit };

// Body shared by all registered rows. The file comes as a pointer, so it is not copied per row but
// has to outlive the runs.
void run(benchmark::State& state, const Bytes* bytes, Pass pass, bool lossless) {
    const gds::DecodeOptions options{.lossless = lossless};
    for (auto _ : state) {
        switch (pass) {
            case Pass::Decode: {
                // The result lives inside the iteration, so freeing the decoded library is part of
                // the measured time.
                auto result = gds::decode(*bytes, options);
                if (std::holds_alternative<gds::Error>(result)) state.SkipWithError("the file does not decode");
                benchmark::DoNotOptimize(result);
                break;
            }
            case Pass::Survey: {
                auto result = gds::survey(*bytes, options);
                if (std::holds_alternative<gds::Error>(result)) state.SkipWithError("the file does not decode");
                benchmark::DoNotOptimize(result);
                break;
            }
            case Pass::Visit: {
                Counter counter;
                auto result = gds::decode(*bytes, counter, options);
                if (std::holds_alternative<gds::Error>(result)) state.SkipWithError("the file does not decode");
                // Keeps the total observable, so the compiler cannot drop the counting as unused
                // work.
                benchmark::DoNotOptimize(counter.calls);
                break;
            }
        }
    }
    // Total bytes over all iterations, which the library divides by the time: 10 iterations over a
    // file of 3 MB count as 30 MB.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes->size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark flags out of argv before the files are built; a filter therefore limits
    // which rows run, not which files are made.
    benchmark::Initialize(&argc, argv);
    // The registered rows keep pointers to these buffers until they run. Map nodes do not move, so
    // the addresses stay valid, and the map's order lists the files by name: corpus, mixed,
    // rectangles, texts.
    static const std::map<std::string, Bytes> files = {
        {"rectangles", rectangles()}, {"mixed", mixed()}, {"texts", texts()}, {"corpus", largest_corpus_file()}};
    const std::pair<const char*, Pass> passes[] = {{"decode", Pass::Decode}, {"survey", Pass::Survey}, {"visit", Pass::Visit}};
    for (const auto& [name, bytes] : files) {
        if (bytes.empty()) continue;
        // Six rows per file, named like decode/mixed/lossless, with default and lossless next to
        // each other for comparison.
        for (const auto& [pass_name, pass] : passes)
            for (bool lossless : {false, true})
                benchmark::RegisterBenchmark(
                    (std::string(pass_name) + "/" + name + (lossless ? "/lossless" : "/default")).c_str(), run, &bytes,
                    pass, lossless)
                    ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
