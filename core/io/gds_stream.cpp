/*
 * Converts between GDSII stream bytes and library structures. For reading, an Input supplies bytes
 * from memory or from a file window, a Decoder frames and checks each record against the tables
 * below, and a sink type decides what is kept: whole structures, direct visitor calls, or a survey
 * of names and shape counts. For writing, a Writer composes records in a buffer and insists on the
 * order begin_library, begin_structure, elements, end_structure, end_library; its first error
 * sticks and makes later calls fail. Saving runs a Writer on a temporary file and renames it over
 * the target once it is complete and synced.
 */
#include "core/io/gds_stream.hpp"

// [SECTION] Record table and byte order
// [SECTION] Reals
// [SECTION] Decoder
// [SECTION] Files
// [SECTION] Writer
// [SECTION] Saving

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

namespace io::gds_stream {

namespace {

// ============================================================================
// [SECTION] Record table and byte order
// ============================================================================

using Kind = RecordKind;

constexpr uint8_t code(Kind kind) { return static_cast<uint8_t>(kind); }
// One bit per kind lets a single 64-bit word hold a set of kinds, so the kind's number must stay
// below 64. LAYER, the fourteenth table entry, has number 13 and so the bit 0x2000.
constexpr uint64_t bit(Kind kind) { return uint64_t{1} << code(kind); }

// A record's length is a 16-bit number that includes the 4 header bytes, so no record can hold
// more than 65531 values and this limit is never reached.
constexpr uint16_t kAny = 0xFFFF;

// What check_data compares a record with. min_values and max_values count values, not bytes: UNITS
// asks for 2 eight-byte reals, which is 16 data bytes.
struct RecordInfo {
    const char* name;
    DataType type;
    uint16_t min_values;  // data values the record holds at least...
    uint16_t max_values;  // ...and at most (kAny: no limit but the record length)
};

// Indexed by kind. Kinds that no structure of the file admits still have
// their proper data type, but are refused before their data is looked at.
constexpr RecordInfo kRecords[kRecordKinds] = {
    {"HEADER", DataType::Int16, 1, 1},         {"BGNLIB", DataType::Int16, 12, 12},
    {"LIBNAME", DataType::String, 0, kAny},    {"UNITS", DataType::Real64, 2, 2},
    {"ENDLIB", DataType::NoData, 0, 0},        {"BGNSTR", DataType::Int16, 12, 12},
    {"STRNAME", DataType::String, 0, kAny},    {"ENDSTR", DataType::NoData, 0, 0},
    {"BOUNDARY", DataType::NoData, 0, 0},      {"PATH", DataType::NoData, 0, 0},
    {"SREF", DataType::NoData, 0, 0},          {"AREF", DataType::NoData, 0, 0},
    {"TEXT", DataType::NoData, 0, 0},          {"LAYER", DataType::Int16, 1, 1},
    {"DATATYPE", DataType::Int16, 1, 1},       {"WIDTH", DataType::Int32, 1, 1},
    {"XY", DataType::Int32, 0, kAny},          {"ENDEL", DataType::NoData, 0, 0},
    {"SNAME", DataType::String, 0, kAny},      {"COLROW", DataType::Int16, 2, 2},
    {"TEXTNODE", DataType::NoData, 0, 0},      {"NODE", DataType::NoData, 0, 0},
    {"TEXTTYPE", DataType::Int16, 1, 1},       {"PRESENTATION", DataType::BitArray, 1, 1},
    {"SPACING", DataType::Int16, 1, 1},        {"STRING", DataType::String, 0, kAny},
    {"STRANS", DataType::BitArray, 1, 1},      {"MAG", DataType::Real64, 1, 1},
    {"ANGLE", DataType::Real64, 1, 1},         {"UINTEGER", DataType::Int32, 1, 1},
    {"USTRING", DataType::String, 0, kAny},    {"REFLIBS", DataType::String, 0, kAny},
    {"FONTS", DataType::String, 0, kAny},      {"PATHTYPE", DataType::Int16, 1, 1},
    {"GENERATIONS", DataType::Int16, 1, 1},    {"ATTRTABLE", DataType::String, 0, kAny},
    {"STYPTABLE", DataType::String, 0, kAny},  {"STRTYPE", DataType::Int16, 1, 1},
    {"ELFLAGS", DataType::BitArray, 1, 1},     {"ELKEY", DataType::Int32, 1, 1},
    {"LINKTYPE", DataType::Int16, 1, 1},       {"LINKKEYS", DataType::Int32, 1, 1},
    {"NODETYPE", DataType::Int16, 1, 1},       {"PROPATTR", DataType::Int16, 1, 1},
    {"PROPVALUE", DataType::String, 0, kAny},  {"BOX", DataType::NoData, 0, 0},
    {"BOXTYPE", DataType::Int16, 1, 1},        {"PLEX", DataType::Int32, 1, 1},
    {"BGNEXTN", DataType::Int32, 1, 1},        {"ENDEXTN", DataType::Int32, 1, 1},
    {"TAPENUM", DataType::Int16, 1, 1},        {"TAPECODE", DataType::Int16, 6, 6},
    {"STRCLASS", DataType::BitArray, 1, 1},    {"RESERVED", DataType::Int32, 0, kAny},
    {"FORMAT", DataType::Int16, 1, 1},         {"MASK", DataType::String, 0, kAny},
    {"ENDMASKS", DataType::NoData, 0, 0},      {"LIBDIRSIZE", DataType::Int16, 1, 1},
    {"SRFNAME", DataType::String, 0, kAny},    {"LIBSECUR", DataType::Int16, 0, kAny},
};

// log2 of the size of one value of each data type; NoData has no values.
constexpr uint8_t kValueShift[] = {0, 1, 1, 2, 2, 3, 0};
// Indexed by the data type byte of a record, in the same order as kValueShift and kValueNames.
constexpr const char* kTypeNames[] = {"no data",          "bit array",         "two-byte integer",
                                      "four-byte integer", "four-byte real",    "eight-byte real",
                                      "string"};
constexpr const char* kValueNames[] = {"values", "bit arrays", "two-byte integers", "four-byte integers",
                                       "four-byte reals", "eight-byte reals", "bytes"};

// The type byte comes straight from the file and may hold anything up to 255, so it is bounded
// before it indexes the seven names.
const char* type_name(uint8_t type) { return type < 7 ? kTypeNames[type] : "unknown"; }

// No state admits these kinds, so a file holding one is refused. The set exists to let
// fail_not_allowed say that the record is unsupported rather than merely misplaced.
constexpr uint64_t kOptionalLibraryRecords = bit(Kind::REFLIBS) | bit(Kind::FONTS) | bit(Kind::GENERATIONS) |
                                             bit(Kind::ATTRTABLE) | bit(Kind::FORMAT) | bit(Kind::LIBDIRSIZE) |
                                             bit(Kind::SRFNAME) | bit(Kind::LIBSECUR);
// The kinds that may open an element. They make up most of kInStructure, and fail_not_allowed uses
// them to recognise an element that stands outside a structure.
constexpr uint64_t kElementStarts = bit(Kind::BOUNDARY) | bit(Kind::PATH) | bit(Kind::SREF) | bit(Kind::AREF) |
                                    bit(Kind::TEXT) | bit(Kind::NODE) | bit(Kind::BOX);

// The records each element admits (each once, save the property pairs) and
// those it cannot end without. PROPVALUE is admitted only right after a
// PROPATTR, which the decoder arranges.
struct ElementRule {
    // Loaded into the decoder's allowed_ when the element starts. Bits are cleared there as
    // records arrive, which is how a repeated record is caught.
    uint64_t allowed;
    // Loaded into missing_ and cleared in the same way; ENDEL is refused while a bit is left. Each
    // bit here must also be in `allowed`, or the element could never be completed.
    uint64_t required;
    // Both ends are inclusive and are compared with the XY byte count divided by 8. SREF has 1 and
    // 1, so its XY must hold exactly one point.
    uint32_t min_points, max_points;  // in its XY record
};
// ENDEL has to be in this set, since the decoder tests it against the mask like any other record.
// PROPVALUE is left out on purpose, so that one without a PROPATTR before it is refused.
constexpr uint64_t kAnyElement = bit(Kind::ENDEL) | bit(Kind::ELFLAGS) | bit(Kind::PLEX) | bit(Kind::PROPATTR);
constexpr uint64_t kTransformRecords = bit(Kind::STRANS) | bit(Kind::MAG) | bit(Kind::ANGLE);
constexpr uint32_t kAnyPoints = 0xFFFFFFFF;

// The rule gives sets, not sequences: inside an element the decoder accepts the records in any
// order, as long as none repeats and the required ones have come by ENDEL.
constexpr ElementRule element_rule(Kind kind) {
    switch (kind) {
        case Kind::BOUNDARY:
            return {kAnyElement | bit(Kind::LAYER) | bit(Kind::DATATYPE) | bit(Kind::XY),
                    bit(Kind::LAYER) | bit(Kind::DATATYPE) | bit(Kind::XY), 0, kAnyPoints};
        case Kind::PATH:
            return {kAnyElement | bit(Kind::LAYER) | bit(Kind::DATATYPE) | bit(Kind::PATHTYPE) | bit(Kind::WIDTH) |
                        bit(Kind::BGNEXTN) | bit(Kind::ENDEXTN) | bit(Kind::XY),
                    bit(Kind::LAYER) | bit(Kind::DATATYPE) | bit(Kind::XY), 0, kAnyPoints};
        case Kind::SREF:
            return {kAnyElement | bit(Kind::SNAME) | kTransformRecords | bit(Kind::XY),
                    bit(Kind::SNAME) | bit(Kind::XY), 1, 1};
        case Kind::AREF:
            return {kAnyElement | bit(Kind::SNAME) | kTransformRecords | bit(Kind::COLROW) | bit(Kind::XY),
                    bit(Kind::SNAME) | bit(Kind::COLROW) | bit(Kind::XY), 3, 3};
        case Kind::TEXT:
            return {kAnyElement | bit(Kind::LAYER) | bit(Kind::TEXTTYPE) | bit(Kind::PRESENTATION) |
                        bit(Kind::PATHTYPE) | bit(Kind::WIDTH) | kTransformRecords | bit(Kind::XY) |
                        bit(Kind::STRING),
                    bit(Kind::LAYER) | bit(Kind::TEXTTYPE) | bit(Kind::XY) | bit(Kind::STRING), 1, 1};
        case Kind::NODE:
            return {kAnyElement | bit(Kind::LAYER) | bit(Kind::NODETYPE) | bit(Kind::XY),
                    bit(Kind::LAYER) | bit(Kind::NODETYPE) | bit(Kind::XY), 1, 50};
        case Kind::BOX:
            return {kAnyElement | bit(Kind::LAYER) | bit(Kind::BOXTYPE) | bit(Kind::XY),
                    bit(Kind::LAYER) | bit(Kind::BOXTYPE) | bit(Kind::XY), 5, 5};
        default:
            // A kind that starts no element gets empty sets. The decoder looks rules up only by
            // the kind of an element it has started, so these entries just fill the table.
            return {0, 0, 0, 0};
    }
}

// Evaluated at compile time, so that starting an element costs a table load and not a walk through
// the switch.
constexpr std::array<ElementRule, kRecordKinds> make_element_rules() {
    std::array<ElementRule, kRecordKinds> rules{};
    for (int k = 0; k < kRecordKinds; ++k) rules[k] = element_rule(static_cast<Kind>(k));
    return rules;
}
constexpr std::array<ElementRule, kRecordKinds> kElementRules = make_element_rules();

// Values are big-endian in the file; each load swaps once.
template <class T>
T load_big_endian(const uint8_t* p) {
    // Copied rather than read through a cast pointer, because a record in the window has no
    // alignment that a 4- or 8-byte load could rely on.
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    }
    return v;
}
// Loaded as unsigned and then converted, which keeps the bit pattern: the bytes FF FE become
// 0xFFFE and then -2.
int16_t load_i16(const uint8_t* p) { return static_cast<int16_t>(load_big_endian<uint16_t>(p)); }
int32_t load_i32(const uint8_t* p) { return static_cast<int32_t>(load_big_endian<uint32_t>(p)); }

// The mirror of load_big_endian. It returns the position after the value, so that calls can be
// chained along a record.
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

// Decodes each sequence to its code point and checks that, instead of only the byte pattern. An
// empty name is valid. C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes, while C0 80 gives 0, which is
// below the smallest two-byte value 0x80, and is refused.
bool valid_utf8(const uint8_t* s, size_t n) {
    // Indexed by the sequence length. Entries 0 and 1 only fill the front, since single bytes are
    // dealt with before this is consulted.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // overlong below these
    size_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            // Either a continuation byte where a sequence should start, or a byte of 0xF8 and
            // above, which starts none.
            return false;
        }
        // Tested before the continuation bytes are read, so a sequence cut off by the end of the
        // name cannot lead past it.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const uint8_t d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Besides overlong forms, this refuses values above the last Unicode code point and the
        // surrogates, which UTF-8 may not carry.
        if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Strings are padded with a zero byte to an even length. All trailing zeros go, not just one, so a
// name that really ended in a zero byte would not keep it. The view points into the input window
// and is valid only until the next refill.
std::string_view strip_padding(const uint8_t* data, size_t size) {
    while (size > 0 && data[size - 1] == 0) --size;
    return {reinterpret_cast<const char*>(data), size};
}

// Takes the error number as an argument so that a caller can save errno first, when a call such as
// close might overwrite it.
std::string os_error(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + std::strerror(err);
}

}  // namespace

