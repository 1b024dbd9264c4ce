// The window framework: message dispatch of the bound object, its lifetime with the window,
// scroll bars, path macros and the help notice.
#include "ox_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ox_help.h"
#include "ox_plugins.h"
#include "ox_sheet.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// What the probe object saw; it outlives the object so tests can look after the window is gone.
struct ProbeLog {
    // One entry per routed call in arrival order: "command ID CODE" from OnCommand, "ldown X Y"
    // from OnLButtonDown.
    std::vector<std::string> calls;
    // What CanClose answers; tests set 0 to make WM_CLOSE be refused and WM_QUERYENDSESSION answer
    // 0.
    int canClose = 1;
    int destroyed = 0;
    int scrollChanged = 0;
    std::vector<int> scrolled;  // steps handed to OnScrolled
    // Stays 0 unless OnCopyMessage ran, which is how the cross-thread test proves the lParam was
    // never handed on.
    LPARAM copyRequest = 0;
} g_probe;

// Records each override the framework calls into g_probe instead of acting on it, so tests see
// which messages reached the bound object; the destructor's count shows the object dies exactly
// once with its window.
class Probe : public Ox_Window {
public:
    using Ox_Window::Ox_Window;
    ~Probe() override { ++g_probe.destroyed; }
    void OnCommand(int id, LPARAM, int code) override {
        g_probe.calls.push_back("command " + std::to_string(id) + " " + std::to_string(code));
    }
    void OnLButtonDown(WPARAM, int x, int y) override {
        g_probe.calls.push_back("ldown " + std::to_string(x) + " " + std::to_string(y));
    }
    int CanClose() override { return g_probe.canClose; }
    LRESULT OnCopyMessage(LPARAM request) override {
        g_probe.copyRequest = request;
        // 5 is an arbitrary marker so a test can tell that the copy message's result came from
        // this override.
        return 5;
    }
    // Records the horizontal step when one is given, otherwise the vertical one.
    void OnScrolled(const int* dx, const int* dy) override { g_probe.scrolled.push_back(dx ? *dx : *dy); }
    void OnScrollChanged() override { ++g_probe.scrollChanged; }
};

// Installed for the toolbar class in SetUp, so each new toolbar window gets a fresh Probe bound to
// its handle; the creation record is ignored.
Ox_Window* MakeProbe(HWND window, const CREATESTRUCTW*) { return new Probe(window); }

std::vector<std::string> g_pluginCalls;
// In-process plug-in entry point: only command 7 is logged, with p2 printed as the command id and
// p1 as whether a window came with it; every command answers 0.
intptr_t RecordCommands(int command, void* p1, void* p2) {
    if (command == 7)
        g_pluginCalls.push_back("7 " + std::to_string(reinterpret_cast<intptr_t>(p2)) + " " +
                                (p1 ? "window" : "null"));
    return 0;
}

class Windows : public shelltest::PluginFolderTest {
protected:
    // g_probe and g_pluginCalls are globals that outlive each test, so they are reset here before
    // the Probe factory is installed.
    void SetUp() override {
        shelltest::PluginFolderTest::SetUp();
        g_probe = ProbeLog{};
        g_pluginCalls.clear();
        OxSetWindowFactory(OxWindowClass::kToolbar, MakeProbe);
    }
    void TearDown() override {
        // The factory and in-process plug-in are removed before the base tear-down so no later
        // test gets Probe objects or a stale callback.
        OxSetWindowFactory(OxWindowClass::kToolbar, nullptr);
        RemoveInProcessPlugin(RecordCommands);
        shelltest::PluginFolderTest::TearDown();
    }
    // Registered in the engine module so the framework's window procedure runs and binds an object
    // to the new window.
    HWND Make(OxWindowClass cls, int width = 200, int height = 100) {
        return CreateWindowExW(0, OxWindowClassName(cls), u"", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                               nullptr, OxEngineModule(), nullptr);
    }
};

TEST_F(Windows, CommandIdsGoToPluginsOnCommandOrTheDefault) {
    AddPlugin(TESTFMT_PLUGIN, "t", "");
    ASSERT_NE(Start(), nullptr);
    ASSERT_EQ(AddInProcessPlugin(RecordCommands), 1);
    HWND w = Make(OxWindowClass::kToolbar);
    ASSERT_NE(w, nullptr);
    // The ids bracket each range edge: 14000 and 16383 go only to plug-ins; 13999, 100, 31200 and
    // 31999 go to OnCommand; 99, 16384 and 32000 reach neither.
    for (int id : {14000, 16383, 13999, 100, 31200, 31999, 16384, 99, 32000})
        SendMessageW(w, WM_COMMAND, MAKEWPARAM(id, 3), 0);
    EXPECT_EQ(g_pluginCalls, (std::vector<std::string>{"7 14000 window", "7 16383 window"}));
    EXPECT_EQ(g_probe.calls, (std::vector<std::string>{"command 13999 3", "command 100 3", "command 31200 3",
                                                       "command 31999 3"}));
    std::vector<int> received = Received("t");
    // The format plug-in "t" sees command 7 twice as well, once for each plug-in id.
    EXPECT_EQ(std::count(received.begin(), received.end(), 7), 2);
    DestroyWindow(w);
}

