#include "viewer/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/geo/arith.hpp"

namespace viewer {
namespace {

constexpr Rgba kGridLine = Rgba::opaque(40, 40, 40);
constexpr Rgba kGridOrigin = Rgba::opaque(80, 80, 80);
constexpr Rgba kGridLabel = Rgba::opaque(255, 255, 255);

// More lines than any screen holds: past this the view is so far out that
// the float offset no longer resolves single steps, and no grid is drawn
// rather than looping over numbers that cannot be told apart.
constexpr double kMaxGridLines = 100000;

}  // namespace

Point Viewport::world_to_screen(double x, double y) const {
    return {static_cast<float>(static_cast<double>(offset.x) + scale * x),
            static_cast<float>(static_cast<double>(offset.y) - scale * y)};
}

Rect Viewport::screen_rect(const geo::AABB& box) const {
    const Point a = world_to_screen(box.min);
    const Point b = world_to_screen(box.max);
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

geo::Vertex Viewport::screen_to_world(Point p) const {
    const float dx = p.x - offset.x;  // in 32-bit, as the mapping is stored
    const float dy = offset.y - p.y;
    return {geo::truncate_saturating(static_cast<double>(dx) / scale),
            geo::truncate_saturating(static_cast<double>(dy) / scale)};
}

geo::AABB Viewport::visible_world_box(const Rect& area) const {
    const geo::Vertex a = screen_to_world(area.min);
    const geo::Vertex b = screen_to_world(area.max);
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

void Viewport::zoom(std::optional<Point> pointer, float scroll) {
    if (!pointer || scroll == 0 || !std::isfinite(scroll)) return;
    constexpr float kNotch = 50;
    // Whole notches first, each as a frame of one notch would apply it, then
    // the rest; a burst of notches lands where the same notches one frame
    // apart would. A runaway delta gives up past the limits.
    const float sign = scroll > 0 ? 1.0f : -1.0f;
    float left = scroll;
    for (int step = 0; left != 0 && step < 100000; ++step) {
        const float part = std::abs(left) > kNotch ? sign * kNotch : left;
        left = std::abs(left) > kNotch ? left - part : 0;
        const float factor = 1.0f + 0.001f * part;
        const double old_scale = scale;
        scale = std::clamp(old_scale * static_cast<double>(factor), std::min(min_scale, kMinScale), kMaxScale);
        // The point under the pointer keeps its screen position.
        const float ratio_old = static_cast<float>(old_scale);
        const float ratio_new = static_cast<float>(scale);
        const Point p = *pointer;
        offset = {p.x - (p.x - offset.x) / ratio_old * ratio_new, p.y - (p.y - offset.y) / ratio_old * ratio_new};
        if (scale == old_scale) break;  // at a limit: the rest changes nothing
    }
}

void Viewport::fit(const geo::AABB& box, const Rect& area, float margin) {
    if (box.is_empty()) return;
    const double width = static_cast<double>(int64_t{box.max.x} - box.min.x);
    const double height = static_cast<double>(int64_t{box.max.y} - box.min.y);
    const double room_x = std::max(1.0, static_cast<double>(area.width()) - 2.0 * margin);
    const double room_y = std::max(1.0, static_cast<double>(area.height()) - 2.0 * margin);
    if (width > 0 || height > 0) {
        const double fit_x = width > 0 ? room_x / width : kMaxScale;
        const double fit_y = height > 0 ? room_y / height : kMaxScale;
        scale = std::clamp(std::min(fit_x, fit_y), std::min(min_scale, kMinScale), kMaxScale);
    }
    // The box's centre goes to the area's.
    const double centre_x = (static_cast<double>(box.min.x) + box.max.x) / 2;
    const double centre_y = (static_cast<double>(box.min.y) + box.max.y) / 2;
    offset = {static_cast<float>((area.min.x + area.max.x) / 2.0 - scale * centre_x),
              static_cast<float>((area.min.y + area.max.y) / 2.0 + scale * centre_y)};
}

std::optional<double> grid_step_microns(double dbu_uu, double scale) {
    const double per_micron = dbu_uu * scale;  // screen points per micrometre
    if (!(per_micron > 0) || !std::isfinite(per_micron)) return std::nullopt;
    double step = 0.001;
    while (per_micron * step < 50) step *= 10;
    return step;
}

std::string grid_label(double step_microns) {
    char text[64];
    if (step_microns >= 1) {
        std::snprintf(text, sizeof text, "Grid: %.0f \xC2\xB5m", step_microns);  // whole: a power of ten
    } else {
        std::snprintf(text, sizeof text, "Grid: %.0f nm", step_microns * 1000);
    }
    return text;
}

void Viewport::draw_grid(DrawList& out, const Rect& area, double dbu_uu, bool label) const {
    const std::optional<double> step = grid_step_microns(dbu_uu, scale);
    if (!step) return;
    const double world_step = dbu_uu * *step;  // database units
    const double g = scale * world_step;        // points, at least 50

    const auto lines = [&](double from, double to, auto&& draw) {
        const double first = std::floor(from), last = std::ceil(to);
        if (!(last - first < kMaxGridLines)) return;
        const auto count = static_cast<int64_t>(last - first);
        for (int64_t k = 0; k <= count; ++k) draw(first + static_cast<double>(k));
    };
    const auto stroke = [](double i) { return i == 0 ? 2.0f : 1.0f; };
    const auto colour = [](double i) { return i == 0 ? kGridOrigin : kGridLine; };
    // Lines land on whole pixels so that they show in their exact colour: a
    // one-point line on a pixel's centre, the two-point origin line on the
    // pixel boundary nearest it. Neither moves by more than half a point.
    const auto crisp = [&](double at, double i) {
        return static_cast<float>(i == 0 ? std::round(at) : std::floor(at) + 0.5);
    };

    lines((area.min.x - offset.x) / g, (area.max.x - offset.x) / g, [&](double i) {
        const float x = crisp(scale * (world_step * i) + offset.x, i);
        out.line({x, area.min.y}, {x, area.max.y}, stroke(i), colour(i));
    });
    lines((offset.y - area.max.y) / g, (offset.y - area.min.y) / g, [&](double v) {
        const float y = crisp(offset.y - scale * (world_step * v), v);
        out.line({area.min.x, y}, {area.max.x, y}, stroke(v), colour(v));
    });
    if (label)
        out.text({area.min.x + 10, area.min.y + 10}, TextAnchor::TopLeft, grid_label(*step), 12, FontFamily::Monospace,
                 kGridLabel);
}

}  // namespace viewer
