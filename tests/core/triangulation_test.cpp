// Ear-clipping triangulation: fixed cases, and the fast clippers (one for
// outlines of at most 64 vertices, one for the rest) against a literal
// restart-from-the-start clipper on generated outlines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/geo/arith.hpp"
#include "core/geo/triangulation.hpp"
#include "core/geo/vertex.hpp"

namespace geo {
// Readable failure output.
void PrintTo(const Vertex& v, std::ostream* os) { *os << "(" << v.x << "," << v.y << ")"; }
}  // namespace geo

namespace {

using namespace geo;
using Outline = std::vector<Vertex>;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
const std::string kWarning = "triangulation failed: no ear found. polygon might be self-intersecting.\n";

// ---------------------------------------------------------------------------
// The oracle: the procedure exactly as stated, one step per line, cubic time.

Vertex minus(Vertex a, Vertex b) { return {wrapping_sub(a.x, b.x), wrapping_sub(a.y, b.y)}; }
int64_t cross_of(Vertex a, Vertex b) { return cross(a.x, a.y, b.x, b.y); }

EarClipping literal_clip_ears(const Outline& input) {
    EarClipping out;
    const size_t n = input.size();
    if (n < 3) return out;
    Outline w = input;
    uint64_t s = 0;  // two's-complement 64-bit sum
    for (size_t i = 0; i < n; ++i) s += static_cast<uint64_t>(cross_of(input[i], input[(i + 1) % n]));
    if (static_cast<int64_t>(s) < 0) std::reverse(w.begin(), w.end());
    if (n == 3) {
        out.triangles.push_back({w[0], w[1], w[2]});
        return out;
    }
    for (;;) {
        const size_t m = w.size();
        bool found = false;
        for (size_t j = 0; j < m && !found; ++j) {
            const Vertex prev = w[(j + m - 1) % m], cur = w[j], next = w[(j + 1) % m];
            if (cross_of(minus(cur, prev), minus(next, prev)) <= 0) continue;
            bool blocked = false;
            for (const Vertex q : w) {
                if (q == prev || q == cur || q == next) continue;
                if (cross_of(minus(cur, prev), minus(q, prev)) >= 0 && cross_of(minus(next, cur), minus(q, cur)) >= 0 &&
                    cross_of(minus(prev, next), minus(q, next)) >= 0) {
                    blocked = true;
                    break;
                }
            }
            if (blocked) continue;
            out.triangles.push_back({prev, cur, next});
            w.erase(w.begin() + static_cast<ptrdiff_t>(j));
            found = true;
        }
        if (!found) {
            out.gave_up = true;
            return out;
        }
        if (w.size() == 3) {
            out.triangles.push_back({w[0], w[1], w[2]});
            return out;
        }
    }
}

std::string show(const Outline& o) {
    std::ostringstream s;
    for (const Vertex v : o) s << "{" << v.x << "," << v.y << "},";
    return s.str();
}

testing::AssertionResult same_as_literal(const Outline& outline) {
    const EarClipping want = literal_clip_ears(outline);
    const EarClipping got = geo::clip_ears(outline);
    if (got.gave_up == want.gave_up && got.triangles == want.triangles) return testing::AssertionSuccess();
    size_t first_difference = 0;
    while (first_difference < std::min(got.triangles.size(), want.triangles.size()) &&
           got.triangles[first_difference] == want.triangles[first_difference])
        ++first_difference;
    return testing::AssertionFailure() << "outline of " << outline.size() << " vertices: " << show(outline)
                                       << "\n  gave up: got " << got.gave_up << ", want " << want.gave_up
                                       << "; triangles: got " << got.triangles.size() << ", want "
                                       << want.triangles.size() << ", first difference at " << first_difference;
}

// ---------------------------------------------------------------------------
// Outline generators. Stars, combs and spirals are simple and counter-clockwise.

Outline random_points(std::mt19937_64& rng, size_t n, int32_t lo, int32_t hi) {
    std::uniform_int_distribution<int32_t> coordinate(lo, hi);
    Outline o(n);
    for (Vertex& v : o) v = {coordinate(rng), coordinate(rng)};
    return o;
}

// Star-shaped about the origin: one vertex per angular sector, so it cannot
// cross itself at this scale.
Outline star(std::mt19937_64& rng, size_t n, double radius) {
    std::uniform_real_distribution<double> jitter(0.1, 0.9), reach(0.3, 1.0);
    Outline o(n);
    for (size_t i = 0; i < n; ++i) {
        const double angle = 2 * std::numbers::pi * (double(i) + jitter(rng)) / double(n);
        const double r = radius * reach(rng);
        o[i] = {int32_t(std::lround(r * std::cos(angle))), int32_t(std::lround(r * std::sin(angle)))};
    }
    return o;
}

// Teeth pointing up from a base strip; 4 * teeth vertices.
Outline comb(int teeth, int width, int gap, int height, int base) {
    const int pitch = width + gap;
    Outline o = {{0, 0}, {teeth * pitch - gap, 0}};
    for (int t = teeth - 1; t >= 0; --t) {
        const int x0 = t * pitch;
        o.push_back({x0 + width, height});
        o.push_back({x0, height});
        if (t > 0) {
            o.push_back({x0, base});
            o.push_back({x0 - gap, base});
        }
    }
    return o;
}

// A band along an Archimedean spiral: out along the outer edge, back along
// the inner one.
Outline spiral(size_t per_edge, double turns, double scale) {
    Outline o;
    const double pi = std::numbers::pi;
    auto at = [&](double t, double r) {
        return Vertex{int32_t(std::lround(r * std::cos(t))), int32_t(std::lround(r * std::sin(t)))};
    };
    for (size_t i = 0; i < per_edge; ++i) {
        const double t = 2 * pi * (1 + turns * double(i) / double(per_edge - 1));
        o.push_back(at(t, scale * (t + pi / 2)));
    }
    for (size_t i = per_edge; i-- > 0;) {
        const double t = 2 * pi * (1 + turns * double(i) / double(per_edge - 1));
        o.push_back(at(t, scale * (t - pi / 2)));
    }
    return o;
}

Outline reversed(Outline o) {
    std::reverse(o.begin(), o.end());
    return o;
}

Outline closed(Outline o) {
    if (!o.empty()) o.push_back(o.front());
    return o;
}

Outline moved(Outline o, int32_t dx, int32_t dy) {
    for (Vertex& v : o) v = {wrapping_add(v.x, dx), wrapping_add(v.y, dy)};
    return o;
}

// Repeats some vertices, either in place or at a later position.
Outline with_repeats(std::mt19937_64& rng, Outline o, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        std::uniform_int_distribution<size_t> pick(0, o.size() - 1);
        const size_t from = pick(rng);
        const size_t to = rng() % 2 ? from : pick(rng);
        o.insert(o.begin() + static_cast<ptrdiff_t>(to), o[from]);
    }
    return o;
}

