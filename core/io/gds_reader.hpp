#pragma once
// Reading a GDSII stream file into a new library.

#include <cstdint>
#include <string>

#include "core/io/files.hpp"
#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"
#include "core/library/library.hpp"

namespace gds {

struct Imported {
    db::Library library;
    uint32_t dbu_uu;
};

struct ReadOptions {
    // Array references (AREF) become array placements (an Instance with a
    // Repetition, named as a reference is) instead of being dropped with a
    // warning. An array whose lattice does not fit (no columns or rows,
    // points not a whole number of steps apart, copies beyond the 32-bit
    // coordinate range) then fails the load.
    bool arrays = false;
    // Everything the file holds is kept (see core/library/records.hpp):
    // layers as layer and datatype pairs with their full numbers, arrays
    // (including lattices that are not a whole number of steps, whose
    // copies are placed at the steps rounded), texts, nodes, properties,
    // element flags and plex numbers, placements by any angle and
    // magnification, path types and extensions, box types, references to
    // structures the file lacks, the dates, the version, the exact units and
    // the optional library records; and the decode accepts what a lossless
    // decode does (see DecodeOptions). Written back, such a library gives
    // the file's records.
    bool lossless = false;
    // Asked when a signal cuts opening or reading the file short (see
    // Interrupted, core/io/files.hpp): true gives the read up, and it fails
    // with the OS's message for EINTR. Only reading a file asks it.
    Interrupted interrupted;
};

struct GdsReader {
    // Loads and converts the file. Every structure becomes a cell, numbered
    // 0, 1, 2, ... in file order; references may name structures defined later.
    static Result<Imported> read_file(const std::string& path, const ReadOptions& options = {});

    // Converts a stream library the same way, by way of its encoded bytes; a
    // library the format cannot hold fails as a file holding it would.
    static Result<Imported> convert_library(StreamLibrary&& stream, const ReadOptions& options = {});
};

}  // namespace gds
