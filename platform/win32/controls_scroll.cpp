// The "ScrollBar" class: horizontal and vertical scroll bar controls, and size grips.
#include "controls_internal.h"

#include <algorithm>

namespace win32 {

namespace {

// Per-window state for one scroll bar or grip. `bar` holds the range, page, position and drag
// position. ButtonDown sets the drag fields, MouseMove reads them, and ButtonUp or a loss of
// capture clears them.
struct ScrollState {
    HFONT font = nullptr;
    ScrollBarState bar;
    // A drag in progress: of the thumb, or of a size grip (which resizes the top-level window).
    bool dragging_thumb = false;
    bool dragging_grip = false;
    POINT drag_from{};   // screen point where the button went down
    SIZE start_size{};   // the top-level window's size then
    // The bar's pos when a thumb drag began. MouseMove always offsets from this value rather than
    // from the last track value, so rounding does not build up over many moves.
    int start_pos = 0;
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
// A control with either grip style counts as a grip whatever its other bits say. It paints corner
// lines and resizes the root window instead of scrolling.
bool IsGrip(HWND hwnd) { return StyleOf(hwnd) & (SBS_SIZEGRIP | SBS_SIZEBOX); }
bool IsVertical(HWND hwnd) { return StyleOf(hwnd) & SBS_VERT; }

// Highest position the thumb can reach: max minus (page - 1), but never below min. Example: min 0,
// max 99, page 10 gives 90, so the last page shows 90..99. With page 0 the result is max itself.
int MaxPos(const ScrollBarState& s) {
    return std::max(s.min, s.max - std::max<int>(static_cast<int>(s.page) - 1, 0));
}

// Keeps pos within [min, MaxPos]. Every handler that changes the range, page or pos calls this
// afterwards.
void Clamp(ScrollBarState& s) {
    s.pos = std::clamp(s.pos, s.min, MaxPos(s));
}

/// Where the parts lie along the bar: arrows of `arrow` pixels at both ends, the thumb between.
struct Layout {
    int length = 0;  // along the bar
    int arrow = 0;
    int thumb_start = 0;
    int thumb_size = 0;
};

// Derives the parts from the client rect along the bar's axis and from the scroll state. Painting,
// hit testing, dragging and the test drag all use this same function, so they always agree.
Layout LayoutOf(HWND hwnd, const ScrollBarState& s) {
    RECT r;
    GetClientRect(hwnd, &r);
    bool vertical = IsVertical(hwnd);
    Layout l;
    l.length = vertical ? r.bottom : r.right;
    int across = vertical ? r.right : r.bottom;
    // Arrows are as long as the bar is thick, but each takes at most half the length. On a very
    // short bar the two arrows fill it and leave no track.
    l.arrow = std::min(across, l.length / 2);
    int track = std::max(0, l.length - 2 * l.arrow);
    int range = s.max - s.min + 1;
    // There is no thumb when the range is empty, when the track is under 8 pixels, or when one
    // page covers the whole range.
    if (range <= 0 || track < 8 || (s.page && static_cast<int>(s.page) >= range)) {
        l.thumb_size = 0;  // nothing to scroll: no thumb
        return l;
    }
    // With a page, the thumb is sized by page/range, with a minimum of 8 pixels; 64-bit maths
    // keeps the product from overflowing. Example: track 200, page 10, range 100 gives 20. Without
    // a page, the thumb is as long as the bar is thick, capped at the track.
    l.thumb_size = s.page ? std::max(8, static_cast<int>(static_cast<long long>(track) * s.page / range)) : std::min(track, across);
    int travel = std::max(0, track - l.thumb_size);
    int span = MaxPos(s) - s.min;
    // The thumb offset is pos scaled from [min, MaxPos] onto [0, travel]. Example: travel 180,
    // span 90, pos 45 gives arrow + 90. A zero span pins the thumb next to the first arrow.
    l.thumb_start = l.arrow + (span > 0 ? static_cast<int>(static_cast<long long>(travel) * (s.pos - s.min) / span) : 0);
    return l;
}

void PaintGrip(HDC dc, const RECT& client) {
    FillSolid(dc, client, GetSysColor(COLOR_BTNFACE));
    // Three pairs of diagonal lines in the bottom-right corner.
    int size = std::min(client.right, client.bottom);
    // Lines are drawn at distances 4, 8 and 12 from the corner. The loop stops at the first
    // distance that exceeds the client's smaller side.
    for (int k = 0; k < 3; ++k) {
        int d = 4 + 4 * k;
        if (d > size)
            break;
        DrawLine(dc, client.right - d, client.bottom, client.right, client.bottom - d, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawLine(dc, client.right - d + 1, client.bottom, client.right, client.bottom - d + 1, GetSysColor(COLOR_BTNSHADOW));
        DrawLine(dc, client.right - d + 2, client.bottom, client.right, client.bottom - d + 2, GetSysColor(COLOR_BTNSHADOW));
    }
}

void Paint(HWND hwnd, const std::shared_ptr<ScrollState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    const RECT& client = paint.client();
    if (IsGrip(hwnd)) {
        PaintGrip(dc, client);
        return;
    }
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORSCROLLBAR, false);
    (void)bg;
    FillSolid(dc, client, GetSysColor(COLOR_SCROLLBAR));
    Layout l = LayoutOf(hwnd, s->bar);
    bool vertical = IsVertical(hwnd);
    auto part = [&](int from, int to) {
        return vertical ? RECT{client.left, from, client.right, to} : RECT{from, client.top, to, client.bottom};
    };
    // Both arrow buttons are drawn as raised faces with no glyph inside.
    for (RECT arrow : {part(0, l.arrow), part(l.length - l.arrow, l.length)}) {
        FillSolid(dc, arrow, GetSysColor(COLOR_BTNFACE));
        DrawEdge3D(dc, arrow, false);
    }
    // A disabled bar shows no thumb, even when its range would allow one.
    if (l.thumb_size > 0 && IsWindowEnabled(hwnd)) {
        RECT thumb = part(l.thumb_start, l.thumb_start + l.thumb_size);
        FillSolid(dc, thumb, GetSysColor(COLOR_BTNFACE));
        DrawEdge3D(dc, thumb, false);
    }
}

// Sends WM_VSCROLL or WM_HSCROLL, chosen by orientation, to the parent. The code goes in the low
// word and pos is cut to 16 bits in the high word. A control without a parent sends nothing.
void SendScroll(HWND hwnd, int code, int pos) {
    HWND parent = GetParent(hwnd);
    if (!parent)
        return;
    SendMessageW(parent, IsVertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
                 reinterpret_cast<LPARAM>(hwnd));
}

// Hit tests in this order: first arrow, last arrow, track before the thumb, track after the thumb,
// then the thumb. Arrow and page clicks only notify the parent; pos itself changes only through
// the SBM_ messages.
void ButtonDown(HWND hwnd, const std::shared_ptr<ScrollState>& s, POINT at) {
    POINT screen = at;
    ClientToScreen(hwnd, &screen);
    s->drag_from = screen;
    if (IsGrip(hwnd)) {
        RECT r;
        // The grip resizes the root ancestor, so the starting size comes from that window's outer
        // rectangle.
        GetWindowRect(GetAncestor(hwnd, GA_ROOT), &r);
        s->start_size = SIZE{r.right - r.left, r.bottom - r.top};
        s->dragging_grip = true;
        SetCapture(hwnd);
        return;
    }
    Layout l = LayoutOf(hwnd, s->bar);
    int along = IsVertical(hwnd) ? at.y : at.x;
    if (along < l.arrow)
        SendScroll(hwnd, SB_LINEUP, 0);
    else if (along >= l.length - l.arrow)
        SendScroll(hwnd, SB_LINEDOWN, 0);
    else if (l.thumb_size > 0 && along < l.thumb_start)
        SendScroll(hwnd, SB_PAGEUP, 0);
    else if (l.thumb_size > 0 && along >= l.thumb_start + l.thumb_size)
        SendScroll(hwnd, SB_PAGEDOWN, 0);
    else if (l.thumb_size > 0) {
        s->dragging_thumb = true;
        s->start_pos = s->bar.pos;
        // track starts at pos so that an SB_THUMBPOSITION sent after a drag with no movement
        // reports the unchanged position.
        s->bar.track = s->bar.pos;
        SetCapture(hwnd);
        return;
    }
    // Arrow and page clicks are followed at once by SB_ENDSCROLL. So is a click in a track that
    // has no thumb, which sends nothing else.
    SendScroll(hwnd, SB_ENDSCROLL, 0);
}

void MouseMove(HWND hwnd, const std::shared_ptr<ScrollState>& s, POINT at) {
    POINT screen = at;
    ClientToScreen(hwnd, &screen);
    // Offsets are measured in screen coordinates so they stay correct even when resizing the root
    // window moves this control.
    int dx = screen.x - s->drag_from.x, dy = screen.y - s->drag_from.y;
    if (s->dragging_grip) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        int cx = s->start_size.cx + dx, cy = s->start_size.cy + dy;
        ClampToMinMax(top, cx, cy);
        SetWindowPos(top, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    if (!s->dragging_thumb)
        return;
    Layout l = LayoutOf(hwnd, s->bar);
    // travel is at least 1 so the division below never divides by zero.
    int travel = std::max(1, l.length - 2 * l.arrow - l.thumb_size);
    int span = MaxPos(s->bar) - s->bar.min;
    int delta = IsVertical(hwnd) ? dy : dx;
    // The pixel offset is scaled to positions. Example: span 90, travel 180, a 60-pixel drag gives
    // start_pos + 30, clamped to [min, MaxPos]. Only track moves; pos stays unchanged during the
    // drag.
    s->bar.track = std::clamp(s->start_pos + static_cast<int>(static_cast<long long>(delta) * span / travel), s->bar.min,
                              MaxPos(s->bar));
    SendScroll(hwnd, SB_THUMBTRACK, s->bar.track);
}

void ButtonUp(HWND hwnd, const std::shared_ptr<ScrollState>& s) {
    // The flag is read before both flags are cleared, because only a thumb drag reports a final
    // position.
    bool thumb = s->dragging_thumb;
    s->dragging_grip = s->dragging_thumb = false;
    if (GetCapture() == hwnd)
        ReleaseCapture();
    if (thumb) {
        // The final position is sent from track; bar.pos is still the old value until the parent
        // sets a new one.
        SendScroll(hwnd, SB_THUMBPOSITION, s->bar.track);
        SendScroll(hwnd, SB_ENDSCROLL, 0);
    }
}

}  // namespace

LRESULT ScrollBarProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<ScrollState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    if (HandleControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    switch (msg) {
    case WM_GETDLGCODE:
        // Grips take no keyboard input. Bars ask for the arrow keys so dialog navigation passes
        // them to WM_KEYDOWN.
        return IsGrip(hwnd) ? 0 : DLGC_WANTARROWS;
    case SBM_SETPOS: {
        int old = s->bar.pos;
        // A nonzero lparam requests a redraw. The previous position is returned, even when
        // clamping changes or rejects the new value.
        s->bar.pos = static_cast<int>(wparam);
        Clamp(s->bar);
        if (lparam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case SBM_GETPOS:
        return s->bar.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        int old = s->bar.pos;
        s->bar.min = static_cast<int>(wparam);
        // max is raised to min when it is lower, so the range always holds at least one position.
        s->bar.max = std::max(static_cast<int>(lparam), s->bar.min);
        Clamp(s->bar);
        if (msg == SBM_SETRANGEREDRAW)
            InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case SBM_GETRANGE:
        if (wparam)
            *reinterpret_cast<int*>(wparam) = s->bar.min;
        if (lparam)
            *reinterpret_cast<int*>(lparam) = s->bar.max;
        return 0;
    case SBM_SETSCROLLINFO: {
        const auto* info = reinterpret_cast<const SCROLLINFO*>(lparam);
        // A null SCROLLINFO changes nothing and returns the current position.
        if (!info)
            return s->bar.pos;
        if (info->fMask & SIF_RANGE) {
            s->bar.min = info->nMin;
            s->bar.max = std::max(info->nMax, info->nMin);
        }
        if (info->fMask & SIF_PAGE)
            s->bar.page = std::min<UINT>(info->nPage, static_cast<UINT>(s->bar.max - s->bar.min + 1));
        if (info->fMask & SIF_POS)
            s->bar.pos = info->nPos;
        Clamp(s->bar);
        if (wparam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return s->bar.pos;
    }
    case SBM_GETSCROLLINFO: {
        auto* info = reinterpret_cast<SCROLLINFO*>(lparam);
        if (!info)
            return FALSE;
        if (info->fMask & SIF_RANGE) {
            info->nMin = s->bar.min;
            info->nMax = s->bar.max;
        }
        if (info->fMask & SIF_PAGE)
            info->nPage = s->bar.page;
        if (info->fMask & SIF_POS)
            info->nPos = s->bar.pos;
        if (info->fMask & SIF_TRACKPOS)
            info->nTrackPos = s->dragging_thumb ? s->bar.track : s->bar.pos;
        return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Double clicks are handled as ordinary presses, so rapid clicks on an arrow each scroll.
        ButtonDown(hwnd, s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        return 0;
    case WM_MOUSEMOVE:
        MouseMove(hwnd, s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        return 0;
    case WM_LBUTTONUP:
        ButtonUp(hwnd, s);
        return 0;
    case WM_CAPTURECHANGED:
        // If another window takes capture, the drag ends without ButtonUp, so no SB_THUMBPOSITION
        // or SB_ENDSCROLL is sent.
        if (reinterpret_cast<HWND>(lparam) != hwnd)
            s->dragging_grip = s->dragging_thumb = false;
        return 0;
    case WM_KEYDOWN:
        // Left and up are treated alike, as are right and down. Unlisted keys return without any
        // notification; each listed key is followed by SB_ENDSCROLL.
        switch (wparam) {
        case VK_UP:
        case VK_LEFT: SendScroll(hwnd, SB_LINEUP, 0); break;
        case VK_DOWN:
        case VK_RIGHT: SendScroll(hwnd, SB_LINEDOWN, 0); break;
        case VK_HOME: SendScroll(hwnd, SB_TOP, 0); break;
        case VK_END: SendScroll(hwnd, SB_BOTTOM, 0); break;
        default: return 0;
        }
        SendScroll(hwnd, SB_ENDSCROLL, 0);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        if (msg == ControlTestMessage()) {
            auto* request = reinterpret_cast<TestRequest*>(lparam);
            switch (static_cast<TestAction>(wparam)) {
            case TestAction::kDescribe:
                // A grip appends no description but still returns 1.
                if (!IsGrip(hwnd))
                    *request->text += "position " + std::to_string(s->bar.pos) + " range " + std::to_string(s->bar.min) +
                                      "-" + std::to_string(s->bar.max);
                return 1;
            case TestAction::kDragBy: {
                // From the thumb's middle (or the grip's), moved by the distance, and let go.
                RECT r;
                GetClientRect(hwnd, &r);
                // A grip starts from its centre. A bar starts from the thumb's middle along its
                // axis and the centre across it.
                POINT from{r.right / 2, r.bottom / 2};
                if (!IsGrip(hwnd)) {
                    Layout l = LayoutOf(hwnd, s->bar);
                    // With no thumb, nothing is sent and 0 is returned.
                    if (l.thumb_size == 0)
                        return 0;
                    int mid = l.thumb_start + l.thumb_size / 2;
                    (IsVertical(hwnd) ? from.y : from.x) = mid;
                }
                // The press, one move by (a, b) and the release go through this same procedure, so
                // a full drag and its notifications run before the call returns.
                SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
                SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(from.x + request->a, from.y + request->b));
                SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(from.x + request->a, from.y + request->b));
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
