// Points, boxes, orientations and placement transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/geo/aabb.hpp"
#include "core/geo/arith.hpp"
#include "core/geo/vertex.hpp"
#include "core/library/instance.hpp"

namespace {

using namespace geo;

// Holds the integer placement arithmetic to results reached by a second route: a written table for
// single orientations, application in turn for compositions, and std::round for the conversion
// from double. The tests build on each other in meaning: apply is checked against the table,
// compose and Translate addition are then judged by apply, and box transforms by worked corners.
// Orientations and offsets wrap at the 32-bit limits, while the conversion from double saturates
// there. The tests share only constants and pure helpers, so they can run in any order.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The corners are taken as given, without sorting, so tests can also build inverted boxes and
// boxes that are empty by min.x alone.
AABB box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x1, y1}}; }

std::vector<Orientation> all_orientations() {
    std::vector<Orientation> all;
    // The optional is dereferenced unchecked, which holds as long as each code below kCount names
    // an orientation. The result is in code order.
    for (uint8_t code = 0; code < Orientation::kCount; ++code) all.push_back(*Orientation::from_code(code));
    return all;
}

// The orientation table written out as images of a point, independently of
// the implementation's switch.
Vertex by_table(Orientation o, Vertex p) {
    // In 64 bits the negation of INT32_MIN is the ordinary value 2147483648; the casts at the end
    // then wrap it back to INT32_MIN.
    const int64_t x = p.x, y = p.y;
    int64_t rx = 0, ry = 0;
    // The MX codes mirror first, negating y, and rotate afterwards. For MX270, (3, 5) becomes (3,
    // -5) and then (-5, -3).
    switch (o.code()) {
        case Orientation::R0: rx = x, ry = y; break;
        case Orientation::R90: rx = -y, ry = x; break;
        case Orientation::R180: rx = -x, ry = -y; break;
        case Orientation::R270: rx = y, ry = -x; break;
        case Orientation::MX: rx = x, ry = -y; break;
        case Orientation::MX90: rx = y, ry = x; break;
        case Orientation::MX180: rx = -x, ry = y; break;
        case Orientation::MX270: rx = -y, ry = -x; break;
    }
    return {static_cast<int32_t>(rx), static_cast<int32_t>(ry)};
}

TEST(Orientation, CodesNamesAndOutOfRange) {
    // The position in this array is the code, so the order of the names is part of what is
    // checked.
    const char* names[] = {"R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"};
    for (Orientation o : all_orientations()) EXPECT_EQ(o.name(), names[o.code()]);
    EXPECT_FALSE(Orientation::from_code(8).has_value());
    EXPECT_FALSE(Orientation::from_code(255).has_value());
}

TEST(Orientation, ApplyFollowsTheTable) {
    // The two unit vectors already fix a linear map; the other points add unequal and negative
    // coordinates.
    const Vertex points[] = {{1, 0}, {0, 1}, {3, 5}, {-7, 2}};
    for (Orientation o : all_orientations()) {
        SCOPED_TRACE(std::string(o.name()));
        for (Vertex p : points) EXPECT_EQ(o.apply(p), by_table(o, p));
    }
    // These literals do not pass through by_table, so a mistake made in both the table and apply
    // would still show here.
    EXPECT_EQ(Orientation(Orientation::R90).apply({1, 0}), (Vertex{0, 1}));
    EXPECT_EQ(Orientation(Orientation::MX90).apply({3, 5}), (Vertex{5, 3}));
    EXPECT_EQ(Orientation(Orientation::MX270).apply({3, 5}), (Vertex{-5, -3}));
}

TEST(Orientation, NegationWrapsAtTheLimit) {
    // -INT32_MIN has no 32-bit value; it wraps to itself.
    EXPECT_EQ(Orientation(Orientation::R180).apply({kMin, kMax}), (Vertex{kMin, -kMax}));
    // R90 sends (x, y) to (-y, x), so here the wrapped negation moves from y into x.
    EXPECT_EQ(Orientation(Orientation::R90).apply({0, kMin}), (Vertex{kMin, 0}));
}

TEST(Orientation, ComposeAgreesWithApplyingInTurnForAllPairs) {
    const Vertex probes[] = {{1, 0}, {0, 1}, {2, 7}};
    for (Orientation a : all_orientations()) {
        for (Orientation b : all_orientations()) {
            SCOPED_TRACE(std::string(a.name()) + " after " + std::string(b.name()));
            const Orientation c = a.compose(b);
            // The argument of compose acts first: a.compose(b) is b followed by a.
            for (Vertex p : probes) EXPECT_EQ(c.apply(p), a.apply(b.apply(p)));
        }
    }
}

