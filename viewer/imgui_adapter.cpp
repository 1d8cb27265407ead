// The toolkit adapter: the one file that includes Dear ImGui, GLFW, Xlib and OpenGL. It runs the window (GLFW shell,
// OpenGL 3.2 core context, ImGui with its GLFW and OpenGL 3 back ends, Xlib's error handlers while the window runs),
// turns pointer events into a FrameInput, implements the Ui facade over ImGui widgets and paints DrawLists into
// ImGui's draw lists.
//
// [SECTION] Look: sizes, colours, fonts
// [SECTION] Painter: DrawList -> ImDrawList
// [SECTION] Ui facade
// [SECTION] Window: shell, context, event loop

#include "viewer/window.hpp"

#include "viewer/glyphs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <dlfcn.h>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>  // also brings the OpenGL 1 header for glViewport, glClear
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>  // TreeNodeBehaviorIsOpen, TreePushOverrideID: headers laid out without drawing
#include <imgui_stdlib.h>
#include <poll.h>
// Last: Xlib's header defines many short macros (None, Success, Bool, ...).
#include <X11/Xlib.h>

// GLFW's connection to the X server, when GLFW runs on X11. Weak, so that a GLFW built for another window system
// still loads: the address is then null.
extern "C" Display* glfwGetX11Display(void) __attribute__((weak));

namespace viewer {
namespace {

// =====================================================================================================================
// [SECTION] Look: sizes, colours, fonts
// =====================================================================================================================

constexpr float kMinPanelWidth = 96;     // points: a side panel is never narrower
constexpr float kSplitterWidth = 5;      // points: the draggable bar between a side panel and the canvas
constexpr int kSettleFrames = 3;         // frames drawn after each burst of input, so hover and release settle
constexpr int kMeasureFrames = 2;        // frames drawn but not shown when the window opens, to settle the layout
constexpr float kPointsPerNotch = 50;    // scroll delta handed to the app per wheel notch
constexpr int kInterruptedEveryMs = 50;  // how often a waiting window asks WindowOptions::interrupted

constexpr float kUiTextSize = 15;       // body text of the panels
constexpr float kSmallTextSize = 13;    // small labels
constexpr float kHeadingTextSize = 16;  // headings, in bold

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

ImVec4 rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }

constexpr float kCanvasBackground[3] = {18 / 255.0f, 18 / 255.0f, 20 / 255.0f};  // the colour windows are cleared to
constexpr ImU32 kSplitterIdle = IM_COL32(44, 45, 49, 255);
constexpr ImU32 kSplitterHot = IM_COL32(66, 128, 204, 255);
const ImVec4 kAccent = rgb(66, 128, 204);
const ImVec4 kSmallText = rgb(150, 154, 160);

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
ImFont* add_font(ImFontAtlas& atlas, Fonts& fonts, std::vector<unsigned char>& file, float size, bool extended) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    const ImWchar* ranges = extended ? fonts.extended_ranges.Data : fonts.base_ranges.Data;
    ImFont* font = atlas.AddFontFromMemoryTTF(file.data(), static_cast<int>(file.size()), size, &config, ranges);
    std::vector<unsigned char>& fallback = fonts.files[3];
    if (extended && !fallback.empty()) {
        ImFontConfig merged;
        merged.FontDataOwnedByAtlas = false;
        merged.MergeMode = true;
        atlas.AddFontFromMemoryTTF(fallback.data(), static_cast<int>(fallback.size()), size, &merged,
                                   fonts.extra_ranges.Data);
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

void add_range(ImFontGlyphRangesBuilder& builder, char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) builder.AddChar(static_cast<ImWchar>(c));
}

std::optional<std::string> load_fonts(ImFontAtlas& atlas, const FontOptions& options, Fonts& fonts) {
    const char* names[] = {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"};
    fonts.files.resize(4);
    for (int i = 0; i < 3; ++i) {
        if (auto error = read_font(options.directory + "/" + names[i], fonts.files[i])) return error;
    }

    ImFontGlyphRangesBuilder base, extra;
    for (const CodeRange& r : kBaseGlyphs) add_range(base, r.first, r.last);
    size_t extra_count = 0;
    for (const char32_t c : options.extra_glyphs) {
        if (extra_count == kExtraGlyphLimit) break;
        if (c < 0x20 || c > kLastGlyph || is_base_glyph(c) || extra.GetBit(c)) continue;
        extra.AddChar(static_cast<ImWchar>(c));
        ++extra_count;
    }
    base.BuildRanges(&fonts.base_ranges);
    extra.BuildRanges(&fonts.extra_ranges);
    for (const CodeRange& r : kBaseGlyphs) add_range(extra, r.first, r.last);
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
    // The first font added is ImGui's default, used by the panels.
    fonts.ui = add_font(atlas, fonts, fonts.files[0], kUiTextSize, extended);
    fonts.proportional.emplace_back(kUiTextSize, fonts.ui);
    for (float size : kBakedSizes) {
        if (size != kUiTextSize)
            fonts.proportional.emplace_back(size, add_font(atlas, fonts, fonts.files[0], size,
                                                           extended && size <= fonts.extras_up_to));
        fonts.monospace.emplace_back(size, add_font(atlas, fonts, fonts.files[1], size, false));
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

// =====================================================================================================================
// [SECTION] Painter: DrawList -> ImDrawList
// =====================================================================================================================

// ImGui blends straight (unassociated) alpha; our colours are premultiplied, so channels are divided back out.
ImU32 to_imgui(Rgba c) {
    if (c.a == 0) return 0;
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    auto unmultiply = [a = unsigned{c.a}](uint8_t v) { return std::min(255u, (v * 255u + a / 2) / a); };
    return IM_COL32(unmultiply(c.r), unmultiply(c.g), unmultiply(c.b), c.a);
}

ImVec2 to_imgui(Point p) { return {p.x, p.y}; }

// The canvas's picture as a texture, uploaded again only when its version changes: a frame that only moves the
// pointer shows the same texture. Without a window (`gpu` false) nothing is uploaded and the picture costs its
// quad only.
struct ImageTexture {
    bool gpu = false;
    GLuint id = 0;
    uint32_t width = 0, height = 0;
    uint64_t version = 0;
    bool loaded = false;

    ImTextureID get(const ImageCmd& c) {
        if (!gpu) return ImGui::GetIO().Fonts->TexID;
        if (id == 0) {
            glGenTextures(1, &id);
            glBindTexture(GL_TEXTURE_2D, id);
            // One texel per pixel, never blended with its neighbours: the picture is drawn at its own size.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        if (!loaded || c.version != version || c.width != width || c.height != height) {
            glBindTexture(GL_TEXTURE_2D, id);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            if (!loaded || c.width != width || c.height != height) {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(c.width), static_cast<GLsizei>(c.height), 0,
                             GL_RGBA, GL_UNSIGNED_BYTE, c.pixels);
            } else {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(c.width), static_cast<GLsizei>(c.height),
                                GL_RGBA, GL_UNSIGNED_BYTE, c.pixels);
            }
            width = c.width, height = c.height, version = c.version, loaded = true;
        }
        return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id));
    }

    // Needs the context the texture was made in to be current.
    void release() {
        if (id != 0) glDeleteTextures(1, &id);
        id = 0;
        loaded = false;
    }
};

