// The triangulation library's working parts, shared by its files. The library cuts a face in one
// of two ways, each its own file, or refuses it:
// - star_cut.cpp: a single contour that every corner sees from its centre (the mean of its
//   corners), in order and going round once, is sound as it stands (no crossing, no touch): it is
//   cut corner by corner, each corner cut where its ear lies on the centre's side of the new edge,
//   with no search.
// - monotone_cut.cpp: any other face is swept from left to right once over its corners. The sweep
//   keeps the edges it crosses in order (edge_run.cpp), compares only edges that become neighbours,
//   and splits the face into pieces that every vertical line meets in one run (by a diagonal at
//   each corner where the face forks or joins); each piece is then cut in one pass along it. Where
//   contours touch (corners at one place, a corner on another contour's edge), the corners there
//   are rejoined so that each holds one wedge of the face, and are met one by one in an order where
//   each finds the sweep as a corner alone would. The cost grows as n log n, touches or not.
// - Where the sweep stops (contours that cross, even by a hair, edges that overlap along a stretch),
//   the soundness sweep (soundness_sweep.cpp) settles the face the slower way:
//   - A corner lying inside another edge splits that edge there; contours that cross are refused,
//     but for a corner across another contour's edge by a hair, which is made to touch it.
//   - Edges between the same two places that run both ways (parts of no width: a keyhole's doubled
//     edge, a slit, a spike) cancel in pairs; more one way than one more than the other is refused.
//   - Where contours meet at one place the rings are joined again there, as the monotone cut does.
//   - The rings left neither cross nor overlap, and are cut by the monotone cut. Where it still
//     stops, the contours nest in a way no cut honours (a hole outside the outline, a hole in a
//     hole), and the face is refused.
// Every test of a side is exact (exact_predicates.cpp). The entry (triang32.cpp) picks the way and
// keeps the working memory from call to call on each thread, up to a size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "triang32.h"

