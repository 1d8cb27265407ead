#include "core/io/gds_format.hpp"

#include <cmath>
#include <cstring>

namespace gds {

std::string record_name(uint8_t kind) {
    if (kind < kRecordKinds) return kRecords[kind].name;
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("record 0x") + kHex[kind >> 4] + kHex[kind & 15];
}

bool valid_utf8(const uint8_t* s, size_t n) {
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // overlong below these
    size_t i = 0;
    while (i < n) {
        // Names are mostly ASCII: eight bytes at a time while no high bit is set.
        for (uint64_t word; n - i >= 8 && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080u) == 0);) i += 8;
        if (i == n) break;
        const uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const uint8_t d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

namespace {
constexpr uint64_t kRealSign = uint64_t{1} << 63;
constexpr uint64_t kRealLargest = ~kRealSign;  // exponent 127, all fraction bits set
}  // namespace

uint64_t encode_real(double v) {
    if (v == 0 || std::isnan(v)) return 0;
    const uint64_t sign = std::signbit(v) ? kRealSign : 0;
    if (std::isinf(v)) return sign | kRealLargest;

    // |v| = mantissa * 2^(e2 - 53) with a 53-bit mantissa whose top bit is set.
    int e2 = 0;
    const double fraction = std::frexp(std::fabs(v), &e2);
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    // The power of 16 that brings |v| into [1/16, 1) is 16^ceil(e2 / 4);
    // the 56-bit fraction is then the mantissa shifted left by 0 to 3 bits.
    const int q = e2 >= 0 ? (e2 + 3) / 4 : -(-e2 / 4);
    mantissa <<= e2 - 4 * q + 3;
    const int exponent = q + 64;
    if (exponent > 127) return sign | kRealLargest;
    if (exponent >= 0) return sign | uint64_t(exponent) << 56 | mantissa;

    // Too small for a normalised fraction: keep exponent 0 and shift the
    // fraction right, rounding halves away from zero. A shift of 60 or more
    // leaves less than 1/16 of the last place: zero.
    const int drop = -4 * exponent;
    if (drop >= 60) return 0;
    const uint64_t rounded = (mantissa + (uint64_t{1} << (drop - 1))) >> drop;
    return rounded == 0 ? 0 : sign | rounded;
}

double decode_real(uint64_t bits) {
    const uint64_t fraction = bits & 0x00FFFFFFFFFFFFFF;
    const int exponent = static_cast<int>(bits >> 56 & 0x7F) - 64;
    // Between 2^-312 and 2^252: always a normal double, so ldexp is exact.
    const double magnitude = std::ldexp(static_cast<double>(fraction), 4 * exponent - 56);
    return bits & kRealSign ? -magnitude : magnitude;
}

uint64_t encode_real(double v, const std::optional<uint64_t>& bits) {
    if (bits && decode_real(*bits) == v) return *bits;
    return encode_real(v);
}

}  // namespace gds
