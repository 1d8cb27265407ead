// The toolkit's look and fonts: the theme, and baking the atlas (the base set, the extra characters up to a texel
// budget, nonspacing marks placed over the letter before).

#include "viewer/toolkit/fonts.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <imgui_freetype.h>

namespace viewer {
namespace {

// Canvas text of any size is drawn from the smallest baked size at least as large, scaled down by at most about
// 1.4 so it stays sharp; above the largest it is scaled up. The two panel sizes are among them, so panel text is
// drawn at its own size.
constexpr float kBakedSizes[] = {8, 10, 12, 13, 15, 18, 22, 27, 32, 45, 64, 90, 128};

static_assert(IM_UNICODE_CODEPOINT_MAX == kLastGlyph, "the toolkit's characters are as wide as viewer/glyphs.hpp says");

// The extra characters go into the panel fonts whatever their number (up to kExtraGlyphLimit), and into the
// proportional canvas sizes from the smallest up while the estimate of their texels at all those sizes stays within
// this: an em square plus the packer's padding per character and size, which CJK ideographs nearly fill and other
// scripts fill less. 4,096 characters reach 22 points, 1,000 reach 45 and 200 every size; the texture then stays
// under 8,000 rows of 4,096 texels at worst, which any OpenGL 3 driver takes (Mesa's software one 16,384).
constexpr double kExtraCanvasTexels = 8e6;

// The largest canvas size that holds `count` extra characters.
float extra_glyphs_up_to(size_t count) {
    float up_to = kUiTextSize;
    double texels = 0;
    for (float size : kBakedSizes) {
        texels += static_cast<double>(count) * (size + 2) * (size + 2);
        if (size <= kUiTextSize) continue;
        if (texels > kExtraCanvasTexels) break;
        up_to = size;
    }
    return up_to;
}

}  // namespace

void apply_theme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = {10, 10};
    style.FramePadding = {6, 4};
    style.ItemSpacing = {8, 6};
    style.ItemInnerSpacing = {6, 4};
    style.IndentSpacing = 16;
    style.ScrollbarSize = 11;
    style.GrabMinSize = 10;
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 0;
    style.FrameBorderSize = 0;
    style.WindowRounding = 0;
    style.ChildRounding = 0;
    style.FrameRounding = 3;
    style.GrabRounding = 3;
    style.ScrollbarRounding = 5;
    style.SelectableTextAlign = {0, 0.5f};

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = rgb(222, 224, 228);
    c[ImGuiCol_TextDisabled] = kSmallText;
    c[ImGuiCol_WindowBg] = rgb(30, 31, 34);
    c[ImGuiCol_ChildBg] = rgb(30, 31, 34);
    c[ImGuiCol_PopupBg] = rgb(36, 37, 41);
    c[ImGuiCol_Border] = rgb(52, 54, 58);
    c[ImGuiCol_FrameBg] = rgb(46, 48, 53);
    c[ImGuiCol_FrameBgHovered] = rgb(54, 57, 63);
    c[ImGuiCol_FrameBgActive] = rgb(60, 63, 70);
    c[ImGuiCol_ScrollbarBg] = rgb(30, 31, 34, 0);
    c[ImGuiCol_ScrollbarGrab] = rgb(66, 68, 73);
    c[ImGuiCol_ScrollbarGrabHovered] = rgb(84, 87, 93);
    c[ImGuiCol_ScrollbarGrabActive] = rgb(100, 104, 111);
    c[ImGuiCol_CheckMark] = rgb(110, 168, 236);
    c[ImGuiCol_SliderGrab] = kAccent;
    c[ImGuiCol_SliderGrabActive] = rgb(90, 150, 222);
    c[ImGuiCol_Button] = rgb(48, 50, 55);
    c[ImGuiCol_ButtonHovered] = rgb(60, 63, 69);
    c[ImGuiCol_ButtonActive] = rgb(52, 98, 160);
    c[ImGuiCol_Header] = rgb(44, 76, 120);          // selected rows
    c[ImGuiCol_HeaderHovered] = rgb(48, 50, 55);
    c[ImGuiCol_HeaderActive] = rgb(52, 98, 160);
    c[ImGuiCol_Separator] = rgb(52, 54, 58);
    c[ImGuiCol_SeparatorHovered] = kAccent;
    c[ImGuiCol_SeparatorActive] = kAccent;
    c[ImGuiCol_ResizeGrip] = rgb(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripHovered] = rgb(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripActive] = rgb(0, 0, 0, 0);
    c[ImGuiCol_TextSelectedBg] = rgb(52, 98, 160, 0.6f);
    c[ImGuiCol_NavHighlight] = kAccent;
}

