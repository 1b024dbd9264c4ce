// The engine's toolbar window: layout, enabling, presses and drop-down menus, the menu-bar loop,
// BITMAP32 images and the copy message.
#include "ox_toolbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_controls.h"
#include "ox_propsheet.h"
#include "ox_sheet.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// The wparam of each WM_COMMAND the parent window receives; SetUp clears it.
std::vector<WPARAM> g_parentCommands;

// The test parent's window procedure: it records WM_COMMAND and passes everything else to
// DefWindowProcW.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COMMAND) {
        // A toolbar with no owner sends its commands here.
        g_parentCommands.push_back(wparam);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// An owner window object: answers queries from a table, records commands and lends a menu.
class Owner : public Ox_Window {
public:
    // An owner built with a null argument; it is attached to toolbars only through SetOwner.
    Owner() : Ox_Window(nullptr) {}
    // Answers 200 for the one id held in disabled and 0 for any other; a nonzero answer greys the
    // button.
    int QueryCommand(int id) override { return id == disabled ? 200 : 0; }
    void OnCommand(int id, LPARAM, int) override { commands.push_back(id); }
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
        // On each menu request, the owner records the button's command, makes a new popup menu,
        // remembers it in menu and returns its handle.
        if (msg == kOxToolbarMenuRequest) {
            requests.push_back(static_cast<int>(wparam));
            // A fresh menu is made for every request, and it is destroyed when the toolbar hands
            // it back.
            menu = CreatePopupMenu();
            AppendMenuW(menu, MF_STRING, 5001, u"Item");
            return reinterpret_cast<LRESULT>(menu);
        }
        // The toolbar hands a lent menu back through lparam; the owner records it and destroys it.
        if (msg == kOxToolbarMenuDone) {
            returned.push_back(reinterpret_cast<HMENU>(lparam));
            DestroyMenu(reinterpret_cast<HMENU>(lparam));
            return 0;
        }
        return Ox_Window::WindowProc(msg, wparam, lparam);
    }
    // -1 means no command is disabled.
    int disabled = -1;
    HMENU menu = nullptr;
    std::vector<int> commands, requests;
    std::vector<HMENU> returned;
};

// Registers the engine's window classes and a visible 400 by 200 parent window for the toolbars.
class Toolbars : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The Unicode entry points are bound before the window classes are registered.
        OxBindUnicodeEntryPoints();
        (void)RegisterWindowClasses();
        g_parentCommands.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"ToolbarTestParent";
        // Registration of the parent class may fail once the class exists; only the window
        // creation below is checked.
        RegisterClassW(&wc);
        parent_ = CreateWindowExW(0, u"ToolbarTestParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 200,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        win32test::ClearMenuLog();
    }
    void TearDown() override {
        DestroyWindow(parent_);
        UnregisterWindowClasses();
        ShellTest::TearDown();
    }
    // Creates a toolbar child window with control id 276 and returns its object found from the
    // handle.
    Ox_Toolbar* Make(uint32_t style, int width = 300, int height = 30) {
        HWND w = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kToolbar), u"", WS_CHILD | WS_VISIBLE | style,
                                 0, 0, width, height, parent_, reinterpret_cast<HMENU>(276), OxEngineModule(), nullptr);
        // FromHandle gives null when the window could not be created.
        return Ox_Toolbar::FromHandle(w);
    }
    HWND parent_ = nullptr;
};

// Right-aligned buttons and all buttons after them are packed against the right margin.
TEST_F(Toolbars, RightAlignedButtonsSitFlushRight) {
    Ox_Toolbar* bar = Make(0);
    ASSERT_NE(bar, nullptr);
    bar->AddButton(1, 101, 0, nullptr, u"A");
    // B is right-aligned, so C, which follows it, also ends up on the right.
    bar->AddButton(2, 102, kOxButtonRight, nullptr, u"B");
    bar->AddButton(3, 103, 0, nullptr, u"C");
    bar->Layout();
    const RECT& a = bar->Button(0)->rect;
    const RECT& b = bar->Button(1)->rect;
    const RECT& c = bar->Button(2)->rect;
    EXPECT_EQ(a.left, bar->marginLeft);
    EXPECT_EQ(a.right - a.left, 18 + 7);  // image and spacing
    // The default width of 300 is what places C's right edge.
    EXPECT_EQ(c.right, 300 - bar->marginRight);
    EXPECT_EQ(b.right, c.left);
    // B is pushed far right, leaving a gap of more than 100 pixels after A.
    EXPECT_GT(b.left, a.right + 100);
    // Each button is hit where it is drawn; the gap between A and B is no button.
    EXPECT_EQ(bar->HitTest(a.left, 10), 0);
    // HitTest returns a button's index, or -1 where no button is.
    EXPECT_EQ(bar->HitTest(c.right - 1, 10), 2);
    // A point in the gap between A and B hits no button.
    EXPECT_EQ(bar->HitTest(a.right + 20, 10), -1);
}

