// The module's viewer functions: launch_viewer, and pictures without a window.

#include <array>

#include <fcntl.h>

#include <string>

#include "python/classes.hpp"
#include "python/signals.hpp"
#include "viewer/app.hpp"
#include "viewer/launch.hpp"
#include "viewer/picture.hpp"

namespace py {

// A view box in micrometres: four numbers x1, y1, x2, y2, from any sequence.
struct ViewBox {
    std::array<double, 4> corners{};
};

template <>
struct Arg<ViewBox> {
    ViewBox value;
    bool load(PyObject* o) {
        Ref items = Ref::steal(PySequence_Fast(o, "box must be a sequence of four numbers x1, y1, x2, y2"));
        if (!items) return false;
        if (PySequence_Fast_GET_SIZE(items.get()) != 4) {
            PyErr_SetString(PyExc_TypeError, "box must be a sequence of four numbers x1, y1, x2, y2");
            return false;
        }
        for (Py_ssize_t i = 0; i < 4; ++i)
            if (!load_double(PySequence_Fast_GET_ITEM(items.get(), i), value.corners[static_cast<size_t>(i)]))
                return false;
        return true;
    }
    ViewBox get() const { return value; }
};

namespace {

// Runs on the calling thread with the interpreter lock held, so the window's
// state needs no locking. The only Python code that runs while it is open is
// a signal handler, asked for by the window as it waits: Ctrl+C (or whatever
// a handler raises) closes the window and the call raises that exception.
// The window shows its own copy of the design, which no handler can reach.
// On a thread other than the main one no handler can run: Ctrl+C closes the
// window there, the call returns, and the interpreter raises what its
// handler raises on the main thread, as it does for any signal.
void show(db::Design design, std::optional<db::CellId> cell, bool fit, viewer::WidgetReporter report = {},
          bool tidy_labels = false) {
    SignalCheck signals(SignalCheck::OffMainThread::InterruptsWatched);
    auto error =
        viewer::launch_viewer(std::move(design), cell, fit, signals.hook(), std::move(report), tidy_labels);
    if (signals.raised()) throw ErrorAlreadySet{};
    if (error) throw Raise{PyExc_RuntimeError, *error};
}

void launch_viewer(db::Design design) { show(std::move(design), std::nullopt, false); }

// For the gds-view command: the same, showing the cell of that name first,
// or with an empty name the top cell that places the most shapes; with
// `fit`, fitted to the window. With `report`, a file descriptor open for
// writing (-1: none), the panels write where their widgets are to it, a line
// "rect NAME X0 Y0 X1 Y1" each time one moves (viewer::report_widget_lines),
// for tests that drive the window from outside. The descriptor stays the
// caller's; it is checked before any window opens.
void launch_viewer_on(db::Design design, std::string cell, bool fit, std::optional<int> report,
                      std::optional<bool> tidy_labels) {
    const std::optional<db::CellId> id =
        cell.empty() ? viewer::busiest_top_cell(design.library) : design.library.get_id_by_name(cell);
    if (!id && !cell.empty()) throw py::Raise{PyExc_ValueError, "no cell named '" + cell + "'"};
    viewer::WidgetReporter reporter;
    if (report && *report != -1) {
        const int flags = *report >= 0 ? ::fcntl(*report, F_GETFL) : -1;
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
            throw py::Raise{PyExc_ValueError,
                            "report: " + std::to_string(*report) + " is not a file descriptor open for writing"};
        reporter = viewer::report_widget_lines(*report);
    }
    show(std::move(design), id, fit, std::move(reporter), tidy_labels.value_or(false));
}

// What the canvas shows of a view, as a PNG file, with no display.
void write_png(db::Design design, std::string path, std::optional<std::string> cell, std::optional<ViewBox> box,
               std::optional<uint32_t> width, std::optional<uint32_t> height, std::optional<bool> grid,
               std::optional<bool> boxes, std::optional<bool> texts) {
    viewer::PictureOptions options;
    if (cell) {
        options.cell = design.library.get_id_by_name(*cell);
        if (!options.cell) throw py::Raise{PyExc_ValueError, "no cell named '" + *cell + "'"};
    }
    if (box) options.box = box->corners;
    options.width = width.value_or(options.width);
    options.height = height.value_or(options.height);
    options.grid = grid.value_or(false);
    options.boxes = boxes.value_or(false);
    options.texts = texts.value_or(true);
    if (path.find('\0') != std::string::npos) throw py::Raise{PyExc_OSError, "the path contains a NUL character"};
    if (auto error = viewer::write_picture(std::move(design), options, path)) throw py::Raise{PyExc_OSError, *error};
}

}  // namespace

bool add_launch_viewer(PyObject* module) {
    return py::add_function(module, py::function<&launch_viewer, "launch_viewer(design)">()) &&
           py::add_function(module,
                            py::function<&launch_viewer_on, "_launch_viewer_on(design, cell, fit, *, report=-1, tidy_labels=False)">()) &&
           py::add_function(module,
                            py::function<&write_png, "write_png(design, path, *, cell=None, box=None, width=1200, "
                                                     "height=800, grid=False, boxes=False, texts=True)">(),
                            false);
}

}  // namespace py
