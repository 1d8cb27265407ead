#pragma once
// What the side panels show, as plain data: the rows of the cell list, the
// texts and ids of the hierarchy tree and every label of the design
// inspector. viewer/panels.cpp only renders these through the Ui; tests read
// them directly, without a window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/shape.hpp"
#include "core/library/cell.hpp"
#include "core/library/cell_id.hpp"
#include "viewer/style.hpp"
#include "core/library/instance.hpp"
#include "core/library/layer.hpp"
#include "core/library/library.hpp"
#include "core/project/technology.hpp"
#include "viewer/style.hpp"
#include "viewer/toolkit/toolkit.hpp"

namespace viewer {

// -- Case-insensitive matching ----------------------------------------------------------------------------------

// The text lower-cased the way full Unicode lower-casing does it, for the
// letters of Basic Latin, Latin-1, Latin Extended (A to D and Additional),
// Greek (with Greek Extended) and Cyrillic (with its Supplement and
// Extended-B): one-to-one mappings, İ (U+0130) becoming "i" and a combining
// dot above, and capital sigma becoming final ς at the end of a word.
// Every other code point, and every byte that is not valid UTF-8, is kept
// as it is.
std::string lower_case(std::string_view text);
// The same into `out`, reusing its capacity.
void lower_case(std::string_view text, std::string& out);

// -- Cell list --------------------------------------------------------------------------------------------------

// A cell of the library with its name lower-cased once, for filtering; the viewer keeps these across frames.
struct CellEntry {
    db::CellId id = db::CellId::detached();
    const db::Cell* cell;      // into the library, which the viewer keeps unchanged
    std::string lowered_name;
};
// One row of the cell list.
struct CellRow {
    db::CellId id = db::CellId::detached();
    std::string label;  // "* name" for a top cell, "  name" otherwise
    bool selected = false;
    friend bool operator==(const CellRow&, const CellRow&) = default;
};

// Every cell of the library, by name in byte order, with its lower-cased
// name. Equal names keep the library map's order (a stable sort), which is
// not defined.
std::vector<CellEntry> cells_by_name(const db::Library& library);

// The rows of the cells whose lower-cased name contains the lower-cased
// `filter` (all cells when it is empty), in the order of `cells`.
// `top_cells` must be ascending. `out` is overwritten; its rows' strings
// keep their capacity, so a list rebuilt every frame stops allocating.
void cell_rows(std::span<const CellEntry> cells, std::span<const db::CellId> top_cells,
               std::optional<db::CellId> selected, std::string_view filter, std::vector<CellRow>& out);

// -- Long lists -------------------------------------------------------------------------------------------------

// How the rows of a list of items fall, for passing over many of them at
// once: some items give no row, and rows are headers or plain rows, which
// differ in height. rows[i] and headers[i] count the rows and the headers
// among the first i items.
struct RowIndex {
    std::vector<uint32_t> rows{0}, headers{0};
    size_t items() const { return rows.size() - 1; }
    void add(bool row, bool header) {
        rows.push_back(rows.back() + row);
        headers.push_back(headers.back() + (row && header));
    }
    // The height of items [from, to), a row `row_height` and a header
    // `header_height` points tall.
    double height(size_t from, size_t to, float row_height, float header_height) const {
        return double(rows[to] - rows[from]) * row_height +
               double(headers[to] - headers[from]) * (double(header_height) - row_height);
    }
};

// Of `count` rows, each `row_height` points tall, starting where the next
// widget would go, the ones that overlap `view` (Ui::view_span): [first, last).
std::pair<size_t, size_t> rows_in_view(const Ui::Span& view, float row_height, size_t count);

// The rows of a cell's instances in the hierarchy tree: an instance whose
// target the library lacks gives none; one whose target places others is a
// header.
RowIndex tree_rows(const db::Cell& cell, const db::Library& library);
// The same for the roots of the tree.
RowIndex tree_rows(std::span<const db::CellId> roots, const db::Library& library);

// The last item k in [from, to] such that items [from, k) end at or above
// `top` points below where item `from` starts: the first one a view starting
// at `top` may show, or `to` when none of them reaches it.
size_t first_reaching(const RowIndex& index, size_t from, size_t to, double top, float row_height,
                      float header_height);

// -- Hierarchy tree ---------------------------------------------------------------------------------------------

// The id a tree node keeps its open state under, "hier_Id(3)_text": the cell
// id as well as the text, so that equal names of different cells stay apart.
std::string hierarchy_id(db::CellId cell, std::string_view text);

// The tree under one cell, node by node in drawing order, however deep it
// is: a node's children ("inst (target)": the instance's name and its cell's
// name, one per instance in list order, none for an instance whose target the
// library lacks) come right after it only when `open` is called once it has
// come, as when the user has opened its header. The walk keeps its own
// stack, one entry per open node on the way down, so a tree opened a million
// levels deep nests no calls.
class HierarchyWalk {
public:
    struct Node {
        db::CellId cell = db::CellId::detached();
        const db::Cell* target = nullptr;  // the cell itself, in the library
        std::string_view text;             // the root's label or name; "inst (target)" below it
        std::string_view id;               // hierarchy_id(cell, text)
        size_t depth = 0;                  // 0 for the root, 1 for its children, ...
        // A cell that places others is drawn as a header over them, even when
        // none of their targets is in the library.
        bool is_header() const { return !target->instances().empty(); }
    };

