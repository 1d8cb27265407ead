#include "python/memory.hpp"

#include <malloc.h>

#include <cstdint>

#include "python/binding.hpp"
#include "python/signals.hpp"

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

// PyPy's major collections are incremental, one step at each minor
// collection, and a loop that reads libraries allocates so few Python
// objects that the collection a large report brings on would end only
// several reads later, keeping every library dropped meanwhile. When `kept`
// is at least the size of the collected heap, a major collection costs
// less than the work that kept the memory and is due anyway: run its steps
// to the end now. A missing part of the collector's interface leaves it to
// its own pace. PyPy runs the handlers of signals noted meanwhile (Ctrl+C
// during the read) inside these calls: what a handler raises stays set,
// for the caller to raise.
void finish_major_collection(size_t kept) {
    // Only the probes' own failures are forgotten.
    const auto forget_probe_failure = [] {
        if (PyErr_ExceptionMatches(PyExc_AttributeError) || PyErr_ExceptionMatches(PyExc_ImportError) ||
            PyErr_ExceptionMatches(PyExc_TypeError))
            PyErr_Clear();
    };
    Ref gc = Ref::steal(PyImport_ImportModule("gc"));
    Ref stats = gc ? Ref::steal(PyObject_CallMethod(gc.get(), "get_stats", nullptr)) : Ref();
    Ref raw = stats ? Ref::steal(PyObject_GetAttrString(stats.get(), "_s")) : Ref();
    Ref heap = raw ? Ref::steal(PyObject_GetAttrString(raw.get(), "total_gc_memory")) : Ref();
    const long long heap_bytes = heap ? PyLong_AsLongLong(heap.get()) : -1;
    if (PyErr_Occurred()) forget_probe_failure();
    if (PyErr_Occurred() || heap_bytes < 0 || kept < static_cast<size_t>(heap_bytes)) return;
    for (int steps = 0; steps < 10000; ++steps) {
        Ref step = Ref::steal(PyObject_CallMethod(gc.get(), "collect_step", nullptr));
        Ref done = step ? Ref::steal(PyObject_GetAttrString(step.get(), "major_is_done")) : Ref();
        if (!done || PyObject_IsTrue(done.get()) != 0) break;
    }
    if (PyErr_Occurred()) forget_probe_failure();
}
#endif

}  // namespace

#ifdef PYPY_VERSION
void add_memory_pressure(size_t bytes) {
    // On PyPy, PyTraceMalloc_Track is the C API's face of
    // __pypy__.add_memory_pressure. Small amounts are gathered first, so
    // that building a cell shape by shape costs one call per megabyte.
    constexpr size_t kBatch = size_t{1} << 20;
    static size_t pending = 0;  // only touched with the interpreter lock held
    pending += bytes;
    if (pending < kBatch) return;
    PyTraceMalloc_Track(0, 0, pending);
    pending = 0;
}
#endif

#ifdef PYPY_VERSION
KeptMemory::KeptMemory() : start_(allocated_bytes()) {}

void KeptMemory::report() const {
    const size_t now = allocated_bytes();
    if (now <= start_) return;
    const size_t kept = now - start_;
    add_memory_pressure(kept);
    constexpr size_t kLarge = size_t{32} << 20;
    if (kept >= kLarge && !PyErr_Occurred()) finish_major_collection(kept);

}
#else
KeptMemory::KeptMemory() = default;
void KeptMemory::report() const {}
#endif

}  // namespace py
