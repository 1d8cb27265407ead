#include "viewer/raster.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace viewer {
namespace {

constexpr float kFillFactor = 0.3f;   // solid fills let the grid and lower layers show through
constexpr float kHatchFactor = 0.5f;
constexpr float kTransparentFactor = 0.5f;  // a see-through pattern's strength
constexpr float kMinHatchSpacing = 2;  // points; closer lines would only grey the area

// Screen coordinates reach far beyond the picture when zoomed in on a large shape; pixel indices are worked out
// in 64 bits from values clamped well inside that range, and NaN gives nothing.
constexpr double kFar = 1e15;
double clamp_far(double v) { return std::clamp(v, -kFar, kFar); }
int64_t floor_index(double v) { return static_cast<int64_t>(std::floor(clamp_far(v))); }
// The first pixel whose centre is at or beyond v: pixel k's centre is k + 0.5.
int64_t first_centre(double v) { return static_cast<int64_t>(std::ceil(clamp_far(v) - 0.5)); }
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

uint32_t pack(Rgba c) {
    return uint32_t{c.r} | (uint32_t{c.g} << 8) | (uint32_t{c.b} << 16) | (uint32_t{c.a} << 24);
}

// `top` over `under`, both premultiplied and packed: top + under · (1 − top alpha), each channel rounded to
// nearest. Never exceeds 255 per channel, as premultiplied channels never exceed their alpha.
[[gnu::always_inline]] inline uint32_t over(uint32_t top, uint32_t under) {
    const uint32_t keep = 255 - (top >> 24);
    uint32_t rb = (under & 0x00FF00FF) * keep + 0x00800080;
    rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
    uint32_t ag = ((under >> 8) & 0x00FF00FF) * keep + 0x00800080;
    ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
    return top + (rb | ag);
}

// `over` on four pixels at once, in place: out[k] = over(out[k], uk). SSE2 is part of every x86-64
// processor; elsewhere the four go one by one.
[[gnu::always_inline]] inline void over4(uint32_t* out, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3) {
#if defined(__SSE2__)
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i below = _mm_setr_epi32(static_cast<int>(u0), static_cast<int>(u1), static_cast<int>(u2),
                                         static_cast<int>(u3));
    const __m128i zero = _mm_setzero_si128();
    // 255 less each pixel's alpha, in each of its four 16-bit channel lanes.
    __m128i keep = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(top, 24));
    keep = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));
    const __m128i keep_lo = _mm_unpacklo_epi32(keep, keep), keep_hi = _mm_unpackhi_epi32(keep, keep);
    const __m128i half = _mm_set1_epi16(0x80);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(below, zero), keep_lo), half);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(below, zero), keep_hi), half);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(top, _mm_packus_epi16(lo, hi)));
#else
    const uint32_t under[4] = {u0, u1, u2, u3};
    for (int k = 0; k < 4; ++k) out[k] = over(out[k], under[k]);
#endif
}

}  // namespace

