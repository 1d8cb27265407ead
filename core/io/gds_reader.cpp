#include "core/io/gds_reader.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/geo/warnings.hpp"

namespace gds {
namespace {

// Layer numbers keep their low eight bits: 256 is layer 0, -1 is layer 255.
db::LayerId layer_of(int16_t layer) { return {static_cast<uint8_t>(static_cast<uint16_t>(layer) & 0xFF)}; }
// The layer number of a survey key.
int16_t number_of(uint32_t key) { return static_cast<int16_t>(key >> 16); }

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

// The lattice of an AREF: the steps from its three points, which must be a
// whole number of column and row steps apart, and every copy inside the
// 32-bit coordinate range (so that no offset wraps). The reason, when it is
// not a lattice.
Result<db::Repetition> lattice_of(int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                                  bool round_steps = false) {
    const auto text = [](int64_t x, int64_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; };
    if (columns < 1 || rows < 1)
        return Error{"COLROW holds " + std::to_string(columns) + " columns and " + std::to_string(rows) +
                     " rows, but an array needs at least one of each"};
    db::Repetition r{static_cast<uint16_t>(columns), static_cast<uint16_t>(rows), {}, {}};
    std::pair<int16_t, int16_t> column_rest{0, 0}, row_rest{0, 0};
    const auto step = [&](Point to, int64_t n, const char* what) -> Result<geo::Vertex> {
        const int64_t dx = int64_t{to.x} - points[0].x, dy = int64_t{to.y} - points[0].y;
        if (round_steps && (dx % n != 0 || dy % n != 0)) {
            // The nearest whole step; what is left over (under n) places the
            // copies exactly (see db::Repetition).
            const auto rounded = [&](int64_t d) {
                const int64_t q = (2 * (d < 0 ? -d : d) + n) / (2 * n);
                return d < 0 ? -q : q;
            };
            const int64_t sx = rounded(dx), sy = rounded(dy);
            if (sx >= INT32_MIN && sx <= INT32_MAX && sy >= INT32_MIN && sy <= INT32_MAX) {
                (what[0] == 'c' ? column_rest : row_rest) = {static_cast<int16_t>(dx - sx * n),
                                                             static_cast<int16_t>(dy - sy * n)};
                return geo::Vertex{static_cast<int32_t>(sx), static_cast<int32_t>(sy)};
            }
        }
        const bool whole = dx % n == 0 && dy % n == 0;
        if (whole && dx / n >= INT32_MIN && dx / n <= INT32_MAX && dy / n >= INT32_MIN && dy / n <= INT32_MAX)
            return geo::Vertex{static_cast<int32_t>(dx / n), static_cast<int32_t>(dy / n)};
        const std::string where = "from " + text(points[0].x, points[0].y) + " to " + text(to.x, to.y);
        const std::string count = std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        if (!whole) return Error{where + " is not a whole number of steps for " + count};
        return Error{where + " over " + count + " is a step beyond the 32-bit coordinate range"};
    };
    auto column_step = step(points[1], columns, "column");
    if (const auto* e = std::get_if<Error>(&column_step)) return *e;
    auto row_step = step(points[2], rows, "row");
    if (const auto* e = std::get_if<Error>(&row_step)) return *e;
    r.column_step = std::get<geo::Vertex>(column_step);
    r.row_step = std::get<geo::Vertex>(row_step);
    r.column_rest_x = column_rest.first, r.column_rest_y = column_rest.second;
    r.row_rest_x = row_rest.first, r.row_rest_y = row_rest.second;
    const db::Repetition::Span span = r.span();
    if (points[0].x + span.min_x < INT32_MIN || points[0].x + span.max_x > INT32_MAX ||
        points[0].y + span.min_y < INT32_MIN || points[0].y + span.max_y > INT32_MAX)
        return Error{"its " + std::to_string(columns) + " x " + std::to_string(rows) +
                     " copies reach beyond the 32-bit coordinate range"};
    return r;
}

// The regular arrays KLayout splits an AREF into when its points are not a
// whole number of steps apart: the steps are the fractional ones rounded
// (half away from zero); columns run on while the rounded positions stay
// within half a unit of the exact ones, rows likewise, and each run of
// columns by each run of rows is one array whose first copy lies at the
// exact offset rounded. None for a regular lattice, and past `most` parts
// (the whole array then keeps its fractional steps, see db::Repetition).
struct Subarray {
    geo::Vertex origin;
    uint16_t columns, rows;
};
struct Subarrays {
    geo::Vertex column_step, row_step;
    std::vector<Subarray> parts;
};
std::optional<Subarrays> subarrays_of(int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                                      size_t most) {
    const double cx = double(points[1].x) - points[0].x, cy = double(points[1].y) - points[0].y;
    const double rx = double(points[2].x) - points[0].x, ry = double(points[2].y) - points[0].y;
    const auto off_grid = [](double d, int n) { return std::fmod(d, n) != 0; };
    const bool split_columns = columns > 1 && (off_grid(cx, columns) || off_grid(cy, columns));
    const bool split_rows = rows > 1 && (off_grid(rx, rows) || off_grid(ry, rows));
    if (!split_columns && !split_rows) return std::nullopt;
    const auto rounded = [](double v) { return v > 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5); };
    struct Step {
        double x, y;
    };
    const Step cd{cx / columns, cy / columns}, rd{rx / rows, ry / rows};
    const Step c{rounded(cd.x), rounded(cd.y)}, r{rounded(rd.x), rounded(rd.y)};
    // The runs of one axis, as (first, count).
    const auto runs = [&](int n, bool split, Step d, Step whole) {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < n;) {
            const int first = i;
            if (!split) {
                i = n;
            } else {
                double ex = d.x * first, ey = d.y * first;
                double px = rounded(ex), py = rounded(ey);
                do {
                    ++i;
                    ex += d.x, ey += d.y, px += whole.x, py += whole.y;
                } while (i < n && std::fabs(ex - px) < 0.5 && std::fabs(ey - py) < 0.5);
            }
            out.emplace_back(first, i - first);
        }
        return out;
    };
    const auto column_runs = runs(columns, split_columns, cd, c), row_runs = runs(rows, split_rows, rd, r);
    if (column_runs.size() * row_runs.size() > most) return std::nullopt;
    Subarrays s{{static_cast<int32_t>(c.x), static_cast<int32_t>(c.y)}, {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y)}, {}};
    for (const auto& [i, nc] : column_runs) {
        for (const auto& [j, nr] : row_runs) {
            const geo::Vertex origin{static_cast<int32_t>(points[0].x + rounded(cd.x * i + rd.x * j)),
                                     static_cast<int32_t>(points[0].y + rounded(cd.y * i + rd.y * j))};
            s.parts.push_back({origin, static_cast<uint16_t>(nc), static_cast<uint16_t>(nr)});
        }
    }
    return s;
}