std::string record_name(uint8_t kind) {
    if (kind < kRecordKinds) return kRecords[kind].name;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Kinds past the table are shown as two hex digits, for example 0x5A. fail_not_allowed cuts
    // off the leading \"record \" by its length of 7, so the two must change together.
    return std::string("record 0x") + kHex[kind >> 4] + kHex[kind & 15];
}

// ============================================================================
// [SECTION] Reals
// ============================================================================

namespace {
// A real is a sign bit, a 7-bit power of 16 biased by 64, and a 56-bit fraction below 1. Its value
// is fraction / 2^56 * 16^(exponent - 64).
constexpr uint64_t kRealSign = uint64_t{1} << 63;
constexpr uint64_t kRealLargest = ~kRealSign;  // exponent 127, all fraction bits set
}  // namespace

// For 1.0, frexp gives 0.5 and e2 = 1, so the mantissa is 2^52, q is (1 + 3) / 4 = 1, the shift is
// 1 - 4 + 3 = 0 and the biased exponent is 65. The result is 0x4110000000000000, which is 1/16
// times 16.
uint64_t encode_real(double v) {
    // The format has no NaN, so it is written as zero. Negative zero loses its sign here too, so
    // zero has a single encoding.
    if (v == 0 || std::isnan(v)) return 0;
    const uint64_t sign = std::signbit(v) ? kRealSign : 0;
    // There is no infinity either; it becomes the largest magnitude of its sign, as do finite
    // values too large for the exponent further down.
    if (std::isinf(v)) return sign | kRealLargest;

    // |v| = mantissa * 2^(e2 - 53) with a 53-bit mantissa whose top bit is set.
    int e2 = 0;
    const double fraction = std::frexp(std::fabs(v), &e2);
    // Exact: the fraction lies in [0.5, 1) and a double has 53 significant bits, so scaling by
    // 2^53 leaves an integer with nothing to round.
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    // The power of 16 that brings |v| into [1/16, 1) is 16^ceil(e2 / 4);
    // the 56-bit fraction is then the mantissa shifted left by 0 to 3 bits.
    const int q = e2 >= 0 ? (e2 + 3) / 4 : -(-e2 / 4);
    // e2 - 4 * q lies between -3 and 0, so the shift is 0 to 3. The 53-bit mantissa then fills at
    // most 56 bits and cannot spill into the exponent field.
    mantissa <<= e2 - 4 * q + 3;
    const int exponent = q + 64;
    if (exponent > 127) return sign | kRealLargest;
    if (exponent >= 0) return sign | uint64_t(exponent) << 56 | mantissa;

    // Too small for a normalised fraction: keep exponent 0 and shift the
    // fraction right, rounding halves away from zero. A shift of 60 or more
    // leaves less than 1/16 of the last place: zero.
    const int drop = -4 * exponent;
    if (drop >= 60) return 0;
    // Adding half of the last kept place before the shift does the rounding. For 2^-264, e2 is
    // -263, q is -65 and the exponent is -1, so drop is 4 and the mantissa 2^52 becomes 2^48,
    // which stands for the same value under exponent 0.
    const uint64_t rounded = (mantissa + (uint64_t{1} << (drop - 1))) >> drop;
    // A fraction rounded down to nothing drops its sign as well, so that no negative zero is
    // written.
    return rounded == 0 ? 0 : sign | rounded;
}

// Undoes encode_real: 0x4110000000000000 has the fraction 2^52 and the exponent 65 - 64 = 1, and
// 2^52 * 2^(4 - 56) is 1.0. The fraction need not be normalised, and a zero fraction gives zero
// whatever the exponent.
double decode_real(uint64_t bits) {
    const uint64_t fraction = bits & 0x00FFFFFFFFFFFFFF;
    const int exponent = static_cast<int>(bits >> 56 & 0x7F) - 64;
    // Between 2^-312 and 2^252: always a normal double, so ldexp is exact.
    const double magnitude = std::ldexp(static_cast<double>(fraction), 4 * exponent - 56);
    return bits & kRealSign ? -magnitude : magnitude;
}

// ============================================================================
// [SECTION] Decoder
// ============================================================================

namespace {

// Where the decoder's findings go: each sink has the hooks of an
// ElementVisitor, called directly. kWantsElements false skips copying out the
// points and reference names, but not checking them.

// Builds each structure and hands it to `deliver` at its ENDSTR.
template <class Deliver>
struct BuildStructures {
    // Asks the decoder to copy out points and names, which are the content of the elements built
    // here.
    static constexpr bool kWantsElements = true;
    Deliver deliver;    // std::optional<Error>(Structure&&)
    Structure current;  // keeps the capacity of its element list unless `deliver` takes it

