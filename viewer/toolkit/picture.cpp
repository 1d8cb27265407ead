// The picture renderer: a canvas's DrawList through the painter into ImGui's vertex buffers, as a window's frame
// makes them, and from there into pixels by the software rasterizer.

#include "viewer/toolkit/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <imgui.h>

#include "viewer/toolkit/fonts.hpp"
#include "viewer/toolkit/painter.hpp"
#include "viewer/toolkit/software_raster.hpp"

namespace viewer {

struct PictureRenderer::Context {
    ImGuiContext* context = nullptr;
    Fonts fonts;
    Painter painter;  // image_texture.gpu stays false: the picture's texture id is its pixels' address
    RasterTexture atlas;
    RgbaImage image;
    std::vector<RasterTexture> pictures;  // this frame's, one per ImageCmd
    std::vector<const void*> picture_ids;
};

PictureRenderer::PictureRenderer(uint32_t width, uint32_t height, const FontOptions& fonts) : context_(new Context) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error_ = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels cannot be made: each side must be 1 to " + std::to_string(kMaxSide) + " pixels";
        return;
    }
    context_->context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {static_cast<float>(width), static_cast<float>(height)};
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // the rasterizer honours vertex offsets
    apply_theme(ImGui::GetStyle());  // the window's style: its anti-aliasing and curve tessellation too
    if (auto error = load_fonts(*io.Fonts, fonts, context_->fonts)) {
        ImGui::DestroyContext(context_->context);
        context_->context = nullptr;
        error_ = std::move(*error);
        return;
    }
    // The texels the OpenGL back end uploads for the font texture (white, with the glyphs' coverage as alpha),
    // sampled as it samples them.
    unsigned char* texels = nullptr;
    int atlas_width = 0, atlas_height = 0;
    io.Fonts->GetTexDataAsRGBA32(&texels, &atlas_width, &atlas_height);
    context_->atlas = {reinterpret_cast<const uint32_t*>(texels), static_cast<uint32_t>(atlas_width),
                       static_cast<uint32_t>(atlas_height), true};
    context_->image.width = width;
    context_->image.height = height;
}

PictureRenderer::~PictureRenderer() {
    if (context_->context) ImGui::DestroyContext(context_->context);
}

Rgba PictureRenderer::background() {
    // As OpenGL turns the window's clear colour into 8-bit channels.
    const auto channel = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return Rgba::opaque(channel(kCanvasBackground[0]), channel(kCanvasBackground[1]), channel(kCanvasBackground[2]));
}

const RgbaImage& PictureRenderer::paint(const DrawList& list) {
    Context& c = *context_;
    if (!c.context) return c.image;
    ImGui::SetCurrentContext(c.context);
    ImGuiIO& io = ImGui::GetIO();
    const Rect area{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};

    // The frame as the window builds its canvas: in a borderless window without padding, whose clip is the whole
    // display.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##picture", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    c.painter.paint(list, area, *ImGui::GetWindowDrawList(), c.fonts);
    ImGui::End();
    ImGui::Render();

    c.pictures.clear();
    c.picture_ids.clear();
    for (const ImageCmd& image : list.images()) {
        if (image.pixels == nullptr || image.width == 0 || image.height == 0) continue;
        c.pictures.push_back({image.pixels, image.width, image.height, false});
        c.picture_ids.push_back(image.pixels);
    }
    const ImTextureID atlas_id = io.Fonts->TexID;
    const TextureLookup lookup = [&](ImTextureID id) -> const RasterTexture* {
        if (id == atlas_id) return &c.atlas;
        const auto at = std::find(c.picture_ids.begin(), c.picture_ids.end(), id);
        return at == c.picture_ids.end() ? nullptr : &c.pictures[static_cast<size_t>(at - c.picture_ids.begin())];
    };

    const Rgba bg = background();
    c.image.pixels.assign(size_t{c.image.width} * c.image.height,
                          uint32_t{bg.r} | uint32_t{bg.g} << 8 | uint32_t{bg.b} << 16 | uint32_t{bg.a} << 24);
    rasterize(*ImGui::GetDrawData(), {c.image.pixels.data(), c.image.width, c.image.height}, lookup);
    // The rasterizer keeps premultiplied colour; over an opaque background every pixel stays opaque, where
    // straight and premultiplied are the same, so nothing needs dividing out.
    return c.image;
}

std::optional<GlyphInfo> PictureRenderer::glyph(std::string_view text, char32_t c, FontFamily family,
                                                float size) const {
    if (!context_->context) return std::nullopt;
    return glyph_of(*context_->fonts.pick(family, size, text), c);
}

}  // namespace viewer
