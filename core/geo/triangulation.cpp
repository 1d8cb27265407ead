#include "core/geo/triangulation.hpp"

// How the cut is found quickly while giving exactly the triangles of the
// restart-from-the-start scan described in the header.
//
// The scan always takes the earliest vertex of the working list that is an
// ear. Removing vertices keeps the order of the others, so the list is a ring
// of nodes numbered in working order, and "earliest" is "smallest number".
// Whether a node is an ear depends only on its two ring neighbours and on the
// set of remaining vertices. Cutting an ear changes the neighbours of exactly
// two nodes and removes one vertex from the set, and a smaller set can only
// unblock a triangle, never block it. So every other node keeps its state,
// except a blocked node whose only recorded blocker (its witness) was the
// vertex just removed. Each blocked node records one witness, and each vertex
// keeps the list of nodes it witnesses; removing the vertex re-examines just
// those.
//
// Nodes are examined lazily: everything before `frontier_` has a known state,
// everything from it on is unexamined. The earliest ear is then the smallest
// known ear if there is one, and otherwise the first ear found by examining
// nodes from the frontier on.
//
// Whether a remaining vertex lies in a corner's triangle is asked of a grid of
// buckets instead of every vertex. That is only valid when no coordinate
// difference wraps; outlines spanning more than half the 32-bit range on an
// axis fall back to one bucket, which is the plain scan over all vertices.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/geo/arith.hpp"

namespace geo::triangulation {
namespace {

using geo::arith::cross;
using geo::arith::wrapping_sub;

// Node numbers are 32-bit: an outline of 2^32 vertices would not fit in memory
// twice over on the machines this runs on.
using NodeId = uint32_t;
constexpr NodeId kNone = std::numeric_limits<NodeId>::max();

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

// cross(b - a, c - a) with both differences wrapping in 32 bits: positive when
// a, b, c turn counter-clockwise. Translating all points by one offset (mod
// 2^32) does not change it.
inline int64_t turn(Point a, Point b, Point c) {
    return cross(wrapping_sub(b.x, a.x), wrapping_sub(b.y, a.y), wrapping_sub(c.x, a.x), wrapping_sub(c.y, a.y));
}

// Twice the signed area by the shoelace formula over raw coordinates. Each
// term is exact in 64 bits, but the sum of many can leave the range, so it
// wraps as a 64-bit two's-complement sum (accumulated unsigned).
int64_t twice_signed_area(std::span<const Vertex> v) {
    uint64_t sum = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const Vertex a = v[i];
        const Vertex b = v[i + 1 == v.size() ? 0 : i + 1];
        sum += static_cast<uint64_t>(cross(a.x, a.y, b.x, b.y));
    }
    return static_cast<int64_t>(sum);
}

// The translation along one axis that brings all coordinates into
// [0, range] with range <= INT32_MAX, if there is one: then no difference of
// two translated coordinates wraps, and the wrapped predicates are ordinary
// geometry. A set that fits in such a window on the 32-bit circle fits either
// as it is or after moving the wrap point to zero, so two tries suffice.
struct AxisWindow {
    int32_t origin = 0;
    uint32_t range = 0;
    bool fits = false;
};

template <class Coordinate>
AxisWindow axis_window(std::span<const Vertex> v, Coordinate coordinate) {
    constexpr uint32_t kLimit = std::numeric_limits<int32_t>::max();
    constexpr uint32_t kFlip = 0x8000'0000u;  // adding 2^31 moves the wrap point to zero
    uint32_t lo = std::numeric_limits<uint32_t>::max(), hi = 0;  // as int32 ^ kFlip: ordered like int32
    uint32_t flo = lo, fhi = 0;                                   // as uint32: ordered like int32 + 2^31
    for (const Vertex& p : v) {
        const uint32_t u = static_cast<uint32_t>(coordinate(p));
        lo = std::min(lo, u ^ kFlip), hi = std::max(hi, u ^ kFlip);
        flo = std::min(flo, u), fhi = std::max(fhi, u);
    }
    if (hi - lo <= kLimit) return {static_cast<int32_t>(lo ^ kFlip), hi - lo, true};
    if (fhi - flo <= kLimit) return {static_cast<int32_t>(flo), fhi - flo, true};
    return {};
}

// A set of node numbers that yields its smallest member in a few word scans:
// one bit per number, plus summary levels with one bit per non-zero word of
// the level below, up to a single word.
class LowestFirst {
public:
    void reset(size_t size) {
        size_t words = (size + 63) / 64;
        size_t level = 0;
        do {
            if (levels_.size() <= level) levels_.emplace_back();
            levels_[level].assign(words, 0);
            ++level;
            words = (words + 63) / 64;
        } while (levels_[level - 1].size() > 1);
        used_ = level;
    }

