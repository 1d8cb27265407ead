#pragma once
// Coordinate arithmetic with the overflow behaviour spelled out.
//
// Layout coordinates are 32-bit two's-complement integers whose sums and
// negations wrap, as the hardware does. Signed overflow is undefined in C++,
// so every wrapping operation goes through unsigned arithmetic here; products
// are widened to 64 bits before they are formed and cannot overflow.

#include <cmath>
#include <cstdint>
#include <limits>

namespace geo {

constexpr int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t wrapping_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// -INT32_MIN wraps to INT32_MIN.
constexpr int32_t wrapping_neg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// a.x * b.y - a.y * b.x on 32-bit inputs, exact: each product lies in
// [-(2^62 - 2^31), 2^62], so their difference stays below 2^63 in magnitude.
constexpr int64_t cross(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    return int64_t{ax} * by - int64_t{ay} * bx;
}

// Conversions from double to a coordinate. Each names its rounding and
// saturates at the 32-bit limits; the clamp happens in double first, because
// casting NaN or an out-of-range double to an integer is undefined. NaN gives 0.
namespace detail {
inline int32_t saturate(double v) {
    if (!(v == v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}
}  // namespace detail

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
// Inside the 32-bit range this avoids the library call: truncation and the
// remainder v - trunc(v) are both exact there.
inline int32_t round_half_away_saturating(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return detail::saturate(v);  // NaN too
    const int64_t whole = static_cast<int64_t>(v);
    const double rest = v - static_cast<double>(whole);
    const int64_t rounded = whole + (rest >= 0.5) - (rest <= -0.5);
    return detail::saturate(static_cast<double>(rounded));
}

// Towards zero (1.7 -> 1, -1.7 -> -1).
inline int32_t truncate_saturating(double v) { return detail::saturate(v); }

// Smallest integer not below v (1.2 -> 2, -1.5 -> -1).
inline int32_t ceil_saturating(double v) { return detail::saturate(std::ceil(v)); }

}  // namespace geo
