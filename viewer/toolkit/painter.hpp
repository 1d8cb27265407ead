#pragma once
// The painter: turns the viewer's DrawLists into ImGui's draw lists, the canvas's picture as a texture uploaded only
// when it changes. Used by the window and by OffscreenPainter; only toolkit files include it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <GLFW/glfw3.h>  // also brings the OpenGL 1 header for the texture calls
#include <imgui.h>

#include "viewer/toolkit/draw_list.hpp"
#include "viewer/toolkit/fonts.hpp"

namespace viewer {

// ImGui blends straight (unassociated) alpha; our colours are premultiplied, so channels are divided back out.
inline ImU32 to_imgui(Rgba c) {
    if (c.a == 0) return 0;
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    auto unmultiply = [a = unsigned{c.a}](uint8_t v) { return std::min(255u, (v * 255u + a / 2) / a); };
    return IM_COL32(unmultiply(c.r), unmultiply(c.g), unmultiply(c.b), c.a);
}

inline ImVec2 to_imgui(Point p) { return {p.x, p.y}; }

// The canvas's picture as a texture, uploaded again only when its version changes: a frame that only moves the
// pointer shows the same texture. Without a window (`gpu` false) nothing is uploaded and the picture costs its
// quad only; its texture id is then the address of its pixels, by which a software rasterizer finds them.
struct ImageTexture {
    bool gpu = false;
    GLuint id = 0;
    uint32_t width = 0, height = 0;
    uint64_t version = 0;
    bool loaded = false;

