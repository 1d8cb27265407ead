/*
 * Turns a design into the rows and texts that panels show. Names are lower-cased once when the
 * cell list is built, so filtering it only lowers the filter and searches. The hierarchy is walked
 * lazily: next() yields one node at a time, and the caller calls open() on that node to visit its
 * children or skip() to pass over instances. The row functions work out which part of a long list
 * a view reaches, with one index entry per instance or root. The remaining functions format
 * inspector labels and keep no state.
 */
#include "viewer/panel_rows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"
#include "viewer/toolkit/glyphs.hpp"
#include "viewer/toolkit/unicode.hpp"

namespace viewer {
namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kCapitalIWithDot = 0x0130;  // lower-cases to two code points: i and U+0307
constexpr char32_t kCombiningDotAbove = 0x0307;

// Writes `c` as UTF-8 in one to four bytes, six bits to each byte after the first. For U+03C3 the
// first byte is 0xC0 | 0x0F = 0xCF and the second 0x80 | 0x03 = 0x83. The value is not checked, so
// it has to be a valid code point.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Capital sigma ends a word, and becomes ς, when a cased letter comes before
// it and none after it, skipping case-ignorable code points (marks,
// apostrophes) both ways. Only what follows is looked at here; the caller
// tracks what came before.
bool no_cased_letter_follows(std::string_view text, size_t at) {
    while (at < text.size()) {
        const Utf8Char d = decode_utf8(text, at);
        if (d.length == 0) return true;  // an invalid byte is no letter
        // The first code point that is not case-ignorable settles the question; text that runs out
        // before one counts as the end of the word.
        if (!is_case_ignorable(d.c)) return !is_cased(d.c);
        at += d.length;
    }
    return true;
}

std::string number(uint64_t n) { return std::to_string(n); }

}  // namespace

// `text` must not view `out`, which is emptied before `text` is read. The result can be longer
// than the input, as the reserve is only a first guess.
void lower_case(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool cased_before = false;  // the last code point that is not case-ignorable is cased
    size_t at = 0;
    while (at < text.size()) {
        const Utf8Char d = decode_utf8(text, at);
        if (d.length == 0) {
            // An invalid byte is copied unchanged and passed over singly, so the loop moves on and
            // decoding resumes at the next byte. It also ends the word for the sigma rule.
            out.push_back(text[at++]);
            cased_before = false;
            continue;
        }
        at += d.length;
        if (d.c == kCapitalSigma) {
            // In "ΟΣ" the sigma follows a cased letter and nothing comes after it, so it becomes
            // ς; in "ΣΟ" or standing alone it becomes σ.
            encode(cased_before && no_cased_letter_follows(text, at) ? kFinalSigma : kSmallSigma, out);
        } else if (d.c == kCapitalIWithDot) {
            out.push_back('i');
            encode(kCombiningDotAbove, out);
        } else {
            encode(simple_lower(d.c), out);
        }
        // Tested on the original code point. An ignorable one leaves the flag alone, so a letter
        // before an apostrophe still counts for a sigma after it.
        if (!is_case_ignorable(d.c)) cased_before = is_cased(d.c);
    }
}

std::string lower_case(std::string_view text) {
    std::string out;
    lower_case(text, out);
    return out;
}

// -- Cell list --------------------------------------------------------------------------------------------------

std::vector<CellEntry> cells_by_name(const db::Library& library) {
    std::vector<CellEntry> entries;
    entries.reserve(library.cells().size());
    for (const auto& [id, cell] : library.cells()) entries.push_back({id, cell.get(), lower_case(cell->name())});
    // Ordered by the name as written, not the lowered one, so "Z" comes before "a". Cells of equal
    // name keep the order in which the library lists them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CellEntry& a, const CellEntry& b) { return a.cell->name() < b.cell->name(); });
    return entries;
}

