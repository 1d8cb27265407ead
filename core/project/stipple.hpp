#pragma once
// Fill patterns: the FillStyle every layer has, and the bitmap stipples that
// layer properties files give, built-in or drawn in the file itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {

// Fill patterns of a layer's shapes. The codes are part of the Python
// interface.
enum class FillStyle : uint8_t { Solid = 0, NoFill = 1, Diagonal = 2, DiagonalBack = 3, Horizontal = 4, Vertical = 5 };

// A fill pattern of `width` x `height` bits (1 to 32 each), repeated across a
// shape. Row 0 is the top row; bit x of a row (x = 0 the leftmost column)
// set means that pixel takes the fill colour. Bits at and above `width` are
// clear.
struct Stipple {
    static constexpr int max_size = 32;
    uint8_t width = 0;
    uint8_t height = 0;
    std::vector<uint32_t> rows;      // `height` rows, top first
    std::optional<uint8_t> builtin;  // the built-in pattern's index, none for one a file draws
    std::string name;                // the built-in's name, or the one the file gives (may be empty)

    bool bit(int x, int y) const { return (rows[static_cast<size_t>(y)] >> x & 1u) != 0; }
    friend bool operator==(const Stipple&, const Stipple&) = default;
};

// The built-in patterns, 16 x 16 each, by index: 0 solid, 1 hollow, 2 dotted,
// 3 coarsely dotted, then hatches falling and rising in four weights, cross
// hatches, checkerboards, bubbles, pyramids, plus and minus signs, shallow
// and steep hatches, zig-zag, sine, two noise textures, and vertical and
// horizontal lines and grids in five weights each (stipple.cpp draws them).
// None for an index past the last.
std::optional<Stipple> builtin_stipple(int index);
int builtin_stipple_count();

// The pattern as rows of '*' (set) and '.' (clear), top row first: the way
// layer properties files draw them.
std::vector<std::string> stipple_rows_text(const Stipple& stipple);

// The FillStyle nearest in look, for code that draws by FillStyle alone:
// NoFill when no bit is set, Solid when all are; Diagonal for a hatch
// falling to the right (each row its upper neighbour moved right by a
// constant step), DiagonalBack for one rising; Vertical when every row is
// the same, Horizontal when every row is all set or all clear; Solid for any
// other pattern (dots, crosses, textures).
FillStyle nearest_fill_style(const Stipple& stipple);

}  // namespace db
