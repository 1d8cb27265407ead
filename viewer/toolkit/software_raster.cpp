// The software rasterizer: ImGui's triangles into memory, as the OpenGL 3 back end draws them.

#include "viewer/toolkit/software_raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "viewer/toolkit/painter.hpp"

namespace viewer {
namespace {

enum class Blend : uint8_t {
    Straight,       // colour × alpha + destination × (1 − alpha): ImGui's own colours
    Premultiplied,  // colour + destination × (1 − alpha): the picture
};

// Pixels [x0, x1) × [y0, y1) of the target.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool is_empty() const { return x0 >= x1 || y0 >= y1; }
};

// A colour or texel with channels on the 0–255 scale, kept fractional until it is stored.
struct Colour {
    float r = 0, g = 0, b = 0, a = 0;
};

Colour unpack(uint32_t c) {
    return {static_cast<float>(c & 0xFF), static_cast<float>((c >> 8) & 0xFF), static_cast<float>((c >> 16) & 0xFF),
            static_cast<float>(c >> 24)};
}

uint32_t to_channel(float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// The fragment's colour is clamped to [0, 1] before blending and the result rounded to the nearest 8-bit value, as
// an OpenGL implementation does for a normalised 8-bit framebuffer. Alpha is always blended as premultiplied
// (the back end's separate alpha factors are one and one minus source alpha), so an opaque target stays opaque.
void blend(uint32_t& pixel, Colour f, Blend mode) {
    f.r = std::clamp(f.r, 0.0f, 255.0f);
    f.g = std::clamp(f.g, 0.0f, 255.0f);
    f.b = std::clamp(f.b, 0.0f, 255.0f);
    f.a = std::clamp(f.a, 0.0f, 255.0f);
    if (f.a == 0 && (mode == Blend::Straight || (f.r == 0 && f.g == 0 && f.b == 0))) return;
    const float alpha = f.a / 255.0f, keep = 1.0f - alpha;
    const float scale = mode == Blend::Straight ? alpha : 1.0f;
    const Colour d = unpack(pixel);
    pixel = to_channel(f.r * scale + d.r * keep) | to_channel(f.g * scale + d.g * keep) << 8 |
            to_channel(f.b * scale + d.b * keep) << 16 | to_channel(f.a + d.a * keep) << 24;
}

// Texture coordinate `i` wrapped into [0, n): OpenGL's repeat.
uint32_t repeat(int64_t i, uint32_t n) {
    const int64_t m = i % static_cast<int64_t>(n);
    return static_cast<uint32_t>(m < 0 ? m + n : m);
}

Colour sample(const RasterTexture& t, float u, float v) {
    if (!t.linear) {
        // Nearest, clamped to the edge: the texel whose square holds (u, v).
        const auto x = static_cast<uint32_t>(std::clamp(std::floor(u * t.width), 0.0f, t.width - 1.0f));
        const auto y = static_cast<uint32_t>(std::clamp(std::floor(v * t.height), 0.0f, t.height - 1.0f));
        return unpack(t.texels[size_t{y} * t.width + x]);
    }
    // Linear: the four texels whose centres surround (u, v), weighted by distance.
    const float x = u * t.width - 0.5f, y = v * t.height - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float wx = x - fx0, wy = y - fy0;
    const auto ix = static_cast<int64_t>(fx0), iy = static_cast<int64_t>(fy0);
    const uint32_t x0 = repeat(ix, t.width), x1 = repeat(ix + 1, t.width);
    const uint32_t y0 = repeat(iy, t.height), y1 = repeat(iy + 1, t.height);
    const Colour c00 = unpack(t.texels[size_t{y0} * t.width + x0]), c10 = unpack(t.texels[size_t{y0} * t.width + x1]);
    const Colour c01 = unpack(t.texels[size_t{y1} * t.width + x0]), c11 = unpack(t.texels[size_t{y1} * t.width + x1]);
    const auto mix = [&](float a, float b, float c, float d) {
        return (a * (1 - wx) + b * wx) * (1 - wy) + (c * (1 - wx) + d * wx) * wy;
    };
    return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
            mix(c00.a, c10.a, c01.a, c11.a)};
}

// Linear filtering of a texture given as alphas alone (every texel white): the filtered alpha, 0–255.
float sample_alpha(const RasterTexture& t, float u, float v) {
    const float x = u * t.width - 0.5f, y = v * t.height - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float wx = x - fx0, wy = y - fy0;
    const auto ix = static_cast<int64_t>(fx0), iy = static_cast<int64_t>(fy0);
    uint32_t x0, x1, y0, y1;
    if (ix >= 0 && ix + 1 < t.width) {
        x0 = static_cast<uint32_t>(ix), x1 = x0 + 1;
    } else {
        x0 = repeat(ix, t.width), x1 = repeat(ix + 1, t.width);
    }
    if (iy >= 0 && iy + 1 < t.height) {
        y0 = static_cast<uint32_t>(iy), y1 = y0 + 1;
    } else {
        y0 = repeat(iy, t.height), y1 = repeat(iy + 1, t.height);
    }
    const uint8_t* r0 = t.alpha + size_t{y0} * t.width;
    const uint8_t* r1 = t.alpha + size_t{y1} * t.width;
    return (r0[x0] * (1 - wx) + r0[x1] * wx) * (1 - wy) + (r1[x0] * (1 - wx) + r1[x1] * wx) * wy;
}

Colour modulate(Colour c, Colour t) { return {c.r * t.r / 255, c.g * t.g / 255, c.b * t.b / 255, c.a * t.a / 255}; }

// Vertex positions are snapped to 1/256 of a pixel, as GPUs snap them, so that edge functions are exact integers
// and a pixel centre on a shared edge goes to exactly one of the two triangles. Positions are clamped to ±2^22
// pixels first, which keeps every product within 64 bits; geometry that far off the target is not seen anyway.
constexpr int kSubpixelBits = 8;
constexpr float kSubpixel = 1 << kSubpixelBits;
constexpr float kFarthest = 4194304.0f;  // 2^22

int64_t snap(float v) { return std::llround(std::clamp(v, -kFarthest, kFarthest) * kSubpixel); }

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

class Rasterizer {
public:
    Rasterizer(const RasterTarget& target, ImVec2 origin, ImVec2 scale)
        : target_(target), origin_(origin), scale_(scale) {}

