/*
 * Exercises the window manager through its public calls: creation and destruction order, show
 * states, subclassing, creation failures, text and extra bytes, the parent tree, geometry,
 * cross-thread sends and posts, queue filtering, registered messages, timers and message-filter
 * hooks. Most tests register a class through TestClass, whose destructor unregisters it when the
 * test ends. Window procedures report what they see through file-level globals that the tests
 * reset before the steps they check. Each procedure and its globals sit next to the test that
 * reads them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"
#include "win32_testing.h"

namespace {

// One recorded message: the window it went to, its number, and which procedure saw it ("base" for
// LoggingProc, "sub" for SubclassProc), so the subclass test can check the order of the two.
struct Logged {
    HWND hwnd;
    UINT msg;
    std::string who;
};

// Appended in delivery order by both logging procedures; tests clear it so entries from earlier
// tests stay out of the counts.
std::vector<Logged> g_log;

// Only creation, size and destruction are logged, so the order test compares against a short fixed
// list.
bool Interesting(UINT msg) {
    return msg == WM_CREATE || msg == WM_SIZE || msg == WM_DESTROY || msg == WM_NCDESTROY;
}

// Logs before handing off to DefWindowProcW, so the entry precedes anything the default handling
// causes.
LRESULT LoggingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (Interesting(msg))
        g_log.push_back({hwnd, msg, "base"});
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registers a class for one test and unregisters it at the end.
struct TestClass {
    // Registers a Unicode class with only the procedure, extra window bytes, style and background
    // filled in; atom is 0 when registration fails, which tests check before creating windows.
    explicit TestClass(const std::u16string& name, WNDPROC proc, int extra = 0, UINT style = 0,
                       HBRUSH background = nullptr)
        : name(name) {
        WNDCLASSW wc{};
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.cbWndExtra = extra;
        wc.hbrBackground = background;
        // Points at the member rather than the parameter, so the registered name is the same
        // string the destructor later unregisters.
        wc.lpszClassName = this->name.c_str();
        atom = RegisterClassW(&wc);
    }
    // Unregisters with a null module, matching the null hInstance left in the class; this fails
    // while a window of the class is alive, so tests destroy their windows first.
    ~TestClass() { UnregisterClassW(name.c_str(), nullptr); }
    std::u16string name;
    ATOM atom;
};

// Dispatches every message already queued for this thread and returns once the queue is empty,
// never blocking as GetMessageW would.
void PumpPending() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The parent gets WM_CREATE and its first WM_SIZE during its own creation, each child during its
// own, and MoveWindow adds one WM_SIZE for the parent only. WM_DESTROY goes parent first then
// children in creation order, while WM_NCDESTROY reaches the children before the parent.
TEST(Window, CreateResizeDestroyFollowTheDocumentedOrder) {
    g_log.clear();
    TestClass cls(u"OrderTest", LoggingProc);
    ASSERT_NE(0, cls.atom);
    HWND parent = CreateWindowExW(0, u"OrderTest", u"parent", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent);
    HWND a = CreateWindowExW(0, u"OrderTest", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent,
                             reinterpret_cast<HMENU>(101), nullptr, nullptr);
    HWND b = CreateWindowExW(0, u"OrderTest", u"", WS_CHILD | WS_VISIBLE, 60, 0, 50, 50, parent,
                             reinterpret_cast<HMENU>(102), nullptr, nullptr);
    ASSERT_TRUE(a && b);
    // Resizing 300x200 to 400x300 produces the parent's second WM_SIZE; the children keep their
    // size and get none.
    MoveWindow(parent, 10, 10, 400, 300, TRUE);
    EXPECT_TRUE(DestroyWindow(parent));
    // Destroying the parent takes both children with it.
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(b));

    const std::vector<std::pair<HWND, UINT>> expected = {
        {parent, WM_CREATE}, {parent, WM_SIZE},   {a, WM_CREATE},       {a, WM_SIZE},
        {b, WM_CREATE},      {b, WM_SIZE},        {parent, WM_SIZE},    {parent, WM_DESTROY},
        {a, WM_DESTROY},     {b, WM_DESTROY},     {a, WM_NCDESTROY},    {b, WM_NCDESTROY},
        {parent, WM_NCDESTROY},
    };
    // Checking the exact size first makes a missing or extra message fail here instead of
    // misaligning the per-index comparisons.
    ASSERT_EQ(expected.size(), g_log.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Labels a failing comparison with its index in the expected list.
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].first, g_log[i].hwnd);
        EXPECT_EQ(expected[i].second, g_log[i].msg);
    }
}

// WM_SIZE wParam values in arrival order; cleared before each show command.
std::vector<WPARAM> g_size_types;

LRESULT SizeTypeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SIZE)
        g_size_types.push_back(wp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A host's main window is minimised and restored by its user: IsIconic and WM_SIZE follow the
// command; commands that only show keep the state, and a child is never minimised.
TEST(Window, MinimiseMaximiseAndRestoreFollowTheShowCommand) {
    TestClass cls(u"ShowStateTest", SizeTypeProc);
    HWND top = CreateWindowExW(0, u"ShowStateTest", u"top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                               nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExW(0, u"ShowStateTest", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(top && child);
    // Each row gives the show command, whether the window must be minimised afterwards, and the
    // single WM_SIZE type it must produce. Rows run in sequence on one window, so each starts from
    // the state the previous one left: SW_SHOW and SW_SHOWMINNOACTIVE on a window already
    // minimised change nothing and send no WM_SIZE.
    const struct {
        int cmd;
        bool iconic;
        WPARAM size;  // the WM_SIZE type sent, or -1 for none
    } kSteps[] = {
        {SW_MINIMIZE, true, SIZE_MINIMIZED},   {SW_SHOW, true, WPARAM(-1)},
        {SW_SHOWMINNOACTIVE, true, WPARAM(-1)}, {SW_RESTORE, false, SIZE_RESTORED},
        {SW_MAXIMIZE, false, SIZE_MAXIMIZED},  {SW_SHOWMINIMIZED, true, SIZE_MINIMIZED},
        {SW_SHOWNORMAL, false, SIZE_RESTORED},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.cmd);
        g_size_types.clear();
        ShowWindow(top, step.cmd);
        EXPECT_EQ(step.iconic, IsIconic(top) != FALSE);
        // -1 stands for no WM_SIZE, so it expects an empty list; any other value expects exactly
        // that one type, with no duplicates.
        EXPECT_EQ(step.size == WPARAM(-1) ? std::vector<WPARAM>{} : std::vector<WPARAM>{step.size}, g_size_types);
    }
    EXPECT_TRUE(IsWindowVisible(top));
    // No command shows a child minimised; IsIconic stays false for it.
    ShowWindow(child, SW_MINIMIZE);
    EXPECT_FALSE(IsIconic(child));
    DestroyWindow(top);
}

// Set from SetWindowLongPtrW's return value, the procedure it replaced.
WNDPROC g_base_proc;

// Logs first and then passes the message on through CallWindowProcW, so for one message the log
// holds "sub" before "base".
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (Interesting(msg))
        g_log.push_back({hwnd, msg, "sub"});
    return CallWindowProcW(g_base_proc, hwnd, msg, wp, lp);
}

TEST(Window, SubclassSeesMessagesFirstAndPassesThemOn) {
    g_log.clear();
    TestClass cls(u"SubclassTest", LoggingProc);
    HWND w = CreateWindowExW(0, u"SubclassTest", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(nullptr, w);
    g_base_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    // The old procedure returned is the class procedure, and GetWindowLongPtrW now reports the new
    // one.
    EXPECT_EQ(&LoggingProc, g_base_proc);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&SubclassProc), GetWindowLongPtrW(w, GWLP_WNDPROC));
    // Creation was logged by LoggingProc alone; clearing leaves only what the resize produces.
    g_log.clear();
    // Resizing to 120x90 without moving or reordering yields one logged message, WM_SIZE, seen by
    // both procedures in turn.
    SetWindowPos(w, nullptr, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(2u, g_log.size());
    EXPECT_EQ("sub", g_log[0].who);
    EXPECT_EQ(WM_SIZE, g_log[0].msg);
    EXPECT_EQ("base", g_log[1].who);
    EXPECT_EQ(WM_SIZE, g_log[1].msg);
    DestroyWindow(w);
}

// Returning -1 from WM_CREATE refuses creation, so CreateWindowExW must return null.
LRESULT CreateFailsProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE)
        return -1;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Three causes of a null handle: no class of that name, a procedure that refuses WM_CREATE, and a
// parent handle that names no window.
TEST(Window, CreationFailsForUnknownClassBadParentOrRefusedCreate) {
    TestClass cls(u"RefuseTest", CreateFailsProc);
    EXPECT_EQ(nullptr, CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                       nullptr));
    EXPECT_EQ(nullptr, CreateWindowExW(0, u"RefuseTest", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                       nullptr));
    // DefWindowProcW accepts creation, so only the parent argument makes the next call fail.
    TestClass ok(u"ParentTest", DefWindowProcW);
    EXPECT_EQ(nullptr, CreateWindowExW(0, u"ParentTest", u"", WS_CHILD, 0, 0, 1, 1,
                                       reinterpret_cast<HWND>(0x12345678), nullptr, nullptr, nullptr));
    // A class with live windows cannot be unregistered.
    HWND w = CreateWindowExW(0, u"ParentTest", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // The upper-case name still finds the class, yet unregistration fails because w is alive.
    EXPECT_FALSE(UnregisterClassW(u"PARENTTEST", nullptr));
    DestroyWindow(w);
}

// A title given to the narrow call as UTF-8 reads back as five UTF-16 units but seven bytes, since
// two characters take two bytes each. A four-byte buffer leaves room for three bytes, and the
// third would be half of a two-byte character, so the narrow copy stops at two.
TEST(Window, TextInBothWidthsAndExtraBytes) {
    // sizeof(void*) extra bytes form exactly one pointer-sized slot at index 0.
    TestClass cls(u"TextTest", DefWindowProcW, sizeof(void*));
    HWND w = CreateWindowExA(0, "TextTest", "Gr\xC3\xB6\xC3\x9F" "e", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    char16_t wide[16];
    EXPECT_EQ(5, GetWindowTextW(w, wide, 16));
    EXPECT_EQ(std::u16string(u"Gr\u00f6\u00dfe"), wide);
    EXPECT_EQ(5, GetWindowTextLengthW(w));
    EXPECT_EQ(7, GetWindowTextLengthA(w));
    char narrow[4];
    EXPECT_EQ(2, GetWindowTextA(w, narrow, 4));  // "Gr" and not half of the next character
    EXPECT_STREQ("Gr", narrow);
    EXPECT_TRUE(SetWindowTextW(w, u"abc"));
    char back[8];
    EXPECT_EQ(3, GetWindowTextA(w, back, 8));
    EXPECT_STREQ("abc", back);

    int anchor = 0;
    // Extra bytes start zeroed, so the first set returns a previous value of 0; index 1 runs past
    // the end of the slot and index 8 lies beyond it, so both calls fail with 0.
    EXPECT_EQ(0, SetWindowLongPtrW(w, 0, reinterpret_cast<LONG_PTR>(&anchor)));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&anchor), GetWindowLongPtrW(w, 0));
    EXPECT_EQ(0, SetWindowLongPtrW(w, 1, 5));  // past the extra bytes
    EXPECT_EQ(0, GetWindowLongPtrW(w, 8));
    // GWLP_USERDATA is kept apart from the extra bytes; its first set also returns the old value
    // 0.
    EXPECT_EQ(0, SetWindowLongPtrW(w, GWLP_USERDATA, 77));
    EXPECT_EQ(77, GetWindowLongPtrW(w, GWLP_USERDATA));
    DestroyWindow(w);
}

// c1 and c2 are children of top with ids 1 and 2, and g1 is a child of c1 with id 3. GW_CHILD must
// give the first child created and GW_HWNDNEXT the next, and EnumChildWindows must walk depth
// first, visiting g1 right after c1 and before c2.
TEST(Window, HierarchyIdsAndEnumeration) {
    TestClass cls(u"TreeTest", DefWindowProcW);
    HWND top = CreateWindowExW(0, u"TreeTest", u"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND c1 = CreateWindowExW(0, u"TreeTest", u"", WS_CHILD, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(1),
                              nullptr, nullptr);
    HWND c2 = CreateWindowExW(0, u"TreeTest", u"", WS_CHILD, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(2),
                              nullptr, nullptr);
    HWND g1 = CreateWindowExW(0, u"TreeTest", u"", WS_CHILD, 0, 0, 5, 5, c1, reinterpret_cast<HMENU>(3),
                              nullptr, nullptr);
    EXPECT_EQ(top, GetParent(c1));
    EXPECT_EQ(c1, GetParent(g1));
    EXPECT_EQ(nullptr, GetParent(top));
    EXPECT_EQ(c2, GetDlgItem(top, 2));
    EXPECT_EQ(3, GetDlgCtrlID(g1));
    // GA_ROOT climbs from the grandchild to the top-level window.
    EXPECT_EQ(top, GetAncestor(g1, GA_ROOT));
    EXPECT_TRUE(IsChild(top, g1));
    EXPECT_EQ(c1, GetWindow(top, GW_CHILD));
    EXPECT_EQ(c2, GetWindow(c1, GW_HWNDNEXT));
    std::vector<HWND> seen;
    // The lambda captures nothing, so it converts to a function pointer; the vector travels
    // through LPARAM, and returning TRUE keeps the enumeration going.
    EnumChildWindows(
        top,
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ((std::vector<HWND>{c1, g1, c2}), seen);
    DestroyWindow(top);
}

// Tracking limits LimitProc copies into WM_GETMINMAXINFO; set before the window is created.
MINMAXINFO g_limits;

// Overwrites only the two tracking sizes, leaving the rest of MINMAXINFO as the caller filled it.
LRESULT LimitProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_GETMINMAXINFO) {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        mmi->ptMaxTrackSize = g_limits.ptMaxTrackSize;
        mmi->ptMinTrackSize = g_limits.ptMinTrackSize;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(Window, GeometryFollowsFrameAndTrackingLimits) {
    TestClass cls(u"GeometryTest", LimitProc);
    g_limits.ptMaxTrackSize = POINT{300, 200};
    g_limits.ptMinTrackSize = POINT{50, 40};
    RECT want{0, 0, 200, 100};
    // Grows the 200x100 client rectangle to the window size the WS_OVERLAPPEDWINDOW frame needs,
    // so the window's client area comes out at exactly 200x100.
    ASSERT_TRUE(AdjustWindowRectEx(&want, WS_OVERLAPPEDWINDOW, FALSE, 0));
    HWND w = CreateWindowExW(0, u"GeometryTest", u"", WS_OVERLAPPEDWINDOW, 100, 50, want.right - want.left,
                             want.bottom - want.top, nullptr, nullptr, nullptr, nullptr);
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(200, client.right);
    EXPECT_EQ(100, client.bottom);
    // A 500x500 request is clamped to the 300x200 maximum, and the later 10x10 to the 50x40
    // minimum; the limits apply to the whole window rectangle.
    MoveWindow(w, 100, 50, 500, 500, TRUE);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(300, r.right - r.left);
    EXPECT_EQ(200, r.bottom - r.top);
    MoveWindow(w, 100, 50, 10, 10, TRUE);
    GetWindowRect(w, &r);
    EXPECT_EQ(50, r.right - r.left);
    EXPECT_EQ(40, r.bottom - r.top);

    // WS_BORDER gives the child a one-pixel frame, so its client origin sits at (5+1, 7+1) in the
    // parent's client area.
    HWND child = CreateWindowExW(0, u"GeometryTest", u"", WS_CHILD | WS_BORDER, 5, 7, 20, 20, w, nullptr,
                                 nullptr, nullptr);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    POINT parent_origin{0, 0};
    ClientToScreen(w, &parent_origin);
    EXPECT_EQ(parent_origin.x + 5 + 1, p.x);  // child position plus its one-pixel border
    EXPECT_EQ(parent_origin.y + 7 + 1, p.y);
    // Converting back to the child's client coordinates lands on the origin.
    ScreenToClient(child, &p);
    EXPECT_EQ(0, p.x);
    EXPECT_EQ(0, p.y);
    DestroyWindow(w);
}

// ---- Messages ------------------------------------------------------------------------------------

std::atomic<DWORD> g_handled_on{0};

// WM_USER+1 records the thread running the procedure and answers 42; WM_USER+2 ends the owner's
// loop with exit code 7.
LRESULT ThreadProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_USER + 1) {
        g_handled_on = GetCurrentThreadId();
        return 42;
    }
    if (msg == WM_USER + 2) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The worker sends to a window the main thread owns, so the procedure runs on the main thread
// while it waits in GetMessageW, and SendMessageW returns only afterwards. The worker then posts
// WM_USER+2, whose PostQuitMessage(7) makes GetMessageW return 0 with 7 in wParam.
TEST(Messages, SendFromWorkerWaitsForOwnerThread) {
    TestClass cls(u"ThreadTest", ThreadProc);
    HWND w = CreateWindowExW(0, u"ThreadTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    DWORD main_id = GetCurrentThreadId();
    g_handled_on = 0;
    std::atomic<LRESULT> answer{0};
    std::atomic<DWORD> seen_before_return{0};
    std::thread worker([&] {
        answer = SendMessageW(w, WM_USER + 1, 0, 0);
        seen_before_return = g_handled_on.load();
        PostMessageW(w, WM_USER + 2, 0, 0);
    });
    MSG msg;
    int result;
    while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0)
        DispatchMessageW(&msg);
    // Joined before the checks so the atomics hold the worker's final values.
    worker.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(7u, msg.wParam);
    EXPECT_EQ(42, answer.load());
    EXPECT_EQ(main_id, seen_before_return.load());
    DestroyWindow(w);
}

// The main thread joins without pumping, so the 20 ms send is never handled and must return 0; ok
// starts at 1 so a send that never returns a value also fails.
TEST(Messages, SendTimeoutGivesUpOnABusyThread) {
    TestClass cls(u"TimeoutTest", DefWindowProcW);
    HWND w = CreateWindowExW(0, u"TimeoutTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::atomic<LRESULT> ok{1};
    std::thread worker([&] {
        DWORD_PTR r = 0;
        ok = SendMessageTimeoutW(w, WM_USER, 0, 0, SMTO_NORMAL, 20, &r);
    });
    worker.join();  // this thread never pumps, so the send must time out
    EXPECT_EQ(0, ok.load());
    PumpPending();  // nothing is left queued for a later loop
    DestroyWindow(w);
}

// A message queued for the window is discarded when the window is destroyed; posting to the stale
// handle fails, as does posting to a handle that never named a window.
TEST(Messages, PostToDestroyedWindowFailsAndQueuedOnesAreDropped) {
    TestClass cls(u"PostTest", DefWindowProcW);
    HWND w = CreateWindowExW(0, u"PostTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(PostMessageW(w, WM_USER, 1, 2));
    DestroyWindow(w);
    EXPECT_FALSE(PostMessageW(w, WM_USER, 1, 2));
    MSG msg;
    // The filter covers only WM_USER, so any leftover from the first post would show up here.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0xDEADBEEF), WM_USER, 0, 0));
}

TEST(Messages, PeekFiltersByRangeAndKeepsOrder) {
    TestClass cls(u"FilterTest", DefWindowProcW);
    HWND w = CreateWindowExW(0, u"FilterTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Two window messages and one thread message, posted in that order and told apart by wParam 1,
    // 2 and 3.
    PostMessageW(w, WM_USER + 5, 1, 0);
    PostMessageW(w, WM_USER + 9, 2, 0);
    PostMessageW(nullptr, WM_USER + 5, 3, 0);
    MSG msg;
    // PM_NOREMOVE with a range of just WM_USER+9 skips the earlier WM_USER+5 and leaves message 2
    // queued.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 9, WM_USER + 9, PM_NOREMOVE));
    EXPECT_EQ(2u, msg.wParam);
    // An hwnd of -1 selects messages posted with a null window, so only message 3 qualifies.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(3u, msg.wParam);  // thread messages only
    // Filtered on w, messages 1 and 2 come out in posting order, 2 still present after the earlier
    // peek.
    ASSERT_TRUE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(1u, msg.wParam);
    ASSERT_TRUE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(2u, msg.wParam);
    EXPECT_FALSE(PeekMessageW(&msg, w, WM_USER, WM_USER + 100, PM_REMOVE));
    DestroyWindow(w);
}

// A name gets one number in 0xC000..0xFFFF whatever the case or width of the call, another name
// gets a different number, and an empty name is refused with 0.
TEST(Messages, RegisteredMessagesShareNumbersByName) {
    UINT a = RegisterWindowMessageA("3D Identify Message");
    UINT b = RegisterWindowMessageW(u"3d identify message");
    UINT c = RegisterWindowMessageA("3D copy message");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(0u, RegisterWindowMessageA(""));
}

// ---- Timers --------------------------------------------------------------------------------------

int g_ticks;

LRESULT TimerProcWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == 7)
        ++g_ticks;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Dispatch counts ticks of a 5 ms timer until three; the five-second deadline turns a timer that
// never fires into a failure instead of a hang, though it is only checked between messages.
TEST(Timers, WindowTimerTicksWhileLoopRunsAndNeverPilesUp) {
    TestClass cls(u"TimerTest", TimerProcWindow);
    HWND w = CreateWindowExW(0, u"TimerTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    g_ticks = 0;
    // A window timer's SetTimer returns the id it was given.
    ASSERT_EQ(7u, SetTimer(w, 7, 5, nullptr));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    MSG msg;
    while (g_ticks < 3 && std::chrono::steady_clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0))
        DispatchMessageW(&msg);
    EXPECT_EQ(3, g_ticks);

    // Not pumping for a while leaves one WM_TIMER waiting, not one per period.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // 60 ms span twelve 5 ms periods, yet only one WM_TIMER may be waiting.
    int waiting = 0;
    while (PeekMessageW(&msg, w, WM_TIMER, WM_TIMER, PM_REMOVE))
        ++waiting;
    EXPECT_EQ(1, waiting);

    // The second KillTimer fails because the timer is gone, and 20 ms later no WM_TIMER may have
    // arrived.
    EXPECT_TRUE(KillTimer(w, 7));
    EXPECT_FALSE(KillTimer(w, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(PeekMessageW(&msg, w, WM_TIMER, WM_TIMER, PM_REMOVE));
    DestroyWindow(w);
}

// Incremented on the worker and read on the main thread, hence atomic.
std::atomic<int> g_thread_ticks;

// The TIMERPROC passed to SetTimer; dispatching the thread timer's WM_TIMER calls it.
void CountTick(HWND, UINT, UINT_PTR, DWORD) {
    ++g_thread_ticks;
}

// A thread timer (no window) ticks through the worker's own loop; the main thread waits for two
// ticks, then stops the worker with a thread message.
TEST(Timers, ThreadTimerOnAWorkerEndsOnAThreadMessage) {
    g_thread_ticks = 0;
    std::atomic<DWORD> worker_id{0};
    std::thread worker([&] {
        // With no window and id 0, SetTimer chooses the id, kept for KillTimer.
        UINT_PTR id = SetTimer(nullptr, 0, 5, CountTick);
        // Published only after SetTimer, so once the main thread sees it the timer is set.
        worker_id = GetCurrentThreadId();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0)) {
            // The stop message has no window, so it is checked before dispatch.
            if (msg.message == WM_USER + 1)
                break;
            DispatchMessageW(&msg);
        }
        KillTimer(nullptr, id);
    });
    // PostThreadMessageW needs the worker's id, so wait until it is published.
    while (!worker_id)
        std::this_thread::yield();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_thread_ticks < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(PostThreadMessageW(worker_id, WM_USER + 1, 0, 0));
    worker.join();
    EXPECT_GE(g_thread_ticks.load(), 2);
    // After the join the thread no longer exists, so posting to its id fails.
    EXPECT_FALSE(PostThreadMessageW(worker_id, WM_USER + 1, 0, 0));  // the thread is gone
}

// ---- Message-filter hooks ------------------------------------------------------------------------

std::vector<UINT> g_filtered;

// Records messages seen for menu filtering, then turns a right-arrow key press into WM_CANCELMODE
// by writing through the MSG pointer and returns 0 without calling the next hook; other messages
// go on down the chain.
LRESULT FilterHook(int code, WPARAM wp, LPARAM lp) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (code == MSGF_MENU)
        g_filtered.push_back(msg->message);
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RIGHT) {
        msg->message = WM_CANCELMODE;
        return 0;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(Hooks, MessageFilterSeesAndMayRewriteMessages) {
    g_filtered.clear();
    // Installed for this thread only; a request for another hook kind across all threads is
    // refused with null.
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, FilterHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    EXPECT_EQ(nullptr, SetWindowsHookExW(4 /* another kind */, FilterHook, nullptr, 0));
    MSG msg{nullptr, WM_KEYDOWN, VK_RIGHT, 0, 0, {}};
    // CallMsgFilterW returns FALSE because the hook returned 0, yet the caller's MSG now carries
    // WM_CANCELMODE.
    EXPECT_FALSE(CallMsgFilterW(&msg, MSGF_MENU));
    EXPECT_EQ(WM_CANCELMODE, msg.message);
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    MSG other{nullptr, WM_KEYDOWN, VK_LEFT, 0, 0, {}};
    // With the hook removed nothing runs, so the left-arrow message is neither recorded nor
    // changed and g_filtered keeps its one entry.
    EXPECT_FALSE(CallMsgFilterW(&other, MSGF_MENU));
    EXPECT_EQ((std::vector<UINT>{WM_KEYDOWN}), g_filtered);
}

}  // namespace