// The picture's pixels are premultiplied; ImGui's renderer blends straight alpha. This switches the blend for the
// picture's draw command, and ImDrawCallback_ResetRenderState switches it back after.
void blend_premultiplied(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

class Painter {
public:
    ImageTexture image_texture;

    // Paints `list` into `target`, clipped to `canvas` and the list's own clip.
    void paint(const DrawList& list, const Rect& canvas, ImDrawList& target, const Fonts& fonts) {
        const Rect clip{{std::max(canvas.min.x, list.clip.min.x), std::max(canvas.min.y, list.clip.min.y)},
                        {std::min(canvas.max.x, list.clip.max.x), std::min(canvas.max.y, list.clip.max.y)}};
        if (clip.is_empty() || list.empty()) return;
        target.PushClipRect(to_imgui(clip.min), to_imgui(clip.max), true);
        ImDrawList& dl = target;
        list.visit([&](const auto& cmd) { draw(dl, list, fonts, cmd); });
        target.PopClipRect();
    }

private:
    // Most vertices one reservation may hold: ImGui's indices are 16-bit, relative to a vertex offset that it moves
    // forward between reservations (the back end honours it, see run_window). ImGui's own shapes reserve all
    // their vertices at once, so long ones are cut to fit: a stroke takes up to 4 vertices per point, a convex fill
    // 2; texts are cut into lines past kTextBytes.
    static constexpr size_t kChunkVertices = 65535;
    static constexpr size_t kStrokePoints = kChunkVertices / 4;
    static constexpr size_t kConvexPoints = kChunkVertices / 2;
    static constexpr size_t kTextBytes = 4096;

    // A stroke of one point or less runs through pixel centres: on a pixel boundary it would be spread over two
    // pixels at half strength, dim and blurred. The move is less than a pixel, towards the lower right.
    static ImVec2 stroke_point(Point p, float width) {
        if (width > 1) return to_imgui(p);
        return {std::floor(p.x) + 0.5f, std::floor(p.y) + 0.5f};
    }

    void draw(ImDrawList& dl, const DrawList&, const Fonts&, const LineCmd& c) {
        if (!(c.width > 0)) return;
        dl.PathLineTo(stroke_point(c.a, c.width));
        dl.PathLineTo(stroke_point(c.b, c.width));
        dl.PathStroke(to_imgui(c.colour), ImDrawFlags_None, c.width);
    }

    void draw(ImDrawList& dl, const DrawList&, const Fonts&, const RectCmd& c) {
        const float radius = std::max(0.0f, c.corner_radius);
        if (c.fill.a != 0) dl.AddRectFilled(to_imgui(c.box.min), to_imgui(c.box.max), to_imgui(c.fill), radius);
        if (c.stroke.a != 0 && c.stroke_width > 0) {
            // PathRect, not AddRect: AddRect moves the outline half a pixel inwards.
            dl.PathRect(stroke_point(c.box.min, c.stroke_width), stroke_point(c.box.max, c.stroke_width), radius);
            dl.PathStroke(to_imgui(c.stroke), ImDrawFlags_Closed, c.stroke_width);
        }
    }

    void draw(ImDrawList& dl, const DrawList& list, const Fonts&, const PolylineCmd& c) {
        const auto points = list.points_of(c);
        const size_t n = points.size();
        scratch_points_.resize(n);
        std::transform(points.begin(), points.end(), scratch_points_.begin(), [](Point p) { return to_imgui(p); });
        if (c.fill.a != 0 && n >= 3) {
            if (n <= kConvexPoints) {
                dl.AddConvexPolyFilled(scratch_points_.data(), static_cast<int>(n), to_imgui(c.fill));
            } else {
                // Too many for one reservation: the same area as a fan of triangles, which splits freely.
                fan_.clear();
                for (uint32_t i = 1; i + 1 < n; ++i) fan_.insert(fan_.end(), {0, i, i + 1});
                const ImU32 fill = to_imgui(c.fill);
                triangles(dl, points, fan_, [fill](uint32_t) { return fill; });
            }
        }
        if (c.stroke.a == 0 || !(c.stroke_width > 0) || n < 2) return;
        if (c.stroke_width <= 1) {
            std::transform(points.begin(), points.end(), scratch_points_.begin(),
                           [&](Point p) { return stroke_point(p, c.stroke_width); });
        }
        const ImU32 stroke = to_imgui(c.stroke);
        if (n <= kStrokePoints) {
            dl.AddPolyline(scratch_points_.data(), static_cast<int>(n), stroke, c.closed ? ImDrawFlags_Closed : 0,
                           c.stroke_width);
            return;
        }
        // Pieces that share their end points (joined there without a mitre), and the closing segment on its own.
        for (size_t first = 0; first + 1 < n; first += kStrokePoints - 1) {
            const size_t count = std::min(kStrokePoints, n - first);
            dl.AddPolyline(scratch_points_.data() + first, static_cast<int>(count), stroke, 0, c.stroke_width);
        }
        if (c.closed) {
            const ImVec2 closing[] = {scratch_points_.back(), scratch_points_.front()};
            dl.AddPolyline(closing, 2, stroke, 0, c.stroke_width);
        }
    }

    void draw(ImDrawList& dl, const DrawList&, const Fonts&, const ImageCmd& c) {
        if (c.width == 0 || c.height == 0 || c.pixels == nullptr || c.shown.is_empty()) return;
        const ImTextureID texture = image_texture.get(c);
        dl.AddCallback(blend_premultiplied, nullptr);
        const float w = c.box.width(), h = c.box.height();
        const ImVec2 uv0{(c.shown.min.x - c.box.min.x) / w, (c.shown.min.y - c.box.min.y) / h};
        const ImVec2 uv1{(c.shown.max.x - c.box.min.x) / w, (c.shown.max.y - c.box.min.y) / h};
        dl.AddImage(texture, to_imgui(c.shown.min), to_imgui(c.shown.max), uv0, uv1);
        dl.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }

    void draw(ImDrawList& dl, const DrawList&, const Fonts&, const CircleCmd& c) {
        if (c.radius > 0) dl.AddCircleFilled(to_imgui(c.centre), c.radius, to_imgui(c.colour));
    }

    void draw(ImDrawList& dl, const DrawList& list, const Fonts& fonts, const TextCmd& c) {
        if (!(c.size > 0) || c.length == 0) return;
        const std::string_view text = list.text_of(c);
        ImFont* font = fonts.pick(c.family, c.size, text);
        ImVec2 at = to_imgui(c.position);
        if (c.anchor != TextAnchor::TopLeft) {
            const ImVec2 extent = font->CalcTextSizeA(c.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
            at.y -= extent.y;
            if (c.anchor == TextAnchor::BottomRight) at.x -= extent.x;
        }
        const ImU32 colour = to_imgui(c.colour);
        if (text.size() <= kTextBytes) {
            dl.AddText(font, c.size, at, colour, text.data(), text.data() + text.size());
            return;
        }
        // ImGui reserves four vertices per byte of what remains of a text, and numbers the visible ones within that
        // reservation: a long text goes out a line at a time (a line cannot show 16,000 glyphs on any screen).
        size_t line_start = 0;
        for (float y = at.y; line_start <= text.size(); y += c.size) {
            const size_t line_end = std::min(text.find('\n', line_start), text.size());
            dl.AddText(font, c.size, {at.x, y}, colour, text.data() + line_start, text.data() + line_end);
            line_start = line_end + 1;
        }
    }

    void draw(ImDrawList& dl, const DrawList& list, const Fonts&, const MeshCmd& c) {
        const auto colours = list.colours_of(c);
        if (c.per_vertex_colour) {
            triangles(dl, list.positions_of(c), list.indices_of(c), [&](uint32_t v) { return to_imgui(colours[v]); });
        } else {
            const ImU32 colour = to_imgui(colours[0]);
            triangles(dl, list.positions_of(c), list.indices_of(c), [colour](uint32_t) { return colour; });
        }
    }

    // Flat triangles through `indices` (valid indices into `positions`, three per triangle), in the colours
    // `colour_of(vertex)`, drawn with the atlas's white pixel so that the colours come out exactly.
    template <class ColourOf>
    void triangles(ImDrawList& dl, std::span<const Point> positions, std::span<const uint32_t> indices,
                   ColourOf colour_of) {
        if (indices.empty()) return;
        const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
        if (positions.size() <= kChunkVertices) {
            dl.PrimReserve(static_cast<int>(indices.size()), static_cast<int>(positions.size()));
            const unsigned base = dl._VtxCurrentIdx;  // read after the reservation, which may restart it at 0
            for (uint32_t v = 0; v < positions.size(); ++v) dl.PrimWriteVtx(to_imgui(positions[v]), uv, colour_of(v));
            for (uint32_t i : indices) dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
            return;
        }

        // A larger mesh goes out in runs of whole triangles that touch at most kChunkVertices distinct vertices,
        // each vertex renumbered within its run. `stamp_` marks the vertices already in the current run; bumping
        // `generation_` empties it without touching the array.
        if (stamp_.size() < positions.size()) {
            stamp_.resize(positions.size(), 0);
            local_.resize(positions.size());
        }
        const size_t triangles = indices.size() / 3;
        size_t t = 0;
        while (t < triangles) {
            if (++generation_ == 0) {
                std::fill(stamp_.begin(), stamp_.end(), 0);
                generation_ = 1;
            }
            run_vertices_.clear();
            size_t end = t;
            for (; end < triangles; ++end) {
                const uint32_t* tri = &indices[end * 3];
                size_t fresh = 0;
                for (int k = 0; k < 3; ++k) {
                    const bool repeat = (k > 0 && tri[k] == tri[0]) || (k == 2 && tri[2] == tri[1]);
                    if (stamp_[tri[k]] != generation_ && !repeat) ++fresh;
                }
                if (run_vertices_.size() + fresh > kChunkVertices) break;
                for (int k = 0; k < 3; ++k) {
                    if (stamp_[tri[k]] == generation_) continue;
                    stamp_[tri[k]] = generation_;
                    local_[tri[k]] = static_cast<uint32_t>(run_vertices_.size());
                    run_vertices_.push_back(tri[k]);
                }
            }
            dl.PrimReserve(static_cast<int>((end - t) * 3), static_cast<int>(run_vertices_.size()));
            const unsigned base = dl._VtxCurrentIdx;
            for (uint32_t v : run_vertices_) dl.PrimWriteVtx(to_imgui(positions[v]), uv, colour_of(v));
            for (size_t i = t * 3; i < end * 3; ++i) dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + local_[indices[i]]));
            t = end;
        }
    }

    // Scratch kept across frames; cleared, never shrunk.
    std::vector<ImVec2> scratch_points_;
    std::vector<uint32_t> fan_;           // triangles of a large convex fill
    std::vector<uint32_t> stamp_;         // per mesh vertex: the run generation that last took it
    std::vector<uint32_t> local_;         // per mesh vertex: its number within that run
    std::vector<uint32_t> run_vertices_;  // the current run's vertices, in local order
    uint32_t generation_ = 0;
};

}  // namespace

