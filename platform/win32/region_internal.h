// Regions as sets of disjoint rectangles in canonical y-x banded order, the form Windows keeps:
// rectangles sorted by top then left, horizontally touching spans merged within a band, and
// vertically touching bands with equal spans merged. Update regions and clip regions use it.
#pragma once

#include <vector>

#include "windows.h"

namespace win32 {

class Region {
public:
    Region() = default;
    explicit Region(const RECT& r) { Set(r); }

    void Clear() { rects_.clear(); }
    void Set(const RECT& r);
    bool Empty() const { return rects_.empty(); }
    const std::vector<RECT>& Rects() const { return rects_; }
    /// Bounding rectangle; all zero when empty.
    RECT Bounds() const;
    bool Contains(int x, int y) const;
    /// NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Type() const;

    void Union(const RECT& r);
    void Union(const Region& other);
    void Subtract(const RECT& r);
    void Subtract(const Region& other);
    void Intersect(const RECT& r);
    void Intersect(const Region& other);
    void Xor(const Region& other);
    void Offset(int dx, int dy);

private:
    void Canonicalize();
    std::vector<RECT> rects_;
};

[[nodiscard]] inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
[[nodiscard]] RECT IntersectRects(const RECT& a, const RECT& b);

}  // namespace win32
