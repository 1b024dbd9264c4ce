// Bridges that join each hole to a ring round it, from the hole's leftmost point.
#include "triang32_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace triang32 {

namespace {

constexpr size_t kMaxSeenTried = 256;


}  // namespace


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
    // A hole that passes its leftmost place more than once (two holes joined there) is bridged
    // from the corner there whose wedge holds the ray to the left.
    for (Vertex*& hole : holes) {
        Vertex* left = hole;
        Vertex* p = hole;
        do {
            if (Before(p, left) || (SamePlace(p, left) && !SectorHoldsLeft(left) && SectorHoldsLeft(p)))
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

}  // namespace triang32
