#pragma once
// Letting the interpreter's signal handlers run while C++ code waits with the
// interpreter lock held (a window open, a read from a silent pipe).
//
// The interpreter's own C handler only takes note of a signal; its Python
// handler (for SIGINT, the one raising KeyboardInterrupt) runs once the
// interpreter is asked to run the handlers of the signals noted. That handler
// is installed without SA_RESTART, on CPython and PyPy alike, so the signal
// also cuts a blocking call short (EINTR), and the waiting code can ask at
// once.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>

namespace py {

// One wait's view of the signals: `check` runs the Python handlers of the
// signals noted since it last ran and says whether one raised, leaving that
// exception set; once one has, it says so again without running any more.
// Pass `hook()` to the waiting code for no longer than this object lives,
// then throw ErrorAlreadySet when `raised()`.
//
// Handlers run only on the main thread: elsewhere `check` is always false,
// unless made with OffMainThread::InterruptsWatched. Then, on a thread
// other than the main one, `check` says whether SIGINT (Ctrl+C) came since
// this object was made, without running anything and with no exception set
// (`raised()` stays false): the interpreter has noted the signal as ever, and
// its handler runs on the main thread once the waiting code has returned and
// that thread runs again. Made and destroyed on the waiting thread, with the
// interpreter lock held.
class SignalCheck {
public:
    enum class OffMainThread { Unwatched, InterruptsWatched };
    explicit SignalCheck(OffMainThread off_main_thread = OffMainThread::Unwatched);
    ~SignalCheck();
    SignalCheck(const SignalCheck&) = delete;
    SignalCheck& operator=(const SignalCheck&) = delete;

    bool check();
    bool raised() const { return raised_; }
    std::function<bool()> hook() {
        return [this] { return check(); };
    }

private:
    bool watching_ = false;  // off the main thread, with SIGINT watched
    bool raised_ = false;
};

}  // namespace py
