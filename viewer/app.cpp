#include "viewer/app.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/library/top_cells.hpp"
#include "viewer/toolkit/glyphs.hpp"

namespace viewer {
namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<char32_t> design_glyphs(const db::Design& design) {
    GlyphTally tally;
    tally.add(design.library.name());
    for (const auto& [id, cell] : design.library.cells()) {
        tally.add(cell->name());
        for (const db::Instance& instance : cell->instances()) tally.add(cell->instance_name(instance));
    }
    for (const auto& [id, def] : design.technology.layer_defs()) {
        tally.add(def.name);
        tally.add(def.style.name);
    }
    return tally.most_used();
}

std::optional<db::CellId> busiest_top_cell(const db::Library& library) {
    std::optional<db::CellId> best;
    uint64_t best_shapes = 0;
    bool best_holds_anything = false;
    RenderCache cache;
    for (const db::CellId id : db::find_top_cells(library)) {
        const db::Cell* cell = library.get_cell(id);
        if (cell == nullptr) continue;
        cache.build(library, id, geo::Translate{}, true);
        const uint64_t shapes = cache.size();
        const bool holds_anything = shapes > 0 || !cell->layers().empty() || !cell->instances().empty();
        if (!best || shapes > best_shapes || (shapes == best_shapes && holds_anything && !best_holds_anything)) {
            best = id;
            best_shapes = shapes;
            best_holds_anything = holds_anything;
        }
    }
    return best;
}

LayoutViewer::LayoutViewer(db::Design design_) : design(std::move(design_)), top_cells(db::find_top_cells(design.library)) {
    if (!top_cells.empty()) set_selected_cell(top_cells.front());
}

void LayoutViewer::set_selected_cell(db::CellId cell) {
    selected_cell = cell;

    std::vector<db::CellId> stack{cell};
    std::unordered_set<db::CellId> visited;
    while (!stack.empty()) {
        const db::CellId id = stack.back();
        stack.pop_back();
        const db::Cell* c = design.library.get_cell(id);
        if (c == nullptr || !visited.insert(id).second) continue;
        for (const auto& [layer_id, layer] : c->layers())
            view_config.enter(layer_id, design.technology.get_layer_def(layer_id));
        for (const db::Instance& instance : c->instances()) stack.push_back(instance.cell_id);
    }

    recursive_build_cache(cell, geo::Translate{});
}

void LayoutViewer::recursive_build_cache(db::CellId cell, const geo::Translate& transform) {
    render_cache.build(design.library, cell, transform, show_instance_origins, &view_config.slots);
    // Flattening rebuilds every placed polygon, and each one that fails to
    // triangulate says so; the cache knows how many there are without
    // rebuilding them, and the warning is given that many times at the cost
    // of one (the first hundred lines shown, the rest counted; "or more"
    // where the count had to stop).
    geo::warn_no_ear(render_cache.failing_placed_polygons(), !render_cache.failing_counted_fully());
}

// A design wider than the canvas shows at the smallest scale (about 7 mm
// across at a 1 nm unit) can still be zoomed out until it is whole.
void LayoutViewer::update_min_scale(const Rect& area) {
    viewport.min_scale = Viewport::kMinScale;
    const RenderCache::Node* root = render_cache.root();
    if (!selected_cell || root == nullptr || root->box.is_empty()) return;
    const geo::AABB box = root->box.transform(render_cache.root_placement());
    const double width = static_cast<double>(int64_t{box.max.x} - box.min.x);
    const double height = static_cast<double>(int64_t{box.max.y} - box.min.y);
    const double room_x = std::max(1.0, static_cast<double>(area.width()) - 2.0 * kFitMargin);
    const double room_y = std::max(1.0, static_cast<double>(area.height()) - 2.0 * kFitMargin);
    const double fit = std::min(width > 0 ? room_x / width : Viewport::kMaxScale, height > 0 ? room_y / height : Viewport::kMaxScale);
    if (fit > 0 && std::isfinite(fit)) viewport.min_scale = std::min(Viewport::kMinScale, fit);
}

void LayoutViewer::fit_selected_cell(const Rect& area) {
    const RenderCache::Node* root = render_cache.root();
    if (!selected_cell || root == nullptr) return;
    geo::AABB box = root->box;
    // What a cell on a placement cycle draws depends on the path that
    // reaches it, so the cache keeps no box of it: the box of its outline, as
    // the library keeps it, stands in.
    if (!root->bounded)
        if (const db::Cell* cell = design.library.get_cell(*selected_cell)) box = cell->boundary_box();
    viewport.fit(box.transform(render_cache.root_placement()), area, kFitMargin);
}

uint32_t LayoutViewer::deepest_level() {
    if (deepest_ && deepest_->first == render_cache.generation()) return deepest_->second;
    // The longest chain of placements from the root, each node's worked out
    // once, children first; a placement back onto the path adds nothing.
    const std::span<const RenderCache::Node> nodes = render_cache.nodes();
    std::vector<uint32_t> below(nodes.size(), 0);
    std::vector<uint8_t> state(nodes.size(), 0);  // 0 new, 1 on the path, 2 done
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // node, next child
    if (!nodes.empty()) {
        stack.push_back({0, 0});
        state[0] = 1;
    }
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const auto children = render_cache.children(nodes[node]);
        if (next == children.size()) {
            state[node] = 2;
            const uint32_t done = node;
            stack.pop_back();
            if (!stack.empty()) below[stack.back().first] = std::max(below[stack.back().first], below[done] + 1);
            continue;
        }
        const uint32_t child = children[next++].node;
        if (state[child] == 0) {
            state[child] = 1;
            stack.push_back({child, 0});
        } else if (state[child] == 2) {
            below[node] = std::max(below[node], below[child] + 1);
        }
    }
    deepest_ = {render_cache.generation(), nodes.empty() ? 0 : below[0]};
    return deepest_->second;
}

CanvasScene LayoutViewer::canvas_scene() const {
    CanvasScene scene{design,        render_cache,        view_config, viewport, selected_cell,
                      show_drc_boundaries, frame_time_ms, show_texts,  max_depth};
    scene.tools = &tools;
    scene.tidy_labels = tidy_labels;
    return scene;
}

void LayoutViewer::canvas(const Rect& area, const FrameInput& input, DrawList& out) {
    out.clip = area;
    // In a window, the read-out shows how long the window took to answer the
    // last input, which is what a person waits for; without one, how long
    // the last update took.
    if (input.answered_ms >= 0) {
        frame_time_ms = input.answered_ms;
        frame_time_from_window_ = true;
    }
    viewport.size = {area.width(), area.height()};
    update_min_scale(area);
    tools.before_view_changes(*this, input);
    if (input.fit_requested || std::exchange(fit_next_frame, false)) fit_selected_cell(area);
    viewport.pan(input.drag_delta);
    viewport.zoom(input.pointer, input.scroll_y);
    tools.handle(*this, area, input);
    // The grid's label is written by the canvas, over the layout.
    viewport.draw_grid(out, area, static_cast<double>(design.technology.dbu_uu), false);
    layout_canvas.draw(canvas_scene(), area, input, out);
    finish_frame();
}

void LayoutViewer::start_frame() { frame_start_ = now_seconds(); }

void LayoutViewer::finish_frame() {
    if (frame_start_ && !frame_time_from_window_)
        frame_time_ms = static_cast<float>((now_seconds() - *frame_start_) * 1000.0);
    frame_start_.reset();
}

}  // namespace viewer
