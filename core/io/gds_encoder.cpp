/*
 * Turns a library held in memory, or one handed over piece by piece, into a GDSII byte stream,
 * going to a file descriptor or a vector. Calls must run begin_library, then structures with their
 * elements, then end_library; a small state variable enforces this. Each public call checks its
 * arguments first, then packs big-endian records into one fixed buffer, which flush empties when
 * the next record has no room. The first error sticks: later calls return false and write nothing
 * more. write_library drives these calls for a whole StreamLibrary, and encode and save wrap it
 * for memory and disk.
 */
#include "core/io/gds_encoder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/io/files.hpp"

namespace gds {
namespace {

using Kind = RecordKind;

// The length counts the four header bytes themselves, so a record with no data has length 4 and
// one Int16 gives 6. It is cut to 16 bits here without a check: callers must have refused anything
// above 65535 before. Returns where the data goes, which lets the put_ helpers be chained.
uint8_t* put_header(uint8_t* p, size_t length, Kind kind, DataType type) {
    p = store_big_endian(p, static_cast<uint16_t>(length));
    *p++ = code(kind);
    *p++ = static_cast<uint8_t>(type);
    return p;
}
uint8_t* put_empty(uint8_t* p, Kind kind) { return put_header(p, 4, kind, DataType::NoData); }
// The cast to unsigned keeps the two's complement bits, which is how the format holds signed
// numbers: -1 becomes FF FF.
uint8_t* put_i16(uint8_t* p, Kind kind, int16_t v) {
    return store_big_endian(put_header(p, 6, kind, DataType::Int16), static_cast<uint16_t>(v));
}
uint8_t* put_i32(uint8_t* p, Kind kind, int32_t v) {
    return store_big_endian(put_header(p, 8, kind, DataType::Int32), static_cast<uint32_t>(v));
}
uint8_t* put_real(uint8_t* p, Kind kind, double v) {
    return store_big_endian(put_header(p, 12, kind, DataType::Real64), encode_real(v));
}
// Writes bare coordinates with no header, so that put_xy can append a closing point to the same
// record.
uint8_t* put_points(uint8_t* p, const Point* points, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        p = store_big_endian(p, static_cast<uint32_t>(points[i].x));
        p = store_big_endian(p, static_cast<uint32_t>(points[i].y));
    }
    return p;
}

// Rounds up to an even size, as the format wants string data padded: 5 becomes 6, and 4 stays 4.
constexpr size_t padded(size_t n) { return n + (n & 1); }

const char* element_word(Kind kind) {
    switch (kind) {
        case Kind::PATH: return "path";
        case Kind::BOX: return "box";
        case Kind::NODE: return "node";
        default: return "boundary";
    }
}

// A set of record kinds, one bit per kind, holding what a caller may pass to begin_library as an
// extra record. HEADER, LIBNAME, UNITS and the like are absent because begin_library writes those
// itself.
constexpr uint64_t kLibraryRecords = bit(Kind::LIBDIRSIZE) | bit(Kind::SRFNAME) | bit(Kind::LIBSECUR) |
                                     bit(Kind::REFLIBS) | bit(Kind::FONTS) | bit(Kind::ATTRTABLE) |
                                     bit(Kind::GENERATIONS) | bit(Kind::FORMAT) | bit(Kind::MASK) |
                                     bit(Kind::ENDMASKS);
// The part of kLibraryRecords that goes between BGNLIB and LIBNAME; the remaining kinds go between
// LIBNAME and UNITS.
constexpr uint64_t kBeforeLibName = bit(Kind::LIBDIRSIZE) | bit(Kind::SRFNAME) | bit(Kind::LIBSECUR);
constexpr size_t kNodePoints = 50;  // at most, in a NODE's XY

}  // namespace

Writer::Writer(int fd, std::string file_name, Interrupted interrupted)
    : fd_(fd), file_name_(std::move(file_name)), interrupted_(std::move(interrupted)) {}

// Only the address of the vector is kept, so it must outlive the writer. Bytes are appended to
// what it already holds, and they arrive on a flush, not on each call.
Writer::Writer(std::vector<uint8_t>& out) : out_(&out), file_name_("memory") {}