namespace {

// Reads a whole font file, or says why not. A file that is not TrueType would trip an assertion inside the atlas
// builder, so the signature is checked here.
std::optional<std::string> read_font(const std::string& path, std::vector<unsigned char>& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "cannot open the font file " + path + ": " + std::strerror(errno);
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return "cannot read the font file " + path;
    const bool truetype = out.size() >= 12 && ((out[0] == 0 && out[1] == 1 && out[2] == 0 && out[3] == 0) ||
                                               std::memcmp(out.data(), "true", 4) == 0);
    if (!truetype) return "the font file " + path + " is not a TrueType font";
    return std::nullopt;
}

// Adds `file` at `size`, with the extra characters when `extended`; those DejaVu lacks come from the fallback,
// merged into the same font (the atlas keeps the glyph of the first source that has one).
//
// The atlas copies a font file it does not own for every font added (some twenty copies of DejaVu Sans, 15 MB written
// before anything is baked), so it is told that it owns the file, which it then takes as it is, and told otherwise
// right after, so that it never frees what `fonts.files` holds.
ImFont* add_font(ImFontAtlas& atlas, Fonts& fonts, std::vector<unsigned char>& file, float size, bool extended) {
    const auto add = [&](std::vector<unsigned char>& data, ImFontConfig& config, const ImWchar* ranges) {
        config.FontDataOwnedByAtlas = true;
        ImFont* font = atlas.AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), size, &config, ranges);
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        return font;
    };
    ImFontConfig config;
    ImFont* font = add(file, config, extended ? fonts.extended_ranges.Data : fonts.base_ranges.Data);
    std::vector<unsigned char>& fallback = fonts.files[3];
    if (extended && !fallback.empty() && fonts.extra_ranges.Size > 1) {  // a limited atlas may want none of them
        ImFontConfig merged;
        merged.MergeMode = true;
        add(fallback, merged, fonts.extra_ranges.Data);
    }
    return font;
}

// The median advance of the font's glyphs that take room on the 128-code-point page of `c`: its script's typical
// letter. 0 when the page has none.
float typical_advance(const ImFont& font, char32_t c) {
    std::vector<float> advances;
    for (const ImFontGlyph& glyph : font.Glyphs) {
        const char32_t other = glyph.Codepoint;
        if (other >> 7 == c >> 7 && glyph.AdvanceX > 0 && !is_nonspacing_mark(other))
            advances.push_back(glyph.AdvanceX);
    }
    if (advances.empty()) return 0;
    std::nth_element(advances.begin(), advances.begin() + static_cast<std::ptrdiff_t>(advances.size() / 2),
                     advances.end());
    return advances[advances.size() / 2];
}

