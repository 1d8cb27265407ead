// Rectangles, polygons, paths, shapes and boundaries.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "core/geo/boundary.hpp"
#include "core/geo/path.hpp"
#include "core/geo/polygon.hpp"
#include "core/geo/rectangle.hpp"
#include "core/geo/shape.hpp"
#include "core/library/instance.hpp"
#include "tests/core/printers.hpp"

namespace {

using namespace geo;
using Outline = std::vector<Vertex>;

// Takes the corners as minimum then maximum and does not order them, so a test can also state an
// inverted box such as box(2, 2, 8, -2).
AABB box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x1, y1}}; }

// Copies the vertices into a plain vector, so comparisons do not depend on how the polygon stores
// them. The named local keeps begin and end on one object that lives until the copy is made.
Outline outline(const Polygon& p) {
    const auto v = p.vertices();
    return {v.begin(), v.end()};
}

// Counter-clockwise L of area 3 whose only right turn is at (1, 1). Several tests rely on its four
// triangles and on its first step changing x, so altering it means reworking their expected
// values.
const Outline kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// ---------------------------------------------------------------- Polygon

TEST(Polygon, ConvexityClass) {
    struct Case {
        const char* name;
        Outline vertices;
        // True when the outline turns both left and right. Zero turns count for neither side, so
        // the collinear points are not concave, while the crossed quadrilateral has two turns of
        // each sign and is.
        bool concave;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, false},
        {"clockwise square", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, false},
        {"closed square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, false},
        {"triangle", {{0, 0}, {4, 0}, {0, 3}}, false},
        {"two vertices", {{0, 0}, {4, 0}}, false},
        {"empty", {}, false},
        {"four collinear points", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false},
        {"L shape", kL, true},
        {"crossed quadrilateral", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Polygon p(c.vertices);
        EXPECT_EQ(p.is_concave(), c.concave);
        EXPECT_EQ(outline(p), c.vertices);  // stored exactly as given
        EXPECT_EQ(p.aabb(), geo::box_of(c.vertices));
        // Only a concave polygon carries triangles; for the others the list has to stay empty.
        if (!c.concave) {
            EXPECT_TRUE(p.triangles().empty());
        }
    }
    EXPECT_TRUE(Polygon().aabb().is_empty());
}

// Outlines that run round a box are stored compactly; whatever the corner
// order, closing vertex or degeneracy, nothing about the polygon may differ
// from what its outline alone implies.
TEST(Polygon, BoxOutlinesInEveryOrderReadBackExactly) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // After an ordinary box come a vertical line, a single point, the full coordinate range and a
    // horizontal line. The full range is 2^32 - 1 wide, which does not fit in int32_t, so 32-bit
    // size arithmetic would show up here.
    const AABB boxes[] = {box(0, 0, 4, 2), box(-7, 3, -7, 9), box(5, 5, 5, 5), box(lo, lo, hi, hi), box(lo, 0, hi, 0)};
    std::vector<Outline> outlines;
    for (const AABB& b : boxes) {
        const Vertex corners[] = {b.min, {b.max.x, b.min.y}, b.max, {b.min.x, b.max.y}};
        for (int first = 0; first < 4; ++first) {
            // Step 1 walks the corners counter-clockwise. Step 3 is -1 modulo 4 and walks them
            // clockwise: from first = 1 it visits corners 1, 0, 3, 2.
            for (int step : {1, 3}) {
                Outline o;
                for (int k = 0; k < 4; ++k) o.push_back(corners[(first + step * k) % 4]);
                outlines.push_back(o);
                o.push_back(o.front());
                outlines.push_back(o);
            }
        }
    }
    // Near misses: not closed, a corner skipped or repeated, a bow tie.
    outlines.push_back({{0, 0}, {4, 0}, {4, 2}, {0, 2}, {4, 0}});
    // Four vertices that touch only three corners: (4, 2) comes twice and (0, 2) is missing. Taken
    // for a box by its extent alone, it would read back wrongly.
    outlines.push_back({{0, 0}, {4, 0}, {4, 2}, {4, 2}});
    outlines.push_back({{0, 0}, {4, 0}, {4, 2}, {4, 2}, {0, 0}});
    // Uses the four box corners, but in crossed order, so it has turns of both signs and must be
    // reported as concave even though its extent matches a plain box.
    outlines.push_back({{0, 0}, {4, 2}, {4, 0}, {0, 2}});
    outlines.push_back({{0, 0}, {4, 2}, {4, 0}, {0, 2}, {0, 0}});
    for (const Outline& o : outlines) {
        SCOPED_TRACE(testing::PrintToString(o));
        const Polygon p(o);
        EXPECT_EQ(outline(p), o);
        EXPECT_EQ(p.vertex_count(), o.size());
        EXPECT_EQ(p.aabb(), geo::box_of(o));
        EXPECT_EQ(p.is_concave(), geo::has_turns_of_both_signs(o));
        // The reference triangles come from clipping the same outline directly. For an outline
        // that is not concave the expected list is empty, whatever clip_ears would return for it.
        const auto want = p.is_concave() ? geo::clip_ears(o).triangles : std::vector<Triangle>{};
        EXPECT_EQ(std::vector<Triangle>(p.triangles().begin(), p.triangles().end()), want);
        Polygon copy = p, moved = Polygon::copy_of(o);
        EXPECT_EQ(copy, p);
        EXPECT_EQ(moved, p);
        copy = std::move(moved);
        EXPECT_EQ(outline(copy), o);
        // A moved-from polygon must read back as empty. This is stricter than the usual valid but
        // unspecified state, so a move may not leave old vertices behind.
        EXPECT_EQ(outline(moved), Outline{});
    }
}

