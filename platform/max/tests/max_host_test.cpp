/*
 * Tests the plug-in host in several areas: loading a plug-in library and reading its entries and
 * class descriptors, opening a utility's rollup pages and driving their custom controls, routing
 * calls from worker threads to the main thread, the main window, and the line-based script
 * interface, both in process and as a child program. Each fixture test resets the host before and
 * after it runs, so no plug-in, rollup or log carries over. Tests that load the test plug-in also
 * take their own library reference, pin_. Through it they read the plug-in's TestPluginRecord,
 * which counts what the host did to the plug-in.
 */
#include "max_host.h"

#include "child_process.h"
#include "max/custcont.h"
#include "max/max.h"
#include "test_plugin_record.h"
#include "win32_testing.h"
#include "windows.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace {

class MaxHostTest : public testing::Test {
protected:
    void SetUp() override {
        // Clears plug-ins, rollups and logs left by an earlier test, so every count checked below
        // starts from this test alone.
        maxhost::Reset();
        // Clears the box log so that MessageBoxLog lists only the boxes this test shows.
        win32test::ClearMessageBoxLog();
    }
    void TearDown() override {
        // The host's reset comes first and the pin is freed after it, so the record stays readable
        // while the host unloads the plug-in.
        maxhost::Reset();
        if (pin_)
            FreeLibrary(pin_);
    }

    // Loads the test plug-in and keeps a reference of our own, so its record outlives an unload.
    TestPluginRecord* LoadTestPlugin() {
        std::string error;
        // EXPECT, not ASSERT, because gtest's ASSERT macros need a function that returns void, and
        // this helper returns a pointer.
        EXPECT_EQ(1, maxhost::LoadPlugin(MAX_TEST_PLUGIN, &error)) << error;
        // Loading a module that is already loaded returns the same handle and adds a reference, so
        // this handle and the host's share one module.
        pin_ = LoadLibraryA(MAX_TEST_PLUGIN);
        // Resolves the plug-in's TestRecord export. If the export is absent the helper returns
        // nullptr, and every caller asserts on that.
        auto record = reinterpret_cast<TestPluginRecord* (*)()>(GetProcAddress(pin_, "TestRecord"));
        return record ? record() : nullptr;
    }

    // Set only by LoadTestPlugin and freed in TearDown; it stays null in tests that never load the
    // plug-in.
    HMODULE pin_ = nullptr;
};

TEST_F(MaxHostTest, LoadsLibraryEntriesAndDetachesOnTheMainThreadBeforeUnloading) {
    TestPluginRecord* record = LoadTestPlugin();
    ASSERT_NE(nullptr, record);
    const auto plugins = maxhost::Plugins();
    ASSERT_EQ(1u, plugins.size());
    EXPECT_EQ("Test plug-in", plugins[0].description);
    EXPECT_EQ(2, plugins[0].classes);
    EXPECT_EQ(0x13880800u, plugins[0].version);

    // The descriptors come in the order LibClassDesc hands them out: index 0 is the utility and
    // index 1 is the modifier.
    const auto descriptors = maxhost::Descriptors();
    ASSERT_EQ(2u, descriptors.size());
    EXPECT_EQ("Test utility", descriptors[0].className);
    EXPECT_EQ(UTILITY_CLASS_ID, descriptors[0].superClass);
    EXPECT_EQ(0x11112222u, descriptors[0].classA);
    EXPECT_EQ(0x33334444u, descriptors[0].classB);
    EXPECT_EQ("Testing", descriptors[0].category);
    EXPECT_EQ(OSM_CLASS_ID, descriptors[1].superClass);
    EXPECT_EQ("UV Coordinate Modifiers", descriptors[1].category);

    // Calls the plug-in's own export to check its index bounds: with two classes, 2 and -1 both
    // lie outside and return nullptr.
    auto classDesc = reinterpret_cast<ClassDesc* (*)(int)>(GetProcAddress(pin_, "LibClassDesc"));
    ASSERT_NE(nullptr, classDesc);
    EXPECT_EQ(nullptr, classDesc(2));
    EXPECT_EQ(nullptr, classDesc(-1));
    // A descriptor that says nothing else answers as the host's base class does.
    ClassDesc* utility = classDesc(0);
    EXPECT_EQ(0, utility->BeginCreate(nullptr));
    EXPECT_EQ(TRUE, utility->OkToCreate(nullptr));
    EXPECT_EQ(0x7fffffffu, utility->InitialRollupPageState());
    EXPECT_EQ(0, static_cast<ClassDesc2*>(utility)->NumParamBlockDescs());

    // One attach comes from the load. After UnloadPlugins the record shows one detach as well.
    EXPECT_EQ(1, record->attaches);
    maxhost::UnloadPlugins();
    EXPECT_EQ(1, record->detaches);
    // DllMainCalls logs each entry call the host made. The detach is flagged as made on the main
    // thread while the library was still loaded.
    const auto calls = maxhost::DllMainCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(static_cast<DWORD>(DLL_PROCESS_ATTACH), calls[0].reason);
    EXPECT_EQ(static_cast<DWORD>(DLL_PROCESS_DETACH), calls[1].reason);
    EXPECT_TRUE(calls[1].mainThread);
    EXPECT_TRUE(calls[1].loaded);
    EXPECT_TRUE(maxhost::Plugins().empty());
}

