// The picture renderer: a canvas's DrawList through the painter into ImGui's vertex buffers, as a window's frame
// makes them, and from there into pixels by the software rasterizer; or, to check that against a GPU, by OpenGL.

#include "viewer/toolkit/toolkit.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <GLFW/glfw3.h>  // also brings the OpenGL headers
#include <backends/imgui_impl_opengl3.h>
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
    std::vector<uint8_t> atlas_alpha;  // the atlas's alphas, when all its texels are white
    RgbaImage image;
    std::vector<RasterTexture> pictures;  // this frame's, one per ImageCmd
    std::vector<const void*> picture_ids;
};

std::optional<std::string> PictureRenderer::refusal(uint32_t width, uint32_t height) {
    if (width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide) return std::nullopt;
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels cannot be made: each side must be 1 to " + std::to_string(kMaxSide) + " pixels";
}

PictureRenderer::PictureRenderer(uint32_t width, uint32_t height, const FontOptions& fonts) : context_(new Context) {
    if ((error_ = refusal(width, height))) return;
    // CreateContext makes the new context current only when none is: with another renderer alive, its context
    // would be the one set up below.
    context_->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_->context);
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
    // Glyphs are coverage alone (white texels), unless a font brought colour: then every channel is filtered.
    const size_t count = size_t(atlas_width) * size_t(atlas_height);
    context_->atlas_alpha.resize(count);
    bool white = true;
    for (size_t i = 0; i < count && white; ++i) {
        const uint32_t texel = context_->atlas.texels[i];
        white = (texel & 0xFFFFFFu) == 0xFFFFFFu;
        context_->atlas_alpha[i] = static_cast<uint8_t>(texel >> 24);
    }
    if (white) {
        context_->atlas.alpha = context_->atlas_alpha.data();
    } else {
        context_->atlas_alpha = {};
    }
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

// The frame as the window builds its canvas: in a borderless window without padding, whose clip is the whole
// display. ImGui::GetDrawData() then holds its vertex buffers.
void PictureRenderer::build_frame(const DrawList& list) {
    Context& c = *context_;
    ImGui::SetCurrentContext(c.context);
    ImGuiIO& io = ImGui::GetIO();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##picture", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    c.painter.paint(list, {{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}}, *ImGui::GetWindowDrawList(), c.fonts);
    ImGui::End();
    ImGui::Render();
}

const RgbaImage& PictureRenderer::paint(const DrawList& list) {
    Context& c = *context_;
    if (!c.context) return c.image;
    build_frame(list);
    ImGuiIO& io = ImGui::GetIO();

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

namespace {

template <class F>
struct Defer {
    F f;
    ~Defer() { f(); }
};
template <class F>
Defer(F) -> Defer<F>;

}  // namespace

std::optional<std::string> PictureRenderer::paint_with_opengl(const DrawList& list, RgbaImage& out) {
    Context& c = *context_;
    if (!c.context) return error_;
    const auto width = static_cast<GLsizei>(c.image.width), height = static_cast<GLsizei>(c.image.height);

    // GLFW switches a "C" character-type locale to the environment's on start-up; the caller's comes back.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string locale = current ? current : "C";
    Defer restore_locale{[&] { std::setlocale(LC_CTYPE, locale.c_str()); }};
    if (!glfwInit()) return std::string("the window system could not be started");
    Defer terminate{[] { glfwTerminate(); }};
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "picture", nullptr, nullptr);
    if (window == nullptr) return std::string("no window with an OpenGL 3.2 context could be made");
    Defer destroy_window{[&] { glfwDestroyWindow(window); }};
    glfwMakeContextCurrent(window);

    const auto proc = [](const char* name) { return glfwGetProcAddress(name); };
    const auto gen_framebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(proc("glGenFramebuffers"));
    const auto delete_framebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(proc("glDeleteFramebuffers"));
    const auto bind_framebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(proc("glBindFramebuffer"));
    const auto framebuffer_texture = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(proc("glFramebufferTexture2D"));
    const auto check_status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(proc("glCheckFramebufferStatus"));
    if (!gen_framebuffers || !delete_framebuffers || !bind_framebuffer || !framebuffer_texture || !check_status) {
        return std::string("the OpenGL framebuffer functions could not be found");
    }

    ImGui::SetCurrentContext(c.context);
    if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::string("the OpenGL 3 functions could not be loaded");
    Defer shutdown{[&] {
        ImGui::SetCurrentContext(c.context);
        ImGui_ImplOpenGL3_Shutdown();  // also forgets the font texture's id
        // The back end takes back the vertex offsets it announced; the rasterizer honours them still.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    }};
    ImGui_ImplOpenGL3_NewFrame();  // makes the font texture

    // A framebuffer of the canvas's size: a hidden window's own pixels need not be kept.
    GLuint colour = 0, framebuffer = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gen_framebuffers(1, &framebuffer);
    Defer release{[&] {
        bind_framebuffer(GL_FRAMEBUFFER, 0);
        delete_framebuffers(1, &framebuffer);
        glDeleteTextures(1, &colour);
        c.painter.image_texture.release();
        c.painter.image_texture.gpu = false;
    }};
    bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
    framebuffer_texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (check_status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return std::string("an offscreen framebuffer could not be made");
    }

    c.painter.image_texture.gpu = true;
    build_frame(list);
    glViewport(0, 0, width, height);
    glClearColor(kCanvasBackground[0], kCanvasBackground[1], kCanvasBackground[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    std::vector<uint32_t> rows(size_t(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    if (glGetError() != GL_NO_ERROR) return std::string("OpenGL could not draw the frame");

    // OpenGL counts rows from the bottom.
    out.width = c.image.width;
    out.height = c.image.height;
    out.pixels.resize(rows.size());
    for (GLsizei y = 0; y < height; ++y) {
        std::memcpy(out.pixels.data() + size_t(y) * width, rows.data() + size_t(height - 1 - y) * width,
                    size_t(width) * 4);
    }
    return std::nullopt;
}

}  // namespace viewer
