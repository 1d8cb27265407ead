// Python face of Orientation: an enumeration of the eight placements.

#include "python/classes.hpp"

namespace python {

bool add_orientation_class(PyObject* module) {
    return py::add_class<library::instance::Orientation>(module, {
        .enumeration = py::enum_slots<library::instance::Orientation>(),
    });
}

}  // namespace python
