#pragma once
// What a layout keeps of a GDSII file beyond its geometry, so that a library
// read from a file writes it back as it was: element flags, plex numbers and
// properties, the records a placement or path was given with, texts and
// nodes, and the dates, units and optional records of the file itself.
// A library built from scripts holds none of it unless asked to.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geo/vertex.hpp"

namespace db {

// An owned value that is usually absent: one pointer wide, deep-copied.
// Where std::optional would make every holder pay for the value's size,
// this pays one pointer and an allocation for the few that have one.
template <class T>
class Boxed {
public:
    Boxed() = default;
    Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;

    // Read as an optional value: empty, or a value.
    Boxed(std::nullopt_t) {}
    Boxed(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) {}
    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    explicit operator bool() const { return value_ != nullptr; }
    bool has_value() const { return value_ != nullptr; }
    const T* get() const { return value_.get(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    // The value, made (default) if absent.
    T& edit() {
        if (!value_) value_ = std::make_unique<T>();
        return *value_;
    }
    void reset() { value_.reset(); }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        return a.value_ == b.value_ || (a.value_ && b.value_ && *a.value_ == *b.value_);
    }

private:
    std::unique_ptr<T> value_;
};

// A property: an attribute number and its value's bytes.
struct Property {
    int16_t attribute = 0;
    std::string value;
    friend bool operator==(const Property&, const Property&) = default;
};

// ELFLAGS, PLEX and the properties of one element.
struct ElementInfo {
    std::optional<uint16_t> flags;
    std::optional<int32_t> plex;
    std::vector<Property> properties;
    bool empty() const { return !flags && !plex && properties.empty(); }
    friend bool operator==(const ElementInfo&, const ElementInfo&) = default;
};

// A GDSII transform as its records gave it: whether STRANS was there, its
// flags, and MAG and ANGLE where present.
struct Strans {
    bool strans = true;
    bool reflected = false;
    bool absolute_magnification = false;
    bool absolute_angle = false;
    std::optional<double> magnification;
    std::optional<double> angle;
    // MAG's and ANGLE's eight bytes as a file stored them, where writing
    // the value anew would give other bytes.
    std::optional<uint64_t> magnification_bits, angle_bits;
    friend bool operator==(const Strans&, const Strans&) = default;
};

// What a shape was given beyond its geometry, kept beside it in its layer
// (only for the shapes that have any).
struct ShapeRecords {
    ElementInfo element;
    // A boundary whose last point differs from its first, written as stored
    // rather than closed.
    bool open_boundary = false;
    // A path's PATHTYPE and WIDTH where the file gave something else than
    // its end style's code and its width: missing (width_missing, and
    // path_type none with path_type_given false), or another code such as 4.
    bool path_type_given = true;
    std::optional<int16_t> path_type;
    bool width_missing = false;
    // An extended path (PATHTYPE 4) whose BGNEXTN or ENDEXTN was left out.
    bool begin_extension_missing = false, end_extension_missing = false;
    // A rectangle that was a BOX element: its five points as stored (its
    // BOXTYPE is the layer's datatype).
    std::optional<std::array<geo::Vertex, 5>> box_points;
    bool empty() const {
        return element.empty() && !open_boundary && path_type_given && !path_type && !width_missing &&
               !begin_extension_missing && !end_extension_missing && !box_points;
    }
    friend bool operator==(const ShapeRecords&, const ShapeRecords&) = default;
};

// A text label anchored at a point, on its layer (whose datatype is the
// GDSII TEXTTYPE).
struct Text {
    std::string string;  // any bytes
    geo::Vertex position;
    // PRESENTATION as stored: font in bits 5-4, vertical justification in
    // bits 3-2 (0 top, 1 middle, 2 bottom), horizontal in bits 1-0 (0 left,
    // 1 centre, 2 right). None when the file gave none (top left, font 0).
    std::optional<uint16_t> presentation;
    std::optional<int16_t> path_type;
    std::optional<int32_t> width;
    std::optional<Strans> transform;
    ElementInfo element;

    int font() const { return presentation ? (*presentation >> 4) & 3 : 0; }
    int vertical() const { return presentation ? (*presentation >> 2) & 3 : 0; }
    int horizontal() const { return presentation ? *presentation & 3 : 0; }
    bool mirrored() const { return transform && transform->reflected; }
    double magnification() const { return transform && transform->magnification ? *transform->magnification : 1.0; }
    double angle() const { return transform && transform->angle ? *transform->angle : 0.0; }

    friend bool operator==(const Text&, const Text&) = default;
};

// A NODE element: points of an electrical net, on its layer (whose
// datatype is the GDSII NODETYPE).
struct Node {
    std::vector<geo::Vertex> points;
    ElementInfo element;
    friend bool operator==(const Node&, const Node&) = default;
};

// GDSII dates: year, month, day, hour, minute, second.
using Date = std::array<int16_t, 6>;

// A structure's dates as the file gave them, and its STRCLASS.
struct StructureRecords {
    Date modified{}, accessed{};
    std::optional<uint16_t> structure_class;
    friend bool operator==(const StructureRecords&, const StructureRecords&) = default;
};

// One of a file's optional library records (REFLIBS, FONTS, GENERATIONS,
// ATTRTABLE, FORMAT, MASK, ENDMASKS, LIBDIRSIZE, SRFNAME, LIBSECUR): its
// record kind and data bytes as stored.
struct LibraryRecord {
    uint8_t kind = 0;
    std::vector<uint8_t> data;
    friend bool operator==(const LibraryRecord&, const LibraryRecord&) = default;
};

// What a library read from a file keeps of the file itself.
struct LibraryRecords {
    int16_t version = 3;
    Date modified{}, accessed{};
    // UNITS exactly, and the database-unit count the read derived from
    // them: they are written back when the design's count is that one.
    double user_units_per_dbu = 0.001, meters_per_dbu = 1e-9;
    std::optional<uint64_t> user_units_bits, meters_bits;  // as stored, as for Strans
    uint32_t dbu_uu = 1000;
    std::vector<LibraryRecord> records;
    friend bool operator==(const LibraryRecords&, const LibraryRecords&) = default;
};

}  // namespace db
