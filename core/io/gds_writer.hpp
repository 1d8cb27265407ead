#pragma once
// Writing a design's library as a GDSII stream file.

#include <optional>
#include <string>

#include "core/io/gds_stream.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"

namespace io::gds_writer {

struct GdsWriter {
    // The library as a stream library: one structure per cell (by cell id),
    // shapes by layer number then in stored order, then the instances. Fails
    // when an instance names a cell the library does not hold.
    static gds_stream::Result<gds_stream::Library> convert_library(const library::Library& library, uint32_t dbu_uu);

    // Writes the design's library with the design's database unit. Everything
    // that can be checked is checked before the file is touched, and the file
    // is replaced only once it has been written completely: a failure leaves
    // an existing file as it was. Returns the error text on failure.
    static std::optional<std::string> write_file(const project::design::Design& design, const std::string& path);
};

}  // namespace io::gds_writer
