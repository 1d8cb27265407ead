// The Ui facade over ImGui's widgets: side panels with their splitters, rows, scroll areas laying out only the rows
// in view, collapsing headers, labels and buttons.

#include "viewer/toolkit/ui_state.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>  // TreeNodeBehaviorIsOpen, TreePushOverrideID: headers laid out without drawing
#include <imgui_stdlib.h>

#include "viewer/toolkit/painter.hpp"

namespace viewer {
namespace {

constexpr float kMinPanelWidth = 96;     // points: a side panel is never narrower
constexpr float kSplitterWidth = 5;      // points: the draggable bar between a side panel and the canvas

Rect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return {{min.x, min.y}, {max.x, max.y}};
}

Response item_response(bool clicked, bool changed) {
    return {clicked, changed, ImGui::IsItemHovered(), item_rect()};
}

// Scope guards for ImGui's begin/end pairs, so an exception from a body leaves the stacks balanced.
struct PopId {
    ~PopId() { ImGui::PopID(); }
};
struct EndChild {
    ~EndChild() { ImGui::EndChild(); }
};

}  // namespace

void Ui::side_panel(Side side, std::string_view id, float default_width, Body body) {
    UiState& s = state_;
    ImGui::PushID(id.data(), id.data() + id.size());
    PopId pop_id;
    float& width = s.panel_widths.try_emplace(ImGui::GetID("##panel"), std::max(default_width, kMinPanelWidth))
                       .first->second;
    const float height = s.display.y;
    const bool left = side == Side::Left;
    // Where the splitter bar starts for a panel of width w, given the space that earlier panels left.
    auto bar_x = [&](float w) { return left ? s.left_edge + w : s.right_edge - w - kSplitterWidth; };
    // Shown no wider than the window allows, but the remembered width stays what the user chose.
    const float room = std::max(kMinPanelWidth, s.right_edge - s.left_edge - kSplitterWidth);
    float shown = std::min(width, room);

    ImGui::SetCursorScreenPos({bar_x(shown), 0});
    ImGui::InvisibleButton("##splitter", {kSplitterWidth, std::max(height, 1.0f)});
    if (ImGui::IsItemActivated()) s.splitter_grab = ImGui::GetIO().MousePos.x - bar_x(shown);
    const bool dragging = ImGui::IsItemActive();
    if (dragging) {
        const float x = ImGui::GetIO().MousePos.x - s.splitter_grab;
        width = std::max(kMinPanelWidth, left ? x - s.left_edge : s.right_edge - kSplitterWidth - x);
        shown = std::min(width, room);
    }
    if (dragging || ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    const float bar = bar_x(shown);
    ImGui::GetWindowDrawList()->AddRectFilled({bar, 0}, {bar + kSplitterWidth, height},
                                              dragging || ImGui::IsItemHovered() ? kSplitterHot : kSplitterIdle);

    const float panel_x = left ? s.left_edge : bar + kSplitterWidth;
    if (left) {
        s.left_edge = bar + kSplitterWidth;
    } else {
        s.right_edge = bar;
    }
    ImGui::SetCursorScreenPos({panel_x, 0});
    ImGui::BeginChild("##panel", {shown, std::max(height, 1.0f)}, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    EndChild end_child;
    s.column(body);
    s.flush();
}

void Ui::horizontal(Body body) {
    UiState& s = state_;
    s.place();
    const bool saved_in_row = std::exchange(s.in_row, true);
    const bool saved_started = std::exchange(s.row_started, false);
    ImGui::BeginGroup();
    struct End {
        UiState& s;
        bool in_row, started;
        ~End() {
            ImGui::EndGroup();
            s.in_row = in_row;
            s.row_started = started;
        }
    } end{s, saved_in_row, saved_started};
    body();
}

void Ui::id_scope(std::string_view id, Body body) {
    ImGui::PushID(id.data(), id.data() + id.size());
    PopId pop_id;
    body();
}

void Ui::scroll_area(std::string_view id, float max_height, Body body) {
    UiState& s = state_;
    s.place();
    ImGui::PushID(id.data(), id.data() + id.size());
    PopId pop_id;
    const ImGuiID key = ImGui::GetID("##scroll");
    const float limit = max_height > 0 ? max_height : std::max(ImGui::GetContentRegionAvail().y, 3 * frame_height());
    // ImGui needs the height before the content exists, so it is last frame's content height (the first frame
    // takes the limit; the frames drawn after each input settle it).
    const auto known = s.content_heights.find(key);
    const float height = known == s.content_heights.end() ? limit : std::min(limit, known->second);
    ImGui::BeginChild("##scroll", {0, std::max(height, 1.0f)}, false);
    EndChild end_child;
    if (s.test_scroll >= 0) ImGui::SetScrollY(s.test_scroll);
    if (s.drawn) s.areas.push_back(id);
    struct Leave {
        UiState& s;
        ~Leave() {
            if (s.drawn) s.areas.pop_back();
        }
    } leave{s};
    s.column(body);
    s.flush();
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    s.content_heights[key] = std::max(content, 0.0f);
    if (s.areas_seen) {
        const float top = ImGui::GetScrollY();
        s.areas_seen->push_back({std::string(id), content, top, top + ImGui::GetWindowHeight()});
    }
}

Response Ui::collapsing(std::string_view text, std::string_view id, bool default_open, Body body) {
    Response response;
    if (begin_collapsing(text, id, default_open, response)) {
        struct End {
            Ui& ui;
            ~End() { ui.end_collapsing(); }
        } end{*this};
        body();
    }
    return response;
}

bool Ui::begin_collapsing(std::string_view text, std::string_view id, bool default_open, Response& response) {
    UiState& s = state_;
    s.place();
    s.label.assign(id.empty() ? text : id);
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_FramePadding;
    // Opening every header as if it were new leaves ImGui's state alone: setting each one's state would insert a
    // million entries into a sorted list, one at a time.
    if (default_open || s.open_every_header) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    if (s.open_if && (*s.open_if)(text)) ImGui::SetNextItemOpen(true);
    s.note(text);
    // The text goes through the format so that "##" in it is shown, not read as an id.
    const std::string_view shown = s.shown(text);
    const bool open = ImGui::TreeNodeEx(s.label.c_str(), flags, "%.*s", static_cast<int>(shown.size()), shown.data());
    response = item_response(ImGui::IsItemToggledOpen(), false);
    ++s.headers_drawn;
    // The body is a column of its own, as in `column`: rows do not leak into it, nor out of it.
    if (open) {
        s.open_headers.emplace_back(std::exchange(s.in_row, false), s.row_started);
        s.deepest_open = std::max(s.deepest_open, s.open_headers.size());
    }
    return open;
}

bool Ui::begin_checked_collapsing(std::string_view text, std::string_view id, bool default_open, bool& checked,
                                  Response& response, Response& check) {
    UiState& s = state_;
    s.place();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The header's text starts where a header with frame padding puts it, after the arrow; spaces in front of it
    // leave room for the box, which is drawn over the header once it is laid out.
    const float box_x = start.x + ImGui::GetFontSize() + 2 * style.FramePadding.x;
    const float room = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
    const float space = std::max(ImGui::CalcTextSize(" ").x, 1.0f);
    const int spaces = static_cast<int>(std::ceil(room / space));
    s.label.assign(id.empty() ? text : id);
    ImGuiTreeNodeFlags flags =
        ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_FramePadding | ImGuiTreeNodeFlags_AllowItemOverlap;
    if (default_open || s.open_every_header) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    if (s.open_if && (*s.open_if)(text)) ImGui::SetNextItemOpen(true);
    s.note(text);
    const ImGuiID key = ImGui::GetID(s.label.c_str());
    const std::string_view shown = s.shown(text);
    const bool open = ImGui::TreeNodeEx(s.label.c_str(), flags, "%*s%.*s", spaces, "", static_cast<int>(shown.size()),
                                        shown.data());
    response = item_response(ImGui::IsItemToggledOpen(), false);
    ++s.headers_drawn;
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({box_x, start.y});
    ImGui::PushID(static_cast<int>(key));
    const bool changed = ImGui::Checkbox("##shown", &checked);
    check = item_response(changed, changed);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(after);
    if (open) {
        s.open_headers.emplace_back(std::exchange(s.in_row, false), s.row_started);
        s.deepest_open = std::max(s.deepest_open, s.open_headers.size());
    }
    return open;
}

bool Ui::skip_collapsing(std::string_view text, std::string_view id, bool default_open) {
    UiState& s = state_;
    s.label.assign(id.empty() ? text : id);
    // The id and the open state as TreeNodeEx finds them; an open header pushes its id, as TreeNodeEx does, so
    // that the widgets of its body get the ids they would have under the drawn header.
    const ImGuiID key = ImGui::GetID(s.label.c_str());
    const bool open = s.open_every_header ||
                      ImGui::TreeNodeBehaviorIsOpen(key, default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    s.pending_skip += header_height();
    ++s.headers_skipped;
    if (open) {
        ImGui::TreePushOverrideID(key);
        s.open_headers.emplace_back(std::exchange(s.in_row, false), s.row_started);
        s.deepest_open = std::max(s.deepest_open, s.open_headers.size());
    }
    return open;
}

void Ui::end_collapsing() {
    UiState& s = state_;
    if (s.open_headers.empty()) return;  // unbalanced: nothing of ours is open
    ImGui::TreePop();
    std::tie(s.in_row, s.row_started) = s.open_headers.back();
    s.open_headers.pop_back();
}

void Ui::heading(std::string_view text) {
    state_.place();
    ImGui::PushFont(state_.fonts->heading);
    const std::string_view shown = state_.shown(text);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopFont();
}

void Ui::label(std::string_view text) {
    state_.place();
    state_.note(text);
    if (state_.in_row) ImGui::AlignTextToFramePadding();  // level with fields and buttons in the same row
    const std::string_view shown = state_.shown(text);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
}

void Ui::small_label(std::string_view text) {
    state_.place();
    state_.note(text);
    ImGui::PushFont(state_.fonts->small);
    ImGui::PushStyleColor(ImGuiCol_Text, kSmallText);
    const std::string_view shown = state_.shown(text);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void Ui::separator() {
    state_.place();
    ImGui::Separator();
}

Response Ui::checkbox(std::string_view label, bool& value) {
    state_.place();
    const bool changed = ImGui::Checkbox(state_.c_label(label), &value);
    return item_response(changed, changed);
}

Response Ui::text_field(std::string_view id, std::string& value, float width) {
    state_.place();
    state_.label.assign("##");
    state_.label.append(id);
    ImGui::SetNextItemWidth(width > 0 ? width : -FLT_MIN);
    const bool changed = ImGui::InputText(state_.label.c_str(), &value);
    return item_response(ImGui::IsItemClicked(ImGuiMouseButton_Left), changed);
}

Response Ui::button(std::string_view label) {
    state_.place();
    const bool clicked = ImGui::Button(state_.c_label(label));
    return item_response(clicked, false);
}

Response Ui::selectable_button(std::string_view label, bool selected) {
    state_.place();
    state_.note(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? style.Colors[ImGuiCol_Header] : style.Colors[ImGuiCol_Button]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          selected ? style.Colors[ImGuiCol_HeaderActive] : style.Colors[ImGuiCol_ButtonHovered]);
    const bool clicked = ImGui::Button(state_.c_label(label));
    ImGui::PopStyleColor(2);
    return item_response(clicked, false);
}

Response Ui::selectable_label(std::string_view label, bool selected) {
    state_.place();
    state_.note(label);
    const bool clicked = ImGui::Selectable(state_.c_label(label), selected);
    return item_response(clicked, false);
}

Response Ui::swatch(Rgba colour, float size, float corner_radius) {
    state_.place();
    const float side = std::max(size, 1.0f);
    // In a row with framed widgets the square takes their height and sits centred on it.
    const float height = state_.in_row ? std::max(side, ImGui::GetFrameHeight()) : side;
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({side, height});
    at.y += std::floor((height - side) / 2);
    const ImVec2 max{at.x + side, at.y + side};
    ImGui::GetWindowDrawList()->AddRectFilled(at, max, to_imgui(colour), corner_radius);
    return {false, false, ImGui::IsItemHovered(), {{at.x, at.y}, {max.x, max.y}}};
}

Response Ui::pattern_swatch(Rgba fill, Rgba frame, std::span<const uint32_t> rows, int width, float size) {
    state_.place();
    const float side = std::max(std::floor(size), 3.0f);
    const float height = state_.in_row ? std::max(side, ImGui::GetFrameHeight()) : side;
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({side, height});
    at.x = std::floor(at.x);
    at.y = std::floor(at.y + (height - side) / 2);
    const ImVec2 max{at.x + side, at.y + side};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int inner = static_cast<int>(side) - 2;
    width = std::clamp(width, 1, 32);
    if (!rows.empty()) {
        // Each row's runs of set bits as one rectangle, one point per bit, the pattern starting at the top left.
        const ImU32 colour = to_imgui(fill);
        for (int y = 0; y < inner; ++y) {
            const uint32_t bits = rows[static_cast<size_t>(y) % rows.size()];
            int x = 0;
            while (x < inner) {
                if ((bits >> (x % width) & 1u) == 0) {
                    ++x;
                    continue;
                }
                const int from = x;
                while (x < inner && (bits >> (x % width) & 1u) != 0) ++x;
                const float y0 = at.y + 1 + static_cast<float>(y);
                dl->AddRectFilled({at.x + 1 + static_cast<float>(from), y0}, {at.x + 1 + static_cast<float>(x), y0 + 1},
                                  colour);
            }
        }
    }
    dl->AddRect(at, max, to_imgui(frame), 0, 0, 1);
    return {false, false, ImGui::IsItemHovered(), {{at.x, at.y}, {max.x, max.y}}};
}

void Ui::outline(Rect rect, float width, Rgba colour) {
    if (!(width > 0)) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathRect(to_imgui(rect.min), to_imgui(rect.max));
    dl->PathStroke(to_imgui(colour), ImDrawFlags_Closed, width);
}

float Ui::available_width() const {
    // Inside a row the next item goes beside the last one; SameLine is idempotent, so the item's own placement
    // lands on the same spot.
    if (state_.in_row && state_.row_started) ImGui::SameLine();
    return ImGui::GetContentRegionAvail().x;
}

float Ui::frame_height() const { return ImGui::GetFrameHeight(); }

float Ui::header_height() const { return ImGui::GetFrameHeightWithSpacing(); }

float Ui::label_height() const { return ImGui::GetTextLineHeightWithSpacing(); }

float Ui::small_label_height() const { return state_.fonts->small->FontSize + ImGui::GetStyle().ItemSpacing.y; }

float Ui::button_height() const { return ImGui::GetFrameHeightWithSpacing(); }

Ui::Span Ui::view_span() const {
    if (!state_.clip) return {-FLT_MAX, FLT_MAX};
    const float next = ImGui::GetCursorScreenPos().y + state_.pending_skip;
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    return {dl->GetClipRectMin().y - next, dl->GetClipRectMax().y - next};
}

void Ui::skip(float height) {
    if (height > 0) state_.pending_skip += height;
}

bool Ui::every_header_open() const { return state_.open_every_header; }

}  // namespace viewer
