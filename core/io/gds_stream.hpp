#pragma once
// GDSII stream files, record by record: a decoder from bytes to a plain
// in-memory library and an incremental encoder to a file descriptor.
//
// A file is a sequence of records: a two-byte big-endian length (header
// included, always even), a record kind, a data type and the data, all
// big-endian. A library is
//
//   HEADER BGNLIB LIBNAME UNITS { BGNSTR STRNAME {element} ENDSTR } ENDLIB
//
// and an element is one of BOUNDARY, PATH, SREF, AREF, TEXT, NODE or BOX,
// followed by its records and ENDEL. The decoder accepts exactly that: the
// optional library records (REFLIBS, FONTS, GENERATIONS, ATTRTABLE, FORMAT,
// LIBDIRSIZE, SRFNAME, LIBSECUR) and STRCLASS are refused, records inside an
// element may come in any order but each at most once (PROPATTR/PROPVALUE
// pairs excepted), and MAG or ANGLE without STRANS is accepted because real
// writers emit it. Whatever follows ENDLIB (block padding, even a second
// library) is ignored. Dates are not checked: all zeros loads.
//
// No function here throws for bad input or I/O failure; every failure is an
// Error whose message is a complete sentence naming the record and its byte
// offset, or the file and the OS error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/geo/vertex.hpp"

namespace io::gds_stream {

struct Error {
    std::string message;  // the whole sentence the user will read
    friend bool operator==(const Error&, const Error&) = default;
};
template <class T>
using Result = std::variant<T, Error>;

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

// "BOUNDARY"; "record 0x7F" for kinds that do not exist.
std::string record_name(uint8_t kind);

inline constexpr size_t kMaxRecordBytes = 65535;  // the length field is 16 bits, header included

struct DateTime {
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A coordinate pair in database units: the layout's own vertex type, so that
// decoded points go into shapes without conversion.
using Point = geo::vertex::Vertex;

// An SREF's placement: reflect about the x axis first, then magnify, then
// rotate counter-clockwise by `angle` degrees, then move to the point.
// The absolute flags say the magnification or angle does not compose with
// those of the parents.
struct Transform {
    bool reflected = false;
    bool absolute_magnification = false;
    bool absolute_angle = false;
    std::optional<double> magnification;  // MAG, when the file holds one
    std::optional<double> angle;          // ANGLE in degrees, when the file holds one
    friend bool operator==(const Transform&, const Transform&) = default;
};

// GCC 12 warns, wrongly, that members of these may be copied uninitialised
// when one is moved into an Element (the variant's storage confuses its
// flow analysis); every member has an initialiser.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct Boundary {
    int16_t layer = 0, datatype = 0;
    std::vector<Point> points;  // as stored: usually closed, but not always
    friend bool operator==(const Boundary&, const Boundary&) = default;
};

struct Path {
    int16_t layer = 0, datatype = 0;
    std::vector<Point> points;
    std::optional<int32_t> width;      // WIDTH; negative means absolute
    std::optional<int16_t> path_type;  // PATHTYPE: 0 flush, 1 round, 2 half-width extension, 4 custom
    friend bool operator==(const Path&, const Path&) = default;
};

struct Box {
    int16_t layer = 0;
    std::array<Point, 5> points{};
    friend bool operator==(const Box&, const Box&) = default;
};

struct Reference {  // SREF
    std::string name;
    Point point;
    std::optional<Transform> transform;  // absent without STRANS, MAG and ANGLE
    friend bool operator==(const Reference&, const Reference&) = default;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// What the decoder keeps of an element. AREF, TEXT and NODE elements are
// validated like the others and then dropped; datatypes of boxes, begin and
// end extensions, element flags, plex numbers and properties are dropped too.
using Element = std::variant<Boundary, Path, Box, Reference>;

struct Structure {
    std::string name;
    DateTime modified, accessed;
    std::vector<Element> elements;  // in file order
    friend bool operator==(const Structure&, const Structure&) = default;
};

struct Library {
    int16_t version = 3;  // HEADER; taken as it is (3, 5, 600 and 7 all occur)
    DateTime modified, accessed;
    std::string name;
    double user_units_per_dbu = 0;  // UNITS, first value
    double meters_per_dbu = 0;      // UNITS, second value
    std::vector<Structure> structures;  // in file order
    friend bool operator==(const Library&, const Library&) = default;
};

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

// Any eight bytes: unnormalised fractions are read as they stand. The result
// is exact when the fraction has at most 53 significant bits, else rounded
// to nearest.
double decode_real(uint64_t bits);

// ---------------------------------------------------------------- decoding

// The whole library. Never reads outside `bytes`, whatever they hold.
Result<Library> decode(std::span<const uint8_t> bytes);

// The same validation, but each structure is handed to `on_structure` as
// soon as its ENDSTR is read, in file order, and dropped after the call; the
// returned library has no structures. An Error returned by `on_structure`
// stops decoding and is returned as it is.
using StructureSink = std::function<std::optional<Error>(Structure&&)>;
Result<Library> decode(std::span<const uint8_t> bytes, const StructureSink& on_structure);

// The fastest way in: each element is handed over as soon as its ENDEL is
// read, with no allocation per element. Spans and views point into storage
// that the decoder reuses for the next element: copy what must be kept.
// Decoding validates as it goes, so a failure may come after part of the
// library was handed over; the caller then discards that part.
class ElementVisitor {
public:
    virtual ~ElementVisitor() = default;
    // Called at STRNAME, and at ENDSTR; an Error stops decoding with it.
    virtual std::optional<Error> begin_structure(std::string_view name, const DateTime& modified,
                                                 const DateTime& accessed) = 0;
    virtual std::optional<Error> end_structure() = 0;
    virtual void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) = 0;
    virtual void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type,
                      std::optional<int32_t> width, std::span<const Point> points) = 0;
    virtual void box(int16_t layer, const std::array<Point, 5>& points) = 0;
    virtual void reference(std::string_view name, Point point, const std::optional<Transform>& transform) = 0;
};
// Returns the library header (no structures), as the streaming decode does.
Result<Library> decode(std::span<const uint8_t> bytes, ElementVisitor& visitor);

