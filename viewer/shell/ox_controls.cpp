/*
 * Provides drawing and behaviour helpers shared by the shell's controls. These cover a modal popup
 * menu, painting a parent's background under a control, etched lines and 3D button edges,
 * splitting and opening link text, colour tooltip text, and blending one 32-bit pixel onto a
 * background. The link helpers work as a chain. OxSplitLinkText produces the target,
 * OxIsOpenableLinkTarget checks its scheme, and OxLinkClicked either reports to the parent or
 * opens the target.
 */
#include "ox_controls.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "ox_text.h"
#include "ox_win32.h"

BOOL TrackPopupMenuModal(HWND owner, int x, int y, HMENU menu) {
    // The focus is saved before the owner is disabled and given back afterwards, but only if that
    // window still exists.
    HWND focus = GetFocus();
    // The owner is disabled while the menu runs, so it takes no input until the menu closes.
    EnableWindow(owner, FALSE);
    BOOL r = TrackPopupMenu(menu, TPM_LEFTBUTTON, x, y, 0, owner, nullptr);
    EnableWindow(owner, TRUE);
    if (focus && IsWindow(focus))
        SetFocus(focus);
    return r;
}

void PaintParentBackground(HWND control, HDC dc) {
    HWND parent = GetParent(control);
    RECT r{};
    GetClientRect(control, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!parent || width <= 0 || height <= 0)
        return;
    POINT at{0, 0};
    // The control's origin in the parent's client coordinates.
    MapWindowPoints(control, parent, &at, 1);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The parent paints in its own coordinates: the control's corner lands on (0, 0).
    POINT previous{};
    // Example: a control at (10, 20) in its parent gets origin (-10, -20), so the parent's point
    // (10, 20) lands at (0, 0) of the memory bitmap. The old origin is restored before the copy.
    SetViewportOrgEx(memory, -at.x, -at.y, &previous);
    SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
    SetViewportOrgEx(memory, previous.x, previous.y, nullptr);
    BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

namespace {

void FillColour(HDC dc, int x, int y, int width, int height, COLORREF colour) {
    if (width <= 0 || height <= 0)
        return;
    RECT r{x, y, x + width, y + height};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// One rectangle outline: top and left in `light`, bottom and right in `dark`.
void Frame(HDC dc, int x, int y, int width, int height, COLORREF light, COLORREF dark) {
    // Top and left stop one pixel short, so the bottom and right lines own the corners. Example: 4
    // by 4 gives a top line of 3 light pixels and a bottom line of 4 dark ones.
    FillColour(dc, x, y, width - 1, 1, light);
    FillColour(dc, x, y, 1, height - 1, light);
    FillColour(dc, x, y + height - 1, width, 1, dark);
    FillColour(dc, x + width - 1, y, 1, height, dark);
}

}  // namespace

void DrawEtchedLine(HDC dc, int x, int y, int width, int height) {
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    // A non-zero height draws a vertical line two pixels wide and ignores width; otherwise a
    // horizontal line two pixels high is drawn.
    if (height) {
        FillColour(dc, x, y, 1, height, shadow);
        FillColour(dc, x + 1, y, 1, height, light);
    } else {
        FillColour(dc, x, y, width, 1, shadow);
        FillColour(dc, x, y + 1, width, 1, light);
    }
}

void DrawButtonEdge(HDC dc, int x, int y, int width, int height, int flags) {
    if (width <= 0 || height <= 0)
        return;
    if (flags & kOxEdgeFill)
        FillColour(dc, x, y, width, height, GetSysColor(COLOR_BTNFACE));
    COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    // kOxEdgeBlack makes both dark colours black; the highlight stays.
    COLORREF shadow = (flags & kOxEdgeBlack) ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNSHADOW);
    COLORREF dark = (flags & kOxEdgeBlack) ? RGB(0, 0, 0) : GetSysColor(COLOR_3DDKSHADOW);
    if (flags & kOxEdgeBarFrame) {
        // The bar's frame: two sunken rings.
        Frame(dc, x, y, width, height, shadow, light);
        Frame(dc, x + 1, y + 1, width - 2, height - 2, dark, GetSysColor(COLOR_BTNFACE));
        return;
    }
    bool sunken = flags & kOxEdgeSunken;
    // A thin edge is a single ring, light over dark when raised and swapped when sunken.
    if (flags & kOxEdgeThin) {
        Frame(dc, x, y, width, height, sunken ? shadow : light, sunken ? light : shadow);
        return;
    }
    if (sunken) {
        // Sunken: shadow and highlight outside, dark shadow and face inside. Raised: highlight and
        // dark shadow outside, face and shadow inside.
        Frame(dc, x, y, width, height, shadow, light);
        Frame(dc, x + 1, y + 1, width - 2, height - 2, dark, GetSysColor(COLOR_BTNFACE));
    } else {
        Frame(dc, x, y, width, height, light, dark);
        Frame(dc, x + 1, y + 1, width - 2, height - 2, GetSysColor(COLOR_BTNFACE), shadow);
    }
}

void OxSplitLinkText(const std::u16string& text, std::u16string* shown, std::u16string* target) {
    // Without a bar, both the shown text and the target are the whole text. The text "a|b@c" gives
    // shown "a" and target "b@c".
    size_t bar = text.find(u'|');
    *shown = bar == std::u16string::npos ? text : text.substr(0, bar);
    *target = bar == std::u16string::npos ? text : text.substr(bar + 1);
    size_t at = target->find(u'@');
    size_t stop = target->find_first_of(u"%/:");
    // An '@' before any '%', '/' or ':' marks a mail address, so "b@c" becomes "mailto:b@c". In
    // "b/c@d" the '/' comes first, so that target stays as it is.
    if (at != std::u16string::npos && (stop == std::u16string::npos || at < stop))
        *target = u"mailto:" + *target;
}

int OxIsOpenableLinkTarget(const std::u16string& target) {
    static const char16_t* const kSchemes[] = {u"http://", u"https://", u"mailto:"};
    for (const char16_t* scheme : kSchemes) {
        std::u16string_view s(scheme);
        if (target.size() > s.size() &&
            std::equal(s.begin(), s.end(), target.begin(), [](char16_t a, char16_t b) {
                return a == (b >= u'A' && b <= u'Z' ? static_cast<char16_t>(b - u'A' + u'a') : b);
            }))
            return 1;
    }
    return 0;
}

int OxLinkClicked(HWND link, uint32_t style, const std::u16string& windowText) {
    if (style & kOxLinkSendsCommand) {
        HWND parent = GetParent(link);
        if (!parent)
            return 0;
        // wParam carries the control id with notification code 0, and lParam carries the link's
        // handle.
        SendMessageW(parent, WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(link)), reinterpret_cast<LPARAM>(link));
        return 1;
    }
    std::u16string shown, target;
    OxSplitLinkText(windowText, &shown, &target);
    // The text may come from a plug-in's dialog: only web and mail addresses open, and the opener
    // gets the address as one argument.
    if (!OxIsOpenableLinkTarget(target))
        return 0;
    HINSTANCE r = OxShellExecute(link, u"open", target.c_str(), nullptr, nullptr, SW_SHOW);
    // Values above 32 mean success, the ShellExecute convention.
    return reinterpret_cast<intptr_t>(r) > 32 ? 1 : 0;
}

