// Update regions, WM_PAINT, window device contexts and scrolling window contents.
#include "ui_internal.h"

namespace win32 {

// Converts the client rectangle from window coordinates to one anchored at the origin. For
// example, a client area at {4, 23, 204, 123} becomes {0, 0, 200, 100}, which is the form the
// invalidation and scrolling code here works in.
static RECT ClientSizeRectLocked(const Window& w) {
    RECT c = ClientRectInWindowLocked(w);
    return RECT{0, 0, c.right - c.left, c.bottom - c.top};
}

// A null hwnd invalidates the whole client area of every window except the desktop and always
// returns TRUE. Otherwise a null region stands for the window's whole client area, and FALSE comes
// back only when the handle names no window.
static BOOL Invalidate(HWND hwnd, const Region* region, BOOL erase) {
    UiLock lock(UiMutex());
    if (!hwnd) {
        for (auto& [key, w] : Windows())
            if (w.get() != &DesktopLocked())
                InvalidateLocked(*w, Region(ClientSizeRectLocked(*w)), erase != FALSE);
        return TRUE;
    }
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return FALSE;
    InvalidateLocked(*w, region ? *region : Region(ClientSizeRectLocked(*w)), erase != FALSE);
    return TRUE;
}

}  // namespace win32

using namespace win32;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    if (!rect)
        return Invalidate(hwnd, nullptr, erase);
    Region r(*rect);
    return Invalidate(hwnd, &r, erase);
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    if (!rgn)
        return Invalidate(hwnd, nullptr, erase);
    // The region object's contents are copied under a first lock, and that lock is released before
    // Invalidate takes its own.
    Region r;
    {
        UiLock lock(UiMutex());
        GdiObject* o = FindGdiLocked(rgn);
        // A handle that is not a region object fails without touching any window.
        if (!o || o->type != OBJ_REGION)
            return FALSE;
        r = o->region;
    }
    return Invalidate(hwnd, &r, erase);
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return FALSE;
    // A rectangle removes only that part of the update region. A null rectangle validates
    // everything, including a pending erase.
    if (rect) {
        w->update.Subtract(*rect);
    } else {
        w->update.Clear();
        w->erase_pending = false;
    }
    // An erase is never left pending once nothing remains to paint.
    if (w->update.Empty())
        w->erase_pending = false;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        // Nothing is sent when there is neither an update region nor a pending erase, or when the
        // window is hidden. Both cases still report success.
        if ((w->update.Empty() && !w->erase_pending) || !IsVisibleLocked(*w))
            return TRUE;
    }
    // WM_PAINT is sent after the lock is released; a handler's BeginPaint takes the same mutex.
    SendMessageInternal(hwnd, WM_PAINT, 0, 0, true);
    return TRUE;
}

static void EraseNow(HWND hwnd) {
    bool erase;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        // The flag is consumed under the lock, so each pending erase yields at most one
        // WM_ERASEBKGND, whether it comes from here or from BeginPaint.
        erase = w && w->erase_pending;
        if (erase)
            w->erase_pending = false;
    }
    if (!erase)
        return;
    HDC hdc = GetDC(hwnd);
    SendMessageInternal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0, true);
    ReleaseDC(hwnd, hdc);
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
    RECT box;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        // The bounds are taken before any erase runs. The result is nonzero only when the update
        // region is not empty.
        box = w->update.Bounds();
    }
    if (rect)
        *rect = box;
    if (erase)
        EraseNow(hwnd);
    return !RectEmpty(box);
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    int type;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        GdiObject* o = FindGdiLocked(rgn);
        if (!w || !o || o->type != OBJ_REGION)
            return RGN_ERROR;
        // Overwrites the caller's region object with a copy of the update region, so later changes
        // to either one do not affect the other.
        o->region = w->update;
        type = o->region.Type();
    }
    if (erase)
        EraseNow(hwnd);
    return type;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    if (!ps)
        return nullptr;
    HDC hdc;
    bool erase;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return nullptr;
        // The update region and erase flag are taken and cleared in one locked step, so each
        // invalidation is painted once. Invalidations that arrive during the paint start a new
        // update region.
        Region region = w->update;
        erase = w->erase_pending;
        w->update.Clear();
        w->erase_pending = false;
        // A window with its own DC reuses it; otherwise a fresh window DC is created, which
        // EndPaint then deletes.
        hdc = w->own_dc ? w->own_dc : CreateDcLocked(DcKind::kWindow, hwnd);
        Dc* dc = FindDcLocked(hdc);
        dc->painting = true;
        dc->paint = region;
        *ps = PAINTSTRUCT{};
        ps->hdc = hdc;
        ps->rcPaint = region.Bounds();
    }
    // fErase is TRUE only when an erase was pending and the WM_ERASEBKGND handler returned zero,
    // which tells the painter the background still needs erasing.
    ps->fErase = erase ? !SendMessageInternal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0, true) : FALSE;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps)
        return FALSE;
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(ps->hdc);
    // The DC must belong to hwnd. A mismatched pair fails and leaves the DC marked as painting.
    if (!dc || dc->hwnd != hwnd)
        return FALSE;
    dc->painting = false;
    dc->paint.Clear();
    if (!dc->own)
        DeleteDcLocked(ps->hdc);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    UiLock lock(UiMutex());
    // A null handle and the desktop window both get a newly created screen DC rather than a window
    // DC.
    if (!hwnd)
        return CreateDcLocked(DcKind::kScreen, nullptr);
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return nullptr;
    if (w == &DesktopLocked())
        return CreateDcLocked(DcKind::kScreen, nullptr);
    return w->own_dc ? w->own_dc : CreateDcLocked(DcKind::kWindow, hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    (void)hwnd;
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    // Memory DCs are refused with 0 and left alone. A window's own DC is kept, and any other DC is
    // deleted; hwnd plays no part in this.
    if (!dc || dc->kind == DcKind::kMemory)
        return 0;
    if (!dc->own)
        DeleteDcLocked(hdc);
    return 1;
}