// As a person types it: a path relative to the current folder, through a folder.
TEST_F(MaxHostTest, LoadsALibraryByARelativePath) {
    // Runs with the current folder set to the plug-in's grandparent and loads "parent/file", the
    // same path written from one level higher.
    const std::filesystem::path plugin(MAX_TEST_PLUGIN);
    std::error_code ec;
    const std::filesystem::path before = std::filesystem::current_path(ec);
    ASSERT_FALSE(ec);
    std::filesystem::current_path(plugin.parent_path().parent_path(), ec);
    ASSERT_FALSE(ec);
    std::string error;
    const std::string relative = (plugin.parent_path().filename() / plugin.filename()).string();
    const int loaded = maxhost::LoadPlugin(relative, &error);
    // The folder is restored before any ASSERT, because a failing ASSERT returns early and would
    // leave later tests in the wrong folder.
    std::filesystem::current_path(before, ec);
    ASSERT_EQ(1, loaded) << error;
    const auto plugins = maxhost::Plugins();
    ASSERT_EQ(1u, plugins.size());
    EXPECT_EQ("Test plug-in", plugins[0].description);
    // The host stores the path resolved at load time, so it equals the normalized test path rather
    // than the relative text passed in.
    EXPECT_EQ(plugin.lexically_normal().string(), plugins[0].path);
    maxhost::UnloadPlugins();
    EXPECT_TRUE(maxhost::Plugins().empty());
}

TEST_F(MaxHostTest, RefusesALibraryWithoutItsEntriesInOneLine) {
    std::string error;
    // The broken library lacks an entry: the load returns 0, and the error names the missing
    // LibClassDesc and the file on a single line.
    EXPECT_EQ(0, maxhost::LoadPlugin(MAX_TEST_PLUGIN_BROKEN, &error));
    EXPECT_NE(std::string::npos, error.find("LibClassDesc")) << error;
    EXPECT_NE(std::string::npos, error.find(MAX_TEST_PLUGIN_BROKEN)) << error;
    EXPECT_EQ(std::string::npos, error.find('\n'));
    EXPECT_TRUE(maxhost::Plugins().empty());
    // No plug-in is listed and no DllMain call is logged; GetModuleHandleA returning null shows
    // that the host let go of the library.
    EXPECT_TRUE(maxhost::DllMainCalls().empty());
    EXPECT_EQ(nullptr, GetModuleHandleA(MAX_TEST_PLUGIN_BROKEN)) << "the library was unloaded";
}

