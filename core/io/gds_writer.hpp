#pragma once
// Writing a design's library as a GDSII stream file.

#include <cstdint>
#include <optional>
#include <string>

#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"

namespace gds {

struct GdsWriter {
    // The library as a stream library: one structure per cell (by cell id),
    // shapes by layer number then in stored order, then the instances;
    // exactly what write_file puts in the file. Fails when an instance names
    // a cell the library does not hold, or when the format cannot hold it.
    static Result<StreamLibrary> convert_library(const db::Library& library, uint32_t dbu_uu);

    // Writes the design's library with the design's database unit. Everything
    // that can be checked is checked before the file is touched, and the file
    // is replaced only once it has been written completely: a failure leaves
    // an existing file as it was. Returns the error text on failure.
    // A FIFO or pipe target may keep the write waiting; `interrupted` is asked
    // when a signal cuts the wait short (see core/io/files.hpp).
    static std::optional<std::string> write_file(const db::Design& design, const std::string& path,
                                                 const Interrupted& interrupted = {});
};

}  // namespace gds
