/*
 * Pairs C++ types with the names Python knows them by and declares the functions that put them
 * into the module. The PY_CLASS_NAME lines give each wrapped type its name, the EnumTraits
 * specializations give three enumerations their member names and conversions to and from a number,
 * and each add_ function takes the module object and returns a bool. A new class needs both a name
 * line and an add_ function here.
 */
#pragma once
// The module's classes: the C++ value each one wraps, its Python name, and the
// function that registers it. Registration order is kept in module.cpp.

#include "core/geo/path.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/rectangle.hpp"
#include "core/geo/shape.hpp"
#include "core/geo/vertex.hpp"
#include "core/library/cell.hpp"
#include "core/library/hierarchy.hpp"
#include "core/library/instance.hpp"
#include "core/library/layer.hpp"
#include "core/library/library.hpp"
#include "core/project/design.hpp"
#include "core/project/technology.hpp"
#include "python/binding.hpp"

namespace py {
// A technology's layer definition as Python lists it: the layer it defines
// with the definition itself.
struct ListedLayer {
    // Filled from one entry of Technology::layer_defs(): the key goes here and the definition
    // beside it, both as copies.
    db::LayerId layer_id;
    db::LayerDef def;
};
}  // namespace py

PY_CLASS_NAME(geo::Vertex, "Vertex");
PY_CLASS_NAME(geo::Orientation, "Orientation");
PY_CLASS_NAME(geo::EndStyle, "EndStyle");
PY_CLASS_NAME(geo::Rectangle, "Rectangle");
PY_CLASS_NAME(geo::Polygon, "Polygon");
PY_CLASS_NAME(geo::Path, "Path");
PY_CLASS_NAME(geo::Shape, "Shape");
PY_CLASS_NAME(db::LayerId, "LayerId");
PY_CLASS_NAME(db::CellId, "CellId");
PY_CLASS_NAME(db::FillStyle, "FillStyle");
PY_CLASS_NAME(db::LayerStyle, "LayerStyle");
PY_CLASS_NAME(db::Technology, "Technology");
PY_CLASS_NAME(db::Library, "Library");
PY_CLASS_NAME(db::Cell, "Cell");
PY_CLASS_NAME(db::Instance, "Instance");
PY_CLASS_NAME(db::Design, "Design");
PY_CLASS_NAME(db::Text, "Text");
// Python sees the pair under the definition's name, so a LayerDef object there also carries its
// layer id.
PY_CLASS_NAME(py::ListedLayer, "LayerDef");
PY_CLASS_NAME(db::ShapeWalk, "PlacedShapes");

namespace py {

template <>
struct EnumTraits<geo::Orientation> {
    // A name carries no number of its own, so its place in the list is all that ties it to a code
    // here; keep the order when editing.
    static constexpr const char* names[] = {"R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"};
    static int code(geo::Orientation o) { return o.code(); }
    static geo::Orientation from_code(size_t code) {
        // The result is dereferenced without a test, so the code must be one that Orientation
        // accepts.
        return *geo::Orientation::from_code(static_cast<uint8_t>(code));
    }
};

template <>
struct EnumTraits<geo::EndStyle> {
    static constexpr const char* names[] = {"Butt", "Round", "Square"};
    static int code(geo::EndStyle e) { return static_cast<int>(e); }
    // A plain cast with no range check: the caller keeps the code below the number of names.
    static geo::EndStyle from_code(size_t code) { return static_cast<geo::EndStyle>(code); }
};

template <>
struct EnumTraits<db::FillStyle> {
    // The order has to follow the enumerators of db::FillStyle, since both conversions below are
    // plain casts.
    static constexpr const char* names[] = {"Solid", "NoFill", "Diagonal", "DiagonalBack", "Horizontal", "Vertical"};
    static int code(db::FillStyle f) { return static_cast<int>(f); }
    static db::FillStyle from_code(size_t code) {
        return static_cast<db::FillStyle>(code);
    }
};


bool add_launch_viewer(PyObject* module);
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
bool add_text_class(PyObject* module);
bool add_layer_def_class(PyObject* module);
bool add_placed_shapes_class(PyObject* module);

}  // namespace py
