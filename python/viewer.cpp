// The module's viewer function: launch_viewer.

#include "python/classes.hpp"
#include "viewer/app.hpp"
#include "viewer/launch.hpp"

namespace py {
namespace {

// Runs on the calling thread with the interpreter lock held: no Python code
// runs while the window is open, and the window's state needs no locking.
void launch_viewer(db::Design design) {
    if (auto error = viewer::launch_viewer(std::move(design))) throw py::Raise{PyExc_RuntimeError, *error};
}

// For the gds-view command: the same, showing the cell of that name first,
// or with an empty name the top cell that places the most shapes; with
// `fit`, fitted to the window.
void launch_viewer_on(db::Design design, std::string cell, bool fit) {
    const std::optional<db::CellId> id =
        cell.empty() ? viewer::busiest_top_cell(design.library) : design.library.get_id_by_name(cell);
    if (!id && !cell.empty()) throw py::Raise{PyExc_ValueError, "no cell named '" + cell + "'"};
    if (auto error = viewer::launch_viewer(std::move(design), id, fit)) throw py::Raise{PyExc_RuntimeError, *error};
}

}  // namespace

bool add_launch_viewer(PyObject* module) {
    return py::add_function(module, py::function<&launch_viewer, "launch_viewer(design)">()) &&
           py::add_function(module, py::function<&launch_viewer_on, "_launch_viewer_on(design, cell, fit)">());
}

}  // namespace py
