#include "python/signals.hpp"

#include <signal.h>

#include <atomic>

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

// Whether the calling thread is the interpreter's main one, the only one its
// signal handlers run on. When that cannot be told, it is taken to be.
bool on_main_thread() {
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    Ref main = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
    Ref ident = main ? Ref::steal(PyObject_GetAttrString(main.get(), "ident")) : Ref();
    const unsigned long main_ident = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    if (!ident || PyErr_Occurred()) {
        PyErr_Clear();
        return true;
    }
    return main_ident == PyThread_get_thread_ident();
}

// Off the main thread, SIGINT is watched by a handler of this module's in
// front of the interpreter's: it notes the signal here, for the waiting code
// to read, and passes it on, so that the interpreter notes it too and its
// Python handler runs on the main thread as soon as that thread runs again.
// One wait at a time watches (the window allows one at a time anyway).
std::atomic<bool> g_watching{false};
volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_interpreters;  // the handler found, called after ours and put back after the wait

void on_interrupt(int signum, siginfo_t* info, void* context) {
    g_interrupted = 1;
    if (g_interpreters.sa_flags & SA_SIGINFO) {
        g_interpreters.sa_sigaction(signum, info, context);
    } else if (g_interpreters.sa_handler != SIG_DFL && g_interpreters.sa_handler != SIG_IGN) {
        g_interpreters.sa_handler(signum);
    }
}

// Puts on_interrupt in front of the interpreter's SIGINT handler; false, with
// nothing changed, when the interpreter has none (SIGINT ignored, or left to
// end the process), or another wait watches already.
bool watch_interrupts() {
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return false;
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!handled || g_watching.exchange(true)) return false;
    g_interpreters = current;
    g_interrupted = 0;
    struct sigaction ours {};
    ours.sa_sigaction = on_interrupt;
    ours.sa_mask = current.sa_mask;
    // Without SA_RESTART, as the interpreters install theirs: the signal cuts a blocking wait short.
    ours.sa_flags = SA_SIGINFO;
    if (sigaction(SIGINT, &ours, nullptr) != 0) {
        g_watching = false;
        return false;
    }
    return true;
}

void stop_watching_interrupts() {
    sigaction(SIGINT, &g_interpreters, nullptr);
    g_watching = false;
}

}  // namespace

SignalCheck::SignalCheck(OffMainThread off_main_thread)
    : watching_(off_main_thread == OffMainThread::InterruptsWatched && !on_main_thread() && watch_interrupts()) {}

SignalCheck::~SignalCheck() {
    if (watching_) stop_watching_interrupts();
}

bool SignalCheck::check() {
    if (watching_) return g_interrupted != 0;
    if (!raised_) raised_ = run_signal_handlers() != 0;
    return raised_;
}

}  // namespace py
