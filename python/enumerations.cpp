// Python faces of the enumerations: Orientation (the eight placements),
// EndStyle (how a path ends) and FillStyle (how a layer is filled).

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

bool add_fillstyle_class(PyObject* module) {
    return py::add_class<project::technology::FillStyle>(module, {
        .enumeration = py::enum_slots<project::technology::FillStyle>(),
    });
}

}  // namespace python