namespace triang32 {

// A corner of a ring as the slower way takes it: rings linked through pointers, which joins and
// splits relink.
struct Vertex {
    double x, y;
    Vertex* prev;
    Vertex* next;
    int32_t position;    // in the caller's point array
    int32_t id;          // in the triangulator's pool
};
// Where the sweep stands, or a corner asked about.
struct Place {
    double x, y;
};

// ---- Exact predicates (exact_predicates.cpp) ----------------------------------------------------

// The sign of the exact determinant of Orient, for the few cases its rounded value cannot tell.
int ExactOrient(double ox, double oy, double ax, double ay, double bx, double by);

// The sign of the exact twice signed area of the ring of `count` corners whose x and y lie side by
// side at xy: 1 counter-clockwise in a y-up frame, -1 clockwise, 0 none.
int ExactRingSign(const double* xy, size_t count);

// A ring's twice signed area, summed corner by corner from its first corner, so that a ring far
// from the origin keeps its digits; `scale` adds up the sizes of its terms.
struct RingSum {
    double ox = 0, oy = 0, ax = 0, ay = 0;
    double area = 0, scale = 0;
    size_t count = 0;
    void Add(double x, double y) {
        if (count == 0) {
            ox = x;
            oy = y;
        }
        Next(x, y);
    }
    // Add for a corner after the first. The first two corners add terms of exactly 0: the first
    // lies at (0, 0) from itself.
    void Next(double x, double y) {
        const double bx = x - ox, by = y - oy;
        const double left = ax * by, right = ay * bx;
        area += left - right;
        scale += std::fabs(left) + std::fabs(right);
        ax = bx;
        ay = by;
        ++count;
    }
};

// How the ring summed, of corners at(i) = {x, y} for i in [0, n) (the same ring, repeated corners
// left out or not), turns: 1 counter-clockwise in a y-up frame, -1 clockwise, 0 neither. Where the
// rounding could have turned the sum's sign, the exact sum decides.
template <typename At>
int RingTurn(const RingSum& sum, size_t n, const At& at) {
    // Each term is off by a few units in the last place of its products, and the sum by one such
    // unit a term: this bound is about twice theirs.
    const double bound = (static_cast<double>(sum.count) + 8) * 0x1p-52 * sum.scale;
    if (sum.area > bound)
        return 1;
    if (-sum.area > bound)
        return -1;
    std::vector<double> xy(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const auto [x, y] = at(i);
        xy[2 * i] = x;
        xy[2 * i + 1] = y;
    }
    return ExactRingSign(xy.data(), n);
}

// The same for the ring of n corners at(i), summed here.
template <typename At>
int RingTurn(size_t n, const At& at, RingSum& sum) {
    for (size_t i = 0; i < n; ++i) {
        const auto [x, y] = at(i);
        sum.Add(x, y);
    }
    return RingTurn(sum, n, at);
}

// The turn o -> a -> b: 1 left (counter-clockwise), -1 right, 0 on one line. The answer is the
// sign of the exact determinant, so it never depends on the order the three points come in (a
// swap of two turns it over): two tests of nearly collinear corners cannot disagree about which
// side a point lies. The rounded determinant decides wherever its error bound allows, which is
// almost always; the exact sum decides the rest.
// The turn o -> a -> b as Orient gives it (`sign`), with the rounded twice area of the triangle
// o, a, b (`twice`) and the sizes of its two products (`size`), which a cut's area tally adds up.
struct Turn {
    int sign;
    double twice, size;
};

inline Turn TurnOf(double ox, double oy, double ax, double ay, double bx, double by) {
    const double left = (ax - ox) * (by - oy);
    const double right = (ay - oy) * (bx - ox);
    const double det = left - right;
    const double size = std::fabs(left) + std::fabs(right);
    // The bound on the rounding error of det relative to |left| + |right|, for doubles.
    constexpr double kBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
    const double bound = kBound * size;
    if (det > bound)
        return {1, det, size};
    if (-det > bound)
        return {-1, det, size};
    // Two of the points in one place leave no turn.
    if ((left == 0 && right == 0) || (ax == bx && ay == by) || (ax == ox && ay == oy) || (bx == ox && by == oy))
        return {0, det, size};
    return {ExactOrient(ox, oy, ax, ay, bx, by), det, size};
}

inline int Orient(double ox, double oy, double ax, double ay, double bx, double by) {
    return TurnOf(ox, oy, ax, ay, bx, by).sign;
}

inline int Orient(const Vertex* o, const Vertex* a, const Vertex* b) { return Orient(o->x, o->y, a->x, a->y, b->x, b->y); }

inline bool SamePlace(const Vertex* a, const Vertex* b) { return a->x == b->x && a->y == b->y; }

inline int Orient(const Vertex* o, const Vertex* a, const Place& b) { return Orient(o->x, o->y, a->x, a->y, b.x, b.y); }

// The sweep's order of places: by x, then by y.
inline bool Before(const Vertex* a, const Vertex* b) { return a->x < b->x || (a->x == b->x && a->y < b->y); }

// The ends of the edge from e to its next corner, in the sweep's order.
inline const Vertex* LeftEnd(const Vertex* e) { return Before(e->next, e) ? e->next : e; }
inline const Vertex* RightEnd(const Vertex* e) { return Before(e->next, e) ? e : e->next; }

// Whether edge e lies below edge f where the sweep meets both. The later left end is compared
// with the other edge; where it lies on that edge (a shared end, a corner touching an edge), the
// right end decides, and on one line the edges' numbers do. Edges that do not cross keep this order
// for as long as both are met.
bool EdgeBelow(const Vertex* e, const Vertex* f);

// Orders the sweep's edges, and finds the run of edges through a place.
struct EdgeOrder {
    using is_transparent = void;
    bool operator()(const Vertex* e, const Vertex* f) const { return EdgeBelow(e, f); }
    bool operator()(const Vertex* e, const Place& p) const { return Orient(LeftEnd(e), RightEnd(e), p) > 0; }
    bool operator()(const Place& p, const Vertex* e) const { return Orient(LeftEnd(e), RightEnd(e), p) < 0; }
};

// Whether segments ab and cd cross, or lie on one line sharing more than a point.
inline bool Conflict(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const int abc = Orient(ax, ay, bx, by, cx, cy), abd = Orient(ax, ay, bx, by, dx, dy);
    if (abc == 0 && abd == 0) {
        const bool alongX = ax != bx;
        const double a0 = alongX ? ax : ay, b0 = alongX ? bx : by;
        const double c0 = alongX ? cx : cy, d0 = alongX ? dx : dy;
        return std::max(std::min(a0, b0), std::min(c0, d0)) < std::min(std::max(a0, b0), std::max(c0, d0));
    }
    if (abc * abd >= 0)
        return false;
    return Orient(cx, cy, dx, dy, ax, ay) * Orient(cx, cy, dx, dy, bx, by) < 0;
}

// Whether the edges from e and from f to their next corners cross, or lie on one line sharing more
// than a point.
inline bool Conflict(const Vertex* e, const Vertex* f) {
    return Conflict(e->x, e->y, e->next->x, e->next->y, f->x, f->y, f->next->x, f->next->y);
}

// An edge at a place that several corners share, seen from the place: where its other end lies,
// the corner there, the corner at the place it belongs to, and whether it leaves the place.
template <typename Handle>
struct Spoke {
    double x, y;
    Handle to;
    Handle corner;
    bool leaving;
};

// Sorts the spokes round the place (ox, oy) counter-clockwise, from the direction of +x. True when
// leaving and arriving spokes take turns and no two run along one direction: the contours meet
// there without crossing or overlapping, and the face lies between each leaving spoke and the
// arriving one after it.
template <typename Handle>
bool OrderSpokes(std::vector<Spoke<Handle>>& spokes, double ox, double oy) {
    const auto upper = [ox, oy](const Spoke<Handle>& s) { return s.y > oy || (s.y == oy && s.x > ox); };
    std::sort(spokes.begin(), spokes.end(), [&](const Spoke<Handle>& a, const Spoke<Handle>& b) {
        const bool ua = upper(a), ub = upper(b);
        if (ua != ub)
            return ua;
        return Orient(ox, oy, a.x, a.y, b.x, b.y) > 0;
    });
    const size_t n = spokes.size();
    for (size_t i = 0; i < n; ++i) {
        const Spoke<Handle>& a = spokes[i];
        const Spoke<Handle>& b = spokes[(i + 1) % n];
        if (a.leaving == b.leaving)
            return false;
        if (upper(a) == upper(b) && Orient(ox, oy, a.x, a.y, b.x, b.y) == 0)
            return false;
    }
    return true;
}

class VertexPool {
public:
    struct Mark {
        size_t block, used;
        int32_t count;
    };
    Vertex* New() {
        while (block_ < blocks_.size() && used_ == sizes_[block_]) {
            ++block_;
            used_ = 0;
        }
        if (block_ == blocks_.size()) {
            const size_t size = sizes_.empty() ? 256 : 2 * sizes_.back();
            blocks_.push_back(std::make_unique<Vertex[]>(size));
            sizes_.push_back(size);
        }
        ++count_;
        return &blocks_[block_][used_++];
    }
    [[nodiscard]] int32_t Count() const { return count_; }
    [[nodiscard]] Mark Here() const { return {block_, used_, count_}; }
    // Forgets the vertices made since the mark.
    void Back(const Mark& mark) {
        block_ = mark.block;
        used_ = mark.used;
        count_ = mark.count;
    }
    void Reset() { Back({0, 0, 0}); }
    // Forgets the latest vertex.
    void Pop() {
        if (used_ == 0)
            used_ = sizes_[--block_];
        --used_;
        --count_;
    }
    // Gives back the blocks beyond the first `keep` vertices.
    void Trim(size_t keep) {
        size_t kept = 0, blocks = 0;
        while (blocks < blocks_.size() && kept + sizes_[blocks] <= keep)
            kept += sizes_[blocks++];
        blocks_.resize(blocks);
        sizes_.resize(blocks);
        Reset();
    }
    // Calls f with every vertex made.
    template <typename F>
    void ForEach(F&& f) {
        for (size_t b = 0; b <= block_ && b < blocks_.size(); ++b)
            for (size_t i = 0, end = b == block_ ? used_ : sizes_[b]; i < end; ++i)
                f(&blocks_[b][i]);
    }

private:
    std::vector<std::unique_ptr<Vertex[]>> blocks_;
    std::vector<size_t> sizes_;
    size_t block_ = 0, used_ = 0;
    int32_t count_ = 0;
};

// ---- The monotone cut's rings and edge tree (edge_run.cpp) ---------------------------------------

// A corner of a ring as the sweep and the cut of a star-shaped ring take it: rings side by side in
// one array, a ring's corners in its order.
struct Corner {
    double x, y;
    int32_t position;    // in the caller's point array
    int32_t prev, next;  // in the array
    int32_t node;        // the sweep's node of the edge from it to its next corner, -1 when none
};

inline bool Before(const Corner& a, const Corner& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }
inline int Orient(const Corner& o, const Corner& a, const Corner& b) { return Orient(o.x, o.y, a.x, a.y, b.x, b.y); }

// The edges the sweep crosses, from the lowest up: a tree by random priorities (a treap) over
// nodes that also know their neighbours in the order. A node is placed next to a known node, so
// only the search for where a new corner lies compares edges. Each node holds its edge's ends,
// and an edge with the face above it the pieces of the face there.
class EdgeRun {
public:
    // One cache line a node.
    struct alignas(64) Node {
        double lx, ly, rx, ry;  // the edge's left and right ends in the sweep's order
        // For an edge with the face above it, the tops of the stacks of the pieces being cut
        // there: `low` next to the edge, `high` (-1 when it is the same piece) above a corner
        // where two parts of the face joined and that no diagonal has split off yet.
        int32_t low, high;
        int32_t left, right, parent;
        int32_t below, above;  // the neighbours in the order, -1 at the ends
        uint32_t priority : 31;
        uint32_t rightward : 1;  // the edge runs left to right: the face lies above it
    };
    void Reset() {
        nodes_.clear();
        from_.clear();
        free_ = root_ = last_ = -1;
        seed_ = 0x2545F491u;
    }
    Node& operator[](int32_t n) { return nodes_[static_cast<size_t>(n)]; }
    [[nodiscard]] int32_t Last() const { return last_; }
    void Prefetch(int32_t n) const {
        if (n >= 0)
            __builtin_prefetch(&nodes_[static_cast<size_t>(n)]);
    }
    // Where the place lies against node n's edge: 1 above, 0 on it, -1 below.
    [[nodiscard]] int Side(int32_t n, double x, double y) const {
        const Node& e = nodes_[static_cast<size_t>(n)];
        return Orient(e.lx, e.ly, e.rx, e.ry, x, y);
    }
    // The lowest node whose edge the place does not lie above, -1 when there is none.
    [[nodiscard]] int32_t LowestNotBelow(double x, double y) const;
    // The same from node h, which should lie near the place: a few steps up or down the order
    // from h, or a search of the tree when that is too far.
    [[nodiscard]] int32_t LowestNotBelowFrom(int32_t h, double x, double y) const {
        constexpr int kSteps = 8;
        if (Side(h, x, y) > 0) {
            for (int step = 0; step < kSteps; ++step) {
                h = nodes_[static_cast<size_t>(h)].above;
                if (h < 0 || Side(h, x, y) <= 0)
                    return h;
            }
        } else {
            for (int step = 0; step < kSteps; ++step) {
                const int32_t lower = nodes_[static_cast<size_t>(h)].below;
                if (lower < 0 || Side(lower, x, y) > 0)
                    return h;
                h = lower;
            }
        }
        return LowestNotBelow(x, y);
    }
    // The lowest node whose edge the place lies below, or lies on with the direction from it to
    // (tx, ty) below: where a new edge from a corner that shares its place with edges the sweep
    // holds goes. -1 when there is none.
    [[nodiscard]] int32_t LowestAbove(double x, double y, double tx, double ty) const;
    // Node n's edge becomes the edge from corner a (number from) to corner b.
    void Place(int32_t n, const Corner& a, const Corner& b, int32_t from) {
        from_[static_cast<size_t>(n)] = from;
        Node& node = (*this)[n];
        node.rightward = Before(a, b);
        const Corner& l = node.rightward ? a : b;
        const Corner& r = node.rightward ? b : a;
        node.lx = l.x;
        node.ly = l.y;
        node.rx = r.x;
        node.ry = r.y;
    }
    // The corner node n's edge comes from.
    [[nodiscard]] int32_t From(int32_t n) const { return from_[static_cast<size_t>(n)]; }
    // A node, right below node `at` (at the top when at is -1).
    int32_t InsertBelow(int32_t at);
    void Erase(int32_t n);

private:
    // Node x takes its parent's place in the tree; the order stays.
    void Rotate(int32_t x);