TEST(Orientation, ComposeIsNotCommutative) {
    struct Case {
        Orientation self, other, want;
    };
    // In the first row R90 takes (x, y) to (-y, x) and MX then gives (-y, -x), which is MX270.
    // With the order swapped, (x, -y) turns into (y, x), which is MX90.
    const Case cases[] = {
        {Orientation::MX, Orientation::R90, Orientation::MX270},
        {Orientation::R90, Orientation::MX, Orientation::MX90},
        {Orientation::MX, Orientation::MX, Orientation::R0},
        {Orientation::R90, Orientation::R270, Orientation::R0},
        {Orientation::MX90, Orientation::MX90, Orientation::R0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.self.name()) + ".compose(" + std::string(c.other.name()) + ")");
        EXPECT_EQ(c.self.compose(c.other), c.want);
    }
}

TEST(Translate, ApplyAndCompose) {
    const Translate identity{{0, 0}, Orientation::R0};
    const Translate a{{10, 0}, Orientation::R90};
    const Translate b{{5, 0}, Orientation::R0};

    EXPECT_EQ(identity.apply({3, -4}), (Vertex{3, -4}));
    EXPECT_EQ(identity + a, a);
    EXPECT_EQ(a + identity, a);

    // The right-hand offset is turned by the left orientation before it is added: R90 takes (5, 0)
    // to (0, 5), and (10, 0) + (0, 5) gives (10, 5).
    EXPECT_EQ(a + b, (Translate{{10, 5}, Orientation::R90}));
    // R90 takes (1, 0) to (0, 1), and the combined offset (10, 5) brings it to (10, 6).
    EXPECT_EQ((a + b).apply({1, 0}), (Vertex{10, 6}));
    EXPECT_EQ((a + b).apply({1, 0}), a.apply(b.apply({1, 0})));
}

TEST(Translate, CompositionMatchesNestedApplicationForAllOrientations) {
    const Vertex p{7, -3};
    for (Orientation oa : all_orientations()) {
        for (Orientation ob : all_orientations()) {
            // Both offsets are non-zero with unequal components, so adding b's offset without
            // turning it would show for every oa except R0.
            const Translate a{{100, -20}, oa};
            const Translate b{{-5, 9}, ob};
            EXPECT_EQ((a + b).apply(p), a.apply(b.apply(p)));
        }
    }
}

TEST(Translate, OffsetsWrapAtTheLimits) {
    EXPECT_EQ((Translate{{1, 0}, Orientation::R0}).apply({kMax, 0}), (Vertex{kMin, 0}));
    EXPECT_EQ((Translate{{0, -1}, Orientation::R0}).apply({0, kMin}), (Vertex{0, kMax}));
}

TEST(Aabb, EmptinessLooksAtMinXOnly) {
    // A box counts as empty exactly when min.x is INT32_MAX. A one-point box at x = INT32_MAX is
    // therefore empty too, while an inverted box with min.x one lower is not.
    EXPECT_TRUE(AABB::empty().is_empty());
    EXPECT_TRUE(box(kMax, 0, 0, 0).is_empty());
    EXPECT_TRUE(box(kMax, kMax, kMax, kMax).is_empty());
    EXPECT_FALSE(box(kMax - 1, kMax, kMin, kMin).is_empty());
    EXPECT_FALSE(box(0, 0, 0, 0).is_empty());
}

