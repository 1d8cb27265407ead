#pragma once
// Encoding GDSII stream files: a record writer that streams to a file
// descriptor or to memory, and the safe save of a whole file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/files.hpp"
#include "core/io/gds_format.hpp"

namespace gds {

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
    // only appears in messages. A write cut short by a signal is made again
    // unless `interrupted` says to give up (see core/io/files.hpp).
    Writer(int fd, std::string file_name, Interrupted interrupted = {});
    // Appends to `out`, which must outlive the writer.
    explicit Writer(std::vector<uint8_t>& out);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool begin_library(std::string_view name, const DateTime& modified, const DateTime& accessed,
                       double user_units_per_dbu, double meters_per_dbu, int16_t version = 3);
    // The same, with the library's own optional records (StreamLibrary::records),
    // each written where the format places its kind: LIBDIRSIZE, SRFNAME and
    // LIBSECUR before LIBNAME, the others after it, each group in the order
    // given. A record's data is written as given, save that a string of odd
    // length gets its padding byte; it must be what its kind holds (a whole
    // number of its values, as many as the decoder accepts), and the kind
    // one of those optional records.
    bool begin_library(std::string_view name, const DateTime& modified, const DateTime& accessed,
                       double user_units_per_dbu, double meters_per_dbu, int16_t version,
                       std::span<const LibraryRecord> records, std::optional<uint64_t> user_units_bits = {},
                       std::optional<uint64_t> meters_bits = {});
    // STRCLASS follows STRNAME when a structure class is given.
    bool begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed,
                         std::optional<uint16_t> structure_class = std::nullopt);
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
    // AREF, SNAME, the transform as for reference(), COLROW, then XY with the
    // three lattice points.
    bool array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                         const std::optional<Transform>& transform);
    // Any element with every field it holds, in the format's record order:
    // the element record, ELFLAGS, PLEX, then its own records (for a path
    // PATHTYPE, WIDTH, BGNEXTN, ENDEXTN; for a text TEXTTYPE, PRESENTATION,
    // PATHTYPE, WIDTH, the transform), XY (then STRING), the properties as
    // PROPATTR/PROPVALUE pairs, ENDEL. A transform writes STRANS only when
    // its `strans` is set (or a flag it holds would be lost without it).
    // STRING and PROPVALUE bytes are written as given, with no UTF-8 check;
    // names are checked as above; a NODE must hold 1 to 50 points. An
    // element holding nothing beyond what the calls above take is written
    // with exactly their bytes.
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
    bool check_string(RecordKind kind, size_t bytes);  // fits a string record
    bool check_points(RecordKind element, size_t count);
    bool check_extras(const ElementExtras& extras);
    bool check_library_record(const LibraryRecord& record);
    uint8_t* room(size_t bytes);  // `bytes` <= kBufferSize contiguous bytes, flushing first if needed
    static_assert(kBufferSize >= 65535, "a whole record must fit in the buffer");
    bool flush();
    void put_string_record(RecordKind kind, std::string_view text);
    void put_dates(RecordKind kind, const DateTime& modified, const DateTime& accessed);
    void put_xy(std::span<const Point> points, bool close = false);
    bool put_boundary(int16_t layer, int16_t datatype, std::span<const Point> points, bool close);
    void put_transform(const Transform& transform);
    void put_element_start(RecordKind kind, const ElementExtras& extras);  // the element record, ELFLAGS, PLEX
    void put_element_end(const ElementExtras& extras);                     // the properties, ENDEL
    void put_library_record(const LibraryRecord& record);
    bool fail(std::string message);

    int fd_ = -1;
    std::vector<uint8_t>* out_ = nullptr;  // set when writing to memory instead of fd_
    std::string file_name_;
    Interrupted interrupted_;
    State state_ = State::Start;
    std::optional<Error> error_;
    size_t used_ = 0;  // bytes of buffer_ waiting to be written
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferSize);
};

// Writes every structure and element of `library` in order.
bool write_library(Writer& writer, const StreamLibrary& library);

// The file bytes of `library`.
Result<std::vector<uint8_t>> encode(const StreamLibrary& library);

// Writes the file at `path` through save_file (core/io/files.hpp), so a
// failure never leaves a damaged file: `write_all` is given a Writer on the
// new file and must finish it with end_library. The save fails with the
// Error `write_all` returns, with the writer's first failure, or when the
// library was left unfinished.
std::optional<Error> save(const std::string& path, const std::function<std::optional<Error>(Writer&)>& write_all,
                          const Interrupted& interrupted = {});
std::optional<Error> save(const std::string& path, const StreamLibrary& library);

}  // namespace gds
