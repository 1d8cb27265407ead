// libFuzzer target for the GDSII decoder (scripts/fuzz runs it).
//
// Beyond what AddressSanitizer and UBSan catch, each input checks that
//  - decode and the survey agree: both fail with the same message, or both
//    succeed with the same structures;
//  - decode gives what the plain record-by-record decoder gives, what
//    decoding the same bytes from a file through a 64-byte window gives, and
//    what an ElementVisitor is shown;
//  - whatever decodes is written by the Writer and read back unchanged, and
//    writing that again gives the same bytes;
//  - the import into cells accepts exactly what decodes;
//  - a lossless decode agrees with its own survey, record-by-record path
//    and windowed file read, accepts whatever the default decode accepts,
//    and what it decodes is written, read back unchanged and written again
//    to the same bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/io/gds_reader.hpp"
#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"

namespace {


[[noreturn]] void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "gds_decoder_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

template <class T>
const std::string* message(const gds::Result<T>& result) {
    const auto* error = std::get_if<gds::Error>(&result);
    return error ? &error->message : nullptr;
}

// Rebuilds the structures from what the visitor is shown.
struct Rebuild : gds::ElementVisitor {
    std::vector<gds::Structure> structures;
    std::optional<gds::Error> begin_structure(std::string_view name, const gds::DateTime& modified,
                                              const gds::DateTime& accessed) override {
        structures.push_back({std::string(name), modified, accessed, std::nullopt, {}});
        return std::nullopt;
    }
    std::optional<gds::Error> end_structure() override { return std::nullopt; }
    void boundary(int16_t layer, int16_t datatype, std::span<const gds::Point> points) override {
        structures.back().elements.push_back(gds::BoundaryElement{layer, datatype, {points.begin(), points.end()}});
    }
    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const gds::Point> points) override {
        structures.back().elements.push_back(
            gds::PathElement{layer, datatype, {points.begin(), points.end()}, width, path_type});
    }
    void box(int16_t layer, const std::array<gds::Point, 5>& points) override {
        structures.back().elements.push_back(gds::BoxElement{layer, points});
    }
    void reference(std::string_view name, gds::Point point, const std::optional<gds::Transform>& t) override {
        structures.back().elements.push_back(gds::ReferenceElement{std::string(name), point, t});
    }
    void array_reference(std::string_view name, int16_t columns, int16_t rows,
                         const std::array<gds::Point, 3>& points, const std::optional<gds::Transform>& t,
                         uint64_t) override {
        structures.back().elements.push_back(gds::ArrayReferenceElement{std::string(name), columns, rows, points, t});
    }
};

// Decodes the bytes as a file, through a window small enough that nearly
// every record makes the decoder read more.
// The path of an in-memory file that holds exactly `bytes`.
std::string memory_file(std::span<const uint8_t> bytes) {
    static const int fd = ::memfd_create("gds_decoder_fuzz", 0);
    if (fd < 0) violated("memfd_create failed");
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        violated("cannot fill the memory file");
    return "/proc/self/fd/" + std::to_string(fd);
}

gds::Result<gds::StreamLibrary> decode_as_file(std::span<const uint8_t> bytes, const gds::DecodeOptions& options = {}) {
    auto file = gds::StreamFile::open(memory_file(bytes));
    if (const auto* error = std::get_if<gds::Error>(&file)) return *error;
    return std::get<gds::StreamFile>(file).decode_through(64, options);
}

