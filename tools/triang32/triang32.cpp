// Ear clipping of polygons with holes, in four steps:
// - A sweep from left to right over every edge refuses contours that cross themselves or each
//   other, and finds each corner that lies inside another edge; that edge gets a corner there.
// - Where contours meet at one place (a hole touching the outline or another hole, a contour
//   touching itself), the rings are joined again there: each corner at the place gets the pair of
//   edges that bound one wedge of the face, so the corners sharing a place are told apart by their
//   wedges. A hole touching the outline becomes part of it; a face that a touch cuts in two
//   becomes two rings.
// - Each hole left is joined to a ring round it by a bridge from its leftmost point to a corner the
//   point sees.
// - Ears are cut one by one, the shortest diagonal first. Only reflex corners can lie in an ear, so
//   only those are kept in a grid of buckets whose query follows the ear row by row, and a corner
//   leaves it as it turns convex; a corner that is no ear waits for its neighbours to change or for
//   the reflex corner in its way to leave the grid.
#include "triang32.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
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

struct Vertex {
    double x, y;
    int32_t position;   // in the caller's point array
    int32_t id;         // in the triangulator's pool
    Vertex* prev;
    Vertex* next;
    Vertex* prevInCell;  // the grid bucket's list
    Vertex* nextInCell;
    int32_t cell;        // the grid bucket, -1 while not in the grid
    const Vertex* blocker;  // the corner that last kept it from being an ear
    Vertex* firstWaiting;   // the corners it blocks, linked through:
    Vertex* prevWaiting;
    Vertex* nextWaiting;
    uint32_t stamp;      // of its latest place in the queue of ears to try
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

bool AlongEdge(const Vertex* e, const Vertex* p, const Vertex* q);

class Triangulator {
public:
    bool Run(const double* points, const int32_t* sizes, int32_t contours, std::vector<PT_TRIANGLE>& out);

private:
    Vertex* Ring(const std::vector<double>& points, int32_t start, int32_t count, bool counterClockwise);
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

