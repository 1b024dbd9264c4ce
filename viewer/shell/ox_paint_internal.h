// What the engine's own drawn windows answer alike: they paint their whole client area in one
// function, for the screen and for a print of the client area, and never erase the background.
#pragma once

#include "windows.h"

/// Answers WM_PAINT, WM_PRINTCLIENT and WM_ERASEBKGND through `paint(dc)` and sets `result`;
/// false for any other message.
template <class PaintFn>
bool OxAnswerPaint(HWND hwnd, UINT msg, WPARAM wparam, PaintFn&& paint, LRESULT& result) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(hwnd, &ps);
        paint(dc);
        EndPaint(hwnd, &ps);
        result = 0;
        return true;
    }
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wparam));
        result = 0;
        return true;
    case WM_ERASEBKGND:
        result = 1;
        return true;
    default:
        return false;
    }
}