    void insert(NodeId i) {
        for (size_t level = 0; level < used_; ++level) {
            uint64_t& word = levels_[level][i / 64];
            const bool was_empty = word == 0;
            word |= uint64_t{1} << (i % 64);
            if (!was_empty) return;
            i /= 64;
        }
    }

    void erase(NodeId i) {
        for (size_t level = 0; level < used_; ++level) {
            uint64_t& word = levels_[level][i / 64];
            word &= ~(uint64_t{1} << (i % 64));
            if (word != 0) return;
            i /= 64;
        }
    }

    NodeId first() const {
        if (levels_[used_ - 1][0] == 0) return kNone;
        NodeId i = 0;
        for (size_t level = used_; level-- > 0;) i = i * 64 + std::countr_zero(levels_[level][i]);
        return i;
    }

private:
    std::vector<std::vector<uint64_t>> levels_;  // levels_[0] has the member bits; kept across calls
    size_t used_ = 0;                             // levels in use for the current size
};

// Remaining vertices in square buckets over their bounding box, so that a
// triangle looks only at the vertices of buckets it touches. Each bucket owns
// a fixed stretch of `entries_`, live entries first; removing a vertex moves
// the bucket's last live entry into its place.
class VertexGrid {
public:
    struct Entry {
        Point at;
        NodeId node;
    };

    // `windowed`: every coordinate lies in [0, INT32_MAX], so geometric
    // bounds are valid. Otherwise one bucket holds everything and no bound is
    // used.
    void build(std::span<const Point> points, bool windowed, uint32_t range_x, uint32_t range_y) {
        windowed_ = windowed;
        cell_ = std::numeric_limits<int32_t>::max();
        columns_ = rows_ = 1;
        if (windowed) choose_cells(points.size(), range_x, range_y);
        const size_t cells = size_t{columns_} * rows_;
        begin_.assign(cells + 1, 0);
        for (const Point& p : points) ++begin_[cell_of(p) + 1];
        for (size_t c = 0; c < cells; ++c) begin_[c + 1] += begin_[c];
        end_.assign(begin_.begin(), begin_.end() - 1);
        entries_.resize(points.size());
        slot_.resize(points.size());
        for (NodeId i = 0; i < points.size(); ++i) {
            const uint32_t s = end_[cell_of(points[i])]++;
            entries_[s] = {points[i], i};
            slot_[i] = s;
        }
    }

    void remove(NodeId i) {
        const uint32_t s = slot_[i];
        const uint32_t last = --end_[cell_of(entries_[s].at)];
        entries_[s] = entries_[last];
        slot_[entries_[s].node] = s;
    }

