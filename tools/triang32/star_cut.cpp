// The cut of a ring that its centre sees whole, corner by corner with no search.
#include "triang32_internal.h"

namespace triang32 {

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
        Emit(out, ca, cb, cd);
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
        Emit(out, q0, q1, q2);
    } else if (Orient(q0, q1, q2) > 0 && Orient(q2, q3, q0) > 0) {
        Emit(out, q0, q1, q2);
        Emit(out, q2, q3, q0);
    } else if (Orient(q1, q2, q3) > 0 && Orient(q3, q0, q1) > 0) {
        Emit(out, q1, q2, q3);
        Emit(out, q3, q0, q1);
    } else {
        out.resize(mark);
        return -1;
    }
    return 1;
}

}  // namespace triang32
