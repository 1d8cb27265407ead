// Python faces of the layout database: identifiers, cells, instances, the
// library, the technology with its layer styles, and the design.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/io/layer_properties.hpp"
#include "core/geo/outline.hpp"
#include "core/library/hierarchy.hpp"
#include "core/library/top_cells.hpp"
#include "python/classes.hpp"
#include "python/coordinates.hpp"
#include "python/memory.hpp"
#include "python/records.hpp"

namespace py {
namespace {

// A layer by number alone is one of 0 to 255, as always; with a datatype,
// both are GDSII's 16-bit numbers, 0 to 65535.
db::LayerId make_layer_id(uint16_t id, std::optional<uint16_t> datatype) {
    // The narrower limit holds only when no datatype is given: an id of 300 alone raises
    // OverflowError, while 300 with datatype 0 is accepted. An id of 5 alone and 5 with datatype 0
    // give the same LayerId.
    if (!datatype && id > 255) throw py::Raise{PyExc_OverflowError, "out of range integral type conversion attempted"};
    return {id, datatype.value_or(0)};
}
int get_layer_number(const db::LayerId& l) { return l.id; }
int get_datatype(const db::LayerId& l) { return l.datatype; }

// Ids are taken as unsigned 64-bit values and must fit the 32 bits a library
// hands out; larger ones are refused like any other out-of-range integer.
db::CellId make_cell_id(uint64_t id) {
    if (id > std::numeric_limits<uint32_t>::max())
        throw py::Raise{PyExc_OverflowError, "out of range integral type conversion attempted"};
    return db::CellId::id(static_cast<uint32_t>(id));
}

db::Cell make_cell(std::string name) { return db::Cell(std::move(name)); }
void cell_add_shape(db::Cell& cell, const db::LayerId& layer, geo::Shape shape, std::optional<Properties> properties) {
    // The cell's share of the shape: the shape itself and its place in the
    // cell's lists (the vertices are counted where the shape was made).
    add_memory_pressure(sizeof(geo::Shape) + sizeof(db::LayerId) + sizeof(void*));
    // An empty set of properties takes the same path as None, so no ShapeRecords is made for a
    // shape that has nothing to record.
    if (properties && !properties->items.empty()) {
        db::ShapeRecords records;
        records.element.properties = std::move(properties->items);
        cell.add_shape(layer, std::move(shape), std::move(records));
        return;
    }
    cell.add_shape(layer, std::move(shape));
}
// Rectangles from flat corners x0, y0, x1, y1 each (lower left, then upper
// right, kept in that order as Shape.rectangle keeps them), in one call.
void cell_add_rectangles(db::Cell& cell, const db::LayerId& layer, FlatPoints xy) {
    const std::vector<geo::Vertex>& p = xy.points;
    // load_flat_points has already refused an odd count of numbers, so what remains to catch is
    // half a rectangle. Six numbers arrive as three vertices, and the message turns that back into
    // 2 * 3 = 6.
    if (p.size() % 2 != 0)
        throw py::Raise{PyExc_ValueError, "rectangles take four coordinates each, but " + std::to_string(2 * p.size()) +
                                              " were given"};
    // Reported once for the whole batch, with the same amount per shape as in cell_add_shape: four
    // vertices make two rectangles, so twice that amount.
    add_memory_pressure(p.size() / 2 * (sizeof(geo::Shape) + sizeof(db::LayerId) + sizeof(void*)));
    cell.reserve_shapes(layer, p.size() / 2);
    for (size_t i = 0; i < p.size(); i += 2) cell.add_shape(layer, geo::Shape{geo::Rectangle{p[i], p[i + 1]}});
}
Properties cell_shape_properties(const db::Cell& cell, const db::LayerId& layer, uint64_t index) {
    const auto* found = cell.get_layer(layer);
    // The null test comes first because the size is read through the pointer. A layer the cell
    // does not hold and an index past the end give the same IndexError, and as the index is
    // unsigned there is no counting back from the end.
    if (found == nullptr || index >= found->shapes().size())
        throw py::Raise{PyExc_IndexError, "no shape " + std::to_string(index) + " on that layer"};
    // A shape added without properties may have no records at all, which is a null pointer here
    // and an empty list for the script.
    const db::ShapeRecords* r = found->records(index);
    return {r ? r->element.properties : std::vector<db::Property>{}};
}
void cell_add_text(db::Cell& cell, const db::LayerId& layer, db::Text text) { cell.add_text(layer, std::move(text)); }
std::vector<db::Text> cell_texts(const db::Cell& cell, const db::LayerId& layer) {
    const auto* found = cell.get_layer(layer);
    // A layer the cell does not hold reads as an empty list, not as an error; cell_shapes and
    // cell_count_shapes treat it the same way.
    return found == nullptr ? std::vector<db::Text>{} : found->texts();
}
std::vector<db::Instance> cell_missing(const db::Cell& cell) { return cell.unresolved(); }
std::vector<std::pair<db::LayerId, std::vector<geo::Vertex>>> cell_nodes(const db::Cell& cell) {
    std::vector<std::pair<db::LayerId, std::vector<geo::Vertex>>> out;
    // One entry per node rather than per layer, so a layer with several nodes comes up several
    // times.
    for (const auto& [layer, node] : cell.nodes()) out.emplace_back(layer, node.points);
    return out;
}
void cell_add_instance(db::Cell& cell, db::Instance instance, const db::Library& library) {
    // The library is only read; the cell is what changes. OutlineTooComplex is turned into a
    // ValueError with its own text, so that the script learns why the placement was refused.
    try {
        cell.add_instance(std::move(instance), library);
    } catch (const db::OutlineTooComplex& e) {
        throw py::Raise{PyExc_ValueError, e.what()};
    }
}
std::vector<db::LayerId> cell_layers(const db::Cell& cell) {
    std::vector<db::LayerId> ids;
    ids.reserve(cell.layers().size());
    // The ids come in the order in which the cell stores its layers; nothing sorts them here,
    // unlike in cell_layer_boxes.
    for (const auto& [id, layer] : cell.layers()) ids.push_back(id);
    return ids;
}
std::vector<geo::Shape> cell_shapes(const db::Cell& cell, const db::LayerId& layer) {
    const auto* found = cell.get_layer(layer);
    return found == nullptr ? std::vector<geo::Shape>{} : found->shapes();
}
uint64_t cell_count_shapes(const db::Cell& cell, const db::LayerId& layer) {
    const auto* found = cell.get_layer(layer);
    // Only the size is asked for, so counting avoids the copy of the whole shape list that
    // cell_shapes makes.
    return found == nullptr ? 0 : found->shapes().size();
}
std::string cell_name(const db::Cell& cell) { return cell.name(); }
// Each with its name as text: an Instance object is on its own.
std::vector<db::Instance> cell_instances(const db::Cell& cell) {
    // The names are rewritten in this copy of the list only; the cell's own instances keep their
    // numbered names.
    std::vector<db::Instance> out = cell.instances();
    for (db::Instance& i : out)
        if (i.name.is_numbered()) i.name = cell.instance_name(i);
    return out;
}

// A placement; with `columns` and `rows` an array, whose copies lie the
// steps apart; with a magnification or an angle (degrees, counter-clockwise,
// replacing the orientation's own turn; the orientation's mirror stays) a
// placement that no orientation alone gives.
db::Instance make_instance(std::string name, db::CellId cell_id, int32_t x, int32_t y, geo::Orientation orientation,
                           std::optional<double> magnification, std::optional<double> angle,
                           std::optional<uint16_t> columns, std::optional<uint16_t> rows,
                           std::optional<geo::Vertex> column_step, std::optional<geo::Vertex> row_step,
                           std::optional<Properties> properties) {
    // The orientation set here is the caller's; it is replaced further down when a magnification
    // or an angle calls for a full transform.
    db::Instance i{std::move(name), cell_id, {{x, y}, orientation}};
    // One of the four array arguments is enough to make an array, and the others fall back to 1 or
    // to a zero step. What counts is that the optional holds a value, whatever it is: columns of 1
    // on its own gives a 1 by 1 array, for which is_array answers true.
    if (columns || rows || column_step || row_step) {
        i.repetition = db::Repetition{columns.value_or(1), rows.value_or(1), column_step.value_or(geo::Vertex{}),
                                      row_step.value_or(geo::Vertex{})};
        // Tested after the fallbacks are in place, so one check covers given and filled-in values.
        // The type alone is not enough: 40000 fits in a uint16_t and is refused here, as is 0.
        if (i.repetition->columns < 1 || i.repetition->rows < 1 || i.repetition->columns > 32767 ||
            i.repetition->rows > 32767)
            throw py::Raise{PyExc_ValueError, "an array has 1 to 32767 columns and rows"};
    }
    // Written as the negation of a positive test so that NaN is refused too: each comparison with
    // NaN is false, so the inner test fails for it just as for zero, negative values and infinity.
    if (magnification && !(*magnification > 0 && std::isfinite(*magnification)))
        throw py::Raise{PyExc_ValueError, "the magnification must be a positive finite number"};
    // Being finite is the only demand made on the angle here; negative values and those beyond a
    // full turn pass.
    if (angle && !std::isfinite(*angle)) throw py::Raise{PyExc_ValueError, "the angle must be finite"};
    // A magnification of exactly 1.0 adds nothing to the orientation and is passed over. An angle
    // counts as soon as it is given, even when it equals a turn that the orientation could have
    // expressed.
    if ((magnification && *magnification != 1.0) || angle) {
        const bool mirrored = orientation.mirrored();
        // A magnification without an angle keeps the turn of the orientation: with three quarter
        // turns and a magnification of 2.0, degrees becomes 90 * 3 = 270. With an angle of 30 it
        // becomes 30, whatever the turn was.
        const double degrees = angle.value_or(90.0 * orientation.quarter_turns());
        db::Strans strans{true, mirrored, false, false, std::nullopt, std::nullopt};
        // The last two fields of the transform start out empty and are filled only when they
        // differ from 1 and 0, so a mirrored placement with angle 0 stores neither.
        if (magnification && *magnification != 1.0) strans.magnification = *magnification;
        if (degrees != 0.0) strans.angle = degrees;
        // Derived again from the same mirror and angle as the transform, so that the two
        // descriptions of the placement do not drift apart. Without this, an angle of 90 given
        // with R0 would leave R0 standing beside a transform that says 90.
        i.translate.orientation = db::orientation_of(mirrored, degrees);
        // edit() gives writable records. A plain placement never gets here and keeps i.records as
        // it was built, which is why instance_properties tests it before reading.
        db::PlacementRecords& r = i.records.edit();
        r.strans = strans;
        r.strans_given = true;
    }
    // Comes after the transform and goes through edit() again, so the properties join whatever was
    // recorded above. An empty set leaves the records alone, like None.
    if (properties && !properties->items.empty()) i.records.edit().element.properties = std::move(properties->items);
    return i;
}
double instance_magnification(const db::Instance& i) { return i.magnification(); }
double instance_angle(const db::Instance& i) { return i.angle(); }
Properties instance_properties(const db::Instance& i) {
    return {i.records ? i.records->element.properties : std::vector<db::Property>{}};
}

// A text label: the string at (x, y); `halign` 0 left, 1 centre, 2 right;
// `valign` 0 top, 1 middle, 2 bottom; font 0 to 3.
db::Text make_text(FileText string, int32_t x, int32_t y, std::optional<uint8_t> font, std::optional<uint8_t> halign,
                   std::optional<uint8_t> valign, std::optional<double> magnification, std::optional<double> angle,
                   std::optional<bool> mirrored, std::optional<Properties> properties) {
    // An omitted value passes as 0, and as the types are unsigned only the upper limit needs a
    // test. The limits also keep each value within the two bits it gets in the packing below.
    if (font.value_or(0) > 3 || halign.value_or(0) > 2 || valign.value_or(0) > 2)
        throw py::Raise{PyExc_ValueError, "font is 0 to 3, halign and valign 0 to 2"};
    db::Text t;
    t.string = std::move(string.bytes);
    t.position = {x, y};
    // The presentation is set as soon as one of the three is given, even as 0, and is otherwise
    // left as Text has it. The alignments take bits 0 to 1 (halign) and 2 to 3 (valign), the font
    // bits 4 to 5: font 2, valign 1 and halign 2 give 32 + 4 + 2 = 38.
    if (font || halign || valign)
        t.presentation = static_cast<uint16_t>(font.value_or(0) << 4 | valign.value_or(0) << 2 | halign.value_or(0));
    // This asks whether mirrored was given, not whether it is true, so an explicit false also
    // gives the text a transform.
    if (magnification || angle || mirrored) {
        db::Strans s{true, mirrored.value_or(false), false, false, magnification, angle};
        // A magnification of 1.0 is stored as none, as in make_instance. An angle of 0.0 is kept
        // here, whereas make_instance leaves it out.
        if (s.magnification == 1.0) s.magnification.reset();
        t.transform = s;
    }
    // The text holds its element record directly, so an empty list can be assigned without
    // creating anything extra.
    if (properties) t.element.properties = std::move(properties->items);
    return t;
}
FileText text_string(const db::Text& t) { return {t.string}; }
int32_t text_x(const db::Text& t) { return t.position.x; }
int32_t text_y(const db::Text& t) { return t.position.y; }
int text_font(const db::Text& t) { return t.font(); }
int text_halign(const db::Text& t) { return t.horizontal(); }
int text_valign(const db::Text& t) { return t.vertical(); }
double text_magnification(const db::Text& t) { return t.magnification(); }
double text_angle(const db::Text& t) { return t.angle(); }
bool text_mirrored(const db::Text& t) { return t.mirrored(); }
Properties text_properties(const db::Text& t) { return {t.element.properties}; }
// What a script reads back of a placement; an array shows its lattice, a
// single placement one column and one row with zero steps.
std::string instance_name(const db::Instance& i) { return i.name.text(); }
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
std::string library_name(const db::Library& library) { return library.name(); }
// The UNITS a file gave (user units and metres per database unit), kept to
// be written back; None for a library built otherwise.
std::optional<std::pair<double, double>> library_units(const db::Library& library) {
    if (const db::LibraryRecords* r = library.records()) return std::pair{r->user_units_per_dbu, r->meters_per_dbu};
    return std::nullopt;
}
// A cell from a script always gets a new id: one taken from another library (or this one) carries the id it had
// there, which Library::add_cell would take as where to store it, over whatever cell this library holds under it.
db::CellId library_add_cell(db::Library& library, const db::Cell& cell) {
    // The id is cleared on a copy, so the script's own Cell object keeps the one it had; the new
    // id reaches the script through the return value.
    db::Cell copy = cell;
    copy.set_id(db::CellId::detached());
    return library.add_cell(std::move(copy));
}
std::optional<db::CellId> library_find(const db::Library& library, std::string_view name) {
    // An unknown name gives None rather than an exception.
    return library.get_id_by_name(name);
}
// Copies of the cells (cheap: a copy shares its contents until changed), by id.
std::vector<db::Cell> cells_of(const db::Library& library, const std::vector<db::CellId>& ids) {
    std::vector<db::Cell> cells;
    cells.reserve(ids.size());
    // The pointer is dereferenced without a test, so each id must be one the library holds. Both
    // callers meet this by taking their ids from that same library.
    for (const db::CellId id : ids) cells.push_back(*library.get_cell(id));
    return cells;
}
std::vector<db::Cell> library_cells(const db::Library& library) {
    std::vector<db::CellId> ids;
    ids.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) ids.push_back(id);
    // Sorting makes the result independent of how the library stores its cells.
    std::sort(ids.begin(), ids.end());
    return cells_of(library, ids);
}
std::vector<db::Cell> library_top_cells(const db::Library& library) {
    // The cells keep the order in which find_top_cells returns their ids; there is no sort here as
    // in library_cells.
    return cells_of(library, db::find_top_cells(library));
}

db::Technology make_technology() { return {}; }
void technology_add_layer_def(db::Technology& t, const db::LayerId& layer, std::string name, db::LayerStyle style) {
    t.add_layer_def(layer, std::move(name), std::move(style));
}
uint32_t get_dbu(const db::Technology& t) { return t.dbu_uu; }
void set_dbu(db::Technology& t, uint32_t value) { t.dbu_uu = value; }

// Reads the file and defines its layers; the technology is changed only
// when the whole file could be read.
void technology_load_layer_properties(db::Technology& t, std::string path) {
    // The same guard as check_path in gds.cpp, with a message of its own.
    if (path.find('\0') != std::string::npos)
        throw py::Raise{PyExc_OSError, "Failed to load layer properties: the path contains a NUL character"};
    auto result = gds::read_layer_properties(path);
    // The reader is not given the technology, so a file that fails leaves it untouched. The
    // definitions are applied only once the error case is ruled out.
    if (auto* error = std::get_if<gds::Error>(&result)) throw py::Raise{PyExc_OSError, error->message};
    gds::apply_layer_properties(std::get<gds::LayerProperties>(result), t);
}

// The definitions a file listed, in its order, then the others by layer and
// datatype.
std::vector<ListedLayer> technology_layer_defs(const db::Technology& t) {
    std::vector<ListedLayer> out;
    out.reserve(t.layer_defs().size());
    for (const auto& [id, def] : t.layer_defs()) out.push_back({id, def});
    std::sort(out.begin(), out.end(), [](const ListedLayer& a, const ListedLayer& b) {
        // Definitions with an order come before those without. Past this line both have one or
        // neither has. For layers 1, 3 and 9 with orders 2, none and 0, the result is 9, 1, 3.
        if (a.def.order.has_value() != b.def.order.has_value()) return a.def.order.has_value();
        // Two empty orders compare equal, and so do two equal numbers; both cases fall through to
        // the layer id, which leaves no tie to the map's own order.
        if (a.def.order != b.def.order) return a.def.order < b.def.order;
        return a.layer_id < b.layer_id;
    });
    return out;
}

db::LayerStyle make_layer_style(uint8_t r, uint8_t g, uint8_t b, bool visible, db::FillStyle fill, std::string name) {
    // Python passes the name last while LayerStyle takes it first. The fourth colour component is
    // fixed at 255, as the constructor has no argument for it, and the fields not listed keep
    // their defaults.
    return {std::move(name), {r, g, b, 255}, visible, fill};
}
std::string style_name(const db::LayerStyle& s) { return s.name; }
int style_r(const db::LayerStyle& s) { return s.color.r; }
int style_g(const db::LayerStyle& s) { return s.color.g; }
int style_b(const db::LayerStyle& s) { return s.color.b; }
std::tuple<int, int, int> style_color(const db::LayerStyle& s) { return {s.color.r, s.color.g, s.color.b}; }
std::tuple<int, int, int> style_frame_color(const db::LayerStyle& s) {
    // A style without a frame colour of its own reports its main colour, so a script cannot tell
    // from this value whether one was set.
    const db::Rgba c = s.frame_color.value_or(s.color);
    return {c.r, c.g, c.b};
}
bool style_visible(const db::LayerStyle& s) { return s.visible; }
db::FillStyle style_fill(const db::LayerStyle& s) { return s.fill; }
std::optional<std::vector<std::string>> style_stipple(const db::LayerStyle& s) {
    // None means that the style has no stipple at all; otherwise the pattern is returned as rows
    // of text.
    if (!s.stipple) return std::nullopt;
    return db::stipple_rows_text(*s.stipple);
}
std::optional<int> style_builtin_stipple(const db::LayerStyle& s) {
    // Two cases give None: no stipple, and a stipple that is not a built-in one. The order
    // matters, as builtin is read through the stipple. In the return below, the leading star
    // applies to builtin.
    if (!s.stipple || !s.stipple->builtin) return std::nullopt;
    return *s.stipple->builtin;
}
bool style_transparent(const db::LayerStyle& s) { return s.transparent; }
int style_frame_width(const db::LayerStyle& s) { return s.frame_width; }
bool style_valid(const db::LayerStyle& s) { return s.valid; }

db::LayerId listed_layer_id(const ListedLayer& l) { return l.layer_id; }
std::string listed_name(const ListedLayer& l) { return l.def.name; }
db::LayerStyle listed_style(const ListedLayer& l) { return l.def.style; }
std::vector<std::string> listed_group_path(const ListedLayer& l) { return l.def.group_path; }
// The main sort key of technology_layer_defs; None marks a definition that was sorted by its layer
// id after the ordered ones.
std::optional<uint32_t> listed_order(const ListedLayer& l) { return l.def.order; }

db::Design make_design(db::Technology tech, db::Library lib) { return {std::move(tech), std::move(lib)}; }

// ---------------------------------------------------------------- navigating and editing
// Lookups by id, edits that keep names unique, and queries through the
// placed hierarchy done here rather than in Python loops.

std::optional<uint32_t> cell_id_number(const db::CellId& id) { return id.number(); }
std::optional<db::CellId> cell_id(const db::Cell& cell) {
    // A detached id, such as library_add_cell puts on its copy, names no cell in a library, so the
    // script sees None instead.
    if (cell.id().is_detached()) return std::nullopt;
    return cell.id();
}

std::string quoted_id(db::CellId id) { return db::to_string(id); }

// Turns a refused edit into a Python exception: KeyError for a missing cell, ValueError for a
// taken name or a cell still placed. Callers use it only for a result other than Done, or when no
// copy was made. It asks the library for the holder or the parents to build the text, so it must
// be given the library on which the edit was tried. As it never returns, library_copy_cell can
// dereference its optional right after the call.
[[noreturn]] void raise_edit(db::Library::Edit result, const db::Library& library, db::CellId id,
                             const std::string& name) {
    switch (result) {
        case db::Library::Edit::NoSuchCell:
            throw py::Raise{PyExc_KeyError, "the library holds no cell " + quoted_id(id)};
        case db::Library::Edit::NameTaken: {
            // Should no holder be found, the message falls back to the id of the cell being
            // edited.
            const auto holder = library.holder_of(name, id);
            throw py::Raise{PyExc_ValueError, "the library already holds a cell named '" + name + "' (" +
                                                  quoted_id(holder.value_or(id)) + ")"};
        }
        case db::Library::Edit::Placed: {
            std::string parents;
            // Builds a quoted list: parents A and B give 'A', 'B', with the separator added only
            // once something stands before it. The ids come from this library, so each can be
            // looked up without a test.
            for (const db::CellId p : library.parents_of(id)) {
                if (!parents.empty()) parents += ", ";
                parents += "'" + library.get_cell(p)->name() + "'";
            }
            throw py::Raise{PyExc_ValueError, "cell '" + library.get_cell(id)->name() + "' is placed by " + parents +
                                                  ": pass remove_placements=True to remove those placements too"};
        }
        // Done leaves the switch and ends in the RuntimeError below, since a function marked
        // noreturn must not return.
        case db::Library::Edit::Done: break;
    }
    throw py::Raise{PyExc_RuntimeError, "unexpected library edit result"};
}

std::optional<db::Cell> library_get_cell(const db::Library& library, db::CellId id) {
    // The script gets a copy: editing it leaves the library as it was until library_replace_cell
    // puts it back. An unknown id gives None, whereas the editing functions raise KeyError for
    // one.
    if (const db::Cell* cell = library.get_cell(id)) return *cell;
    return std::nullopt;
}
std::vector<std::pair<db::CellId, db::Cell>> library_cells_with_ids(const db::Library& library) {
    std::vector<std::pair<db::CellId, db::Cell>> out;
    out.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) out.emplace_back(id, *cell);
    // Ids are map keys and so never repeat; comparing them alone settles the order, and the cells
    // are not compared.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}
void library_replace_cell(db::Library& library, db::CellId id, const db::Cell& cell) {
    const auto result = library.replace_cell(id, cell);
    // The name handed on is that of the incoming cell, as it is the one a NameTaken message has to
    // quote.
    if (result != db::Library::Edit::Done) raise_edit(result, library, id, cell.name());
}
void library_rename_cell(db::Library& library, db::CellId id, std::string name) {
    // The name is not moved into the call because raise_edit may still need it for its message.
    const auto result = library.rename_cell(id, name);
    if (result != db::Library::Edit::Done) raise_edit(result, library, id, name);
}
db::CellId library_copy_cell(db::Library& library, db::CellId id, std::string name) {
    db::Library::Edit result;
    // result is an out parameter, looked at only when no id came back. The name is again kept for
    // the message.
    const auto copied = library.copy_cell(id, name, result);
    if (!copied) raise_edit(result, library, id, name);
    return *copied;
}
void library_remove_cell(db::Library& library, db::CellId id, std::optional<bool> remove_placements) {
    // Declared outside the try block so that it can still be tested after it. None for
    // remove_placements counts as false, so by default a cell that is still placed is refused with
    // a message naming its parents.
    db::Library::Edit result;
    try {
        result = library.remove_cell(id, remove_placements.value_or(false));
    } catch (const db::OutlineTooComplex& e) {
        throw py::Raise{PyExc_ValueError, e.what()};
    }
    // An empty name will do: of the messages in raise_edit only the one for a taken name quotes
    // it, and a removal introduces no name.
    if (result != db::Library::Edit::Done) raise_edit(result, library, id, {});
}
std::vector<db::CellId> library_parents(const db::Library& library, db::CellId id) { return library.parents_of(id); }

// A box as (lower left, upper right); None for a box that covers nothing.
using BoxPair = std::optional<std::pair<geo::Vertex, geo::Vertex>>;
BoxPair box_pair(const geo::AABB& box) {
    if (box.is_empty()) return std::nullopt;
    return std::pair{box.min, box.max};
}

BoxPair cell_bbox(const db::Cell& cell, const db::Library& library, std::optional<db::LayerId> layer) {
    // Built for this call alone, so no box worked out earlier can linger after the cell or the
    // library has changed.
    db::HierarchyBoxes boxes(library, layer);
    return box_pair(boxes.of(cell));
}
// Every layer the hierarchy reaches, with its box there.
std::vector<std::pair<db::LayerId, std::pair<geo::Vertex, geo::Vertex>>> cell_layer_boxes(const db::Cell& cell,
                                                                                         const db::Library& library) {
    std::vector<db::LayerId> layers;
    {
        // Used as a set: only the keys matter, and a layer found in many cells is entered once.
        // The enclosing block lets the map go before the boxes are worked out.
        std::unordered_map<db::LayerId, bool> seen;
        // The cell's own layers are added separately because the cell need not be in the library.
        for (const auto& [id, l] : cell.layers()) seen.emplace(id, true);
        // Looks at each cell of the library, whether or not this one places it, which gives more
        // candidates than needed. A layer the hierarchy does not reach ends up with an empty box
        // and is dropped below.
        for (const auto& [cid, c] : library.cells())
            for (const auto& [id, l] : c->layers()) seen.emplace(id, true);
        for (const auto& [id, yes] : seen) layers.push_back(id);
    }
    // The map yields its keys in no fixed order; sorting gives the script a stable list by layer.
    std::sort(layers.begin(), layers.end());
    std::vector<std::pair<db::LayerId, std::pair<geo::Vertex, geo::Vertex>>> out;
    for (const db::LayerId layer : layers) {
        // HierarchyBoxes is tied to one layer, so each candidate gets its own, and the work grows
        // with the number of layers in the library.
        db::HierarchyBoxes boxes(library, layer);
        if (const BoxPair box = box_pair(boxes.of(cell))) out.emplace_back(layer, *box);
    }
    return out;
}
db::Cell cell_flatten(const db::Cell& cell, const db::Library& library, std::optional<db::LayerId> layer) {
    // The library comes before the cell in this call, the reverse of the wrapper's own order. Both
    // are taken as const, and the result is a separate cell that the script can add to a library.
    return db::flatten(library, cell, layer);
}
db::ShapeWalk cell_placed_shapes(const db::Cell& cell, const db::Library& library, std::optional<db::LayerId> layer) {
    // No list of shapes is built here. The script receives the walk as a PlacedShapes object, and
    // placed_next draws one shape from it per step, so a large hierarchy need not be held in
    // memory as flat shapes.
    return db::ShapeWalk(library, cell, layer);
}

// One placed shape: its layer, the shape placed into the top cell's
// coordinates, the placement (x, y, mirrored, magnification, angle) and the
// ids of the cells it was reached through (the top cell's own id, or None
// for a cell outside the library, first).
using PlacedTuple = std::tuple<db::LayerId, geo::Shape, std::tuple<double, double, bool, double, double>,
                               std::vector<std::optional<db::CellId>>>;
std::optional<PlacedTuple> placed_next(db::ShapeWalk& walk) {
    auto placed = walk.next();
    // An empty result means that the walk has run out, which is passed on as the end of the
    // iteration.
    if (!placed) return std::nullopt;
    // Brings the placement into a form from which offset, mirror, magnification and angle can each
    // be read.
    const geo::Similarity s = placed->placement.as_similarity();
    std::vector<std::optional<db::CellId>> path;
    path.reserve(placed->path->size());
    // The ids are copied out of the path the walk points to, so the tuple does not depend on it
    // once the walk moves on.
    for (const db::CellId id : *placed->path)
        path.push_back(id.is_detached() ? std::nullopt : std::optional(id));
    // The shape already has the placement applied, so the numbers beside it are for information;
    // applying them again would move the shape twice.
    return PlacedTuple{placed->layer, db::place_shape(*placed->shape, placed->placement),
                       {s.dx(), s.dy(), s.mirrored(), s.magnification(), s.angle()}, std::move(path)};
}

}  // namespace

