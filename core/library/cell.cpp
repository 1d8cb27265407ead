#include "core/library/cell.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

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

// How many of the shape's outline polygons fail to triangulate, as they are
// or mirrored.
uint64_t shape_failing(const geo::Shape& shape, bool mirrored) {
    if (const auto* p = std::get_if<geo::Polygon>(&shape.kind)) return fails(*p, mirrored);
    uint64_t n = 0;
    for (const geo::Polygon& q : concave_capable_outline(shape, geo::Polygon::Warnings::Silent))
        n += fails(q, mirrored);
    return n;
}

uint64_t outline_polygon_count(const geo::Shape& shape) {
    const auto* path = std::get_if<geo::Path>(&shape.kind);
    if (path == nullptr) return 1;
    return path->vertices().size() > 1 ? path->vertices().size() - 1 : 0;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

// (x, y) under the orientation, exactly: no negation wraps in 64 bits.
std::pair<int64_t, int64_t> orient_exactly(int64_t x, int64_t y, geo::Orientation o) {
    if (o.mirrored()) y = -y;
    for (int k = 0; k < o.quarter_turns(); ++k) {  // (x, y) -> (-y, x)
        const int64_t turned = -y;
        y = x;
        x = turned;
    }
    return {x, y};
}

// The offsets of an array's copies from its first, as a placement in
// orientation `o` sees them. The orientations only swap and negate
// coordinates, so two opposite corners of the span give the turned span.
Repetition::Span turned(const Repetition::Span& s, geo::Orientation o) {
    const auto [ax, ay] = orient_exactly(s.min_x, s.min_y, o);
    const auto [bx, by] = orient_exactly(s.max_x, s.max_y, o);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// A wrapped coordinate is its exact value less k * 2^32, with k the one that
// brings it into [-2^31, 2^31). The exact range [lo, hi] shifted by that
// multiple, when one k serves the whole range.
std::optional<std::pair<int32_t, int32_t>> wrap_evenly(int64_t lo, int64_t hi) {
    constexpr int64_t kHalfTurn = int64_t{1} << 31;
    const int64_t k = (lo + kHalfTurn) >> 32;  // floor: the shift is arithmetic
    if ((hi + kHalfTurn) >> 32 != k) return std::nullopt;
    const int64_t shift = k * (int64_t{1} << 32);
    return std::pair{static_cast<int32_t>(lo - shift), static_cast<int32_t>(hi - shift)};
}

// The box `box` placed by `t`, when every point inside it wraps by the same
// multiple of 2^32 on each axis, so that the wrapped image of anything inside
// is its exact image shifted by whole turns. Then coordinate differences
// inside stay below 2^31 and are kept exactly, and the ear clipper's
// predicates (which see only differences, equal coordinates and the shoelace
// sum, all unchanged by the shift) on a placed outline are those on the
// original, up to the mirror. None when the box is 2^31 or more across, or
// when its exact image crosses a line where coordinates wrap.
//
// With `span`, the box is placed by every copy of an array whose first copy
// `t` places and whose other copies lie `span` from it: the result is the
// box of all copies, when all of them together wrap by one multiple.
std::optional<geo::AABB> place_evenly(const geo::AABB& box, const geo::Translate& t,
                                      const Repetition::Span& span = {}) {
    constexpr int64_t kLimit = int64_t{1} << 31;
    if (int64_t{box.max.x} - box.min.x >= kLimit || int64_t{box.max.y} - box.min.y >= kLimit) return std::nullopt;
    // The orientations only swap and negate coordinates, so the image of the
    // box is spanned by the images of two opposite corners.
    const auto [ax, ay] = orient_exactly(box.min.x, box.min.y, t.orientation);
    const auto [bx, by] = orient_exactly(box.max.x, box.max.y, t.orientation);
    const auto xs = wrap_evenly(std::min(ax, bx) + t.offset.x + span.min_x, std::max(ax, bx) + t.offset.x + span.max_x);
    const auto ys = wrap_evenly(std::min(ay, by) + t.offset.y + span.min_y, std::max(ay, by) + t.offset.y + span.max_y);
    if (!xs || !ys) return std::nullopt;
    return geo::AABB{{xs->first, ys->first}, {xs->second, ys->second}};
}

void warn_unknown_cell(const CellId& id) {
    geo::warn("Warning: Instance refers to unknown CellId " + to_string(id));
}

}  // namespace

// Every new cell shares one empty content until it is first changed: a
// library of a million empty structures then costs little more than their
// names. Its failure counts are known (none), so nothing ever writes to it.
std::shared_ptr<Cell::Content> Cell::empty_content() {
    static const std::shared_ptr<Content> empty = [] {
        auto c = std::make_shared<Content>();
        c->failing = {uint64_t{0}, uint64_t{0}};
        return c;
    }();
    return empty;
}

Cell::Cell(std::string name) : name_(std::move(name)), content_(empty_content()) {}

// A placed cell holds its contents, whose placements hold the cells they
// placed, and so on down the hierarchy: left to the members' destructors,
// releasing a chain of cells each placing the one before would nest one call
// per level and overflow the stack of a hierarchy a few hundred thousand
// levels deep. Instead the placed cells are released here one at a time:
// a cell about to go, together with its contents, first hands its own
// placed cells over to this loop, so nothing below it is left to its
// destructor. A cell or contents still shared elsewhere is simply let go;
// whoever releases it last runs this loop in turn.
Cell::Content::~Content() {
    std::vector<std::shared_ptr<const Cell>> releasing;
    const auto take_placed = [&](std::vector<std::shared_ptr<const Cell>>& from) {
        for (std::shared_ptr<const Cell>& p : from)
            if (p) releasing.push_back(std::move(p));
    };
    take_placed(placed_cells);
    while (!releasing.empty()) {
        std::shared_ptr<const Cell> cell = std::move(releasing.back());
        releasing.pop_back();
        // The last owner of a cell is the only one who can reach it, so the
        // counts cannot rise meanwhile.
        if (cell.use_count() == 1 && cell->content_.use_count() == 1) take_placed(cell->content_->placed_cells);
    }
}

Cell::Content& Cell::edit() {
    if (content_.use_count() != 1) content_ = std::make_shared<Content>(*content_);
    content_->failing = {};
    content_->hull.reset();
    return *content_;
}

const Layer* Cell::get_layer(LayerId layer) const {
    const auto it = content_->layers.find(layer);
    return it == content_->layers.end() ? nullptr : &it->second;
}

void Cell::add_shape(LayerId layer, geo::Shape shape) {
    geo::AABB box;
    Layer& to = join_outline(layer, shape, box);
    to.add_shape(std::move(shape), box);
}

void Cell::add_shape(LayerId layer, geo::Shape shape, ShapeRecords records) {
    if (records.empty()) return add_shape(layer, std::move(shape));
    geo::AABB box;
    Layer& to = join_outline(layer, shape, box);
    to.add_shape(std::move(shape), std::move(records));
}

Layer& Cell::join_outline(LayerId layer, const geo::Shape& shape, geo::AABB& box) {
    // The shape's outline joins both the layer's and the cell's outline, and
    // each builds its own polygons: a failing segment outline warns twice.
    uint64_t failing = 0, failing_mirrored = 0;
    for (const geo::Polygon& p : concave_capable_outline(shape, geo::Polygon::Warnings::Print)) {
        if (p.triangulation_failed()) geo::warn_no_ear(), ++failing;
        failing_mirrored += p.triangulation_fails_mirrored();
    }
    Content& c = edit();
    if (const auto* polygon = std::get_if<geo::Polygon>(&shape.kind)) {
        failing += polygon->triangulation_failed();
        c.own_concave_polygons += polygon->is_concave();
    }
    c.own_failing += failing;
    c.own_segments_failing_mirrored += failing_mirrored;
    const geo::AABB outline = geo::outline_box(shape);
    c.polygon_box = geo::union_of(c.polygon_box, outline);
    c.polygon_count = saturating_add(c.polygon_count, outline_polygon_count(shape));
    box = shape.aabb();
    c.aabb = geo::union_of(c.aabb, box);
    c.shape_layers.push_back(layer);
    return c.layers.try_emplace(layer, layer).first->second;
}

void Cell::add_text(LayerId layer, Text text) {
    edit().layers.try_emplace(layer, layer).first->second.add_text(std::move(text));
}

void Cell::reserve_texts(LayerId layer, size_t count) {
    if (count == 0) return;
    edit().layers.try_emplace(layer, layer).first->second.reserve_texts(count);
}

void Cell::add_node(LayerId layer, Node node) { edit().nodes.emplace_back(layer, std::move(node)); }

void Cell::add_unresolved(Instance instance) { edit().unresolved.push_back(std::move(instance)); }

void Cell::set_records(StructureRecords records) { edit().records = Boxed<StructureRecords>(std::move(records)); }

void Cell::reserve_shapes(LayerId layer, size_t count) {
    if (count == 0) return;
    Content& c = edit();
    c.layers.try_emplace(layer, layer).first->second.reserve(count);
    c.shape_layers.reserve(c.shape_layers.size() + count);
}

void Cell::reserve_instances(size_t count) {
    if (count == 0) return;
    Content& c = edit();
    // Not the outline log: placements of one cell in a row share an entry.
    c.instances.reserve(c.instances.size() + count);
}

const Cell::RarePlaced* Cell::Content::rare_of(size_t index) const {
    if (!(placed[index].cell & kRare)) return nullptr;
    const auto it = std::lower_bound(rare.begin(), rare.end(), index,
                                     [](const RarePlaced& r, size_t i) { return r.placed < i; });
    return &*it;
}

std::string Cell::instance_name(const Instance& instance) const {
    if (!instance.name.is_numbered()) return instance.name.text();
    const std::string& base = content_->name_bases[instance.name.base()];
    std::string name;
    name.reserve(base.size() + 11);
    name.append(base).append("_").append(std::to_string(instance.name.number()));
    return name;
}

std::optional<uint32_t> Cell::add_name_base(std::string_view base) {
    Content& c = edit();
    if (c.name_bases.size() >= InstanceName::kMostBases) return std::nullopt;
    c.name_bases.emplace_back(base);
    return static_cast<uint32_t>(c.name_bases.size() - 1);
}

void Cell::log_placement(Content& c, const std::shared_ptr<const Cell>& child, std::optional<RarePlaced> rare) {
    uint32_t slot;
    if (!c.placed_cells.empty() && c.placed_cells.back() == child) {
        slot = static_cast<uint32_t>(c.placed_cells.size() - 1);
    } else {
        const auto [it, fresh] = c.placed_cell_index.try_emplace(child.get(), static_cast<uint32_t>(c.placed_cells.size()));
        if (fresh) c.placed_cells.push_back(child);
        slot = it->second;
    }
    const size_t shapes = c.shape_layers.size(), instance = c.instances.size();
    if (rare) {
        rare->placed = c.placed.size();
        c.rare.push_back(std::move(*rare));
        slot |= kRare;
    } else if (!c.placed.empty()) {
        Placed& last = c.placed.back();
        if (last.cell == slot && last.after_shapes == shapes && last.instance + last.count() == instance &&
            last.more < kMostInRun) {
            ++last.more;
            return;
        }
    }
    c.placed.push_back({shapes, 0, static_cast<uint32_t>(instance), slot});
}

void Cell::add_instance(Instance instance, const Library& library) {
    OutlineWalks walks;
    add_instance(std::move(instance), library, walks);
}

void Cell::add_instance(Instance instance, const Library& library, OutlineWalks& walks) {
    const geo::WarningBatch operation;
    // The library does not change here: its pointer serves, and a read of a
    // million placements takes no count of the placed cell's owners for each.
    if (const std::shared_ptr<const Cell>* child = library.find_shared(instance.cell_id)) {
        if (instance.is_complex()) place_similar(*child, instance);
        else place(*child, instance.translate, instance.repetition, walks);
    } else {
        warn_unknown_cell(instance.cell_id);
    }
    edit().instances.push_back(std::move(instance));
}

namespace {

// What a walk finds of a placed outline: the box of the moved polygons and
// how many of them fail to triangulate, as they lie [0] and mirrored [1].
struct WalkSummary {
    geo::AABB box = geo::AABB::empty();
    std::array<uint64_t, 2> failing{};
};

// The most outline polygons and placements the walks of one operation may
// visit, beyond an allowance per polygon and placement of every distinct
// cell met (so that even a large cell can be walked whole several times
// over). A visit costs about a tenth of a microsecond (a straddling polygon
// a little more per vertex), so the base budget is spent in a fraction of a
// second (a few seconds under the sanitizers), and the allowance keeps the
// time in proportion to the input.
constexpr uint64_t kBudget = uint64_t{1} << 20;
constexpr uint64_t kAllowancePerItem = 16;
// Remembered walks, in a table where a walk takes the slot its hash picks
// and pushes out the one there: bounded memory, no allocation per walk, and
// a chain of cells placed at few offsets needs few slots.
constexpr size_t kRemembered = size_t{1} << 14;
// A polygon rebuilt where it straddles a wrapping line costs about as much
// as a visit per this many vertices.
constexpr uint64_t kVerticesPerVisit = 32;

// A polygon of a cell moved across a wrapping line, as far as triangulating
// the moved outline goes: the shape, the orientation, and whether the ear
// clipper turns the moved outline round, as it lies and mirrored.
struct StraddlingKey {
    const geo::Shape* shape;
    uint8_t orientation;
    bool reversed, mirror_reversed;
    friend bool operator==(const StraddlingKey&, const StraddlingKey&) = default;
};
struct StraddlingHash {
    size_t operator()(const StraddlingKey& k) const noexcept {
        uint64_t h = reinterpret_cast<uintptr_t>(k.shape) ^ (uint64_t{k.orientation} << 2 | k.reversed << 1 | k.mirror_reversed);
        h *= 0x9E3779B97F4A7C15u;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

}  // namespace

struct OutlineWalks::State {
    struct Remembered {
        const Cell* cell = nullptr;  // none for a free slot
        geo::Translate t;
        WalkSummary sum;
    };

    uint64_t visited = 0;
    uint64_t budget = kBudget;
    std::unordered_set<const Cell*> met;
    // The cells met, kept alive: `met` and `remembered` know them by address,
    // and a cell replaced in the library meanwhile must not lend its address
    // to a new one.
    std::vector<std::shared_ptr<const Cell>> pinned;
    std::vector<Remembered> remembered;  // empty until a walk below the first ends
    // Whether such a moved polygon fails to triangulate as it lies [0] and
    // mirrored [1].
    std::unordered_map<StraddlingKey, std::array<bool, 2>, StraddlingHash> straddling;
};

OutlineWalks::OutlineWalks() = default;
OutlineWalks::~OutlineWalks() = default;

// Sums up the outline of a cell placed so that part of it wraps across a
// coordinate limit and part not: the box of the moved polygons and how many
// of them fail to triangulate, as they lie and mirrored, exactly as building
// each moved polygon would find. Only what straddles a limit is walked into:
// a placed cell or shape whose image wraps evenly (`place_evenly`) is taken
// whole from its box and its own failure counts. Walks of the same cell under
// the same placement are remembered for the whole operation, so that a
// hierarchy placing a cell many times at few distinct offsets costs little;
// placements at many distinct offsets can still straddle exponentially
// often, and past the operation's budget the walk gives up with
// OutlineTooComplex.
//
// An array placed inside is taken whole when all its copies together wrap
// evenly, and copy by copy otherwise, each copy visit charged to the budget.
class Cell::WrappedWalk {
public:
    using Summary = WalkSummary;

    // For placing `child` in `parent`, at `t` (which the message of
    // OutlineTooComplex names) or, for an array, at each of its copies.
    WrappedWalk(const Cell& parent, const std::shared_ptr<const Cell>& child, const geo::Translate& t,
                OutlineWalks::State& shared)
        : parent_(parent), child_(child), t_(t), shared_(shared), visited_before_(shared.visited) {}

    // The child placed by `t`. Runs for the copies of one array share the
    // budget and what was remembered. Throws OutlineTooComplex when the walk
    // goes past its budget.
    Summary run(const geo::Translate& t) {
        enter(child_, t);
        for (;;) {
            const size_t top = stack_.size() - 1;
            const Content& c = *stack_[top].cell->content_;
            const auto& steps = c.placed;
            bool descended = false;
            while (!descended && stack_[top].step < steps.size()) {
                const Placed& step = steps[stack_[top].step];
                Frame& f = stack_[top];
                const Instance& placement = c.instance_of(step, f.in_run);
                const std::shared_ptr<const Cell>& child = c.cell_of(step);
                const auto next = [&] {
                    if (++f.in_run == step.count()) f.in_run = 0, ++f.step;
                };
                if (!placement.repetition) {
                    next();
                    charge(1);
                    descended = visit(f, child, f.t + placement.translate);
                    continue;
                }
                if (f.copy == 0) {
                    charge(1);
                    if (add_evenly(f, *child, placement)) {
                        next();
                        continue;
                    }
                }
                if (f.copy == placement.copies()) {
                    f.copy = 0;
                    next();
                    continue;
                }
                const geo::Translate t_copy = f.t + placement.copy(f.copy++);
                charge(1);
                descended = visit(f, child, t_copy);
            }
            if (descended) continue;
            const Frame done = std::move(stack_.back());
            stack_.pop_back();
            if (stack_.empty()) return done.sum;
            remember(done.cell, done.t, done.sum);
            add(stack_.back().sum, done.sum);
        }
    }

    // Counts `visits` against the budget; throws OutlineTooComplex past it.
    void charge(uint64_t visits) {
        shared_.visited += visits;
        if (shared_.visited <= shared_.budget) return;
        // The budget is the operation's: when placements before this one
        // spent part of it, the message says so.
        throw OutlineTooComplex("placing cell " + child_->name() + " in cell " + parent_.name() + " at (" +
                                std::to_string(t_.offset.x) + ", " + std::to_string(t_.offset.y) +
                                ") wraps coordinates through more than " + std::to_string(shared_.budget) +
                                " outline polygons" +
                                (visited_before_ > 0 ? " together with the placements before it" : ""));
    }

private:
    struct Frame {
        const Cell* cell;
        geo::Translate t;
        size_t step = 0;    // entries of the outline log visited so far
        size_t in_run = 0;  // placements of the run at `step` visited so far
        uint64_t copy = 0;  // copies visited so far of the array at `step`, when taken copy by copy
        Summary sum;
    };

    static size_t slot_of(const Cell* cell, const geo::Translate& t) {
        uint64_t h = reinterpret_cast<uintptr_t>(cell);
        for (const uint64_t v : {uint64_t{static_cast<uint32_t>(t.offset.x)},
                                 uint64_t{static_cast<uint32_t>(t.offset.y)}, uint64_t{t.orientation.code()}}) {
            h = (h ^ v) * 0x9E3779B97F4A7C15u;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h % kRemembered);
    }

    static void add(Summary& to, const Summary& from) {
        to.box = geo::union_of(to.box, from.box);
        to.failing[0] = saturating_add(to.failing[0], from.failing[0]);
        to.failing[1] = saturating_add(to.failing[1], from.failing[1]);
    }

    // Adds all copies of the array `step` to the summary `into` at once when
    // together they wrap evenly; false otherwise.
    static bool add_evenly(Frame& into, const Cell& cell, const Instance& step) {
        const Content& c = *cell.content_;
        if (c.polygon_box == geo::AABB::empty()) return true;  // polygons without vertices move nowhere
        const geo::Translate first = into.t + step.translate;
        const auto moved = place_evenly(c.polygon_box, first, turned(step.repetition->span(), into.t.orientation));
        if (!moved) return false;
        const bool m = first.orientation.mirrored();
        const uint64_t n = step.copies();
        add(into.sum, {*moved, {saturating_mul(n, cell.failing(m)), saturating_mul(n, cell.failing(!m))}});
        return true;
    }

    // Adds `cell` placed by `t` to the summary `into` when it wraps evenly
    // or was walked before; otherwise starts a walk of it and returns true.
    bool visit(Frame& into, const std::shared_ptr<const Cell>& cell, const geo::Translate& t) {
        const Content& c = *cell->content_;
        if (c.polygon_box == geo::AABB::empty()) return false;  // polygons without vertices move nowhere
        if (const auto moved = place_evenly(c.polygon_box, t)) {
            const bool m = t.orientation.mirrored();
            add(into.sum, {*moved, {cell->failing(m), cell->failing(!m)}});
            return false;
        }
        if (!shared_.remembered.empty()) {
            const auto& r = shared_.remembered[slot_of(cell.get(), t)];
            if (r.cell == cell.get() && r.t == t) {
                add(into.sum, r.sum);
                return false;
            }
        }
        enter(cell, t);
        return true;
    }

    // Pushes the walk of `cell` placed by `t`, with its own shapes summed up.
    void enter(const std::shared_ptr<const Cell>& cell, const geo::Translate& t) {
        Frame f{cell.get(), t};
        const bool m = t.orientation.mirrored();
        uint64_t polygons = 0;
        for (const auto& [id, layer] : cell->content_->layers) {
            for (const geo::Shape& s : layer.shapes()) {
                polygons += outline_polygon_count(s);
                const geo::AABB box = geo::outline_box(s);
                if (box == geo::AABB::empty()) continue;  // no polygon, or one without vertices
                if (const auto moved = place_evenly(box, t)) {
                    add(f.sum, {*moved, {shape_failing(s, m), shape_failing(s, !m)}});
                    continue;
                }
                if (const auto* p = std::get_if<geo::Polygon>(&s.kind)) {
                    add_straddling(f.sum, s, *p, t);
                    continue;
                }
                outline_.clear();
                geo::append_outline(s, &t, geo::Polygon::Warnings::Silent, outline_);
                for (const geo::Polygon& q : outline_) {
                    f.sum.box = geo::union_of(f.sum.box, q.aabb());
                    f.sum.failing[0] += q.triangulation_failed();
                    f.sum.failing[1] += q.triangulation_fails_mirrored();
                }
            }
        }
        if (shared_.met.insert(cell.get()).second) {
            shared_.pinned.push_back(cell);
            shared_.budget = saturating_add(
                shared_.budget, saturating_mul(kAllowancePerItem, polygons + cell->content_->placements_logged()));
        }
        charge(polygons);
        stack_.push_back(std::move(f));
    }

    // Adds the polygon `p` (the shape `s`) moved by `t` across a line where
    // coordinates wrap. Its box comes from the moved vertices. The moved
    // outline is the outline turned by t's orientation, then translated
    // (wrapping); the ear clipper sees coordinate differences and equal
    // coordinates, which such a translation leaves alone, and the sign of
    // the shoelace sum, which decides whether it works on the outline
    // reversed. So whether the moved polygon fails to triangulate, as it
    // lies or mirrored, follows from the shape, the orientation and those
    // two signs: the moved polygon is built once per such combination and
    // its answers are shared by every other placement that makes it.
    void add_straddling(Summary& sum, const geo::Shape& s, const geo::Polygon& p, const geo::Translate& t) {
        const geo::Vertices v = p.vertices();
        moved_.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i) moved_[i] = t.apply(v[i]);
        sum.box = geo::union_of(sum.box, geo::box_of(moved_));
        charge(v.size() / kVerticesPerVisit);
        // Mirroring negates the shoelace sum exactly, and the sum wraps as a
        // 64-bit two's-complement one.
        const uint64_t area = static_cast<uint64_t>(geo::twice_signed_area(moved_));
        const StraddlingKey key{&s, static_cast<uint8_t>(t.orientation.code()), static_cast<int64_t>(area) < 0,
                                static_cast<int64_t>(0 - area) < 0};
        const auto [it, fresh] = shared_.straddling.try_emplace(key);
        if (fresh) {
            const geo::Polygon q = geo::Polygon::copy_of(moved_, geo::Polygon::Warnings::Silent);
            it->second = {q.triangulation_failed(), q.triangulation_fails_mirrored()};
        }
        sum.failing[0] += it->second[0];
        sum.failing[1] += it->second[1];
    }

    void remember(const Cell* cell, const geo::Translate& t, const Summary& sum) {
        if (shared_.remembered.empty()) shared_.remembered.resize(kRemembered);
        shared_.remembered[slot_of(cell, t)] = {cell, t, sum};
    }

    const Cell& parent_;
    const std::shared_ptr<const Cell>& child_;
    const geo::Translate t_;
    OutlineWalks::State& shared_;
    const uint64_t visited_before_;  // by the placements before this one
    std::vector<Frame> stack_;
    std::vector<geo::Polygon> outline_;  // scratch: one shape's moved outline
    std::vector<geo::Vertex> moved_;     // scratch: one polygon's moved vertices
};

void Cell::place(const std::shared_ptr<const Cell>& child, const geo::Translate& t,
                 const Boxed<Repetition>& repetition, OutlineWalks& walks) {
    const Content& from = *child->content_;
    const uint64_t copies = repetition ? repetition->count() : 1;
    // Nothing to move (no polygons, or an array of no copies): the outline
    // stays as it is.
    if (from.polygon_count == 0 || copies == 0) return;
    const uint64_t polygons = saturating_mul(from.polygon_count, copies);
    if (from.polygon_box == geo::AABB::empty()) {
        // Only polygons without vertices: they move nowhere and never warn.
        Content& c = edit();
        log_placement(c, child, std::nullopt);
        c.polygon_count = saturating_add(c.polygon_count, polygons);
        return;
    }
    std::optional<std::array<uint64_t, 2>> wrapped_failing;
    geo::AABB placed;
    if (const auto moved = place_evenly(from.polygon_box, t, repetition ? repetition->span() : Repetition::Span{})) {
        placed = *moved;
    } else {
        // Walked before anything changes: a walk that gives up leaves the
        // cell as it was, and prints nothing. An array is walked copy by
        // copy, each copy charged to the one budget, so that a large array
        // that wraps unevenly gives up rather than taking a copy's time
        // per copy.
        if (!walks.state_) walks.state_ = std::make_unique<OutlineWalks::State>();
        WrappedWalk walk(*this, child, t, *walks.state_);
        placed = geo::AABB::empty();
        std::array<uint64_t, 2> sum{};
        for (uint64_t k = 0; k < copies; ++k) {
            const geo::Translate at = repetition ? copy_placement(t, *repetition, k) : t;
            if (repetition) walk.charge(1);
            WrappedWalk::Summary s;
            if (const auto evenly = repetition ? place_evenly(from.polygon_box, at) : std::nullopt) {
                const bool m = at.orientation.mirrored();
                s = {*evenly, {child->failing(m), child->failing(!m)}};
            } else {
                s = walk.run(at);
            }
            placed = geo::union_of(placed, s.box);
            sum = {saturating_add(sum[0], s.failing[0]), saturating_add(sum[1], s.failing[1])};
        }
        wrapped_failing = sum;
    }
    const uint64_t failing =
        wrapped_failing ? (*wrapped_failing)[0] : saturating_mul(copies, child->failing(t.orientation.mirrored()));
    geo::warn_no_ear(failing);
    Content& c = edit();
    log_placement(c, child, wrapped_failing ? std::optional<RarePlaced>(RarePlaced{0, wrapped_failing, std::nullopt})
                                            : std::nullopt);
    c.polygon_box = geo::union_of(c.polygon_box, placed);
    c.aabb = geo::union_of(c.aabb, placed);
    c.polygon_count = saturating_add(c.polygon_count, polygons);
}

// A placement by any angle or magnification: the placed polygons are the
// child's outline polygons moved vertex by vertex (rounded to the grid), so
// their box is that of the moved vertices. An array's copies differ only by
// whole steps, so the box of the first copy spans them all. Such placements
// never wrap: a moved point saturates at the coordinate limits.
void Cell::place_similar(const std::shared_ptr<const Cell>& child, const Instance& instance) {
    const Content& from = *child->content_;
    const uint64_t copies = instance.copies();
    if (from.polygon_count == 0 || copies == 0) return;
    const geo::Similarity s = instance.similarity();
    // Rounding keeps the order of the moved coordinates, so the extremes of
    // the moved vertices are those of the moved hull.
    geo::AABB first = geo::AABB::empty();
    if (from.polygon_box != geo::AABB::empty())
        for (const geo::Vertex v : child->outline_hull()) first = geo::add_point(first, s.apply(v));
    geo::AABB placed = first;
    if (instance.repetition && first != geo::AABB::empty()) {
        const Repetition::Span span = instance.repetition->span();
        const auto clamp = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        };
        placed = {{clamp(first.min.x + span.min_x), clamp(first.min.y + span.min_y)},
                  {clamp(first.max.x + span.max_x), clamp(first.max.y + span.max_y)}};
    }
    geo::warn_no_ear(saturating_mul(copies, child->failing(s.mirrored())));
    Content& c = edit();
    log_placement(c, child, RarePlaced{0, std::nullopt, s});
    c.polygon_box = geo::union_of(c.polygon_box, placed);
    c.aabb = geo::union_of(c.aabb, placed);
    c.polygon_count = saturating_add(c.polygon_count, saturating_mul(from.polygon_count, copies));
}

namespace {

// The convex hull of the points, counter-clockwise, without collinear points
// (monotone chain; exact for any 32-bit coordinates).
std::vector<geo::Vertex> convex_hull(std::vector<geo::Vertex> points) {
    std::sort(points.begin(), points.end(), [](geo::Vertex a, geo::Vertex b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return points;
    __extension__ using Int128 = __int128;
    const auto turn = [](geo::Vertex o, geo::Vertex a, geo::Vertex b) {
        return Int128{int64_t{a.x} - o.x} * (int64_t{b.y} - o.y) - Int128{int64_t{a.y} - o.y} * (int64_t{b.x} - o.x);
    };
    std::vector<geo::Vertex> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

}  // namespace

// Worked out cell by cell from the leaves up, each hull kept with its cell:
// a cell's hull is that of its own outline vertices and of its placed
// cells' hulls placed (an array's at its four corner copies, which span the
// others). Hierarchies can be deep, so the walk keeps its own stack.
const std::vector<geo::Vertex>& Cell::outline_hull() const {
    if (content_->hull) return *content_->hull;
    struct Frame {
        const Cell* cell;
        size_t next = 0;  // placements whose hulls are known
    };
    std::vector<Frame> stack{{this}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Content& c = *f.cell->content_;
        if (c.hull) {
            stack.pop_back();
            continue;
        }
        bool descended = false;
        for (; f.next < c.placed_cells.size(); ++f.next) {
            const Cell* child = c.placed_cells[f.next].get();
            if (!child->content_->hull) {
                stack.push_back({child});
                descended = true;
                break;
            }
        }
        if (descended) continue;
        std::vector<geo::Vertex> points;
        std::vector<geo::Polygon> own;
        for (const auto& [id, layer] : c.layers)
            for (const geo::Shape& shape : layer.shapes()) geo::append_outline(shape, nullptr, geo::Polygon::Warnings::Silent, own);
        for (const geo::Polygon& p : own) {
            const auto vertices = p.vertices();
            points.insert(points.end(), vertices.begin(), vertices.end());
        }
        for (size_t i = 0; i < c.placed.size(); ++i) {
            for (size_t r = 0; r < c.placed[i].count(); ++r) {
                const Instance& step = c.instance_of(c.placed[i], r);
                const RarePlaced* rare = c.rare_of(i);
                const geo::Similarity* similarity = rare && rare->similarity ? &*rare->similarity : nullptr;
                std::vector<uint64_t> corners{0};
                if (step.repetition && step.repetition->count() > 1) {
                    const uint64_t cols = step.repetition->columns, rows = step.repetition->rows;
                    corners = {0, cols - 1, (rows - 1) * cols, rows * cols - 1};
                }
                for (const uint64_t k : corners) {
                    for (const geo::Vertex v : *c.cell_of(c.placed[i])->content_->hull) {
                        if (similarity) {
                            const geo::Vertex d = step.repetition ? step.repetition->step_to(k) : geo::Vertex{};
                            const geo::Similarity& s = *similarity;
                            points.push_back(geo::Similarity(s.dx() + d.x, s.dy() + d.y, s.mirrored(), s.magnification(),
                                                             s.angle()).apply(v));
                        } else {
                            points.push_back(step.copy(k).apply(v));
                        }
                    }
                }
            }
        }
        c.hull = std::make_shared<const std::vector<geo::Vertex>>(convex_hull(std::move(points)));
        stack.pop_back();
    }
    return *content_->hull;
}

uint64_t Cell::failing(bool mirrored) const {
    if (const auto known = content_->failing[mirrored]) return *known;

    // Concave polygons among the cell's own outline polygons: counted as
    // the shapes came, but for the polygons mirrored, which are worked out
    // here on first use.
    const auto own = [](const Cell& cell, bool m) {
        const Content& c = *cell.content_;
        if (!m) return c.own_failing;
        uint64_t n = c.own_segments_failing_mirrored;
        if (c.own_concave_polygons == 0) return n;
        for (const auto& [id, layer] : c.layers)
            for (const geo::Shape& s : layer.shapes())
                if (const auto* p = std::get_if<geo::Polygon>(&s.kind)) n += fails(*p, true);
        return n;
    };

    // Placed cells contribute what they count under the combined mirror,
    // except where the placement wrapped unevenly and the moved polygons
    // were counted as they came out. Hierarchies can be deep, so the walk
    // keeps its own stack.
    struct Frame {
        const Cell* cell;
        bool mirrored;
        size_t step;    // entries of the outline log counted
        size_t in_run;  // placements of the run at `step` counted
        uint64_t sum;
    };
    std::vector<Frame> stack{{this, mirrored, 0, 0, own(*this, mirrored)}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Content& c = *f.cell->content_;
        bool descended = false;
        const auto next = [&] {
            if (++f.in_run == c.placed[f.step].count()) f.in_run = 0, ++f.step;
        };
        while (f.step < c.placed.size()) {
            const RarePlaced* rare = c.rare_of(f.step);
            if (rare && rare->wrapped_failing) {
                f.sum = saturating_add(f.sum, (*rare->wrapped_failing)[f.mirrored]);
                next();
                continue;
            }
            const Instance& step = c.instance_of(c.placed[f.step], f.in_run);
            const Cell& child = *c.cell_of(c.placed[f.step]);
            const bool m = f.mirrored != step.translate.orientation.mirrored();
            if (const auto known = child.content_->failing[m]) {
                f.sum = saturating_add(f.sum, saturating_mul(*known, step.copies()));
                next();
                continue;
            }
            stack.push_back({&child, m, 0, 0, own(child, m)});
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
        size_t placed;               // entries of the outline log walked so far
        size_t in_run;               // placements of the run at `placed` walked so far
        uint64_t copy;               // copies walked so far of the placement at `placed`
        std::unordered_map<LayerId, uint32_t> next_shape;  // shapes of each layer already walked
    };
    std::vector<Frame> stack;
    stack.push_back({this, std::nullopt, 0, 0, 0, 0, {}});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Content& c = *f.cell->content_;
        if (f.placed < c.placed.size() && c.placed[f.placed].after_shapes == f.shape) {
            const Instance& step = c.instance_of(c.placed[f.placed], f.in_run);
            const Cell& child = *c.cell_of(c.placed[f.placed]);
            if (f.copy == step.copies()) {
                f.copy = 0;
                if (++f.in_run == c.placed[f.placed].count()) f.in_run = 0, ++f.placed;
                continue;
            }
            const RarePlaced* rare = c.rare_of(f.placed);
            if (rare && rare->similarity) {
                // Moved vertex by vertex: the child's polygons, rebuilt.
                std::vector<geo::Polygon> inner;
                child.append_polygons(inner);
                const geo::Vertex d = step.repetition ? step.repetition->step_to(f.copy) : geo::Vertex{};
                ++f.copy;
                const geo::Similarity& s = *rare->similarity;
                const geo::Similarity at{s.dx() + d.x, s.dy() + d.y, s.mirrored(), s.magnification(), s.angle()};
                for (const geo::Polygon& p : inner) {
                    std::vector<geo::Vertex> moved;
                    moved.reserve(p.vertex_count());
                    const auto vertices = p.vertices();
                    for (const geo::Vertex v : vertices) moved.push_back(f.t ? f.t->apply(at.apply(v)) : at.apply(v));
                    out.push_back(geo::Polygon::copy_of(moved, geo::Polygon::Warnings::Silent));
                }
                continue;
            }
            const geo::Translate local = step.copy(f.copy++);
            const geo::Translate t = f.t ? *f.t + local : local;
            stack.push_back({&child, t, 0, 0, 0, 0, {}});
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