// Inserts the midpoint of some edges whose midpoint is a grid point, making
// straight corners.
Outline with_midpoints(std::mt19937_64& rng, const Outline& o) {
    Outline out;
    for (size_t i = 0; i < o.size(); ++i) {
        const Vertex a = o[i], b = o[(i + 1) % o.size()];
        out.push_back(a);
        const int64_t sx = int64_t{a.x} + b.x, sy = int64_t{a.y} + b.y;
        if (sx % 2 == 0 && sy % 2 == 0 && rng() % 2) out.push_back({int32_t(sx / 2), int32_t(sy / 2)});
    }
    return out;
}

// Twice the signed area from raw coordinates, for outlines small enough not
// to overflow.
int64_t twice_area(const Outline& o) {
    int64_t s = 0;
    for (size_t i = 0; i < o.size(); ++i) s += cross_of(o[i], o[(i + 1) % o.size()]);
    return s;
}

// ---------------------------------------------------------------------------
// Fixed cases.

struct FixedCase {
    const char* name;
    Outline outline;
    std::vector<Triangle> want;
    bool warns;
};

const FixedCase kFixed[] = {
    {"L-shape: (1,1) on the closing edge blocks the first corner",
     {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
     {{{{0, 0}, {2, 0}, {2, 1}}}, {{{0, 0}, {2, 1}, {1, 1}}}, {{{0, 2}, {0, 0}, {1, 1}}}, {{{1, 1}, {1, 2}, {0, 2}}}},
     false},
    {"clockwise L-shape is reversed first",
     {{0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}, {0, 0}},
     {{{{0, 0}, {2, 0}, {2, 1}}}, {{{0, 0}, {2, 1}, {1, 1}}}, {{{0, 2}, {0, 0}, {1, 1}}}, {{{1, 1}, {1, 2}, {0, 2}}}},
     false},
    {"clockwise triangle comes back reversed", {{0, 0}, {0, 1}, {1, 0}}, {{{{1, 0}, {0, 1}, {0, 0}}}}, false},
    {"counter-clockwise triangle is kept", {{0, 0}, {1, 0}, {0, 1}}, {{{{0, 0}, {1, 0}, {0, 1}}}}, false},
    {"degenerate triangle is kept, untested", {{0, 0}, {1, 0}, {2, 0}}, {{{{0, 0}, {1, 0}, {2, 0}}}}, false},
    {"four collinear points: no convex corner", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}, true},
    {"crossed quadrilateral has zero area and is not reversed",
     {{0, 0}, {2, 2}, {2, 0}, {0, 2}},
     {{{{0, 2}, {0, 0}, {2, 2}}}, {{{2, 2}, {2, 0}, {0, 2}}}},
     false},
    {"a repeat of an ear's corner does not block that ear",
     {{0, 0}, {2, 0}, {2, 1}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
     {{{{0, 0}, {2, 0}, {2, 1}}},
      {{{1, 1}, {1, 2}, {0, 2}}},
      {{{1, 1}, {0, 2}, {0, 0}}},
      {{{1, 1}, {0, 0}, {2, 1}}},
      {{{2, 1}, {2, 1}, {1, 1}}}},
     false},
    {"closed L-shape: the closing repeat is never a tip",
     {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}},
     {{{{0, 0}, {2, 0}, {2, 1}}},
      {{{0, 0}, {2, 1}, {1, 1}}},
      {{{0, 0}, {1, 1}, {1, 2}}},
      {{{0, 0}, {1, 2}, {0, 2}}},
      {{{0, 0}, {0, 2}, {0, 0}}}},
     false},
    {"empty", {}, {}, false},
    {"one vertex", {{5, 5}}, {}, false},
    {"two vertices", {{5, 5}, {6, 7}}, {}, false},
};

