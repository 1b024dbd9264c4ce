// Triangulation of polygons with holes. Every face is first checked to be sound: contours that
// cross themselves or each other are refused, and contours that touch are joined where they meet.
// - A single contour that every corner sees from its centre (the mean of its corners), in order and
//   going round once, is sound as it stands (no crossing, no touch): it is cut corner by corner,
//   each corner cut where its ear lies on the centre's side of the new edge, with no search.
// - Any other face is swept from left to right once over its corners. The sweep keeps the edges
//   it crosses in order, compares only edges that become neighbours, and splits the face into
//   pieces that every vertical line meets in one run (by a diagonal at each corner where the face
//   forks or joins); each piece is then cut in one pass along it. The cost grows as n log n.
// - Where contours touch or cross, or a corner lies on another edge, a second sweep settles the
//   face the slower way:
//   - A corner lying inside another edge splits that edge there; contours that cross are refused.
//   - Where contours meet at one place (a hole touching the outline or another hole, a contour
//     touching itself), the rings are joined again there: each corner at the place gets the pair
//     of edges that bound one wedge of the face, so the corners sharing a place are told apart by
//     their wedges. A hole touching the outline becomes part of it; a face that a touch cuts in
//     two becomes two rings.
//   - Each hole left is joined to a ring round it by a bridge from its leftmost point to a corner
//     the point sees.
//   - Ears are cut one by one, the shortest diagonal first. Only reflex corners can lie in an ear,
//     so only those are kept in a grid of buckets whose query follows the ear row by row, and a
//     corner leaves it as it turns convex; a corner that is no ear waits for its neighbours to
//     change or for the reflex corner in its way to leave the grid.
// The working memory is kept from call to call on each thread, up to a size.
#include "triang32.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <memory_resource>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kMaxPoints = 1 << 26;
constexpr size_t kMaxSeenTried = 256;
// The largest coordinate is scaled to about 2^kScaledExponent: products of differences of such
// numbers neither overflow nor lose bits to underflow.
constexpr int kScaledExponent = 60;
// Contours that cross by no more than this part of the face's extent touch instead, at the corner
// that lies across: a corner placed on an edge comes back from float corners in a turned plane a
// hair to one side of it. (On the inner side it stays apart, joined by a bridge.) At most
// kMaxRepairs rounds of such corners a face.
constexpr double kTouchTolerance = 0x1p-16;
constexpr int kMaxRepairs = 64;
// Working memory for up to this many corners stays from call to call; a larger face's stays until
// a face far smaller comes.
constexpr size_t kKeptCorners = 1 << 16;
// Where the sweep meets a corner whose edges both go on to the right, it looks for an edge it has
// met among this many along the ring either way, to start from there.
constexpr int kNearEdges = 4;
// A face of this many corners no longer fits the processor's nearer caches.
constexpr size_t kManyCorners = 1 << 14;

struct Vertex {
    double x, y;
    Vertex* prev;
    Vertex* next;
    int32_t position;    // in the caller's point array
    int32_t id;          // in the triangulator's pool
    int32_t node;        // the sweep's node of the edge from it to its next corner, -1 when none
    int32_t cell;        // the grid bucket, -1 while not in the grid
    Vertex* twin;        // the next corner made at its place by a split
    Vertex* prevInCell;  // the grid bucket's list
    Vertex* nextInCell;
    const Vertex* blocker;  // the corner that last kept it from being an ear
    Vertex* firstWaiting;   // the corners it blocks, linked through:
    Vertex* prevWaiting;
    Vertex* nextWaiting;
    uint32_t stamp;      // of its latest place in the queue of ears to try; for a piece, whether met
    bool cut;            // cut off as an ear
    bool shared;         // another corner lies at the same place
};
// Where the sweep stands, or a corner asked about.
struct Place {
    double x, y;
};

// a + b as the rounded sum and its rounding error, exactly.
void TwoSum(double a, double b, double& sum, double& error) {
    sum = a + b;
    const double bv = sum - a;
    error = (a - (sum - bv)) + (b - bv);
}

// The sign of the exact sum of the terms, which every product of two doubles is split into.
// Each new term is added to a growing list of parts that do not overlap, the last one the largest
// that is not zero, so its sign is the sum's.
int SignOfExactSum(const double* terms, int count) {
    double parts[2 * 6 * 2];
    int used = 0;
    for (int i = 0; i < count; ++i) {
        double carry = terms[i];
        int kept = 0;
        for (int k = 0; k < used; ++k) {
            double sum, error;
            TwoSum(carry, parts[k], sum, error);
            if (error != 0)
                parts[kept++] = error;
            carry = sum;
        }
        if (carry != 0)
            parts[kept++] = carry;
        used = kept;
    }
    for (int k = used - 1; k >= 0; --k)
        if (parts[k] != 0)
            return parts[k] > 0 ? 1 : -1;
    return 0;
}

// a - b as the rounded difference and its rounding error, exactly.
void TwoDiff(double a, double b, double& difference, double& error) {
    difference = a - b;
    const double bv = a - difference;
    error = (a - (bv + difference)) + (bv - b);
}

// The sign of (ax - ox)(by - oy) - (ay - oy)(bx - ox) computed without loss. Where the four
// differences are exact (corners near each other, whole numbers, points on one line) the two
// products, each split into its rounded value and its exact rounding error, are summed exactly;
// otherwise the determinant is multiplied out (the ox * oy terms cancel) into six such products.
[[gnu::noinline]] int ExactOrient(double ox, double oy, double ax, double ay, double bx, double by) {
    double dx1, dy2, dy1, dx2, e1, e2, e3, e4;
    TwoDiff(ax, ox, dx1, e1);
    TwoDiff(by, oy, dy2, e2);
    TwoDiff(ay, oy, dy1, e3);
    TwoDiff(bx, ox, dx2, e4);
    if (e1 == 0 && e2 == 0 && e3 == 0 && e4 == 0) {
        const double left = dx1 * dy2, right = dy1 * dx2;
        const double terms[4] = {left, std::fma(dx1, dy2, -left), -right, -std::fma(dy1, dx2, -right)};
        return SignOfExactSum(terms, 4);
    }
    const double factors[6][2] = {{ax, by}, {-ax, oy}, {-ox, by}, {-ay, bx}, {ay, ox}, {oy, bx}};
    double terms[12];
    for (int i = 0; i < 6; ++i) {
        const double product = factors[i][0] * factors[i][1];
        terms[2 * i] = product;
        terms[2 * i + 1] = std::fma(factors[i][0], factors[i][1], -product);
    }
    return SignOfExactSum(terms, 12);
}

// The turn o -> a -> b: 1 left (counter-clockwise), -1 right, 0 on one line. The answer is the
// sign of the exact determinant, so it never depends on the order the three points come in (a
// swap of two turns it over): two tests of nearly collinear corners cannot disagree about which
// side a point lies. The rounded determinant decides wherever its error bound allows, which is
// almost always; the exact sum decides the rest.
inline int Orient(double ox, double oy, double ax, double ay, double bx, double by) {
    const double left = (ax - ox) * (by - oy);
    const double right = (ay - oy) * (bx - ox);
    const double det = left - right;
    // The bound on the rounding error of det relative to |left| + |right|, for doubles.
    constexpr double kBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
    const double bound = kBound * (std::fabs(left) + std::fabs(right));
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    // Two of the points in one place (the two ends of a bridge meet there) leave no turn.
    if ((left == 0 && right == 0) || (ax == bx && ay == by) || (ax == ox && ay == oy) || (bx == ox && by == oy))
        return 0;
    return ExactOrient(ox, oy, ax, ay, bx, by);
}

inline int Orient(const Vertex* o, const Vertex* a, const Vertex* b) { return Orient(o->x, o->y, a->x, a->y, b->x, b->y); }

bool SamePlace(const Vertex* a, const Vertex* b) { return a->x == b->x && a->y == b->y; }

// Whether the direction from v to p lies strictly inside the polygon at the corner v, whose inside
// is on the left of its edges.
bool SectorHolds(const Vertex* v, const Vertex* p) {
    const int toNext = Orient(v, v->next, p), fromPrev = Orient(v->prev, v, p);
    if (Orient(v->prev, v, v->next) >= 0)
        return toNext > 0 && fromPrev > 0;
    return toNext > 0 || fromPrev > 0;
}

// Whether the segments ab and cd meet anywhere but at a shared end: crossing, or one passing
// through an end of the other.
bool SegmentsMeet(const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* d) {
    const int abc = Orient(a, b, c), abd = Orient(a, b, d);
    if (abc * abd > 0)
        return false;  // cd lies wholly on one side of ab
    const int cda = Orient(c, d, a), cdb = Orient(c, d, b);
    if (abc * abd < 0 && cda * cdb < 0)
        return true;
    // An end lying on the other segment, strictly between its ends.
    const auto between = [](const Vertex* p, const Vertex* q, const Vertex* r) {
        if (SamePlace(r, p) || SamePlace(r, q))
            return false;
        return std::min(p->x, q->x) <= r->x && r->x <= std::max(p->x, q->x) && std::min(p->y, q->y) <= r->y &&
               r->y <= std::max(p->y, q->y);
    };
    return (abc == 0 && between(a, b, c)) || (abd == 0 && between(a, b, d)) || (cda == 0 && between(c, d, a)) ||
           (cdb == 0 && between(c, d, b));
}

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
bool EdgeBelow(const Vertex* e, const Vertex* f) {
    if (e == f)
        return false;
    const Vertex *el = LeftEnd(e), *er = RightEnd(e), *fl = LeftEnd(f), *fr = RightEnd(f);
    if (!Before(fl, el)) {
        int side = Orient(el, er, fl);
        if (side == 0)
            side = Orient(el, er, fr);
        return side != 0 ? side > 0 : e->id < f->id;
    }
    int side = Orient(fl, fr, el);
    if (side == 0)
        side = Orient(fl, fr, er);
    return side != 0 ? side < 0 : e->id < f->id;
}

