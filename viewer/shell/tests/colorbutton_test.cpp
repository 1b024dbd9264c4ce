// The colour button and link windows: colour messages, the mixed state, the picker and the
// parent's notice; the link's size, cursor and click.
#include "ox_colorbutton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_controls.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

#include "commctrl.h"

namespace {

// One message as the parent received it, kept whole so a test can check both the sender's handle
// and its control id.
struct Heard {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
};
// Global because ParentProc is a plain window procedure with no place to keep state. SetUp clears
// it before each test.
std::vector<Heard> g_heard;

// Records WM_COMMAND and kOxColorChanged notices and answers 0. Every other message goes to
// DefWindowProcW, so the parent still behaves as a normal window.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COMMAND || msg == kOxColorChanged) {
        g_heard.push_back({msg, wparam, lparam});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

class ControlWindows : public shelltest::ShellTest {
protected:
    // The Unicode entry points are bound before the control classes are registered and any window
    // is created. The opener is set to "/bin/true", a program that just exits, so link clicks
    // start a process whose argument list is logged. The log is cleared so each test sees only its
    // own launches.
    void SetUp() override {
        ShellTest::SetUp();
        OxBindUnicodeEntryPoints();
        (void)RegisterWindowClasses();
        g_heard.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"ControlWindowsParent";
        RegisterClassW(&wc);
        parent_ = CreateWindowExW(0, u"ControlWindowsParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        win32test::SetOpener("/bin/true");
        win32test::ClearShellLog();
    }
    // The scripted dialogs are cleared first so none carries over to the next test. The parent is
    // destroyed before waiting up to 10000 ms for launched openers, and the control classes are
    // unregistered only after every window of theirs is gone.
    void TearDown() override {
        win32test::ScriptDialogs({});
        DestroyWindow(parent_);
        EXPECT_TRUE(win32test::WaitForOpeners(10000));
        win32test::SetOpener("");
        UnregisterWindowClasses();
        ShellTest::TearDown();
    }
    // Creates a visible child control of class cls at (10, 10). The control id travels in the
    // HMENU argument, which is how Win32 gives a child window its id.
    HWND Make(OxWindowClass cls, const char16_t* text, uint32_t style, int id, int width = 60, int height = 20) {
        return CreateWindowExW(0, OxWindowClassName(cls), text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, height,
                               parent_, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), OxEngineModule(), nullptr);
    }
    HWND parent_ = nullptr;
};

TEST_F(ControlWindows, ColourRoundTripsAndStartsMixed) {
    HWND w = Make(OxWindowClass::kColorButton, u"Diffuse", 0, 2009);
    auto* button = dynamic_cast<Ox_ColorButton*>(Ox_Window::FromHandle(w));
    ASSERT_NE(button, nullptr);
    // Never set: mixed, shown with the dithered pattern and named so in the tooltip.
    EXPECT_EQ(SendMessageW(w, kOxColorMixed, 0, 0), 1);
    EXPECT_EQ(OxToAnsi(button->TooltipText()), " Mixed selection ");
    ASSERT_NE(Ox_ColorButton::SharedTooltip(), nullptr);

    const float orange[3] = {1.0f, 0.5f, 0.0f};
    SendMessageW(w, kOxColorSet, 0, reinterpret_cast<LPARAM>(orange));
    float back[3] = {};
    // The floats 1, 0.5, 0 give RGB(255, 128, 0), since 0.5 × 255 = 127.5 becomes 128 in the
    // COLORREF. The float array comes back unchanged, and the tooltip shows 127.5 with hex 7F.
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(w, kOxColorGet, 0, reinterpret_cast<LPARAM>(back))), RGB(255, 128, 0));
    EXPECT_EQ(std::vector<float>(back, back + 3), std::vector<float>(orange, orange + 3));
    EXPECT_EQ(SendMessageW(w, kOxColorMixed, 0, 0), 0);
    // Setting the colour by message clears the mixed state but does not mark the button as
    // changed. Only the picker does that.
    EXPECT_EQ(SendMessageW(w, kOxColorChanged, 0, 0), 0);
    EXPECT_EQ(OxToAnsi(button->TooltipText()), "RGB(255,127.5,0)\r\nHex=FF7F00h");
    // A COLORREF in wParam when lParam is null.
    SendMessageW(w, kOxColorSet, RGB(0, 0, 255), 0);
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(w, kOxColorGet, 0, 0)), RGB(0, 0, 255));

    // The swatch shows the colour.
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    win32test::Pixels p = win32test::WindowSurface(w);
    // The point (40, 10) lies inside the 60 × 20 button, where the swatch is painted.
    EXPECT_EQ(p.At(40, 10), RGB(0, 0, 255));
}

