#pragma once
// The software rasterizer: paints ImGui's draw data into memory as the OpenGL 3 back end paints it on a GPU, for
// pictures made without a window, display or GPU. Used by PictureRenderer; only toolkit files include it.
//
// What it reproduces of the back end: indexed triangles, each pixel taken when its centre is inside (the top-left
// rule decides centres on an edge), vertex colours and texture coordinates interpolated linearly, the fragment being
// the vertex colour times the texel, scissored by the command's clip rectangle as the back end truncates it to whole
// pixels, and blended into 8-bit sRGB channels with no conversion to linear light. Blending is straight alpha (the
// colour scaled by its alpha) except between the painter's `blend_premultiplied` callback and the next
// ImDrawCallback_ResetRenderState, where the colour is taken as premultiplied. Other callbacks are not run.
//
// An axis-aligned quad with whole-pixel corners whose texture coordinates step one texel per pixel (the canvas's
// picture) is copied row by row instead of going through the triangle loop, and other axis-aligned quads of one
// colour (glyphs) are filled as rectangles; the pixels come out the same.

#include <cstdint>
#include <functional>

#include <imgui.h>

namespace viewer {

// Texels as OpenGL holds them: 8-bit RGBA, red in the lowest byte, row by row from the top.
struct RasterTexture {
    const uint32_t* texels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    // True: linear filtering, repeating past the edges (OpenGL's defaults, which the back end keeps for its font
    // texture). False: the nearest texel, clamped to the edge (the painter's picture texture).
    bool linear = false;
    // Optional, when every texel is white: their alphas alone, row by row, which are quicker to filter.
    const uint8_t* alpha = nullptr;
};

// The pixels painted into: width × height RGBA, red in the lowest byte, row by row from the top. Pixel (0, 0) is
// where the draw data's DisplayPos is.
struct RasterTarget {
    uint32_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The texture behind a command's texture id, or null to skip the command.
using TextureLookup = std::function<const RasterTexture*(ImTextureID)>;

// Paints every command of `data` over what `target` holds, in order.
void rasterize(const ImDrawData& data, const RasterTarget& target, const TextureLookup& lookup);

}  // namespace viewer