// Orders the sweep's edges, and finds the run of edges through a place.
struct EdgeOrder {
    using is_transparent = void;
    bool operator()(const Vertex* e, const Vertex* f) const { return EdgeBelow(e, f); }
    bool operator()(const Vertex* e, const Place& p) const { return Orient(LeftEnd(e), RightEnd(e), p) > 0; }
    bool operator()(const Place& p, const Vertex* e) const { return Orient(LeftEnd(e), RightEnd(e), p) < 0; }
};

// Whether two edges cross, or lie on one line sharing more than a point.
bool Conflict(const Vertex* e, const Vertex* f) {
    const Vertex *a = e, *b = e->next, *c = f, *d = f->next;
    const int abc = Orient(a, b, c), abd = Orient(a, b, d);
    if (abc == 0 && abd == 0) {
        const bool alongX = a->x != b->x;
        const double a0 = alongX ? a->x : a->y, b0 = alongX ? b->x : b->y;
        const double c0 = alongX ? c->x : c->y, d0 = alongX ? d->x : d->y;
        return std::max(std::min(a0, b0), std::min(c0, d0)) < std::min(std::max(a0, b0), std::max(c0, d0));
    }
    if (abc * abd >= 0)
        return false;
    return Orient(c, d, a) * Orient(c, d, b) < 0;
}

// Buckets of the corners that are not convex, over their bounding box, about one corner a
// bucket. Corners only leave it: a cut never makes a convex corner reflex.
class CornerGrid {
public:
    // The buckets span the ring's box, so that a row holds only the corners near its band.
    void Build(const std::vector<Vertex*>& corners, const Vertex* ring, size_t buckets) {
        count_ = static_cast<int64_t>(corners.size());
        minX_ = minY_ = std::numeric_limits<double>::infinity();
        double maxX = -minX_, maxY = -minY_;
        const Vertex* v = ring;
        do {
            minX_ = std::min(minX_, v->x);
            maxX = std::max(maxX, v->x);
            minY_ = std::min(minY_, v->y);
            maxY = std::max(maxY, v->y);
            v = v->next;
        } while (v != ring);
        const double w = maxX - minX_, h = maxY - minY_;
        const double n = static_cast<double>(std::max<size_t>(buckets, 1));
        // Buckets about square, about as many as asked; a flat box gets one row or column.
        double across = w > 0 && h > 0 ? std::sqrt(n * w / h) : (w > 0 ? n : 1);
        across = std::clamp(std::round(across), 1.0, n);
        columns_ = static_cast<int32_t>(across);
        rows_ = static_cast<int32_t>(std::clamp(std::round(n / across), 1.0, n));
        toColumn_ = w > 0 ? columns_ / w : 0;
        toRow_ = h > 0 ? rows_ / h : 0;
        heads_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), nullptr);
        inRow_.assign(static_cast<size_t>(rows_), 0);
        for (Vertex* corner : corners)
            Place(corner);
    }
    void Remove(Vertex* v) {
        if (v->cell < 0)
            return;
        if (v->prevInCell)
            v->prevInCell->nextInCell = v->nextInCell;
        else
            heads_[static_cast<size_t>(v->cell)] = v->nextInCell;
        if (v->nextInCell)
            v->nextInCell->prevInCell = v->prevInCell;
        --inRow_[static_cast<size_t>(v->cell / columns_)];
        v->cell = -1;
        --count_;
    }
    [[nodiscard]] bool Empty() const { return count_ == 0; }
    // Calls f with every corner in buckets that meet the triangle a, b, c, until f answers true;
    // then true. Row by row, only the buckets across the triangle's part of the row (and one more
    // on either side, against rounding): a long thin ear asks few of the buckets in its box.
    template <typename F>
    bool Any(const Vertex* a, const Vertex* b, const Vertex* c, F&& f) const {
        const double y0 = std::min({a->y, b->y, c->y}), y1 = std::max({a->y, b->y, c->y});
        const int32_t r0 = Row(y0), r1 = Row(y1);
        const Vertex* const corners[3] = {a, b, c};
        for (int32_t r = r0; r <= r1; ++r) {
            if (inRow_[static_cast<size_t>(r)] == 0)
                continue;
            // The row's band of y, cut to the triangle's.
            const double lo = r == r0 ? y0 : std::max(y0, minY_ + r / toRow_);
            const double hi = r == r1 ? y1 : std::min(y1, minY_ + (r + 1) / toRow_);
            double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
            for (int k = 0; k < 3; ++k) {
                const Vertex* p = corners[k];
                const Vertex* q = corners[(k + 1) % 3];
                if (p->y >= lo && p->y <= hi) {
                    x0 = std::min(x0, p->x);
                    x1 = std::max(x1, p->x);
                }
                if (p->y == q->y)
                    continue;
                for (double y : {lo, hi})
                    if ((p->y - y) * (q->y - y) < 0) {
                        const double x = p->x + (y - p->y) * (q->x - p->x) / (q->y - p->y);
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                    }
            }
            if (x0 > x1)
                continue;
            const int32_t c0 = std::max(Column(x0) - 1, 0), c1 = std::min(Column(x1) + 1, columns_ - 1);
            for (int32_t col = c0; col <= c1; ++col)
                for (const Vertex* v = heads_[static_cast<size_t>(r) * static_cast<size_t>(columns_) + static_cast<size_t>(col)]; v;
                     v = v->nextInCell)
                    if (f(v))
                        return true;
        }
        return false;
    }

private:
    [[nodiscard]] int32_t Column(double x) const {
        return static_cast<int32_t>(std::clamp((x - minX_) * toColumn_, 0.0, static_cast<double>(columns_ - 1)));
    }
    [[nodiscard]] int32_t Row(double y) const {
        return static_cast<int32_t>(std::clamp((y - minY_) * toRow_, 0.0, static_cast<double>(rows_ - 1)));
    }
    void Place(Vertex* v) {
        v->cell = Row(v->y) * columns_ + Column(v->x);
        ++inRow_[static_cast<size_t>(v->cell / columns_)];
        Vertex*& head = heads_[static_cast<size_t>(v->cell)];
        v->prevInCell = nullptr;
        v->nextInCell = head;
        if (head)
            head->prevInCell = v;
        head = v;
    }

    std::vector<Vertex*> heads_;
    std::vector<int32_t> inRow_;  // corners in each row
    double minX_ = 0, minY_ = 0, toColumn_ = 0, toRow_ = 0;
    int32_t columns_ = 1, rows_ = 1;
    int64_t count_ = 0;
};

// Vertices in blocks that never move, so that pointers to them stay good as more are made; the
// blocks stay from call to call.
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

// Whether segments ab and cd cross, or lie on one line sharing more than a point.
bool Conflict(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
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
    [[nodiscard]] int32_t LowestNotBelow(double x, double y) const {
        int32_t found = -1;
        for (int32_t n = root_; n >= 0;) {
            const Node& node = nodes_[static_cast<size_t>(n)];
            if (Orient(node.lx, node.ly, node.rx, node.ry, x, y) > 0) {
                n = node.right;
            } else {
                found = n;
                n = node.left;
            }
        }
        return found;
    }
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
    // Node n's edge becomes the edge from corner a to corner b.
    void Place(int32_t n, const Corner& a, const Corner& b) {
        Node& node = (*this)[n];
        node.rightward = Before(a, b);
        const Corner& l = node.rightward ? a : b;
        const Corner& r = node.rightward ? b : a;
        node.lx = l.x;
        node.ly = l.y;
        node.rx = r.x;
        node.ry = r.y;
    }
    // A node, right below node `at` (at the top when at is -1).
    int32_t InsertBelow(int32_t at) {
        int32_t n = free_;
        if (n >= 0) {
            free_ = nodes_[static_cast<size_t>(n)].parent;
        } else {
            n = static_cast<int32_t>(nodes_.size());
            nodes_.emplace_back();
        }
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        Node& node = (*this)[n];
        node.low = node.high = -1;
        node.left = node.right = node.parent = -1;
        node.priority = seed_ >> 1;
        const int32_t lower = at >= 0 ? (*this)[at].below : last_;
        node.below = lower;
        node.above = at;
        if (lower >= 0)
            (*this)[lower].above = n;
        if (at >= 0)
            (*this)[at].below = n;
        else
            last_ = n;
        // The new node is a leaf: the left child of `at`, or the right child of the node below it
        // (the rightmost of at's left subtree, or an ancestor of `at`).
        if (at >= 0 && (*this)[at].left < 0) {
            (*this)[at].left = n;
            node.parent = at;
        } else if (lower >= 0) {
            (*this)[lower].right = n;
            node.parent = lower;
        } else {
            root_ = n;
        }
        while (node.parent >= 0 && node.priority < (*this)[node.parent].priority)
            Rotate(n);
        return n;
    }
    void Erase(int32_t n) {
        Node& node = (*this)[n];
        while (node.left >= 0 && node.right >= 0)
            Rotate((*this)[node.left].priority < (*this)[node.right].priority ? node.left : node.right);
        const int32_t child = node.left >= 0 ? node.left : node.right;
        if (child >= 0)
            (*this)[child].parent = node.parent;
        if (node.parent < 0)
            root_ = child;
        else if ((*this)[node.parent].left == n)
            (*this)[node.parent].left = child;
        else
            (*this)[node.parent].right = child;
        if (node.below >= 0)
            (*this)[node.below].above = node.above;
        if (node.above >= 0)
            (*this)[node.above].below = node.below;
        else
            last_ = node.below;
        node.parent = free_;
        free_ = n;
    }

private:
    // Node x takes its parent's place in the tree; the order stays.
    void Rotate(int32_t x) {
        Node& node = (*this)[x];
        const int32_t p = node.parent;
        Node& up = (*this)[p];
        const int32_t g = up.parent;
        if (up.left == x) {
            up.left = node.right;
            if (node.right >= 0)
                (*this)[node.right].parent = p;
            node.right = p;
        } else {
            up.right = node.left;
            if (node.left >= 0)
                (*this)[node.left].parent = p;
            node.left = p;
        }
        up.parent = x;
        node.parent = g;
        if (g < 0)
            root_ = x;
        else if ((*this)[g].left == p)
            (*this)[g].left = x;
        else
            (*this)[g].right = x;
    }

    std::vector<Node> nodes_;
    int32_t free_ = -1, root_ = -1, last_ = -1;
    uint32_t seed_ = 0;
};