// Pins the exact triangles, including their order and which corner each starts from, so a change
// in the clipping order fails here even if the covered area stays the same.
TEST(Polygon, ConcaveOutlinesKeepTheirTriangles) {
    const Polygon l(kL);
    // The areas are 1, 0.5, 1 and 0.5, which add up to the L's area of 3. Six vertices give 6 - 2
    // = 4 triangles.
    const std::vector<Triangle> want = {
        {{{0, 0}, {2, 0}, {2, 1}}}, {{{0, 0}, {2, 1}, {1, 1}}}, {{{0, 2}, {0, 0}, {1, 1}}}, {{{1, 1}, {1, 2}, {0, 2}}}};
    EXPECT_EQ(std::vector<Triangle>(l.triangles().begin(), l.triangles().end()), want);

    // A closing vertex stays and adds one zero-area triangle at the end.
    Outline closed = kL;
    closed.push_back(kL.front());
    const Polygon c(closed);
    // Seven vertices give 7 - 2 = 5 triangles. The assertion stops the test before back() could be
    // called on an empty list.
    ASSERT_EQ(c.triangles().size(), 5u);
    EXPECT_EQ(c.triangles().back(), (Triangle{{{0, 0}, {0, 2}, {0, 0}}}));

    // A crossing does not by itself make clipping give up: this outline still yields the full 4 -
    // 2 = 2 triangles.
    const Polygon crossed({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    EXPECT_EQ(std::vector<Triangle>(crossed.triangles().begin(), crossed.triangles().end()),
              (std::vector<Triangle>{{{{0, 2}, {0, 0}, {2, 2}}}, {{{2, 2}, {2, 0}, {0, 2}}}}));
}

// Outlines whose steps alternate between x and y are kept as one coordinate
// per vertex; every outline reads back exactly as given, whichever form
// holds it, and a concave one still gets its own triangles and failure.
TEST(Polygon, EveryOutlineReadsBackExactlyWhateverItsStorage) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    Outline long_comb = {{0, 0}};  // 2 + 4 * 40 vertices: more than a value holds in place
    // Each tooth steps y, x, y, x: for t = 0 the path goes from (0, 0) to (0, 9), (2, 9), (2, 3)
    // and (4, 3). The next tooth starts by changing y again, so the alternation holds across teeth
    // and through the last vertex to the closing edge.
    for (int32_t t = 0; t < 40; ++t) long_comb.insert(long_comb.end(), {{4 * t, 9}, {4 * t + 2, 9}, {4 * t + 2, 3}, {4 * t + 4, 3}});
    long_comb.push_back({160, 0});
    const std::vector<Outline> outlines = {
        kL,                                                   // x changes first
        {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}},     // y changes first
        {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}},  // closed
        {{0, 0}, {2, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},  // a step that changes nothing
        {{0, 0}, {2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 3}},     // one diagonal step: kept as vertices
        {{0, 0}, {3, 0}, {5, 0}, {5, 2}, {2, 2}, {2, 1}, {0, 1}},  // two x steps in a row: as vertices
        {{lo, lo}, {hi, lo}, {hi, hi}, {0, hi}, {0, 0}, {lo, 0}},  // at the limits
        {{0, 0}, {1, 0}, {1, 4}, {2, 4}, {2, 2}, {0, 2}},     // crossing itself: fails
        long_comb,
    };
    for (const Outline& o : outlines) {
        SCOPED_TRACE(testing::PrintToString(o));
        const auto want = geo::clip_ears(o);
        // Only the construction is captured, so the warning has to come from the constructor; one
        // printed by a later triangles() call would not be seen here.
        testing::internal::CaptureStderr();
        const Polygon p(o);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outline(p), o);
        EXPECT_EQ(p.vertex_count(), o.size());
        EXPECT_EQ(p.aabb(), box_of(o));
        EXPECT_TRUE(p.is_concave());
        EXPECT_EQ(p.triangulation_failed(), want.gave_up);
        EXPECT_EQ(err.empty(), !want.gave_up);
        EXPECT_EQ(std::vector<Triangle>(p.triangles().begin(), p.triangles().end()), want.triangles);
        // Cut once, then kept: a copy shares them.
        const Polygon copy = p;
        // Compares addresses rather than contents, so a copy that cut or duplicated its own
        // triangles would fail even with equal values.
        EXPECT_EQ(copy.triangles().data(), p.triangles().data());
        // A value holding its own vertices keeps them when moved.
        Vertices held = p.vertices();
        const Vertices moved = std::move(held);
        EXPECT_EQ(Outline(moved.begin(), moved.end()), o);
    }
}