    void command(const ImDrawList& list, const ImDrawCmd& cmd, const RasterTexture& texture, Box scissor,
                 Blend mode) {
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        const unsigned count = cmd.ElemCount - cmd.ElemCount % 3;
        for (unsigned i = 0; i < count;) {
            if (i + 6 <= count && is_quad(vtx, idx + i)) {
                if ((!texture.linear && copy_quad(vtx + idx[i], texture, scissor, mode)) ||
                    fill_quad(vtx + idx[i], texture, scissor, mode)) {
                    i += 6;
                    continue;
                }
            }
            triangle(vtx[idx[i]], vtx[idx[i + 1]], vtx[idx[i + 2]], texture, scissor, mode);
            i += 3;
        }
    }

private:
    ImVec2 pixel_position(const ImDrawVert& v) const {
        return {(v.pos.x - origin_.x) * scale_.x, (v.pos.y - origin_.y) * scale_.y};
    }

    // Whether the six indices are the quad ImGui's PrimRectUV and its text write: corners top-left, top-right,
    // bottom-right, bottom-left, in triangles 0 1 2 and 0 2 3, with the corners on the axes of the target and the
    // texture (x from top-left to top-right, y from top-right to bottom-right), of one colour, not mirrored.
    bool is_quad(const ImDrawVert* vtx, const ImDrawIdx* idx) const {
        const unsigned a = idx[0];
        if (idx[1] != a + 1 || idx[2] != a + 2 || idx[3] != a || idx[4] != a + 2 || idx[5] != a + 3) return false;
        const ImDrawVert* q = vtx + a;
        if (q[1].col != q[0].col || q[2].col != q[0].col || q[3].col != q[0].col) return false;
        const ImVec2 p0 = pixel_position(q[0]), p1 = pixel_position(q[1]), p2 = pixel_position(q[2]),
                     p3 = pixel_position(q[3]);
        if (p1.y != p0.y || p1.x != p2.x || p3.x != p0.x || p3.y != p2.y || !(p2.x > p0.x && p2.y > p0.y)) {
            return false;
        }
        return q[1].uv.y == q[0].uv.y && q[1].uv.x == q[2].uv.x && q[3].uv.x == q[0].uv.x && q[3].uv.y == q[2].uv.y;
    }