// Marks that combine with the letter before them (accents, Hebrew points, Arabic vowel signs) are drawn over that
// letter and move the pen on by nothing. Without text shaping, fonts place them in one of three ways, all ending
// up so:
// - DejaVu Sans's Latin and Cyrillic accents: no advance, the ink left of the pen, over the letter before. Kept.
// - Monospace and CJK fonts: an advance of a whole cell, the mark inside it, which would show as a character of its
//   own. Moved back by that advance, over the cell before.
// - DejaVu Sans's Hebrew and Arabic marks: no advance, the ink right of the pen, measured from the letter's left
//   edge, where right-to-left drawing leaves the pen after the letter. Drawn left to right, the pen is at the
//   letter's right edge instead: moved back by the width of the script's typical letter, so a centred point stays
//   centred over most letters and a side one (the shin dot, right; the sin dot, left) keeps its side.
void place_marks(ImFont& font) {
    std::vector<std::pair<char32_t, float>> typical;  // per page met, its typical advance
    bool moved = false;
    for (ImFontGlyph& glyph : font.Glyphs) {
        if (!is_nonspacing_mark(glyph.Codepoint)) continue;
        float shift = -glyph.AdvanceX;
        const float centre = (glyph.X0 + glyph.X1) / 2 + shift;
        if (centre > 0) {
            const char32_t page = glyph.Codepoint >> 7;
            auto it = std::find_if(typical.begin(), typical.end(), [&](const auto& t) { return t.first == page; });
            if (it == typical.end()) it = typical.insert(typical.end(), {page, typical_advance(font, glyph.Codepoint)});
            // A page without letters: the ink as far left of the pen as it was right.
            shift -= it->second > 0 ? it->second : 2 * centre;
        }
        glyph.X0 += shift;
        glyph.X1 += shift;
        glyph.AdvanceX = 0;
        moved = true;
    }
    if (moved) font.BuildLookupTable();  // the advances are also kept per character, for measuring text
}

// The 128-code-point pages a limited atlas bakes (FontOptions::only_pages_of), one bit each; every page without it.
class Pages {
public:
    explicit Pages(const std::optional<std::vector<char32_t>>& only) : all_(!only) {
        if (all_) return;
        wanted_[0] = true;  // ASCII: the replacement glyph '?' and the space
        for (const char32_t c : *only)
            if (c <= kLastGlyph) wanted_[c >> 7] = true;
    }
    bool has(char32_t c) const { return all_ || (c <= kLastGlyph && wanted_[c >> 7]); }

private:
    bool all_;
    std::array<bool, (kLastGlyph >> 7) + 1> wanted_{};
};

void add_range(ImFontGlyphRangesBuilder& builder, char32_t first, char32_t last, const Pages& pages) {
    for (char32_t c = first; c <= last; ++c)
        if (pages.has(c)) builder.AddChar(static_cast<ImWchar>(c));
}

}  // namespace

