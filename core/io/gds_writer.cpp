#include "core/io/gds_writer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <limits>
#include <unordered_map>
#include <vector>

namespace gds {
namespace {

DateTime now_utc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {static_cast<int16_t>(tm.tm_year + 1900), static_cast<int16_t>(tm.tm_mon + 1),
            static_cast<int16_t>(tm.tm_mday),        static_cast<int16_t>(tm.tm_hour),
            static_cast<int16_t>(tm.tm_min),         static_cast<int16_t>(tm.tm_sec)};
}

// Cells by id and layers by number: the file does not depend on hash order.
std::vector<const db::Cell*> cells_in_order(const db::Library& library) {
    std::vector<std::pair<db::CellId, const db::Cell*>> cells;
    cells.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) cells.emplace_back(id, cell.get());
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const db::Cell*> out;
    out.reserve(cells.size());
    for (const auto& c : cells) out.push_back(c.second);
    return out;
}

std::vector<const db::Layer*> layers_in_order(const db::Cell& cell) {
    std::vector<const db::Layer*> layers;
    layers.reserve(cell.layers().size());
    for (const auto& [id, layer] : cell.layers()) layers.push_back(&layer);
    std::sort(layers.begin(), layers.end(), [](auto* a, auto* b) { return a->id() < b->id(); });
    return layers;
}

DateTime date_time_of(const db::Date& d) { return {d[0], d[1], d[2], d[3], d[4], d[5]}; }

ElementExtras extras_of(const db::ElementInfo& info) {
    ElementExtras e;
    e.flags = info.flags;
    e.plex = info.plex;
    for (const db::Property& p : info.properties) e.properties.push_back({p.attribute, p.value});
    return e;
}

Transform transform_of(const db::Strans& s) {
    Transform t;
    t.strans = s.strans;
    t.reflected = s.reflected;
    t.absolute_magnification = s.absolute_magnification;
    t.absolute_angle = s.absolute_angle;
    t.magnification = s.magnification;
    t.angle = s.angle;
    t.magnification_bits = s.magnification_bits;
    t.angle_bits = s.angle_bits;
    return t;
}

Transform transform_of(geo::Orientation o) {
    Transform t;
    t.reflected = o.mirrored();
    if (o.quarter_turns() != 0) t.angle = 90.0 * o.quarter_turns();
    return t;
}

size_t point_count(const geo::Shape& s) {
    if (const auto* p = std::get_if<geo::Polygon>(&s.kind)) {
        // Whether a closing point is added matters only near the limit, and
        // finding out means rebuilding an outline kept in compact form.
        if (p->vertex_count() < kMaxPoints) return p->vertex_count() + 1;
        const auto v = p->vertices();
        return v.size() + (!v.empty() && !(v.back() == v.front()) ? 1 : 0);
    }
    if (const auto* path = std::get_if<geo::Path>(&s.kind)) return path->vertices().size();
    return 5;
}

// The three points of an array's AREF: its first copy, and the points
// `columns` column steps and `rows` row steps from it. None when the stream
// cannot hold the array: counts beyond COLROW's 1 to 32767, or points
// beyond the 32-bit coordinate range.
std::optional<std::array<Point, 3>> lattice_points(const db::Instance& instance) {
    const db::Repetition& r = *instance.repetition;
    constexpr int64_t kLo = std::numeric_limits<int32_t>::min(), kHi = std::numeric_limits<int32_t>::max();
    if (r.columns < 1 || r.rows < 1 || r.columns > 32767 || r.rows > 32767) return std::nullopt;
    const geo::Vertex o = instance.translate.offset;
    std::array<Point, 3> points{o, o, o};
    const std::pair<int64_t, geo::Vertex> steps[] = {{r.columns, r.column_step}, {r.rows, r.row_step}};
    const int64_t rests[2][2] = {{r.column_rest_x, r.column_rest_y}, {r.row_rest_x, r.row_rest_y}};
    for (size_t k = 0; k < 2; ++k) {
        const int64_t x = o.x + steps[k].first * steps[k].second.x + rests[k][0];
        const int64_t y = o.y + steps[k].first * steps[k].second.y + rests[k][1];
        if (x < kLo || x > kHi || y < kLo || y > kHi) return std::nullopt;
        points[k + 1] = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
    }
    return points;
}

