#include "core/geo/warnings.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace geo {
namespace {

thread_local const WarningHandler* current_handler = nullptr;

// The open batches of this thread and what the outermost has seen: how often
// each text was passed on and how often held back. Texts are few per
// operation (a handful of kinds), so the map stays small.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct Seen {
    uint64_t shown = 0;
    uint64_t left_out = 0;
    bool at_least = false;  // a count was given as a lower bound, or saturated: so is left_out
};
struct Batches {
    unsigned depth = 0;
    std::unordered_map<std::string, Seen, TextHash, std::equal_to<>> seen;
    std::vector<std::string> held_back;  // texts with repeats held back, in the order first held back
};
thread_local Batches batches;

void deliver(std::string_view line) {
    if (current_handler != nullptr) return (*current_handler)(line);
    // The usual lines are short: join line and newline on the stack.
    char buffer[256];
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

}  // namespace

std::string left_out_line(std::string_view line, uint64_t left_out, bool at_least) {
    at_least = at_least || left_out == std::numeric_limits<uint64_t>::max();
    return "Warning: " + std::to_string(left_out) + (at_least ? " or" : "") + " more \"" + std::string(line) +
           "\" lines not shown";
}

uint64_t warnings_in(std::string_view line) {
    constexpr std::string_view kHead = "Warning: ", kTail = "\" lines not shown";
    if (!line.starts_with(kHead) || !line.ends_with(kTail)) return 1;
    uint64_t n = 0;
    size_t i = kHead.size();
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) n = n * 10 + static_cast<uint64_t>(line[i] - '0');
    return line.substr(i).starts_with(" more \"") || line.substr(i).starts_with(" or more \"") ? n : 1;
}

void warn(std::string_view line) { warn(line, 1); }

void warn(std::string_view line, uint64_t times, bool at_least) {
    if (times == 0 && !at_least) return;
    const WarningBatch operation;  // a call outside any batch is one by itself
    auto it = batches.seen.find(line);
    if (it == batches.seen.end()) it = batches.seen.emplace(std::string(line), Seen{}).first;
    Seen& seen = it->second;
    const uint64_t shown = std::min(times, kShownPerLine - seen.shown);
    seen.shown += shown;
    // A lower bound is summed up even when every line counted was shown:
    // there may be more.
    if (times > shown || at_least) {
        if (seen.left_out == 0 && !seen.at_least) batches.held_back.push_back(it->first);
        const uint64_t more = times - shown;
        constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
        seen.at_least = seen.at_least || at_least || times == kMost;
        seen.left_out = seen.left_out > kMost - more ? kMost : seen.left_out + more;
    }
    // `seen` may move if a handler warns in turn: deliver last.
    for (uint64_t i = 0; i < shown; ++i) deliver(line);
}

WarningBatch::WarningBatch() { ++batches.depth; }

WarningBatch::~WarningBatch() {
    if (--batches.depth != 0) return;
    // Taken out first, so that a handler warning in turn starts afresh.
    std::vector<std::string> held_back = std::move(batches.held_back);
    auto seen = std::move(batches.seen);
    batches.held_back.clear();
    batches.seen.clear();
    try {
        for (const std::string& line : held_back) {
            const Seen& counted = seen.at(line);
            // A lower bound of none, where counting stopped before anything
            // was left out, says nothing: no line for it.
            if (counted.left_out == 0) continue;
            deliver(left_out_line(line, counted.left_out, counted.at_least));
        }
    } catch (...) {
        // A handler that throws loses the summing-up; the operation is over anyway.
    }
}

ScopedWarningHandler::ScopedWarningHandler(WarningHandler handler)
    : handler_(std::move(handler)), previous_(current_handler) {
    // Points into this object, so scopes must end in reverse order or a destroyed handler becomes
    // current.
    current_handler = &handler_;
}

ScopedWarningHandler::~ScopedWarningHandler() { current_handler = previous_; }

}  // namespace geo