bool AlongEdge(const Vertex* e, const Vertex* p, const Vertex* q);

void Emit(std::vector<PT_TRIANGLE>& out, int32_t a, int32_t b, int32_t c) {
    out.push_back(PT_TRIANGLE{{a, b, c}, 0, nullptr});
}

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

    bool Gather(const double* points, const int32_t* sizes, int32_t contours, double first, double second);
    int CutStar(std::vector<PT_TRIANGLE>& out);
    bool CutSwept(std::vector<PT_TRIANGLE>& out);
    void SortEvents();
    bool Pass(int32_t v, std::vector<PT_TRIANGLE>& out);
    int32_t Push(const Corner& c, int32_t below, Chain chain);
    void Drop(int32_t e);
    int32_t Add(int32_t top, const Corner& v, Chain chain, std::vector<PT_TRIANGLE>& out);
    bool Finish(int32_t top, const Corner& v, std::vector<PT_TRIANGLE>& out, bool ends = true);
    bool JoinFromAbove(int32_t below, const Corner& v, int32_t high, std::vector<PT_TRIANGLE>& out);
    bool Build(const int32_t* sizes, int32_t contours);
    Vertex* Ring(int32_t start, int32_t count, bool counterClockwise);
    bool Settle(std::vector<PT_TRIANGLE>& out);
    bool Sweep();
    bool SweepOnce(std::vector<std::pair<Vertex*, const Vertex*>>* near);
    std::pair<Vertex*, const Vertex*> NearTouch(Vertex* e, Vertex* f) const;
    bool Rejoin(std::vector<Vertex*>& corners) const;
    bool JoinHoles(std::vector<Vertex*>& pieces, std::vector<Vertex*>& holes);
    Vertex* BridgeFrom(Vertex* hole, const std::vector<Vertex*>& pieces);
    Vertex* NearestSeen(Vertex* h, const std::vector<Vertex*>& pieces) const;
    bool Blocked(const Vertex* h, const Vertex* m, const std::vector<Vertex*>& pieces) const;
    Vertex* Split(Vertex* a, Vertex* b);
    bool IsEar(Vertex* ear, int relax);
    void Clip(Vertex* start, std::vector<PT_TRIANGLE>& out);
    void Wait(Vertex* v, Vertex* p);
    void Unwait(Vertex* v);
    Vertex* NewVertex(double x, double y, int32_t position);
    Vertex* InsertAfter(Vertex* tail, const Vertex* corner);

    std::vector<double> scaled_;  // the points, scaled by a power of two
    // The sweep's rings and its working memory.
    std::vector<Corner> corners_;
    int32_t rings_ = 0;
    std::vector<Event> events_;
    std::vector<uint32_t> counts_;
    EdgeRun run_;
    std::vector<Entry> entries_;
    int32_t freeEntry_ = -1;  // the entries no longer on a stack, linked through `below`
    std::vector<int32_t> stack_;
    // The slower way's rings and its working memory.
    VertexPool pool_;
    std::vector<Vertex*> order_;  // every corner of the rings, in the sweep's order
    Vertex* outer_ = nullptr;
    CornerGrid reflex_;  // corners turning against the ring
    Vertex* found_ = nullptr;  // the reflex corner in the ear IsEar last turned down
    double tolerance_ = 0;  // how far a corner may lie across an edge and still touch it
};

// The contours as rings side by side, their points scaled by first * second: the outline
// counter-clockwise, the holes clockwise (a contour turning the other way is linked backwards),
// each without repeated corners (a point equal to the one before it, the last point to the first
// too, is passed over: its zero-length edge would leave the corners beside it no turn). A contour
// with fewer than three corners left, or all on one line, encloses nothing and is left out. False
// when that leaves no outline.
bool Triangulator::Gather(const double* points, const int32_t* sizes, int32_t contours, double first, double second) {
    corners_.clear();
    rings_ = 0;
    int32_t start = 0;
    for (int32_t c = 0; c < contours; start += sizes[c++]) {
        const int32_t count = sizes[c];
        if (c > 0 && count < 3)
            continue;
        const double* given = points + 2 * static_cast<int64_t>(start);
        const size_t begin = corners_.size();
        double area = 0;
        double lastX = given[2 * (count - 1)] * first * second, lastY = given[2 * (count - 1) + 1] * first * second;
        for (int32_t i = 0; i < count; ++i) {
            const double x = given[2 * i] * first * second, y = given[2 * i + 1] * first * second;
            area += (lastX - x) * (lastY + y);
            lastX = x;
            lastY = y;
            if (corners_.size() > begin && corners_.back().x == x && corners_.back().y == y)
                continue;
            corners_.push_back(Corner{x, y, start + i, 0, 0, -1});
        }
        while (corners_.size() > begin + 1 && corners_.back().x == corners_[begin].x && corners_.back().y == corners_[begin].y)
            corners_.pop_back();
        bool flat = true;
        for (size_t k = begin + 2; k < corners_.size() && flat; ++k)
            flat = Orient(corners_[begin], corners_[begin + 1], corners_[k]) == 0;
        if (flat) {
            corners_.resize(begin);
            if (c == 0)
                return false;
            continue;
        }
        // area > 0: counter-clockwise in a y-up frame.
        const bool forward = (c == 0) == (area > 0);
        const auto low = static_cast<int32_t>(begin), high = static_cast<int32_t>(corners_.size()) - 1;
        for (int32_t k = low; k <= high; ++k) {
            const int32_t before = k == low ? high : k - 1, after = k == high ? low : k + 1;
            corners_[static_cast<size_t>(k)].prev = forward ? before : after;
            corners_[static_cast<size_t>(k)].next = forward ? after : before;
        }
        ++rings_;
    }
    return true;
}

// A ring that turns round a centre once, every edge turning left as seen from it: the centre sees
// the whole ring, so the ring neither crosses nor touches itself. Such a ring is cut by corners
// that turn left and whose ear lies within the centre's view of its two edges (the centre left of
// the new edge): the ring left keeps the centre's view, and while five or more corners are left
// one of them is such a corner (of the corners whose two edges the centre sees at half a turn or
// more, at most three can be convex). 1 when cut; 0, with nothing cut, when the outline is not seen
// whole from the mean of its corners; -1 should a cut fail all the same.
int Triangulator::CutStar(std::vector<PT_TRIANGLE>& out) {
    std::vector<Corner>& c = corners_;
    const auto m = static_cast<int32_t>(c.size());
    double cx = 0, cy = 0;
    for (const Corner& p : c) {
        cx += p.x;
        cy += p.y;
    }
    cx /= m;
    cy /= m;
    // Whether a corner lies in the upper half turn round the centre: turning left edge by edge,
    // the ring goes round once when it enters that half from the lower one once.
    const auto upper = [cx, cy](const Corner& p) { return p.y > cy || (p.y == cy && p.x > cx); };
    int rounds = 0;
    for (const Corner& a : c) {
        const Corner& b = c[static_cast<size_t>(a.next)];
        if (Orient(cx, cy, a.x, a.y, b.x, b.y) <= 0)
            return 0;
        rounds += !upper(a) && upper(b);
    }
    if (rounds != 1)
        return 0;
    const size_t mark = out.size();
    constexpr int32_t kCut = -2;  // marks a corner cut off
    stack_.resize(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i)
        stack_[static_cast<size_t>(i)] = m - 1 - i;
    int32_t left = m, any = 0;
    while (left > 4) {
        if (stack_.empty()) {
            out.resize(mark);
            return -1;
        }
        const int32_t b = stack_.back();
        stack_.pop_back();
        Corner& cb = c[static_cast<size_t>(b)];
        if (cb.node == kCut)
            continue;
        const int32_t a = cb.prev, d = cb.next;
        Corner& ca = c[static_cast<size_t>(a)];
        Corner& cd = c[static_cast<size_t>(d)];
        if (Orient(ca, cb, cd) <= 0 || Orient(cx, cy, ca.x, ca.y, cd.x, cd.y) <= 0)
            continue;
        Emit(out, ca.position, cb.position, cd.position);
        cb.node = kCut;
        ca.next = d;
        cd.prev = a;
        --left;
        stack_.push_back(a);
        stack_.push_back(d);
        any = a;
    }
    const Corner& q0 = c[static_cast<size_t>(any)];
    const Corner& q1 = c[static_cast<size_t>(q0.next)];
    const Corner& q2 = c[static_cast<size_t>(q1.next)];
    const Corner& q3 = c[static_cast<size_t>(q2.next)];
    if (left == 3) {
        Emit(out, q0.position, q1.position, q2.position);
    } else if (Orient(q0, q1, q2) > 0 && Orient(q2, q3, q0) > 0) {
        Emit(out, q0.position, q1.position, q2.position);
        Emit(out, q2.position, q3.position, q0.position);
    } else if (Orient(q1, q2, q3) > 0 && Orient(q3, q0, q1) > 0) {
        Emit(out, q1.position, q2.position, q3.position);
        Emit(out, q3.position, q0.position, q1.position);
    } else {
        out.resize(mark);
        return -1;
    }
    return 1;
}

int32_t Triangulator::Push(const Corner& c, int32_t below, Chain chain) {
    const Entry entry{c.x, c.y, c.position, below, chain};
    if (freeEntry_ < 0) {
        entries_.push_back(entry);
        return static_cast<int32_t>(entries_.size()) - 1;
    }
    const int32_t e = freeEntry_;
    freeEntry_ = entries_[static_cast<size_t>(e)].below;
    entries_[static_cast<size_t>(e)] = entry;
    return e;
}

