// Python faces of the shapes: Shape (made by its static constructors) and the
// read-only views Rectangle, Polygon and Path that a Shape hands out as copies.

#include <cmath>

#include "core/geo/curves.hpp"
#include "core/geo/outline.hpp"
#include "core/geo/shape_transform.hpp"
#include "python/classes.hpp"
#include "python/coordinates.hpp"
#include "python/memory.hpp"

namespace py {
namespace {

// Copies the held alternative out, so the result does not depend on the Shape staying alive.
// Asking for a kind the shape does not hold gives an empty optional, not an error.
template <class T>
std::optional<T> get_kind(const geo::Shape& s) {
    if (const T* held = std::get_if<T>(&s.kind)) return *held;
    return std::nullopt;
}

template <class T>
bool is_kind(const geo::Shape& s) {
    return std::holds_alternative<T>(s.kind);
}

// The span only borrows the shape's storage, so the points are copied into a vector that can
// outlive it.
std::vector<geo::Vertex> copy_vertices(std::span<const geo::Vertex> v) { return {v.begin(), v.end()}; }

geo::Shape rectangle(geo::Vertex p1, geo::Vertex p2) { return {geo::Rectangle{p1, p2}}; }
// The size has to be read before `points` is moved into the polygon, since the vector can no
// longer be relied on to hold it afterwards.
geo::Shape polygon(std::vector<geo::Vertex> points) {
    // At most the vertices and a block header: a concave outline's triangles
    // are only cut when something draws them.
    add_memory_pressure(points.size() * sizeof(geo::Vertex) + 64);
    return {geo::Polygon(std::move(points))};
}

// The same from flat coordinates x0, y0, x1, y1, ... (see FlatPoints).
geo::Shape polygon_from_coordinates(FlatPoints xy) { return polygon(std::move(xy.points)); }
// Takes no extensions, unlike `path` below: the ends follow from `endstyle` alone. The memory
// reported is an estimate from the number of points given.
geo::Shape path_from_coordinates(FlatPoints xy, int32_t width, geo::EndStyle endstyle) {
    add_memory_pressure(xy.points.size() * sizeof(geo::Vertex) + 64);
    return {geo::Path(xy.points, width, endstyle)};
}

// A path along the points; with either extension, one whose ends reach that
// far past its end points, flush (GDSII's path type 4; the end style is then
// Butt).
geo::Shape path(std::vector<geo::Vertex> points, int32_t width, geo::EndStyle endstyle,
                std::optional<int32_t> begin_extension, std::optional<int32_t> end_extension) {
    add_memory_pressure(points.size() * sizeof(geo::Vertex) + 64);
    // One extension is enough to choose this form, and the absent one counts as 0:
    // begin_extension=50 alone gives 50 and 0. The test is whether a value was given, so an
    // explicit 0 also comes here. `endstyle` is not passed on in this branch.
    if (begin_extension || end_extension)
        return {geo::Path::extended(points, width, begin_extension.value_or(0), end_extension.value_or(0))};
    return {geo::Path(points, width, endstyle)};
}
// This getter and the next ask the same question of the path, so the two properties are either
// both numbers or both empty. An extended path given only a begin extension therefore reports a
// number for its end as well.
std::optional<int32_t> path_begin_extension(const geo::Path& p) {
    return p.has_extensions() ? std::optional(p.begin_extension()) : std::nullopt;
}
std::optional<int32_t> path_end_extension(const geo::Path& p) {
    return p.has_extensions() ? std::optional(p.end_extension()) : std::nullopt;
}

geo::Vertex lower_left(const geo::Rectangle& r) { return r.lower_left; }
geo::Vertex upper_right(const geo::Rectangle& r) { return r.upper_right; }
std::vector<geo::Vertex> polygon_vertices(const geo::Polygon& p) { return copy_vertices(p.vertices()); }
std::vector<geo::Vertex> path_vertices(const geo::Path& p) { return copy_vertices(p.vertices()); }
int32_t path_width(const geo::Path& p) { return p.width(); }
geo::EndStyle path_endstyle(const geo::Path& p) { return p.endstyle(); }

// ---------------------------------------------------------------- measures, curves and transforms

std::optional<std::pair<geo::Vertex, geo::Vertex>> shape_bbox(const geo::Shape& s) {
    const geo::AABB box = geo::covered_box(s);
    // An empty box has no meaningful corners, so no pair is given for a shape that covers nothing.
    if (box.is_empty()) return std::nullopt;
    return std::pair{box.min, box.max};
}
double shape_area(const geo::Shape& s) { return geo::area(s); }

// Curves: every length in database units; the tolerance is how far a chord
// may stray from the true curve. Outlines of more than this many corners
// are refused rather than built.
constexpr size_t kMaxCurveCorners = size_t{1} << 22;

// Guards circle, ring and arc before any outline is built, and raises by throwing. The finite test
// comes first because comparisons with NaN are false: a NaN inner radius would pass the range test
// below. By the time arc_pieces is called, the radius and the tolerance are known to be finite and
// positive.
void check_curve(double inner, double outer, double tolerance) {
    if (!(std::isfinite(inner) && std::isfinite(outer) && std::isfinite(tolerance)))
        throw py::Raise{PyExc_ValueError, "radii and tolerance must be finite"};
    if (!(outer > 0)) throw py::Raise{PyExc_ValueError, "the radius must be positive"};
    // An inner radius of 0 is accepted, which is what circle passes; one equal to the outer radius
    // is refused, as nothing would lie between them.
    if (inner < 0 || inner >= outer)
        throw py::Raise{PyExc_ValueError, "the inner radius must be at least 0 and below the outer radius"};
    if (!(tolerance > 0)) throw py::Raise{PyExc_ValueError, "the tolerance must be positive"};
    // Counts the pieces of a full turn at the outer radius, whatever the caller is about to draw.
    // A 10 degree arc is thus refused at the same tolerance as the whole circle of that radius.
    // The number in the message is kMaxCurveCorners written out (2 to the power 22), so the two
    // must change together.
    if (geo::arc_pieces(outer, 2 * M_PI, tolerance) > kMaxCurveCorners)
        throw py::Raise{PyExc_ValueError, "the tolerance is too fine for that radius: the outline would have more than "
                                          "4194304 corners"};
}
// Common last step of circle, ring and arc. The result is an ordinary polygon: is_polygon is true
// for it, and the centre, radii and tolerance are not kept. The memory is reported here because
// the corner count is known only once the outline exists.
geo::Shape curve_shape(std::vector<geo::Vertex> points) {
    add_memory_pressure(points.size() * sizeof(geo::Vertex) + 64);
    return {geo::Polygon(std::move(points))};
}
// The check and the outline must use the same tolerance, or the corner limit would be tested for a
// different outline from the one built. Leaving it out means 1.0, one database unit, in both
// places; ring and arc do the same.
geo::Shape circle(geo::Vertex center, double radius, std::optional<double> tolerance) {
    check_curve(0, radius, tolerance.value_or(1.0));
    return curve_shape(geo::circle_outline(center, radius, tolerance.value_or(1.0)));
}
geo::Shape ring(geo::Vertex center, double inner_radius, double outer_radius, std::optional<double> tolerance) {
    check_curve(inner_radius, outer_radius, tolerance.value_or(1.0));
    return curve_shape(geo::ring_outline(center, inner_radius, outer_radius, tolerance.value_or(1.0)));
}
geo::Shape arc(geo::Vertex center, double inner_radius, double outer_radius, double start_angle, double end_angle,
               std::optional<double> tolerance) {
    check_curve(inner_radius, outer_radius, tolerance.value_or(1.0));
    // Angles are in degrees and are not wrapped, so an arc across zero has to be written with a
    // rising end: 350 to 370 or -10 to 10 is accepted, 350 to 10 is refused. A span of exactly 360
    // is allowed. The finite test comes first, as the difference of two infinities is NaN and
    // would slip past the last comparison.
    if (!(std::isfinite(start_angle) && std::isfinite(end_angle)) || !(end_angle > start_angle) ||
        end_angle - start_angle > 360.0)
        throw py::Raise{PyExc_ValueError, "end_angle must be after start_angle, by at most 360 degrees"};
    return curve_shape(
        geo::arc_outline(center, inner_radius, outer_radius, start_angle, end_angle, tolerance.value_or(1.0)));
}

// R0 leaves the orientation alone, so this is a pure shift. The source shape is const and stays as
// it was; the moved one is returned.
geo::Shape shape_moved(const geo::Shape& s, int32_t dx, int32_t dy) {
    return s.transform(geo::Translate{{dx, dy}, geo::Orientation::R0});
}
// Orientation about the origin (with the magnification, or an angle in
// place of the orientation's own turn), then the move by (x, y).
geo::Shape shape_transformed(const geo::Shape& s, geo::Orientation orientation, std::optional<int32_t> x,
                             std::optional<int32_t> y, std::optional<double> magnification,
                             std::optional<double> angle) {
    const double m = magnification.value_or(1.0);
    // Written as a negated test so that NaN is refused along with zero, negative and infinite
    // values.
    if (!(m > 0 && std::isfinite(m))) throw py::Raise{PyExc_ValueError, "the magnification must be a positive finite number"};
    if (angle && !std::isfinite(*angle)) throw py::Raise{PyExc_ValueError, "the angle must be finite"};
    const geo::Translate t{{x.value_or(0), y.value_or(0)}, orientation};
    // Without scaling or a free angle, the plain Translate covers the whole request. The test is
    // whether an angle was given, so angle=0 still takes the general route below.
    if (m == 1.0 && !angle) return s.transform(t);
    // An orientation of three quarter turns gives 270 degrees here. A given angle replaces only
    // that turn: the mirroring is still taken from the orientation, so a mirrored orientation with
    // angle=30 is mirrored and turned by 30 degrees.
    const double degrees = angle.value_or(90.0 * orientation.quarter_turns());
    return geo::transform_shape(s, geo::Similarity(t.offset.x, t.offset.y, orientation.mirrored(), m, degrees));
}

}  // namespace

bool add_rectangle_class(PyObject* module) {
    return py::add_class<geo::Rectangle>(module, {
        .properties = {py::property<&lower_left>("lower_left"), py::property<&upper_right>("upper_right")},
    });
}

bool add_polygon_class(PyObject* module) {
    return py::add_class<geo::Polygon>(module, {
        .properties = {py::property<&polygon_vertices>("vertices")},
    });
}

bool add_path_class(PyObject* module) {
    return py::add_class<geo::Path>(module, {
        .properties = {py::property<&path_vertices>("vertices"), py::property<&path_width>("width"),
                       py::property<&path_endstyle>("endstyle"),
                       py::property<&path_begin_extension>("begin_extension"),
                       py::property<&path_end_extension>("end_extension")},
    });
}

bool add_shape_class(PyObject* module) {
    return py::add_class<geo::Shape>(module, {
        .methods = {
            py::static_method<&rectangle, "rectangle(p1, p2)">(),
            py::static_method<&polygon, "polygon(points)">(),
            py::static_method<&polygon_from_coordinates, "polygon_from_coordinates(xy)">(),
            py::static_method<&path_from_coordinates, "path_from_coordinates(xy, width, endstyle)">(),
            py::static_method<&path, "path(points, width, endstyle, *, begin_extension=None, end_extension=None)">(),
            py::method<&is_kind<geo::Rectangle>, "is_rectangle($self)">(),
            py::method<&get_kind<geo::Rectangle>, "get_rectangle($self)">(),
            py::method<&is_kind<geo::Polygon>, "is_polygon($self)">(),
            py::method<&get_kind<geo::Polygon>, "get_polygon($self)">(),
            py::method<&is_kind<geo::Path>, "is_path($self)">(),
            py::method<&get_kind<geo::Path>, "get_path($self)">(),
            py::static_method<&circle, "circle(center, radius, *, tolerance=1.0)">(),
            py::static_method<&ring, "ring(center, inner_radius, outer_radius, *, tolerance=1.0)">(),
            py::static_method<&arc, "arc(center, inner_radius, outer_radius, start_angle, end_angle, *, tolerance=1.0)">(),
            py::method<&shape_bbox, "bbox($self)">(),
            py::method<&shape_area, "area($self)">(),
            py::method<&shape_moved, "moved($self, dx, dy)">(),
            py::method<&shape_transformed, "transformed($self, orientation, x=0, y=0, *, magnification=1.0, angle=None)">(),
        },
    });
}

}  // namespace py
