// Python faces of the layout database: identifiers, cells, instances, the
// library, the technology with its layer styles, and the design.

#include <limits>

#include "python/classes.hpp"

namespace python {
namespace {

using geo::shape::Shape;
using library::Library;
using library::cell::Cell;
using library::cell::CellId;
using library::instance::Instance;
using library::instance::Orientation;
using library::layer::LayerId;
using project::design::Design;
using project::technology::FillStyle;
using project::technology::LayerStyle;
using project::technology::Technology;

LayerId make_layer_id(uint8_t id) { return {id}; }
int get_layer_number(const LayerId& l) { return l.id; }

// Ids are taken as unsigned 64-bit values and must fit the 32 bits a library
// hands out; larger ones are refused like any other out-of-range integer.
CellId make_cell_id(uint64_t id) {
    if (id > std::numeric_limits<uint32_t>::max())
        throw py::Raise{PyExc_OverflowError, "out of range integral type conversion attempted"};
    return CellId::id(static_cast<uint32_t>(id));
}

Cell make_cell(std::string name) { return Cell(std::move(name)); }
void cell_add_shape(Cell& cell, const LayerId& layer, Shape shape) { cell.add_shape(layer, std::move(shape)); }
void cell_add_instance(Cell& cell, Instance instance, const Library& library) {
    cell.add_instance(std::move(instance), library);
}
std::vector<LayerId> cell_layers(const Cell& cell) {
    std::vector<LayerId> ids;
    ids.reserve(cell.layers().size());
    for (const auto& [id, layer] : cell.layers()) ids.push_back(id);
    return ids;
}
std::vector<Shape> cell_shapes(const Cell& cell, const LayerId& layer) {
    const auto* found = cell.get_layer(layer);
    return found == nullptr ? std::vector<Shape>{} : found->shapes();
}

Instance make_instance(std::string name, CellId cell_id, int32_t x, int32_t y, Orientation orientation) {
    return {std::move(name), cell_id, {{x, y}, orientation}};
}

Library make_library(std::string name) { return Library(std::move(name)); }
CellId library_add_cell(Library& library, const Cell& cell) { return library.add_cell(cell); }
std::optional<CellId> library_find(const Library& library, std::string_view name) {
    return library.get_id_by_name(name);
}

Technology make_technology() { return {}; }
void technology_add_layer_def(Technology& t, const LayerId& layer, std::string name, LayerStyle style) {
    t.add_layer_def(layer, std::move(name), std::move(style));
}
uint32_t get_dbu(const Technology& t) { return t.dbu_uu; }
void set_dbu(Technology& t, uint32_t value) { t.dbu_uu = value; }

LayerStyle make_layer_style(uint8_t r, uint8_t g, uint8_t b, bool visible, FillStyle fill, std::string name) {
    return {std::move(name), {r, g, b, 255}, visible, fill};
}

Design make_design(Technology tech, Library lib) { return {std::move(tech), std::move(lib)}; }

}  // namespace

bool add_layer_id_class(PyObject* module) {
    return py::add_class<LayerId>(module, {
        .constructor = py::constructor<&make_layer_id, "(id)">(),
        .properties = {py::property<&get_layer_number>("id")},
    });
}

bool add_cell_id_class(PyObject* module) {
    return py::add_class<CellId>(module, {.constructor = py::constructor<&make_cell_id, "(id)">()});
}

bool add_layer_style_class(PyObject* module) {
    return py::add_class<LayerStyle>(module, {
        .constructor = py::constructor<&make_layer_style, "(r, g, b, visible, fill, name)">(),
    });
}

bool add_technology_class(PyObject* module) {
    return py::add_class<Technology>(module, {
        .constructor = py::constructor<&make_technology, "()">(),
        .methods = {py::method<&technology_add_layer_def, "add_layer_def($self, layer_id, name, style)">()},
        .properties = {py::property<&get_dbu, &set_dbu>("dbu_uu")},
    });
}

bool add_library_class(PyObject* module) {
    return py::add_class<Library>(module, {
        .constructor = py::constructor<&make_library, "(name)">(),
        .methods = {
            py::method<&library_add_cell, "add_cell($self, cell)">(),
            py::method<&library_find, "get_id_by_name($self, name)">(),
        },
    });
}

bool add_cell_class(PyObject* module) {
    return py::add_class<Cell>(module, {
        .constructor = py::constructor<&make_cell, "(name)">(),
        .methods = {
            py::method<&cell_add_shape, "add_shape($self, layer_id, shape)">(),
            py::method<&cell_add_instance, "add_instance($self, instance, library)">(),
            py::method<&cell_layers, "get_layers($self)">(),
            py::method<&cell_shapes, "get_shapes_on_layer($self, layer_id)">(),
        },
    });
}

bool add_instance_class(PyObject* module) {
    return py::add_class<Instance>(module, {
        .constructor = py::constructor<&make_instance, "(name, cell_id, x, y, orientation)">(),
    });
}

bool add_design_class(PyObject* module) {
    return py::add_class<Design>(module, {.constructor = py::constructor<&make_design, "(tech, lib)">()});
}

}  // namespace python
