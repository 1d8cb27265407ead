/*
 * Works out boxes over whole cell hierarchies and visits each shape and text placed beneath a top
 * cell, with the placement that carries it into the top cell's coordinates. Placements compose
 * from the outside in: they stay integer translates until one carries a similarity, and are
 * similarities from there down. Box queries work bottom-up and remember finished cells, while the
 * walk goes top-down, holding one resumable frame per open cell. Both use explicit stacks and let
 * a placement that closes a cycle contribute nothing. Flattening drains the walk into a new cell.
 */
#include "core/library/hierarchy.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/geo/arith.hpp"
#include "core/geo/outline.hpp"
#include "core/geo/shape_transform.hpp"

namespace db {
namespace {

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// `box` widened by an array's span (the offsets of its copies from the
// first), saturating at the coordinate limits.
geo::AABB spread(const geo::AABB& box, const Instance& instance) {
    if (!instance.repetition || box.is_empty()) return box;
    // Offsets are summed in 64 bits, so they cannot overflow before clamping. A box from x = 0 to
    // 10 whose copies lie at offsets 0 to 90 becomes 0 to 100.
    const Repetition::Span s = instance.repetition->span();
    return {{clamp32(int64_t{box.min.x} + s.min_x), clamp32(int64_t{box.min.y} + s.min_y)},
            {clamp32(int64_t{box.max.x} + s.max_x), clamp32(int64_t{box.max.y} + s.max_y)}};
}

}  // namespace

// ---------------------------------------------------------------- placements

Placement Placement::then(const Placement& inner) const {
    if (!similarity && !inner.similarity) return {translate + inner.translate, std::nullopt};
    // The inner similarity applies first, then the outer. `translate` holds just the outer part
    // here and does not describe the result, so users of a Placement must test `similarity` first,
    // as place_shape and place_text do.
    return {translate, as_similarity() * inner.as_similarity()};
}

Placement Placement::of(const Instance& instance, uint64_t index) {
    if (!instance.is_complex()) return {instance.copy(index), std::nullopt};
    return {instance.copy(index), instance.copy_similarity(index)};
}

geo::Shape place_shape(const geo::Shape& shape, const Placement& placement) {
    if (!placement.similarity) return shape.transform(placement.translate);
    return geo::transform_shape(shape, *placement.similarity);
}

Text place_text(const Text& text, const Placement& placement) {
    Text out = text;
    if (!placement.similarity) {
        out.position = placement.translate.apply(text.position);
        const geo::Orientation o = placement.translate.orientation;
        // An unturned, unmirrored placement changes the position alone, so the text keeps its own
        // transform exactly, including an absent one.
        if (o.code() == geo::Orientation::R0) return out;
    } else {
        out.position = placement.similarity->apply(text.position);
    }
    // The text's own transform (mirror, magnify, turn) follows the
    // placement's: mirrors cancel in pairs, a mirrored placement turns the
    // text's angle the other way, magnifications multiply.
    const geo::Similarity s = placement.as_similarity();
    Strans t = text.transform.value_or(Strans{});
    t.reflected = t.reflected != s.mirrored();
    // Adding 720 keeps the operand of fmod positive for angles within one turn, as fmod keeps the
    // sign of its operand. A mirrored placement at 90 with a text at 120 gives 90 - 120 + 720 =
    // 690, hence 330.
    const double angle = std::fmod(s.angle() + (s.mirrored() ? -text.angle() : text.angle()) + 720.0, 360.0);
    t.angle = angle == 0.0 ? std::nullopt : std::optional(angle);
    const double m = s.magnification() * text.magnification();
    t.magnification = m == 1.0 ? std::nullopt : std::optional(m);
    out.transform = t;
    return out;
}

// ---------------------------------------------------------------- boxes

geo::AABB placed_box(const geo::AABB& child, const Instance& instance) {
    if (child.is_empty()) return child;
    if (!instance.is_complex()) return spread(child.transform(instance.translate), instance);
    const geo::Similarity s = instance.similarity();
    geo::AABB box = geo::AABB::empty();
    // All four corners are needed once the box turns: at 45 degrees the square from (0, 0) to (10,
    // 10) has its min and max corners both at x = 0, while the other two reach about x = -7 and 7.
    // The result bounds the turned box, so it can be looser than the turned shapes.
    for (const geo::Vertex corner : {child.min, geo::Vertex{child.max.x, child.min.y}, child.max,
                                     geo::Vertex{child.min.x, child.max.y}})
        box = geo::add_point(box, s.apply(corner));
    return spread(box, instance);
}

HierarchyBoxes::HierarchyBoxes(const Library& library, std::optional<LayerId> layer)
    : library_(library), layer_(layer) {}

// The box of the cell's own contents, on the chosen layer or on all. Unlike Cell::boundary_box, it
// counts text positions, as points.
geo::AABB HierarchyBoxes::own(const Cell& cell) const {
    geo::AABB box = geo::AABB::empty();
    const auto add_layer = [&](const Layer& l) {
        for (const geo::Shape& s : l.shapes()) box = geo::union_of(box, geo::covered_box(s));
        for (const Text& t : l.texts()) box = geo::add_point(box, t.position);
    };
    if (layer_) {
        if (const Layer* l = cell.get_layer(*layer_)) add_layer(*l);
    } else {
        for (const auto& [id, l] : cell.layers()) add_layer(l);
    }
    return box;
}

// Relies on resolve having run: a placed cell absent from `known_` adds nothing, which is how
// missing cells and cycles drop out.
geo::AABB HierarchyBoxes::combine(const Cell& cell) {
    geo::AABB box = own(cell);
    for (const Instance& instance : cell.instances()) {
        const auto it = known_.find(instance.cell_id);
        if (it != known_.end()) box = geo::union_of(box, placed_box(it->second, instance));
    }
    return box;
}

void HierarchyBoxes::resolve(const Cell& top) {
    // Depth first with an explicit stack (hierarchies can be far deeper
    // than the call stack): a cell is combined once all it places is known.
    // A placed cell met again while it is still on the stack closes a cycle
    // and counts as empty there.
    struct Entry {
        const Cell* cell;
        size_t next = 0;  // the next instance to look at
    };
    std::vector<Entry> stack{{&top}};
    // Marks the top as open too, so that a placement leading back to it is skipped.
    if (const auto n = top.id(); !n.is_detached()) visiting_[n] = true;
    while (!stack.empty()) {
        Entry& e = stack.back();
        if (e.next < e.cell->instances().size()) {
            // `next` advances before the push below, which can reallocate the stack and leave `e`
            // dangling; the loop fetches the entry again.
            const CellId child = e.cell->instances()[e.next++].cell_id;
            if (known_.count(child) || visiting_[child]) continue;
            const Cell* c = library_.get_cell(child);
            if (c == nullptr) continue;
            visiting_[child] = true;
            stack.push_back({c});
            continue;
        }
        const Cell* done = e.cell;
        const bool is_top = stack.size() == 1;
        stack.pop_back();
        // The top is not stored, since the caller may have passed a cell that differs from the
        // library's cell of that id; `of` combines it afterwards.
        if (!is_top) {
            known_[done->id()] = combine(*done);
            visiting_[done->id()] = false;
        }
    }
    if (!top.id().is_detached()) visiting_[top.id()] = false;
}

geo::AABB HierarchyBoxes::of(const Cell& cell) {
    resolve(cell);
    return combine(cell);
}

geo::AABB HierarchyBoxes::of(CellId id) {
    if (const auto it = known_.find(id); it != known_.end()) return it->second;
    const Cell* cell = library_.get_cell(id);
    if (cell == nullptr) return geo::AABB::empty();
    // The right side is evaluated before `known_[id]` inserts, so no empty entry is visible while
    // resolve runs. Stored boxes are not refreshed by later queries.
    return known_[id] = of(*cell);
}

// ---------------------------------------------------------------- the walk

ShapeWalk::ShapeWalk(Library library, Cell top, std::optional<LayerId> layer, bool texts)
    : library_(std::move(library)), layer_(layer), texts_(texts) {
    enter(std::make_shared<const Cell>(std::move(top)), Placement{}, 0);
}

// Opens a cell on the walk. `path_`, `on_path_` and `stack_` grow together here and shrink
// together in next(). The layer pointers stay valid because the frame shares ownership of the
// cell.
void ShapeWalk::enter(std::shared_ptr<const Cell> cell, Placement placement, uint64_t copy) {
    Frame f;
    if (layer_) {
        if (const Layer* l = cell->get_layer(*layer_)) f.layers.push_back(l);
    } else {
        for (const auto& [id, l] : cell->layers()) f.layers.push_back(&l);
    }
    path_.push_back(cell->id());
    ++on_path_[cell->id()];
    f.cell = std::move(cell);
    f.placement = placement;
    f.reached_as = copy;
    stack_.push_back(std::move(f));
}

// Resumes where the last call stopped, using the cursors in the top frame: a cell's layers come
// first, shapes before texts on each, then its instances copy by copy. The result points at the
// live `path_`, which a later call can change.
std::optional<PlacedShape> ShapeWalk::next() {
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        while (f.layer < f.layers.size()) {
            const Layer& l = *f.layers[f.layer];
            if (f.shape < l.shapes().size()) {
                const size_t i = f.shape++;
                return PlacedShape{l.id(), &l.shapes()[i], l.records(i), nullptr, f.placement, &path_, f.reached_as};
            }
            if (texts_ && f.text < l.texts().size()) {
                const size_t i = f.text++;
                return PlacedShape{l.id(), nullptr, nullptr, &l.texts()[i], f.placement, &path_, f.reached_as};
            }
            ++f.layer, f.shape = 0, f.text = 0;
        }
        const auto& instances = f.cell->instances();
        if (f.instance < instances.size()) {
            const Instance& instance = instances[f.instance];
            if (f.copy >= instance.copies()) {
                ++f.instance, f.copy = 0;
                continue;
            }
            // The copy cursor moves on before enter pushes a frame, as that push can invalidate
            // `f`.
            const uint64_t copy = f.copy++;
            std::shared_ptr<const Cell> child = library_.get_shared(instance.cell_id);
            // An id the library lacks, or one already on the path (a cycle),
            // places nothing: skip every copy.
            if (!child || on_path_[instance.cell_id] > 0) {
                ++f.instance, f.copy = 0;
                continue;
            }
            const Placement placed = f.placement.then(Placement::of(instance, copy));
            enter(std::move(child), placed, copy);
            continue;
        }
        --on_path_[path_.back()];
        path_.pop_back();
        stack_.pop_back();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- flattening

Cell flatten(const Library& library, const Cell& cell, std::optional<LayerId> layer) {
    // Only the name is taken over: the id stays detached, and NODE elements, unresolved placements
    // and structure records are not copied. Arrays are written out in full, so 1000 copies of a
    // cell with 10 shapes add 10000 shapes.
    Cell out(cell.name());
    ShapeWalk walk(library, cell, layer, true);
    while (const auto placed = walk.next()) {
        if (placed->text) {
            out.add_text(placed->layer, place_text(*placed->text, placed->placement));
            continue;
        }
        geo::Shape shape = place_shape(*placed->shape, placed->placement);
        if (placed->records) out.add_shape(placed->layer, std::move(shape), *placed->records);
        else out.add_shape(placed->layer, std::move(shape));
    }
    return out;
}

}  // namespace db