// A second thread that runs one job at a time, for as long as it lives.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Starts `job`; the previous one must have been waited for.
    void start(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_all();
    }

    // Waits for the job started last, and throws what it threw.
    void wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !job_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || job_; });
            if (!job_) return;  // stopped, and nothing left to do
            lock.unlock();
            std::exception_ptr failure;
            try {
                job_();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;  // set while a job is pending or running
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;
};

// Shapes on their way into the cell being read, in file order. Boundaries
// of more than five points come as their points, to be made into polygons
// (classifying an outline and, for most concave ones, proving it simple is
// most of the work of a read); other shapes come made.
struct ShapeBatch {
    static constexpr uint32_t kNoRecords = 0xFFFFFFFF;
    struct Entry {
        db::LayerId layer;
        uint32_t first = 0, count = 0;  // a boundary's points in `points`
        bool made = false;              // the shape is in `shapes` already
        uint32_t records = kNoRecords;  // into `records`
    };
    std::vector<Entry> entries;
    std::vector<geo::Vertex> points;
    std::vector<geo::Shape> shapes;  // one per entry once made
    std::vector<db::ShapeRecords> records;
    size_t to_make = 0;              // entries not made yet

    bool empty() const { return entries.empty(); }
    void clear() {
        entries.clear();
        points.clear();
        shapes.clear();
        records.clear();
        to_make = 0;
    }

