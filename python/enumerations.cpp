// Python faces of the enumerations: Orientation (the eight placements) and
// EndStyle (how a path ends).

#include "python/classes.hpp"

namespace python {

bool add_orientation_class(PyObject* module) {
    return py::add_class<library::instance::Orientation>(module, {
        .enumeration = py::enum_slots<library::instance::Orientation>(),
    });
}

bool add_endstyle_class(PyObject* module) {
    return py::add_class<geo::path::EndStyle>(module, {
        .enumeration = py::enum_slots<geo::path::EndStyle>(),
    });
}

}  // namespace python