// id and layer are two names for the same number, both read by get_layer_number.
bool add_layer_id_class(PyObject* module) {
    return py::add_class<db::LayerId>(module, {
        .constructor = py::constructor<&make_layer_id, "(id, datatype=None)">(),
        .properties = {py::property<&get_layer_number>("id"), py::property<&get_layer_number>("layer"),
                       py::property<&get_datatype>("datatype")},
    });
}

// number can be None, as cell_id_number passes on an optional.
bool add_cell_id_class(PyObject* module) {
    return py::add_class<db::CellId>(module, {
        .constructor = py::constructor<&make_cell_id, "(id)">(),
        .properties = {py::property<&cell_id_number>("number")},
    });
}

// The constructor covers the colour, visibility, fill and name. The frame colour, stipple,
// transparency, frame width and validity have no argument there and can only be read here.
bool add_layer_style_class(PyObject* module) {
    return py::add_class<db::LayerStyle>(module, {
        .constructor = py::constructor<&make_layer_style, "(r, g, b, visible, fill, name)">(),
        .properties = {
            py::property<&style_name>("name"),
            py::property<&style_r>("r"),
            py::property<&style_g>("g"),
            py::property<&style_b>("b"),
            py::property<&style_color>("color"),
            py::property<&style_frame_color>("frame_color"),
            py::property<&style_visible>("visible"),
            py::property<&style_fill>("fill"),
            py::property<&style_stipple>("stipple"),
            py::property<&style_builtin_stipple>("builtin_stipple"),
            py::property<&style_transparent>("transparent"),
            py::property<&style_frame_width>("frame_width"),
            py::property<&style_valid>("valid"),
        },
    });
}

