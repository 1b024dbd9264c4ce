/*
 * Implements a colour button and a text link as Ox_Window subclasses, which the factory functions
 * make from a window's create data. Each colour button holds its colour as three floats plus a
 * defined flag. Pick and kOxColorSet change that colour; the tooltip text and the painted swatch
 * follow from it. Every colour button shares one tooltip window, counted by g_buttons, and one set
 * of custom picker colours. The link splits its window text into shown text and target, hit-tests
 * mouse messages against the drawn text, and hands a click to OxLinkClicked.
 */
#include "ox_colorbutton.h"

#include "ox_controls.h"
#include "ox_paint_internal.h"
#include "ox_shell.h"
#include "ox_win32.h"

#include "commctrl.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTipWidth = 200;
// When this bit is set, the low byte of the value is a system colour index for GetSysColor.
constexpr COLORREF kSystemColourBit = 0x2000000;
constexpr int kLinkCursor = 3;  // the engine's hand cursor

// Shared by every colour button: the tooltip window, made with the first button and destroyed
// with the last, and the picker's custom colours.
HWND g_tip = nullptr;
// Number of live colour buttons; the tooltip is destroyed when it falls to zero.
int g_buttons = 0;
// The picker's sixteen custom colours, kept for the process and shared by every button.
COLORREF g_customColours[16] = {};

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v * 255.0f)), 0, 255)); }