    // Makes the polygons of the boundaries among entries [from, to),
    // silently: whoever adds them to the cell reports a failed
    // triangulation, in file order.
    void make(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const Entry& e = entries[i];
            if (!e.made)
                shapes[i] = geo::Shape{geo::Polygon::copy_of(std::span(points).subspan(e.first, e.count),
                                                             geo::Polygon::Warnings::Silent)};
        }
    }

    // Takes runs of entries from `claimed` on and makes them, until none is
    // left; two threads can share one batch this way.
    void make_shared(std::atomic<size_t>& claimed) {
        constexpr size_t kRun = 64;
        for (size_t from; (from = claimed.fetch_add(kRun, std::memory_order_relaxed)) < entries.size();)
            make(from, std::min(from + kRun, entries.size()));
    }
};

// Builds the library element by element, as the decoder hands them over:
// every name first gets a placeholder cell, so that references can name
// structures further on.
//
// In a large structure, boundaries are made into polygons on a second
// thread, a batch at a time, while this one decodes on and adds the batch
// before to the cell. Shapes join their cell in file order and every warning
// is written from this thread at the moment the shape that causes it is
// added, so the result and the messages are those of building each shape in
// turn.
class Importer final : public ElementVisitor {
public:
    // With the survey of the file, each cell's layers get room for their
    // shapes at once, rather than growing as the shapes come.
    Importer(const Survey& survey, const ReadOptions& options)
        : library_(""), survey_(survey), options_(options), lossless_(options.lossless),
          arrays_(options.arrays || options.lossless) {
        library_.reserve(survey_.structures.size());
        for (const auto& s : survey_.structures) library_.create_cell(s.name);
        distinct_names_ = library_.name_count() == survey_.structures.size();
    }

    std::optional<Error> begin_structure(std::string_view name, const DateTime& modified,
                                         const DateTime& accessed) override {
        // With every name distinct (the usual case), structure k is the
        // placeholder numbered k, and the name need not be looked up.
        std::optional<db::CellId> id;
        if (distinct_names_ && next_structure_ < survey_.structures.size() &&
            survey_.structures[next_structure_].name == name)
            id = db::CellId::id(static_cast<uint32_t>(next_structure_));
        else
            id = library_.get_id_by_name(name);
        if (!id) return failure_ = Error{"Cell " + std::string(name) + " disappeared during import"};
        cell_.emplace(std::string(name));
        cell_->set_id(*id);
        batching_ = false;
        bases_.clear();
        last_base_.reset();
        if (lossless_) structure_records_ = {date_of(modified), date_of(accessed), std::nullopt};
        if (next_structure_ < survey_.structures.size()) {  // else the file was changed in place
            const Survey::Structure& s = survey_.structures[next_structure_];
            if (lossless_) {
                // Keys are layer and datatype pairs already, each once.
                for (const auto& [key, count] : s.shapes_per_layer) cell_->reserve_shapes(layer_of_key(key), count);
                cell_->reserve_instances(s.references);
                batching_ = large_structure(s) && std::thread::hardware_concurrency() > 1;
                ++next_structure_;
                return std::nullopt;
            }
            // Stream layers that share their low eight bits are one layer
            // here: their counts are summed first. Only the layers the
            // structure uses are visited, and `counts_` is left all zero.
            for (const auto& [key, count] : s.shapes_per_layer) counts_[layer_of(number_of(key)).id] += count;
            for (const auto& [key, count] : s.shapes_per_layer) {
                const db::LayerId id = layer_of(number_of(key));
                cell_->reserve_shapes(id, std::exchange(counts_[id.id], 0));
            }
            batching_ = large_structure(s) && std::thread::hardware_concurrency() > 1;
            cell_->reserve_instances(s.references - (options_.arrays ? 0 : s.array_references));
            ++next_structure_;
        }
        return std::nullopt;
    }

