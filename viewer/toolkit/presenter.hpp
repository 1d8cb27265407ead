#pragma once
// The presenter: shows a window's frames, repainting only the regions whose triangles changed. Used by the window;
// only toolkit files include it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>  // also brings the OpenGL headers
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "viewer/toolkit/fonts.hpp"

namespace viewer {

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

}  // namespace viewer
