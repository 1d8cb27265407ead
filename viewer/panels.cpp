// The two side panels: the navigator on the left (cell list, hierarchy tree,
// display toggles, layers, help) and the design inspector on the right. What
// they show is worked out in viewer/panel_rows.cpp; this file lays it out.

#include <charconv>

#include "viewer/app.hpp"
#include "viewer/panel_rows.hpp"

namespace viewer {
namespace {

constexpr Rgba kSelectedHeaderOutline = Rgba::opaque(173, 216, 230);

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

}  // namespace

void LayoutViewer::panels(Ui& ui) {
    start_frame();
    ui.side_panel(Side::Left, "left_panel", 200, [&] { draw_left_panel(ui); });
    ui.side_panel(Side::Right, "right_panel", 300, [&] { draw_right_panel(ui); });
}

const std::vector<LayoutViewer::CellEntry>& LayoutViewer::sorted_cells() {
    if (!sorted_cells_) sorted_cells_ = cells_by_name(design.library);
    return *sorted_cells_;
}

const std::vector<LayoutViewer::CellRow>& LayoutViewer::cell_list_rows() {
    cell_rows(sorted_cells(), top_cells, selected_cell, cell_filter, cell_rows_);
    return cell_rows_;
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
        ui.text_field("cell_filter", cell_filter, ui.available_width() - ui.frame_height() - 8);
        if (ui.button("x").clicked) cell_filter.clear();
    });

    ui.separator();
    ui.id_scope("cell_list_scroll", [&] { ui.scroll_area("cell_list", 300, [&] { draw_cell_selector(ui); }); });

    ui.separator();
    ui.label("Hierarchy:");
    ui.id_scope("cell_hier_scroll", [&] {
        ui.scroll_area("cell_hier", 200, [&] {
            std::optional<db::CellId> clicked;
            for (const db::CellId top : top_cells) draw_hierarchy_node(ui, top, std::nullopt, clicked);
            if (clicked) set_selected_cell(*clicked);
        });
    });

    ui.separator();
    ui.checkbox("Show DRC Boundaries", show_drc_boundaries);
    bool origins = show_instance_origins;
    if (ui.checkbox("Show Instance Origins", origins).changed) set_show_instance_origins(origins);

    ui.separator();
    ui.heading("Layers");
    ui.scroll_area("layers", 0, [&] {
        layer_numbers(view_config, layer_numbers_);
        for (const int16_t layer : layer_numbers_) {
            db::LayerStyle& style = view_config.styles.at(layer);
            ui.id_scope(NumberId(static_cast<uint64_t>(layer)).view(), [&] {
                ui.horizontal([&] {
                    ui.swatch(colour_of(style), 15, 2);
                    ui.checkbox(style.name, style.visible);
                });
            });
        }
    });

    ui.separator();
    ui.label("Instructions:");
    ui.small_label("- Right Click: Pan");
    ui.small_label("- Scroll: Zoom");
    ui.small_label("- F: Fit the cell");
}

void LayoutViewer::draw_cell_selector(Ui& ui) {
    std::optional<db::CellId> clicked;
    for (const CellRow& row : cell_list_rows()) {
        ui.id_scope(NumberId(row.id).view(), [&] {
            if (ui.selectable_button(row.label, row.selected).clicked) clicked = row.id;
        });
    }
    // Selecting after the list draws every row of this frame against one
    // selection.
    if (clicked) set_selected_cell(*clicked);
}

void LayoutViewer::draw_hierarchy_node(Ui& ui, db::CellId cell, std::optional<std::string_view> label,
                                       std::optional<db::CellId>& clicked) {
    // The node and, below each open header, its children, as the walk hands
    // them out: an open header's body ends where the walk comes back up, so
    // however deep the user opened the tree, nothing here nests.
    size_t open_headers = 0;
    struct Close {
        Ui& ui;
        size_t& open;
        ~Close() {
            for (; open > 0; --open) ui.end_collapsing();
        }
    } close{ui, open_headers};
    HierarchyWalk walk(design.library, cell, label);
    while (const HierarchyWalk::Node* node = walk.next()) {
        for (; open_headers > node->depth; --open_headers) ui.end_collapsing();
        const bool selected = selected_cell == node->cell;
        if (!node->is_header()) {
            // Leaves of equal text under one parent name the same cell, so
            // sharing their state is harmless; the scope keeps them apart
            // from headers.
            ui.id_scope(node->id, [&] {
                if (ui.selectable_label(node->text, selected).clicked) clicked = node->cell;
            });
            continue;
        }
        Response header;
        const bool open = ui.begin_collapsing(node->text, node->id, false, header);
        if (header.clicked) clicked = node->cell;
        if (selected) ui.outline(header.rect, 1, kSelectedHeaderOutline);
        if (open) {
            ++open_headers;
            walk.open();
        }
    }
}

void LayoutViewer::draw_right_panel(Ui& ui) {
    ui.heading("Design Structure");
    ui.separator();
    ui.scroll_area("design_structure", 0, [&] {
        ui.collapsing("Design", "", true, [&] {
            ui.collapsing(technology_header(design.technology), "", false, [&] {
                ui.label("Layers Definitions:");
                layer_numbers(view_config, layer_numbers_);
                for (const int16_t layer : layer_numbers_) {
                    const db::LayerStyle& style = view_config.styles.at(layer);
                    ui.id_scope(NumberId(static_cast<uint64_t>(layer)).view(), [&] {
                        ui.horizontal([&] {
                            ui.label(layer_def_id_label(layer));
                            ui.label(layer_def_name_label(style));
                            ui.swatch(colour_of(style), 10, 1);
                        });
                    });
                }
            });
            ui.collapsing(library_header(design.library), "", true, [&] {
                for (const CellEntry& entry : sorted_cells()) draw_inspector_cell(ui, entry);
            });
        });
    });
}

void LayoutViewer::draw_inspector_cell(Ui& ui, const CellEntry& entry) {
    const db::Cell& cell = *entry.cell;
    // The header's text already names the id; the scope makes sure, whatever
    // the text, that two cells never share the open state of their sections.
    ui.id_scope(NumberId(entry.id).view(), [&] {
        ui.collapsing(cell_header(entry.id, cell), "", false, [&] {
            if (!cell.layers().empty()) {
                ui.collapsing(layers_header(cell), "", false, [&] {
                    for (const auto& [layer_id, layer] : cell.layers()) {
                        ui.collapsing(layer_header(layer, design.technology), "", false, [&] {
                            for (const std::string& text : shape_labels(layer)) ui.label(text);
                        });
                    }
                });
            }
            if (!cell.instances().empty()) {
                ui.collapsing(instances_header(cell), "", false, [&] {
                    uint64_t index = 0;
                    for (const db::Instance& instance : cell.instances()) {
                        // Instances may repeat name and target: each gets its own scope.
                        ui.id_scope(NumberId(index++).view(), [&] {
                            ui.collapsing(instance_header(instance, design.library), "", false, [&] {
                                const InstanceLabels labels = instance_labels(instance, design.library);
                                ui.label(labels.target_id);
                                ui.label(labels.offset);
                                ui.label(labels.orientation);
                                if (labels.array) ui.label(*labels.array);
                                if (labels.target_stats) ui.small_label(*labels.target_stats);
                            });
                        });
                    }
                });
            }
            ui.label(boundary_label(cell));
        });
    });
}

}  // namespace viewer