// A framed bar with a separator, a hidden button, a drop-down button at a tab stop and a text
// label.
TEST_F(Toolbars, LayoutOfSeparatorsTabStopsHiddenButtonsAndLabels) {
    Ox_Toolbar* bar = Make(kOxBarFrame);
    bar->AddButton(1, 101, 0, nullptr, nullptr);
    bar->AddSeparator();
    bar->AddButton(2, 102, kOxButtonHidden, nullptr, nullptr);
    bar->AddButton(3, 103, kOxButtonTabStop | kOxButtonDropDown, nullptr, nullptr);
    bar->AddButton(0, 104, kOxButtonLabel, u"Text", nullptr);
    bar->Layout();
    // Framed: two more pixels on each side of the bar's height and the buttons' tops.
    EXPECT_EQ(bar->BarHeight(), 18 + 2 * 1 + 3 + 3 + 4);
    // The first button's top is the bar's top spacing of 1 plus the 2 pixels added by the frame.
    EXPECT_EQ(bar->Button(0)->rect.top, 1 + 2);
    // A separator is 2 pixels wide plus the 7 pixels of spacing.
    EXPECT_EQ(bar->Button(1)->rect.right - bar->Button(1)->rect.left, 2 + 7);
    EXPECT_EQ(bar->HitTest(bar->Button(1)->rect.left + 4, 10), -1);  // separators are never hit
    EXPECT_EQ(bar->Button(2)->rect.right, 0);                        // hidden: no space
    // 25 + 9 = 34 -> the tab stop moves the drop-down button to 64 (plus the left margin).
    EXPECT_EQ(bar->Button(3)->rect.left, 64 + 3);
    // The drop-down arrow zone adds 14 pixels to the button.
    EXPECT_EQ(bar->Button(3)->rect.right - bar->Button(3)->rect.left, 18 + 14 + 7);
    // A label without an image is as wide as its text.
    EXPECT_GT(bar->Button(4)->rect.right - bar->Button(4)->rect.left, 7);
    // The bar's width ends at the last button's right edge.
    EXPECT_EQ(bar->BarWidth(), bar->Button(4)->rect.right);
}

// A button with command 0 is never greyed, because the owner is not asked about it.
TEST_F(Toolbars, ButtonWithCommandZeroIsNeverGreyed) {
    Ox_Toolbar* bar = Make(0);
    Owner owner;
    owner.disabled = 0;  // the owner would disable command 0 if asked
    bar->SetOwner(&owner);
    // The first button has command 0.
    bar->AddButton(1, 0, 0, nullptr, nullptr);
    bar->AddButton(2, 7, 0, nullptr, nullptr);
    bar->Layout();
    // IsEnabled asks the owner again on each call, so a change to disabled takes effect without a
    // new Layout.
    EXPECT_EQ(bar->IsEnabled(*bar->Button(0)), 1);
    EXPECT_EQ(bar->IsEnabled(*bar->Button(1)), 1);
    owner.disabled = 7;
    // Command 7 is now greyed.
    EXPECT_EQ(bar->IsEnabled(*bar->Button(1)), 0);
    // A press on the disabled button does nothing; the command-0 button runs.
    const RECT& off = bar->Button(1)->rect;
    // A press and release on the greyed button delivers nothing.
    SendMessageW(bar->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(off.left + 5, 10));
    SendMessageW(bar->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(off.left + 5, 10));
    const RECT& on = bar->Button(0)->rect;
    SendMessageW(bar->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(on.left + 5, 10));
    SendMessageW(bar->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(on.left + 5, 10));
    // Only the command-0 button's command arrived.
    EXPECT_EQ(owner.commands, std::vector<int>{0});
}

