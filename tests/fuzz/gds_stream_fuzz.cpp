// libFuzzer target for the GDSII stream decoder (scripts/fuzz runs it).
//
// Beyond what AddressSanitizer and UBSan catch, each input checks that
//  - decode, structure_names and the streaming decode agree: all fail with
//    the same message, or all succeed with the same structures;
//  - whatever decodes is written by the Writer and read back unchanged, and
//    writing that again gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/io/gds_stream.hpp"

namespace {

namespace gds = io::gds_stream;

[[noreturn]] void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "gds_stream_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

template <class T>
const std::string* message(const gds::Result<T>& result) {
    const auto* error = std::get_if<gds::Error>(&result);
    return error ? &error->message : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const gds::Result<gds::Library> decoded = gds::decode(bytes);
    const gds::Result<std::vector<std::string>> names = gds::structure_names(bytes);
    std::vector<gds::Structure> streamed;
    const gds::Result<gds::Library> header = gds::decode(bytes, [&](gds::Structure&& s) {
        streamed.push_back(std::move(s));
        return std::optional<gds::Error>{};
    });

    if (const std::string* error = message(decoded)) {
        if (!message(names) || *message(names) != *error) violated("structure_names disagrees with decode", *error);
        if (!message(header) || *message(header) != *error) violated("streaming decode disagrees with decode", *error);
        return 0;
    }
    if (message(names)) violated("structure_names fails where decode succeeds", *message(names));
    if (message(header)) violated("streaming decode fails where decode succeeds", *message(header));

    const gds::Library& library = std::get<gds::Library>(decoded);
    const std::vector<std::string>& name_list = std::get<std::vector<std::string>>(names);
    if (name_list.size() != library.structures.size()) violated("structure_names gives another count");
    for (size_t i = 0; i < name_list.size(); ++i)
        if (name_list[i] != library.structures[i].name) violated("structure_names gives another name", name_list[i]);
    if (streamed != library.structures) violated("streaming decode gives other structures");

    const gds::Result<std::vector<uint8_t>> written = gds::encode(library);
    if (message(written)) violated("a decoded library cannot be written", *message(written));
    const std::vector<uint8_t>& out = std::get<std::vector<uint8_t>>(written);
    const gds::Result<gds::Library> again = gds::decode(out);
    if (message(again)) violated("what the Writer wrote does not decode", *message(again));
    if (std::get<gds::Library>(again) != library) violated("the library changed through writing and reading");
    const gds::Result<std::vector<uint8_t>> rewritten = gds::encode(std::get<gds::Library>(again));
    if (std::get<std::vector<uint8_t>>(rewritten) != out) violated("writing the same library twice differs");
    return 0;
}
