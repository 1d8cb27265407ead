// Python faces of the enumerations: Orientation (the eight placements),
// EndStyle (how a path ends) and FillStyle (how a layer is filled).

#include "python/classes.hpp"

namespace py {

bool add_orientation_class(PyObject* module) {
    return py::add_class<geo::Orientation>(module, {
        .enumeration = py::enum_slots<geo::Orientation>(),
    });
}

bool add_endstyle_class(PyObject* module) {
    return py::add_class<geo::EndStyle>(module, {
        .enumeration = py::enum_slots<geo::EndStyle>(),
    });
}

bool add_fillstyle_class(PyObject* module) {
    return py::add_class<db::FillStyle>(module, {
        .enumeration = py::enum_slots<db::FillStyle>(),
    });
}

}  // namespace py