// On a drop-down menu button, only the rightmost 14 pixels open the menu; the rest of the button
// acts as a normal button.
TEST_F(Toolbars, OnlyTheArrowZoneOpensTheMenu) {
    Ox_Toolbar* bar = Make(0);
    Owner owner;
    bar->SetOwner(&owner);
    // The button has both the drop-down and the menu flags.
    bar->AddButton(1, 300, kOxButtonDropDown | kOxButtonMenu, nullptr, nullptr);
    bar->Layout();
    HWND w = bar->GetHwnd();
    const RECT r = bar->Button(0)->rect;
    // Just left of the 14-pixel zone: pressed, and the command runs on release.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right - 15, 10));
    // A press just outside the zone only marks the button pressed.
    EXPECT_EQ(bar->Button(0)->state & kOxButtonPressed, kOxButtonPressed);
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(r.right - 15, 10));
    EXPECT_EQ(owner.commands, std::vector<int>{300});
    EXPECT_TRUE(win32test::MenuLog().empty());
    // Released elsewhere: no command.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 2, 10));
    // A release outside the button gives no command.
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(r.right + 40, 10));
    EXPECT_EQ(owner.commands.size(), 1u);
    // Inside the zone: the owner lends the menu, it opens at the button's bottom-left and goes back.
    win32test::ScriptMenu({{win32test::MenuAction::kCancel, 0}});
    // right - 14 is the first pixel of the arrow zone.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right - 14, 10));
    // The owner is asked for a menu, with the button's command as wparam.
    EXPECT_EQ(owner.requests, std::vector<int>{300});
    auto log = win32test::MenuLog();
    ASSERT_EQ(log.size(), 1u);
    // The menu opens at the button's bottom-left corner, converted to screen coordinates.
    POINT corner{r.left, r.bottom};
    ClientToScreen(w, &corner);
    EXPECT_EQ(log[0].x, corner.x);
    EXPECT_EQ(log[0].y, corner.y);
    EXPECT_EQ(owner.returned, std::vector<HMENU>{owner.menu});
    // After the menu closes, the open flag is cleared and, since it was cancelled, no command
    // runs.
    EXPECT_EQ(bar->Button(0)->state & kOxButtonMenuOpen, 0u);
    EXPECT_EQ(owner.commands.size(), 1u);
}

// A button whose menu field holds a resource id shows that menu from resources without asking the
// owner.
TEST_F(Toolbars, ResourceMenuCommandsReachTheOwner) {
    Ox_Toolbar* bar = Make(0);
    Owner owner;
    bar->SetOwner(&owner);
    bar->AddButton(1, 201, kOxButtonDropDown | kOxButtonMenu, nullptr, nullptr);
    // The menu field holds a resource id here.
    bar->Button(0)->menu = 11;
    bar->Layout();
    const RECT r = bar->Button(0)->rect;
    win32test::ScriptMenu({{win32test::MenuAction::kChoose, 1281}});
    // A press inside the arrow zone opens the resource menu, and the script chooses item 1281.
    SendMessageW(bar->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right - 3, 10));
    auto log = win32test::MenuLog();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].items.size(), 4u);
    EXPECT_EQ(log[0].items[0].id, 1496u);
    // The owner is not asked, since the menu came from resources.
    EXPECT_TRUE(owner.requests.empty());
    // The choice arrives as a posted WM_COMMAND and goes on to the owner.
    MSG msg;
    // The choice arrives as a posted message, so the queue must be pumped for it to reach the
    // owner.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(owner.commands, std::vector<int>{1281});
}

// Without an owner, a button's command goes as WM_COMMAND to the parent window.
TEST_F(Toolbars, WithoutOwnerCommandsGoToTheParent) {
    Ox_Toolbar* bar = Make(0);
    bar->AddButton(1, 1508, 0, nullptr, nullptr);
    bar->Layout();
    const RECT r = bar->Button(0)->rect;
    SendMessageW(bar->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 4, 10));
    SendMessageW(bar->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 4, 10));
    // The wparam is exactly the command, so its high word is 0.
    EXPECT_EQ(g_parentCommands, std::vector<WPARAM>{1508});
}