// Triangles are remembered per outline shape and reused for translated
// repeats; each repeat must still get exactly the triangles (and warning) of
// its own outline, including repeats far out and outlines wider than 2^31.
TEST(Polygon, TranslatedRepeatsGetTheTrianglesOfTheirOwnOutline) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    Outline closed_l = kL;
    closed_l.push_back(kL.front());
    const std::vector<Outline> outlines = {
        kL,
        closed_l,
        {{0, 0}, {2, 2}, {2, 0}, {0, 2}},
        {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}},  // no ear: warns
        {{lo, lo}, {hi, lo}, {hi, hi}, {0, 0}, {lo, hi}},
    };
    // The move by hi - 3 puts the largest coordinate of the fourth outline, 3, exactly on the
    // maximum, and the move by lo puts zero coordinates on the minimum. The last outline already
    // spans the whole range, so just the zero move keeps it in range.
    const Vertex moves[] = {{0, 0}, {1000, -7}, {hi - 3, hi - 3}, {lo, lo}, {-5, 123456789}};
    for (const Outline& o : outlines) {
        for (int round = 0; round < 2; ++round) {  // the second round finds everything remembered
            for (const Vertex m : moves) {
                Outline moved;
                bool fits = true;
                for (const Vertex v : o) {
                    // Added in 64 bits, because the 32-bit sum could overflow before the range
                    // check sees it. Sums out of range are still cast below, but that outline is
                    // skipped before use.
                    const int64_t x = int64_t{v.x} + m.x, y = int64_t{v.y} + m.y;
                    fits = fits && x >= lo && x <= hi && y >= lo && y <= hi;
                    moved.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
                }
                if (!fits) continue;
                SCOPED_TRACE(testing::PrintToString(moved));
                const auto want = geo::clip_ears(moved);
                testing::internal::CaptureStderr();
                const Polygon p(moved);
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ(std::vector<Triangle>(p.triangles().begin(), p.triangles().end()), want.triangles);
                EXPECT_EQ(p.triangulation_failed(), want.gave_up);
                // The failure is remembered together with the shape, yet the warning is due again
                // for each polygon built from it. Staying silent on a repeat fails here.
                EXPECT_EQ(err.empty(), !want.gave_up);
            }
        }
    }
}