TEST(Triangulation, FixedCases) {
    for (const FixedCase& c : kFixed) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const std::vector<Triangle> got = geo::triangulate_polygon(c.outline);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(err, c.warns ? kWarning : "");
        EXPECT_TRUE(same_as_literal(c.outline));
    }
}

// The shoelace sum wraps as a 64-bit two's-complement sum. This triangle is
// counter-clockwise, but twice its area, (2^32 - 1)^2, reads as negative in
// 64 bits, so it is reversed like a clockwise one.
TEST(Triangulation, AreaSignIsTheWrapped64BitSum) {
    const Outline tri = {{kMax, kMin}, {kMax, kMax}, {kMin, kMax}};
    const std::vector<Triangle> want = {{{{kMin, kMax}, {kMax, kMax}, {kMax, kMin}}}};
    EXPECT_EQ(geo::triangulate_polygon(tri), want);
    Outline quad = tri;
    quad.push_back({kMin + 1, kMin});
    EXPECT_TRUE(same_as_literal(quad));
}

// The warning goes out once per failed call, and only then.
TEST(Triangulation, WarnsExactlyWhenTheSearchGivesUp) {
    std::mt19937_64 rng(7);
    std::vector<Outline> batch;
    size_t failures = 0;
    for (int k = 0; k < 200; ++k) {
        batch.push_back(random_points(rng, 4 + k % 6, 0, 3));
        failures += literal_clip_ears(batch.back()).gave_up;
    }
    ASSERT_GT(failures, 0u);
    ASSERT_LT(failures, batch.size());
    testing::internal::CaptureStderr();
    for (const Outline& o : batch) geo::triangulate_polygon(o);
    std::string want;
    for (size_t k = 0; k < failures; ++k) want += kWarning;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

// The overload that fills a caller's vector replaces what the vector held,
// keeps its storage when it is large enough, and returns gave_up.
TEST(Triangulation, FillsACallersVector) {
    const Outline failing = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    const std::vector<Outline> outlines = {
        {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, reversed(comb(12, 2, 1, 10, 1)), failing,
        comb(25, 2, 1, 10, 1),  // 100 vertices: the general clipper
        {{0, 0}, {0, 1}, {1, 0}}, {}};
    std::vector<Triangle> out(120, Triangle{});  // stale triangles, and room for every result
    const Triangle* storage = out.data();
    for (const Outline& o : outlines) {
        SCOPED_TRACE(show(o));
        const EarClipping want = literal_clip_ears(o);
        EXPECT_EQ(geo::clip_ears(o, out), want.gave_up);
        EXPECT_EQ(out, want.triangles);
        EXPECT_EQ(out.data(), storage);
    }
}

// ---------------------------------------------------------------------------
// Differential runs against the literal clipper.

TEST(TriangulationDifferential, TinyGridsWithManyCoincidences) {
    std::mt19937_64 rng(1);
    for (int k = 0; k < 5000; ++k) {
        const int32_t side = 1 + k % 4;
        const Outline o = random_points(rng, 3 + rng() % 12, 0, side);
        ASSERT_TRUE(same_as_literal(o));
        if (k % 5 == 0) {
            ASSERT_TRUE(same_as_literal(closed(o)));
        }
    }
}

// Larger outlines on small grids: many vertices share the coordinates at
// which a spatial index would split, and many lie on candidate edges.
TEST(TriangulationDifferential, CrowdedGrids) {
    std::mt19937_64 rng(8);
    for (int k = 0; k < 600; ++k) {
        const int32_t side = 2 + k % 12;
        ASSERT_TRUE(same_as_literal(random_points(rng, 16 + rng() % 150, 0, side)));
    }
    for (int k = 0; k < 12; ++k) ASSERT_TRUE(same_as_literal(random_points(rng, 400 + 70 * k, 0, 10 + 3 * k)));
    // Simple outlines snapped to a coarse grid keep their shape but gain
    // collinear runs and coincident vertices.
    for (int k = 0; k < 120; ++k) {
        Outline o = star(rng, k < 100 ? 20 + k % 80 : 300 + 40 * (k - 100), 1000);
        const int32_t step = 50 + 20 * (k % 10);
        for (Vertex& v : o) v = {v.x / step * step, v.y / step * step};
        ASSERT_TRUE(same_as_literal(o));
    }
}

TEST(TriangulationDifferential, SimpleOutlinesInBothWindings) {
    std::mt19937_64 rng(2);
    std::vector<Outline> outlines;
    for (size_t n : {4, 5, 8, 13, 40, 90, 150}) {
        for (int k = 0; k < 6; ++k) outlines.push_back(star(rng, n, 1000.0 * (1 + k * k)));
    }
    for (int teeth : {1, 2, 3, 7, 20}) {
        outlines.push_back(comb(teeth, 2, 1, 10, 1));
        outlines.push_back(comb(teeth, 1, 1, 3, 1));  // many vertices on candidate edges
        outlines.push_back(comb(teeth, 5, 3, 100, 20));
    }
    for (size_t per_edge : {3, 10, 40, 100}) {
        for (double turns : {0.5, 1.5, 3.0}) outlines.push_back(spiral(per_edge, turns, 1000));
    }
    for (const Outline& o : outlines) {
        ASSERT_TRUE(same_as_literal(o));
        ASSERT_TRUE(same_as_literal(reversed(o)));
        ASSERT_TRUE(same_as_literal(closed(o)));
    }
}

TEST(TriangulationDifferential, RepeatedAndCollinearVertices) {
    std::mt19937_64 rng(3);
    for (int k = 0; k < 300; ++k) {
        Outline base;
        switch (k % 3) {
            case 0: base = star(rng, 5 + k % 40, 50); break;
            case 1: base = comb(1 + k % 9, 2, 2, 6, 2); break;
            default: base = spiral(3 + k % 20, 1.0, 10); break;
        }
        ASSERT_TRUE(same_as_literal(with_repeats(rng, base, 1 + k % 5)));
        ASSERT_TRUE(same_as_literal(with_midpoints(rng, base)));
        ASSERT_TRUE(same_as_literal(reversed(with_midpoints(rng, with_repeats(rng, base, 2)))));
    }
}

TEST(TriangulationDifferential, SelfIntersectingOutlines) {
    std::mt19937_64 rng(4);
    for (int k = 0; k < 400; ++k) {
        ASSERT_TRUE(same_as_literal(random_points(rng, 4 + k % 30, -1000, 1000)));
        Outline shuffled = star(rng, 6 + k % 25, 500);
        for (int swaps = 0; swaps < 1 + k % 3; ++swaps)
            std::swap(shuffled[rng() % shuffled.size()], shuffled[rng() % shuffled.size()]);
        ASSERT_TRUE(same_as_literal(shuffled));
    }
}

// Differences of coordinates far apart wrap in 32 bits; the literal clipper
// defines what the wrapped predicates say, geometric or not.
TEST(TriangulationDifferential, CoordinatesNearTheLimits) {
    std::mt19937_64 rng(5);
    const int32_t extremes[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
    for (int k = 0; k < 600; ++k) {
        Outline o = random_points(rng, 4 + k % 10, 0, 6);
        for (Vertex& v : o) v = {extremes[v.x], extremes[v.y]};
        ASSERT_TRUE(same_as_literal(o));
        // A small outline moved across the wrap point of one or both axes.
        const Outline tiny = random_points(rng, 4 + k % 10, -2, 2);
        ASSERT_TRUE(same_as_literal(moved(tiny, kMax, k % 2 ? kMax : 0)));
        ASSERT_TRUE(same_as_literal(moved(star(rng, 4 + k % 30, 1000), kMax - 500, kMin + 300)));
        ASSERT_TRUE(same_as_literal(random_points(rng, 4 + k % 20, kMin, kMax)));
    }
    // Spans of exactly INT32_MAX, the widest that still avoid any wrap, with
    // many vertices on the extreme coordinates.
    const int32_t widest[][4] = {{0, 1, kMax - 1, kMax}, {kMin, kMin + 1, -2, -1}};
    for (int k = 0; k < 200; ++k) {
        Outline o = random_points(rng, 9 + k % 40, 0, 3);
        for (Vertex& v : o) v = {widest[k % 2][v.x], widest[(k / 2) % 2][v.y]};
        ASSERT_TRUE(same_as_literal(o));
    }
    for (double radius : {1.0e9, 1.07e9, 1.5e9, 2.1e9}) {
        for (int k = 0; k < 10; ++k) {
            const Outline s = star(rng, 5 + 7 * k, radius);
            ASSERT_TRUE(same_as_literal(s));
            ASSERT_TRUE(same_as_literal(with_repeats(rng, s, 3)));
        }
    }
}

// Outlines whose vertices all sit on a few points, with more than 64 of them
// so that the general clipper runs. On nine points {a, b, c}^2 the corners'
// triangles are few and every point holds many vertices: a corner blocked by
// a point stays blocked until the last vertex there is cut, however many of
// its copies go first. With {INT32_MIN, 0, INT32_MAX} every difference across
// the middle wraps; {0, 1, 2} is the same pattern with none wrapping. Last,
// up to 21 points drawn anywhere in the 32-bit plane (the outline then spans
// more than INT32_MAX on an axis) or from a small box.
TEST(TriangulationDifferential, OutlinesOnAFewPoints) {
    std::mt19937_64 rng(10);
    struct NinePoints {
        int32_t values[3];
        size_t largest;  // outline size to go up to
    };
    const NinePoints sets[] = {
        {{kMin, 0, kMax}, 8190}, {{0, 1, 2}, 8190}, {{kMin, -1, kMax}, 1500}, {{-7, 0, 1 << 30}, 1500}};
    for (const NinePoints& set : sets) {
        for (size_t n : {65, 120, 400, 1500, 8190}) {
            if (n > set.largest) continue;
            for (int k = 0; k < (n < 8190 ? 3 : 1); ++k) {
                Outline o(n);
                for (Vertex& v : o) v = {set.values[rng() % 3], set.values[rng() % 3]};
                ASSERT_TRUE(same_as_literal(o));
            }
        }
    }
    for (int k = 0; k < 60; ++k) {
        const Outline points = k % 2 ? random_points(rng, 2 + k % 20, kMin, kMax) : random_points(rng, 2 + k % 20, -1000, 1000);
        Outline o(65 + rng() % 600);
        for (Vertex& v : o) v = points[rng() % points.size()];
        ASSERT_TRUE(same_as_literal(o));
    }
}

// A corner made stale by a neighbour's cut keeps the point that blocked it as
// the first one to try again. If the last vertex on that point has been cut
// in the meantime, the point must not block it any more, even though its
// coordinates may still lie in the corner's new triangle. This outline, on a
// 4 by 4 grid, runs into that.
TEST(TriangulationDifferential, AnEmptiedPointNoLongerBlocks) {
    const Outline o = {
        {2, 1}, {3, 0}, {0, 2}, {0, 1}, {3, 0}, {3, 2}, {2, 0}, {0, 0}, {1, 0}, {0, 2}, {2, 3}, {2, 3}, {2, 0},
        {0, 2}, {0, 0}, {3, 2}, {3, 3}, {3, 0}, {0, 2}, {1, 3}, {0, 0}, {0, 0}, {3, 2}, {3, 2}, {3, 3}, {0, 0},
        {1, 0}, {2, 0}, {0, 2}, {0, 0}, {1, 1}, {3, 0}, {0, 2}, {1, 1}, {2, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 3},
        {3, 2}, {2, 2}, {3, 0}, {2, 2}, {0, 2}, {0, 2}, {2, 0}, {1, 3}, {1, 3}, {1, 0}, {0, 1}, {1, 1}, {2, 2},
        {3, 3}, {2, 1}, {2, 0}, {2, 2}, {3, 0}, {0, 3}, {1, 3}, {0, 3}, {2, 3}, {1, 1}, {2, 0}, {3, 1}, {3, 2}};
    ASSERT_GT(o.size(), 64u);
    EXPECT_TRUE(same_as_literal(o));
}

// Every size from 3 to 66 vertices, across the 64-vertex limit of the small
// clipper, in each kind of coordinate range it treats differently: a tiny grid
// (coincident and collinear vertices, crossings, closing repeats), spans below
// and above 2^15 (its box filter counts in 16 or 32 bits), an outline that
// fits the window only after moving the wrap point, and spans wider than
// INT32_MAX, where no box filter is valid. Random vertices cross themselves;
// stars and combs are simple, or nearly so where a small radius rounds
// vertices together, and mostly run to the last triangle.
TEST(TriangulationDifferential, EverySizeAcrossTheSmallOutlineLimit) {
    std::mt19937_64 rng(9);
    struct Range {
        int32_t lo, hi;
    };
    const Range ranges[] = {{0, 4}, {-20000, 12000}, {-3'000'000, 3'000'000}, {kMin, kMax}};
    for (size_t n = 3; n <= 66; ++n) {
        SCOPED_TRACE(n);
        std::vector<Outline> outlines;
        for (const Range& r : ranges) {
            for (int k = 0; k < 2; ++k) outlines.push_back(random_points(rng, n, r.lo, r.hi));
        }
        for (double radius : {30.0, 1.0e4, 1.0e6, 1.5e9}) outlines.push_back(star(rng, n, radius));
        outlines.push_back(moved(star(rng, n, 1000), kMax - 500, kMin + 300));
        outlines.push_back(with_repeats(rng, star(rng, n, 1.0e4), 1 + n % 3));
        outlines.push_back(with_midpoints(rng, star(rng, n, 40)));
        outlines.push_back(comb(int(n + 3) / 4, 2, 1, 10, 1));
        outlines.push_back(with_midpoints(rng, comb(int(n + 3) / 4, 40, 20, 600, 60)));
        for (const Outline& o : outlines) {
            ASSERT_TRUE(same_as_literal(o));
            ASSERT_TRUE(same_as_literal(reversed(o)));
            ASSERT_TRUE(same_as_literal(closed(o)));
        }
    }
}

// Ear clipping a simple outline covers it exactly once: twice the triangles'
// summed area equals twice the outline's, in exact integers.
TEST(TriangulationDifferential, SimpleOutlinesAreCoveredExactly) {
    std::mt19937_64 rng(6);
    std::vector<Outline> outlines;
    for (size_t n : {4, 9, 30, 200, 1000}) outlines.push_back(star(rng, n, 1e6));
    outlines.push_back(comb(50, 3, 2, 40, 5));
    outlines.push_back(spiral(300, 4.0, 1000));
    for (const Outline& o : outlines) {
        for (const Outline& variant : {o, reversed(o)}) {
            const EarClipping got = geo::clip_ears(variant);
            ASSERT_FALSE(got.gave_up);
            EXPECT_EQ(got.triangles.size(), variant.size() - 2);
            int64_t sum = 0;
            for (const Triangle& t : got.triangles) {
                const int64_t doubled = cross_of(minus(t[1], t[0]), minus(t[2], t[0]));
                EXPECT_GT(doubled, 0);
                sum += doubled;
            }
            EXPECT_EQ(sum, std::abs(twice_area(variant)));
        }
    }
}

// ---------------------------------------------------------------------------
// The simplicity test that lets a polygon skip the ear search.

// Closed segments ab and cd share a point (no coordinate difference wraps).
bool literal_meet(Vertex a, Vertex b, Vertex c, Vertex d) {
    const auto side = [](Vertex p, Vertex q, Vertex r) {
        const int64_t t = cross_of(minus(q, p), minus(r, p));
        return (t > 0) - (t < 0);
    };
    const auto on = [&](Vertex p, Vertex q, Vertex r) {
        return side(p, q, r) == 0 && std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) &&
               std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
    };
    if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) return true;
    return on(a, b, c) || on(a, b, d) || on(c, d, a) || on(c, d, b);
}

// Simple, by every pair of edges: consecutive ones meet only at their shared
// vertex, all others not at all. A closing copy of the first vertex is not a
// vertex of its own.
bool literally_simple(Outline o) {
    if (o.size() >= 2 && o.back() == o.front()) o.pop_back();
    const size_t n = o.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = o[i], b = o[(i + 1) % n], c = o[(i + 2) % n];
        if (a == b || literal_meet(a, a, b, c) || literal_meet(a, b, c, c)) return false;
        for (size_t j = i + 2; j < n; ++j)
            if ((j + 1) % n != i && literal_meet(a, b, o[j], o[(j + 1) % n])) return false;
    }
    return true;
}

