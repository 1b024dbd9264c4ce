// Input state shared by the input calls and the test hooks that drive them.
#pragma once

#include <array>
#include <map>
#include <string>

#include "ui_internal.h"

namespace win32 {

struct CursorInfo {
    HINSTANCE module = nullptr;
    std::u16string name;  // resource name, empty for an integer id
    WORD id = 0;
    bool system = false;
};

struct InputState {
    std::array<BYTE, 256> keys{};  // 0x80 down, 0x01 toggled
    POINT cursor_pos{0, 0};
    HCURSOR cursor = nullptr;
    int show_count = 0;
    HWND foreground = nullptr;
    std::map<WORD, HCURSOR> system_cursors;
};

InputState& InputLocked();
std::map<uintptr_t, CursorInfo>& CursorsLocked();
HCURSOR SystemCursorLocked(WORD id);
HCURSOR AddCursorLocked(HINSTANCE module, const std::u16string& name, WORD id);
/// The capture window of the calling thread, else of any thread.
HWND CaptureOfAnyThreadLocked();
/// A cursor resource of a module; null when the module has none of that name (takes the lock).
HCURSOR LoadModuleCursor(HINSTANCE module, LPCWSTR name);

/// Icons and cursors with pictures (user_icon.cpp): LoadImage of IMAGE_ICON, and of IMAGE_CURSOR
/// files; whether a handle is one (lock held); DestroyIcon without its error (false: not one).
HANDLE LoadIconImage(HINSTANCE module, LPCWSTR name, UINT type, int cx, UINT flags);
bool IsIconLocked(HICON h);
bool DestroyIconObject(HICON h);

}  // namespace win32
