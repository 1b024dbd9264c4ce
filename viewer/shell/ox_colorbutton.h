// The engine's colour button and text link windows. The colour button shows a swatch and opens the
// system colour picker; the link shows "shown|target" text and opens a web or mail address, or
// tells its parent.
#pragma once

#include <cstdint>
#include <string>

#include "ox_window.h"
#include "windows.h"

/// Messages of the colour button.
enum : UINT {
    kOxColorGet = 1392,      // answers the COLORREF; lParam, when given, gets three floats
    kOxColorSet = 1393,      // three floats at lParam, or the COLORREF in wParam when lParam is null
    kOxColorChanged = 1394,  // answers the changed flag; sent to the parent after a pick
    kOxColorMixed = 1395,    // answers 1 while the colour is undefined (a mixed selection)
};

class Ox_ColorButton : public Ox_Window {
public:
    Ox_ColorButton(HWND window, uint32_t style);
    ~Ox_ColorButton() override;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnLButtonDown(WPARAM keys, int x, int y) override;
    void OnLButtonUp(WPARAM keys, int x, int y) override;
    void OnSize(int type, int width, int height) override;

    /// Runs the colour picker from the current colour; after a pick the parent hears 1394.
    void Pick();
    [[nodiscard]] COLORREF Colour() const;
    [[nodiscard]] bool Defined() const { return defined_; }
    /// The text the shared tooltip shows for this button.
    [[nodiscard]] const std::u16string& TooltipText() const { return tip_; }
    /// The tooltip window all colour buttons share (null while there is no button).
    [[nodiscard]] static HWND SharedTooltip();

private:
    void Detach();
    void SetColour(const float rgb[3]);
    void UpdateTooltip();
    void Paint(HDC dc);

    float rgb_[3] = {0, 0, 0};
    bool defined_ = false;
    bool changed_ = false;
    uint32_t buttonState_ = 0;  // 1 focused, 2 pressed, 4 captured
    int width_ = 30, height_ = 10;
    uint32_t style_;
    std::u16string tip_;
};

/// Link style bits (the low bits of the window style) are kOxLink* of ox_controls.h.
class Ox_URLLink : public Ox_Window {
public:
    Ox_URLLink(HWND window, uint32_t style, const char16_t* text);

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnLButtonDown(WPARAM keys, int x, int y) override;
    void OnLButtonUp(WPARAM keys, int x, int y) override;
    void OnMouseMove(WPARAM keys, int x, int y) override;

    /// Where the shown text lies, in client coordinates.
    [[nodiscard]] RECT TextRect();

private:
    [[nodiscard]] std::u16string Shown() const;
    [[nodiscard]] HFONT MakeFont() const;
    void Paint(HDC dc);

    uint32_t style_;
    bool pressed_ = false;
};

/// The class factories of the two windows.
Ox_Window* OxMakeColorButton(HWND window, const CREATESTRUCTW* create);
Ox_Window* OxMakeUrlLink(HWND window, const CREATESTRUCTW* create);