    std::optional<Error> begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed) {
        current.name = name;
        current.modified = modified;
        current.accessed = accessed;
        return std::nullopt;
    }
    // The span shows the decoder's reused point buffer, so the points are copied into the element;
    // the next XY record overwrites them.
    void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
        current.elements.emplace_back(Boundary{layer, datatype, {points.begin(), points.end()}});
    }
    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) {
        current.elements.emplace_back(Path{layer, datatype, {points.begin(), points.end()}, width, path_type});
    }
    void box(int16_t layer, const std::array<Point, 5>& points) { current.elements.emplace_back(Box{layer, points}); }
    // The decoder calls this hook on whichever sink it has, so a sink that does not count needs an
    // empty one.
    void count_shape(int16_t) {}
    void reference(std::string_view name, Point point, const std::optional<Transform>& transform) {
        current.elements.emplace_back(Reference{std::string(name), point, transform});
    }
    std::optional<Error> end_structure() {
        // `deliver` may or may not move the contents out. Clearing afterwards gives a known empty
        // state in both cases, without which the next structure could start with leftover
        // elements. The dates need no reset, as begin_structure overwrites them.
        std::optional<Error> error = deliver(std::move(current));
        current.elements.clear();
        current.name.clear();
        return error;
    }
};

// Takes each structure by move, so the builder's element list starts without capacity for the next
// one. It does not refuse a structure.
struct CollectInto {
    std::vector<Structure>& out;
    std::optional<Error> operator()(Structure&& s) const {
        out.push_back(std::move(s));
        return std::nullopt;
    }
};

// Passes the sink's error on; returning one ends the decoding at that ENDSTR, and the error
// becomes the result of the whole call.
struct ForwardTo {
    const StructureSink& on_structure;
    std::optional<Error> operator()(Structure&& s) const { return on_structure(std::move(s)); }
};

// Hands findings to the caller's visitor without building anything. Spans and names point into the
// decoder's own buffers or its input window, so a visitor must copy what it wants to keep beyond
// the call.
struct Visit {
    static constexpr bool kWantsElements = true;
    ElementVisitor& visitor;
    std::optional<Error> begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed) {
        return visitor.begin_structure(name, modified, accessed);
    }
    void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
        visitor.boundary(layer, datatype, points);
    }
    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) {
        visitor.path(layer, datatype, path_type, width, points);
    }
    void box(int16_t layer, const std::array<Point, 5>& points) { visitor.box(layer, points); }
    void count_shape(int16_t) {}
    void reference(std::string_view name, Point point, const std::optional<Transform>& transform) {
        visitor.reference(name, point, transform);
    }
    std::optional<Error> end_structure() { return visitor.end_structure(); }
};

// Keeps the name of each structure and its number of shapes per layer. The file is still checked
// in full; only the copying of points and reference names falls away.
struct CollectSurvey {
    static constexpr bool kWantsElements = false;
    Survey& out;
    // Points into out.structures, which may move when it grows. It is set anew for each structure
    // and nothing is appended between two begins, so it stays valid while shapes are counted.
    Survey::Structure* current = nullptr;
    std::optional<Error> begin_structure(std::string_view name, const DateTime&, const DateTime&) {
        current = &out.structures.emplace_back();
        current->name = name;
        return std::nullopt;
    }
    void boundary(int16_t, int16_t, std::span<const Point>) {}
    void path(int16_t, int16_t, std::optional<int16_t>, std::optional<int32_t>, std::span<const Point>) {}
    void box(int16_t, const std::array<Point, 5>&) {}
    void reference(std::string_view, Point, const std::optional<Transform>&) {}
    // Shapes tend to come in runs on one layer, so the last entry is tried first.
    void count_shape(int16_t layer) {
        auto& counts = current->shapes_per_layer;
        if (counts.empty() || counts.back().first != layer) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == layer; });
            if (it == counts.end()) {
                counts.emplace_back(layer, 0);
            } else {
                // Swapping the entry to the end keeps the fast test working for the run that now
                // starts. With layers 1, 2, 3 recorded, a shape on layer 1 leaves the order 3, 2,
                // 1, so the list is not in order of first appearance.
                std::iter_swap(it, counts.end() - 1);
            }
        }
        // By now the last entry is the one for `layer`, whether it was already there, was swapped
        // in or was just added with 0.
        ++counts.back().second;
    }
    std::optional<Error> end_structure() { return std::nullopt; }
};

// A framed record. `data` points into the input window, so a Record must not be used after a
// refill.
struct Record {
    uint8_t kind;
    uint8_t type;
    const uint8_t* data;
    size_t size;      // data bytes, header excluded
    uint64_t offset;  // of the record's first byte in the file
};

// The bytes the decoder reads: either all of them at once, or a file read
// through a window that slides forward. The decoder asks for more only when
// the next record header or record is not whole in the window, and keeps no
// pointer into it past the record it is acting on.
class Input {
public:
    // fd_ keeps its -1 here, which makes refill report the end at once: bytes in memory are all
    // there from the start.
    explicit Input(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    Input(int fd, const std::string& path, size_t window) : fd_(fd), path_(&path), buffer_(window) {
        // Set in the body because data_ is declared before buffer_ and would be initialised before
        // the buffer exists. It points into this object's own buffer, so an Input is handed around
        // by reference.
        data_ = buffer_.data();
    }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint64_t base() const { return base_; }  // file offset of data()[0]
    const std::optional<Error>& error() const { return error_; }

    // Drops the bytes before `keep`, then reads until the window is full,
    // widening it first when `need` bytes from `keep` would not fit. False
    // when nothing could be added: the end of the file, or a read error.
    [[gnu::noinline]] bool refill(size_t keep, size_t need) {
        // Nothing has moved when this returns, so a caller that adjusts its position by the change
        // in base() adjusts it by zero.
        if (fd_ < 0 || at_end_) return false;
        // The kept tail overlaps its new place whenever it is longer than `keep`, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + keep, size_ - keep);
        base_ += keep;
        size_ -= keep;
        // Growing at least twofold keeps repeated widening rare. A record length is a 16-bit
        // number, so `need` stays below 65536.
        if (buffer_.size() < need) buffer_.resize(std::max(need, 2 * buffer_.size()));
        // The resize may have reallocated the buffer, which leaves the old pointer dangling.
        data_ = buffer_.data();
        const size_t before = size_;
        // A read may return fewer bytes than asked for, so this repeats until the window is full
        // or the file ends.
        while (size_ < buffer_.size()) {
            const ssize_t n = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The caller sees false for both a read error and the end of the file, and has to
                // look at error() to tell them apart.
                error_ = Error{os_error("cannot read", *path_, errno)};
                return false;
            }
            if (n == 0) {
                // Remembered so that later calls do not read again. Bytes gathered before the end
                // still count as added, and the result below says so.
                at_end_ = true;
                break;
            }
            size_ += static_cast<size_t>(n);
        }
        return size_ > before;
    }

private:
    const uint8_t* data_;
    size_t size_ = 0;
    uint64_t base_ = 0;
    int fd_ = -1;
    const std::string* path_ = nullptr;  // for messages
    bool at_end_ = false;
    std::vector<uint8_t> buffer_;
    std::optional<Error> error_;
};

// One pass over the bytes: frame a record, check that the current state
// admits its kind (one mask test, which also catches repeated records inside
// an element), check its data against its type, then act on its kind.
//
// With kShortcuts, a BOUNDARY followed by exactly LAYER, DATATYPE, XY and
// ENDEL, the order nearly every writer uses, is recognised from its four
// record headers and taken in one step; it is what the record-by-record path
// would do for that sequence. Without, the decoder is the plain state machine
// that the tests hold the shortcut against.
template <class Sink, bool kShortcuts = true>
class Decoder {
public:
    Decoder(Input& input, Sink& sink) : input_(input), sink_(sink) {}

    // decode_all reports only success or failure; each path on which it returns false has stored
    // the reason in error_ first, and this relies on that. The library returned has its header
    // fields set but no structures, which collect_structures adds itself.
    Result<Library> run() {
        if (!decode_all()) return std::move(*error_);
        return std::move(library_);
    }

private:
    // Used for messages and not for control: allowed_ decides what may come next, and
    // fail_not_allowed uses the state to explain a refusal. The two are set together by enter.
    enum class State : uint8_t { Header, BgnLib, LibName, Units, Library, StrName, Structure, Element };

    // The element being read: the values of its records so far. Its XY
    // points and SNAME wait in points_ and sname_.
    struct Pending {
        // `kind` selects the rule for the XY point count and the call made at ENDEL; `offset` is
        // kept so that a message can say where the element began.
        Kind kind = Kind::BOUNDARY;
        uint64_t offset = 0;
        int16_t layer = 0, datatype = 0;
        std::optional<int32_t> width;
        std::optional<int16_t> path_type;
        bool has_transform = false;
        Transform transform;
    };

