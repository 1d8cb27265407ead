// The module's viewer function: launch_viewer.

#include "python/classes.hpp"
#include "python/signals.hpp"
#include "viewer/app.hpp"
#include "viewer/launch.hpp"

namespace py {
namespace {

// Runs on the calling thread with the interpreter lock held, so the window's
// state needs no locking. The only Python code that runs while it is open is
// a signal handler, asked for by the window as it waits: Ctrl+C (or whatever
// a handler raises) closes the window and the call raises that exception.
// The window shows its own copy of the design, which no handler can reach.
void show(db::Design design, std::optional<db::CellId> cell, bool fit) {
    SignalCheck signals;
    auto error = viewer::launch_viewer(std::move(design), cell, fit, signals.hook());
    if (signals.raised()) throw ErrorAlreadySet{};
    if (error) throw Raise{PyExc_RuntimeError, *error};
}

void launch_viewer(db::Design design) { show(std::move(design), std::nullopt, false); }

// For the gds-view command: the same, showing the cell of that name first,
// or with an empty name the top cell that places the most shapes; with
// `fit`, fitted to the window.
void launch_viewer_on(db::Design design, std::string cell, bool fit) {
    const std::optional<db::CellId> id =
        cell.empty() ? viewer::busiest_top_cell(design.library) : design.library.get_id_by_name(cell);
    if (!id && !cell.empty()) throw py::Raise{PyExc_ValueError, "no cell named '" + cell + "'"};
    show(std::move(design), id, fit);
}

}  // namespace

bool add_launch_viewer(PyObject* module) {
    return py::add_function(module, py::function<&launch_viewer, "launch_viewer(design)">()) &&
           py::add_function(module, py::function<&launch_viewer_on, "_launch_viewer_on(design, cell, fit)">());
}

}  // namespace py
