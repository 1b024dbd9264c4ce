// The parts of the custom controls that stand apart from their windows: links and their targets,
// the modal popup menu, the parent's background, the colour tooltip and the BITMAP32 blend.
#include "ox_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_text.h"
#include "ox_win32.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// commands keeps the wParam of each WM_COMMAND the parent receives. enabledInMenu keeps the
// parent's enabled state each time WM_APP arrives.
struct ParentLog {
    std::vector<WPARAM> commands;
    std::vector<bool> enabledInMenu;
} g_parent;

constexpr COLORREF kLeft = RGB(200, 10, 10), kRight = RGB(10, 10, 200);

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_COMMAND:
        g_parent.commands.push_back(wparam);
        return 0;
    // WM_APP is posted before the menu opens and delivered while the menu loop pumps messages. Its
    // record therefore shows whether the owner was disabled during tracking.
    case WM_APP:
        g_parent.enabledInMenu.push_back(IsWindowEnabled(hwnd));
        return 0;
    // PaintParentBackground is expected to get the parent's picture through this message, drawn in
    // the parent's coordinates.
    case WM_PRINTCLIENT: {
        // Left of x = 60 one colour, right of it another, in the parent's own coordinates.
        auto dc = reinterpret_cast<HDC>(wparam);
        RECT left{0, 0, 60, 100}, right{60, 0, 200, 100};
        HBRUSH a = CreateSolidBrush(kLeft), b = CreateSolidBrush(kRight);
        FillRect(dc, &left, a);
        FillRect(dc, &right, b);
        DeleteObject(a);
        DeleteObject(b);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

class Controls : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        OxBindUnicodeEntryPoints();
        g_parent = ParentLog{};
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"ControlsTestParent";
        RegisterClassW(&wc);
        parent_ = CreateWindowExW(0, u"ControlsTestParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // A 20 × 10 STATIC child at (50, 10) with control id 2090. It serves as the control whose
        // background and clicks are tested.
        child_ = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 50, 10, 20, 10, parent_,
                                 reinterpret_cast<HMENU>(2090), nullptr, nullptr);
        ASSERT_NE(child_, nullptr);
        win32test::SetOpener("/bin/true");
        win32test::ClearShellLog();
    }
    void TearDown() override {
        DestroyWindow(parent_);
        EXPECT_TRUE(win32test::WaitForOpeners(10000));
        win32test::SetOpener("");
        ShellTest::TearDown();
    }
    HWND parent_ = nullptr, child_ = nullptr;
};

TEST(LinkText, ShownTextAndTarget) {
    const struct {
        const char16_t* text;
        const char* shown;
        const char* target;
        int openable;
    } kCases[] = {
        {u"Mail|a@b.com", "Mail", "mailto:a@b.com", 1},
        {u"a@b.com", "a@b.com", "mailto:a@b.com", 1},
        {u"Site|http://h/a@b", "Site", "http://h/a@b", 1},  // "/" and ":" come before "@"
        {u"HTTPS://h/x", "HTTPS://h/x", "HTTPS://h/x", 1},
        {u"x/y@z", "x/y@z", "x/y@z", 0},
        {u"a%40b@c", "a%40b@c", "a%40b@c", 0},
        {u"Files|file:///etc", "Files", "file:///etc", 0},
        {u"Run|/bin/sh", "Run", "/bin/sh", 0},
        {u"http://", "http://", "http://", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.shown);
        std::u16string shown, target;
        OxSplitLinkText(c.text, &shown, &target);
        EXPECT_EQ(OxToAnsi(shown), c.shown);
        EXPECT_EQ(OxToAnsi(target), c.target);
        EXPECT_EQ(OxIsOpenableLinkTarget(target), c.openable);
    }
}

TEST_F(Controls, LinkOpensOnlyWebAndMailAddressesAsOneArgument) {
    // OxLinkClicked returns 1 when it opened a target or notified the parent, and 0 for a refused
    // target, which starts nothing.
    EXPECT_EQ(OxLinkClicked(child_, 0, u"Mail|a@b.com"), 1);
    EXPECT_EQ(OxLinkClicked(child_, 0, u"http://h/a@b"), 1);
    EXPECT_EQ(OxLinkClicked(child_, 0, u"x/y@z"), 0);
    EXPECT_EQ(OxLinkClicked(child_, 0, u"file:///etc"), 0);
    ASSERT_TRUE(win32test::WaitForOpeners(10000));
    auto log = win32test::ShellLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].verb, "open");
    EXPECT_EQ(log[0].show, SW_SHOW);
    EXPECT_EQ(log[0].argv, (std::vector<std::string>{"/bin/true", "mailto:a@b.com"}));
    EXPECT_EQ(log[1].argv, (std::vector<std::string>{"/bin/true", "http://h/a@b"}));
    EXPECT_TRUE(g_parent.commands.empty());

    // Style 0x04: the parent hears of the click, nothing opens.
    EXPECT_EQ(OxLinkClicked(child_, kOxLinkSendsCommand, u"Mail|a@b.com"), 1);
    // The whole wParam equals 2090, so the notification code in its high word is 0.
    EXPECT_EQ(g_parent.commands, std::vector<WPARAM>{2090});
    EXPECT_EQ(win32test::ShellLog().size(), 2u);
}