HWND WindowFromDC(HDC hdc) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    return dc ? dc->hwnd : nullptr;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip, HRGN update,
                   LPRECT update_rect, UINT flags) {
    Region uncovered;
    std::vector<std::pair<HWND, RECT>> children;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || !w->surface)
            return RGN_ERROR;
        RECT client = ClientSizeRectLocked(*w);
        // Both the scroll rectangle and the clip are limited to the client area. For example, with
        // a 100x100 client, no rect or clip and dy = 10: src is {0,0,100,100}, dst is
        // {0,10,100,110}, and moved is {0,10,100,100}.
        RECT src = rect ? IntersectRects(*rect, client) : client;
        RECT lim = clip ? IntersectRects(*clip, client) : client;
        RECT dst = src;
        OffsetRect(&dst, dx, dy);
        Region area(IntersectRects(src, lim));
        Region moved(IntersectRects(dst, lim));
        // Pixels move from src to dst, only where both ends are inside.
        Surface& s = *w->surface;
        // The copy is read from a snapshot, so overlapping source and destination give the same
        // result whatever the scroll direction.
        std::vector<uint32_t> old = s.pixels;
        for (const RECT& r : moved.Rects())
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x) {
                    LONG sx = x - dx, sy = y - dy;
                    // A destination pixel is written only when its source lies inside src; other
                    // pixels in moved keep their old contents.
                    if (sx >= src.left && sx < src.right && sy >= src.top && sy < src.bottom)
                        s.pixels[static_cast<size_t>(y) * s.width + x] = old[static_cast<size_t>(sy) * s.width + sx];
                }
        // The pending update inside the scrolled area moves with the pixels.
        Region pending = w->update;
        // Part of the pending update inside src is cut out, shifted by (dx, dy), clipped to lim,
        // and merged back, so unpainted areas stay aligned with the pixels that moved.
        pending.Intersect(src);
        w->update.Subtract(src);
        pending.Offset(dx, dy);
        pending.Intersect(lim);
        w->update.Union(pending);
        // uncovered is the part of the scrolled area that no moved pixel covers. In the example
        // above it is {0,0,100,10}, the strip that scrolling down exposes.
        uncovered = area;
        uncovered.Subtract(moved);
        Region newly(dst);
        newly.Intersect(lim);
        Region lost = area;
        lost.Subtract(newly);
        uncovered.Union(lost);
        uncovered.Intersect(lim);
        if (flags & SW_INVALIDATE)
            InvalidateLocked(*w, uncovered, (flags & SW_ERASE) != 0);
        // Child rectangles are captured under the lock; the children are moved by (dx, dy) only
        // after it is released.
        if (flags & SW_SCROLLCHILDREN)
            for (HWND c : w->children)
                if (Window* child = FindWindowLocked(c))
                    children.push_back({c, child->rect});
        // An update handle that is not a region object is skipped without failing the call.
        if (GdiObject* o = FindGdiLocked(update); o && o->type == OBJ_REGION)
            o->region = uncovered;
        if (DisplayBackend* b = CurrentDisplayBackend())
            b->SurfaceChanged(hwnd, client);
    }
    // The same uncovered region feeds update_rect, the update handle, SW_INVALIDATE and the return
    // value.
    if (update_rect)
        *update_rect = uncovered.Bounds();
    for (auto& [child, r] : children)
        SetWindowPos(child, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return uncovered.Type();
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip) {
    // Children move only when the whole client area is scrolled, meaning no rect is given.
    // Invalidation always includes an erase.
    UINT flags = SW_INVALIDATE | SW_ERASE | (rect ? 0 : SW_SCROLLCHILDREN);
    return ScrollWindowEx(hwnd, dx, dy, rect, clip, nullptr, nullptr, flags) != RGN_ERROR;
}