    // The first remaining vertex for which `inside` holds, among those that
    // can lie in the closed triangle a, b, c; kNone if there is none.
    template <class Inside>
    NodeId find(Point a, Point b, Point c, Inside inside) const {
        if (!windowed_) return scan(0, 0, Box::everything(), inside);
        const Box box = Box::around(a, b, c);
        const uint32_t row0 = box.y0 / cell_, row1 = box.y1 / cell_;
        const uint32_t col0 = box.x0 / cell_, col1 = box.x1 / cell_;
        if (row0 == row1 || col0 == col1) {
            for (uint32_t row = row0; row <= row1; ++row) {
                const NodeId hit = scan(row * columns_ + col0, row * columns_ + col1, box, inside);
                if (hit != kNone) return hit;
            }
            return kNone;
        }
        // Long thin triangles are common: scan each row of buckets only
        // where the triangle crosses it.
        for (uint32_t row = row0; row <= row1; ++row) {
            const int64_t band0 = std::max<int64_t>(box.y0, int64_t{row} * cell_);
            const int64_t band1 = std::min<int64_t>(box.y1, int64_t{row} * cell_ + cell_ - 1);
            const auto [x0, x1] = x_extent_in_band(a, b, c, band0, band1);
            const uint32_t first = std::max(col0, bucket_column(x0 - 1.0));
            const uint32_t last = std::min(col1, bucket_column(x1 + 1.0));
            if (first > last) continue;
            const NodeId hit = scan(row * columns_ + first, row * columns_ + last, box, inside);
            if (hit != kNone) return hit;
        }
        return kNone;
    }

private:
    struct Box {
        int32_t x0, y0, x1, y1;
        static Box around(Point a, Point b, Point c) {
            return {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                    std::max({a.y, b.y, c.y})};
        }
        static Box everything() {
            constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
            return {lo, lo, hi, hi};
        }
        bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    };

    // Buckets from `first` to `last` in one row, which are contiguous.
    template <class Inside>
    NodeId scan(size_t first, size_t last, const Box& box, Inside& inside) const {
        for (size_t cell = first; cell <= last; ++cell) {
            for (uint32_t s = begin_[cell], end = end_[cell]; s < end; ++s) {
                const Entry& e = entries_[s];
                if (box.contains(e.at) && inside(e.at)) return e.node;
            }
        }
        return kNone;
    }

    // The smallest cell side giving at most about one bucket per two vertices:
    // fewer buckets cost more point tests, more cost more empty buckets.
    void choose_cells(size_t count, uint32_t range_x, uint32_t range_y) {
        const uint64_t target = std::max<uint64_t>(1, count / 2);
        auto buckets = [&](uint64_t side) { return (range_x / side + 1) * (range_y / side + 1); };
        uint64_t lo = 1, hi = uint64_t{1} << 31;  // buckets(hi) == 1
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (buckets(mid) <= target) hi = mid; else lo = mid + 1;
        }
        cell_ = static_cast<uint32_t>(lo);
        columns_ = range_x / cell_ + 1;
        rows_ = range_y / cell_ + 1;
    }

    size_t cell_of(Point p) const {
        if (!windowed_) return 0;
        return size_t{static_cast<uint32_t>(p.y) / cell_} * columns_ + static_cast<uint32_t>(p.x) / cell_;
    }

    uint32_t bucket_column(double x) const {
        if (x <= 0) return 0;
        const double column = std::floor(x / cell_);
        return column >= columns_ - 1 ? columns_ - 1 : static_cast<uint32_t>(column);
    }

    // The x range of the closed triangle between the horizontal lines y0 and
    // y1, which both cross it. Its extreme points lie on the edges, so this is
    // the union of the edges clipped to the band. Rounding errors are far
    // below one unit; callers widen by one.
    static std::pair<double, double> x_extent_in_band(Point a, Point b, Point c, int64_t y0, int64_t y1) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        const Point corners[] = {a, b, c, a};
        for (int e = 0; e < 3; ++e) {
            Point p = corners[e], q = corners[e + 1];
            if (p.y > q.y) std::swap(p, q);
            if (q.y < y0 || p.y > y1) continue;
            if (p.y == q.y) {
                lo = std::min(lo, double(std::min(p.x, q.x)));
                hi = std::max(hi, double(std::max(p.x, q.x)));
                continue;
            }
            const double slope = (double(q.x) - p.x) / (double(q.y) - p.y);
            const double xa = p.x + double(std::max<int64_t>(y0, p.y) - p.y) * slope;
            const double xb = p.x + double(std::min<int64_t>(y1, q.y) - p.y) * slope;
            lo = std::min({lo, xa, xb});
            hi = std::max({hi, xa, xb});
        }
        return {lo, hi};
    }

    bool windowed_ = false;
    uint32_t cell_ = 1;              // side of a bucket, in coordinate units
    uint32_t columns_ = 1, rows_ = 1;
    std::vector<uint32_t> begin_;    // first slot of each bucket, plus the end
    std::vector<uint32_t> end_;      // one past the last live slot of each bucket
    std::vector<Entry> entries_;     // bucketed points
    std::vector<uint32_t> slot_;     // where each node's entry is
};

