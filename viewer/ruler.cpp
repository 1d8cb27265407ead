#include "viewer/ruler.hpp"

#include <cmath>
#include <cstdint>

#include "viewer/pick_text.hpp"

namespace viewer {
namespace {

constexpr Rgba kRuler = Rgba::opaque(255, 220, 80);
constexpr Rgba kBacking = Rgba::from_straight(0, 0, 0, 190);
constexpr float kTick = 5;         // points either side of an end
constexpr float kLabelSize = 12;   // monospace
constexpr float kMonoAdvance = 0.61f;  // a monospace character's width, per point of size

}  // namespace

std::string ruler_label(const Ruler& ruler, double dbu_uu) {
    const double dx = static_cast<double>(int64_t{ruler.b.x} - ruler.a.x);
    const double dy = static_cast<double>(int64_t{ruler.b.y} - ruler.a.y);
    return "dx " + microns(dx, dbu_uu) + "  dy " + microns(dy, dbu_uu) + "  d " + microns(std::hypot(dx, dy), dbu_uu) +
           " \xC2\xB5m";
}

void draw_ruler(const Viewport& viewport, const Rect& area, const Ruler& ruler, double dbu_uu, DrawList& out) {
    const Point a = viewport.world_to_screen(ruler.a), b = viewport.world_to_screen(ruler.b);
    // A ruler wholly beside the canvas draws nothing; one across it is clipped by the list.
    if ((a.x < area.min.x && b.x < area.min.x) || (a.x > area.max.x && b.x > area.max.x) ||
        (a.y < area.min.y && b.y < area.min.y) || (a.y > area.max.y && b.y > area.max.y))
        return;
    out.line(a, b, 1.5f, kRuler);
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    const float nx = len > 0 ? -dy / len : 0, ny = len > 0 ? dx / len : 1;
    for (const Point p : {a, b}) out.line({p.x - nx * kTick, p.y - ny * kTick}, {p.x + nx * kTick, p.y + ny * kTick}, 1.5f, kRuler);

    const std::string label = ruler_label(ruler, dbu_uu);
    // The label beside the middle, kept within the canvas.
    const float width = kMonoAdvance * kLabelSize * static_cast<float>(label.size() - 1);  // "µ" is two bytes
    float x = (a.x + b.x) / 2 + 8, y = (a.y + b.y) / 2 - 6;
    x = std::fmax(area.min.x + 4, std::fmin(x, area.max.x - width - 8));
    y = std::fmax(area.min.y + kLabelSize + 8, std::fmin(y, area.max.y - 4));
    out.rect({{x - 4, y - kLabelSize - 3}, {x + width + 4, y + 3}}, 3, kBacking, 0, Rgba::transparent());
    out.text({x, y}, TextAnchor::BottomLeft, label, kLabelSize, FontFamily::Monospace, kRuler);
}

}  // namespace viewer
