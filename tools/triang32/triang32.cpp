// Ear clipping of polygons with holes. Each hole is joined to the outer contour by a bridge from its
// leftmost point to a vertex the point sees, which turns the polygon into one contour of n + 2h
// vertices; ears are then cut one by one. The points an ear test must look at are found through a
// z-order index of the vertices, so the work grows about as n log n for ordinary input rather than
// n squared.
#include "triang32.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kMaxPoints = 1 << 26;
constexpr size_t kMaxSeenTried = 256;

struct Vertex {
    double x, y;
    int32_t position;  // in the caller's point array
    Vertex* prev;
    Vertex* next;
    uint32_t z;        // z-order code
    Vertex* prevZ;
    Vertex* nextZ;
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

class Triangulator {
public:
    bool Run(const double* points, const int32_t* sizes, int32_t contours, std::vector<PT_TRIANGLE>& out);

private:
    Vertex* Ring(const double* points, int32_t start, int32_t count, bool counterClockwise);
    Vertex* JoinHoles(Vertex* outer, std::vector<Vertex*>& holes);
    Vertex* BridgeFrom(Vertex* hole, Vertex* outer);
    Vertex* NearestSeen(Vertex* h, Vertex* outer) const;
    bool Blocked(const Vertex* h, const Vertex* m, const Vertex* outer) const;
    Vertex* Split(Vertex* a, Vertex* b);
    void IndexByZ(Vertex* start);
    bool IsEar(Vertex* ear, int relax) const;
    bool Inside(const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* p, int relax) const;
    void Clip(Vertex* start, std::vector<PT_TRIANGLE>& out);
    uint32_t ZOf(double x, double y) const;
    Vertex* NewVertex(double x, double y, int32_t position);

    std::vector<Vertex> pool_;
    double minX_ = 0, minY_ = 0, scale_ = 0;
    bool reversed_ = false;  // a cut turned against the outline
};

Vertex* Triangulator::NewVertex(double x, double y, int32_t position) {
    pool_.push_back(Vertex{x, y, position, nullptr, nullptr, 0, nullptr, nullptr});
    return &pool_.back();
}

// The contour as a closed ring turning the asked way, without repeated corners: a point equal to
// the one before it (the last point to the first, too) is passed over, as its zero-length edge
// would make the corners beside it flat and never ears. Null when fewer than three points are left.
Vertex* Triangulator::Ring(const double* points, int32_t start, int32_t count, bool counterClockwise) {
    double area = 0;
    for (int32_t i = 0, j = count - 1; i < count; j = i++) {
        const double* p = points + 2 * static_cast<int64_t>(start + i);
        const double* q = points + 2 * static_cast<int64_t>(start + j);
        area += (q[0] - p[0]) * (q[1] + p[1]);
    }
    // area > 0: counter-clockwise in a y-up frame.
    const bool reverse = counterClockwise != (area > 0);
    Vertex* first = nullptr;
    Vertex* last = nullptr;
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = reverse ? count - 1 - k : k;
        const double* p = points + 2 * static_cast<int64_t>(start + i);
        if (last && last->x == p[0] && last->y == p[1])
            continue;
        Vertex* v = NewVertex(p[0], p[1], start + i);
        ++kept;
        if (!first) {
            first = v;
        } else {
            last->next = v;
            v->prev = last;
        }
        last = v;
    }
    while (kept > 1 && SamePlace(last, first)) {
        last = last->prev;
        --kept;
    }
    if (kept < 3)
        return nullptr;
    last->next = first;
    first->prev = last;
    return first;
}

