#include "python/signals.hpp"

#include "python/binding.hpp"

namespace py {
namespace {

#ifdef PYPY_VERSION
// PyPy's PyErr_CheckSignals is there but does nothing (its emulated C API
// leaves it unwritten), and the interpreter runs the handlers of noted
// signals only between bytecodes or where one of its own functions asks.
// signal.pthread_kill asks, after sending its signal, as CPython's does: the
// signal may have been for the calling thread. Signal 0 sends nothing, so
// the call only runs the handlers. -1, with the exception set, when one
// raised (or the call failed), as PyErr_CheckSignals.
int run_signal_handlers() {
    static PyObject* pthread_kill = nullptr;  // kept for the life of the process, like the module itself
    if (pthread_kill == nullptr) {
        Ref module = Ref::steal(PyImport_ImportModule("signal"));
        pthread_kill = module ? PyObject_GetAttrString(module.get(), "pthread_kill") : nullptr;
        if (pthread_kill == nullptr) return -1;  // with the lookup's exception set
    }
    Ref done = Ref::steal(
        PyObject_CallFunction(pthread_kill, "li", static_cast<long>(PyThread_get_thread_ident()), 0));
    return done ? 0 : -1;
}
#else
int run_signal_handlers() { return PyErr_CheckSignals(); }
#endif

}  // namespace

bool SignalCheck::check() {
    if (!raised_) raised_ = run_signal_handlers() != 0;
    return raised_;
}

}  // namespace py