    // Runs until ENDLIB or the first error. Bytes after ENDLIB are not looked at, so a file may
    // have padding behind it.
    bool decode_all() {
        const uint8_t* begin = input_.data();
        size_t size = input_.size();
        size_t pos = 0;
        // A refill may move and widen the window even when it adds nothing,
        // so the locals always follow it.
        const auto refill = [&](size_t need) {
            const uint64_t old_base = input_.base();
            const bool added = input_.refill(pos, need);
            // With pos at 65000 of a 65536-byte window and a 4000-byte record, refill moves the
            // last 536 bytes to the front and raises the base by 65000, so pos becomes 0 and the
            // file offset base + pos is unchanged.
            pos -= static_cast<size_t>(input_.base() - old_base);
            begin = input_.data();
            size = input_.size();
            return added;
        };
        for (;;) {
            // Written as a subtraction, which cannot wrap because pos never passes size. The 4
            // bytes are the record header, the least needed to learn a length.
            if (size - pos < 4) [[unlikely]] {
                if (refill(4)) continue;
                // The stored read error comes first; otherwise a failing disk would be reported as
                // a file that ends too early.
                return input_.error() ? fail(input_.error()->message) : fail_end(pos);
            }
            const uint8_t* p = begin + pos;
            // Where each record starts depends on the length just read, so
            // the processor cannot run ahead to the next cache lines itself.
            // Asking for the line 1 KiB ahead made decoding a file of plain
            // rectangles 1.5x (structure_names 2.5x) faster; 256 B helped
            // half as much, 2 KiB and 4 KiB no more. A prefetch never faults,
            // and the address is formed as an integer, not as a pointer past
            // the end of the input.
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + 1024));
            // The length counts the 4 header bytes too, so a record without data has length 4.
            const size_t length = load_big_endian<uint16_t>(p);
            if (length > size - pos) [[unlikely]] {
                if (refill(length)) continue;
                if (input_.error()) return fail(input_.error()->message);
                // A refill that added nothing may still have moved the window. The record is
                // framed anew from here, and the check below then reports that it runs past the
                // end.
                p = begin + pos;
            }
            // Built before the length is checked so that the failure message can name the record.
            // Its size wraps around for a length below 4, and is not used in that case.
            const Record r{p[2], p[3], p + 4, length - 4, input_.base() + pos};
            if (length < 4 || (length & 1) || length > size - pos) [[unlikely]]
                return fail_frame(r, length, size - pos);
            pos += length;
            // The bound comes first because a shift by 64 or more is undefined.
            if (r.kind >= kRecordKinds || !(allowed_ & uint64_t{1} << r.kind)) [[unlikely]]
                return fail_not_allowed(r);
            if (!check_data(r)) [[unlikely]]
                return false;
            // False here means that the record was wrong, or that the sink refused a structure;
            // error_ holds which.
            if (!act(r)) return false;
            if (r.kind == code(Kind::ENDLIB)) return true;
            if constexpr (kShortcuts) {
                // act has already entered the Element state. When the shortcut takes the rest, the
                // state goes straight back to Structure; when it declines, pos has not moved and
                // the loop reads the same records one at a time. The missing_ bits left over do no
                // harm, as the next element start overwrites them.
                if (r.kind == code(Kind::BOUNDARY) && plain_boundary(begin + pos, size - pos, pos))
                    enter(State::Structure, kInStructure);
            }
        }
    }

    // `p` points just after a BOUNDARY record, with `remaining` bytes left.
    // Takes LAYER, DATATYPE, XY, ENDEL at once when the four headers are
    // exactly those the checks of the general path would accept: each kind
    // with its data type, one value in LAYER and DATATYPE, whole points in
    // XY, no data in ENDEL, and all of it inside the input.
    bool plain_boundary(const uint8_t* p, size_t remaining, size_t& pos) {
        // Each constant is a whole record header as one big-endian number: length, kind, data
        // type. For LAYER this is length 6, kind 13 and type 2, or 0x00060D02.
        constexpr uint32_t kLayer = 0x00060000u | code(Kind::LAYER) << 8 | uint8_t(DataType::Int16);
        constexpr uint32_t kDatatype = 0x00060000u | code(Kind::DATATYPE) << 8 | uint8_t(DataType::Int16);
        constexpr uint32_t kEndel = 0x00040000u | code(Kind::ENDEL) << 8 | uint8_t(DataType::NoData);
        constexpr uint16_t kXy = code(Kind::XY) << 8 | uint8_t(DataType::Int32);
        // 20 bytes are the smallest complete sequence, with an XY that holds no points. It also
        // keeps `remaining - 16` below from wrapping.
        if (remaining < 6 + 6 + 4 + 4) return false;
        if (load_big_endian<uint32_t>(p) != kLayer || load_big_endian<uint32_t>(p + 6) != kDatatype) return false;
        const uint32_t xy = load_big_endian<uint32_t>(p + 12);
        const size_t xy_length = xy >> 16;
        // XY starts at byte 12 and ENDEL takes 4 more, so xy_length may be at most remaining - 16.
        // A rectangle of 5 points has xy_length 44. A boundary cut by the edge of the window fails
        // here and falls back to the general path, which can refill.
        if ((xy & 0xFFFF) != kXy || xy_length < 4 || (xy_length - 4) % 8 != 0 || xy_length > remaining - 16)
            return false;
        if (load_big_endian<uint32_t>(p + 12 + xy_length) != kEndel) return false;
        // Nothing may reach the sink before this line: a shape counted or delivered ahead of a
        // failed test would be reported again by the general path.
        sink_.count_shape(load_i16(p + 4));
        if constexpr (Sink::kWantsElements) {
            read_points(p + 16, (xy_length - 4) / 8);
            sink_.boundary(load_i16(p + 4), load_i16(p + 10), points_);
        }
        // Advances the caller's position past all four records; for a rectangle that is 12 + 44 +
        // 4 = 60 bytes.
        pos += 12 + xy_length + 4;
        return true;
    }

    // act reads fixed offsets such as r.data + 8 with no check of its own and depends on this
    // having passed. The exceptions are whole points in XY and the encoding of names, which act
    // checks itself.
    bool check_data(const Record& r) {
        const RecordInfo& info = kRecords[r.kind];
        // Has to come before the shift lookup: only a type equal to the table's is known to be a
        // valid index.
        if (r.type != static_cast<uint8_t>(info.type)) return fail_type(r);
        if (info.type == DataType::NoData) return r.size == 0 || fail_count(r);
        const uint8_t shift = kValueShift[r.type];
        const size_t values = r.size >> shift;
        // Shifting down and up again exposes a partial value. UNITS with 12 bytes gives 12 >> 3 =
        // 1 and 1 << 3 = 8, which is not 12, so it is refused.
        if ((values << shift) != r.size || values < info.min_values || values > info.max_values)
            return fail_count(r);
        return true;
    }

    // State and mask change together, since a message would otherwise describe a different state
    // from the one that refused the record.
    void enter(State state, uint64_t allowed) {
        state_ = state;
        allowed_ = allowed;
    }

    static constexpr uint64_t kInStructure = kElementStarts | bit(Kind::ENDSTR);

    // Expects a record that has passed the mask test and check_data. Records that change the state
    // return from the first switch; what falls through is a value inside an element, handled by
    // the second.
    bool act(const Record& r) {
        switch (static_cast<Kind>(r.kind)) {
            case Kind::HEADER:
                library_.version = load_i16(r.data);
                enter(State::BgnLib, bit(Kind::BGNLIB));
                return true;
            case Kind::BGNLIB:
                read_dates(r, library_.modified, library_.accessed);
                enter(State::LibName, bit(Kind::LIBNAME));
                return true;
            case Kind::LIBNAME: {
                const std::string_view name = strip_padding(r.data, r.size);
                if (!check_name(r, name)) return false;
                library_.name = name;
                enter(State::Units, bit(Kind::UNITS));
                return true;
            }
            case Kind::UNITS:
                // The first real is the database unit in user units, the second the same unit in
                // metres. Neither is checked for being positive.
                library_.user_units_per_dbu = decode_real(load_big_endian<uint64_t>(r.data));
                library_.meters_per_dbu = decode_real(load_big_endian<uint64_t>(r.data + 8));
                enter(State::Library, bit(Kind::BGNSTR) | bit(Kind::ENDLIB));
                return true;
            case Kind::ENDLIB:
                return true;
            case Kind::BGNSTR:
                read_dates(r, modified_, accessed_);
                // Cleared so that a message before the new STRNAME cannot carry the name of the
                // previous structure.
                structure_name_.clear();
                enter(State::StrName, bit(Kind::STRNAME));
                return true;
            case Kind::STRNAME: {
                const std::string_view name = strip_padding(r.data, r.size);
                if (!check_name(r, name)) return false;
                // Copied, because `name` points into the window and later messages may need it
                // after a refill.
                structure_name_ = name;
                if (std::optional<Error> refused = sink_.begin_structure(name, modified_, accessed_)) {
                    error_ = std::move(refused);
                    return false;
                }
                enter(State::Structure, kInStructure);
                return true;
            }
            case Kind::ENDSTR: {
                if (std::optional<Error> refused = sink_.end_structure()) {
                    error_ = std::move(refused);
                    return false;
                }
                enter(State::Library, bit(Kind::BGNSTR) | bit(Kind::ENDLIB));
                return true;
            }
            case Kind::BOUNDARY:
            case Kind::PATH:
            case Kind::SREF:
            case Kind::AREF:
            case Kind::TEXT:
            case Kind::NODE:
            case Kind::BOX:
                // A fresh Pending, so that an optional width, path type or transform of the
                // previous element does not leak into this one.
                element_ = Pending{};
                element_.kind = static_cast<Kind>(r.kind);
                element_.offset = r.offset;
                missing_ = kElementRules[r.kind].required;
                enter(State::Element, kElementRules[r.kind].allowed);
                return true;
            case Kind::ENDEL:
                return end_element();
            case Kind::PROPATTR:
                // Until its PROPVALUE comes, nothing else may.
                before_property_ = allowed_;
                // PROPATTR and PROPVALUE return before the mask is reduced, so an element may hold
                // many pairs. Restoring the saved mask at PROPVALUE also keeps the record kinds
                // already used up refused.
                allowed_ = bit(Kind::PROPVALUE);
                return true;
            case Kind::PROPVALUE:
                allowed_ = before_property_;
                return true;
            default:
                break;
        }
        // The element's own records: each admitted once.
        allowed_ &= ~(uint64_t{1} << r.kind);
        // Clearing a bit that was not required changes nothing, so optional records need no
        // separate case.
        missing_ &= ~(uint64_t{1} << r.kind);
        switch (static_cast<Kind>(r.kind)) {
            case Kind::LAYER: element_.layer = load_i16(r.data); break;
            case Kind::DATATYPE: element_.datatype = load_i16(r.data); break;
            case Kind::WIDTH: element_.width = load_i32(r.data); break;
            case Kind::PATHTYPE: element_.path_type = load_i16(r.data); break;
            case Kind::XY: {
                const ElementRule& rule = kElementRules[code(element_.kind)];
                const size_t points = r.size / 8;
                // check_data only ensures whole 4-byte integers, so an odd number of coordinates
                // gets this far: 12 bytes are 3 coordinates and not a point.
                if (r.size % 8 != 0 || points < rule.min_points || points > rule.max_points)
                    return fail_points(r, rule);
                if constexpr (Sink::kWantsElements) read_points(r.data, points);
                break;
            }
            case Kind::SNAME: {
                const std::string_view name = strip_padding(r.data, r.size);
                if (!check_name(r, name)) return false;
                if constexpr (Sink::kWantsElements) sname_.assign(name);
                break;
            }
            case Kind::STRANS:
                element_.has_transform = true;
                // The flags are the top bit of the first byte and two low bits of the second.
                // Writer::reference sets the same masks, so the two must stay in step.
                element_.transform.reflected = (r.data[0] & 0x80) != 0;
                element_.transform.absolute_magnification = (r.data[1] & 0x04) != 0;
                element_.transform.absolute_angle = (r.data[1] & 0x02) != 0;
                break;
            case Kind::MAG:
                // A MAG or ANGLE counts as a transform even without a STRANS before it; the three
                // flags then keep their defaults.
                element_.has_transform = true;
                element_.transform.magnification = decode_real(load_big_endian<uint64_t>(r.data));
                break;
            case Kind::ANGLE:
                element_.has_transform = true;
                element_.transform.angle = decode_real(load_big_endian<uint64_t>(r.data));
                break;
            default:  // read and dropped: COLROW, TEXTTYPE, PRESENTATION, STRING, NODETYPE,
                break;  // BOXTYPE, ELFLAGS, PLEX, BGNEXTN, ENDEXTN
        }
        return true;
    }

    bool end_element() {
        // This is what makes the code below valid: with XY required and its count checked, points_
        // belongs to this element and holds 5 points for a BOX and 1 for an SREF, and sname_ has
        // been set.
        if (missing_) return fail_missing();
        // Only these three count as shapes. Counting happens before the element is handed over, as
        // in the shortcut, so a sink sees the same order on both paths.
        if (element_.kind == Kind::BOUNDARY || element_.kind == Kind::PATH || element_.kind == Kind::BOX)
            sink_.count_shape(element_.layer);
        if constexpr (Sink::kWantsElements) {
            const Pending& e = element_;
            switch (e.kind) {
                case Kind::BOUNDARY:
                    sink_.boundary(e.layer, e.datatype, points_);
                    break;
                case Kind::PATH:
                    sink_.path(e.layer, e.datatype, e.path_type, e.width, points_);
                    break;
                case Kind::BOX: {
                    std::array<Point, 5> box;
                    std::copy_n(points_.begin(), 5, box.begin());
                    sink_.box(e.layer, box);
                    break;
                }
                case Kind::SREF: {
                    std::optional<Transform> transform;
                    // Stays empty for an element with no STRANS, MAG or ANGLE, which keeps \"no
                    // transform\" apart from one holding default values.
                    if (e.has_transform) transform = e.transform;
                    sink_.reference(sname_, points_[0], transform);
                    break;
                }
                default:  // AREF, TEXT and NODE leave nothing
                    break;
            }
        }
        enter(State::Structure, kInStructure);
        return true;
    }

    // Into points_, which keeps its capacity from element to element.
    void read_points(const uint8_t* p, size_t count) {
        // An XY without points leaves points_ empty rather than holding the previous element's
        // points.
        points_.resize(count);
        Point* out = points_.data();
        for (size_t i = 0; i < count; ++i) out[i] = {load_i32(p + 8 * i), load_i32(p + 8 * i + 4)};
    }

    static void read_dates(const Record& r, DateTime& modified, DateTime& accessed) {
        int16_t v[12];
        // Twelve values in file order: year, month, day, hour, minute and second of the
        // modification, then the same six for the access. They are taken as they are, with no
        // check of their ranges.
        for (int i = 0; i < 12; ++i) v[i] = load_i16(r.data + 2 * i);
        modified = {v[0], v[1], v[2], v[3], v[4], v[5]};
        accessed = {v[6], v[7], v[8], v[9], v[10], v[11]};
    }

    bool check_name(const Record& r, std::string_view name) {
        return valid_utf8(reinterpret_cast<const uint8_t*>(name.data()), name.size()) || fail_utf8(r);
    }

    // ---- messages: built only on failure, away from the loop

    [[gnu::cold, gnu::noinline]] bool fail(std::string message) {
        // Returns false so that a check can end in `return fail(...)`. Being cold and out of line
        // keeps the building of strings out of the decoding loop.
        error_ = Error{std::move(message)};
        return false;
    }

    static std::string where(const Record& r) {
        return "record " + record_name(r.kind) + " at byte " + std::to_string(r.offset);
    }
    std::string element_where() const {
        return record_name(code(element_.kind)) + " element at byte " + std::to_string(element_.offset);
    }
    std::string structure_where() const { return "structure '" + structure_name_ + "'"; }

    [[gnu::cold, gnu::noinline]] bool fail_end(size_t pos) {
        const uint64_t end = input_.base() + input_.size();
        if (end == 0) return fail("the file is empty");
        // Bytes left over at this point are fewer than the 4 of a header, so the file breaks off
        // inside one. Otherwise it ends cleanly between records, just too early.
        if (input_.size() > pos)
            return fail("the file ends at byte " + std::to_string(end) + " inside the header of a record");
        std::string context;
        if (state_ == State::Element) context = ", inside the " + element_where();
        else if (state_ == State::Structure) context = ", inside " + structure_where();
        return fail("the file ends at byte " + std::to_string(end) + context + " before ENDLIB");
    }

    [[gnu::cold, gnu::noinline]] bool fail_frame(const Record& r, size_t length, size_t remaining) {
        if (length < 4)
            return fail(where(r) + ": length " + std::to_string(length) +
                        " is shorter than the 4-byte record header");
        if (length & 1) return fail(where(r) + ": length " + std::to_string(length) + " is odd");
        return fail(where(r) + ": length " + std::to_string(length) + " runs past the end of the file (" +
                    std::to_string(remaining) + " bytes remain)");
    }

    [[gnu::cold, gnu::noinline]] bool fail_not_allowed(const Record& r) {
        // Zero for an unknown kind, whose number could make the shift undefined.
        const uint64_t b = r.kind < kRecordKinds ? uint64_t{1} << r.kind : 0;
        if (r.kind >= kRecordKinds)
            return fail("record at byte " + std::to_string(r.offset) + ": unknown record kind " +
                        record_name(r.kind).substr(7));
        if (b & kOptionalLibraryRecords)
            return fail(where(r) + ": the optional library records REFLIBS, FONTS, GENERATIONS, ATTRTABLE, "
                                   "FORMAT, LIBDIRSIZE, SRFNAME and LIBSECUR are not supported");
        // For the states before Library the mask admitted a single kind, so the message can name
        // the one record that was expected.
        switch (state_) {
            case State::Header:
                return fail("the file starts with " + record_name(r.kind) + " instead of HEADER");
            case State::BgnLib:
                return fail(where(r) + ": expected BGNLIB after HEADER");
            case State::LibName:
                return fail(where(r) + ": expected LIBNAME after BGNLIB");
            case State::Units:
                return fail(where(r) + ": expected UNITS after LIBNAME");
            case State::Library:
                if (b & kElementStarts) return fail(where(r) + ": element outside a structure");
                return fail(where(r) + ": expected BGNSTR or ENDLIB");
            case State::StrName:
                return fail(where(r) + ": expected STRNAME directly after BGNSTR");
            case State::Structure:
                if (r.kind == code(Kind::ENDLIB))
                    return fail(where(r) + ": " + structure_where() + " has no ENDSTR");
                return fail(where(r) + ": not allowed in " + structure_where() +
                            ", which holds only BOUNDARY, PATH, SREF, AREF, TEXT, NODE and BOX elements");
            case State::Element:
                break;
        }
        // The mask equals this single bit only between a PROPATTR and its PROPVALUE, so it needs
        // no state of its own.
        if (allowed_ == bit(Kind::PROPVALUE))
            return fail(element_where() + ": PROPATTR followed by " + record_name(r.kind) +
                        " at byte " + std::to_string(r.offset) + " instead of PROPVALUE");
        if (r.kind == code(Kind::PROPVALUE))
            return fail(element_where() + ": " + where(r) + " without a PROPATTR before it");
        // The rule admits the kind but the current mask does not, so its bit has been used up: the
        // record is a repeat.
        if (kElementRules[code(element_.kind)].allowed & b)
            return fail(element_where() + ": second " + where(r));
        return fail(element_where() + ": " + where(r) + " does not belong in it");
    }

    [[gnu::cold, gnu::noinline]] bool fail_type(const Record& r) {
        const DataType want = kRecords[r.kind].type;
        return fail(where(r) + ": data type " + std::to_string(r.type) + " (" + type_name(r.type) +
                    "), expected " + std::to_string(static_cast<int>(want)) + " (" +
                    type_name(static_cast<uint8_t>(want)) + ")");
    }

    [[gnu::cold, gnu::noinline]] bool fail_count(const Record& r) {
        const RecordInfo& info = kRecords[r.kind];
        // Handled apart because the table's counts say nothing useful for a kind that carries no
        // data.
        if (info.type == DataType::NoData)
            return fail(where(r) + ": holds " + std::to_string(r.size) + " data bytes, expected none");
        const uint8_t shift = kValueShift[r.type];
        const char* values = kValueNames[r.type];
        if ((r.size >> shift << shift) != r.size)
            return fail(where(r) + ": " + std::to_string(r.size) + " data bytes are not a whole number of " +
                        values);
        std::string expected = std::to_string(info.min_values);
        if (info.max_values != info.min_values)
            expected = info.max_values == kAny ? "at least " + expected
                                               : expected + " to " + std::to_string(info.max_values);
        return fail(where(r) + ": holds " + std::to_string(r.size >> shift) + " " + values + ", expected " +
                    expected);
    }

    [[gnu::cold, gnu::noinline]] bool fail_points(const Record& r, const ElementRule& rule) {
        if (r.size % 8 != 0)
            return fail(element_where() + ": its " + where(r) + " holds " + std::to_string(r.size / 4) +
                        " coordinates, not a whole number of points");
        std::string expected = std::to_string(rule.min_points);
        if (rule.max_points != rule.min_points) expected += " to " + std::to_string(rule.max_points);
        return fail(element_where() + ": its " + where(r) + " holds " + std::to_string(r.size / 8) +
                    " points, expected " + expected);
    }

    [[gnu::cold, gnu::noinline]] bool fail_missing() {
        // The lowest set bit is the missing record with the smallest number. A BOUNDARY lacking
        // both LAYER (13) and XY (16) is reported as lacking LAYER.
        const int first = std::countr_zero(missing_);
        return fail(element_where() + " ends without " + record_name(static_cast<uint8_t>(first)));
    }

    [[gnu::cold, gnu::noinline]] bool fail_utf8(const Record& r) {
        return fail(where(r) + ": the name is not valid UTF-8");
    }

    Input& input_;
    Sink& sink_;
    Library library_;
    DateTime modified_, accessed_;  // of the structure being read, from its BGNSTR
    std::string structure_name_;    // of the structure being read, for messages
    Pending element_;               // being read; handed to the sink at ENDEL
    std::vector<Point> points_;     // element_'s XY, in host order
    std::string sname_;             // element_'s SNAME
    State state_ = State::Header;
    uint64_t allowed_ = bit(Kind::HEADER);  // kinds the next record may have
    uint64_t missing_ = 0;                  // records the element still needs
    uint64_t before_property_ = 0;          // allowed_ before the pending PROPATTR
    std::optional<Error> error_;
};