// The ring through b taken out at a: a and b are doubled, and the two rings become one that runs
// a -> b ... b' -> a' ... a.
Vertex* Triangulator::Split(Vertex* a, Vertex* b) {
    Vertex* a2 = NewVertex(a->x, a->y, a->position);
    Vertex* b2 = NewVertex(b->x, b->y, b->position);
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

// Whether the bridge from h to m meets an edge of the ring through m or of h's hole anywhere but at
// its own ends.
bool Triangulator::Blocked(const Vertex* h, const Vertex* m, const Vertex* outer) const {
    const double x0 = std::min(h->x, m->x), x1 = std::max(h->x, m->x);
    const double y0 = std::min(h->y, m->y), y1 = std::max(h->y, m->y);
    for (const Vertex* ring : {outer, h}) {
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
    }
    return false;
}

// The outer vertex the hole's leftmost point h joins. A ray from h to the left meets the nearest
// edge at a hit point; that edge's end with the smaller x, never right of h, is the candidate m.
// Any vertex inside the triangle of h, the hit and m would block the bridge h -> m, and the one
// nearest in angle to the ray is free of that; so among m and the vertices in that triangle the
// bridge goes to the one at the smallest angle from the ray, the nearer of two on one line. A
// place the ring passes twice (the ends of an earlier bridge) counts only through the copy whose
// corner holds the bridge. Every test of a side is exact; only which edge the ray meets first is
// decided on rounded crossings, so where two crossings lie too close to tell apart the bridge is
// checked against every edge, and should it cross one the nearest vertex that sees h is taken.
Vertex* Triangulator::BridgeFrom(Vertex* h, Vertex* outer) {
    const double hx = h->x, hy = h->y;
    double hitX = -std::numeric_limits<double>::infinity(), runnerUp = hitX;
    Vertex* hitVertex = nullptr;  // a vertex on the ray, or
    Vertex* hitEdge = nullptr;    // the edge from it to its next, crossing the ray between its ends
    Vertex* p = outer;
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
            // A vertex wins a tie with an edge through it.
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
    } while (p != outer);
    if (!hitVertex && !hitEdge)
        return nullptr;
    Vertex* best = nullptr;
    if (hitVertex) {
        // Nothing lies on the ray between h and the vertex: it would have been met first.
        p = outer;
        do {
            if (SamePlace(p, hitVertex) && SectorHolds(p, h)) {
                best = p;
                break;
            }
            p = p->next;
        } while (p != outer);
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
        p = outer;
        do {
            if (inTriangle(p) && SectorHolds(p, h)) {
                // Nearer the ray in angle: between the ray and the line from h to the best so far.
                const int turn = best ? Orient(h, best, p) * up : 1;
                if (turn > 0 || (turn == 0 && p->x > best->x))
                    best = p;
            }
            p = p->next;
        } while (p != outer);
    }
    const bool close = hitX - runnerUp <= 1e-9 * (std::fabs(hx) + std::fabs(hitX) + (hx - hitX));
    if (best && !(close && Blocked(h, best, outer)))
        return best;
    return NearestSeen(h, outer);
}

// A vertex that sees h, among the kMaxSeenTried nearest, the nearest first: for input whose
// rounding or touching contours leave the ray's answer blocked. Null when none does; the bound
// keeps contours that cross each other from costing the square of their size.
Vertex* Triangulator::NearestSeen(Vertex* h, Vertex* outer) const {
    std::vector<std::pair<double, Vertex*>> byDistance;
    Vertex* p = outer;
    do {
        const double dx = p->x - h->x, dy = p->y - h->y;
        byDistance.emplace_back(dx * dx + dy * dy, p);
        p = p->next;
    } while (p != outer);
    const size_t tried = std::min(byDistance.size(), kMaxSeenTried);
    std::partial_sort(byDistance.begin(), byDistance.begin() + static_cast<ptrdiff_t>(tried), byDistance.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < tried; ++i) {
        Vertex* v = byDistance[i].second;
        if (!SamePlace(v, h) && SectorHolds(v, h) && !Blocked(h, v, outer))
            return v;
    }
    return nullptr;
}

Vertex* Triangulator::JoinHoles(Vertex* outer, std::vector<Vertex*>& holes) {
    // Leftmost point of each hole; holes are joined from left to right, so a ray to the left meets
    // only the outer contour and holes joined before.
    for (Vertex*& hole : holes) {
        Vertex* left = hole;
        Vertex* p = hole;
        do {
            if (p->x < left->x || (p->x == left->x && p->y < left->y))
                left = p;
            p = p->next;
        } while (p != hole);
        hole = left;
    }
    std::sort(holes.begin(), holes.end(), [](const Vertex* a, const Vertex* b) {
        return a->x < b->x || (a->x == b->x && a->y < b->y);
    });
    for (Vertex* hole : holes) {
        Vertex* bridge = BridgeFrom(hole, outer);
        if (!bridge)
            return nullptr;  // a hole outside the outer contour
        Split(bridge, hole);
    }
    return outer;
}

uint32_t Triangulator::ZOf(double x, double y) const {
    auto spread = [](uint32_t v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        v = (v | (v << 1)) & 0x55555555u;
        return v;
    };
    const auto ix = static_cast<uint32_t>(std::clamp((x - minX_) * scale_, 0.0, 32767.0));
    const auto iy = static_cast<uint32_t>(std::clamp((y - minY_) * scale_, 0.0, 32767.0));
    return spread(ix) | (spread(iy) << 1);
}

