// The standard scroll bars of a window (WS_HSCROLL, WS_VSCROLL): range, page, position, visibility.
#include "ui_internal.h"

#include <algorithm>

namespace win32 {

// The highest position at which a full page still fits, with a page of 0 treated as 1. For
// example, min 0, max 99 and page 10 give 99 - 9 = 90.
static int MaxPos(const ScrollBarState& s) {
    return s.max - std::max<int>(static_cast<int>(s.page) - 1, 0);
}

// Shows or hides a bar by its style bit; the frame change resizes the client area (WM_SIZE).
static void ShowBar(HWND hwnd, DWORD bits, bool show) {
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return;
        // When the style already has the requested bits, nothing changes and no frame change is
        // sent.
        DWORD style = show ? (w->style | bits) : (w->style & ~bits);
        if (style == w->style)
            return;
        w->style = style;
    }
    // The frame change is applied after the lock is released.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace win32

using namespace win32;

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
    if (info && bar == SB_CTL)  // a scroll bar control keeps its own state
        return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
    // Only the two standard bars are kept here; any other bar, or a null info, returns 0.
    if (!info || (bar != SB_HORZ && bar != SB_VERT))
        return 0;
    int pos;
    bool show = false, change_visibility = false;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        ScrollBarState& s = w->scroll[bar];
        if (info->fMask & SIF_RANGE) {
            s.min = info->nMin;
            // A reversed range is raised so that max is never below min.
            s.max = std::max(info->nMax, info->nMin);
        }
        if (info->fMask & SIF_PAGE)
            s.page = std::min<UINT>(info->nPage, static_cast<UINT>(s.max - s.min + 1));
        if (info->fMask & SIF_POS)
            s.pos = info->nPos;
        // The position is clamped on every call, even when only the range or page changed. For
        // example, with range 0..99 and page 10, a position of 95 becomes 90.
        s.pos = std::clamp(s.pos, s.min, std::max(s.min, MaxPos(s)));
        pos = s.pos;
        if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
            change_visibility = true;
            // The bar is needed when the range is non-empty and the page does not cover it. Range
            // 0..99 with page 50 shows the bar; page 100 hides it.
            show = s.max > s.min && (s.page == 0 || static_cast<int>(s.page) <= s.max - s.min);
            // With SIF_DISABLENOSCROLL, a bar that would be hidden keeps its current visibility.
            if (!show && (info->fMask & SIF_DISABLENOSCROLL))
                change_visibility = false;
        }
    }
    if (change_visibility)
        ShowBar(hwnd, bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL, show);
    // The returned value is the clamped position, not necessarily the one requested.
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    if (info && bar == SB_CTL)
        return SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
    if (!info || (bar != SB_HORZ && bar != SB_VERT))
        return FALSE;
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return FALSE;
    const ScrollBarState& s = w->scroll[bar];
    if (info->fMask & SIF_RANGE) {
        info->nMin = s.min;
        info->nMax = s.max;
    }
    if (info->fMask & SIF_PAGE)
        info->nPage = s.page;
    if (info->fMask & SIF_POS)
        info->nPos = s.pos;
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = s.pos;
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    // The previous position is read before the new one is applied, so the call returns the old
    // value.
    int old = GetScrollPos(hwnd, bar);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
    // The handle and bar are checked first; the result of SetScrollInfo is not used.
    if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT && bar != SB_CTL))
        return FALSE;
    SetScrollInfo(hwnd, bar, &si, redraw);
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    if (!IsWindow(hwnd))
        return FALSE;
    // SB_BOTH sets both style bits. Any other bar, including SB_CTL, fails.
    DWORD bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : 0;
    if (!bits)
        return FALSE;
    ShowBar(hwnd, bits, show != FALSE);
    return TRUE;
}