// =====================================================================================================================
// [SECTION] Ui facade
// =====================================================================================================================

struct UiState {
    const Fonts* fonts = nullptr;
    ImVec2 display;                                     // window size in points
    float left_edge = 0;                                // where the next left panel starts this frame
    float right_edge = 0;                               // where the next right panel ends this frame
    std::unordered_map<ImGuiID, float> panel_widths;    // per panel id: its width in points
    std::unordered_map<ImGuiID, float> content_heights; // per scroll area: its content height last frame
    float splitter_grab = 0;                            // pointer x minus the dragged splitter's left edge
    bool in_row = false;                                // inside Ui::horizontal
    bool row_started = false;                           // the row has an item: the next one goes beside it
    std::vector<std::pair<bool, bool>> open_headers;    // per header begun and not ended: in_row, row_started
    float pending_skip = 0;                             // height skipped since the last widget drawn
    size_t headers_drawn = 0;                           // this frame: collapsing headers drawn
    size_t headers_skipped = 0;                         // this frame: collapsing headers laid out, not drawn
    size_t deepest_open = 0;                            // this frame: most headers open at once
    std::string label;                                  // scratch: labels as C strings
    // Set by OffscreenUi for tests.
    bool open_every_header = false;
    const std::function<bool(std::string_view)>* open_if = nullptr;  // headers to open as a click would
    bool clip = true;                                   // false: every row counts as in view
    float test_scroll = -1;                             // where scroll areas are scrolled to, when >= 0
    std::vector<OffscreenUi::Frame::Widget>* drawn = nullptr;  // widgets drawn
    std::vector<std::string_view> areas;                // the scroll areas around the next widget, while recording
    std::vector<OffscreenUi::Frame::Area>* areas_seen = nullptr;  // each scroll area

    Ui ui() { return Ui(*this); }

    void begin_frame(ImVec2 size) {
        display = size;
        left_edge = 0;
        right_edge = size.x;
        in_row = row_started = false;
        open_headers.clear();
        pending_skip = 0;
        areas.clear();
        headers_drawn = headers_skipped = deepest_open = 0;
    }

    // Takes the height skipped since the last widget, in one item (the region's content ends below it).
    void flush() {
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        if (pending_skip > spacing) ImGui::Dummy({0, pending_skip - spacing});
        pending_skip = 0;
    }

    // Puts the next item beside the previous one inside a row, or below what was skipped.
    void place() {
        if (pending_skip > 0) flush();
        if (in_row && std::exchange(row_started, true)) ImGui::SameLine();
    }

    // For tests: what is about to be drawn, with the top of its row in the region's content.
    void note(std::string_view text) {
        if (drawn) drawn->push_back({std::string(areas.empty() ? "" : areas.back()), std::string(text), ImGui::GetCursorPosY()});
    }

    // ImGui reads "##" in a label as the start of a hidden id; a zero-width space between the two keeps the text
    // literal (the id, derived from the label, still differs from any real "##" label).
    const char* c_label(std::string_view text) {
        label.assign(text);
        for (size_t at = label.find("##"); at != std::string::npos; at = label.find("##", at + 4)) {
            label.insert(at + 1, "\xE2\x80\x8B");
        }
        return label.c_str();
    }

    // Runs a body as a column of its own: rows do not leak into nested regions, nor out of them.
    void column(Body body) {
        const bool saved_in_row = std::exchange(in_row, false);
        const bool saved_started = row_started;
        struct Restore {
            UiState& s;
            bool in_row, started;
            ~Restore() { s.in_row = in_row, s.row_started = started; }
        } restore{*this, saved_in_row, saved_started};
        body();
    }
};

namespace {

Rect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return {{min.x, min.y}, {max.x, max.y}};
}

Response item_response(bool clicked, bool changed) {
    return {clicked, changed, ImGui::IsItemHovered(), item_rect()};
}

// Scope guards for ImGui's begin/end pairs, so an exception from a body leaves the stacks balanced.
struct PopId {
    ~PopId() { ImGui::PopID(); }
};
struct EndChild {
    ~EndChild() { ImGui::EndChild(); }
};

}  // namespace