template <bool kShortcuts = true>
Result<Library> collect_structures(Input& input) {
    std::vector<Structure> structures;
    BuildStructures<CollectInto> sink{CollectInto{structures}, {}};
    Result<Library> result = Decoder<BuildStructures<CollectInto>, kShortcuts>(input, sink).run();
    // Moved in only on success; after an error the structures gathered so far are dropped with the
    // local vector.
    if (auto* library = std::get_if<Library>(&result)) library->structures = std::move(structures);
    return result;
}

// The library returned has an empty structure list, since the structures went to `on_structure`.
// Those delivered before an error stay delivered, so a caller has to be ready to discard them.
Result<Library> forward_structures(Input& input, const StructureSink& on_structure) {
    BuildStructures<ForwardTo> sink{ForwardTo{on_structure}, {}};
    return Decoder<BuildStructures<ForwardTo>>(input, sink).run();
}

Result<Library> visit_elements(Input& input, ElementVisitor& visitor) {
    Visit sink{visitor};
    return Decoder<Visit>(input, sink).run();
}

Result<Survey> collect_survey(Input& input) {
    Survey survey;
    CollectSurvey sink{survey};
    Result<Library> result = Decoder<CollectSurvey>(input, sink).run();
    // The library's own header fields are read and checked but not passed on; a survey holds
    // structures only.
    if (auto* error = std::get_if<Error>(&result)) return std::move(*error);
    return survey;
}

