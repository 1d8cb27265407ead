#pragma once
// Which characters the window's fonts hold. The toolkit bakes its fonts into one texture when the window opens and
// cannot add a glyph later, so the characters texts will need must be known by then: a base set that every font
// holds at every size, plus the characters the shown data uses beyond it, counted in one pass over its texts. Plain
// data, no toolkit header: the viewer's logic counts, viewer/toolkit/fonts.cpp bakes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "viewer/toolkit/unicode.hpp"

namespace viewer {

// Every font holds these at every size: Latin (Basic, Latin-1 with µ, °, ±, ×, Extended-A and -B), Greek and
// Cyrillic, which most cell names use; the zero-width space that keeps "##" in labels literal; dashes, bullet,
// ellipsis. Ascending.
inline constexpr CodeRange kBaseGlyphs[] = {{0x0020, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x200B, 0x200B},
                                            {0x2013, 0x2014}, {0x2022, 0x2022}, {0x2026, 0x2026}};

// The toolkit keeps characters in 16 bits: a code point above this shows as the replacement glyph whatever the
// fonts hold (emoji, the rarer CJK ideographs).
inline constexpr char32_t kLastGlyph = 0xFFFF;

// At most this many characters beyond the base set are baked; the rest show as the replacement glyph. It holds the
// ideographs of everyday Chinese or Japanese text with their kana and punctuation, and bounds the texture: 4,096
// ideographs add about 1,200 rows of 4,096 texels to it (19 MB as RGBA), a quarter of what the base set takes.
inline constexpr size_t kExtraGlyphLimit = 4096;

// One character of UTF-8 text; `length` 0 when no valid character starts at that byte (a stray continuation byte,
// a truncated or overlong sequence, a surrogate, a code point beyond U+10FFFF).
struct Utf8Char {
    char32_t c = 0;
    size_t length = 0;
};
// The character at byte `at` (< text.size()) of `text`.
Utf8Char decode_utf8(std::string_view text, size_t at);

bool is_base_glyph(char32_t c);

// Counts how often texts use each character the base set lacks, to choose what to bake beyond it.
class GlyphTally {
public:
    // Counts the characters of `text` (UTF-8) beyond the base set. Control characters, code points above
    // kLastGlyph and bytes that are not valid UTF-8 (each skipped on its own) are not counted. ASCII costs one
    // comparison per byte.
    void add(std::string_view text);
    // The characters counted, the most used first (equally used ones in code point order), at most `limit`.
    std::vector<char32_t> most_used(size_t limit = kExtraGlyphLimit) const;

private:
    std::vector<uint32_t> uses_;  // per code point up to kLastGlyph, saturating; sized at the first one counted
};

}  // namespace viewer