void Ui::side_panel(Side side, std::string_view id, float default_width, Body body) {
    UiState& s = state_;
    ImGui::PushID(id.data(), id.data() + id.size());
    PopId pop_id;
    float& width = s.panel_widths.try_emplace(ImGui::GetID("##panel"), std::max(default_width, kMinPanelWidth))
                       .first->second;
    const float height = s.display.y;
    const bool left = side == Side::Left;
    // Where the splitter bar starts for a panel of width w, given the space that earlier panels left.
    auto bar_x = [&](float w) { return left ? s.left_edge + w : s.right_edge - w - kSplitterWidth; };
    // Shown no wider than the window allows, but the remembered width stays what the user chose.
    const float room = std::max(kMinPanelWidth, s.right_edge - s.left_edge - kSplitterWidth);
    float shown = std::min(width, room);

    ImGui::SetCursorScreenPos({bar_x(shown), 0});
    ImGui::InvisibleButton("##splitter", {kSplitterWidth, std::max(height, 1.0f)});
    if (ImGui::IsItemActivated()) s.splitter_grab = ImGui::GetIO().MousePos.x - bar_x(shown);
    const bool dragging = ImGui::IsItemActive();
    if (dragging) {
        const float x = ImGui::GetIO().MousePos.x - s.splitter_grab;
        width = std::max(kMinPanelWidth, left ? x - s.left_edge : s.right_edge - kSplitterWidth - x);
        shown = std::min(width, room);
    }
    if (dragging || ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    const float bar = bar_x(shown);
    ImGui::GetWindowDrawList()->AddRectFilled({bar, 0}, {bar + kSplitterWidth, height},
                                              dragging || ImGui::IsItemHovered() ? kSplitterHot : kSplitterIdle);

    const float panel_x = left ? s.left_edge : bar + kSplitterWidth;
    if (left) {
        s.left_edge = bar + kSplitterWidth;
    } else {
        s.right_edge = bar;
    }
    ImGui::SetCursorScreenPos({panel_x, 0});
    ImGui::BeginChild("##panel", {shown, std::max(height, 1.0f)}, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    EndChild end_child;
    s.column(body);
    s.flush();
}

void Ui::horizontal(Body body) {
    UiState& s = state_;
    s.place();
    const bool saved_in_row = std::exchange(s.in_row, true);
    const bool saved_started = std::exchange(s.row_started, false);
    ImGui::BeginGroup();
    struct End {
        UiState& s;
        bool in_row, started;
        ~End() {
            ImGui::EndGroup();
            s.in_row = in_row;
            s.row_started = started;
        }
    } end{s, saved_in_row, saved_started};
    body();
}

void Ui::id_scope(std::string_view id, Body body) {
    ImGui::PushID(id.data(), id.data() + id.size());
    PopId pop_id;
    body();
}

void Ui::scroll_area(std::string_view id, float max_height, Body body) {
    UiState& s = state_;
    s.place();
    ImGui::PushID(id.data(), id.data() + id.size());
    PopId pop_id;
    const ImGuiID key = ImGui::GetID("##scroll");
    const float limit = max_height > 0 ? max_height : std::max(ImGui::GetContentRegionAvail().y, 3 * frame_height());
    // ImGui needs the height before the content exists, so it is last frame's content height (the first frame
    // takes the limit; the frames drawn after each input settle it).
    const auto known = s.content_heights.find(key);
    const float height = known == s.content_heights.end() ? limit : std::min(limit, known->second);
    ImGui::BeginChild("##scroll", {0, std::max(height, 1.0f)}, false);
    EndChild end_child;
    if (s.test_scroll >= 0) ImGui::SetScrollY(s.test_scroll);
    if (s.drawn) s.areas.push_back(id);
    struct Leave {
        UiState& s;
        ~Leave() {
            if (s.drawn) s.areas.pop_back();
        }
    } leave{s};
    s.column(body);
    s.flush();
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    s.content_heights[key] = std::max(content, 0.0f);
    if (s.areas_seen) {
        const float top = ImGui::GetScrollY();
        s.areas_seen->push_back({std::string(id), content, top, top + ImGui::GetWindowHeight()});
    }
}

Response Ui::collapsing(std::string_view text, std::string_view id, bool default_open, Body body) {
    Response response;
    if (begin_collapsing(text, id, default_open, response)) {
        struct End {
            Ui& ui;
            ~End() { ui.end_collapsing(); }
        } end{*this};
        body();
    }
    return response;
}

bool Ui::begin_collapsing(std::string_view text, std::string_view id, bool default_open, Response& response) {
    UiState& s = state_;
    s.place();
    s.label.assign(id.empty() ? text : id);
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_FramePadding;
    // Opening every header as if it were new leaves ImGui's state alone: setting each one's state would insert a
    // million entries into a sorted list, one at a time.
    if (default_open || s.open_every_header) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    if (s.open_if && (*s.open_if)(text)) ImGui::SetNextItemOpen(true);
    s.note(text);
    // The text goes through the format so that "##" in it is shown, not read as an id.
    const bool open = ImGui::TreeNodeEx(s.label.c_str(), flags, "%.*s", static_cast<int>(text.size()), text.data());
    response = item_response(ImGui::IsItemToggledOpen(), false);
    ++s.headers_drawn;
    // The body is a column of its own, as in `column`: rows do not leak into it, nor out of it.
    if (open) {
        s.open_headers.emplace_back(std::exchange(s.in_row, false), s.row_started);
        s.deepest_open = std::max(s.deepest_open, s.open_headers.size());
    }
    return open;
}

bool Ui::skip_collapsing(std::string_view text, std::string_view id, bool default_open) {
    UiState& s = state_;
    s.label.assign(id.empty() ? text : id);
    // The id and the open state as TreeNodeEx finds them; an open header pushes its id, as TreeNodeEx does, so
    // that the widgets of its body get the ids they would have under the drawn header.
    const ImGuiID key = ImGui::GetID(s.label.c_str());
    const bool open = s.open_every_header ||
                      ImGui::TreeNodeBehaviorIsOpen(key, default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    s.pending_skip += header_height();
    ++s.headers_skipped;
    if (open) {
        ImGui::TreePushOverrideID(key);
        s.open_headers.emplace_back(std::exchange(s.in_row, false), s.row_started);
        s.deepest_open = std::max(s.deepest_open, s.open_headers.size());
    }
    return open;
}

void Ui::end_collapsing() {
    UiState& s = state_;
    if (s.open_headers.empty()) return;  // unbalanced: nothing of ours is open
    ImGui::TreePop();
    std::tie(s.in_row, s.row_started) = s.open_headers.back();
    s.open_headers.pop_back();
}

void Ui::heading(std::string_view text) {
    state_.place();
    ImGui::PushFont(state_.fonts->heading);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopFont();
}

void Ui::label(std::string_view text) {
    state_.place();
    state_.note(text);
    if (state_.in_row) ImGui::AlignTextToFramePadding();  // level with fields and buttons in the same row
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void Ui::small_label(std::string_view text) {
    state_.place();
    state_.note(text);
    ImGui::PushFont(state_.fonts->small);
    ImGui::PushStyleColor(ImGuiCol_Text, kSmallText);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void Ui::separator() {
    state_.place();
    ImGui::Separator();
}

Response Ui::checkbox(std::string_view label, bool& value) {
    state_.place();
    const bool changed = ImGui::Checkbox(state_.c_label(label), &value);
    return item_response(changed, changed);
}

Response Ui::text_field(std::string_view id, std::string& value, float width) {
    state_.place();
    state_.label.assign("##");
    state_.label.append(id);
    ImGui::SetNextItemWidth(width > 0 ? width : -FLT_MIN);
    const bool changed = ImGui::InputText(state_.label.c_str(), &value);
    return item_response(ImGui::IsItemClicked(ImGuiMouseButton_Left), changed);
}

Response Ui::button(std::string_view label) {
    state_.place();
    const bool clicked = ImGui::Button(state_.c_label(label));
    return item_response(clicked, false);
}

Response Ui::selectable_button(std::string_view label, bool selected) {
    state_.place();
    state_.note(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? style.Colors[ImGuiCol_Header] : style.Colors[ImGuiCol_Button]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          selected ? style.Colors[ImGuiCol_HeaderActive] : style.Colors[ImGuiCol_ButtonHovered]);
    const bool clicked = ImGui::Button(state_.c_label(label));
    ImGui::PopStyleColor(2);
    return item_response(clicked, false);
}

Response Ui::selectable_label(std::string_view label, bool selected) {
    state_.place();
    state_.note(label);
    const bool clicked = ImGui::Selectable(state_.c_label(label), selected);
    return item_response(clicked, false);
}

Response Ui::swatch(Rgba colour, float size, float corner_radius) {
    state_.place();
    const float side = std::max(size, 1.0f);
    // In a row with framed widgets the square takes their height and sits centred on it.
    const float height = state_.in_row ? std::max(side, ImGui::GetFrameHeight()) : side;
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({side, height});
    at.y += std::floor((height - side) / 2);
    const ImVec2 max{at.x + side, at.y + side};
    ImGui::GetWindowDrawList()->AddRectFilled(at, max, to_imgui(colour), corner_radius);
    return {false, false, ImGui::IsItemHovered(), {{at.x, at.y}, {max.x, max.y}}};
}

void Ui::outline(Rect rect, float width, Rgba colour) {
    if (!(width > 0)) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathRect(to_imgui(rect.min), to_imgui(rect.max));
    dl->PathStroke(to_imgui(colour), ImDrawFlags_Closed, width);
}

float Ui::available_width() const {
    // Inside a row the next item goes beside the last one; SameLine is idempotent, so the item's own placement
    // lands on the same spot.
    if (state_.in_row && state_.row_started) ImGui::SameLine();
    return ImGui::GetContentRegionAvail().x;
}

float Ui::frame_height() const { return ImGui::GetFrameHeight(); }

float Ui::header_height() const { return ImGui::GetFrameHeightWithSpacing(); }

float Ui::label_height() const { return ImGui::GetTextLineHeightWithSpacing(); }

float Ui::small_label_height() const { return state_.fonts->small->FontSize + ImGui::GetStyle().ItemSpacing.y; }

float Ui::button_height() const { return ImGui::GetFrameHeightWithSpacing(); }

Ui::Span Ui::view_span() const {
    if (!state_.clip) return {-FLT_MAX, FLT_MAX};
    const float next = ImGui::GetCursorScreenPos().y + state_.pending_skip;
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    return {dl->GetClipRectMin().y - next, dl->GetClipRectMax().y - next};
}

void Ui::skip(float height) {
    if (height > 0) state_.pending_skip += height;
}

bool Ui::every_header_open() const { return state_.open_every_header; }

// =====================================================================================================================
// [SECTION] Presenting: only what changed
// =====================================================================================================================

namespace {

// Repaints only the parts of the window that changed. The triangles of a frame are compared with those of the frame
// shown before, and only the regions where some were added or taken away are cleared and drawn again (every
// triangle that reaches into them, in order, so overlaps come out as a full repaint would make them). A frame that
// changes nothing is not shown at all. With a software renderer the cost of a frame is in its pixels, and a pointer
// move changes a read-out's worth of them.
//
// Repainting part of a frame needs the rest of the last one kept. Where the window system can copy part of the back
// buffer to the window (GLX_MESA_copy_sub_buffer, as Mesa's software renderer offers), frames are painted into the
// back buffer, which is never swapped and so keeps its pixels, and the changed regions are copied out. Elsewhere
// they are painted into an offscreen buffer that is copied whole into the back buffer and swapped; without either,
// every changed frame is painted whole.
class Presenter {
public:
    // Looks up what the window system offers for `window`, whose context is current.
    void init(GLFWwindow* window) {
        const auto proc = [](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); };
        // GLFW's X11 accessors, looked up rather than linked: a GLFW built for Wayland alone lacks them.
        if (void* glfw = dlopen("libglfw.so.3", RTLD_LAZY | RTLD_NOLOAD)) {
            const auto display = reinterpret_cast<void* (*)()>(dlsym(glfw, "glfwGetX11Display"));
            const auto drawable = reinterpret_cast<unsigned long (*)(GLFWwindow*)>(dlsym(glfw, "glfwGetGLXWindow"));
            const auto copy = reinterpret_cast<CopySubBuffer>(proc("glXCopySubBufferMESA"));
            if (display && drawable && copy) {
                // Asking for the GLX window of an EGL context is an error GLFW reports; it would land in the
                // session's messages, so it is asked only with GLX's own function at hand.
                x_display_ = display();
                x_drawable_ = drawable(window);
                if (x_display_ != nullptr && x_drawable_ != 0) copy_sub_buffer_ = copy;
            }
            dlclose(glfw);
        }
        gen_framebuffers_ = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(proc("glGenFramebuffers"));
        delete_framebuffers_ = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(proc("glDeleteFramebuffers"));
        bind_framebuffer_ = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(proc("glBindFramebuffer"));
        framebuffer_texture_ = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(proc("glFramebufferTexture2D"));
        check_status_ = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(proc("glCheckFramebufferStatus"));
        blit_ = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(proc("glBlitFramebuffer"));
    }

    // Needs the context to be current.
    void release() {
        if (framebuffer_ != 0) delete_framebuffers_(1, &framebuffer_);
        if (colour_ != 0) glDeleteTextures(1, &colour_);
        framebuffer_ = colour_ = 0;
        width_ = height_ = 0;
        previous_.clear();
    }

    // The window's pixels were lost (uncovered, or shown anew): the next frame is painted and shown whole.
    void invalidate() { whole_ = true; }

    // Paints `data` for a framebuffer of width × height pixels and shows it; `image_version` is the version of the
    // canvas's picture, whose texture keeps its name when its pixels change. Shows nothing when nothing changed
    // since the last frame shown.
    void present(GLFWwindow* window, ImDrawData& data, int width, int height, uint64_t image_version) {
        if (width <= 0 || height <= 0) return;
        const bool fresh = ensure_target(width, height);
        collect(data, image_version);
        std::vector<Box> damage;
        if (!fresh && !whole_) changed_regions(damage);
        // A frame that cannot be painted in part is painted whole whenever anything in it changed.
        if (fresh || whole_ || (mode() == Mode::Whole && !damage.empty())) {
            damage.assign(1, {data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                              data.DisplayPos.y + data.DisplaySize.y});
        }
        std::swap(previous_, current_);
        if (damage.empty()) return;
        whole_ = false;

        if (mode() == Mode::Offscreen) bind_framebuffer_(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, width, height);
        glClearColor(kCanvasBackground[0], kCanvasBackground[1], kCanvasBackground[2], 1.0f);
        // Each region: cleared, then every command drawn clipped to it.
        clips_.clear();
        for (int n = 0; n < data.CmdListsCount; ++n)
            for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) clips_.push_back(cmd.ClipRect);
        std::vector<std::array<int, 4>> pixels;  // per region: x, y from the bottom, width, height
        const ImVec2 scale = data.FramebufferScale;
        for (const Box& region : damage) {
            const int x0 = std::clamp(static_cast<int>(std::floor((region.x0 - data.DisplayPos.x) * scale.x)), 0, width);
            const int x1 = std::clamp(static_cast<int>(std::ceil((region.x1 - data.DisplayPos.x) * scale.x)), 0, width);
            const int y0 = std::clamp(static_cast<int>(std::floor((region.y0 - data.DisplayPos.y) * scale.y)), 0, height);
            const int y1 = std::clamp(static_cast<int>(std::ceil((region.y1 - data.DisplayPos.y) * scale.y)), 0, height);
            if (x0 >= x1 || y0 >= y1) continue;
            pixels.push_back({x0, height - y1, x1 - x0, y1 - y0});
            glEnable(GL_SCISSOR_TEST);
            glScissor(x0, height - y1, x1 - x0, y1 - y0);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            size_t k = 0;
            for (int n = 0; n < data.CmdListsCount; ++n) {
                for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
                    const ImVec4 clip = clips_[k++];
                    cmd.ClipRect = {std::max(clip.x, region.x0), std::max(clip.y, region.y0),
                                    std::min(clip.z, region.x1), std::min(clip.w, region.y1)};
                }
            }
            ImGui_ImplOpenGL3_RenderDrawData(&data);
        }
        size_t k = 0;
        for (int n = 0; n < data.CmdListsCount; ++n)
            for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) cmd.ClipRect = clips_[k++];

        switch (mode()) {
        case Mode::CopyOut:
            for (const auto& [x, y, w, h] : pixels) copy_sub_buffer_(x_display_, x_drawable_, x, y, w, h);
            return;
        case Mode::Offscreen:
            bind_framebuffer_(GL_READ_FRAMEBUFFER, framebuffer_);
            bind_framebuffer_(GL_DRAW_FRAMEBUFFER, 0);
            blit_(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            bind_framebuffer_(GL_FRAMEBUFFER, 0);
            glfwSwapBuffers(window);
            return;
        case Mode::Whole: glfwSwapBuffers(window); return;
        }
    }

private:
    struct Box {
        float x0, y0, x1, y1;
    };
    // One triangle as drawn: everything that decides its pixels, hashed, and the box it can touch.
    struct Triangle {
        uint64_t key;
        Box box;
    };

    enum class Mode { CopyOut, Offscreen, Whole };
    Mode mode() const {
        if (copy_sub_buffer_ != nullptr) return Mode::CopyOut;
        return framebuffer_ != 0 ? Mode::Offscreen : Mode::Whole;
    }

    // Makes (or remakes, for a new size) the buffer frames are kept in; true when it holds nothing yet.
    bool ensure_target(int width, int height) {
        if (width == width_ && height == height_) return false;
        width_ = width, height_ = height;
        if (copy_sub_buffer_ != nullptr) return true;
        if (gen_framebuffers_ == nullptr || bind_framebuffer_ == nullptr || framebuffer_texture_ == nullptr ||
            check_status_ == nullptr || blit_ == nullptr || delete_framebuffers_ == nullptr)
            return true;
        if (colour_ == 0) glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (framebuffer_ == 0) gen_framebuffers_(1, &framebuffer_);
        bind_framebuffer_(GL_FRAMEBUFFER, framebuffer_);
        framebuffer_texture_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        const bool complete = check_status_(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        bind_framebuffer_(GL_FRAMEBUFFER, 0);
        if (!complete) {
            delete_framebuffers_(1, &framebuffer_);
            framebuffer_ = 0;
        }
        return true;
    }

    static uint64_t mix(uint64_t h, uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return h * 0xFF51AFD7ED558CCDull;
    }
    static uint64_t bits(float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    }

    // The frame's triangles, each with its window (the command list, which also fixes the order between windows),
    // texture, clip and vertices; the canvas's picture also with its version.
    void collect(const ImDrawData& data, uint64_t image_version) {
        current_.clear();
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& list = *data.CmdLists[n];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                if (cmd.UserCallback != nullptr) continue;
                uint64_t base = mix(static_cast<uint64_t>(n), reinterpret_cast<uintptr_t>(cmd.TextureId));
                if (cmd.TextureId != ImGui::GetIO().Fonts->TexID) base = mix(base, image_version);
                base = mix(mix(base, bits(cmd.ClipRect.x) | bits(cmd.ClipRect.y) << 32),
                           bits(cmd.ClipRect.z) | bits(cmd.ClipRect.w) << 32);
                for (unsigned e = 0; e + 3 <= cmd.ElemCount; e += 3) {
                    uint64_t key = base;
                    Box box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
                    for (unsigned v = 0; v < 3; ++v) {
                        const ImDrawVert& vertex = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + v)])];
                        key = mix(mix(key, bits(vertex.pos.x) | bits(vertex.pos.y) << 32),
                                  mix(bits(vertex.uv.x) | bits(vertex.uv.y) << 32, vertex.col));
                        box = {std::min(box.x0, vertex.pos.x), std::min(box.y0, vertex.pos.y),
                               std::max(box.x1, vertex.pos.x), std::max(box.y1, vertex.pos.y)};
                    }
                    box = {std::max(box.x0, cmd.ClipRect.x), std::max(box.y0, cmd.ClipRect.y),
                           std::min(box.x1, cmd.ClipRect.z), std::min(box.y1, cmd.ClipRect.w)};
                    if (box.x0 < box.x1 && box.y0 < box.y1) current_.push_back({key, box});
                }
            }
        }
        std::sort(current_.begin(), current_.end(), [](const Triangle& a, const Triangle& b) { return a.key < b.key; });
    }

    // The regions holding triangles of only one of the two frames, a few boxes, each grown to whole pixels and a
    // pixel more for anti-aliased edges; boxes near one another are merged.
    void changed_regions(std::vector<Box>& out) const {
        const auto add = [&](Box b) {
            b = {std::floor(b.x0) - 1, std::floor(b.y0) - 1, std::ceil(b.x1) + 1, std::ceil(b.y1) + 1};
            for (Box& o : out) {
                constexpr float kNear = 16;
                if (b.x0 <= o.x1 + kNear && o.x0 <= b.x1 + kNear && b.y0 <= o.y1 + kNear && o.y0 <= b.y1 + kNear) {
                    o = {std::min(o.x0, b.x0), std::min(o.y0, b.y0), std::max(o.x1, b.x1), std::max(o.y1, b.y1)};
                    return;
                }
            }
            out.push_back(b);
        };
        size_t i = 0, j = 0;
        while (i < previous_.size() || j < current_.size()) {
            if (j == current_.size() || (i < previous_.size() && previous_[i].key < current_[j].key)) {
                add(previous_[i++].box);
            } else if (i == previous_.size() || current_[j].key < previous_[i].key) {
                add(current_[j++].box);
            } else {
                ++i, ++j;
            }
        }
        // Merging can make boxes meet that did not before; a second pass settles that, and past a few boxes one
        // covering them all costs less than the passes.
        std::vector<Box> merged;
        for (const Box& b : out) {
            bool joined = false;
            for (Box& o : merged) {
                if (b.x0 <= o.x1 && o.x0 <= b.x1 && b.y0 <= o.y1 && o.y0 <= b.y1) {
                    o = {std::min(o.x0, b.x0), std::min(o.y0, b.y0), std::max(o.x1, b.x1), std::max(o.y1, b.y1)};
                    joined = true;
                    break;
                }
            }
            if (!joined) merged.push_back(b);
        }
        constexpr size_t kMaxRegions = 4;
        if (merged.size() > kMaxRegions) {
            Box all = merged.front();
            for (const Box& b : merged)
                all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
            merged.assign(1, all);
        }
        out = std::move(merged);
    }

    using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
    CopySubBuffer copy_sub_buffer_ = nullptr;
    void* x_display_ = nullptr;
    unsigned long x_drawable_ = 0;
    bool whole_ = true;
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers_ = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers_ = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer_ = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_ = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_status_ = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit_ = nullptr;
    GLuint framebuffer_ = 0, colour_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<Triangle> previous_, current_;  // sorted by key
    std::vector<ImVec4> clips_;                 // the frame's own clip rectangles, put back after painting
};

}  // namespace