class EarClipper {
public:
    void run(std::span<const Vertex> input, EarClipping& out) {
        out.triangles.clear();
        out.gave_up = false;
        const size_t n = input.size();
        if (n < 3) return;
        load(input);
        if (n == 3) {
            out.triangles.push_back({working_[0], working_[1], working_[2]});
            return;
        }
        out.triangles.reserve(n - 2);
        while (remaining_ > 3) {
            const NodeId ear = earliest_ear();
            if (ear == kNone) {
                out.gave_up = true;
                return;
            }
            cut(ear, out.triangles);
        }
        const NodeId second = nodes_[head_].next;
        out.triangles.push_back({working_[head_], working_[second], working_[nodes_[second].next]});
    }

    // Keeps scratch for the next call unless it grew unusually large.
    void trim() {
        if (nodes_.capacity() > kKeptCapacity) *this = EarClipper();
    }

private:
    static constexpr size_t kKeptCapacity = size_t{1} << 16;

    enum class State : uint8_t {
        Unknown,    // not examined since its triangle last changed (from frontier_ on)
        NotConvex,  // its corner turns clockwise or not at all
        Blocked,    // `witness` lies in its triangle
        Ear,        // a member of ears_
    };

    struct Node {
        Point at;                 // working coordinates, see load()
        NodeId prev = kNone;      // ring of remaining vertices in working order
        NodeId next = kNone;
        NodeId witness = kNone;   // a remaining vertex blocking this corner (Blocked only)
        NodeId dependants = kNone;                 // first node whose witness this is
        NodeId dependant_prev = kNone, dependant_next = kNone;  // siblings in the witness's list
        State state = State::Unknown;
    };

    // Copies the outline counter-clockwise, links the ring and indexes it.
    // Working coordinates are the input translated (wrapping) so that each
    // axis starts at zero where that avoids all wrap; predicates depend only
    // on differences, which translation keeps.
    void load(std::span<const Vertex> input) {
        const size_t n = input.size();
        working_.assign(input.begin(), input.end());
        if (twice_signed_area(input) < 0) std::reverse(working_.begin(), working_.end());
        if (n == 3) return;

        const AxisWindow wx = axis_window(std::span<const Vertex>(working_), [](Vertex v) { return v.x; });
        const AxisWindow wy = axis_window(std::span<const Vertex>(working_), [](Vertex v) { return v.y; });
        const bool windowed = wx.fits && wy.fits;
        nodes_.assign(n, Node{});
        points_.resize(n);
        for (NodeId i = 0; i < n; ++i) {
            const Vertex v = working_[i];
            points_[i] = windowed ? Point{wrapping_sub(v.x, wx.origin), wrapping_sub(v.y, wy.origin)} : Point{v.x, v.y};
            nodes_[i].at = points_[i];
            nodes_[i].prev = i == 0 ? NodeId(n - 1) : i - 1;
            nodes_[i].next = i + 1 == n ? 0 : i + 1;
        }
        grid_.build(points_, windowed, wx.range, wy.range);
        ears_.reset(n);
        head_ = 0;
        frontier_ = 0;
        remaining_ = n;
    }

