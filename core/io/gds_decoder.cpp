#include "core/io/gds_decoder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/io/files.hpp"

namespace gds {
namespace {

using Kind = RecordKind;

// log2 of the size of one value of each data type; NoData has no values.
constexpr uint8_t kValueShift[] = {0, 1, 1, 2, 2, 3, 0};
constexpr const char* kTypeNames[] = {"no data",          "bit array",         "two-byte integer",
                                      "four-byte integer", "four-byte real",    "eight-byte real",
                                      "string"};
constexpr const char* kValueNames[] = {"values", "bit arrays", "two-byte integers", "four-byte integers",
                                       "four-byte reals", "eight-byte reals", "bytes"};

const char* type_name(uint8_t type) { return type < 7 ? kTypeNames[type] : "unknown"; }

constexpr uint64_t kOptionalLibraryRecords = bit(Kind::REFLIBS) | bit(Kind::FONTS) | bit(Kind::GENERATIONS) |
                                             bit(Kind::ATTRTABLE) | bit(Kind::FORMAT) | bit(Kind::LIBDIRSIZE) |
                                             bit(Kind::SRFNAME) | bit(Kind::LIBSECUR);
// In a lossless decode the optional library records may come anywhere
// between BGNLIB and UNITS, MASK and ENDMASKS with them.
constexpr uint64_t kLibraryRecords = kOptionalLibraryRecords | bit(Kind::MASK) | bit(Kind::ENDMASKS);
// Those of them that a library holds before its LIBNAME.
constexpr uint64_t kBeforeLibName = bit(Kind::LIBDIRSIZE) | bit(Kind::SRFNAME) | bit(Kind::LIBSECUR);
constexpr uint64_t kElementStarts = bit(Kind::BOUNDARY) | bit(Kind::PATH) | bit(Kind::SREF) | bit(Kind::AREF) |
                                    bit(Kind::TEXT) | bit(Kind::NODE) | bit(Kind::BOX);

// The records each element admits (each once, save the property pairs) and
// those it cannot end without. PROPVALUE is admitted only right after a
// PROPATTR, which the decoder arranges.
struct ElementRule {
    uint64_t allowed;
    uint64_t required;
    uint32_t min_points, max_points;  // in its XY record
};
constexpr uint64_t kAnyElement = bit(Kind::ENDEL) | bit(Kind::ELFLAGS) | bit(Kind::PLEX) | bit(Kind::PROPATTR);
constexpr uint64_t kTransformRecords = bit(Kind::STRANS) | bit(Kind::MAG) | bit(Kind::ANGLE);
constexpr uint32_t kAnyPoints = 0xFFFFFFFF;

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
            return {0, 0, 0, 0};
    }
}

constexpr std::array<ElementRule, kRecordKinds> make_element_rules() {
    std::array<ElementRule, kRecordKinds> rules{};
    for (int k = 0; k < kRecordKinds; ++k) rules[k] = element_rule(static_cast<Kind>(k));
    return rules;
}
constexpr std::array<ElementRule, kRecordKinds> kElementRules = make_element_rules();

// Names, STRING and PROPVALUE lose all their trailing zeros, not only the
// one padding byte: some writers pad further. Zeros inside are kept.
std::string_view strip_padding(const uint8_t* data, size_t size) {
    while (size > 0 && data[size - 1] == 0) --size;
    return {reinterpret_cast<const char*>(data), size};
}

// What a lossless decode hands over before an element's own hook, when the
// element holds any of it; the sink that builds elements moves it into the
// element whose hook comes next.
struct PendingExtras {
    bool held = false;
    ElementExtras extras;
    int16_t box_type = 0;
    std::optional<int32_t> begin_extension, end_extension;

    void take(const ElementExtras& e, int16_t box, std::optional<int32_t> begin, std::optional<int32_t> end) {
        held = true;
        extras = e;
        box_type = box;
        begin_extension = begin;
        end_extension = end;
    }
    template <class E>
    void attach(E& element) {
        if (!held) [[likely]]
            return;
        held = false;
        element.extras = std::move(extras);
        if constexpr (std::is_same_v<E, BoxElement>) element.box_type = box_type;
        if constexpr (std::is_same_v<E, PathElement>) {
            element.begin_extension = begin_extension;
            element.end_extension = end_extension;
        }
    }
};

// Where the decoder's findings go: each sink has the hooks of an
// ElementVisitor, called directly. kWantsElements false skips copying out the
// points and reference names, but not checking them.

// Builds each structure and hands it to `deliver` at its ENDSTR.
template <class Deliver>
struct BuildStructures {
    static constexpr bool kWantsElements = true;
    Deliver deliver;    // std::optional<Error>(Structure&&)
    Structure current;  // keeps the capacity of its element list unless `deliver` takes it

    PendingExtras pending;  // lossless decoding: for the next element

