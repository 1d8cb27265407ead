#pragma once
// The GDSII stream format: record kinds and data types, what each record
// holds, byte order, the eight-byte real, and the in-memory form of a
// library that the decoder produces and the encoder writes.
//
// A file is a sequence of records: a two-byte big-endian length (header
// included, always even), a record kind, a data type and the data, all
// big-endian. A library is
//
//   HEADER BGNLIB LIBNAME UNITS { BGNSTR STRNAME {element} ENDSTR } ENDLIB
//
// and an element is one of BOUNDARY, PATH, SREF, AREF, TEXT, NODE or BOX,
// followed by its records and ENDEL.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/geo/vertex.hpp"
#include "core/io/error.hpp"

namespace gds {

// Record kinds, numbered as they appear in the file.
enum class RecordKind : uint8_t {
    HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03, ENDLIB = 0x04,
    BGNSTR = 0x05, STRNAME = 0x06, ENDSTR = 0x07, BOUNDARY = 0x08, PATH = 0x09,
    SREF = 0x0A, AREF = 0x0B, TEXT = 0x0C, LAYER = 0x0D, DATATYPE = 0x0E,
    WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11, SNAME = 0x12, COLROW = 0x13,
    TEXTNODE = 0x14, NODE = 0x15, TEXTTYPE = 0x16, PRESENTATION = 0x17,
    SPACING = 0x18, STRING = 0x19, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C,
    UINTEGER = 0x1D, USTRING = 0x1E, REFLIBS = 0x1F, FONTS = 0x20,
    PATHTYPE = 0x21, GENERATIONS = 0x22, ATTRTABLE = 0x23, STYPTABLE = 0x24,
    STRTYPE = 0x25, ELFLAGS = 0x26, ELKEY = 0x27, LINKTYPE = 0x28,
    LINKKEYS = 0x29, NODETYPE = 0x2A, PROPATTR = 0x2B, PROPVALUE = 0x2C,
    BOX = 0x2D, BOXTYPE = 0x2E, PLEX = 0x2F, BGNEXTN = 0x30, ENDEXTN = 0x31,
    TAPENUM = 0x32, TAPECODE = 0x33, STRCLASS = 0x34, RESERVED = 0x35,
    FORMAT = 0x36, MASK = 0x37, ENDMASKS = 0x38, LIBDIRSIZE = 0x39,
    SRFNAME = 0x3A, LIBSECUR = 0x3B,
};
inline constexpr int kRecordKinds = 0x3C;  // kinds above LIBSECUR do not exist

// Data types: how a record's data bytes are to be read.
enum class DataType : uint8_t {
    NoData = 0,
    BitArray = 1,  // two bytes of flags
    Int16 = 2,
    Int32 = 3,
    Real32 = 4,  // defined by the format, used by no record
    Real64 = 5,  // eight-byte excess-64 real, see encode_real
    String = 6,  // bytes padded with one zero to an even length
};

constexpr uint8_t code(RecordKind kind) { return static_cast<uint8_t>(kind); }
constexpr uint64_t bit(RecordKind kind) { return uint64_t{1} << code(kind); }

// "BOUNDARY"; "record 0x7F" for kinds that do not exist.
std::string record_name(uint8_t kind);

// What a record of each kind holds: its data type and how many values.
inline constexpr uint16_t kAnyCount = 0xFFFF;

struct RecordInfo {
    const char* name;
    DataType type;
    uint16_t min_values;  // data values the record holds at least...
    uint16_t max_values;  // ...and at most (kAnyCount: no limit but the record length)
};

// Indexed by kind. Kinds that no structure of the file admits still have
// their proper data type, but are refused before their data is looked at.
inline constexpr RecordInfo kRecords[kRecordKinds] = {
    {"HEADER", DataType::Int16, 1, 1},              {"BGNLIB", DataType::Int16, 12, 12},
    {"LIBNAME", DataType::String, 0, kAnyCount},    {"UNITS", DataType::Real64, 2, 2},
    {"ENDLIB", DataType::NoData, 0, 0},             {"BGNSTR", DataType::Int16, 12, 12},
    {"STRNAME", DataType::String, 0, kAnyCount},    {"ENDSTR", DataType::NoData, 0, 0},
    {"BOUNDARY", DataType::NoData, 0, 0},           {"PATH", DataType::NoData, 0, 0},
    {"SREF", DataType::NoData, 0, 0},               {"AREF", DataType::NoData, 0, 0},
    {"TEXT", DataType::NoData, 0, 0},               {"LAYER", DataType::Int16, 1, 1},
    {"DATATYPE", DataType::Int16, 1, 1},            {"WIDTH", DataType::Int32, 1, 1},
    {"XY", DataType::Int32, 0, kAnyCount},          {"ENDEL", DataType::NoData, 0, 0},
    {"SNAME", DataType::String, 0, kAnyCount},      {"COLROW", DataType::Int16, 2, 2},
    {"TEXTNODE", DataType::NoData, 0, 0},           {"NODE", DataType::NoData, 0, 0},
    {"TEXTTYPE", DataType::Int16, 1, 1},            {"PRESENTATION", DataType::BitArray, 1, 1},
    {"SPACING", DataType::Int16, 1, 1},             {"STRING", DataType::String, 0, kAnyCount},
    {"STRANS", DataType::BitArray, 1, 1},           {"MAG", DataType::Real64, 1, 1},
    {"ANGLE", DataType::Real64, 1, 1},              {"UINTEGER", DataType::Int32, 1, 1},
    {"USTRING", DataType::String, 0, kAnyCount},    {"REFLIBS", DataType::String, 0, kAnyCount},
    {"FONTS", DataType::String, 0, kAnyCount},      {"PATHTYPE", DataType::Int16, 1, 1},
    {"GENERATIONS", DataType::Int16, 1, 1},         {"ATTRTABLE", DataType::String, 0, kAnyCount},
    {"STYPTABLE", DataType::String, 0, kAnyCount},  {"STRTYPE", DataType::Int16, 1, 1},
    {"ELFLAGS", DataType::BitArray, 1, 1},          {"ELKEY", DataType::Int32, 1, 1},
    {"LINKTYPE", DataType::Int16, 1, 1},            {"LINKKEYS", DataType::Int32, 1, 1},
    {"NODETYPE", DataType::Int16, 1, 1},            {"PROPATTR", DataType::Int16, 1, 1},
    {"PROPVALUE", DataType::String, 0, kAnyCount},  {"BOX", DataType::NoData, 0, 0},
    {"BOXTYPE", DataType::Int16, 1, 1},             {"PLEX", DataType::Int32, 1, 1},
    {"BGNEXTN", DataType::Int32, 1, 1},             {"ENDEXTN", DataType::Int32, 1, 1},
    {"TAPENUM", DataType::Int16, 1, 1},             {"TAPECODE", DataType::Int16, 6, 6},
    {"STRCLASS", DataType::BitArray, 1, 1},         {"RESERVED", DataType::Int32, 0, kAnyCount},
    {"FORMAT", DataType::Int16, 1, 1},              {"MASK", DataType::String, 0, kAnyCount},
    {"ENDMASKS", DataType::NoData, 0, 0},           {"LIBDIRSIZE", DataType::Int16, 1, 1},
    {"SRFNAME", DataType::String, 0, kAnyCount},    {"LIBSECUR", DataType::Int16, 0, kAnyCount},
};

// The length field is 16 bits, header included; so a string record holds
// at most 65,530 bytes of text (padded to an even length) and an XY record
// at most 8,191 points of eight bytes.
inline constexpr size_t kMaxRecordBytes = 65535;
inline constexpr size_t kMaxStringBytes = kMaxRecordBytes - 5;
inline constexpr size_t kMaxPoints = (kMaxRecordBytes - 4) / 8;

// Values are big-endian in the file; each load swaps once.
template <class T>
T load_big_endian(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    }
    return v;
}
inline int16_t load_i16(const uint8_t* p) { return static_cast<int16_t>(load_big_endian<uint16_t>(p)); }
inline int32_t load_i32(const uint8_t* p) { return static_cast<int32_t>(load_big_endian<uint32_t>(p)); }

