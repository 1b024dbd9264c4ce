// Test hooks of the dialog manager: scripted modal loops, the dialog log, user input and window
// descriptions.
#include "win32_ui_testing.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "dialog_internal.h"
#include "input_internal.h"
#include "text_internal.h"
#include "ui_internal.h"

namespace {

// Shared state behind the test hooks: one mutex guards both the queue of scripted steps and the
// dialog log. Steps leave the queue from the front, one at a time, and entries join the end of the
// log in the order the dialogs are recorded.
struct Script {
    std::mutex mutex;
    std::deque<win32test::DialogStep> steps;
    std::vector<win32test::DialogLogEntry> log;
};

// The Script is built on the first call (function-local static initialisation is thread-safe) and
// is never deleted.
Script& TheScript() {
    static auto* script = new Script;  // may be used from static destructors
    return *script;
}

/// Handles what is queued for the calling thread, as its message loop would, except painting and
/// timers (which a window may leave pending for good).
void Pump() {
    // PeekMessageW filters by an inclusive range of message numbers, so these three ranges cover
    // every message except WM_PAINT and WM_TIMER. The outer loop repeats until one full pass finds
    // nothing, because dispatching a message can post more.
    const UINT kRanges[][2] = {{0, WM_PAINT - 1}, {WM_PAINT + 1, WM_TIMER - 1}, {WM_TIMER + 1, 0xFFFFFFFFu}};
    for (bool again = true; again;) {
        again = false;
        for (const auto& range : kRanges) {
            MSG msg;
            if (!PeekMessageW(&msg, nullptr, range[0], range[1], PM_REMOVE))
                continue;
            again = true;
            // WM_QUIT is posted again, so the enclosing real message loop still sees it and ends.
            // Pumping stops at once.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            // When NavigationDialogOf gives a dialog, IsDialogMessageW gets the message first, as
            // a dialog's own loop would do. Only a message it declines is translated and
            // dispatched.
            HWND nav = win32::NavigationDialogOf(msg.hwnd);
            if (!nav || !IsDialogMessageW(nav, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
}

// Posted messages are queued for the thread that owns the window. Pump can deliver them only when
// that thread is the calling one; otherwise the owner's own loop has to handle them.
bool OnCallingThread(HWND hwnd) {
    return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

// Focus moves only when neither the window nor one of its descendants holds it. Pressing keys on a
// dialog therefore leaves focus on the child control that already has it.
void TakeFocus(HWND hwnd) {
    HWND focus = GetFocus();
    if (focus != hwnd && !IsChild(hwnd, focus))
        SetFocus(hwnd);
}

// Called with true before a key is sent and with false afterwards. Each bit in modifiers maps to
// one virtual key: Shift, Control or Alt (VK_MENU).
void SetModifiers(unsigned modifiers, bool down) {
    if (modifiers & win32test::kShift)
        win32test::SetKeyState(VK_SHIFT, down);
    if (modifiers & win32test::kControl)
        win32test::SetKeyState(VK_CONTROL, down);
    if (modifiers & win32test::kAlt)
        win32test::SetKeyState(VK_MENU, down);
}

// Formats the value as 0x followed by eight uppercase hex digits, for example "0x50000000". That
// is 10 characters plus the terminator, which fits in the 16-byte buffer.
std::string Hex(DWORD v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

// Appends one line per window, indented two spaces per level, then recurses through the children
// in the order GetWindow lists them. The rect is in screen coordinates for a top-level window and
// in its parent's client coordinates for a child.
void Describe(HWND hwnd, int depth, std::string& out) {
    char16_t cls[256] = {};
    GetClassNameW(hwnd, cls, 256);
    int n = GetWindowTextLengthW(hwnd);
    // The buffer is one longer than the reported length, to leave room for the terminator, and a
    // negative length is treated as zero. The string is then cut to the count that GetWindowTextW
    // actually copied.
    std::u16string text(static_cast<size_t>(n > 0 ? n : 0) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    RECT r;
    GetWindowRect(hwnd, &r);
    HWND parent = (style & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (parent)
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    out += "class \"" + win32::Utf16ToUtf8(cls) + "\"";
    if (style & WS_CHILD)
        out += " id " + std::to_string(GetDlgCtrlID(hwnd));
    out += " text \"" + win32::Utf16ToUtf8(text.c_str()) + "\"";
    out += " style " + Hex(style) + " exstyle " + Hex(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    out += IsWindowVisible(hwnd) ? " visible" : " hidden";
    out += IsWindowEnabled(hwnd) ? " enabled" : " disabled";
    if (GetFocus() == hwnd)
        out += " focused";
    out += " rect (" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
    // The control-specific part is appended only when DescribeControlState returns something
    // non-empty.
    std::string state = win32::DescribeControlState(hwnd);
    if (!state.empty())
        out += " " + state;
    out += "\n";
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        Describe(c, depth + 1, out);
}

}  // namespace

namespace win32 {

// Attaches the page names and their created flags to the most recent log entry. When the log is
// empty, they are dropped.
void NoteSheetInDialogLog(std::vector<std::string> pages, std::vector<bool> created) {
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    if (TheScript().log.empty())
        return;
    TheScript().log.back().pages = std::move(pages);
    TheScript().log.back().pagesCreated = std::move(created);
}

void PumpQueuedMessages() {
    Pump();
}

// Returns false only when no step is queued. An empty step is still consumed, and the call returns
// true. The step runs after the lock is released, so it can call ScriptDialogs or DialogLog, or
// open a nested dialog, without deadlocking on the non-recursive mutex.
bool RunNextDialogStep(HWND dialog) {
    win32test::DialogStep step;
    {
        std::lock_guard<std::mutex> lock(TheScript().mutex);
        if (TheScript().steps.empty())
            return false;
        step = std::move(TheScript().steps.front());
        TheScript().steps.pop_front();
    }
    if (step)
        step(dialog);
    return true;
}

void LogDialog(DialogLogRecord r) {
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    win32test::DialogLogEntry entry;
    entry.module = r.module;
    entry.templateName = std::move(r.name);
    entry.caption = std::move(r.caption);
    entry.parent = r.parent;
    entry.param = r.param;
    entry.wide = r.wide;
    entry.modal = r.modal;
    entry.result = r.result;
    TheScript().log.push_back(std::move(entry));
}

}  // namespace win32

namespace win32test {

// Replaces whatever is left of the previous script rather than appending to it.
void ScriptDialogs(std::vector<DialogStep> steps) {
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    TheScript().steps.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
}

// Returns a copy, so the caller can read it without holding the mutex.
std::vector<DialogLogEntry> DialogLog() {
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    return TheScript().log;
}

void ClearDialogLog() {
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    TheScript().log.clear();
}

// Posts a press and a release at the centre of the client area, in client coordinates. For
// example, a rect of (0,0,75,23) gives (37,11).
void Click(HWND hwnd) {
    RECT r;
    if (!GetClientRect(hwnd, &r))
        return;
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    PostMouseAt(hwnd, WM_LBUTTONDOWN, x, y);
    PostMouseAt(hwnd, WM_LBUTTONUP, x, y);
    if (OnCallingThread(hwnd))
        Pump();
}

// The modifiers stay down through posting and, on the owning thread, through pumping. This lets
// handlers see them while the key is handled; they are released only afterwards.
void PressKey(HWND hwnd, UINT vk, unsigned modifiers) {
    if (!IsWindow(hwnd))
        return;
    TakeFocus(hwnd);
    SetModifiers(modifiers, true);
    if (modifiers & kAlt) {
        HWND target = GetFocus() ? GetFocus() : hwnd;
        constexpr LPARAM kContext = 0x20000001;  // repeat 1, Alt held
        PostMessageW(target, WM_SYSKEYDOWN, vk, kContext);
        // Bits 30 and 31 added to the context mark the key as previously down and being released.
        PostMessageW(target, WM_SYSKEYUP, vk, kContext | static_cast<LPARAM>(0xC0000000u));
    } else {
        PostKey(vk, true, hwnd);
        PostKey(vk, false, hwnd);
    }
    if (OnCallingThread(hwnd))
        Pump();
    SetModifiers(modifiers, false);
}

// One WM_CHAR is posted per UTF-16 code unit, so a character outside the Basic Multilingual Plane
// arrives as two surrogate messages. The messages go to hwnd itself, even when one of its children
// has focus.
void TypeText(HWND hwnd, const std::string& utf8) {
    if (!IsWindow(hwnd))
        return;
    TakeFocus(hwnd);
    for (char16_t unit : win32::Utf8ToUtf16(utf8))
        PostMessageW(hwnd, WM_CHAR, unit, 1);
    if (OnCallingThread(hwnd))
        Pump();
}

// Returns an empty string when hwnd is not a window.
std::string DescribeWindow(HWND hwnd) {
    std::string out;
    if (IsWindow(hwnd))
        Describe(hwnd, 0, out);
    return out;
}

}  // namespace win32test