// The first array placement a stream cannot hold, as a message.
std::optional<std::string> unwritable_array(const db::Library& library) {
    for (const db::Cell* cell : cells_in_order(library)) {
        for (const db::Instance& instance : cell->instances()) {
            if (!instance.repetition || lattice_points(instance)) continue;
            const db::Repetition& r = *instance.repetition;
            return "Failed to save GDS file: the array " + cell->instance_name(instance) + " of cell " + cell->name() + " (" +
                   std::to_string(r.columns) + " x " + std::to_string(r.rows) +
                   " copies) does not fit in an AREF, which holds 1 to 32767 columns and rows and 32-bit points";
        }
    }
    return std::nullopt;
}

// The first instance that names a cell the library does not hold.
std::optional<std::string> missing_reference(const db::Library& library) {
    for (const auto& [id, cell] : library.cells()) {
        for (const auto& instance : cell->instances())
            if (library.get_cell(instance.cell_id) == nullptr)
                return "Referenced CellId " + db::to_string(instance.cell_id) + " not found in library";
    }
    return std::nullopt;
}

// A name as a message shows it, with any NUL character written as \0.
std::string quoted(const std::string& name) {
    std::string out = "'";
    for (const char c : name) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out + "'";
}

// Two cells of one name would be two structures of one name, which readers
// refuse (a reference could not say which it places).
// Reported by the ids the library stores them under, the lower first.
std::optional<std::string> duplicate_name(const db::Library& library) {
    std::vector<std::pair<db::CellId, const db::Cell*>> cells;
    cells.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) cells.emplace_back(id, cell.get());
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_map<std::string_view, db::CellId> seen;
    seen.reserve(cells.size());
    for (const auto& [id, cell] : cells) {
        const auto [it, fresh] = seen.try_emplace(cell->name(), id);
        if (!fresh)
            return "two cells are named " + quoted(cell->name()) + " (" + db::to_string(it->second) + " and " +
                   db::to_string(id) + "), but a stream holds one structure of each name";
    }
    return std::nullopt;
}

// A NUL would cut the name short in the file (and make names that differ
// after it collide), and an empty structure name is refused by readers.
std::optional<std::string> unwritable_name(const db::Library& library, const std::vector<const db::Cell*>& cells) {
    if (library.name().find('\0') != std::string::npos)
        return "the library name " + quoted(library.name()) + " contains a NUL character";
    for (const db::Cell* cell : cells) {
        if (cell->name().empty()) return "cell " + db::to_string(cell->id()) + " has an empty name";
        if (cell->name().find('\0') != std::string::npos)
            return "the name of cell " + db::to_string(cell->id()) + ", " + quoted(cell->name()) +
                   ", contains a NUL character";
    }
    return std::nullopt;
}

// The first cell found that places itself, directly or through others, as
// the names along the cycle ("a -> b -> a"). A structure cannot contain
// itself, so no reader could load such a file. Depth-first over `cells` (in
// id order), with an explicit stack: hierarchies can be deep.
std::optional<std::string> placement_cycle(const db::Library& library, const std::vector<const db::Cell*>& cells) {
    enum class Mark : uint8_t { New, Open, Done };
    std::unordered_map<const db::Cell*, Mark> marks;
    struct Frame {
        const db::Cell* cell;
        size_t next = 0;  // instances walked so far
    };
    for (const db::Cell* root : cells) {
        if (marks[root] != Mark::New) continue;
        std::vector<Frame> stack{{root}};
        marks[root] = Mark::Open;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.cell->instances().size()) {
                marks[f.cell] = Mark::Done;
                stack.pop_back();
                continue;
            }
            const db::Cell* child = library.get_cell(f.cell->instances()[f.next++].cell_id);
            if (child == nullptr) continue;
            Mark& mark = marks[child];
            if (mark == Mark::Done) continue;
            if (mark == Mark::Open) {
                auto first = std::find_if(stack.begin(), stack.end(), [&](const Frame& g) { return g.cell == child; });
                std::string names;
                for (auto it = first; it != stack.end(); ++it) names += quoted(it->cell->name()) + " -> ";
                return "cells " + names + quoted(child->name()) + " place themselves";
            }
            mark = Mark::Open;
            stack.push_back({child});
        }
    }
    return std::nullopt;
}