Result<std::vector<std::string>> names_of(Result<Survey>&& survey) {
    if (auto* error = std::get_if<Error>(&survey)) return std::move(*error);
    std::vector<std::string> names;
    // The names are moved out, which is why the survey is taken as an rvalue. They stay in file
    // order, and duplicates are kept.
    for (auto& s : std::get<Survey>(survey).structures) names.push_back(std::move(s.name));
    return names;
}

// Small enough that what the kernel copies in is still in cache when it is
// decoded: on a 100 MB file, windows of 32 to 128 KiB read 1.2x faster than
// 1 MiB.
constexpr size_t kFileWindow = size_t{64} << 10;

// Runs `decode` over the file at `path` read through a window of `window`
// bytes, which grows if a record needs it.
template <class Decode>
auto over_file(const std::string& path, size_t window, Decode&& decode) -> decltype(decode(std::declval<Input&>())) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{os_error("cannot open", path, errno)};
    // A window of at least 4 bytes can hold a record header, so even a tiny requested window can
    // get started and grow from there.
    Input input(fd, path, std::max<size_t>(window, 4));
    auto result = decode(input);
    ::close(fd);
    return result;
}

}  // namespace

// The input bytes have to stay alive only during the call, as the result holds copies.
Result<Library> decode(std::span<const uint8_t> bytes) {
    Input input(bytes);
    return collect_structures(input);
}

Result<Library> decode(std::span<const uint8_t> bytes, const StructureSink& on_structure) {
    Input input(bytes);
    return forward_structures(input, on_structure);
}

Result<Library> decode(std::span<const uint8_t> bytes, ElementVisitor& visitor) {
    Input input(bytes);
    return visit_elements(input, visitor);
}

// Makes the same full pass as a survey, so damage anywhere up to ENDLIB gives an error and not a
// partial list.
Result<std::vector<std::string>> structure_names(std::span<const uint8_t> bytes) {
    Input input(bytes);
    return names_of(collect_survey(input));
}

Result<Survey> survey(std::span<const uint8_t> bytes) {
    Input input(bytes);
    return collect_survey(input);
}

Result<Library> decode_file(const std::string& path) {
    return over_file(path, kFileWindow, [](Input& input) { return collect_structures(input); });
}

Result<Library> decode_file(const std::string& path, const StructureSink& on_structure) {
    return over_file(path, kFileWindow, [&](Input& input) { return forward_structures(input, on_structure); });
}

Result<Library> decode_file(const std::string& path, ElementVisitor& visitor) {
    return over_file(path, kFileWindow, [&](Input& input) { return visit_elements(input, visitor); });
}

Result<std::vector<std::string>> structure_names_file(const std::string& path) {
    return names_of(survey_file(path));
}

Result<Survey> survey_file(const std::string& path) {
    return over_file(path, kFileWindow, [](Input& input) { return collect_survey(input); });
}

namespace detail {
Result<Library> decode_record_by_record(std::span<const uint8_t> bytes) {
    Input input(bytes);
    // With the shortcut off, each boundary goes through the general path, so the result can be
    // compared with that of decode on the same bytes.
    return collect_structures<false>(input);
}

Result<Library> decode_file(const std::string& path, size_t window) {
    // A caller-chosen window lets records straddle its edge at will, which exercises the moving
    // and widening in refill.
    return over_file(path, window, [](Input& input) { return collect_structures(input); });
}
}  // namespace detail

// ============================================================================
// [SECTION] Files
// ============================================================================