// Entry e is no longer on any stack.
void Triangulator::Drop(int32_t e) {
    entries_[static_cast<size_t>(e)].below = freeEntry_;
    freeEntry_ = e;
}

// Corner v joins the piece whose stack has its top at `top`, on the given chain; the new top, or
// -1 where a cut would turn over. The stack holds the corners not yet cut, each turning away from
// the inside of the piece: a corner on the other chain than the top sees all of them, one on the
// same chain cuts off as many as it sees.
int32_t Triangulator::Add(int32_t top, const Corner& v, Chain chain, std::vector<PT_TRIANGLE>& out) {
    const Entry& t = entries_[static_cast<size_t>(top)];
    if (t.below < 0)
        return Push(v, top, chain);
    if (t.chain != chain) {
        if (!Finish(top, v, out, /*ends=*/false))
            return -1;
        return Push(v, top, chain);
    }
    int32_t last = top;
    for (int32_t under = t.below; under >= 0;) {
        const Entry& l = entries_[static_cast<size_t>(last)];
        const Entry& u = entries_[static_cast<size_t>(under)];
        const int turn = Orient(u.x, u.y, l.x, l.y, v.x, v.y);
        if (chain == kLower ? turn <= 0 : turn >= 0)
            break;
        if (chain == kLower)
            Emit(out, u.position, l.position, v.position);
        else
            Emit(out, v.position, l.position, u.position);
        Drop(last);
        last = under;
        under = u.below;
    }
    return Push(v, last, chain);
}

// Corner v sees every corner on the stack from the other side: the triangles of v and each two
// neighbours on the stack. The stack is left with its top alone (dropped too when the piece ends
// at v). False where a triangle would turn over.
bool Triangulator::Finish(int32_t top, const Corner& v, std::vector<PT_TRIANGLE>& out, bool ends) {
    Entry& first = entries_[static_cast<size_t>(top)];
    int32_t below = first.below;
    if (below < 0)
        return false;
    first.below = -1;
    for (const Entry* t = &first; below >= 0;) {
        const Entry& s = entries_[static_cast<size_t>(below)];
        // v below the stack's chain: v, t, s counter-clockwise; above it: s, t, v.
        if (t->chain == kUpper) {
            if (Orient(v.x, v.y, t->x, t->y, s.x, s.y) <= 0)
                return false;
            Emit(out, v.position, t->position, s.position);
        } else {
            if (Orient(s.x, s.y, t->x, t->y, v.x, v.y) <= 0)
                return false;
            Emit(out, s.position, t->position, v.position);
        }
        t = &s;
        const int32_t next = s.below;
        Drop(below);
        below = next;
    }
    if (ends)
        Drop(top);
    return true;
}

// Corner v comes down onto the part of the face above edge `below` (which must have the face above
// it): a piece still open over the part ends at v, v joins the part's piece on its upper chain, and
// `high` (a stack top, or -1) becomes the part's upper piece. False where a cut would turn over.
bool Triangulator::JoinFromAbove(int32_t below, const Corner& v, int32_t high, std::vector<PT_TRIANGLE>& out) {
    if (below < 0 || !run_[below].rightward)
        return false;
    EdgeRun::Node& part = run_[below];
    if (part.high >= 0 && !Finish(part.high, v, out))
        return false;
    if ((part.low = Add(part.low, v, kUpper, out)) < 0)
        return false;
    part.high = high;
    return true;
}

// The corners in the sweep's order, by x and then y. Spread into about one bucket for every two
// corners by x (the buckets keep that order), each bucket then sorted: most hold a few.
void Triangulator::SortEvents() {
    const size_t n = corners_.size();
    const auto before = [](const Event& a, const Event& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    double minX = INFINITY, maxX = -INFINITY;
    for (const Corner& c : corners_) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
    }
    constexpr size_t kFew = 64;  // fewer corners are sorted at once
    const size_t buckets = n / 2;
    const double scale = static_cast<double>(buckets) / (maxX - minX);
    if (n < kFew || !(scale < INFINITY)) {
        events_.resize(n);
        for (size_t i = 0; i < n; ++i)
            events_[i] = Event{corners_[i].x, corners_[i].y, static_cast<int32_t>(i)};
        std::sort(events_.begin(), events_.end(), before);
        return;
    }
    const auto bucket = [&](double x) { return std::min(static_cast<size_t>((x - minX) * scale), buckets - 1); };
    counts_.assign(buckets + 1, 0);
    for (const Corner& c : corners_)
        ++counts_[bucket(c.x) + 1];
    for (size_t b = 1; b <= buckets; ++b)
        counts_[b] += counts_[b - 1];
    events_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Corner& c = corners_[i];
        events_[counts_[bucket(c.x)]++] = Event{c.x, c.y, static_cast<int32_t>(i)};
    }
    // counts_[b] is now where bucket b ends.
    for (size_t b = 0, begin = 0; b < buckets; begin = counts_[b++]) {
        const auto first = events_.begin() + static_cast<ptrdiff_t>(begin);
        const auto last = events_.begin() + static_cast<ptrdiff_t>(counts_[b]);
        if (last - first > 16) {
            std::sort(first, last, before);
            continue;
        }
        for (auto i = first + (first != last); i < last; ++i)
            for (auto j = i; j > first && before(*j, *(j - 1)); --j)
                std::swap(*j, *(j - 1));
    }
}

// The sweep over the corners from left to right. It keeps the edges it crosses in order, and
// cuts the face into triangles on the way: every part of the face between an edge with the face
// above it and the edge above that is a piece that every vertical line meets in one run, cut as
// its corners come (where the face forks round a corner, or two parts of it join at one, pieces
// end and begin along a diagonal to the latest corner met beside it). False, having cut part of
// the face, when contours cross, touch or share a place, or nest other than as an outline round
// holes: the slower way settles such faces.
bool Triangulator::CutSwept(std::vector<PT_TRIANGLE>& out) {
    SortEvents();
    run_.Reset();
    entries_.clear();
    freeEntry_ = -1;
    // A large face's corners, edges and stacks lie all over memory: what a corner's pass will read
    // is asked for a few corners ahead, its corner first, then what the corner leads to.
    constexpr size_t kAhead = 16;
    const size_t ahead = events_.size() >= kManyCorners ? events_.size() : 0;
    for (size_t i = 0; i < events_.size(); ++i) {
        if (i + kAhead < ahead)
            __builtin_prefetch(&corners_[static_cast<size_t>(events_[i + kAhead].corner)]);
        if (i + kAhead / 2 < ahead) {
            const Corner& c = corners_[static_cast<size_t>(events_[i + kAhead / 2].corner)];
            const Corner& before = corners_[static_cast<size_t>(c.prev)];
            const Corner& after = corners_[static_cast<size_t>(c.next)];
            run_.Prefetch(c.node);
            run_.Prefetch(before.node);
            __builtin_prefetch(&corners_[static_cast<size_t>(before.prev)]);
            __builtin_prefetch(&after);
        }
        if (i + kAhead / 4 < ahead) {
            const Corner& c = corners_[static_cast<size_t>(events_[i + kAhead / 4].corner)];
            for (int32_t n : {c.node, corners_[static_cast<size_t>(c.prev)].node})
                if (n >= 0) {
                    const EdgeRun::Node& node = run_[n];
                    run_.Prefetch(node.below);
                    run_.Prefetch(node.above);
                    if (node.low >= 0)
                        __builtin_prefetch(&entries_[static_cast<size_t>(node.low)]);
                }
            run_.Prefetch(corners_[static_cast<size_t>(corners_[static_cast<size_t>(c.prev)].prev)].node);
            run_.Prefetch(corners_[static_cast<size_t>(c.next)].node);
        }
        if (i + 1 < events_.size() && events_[i + 1].x == events_[i].x && events_[i + 1].y == events_[i].y)
            return false;
        if (!Pass(events_[i].corner, out))
            return false;
    }
    return true;
}