// Multiplying every premultiplied component by the same factor leaves the unmultiplied colour, and so its sRGB
// encoding, unchanged: only the coverage scales. In premultiplied 8-bit sRGB that is every byte times `factor`,
// rounded to nearest, with no error from a round trip through the transfer function.
Rgba faded(Rgba c, float factor) {
    const auto scale = [factor](uint8_t v) {
        return static_cast<uint8_t>(std::clamp(std::lround(static_cast<float>(v) * factor), 0L, 255L));
    };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

void HatchPattern::build(int x0, int y0, int width, int height, float spacing, Point origin) {
    shown = spacing >= kMinHatchSpacing;
    rows.assign(static_cast<size_t>(height), 0);
    columns.assign(static_cast<size_t>(width), 0);
    falling.assign(static_cast<size_t>(width + height), 0);
    rising.assign(static_cast<size_t>(width + height), 0);
    if (!shown || width <= 0 || height <= 0) return;
    const double t = spacing;
    // Calls mark(value of line k) for every line k whose parameter lies in [lo, hi), with a line to spare on
    // either side.
    const auto lines = [t](double base, double lo, double hi, auto&& mark) {
        const double first = std::floor((lo - base) / t) - 1, last = std::ceil((hi - base) / t) + 1;
        for (double k = first; k <= last; ++k) mark(base + k * t);
    };
    // A one-point line at screen position v lies in pixel floor(v), as the painter draws such lines through
    // pixel centres.
    lines(origin.y, y0, y0 + height, [&](double y) {
        const int64_t j = floor_index(y) - y0;
        if (j >= 0 && j < height) rows[static_cast<size_t>(j)] = 1;
    });
    lines(origin.x, x0, x0 + width, [&](double x) {
        const int64_t i = floor_index(x) - x0;
        if (i >= 0 && i < width) columns[static_cast<size_t>(i)] = 1;
    });
    // Descending lines sx − sy = d: pixel (i, j), whose centre has sx − sy = i − j, lies on the line nearest
    // that value. Indexed by i − j relative to the picture, plus the height to keep it non-negative.
    const double fall_lo = static_cast<double>(x0) - (y0 + height), fall_hi = static_cast<double>(x0 + width) - y0;
    lines(static_cast<double>(origin.x) - origin.y, fall_lo, fall_hi, [&](double d) {
        const int64_t at = floor_index(d + 0.5) - (int64_t{x0} - y0) + height;
        if (at >= 0 && at < width + height) falling[static_cast<size_t>(at)] = 1;
    });
    // Rising lines sx + sy = d: the centre of pixel (i, j) has sx + sy = i + j + 1.
    const double rise_lo = static_cast<double>(x0) + y0, rise_hi = static_cast<double>(x0 + width) + y0 + height;
    lines(static_cast<double>(origin.x) + origin.y, rise_lo, rise_hi, [&](double d) {
        const int64_t at = floor_index(d - 0.5) - (int64_t{x0} + y0);
        if (at >= 0 && at < width + height) rising[static_cast<size_t>(at)] = 1;
    });
}

void Raster::reset(const Rect& area) {
    for (const uint16_t p : used_) {
        Plane& plane = planes_[p];
        for (int j = 0; j < height_; ++j) {
            Span& d = plane.dirty[static_cast<size_t>(j)];
            if (d.lo < d.hi) std::fill_n(plane.pixels.data() + static_cast<size_t>(j) * width_ + d.lo, d.hi - d.lo, 0);
            d = {width_, 0};
        }
        std::fill(plane.full.begin(), plane.full.end(), Full{});
        plane.whole = 0;
        plane.complete_rows = 0;
        plane.complete_bits = 0xFF;
        plane_of_[static_cast<size_t>(plane.layer)] = 0;
        plane.layer = -1;
    }
    used_.clear();
    const auto edge = [](float v, bool up) {
        if (!std::isfinite(v)) return int64_t{0};
        return static_cast<int64_t>(up ? std::ceil(v) : std::floor(v));
    };
    // A canvas is at most a screen across; the clamp only keeps nonsense from allocating.
    constexpr int64_t kMaxSide = 1 << 15;
    const int64_t x0 = std::clamp<int64_t>(edge(area.min.x, false), -kMaxSide, kMaxSide);
    const int64_t y0 = std::clamp<int64_t>(edge(area.min.y, false), -kMaxSide, kMaxSide);
    const int64_t w = std::clamp<int64_t>(edge(area.max.x, true) - x0, 0, kMaxSide);
    const int64_t h = std::clamp<int64_t>(edge(area.max.y, true) - y0, 0, kMaxSide);
    x0_ = static_cast<int>(x0), y0_ = static_cast<int>(y0);
    width_ = area.is_empty() ? 0 : static_cast<int>(w);
    height_ = area.is_empty() ? 0 : static_cast<int>(h);
}

Rect Raster::box() const {
    return {{static_cast<float>(x0_), static_cast<float>(y0_)},
            {static_cast<float>(x0_ + width_), static_cast<float>(y0_ + height_)}};
}

Rect Raster::drawn_box() const {
    int lo = width_, hi = 0, top = height_, bottom = 0;
    for (const uint16_t p : used_) {
        const Plane& plane = planes_[p];
        for (int j = 0; j < height_; ++j) {
            const Span d = plane.dirty[static_cast<size_t>(j)];
            if (d.lo >= d.hi) continue;
            lo = std::min(lo, d.lo), hi = std::max(hi, d.hi);
            top = std::min(top, j), bottom = std::max(bottom, j + 1);
        }
    }
    if (lo >= hi || top >= bottom) return {};
    return {{static_cast<float>(x0_ + lo), static_cast<float>(y0_ + top)},
            {static_cast<float>(x0_ + hi), static_cast<float>(y0_ + bottom)}};
}

uint16_t Raster::plane(int16_t layer) {
    const auto slot = static_cast<size_t>(std::clamp<int>(layer, 0, kLayerSlots - 1));
    if (plane_of_[slot] != 0) return static_cast<uint16_t>(plane_of_[slot] - 1);
    const auto index = static_cast<uint16_t>(used_.size());
    if (planes_.size() <= index) planes_.emplace_back();
    Plane& plane = planes_[index];
    const size_t size = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (plane.pixels.size() != size) plane.pixels = PlanePixels(size);  // fresh, so zero
    plane.dirty.assign(static_cast<size_t>(height_), Span{width_, 0});
    plane.full.assign(static_cast<size_t>(height_), Full{});
    plane.whole = 0;
    plane.complete_rows = 0;
    plane.complete_bits = 0xFF;
    plane.layer = static_cast<int16_t>(slot);
    plane_of_[slot] = static_cast<int16_t>(index + 1);
    used_.push_back(index);
    return index;
}

std::vector<int16_t> Raster::layers() const {
    std::vector<int16_t> out;
    for (const uint16_t p : used_) out.push_back(planes_[p].layer);
    std::sort(out.begin(), out.end());
    return out;
}

uint8_t Raster::at(int16_t layer, int i, int j) const {
    if (layer < 0 || layer >= kLayerSlots) return 0;
    const int16_t index = plane_of_[static_cast<size_t>(layer)];
    i -= x0_, j -= y0_;
    if (index == 0 || i < 0 || j < 0 || i >= width_ || j >= height_) return 0;
    return planes_[static_cast<size_t>(index - 1)].pixels[static_cast<size_t>(j) * width_ + i];
}

void Raster::clipped_span(Plane& plane, int row, int64_t lo, int64_t hi, uint8_t bits) {
    const int64_t j = int64_t{row} - y0_;
    if (j < 0 || j >= height_) return;
    lo = std::max<int64_t>(lo - x0_, 0);
    hi = std::min<int64_t>(hi - x0_, width_);
    if (lo < hi) span(plane, static_cast<int>(j), static_cast<int>(lo), static_cast<int>(hi), bits);
}

void Raster::fill_rect(uint16_t p, const Rect& r, uint8_t bits) {
    if (!finite(r.min) || !finite(r.max)) return;
    Plane& plane = planes_[p];
    if ((bits & ~plane.whole) == 0) return;
    const int64_t lo_j = std::max<int64_t>(first_centre(r.min.y), y0_);
    const int64_t hi_j = std::min<int64_t>(first_centre(r.max.y), int64_t{y0_} + height_);
    const int64_t lo_i = first_centre(r.min.x), hi_i = first_centre(r.max.x);
    for (int64_t j = lo_j; j < hi_j; ++j) clipped_span(plane, static_cast<int>(j), lo_i, hi_i, bits);
    if (lo_j <= y0_ && hi_j >= int64_t{y0_} + height_ && lo_i <= x0_ && hi_i >= int64_t{x0_} + width_)
        plane.whole |= bits;
}

void Raster::touch_rect(uint16_t p, const Rect& r, uint8_t bits) {
    if (!finite(r.min) || !finite(r.max)) return;
    const int64_t lo_j = std::max<int64_t>(floor_index(r.min.y), y0_);
    const int64_t hi_j = std::min<int64_t>(floor_index(r.max.y) + 1, int64_t{y0_} + height_);
    const int64_t lo_i = floor_index(r.min.x), hi_i = floor_index(r.max.x) + 1;
    for (int64_t j = lo_j; j < hi_j; ++j) clipped_span(planes_[p], static_cast<int>(j), lo_i, hi_i, bits);
}

void Raster::outline_rect(uint16_t p, const Rect& r, uint8_t bits) {
    if (!finite(r.min) || !finite(r.max)) return;
    const int64_t left = floor_index(r.min.x), right = floor_index(r.max.x);
    const int64_t top = floor_index(r.min.y), bottom = floor_index(r.max.y);
    Plane& plane = planes_[p];
    const int64_t first = std::max<int64_t>(top, y0_), last = std::min<int64_t>(bottom, int64_t{y0_} + height_ - 1);
    for (int64_t j = first; j <= last; ++j) {
        if (j == top || j == bottom) {
            clipped_span(plane, static_cast<int>(j), left, right + 1, bits);
        } else {
            clipped_span(plane, static_cast<int>(j), left, left + 1, bits);
            clipped_span(plane, static_cast<int>(j), right, right + 1, bits);
        }
    }
}

void Raster::line(uint16_t p, Point a, Point b, uint8_t bits) {
    if (!finite(a) || !finite(b)) return;
    // Clip to the picture grown by a pixel (Liang-Barsky), so that a line across a far larger world costs only
    // the pixels it crosses here.
    double ax = a.x, ay = a.y, dx = static_cast<double>(b.x) - ax, dy = static_cast<double>(b.y) - ay;
    double t0 = 0, t1 = 1;
    const double lo_x = x0_ - 1.0, hi_x = static_cast<double>(x0_) + width_ + 1.0;
    const double lo_y = y0_ - 1.0, hi_y = static_cast<double>(y0_) + height_ + 1.0;
    const auto clip = [&](double q, double r) {  // keeps the part where q·t <= r
        if (q == 0) return r >= 0;
        const double t = r / q;
        if (q < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    // A line with both ends inside needs no clipping (its parameters stay 0 and 1): most are a few pixels long, and
    // the four divisions cost more than drawing them.
    const bool inside = ax >= lo_x && ax <= hi_x && ay >= lo_y && ay <= hi_y && b.x >= lo_x && b.x <= hi_x &&
                        b.y >= lo_y && b.y <= hi_y;
    if (!inside && (!clip(-dx, ax - lo_x) || !clip(dx, hi_x - ax) || !clip(-dy, ay - lo_y) || !clip(dy, hi_y - ay)))
        return;
    int64_t i = floor_index(ax + t0 * dx), j = floor_index(ay + t0 * dy);
    const int64_t i1 = floor_index(ax + t1 * dx), j1 = floor_index(ay + t1 * dy);
    Plane& plane = planes_[p];
    if (j == j1) {
        clipped_span(plane, static_cast<int>(j), std::min(i, i1), std::max(i, i1) + 1, bits);
        return;
    }
    // Bresenham between the two end pixels: a thin line, one pixel per step of the longer axis.
    const int64_t di = std::abs(i1 - i), dj = -std::abs(j1 - j);
    const int64_t si = i < i1 ? 1 : -1, sj = j < j1 ? 1 : -1;
    int64_t error = di + dj;
    for (;;) {
        const int64_t pi = i - x0_, pj = j - y0_;
        if (pi >= 0 && pj >= 0 && pi < width_ && pj < height_) span(plane, static_cast<int>(pj), static_cast<int>(pi), static_cast<int>(pi) + 1, bits);
        if (i == i1 && j == j1) break;
        const int64_t twice = 2 * error;
        if (twice >= dj) error += dj, i += si;
        if (twice <= di) error += di, j += sj;
    }
}

std::vector<uint8_t> Raster::bytes(int16_t layer) const {
    const size_t size = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (layer < 0 || layer >= kLayerSlots || plane_of_[static_cast<size_t>(layer)] == 0) return std::vector<uint8_t>(size, 0);
    const PlanePixels& pixels = planes_[static_cast<size_t>(plane_of_[static_cast<size_t>(layer)] - 1)].pixels;
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
}

void Raster::merge(uint16_t p, int row, int lo, std::span<const uint8_t> values) {
    const int64_t j = int64_t{row} - y0_;
    if (j < 0 || j >= height_) return;
    Plane& plane = planes_[p];
    uint8_t* pixels = plane.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(width_);
    int first = width_, last = -1;
    for (size_t n = 0; n < values.size(); ++n) {
        const int64_t i = int64_t{lo} - x0_ + static_cast<int64_t>(n);
        if (values[n] == 0 || i < 0 || i >= width_) continue;
        pixels[i] = raster_bits::merged(pixels[i], values[n]);
        first = std::min(first, static_cast<int>(i));
        last = static_cast<int>(i);
    }
    if (last < 0) return;
    Span& d = plane.dirty[static_cast<size_t>(j)];
    d.lo = std::min(d.lo, first);
    d.hi = std::max(d.hi, last + 1);
}

namespace {

// Merges values[0, n) into pixels[0, n) (the stronger coverage, the flags of either), in a loop the compiler turns
// into vector instructions; returns the flags and coverage seen.
uint8_t merge_row(uint8_t* pixels, const uint8_t* values, size_t n) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    constexpr size_t kLanes = sizeof(Bytes);
    size_t k = 0;
    Bytes seen{};
    for (; k + kLanes <= n; k += kLanes) {
        Bytes a, b;
        std::memcpy(&a, pixels + k, kLanes);
        std::memcpy(&b, values + k, kLanes);
        const Bytes ca = a & raster_bits::kCoverage, cb = b & raster_bits::kCoverage;
        const Bytes merged = ((a | b) & static_cast<uint8_t>(~raster_bits::kCoverage)) | (ca > cb ? ca : cb);
        std::memcpy(pixels + k, &merged, kLanes);
        seen |= b;
    }
    uint8_t any = 0;
    for (size_t lane = 0; lane < kLanes; ++lane) any |= seen[lane];
    for (; k < n; ++k) {
        pixels[k] = raster_bits::merged(pixels[k], values[k]);
        any |= values[k];
    }
    return any;
}

}  // namespace

void Raster::merge_cells(uint16_t p, int row, int lo, const uint8_t* cells, const uint32_t* index, size_t n) {
    Plane& plane = planes_[p];
    const auto j = static_cast<size_t>(row - y0_);
    const int first = lo - x0_;
    uint8_t* pixels = plane.pixels.data() + j * static_cast<size_t>(width_) + first;
    // Gathered first, then merged.
    alignas(16) uint8_t values[256];
    uint8_t any = 0;
    for (size_t done = 0; done < n; done += sizeof values) {
        const size_t m = std::min(n - done, sizeof values);
        for (size_t k = 0; k < m; ++k) values[k] = cells[index[done + k]];
        any |= merge_row(pixels + done, values, m);
    }
    if (any == 0) return;
    Span& d = plane.dirty[j];
    d.lo = std::min(d.lo, first);
    d.hi = std::max(d.hi, first + static_cast<int>(n));
}

void Raster::cover_rect(uint16_t p, const Rect& r, uint8_t level) {
    if (!finite(r.min) || !finite(r.max) || level == 0) return;
    level = std::min(level, raster_bits::kCoverage);
    Plane& plane = planes_[p];
    const int64_t lo_j = std::max<int64_t>(floor_index(r.min.y), y0_);
    const int64_t hi_j = std::min<int64_t>(floor_index(r.max.y) + 1, int64_t{y0_} + height_);
    const int64_t lo_i = std::max<int64_t>(floor_index(r.min.x), x0_) - x0_;
    const int64_t hi_i = std::min<int64_t>(floor_index(r.max.x) + 1, int64_t{x0_} + width_) - x0_;
    if (lo_i >= hi_i) return;
    for (int64_t j = lo_j; j < hi_j; ++j) {
        const auto row = static_cast<size_t>(j - y0_);
        uint8_t* pixels = plane.pixels.data() + row * static_cast<size_t>(width_);
        for (int64_t i = lo_i; i < hi_i; ++i) {
            const uint8_t s = pixels[i];
            if ((s & raster_bits::kCoverage) < level) pixels[i] = static_cast<uint8_t>((s & ~raster_bits::kCoverage) | level);
        }
        Span& d = plane.dirty[row];
        d.lo = std::min(d.lo, static_cast<int>(lo_i));
        d.hi = std::max(d.hi, static_cast<int>(hi_i));
    }
}

void Raster::begin_area() { edges_.clear(); }

void Raster::add_contour(std::span<const Point> points, bool union_of_contours) {
    const size_t n = points.size();
    if (n < 3) return;
    for (const Point& q : points)
        if (!finite(q)) return;
    int sign = 1;
    if (union_of_contours) {
        double twice_area = 0;
        for (size_t k = 0; k < n; ++k) {
            const Point a = points[k], b = points[(k + 1) % n];
            twice_area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        }
        sign = twice_area < 0 ? -1 : 1;
    }
    for (size_t k = 0; k < n; ++k) {
        const Point a = points[k], b = points[(k + 1) % n];
        if (a.y == b.y) continue;  // crosses no row centre
        if (a.y < b.y) {
            edges_.push_back({a.x, a.y, b.x, b.y, sign});
        } else {
            edges_.push_back({b.x, b.y, a.x, a.y, -sign});
        }
    }
}

void Raster::fill_area(uint16_t p, uint8_t bits) {
    if (edges_.empty() || height_ == 0) return;
    if ((bits & ~planes_[p].whole) == 0) return;
    // Rows whose centres the edges cross, as [ceil(y0 - 0.5), ceil(y1 - 0.5)) clipped to the picture.
    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    for (const Edge& e : edges_) top = std::min(top, e.y0), bottom = std::max(bottom, e.y1);
    const int64_t first = std::max<int64_t>(first_centre(top), y0_);
    const int64_t end = std::min<int64_t>(first_centre(bottom), int64_t{y0_} + height_);
    if (first >= end) return;
    const auto rows = static_cast<size_t>(end - first);

    // Crossings bucketed by row (a counting sort), then each row's sorted by x.
    row_counts_.assign(rows + 1, 0);
    const auto range = [&](const Edge& e) {
        return std::pair{std::max(first_centre(e.y0), first), std::min(first_centre(e.y1), end)};
    };
    for (const Edge& e : edges_) {
        const auto [lo, hi] = range(e);
        for (int64_t j = lo; j < hi; ++j) ++row_counts_[static_cast<size_t>(j - first) + 1];
    }
    for (size_t r = 1; r <= rows; ++r) row_counts_[r] += row_counts_[r - 1];
    crossings_.resize(row_counts_[rows]);
    std::vector<uint32_t>& next = row_counts_;  // row r's next free slot, walking up from its start
    for (const Edge& e : edges_) {
        const auto [lo, hi] = range(e);
        const double slope = (e.x1 - e.x0) / (e.y1 - e.y0);
        for (int64_t j = lo; j < hi; ++j) {
            const double x = e.x0 + (static_cast<double>(j) + 0.5 - e.y0) * slope;
            crossings_[next[static_cast<size_t>(j - first)]++] = {x, e.winding};
        }
    }
    // `next[r]` is now where row r + 1 starts.
    Plane& plane = planes_[p];
    // Whether every row of the picture is covered from edge to edge: then the
    // whole picture has the bits, and later areas with no more need no work.
    bool whole = first == y0_ && end == int64_t{y0_} + height_;
    size_t start = 0;
    for (size_t r = 0; r < rows; ++r) {
        const size_t stop = next[r];
        std::sort(crossings_.begin() + static_cast<std::ptrdiff_t>(start),
                  crossings_.begin() + static_cast<std::ptrdiff_t>(stop),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0;
        double from = 0;
        bool row_whole = false;
        for (size_t k = start; k < stop; ++k) {
            const int before = winding;
            winding += crossings_[k].winding;
            if (before == 0 && winding != 0) from = crossings_[k].x;
            if (before != 0 && winding == 0) {
                const int64_t lo = first_centre(from), hi = first_centre(crossings_[k].x);
                clipped_span(plane, static_cast<int>(first + static_cast<int64_t>(r)), lo, hi, bits);
                row_whole = row_whole || (lo <= x0_ && hi >= int64_t{x0_} + width_);
            }
        }
        whole = whole && row_whole;
        start = stop;
    }
    if (whole) plane.whole |= bits;
}

void Raster::composite(const std::array<LayerLook, kLayerSlots>& looks, const HatchPattern& hatch,
                       std::vector<uint32_t>& image) const {
    const size_t w = static_cast<size_t>(width_);
    image.assign(w * static_cast<size_t>(height_), 0);
    if (used_.empty()) return;

    // Per plane: the colour of every byte, off and on a hatch line (the same
    // for layers without a hatch): its line colour, or its fill coverage's,
    // with the hatch colour over it where it is hatched and on a line.
    //
    // A patterned layer's "on" pixels are those whose pattern bit is set: the
    // fill shows there and nowhere else. Its pattern is spread once per
    // picture into a byte per pixel for each of its rows (`stippled`), so
    // that its pixels cost what a hatched layer's do.
    struct Pass {
        const Plane* plane;
        uint16_t rank;
        db::FillStyle style;
        std::array<uint32_t, 256> off, on;
        size_t stipple_rows = 0;      // of a patterned layer: its pattern's height; 0 for any other layer
        size_t stippled = 0;          // where its rows start in `stipples`
    };
    std::vector<Pass> passes(used_.size());
    std::vector<uint8_t> stipples;
    for (size_t k = 0; k < used_.size(); ++k) {
        const Plane& plane = planes_[used_[k]];
        const LayerLook& look = looks[static_cast<size_t>(plane.layer)];
        Pass& pass = passes[k];
        pass.plane = &plane;
        pass.rank = look.rank;
        pass.style = look.fill;
        const uint32_t line = pack(look.frame.value_or(look.colour)), hatch_colour = pack(faded(look.colour, kHatchFactor));
        const db::Stipple* stipple = look.stipple;
        if (stipple != nullptr && stipple->width > 0 && stipple->height > 0 && stipple->rows.size() >= stipple->height) {
            const float strength = look.transparent ? kTransparentFactor : 1.0f;
            for (uint32_t byte = 0; byte < 256; ++byte) {
                const uint32_t level = byte & raster_bits::kCoverage;
                const uint32_t fill = level == 0 ? 0 : pack(faded(look.colour, strength * static_cast<float>(level) / 63.0f));
                const bool is_line = (byte & raster_bits::kLine) != 0;
                pass.off[byte] = is_line ? line : 0;
                pass.on[byte] = is_line ? line : fill;
            }
            pass.stipple_rows = stipple->height;
            pass.stippled = stipples.size();
            stipples.resize(stipples.size() + stipple->height * w);
            uint8_t* out = stipples.data() + pass.stippled;
            const int sw = stipple->width, sh = stipple->height;
            // Window pixel (x0 + i, y0 + j) takes bit ((x0 + i) mod width) of row ((y0 + j) mod height).
            const int phase_x = ((x0_ % sw) + sw) % sw, phase_y = ((y0_ % sh) + sh) % sh;
            for (int r = 0; r < sh; ++r) {
                const uint32_t bits = stipple->rows[static_cast<size_t>((phase_y + r) % sh)];
                int x = phase_x;
                for (size_t i = 0; i < w; ++i) {
                    *out++ = static_cast<uint8_t>(bits >> x & 1u);
                    if (++x == sw) x = 0;
                }
            }
            continue;
        }
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint32_t level = byte & raster_bits::kCoverage;
            const uint32_t fill = level == 0 ? 0 : pack(faded(look.colour, kFillFactor * static_cast<float>(level) / 63.0f));
            const bool is_line = (byte & raster_bits::kLine) != 0, hatched = (byte & raster_bits::kHatch) != 0;
            pass.off[byte] = is_line ? line : fill;
            pass.on[byte] = is_line ? line : hatched ? over(hatch_colour, fill) : fill;
        }
    }
    // Top first: each pixel takes what lies under it only while it is not yet
    // opaque, so a dense spot costs its top layers, not all of them.
    std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
        return a.rank != b.rank ? a.rank > b.rank : a.plane->layer > b.plane->layer;
    });

    // A row of zeros for the patterns of layers without a hatch, or while the
    // lines are too close to show.
    const std::vector<uint8_t> none(w, 0);
    const std::vector<uint8_t> all(w, 1);
    for (size_t j = 0; j < static_cast<size_t>(height_); ++j) {
        uint32_t* out = image.data() + j * w;
        for (const Pass& pass : passes) {
            const Span d = pass.plane->dirty[j];
            if (d.lo >= d.hi) continue;
            const uint8_t* row = pass.plane->pixels.data() + j * w;
            // Whether each pixel of the row lies on a hatch line of this layer's style.
            const uint8_t* pattern = none.data();
            if (pass.stipple_rows > 0) {
                pattern = stipples.data() + pass.stippled + (j % pass.stipple_rows) * w;
            } else if (hatch.shown) {
                switch (pass.style) {
                case db::FillStyle::Horizontal: pattern = hatch.rows[j] ? all.data() : none.data(); break;
                case db::FillStyle::Vertical: pattern = hatch.columns.data(); break;
                case db::FillStyle::Diagonal: pattern = hatch.falling.data() + static_cast<size_t>(height_) - j; break;
                case db::FillStyle::DiagonalBack: pattern = hatch.rising.data() + j; break;
                case db::FillStyle::Solid:
                case db::FillStyle::NoFill: break;
                }
            }
            int i = d.lo;
            // Four pixels at a time: the same arithmetic as `over`, lane by lane, so the result is the same to
            // the bit. An empty byte's colour is transparent and an opaque pixel takes nothing from under it, so
            // no pixel needs a test; four empty bytes, or four opaque pixels, are passed over.
            for (; i + 4 <= d.hi; i += 4) {
                uint32_t four;
                std::memcpy(&four, row + i, sizeof four);
                if (four == 0) continue;
                if ((out[i] & out[i + 1] & out[i + 2] & out[i + 3]) >= 0xFF000000u) continue;  // all opaque
                over4(out + i, (pattern[i] ? pass.on : pass.off)[row[i]],
                      (pattern[i + 1] ? pass.on : pass.off)[row[i + 1]],
                      (pattern[i + 2] ? pass.on : pass.off)[row[i + 2]],
                      (pattern[i + 3] ? pass.on : pass.off)[row[i + 3]]);
            }
            for (; i < d.hi; ++i) {
                const uint8_t s = row[i];
                if (s == 0) continue;
                const uint32_t above = out[i];
                if (above >= 0xFF000000u) continue;  // opaque: nothing under it shows
                const uint32_t colour = (pattern[i] ? pass.on : pass.off)[s];
                out[i] = above == 0 ? colour : over(above, colour);
            }
        }
    }
}

}  // namespace viewer