// In menu-bar style, the arrow keys move between menus and wrap at both ends, and moving the mouse
// switches menus.
TEST_F(Toolbars, MenuBarArrowsWrapAround) {
    Ox_Toolbar* bar = Make(kOxBarMenuBar);
    HMENU menus[3];
    for (int i = 0; i < 3; ++i) {
        menus[i] = CreatePopupMenu();
        AppendMenuW(menus[i], MF_STRING, static_cast<UINT_PTR>(5100 + i), u"Item");
        bar->AddButton(0, 400 + i, kOxButtonLabel, u"Menu", nullptr);
        // The menu field holds an HMENU cast to an integer here; the test keeps the menus and
        // destroys them itself.
        bar->Button(static_cast<size_t>(i))->menu = reinterpret_cast<uintptr_t>(menus[i]);
    }
    bar->Layout();
    HWND w = bar->GetHwnd();
    // On the last menu VK_RIGHT opens the first; there VK_LEFT goes back to the last. The second
    // key stays queued while the first switch closes the first menu.
    PostMessageW(w, WM_KEYDOWN, VK_RIGHT, 0);
    PostMessageW(w, WM_KEYDOWN, VK_LEFT, 0);
    // Each kPump step lets queued messages act while a menu is open; the last step cancels.
    win32test::ScriptMenu({{win32test::MenuAction::kPump, 0},
                           {win32test::MenuAction::kPump, 0},
                           {win32test::MenuAction::kCancel, 0}});
    // The loop starts on the last button, so the first menu logged is menus[2].
    const RECT last = bar->Button(2)->rect;
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(last.left + 3, 10));
    auto log = win32test::MenuLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].menu, menus[2]);
    EXPECT_EQ(log[1].menu, menus[0]);
    EXPECT_EQ(log[2].menu, menus[2]);
    // The mouse over another menu button switches to its menu.
    win32test::ClearMenuLog();
    const RECT middle = bar->Button(1)->rect;
    // The mouse move is queued before the press, so it acts while menus[2] is open.
    PostMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(middle.left + 3, middle.top + 3));
    win32test::ScriptMenu({{win32test::MenuAction::kPump, 0}, {win32test::MenuAction::kCancel, 0}});
    // The log then shows menus[2] followed by menus[1].
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(last.left + 3, 10));
    log = win32test::MenuLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].menu, menus[1]);
    // The menus are destroyed here because no owner takes them back.
    for (HMENU m : menus)
        DestroyMenu(m);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bar->Button(i)->state & kOxButtonMenuOpen, 0u);
}

// Column and list styles stack the buttons one under another at the same left edge.
TEST_F(Toolbars, ColumnAndListLayoutsStackTheButtons) {
    const struct {
        const char* what;
        uint32_t style;
        // A list button takes the full bar width of 120, while a column button is only as wide as
        // its image and spacing.
        int width;  // of each button
    } kCases[] = {
        {"column", kOxBarColumn, 18 + 3 + 1 + 7},
        {"list", kOxBarList, 120},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The bar is 120 by 200, so the buttons have room to stack.
        Ox_Toolbar* bar = Make(c.style, 120, 200);
        bar->AddButton(1, 101, 0, nullptr, nullptr);
        bar->AddButton(2, 102, 0, nullptr, nullptr);
        bar->Layout();
        const RECT& a = bar->Button(0)->rect;
        const RECT& b = bar->Button(1)->rect;
        EXPECT_EQ(a.left, b.left);
        // Each button starts where the one above it ends, with no gap between them.
        EXPECT_EQ(b.top, a.bottom);
        EXPECT_EQ(a.bottom - a.top, 18 + 3 + 3);
        // Each bar is destroyed at the end of its case so the cases do not share a parent's
        // children.
        EXPECT_EQ(a.right - a.left, c.width);
        DestroyWindow(bar->GetHwnd());
    }
}