// The sweep at corner v: of its two edges, each ends or starts here. False where the face is not
// as CutSwept takes it, or a cut would turn over.
bool Triangulator::Pass(int32_t v, std::vector<PT_TRIANGLE>& out) {
    EdgeRun& run = run_;
    Corner& cv = corners_[static_cast<size_t>(v)];
    const int32_t p = cv.prev, q = cv.next;
    Corner& cp = corners_[static_cast<size_t>(p)];
    Corner& cq = corners_[static_cast<size_t>(q)];
    const bool fromLeft = Before(cp, cv), toLeft = Before(cq, cv);
    // Whether the edge new at v, on the given side of node f's edge, meets that edge: where its
    // other end w lies on that side too, it cannot.
    const auto meets = [&](int32_t f, const Corner& w, int onSide) {
        if (run.Side(f, w.x, w.y) == onSide)
            return false;
        const EdgeRun::Node& e = run[f];
        return Conflict(cv.x, cv.y, w.x, w.y, e.lx, e.ly, e.rx, e.ry);
    };
    // The edges beside v pass it, one below and one above.
    const auto clear = [&](int32_t below, int32_t above) {
        return (below < 0 || run.Side(below, cv.x, cv.y) == 1) && (above < 0 || run.Side(above, cv.x, cv.y) == -1);
    };
    if (fromLeft != toLeft) {
        // The edge arriving from the left goes on as the edge leaving to the right, in its place:
        // v lies on the lower side of the part of the face above it, or on the upper side of the
        // part below it.
        const int32_t n = (fromLeft ? cp : cv).node;
        if (n < 0)
            return false;
        const int32_t below = run[n].below, above = run[n].above;
        if (!clear(below, above))
            return false;
        if (fromLeft) {
            EdgeRun::Node& part = run[n];
            if (part.high >= 0) {
                if (!Finish(part.low, cv, out))
                    return false;
                part.low = part.high;
                part.high = -1;
            }
            if ((part.low = Add(part.low, cv, kLower, out)) < 0)
                return false;
        } else {
            if (!JoinFromAbove(below, cv, -1, out))
                return false;
        }
        const Corner& w = fromLeft ? cq : cp;
        if (fromLeft)
            run.Place(n, cv, cq);
        else
            run.Place(n, cp, cv);
        cv.node = fromLeft ? n : -1;
        cp.node = fromLeft ? -1 : n;
        return !(below >= 0 && meets(below, w, 1)) && !(above >= 0 && meets(above, w, -1));
    }
    const int turn = Orient(cp, cv, cq);
    if (turn == 0)
        return false;  // both edges along one line: they overlap
    if (!fromLeft) {
        // Both edges start here: where v turns left the face opens to the right between them (the
        // edge to q below), else the part of the face round v forks (the edge to q above).
        // The edges the sweep has met among the next few along the ring either way lie near v.
        int32_t near = -1;
        for (int32_t step = 0, back = cp.prev, on = q; step < kNearEdges && near < 0; ++step) {
            const Corner& b = corners_[static_cast<size_t>(back)];
            const Corner& f = corners_[static_cast<size_t>(on)];
            near = b.node >= 0 ? b.node : f.node;
            back = b.prev;
            on = f.next;
        }
        const int32_t above = near >= 0 ? run.LowestNotBelowFrom(near, cv.x, cv.y) : run.LowestNotBelow(cv.x, cv.y);
        const int32_t below = above >= 0 ? run[above].below : run.Last();
        if (above >= 0 && run.Side(above, cv.x, cv.y) == 0)
            return false;
        if (turn > 0 ? below >= 0 && run[below].rightward : below < 0 || !run[below].rightward)
            return false;  // v would lie inside the face, or outside it
        const int32_t first = run.InsertBelow(above);
        const int32_t second = run.InsertBelow(above);
        const int32_t toQ = turn > 0 ? first : second, fromP = turn > 0 ? second : first;
        run.Place(toQ, cv, cq);
        run.Place(fromP, cp, cv);
        cv.node = toQ;
        cp.node = fromP;
        EdgeRun::Node& opened = run[toQ];
        if (turn > 0) {
            opened.low = Push(cv, -1, kBoth);
        } else {
            // The part below v goes on under it, the part above v over it. A corner waiting to be
            // joined by a diagonal splits between them; else the diagonal to the latest corner of
            // the part splits its piece: the piece goes on on the side that corner came from, and
            // a piece of that corner and v begins on the other.
            EdgeRun::Node& part = run[below];
            if (part.high >= 0) {
                opened.low = Add(part.high, cv, kLower, out);
                part.low = Add(part.low, cv, kUpper, out);
                part.high = -1;
            } else {
                const Entry latest = entries_[static_cast<size_t>(part.low)];
                const Corner h = {latest.x, latest.y, latest.position, 0, 0, 0};
                if (latest.chain == kUpper) {
                    part.low = Add(part.low, cv, kUpper, out);
                    opened.low = Push(cv, Push(h, -1, kBoth), kLower);
                } else {
                    opened.low = Add(part.low, cv, kLower, out);
                    part.low = Push(cv, Push(h, -1, kBoth), kUpper);
                }
            }
            if (opened.low < 0 || part.low < 0)
                return false;
        }
        const Corner& wLow = turn > 0 ? cq : cp;
        const Corner& wHigh = turn > 0 ? cp : cq;
        return !(below >= 0 && meets(below, wLow, 1)) && !(above >= 0 && meets(above, wHigh, -1));
    }
    // Both edges end here: where v turns left the part of the face between them closes (the edge
    // from p below), else the parts below and above v join at it (the edge from p above).
    const int32_t fromP = cp.node, toQ = cv.node;
    if (fromP < 0 || toQ < 0)
        return false;
    const int32_t lowest = turn > 0 ? fromP : toQ, highest = turn > 0 ? toQ : fromP;
    if (run[lowest].above != highest)
        return false;
    const int32_t below = run[lowest].below, above = run[highest].above;
    if (!clear(below, above))
        return false;
    EdgeRun::Node& closing = run[fromP];
    int32_t upper = -1;  // the piece above v that goes on
    if (turn > 0) {
        if (!Finish(closing.low, cv, out) || (closing.high >= 0 && !Finish(closing.high, cv, out)))
            return false;
    } else {
        if (closing.high >= 0) {
            if (!Finish(closing.low, cv, out))
                return false;
            upper = Add(closing.high, cv, kLower, out);
        } else {
            upper = Add(closing.low, cv, kLower, out);
        }
        if (upper < 0)
            return false;
    }
    run.Erase(fromP);
    run.Erase(toQ);
    cp.node = cv.node = -1;
    if (turn < 0 && !JoinFromAbove(below, cv, upper, out))
        return false;
    if (below >= 0 && above >= 0) {
        const EdgeRun::Node& a = run[below];
        const EdgeRun::Node& b = run[above];
        return !Conflict(a.lx, a.ly, a.rx, a.ry, b.lx, b.ly, b.rx, b.ry);
    }
    return true;
}
Vertex* Triangulator::NewVertex(double x, double y, int32_t position) {
    Vertex* v = pool_.New();
    *v = Vertex{x, y, nullptr, nullptr, position, pool_.Count() - 1, -1, -1, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, 0, false, false};
    return v;
}

// A corner at the place of `corner` put into the ring after `tail`, inside the edge from it.
Vertex* Triangulator::InsertAfter(Vertex* tail, const Vertex* corner) {
    Vertex* v = NewVertex(corner->x, corner->y, corner->position);
    v->prev = tail;
    v->next = tail->next;
    tail->next->prev = v;
    tail->next = v;
    return v;
}

// The contour as a closed ring turning the asked way, without repeated corners: a point equal to
// the one before it (the last point to the first, too) is passed over, as its zero-length edge
// would make the corners beside it flat and never ears. Null when fewer than three points are
// left, or when they all lie on one line: such a contour encloses nothing.
Vertex* Triangulator::Ring(int32_t start, int32_t count, bool counterClockwise) {
    const double* points = scaled_.data() + 2 * static_cast<int64_t>(start);
    double area = 0;
    for (int32_t i = 0, j = count - 1; i < count; j = i++)
        area += (points[2 * j] - points[2 * i]) * (points[2 * j + 1] + points[2 * i + 1]);
    // area > 0: counter-clockwise in a y-up frame.
    const bool reverse = counterClockwise != (area > 0);
    const VertexPool::Mark mark = pool_.Here();
    const size_t ordered = order_.size();
    Vertex* first = nullptr;
    Vertex* last = nullptr;
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = reverse ? count - 1 - k : k;
        const double x = points[2 * i], y = points[2 * i + 1];
        if (last && last->x == x && last->y == y)
            continue;
        Vertex* v = NewVertex(x, y, start + i);
        ++kept;
        if (first) {
            last->next = v;
            v->prev = last;
        } else {
            first = v;
        }
        last = v;
        order_.push_back(v);
    }
    while (kept > 1 && SamePlace(last, first)) {
        last = last->prev;
        --kept;
        order_.pop_back();
        pool_.Pop();
    }
    bool flat = true;
    for (const Vertex* v = kept >= 3 ? first->next->next : nullptr; v && flat; v = v == last ? nullptr : v->next)
        flat = Orient(first, first->next, v) == 0;
    if (flat) {
        pool_.Back(mark);
        order_.resize(ordered);
        return nullptr;
    }
    last->next = first;
    first->prev = last;
    return first;
}

// The contours as rings of vertices for the slower way: the outline counter-clockwise, the holes
// clockwise. False when the outline encloses nothing.
bool Triangulator::Build(const int32_t* sizes, int32_t contours) {
    pool_.Reset();
    order_.clear();
    rings_ = 0;
    outer_ = Ring(0, sizes[0], true);
    if (!outer_)
        return false;
    int32_t start = sizes[0];
    for (int32_t i = 1; i < contours; ++i) {
        if (sizes[i] >= 3)
            Ring(start, sizes[i], false);
        start += sizes[i];
    }
    return true;
}

// The sweep over every edge of the rings, left to right: false when two edges cross or overlap.
// A corner lying inside another edge splits that edge there, and every place that more than one
// corner shares is joined again (Rejoin). Only edges next to each other where the sweep stands
// are compared, so the cost grows as n log n.
bool Triangulator::Sweep() {
    for (int repaired = 0;; ++repaired) {
        std::vector<std::pair<Vertex*, const Vertex*>> near;
        if (SweepOnce(&near))
            return true;
        if (near.empty() || repaired == kMaxRepairs)
            return false;
        // Each corner goes into the edge it lies across by a hair, in order along the edge, and
        // the sweep starts again.
        std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
            return a.first->id < b.first->id || (a.first == b.first && AlongEdge(a.first, a.second, b.second));
        });
        near.erase(std::unique(near.begin(), near.end()), near.end());
        Vertex* tail = nullptr;
        for (size_t i = 0; i < near.size(); ++i) {
            auto [e, corner] = near[i];
            if (i == 0 || near[i - 1].first != e)
                tail = e;
            tail = InsertAfter(tail, corner);
            order_.push_back(tail);
        }
    }
}

// Whether corner p comes before corner q going along the edge from e to its next corner.
bool AlongEdge(const Vertex* e, const Vertex* p, const Vertex* q) {
    const bool alongX = e->x != e->next->x;
    const bool up = alongX ? e->x < e->next->x : e->y < e->next->y;
    const double tp = alongX ? p->x : p->y, tq = alongX ? q->x : q->y;
    return up ? tp < tq : tp > tq;
}

