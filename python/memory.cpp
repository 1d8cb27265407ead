#include "python/memory.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <malloc.h>

#include <cstdint>

namespace py {
namespace {

#ifdef PYPY_VERSION
// Bytes the allocator has handed out and not taken back, mapped blocks
// included.
size_t allocated_bytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}
#endif

}  // namespace

void add_memory_pressure([[maybe_unused]] size_t bytes) {
#ifdef PYPY_VERSION
    // On PyPy, PyTraceMalloc_Track is the C API's face of
    // __pypy__.add_memory_pressure. Small amounts are gathered first, so
    // that building a cell shape by shape costs one call per megabyte.
    constexpr size_t kBatch = size_t{1} << 20;
    static size_t pending = 0;  // only touched with the interpreter lock held
    pending += bytes;
    if (pending < kBatch) return;
    PyTraceMalloc_Track(0, 0, pending);
    pending = 0;
#endif
}

#ifdef PYPY_VERSION
MemoryPressureScope::MemoryPressureScope() : start_(allocated_bytes()) {}
MemoryPressureScope::~MemoryPressureScope() {
    const size_t now = allocated_bytes();
    if (now > start_) add_memory_pressure(now - start_);
}
#else
MemoryPressureScope::MemoryPressureScope() = default;
MemoryPressureScope::~MemoryPressureScope() = default;
#endif

}  // namespace py
