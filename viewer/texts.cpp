/*
 * Finds the texts of the shown hierarchy that lie in view and draws as many as fit without
 * crowding. A find walks the cache's nodes from the root with an explicit stack, culls each text
 * list through a tree of boxes built on first use, and leaves the hits sorted by size. A draw then
 * goes through those hits, giving room to larger texts first. Hits keep pointers to the texts they
 * came from, so those texts must stay in place between a find and the draws that follow it.
 */
#include "viewer/texts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/library/records.hpp"
#include "viewer/array_view.hpp"
#include "viewer/walk_budget.hpp"

namespace viewer {
namespace {

// Spreads the low 16 bits of `v` to the even bits.
uint32_t spread(uint32_t v) {
    // Each step halves the groups of bits and moves them apart, so a zero ends up after every bit:
    // 3 (binary 11) becomes 5 (binary 101). Two spread numbers can then be interleaved by shifting
    // one of them by a bit.
    v &= 0xFFFF;
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
}

// The justification as an anchor of the text's box: vertical 0 top, 1
// middle, 2 bottom; horizontal 0 left, 1 centre, 2 right (3 is taken as 2).
TextAnchor anchor_of(int horizontal, int vertical) {
    static constexpr TextAnchor kAnchors[3][3] = {
        {TextAnchor::TopLeft, TextAnchor::TopCentre, TextAnchor::TopRight},
        {TextAnchor::MiddleLeft, TextAnchor::Centre, TextAnchor::MiddleRight},
        {TextAnchor::BottomLeft, TextAnchor::BottomCentre, TextAnchor::BottomRight},
    };
    // The row is the vertical choice and the column the horizontal one. Only the upper end is
    // capped, so both must be non-negative.
    return kAnchors[std::min(vertical, 2)][std::min(horizontal, 2)];
}

}  // namespace

// Sorts the list along a curve that keeps near positions together, then stacks boxes over runs of
// kFanout entries until one box is left. An empty list gets a single level with no boxes, which a
// search passes over.
void CanvasTexts::build_index(const db::Text* texts, uint32_t count, Index& index) {
    index.count = count;
    index.order.resize(count);
    index.levels.clear();
    geo::AABB all = geo::AABB::empty();
    for (uint32_t i = 0; i < count; ++i) all = geo::union_of(all, {texts[i].position, texts[i].position});
    // Positions scaled to 16 bits each way over the list's box, then interleaved.
    const double sx = 65535.0 / std::max(1.0, static_cast<double>(int64_t{all.max.x} - all.min.x));
    // The floor of 1 avoids a division by zero when all texts share a coordinate, and the 64-bit
    // difference cannot overflow for far-apart positions. A span of 131070 gives a scale of 0.5,
    // so a text 100 units from the low edge gets 50.
    const double sy = 65535.0 / std::max(1.0, static_cast<double>(int64_t{all.max.y} - all.min.y));
    std::vector<std::pair<uint32_t, uint32_t>> keyed(count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto x = static_cast<uint32_t>((static_cast<double>(texts[i].position.x) - all.min.x) * sx);
        const auto y = static_cast<uint32_t>((static_cast<double>(texts[i].position.y) - all.min.y) * sy);
        keyed[i] = {spread(x) | (spread(y) << 1), i};
    }
    // The position in the list is the second half of the key, so texts with equal keys keep their
    // list order and the index comes out the same on each build.
    std::sort(keyed.begin(), keyed.end());
    for (uint32_t i = 0; i < count; ++i) index.order[i] = keyed[i].second;
    // Level 0 over the texts, each level above over the one below.
    std::vector<geo::AABB> level((count + kFanout - 1) / kFanout, geo::AABB::empty());
    for (uint32_t i = 0; i < count; ++i) {
        const geo::Vertex p = texts[index.order[i]].position;
        level[i / kFanout] = geo::union_of(level[i / kFanout], {p, p});
    }
    index.levels.push_back(std::move(level));
    // `below` refers into `levels`, so the new level is filled completely before it is pushed: the
    // push may move the storage.
    while (index.levels.back().size() > 1) {
        const std::vector<geo::AABB>& below = index.levels.back();
        std::vector<geo::AABB> above((below.size() + kFanout - 1) / kFanout, geo::AABB::empty());
        for (size_t i = 0; i < below.size(); ++i) above[i / kFanout] = geo::union_of(above[i / kFanout], below[i]);
        index.levels.push_back(std::move(above));
    }
}

// Indexes are looked up by the address of the list's first text and rebuilt when the count
// differs. An address and a count cannot tell a new list from an old one at the same place, which
// is why `find` drops the indexes of made lists when the cache's generation changes.
const CanvasTexts::Index& CanvasTexts::index_of(const RenderCache::TextList& list, bool made) {
    auto [entry, fresh] = (made ? made_indexes_ : indexes_).try_emplace(list.texts);
    if (fresh || entry->second.count != list.count) build_index(list.texts, list.count, entry->second);
    return entry->second;
}

void CanvasTexts::add(const db::Text& text, const geo::Translate& placement, const ScreenMap& map,
                      double points_per_unit, Rgba colour) {
    const double nominal = points_per_unit * std::abs(text.magnification());
    // Written as a negated comparison so that a size that is not a number is refused too.
    if (!(nominal >= kHidePoints)) return;
    const float size = static_cast<float>(std::min<double>(std::max<double>(nominal, kMinPoints), kMaxPoints));
    // The text's direction through the placement: a mirroring placement
    // turns the text's own angle the other way, and mirrors its box across
    // the baseline (top and bottom justification swap).
    const bool mirrored = placement.orientation.mirrored();
    double degrees = 90.0 * placement.orientation.quarter_turns() + (mirrored ? -text.angle() : text.angle());
    if (!std::isfinite(degrees)) degrees = 0;
    degrees = std::fmod(degrees, 360.0);
    // fmod keeps the sign, so -90 becomes 270 here and the test for a text pointing left needs
    // only one range.
    if (degrees < 0) degrees += 360;
    int horizontal = std::min(text.horizontal(), 2), vertical = std::min(text.vertical(), 2);
    // The box is flipped only when exactly one of text and placement mirrors; two mirrorings
    // cancel. Middle justification (1) maps to itself.
    if (text.mirrored() != mirrored) vertical = 2 - vertical;
    // Never upside down: a text pointing left is drawn turned half a turn,
    // justified from the other corner, so that it covers the same box.
    if (degrees > 90.0 + 1e-9 && degrees <= 270.0 + 1e-9) {
        // A top-left text at 180 degrees becomes a bottom-right one at 0, and 270 becomes 90. The
        // small tolerance in the test keeps a text at 90 from being flipped by rounding.
        degrees -= 180;
        horizontal = 2 - horizontal;
        vertical = 2 - vertical;
    }
    const auto angle = static_cast<float>(degrees * std::numbers::pi / 180.0);
    const float width = text_width(text.string, size, FontFamily::Proportional);
    found_.push_back({map(placement.apply(text.position)), anchor_of(horizontal, vertical), angle, size, width,
                      colour, &text});
}

void CanvasTexts::find(const RenderCache& cache, const ViewConfig& styles, const Viewport& viewport, double dbu_uu,
                       const Rect& area, std::optional<uint32_t> max_depth, uint64_t view) {
    // The result is kept for as long as `view` stays the same, so the caller must pass a new value
    // whenever the cache, styles, viewport, area or depth changes.
    if (view_ == view) return;
    view_ = view;
    found_.clear();
    visited_ = 0;
    cut_ = false;
    if (made_generation_ != cache.generation()) {
        made_generation_ = cache.generation();
        made_indexes_.clear();
    }
    const RenderCache::Node* root = cache.root();
    if (root == nullptr) return;
    // Texts whose position is a little beyond the canvas still show their part.
    const Rect near{{area.min.x - kMaxPoints, area.min.y - kMaxPoints}, {area.max.x + kMaxPoints, area.max.y + kMaxPoints}};
    const geo::AABB visible = viewport.visible_world_box(near);
    const ScreenMap map(viewport);
    const double points_per_unit = viewport.scale * dbu_uu * kNominalMicrons;
    const std::span<const RenderCache::Node> nodes = cache.nodes();

    // Whether a node placed so may show a text: some lies in view and would be large enough.
    const auto may_show = [&](const RenderCache::Node& n, const geo::Translate& placement) {
        // Without bounds nothing can be ruled out, so the node is entered. The same goes below
        // when its box cannot be placed exactly.
        if (!n.bounded) return true;
        if (n.texts == 0 || !(points_per_unit * n.text_magnification >= kHidePoints)) return false;
        const auto box = RenderCache::placed_exactly(n.text_box, placement);
        return !box || !outside(*box, visible);
    };
    // Collects the texts a node itself holds, leaving out lists that are too small, out of view,
    // hidden or without a style. It runs once as a node is entered, so the stack below deals with
    // children alone.
    const auto own = [&](const RenderCache::Node& n, const geo::Translate& placement) {
        for (const RenderCache::TextList& list : cache.texts(n)) {
            if (found_.size() >= kMaxFound) return;
            if (!(points_per_unit * list.magnification >= kHidePoints)) continue;
            if (outside(list.box.transform(placement), visible)) continue;
            const auto style = styles.styles.find(list.layer);
            if (style == styles.styles.end() || !style->second.visible) continue;
            const Rgba colour = Rgba::opaque(style->second.color.r, style->second.color.g, style->second.color.b);
            const Index& index = index_of(list, list.made);
            // Down the tree from its top box, keeping the boxes in view.
            boxes_.clear();
            const uint32_t top = static_cast<uint32_t>(index.levels.size() - 1);
            for (uint32_t b = 0; b < index.levels[top].size(); ++b) boxes_.push_back({top, b});
            while (!boxes_.empty() && found_.size() < kMaxFound) {
                const auto [level, b] = boxes_.back();
                boxes_.pop_back();
                if (outside(index.levels[level][b].transform(placement), visible)) continue;
                if (level > 0) {
                    const uint32_t end = std::min<uint32_t>((b + 1) * kFanout, static_cast<uint32_t>(index.levels[level - 1].size()));
                    // Pushed last to first, so that the boxes are popped in index order. The
                    // comparison comes before the decrement, so the unsigned counter is never
                    // tested below zero.
                    for (uint32_t k = end; k-- > b * kFanout;) boxes_.push_back({level - 1, k});
                    continue;
                }
                const uint32_t end = std::min(list.count, (b + 1) * kFanout);
                for (uint32_t k = b * kFanout; k < end && found_.size() < kMaxFound; ++k) {
                    const db::Text& text = list.texts[index.order[k]];
                    ++visited_;
                    const geo::Vertex p = placement.apply(text.position);
                    // The leaf's box only has to touch the view, so each of its texts is tested
                    // again by its own position.
                    if (p.x < visible.min.x || p.x > visible.max.x || p.y < visible.min.y || p.y > visible.max.y) continue;
                    add(text, placement, map, points_per_unit, colour);
                }
            }
        }
    };

    const geo::Translate& root_placement = cache.root_placement();
    if (!may_show(*root, root_placement)) return;
    own(*root, root_placement);
    on_path_.assign(nodes.size(), false);
    stack_.clear();
    stack_.push_back({0, root_placement, 0, 0});
    on_path_[0] = true;
    // Every placement and every text looked at is charged: the texts found
    // before the budget runs out are those shown.
    WalkBudget budget(WalkBudget::for_pixels(static_cast<double>(area.width()) * area.height()));
    size_t charged = 0;  // of visited_
    while (!stack_.empty() && found_.size() < kMaxFound) {
        // Each turn costs one, plus the texts looked at since the last charge; the root's own
        // texts are thus paid for on the first turn.
        if (!budget.spend(1 + (visited_ - charged))) {
            cut_ = true;
            break;
        }
        charged = visited_;
        Frame& top = stack_.back();
        const RenderCache::Node& node = nodes[top.node];
        // The root is level 0: its children are level 1.
        if (top.next_child == node.child_count || (max_depth && stack_.size() > *max_depth)) {
            on_path_[top.node] = false;
            stack_.pop_back();
            continue;
        }
        const RenderCache::Child& c = cache.children(node)[top.next_child];
        const RenderCache::Node& child = nodes[c.node];
        const auto next_child = [&] {
            ++top.next_child;
            top.next_copy = 0;
        };
        // Skips all copies of the child at once: it is already being walked, which would be a
        // cycle, or nothing beneath it has a text large enough to show.
        if (on_path_[c.node] || (child.bounded && (child.texts == 0 ||
                                                   !(points_per_unit * child.text_magnification >= kHidePoints)))) {
            next_child();
            continue;
        }
        uint64_t copy = top.next_copy;
        if (!c.repetition) {
            if (copy > 0) {
                next_child();
                continue;
            }
        } else {
            // Which copies hold texts in view: the array seen through the box of the texts.
            RenderCache::Node texts_only = child;
            texts_only.box = child.text_box;
            const std::optional<uint64_t> next = ArrayView(c, top.placement, texts_only, visible).next_in_view(copy);
            if (!next) {
                next_child();
                continue;
            }
            copy = *next;
        }
        // Stored before the push, so the walk resumes at the following copy once this one's
        // subtree is done.
        top.next_copy = copy + 1;
        const geo::Translate placement = top.placement + c.copy(copy);
        if (!may_show(child, placement)) continue;
        own(child, placement);
        on_path_[c.node] = true;
        stack_.push_back({c.node, placement, 0, 0});  // `top` is not used after this
    }
    // The largest first; among equals, in the order found.
    std::stable_sort(found_.begin(), found_.end(), [](const Placed& a, const Placed& b) { return a.size > b.size; });
}

// Each text claims its box before it is drawn, and one that gets no room is skipped without
// counting towards kMaxDrawn, so smaller texts further on still get a chance.
void CanvasTexts::draw(LabelSpace& space, DrawList& out) const {
    size_t drawn = 0;
    for (const Placed& t : found_) {
        if (drawn == kMaxDrawn) break;
        const std::string_view string = t.text->string;
        const float height = t.size * static_cast<float>(text_lines(string));
        Rect box = text_box(t.anchor, t.justification, t.width, height, t.angle);
        // Grown to take in the cross drawn at the anchor, so that the claimed room covers the mark
        // as well as the letters.
        box = {{std::min(box.min.x, t.anchor.x - kMarkPoints), std::min(box.min.y, t.anchor.y - kMarkPoints)},
               {std::max(box.max.x, t.anchor.x + kMarkPoints), std::max(box.max.y, t.anchor.y + kMarkPoints)}};
        if (!space.claim(box)) continue;
        ++drawn;
        const Point a = t.anchor;
        out.line({a.x - kMarkPoints, a.y}, {a.x + kMarkPoints, a.y}, 1, t.colour);
        out.line({a.x, a.y - kMarkPoints}, {a.x, a.y + kMarkPoints}, 1, t.colour);
        out.text(a, t.justification, string, t.size, FontFamily::Proportional, t.colour, t.angle);
    }
}

}  // namespace viewer