Result<std::vector<uint8_t>> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{os_error("cannot open", path, errno)};
    struct stat st {};
    size_t expected = 0;
    // The size is only a hint. When fstat fails or reports 0, reading starts with a single byte of
    // room and doubles from there, so a file that gives no size is still read whole.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    // One byte more than the size, so that the read which sees the end of an
    // unchanged file needs no growth. (Asking for huge pages here saved a
    // third of the time on average but stalled up to 300 ms in compaction.)
    std::vector<uint8_t> data(expected + 1);
    size_t used = 0;
    for (;;) {
        // Keeps room for at least one byte, since a read of length 0 would return 0 and look like
        // the end of the file.
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may change errno.
            const int err = errno;
            ::close(fd);
            return Error{os_error("cannot read", path, err)};
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts off the spare byte and whatever the file turned out not to fill.
    data.resize(used);
    return data;
}

// ============================================================================
// [SECTION] Writer
// ============================================================================

namespace {

// `length` is the whole record including these 4 bytes, and the caller has to keep it within 16
// bits, as the cast would cut it silently. check_name and check_points do this for records of
// variable size.
uint8_t* put_header(uint8_t* p, size_t length, Kind kind, DataType type) {
    p = store_big_endian(p, static_cast<uint16_t>(length));
    *p++ = code(kind);
    *p++ = static_cast<uint8_t>(type);
    return p;
}
uint8_t* put_empty(uint8_t* p, Kind kind) { return put_header(p, 4, kind, DataType::NoData); }
uint8_t* put_i16(uint8_t* p, Kind kind, int16_t v) {
    return store_big_endian(put_header(p, 6, kind, DataType::Int16), static_cast<uint16_t>(v));
}
uint8_t* put_i32(uint8_t* p, Kind kind, int32_t v) {
    return store_big_endian(put_header(p, 8, kind, DataType::Int32), static_cast<uint32_t>(v));
}
uint8_t* put_real(uint8_t* p, Kind kind, double v) {
    return store_big_endian(put_header(p, 12, kind, DataType::Real64), encode_real(v));
}
uint8_t* put_points(uint8_t* p, const Point* points, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        p = store_big_endian(p, static_cast<uint32_t>(points[i].x));
        p = store_big_endian(p, static_cast<uint32_t>(points[i].y));
    }
    return p;
}

// Records need an even length, so an odd number of string bytes gets one more: 5 becomes 6 and 6
// stays 6.
constexpr size_t padded(size_t n) { return n + (n & 1); }

const char* element_word(Kind kind) {
    switch (kind) {
        case Kind::PATH: return "path";
        case Kind::BOX: return "box";
        default: return "boundary";
    }
}

}  // namespace

Writer::Writer(int fd, std::string file_name) : fd_(fd), file_name_(std::move(file_name)) {}

// Encoded bytes are appended to `out`, after anything it already holds, and arrive there when the
// buffer is flushed. `out` has to outlive the writer's use.
Writer::Writer(std::vector<uint8_t>& out) : out_(&out), file_name_("memory") {}

bool Writer::fail(std::string message) {
    // The first error is kept because later ones tend to follow from it. Resetting used_ drops
    // bytes that have not been written yet.
    if (!error_) error_ = Error{std::move(message)};
    used_ = 0;
    return false;
}

bool Writer::check_state(State expected, const char* call) {
    // A writer that has failed refuses further calls quietly, so a caller may check just once at
    // the end.
    if (error_) return false;
    if (state_ == expected) return true;
    // Indexed by the state, so the order has to follow that of the State values.
    static constexpr const char* kWhere[] = {"before begin_library", "outside a structure", "inside a structure",
                                             "after end_library"};
    return fail(std::string("writing '") + file_name_ + "': " + call + " called " +
                kWhere[static_cast<int>(state_)]);
}

bool Writer::check_name(RecordKind kind, std::string_view name) {
    // Tested on the padded size: 65530 bytes make a record of 65534 and fit, while 65531 are
    // padded to 65532 and would make 65536, one more than the limit.
    if (4 + padded(name.size()) > kMaxRecordBytes)
        return fail("writing '" + file_name_ + "': a " + std::to_string(name.size()) + "-byte " +
                    record_name(code(kind)) + " does not fit in a record of at most 65535 bytes");
    if (!valid_utf8(reinterpret_cast<const uint8_t*>(name.data()), name.size()))
        return fail("writing '" + file_name_ + "': " + record_name(code(kind)) + " '" + std::string(name) +
                    "' is not valid UTF-8");
    return true;
}

bool Writer::check_points(RecordKind element, size_t count) {
    // 8191 points take 4 + 65528 = 65532 bytes; one more would need 65540.
    constexpr size_t kMaxPoints = (kMaxRecordBytes - 4) / 8;  // 8191
    if (count <= kMaxPoints) return true;
    return fail("writing '" + file_name_ + "': a " + element_word(element) + " with " + std::to_string(count) +
                " points needs an XY record of " + std::to_string(4 + 8 * count) +
                " bytes, more than the 65535 a record can hold");
}

bool Writer::flush() {
    if (error_) {
        used_ = 0;
        return false;
    }
    // Writing to memory has no failure to report, so this branch returns true once the bytes are
    // appended.
    if (out_) {
        out_->insert(out_->end(), buffer_.data(), buffer_.data() + used_);
        used_ = 0;
        return true;
    }
    size_t done = 0;
    while (done < used_) {
        // write may take only part of the bytes, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("cannot write to", file_name_, errno));
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return true;
}

// After a failed flush the buffer is emptied and still handed out, so the
// callers need no check per record: the state is looked at once per call.
inline uint8_t* Writer::room(size_t bytes) {
    // Each way out of flush leaves used_ at 0, so after it there is room for any request up to
    // kBufferSize. A larger request would run past the buffer. The pointer is good until the next
    // call to room, which may flush and reuse the space.
    if (kBufferSize - used_ < bytes) flush();
    uint8_t* p = buffer_.data() + used_;
    used_ += bytes;
    return p;
}

void Writer::put_string_record(RecordKind kind, std::string_view text) {
    // The header carries the padded size, so a reader steps over the zero byte added below and
    // strip_padding removes it from the name.
    const size_t size = padded(text.size());
    uint8_t* p = put_header(room(4 + size), 4 + size, kind, DataType::String);
    std::memcpy(p, text.data(), text.size());
    if (size != text.size()) p[text.size()] = 0;
}

void Writer::put_dates(RecordKind kind, const DateTime& modified, const DateTime& accessed) {
    // 28 bytes are the header and 12 two-byte values, in the order in which the decoder's
    // read_dates takes them apart.
    uint8_t* p = put_header(room(28), 28, kind, DataType::Int16);
    for (const DateTime* d : {&modified, &accessed})
        for (int16_t v : {d->year, d->month, d->day, d->hour, d->minute, d->second})
            p = store_big_endian(p, static_cast<uint16_t>(v));
}

void Writer::put_xy(std::span<const Point> points, bool close) {
    const size_t count = points.size() + (close ? 1 : 0);
    const size_t bytes = 4 + 8 * count;
    uint8_t* p = put_points(put_header(room(bytes), bytes, Kind::XY, DataType::Int32), points.data(), points.size());
    // Repeats the first point, so `close` may be set only when there is one. closed_boundary sees
    // to that.
    if (close) put_points(p, points.data(), 1);
}

bool Writer::begin_library(std::string_view name, const DateTime& modified, const DateTime& accessed,
                           double user_units_per_dbu, double meters_per_dbu, int16_t version) {
    // The checks come before the first byte is composed, and check_state goes first, so a call in
    // the wrong state is reported as such even if its name is bad too.
    if (!check_state(State::Start, "begin_library") || !check_name(Kind::LIBNAME, name)) return false;
    put_i16(room(6), Kind::HEADER, version);
    put_dates(Kind::BGNLIB, modified, accessed);
    put_string_record(Kind::LIBNAME, name);
    uint8_t* p = put_header(room(20), 20, Kind::UNITS, DataType::Real64);
    p = store_big_endian(p, encode_real(user_units_per_dbu));
    store_big_endian(p, encode_real(meters_per_dbu));
    state_ = State::Library;
    // room does not report a failed flush itself; this is where such an error reaches the caller.
    return ok();
}

bool Writer::begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed) {
    if (!check_state(State::Library, "begin_structure") || !check_name(Kind::STRNAME, name)) return false;
    put_dates(Kind::BGNSTR, modified, accessed);
    put_string_record(Kind::STRNAME, name);
    state_ = State::Structure;
    return ok();
}

bool Writer::boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
    return put_boundary(layer, datatype, points, false);
}

bool Writer::closed_boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
    // The last point is compared with the first so that an outline already closed does not get it
    // twice. An empty list is left as it is, having no first point to repeat.
    return put_boundary(layer, datatype, points, !points.empty() && !(points.back() == points.front()));
}

bool Writer::put_boundary(int16_t layer, int16_t datatype, std::span<const Point> points, bool close) {
    // `close` adds 1 to the count, so an open outline of 8191 points is refused here although it
    // would fit unclosed.
    if (!check_state(State::Structure, "boundary") || !check_points(Kind::BOUNDARY, points.size() + close))
        return false;
    uint8_t* p = room(16);
    p = put_empty(p, Kind::BOUNDARY);
    p = put_i16(p, Kind::LAYER, layer);
    put_i16(p, Kind::DATATYPE, datatype);
    put_xy(points, close);
    put_empty(room(4), Kind::ENDEL);
    return ok();
}

