#pragma once
// The layout as pixels. Every visible layer is drawn into a plane of its own, one byte per pixel of the canvas;
// then the planes are laid over one another, in an order fixed per design, into one premultiplied RGBA image, which
// the painter shows as a texture under the canvas's boxes and labels.
//
// A byte of a plane says how its pixel is covered by the layer:
//   bits 0-5  fill coverage, 0 to 63: how strongly the layer's fill colour shows (solid fills set 63; summaries of
//             placed cells too small to draw set less, by how much of their box the layer covers)
//   bit 6     hatched: inside a hatched rectangle; the hatch colour shows where the pixel lies on a hatch line
//   bit 7     line: the layer's own colour, opaque (outlines, path strokes)
// Drawing only sets bits, so a pixel covered by many shapes of one layer looks as if covered once: stacked or
// overlapping shapes cost their pixels, never a darker colour, and the order shapes are drawn in does not matter.
//
// Pixels follow the painter's convention: pixel (i, j) covers [i, i + 1) × [j, j + 1) in window points. A filled
// area takes the pixels whose centres it holds; a one-point line takes the pixels it passes through; what is
// narrower than a pixel still takes the pixels it touches, so nothing in view vanishes when zoomed out.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/project/technology.hpp"
#include "viewer/style.hpp"
#include "viewer/toolkit/draw_list.hpp"

namespace viewer {

namespace raster_bits {
constexpr uint8_t kCoverage = 0x3F;  // full fill coverage
constexpr uint8_t kHatch = 0x40;
constexpr uint8_t kLine = 0x80;
// Two pixels' worth of a layer in one: the stronger coverage, and the flags of either.
constexpr uint8_t merged(uint8_t a, uint8_t b) {
    const uint8_t ca = a & kCoverage, cb = b & kCoverage;
    return static_cast<uint8_t>(((a | b) & ~kCoverage) | (ca > cb ? ca : cb));
}
}  // namespace raster_bits

// A layer colour with every premultiplied component scaled by `factor` (0 to 1): the same colour, `factor` as
// strong. For an opaque colour (f·r, f·g, f·b, f·255), each rounded to nearest.
Rgba faded(Rgba c, float factor);

// How a layer's plane is turned into colour.
struct LayerLook {
    Rgba colour;           // the layer's colour, opaque
    db::FillStyle fill = db::FillStyle::Solid;
    uint16_t rank = 0;     // planes are laid down by ascending rank, then layer number: higher ones show on top
    // A fill pattern, fixed to the screen grid (bit (x, y) of the pattern
    // covers every pixel (i, j) with i mod width = x and j mod height = y),
    // in place of the fill colour at 30 % and of `fill`'s hatch: where a bit
    // is set the fill shows in `colour`, opaque (at half strength when
    // `transparent`, so that layers beneath show through it), elsewhere the
    // layer leaves the picture as it is. Not owned: the style holding it
    // outlives the picture it is composited into. A pattern without rows
    // counts as none.
    const db::Stipple* stipple = nullptr;
    bool transparent = false;
    std::optional<Rgba> frame;  // the colour of outlines and strokes; none: `colour`
    bool plain = false;         // drawn in the viewer's default style: no definition gave its look
};

// Where the hatch lines lie on the canvas: lines of the world grid x = 250·k, y = 250·k, x + y = 250·k or
// x − y = 250·k, so the pattern moves with pan and zoom. Made once per picture.
struct HatchPattern {
    bool shown = false;  // the lines are at least 2 points apart: closer ones would only grey the area
    std::vector<uint8_t> rows, columns;  // per pixel row / column of the picture: on a horizontal / vertical line
    std::vector<uint8_t> falling;        // per i − j + height: on a line descending to the right on screen
    std::vector<uint8_t> rising;         // per i + j: on a line rising to the right on screen

    // For a picture whose top-left pixel is (x0, y0), `spacing` points between lines and the world origin at
    // screen point `origin`.
    void build(int x0, int y0, int width, int height, float spacing, Point origin);
};

class Raster {
public:
    // Starts a new, empty picture of the pixels that `area` (window points) meets. Keeps the memory of earlier
    // pictures, so that drawing frame after frame stops allocating.
    void reset(const Rect& area);

