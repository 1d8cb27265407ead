#pragma once
// Placement of one cell inside another: once, or as a regular array.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/geo/transform.hpp"
#include "core/library/cell_id.hpp"

namespace db {

// The lattice of an array placement: `columns` x `rows` copies of the placed
// cell. The copy in column i and row j (counted from 0) is placed at the
// instance's offset plus i * column_step + j * row_step, in the instance's
// orientation: the steps are in the parent's coordinates, so the orientation
// turns each copy, not the lattice. Offsets wrap at the 32-bit limits as
// every coordinate sum does. Copies are listed row by row (row-major): row 0
// from column 0 on, then row 1, and so on.
struct Repetition {
    uint16_t columns = 1;
    uint16_t rows = 1;
    geo::Vertex column_step;
    geo::Vertex row_step;

    // How many copies the array places; 0 when either count is.
    uint64_t count() const { return uint64_t{columns} * rows; }

    // The offset, relative to the first copy, of copy `index` in row-major
    // order (index < count()), wrapping.
    geo::Vertex step_to(uint64_t index) const {
        const uint32_t i = static_cast<uint32_t>(index % columns), j = static_cast<uint32_t>(index / columns);
        return {static_cast<int32_t>(i * static_cast<uint32_t>(column_step.x) + j * static_cast<uint32_t>(row_step.x)),
                static_cast<int32_t>(i * static_cast<uint32_t>(column_step.y) + j * static_cast<uint32_t>(row_step.y))};
    }

    // The smallest and largest offset of any copy from the first, per axis,
    // exactly: i * column_step + j * row_step is linear in i and j, so the
    // extremes are at the four corner copies.
    struct Span {
        int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    };
    Span span() const {
        const int64_t c = columns > 0 ? columns - 1 : 0, r = rows > 0 ? rows - 1 : 0;
        const int64_t cx = c * column_step.x, cy = c * column_step.y, rx = r * row_step.x, ry = r * row_step.y;
        Span s;
        for (const int64_t x : {int64_t{0}, cx, rx, cx + rx}) s.min_x = std::min(s.min_x, x), s.max_x = std::max(s.max_x, x);
        for (const int64_t y : {int64_t{0}, cy, ry, cy + ry}) s.min_y = std::min(s.min_y, y), s.max_y = std::max(s.max_y, y);
        return s;
    }

    friend bool operator==(const Repetition&, const Repetition&) = default;
};

// The placement of copy `index` (row-major) of an array whose first copy is
// placed by `first`.
inline geo::Translate copy_placement(const geo::Translate& first, const Repetition& r, uint64_t index) {
    const geo::Vertex d = r.step_to(index);
    return {{geo::wrapping_add(first.offset.x, d.x), geo::wrapping_add(first.offset.y, d.y)}, first.orientation};
}

// A placement of the cell `cell_id`. The name is free text and need not be
// unique. With a repetition it places an array of copies, the first at
// `translate`; without one (the usual case), one copy.
struct Instance {
    std::string name;
    CellId cell_id;
    geo::Translate translate;
    std::optional<Repetition> repetition;

    // How many copies it places: 1 without a repetition.
    uint64_t copies() const { return repetition ? repetition->count() : 1; }

    // The placement of copy `index` (row-major, index < copies()).
    geo::Translate copy(uint64_t index) const {
        return repetition ? copy_placement(translate, *repetition, index) : translate;
    }

    friend bool operator==(const Instance&, const Instance&) = default;
};

}  // namespace db