// =====================================================================================================================
// [SECTION] Window: shell, context, event loop
// =====================================================================================================================

namespace {

// GLFW reports errors through a process-wide callback without a user pointer; while a window runs, its messages go
// to the running session's list. Reset when the session ends.
std::vector<std::string>* g_glfw_errors = nullptr;

void on_glfw_error(int, const char* description) {
    if (g_glfw_errors) g_glfw_errors->emplace_back(description ? description : "unknown window system error");
}

// Watches the X connection under the window for the ways a window goes away from outside: another client destroys
// it (requests on it then fail with BadWindow or BadDrawable), or the connection is lost (the server ended, or killed
// this client). Xlib's default handlers print a report and end the process; these record the first failure instead,
// so that the event loop can end and `run` return it as its message. After a lost connection Xlib makes every
// further call on it return at once, as a failure. Only GLFW's display is handled here: the errors of any other
// connection go to the handlers there were before, which are restored when the watch ends (after GLFW has closed
// its display, so that errors met while the window is torn down are caught too). GLFW's own short-lived handler,
// around requests it expects may fail, takes over from this one and gives it back.
//
// Xlib calls these with its display unlocked but inside the request that failed: they only take note. Whatever that
// request returned is not to be trusted (a failed reply leaves its results unset), so the loop checks `failed()`
// after every call that asks the server something, before using the answer.
class XWatch {
public:
    XWatch() = default;
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;
    ~XWatch() {
        if (display_ == nullptr) return;
        XSetErrorHandler(previous_error_);
        XSetIOErrorHandler(previous_io_error_);
        active_ = nullptr;
    }

