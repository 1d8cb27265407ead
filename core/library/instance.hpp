#pragma once
// Placement of one cell inside another: once, or as a regular array.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/geo/similarity.hpp"
#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"
#include "core/library/records.hpp"

namespace db {

// The lattice of an array placement: `columns` x `rows` copies of the placed
// cell. The copy in column i and row j (counted from 0) is placed at the
// instance's offset plus i * column_step + j * row_step, in the instance's
// orientation: the steps are in the parent's coordinates, so the orientation
// turns each copy, not the lattice. Offsets wrap at the 32-bit limits as
// every coordinate sum does. Copies are listed row by row (row-major): row 0
// from column 0 on, then row 1, and so on.
//
// A lattice read from a file may not be a whole number of steps: its
// `columns` columns span column_step * columns + column_rest, and likewise
// for the rows. Each copy then lies where the exact (fractional) steps put
// it, its offset from the first rounded half away from zero, as KLayout
// places them; the steps are the nearest whole ones, and the rests are
// smaller than the counts.
struct Repetition {
    uint16_t columns = 1;
    uint16_t rows = 1;
    geo::Vertex column_step;
    geo::Vertex row_step;
    int16_t column_rest_x = 0, column_rest_y = 0, row_rest_x = 0, row_rest_y = 0;

    // How many copies the array places; 0 when either count is.
    uint64_t count() const { return uint64_t{columns} * rows; }
    bool regular() const { return (column_rest_x | column_rest_y | row_rest_x | row_rest_y) == 0; }

    // The offset, relative to the first copy, of copy `index` in row-major
    // order (index < count()), wrapping.
    geo::Vertex step_to(uint64_t index) const {
        const uint32_t i = static_cast<uint32_t>(index % columns), j = static_cast<uint32_t>(index / columns);
        geo::Vertex d{static_cast<int32_t>(i * static_cast<uint32_t>(column_step.x) + j * static_cast<uint32_t>(row_step.x)),
                      static_cast<int32_t>(i * static_cast<uint32_t>(column_step.y) + j * static_cast<uint32_t>(row_step.y))};
        if (regular()) [[likely]] return d;
        return {static_cast<int32_t>(exact(i, j, column_step.x, column_rest_x, row_step.x, row_rest_x)),
                static_cast<int32_t>(exact(i, j, column_step.y, column_rest_y, row_step.y, row_rest_y))};
    }

    // The smallest and largest offset of any copy from the first, per axis,
    // exactly: i * column_step + j * row_step is linear in i and j, so the
    // extremes are at the four corner copies (rounding the exact offsets of
    // an irregular lattice keeps their order, so there too).
    struct Span {
        int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    };
    Span span() const {
        const int64_t c = columns > 0 ? columns - 1 : 0, r = rows > 0 ? rows - 1 : 0;
        int64_t cx = c * column_step.x, cy = c * column_step.y, rx = r * row_step.x, ry = r * row_step.y;
        int64_t fx = cx + rx, fy = cy + ry;  // the far corner
        if (!regular()) {
            cx = exact(c, 0, column_step.x, column_rest_x, row_step.x, row_rest_x);
            cy = exact(c, 0, column_step.y, column_rest_y, row_step.y, row_rest_y);
            rx = exact(0, r, column_step.x, column_rest_x, row_step.x, row_rest_x);
            ry = exact(0, r, column_step.y, column_rest_y, row_step.y, row_rest_y);
            fx = exact(c, r, column_step.x, column_rest_x, row_step.x, row_rest_x);
            fy = exact(c, r, column_step.y, column_rest_y, row_step.y, row_rest_y);
        }
        Span s;
        for (const int64_t x : {int64_t{0}, cx, rx, fx}) s.min_x = std::min(s.min_x, x), s.max_x = std::max(s.max_x, x);
        for (const int64_t y : {int64_t{0}, cy, ry, fy}) s.min_y = std::min(s.min_y, y), s.max_y = std::max(s.max_y, y);
        return s;
    }