template <class T>
uint8_t* store_big_endian(uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    }
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool valid_utf8(const uint8_t* s, size_t n);

// ---------------------------------------------------------------- reals

// The eight-byte real: sign bit, seven-bit exponent of 16 biased by 64, and a
// 56-bit fraction below the point, returned with byte 0 (sign and exponent)
// as the most significant byte. The fraction is normalised so that its first
// hexadecimal digit is not zero. Every finite double from 16^-65 up to below
// 16^63 in magnitude is held exactly (53 bits fit in 56 after a shift of up
// to three). Below that range the value is rounded to a multiple of
// 16^-64 * 2^-56, halves away from zero, and may become zero; beyond it, and
// for infinities, it saturates at the largest magnitude with its sign. Zero
// and NaN give eight zero bytes.
uint64_t encode_real(double v);

// `bits` when they hold exactly `v` (as a lossless decode keeps them),
// else encode_real(v).
uint64_t encode_real(double v, const std::optional<uint64_t>& bits);
// The bits to keep beside a decoded real: none when encode_real gives them.
inline std::optional<uint64_t> bits_to_keep(uint64_t bits, double v) {
    return encode_real(v) == bits ? std::nullopt : std::optional<uint64_t>(bits);
}

// Any eight bytes: unnormalised fractions are read as they stand. The result
// is exact when the fraction has at most 53 significant bits, else rounded
// to nearest.
double decode_real(uint64_t bits);

