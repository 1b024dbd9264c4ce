// The "Static" class: labels, icons and bitmaps, filled and etched rectangles and frames, and
// owner-drawn statics.
#include "controls_internal.h"

#include <algorithm>

namespace win32 {

namespace {

// Per-window state for one static. SetImage keeps image and image_type together; font is used for
// painting.
struct StaticState {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT image_type = IMAGE_ICON;
};

/// Sets the image; an icon or bitmap static takes the image's size unless told to keep its own.
/// Returns the previous image of the same type.
HANDLE SetImage(HWND hwnd, StaticState& s, HANDLE image, UINT type) {
    // The old image is returned only if it has the same type as the new one. Replacing a bitmap
    // with an icon returns null, even though the bitmap is dropped.
    HANDLE old = s.image_type == type ? s.image : nullptr;
    s.image = image;
    s.image_type = type;
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    DWORD kind = style & SS_TYPEMASK;
    // Only icon and bitmap statics with a non-null image are resized, and only when neither
    // SS_CENTERIMAGE nor SS_REALSIZECONTROL is set. A zero image size leaves the window as it is.
    if (image && (kind == SS_ICON || kind == SS_BITMAP) && !(style & (SS_CENTERIMAGE | SS_REALSIZECONTROL))) {
        SIZE size = ImageSizeOf(image, type);
        if (size.cx > 0 && size.cy > 0)
            SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The control repaints on every call, including when the image is cleared to null.
    InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

/// The picture a dialog template names in an icon or bitmap static's title: a resource of the
/// module by ordinal or name; an icon id the module lacks may be one of the system's.
void LoadTemplateImage(HWND hwnd, StaticState& s, const CREATESTRUCTW& cs) {
    DWORD kind = static_cast<DWORD>(cs.style) & SS_TYPEMASK;
    // Only icon and bitmap statics with a non-empty title load anything.
    if ((kind != SS_ICON && kind != SS_BITMAP) || !cs.lpszName || !cs.lpszName[0])
        return;
    // A title that starts with 0xFFFF holds a resource ordinal in its next character; otherwise
    // the title is the resource name.
    LPCWSTR name = cs.lpszName[0] == 0xFFFF ? MAKEINTRESOURCEW(cs.lpszName[1]) : cs.lpszName;
    HANDLE image = nullptr;
    if (kind == SS_ICON) {
        image = LoadImageW(cs.hInstance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
        // If the module has no such icon, it is looked up among the system icons by the same name
        // or ordinal.
        if (!image)
            image = LoadIconW(nullptr, name);
        if (image)
            SetImage(hwnd, s, image, IMAGE_ICON);
    } else {
        // Bitmaps have no system fallback, so a failed load leaves the static without an image.
        image = LoadImageW(cs.hInstance, name, IMAGE_BITMAP, 0, 0, 0);
        if (image)
            SetImage(hwnd, s, image, IMAGE_BITMAP);
    }
}

void PaintText(HWND hwnd, HDC dc, const RECT& client, DWORD style) {
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORSTATIC, false);
    FillRect(dc, &client, bg);
    DWORD kind = style & SS_TYPEMASK;
    UINT format = DT_EXPANDTABS;
    // Left, centre and right statics wrap words. Any other kind reaching this point draws one
    // line, left-aligned.
    if (kind == SS_CENTER)
        format |= DT_CENTER | DT_WORDBREAK;
    else if (kind == SS_RIGHT)
        format |= DT_RIGHT | DT_WORDBREAK;
    else if (kind == SS_LEFT)
        format |= DT_LEFT | DT_WORDBREAK;
    else
        format |= DT_LEFT | DT_SINGLELINE;
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    // SS_CENTERIMAGE on a text static forces one vertically centred line and turns off word wrap.
    if (style & SS_CENTERIMAGE)
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    // The grey text colour is set after ControlColors, so a disabled static ignores the colour the
    // parent chose.
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // The background is already filled, so the text is drawn without its own background.
    SetBkMode(dc, TRANSPARENT);
    std::u16string text = WindowTextOf(hwnd);
    RECT r = client;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

void PaintImage(HWND hwnd, HDC dc, const RECT& client, const StaticState& s, DWORD style) {
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORSTATIC, false);
    FillRect(dc, &client, bg);
    if (!s.image)
        return;
    SIZE size = ImageSizeOf(s.image, s.image_type);
    int x = client.left, y = client.top;
    // The image is centred in the client area. An image larger than the client gives negative
    // offsets.
    if (style & SS_CENTERIMAGE) {
        x = (client.left + client.right - size.cx) / 2;
        y = (client.top + client.bottom - size.cy) / 2;
    }
    DrawImageAt(dc, s.image, s.image_type, x, y);
}

void PaintShape(HWND hwnd, HDC dc, const RECT& client, DWORD kind) {
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    // Black kinds use the window-frame colour, grey kinds use the button shadow, and white kinds
    // and all others use the window colour.
    auto colour = [&](DWORD k) {
        switch (k) {
        case SS_BLACKRECT:
        case SS_BLACKFRAME: return GetSysColor(COLOR_WINDOWFRAME);
        case SS_GRAYRECT:
        case SS_GRAYFRAME: return GetSysColor(COLOR_BTNSHADOW);
        default: return GetSysColor(COLOR_WINDOW);
        }
    };
    // Solid rectangles cover the whole client in a fixed system colour and skip the parent's
    // colour brush.
    switch (kind) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
        FillSolid(dc, client, colour(kind));
        return;
    default:
        break;
    }
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORSTATIC, false);
    FillRect(dc, &client, bg);
    switch (kind) {
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
        FrameSolid(dc, client, colour(kind));
        break;
    case SS_ETCHEDHORZ:
        // The horizontal etch is two rows at the top: a shadow row above a light row.
        FillSolid(dc, RECT{client.left, client.top, client.right, client.top + 1}, shadow);
        FillSolid(dc, RECT{client.left, client.top + 1, client.right, client.top + 2}, light);
        break;
    case SS_ETCHEDVERT:
        FillSolid(dc, RECT{client.left, client.top, client.left + 1, client.bottom}, shadow);
        FillSolid(dc, RECT{client.left + 1, client.top, client.left + 2, client.bottom}, light);
        break;
    case SS_ETCHEDFRAME:
        // A light frame shifted one pixel down-right, then a shadow frame shifted up-left,
        // together give a grooved edge.
        FrameSolid(dc, RECT{client.left + 1, client.top + 1, client.right, client.bottom}, light);
        FrameSolid(dc, RECT{client.left, client.top, client.right - 1, client.bottom - 1}, shadow);
        break;
    default:
        break;
    }
}

void Paint(HWND hwnd, const std::shared_ptr<StaticState>& s) {
    ControlPaint paint(hwnd, s->font);
    if (!paint.dc())
        return;
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    DWORD kind = style & SS_TYPEMASK;
    // Every kind not listed here, including the text kinds, is painted as text.
    switch (kind) {
    case SS_ICON:
    case SS_BITMAP:
        PaintImage(hwnd, paint.dc(), paint.client(), *s, style);
        break;
    case SS_OWNERDRAW: {
        // Owner-drawn statics paint nothing themselves, not even a background. Without a parent,
        // the control is left unpainted.
        DRAWITEMSTRUCT di{};
        di.CtlType = ODT_STATIC;
        di.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        di.itemAction = ODA_DRAWENTIRE;
        di.itemState = IsWindowEnabled(hwnd) ? 0u : ODS_DISABLED;
        di.hwndItem = hwnd;
        di.hDC = paint.dc();
        di.rcItem = paint.client();
        if (HWND parent = GetParent(hwnd))
            SendMessageW(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        break;
    }
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
    case SS_ETCHEDHORZ:
    case SS_ETCHEDVERT:
    case SS_ETCHEDFRAME:
        PaintShape(hwnd, paint.dc(), paint.client(), kind);
        break;
    default:
        PaintText(hwnd, paint.dc(), paint.client(), style);
        break;
    }
}

}  // namespace

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<StaticState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    if (HandleControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    switch (msg) {
    case WM_CREATE:
        // Loads the picture named by the creation title before the control is first painted.
        LoadTemplateImage(hwnd, *s, *reinterpret_cast<const CREATESTRUCTW*>(lparam));
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETICON:
        return reinterpret_cast<LRESULT>(SetImage(hwnd, *s, reinterpret_cast<HANDLE>(wparam), IMAGE_ICON));
    case STM_GETICON:
        // Returns null when the stored image is a bitmap.
        return s->image_type == IMAGE_ICON ? reinterpret_cast<LRESULT>(s->image) : 0;
    case STM_SETIMAGE:
        // Cursors are stored as icons. Any other image type is rejected with 0 and changes
        // nothing.
        if (wparam != IMAGE_ICON && wparam != IMAGE_BITMAP && wparam != IMAGE_CURSOR)
            return 0;
        return reinterpret_cast<LRESULT>(
            SetImage(hwnd, *s, reinterpret_cast<HANDLE>(lparam), wparam == IMAGE_CURSOR ? IMAGE_ICON : static_cast<UINT>(wparam)));
    case STM_GETIMAGE:
        // A cursor query matches a stored icon, because cursors are stored as icons.
        return (wparam == s->image_type || (wparam == IMAGE_CURSOR && s->image_type == IMAGE_ICON))
                   ? reinterpret_cast<LRESULT>(s->image)
                   : 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Clicks notify the parent only when SS_NOTIFY is set; otherwise they are swallowed.
        if (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY)
            NotifyCommand(hwnd, msg == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
        return 0;
    case WM_SETTEXT:
        // Default handling stores the text; the static then repaints itself so the new text
        // appears.
        result = DefWindowProcW(hwnd, msg, wparam, lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