    // A quad (is_quad) whose corners are whole pixels, whose colour is opaque white and whose texture coordinates
    // step one texel per pixel from a whole texel: each pixel takes the texel at a fixed offset from it, as nearest
    // sampling at the pixel's centre would, and rows are copied. False, having drawn nothing, for any other quad.
    bool copy_quad(const ImDrawVert* q, const RasterTexture& texture, Box scissor, Blend mode) {
        if (q[0].col != IM_COL32(255, 255, 255, 255)) return false;
        const ImVec2 p0 = pixel_position(q[0]), p2 = pixel_position(q[2]);
        const auto whole = [](float v) { return std::abs(v) < kFarthest && v == std::floor(v); };
        if (!whole(p0.x) || !whole(p0.y) || !whole(p2.x) || !whole(p2.y)) return false;
        // Texel coordinates of the corners, which must be whole numbers (within rounding) as far apart as the
        // corners are.
        constexpr float kTolerance = 1e-3f;
        const float tx0 = q[0].uv.x * texture.width, ty0 = q[0].uv.y * texture.height;
        const float tx1 = q[2].uv.x * texture.width, ty1 = q[2].uv.y * texture.height;
        const float rx = std::round(tx0), ry = std::round(ty0);
        if (std::abs(tx0 - rx) > kTolerance || std::abs(ty0 - ry) > kTolerance) return false;
        if (std::abs((tx1 - tx0) - (p2.x - p0.x)) > kTolerance || std::abs((ty1 - ty0) - (p2.y - p0.y)) > kTolerance) {
            return false;
        }
        const auto x0 = static_cast<int64_t>(p0.x), y0 = static_cast<int64_t>(p0.y);
        const auto x1 = static_cast<int64_t>(p2.x), y1 = static_cast<int64_t>(p2.y);
        const int64_t dx = static_cast<int64_t>(rx) - x0, dy = static_cast<int64_t>(ry) - y0;  // texel - pixel
        const int64_t bx0 = std::max<int64_t>(x0, scissor.x0), bx1 = std::min<int64_t>(x1, scissor.x1);
        const int64_t by0 = std::max<int64_t>(y0, scissor.y0), by1 = std::min<int64_t>(y1, scissor.y1);
        const auto clamp_x = [&](int64_t t) { return static_cast<size_t>(std::clamp<int64_t>(t, 0, texture.width - 1)); };
        const auto clamp_y = [&](int64_t t) { return static_cast<size_t>(std::clamp<int64_t>(t, 0, texture.height - 1)); };
        for (int64_t y = by0; y < by1; ++y) {
            uint32_t* out = target_.pixels + static_cast<size_t>(y) * target_.width;
            const uint32_t* row = texture.texels + clamp_y(y + dy) * texture.width;
            for (int64_t x = bx0; x < bx1; ++x) {
                const uint32_t texel = row[clamp_x(x + dx)];
                if (texel >> 24 == 255) {
                    // Opaque: both blends give the texel itself (straight alpha multiplies by one).
                    out[x] = texel;
                } else if (texel != 0) {
                    blend(out[x], unpack(texel), mode);
                }
            }
        }
        return true;
    }

    // Any quad (is_quad) that is not copied: its two triangles take exactly the pixels whose centres lie in
    // [x0, x1) × (y0, y1] (the fill rule's edges, the diagonal shared), and over the quad the texture coordinates
    // are the same linear function of the position in both, so it is filled as one rectangle. A texture of alphas
    // alone (the glyphs) is filtered in one channel. False, having drawn nothing, when the quad is too far off the
    // target to be snapped.
    bool fill_quad(const ImDrawVert* q, const RasterTexture& texture, Box scissor, Blend mode) {
        const ImVec2 p0 = pixel_position(q[0]), p2 = pixel_position(q[2]);
        if (!(std::abs(p0.x) < kFarthest && std::abs(p0.y) < kFarthest && std::abs(p2.x) < kFarthest &&
              std::abs(p2.y) < kFarthest)) {
            return false;
        }
        const int64_t unit = int64_t{1} << kSubpixelBits, half = unit / 2;
        const int64_t X0 = snap(p0.x), Y0 = snap(p0.y), X1 = snap(p2.x), Y1 = snap(p2.y);
        if (X1 <= X0 || Y1 <= Y0) return true;  // thinner than the snapping: no area, nothing drawn
        // Columns whose centre c satisfies X0 <= c < X1; rows whose centre satisfies Y0 < c <= Y1.
        const int64_t x_first = std::max<int64_t>(scissor.x0, floor_div(X0 - half + unit - 1, unit));
        const int64_t x_end = std::min<int64_t>(scissor.x1, floor_div(X1 - half + unit - 1, unit));
        const int64_t y_first = std::max<int64_t>(scissor.y0, floor_div(Y0 - half, unit) + 1);
        const int64_t y_end = std::min<int64_t>(scissor.y1, floor_div(Y1 - half, unit) + 1);
        if (x_first >= x_end || y_first >= y_end) return true;

        // The texture coordinates at a pixel centre, from the snapped corners as the triangles interpolate them.
        const double fx0 = static_cast<double>(X0) / unit, fy0 = static_cast<double>(Y0) / unit;
        const double du = (q[2].uv.x - q[0].uv.x) / (static_cast<double>(X1 - X0) / unit);
        const double dv = (q[2].uv.y - q[0].uv.y) / (static_cast<double>(Y1 - Y0) / unit);
        const Colour colour = unpack(q[0].col);
        if (q[0].uv.x == q[2].uv.x && q[0].uv.y == q[2].uv.y) {
            // One texture coordinate (a fill drawn with the atlas's white texel): one fragment colour.
            const Colour fragment = modulate(colour, sample(texture, q[0].uv.x, q[0].uv.y));
            for (int64_t y = y_first; y < y_end; ++y) {
                uint32_t* row = target_.pixels + static_cast<size_t>(y) * target_.width;
                for (int64_t x = x_first; x < x_end; ++x) blend(row[x], fragment, mode);
            }
            return true;
        }
        for (int64_t y = y_first; y < y_end; ++y) {
            const auto v = static_cast<float>(q[0].uv.y + (static_cast<double>(y) + 0.5 - fy0) * dv);
            uint32_t* row = target_.pixels + static_cast<size_t>(y) * target_.width;
            for (int64_t x = x_first; x < x_end; ++x) {
                const auto u = static_cast<float>(q[0].uv.x + (static_cast<double>(x) + 0.5 - fx0) * du);
                if (texture.alpha != nullptr && texture.linear) {
                    const float a = sample_alpha(texture, u, v);
                    if (a == 0 && mode == Blend::Straight) continue;
                    blend(row[x], {colour.r, colour.g, colour.b, colour.a * a / 255}, mode);
                } else {
                    blend(row[x], modulate(colour, sample(texture, u, v)), mode);
                }
            }
        }
        return true;
    }