    std::optional<Error> begin_structure(std::string_view name, const DateTime& modified, const DateTime& accessed) {
        current.name = name;
        current.modified = modified;
        current.accessed = accessed;
        current.structure_class.reset();
        return std::nullopt;
    }
    void structure_class(uint16_t bits) { current.structure_class = bits; }
    void element_extras(const ElementExtras& extras, int16_t box_type, std::optional<int32_t> begin_extension,
                        std::optional<int32_t> end_extension) {
        pending.take(extras, box_type, begin_extension, end_extension);
    }
    template <class E>
    void add(E&& element) {
        pending.attach(element);
        current.elements.emplace_back(std::move(element));
    }
    void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) {
        add(BoundaryElement{layer, datatype, {points.begin(), points.end()}});
    }
    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) {
        add(PathElement{layer, datatype, {points.begin(), points.end()}, width, path_type});
    }
    void box(int16_t layer, const std::array<Point, 5>& points) { add(BoxElement{layer, points}); }
    void reference(std::string_view name, Point point, const std::optional<Transform>& transform) {
        add(ReferenceElement{std::string(name), point, transform});
    }
    void array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                         const std::optional<Transform>& transform, uint64_t) {
        add(ArrayReferenceElement{std::string(name), columns, rows, points, transform});
    }
    void text(const TextElement& text) { add(TextElement(text)); }
    void node(const NodeElement& node) { add(NodeElement(node)); }
    void count_shape(uint32_t) {}
    void count_array_reference() {}
    void count_reference() {}
    void count_text() {}
    std::optional<Error> end_structure() {
        std::optional<Error> error = deliver(std::move(current));
        current.elements.clear();
        current.name.clear();
        return error;
    }
};

struct CollectInto {
    std::vector<Structure>& out;
    std::optional<Error> operator()(Structure&& s) const {
        out.push_back(std::move(s));
        return std::nullopt;
    }
};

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
    void structure_class(uint16_t bits) { visitor.structure_class(bits); }
    void element_extras(const ElementExtras& extras, int16_t box_type, std::optional<int32_t> begin_extension,
                        std::optional<int32_t> end_extension) {
        visitor.element_extras(extras, box_type, begin_extension, end_extension);
    }
    void text(const TextElement& text) { visitor.text(text); }
    void node(const NodeElement& node) { visitor.node(node); }
    void count_shape(uint32_t) {}
    void count_array_reference() {}
    void count_reference() {}
    void count_text() {}
    void reference(std::string_view name, Point point, const std::optional<Transform>& transform) {
        visitor.reference(name, point, transform);
    }
    void array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                         const std::optional<Transform>& transform, uint64_t offset) {
        visitor.array_reference(name, columns, rows, points, transform, offset);
    }
    std::optional<Error> end_structure() { return visitor.end_structure(); }
};

struct CollectSurvey {
    static constexpr bool kWantsElements = false;
    Survey& out;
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
    void array_reference(std::string_view, int16_t, int16_t, const std::array<Point, 3>&,
                         const std::optional<Transform>&, uint64_t) {}
    void structure_class(uint16_t) {}
    void element_extras(const ElementExtras&, int16_t, std::optional<int32_t>, std::optional<int32_t>) {}
    void text(const TextElement&) {}
    void node(const NodeElement&) {}
    // Shapes tend to come in runs on one layer, so the last entry is tried
    // first. `key` is Survey::key of the layer and (lossless) the datatype.
    void count_shape(uint32_t key) {
        auto& counts = current->shapes_per_layer;
        if (counts.empty() || counts.back().first != key) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == key; });
            if (it == counts.end()) {
                counts.emplace_back(key, 0);
            } else {
                std::iter_swap(it, counts.end() - 1);
            }
        }
        ++counts.back().second;
    }
    void count_array_reference() { ++current->array_references; }
    void count_reference() { ++current->references; }
    void count_text() { ++current->texts; }
    std::optional<Error> end_structure() { return std::nullopt; }
};

struct Record {
    uint8_t kind;
    uint8_t type;
    const uint8_t* data;
    size_t size;      // data bytes, header excluded
    uint64_t offset;  // of the record's first byte in the file
};

