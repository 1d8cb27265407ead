#pragma once
// The core's warnings. Nothing in the database fails: where something cannot
// be done as asked (an outline without an ear, a placement of an unknown
// cell) it says so in one line and goes on. Every such line goes through
// `warn`.

#include <functional>
#include <string_view>

namespace geo {

// Reports one warning line (without its newline). By default the line and a
// newline are written to standard error in one write, at once, so the line
// stays whole when other output interleaves; a handler installed on this
// thread gets it instead.
void warn(std::string_view line);

using WarningHandler = std::function<void(std::string_view line)>;

// While it lives, the warnings raised on this thread go to `handler` rather
// than to standard error. Handlers nest: destroying one brings back the one
// before it. Must be destroyed on the thread that made it.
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
