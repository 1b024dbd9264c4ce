// Library "B" of the shared-window tests: looks at what library A made, through its own calls.
#include "windows.h"

// Returns IsWindow's answer from B's own import for a handle that library A made. The test expects
// 1, which holds only if both modules see the same windows.
extern "C" __attribute__((visibility("default"))) int BetaIsWindow(HWND hwnd) {
    return IsWindow(hwnd);
}

extern "C" __attribute__((visibility("default"))) int BetaIsMenu(HMENU menu) {
    return IsMenu(menu);
}

extern "C" __attribute__((visibility("default"))) int BetaWindowText(HWND hwnd, char* buffer, int size) {
    return GetWindowTextA(hwnd, buffer, size);
}

// The send is synchronous, so the result is whatever the target window's procedure returns. For
// A's window and WM_USER + 1, that is wparam + 1.
extern "C" __attribute__((visibility("default"))) LRESULT BetaSend(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return SendMessageW(hwnd, msg, wparam, lparam);
}

// No callback is passed, so expiry arrives as WM_TIMER at the window's own procedure. A result of
// 0 means the timer was not set.
extern "C" __attribute__((visibility("default"))) UINT_PTR BetaSetTimer(HWND hwnd, UINT_PTR id, UINT ms) {
    return SetTimer(hwnd, id, ms, nullptr);
}

// DefWindowProcW is the procedure, so these windows do nothing of their own. The handle test
// alternates them with A's windows.
extern "C" __attribute__((visibility("default"))) HWND BetaCreateWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"BetaWindow";
    RegisterClassW(&wc);  // fails harmlessly once registered
    return CreateWindowExW(0, u"BetaWindow", u"beta", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}
