// Focus, activation, mouse capture, key state, cursor position and cursors.
#include "ui_internal.h"

#include <algorithm>
#include <array>

#include "input_internal.h"
#include "ipc_internal.h"

namespace win32 {

// Allocated on first call and never deleted, so the shared input state stays usable for the whole
// process lifetime. Every caller in this file holds the UI mutex before calling it.
InputState& InputLocked() {
    static auto* state = new InputState;
    return *state;
}

// Registry of every cursor handle issued, keyed by handle value and allocated once like the input
// state. SetCursor and DestroyCursor look here to tell cursor handles apart from unknown values.
std::map<uintptr_t, CursorInfo>& CursorsLocked() {
    static auto* cursors = new std::map<uintptr_t, CursorInfo>;
    return *cursors;
}

static const WORD kSystemCursors[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642, 32643,
                                      32644, 32645, 32646, 32648, 32649, 32650, 32651};

// Only ids listed in kSystemCursors are accepted; any other id yields null. The first request for
// an id creates a handle and records it both in the registry (marked system) and in
// system_cursors, so every later request for that id returns the same handle.
HCURSOR SystemCursorLocked(WORD id) {
    if (std::find(std::begin(kSystemCursors), std::end(kSystemCursors), id) == std::end(kSystemCursors))
        return nullptr;
    auto& system = InputLocked().system_cursors;
    auto it = system.find(id);
    if (it != system.end())
        return it->second;
    HCURSOR h = reinterpret_cast<HCURSOR>(NewHandleValue(HandleKind::kCursor));
    CursorsLocked()[reinterpret_cast<uintptr_t>(h)] = CursorInfo{nullptr, u"", id, true};
    system[id] = h;
    return h;
}

// Each call creates a fresh handle, even for a module, name and id already registered, so loading
// the same cursor twice gives two distinct handles.
HCURSOR AddCursorLocked(HINSTANCE module, const std::u16string& name, WORD id) {
    HCURSOR h = reinterpret_cast<HCURSOR>(NewHandleValue(HandleKind::kCursor));
    CursorsLocked()[reinterpret_cast<uintptr_t>(h)] = CursorInfo{module, name, id, false};
    return h;
}

// The calling thread's capture wins. Otherwise the windows are walked in map order, and the result
// is the capture of the first owning thread that has one. Returns null when no thread holds
// capture.
HWND CaptureOfAnyThreadLocked() {
    ThreadState& me = CurrentThreadLocked();
    if (me.capture)
        return me.capture;
    for (auto& [key, w] : Windows())
        if (ThreadState* t = FindThreadLocked(w->thread); t && t->capture)
            return t->capture;
    return nullptr;
}

}  // namespace win32

using namespace win32;

// ---- Focus and activation ------------------------------------------------------------------------

HWND SetActiveWindow(HWND hwnd) {
    HWND old;
    {
        UiLock lock(UiMutex());
        ThreadState& t = CurrentThreadLocked();
        old = t.active;
        // A null hwnd deactivates. A non-null target must exist, belong to the calling thread and
        // not be a child window, or the call returns null without changing anything.
        if (hwnd) {
            Window* w = FindWindowLocked(hwnd);
            if (!w || w->thread != t.id || (w->style & WS_CHILD))
                return nullptr;
        }
        // Re-activating the already active window sends no messages.
        if (old == hwnd)
            return old;
        t.active = hwnd;
        // Activation also moves the foreground to the window, but deactivating to null leaves the
        // foreground unchanged.
        if (hwnd)
            InputLocked().foreground = hwnd;
    }
    // Messages are sent only after the lock scope closes, so window procedures run without the UI
    // mutex held. The old window is rechecked because it may have been destroyed in the meantime.
    if (old && IsWindow(old))
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    if (hwnd)
        SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
    return old;
}

HWND GetActiveWindow() {
    UiLock lock(UiMutex());
    return CurrentThreadLocked().active;
}

BOOL SetForegroundWindow(HWND hwnd) {
    // Windows of another process are handled by a remote request, and its result is returned as
    // is.
    if (IsForeignWindow(hwnd))
        return RemoteAction(hwnd, RemoteOp::kSetForeground, 0, RemotePlacement{});
    DWORD thread;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        thread = w->thread;
        InputLocked().foreground = hwnd;
        // The foreground is recorded even for another thread's window, but that thread's active
        // window is left untouched; the call still reports success.
        if (thread != CurrentThreadIdLocked())
            return TRUE;
    }
    // For the caller's own window, its top-level ancestor is activated, which sends WM_ACTIVATE as
    // SetActiveWindow does.
    SetActiveWindow(GetAncestor(hwnd, GA_ROOT));
    return TRUE;
}

HWND GetForegroundWindow() {
    UiLock lock(UiMutex());
    HWND h = InputLocked().foreground;
    // The stored handle can outlive its window, so it is validated on read; a destroyed foreground
    // window reads as null.
    return FindWindowLocked(h) ? h : nullptr;
}

