// The module's GDSII functions: write_gds_file and read_gds_file.

#include "core/io/gds_reader.hpp"
#include "core/io/gds_writer.hpp"
#include "python/classes.hpp"
#include "python/memory.hpp"
#include "python/signals.hpp"

namespace py {
namespace {

// A NUL would silently cut the path short at the operating system.
void check_path(const std::string& path, const char* prefix) {
    if (path.find('\0') != std::string::npos)
        throw py::Raise{PyExc_OSError, std::string(prefix) + "the path contains a NUL character"};
}

// Writing to a FIFO waits for its reader, and to a pipe for room in it: a
// signal cuts the wait short, its handler runs, and Ctrl+C ends the write
// with KeyboardInterrupt alone, as it ends a read.
void write_gds_file(db::Design design, std::string path) {
    check_path(path, "Failed to save GDS file: ");
    SignalCheck signals;
    auto error = gds::GdsWriter::write_file(design, path, signals.hook());
    if (signals.raised()) throw ErrorAlreadySet{};
    if (error) throw py::Raise{PyExc_OSError, *error};
}

// Opening a FIFO waits for a writer and reading a pipe for its data, with
// the interpreter lock held: a signal cuts the wait short, its handler runs,
// and Ctrl+C (or whatever a handler raises) ends the read with that exception.
std::pair<db::Library, uint32_t> read_gds_file(std::string path, std::optional<bool> arrays,
                                               std::optional<bool> lossless) {
    check_path(path, "Failed to load GDS file: ");
    const KeptMemory kept;  // what the new library holds
    SignalCheck signals;
    auto result =
        gds::GdsReader::read_file(path, {.arrays = arrays.value_or(false),
                                         .lossless = lossless.value_or(false),
                                         .interrupted = signals.hook()});
    if (signals.raised()) throw ErrorAlreadySet{};
    if (auto* error = std::get_if<gds::Error>(&result)) throw py::Raise{PyExc_OSError, error->message};
    kept.report();
    if (PyErr_Occurred()) throw ErrorAlreadySet{};  // a signal handler raised
    auto& imported = std::get<gds::Imported>(result);
    return {std::move(imported.library), imported.dbu_uu};
}

}  // namespace

bool add_read_gds_file(PyObject* module) {
    return py::add_function(module, py::function<&read_gds_file, "read_gds_file(path, *, arrays=False, lossless=False)">());
}

bool add_write_gds_file(PyObject* module) {
    return py::add_function(module, py::function<&write_gds_file, "write_gds_file(design, path)">());
}

}  // namespace py