// With 32-bit images, idle buttons are drawn in grey blended by alpha, while coloured buttons keep
// their colours.
TEST_F(Toolbars, Bitmap32CellsBlendGreyWhenIdle) {
    Ox_Toolbar* bar = Make(kOxBarImages32);
    // The strip is cut into 2 by 2 cells.
    ASSERT_EQ(bar->SetImages32(OxResourceModule(), u"grey_strip", 2, 2), 1);
    bar->AddButton(1, 101, 0, nullptr, nullptr);
    // The coloured style keeps the image's colours.
    bar->AddButton(1, 102, kOxButtonColoured, nullptr, nullptr);
    bar->AddButton(2, 103, 0, nullptr, nullptr);
    bar->Layout();
    InvalidateRect(bar->GetHwnd(), nullptr, FALSE);
    UpdateWindow(bar->GetHwnd());
    win32test::Pixels p = win32test::WindowSurface(bar->GetHwnd());
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Reads a pixel of a button's image, which sits 3 pixels in from the left and marginTop down
    // from the top.
    auto at = [&](int button, int dx, int dy) {
        const RECT& r = bar->Button(static_cast<size_t>(button))->rect;
        // The surface is captured once, before the lambda is called.
        return p.At(r.left + 3 + dx, r.top + bar->marginTop + dy);
    };
    // Half-transparent (10, 20, 200): grey (200 * 184 + 20 * 587 + 10 * 229) / 1000 = 50, weight 128.
    auto mix = [](int value, int back) { return (value * 128 + back * 127) / 255; };
    // The blend computes (value * 128 + back * 127) / 255: with a value of 50 over a background of
    // 240, that is 36880 / 255 = 144.
    EXPECT_EQ(at(0, 0, 0), RGB(mix(50, GetRValue(face)), mix(50, GetGValue(face)), mix(50, GetBValue(face))));
    EXPECT_EQ(at(0, 0, 1), face);  // alpha 0
    // Style 0x800 keeps the colours: the same pixel blended in colour.
    EXPECT_EQ(at(1, 0, 0), RGB(mix(200, GetRValue(face)), mix(20, GetGValue(face)), mix(10, GetBValue(face))));
    // The opaque red pixel of the coloured button is drawn unchanged.
    EXPECT_EQ(at(1, 1, 0), RGB(255, 0, 0));
    // Image 2 is the second cell: opaque green, grey 587 * 255 / 1000 = 149.
    EXPECT_EQ(at(2, 0, 0), RGB(149, 149, 149));
}

// Plain bitmaps use the normal bitmap, take the cell from the hot bitmap while hot, and are
// embossed when disabled.
TEST_F(Toolbars, BitmapImagesNormalHotAndDisabled) {
    Ox_Toolbar* bar = Make(0);
    Owner owner;
    bar->SetOwner(&owner);
    // The image size is set before the bitmaps, so they are cut into 2 by 2 cells.
    bar->SetImageSize(2, 2);
    // Returns 1 when both bitmaps are loaded.
    ASSERT_EQ(bar->SetBitmaps(u"tb_normal", u"tb_hot"), 1);
    bar->AddButton(1, 101, 0, nullptr, nullptr);
    bar->AddButton(2, 102, 0, nullptr, nullptr);
    bar->Layout();
    HWND w = bar->GetHwnd();
    // Repaints before reading a pixel, so each read shows the current state.
    auto pixel = [&](int button) {
        InvalidateRect(w, nullptr, FALSE);
        UpdateWindow(w);
        const RECT& r = bar->Button(static_cast<size_t>(button))->rect;
        // Reads the second column of the image's top row.
        return win32test::WindowSurface(w).At(r.left + 3 + 1, r.top + bar->marginTop);
    };
    // An idle button shows the normal bitmap's cell.
    EXPECT_EQ(pixel(0), RGB(255, 0, 0));
    // Hot: the cell comes from the hot bitmap.
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(bar->Button(0)->rect.left + 2, bar->Button(0)->rect.top + 2));
    EXPECT_EQ(pixel(0), RGB(0, 0, 255));
    // Disabled: embossed, the shadow where the image has colour.
    owner.disabled = 102;
    // Setting disabled before the repaint makes button 102 greyed on this paint.
    EXPECT_EQ(pixel(1), GetSysColor(COLOR_BTNSHADOW));
}