    int x0() const { return x0_; }
    int y0() const { return y0_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The window rectangle the picture's pixels cover.
    Rect box() const;
    // The window rectangle holding every pixel drawn since reset(); empty when none is.
    Rect drawn_box() const;
    // Nothing has been drawn since reset().
    bool empty() const { return used_.empty(); }

    // The plane of layer number `layer` (0 to 255), made on first use in this picture. Planes are numbers, valid
    // until the next reset().
    uint16_t plane(int16_t layer);
    // The layers drawn since reset(), ascending.
    std::vector<int16_t> layers() const;
    // The byte of pixel (i, j) (window pixel coordinates) of layer `layer`; 0 outside the picture or for a layer
    // not drawn.
    uint8_t at(int16_t layer, int i, int j) const;
    // Every byte of layer `layer`, row by row (zeros for a layer not drawn).
    std::vector<uint8_t> bytes(int16_t layer) const;

    // -- Drawing: each sets `bits` in the pixels it covers of plane `p`.
    // The pixels whose centres lie in `r`.
    void fill_rect(uint16_t p, const Rect& r, uint8_t bits);
    // Every pixel `r` meets, its far edges included: at least one.
    void touch_rect(uint16_t p, const Rect& r, uint8_t bits);
    // Every pixel `r` meets, for `r` under a pixel wide and high (so within
    // two pixels each way) and within a pixel of the picture: the common
    // case of a zoomed-out view, kept short.
    void touch_small_rect(uint16_t p, const Rect& r, uint8_t bits) {
        const int i0 = floor_small(r.min.x) - x0_, i1 = floor_small(r.max.x) - x0_;
        const int j0 = floor_small(r.min.y) - y0_, j1 = floor_small(r.max.y) - y0_;
        Plane& plane = planes_[p];
        // Inside the picture, the one to four pixels are set directly.
        if (i0 >= 0 && j0 >= 0 && i1 < width_ && j1 < height_) {
            uint8_t* row = plane.pixels.data() + static_cast<size_t>(j0) * static_cast<size_t>(width_);
            row[i0] |= bits;
            row[i1] |= bits;
            Span* d = &plane.dirty[static_cast<size_t>(j0)];
            d->lo = std::min(d->lo, i0);
            d->hi = std::max(d->hi, i1 + 1);
            if (j1 != j0) {
                row += width_;
                row[i0] |= bits;
                row[i1] |= bits;
                ++d;
                d->lo = std::min(d->lo, i0);
                d->hi = std::max(d->hi, i1 + 1);
            }
            return;
        }
        for (int j = std::max(j0, 0); j <= std::min(j1, height_ - 1); ++j) {
            const int lo = std::max(i0, 0), hi = std::min(i1 + 1, width_);
            if (lo < hi) span(plane, j, lo, hi, bits);
        }
    }
    // The one-point outline of `r` through the pixels its edges lie in.
    void outline_rect(uint16_t p, const Rect& r, uint8_t bits);
    // A one-point line from `a` to `b` through the pixels it passes, both ends included.
    void line(uint16_t p, Point a, Point b, uint8_t bits);
    // Merges `values` into the pixels of window row `row` from column `lo` on (the stronger coverage, the flags
    // of either); pixels outside the picture are left out.
    void merge(uint16_t p, int row, int lo, std::span<const uint8_t> values);
    // Merges cells[index[k]] into pixel lo + k of window row `row`, for k < n: a row of a picture stamped from a
    // grid of cells. The pixels must lie within the picture.
    void merge_cells(uint16_t p, int row, int lo, const uint8_t* cells, const uint32_t* index, size_t n);
    // Raises the fill coverage of every pixel `r` meets to at least `level` (0 to 63).
    void cover_rect(uint16_t p, const Rect& r, uint8_t level);

    // Filled areas bounded by closed outlines: add each outline (the last point joins the first), then fill the
    // pixels whose centres have a non-zero winding number. With `union_of_contours`, every outline counts as if
    // it ran anticlockwise, so overlapping outlines add up to their union rather than cancelling.
    void begin_area();
    void add_contour(std::span<const Point> points, bool union_of_contours = false);
    void fill_area(uint16_t p, uint8_t bits);

    // Lays the planes over one another, by ascending rank and layer number, each in its look (`looks` indexed by
    // layer number), into `image`: width() × height() premultiplied RGBA pixels, row by row, red in the lowest byte.
    void composite(const std::array<LayerLook, kLayerSlots>& looks, const HatchPattern& hatch,
                   std::vector<uint32_t>& image) const;

private:
    struct Span {
        int lo, hi;  // columns touched in a row, relative to x0; empty when lo >= hi
    };
    // Per row, a run of pixels known to have all of `bits` set already, so
    // that drawing the same large area again and again (stacked copies of a
    // shape, the pieces of a wide path) costs a test per row, not its pixels.
    // Bits are only ever added within a picture, so what it says stays true.
    struct Full {
        int lo = 0, hi = 0;  // columns, relative to x0
        uint8_t bits = 0;
    };
    // Zeroed memory from calloc, which takes a large block from fresh pages without touching them, and elements
    // made without a value left as they are: a new plane costs only the pages its shapes reach (a picture's first
    // frame paid for writing zeros over a megabyte per layer).
    template <class T>
    struct ZeroedAllocator {
        using value_type = T;
        ZeroedAllocator() = default;
        template <class U>
        ZeroedAllocator(const ZeroedAllocator<U>&) {}
        T* allocate(size_t n) {
            if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
            throw std::bad_alloc();
        }
        void deallocate(T* p, size_t) { std::free(p); }
        template <class U>
        void construct(U*) noexcept {}  // already zero
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
        friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
    };
    using PlanePixels = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;
    struct Plane {
        int16_t layer = -1;
        PlanePixels pixels;           // width × height, zero outside the dirty spans
        std::vector<Span> dirty;      // per row
        std::vector<Full> full;       // per row
        uint8_t whole = 0;            // bits every pixel of the picture has: drawing only those changes nothing
        int complete_rows = 0;        // rows whose run reaches across the picture
        uint8_t complete_bits = 0xFF; // bits all those rows' runs have
    };
    struct Edge {
        double x0, y0, x1, y1;  // y0 < y1
        int winding;            // +1 downwards on screen, −1 upwards
    };
    struct Crossing {
        double x;
        int winding;
    };

    // Sets `bits` in columns [lo, hi) of row `j` (relative to the picture), already clipped.
    void span(Plane& plane, int j, int lo, int hi, uint8_t bits) {
        Full& full = plane.full[static_cast<size_t>(j)];
        if ((bits & ~full.bits) == 0 && lo >= full.lo && hi <= full.hi) return;  // all there already
        uint8_t* row = plane.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(width_);
        for (int i = lo; i < hi; ++i) row[i] |= bits;
        Span& d = plane.dirty[static_cast<size_t>(j)];
        d.lo = std::min(d.lo, lo);
        d.hi = std::max(d.hi, hi);
        // Runs of a few pixels are not worth remembering.
        if (hi - lo < 16) return;
        const bool complete = full.lo == 0 && full.hi == width_;
        const bool touches = lo <= full.hi && hi >= full.lo;
        if (touches && full.bits != 0 && (bits & full.bits) == full.bits) {
            full.lo = std::min(full.lo, lo), full.hi = std::max(full.hi, hi);  // the same bits, a longer run
        } else if (hi - lo > full.hi - full.lo) {
            full = {lo, hi, bits};
        }
        // Once every row's run reaches across, the whole picture has what they all have.
        if (!complete && full.lo == 0 && full.hi == width_) {
            plane.complete_bits &= full.bits;
            if (++plane.complete_rows == height_) plane.whole |= plane.complete_bits;
        }
    }
    // floor(v) for a value that lies within a few pixels of the picture;
    // anything farther (or NaN) gives a pixel far outside it. Shifted to be
    // positive, a truncation is the floor.
    static int floor_small(float v) {
        constexpr double kShift = 1 << 22;
        const double c = std::min(std::max(static_cast<double>(v), -kShift / 2), kShift / 2);
        return static_cast<int>(c + kShift) - static_cast<int>(kShift);
    }
    // Clips columns given in window pixels to the picture and sets them.
    void clipped_span(Plane& plane, int row, int64_t lo, int64_t hi, uint8_t bits);

    int x0_ = 0, y0_ = 0, width_ = 0, height_ = 0;
    std::vector<Plane> planes_;            // reused from picture to picture
    std::array<int16_t, kLayerSlots> plane_of_{};  // layer -> index into planes_ + 1; 0 when not drawn
    std::vector<uint16_t> used_;           // planes drawn since reset(), in order of first use
    std::vector<Edge> edges_;              // of the area being built
    std::vector<uint32_t> row_counts_;     // scratch for fill_area
    std::vector<Crossing> crossings_;
};

}  // namespace viewer