// Concave outlines met for the first time at the coordinate limits, built
// the ways a layout builds them: given directly, placed by a mirroring
// transform, a crossed box, a path segment whose corners saturate. Each must
// get the triangles of its own outline; the same shape moved inwards
// afterwards must get its triangles back from what was remembered here. The
// shapes are used by no other test, so each is new to the triangle memo.
TEST(Polygon, ConcaveOutlinesFirstMetAtTheLimits) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // An L with its first vertex at (x, y), w wide and h high (a negative
    // size runs leftwards or downwards), its arms half as thick.
    const auto ell = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        // The halves keep the sign of w and h, so the notch stays within the L in each direction.
        // With w = -30 and h = -16 from (hi, hi), the inner corner is (hi - 15, hi - 8). Callers
        // must choose sizes for which x + w and y + h do not overflow.
        const int32_t t = w / 2, u = h / 2;
        return Outline{{x, y}, {x + w, y}, {x + w, y + u}, {x + t, y + u}, {x + t, y + h}, {x, y + h}};
    };
    const std::string kWarning = "triangulation failed: no ear found. polygon might be self-intersecting.\n";
    // Stays open while the whole case table is built, because the polygons may warn as they are
    // constructed. The collected text is compared once, after the loop has worked out which cases
    // should have failed.
    testing::internal::CaptureStderr();
    // The first corner lies about 1.41 left of and below (0, lo). Its x rounds to -1 and its y,
    // which would fall below the range, is held at lo, hence the expected first vertex (-1, lo).
    const Path clamped({{0, lo}, {lo, -1000}}, 4, EndStyle::Butt);
    Boundary from_path;
    from_path.from_shape(Shape{clamped});
    ASSERT_EQ(from_path.polygons.size(), 1u);

    struct Case {
        const char* name;
        Polygon polygon;
        Vertex first;  // where the outline starts, to show it reached the limit
    };
    // The offsets are chosen to land on the limit: MX180 negates x, so hi with offset -1 becomes
    // -hi - 1 = lo. R180 turns the L running down to (-46, -24) into one running up from (0, 0),
    // which the offset then moves to (lo, lo).
    const Case cases[] = {
        {"first vertex on x = INT32_MIN", Polygon(ell(lo, 0, 20, 20)), {lo, 0}},
        {"first vertex on y = INT32_MIN", Polygon(ell(7, lo, 22, 14)), {7, lo}},
        {"first vertex at the lower left limit", Polygon(ell(lo, lo, 26, 18)), {lo, lo}},
        {"first vertex at the upper right limit", Polygon(ell(hi, hi, -30, -16)), {hi, hi}},
        {"first vertex at the lower right limit", Polygon(ell(hi, lo, -34, 40)), {hi, lo}},
        {"INT32_MIN on later vertices only", Polygon(ell(lo + 38, lo + 12, -38, -12)), {lo + 38, lo + 12}},
        {"mirrored from INT32_MAX onto INT32_MIN", Polygon(ell(hi, 5, -42, 10)).transform({{-1, 0}, Orientation::MX180}),
         {lo, 5}},
        {"rotated onto INT32_MIN", Polygon(ell(0, 0, -46, -24)).transform({{lo, lo}, Orientation::R180}), {lo, lo}},
        {"box corners in crossed order", Polygon({{lo, lo}, {lo + 4, lo + 6}, {lo + 4, lo}, {lo, lo + 6}}), {lo, lo}},
        {"path segment clamped at the limits", clamped.create_segment_polygon({0, lo}, {lo, -1000}), {-1, lo}},
        {"the same segment in a boundary", from_path.polygons[0], {-1, lo}},
    };
    // This capture has to end before the loop, since gtest allows just one stderr capture at a
    // time and the loop opens its own for each repeat.
    const std::string built_err = testing::internal::GetCapturedStderr();
    std::string want_err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outline o = outline(c.polygon);
        ASSERT_EQ(o.front(), c.first);
        ASSERT_TRUE(c.polygon.is_concave());
        const EarClipping want = geo::clip_ears(o);
        EXPECT_EQ(std::vector<Triangle>(c.polygon.triangles().begin(), c.polygon.triangles().end()), want.triangles);
        EXPECT_EQ(c.polygon.triangulation_failed(), want.gave_up);
        // One warning is expected per failing case, so copying a polygon into the table must not
        // print another. The text is identical each time, so the order in which the polygons were
        // built does not matter.
        if (want.gave_up) want_err += kWarning;

        // Moved towards the middle, by a step that keeps every coordinate in range.
        Outline inwards = o;
        // The sign of the first vertex picks the direction. For the clamped segment it is (-1,
        // lo), giving a move by (1000, 77), which fits because that outline runs from lo to just
        // above 0 in x.
        const int32_t dx = c.first.x < 0 ? 1000 : -1000, dy = c.first.y < 0 ? 77 : -77;
        for (Vertex& v : inwards) v = {v.x + dx, v.y + dy};
        testing::internal::CaptureStderr();
        const Polygon repeat(inwards);
        const std::string repeat_err = testing::internal::GetCapturedStderr();
        const EarClipping want_repeat = geo::clip_ears(inwards);
        EXPECT_EQ(std::vector<Triangle>(repeat.triangles().begin(), repeat.triangles().end()), want_repeat.triangles);
        EXPECT_EQ(repeat.triangulation_failed(), want_repeat.gave_up);
        EXPECT_EQ(repeat_err, want_repeat.gave_up ? kWarning : "");
    }
    EXPECT_EQ(built_err, want_err);
}