// Everything the stream format cannot hold, found before any byte is written.
std::optional<std::string> check(const db::Library& library, uint32_t dbu_uu) {
    if (auto missing = missing_reference(library)) return missing;
    const std::string prefix = "Failed to save GDS file: ";
    if (dbu_uu == 0) return prefix + "the database unit count is 0, so the units would not be finite";
    const std::vector<const db::Cell*> cells = cells_in_order(library);
    if (auto problem = unwritable_name(library, cells)) return prefix + *problem + ", which a stream cannot hold";
    if (auto cycle = placement_cycle(library, cells)) return prefix + *cycle + ": a structure cannot contain itself";
    if (auto duplicate = duplicate_name(library)) return prefix + *duplicate;
    if (auto array = unwritable_array(library)) return array;
    const auto too_long = [&](const std::string& what, const std::string& name) -> std::optional<std::string> {
        if (name.size() <= kMaxStringBytes) return std::nullopt;
        return prefix + what + " of " + std::to_string(name.size()) + " bytes does not fit in a record (at most " +
               std::to_string(kMaxStringBytes) + ")";
    };
    if (auto e = too_long("the library name", library.name())) return e;
    for (const auto& [id, cell] : library.cells()) {
        if (auto e = too_long("the name of cell " + db::to_string(id), cell->name())) return e;
        for (const auto& [layer_id, layer] : cell->layers()) {
            for (const geo::Shape& s : layer.shapes()) {
                const size_t n = point_count(s);
                if (n > kMaxPoints)
                    return prefix + "a shape of " + std::to_string(n) + " points on layer " +
                           std::to_string(layer_id.id) +
                           (layer_id.datatype ? "/" + std::to_string(layer_id.datatype) : std::string()) +
                           " of cell " + cell->name() +
                           " does not fit in a record (at most " + std::to_string(kMaxPoints) + ")";
            }
        }
    }
    return std::nullopt;
}

// A shape with what its element held besides, as the element to write.
Element element_of(int16_t number, int16_t datatype, const geo::Shape& s, const db::ShapeRecords* records) {
    const ElementExtras extras = records ? extras_of(records->element) : ElementExtras{};
    if (const auto* r = std::get_if<geo::Rectangle>(&s.kind)) {
        if (records && records->box_points) return BoxElement{number, *records->box_points, datatype, extras};
        const auto c = r->corners();
        return BoundaryElement{number, datatype, {c[0], c[1], c[2], c[3], c[0]}, extras};
    }
    if (const auto* p = std::get_if<geo::Polygon>(&s.kind)) {
        const auto v = p->vertices();
        std::vector<Point> points(v.begin(), v.end());
        if (!points.empty() && !(points.back() == points.front()) && !(records && records->open_boundary))
            points.push_back(points.front());
        return BoundaryElement{number, datatype, std::move(points), extras};
    }
    const auto& path = std::get<geo::Path>(s.kind);
    PathElement e{number, datatype, {path.vertices().begin(), path.vertices().end()}, path.width(),
                  static_cast<int16_t>(path.has_extensions() ? 4 : static_cast<int16_t>(path.endstyle())),
                  std::nullopt, std::nullopt, extras};
    if (path.has_extensions()) {
        e.begin_extension = path.begin_extension();
        e.end_extension = path.end_extension();
    }
    if (records) {
        if (!records->path_type_given) e.path_type.reset();
        else if (records->path_type) e.path_type = records->path_type;
        if (records->width_missing) e.width.reset();
        if (records->begin_extension_missing) e.begin_extension.reset();
        if (records->end_extension_missing) e.end_extension.reset();
    }
    return e;
}

TextElement element_of(int16_t number, int16_t text_type, const db::Text& t) {
    TextElement e;
    e.layer = number;
    e.text_type = text_type;
    e.presentation = t.presentation;
    e.path_type = t.path_type;
    e.width = t.width;
    if (t.transform) e.transform = transform_of(*t.transform);
    e.point = t.position;
    e.string = t.string;
    e.extras = extras_of(t.element);
    return e;
}