// The corner of one edge nearest to the other edge's line when the two cross by no more than the
// tolerance: that edge and the corner; otherwise nulls.
std::pair<Vertex*, const Vertex*> Triangulator::NearTouch(Vertex* e, Vertex* f) const {
    std::pair<Vertex*, const Vertex*> best = {nullptr, nullptr};
    double nearest = tolerance_;
    for (auto [edge, other] : {std::pair{e, f}, std::pair{f, e}}) {
        const double dx = edge->next->x - edge->x, dy = edge->next->y - edge->y;
        const double length = std::sqrt(dx * dx + dy * dy);
        for (const Vertex* q : {other, other->next}) {
            const double distance = std::fabs(dx * (q->y - edge->y) - dy * (q->x - edge->x)) / length;
            if (distance <= nearest) {
                nearest = distance;
                best = {edge, q};
            }
        }
    }
    return best;
}

bool Triangulator::SweepOnce(std::vector<std::pair<Vertex*, const Vertex*>>* near) {
    std::sort(order_.begin(), order_.end(), [](const Vertex* a, const Vertex* b) {
        return Before(a, b) || (!Before(b, a) && a->id < b->id);
    });
    std::pmr::unsynchronized_pool_resource memory;
    std::pmr::set<Vertex*, EdgeOrder> status(&memory);
    struct Touch {
        Vertex* edge;    // the edge from it to its next corner
        size_t place;    // the first of the corners inside it, in order_
    };
    std::vector<Touch> touches;
    std::vector<std::pair<size_t, size_t>> places;  // runs of order_ at one place
    using Slot = std::pmr::set<Vertex*, EdgeOrder>::iterator;
    std::vector<Slot> slots(static_cast<size_t>(pool_.Count()), status.end());  // where each edge stands, by its first corner
    const auto through = [](const Vertex* e, const Place& p) { return Orient(LeftEnd(e), RightEnd(e), p) == 0; };
    const auto clash = [&](Slot a, Slot b) {
        if (!Conflict(*a, *b))
            return false;
        const bool overlap = Orient(*a, (*a)->next, *b) == 0 && Orient(*a, (*a)->next, (*b)->next) == 0;
        const auto touch = overlap ? std::pair<Vertex*, const Vertex*>{nullptr, nullptr} : NearTouch(*a, *b);
        if (touch.first)
            near->push_back(touch);
        return true;
    };
    // Whether the edge at a clashes with either neighbour.
    const auto clashesAround = [&](Slot a) {
        return (a != status.begin() && clash(std::prev(a), a)) || (std::next(a) != status.end() && clash(a, std::next(a)));
    };
    for (size_t i = 0; i < order_.size();) {
        size_t j = i + 1;
        while (j < order_.size() && !Before(order_[i], order_[j]))
            ++j;
        const Place here = {order_[i]->x, order_[i]->y};
        if (j == i + 1) {
            // A corner alone at its place, no other edge through it: the common case, in a step
            // or two of the tree.
            Vertex* v = order_[i];
            Vertex* edges[2] = {v, v->prev};  // leaving, arriving
            const bool ends[2] = {Before(v->next, v), Before(v->prev, v)};
            if (ends[0] != ends[1]) {
                Vertex* ending = ends[0] ? edges[0] : edges[1];
                Vertex* starting = ends[0] ? edges[1] : edges[0];
                const Slot at = slots[static_cast<size_t>(ending->id)];
                const bool alone = (at == status.begin() || !through(*std::prev(at), here)) &&
                                   (std::next(at) == status.end() || !through(*std::next(at), here));
                if (alone) {
                    const Slot hint = status.erase(at);
                    const Slot placed = status.insert(hint, starting);
                    slots[static_cast<size_t>(starting->id)] = placed;
                    if (clashesAround(placed))
                        return false;
                    i = j;
                    continue;
                }
            } else if (!ends[0]) {
                Slot above = status.lower_bound(here);
                if (above == status.end() || !through(*above, here)) {
                    for (Vertex* e : edges)
                        slots[static_cast<size_t>(e->id)] = status.insert(above, e);
                    const Slot a = slots[static_cast<size_t>(edges[0]->id)], b = slots[static_cast<size_t>(edges[1]->id)];
                    if (clashesAround(a) || clashesAround(b))
                        return false;
                    i = j;
                    continue;
                }
            } else {
                Slot a = slots[static_cast<size_t>(edges[0]->id)], b = slots[static_cast<size_t>(edges[1]->id)];
                if (EdgeBelow(*b, *a))
                    std::swap(a, b);
                const bool alone = std::next(a) == b && (a == status.begin() || !through(*std::prev(a), here)) &&
                                   (std::next(b) == status.end() || !through(*std::next(b), here));
                if (alone) {
                    status.erase(a);
                    const Slot after = status.erase(b);
                    if (after != status.begin() && after != status.end() && clash(std::prev(after), after))
                        return false;
                    i = j;
                    continue;
                }
            }
        }
        auto it = status.lower_bound(here);
        const auto end = status.upper_bound(here);
        while (it != end) {
            Vertex* e = *it;
            if (RightEnd(e)->x == here.x && RightEnd(e)->y == here.y) {
                it = status.erase(it);
            } else {
                touches.push_back({e, i});
                ++it;
            }
        }
        for (size_t k = i; k < j; ++k) {
            Vertex* v = order_[k];
            if (Before(v, v->next))
                slots[static_cast<size_t>(v->id)] = status.insert(v).first;
            if (Before(v, v->prev))
                slots[static_cast<size_t>(v->prev->id)] = status.insert(v->prev).first;
        }
        // The edges through this place, and one on either side: the only pairs that became
        // neighbours here.
        auto first = status.lower_bound(here);
        auto last = status.upper_bound(here);
        if (first != status.begin())
            --first;
        if (last != status.end())
            ++last;
        for (auto a = first; a != last;) {
            auto b = std::next(a);
            if (b == last)
                break;
            if (clash(a, b))
                return false;
            a = b;
        }
        if (j - i > 1)
            places.emplace_back(i, j);
        i = j;
    }
    if (!near->empty())
        return false;
    // Each edge with corners inside it gets a corner at each, in order along it.
    std::sort(touches.begin(), touches.end(), [this](const Touch& a, const Touch& b) {
        if (a.edge != b.edge)
            return a.edge->id < b.edge->id;
        return AlongEdge(a.edge, order_[a.place], order_[b.place]);
    });
    // The corners of each place that more than one shares.
    std::vector<std::vector<Vertex*>> shared;
    std::vector<int32_t> groupAt(order_.size(), -1);
    for (const auto& [start, end] : places) {
        groupAt[start] = static_cast<int32_t>(shared.size());
        shared.emplace_back(order_.begin() + static_cast<ptrdiff_t>(start), order_.begin() + static_cast<ptrdiff_t>(end));
    }
    Vertex* lastEdge = nullptr;
    Vertex* tail = nullptr;
    for (const Touch& touch : touches) {
        if (touch.edge != lastEdge) {
            lastEdge = touch.edge;
            tail = touch.edge;
        }
        Vertex* v = tail = InsertAfter(tail, order_[touch.place]);
        if (groupAt[touch.place] < 0) {
            groupAt[touch.place] = static_cast<int32_t>(shared.size());
            shared.push_back({order_[touch.place]});
        }
        shared[static_cast<size_t>(groupAt[touch.place])].push_back(v);
    }
    for (auto& group : shared)
        if (!Rejoin(group))
            return false;
    return true;
}

// The corners at one place get new partners: round the place, every edge leaving it is followed
// (counter-clockwise) by an edge arriving, and the face lies between the two, so the corner of the
// arriving edge now leaves by the edge before it. False when edges round the place do not take
// turns leaving and arriving: contours crossing each other there.
bool Triangulator::Rejoin(std::vector<Vertex*>& corners) const {
    const Vertex* o = corners.front();
    struct Spoke {
        Vertex* to;
        Vertex* corner;
        bool leaving;
    };
    std::vector<Spoke> spokes;
    for (Vertex* v : corners) {
        v->shared = true;
        spokes.push_back({v->next, v, true});
        spokes.push_back({v->prev, v, false});
    }
    // Counter-clockwise from the direction of +x.
    const auto upper = [o](const Vertex* p) { return p->y > o->y || (p->y == o->y && p->x > o->x); };
    std::sort(spokes.begin(), spokes.end(), [&](const Spoke& a, const Spoke& b) {
        const bool ua = upper(a.to), ub = upper(b.to);
        if (ua != ub)
            return ua;
        return Orient(o, a.to, b.to) > 0;
    });
    const size_t n = spokes.size();
    for (size_t i = 0; i < n; ++i) {
        const Spoke& a = spokes[i];
        const Spoke& b = spokes[(i + 1) % n];
        if (a.leaving == b.leaving)
            return false;
        if (upper(a.to) == upper(b.to) && Orient(o, a.to, b.to) == 0)
            return false;  // two edges along one direction
    }
    for (size_t i = 0; i < n; ++i) {
        const Spoke& a = spokes[i];
        if (!a.leaving)
            continue;
        Vertex* arriving = spokes[(i + 1) % n].corner;
        arriving->next = a.to;
        a.to->prev = arriving;
    }
    return true;
}

// The ring through b taken out at a: a and b are doubled, and the two rings become one that runs
// a -> b ... b' -> a' ... a.
Vertex* Triangulator::Split(Vertex* a, Vertex* b) {
    Vertex* a2 = NewVertex(a->x, a->y, a->position);
    Vertex* b2 = NewVertex(b->x, b->y, b->position);
    a->shared = a2->shared = b->shared = b2->shared = true;
    a2->twin = a->twin;
    a->twin = a2;
    b2->twin = b->twin;
    b->twin = b2;
    Vertex* an = a->next;
    Vertex* bp = b->prev;
    a->next = b;
    b->prev = a;
    a2->next = an;
    an->prev = a2;
    b2->next = a2;
    a2->prev = b2;
    bp->next = b2;
    b2->prev = bp;
    return b2;
}