// ---------------------------------------------------------------- libraries

struct DateTime {
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A coordinate pair in database units: the layout's own vertex type, so that
// decoded points go into shapes without conversion.
using Point = geo::Vertex;

// An SREF's placement: reflect about the x axis first, then magnify, then
// rotate counter-clockwise by `angle` degrees, then move to the point.
// The absolute flags say the magnification or angle does not compose with
// those of the parents.
struct Transform {
    // Whether the element holds a STRANS record: MAG and ANGLE may come
    // without one, and are written back that way.
    bool strans = true;
    bool reflected = false;
    bool absolute_magnification = false;
    bool absolute_angle = false;
    std::optional<double> magnification;  // MAG, when the file holds one
    std::optional<double> angle;          // ANGLE in degrees, when the file holds one
    // The eight bytes of MAG and ANGLE as stored, kept by a lossless decode
    // where encoding the value would give other bytes (writers round and
    // normalise differently); written back while the value is still theirs.
    std::optional<uint64_t> magnification_bits, angle_bits;
    friend bool operator==(const Transform&, const Transform&) = default;
};

// GCC 12 warns, wrongly, that members of these may be copied uninitialised
// when one is moved into an Element (the variant's storage confuses its
// flow analysis); every member has an initialiser.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A property of an element: PROPATTR's attribute number and PROPVALUE's
// bytes (any bytes: the format does not say they are text).
struct Property {
    int16_t attribute = 0;
    std::string value;
    friend bool operator==(const Property&, const Property&) = default;
};

// What any element may hold beyond its own records: ELFLAGS, PLEX and its
// properties in file order. Only a lossless decode fills it.
struct ElementExtras {
    std::optional<uint16_t> flags;  // ELFLAGS
    std::optional<int32_t> plex;    // PLEX
    std::vector<Property> properties;
    bool empty() const { return !flags && !plex && properties.empty(); }
    friend bool operator==(const ElementExtras&, const ElementExtras&) = default;
};

struct BoundaryElement {
    int16_t layer = 0, datatype = 0;
    std::vector<Point> points;  // as stored: usually closed, but not always
    ElementExtras extras;
    friend bool operator==(const BoundaryElement&, const BoundaryElement&) = default;
};

struct PathElement {
    int16_t layer = 0, datatype = 0;
    std::vector<Point> points;
    std::optional<int32_t> width;      // WIDTH; negative means absolute
    std::optional<int16_t> path_type;  // PATHTYPE: 0 flush, 1 round, 2 half-width extension, 4 custom
    std::optional<int32_t> begin_extension, end_extension;  // BGNEXTN, ENDEXTN (lossless decode only)
    ElementExtras extras;
    friend bool operator==(const PathElement&, const PathElement&) = default;
};

struct BoxElement {
    int16_t layer = 0;
    std::array<Point, 5> points{};
    int16_t box_type = 0;  // BOXTYPE (lossless decode only; 0 otherwise)
    ElementExtras extras;
    friend bool operator==(const BoxElement&, const BoxElement&) = default;
};

struct ReferenceElement {  // SREF
    std::string name;
    Point point;
    std::optional<Transform> transform;  // absent without STRANS, MAG and ANGLE
    ElementExtras extras;
    friend bool operator==(const ReferenceElement&, const ReferenceElement&) = default;
};

// An AREF: `columns` x `rows` copies of the structure on a lattice given by
// three points in the parent's coordinates: the first copy, the point
// `columns` column steps from it, and the point `rows` row steps from it.
// The transform turns each copy, not the lattice. The counts are as stored,
// zero or negative included: the decoder does not judge the lattice.
struct ArrayReferenceElement {
    std::string name;
    int16_t columns = 0, rows = 0;  // COLROW
    std::array<Point, 3> points{};
    std::optional<Transform> transform;  // absent without STRANS, MAG and ANGLE
    ElementExtras extras;
    friend bool operator==(const ArrayReferenceElement&, const ArrayReferenceElement&) = default;
};

// A TEXT element (lossless decode only): a string anchored at a point.
// PRESENTATION's bits are kept as stored: font in bits 5-4, vertical
// justification in bits 3-2 (0 top, 1 middle, 2 bottom) and horizontal in
// bits 1-0 (0 left, 1 centre, 2 right), counting from the least significant.
struct TextElement {
    int16_t layer = 0, text_type = 0;
    std::optional<uint16_t> presentation;
    std::optional<int16_t> path_type;
    std::optional<int32_t> width;
    std::optional<Transform> transform;  // absent without STRANS, MAG and ANGLE
    Point point;
    std::string string;  // STRING as stored, trailing padding removed; any bytes
    ElementExtras extras;
    friend bool operator==(const TextElement&, const TextElement&) = default;
};

// A NODE element (lossless decode only): an electrical net's points.
struct NodeElement {
    int16_t layer = 0, node_type = 0;
    std::vector<Point> points;  // 1 to 50
    ElementExtras extras;
    friend bool operator==(const NodeElement&, const NodeElement&) = default;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// What the decoder keeps of an element. By default TEXT and NODE elements
// are validated like the others and then dropped; box types, begin and end
// extensions, element flags, plex numbers and properties are dropped too.
// A lossless decode keeps all of them.
using Element = std::variant<BoundaryElement, PathElement, BoxElement, ReferenceElement, ArrayReferenceElement,
                             TextElement, NodeElement>;

// One of the optional library records (LIBDIRSIZE, SRFNAME, LIBSECUR before
// LIBNAME; REFLIBS, FONTS, ATTRTABLE, GENERATIONS, FORMAT, MASK, ENDMASKS
// after it), with its data bytes as stored (big-endian, padding included;
// a string record stored without its padding byte gets it, as it is written).
struct LibraryRecord {
    RecordKind kind = RecordKind::FORMAT;
    std::vector<uint8_t> data;
    friend bool operator==(const LibraryRecord&, const LibraryRecord&) = default;
};

struct Structure {
    std::string name;
    DateTime modified, accessed;
    std::optional<uint16_t> structure_class;  // STRCLASS (lossless decode only)
    std::vector<Element> elements;  // in file order
    friend bool operator==(const Structure&, const Structure&) = default;
};

struct StreamLibrary {
    int16_t version = 3;  // HEADER; taken as it is (3, 5, 600 and 7 all occur)
    DateTime modified, accessed;
    std::string name;
    double user_units_per_dbu = 0;  // UNITS, first value
    double meters_per_dbu = 0;      // UNITS, second value
    // UNITS' bytes as stored, kept by a lossless decode as a transform's are.
    std::optional<uint64_t> user_units_bits, meters_bits;
    // The optional library records (lossless decode only): those that belong
    // before LIBNAME, then the others, each in file order. They are written
    // back that way, so a file holding them elsewhere between BGNLIB and
    // UNITS reads back with the same list.
    std::vector<LibraryRecord> records;
    std::vector<Structure> structures;  // in file order
    friend bool operator==(const StreamLibrary&, const StreamLibrary&) = default;
};

}  // namespace gds
