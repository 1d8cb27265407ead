// The offscreen harness: a toolkit context without a window, for tests and benchmarks.

#include "viewer/toolkit/toolkit.hpp"

#include <optional>
#include <string>
#include <utility>

#include <imgui.h>

#include "viewer/toolkit/fonts.hpp"
#include "viewer/toolkit/painter.hpp"
#include "viewer/toolkit/ui_state.hpp"

namespace viewer {

// A toolkit context without a window: the fonts are baked (the atlas needs no GPU) and frames are built up to the
// vertex buffers, which nothing then draws.
struct OffscreenPainter::Context {
    // Null once the fonts have failed to load; `paint`, `glyph` and the destructor test it before
    // they touch ImGui.
    ImGuiContext* context = nullptr;
    Fonts fonts;
    Painter painter;
    Rect area;
};

OffscreenPainter::OffscreenPainter(const Rect& area, const FontOptions& fonts) : context_(new Context) {
    context_->area = area;
    context_->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_->context);  // ImGui makes it current only when no other context is
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The display reaches from the origin to the area's far corner, so list coordinates serve as
    // ImGui's without a shift: an area from (10, 10) to (110, 60) gets a display of 110 by 60.
    io.DisplaySize = {area.max.x, area.max.y};
    // Lets ImGui move on to a new vertex offset when 16-bit indices run out, as they do past
    // 65,535 vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL back end sets it
    if (auto error = load_fonts(*io.Fonts, fonts, context_->fonts)) {
        // The context goes at once and its pointer becomes null, so the object stays usable:
        // `paint` then returns 0 and `glyph` returns nothing.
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

// Wraps the list in one complete ImGui frame and returns the vertices of that whole frame. Another
// harness may have made its own context current since the last call, so this one is selected again
// first.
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
    // ImGui totals the vertices in Render, so the count is read only after it.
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
    // Stays 0 by 0 when the fonts fail to load.
    std::pair<int, int> atlas_size;
};

OffscreenUi::OffscreenUi(Point size, const FontOptions& fonts) : context_(new Context) {
    context_->size = to_imgui(size);
    context_->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_->context);  // ImGui makes it current only when no other context is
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
    // The fonts and the UI state live in the same Context, so this pointer holds for as long as
    // the state does.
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
    // A fixed step of a sixtieth of a second keeps ImGui's timing independent of how fast the
    // caller asks for frames.
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##offscreen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    // Closes the window and the frame on every way out, an exception from `panels` included;
    // otherwise the next NewFrame would meet a frame still open. Being declared before `reset`, it
    // runs after it.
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
    // Points into the caller's options, which need not outlive this call; an empty `open_if`
    // becomes null.
    state.open_if = options.open_if ? &options.open_if : nullptr;
    state.clip = options.clip;
    state.test_scroll = options.scroll;
    state.drawn = options.record ? &frame.drawn : nullptr;
    state.areas_seen = options.record ? &frame.areas : nullptr;
    // Clears the pointers to `options` and to the local `frame`, which would dangle in the lasting
    // state. It is declared after `frame`, so it runs before that can be destroyed. The plain
    // values stay, as the next call overwrites them.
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
    // The state's counters are read only once `panels` has run. With 3 headers drawn and 5
    // skipped, `headers` is 8 and `headers_drawn` 3.
    frame.headers = state.headers_drawn + state.headers_skipped;
    frame.headers_drawn = state.headers_drawn;
    frame.deepest_open = state.deepest_open;
    return frame;
}

// Looks in the `ui` font alone, whereas OffscreenPainter picks a font by family, size and text.
std::optional<GlyphInfo> OffscreenUi::glyph(char32_t c) const {
    if (!context_->context) return std::nullopt;
    return glyph_of(*context_->fonts.ui, c);
}

std::pair<int, int> OffscreenUi::atlas_size() const { return context_->atlas_size; }

}  // namespace viewer
