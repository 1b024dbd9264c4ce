// The soundness sweep of the slower way: contours that cross are refused, a corner inside another
// edge splits it, and contours that meet at a place are joined again there.
#include "triang32_internal.h"

#include <algorithm>
#include <cmath>
#include <memory_resource>
#include <set>

namespace triang32 {

namespace {

// Contours that cross by no more than this part of the face's extent touch instead, at the corner
// that lies across: a corner placed on an edge comes back from float corners in a turned plane a
// hair to one side of it. (On the inner side it stays apart.) At most
// kMaxRepairs rounds of such corners a face.
constexpr double kTouchTolerance = 0x1p-16;
constexpr int kMaxRepairs = 64;

// Whether corner p comes before corner q going along the edge from e to its next corner.
bool AlongEdge(const Vertex* e, const Vertex* p, const Vertex* q) {
    const bool alongX = e->x != e->next->x;
    const bool up = alongX ? e->x < e->next->x : e->y < e->next->y;
    const double tp = alongX ? p->x : p->y, tq = alongX ? q->x : q->y;
    return up ? tp < tq : tp > tq;
}

}  // namespace

Vertex* Triangulator::NewVertex(double x, double y, int32_t position) {
    Vertex* v = pool_.New();
    *v = Vertex{x, y, nullptr, nullptr, position, pool_.Count() - 1};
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
// would leave the corners beside it no turn. Null when fewer than three points are
// left, or when they all lie on one line: such a contour encloses nothing.
Vertex* Triangulator::Ring(int32_t start, int32_t count, bool counterClockwise) {
    const double* points = scaled_.data() + 2 * static_cast<int64_t>(start);
    RingSum sum;
    const int turn = RingTurn(static_cast<size_t>(count), [points](size_t i) {
        return std::pair{points[2 * i], points[2 * i + 1]};
    }, sum);
    const bool reverse = counterClockwise != (turn > 0);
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
bool Triangulator::SoundSweep() {
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const Vertex* v : order_) {
        minX = std::min(minX, v->x);
        maxX = std::max(maxX, v->x);
        minY = std::min(minY, v->y);
        maxY = std::max(maxY, v->y);
    }
    tolerance_ = kTouchTolerance * std::max(maxX - minX, maxY - minY);
    for (int repaired = 0;; ++repaired) {
        std::vector<std::pair<Vertex*, const Vertex*>> near;
        if (SoundSweepOnce(&near))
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

bool Triangulator::SoundSweepOnce(std::vector<std::pair<Vertex*, const Vertex*>>* near) {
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
    // Edges that overlap along one line are no clash yet: each is cut where the other's ends lie
    // inside it, and the stretches they then share must cancel (Cancel).
    bool overlaps = false;
    const auto clash = [&](Slot a, Slot b) {
        if (!Conflict(*a, *b))
            return false;
        if (Orient(*a, (*a)->next, *b) == 0 && Orient(*a, (*a)->next, (*b)->next) == 0) {
            overlaps = true;
            return false;
        }
        if (const auto touch = NearTouch(*a, *b); touch.first)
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
    if (overlaps && !Cancel())
        return false;
    for (auto& group : shared)
        if (!Rejoin(group))
            return false;
    return true;
}

// Parts of no width taken out: edges between the same two places that run both ways (a doubled
// edge joining a hole to its outline, a slit, a spike, a stretch run back over) bound no area, and
// go in pairs, one each way; their ends are joined again by Rejoin, and a corner left with no edge
// (a spike's tip) with them. False where more edges run one way along a stretch than one more than
// the other way: the face would lie there twice.
bool Triangulator::Cancel() {
    struct Stretch {
        double x0, y0, x1, y1;  // its ends, the first in the sweep's order
        Vertex* edge;           // the edge from it to its next corner
        bool operator<(const Stretch& o) const {
            if (x0 != o.x0 || y0 != o.y0)
                return x0 < o.x0 || (x0 == o.x0 && y0 < o.y0);
            return x1 < o.x1 || (x1 == o.x1 && y1 < o.y1);
        }
        [[nodiscard]] bool Along(const Stretch& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    };
    std::vector<Stretch> stretches;
    pool_.ForEach([&](Vertex* v) {
        const Vertex* l = LeftEnd(v);
        const Vertex* r = RightEnd(v);
        stretches.push_back({l->x, l->y, r->x, r->y, v});
    });
    std::sort(stretches.begin(), stretches.end());
    std::vector<Vertex*> gone;
    for (size_t i = 0, j = 0; i < stretches.size(); i = j) {
        for (j = i + 1; j < stretches.size() && stretches[j].Along(stretches[i]);)
            ++j;
        if (j - i == 1)
            continue;
        // The edges each way; one of the way that has more stays, the others go.
        std::vector<Vertex*> ways[2];
        for (size_t k = i; k < j; ++k)
            ways[Before(stretches[k].edge, stretches[k].edge->next)].push_back(stretches[k].edge);
        if (ways[0].size() > ways[1].size() + 1 || ways[1].size() > ways[0].size() + 1)
            return false;
        for (std::vector<Vertex*>& way : ways) {
            if (way.size() > std::min(ways[0].size(), ways[1].size()))
                way.pop_back();
            gone.insert(gone.end(), way.begin(), way.end());
        }
    }
    for (Vertex* e : gone) {
        e->next->prev = nullptr;
        e->next = nullptr;
    }
    return true;
}

// The corners at one place get new partners: round the place, every edge leaving it is followed
// (counter-clockwise) by an edge arriving, and the face lies between the two, so the corner of the
// arriving edge now leaves by the edge before it. A corner whose arriving edge is gone (Cancel) is
// left out of its ring. False when edges round the place do not take turns leaving and arriving:
// contours crossing each other there.
bool Triangulator::Rejoin(std::vector<Vertex*>& corners) const {
    const Vertex* o = corners.front();
    std::vector<Spoke<Vertex*>> spokes;
    for (Vertex* v : corners) {
        if (v->next)
            spokes.push_back({v->next->x, v->next->y, v->next, v, true});
        if (v->prev)
            spokes.push_back({v->prev->x, v->prev->y, v->prev, v, false});
    }
    if (!OrderSpokes(spokes, o->x, o->y))
        return false;
    for (Vertex* v : corners)
        if (!v->prev)
            v->next = nullptr;
    const size_t n = spokes.size();
    for (size_t i = 0; i < n; ++i) {
        const Spoke<Vertex*>& a = spokes[i];
        if (!a.leaving)
            continue;
        Vertex* arriving = spokes[(i + 1) % n].corner;
        arriving->next = a.to;
        a.to->prev = arriving;
    }
    return true;
}

}  // namespace triang32