// In a method's signature string, $self stands for the first parameter of the C++ function and the
// rest follow in its order, so a change to one needs the same change in the other. dbu_uu is the
// only property registered here with a setter beside its getter.
bool add_technology_class(PyObject* module) {
    return py::add_class<db::Technology>(module, {
        .constructor = py::constructor<&make_technology, "()">(),
        .methods = {
            py::method<&technology_add_layer_def, "add_layer_def($self, layer_id, name, style)">(),
            py::method<&technology_load_layer_properties, "load_layer_properties($self, path)">(),
            py::method<&technology_layer_defs, "get_layer_defs($self)">(),
        },
        .properties = {py::property<&get_dbu, &set_dbu>("dbu_uu")},
    });
}

// The methods that return cells hand out copies, so a script edits a cell by fetching it, changing
// it and passing it to replace_cell. remove_placements stands after the star and must be given by
// name.
bool add_library_class(PyObject* module) {
    return py::add_class<db::Library>(module, {
        .constructor = py::constructor<&make_library, "(name)">(),
        .methods = {
            py::method<&library_add_cell, "add_cell($self, cell)">(),
            py::method<&library_find, "get_id_by_name($self, name)">(),
            py::method<&library_cells, "get_cells($self)">(),
            py::method<&library_top_cells, "get_top_cells($self)">(),
            py::method<&library_get_cell, "get_cell($self, cell_id)">(),
            py::method<&library_cells_with_ids, "get_cells_with_ids($self)">(),
            py::method<&library_replace_cell, "replace_cell($self, cell_id, cell)">(),
            py::method<&library_rename_cell, "rename_cell($self, cell_id, name)">(),
            py::method<&library_copy_cell, "copy_cell($self, cell_id, name)">(),
            py::method<&library_remove_cell, "remove_cell($self, cell_id, *, remove_placements=False)">(),
            py::method<&library_parents, "get_parent_ids($self, cell_id)">(),
        },
        .properties = {py::property<&library_name>("name"), py::property<&library_units>("units")},
    });
}