// Keeps the first message, since later failures are only consequences of it, and drops the bytes
// still buffered. It returns false so that a check can end with `return fail(...)`.
bool Writer::fail(std::string message) {
    if (!error_) error_ = Error{std::move(message)};
    used_ = 0;
    return false;
}

// An earlier error makes this return false without a new message, which is how one failure
// silences the calls that follow.
bool Writer::check_state(State expected, const char* call) {
    if (error_) return false;
    if (state_ == expected) return true;
    // Indexed by the numeric value of the current state, so the order of these words must follow
    // the order of the State enumerators.
    static constexpr const char* kWhere[] = {"before begin_library", "outside a structure", "inside a structure",
                                             "after end_library"};
    return fail(std::string("writing '") + file_name_ + "': " + call + " called " +
                kWhere[static_cast<int>(state_)]);
}

bool Writer::check_string(RecordKind kind, size_t bytes) {
    if (bytes <= kMaxStringBytes) return true;
    return fail("writing '" + file_name_ + "': a " + std::to_string(bytes) + "-byte " + record_name(code(kind)) +
                " does not fit in a record of at most 65535 bytes");
}

// The size is tested first, which also bounds the length of the name quoted in the second message.
// Only library, structure and referenced names must be UTF-8; text strings and property values
// pass through check_string alone.
bool Writer::check_name(RecordKind kind, std::string_view name) {
    if (!check_string(kind, name.size())) return false;
    if (!valid_utf8(reinterpret_cast<const uint8_t*>(name.data()), name.size()))
        return fail("writing '" + file_name_ + "': " + record_name(code(kind)) + " '" + std::string(name) +
                    "' is not valid UTF-8");
    return true;
}

// An XY record takes 4 bytes plus 8 per point: 8191 points make 65532 bytes, while 8192 would make
// 65540 and overflow the 16-bit length. A NODE has its own, much lower limit, so it is tested
// before the general one.
bool Writer::check_points(RecordKind element, size_t count) {
    if (element == Kind::NODE && (count == 0 || count > kNodePoints))
        return fail("writing '" + file_name_ + "': a node with " + std::to_string(count) +
                    " points: a NODE holds 1 to 50");
    if (count <= kMaxPoints) return true;
    return fail("writing '" + file_name_ + "': a " + element_word(element) + " with " + std::to_string(count) +
                " points needs an XY record of " + std::to_string(4 + 8 * count) +
                " bytes, more than the 65535 a record can hold");
}

// Runs before the element's first record is written, so an oversized property cannot leave half an
// element in the output.
bool Writer::check_extras(const ElementExtras& extras) {
    for (const Property& property : extras.properties)
        if (!check_string(Kind::PROPVALUE, property.value.size())) return false;
    return true;
}

bool Writer::check_library_record(const LibraryRecord& record) {
    const uint8_t kind = code(record.kind);
    const std::string where = "writing '" + file_name_ + "': ";
    // The range test must come first: it keeps the shift below, and the kRecords lookup after it,
    // within bounds for an arbitrary kind value.
    if (kind >= kRecordKinds || !(kLibraryRecords & uint64_t{1} << kind))
        return fail(where + record_name(kind) + " is not one of the optional library records");
    const RecordInfo& info = kRecords[kind];
    const size_t size = record.data.size();
    if (info.type == DataType::String) return check_string(record.kind, size);
    // Bytes per value, indexed by the data type code that also goes into the record header. The
    // first and last entries, for no data and strings, never serve as divisors, because those two
    // types are handled separately.
    static constexpr size_t kValueBytes[] = {1, 2, 2, 4, 4, 8, 1};
    const size_t value = kValueBytes[static_cast<uint8_t>(info.type)];
    // The data must fit beside the 4-byte header, be a whole number of values, and hold as many
    // values as the record's table entry allows. Five bytes for an Int16 record fail at the
    // remainder, 5 % 2 = 1.
    const bool fits = info.type == DataType::NoData
                          ? size == 0
                          : size <= kMaxRecordBytes - 4 && size % value == 0 && size / value >= info.min_values &&
                                size / value <= info.max_values;
    if (fits) return true;
    return fail(where + "a " + record_name(kind) + " record cannot hold " + std::to_string(size) + " data bytes");
}