    // `label` replaces the root's name. A root the library lacks gives no node.
    HierarchyWalk(const db::Library& library, db::CellId root, std::optional<std::string_view> label = std::nullopt);

    // The next node, or none once the tree is done; valid until the next call.
    const Node* next();
    // The node `next` gave last, if a header, is open: its children follow it.
    void open();

    // Where the walk is, for passing over children that are out of view
    // without making their nodes: the cell whose instances `next` is going
    // through (none before the root and after the end), the index of the
    // instance it looks at next, and how many open nodes are around it.
    const db::Cell* list() const { return stack_.empty() ? nullptr : stack_.back().cell; }
    size_t next_index() const { return stack_.empty() ? 0 : stack_.back().next_instance; }
    size_t depth() const { return stack_.size(); }
    // Passes over the next `count` instances of list() (at most as many as
    // are left).
    void skip(size_t count);
    // The instance indices from the root down to the node given last (empty
    // for the root), then, while its children are walked, the open nodes'
    // indices: path()[d - 1] is the index of the node at depth d.
    std::span<const uint32_t> path() const { return path_; }

private:
    struct Frame {
        const db::Cell* cell;
        size_t next_instance;
    };
    const Node* yield(db::CellId cell, const db::Cell& target, size_t depth);
    const Node* finish();

    const db::Library& library_;
    db::CellId root_;
    std::optional<std::string> root_label_;
    bool started_ = false;
    std::vector<Frame> stack_;
    std::vector<uint32_t> path_;
    Node node_;  // the node given last; no target once the walk is done
    std::string text_, id_;  // behind node_'s views, reused from node to node
};

// -- Layers -----------------------------------------------------------------------------------------------------

// The layer numbers of `config`, ascending, into `out`.
void layer_numbers(const ViewConfig& config, std::vector<int16_t>& out);

// -- Design inspector -------------------------------------------------------------------------------------------

// Shape labels per layer are capped: a layer of a million shapes shows this
// many and a count of the rest.
inline constexpr size_t kShapeLabelLimit = 50;

std::string technology_header(const db::Technology& technology);  // "Technology (DBU: 1000)"
std::string layer_def_id_label(int16_t layer);                     // "ID: 5"
std::string layer_def_id_label(int16_t layer, const LayerSlots& slots);  // "ID: 5", "ID: 68/20"
std::string layer_def_name_label(const db::LayerStyle& style);     // "Name: metal1"
std::string library_header(const db::Library& library);            // "Library: demo"
std::string cell_header(db::CellId id, const db::Cell& cell);      // "Cell: INV (Id(3))"
std::string layers_header(const db::Cell& cell);                   // "Layers (2)"
// "Layer 5: metal1 (12 shapes)", or "Unknown" for the name when the
// technology does not define the layer.
std::string layer_header(const db::Layer& layer, const db::Technology& technology);
// "0: Path (Width: 10, 3 verts)", "1: Poly (5 verts) Bounds: AABB { ... }" or
// "2: Rect [(0, 0) - (10, 5)]".
std::string shape_label(size_t index, const geo::Shape& shape);
// The labels under a layer's header: the first kShapeLabelLimit shapes, then
// "... and N more shapes" when there are more.
std::vector<std::string> shape_labels(const db::Layer& layer);
std::string instances_header(const db::Cell& cell);  // "Instances (3)"

// What the inspector shows of one instance: its header and, inside it, the
// details. The target is looked up in the library; a missing one is named
// "Unknown" and has no stats.
struct InstanceLabels {
    std::string header;                      // "Inst: i1 -> INV"
    std::string target_id;                   // "Target ID: Id(3)"
    std::string offset;                      // "Offset: Vertex { x: 3, y: -4 }"
    std::string orientation;                 // "Orient: MX90"
    std::optional<std::string> target_stats; // "Target Stats: 2 layers, 0 instances"
    // For an array placement only: "Array: 3 columns x 2 rows, steps
    // Vertex { x: 10, y: 0 } and Vertex { x: 0, y: 20 }".
    std::optional<std::string> array;
};
InstanceLabels instance_labels(const db::Cell& cell, const db::Instance& instance, const db::Library& library);
// The header alone, for a header drawn closed.
std::string instance_header(const db::Cell& cell, const db::Instance& instance, const db::Library& library);

// "Boundary: AABB { ... }", the box of the cell's outline.
std::string boundary_label(const db::Cell& cell);

}  // namespace viewer