    // Starts watching GLFW's display, once GLFW has opened it. Does nothing off X11.
    void attach() {
        Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
        if (display == nullptr || active_ != nullptr) return;
        display_ = display;
        active_ = this;
        previous_error_ = XSetErrorHandler(on_error);
        previous_io_error_ = XSetIOErrorHandler(on_io_error);
        XSetIOErrorExitHandler(display, on_io_exit, this);
    }

    Display* display() const { return display_; }
    bool failed() const { return failure_.has_value(); }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    static int on_error(Display* display, XErrorEvent* event) {
        XWatch* watch = active_;
        if (watch == nullptr || display != watch->display_) return watch ? watch->previous_error_(display, event) : 0;
        if (!watch->failed()) {
            char error[160] = "", request[96] = "";
            XGetErrorText(display, event->error_code, error, sizeof error);
            const std::string code = std::to_string(event->request_code);
            // Core requests have names in Xlib's database; an extension's (GLX's, say) only its numbers.
            if (event->request_code < 128)
                XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", request, sizeof request);
            const std::string what = request[0] != '\0' ? std::string(request)
                                                        : "request " + code + "." + std::to_string(event->minor_code);
            watch->failure_ = "the window was lost: the X server reported " + std::string(error) + " for " + what;
        }
        return 0;
    }

    static int on_io_error(Display* display) {
        XWatch* watch = active_;
        if (watch == nullptr || display != watch->display_) return watch ? watch->previous_io_error_(display) : 0;
        watch->lose();
        return 0;  // then Xlib calls the exit handler, which returns too
    }

    static void on_io_exit(Display*, void* watch) { static_cast<XWatch*>(watch)->lose(); }

    void lose() {
        if (!failed())
            failure_ = "the connection to the X server " + std::string(DisplayString(display_)) +
                       " was lost (the server ended or closed the connection)";
    }

    static inline XWatch* active_ = nullptr;  // the watch whose handlers are installed
    Display* display_ = nullptr;
    XErrorHandler previous_error_ = nullptr;
    XIOErrorHandler previous_io_error_ = nullptr;
    std::optional<std::string> failure_;
};

// Input events are queued as they arrive and handed to ImGui a slice per frame. ImGui (this version) samples the
// pointer and the keys once per frame, so a burst that holds a move, a press and more moves would otherwise be seen
// as a press at the burst's last position, a burst ending in a release as a release with no drag, and a key pressed
// and released in one burst not at all: a splitter grabbed quickly would be missed, a canvas drag would gain the
// moves from before the press and lose those before the release, and a character typed right after a click would
// reach ImGui before the click that focused the field. Keys and characters share the queue to keep that order.
double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct InputEvent {
    enum Kind : uint8_t { Move, Enter, Leave, Wheel, Button, Key, Char, Focus } kind;
    double x = 0, y = 0;  // Move: window coordinates; Wheel: y holds the notches, positive away from the user
    int code = 0;         // Button: GLFW's number, which is ImGui's too; Key: GLFW key; Char: code point;
                          // Focus: 1 when focused
    int action = 0;       // Button, Key: GLFW_PRESS, GLFW_RELEASE or (keys) GLFW_REPEAT
    int scancode = 0;     // Key
    int mods = 0;         // Key
    double arrived = 0;   // seconds on the monotonic clock when the window system handed it over

    // A change ImGui only notices between frames, so it must have a frame to itself.
    bool changes_held_state() const { return kind == Button || (kind == Key && action != GLFW_REPEAT); }
};

struct PointerState {
    double x = 0, y = 0;
    bool inside = false;  // between an Enter and a Leave
    bool down[5] = {};    // ImGui's five buttons
    double wheel = 0;     // notches within the current slice

    bool any_down() const { return std::find(std::begin(down), std::end(down), true) != std::end(down); }
};

// Everything one run of the window owns. Members are declared in the order they are set up; the guards in `run`
// tear them down in reverse.
struct Session {
    std::vector<std::string> errors;
    XWatch x11;                       // from GLFW's start until after it has stopped
    GLFWwindow* window = nullptr;
    bool activity = false;            // input arrived since the last check: draw a few frames
    std::vector<InputEvent> pending;  // not yet handed to ImGui, from `next_event` on
    size_t next_event = 0;
    PointerState pointer;
    bool was_dragging = false;        // the last frame was part of a canvas drag
    Fonts fonts;
    UiState ui;
    Painter painter;
    Presenter presenter;
    DrawList canvas;

    // The last window system message, or `fallback` when it gave none.
    std::string failure(const char* fallback) const { return errors.empty() ? fallback : errors.back(); }

    static Session& of(GLFWwindow* w) { return *static_cast<Session*>(glfwGetWindowUserPointer(w)); }

    void repaint() {
        presenter.invalidate();
        activity = true;
    }

    void queue(InputEvent e) {
        e.arrived = seconds_now();
        pending.push_back(e);
        activity = true;
    }

    // How long the window took to answer input: from the arrival of the first event a frame took in to the end of
    // showing that frame. The frame after it shows the figure; frames that take no input keep it.
    std::optional<double> answering;     // arrival of the first event of the frame being drawn
    float answered_ms = -1;              // the last figure; negative before any

    bool has_pending() const { return next_event < pending.size(); }

    // Applies the queued events for one frame. A button or key change gets a frame of its own, after the events
    // before it have had theirs: ImGui must see the pointer over a widget before the press, and the last moves of a
    // drag while the button is still down. Wheel turns end a frame too (but stay together), so that they reach the
    // app where they happened, and before the pointer moves or leaves. Leaving starts a frame, so that the pointer
    // is seen where it last was inside.
    void take_slice() {
        pointer.wheel = 0;
        bool taken = false, turned = false;
        answering.reset();
        while (has_pending()) {
            const InputEvent& e = pending[next_event];
            if (turned && e.kind != InputEvent::Wheel) break;
            if ((e.changes_held_state() || e.kind == InputEvent::Leave) && taken) break;
            if (!taken) answering = e.arrived;
            taken = true;
            ++next_event;
            apply(e);
            turned |= e.kind == InputEvent::Wheel;
            if (e.changes_held_state()) break;
        }
        if (!has_pending()) {
            pending.clear();
            next_event = 0;
        }
    }

