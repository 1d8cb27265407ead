#pragma once
// Room on the canvas for texts: how much of it a text takes before the
// painter lays it out, and which parts of it are taken already, so that
// labels, the layout's texts and the read-outs are written beside one
// another and never over one another.

#include <cstdint>
#include <string_view>
#include <vector>

#include "viewer/toolkit/draw_list.hpp"

namespace viewer {

// The width, in points, that `text` takes at `size` points in `family`: its
// longest line (lines end at '\n'). Worked out from the advances of the
// fonts the window draws with (DejaVu Sans and Sans Mono), never less than
// what the painter lays out: printable ASCII as the font has it, every other
// character as wide as the text is high, which no glyph of the proportional
// font exceeds.
float text_width(std::string_view text, float size, FontFamily family);

// The number of lines of `text`.
int text_lines(std::string_view text);

// The box a text drawn with DrawList::text takes: `width` x `height` points
// placed at `position` by `anchor`, turned by `angle` radians
// counter-clockwise about `position` (the box of the turned box).
Rect text_box(Point position, TextAnchor anchor, float width, float height, float angle = 0);

// A translucent dark plate behind a read-out whose text covers `box`, so that
// it reads over any fill; `margin` points of plate around it.
void draw_plate(DrawList& out, const Rect& box, float margin = 3);

// Which parts of a canvas are taken, in cells of kCell points: a box is
// free when none of the cells it touches is taken. Boxes are grown to whole
// cells, so two texts are kept at least a little apart and never overlap.
// Clearing costs the cells of the canvas, a test or a take those of the box
// (a row's cells at a time, 64 to a word).
class LabelSpace {
public:
    static constexpr float kCell = 4;

    // Empties the space and sizes it to `area`; parts of boxes outside it
    // are taken to be free.
    void reset(const Rect& area);

    bool free(const Rect& box) const;
    void take(const Rect& box);
    // Takes `box` when it is free; whether it was.
    bool claim(const Rect& box) {
        if (!free(box)) return false;
        take(box);
        return true;
    }

private:
    struct Span {
        int x0, x1, y0, y1;  // cells, inclusive; x0 > x1 when the box misses the area
    };
    Span span(const Rect& box) const;

    Rect area_;
    int columns_ = 0, rows_ = 0, words_ = 0;  // words_: 64-bit words per row
    std::vector<uint64_t> taken_;
};

}  // namespace viewer
