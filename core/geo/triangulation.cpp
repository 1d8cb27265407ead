#include "core/geo/triangulation.hpp"

// How the cut is found quickly while giving exactly the triangles of the
// restart-from-the-start scan described in the header.
//
// The scan always takes the earliest vertex of the working list that is an
// ear. Removing vertices keeps the order of the others, so the list is a ring
// of nodes numbered in working order, and "earliest" is "smallest number".
// Whether a node is an ear depends only on its two ring neighbours (they fix
// the triangle and which coordinates are ignored) and on the set of points
// that remaining vertices occupy: a vertex blocks by its coordinates alone, so
// copies of one point block exactly the same corners. Cutting an ear changes
// the neighbours of exactly two nodes and removes one vertex, which empties
// its point only if it was the last vertex there; a smaller set can only
// unblock a triangle, never block it. So every other node keeps its state,
// except a blocked node whose recorded blocking point (its witness) has just
// been emptied: it must be looked at again, but no other blocked node can
// change. Recording the point rather than one of the vertices on it matters
// when many vertices share a point: a corner blocked by a point holding k
// vertices is looked at once, not once for each of them as they are cut.
//
// Nodes are examined lazily. Nodes from `frontier_` on have never been
// examined. Before it, every node is either known (not convex, blocked by its
// witness, or an ear) or stale (its triangle or witness changed since). The
// earliest ear is then found by taking the smallest ear-or-stale node,
// re-examining it if stale, until an ear turns up; if none is left, by
// examining nodes from the frontier on.
//
// Whether a remaining vertex lies in a corner's triangle is asked of a k-d
// tree over the occupied points instead of every vertex. Boxes only bound the
// wrapped predicates when no coordinate difference wraps; outlines that span
// more than INT32_MAX on an axis (however they are translated) fall back to
// scanning all occupied points. Either way a query meets each point once,
// however many vertices sit on it: an outline whose thousands of vertices all
// lie on a handful of points costs a handful of tests per query, where a scan
// or a tree over vertices would test every copy.
//
// Outlines of at most 64 vertices, most of those in real layouts, take a
// second implementation of the same bookkeeping (SmallClipper): every set of
// nodes is one 64-bit word, everything lives in fixed arrays on the stack, and
// the vertices in a triangle's box come from masks built once per outline
// instead of a tree. Both are checked against the literal procedure in the
// tests.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>

#include "core/geo/arith.hpp"
#include "core/geo/warnings.hpp"