    void apply(const InputEvent& e) {
        switch (e.kind) {
        case InputEvent::Move: pointer.x = e.x, pointer.y = e.y; break;
        case InputEvent::Enter: pointer.inside = true; break;
        case InputEvent::Leave: pointer.inside = false; break;
        case InputEvent::Wheel: pointer.wheel += e.y; break;
        case InputEvent::Button: pointer.down[e.code] = e.action == GLFW_PRESS; break;
        case InputEvent::Key: ImGui_ImplGlfw_KeyCallback(window, e.code, e.scancode, e.action, e.mods); break;
        case InputEvent::Char: ImGui_ImplGlfw_CharCallback(window, static_cast<unsigned>(e.code)); break;
        case InputEvent::Focus: ImGui_ImplGlfw_WindowFocusCallback(window, e.code); break;
        }
    }
};

// Input callbacks queue (the ImGui back end's own are not installed: it would read the pointer and keys at once);
// size, refresh and iconify only ask for frames.
void on_motion(GLFWwindow* w, double x, double y) { Session::of(w).queue({.kind = InputEvent::Move, .x = x, .y = y}); }
void on_enter(GLFWwindow* w, int entered) {
    Session::of(w).queue({.kind = entered ? InputEvent::Enter : InputEvent::Leave});
}
void on_scroll(GLFWwindow* w, double, double y) { Session::of(w).queue({.kind = InputEvent::Wheel, .y = y}); }
void on_button(GLFWwindow* w, int button, int action, int) {
    if (button < 0 || button >= 5) return;
    Session::of(w).queue({.kind = InputEvent::Button, .code = button, .action = action});
}
void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    Session::of(w).queue({.kind = InputEvent::Key, .code = key, .action = action, .scancode = scancode, .mods = mods});
}
void on_char(GLFWwindow* w, unsigned c) {
    Session::of(w).queue({.kind = InputEvent::Char, .code = static_cast<int>(c)});
}
void on_focus(GLFWwindow* w, int focused) { Session::of(w).queue({.kind = InputEvent::Focus, .code = focused}); }
// The window's pixels may be gone after any of these: the next frame is shown whole.
void on_size(GLFWwindow* w, int, int) { Session::of(w).repaint(); }
void on_refresh(GLFWwindow* w) { Session::of(w).repaint(); }
void on_iconify(GLFWwindow* w, int) { Session::of(w).repaint(); }

// Hands this frame's slice of input to ImGui, replacing the pointer its GLFW back end sampled.
void feed_input(Session& s, ImGuiIO& io) {
    s.take_slice();
    const PointerState& p = s.pointer;
    // While a button is held the pointer is grabbed, so positions outside the window still arrive and a drag
    // carries on past the edge.
    const bool known = p.inside || p.any_down();
    io.MousePos = known ? ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)) : ImVec2(-FLT_MAX, -FLT_MAX);
    std::copy(std::begin(p.down), std::end(p.down), std::begin(io.MouseDown));
    io.MouseWheel = static_cast<float>(p.wheel);
    io.MouseWheelH = 0;
}

// False, with no frame begun, when the window was lost while the GLFW back end asked for its size and pointer.
bool draw_frame(Session& s, App& app) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (s.x11.failed()) return false;
    ImGuiIO& io = ImGui::GetIO();
    feed_input(s, io);
    ImGui::NewFrame();

    // One borderless window under everything holds the panels (as child windows) and the canvas.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##viewer", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    struct End {
        ~End() { ImGui::End(); }
    } end_host;

    s.ui.begin_frame(io.DisplaySize);
    Ui ui = s.ui.ui();
    app.panels(ui);

    const Rect area{{s.ui.left_edge, 0}, {s.ui.right_edge, io.DisplaySize.y}};
    bool dragging = false;
    if (area.width() >= 1 && area.height() >= 1) {
        ImGui::SetCursorScreenPos(to_imgui(area.min));
        ImGui::InvisibleButton("##canvas", {area.width(), area.height()},
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
        dragging = ImGui::IsItemActive() &&
                   (io.MouseDown[ImGuiMouseButton_Right] || io.MouseDown[ImGuiMouseButton_Middle]);
    }

    FrameInput input;
    const Rect window{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
    const Point pointer{io.MousePos.x, io.MousePos.y};
    if (ImGui::IsMousePosValid() && window.contains(pointer)) {
        input.pointer = pointer;
        input.pointer_delta = {io.MouseDelta.x, io.MouseDelta.y};
        input.scroll_y = io.MouseWheel * kPointsPerNotch;
    }
    input.secondary_down = io.MouseDown[ImGuiMouseButton_Right];
    input.middle_down = io.MouseDown[ImGuiMouseButton_Middle];
    // Pointer slices put a press and a release in frames without movement, so a drag moves in exactly the frames
    // between: those that follow a frame in which it was already under way.
    if (s.was_dragging) input.drag_delta = {io.MouseDelta.x, io.MouseDelta.y};
    s.was_dragging = dragging;
    // A key typed into a text field (the cell filter) is the field's.
    input.answered_ms = s.answered_ms;
    input.fit_requested = ImGui::IsKeyPressed(GLFW_KEY_F, false) && !io.WantTextInput && !io.KeyCtrl && !io.KeyAlt &&
                          !io.KeySuper;

    s.canvas.clear();
    app.canvas(area, input, s.canvas);
    // The canvas's background is the colour the window is cleared to.
    if (!area.is_empty()) s.painter.paint(s.canvas, area, *ImGui::GetWindowDrawList(), s.fonts);
    return true;
}

void present(Session& s) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(s.window, &width, &height);
    if (s.x11.failed()) return;
    s.presenter.present(s.window, *ImGui::GetDrawData(), width, height, s.painter.image_texture.version);
}

// Waits for input, as glfwWaitEvents does, then takes it in. On X11 the wait is on the connection itself: GLFW's own
// wait asks Xlib for events again each time the socket is readable, which a lost connection always is and after
// which Xlib has none to give, so it would never return.
//
// With an `interrupted` hook the wait wakes every kInterruptedEveryMs, and at once when a signal cuts it short, to
// ask it; returns false, having taken nothing in, when it says to close. A wake-up that brings no input only asks:
// the caller draws nothing for it. Without a hook the wait sleeps until input (a signal only makes it wait again).
bool wait_events(Session& s, const std::function<bool()>& interrupted) {
    Display* display = s.x11.display();
    if (display == nullptr) {
        if (!interrupted) {
            glfwWaitEvents();
            return true;
        }
        // GLFW's wait does not say whether it returned for input or for the timeout; the callbacks do.
        for (;;) {
            glfwWaitEventsTimeout(kInterruptedEveryMs / 1000.0);
            if (s.activity || s.has_pending() || glfwWindowShouldClose(s.window)) return true;
            if (interrupted()) return false;
        }
    }
    if (XPending(display) == 0 && !s.x11.failed()) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        const int timeout_ms = interrupted ? kInterruptedEveryMs : -1;
        for (;;) {
            const int ready = poll(&connection, 1, timeout_ms);
            if (ready > 0 || (ready < 0 && errno != EINTR && errno != EAGAIN)) break;
            // The timeout passed, or a signal came.
            if (interrupted && interrupted()) return false;
        }
    }
    glfwPollEvents();
    return true;
}

template <class F>
struct Defer {
    F f;
    ~Defer() { f(); }
};
template <class F>
Defer(F) -> Defer<F>;