TEST_F(Windows, RegisteredMessagesAnswerTheObject) {
    ASSERT_NE(Start(), nullptr);
    HWND w = Make(OxWindowClass::kToolbar);
    Ox_Window* object = Ox_Window::FromHandle(w);
    ASSERT_NE(object, nullptr);
    // The identify message answers with the bound object's address, the same pointer FromHandle
    // gives.
    EXPECT_EQ(SendMessageW(w, RegisterWindowMessageW(u"3D Identify Message"), 0, 0), reinterpret_cast<LRESULT>(object));
    ox_COPYREQUEST request{};
    EXPECT_EQ(SendMessageW(w, RegisterWindowMessageW(kOxCopyMessageName), 0, reinterpret_cast<LPARAM>(&request)), 5);
    EXPECT_EQ(g_probe.copyRequest, reinterpret_cast<LPARAM>(&request));
    // A window of another class has no object behind it.
    HWND other = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Ox_Window::FromHandle(other), nullptr);
    DestroyWindow(other);
    DestroyWindow(w);
}

// A peer process's send reaches the window through another thread; it must neither learn the
// object's address nor have its lParam read as a record here.
TEST_F(Windows, RegisteredMessagesFromAnotherThreadGetNothing) {
    ASSERT_NE(Start(), nullptr);
    HWND w = Make(OxWindowClass::kToolbar);
    const UINT identify = RegisterWindowMessageW(u"3D Identify Message");
    const UINT copy = RegisterWindowMessageW(kOxCopyMessageName);
    std::atomic<int> done{0};
    LRESULT answers[3] = {-1, -1, -1};
    std::thread sender([&] {
        answers[0] = SendMessageW(w, identify, 0, 0);
        answers[1] = SendMessageW(w, copy, 0, static_cast<LPARAM>(0x1234));  // no record of ours
        answers[2] = SendMessageW(w, WM_QUERYENDSESSION, 0, 0);              // ordinary messages still answer
        done = 1;
    });
    // Peeking lets the other thread's sent messages be dispatched to this thread's window
    // procedure; without the loop the sender's SendMessageW would block and done would never be
    // set.
    while (!done) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_EQ(answers[0], 0);
    EXPECT_EQ(answers[1], 0);
    EXPECT_EQ(answers[2], 1);
    EXPECT_EQ(g_probe.copyRequest, 0) << "the record was never handed on";
    // Back on the owning thread identify answers again, so the refusal depends on the sending
    // thread, not on a lasting state.
    EXPECT_EQ(SendMessageW(w, identify, 0, 0), reinterpret_cast<LRESULT>(Ox_Window::FromHandle(w)));
    DestroyWindow(w);
}

TEST_F(Windows, CloseIsRefusedWhileTheObjectSaysNoAndTheObjectDiesOnce) {
    ASSERT_NE(Start(), nullptr);
    HWND w = Make(OxWindowClass::kToolbar);
    g_probe.canClose = 0;
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(w));
    // WM_QUERYENDSESSION answers with CanClose's value: 0 here, 1 after the flag is raised.
    EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, 0), 0);
    g_probe.canClose = 1;
    EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, 0), 1);
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
    // Only the accepted close destroyed the window, and the object was deleted exactly once.
    EXPECT_EQ(g_probe.destroyed, 1);
}

TEST_F(Windows, MouseMessagesCarrySignedClientCoordinatesAndTakeTheFocus) {
    ASSERT_NE(Start(), nullptr);
    HWND w = Make(OxWindowClass::kToolbar);
    // -3 travels as the low word 0xFFFD; expecting "ldown -3 7" shows the framework sign-extends
    // it instead of reading 65533.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-3), 7));
    EXPECT_EQ(g_probe.calls, (std::vector<std::string>{"ldown -3 7"}));
    EXPECT_EQ(GetFocus(), w);
    DestroyWindow(w);
}

WNDPROC g_classProc = nullptr;
// Forwards every message to the procedure that was in place before, so the framework's own
// procedure still handles everything after the subclass.
LRESULT Subclass(HWND w, UINT msg, WPARAM wparam, LPARAM lparam) {
    return CallWindowProcW(g_classProc, w, msg, wparam, lparam);
}

