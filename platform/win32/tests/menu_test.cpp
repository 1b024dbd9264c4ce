/*
 * Exercises the emulated Win32 user-interface layer through gtest cases on menus, cursors, mouse
 * input, the clipboard, global memory, system information and text helpers. Tests that need a
 * window build an Owner, whose procedure OwnerProc records WM_COMMAND ids and a few menu-loop
 * messages into file-scope vectors that each test clears before checking them. Popup tracking is
 * driven by the win32test helpers: ScriptMenu queues the actions the menu loop will take, MenuLog
 * records what was shown, and Pump dispatches posted messages so queued commands and mouse input
 * reach the window procedures. Several tests change process-wide state (cursor, key state, screen
 * size, colours, display devices, control version) and set it again before they end, because later
 * tests read it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "windows.h"
#include "win32_testing.h"

namespace {

using win32test::MenuAction;

// Command ids taken from LOWORD of WM_COMMAND, in arrival order; a posted command only lands here
// once Pump dispatches it.
std::vector<UINT> g_commands;
// Holds only the four menu-loop messages filtered in OwnerProc, so tests can compare exact
// sequences without other window traffic mixed in.
std::vector<UINT> g_owner_messages;

// Records first and then still forwards every message to DefWindowProcW, so default handling such
// as creation and destruction keeps working.
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND)
        g_commands.push_back(LOWORD(wp));
    if (msg == WM_ENTERMENULOOP || msg == WM_INITMENUPOPUP || msg == WM_EXITMENULOOP || msg == WM_MENURBUTTONUP)
        g_owner_messages.push_back(msg);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registers the class and creates the window on construction. The destructor destroys the window
// before unregistering the class; the clipboard test creates a second window of this class and
// destroys it before its Owner goes away.
struct Owner {
    Owner() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"MenuOwner";
        RegisterClassW(&wc);
        // The popup is 50x50 at the origin; menu tests never show it, they only need a window to
        // own the menu loop.
        hwnd = CreateWindowExW(0, u"MenuOwner", u"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    }
    ~Owner() {
        DestroyWindow(hwnd);
        UnregisterClassW(u"MenuOwner", nullptr);
    }
    HWND hwnd;
};

// Drains every pending message of this thread without waiting and returns once the queue is empty,
// so messages posted while dispatching are handled too.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// Ids 10, 11 and 12 are a plain item with a mnemonic, a checked item and a grayed item with
// tab-separated accelerator text; several tests depend on these exact ids and states.
HMENU ThreeItemPopup() {
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 10, u"&First");
    AppendMenuW(m, MF_STRING | MF_CHECKED, 11, u"Second");
    AppendMenuW(m, MF_STRING | MF_GRAYED, 12, u"Third\tCtrl+T");
    return m;
}

TEST(Menu, ItemsReportTheirStatesThroughMenuItemInfo) {
    HMENU m = ThreeItemPopup();
    ASSERT_TRUE(IsMenu(m));
    EXPECT_EQ(3, GetMenuItemCount(m));
    struct Expect {
        UINT id, state;
        const char16_t* text;
    } expect[] = {{10, 0, u"&First"}, {11, MFS_CHECKED, u"Second"}, {12, MF_GRAYED, u"Third\tCtrl+T"}};
    for (UINT pos = 0; pos < 3; ++pos) {
        SCOPED_TRACE(pos);
        char16_t text[32];
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
        info.dwTypeData = text;
        // cch goes in as the buffer size in characters and comes back as the text length without
        // terminator, e.g. 12 for "Third\tCtrl+T" (5 + tab + 6).
        info.cch = 32;
        ASSERT_TRUE(GetMenuItemInfoW(m, pos, TRUE, &info));
        EXPECT_EQ(expect[pos].id, info.wID);
        EXPECT_EQ(expect[pos].state, info.fState);
        EXPECT_EQ(std::u16string(expect[pos].text), text);
        EXPECT_EQ(std::char_traits<char16_t>::length(expect[pos].text), info.cch);
    }
    // The size without hbmpItem is accepted; a null buffer asks for the length (in bytes for A).
    MENUITEMINFOA old{};
    // Cutting cbSize at hbmpItem gives the shorter record size, which the call still accepts.
    old.cbSize = offsetof(MENUITEMINFOA, hbmpItem);
    old.fMask = MIIM_STRING;
    // Looked up by command id 10; dwTypeData is null from the zero-initialisation, so only the
    // length comes back: "&First" is 6 bytes, ampersand included.
    ASSERT_TRUE(GetMenuItemInfoA(m, 10, FALSE, &old));
    EXPECT_EQ(6u, old.cch);
    // 12 is smaller than either accepted record size, so the call fails.
    old.cbSize = 12;
    EXPECT_FALSE(GetMenuItemInfoA(m, 10, FALSE, &old));

    // CheckMenuItem returns the check state the item had before the change.
    EXPECT_EQ(MF_CHECKED, CheckMenuItem(m, 11, MF_BYCOMMAND | MF_UNCHECKED));
    EXPECT_EQ(MF_UNCHECKED, GetMenuState(m, 11, MF_BYCOMMAND) & MF_CHECKED);
    // EnableMenuItem returns the previous state, MF_GRAYED here, and -1 for an id that does not
    // exist.
    EXPECT_EQ(static_cast<BOOL>(MF_GRAYED), EnableMenuItem(m, 12, MF_BYCOMMAND | MF_ENABLED));
    EXPECT_EQ(-1, EnableMenuItem(m, 99, MF_BYCOMMAND));
    // Checks item 12 within the range 10 to 12 with the radio mark and clears the check of every
    // other item in the range.
    EXPECT_TRUE(CheckMenuRadioItem(m, 10, 12, 12, MF_BYCOMMAND));
    EXPECT_EQ(MF_CHECKED | MFT_RADIOCHECK, GetMenuState(m, 12, MF_BYCOMMAND) & (MF_CHECKED | MFT_RADIOCHECK));
    EXPECT_EQ(0u, GetMenuState(m, 10, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(SetMenuDefaultItem(m, 11, FALSE));
    EXPECT_EQ(11u, GetMenuDefaultItem(m, FALSE, 0));
    DestroyMenu(m);
    EXPECT_FALSE(IsMenu(m));
}

TEST(Menu, SubmenusInsertModifyRemoveAndDelete) {
    HMENU bar = CreateMenu();
    HMENU tools = CreatePopupMenu();
    AppendMenuW(tools, MF_STRING, 1526, u"&Invert");
    AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // MIIM_TYPE with MFT_STRING carries the text through dwTypeData; the literal is cast only to
    // fit the non-const field.
    info.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_TYPE;
    info.fType = MFT_STRING;
    info.dwTypeData = const_cast<LPWSTR>(u"&Tools");
    info.hSubMenu = tools;
    ASSERT_TRUE(InsertMenuItemW(bar, 0, TRUE, &info));
    // Inserting at position 0 moves the Tools item to position 1, which the checks below rely on.
    ASSERT_TRUE(InsertMenuW(bar, 0, MF_BYPOSITION | MF_STRING, 5, u"Top"));
    EXPECT_EQ(tools, GetSubMenu(bar, 1));
    // A popup item has no command id, so -1 comes back as a UINT.
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuItemID(bar, 1));
    EXPECT_EQ(5u, GetMenuItemID(bar, 0));
    char16_t text[16];
    // By command the search goes into submenus; 7 is the length of "&Invert" with its ampersand.
    EXPECT_EQ(7, GetMenuStringW(bar, 1526, text, 16, MF_BYCOMMAND));  // found inside the submenu
    // Replaces both the id and the text, so 1526 no longer exists afterwards.
    EXPECT_TRUE(ModifyMenuW(bar, 1526, MF_BYCOMMAND | MF_STRING, 1527, u"&Join"));
    EXPECT_EQ(5, GetMenuStringW(tools, 0, text, 16, MF_BYPOSITION));
    EXPECT_EQ(std::u16string(u"&Join"), text);
    EXPECT_TRUE(RemoveMenu(bar, 1, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(tools));  // removed, not destroyed
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), u"&Tools");
    // Unlike RemoveMenu, DeleteMenu also destroys the submenu, so its handle becomes invalid.
    EXPECT_TRUE(DeleteMenu(bar, 1, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(tools));
    EXPECT_FALSE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), u"gone"));
    DestroyMenu(bar);
}

TEST(Menu, TrackPopupMenuReturnsTheScriptedChoice) {
    Owner owner;
    HMENU m = ThreeItemPopup();
    win32test::ClearMenuLog();
    g_owner_messages.clear();
    // Item 12 is grayed, so choosing it does not end the loop; the next scripted action chooses
    // 11, and that id is returned.
    win32test::ScriptMenu({{MenuAction::kChoose, 12}, {MenuAction::kChoose, 11}});
    EXPECT_EQ(11, TrackPopupMenu(m, TPM_RETURNCMD | TPM_LEFTBUTTON, 30, 40, 0, owner.hwnd, nullptr));
    // The owner sees the loop start, the popup initialised and the loop end, in this order.
    EXPECT_EQ((std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP}), g_owner_messages);
    // One log entry per tracked menu, holding its position, the chosen id and a snapshot of its
    // items.
    auto log = win32test::MenuLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(30, log[0].x);
    EXPECT_EQ(11u, log[0].chosen);
    ASSERT_EQ(3u, log[0].items.size());
    EXPECT_EQ("Second", log[0].items[1].text);

    // Without TPM_RETURNCMD the choice arrives as WM_COMMAND; an unscripted menu is cancelled.
    g_commands.clear();
    win32test::ScriptMenu({{MenuAction::kChoose, 10}});
    // Without TPM_RETURNCMD the call returns nonzero and posts the command, which OwnerProc only
    // receives once Pump runs.
    EXPECT_TRUE(TrackPopupMenu(m, TPM_LEFTBUTTON, 0, 0, 0, owner.hwnd, nullptr));
    Pump();
    EXPECT_EQ((std::vector<UINT>{10}), g_commands);
    // The script was used up by the previous call, so the menu is cancelled and 0 returned.
    EXPECT_EQ(0, TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner.hwnd, nullptr));
    DestroyMenu(m);
}

// During the menu loop (MSGF_MENU) a right-arrow key-down is rewritten into WM_CANCELMODE, which
// closes the menu; returning 0 lets the altered message be processed. Everything else goes on to
// the next hook.
LRESULT SwitchHook(int code, WPARAM wp, LPARAM lp) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (code == MSGF_MENU && msg->message == WM_KEYDOWN && msg->wParam == VK_RIGHT) {
        msg->message = WM_CANCELMODE;
        return 0;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(Menu, MenuLoopPassesMessagesThroughMessageFilterHooks) {
    Owner owner;
    HMENU m = ThreeItemPopup();
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, SwitchHook, nullptr, GetCurrentThreadId());
    SetFocus(owner.hwnd);
    // Posted before the menu opens so it waits in the queue until the script's kPump step lets the
    // loop read it.
    win32test::PostKey(VK_RIGHT, true);
    g_owner_messages.clear();
    // The right click on 11 sends WM_MENURBUTTONUP to the owner; kPump then reads the queued key,
    // which the hook turns into a cancel, so kChoose 10 is left for the next TrackPopupMenu.
    win32test::ScriptMenu({{MenuAction::kRightClick, 11}, {MenuAction::kPump, 0}, {MenuAction::kChoose, 10}});
    EXPECT_EQ(0, TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner.hwnd, nullptr));  // the hook closed it
    EXPECT_NE(g_owner_messages.end(),
              std::find(g_owner_messages.begin(), g_owner_messages.end(), static_cast<UINT>(WM_MENURBUTTONUP)));
    EXPECT_EQ(10, TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner.hwnd, nullptr));  // the next menu
    UnhookWindowsHookEx(hook);
    // Releases the right-arrow key state so later tests find the key up.
    win32test::SetKeyState(VK_RIGHT, false);
    DestroyMenu(m);
}

TEST(Menu, MenuFromModuleResourcesHasTheItemsOfItsTemplate) {
    // Resource 300 exists in the test program's resources and 301 does not; the bar has two items,
    // the first a popup.
    HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCE(300));
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(2, GetMenuItemCount(bar));
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(3, GetMenuItemCount(file));
    EXPECT_EQ(100u, GetMenuItemID(file, 0));
    EXPECT_EQ(static_cast<UINT>(MF_SEPARATOR), GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED), GetMenuState(file, 101, MF_BYCOMMAND) & MF_GRAYED);
    // Looking up by command from the bar finds 102 inside a submenu.
    EXPECT_EQ(static_cast<UINT>(MF_CHECKED), GetMenuState(bar, 102, MF_BYCOMMAND) & MF_CHECKED);
    char text[16];
    // Returns the characters copied without terminator: "&File" gives 5.
    EXPECT_EQ(5, GetMenuStringA(bar, 0, text, 16, MF_BYPOSITION));
    EXPECT_STREQ("&File", text);
    EXPECT_EQ(nullptr, LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCE(301)));
    DestroyMenu(bar);

    // An extended template in memory: one checked item, id 7, "Ab".
    alignas(4) const uint8_t ex[] = {1, 0, 4, 0, 0, 0, 0, 0,           // version 1, offset 4, help id
                                     0, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0,  // type, state MFS_CHECKED, id
                                     0x80, 0, 'A', 0, 'b', 0, 0, 0};     // last item, "Ab"
    // The W loader reads the raw template in memory; the single item is then read back both by
    // position and by command id.
    HMENU m = LoadMenuIndirectW(ex);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(7u, GetMenuItemID(m, 0));
    EXPECT_EQ(static_cast<UINT>(MF_CHECKED), GetMenuState(m, 7, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(m);
}

// ---- Cursors and input ---------------------------------------------------------------------------

TEST(Cursor, SystemAndResourceCursorsAndTheWaitCursorPattern) {
    // Loading the same system cursor twice returns the same handle, and ANSI and wide loaders
    // share the system set.
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    ASSERT_TRUE(arrow && wait);
    EXPECT_EQ(arrow, LoadCursorW(nullptr, IDC_ARROW));
    // 1 is not among the system cursor ids, so nothing is loaded.
    EXPECT_EQ(nullptr, LoadCursorW(nullptr, MAKEINTRESOURCE(1)));
    // SetCursor returns the cursor it replaces; original is kept so it can be set again below.
    HCURSOR original = SetCursor(arrow);
    HCURSOR before = SetCursor(wait);
    EXPECT_EQ(arrow, before);
    SetCursor(before);
    EXPECT_EQ(arrow, GetCursor());
    SetCursor(original);  // the cursor is the process's: the next test finds it as it was
    win32test::CursorDescription d;
    ASSERT_TRUE(win32test::DescribeCursor(wait, &d));
    EXPECT_EQ(32514, d.id);

    HCURSOR own = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCE(121));
    ASSERT_NE(nullptr, own);
    ASSERT_TRUE(win32test::DescribeCursor(own, &d));
    // A cursor from the module's resources reports its own id and the module it came from.
    EXPECT_EQ(121, d.id);
    EXPECT_EQ(GetModuleHandleW(nullptr), d.module);
    EXPECT_EQ(nullptr, LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCE(122)));
    EXPECT_TRUE(DestroyCursor(own));
    // Destroying a system cursor reports success, yet the same handle comes back from the next
    // load.
    EXPECT_TRUE(DestroyCursor(arrow));  // system cursors stay
    EXPECT_EQ(arrow, LoadCursorW(nullptr, IDC_ARROW));
    SetCursor(nullptr);  // the tests after this one start without a cursor
}

// One recorded mouse message: coordinates as signed ints through GET_X_LPARAM and GET_Y_LPARAM,
// and wParam with the key flags or, for the wheel, the delta in its high word.
struct Input {
    UINT msg;
    int x, y;
    WPARAM keys;
};
std::vector<Input> g_input;
// The last window that received WM_CAPTURECHANGED.
HWND g_capture_lost;

// Captures the mouse on left button down and releases it on button up, so the move and up land
// here even outside the window.
LRESULT InputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST)
        g_input.push_back({msg, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp});
    if (msg == WM_LBUTTONDOWN)
        SetCapture(hwnd);
    if (msg == WM_LBUTTONUP)
        ReleaseCapture();
    if (msg == WM_CAPTURECHANGED)
        g_capture_lost = hwnd;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(Input, MouseGoesToTheCaptureWindowWithSignedCoordinates) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = InputProc;
    wc.lpszClassName = u"InputTest";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"InputTest", u"", WS_POPUP | WS_VISIBLE, 100, 100, 50, 50, nullptr, nullptr,
                             nullptr, nullptr);
    Pump();
    g_input.clear();
    g_capture_lost = nullptr;
    // Shift is held so that MK_SHIFT shows up in each button message.
    win32test::SetKeyState(VK_SHIFT, true);
    // PostMouseAt takes client coordinates and returns the window that gets the message.
    EXPECT_EQ(w, win32test::PostMouseAt(w, WM_LBUTTONDOWN, 10, 10));
    Pump();
    EXPECT_EQ(w, GetCapture());
    // Screen point (90,95) lies outside the window at (100,100), but capture routes it here as
    // client (-10,-5), which needs the sign-extending macros.
    EXPECT_EQ(w, win32test::PostMouse(WM_MOUSEMOVE, POINT{90, 95}));  // outside, but captured
    EXPECT_EQ(w, win32test::PostMouse(WM_LBUTTONUP, POINT{90, 95}));
    Pump();
    ASSERT_EQ(3u, g_input.size());
    EXPECT_EQ(static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT), g_input[0].keys);
    EXPECT_EQ(-10, g_input[1].x);
    EXPECT_EQ(-5, g_input[1].y);
    // On button up the left-button flag is already cleared, leaving only MK_SHIFT.
    EXPECT_EQ(static_cast<WPARAM>(MK_SHIFT), g_input[2].keys);
    // ReleaseCapture in InputProc makes w receive WM_CAPTURECHANGED.
    EXPECT_EQ(w, g_capture_lost);
    EXPECT_EQ(nullptr, GetCapture());
    // A negative GetKeyState means the high bit is set, i.e. the key is down.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_EQ(0, GetKeyState(VK_LBUTTON) & 0x8000);
    win32test::SetKeyState(VK_SHIFT, false);
    EXPECT_EQ(nullptr, win32test::PostMouse(WM_MOUSEMOVE, POINT{5, 5}));  // nothing there

    // The wheel goes to the focus window with the delta and screen coordinates.
    SetFocus(w);
    g_input.clear();
    // Wheel messages keep screen coordinates, so x is 120 rather than the client value 20.
    win32test::PostMouse(WM_MOUSEWHEEL, POINT{120, 130}, -WHEEL_DELTA);
    Pump();
    ASSERT_EQ(1u, g_input.size());
    EXPECT_EQ(-WHEEL_DELTA, GET_WHEEL_DELTA_WPARAM(g_input[0].keys));
    EXPECT_EQ(120, g_input[0].x);
    DestroyWindow(w);
    UnregisterClassW(u"InputTest", nullptr);
}

// ---- Clipboard and global memory -----------------------------------------------------------------

TEST(Clipboard, DibPutByOneWindowIsReadWholeByAnother) {
    Owner a;
    HWND b = CreateWindowExW(0, u"MenuOwner", u"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    // A header plus 24 pixel bytes; filling byte i with i*7, truncated to a byte, lets every
    // position be checked on the other side.
    const size_t size = sizeof(BITMAPINFOHEADER) + 4 * 3 * 2;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(i * 7);
    GlobalUnlock(block);

    EXPECT_EQ(nullptr, SetClipboardData(CF_DIB, block));  // not open
    ASSERT_TRUE(OpenClipboard(a.hwnd));
    EXPECT_FALSE(OpenClipboard(b));
    // The owner must empty the clipboard before it may set data.
    EXPECT_EQ(nullptr, SetClipboardData(CF_DIB, block));  // not emptied yet
    ASSERT_TRUE(EmptyClipboard());
    // On success the handle passed in is returned and the clipboard takes over the block.
    EXPECT_EQ(block, SetClipboardData(CF_DIB, block));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(a.hwnd, GetClipboardOwner());

    ASSERT_TRUE(OpenClipboard(b));
    // Another window reads the block back with exactly the size and bytes that were put.
    HGLOBAL got = GetClipboardData(CF_DIB);
    ASSERT_NE(nullptr, got);
    ASSERT_EQ(size, GlobalSize(got));
    auto* q = static_cast<uint8_t*>(GlobalLock(got));
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(static_cast<uint8_t>(i * 7), q[i]) << i;
    GlobalUnlock(got);
    EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT));
    // Emptying frees the block, so GlobalSize on the old handle is 0.
    EXPECT_TRUE(EmptyClipboard());  // frees the block
    EXPECT_EQ(0u, GlobalSize(block));
    CloseClipboard();
    DestroyWindow(b);
}

TEST(GlobalMemory, HandlesKeepSizeAndContentsAcrossLocks) {
    // GHND is a moveable, zero-filled block.
    HGLOBAL h = GlobalAlloc(GHND, 10);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(10u, GlobalSize(h));
    auto* p = static_cast<char*>(GlobalLock(h));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, p[9]);  // zero-filled
    std::memcpy(p, "abcdefghi", 10);
    EXPECT_EQ(p, GlobalLock(h));
    // Each GlobalLock adds to the lock count, so two locks show as 2.
    EXPECT_EQ(2u, GlobalFlags(h) & GMEM_LOCKCOUNT);
    EXPECT_TRUE(GlobalUnlock(h));
    // FALSE here means the count reached zero; the next call finds the block already unlocked.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_FALSE(GlobalUnlock(h));  // not locked any more
    EXPECT_EQ(h, GlobalHandle(p));
    // Growing to 20 with GMEM_ZEROINIT keeps the first 10 bytes and zeroes the new tail, so q[19]
    // is 0.
    HGLOBAL grown = GlobalReAlloc(h, 20, GMEM_ZEROINIT);
    EXPECT_EQ(h, grown);  // a moveable block keeps its handle
    auto* q = static_cast<char*>(GlobalLock(h));
    EXPECT_STREQ("abcdefghi", q);
    EXPECT_EQ(0, q[19]);
    GlobalUnlock(h);
    // GlobalFree returns null on success; freeing the same handle again returns it as failure.
    EXPECT_EQ(nullptr, GlobalFree(h));
    EXPECT_EQ(0u, GlobalSize(h));
    EXPECT_EQ(nullptr, GlobalLock(h));
    EXPECT_EQ(h, GlobalFree(h));

    HGLOBAL fixed = GlobalAlloc(GPTR, 4);
    EXPECT_EQ(static_cast<void*>(fixed), GlobalLock(fixed));  // a fixed block's handle is its address
    // Without GMEM_MOVEABLE a fixed block cannot move to grow this much, so the call fails and the
    // size stays 4.
    EXPECT_EQ(nullptr, GlobalReAlloc(fixed, 1 << 20, 0));    // may not move
    EXPECT_EQ(4u, GlobalSize(fixed));
    GlobalFree(fixed);
    EXPECT_EQ(nullptr, GlobalAlloc(GMEM_MOVEABLE, SIZE_T{1} << 62));
}

// ---- System information --------------------------------------------------------------------------

TEST(System, MetricsColoursFontsDevicesAndCommonControls) {
    // 1024 is the default width; SetScreenSize changes the metrics and is set back to 1024x768
    // afterwards.
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN));
    win32test::SetScreenSize(800, 600);
    EXPECT_EQ(600, GetSystemMetrics(SM_CYSCREEN));
    win32test::SetScreenSize(1024, 768);
    EXPECT_EQ(RGB(212, 208, 200), GetSysColor(COLOR_BTNFACE));
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    LOGBRUSH lb{};
    GetObjectW(face, sizeof lb, &lb);
    EXPECT_EQ(RGB(212, 208, 200), lb.lbColor);
    // Deleting the shared system brush reports success but leaves it usable, and the same handle
    // comes back.
    EXPECT_TRUE(DeleteObject(face));
    EXPECT_EQ(face, GetSysColorBrush(COLOR_BTNFACE));  // shared, never deleted
    win32test::SetSysColor(COLOR_BTNFACE, RGB(1, 2, 3));
    EXPECT_EQ(RGB(1, 2, 3), GetSysColor(COLOR_BTNFACE));
    win32test::ResetSysColors();
    EXPECT_NE(nullptr, GetSysColorBrush(COLOR_HOTLIGHT));

    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    // uiParam carries the record size alongside cbSize.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
    EXPECT_NE(0, ncm.lfStatusFont.lfHeight);
    NONCLIENTMETRICSA ncma{};
    ncma.cbSize = sizeof ncma;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncma, &ncma, 0));
    EXPECT_STREQ("Tahoma", ncma.lfMenuFont.lfFaceName);
    ncm.cbSize = 340;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, &ncm, 0));

    DISPLAY_DEVICEA dev{};
    dev.cb = sizeof dev;
    // No display devices are configured by default, so index 0 fails.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, &dev, 0));
    win32test::SetDisplayDevices({{"\\\\.\\DISPLAY1", "NVIDIA GeForce2 MX", "", "", DISPLAY_DEVICE_PRIMARY_DEVICE}});
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dev, 0));
    EXPECT_STREQ("NVIDIA GeForce2 MX", dev.DeviceString);
    EXPECT_EQ(DISPLAY_DEVICE_PRIMARY_DEVICE, dev.StateFlags);
    // Only one device was installed, so index 1 is past the end.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 1, &dev, 0));
    win32test::SetDisplayDevices({});

    DLLVERSIONINFO v{sizeof v, 0, 0, 0, 0};
    EXPECT_EQ(0, DllGetVersion(&v));
    // Major and minor combine as major*100+minor, e.g. 4.72 gives 472, at least 470.
    EXPECT_GE(v.dwMajorVersion * 100 + v.dwMinorVersion, 470u);
    win32test::SetCommonControlsVersion(5, 81);
    DllGetVersion(&v);
    EXPECT_EQ(81u, v.dwMinorVersion);
    win32test::SetCommonControlsVersion(4, 72);
}

TEST(TextHelpers, CaseMappingAndComparisonsWithoutLocale) {
    char16_t w[] = u"Größe ÄÖÜ Москва";
    CharLowerW(w);
    EXPECT_EQ(std::u16string(u"größe äöü москва"), w);
    CharUpperW(w);
    // Upper-casing leaves ß as one character, so the result is one shorter than the form spelled
    // with SS.
    EXPECT_EQ(std::u16string(u"GRÖSSE ÄÖÜ МОСКВА").size(), std::u16string(w).size() + 1);  // ß stays ß
    char a[] = "Box \xC3\x84";
    // The narrow version lowers the trailing two-byte sequence as well as the ASCII letters.
    CharLowerA(a);
    EXPECT_STREQ("box \xC3\xA4", a);
    EXPECT_EQ(0, lstrcmpiW(u"Kobalt (Z Buffer)", u"KOBALT (z buffer)"));
    EXPECT_NE(0, lstrcmpW(u"Box", u"BOX"));
    // A null string sorts before any non-null one.
    EXPECT_LT(lstrcmpiA(nullptr, "a"), 0);
    char out[4];
    // With a size of 4 at most 3 characters are copied and the terminator added; the destination
    // is returned.
    EXPECT_EQ(out, lstrcpynA(out, "abcdef", 4));
    EXPECT_STREQ("abc", out);
    // A pointer value below 0x10000 is taken as a single character, and the lowered character is
    // returned in its place.
    EXPECT_EQ(reinterpret_cast<LPWSTR>(u'a'), CharLowerW(reinterpret_cast<LPWSTR>(u'A')));
}

}  // namespace
