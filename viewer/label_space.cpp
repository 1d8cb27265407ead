#include "viewer/label_space.hpp"

#include <algorithm>
#include <cmath>

namespace viewer {
namespace {

// DejaVu Sans's advances of the characters ' ' to '~', in 2048ths of the
// em (its hmtx table).
constexpr uint16_t kSansAdvance[95] = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,  1303, 1303, 1303,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087, 2048, 1401, 1405, 1430, 1577, 1294,
    1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612, 1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403,
    1251, 1403, 799,  690,  799,  1716, 1024, 1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186,
    569,  1995, 1298, 1253, 1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716,
};
constexpr uint16_t kMonoAdvance = 1233;  // every character of DejaVu Sans Mono
// The toolkit sizes a font by the height from its ascender to its
// descender (1901 + 483 units in both fonts): a text of size s has an em of
// s · 2048 / 2384.
constexpr float kEmPerSize = 2048.0f / 2384.0f;
// A baked font rounds each advance to its pixels, at a size that may differ
// from the text's: up to this much more per character.
constexpr float kRounding = 1;

}  // namespace

float text_width(std::string_view text, float size, FontFamily family) {
    float widest = 0, line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            widest = std::max(widest, line);
            line = 0;
            continue;
        }
        if ((byte & 0xC0) == 0x80) continue;  // inside a character of several bytes
        if (family == FontFamily::Monospace) {
            line += kMonoAdvance / 2048.0f * kEmPerSize * size + kRounding;
        } else if (byte >= 32 && byte < 127) {
            line += kSansAdvance[byte - 32] / 2048.0f * kEmPerSize * size + kRounding;
        } else {
            line += size + kRounding;  // beyond ASCII: a whole size, more than any glyph's advance
        }
    }
    return std::max(widest, line);
}

int text_lines(std::string_view text) {
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Rect text_box(Point position, TextAnchor anchor, float width, float height, float angle) {
    const float left = -width * anchor_across(anchor), top = -height * anchor_down(anchor);
    if (angle == 0) return {{position.x + left, position.y + top}, {position.x + left + width, position.y + top + height}};
    const float cs = std::cos(angle), sn = std::sin(angle);
    Rect r{{position.x, position.y}, {position.x, position.y}};
    bool first = true;
    for (const float dx : {left, left + width}) {
        for (const float dy : {top, top + height}) {
            // Counter-clockwise on a screen whose y grows downwards, as the painter turns texts.
            const Point p{position.x + dx * cs + dy * sn, position.y - dx * sn + dy * cs};
            if (first) r = {p, p}, first = false;
            r.min.x = std::min(r.min.x, p.x), r.min.y = std::min(r.min.y, p.y);
            r.max.x = std::max(r.max.x, p.x), r.max.y = std::max(r.max.y, p.y);
        }
    }
    return r;
}

void LabelSpace::reset(const Rect& area) {
    area_ = area;
    columns_ = std::max(0, static_cast<int>(std::ceil(area.width() / kCell)));
    rows_ = std::max(0, static_cast<int>(std::ceil(area.height() / kCell)));
    words_ = (columns_ + 63) / 64;
    taken_.assign(static_cast<size_t>(words_) * static_cast<size_t>(rows_), 0);
}

LabelSpace::Span LabelSpace::span(const Rect& box) const {
    const auto cell = [](float v, int limit) {
        if (!(v > 0)) return 0;  // NaN too
        // In floating point first: a box far beyond the area has no int.
        return static_cast<int>(std::min(static_cast<float>(limit), v / kCell));
    };
    if (!(box.max.x > area_.min.x && box.min.x < area_.max.x && box.max.y > area_.min.y && box.min.y < area_.max.y))
        return {1, 0, 1, 0};
    return {cell(box.min.x - area_.min.x, columns_ - 1), cell(box.max.x - area_.min.x, columns_ - 1),
            cell(box.min.y - area_.min.y, rows_ - 1), cell(box.max.y - area_.min.y, rows_ - 1)};
}

bool LabelSpace::free(const Rect& box) const {
    const Span s = span(box);
    for (int y = s.y0; y <= s.y1 && s.x0 <= s.x1; ++y) {
        const uint64_t* row = taken_.data() + static_cast<size_t>(y) * static_cast<size_t>(words_);
        for (int w = s.x0 / 64; w <= s.x1 / 64; ++w) {
            const int lo = std::max(s.x0, w * 64) - w * 64, hi = std::min(s.x1, w * 64 + 63) - w * 64;
            const uint64_t mask = (hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1) & ~((uint64_t{1} << lo) - 1);
            if ((row[w] & mask) != 0) return false;
        }
    }
    return true;
}

void LabelSpace::take(const Rect& box) {
    const Span s = span(box);
    for (int y = s.y0; y <= s.y1 && s.x0 <= s.x1; ++y) {
        uint64_t* row = taken_.data() + static_cast<size_t>(y) * static_cast<size_t>(words_);
        for (int w = s.x0 / 64; w <= s.x1 / 64; ++w) {
            const int lo = std::max(s.x0, w * 64) - w * 64, hi = std::min(s.x1, w * 64 + 63) - w * 64;
            row[w] |= (hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1) & ~((uint64_t{1} << lo) - 1);
        }
    }
}

void draw_plate(DrawList& out, const Rect& box, float margin) {
    const Rect r{{box.min.x - margin, box.min.y - margin}, {box.max.x + margin, box.max.y + margin}};
    const Point corners[] = {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}};
    out.polyline(corners, true, Rgba::from_straight(0, 0, 0, 170), 0, Rgba::transparent());
}

}  // namespace viewer