// Overwrites the rows already in `out` so that their strings can reuse their storage when the list
// is rebuilt. `top_cells` must be sorted by id, since it is searched by halving. An empty filter
// keeps every cell, and without a selection no row is marked, because an empty optional equals no
// id.
void cell_rows(std::span<const CellEntry> cells, std::span<const db::CellId> top_cells,
               std::optional<db::CellId> selected, std::string_view filter, std::vector<CellRow>& out) {
    const std::string lowered_filter = lower_case(filter);
    size_t count = 0;
    for (const CellEntry& entry : cells) {
        if (!lowered_filter.empty() && entry.lowered_name.find(lowered_filter) == std::string::npos) continue;
        if (count == out.size()) out.emplace_back();
        CellRow& row = out[count++];
        row.id = entry.id;
        row.selected = selected == entry.id;
        row.label.assign(std::binary_search(top_cells.begin(), top_cells.end(), entry.id) ? "* " : "  ");
        row.label.append(entry.cell->name());
    }
    // Drops rows left from a longer earlier list; the loop has already added those that were
    // missing.
    out.resize(count);
}

// -- Hierarchy tree ---------------------------------------------------------------------------------------------

namespace {

void assign_hierarchy_id(db::CellId cell, std::string_view text, std::string& out) {
    out.assign("hier_").append(db::to_string(cell)).append("_").append(text);
}

}  // namespace

std::string hierarchy_id(db::CellId cell, std::string_view text) {
    std::string id;
    assign_hierarchy_id(cell, text, id);
    return id;
}

HierarchyWalk::HierarchyWalk(const db::Library& library, db::CellId root, std::optional<std::string_view> label)
    : library_(library), root_(root) {
    if (label) root_label_.emplace(*label);
}

// Fills the walk's single node and returns its address, so the next call to next() overwrites what
// the caller holds. Below the root it also records the instance's index in the path, one entry per
// level.
const HierarchyWalk::Node* HierarchyWalk::yield(db::CellId cell, const db::Cell& target, size_t depth) {
    assign_hierarchy_id(cell, text_, id_);
    node_ = {cell, &target, text_, id_, depth};
    if (depth > 0) {
        path_.resize(depth);
        // next() has already moved past the instance, hence the minus one: for the third instance
        // next_instance is 3 and the path gets 2.
        path_[depth - 1] = static_cast<uint32_t>(stack_.back().next_instance - 1);
    }
    return &node_;
}

// Yields the root on the first call, then the instances of the innermost opened cell. A node that
// was not opened has no frame, so its children are passed over, and a root left closed ends the
// walk at the second call.
const HierarchyWalk::Node* HierarchyWalk::next() {
    if (!std::exchange(started_, true)) {
        const db::Cell* root = library_.get_cell(root_);
        if (root == nullptr) return finish();
        text_.assign(root_label_ ? *root_label_ : root->name());
        return yield(root_, *root, 0);
    }
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        const std::vector<db::Instance>& instances = frame.cell->instances();
        if (frame.next_instance == instances.size()) {
            // This cell is used up; the walk goes on with the next instance of the cell that
            // encloses it.
            stack_.pop_back();
            continue;
        }
        const db::Instance& instance = instances[frame.next_instance++];
        const db::Cell* target = library_.get_cell(instance.cell_id);
        // An instance whose cell the library lacks yields no node, but next_instance has counted
        // it, so path entries remain true instance indexes.
        if (target == nullptr) continue;
        text_.assign(frame.cell->instance_name(instance)).append(" (").append(target->name()).append(")");
        // The number of open frames is the depth: with only the root open, its children are at
        // depth 1.
        return yield(instance.cell_id, *target, stack_.size());
    }
    return finish();
}

// Clears the node so that an open() after the end finds no target and does nothing.
const HierarchyWalk::Node* HierarchyWalk::finish() {
    node_ = {};
    return nullptr;
}

// Acts on the node last returned by next(). A node at depth d is yielded with d frames on the
// stack, so more than d means that it is open already.
void HierarchyWalk::open() {
    // Opened once: the walk is then already among its children.
    if (node_.target == nullptr || !node_.is_header() || stack_.size() > node_.depth) return;
    stack_.push_back({node_.target, 0});
    path_.resize(node_.depth);
}