void Triangulator::IndexByZ(Vertex* start) {
    std::vector<Vertex*> order;
    Vertex* p = start;
    do {
        p->z = ZOf(p->x, p->y);
        order.push_back(p);
        p = p->next;
    } while (p != start);
    std::sort(order.begin(), order.end(), [](const Vertex* a, const Vertex* b) { return a->z < b->z; });
    for (size_t i = 0; i < order.size(); ++i) {
        order[i]->prevZ = i > 0 ? order[i - 1] : nullptr;
        order[i]->nextZ = i + 1 < order.size() ? order[i + 1] : nullptr;
    }
}

// relax 0: a point on the triangle's boundary blocks the ear; 1: only one strictly inside does.
bool Triangulator::Inside(const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* p, int relax) const {
    if (SamePlace(p, a) || SamePlace(p, b) || SamePlace(p, c))
        return false;
    const int least = relax ? 1 : 0;
    return Orient(a, b, p) >= least && Orient(b, c, p) >= least && Orient(c, a, p) >= least;
}

bool Triangulator::IsEar(Vertex* ear, int relax) const {
    const Vertex* a = ear->prev;
    const Vertex* c = ear->next;
    if (relax < 3 && Orient(a, ear, c) <= 0)
        return false;
    if (relax >= 2)
        return true;
    const double x0 = std::min({a->x, ear->x, c->x}), x1 = std::max({a->x, ear->x, c->x});
    const double y0 = std::min({a->y, ear->y, c->y}), y1 = std::max({a->y, ear->y, c->y});
    const uint32_t zMin = ZOf(x0, y0), zMax = ZOf(x1, y1);
    for (const Vertex* p = ear->nextZ; p && p->z <= zMax; p = p->nextZ)
        if (p != a && p != c && p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && Inside(a, ear, c, p, relax))
            return false;
    for (const Vertex* p = ear->prevZ; p && p->z >= zMin; p = p->prevZ)
        if (p != a && p != c && p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && Inside(a, ear, c, p, relax))
            return false;
    return true;
}

// Cuts ears until two vertices are left. When a whole round finds no ear the test is relaxed step
// by step, the last step taking any vertex, so the loop always ends with n - 2 triangles.
void Triangulator::Clip(Vertex* start, std::vector<PT_TRIANGLE>& out) {
    Vertex* ear = start;
    Vertex* stop = ear;
    int relax = 0;
    while (ear->prev != ear->next) {
        Vertex* prev = ear->prev;
        Vertex* next = ear->next;
        if (IsEar(ear, relax)) {
            if (relax == 3 && Orient(prev, ear, next) < 0)
                reversed_ = true;
            out.push_back(PT_TRIANGLE{{prev->position, ear->position, next->position}, 0, nullptr});
            prev->next = next;
            next->prev = prev;
            if (ear->prevZ)
                ear->prevZ->nextZ = ear->nextZ;
            if (ear->nextZ)
                ear->nextZ->prevZ = ear->prevZ;
            ear = next->next;
            stop = ear;
            relax = 0;
            continue;
        }
        ear = next;
        if (ear == stop)
            relax = std::min(relax + 1, 3);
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
    for (int64_t i = 0; i < 2 * total; ++i)
        if (!std::isfinite(points[i]))
            return false;
    // Every vertex lives in one block, two more per hole for its bridge: pointers stay valid.
    pool_.clear();
    pool_.reserve(static_cast<size_t>(total + 2 * static_cast<int64_t>(contours)));
    Vertex* outer = Ring(points, 0, sizes[0], true);
    if (!outer)
        return false;
    std::vector<Vertex*> holes;
    int32_t start = sizes[0];
    for (int32_t i = 1; i < contours; ++i) {
        if (Vertex* hole = sizes[i] >= 3 ? Ring(points, start, sizes[i], false) : nullptr)
            holes.push_back(hole);
        start += sizes[i];
    }
    if (!holes.empty() && !JoinHoles(outer, holes))
        return false;
    minX_ = minY_ = std::numeric_limits<double>::infinity();
    double maxX = -minX_, maxY = -minY_;
    for (const Vertex& v : pool_) {
        minX_ = std::min(minX_, v.x);
        minY_ = std::min(minY_, v.y);
        maxX = std::max(maxX, v.x);
        maxY = std::max(maxY, v.y);
    }
    const double extent = std::max(maxX - minX_, maxY - minY_);
    scale_ = extent > 0 ? 32767.0 / extent : 0;
    IndexByZ(outer);
    out.reserve(static_cast<size_t>(total + 2 * static_cast<int64_t>(holes.size())));
    Clip(outer, out);
    // A simple outline with simple holes inside it always has an ear that turns its way: a cut
    // against it means holes that cross the outline or each other, and triangles outside the face.
    if (reversed_ && !holes.empty())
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
