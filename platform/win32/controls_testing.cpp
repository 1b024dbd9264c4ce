// Test hooks that drive the controls as a user would.
#include "win32_ui_testing.h"

#include "controls_internal.h"
#include "dialog_internal.h"

namespace win32 {

namespace {

// Sends the action with the request's address; a handle that is no window answers 0, otherwise the
// control's own answer comes back.
LRESULT Ask(HWND control, TestAction action, TestRequest& request) {
    if (!IsWindow(control))
        return 0;
    return SendMessageW(control, ControlTestMessage(), static_cast<WPARAM>(action), reinterpret_cast<LPARAM>(&request));
}

}  // namespace

// Collects whatever text the control appends for kDescribe; empty when the handle is no window or
// nothing was added.
std::string DescribeControlState(HWND hwnd) {
    std::string text;
    TestRequest request;
    request.text = &text;
    Ask(hwnd, TestAction::kDescribe, request);
    return text;
}

}  // namespace win32

namespace win32test {

using win32::TestAction;
using win32::TestRequest;

bool ChooseItem(HWND control, int index, int subitem) {
    // The request's first two numbers carry the action's arguments; each wrapper reports true only
    // for a nonzero answer.
    TestRequest request{index, subitem, nullptr};
    return win32::Ask(control, TestAction::kChooseItem, request) != 0;
}

bool DoubleClickItem(HWND control, int index, int subitem) {
    TestRequest request{index, subitem, nullptr};
    return win32::Ask(control, TestAction::kDoubleClickItem, request) != 0;
}

bool ClickColumn(HWND list, int column) {
    TestRequest request{column, 0, nullptr};
    return win32::Ask(list, TestAction::kClickColumn, request) != 0;
}

bool ToggleCheck(HWND list, int item) {
    TestRequest request{item, 0, nullptr};
    return win32::Ask(list, TestAction::kToggleCheck, request) != 0;
}

bool DragBy(HWND control, int dx, int dy) {
    TestRequest request{dx, dy, nullptr};
    return win32::Ask(control, TestAction::kDragBy, request) != 0;
}

void HoverAt(HWND hwnd, int x, int y) {
    if (!IsWindow(hwnd))
        return;
    PostMouseAt(hwnd, WM_MOUSEMOVE, x, y);
    // Queued messages are pumped only for a window of this thread, so the move is handled before
    // returning; another thread's window gets it later.
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
        win32::PumpQueuedMessages();
}

}  // namespace win32test