void FromColorRef(COLORREF c, float rgb[3]) {
    if (c & kSystemColourBit)
        c = GetSysColor(static_cast<int>(c & 0xFF));
    // Each channel becomes 0..1, for example 255 gives 1.0 and 51 gives 0.2.
    rgb[0] = GetRValue(c) / 255.0f;
    rgb[1] = GetGValue(c) / 255.0f;
    rgb[2] = GetBValue(c) / 255.0f;
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

std::u16string TextOf(HWND window) {
    int length = std::max(GetWindowTextLengthW(window), 0);
    // One extra unit holds the terminator GetWindowTextW writes, and the resize drops it. A
    // negative length is treated as empty text.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Sets the picker's title to the button's window text.
UINT_PTR TitleHook(HWND dialog, UINT msg, WPARAM, LPARAM lparam) {
    if (msg != WM_INITDIALOG || !lparam)
        return 0;
    // lCustData carries the button's window handle, set by Pick.
    auto button = reinterpret_cast<HWND>(reinterpret_cast<const CHOOSECOLORW*>(lparam)->lCustData);
    std::u16string title = TextOf(button);
    if (!title.empty())
        SetWindowTextW(dialog, title.c_str());
    // Returning 0 lets the dialog's default processing handle the message too.
    return 0;
}

}  // namespace

Ox_Window* OxMakeColorButton(HWND window, const CREATESTRUCTW* create) {
    return new Ox_ColorButton(window, create ? static_cast<uint32_t>(create->style) : 0);
}

Ox_Window* OxMakeUrlLink(HWND window, const CREATESTRUCTW* create) {
    return new Ox_URLLink(window, create ? static_cast<uint32_t>(create->style) : 0,
                          create ? create->lpszName : nullptr);
}

// ---- Colour button -------------------------------------------------------------------------------

Ox_ColorButton::Ox_ColorButton(HWND window, uint32_t style) : Ox_Window(window), style_(style) {
    if (!g_tip) {
        // Only the first button creates the tooltip; later buttons reuse it.
        g_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, OxResourceModule(), nullptr);
        if (g_tip)
            SendMessageW(g_tip, TTM_SETMAXTIPWIDTH, 0, kTipWidth);
    }
    ++g_buttons;
    tip_ = OxColorTooltipText(rgb_, defined_);
    if (g_tip && window) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_SUBCLASS lets the tooltip watch the button's mouse messages itself. The tool is
        // identified by the button's handle.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window;
        tool.uId = reinterpret_cast<UINT_PTR>(window);
        // The tool is given a pointer into tip_, so UpdateTooltip sends the pointer again each
        // time tip_ is reassigned.
        tool.lpszText = tip_.data();
        SendMessageW(g_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

Ox_ColorButton::~Ox_ColorButton() {
    // WM_DESTROY may already have detached the button; this covers an object destroyed while its
    // window is still present.
    if (hwnd_)
        Detach();
    if (--g_buttons == 0 && g_tip) {
        ::DestroyWindow(g_tip);
        g_tip = nullptr;
    }
}

// The window goes: its tool leaves the shared tooltip and the capture is let go.
void Ox_ColorButton::Detach() {
    // Capture is released only when this window holds it, so another window's capture is left
    // alone.
    if (GetCapture() == hwnd_)
        ReleaseCapture();
    if (!g_tip)
        return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(hwnd_);
    SendMessageW(g_tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

HWND Ox_ColorButton::SharedTooltip() { return g_tip; }

COLORREF Ox_ColorButton::Colour() const { return RGB(ToByte(rgb_[0]), ToByte(rgb_[1]), ToByte(rgb_[2])); }

void Ox_ColorButton::UpdateTooltip() {
    tip_ = OxColorTooltipText(rgb_, defined_);
    if (!g_tip || !hwnd_)
        return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(hwnd_);
    tool.lpszText = tip_.data();
    SendMessageW(g_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Ox_ColorButton::SetColour(const float rgb[3]) {
    // The comparison must come before the copy. An undefined button always counts as changed, even
    // when the stored floats are equal.
    bool differs = !defined_ || !std::equal(rgb, rgb + 3, rgb_);
    std::copy(rgb, rgb + 3, rgb_);
    defined_ = true;
    if (!differs)
        return;
    // A colour set by message clears the changed flag; only Pick sets it.
    changed_ = false;
    UpdateTooltip();
    Invalidate();
}

void Ox_ColorButton::Pick() {
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = hwnd_;
    // CC_RGBINIT makes the picker open on the current colour, rounded to bytes.
    cc.rgbResult = Colour();
    cc.lpCustColors = g_customColours;
    cc.Flags = CC_RGBINIT | CC_ENABLEHOOK;
    cc.lCustData = reinterpret_cast<LPARAM>(hwnd_);
    cc.lpfnHook = TitleHook;
    // When the picker is cancelled, nothing changes and the parent hears nothing.
    if (!ChooseColorW(&cc))
        return;
    FromColorRef(cc.rgbResult, rgb_);
    defined_ = true;
    changed_ = true;
    UpdateTooltip();
    Invalidate();
    if (HWND parent = GetParent(hwnd_))
        SendMessageW(parent, kOxColorChanged, reinterpret_cast<WPARAM>(hwnd_), GetDlgCtrlID(hwnd_));
}

void Ox_ColorButton::OnLButtonDown(WPARAM, int, int) {
    // Pressed (2) and captured (4) are set together. The capture makes the button-up arrive even
    // when it happens outside the button.
    buttonState_ |= 2 | 4;
    SetCapture(hwnd_);
    Invalidate();
}

void Ox_ColorButton::OnLButtonUp(WPARAM, int x, int y) {
    // A button-up without a preceding button-down here, or after the capture was lost, does
    // nothing.
    if (!(buttonState_ & 4))
        return;
    buttonState_ &= ~static_cast<uint32_t>(2 | 4);
    if (GetCapture() == hwnd_)
        ReleaseCapture();
    Invalidate();
    // The pick happens only for a release inside the client area. Example: with width_ 30, a
    // release at x = 30 is outside.
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        Pick();
}

void Ox_ColorButton::OnSize(int type, int width, int height) {
    Ox_Window::OnSize(type, width, height);
    // The size is kept for Paint and for the hit test; until the first WM_SIZE it is 30 by 10.
    width_ = width;
    height_ = height;
    Invalidate();
}

void Ox_ColorButton::Paint(HDC dc) {
    bool pressed = buttonState_ & 2;
    DrawButtonEdge(dc, 0, 0, width_, height_, kOxEdgeFill | (pressed ? kOxEdgeSunken : 0));
    int shift = pressed ? 1 : 0;
    // The swatch fills the right two thirds, 5 pixels in from the top and bottom and 6 from the
    // right, and moves 1 pixel down and right while pressed. Example: 60 by 20 gives left 21, top
    // 5, right 54, bottom 15. At the default 30 by 10, top 5 and bottom 5 meet, so only the button
    // edge is drawn.
    RECT swatch{width_ / 3 + 1 + shift, 5 + shift, width_ - 6 + shift, height_ - 5 + shift};
    if (swatch.right <= swatch.left || swatch.bottom <= swatch.top)
        return;
    // A shadow line above and left of the swatch, a highlight line below and right.
    Fill(dc, RECT{swatch.left - 1, swatch.top - 1, swatch.right, swatch.top}, GetSysColor(COLOR_BTNSHADOW));
    Fill(dc, RECT{swatch.left - 1, swatch.top - 1, swatch.left, swatch.bottom}, GetSysColor(COLOR_BTNSHADOW));
    Fill(dc, RECT{swatch.left - 1, swatch.bottom, swatch.right + 1, swatch.bottom + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
    Fill(dc, RECT{swatch.right, swatch.top - 1, swatch.right + 1, swatch.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
    // An undefined colour (a mixed selection) shows the pattern brush instead of a colour.
    if (!defined_) {
        if (HBRUSH pattern = OxPatternBrush())
            FillRect(dc, &swatch, pattern);
    } else {
        Fill(dc, swatch, Colour());
    }
    if (buttonState_ & 1) {
        RECT focus = swatch;
        // The focus rectangle lies 2 pixels outside the swatch.
        InflateRect(&focus, 2, 2);
        DrawFocusRect(dc, &focus);
    }
}

LRESULT Ox_ColorButton::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    LRESULT painted = 0;
    // Paint messages are answered first, through Paint.
    if (OxAnswerPaint(hwnd_, msg, wparam, [this](HDC dc) { Paint(dc); }, painted))
        return painted;
    switch (msg) {
    case kOxColorGet:
        // The floats are copied as stored, without clamping; the return value is the byte-rounded
        // COLORREF.
        if (lparam)
            std::copy(rgb_, rgb_ + 3, reinterpret_cast<float*>(lparam));
        return static_cast<LRESULT>(Colour());
    case kOxColorSet: {
        float rgb[3];
        if (lparam)
            std::copy_n(reinterpret_cast<const float*>(lparam), 3, rgb);
        else
            FromColorRef(static_cast<COLORREF>(wparam), rgb);
        SetColour(rgb);
        return 0;
    }
    // The same id is both the notification Pick sends to the parent and this query for the flag.
    case kOxColorChanged:
        return changed_ ? 1 : 0;
    case kOxColorMixed:
        return defined_ ? 0 : 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        buttonState_ = msg == WM_SETFOCUS ? buttonState_ | 1 : buttonState_ & ~1u;
        Invalidate();
        return 0;
    case WM_GETDLGCODE:
        // DLGC_BUTTON makes the dialog manager treat the window as a button.
        return DLGC_BUTTON;
    case WM_DESTROY:
        // Detaching leaves the tooltip before the window goes; the message then goes on to the
        // base class.
        Detach();
        break;
    case WM_KEYDOWN:
        if (wparam == VK_SPACE) {
            Pick();
            return 0;
        }
        break;
    case WM_CAPTURECHANGED:
        // lParam is the window that gains the capture. If this button loses it while pressed, the
        // pressed and captured bits are cleared so it does not stay drawn down. OnLButtonUp clears
        // both bits before releasing the capture, so its own release skips this.
        if (reinterpret_cast<HWND>(lparam) != hwnd_ && (buttonState_ & 4)) {
            buttonState_ &= ~static_cast<uint32_t>(2 | 4);
            Invalidate();
        }
        return 0;
    default:
        break;
    }
    return Ox_Window::WindowProc(msg, wparam, lparam);
}

// ---- Link ----------------------------------------------------------------------------------------

Ox_URLLink::Ox_URLLink(HWND window, uint32_t style, const char16_t* text) : Ox_Window(window), style_(style & 0xFF) {
    // Only the low 8 style bits are kept. A link without kOxLinkSizeToText keeps the size it was
    // created with.
    if (!window || !(style_ & kOxLinkSizeToText))
        return;
    // The window takes the size of its shown text in the parent's font, plus 2 pixels.
    std::u16string all = text ? text : u"", shown, target;
    OxSplitLinkText(all, &shown, &target);
    HDC dc = GetDC(window);
    // MakeFont returns a new font each time, and the caller deletes it after selecting the old one
    // back.
    HFONT font = MakeFont();
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(window, dc);
    SetWindowPos(window, nullptr, 0, 0, extent.cx + 2, extent.cy + 2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::u16string Ox_URLLink::Shown() const {
    std::u16string shown, target;
    OxSplitLinkText(TextOf(hwnd_), &shown, &target);
    return shown;
}

HFONT Ox_URLLink::MakeFont() const {
    // The font is chosen in order: the stock fixed font for kOxLinkFixedFont, otherwise the
    // parent's WM_GETFONT font, otherwise DEFAULT_GUI_FONT. The chosen font is copied with the
    // underline set unless kOxLinkNoUnderline is given.
    HFONT base = (style_ & kOxLinkFixedFont) ? static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)) : nullptr;
    if (!base) {
        HWND parent = GetParent(hwnd_);
        base = reinterpret_cast<HFONT>(parent ? SendMessageW(parent, WM_GETFONT, 0, 0) : 0);
    }
    if (!base)
        base = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW font{};
    GetObjectW(base, sizeof font, &font);
    font.lfUnderline = (style_ & kOxLinkNoUnderline) ? 0 : 1;
    return CreateFontIndirectW(&font);
}

RECT Ox_URLLink::TextRect() {
    RECT r{};
    GetClientRect(hwnd_, &r);
    HDC dc = GetDC(hwnd_);
    HFONT font = MakeFont();
    HGDIOBJ old = SelectObject(dc, font);
    std::u16string shown = Shown();
    // DT_CALCRECT measures the shown text from the client rectangle's top-left corner without
    // drawing it. Clicks and hovering beside the text therefore fall outside.
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &r, DT_EDITCONTROL | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(hwnd_, dc);
    return r;
}

void Ox_URLLink::Paint(HDC dc) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The background is either white or the parent's pixels under the control, so the link looks
    // transparent on its parent.
    if (style_ & kOxLinkWhite) {
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &client, white);
        DeleteObject(white);
    } else {
        PaintParentBackground(hwnd_, dc);
    }
    HFONT font = MakeFont();
    HGDIOBJ old = SelectObject(dc, font);
    // The text uses the hot-light colour over a transparent background. The previous text colour,
    // mode and font are restored afterwards.
    COLORREF oldColour = SetTextColor(dc, GetHotLightColor());
    int oldMode = SetBkMode(dc, TRANSPARENT);
    std::u16string shown = Shown();
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &client, DT_EDITCONTROL);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldColour);
    SelectObject(dc, old);
    DeleteObject(font);
}

void Ox_URLLink::OnMouseMove(WPARAM, int x, int y) {
    // The text rectangle is measured again on every mouse message, so a change of text or font is
    // picked up.
    RECT text = TextRect();
    POINT pt{x, y};
    if (PtInRect(&text, pt))
        SetCursorResource(OxResourceModule(), MAKEINTRESOURCEW(kLinkCursor));
    else
        SetCursorResource(nullptr, IDC_ARROW);
}

void Ox_URLLink::OnLButtonDown(WPARAM, int x, int y) {
    RECT text = TextRect();
    POINT pt{x, y};
    // The press is recorded only when it lands on the text.
    pressed_ = PtInRect(&text, pt) != 0;
}

void Ox_URLLink::OnLButtonUp(WPARAM, int x, int y) {
    if (!pressed_)
        return;
    pressed_ = false;
    RECT text = TextRect();
    POINT pt{x, y};
    if (!PtInRect(&text, pt))
        return;
    // The full window text goes on, target included, because OxLinkClicked splits it again.
    OxLinkClicked(hwnd_, style_, TextOf(hwnd_));
}

LRESULT Ox_URLLink::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    LRESULT painted = 0;
    if (OxAnswerPaint(hwnd_, msg, wparam, [this](HDC dc) { Paint(dc); }, painted))
        return painted;
    switch (msg) {
    case WM_SETTEXT: {
        // The base class stores the new text first; the invalidation then repaints the new shown
        // part.
        LRESULT r = Ox_Window::WindowProc(msg, wparam, lparam);
        Invalidate();
        return r;
    }
    default:
        break;
    }
    return Ox_Window::WindowProc(msg, wparam, lparam);
}
