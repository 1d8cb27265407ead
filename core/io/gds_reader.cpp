#include "core/io/gds_reader.hpp"

#include <array>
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

// Builds the library element by element, as the decoder hands them over:
// every name first gets a placeholder cell, so that references can name
// structures further on.
class Importer final : public gds_stream::ElementVisitor {
public:
    explicit Importer(const std::vector<std::string>& names) : library_("") {
        for (const auto& name : names) library_.create_cell(name);
    }

    // With the survey of the file, each cell's layers get room for their
    // shapes at once, rather than growing as the shapes come.
    explicit Importer(gds_stream::Survey&& survey) : library_(""), survey_(std::move(survey)) {
        for (const auto& s : survey_.structures) library_.create_cell(s.name);
    }

    std::optional<gds_stream::Error> begin_structure(std::string_view name, const gds_stream::DateTime&,
                                                     const gds_stream::DateTime&) override {
        const auto id = library_.get_id_by_name(name);
        if (!id) return failure_ = gds_stream::Error{"Cell " + std::string(name) + " disappeared during import"};
        cell_.emplace(std::string(name));
        cell_->set_id(*id);
        if (next_structure_ < survey_.structures.size()) {
            std::array<uint64_t, 256> counts{};
            for (const auto& [layer, count] : survey_.structures[next_structure_].shapes_per_layer)
                counts[layer_of(layer).id] += count;
            for (size_t layer = 0; layer < counts.size(); ++layer)
                cell_->reserve_shapes({static_cast<uint8_t>(layer)}, counts[layer]);
            ++next_structure_;
        }
        return std::nullopt;
    }

    std::optional<gds_stream::Error> end_structure() override {
        library_.add_cell(std::move(*cell_));
        cell_.reset();
        return std::nullopt;
    }

    void boundary(int16_t layer, int16_t, std::span<const gds_stream::Point> points) override {
        cell_->add_shape(layer_of(layer), Shape{Polygon::copy_of(points)});
    }

    void path(int16_t layer, int16_t, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const gds_stream::Point> points) override {
        cell_->add_shape(layer_of(layer), Shape{Path::copy_of(points, width.value_or(0), end_style_of(path_type))});
    }

    void box(int16_t layer, const std::array<gds_stream::Point, 5>& points) override {
        Vertex lo{points[0].x, points[0].y}, hi = lo;
        for (const auto& p : points) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        cell_->add_shape(layer_of(layer), Shape{Rectangle{lo, hi}});
    }

    void reference(std::string_view name, gds_stream::Point point,
                   const std::optional<gds_stream::Transform>& transform) override {
        const auto id = library_.get_id_by_name(name);
        if (!id) return;  // references to missing structures are dropped
        std::string instance = std::string(name) + "_" + std::to_string(cell_->instances().size());
        cell_->add_instance(Instance{std::move(instance), *id, {{point.x, point.y}, orientation_of(transform)}},
                            library_);
    }

    // A failure of the conversion itself, as opposed to one of the file.
    const std::optional<gds_stream::Error>& failure() const { return failure_; }

    Imported finish(std::string name, double meters_per_dbu) {
        library_.set_name(std::move(name));
        return {std::move(library_), dbu_uu_of(meters_per_dbu)};
    }

private:
    library::Library library_;
    std::optional<Cell> cell_;  // the structure being read
    gds_stream::Survey survey_;  // empty when converting an in-memory library
    size_t next_structure_ = 0;
    std::optional<gds_stream::Error> failure_;
};

gds_stream::Error load_error(const gds_stream::Error& e) { return {"Failed to load GDS file: " + e.message}; }

}  // namespace

// The in-memory stream library is handed to the importer element by element,
// exactly as the decoder would hand over the file.
gds_stream::Result<Imported> GdsReader::convert_library(gds_stream::Library&& stream) {
    std::vector<std::string> names;
    names.reserve(stream.structures.size());
    for (const auto& s : stream.structures) names.push_back(s.name);
    Importer importer(names);
    for (auto& s : stream.structures) {
        if (auto e = importer.begin_structure(s.name, s.modified, s.accessed)) return *e;
        for (const auto& element : s.elements) {
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, gds_stream::Boundary>) importer.boundary(e.layer, e.datatype, e.points);
                    else if constexpr (std::is_same_v<E, gds_stream::Path>)
                        importer.path(e.layer, e.datatype, e.path_type, e.width, e.points);
                    else if constexpr (std::is_same_v<E, gds_stream::Box>) importer.box(e.layer, e.points);
                    else importer.reference(e.name, e.point, e.transform);
                },
                element);
        }
        importer.end_structure();
    }
    return importer.finish(std::move(stream.name), stream.meters_per_dbu);
}

// Two passes over the file, each through a small window: the first checks
// all of it and lists the structures with their shape counts (so a bad file
// changes nothing and prints nothing, and storage is sized once), the second
// builds the cells element by element.
gds_stream::Result<Imported> GdsReader::read_file(const std::string& path) {
    auto survey = gds_stream::survey_file(path);
    if (const auto* e = std::get_if<gds_stream::Error>(&survey)) return load_error(*e);
    Importer importer(std::get<gds_stream::Survey>(std::move(survey)));
    auto header = gds_stream::decode_file(path, importer);
    if (importer.failure()) return *importer.failure();
    if (const auto* e = std::get_if<gds_stream::Error>(&header)) return load_error(*e);  // the file changed in between
    auto& library = std::get<gds_stream::Library>(header);
    return importer.finish(std::move(library.name), library.meters_per_dbu);
}

}  // namespace io::gds_reader