// The transform record a placement is written with: as it was read, or for
// one built otherwise by the orientation (none for an unturned array).
std::optional<Transform> placement_transform(const db::Instance& instance) {
    if (instance.records && instance.records->strans_given) {
        const auto& strans = instance.records->strans;
        return strans ? std::optional<Transform>(transform_of(*strans)) : std::nullopt;
    }
    const geo::Orientation o = instance.translate.orientation;
    if (o == geo::Orientation::R0 && (instance.repetition || instance.without_strans)) return std::nullopt;
    return transform_of(o);
}

// A placement as the element to write, naming `target`.
Element element_of(const db::Instance& instance, const std::string& target) {
    const ElementExtras extras = instance.records ? extras_of(instance.records->element) : ElementExtras{};
    if (instance.repetition) {
        std::array<Point, 3> points;
        int16_t columns = static_cast<int16_t>(instance.repetition->columns);
        int16_t rows = static_cast<int16_t>(instance.repetition->rows);
        if (const db::PlacementRecords* r = instance.records.get(); r && r->lattice_points) {
            points = *r->lattice_points;
            if (r->lattice_columns) columns = static_cast<int16_t>(r->lattice_columns);
            if (r->lattice_rows) rows = static_cast<int16_t>(r->lattice_rows);
        } else {
            points = *lattice_points(instance);
        }
        return ArrayReferenceElement{target, columns, rows, points, placement_transform(instance), extras};
    }
    return ReferenceElement{target, instance.translate.offset, placement_transform(instance), extras};
}

// Whether a placement is written just as one built from a name, cell, point,
// orientation and lattice would be.
bool plain(const db::Instance& instance) { return !instance.records && !instance.without_strans; }

// Writes a cell's elements in file order: shapes by layer and datatype,
// with the texts of each layer after its shapes, then the nodes, then the
// instances and the placements of missing structures. False once the
// writer has failed.
bool write_elements(const db::Library& library, const db::Cell& cell, Writer& writer) {
    for (const auto* layer : layers_in_order(cell)) {
        const int16_t number = static_cast<int16_t>(layer->id().id);
        const int16_t datatype = static_cast<int16_t>(layer->id().datatype);
        const auto& records = layer->all_records();
        auto next_records = records.begin();
        const auto& shapes = layer->shapes();
        for (size_t i = 0; i < shapes.size(); ++i) {
            const geo::Shape& s = shapes[i];
            const db::ShapeRecords* r = nullptr;
            if (next_records != records.end() && next_records->first == i) r = &(next_records++)->second;
            bool ok;
            const auto* path = std::get_if<geo::Path>(&s.kind);
            if (r != nullptr || (path != nullptr && path->has_extensions())) {
                ok = writer.element(element_of(number, datatype, s, r));
            } else if (const auto* rect = std::get_if<geo::Rectangle>(&s.kind)) {
                // A rectangle is its four corners and the first again, even
                // when they coincide; a polygon is closed by repeating its
                // first vertex unless its last already equals it.
                const auto c = rect->corners();
                const std::array<geo::Vertex, 5> closed{c[0], c[1], c[2], c[3], c[0]};
                ok = writer.boundary(number, datatype, closed);
            } else if (const auto* p = std::get_if<geo::Polygon>(&s.kind)) {
                const auto v = p->vertices();
                ok = writer.closed_boundary(number, datatype, v);
            } else {
                ok = writer.path(number, datatype, static_cast<int16_t>(path->endstyle()), path->width(),
                                 path->vertices());
            }
            if (!ok) return false;
        }
        for (const db::Text& text : layer->texts())
            if (!writer.element(element_of(number, datatype, text))) return false;
    }
    for (const auto& [layer, node] : cell.nodes()) {
        NodeElement e{static_cast<int16_t>(layer.id), static_cast<int16_t>(layer.datatype), node.points,
                      extras_of(node.element)};
        if (!writer.element(e)) return false;
    }
    for (const auto& instance : cell.instances()) {
        if (instance.records && instance.records->part) continue;  // written with the first part of its AREF
        const db::Cell* target = library.get_cell(instance.cell_id);
        bool ok;
        if (!plain(instance)) {
            ok = writer.element(element_of(instance, target->name()));
        } else if (instance.repetition) {
            // An unturned array goes without STRANS, as most writers put it;
            // a reference always carries one.
            const geo::Orientation o = instance.translate.orientation;
            const std::optional<Transform> transform =
                o == geo::Orientation::R0 ? std::nullopt : std::optional<Transform>(transform_of(o));
            ok = writer.array_reference(target->name(), static_cast<int16_t>(instance.repetition->columns),
                                        static_cast<int16_t>(instance.repetition->rows), *lattice_points(instance),
                                        transform);
        } else {
            ok = writer.reference(target->name(), instance.translate.offset, transform_of(instance.translate.orientation));
        }
        if (!ok) return false;
    }
    for (const auto& instance : cell.unresolved())
        if (!writer.element(element_of(instance, instance.name.text()))) return false;
    return true;
}

