#pragma once
// The presenter: shows a window's frames, repainting only the regions whose triangles changed. Used by the window;
// only toolkit files include it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>  // also brings the OpenGL headers
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "viewer/toolkit/fonts.hpp"
#include "viewer/toolkit/painter.hpp"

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
        kept_indexed_ = false;
    }

    // The window's pixels were lost (uncovered, or shown anew): the next frame is painted and shown whole.
    void invalidate() { whole_ = true; }

    // Paints `data` for a framebuffer of width × height pixels and shows it; `image_version` is the version of the
    // canvas's picture, whose texture keeps its name when its pixels change. Shows nothing when nothing changed
    // since the last frame shown.
    //
    // `kept` (Painter::kept_triangles) names triangles of one draw list that are the same as those of the last frame
    // whenever their version is: they are left out of the comparison then, and when their version changed, both
    // their old and their new extents are repainted.
    void present(GLFWwindow* window, ImDrawData& data, int width, int height, uint64_t image_version,
                 const std::optional<Painter::KeptTriangles>& kept = std::nullopt) {
        if (width <= 0 || height <= 0) return;
        const bool resized = width_ != 0 && (width != width_ || height != height_);
        const bool fresh = ensure_target(width, height);
        // A renderer that copies its back buffer to the window (Mesa's software one, through shared-memory images)
        // learns the window's new size only from a swap: until then it keeps buffers of the old size, and copying a
        // region beyond them is an error of the X server's that ends the window. One swap, of the back buffer as
        // it stands (the frame on screen), makes it take the new size before this frame is painted whole.
        if (resized && mode() == Mode::CopyOut) glfwSwapBuffers(window);
        collect(data, image_version, kept);
        std::vector<Box> damage;
        if (!fresh && !whole_) changed_regions(damage);
        const uint64_t kept_version = kept ? kept->version : 0;
        // The tiles of the kept triangles are made when a small region first needs them: a view change repaints
        // the canvas whole, and the next one may come before any pointer move.
        if (kept_version != kept_version_) kept_indexed_ = false;
        if (kept_version != kept_version_) {
            const Box now = kept ? kept_box(*kept) : Box{0, 0, 0, 0};
            for (const Box& b : {kept_box_, now})
                if (b.x0 < b.x1 && b.y0 < b.y1) add_region(damage, b);
            kept_version_ = kept_version;
            kept_box_ = now;
        }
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
        // A small region is painted from the triangles that reach into it alone (below).
        const auto small = [&](const Box& r) { return (r.x1 - r.x0) * (r.y1 - r.y0) * 8 < data.DisplaySize.x * data.DisplaySize.y; };
        if (kept && !kept_indexed_ && std::any_of(damage.begin(), damage.end(), small)) {
            index_kept(data, kept);
            kept_indexed_ = true;
        }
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
            // A small region is painted from the triangles that reach into it alone: the renderer takes every
            // vertex of the lists it is given, whatever the clip.
            if (kept && small(region)) {
                ImDrawData part = data;
                select_triangles(data, region, *kept, part);
                ImGui_ImplOpenGL3_RenderDrawData(&part);
            } else {
                ImGui_ImplOpenGL3_RenderDrawData(&data);
            }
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
    void collect(const ImDrawData& data, uint64_t image_version, const std::optional<Painter::KeptTriangles>& kept) {
        current_.clear();
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& list = *data.CmdLists[n];
            const bool holds_kept = kept && kept->list == &list;
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                if (cmd.UserCallback != nullptr) continue;
                uint64_t base = mix(static_cast<uint64_t>(n), reinterpret_cast<uintptr_t>(cmd.TextureId));
                if (cmd.TextureId != ImGui::GetIO().Fonts->TexID) base = mix(base, image_version);
                base = mix(mix(base, bits(cmd.ClipRect.x) | bits(cmd.ClipRect.y) << 32),
                           bits(cmd.ClipRect.z) | bits(cmd.ClipRect.w) << 32);
                for (unsigned e = 0; e + 3 <= cmd.ElemCount; e += 3) {
                    if (holds_kept) {
                        const int at = static_cast<int>(cmd.IdxOffset + e);
                        if (at >= kept->first_index && at < kept->end_index) {
                            // Jump to the end of the kept triangles, or of this command.
                            e = std::max(e, static_cast<unsigned>(kept->end_index) - cmd.IdxOffset) - 3;
                            continue;
                        }
                    }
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

    // Which kept triangles reach into each tile of kTile points: their numbers from the first kept one, ascending.
    static constexpr float kTile = 16;
    // How far beyond its box a triangle may matter to a region: the pixel its anti-aliased edge reaches, the pixel a
    // region's edges are rounded out to, and a point to spare.
    static constexpr float kTileReach = 3;
    void index_kept(const ImDrawData& data, const std::optional<Painter::KeptTriangles>& kept) {
        kept_tiles_.clear();
        kept_tile_starts_.clear();
        if (!kept) return;
        tiles_x_ = std::max(1, static_cast<int>(std::ceil(data.DisplaySize.x / kTile)));
        tiles_y_ = std::max(1, static_cast<int>(std::ceil(data.DisplaySize.y / kTile)));
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // tile, triangle
        // Each triangle's box grown by kTileReach before it is cut into tiles, rather than by a tile each way: most
        // kept triangles are a few points across and then land in one to four tiles instead of nine or more.
        const auto tile = [](float at, int count) {
            return static_cast<int>(std::clamp(std::floor(at / kTile), 0.0f, static_cast<float>(count - 1)));
        };
        for_each_kept(*kept, [&](uint32_t t, const Box& b) {
            const int x0 = tile(b.x0 - kTileReach - data.DisplayPos.x, tiles_x_);
            const int x1 = tile(b.x1 + kTileReach - data.DisplayPos.x, tiles_x_);
            const int y0 = tile(b.y0 - kTileReach - data.DisplayPos.y, tiles_y_);
            const int y1 = tile(b.y1 + kTileReach - data.DisplayPos.y, tiles_y_);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) entries.push_back({static_cast<uint32_t>(y * tiles_x_ + x), t});
        });
        // Counted, then placed: triangles come in order, so each tile's stay ascending.
        kept_tile_starts_.assign(static_cast<size_t>(tiles_x_) * tiles_y_ + 1, 0);
        for (const auto& [tile, t] : entries) ++kept_tile_starts_[tile + 1];
        for (size_t k = 1; k < kept_tile_starts_.size(); ++k) kept_tile_starts_[k] += kept_tile_starts_[k - 1];
        kept_tiles_.resize(entries.size());
        std::vector<uint32_t> at(kept_tile_starts_.begin(), kept_tile_starts_.end() - 1);
        for (const auto& [tile, t] : entries) kept_tiles_[at[tile]++] = t;
        if (kept_tiles_.empty()) kept_tiles_.push_back(~uint32_t{0});  // indexed, and empty
    }

    // Calls `f(number, box)` for every kept triangle with some area inside its command's clip.
    template <class F>
    static void for_each_kept(const Painter::KeptTriangles& kept, F&& f) {
        const ImDrawList& list = *kept.list;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const int begin = std::max(static_cast<int>(cmd.IdxOffset), kept.first_index);
            const int end = std::min(static_cast<int>(cmd.IdxOffset + cmd.ElemCount), kept.end_index);
            if (cmd.UserCallback != nullptr) continue;
            for (int i = begin; i + 3 <= end; i += 3) {
                Box b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
                for (int v = 0; v < 3; ++v) {
                    const ImVec2 p = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[i + v])].pos;
                    b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
                }
                b = {std::max(b.x0, cmd.ClipRect.x), std::max(b.y0, cmd.ClipRect.y), std::min(b.x1, cmd.ClipRect.z),
                     std::min(b.y1, cmd.ClipRect.w)};
                if (b.x0 < b.x1 && b.y0 < b.y1) f(static_cast<uint32_t>((i - kept.first_index) / 3), b);
            }
        }
    }

    // Fills `part` with lists of their own holding, in order, the commands of `data` with only the triangles whose
    // boxes meet `region` and the vertices those use: the kept ones found through their tiles, the others looked at.
    void select_triangles(const ImDrawData& data, const Box& region, const Painter::KeptTriangles& kept, ImDrawData& part) {
        // The kept triangles of the tiles under the region, in order.
        gathered_.clear();
        const size_t kept_count = static_cast<size_t>(std::max(kept.end_index - kept.first_index, 0)) / 3;
        if (!kept_tiles_.empty()) {
            // Marked, then read back in order: tiles share triangles, and a mark per triangle orders them in a
            // pass over the words.
            marks_.assign((kept_count + 63) / 64, 0);
            const int x0 = std::clamp(static_cast<int>((region.x0 - data.DisplayPos.x) / kTile), 0, tiles_x_ - 1);
            const int x1 = std::clamp(static_cast<int>((region.x1 - data.DisplayPos.x) / kTile), 0, tiles_x_ - 1);
            const int y0 = std::clamp(static_cast<int>((region.y0 - data.DisplayPos.y) / kTile), 0, tiles_y_ - 1);
            const int y1 = std::clamp(static_cast<int>((region.y1 - data.DisplayPos.y) / kTile), 0, tiles_y_ - 1);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const size_t tile = static_cast<size_t>(y) * tiles_x_ + x;
                    for (uint32_t k = kept_tile_starts_[tile]; k < kept_tile_starts_[tile + 1]; ++k) {
                        const uint32_t t = kept_tiles_[k];
                        if (t < kept_count) marks_[t / 64] |= uint64_t{1} << (t % 64);
                    }
                }
            for (size_t w = 0; w < marks_.size(); ++w)
                for (uint64_t bits = marks_[w]; bits != 0; bits &= bits - 1)
                    gathered_.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
        }
        while (static_cast<int>(scratch_.size()) < data.CmdListsCount)
            scratch_.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
        scratch_pointers_.clear();
        int vertices = 0, indices = 0;
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& from = *data.CmdLists[n];
            ImDrawList& to = *scratch_[static_cast<size_t>(n)];
            to.CmdBuffer.resize(0);
            to.IdxBuffer.resize(0);
            to.VtxBuffer.resize(0);
            to.Flags = from.Flags;
            if (static_cast<int>(stamp_.size()) < from.VtxBuffer.Size) {
                stamp_.resize(static_cast<size_t>(from.VtxBuffer.Size), 0);
                local_.resize(static_cast<size_t>(from.VtxBuffer.Size));
            }
            const bool holds_kept = kept.list == &from;
            for (const ImDrawCmd& cmd : from.CmdBuffer) {
                ImDrawCmd out = cmd;
                out.IdxOffset = static_cast<unsigned>(to.IdxBuffer.Size);
                out.VtxOffset = static_cast<unsigned>(to.VtxBuffer.Size);
                out.ElemCount = 0;
                if (cmd.UserCallback != nullptr) {
                    to.CmdBuffer.push_back(out);
                    continue;
                }
                const Box clip{std::max(cmd.ClipRect.x, region.x0), std::max(cmd.ClipRect.y, region.y0),
                               std::min(cmd.ClipRect.z, region.x1), std::min(cmd.ClipRect.w, region.y1)};
                if (!(clip.x0 < clip.x1 && clip.y0 < clip.y1)) continue;
                if (++generation_ == 0) {
                    std::fill(stamp_.begin(), stamp_.end(), 0);
                    generation_ = 1;
                }
                const auto take = [&](int i) {
                    for (int v = 0; v < 3; ++v) {
                        const auto vertex = static_cast<size_t>(cmd.VtxOffset + from.IdxBuffer[i + v]);
                        if (stamp_[vertex] != generation_) {
                            stamp_[vertex] = generation_;
                            local_[vertex] = static_cast<uint32_t>(to.VtxBuffer.Size) - out.VtxOffset;
                            to.VtxBuffer.push_back(from.VtxBuffer[static_cast<int>(vertex)]);
                        }
                        to.IdxBuffer.push_back(static_cast<ImDrawIdx>(local_[vertex]));
                    }
                    out.ElemCount += 3;
                };
                const auto look = [&](int i) {
                    Box b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
                    for (int v = 0; v < 3; ++v) {
                        const ImVec2 p = from.VtxBuffer[static_cast<int>(cmd.VtxOffset + from.IdxBuffer[i + v])].pos;
                        b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
                    }
                    // Grown by the pixel that anti-aliased edges and region rounding may reach.
                    if (b.x0 <= clip.x1 + 1 && clip.x0 <= b.x1 + 1 && b.y0 <= clip.y1 + 1 && clip.y0 <= b.y1 + 1) take(i);
                };
                const int begin = static_cast<int>(cmd.IdxOffset), end = static_cast<int>(cmd.IdxOffset + cmd.ElemCount);
                if (!holds_kept || end <= kept.first_index || begin >= kept.end_index) {
                    for (int i = begin; i + 3 <= end; i += 3) look(i);
                } else {
                    for (int i = begin; i + 3 <= std::min(end, kept.first_index); i += 3) look(i);
                    // The gathered kept triangles inside this command.
                    const auto lo = static_cast<uint32_t>((std::max(begin, kept.first_index) - kept.first_index) / 3);
                    const auto hi = static_cast<uint32_t>((std::min(end, kept.end_index) - kept.first_index) / 3);
                    for (auto it = std::lower_bound(gathered_.begin(), gathered_.end(), lo);
                         it != gathered_.end() && *it < hi; ++it)
                        look(kept.first_index + static_cast<int>(*it) * 3);
                    for (int i = std::max(begin, kept.end_index); i + 3 <= end; i += 3) look(i);
                }
                if (out.ElemCount > 0) to.CmdBuffer.push_back(out);
            }
            vertices += to.VtxBuffer.Size;
            indices += to.IdxBuffer.Size;
            scratch_pointers_.push_back(&to);
        }
        part.CmdLists = scratch_pointers_.data();
        part.CmdListsCount = static_cast<int>(scratch_pointers_.size());
        part.TotalVtxCount = vertices;
        part.TotalIdxCount = indices;
    }

    // The box of the kept triangles' vertices, clipped to their commands' clips.
    static Box kept_box(const Painter::KeptTriangles& kept) {
        const ImDrawList& list = *kept.list;
        Box box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const int begin = std::max(static_cast<int>(cmd.IdxOffset), kept.first_index);
            const int end = std::min(static_cast<int>(cmd.IdxOffset + cmd.ElemCount), kept.end_index);
            if (cmd.UserCallback != nullptr || begin >= end) continue;
            Box b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
            for (int i = begin; i < end; ++i) {
                const ImVec2 p = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[i])].pos;
                b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
            }
            b = {std::max(b.x0, cmd.ClipRect.x), std::max(b.y0, cmd.ClipRect.y), std::min(b.x1, cmd.ClipRect.z),
                 std::min(b.y1, cmd.ClipRect.w)};
            if (b.x0 < b.x1 && b.y0 < b.y1)
                box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
        }
        return box;
    }

    // Adds `b`, grown to whole pixels and a pixel more for anti-aliased edges, to `out`, merged with a box near it.
    static void add_region(std::vector<Box>& out, Box b) {
        b = {std::floor(b.x0) - 1, std::floor(b.y0) - 1, std::ceil(b.x1) + 1, std::ceil(b.y1) + 1};
        for (Box& o : out) {
            constexpr float kNear = 16;
            if (b.x0 <= o.x1 + kNear && o.x0 <= b.x1 + kNear && b.y0 <= o.y1 + kNear && o.y0 <= b.y1 + kNear) {
                o = {std::min(o.x0, b.x0), std::min(o.y0, b.y0), std::max(o.x1, b.x1), std::max(o.y1, b.y1)};
                return;
            }
        }
        out.push_back(b);
    }

    // The regions holding triangles of only one of the two frames, a few boxes, each grown to whole pixels and a
    // pixel more for anti-aliased edges; boxes near one another are merged.
    void changed_regions(std::vector<Box>& out) const {
        const auto add = [&](Box b) { add_region(out, b); };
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
    std::vector<Triangle> previous_, current_;  // sorted by key; the kept triangles left out
    uint64_t kept_version_ = 0;                 // of the kept triangles last shown (0: none)
    Box kept_box_{0, 0, 0, 0};                  // where they lay
    std::vector<uint32_t> kept_tiles_;          // per tile, the kept triangles reaching into it (index_kept)
    std::vector<uint32_t> kept_tile_starts_;    // where each tile's begin in kept_tiles_; one more at the end
    int tiles_x_ = 0, tiles_y_ = 0;
    bool kept_indexed_ = false;                 // the tiles are those of the kept triangles of kept_version_
    // Scratch of select_triangles, kept across frames.
    std::vector<uint32_t> gathered_;
    std::vector<uint64_t> marks_;  // a bit per kept triangle
    std::vector<std::unique_ptr<ImDrawList>> scratch_;
    std::vector<ImDrawList*> scratch_pointers_;
    std::vector<uint32_t> stamp_, local_;  // per vertex of a list: the command that last took it, its number there
    uint32_t generation_ = 0;
    std::vector<ImVec4> clips_;                 // the frame's own clip rectangles, put back after painting
};

}  // namespace viewer