TEST_F(Windows, SubclassedWindowStillReachesItsObject) {
    ASSERT_NE(Start(), nullptr);
    HWND w = Make(OxWindowClass::kToolbar);
    // SetWindowLongPtrW returns the previous procedure, which Subclass needs before the first
    // message below reaches it.
    g_classProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(500, 0), 0);
    EXPECT_EQ(g_probe.calls, (std::vector<std::string>{"command 500 0"}));
    DestroyWindow(w);
    // Destruction still reaches the object through the subclass, deleting it once.
    EXPECT_EQ(g_probe.destroyed, 1);
}

TEST_F(Windows, EveryClassMakesAPlainObjectUntilItsPartIsInstalled) {
    ASSERT_NE(Start(), nullptr);
    for (int i = 0; i < static_cast<int>(OxWindowClass::kCount); ++i) {
        auto cls = static_cast<OxWindowClass>(i);
        // kTop is skipped because start-up has already bound its own object to that class.
        if (cls == OxWindowClass::kTop)
            continue;  // start-up installs the top window's own object
        SCOPED_TRACE(OxToAnsi(OxWindowClassName(cls)));
        HWND w = Make(cls);
        ASSERT_NE(w, nullptr);
        Ox_Window* object = Ox_Window::FromHandle(w);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetHwnd(), w);
        // The play bar answers for its own buttons (enabled: 0).
        EXPECT_EQ(object->QueryCommand(1), cls == OxWindowClass::kAnimate ? 0 : 2);
        DestroyWindow(w);
    }
}

TEST_F(Windows, CustomCursorIsLoadedOnceAndShownOverTheClientArea) {
    ASSERT_NE(Start(), nullptr);
    HWND w = Make(OxWindowClass::kToolbar);
    Ox_Window* object = Ox_Window::FromHandle(w);
    // The first call loads and reports a change (1); the same resource again reports none (0).
    EXPECT_EQ(object->SetCursorResource(nullptr, IDC_CROSS), 1);
    EXPECT_EQ(object->SetCursorResource(nullptr, IDC_CROSS), 0);
    ASSERT_NE(object->Cursor(), nullptr);
    // Clearing the cursor first makes GetCursor below show only what the WM_SETCURSOR handler set.
    SetCursor(nullptr);
    EXPECT_EQ(SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), HTCLIENT), 0);
    EXPECT_EQ(GetCursor(), object->Cursor());
    // A null resource drops the custom cursor and counts as a change.
    EXPECT_EQ(object->SetCursorResource(nullptr, nullptr), 1);
    EXPECT_EQ(object->Cursor(), nullptr);
    DestroyWindow(w);
}

// A vertical bar over [0, 100] with 10-pixel units in a window whose client area is 50 pixels high.
class ScrollBars : public Windows {
protected:
    void SetUp() override {
        Windows::SetUp();
        ASSERT_NE(Start(), nullptr);
        // WS_POPUP has no caption or border, so the 50-pixel height is the whole client area the
        // visible-units count uses.
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kToolbar), u"", WS_POPUP, 0, 0, 80, 50,
                                  nullptr, nullptr, OxEngineModule(), nullptr);
        object_ = Ox_Window::FromHandle(window_);
        object_->vScroll = new TScrollBar;
        // Range 0 to 100 in units of 10 pixels on the vertical axis.
        object_->vScroll->Attach(object_, 0, 100, 10, /*vertical=*/true);
    }
    void TearDown() override {
        DestroyWindow(window_);
        Windows::TearDown();
    }
    // The thumb position rides in the high word of wParam; a null control means the window's own
    // bar.
    void Scroll(int code, int thumb = 0, HWND control = nullptr) {
        SendMessageW(window_, WM_VSCROLL, MAKEWPARAM(code, thumb), reinterpret_cast<LPARAM>(control));
    }
    HWND window_ = nullptr;
    Ox_Window* object_ = nullptr;
};

TEST_F(ScrollBars, CodesMoveWithinTheirLimits) {
    TScrollBar& bar = *object_->vScroll;
    ASSERT_EQ(bar.VisibleUnits(), 4);  // (50 + 1) / 10 = 5, less one
    const struct {
        const char* what;
        int start, code, thumb, expected;
    } kCases[] = {
        {"line down", 0, SB_LINEDOWN, 0, 1},
        {"line down stops at maximum - visible + 1", 97, SB_LINEDOWN, 0, 97},
        {"line up stops at the minimum", 0, SB_LINEUP, 0, 0},
        {"thumb", 0, SB_THUMBPOSITION, 42, 42},
        {"top", 50, SB_TOP, 0, 0},
        {"bottom goes to the maximum itself", 0, SB_BOTTOM, 0, 100},
        {"unknown code keeps the position", 30, SB_ENDSCROLL, 0, 30},
    };
    // Each case sets its start without scrolling the contents, so only the scroll code's effect is
    // measured; 97 is 100 - 4 + 1.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        bar.SetPos(c.start, /*scrollContents=*/false);
        Scroll(c.code, c.thumb);
        EXPECT_EQ(bar.GetPos(), c.expected);
    }
}

