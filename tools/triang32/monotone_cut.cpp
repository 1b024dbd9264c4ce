// The monotone cut: one sweep over the corners that splits the face into pieces every vertical
// line meets in one run, and cuts each piece as its corners come.
#include "triang32_internal.h"

#include <algorithm>
#include <cmath>

namespace triang32 {

namespace {

// Where the sweep meets a corner whose edges both go on to the right, it looks for an edge it has
// met among this many along the ring either way, to start from there.
constexpr int kNearEdges = 4;
// A face of this many corners no longer fits the processor's nearer caches.
constexpr size_t kManyCorners = 1 << 14;

// A ring's twice signed area, rounded, summed from its first corner (o) as RingSum sums it, but
// without the sizes of its terms: a guess at its way round that something else proves.
struct RoundedArea {
    double ox, oy;
    double ax = 0, ay = 0, area = 0;
    void Next(double x, double y) {
        const double bx = x - ox, by = y - oy;
        area += ax * by - ay * bx;
        ax = bx;
        ay = by;
    }
};

}  // namespace

// The contours as rings side by side, their points scaled by first * second: the outline
// counter-clockwise, the holes clockwise (a contour turning the other way is linked backwards),
// each without repeated corners (a point equal to the one before it, the last point to the first
// too, is passed over: its zero-length edge would leave the corners beside it no turn). A contour
// with fewer than three corners left, or all on one line, encloses nothing and is left out. False
// when that leaves no outline. Without `settle` a ring's way round is taken from its rounded area
// alone: the star cut proves the way it takes, and SettleRing settles it for the monotone cut.
bool Triangulator::Gather(const double* points, const int32_t* sizes, int32_t contours, double first, double second,
                          bool settle) {
    corners_.clear();
    rings_ = 0;
    faceArea_ = faceScale_ = 0;
    settled_ = settle;
    int32_t start = 0;
    for (int32_t c = 0; c < contours; start += sizes[c++]) {
        const int32_t count = sizes[c];
        if (c > 0 && count < 3)
            continue;
        const double* given = points + 2 * static_cast<int64_t>(start);
        const size_t begin = corners_.size();
        RingSum sum;
        sum.Add(given[0] * first * second, given[1] * first * second);
        RoundedArea guess{sum.ox, sum.oy};
        const auto take = [&](auto& area) {
            corners_.push_back(Corner{sum.ox, sum.oy, start, 0, 0, -1});
            for (int32_t i = 1; i < count; ++i) {
                const double x = given[2 * i] * first * second, y = given[2 * i + 1] * first * second;
                area.Next(x, y);
                if (corners_.back().x == x && corners_.back().y == y)
                    continue;
                corners_.push_back(Corner{x, y, start + i, 0, 0, -1});
            }
        };
        if (settle)
            take(sum);
        else
            take(guess);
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
        int turn = guess.area > 0 ? 1 : -1;
        if (settle) {
            turn = RingTurn(sum, corners_.size() - begin, [&](size_t k) {
                const Corner& corner = corners_[begin + k];
                return std::pair{corner.x, corner.y};
            });
            // The outline adds its area, a hole takes its own off, whichever way they were given.
            faceArea_ += c == 0 ? std::fabs(sum.area) : -std::fabs(sum.area);
            faceScale_ += sum.scale;
        }
        Link(begin, corners_.size(), (c == 0) == (turn > 0));
        ++rings_;
    }
    return true;
}

// Links the corners [begin, end) of corners_ into a ring, in their order when forward.
void Triangulator::Link(size_t begin, size_t end, bool forward) {
    const auto low = static_cast<int32_t>(begin), high = static_cast<int32_t>(end) - 1;
    for (int32_t k = low; k <= high; ++k) {
        const int32_t before = k == low ? high : k - 1, after = k == high ? low : k + 1;
        corners_[static_cast<size_t>(k)].prev = forward ? before : after;
        corners_[static_cast<size_t>(k)].next = forward ? after : before;
    }
}

// The one ring that Gather took without settling its way round: its exact turn, its area for
// Covers, and its links counter-clockwise.
void Triangulator::SettleRing() {
    if (settled_)
        return;
    settled_ = true;
    RingSum sum;
    const int turn = RingTurn(corners_.size(), [&](size_t k) { return std::pair{corners_[k].x, corners_[k].y}; }, sum);
    faceArea_ = std::fabs(sum.area);
    faceScale_ = sum.scale;
    // Gather linked the ring forward (corner 0 before corner 1) where its guess was counter-clockwise.
    if ((corners_[0].next == 1) != (turn > 0))
        Link(0, corners_.size(), turn > 0);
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
        const Turn turn = TurnOf(u.x, u.y, l.x, l.y, v.x, v.y);
        if (chain == kLower ? turn.sign <= 0 : turn.sign >= 0)
            break;
        if (chain == kLower)
            EmitTallied(out, u, l, v, turn);
        else
            EmitTallied(out, v, l, u, Turn{-turn.sign, -turn.twice, turn.size});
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
            const Turn turn = TurnOf(v.x, v.y, t->x, t->y, s.x, s.y);
            if (turn.sign <= 0)
                return false;
            EmitTallied(out, v, *t, s, turn);
        } else {
            const Turn turn = TurnOf(s.x, s.y, t->x, t->y, v.x, v.y);
            if (turn.sign <= 0)
                return false;
            EmitTallied(out, s, *t, v, turn);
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
// end and begin along a diagonal to the latest corner met beside it). Where contours touch, the
// corners at the place are met together (MonotonePlace). False, having cut part of the face, when
// contours cross or overlap, or nest other than as an outline round holes: the slower way settles
// such faces.
bool Triangulator::CutMonotone(std::vector<PT_TRIANGLE>& out) {
    cut_ = cutScale_ = 0;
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
        // Corners that share a place, or a corner that lies on an edge, are met together.
        size_t last = i + 1;
        while (last < events_.size() && events_[last].x == events_[i].x && events_[last].y == events_[i].y)
            ++last;
        const Step step = last == i + 1 ? MonotoneStep(events_[i].corner, out) : Step::kShared;
        if (step == Step::kStop || (step == Step::kShared && !MonotonePlace(i, last, out)))
            return false;
        i = last - 1;
    }
    return true;
}

// Corners that share a place, or a corner on an edge the sweep holds, met together. An edge the
// sweep holds through the place gets a corner of its own there (with the number of a corner at the
// place), and the corners at the place get new partners as Rejoin gives them: round the place each
// edge leaving it is followed by one arriving, and the corner of that one now leaves by the edge
// before it, so that every corner there has one wedge of the face with no edge inside. They are
// then met one by one in an order where each finds the sweep as a corner alone at the place would:
// first the corners where a part of the face closes (both edges from the left, the face between
// them) or where the face forks round the place, then the lowest and the highest corner whose edges
// go on, then one where parts of the face join, last those where a part opens. False where the
// contours cross or overlap there, or a cut would turn over.
bool Triangulator::MonotonePlace(size_t first, size_t last, std::vector<PT_TRIANGLE>& out) {
    const double x = events_[first].x, y = events_[first].y;
    const auto at = [this](int32_t c) -> Corner& { return corners_[static_cast<size_t>(c)]; };
    placeCorners_.clear();
    for (size_t i = first; i < last; ++i)
        placeCorners_.push_back(events_[i].corner);
    // The edges the sweep holds through the place, from the lowest: those ending there, and those
    // passing it.
    int32_t low = -1;
    for (int32_t c : placeCorners_) {
        if (Before(at(at(c).prev), at(c)) && at(at(c).prev).node >= 0)
            low = at(at(c).prev).node;
        else if (Before(at(at(c).next), at(c)) && at(c).node >= 0)
            low = at(c).node;
    }
    if (low < 0) {
        low = run_.LowestNotBelow(x, y);
        if (low >= 0 && run_.Side(low, x, y) != 0)
            low = -1;
    }
    while (low >= 0 && run_[low].below >= 0 && run_.Side(run_[low].below, x, y) == 0)
        low = run_[low].below;
    int32_t held = 0;
    for (int32_t n = low; n >= 0 && run_.Side(n, x, y) == 0; n = run_[n].above, ++held) {
        if (run_[n].rx == x && run_[n].ry == y)
            continue;
        const int32_t a = run_.From(n), b = at(a).next;
        const auto made = static_cast<int32_t>(corners_.size());
        corners_.push_back(Corner{x, y, at(placeCorners_.front()).position, a, b, -1});
        at(a).next = made;
        at(b).prev = made;
        if (Before(at(a), at(made))) {
            run_.Place(n, at(a), at(made), a);
        } else {
            at(a).node = -1;
            at(made).node = n;
            run_.Place(n, at(made), at(b), made);
        }
        placeCorners_.push_back(made);
    }
    spokes_.clear();
    for (int32_t c : placeCorners_) {
        const Corner& to = at(at(c).next);
        const Corner& from = at(at(c).prev);
        spokes_.push_back({to.x, to.y, at(c).next, c, true});
        spokes_.push_back({from.x, from.y, at(c).prev, c, false});
        held -= Before(to, at(c)) + Before(from, at(c));
    }
    if (held != 0 || !OrderSpokes(spokes_, x, y))
        return false;
    // Each corner takes the edge leaving before its own arriving one, with its node where the
    // sweep holds it; all are read before any is moved.
    const size_t n = spokes_.size();
    for (size_t i = 0; i < n; ++i)
        if (spokes_[i].leaving)
            spokes_[i].corner = at(spokes_[i].corner).node;  // now the edge's node
    for (size_t i = 0; i < n; ++i) {
        if (!spokes_[i].leaving)
            continue;
        const int32_t arriving = spokes_[(i + 1) % n].corner, to = spokes_[i].to, node = spokes_[i].corner;
        at(arriving).next = to;
        at(to).prev = arriving;
        at(arriving).node = node;
        if (node >= 0)
            run_.Place(node, at(arriving), at(to), arriving);
    }
    // 0: a part closes, or the face forks; 1: the edges go on; 2: parts join; 3: a part opens.
    const auto rank = [&](int32_t c) {
        const bool fromLeft = Before(at(at(c).prev), at(c)), toLeft = Before(at(at(c).next), at(c));
        if (fromLeft != toLeft)
            return 1;
        const int turn = Orient(at(at(c).prev), at(c), at(at(c).next));
        return fromLeft ? (turn > 0 ? 0 : 2) : (turn > 0 ? 3 : 0);
    };
    std::stable_sort(placeCorners_.begin(), placeCorners_.end(), [&](int32_t a, int32_t b) { return rank(a) < rank(b); });
    atPlace_ = true;
    bool cut = true;
    for (size_t i = 0; i < placeCorners_.size() && cut; ++i)
        cut = MonotoneStep(placeCorners_[i], out) == Step::kCut;
    atPlace_ = false;
    return cut;
}

// The sweep at corner v: of its two edges, each ends or starts here. At a place that corners
// share (atPlace_), the edges the sweep holds through the place belong to corners there, which
// MonotonePlace has checked and met in an order where each finds the sweep as a corner alone would.
Triangulator::Step Triangulator::MonotoneStep(int32_t v, std::vector<PT_TRIANGLE>& out) {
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
    // The edges beside v pass it, one below and one above (or, at a shared place, reach it).
    const int least = atPlace_ ? 0 : 1;
    const auto clear = [&](int32_t below, int32_t above) {
        return (below < 0 || run.Side(below, cv.x, cv.y) >= least) && (above < 0 || -run.Side(above, cv.x, cv.y) >= least);
    };
    const auto cut = [](bool done) { return done ? Step::kCut : Step::kStop; };
    if (fromLeft != toLeft) {
        // The edge arriving from the left goes on as the edge leaving to the right, in its place:
        // v lies on the lower side of the part of the face above it, or on the upper side of the
        // part below it.
        const int32_t n = (fromLeft ? cp : cv).node;
        if (n < 0)
            return Step::kStop;
        const int32_t below = run[n].below, above = run[n].above;
        if (!clear(below, above))
            return Step::kShared;
        if (fromLeft) {
            EdgeRun::Node& part = run[n];
            if (part.high >= 0) {
                if (!Finish(part.low, cv, out))
                    return Step::kStop;
                part.low = part.high;
                part.high = -1;
            }
            if ((part.low = Add(part.low, cv, kLower, out)) < 0)
                return Step::kStop;
        } else {
            if (!JoinFromAbove(below, cv, -1, out))
                return Step::kStop;
        }
        const Corner& w = fromLeft ? cq : cp;
        if (fromLeft)
            run.Place(n, cv, cq, v);
        else
            run.Place(n, cp, cv, p);
        cv.node = fromLeft ? n : -1;
        cp.node = fromLeft ? -1 : n;
        return cut(!(below >= 0 && meets(below, w, 1)) && !(above >= 0 && meets(above, w, -1)));
    }
    const int turn = Orient(cp, cv, cq);
    if (turn == 0)
        return Step::kStop;  // both edges along one line: they overlap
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
        // At a shared place the edges there that the sweep holds start at it: the new ones go
        // between them by their directions.
        const Corner& lower = turn > 0 ? cq : cp;
        const int32_t above = atPlace_     ? run.LowestAbove(cv.x, cv.y, lower.x, lower.y)
                              : near >= 0 ? run.LowestNotBelowFrom(near, cv.x, cv.y)
                                          : run.LowestNotBelow(cv.x, cv.y);
        const int32_t below = above >= 0 ? run[above].below : run.Last();
        if (above >= 0 && run.Side(above, cv.x, cv.y) == 0 && !atPlace_)
            return Step::kShared;
        if (turn > 0 ? below >= 0 && run[below].rightward : below < 0 || !run[below].rightward)
            return Step::kStop;  // v would lie inside the face, or outside it
        const int32_t first = run.InsertBelow(above);
        const int32_t second = run.InsertBelow(above);
        const int32_t toQ = turn > 0 ? first : second, fromP = turn > 0 ? second : first;
        run.Place(toQ, cv, cq, v);
        run.Place(fromP, cp, cv, p);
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
                return Step::kStop;
        }
        const Corner& wLow = turn > 0 ? cq : cp;
        const Corner& wHigh = turn > 0 ? cp : cq;
        return cut(!(below >= 0 && meets(below, wLow, 1)) && !(above >= 0 && meets(above, wHigh, -1)));
    }
    // Both edges end here: where v turns left the part of the face between them closes (the edge
    // from p below), else the parts below and above v join at it (the edge from p above).
    const int32_t fromP = cp.node, toQ = cv.node;
    if (fromP < 0 || toQ < 0)
        return Step::kStop;
    const int32_t lowest = turn > 0 ? fromP : toQ, highest = turn > 0 ? toQ : fromP;
    if (run[lowest].above != highest)
        return atPlace_ ? Step::kStop : Step::kShared;
    const int32_t below = run[lowest].below, above = run[highest].above;
    if (!clear(below, above))
        return Step::kShared;
    EdgeRun::Node& closing = run[fromP];
    int32_t upper = -1;  // the piece above v that goes on
    if (turn > 0) {
        if (!Finish(closing.low, cv, out) || (closing.high >= 0 && !Finish(closing.high, cv, out)))
            return Step::kStop;
    } else {
        if (closing.high >= 0) {
            if (!Finish(closing.low, cv, out))
                return Step::kStop;
            upper = Add(closing.high, cv, kLower, out);
        } else {
            upper = Add(closing.low, cv, kLower, out);
        }
        if (upper < 0)
            return Step::kStop;
    }
    run.Erase(fromP);
    run.Erase(toQ);
    cp.node = cv.node = -1;
    if (turn < 0 && !JoinFromAbove(below, cv, upper, out))
        return Step::kStop;
    if (below >= 0 && above >= 0) {
        const EdgeRun::Node& a = run[below];
        const EdgeRun::Node& b = run[above];
        return cut(!Conflict(a.lx, a.ly, a.rx, a.ry, b.lx, b.ly, b.rx, b.ry));
    }
    return Step::kCut;
}

}  // namespace triang32
