#include "core/io/gds_reader.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "core/geo/warnings.hpp"

namespace gds {
namespace {

// Layer numbers keep their low eight bits: 256 is layer 0, -1 is layer 255.
db::LayerId layer_of(int16_t layer) { return {static_cast<uint8_t>(static_cast<uint16_t>(layer) & 0xFF)}; }

geo::EndStyle end_style_of(const std::optional<int16_t>& path_type) {
    if (path_type == 1) return geo::EndStyle::Round;
    if (path_type == 2) return geo::EndStyle::Square;
    return geo::EndStyle::Butt;
}

// The angle's whole degrees, taken modulo 360 (so -90 is 270 and 450 is 90),
// select the orientation; anything but the four right angles (and 0 with a
// reflection) places the cell unrotated and unreflected.
geo::Orientation orientation_of(const std::optional<Transform>& t) {
    if (!t) return geo::Orientation::R0;
    double degrees = std::fmod(std::trunc(t->angle.value_or(0.0)), 360.0);
    if (degrees < 0) degrees += 360.0;
    const bool reflected = t->reflected;
    if (degrees == 0) return reflected ? geo::Orientation::MX : geo::Orientation::R0;
    if (degrees == 90) return reflected ? geo::Orientation::MX90 : geo::Orientation::R90;
    if (degrees == 180) return reflected ? geo::Orientation::MX180 : geo::Orientation::R180;
    if (degrees == 270) return reflected ? geo::Orientation::MX270 : geo::Orientation::R270;
    return geo::Orientation::R0;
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
class Importer final : public ElementVisitor {
public:
    // With the survey of the file, each cell's layers get room for their
    // shapes at once, rather than growing as the shapes come.
    explicit Importer(const Survey& survey) : library_(""), survey_(survey) {
        for (const auto& s : survey_.structures) library_.create_cell(s.name);
    }

    std::optional<Error> begin_structure(std::string_view name, const DateTime&,
                                                     const DateTime&) override {
        const auto id = library_.get_id_by_name(name);
        if (!id) return failure_ = Error{"Cell " + std::string(name) + " disappeared during import"};
        cell_.emplace(std::string(name));
        cell_->set_id(*id);
        if (next_structure_ < survey_.structures.size()) {  // else the file was changed in place
            std::array<uint64_t, 256> counts{};
            for (const auto& [layer, count] : survey_.structures[next_structure_].shapes_per_layer)
                counts[layer_of(layer).id] += count;
            for (size_t layer = 0; layer < counts.size(); ++layer)
                cell_->reserve_shapes({static_cast<uint8_t>(layer)}, counts[layer]);
            ++next_structure_;
        }
        return std::nullopt;
    }

    std::optional<Error> end_structure() override {
        if (failure_) return failure_;  // stops the decoding
        library_.add_cell(std::move(*cell_));
        cell_.reset();
        return std::nullopt;
    }

    void boundary(int16_t layer, int16_t, std::span<const Point> points) override {
        cell_->add_shape(layer_of(layer), geo::Shape{geo::Polygon::copy_of(points)});
    }

    void path(int16_t layer, int16_t, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) override {
        cell_->add_shape(layer_of(layer), geo::Shape{geo::Path::copy_of(points, width.value_or(0), end_style_of(path_type))});
    }

    void box(int16_t layer, const std::array<Point, 5>& points) override {
        geo::Vertex lo{points[0].x, points[0].y}, hi = lo;
        for (const auto& p : points) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        cell_->add_shape(layer_of(layer), geo::Shape{geo::Rectangle{lo, hi}});
    }

    void reference(std::string_view name, Point point,
                   const std::optional<Transform>& transform) override {
        const auto id = library_.get_id_by_name(name);
        if (!id || failure_) return;  // references to missing structures are dropped
        std::string instance = std::string(name) + "_" + std::to_string(cell_->instances().size());
        try {
            cell_->add_instance(db::Instance{std::move(instance), *id, {{point.x, point.y}, orientation_of(transform)}},
                                library_);
        } catch (const db::OutlineTooComplex& e) {
            failure_ = Error{"Failed to load GDS file: " + std::string(e.what())};
        }
    }

    // A failure of the conversion itself, as opposed to one of the file.
    const std::optional<Error>& failure() const { return failure_; }

    Imported finish(std::string name, double meters_per_dbu) {
        library_.set_name(std::move(name));
        return {std::move(library_), dbu_uu_of(meters_per_dbu)};
    }

private:
    db::Library library_;
    std::optional<db::Cell> cell_;  // the structure being read
    const Survey& survey_;
    size_t next_structure_ = 0;
    std::optional<Error> failure_;
};

Error load_error(const Error& e) { return {"Failed to load GDS file: " + e.message}; }

// Array references are not imported; a file that holds some says so once,
// after it has loaded, so that nobody takes the layout for complete.
void warn_dropped_arrays(const Survey& survey) {
    uint64_t arrays = 0, structures = 0;
    for (const auto& s : survey.structures) {
        arrays += s.array_references;
        structures += s.array_references > 0;
    }
    if (arrays == 0) return;
    const auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    geo::warn("Warning: " + count(arrays, "array reference (AREF)", "array references (AREF)") + " in " +
              count(structures, "structure", "structures") + " dropped: arrays are not imported");
}

// Two passes over the bytes: the first checks all of them and lists the
// structures with their shape counts (so a bad file changes nothing and
// prints nothing, and storage is sized once), the second builds the cells
// element by element. `Source` is the bytes, or a file opened once for both.
template <class Source>
Result<Imported> import(const Source& source) {
    auto surveyed = [&] {
        if constexpr (std::is_same_v<Source, StreamFile>) return source.survey();
        else return survey(source);
    }();
    if (const auto* e = std::get_if<Error>(&surveyed)) return load_error(*e);
    Survey& survey = std::get<Survey>(surveyed);
    Importer importer(survey);
    auto header = [&] {
        if constexpr (std::is_same_v<Source, StreamFile>) return source.decode(importer);
        else return decode(source, importer);
    }();
    if (importer.failure()) return *importer.failure();
    if (const auto* e = std::get_if<Error>(&header)) return load_error(*e);
    warn_dropped_arrays(survey);
    auto& library = std::get<StreamLibrary>(header);
    return importer.finish(std::move(library.name), library.meters_per_dbu);
}

}  // namespace

Result<Imported> GdsReader::read_file(const std::string& path) {
    auto file = StreamFile::open(path);
    if (const auto* e = std::get_if<Error>(&file)) return load_error(*e);
    return import(std::get<StreamFile>(file));
}

// The stream library goes through its file form, so that it is imported by
// exactly the path a file takes.
Result<Imported> GdsReader::convert_library(StreamLibrary&& stream) {
    auto bytes = encode(stream);
    stream = {};
    if (const auto* e = std::get_if<Error>(&bytes)) return load_error(*e);
    return import(std::span<const uint8_t>(std::get<std::vector<uint8_t>>(bytes)));
}

}  // namespace gds
