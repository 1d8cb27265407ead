/*
 * Runs a design in a viewer window and turns widget rectangles into text lines for a file
 * descriptor. launch_viewer fills the window options, hands the design to a LayoutViewer and
 * returns what run_window returns. The line reporter builds each line in a buffer and writes it
 * whole, and stays silent after a failure.
 */
#include "viewer/launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <utility>

#include "viewer/toolkit/toolkit.hpp"

namespace viewer {
namespace {

void append_number(std::string& line, float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    line += ' ';
    line.append(text, end);
}

// Writes all of `line` unless the descriptor refuses it.
bool write_all(int fd, std::string_view line) {
    while (!line.empty()) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A pipe may accept only part of the line; the next round sends the rest.
        line.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> launch_viewer(db::Design design, std::optional<db::CellId> cell, bool fit,
                                         std::function<bool()> interrupted, WidgetReporter report_widgets,
                                         bool tidy_labels) {
    WindowOptions options;
    options.title = "GDS Layout Viewer (via Python)";
    options.width = 1200;
    options.height = 800;
    // Gathered before the design is moved into the viewer below.
    options.fonts.extra_glyphs = design_glyphs(design);
    options.interrupted = std::move(interrupted);
    LayoutViewer viewer(std::move(design));
    if (cell) viewer.set_selected_cell(*cell);
    viewer.fit_next_frame = fit;
    viewer.widget_reporter = std::move(report_widgets);
    viewer.tidy_labels = tidy_labels;
    return run_window(options, viewer);
}

WidgetReporter report_widget_lines(int fd) {
    // Shared by the reporter's copies, so that a failed write stops them all.
    auto failed = std::make_shared<bool>(false);
    return [fd, failed, line = std::string()](std::string_view name, const Rect& rect) mutable {
        if (*failed) return;
        line.assign("rect ");
        // Where char is signed, UTF-8 bytes from 0x80 up would without the cast be negative and
        // become "?".
        for (const char c : name) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        append_number(line, rect.min.x);
        append_number(line, rect.min.y);
        append_number(line, rect.max.x);
        append_number(line, rect.max.y);
        line += '\n';
        if (!write_all(fd, line)) *failed = true;
    };
}

}  // namespace viewer