TEST_F(ControlWindows, PickedColourTellsTheParent) {
    HWND w = Make(OxWindowClass::kColorButton, u"Ambient colour", 0, 2009);
    // Static so the capture-less lambda below can write to it.
    static std::string title;
    title.clear();
    // The scripted handler reads the picker's title, which is expected to be the button's text,
    // then chooses RGB(10, 20, 30).
    win32test::ScriptDialogs({[](HWND dialog) {
        char16_t text[64] = {};
        GetWindowTextW(dialog, text, 64);
        title = OxToAnsi(text);
        win32test::ChooseColorValue(dialog, RGB(10, 20, 30));
    }});
    win32test::Click(w);
    EXPECT_EQ(title, "Ambient colour");
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(w, kOxColorGet, 0, 0)), RGB(10, 20, 30));
    EXPECT_EQ(SendMessageW(w, kOxColorChanged, 0, 0), 1);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].msg, static_cast<UINT>(kOxColorChanged));
    // The notice carries the button's handle in wParam and its control id, 2009 from Make, in
    // lParam.
    EXPECT_EQ(g_heard[0].wparam, reinterpret_cast<WPARAM>(w));
    EXPECT_EQ(g_heard[0].lparam, 2009);

    // A cancelled picker changes nothing and tells nobody.
    win32test::ScriptDialogs({});
    // The space key opens the picker as a click does. With no scripted handler it ends cancelled.
    win32test::PressKey(w, VK_SPACE);
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(w, kOxColorGet, 0, 0)), RGB(10, 20, 30));
    EXPECT_EQ(g_heard.size(), 1u);
}

TEST_F(ControlWindows, SharedTooltipGoesWithTheLastButton) {
    HWND a = Make(OxWindowClass::kColorButton, u"", 0, 1);
    HWND b = Make(OxWindowClass::kColorButton, u"", 0, 2);
    HWND tip = Ox_ColorButton::SharedTooltip();
    ASSERT_NE(tip, nullptr);
    // Each button adds one tool to the single shared tooltip. Destroying a button removes its
    // tool, and destroying the last button destroys the tooltip window itself.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
    DestroyWindow(a);
    EXPECT_EQ(Ox_ColorButton::SharedTooltip(), tip);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    DestroyWindow(b);
    EXPECT_EQ(Ox_ColorButton::SharedTooltip(), nullptr);
    EXPECT_FALSE(IsWindow(tip));
}

TEST_F(ControlWindows, LinkOpensItsMailTargetAsOneArgument) {
    // The text before '|' is shown, and the part after it is the target. kOxLinkSizeToText shrinks
    // the 200 × 40 window to the shown text's width plus 2.
    HWND w = Make(OxWindowClass::kUrlLink, u"Mail|a@b.com", kOxLinkSizeToText, 2090, 200, 40);
    auto* link = dynamic_cast<Ox_URLLink*>(Ox_Window::FromHandle(w));
    ASSERT_NE(link, nullptr);
    // Sized to the shown text plus 2 pixels.
    RECT client{}, text = link->TextRect();
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, text.right - text.left + 2);
    EXPECT_LT(client.right, 200);

    // The hand over the text, the arrow elsewhere.
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    win32test::CursorDescription cursor;
    ASSERT_TRUE(win32test::DescribeCursor(link->Cursor(), &cursor));
    EXPECT_EQ(cursor.module, OxResourceModule());
    EXPECT_EQ(cursor.id, 3);
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(client.right - 1, client.bottom - 1));
    ASSERT_TRUE(win32test::DescribeCursor(link->Cursor(), &cursor));
    EXPECT_EQ(cursor.module, nullptr);

    // A button press followed by a release over the text counts as one click. The opener receives
    // the whole "mailto:" target as its single argument.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    ASSERT_TRUE(win32test::WaitForOpeners(10000));
    auto log = win32test::ShellLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].argv, (std::vector<std::string>{"/bin/true", "mailto:a@b.com"}));

    // Painted in the hot-light colour.
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    win32test::Pixels p = win32test::WindowSurface(w);
    int hot = 0;
    // p.rgb holds 0xRRGGBB words while a COLORREF is 0x00BBGGRR, so each pixel is repacked through
    // RGB before it is compared with the hot-light colour.
    for (uint32_t rgb : p.rgb)
        hot += RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF) == GetHotLightColor();
    EXPECT_GT(hot, 0);
}

TEST_F(ControlWindows, CommandLinkTellsTheParentAndOpensNothing) {
    HWND w = Make(OxWindowClass::kUrlLink, u"Tell me more about plugins|http://h/", kOxLinkSizeToText | kOxLinkSendsCommand,
                  2090);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].msg, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(LOWORD(g_heard[0].wparam), 2090);
    // With kOxLinkSendsCommand, the click becomes a WM_COMMAND carrying the control id in the low
    // word of wParam, and no process is started.
    EXPECT_TRUE(win32test::ShellLog().empty());
}

}  // namespace
