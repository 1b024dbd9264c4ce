// Test hooks for the user-interface and graphics part of the headless Windows stand-in: reading
// what windows show, driving input, scripting menus, and changing system settings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windows.h"

namespace win32test {

// ---- Pixels --------------------------------------------------------------------------------------

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top-down
    /// The pixel as a COLORREF; CLR_INVALID outside.
    COLORREF At(int x, int y) const;
};

/// The window's own surface (its client area), without its children.
Pixels WindowSurface(HWND hwnd);
/// The client area as a screen would show it: the surface with every visible descendant's client
/// area drawn over it in z-order.
Pixels Screenshot(HWND hwnd);
/// Writes pixels as a 24-bit bottom-up BMP through a temporary file renamed on success; 1 or 0.
int SaveBmp(const Pixels& pixels, const std::string& path);
/// SaveBmp of Screenshot(hwnd).
int SaveScreenshotBmp(HWND hwnd, const std::string& path);

// ---- Input ---------------------------------------------------------------------------------------

/// Sets a key of the state GetKeyState and GetAsyncKeyState read.
void SetKeyState(int vk, bool down, bool toggled = false);
/// All keys up, cursor at (0, 0), no capture or focus changes.
void ResetKeyState();
/// Posts a mouse message as the system would: to the capture window of any thread, else the
/// deepest enabled visible window under the screen point, with client coordinates (signed 16-bit)
/// and the MK_ flags of the key state; button messages update the button keys; the cursor moves
/// there; WM_MOUSEWHEEL goes to the focus window with screen coordinates and the delta. Returns the
/// window it went to, or null.
HWND PostMouse(UINT msg, POINT screen, int wheel_delta = 0);
/// PostMouse at a point given in a window's client coordinates.
HWND PostMouseAt(HWND hwnd, UINT msg, int x, int y, int wheel_delta = 0);
/// Key down or up (WM_KEYDOWN, WM_KEYUP) to the focus window of the thread that owns `any` (or of
/// the calling thread when null); updates the key state. Returns the window, or null.
HWND PostKey(UINT vk, bool down, HWND any = nullptr);

struct CursorDescription {
    HINSTANCE module = nullptr;  // null for system cursors
    std::u16string name;         // resource name, empty when loaded by id
    int id = 0;                  // IDC_* value or resource id
};
/// What a cursor handle stands for; false for an invalid handle.
bool DescribeCursor(HCURSOR cursor, CursorDescription* out);

// ---- Menus ---------------------------------------------------------------------------------------

struct MenuAction {
    enum Kind {
        kChoose,      // pick the item with this command id (a disabled item is not taken)
        kCancel,      // close the menu
        kPump,        // handle the thread's queued messages inside the menu loop, then go on
        kRightClick,  // right-button release on the item: WM_MENURBUTTONUP, the menu stays open
    };
    Kind kind = kCancel;
    UINT id = 0;
};
/// Actions for the next menu loops, used in order across loops; an empty script cancels.
void ScriptMenu(std::vector<MenuAction> actions);

struct MenuItemSnapshot {
    UINT id = 0;
    UINT type = 0;
    UINT state = 0;
    std::string text;  // UTF-8
    std::vector<MenuItemSnapshot> submenu;
};
struct TrackedMenu {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    int x = 0, y = 0;
    UINT flags = 0;
    std::vector<MenuItemSnapshot> items;  // as the menu stood when it opened
    UINT chosen = 0;                      // 0 when cancelled
};
/// Every menu tracked since the last clear, oldest first.
std::vector<TrackedMenu> MenuLog();
void ClearMenuLog();

// ---- System --------------------------------------------------------------------------------------

