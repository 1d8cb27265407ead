#include "core/io/gds_reader.hpp"

#include <cmath>
#include <limits>

namespace io::gds_reader {
namespace {

using geo::path::EndStyle;
using geo::path::Path;
using geo::polygon::Polygon;
using geo::rectangle::Rectangle;
using geo::shape::Shape;
using geo::vertex::Vertex;
using library::cell::Cell;
using library::instance::Instance;
using library::instance::Orientation;
using library::layer::LayerId;

// Layer numbers keep their low eight bits: 256 is layer 0, -1 is layer 255.
LayerId layer_of(int16_t layer) { return {static_cast<uint8_t>(static_cast<uint16_t>(layer) & 0xFF)}; }

std::vector<Vertex> vertices_of(const std::vector<gds_stream::Point>& points) {
    std::vector<Vertex> v;
    v.reserve(points.size());
    for (const auto& p : points) v.push_back({p.x, p.y});
    return v;
}

EndStyle end_style_of(const std::optional<int16_t>& path_type) {
    if (path_type == 1) return EndStyle::Round;
    if (path_type == 2) return EndStyle::Square;
    return EndStyle::Butt;
}

// The angle's whole degrees select the orientation; anything but the four
// right angles (and 0 with a reflection) places the cell unrotated and
// unreflected.
Orientation orientation_of(const std::optional<gds_stream::Transform>& t) {
    if (!t) return Orientation::R0;
    const double degrees = std::trunc(t->angle.value_or(0.0));
    const bool reflected = t->reflected;
    if (degrees == 0) return reflected ? Orientation::MX : Orientation::R0;
    if (degrees == 90) return reflected ? Orientation::MX90 : Orientation::R90;
    if (degrees == 180) return reflected ? Orientation::MX180 : Orientation::R180;
    if (degrees == 270) return reflected ? Orientation::MX270 : Orientation::R270;
    return Orientation::R0;
}

// Database units per micrometre, from the size of a database unit in metres:
// rounded half away from zero, limited to the unsigned 32-bit range (NaN and
// negative values give 0).
uint32_t dbu_uu_of(double meters_per_dbu) {
    const double v = 1e-6 / meters_per_dbu;
    if (!(v > 0)) return 0;
    const double rounded = std::round(v);
    if (rounded >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rounded);
}

// Builds the library structure by structure: every name first gets a
// placeholder cell, so that references can name structures further on.
class Importer {
public:
    explicit Importer(const std::vector<std::string>& names) : library_("") {
        for (const auto& name : names) library_.create_cell(name);
    }

    std::optional<gds_stream::Error> add(gds_stream::Structure&& s) {
        const auto id = library_.get_id_by_name(s.name);
        if (!id) return gds_stream::Error{"Cell " + s.name + " disappeared during import"};
        Cell cell(std::move(s.name));
        cell.set_id(*id);
        for (auto& element : s.elements) std::visit([&](auto& e) { add_element(cell, e); }, element);
        library_.add_cell(std::move(cell));
        return std::nullopt;
    }

    Imported finish(std::string name, double meters_per_dbu) {
        library_.set_name(std::move(name));
        return {std::move(library_), dbu_uu_of(meters_per_dbu)};
    }

private:
    void add_element(Cell& cell, gds_stream::Boundary& b) {
        cell.add_shape(layer_of(b.layer), Shape{Polygon(vertices_of(b.points))});
    }
    void add_element(Cell& cell, gds_stream::Path& p) {
        cell.add_shape(layer_of(p.layer), Shape{Path(vertices_of(p.points), p.width.value_or(0), end_style_of(p.path_type))});
    }
    void add_element(Cell& cell, gds_stream::Box& b) {
        Vertex lo{b.points[0].x, b.points[0].y}, hi = lo;
        for (const auto& p : b.points) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        cell.add_shape(layer_of(b.layer), Shape{Rectangle{lo, hi}});
    }
    void add_element(Cell& cell, gds_stream::Reference& r) {
        const auto id = library_.get_id_by_name(r.name);
        if (!id) return;  // references to missing structures are dropped
        std::string name = std::move(r.name) + "_" + std::to_string(cell.instances().size());
        cell.add_instance(Instance{std::move(name), *id, {{r.point.x, r.point.y}, orientation_of(r.transform)}}, library_);
    }

    library::Library library_;
};

gds_stream::Error load_error(const gds_stream::Error& e) { return {"Failed to load GDS file: " + e.message}; }

}  // namespace

gds_stream::Result<Imported> GdsReader::convert_library(gds_stream::Library&& stream) {
    std::vector<std::string> names;
    names.reserve(stream.structures.size());
    for (const auto& s : stream.structures) names.push_back(s.name);
    Importer importer(names);
    for (auto& s : stream.structures)
        if (auto e = importer.add(std::move(s))) return *e;
    return importer.finish(std::move(stream.name), stream.meters_per_dbu);
}

gds_stream::Result<Imported> GdsReader::read_file(const std::string& path) {
    auto bytes = gds_stream::read_file(path);
    if (const auto* e = std::get_if<gds_stream::Error>(&bytes)) return load_error(*e);
    const auto& data = std::get<std::vector<uint8_t>>(bytes);
    auto names = gds_stream::structure_names(data);
    if (const auto* e = std::get_if<gds_stream::Error>(&names)) return load_error(*e);

    Importer importer(std::get<std::vector<std::string>>(names));
    std::optional<gds_stream::Error> conversion_error;
    auto header = gds_stream::decode(data, [&](gds_stream::Structure&& s) -> std::optional<gds_stream::Error> {
        conversion_error = importer.add(std::move(s));
        return conversion_error;
    });
    if (conversion_error) return *conversion_error;
    if (const auto* e = std::get_if<gds_stream::Error>(&header)) return load_error(*e);
    auto& library = std::get<gds_stream::Library>(header);
    return importer.finish(std::move(library.name), library.meters_per_dbu);
}

}  // namespace io::gds_reader
