#pragma once
// Decoding GDSII stream files, with full validation.
//
// The decoder accepts exactly the library form of the format: the optional
// library records (REFLIBS, FONTS, GENERATIONS, ATTRTABLE, FORMAT,
// LIBDIRSIZE, SRFNAME, LIBSECUR) and STRCLASS are refused, records inside an
// element may come in any order but each at most once (PROPATTR/PROPVALUE
// pairs excepted), and MAG or ANGLE without STRANS is accepted because real
// writers emit it. Whatever follows ENDLIB (block padding, even a second
// library) is ignored. Dates are not checked: all zeros loads.
//
// Nothing here throws for bad input or I/O failure, and nothing reads outside
// the given bytes, whatever they hold. Every failure is an Error whose
// message is a complete sentence naming the record and its byte offset, or
// the file and the OS error.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io/files.hpp"
#include "core/io/gds_format.hpp"

namespace gds {

// How much a decode keeps. By default it accepts exactly the library form
// described above and drops what the layout does not use. A lossless decode
// keeps every record: texts, nodes, box types, path extensions, element
// flags, plex numbers, properties, STRCLASS and the optional library
// records, which it accepts in the places the format gives them; and it
// takes string records of odd length (some writers omit the padding) as
// they are. Everything else is refused as by default, with the same messages.
struct DecodeOptions {
    bool lossless = false;
};

// The whole library in memory.
Result<StreamLibrary> decode(std::span<const uint8_t> bytes);
Result<StreamLibrary> decode(std::span<const uint8_t> bytes, const DecodeOptions& options);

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
    // An AREF as the file holds it (see ArrayReferenceElement); `offset` is
    // the byte offset of its AREF record, for messages. Ignored unless a
    // visitor wants arrays.
    virtual void array_reference(std::string_view name, int16_t columns, int16_t rows,
                                 const std::array<Point, 3>& points, const std::optional<Transform>& transform,
                                 uint64_t offset) {
        (void)name, (void)columns, (void)rows, (void)points, (void)transform, (void)offset;
    }
    // Lossless decoding only. Called right before the hook of an element
    // (boundary, path, box, reference, array_reference, text, node) that
    // holds more than that hook carries: ELFLAGS, PLEX, properties, a box
    // type other than 0, BGNEXTN or ENDEXTN. The element after it owns it.
    virtual void element_extras(const ElementExtras& extras, int16_t box_type,
                                std::optional<int32_t> begin_extension, std::optional<int32_t> end_extension) {
        (void)extras, (void)box_type, (void)begin_extension, (void)end_extension;
    }
    // Lossless decoding only: a TEXT or NODE element (their `extras` are
    // empty: element_extras came before, when there were any).
    virtual void text(const TextElement& text) { (void)text; }
    virtual void node(const NodeElement& node) { (void)node; }
    // Lossless decoding only: the STRCLASS of the structure just begun.
    virtual void structure_class(uint16_t bits) { (void)bits; }
};
// Returns the library header (no structures; in a lossless decode, the
// optional library records).
Result<StreamLibrary> decode(std::span<const uint8_t> bytes, ElementVisitor& visitor);
Result<StreamLibrary> decode(std::span<const uint8_t> bytes, ElementVisitor& visitor, const DecodeOptions& options);

// What a reader needs to know before it builds anything: the structures in
// file order, each with how many shapes (boundaries, paths and boxes) it
// holds on each layer number, in no particular order, and how many array
// references (AREF) it holds. Runs the full
// validation but builds no elements, so it fails exactly when decode fails,
// with the same message. A lossless survey counts shapes per layer and
// datatype (a box's BOXTYPE counting as its datatype), and the texts; a
// default one keys by layer alone (datatype 0) and leaves the texts 0. Both
// count the references (SREF and AREF together).
struct Survey {
    // The layer number in the high 16 bits, the datatype in the low 16.
    static constexpr uint32_t key(int16_t layer, int16_t datatype) {
        return uint32_t{static_cast<uint16_t>(layer)} << 16 | static_cast<uint16_t>(datatype);
    }
    struct Structure {
        std::string name;
        std::vector<std::pair<uint32_t, uint64_t>> shapes_per_layer;
        uint64_t array_references = 0;
        uint64_t references = 0;  // SREF and AREF
        uint64_t texts = 0;       // lossless only
    };
    std::vector<Structure> structures;
};
Result<Survey> survey(std::span<const uint8_t> bytes);
Result<Survey> survey(std::span<const uint8_t> bytes, const DecodeOptions& options);

// A GDSII file opened once for any number of passes: each pass (the same
// three as above) reads the one open file from its first byte through a
// 64 KiB window, so the file's bytes are never all in memory, nothing after
// ENDLIB is read, and a file replaced on disk between two passes (as a safe
// save does) is never mixed with its successor. Results and messages are
// those of the span versions on the file's bytes; a file that cannot be
// opened or read gives a message naming it and the OS error. Input that
// cannot be read twice (a pipe, a terminal) is read whole when it is opened,
// and every pass then reads from memory. `interrupted` is asked whenever a
// signal cuts the opening or a read short (see Interrupted): a FIFO with no
// writer, or a pipe whose writer stays silent, can then be given up on.
class StreamFile {
public:
    static Result<StreamFile> open(const std::string& path, Interrupted interrupted = {});

    StreamFile(StreamFile&& other) noexcept;
    StreamFile& operator=(StreamFile&& other) noexcept;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile();

    const std::string& path() const { return path_; }

    Result<Survey> survey(const DecodeOptions& options = {}) const;
    Result<StreamLibrary> decode(const DecodeOptions& options = {}) const;
    Result<StreamLibrary> decode(ElementVisitor& visitor, const DecodeOptions& options = {}) const;
    // decode through a window of `window` bytes (at least 4; widened when a
    // record is longer), for tests and the fuzzer.
    Result<StreamLibrary> decode_through(size_t window, const DecodeOptions& options = {}) const;

private:
    StreamFile(int fd, std::string path, Interrupted interrupted)
        : fd_(fd), path_(std::move(path)), interrupted_(std::move(interrupted)) {}
    int fd_ = -1;       // -1 when the bytes are in memory
    std::string path_;  // for messages
    Interrupted interrupted_;
    std::vector<uint8_t> bytes_;
};

// Opens the file and decodes it in one pass.
Result<StreamLibrary> decode_file(const std::string& path, const DecodeOptions& options = {});

// For tests and the fuzzer, which hold the fast paths against plain ones.
namespace detail {
// decode without the shortcut for plain boundaries: the state machine alone,
// record by record.
Result<StreamLibrary> decode_record_by_record(std::span<const uint8_t> bytes, const DecodeOptions& options = {});
}  // namespace detail

}  // namespace gds
