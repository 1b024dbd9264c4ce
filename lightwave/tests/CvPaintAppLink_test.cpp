// The window-message link, with the paint-application stand-in as the peer: discovery, requests,
// launching through the registry, and replies that do not come from one of this user's windows.
#include "CvPaintAppLink.h"

#include "CvCommon.h"
#include "PaintAppProcess.h"
#include "lw_fixture.h"
#include "optimised_bound.h"
#include "wait.h"
#include "win32_shell_testing.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kStandIn = std::filesystem::path(CORVANE_PAINTAPP).parent_path() / "Tessara.exe";
// The launch wait of the tests that start the stand-in and wait for its answer. The product's 20 s
// are many times what the stand-in needs alone, but its start is mostly the sanitizers' (close to a
// second of processor time) and takes longer than 20 s on a machine loaded four times over.
constexpr int kLaunchUnderLoadMs = 120000;

// Windows of the test process that answer the discovery message like the application does.
struct TestWindows {
    static std::vector<std::string>& Asked() {
        static std::vector<std::string> asked;
        return asked;
    }
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        if (msg == RegisterWindowMessageA("MarrowV2:HostCallingMax3")) {
            char title[64] = {};
            GetWindowTextA(hwnd, title, sizeof title);
            Asked().push_back(title);
            SendMessageA(reinterpret_cast<HWND>(wparam), RegisterWindowMessageA("MarrowV2:MarrowReplying"),
                         reinterpret_cast<WPARAM>(hwnd), 0);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
    static HWND Make(const char* title) {
        WNDCLASSA cls = {};
        cls.lpfnWndProc = Proc;
        cls.lpszClassName = "test application window";
        RegisterClassA(&cls);
        return CreateWindowExA(0, "test application window", title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    }
};

class PaintAppLinkTest : public LWFixture {
protected:
    void SetUp() override {
        LWFixture::SetUp();
        TestWindows::Asked().clear();
        bin_ = dir_.File("bin");
        std::filesystem::create_directories(bin_);
        SetValue("Base Directory", bin_);
    }
    void TearDown() override {
        // The launcher wrote its process id, which is its process group's (a launched program
        // gets a group of its own): everything it started ends with it.
        const int launched = std::atoi(Read(bin_ + "/launched.pid").c_str());
        if (launched > 0)
            ::kill(-launched, SIGKILL);
        if (app_.Pid() > 0)
            app_.Quit();
        CvPaintAppLinkSetLaunchTimeout(kCvPaintAppLaunchTimeoutMs);
        LWFixture::TearDown();
    }
    // "Tessara.exe" in the Base Directory: a script that waits, then becomes the stand-in (or, with
    // an empty program, waits and never answers).
    void InstallLauncher(const std::string& name, double delaySeconds, const std::string& program) {
        const std::string script = bin_ + "/" + name;
        Write(script, "#!/bin/sh\necho $$ > '" + bin_ + "/launched.pid'\nsleep " + std::to_string(delaySeconds) + "\n" +
                          (program.empty() ? "sleep 30\n" : "exec '" + program + "' </dev/null >/dev/null\n"));
        ::chmod(script.c_str(), 0755);
    }
    static int ElapsedMs(std::chrono::steady_clock::time_point since) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - since)
                                    .count());
    }

    std::string bin_;
    PaintAppProcess app_;
};

TEST_F(PaintAppLinkTest, FindsTheRunningApplicationAndAsksItToLoad) {
    ASSERT_TRUE(app_.Spawn({kStandIn}) && app_.Ready("Tessara"));
    CvPaintAppLink link;
    ASSERT_EQ(1, link.FindPaintApp());
    EXPECT_FALSE(app_.Expect("lw-hello").empty());
    DWORD pid = 0;
    GetWindowThreadProcessId(link.AppWindow(), &pid);
    EXPECT_EQ(static_cast<DWORD>(app_.Pid()), pid);

    uint32_t id = 0;
    std::string error;
    ASSERT_EQ(1, CvLWOpenLogFile(&id, "lightwave.tsr", &error)) << error;
    link.SetRequestValue(id);
    EXPECT_EQ(1, link.BringToFront());
    EXPECT_EQ(1, link.RequestLoad());
    // The stand-in names the request by the id it got (the project itself is not there).
    const std::string line = app_.Expect("lw-load");
    EXPECT_EQ(0u, line.find("lw-load-failed " + std::to_string(id) + ":")) << line;
}

// A stopped process of the same user (a second paint application here) never answers: the link
// part of a send (three discoveries, the front request and the load request) waits for it once,
// passes it over afterwards and finds the running application every time. The running one answers
// within the product's answer time, which holds on a loaded machine.
TEST_F(PaintAppLinkTest, AStoppedProcessIsWaitedForOnceInASend) {
    ASSERT_TRUE(app_.Spawn({kStandIn}) && app_.Ready("Tessara"));
    PaintAppProcess stopped;
    ASSERT_TRUE(stopped.Spawn({kStandIn}) && stopped.Ready("Tessara"));
    ASSERT_EQ(0, ::kill(stopped.Pid(), SIGSTOP));
    const unsigned before = win32test::PeerQuestionsTimedOut();

    uint32_t id = 0;
    std::string error;
    ASSERT_EQ(1, CvLWOpenLogFile(&id, "lightwave.tsr", &error)) << error;
    CvPaintAppLink link;
    link.SetRequestValue(id);
    EXPECT_EQ(1, link.EnsureRunning());
    EXPECT_EQ(1, link.BringToFront());
    EXPECT_EQ(1, link.RequestLoad());
    EXPECT_EQ(0u, app_.Expect("lw-load").find("lw-load-failed " + std::to_string(id) + ":"));
    DWORD pid = 0;
    GetWindowThreadProcessId(link.AppWindow(), &pid);
    EXPECT_EQ(static_cast<DWORD>(app_.Pid()), pid);
    EXPECT_EQ(1u, win32test::PeerQuestionsTimedOut() - before) << "the stopped process was waited for once";

    ASSERT_EQ(0, ::kill(stopped.Pid(), SIGCONT));
    EXPECT_TRUE(stopped.Quit());
}

