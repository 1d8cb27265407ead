#pragma once
// The module's classes: the C++ value each one wraps, its Python name, and the
// function that registers it. Registration order is kept in module.cpp.

#include "core/geo/path.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/rectangle.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/vertex.hpp"
#include "core/library/cell.hpp"
#include "core/library/instance.hpp"
#include "core/library/layer.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"
#include "core/project/technology.hpp"
#include "python/binding.hpp"

PY_CLASS_NAME(geo::vertex::Vertex, "Vertex");
PY_CLASS_NAME(library::instance::Orientation, "Orientation");
PY_CLASS_NAME(geo::path::EndStyle, "EndStyle");
PY_CLASS_NAME(geo::rectangle::Rectangle, "Rectangle");
PY_CLASS_NAME(geo::polygon::Polygon, "Polygon");
PY_CLASS_NAME(geo::path::Path, "Path");
PY_CLASS_NAME(geo::shape::Shape, "Shape");
PY_CLASS_NAME(library::layer::LayerId, "LayerId");
PY_CLASS_NAME(library::cell::CellId, "CellId");
PY_CLASS_NAME(project::technology::FillStyle, "FillStyle");
PY_CLASS_NAME(project::technology::LayerStyle, "LayerStyle");
PY_CLASS_NAME(project::technology::Technology, "Technology");
PY_CLASS_NAME(library::Library, "Library");
PY_CLASS_NAME(library::cell::Cell, "Cell");
PY_CLASS_NAME(library::instance::Instance, "Instance");
PY_CLASS_NAME(project::design::Design, "Design");

namespace py {

template <>
struct EnumTraits<library::instance::Orientation> {
    static constexpr const char* names[] = {"R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"};
    static int code(library::instance::Orientation o) { return o.code(); }
    static library::instance::Orientation from_code(size_t code) {
        return *library::instance::Orientation::from_code(static_cast<uint8_t>(code));
    }
};

template <>
struct EnumTraits<geo::path::EndStyle> {
    static constexpr const char* names[] = {"Butt", "Round", "Square"};
    static int code(geo::path::EndStyle e) { return static_cast<int>(e); }
    static geo::path::EndStyle from_code(size_t code) { return static_cast<geo::path::EndStyle>(code); }
};

template <>
struct EnumTraits<project::technology::FillStyle> {
    static constexpr const char* names[] = {"Solid", "NoFill", "Diagonal", "DiagonalBack", "Horizontal", "Vertical"};
    static int code(project::technology::FillStyle f) { return static_cast<int>(f); }
    static project::technology::FillStyle from_code(size_t code) {
        return static_cast<project::technology::FillStyle>(code);
    }
};

}  // namespace py

namespace python {

bool add_read_gds_file(PyObject* module);
bool add_write_gds_file(PyObject* module);
bool add_vertex_class(PyObject* module);
bool add_orientation_class(PyObject* module);
bool add_endstyle_class(PyObject* module);
bool add_rectangle_class(PyObject* module);
bool add_polygon_class(PyObject* module);
bool add_path_class(PyObject* module);
bool add_shape_class(PyObject* module);
bool add_fillstyle_class(PyObject* module);
bool add_layer_id_class(PyObject* module);
bool add_cell_id_class(PyObject* module);
bool add_layer_style_class(PyObject* module);
bool add_technology_class(PyObject* module);
bool add_library_class(PyObject* module);
bool add_cell_class(PyObject* module);
bool add_instance_class(PyObject* module);
bool add_design_class(PyObject* module);

}  // namespace python
