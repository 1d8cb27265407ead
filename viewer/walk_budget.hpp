#pragma once
// How much work one walk of the render cache may do: the canvas's frame, a
// thumbnail, the texts of a view, a pick or a hover.
//
// The culling rules of the walks (outside the view, under a few points,
// more copies than pixels) bound what a layout of ordinary placements costs
// by the pixels of the canvas. They look at one placement or one array at a
// time, so they cannot bound a hierarchy whose copies are each large and
// distinct: arrays of arrays with small steps (every copy in view, none
// dense on its own, their product in the hundreds of millions), or an array
// whose copies straddle the line where coordinates wrap (no box of them can
// be worked out, so each is looked at on its own). A budget over the whole
// walk does: every placement looked at and every shape drawn is charged,
// and once it is spent the walk stops descending and says so, so that the
// caller can show what was left out (the canvas draws the placements it did
// not reach as summaries of their boxes and writes a note over the layout).
//
// A unit is about what drawing one small shape costs; a shape that spans
// many rows of pixels costs a unit per kRowsPerUnit rows more.

#include <algorithm>
#include <cstdint>

namespace viewer {

class WalkBudget {
public:
    static constexpr uint64_t kRowsPerUnit = 64;

    // Units for a canvas of `pixels` pixels: what drawing every placement
    // the culling rules let through costs on a layout whose placements are
    // each a few pixels or more (at most a few per pixel and level, a few
    // levels deep), with room to spare, and no more than what a frame can
    // spend in a fraction of a second.
    static constexpr uint64_t kUnitsPerPixel = 4;
    static constexpr uint64_t kFloor = 1'000'000;
    static constexpr uint64_t kCeiling = 8'000'000;
    static uint64_t for_pixels(double pixels) {
        const double units = std::clamp(pixels * kUnitsPerPixel, double{kFloor}, double{kCeiling});
        return static_cast<uint64_t>(units);
    }

    explicit WalkBudget(uint64_t units) : left_(units) {}

    // Charges `units`; false once the budget is spent (by this charge or an
    // earlier one), and from then on.
    bool spend(uint64_t units = 1) {
        if (spent_out_) return false;
        if (units > left_) {
            spent_ += left_;
            left_ = 0;
            spent_out_ = true;
            return false;
        }
        left_ -= units;
        spent_ += units;
        return true;
    }
    bool exhausted() const { return spent_out_; }
    uint64_t spent() const { return spent_; }
    uint64_t left() const { return left_; }

private:
    uint64_t left_;
    uint64_t spent_ = 0;
    bool spent_out_ = false;
};

}  // namespace viewer
