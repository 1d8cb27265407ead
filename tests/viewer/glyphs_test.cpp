// The characters the window's fonts hold: the tally of the characters a
// design's texts use beyond the base set, and the fonts baked from it without
// a window (which characters draw, which font they come from, how combining
// marks sit, the cap and the texture it leaves).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/core/printers.hpp"
#include "viewer/app.hpp"
#include "viewer/toolkit/glyphs.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace {

using namespace db;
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

// ---------------------------------------------------------------- a design's characters

// Each place the viewer shows the design's own text from, holding the one
// character beyond the base set in its design.
TEST(DesignGlyphs, EveryShownNameIsRead) {
    struct Case {
        const char* where;
        Design design;
    };
    std::vector<Case> cases;
    const auto design = [](const std::string& library, const std::string& cell, const std::string& instance,
                           const std::string& layer, const std::string& style) {
        Design d{Technology{}, Library(library)};
        const CellId leaf = d.library.add_cell(Cell(cell));
        Cell top("top");
        top.add_instance(Instance{instance, leaf, {}}, d.library);
        d.library.add_cell(top);
        d.technology.add_layer_def(LayerId{1}, layer, LayerStyle{style, {}, true, FillStyle::Solid});
        return d;
    };
    cases.push_back({"library name", design("库", "c", "i", "m1", "s")});
    cases.push_back({"cell name", design("l", "库", "i", "m1", "s")});
    cases.push_back({"instance name", design("l", "c", "库", "m1", "s")});
    cases.push_back({"layer name", design("l", "c", "i", "库", "s")});
    cases.push_back({"layer style name", design("l", "c", "i", "m1", "库")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(viewer::design_glyphs(c.design), chars(U"\u5E93"));
    }
    EXPECT_EQ(viewer::design_glyphs(design("l", "c", "i", "m1", "s")), std::vector<char32_t>{});
}

// ---------------------------------------------------------------- the fonts baked

viewer::FontOptions with_extras(std::vector<char32_t> extra, std::string fallback = viewer::FontOptions{}.fallback) {
    viewer::FontOptions options;
    options.extra_glyphs = std::move(extra);
    options.fallback = std::move(fallback);
    return options;
}

constexpr char32_t kAlef = 0x05D0, kHiriq = 0x05B4, kBeh = 0x0628, kFatha = 0x064E, kIdeograph = 0x4E2D,
                   kKanaVoicing = 0x3099, kAcute = 0x0301, kBaht = 0x0E3F;

TEST(Fonts, ExtraCharactersAreBakedIntoThePanelFont) {
    const std::vector<char32_t> extra = {kAlef, kHiriq, kBeh, kFatha, kIdeograph, kKanaVoicing, kAcute, kBaht};
    struct Case {
        const char* name;
        viewer::FontOptions fonts;
        std::vector<char32_t> shown, replaced;
    };
    const Case cases[] = {
        {"no extra characters: the base set alone", {}, {U'A', 0x00B5, 0x0416}, extra},
        {"extra characters, from DejaVu or else the fallback", with_extras(extra), extra, {}},
        {"without the fallback file, what DejaVu has", with_extras(extra, "/nonexistent/fallback.ttf"),
         {kAlef, kHiriq, kBeh, kFatha, kAcute, kBaht}, {kIdeograph, kKanaVoicing}},
        {"a fallback that is no font is left out too", with_extras(extra, __FILE__),
         {kAlef, kAcute}, {kIdeograph, kKanaVoicing}},
        {"only what is asked for", with_extras({kAlef}), {kAlef}, {kBeh, kIdeograph}},
        {"beyond 16 bits cannot be baked", with_extras({0x1F600, 0x20000}), {}, {0x1F600, 0x20000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer::OffscreenUi ui({400, 300}, c.fonts);
        ASSERT_EQ(ui.error(), std::nullopt);
        for (char32_t ch : c.shown) EXPECT_NE(ui.glyph(ch), std::nullopt) << std::hex << uint32_t{ch};
        for (char32_t ch : c.replaced) EXPECT_EQ(ui.glyph(ch), std::nullopt) << std::hex << uint32_t{ch};
    }
}

TEST(Fonts, DejaVuGlyphsComeBeforeTheFallbacks) {
    // The baht sign is in both fonts: with the fallback merged, the glyph is still DejaVu's own.
    viewer::OffscreenUi with_fallback({400, 300}, with_extras({kBaht, kIdeograph}));
    viewer::OffscreenUi dejavu_only({400, 300}, with_extras({kBaht, kIdeograph}, "/nonexistent/fallback.ttf"));
    const auto ours = with_fallback.glyph(kBaht), theirs = dejavu_only.glyph(kBaht);
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->advance, theirs->advance);
    EXPECT_EQ(ours->x0, theirs->x0);
    EXPECT_EQ(ours->x1, theirs->x1);
    EXPECT_NE(with_fallback.glyph(kIdeograph), std::nullopt);
}

TEST(Fonts, AMissingDejaVuFontStillFails) {
    viewer::FontOptions options = with_extras({kIdeograph});
    options.directory = "/nonexistent";
    viewer::OffscreenUi ui({400, 300}, options);
    ASSERT_NE(ui.error(), std::nullopt);
    EXPECT_NE(ui.error()->find("/nonexistent/DejaVuSans.ttf"), std::string::npos) << *ui.error();
}

// A mark moves the pen on by nothing and its ink lies left of the pen, over
// the letter before it, however the font placed it: DejaVu's Latin accent
// already so, its Hebrew and Arabic marks right of the pen, the fallback's
// kana voicing mark in a cell of its own.
TEST(Fonts, CombiningMarksSitOverTheLetterBefore) {
    viewer::OffscreenUi ui({400, 300}, with_extras({kAcute, kHiriq, kFatha, kKanaVoicing, kAlef, kBeh}));
    const std::pair<char32_t, char32_t> marks[] = {{kAcute, U'e'}, {kHiriq, kAlef}, {kFatha, kBeh},
                                                   {kKanaVoicing, kIdeograph}};
    for (const auto& [mark, base] : marks) {
        SCOPED_TRACE(std::to_string(mark));
        const auto g = ui.glyph(mark);
        ASSERT_NE(g, std::nullopt);
        EXPECT_EQ(g->advance, 0);
        EXPECT_LT((g->x0 + g->x1) / 2, 0);
        EXPECT_GT(g->x1 - g->x0, 0);
    }
    // Letters keep their room.
    for (const char32_t letter : {char32_t{U'e'}, kAlef, kBeh}) EXPECT_GT(ui.glyph(letter)->advance, 0);
}

// The shin dot sits on the right of its letter and the sin dot on the left:
// placed over the letter before, each keeps its side (telling shin from sin).
TEST(Fonts, SideMarksKeepTheirSide) {
    constexpr char32_t kShin = 0x05E9, kShinDot = 0x05C1, kSinDot = 0x05C2;
    viewer::OffscreenUi ui({400, 300}, with_extras({kShin, kShinDot, kSinDot}));
    const auto shin = ui.glyph(kShin), shin_dot = ui.glyph(kShinDot), sin_dot = ui.glyph(kSinDot);
    ASSERT_TRUE(shin && shin_dot && sin_dot);
    // The letter spans [-advance, 0] from the pen after it.
    const float middle = -shin->advance / 2;
    EXPECT_GT((shin_dot->x0 + shin_dot->x1) / 2, middle);
    EXPECT_LT((sin_dot->x0 + sin_dot->x1) / 2, middle);
    EXPECT_LE(shin_dot->x1, 1);  // not over the letter after
    EXPECT_GE(sin_dot->x0, -shin->advance - 1);  // nor over the one before the shin
}

// The canvas draws text needing extra characters from a font that has them:
// at sizes beyond the last that bakes them, and in the monospace family, the
// proportional font nearest the size, scaled.
TEST(Fonts, CanvasTextFindsItsCharactersAtEverySize) {
    std::vector<char32_t> many;
    for (char32_t c = kIdeograph; many.size() < viewer::kExtraGlyphLimit; ++c) many.push_back(c);
    struct Case {
        const char* name;
        std::vector<char32_t> extra;
        std::string text;
        char32_t c;
        viewer::FontFamily family;
        float size;
        bool scaled;  // drawn from a font baked smaller than the size
    };
    using viewer::FontFamily;
    const Case cases[] = {
        {"a few characters are baked at every size", {kIdeograph, kAlef}, "中", kIdeograph, FontFamily::Proportional,
         128, false},
        {"many are not: large text is scaled", many, "x中", kIdeograph, FontFamily::Proportional, 128, true},
        {"small text is not", many, "x中", kIdeograph, FontFamily::Proportional, 12, false},
        {"large text in the base set keeps its size", many, "xy", U'x', FontFamily::Proportional, 128, false},
        {"monospace Hebrew from the proportional font", {kAlef}, "m\u05D0", kAlef, FontFamily::Monospace, 12, false},
        {"monospace ASCII keeps its font", {kAlef}, "m1", U'm', FontFamily::Monospace, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer::OffscreenPainter painter({{0, 0}, {400, 300}}, with_extras(c.extra));
        ASSERT_EQ(painter.error(), std::nullopt);
        const auto g = painter.glyph(c.text, c.c, c.family, c.size);
        ASSERT_NE(g, std::nullopt);
        EXPECT_EQ(g->baked_size < c.size, c.scaled) << g->baked_size;
    }
}

// Past the cap the rest show as the replacement glyph, and the texture of the
// most the window bakes stays within what Mesa's software OpenGL takes
// (16,384 texels a side).
TEST(Fonts, TheCapBoundsTheTexture) {
    std::vector<char32_t> extra;
    for (char32_t c = kIdeograph; extra.size() < viewer::kExtraGlyphLimit + 100; ++c) extra.push_back(c);
    viewer::OffscreenUi ui({400, 300}, with_extras(extra));
    ASSERT_EQ(ui.error(), std::nullopt);
    EXPECT_NE(ui.glyph(extra.front()), std::nullopt);
    EXPECT_NE(ui.glyph(extra[viewer::kExtraGlyphLimit - 1]), std::nullopt);
    EXPECT_EQ(ui.glyph(extra[viewer::kExtraGlyphLimit]), std::nullopt);
    EXPECT_EQ(ui.glyph(extra.back()), std::nullopt);
    const auto [width, height] = ui.atlas_size();
    EXPECT_LE(width, 16384);
    EXPECT_LE(height, 16384);
}

}  // namespace
