#pragma once
// Telling the interpreter's collector about memory held on the C++ side.
//
// PyPy's collector sees only the small wrapper objects, not the libraries,
// cells and shapes behind them, so a loop that reads files or builds cells
// and drops them would keep them all until a major collection that the
// wrappers' own size brings on far too late. Reporting the C++ memory as it
// is taken brings the next major collection forward in proportion. CPython
// frees by reference counting, so there all of this does nothing.

#include <cstddef>

namespace py {

void add_memory_pressure(size_t bytes);

// Reports, when it goes out of scope, how much more memory the allocator
// holds than when it was made: what a piece of work kept.
class MemoryPressureScope {
public:
    MemoryPressureScope();
    ~MemoryPressureScope();
    MemoryPressureScope(const MemoryPressureScope&) = delete;
    MemoryPressureScope& operator=(const MemoryPressureScope&) = delete;

private:
    size_t start_ = 0;
};

}  // namespace py