// Instances refer to their cells by id, so the methods that follow placements (bbox, layer_bboxes,
// flatten and placed_shapes) need the library to find them. Those that look only at the cell
// itself do without it.
bool add_cell_class(PyObject* module) {
    return py::add_class<db::Cell>(module, {
        .constructor = py::constructor<&make_cell, "(name)">(),
        .methods = {
            py::method<&cell_add_shape, "add_shape($self, layer_id, shape, *, properties=None)">(),
            py::method<&cell_add_rectangles, "add_rectangles($self, layer_id, xy)">(),
            py::method<&cell_shape_properties, "get_shape_properties($self, layer_id, index)">(),
            py::method<&cell_add_text, "add_text($self, layer_id, text)">(),
            py::method<&cell_texts, "get_texts_on_layer($self, layer_id)">(),
            py::method<&cell_missing, "get_missing_references($self)">(),
            py::method<&cell_nodes, "get_nodes($self)">(),
            py::method<&cell_add_instance, "add_instance($self, instance, library)">(),
            py::method<&cell_layers, "get_layers($self)">(),
            py::method<&cell_shapes, "get_shapes_on_layer($self, layer_id)">(),
            py::method<&cell_count_shapes, "count_shapes_on_layer($self, layer_id)">(),
            py::method<&cell_instances, "get_instances($self)">(),
            py::method<&cell_bbox, "bbox($self, library, layer_id=None)">(),
            py::method<&cell_layer_boxes, "layer_bboxes($self, library)">(),
            py::method<&cell_flatten, "flatten($self, library, layer_id=None)">(),
            py::method<&cell_placed_shapes, "placed_shapes($self, library, layer_id=None)">(),
        },
        .properties = {py::property<&cell_name>("name"), py::property<&cell_id>("id")},
    });
}

