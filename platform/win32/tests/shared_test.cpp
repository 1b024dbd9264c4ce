// One window system per process: windows, menus, timers and handles made through one module are the
// same objects in every other.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>

#include "windows.h"

namespace {

// The type F must match the export, because nothing checks it. A name the module lacks yields
// null.
template <typename F>
F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

class SharedWindowsTest : public ::testing::Test {
protected:
    // Both libraries are loaded anew for each test. Their paths come from the CORVANE_TEST_ALPHA
    // and CORVANE_TEST_BETA macros.
    void SetUp() override {
        alpha_ = LoadLibraryA(CORVANE_TEST_ALPHA);
        beta_ = LoadLibraryA(CORVANE_TEST_BETA);
        ASSERT_NE(nullptr, alpha_);
        ASSERT_NE(nullptr, beta_);
    }
    // Windows are destroyed before the libraries are freed. A's windows run AlphaProc from A's
    // code, so freeing first would leave them with a procedure in unloaded code.
    void TearDown() override {
        for (HWND hwnd : made_)
            DestroyWindow(hwnd);
        FreeLibrary(beta_);
        FreeLibrary(alpha_);
    }

    HMODULE alpha_ = nullptr;
    HMODULE beta_ = nullptr;
    // Holds every window a test creates, so TearDown can destroy each one.
    std::vector<HWND> made_;
};

}  // namespace

TEST_F(SharedWindowsTest, WindowsMenusAndTimersOfOneLibraryServeAnother) {
    HWND alpha = Entry<HWND (*)()>(alpha_, "AlphaCreateWindow")();
    ASSERT_NE(nullptr, alpha);
    made_.push_back(alpha);
    HMENU menu = Entry<HMENU (*)()>(alpha_, "AlphaCreateMenu")();

    EXPECT_EQ(1, Entry<int (*)(HWND)>(beta_, "BetaIsWindow")(alpha));
    EXPECT_EQ(1, Entry<int (*)(HMENU)>(beta_, "BetaIsMenu")(menu));
    // The same checks, made directly from the test executable, a third module.
    EXPECT_EQ(TRUE, IsWindow(alpha));
    EXPECT_EQ(TRUE, IsMenu(menu));
    char text[32] = {};
    // The length returned excludes the terminator: "alpha" gives 5.
    EXPECT_EQ(5, Entry<int (*)(HWND, char*, int)>(beta_, "BetaWindowText")(alpha, text, sizeof text));
    EXPECT_STREQ("alpha", text);
    GetWindowTextA(alpha, text, sizeof text);
    EXPECT_STREQ("alpha", text);

    // AlphaProc answers WM_USER + 1 with wparam + 1, so 7 comes back as 8 even though the send
    // went through B.
    EXPECT_EQ(8, Entry<LRESULT (*)(HWND, UINT, WPARAM, LPARAM)>(beta_, "BetaSend")(alpha, WM_USER + 1, 7, 0));

    // A timer B sets on A's window reaches A's procedure through this thread's queue.
    ASSERT_NE(0u, Entry<UINT_PTR (*)(HWND, UINT_PTR, UINT)>(beta_, "BetaSetTimer")(alpha, 5, 1));
    auto seen = Entry<int (*)()>(alpha_, "AlphaTimersSeen");
    MSG msg;
    // Pumps this thread's queue until AlphaProc has counted a timer. AlphaProc kills the timer on
    // its first WM_TIMER, so exactly one tick is expected. A result of 0 or less from GetMessageW
    // also ends the loop.
    while (seen() == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    EXPECT_EQ(1, seen());
    DestroyMenu(menu);
}

TEST_F(SharedWindowsTest, HandlesAreDistinctAcrossModulesAndNameTheProcess) {
    auto make_alpha = Entry<HWND (*)()>(alpha_, "AlphaCreateWindow");
    auto make_beta = Entry<HWND (*)()>(beta_, "BetaCreateWindow");
    std::set<HWND> handles;
    // Alternates A and B windows, 500 each, so a clash between the two modules' handles would show
    // as a duplicate in the set.
    for (int i = 0; i < 1000; ++i) {
        HWND hwnd = (i % 2 == 0) ? make_alpha() : make_beta();
        ASSERT_NE(nullptr, hwnd);
        made_.push_back(hwnd);
        handles.insert(hwnd);
        // The test expects the process id in the upper 32 bits of every handle.
        EXPECT_EQ(static_cast<uint64_t>(::getpid()), reinterpret_cast<uintptr_t>(hwnd) >> 32);
    }
    EXPECT_EQ(1000u, handles.size());
}

TEST(SystemModules, SystemLibraryNamesGiveTheStandIn) {
    HMODULE own = nullptr;
    // Finds the module that contains CreateWindowExW as linked into this test, without changing
    // its reference count.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&CreateWindowExW), &own));
    // Every system library name, in any letter case, is expected to resolve to that same module.
    for (const char* name : {"user32.dll", "USER32.DLL", "comctl32.dll", "ComDlg32.dll", "shell32.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(own, GetModuleHandleA(name));
    }
    EXPECT_EQ(own, GetModuleHandleW(u"Shell32.dll"));
    EXPECT_EQ(reinterpret_cast<FARPROC>(&CreateWindowExW), GetProcAddress(GetModuleHandleA("user32.dll"), "CreateWindowExW"));
    // An unknown library name must still fail.
    EXPECT_EQ(nullptr, GetModuleHandleA("nosuch32.dll"));
}
