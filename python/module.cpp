// Module entry: creates `_core` once per process and registers its functions
// and classes. The order of the table below is the order of `__all__`.

#include "python/classes.hpp"

namespace {

using Registrar = bool (*)(PyObject*);

// Functions first, then the classes, in the module's published order:
// launch_viewer, read_gds_file, write_gds_file, Vertex, LayerId, CellId,
// Orientation, EndStyle, FillStyle, LayerStyle, Technology, Library, Cell,
// Rectangle, Polygon, Path, Shape, Instance, Design.
constexpr Registrar kRegistrars[] = {
    py::add_launch_viewer,
    py::add_read_gds_file,
    py::add_write_gds_file,
    py::add_vertex_class,
    py::add_layer_id_class,
    py::add_cell_id_class,
    py::add_orientation_class,
    py::add_endstyle_class,
    py::add_fillstyle_class,
    py::add_layer_style_class,
    py::add_technology_class,
    py::add_library_class,
    py::add_cell_class,
    py::add_rectangle_class,
    py::add_polygon_class,
    py::add_path_class,
    py::add_shape_class,
    py::add_instance_class,
    py::add_design_class,
    // Beyond the published set: module attributes, not in __all__.
    py::add_text_class,
    py::add_layer_def_class,
    py::add_placed_shapes_class,
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_core",  // m_name
    "",       // m_doc
    0,        // m_size: no per-module state
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core() {
#ifndef PYPY_VERSION
    // The types and the module object are process-wide, and a subinterpreter
    // clears the dict of every module it holds when it ends: handing it ours
    // would empty the main interpreter's module.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "_core cannot be imported in a subinterpreter: it keeps process-wide state");
        return nullptr;
    }
#endif
    // Type objects are process-wide, so a second initialisation hands back the
    // module made by the first.
    static PyObject* module = nullptr;
    if (module != nullptr) {
        Py_INCREF(module);
        return module;
    }
    py::Ref created = py::Ref::steal(PyModule_Create(&module_def));
    if (!created) return nullptr;
    for (Registrar add : kRegistrars)
        if (!add(created.get())) return nullptr;
    module = created.get();
    Py_INCREF(module);  // the reference kept for later initialisations
    return created.release();
}