// Database units per user unit as the two UNITS values. Metres per unit is
// formed as 1 / (dbu_uu * 1e6), which is exact for the usual powers of ten
// (1000 gives exactly 1e-9), where 1e-6 / dbu_uu would be off by one ulp.
std::pair<double, double> units(uint32_t dbu_uu) {
    return {1.0 / static_cast<double>(dbu_uu), 1.0 / (static_cast<double>(dbu_uu) * 1e6)};
}

// The whole library: every cell as a structure, in id order. Returns the
// writer's first failure.
//
// A library read from a file keeps that file's version, dates and optional
// records, and its exact units while the design's unit count is the one
// read from them; cells read from a file keep their dates.
std::optional<Error> write_library(Writer& w, const db::Library& library, uint32_t dbu_uu) {
    const auto now = now_utc();
    auto [user, meters] = units(dbu_uu);
    bool begun;
    if (const db::LibraryRecords* r = library.records()) {
        std::vector<LibraryRecord> records;
        records.reserve(r->records.size());
        for (const db::LibraryRecord& record : r->records)
            records.push_back({static_cast<RecordKind>(record.kind), record.data});
        const bool own_units = r->dbu_uu == dbu_uu;
        if (own_units) user = r->user_units_per_dbu, meters = r->meters_per_dbu;
        begun = w.begin_library(library.name(), date_time_of(r->modified), date_time_of(r->accessed), user, meters,
                                r->version, records, own_units ? r->user_units_bits : std::nullopt,
                                own_units ? r->meters_bits : std::nullopt);
    } else {
        begun = w.begin_library(library.name(), now, now, user, meters);
    }
    if (begun) {
        for (const db::Cell* cell : cells_in_order(library)) {
            bool ok;
            if (const db::StructureRecords* r = cell->records()) {
                ok = w.begin_structure(cell->name(), date_time_of(r->modified), date_time_of(r->accessed),
                                       r->structure_class);
            } else {
                const auto when = now_utc();
                ok = w.begin_structure(cell->name(), when, when);
            }
            if (!ok || !write_elements(library, *cell, w) || !w.end_structure()) break;
        }
        w.end_library();
    }
    return w.error();
}

}  // namespace

// What the file would hold, read back: the one writing path serves both.
Result<StreamLibrary> GdsWriter::convert_library(const db::Library& library, uint32_t dbu_uu) {
    if (auto missing = missing_reference(library)) return Error{*missing};
    if (auto array = unwritable_array(library)) return Error{*array};
    std::vector<uint8_t> bytes;
    Writer writer(bytes);
    if (auto error = write_library(writer, library, dbu_uu)) return *error;
    return decode(bytes);
}

std::optional<std::string> GdsWriter::write_file(const db::Design& design, const std::string& path,
                                                 const Interrupted& interrupted) {
    const db::Library& library = design.library;
    const uint32_t dbu_uu = design.technology.dbu_uu;
    if (auto problem = check(library, dbu_uu)) return problem;
    const auto error = save(path, [&](Writer& w) { return write_library(w, library, dbu_uu); }, interrupted);
    if (error) return "Failed to save GDS file: " + error->message;
    return std::nullopt;
}

}  // namespace gds
