// Ear clipping of polygons with holes. Each hole is joined to the outer contour by a bridge from its
// leftmost point to a vertex the point sees, which turns the polygon into one contour of n + 2h
// vertices; ears are then cut one by one. The points an ear test must look at are found through a
// z-order index of the vertices, so the work grows about as n log n for ordinary input rather than
// n squared.
#include "triang32.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr int64_t kMaxPoints = 1 << 26;

struct Vertex {
    double x, y;
    int32_t position;  // in the caller's point array
    Vertex* prev;
    Vertex* next;
    uint32_t z;        // z-order code
    Vertex* prevZ;
    Vertex* nextZ;
};

// Positive for a left (counter-clockwise) turn o -> a -> b.
double Cross(const Vertex* o, const Vertex* a, const Vertex* b) {
    return (a->x - o->x) * (b->y - o->y) - (a->y - o->y) * (b->x - o->x);
}

bool SamePlace(const Vertex* a, const Vertex* b) { return a->x == b->x && a->y == b->y; }

// Whether (px, py) lies in the triangle a, b, c or on its boundary, whichever way it turns.
bool TriangleHolds(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    const double d1 = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    const double d2 = (cx - bx) * (py - by) - (cy - by) * (px - bx);
    const double d3 = (ax - cx) * (py - cy) - (ay - cy) * (px - cx);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

class Triangulator {
public:
    bool Run(const double* points, const int32_t* sizes, int32_t contours, std::vector<PT_TRIANGLE>& out);

private:
    Vertex* Ring(const double* points, int32_t start, int32_t count, bool counterClockwise);
    Vertex* JoinHoles(Vertex* outer, std::vector<Vertex*>& holes);
    Vertex* BridgeFrom(Vertex* hole, Vertex* outer);
    Vertex* Split(Vertex* a, Vertex* b);
    void IndexByZ(Vertex* start);
    bool IsEar(Vertex* ear, int relax) const;
    bool Inside(const Vertex* a, const Vertex* b, const Vertex* c, const Vertex* p, int relax) const;
    void Clip(Vertex* start, std::vector<PT_TRIANGLE>& out);
    uint32_t ZOf(double x, double y) const;
    Vertex* NewVertex(double x, double y, int32_t position);

    std::vector<Vertex> pool_;
    double minX_ = 0, minY_ = 0, scale_ = 0;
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

// The outer vertex the hole's leftmost point h joins: the nearest edge a ray from h to the left
// meets gives a candidate; a vertex inside the triangle between h, the hit point and that candidate
// that lies at a smaller angle from the ray is taken instead, so the bridge crosses no edge.
Vertex* Triangulator::BridgeFrom(Vertex* h, Vertex* outer) {
    const double hx = h->x, hy = h->y;
    double bestX = -std::numeric_limits<double>::infinity();
    Vertex* candidate = nullptr;
    Vertex* p = outer;
    do {
        Vertex* q = p->next;
        if ((p->y <= hy && q->y >= hy) || (q->y <= hy && p->y >= hy)) {
            if (p->y != q->y) {
                const double x = p->x + (hy - p->y) * (q->x - p->x) / (q->y - p->y);
                if (x <= hx && x > bestX) {
                    bestX = x;
                    candidate = p->x > q->x ? p : q;
                    if (x == hx)
                        return hy == p->y ? p : hy == q->y ? q : candidate;
                }
            } else if (p->y == hy) {
                // An edge along the ray: its nearer end is the hit.
                Vertex* nearer = p->x > q->x ? p : q;
                if (nearer->x <= hx && nearer->x > bestX) {
                    bestX = nearer->x;
                    candidate = nearer;
                }
            }
        }
        p = q;
    } while (p != outer);
    if (!candidate)
        return nullptr;
    if (bestX == candidate->x && hy == candidate->y)
        return candidate;
    // Triangle (h, hit, candidate): any vertex in it blocks the straight bridge.
    const double mx = candidate->x, my = candidate->y;
    Vertex* best = candidate;
    double bestTan = std::numeric_limits<double>::infinity();
    p = outer;
    do {
        if (p->x >= bestX && p->x <= hx && p != candidate) {
            const bool inside = TriangleHolds(hx, hy, bestX, hy, mx, my, p->x, p->y);
            if (inside && p->x < hx) {
                const double tan = std::fabs(hy - p->y) / (hx - p->x);
                // The bridge must leave p into the polygon's inside.
                const bool convex = Cross(p->prev, p, p->next) > 0;
                const double toH1 = Cross(p->prev, p, h), toH2 = Cross(p, p->next, h);
                const bool opens = convex ? (toH1 >= 0 && toH2 >= 0) : (toH1 >= 0 || toH2 >= 0);
                if (opens && (tan < bestTan || (tan == bestTan && p->x > best->x))) {
                    best = p;
                    bestTan = tan;
                }
            }
        }
        p = p->next;
    } while (p != outer);
    return best;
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
    const double d1 = Cross(a, b, p), d2 = Cross(b, c, p), d3 = Cross(c, a, p);
    return relax ? (d1 > 0 && d2 > 0 && d3 > 0) : (d1 >= 0 && d2 >= 0 && d3 >= 0);
}

bool Triangulator::IsEar(Vertex* ear, int relax) const {
    const Vertex* a = ear->prev;
    const Vertex* c = ear->next;
    if (relax < 3 && Cross(a, ear, c) <= 0)
        return relax >= 3;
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