std::optional<std::string> load_fonts(ImFontAtlas& atlas, const FontOptions& options, Fonts& fonts) {
    const char* names[] = {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"};
    fonts.files.resize(4);
    for (int i = 0; i < 3; ++i) {
        if (auto error = read_font(options.directory + "/" + names[i], fonts.files[i])) return error;
    }

    // The extra characters are counted whether or not their pages are baked: their number decides which sizes
    // hold them, and so which font draws a text.
    const Pages pages(options.only_pages_of);
    ImFontGlyphRangesBuilder base, extra, counted;
    for (const CodeRange& r : kBaseGlyphs) add_range(base, r.first, r.last, pages);
    size_t extra_count = 0;
    for (const char32_t c : options.extra_glyphs) {
        if (extra_count == kExtraGlyphLimit) break;
        if (c < 0x20 || c > kLastGlyph || is_base_glyph(c) || counted.GetBit(c)) continue;
        counted.AddChar(static_cast<ImWchar>(c));
        if (pages.has(c)) extra.AddChar(static_cast<ImWchar>(c));
        ++extra_count;
    }
    base.BuildRanges(&fonts.base_ranges);
    extra.BuildRanges(&fonts.extra_ranges);
    for (const CodeRange& r : kBaseGlyphs) add_range(extra, r.first, r.last, pages);
    extra.BuildRanges(&fonts.extended_ranges);
    const bool extended = extra_count > 0;
    // Without the fallback, the extra characters DejaVu lacks show as the replacement glyph.
    if (extended && read_font(options.fallback, fonts.files[3])) fonts.files[3].clear();
    fonts.extras_up_to = extended ? extra_glyphs_up_to(extra_count) : 0;

    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    // FreeType with the fonts' own hinting: stems land on whole pixels, so small text is crisp (stb_truetype,
    // ImGui's default, has no hinting and leaves 12-point stems grey across two columns).
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    // The canvas sizes baked, per family: all of them up to the largest, or those that draw the given texts.
    std::vector<float> sizes;
    for (float size : kBakedSizes)
        if (size <= std::max(options.largest_canvas_size, kUiTextSize)) sizes.push_back(size);
    const auto drawing = [&](float size) {  // the baked size Fonts::pick takes for text of `size`
        for (float baked : sizes)
            if (baked >= size) return baked;
        return sizes.back();
    };
    std::vector<float> proportional = sizes, monospace = sizes;
    if (options.only_sizes_for) {
        proportional.assign(1, kUiTextSize);
        monospace.clear();
        for (const auto& [family, size] : *options.only_sizes_for) {
            (family == FontFamily::Monospace ? monospace : proportional).push_back(drawing(size));
            // A text beyond ASCII may be drawn from the proportional size nearest it that holds the extra ones.
            if (fonts.extras_up_to > 0) proportional.push_back(drawing(std::min(size, fonts.extras_up_to)));
        }
        if (monospace.empty()) monospace.push_back(kUiTextSize);  // pick() needs one of each family
    }
    const auto baked = [](const std::vector<float>& set, float size) {
        return std::find(set.begin(), set.end(), size) != set.end();
    };
    // The first font added is ImGui's default, used by the panels.
    fonts.ui = add_font(atlas, fonts, fonts.files[0], kUiTextSize, extended);
    fonts.proportional.emplace_back(kUiTextSize, fonts.ui);
    for (float size : sizes) {
        if (size != kUiTextSize && baked(proportional, size))
            fonts.proportional.emplace_back(size, add_font(atlas, fonts, fonts.files[0], size,
                                                           extended && size <= fonts.extras_up_to));
        if (baked(monospace, size)) fonts.monospace.emplace_back(size, add_font(atlas, fonts, fonts.files[1], size, false));
    }
    std::sort(fonts.proportional.begin(), fonts.proportional.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    fonts.small = fonts.pick(FontFamily::Proportional, kSmallTextSize);
    fonts.heading = add_font(atlas, fonts, fonts.files[2], kHeadingTextSize, extended);
    if (!atlas.Build()) return "the font atlas could not be built from " + options.directory;
    for (ImFont* font : atlas.Fonts) place_marks(*font);
    return std::nullopt;
}

// How `font` draws `c`; none when it falls back to its replacement glyph.
std::optional<GlyphInfo> glyph_of(const ImFont& font, char32_t c) {
    if (c > kLastGlyph) return std::nullopt;
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(static_cast<ImWchar>(c));
    if (glyph == nullptr) return std::nullopt;
    return GlyphInfo{font.FontSize, glyph->AdvanceX, glyph->X0, glyph->X1};
}

std::string_view bounded_text(const ImFont& font, std::string_view text, size_t max_bytes, std::string& scratch) {
    // Whether the character leaves the pen where it was (control characters are not drawn as glyphs).
    const auto keeps_pen = [&](const Utf8Char& d) {
        return d.length > 0 && d.c >= 0x20 && d.c <= kLastGlyph && font.GetCharAdvance(static_cast<ImWchar>(d.c)) == 0;
    };
    // Most texts pass unchanged: ASCII moves the pen on, and only beyond it is a character looked up.
    bool cut = text.size() > max_bytes;
    for (size_t at = 0, run = 0; at < text.size() && !cut;) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at, run = 0;
            continue;
        }
        const Utf8Char d = decode_utf8(text, at);
        at += std::max<size_t>(d.length, 1);
        run = keeps_pen(d) ? run + 1 : 0;
        cut = run > kStackedMarks;
    }
    if (!cut) return text;

    scratch.clear();
    for (size_t at = 0, run = 0; at < text.size();) {
        const Utf8Char d = static_cast<unsigned char>(text[at]) < 0x80 ? Utf8Char{static_cast<char32_t>(text[at]), 1}
                                                                        : decode_utf8(text, at);
        const size_t length = std::max<size_t>(d.length, 1);
        run = keeps_pen(d) ? run + 1 : 0;
        if (run <= kStackedMarks) {
            if (scratch.size() + length > max_bytes) break;
            scratch.append(text.substr(at, length));
        }
        at += length;
    }
    return scratch;
}

}  // namespace viewer