// Whether the bridge from h to m meets an edge of the rings or of h's hole anywhere but at its
// own ends.
bool Triangulator::Blocked(const Vertex* h, const Vertex* m, const std::vector<Vertex*>& pieces) const {
    const double x0 = std::min(h->x, m->x), x1 = std::max(h->x, m->x);
    const double y0 = std::min(h->y, m->y), y1 = std::max(h->y, m->y);
    const auto meets = [&](const Vertex* ring) {
        const Vertex* p = ring;
        do {
            const Vertex* q = p->next;
            // An edge wholly beside the bridge's box cannot meet it.
            const bool apart = (p->x < x0 && q->x < x0) || (p->x > x1 && q->x > x1) || (p->y < y0 && q->y < y0) ||
                               (p->y > y1 && q->y > y1);
            if (!apart && SegmentsMeet(h, m, p, q))
                return true;
            p = p->next;
        } while (p != ring);
        return false;
    };
    return meets(h) || std::any_of(pieces.begin(), pieces.end(), meets);
}

// The corner of the rings that the hole's leftmost point h joins. A ray from h to the left meets
// the nearest edge at a hit point; that edge's end with the smaller x, never right of h, is the
// candidate m. Any corner inside the triangle of h, the hit and m would block the bridge h -> m,
// and the one nearest in angle to the ray is free of that; so among m and the corners in that
// triangle the bridge goes to the one at the smallest angle from the ray, the nearer of two on one
// line. A place the rings pass more than once counts only through the corner whose wedge holds
// the bridge. Every test of a side is exact; only which edge the ray meets first is decided on
// rounded crossings, so where two crossings lie too close to tell apart the bridge is checked
// against every edge, and should it cross one the nearest corner that sees h is taken.
Vertex* Triangulator::BridgeFrom(Vertex* h, const std::vector<Vertex*>& pieces) {
    const double hx = h->x, hy = h->y;
    double hitX = -std::numeric_limits<double>::infinity(), runnerUp = hitX;
    Vertex* hitVertex = nullptr;  // a corner on the ray, or
    Vertex* hitEdge = nullptr;    // the edge from it to its next, crossing the ray between its ends
    for (Vertex* ring : pieces) {
        Vertex* p = ring;
        do {
            Vertex* q = p->next;
            double x = -std::numeric_limits<double>::infinity();
            Vertex* vertex = nullptr;
            Vertex* edge = nullptr;
            if (p->y == hy && p->x <= hx) {
                x = p->x;
                vertex = p;
            } else if ((p->y < hy) != (q->y < hy) && p->y != hy && q->y != hy) {
                // h lies right of the edge turned upward exactly when the crossing lies left of it.
                const int side = p->y < q->y ? Orient(p, q, h) : Orient(q, p, h);
                if (side <= 0) {
                    x = side == 0 ? hx : std::min(hx, p->x + (hy - p->y) * (q->x - p->x) / (q->y - p->y));
                    edge = p;
                }
            }
            if (vertex || edge) {
                // A corner wins a tie with an edge through it.
                if (x > hitX || (x == hitX && vertex && !hitVertex)) {
                    runnerUp = hitX;
                    hitX = x;
                    hitVertex = vertex;
                    hitEdge = edge;
                } else if (x > runnerUp && !(vertex && hitVertex && SamePlace(vertex, hitVertex))) {
                    runnerUp = x;
                }
            }
            p = q;
        } while (p != ring);
    }
    if (!hitVertex && !hitEdge)
        return nullptr;
    Vertex* best = nullptr;
    if (hitVertex) {
        // Nothing lies on the ray between h and the corner: it would have been met first.
        for (Vertex* ring : pieces) {
            Vertex* p = ring;
            do {
                if (SamePlace(p, hitVertex) && SectorHolds(p, h)) {
                    best = p;
                    break;
                }
                p = p->next;
            } while (p != ring);
            if (best)
                break;
        }
    } else {
        Vertex* lo = hitEdge->y < hitEdge->next->y ? hitEdge : hitEdge->next;
        Vertex* hi = lo == hitEdge ? hitEdge->next : hitEdge;
        Vertex* m = hitEdge->x < hitEdge->next->x ? hitEdge : hitEdge->next;
        // The triangle lies on m's side of the ray, on h's side of the hit edge (to the right of
        // it turned upward) and on the ray's side of the line from m to h; `up` turns the tests
        // for a triangle below the ray into those for one above it.
        const int up = m->y > hy ? 1 : -1;
        const auto inTriangle = [&](const Vertex* v) {
            return (up > 0 ? v->y >= hy : v->y <= hy) && v->x < hx && v->x >= m->x && Orient(lo, hi, v) <= 0 &&
                   Orient(m, h, v) * up <= 0;
        };
        for (Vertex* ring : pieces) {
            Vertex* p = ring;
            do {
                if (inTriangle(p) && SectorHolds(p, h)) {
                    // Nearer the ray in angle: between the ray and the line from h to the best so far.
                    const int turn = best ? Orient(h, best, p) * up : 1;
                    if (turn > 0 || (turn == 0 && p->x > best->x))
                        best = p;
                }
                p = p->next;
            } while (p != ring);
        }
    }
    const bool close = hitX - runnerUp <= 1e-9 * (std::fabs(hx) + std::fabs(hitX) + (hx - hitX));
    if (best && !(close && Blocked(h, best, pieces)))
        return best;
    return NearestSeen(h, pieces);
}

// A corner that sees h, among the kMaxSeenTried nearest, the nearest first: for input whose
// rounding leaves the ray's answer blocked. Null when none does.
Vertex* Triangulator::NearestSeen(Vertex* h, const std::vector<Vertex*>& pieces) const {
    std::vector<std::pair<double, Vertex*>> byDistance;
    for (Vertex* ring : pieces) {
        Vertex* p = ring;
        do {
            const double dx = p->x - h->x, dy = p->y - h->y;
            byDistance.emplace_back(dx * dx + dy * dy, p);
            p = p->next;
        } while (p != ring);
    }
    const size_t tried = std::min(byDistance.size(), kMaxSeenTried);
    std::partial_sort(byDistance.begin(), byDistance.begin() + static_cast<ptrdiff_t>(tried), byDistance.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < tried; ++i) {
        Vertex* v = byDistance[i].second;
        if (!SamePlace(v, h) && SectorHolds(v, h) && !Blocked(h, v, pieces))
            return v;
    }
    return nullptr;
}

// Holes are joined from left to right by their leftmost points, so a ray to the left meets only
// the rings round them and holes joined before. False when a hole has no ring round it.
bool Triangulator::JoinHoles(std::vector<Vertex*>& pieces, std::vector<Vertex*>& holes) {
    for (Vertex*& hole : holes) {
        Vertex* left = hole;
        Vertex* p = hole;
        do {
            if (Before(p, left))
                left = p;
            p = p->next;
        } while (p != hole);
        hole = left;
    }
    std::sort(holes.begin(), holes.end(), [](const Vertex* a, const Vertex* b) { return Before(a, b); });
    for (Vertex* hole : holes) {
        Vertex* bridge = BridgeFrom(hole, pieces);
        if (!bridge)
            return false;
        Split(bridge, hole);
    }
    return true;
}

// relax 0: a corner on the triangle's boundary blocks the ear; 1: only one strictly inside does;
// 2: any convex corner is an ear; 3: any corner is. A corner at the place of one of the ear's
// corners lies in a wedge of its own; the ear keeps out of it when its diagonal leaves both its
// ends inside their own wedges. Only reflex corners are kept in the grid: any other corner in the
// ear means a reflex one in it too, but for a run of corners along the diagonal itself.
bool Triangulator::IsEar(Vertex* ear, int relax) {
    found_ = nullptr;
    const Vertex* a = ear->prev;
    const Vertex* c = ear->next;
    if (relax < 3 && Orient(a, ear, c) <= 0)
        return false;
    if (relax >= 2)
        return true;
    if ((a->shared && !SectorHolds(a, c)) || (c->shared && !SectorHolds(c, a)))
        return false;

    const double x0 = std::min({a->x, ear->x, c->x}), x1 = std::max({a->x, ear->x, c->x});
    const double y0 = std::min({a->y, ear->y, c->y}), y1 = std::max({a->y, ear->y, c->y});
    const int least = relax ? 1 : 0;
    const auto blocks = [&](const Vertex* p) {
        if (p->x < x0 || p->x > x1 || p->y < y0 || p->y > y1 || SamePlace(p, a) || SamePlace(p, ear) || SamePlace(p, c))
            return false;
        return Orient(a, ear, p) >= least && Orient(ear, c, p) >= least && Orient(c, a, p) >= least;
    };
    // The corner that blocked it last time most often still does, and asking it first spares a
    // search.
    if (ear->blocker && ear->blocker->cell >= 0 && blocks(ear->blocker)) {
        found_ = const_cast<Vertex*>(ear->blocker);
        return false;
    }
    const Vertex* found = nullptr;
    const auto remember = [&](const Vertex* p) {
        if (!blocks(p))
            return false;
        found = p;
        return true;
    };
    if (!reflex_.Any(a, ear, c, remember) && relax == 0) {
        // Without a reflex corner in the ear, a corner on the diagonal runs along it from one of
        // its ends: the ring would fold back over the new edge.
        const auto onDiagonal = [&](const Vertex* p) {
            return !SamePlace(p, a) && !SamePlace(p, c) && Orient(a, c, p) == 0 && std::min(a->x, c->x) <= p->x &&
                   p->x <= std::max(a->x, c->x) && std::min(a->y, c->y) <= p->y && p->y <= std::max(a->y, c->y);
        };
        if (onDiagonal(c->next) || onDiagonal(a->prev))
            found = c->next;
    }
    found_ = found && found->cell >= 0 ? const_cast<Vertex*>(found) : nullptr;
    return !found;
}

// Corner v waits for p, which kept it from being an ear, to leave the grid.
void Triangulator::Wait(Vertex* v, Vertex* p) {
    Unwait(v);
    v->blocker = p;
    v->nextWaiting = p->firstWaiting;
    v->prevWaiting = nullptr;
    if (p->firstWaiting)
        p->firstWaiting->prevWaiting = v;
    p->firstWaiting = v;
}

