// The characters the window's fonts hold: the tally of the characters texts
// use beyond the base set, and which characters are nonspacing marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "viewer/glyphs.hpp"

namespace {

using viewer::GlyphTally;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::vector<char32_t> chars(std::u32string_view s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------- the tally

struct TallyCase {
    const char* name;
    std::vector<std::string> texts;
    std::u32string want;  // most used first, equals in code point order
};

const TallyCase kTally[] = {
    {"ASCII gives nothing", {"INV_X1", "nand2 (top)", "Library: demo"}, U""},
    {"the base set gives nothing: Latin-1, Latin Extended, Greek, Cyrillic, dashes, ellipsis",
     {"Größe µm ±5°", "Łódź", "Ωμέγα", "ЁЛКА", "a–b—c…"}, U""},
    {"control characters give nothing", {"a\tb\nc\x01\x7f"}, U""},
    // שלום: shin, lamed, vav, final mem
    {"Hebrew", {"שלום"}, U"\u05D5\u05DC\u05DD\u05E9"},
    // سلام: seen, lam, alef, meem
    {"Arabic", {"سلام"}, U"\u0627\u0633\u0644\u0645"},
    // 中文 and the katakana セル
    {"CJK", {"中文", "セル"}, U"\u30BB\u30EB\u4E2D\u6587"},
    // e + acute, a + diaeresis, Hebrew alef + hiriq, Arabic beh + fatha; the letters of the base set are not counted
    {"combining marks", {"e\u0301", "a\u0308", "\u05D0\u05B4", "\u0628\u064E"},
     U"\u0301\u0308\u05B4\u05D0\u0628\u064E"},
    // 😀 and the CJK Extension B ideograph U+20000 lie beyond 16 bits; Vai U+A500 is held by no font here, but the
    // tally does not know the fonts
    {"beyond U+FFFF is left out, a character no font has is not", {"chip\U0001F600", "\U00020000", "\uA500"},
     U"\uA500"},
    {"invalid UTF-8 is skipped byte by byte, the characters after it kept",
     {"\xFF\xFE", "\xC0\xAF", "\xE4\xB8", "\xE4\xB8中", "\x80\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3"},
     U"\u4E2D"},
    // 字 three times, 文 twice, 中 and 丁 once: the order of use, not of code points, then code points
    {"duplicates counted: the most used first", {"字文", "中字", "文字", "丁"}, U"\u5B57\u6587\u4E01\u4E2D"},
};

TEST(GlyphTally, CountsCharactersBeyondTheBaseSet) {
    for (const TallyCase& c : kTally) {
        SCOPED_TRACE(c.name);
        GlyphTally tally;
        for (const std::string& text : c.texts) tally.add(text);
        EXPECT_EQ(tally.most_used(), chars(c.want));
    }
}

// Against counting every character in a map, on random texts mixing ASCII,
// the base set, marks, CJK, characters beyond 16 bits and stray bytes: the
// same characters, in the same order, up to any limit.
TEST(GlyphTally, MatchesAPlainCountAtAnyLimit) {
    std::mt19937 rng(24);
    const char32_t pools[][2] = {{0x41, 0x5A}, {0xC0, 0x17F}, {0x0300, 0x036F}, {0x05D0, 0x05EA},
                                 {0x4E00, 0x5FFF}, {0x1F600, 0x1F64F}};
    GlyphTally tally;
    std::map<char32_t, uint64_t> uses;
    for (int t = 0; t < 5000; ++t) {
        std::string text;
        for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) {
            if (rng() % 20 == 0) {
                text += static_cast<char>(0x80 | (rng() % 0x40));  // a stray continuation byte
                continue;
            }
            const auto& pool = pools[rng() % std::size(pools)];
            // Skewed towards the start of each pool, so that counts differ.
            const uint32_t offset = rng() % (pool[1] - pool[0] + 1), quarters = rng() % 4 + 1;
            const char32_t c = pool[0] + offset * quarters / 4;
            text += utf8(c);
            if (c <= viewer::kLastGlyph && !viewer::is_base_glyph(c)) ++uses[c];
        }
        tally.add(text);
    }
    std::vector<std::pair<uint64_t, char32_t>> order;
    for (const auto& [c, n] : uses) order.emplace_back(n, c);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ASSERT_GT(order.size(), 1000u);
    for (const size_t limit : {size_t{0}, size_t{1}, size_t{37}, size_t{1000}, order.size(), order.size() + 5}) {
        SCOPED_TRACE(limit);
        std::vector<char32_t> want;
        for (size_t i = 0; i < std::min(limit, order.size()); ++i) want.push_back(order[i].second);
        EXPECT_EQ(tally.most_used(limit), want);
    }
}

TEST(Glyphs, NonspacingMarks) {
    struct Case {
        char32_t c;
        bool mark;
    };
    const Case cases[] = {
        {U'a', false},   {0x0300, true},  {0x036F, true},  {0x0370, false},  // the combining diacriticals' ends
        {0x05B4, true},  {0x05D0, false},                                     // Hebrew hiriq, alef
        {0x064E, true},  {0x0628, false},                                     // Arabic fatha, beh
        {0x0903, false},                                                      // a spacing mark (Mc) takes room
        {0x20DD, true},                                                       // an enclosing mark (Me)
        {0x3099, true},  {0x30AB, false},  {0x4E2D, false},                   // kana voicing mark, ka, an ideograph
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.c));
        EXPECT_EQ(viewer::is_nonspacing_mark(c.c), c.mark);
    }
}

}  // namespace