// Failure is reported by a warning and not by an exception, and the polygon stays usable. An empty
// triangle list therefore does not imply a convex outline; is_concave() or triangulation_failed()
// has to be asked.
TEST(Polygon, FailedTriangulationStillGivesAConcavePolygonAndWarns) {
    // The only convex corner, (3, 1), is blocked by (3, 2) on its triangle's edge.
    const Outline blocked = {{0, 2}, {1, 2}, {3, 1}, {3, 3}, {3, 2}};
    testing::internal::CaptureStderr();
    const Polygon p(blocked);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "triangulation failed: no ear found. polygon might be self-intersecting.\n");
    EXPECT_TRUE(p.is_concave());
    EXPECT_TRUE(p.triangles().empty());
    EXPECT_EQ(outline(p), blocked);
}

// MX maps (x, y) to (x, -y) before the offset is added, so (2, 1) becomes (12, -1). Mirroring
// reverses the winding to clockwise, and the result must still be concave with four triangles.
TEST(Polygon, TransformRebuildsFromTheMovedOutline) {
    const Polygon l(kL);
    const Polygon mirrored = l.transform({{10, 0}, Orientation::MX});
    ASSERT_EQ(mirrored.vertices().size(), kL.size());
    for (size_t i = 0; i < kL.size(); ++i) EXPECT_EQ(mirrored.vertices()[i], (Vertex{kL[i].x + 10, -kL[i].y}));
    EXPECT_EQ(mirrored.aabb(), box(10, -2, 12, 0));
    EXPECT_TRUE(mirrored.is_concave());
    EXPECT_EQ(mirrored.triangles().size(), 4u);

    const Polygon square({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    EXPECT_FALSE(square.transform({{0, 0}, Orientation::MX270}).is_concave());
}

// Copies may share their triangles, so assigning to a must give a new contents without writing
// through to what b still holds.
TEST(Polygon, CopiesAreEqualAndIndependentOfLaterValues) {
    Polygon a(kL);
    const Polygon b = a;
    a = Polygon({{0, 0}, {1, 0}, {0, 1}});
    EXPECT_EQ(outline(b), kL);
    EXPECT_TRUE(b.is_concave());
    EXPECT_FALSE(a == b);
}

// ---------------------------------------------------------------- Rectangle

TEST(Rectangle, CornersAreKeptAsGivenAndOrderedByTransforms) {
    // Deliberately reversed corners: construction does not sort them, and the box comes out
    // inverted too. Ordered corners are promised only for the result of a transform.
    const Rectangle r{{10, 5}, {0, 0}};
    EXPECT_EQ(r.lower_left, (Vertex{10, 5}));
    EXPECT_EQ(r.aabb(), box(10, 5, 0, 0));

    const Rectangle a{{0, 0}, {4, 2}};
    EXPECT_EQ(a.transform({{0, 0}, Orientation::R180}), (Rectangle{{-4, -2}, {0, 0}}));
    // R90 maps (x, y) to (-y, x), so (4, 2) becomes (-2, 4) and, with the offset, (8, 4), while
    // (0, 0) becomes (10, 0). The x values have swapped order and must be sorted to give (8, 0)
    // and (10, 4).
    EXPECT_EQ(a.transform({{10, 0}, Orientation::R90}), (Rectangle{{8, 0}, {10, 4}}));
    for (uint8_t code = 0; code < Orientation::kCount; ++code) {
        const Rectangle t = a.transform({{3, -3}, *Orientation::from_code(code)});
        EXPECT_LE(t.lower_left.x, t.upper_right.x);
        EXPECT_LE(t.lower_left.y, t.upper_right.y);
        EXPECT_EQ(t.aabb(), a.aabb().transform({{3, -3}, *Orientation::from_code(code)}));
    }
}

// ---------------------------------------------------------------- Path

TEST(Path, BoxGrowsByTheEndAllowance) {
    struct Case {
        const char* name;
        Outline vertices;
        int32_t width;
        EndStyle end;
        AABB want;
    };
    // The allowance is half the width rounded up, applied on the four sides even for butt ends:
    // width 3 gives 2. Square ends multiply by sqrt 2 before rounding, and a negative width
    // inverts the y range here. Near the limit the sum wraps, so INT32_MAX - 1 + 2 becomes
    // INT32_MIN.
    const Case cases[] = {
        {"butt", {{0, 0}, {10, 0}}, 4, EndStyle::Butt, box(-2, -2, 12, 2)},
        {"round", {{0, 0}, {10, 0}}, 4, EndStyle::Round, box(-2, -2, 12, 2)},
        {"square: ceil(2 * sqrt 2) = 3", {{0, 0}, {10, 0}}, 4, EndStyle::Square, box(-3, -3, 13, 3)},
        {"odd width rounds up", {{0, 0}, {10, 0}}, 3, EndStyle::Butt, box(-2, -2, 12, 2)},
        {"negative width shrinks", {{0, 0}, {10, 0}}, -4, EndStyle::Butt, box(2, 2, 8, -2)},
        {"single vertex", {{5, 5}}, 2, EndStyle::Butt, box(4, 4, 6, 6)},
        {"widest square ends", {{0, 0}}, std::numeric_limits<int32_t>::max(), EndStyle::Square,
         box(-1518500250, -1518500250, 1518500250, 1518500250)},
        {"allowance wraps at the limit", {{std::numeric_limits<int32_t>::max() - 1, 0}}, 4, EndStyle::Butt,
         box(std::numeric_limits<int32_t>::max() - 3, -2, std::numeric_limits<int32_t>::min(), 2)},
        {"a box at x = INT32_MAX counts as empty", {{std::numeric_limits<int32_t>::max(), 0}}, 4, EndStyle::Butt,
         box(std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::max(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Path(c.vertices, c.width, c.end).aabb(), c.want);
    }
    EXPECT_TRUE(Path({}, 4, EndStyle::Square).aabb().is_empty());
}

TEST(Path, SegmentOutlines) {
    struct Case {
        const char* name;
        Vertex p1, p2;
        int32_t width;
        EndStyle end;
        Outline want;
    };
    // Corners run start left, start right, end right, end left as seen along the segment. On the
    // diagonal the offset is 2 / sqrt 2 = 1.41 per axis, rounded to 1. For zero length the half
    // width 1.5 becomes 2 before it is applied, so 5 gives 3 and 7; rounding 3.5 itself away from
    // zero would give 4.
    const Case cases[] = {
        {"butt", {0, 0}, {10, 0}, 4, EndStyle::Butt, {{0, 2}, {0, -2}, {10, -2}, {10, 2}}},
        {"square", {0, 0}, {10, 0}, 4, EndStyle::Square, {{-2, 2}, {-2, -2}, {12, -2}, {12, 2}}},
        {"halves round away from zero", {0, 0}, {10, 0}, 3, EndStyle::Butt, {{0, 2}, {0, -2}, {10, -2}, {10, 2}}},
        {"diagonal", {0, 0}, {10, 10}, 4, EndStyle::Butt, {{-1, 1}, {1, -1}, {11, 9}, {9, 11}}},
        {"zero length, butt", {5, 5}, {5, 5}, 3, EndStyle::Butt, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}},
        {"zero length, square", {5, 5}, {5, 5}, 3, EndStyle::Square, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}},
        {"zero length, round", {5, 5}, {5, 5}, 3, EndStyle::Round, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}},
        {"negative width reverses", {0, 0}, {10, 0}, -4, EndStyle::Butt, {{0, -2}, {0, 2}, {10, 2}, {10, -2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path path({c.p1, c.p2}, c.width, c.end);
        EXPECT_EQ(outline(path.create_segment_polygon(c.p1, c.p2)), c.want);
    }
}

// Twice the signed area of an outline, exact.
int64_t twice_area(const Outline& v) {
    int64_t s = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const Vertex a = v[i], b = v[(i + 1) % v.size()];
        // Widened before multiplying so the products do not overflow 32 bits. A positive sum means
        // counter-clockwise; kL would give 6, twice its area.
        s += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
    }
    return s;
}

// Inclusive point-in-convex-polygon test for a counter-clockwise outline.
bool inside(const Outline& convex, Vertex q) {
    // A point is inside when it lies to the right of no edge. A turn of 0, with the point on an
    // edge's line, passes. A clockwise outline would reject its own interior points.
    for (size_t i = 0; i < convex.size(); ++i)
        if (geo::turn(convex[i], convex[(i + 1) % convex.size()], q) < 0) return false;
    return true;
}

TEST(Path, RoundSegmentsAreConvexStadiumsInsideTheBox) {
    const struct {
        Vertex p1, p2;
        int32_t width;
    } cases[] = {{{0, 0}, {100, 0}, 40}, {{0, 0}, {70, 70}, 25}, {{-5, 9}, {-300, 41}, 7},
                 {{0, 0}, {10, 0}, 1},   {{3, 3}, {4, 3}, 2},     {{0, 0}, {1000, 1}, -30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " from " << c.p1.x << "," << c.p1.y);
        const Path path({c.p1, c.p2}, c.width, EndStyle::Round);
        const Polygon stadium = path.create_segment_polygon(c.p1, c.p2);
        const Outline v = outline(stadium);
        EXPECT_FALSE(stadium.is_concave());
        // Rules out a collapsed or clockwise outline, also for width -30. The corner checks below
        // depend on this winding, because inside() assumes it.
        EXPECT_GT(twice_area(v), 0);
        // Covers the segment's rectangle at the path's width...
        const Path butt({c.p1, c.p2}, std::abs(c.width), EndStyle::Butt);
        // The rectangle uses the absolute width, since a negative one would only reverse its
        // corners, while the box below would shrink instead of grow.
        for (Vertex corner : outline(butt.create_segment_polygon(c.p1, c.p2))) EXPECT_TRUE(inside(v, corner));
        // ... and stays inside the box a round path promises.
        const AABB promised = Path({c.p1, c.p2}, std::abs(c.width), EndStyle::Round).aabb();
        // The union equals the promised box only if the stadium's box adds nothing to it, so this
        // is a containment test.
        EXPECT_EQ(geo::union_of(promised, stadium.aabb()), promised);
    }
}

TEST(Path, TransformKeepsWidthAndEndStyle) {
    const Path p({{0, 0}, {10, 0}}, 4, EndStyle::Square);
    const Path t = p.transform({{0, 0}, Orientation::R90});
    // The path's vertices are wrapped in a polygon merely to reuse outline() for the comparison.
    EXPECT_EQ(outline(Polygon({t.vertices().begin(), t.vertices().end()})), (Outline{{0, 0}, {0, 10}}));
    EXPECT_EQ(t.width(), 4);
    EXPECT_EQ(t.endstyle(), EndStyle::Square);
    EXPECT_EQ(t.aabb(), box(-3, -3, 3, 13));
}

// ---------------------------------------------------------------- Shape

TEST(Shape, TransformKeepsTheKindAndBox) {
    const Translate t{{7, -1}, Orientation::MX90};
    const Shape shapes[] = {Shape{Rectangle{{0, 0}, {4, 2}}}, Shape{Polygon(kL)},
                            Shape{Path({{0, 0}, {10, 0}}, 2, EndStyle::Butt)}};
    for (const Shape& s : shapes) {
        const Shape moved = s.transform(t);
        EXPECT_EQ(moved.kind.index(), s.kind.index());
        // Holds for the path as well because its allowance is equal on both axes, so growing the
        // box and then swapping x and y gives the same result as the reverse order.
        EXPECT_EQ(moved.aabb(), s.aabb().transform(t));
    }
}

// ---------------------------------------------------------------- Boundary

TEST(Boundary, FromShapes) {
    Boundary b;
    b.from_shape(Shape{Path({{0, 0}, {10, 0}, {10, 10}}, 2, EndStyle::Butt)});
    ASSERT_EQ(b.polygons.size(), 2u);
    EXPECT_EQ(outline(b.polygons[0]), (Outline{{0, 1}, {0, -1}, {10, -1}, {10, 1}}));
    EXPECT_EQ(outline(b.polygons[1]), (Outline{{9, 0}, {11, 0}, {11, 10}, {9, 10}}));
    // The box comes from the whole path with its allowance, not from the polygons: the two
    // outlines alone reach only from (0, -1) to (11, 10).
    EXPECT_EQ(b.aabb, box(-1, -1, 11, 11));

    Boundary r;
    r.from_shape(Shape{Rectangle{{0, 0}, {4, 2}}});
    ASSERT_EQ(r.polygons.size(), 1u);
    EXPECT_EQ(outline(r.polygons[0]), (Outline{{0, 0}, {4, 0}, {4, 2}, {0, 2}}));
    EXPECT_FALSE(r.polygons[0].is_concave());

    Boundary c;
    c.from_shape(Shape{Polygon(kL)});
    ASSERT_EQ(c.polygons.size(), 1u);
    EXPECT_EQ(c.polygons[0].triangles().size(), 4u);
}

// A polygon needs a segment, so paths with fewer than two vertices add none. The single vertex
// still counts towards the box with its half width, 5 - 2 = 3 to 5 + 2 = 7, and the empty path
// leaves the box empty.
TEST(Boundary, ShortPathsAddBoxesButNoPolygons) {
    Boundary b;
    b.from_shape(Shape{Path({}, 4, EndStyle::Butt)});
    EXPECT_TRUE(b.polygons.empty());
    EXPECT_TRUE(b.aabb.is_empty());
    b.from_shape(Shape{Path({{5, 5}}, 4, EndStyle::Butt)});
    EXPECT_TRUE(b.polygons.empty());
    EXPECT_EQ(b.aabb, box(3, 3, 7, 7));
}

// Merging appends the other list after the existing one in order, joins the boxes and leaves the
// source unchanged. An empty boundary must be neutral on either side.
TEST(Boundary, Merge) {
    Boundary a, b;
    a.from_shape(Shape{Rectangle{{0, 0}, {1, 1}}});
    b.from_shape(Shape{Rectangle{{5, 5}, {6, 6}}});
    b.from_shape(Shape{Polygon(kL)});
    const Boundary b_before = b;

    a.merge(b);
    EXPECT_EQ(a.aabb, box(0, 0, 6, 6));
    ASSERT_EQ(a.polygons.size(), 3u);
    EXPECT_EQ(a.polygons[1], b.polygons[0]);
    EXPECT_EQ(a.polygons[2], b.polygons[1]);
    EXPECT_EQ(b.polygons, b_before.polygons);
    EXPECT_EQ(b.aabb, b_before.aabb);

    Boundary empty;
    empty.merge(b);
    EXPECT_EQ(empty.polygons, b.polygons);
    EXPECT_EQ(empty.aabb, b.aabb);
    a.merge(Boundary{});
    EXPECT_EQ(a.polygons.size(), 3u);

    // Source and destination are the same list here, so growing it must not disturb the elements
    // still being read.
    b.merge(b);  // merging into itself doubles the list
    EXPECT_EQ(b.polygons.size(), 4u);
    EXPECT_EQ(b.polygons[2], b.polygons[0]);
}

}  // namespace

// The box of a path's segment outlines is worked out from unrounded corners;
// it must be the box of the rounded outlines each segment gets, whatever the
// direction, end style, width (odd ones put corners on halves), and however
// near the limits the corners saturate.
TEST(PathOutlineBox, IsTheBoxOfTheSegmentOutlines) {
    // The fixed seed makes a failing round repeatable with the same standard library. Adding or
    // reordering draws changes the inputs of the rounds that follow.
    std::mt19937 rng(33);
    const auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int round = 0; round < 20000; ++round) {
        // Every fourth round uses the full span so that corners saturate; the others range from 4
        // to 2^20. Negating INT32_MAX is still in range, so -span cannot overflow.
        const int32_t span = round % 4 == 3 ? std::numeric_limits<int32_t>::max() : 1 << pick(2, 20);
        std::vector<Vertex> points{{pick(-span, span), pick(-span, span)}};
        const int n = pick(1, 6);
        for (int k = 0; k < n; ++k) {
            Vertex next = points.back();
            switch (pick(0, 3)) {
                case 0: next.x = pick(-span, span); break;           // horizontal
                case 1: next.y = pick(-span, span); break;           // vertical
                case 2: break;                                       // no length
                default: next = {pick(-span, span), pick(-span, span)};  // any direction
            }
            points.push_back(next);
        }
        // Every fifth round takes a small width that may be zero or negative; the others go from 0
        // up to at most 4096.
        const int32_t width = round % 5 == 0 ? pick(-9, 9) : pick(0, 1 << pick(1, 12));
        // The end style is drawn as a number from 0 to 2, so a style with a higher value would not
        // be covered until this range is widened.
        const Path path(points, width, static_cast<EndStyle>(pick(0, 2)));
        AABB want = AABB::empty();
        // Written as j + 1 < size so that no unsigned subtraction is needed. The expected box
        // starts empty, which adds nothing to a union, and grows by the rounded outline of each
        // segment.
        for (size_t j = 0; j + 1 < points.size(); ++j)
            want = union_of(want, box_of(path.segment_outline(points[j], points[j + 1]).vertices()));
        ASSERT_EQ(path.segment_outlines_box(), want) << "round " << round;
    }
}