void SetScreenSize(int width, int height);
/// What GetDeviceCaps(BITSPIXEL) answers and the depth of compatible bitmaps: 24 or 32.
void SetScreenBitsPerPixel(int bits);
/// Changes a system colour and sends WM_SYSCOLORCHANGE to every top-level window.
void SetSysColor(int index, COLORREF color);
void ResetSysColors();
/// The version "Comctl32.dll" reports (4.72 by default).
void SetCommonControlsVersion(DWORD major, DWORD minor);
struct DisplayDevice {
    std::string name, description, id, key;
    DWORD state = 0;
};
/// The list EnumDisplayDevices walks (empty by default).
void SetDisplayDevices(std::vector<DisplayDevice> devices);

// ---- Dialogs -------------------------------------------------------------------------------------

/// Steps for the modal loops to come (dialogs, and later sheets and common dialogs): whenever a
/// modal loop has no message to handle, it runs the next step on its dialog; with none left it
/// ends the dialog with IDCANCEL, so no test waits for a user. Replaces what was scripted before.
using DialogStep = std::function<void(HWND dialog)>;
void ScriptDialogs(std::vector<DialogStep> steps);

struct DialogLogEntry {
    HINSTANCE module = nullptr;
    std::string templateName;  // "#<id>", the name (UTF-8), or "" for a template in memory
    std::string caption;       // UTF-8
    HWND parent = nullptr;
    LPARAM param = 0;
    bool wide = true;
    bool modal = true;
    INT_PTR result = 0;        // -1 when the dialog could not be made; 0 for modeless ones
    std::vector<std::string> pages;  // a property sheet's page titles (UTF-8), in order
    std::vector<bool> pagesCreated;  // and whether each page was made
};
/// Every dialog run or made since the last clear, oldest first (a modal one once it ended);
/// property sheets are logged as dialogs whose caption is the sheet's.
std::vector<DialogLogEntry> DialogLog();
void ClearDialogLog();

/// Input as a user gives it, posted to the window's thread and, when that is the calling thread,
/// handled at once (through the dialog manager's keyboard navigation where a dialog holds it).
/// Click: left button down and up at the centre of the window.
void Click(HWND hwnd);
/// Modifier flags for PressKey.
enum KeyModifier : unsigned { kShift = 1, kControl = 2, kAlt = 4 };
/// A key pressed and released in the window, which takes the focus unless it or a descendant has
/// it; with kAlt the system-key messages.
void PressKey(HWND hwnd, UINT vk, unsigned modifiers = 0);
/// WM_CHAR for each UTF-16 unit of the UTF-8 text, to the window, which takes the focus.
void TypeText(HWND hwnd, const std::string& utf8);
/// A readable account of a window and its descendants: class, id, text, styles, state, rectangle;
/// for controls also check states, positions, selections and items.
std::string DescribeWindow(HWND hwnd);

// ---- Controls ------------------------------------------------------------------------------------
// These act on the control as a user would and notify as the user's actions do; each returns
// false when the control has no such item or does not take the action.

/// Picks an item of a list box, a combo box (which opens, picks and closes), a list view (a click
/// on the subitem's cell), a tree view (the index counts the rows shown) or a tab control (the tab
/// turns, and a property sheet's page with it).
bool ChooseItem(HWND control, int index, int subitem = 0);
/// Double-clicks an item of a list box, a simple combo box, a list view (on the subitem's cell) or
/// a tree view.
bool DoubleClickItem(HWND control, int index, int subitem = 0);
/// Clicks a list view's column header.
bool ClickColumn(HWND list, int column);
/// Clicks the check box of a list view's item.
bool ToggleCheck(HWND list, int item);
/// Presses the left button on a scroll bar's thumb or a size grip, moves the mouse by (dx, dy)
/// and lets go. A size grip resizes its top-level window within WM_GETMINMAXINFO's limits.
bool DragBy(HWND control, int dx, int dy);
/// Moves the mouse to (x, y) of a window's client area (posted as WM_MOUSEMOVE and handled when on
/// the calling thread). A tooltip watching the window shows its tip after the initial delay: the
/// test then handles messages (timers included) until it shows.
void HoverAt(HWND hwnd, int x, int y);

}  // namespace win32test

#include "win32_shell_testing.h"