    friend bool operator==(const Repetition&, const Repetition&) = default;

private:
    // i times the exact column step plus j times the exact row step along
    // one axis, rounded half away from zero.
    int64_t exact(int64_t i, int64_t j, int64_t column_step_, int64_t column_rest, int64_t row_step_,
                  int64_t row_rest) const {
        __extension__ using Int128 = __int128;
        const Int128 den = Int128{columns} * rows;
        const Int128 num = (Int128{column_step_} * columns + column_rest) * i * rows +
                           (Int128{row_step_} * rows + row_rest) * j * columns;
        const Int128 q = (2 * (num < 0 ? -num : num) + den) / (2 * den);
        return static_cast<int64_t>(num < 0 ? -q : q);
    }
};

// The placement of copy `index` (row-major) of an array whose first copy is
// placed by `first`.
inline geo::Translate copy_placement(const geo::Translate& first, const Repetition& r, uint64_t index) {
    const geo::Vertex d = r.step_to(index);
    return {{geo::wrapping_add(first.offset.x, d.x), geo::wrapping_add(first.offset.y, d.y)}, first.orientation};
}

// What a placement holds beyond its cell, point, orientation and lattice,
// for the few that have any: a transform by any angle or magnification (or
// given by other records than the usual ones), properties, and the points
// of an array whose lattice is not a whole number of steps.
struct PlacementRecords {
    // The transform as given; it decides the magnification and angle. None
    // when the element had no STRANS, MAG or ANGLE.
    std::optional<Strans> strans;
    // Written back exactly when set: the transform record set above stands
    // for itself rather than for the orientation.
    bool strans_given = false;
    ElementInfo element;
    // An AREF's three points and its COLROW as stored when they are not a
    // whole number of steps apart. Such an array is read as KLayout reads
    // it, as regular arrays that place each copy where the fractional steps
    // round to: the first of them holds these (and `parts`, how many
    // placements after it belong to the same AREF), and is written back as
    // the AREF; the others are marked `part` and are not written.
    std::optional<std::array<geo::Vertex, 3>> lattice_points;
    uint16_t lattice_columns = 0, lattice_rows = 0;
    uint32_t parts = 0;
    bool part = false;
    friend bool operator==(const PlacementRecords&, const PlacementRecords&) = default;
};

// The name of an instance, one word wide: text, or, for a placement that a
// read made, a number in the cell's table of the names of the structures it
// placed (`base`) and the instance's number, which the cell joins into
// "<base name>_<number>" when asked (Cell::instance_name). A read of many
// placements thus forms and stores no text for them, and the name stays
// what it was at the read however the placed cell is renamed later.
// Only a cell makes numbered names, and only its own table can spell them.
class InstanceName {
public:
    InstanceName() = default;
    InstanceName(std::string text) {
        if (!text.empty()) word_ = reinterpret_cast<uintptr_t>(new std::string(std::move(text)));
    }
    InstanceName(const char* text) : InstanceName(std::string(text)) {}
    InstanceName(const InstanceName& other) : word_(other.word_) {
        if (other.is_text()) word_ = reinterpret_cast<uintptr_t>(new std::string(*other.text_ptr()));
    }
    InstanceName(InstanceName&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    InstanceName& operator=(InstanceName other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~InstanceName() {
        if (is_text()) delete text_ptr();
    }

    // Bases are counted in 31 bits.
    static constexpr uint32_t kMostBases = uint32_t{1} << 31;
    static InstanceName numbered(uint32_t base, uint32_t number) {
        InstanceName n;
        n.word_ = uint64_t{number} << 32 | uint64_t{base} << 1 | 1;
        return n;
    }

    bool is_numbered() const { return (word_ & 1) != 0; }
    uint32_t base() const { return static_cast<uint32_t>(word_ >> 1) & (kMostBases - 1); }
    uint32_t number() const { return static_cast<uint32_t>(word_ >> 32); }
    // The text of a name that is not numbered; empty for a numbered one.
    const std::string& text() const {
        static const std::string none;
        return is_text() ? *text_ptr() : none;
    }

    friend bool operator==(const InstanceName& a, const InstanceName& b) {
        if (a.is_numbered() || b.is_numbered()) return a.word_ == b.word_;
        return a.text() == b.text();
    }

private:
    bool is_text() const { return word_ != 0 && !is_numbered(); }
    std::string* text_ptr() const { return reinterpret_cast<std::string*>(static_cast<uintptr_t>(word_)); }

    // 0: no text; even: the address of the owned text; odd: number << 32,
    // base << 1, and the low bit.
    uint64_t word_ = 0;
};

// A placement of the cell `cell_id`. The name is free text and need not be
// unique (a numbered one is spelled by the cell that holds the instance). With a repetition it places an array of copies, the first at
// `translate`; without one (the usual case), one copy.
//
// Most placements are an offset and one of the eight orientations. Those
// with a magnification or an angle that is not a right angle keep them in
// their records (`similarity()` is then the placement; `translate` holds
// the offset and the mirror, unrotated).
//
// A read can make millions of placements, so the usual one is kept small:
// a name word, the cell, the placement, and one pointer each for the
// repetition and the records that few have.
struct Instance {
    Instance() = default;
    Instance(InstanceName name, CellId cell_id, geo::Translate translate, Boxed<Repetition> repetition = {},
             bool without_strans = false, Boxed<PlacementRecords> records = {})
        : name(std::move(name)), cell_id(cell_id), translate(translate), without_strans(without_strans),
          repetition(std::move(repetition)), records(std::move(records)) {}

    InstanceName name;
    CellId cell_id;
    geo::Translate translate;
    // Set for a placement read from a file that gave it no transform record
    // at all (most writers leave it out when nothing turns): written back so.
    // Kept here, in the padding after `translate`, so that the instance
    // stays six words.
    bool without_strans = false;
    Boxed<Repetition> repetition;
    Boxed<PlacementRecords> records;

    // How many copies it places: 1 without a repetition.
    uint64_t copies() const { return repetition ? repetition->count() : 1; }

    // The placement of copy `index` (row-major, index < copies()).
    geo::Translate copy(uint64_t index) const {
        return repetition ? copy_placement(translate, *repetition, index) : translate;
    }

    double magnification() const {
        const Strans* s = strans();
        return s && s->magnification ? *s->magnification : 1.0;
    }
    // Counter-clockwise, in degrees, after the mirror.
    double angle() const {
        const Strans* s = strans();
        if (s) return s->angle.value_or(0.0);
        return 90.0 * translate.orientation.quarter_turns();
    }
    // Whether the placement needs more than an orientation: a
    // magnification other than 1 or an angle that is not a right angle.
    bool is_complex() const {
        if (!strans()) return false;
        const double a = angle() / 90.0;
        return magnification() != 1.0 || a != std::floor(a) || !std::isfinite(a);
    }
    // The placement of the first copy, whatever its angle and magnification.
    geo::Similarity similarity() const {
        if (!is_complex()) return geo::Similarity::of(translate);
        return {double(translate.offset.x), double(translate.offset.y), translate.orientation.mirrored(),
                magnification(), angle()};
    }
    // The placement of copy `index` as a similarity.
    geo::Similarity copy_similarity(uint64_t index) const {
        geo::Similarity s = similarity();
        if (!repetition || index == 0) return s;
        const geo::Vertex d = repetition->step_to(index);
        return {s.dx() + d.x, s.dy() + d.y, s.mirrored(), s.magnification(), s.angle()};
    }

    friend bool operator==(const Instance&, const Instance&) = default;

private:
    const Strans* strans() const { return records && records->strans ? &*records->strans : nullptr; }
};

static_assert(sizeof(Instance) <= 48, "a read keeps one Instance per placement: keep it six words");

// The orientation nearest to a GDSII transform: the reflection and the
// angle's right-angle part when the angle is a whole number of right
// angles (counted modulo 360), else the reflection alone.
inline geo::Orientation orientation_of(bool reflected, double angle) {
    double quarters = angle / 90.0;
    int turns = 0;
    if (std::isfinite(quarters) && quarters == std::floor(quarters))
        turns = static_cast<int>(std::fmod(std::fmod(quarters, 4.0) + 4.0, 4.0));
    return geo::Orientation(static_cast<geo::Orientation::Code>((reflected ? 4 : 0) + turns));
}

}  // namespace db
