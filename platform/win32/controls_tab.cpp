// The tab control ("SysTabControl32"): one row of tabs over a display area. A user's choice asks
// the parent first (TCN_SELCHANGING, nonzero keeps the old tab), then tells it (TCN_SELCHANGE);
// TCM_SETCURSEL tells nobody.
#include "controls_internal.h"

#include <algorithm>

#include "text_internal.h"

namespace win32 {

namespace {

// Pixels added to the row height and to each side of a tab's label.
constexpr int kTabPadding = 6;

// One tab; image -1 draws none, and state keeps only the bits a caller wrote through dwStateMask.
struct Tab {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
    DWORD state = 0;
};

// cursel is -1 when no tab is selected; hot is the tab under the mouse, tracked only with
// TCS_HOTTRACK; focused decides whether the selected tab shows a focus rectangle.
struct TabState {
    HFONT font = nullptr;
    std::vector<Tab> tabs;
    int cursel = -1;
    int hot = -1;
    HIMAGELIST images = nullptr;
    bool focused = false;
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool Valid(const TabState& s, int i) { return i >= 0 && i < static_cast<int>(s.tabs.size()); }

// The taller of the font's line and the image list's icons, plus kTabPadding: a 13-pixel font with
// 16-pixel icons gives 22.
int RowHeight(HWND hwnd, const TabState& s) {
    int h = FontLineHeight(hwnd, s.font);
    int cx = 0, cy = 0;
    if (s.images && ImageList_GetIconSize(s.images, &cx, &cy))
        h = std::max(h, cy);
    return h + kTabPadding;
}

/// The rectangles of the tabs, left to right along the top, each as wide as its image and text.
std::vector<RECT> TabRects(HWND hwnd, const TabState& s) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
    int h = RowHeight(hwnd, s);
    int cx = 0, cy = 0;
    bool images = s.images && ImageList_GetIconSize(s.images, &cx, &cy);
    std::vector<RECT> rects;
    // Tabs start 2 pixels in from the left and top and sit edge to edge: a 40-pixel label with a
    // 16-pixel icon is 40 + 12 + 19 = 71 wide, so the first tab spans x 2 to 73.
    int x = 2;
    for (const Tab& t : s.tabs) {
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, t.text.c_str(), static_cast<int>(t.text.size()), &size);
        int width = size.cx + 2 * kTabPadding + (images && t.image >= 0 ? cx + 3 : 0);
        rects.push_back(RECT{x, 2, x + width, 2 + h});
        x += width;
    }
    if (old)
        SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return rects;
}

// First tab whose rectangle holds pt in client coordinates, or -1; all rectangles are rebuilt on
// each call.
int HitTest(HWND hwnd, const TabState& s, POINT pt) {
    std::vector<RECT> rects = TabRects(hwnd, s);
    for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], pt))
            return static_cast<int>(i);
    return -1;
}

/// The display area for a window rectangle (larger: the window for a display area).
void AdjustRect(HWND hwnd, const TabState& s, bool larger, RECT& r) {
    // The row plus 2 pixels above and below: with a 22-pixel row, top is 26, so a window rectangle
    // {0, 0, 200, 100} shrinks to {4, 26, 196, 96}, and growing undoes it exactly.
    int top = 2 + RowHeight(hwnd, s) + 2;
    if (larger) {
        r.left -= 4;
        r.right += 4;
        r.top -= top;
        r.bottom += 4;
    } else {
        r.left += 4;
        r.right -= 4;
        r.top += top;
        r.bottom -= 4;
    }
}

