// Python face of Vertex: a point with read-only coordinates. It defines no
// equality or hash of its own, so two equal points are distinct objects.

#include "python/classes.hpp"

namespace py {
namespace {

geo::Vertex make(int32_t x, int32_t y) { return {x, y}; }
int32_t get_x(const geo::Vertex& v) { return v.x; }
int32_t get_y(const geo::Vertex& v) { return v.y; }

}  // namespace

bool add_vertex_class(PyObject* module) {
    return py::add_class<geo::Vertex>(module, {
        .doc = "Represents a 2D point with integer coordinates.",
        .constructor = py::constructor<&make, "(x, y)">(),
        .properties = {py::property<&get_x>("x"), py::property<&get_y>("y")},
    });
}

}  // namespace py
