#include "viewer/picture.hpp"

#include <algorithm>
#include <cmath>

#include "core/geo/arith.hpp"

#include "viewer/app.hpp"
#include "viewer/toolkit/glyphs.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

std::optional<std::string> write_picture(db::Design design, const PictureOptions& options, const std::string& path) {
    const uint32_t dbu_uu = design.technology.dbu_uu;
    const std::optional<db::CellId> cell = options.cell ? options.cell : busiest_top_cell(design.library);
    if (!cell || design.library.get_cell(*cell) == nullptr) return "the design has no cell to show";
    if (auto refused = PictureRenderer::refusal(options.width, options.height)) return refused;

    LayoutViewer v(std::move(design));
    v.set_selected_cell(*cell);
    v.show_drc_boundaries = options.boxes;
    v.show_texts = options.texts;
    v.tidy_labels = true;  // a picture is read as a whole: no label over another
    const Rect area{{0, 0}, {static_cast<float>(options.width), static_cast<float>(options.height)}};
    v.viewport.size = {area.width(), area.height()};
    if (options.box) {
        const auto& b = *options.box;
        const auto dbu = [&](double um) { return geo::round_half_away_saturating(um * dbu_uu); };
        const geo::Vertex p{dbu(std::min(b[0], b[2])), dbu(std::min(b[1], b[3]))};
        const geo::Vertex q{dbu(std::max(b[0], b[2])), dbu(std::max(b[1], b[3]))};
        v.viewport.min_scale = Viewport::kMinScale;
        v.update_min_scale(area);
        v.viewport.fit({p, q}, area, 0);
    } else {
        v.update_min_scale(area);
        v.fit_selected_cell(area);
    }
    DrawList out;
    out.clip = area;
    if (options.grid) v.viewport.draw_grid(out, area, static_cast<double>(dbu_uu));
    CanvasScene scene = v.canvas_scene();
    scene.readouts = false;  // a picture has no pointer and no frame time
    v.layout_canvas.draw(scene, area, FrameInput{}, out);

    // The fonts bake the characters the design's names and texts use, as the window does; since the one frame's
    // texts are known by now, only the pages of those it draws, at the sizes that draw them (most of the baking
    // time went on the others).
    FontOptions fonts;
    fonts.extra_glyphs = design_glyphs(v.design);
    fonts.largest_canvas_size = 32;  // texts are capped at 24 points; bigger labels scale up from 32
    std::vector<char32_t> drawn;
    std::vector<std::pair<FontFamily, float>> sizes;
    for (const TextCmd& text : out.texts()) {
        sizes.emplace_back(text.family, text.size);
        const std::string_view bytes = out.text_of(text);
        for (size_t at = 0; at < bytes.size();) {
            const Utf8Char d = decode_utf8(bytes, at);
            if (d.length != 0) drawn.push_back(d.c);
            at += std::max<size_t>(d.length, 1);
        }
    }
    fonts.only_pages_of = std::move(drawn);
    fonts.only_sizes_for = std::move(sizes);
    PictureRenderer renderer(options.width, options.height, fonts);
    if (renderer.error()) return *renderer.error();
    return write_png(path, renderer.paint(out));
}

}  // namespace viewer