namespace geo {
namespace {

// Node numbers are 32-bit: an outline of 2^32 vertices would not fit in memory
// twice over on the machines this runs on.
using NodeId = uint32_t;
constexpr NodeId kNone = std::numeric_limits<NodeId>::max();

// No default member initialisers: SmallClipper keeps arrays of these on the
// stack and writes only the entries it uses.
struct Point {
    int32_t x;
    int32_t y;
    friend constexpr bool operator==(Point, Point) = default;
};

// cross(b - a, c - a) with both differences wrapping in 32 bits: positive when
// a, b, c turn counter-clockwise. Translating all points by one offset (mod
// 2^32) does not change it.
inline int64_t turn(Point a, Point b, Point c) {
    return cross(wrapping_sub(b.x, a.x), wrapping_sub(b.y, a.y), wrapping_sub(c.x, a.x), wrapping_sub(c.y, a.y));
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

// What the window of one axis depends on, gathered a coordinate at a time.
struct AxisExtent {
    static constexpr uint32_t kFlip = 0x8000'0000u;  // adding 2^31 moves the wrap point to zero
    uint32_t lo = std::numeric_limits<uint32_t>::max(), hi = 0;  // as int32 ^ kFlip: ordered like int32
    uint32_t flo = lo, fhi = 0;                                   // as uint32: ordered like int32 + 2^31

    void add(int32_t coordinate) {
        const uint32_t u = static_cast<uint32_t>(coordinate);
        lo = std::min(lo, u ^ kFlip), hi = std::max(hi, u ^ kFlip);
        flo = std::min(flo, u), fhi = std::max(fhi, u);
    }

    AxisWindow window() const {
        constexpr uint32_t kLimit = std::numeric_limits<int32_t>::max();
        if (hi - lo <= kLimit) return {static_cast<int32_t>(lo ^ kFlip), hi - lo, true};
        if (fhi - flo <= kLimit) return {static_cast<int32_t>(flo), fhi - flo, true};
        return {};
    }
};

template <class Coordinate>
AxisWindow axis_window(std::span<const Vertex> v, Coordinate coordinate) {
    AxisExtent extent;
    for (const Vertex& p : v) extent.add(coordinate(p));
    return extent.window();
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

struct Box {
    int32_t x0, y0, x1, y1;  // inclusive

    static constexpr Box empty() {
        constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        return {hi, hi, lo, lo};
    }
    static constexpr Box everything() {
        constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        return {lo, lo, hi, hi};
    }
    static Box around(Point a, Point b, Point c) {
        return {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                std::max({a.y, b.y, c.y})};
    }
    void add(Point p) { *this = joined({p.x, p.y, p.x, p.y}); }
    Box joined(const Box& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    bool overlaps(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    bool covers(const Box& o) const { return x0 <= o.x0 && o.x1 <= x1 && y0 <= o.y0 && o.y1 <= y1; }
    friend constexpr bool operator==(const Box&, const Box&) = default;
};

// The line through an edge p -> q as dx * y - dy * x = offset, for telling
// whether a box lies strictly to its right. Only valid for non-negative
// 32-bit coordinates: then each side stays below 2^63 in magnitude.
struct EdgeLine {
    int64_t dx, dy, offset;
    bool use_x1, use_y1;  // the box corner furthest to the left of the edge

    EdgeLine(Point p, Point q)
        : dx(int64_t{q.x} - p.x), dy(int64_t{q.y} - p.y), offset(dx * p.y - dy * p.x), use_x1(dy < 0), use_y1(dx > 0) {}

    // True when no point of the box can be in a counter-clockwise triangle
    // with this edge: even its leftmost corner is strictly right of the line.
    bool clears(const Box& box) const {
        return dx * (use_y1 ? box.y1 : box.y0) - dy * (use_x1 ? box.x1 : box.x0) < offset;
    }
};

// Numbered points in a k-d tree, so that a triangle looks only at points in
// branches whose box meets it. Ear triangles are often long slivers across
// the outline, which defeat uniform buckets but not a tree whose boxes shrink
// to the points still present.
//
// Each leaf owns a fixed stretch of `entries_`, live entries first; removing
// a point moves the leaf's last live entry into its place and updates the
// counts and boxes on the way to the root.
class PointTree {
public:
    // `windowed`: every coordinate lies in [0, INT32_MAX], so that no
    // difference wraps and boxes mean what they say. Otherwise the tree is a
    // single leaf and every query scans every point still present.
    void build(std::span<const Point> points, bool windowed) {
        windowed_ = windowed;
        const uint32_t n = static_cast<uint32_t>(points.size());
        entries_.resize(n);
        for (uint32_t i = 0; i < n; ++i) entries_[i] = {points[i], i};
        slot_.resize(n);
        leaf_.resize(n);
        branches_.clear();
        regions_.clear();
        parents_.clear();
        if (windowed) {
            grow(0, n, Box::everything(), bounds_of(0, n), kNone);
        } else {
            branches_.push_back({Box::everything(), 0, 0, n});
            regions_.assign(1, Box::everything());
            parents_.assign(1, kNone);
            for (uint32_t s = 0; s < n; ++s) slot_[s] = s, leaf_[s] = 0;
        }
    }

    void remove(uint32_t i) {
        const uint32_t leaf = leaf_[i];
        Branch& home = branches_[leaf];
        const uint32_t s = slot_[i], last = home.first + --home.live;
        entries_[s] = entries_[last];
        slot_[entries_[s].id] = s;
        home.bounds = bounds_of(home.first, last);
        for (uint32_t up = parents_[leaf]; up != kNone; up = parents_[up]) {
            Branch& branch = branches_[up];
            const Box bounds = branches_[up + 1].bounds.joined(branches_[branch.right].bounds);
            if (bounds == branch.bounds) break;
            branch.bounds = bounds;
        }
    }

    // The first point present found for which `inside` holds, among those
    // that can lie in the closed counter-clockwise triangle a, b, c; kNone if
    // there is none. `near` is a point present in the triangle's box: the
    // search starts at its leaf and widens to the sibling of each ancestor
    // until an ancestor's region covers the triangle's box.
    template <class Inside>
    uint32_t find(Point a, Point b, Point c, uint32_t near, Inside inside) const {
        if (!windowed_) return scan(branches_[0], Box::everything(), inside);
        const Query query{Box::around(a, b, c), EdgeLine(a, b), EdgeLine(b, c), EdgeLine(c, a)};
        uint32_t at = leaf_[near];
        uint32_t hit = search(at, query, inside);
        while (hit == kNone && !regions_[at].covers(query.box)) {
            const uint32_t parent = parents_[at];
            hit = search(at == parent + 1 ? branches_[parent].right : parent + 1, query, inside);
            at = parent;
        }
        return hit;
    }

private:
    static constexpr uint32_t kLeafSize = 8;
    static constexpr size_t kMaxDepth = 32;  // halving 2^32 entries down to a leaf takes fewer levels

    struct Entry {
        Point at;
        uint32_t id;
    };

    // Branches are stored depth first, so a branch's left child follows it.
    // What a search reads is here; regions_ and parents_ are kept apart.
    struct Branch {
        Box bounds;       // box of the live entries below; empty when there are none
        uint32_t right;   // second child; 0 for a leaf, since the root is nobody's child
        uint32_t first;   // a leaf's entries start here; live ones come first
        uint32_t live;    // a leaf's live entries
    };

    // Splits [first, end) at its median along the longer side of `outline`,
    // a box known to hold its entries (its parent's, cut at the split).
    // Entries equal to the median may end up on either side, so a child's
    // region stops one unit short of the split value: a box it covers then
    // holds no entry of the other side.
    uint32_t grow(uint32_t first, uint32_t end, const Box& region, const Box& outline, uint32_t parent) {
        const uint32_t index = static_cast<uint32_t>(branches_.size());
        branches_.push_back({Box::empty(), 0, first, end - first});
        regions_.push_back(region);
        parents_.push_back(parent);
        if (end - first <= kLeafSize) {
            for (uint32_t s = first; s < end; ++s) slot_[entries_[s].id] = s, leaf_[entries_[s].id] = index;
            branches_[index].bounds = bounds_of(first, end);
            return index;
        }
        const bool by_x = int64_t{outline.x1} - outline.x0 >= int64_t{outline.y1} - outline.y0;
        const uint32_t mid = first + (end - first) / 2;
        const auto at = entries_.begin();
        if (by_x) {
            std::nth_element(at + first, at + mid, at + end, [](const Entry& p, const Entry& q) { return p.at.x < q.at.x; });
        } else {
            std::nth_element(at + first, at + mid, at + end, [](const Entry& p, const Entry& q) { return p.at.y < q.at.y; });
        }
        const int32_t split = by_x ? entries_[mid].at.x : entries_[mid].at.y;
        Box low = region, high = region, low_outline = outline, high_outline = outline;
        // Coordinates lie in [0, INT32_MAX] here, so split - 1 cannot overflow;
        // past INT32_MAX the high side covers no box at all.
        (by_x ? low.x1 : low.y1) = split - 1;
        if (split == std::numeric_limits<int32_t>::max()) high = Box::empty();
        else (by_x ? high.x0 : high.y0) = split + 1;
        (by_x ? low_outline.x1 : low_outline.y1) = split;
        (by_x ? high_outline.x0 : high_outline.y0) = split;
        const uint32_t left = grow(first, mid, low, low_outline, index);
        const uint32_t right = grow(mid, end, high, high_outline, index);
        branches_[index].right = right;
        branches_[index].bounds = branches_[left].bounds.joined(branches_[right].bounds);
        return index;
    }

    Box bounds_of(uint32_t first, uint32_t end) const {
        Box box = Box::empty();
        for (uint32_t s = first; s < end; ++s) box.add(entries_[s].at);
        return box;
    }

    struct Query {
        Box box;  // of the triangle
        EdgeLine ab, bc, ca;
        bool misses(const Box& bounds) const {
            return !bounds.overlaps(box) || ab.clears(bounds) || bc.clears(bounds) || ca.clears(bounds);
        }
    };

    // Depth first through the branch at `top`, skipping branches whose box
    // misses the triangle (an empty box overlaps nothing).
    template <class Inside>
    uint32_t search(uint32_t top, const Query& query, Inside& inside) const {
        uint32_t stack[kMaxDepth + 1];
        size_t depth = 0;
        if (query.misses(branches_[top].bounds)) return kNone;
        stack[depth++] = top;
        while (depth > 0) {
            const uint32_t at = stack[--depth];
            const Branch& branch = branches_[at];
            if (branch.right == 0) {
                const uint32_t hit = scan(branch, query.box, inside);
                if (hit != kNone) return hit;
                continue;
            }
            if (!query.misses(branches_[branch.right].bounds)) stack[depth++] = branch.right;
            if (!query.misses(branches_[at + 1].bounds)) stack[depth++] = at + 1;
        }
        return kNone;
    }

    template <class Inside>
    uint32_t scan(const Branch& leaf, const Box& box, Inside& inside) const {
        for (uint32_t s = leaf.first, end = leaf.first + leaf.live; s < end; ++s) {
            const Entry& e = entries_[s];
            if (box.contains(e.at) && inside(e.at)) return e.id;
        }
        return kNone;
    }

    bool windowed_ = false;
    std::vector<Branch> branches_;
    std::vector<Box> regions_;        // per branch: a triangle whose box this covers meets no vertex outside it
    std::vector<uint32_t> parents_;   // per branch; kNone at the root
    std::vector<Entry> entries_;
    std::vector<uint32_t> slot_;  // where each point's entry is
    std::vector<uint32_t> leaf_;  // the leaf holding each point
};

// The general clipper, for outlines of any size from four vertices on;
// clip_ears() gives it those of more than 64.
class EarClipper {
public:
    // Appends the triangles to `out`; returns whether the search gave up.
    bool run(std::span<const Vertex> input, std::vector<Triangle>& out) {
        load(input);
        while (remaining_ > 3) {
            const NodeId ear = earliest_ear();
            if (ear == kNone) return true;
            cut(ear, out);
        }
        const NodeId second = nodes_[head_].next;
        out.push_back({working_[head_], working_[second], working_[nodes_[second].next]});
        return false;
    }

    // Keeps scratch for the next call unless it grew unusually large.
    void trim() {
        if (nodes_.capacity() > kKeptCapacity) *this = EarClipper();
    }

private:
    static constexpr size_t kKeptCapacity = size_t{1} << 16;

    enum class State : uint8_t {
        Unknown,    // never examined: the node is at or after frontier_
        Stale,      // examined, but its triangle has changed or its witness emptied since; in candidates_
        NotConvex,  // its corner turns clockwise or not at all
        Blocked,    // a vertex on its `witness` point lies in its triangle
        Ear,        // in candidates_
        Cut,        // no longer in the ring
    };

    struct Node {
        Point at;                // working coordinates, see load()
        NodeId prev = kNone;     // ring of remaining vertices in working order
        NodeId next = kNone;
        uint32_t point = 0;      // the number of its coordinates among the distinct ones
        uint32_t witness = kNone;  // Blocked: an occupied point in its triangle. Stale: the one that was, if any
        NodeId dependant_prev = kNone, dependant_next = kNone;  // siblings in the witness's list
        State state = State::Unknown;
    };

    // A distinct point of the outline: how many remaining vertices are on
    // it, and the Blocked nodes whose witness it is.
    struct Occupancy {
        uint32_t vertices;
        NodeId dependants;  // the first of them; kNone when there are none
    };

    // Copies the outline counter-clockwise, links the ring and indexes it.
    // Working coordinates are the input translated (wrapping) so that each
    // axis starts at zero where that avoids all wrap; predicates depend only
    // on differences, which translation keeps.
    void load(std::span<const Vertex> input) {
        const size_t n = input.size();
        working_.assign(input.begin(), input.end());
        if (twice_signed_area(input) < 0) std::reverse(working_.begin(), working_.end());

        const AxisWindow wx = axis_window(std::span<const Vertex>(working_), [](Vertex v) { return v.x; });
        const AxisWindow wy = axis_window(std::span<const Vertex>(working_), [](Vertex v) { return v.y; });
        const bool windowed = wx.fits && wy.fits;
        nodes_.assign(n, Node{});
        for (NodeId i = 0; i < n; ++i) {
            const Vertex v = working_[i];
            nodes_[i].at = windowed ? Point{wrapping_sub(v.x, wx.origin), wrapping_sub(v.y, wy.origin)} : Point{v.x, v.y};
            nodes_[i].prev = i == 0 ? NodeId(n - 1) : i - 1;
            nodes_[i].next = i + 1 == n ? 0 : i + 1;
        }
        number_points();
        tree_.build(std::span<const Point>(points_.data(), point_count_), windowed);
        candidates_.reset(n);
        head_ = 0;
        frontier_ = 0;
        remaining_ = n;
    }

    // Numbers the distinct working coordinates in the order they first occur,
    // into points_ and each node's `point`, and counts the vertices on each.
    // Without repeated coordinates node i is on point i, and the tree is the
    // one a tree over vertices would be.
    void number_points() {
        const size_t n = nodes_.size();
        const size_t buckets = std::bit_ceil(2 * n);
        const int shift = 64 - std::countr_zero(buckets);
        table_.assign(buckets, kNone);
        if (points_.size() < n) points_.resize(n), occupancy_.resize(n);  // grown only: no refill per call
        uint32_t count = 0;
        for (Node& node : nodes_) {
            const uint64_t key = uint64_t{static_cast<uint32_t>(node.at.x)} << 32 | static_cast<uint32_t>(node.at.y);
            size_t h = (key * 0x9E3779B97F4A7C15u) >> shift;
            while (table_[h] != kNone && !(points_[table_[h]] == node.at)) h = (h + 1) & (buckets - 1);
            if (table_[h] == kNone) {
                table_[h] = count;
                points_[count] = node.at;
                occupancy_[count] = {0, kNone};
                ++count;
            }
            node.point = table_[h];
            ++occupancy_[node.point].vertices;
        }
        point_count_ = count;
    }

    // The earliest ear of the current ring, or kNone if there is none. Stale
    // nodes are examined in order only until an ear turns up; the rest wait.
    NodeId earliest_ear() {
        for (;;) {
            const NodeId first = candidates_.first();
            if (first != kNone) {
                if (nodes_[first].state == State::Ear) return first;
                examine(first);
                continue;
            }
            if (frontier_ == nodes_.size()) return kNone;
            const NodeId i = frontier_;
            const NodeId after = nodes_[i].next;
            frontier_ = after > i ? after : NodeId(nodes_.size());
            examine(i);
        }
    }

    // Cuts off the ear at i. Its two neighbours' triangles change, so they
    // become stale; unexamined neighbours stay unexamined. If i was the last
    // vertex on its point, the corners that point witnessed lose their
    // witness and become stale too.
    void cut(NodeId i, std::vector<Triangle>& out) {
        Node& node = nodes_[i];
        const NodeId p = node.prev, q = node.next;
        out.push_back({working_[p], working_[i], working_[q]});
        candidates_.erase(i);
        node.state = State::Cut;
        nodes_[p].next = q;
        nodes_[q].prev = p;
        Occupancy& here = occupancy_[node.point];
        const bool emptied = --here.vertices == 0;
        if (emptied) tree_.remove(node.point);
        if (i == head_) head_ = q;
        if (--remaining_ == 3) return;
        if (p < frontier_) make_stale(p);
        if (q < frontier_) make_stale(q);
        if (!emptied) return;
        for (NodeId d = here.dependants; d != kNone; d = nodes_[d].dependant_next) {
            nodes_[d].state = State::Stale;
            nodes_[d].witness = kNone;
            candidates_.insert(d);
        }
        here.dependants = kNone;
    }

    void make_stale(NodeId i) {
        Node& node = nodes_[i];
        if (node.state == State::Blocked) unlink_from_witness(i);  // keeps the witness as a first guess
        node.state = State::Stale;
        candidates_.insert(i);
    }

    void examine(NodeId i) {
        Node& node = nodes_[i];
        const uint32_t guess = node.witness;
        node.witness = kNone;
        const Point a = nodes_[node.prev].at, b = node.at, c = nodes_[node.next].at;
        if (turn(a, b, c) <= 0) {
            node.state = State::NotConvex;
            candidates_.erase(i);
            return;
        }
        auto blocks = [a, b, c](Point q) {
            if (q == a || q == b || q == c) return false;  // a corner's own duplicates never block it
            return turn(a, b, q) >= 0 && turn(b, c, q) >= 0 && turn(c, a, q) >= 0;
        };
        // A point that blocked this corner before often still does.
        const uint32_t blocker = guess != kNone && occupancy_[guess].vertices > 0 && blocks(points_[guess])
                                     ? guess
                                     : tree_.find(a, b, c, node.point, blocks);
        if (blocker == kNone) {
            node.state = State::Ear;
            candidates_.insert(i);
        } else {
            node.state = State::Blocked;
            candidates_.erase(i);
            link_to_witness(i, blocker);
        }
    }

    void link_to_witness(NodeId i, uint32_t w) {
        Node& node = nodes_[i];
        node.witness = w;
        node.dependant_prev = kNone;
        node.dependant_next = occupancy_[w].dependants;
        if (node.dependant_next != kNone) nodes_[node.dependant_next].dependant_prev = i;
        occupancy_[w].dependants = i;
    }

    void unlink_from_witness(NodeId i) {
        const Node& node = nodes_[i];
        if (node.dependant_prev != kNone) nodes_[node.dependant_prev].dependant_next = node.dependant_next;
        else occupancy_[node.witness].dependants = node.dependant_next;
        if (node.dependant_next != kNone) nodes_[node.dependant_next].dependant_prev = node.dependant_prev;
    }

    std::vector<Vertex> working_;  // the outline counter-clockwise; triangles are cut from these values
    std::vector<Node> nodes_;
    std::vector<Point> points_;    // the distinct working coordinates, the tree's input; the first point_count_ are used
    std::vector<Occupancy> occupancy_;  // per point
    uint32_t point_count_ = 0;
    std::vector<uint32_t> table_;  // coordinates to point number (open addressing), used while loading
    PointTree tree_;
    LowestFirst candidates_;       // every node in state Ear or Stale (all before frontier_)
    NodeId head_ = 0;              // the earliest remaining node
    NodeId frontier_ = 0;          // nodes before it have been examined; nodes_.size() when all have
    size_t remaining_ = 0;
};

// The same clipper for outlines of at most 64 vertices, without allocation:
// node i is bit i of each set, the ring and the witnesses are byte arrays, and
// all state lives on the stack, unwritten until used.
//
// A node is in `unknown_` when it has never been examined or its answer may
// have changed, in `ear_` when it is a known ear, and in neither when it is
// known not to be an ear: not convex (only a new neighbour can change that),
// or blocked by its witness (only cutting the witness or a new neighbour can).
// `blocked_by_[w]` holds the nodes whose witness is w, so that cutting w
// re-opens exactly those.
//
// When the outline fits the window, the candidates in a triangle's box come
// from four masks per node: the vertices at or beyond it in each axis
// direction. They are built once per outline from coordinate ranks, so a box
// costs a few loads and ORs however many vertices there are; what it lets
// through gets the exact test.
class SmallClipper {
public:
    static constexpr size_t kCapacity = 64;

    // Appends the triangles of an outline of 4 to kCapacity vertices to
    // `out`; returns whether the search gave up.
    bool run(std::span<const Vertex> input, std::vector<Triangle>& out) {
        load(input);
        // Triangles are written in place, which costs less than growing the
        // vector one at a time: room for all n - 2, cut back if the search
        // gives up.
        const size_t base = out.size();
        out.resize(base + input.size() - 2);
        Triangle* next_cut = out.data() + base;
        while (count_ > 3) {
            const unsigned ear = earliest_ear();
            if (ear == kNone) break;
            cut(ear, *next_cut++);
        }
        const bool gave_up = count_ > 3;
        if (!gave_up) {
            const unsigned first = lowest(remaining_), second = next_[first];
            *next_cut++ = {vertex(first), vertex(second), vertex(next_[second])};
        }
        out.resize(size_t(next_cut - out.data()));
        return gave_up;
    }

private:
    // No node: as a witness, it indexes the spare last entry of blocked_by_.
    static constexpr unsigned kNone = kCapacity;

    // Below this many vertices the exact test of every candidate costs less
    // than ranking (measured on stars, combs and L shapes).
    static constexpr size_t kRankFrom = 16;

    // Node numbers are unsigned, so that they index arrays as they are.
    static constexpr uint64_t bit(unsigned i) { return uint64_t{1} << i; }
    static unsigned lowest(uint64_t set) { return unsigned(std::countr_zero(set)); }

    // The nodes at or beyond one node in each axis direction.
    struct Reach {
        uint64_t x_from, x_upto, y_from, y_upto;  // x >= its x, x <= its x, and the same for y
    };

    // The outline counter-clockwise in at_, as EarClipper::load has it, and
    // in pts_ translated into [0, INT32_MAX] per axis when it fits there.
    void load(std::span<const Vertex> input) {
        const size_t n = input.size();
        uint64_t area = 0;  // twice the signed area, wrapping like twice_signed_area()
        AxisExtent ex, ey;
        for (size_t i = 0; i < n; ++i) {
            const Vertex a = input[i], b = input[i + 1 == n ? 0 : i + 1];
            area += static_cast<uint64_t>(cross(a.x, a.y, b.x, b.y));
            ex.add(a.x);
            ey.add(a.y);
        }
        const bool reverse = static_cast<int64_t>(area) < 0;
        const AxisWindow wx = ex.window(), wy = ey.window();
        windowed_ = wx.fits && wy.fits;
        const int32_t ox = windowed_ ? wx.origin : 0, oy = windowed_ ? wy.origin : 0;
        for (size_t i = 0; i < n; ++i) {
            const Vertex v = input[reverse ? n - 1 - i : i];
            at_[i] = {v.x, v.y};
            pts_[i] = {wrapping_sub(v.x, ox), wrapping_sub(v.y, oy)};
            prev_[i] = uint8_t(i == 0 ? n - 1 : i - 1);
            next_[i] = uint8_t(i + 1 == n ? 0 : i + 1);
            witness_[i] = kNone;
            blocked_by_[i] = 0;
        }
        blocked_by_[kNone] = 0;
        count_ = n;
        remaining_ = n == 64 ? ~uint64_t{0} : bit(unsigned(n)) - 1;
        unknown_ = remaining_;
        ear_ = 0;
        ranked_ = windowed_ && n >= kRankFrom;
        if (ranked_) rank(n, std::max(wx.range, wy.range) <= uint32_t{std::numeric_limits<int16_t>::max()});
    }

    Vertex vertex(unsigned i) const { return {at_[i].x, at_[i].y}; }

    // Ranks each axis (how many vertices lie strictly below, so that ties
    // share a rank), then turns ranks into the masks of Reach.
    void rank(size_t n, bool narrow) {
        int32_t rank_x[kCapacity], rank_y[kCapacity];
        if (narrow) count_below<Lanes16>(n, rank_x, rank_y);
        else count_below<Lanes32>(n, rank_x, rank_y);
        // ranked_x[r]: the nodes of rank r; below_x[r]: the nodes of smaller rank.
        uint64_t ranked_x[kCapacity], ranked_y[kCapacity], below_x[kCapacity + 1], below_y[kCapacity + 1];
        std::fill(ranked_x, ranked_x + n, 0);
        std::fill(ranked_y, ranked_y + n, 0);
        for (size_t i = 0; i < n; ++i) ranked_x[rank_x[i]] |= bit(unsigned(i)), ranked_y[rank_y[i]] |= bit(unsigned(i));
        below_x[0] = below_y[0] = 0;
        for (size_t r = 0; r < n; ++r) below_x[r + 1] = below_x[r] | ranked_x[r], below_y[r + 1] = below_y[r] | ranked_y[r];
        for (size_t i = 0; i < n; ++i) {
            const int32_t rx = rank_x[i], ry = rank_y[i];
            reach_[i] = {~below_x[rx], below_x[rx] | ranked_x[rx], ~below_y[ry], below_y[ry] | ranked_y[ry]};
        }
    }

    // The ranks by counting, as many nodes at a time as there are lanes,
    // against every vertex in turn. Lanes of 16 bits hold twice as many and
    // serve when all working coordinates are below 2^15.
    using Lanes16 = int16_t __attribute__((vector_size(16)));
    using Lanes32 = int32_t __attribute__((vector_size(16)));

    template <class Lanes>
    void count_below(size_t n, int32_t* rank_x, int32_t* rank_y) const {
        using Coordinate = std::remove_cvref_t<decltype(Lanes{}[0])>;
        constexpr size_t kWidth = sizeof(Lanes) / sizeof(Coordinate);
        Lanes each_x[kCapacity], each_y[kCapacity];  // vertex j's coordinate in every lane
        for (size_t j = 0; j < n; ++j) {
            each_x[j] = Lanes{} + Coordinate(pts_[j].x);
            each_y[j] = Lanes{} + Coordinate(pts_[j].y);
        }
        for (size_t i = 0; i < n; i += kWidth) {
            Lanes xs, ys;  // past n, copies of the last vertex, whose ranks are not used
            for (size_t k = 0; k < kWidth; ++k) {
                xs[k] = Coordinate(pts_[std::min(i + k, n - 1)].x);
                ys[k] = Coordinate(pts_[std::min(i + k, n - 1)].y);
            }
            Lanes below_x = {}, below_y = {};
            for (size_t j = 0; j < n; ++j) {
                below_x -= each_x[j] < xs;  // a true compare is -1
                below_y -= each_y[j] < ys;
            }
            for (size_t k = 0; k < kWidth && i + k < n; ++k) rank_x[i + k] = below_x[k], rank_y[i + k] = below_y[k];
        }
    }

    // The earliest ear, or kNone if there is none. Every remaining node
    // outside unknown_ and ear_ is known not to be an ear, so examining the
    // open ones in order until one is an ear finds the earliest.
    unsigned earliest_ear() {
        for (;;) {
            const uint64_t open = unknown_ | ear_;
            if (open == 0) return kNone;
            const unsigned i = lowest(open);
            if (ear_ & bit(i)) return i;
            examine(i);
        }
    }

    // Cutting ear k gives its neighbours new triangles and frees the nodes it
    // blocked. Every other answer stands: a smaller vertex set only unblocks.
    void cut(unsigned k, Triangle& out) {
        const unsigned p = prev_[k], q = next_[k];
        out = {vertex(p), vertex(k), vertex(q)};
        remaining_ &= ~bit(k);
        ear_ &= ~bit(k);
        next_[p] = uint8_t(q);
        prev_[q] = uint8_t(p);
        if (--count_ == 3) return;
        const uint64_t changed = bit(p) | bit(q);
        ear_ &= ~changed;
        unknown_ |= changed | blocked_by_[k];
        blocked_by_[k] = 0;
    }

    void examine(unsigned i) {
        unknown_ &= ~bit(i);
        blocked_by_[witness_[i]] &= ~bit(i);  // witness_[i] stays, as a first guess
        const unsigned p = prev_[i], q = next_[i];
        const Point a = pts_[p], b = pts_[i], c = pts_[q];
        if (turn(a, b, c) <= 0) return;
        // A vertex that blocked this corner before often still does.
        const unsigned guess = witness_[i];
        unsigned w = guess != kNone && (remaining_ & bit(guess)) && blocks(a, b, c, pts_[guess]) ? guess : kNone;
        if (w == kNone) w = find_blocker(p, i, q);
        if (w == kNone) {
            ear_ |= bit(i);
            witness_[i] = kNone;
        } else {
            witness_[i] = uint8_t(w);
            blocked_by_[w] |= bit(i);
        }
    }

    // Whether r blocks the counter-clockwise corner a, b, c: it lies in the
    // closed triangle and is not a copy of one of its corners.
    static bool blocks(Point a, Point b, Point c, Point r) {
        if (r == a || r == b || r == c) return false;
        return turn(a, b, r) >= 0 && turn(b, c, r) >= 0 && turn(c, a, r) >= 0;
    }

    // The line through p and q as dx * y - dy * x = offset, for windowed
    // coordinates only: each side then stays below 2^63 in magnitude.
    struct Line {
        int64_t dx, dy, offset;
        Line(Point p, Point q) : dx(int64_t{q.x} - p.x), dy(int64_t{q.y} - p.y), offset(dx * p.y - dy * p.x) {}
        bool keeps(Point r) const { return dx * r.y - dy * r.x >= offset; }  // r is on or left of p -> q
    };

    // A remaining node other than the corner's own three that blocks the
    // corner at node i, or kNone.
    unsigned find_blocker(unsigned p, unsigned i, unsigned q) const {
        const Point a = pts_[p], b = pts_[i], c = pts_[q];
        uint64_t candidates = remaining_ & ~(bit(p) | bit(i) | bit(q));
        if (!windowed_) {
            for (; candidates != 0; candidates &= candidates - 1) {
                const unsigned j = lowest(candidates);
                if (blocks(a, b, c, pts_[j])) return j;
            }
            return kNone;
        }
        if (ranked_) {
            // Each direction's masks are nested, so the union over the three
            // corners is the mask of the outermost one.
            const Reach &rp = reach_[p], &ri = reach_[i], &rq = reach_[q];
            candidates &= (rp.x_from | ri.x_from | rq.x_from) & (rp.x_upto | ri.x_upto | rq.x_upto) &
                          (rp.y_from | ri.y_from | rq.y_from) & (rp.y_upto | ri.y_upto | rq.y_upto);
            if (candidates == 0) return kNone;
        }
        // Most candidates (in the box, when ranked) lie beyond c -> a, the one
        // edge that is not an edge of the outline: its line is set up once,
        // and the other two edges are only asked about the vertices it keeps.
        const Line ca(c, a);
        for (; candidates != 0; candidates &= candidates - 1) {
            const unsigned j = lowest(candidates);
            const Point r = pts_[j];
            if (ca.keeps(r) && turn(a, b, r) >= 0 && turn(b, c, r) >= 0 && r != a && r != b && r != c) return j;
        }
        return kNone;
    }

    Point at_[kCapacity];                 // the outline counter-clockwise; triangles are cut from these values
    Point pts_[kCapacity];                // working coordinates, see load()
    Reach reach_[kCapacity];              // when ranked_
    uint64_t blocked_by_[kCapacity + 1];
    uint8_t prev_[kCapacity];             // ring of remaining nodes in working order
    uint8_t next_[kCapacity];
    uint8_t witness_[kCapacity];          // a blocked node's blocker; otherwise the last one it had, or kNone
    uint64_t remaining_, unknown_, ear_;
    size_t count_;                        // remaining nodes
    bool windowed_;                       // pts_ lie in [0, INT32_MAX]: differences do not wrap
    bool ranked_;                         // reach_ is built
};

constexpr std::string_view kWarning = "triangulation failed: no ear found. polygon might be self-intersecting.";

}  // namespace

namespace {

int sign(int64_t v) { return (v > 0) - (v < 0); }

// An edge's box for the simplicity test: its range along the sorted axis and
// across it, and its number.
struct EdgeBox {
    int32_t lo, hi, lo2, hi2;
    uint32_t index;
};

// Sorts the edges' keys (all distinct). The outline of a curve (an arc, a
// ring, a bend) runs along either axis in a few monotone chains, so its keys
// come as a few runs, each rising or falling: such keys are sorted by
// merging the runs, in time linear per run; any others by a plain sort.
// Either way the keys end in the one sorted order.
void sort_edge_keys(uint64_t* keys, size_t n) {
    constexpr size_t kMostRuns = 8;
    size_t starts[kMostRuns + 1];
    size_t runs = 0;
    for (size_t i = 0; i < n;) {
        if (runs == kMostRuns) return std::sort(keys, keys + n);
        size_t j = i + 1;
        if (j < n && keys[j] < keys[i]) {
            while (j < n && keys[j] < keys[j - 1]) ++j;
            std::reverse(keys + i, keys + j);
        } else {
            while (j < n && keys[j] > keys[j - 1]) ++j;
        }
        starts[runs++] = i;
        i = j;
    }
    starts[runs] = n;
    for (size_t r = 1; r < runs; ++r) std::inplace_merge(keys, keys + starts[r], keys + starts[r + 1]);
}

// No two non-adjacent edges of the ring ring[0..n) share a point (ring[n]
// repeats ring[0]), looking only at pairs whose boxes overlap (found by
// sorting the edges along one axis); false as well when that is more than a
// few pairs per edge.
template <bool kSortedByY>
bool non_adjacent_edges_apart(const Vertex* ring, size_t n, uint64_t* order, EdgeBox* boxes) {
    const auto along = [](Vertex v) { return kSortedByY ? v.y : v.x; };
    const auto across = [](Vertex v) { return kSortedByY ? v.x : v.y; };
    // Each edge as one sortable word: its low end (made unsigned with the
    // same order) above its number.
    for (size_t i = 0; i < n; ++i) {
        const int32_t p = along(ring[i]), q = along(ring[i + 1]);
        order[i] = uint64_t{static_cast<uint32_t>(std::min(p, q)) ^ 0x8000'0000u} << 32 | i;
    }
    sort_edge_keys(order, n);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = static_cast<uint32_t>(order[k]);
        const Vertex p = ring[i], q = ring[i + 1];
        boxes[k] = {std::min(along(p), along(q)), std::max(along(p), along(q)), std::min(across(p), across(q)),
                    std::max(across(p), across(q)), i};
    }
    size_t budget = 8 * n + 64;
    for (size_t a = 0; a < n; ++a) {
        const EdgeBox e = boxes[a];
        for (size_t b = a + 1; b < n && boxes[b].lo <= e.hi; ++b) {
            const EdgeBox& f = boxes[b];
            if (f.lo2 > e.hi2 || f.hi2 < e.lo2) continue;
            const size_t gap = e.index > f.index ? e.index - f.index : f.index - e.index;
            if (gap == 1 || gap == n - 1) continue;  // adjacent: checked by the caller
            if (--budget == 0) return false;
            const Vertex p = ring[e.index], q = ring[e.index + 1], r = ring[f.index], t = ring[f.index + 1];
            if (sign(turn(p, q, r)) * sign(turn(p, q, t)) > 0) continue;
            // Otherwise they cross or touch, or all four points are
            // collinear and, their boxes overlapping, the segments overlap.
            if (sign(turn(r, t, p)) * sign(turn(r, t, q)) <= 0) return false;
        }
    }
    return true;
}

}  // namespace

bool is_simple_outline(std::span<const Vertex> v) {
    size_t n = v.size();
    if (n >= 2 && v[n - 1] == v[0]) --n;
    if (n < 3) return false;

    // The ring with its first vertex again at the end, and room for the
    // edges, on the stack for the outlines most layouts hold.
    constexpr size_t kOnStack = 64;
    union Scratch {  // left uninitialised: every entry used is written first
        Scratch() {}
        struct {
            Vertex ring[kOnStack + 1];
            uint64_t order[kOnStack];
            EdgeBox boxes[kOnStack];
        } in;
    } on_stack;
    Vertex* ring = on_stack.in.ring;
    uint64_t* order = on_stack.in.order;
    EdgeBox* boxes = on_stack.in.boxes;
    std::unique_ptr<Vertex[]> ring_on_heap;
    std::unique_ptr<uint64_t[]> order_on_heap;
    std::unique_ptr<EdgeBox[]> boxes_on_heap;
    if (n > kOnStack) {
        ring = (ring_on_heap = std::make_unique_for_overwrite<Vertex[]>(n + 1)).get();
        order = (order_on_heap = std::make_unique_for_overwrite<uint64_t[]>(n)).get();
        boxes = (boxes_on_heap = std::make_unique_for_overwrite<EdgeBox[]>(n)).get();
    }
    std::copy(v.begin(), v.begin() + n, ring);
    ring[n] = ring[0];

    int32_t lo_x = ring[0].x, hi_x = lo_x, lo_y = ring[0].y, hi_y = lo_y;
    for (size_t i = 1; i < n; ++i) {
        lo_x = std::min(lo_x, ring[i].x), hi_x = std::max(hi_x, ring[i].x);
        lo_y = std::min(lo_y, ring[i].y), hi_y = std::max(hi_y, ring[i].y);
    }
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    if (int64_t{hi_x} - lo_x > kLimit || int64_t{hi_y} - lo_y > kLimit) return false;

    // Consecutive vertices: no repeat, no edge folded back over the one
    // before. Meanwhile the edges' lengths along each axis, to sort them
    // along the axis where they overlap less (a comb's teeth are narrow one
    // way and all overlap the other).
    uint64_t length_x = 0, length_y = 0;
    Vertex a = ring[n - 1];
    for (size_t i = 0; i < n; ++i) {
        const Vertex b = ring[i], c = ring[i + 1];
        if (b == c) return false;
        const int64_t dx = int64_t{c.x} - b.x, dy = int64_t{c.y} - b.y;
        length_x += static_cast<uint64_t>(dx < 0 ? -dx : dx);
        length_y += static_cast<uint64_t>(dy < 0 ? -dy : dy);
        if (turn(a, b, c) == 0 && (int64_t{b.x} - a.x) * dx + (int64_t{b.y} - a.y) * dy < 0) return false;
        a = b;
    }
    return length_y < length_x ? non_adjacent_edges_apart<true>(ring, n, order, boxes)
                               : non_adjacent_edges_apart<false>(ring, n, order, boxes);
}

// Each term is exact in 64 bits, but the sum of many can leave the range,
// so it wraps as a 64-bit two's-complement sum (accumulated unsigned).
int64_t twice_signed_area(std::span<const Vertex> v) {
    uint64_t sum = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const Vertex a = v[i];
        const Vertex b = v[i + 1 == v.size() ? 0 : i + 1];
        sum += static_cast<uint64_t>(cross(a.x, a.y, b.x, b.y));
    }
    return static_cast<int64_t>(sum);
}

bool clip_ears(std::span<const Vertex> vertices, std::vector<Triangle>& out) {
    out.clear();
    const size_t n = vertices.size();
    if (n < 3) return false;
    if (n == 3) {
        if (twice_signed_area(vertices) < 0) out.push_back({vertices[2], vertices[1], vertices[0]});
        else out.push_back({vertices[0], vertices[1], vertices[2]});
        return false;
    }
    out.reserve(n - 2);
    if (n <= SmallClipper::kCapacity) {
        SmallClipper clipper;
        return clipper.run(vertices, out);
    }
    thread_local EarClipper clipper;  // its scratch is reused from call to call
    const bool gave_up = clipper.run(vertices, out);
    clipper.trim();
    return gave_up;
}

EarClipping clip_ears(std::span<const Vertex> vertices) {
    EarClipping result;
    result.gave_up = clip_ears(vertices, result.triangles);
    return result;
}

void warn_no_ear() { warn(kWarning); }

void warn_no_ear(uint64_t times, bool at_least) { warn(kWarning, times, at_least); }

std::vector<Triangle> triangulate_polygon(std::span<const Vertex> vertices) {
    EarClipping result = clip_ears(vertices);
    if (result.gave_up) warn_no_ear();
    return std::move(result.triangles);
}

}  // namespace geo