std::u16string OxColorTooltipText(const float rgb[3], bool defined) {
    if (!defined)
        return u" Mixed selection ";
    double c[3];
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        // Example: {1, 0.5, 0} gives components 255, 127.5 and 0, and bytes 255, 127 and 0 after
        // truncation and clamping. The text is then "RGB(255,127.5,0)\r\nHex=FF7F00h".
        c[i] = static_cast<double>(rgb[i]) * 255.0;
        bytes[i] = std::clamp(static_cast<int>(c[i]), 0, 255);
    }
    // "%g" of each component, written without regard to the locale.
    std::string text = "RGB(";
    for (int i = 0; i < 3; ++i) {
        char number[32];
        // General format with precision 6 matches "%g", and to_chars writes without regard to the
        // locale.
        text.append(number, std::to_chars(number, number + sizeof number, c[i], std::chars_format::general, 6).ptr);
        text += i < 2 ? "," : ")\r\nHex=";
    }
    char hex[8];
    // The bytes are clamped to 0..255, so each takes exactly two digits, and 8 bytes hold the six
    // digits and the terminator.
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
    return OxToWide(text + hex + "h");
}

void OxBlendBitmap32Pixel(const uint8_t bgra[4], COLORREF background, bool grey, uint8_t out[3]) {
    // The input is BGRA, and the output comes out in the same blue, green, red order as back.
    const int back[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    int a = bgra[3];
    // Fully transparent pixels take the background unchanged.
    if (a == 0) {
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<uint8_t>(back[i]);
        return;
    }
    int pixel[3] = {bgra[0], bgra[1], bgra[2]};
    if (grey) {
        // The grey value weighs red, green and blue with weights summing to 1000. A grey pixel is
        // always blended, even at alpha 255.
        int value = (bgra[2] * 184 + bgra[1] * 587 + bgra[0] * 229) / 1000;
        pixel[0] = pixel[1] = pixel[2] = value;
    } else if (a == 255) {
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<uint8_t>(pixel[i]);
        return;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(std::min(255, (pixel[i] * a + back[i] * (255 - a)) / 255));
}
