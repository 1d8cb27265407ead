#include "core/project/stipple.hpp"

#include <array>
#include <cmath>

namespace db {
namespace {

// The built-in patterns are drawn by rule rather than stored as bitmaps:
// each is a predicate over the pixel (x, y) of a 16 x 16 tile, y downwards.
// Every rule repeats with a period dividing 16, so tiles join seamlessly.
// `falling(p, t)` is a hatch like "\" with lines t pixels thick every p
// columns (each row is the row above moved one pixel right); `rising` the
// same as "/".
constexpr int kSize = 16;
constexpr int mod(int a, int p) { return ((a % p) + p) % p; }
constexpr bool falling(int x, int y, int p, int t) { return mod(x - y, p) < t; }
constexpr bool rising(int x, int y, int p, int t) { return mod(x + y, p) < t; }
constexpr bool vertical(int x, int p, int t) { return mod(x, p) < t; }
constexpr bool horizontal(int y, int p, int t) { return mod(y, p) < t; }

// Distance from the centre of the 8 x 8 cell holding (x, y), in pixels.
double cell_distance(int x, int y) {
    const double dx = mod(x, 8) - 3.5, dy = mod(y, 8) - 3.5;
    return std::sqrt(dx * dx + dy * dy);
}

// A fixed hash of the pixel, for the two noise textures (the same bits on
// every run and machine).
uint32_t pixel_hash(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// A wave through each 8-row band: the row it crosses column x at.
int zigzag_row(int x) { return mod(x, 8) < 4 ? mod(x, 8) : 8 - mod(x, 8); }
int sine_row(int x) { return static_cast<int>(std::lround(2.0 * std::sin(2.0 * 3.14159265358979 * x / kSize))) + 2; }

struct Builtin {
    const char* name;
    bool (*set)(int x, int y);
};

const Builtin kBuiltins[] = {
    {"solid", [](int, int) { return true; }},
    {"hollow", [](int, int) { return false; }},
    // One pixel in eight, rows of dots staggered by half a step.
    {"dotted", [](int x, int y) { return mod(y, 2) == 0 && mod(x + y, 4) == 0; }},
    {"coarsely dotted", [](int x, int y) { return mod(y, 4) == 0 && mod(x + y, 8) == 0; }},
    {"hatched falling", [](int x, int y) { return falling(x, y, 4, 1); }},
    {"lightly hatched falling", [](int x, int y) { return falling(x, y, 8, 1); }},
    {"strongly hatched falling, dense", [](int x, int y) { return falling(x, y, 4, 2); }},
    {"strongly hatched falling, sparse", [](int x, int y) { return falling(x, y, 8, 2); }},
    {"hatched rising", [](int x, int y) { return rising(x, y, 4, 1); }},
    {"lightly hatched rising", [](int x, int y) { return rising(x, y, 8, 1); }},
    {"strongly hatched rising, dense", [](int x, int y) { return rising(x, y, 4, 2); }},
    {"strongly hatched rising, sparse", [](int x, int y) { return rising(x, y, 8, 2); }},
    {"cross-hatched", [](int x, int y) { return falling(x, y, 4, 1) || rising(x, y, 4, 1); }},
    {"lightly cross-hatched", [](int x, int y) { return falling(x, y, 8, 1) || rising(x, y, 8, 1); }},
    {"checkerboard", [](int x, int y) { return mod(x / 2 + y / 2, 2) == 0; }},
    {"strongly cross-hatched, sparse", [](int x, int y) { return falling(x, y, 8, 2) || rising(x, y, 8, 2); }},
    {"heavy checkerboard", [](int x, int y) { return mod(x / 4 + y / 4, 2) == 0; }},
    {"hollow bubbles", [](int x, int y) { return cell_distance(x, y) > 1.8 && cell_distance(x, y) < 3.2; }},
    {"solid bubbles", [](int x, int y) { return cell_distance(x, y) < 3.0; }},
    // Triangles in 8 x 8 cells, point up, then point down.
    {"pyramids", [](int x, int y) { return mod(y, 8) < 7 && std::abs(2 * mod(x, 8) - 7) <= mod(y, 8) + 1; }},
    {"turned pyramids",
     [](int x, int y) { return mod(y, 8) > 0 && std::abs(2 * mod(x, 8) - 7) <= 8 - mod(y, 8); }},
    {"plus signs",
     [](int x, int y) {
         const int cx = mod(x, 8), cy = mod(y, 8);
         return (cx == 3 && cy >= 1 && cy <= 5) || (cy == 3 && cx >= 1 && cx <= 5);
     }},
    {"minus signs", [](int x, int y) { return mod(y, 8) == 3 && mod(x, 8) >= 1 && mod(x, 8) <= 5; }},
    // Shallow lines move two columns a row, steep ones one column every two rows.
    {"shallow hatch falling", [](int x, int y) { return mod(x - 2 * y, 8) < 2; }},
    {"shallow hatch rising", [](int x, int y) { return mod(x + 2 * y, 8) < 2; }},
    {"steep hatch falling", [](int x, int y) { return mod(2 * x - y, 8) < 2; }},
    {"steep hatch rising", [](int x, int y) { return mod(2 * x + y, 8) < 2; }},
    {"shallow cross-hatched", [](int x, int y) { return mod(x - 2 * y, 8) < 2 || mod(x + 2 * y, 8) < 2; }},
    {"zig-zag", [](int x, int y) { return mod(y - zigzag_row(x), 8) == 0; }},
    {"sine", [](int x, int y) { return mod(y - sine_row(x), 8) == 0; }},
    {"heavy noise", [](int x, int y) { return pixel_hash(x, y) % 4 != 0; }},
    {"light noise", [](int x, int y) { return pixel_hash(x, y) % 8 == 0; }},
    {"vertical lines, dense", [](int x, int) { return vertical(x, 2, 1); }},
    {"vertical lines", [](int x, int) { return vertical(x, 4, 1); }},
    {"vertical lines, thick", [](int x, int) { return vertical(x, 4, 2); }},
    {"vertical lines, sparse", [](int x, int) { return vertical(x, 8, 1); }},
    {"vertical lines, sparse thick", [](int x, int) { return vertical(x, 8, 2); }},
    {"horizontal lines, dense", [](int, int y) { return horizontal(y, 2, 1); }},
    {"horizontal lines", [](int, int y) { return horizontal(y, 4, 1); }},
    {"horizontal lines, thick", [](int, int y) { return horizontal(y, 4, 2); }},
    {"horizontal lines, sparse", [](int, int y) { return horizontal(y, 8, 1); }},
    {"horizontal lines, sparse thick", [](int, int y) { return horizontal(y, 8, 2); }},
    {"grid, dense", [](int x, int y) { return vertical(x, 2, 1) || horizontal(y, 2, 1); }},
    {"grid", [](int x, int y) { return vertical(x, 4, 1) || horizontal(y, 4, 1); }},
    {"grid, thick", [](int x, int y) { return vertical(x, 4, 2) || horizontal(y, 4, 2); }},
    {"grid, sparse", [](int x, int y) { return vertical(x, 8, 1) || horizontal(y, 8, 1); }},
    {"grid, sparse thick", [](int x, int y) { return vertical(x, 8, 2) || horizontal(y, 8, 2); }},
};

// The row `r` moved `k` columns to the right within a pattern `width` wide.
uint32_t rotate_right(uint32_t r, int k, int width) {
    const uint32_t mask = width == 32 ? ~0u : (1u << width) - 1;
    if (k == 0) return r;
    return ((r << k) | (r >> (width - k))) & mask;
}

}  // namespace

int builtin_stipple_count() { return static_cast<int>(std::size(kBuiltins)); }

std::optional<Stipple> builtin_stipple(int index) {
    if (index < 0 || index >= builtin_stipple_count()) return std::nullopt;
    const Builtin& b = kBuiltins[index];
    Stipple s{kSize, kSize, std::vector<uint32_t>(kSize), static_cast<uint8_t>(index), b.name};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (b.set(x, y)) s.rows[static_cast<size_t>(y)] |= 1u << x;
    return s;
}

std::vector<std::string> stipple_rows_text(const Stipple& stipple) {
    std::vector<std::string> out;
    out.reserve(stipple.height);
    for (int y = 0; y < stipple.height; ++y) {
        std::string row(stipple.width, '.');
        for (int x = 0; x < stipple.width; ++x)
            if (stipple.bit(x, y)) row[static_cast<size_t>(x)] = '*';
        out.push_back(std::move(row));
    }
    return out;
}

FillStyle nearest_fill_style(const Stipple& s) {
    if (s.width == 0 || s.height == 0 || s.rows.size() != s.height) return FillStyle::Solid;
    const uint32_t full = s.width == 32 ? ~0u : (1u << s.width) - 1;
    bool none = true, all = true, same = true, whole_rows = true;
    for (const uint32_t r : s.rows) {
        none = none && r == 0;
        all = all && r == full;
        same = same && r == s.rows[0];
        whole_rows = whole_rows && (r == 0 || r == full);
    }
    if (none) return FillStyle::NoFill;
    if (all) return FillStyle::Solid;
    if (same) return FillStyle::Vertical;
    if (whole_rows) return FillStyle::Horizontal;
    // A hatch at 45 degrees: every row (the first one following the last)
    // is its upper neighbour moved one column right (falling) or left
    // (rising, which is width - 1 to the right).
    const auto moves_by = [&](int k) {
        for (int y = 0; y < s.height; ++y) {
            const uint32_t below = s.rows[static_cast<size_t>((y + 1) % s.height)];
            if (below != rotate_right(s.rows[static_cast<size_t>(y)], k, s.width)) return false;
        }
        return true;
    };
    if (moves_by(1)) return FillStyle::Diagonal;
    if (moves_by(s.width - 1)) return FillStyle::DiagonalBack;
    return FillStyle::Solid;
}

}  // namespace db