// The structure names in file order. Runs the decoder's full validation but
// builds no elements, so it fails exactly when decode fails, with the same
// message.
Result<std::vector<std::string>> structure_names(std::span<const uint8_t> bytes);

// What a reader needs to know before it builds anything: the structures in
// file order, each with how many shapes (boundaries, paths and boxes) it
// holds on each layer number, in no particular order. Fails exactly when
// decode fails, with the same message.
struct Survey {
    struct Structure {
        std::string name;
        std::vector<std::pair<int16_t, uint64_t>> shapes_per_layer;
    };
    std::vector<Structure> structures;
};
Result<Survey> survey(std::span<const uint8_t> bytes);

// The same five, reading the file at `path` through a 64 KiB window rather
// than from a buffer of the whole file: the file's bytes are never all in
// memory, and nothing after ENDLIB is read. Results and messages are those
// of the span versions on the file's bytes; failing to open or read the file
// gives the message of read_file.
Result<Library> decode_file(const std::string& path);
Result<Library> decode_file(const std::string& path, const StructureSink& on_structure);
Result<Library> decode_file(const std::string& path, ElementVisitor& visitor);
Result<std::vector<std::string>> structure_names_file(const std::string& path);
Result<Survey> survey_file(const std::string& path);

// For tests and the fuzzer, which hold the fast paths against plain ones.
namespace detail {
// decode without the shortcut for plain boundaries: the state machine alone,
// record by record.
Result<Library> decode_record_by_record(std::span<const uint8_t> bytes);
// decode_file with a window of `window` bytes (at least 4; widened when a
// record is longer).
Result<Library> decode_file(const std::string& path, size_t window);
}  // namespace detail

// The whole file. The message names the path and the OS error.
Result<std::vector<uint8_t>> read_file(const std::string& path);

// ---------------------------------------------------------------- encoding