// Whichever way this ends, used_ is 0 afterwards; room relies on that to hand out space even after
// a failure.
bool Writer::flush() {
    if (error_) {
        used_ = 0;
        return false;
    }
    if (out_) {
        out_->insert(out_->end(), buffer_.data(), buffer_.data() + used_);
        used_ = 0;
        return true;
    }
    size_t done = 0;
    while (done < used_) {
        // write may accept fewer bytes than asked, so the loop goes on from `done`: if 4096 of
        // 10000 bytes are taken, the next call offers the remaining 5904.
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            // Copied at once, because a later library call, even one made while building the
            // message, may overwrite errno.
            const int err = errno;
            if (retry_after(err, interrupted_)) continue;
            return fail(os_error("cannot write to", file_name_, err));
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return true;
}

// After a failed flush the buffer is emptied and still handed out, so the
// callers need no check per record: the state is looked at once per call.
inline uint8_t* Writer::room(size_t bytes) {
    // The space counts as used before it is filled, so the caller must fill it all or lower used_
    // again. The returned pointer is good only until the next call of room, which may flush and
    // start again at the front of the buffer. A single request must not exceed kBufferSize, since
    // flushing frees the buffer but does not enlarge it.
    if (kBufferSize - used_ < bytes) flush();
    uint8_t* p = buffer_.data() + used_;
    used_ += bytes;
    return p;
}

// The header length includes the padding: "ABC" gives length 8 and the data 41 42 43 00. The
// caller must have checked the size.
void Writer::put_string_record(RecordKind kind, std::string_view text) {
    const size_t size = padded(text.size());
    uint8_t* p = put_header(room(4 + size), 4 + size, kind, DataType::String);
    std::memcpy(p, text.data(), text.size());
    // Written explicitly because the reused buffer still holds bytes of earlier records.
    if (size != text.size()) p[text.size()] = 0;
}

// 28 is the header plus two dates of six 16-bit fields: 4 + 2 * 12. The modification date comes
// first, and the fields are written as given, without a range check.
void Writer::put_dates(RecordKind kind, const DateTime& modified, const DateTime& accessed) {
    uint8_t* p = put_header(room(28), 28, kind, DataType::Int16);
    for (const DateTime* d : {&modified, &accessed})
        for (int16_t v : {d->year, d->month, d->day, d->hour, d->minute, d->second})
            p = store_big_endian(p, static_cast<uint16_t>(v));
}

// With `close` the first point is repeated at the end, so a triangle given as 3 points becomes 4
// points in a 36-byte record. `points` must not be empty then, and the caller's size check must
// have counted the extra point.
void Writer::put_xy(std::span<const Point> points, bool close) {
    const size_t count = points.size() + (close ? 1 : 0);
    const size_t bytes = 4 + 8 * count;
    uint8_t* p = put_points(put_header(room(bytes), bytes, Kind::XY, DataType::Int32), points.data(), points.size());
    if (close) put_points(p, points.data(), 1);
}

bool Writer::begin_library(std::string_view name, const DateTime& modified, const DateTime& accessed,
                           double user_units_per_dbu, double meters_per_dbu, int16_t version) {
    return begin_library(name, modified, accessed, user_units_per_dbu, meters_per_dbu, version, {});
}

// The data is already in file byte order and is copied untouched; only strings may gain a padding
// byte. check_library_record must have accepted the record, as its kind indexes kRecords here.
void Writer::put_library_record(const LibraryRecord& record) {
    const DataType type = kRecords[code(record.kind)].type;
    const std::vector<uint8_t>& data = record.data;
    if (type == DataType::String) {
        put_string_record(record.kind, {reinterpret_cast<const char*>(data.data()), data.size()});
        return;
    }
    uint8_t* p = put_header(room(4 + data.size()), 4 + data.size(), record.kind, type);
    // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
}

// Everything is checked before HEADER is written, so a refused call puts out nothing. The extra
// records are walked twice, once for each side of LIBNAME; within each group they keep the
// caller's order, which is not checked against the format. The optional unit bits go to
// encode_real along with the doubles.
bool Writer::begin_library(std::string_view name, const DateTime& modified, const DateTime& accessed,
                           double user_units_per_dbu, double meters_per_dbu, int16_t version,
                           std::span<const LibraryRecord> records, std::optional<uint64_t> user_units_bits,
                           std::optional<uint64_t> meters_bits) {
    if (!check_state(State::Start, "begin_library") || !check_name(Kind::LIBNAME, name)) return false;
    for (const LibraryRecord& record : records)
        if (!check_library_record(record)) return false;
    put_i16(room(6), Kind::HEADER, version);
    put_dates(Kind::BGNLIB, modified, accessed);
    for (const LibraryRecord& record : records)
        if (bit(record.kind) & kBeforeLibName) put_library_record(record);
    put_string_record(Kind::LIBNAME, name);
    for (const LibraryRecord& record : records)
        if (!(bit(record.kind) & kBeforeLibName)) put_library_record(record);
    uint8_t* p = put_header(room(20), 20, Kind::UNITS, DataType::Real64);
    p = store_big_endian(p, encode_real(user_units_per_dbu, user_units_bits));
    store_big_endian(p, encode_real(meters_per_dbu, meters_bits));
    state_ = State::Library;
    // room does not report a failed flush, so this is where a write error from any record above
    // reaches the caller. The other calls end with ok() for the same reason.
    return ok();
}

bool Writer::begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed,
                             std::optional<uint16_t> structure_class) {
    if (!check_state(State::Library, "begin_structure") || !check_name(Kind::STRNAME, name)) return false;
    put_dates(Kind::BGNSTR, modified, accessed);
    put_string_record(Kind::STRNAME, name);
    if (structure_class)
        store_big_endian(put_header(room(6), 6, Kind::STRCLASS, DataType::BitArray), *structure_class);
    state_ = State::Structure;
    return ok();
}

