// Library "A" of the shared-window tests: makes a window and a menu that other modules use. Built
// as a deliverable is, so the test can also check that it links the stand-in instead of a copy.
#include "windows.h"

namespace {

int g_timers = 0;

LRESULT AlphaProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_USER + 1)
        return static_cast<LRESULT>(wparam) + 1;
    if (msg == WM_TIMER) {
        ++g_timers;
        KillTimer(hwnd, wparam);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HWND AlphaCreateWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = AlphaProc;
    wc.lpszClassName = u"AlphaWindow";
    RegisterClassW(&wc);  // fails harmlessly once registered
    return CreateWindowExW(0, u"AlphaWindow", u"alpha", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr,
                           nullptr, nullptr);
}

extern "C" __attribute__((visibility("default"))) HMENU AlphaCreateMenu() {
    HMENU menu = CreateMenu();
    AppendMenuW(menu, MF_STRING, 1, u"&Go");
    return menu;
}

extern "C" __attribute__((visibility("default"))) int AlphaTimersSeen() {
    return g_timers;
}
