// triang32.dll's entry: which way a face is cut (see triang32_internal.h), the check of the slower
// way's answer, and the working memory kept from call to call on each thread.
#include "triang32.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "triang32_internal.h"

namespace triang32 {

namespace {

constexpr int64_t kMaxPoints = 1 << 26;
// The largest coordinate is scaled to about 2^kScaledExponent: products of differences of such
// numbers neither overflow nor lose bits to underflow.
constexpr int kScaledExponent = 60;
// Working memory for up to this many corners stays from call to call; a larger face's stays until
// a face far smaller comes.
constexpr size_t kKeptCorners = 1 << 16;

}  // namespace

// The slower way, for faces the fast ways stop at: contours that cross by a hair, overlap or run
// back over themselves. The soundness sweep settles where they meet (or refuses them); the rings it
// leaves are cut by the monotone cut, which takes holes as they are. Where that cut stops on them,
// the contours nest in a way no cut can honour. The rings are made anew from the scaled points.
bool Triangulator::Settle(std::vector<PT_TRIANGLE>& out) {
    if (!SoundSweep())
        return false;
    // The rings as the sweep left them: those turning counter-clockwise are pieces of the face,
    // the others holes in them. A corner the sweep took out of its ring has no next one.
    bool anyPiece = false;
    std::vector<char> seen(static_cast<size_t>(pool_.Count()), 0);
    double faceArea = 0, scale = 0;
    bool flat = false;
    corners_.clear();
    pool_.ForEach([&](Vertex* v) {
        if (seen[static_cast<size_t>(v->id)] || !v->next)
            return;
        const auto first = static_cast<int32_t>(corners_.size());
        Vertex* p = v;
        do {
            seen[static_cast<size_t>(p->id)] = 1;
            const auto k = static_cast<int32_t>(corners_.size());
            corners_.push_back(Corner{p->x, p->y, p->position, k - 1, k + 1, -1});
            p = p->next;
        } while (p != v);
        corners_[static_cast<size_t>(first)].prev = static_cast<int32_t>(corners_.size()) - 1;
        corners_.back().next = first;
        RingSum sum;
        const int turn = RingTurn(corners_.size() - static_cast<size_t>(first), [&](size_t k) {
            const Corner& corner = corners_[static_cast<size_t>(first) + k];
            return std::pair{corner.x, corner.y};
        }, sum);
        faceArea += sum.area;
        scale += sum.scale;
        anyPiece = anyPiece || turn > 0;
        flat = flat || turn == 0;
    });
    return !flat && anyPiece && CutMonotone(out) && !out.empty() && Covers(faceArea, scale, order_.size());
}

// A face whose contours neither cross nor overlap is cut covering it once (the cut emits only
// triangles that turn its way): more area than the face has, or less, would mean contours that
// meet where no cut can honour them, or a ring the cut took the wrong way round.
bool Triangulator::Covers(double area, double scale, size_t corners) const {
    // Both sums are rounded, each term by a few units in the last place of the largest.
    const double slack = std::max(1e-9, 8.0 * static_cast<double>(corners) * 0x1p-52);
    return std::fabs(cut_ - area) <= slack * (scale + cutScale_);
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
    // A single contour is first offered to the star cut, which proves by its own exact tests that
    // the ring is seen whole from its centre, counter-clockwise: its answer needs no other check, and
    // its way round no exact sum. Any other face has its rings settled exactly as they are gathered.
    if (!Gather(points, sizes, contours, first, second, /*settle=*/contours > 1))
        return false;
    const int star = rings_ == 1 ? CutStar(out) : 0;
    if (star > 0)
        return true;
    // The monotone cut's answer is checked as the slower way's is: a ring taken the wrong way round
    // would come out cut, as a piece of the face or a hole in it that it is not.
    if (star == 0) {
        SettleRing();
        if (CutMonotone(out) && !out.empty() && Covers(faceArea_, faceScale_, corners_.size()))
            return true;
    }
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

}  // namespace triang32

namespace {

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
    thread_local std::unique_ptr<triang32::Triangulator> kept;
    bool cut = false;
    try {
        if (!kept)
            kept = std::make_unique<triang32::Triangulator>();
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
