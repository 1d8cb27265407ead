// Python faces of the layout database: identifiers, cells, instances, the
// library, the technology with its layer styles, and the design.

#include <algorithm>
#include <limits>

#include "python/classes.hpp"
#include "python/memory.hpp"
#include "core/library/top_cells.hpp"

namespace py {
namespace {

db::LayerId make_layer_id(uint8_t id) { return {id}; }
int get_layer_number(const db::LayerId& l) { return l.id; }

// Ids are taken as unsigned 64-bit values and must fit the 32 bits a library
// hands out; larger ones are refused like any other out-of-range integer.
db::CellId make_cell_id(uint64_t id) {
    if (id > std::numeric_limits<uint32_t>::max())
        throw py::Raise{PyExc_OverflowError, "out of range integral type conversion attempted"};
    return db::CellId::id(static_cast<uint32_t>(id));
}

db::Cell make_cell(std::string name) { return db::Cell(std::move(name)); }
void cell_add_shape(db::Cell& cell, const db::LayerId& layer, geo::Shape shape) {
    // The cell's share of the shape: the shape itself and its place in the
    // cell's lists (the vertices are counted where the shape was made).
    add_memory_pressure(sizeof(geo::Shape) + sizeof(db::LayerId) + sizeof(void*));
    cell.add_shape(layer, std::move(shape));
}
void cell_add_instance(db::Cell& cell, db::Instance instance, const db::Library& library) {
    try {
        cell.add_instance(std::move(instance), library);
    } catch (const db::OutlineTooComplex& e) {
        throw py::Raise{PyExc_ValueError, e.what()};
    }
}
std::vector<db::LayerId> cell_layers(const db::Cell& cell) {
    std::vector<db::LayerId> ids;
    ids.reserve(cell.layers().size());
    for (const auto& [id, layer] : cell.layers()) ids.push_back(id);
    return ids;
}
std::vector<geo::Shape> cell_shapes(const db::Cell& cell, const db::LayerId& layer) {
    const auto* found = cell.get_layer(layer);
    return found == nullptr ? std::vector<geo::Shape>{} : found->shapes();
}
uint64_t cell_count_shapes(const db::Cell& cell, const db::LayerId& layer) {
    const auto* found = cell.get_layer(layer);
    return found == nullptr ? 0 : found->shapes().size();
}
std::string cell_name(const db::Cell& cell) { return cell.name(); }
std::vector<db::Instance> cell_instances(const db::Cell& cell) { return cell.instances(); }

db::Instance make_instance(std::string name, db::CellId cell_id, int32_t x, int32_t y, geo::Orientation orientation) {
    return {std::move(name), cell_id, {{x, y}, orientation}};
}
// What a script reads back of a placement; an array shows its lattice, a
// single placement one column and one row with zero steps.
std::string instance_name(const db::Instance& i) { return i.name; }
db::CellId instance_cell_id(const db::Instance& i) { return i.cell_id; }
int32_t instance_x(const db::Instance& i) { return i.translate.offset.x; }
int32_t instance_y(const db::Instance& i) { return i.translate.offset.y; }
geo::Orientation instance_orientation(const db::Instance& i) { return i.translate.orientation; }
bool instance_is_array(const db::Instance& i) { return i.repetition.has_value(); }
int instance_columns(const db::Instance& i) { return i.repetition ? i.repetition->columns : 1; }
int instance_rows(const db::Instance& i) { return i.repetition ? i.repetition->rows : 1; }
geo::Vertex instance_column_step(const db::Instance& i) { return i.repetition ? i.repetition->column_step : geo::Vertex{}; }
geo::Vertex instance_row_step(const db::Instance& i) { return i.repetition ? i.repetition->row_step : geo::Vertex{}; }

db::Library make_library(std::string name) { return db::Library(std::move(name)); }
db::CellId library_add_cell(db::Library& library, const db::Cell& cell) { return library.add_cell(cell); }
std::optional<db::CellId> library_find(const db::Library& library, std::string_view name) {
    return library.get_id_by_name(name);
}
// Copies of the cells (cheap: a copy shares its contents until changed), by id.
std::vector<db::Cell> cells_of(const db::Library& library, const std::vector<db::CellId>& ids) {
    std::vector<db::Cell> cells;
    cells.reserve(ids.size());
    for (const db::CellId id : ids) cells.push_back(*library.get_cell(id));
    return cells;
}
std::vector<db::Cell> library_cells(const db::Library& library) {
    std::vector<db::CellId> ids;
    ids.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return cells_of(library, ids);
}
std::vector<db::Cell> library_top_cells(const db::Library& library) {
    return cells_of(library, db::find_top_cells(library));
}

db::Technology make_technology() { return {}; }
void technology_add_layer_def(db::Technology& t, const db::LayerId& layer, std::string name, db::LayerStyle style) {
    t.add_layer_def(layer, std::move(name), std::move(style));
}
uint32_t get_dbu(const db::Technology& t) { return t.dbu_uu; }
void set_dbu(db::Technology& t, uint32_t value) { t.dbu_uu = value; }

db::LayerStyle make_layer_style(uint8_t r, uint8_t g, uint8_t b, bool visible, db::FillStyle fill, std::string name) {
    return {std::move(name), {r, g, b, 255}, visible, fill};
}

db::Design make_design(db::Technology tech, db::Library lib) { return {std::move(tech), std::move(lib)}; }

}  // namespace

bool add_layer_id_class(PyObject* module) {
    return py::add_class<db::LayerId>(module, {
        .constructor = py::constructor<&make_layer_id, "(id)">(),
        .properties = {py::property<&get_layer_number>("id")},
    });
}

bool add_cell_id_class(PyObject* module) {
    return py::add_class<db::CellId>(module, {.constructor = py::constructor<&make_cell_id, "(id)">()});
}

bool add_layer_style_class(PyObject* module) {
    return py::add_class<db::LayerStyle>(module, {
        .constructor = py::constructor<&make_layer_style, "(r, g, b, visible, fill, name)">(),
    });
}

bool add_technology_class(PyObject* module) {
    return py::add_class<db::Technology>(module, {
        .constructor = py::constructor<&make_technology, "()">(),
        .methods = {py::method<&technology_add_layer_def, "add_layer_def($self, layer_id, name, style)">()},
        .properties = {py::property<&get_dbu, &set_dbu>("dbu_uu")},
    });
}

bool add_library_class(PyObject* module) {
    return py::add_class<db::Library>(module, {
        .constructor = py::constructor<&make_library, "(name)">(),
        .methods = {
            py::method<&library_add_cell, "add_cell($self, cell)">(),
            py::method<&library_find, "get_id_by_name($self, name)">(),
            py::method<&library_cells, "get_cells($self)">(),
            py::method<&library_top_cells, "get_top_cells($self)">(),
        },
    });
}

bool add_cell_class(PyObject* module) {
    return py::add_class<db::Cell>(module, {
        .constructor = py::constructor<&make_cell, "(name)">(),
        .methods = {
            py::method<&cell_add_shape, "add_shape($self, layer_id, shape)">(),
            py::method<&cell_add_instance, "add_instance($self, instance, library)">(),
            py::method<&cell_layers, "get_layers($self)">(),
            py::method<&cell_shapes, "get_shapes_on_layer($self, layer_id)">(),
            py::method<&cell_count_shapes, "count_shapes_on_layer($self, layer_id)">(),
            py::method<&cell_instances, "get_instances($self)">(),
        },
        .properties = {py::property<&cell_name>("name")},
    });
}

bool add_instance_class(PyObject* module) {
    return py::add_class<db::Instance>(module, {
        .constructor = py::constructor<&make_instance, "(name, cell_id, x, y, orientation)">(),
        .methods = {py::method<&instance_is_array, "is_array($self)">()},
        .properties = {
            py::property<&instance_name>("name"),
            py::property<&instance_cell_id>("cell_id"),
            py::property<&instance_x>("x"),
            py::property<&instance_y>("y"),
            py::property<&instance_orientation>("orientation"),
            py::property<&instance_columns>("columns"),
            py::property<&instance_rows>("rows"),
            py::property<&instance_column_step>("column_step"),
            py::property<&instance_row_step>("row_step"),
        },
    });
}

bool add_design_class(PyObject* module) {
    return py::add_class<db::Design>(module, {.constructor = py::constructor<&make_design, "(tech, lib)">()});
}

}  // namespace py