    std::optional<Error> end_structure() override {
        flush();
        if (failure_) return failure_;  // stops the decoding
        // Its name leads to its id already: the cell takes the placeholder's place.
        const db::CellId id = cell_->id();
        if (lossless_) cell_->set_records(structure_records_);
        library_.replace(id, std::move(*cell_));
        cell_.reset();
        return std::nullopt;
    }

    void boundary(int16_t layer, int16_t datatype, std::span<const Point> points) override {
        const db::LayerId id = lossless_ ? full_layer(layer, datatype) : layer_of(layer);
        db::ShapeRecords records;
        if (lossless_) {
            records.element = take_element_info();
            records.open_boundary = !points.empty() && !(points.front() == points.back());
        }
        // Outlines of up to five points (every rectangle) cost next to
        // nothing to make; handing them over would cost more.
        if (!batching_ || points.size() <= 5) {
            if (!pending() && !lossless_) cell_->add_shape(id, geo::Shape{geo::Polygon::copy_of(points)});
            else if (!pending()) cell_->add_shape(id, geo::Shape{geo::Polygon::copy_of(points)}, std::move(records));
            else add(id, geo::Shape{geo::Polygon::copy_of(points, geo::Polygon::Warnings::Silent)}, std::move(records));
            return;
        }
        if (!worker_) worker_.emplace();  // only once there is work to share
        ShapeBatch& b = filling_;
        b.entries.push_back({id, static_cast<uint32_t>(b.points.size()), static_cast<uint32_t>(points.size())});
        if (!records.empty()) {
            b.entries.back().records = static_cast<uint32_t>(b.records.size());
            b.records.push_back(std::move(records));
        }
        b.points.insert(b.points.end(), points.begin(), points.end());
        b.shapes.push_back(geo::Shape{geo::Rectangle{}});  // until made
        ++b.to_make;
        if (b.entries.size() >= kBatch) hand_over();
    }

    void path(int16_t layer, int16_t datatype, std::optional<int16_t> path_type, std::optional<int32_t> width,
              std::span<const Point> points) override {
        if (!lossless_) {
            add(layer_of(layer), geo::Shape{geo::Path::copy_of(points, width.value_or(0), end_style_of(path_type))});
            return;
        }
        db::ShapeRecords records;
        records.element = take_element_info();
        const bool extended = path_type == 4 || begin_extension_ || end_extension_;
        geo::Path path = extended ? geo::Path::extended(points, width.value_or(0), begin_extension_.value_or(0),
                                                        end_extension_.value_or(0))
                                  : geo::Path::copy_of(points, width.value_or(0), end_style_of(path_type));
        // What the shape writes unless told otherwise: its end style's code
        // (4 when extended), its width, and both extensions when extended.
        const int16_t code = extended ? 4 : static_cast<int16_t>(path.endstyle());
        records.path_type_given = path_type.has_value();
        if (path_type && *path_type != code) records.path_type = path_type;
        records.width_missing = !width;
        records.begin_extension_missing = extended && !begin_extension_;
        records.end_extension_missing = extended && !end_extension_;
        begin_extension_.reset(), end_extension_.reset();
        add(full_layer(layer, datatype), geo::Shape{std::move(path)}, std::move(records));
    }

    void box(int16_t layer, const std::array<Point, 5>& points) override {
        geo::Vertex lo{points[0].x, points[0].y}, hi = lo;
        for (const auto& p : points) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        if (!lossless_) {
            add(layer_of(layer), geo::Shape{geo::Rectangle{lo, hi}});
            return;
        }
        db::ShapeRecords records;
        records.element = take_element_info();
        records.box_points = points;
        add(full_layer(layer, std::exchange(box_type_, 0)), geo::Shape{geo::Rectangle{lo, hi}}, std::move(records));
    }

    void element_extras(const ElementExtras& extras, int16_t box_type, std::optional<int32_t> begin_extension,
                        std::optional<int32_t> end_extension) override {
        info_.flags = extras.flags;
        info_.plex = extras.plex;
        info_.properties.clear();
        for (const Property& p : extras.properties) info_.properties.push_back({p.attribute, p.value});
        box_type_ = box_type;
        begin_extension_ = begin_extension;
        end_extension_ = end_extension;
    }