    std::deque<Vertex> pool_;  // pointers to its vertices stay valid as it grows
    std::vector<Vertex*> order_;  // every corner of the rings, in the sweep's order
    CornerGrid reflex_;  // corners turning against the ring
    Vertex* found_ = nullptr;  // the reflex corner in the ear IsEar last turned down
    double tolerance_ = 0;  // how far a corner may lie across an edge and still touch it
};

Vertex* Triangulator::NewVertex(double x, double y, int32_t position) {
    pool_.push_back(Vertex{x, y, position, static_cast<int32_t>(pool_.size()), nullptr, nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, 0, false, false});
    return &pool_.back();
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
Vertex* Triangulator::Ring(const std::vector<double>& points, int32_t start, int32_t count, bool counterClockwise) {
    double area = 0;
    for (int32_t i = 0, j = count - 1; i < count; j = i++) {
        const double* p = points.data() + 2 * static_cast<int64_t>(start + i);
        const double* q = points.data() + 2 * static_cast<int64_t>(start + j);
        area += (q[0] - p[0]) * (q[1] + p[1]);
    }
    // area > 0: counter-clockwise in a y-up frame.
    const bool reverse = counterClockwise != (area > 0);
    std::vector<int32_t> kept;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = start + (reverse ? count - 1 - k : k);
        const double* p = points.data() + 2 * static_cast<int64_t>(i);
        if (!kept.empty()) {
            const double* last = points.data() + 2 * static_cast<int64_t>(kept.back());
            if (last[0] == p[0] && last[1] == p[1])
                continue;
        }
        kept.push_back(i);
    }
    const auto at = [&](size_t k) { return points.data() + 2 * static_cast<int64_t>(kept[k]); };
    while (kept.size() > 1 && at(0)[0] == at(kept.size() - 1)[0] && at(0)[1] == at(kept.size() - 1)[1])
        kept.pop_back();
    if (kept.size() < 3)
        return nullptr;
    bool flat = true;
    for (size_t k = 2; k < kept.size() && flat; ++k)
        flat = Orient(at(0)[0], at(0)[1], at(1)[0], at(1)[1], at(k)[0], at(k)[1]) == 0;
    if (flat)
        return nullptr;
    Vertex* first = nullptr;
    Vertex* last = nullptr;
    for (int32_t i : kept) {
        Vertex* v = NewVertex(points[2 * static_cast<size_t>(i)], points[2 * static_cast<size_t>(i) + 1], i);
        if (!first) {
            first = v;
        } else {
            last->next = v;
            v->prev = last;
        }
        last = v;
        order_.push_back(v);
    }
    last->next = first;
    first->prev = last;
    return first;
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
    std::vector<Slot> slots(pool_.size(), status.end());  // where each edge stands, by its first corner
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

bool Triangulator::Run(const double* points, const int32_t* sizes, int32_t contours, std::vector<PT_TRIANGLE>& out) {
    int64_t total = 0;
    for (int32_t i = 0; i < contours; ++i) {
        if (sizes[i] < (i == 0 ? 3 : 1))
            return false;
        total += sizes[i];
    }
    if (total > kMaxPoints)
        return false;
    double largest = 0;
    for (int64_t i = 0; i < 2 * total; ++i) {
        if (!std::isfinite(points[i]))
            return false;
        largest = std::max(largest, std::fabs(points[i]));
    }
    if (largest == 0)
        return false;
    // A power of two scales exactly: every test of a side answers as it would on the given points.
    const int shift = kScaledExponent - std::ilogb(largest);
    std::vector<double> scaled(static_cast<size_t>(2 * total));
    for (size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = std::ldexp(points[i], shift);
    order_.reserve(static_cast<size_t>(total));
    Vertex* outer = Ring(scaled, 0, sizes[0], true);
    if (!outer)
        return false;
    int32_t start = sizes[0];
    for (int32_t i = 1; i < contours; ++i) {
        if (sizes[i] >= 3)
            Ring(scaled, start, sizes[i], false);
        start += sizes[i];
    }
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
    std::vector<char> seen(pool_.size(), 0);
    // Areas are summed from the outline's first corner, so that a face far from the origin keeps
    // its digits.
    const double ox = outer->x, oy = outer->y;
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
    out.reserve(static_cast<size_t>(total + 2 * static_cast<int64_t>(contours)));
    for (Vertex* piece : pieces)
        Clip(piece, out);
    // A face whose contours neither cross nor overlap is cut with every triangle turning its way
    // and covering it once: a triangle turned over, or more area than the face has, means
    // contours that meet where no cut can honour them (a hole outside the face, holes in holes).
    double cut = 0;
    for (const PT_TRIANGLE& t : out) {
        const double* a = scaled.data() + 2 * static_cast<size_t>(t.corner[0]);
        const double* b = scaled.data() + 2 * static_cast<size_t>(t.corner[1]);
        const double* c = scaled.data() + 2 * static_cast<size_t>(t.corner[2]);
        if (Orient(a[0], a[1], b[0], b[1], c[0], c[1]) < 0)
            return false;
        const double term = twiceArea(a, b, c);
        cut += term;
        scale += term;
    }
    // Both sums are rounded, each term by a few units in the last place of the largest.
    const double slack = std::max(1e-9, 8.0 * static_cast<double>(total) * 0x1p-52);
    if (std::fabs(cut - faceArea) > slack * scale)
        return false;
    return !out.empty();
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
    try {
        Triangulator t;
        if (!t.Run(points, sizes, holes + 1, g_answer)) {
            g_answer.clear();
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        g_answer.clear();
        return nullptr;
    }
    for (size_t i = 0; i + 1 < g_answer.size(); ++i)
        g_answer[i].next = &g_answer[i + 1];
    if (success)
        *success = 1;
    return g_answer.data();
}