// Counts instances, not yielded nodes: those without a cell in the library are included, which
// matches the entries of tree_rows. The step is limited to what is left, so a huge count lands at
// the end without overflowing, and next() then leaves the cell.
void HierarchyWalk::skip(size_t count) {
    if (stack_.empty()) return;
    Frame& frame = stack_.back();
    frame.next_instance += std::min(count, frame.cell->instances().size() - frame.next_instance);
}

// -- Long lists -------------------------------------------------------------------------------------------------

std::pair<size_t, size_t> rows_in_view(const Ui::Span& view, float row_height, size_t count) {
    // The result is a half-open range, first to one past the last. With rows 20 high and a view
    // from 45 to 130, floor(2.25) = 2 and ceil(6.5) = 7 give rows 2 to 6. A height that is zero,
    // negative or NaN selects all rows.
    if (count == 0 || !(row_height > 0)) return {0, count};
    const double n = static_cast<double>(count);
    // Limited while still a double, because converting a negative or too large value to size_t is
    // undefined.
    const auto clamp = [&](double rows) { return static_cast<size_t>(std::clamp(rows, 0.0, n)); };
    const size_t first = clamp(std::floor(static_cast<double>(view.top) / row_height));
    const size_t last = std::max(first, clamp(std::ceil(static_cast<double>(view.bottom) / row_height)));
    return {first, last};
}

// Adds an entry for each instance in order, even when its cell is not in the library, so entry
// numbers equal instance indexes. The second flag is set only for a cell that has instances of its
// own.
RowIndex tree_rows(const db::Cell& cell, const db::Library& library) {
    RowIndex index;
    index.rows.reserve(cell.instances().size() + 1);
    index.headers.reserve(cell.instances().size() + 1);
    for (const db::Instance& instance : cell.instances()) {
        const db::Cell* target = library.get_cell(instance.cell_id);
        index.add(target != nullptr, target != nullptr && !target->instances().empty());
    }
    return index;
}

RowIndex tree_rows(std::span<const db::CellId> roots, const db::Library& library) {
    RowIndex index;
    for (const db::CellId root : roots) {
        const db::Cell* cell = library.get_cell(root);
        index.add(cell != nullptr, cell != nullptr && !cell->instances().empty());
    }
    return index;
}