    void text(const TextElement& t) override {
        db::Text text;
        text.string = t.string;
        text.position = t.point;
        text.presentation = t.presentation;
        text.path_type = t.path_type;
        text.width = t.width;
        if (t.transform) text.transform = strans_of(*t.transform);
        text.element = take_element_info();
        cell_->add_text(full_layer(t.layer, t.text_type), std::move(text));
    }

    void node(const NodeElement& n) override {
        cell_->add_node(full_layer(n.layer, n.node_type), db::Node{n.points, take_element_info()});
    }

    void structure_class(uint16_t bits) override { structure_records_.structure_class = bits; }

    void reference(std::string_view name, Point point,
                   const std::optional<Transform>& transform) override {
        flush();  // a placement joins the cell's outline after the shapes before it
        const auto id = id_of(name);
        if (lossless_) {
            if (failure_) return;
            db::Instance instance{{}, db::CellId::detached(), {point, geo::Orientation::R0}};
            keep_transform(instance, transform, false);
            if (!id) {
                instance.name = std::string(name);
                cell_->add_unresolved(std::move(instance));
                return;
            }
            instance.name = next_name(name, *id);
            instance.cell_id = *id;
            place(std::move(instance));
            return;
        }
        if (!id || failure_) return;  // references to missing structures are dropped
        try {
            cell_->add_instance(db::Instance{next_name(name, *id), *id, {{point.x, point.y}, orientation_of(transform)}},
                                library_, walks_);
        } catch (const db::OutlineTooComplex& e) {
            failure_ = Error{"Failed to load GDS file: " + std::string(e.what())};
        }
    }

    void array_reference(std::string_view name, int16_t columns, int16_t rows, const std::array<Point, 3>& points,
                         const std::optional<Transform>& transform, uint64_t offset) override {
        if (!arrays_) return;  // counted by the survey, and reported as dropped
        flush();
        if (failure_) return;
        auto lattice = lattice_of(columns, rows, points, lossless_);
        if (const auto* e = std::get_if<Error>(&lattice)) {
            failure_ = Error{"Failed to load GDS file: AREF element at byte " + std::to_string(offset) + ": " +
                             e->message};
            return;
        }
        const auto id = id_of(name);
        if (lossless_) {
            db::Instance instance{{}, db::CellId::detached(), {points[0], geo::Orientation::R0},
                                  std::get<db::Repetition>(lattice)};
            keep_transform(instance, transform, true);
            if (!lattice_points_match(*instance.repetition, points)) {
                db::PlacementRecords& r = instance.records.edit();
                r.lattice_points = points;
                r.lattice_columns = static_cast<uint16_t>(columns), r.lattice_rows = static_cast<uint16_t>(rows);
            }
            if (!id) {
                instance.name = std::string(name);
                cell_->add_unresolved(std::move(instance));
                return;
            }
            instance.cell_id = *id;
            // Split where the lattice is off the grid, as KLayout splits it;
            // the lattice's fractional steps serve past that many parts.
            constexpr size_t kMostParts = 4096;
            if (auto split = subarrays_of(columns, rows, points, kMostParts)) {
                for (size_t k = 0; k < split->parts.size() && !failure_; ++k) {
                    const Subarray& part = split->parts[k];
                    db::Instance copy = instance;
                    copy.name = next_name(name, *id);
                    copy.translate.offset = part.origin;
                    copy.repetition = db::Repetition{part.columns, part.rows, split->column_step, split->row_step};
                    db::PlacementRecords& r = copy.records.edit();
                    if (k == 0) r.parts = static_cast<uint32_t>(split->parts.size() - 1);
                    else r.part = true;
                    place(std::move(copy));
                }
                return;
            }
            instance.name = next_name(name, *id);
            place(std::move(instance));
            return;
        }
        if (!id) return;  // as references to missing structures are
        try {
            cell_->add_instance(db::Instance{next_name(name, *id), *id, {points[0], orientation_of(transform)},
                                             std::get<db::Repetition>(lattice)},
                                library_, walks_);
        } catch (const db::OutlineTooComplex& e) {
            failure_ = Error{"Failed to load GDS file: " + std::string(e.what())};
        }
    }

