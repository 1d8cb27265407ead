#pragma once
// Placements on the square grid: the eight orientations and the placement
// transform (orientation about the origin, then offset).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/geo/arith.hpp"
#include "core/geo/vertex.hpp"

namespace geo {

// Mirrored orientations mirror about the x axis first (y becomes -y) and then
// rotate counter-clockwise, so MXn is Rn composed after MX. The codes are part
// of the Python interface and of the GDSII mapping; do not renumber.
class Orientation {
public:
    enum Code : uint8_t { R0 = 0, R90 = 1, R180 = 2, R270 = 3, MX = 4, MX90 = 5, MX180 = 6, MX270 = 7 };
    static constexpr int kCount = 8;

    constexpr Orientation(Code code = R0) : code_(code) {}

    // Codes above 7 name no orientation.
    static constexpr std::optional<Orientation> from_code(uint8_t code) {
        if (code >= kCount) return std::nullopt;
        return Orientation(static_cast<Code>(code));
    }

    constexpr Code code() const { return code_; }
    constexpr bool mirrored() const { return code_ >= MX; }
    constexpr int quarter_turns() const { return code_ & 3; }

    // Maps a point about the origin: only negation and swapping, wrapping at
    // the 32-bit limits.
    constexpr Vertex apply(Vertex p) const {
        switch (code_) {
            case R0: return p;
            case R90: return {wrapping_neg(p.y), p.x};
            case R180: return {wrapping_neg(p.x), wrapping_neg(p.y)};
            case R270: return {p.y, wrapping_neg(p.x)};
            case MX: return {p.x, wrapping_neg(p.y)};
            case MX90: return {p.y, p.x};
            case MX180: return {wrapping_neg(p.x), p.y};
            case MX270: return {wrapping_neg(p.y), wrapping_neg(p.x)};
        }
        return p;
    }

    // The orientation that applies `other` first and this one second.
    // With self = Rot(a)·M^m and other = Rot(b)·M^n, and M·Rot(b) = Rot(-b)·M,
    // the product is Rot(a ± b)·M^(m xor n): minus when self mirrors.
    constexpr Orientation compose(Orientation other) const {
        const int turns = mirrored() ? quarter_turns() - other.quarter_turns()
                                     : quarter_turns() + other.quarter_turns();
        const bool mirror = mirrored() != other.mirrored();
        return Orientation(static_cast<Code>((mirror ? 4 : 0) + (turns & 3)));
    }

    // "R0", "MX90", ...: the names used in the Python interface and the viewer.
    std::string_view name() const;

    friend constexpr bool operator==(Orientation, Orientation) = default;

private:
    Code code_;
};

// A placement: `orientation` about the origin first, then `offset` added.
struct Translate {
    Vertex offset;
    Orientation orientation;

    constexpr Vertex apply(Vertex p) const {
        const Vertex q = orientation.apply(p);
        return {wrapping_add(q.x, offset.x), wrapping_add(q.y, offset.y)};
    }

    // A moved copy of a vertex list.
    std::vector<Vertex> apply(std::span<const Vertex> points) const {
        std::vector<Vertex> moved;
        moved.reserve(points.size());
        for (Vertex p : points) moved.push_back(apply(p));
        return moved;
    }

    // (a + b)(p) == a(b(p)): the left operand is the outer (parent) placement,
    // the right one the inner (child) placement. Flattening a hierarchy adds
    // each instance's placement on the right of the accumulated one.
    friend constexpr Translate operator+(const Translate& a, const Translate& b) {
        return {a.apply(b.offset), a.orientation.compose(b.orientation)};
    }

    friend constexpr bool operator==(const Translate&, const Translate&) = default;
};

}  // namespace geo