    void triangle(const ImDrawVert& v0, const ImDrawVert& v1, const ImDrawVert& v2, const RasterTexture& texture,
                  Box scissor, Blend mode) {
        const ImDrawVert* v[3] = {&v0, &v1, &v2};
        int64_t X[3], Y[3];
        for (int k = 0; k < 3; ++k) {
            const ImVec2 p = pixel_position(*v[k]);
            X[k] = snap(p.x);
            Y[k] = snap(p.y);
        }
        int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
        if (area == 0) return;
        if (area < 0) {  // nothing is culled: either winding is drawn
            std::swap(v[1], v[2]);
            std::swap(X[1], X[2]);
            std::swap(Y[1], Y[2]);
            area = -area;
        }

        // Pixels whose centres may be inside: centre x + 1/2 within [min X, max X].
        const int64_t unit = int64_t{1} << kSubpixelBits, half = unit / 2;
        const auto lowest = [&](const int64_t* c) { return std::min({c[0], c[1], c[2]}); };
        const auto highest = [&](const int64_t* c) { return std::max({c[0], c[1], c[2]}); };
        const int64_t bx0 = std::max<int64_t>(scissor.x0, floor_div(lowest(X) - half, unit));
        const int64_t bx1 = std::min<int64_t>(scissor.x1, floor_div(highest(X) - half, unit) + 1);
        const int64_t by0 = std::max<int64_t>(scissor.y0, floor_div(lowest(Y) - half, unit));
        const int64_t by1 = std::min<int64_t>(scissor.y1, floor_div(highest(Y) - half, unit) + 1);
        if (bx0 >= bx1 || by0 >= by1) return;

        // Edge k runs from vertex k + 1 to vertex k + 2, opposite vertex k; its function is positive inside and
        // equals `area` at vertex k, so edge value / area is vertex k's weight. A centre exactly on an edge is
        // inside by the top-left rule in OpenGL's window coordinates, whose y points up (Mesa keeps it so for the
        // window and for offscreen framebuffers alike): on a left edge (the inside to its right: y decreasing
        // along it, here where y points down) or on a horizontal edge with the inside above it in our rows.
        struct Edge {
            int64_t step_x, step_y;  // the function's change per pixel rightwards and downwards
            int64_t at_row;          // its value at the centre of the current row's first pixel
            int64_t bias;            // 0 on a top or left edge, 1 elsewhere: the value must reach it
        } e[3];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            const int64_t dx = X[b] - X[a], dy = Y[b] - Y[a];
            const int64_t cx = bx0 * unit + half, cy = by0 * unit + half;
            e[k].step_x = -dy * unit;
            e[k].step_y = dx * unit;
            e[k].at_row = dx * (cy - Y[a]) - dy * (cx - X[a]);
            e[k].bias = (dy < 0 || (dy == 0 && dx < 0)) ? 0 : 1;
        }