    // A failure of the conversion itself, as opposed to one of the file.
    const std::optional<Error>& failure() const { return failure_; }

    Imported finish(StreamLibrary& header) {
        library_.set_name(std::move(header.name));
        const uint32_t dbu_uu = dbu_uu_of(header.meters_per_dbu);
        if (lossless_) {
            db::LibraryRecords r;
            r.version = header.version;
            r.modified = date_of(header.modified);
            r.accessed = date_of(header.accessed);
            r.user_units_per_dbu = header.user_units_per_dbu;
            r.meters_per_dbu = header.meters_per_dbu;
            r.user_units_bits = header.user_units_bits;
            r.meters_bits = header.meters_bits;
            r.dbu_uu = dbu_uu;
            for (LibraryRecord& record : header.records) r.records.push_back({code(record.kind), std::move(record.data)});
            library_.set_records(std::move(r));
        }
        return {std::move(library_), dbu_uu};
    }

private:
    static constexpr size_t kBatch = 4096;  // shapes handed over at a time

    // Whether the structure's shapes are shared out: a smaller one is built
    // on this thread alone, as sharing out would cost more than it saves.
    static bool large_structure(const Survey::Structure& s) {
        uint64_t shapes = 0;
        for (const auto& [layer, count] : s.shapes_per_layer) shapes += count;
        return shapes >= 4 * kBatch;
    }

    // The structure a reference names. References to one structure tend to
    // come in runs, so the last name looked up is tried first. The names
    // lead to the same ids throughout the read (a structure read takes its
    // placeholder's id).
    std::optional<db::CellId> id_of(std::string_view name) {
        if (last_name_ && *last_name_ == name) return last_id_;
        last_id_ = library_.get_id_by_name(name);
        last_name_ = std::string(name);
        return last_id_;
    }

    // The name of the next instance of the cell being read, placing the
    // structure `id` named `name`: "<name>_<n>", n counting the cell's
    // instances, numbered rather than spelled (see db::InstanceName). The
    // cell's table holds each name once.
    db::InstanceName next_name(std::string_view name, db::CellId id) {
        std::optional<uint32_t> base;
        if (last_base_ && last_base_->first == id) {
            base = last_base_->second;
        } else if (const auto it = bases_.find(id); it != bases_.end()) {
            base = it->second;
        } else if ((base = cell_->add_name_base(name))) {
            bases_.emplace(id, *base);
        }
        if (base) {
            last_base_ = {id, *base};
            if (auto numbered = cell_->next_instance_name(*base)) return std::move(*numbered);
        }
        return std::string(name) + "_" + std::to_string(cell_->instances().size());
    }

    // Shapes decoded but not yet in the cell: later ones must wait their turn.
    bool pending() const { return in_flight_ || !filling_.empty(); }

    // A shape made here joins the cell, now or in its turn. One made while
    // others are pending was made silently (see add_to_cell).
    void add(db::LayerId layer, geo::Shape shape, db::ShapeRecords records = {}) {
        if (!pending()) {
            if (records.empty()) cell_->add_shape(layer, std::move(shape));
            else cell_->add_shape(layer, std::move(shape), std::move(records));
            return;
        }
        filling_.entries.push_back({layer, 0, 0, true});
        if (!records.empty()) {
            filling_.entries.back().records = static_cast<uint32_t>(filling_.records.size());
            filling_.records.push_back(std::move(records));
        }
        filling_.shapes.push_back(std::move(shape));
        if (filling_.entries.size() >= kBatch) hand_over();
    }

    // ---- lossless reading