void Paint(HWND hwnd, const std::shared_ptr<TabState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    const RECT client = paint.client();
    FillSolid(dc, client, GetSysColor(COLOR_BTNFACE));
    std::vector<RECT> rects = TabRects(hwnd, *s);
    // The body's raised edge is drawn first, from the row's bottom, so the tabs paint over it.
    int body_top = 2 + RowHeight(hwnd, *s);
    DrawEdge3D(dc, RECT{client.left, body_top, client.right, client.bottom}, false);
    SetBkMode(dc, TRANSPARENT);
    int cx = 0, cy = 0;
    bool images = s->images && ImageList_GetIconSize(s->images, &cx, &cy);
    bool hot_track = StyleOf(hwnd) & TCS_HOTTRACK;
    for (size_t i = 0; i < rects.size(); ++i) {
        RECT r = rects[i];
        bool current = static_cast<int>(i) == s->cursel;
        // The selected tab grows 2 pixels each way and its fill reaches one pixel lower, covering
        // the body's top edge under it so it joins the display area.
        if (current)
            InflateRect(&r, 2, 2);
        FillSolid(dc, RECT{r.left, r.top, r.right, r.bottom + (current ? 1 : 0)}, GetSysColor(COLOR_BTNFACE));
        FillSolid(dc, RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
        FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
        FillSolid(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, GetSysColor(COLOR_3DDKSHADOW));
        int x = r.left + kTabPadding;
        const Tab& t = s->tabs[i];
        if (images && t.image >= 0) {
            ImageList_Draw(s->images, t.image, dc, x, (r.top + r.bottom - cy) / 2, ILD_TRANSPARENT);
            x += cx + 3;
        }
        bool hot = hot_track && static_cast<int>(i) == s->hot;
        // A disabled control grays every label; otherwise the hot tab, only under TCS_HOTTRACK,
        // takes the hot-light color.
        SetTextColor(dc, GetSysColor(!IsWindowEnabled(hwnd) ? COLOR_GRAYTEXT : hot ? COLOR_HOTLIGHT : COLOR_BTNTEXT));
        RECT text{x, r.top, r.right, r.bottom};
        DrawTextW(dc, t.text.c_str(), static_cast<int>(t.text.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (current && s->focused) {
            RECT f{r.left + 3, r.top + 3, r.right - 3, r.bottom - 2};
            DrawFocusRect(dc, &f);
        }
    }
}

/// What a click or a key does: ask, change, tell.
void UserSelect(HWND hwnd, const std::shared_ptr<TabState>& s, int i) {
    // A missed click (-1), any invalid index or the tab already selected does nothing and notifies
    // nobody.
    if (!Valid(*s, i) || i == s->cursel)
        return;
    NMHDR h{};
    if (NotifyParent(hwnd, &h, TCN_SELCHANGING))
        return;
    if (!Valid(*s, i))
        return;  // the tabs changed meanwhile
    // The selection changes before TCN_SELCHANGE, so a parent asking TCM_GETCURSEL while handling
    // it gets the new tab.
    s->cursel = i;
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyParent(hwnd, &h, TCN_SELCHANGE);
}

// Copies only the fields named in mask; state changes only the bits in dwStateMask, so state 5
// with mask 1 and dwState 0 becomes 4. Always returns true.
bool ReadItem(const TCITEMW& in, bool ansi, Tab& t) {
    if (in.mask & TCIF_TEXT)
        t.text = TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
    if (in.mask & TCIF_IMAGE)
        t.image = in.iImage;
    if (in.mask & TCIF_PARAM)
        t.param = in.lParam;
    if (in.mask & TCIF_STATE)
        t.state = (t.state & ~in.dwStateMask) | (in.dwState & in.dwStateMask);
    return true;
}

// Test summary such as tabs 2 selection 0 ["One", "Two"]; with no tabs the bracketed list is left
// out.
std::string Describe(const TabState& s) {
    std::string out = "tabs " + std::to_string(s.tabs.size()) + " selection " + std::to_string(s.cursel);
    for (size_t i = 0; i < s.tabs.size(); ++i)
        out += (i == 0 ? " [\"" : ", \"") + Utf16ToUtf8(s.tabs[i].text) + "\"" + (i + 1 == s.tabs.size() ? "]" : "");
    return out;
}

}  // namespace

LRESULT TabControlProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<TabState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // Messages common to the controls are answered there, with this control's font.
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    // Only the three A item messages carry narrow text; for the item messages wparam is the tab
    // index.
    bool ansi = msg == TCM_INSERTITEMA || msg == TCM_GETITEMA || msg == TCM_SETITEMA;
    int i = static_cast<int>(wparam);
    switch (msg) {
    case WM_GETDLGCODE: {
        // Ctrl+Tab moves between tabs; a plain Tab leaves the control as usual.
        const auto* m = reinterpret_cast<const MSG*>(lparam);
        LRESULT code = DLGC_WANTARROWS;
        if (m && m->message == WM_KEYDOWN && m->wParam == VK_TAB && GetKeyState(VK_CONTROL) < 0)
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        s->focused = msg == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TCM_INSERTITEMA:
    case TCM_INSERTITEMW: {
        // A null item or a negative index fails with -1; an index past the end appends, so 10 with
        // 3 tabs inserts at 3, the value returned.
        if (!lparam || i < 0)
            return -1;
        Tab t;
        ReadItem(*reinterpret_cast<const TCITEMW*>(lparam), ansi, t);
        int at = std::min(i, static_cast<int>(s->tabs.size()));
        s->tabs.insert(s->tabs.begin() + at, t);
        // A selection at or after the insert point moves with its tab (2 becomes 3 for an insert
        // at 1); with nothing selected, tab 0 becomes selected without any notification.
        if (s->cursel >= at)
            ++s->cursel;
        else if (s->cursel < 0)
            s->cursel = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case TCM_SETITEMA:
    case TCM_SETITEMW:
        if (!lparam || !Valid(*s, i))
            return FALSE;
        ReadItem(*reinterpret_cast<const TCITEMW*>(lparam), ansi, s->tabs[static_cast<size_t>(i)]);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_GETITEMA:
    case TCM_GETITEMW: {
        auto* out = reinterpret_cast<TCITEMW*>(lparam);
        if (!out || !Valid(*s, i))
            return FALSE;
        const Tab& t = s->tabs[static_cast<size_t>(i)];
        if (out->mask & TCIF_TEXT)
            CopyTextOut(t.text, out->pszText, static_cast<size_t>(std::max(out->cchTextMax, 0)), ansi);
        if (out->mask & TCIF_IMAGE)
            out->iImage = t.image;
        if (out->mask & TCIF_PARAM)
            out->lParam = t.param;
        if (out->mask & TCIF_STATE)
            out->dwState = t.state & out->dwStateMask;
        return TRUE;
    }
    case TCM_DELETEITEM:
        if (!Valid(*s, i))
            return FALSE;
        s->tabs.erase(s->tabs.begin() + i);
        // Deleting the selected tab leaves no selection rather than picking a neighbor; a later
        // selection moves down, so 3 becomes 2 when tab 1 goes.
        if (s->cursel == i)
            s->cursel = -1;
        else if (s->cursel > i)
            --s->cursel;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_DELETEALLITEMS:
        s->tabs.clear();
        s->cursel = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_GETITEMCOUNT:
        return static_cast<LRESULT>(s->tabs.size());
    case TCM_GETCURSEL:
    // The focused tab is not tracked apart from the selection.
    case TCM_GETCURFOCUS:
        return s->cursel;
    case TCM_SETCURSEL: {
        // Returns -1 for an invalid index, else the previous selection, even when it equals i.
        if (!Valid(*s, i))
            return -1;
        int old = s->cursel;
        s->cursel = i;
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TCM_SETIMAGELIST: {
        // Only the handle is kept; the previous one is handed back, not destroyed here.
        HIMAGELIST old = s->images;
        s->images = reinterpret_cast<HIMAGELIST>(lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(s->images);
    case TCM_ADJUSTRECT:
        if (lparam)
            AdjustRect(hwnd, *s, wparam != 0, *reinterpret_cast<RECT*>(lparam));
        return 0;
    case TCM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lparam);
        if (!r || !Valid(*s, i))
            return FALSE;
        *r = TabRects(hwnd, *s)[static_cast<size_t>(i)];
        return TRUE;
    }
    case TCM_HITTEST: {
        auto* hit = reinterpret_cast<TCHITTESTINFO*>(lparam);
        if (!hit)
            return -1;
        int at = HitTest(hwnd, *s, hit->pt);
        // A hit reports TCHT_ONITEMLABEL wherever in the tab the point lies.
        hit->flags = at < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
        return at;
    }
    case WM_LBUTTONDOWN: {
        int at = HitTest(hwnd, *s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        // Focus is taken only on a hit with TCS_FOCUSONBUTTONDOWN; a miss gives -1, which
        // UserSelect ignores.
        if (at >= 0 && (StyleOf(hwnd) & TCS_FOCUSONBUTTONDOWN))
            SetFocus(hwnd);
        UserSelect(hwnd, s, at);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (StyleOf(hwnd) & TCS_HOTTRACK) {
            int at = HitTest(hwnd, *s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            // Repaints only when the hot tab changes.
            if (at != s->hot) {
                s->hot = at;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
        }
        return 0;
    case WM_KEYDOWN: {
        int n = static_cast<int>(s->tabs.size());
        if (n == 0)
            return 0;
        if (wparam == VK_TAB && GetKeyState(VK_CONTROL) < 0)
            UserSelect(hwnd, s, (s->cursel + (GetKeyState(VK_SHIFT) < 0 ? n - 1 : 1)) % n);
        else if (wparam == VK_LEFT)
            UserSelect(hwnd, s, std::max(0, s->cursel - 1));
        else if (wparam == VK_RIGHT)
            UserSelect(hwnd, s, std::min(n - 1, s->cursel + 1));
        return 0;
    }
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        // kChooseItem clicks the middle of tab request->a through the real mouse path, so the
        // parent is still asked and may refuse; the answer is 1 even then, and 0 for an invalid
        // index or an unknown action.
        if (msg == ControlTestMessage()) {
            auto* request = reinterpret_cast<TestRequest*>(lparam);
            switch (static_cast<TestAction>(wparam)) {
            case TestAction::kDescribe:
                *request->text += Describe(*s);
                return 1;
            case TestAction::kChooseItem: {
                if (!Valid(*s, request->a))
                    return 0;
                RECT r = TabRects(hwnd, *s)[static_cast<size_t>(request->a)];
                SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
                SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
                return 1;
            }
            default:
                return 0;
            }
        }
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