// Writes the points exactly as given: the caller supplies the closing point, if there is to be
// one.
bool Writer::boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
    return put_boundary(layer, datatype, points, false);
}

bool Writer::closed_boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
    // The emptiness test must stay first, as back() and front() are undefined on an empty span. A
    // square given by its 4 corners gets a fifth point, while one whose last point already equals
    // its first is left alone.
    return put_boundary(layer, datatype, points, !points.empty() && !(points.back() == points.front()));
}

bool Writer::put_boundary(int16_t layer, int16_t datatype, std::span<const Point> points, bool close) {
    // `close` adds 1 to the count, so the limit applies to what will be written: 8191 open points
    // are refused, because closing them makes 8192.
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
    // Reserves the largest case: 16 bytes for the element header, LAYER and DATATYPE, 6 for
    // PATHTYPE and 8 for WIDTH.
    uint8_t* p = room(16 + 6 + 8);
    uint8_t* const start = p;
    p = put_empty(p, Kind::PATH);
    p = put_i16(p, Kind::LAYER, layer);
    p = put_i16(p, Kind::DATATYPE, datatype);
    if (path_type) p = put_i16(p, Kind::PATHTYPE, *path_type);
    if (width) p = put_i32(p, Kind::WIDTH, *width);
    // Must happen before the next call of room, or the unfilled bytes would end up in the stream.
    // With a path type but no width, 22 bytes are written and 8 returned.
    used_ -= 30 - static_cast<size_t>(p - start);  // give back what the absent records did not use
    put_xy(points);
    put_empty(room(4), Kind::ENDEL);
    return ok();
}

bool Writer::box(int16_t layer, const std::array<Point, 5>& points) {
    if (!check_state(State::Structure, "box")) return false;
    // A box has a fixed size, 64 bytes in all, so one reservation covers the whole element.
    // BOXTYPE is always 0 here; element writes other values.
    uint8_t* p = room(4 + 6 + 6 + 44 + 4);
    p = put_empty(p, Kind::BOX);
    p = put_i16(p, Kind::LAYER, layer);
    p = put_i16(p, Kind::BOXTYPE, 0);
    p = put_points(put_header(p, 44, Kind::XY, DataType::Int32), points.data(), 5);
    put_empty(p, Kind::ENDEL);
    return ok();
}