TEST(Aabb, Union) {
    struct Case {
        const char* name;
        AABB a, b, want;
    };
    const Case cases[] = {
        {"empty is neutral on the left", AABB::empty(), box(0, 0, 2, 2), box(0, 0, 2, 2)},
        {"empty is neutral on the right", box(-1, 3, 4, 5), AABB::empty(), box(-1, 3, 4, 5)},
        {"two empties stay empty", AABB::empty(), AABB::empty(), AABB::empty()},
        {"disjoint", box(0, 0, 1, 1), box(5, 5, 6, 6), box(0, 0, 6, 6)},
        {"nested", box(0, 0, 10, 10), box(2, 3, 4, 5), box(0, 0, 10, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty box has its min at INT32_MAX and its max at INT32_MIN, so it loses each
        // comparison against a real corner and needs no case of its own in the expected values.
        EXPECT_EQ(geo::union_of(c.a, c.b), c.want);
    }
}

TEST(Aabb, BoxOfPoints) {
    // No points give the empty box, whereas a single point gives a box of zero size that is not
    // empty.
    EXPECT_TRUE(geo::box_of({}).is_empty());
    const Vertex one[] = {{3, -4}};
    EXPECT_EQ(geo::box_of(one), box(3, -4, 3, -4));
    const Vertex many[] = {{3, -4}, {-1, 7}, {2, 2}};
    EXPECT_EQ(geo::box_of(many), box(-1, -4, 3, 7));
}

TEST(Aabb, Transform) {
    struct Case {
        const char* name;
        AABB in;
        Translate t;
        AABB want;
    };
    // The corners have to be sorted again after turning: R90 takes (4, 2) to (-2, 4), so the
    // former right edge no longer gives max.x. With R180, (4, 2) goes to (-4, -2) and the offset
    // makes it (96, 98), the new min.
    const Case cases[] = {
        {"R90 about the origin", box(0, 0, 4, 2), {{0, 0}, Orientation::R90}, box(-2, 0, 0, 4)},
        {"R180 with offset", box(0, 0, 4, 2), {{100, 100}, Orientation::R180}, box(96, 98, 100, 100)},
        {"MX90 swaps the axes", box(1, 2, 3, 7), {{0, 0}, Orientation::MX90}, box(2, 1, 7, 3)},
        {"identity", box(-5, -6, 7, 8), {{0, 0}, Orientation::R0}, box(-5, -6, 7, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.in.transform(c.t), c.want);
    }
}

TEST(Aabb, TransformKeepsMinBelowMaxForAllOrientations) {
    const AABB in = box(-3, 1, 8, 4);
    for (Orientation o : all_orientations()) {
        const AABB out = in.transform({{11, -2}, o});
        SCOPED_TRACE(geo::to_string(out));
        EXPECT_LE(out.min.x, out.max.x);
        EXPECT_LE(out.min.y, out.max.y);
        // Width 11 and height 3 may trade places but their sum stays 14. The subtractions are done
        // in 64 bits.
        EXPECT_EQ(int64_t{out.max.x} - out.min.x + int64_t{out.max.y} - out.min.y, 11 + 3);
    }
}

TEST(Aabb, EmptyBoxIsNeverMoved) {
    for (Orientation o : all_orientations()) {
        // Moving it would wrap min.x past INT32_MAX, and the box would no longer read as empty.
        EXPECT_EQ(AABB::empty().transform({{5, 5}, o}), AABB::empty());
        const AABB odd = box(kMax, 1, 2, 3);  // empty by min.x alone
        // The box comes back with its odd corners untouched; it is not replaced by AABB::empty().
        EXPECT_EQ(odd.transform({{5, 5}, o}), odd);
    }
}

TEST(TextForms, VertexAndBox) {
    EXPECT_EQ(geo::to_string(Vertex{1, -2}), "Vertex { x: 1, y: -2 }");
    EXPECT_EQ(geo::to_string(box(0, 0, 10, 5)),
              "AABB { min: Vertex { x: 0, y: 0 }, max: Vertex { x: 10, y: 5 } }");
    // This also pins down the corners that the empty box stores.
    EXPECT_EQ(geo::to_string(AABB::empty()),
              "AABB { min: Vertex { x: 2147483647, y: 2147483647 }, "
              "max: Vertex { x: -2147483648, y: -2147483648 } }");
    EXPECT_EQ(Orientation(Orientation::MX90).name(), "MX90");
}

// The conversion avoids std::round inside the 32-bit range; it must agree
// with saturating std::round everywhere, halves and limits included.
TEST(Arith, RoundHalfAwaySaturating) {
    using geo::round_half_away_saturating;
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // 0.49999999999999994 is the largest double below one half; adding 0.5 and truncating would
    // wrongly give 1. 2147483646.5 rounds up to the limit itself, and NaN becomes 0.
    const struct {
        double v;
        int32_t want;
    } cases[] = {
        {0.0, 0}, {-0.0, 0}, {0.49999999999999994, 0}, {0.5, 1}, {-0.5, -1}, {1.5, 2}, {2.5, 3}, {-2.5, -3},
        {-1.4999999999999998, -1}, {2147483646.5, hi}, {2147483646.4999998, 2147483646}, {2147483647.0, hi},
        {2147483647.4, hi}, {2147483648.0, hi}, {1e300, hi}, {-2147483647.5, lo}, {-2147483648.0, lo},
        {-2147483648.6, lo}, {-1e300, lo}, {std::numeric_limits<double>::infinity(), hi},
        {-std::numeric_limits<double>::infinity(), lo}, {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_away_saturating(c.v), c.want) << c.v;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // Shifting a signed 64-bit value down by 0 to 59 bits gives magnitudes from 2^63 to below
        // about 16, so both saturated and fractional values occur.
        const double v = std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), -static_cast<int>(rng() % 60));
        const double r = std::round(v);
        // The limits are tested before the cast, because casting a double outside the 32-bit range
        // is undefined.
        const int32_t want = r <= lo ? lo : r >= hi ? hi : static_cast<int32_t>(r);
        ASSERT_EQ(round_half_away_saturating(v), want) << v;
    }
}

}  // namespace
