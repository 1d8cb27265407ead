/*
 * Records drawing primitives as plain commands, to be read back later in the order they were
 * added. Adding one appends a command to the vector of its kind, puts any points, vertices or
 * characters into shared pools that the command addresses by offset, and counts it through note().
 * The runs kept by note() are the only record of order across kinds, so a command stored without a
 * matching count would shift everything visited after it. append_kept() splices in a whole other
 * list, rebasing its offsets onto this list's pools.
 */
#include "viewer/toolkit/draw_list.hpp"

#include <algorithm>

namespace viewer {

void DrawList::clear() {
    clip = Rect::unbounded();
    runs_.clear();
    lines_.clear();
    rects_.clear();
    polylines_.clear();
    meshes_.clear();
    circles_.clear();
    texts_.clear();
    images_.clear();
    points_.clear();
    mesh_positions_.clear();
    mesh_colours_.clear();
    mesh_indices_.clear();
    chars_.clear();
    size_ = 0;
    // The stretch is held as ordinals, which would name unrelated primitives once the list is
    // refilled.
    kept_.reset();
}

// Extends the last run when it is of the same kind, so long stretches of one kind cost nothing in the order.
void DrawList::note(Kind kind) {
    if (!runs_.empty() && runs_.back().kind == kind) {
        ++runs_.back().count;
    } else {
        runs_.push_back({kind, 1});
    }
    ++size_;
}

void DrawList::line(Point a, Point b, float width, Rgba colour) {
    lines_.push_back({a, b, width, colour});
    note(Kind::Line);
}

void DrawList::rect(Rect box, float corner_radius, Rgba fill, float stroke_width, Rgba stroke) {
    rects_.push_back({box, corner_radius, fill, stroke_width, stroke});
    note(Kind::Rect);
}

void DrawList::polyline(std::span<const Point> points, bool closed, Rgba fill, float stroke_width, Rgba stroke) {
    // Taken before the insert, while the pool's size is still the index where this polyline's
    // points will start.
    const auto first = static_cast<uint32_t>(points_.size());
    points_.insert(points_.end(), points.begin(), points.end());
    polylines_.push_back({first, static_cast<uint32_t>(points.size()), closed, fill, stroke_width, stroke});
    note(Kind::Polyline);
}

bool DrawList::mesh(std::span<const Point> positions, std::span<const Rgba> colours,
                    std::span<const uint32_t> indices) {
    // A single colour always counts as one for the whole mesh, even when there is just one vertex.
    const bool per_vertex = colours.size() == positions.size() && colours.size() != 1;
    // Every check comes before the first insert, so a refused mesh leaves the pools, commands and
    // runs as they were.
    if (indices.size() % 3 != 0 || (!per_vertex && colours.size() != 1)) return false;
    if (positions.size() > std::numeric_limits<uint32_t>::max()) return false;
    // One pass for the largest index keeps the check cheap next to the copy that follows.
    uint32_t largest = 0;
    for (uint32_t i : indices) largest = i > largest ? i : largest;
    // Without indices `largest` stays 0, which would wrongly refuse a mesh that has no positions
    // either.
    if (!indices.empty() && largest >= positions.size()) return false;

    const MeshCmd cmd{static_cast<uint32_t>(mesh_positions_.size()), static_cast<uint32_t>(positions.size()),
                      static_cast<uint32_t>(mesh_indices_.size()), static_cast<uint32_t>(indices.size()),
                      static_cast<uint32_t>(mesh_colours_.size()), per_vertex};
    mesh_positions_.insert(mesh_positions_.end(), positions.begin(), positions.end());
    mesh_colours_.insert(mesh_colours_.end(), colours.begin(), colours.end());
    mesh_indices_.insert(mesh_indices_.end(), indices.begin(), indices.end());
    meshes_.push_back(cmd);
    note(Kind::Mesh);
    return true;
}

void DrawList::circle(Point centre, float radius, Rgba colour) {
    circles_.push_back({centre, radius, colour});
    note(Kind::Circle);
}

void DrawList::text(Point position, TextAnchor anchor, std::string_view text, float size, FontFamily family,
                    Rgba colour) {
    const auto first = static_cast<uint32_t>(chars_.size());
    chars_.append(text);
    texts_.push_back({position, first, static_cast<uint32_t>(text.size()), size, colour, anchor, family});
    note(Kind::Text);
}

void DrawList::text(Point position, TextAnchor anchor, std::string_view text, float size, FontFamily family,
                    Rgba colour, float angle) {
    this->text(position, anchor, text, size, family, colour);
    // The call above has just pushed this text, so back() is the one to turn.
    texts_.back().angle = angle;
}

void DrawList::image(Point top_left, const uint32_t* pixels, uint32_t width, uint32_t height, uint64_t version,
                     std::optional<Rect> shown) {
    const Rect box{top_left, {top_left.x + static_cast<float>(width), top_left.y + static_cast<float>(height)}};
    Rect part = box;
    if (shown) {
        // The overlap of both rectangles: a 100 x 50 image at (10, 20) with `shown` from (0, 0) to
        // (60, 40) leaves (10, 20) to (60, 40). Where they don't meet, max falls below min and
        // is_empty() holds.
        part = {{std::max(box.min.x, shown->min.x), std::max(box.min.y, shown->min.y)},
                {std::min(box.max.x, shown->max.x), std::min(box.max.y, shown->max.y)}};
    }
    images_.push_back({box, part, pixels, width, height, version});
    note(Kind::Image);
}

void DrawList::append_kept(const DrawList& part, uint64_t version) {
    const size_t first = size_;
    const auto shifted = [](auto& to, const auto& from, auto&& shift) {
        // Only the commands copied here are shifted; those before `at` already fit this list's
        // pools.
        const size_t at = to.size();
        to.insert(to.end(), from.begin(), from.end());
        for (size_t k = at; k < to.size(); ++k) shift(to[k]);
    };
    // The pool sizes must be read before the pools grow below: with 10 points here, a polyline
    // starting at point 4 of `part` starts at 14.
    const auto points = static_cast<uint32_t>(points_.size());
    const auto positions = static_cast<uint32_t>(mesh_positions_.size());
    const auto colours = static_cast<uint32_t>(mesh_colours_.size());
    const auto indices = static_cast<uint32_t>(mesh_indices_.size());
    const auto chars = static_cast<uint32_t>(chars_.size());
    lines_.insert(lines_.end(), part.lines_.begin(), part.lines_.end());
    rects_.insert(rects_.end(), part.rects_.begin(), part.rects_.end());
    circles_.insert(circles_.end(), part.circles_.begin(), part.circles_.end());
    images_.insert(images_.end(), part.images_.begin(), part.images_.end());
    shifted(polylines_, part.polylines_, [points](PolylineCmd& c) { c.first_point += points; });
    shifted(meshes_, part.meshes_, [&](MeshCmd& c) {
        c.first_vertex += positions;
        // Only the offset moves; the index values count from the mesh's own first vertex and are
        // copied unchanged.
        c.first_index += indices;
        c.colour += colours;
    });
    shifted(texts_, part.texts_, [chars](TextCmd& c) { c.first_char += chars; });
    points_.insert(points_.end(), part.points_.begin(), part.points_.end());
    mesh_positions_.insert(mesh_positions_.end(), part.mesh_positions_.begin(), part.mesh_positions_.end());
    mesh_colours_.insert(mesh_colours_.end(), part.mesh_colours_.begin(), part.mesh_colours_.end());
    mesh_indices_.insert(mesh_indices_.end(), part.mesh_indices_.begin(), part.mesh_indices_.end());
    chars_.append(part.chars_);
    for (const Run& run : part.runs_) {
        if (!runs_.empty() && runs_.back().kind == run.kind) {
            runs_.back().count += run.count;
        } else {
            runs_.push_back(run);
        }
    }
    size_ += part.size_;
    // With 5 primitives before and 3 added, the stretch is 5 to 8, end excluded. A stretch that
    // `part` itself holds is not carried over.
    kept_ = Kept{first, size_, version};
}

}  // namespace viewer
