/*
 * Set operations on regions held as lists of rectangles that do not overlap. Union adds only the
 * parts of the new rectangle that no existing rectangle covers, subtraction replaces each
 * rectangle with its pieces outside the removed one, and intersection keeps the overlaps of every
 * pair. Each of these then calls Canonicalize to rebuild the banded form. Xor is made of two
 * subtractions and a union.
 */
#include "region_internal.h"

#include <algorithm>

namespace win32 {

RECT IntersectRects(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // An empty or inverted overlap becomes all zero, so two rectangles that do not meet never give
    // one with right below left.
    if (RectEmpty(r))
        return RECT{0, 0, 0, 0};
    return r;
}

// Pieces of a that lie outside b (at most four).
static void AppendDifference(const RECT& a, const RECT& b, std::vector<RECT>& out) {
    RECT i = IntersectRects(a, b);
    if (RectEmpty(i)) {
        out.push_back(a);
        return;
    }
    // The top and bottom strips take a's full width, and the side strips only the overlap's rows,
    // so the pieces never overlap: a={0,0,10,10} minus b={3,3,6,6} gives {0,0,10,3}, {0,6,10,10},
    // {0,3,3,6} and {6,3,10,6}.
    if (a.top < i.top)
        out.push_back({a.left, a.top, a.right, i.top});
    if (i.bottom < a.bottom)
        out.push_back({a.left, i.bottom, a.right, a.bottom});
    if (a.left < i.left)
        out.push_back({a.left, i.top, i.left, i.bottom});
    if (i.right < a.right)
        out.push_back({i.right, i.top, a.right, i.bottom});
}

void Region::Set(const RECT& r) {
    rects_.clear();
    // An empty rectangle is not stored, so Empty and Type count only regions with area.
    if (!RectEmpty(r))
        rects_.push_back(r);
}

RECT Region::Bounds() const {
    if (rects_.empty())
        return RECT{0, 0, 0, 0};
    // Starting from the first rectangle, not from zero, keeps a region far from the origin from
    // stretching to include 0,0.
    RECT b = rects_[0];
    for (const RECT& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool Region::Contains(int x, int y) const {
    // Right and bottom edges are exclusive, as with RECT.
    for (const RECT& r : rects_)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

int Region::Type() const {
    if (rects_.empty())
        return NULLREGION;
    return rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void Region::Union(const RECT& r) {
    if (RectEmpty(r))
        return;
    // Each existing rectangle is cut out of the remaining pieces in turn, so only uncovered area
    // is appended.
    std::vector<RECT> pieces{r};
    for (const RECT& e : rects_) {
        std::vector<RECT> next;
        for (const RECT& p : pieces)
            AppendDifference(p, e, next);
        pieces.swap(next);
    }
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
    Canonicalize();
}

void Region::Union(const Region& other) {
    for (const RECT& r : other.rects_)
        Union(r);
}

void Region::Subtract(const RECT& r) {
    if (RectEmpty(r))
        return;
    std::vector<RECT> next;
    for (const RECT& e : rects_)
        AppendDifference(e, r, next);
    rects_.swap(next);
    Canonicalize();
}

void Region::Subtract(const Region& other) {
    for (const RECT& r : other.rects_)
        Subtract(r);
}

// An empty r leaves the region empty, since every overlap comes back all zero and is dropped.
void Region::Intersect(const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& e : rects_) {
        RECT i = IntersectRects(e, r);
        if (!RectEmpty(i))
            next.push_back(i);
    }
    rects_.swap(next);
    Canonicalize();
}

void Region::Intersect(const Region& other) {
    std::vector<RECT> next;
    for (const RECT& a : rects_)
        for (const RECT& b : other.rects_) {
            RECT i = IntersectRects(a, b);
            if (!RectEmpty(i))
                next.push_back(i);
        }
    rects_.swap(next);
    Canonicalize();
}

void Region::Xor(const Region& other) {
    // Both differences are taken on copies, so the second subtraction still sees the unchanged
    // region.
    Region a = *this;
    a.Subtract(other);
    Region b = other;
    b.Subtract(*this);
    a.Union(b);
    *this = a;
}

void Region::Offset(int dx, int dy) {
    // Shifting every rectangle by the same amount keeps the banded order, so no Canonicalize
    // follows.
    for (RECT& r : rects_) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

// Rebuilds the rectangles as bands: between every pair of neighbouring horizontal edges the
// covered x spans are merged, then bands that touch and have the same spans become one.
void Region::Canonicalize() {
    if (rects_.size() <= 1)
        return;
    // Every distinct top and bottom edge splits the plane into bands. Within one band, each
    // rectangle either covers the full height or none of it.
    std::vector<LONG> ys;
    for (const RECT& r : rects_) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    struct Band {
        LONG top, bottom;
        std::vector<std::pair<LONG, LONG>> spans;
    };
    std::vector<Band> bands;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        Band band{ys[i], ys[i + 1], {}};
        for (const RECT& r : rects_)
            if (r.top <= band.top && r.bottom >= band.bottom)
                band.spans.push_back({r.left, r.right});
        if (band.spans.empty())
            continue;
        std::sort(band.spans.begin(), band.spans.end());
        std::vector<std::pair<LONG, LONG>> merged;
        for (const auto& s : band.spans) {
            // Touching spans merge as well: {0,3} and {3,5} become {0,5}.
            if (!merged.empty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        band.spans.swap(merged);
        // A band merges into the one above only when their edges meet and their spans are equal.
        if (!bands.empty() && bands.back().bottom == band.top && bands.back().spans == band.spans)
            bands.back().bottom = band.bottom;
        else
            bands.push_back(std::move(band));
    }
    // Bands come in rising y and spans in rising x, so the rectangles end up sorted by top, then
    // left.
    rects_.clear();
    for (const Band& b : bands)
        for (const auto& s : b.spans)
            rects_.push_back({s.first, b.top, s.second, b.bottom});
}

}  // namespace win32
