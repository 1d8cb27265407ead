// Python faces of the shapes: Shape (made by its static constructors) and the
// read-only views Rectangle, Polygon and Path that a Shape hands out as copies.

#include "python/classes.hpp"

namespace python {
namespace {

using geo::path::EndStyle;
using geo::path::Path;
using geo::polygon::Polygon;
using geo::rectangle::Rectangle;
using geo::shape::Shape;
using geo::vertex::Vertex;

template <class T>
std::optional<T> get_kind(const Shape& s) {
    if (const T* held = std::get_if<T>(&s.kind)) return *held;
    return std::nullopt;
}

template <class T>
bool is_kind(const Shape& s) {
    return std::holds_alternative<T>(s.kind);
}

std::vector<Vertex> copy_vertices(std::span<const Vertex> v) { return {v.begin(), v.end()}; }

Shape rectangle(Vertex p1, Vertex p2) { return {Rectangle{p1, p2}}; }
Shape polygon(std::vector<Vertex> points) { return {Polygon(std::move(points))}; }

Vertex lower_left(const Rectangle& r) { return r.lower_left; }
Vertex upper_right(const Rectangle& r) { return r.upper_right; }
std::vector<Vertex> polygon_vertices(const Polygon& p) { return copy_vertices(p.vertices()); }
std::vector<Vertex> path_vertices(const Path& p) { return copy_vertices(p.vertices()); }
int32_t path_width(const Path& p) { return p.width(); }
EndStyle path_endstyle(const Path& p) { return p.endstyle(); }

}  // namespace

bool add_rectangle_class(PyObject* module) {
    return py::add_class<Rectangle>(module, {
        .properties = {py::property<&lower_left>("lower_left"), py::property<&upper_right>("upper_right")},
    });
}

bool add_polygon_class(PyObject* module) {
    return py::add_class<Polygon>(module, {
        .properties = {py::property<&polygon_vertices>("vertices")},
    });
}

bool add_path_class(PyObject* module) {
    return py::add_class<Path>(module, {
        .properties = {py::property<&path_vertices>("vertices"), py::property<&path_width>("width"),
                       py::property<&path_endstyle>("endstyle")},
    });
}

bool add_shape_class(PyObject* module) {
    return py::add_class<Shape>(module, {
        .methods = {
            py::static_method<&rectangle, "rectangle(p1, p2)">(),
            py::static_method<&polygon, "polygon(points)">(),
            py::method<&is_kind<Rectangle>, "is_rectangle($self)">(),
            py::method<&get_kind<Rectangle>, "get_rectangle($self)">(),
            py::method<&is_kind<Polygon>, "is_polygon($self)">(),
            py::method<&get_kind<Polygon>, "get_polygon($self)">(),
            py::method<&is_kind<Path>, "is_path($self)">(),
            py::method<&get_kind<Path>, "get_path($self)">(),
        },
    });
}

}  // namespace python
