#pragma once
// The core's warnings. Nothing in the database fails: where something cannot
// be done as asked (an outline without an ear, a placement of an unknown
// cell) it says so in one line and goes on. Every such line goes through
// `warn`.
//
// What one operation (a read, a placement, a selection in the viewer) says
// is bounded: each distinct line is passed on at most `kShownPerLine` times,
// and the repeats held back are counted and summed up in one line when the
// operation ends,
//     Warning: 22369521 more "triangulation failed: ..." lines not shown
// so a small file that places a failing polygon millions of times prints a
// hundred lines, not millions, and the count stays exact.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace geo {

// How many times one operation passes on the same line.
inline constexpr uint64_t kShownPerLine = 100;

// Reports one warning line (without its newline). By default the line and a
// newline are written to standard error in one write, at once, so the line
// stays whole when other output interleaves; a handler installed on this
// thread gets it instead. Outside a `WarningBatch` the call is an operation
// of its own.
void warn(std::string_view line);

// Reports the same line `times` times, at a cost that does not depend on
// `times` (for counts worked out rather than met one by one). With
// `at_least`, `times` is a lower bound (a count given up on), and the
// summing-up line says "or more", as it does for a saturated count
// (UINT64_MAX).
void warn(std::string_view line, uint64_t times, bool at_least = false);

// The line that sums up `left_out` repeats of `line` held back ("N or more"
// when that is a lower bound).
std::string left_out_line(std::string_view line, uint64_t left_out, bool at_least = false);

// How many warnings a line passed on stands for: the repeats a summing-up
// line counts, 1 for any other line.
uint64_t warnings_in(std::string_view line);

// One operation's warnings: while the outermost batch on a thread lives,
// every line after the first kShownPerLine of the same text is held back;
// when it ends, one line per text held back says how many. Inner batches are
// part of the outer one. Must be destroyed on the thread that made it.
class WarningBatch {
public:
    WarningBatch();
    ~WarningBatch();
    WarningBatch(const WarningBatch&) = delete;
    WarningBatch& operator=(const WarningBatch&) = delete;
};

using WarningHandler = std::function<void(std::string_view line)>;

// While it lives, the warnings raised on this thread go to `handler` rather
// than to standard error (the lines passed on and the summing-up lines, as
// standard error would get them). Handlers nest: destroying one brings back
// the one before it. Must be destroyed on the thread that made it.
class ScopedWarningHandler {
public:
    explicit ScopedWarningHandler(WarningHandler handler);
    ~ScopedWarningHandler();
    ScopedWarningHandler(const ScopedWarningHandler&) = delete;
    ScopedWarningHandler& operator=(const ScopedWarningHandler&) = delete;

private:
    WarningHandler handler_;
    const WarningHandler* previous_;
};

}  // namespace geo