void check_lossless(std::span<const uint8_t> bytes, const gds::Result<gds::StreamLibrary>& decoded) {
    const gds::DecodeOptions lossless{.lossless = true};
    const gds::Result<gds::StreamLibrary> kept = gds::decode(bytes, lossless);
    if (gds::detail::decode_record_by_record(bytes, lossless) != kept)
        violated("the lossless record-by-record decoder disagrees");
    if (decode_as_file(bytes, lossless) != kept) violated("decoding losslessly from a file disagrees");
    const gds::Result<gds::Survey> survey = gds::survey(bytes, lossless);
    if (const std::string* error = message(kept)) {
        if (!message(survey) || *message(survey) != *error) violated("the lossless survey disagrees", *error);
        if (!message(decoded)) violated("a lossless decode refuses what the default one takes", *error);
        return;
    }
    if (message(survey)) violated("the lossless survey fails where the decode succeeds", *message(survey));
    const gds::StreamLibrary& library = std::get<gds::StreamLibrary>(kept);
    const gds::Result<std::vector<uint8_t>> written = gds::encode(library);
    if (message(written)) violated("a losslessly decoded library cannot be written", *message(written));
    const std::vector<uint8_t>& out = std::get<std::vector<uint8_t>>(written);
    const gds::Result<gds::StreamLibrary> again = gds::decode(out, lossless);
    if (message(again)) violated("what the Writer wrote does not decode losslessly", *message(again));
    if (std::get<gds::StreamLibrary>(again) != library) violated("the lossless library changed through writing");
    const gds::Result<std::vector<uint8_t>> rewritten = gds::encode(std::get<gds::StreamLibrary>(again));
    if (std::get<std::vector<uint8_t>>(rewritten) != out) violated("writing the same lossless library twice differs");
}

// The import into cells (shapes built, polygons triangulated, instances
// placed) takes the files that decode, one cell per structure, and fails
// with the decoder's message otherwise. A file that decodes may still be
// refused for one reason: placements that wrap coordinates through more of
// the hierarchy than a read may walk.
void check_import(std::span<const uint8_t> bytes, const gds::Result<gds::StreamLibrary>& decoded) {
    const auto imported = gds::GdsReader::read_file(memory_file(bytes));
    if (const std::string* error = message(decoded)) {
        const std::string* refused = message(imported);
        if (!refused || *refused != "Failed to load GDS file: " + *error)
            violated("the import does not fail as the decoder does", *error);
        return;
    }
    if (const std::string* refused = message(imported)) {
        if (refused->find(" wraps coordinates through more than ") == std::string::npos)
            violated("the import refuses a file that decodes", *refused);
        return;
    }
    const auto& library = std::get<gds::Imported>(imported).library;
    if (library.cells().size() != std::get<gds::StreamLibrary>(decoded).structures.size())
        violated("the import does not make one cell per structure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const gds::Result<gds::StreamLibrary> decoded = gds::decode(bytes);
    const gds::Result<gds::Survey> survey = gds::survey(bytes);

    if (gds::detail::decode_record_by_record(bytes) != decoded) violated("the record-by-record decoder disagrees");
    if (decode_as_file(bytes) != decoded) violated("decoding from a file disagrees");
    Rebuild rebuild;
    gds::Result<gds::StreamLibrary> visited = gds::decode(bytes, rebuild);
    if (auto* lib = std::get_if<gds::StreamLibrary>(&visited)) lib->structures = std::move(rebuild.structures);
    if (visited != decoded) violated("the element visitor disagrees");

    check_import(bytes, decoded);
    check_lossless(bytes, decoded);
    if (const std::string* error = message(decoded)) {
        if (!message(survey) || *message(survey) != *error) violated("the survey disagrees with decode", *error);
        return 0;
    }
    if (message(survey)) violated("the survey fails where decode succeeds", *message(survey));

    const gds::StreamLibrary& library = std::get<gds::StreamLibrary>(decoded);
    const auto& surveyed = std::get<gds::Survey>(survey).structures;
    if (surveyed.size() != library.structures.size()) violated("the survey gives another count");
    for (size_t i = 0; i < surveyed.size(); ++i)
        if (surveyed[i].name != library.structures[i].name) violated("the survey gives another name", surveyed[i].name);

    const gds::Result<std::vector<uint8_t>> written = gds::encode(library);
    if (message(written)) violated("a decoded library cannot be written", *message(written));
    const std::vector<uint8_t>& out = std::get<std::vector<uint8_t>>(written);
    const gds::Result<gds::StreamLibrary> again = gds::decode(out);
    if (message(again)) violated("what the Writer wrote does not decode", *message(again));
    if (std::get<gds::StreamLibrary>(again) != library) violated("the library changed through writing and reading");
    const gds::Result<std::vector<uint8_t>> rewritten = gds::encode(std::get<gds::StreamLibrary>(again));
    if (std::get<std::vector<uint8_t>>(rewritten) != out) violated("writing the same library twice differs");
    return 0;
}