TEST_F(MaxHostTest, UtilityOpensAndClosesItsRollupOnTheSameObject) {
    TestPluginRecord* record = LoadTestPlugin();
    ASSERT_NE(nullptr, record);
    // A name no descriptor carries opens nothing and returns 0.
    EXPECT_EQ(0, maxhost::OpenUtility("No such utility"));
    // Two rounds show that a closed utility opens again, and that begins, ends and deletes each
    // rise by exactly one per round.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(1, maxhost::OpenUtility("Test utility"));
        const auto rollups = maxhost::Rollups();
        ASSERT_EQ(1u, rollups.size()) << "the page with the missing template was never made";
        EXPECT_EQ("Test", rollups[0].title);
        EXPECT_EQ("#106", rollups[0].templateName);
        EXPECT_EQ(ROLLUP_CAT_STANDARD, rollups[0].category);
        // The window handle is copied into rollups[0], so it can still be checked after
        // CloseUtility has emptied the host's list.
        EXPECT_TRUE(IsWindow(rollups[0].window));
        EXPECT_EQ(1, maxhost::CloseUtility());
        EXPECT_TRUE(maxhost::Rollups().empty());
        EXPECT_FALSE(IsWindow(rollups[0].window));
        EXPECT_EQ(round, record->begins);
        EXPECT_EQ(round, record->ends);
        EXPECT_EQ(round, record->deletes);
    }
    // The utility also asks for a page whose template does not exist. The plug-in keeps null for
    // that page, and the host log mentions it with "Missing".
    EXPECT_EQ(nullptr, record->missingTemplatePage);
    bool logged = false;
    for (const std::string& line : maxhost::HostLog())
        logged = logged || line.find("Missing") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(0, maxhost::CloseUtility()) << "nothing open";
}

TEST_F(MaxHostTest, CustomControlsFollowCodeAndUser) {
    TestPluginRecord* record = LoadTestPlugin();
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(1, maxhost::OpenUtility("Test utility"));
    // Text set from code leaves the spinner alone.
    EXPECT_EQ("1", maxhost::ControlText("Test", 1002));
    EXPECT_EQ(0, record->initialValue);
    // The spinner starts at 0, which matches the plug-in's recorded initial value.
    EXPECT_EQ(0, maxhost::SpinnerValue("Test", 1019));
    EXPECT_TRUE(record->wrongClassIsNull);

    struct Case {
        const char* what;
        bool spin;
        std::string input;
        int value;
        const char* text;
    } cases[] = {
        {"spun", true, "3", 3, "3"},
        {"spun past the top", true, "500", 99, "99"},
        {"typed", false, "42", 42, "42"},
        {"typed past the top", false, "150", 99, "99"},
        {"typed below the bottom", false, "-7", 0, "0"},
        {"typed text that is no number", false, "abc", 0, "0"},
    };
    for (const Case& c : cases) {
        // Each case starts with the spinner at 0, so no case inherits the value left by the one
        // before.
        maxhost::Spin("Test", 1019, 0);
        if (c.spin)
            ASSERT_EQ(1, maxhost::Spin("Test", 1019, std::stoi(c.input))) << c.what;
        else
            ASSERT_EQ(1, maxhost::TypeAndCommit("Test", 1002, c.input)) << c.what;
        // The limits are 0 and 99 on both paths. For example, typing "150" sets the spinner to 99,
        // and the edit's text is rewritten to "99".
        EXPECT_EQ(c.value, maxhost::SpinnerValue("Test", 1019)) << c.what;
        EXPECT_EQ(c.text, maxhost::ControlText("Test", 1002)) << c.what;
    }

    HWND page = maxhost::RollupWindow("Test");
    ICustEdit* edit = GetICustEdit(GetDlgItem(page, 1002));
    ASSERT_NE(nullptr, edit);
    edit->SetText("12345");
    // The 'x' bytes show that GetText wrote a terminator: with a 4-byte buffer, "12345" comes back
    // as "123" followed by a NUL.
    char small[4] = {'x', 'x', 'x', 'x'};
    edit->GetText(small, sizeof small);
    EXPECT_STREQ("123", small);
    ReleaseICustEdit(edit);
    // The edit is released twice on purpose, and the page is used again afterwards.
    ReleaseICustEdit(edit);

    // Click delivers a command to the plug-in carrying the control id and BN_CLICKED; the record
    // keeps both as its latest entries.
    ASSERT_EQ(1, maxhost::Click("Test", 1020));
    ASSERT_FALSE(record->commands.empty());
    EXPECT_EQ(1020, record->commands.back());
    EXPECT_EQ(BN_CLICKED, record->commandNotifications.back());

    // The check box is first set and read directly with the page helpers, then through the host's
    // Check. Click on an id the page lacks returns 0.
    SetCheckBox(page, 1497, TRUE);
    EXPECT_EQ(TRUE, GetCheckBox(page, 1497));
    SetCheckBox(page, 1497, FALSE);
    EXPECT_EQ(FALSE, GetCheckBox(page, 1497));
    ASSERT_EQ(1, maxhost::Check("Test", 1497, true));
    EXPECT_EQ(TRUE, GetCheckBox(page, 1497));
    EXPECT_EQ(0, maxhost::Click("Test", 4242));
}

