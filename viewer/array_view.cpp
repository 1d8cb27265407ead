#include "viewer/array_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/viewport.hpp"

namespace viewer {
namespace {

int64_t floor_div(int64_t a, int64_t b) {  // b != 0
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// The indices i with lo + i·d <= view_hi and hi + i·d >= view_lo: the copies
// along one step that reach into the view on one axis, as [first, last].
std::pair<int64_t, int64_t> in_view(int64_t lo, int64_t hi, int64_t d, int64_t view_lo, int64_t view_hi) {
    constexpr int64_t kAll = std::numeric_limits<int64_t>::max() / 4;
    if (d == 0) return (lo <= view_hi && hi >= view_lo) ? std::pair{-kAll, kAll} : std::pair{int64_t{1}, int64_t{0}};
    if (d > 0) return {ceil_div(view_lo - hi, d), floor_div(view_hi - lo, d)};
    return {ceil_div(view_hi - lo, d), floor_div(view_lo - hi, d)};
}

}  // namespace

ArrayView::ArrayView(const RenderCache::Child& c, const geo::Translate& parent, const RenderCache::Node& child,
                     const geo::AABB& visible)
    : child_(c), visible_(visible) {
    const db::Repetition& r = *c.repetition;
    // The lattice's steps as the parent's placement turns them.
    const geo::Translate turn{{0, 0}, parent.orientation};
    column_step_ = turn.apply(r.column_step);
    row_step_ = turn.apply(r.row_step);
    db::Repetition turned = r;
    turned.column_step = column_step_;
    turned.row_step = row_step_;
    const geo::Translate first = parent + c.translate;
    if (child.bounded) {
        first_box_ = RenderCache::placed_exactly(child.box, first);
        all_copies = RenderCache::placed_exactly(child.box, first, turned.span());
    }
    if (first_box_ && first_box_->is_empty()) first_box_.reset(), all_copies.reset();
}

bool ArrayView::dense(double scale) const {
    if (!all_copies || !first_box_) return false;
    const geo::AABB& a = *all_copies;
    if (outside(a, visible_)) return false;
    const double w = scale * (std::min<double>(a.max.x, visible_.max.x) - std::max<double>(a.min.x, visible_.min.x));
    const double h = scale * (std::min<double>(a.max.y, visible_.max.y) - std::max<double>(a.min.y, visible_.min.y));
    // Copies in view, at most: the view's share of the lattice, counted row by row.
    const db::Repetition& r = *child_.repetition;
    uint64_t count = 0;
    const double budget = (w + 1) * (h + 1);
    for (int64_t j = 0; j < r.rows; ++j) {
        const auto [lo, hi] = row_in_view(j);
        if (lo <= hi) count += static_cast<uint64_t>(hi - lo + 1);
        if (static_cast<double>(count) > budget) return true;
    }
    return false;
}

double ArrayView::density() const {
    if (!first_box_) return 1;
    const double copy = (static_cast<double>(first_box_->max.x) - first_box_->min.x) *
                        (static_cast<double>(first_box_->max.y) - first_box_->min.y);
    const db::Repetition& r = *child_.repetition;
    // The area of one cell of the lattice; a lattice along a line (or a
    // single row or column) has none, and its copies are spread along it.
    double cell = std::abs(static_cast<double>(column_step_.x) * row_step_.y - static_cast<double>(column_step_.y) * row_step_.x);
    if (r.rows <= 1 || r.columns <= 1 || cell == 0) {
        const geo::AABB& a = *all_copies;
        const double whole = (static_cast<double>(a.max.x) - a.min.x) * (static_cast<double>(a.max.y) - a.min.y);
        return whole > 0 ? std::min(1.0, copy * static_cast<double>(r.count()) / whole) : 1.0;
    }
    return std::min(1.0, copy / cell);
}

std::pair<int64_t, int64_t> ArrayView::row_in_view(int64_t j) const {
    const db::Repetition& r = *child_.repetition;
    const geo::AABB& b = *first_box_;
    const int64_t ox = j * int64_t{row_step_.x}, oy = j * int64_t{row_step_.y};
    const auto [xlo, xhi] = in_view(b.min.x + ox, b.max.x + ox, column_step_.x, visible_.min.x, visible_.max.x);
    const auto [ylo, yhi] = in_view(b.min.y + oy, b.max.y + oy, column_step_.y, visible_.min.y, visible_.max.y);
    return {std::max({xlo, ylo, int64_t{0}}), std::min({xhi, yhi, int64_t{r.columns} - 1})};
}

std::optional<uint64_t> ArrayView::next_in_view(uint64_t from) const {
    const db::Repetition& r = *child_.repetition;
    if (from >= r.count()) return std::nullopt;
    if (!first_box_ || !all_copies) {
        // Copies whose boxes cannot be worked out exactly are each looked at
        // on their own, as placements are.
        return from;
    }
    if (outside(*all_copies, visible_)) return std::nullopt;
    for (int64_t j = static_cast<int64_t>(from / r.columns); j < r.rows; ++j) {
        const auto [lo, hi] = row_in_view(j);
        const int64_t start = j == static_cast<int64_t>(from / r.columns) ? std::max<int64_t>(lo, static_cast<int64_t>(from % r.columns)) : lo;
        if (start <= hi) return static_cast<uint64_t>(j) * r.columns + static_cast<uint64_t>(start);
    }
    return std::nullopt;
}

}  // namespace viewer