// Emits only what is set, in the order STRANS, MAG, ANGLE. A transform holding nothing but an
// angle takes 12 of the 30 reserved bytes and gives back 18. Reflection is the top bit of the
// first STRANS byte and the absolute flags sit in the second, so reflected with an absolute angle
// gives 80 02.
void Writer::put_transform(const Transform& transform) {
    uint8_t* p = room(6 + 12 + 12);
    uint8_t* const start = p;
    // Without STRANS its flags would be lost: it is written when one is set.
    if (transform.strans || transform.reflected || transform.absolute_magnification || transform.absolute_angle) {
        p = put_header(p, 6, Kind::STRANS, DataType::BitArray);
        *p++ = transform.reflected ? 0x80 : 0;
        *p++ = static_cast<uint8_t>((transform.absolute_magnification ? 0x04 : 0) |
                                    (transform.absolute_angle ? 0x02 : 0));
    }
    if (transform.magnification)
        p = store_big_endian(put_header(p, 12, Kind::MAG, DataType::Real64),
                             encode_real(*transform.magnification, transform.magnification_bits));
    if (transform.angle)
        p = store_big_endian(put_header(p, 12, Kind::ANGLE, DataType::Real64),
                             encode_real(*transform.angle, transform.angle_bits));
    used_ -= 30 - static_cast<size_t>(p - start);
}

bool Writer::reference(std::string_view name, Point point, const std::optional<Transform>& transform) {
    if (!check_state(State::Structure, "reference") || !check_name(Kind::SNAME, name)) return false;
    put_empty(room(4), Kind::SREF);
    put_string_record(Kind::SNAME, name);
    if (transform) put_transform(*transform);
    // The 16 bytes cover XY with its single point (12) and the ENDEL that follows (4).
    uint8_t* p = put_header(room(16), 12, Kind::XY, DataType::Int32);
    p = put_points(p, &point, 1);
    put_empty(p, Kind::ENDEL);
    return ok();
}

bool Writer::array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                             const std::optional<Transform>& transform) {
    if (!check_state(State::Structure, "array_reference") || !check_name(Kind::SNAME, name)) return false;
    put_empty(room(4), Kind::AREF);
    put_string_record(Kind::SNAME, name);
    if (transform) put_transform(*transform);
    // Covers COLROW (4 + 2 * 2), XY with three points (4 + 3 * 8) and ENDEL. Columns go before
    // rows, and neither count is checked.
    uint8_t* p = put_header(room(8 + 28 + 4), 8, Kind::COLROW, DataType::Int16);
    p = store_big_endian(p, static_cast<uint16_t>(columns));
    p = store_big_endian(p, static_cast<uint16_t>(rows));
    p = put_points(put_header(p, 28, Kind::XY, DataType::Int32), points.data(), 3);
    put_empty(p, Kind::ENDEL);
    return ok();
}

// ELFLAGS and PLEX belong directly after the element's opening record, before LAYER or SNAME, so
// they are written here. An element with neither uses 4 of the 18 bytes.
void Writer::put_element_start(RecordKind kind, const ElementExtras& extras) {
    uint8_t* p = room(4 + 6 + 8);
    uint8_t* const start = p;
    p = put_empty(p, kind);
    if (extras.flags)
        p = store_big_endian(put_header(p, 6, Kind::ELFLAGS, DataType::BitArray), *extras.flags);
    if (extras.plex) p = put_i32(p, Kind::PLEX, *extras.plex);
    used_ -= 18 - static_cast<size_t>(p - start);
}

// Each property is a PROPATTR followed at once by its PROPVALUE, and the pairs stand last before
// ENDEL. Their order and any repeated attributes are kept.
void Writer::put_element_end(const ElementExtras& extras) {
    for (const Property& property : extras.properties) {
        put_i16(room(6), Kind::PROPATTR, property.attribute);
        put_string_record(Kind::PROPVALUE, property.value);
    }
    put_empty(room(4), Kind::ENDEL);
}

