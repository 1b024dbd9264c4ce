// A library shaped like the Softimage bridge for the host tests: exports without argument or with
// a dialog item, dialog-item callbacks, and a modal dialog from its own resources.
#include "softimage/saa.h"
#include "windows.h"

#include <stdexcept>

namespace {

SAA_Scene g_scene{};
void* g_openedItem = nullptr;
int g_opened = 0;
int g_nulls = 0;
int g_clicked = 0;

int OpenCallback(void* item, int, void*) {
    g_openedItem = item;
    ++g_opened;
    return 0;
}

int NullCallback(void*, int, void*) {
    ++g_nulls;
    return 0;
}

// The dialog's button: a click tells the dialog, as a push button does.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_LBUTTONUP) {
        SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), 0), reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && LOWORD(wparam) == 1000) {
        ++g_clicked;
        EndDialog(dialog, 1000);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int TestInit() {
    const int init = SAA_sceneInitInternal("SDKv1.81.2");
    if (init != 0 && init != 3)
        return init;
    return SAA_sceneGetCurrent(&g_scene) == 0 ? init : -2;
}

__attribute__((visibility("default"))) int TestSetup(void* item) {
    SAA_dialogitemAddCallback(item, 3, OpenCallback, nullptr);
    SAA_dialogitemAddCallback(item, 2, NullCallback, nullptr);
    return 0;
}

__attribute__((visibility("default"))) void* TestOpenedItem() { return g_openedItem; }
__attribute__((visibility("default"))) int TestOpened() { return g_opened; }
__attribute__((visibility("default"))) int TestNulls() { return g_nulls; }
__attribute__((visibility("default"))) int TestClicked() { return g_clicked; }

__attribute__((visibility("default"))) int TestThrow() {
    throw std::runtime_error("bridge failed");
}

// Runs dialog 130 of this library modally; its result.
__attribute__((visibility("default"))) int TestDialog() {
    static const ATOM button = [] {
        WNDCLASSA cls{};
        cls.lpfnWndProc = ButtonProc;
        cls.lpszClassName = "TestButton";
        return RegisterClassA(&cls);
    }();
    (void)button;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&TestDialog), &self);
    return static_cast<int>(DialogBoxParamA(self, MAKEINTRESOURCEA(130), nullptr, DialogProc, 0));
}

}  // extern "C"
