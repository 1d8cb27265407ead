#pragma once
// The toolkit's look: its text sizes, colours and theme, and the fonts baked into ImGui's one atlas (DejaVu, with the
// fallback merged in for the characters beyond the base set). Shared by the files that draw; only toolkit files
// include it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "viewer/toolkit/glyphs.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

constexpr float kUiTextSize = 15;       // body text of the panels
constexpr float kSmallTextSize = 13;    // small labels
constexpr float kHeadingTextSize = 16;  // headings, in bold

inline ImVec4 rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }

constexpr float kCanvasBackground[3] = {18 / 255.0f, 18 / 255.0f, 20 / 255.0f};  // the colour windows are cleared to
constexpr ImU32 kSplitterIdle = IM_COL32(44, 45, 49, 255);
constexpr ImU32 kSplitterHot = IM_COL32(66, 128, 204, 255);
const ImVec4 kAccent = rgb(66, 128, 204);
const ImVec4 kSmallText = rgb(150, 154, 160);

void apply_theme(ImGuiStyle& style);

// The fonts baked into the one atlas. Every ImFont here points into `files` and the ranges, which must outlive the
// atlas build.
struct Fonts {
    std::vector<std::vector<unsigned char>> files;  // DejaVu Sans, Sans Mono, Sans Bold, the fallback (empty unread)
    ImVector<ImWchar> base_ranges;                  // kBaseGlyphs
    ImVector<ImWchar> extended_ranges;              // kBaseGlyphs and the extra characters
    ImVector<ImWchar> extra_ranges;                 // the extra characters alone, looked for in the fallback
    std::vector<std::pair<float, ImFont*>> proportional;  // ascending sizes
    std::vector<std::pair<float, ImFont*>> monospace;
    ImFont* ui = nullptr;
    ImFont* small = nullptr;
    ImFont* heading = nullptr;
    float extras_up_to = 0;  // the proportional canvas sizes up to this hold the extra characters; 0 without any

    ImFont* pick(FontFamily family, float size) const {
        const auto& set = family == FontFamily::Monospace ? monospace : proportional;
        for (const auto& [baked, font] : set) {
            if (baked >= size) return font;
        }
        return set.back().second;
    }

    // The font for `text` at `size` in `family`: pick(family, size), unless that font lacks a character of the text
    // that the proportional font holding the extra characters nearest that size has; then that one, scaled. Only
    // text beyond ASCII in a font without the extra characters (monospace, or larger than extras_up_to) is looked
    // at, and a canvas has few such texts: a label that large needs a box taller than the canvas.
    ImFont* pick(FontFamily family, float size, std::string_view text) const {
        ImFont* font = pick(family, size);
        if (extras_up_to == 0 || (family == FontFamily::Proportional && size <= extras_up_to)) return font;
        ImFont* extended = pick(FontFamily::Proportional, std::min(size, extras_up_to));
        for (size_t at = 0; at < text.size();) {
            if (static_cast<unsigned char>(text[at]) < 0x80) {
                ++at;
                continue;
            }
            const Utf8Char d = decode_utf8(text, at);
            at += std::max<size_t>(d.length, 1);
            if (d.length == 0 || d.c > kLastGlyph) continue;
            const auto c = static_cast<ImWchar>(d.c);
            if (font->FindGlyphNoFallback(c) == nullptr && extended->FindGlyphNoFallback(c) != nullptr) return extended;
        }
        return font;
    }
};

// Reads the fonts of `options` and adds them to `atlas` at every baked size, then builds it; or says why not.
std::optional<std::string> load_fonts(ImFontAtlas& atlas, const FontOptions& options, Fonts& fonts);

// How `font` draws `c`; none when it falls back to its replacement glyph.
std::optional<GlyphInfo> glyph_of(const ImFont& font, char32_t c);

// -- Texts bounded in what they draw ----------------------------------------------------------------------------
// ImGui draws a text as four vertices per glyph, numbered in 16 bits from where the draw list stands; its own
// clipping drops glyphs left or right of the clip, which bounds an ordinary line by the width it is shown in. A
// character that does not move the pen on (a combining mark) lands on the spot of the one before, inside the clip
// however many follow: a name of 17,000 marks would be 68,000 vertices in one text, past what 16-bit indices reach.
// Marks stacked that deep draw one blot, so a run of them is cut to the first kStackedMarks, which shows the same.
inline constexpr size_t kStackedMarks = 16;

// `text` as it should be drawn in `font`: itself when no run of characters that `font` draws without moving the
// pen on is longer than kStackedMarks and it has at most `max_bytes` bytes; otherwise a copy in `scratch` with each
// such run cut to kStackedMarks, then cut to at most `max_bytes` at a character's start. Line breaks, control
// characters and bytes that are not valid UTF-8 count as moving on (they end a run) and are kept as they are.
std::string_view bounded_text(const ImFont& font, std::string_view text, size_t max_bytes, std::string& scratch);

}  // namespace viewer