TEST_F(Controls, PopupMenuRunsWithItsOwnerDisabled) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 30, u"Wire");
    SetFocus(child_);
    win32test::ClearMenuLog();
    PostMessageW(parent_, WM_APP, 0, 0);
    // The script pumps messages once, which delivers WM_APP while the owner is disabled, then
    // chooses item 30.
    win32test::ScriptMenu({{win32test::MenuAction::kPump, 0}, {win32test::MenuAction::kChoose, 30}});
    // After tracking, the owner is enabled again and focus is back on child_, where it was set
    // before the menu opened.
    EXPECT_TRUE(TrackPopupMenuModal(parent_, 12, 34, menu));
    EXPECT_EQ(g_parent.enabledInMenu, std::vector<bool>{false});
    EXPECT_TRUE(IsWindowEnabled(parent_));
    EXPECT_EQ(GetFocus(), child_);
    auto tracked = win32test::MenuLog();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].owner, parent_);
    EXPECT_EQ(tracked[0].x, 12);
    EXPECT_EQ(tracked[0].y, 34);
    EXPECT_EQ(tracked[0].chosen, 30u);
    DestroyMenu(menu);
}

TEST_F(Controls, ParentBackgroundLinesUpUnderTheControl) {
    HDC dc = GetDC(child_);
    // The child sits at y = 10 with height 10, inside the parent's 100-pixel-high halves. Only the
    // horizontal offset decides the colours seen.
    PaintParentBackground(child_, dc);
    ReleaseDC(child_, dc);
    win32test::Pixels p = win32test::WindowSurface(child_);
    ASSERT_EQ(p.width, 20);
    // The control starts at x = 50: its column 10 is the parent's x = 60.
    EXPECT_EQ(p.At(0, 0), kLeft);
    EXPECT_EQ(p.At(9, 5), kLeft);
    EXPECT_EQ(p.At(10, 5), kRight);
    EXPECT_EQ(p.At(19, 9), kRight);
}

TEST(ColorTooltip, TextOfDefinedAndMixedColours) {
    const float orange[3] = {1.0f, 0.5f, 0.0f};
    // Defined colours show each channel as float × 255 and the hex of the byte values. A mixed
    // colour shows a fixed text.
    EXPECT_EQ(OxToAnsi(OxColorTooltipText(orange, true)), "RGB(255,127.5,0)\r\nHex=FF7F00h");
    EXPECT_EQ(OxToAnsi(OxColorTooltipText(orange, false)), " Mixed selection ");
}

// Alpha 0 gives the button face and alpha 255 the pixel itself. Grey applies weights to red, green
// and blue, divides by 1000 and uses the result in all channels. Partial alpha mixes as (value × a
// + face × (255 − a)) / 255 with integer division. The red of "half colour" is (0 × 128 + 192 ×
// 127) / 255 = 24384 / 255, which gives 95.
TEST(Bitmap32Blend, GreyAndColourPixels) {
    const COLORREF face = RGB(192, 192, 192);
    const struct {
        const char* what;
        uint8_t bgra[4];
        bool grey;
        uint8_t expected[3];  // blue, green, red
    } kCases[] = {
        {"transparent gives the background", {10, 20, 30, 0}, false, {192, 192, 192}},
        {"opaque keeps the pixel", {10, 20, 30, 255}, false, {10, 20, 30}},
        // (30 * 184 + 20 * 587 + 10 * 229) / 1000 = 19 in every channel
        {"opaque grey", {10, 20, 30, 255}, true, {19, 19, 19}},
        // (19 * 128 + 192 * 127) / 255 = 105
        {"half grey", {10, 20, 30, 128}, true, {105, 105, 105}},
        // blue (200 * 128 + 192 * 127) / 255 = 196, green (100 * 128 + 192 * 127) / 255 = 145
        {"half colour", {200, 100, 0, 128}, false, {196, 145, 95}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        uint8_t out[3] = {};
        // The pixel comes in blue, green, red, alpha order, and out receives blue, green, red.
        OxBlendBitmap32Pixel(c.bgra, face, c.grey, out);
        EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.expected, c.expected + 3));
    }
}

}  // namespace