// Each element kind record by record, in the order the format gives; with
// nothing beyond the fields of the calls above, these are their bytes.
bool Writer::element(const Element& element) {
    // Being local to a member function, this struct may use the writer's private members.
    // std::visit needs an overload for each alternative of Element, so a new element kind does not
    // compile until it is handled here. The overloads finish their checks before writing a byte,
    // and so must a new one.
    struct Visit {
        Writer& w;
        bool operator()(const BoundaryElement& b) const {
            if (!w.check_state(State::Structure, "boundary") || !w.check_points(Kind::BOUNDARY, b.points.size()) ||
                !w.check_extras(b.extras))
                return false;
            w.put_element_start(Kind::BOUNDARY, b.extras);
            uint8_t* p = w.room(12);
            p = put_i16(p, Kind::LAYER, b.layer);
            put_i16(p, Kind::DATATYPE, b.datatype);
            w.put_xy(b.points);
            w.put_element_end(b.extras);
            return w.ok();
        }
        bool operator()(const PathElement& path) const {
            if (!w.check_state(State::Structure, "path") || !w.check_points(Kind::PATH, path.points.size()) ||
                !w.check_extras(path.extras))
                return false;
            w.put_element_start(Kind::PATH, path.extras);
            uint8_t* p = w.room(12 + 6 + 8 + 8 + 8);
            uint8_t* const start = p;
            p = put_i16(p, Kind::LAYER, path.layer);
            p = put_i16(p, Kind::DATATYPE, path.datatype);
            if (path.path_type) p = put_i16(p, Kind::PATHTYPE, *path.path_type);
            if (path.width) p = put_i32(p, Kind::WIDTH, *path.width);
            if (path.begin_extension) p = put_i32(p, Kind::BGNEXTN, *path.begin_extension);
            if (path.end_extension) p = put_i32(p, Kind::ENDEXTN, *path.end_extension);
            // 42 is the full reservation above, 6 + 6 + 6 + 8 + 8 + 8; the two numbers must change
            // together.
            w.used_ -= 42 - static_cast<size_t>(p - start);
            w.put_xy(path.points);
            w.put_element_end(path.extras);
            return w.ok();
        }
        bool operator()(const BoxElement& b) const {
            if (!w.check_state(State::Structure, "box") || !w.check_extras(b.extras)) return false;
            w.put_element_start(Kind::BOX, b.extras);
            uint8_t* p = w.room(6 + 6 + 44);
            p = put_i16(p, Kind::LAYER, b.layer);
            p = put_i16(p, Kind::BOXTYPE, b.box_type);
            put_points(put_header(p, 44, Kind::XY, DataType::Int32), b.points.data(), 5);
            w.put_element_end(b.extras);
            return w.ok();
        }
        bool operator()(const ReferenceElement& r) const {
            if (!w.check_state(State::Structure, "reference") || !w.check_name(Kind::SNAME, r.name) ||
                !w.check_extras(r.extras))
                return false;
            w.put_element_start(Kind::SREF, r.extras);
            w.put_string_record(Kind::SNAME, r.name);
            if (r.transform) w.put_transform(*r.transform);
            put_points(put_header(w.room(12), 12, Kind::XY, DataType::Int32), &r.point, 1);
            w.put_element_end(r.extras);
            return w.ok();
        }
        bool operator()(const ArrayReferenceElement& a) const {
            if (!w.check_state(State::Structure, "array_reference") || !w.check_name(Kind::SNAME, a.name) ||
                !w.check_extras(a.extras))
                return false;
            w.put_element_start(Kind::AREF, a.extras);
            w.put_string_record(Kind::SNAME, a.name);
            if (a.transform) w.put_transform(*a.transform);
            uint8_t* p = put_header(w.room(8 + 28), 8, Kind::COLROW, DataType::Int16);
            p = store_big_endian(p, static_cast<uint16_t>(a.columns));
            p = store_big_endian(p, static_cast<uint16_t>(a.rows));
            put_points(put_header(p, 28, Kind::XY, DataType::Int32), a.points.data(), 3);
            w.put_element_end(a.extras);
            return w.ok();
        }
        bool operator()(const TextElement& t) const {
            // The string is held only to the size limit, not to UTF-8, so text in another encoding
            // is written byte for byte.
            if (!w.check_state(State::Structure, "text") || !w.check_string(Kind::STRING, t.string.size()) ||
                !w.check_extras(t.extras))
                return false;
            w.put_element_start(Kind::TEXT, t.extras);
            uint8_t* p = w.room(6 + 6 + 6 + 6 + 8);
            uint8_t* const start = p;
            p = put_i16(p, Kind::LAYER, t.layer);
            p = put_i16(p, Kind::TEXTTYPE, t.text_type);
            if (t.presentation)
                p = store_big_endian(put_header(p, 6, Kind::PRESENTATION, DataType::BitArray), *t.presentation);
            if (t.path_type) p = put_i16(p, Kind::PATHTYPE, *t.path_type);
            if (t.width) p = put_i32(p, Kind::WIDTH, *t.width);
            // The unused part is returned before put_transform, which reserves space of its own.
            // With no presentation, path type or width, 12 bytes are filled and 20 go back.
            w.used_ -= 32 - static_cast<size_t>(p - start);
            if (t.transform) w.put_transform(*t.transform);
            put_points(put_header(w.room(12), 12, Kind::XY, DataType::Int32), &t.point, 1);
            w.put_string_record(Kind::STRING, t.string);
            w.put_element_end(t.extras);
            return w.ok();
        }
        bool operator()(const NodeElement& n) const {
            if (!w.check_state(State::Structure, "node") || !w.check_points(Kind::NODE, n.points.size()) ||
                !w.check_extras(n.extras))
                return false;
            w.put_element_start(Kind::NODE, n.extras);
            uint8_t* p = w.room(12);
            p = put_i16(p, Kind::LAYER, n.layer);
            put_i16(p, Kind::NODETYPE, n.node_type);
            w.put_xy(n.points);
            w.put_element_end(n.extras);
            return w.ok();
        }
    };
    return std::visit(Visit{*this}, element);
}