// Writes a library record by record through a 256 KiB buffer into a file
// descriptor, or into a byte vector. The calls must come in the order of the
// file: begin_library, then for each structure begin_structure, its elements
// and end_structure, then end_library, which flushes.
//
// The first failure (a call out of order, a record that would exceed 65,535
// bytes, a name that is not valid UTF-8, a write error) is kept: every call
// returns false from then on and writes nothing more; error() says why. What
// was written before stays written, so a failed file is incomplete (save()
// then discards it).
class Writer {
public:
    // Writes to `fd`, which the caller keeps open and closes; `file_name`
    // only appears in messages.
    Writer(int fd, std::string file_name);
    // Appends to `out`, which must outlive the writer.
    explicit Writer(std::vector<uint8_t>& out);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool begin_library(std::string_view name, const DateTime& modified, const DateTime& accessed,
                       double user_units_per_dbu, double meters_per_dbu, int16_t version = 3);
    bool begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed);
    // Points are written as given: closing the outline is the caller's choice.
    bool boundary(int16_t layer, int16_t datatype, std::span<const Point> points);
    // The points, then the first one again unless the last already equals it.
    bool closed_boundary(int16_t layer, int16_t datatype, std::span<const Point> points);
    // PATHTYPE and WIDTH are written when present, in that order, before XY.
    bool path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points);
    // BOXTYPE 0.
    bool box(int16_t layer, const std::array<Point, 5>& points);
    // SREF, SNAME, then with a transform STRANS (0x80 in the first byte when
    // reflected; 0x04 and 0x02 in the second for absolute magnification and
    // angle), MAG and ANGLE when present; then XY with the one point.
    bool reference(std::string_view name, Point point, const std::optional<Transform>& transform);
    bool element(const Element& element);
    bool end_structure();
    // ENDLIB, then everything still buffered is written out.
    bool end_library();

    bool ok() const { return !error_.has_value(); }
    bool finished() const { return state_ == State::Done; }
    const std::optional<Error>& error() const { return error_; }

private:
    enum class State : uint8_t { Start, Library, Structure, Done };
    // Large writes cost the kernel far less per byte than 8 KiB ones, and
    // every record fits whole.
    static constexpr size_t kBufferSize = size_t{256} << 10;

    bool check_state(State expected, const char* call);
    bool check_name(RecordKind kind, std::string_view name);
    bool check_points(RecordKind element, size_t count);
    uint8_t* room(size_t bytes);  // `bytes` <= kBufferSize contiguous bytes, flushing first if needed
    static_assert(kBufferSize >= 65535, "a whole record must fit in the buffer");
    bool flush();
    void put_string_record(RecordKind kind, std::string_view text);
    void put_dates(RecordKind kind, const DateTime& modified, const DateTime& accessed);
    void put_xy(std::span<const Point> points, bool close = false);
    bool put_boundary(int16_t layer, int16_t datatype, std::span<const Point> points, bool close);
    bool fail(std::string message);

    int fd_ = -1;
    std::vector<uint8_t>* out_ = nullptr;  // set when writing to memory instead of fd_
    std::string file_name_;
    State state_ = State::Start;
    std::optional<Error> error_;
    size_t used_ = 0;  // bytes of buffer_ waiting to be written
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferSize);
};

// Writes every structure and element of `library` in order.
bool write_library(Writer& writer, const Library& library);

// The file bytes of `library`.
Result<std::vector<uint8_t>> encode(const Library& library);

// Writes a file without ever leaving a damaged one behind. The records go to
// a new temporary file in the target's directory (created exclusively, mode
// 0666 less the umask, or the existing target's permission bits), which is
// flushed, synced and then renamed over `path`. A symbolic link at `path` is
// followed, so the file it names is replaced and the link stays. On any
// failure, including an Error from `write_all` or a library it did not
// finish, the temporary file is removed and `path` is left as it was.
std::optional<Error> save(const std::string& path, const std::function<std::optional<Error>(Writer&)>& write_all);
std::optional<Error> save(const std::string& path, const Library& library);

}  // namespace io::gds_stream
