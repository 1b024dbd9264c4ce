// The default window procedure.
#include "ui_internal.h"

#include "text_internal.h"

namespace win32 {

// Called with UiMutex held. Null text clears the window text; otherwise a UTF-16 string is copied
// as is and an ANSI one is read as UTF-8 and converted.
static void SetTextLocked(HWND hwnd, LPARAM text, bool unicode) {
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return;
    if (!text)
        w->text.clear();
    else if (unicode)
        w->text = reinterpret_cast<const char16_t*>(text);
    else
        w->text = Utf8ToUtf16(reinterpret_cast<const char*>(text));
}

// WM_PRINT: the window draws itself into the given DC, and its children at their places.
static void Print(HWND hwnd, HDC hdc, LPARAM flags, bool unicode) {
    // Steps run in order: background, client area, then children, so each child draws over its
    // parent's output.
    if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd))
        return;
    if (flags & PRF_ERASEBKGND)
        DeliverMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0, unicode);
    if (flags & PRF_CLIENT)
        DeliverMessage(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), flags, unicode);
    if (!(flags & PRF_CHILDREN))
        return;
    // Children are collected under the lock and drawn after releasing it; each child's offset is
    // its rect's top left plus its insets.
    std::vector<std::pair<HWND, POINT>> children;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return;
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)  // bottom first
            if (Window* c = FindWindowLocked(*it); c && (c->style & WS_VISIBLE))
                children.push_back({*it, POINT{c->rect.left + c->insets.left, c->rect.top + c->insets.top}});
    }
    for (auto& [child, at] : children) {
        POINT old;
        // The viewport origin is moved to the child's position for its WM_PRINT and restored
        // afterwards, so the child's drawing in its own coordinates lands in place.
        OffsetViewportOrgEx(hdc, at.x, at.y, &old);
        // PRF_CHECKVISIBLE is dropped because hidden children were already left out above.
        SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(hdc), flags & ~PRF_CHECKVISIBLE);
        SetViewportOrgEx(hdc, old.x, old.y, nullptr);
    }
}

static LRESULT DefWindowProcAny(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool unicode) {
    switch (msg) {
    case WM_NCCREATE: {
        UiLock lock(UiMutex());
        LPARAM name = unicode ? reinterpret_cast<LPARAM>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpszName)
                              : reinterpret_cast<LPARAM>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpszName);
        // Copies the creation name into the window text; TRUE lets creation go on.
        if (lparam && name)
            SetTextLocked(hwnd, name, unicode);
        return TRUE;
    }
    case WM_SETTEXT: {
        UiLock lock(UiMutex());
        SetTextLocked(hwnd, lparam, unicode);
        return TRUE;
    }
    case WM_GETTEXT: {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || !lparam)
            return 0;
        if (unicode)
            return CopyOut(w->text, reinterpret_cast<char16_t*>(lparam), static_cast<int>(wparam));
        return CopyOut(Utf16ToUtf8(w->text.c_str()), reinterpret_cast<char*>(lparam), static_cast<int>(wparam));
    }
    case WM_GETTEXTLENGTH: {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        // The A form reports the UTF-8 length in bytes, so the text "é" gives 1 for the W form and
        // 2 for the A form.
        return unicode ? static_cast<LRESULT>(w->text.size()) : static_cast<LRESULT>(Utf16ToUtf8(w->text.c_str()).size());
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_WINDOWPOSCHANGING: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(lparam);
        // Only a resize is clamped; ClampToMinMax adjusts cx and cy in place.
        if (wp && !(wp->flags & SWP_NOSIZE))
            ClampToMinMax(hwnd, wp->cx, wp->cy);
        return 0;
    }
    case WM_WINDOWPOSCHANGED: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(lparam);
        if (!wp)
            return 0;
        RECT client;
        POINT origin;
        DWORD style;
        {
            // Geometry is copied under the lock; WM_MOVE and WM_SIZE are delivered after it is
            // released.
            UiLock lock(UiMutex());
            Window* w = FindWindowLocked(hwnd);
            if (!w)
                return 0;
            client = ClientRectInWindowLocked(*w);
            // WM_MOVE carries the client area's top left: a window at (100,50) whose client starts
            // at (4,24) within it reports (104,74).
            origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
            style = w->style;
        }
        if (!(wp->flags & kSwpNoClientMove))
            DeliverMessage(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y), true);
        if (!(wp->flags & kSwpNoClientSize)) {
            // Maximized is checked before minimized.
            WPARAM type = (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
            DeliverMessage(hwnd, WM_SIZE, type,
                           MAKELPARAM(client.right - client.left, client.bottom - client.top), true);
        }
        return 0;
    }
    case WM_ERASEBKGND: {
        // Fills the client area with the class brush and returns 1; with no brush or no DC nothing
        // is drawn and 0 is returned.
        HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
        if (!brush || !wparam)
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Nothing is drawn; the BeginPaint and EndPaint pair alone answers the paint request.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINT:
        Print(hwnd, reinterpret_cast<HDC>(wparam), lparam, unicode);
        return 0;
    case WM_SETCURSOR: {
        HWND parent = GetParent(hwnd);
        // A child lets its parent decide first; a nonzero answer from the parent ends the search.
        if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) &&
            SendMessageW(parent, WM_SETCURSOR, wparam, lparam))
            return TRUE;
        // Only the client area gets the class cursor; other hit codes, and a class without a
        // cursor, return FALSE.
        if (LOWORD(lparam) != HTCLIENT)
            return FALSE;
        HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR));
        if (!cursor)
            return FALSE;
        SetCursor(cursor);
        return TRUE;
    }
    case WM_RBUTTONUP: {
        // lparam holds client coordinates; WM_CONTEXTMENU gets screen coordinates and the window
        // itself in wparam.
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ClientToScreen(hwnd, &pt);
        DeliverMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(pt.x, pt.y), unicode);
        return 0;
    }
    case WM_CONTEXTMENU:
    case WM_HELP:
    case WM_MOUSEWHEEL: {
        // Child windows pass these up to their parent; a window without WS_CHILD answers 0.
        HWND parent = (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
        return parent ? SendMessageInternal(parent, msg, wparam, lparam, unicode) : 0;
    }
    case WM_ACTIVATE:
        // Focus is taken only on activation, and not while the window is minimized.
        if (LOWORD(wparam) != WA_INACTIVE && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_MINIMIZE))
            SetFocus(hwnd);
        return 0;
    case WM_CANCELMODE:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_NCHITTEST: {
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ScreenToClient(hwnd, &pt);
        RECT r;
        GetClientRect(hwnd, &r);
        // No frame or caption is reported: points in the client rectangle give HTCLIENT, all
        // others HTNOWHERE.
        return PtInRect(&r, pt) ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETICON:
    case WM_GETICON: {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return 0;
        // ICON_SMALL2 falls back to the big icon when no small icon is set; ICON_SMALL does not.
        if (msg == WM_GETICON)
            return reinterpret_cast<LRESULT>(wparam == ICON_BIG ? w->icon_big
                                             : wparam == ICON_SMALL2 && !w->icon_small ? w->icon_big
                                                                                       : w->icon_small);
        // Any type other than ICON_BIG sets the small icon; the previous icon is returned.
        HICON& slot = wparam == ICON_BIG ? w->icon_big : w->icon_small;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lparam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    default:
        // Every message not handled above returns 0.
        return 0;
    }
}

}  // namespace win32

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return win32::DefWindowProcAny(hwnd, msg, wparam, lparam, false);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return win32::DefWindowProcAny(hwnd, msg, wparam, lparam, true);
}