TEST_F(ScrollBars, MovesTellTheOwnerAndControlMessagesAreIgnored) {
    TScrollBar& bar = *object_->vScroll;
    int changes = g_probe.scrollChanged;  // showing the bar resizes the client area once
    Scroll(SB_LINEDOWN);
    // One line down scrolls by one 10-pixel unit, handed on as -10.
    EXPECT_EQ(g_probe.scrolled, (std::vector<int>{-10}));
    EXPECT_EQ(g_probe.scrollChanged, changes + 1);
    Scroll(SB_THUMBTRACK, 5);
    EXPECT_EQ(bar.GetPos(), 5);
    EXPECT_EQ(g_probe.scrollChanged, changes + 1);  // tracking does not count as a change
    // A real scroll-bar control's message names that control in lParam, so the window's own bar
    // ignores it and stays at 5.
    HWND control = CreateWindowExW(0, u"SCROLLBAR", u"", WS_CHILD, 0, 0, 10, 10, window_, nullptr, nullptr, nullptr);
    Scroll(SB_BOTTOM, 0, control);
    EXPECT_EQ(bar.GetPos(), 5);
    // ClampPos keeps to [0, 97], the same top limit as line down.
    EXPECT_EQ(bar.ClampPos(1000), 97);
    EXPECT_EQ(bar.ClampPos(-5), 0);
}

TEST(PathMacros, ExpandTheLeadingMacroOnly) {
    std::u16string folder = OxModuleFolder(OxEngineModule());
    ASSERT_FALSE(folder.empty());
    std::u16string out;
    // The separator after the macro is absorbed, since the expected result is the folder followed
    // directly by x.chm.
    EXPECT_EQ(OxExpandPathMacros(u"($app)\\x.chm", &out), 1);
    EXPECT_EQ(out, folder + u"x.chm");
    // Macro names match without regard to case; ($PLUGINS) expands to the folder plus "plugins/".
    EXPECT_EQ(OxExpandPathMacros(u"($PLUGINS)a.oxd", &out), 1);
    EXPECT_EQ(out, folder + u"plugins/a.oxd");
    // A macro that is not at the start is left alone: the answer is 0 and the text is copied
    // through unchanged.
    EXPECT_EQ(OxExpandPathMacros(u"docs/($app)x", &out), 0);
    EXPECT_EQ(out, u"docs/($app)x");
}

TEST_F(Windows, CdRomMacroComesFromTheFoldersSetting) {
    // The output starts as "stale" to show that an unset CdRom setting clears it as well as
    // answering 0.
    std::u16string out = u"stale";
    EXPECT_EQ(OxExpandPathMacros(u"($CDROM)x", &out), 0);
    EXPECT_EQ(out, u"");
    ASSERT_TRUE(SettingsWriteStringW("Folders", "CdRom", u"/media/cd/"));
    // The lower-case macro matches the setting too, and its trailing backslash is absorbed.
    EXPECT_EQ(OxExpandPathMacros(u"($cdrom)\\x", &out), 1);
    EXPECT_EQ(out, u"/media/cd/x");
}

TEST_F(Windows, MissingHelpLibraryShowsTheNoticeOnce) {
    ASSERT_NE(Start(), nullptr);
    win32test::ClearDialogLog();
    // Three calls with different topics and help files still produce a single notice dialog.
    OxShowHelp(u"intro.htm", 0, nullptr);
    OxShowHelp(u"intro.htm", 0, u"($app)other.chm");
    OxShowHelp(nullptr, -1, nullptr);
    auto log = win32test::DialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].templateName, "#37");
}

// Four equal 10-pixel quarters across the 40-pixel width, filling rows 1 and 2 only; rows 0 and 3
// must stay black.
TEST(Bands, QuartersInTheirColours) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(GetDC(nullptr), 40, 4);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Filling with black first makes any pixel the bands did not touch read RGB(0, 0, 0).
    PatBlt(dc, 0, 0, 40, 4, BLACKNESS);
    OxDrawBands(dc, 0, 1, 40, 2);
    const COLORREF kBand[4] = {RGB(219, 49, 49), RGB(227, 71, 42), RGB(236, 94, 35), RGB(245, 117, 28)};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        // The first and last column of each quarter are checked on both filled rows, so each band
        // has its full width.
        EXPECT_EQ(GetPixel(dc, q * 10, 1), kBand[q]);
        EXPECT_EQ(GetPixel(dc, q * 10 + 9, 2), kBand[q]);
        EXPECT_EQ(GetPixel(dc, q * 10, 0), RGB(0, 0, 0));
        EXPECT_EQ(GetPixel(dc, q * 10, 3), RGB(0, 0, 0));
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace
