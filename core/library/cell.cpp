#include "core/library/cell.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/geo/triangulation.hpp"
#include "core/geo/warnings.hpp"
#include "core/library/library.hpp"

namespace db {
namespace {

// The outline polygons of a path's segments, when some of them can be
// concave (only where corners saturate or wrap at the coordinate limits;
// convex outlines never fail to triangulate). Empty otherwise.
std::vector<geo::Polygon> concave_capable_outline(const geo::Shape& shape, geo::Polygon::Warnings warnings) {
    std::vector<geo::Polygon> outline;
    const auto* path = std::get_if<geo::Path>(&shape.kind);
    if (path != nullptr && !path->segment_outlines_are_convex()) geo::append_outline(shape, nullptr, warnings, outline);
    return outline;
}

bool fails(const geo::Polygon& p, bool mirrored) {
    return mirrored ? p.triangulation_fails_mirrored() : p.triangulation_failed();
}

// The box `box` placed by `t`, in exact arithmetic, when no coordinate of
// anything inside it wraps: then every point inside moves exactly, and
// coordinate differences inside stay below 2^31, so the ear clipper's
// predicates on a placed outline are those on the original (up to the mirror).
std::optional<geo::AABB> place_without_wrapping(const geo::AABB& box, const geo::Translate& t) {
    constexpr int64_t kLimit = int64_t{1} << 31;
    if (int64_t{box.max.x} - box.min.x >= kLimit || int64_t{box.max.y} - box.min.y >= kLimit) return std::nullopt;
    int64_t lo_x = std::numeric_limits<int64_t>::max(), lo_y = lo_x;
    int64_t hi_x = std::numeric_limits<int64_t>::min(), hi_y = hi_x;
    for (const geo::Vertex c : {box.min, geo::Vertex{box.max.x, box.min.y}, box.max, geo::Vertex{box.min.x, box.max.y}}) {
        int64_t x = c.x, y = c.y;
        if (t.orientation.mirrored()) y = -y;
        for (int k = 0; k < t.orientation.quarter_turns(); ++k) {  // (x, y) -> (-y, x)
            const int64_t turned = -y;
            y = x;
            x = turned;
        }
        x += t.offset.x;
        y += t.offset.y;
        lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    }
    if (lo_x < -kLimit || lo_y < -kLimit || hi_x >= kLimit || hi_y >= kLimit) return std::nullopt;
    return geo::AABB{{static_cast<int32_t>(lo_x), static_cast<int32_t>(lo_y)},
                {static_cast<int32_t>(hi_x), static_cast<int32_t>(hi_y)}};
}

void warn_unknown_cell(const CellId& id) {
    geo::warn("Warning: Instance refers to unknown CellId " + to_string(id));
}

}  // namespace

Cell::Cell(std::string name) : name_(std::move(name)), content_(std::make_shared<Content>()) {}

Cell::Content& Cell::edit() {
    if (content_.use_count() != 1) content_ = std::make_shared<Content>(*content_);
    content_->failing = {};
    return *content_;
}

const Layer* Cell::get_layer(LayerId layer) const {
    const auto it = content_->layers.find(layer);
    return it == content_->layers.end() ? nullptr : &it->second;
}

void Cell::add_shape(LayerId layer, geo::Shape shape) {
    // The shape's outline joins both the layer's and the cell's outline, and
    // each builds its own polygons: a failing segment outline warns twice.
    for (const geo::Polygon& p : concave_capable_outline(shape, geo::Polygon::Warnings::Print))
        if (p.triangulation_failed()) geo::warn_no_ear();
    Content& c = edit();
    const geo::AABB outline = geo::outline_box(shape);
    c.polygon_box = geo::union_of(c.polygon_box, outline);
    c.polygon_count += std::visit(
        [](const auto& s) -> uint64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, geo::Path>)
                return s.vertices().size() > 1 ? s.vertices().size() - 1 : 0;
            else
                return 1;
        },
        shape.kind);
    c.aabb = geo::union_of(c.aabb, shape.aabb());
    c.layers.try_emplace(layer, layer).first->second.add_shape(std::move(shape));
    c.shape_layers.push_back(layer);
}

void Cell::reserve_shapes(LayerId layer, size_t count) {
    if (count == 0) return;
    Content& c = edit();
    c.layers.try_emplace(layer, layer).first->second.reserve(count);
    c.shape_layers.reserve(c.shape_layers.size() + count);
}

void Cell::add_instance(Instance instance, const Library& library) {
    if (auto child = library.get_shared(instance.cell_id)) {
        place(child, instance.translate);
    } else {
        warn_unknown_cell(instance.cell_id);
    }
    edit().instances.push_back(std::move(instance));
}

void Cell::place(const std::shared_ptr<const Cell>& child, const geo::Translate& t) {
    const Content& from = *child->content_;
    if (from.polygon_count == 0) return;  // nothing to move: the outline stays as it is
    if (from.polygon_box == geo::AABB::empty()) {
        // Only polygons without vertices: they move nowhere and never warn.
        Content& c = edit();
        c.placed.push_back({c.shape_layers.size(), Placement{child, t}});
        c.polygon_count += from.polygon_count;
        return;
    }
    const auto placed = place_without_wrapping(from.polygon_box, t);
    if (!placed) return place_exactly(*child, t);
    for (uint64_t n = child->failing(t.orientation.mirrored()); n > 0; --n) geo::warn_no_ear();
    Content& c = edit();
    c.placed.push_back({c.shape_layers.size(), Placement{child, t}});
    c.polygon_box = geo::union_of(c.polygon_box, *placed);
    c.aabb = geo::union_of(c.aabb, *placed);
    c.polygon_count += from.polygon_count;
}

// Placements whose coordinates would wrap are rare; they are done literally,
// polygon by polygon, and the moved polygons are kept outright.
void Cell::place_exactly(const Cell& child, const geo::Translate& t) {
    std::vector<geo::Polygon> source;
    child.append_polygons(source);
    auto moved = std::make_shared<std::vector<geo::Polygon>>();
    moved->reserve(source.size());
    geo::AABB box = geo::AABB::empty();
    for (const geo::Polygon& q : source) {
        box = geo::union_of(box, moved->emplace_back(t.apply(q.vertices())).aabb());
    }
    Content& c = edit();
    c.polygon_count += moved->size();
    c.placed.push_back({c.shape_layers.size(), Explicit{std::move(moved)}});
    c.polygon_box = geo::union_of(c.polygon_box, box);
    c.aabb = geo::union_of(c.aabb, box);
}

uint64_t Cell::failing(bool mirrored) const {
    if (const auto known = content_->failing[mirrored]) return *known;

    // Concave polygons among the cell's own outline polygons.
    const auto own = [](const Cell& cell, bool m) {
        uint64_t n = 0;
        for (const auto& [id, layer] : cell.content_->layers) {
            for (const geo::Shape& s : layer.shapes()) {
                if (const auto* p = std::get_if<geo::Polygon>(&s.kind)) {
                    n += fails(*p, m);
                } else {
                    for (const geo::Polygon& q : concave_capable_outline(s, geo::Polygon::Warnings::Silent))
                        n += fails(q, m);
                }
            }
        }
        for (const Placed& step : cell.content_->placed)
            if (const auto* e = std::get_if<Explicit>(&step.outline))
                for (const geo::Polygon& p : *e->polygons) n += fails(p, m);
        return n;
    };

    // Placed cells contribute what they count under the combined mirror.
    // Hierarchies can be deep, so the walk keeps its own stack.
    struct Frame {
        const Cell* cell;
        bool mirrored;
        size_t step;
        uint64_t sum;
    };
    std::vector<Frame> stack{{this, mirrored, 0, own(*this, mirrored)}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& steps = f.cell->content_->placed;
        bool descended = false;
        for (; f.step < steps.size(); ++f.step) {
            const auto* p = std::get_if<Placement>(&steps[f.step].outline);
            if (p == nullptr) continue;
            const bool m = f.mirrored != p->translate.orientation.mirrored();
            if (const auto known = p->cell->content_->failing[m]) {
                f.sum += *known;
                continue;
            }
            stack.push_back({p->cell.get(), m, 0, own(*p->cell, m)});
            descended = true;
            break;
        }
        if (descended) continue;
        f.cell->content_->failing[f.mirrored] = f.sum;
        stack.pop_back();
    }
    return *content_->failing[mirrored];
}

void Cell::append_polygons(std::vector<geo::Polygon>& out) const {
    struct Frame {
        const Cell* cell;
        std::optional<geo::Translate> t;  // none for the identity
        size_t shape;                // shapes walked so far
        size_t placed;               // placements walked so far
        std::unordered_map<LayerId, uint32_t> next_shape;  // shapes of each layer already walked
    };
    std::vector<Frame> stack;
    stack.push_back({this, std::nullopt, 0, 0, {}});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Content& c = *f.cell->content_;
        if (f.placed < c.placed.size() && c.placed[f.placed].after_shapes == f.shape) {
            const auto& outline = c.placed[f.placed++].outline;
            if (const auto* placement = std::get_if<Placement>(&outline)) {
                const geo::Translate t = f.t ? *f.t + placement->translate : placement->translate;
                stack.push_back({placement->cell.get(), t, 0, 0, {}});
                continue;
            }
            for (const geo::Polygon& p : *std::get<Explicit>(outline).polygons) {
                if (!f.t) {
                    out.push_back(p);
                    continue;
                }
                const auto v = p.vertices();
                out.emplace_back(f.t->apply(v), geo::Polygon::Warnings::Silent);
            }
            continue;
        }
        if (f.shape == c.shape_layers.size()) {
            stack.pop_back();
            continue;
        }
        const LayerId layer = c.shape_layers[f.shape++];
        geo::append_outline(c.layers.at(layer).shapes()[f.next_shape[layer]++], f.t ? &*f.t : nullptr,
                            geo::Polygon::Warnings::Silent, out);
    }
}

geo::Boundary Cell::boundary() const {
    geo::Boundary b;
    append_polygons(b.polygons);
    b.aabb = content_->aabb;
    return b;
}

}  // namespace db