size_t first_reaching(const RowIndex& index, size_t from, size_t to, double top, float row_height,
                      float header_height) {
    // The heights grow with k: the last k whose items before it end at or above `top`.
    size_t lo = from, hi = to;
    // The answer stays within lo to hi. With four plain rows 10 high and top 25, mid 2 gives 20
    // and raises lo to 2, then mid 3 gives 30 and lowers hi to 2. If nothing else fits, `from` is
    // returned.
    while (lo < hi) {
        // Rounded up: with hi = lo + 1, rounding down would give mid = lo and the loop would never
        // end.
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (index.height(from, mid, row_height, header_height) <= top) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// -- Layers -----------------------------------------------------------------------------------------------------

void layer_numbers(const ViewConfig& config, std::vector<int16_t>& out) {
    out.clear();
    for (const auto& [layer, style] : config.styles) out.push_back(layer);
    // Sorted here so that the result does not depend on the order in which the styles are
    // iterated.
    std::sort(out.begin(), out.end());
}

// -- Design inspector -------------------------------------------------------------------------------------------

std::string technology_header(const db::Technology& technology) {
    return "Technology (DBU: " + number(technology.dbu_uu) + ")";
}

std::string layer_def_id_label(int16_t layer) { return "ID: " + std::to_string(layer); }

std::string layer_def_id_label(int16_t layer, const LayerSlots& slots) { return "ID: " + slots.label(layer); }

std::string layer_def_name_label(const db::LayerStyle& style) { return "Name: " + style.name; }

std::string library_header(const db::Library& library) { return "Library: " + library.name(); }

std::string cell_header(db::CellId id, const db::Cell& cell) {
    return "Cell: " + cell.name() + " (" + db::to_string(id) + ")";
}

std::string layers_header(const db::Cell& cell) { return "Layers (" + number(cell.layers().size()) + ")"; }

std::string layer_header(const db::Layer& layer, const db::Technology& technology) {
    const db::LayerDef* def = technology.get_layer_def(layer.id());
    const db::LayerId id = layer.id();
    // Datatype 0 is left out: layer 68 with datatype 20 reads "68/20", with datatype 0 just "68".
    const std::string name = std::to_string(id.id) + (id.datatype != 0 ? "/" + std::to_string(id.datatype) : "");
    return "Layer " + name + ": " + (def != nullptr ? def->name : std::string("Unknown")) +
           " (" + number(layer.shapes().size()) + " shapes)";
}

std::string shape_label(size_t index, const geo::Shape& shape) {
    const std::string prefix = number(index) + ": ";
    return std::visit(
        [&](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, geo::Path>) {
                return prefix + "Path (Width: " + std::to_string(s.width()) + ", " + number(s.vertices().size()) +
                       " verts)";
            } else if constexpr (std::is_same_v<T, geo::Polygon>) {
                return prefix + "Poly (" + number(s.vertex_count()) + " verts) Bounds: " + geo::to_string(s.aabb());
            } else {
                // Takes every kind that is neither path nor polygon, so a further kind of shape
                // needs its own branch unless it has these two corners.
                return prefix + "Rect [(" + std::to_string(s.lower_left.x) + ", " + std::to_string(s.lower_left.y) +
                       ") - (" + std::to_string(s.upper_right.x) + ", " + std::to_string(s.upper_right.y) + ")]";
            }
        },
        shape.kind);
}

// Labels at most kShapeLabelLimit shapes, so a huge layer stays cheap to list. With five shapes
// beyond the limit a last line reads "... and 5 more shapes"; exactly at the limit there is none,
// and the reserve has room for it.
std::vector<std::string> shape_labels(const db::Layer& layer) {
    const auto& shapes = layer.shapes();
    const size_t shown = std::min(shapes.size(), kShapeLabelLimit);
    std::vector<std::string> labels;
    labels.reserve(shown + 1);
    for (size_t i = 0; i < shown; ++i) labels.push_back(shape_label(i, shapes[i]));
    if (shapes.size() > shown) labels.push_back("... and " + number(shapes.size() - shown) + " more shapes");
    return labels;
}

// An instance with a repetition counts once here, however many columns and rows it has.
std::string instances_header(const db::Cell& cell) {
    return "Instances (" + number(cell.instances().size()) + ")";
}

std::string instance_header(const db::Cell& cell, const db::Instance& instance, const db::Library& library) {
    const db::Cell* target = library.get_cell(instance.cell_id);
    return "Inst: " + cell.instance_name(instance) + " -> " + (target != nullptr ? target->name() : std::string("Unknown"));
}

// target_stats is filled only when the library has the target cell, and array only when the
// instance repeats; otherwise they keep their initial value. The header then still names a missing
// target as "Unknown".
InstanceLabels instance_labels(const db::Cell& cell, const db::Instance& instance, const db::Library& library) {
    const db::Cell* target = library.get_cell(instance.cell_id);
    InstanceLabels labels;
    labels.header = instance_header(cell, instance, library);
    labels.target_id = "Target ID: " + db::to_string(instance.cell_id);
    labels.offset = "Offset: " + geo::to_string(instance.translate.offset);
    labels.orientation = "Orient: " + std::string(instance.translate.orientation.name());
    if (target != nullptr)
        labels.target_stats = "Target Stats: " + number(target->layers().size()) + " layers, " +
                              number(target->instances().size()) + " instances";
    if (const auto& r = instance.repetition)
        labels.array = "Array: " + number(r->columns) + " columns x " + number(r->rows) + " rows, steps " +
                       geo::to_string(r->column_step) + " and " + geo::to_string(r->row_step);
    return labels;
}

std::string boundary_label(const db::Cell& cell) { return "Boundary: " + geo::to_string(cell.boundary_box()); }

}  // namespace viewer