TEST_F(PaintAppLinkTest, AsksOnlyWindowsWhoseTitleStartsWithTheName) {
    HWND shorter = TestWindows::Make("Tess");
    HWND second = TestWindows::Make("Tessara 2");
    CvPaintAppLink link;
    ASSERT_EQ(1, link.FindPaintApp());
    EXPECT_EQ(std::vector<std::string>{"Tessara 2"}, TestWindows::Asked());
    EXPECT_EQ(second, link.AppWindow());
    DestroyWindow(shorter);
    DestroyWindow(second);
}

TEST_F(PaintAppLinkTest, IgnoresRepliesNamingNoWindowOfThisUser) {
    CvPaintAppLink link;
    const UINT replying = RegisterWindowMessageA("MarrowV2:MarrowReplying");
    SendMessageA(link.OwnWindow(), replying, static_cast<WPARAM>(0x7777), 0);
    EXPECT_EQ(nullptr, link.AppWindow()) << "a made-up handle";
    HWND real = TestWindows::Make("Tessara");
    SendMessageA(link.OwnWindow(), replying, reinterpret_cast<WPARAM>(real), 0);
    EXPECT_EQ(real, link.AppWindow());
    DestroyWindow(real);
}

TEST_F(PaintAppLinkTest, StartsTheApplicationAndWaitsForItsAnswer) {
    InstallLauncher("Tessara.exe", 1.0, kStandIn);
    CvPaintAppLinkSetLaunchTimeout(kLaunchUnderLoadMs);
    CvPaintAppLink link;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, link.EnsureRunning());
    const int waited = ElapsedMs(start);
    EXPECT_GE(waited, 1000) << "it answered only after its start";
    // Optimised, the start after the launcher's second takes well under a second; 10 s hold on a
    // loaded machine and still catch a start grown tenfold.
    EXPECT_EQ("", OverOptimisedBound("the started application's answer", waited / 1000.0, 10, "s"));
}

TEST_F(PaintAppLinkTest, FindsTheExecutableWhateverItsCase) {
    InstallLauncher("TESSARA.EXE", 0, kStandIn);
    CvPaintAppLinkSetLaunchTimeout(kLaunchUnderLoadMs);
    CvPaintAppLink link;
    ASSERT_EQ(1, link.EnsureRunning());
}

TEST_F(PaintAppLinkTest, GivesUpAtTheLimitWhenTheStartedProgramNeverAnswers) {
    InstallLauncher("Tessara.exe", 0, "");
    // The limit comes from the "Launch Wait" value where it holds a sound number of milliseconds.
    const struct {
        const char* what;
        int set_ms;
        const char* value;
    } kCases[] = {
        {"set by the caller", 400, nullptr},
        {"the registry's value", kLaunchUnderLoadMs, "400"},
        {"a value that is no number is ignored", 400, "400ms"},
        {"a value out of range is ignored", 400, "0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.value)
            SetValue(kCvPaintAppLaunchWaitValue, c.value);
        CvPaintAppLinkSetLaunchTimeout(c.set_ms);
        CvPaintAppLink link;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, link.EnsureRunning());
        const int waited = ElapsedMs(start);
        EXPECT_GE(waited, 400);
        EXPECT_LT(waited, 10000) << "the shortened limit, not the 20 s one";
    }
}

TEST_F(PaintAppLinkTest, FailsAtOnceWithoutAnExecutableOrAnInstallation) {
    const struct {
        const char* what;
        std::function<void()> setup;
    } kCases[] = {
        {"no executable in the folder", [] {}},
        {"no Base Directory value", [&] { DeleteKey(); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        c.setup();
        const bool keyBefore = KeyExists();
        const std::string registryBefore = Read(registry_);
        CvPaintAppLink link;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, link.EnsureRunning());
        // Waiting would mean polling until the 20 s limit; a loaded machine may still be slow.
        EXPECT_LT(ElapsedMs(start), 5000) << "no wait";
        EXPECT_EQ(keyBefore, KeyExists()) << "the key is never created";
        EXPECT_EQ(registryBefore, Read(registry_)) << "the registry is left as it was";
    }
}

TEST_F(PaintAppLinkTest, SaveRequestStartsNothing) {
    const std::string marker = dir_.File("started");
    Write(bin_ + "/Tessara.exe", "#!/bin/sh\ntouch '" + marker + "'\n");
    ::chmod((bin_ + "/Tessara.exe").c_str(), 0755);
    CvPaintAppLink link;
    EXPECT_EQ(0, link.RequestSave());
    EXPECT_FALSE(WaitFor([&] { return Exists(marker); }, 300));
}

TEST_F(PaintAppLinkTest, SaveRequestReachesTheRunningApplication) {
    ASSERT_TRUE(app_.Spawn({kStandIn}) && app_.Ready("Tessara"));
    CvPaintAppLink link;
    link.SetRequestValue(CvLWLogId("lightwave.tsr"));
    EXPECT_EQ(1, link.RequestSave());
    EXPECT_FALSE(app_.Expect("lw-save").empty());
}

}  // namespace