    ImTextureID get(const ImageCmd& c) {
        if (!gpu) return const_cast<void*>(static_cast<const void*>(c.pixels));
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
inline void blend_premultiplied(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

class Painter {
public:
    ImageTexture image_texture;

    // Where the last paint put the list's kept stretch (DrawList::kept) in its target: the indices
    // [first_index, end_index) of `list`'s index buffer, the same triangles whenever `version` is the same.
    struct KeptTriangles {
        const ImDrawList* list = nullptr;
        int first_index = 0;
        int end_index = 0;
        uint64_t version = 0;  // the painter's own: changes whenever the stretch was painted anew
    };
    std::optional<KeptTriangles> kept_triangles;

    // Paints `list` into `target`, clipped to `canvas` and the list's own clip. The list's kept stretch, when it
    // has the version painted last time under the same clip, is shown from the vertices made then.
    void paint(const DrawList& list, const Rect& canvas, ImDrawList& target, const Fonts& fonts) {
        kept_triangles.reset();
        const Rect clip{{std::max(canvas.min.x, list.clip.min.x), std::max(canvas.min.y, list.clip.min.y)},
                        {std::min(canvas.max.x, list.clip.max.x), std::min(canvas.max.y, list.clip.max.y)}};
        if (clip.is_empty() || list.empty()) return;
        target.PushClipRect(to_imgui(clip.min), to_imgui(clip.max), true);
        ImDrawList& dl = target;
        std::optional<DrawList::Kept> kept = list.kept();
        if (kept && kept->first >= kept->end) kept.reset();
        if (!kept) {
            mark_hidden(list, std::nullopt);
            list.visit([&](const auto& cmd) { draw(dl, list, fonts, cmd); });
            target.PopClipRect();
            return;
        }
        const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
        const ImTextureID texture = ImGui::GetIO().Fonts->TexID;
        const bool reuse = kept_.valid && kept_.source_version == kept->version && kept_.clip == clip &&
                           kept_.texture == texture && kept_.white.x == white.x && kept_.white.y == white.y;
        if (reuse) {
            // Only the primitives around the kept stretch are looked at; the stretch is shown from its vertices.
            // Its circles and outlines were weighed against each other when it was painted, never against those
            // beside it: with none of those there is nothing more to weigh.
            if (list.circles().size() == kept_.circles && list.rects().size() == kept_.rects) {
                repeated_.clear();
                covered_.clear();
            } else {
                mark_hidden(list, kept);
            }
            list.visit_around(kept->first, kept->end, [&](const auto& cmd) { draw(dl, list, fonts, cmd); }, [&] {
                const int first_index = dl.IdxBuffer.Size;
                show_kept(dl);
                kept_triangles = KeptTriangles{&dl, first_index, dl.IdxBuffer.Size, kept_.version};
            });
            target.PopClipRect();
            return;
        }
        mark_hidden(list, kept);
        size_t ordinal = 0, kept_circles = 0, kept_rects = 0;
        int first_vertex = 0, first_index = 0, first_command = 0;
        list.visit([&](const auto& cmd) {
            using Cmd = std::decay_t<decltype(cmd)>;
            const bool inside = ordinal >= kept->first && ordinal < kept->end;
            if constexpr (std::is_same_v<Cmd, CircleCmd>) kept_circles += inside;
            if constexpr (std::is_same_v<Cmd, RectCmd>) kept_rects += inside;
            if (ordinal == kept->first) {
                first_index = dl.IdxBuffer.Size;
                first_vertex = dl.VtxBuffer.Size;
                first_command = dl.CmdBuffer.Size - 1;
            }
            draw(dl, list, fonts, cmd);
            if (++ordinal == kept->end) {
                take_kept(dl, first_vertex, first_index, first_command);
                kept_.source_version = kept->version;
                kept_.clip = clip;
                kept_.texture = texture;
                kept_.white = white;
                kept_.version = ++kept_versions_;
                kept_.circles = kept_circles;
                kept_.rects = kept_rects;
                if (kept_.valid) kept_triangles = KeptTriangles{&dl, first_index, dl.IdxBuffer.Size, kept_.version};
            }
        });
        target.PopClipRect();
    }

private:
    // Most vertices one reservation may hold: ImGui's indices are 16-bit, relative to a vertex offset that it moves
    // forward between reservations (the back end honours it, see run_window). ImGui's own shapes reserve all
    // their vertices at once, so long ones are cut to fit: a stroke takes up to 4 vertices per point, a convex fill
    // 2; texts are cut into lines, and lines into pieces, past kTextBytes.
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

    void draw(ImDrawList& dl, const DrawList& list, const Fonts&, const RectCmd& c) {
        if (!covered_.empty() && covered_[static_cast<size_t>(&c - list.rects().data())]) return;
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

    void draw(ImDrawList& dl, const DrawList& list, const Fonts&, const CircleCmd& c) {
        if (!repeated_.empty() && repeated_[static_cast<size_t>(&c - list.circles().data())]) return;
        if (c.radius > 0) dl.AddCircleFilled(to_imgui(c.centre), c.radius, to_imgui(c.colour));
    }

    // What a list paints that nothing shows, left out (`repeated_` per circle, `covered_` per rectangle; each empty
    // when it marks none):
    // - A filled circle that the list paints again later at the same place, size and colour is painted the last
    //   time only: the canvas marks the world's origin once per label, thousands of times over one spot on a
    //   placed block. The last one lies over whatever came between, as before; only its smoothed rim, which would
    //   have darkened with every coat, shows as a single coat.
    // - An unfilled one-point outline of a box at least a point each way whose very next primitive outlines the
    //   same box the same way in an opaque colour, as a placement's grey outline lands on its white one: the line
    //   lights the pixels under it fully and those beside it not at all, here and in OpenGL, so the second one
    //   alone leaves the same pixels.
    // Nothing inside `kept` is weighed against anything outside it, which may change while the stretch is shown
    // again from what was made of it.
    void mark_hidden(const DrawList& list, const std::optional<DrawList::Kept>& kept) {
        repeated_.clear();
        covered_.clear();
        const auto circles = list.circles();
        const auto rects = list.rects();
        if (circles.size() < 2 && rects.size() < 2) return;
        repeated_.assign(circles.size(), false);
        covered_.assign(rects.size(), false);
        circle_inside_.assign(circles.size(), false);
        bool any_repeated = false, any_covered = false;
        const auto outline_alone = [](const RectCmd& r) {
            return r.fill.a == 0 && r.stroke.a != 0 && r.stroke_width == 1 && r.corner_radius == 0 &&
                   r.box.width() >= 1 && r.box.height() >= 1;
        };
        const auto same_outline = [](const RectCmd& a, const RectCmd& b) {
            return std::memcmp(&a.box, &b.box, sizeof a.box) == 0 && a.stroke_width == b.stroke_width &&
                   a.corner_radius == b.corner_radius;
        };
        // Circles first, walking back from the end; then outlines, with the circles left out painting nothing.
        size_t ordinal = 0;
        const auto inside = [&] { return kept && ordinal >= kept->first && ordinal < kept->end; };
        list.visit([&](const auto& cmd) {
            if constexpr (std::is_same_v<std::decay_t<decltype(cmd)>, CircleCmd>)
                circle_inside_[static_cast<size_t>(&cmd - circles.data())] = inside();
            ++ordinal;
        });
        later_.clear();
        later_inside_.clear();
        for (size_t i = circles.size(); i-- > 0;) {
            auto& later = circle_inside_[i] ? later_inside_ : later_;
            if (!later.insert(circles[i]).second) repeated_[i] = any_repeated = true;
        }
        ordinal = 0;
        std::optional<size_t> pending;  // an outline that the next primitive painted may cover
        list.visit([&](const auto& cmd) {
            using Cmd = std::decay_t<decltype(cmd)>;
            if (kept && (ordinal == kept->first || ordinal == kept->end)) pending.reset();
            ++ordinal;
            if constexpr (std::is_same_v<Cmd, CircleCmd>) {
                if (!repeated_[static_cast<size_t>(&cmd - circles.data())]) pending.reset();
            } else if constexpr (std::is_same_v<Cmd, RectCmd>) {
                const auto k = static_cast<size_t>(&cmd - rects.data());
                if (pending && outline_alone(cmd) && cmd.stroke.a == 255 && same_outline(rects[*pending], cmd))
                    covered_[*pending] = any_covered = true;
                pending.reset();
                if (outline_alone(cmd)) pending = k;
            } else {
                pending.reset();
            }
        });
        if (!any_repeated) repeated_.clear();
        if (!any_covered) covered_.clear();
    }

    void draw(ImDrawList& dl, const DrawList& list, const Fonts& fonts, const TextCmd& c) {
        if (!(c.size > 0) || c.length == 0) return;
        ImFont* font = fonts.pick(c.family, c.size, list.text_of(c));
        // Marks stacked past what shows are left out (bounded_text); what remains is bounded by the clip.
        const std::string_view text = bounded_text(*font, list.text_of(c), SIZE_MAX, scratch_text_);
        ImVec2 at = to_imgui(c.position);
        if (c.anchor != TextAnchor::TopLeft) {
            const ImVec2 extent = font->CalcTextSizeA(c.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
            at.y -= extent.y * anchor_down(c.anchor);
            at.x -= extent.x * anchor_across(c.anchor);
        }
        // A turned text is laid out level, then its vertices are turned about the anchor.
        const int first_vertex = dl.VtxBuffer.Size;
        struct Turn {
            ImDrawList& dl;
            int first;
            ImVec2 pivot;
            float angle;
            ~Turn() {
                if (angle == 0) return;
                const float cs = std::cos(angle), sn = std::sin(angle);
                for (int i = first; i < dl.VtxBuffer.Size; ++i) {
                    ImVec2& p = dl.VtxBuffer.Data[i].pos;
                    const float dx = p.x - pivot.x, dy = p.y - pivot.y;
                    // Counter-clockwise on a screen whose y grows downwards.
                    p = {pivot.x + dx * cs + dy * sn, pivot.y - dx * sn + dy * cs};
                }
            }
        } turn{dl, first_vertex, to_imgui(c.position), std::isfinite(c.angle) ? c.angle : 0.0f};
        const ImU32 colour = to_imgui(c.colour);
        if (turn.angle != 0 && text.size() <= kTextBytes) {
            // Laid out level, glyphs that lie outside the clip before turning may lie inside after: none is
            // culled here, the clip rectangle of the draw command still clips what is painted.
            constexpr float far = 1e9f;
            font->RenderText(&dl, c.size, at, colour, ImVec4(-far, -far, far, far), text.data(),
                             text.data() + text.size());
            return;
        }
        if (text.size() <= kTextBytes) {
            dl.AddText(font, c.size, at, colour, text.data(), text.data() + text.size());
            return;
        }
        // ImGui reserves four vertices per byte of what remains of a text, and numbers the visible ones within that
        // reservation: a long text goes out a line at a time, and a long line in pieces of at most kTextBytes, each
        // starting where the one before left the pen (to within the pixel ImGui rounds a text's start to). Pieces
        // past the clip's right edge are not drawn.
        const float right = dl.GetClipRectMax().x;
        size_t line_start = 0;
        for (float y = at.y; line_start <= text.size(); y += c.size) {
            const size_t line_end = std::min(text.find('\n', line_start), text.size());
            float x = at.x;
            for (size_t from = line_start; from < line_end && x <= right + c.size;) {
                const size_t most = std::min(from + kTextBytes, line_end);
                size_t to = most;
                while (to > from && to < line_end && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
                if (to == from) to = most;  // no character starts there: bytes that are no UTF-8, cut anywhere
                const char* begin = text.data() + from;
                const char* end = text.data() + to;
                dl.AddText(font, c.size, {x, y}, colour, begin, end);
                x += font->CalcTextSizeA(c.size, FLT_MAX, 0.0f, begin, end).x;
                from = to;
            }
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

    // What the kept stretch of a list was painted into, as it stands in the target: its vertices, and its
    // triangles as runs that each fit one reservation. Kept only when the stretch is a single texture under a
    // single clip (true of the overlays, which hold no picture).
    struct KeptRun {
        uint32_t first_vertex, vertex_count;  // into vertices
        uint32_t first_index, index_count;    // into indices, which count from the run's first vertex
    };
    struct KeptPaint {
        bool valid = false;
        uint64_t source_version = 0;  // the DrawList's version of the stretch
        Rect clip;
        ImTextureID texture = nullptr;
        ImVec2 white;
        uint64_t version = 0;
        size_t circles = 0;  // in the stretch
        size_t rects = 0;
        std::vector<ImDrawVert> vertices;
        std::vector<uint32_t> indices;
        std::vector<KeptRun> runs;
    };
    KeptPaint kept_;
    uint64_t kept_versions_ = 0;

    // Takes what was painted into `dl` from the given vertex, index and command on as the kept paint.
    void take_kept(const ImDrawList& dl, int first_vertex, int first_index, int first_command) {
        kept_.valid = false;
        kept_.vertices.assign(dl.VtxBuffer.Data + first_vertex, dl.VtxBuffer.Data + dl.VtxBuffer.Size);
        kept_.indices.clear();
        kept_.runs.clear();
        const ImDrawCmd& head = dl.CmdBuffer[std::max(first_command, 0)];
        for (int n = std::max(first_command, 0); n < dl.CmdBuffer.Size; ++n) {
            const ImDrawCmd& c = dl.CmdBuffer[n];
            if (c.UserCallback != nullptr || c.TextureId != head.TextureId || c.ClipRect.x != head.ClipRect.x ||
                c.ClipRect.y != head.ClipRect.y || c.ClipRect.z != head.ClipRect.z || c.ClipRect.w != head.ClipRect.w)
                return;
        }
        // The open command holds its triangles in the index buffer past its offset; ImGui sets ElemCount of the
        // last command only when the frame ends, so the runs are cut by vertex offset instead.
        int index = first_index;
        for (int n = std::max(first_command, 0); n < dl.CmdBuffer.Size; ++n) {
            const ImDrawCmd& c = dl.CmdBuffer[n];
            const int end = n + 1 < dl.CmdBuffer.Size ? static_cast<int>(dl.CmdBuffer[n + 1].IdxOffset) : dl.IdxBuffer.Size;
            if (end <= index) continue;
            const int vertex_begin = std::max(static_cast<int>(c.VtxOffset), first_vertex);
            const int vertex_end = n + 1 < dl.CmdBuffer.Size ? static_cast<int>(dl.CmdBuffer[n + 1].VtxOffset) : dl.VtxBuffer.Size;
            const int count = std::max(vertex_end, vertex_begin) - vertex_begin;
            if (count > static_cast<int>(kChunkVertices)) return;
            const auto at = static_cast<uint32_t>(kept_.indices.size());
            for (int i = index; i < end; ++i) {
                const int v = static_cast<int>(c.VtxOffset) + dl.IdxBuffer[i] - vertex_begin;
                if (v < 0 || v >= count) return;
                kept_.indices.push_back(static_cast<uint32_t>(v));
            }
            kept_.runs.push_back({static_cast<uint32_t>(vertex_begin - first_vertex), static_cast<uint32_t>(count), at,
                                  static_cast<uint32_t>(end - index)});
            index = end;
        }
        kept_.valid = true;
    }

    // Writes the kept paint into `dl` again, a reservation per run.
    void show_kept(ImDrawList& dl) const {
        for (const KeptRun& run : kept_.runs) {
            if (run.index_count == 0) continue;
            dl.PrimReserve(static_cast<int>(run.index_count), static_cast<int>(run.vertex_count));
            const unsigned base = dl._VtxCurrentIdx;
            std::memcpy(dl._VtxWritePtr, kept_.vertices.data() + run.first_vertex, run.vertex_count * sizeof(ImDrawVert));
            dl._VtxWritePtr += run.vertex_count;
            dl._VtxCurrentIdx += run.vertex_count;
            const uint32_t* from = kept_.indices.data() + run.first_index;
            for (uint32_t i = 0; i < run.index_count; ++i) dl._IdxWritePtr[i] = static_cast<ImDrawIdx>(base + from[i]);
            dl._IdxWritePtr += run.index_count;
        }
    }

    // Circles alike in place, size and colour, bit for bit (so that equal keys hash alike: 0 and -0 differ).
    struct CircleKey {
        static std::array<uint32_t, 4> words(const CircleCmd& c) {
            std::array<uint32_t, 4> w;
            std::memcpy(&w[0], &c.centre.x, 4);
            std::memcpy(&w[1], &c.centre.y, 4);
            std::memcpy(&w[2], &c.radius, 4);
            std::memcpy(&w[3], &c.colour, 4);
            return w;
        }
        size_t operator()(const CircleCmd& c) const {
            uint64_t h = 0x9E3779B97F4A7C15ull;
            for (const uint32_t w : words(c)) h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            return static_cast<size_t>(h ^ (h >> 29));
        }
        bool operator()(const CircleCmd& a, const CircleCmd& b) const { return words(a) == words(b); }
    };

    // Scratch kept across frames; cleared, never shrunk.
    std::vector<ImVec2> scratch_points_;
    std::string scratch_text_;            // a text with its stacked marks cut (bounded_text)
    std::vector<uint32_t> fan_;           // triangles of a large convex fill
    std::vector<uint32_t> stamp_;         // per mesh vertex: the run generation that last took it
    std::vector<uint32_t> local_;         // per mesh vertex: its number within that run
    std::vector<uint32_t> run_vertices_;  // the current run's vertices, in local order
    std::vector<bool> repeated_;          // per circle of the list painted: painted again later, so skipped now
    std::vector<bool> covered_;           // per rectangle: its outline painted over at once by the same one
    std::vector<bool> circle_inside_;     // per circle: in the kept stretch
    std::unordered_set<CircleCmd, CircleKey, CircleKey> later_, later_inside_;  // met walking back from the end
    uint32_t generation_ = 0;
};

}  // namespace viewer
