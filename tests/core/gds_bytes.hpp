/*
 * Joins GDSII streams out of small byte vectors and takes written streams apart again, so that
 * tests can hold the codec against bytes made without it. A record is built from a kind, a data
 * type and big-endian data; elements, structures and libraries are such records joined with `+` in
 * file order. The other way round, a callback drives a Writer inside a fixed library and
 * structure, and the bytes are split back into records. The helpers that unwrap a Result turn an
 * unexpected outcome into a test failure. The builders do not judge their input, so malformed
 * streams can be made with them too.
 */
#pragma once
// Building GDSII bytes by hand for the codec tests: records of each data
// type, a library around some structures, the records a Writer call gives,
// and an independent record walker to read what was written.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/gds_decoder.hpp"
#include "core/io/gds_encoder.hpp"

namespace gds {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Error. Failed comparisons of a Result then show the message instead of raw bytes.
inline void PrintTo(const Error& e, std::ostream* os) { *os << "Error: " << e.message; }
}  // namespace gds

namespace gds_test {

using namespace gds;
using Kind = gds::RecordKind;
using Bytes = std::vector<uint8_t>;

// An error is reported as a non-fatal failure and an empty T is returned, so the test carries on.
// Callers that index into the value must therefore check its size first.
template <class T>
inline T expect_ok(Result<T> result) {
    if (auto* error = std::get_if<Error>(&result)) {
        ADD_FAILURE() << error->message;
        return T{};
    }
    return std::move(std::get<T>(result));
}

// The file at `path`, opened for decoding; the test fails if it cannot be.
inline gds::StreamFile open_stream(const std::string& path) {
    auto file = gds::StreamFile::open(path);
    if (const auto* error = std::get_if<gds::Error>(&file)) ADD_FAILURE() << error->message;
    // With an error in `file` this throws std::bad_variant_access, which ends the test: there is
    // no empty StreamFile to carry on with.
    return std::get<gds::StreamFile>(std::move(file));
}

// The structure names a survey lists, or its error.
inline Result<std::vector<std::string>> names_of(Result<gds::Survey>&& survey) {
    // The error passes through unchanged, so its message can be compared with that of a decode.
    if (auto* error = std::get_if<Error>(&survey)) return std::move(*error);
    std::vector<std::string> names;
    for (auto& s : std::get<gds::Survey>(survey).structures) names.push_back(std::move(s.name));
    return names;
}

// The reverse of expect_ok: success is the failure here, and the empty string returned then lets
// the caller's comparison run.
template <class T>
inline std::string error_of(const Result<T>& result) {
    if (auto* error = std::get_if<Error>(&result)) return error->message;
    ADD_FAILURE() << "succeeded where a failure was expected";
    return "";
}

// ---------------------------------------------------------------- building bytes by hand

inline Bytes operator+(Bytes a, const Bytes& b) {
    // `a` is taken by value, so a chain of `+` keeps extending one vector. The operator is found
    // through `using namespace gds_test`, not through its argument types, which belong to std.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// `n` must not exceed the size of `a`. The tests drop 6 bytes, a whole HEADER record, to put
// another in its place.
inline Bytes drop_front(Bytes a, size_t n) {
    a.erase(a.begin(), a.begin() + n);
    return a;
}

inline Bytes record(Kind kind, DataType type, const Bytes& data = {}) {
    // The length counts the 4-byte header as well: one two-byte integer gives 4 + 2 = 6, stored as
    // 00 06. Two bytes hold at most 65535, so `data` may have up to 65531 bytes before the length
    // wraps.
    const size_t length = 4 + data.size();
    Bytes r = {uint8_t(length >> 8), uint8_t(length), uint8_t(kind), uint8_t(type)};
    return r + data;
}
inline Bytes none(Kind kind) { return record(kind, DataType::NoData); }
inline Bytes i16(Kind kind, std::initializer_list<int> values) {
    Bytes data;
    // The low 16 bits are stored, high byte first: 300 becomes 01 2C and -1 becomes FF FF.
    for (int v : values) data.insert(data.end(), {uint8_t(v >> 8), uint8_t(v)});
    return record(kind, DataType::Int16, data);
}
inline Bytes i32(Kind kind, std::initializer_list<int64_t> values) {
    Bytes data;
    for (int64_t v : values) data.insert(data.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return record(kind, DataType::Int32, data);
}
inline Bytes be64(uint64_t bits) {
    Bytes b;
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(bits >> (8 * i)));
    return b;
}
inline Bytes text(Kind kind, std::string_view s) {
    Bytes data(s.begin(), s.end());
    // Strings are padded with a zero byte to an even length, so "LIB" takes 4 data bytes and its
    // record 8.
    if (data.size() % 2) data.push_back(0);
    return record(kind, DataType::String, data);
}
inline Bytes flags(Kind kind, uint8_t first, uint8_t second) { return record(kind, DataType::BitArray, {first, second}); }
inline Bytes points(std::initializer_list<int64_t> xy) { return i32(Kind::XY, xy); }

// The reals of UNITS 0.001 and 1e-9, and of 1.0, 2.0, 90.0, 270.0.
constexpr uint64_t kMilli = 0x3E4189374BC6A7F0, kNano = 0x3944B82FA09B5A54;
// The top byte holds the sign and a power of 16 raised by 64, the other 56 bits a fraction. So
// 0x4110... is 16 * 1/16 = 1, 0x425A... is 256 * 0x5A/256 = 90, and 0x4310E... is 4096 *
// 0x10E/4096 = 270.
constexpr uint64_t kOne = 0x4110000000000000, kTwo = 0x4120000000000000;
constexpr uint64_t kNinety = 0x425A000000000000, kTwoSeventy = 0x4310E00000000000;

// The two times differ by one second, so a codec that swaps them is noticed. dates() must list the
// same twelve numbers, modified first.
inline const gds::DateTime kModified{2026, 1, 2, 3, 4, 5}, kAccessed{2026, 1, 2, 3, 4, 6};
inline Bytes dates(Kind kind) { return i16(kind, {2026, 1, 2, 3, 4, 5, 2026, 1, 2, 3, 4, 6}); }
inline Bytes units() { return record(Kind::UNITS, DataType::Real64, be64(kMilli) + be64(kNano)); }
// Takes 6 + 28 + 8 + 20 = 62 bytes, so the first structure starts at byte 62. Expected error
// messages contain such offsets and change with any record here.
inline Bytes head(int version = 3) {
    return i16(Kind::HEADER, {version}) + dates(Kind::BGNLIB) + text(Kind::LIBNAME, "LIB") + units();
}
inline Bytes structure(std::string_view name, const Bytes& elements = {}) {
    return dates(Kind::BGNSTR) + text(Kind::STRNAME, name) + elements + none(Kind::ENDSTR);
}
inline Bytes library(const Bytes& structures = {}) { return head() + structures + none(Kind::ENDLIB); }
// BGNSTR takes 28 bytes and the name "TOP" 8, so the first element starts at byte 62 + 36 = 98.
inline Bytes one_cell(const Bytes& elements) { return library(structure("TOP", elements)); }

inline Bytes element(Kind kind, const Bytes& body) { return none(kind) + body + none(Kind::ENDEL); }
inline Bytes square(int layer = 1) {
    return element(Kind::BOUNDARY, i16(Kind::LAYER, {layer}) + i16(Kind::DATATYPE, {0}) +
                                       points({0, 0, 10, 0, 10, 10, 0, 10, 0, 0}));
}
inline Bytes sref(std::string_view name, const Bytes& transform = {}) {
    return element(Kind::SREF, text(Kind::SNAME, name) + transform + points({5, 6}));
}
inline Bytes five_points() { return points({0, 0, 4, 0, 4, 3, 0, 3, 0, 0}); }
// Eight bytes make a point, and the byte values count up, so misplaced data shows. `n` can be at
// most 8191: 4 + 8 * 8191 = 65532 still fits the length field.
inline Bytes repeated_points(int n) {
    Bytes data;
    for (int i = 0; i < 8 * n; ++i) data.push_back(uint8_t(i));
    return record(Kind::XY, DataType::Int32, data);
}

// A file holding every element kind and most optional element records.
inline Bytes every_element() {
    const Bytes property = i16(Kind::PROPATTR, {1}) + text(Kind::PROPVALUE, "note");
    return library(
        structure("A", square(1) + element(Kind::PATH, i16(Kind::LAYER, {2}) + i16(Kind::DATATYPE, {0}) +
                                                           i16(Kind::PATHTYPE, {4}) + i32(Kind::WIDTH, {-20}) +
                                                           i32(Kind::BGNEXTN, {3}) + i32(Kind::ENDEXTN, {4}) +
                                                           points({0, 0, 100, 0})) +
                           element(Kind::BOX, i16(Kind::LAYER, {3}) + i16(Kind::BOXTYPE, {0}) + five_points())) +
        structure("B", sref("A", flags(Kind::STRANS, 0x80, 0) + record(Kind::ANGLE, DataType::Real64, be64(kNinety))) +
                           element(Kind::AREF, text(Kind::SNAME, "A") + i16(Kind::COLROW, {2, 3}) +
                                                   points({0, 0, 20, 0, 0, 30})) +
                           element(Kind::TEXT, i16(Kind::LAYER, {4}) + i16(Kind::TEXTTYPE, {0}) +
                                                   flags(Kind::PRESENTATION, 0, 5) + points({1, 1}) +
                                                   text(Kind::STRING, "label")) +
                           element(Kind::NODE, flags(Kind::ELFLAGS, 0, 1) + i32(Kind::PLEX, {7}) +
                                                   i16(Kind::LAYER, {5}) + i16(Kind::NODETYPE, {0}) +
                                                   points({1, 2, 3, 4}) + property)));
}

// ---------------------------------------------------------------- an independent record walker

struct Rec {
    Kind kind;
    DataType type;
    Bytes data;
};

// Splits well-formed bytes into records; stops at the end or at a bad length.
inline std::vector<Rec> walk(const Bytes& bytes) {
    std::vector<Rec> out;
    size_t pos = 0;
    // `pos` never passes the end, so the subtraction cannot wrap. The check on `length` below also
    // keeps a length of 0 from looping forever.
    while (bytes.size() - pos >= 4) {
        const size_t length = size_t(bytes[pos]) << 8 | bytes[pos + 1];
        if (length < 4 || length > bytes.size() - pos) break;
        out.push_back({Kind(bytes[pos + 2]), DataType(bytes[pos + 3]),
                       Bytes(bytes.begin() + pos + 4, bytes.begin() + pos + length)});
        pos += length;
    }
    EXPECT_EQ(pos, bytes.size()) << "bytes left that are not a whole record";
    return out;
}

inline std::vector<std::string> kinds(const std::vector<Rec>& records) {
    std::vector<std::string> names;
    for (const Rec& r : records) names.push_back(gds::record_name(uint8_t(r.kind)));
    return names;
}

// The records of the one element of a library written with one structure.
inline std::vector<Rec> element_records(const std::function<void(gds::Writer&)>& write_element) {
    Bytes bytes;
    gds::Writer w(bytes);
    w.begin_library("LIB", kModified, kAccessed, 0.001, 1e-9);
    w.begin_structure("TOP", kModified, kAccessed);
    write_element(w);
    w.end_structure();
    // The results of the calls before are not looked at, as the writer keeps its first failure and
    // end_library then returns false.
    EXPECT_TRUE(w.end_library()) << (w.error() ? w.error()->message : "");
    std::vector<Rec> all = walk(bytes);
    // HEADER BGNLIB LIBNAME UNITS BGNSTR STRNAME ... ENDSTR ENDLIB
    if (all.size() < 8) return {};
    // Index 0 is thus the record that opens the element and index 1 the one after it; the last is
    // its ENDEL.
    return {all.begin() + 6, all.end() - 2};
}

}  // namespace gds_test
