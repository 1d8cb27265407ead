/*
 * Decodes UTF-8 and counts the characters outside the base set, so that the most used of them can
 * be baked into the fonts. `add` walks a text, stepping over ASCII and bytes that do not decode,
 * and raises a counter per code point for what remains. `most_used` ranks the nonzero counters and
 * changes nothing, so more texts may be added after it.
 */
#include "viewer/toolkit/glyphs.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace viewer {
namespace {

// The ranges must ascend without overlapping, since only the last one that starts at or before `c`
// is tested. For U+0300 that is 0x0020 to 0x024F, which ends too early, so the answer is false.
template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
    const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                      [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return {b0, 1};
    size_t length;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    // The subtraction cannot wrap, because `at` must lie inside the text.
    if (text.size() - at < length) return {};
    for (size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(at + i);
        if ((b & 0xC0) != 0x80) return {};
        // Each continuation byte appends six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length};
}

bool is_base_glyph(char32_t c) { return in_ranges(kBaseGlyphs, c); }

void GlyphTally::add(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        // Every ASCII character is either in the base set or a control character.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char d = decode_utf8(text, at);
        if (d.length == 0) {
            ++at;
            continue;
        }
        at += d.length;
        if (d.c > kLastGlyph || is_base_glyph(d.c)) continue;
        if (uses_.empty()) uses_.resize(size_t{kLastGlyph} + 1, 0);
        uint32_t& uses = uses_[d.c];
        // A full counter stays where it is: wrapping to 0 would drop a heavily used character from
        // the ranking.
        if (uses != std::numeric_limits<uint32_t>::max()) ++uses;
    }
}

std::vector<char32_t> GlyphTally::most_used(size_t limit) const {
    std::vector<std::pair<uint32_t, char32_t>> counted;
    for (size_t c = 0; c < uses_.size(); ++c)
        if (uses_[c] > 0) counted.emplace_back(uses_[c], static_cast<char32_t>(c));
    const auto more_used = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    const size_t kept = std::min(limit, counted.size());
    std::partial_sort(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(kept), counted.end(), more_used);
    std::vector<char32_t> out;
    out.reserve(kept);
    for (size_t i = 0; i < kept; ++i) out.push_back(counted[i].second);
    return out;
}

}  // namespace viewer