    // The earliest ear of the current ring, or kNone if there is none.
    NodeId earliest_ear() {
        for (;;) {
            const NodeId known = ears_.first();
            if (known != kNone) return known;
            if (frontier_ == nodes_.size()) return kNone;
            const NodeId i = frontier_;
            const NodeId after = nodes_[i].next;
            frontier_ = after > i ? after : NodeId(nodes_.size());
            examine(i);
        }
    }

    // Cuts off the ear at i and brings the states that depended on it up to
    // date: its two neighbours, whose triangles changed, and the corners it
    // witnessed. Unexamined neighbours stay unexamined.
    void cut(NodeId i, std::vector<Triangle>& out) {
        const NodeId p = nodes_[i].prev, q = nodes_[i].next;
        out.push_back({working_[p], working_[i], working_[q]});
        forget(i);
        nodes_[p].next = q;
        nodes_[q].prev = p;
        grid_.remove(i);
        if (i == head_) head_ = q;
        if (--remaining_ == 3) return;
        if (p < frontier_) examine(p);
        if (q < frontier_) examine(q);
        while (nodes_[i].dependants != kNone) examine(nodes_[i].dependants);
    }

    void examine(NodeId i) {
        forget(i);
        Node& node = nodes_[i];
        const Point a = nodes_[node.prev].at, b = node.at, c = nodes_[node.next].at;
        if (turn(a, b, c) <= 0) {
            node.state = State::NotConvex;
            return;
        }
        const NodeId blocker = grid_.find(a, b, c, [a, b, c](Point q) {
            if (q == a || q == b || q == c) return false;  // a corner's own duplicates never block it
            return turn(a, b, q) >= 0 && turn(b, c, q) >= 0 && turn(c, a, q) >= 0;
        });
        if (blocker == kNone) {
            node.state = State::Ear;
            ears_.insert(i);
        } else {
            node.state = State::Blocked;
            witness(i, blocker);
        }
    }

    // Drops i from the ear set or its witness's list before its state changes.
    void forget(NodeId i) {
        Node& node = nodes_[i];
        if (node.state == State::Ear) ears_.erase(i);
        if (node.state == State::Blocked) {
            if (node.dependant_prev != kNone) nodes_[node.dependant_prev].dependant_next = node.dependant_next;
            else nodes_[node.witness].dependants = node.dependant_next;
            if (node.dependant_next != kNone) nodes_[node.dependant_next].dependant_prev = node.dependant_prev;
            node.witness = kNone;
        }
        node.state = State::Unknown;
    }

    void witness(NodeId i, NodeId w) {
        Node& node = nodes_[i];
        node.witness = w;
        node.dependant_prev = kNone;
        node.dependant_next = nodes_[w].dependants;
        if (node.dependant_next != kNone) nodes_[node.dependant_next].dependant_prev = i;
        nodes_[w].dependants = i;
    }

    std::vector<Vertex> working_;  // the outline counter-clockwise; triangles are cut from these values
    std::vector<Point> points_;    // working coordinates, the grid's input
    std::vector<Node> nodes_;
    VertexGrid grid_;
    LowestFirst ears_;             // every known ear, i.e. every node before frontier_ in state Ear
    NodeId head_ = 0;              // the earliest remaining node
    NodeId frontier_ = 0;          // nodes before it have a known state; nodes_.size() when all do
    size_t remaining_ = 0;
};

constexpr char kWarning[] = "triangulation failed: no ear found. polygon might be self-intersecting.\n";

}  // namespace

EarClipping clip_ears(std::span<const Vertex> vertices) {
    thread_local EarClipper clipper;  // reused: most outlines are small and many
    EarClipping result;
    clipper.run(vertices, result);
    clipper.trim();
    return result;
}

std::vector<Triangle> triangulate_polygon(std::span<const Vertex> vertices) {
    EarClipping result = clip_ears(vertices);
    // One write, so the line stays whole when other output interleaves.
    if (result.gave_up) std::fwrite(kWarning, 1, sizeof kWarning - 1, stderr);
    return std::move(result.triangles);
}

}  // namespace geo::triangulation