        const Colour c[3] = {unpack(v[0]->col), unpack(v[1]->col), unpack(v[2]->col)};
        const bool flat_colour = v[0]->col == v[1]->col && v[0]->col == v[2]->col;
        const bool flat_uv = v[0]->uv.x == v[1]->uv.x && v[0]->uv.x == v[2]->uv.x && v[0]->uv.y == v[1]->uv.y &&
                             v[0]->uv.y == v[2]->uv.y;
        // A triangle of one colour and one texture coordinate (every shape drawn with the atlas's white texel)
        // has one fragment colour: sampled once.
        const Colour flat = modulate(c[0], sample(texture, v[0]->uv.x, v[0]->uv.y));
        const double inv_area = 1.0 / static_cast<double>(area);

        for (int64_t y = by0; y < by1; ++y) {
            int64_t e0 = e[0].at_row, e1 = e[1].at_row, e2 = e[2].at_row;
            uint32_t* row = target_.pixels + static_cast<size_t>(y) * target_.width;
            for (int64_t x = bx0; x < bx1; ++x) {
                if (e0 >= e[0].bias && e1 >= e[1].bias && e2 >= e[2].bias) {
                    if (flat_colour && flat_uv) {
                        blend(row[x], flat, mode);
                    } else {
                        const auto w1 = static_cast<float>(static_cast<double>(e1) * inv_area);
                        const auto w2 = static_cast<float>(static_cast<double>(e2) * inv_area);
                        const auto lerp = [&](float a0, float a1, float a2) {
                            return a0 + w1 * (a1 - a0) + w2 * (a2 - a0);
                        };
                        Colour colour = c[0];
                        if (!flat_colour) {
                            colour = {lerp(c[0].r, c[1].r, c[2].r), lerp(c[0].g, c[1].g, c[2].g),
                                      lerp(c[0].b, c[1].b, c[2].b), lerp(c[0].a, c[1].a, c[2].a)};
                        }
                        const Colour texel = flat_uv ? sample(texture, v[0]->uv.x, v[0]->uv.y)
                                                     : sample(texture, lerp(v[0]->uv.x, v[1]->uv.x, v[2]->uv.x),
                                                              lerp(v[0]->uv.y, v[1]->uv.y, v[2]->uv.y));
                        blend(row[x], modulate(colour, texel), mode);
                    }
                }
                e0 += e[0].step_x;
                e1 += e[1].step_x;
                e2 += e[2].step_x;
            }
            for (Edge& edge : e) edge.at_row += edge.step_y;
        }
    }

    RasterTarget target_;
    ImVec2 origin_;
    ImVec2 scale_;
};

// A float turned into an int as a C cast would, once it is known to fit.
int truncate(float v) { return static_cast<int>(std::clamp(v, -1e9f, 1e9f)); }

}  // namespace

void rasterize(const ImDrawData& data, const RasterTarget& target, const TextureLookup& lookup) {
    if (target.pixels == nullptr || target.width == 0 || target.height == 0) return;
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    Rasterizer raster(target, origin, scale);
    const auto height = static_cast<float>(target.height);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        Blend mode = Blend::Straight;  // each list starts from the back end's own state
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) mode = Blend::Straight;
                if (cmd.UserCallback == &blend_premultiplied) mode = Blend::Premultiplied;
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            // The back end's scissor: the clip rectangle in framebuffer pixels, its corner and size truncated, and
            // the rows counted from the bottom as OpenGL counts them.
            const float cx0 = (cmd.ClipRect.x - origin.x) * scale.x, cy0 = (cmd.ClipRect.y - origin.y) * scale.y;
            const float cx1 = (cmd.ClipRect.z - origin.x) * scale.x, cy1 = (cmd.ClipRect.w - origin.y) * scale.y;
            if (!(cx1 > cx0) || !(cy1 > cy0)) continue;
            const int gl_x = truncate(cx0), gl_y = truncate(height - cy1);
            const int gl_w = truncate(cx1 - cx0), gl_h = truncate(cy1 - cy0);
            const int top = static_cast<int>(target.height) - gl_y - gl_h;
            Box scissor{std::max(gl_x, 0), std::max(top, 0), std::min(gl_x + gl_w, static_cast<int>(target.width)),
                        std::min(top + gl_h, static_cast<int>(target.height))};
            if (scissor.is_empty()) continue;
            const RasterTexture* texture = lookup(cmd.TextureId);
            if (texture == nullptr || texture->texels == nullptr || texture->width == 0 || texture->height == 0) {
                continue;
            }
            raster.command(list, cmd, *texture, scissor, mode);
        }
    }
}

}  // namespace viewer