// The copy message fills the buffer with the tooltip of the button at the point, returning 1 only
// when something was copied.
TEST_F(Toolbars, CopyMessageFillsTheRequestRecord) {
    Ox_Toolbar* bar = Make(0);
    bar->AddButton(1, 1508, 0, nullptr, u"Copy Information to clipboard");
    bar->AddButton(2, 0, 0, nullptr, u"Nothing to copy");
    bar->AddButton(3, 77, 0, nullptr, nullptr);
    bar->Layout();
    // The buffer's starting text shows whether a request wrote anything.
    char16_t buffer[64] = u"unchanged";
    auto ask = [&](int button, int size) {
        const RECT& r = bar->Button(static_cast<size_t>(button))->rect;
        // The request holds the point, the buffer and the buffer's size in characters.
        ox_COPYREQUEST request{r.left + 2, r.top + 2, buffer, size};
        return SendMessageW(bar->GetHwnd(), OxCopyMessage(), 0, reinterpret_cast<LPARAM>(&request));
    };
    // A button with command 0, or one with no tooltip, copies nothing and returns 0.
    EXPECT_EQ(ask(1, 64), 0);  // command 0
    EXPECT_EQ(ask(2, 64), 0);  // no tooltip
    EXPECT_EQ(OxToAnsi(buffer), "unchanged");
    EXPECT_EQ(ask(0, 64), 1);
    EXPECT_EQ(OxToAnsi(buffer), "Copy Information to clipboard");
    // A size of 5 fits four characters and the terminator, so the text becomes "Copy".
    EXPECT_EQ(ask(0, 5), 1);  // cut to the buffer, terminated
    EXPECT_EQ(OxToAnsi(buffer), "Copy");
    // While a button is held down nothing is copied.
    const RECT& r = bar->Button(0)->rect;
    // While a button is held down, the same request returns 0.
    SendMessageW(bar->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 2, 10));
    // The mouse is released afterwards so the bar is not left pressed.
    EXPECT_EQ(ask(0, 64), 0);
    SendMessageW(bar->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 2, 10));
}

// Only buttons that have tooltip text get a tool; the separator and the button with no text do
// not.
TEST_F(Toolbars, TooltipsFollowTheButtons) {
    Ox_Toolbar* bar = Make(kOxBarTooltips);
    bar->AddButton(4, 101, 0, nullptr, u"First");
    bar->AddSeparator();
    bar->AddButton(5, 102, 0, nullptr, nullptr);
    bar->AddButton(6, 103, 0, nullptr, u"Third");
    bar->Layout();
    ASSERT_NE(bar->Tooltip(), nullptr);
    // Two of the four entries have text.
    EXPECT_EQ(SendMessageW(bar->Tooltip(), TTM_GETTOOLCOUNT, 0, 0), 2);
    // Hovering over the third button shows its text.
    HWND tip = bar->Tooltip();
    // The initial delay of 1 makes the tip appear almost at once.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 1);
    const RECT& third = bar->Button(3)->rect;
    win32test::HoverAt(bar->GetHwnd(), third.left + 3, third.top + 3);
    // Pumps up to 100 messages until the tip is shown; GetMessageW waits when the queue is empty.
    for (int i = 0; i < 100 && !IsWindowVisible(tip); ++i) {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
    }
    char16_t text[80] = {};
    // The tip window's text is the hovered button's tooltip.
    GetWindowTextW(tip, text, 80);
    EXPECT_EQ(OxToAnsi(text), "Third");
}

// The hot flag moves with the mouse, and SetChecked and SetButton find buttons by command id.
TEST_F(Toolbars, HotButtonFollowsTheMouseAndCheckedStateRepaints) {
    Ox_Toolbar* bar = Make(0);
    bar->AddButton(1, 101, 0, nullptr, nullptr);
    bar->AddButton(2, 102, 0, nullptr, nullptr);
    bar->Layout();
    HWND w = bar->GetHwnd();
    const RECT& b = bar->Button(1)->rect;
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(b.left + 2, 10));
    // The state is exactly hot, with no other flags set.
    EXPECT_EQ(bar->Button(1)->state, kOxButtonHot);
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(bar->Button(0)->rect.left + 2, 10));
    EXPECT_EQ(bar->Button(1)->state, 0u);
    EXPECT_EQ(bar->Button(0)->state, kOxButtonHot);
    // SetChecked returns 1 when a button has that command.
    EXPECT_EQ(bar->SetChecked(102, true), 1);
    EXPECT_EQ(bar->Button(1)->state, kOxButtonChecked);
    // An unknown command id returns 0.
    EXPECT_EQ(bar->SetChecked(999, true), 0);
    // SetButton replaces the image and label of the button with command 102.
    EXPECT_EQ(bar->SetButton(9, 102, kOxButtonLabel, u"New", nullptr), 1);
    EXPECT_EQ(bar->Button(1)->image, 9);
    EXPECT_EQ(OxToAnsi(bar->Button(1)->label), "New");
}

}  // namespace