// On small outlines the test answers exactly (it gives up only on work no
// outline of this size needs), and the ear search never gives up on an
// outline it shows to be simple, however many collinear runs and
// coincidences there are.
TEST(SimpleOutline, ExactOnSmallOutlinesAndNeverWrongAboutTheEarSearch) {
    std::mt19937_64 rng(11);
    size_t simple = 0;
    for (int k = 0; k < 20000; ++k) {
        Outline o = random_points(rng, 3 + rng() % 10, 0, 1 + k % 6);
        if (k % 2 == 0) {  // steps alternating along x and y: many simple outlines among them
            for (size_t i = 1; i < o.size(); ++i) {
                if (i % 2 != 0) o[i].y = o[i - 1].y;
                else o[i].x = o[i - 1].x;
            }
        }
        for (const Outline& variant : {o, closed(o), reversed(o)}) {
            const bool shown = is_simple_outline(variant);
            ASSERT_EQ(shown, literally_simple(variant)) << show(variant);
            if (shown) {
                ASSERT_FALSE(literal_clip_ears(variant).gave_up) << show(variant);
            }
            simple += shown;
        }
    }
    EXPECT_GT(simple, 1000u);  // the generator did reach simple outlines
}

// A bend of a waveguide: the outer arc out and the inner arc back, `n`
// points each, over `sweep` radians (their edges come in few monotone runs
// along either axis).
Outline bend(size_t n, double sweep, double inner, double outer, double start) {
    Outline o;
    for (size_t i = 0; i < n; ++i) {
        const double a = start + sweep * double(i) / double(n - 1);
        o.push_back({static_cast<int32_t>(std::lround(outer * std::cos(a))), static_cast<int32_t>(std::lround(outer * std::sin(a)))});
    }
    for (size_t i = n; i-- > 0;) {
        const double a = start + sweep * double(i) / double(n - 1);
        o.push_back({static_cast<int32_t>(std::lround(inner * std::cos(a))), static_cast<int32_t>(std::lround(inner * std::sin(a)))});
    }
    return o;
}

