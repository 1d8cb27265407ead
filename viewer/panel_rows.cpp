#include "viewer/panel_rows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "core/geo/aabb.hpp"
#include "core/geo/vertex.hpp"
#include "viewer/toolkit/glyphs.hpp"

namespace viewer {
namespace {

// -- Unicode lower-casing ---------------------------------------------------------------------------------------
//
// The tables cover U+0000–U+052F, U+1E00–U+206F, U+2C60–U+2C7F, U+A640–U+A69F
// and U+A720–U+A7FF (Unicode 14). They were generated from the Unicode
// character database: a code point outside them has no mapping here and is
// neither cased nor case-ignorable.

// Code points first, first + stride, ... up to last lower-case to cp + delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint32_t stride;
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

constexpr LowerRun kLowerRuns[] = {
    {0x0041, 0x005A, 32, 1}, {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1}, {0x0100, 0x012E, 1, 2},
    {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2}, {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2}, {0x0181, 0x0181, 210, 1}, {0x0182, 0x0184, 1, 2}, {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1}, {0x0189, 0x018A, 205, 1}, {0x018B, 0x018B, 1, 1}, {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1}, {0x0191, 0x0191, 1, 1}, {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1}, {0x0196, 0x0196, 211, 1}, {0x0197, 0x0197, 209, 1}, {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1}, {0x019D, 0x019D, 213, 1}, {0x019F, 0x019F, 214, 1}, {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1}, {0x01A9, 0x01A9, 218, 1}, {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1}, {0x01AF, 0x01AF, 1, 1}, {0x01B1, 0x01B2, 217, 1}, {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1}, {0x01B8, 0x01B8, 1, 1}, {0x01BC, 0x01BC, 1, 1}, {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1}, {0x01C7, 0x01C7, 2, 1}, {0x01C8, 0x01C8, 1, 1}, {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2}, {0x01DE, 0x01EE, 1, 2}, {0x01F1, 0x01F1, 2, 1}, {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1}, {0x01F7, 0x01F7, -56, 1}, {0x01F8, 0x021E, 1, 2}, {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2}, {0x023A, 0x023A, 10795, 1}, {0x023B, 0x023B, 1, 1}, {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1}, {0x0241, 0x0241, 1, 1}, {0x0243, 0x0243, -195, 1}, {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1}, {0x0246, 0x024E, 1, 2}, {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1}, {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1}, {0x03A3, 0x03AB, 32, 1}, {0x03CF, 0x03CF, 8, 1},
    {0x03D8, 0x03EE, 1, 2}, {0x03F4, 0x03F4, -60, 1}, {0x03F7, 0x03F7, 1, 1}, {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1}, {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1}, {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2}, {0x04C0, 0x04C0, 15, 1}, {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2}, {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1}, {0x1F38, 0x1F3F, -8, 1},
    {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2}, {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1}, {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1}, {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1}, {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1}, {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1}, {0x2C7E, 0x2C7F, -10815, 1},
    {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2}, {0xA722, 0xA72E, 1, 2}, {0xA732, 0xA76E, 1, 2},
    {0xA779, 0xA77B, 1, 2}, {0xA77D, 0xA77D, -35332, 1}, {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2}, {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1}, {0xA7B4, 0xA7C2, 1, 2}, {0xA7C4, 0xA7C4, -48, 1},
    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2}, {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 1, 2}, {0xA7F5, 0xA7F5, 1, 1},
};
constexpr CodeRange kCased[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6},
    {0x00D8, 0x00F6}, {0x00F8, 0x01BA}, {0x01BC, 0x01BF}, {0x01C4, 0x0293}, {0x0295, 0x02B8}, {0x02C0, 0x02C1},
    {0x02E0, 0x02E4}, {0x0345, 0x0345}, {0x0370, 0x0373}, {0x0376, 0x0377}, {0x037A, 0x037D}, {0x037F, 0x037F},
    {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03F5}, {0x03F7, 0x0481},
    {0x048A, 0x052F}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC},
    {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC},
    {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2C60, 0x2C7F}, {0xA640, 0xA66D}, {0xA680, 0xA69D}, {0xA722, 0xA787},
    {0xA78B, 0xA78E}, {0xA790, 0xA7CA}, {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F5, 0xA7F6},
    {0xA7F8, 0xA7FA},
};
constexpr CodeRange kCaseIgnorable[] = {
    {0x0027, 0x0027}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x005E, 0x005E}, {0x0060, 0x0060}, {0x00A8, 0x00A8},
    {0x00AD, 0x00AD}, {0x00AF, 0x00AF}, {0x00B4, 0x00B4}, {0x00B7, 0x00B8}, {0x02B0, 0x036F}, {0x0374, 0x0375},
    {0x037A, 0x037A}, {0x0384, 0x0385}, {0x0387, 0x0387}, {0x0483, 0x0489}, {0x1FBD, 0x1FBD}, {0x1FBF, 0x1FC1},
    {0x1FCD, 0x1FCF}, {0x1FDD, 0x1FDF}, {0x1FED, 0x1FEF}, {0x1FFD, 0x1FFE}, {0x200B, 0x200F}, {0x2018, 0x2019},
    {0x2024, 0x2024}, {0x2027, 0x2027}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x2C7C, 0x2C7D},
    {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA67F, 0xA67F}, {0xA69C, 0xA69F}, {0xA720, 0xA721}, {0xA770, 0xA770},
    {0xA788, 0xA78A}, {0xA7F2, 0xA7F4}, {0xA7F8, 0xA7F9},
};

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kCapitalIWithDot = 0x0130;  // lower-cases to two code points: i and U+0307
constexpr char32_t kCombiningDotAbove = 0x0307;

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
    const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                      [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

char32_t simple_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const auto* it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                      [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (it == std::begin(kLowerRuns)) return c;
    const LowerRun& run = *std::prev(it);
    if (c > run.last || (c - run.first) % run.stride != 0) return c;
    return static_cast<char32_t>(static_cast<int64_t>(c) + run.delta);
}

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
        if (!is_case_ignorable(d.c)) return !is_cased(d.c);
        at += d.length;
    }
    return true;
}

