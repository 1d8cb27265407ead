#include "core/io/gds_writer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace io::gds_writer {
namespace {

using geo::path::Path;
using geo::polygon::Polygon;
using geo::rectangle::Rectangle;
using geo::shape::Shape;
using library::cell::Cell;
using library::instance::Orientation;

constexpr size_t kMaxName = 65530;   // a string record holds at most this much text
constexpr size_t kMaxPoints = 8191;  // an XY record holds at most this many points

gds_stream::DateTime now_utc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {static_cast<int16_t>(tm.tm_year + 1900), static_cast<int16_t>(tm.tm_mon + 1),
            static_cast<int16_t>(tm.tm_mday),        static_cast<int16_t>(tm.tm_hour),
            static_cast<int16_t>(tm.tm_min),         static_cast<int16_t>(tm.tm_sec)};
}

// Cells by id and layers by number: the file does not depend on hash order.
std::vector<const Cell*> cells_in_order(const library::Library& library) {
    std::vector<std::pair<library::cell::CellId, const Cell*>> cells;
    cells.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) cells.emplace_back(id, cell.get());
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Cell*> out;
    out.reserve(cells.size());
    for (const auto& c : cells) out.push_back(c.second);
    return out;
}

std::vector<const library::layer::Layer*> layers_in_order(const Cell& cell) {
    std::vector<const library::layer::Layer*> layers;
    layers.reserve(cell.layers().size());
    for (const auto& [id, layer] : cell.layers()) layers.push_back(&layer);
    std::sort(layers.begin(), layers.end(), [](auto* a, auto* b) { return a->id().id < b->id().id; });
    return layers;
}

gds_stream::Transform transform_of(Orientation o) {
    gds_stream::Transform t;
    t.reflected = o.mirrored();
    if (o.quarter_turns() != 0) t.angle = 90.0 * o.quarter_turns();
    return t;
}

size_t point_count(const Shape& s) {
    if (const auto* p = std::get_if<Polygon>(&s.kind)) {
        const auto v = p->vertices();
        return v.size() + (!v.empty() && !(v.back() == v.front()) ? 1 : 0);
    }
    if (const auto* path = std::get_if<Path>(&s.kind)) return path->vertices().size();
    return 5;
}

// The first instance that names a cell the library does not hold.
std::optional<std::string> missing_reference(const library::Library& library) {
    for (const auto& [id, cell] : library.cells()) {
        for (const auto& instance : cell->instances())
            if (library.get_cell(instance.cell_id) == nullptr)
                return "Referenced CellId " + library::cell::to_string(instance.cell_id) + " not found in library";
    }
    return std::nullopt;
}

// Everything the stream format cannot hold, found before any byte is written.
std::optional<std::string> check(const library::Library& library, uint32_t dbu_uu) {
    if (auto missing = missing_reference(library)) return missing;
    const std::string prefix = "Failed to save GDS file: ";
    if (dbu_uu == 0) return prefix + "the database unit count is 0, so the units would not be finite";
    const auto too_long = [&](const std::string& what, const std::string& name) -> std::optional<std::string> {
        if (name.size() <= kMaxName) return std::nullopt;
        return prefix + what + " of " + std::to_string(name.size()) + " bytes does not fit in a record (at most " +
               std::to_string(kMaxName) + ")";
    };
    if (auto e = too_long("the library name", library.name())) return e;
    for (const auto& [id, cell] : library.cells()) {
        if (auto e = too_long("the name of cell " + library::cell::to_string(id), cell->name())) return e;
        for (const auto& [layer_id, layer] : cell->layers()) {
            for (const Shape& s : layer.shapes()) {
                const size_t n = point_count(s);
                if (n > kMaxPoints)
                    return prefix + "a shape of " + std::to_string(n) + " points on layer " +
                           std::to_string(layer_id.id) + " of cell " + cell->name() +
                           " does not fit in a record (at most " + std::to_string(kMaxPoints) + ")";
            }
        }
    }
    return std::nullopt;
}

