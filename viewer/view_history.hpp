#pragma once
// Views the user can go back to, and the moves of the view that keys make.
//
// A view is the shown cell with the pan and zoom it was seen at. The canvas
// remembers the view before every change the user makes to it (one entry per
// gesture: a whole right-drag, a run of wheel turns, each key, each box),
// so that going back retraces them one by one, across cells too.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/library/cell_id.hpp"
#include "viewer/viewport.hpp"

namespace viewer {

struct View {
    std::optional<db::CellId> cell;
    double scale = 0;
    Point offset;
    friend bool operator==(const View&, const View&) = default;
};

class ViewHistory {
public:
    static constexpr size_t kLimit = 100;  // the oldest views are forgotten past this

    // Remembers `view` unless it is the one remembered last.
    void push(const View& view) {
        if (!views_.empty() && views_.back() == view) return;
        if (views_.size() == kLimit) views_.erase(views_.begin());
        views_.push_back(view);
    }
    // The last view remembered, forgotten as it is handed back.
    std::optional<View> pop() {
        if (views_.empty()) return std::nullopt;
        View v = views_.back();
        views_.pop_back();
        return v;
    }
    const View* last() const { return views_.empty() ? nullptr : &views_.back(); }
    size_t size() const { return views_.size(); }
    void clear() { views_.clear(); }

private:
    std::vector<View> views_;
};

// Moves the view by `fx` and `fy` of the canvas `area`'s width and height:
// fx = 0.25 shows what lay a quarter of the canvas to the right.
inline void pan_by(Viewport& viewport, const Rect& area, float fx, float fy) {
    viewport.offset = {viewport.offset.x - fx * area.width(), viewport.offset.y - fy * area.height()};
}

// Zooms by `factor` about the centre of `area`, within the scale's limits:
// the world point at the centre stays there.
inline void zoom_about_centre(Viewport& viewport, const Rect& area, double factor) {
    const double old_scale = viewport.scale;
    viewport.scale = std::clamp(old_scale * factor, std::min(viewport.min_scale, Viewport::kMinScale), Viewport::kMaxScale);
    const double ratio = viewport.scale / old_scale;
    const double cx = (area.min.x + area.max.x) / 2.0, cy = (area.min.y + area.max.y) / 2.0;
    viewport.offset = {static_cast<float>(cx - (cx - viewport.offset.x) * ratio),
                       static_cast<float>(cy - (cy - viewport.offset.y) * ratio)};
}

}  // namespace viewer
