#pragma once
// Reading a GDSII stream file into a new library.

#include <cstdint>
#include <string>

#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"
#include "core/library/library.hpp"

namespace gds {

struct Imported {
    db::Library library;
    uint32_t dbu_uu;
};

struct GdsReader {
    // Loads and converts the file. Every structure becomes a cell, numbered
    // 0, 1, 2, ... in file order; references may name structures defined later.
    static Result<Imported> read_file(const std::string& path);

    // Converts a stream library the same way, by way of its encoded bytes; a
    // library the format cannot hold fails as a file holding it would.
    static Result<Imported> convert_library(StreamLibrary&& stream);
};

}  // namespace gds
