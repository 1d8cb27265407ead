#pragma once
// What the Ui facade keeps between its calls, per window or offscreen context: panel widths, the row being laid out,
// the headers open, and what OffscreenUi asks of a frame for tests. Only toolkit files include it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "viewer/toolkit/fonts.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

struct UiState {
    const Fonts* fonts = nullptr;
    ImVec2 display;                                     // window size in points
    float left_edge = 0;                                // where the next left panel starts this frame
    float right_edge = 0;                               // where the next right panel ends this frame
    std::unordered_map<ImGuiID, float> panel_widths;    // per panel id: its width in points
    std::unordered_map<ImGuiID, float> content_heights; // per scroll area: its content height last frame
    float splitter_grab = 0;                            // pointer x minus the dragged splitter's left edge
    bool in_row = false;                                // inside Ui::horizontal
    bool row_started = false;                           // the row has an item: the next one goes beside it
    std::vector<std::pair<bool, bool>> open_headers;    // per header begun and not ended: in_row, row_started
    float pending_skip = 0;                             // height skipped since the last widget drawn
    size_t headers_drawn = 0;                           // this frame: collapsing headers drawn
    size_t headers_skipped = 0;                         // this frame: collapsing headers laid out, not drawn
    size_t deepest_open = 0;                            // this frame: most headers open at once
    std::string label;                                  // scratch: labels as C strings
    std::string shown_text;                             // scratch: texts cut to what a widget draws (shown)
    // Set by OffscreenUi for tests.
    bool open_every_header = false;
    const std::function<bool(std::string_view)>* open_if = nullptr;  // headers to open as a click would
    bool clip = true;                                   // false: every row counts as in view
    float test_scroll = -1;                             // where scroll areas are scrolled to, when >= 0
    std::vector<OffscreenUi::Frame::Widget>* drawn = nullptr;  // widgets drawn
    std::vector<std::string_view> areas;                // the scroll areas around the next widget, while recording
    std::vector<OffscreenUi::Frame::Area>* areas_seen = nullptr;  // each scroll area

    Ui ui() { return Ui(*this); }

    void begin_frame(ImVec2 size) {
        display = size;
        left_edge = 0;
        right_edge = size.x;
        in_row = row_started = false;
        open_headers.clear();
        pending_skip = 0;
        areas.clear();
        headers_drawn = headers_skipped = deepest_open = 0;
    }

    // Takes the height skipped since the last widget, in one item (the region's content ends below it).
    void flush() {
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        if (pending_skip > spacing) ImGui::Dummy({0, pending_skip - spacing});
        pending_skip = 0;
    }

    // Puts the next item beside the previous one inside a row, or below what was skipped.
    void place() {
        if (pending_skip > 0) flush();
        if (in_row && std::exchange(row_started, true)) ImGui::SameLine();
    }

    // For tests: what is about to be drawn, with the top of its row in the region's content.
    void note(std::string_view text) {
        if (drawn) drawn->push_back({std::string(areas.empty() ? "" : areas.back()), std::string(text), ImGui::GetCursorPosY()});
    }

    // ImGui formats a header's text into a buffer of 3,072 bytes, and reserves four vertices for each byte of a
    // text it draws: a widget's text is cut to this, which keeps both in bounds (a panel is never wide enough to
    // show that much of a line).
    static constexpr size_t kWidgetTextBytes = 3000;

    // `text` as a widget draws it in the current font: runs of stacked marks cut, and at most kWidgetTextBytes.
    std::string_view shown(std::string_view text) {
        return bounded_text(*ImGui::GetFont(), text, kWidgetTextBytes, shown_text);
    }

    // ImGui reads "##" in a label as the start of a hidden id; a zero-width space between the two keeps the text
    // literal (the id, derived from the label, still differs from any real "##" label). A text cut to what the
    // widget shows keeps its whole self as the id, after "###", so that two long labels alike in what they show
    // stay two widgets.
    const char* c_label(std::string_view text) {
        const std::string_view visible = shown(text);
        label.clear();
        append_literal(visible);
        if (visible.size() != text.size()) {
            if (!label.empty() && label.back() == '#') label += kZeroWidthSpace;  // the text shown ends before "###"
            label += "###";
            append_literal(text);
        }
        return label.c_str();
    }

    static constexpr const char* kZeroWidthSpace = "\xE2\x80\x8B";
    // Appends `text` to `label` with a zero-width space in every "##" it makes, one it starts with a '#' of the
    // label's own included.
    void append_literal(std::string_view text) {
        const size_t start = label.empty() ? 0 : label.size() - 1;
        label.append(text);
        for (size_t at = label.find("##", start); at != std::string::npos; at = label.find("##", at + 4)) {
            label.insert(at + 1, kZeroWidthSpace);
        }
    }

    // Runs a body as a column of its own: rows do not leak into nested regions, nor out of them.
    void column(Body body) {
        const bool saved_in_row = std::exchange(in_row, false);
        const bool saved_started = row_started;
        struct Restore {
            UiState& s;
            bool in_row, started;
            ~Restore() { s.in_row = in_row, s.row_started = started; }
        } restore{*this, saved_in_row, saved_started};
        body();
    }
};

}  // namespace viewer
