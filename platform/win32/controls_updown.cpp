// The up-down ("msctls_updown32") and progress ("msctls_progress32") classes.
#include "controls_internal.h"

#include <algorithm>
#include <charconv>

#include "text_internal.h"

namespace win32 {

namespace {

// Text AnswerDescribe gets for both classes: position 5 in range 0-100 gives "position 5 range
// 0-100".
std::string DescribeRange(int pos, int min, int max) {
    return "position " + std::to_string(pos) + " range " + std::to_string(min) + "-" + std::to_string(max);
}

// ---- Up-down ------------------------------------------------------------------------------------

struct UpDownState {
    // Passed to HandleCommonControlBasics and used as the font when painting.
    HFONT font = nullptr;
    // min and max may come in either order; every bound check orders the two first, and an
    // inverted range also flips the arrows' direction in Step.
    int min = 100;  // the control's initial range runs from 100 down to 0
    int max = 0;
    int pos = 0;
    // Only 10 or 16, since UDM_SETBASE refuses others; selects grouped decimal or 0x-prefixed hex
    // for the buddy text.
    int base = 10;
    // May be null; each user checks for that before touching the buddy.
    HWND buddy = nullptr;
    // PaintUpDown reads it to draw the held half sunken; button-up clears it.
    int pressed = 0;  // +1 or -1 while an arrow is held
};

// Per-window state registry; BuddyProc finds the up-down's state in it by handle.
ControlStates<UpDownState>& UpDowns() { return StatesOf<UpDownState>(); }

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// Orders the bounds before clamping because the range may be inverted: with min 100 and max 0, 150
// becomes 100 and -5 becomes 0.
int ClampPos(const UpDownState& s, int pos) {
    return std::clamp(pos, std::min(s.min, s.max), std::max(s.min, s.max));
}

std::u16string FormatPos(HWND hwnd, const UpDownState& s, int pos) {
    if (s.base == 16) {
        // Ample room for the eight hex digits of a 32-bit value.
        char buffer[16];
        // Negative positions go through unsigned, so -1 is written as 0xFFFFFFFF.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<unsigned>(pos), 16);
        (void)ec;
        std::string digits(buffer, end);
        // to_chars gives lowercase digits; these are raised to uppercase, so 255 reads 0xFF.
        for (char& c : digits)
            c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        return Utf8ToUtf16("0x" + digits);
    }
    // Works on the magnitude, widened to long long so negating INT_MIN cannot overflow; the sign
    // goes back on after grouping, so it never gets a separator of its own.
    std::string digits = std::to_string(pos < 0 ? -static_cast<long long>(pos) : pos);
    // Groups thousands unless UDS_NOTHOUSANDS: for 1234567 a comma goes in at index 4, then at 1,
    // giving 1,234,567.
    if (!(StyleOf(hwnd) & UDS_NOTHOUSANDS))
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(static_cast<size_t>(at), ",");
    return Utf8ToUtf16((pos < 0 ? "-" : "") + digits);
}

/// The buddy's text as a number (thousands separators allowed); false when it is none.
bool ParseBuddy(const UpDownState& s, int& value) {
    // Reads the buddy's window text on every call; nothing of it is cached.
    std::u16string text = WindowTextOf(s.buddy);
    // Commas and spaces are dropped so grouped text such as 1,234 reads back; non-ASCII characters
    // become '?', which makes the parse fail.
    std::string digits;
    for (char16_t c : text)
        if (c != u',' && c != u' ')
            digits += static_cast<char>(c < 0x80 ? c : '?');
    int base = s.base;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // Skips a 0x or 0X prefix in base 16; the length check leaves a bare "0x" in place, so it
    // fails to parse.
    if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        first += 2;
    long long v = 0;
    // from_chars accepts a leading minus but no plus; the value is parsed as long long and
    // range-checked, so text outside 32 bits, empty text or trailing characters are rejected
    // rather than wrapped.
    auto [stop, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || stop != last || first == last || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

void UpdateBuddy(HWND hwnd, const UpDownState& s) {
    // Writes only for UDS_SETBUDDYINT and a live buddy; FormatPos decides the look from base and
    // UDS_NOTHOUSANDS.
    if (s.buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT) && IsWindow(s.buddy))
        SetWindowTextW(s.buddy, FormatPos(hwnd, s, s.pos).c_str());
}

/// Reads the position back from the buddy (UDS_SETBUDDYINT); false when its text is no number.
bool SyncFromBuddy(HWND hwnd, UpDownState& s) {
    // With no buddy to read, the stored position stands and counts as success, so UDM_GETPOS
    // reports no error.
    if (!s.buddy || !(StyleOf(hwnd) & UDS_SETBUDDYINT) || !IsWindow(s.buddy))
        return true;
    int value;
    if (!ParseBuddy(s, value))
        return false;
    // A number outside the range is clamped, not refused: buddy text 500 with range 0-100 sets
    // position 100.
    s.pos = ClampPos(s, value);
    return true;
}

/// Lines the control up with its buddy's inside edge (UDS_ALIGNRIGHT / UDS_ALIGNLEFT), taking the
/// room from the buddy.
void Align(HWND hwnd, const UpDownState& s) {
    DWORD style = StyleOf(hwnd);
    if (!s.buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)))
        return;
    // The buddy's screen rectangle is mapped into its parent's client coordinates, which
    // SetWindowPos takes for a child; the control's own rectangle serves only for its width.
    HWND parent = GetParent(s.buddy);
    RECT b, me;
    GetWindowRect(s.buddy, &b);
    GetWindowRect(hwnd, &me);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&b), 2);
    int width = me.right - me.left;
    if (style & UDS_ALIGNRIGHT) {
        // Right alignment shrinks the buddy by the control's width, never below zero, and puts the
        // control over the freed strip: buddy at x 10 width 100 with a 16-wide control gives buddy
        // width 84 and control at x 94, both at the buddy's height.
        SetWindowPos(s.buddy, nullptr, b.left, b.top, std::max<int>(0, b.right - b.left - width), b.bottom - b.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(hwnd, nullptr, b.right - width, b.top, width, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        // Left alignment shifts the buddy right by the control's width and puts the control at the
        // buddy's old left edge.
        SetWindowPos(s.buddy, nullptr, b.left + width, b.top, std::max<int>(0, b.right - b.left - width),
                     b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(hwnd, nullptr, b.left, b.top, width, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Buddies of UDS_ARROWKEYS controls pass the up and down keys on.
std::map<HWND, std::pair<WNDPROC, HWND>>& ArrowBuddies() {
    // Allocated once and never freed; maps each hooked buddy to the procedure it had before
    // BuddyProc and to the up-down it steps. Every access holds UiMutex.
    static auto* map = new std::map<HWND, std::pair<WNDPROC, HWND>>;
    return *map;
}

// Declared ahead because BuddyProc steps the up-down.
void Step(HWND hwnd, const std::shared_ptr<UpDownState>& s, int direction);

// The entry is read under the lock, and the lock is released before stepping or forwarding, since
// Step sends messages to the parent.
LRESULT BuddyProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    WNDPROC old;
    HWND updown;
    {
        UiLock lock(UiMutex());
        auto it = ArrowBuddies().find(hwnd);
        if (it == ArrowBuddies().end())
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        old = it->second.first;
        updown = it->second.second;
        // On WM_NCDESTROY the entry is dropped and the original procedure restored before
        // forwarding, so the map holds no handle of a destroyed window.
        if (msg == WM_NCDESTROY)
            ArrowBuddies().erase(it);
    }
    // Up and Down step the up-down and are consumed; if its state is gone the key goes on to the
    // buddy's own procedure.
    if (msg == WM_KEYDOWN && (wparam == VK_UP || wparam == VK_DOWN) && IsWindow(updown)) {
        if (auto s = UpDowns().Find(updown)) {
            Step(updown, s, wparam == VK_UP ? 1 : -1);
            return 0;
        }
    }
    if (msg == WM_NCDESTROY)
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    return CallWindowProcW(old, hwnd, msg, wparam, lparam);
}

void HookBuddyKeys(HWND hwnd, HWND buddy) {
    // Hooks only for UDS_ARROWKEYS and a live buddy.
    if (!buddy || !(StyleOf(hwnd) & UDS_ARROWKEYS) || !IsWindow(buddy))
        return;
    {
        UiLock lock(UiMutex());
        // An already hooked buddy is only retargeted to this up-down; subclassing it again would
        // record BuddyProc as its old procedure, which would then forward to itself.
        auto it = ArrowBuddies().find(buddy);
        if (it != ArrowBuddies().end()) {
            it->second.second = hwnd;
            return;
        }
    }
    // The current procedure is recorded before BuddyProc is installed, so the first message it
    // gets finds the entry.
    auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(buddy, GWLP_WNDPROC));
    {
        UiLock lock(UiMutex());
        ArrowBuddies()[buddy] = {old, hwnd};
    }
    SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BuddyProc));
}

// A null buddy clears the link; hooking and aligning both return early for it.
void SetBuddy(HWND hwnd, UpDownState& s, HWND buddy) {
    s.buddy = buddy;
    HookBuddyKeys(hwnd, buddy);
    Align(hwnd, s);
}

/// One step as a click on an arrow makes it: the parent may refuse or change the step through
/// UDN_DELTAPOS; a changed position goes to the buddy and comes as WM_VSCROLL (WM_HSCROLL).
void Step(HWND hwnd, const std::shared_ptr<UpDownState>& s, int direction) {
    // Refreshes from the buddy first so typed text counts; if the text is no number the stored
    // position is used.
    SyncFromBuddy(hwnd, *s);
    // An inverted range flips the step: with the initial min 100 and max 0, the up arrow gives
    // delta -1.
    int delta = s->min <= s->max ? direction : -direction;
    NMUPDOWN nm{};
    nm.iPos = s->pos;
    nm.iDelta = delta;
    // A nonzero answer to UDN_DELTAPOS cancels the step; otherwise iDelta, possibly changed by the
    // parent, is applied.
    if (NotifyParent(hwnd, &nm.hdr, UDN_DELTAPOS))
        return;
    // Summed in 64 bits so a large delta from the parent cannot overflow before the range test.
    long long next = static_cast<long long>(s->pos) + nm.iDelta;
    int low = std::min(s->min, s->max), high = std::max(s->min, s->max);
    // Without UDS_WRAP the position stops at the end; with it, passing one end jumps to the other,
    // e.g. range 0-10 at 10 stepping +1 gives 0.
    if (next < low || next > high) {
        if (!(StyleOf(hwnd) & UDS_WRAP))
            next = std::clamp<long long>(next, low, high);
        else
            next = next < low ? high : low;
    }
    // An unchanged position sends no buddy update and no scroll message, e.g. pressing at the end
    // of a range without wrap.
    if (static_cast<int>(next) == s->pos)
        return;
    s->pos = static_cast<int>(next);
    UpdateBuddy(hwnd, *s);
    // The position travels in the high word as a 16-bit value, with the control's handle in
    // lparam.
    if (HWND parent = GetParent(hwnd))
        SendMessageW(parent, (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
}

void PaintUpDown(HWND hwnd, const std::shared_ptr<UpDownState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    const RECT& c = paint.client();
    bool horizontal = StyleOf(hwnd) & UDS_HORZ;
    // The client area splits across its width when horizontal, down its height otherwise.
    RECT first = horizontal ? RECT{c.left, c.top, c.right / 2, c.bottom} : RECT{c.left, c.top, c.right, c.bottom / 2};
    RECT second = horizontal ? RECT{c.right / 2, c.top, c.right, c.bottom} : RECT{c.left, c.bottom / 2, c.right, c.bottom};
    COLORREF ink = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // The first half is "up" (vertical) or "left" (horizontal, which decreases).
    for (int k = 0; k < 2; ++k) {
        const RECT& r = k == 0 ? first : second;
        // A half is sunken only while its own arrow is held: the first half for +1 when vertical,
        // for -1 when horizontal.
        bool pressed = (k == 0) == (horizontal ? s->pressed < 0 : s->pressed > 0) && s->pressed != 0;
        FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
        DrawEdge3D(dc, r, pressed);
        int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        // Rows of widths 1, 3 and 5 around the centre form each arrow; the narrow row is the tip,
        // so the first half points up or left and the second down or right.
        for (int row = 0; row < 3; ++row) {
            if (horizontal) {
                int x = k == 0 ? cx - 1 + row : cx + 1 - row;
                FillSolid(dc, RECT{x, cy - row, x + 1, cy + row + 1}, ink);
            } else {
                int y = k == 0 ? cy - 1 + row : cy + 1 - row;
                FillSolid(dc, RECT{cx - row, y, cx + row + 1, y + 1}, ink);
            }
        }
    }
}

// ---- Progress -----------------------------------------------------------------------------------

struct ProgressState {
    HFONT font = nullptr;
    int min = 0;
    int max = 100;
    int pos = 0;
    // Added by each PBM_STEPIT; may be negative.
    int step = 10;
    // CLR_DEFAULT picks the system colour at paint time: COLOR_HIGHLIGHT for the bar,
    // COLOR_BTNFACE for the background.
    COLORREF bar = CLR_DEFAULT;
    COLORREF background = CLR_DEFAULT;
};

void SetProgressPos(HWND hwnd, ProgressState& s, long long pos) {
    // Takes 64-bit input so sums from PBM_DELTAPOS and PBM_STEPIT cannot overflow before clamping;
    // bounds are ordered first since min may exceed max.
    int clamped = static_cast<int>(std::clamp<long long>(pos, std::min(s.min, s.max), std::max(s.min, s.max)));
    // Repaints only when the clamped value moves.
    if (clamped != s.pos)
        InvalidateRect(hwnd, nullptr, FALSE);
    s.pos = clamped;
}

void PaintProgress(HWND hwnd, const std::shared_ptr<ProgressState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    const RECT& c = paint.client();
    FillSolid(dc, c, s->background == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : s->background);
    FrameSolid(dc, c, GetSysColor(COLOR_BTNSHADOW));
    RECT inside{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1};
    // Range width in 64 bits; when max does not exceed min only the background and frame are
    // drawn.
    long long span = static_cast<long long>(s->max) - s->min;
    if (span <= 0 || RectEmpty(inside))
        return;  // an empty range shows an empty bar
    COLORREF fill = s->bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : s->bar;
    // pos stays in the range, so done runs from 0 to span and the bar from empty to full: inside
    // width 200, range 0-100, position 25 fills 50 pixels.
    long long done = static_cast<long long>(s->pos) - s->min;
    if (StyleOf(hwnd) & PBS_VERTICAL) {
        // Vertical bars grow upward from the bottom edge.
        int h = static_cast<int>((inside.bottom - inside.top) * done / span);
        FillSolid(dc, RECT{inside.left, inside.bottom - h, inside.right, inside.bottom}, fill);
    } else {
        int w = static_cast<int>((inside.right - inside.left) * done / span);
        FillSolid(dc, RECT{inside.left, inside.top, inside.left + w, inside.bottom}, fill);
    }
}

}  // namespace

LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<UpDownState>(hwnd, msg);
    // Without state the window gets default handling only.
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // A message HandleCommonControlBasics claims returns its result and skips the switch.
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    switch (msg) {
    case WM_CREATE:
        // UDS_AUTOBUDDY takes the window just before this one in z-order as buddy.
        if (StyleOf(hwnd) & UDS_AUTOBUDDY)
            SetBuddy(hwnd, *s, GetWindow(hwnd, GW_HWNDPREV));
        return 0;
    case UDM_SETRANGE:
        // The 16-bit form carries min in the high word and max in the low word, each
        // sign-extended; the position is re-clamped to the new range.
        s->min = static_cast<short>(HIWORD(lparam));
        s->max = static_cast<short>(LOWORD(lparam));
        s->pos = ClampPos(*s, s->pos);
        return 0;
    case UDM_SETRANGE32:
        s->min = static_cast<int>(wparam);
        s->max = static_cast<int>(lparam);
        s->pos = ClampPos(*s, s->pos);
        return 0;
    case UDM_GETRANGE:
        // Packs back the same way, max low and min high, each cut to 16 bits.
        return MAKELONG(static_cast<WORD>(s->max), static_cast<WORD>(s->min));
    case UDM_GETRANGE32:
        // Either pointer may be null to skip that bound.
        if (wparam)
            *reinterpret_cast<int*>(wparam) = s->min;
        if (lparam)
            *reinterpret_cast<int*>(lparam) = s->max;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        // Syncs from the buddy first, so the returned old position is what the buddy showed;
        // UDM_SETPOS takes a sign-extended 16-bit value.
        SyncFromBuddy(hwnd, *s);
        int old = s->pos;
        s->pos = ClampPos(*s, msg == UDM_SETPOS ? static_cast<short>(LOWORD(lparam)) : static_cast<int>(lparam));
        UpdateBuddy(hwnd, *s);
        return old;
    }
    case UDM_GETPOS: {
        bool ok = SyncFromBuddy(hwnd, *s);
        // A high word of 1 tells the caller the buddy text was no number; the low word then holds
        // the stored position.
        return MAKELONG(static_cast<WORD>(s->pos), ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
        bool ok = SyncFromBuddy(hwnd, *s);
        if (lparam)
            *reinterpret_cast<BOOL*>(lparam) = ok ? FALSE : TRUE;
        return s->pos;
    }
    case UDM_SETBUDDY: {
        HWND old = s->buddy;
        // Returns the previous buddy; the new one is hooked and aligned.
        SetBuddy(hwnd, *s, reinterpret_cast<HWND>(wparam));
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(s->buddy);
    case UDM_SETBASE: {
        // Any base but 10 or 16 returns 0 and leaves the base as it was; on success the buddy is
        // rewritten in the new base and the old base returned.
        if (wparam != 10 && wparam != 16)
            return 0;
        int old = s->base;
        s->base = static_cast<int>(wparam);
        UpdateBuddy(hwnd, *s);
        return old;
    }
    case UDM_GETBASE:
        return s->base;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!IsWindowEnabled(hwnd))
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        bool horizontal = StyleOf(hwnd) & UDS_HORZ;
        // The left or top half counts as first; the left half of a horizontal control steps -1,
        // the top half of a vertical one +1.
        bool first_half = horizontal ? GET_X_LPARAM(lparam) < r.right / 2 : GET_Y_LPARAM(lparam) < r.bottom / 2;
        int direction = horizontal ? (first_half ? -1 : 1) : (first_half ? 1 : -1);
        s->pressed = direction;
        // Capture lets the release be seen even outside the control, so pressed can be cleared.
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        // Each press makes one step, double clicks included.
        Step(hwnd, s, direction);
        return 0;
    }
    case WM_LBUTTONUP:
        // A release with no press recorded, e.g. on a disabled control, is ignored.
        if (!s->pressed)
            return 0;
        s->pressed = 0;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        // Closes the scroll with SB_ENDSCROLL and the final position, after the SB_THUMBPOSITION
        // messages Step sent.
        if (HWND parent = GetParent(hwnd))
            SendMessageW(parent, (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                         MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
        return 0;
    case WM_KEYDOWN:
        // The control's own Up and Down keys step only with UDS_ARROWKEYS, as on the buddy.
        if ((StyleOf(hwnd) & UDS_ARROWKEYS) && (wparam == VK_UP || wparam == VK_DOWN))
            Step(hwnd, s, wparam == VK_UP ? 1 : -1);
        return 0;
    case WM_PAINT:
        PaintUpDown(hwnd, s);
        return 0;
    default:
        // A describe request is answered with position and range through DescribeRange.
        if (AnswerDescribe(msg, wparam, lparam, [&] { return DescribeRange(s->pos, s->min, s->max); }))
            return 1;
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<ProgressState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // The previous range is returned as 16-bit min low and max high, whichever message set it.
        LRESULT old = MAKELONG(static_cast<WORD>(s->min), static_cast<WORD>(s->max));
        if (msg == PBM_SETRANGE) {
            // PBM_SETRANGE bounds are unsigned 16-bit, 0 to 65535; PBM_SETRANGE32 takes full ints
            // from wparam and lparam.
            s->min = static_cast<int>(LOWORD(lparam));
            s->max = static_cast<int>(HIWORD(lparam));
        } else {
            s->min = static_cast<int>(wparam);
            s->max = static_cast<int>(lparam);
        }
        // Re-clamps the position to the new range; the repaint is unconditional because the bar's
        // proportion changes even when the position does not.
        SetProgressPos(hwnd, *s, s->pos);
        InvalidateRect(hwnd, nullptr, FALSE);
        return old;
    }
    case PBM_GETRANGE:
        if (lparam) {
            auto* range = reinterpret_cast<PBRANGE*>(lparam);
            range->iLow = s->min;
            range->iHigh = s->max;
        }
        // Nonzero wparam asks for the low bound, zero for the high; the PBRANGE is filled when
        // given.
        return wparam ? s->min : s->max;
    case PBM_SETPOS: {
        int old = s->pos;
        SetProgressPos(hwnd, *s, static_cast<int>(wparam));
        return old;
    }
    case PBM_DELTAPOS: {
        int old = s->pos;
        // Adds a signed delta and clamps to the range; the old position is returned.
        SetProgressPos(hwnd, *s, static_cast<long long>(s->pos) + static_cast<int>(wparam));
        return old;
    }
    case PBM_GETPOS:
        return s->pos;
    case PBM_SETSTEP: {
        int old = s->step;
        s->step = static_cast<int>(wparam);
        return old;
    }
    case PBM_STEPIT: {
        // Past the end the bar starts over from the beginning.
        int old = s->pos;
        // Wraps by the overshoot: range 0-100 at 95 with step 10 gives 5, at 5 with step -10 gives
        // 95; an overshoot wider than the range is then clamped by SetProgressPos.
        long long next = static_cast<long long>(s->pos) + s->step;
        if (next > s->max)
            next = s->min + (next - s->max);
        if (next < s->min)
            next = s->max - (s->min - next);
        SetProgressPos(hwnd, *s, next);
        return old;
    }
    case PBM_SETBARCOLOR: {
        COLORREF old = s->bar;
        // Stored as given, so CLR_DEFAULT goes back to the system colour; the previous value is
        // returned.
        s->bar = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return static_cast<LRESULT>(old);
    }
    case PBM_SETBKCOLOR: {
        COLORREF old = s->background;
        s->background = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return static_cast<LRESULT>(old);
    }
    case WM_PAINT:
        PaintProgress(hwnd, s);
        return 0;
    default:
        if (AnswerDescribe(msg, wparam, lparam, [&] { return DescribeRange(s->pos, s->min, s->max); }))
            return 1;
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
