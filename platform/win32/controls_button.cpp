// The "Button" class: push buttons, check boxes, three-state boxes, radio buttons, group boxes and
// owner-drawn buttons.
#include "controls_internal.h"

#include <algorithm>

namespace win32 {

namespace {

// Per-window button state, found through StatesOf. check holds a BST_ value, and pushed is the
// pressed look.
struct ButtonState {
    HFONT font = nullptr;
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    bool tracking = false;  // mouse button held since it went down on us
    HANDLE image = nullptr;
    // Tells a bitmap from an icon, both for drawing and for BM_GETIMAGE.
    UINT image_type = IMAGE_BITMAP;
};

ControlStates<ButtonState>& States() { return StatesOf<ButtonState>(); }

DWORD TypeOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
}

// The types that keep a check state. For push buttons, group boxes and owner-drawn buttons,
// BM_GETCHECK gives 0.
bool IsCheckType(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

/// The siblings of a control in its group: from the closest window at or before it with WS_GROUP
/// up to the next one with WS_GROUP.
std::vector<HWND> GroupSiblings(HWND control) {
    HWND parent = GetParent(control);
    std::vector<HWND> all;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        all.push_back(c);
    auto at = std::find(all.begin(), all.end(), control);
    // A control not found among its parent's children is a group by itself.
    if (at == all.end())
        return {control};
    auto start = at;
    // Walks back to the nearest WS_GROUP window, or to the first child if there is none. The end
    // stops before the next WS_GROUP window. For example, with children A(WS_GROUP), B, C,
    // D(WS_GROUP), control C gives {A, B, C}.
    while (start != all.begin() && !(GetWindowLongW(*start, GWL_STYLE) & WS_GROUP))
        --start;
    auto end = at + 1;
    while (end != all.end() && !(GetWindowLongW(*end, GWL_STYLE) & WS_GROUP))
        ++end;
    return std::vector<HWND>(start, end);
}

void SetCheck(HWND hwnd, ButtonState& s, UINT check) {
    DWORD type = TypeOf(hwnd);
    if (!IsCheckType(type))
        return;
    // Only three-state types keep BST_INDETERMINATE; other types map it to checked. Any value
    // above 2 is also taken as checked, so 5 gives BST_CHECKED.
    if (type != BS_3STATE && type != BS_AUTO3STATE && check == BST_INDETERMINATE)
        check = BST_CHECKED;
    if (check > BST_INDETERMINATE)
        check = BST_CHECKED;
    // An unchanged value skips the style update and the repaint.
    if (s.check == check)
        return;
    s.check = check;
    if (IsRadio(type)) {
        // A checked radio button is the group's tab stop.
        LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        SetWindowLongW(hwnd, GWL_STYLE, check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

/// What a completed click does: automatic types change their state, then the parent hears of it.
void Clicked(HWND hwnd) {
    auto s = States().Find(hwnd);
    // Clicks on a disabled button, or one without state, are dropped with no notification.
    if (!s || !IsWindowEnabled(hwnd))
        return;
    DWORD type = TypeOf(hwnd);
    // An auto check box toggles. An auto three-state box cycles unchecked, checked, indeterminate,
    // then back to unchecked.
    if (type == BS_AUTOCHECKBOX)
        SetCheck(hwnd, *s, s->check ? BST_UNCHECKED : BST_CHECKED);
    else if (type == BS_AUTO3STATE)
        SetCheck(hwnd, *s, (s->check + 1) % 3);
    else if (type == BS_AUTORADIOBUTTON) {
        SetCheck(hwnd, *s, BST_CHECKED);
        // A sibling is unchecked only if it answers DLGC_RADIOBUTTON and is itself automatic;
        // plain radio buttons in the group keep their state.
        for (HWND other : GroupSiblings(hwnd))
            if (other != hwnd && SendMessageW(other, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON &&
                (GetWindowLongW(other, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // The parent hears BN_CLICKED even when the state did not change, for example on a second
    // click on a checked radio button.
    NotifyCommand(hwnd, BN_CLICKED);
}

void SetPushed(HWND hwnd, ButtonState& s, bool pushed) {
    // An unchanged state skips the repaint.
    if (s.pushed == pushed)
        return;
    s.pushed = pushed;
    InvalidateRect(hwnd, nullptr, FALSE);
}

void DrawImage(HDC dc, const ButtonState& s, const RECT& box) {
    SIZE size = ImageSizeOf(s.image, s.image_type);
    // Centres the image in the box; for example, a 16-pixel image in a box from 0 to 40 is drawn
    // at 12.
    DrawImageAt(dc, s.image, s.image_type, (box.left + box.right - size.cx) / 2, (box.top + box.bottom - size.cy) / 2);
}

void DrawLabel(HDC dc, HWND hwnd, RECT box, UINT format) {
    std::u16string text = WindowTextOf(hwnd);
    // Disabled text is drawn in COLOR_GRAYTEXT; otherwise it keeps the colour that ControlColors
    // set.
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
}

void PaintPush(HWND hwnd, HDC dc, const RECT& client, const ButtonState& s, bool is_default) {
    ControlColors(hwnd, dc, WM_CTLCOLORBTN, false);
    FillSolid(dc, client, GetSysColor(COLOR_BTNFACE));
    RECT r = client;
    // The default push button gets an extra outer frame, and its content moves in by one pixel.
    if (is_default) {
        FrameSolid(dc, r, GetSysColor(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    // A checked BS_PUSHLIKE box also gets the pressed edge, so it stays down while checked.
    DrawEdge3D(dc, r, s.pushed || (s.check && (GetWindowLongW(hwnd, GWL_STYLE) & BS_PUSHLIKE)));
    RECT inside{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    // Moving the content one pixel down and right makes the pressed look.
    if (s.pushed)
        OffsetRect(&inside, 1, 1);
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    // The image is drawn only with BS_BITMAP or BS_ICON in the style; otherwise the text is drawn,
    // even when an image is set.
    if (s.image && (style & (BS_BITMAP | BS_ICON)))
        DrawImage(dc, s, inside);
    else
        DrawLabel(dc, hwnd, inside, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (s.focused) {
        RECT f{inside.left + 1, inside.top + 1, inside.right - 1, inside.bottom - 1};
        DrawFocusRect(dc, &f);
    }
}

// Side of the check or radio box, in pixels.
constexpr int kBoxSize = 13;

void PaintCheck(HWND hwnd, HDC dc, const RECT& client, const ButtonState& s, DWORD type) {
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORSTATIC, false);
    FillRect(dc, &client, bg);
    bool left_text = GetWindowLongW(hwnd, GWL_STYLE) & BS_LEFTTEXT;
    int top = (client.top + client.bottom - kBoxSize) / 2;
    // BS_LEFTTEXT puts the box against the right edge, with the text to its left.
    int left = left_text ? client.right - kBoxSize : client.left;
    RECT box{left, top, left + kBoxSize, top + kBoxSize};
    COLORREF ink = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    if (IsRadio(type)) {
        // A round box: a ring, and a dot inside when checked.
        FillSolid(dc, RECT{box.left + 2, box.top + 1, box.right - 2, box.bottom - 1}, GetSysColor(COLOR_BTNSHADOW));
        FillSolid(dc, RECT{box.left + 1, box.top + 2, box.right - 1, box.bottom - 2}, GetSysColor(COLOR_BTNSHADOW));
        FillSolid(dc, RECT{box.left + 3, box.top + 2, box.right - 3, box.bottom - 2}, GetSysColor(COLOR_WINDOW));
        FillSolid(dc, RECT{box.left + 2, box.top + 3, box.right - 2, box.bottom - 3}, GetSysColor(COLOR_WINDOW));
        if (s.check)
            FillSolid(dc, RECT{box.left + 4, box.top + 4, box.right - 4, box.bottom - 4}, ink);
    } else {
        DrawEdge3D(dc, box, true);
        RECT inner{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
        FillSolid(dc, inner, GetSysColor(s.pushed ? COLOR_BTNFACE : COLOR_WINDOW));
        if (s.check) {
            // An indeterminate mark is drawn in the shadow colour instead of the text colour.
            COLORREF mark = s.check == BST_INDETERMINATE ? GetSysColor(COLOR_BTNSHADOW) : ink;
            // A tick: down-right for three pixels, then up-right for four, three pixels thick.
            for (int t = 0; t < 3; ++t) {
                DrawLine(dc, inner.left + 1, inner.top + 3 + t, inner.left + 3, inner.top + 5 + t, mark);
                DrawLine(dc, inner.left + 3, inner.top + 5 + t, inner.left + 8, inner.top + t, mark);
            }
        }
    }
    // The text starts 4 pixels from the box, on whichever side the box is not.
    RECT text = client;
    if (left_text)
        text.right = box.left - 4;
    else
        text.left = box.right + 4;
    DrawLabel(dc, hwnd, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The focus rectangle fits the measured label, plus one pixel around it, not the whole text
    // area.
    if (s.focused) {
        std::u16string label = WindowTextOf(hwnd);
        RECT measure{0, 0, 0, 0};
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &measure, DT_CALCRECT | DT_SINGLELINE);
        int h = measure.bottom - measure.top;
        RECT f{text.left - 1, (text.top + text.bottom - h) / 2 - 1, text.left + measure.right + 1,
               (text.top + text.bottom + h) / 2 + 1};
        DrawFocusRect(dc, &f);
    }
}

void PaintGroup(HWND hwnd, HDC dc, const RECT& client) {
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORSTATIC, false);
    FillRect(dc, &client, bg);
    std::u16string label = WindowTextOf(hwnd);
    int h = LineHeight(dc);
    // The frame starts half a line down, so the label sits across its top edge.
    RECT frame{client.left, client.top + h / 2, client.right, client.bottom};
    FrameSolid(dc, frame, GetSysColor(COLOR_BTNSHADOW));
    FrameSolid(dc, RECT{frame.left + 1, frame.top + 1, frame.right, frame.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
    FrameSolid(dc, RECT{frame.left, frame.top, frame.right - 1, frame.bottom - 1}, GetSysColor(COLOR_BTNSHADOW));
    if (label.empty())
        return;
    RECT measure{0, 0, 0, 0};
    DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &measure, DT_CALCRECT | DT_SINGLELINE);
    // The label's gap starts 8 pixels in and is as wide as the text plus 4. It is filled with the
    // background to break the frame, and the text goes 2 pixels inside it.
    RECT text{client.left + 8, client.top, client.left + 8 + measure.right + 4, client.top + h};
    FillRect(dc, &text, bg);
    text.left += 2;
    DrawLabel(dc, hwnd, text, DT_LEFT | DT_TOP | DT_SINGLELINE);
}

// The parent does all the painting through WM_DRAWITEM; with no parent, nothing is drawn.
void PaintOwnerDrawn(HWND hwnd, HDC dc, const RECT& client, const ButtonState& s) {
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_BUTTON;
    di.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    di.itemAction = ODA_DRAWENTIRE;
    di.itemState = (s.pushed ? ODS_SELECTED : 0u) | (s.focused ? ODS_FOCUS : 0u) |
                   (IsWindowEnabled(hwnd) ? 0u : ODS_DISABLED);
    di.hwndItem = hwnd;
    di.hDC = dc;
    di.rcItem = client;
    if (HWND parent = GetParent(hwnd))
        SendMessageW(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

void Paint(HWND hwnd, const std::shared_ptr<ButtonState>& s) {
    ControlPaint paint(hwnd, s->font);
    // Painting is skipped when there is no device context.
    if (!paint.dc())
        return;
    DWORD type = TypeOf(hwnd);
    switch (type) {
    case BS_GROUPBOX:
        PaintGroup(hwnd, paint.dc(), paint.client());
        break;
    case BS_OWNERDRAW:
        PaintOwnerDrawn(hwnd, paint.dc(), paint.client(), *s);
        break;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        // A BS_PUSHLIKE check or radio button is painted as a push button, never as the default
        // one.
        if (GetWindowLongW(hwnd, GWL_STYLE) & BS_PUSHLIKE)
            PaintPush(hwnd, paint.dc(), paint.client(), *s, false);
        else
            PaintCheck(hwnd, paint.dc(), paint.client(), *s, type);
        break;
    default:
        // Push buttons and any other type are drawn as push buttons; only BS_DEFPUSHBUTTON gets
        // the default frame.
        PaintPush(hwnd, paint.dc(), paint.client(), *s, type == BS_DEFPUSHBUTTON);
        break;
    }
}

// The answer to WM_GETDLGCODE. Clicked relies on DLGC_RADIOBUTTON to find the radio siblings it
// unchecks.
LRESULT DialogCode(HWND hwnd) {
    switch (TypeOf(hwnd)) {
    case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_PUSHBUTTON:
    case BS_PUSHBOX: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX: return DLGC_STATIC;
    default: return DLGC_BUTTON;
    }
}

std::string Describe(HWND hwnd, const ButtonState& s) {
    static const char* const kChecks[] = {"unchecked", "checked", "indeterminate"};
    if (!IsCheckType(TypeOf(hwnd)))
        return s.pushed ? "pushed" : "";
    // The index is capped at 2, so any check value above that reads "indeterminate".
    return kChecks[std::min<UINT>(s.check, 2)];
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // A window with no button state is handled entirely by DefWindowProcW.
    auto s = StateForMessage<ButtonState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // Messages that HandleControlBasics takes return its result and never reach the switch.
    if (HandleControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    switch (msg) {
    case WM_GETDLGCODE:
        return DialogCode(hwnd);
    case BM_GETCHECK:
        return IsCheckType(TypeOf(hwnd)) ? s->check : 0;
    case BM_SETCHECK:
        SetCheck(hwnd, *s, static_cast<UINT>(wparam));
        return 0;
    case BM_GETSTATE:
        // Combines the check value with the BST_PUSHED and BST_FOCUS bits.
        return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
        SetPushed(hwnd, *s, wparam != 0);
        return 0;
    case BM_SETSTYLE: {
        DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        // Replaces only the low 16 style bits, which keeps the WS_ bits; a nonzero lParam also
        // repaints.
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((style & ~0xFFFFu) | (wparam & 0xFFFF)));
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case BM_CLICK:
        Clicked(hwnd);
        return 0;
    case BM_SETIMAGE: {
        if (wparam != IMAGE_BITMAP && wparam != IMAGE_ICON)
            return 0;
        // Returns the previous handle only when it had the type now being set; otherwise it
        // returns null.
        HANDLE old = s->image_type == wparam ? s->image : nullptr;
        s->image = reinterpret_cast<HANDLE>(lparam);
        s->image_type = static_cast<UINT>(wparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
        return s->image_type == wparam ? reinterpret_cast<LRESULT>(s->image) : 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Group boxes ignore clicks and take neither focus nor capture.
        if (TypeOf(hwnd) == BS_GROUPBOX)
            return 0;
        SetFocus(hwnd);
        // Capture lets the button-up reach this button even when it happens outside it.
        SetCapture(hwnd);
        s->tracking = true;
        SetPushed(hwnd, *s, true);
        return 0;
    case WM_MOUSEMOVE:
        if (s->tracking) {
            RECT r;
            GetClientRect(hwnd, &r);
            // While the mouse button is held, the pressed look follows whether the pointer is
            // inside the client area.
            SetPushed(hwnd, *s, PtInRect(&r, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) != FALSE);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!s->tracking)
            return 0;
        s->tracking = false;
        // A click counts only when the button is released with the pointer inside, which is when
        // pushed is still set.
        bool inside = s->pushed;
        SetPushed(hwnd, *s, false);
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (inside)
            Clicked(hwnd);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Losing capture to another window ends tracking without a click.
        if (s->tracking && reinterpret_cast<HWND>(lparam) != hwnd) {
            s->tracking = false;
            SetPushed(hwnd, *s, false);
        }
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_SPACE)
            SetPushed(hwnd, *s, true);
        return 0;
    case WM_KEYUP:
        // The key-up clicks only while still pushed; a focus loss in between (WM_KILLFOCUS clears
        // pushed) cancels the click.
        if (wparam == VK_SPACE && s->pushed) {
            SetPushed(hwnd, *s, false);
            Clicked(hwnd);
        }
        return 0;
    case WM_CHAR:
        // Characters are swallowed here instead of being passed to DefWindowProcW.
        return 0;
    case WM_SETFOCUS:
        s->focused = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        if (GetWindowLongW(hwnd, GWL_STYLE) & BS_NOTIFY)
            NotifyCommand(hwnd, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        SetPushed(hwnd, *s, false);
        InvalidateRect(hwnd, nullptr, FALSE);
        if (GetWindowLongW(hwnd, GWL_STYLE) & BS_NOTIFY)
            NotifyCommand(hwnd, BN_KILLFOCUS);
        return 0;
    case WM_SETTEXT:
        // The default procedure stores the text first; then the button repaints with the new
        // label.
        result = DefWindowProcW(hwnd, msg, wparam, lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return result;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        if (AnswerDescribe(msg, wparam, lparam, [&] { return Describe(hwnd, *s); }))
            return 1;
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