    std::vector<Node> nodes_;
    std::vector<int32_t> from_;  // by node, the corner its edge comes from
    int32_t free_ = -1, root_ = -1, last_ = -1;
    uint32_t seed_ = 0;
};

class Triangulator {
public:
    bool Run(const double* points, const int32_t* sizes, int32_t contours, std::vector<PT_TRIANGLE>& out);
    void Trim(int64_t corners);

private:
    // Which side of a piece a corner lies on: the face above it (lower), below it (upper), or the
    // piece's first corner (both).
    enum Chain : int32_t { kLower, kUpper, kBoth };
    // A corner waiting on a piece's stack.
    struct Entry {
        double x, y;
        int32_t position;
        int32_t below;  // the entry under it, -1 at the bottom
        Chain chain;
    };
    struct Event {
        double x, y;
        int32_t corner;
    };

    // star_cut.cpp, monotone_cut.cpp: the fast ways, on the rings in corners_.
    bool Gather(const double* points, const int32_t* sizes, int32_t contours, double first, double second, bool settle);
    void Link(size_t begin, size_t end, bool forward);
    void SettleRing();
    // The triangle a, b, c (corners or entries) of a cut. Every cut tests that a triangle turns the
    // face's way before it emits it, so none is turned over.
    template <typename A, typename B, typename C>
    static void Emit(std::vector<PT_TRIANGLE>& out, const A& a, const B& b, const C& c) {
        out.push_back(PT_TRIANGLE{{a.position, b.position, c.position}, 0, nullptr});
    }
    // The same, its turn (taken from its first corner, so that a face far from the origin keeps
    // its digits) added to the area tally that Covers checks.
    template <typename A, typename B, typename C>
    void EmitTallied(std::vector<PT_TRIANGLE>& out, const A& a, const B& b, const C& c, const Turn& turn) {
        Emit(out, a, b, c);
        cut_ += turn.twice;
        cutScale_ += turn.size;
    }
    // Whether the triangles cut by the monotone cut cover as much area as the face has (twice
    // `area`, its terms' sizes adding up to `scale`; `corners` of them): a cut that lays a triangle
    // outside the face, or misses part of it, fails.
    [[nodiscard]] bool Covers(double area, double scale, size_t corners) const;
    int CutStar(std::vector<PT_TRIANGLE>& out);
    bool CutMonotone(std::vector<PT_TRIANGLE>& out);
    void SortEvents();
    // What the sweep made of a corner: cut on, stopped (the face is not as the monotone cut takes
    // it, or a cut would turn over), or left as it was, sharing its place with an edge it holds.
    enum class Step { kCut, kStop, kShared };
    Step MonotoneStep(int32_t v, std::vector<PT_TRIANGLE>& out);
    bool MonotonePlace(size_t first, size_t last, std::vector<PT_TRIANGLE>& out);
    int32_t Push(const Corner& c, int32_t below, Chain chain);
    void Drop(int32_t e);
    int32_t Add(int32_t top, const Corner& v, Chain chain, std::vector<PT_TRIANGLE>& out);
    bool Finish(int32_t top, const Corner& v, std::vector<PT_TRIANGLE>& out, bool ends = true);
    bool JoinFromAbove(int32_t below, const Corner& v, int32_t high, std::vector<PT_TRIANGLE>& out);
    // triang32.cpp: the slower way, on the rings of vertices in pool_.
    bool Settle(std::vector<PT_TRIANGLE>& out);
    // soundness_sweep.cpp
    Vertex* NewVertex(double x, double y, int32_t position);
    Vertex* InsertAfter(Vertex* tail, const Vertex* corner);
    Vertex* Ring(int32_t start, int32_t count, bool counterClockwise);
    bool Build(const int32_t* sizes, int32_t contours);
    bool SoundSweep();
    bool SoundSweepOnce(std::vector<std::pair<Vertex*, const Vertex*>>* near);
    std::pair<Vertex*, const Vertex*> NearTouch(Vertex* e, Vertex* f) const;
    bool Cancel();
    bool Rejoin(std::vector<Vertex*>& corners) const;

    std::vector<double> scaled_;  // the points, scaled by a power of two
    // The fast ways' rings and the monotone cut's working memory.
    std::vector<Corner> corners_;
    int32_t rings_ = 0;
    double faceArea_ = 0, faceScale_ = 0;  // twice the face's area as Gather took it, and its terms' sizes
    bool settled_ = false;                 // the rings' ways round are settled exactly, and faceArea_ summed
    double cut_ = 0, cutScale_ = 0;        // twice the area of the triangles cut, and its terms' sizes
    std::vector<Event> events_;
    std::vector<uint32_t> counts_;
    EdgeRun run_;
    std::vector<Entry> entries_;
    int32_t freeEntry_ = -1;  // the entries no longer on a stack, linked through `below`
    std::vector<int32_t> stack_;
    bool atPlace_ = false;  // the sweep is at a place that corners or edges share
    std::vector<int32_t> placeCorners_;
    std::vector<Spoke<int32_t>> spokes_;
    // The slower way's rings and its working memory.
    VertexPool pool_;
    std::vector<Vertex*> order_;  // every corner of the rings, in the sweep's order
    Vertex* outer_ = nullptr;
    double tolerance_ = 0;  // how far a corner may lie across an edge and still touch it
};

}  // namespace triang32