bool Writer::path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
                  std::span<const Point> points) {
    if (!check_state(State::Structure, "path") || !check_points(Kind::PATH, points.size())) return false;
    // Asks for the largest case at once: 16 bytes for PATH, LAYER and DATATYPE, 6 for PATHTYPE and
    // 8 for WIDTH.
    uint8_t* p = room(16 + 6 + 8);
    uint8_t* const start = p;
    p = put_empty(p, Kind::PATH);
    p = put_i16(p, Kind::LAYER, layer);
    p = put_i16(p, Kind::DATATYPE, datatype);
    if (path_type) p = put_i16(p, Kind::PATHTYPE, *path_type);
    if (width) p = put_i32(p, Kind::WIDTH, *width);
    // With neither optional record p has advanced 16 bytes, so 14 are returned. This has to happen
    // before the next call to room, or those 14 bytes would stay in the output as a gap between
    // records.
    used_ -= 30 - static_cast<size_t>(p - start);  // give back what the absent records did not use
    put_xy(points);
    put_empty(room(4), Kind::ENDEL);
    return ok();
}

bool Writer::box(int16_t layer, const std::array<Point, 5>& points) {
    if (!check_state(State::Structure, "box")) return false;
    // The size of a box is fixed, 64 bytes, so one request covers it; the 44 are the XY header and
    // 5 points of 8 bytes.
    uint8_t* p = room(4 + 6 + 6 + 44 + 4);
    p = put_empty(p, Kind::BOX);
    p = put_i16(p, Kind::LAYER, layer);
    // A BOX cannot end without a BOXTYPE, but Box has no field for it, so 0 is written. A box that
    // is read and written again therefore loses any other value.
    p = put_i16(p, Kind::BOXTYPE, 0);
    p = put_points(put_header(p, 44, Kind::XY, DataType::Int32), points.data(), 5);
    put_empty(p, Kind::ENDEL);
    return ok();
}

bool Writer::reference(std::string_view name, Point point, const std::optional<Transform>& transform) {
    if (!check_state(State::Structure, "reference") || !check_name(Kind::SNAME, name)) return false;
    put_empty(room(4), Kind::SREF);
    put_string_record(Kind::SNAME, name);
    if (transform) {
        // Room for STRANS, MAG and ANGLE together. STRANS is written whenever there is a
        // transform, even with no flag set, so a reference read with just a MAG gains one when
        // written.
        uint8_t* p = room(6 + 12 + 12);
        uint8_t* const start = p;
        p = put_header(p, 6, Kind::STRANS, DataType::BitArray);
        *p++ = transform->reflected ? 0x80 : 0;
        *p++ = static_cast<uint8_t>((transform->absolute_magnification ? 0x04 : 0) |
                                    (transform->absolute_angle ? 0x02 : 0));
        if (transform->magnification) p = put_real(p, Kind::MAG, *transform->magnification);
        if (transform->angle) p = put_real(p, Kind::ANGLE, *transform->angle);
        // Gives back 12 bytes for each real that is absent, under the same rule as in path: before
        // the next call to room.
        used_ -= 30 - static_cast<size_t>(p - start);
    }
    // 16 bytes for two records: XY with one point takes 12, and ENDEL the other 4.
    uint8_t* p = put_header(room(16), 12, Kind::XY, DataType::Int32);
    p = put_points(p, &point, 1);
    put_empty(p, Kind::ENDEL);
    return ok();
}

bool Writer::element(const Element& element) {
    struct Visit {
        Writer& w;
        bool operator()(const Boundary& b) const { return w.boundary(b.layer, b.datatype, b.points); }
        bool operator()(const Path& p) const { return w.path(p.layer, p.datatype, p.path_type, p.width, p.points); }
        bool operator()(const Box& b) const { return w.box(b.layer, b.points); }
        bool operator()(const Reference& r) const { return w.reference(r.name, r.point, r.transform); }
    };
    // The visitor has one overload per kind of element, so a new alternative in Element does not
    // compile until it is handled here.
    return std::visit(Visit{*this}, element);
}

bool Writer::end_structure() {
    if (!check_state(State::Structure, "end_structure")) return false;
    put_empty(room(4), Kind::ENDSTR);
    state_ = State::Library;
    return ok();
}

bool Writer::end_library() {
    if (!check_state(State::Library, "end_library")) return false;
    put_empty(room(4), Kind::ENDLIB);
    state_ = State::Done;
    // The buffer may still hold bytes until this call. A library that is never ended is therefore
    // incomplete on disk or in memory, and save tests for that with finished().
    return flush();
}

// Stops at the first refused call; the reason stays in the writer, where encode and save pick it
// up.
bool write_library(Writer& writer, const Library& library) {
    if (!writer.begin_library(library.name, library.modified, library.accessed, library.user_units_per_dbu,
                              library.meters_per_dbu, library.version))
        return false;
    for (const Structure& s : library.structures) {
        if (!writer.begin_structure(s.name, s.modified, s.accessed)) return false;
        for (const Element& e : s.elements)
            if (!writer.element(e)) return false;
        if (!writer.end_structure()) return false;
    }
    return writer.end_library();
}

Result<std::vector<uint8_t>> encode(const Library& library) {
    std::vector<uint8_t> bytes;
    Writer writer(bytes);
    // write_library returns false only when the writer has stored an error, so there is one to
    // dereference. The partial bytes are dropped.
    if (!write_library(writer, library)) return *writer.error();
    return bytes;
}

// ============================================================================
// [SECTION] Saving
// ============================================================================

namespace {

// A name beside `target` that no other process is likely to pick; creation
// with O_EXCL settles any collision.
std::string temporary_name(const std::string& target, unsigned attempt) {
    // Shared by all threads of the process, so two saves at the same clock tick still get
    // different inputs.
    static std::atomic<uint64_t> counter{0};
    uint64_t h = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    h ^= static_cast<uint64_t>(::getpid()) << 32;
    h ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ull + attempt;
    // The process id sits in the upper 32 bits while the name shows the lower 32. These steps fold
    // the upper half down, so that the id affects the digits printed.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = target + ".tmp-";
    for (int i = 0; i < 8; ++i) name += kHex[(h >> (4 * i)) & 15];
    return name;
}

}  // namespace

// The old file stays untouched until the rename, which swaps in the complete new one in a single
// step. `write_all` has to call the writer through to end_library and may return an error of its
// own to give up. Any failure before or at the rename removes the temporary file.
std::optional<Error> save(const std::string& path, const std::function<std::optional<Error>(Writer&)>& write_all) {
    // Replace the file a symbolic link names, not the link.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        // Where the link cannot be resolved, because it dangles for instance, target stays equal
        // to path and the rename replaces the link itself.
        const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    bool exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Error{os_error("cannot write", path, EISDIR)};
        // Only a regular file passes its permissions on to the new one.
        exists = S_ISREG(st.st_mode);
    }

    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The name is built from `target`, which puts the file in the same directory. rename works
        // only within one file system.
        temporary = temporary_name(target, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A name already taken is worth another try; any other reason, such as a missing
        // directory, would fail again in the same way.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Error{os_error("cannot create a temporary file for", path, errno)};

    std::optional<Error> error;
    // Set explicitly because the mode given to open is reduced by the umask and would not match
    // that of the file being replaced. A new file keeps the mode open gave it.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0)
        error = Error{os_error("cannot set the permissions of the temporary file for", path, errno)};
    if (!error) {
        // The writer is given the caller's path, so its messages name that file and not the
        // temporary one.
        Writer writer(fd, path);
        try {
            // An exception from the callback is turned into an error here; if it escaped, the
            // descriptor would stay open and the temporary file would be left behind.
            error = write_all(writer);
        } catch (const std::exception& e) {
            error = Error{"writing '" + path + "' failed: " + e.what()};
        } catch (...) {
            error = Error{"writing '" + path + "' failed with an unknown exception"};
        }
        // Covers a callback that ignores a failed call and returns nothing, as the overload for a
        // whole library does.
        if (!error && !writer.ok()) error = writer.error();
        if (!error && !writer.finished())
            error = Error{"writing '" + path + "': the library was not finished with end_library"};
    }
    // The data has to be on disk before the rename; otherwise a crash could leave the new name on
    // a file whose contents were never stored.
    if (!error && ::fsync(fd) != 0) error = Error{os_error("cannot sync", path, errno)};
    // Runs after an error as well, so the descriptor is released on each path; its own failure is
    // reported only if nothing went wrong earlier.
    if (::close(fd) != 0 && !error) error = Error{os_error("cannot close", path, errno)};
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = Error{os_error("cannot replace", path, errno)};
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Make the rename itself durable. The new file is in place either way,
    // so a failure here is not reported.
    const std::filesystem::path directory = std::filesystem::path(target).parent_path();
    // A relative target without a directory part has an empty parent path, which open would
    // refuse, so the current directory is named instead.
    const int dir_fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

std::optional<Error> save(const std::string& path, const Library& library) {
    return save(path, [&library](Writer& writer) -> std::optional<Error> {
        write_library(writer, library);
        return std::nullopt;  // the writer's own error is picked up by save
    });
}

}  // namespace io::gds_stream
