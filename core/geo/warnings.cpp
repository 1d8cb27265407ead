/*
 * Sends a warning to the calling thread's innermost handler, else to stderr; scoped handlers chain
 * through saved pointers.
 */
#include "core/geo/warnings.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace geo {
namespace {

thread_local const WarningHandler* current_handler = nullptr;

}  // namespace

void warn(std::string_view line) {
    if (current_handler != nullptr) return (*current_handler)(line);
    // The usual lines are short: join line and newline on the stack.
    char buffer[256];
    // Strictly less leaves room for the newline: 255 bytes fit, 256 take the heap path.
    if (line.size() < sizeof buffer) {
        std::memcpy(buffer, line.data(), line.size());
        buffer[line.size()] = '\n';
        std::fwrite(buffer, 1, line.size() + 1, stderr);
        return;
    }
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

ScopedWarningHandler::ScopedWarningHandler(WarningHandler handler)
    : handler_(std::move(handler)), previous_(current_handler) {
    // Points into this object, so scopes must end in reverse order or a destroyed handler becomes
    // current.
    current_handler = &handler_;
}

ScopedWarningHandler::~ScopedWarningHandler() { current_handler = previous_; }

}  // namespace geo
