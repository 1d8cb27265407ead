#pragma once
// Reading a GDSII stream file into a new library.

#include <cstdint>
#include <string>
#include <utility>

#include "core/io/gds_stream.hpp"
#include "core/library/library.hpp"

namespace io::gds_reader {

struct Imported {
    library::Library library;
    uint32_t dbu_uu;
};

struct GdsReader {
    // Loads and converts the file. Every structure becomes a cell, numbered
    // 0, 1, 2, ... in file order; references may name structures defined later.
    static gds_stream::Result<Imported> read_file(const std::string& path);

    // Converts a decoded stream library the same way.
    static gds_stream::Result<Imported> convert_library(gds_stream::Library&& stream);
};

}  // namespace io::gds_reader
