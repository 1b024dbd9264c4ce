// The ear cutter of the slower way.
#include "triang32_internal.h"

#include <algorithm>

namespace triang32 {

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

}  // namespace triang32
