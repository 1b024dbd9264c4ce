// Pieces of the engine's custom controls that stand apart from their windows: the modal popup
// menu, the parent's background under a control, the 3D edges, the link's target rules, the colour
// button's tooltip text and the alpha blend of BITMAP32 image cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

/// Shows the menu at (x, y) (screen) with the owner disabled meanwhile; the focus goes back to the
/// window that had it. TrackPopupMenu's answer.
BOOL TrackPopupMenuModal(HWND owner, int x, int y, HMENU menu);
/// Draws into dc what the control's parent shows under the control (the parent paints its client
/// area through WM_PRINTCLIENT into an off-screen bitmap).
void PaintParentBackground(HWND control, HDC dc);
/// A shadow line with a highlight line beside it: vertical when height is nonzero, else horizontal.
void DrawEtchedLine(HDC dc, int x, int y, int width, int height);
/// Button edge flags.
enum : int {
    kOxEdgeSunken = 0x1,
    kOxEdgeFill = 0x2,
    kOxEdgeThin = 0x4,
    kOxEdgeBarFrame = 0x8,
    kOxEdgeBlack = 0x10,
};
/// A button edge around [x, x + width) x [y, y + height): raised unless kOxEdgeSunken; one pixel
/// with kOxEdgeThin; the bar's double sunken frame with kOxEdgeBarFrame; black in place of the
/// shadow colour with kOxEdgeBlack; the inside filled with COLOR_BTNFACE with kOxEdgeFill.
void DrawButtonEdge(HDC dc, int x, int y, int width, int height, int flags);

/// Link style bits (the low bits of the window style).
enum : uint32_t {
    kOxLinkSizeToText = 0x01,
    kOxLinkFixedFont = 0x02,
    kOxLinkSendsCommand = 0x04,
    kOxLinkWhite = 0x08,
    kOxLinkNoUnderline = 0x10,
};
/// Splits a link's window text "shown|target" (without "|" the whole text is both) and turns a
/// target whose "@" comes before any "%", "/" or ":" into "mailto:" and the target.
void OxSplitLinkText(const std::u16string& text, std::u16string* shown, std::u16string* target);
/// 1 when the target is an address the link may open: http, https or mailto.
[[nodiscard]] int OxIsOpenableLinkTarget(const std::u16string& target);
/// What a click on a link does: with kOxLinkSendsCommand, WM_COMMAND (control id) to the parent;
/// else its target opens with the user's opener, the target as one argument, when it is an
/// openable address. 1 when something was sent or opened.
int OxLinkClicked(HWND link, uint32_t style, const std::u16string& windowText);

/// The colour button's tooltip: "RGB(%g,%g,%g)\r\nHex=%02X%02X%02Xh" of the components x 255, or
/// " Mixed selection " for an undefined colour.
[[nodiscard]] std::u16string OxColorTooltipText(const float rgb[3], bool defined);

/// Blends one BITMAP32 pixel (blue, green, red, alpha) onto a background COLORREF; grey: the
/// pixel's grey value (red 184, green 587, blue 229 per mille) in every channel. The blended
/// pixel as blue, green, red.
void OxBlendBitmap32Pixel(const uint8_t bgra[4], COLORREF background, bool grey, uint8_t out[3]);