// A window the test makes on the main thread, as the bridge makes its courier's window.
struct MainThreadWindow {
    // Handles only WM_USER + 7: it records the thread that ran it and returns 42, so a sender can
    // tell its call was answered here.
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        if (msg == WM_USER + 7) {
            handledOn = std::this_thread::get_id();
            ++handled;
            return 42;
        }
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
    // Registers the window class and creates the window on the constructing thread, which is the
    // thread that must pump messages for it. A second registration of the class fails, but the
    // create still finds the class.
    MainThreadWindow() {
        WNDCLASSA cls{};
        cls.lpfnWndProc = Proc;
        cls.lpszClassName = "MaxTestCourier";
        RegisterClassA(&cls);
        hwnd = CreateWindowExA(0, "MaxTestCourier", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        handled = 0;
    }
    ~MainThreadWindow() { DestroyWindow(hwnd); }
    HWND hwnd = nullptr;
    // Kept static because Proc is a static function with no object. The constructor resets the
    // counter for each window it makes.
    static inline std::thread::id handledOn;
    static inline std::atomic<int> handled{0};
};

TEST_F(MaxHostTest, WorkerCallsReachTheMainThreadIdleAndInsideModalLoops) {
    LoadTestPlugin();
    MainThreadWindow target;
    std::atomic<LRESULT> result{0};
    std::atomic<bool> done{false};
    // SendMessageA from another thread blocks until the window's thread retrieves messages.
    // PumpUntil keeps the main thread pumping until the worker reports the call done, or 20 s
    // pass.
    std::thread idle([&] {
        result = SendMessageA(target.hwnd, WM_USER + 7, 0, 0);
        done = true;
    });
    EXPECT_TRUE(maxhost::PumpUntil([&] { return done.load(); }, 20000));
    idle.join();
    EXPECT_EQ(42, result);
    EXPECT_EQ(std::this_thread::get_id(), MainThreadWindow::handledOn);

    // Inside a modal dialog's loop: the worker sends while the dialog runs.
    done = false;
    // The worker waits for go, which the first dialog step sets, so its send arrives while the
    // modal loop, not PumpUntil, is running.
    std::atomic<bool> go{false};
    std::thread modal([&] {
        while (!go)
            std::this_thread::yield();
        result = SendMessageA(target.hwnd, WM_USER + 7, 0, 0);
        done = true;
        // Posting WM_NULL wakes the dialog step from WaitMessage, so the step sees done and ends
        // the dialog.
        PostMessageA(target.hwnd, WM_NULL, 0, 0);
    });
    // The wait step is a static lambda that names itself in order to queue itself again, so it
    // cannot capture done; it reaches done through this static pointer.
    static std::atomic<bool>* doneFlag;
    doneFlag = &done;
    static const win32test::DialogStep wait = [](HWND dialog) {
        if (doneFlag->load()) {
            EndDialog(dialog, IDOK);
            return;
        }
        WaitMessage();
        win32test::ScriptDialogs({wait});
    };
    win32test::ScriptDialogs({[&](HWND) {
        go = true;
        win32test::ScriptDialogs({wait});
    }});
    // Resource 106 comes from the plug-in, and the dialog is owned by the host's main window. It
    // returns IDOK only after the wait step sees the worker's call finished.
    EXPECT_EQ(IDOK, DialogBoxParamA(pin_, MAKEINTRESOURCE(106), maxhost::MainWindow(), nullptr, 0));
    modal.join();
    // An empty script turns dialog scripting off, so the steps above cannot touch later dialogs.
    win32test::ScriptDialogs({});
    // One call from the idle pump and one from the modal loop, both run on this thread.
    EXPECT_EQ(2, MainThreadWindow::handled.load());
    EXPECT_EQ(std::this_thread::get_id(), MainThreadWindow::handledOn);

    // A blocked main thread: the worker's call times out before the block ends.
    std::atomic<bool> sent{false};
    std::atomic<LRESULT> timedOut{1};
    std::chrono::steady_clock::time_point failedAt;
    done = false;
    std::thread blocked([&] {
        DWORD_PTR answer = 0;
        sent = true;
        // SendMessageTimeoutA gives up after 500 ms and returns 0. The main thread is held for
        // 2000 ms, so the worker fails while the block lasts.
        timedOut = SendMessageTimeoutA(target.hwnd, WM_USER + 7, 0, 0, SMTO_NORMAL, 500, &answer);
        failedAt = std::chrono::steady_clock::now();
        done = true;
    });
    while (!sent)
        std::this_thread::yield();
    ASSERT_TRUE(maxhost::BlockMainThread(2000));
    const auto blockEnded = std::chrono::steady_clock::now();
    blocked.join();
    EXPECT_EQ(0, timedOut.load());
    EXPECT_LT(failedAt, blockEnded);

    // Interface calls from a worker are refused and counted.
    int count = -1;
    // A call on the interface from a worker returns 0 instead of running, and the host counts it
    // as one off-thread call.
    std::thread worker([&] { count = GetCOREInterface()->GetSelNodeCount(); });
    worker.join();
    EXPECT_EQ(0, count);
    EXPECT_EQ(1, maxhost::OffThreadCalls());
    bool ran = false;
    // RunOnMainThread hands the lambda over from the runner thread; it runs only when the main
    // thread pumps, here inside PumpUntil.
    std::thread runner([&] { EXPECT_TRUE(maxhost::RunOnMainThread([&] { ran = true; })); });
    EXPECT_TRUE(maxhost::PumpUntil([&] { return ran; }, 20000));
    runner.join();
    // Pending sends from the time-out are dropped or handled; nothing waits for them.
    maxhost::PumpUntil([] { return false; }, 0);
}

TEST_F(MaxHostTest, MainWindowIsRaisedWithoutStayingOnTopAndOwnsBoxes) {
    // The interface's window and the host's MainWindow are the same top-level window. FindWindowA
    // finds it by the class name checked here.
    HWND main = GetCOREInterface()->GetMAXHWnd();
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(main, maxhost::MainWindow());
    char cls[16] = {};
    GetClassNameA(main, cls, sizeof cls);
    EXPECT_STREQ("3DSMAX", cls);
    EXPECT_EQ(nullptr, GetParent(main));
    EXPECT_EQ(main, FindWindowA("3DSMAX", nullptr));

    ShowWindow(main, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(main));
    ShowWindow(main, SW_SHOWNORMAL);
    EXPECT_FALSE(IsIconic(main));
    // Raising it as topmost and then placing it as not topmost leaves the window neither topmost
    // nor minimized. The host logs both position calls, and the last two entries are these.
    SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(GetWindowLongA(main, GWL_STYLE) & WS_MINIMIZE);
    EXPECT_FALSE(GetWindowLongA(main, GWL_EXSTYLE) & WS_EX_TOPMOST);
    const auto calls = maxhost::MainWindowPosCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(HWND_TOPMOST, calls[calls.size() - 2].insertAfter);
    EXPECT_EQ(HWND_NOTOPMOST, calls.back().insertAfter);

    // The next box is answered IDNO without waiting for a user. The log records the box's owner,
    // which is the main window, and the answer.
    win32test::ScriptMessageBoxAnswers({IDNO});
    EXPECT_EQ(IDNO, MessageBoxA(main, "Apply?", "Corvane", MB_YESNO));
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(main, boxes[0].owner);
    EXPECT_EQ(IDNO, boxes[0].answer);
}

TEST_F(MaxHostTest, ScriptLinesDriveTheHost) {
    std::string out;
    struct Line {
        std::string text;
        int ok;
        std::string answer;
    } lines[] = {
        {"load \"" MAX_TEST_PLUGIN "\"", 1, "\"Test plug-in\" classes 2 version 0x13880800"},
        {"utility \"Test utility\"", 1, ""},
        {"spin Test 1019 7", 1, ""},
        {"text Test 1002", 1, "\"7\""},
        {"type Test 1002 150", 1, ""},
        {"value Test 1019", 1, "99"},
        {"check Test 1497 1", 1, ""},
        {"click Test 1020", 1, ""},
        {"click Test 9999", 0, "no control 9999 on Test"},
        {"spin Test 1019 x", 0, "unknown command: spin Test 1019 x"},
        {"load \"unterminated", 0, "bad quoting: load \"unterminated"},
        {"rm -rf /", 0, "unknown command: rm -rf /"},
        {"close", 1, ""},
    };
    // Each line replaces out; a line with no answer leaves it empty. As an example, "type Test
    // 1002 150" is held at the limit, so "value Test 1019" answers 99.
    for (const Line& l : lines) {
        EXPECT_EQ(l.ok, maxhost::RunScriptLine(l.text, &out)) << l.text;
        EXPECT_EQ(l.answer, out) << l.text;
    }
    // "classes" prints one line per descriptor, naming its super class, its two class words and
    // its category.
    ASSERT_EQ(1, maxhost::RunScriptLine("classes", &out));
    EXPECT_NE(std::string::npos, out.find("\"Test utility\" super 0x1020 class (0x11112222, 0x33334444) category \"Testing\""));
}

TEST(MaxHostProgram, RunsCommandsThenLinesFromStandardInput) {
    ChildProcess host;
    // -p loads the plug-in and -c runs one script line; -i then reads further lines from standard
    // input. The load prints its answer line, and the utility line prints nothing.
    ASSERT_TRUE(host.Start({MAXHOST_PROGRAM, "-p", MAX_TEST_PLUGIN, "-c", "utility \"Test utility\"", "-i"}));
    EXPECT_EQ("\"Test plug-in\" classes 2 version 0x13880800", host.ReadLine(10000));
    ASSERT_TRUE(host.Send("rollups\n"));
    EXPECT_EQ("\"Test\" template #106 category 4000", host.ReadLine(10000));
    ASSERT_TRUE(host.Send("spin Test 1019 5\ntext Test 1002\n"));
    EXPECT_EQ("\"5\"", host.ReadLine(10000));
    // "quit" ends the stdin loop, and the program exits with code 0 within 10 s.
    ASSERT_TRUE(host.Send("quit\n"));
    ASSERT_TRUE(host.Wait(10000));
    EXPECT_EQ(0, host.ExitCode());
}

}  // namespace
