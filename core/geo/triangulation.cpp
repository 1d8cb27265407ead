#include "core/geo/triangulation.hpp"

// How the cut is found quickly while giving exactly the triangles of the
// restart-from-the-start scan described in the header.
//
// The scan always takes the earliest vertex of the working list that is an
// ear. Removing vertices keeps the order of the others, so the list is a ring
// of nodes numbered in working order, and "earliest" is "smallest number".
// Whether a node is an ear depends only on its two ring neighbours (they fix
// the triangle and which coordinates are ignored) and on the set of remaining
// vertices. Cutting an ear changes the neighbours of exactly two nodes and
// removes one vertex from the set, and a smaller set can only unblock a
// triangle, never block it. So every other node keeps its state, except a
// blocked node whose recorded blocker (its witness) was the vertex just
// removed: a duplicate of the witness may still block it, so it must be looked
// at again, but no other blocked node can change.
//
// Nodes are examined lazily. Nodes from `frontier_` on have never been
// examined. Before it, every node is either known (not convex, blocked by its
// witness, or an ear) or stale (its triangle or witness changed since). The
// earliest ear is then found by taking the smallest ear-or-stale node,
// re-examining it if stale, until an ear turns up; if none is left, by
// examining nodes from the frontier on.
//
// Whether a remaining vertex lies in a corner's triangle is asked of a k-d
// tree over the remaining vertices instead of every vertex. Boxes only bound
// the wrapped predicates when no coordinate difference wraps; outlines that
// span more than INT32_MAX on an axis (however they are translated) fall back
// to scanning all remaining vertices.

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

// Outlines with at most this many vertices skip the k-d tree: a full scan of
// their few remaining vertices costs less than building and walking it
// (measured on combs and L shapes of 12 to 48 vertices).
constexpr size_t kScanBelow = 64;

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