void Triangulator::Unwait(Vertex* v) {
    if (!v->blocker)
        return;
    if (v->prevWaiting)
        v->prevWaiting->nextWaiting = v->nextWaiting;
    else
        const_cast<Vertex*>(v->blocker)->firstWaiting = v->nextWaiting;
    if (v->nextWaiting)
        v->nextWaiting->prevWaiting = v->prevWaiting;
    v->blocker = nullptr;
    v->prevWaiting = v->nextWaiting = nullptr;
}

// Cuts ears until two corners are left, the ear with the shortest diagonal first: small ears
// near each other go before long ones across the ring, and a long ear is mostly tried when the
// reflex corners round it have gone. A corner that is no ear is tried again when a neighbour is
// cut or when the reflex corner that blocked it leaves the grid. When no corner is left to try
// the test is relaxed step by step, the last step taking any corner, so the loop always ends with
// n - 2 triangles.
void Triangulator::Clip(Vertex* start, std::vector<PT_TRIANGLE>& out) {
    std::vector<Vertex*> reflex;
    int64_t count = 0;
    Vertex* p = start;
    do {
        p->cell = -1;
        p->blocker = nullptr;
        p->firstWaiting = p->prevWaiting = p->nextWaiting = nullptr;
        if (Orient(p->prev, p, p->next) < 0)
            reflex.push_back(p);
        ++count;
        p = p->next;
    } while (p != start);
    reflex_.Build(reflex, start, reflex.size());
    struct Candidate {
        double diagonal;  // squared
        Vertex* corner;
        uint32_t stamp;
        bool operator<(const Candidate& o) const { return diagonal > o.diagonal; }
    };
    std::vector<Candidate> queue;
    const auto offer = [&queue](Vertex* v) {
        const double dx = v->next->x - v->prev->x, dy = v->next->y - v->prev->y;
        queue.push_back({dx * dx + dy * dy, v, ++v->stamp});
        std::push_heap(queue.begin(), queue.end());
    };
    // A corner leaving the grid lets the corners waiting for it be tried again.
    const auto leave = [&](Vertex* v) {
        reflex_.Remove(v);
        while (Vertex* w = v->firstWaiting) {
            Unwait(w);
            offer(w);
        }
    };
    const auto offerAll = [&](Vertex* from) {
        Vertex* q = from;
        do {
            offer(q);
            q = q->next;
        } while (q != from);
    };
    offerAll(start);
    Vertex* any = start;
    int relax = 0;
    while (count > 2) {
        if (queue.empty()) {
            relax = std::min(relax + 1, 3);
            offerAll(any);
            continue;
        }
        std::pop_heap(queue.begin(), queue.end());
        const Candidate top = queue.back();
        queue.pop_back();
        Vertex* ear = top.corner;
        if (ear->cut || ear->stamp != top.stamp)
            continue;
        if (!IsEar(ear, relax)) {
            if (found_)
                Wait(ear, found_);
            continue;
        }
        Vertex* prev = ear->prev;
        Vertex* next = ear->next;
        out.push_back(PT_TRIANGLE{{prev->position, ear->position, next->position}, 0, nullptr});
        prev->next = next;
        next->prev = prev;
        ear->cut = true;
        --count;
        Unwait(ear);
        if (ear->cell >= 0)
            leave(ear);
        for (Vertex* v : {prev, next})
            if (v->cell >= 0 && Orient(v->prev, v, v->next) >= 0)
                leave(v);
        if (count > 2) {
            offer(prev);
            offer(next);
        }
        any = prev;
        relax = 0;
    }
}

// The slower way, for faces whose contours touch, share places or cross: the sweep settles where
// they meet (or refuses them), holes are joined by bridges and ears are cut. The rings are made
// anew from the scaled points.
bool Triangulator::Settle(std::vector<PT_TRIANGLE>& out) {
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const Vertex* v : order_) {
        minX = std::min(minX, v->x);
        maxX = std::max(maxX, v->x);
        minY = std::min(minY, v->y);
        maxY = std::max(maxY, v->y);
    }
    tolerance_ = kTouchTolerance * std::max(maxX - minX, maxY - minY);
    if (!Sweep())
        return false;
    // The rings as the sweep left them: those turning counter-clockwise are pieces of the face,
    // the others holes in them.
    std::vector<Vertex*> pieces, holes;
    std::vector<char> seen(static_cast<size_t>(pool_.Count()), 0);
    // Areas are summed from the outline's first corner, so that a face far from the origin keeps
    // its digits.
    const double ox = outer_->x, oy = outer_->y;
    const auto twiceArea = [](const double* a, const double* b, const double* c) {
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    };
    double faceArea = 0, scale = 0;
    for (Vertex* v : order_) {
        if (seen[static_cast<size_t>(v->id)])
            continue;
        double area = 0;
        Vertex* p = v;
        do {
            seen[static_cast<size_t>(p->id)] = 1;
            const double term = (p->x - ox) * (p->next->y - oy) - (p->next->x - ox) * (p->y - oy);
            area += term;
            scale += std::fabs(term);
            p = p->next;
        } while (p != v);
        faceArea += area;
        if (area > 0)
            pieces.push_back(v);
        else if (area < 0)
            holes.push_back(v);
        else
            return false;
    }
    if (pieces.empty() || (!holes.empty() && !JoinHoles(pieces, holes)))
        return false;
    for (Vertex* piece : pieces)
        Clip(piece, out);
    // A face whose contours neither cross nor overlap is cut with every triangle turning its way
    // and covering it once: a triangle turned over, or more area than the face has, means
    // contours that meet where no cut can honour them (a hole outside the face, holes in holes).
    double cut = 0;
    for (const PT_TRIANGLE& t : out) {
        const double* a = scaled_.data() + 2 * static_cast<size_t>(t.corner[0]);
        const double* b = scaled_.data() + 2 * static_cast<size_t>(t.corner[1]);
        const double* c = scaled_.data() + 2 * static_cast<size_t>(t.corner[2]);
        if (Orient(a[0], a[1], b[0], b[1], c[0], c[1]) < 0)
            return false;
        const double term = twiceArea(a, b, c);
        cut += term;
        scale += term;
    }
    // Both sums are rounded, each term by a few units in the last place of the largest.
    const double slack = std::max(1e-9, 8.0 * static_cast<double>(order_.size()) * 0x1p-52);
    if (std::fabs(cut - faceArea) > slack * scale)
        return false;
    return !out.empty();
}

bool Triangulator::Run(const double* points, const int32_t* sizes, int32_t contours, std::vector<PT_TRIANGLE>& out) {
    int64_t total = 0;
    for (int32_t i = 0; i < contours; ++i) {
        if (sizes[i] < (i == 0 ? 3 : 1))
            return false;
        total += sizes[i];
    }
    if (total > kMaxPoints)
        return false;
    Trim(total);
    double largest = 0;
    for (int64_t i = 0; i < 2 * total; ++i) {
        if (!std::isfinite(points[i]))
            return false;
        largest = std::max(largest, std::fabs(points[i]));
    }
    if (largest == 0)
        return false;
    // A power of two scales exactly: every test of a side answers as it would on the given points.
    // Tiny points need a factor larger than a double holds: it is applied in two steps, each
    // exact as the points grow.
    const int shift = kScaledExponent - std::ilogb(largest);
    const int half = shift > std::numeric_limits<double>::max_exponent - 1 ? shift / 2 : 0;
    const double first = std::ldexp(1.0, shift - half), second = std::ldexp(1.0, half);
    out.reserve(static_cast<size_t>(total + 2 * static_cast<int64_t>(contours)));
    if (!Gather(points, sizes, contours, first, second))
        return false;
    const int star = rings_ == 1 ? CutStar(out) : 0;
    if (star > 0 || (star == 0 && CutSwept(out)))
        return true;
    out.clear();
    scaled_.resize(static_cast<size_t>(2 * total));
    for (size_t i = 0; i < scaled_.size(); ++i)
        scaled_[i] = points[i] * first * second;
    return Build(sizes, contours) && Settle(out);
}

// The working memory of a face far larger than this one, and larger than kKeptCorners, goes
// back; that of faces about as large stays for the next call.
void Triangulator::Trim(int64_t corners) {
    const size_t keep = std::max(kKeptCorners, 4 * static_cast<size_t>(corners));
    if (corners_.capacity() <= keep)
        return;
    pool_.Trim(keep);
    std::vector<double>().swap(scaled_);
    std::vector<Corner>().swap(corners_);
    std::vector<Event>().swap(events_);
    std::vector<uint32_t>().swap(counts_);
    run_.Reset();
    std::vector<Entry>().swap(entries_);
    std::vector<int32_t>().swap(stack_);
    std::vector<Vertex*>().swap(order_);
}

std::vector<PT_TRIANGLE> g_answer;  // the answer lives until the next call

}  // namespace

extern "C" PT_TRIANGLE* PT_TriangulatePolygons(const double* points, const int32_t* sizes, int32_t holes,
                                               int32_t* success) {
    if (success)
        *success = 0;
    g_answer.clear();
    if (!points || !sizes || holes < 0 || holes >= INT32_MAX)
        return nullptr;
    // Each thread keeps its own working memory from call to call (reached through a pointer, so
    // that the work does not look its thread's storage up at every step).
    thread_local std::unique_ptr<Triangulator> kept;
    bool cut = false;
    try {
        if (!kept)
            kept = std::make_unique<Triangulator>();
        cut = kept->Run(points, sizes, holes + 1, g_answer);
    } catch (const std::bad_alloc&) {
        cut = false;
    }
    if (!cut) {
        g_answer.clear();
        return nullptr;
    }
    for (size_t i = 0; i + 1 < g_answer.size(); ++i)
        g_answer[i].next = &g_answer[i + 1];
    if (success)
        *success = 1;
    return g_answer.data();
}
