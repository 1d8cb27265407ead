#pragma once
// Telling the interpreter's collector about memory held on the C++ side.
//
// PyPy's collector sees only the small wrapper objects, not the libraries,
// cells and shapes behind them, so a loop that reads files or builds cells
// and drops them would keep them all until a major collection that the
// wrappers' own size brings on far too late. Reporting the C++ memory as it
// is taken brings the next major collection forward in proportion. CPython
// frees by reference counting, so there all of this does nothing.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace py {

#ifdef PYPY_VERSION
void add_memory_pressure(size_t bytes);
#else
inline void add_memory_pressure(size_t) {}  // nothing to do, and nothing to call per shape
#endif

// Measures what a piece of work kept: how much more memory the allocator
// holds at `report` than it did when this was made. `report` tells the
// collector, and when the work kept more than the whole collected heap (a
// large library just read), also finishes the major collection that this
// brings on, so that what earlier calls left behind is freed now. On PyPy
// that runs the handlers of signals noted meanwhile: `report` may leave
// what one raised set (Ctrl+C's KeyboardInterrupt), and the caller must
// then raise it.
class KeptMemory {
public:
    KeptMemory();
    void report() const;

private:
    size_t start_ = 0;
};

}  // namespace py
