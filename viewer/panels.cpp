// The two side panels: the navigator on the left (cell list, hierarchy tree,
// display toggles, layers, help) and the design inspector on the right. What
// they show is worked out in viewer/panel_rows.cpp; this file lays it out.

#include <algorithm>
#include <charconv>
#include <set>

#include "viewer/app.hpp"
#include "viewer/layer_list.hpp"
#include "viewer/panel_rows.hpp"

namespace viewer {
namespace {

constexpr Rgba kSelectedHeaderOutline = Rgba::opaque(173, 216, 230);

// The controls of the canvas's tools (viewer/canvas_tools.hpp), after the
// viewport's own.
constexpr const char* kMoreInstructions[] = {
    "- Click: Select, Esc: Clear",
    "- Shift + Drag: Zoom to box",
    "- Arrows: Move, +/-: Zoom",
    "- B: Back to the last view",
    "- R: Ruler (click, click)",
    "- D: Descend, U: Up",
};

Rgba colour_of(const db::LayerStyle& style) { return Rgba::opaque(style.color.r, style.color.g, style.color.b); }

// A short id made from a number, without allocating: rows that may show the
// same text (two cells of one name, two styles of one name) each get a scope
// of their own so that they do not share widget state.
class NumberId {
public:
    explicit NumberId(uint64_t n) {
        size_ = static_cast<size_t>(std::to_chars(text_, text_ + sizeof text_, n).ptr - text_);
    }
    explicit NumberId(db::CellId id) : NumberId(id.number() ? uint64_t{*id.number()} + 1 : 0) {}
    std::string_view view() const { return {text_, size_}; }

private:
    char text_[24];
    size_t size_ = 0;
};

// Lists shorter than this are laid out row by row; longer ones pass over
// closed rows out of view in one step.
constexpr size_t kLongList = 64;

// Whether a widget `height` points tall, placed next, is seen.
bool in_view(const Ui::Span& view, float height) { return view.top < height && view.bottom > 0; }

// Of the closed items [from, open) of a list, the first that `view` may
// show: `open` when the view ends above them, the first reaching its top
// when it starts below them.
size_t first_to_lay_out(const Ui::Span& view, const RowIndex& rows, size_t from, size_t open, float row_height,
                        float header_height) {
    if (view.bottom <= 0) return open;
    if (view.top > 0) return first_reaching(rows, from, open, view.top, row_height, header_height);
    return from;
}

}  // namespace

void LayoutViewer::panels(Ui& ui) {
    start_frame();
    ++panel_frame_;
    ui.side_panel(Side::Left, "left_panel", 200, [&] { draw_left_panel(ui); });
    ui.side_panel(Side::Right, "right_panel", 300, [&] { draw_right_panel(ui); });
}

const std::vector<LayoutViewer::CellEntry>& LayoutViewer::sorted_cells() {
    if (!sorted_cells_) sorted_cells_ = cells_by_name(design.library);
    return *sorted_cells_;
}

const std::vector<LayoutViewer::CellRow>& LayoutViewer::cell_list_rows() {
    const bool same_cells = cell_rows_made_ && cell_rows_filter_ == cell_filter && cell_rows_top_cells_ == top_cells;
    if (!same_cells) {
        cell_rows(sorted_cells(), top_cells, selected_cell, cell_filter, cell_rows_);
        cell_rows_made_ = true;
        cell_rows_filter_ = cell_filter;
        cell_rows_top_cells_ = top_cells;
    } else if (cell_rows_selected_ != selected_cell) {
        for (CellRow& row : cell_rows_) row.selected = selected_cell == row.id;
    }
    cell_rows_selected_ = selected_cell;
    return cell_rows_;
}

void LayoutViewer::report_widget(std::string_view kind, std::string_view name, const Rect& rect) {
    if (!widget_reporter) return;
    report_name_.assign(kind);
    report_name_.append(name);
    ReportedWidget& last = reported_widgets_[report_name_];
    if (last.frame == panel_frame_) return;
    const bool moved = last.frame == 0 || last.rect != rect;
    last = {rect, panel_frame_};
    if (moved) widget_reporter(report_name_, rect);
}

void LayoutViewer::set_show_instance_origins(bool on) {
    if (on == show_instance_origins) return;
    show_instance_origins = on;
    if (!selected_cell) return;
    render_cache.clear();
    recursive_build_cache(*selected_cell, geo::Translate{});
}

void LayoutViewer::draw_left_panel(Ui& ui) {
    ui.heading("Cells");
    ui.horizontal([&] {
        ui.label("Filter:");
        // Leaves room for the clear button on the same line.
        const Response field = ui.text_field("cell_filter", cell_filter, ui.available_width() - ui.frame_height() - 8);
        report_widget("filter", "", field.rect);
        const Response clear = ui.button("x");
        report_widget("clear", "", clear.rect);
        if (clear.clicked) cell_filter.clear();
    });

    ui.separator();
    ui.id_scope("cell_list_scroll", [&] { ui.scroll_area("cell_list", 300, [&] { draw_cell_selector(ui); }); });

    ui.separator();
    ui.label("Hierarchy:");
    ui.id_scope("cell_hier_scroll", [&] {
        ui.scroll_area("cell_hier", 200, [&] {
            std::optional<db::CellId> clicked;
            draw_hierarchy(ui, clicked);
            if (clicked) set_selected_cell(*clicked);
        });
    });

    ui.separator();
    report_widget("toggle:", "Show DRC Boundaries", ui.checkbox("Show DRC Boundaries", show_drc_boundaries).rect);
    bool origins = show_instance_origins;
    const Response origins_box = ui.checkbox("Show Instance Origins", origins);
    report_widget("toggle:", "Show Instance Origins", origins_box.rect);
    if (origins_box.changed) set_show_instance_origins(origins);

    ui.separator();
    ui.heading("Layers");
    ui.scroll_area("layers", 0, [&] { draw_layer_list(ui); });

    ui.separator();
    ui.checkbox("Show Texts", show_texts);
    // The depth limit: "-" from every level shows one level less than the
    // deepest, "+" up to the deepest shows every level again.
    ui.horizontal([&] {
        ui.label("Depth:");
        const uint32_t deepest = deepest_level();
        if (ui.button("-").clicked) {
            const uint32_t now = max_depth.value_or(deepest);
            max_depth = now > 0 ? now - 1 : 0;
        }
        ui.label(max_depth ? NumberId(uint64_t{*max_depth}).view() : std::string_view("all"));
        if (ui.button("+").clicked && max_depth)
            max_depth = *max_depth + 1 >= deepest ? std::nullopt : std::optional<uint32_t>(*max_depth + 1);
    });
    ui.checkbox("Tidy Labels", tidy_labels);  // only where they fit, over no other text

    ui.separator();
    ui.label("Instructions:");
    ui.small_label("- Right Click: Pan");
    ui.small_label("- Scroll: Zoom");
    ui.small_label("- F: Fit the cell");
    for (const char* line : kMoreInstructions) ui.small_label(line);
}

void LayoutViewer::draw_layer_list(Ui& ui) {
    // Styles are only ever added: the rows stand until there are more.
    if (!layer_rows_made_ || layer_rows_styles_ != view_config.styles.size()) {
        layer_list_rows(view_config, layer_rows_);
        layer_rows_made_ = true;
        layer_rows_styles_ = view_config.styles.size();
    }
    size_t open = 0;                          // group headers open around the next row
    std::optional<size_t> closed;             // the depth of a closed header whose rows are passed over
    for (const LayerListRow& row : layer_rows_) {
        for (; open > row.depth; --open) ui.end_collapsing();
        if (closed && row.depth > *closed) continue;
        closed.reset();
        if (row.slot < 0) {
            bool shown = group_visible(view_config, row.members);
            Response header, check;
            if (ui.begin_checked_collapsing(row.label, row.id, true, shown, header, check)) {
                ++open;
            } else {
                closed = row.depth;
            }
            if (check.changed) set_group_visible(view_config, row.members, shown);
            continue;
        }
        db::LayerStyle& style = view_config.styles.at(row.slot);
        ui.id_scope(NumberId(static_cast<uint64_t>(row.slot)).view(), [&] {
            ui.horizontal([&] {
                if (style.stipple && !style.stipple->rows.empty()) {
                    const db::Rgba frame = style.frame_color.value_or(style.color);
                    ui.pattern_swatch(colour_of(style), Rgba::opaque(frame.r, frame.g, frame.b), style.stipple->rows,
                                      style.stipple->width, 15);
                } else {
                    ui.swatch(colour_of(style), 15, 2);
                }
                report_widget("layer:", style.name, ui.checkbox(row.label, style.visible).rect);
            });
        });
    }
    for (; open > 0; --open) ui.end_collapsing();
}

void LayoutViewer::draw_cell_selector(Ui& ui) {
    std::optional<db::CellId> clicked;
    // Only the rows in view are drawn; the others take their height.
    const std::vector<CellRow>& rows = cell_list_rows();
    const float height = ui.button_height();
    const auto [first, last] = rows_in_view(ui.view_span(), height, rows.size());
    ui.skip(static_cast<float>(first) * height);
    for (size_t i = first; i < last; ++i) {
        const CellRow& row = rows[i];
        ui.id_scope(NumberId(row.id).view(), [&] {
            const Response button = ui.selectable_button(row.label, row.selected);
            if (button.clicked) clicked = row.id;
            if (const db::Cell* cell = widget_reporter ? design.library.get_cell(row.id) : nullptr)
                report_widget("cell:", cell->name(), button.rect);
        });
    }
    ui.skip(static_cast<float>(rows.size() - last) * height);
    // Selecting after the list draws every row of this frame against one
    // selection.
    if (clicked) set_selected_cell(*clicked);
}

void LayoutViewer::remember_tree_node(db::CellId root, std::span<const uint32_t> path, bool open) {
    tree_key_.assign(1, root.number().value_or(0));
    tree_key_.insert(tree_key_.end(), path.begin(), path.end());
    if (open) {
        open_tree_nodes_.insert(tree_key_);
    } else {
        open_tree_nodes_.erase(tree_key_);
    }
}

size_t LayoutViewer::next_open_tree_child(db::CellId root, std::span<const uint32_t> path, size_t from,
                                          size_t end) {
    // Keys below the node follow its own in order: its open children by
    // index, each followed by the keys below it. A key below a child that is
    // not itself open (closed after opening one of its children) is passed over.
    tree_key_.assign(1, root.number().value_or(0));
    tree_key_.insert(tree_key_.end(), path.begin(), path.end());
    const size_t depth = tree_key_.size();
    tree_key_.push_back(0);
    while (from < end) {
        tree_key_.resize(depth + 1);
        tree_key_[depth] = static_cast<uint32_t>(from);
        const auto found = open_tree_nodes_.lower_bound(tree_key_);
        if (found == open_tree_nodes_.end() || found->size() <= depth ||
            !std::equal(tree_key_.begin(), tree_key_.begin() + static_cast<ptrdiff_t>(depth), found->begin()))
            return end;
        if (found->size() == depth + 1) return std::min<size_t>((*found)[depth], end);
        from = size_t{(*found)[depth]} + 1;
    }
    return end;
}

const RowIndex& LayoutViewer::tree_rows_of(const db::Cell& cell) {
    auto found = tree_rows_.find(&cell);
    if (found == tree_rows_.end()) found = tree_rows_.emplace(&cell, tree_rows(cell, design.library)).first;
    return found->second;
}

void LayoutViewer::draw_hierarchy(Ui& ui, std::optional<db::CellId>& clicked) {
    const bool every_open = ui.every_header_open();
    if (every_open || top_cells.size() < kLongList) {
        for (const db::CellId top : top_cells) draw_hierarchy_node(ui, top, std::nullopt, clicked);
        return;
    }
    if (root_rows_of_ != top_cells) {
        root_rows_ = tree_rows(top_cells, design.library);
        root_rows_of_ = top_cells;
    }
    const float leaf = ui.label_height(), header = ui.header_height();
    // Roots are laid out one by one where in view or remembered open, and
    // passed over in runs elsewhere. The keys of open roots are their cell
    // numbers, in the order of top_cells (ascending).
    size_t i = 0;
    const size_t n = top_cells.size();
    while (i < n) {
        size_t open = n;
        tree_key_.assign(1, top_cells[i].number().value_or(0));
        const auto found = open_tree_nodes_.lower_bound(tree_key_);
        if (found != open_tree_nodes_.end()) {
            open = static_cast<size_t>(std::lower_bound(top_cells.begin(), top_cells.end(), (*found)[0],
                                                        [](db::CellId id, uint32_t number) {
                                                            return id.number().value_or(0) < number;
                                                        }) -
                                       top_cells.begin());
        }
        const size_t to = first_to_lay_out(ui.view_span(), root_rows_, i, open, leaf, header);
        ui.skip(static_cast<float>(root_rows_.height(i, to, leaf, header)));
        i = to;
        if (i < n) draw_hierarchy_node(ui, top_cells[i++], std::nullopt, clicked);
    }
}

void LayoutViewer::draw_hierarchy_node(Ui& ui, db::CellId cell, std::optional<std::string_view> label,
                                       std::optional<db::CellId>& clicked) {
    // The node and, below each open header, its children, as the walk hands
    // them out: an open header's body ends where the walk comes back up, so
    // however deep the user opened the tree, nothing here nests. Nodes out
    // of view are laid out without being drawn, and runs of closed ones in
    // long lists are passed over at once.
    size_t open_headers = 0;
    struct Close {
        Ui& ui;
        size_t& open;
        ~Close() {
            for (; open > 0; --open) ui.end_collapsing();
        }
    } close{ui, open_headers};
    const bool remember = !ui.every_header_open();
    const float leaf = ui.label_height(), header = ui.header_height();
    HierarchyWalk walk(design.library, cell, label);
    for (;;) {
        if (remember && walk.list() != nullptr && walk.list()->instances().size() >= kLongList) {
            const db::Cell& list = *walk.list();
            const size_t from = walk.next_index(), end = list.instances().size();
            const std::span<const uint32_t> parent = walk.path().first(walk.depth() - 1);
            const size_t open = next_open_tree_child(cell, parent, from, end);
            if (open > from) {
                const RowIndex& rows = tree_rows_of(list);
                const size_t to = first_to_lay_out(ui.view_span(), rows, from, open, leaf, header);
                ui.skip(static_cast<float>(rows.height(from, to, leaf, header)));
                walk.skip(to - from);
            }
        }
        const HierarchyWalk::Node* node = walk.next();
        if (node == nullptr) break;
        for (; open_headers > node->depth; --open_headers) ui.end_collapsing();
        const bool selected = selected_cell == node->cell;
        const Ui::Span view = ui.view_span();
        if (!node->is_header()) {
            if (!in_view(view, leaf)) {
                ui.skip(leaf);
                continue;
            }
            // Leaves of equal text under one parent name the same cell, so
            // sharing their state is harmless; the scope keeps them apart
            // from headers.
            ui.id_scope(node->id, [&] {
                const Response leaf_row = ui.selectable_label(node->text, selected);
                if (leaf_row.clicked) clicked = node->cell;
                report_widget("tree:", node->text, leaf_row.rect);
            });
            continue;
        }
        bool open;
        if (in_view(view, header)) {
            Response response;
            open = ui.begin_collapsing(node->text, node->id, false, response);
            if (response.clicked) clicked = node->cell;
            if (selected) ui.outline(response.rect, 1, kSelectedHeaderOutline);
            report_widget("tree:", node->text, response.rect);
        } else {
            open = ui.skip_collapsing(node->text, node->id, false);
        }
        if (remember) remember_tree_node(cell, walk.path().first(node->depth), open);
        if (open) {
            ++open_headers;
            walk.open();
        }
    }
}

namespace {

// Items [from, to) of a list whose items are all one row of `height`,
// starting where the next widget would go: the first that `view` may show,
// or `to` when none does.
size_t first_in_view(const Ui::Span& view, float height, size_t from, size_t to) {
    if (view.bottom <= 0) return to;
    return from + rows_in_view(view, height, to - from).first;
}

// Lays out items [0, count) of a long list of headers whose open items
// `open` holds: each item in view, or open, by `lay_out(i)`; runs of closed
// ones out of view are passed over at once.
template <class LayOut>
void lay_out_headers(Ui& ui, size_t count, const std::set<size_t>& open, bool every_open, LayOut lay_out) {
    const float height = ui.header_height();
    size_t i = 0;
    while (i < count) {
        if (!every_open && count >= kLongList) {
            const auto next = open.lower_bound(i);
            const size_t to = first_in_view(ui.view_span(), height, i, next == open.end() ? count : std::min(*next, count));
            ui.skip(static_cast<float>(to - i) * height);
            i = to;
            if (i == count) break;
        }
        lay_out(i++);
    }
}

void remember(std::set<size_t>& open, size_t i, bool is_open) {
    if (is_open) open.insert(i);
    else open.erase(i);
}

// A header of the inspector, drawn where in view and laid out without
// drawing elsewhere; runs the body while it is open and says whether it is.
// Where drawn, `drawn(text, rect)` is told where.
template <class Text, class Drawn, class Body>
bool inspector_header(Ui& ui, Text text, Drawn drawn, Body body) {
    const Ui::Span view = ui.view_span();
    const float height = ui.header_height();
    bool open;
    if (in_view(view, height)) {
        Response response;
        const auto shown = text();
        open = ui.begin_collapsing(shown, "", false, response);
        drawn(std::string_view(shown), response.rect);
    } else {
        open = ui.skip_collapsing(text(), "", false);
    }
    if (open) {
        struct End {
            Ui& ui;
            ~End() { ui.end_collapsing(); }
        } end{ui};
        body();
    }
    return open;
}

// A label of the inspector, drawn only where in view.
template <class Text>
void inspector_label(Ui& ui, bool small, Text text) {
    const Ui::Span view = ui.view_span();
    const float height = small ? ui.small_label_height() : ui.label_height();
    if (!in_view(view, height)) return ui.skip(height);
    if (small) ui.small_label(text());
    else ui.label(text());
}

}  // namespace

void LayoutViewer::draw_right_panel(Ui& ui) {
    ui.heading("Design Structure");
    ui.separator();
    draw_selection(ui);
    ui.scroll_area("design_structure", 0, [&] {
        const Response design_header = ui.collapsing("Design", "", true, [&] {
            const std::string technology = technology_header(design.technology);
            const Response technology_row = ui.collapsing(technology, "", false, [&] {
                ui.label("Layers Definitions:");
                layer_numbers(view_config, layer_numbers_);
                for (const int16_t layer : layer_numbers_) {
                    const db::LayerStyle& style = view_config.styles.at(layer);
                    ui.id_scope(NumberId(static_cast<uint64_t>(layer)).view(), [&] {
                        ui.horizontal([&] {
                            ui.label(layer_def_id_label(layer, view_config.slots));
                            ui.label(layer_def_name_label(style));
                            ui.swatch(colour_of(style), 10, 1);
                        });
                    });
                }
            });
            report_widget("inspector:", technology, technology_row.rect);
            const std::string library = library_header(design.library);
            const Response library_row = ui.collapsing(library, "", true, [&] {
                const std::vector<CellEntry>& cells = sorted_cells();
                lay_out_headers(ui, cells.size(), open_inspector_cells_, ui.every_header_open(),
                                [&](size_t i) { draw_inspector_cell(ui, cells[i], i); });
            });
            report_widget("inspector:", library, library_row.rect);
        });
        report_widget("inspector:", "Design", design_header.rect);
    });
}

void LayoutViewer::draw_inspector_cell(Ui& ui, const CellEntry& entry, size_t index) {
    const db::Cell& cell = *entry.cell;
    // The header's text already names the id; the scope makes sure, whatever
    // the text, that two cells never share the open state of their sections.
    const auto drawn = [&](std::string_view text, const Rect& rect) { report_widget("inspector:", text, rect); };
    ui.id_scope(NumberId(entry.id).view(), [&] {
        const bool open = inspector_header(ui, [&] { return cell_header(entry.id, cell); }, drawn, [&] {
            if (!cell.layers().empty()) {
                inspector_header(ui, [&] { return layers_header(cell); }, drawn, [&] {
                    for (const auto& layer_entry : cell.layers()) {
                        const auto& layer = layer_entry.second;  // not a binding: clang before 16 cannot capture one
                        inspector_header(ui, [&] { return layer_header(layer, design.technology); }, drawn, [&] {
                            const std::vector<std::string> labels = shape_labels(layer);
                            for (const std::string& text : labels) inspector_label(ui, false, [&] { return text; });
                        });
                    }
                });
            }
            if (!cell.instances().empty()) {
                inspector_header(ui, [&] { return instances_header(cell); }, drawn,
                                 [&] { draw_inspector_instances(ui, cell, index); });
            }
            inspector_label(ui, false, [&] { return boundary_label(cell); });
        });
        if (!ui.every_header_open()) remember(open_inspector_cells_, index, open);
    });
}

void LayoutViewer::draw_inspector_instances(Ui& ui, const db::Cell& cell, size_t index) {
    std::set<size_t>& open = open_inspector_instances_[index];
    const std::vector<db::Instance>& instances = cell.instances();
    const auto drawn = [&](std::string_view text, const Rect& rect) { report_widget("inspector:", text, rect); };
    lay_out_headers(ui, instances.size(), open, ui.every_header_open(), [&](size_t i) {
        const db::Instance& instance = instances[i];
        // Instances may repeat name and target: each gets its own scope.
        ui.id_scope(NumberId(i).view(), [&] {
            const bool is_open = inspector_header(ui, [&] { return instance_header(cell, instance, design.library); }, drawn, [&] {
                const InstanceLabels labels = instance_labels(cell, instance, design.library);
                inspector_label(ui, false, [&] { return labels.target_id; });
                inspector_label(ui, false, [&] { return labels.offset; });
                inspector_label(ui, false, [&] { return labels.orientation; });
                if (labels.array) inspector_label(ui, false, [&] { return *labels.array; });
                if (labels.target_stats) inspector_label(ui, true, [&] { return *labels.target_stats; });
            });
            if (!ui.every_header_open()) remember(open, i, is_open);
        });
    });
}

// Shown only while something is selected or a descent can be undone, so
// that the inspector below stays where it is otherwise.
void LayoutViewer::draw_selection(Ui& ui) {
    const bool up = tools.can_go_up();
    if (!tools.selection() && !up) return;
    ui.collapsing("Selection", "", true, [&] {
        for (const std::string& line : tools.selection_lines()) ui.label(line);
        ui.horizontal([&] {
            if (tools.can_descend() && ui.button("Descend").clicked) tools.descend(*this);
            if (up && ui.button("Up").clicked) tools.go_up(*this);
        });
    });
    ui.separator();
}

}  // namespace viewer