    static db::LayerId full_layer(int16_t layer, int16_t datatype) {
        return {static_cast<uint16_t>(layer), static_cast<uint16_t>(datatype)};
    }
    static db::LayerId layer_of_key(uint32_t key) {
        return {static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF)};
    }
    static db::Date date_of(const DateTime& d) { return {d.year, d.month, d.day, d.hour, d.minute, d.second}; }
    static db::Strans strans_of(const Transform& t) {
        return {t.strans,        t.reflected,          t.absolute_magnification, t.absolute_angle,
                t.magnification, t.angle,              t.magnification_bits,     t.angle_bits};
    }

    // The element's ELFLAGS, PLEX and properties, handed over just before it.
    db::ElementInfo take_element_info() { return std::exchange(info_, {}); }

    // Sets the instance's orientation from the transform, and keeps the
    // transform's records unless they are what the placement writes anyway:
    // no records for an unturned array, STRANS with the angle of the
    // orientation for the others (and for every single placement).
    void keep_transform(db::Instance& instance, const std::optional<Transform>& transform, bool array) {
        db::ElementInfo info = take_element_info();
        if (!info.empty()) instance.records.edit().element = std::move(info);
        if (!transform) {
            instance.without_strans = !array;
            return;
        }
        const Transform& t = *transform;
        instance.translate.orientation = db::orientation_of(t.reflected, t.angle.value_or(0.0));
        const geo::Orientation o = instance.translate.orientation;
        const bool plain = t.strans && !t.absolute_magnification && !t.absolute_angle && !t.magnification &&
                           (o.quarter_turns() == 0 ? !t.angle : t.angle == 90.0 * o.quarter_turns()) &&
                           db::orientation_of(t.reflected, t.angle.value_or(0.0)) == o &&
                           !(array && o == geo::Orientation::R0);
        if (plain) return;
        db::PlacementRecords& r = instance.records.edit();
        r.strans = strans_of(t);
        r.strans_given = true;
        // A whole number of right angles outside 0-270 (-90, 450) turns the
        // copy as the orientation does; any other angle is kept as it is.
    }

    // Whether the AREF's points are those the repetition's steps give.
    static bool lattice_points_match(const db::Repetition& r, const std::array<Point, 3>& points) {
        return r.regular() && int64_t{points[0].x} + int64_t{r.columns} * r.column_step.x == points[1].x &&
               int64_t{points[0].y} + int64_t{r.columns} * r.column_step.y == points[1].y &&
               int64_t{points[0].x} + int64_t{r.rows} * r.row_step.x == points[2].x &&
               int64_t{points[0].y} + int64_t{r.rows} * r.row_step.y == points[2].y;
    }

    void place(db::Instance instance) {
        try {
            cell_->add_instance(std::move(instance), library_, walks_);
        } catch (const db::OutlineTooComplex& e) {
            failure_ = Error{"Failed to load GDS file: " + std::string(e.what())};
        }
    }

    // The full batch goes to the worker, once the one before is made (this
    // thread helps with that, having decoded meanwhile) and then joins the
    // cell while the worker starts on the new one. A batch with nothing to
    // make joins the cell at once, after the one before.
    void hand_over() {
        if (filling_.to_make == 0) {
            flush();
            return;
        }
        ShapeBatch made;
        if (in_flight_) {
            being_made_.make_shared(claimed_);
            worker_->wait();
            made = std::move(being_made_);
        }
        being_made_ = std::move(filling_);
        claimed_.store(0, std::memory_order_relaxed);  // the worker's start orders this before its claims
        in_flight_ = true;
        worker_->start([this] { being_made_.make_shared(claimed_); });
        add_to_cell(made);
        filling_ = std::move(made);  // its storage serves the next batch
        filling_.clear();
    }

    // Every shape so far joins the cell.
    void flush() {
        if (in_flight_) {
            being_made_.make_shared(claimed_);
            worker_->wait();
            in_flight_ = false;
            add_to_cell(being_made_);
        }
        filling_.make(0, filling_.entries.size());
        add_to_cell(filling_);
    }

    // Adds the batch's shapes in order. Its polygons were made silently, so
    // a failed triangulation is reported here, where making the polygon in
    // turn would have reported it.
    void add_to_cell(ShapeBatch& b) {
        for (size_t i = 0; i < b.entries.size(); ++i) {
            geo::Shape& shape = b.shapes[i];
            if (const auto* polygon = std::get_if<geo::Polygon>(&shape.kind); polygon && polygon->triangulation_failed())
                geo::warn_no_ear();
            const uint32_t r = b.entries[i].records;
            if (r == ShapeBatch::kNoRecords) cell_->add_shape(b.entries[i].layer, std::move(shape));
            else cell_->add_shape(b.entries[i].layer, std::move(shape), std::move(b.records[r]));
        }
        b.clear();
    }

    db::Library library_;
    std::optional<db::Cell> cell_;  // the structure being read
    // Placements that wrap coordinates share one budget over the whole read,
    // and what their walks found.
    db::OutlineWalks walks_;
    std::array<uint64_t, 256> counts_{};  // scratch: shapes per layer of the structure begun
    const Survey& survey_;
    const ReadOptions options_;
    const bool lossless_;
    const bool arrays_;
    // Lossless reading: what element_extras handed over for the next element,
    // and the records of the structure being read.
    db::ElementInfo info_;
    int16_t box_type_ = 0;
    std::optional<int32_t> begin_extension_, end_extension_;
    db::StructureRecords structure_records_;
    size_t next_structure_ = 0;
    // References: the last name looked up and its id, and the numbers of the
    // names of the structures the cell being read places (the last used).
    std::optional<std::string> last_name_;
    std::optional<db::CellId> last_id_;
    std::unordered_map<db::CellId, uint32_t> bases_;
    std::optional<std::pair<db::CellId, uint32_t>> last_base_;
    bool distinct_names_ = false;    // no two structures share a name
    std::optional<Error> failure_;
    ShapeBatch filling_;             // shapes decoded since the last hand-over
    ShapeBatch being_made_;          // the worker's, while in_flight_
    std::atomic<size_t> claimed_{0};  // entries of being_made_ taken by either thread
    bool in_flight_ = false;
    bool batching_ = false;          // the structure being read is large enough to share out
    std::optional<Worker> worker_;   // declared last: stopped first, before the batches go
};