// The arguments after the star are optionals in make_instance, and the defaults shown here have to
// agree with what it falls back to, such as 1 for columns and rows. The properties have no
// setters, so a different placement means a new Instance.
bool add_instance_class(PyObject* module) {
    return py::add_class<db::Instance>(module, {
        .constructor = py::constructor<&make_instance,
                                       "(name, cell_id, x, y, orientation, *, magnification=1.0, angle=None, "
                                       "columns=1, rows=1, column_step=None, row_step=None, properties=None)">(),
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
            py::property<&instance_magnification>("magnification"),
            py::property<&instance_angle>("angle"),
            py::property<&instance_properties>("properties"),
        },
    });
}

// The defaults shown have to agree with make_text, which takes an omitted font or alignment as 0.
bool add_text_class(PyObject* module) {
    return py::add_class<db::Text>(module, {
        .constructor = py::constructor<&make_text,
                                       "(string, x, y, *, font=0, halign=0, valign=0, magnification=1.0, angle=0.0, "
                                       "mirrored=False, properties=None)">(),
        .properties = {
            py::property<&text_string>("string"),
            py::property<&text_x>("x"),
            py::property<&text_y>("y"),
            py::property<&text_font>("font"),
            py::property<&text_halign>("halign"),
            py::property<&text_valign>("valign"),
            py::property<&text_magnification>("magnification"),
            py::property<&text_angle>("angle"),
            py::property<&text_mirrored>("mirrored"),
            py::property<&text_properties>("properties"),
        },
        .in_all = false,
    });
}

// There is no constructor: a script receives these objects from get_layer_defs, as a snapshot of
// the technology at that moment.
bool add_layer_def_class(PyObject* module) {
    return py::add_class<ListedLayer>(module, {
        .properties = {
            py::property<&listed_layer_id>("layer_id"),
            py::property<&listed_name>("name"),
            py::property<&listed_style>("style"),
            py::property<&listed_group_path>("group_path"),
            py::property<&listed_order>("order"),
        },
        .in_all = false,
    });
}

// Iteration is all this class offers. Its objects come from Cell.placed_shapes, and each step
// calls placed_next on the same walk, which moves it forward.
bool add_placed_shapes_class(PyObject* module) {
    return py::add_class<db::ShapeWalk>(module, {.iteration = py::iterator<&placed_next>(), .in_all = false});
}

// The technology comes first and the library second, in the signature as in make_design.
bool add_design_class(PyObject* module) {
    return py::add_class<db::Design>(module, {.constructor = py::constructor<&make_design, "(tech, lib)">()});
}

}  // namespace py
