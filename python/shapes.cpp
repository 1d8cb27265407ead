// Python faces of the shapes: Shape (made by its static constructors) and the
// read-only views Rectangle, Polygon and Path that a Shape hands out as copies.

#include "python/classes.hpp"
#include "python/memory.hpp"

namespace py {
namespace {

template <class T>
std::optional<T> get_kind(const geo::Shape& s) {
    if (const T* held = std::get_if<T>(&s.kind)) return *held;
    return std::nullopt;
}

template <class T>
bool is_kind(const geo::Shape& s) {
    return std::holds_alternative<T>(s.kind);
}

std::vector<geo::Vertex> copy_vertices(std::span<const geo::Vertex> v) { return {v.begin(), v.end()}; }

geo::Shape rectangle(geo::Vertex p1, geo::Vertex p2) { return {geo::Rectangle{p1, p2}}; }
geo::Shape polygon(std::vector<geo::Vertex> points) {
    // At most the vertices and a block header: a concave outline's triangles
    // are only cut when something draws them.
    add_memory_pressure(points.size() * sizeof(geo::Vertex) + 64);
    return {geo::Polygon(std::move(points))};
}

// A path along the points; with either extension, one whose ends reach that
// far past its end points, flush (GDSII's path type 4; the end style is then
// Butt).
geo::Shape path(std::vector<geo::Vertex> points, int32_t width, geo::EndStyle endstyle,
                std::optional<int32_t> begin_extension, std::optional<int32_t> end_extension) {
    add_memory_pressure(points.size() * sizeof(geo::Vertex) + 64);
    if (begin_extension || end_extension)
        return {geo::Path::extended(points, width, begin_extension.value_or(0), end_extension.value_or(0))};
    return {geo::Path(points, width, endstyle)};
}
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
            py::static_method<&path, "path(points, width, endstyle, *, begin_extension=None, end_extension=None)">(),
            py::method<&is_kind<geo::Rectangle>, "is_rectangle($self)">(),
            py::method<&get_kind<geo::Rectangle>, "get_rectangle($self)">(),
            py::method<&is_kind<geo::Polygon>, "is_polygon($self)">(),
            py::method<&get_kind<geo::Polygon>, "get_polygon($self)">(),
            py::method<&is_kind<geo::Path>, "is_path($self)">(),
            py::method<&get_kind<geo::Path>, "get_path($self)">(),
        },
    });
}

}  // namespace py