Error load_error(const Error& e) { return {"Failed to load GDS file: " + e.message}; }

// Array references are imported only when asked for; otherwise a file that
// holds some says so once, after it has loaded, so that nobody takes the
// layout for complete.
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
Result<Imported> import(const Source& source, const ReadOptions& options) {
    // The read is one operation: what it warns is bounded as a whole.
    const geo::WarningBatch operation;
    const DecodeOptions decoding{.lossless = options.lossless};
    auto surveyed = [&] {
        if constexpr (std::is_same_v<Source, StreamFile>) return source.survey(decoding);
        else return survey(source, decoding);
    }();
    if (const auto* e = std::get_if<Error>(&surveyed)) return load_error(*e);
    Survey& survey = std::get<Survey>(surveyed);
    Importer importer(survey, options);
    auto header = [&] {
        if constexpr (std::is_same_v<Source, StreamFile>) return source.decode(importer, decoding);
        else return decode(source, importer, decoding);
    }();
    if (importer.failure()) return *importer.failure();
    if (const auto* e = std::get_if<Error>(&header)) return load_error(*e);
    if (!options.arrays && !options.lossless) warn_dropped_arrays(survey);
    return importer.finish(std::get<StreamLibrary>(header));
}

}  // namespace

Result<Imported> GdsReader::read_file(const std::string& path, const ReadOptions& options) {
    auto file = StreamFile::open(path, options.interrupted);
    if (const auto* e = std::get_if<Error>(&file)) return load_error(*e);
    return import(std::get<StreamFile>(file), options);
}

// The stream library goes through its file form, so that it is imported by
// exactly the path a file takes.
Result<Imported> GdsReader::convert_library(StreamLibrary&& stream, const ReadOptions& options) {
    auto bytes = encode(stream);
    stream = {};
    if (const auto* e = std::get_if<Error>(&bytes)) return load_error(*e);
    return import(std::span<const uint8_t>(std::get<std::vector<uint8_t>>(bytes)), options);
}

}  // namespace gds