// The bytes the decoder reads: either all of them at once, or a file read
// from its first byte through a window that slides forward (by offset, so
// that several passes can share one open file). The decoder asks for more only when
// the next record header or record is not whole in the window, and keeps no
// pointer into it past the record it is acting on.
class Input {
public:
    explicit Input(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    Input(int fd, const std::string& path, const Interrupted& interrupted, size_t window)
        : fd_(fd), path_(&path), interrupted_(&interrupted), buffer_(window) {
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
        if (fd_ < 0 || at_end_) return false;
        std::memmove(buffer_.data(), buffer_.data() + keep, size_ - keep);
        base_ += keep;
        size_ -= keep;
        if (buffer_.size() < need) buffer_.resize(std::max(need, 2 * buffer_.size()));
        data_ = buffer_.data();
        const size_t before = size_;
        while (size_ < buffer_.size()) {
            const ssize_t n = ::pread(fd_, buffer_.data() + size_, buffer_.size() - size_,
                                      static_cast<off_t>(base_ + size_));
            if (n < 0) {
                const int err = errno;
                if (retry_after(err, *interrupted_)) continue;
                error_ = Error{os_error("cannot read", *path_, err)};
                return false;
            }
            if (n == 0) {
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
    const Interrupted* interrupted_ = nullptr;  // asked when a read is cut short by a signal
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
//
// kLossless keeps what the default decode reads and drops (see
// DecodeOptions). It is a separate instance of the decoder, so that the
// default one carries none of its bookkeeping.
template <class Sink, bool kShortcuts = true, bool kLossless = false>
class Decoder {
public:
    Decoder(Input& input, Sink& sink) : input_(input), sink_(sink) {}

    Result<StreamLibrary> run() {
        if (!decode_all()) return std::move(*error_);
        return std::move(library_);
    }

private:
    enum class State : uint8_t { Header, BgnLib, LibName, Units, Library, StrName, Structure, Element };

    // The element being read: the values of its records so far. Its XY
    // points and SNAME wait in points_ and sname_.
    struct Pending {
        Kind kind = Kind::BOUNDARY;
        uint64_t offset = 0;
        int16_t layer = 0, datatype = 0;
        std::optional<int32_t> width;
        std::optional<int16_t> path_type;
        int16_t columns = 0, rows = 0;  // COLROW
        bool has_transform = false;
        Transform transform;
    };

    // Lossless decoding: the element's records that the default decode
    // drops. The strings and the property list keep their capacity from
    // element to element.
    struct Kept {
        int16_t text_type = 0, node_type = 0, box_type = 0;
        std::optional<uint16_t> presentation;
        std::optional<int32_t> begin_extension, end_extension;
        int16_t attribute = 0;  // of the PROPATTR waiting for its PROPVALUE
        ElementExtras extras;
        std::string string;  // TEXT's STRING

        void clear() {
            text_type = node_type = box_type = 0;
            presentation.reset();
            begin_extension.reset();
            end_extension.reset();
            extras.flags.reset();
            extras.plex.reset();
            extras.properties.clear();
        }
        bool holds_extras() const { return !extras.empty() || box_type != 0 || begin_extension || end_extension; }
    };

    // What a survey counts a shape under: its layer, and in a lossless
    // decode its datatype (a box's BOXTYPE) too.
    static constexpr uint32_t shape_key(int16_t layer, int16_t datatype) {
        if constexpr (kLossless) return Survey::key(layer, datatype);
        (void)datatype;
        return Survey::key(layer, 0);
    }

    bool decode_all() {
        const uint8_t* begin = input_.data();
        size_t size = input_.size();
        size_t pos = 0;
        // A refill may move and widen the window even when it adds nothing,
        // so the locals always follow it.
        const auto refill = [&](size_t need) {
            const uint64_t old_base = input_.base();
            const bool added = input_.refill(pos, need);
            pos -= static_cast<size_t>(input_.base() - old_base);
            begin = input_.data();
            size = input_.size();
            return added;
        };
        for (;;) {
            if (size - pos < 4) [[unlikely]] {
                if (refill(4)) continue;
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
            const size_t length = load_big_endian<uint16_t>(p);
            if (length > size - pos) [[unlikely]] {
                if (refill(length)) continue;
                if (input_.error()) return fail(input_.error()->message);
                p = begin + pos;
            }
            const Record r{p[2], p[3], p + 4, length - 4, input_.base() + pos};
            if (length < 4 || (length & 1) || length > size - pos) [[unlikely]] {
                if (!odd_string_record(r, length, size - pos)) return fail_frame(r, length, size - pos);
            }
            pos += length;
            if (r.kind >= kRecordKinds || !(allowed_ & uint64_t{1} << r.kind)) [[unlikely]]
                return fail_not_allowed(r);
            if (!check_data(r)) [[unlikely]]
                return false;
            if (!act(r)) return false;
            if (r.kind == code(Kind::ENDLIB)) return true;
            if constexpr (kShortcuts) {
                if (r.kind == code(Kind::BOUNDARY) && plain_boundary(begin + pos, size - pos, pos)) {
                    enter(State::Structure, kInStructure);
                    plain_run(begin, size, pos);
                } else if (r.kind == code(Kind::SREF) && plain_reference(begin + pos, size - pos, pos)) {
                    enter(State::Structure, kInStructure);
                    plain_run(begin, size, pos);
                }
            }
        }
    }

    // Right after a plain element, in a structure: takes the plain
    // boundaries and references that follow it, each from its element
    // record on, without the state machine. An element record is taken only
    // with its whole element, so the first that is not plain (or not whole
    // in the window) is left to the general path from its first byte; the
    // state stays that of a structure between elements throughout, which is
    // where the general path would be after each of them.
    void plain_run(const uint8_t* begin, size_t size, size_t& pos) {
        constexpr uint32_t kBoundary = 0x00040000u | code(Kind::BOUNDARY) << 8 | uint8_t(DataType::NoData);
        constexpr uint32_t kSref = 0x00040000u | code(Kind::SREF) << 8 | uint8_t(DataType::NoData);
        while (size - pos >= 4) {
            const uint8_t* p = begin + pos;
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + 1024));
            const uint32_t header = load_big_endian<uint32_t>(p);
            size_t after = pos + 4;
            if (header == kBoundary) {
                if (!plain_boundary(p + 4, size - after, after)) return;
            } else if (header == kSref) {
                if (!plain_reference(p + 4, size - after, after)) return;
            } else {
                return;
            }
            pos = after;
        }
    }

    // `p` points just after a BOUNDARY record, with `remaining` bytes left.
    // Takes LAYER, DATATYPE, XY, ENDEL at once when the four headers are
    // exactly those the checks of the general path would accept: each kind
    // with its data type, one value in LAYER and DATATYPE, whole points in
    // XY, no data in ENDEL, and all of it inside the input.
    bool plain_boundary(const uint8_t* p, size_t remaining, size_t& pos) {
        constexpr uint32_t kLayer = 0x00060000u | code(Kind::LAYER) << 8 | uint8_t(DataType::Int16);
        constexpr uint32_t kDatatype = 0x00060000u | code(Kind::DATATYPE) << 8 | uint8_t(DataType::Int16);
        constexpr uint32_t kEndel = 0x00040000u | code(Kind::ENDEL) << 8 | uint8_t(DataType::NoData);
        constexpr uint16_t kXy = code(Kind::XY) << 8 | uint8_t(DataType::Int32);
        if (remaining < 6 + 6 + 4 + 4) return false;
        if (load_big_endian<uint32_t>(p) != kLayer || load_big_endian<uint32_t>(p + 6) != kDatatype) return false;
        const uint32_t xy = load_big_endian<uint32_t>(p + 12);
        const size_t xy_length = xy >> 16;
        if ((xy & 0xFFFF) != kXy || xy_length < 4 || (xy_length - 4) % 8 != 0 || xy_length > remaining - 16)
            return false;
        if (load_big_endian<uint32_t>(p + 12 + xy_length) != kEndel) return false;
        sink_.count_shape(shape_key(load_i16(p + 4), load_i16(p + 10)));
        if constexpr (Sink::kWantsElements) {
            read_points(p + 16, (xy_length - 4) / 8);
            sink_.boundary(load_i16(p + 4), load_i16(p + 10), points_);
        }
        pos += 12 + xy_length + 4;
        return true;
    }

    // `p` points just after an SREF record, with `remaining` bytes left.
    // Takes SNAME, XY, ENDEL at once, and SNAME, STRANS, MAG, ANGLE, XY,
    // ENDEL with MAG or ANGLE or both left out (the lossless decode, which
    // keeps more of MAG and ANGLE, falls back there), under the checks the
    // general path makes: each kind with its data type, an even SNAME length
    // (the general path decides about odd ones), a name in UTF-8 (or else
    // the general path reports it), one value in STRANS, MAG and ANGLE, one
    // point in XY, no data in ENDEL, and all of it inside the input.
    bool plain_reference(const uint8_t* p, size_t remaining, size_t& pos) {
        constexpr uint16_t kSname = code(Kind::SNAME) << 8 | uint8_t(DataType::String);
        constexpr uint32_t kStrans = 0x00060000u | code(Kind::STRANS) << 8 | uint8_t(DataType::BitArray);
        constexpr uint32_t kMag = 0x000C0000u | code(Kind::MAG) << 8 | uint8_t(DataType::Real64);
        constexpr uint32_t kAngle = 0x000C0000u | code(Kind::ANGLE) << 8 | uint8_t(DataType::Real64);
        constexpr uint32_t kXy = 0x000C0000u | code(Kind::XY) << 8 | uint8_t(DataType::Int32);
        constexpr uint32_t kEndel = 0x00040000u | code(Kind::ENDEL) << 8 | uint8_t(DataType::NoData);
        if (remaining < 4 + 12 + 4) return false;
        const uint32_t sname = load_big_endian<uint32_t>(p);
        const size_t sname_length = sname >> 16;
        if ((sname & 0xFFFF) != kSname || sname_length < 4 || (sname_length & 1) ||
            sname_length > remaining - 16)
            return false;
        size_t at = sname_length;  // the record after SNAME; 16 bytes at least remain from here
        std::optional<Transform> transform;
        if (load_big_endian<uint32_t>(p + at) == kStrans) {
            if constexpr (kLossless) return false;
            if (remaining - at < 6 + 12 + 4) return false;
            Transform& t = transform.emplace();
            t.reflected = (p[at + 4] & 0x80) != 0;
            t.absolute_magnification = (p[at + 5] & 0x04) != 0;
            t.absolute_angle = (p[at + 5] & 0x02) != 0;
            at += 6;
            if (load_big_endian<uint32_t>(p + at) == kMag) {
                if (remaining - at < 12 + 12 + 4) return false;
                t.magnification = decode_real(load_big_endian<uint64_t>(p + at + 4));
                at += 12;
            }
            if (load_big_endian<uint32_t>(p + at) == kAngle) {
                if (remaining - at < 12 + 12 + 4) return false;
                t.angle = decode_real(load_big_endian<uint64_t>(p + at + 4));
                at += 12;
            }
        }
        if (load_big_endian<uint32_t>(p + at) != kXy || load_big_endian<uint32_t>(p + at + 12) != kEndel)
            return false;
        const std::string_view name = strip_padding(p + 4, sname_length - 4);
        if (!valid_utf8(reinterpret_cast<const uint8_t*>(name.data()), name.size())) return false;
        sink_.count_reference();
        if constexpr (Sink::kWantsElements)
            sink_.reference(name, Point{load_i32(p + at + 4), load_i32(p + at + 8)}, transform);
        pos += at + 16;
        return true;
    }

    // Lossless decoding takes a string record whose length is odd (its
    // writer left out the padding byte) when it is whole and its kind is
    // expected here; every other framing fault is refused as by default.
    bool odd_string_record(const Record& r, size_t length, size_t remaining) const {
        if constexpr (!kLossless) {
            (void)r, (void)length, (void)remaining;
            return false;
        } else {
            return length >= 4 && (length & 1) && length <= remaining && r.kind < kRecordKinds &&
                   kRecords[r.kind].type == DataType::String && r.type == static_cast<uint8_t>(DataType::String) &&
                   (allowed_ & uint64_t{1} << r.kind);
        }
    }

    bool check_data(const Record& r) {
        const RecordInfo& info = kRecords[r.kind];
        if (r.type != static_cast<uint8_t>(info.type)) return fail_type(r);
        if (info.type == DataType::NoData) return r.size == 0 || fail_count(r);
        const uint8_t shift = kValueShift[r.type];
        const size_t values = r.size >> shift;
        if ((values << shift) != r.size || values < info.min_values || values > info.max_values)
            return fail_count(r);
        return true;
    }

    void enter(State state, uint64_t allowed) {
        state_ = state;
        allowed_ = allowed;
    }

    static constexpr uint64_t kInStructure = kElementStarts | bit(Kind::ENDSTR);

    bool act(const Record& r) {
        switch (static_cast<Kind>(r.kind)) {
            case Kind::HEADER:
                library_.version = load_i16(r.data);
                enter(State::BgnLib, bit(Kind::BGNLIB));
                return true;
            case Kind::BGNLIB:
                read_dates(r, library_.modified, library_.accessed);
                enter(State::LibName, bit(Kind::LIBNAME) | (kLossless ? kLibraryRecords : 0));
                return true;
            case Kind::LIBNAME: {
                const std::string_view name = strip_padding(r.data, r.size);
                if (!check_name(r, name)) return false;
                library_.name = name;
                enter(State::Units, bit(Kind::UNITS) | (kLossless ? kLibraryRecords : 0));
                return true;
            }
            case Kind::LIBDIRSIZE:
            case Kind::SRFNAME:
            case Kind::LIBSECUR:
            case Kind::REFLIBS:
            case Kind::FONTS:
            case Kind::ATTRTABLE:
            case Kind::GENERATIONS:
            case Kind::FORMAT:
            case Kind::MASK:
            case Kind::ENDMASKS:  // lossless decoding only: the others never admit them
                keep_library_record(r);
                return true;
            case Kind::UNITS:
                library_.user_units_per_dbu = decode_real(load_big_endian<uint64_t>(r.data));
                library_.meters_per_dbu = decode_real(load_big_endian<uint64_t>(r.data + 8));
                if constexpr (kLossless) {
                    library_.user_units_bits =
                        bits_to_keep(load_big_endian<uint64_t>(r.data), library_.user_units_per_dbu);
                    library_.meters_bits = bits_to_keep(load_big_endian<uint64_t>(r.data + 8), library_.meters_per_dbu);
                }
                enter(State::Library, bit(Kind::BGNSTR) | bit(Kind::ENDLIB));
                return true;
            case Kind::ENDLIB:
                return true;
            case Kind::BGNSTR:
                read_dates(r, modified_, accessed_);
                structure_name_.clear();
                enter(State::StrName, bit(Kind::STRNAME));
                return true;
            case Kind::STRNAME: {
                const std::string_view name = strip_padding(r.data, r.size);
                if (!check_name(r, name)) return false;
                structure_name_ = name;
                if (std::optional<Error> refused = sink_.begin_structure(name, modified_, accessed_)) {
                    error_ = std::move(refused);
                    return false;
                }
                enter(State::Structure, kInStructure | (kLossless ? bit(Kind::STRCLASS) : 0));
                return true;
            }
            case Kind::STRCLASS:  // lossless decoding only, directly after STRNAME
                if constexpr (Sink::kWantsElements) sink_.structure_class(load_big_endian<uint16_t>(r.data));
                enter(State::Structure, kInStructure);
                return true;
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
                element_ = Pending{};
                element_.kind = static_cast<Kind>(r.kind);
                element_.offset = r.offset;
                if constexpr (kLossless) {
                    kept_.clear();
                    element_.transform.strans = false;  // until a STRANS comes
                }
                missing_ = kElementRules[r.kind].required;
                enter(State::Element, kElementRules[r.kind].allowed);
                return true;
            case Kind::ENDEL:
                return end_element();
            case Kind::PROPATTR:
                // Until its PROPVALUE comes, nothing else may.
                before_property_ = allowed_;
                allowed_ = bit(Kind::PROPVALUE);
                if constexpr (kLossless) kept_.attribute = load_i16(r.data);
                return true;
            case Kind::PROPVALUE:
                allowed_ = before_property_;
                if constexpr (kLossless && Sink::kWantsElements)
                    kept_.extras.properties.push_back({kept_.attribute, std::string(strip_padding(r.data, r.size))});
                return true;
            default:
                break;
        }
        // The element's own records: each admitted once.
        allowed_ &= ~(uint64_t{1} << r.kind);
        missing_ &= ~(uint64_t{1} << r.kind);
        switch (static_cast<Kind>(r.kind)) {
            case Kind::LAYER: element_.layer = load_i16(r.data); break;
            case Kind::DATATYPE: element_.datatype = load_i16(r.data); break;
            case Kind::WIDTH: element_.width = load_i32(r.data); break;
            case Kind::PATHTYPE: element_.path_type = load_i16(r.data); break;
            case Kind::COLROW:
                element_.columns = load_i16(r.data);
                element_.rows = load_i16(r.data + 2);
                break;
            case Kind::XY: {
                const ElementRule& rule = kElementRules[code(element_.kind)];
                const size_t points = r.size / 8;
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
                element_.transform.strans = true;
                element_.transform.reflected = (r.data[0] & 0x80) != 0;
                element_.transform.absolute_magnification = (r.data[1] & 0x04) != 0;
                element_.transform.absolute_angle = (r.data[1] & 0x02) != 0;
                break;
            case Kind::MAG:
                element_.has_transform = true;
                element_.transform.magnification = decode_real(load_big_endian<uint64_t>(r.data));
                if constexpr (kLossless)
                    element_.transform.magnification_bits =
                        bits_to_keep(load_big_endian<uint64_t>(r.data), *element_.transform.magnification);
                break;
            case Kind::ANGLE:
                element_.has_transform = true;
                element_.transform.angle = decode_real(load_big_endian<uint64_t>(r.data));
                if constexpr (kLossless)
                    element_.transform.angle_bits =
                        bits_to_keep(load_big_endian<uint64_t>(r.data), *element_.transform.angle);
                break;
            default:  // by default read and dropped: TEXTTYPE, PRESENTATION, STRING,
                          // NODETYPE, BOXTYPE, ELFLAGS, PLEX, BGNEXTN, ENDEXTN
                if constexpr (kLossless) keep(r);
                break;
        }
        return true;
    }

    // Lossless decoding: the element records the default decode drops.
    void keep(const Record& r) {
        switch (static_cast<Kind>(r.kind)) {
            case Kind::TEXTTYPE: kept_.text_type = load_i16(r.data); break;
            case Kind::NODETYPE: kept_.node_type = load_i16(r.data); break;
            case Kind::BOXTYPE: kept_.box_type = load_i16(r.data); break;
            case Kind::PRESENTATION: kept_.presentation = load_big_endian<uint16_t>(r.data); break;
            case Kind::ELFLAGS: kept_.extras.flags = load_big_endian<uint16_t>(r.data); break;
            case Kind::PLEX: kept_.extras.plex = load_i32(r.data); break;
            case Kind::BGNEXTN: kept_.begin_extension = load_i32(r.data); break;
            case Kind::ENDEXTN: kept_.end_extension = load_i32(r.data); break;
            case Kind::STRING:
                if constexpr (Sink::kWantsElements) kept_.string.assign(strip_padding(r.data, r.size));
                break;
            default:
                break;
        }
    }

    // Kept as stored, save a string record's missing padding byte, so that
    // writing the record back and reading it again gives the same bytes.
    // Those that belong before LIBNAME come first, in file order, then the
    // others: the order in which they are written back.
    void keep_library_record(const Record& r) {
        LibraryRecord record{static_cast<Kind>(r.kind), {r.data, r.data + r.size}};
        if (r.size & 1) record.data.push_back(0);
        auto& records = library_.records;
        if (bit(record.kind) & kBeforeLibName)
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(records_before_libname_++), std::move(record));
        else
            records.push_back(std::move(record));
    }

    bool end_element() {
        if (missing_) return fail_missing();
        if (element_.kind == Kind::BOUNDARY || element_.kind == Kind::PATH)
            sink_.count_shape(shape_key(element_.layer, element_.datatype));
        else if (element_.kind == Kind::BOX)
            sink_.count_shape(shape_key(element_.layer, kept_.box_type));
        else if (element_.kind == Kind::AREF)
            sink_.count_array_reference();
        if (element_.kind == Kind::SREF || element_.kind == Kind::AREF) sink_.count_reference();
        if constexpr (kLossless) {
            if (element_.kind == Kind::TEXT) sink_.count_text();
        }
        if constexpr (Sink::kWantsElements) {
            const Pending& e = element_;
            if constexpr (kLossless) {
                if (kept_.holds_extras())
                    sink_.element_extras(kept_.extras, kept_.box_type, kept_.begin_extension, kept_.end_extension);
            }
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
                    if (e.has_transform) transform = e.transform;
                    sink_.reference(sname_, points_[0], transform);
                    break;
                }
                case Kind::AREF: {
                    std::optional<Transform> transform;
                    if (e.has_transform) transform = e.transform;
                    sink_.array_reference(sname_, e.columns, e.rows, {points_[0], points_[1], points_[2]}, transform,
                                          e.offset);
                    break;
                }
                case Kind::TEXT:
                    if constexpr (kLossless) {
                        text_.layer = e.layer;
                        text_.text_type = kept_.text_type;
                        text_.presentation = kept_.presentation;
                        text_.path_type = e.path_type;
                        text_.width = e.width;
                        text_.transform.reset();
                        if (e.has_transform) text_.transform = e.transform;
                        text_.point = points_[0];
                        text_.string.swap(kept_.string);  // each keeps a capacity
                        sink_.text(text_);
                    }
                    break;
                case Kind::NODE:
                    if constexpr (kLossless) {
                        node_.layer = e.layer;
                        node_.node_type = kept_.node_type;
                        node_.points.assign(points_.begin(), points_.end());
                        sink_.node(node_);
                    }
                    break;
                default:  // by default TEXT and NODE leave nothing
                    break;
            }
        }
        enter(State::Structure, kInStructure);
        return true;
    }

    // Into points_, which keeps its capacity from element to element.
    void read_points(const uint8_t* p, size_t count) {
        points_.resize(count);
        Point* out = points_.data();
        for (size_t i = 0; i < count; ++i) out[i] = {load_i32(p + 8 * i), load_i32(p + 8 * i + 4)};
    }

    static void read_dates(const Record& r, DateTime& modified, DateTime& accessed) {
        int16_t v[12];
        for (int i = 0; i < 12; ++i) v[i] = load_i16(r.data + 2 * i);
        modified = {v[0], v[1], v[2], v[3], v[4], v[5]};
        accessed = {v[6], v[7], v[8], v[9], v[10], v[11]};
    }

    bool check_name(const Record& r, std::string_view name) {
        return valid_utf8(reinterpret_cast<const uint8_t*>(name.data()), name.size()) || fail_utf8(r);
    }

    // ---- messages: built only on failure, away from the loop

    [[gnu::cold, gnu::noinline]] bool fail(std::string message) {
        error_ = Error{std::move(message)};
        return false;
    }

    // "record XY at byte 12"; an unknown kind's name ("record 0x6C") says
    // "record" itself.
    static std::string where(const Record& r) {
        const std::string name = record_name(r.kind);
        return (r.kind < kRecordKinds ? "record " + name : name) + " at byte " + std::to_string(r.offset);
    }
    std::string element_where() const {
        return record_name(code(element_.kind)) + " element at byte " + std::to_string(element_.offset);
    }
    std::string structure_where() const { return "structure '" + structure_name_ + "'"; }

    [[gnu::cold, gnu::noinline]] bool fail_end(size_t pos) {
        const uint64_t end = input_.base() + input_.size();
        if (end == 0) return fail("the file is empty");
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
        const uint64_t b = r.kind < kRecordKinds ? uint64_t{1} << r.kind : 0;
        if (r.kind >= kRecordKinds)
            return fail("record at byte " + std::to_string(r.offset) + ": unknown record kind " +
                        record_name(r.kind).substr(7));
        if (kLossless && (b & kLibraryRecords))
            return fail(where(r) + ": the optional library records belong between BGNLIB and UNITS");
        if (b & kOptionalLibraryRecords)
            return fail(where(r) + ": the optional library records REFLIBS, FONTS, GENERATIONS, ATTRTABLE, "
                                   "FORMAT, LIBDIRSIZE, SRFNAME and LIBSECUR are not supported");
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
        if (allowed_ == bit(Kind::PROPVALUE))
            return fail(element_where() + ": PROPATTR followed by " + record_name(r.kind) +
                        " at byte " + std::to_string(r.offset) + " instead of PROPVALUE");
        if (r.kind == code(Kind::PROPVALUE))
            return fail(element_where() + ": " + where(r) + " without a PROPATTR before it");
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
        if (info.type == DataType::NoData)
            return fail(where(r) + ": holds " + std::to_string(r.size) + " data bytes, expected none");
        const uint8_t shift = kValueShift[r.type];
        const char* values = kValueNames[r.type];
        if ((r.size >> shift << shift) != r.size)
            return fail(where(r) + ": " + std::to_string(r.size) + " data bytes are not a whole number of " +
                        values);
        std::string expected = std::to_string(info.min_values);
        if (info.max_values != info.min_values)
            expected = info.max_values == kAnyCount ? "at least " + expected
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
        const int first = std::countr_zero(missing_);
        return fail(element_where() + " ends without " + record_name(static_cast<uint8_t>(first)));
    }

    [[gnu::cold, gnu::noinline]] bool fail_utf8(const Record& r) {
        return fail(where(r) + ": the name is not valid UTF-8");
    }

    Input& input_;
    Sink& sink_;
    StreamLibrary library_;
    DateTime modified_, accessed_;  // of the structure being read, from its BGNSTR
    std::string structure_name_;    // of the structure being read, for messages
    Pending element_;               // being read; handed to the sink at ENDEL
    std::vector<Point> points_;     // element_'s XY, in host order
    std::string sname_;             // element_'s SNAME
    Kept kept_;                     // lossless: element_'s other records
    TextElement text_;              // lossless: handed to the sink, reused
    NodeElement node_;              // lossless: handed to the sink, reused
    size_t records_before_libname_ = 0;  // of library_.records
    State state_ = State::Header;
    uint64_t allowed_ = bit(Kind::HEADER);  // kinds the next record may have
    uint64_t missing_ = 0;                  // records the element still needs
    uint64_t before_property_ = 0;          // allowed_ before the pending PROPATTR
    std::optional<Error> error_;
};

template <bool kLossless, bool kShortcuts = true>
Result<StreamLibrary> collect_structures(Input& input) {
    std::vector<Structure> structures;
    BuildStructures<CollectInto> sink{CollectInto{structures}, {}};
    Result<StreamLibrary> result = Decoder<BuildStructures<CollectInto>, kShortcuts, kLossless>(input, sink).run();
    if (auto* library = std::get_if<StreamLibrary>(&result)) library->structures = std::move(structures);
    return result;
}

Result<StreamLibrary> collect_structures(Input& input, const DecodeOptions& options) {
    return options.lossless ? collect_structures<true>(input) : collect_structures<false>(input);
}

Result<StreamLibrary> visit_elements(Input& input, ElementVisitor& visitor, const DecodeOptions& options) {
    Visit sink{visitor};
    if (options.lossless) return Decoder<Visit, true, true>(input, sink).run();
    return Decoder<Visit>(input, sink).run();
}

Result<Survey> collect_survey(Input& input, const DecodeOptions& options) {
    Survey survey;
    CollectSurvey sink{survey};
    Result<StreamLibrary> result =
        options.lossless ? Decoder<CollectSurvey, true, true>(input, sink).run() : Decoder<CollectSurvey>(input, sink).run();
    if (auto* error = std::get_if<Error>(&result)) return std::move(*error);
    return survey;
}

// Small enough that what the kernel copies in is still in cache when it is
// decoded: on a 100 MB file, windows of 32 to 128 KiB read 1.2x faster than
// 1 MiB.
constexpr size_t kFileWindow = size_t{64} << 10;

// Runs `decode` over the open file read through a window of `window` bytes,
// which grows if a record needs it.
template <class Decode>
auto over_file(int fd, const std::string& path, const Interrupted& interrupted, size_t window, Decode&& decode) {
    Input input(fd, path, interrupted, std::max<size_t>(window, 4));
    return decode(input);
}

}  // namespace

Result<StreamLibrary> decode(std::span<const uint8_t> bytes) { return decode(bytes, DecodeOptions{}); }

Result<StreamLibrary> decode(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    Input input(bytes);
    return collect_structures(input, options);
}

Result<StreamLibrary> decode(std::span<const uint8_t> bytes, ElementVisitor& visitor) {
    return decode(bytes, visitor, DecodeOptions{});
}

Result<StreamLibrary> decode(std::span<const uint8_t> bytes, ElementVisitor& visitor, const DecodeOptions& options) {
    Input input(bytes);
    return visit_elements(input, visitor, options);
}

Result<Survey> survey(std::span<const uint8_t> bytes) { return survey(bytes, DecodeOptions{}); }

Result<Survey> survey(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    Input input(bytes);
    return collect_survey(input, options);
}

Result<StreamFile> StreamFile::open(const std::string& path, Interrupted interrupted) {
    // A FIFO's open waits for a writer.
    const int fd = open_for_reading(path, interrupted);
    if (fd < 0) return Error{os_error("cannot open", path, errno)};
    StreamFile file(fd, path, std::move(interrupted));
    if (::lseek(fd, 0, SEEK_CUR) >= 0) return file;
    // A pipe gives its bytes once: keep them.
    auto bytes = read_file(path, fd, file.interrupted_);
    if (auto* error = std::get_if<Error>(&bytes)) return std::move(*error);
    file.bytes_ = std::get<std::vector<uint8_t>>(std::move(bytes));
    ::close(std::exchange(file.fd_, -1));
    return file;
}

StreamFile::StreamFile(StreamFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      interrupted_(std::move(other.interrupted_)),
      bytes_(std::move(other.bytes_)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        interrupted_ = std::move(other.interrupted_);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

StreamFile::~StreamFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Survey> StreamFile::survey(const DecodeOptions& options) const {
    if (fd_ < 0) return gds::survey(bytes_, options);
    return over_file(fd_, path_, interrupted_, kFileWindow,
                     [&](Input& input) { return collect_survey(input, options); });
}

Result<StreamLibrary> StreamFile::decode(const DecodeOptions& options) const {
    return decode_through(kFileWindow, options);
}

Result<StreamLibrary> StreamFile::decode(ElementVisitor& visitor, const DecodeOptions& options) const {
    if (fd_ < 0) return gds::decode(bytes_, visitor, options);
    return over_file(fd_, path_, interrupted_, kFileWindow,
                     [&](Input& input) { return visit_elements(input, visitor, options); });
}

Result<StreamLibrary> StreamFile::decode_through(size_t window, const DecodeOptions& options) const {
    if (fd_ < 0) return gds::decode(bytes_, options);
    return over_file(fd_, path_, interrupted_, window,
                     [&](Input& input) { return collect_structures(input, options); });
}

Result<StreamLibrary> decode_file(const std::string& path, const DecodeOptions& options) {
    auto file = StreamFile::open(path);
    if (auto* error = std::get_if<Error>(&file)) return std::move(*error);
    return std::get<StreamFile>(file).decode(options);
}

namespace detail {
Result<StreamLibrary> decode_record_by_record(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    Input input(bytes);
    return options.lossless ? collect_structures<true, false>(input) : collect_structures<false, false>(input);
}
}  // namespace detail

}  // namespace gds