// Curved outlines, simple and with one vertex pulled across the far side,
// are judged as the literal pairwise test judges them.
TEST(SimpleOutline, CurvedOutlinesAreJudgedAsTheLiteralTestJudgesThem) {
    std::mt19937_64 rng(13);
    size_t simple = 0, not_simple = 0;
    for (int k = 0; k < 300; ++k) {
        const size_t n = 3 + rng() % 150;
        const double sweep = 0.3 + 5.9 * double(rng() % 1000) / 1000.0;
        const double start = 6.28 * double(rng() % 1000) / 1000.0;
        Outline o = bend(n, sweep, 5000, 5000 + 200 + double(rng() % 5000), start);
        if (k % 3 == 0) {  // an inner vertex pulled out past the outer arc
            Vertex& v = o[n + rng() % n];
            v = {v.x * 3, v.y * 3};
        }
        for (const Outline& variant : {o, reversed(o), closed(o)}) {
            const bool shown = is_simple_outline(variant);
            ASSERT_EQ(shown, literally_simple(variant)) << show(variant);
            (shown ? simple : not_simple) += 1;
        }
    }
    EXPECT_GT(simple, 100u);
    EXPECT_GT(not_simple, 100u);
}

TEST(SimpleOutline, TheOutlinesLayoutsHoldAreShownSimple) {
    std::mt19937_64 rng(12);
    std::vector<Outline> outlines;
    for (size_t n : {4, 13, 64, 65, 300}) outlines.push_back(star(rng, n, 1e6));
    for (int teeth : {1, 3, 12, 40}) outlines.push_back(comb(teeth, 5, 3, 100, 20));
    outlines.push_back(spiral(40, 3.0, 1000));
    outlines.push_back(moved(comb(5, 5, 3, 100, 20), kMax - 200, kMin));
    for (const Outline& o : outlines) {
        for (const Outline& variant : {o, reversed(o), closed(o)}) EXPECT_TRUE(is_simple_outline(variant)) << show(variant);
    }
}

TEST(SimpleOutline, OutlinesNotShownSimple) {
    const struct {
        const char* what;
        Outline outline;
    } cases[] = {
        {"two points", {{0, 0}, {5, 0}, {0, 0}}},
        {"all on one line", {{0, 0}, {5, 0}, {9, 0}}},
        {"a repeated vertex", {{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}},
        {"a spike folded back", {{0, 0}, {4, 0}, {4, 4}, {4, 2}, {0, 4}}},
        {"a bow tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}},
        {"two lobes touching at a vertex", {{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}},
        {"a vertex on another edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}},
        {"edges overlapping", {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 0}, {1, 0}, {1, 3}, {0, 3}}},
        {"twice round", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}}},
        {"simple but wider than INT32_MAX", {{kMin, 0}, {kMax, 0}, {kMax, 4}, {0, 2}, {kMin, 4}}},
    };
    for (const auto& c : cases) EXPECT_FALSE(is_simple_outline(c.outline)) << c.what;
}

}  // namespace