// The remaining vertices in a k-d tree, so that a triangle looks only at
// vertices in branches whose box meets it. Ear triangles are often long
// slivers across the outline, which defeat uniform buckets but not a tree
// whose boxes shrink to the vertices still present.
//
// Each leaf owns a fixed stretch of `entries_`, live entries first; removing
// a vertex moves the leaf's last live entry into its place and updates the
// counts and boxes on the way to the root.
class PointTree {
public:
    // `windowed`: every coordinate lies in [0, INT32_MAX], so that no
    // difference wraps and boxes mean what they say. Otherwise the tree is a
    // single leaf and every query scans every remaining vertex.
    void build(std::span<const Point> points, bool windowed) {
        windowed_ = windowed;
        const uint32_t n = static_cast<uint32_t>(points.size());
        entries_.resize(n);
        for (NodeId i = 0; i < n; ++i) entries_[i] = {points[i], i};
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

    void remove(NodeId i) {
        const uint32_t leaf = leaf_[i];
        Branch& home = branches_[leaf];
        const uint32_t s = slot_[i], last = home.first + --home.live;
        entries_[s] = entries_[last];
        slot_[entries_[s].node] = s;
        home.bounds = bounds_of(home.first, last);
        for (uint32_t up = parents_[leaf]; up != kNone; up = parents_[up]) {
            Branch& branch = branches_[up];
            const Box bounds = branches_[up + 1].bounds.joined(branches_[branch.right].bounds);
            if (bounds == branch.bounds) break;
            branch.bounds = bounds;
        }
    }

    // The first remaining vertex found for which `inside` holds, among those
    // that can lie in the closed counter-clockwise triangle a, b, c; kNone if
    // there is none. `near` is a remaining vertex in the triangle's box: the
    // search starts at its leaf and widens to the sibling of each ancestor
    // until an ancestor's region covers the triangle's box.
    template <class Inside>
    NodeId find(Point a, Point b, Point c, NodeId near, Inside inside) const {
        if (!windowed_) return scan(branches_[0], Box::everything(), inside);
        const Query query{Box::around(a, b, c), EdgeLine(a, b), EdgeLine(b, c), EdgeLine(c, a)};
        uint32_t at = leaf_[near];
        NodeId hit = search(at, query, inside);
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
        NodeId node;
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
            for (uint32_t s = first; s < end; ++s) slot_[entries_[s].node] = s, leaf_[entries_[s].node] = index;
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
    NodeId search(uint32_t top, const Query& query, Inside& inside) const {
        uint32_t stack[kMaxDepth + 1];
        size_t depth = 0;
        if (query.misses(branches_[top].bounds)) return kNone;
        stack[depth++] = top;
        while (depth > 0) {
            const uint32_t at = stack[--depth];
            const Branch& branch = branches_[at];
            if (branch.right == 0) {
                const NodeId hit = scan(branch, query.box, inside);
                if (hit != kNone) return hit;
                continue;
            }
            if (!query.misses(branches_[branch.right].bounds)) stack[depth++] = branch.right;
            if (!query.misses(branches_[at + 1].bounds)) stack[depth++] = at + 1;
        }
        return kNone;
    }

    template <class Inside>
    NodeId scan(const Branch& leaf, const Box& box, Inside& inside) const {
        for (uint32_t s = leaf.first, end = leaf.first + leaf.live; s < end; ++s) {
            const Entry& e = entries_[s];
            if (box.contains(e.at) && inside(e.at)) return e.node;
        }
        return kNone;
    }

    bool windowed_ = false;
    std::vector<Branch> branches_;
    std::vector<Box> regions_;        // per branch: a triangle whose box this covers meets no vertex outside it
    std::vector<uint32_t> parents_;   // per branch; kNone at the root
    std::vector<Entry> entries_;
    std::vector<uint32_t> slot_;  // where each vertex's entry is
    std::vector<uint32_t> leaf_;  // the leaf holding each vertex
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
        Unknown,    // never examined: the node is at or after frontier_
        Stale,      // examined, but its triangle or its witness has changed since; in candidates_
        NotConvex,  // its corner turns clockwise or not at all
        Blocked,    // `witness` lies in its triangle
        Ear,        // in candidates_
        Cut,        // no longer in the ring
    };

    struct Node {
        Point at;                // working coordinates, see load()
        NodeId prev = kNone;     // ring of remaining vertices in working order
        NodeId next = kNone;
        NodeId witness = kNone;  // Blocked: a remaining vertex in its triangle. Stale: the one that was, if any
        NodeId dependants = kNone;                              // first Blocked node whose witness this is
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
        // Small outlines are cheaper to scan whole than to index.
        tree_.build(points_, windowed && n > kScanBelow);
        candidates_.reset(n);
        head_ = 0;
        frontier_ = 0;
        remaining_ = n;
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

    // Cuts off the ear at i. Its two neighbours' triangles change and the
    // corners it witnessed lose their witness, so those become stale;
    // unexamined neighbours stay unexamined.
    void cut(NodeId i, std::vector<Triangle>& out) {
        Node& node = nodes_[i];
        const NodeId p = node.prev, q = node.next;
        out.push_back({working_[p], working_[i], working_[q]});
        candidates_.erase(i);
        node.state = State::Cut;
        nodes_[p].next = q;
        nodes_[q].prev = p;
        tree_.remove(i);
        if (i == head_) head_ = q;
        if (--remaining_ == 3) return;
        if (p < frontier_) make_stale(p);
        if (q < frontier_) make_stale(q);
        for (NodeId d = node.dependants; d != kNone; d = nodes_[d].dependant_next) {
            nodes_[d].state = State::Stale;
            nodes_[d].witness = kNone;
            candidates_.insert(d);
        }
        node.dependants = kNone;
    }

    void make_stale(NodeId i) {
        Node& node = nodes_[i];
        if (node.state == State::Blocked) unlink_from_witness(i);  // keeps the witness as a first guess
        node.state = State::Stale;
        candidates_.insert(i);
    }

    void examine(NodeId i) {
        Node& node = nodes_[i];
        const NodeId guess = node.witness;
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
        // A vertex that blocked this corner before often still does.
        const NodeId blocker = guess != kNone && nodes_[guess].state != State::Cut && blocks(nodes_[guess].at)
                                   ? guess
                                   : tree_.find(a, b, c, i, blocks);
        if (blocker == kNone) {
            node.state = State::Ear;
            candidates_.insert(i);
        } else {
            node.state = State::Blocked;
            candidates_.erase(i);
            link_to_witness(i, blocker);
        }
    }

    void link_to_witness(NodeId i, NodeId w) {
        Node& node = nodes_[i];
        node.witness = w;
        node.dependant_prev = kNone;
        node.dependant_next = nodes_[w].dependants;
        if (node.dependant_next != kNone) nodes_[node.dependant_next].dependant_prev = i;
        nodes_[w].dependants = i;
    }

    void unlink_from_witness(NodeId i) {
        const Node& node = nodes_[i];
        if (node.dependant_prev != kNone) nodes_[node.dependant_prev].dependant_next = node.dependant_next;
        else nodes_[node.witness].dependants = node.dependant_next;
        if (node.dependant_next != kNone) nodes_[node.dependant_next].dependant_prev = node.dependant_prev;
    }

    std::vector<Vertex> working_;  // the outline counter-clockwise; triangles are cut from these values
    std::vector<Point> points_;    // working coordinates, the tree's input
    std::vector<Node> nodes_;
    PointTree tree_;
    LowestFirst candidates_;       // every node in state Ear or Stale (all before frontier_)
    NodeId head_ = 0;              // the earliest remaining node
    NodeId frontier_ = 0;          // nodes before it have been examined; nodes_.size() when all have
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

void warn_no_ear() { std::fwrite(kWarning, 1, sizeof kWarning - 1, stderr); }

std::vector<Triangle> triangulate_polygon(std::span<const Vertex> vertices) {
    EarClipping result = clip_ears(vertices);
    if (result.gave_up) warn_no_ear();
    return std::move(result.triangles);
}

}  // namespace geo::triangulation