std::string number(uint64_t n) { return std::to_string(n); }

}  // namespace

void lower_case(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool cased_before = false;  // the last code point that is not case-ignorable is cased
    size_t at = 0;
    while (at < text.size()) {
        const Utf8Char d = decode_utf8(text, at);
        if (d.length == 0) {
            out.push_back(text[at++]);
            cased_before = false;
            continue;
        }
        at += d.length;
        if (d.c == kCapitalSigma) {
            encode(cased_before && no_cased_letter_follows(text, at) ? kFinalSigma : kSmallSigma, out);
        } else if (d.c == kCapitalIWithDot) {
            out.push_back('i');
            encode(kCombiningDotAbove, out);
        } else {
            encode(simple_lower(d.c), out);
        }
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
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CellEntry& a, const CellEntry& b) { return a.cell->name() < b.cell->name(); });
    return entries;
}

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

const HierarchyWalk::Node* HierarchyWalk::yield(db::CellId cell, const db::Cell& target, size_t depth) {
    assign_hierarchy_id(cell, text_, id_);
    node_ = {cell, &target, text_, id_, depth};
    if (depth > 0) {
        path_.resize(depth);
        path_[depth - 1] = static_cast<uint32_t>(stack_.back().next_instance - 1);
    }
    return &node_;
}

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
            stack_.pop_back();
            continue;
        }
        const db::Instance& instance = instances[frame.next_instance++];
        const db::Cell* target = library_.get_cell(instance.cell_id);
        if (target == nullptr) continue;
        text_.assign(instance.name).append(" (").append(target->name()).append(")");
        return yield(instance.cell_id, *target, stack_.size());
    }
    return finish();
}

const HierarchyWalk::Node* HierarchyWalk::finish() {
    node_ = {};
    return nullptr;
}

void HierarchyWalk::open() {
    // Opened once: the walk is then already among its children.
    if (node_.target == nullptr || !node_.is_header() || stack_.size() > node_.depth) return;
    stack_.push_back({node_.target, 0});
    path_.resize(node_.depth);
}

void HierarchyWalk::skip(size_t count) {
    if (stack_.empty()) return;
    Frame& frame = stack_.back();
    frame.next_instance += std::min(count, frame.cell->instances().size() - frame.next_instance);
}

// -- Long lists -------------------------------------------------------------------------------------------------

std::pair<size_t, size_t> rows_in_view(const Ui::Span& view, float row_height, size_t count) {
    if (count == 0 || !(row_height > 0)) return {0, count};
    const double n = static_cast<double>(count);
    const auto clamp = [&](double rows) { return static_cast<size_t>(std::clamp(rows, 0.0, n)); };
    const size_t first = clamp(std::floor(static_cast<double>(view.top) / row_height));
    const size_t last = std::max(first, clamp(std::ceil(static_cast<double>(view.bottom) / row_height)));
    return {first, last};
}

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
    while (lo < hi) {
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
    std::sort(out.begin(), out.end());
}

// -- Design inspector -------------------------------------------------------------------------------------------

std::string technology_header(const db::Technology& technology) {
    return "Technology (DBU: " + number(technology.dbu_uu) + ")";
}

std::string layer_def_id_label(int16_t layer) { return "ID: " + std::to_string(layer); }

std::string layer_def_name_label(const db::LayerStyle& style) { return "Name: " + style.name; }

std::string library_header(const db::Library& library) { return "Library: " + library.name(); }

std::string cell_header(db::CellId id, const db::Cell& cell) {
    return "Cell: " + cell.name() + " (" + db::to_string(id) + ")";
}

std::string layers_header(const db::Cell& cell) { return "Layers (" + number(cell.layers().size()) + ")"; }

std::string layer_header(const db::Layer& layer, const db::Technology& technology) {
    const db::LayerDef* def = technology.get_layer_def(layer.id());
    return "Layer " + std::to_string(layer.id().id) + ": " + (def != nullptr ? def->name : std::string("Unknown")) +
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
                return prefix + "Rect [(" + std::to_string(s.lower_left.x) + ", " + std::to_string(s.lower_left.y) +
                       ") - (" + std::to_string(s.upper_right.x) + ", " + std::to_string(s.upper_right.y) + ")]";
            }
        },
        shape.kind);
}

std::vector<std::string> shape_labels(const db::Layer& layer) {
    const auto& shapes = layer.shapes();
    const size_t shown = std::min(shapes.size(), kShapeLabelLimit);
    std::vector<std::string> labels;
    labels.reserve(shown + 1);
    for (size_t i = 0; i < shown; ++i) labels.push_back(shape_label(i, shapes[i]));
    if (shapes.size() > shown) labels.push_back("... and " + number(shapes.size() - shown) + " more shapes");
    return labels;
}

std::string instances_header(const db::Cell& cell) {
    return "Instances (" + number(cell.instances().size()) + ")";
}

std::string instance_header(const db::Instance& instance, const db::Library& library) {
    const db::Cell* target = library.get_cell(instance.cell_id);
    return "Inst: " + instance.name + " -> " + (target != nullptr ? target->name() : std::string("Unknown"));
}

InstanceLabels instance_labels(const db::Instance& instance, const db::Library& library) {
    const db::Cell* target = library.get_cell(instance.cell_id);
    InstanceLabels labels;
    labels.header = instance_header(instance, library);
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