HWND SetFocus(HWND hwnd) {
    HWND at_call;
    {
        UiLock lock(UiMutex());
        ThreadState& t = CurrentThreadLocked();
        at_call = t.focus;
        // A null hwnd removes focus. A non-null target must exist, run on this thread and not
        // carry WS_DISABLED.
        if (hwnd) {
            Window* w = FindWindowLocked(hwnd);
            if (!w || w->thread != t.id || (w->style & WS_DISABLED))
                return nullptr;
        }
        if (at_call == hwnd)
            return at_call;
    }
    if (hwnd) {
        HWND root = GetAncestor(hwnd, GA_ROOT);
        // Activation runs unlocked because SetActiveWindow takes the lock itself and sends
        // messages.
        if (root && root != GetActiveWindow())
            SetActiveWindow(root);
    }
    HWND old;
    {
        UiLock lock(UiMutex());
        ThreadState& t = CurrentThreadLocked();
        // Focus is read again because WM_ACTIVATE handlers, run in between, may have moved it. If
        // they already focused hwnd, no focus messages are sent.
        old = t.focus;
        if (old == hwnd)
            return at_call;
        t.focus = hwnd;
    }
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && IsWindow(hwnd))
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    // Returns the focus seen on entry, not the value read again after activation.
    return at_call;
}

HWND GetFocus() {
    UiLock lock(UiMutex());
    return CurrentThreadLocked().focus;
}

// ---- Capture -------------------------------------------------------------------------------------

HWND SetCapture(HWND hwnd) {
    HWND old;
    {
        UiLock lock(UiMutex());
        ThreadState& t = CurrentThreadLocked();
        Window* w = FindWindowLocked(hwnd);
        // Capture can only go to an existing window of the calling thread. Setting the same window
        // again sends no WM_CAPTURECHANGED.
        if (!w || w->thread != t.id)
            return nullptr;
        old = t.capture;
        t.capture = hwnd;
    }
    if (old && old != hwnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        UiLock lock(UiMutex());
        ThreadState& t = CurrentThreadLocked();
        old = t.capture;
        t.capture = nullptr;
    }
    // Succeeds even when nothing was captured. The notification's lParam is null because no window
    // takes over capture.
    if (old && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    UiLock lock(UiMutex());
    return CurrentThreadLocked().capture;
}

// ---- Keys and the cursor -------------------------------------------------------------------------

SHORT GetKeyState(int vk) {
    UiLock lock(UiMutex());
    if (vk < 0 || vk > 255)
        return 0;
    BYTE k = InputLocked().keys[static_cast<size_t>(vk)];
    // Bit 0x80 of the stored byte becomes the down bit 0x8000, and bit 1 becomes the toggle bit.
    // For example, a stored 0x81 reads as 0x8001.
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT GetAsyncKeyState(int vk) {
    UiLock lock(UiMutex());
    if (vk < 0 || vk > 255)
        return 0;
    // Reports only the down bit; the toggle bit is dropped.
    return static_cast<SHORT>((InputLocked().keys[static_cast<size_t>(vk)] & 0x80) ? 0x8000 : 0);
}

BOOL GetCursorPos(LPPOINT pt) {
    if (!pt)
        return FALSE;
    UiLock lock(UiMutex());
    *pt = InputLocked().cursor_pos;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    // The screen metrics are read before the lock is taken.
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    UiLock lock(UiMutex());
    // Clamps into the screen. On a 1920-wide screen, x=5000 becomes 1919 and x=-3 becomes 0.
    InputLocked().cursor_pos = POINT{std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)};
    return TRUE;
}

UINT GetDoubleClickTime() {
    return 500;
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) {
    if (!module) {
        // Without a module, only integer ids are accepted, and they are looked up among the system
        // cursors; a named cursor yields null.
        if (!IsIntResource(name))
            return nullptr;
        UiLock lock(UiMutex());
        return SystemCursorLocked(static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
    }
    return LoadModuleCursor(module, name);
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
    // With no module, or with an integer id, the pointer value is passed through unchanged because
    // it is not text. Only real names are converted.
    if (!module || IsIntResource(name))
        return LoadCursorW(module, reinterpret_cast<LPCWSTR>(name));
    std::u16string wide = ClassNameArg(name);
    return LoadCursorW(module, wide.c_str());
}

HCURSOR SetCursor(HCURSOR cursor) {
    UiLock lock(UiMutex());
    InputState& in = InputLocked();
    HCURSOR old = in.cursor;
    // A non-null handle that is neither a registered cursor nor an icon is ignored, and the
    // current cursor is kept. Null is accepted and clears the cursor. Either way the previous
    // cursor is returned.
    if (cursor && !CursorsLocked().count(reinterpret_cast<uintptr_t>(cursor)) && !IsIconLocked(cursor))
        return old;
    in.cursor = cursor;
    return old;
}

HCURSOR GetCursor() {
    UiLock lock(UiMutex());
    return InputLocked().cursor;
}

BOOL DestroyCursor(HCURSOR cursor) {
    // Icon objects are tried first. System cursors report success but stay registered, so
    // SystemCursorLocked keeps handing out a live handle.
    if (DestroyIconObject(cursor))
        return TRUE;
    UiLock lock(UiMutex());
    auto& cursors = CursorsLocked();
    auto it = cursors.find(reinterpret_cast<uintptr_t>(cursor));
    if (it == cursors.end())
        return FALSE;
    if (!it->second.system)
        cursors.erase(it);
    return TRUE;
}

int ShowCursor(BOOL show) {
    UiLock lock(UiMutex());
    // An unclamped counter; the new value is returned. For example, two hides starting from 0
    // return -1 and then -2.
    return show ? ++InputLocked().show_count : --InputLocked().show_count;
}