// Hands a cell's elements to `sink` in file order: shapes by layer number,
// then the instances. `sink` is the stream writer itself, or a collector that
// builds an in-memory structure; either returns false to stop.
template <class Sink>
bool emit_elements(const library::Library& library, const Cell& cell, Sink& sink) {
    for (const auto* layer : layers_in_order(cell)) {
        const int16_t number = layer->id().id;
        for (const Shape& s : layer->shapes()) {
            bool ok;
            // A rectangle is its four corners and the first again, even when
            // they coincide; a polygon is closed by repeating its first
            // vertex unless its last already equals it.
            if (const auto* r = std::get_if<Rectangle>(&s.kind)) {
                const auto c = r->corners();
                const std::array<geo::vertex::Vertex, 5> closed{c[0], c[1], c[2], c[3], c[0]};
                ok = sink.boundary(number, 0, closed);
            } else if (const auto* p = std::get_if<Polygon>(&s.kind)) {
                const auto v = p->vertices();
                ok = sink.closed_boundary(number, 0, v);
            } else {
                const auto& path = std::get<Path>(s.kind);
                ok = sink.path(number, 0, static_cast<int16_t>(path.endstyle()), path.width(), path.vertices());
            }
            if (!ok) return false;
        }
    }
    for (const auto& instance : cell.instances()) {
        const Cell* target = library.get_cell(instance.cell_id);
        if (!sink.reference(target->name(), instance.translate.offset,
                            transform_of(instance.translate.orientation)))
            return false;
    }
    return true;
}

// Collects elements into an in-memory structure.
struct Collector {
    gds_stream::Structure& structure;
    bool boundary(int16_t layer, int16_t datatype, std::span<const gds_stream::Point> points) {
        structure.elements.push_back(gds_stream::Boundary{layer, datatype, {points.begin(), points.end()}});
        return true;
    }
    bool closed_boundary(int16_t layer, int16_t datatype, std::span<const gds_stream::Point> points) {
        gds_stream::Boundary b{layer, datatype, {points.begin(), points.end()}};
        if (!points.empty() && !(points.back() == points.front())) b.points.push_back(points.front());
        structure.elements.push_back(std::move(b));
        return true;
    }
    bool path(int16_t layer, int16_t datatype, int16_t path_type, int32_t width,
              std::span<const gds_stream::Point> points) {
        structure.elements.push_back(
            gds_stream::Path{layer, datatype, {points.begin(), points.end()}, width, path_type});
        return true;
    }
    bool reference(const std::string& name, gds_stream::Point at, const gds_stream::Transform& t) {
        structure.elements.push_back(gds_stream::Reference{name, at, t});
        return true;
    }
};

// Database units per user unit as the two UNITS values. Metres per unit is
// formed as 1 / (dbu_uu * 1e6), which is exact for the usual powers of ten
// (1000 gives exactly 1e-9), where 1e-6 / dbu_uu would be off by one ulp.
std::pair<double, double> units(uint32_t dbu_uu) {
    return {1.0 / static_cast<double>(dbu_uu), 1.0 / (static_cast<double>(dbu_uu) * 1e6)};
}

}  // namespace

gds_stream::Result<gds_stream::Library> GdsWriter::convert_library(const library::Library& library, uint32_t dbu_uu) {
    if (auto missing = missing_reference(library)) return gds_stream::Error{*missing};
    gds_stream::Library out;
    out.version = 3;
    out.modified = out.accessed = now_utc();
    out.name = library.name();
    std::tie(out.user_units_per_dbu, out.meters_per_dbu) = units(dbu_uu);
    for (const Cell* cell : cells_in_order(library)) {
        gds_stream::Structure& s = out.structures.emplace_back();
        s.name = cell->name();
        s.modified = s.accessed = now_utc();
        Collector collect{s};
        emit_elements(library, *cell, collect);
    }
    return out;
}

std::optional<std::string> GdsWriter::write_file(const project::design::Design& design, const std::string& path) {
    const library::Library& library = design.library;
    const uint32_t dbu_uu = design.technology.dbu_uu;
    if (auto problem = check(library, dbu_uu)) return problem;
    const auto error = gds_stream::save(path, [&](gds_stream::Writer& w) -> std::optional<gds_stream::Error> {
        const auto now = now_utc();
        const auto [user, meters] = units(dbu_uu);
        if (w.begin_library(library.name(), now, now, user, meters)) {
            for (const Cell* cell : cells_in_order(library)) {
                const auto when = now_utc();
                if (!w.begin_structure(cell->name(), when, when) || !emit_elements(library, *cell, w) ||
                    !w.end_structure())
                    break;
            }
            w.end_library();
        }
        return w.error();
    });
    if (error) return "Failed to save GDS file: " + error->message;
    return std::nullopt;
}

}  // namespace io::gds_writer