// Going back to the Library state is what allows another begin_structure or end_library to follow.
bool Writer::end_structure() {
    if (!check_state(State::Structure, "end_structure")) return false;
    put_empty(room(4), Kind::ENDSTR);
    state_ = State::Library;
    return ok();
}

// The last buffered bytes leave only through this flush, so a caller that skips end_library loses
// the tail of the stream. The result includes the outcome of that write, and afterwards the Done
// state refuses further calls.
bool Writer::end_library() {
    if (!check_state(State::Library, "end_library")) return false;
    put_empty(room(4), Kind::ENDLIB);
    state_ = State::Done;
    return flush();
}

// Stops at the first call that returns false; the reason stays in writer.error().
bool write_library(Writer& writer, const StreamLibrary& library) {
    if (!writer.begin_library(library.name, library.modified, library.accessed, library.user_units_per_dbu,
                              library.meters_per_dbu, library.version, library.records, library.user_units_bits,
                              library.meters_bits))
        return false;
    for (const Structure& s : library.structures) {
        if (!writer.begin_structure(s.name, s.modified, s.accessed, s.structure_class)) return false;
        for (const Element& e : s.elements)
            if (!writer.element(e)) return false;
        if (!writer.end_structure()) return false;
    }
    return writer.end_library();
}

Result<std::vector<uint8_t>> encode(const StreamLibrary& library) {
    std::vector<uint8_t> bytes;
    Writer writer(bytes);
    // A false result implies that the writer holds an error, so the dereference is sound. The
    // partly filled vector is dropped.
    if (!write_library(writer, library)) return *writer.error();
    return bytes;
}

std::optional<Error> save(const std::string& path, const std::function<std::optional<Error>(Writer&)>& write_all,
                          const Interrupted& interrupted) {
    return save_file(path, [&](int fd) -> std::optional<Error> {
        Writer writer(fd, path, interrupted);
        std::optional<Error> error = write_all(writer);
        // Catches a writer failure that write_all did not return itself; an error it did return
        // takes precedence.
        if (!error && !writer.ok()) error = writer.error();
        // Without this test, a callback that forgot end_library would report success for a file
        // with no ENDLIB.
        if (!error && !writer.finished())
            error = Error{"writing '" + path + "': the library was not finished with end_library"};
        return error;
    }, interrupted);
}

std::optional<Error> save(const std::string& path, const StreamLibrary& library) {
    return save(path, [&library](Writer& writer) -> std::optional<Error> {
        write_library(writer, library);
        return std::nullopt;  // the writer's own error is picked up by save
    });
}

}  // namespace gds