std::optional<std::string> run(const WindowOptions& options, App& app) {
    Session s;

    // GLFW's messages come to this session; the process's own handler comes back afterwards.
    g_glfw_errors = &s.errors;
    GLFWerrorfun previous_handler = glfwSetErrorCallback(on_glfw_error);
    Defer restore_handler{[&] {
        glfwSetErrorCallback(previous_handler);
        g_glfw_errors = nullptr;
    }};

    // GLFW switches a "C" character-type locale to the environment's on start-up; the caller's comes back.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr) ? std::setlocale(LC_CTYPE, nullptr) : "C";
    Defer restore_locale{[&] { std::setlocale(LC_CTYPE, locale.c_str()); }};

    // Mesa's software renderer (llvmpipe) splits every frame over a thread per processor; the viewer's frames
    // are a few textured quads and the panels' triangles, for which waking many threads costs more processor time
    // than it saves (half of it per pointer move, measured). Unless the user chose otherwise, it gets two while the
    // context is made, which is when it reads the setting; the environment is the caller's again afterwards.
    constexpr const char* kSoftwareThreads = "LP_NUM_THREADS";
    bool chose_threads = std::getenv(kSoftwareThreads) == nullptr && ::setenv(kSoftwareThreads, "2", 0) == 0;
    const auto restore_threads = [&] {
        if (std::exchange(chose_threads, false)) ::unsetenv(kSoftwareThreads);
    };
    Defer restore_threads_on_failure{restore_threads};
    if (!glfwInit()) return s.failure("the window system could not be started");
    Defer terminate{[] { glfwTerminate(); }};
    s.x11.attach();

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    s.window = glfwCreateWindow(std::max(options.width, 1), std::max(options.height, 1), options.title.c_str(), nullptr,
                                nullptr);
    if (!s.window) return s.failure("the window or its OpenGL 3.2 context could not be created");
    Defer destroy_window{[&] { glfwDestroyWindow(s.window); }};
    glfwMakeContextCurrent(s.window);
    restore_threads();
    glfwSwapInterval(1);
    glfwSetWindowUserPointer(s.window, &s);

    ImGuiContext* context = ImGui::CreateContext();
    Defer destroy_context{[&] { ImGui::DestroyContext(context); }};
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is remembered on disk between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames without input
    apply_theme(ImGui::GetStyle());
    if (auto error = load_fonts(*io.Fonts, options.fonts, s.fonts)) return error;
    s.ui.fonts = &s.fonts;

    if (!ImGui_ImplGlfw_InitForOpenGL(s.window, false)) {
        return std::string("the GUI toolkit could not attach to the window");
    }
    Defer shutdown_glfw{[] { ImGui_ImplGlfw_Shutdown(); }};
    glfwSetCursorPosCallback(s.window, on_motion);
    glfwSetCursorEnterCallback(s.window, on_enter);
    glfwSetScrollCallback(s.window, on_scroll);
    glfwSetMouseButtonCallback(s.window, on_button);
    glfwSetKeyCallback(s.window, on_key);
    glfwSetCharCallback(s.window, on_char);
    glfwSetWindowFocusCallback(s.window, on_focus);
    glfwSetFramebufferSizeCallback(s.window, on_size);
    glfwSetWindowRefreshCallback(s.window, on_refresh);
    glfwSetWindowIconifyCallback(s.window, on_iconify);
    // A window that opens under the pointer gets no enter event; it starts with the pointer inside.
    double x = 0, y = 0;
    int width = 0, height = 0;
    glfwGetCursorPos(s.window, &x, &y);
    glfwGetWindowSize(s.window, &width, &height);
    if (x >= 0 && y >= 0 && x < width && y < height) {
        s.queue({.kind = InputEvent::Enter});
        s.queue({.kind = InputEvent::Move, .x = x, .y = y});
    }

    if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::string("the OpenGL 3 functions could not be loaded");
    Defer shutdown_gl{[] { ImGui_ImplOpenGL3_Shutdown(); }};
    s.painter.image_texture.gpu = true;
    s.presenter.init(s.window);
    Defer release_textures{[&] {
        s.painter.image_texture.release();
        s.presenter.release();
    }};
    // Meshes of more than 65,535 vertices need the renderer to honour per-command vertex offsets (OpenGL 3.2).
    if (!(io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset)) {
        return std::string("the OpenGL context is older than version 3.2: ") +
               reinterpret_cast<const char*>(glGetString(GL_VERSION));
    }

    // A window lost from outside ends the loop as soon as a call into GLFW has met the failure: see XWatch.
    int frames_left = kMeasureFrames + kSettleFrames;
    uint64_t frames_drawn = 0;
    // The hook is asked between frames too, so that a window kept busy by input still closes when it says so.
    const std::function<bool()>& interrupted = options.interrupted;
    while (!s.x11.failed() && !glfwWindowShouldClose(s.window)) {
        if (interrupted && interrupted()) break;
        if (frames_left > 0 || s.has_pending()) {
            glfwPollEvents();
        } else {
            if (!wait_events(s, interrupted)) break;  // asleep until input
            frames_left = 1;
        }
        if (s.x11.failed()) break;
        if (std::exchange(s.activity, false)) frames_left = std::max(frames_left, kSettleFrames);
        if (glfwWindowShouldClose(s.window)) break;
        glfwGetFramebufferSize(s.window, &width, &height);
        if (s.x11.failed()) break;
        const bool hidden = width <= 0 || height <= 0 || glfwGetWindowAttrib(s.window, GLFW_ICONIFIED);
        if (s.x11.failed()) break;
        if (hidden) {
            // Nothing to draw into: input is taken in without frames, and the loop waits for the window to come back.
            while (s.has_pending()) s.take_slice();
            frames_left = 0;
            continue;
        }
        if (!draw_frame(s, app)) break;
        ImGui::Render();
        // The first frames only measure: a region sized from its content (a scroll area) knows its size a frame
        // later, and the panel around it whether it needs a scroll bar one more frame after that. The window
        // should not open with frames that jump.
        if (frames_drawn++ >= kMeasureFrames) present(s);
        if (s.answering) s.answered_ms = static_cast<float>((seconds_now() - *s.answering) * 1000.0);
        // Queued pointer events keep frames coming until all are handed over, then the settling frames follow.
        if (s.has_pending()) {
            frames_left = kSettleFrames;
        } else {
            --frames_left;
        }
    }
    return s.x11.failure();
}

}  // namespace

// A toolkit context without a window: the fonts are baked (the atlas needs no GPU) and frames are built up to the
// vertex buffers, which nothing then draws.
struct OffscreenPainter::Context {
    ImGuiContext* context = nullptr;
    Fonts fonts;
    Painter painter;
    Rect area;
};

OffscreenPainter::OffscreenPainter(const Rect& area, const FontOptions& fonts) : context_(new Context) {
    context_->area = area;
    context_->context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {area.max.x, area.max.y};
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL back end sets it
    if (auto error = load_fonts(*io.Fonts, fonts, context_->fonts)) {
        ImGui::DestroyContext(context_->context);
        context_->context = nullptr;
        error_ = std::move(*error);
        return;
    }
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the atlas, as the renderer would
}

OffscreenPainter::~OffscreenPainter() {
    if (context_->context) ImGui::DestroyContext(context_->context);
}

size_t OffscreenPainter::paint(const DrawList& list) {
    if (!context_->context) return 0;
    ImGui::SetCurrentContext(context_->context);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##offscreen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList& target = *ImGui::GetWindowDrawList();
    context_->painter.paint(list, context_->area, target, context_->fonts);
    ImGui::End();
    ImGui::Render();
    return static_cast<size_t>(ImGui::GetDrawData()->TotalVtxCount);
}

std::optional<GlyphInfo> OffscreenPainter::glyph(std::string_view text, char32_t c, FontFamily family,
                                                 float size) const {
    if (!context_->context) return std::nullopt;
    return glyph_of(*context_->fonts.pick(family, size, text), c);
}

struct OffscreenUi::Context {
    ImGuiContext* context = nullptr;
    Fonts fonts;
    UiState ui;
    ImVec2 size;
    std::pair<int, int> atlas_size;
};

OffscreenUi::OffscreenUi(Point size, const FontOptions& fonts) : context_(new Context) {
    context_->size = to_imgui(size);
    context_->context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (auto error = load_fonts(*io.Fonts, fonts, context_->fonts)) {
        ImGui::DestroyContext(context_->context);
        context_->context = nullptr;
        error_ = std::move(*error);
        return;
    }
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the atlas, as the renderer would
    context_->atlas_size = {width, height};
    context_->ui.fonts = &context_->fonts;
}

OffscreenUi::~OffscreenUi() {
    if (context_->context) ImGui::DestroyContext(context_->context);
}

OffscreenUi::Frame OffscreenUi::frame(App& app, bool open_headers) {
    Options options;
    options.open_headers = open_headers;
    return frame(app, options);
}

OffscreenUi::Frame OffscreenUi::frame(App& app, const Options& options) {
    if (!context_->context) return {};
    ImGui::SetCurrentContext(context_->context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = context_->size;
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##offscreen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    struct End {
        ~End() {
            ImGui::End();
            ImGui::Render();
        }
    } end;
    UiState& state = context_->ui;
    state.begin_frame(io.DisplaySize);
    Frame frame;
    state.open_every_header = options.open_headers;
    state.open_if = options.open_if ? &options.open_if : nullptr;
    state.clip = options.clip;
    state.test_scroll = options.scroll;
    state.drawn = options.record ? &frame.drawn : nullptr;
    state.areas_seen = options.record ? &frame.areas : nullptr;
    struct Reset {
        UiState& s;
        ~Reset() {
            s.open_if = nullptr;
            s.drawn = nullptr;
            s.areas_seen = nullptr;
        }
    } reset{state};
    Ui ui = state.ui();
    app.panels(ui);
    frame.headers = state.headers_drawn + state.headers_skipped;
    frame.headers_drawn = state.headers_drawn;
    frame.deepest_open = state.deepest_open;
    return frame;
}

std::optional<GlyphInfo> OffscreenUi::glyph(char32_t c) const {
    if (!context_->context) return std::nullopt;
    return glyph_of(*context_->fonts.ui, c);
}

std::pair<int, int> OffscreenUi::atlas_size() const { return context_->atlas_size; }

std::optional<std::string> run_window(const WindowOptions& options, App& app) noexcept {
    // GLFW and ImGui keep one current window and context per process: a second window begun while one runs (from
    // another thread, or from the first one's interrupted hook) would end the first one's with its own.
    static std::atomic<bool> running{false};
    if (running.exchange(true)) return std::string("a viewer window is already open in this process");
    Defer done{[] { running = false; }};
    try {
        return run(options, app);
    } catch (const std::exception& e) {
        return std::string("the window stopped on an error: ") + e.what();
    } catch (...) {
        return std::string("the window stopped on an unknown error");
    }
}

}  // namespace viewer
