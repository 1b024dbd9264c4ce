/*
 * Exercises the common runtime layer through gtest: string wrappers, value wrapping, sleeping and
 * tick counts, a shutdown-callback registry, the per-user private folder, the debug log written
 * into it, fatal-error handling and its interception, and the assert hook. The environment helpers
 * set TMPDIR and XDG_RUNTIME_DIR for one test and restore them on destruction, so private-folder
 * and log paths resolve inside a fresh ScratchDir. Debug output and message boxes are captured
 * through win32test so their exact text can be compared. Death tests run calls that end the
 * process, or that depend on first-call state, in a child process.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvCommon.h"
#include "CvString.h"
#include "open_files_limit.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "windows.h"

// Sets an environment variable (unsets it for null) while it lives.
class EnvOverride {
public:
    // The earlier value is copied into old_ before setenv runs, because the pointer getenv
    // returned may be overwritten by the change; a null value removes the variable instead of
    // setting it empty.
    EnvOverride(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was absent is removed again rather than left set to an empty string, which
    // is why had_ is kept apart from old_.
    ~EnvOverride() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // Copies are deleted so that two objects never both restore the same variable when they are
    // destroyed.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Points TMPDIR at the test's scratch folder while it lives, with no runtime folder to prefer.
class TmpDirOverride {
public:
    // Members are built in declaration order and destroyed in reverse, so TMPDIR is set first and
    // restored last; removing XDG_RUNTIME_DIR leaves TMPDIR as the only base for the private
    // folder.
    explicit TmpDirOverride(const std::string& dir) : tmp_("TMPDIR", dir.c_str()), runtime_("XDG_RUNTIME_DIR", nullptr) {}

private:
    EnvOverride tmp_;
    EnvOverride runtime_;
};

// A missing file yields an empty string, because inserting an empty or failed stream buffer adds
// nothing.
static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Expected name of the per-user folder, e.g. uid 1000 gives corvane-1000.
static std::string UserFolderName() {
    return "corvane-" + std::to_string(getuid());
}

// CvStrCmp gives exactly -1, 0 or 1 and compares bytes as unsigned, so a byte above 0x7F sorts
// after 'z'; null counts as the empty string. CvAtoI and CvAtoF skip leading spaces, accept a
// sign, stop at the first character they cannot use and give 0 when nothing parses.
TEST(CvCommon, StringWrappers) {
    EXPECT_EQ(-1, CvStrCmp("a", "b"));
    EXPECT_EQ(1, CvStrCmp("b", "a"));
    EXPECT_EQ(0, CvStrCmp("same", "same"));
    EXPECT_EQ(1, CvStrCmp("\xE9", "z"));
    EXPECT_EQ(0, CvStrCmp(nullptr, ""));
    EXPECT_EQ(0, CvStrICmp("Hello", "hELLO"));
    // Only the sign is checked: case-insensitively 'c' is below 'd', so the result is negative.
    EXPECT_GT(0, CvStrICmp("abc", "ABD"));
    EXPECT_EQ(0, CvStrNCmp("abcx", "abcy", 3));
    EXPECT_EQ(4, CvStrLen("abcd"));
    EXPECT_EQ(0, CvStrLen(nullptr));
    EXPECT_EQ(-12, CvAtoI("  -12abc"));
    EXPECT_EQ(7, CvAtoI("+7"));
    EXPECT_EQ(0, CvAtoI("x"));
    EXPECT_DOUBLE_EQ(2.5, CvAtoF(" 2.5e0 rest"));
    EXPECT_DOUBLE_EQ(0.0, CvAtoF(nullptr));
}

// Values are shifted by whole periods of high - low into [low, high): -3.5 in [0, 1) gains 4 to
// become 0.5, and 190 in [-180, 180) loses 360 to become -170. The high end itself maps to low, as
// 1.0 gives 0.0.
TEST(CvCommon, WrapValue) {
    const struct { double value, low, high, expected; } kCases[] = {
        {0.5, 0, 1, 0.5},  {1.25, 0, 1, 0.25}, {1.0, 0, 1, 0.0},     {-0.25, 0, 1, 0.75},
        {-3.5, 0, 1, 0.5}, {7.75, 0, 1, 0.75}, {370, 0, 360, 10},    {-90, -180, 180, -90},
        {190, -180, 180, -170}, {-2.5, 0, 1, 0.5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        // A near comparison absorbs rounding in the period arithmetic.
        EXPECT_NEAR(c.expected, CvWrapValue(c.value, c.low, c.high), 1e-12);
    }
    EXPECT_EQ(2.0, CvWrapValue(5.0, 2.0, 2.0));  // no period: the low end
}

TEST(CvCommon, SleepAndTickCount) {
    // A negative time is refused with 0; zero is accepted and returns 1.
    EXPECT_EQ(0, CvSleep(-1));
    EXPECT_EQ(1, CvSleep(0));
    uint32_t before = CvTickCount();
    EXPECT_EQ(1, CvSleep(20));
    // Unsigned subtraction still gives the small elapsed count if the counter wraps between the
    // two reads; the upper bound only catches a hang.
    uint32_t elapsed = CvTickCount() - before;
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);
}

// The first call in a process returns 0x20000000: check it in a fresh process.
TEST(CvCommonDeathTest, MillisecondsStartFarFromZero) {
    // The threadsafe style re-executes the test binary for the child, so CvMilliseconds is first
    // called in a process where earlier tests have not already called it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit skips static destructors and atexit handlers, so only the computed code reaches
    // the parent.
    EXPECT_EXIT(
        {
            uint32_t first = CvMilliseconds();
            CvSleep(30);
            uint32_t later = CvMilliseconds() - first;
            std::_Exit(first == 0x20000000u && later >= 29 && later < 5000 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Global because the callbacks are plain function pointers with no context argument.
static std::vector<std::string> g_calls;
static int CallA() { g_calls.push_back("A"); return 1; }
static int CallB() { g_calls.push_back("B"); return 0; }
static int CallLate() { g_calls.push_back("late"); return 1; }
// Registers during a run; the test shows that such a late entry is neither run in that pass nor
// kept for the next.
static int CallC() {
    g_calls.push_back("C");
    CvRegisterShutdownCallback(CallLate, "registered while running");
    return 1;
}

// Callbacks run newest first, each once, and the run empties the registry; the second run
// recording nothing shows that CallLate was dropped. A null name is accepted.
TEST(CvShutdownRegistry, RunsNewestFirstOnceAndDropsLateComers) {
    CvRunShutdownCallbacks();  // start from an empty registry
    g_calls.clear();
    EXPECT_EQ(1, CvRegisterShutdownCallback(CallA, "A"));
    CvRegisterShutdownCallback(CallB, "B");
    CvRegisterShutdownCallback(CallC, "C");
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), CvShutdownCallbackNames());
    // The run still returns 1 although CallB returned 0, and CallA runs after it, so one
    // callback's failure neither stops the others nor changes the result.
    EXPECT_EQ(1, CvRunShutdownCallbacks());
    EXPECT_TRUE(CvShutdownCallbackNames().empty());
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), g_calls);
    g_calls.clear();
    CvRunShutdownCallbacks();
    EXPECT_TRUE(g_calls.empty());
    CvRegisterShutdownCallback(CallA, nullptr);
    CvRunShutdownCallbacks();
    EXPECT_EQ((std::vector<std::string>{"A"}), g_calls);
}

TEST(CvPrivateFolder, CreatedPrivateAndTrailingSlash) {
    ScratchDir scratch;
    // A trailing slash on TMPDIR must not double the separator: the result is TMPDIR, the user
    // folder and exactly one slash.
    TmpDirOverride tmp(scratch.Path() + "/");
    std::string dir;
    ASSERT_EQ(1, CvPrivateFolder(&dir));
    EXPECT_EQ(scratch.Path() + "/" + UserFolderName() + "/", dir);
    struct stat st;
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // Loosening the folder to 0755 between calls checks that the next call puts it back to 0700
    // and returns the same path.
    chmod(dir.c_str(), 0755);
    CvString again;
    ASSERT_EQ(1, CvPrivateFolder(&again));
    EXPECT_STREQ(dir.c_str(), again.Text());
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);  // corrected
}

// Each refusal returns 0 and leaves the output string as it was: a symlink at the folder's path
// (even one to a 0700 directory), a plain file, and a directory owned by another uid.
TEST(CvPrivateFolder, RefusesWhatIsNotOurDirectory) {
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    std::string path = scratch.Path() + "/" + UserFolderName();
    std::string out = "untouched";

    ASSERT_EQ(0, mkdir((scratch.Path() + "/elsewhere").c_str(), 0700));
    ASSERT_EQ(0, symlink((scratch.Path() + "/elsewhere").c_str(), path.c_str()));
    EXPECT_EQ(0, CvPrivateFolder(&out));
    EXPECT_EQ("untouched", out);
    // Removing the planted entry clears the path for the next case.
    unlink(path.c_str());

    std::ofstream(path) << "a file";
    EXPECT_EQ(0, CvPrivateFolder(&out));
    unlink(path.c_str());

    // Handing a directory to another uid needs root, so that case runs only as root.
    if (geteuid() == 0) {
        ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        ASSERT_EQ(0, chown(path.c_str(), 4321, 4321));
        EXPECT_EQ(0, CvPrivateFolder(&out));
    }
    EXPECT_EQ("untouched", out);
}

TEST(CvPrivateFolder, LivesInTheRuntimeFolderAndReportsAPlantedOne) {
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    const std::string planted = scratch.Path() + "/" + UserFolderName();
    const std::string runtime = scratch.Path() + "/run";
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    std::string out;
    {
        // A sound runtime folder takes the private folder, out of reach of other users.
        EnvOverride xdg("XDG_RUNTIME_DIR", runtime.c_str());
        // A runtime folder that is not 0700 is passed over, and the folder made under TMPDIR is
        // removed afterwards so that the root-only part can recreate it under another owner.
        ASSERT_EQ(1, CvPrivateFolder(&out));
        EXPECT_EQ(runtime + "/" + UserFolderName() + "/", out);
        // One that others may enter, or a relative one, is passed over.
        ASSERT_EQ(0, chmod(runtime.c_str(), 0755));
        ASSERT_EQ(1, CvPrivateFolder(&out));
        EXPECT_EQ(planted + "/", out);
        ASSERT_EQ(0, rmdir(planted.c_str()));
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a folder as another user needs root";
    ASSERT_EQ(0, mkdir(planted.c_str(), 0700));
    ASSERT_EQ(0, chown(planted.c_str(), 65534, 65534));
    // Capture is switched on and drained, so the next take returns only what the refusal prints.
    win32test::CaptureDebugOutput(true);
    win32test::TakeDebugOutput();
    out = "untouched";
    EXPECT_EQ(0, CvPrivateFolder(&out));
    EXPECT_EQ("untouched", out);
    // The refusal text is kept for CvLastRefusal and also printed once with a newline; a repeated
    // refusal of the same folder prints nothing more.
    const std::string why = CvLastRefusal();
    EXPECT_NE(std::string::npos, why.find(planted)) << why;
    EXPECT_NE(std::string::npos, why.find("uid 65534")) << why;
    EXPECT_NE(std::string::npos, why.find("TMPDIR")) << why;  // what to do
    EXPECT_EQ(why + "\n", win32test::TakeDebugOutput());
    (void)CvPrivateFolder(&out);
    EXPECT_EQ("", win32test::TakeDebugOutput()) << "said once";
    win32test::CaptureDebugOutput(false);
    // With a runtime folder the export goes on there.
    ASSERT_EQ(0, chmod(runtime.c_str(), 0700));
    // With the runtime folder sound again, it is preferred and the foreign-owned folder under
    // TMPDIR is simply never examined.
    EnvOverride xdg("XDG_RUNTIME_DIR", runtime.c_str());
    EXPECT_EQ(1, CvPrivateFolder(&out));
    EXPECT_EQ(runtime + "/" + UserFolderName() + "/", out);
}

// The bridge and the window stand-in both look at the private folder: what they refuse, they
// refuse in the same words, so that a host that shows both says one thing twice, not two things.
TEST(CvPrivateFolder, IsRefusedInTheWordsOfTheWindowStandIn) {
    // For each kind of planted entry, CvPrivateFolder and GetTempPathA must both fail and print
    // identical text: the path, a fixed phrase and a reason for that kind.
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    const std::string planted = scratch.Path() + "/" + UserFolderName();
    const struct {
        const char* what;
        std::function<bool()> plant;
        const char* says;
    } kCases[] = {
        {"a file", [&] { return static_cast<bool>(std::ofstream(planted) << "a file"); }, ": it is a file; remove it"},
        {"a named pipe", [&] { return mkfifo(planted.c_str(), 0600) == 0; }, ": it is neither a folder nor a file; "},
        {"a link", [&] { return symlink(scratch.Path().c_str(), planted.c_str()) == 0; }, ": it is a symbolic link; "},
    };
    win32test::CaptureDebugOutput(true);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // ASSERT rather than EXPECT, since the checks and the unlink that follow need the entry to
        // exist.
        ASSERT_TRUE(c.plant());
        win32test::TakeDebugOutput();
        std::string out;
        EXPECT_EQ(0, CvPrivateFolder(&out));
        const std::string core = win32test::TakeDebugOutput();
        char buffer[MAX_PATH];
        // GetTempPathA reports failure with 0 here, and what it prints is compared byte for byte
        // with the core text.
        EXPECT_EQ(0u, GetTempPathA(sizeof buffer, buffer));
        const std::string standIn = win32test::TakeDebugOutput();
        EXPECT_NE(std::string::npos, core.find(planted + ": refused as the private folder" + c.says)) << core;
        EXPECT_EQ(core, standIn);
        // unlink removes the file, the pipe or the link itself, never the link's target, so each
        // case starts from an empty path.
        ASSERT_EQ(0, unlink(planted.c_str()));
    }
    // A sound folder that cannot be opened now, the process having no descriptor left, is not
    // blamed: both name the error, and ask for no removal.
    ASSERT_EQ(0, mkdir(planted.c_str(), 0700));
    std::string core, standIn;
    int found = -1;
    DWORD standInFound = 1;
    {
        // No check within: with no descriptor left, the sanitizer's own look at a failure's message
        // cannot be made, and it would report a bad object instead of the failure.
        NoDescriptorLeft none;
        std::string out;
        // Results are stored and checked only once the scope has ended and descriptors are
        // available again.
        found = CvPrivateFolder(&out);
        core = win32test::TakeDebugOutput();
        char buffer[MAX_PATH];
        standInFound = GetTempPathA(sizeof buffer, buffer);
        standIn = win32test::TakeDebugOutput();
    }
    EXPECT_EQ(0, found);
    EXPECT_EQ(0u, standInFound);
    // A sound folder that merely cannot be opened is reported by the errno text alone, with no
    // advice to remove it.
    EXPECT_EQ(planted + ": refused as the private folder: " + std::strerror(EMFILE) + "\n", core);
    EXPECT_EQ(core, standIn);
    win32test::CaptureDebugOutput(false);
}

// The log file sits in the private folder and is opened by the first ordinary message; MoraineQuit
// closes it and is never written to it, yet every message, quits included, reaches debug output.
TEST(CvDebugLog, WritesDebuggerOutputAndLogFile) {
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    std::string log = scratch.Path() + "/" + UserFolderName() + "/MoraineLog.txt";
    win32test::CaptureDebugOutput(true);
    win32test::TakeDebugOutput();

    EXPECT_EQ(1, CvDebugLog("MoraineQuit"));  // nothing open: debugger output only
    // A quit before anything has been logged does not create the file.
    EXPECT_NE(0, access(log.c_str(), F_OK));
    EXPECT_EQ(1, CvDebugLog("one "));
    EXPECT_EQ(1, CvDebugLog("two"));
    EXPECT_EQ("one two", ReadFile(log));  // flushed at once, no line ends added
    struct stat st;
    ASSERT_EQ(0, stat(log.c_str(), &st));
    // The file is made readable and writable by its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    CvDebugLog("MoraineQuit");
    EXPECT_EQ("one two", ReadFile(log));  // the quit message is not written
    CvDebugLog("three");  // opens again and empties the file
    CvDebugLog("MoraineQuit");
    EXPECT_EQ("three", ReadFile(log));

    win32test::CaptureDebugOutput(false);
    EXPECT_EQ("MoraineQuitone twoMoraineQuitthreeMoraineQuit", win32test::TakeDebugOutput());
}

// A symlink planted at the log's name is not followed: the message is still reported as logged and
// reaches debug output, while the target keeps its text.
TEST(CvDebugLog, DoesNotFollowALink) {
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    std::string dir;
    ASSERT_EQ(1, CvPrivateFolder(&dir));
    std::string target = scratch.Path() + "/target.txt";
    std::ofstream(target) << "precious";
    ASSERT_EQ(0, symlink(target.c_str(), (dir + "MoraineLog.txt").c_str()));
    win32test::CaptureDebugOutput(true);
    EXPECT_EQ(1, CvDebugLog("overwrite?"));
    CvDebugLog("MoraineQuit");
    win32test::CaptureDebugOutput(false);
    EXPECT_EQ("overwrite?MoraineQuit", win32test::TakeDebugOutput());
    EXPECT_EQ("precious", ReadFile(target));
}

// Descriptors open in this process.
static int OpenDescriptors() {
    // The directory iterator's own descriptor appears in every count alike, so comparing two
    // counts stays exact.
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// A host that unloads a module without its quit message (as LightWave's did) gets the module's
// log descriptor back at the unload: 2,000 loads, each writing a message, leave the descriptor
// count where it was, under the usual limit of 1,024. Each load empties the file when it first
// writes to it.
TEST(CvDebugLog, AModuleUnloadedWithoutTheQuitMessageClosesItsLog) {
    // After each dlclose the module must really be unloaded and the descriptor count back where it
    // started, so a log left open at unload fails on the first pass rather than only at the limit.
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    win32test::CaptureDebugOutput(true);
    const int before = OpenDescriptors();
    for (int load = 0; load < 2000; ++load) {
        // RTLD_LOCAL keeps the module's symbols from binding other code, so dlclose can unload it.
        void* module = dlopen(CORVANE_LOGGING_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << "load " << load << ": " << dlerror();
        auto log = reinterpret_cast<int (*)(const char*)>(dlsym(module, "CvTestModuleLog"));
        ASSERT_NE(log, nullptr);
        const std::string message = "load " + std::to_string(load);
        ASSERT_EQ(1, log(message.c_str()));
        ASSERT_EQ(0, dlclose(module));
        // RTLD_NOLOAD only looks for a resident copy and returns null when there is none.
        ASSERT_EQ(nullptr, dlopen(CORVANE_LOGGING_MODULE, RTLD_NOW | RTLD_NOLOAD)) << "the module stays loaded";
        ASSERT_EQ(OpenDescriptors(), before) << "load " << load;
    }
    win32test::CaptureDebugOutput(false);
    win32test::TakeDebugOutput();
    // Only the last message remains, because each fresh load empties the file on its first write.
    EXPECT_EQ("load 1999", ReadFile(scratch.Path() + "/" + UserFolderName() + "/MoraineLog.txt"));
}

// Eight threads each log a 3-byte tag 50 times, so the file must hold exactly 8 * 50 * 3 = 1200
// bytes and each tag 50 times; lost or interleaved writes break one count or the other.
TEST(CvDebugLog, ConcurrentMessagesShareOneFile) {
    ScratchDir scratch;
    TmpDirOverride tmp(scratch.Path());
    win32test::CaptureDebugOutput(true);
    const int kThreads = 8, kMessages = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string msg = "[" + std::to_string(t) + "]";
            for (int i = 0; i < kMessages; ++i)
                CvDebugLog(msg.c_str());
        });
    }
    for (auto& t : threads)
        t.join();
    // The quit closes the file, so its full contents are on disk before it is read.
    CvDebugLog("MoraineQuit");
    win32test::CaptureDebugOutput(false);
    win32test::TakeDebugOutput();
    std::string text = ReadFile(scratch.Path() + "/" + UserFolderName() + "/MoraineLog.txt");
    EXPECT_EQ(size_t{kThreads * kMessages * 3}, text.size());
    for (int t = 0; t < kThreads; ++t) {
        std::string msg = "[" + std::to_string(t) + "]";
        size_t n = 0;
        for (size_t at = text.find(msg); at != std::string::npos; at = text.find(msg, at + 1))
            ++n;
        EXPECT_EQ(size_t{kMessages}, n) << msg;
    }
}

static int TouchMarker() {
    // The path comes from the environment because a shutdown callback takes no argument; the
    // file's existence shows whether the callback ran.
    std::ofstream(std::string(std::getenv("CORVANE_MARKER"))) << "ran";
    return 1;
}

// CvFatalError shows a Crash message box with its text, or a default text for null, and exits with
// kCvFatalErrorExitCode without running registered shutdown callbacks, so the marker never
// appears.
TEST(CvFatalErrorDeathTest, ShowsCrashBoxAndEndsWithoutShutdownCallbacks) {
    ScratchDir scratch;
    std::string marker = scratch.Path() + "/callback-ran";
    setenv("CORVANE_MARKER", marker.c_str(), 1);
    EXPECT_EXIT(
        {
            CvRegisterShutdownCallback(TouchMarker, "marker");
            CvFatalError("disk on fire\n");
        },
        testing::ExitedWithCode(kCvFatalErrorExitCode), "\\[MessageBox\\] Crash: disk on fire");
    EXPECT_EXIT(CvFatalError(nullptr), testing::ExitedWithCode(kCvFatalErrorExitCode),
                "Crash: An internal error occurred");
    EXPECT_NE(0, access(marker.c_str(), F_OK));
    unsetenv("CORVANE_MARKER");
}

// Under interception a fatal error still logs one Crash box with no owner and the MB_OK type, then
// leaves the callable at once: the call returns 0, hands back the message and the process
// continues. Without an error, the callable's own result is returned.
TEST(CvFatalError, InterceptionReturnsFailureAndTheProcessGoesOn) {
    win32test::ClearMessageBoxLog();
    std::string message;
    int steps = 0;
    int result = CvInterceptFatalError(
        [&] {
            ++steps;
            CvFatalError("Bad JPEG marker");
            ++steps;  // never reached
            return 1;
        },
        &message);
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, steps);
    EXPECT_EQ("Bad JPEG marker", message);
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Crash", boxes[0].caption);
    EXPECT_EQ("Bad JPEG marker", boxes[0].text);
    EXPECT_EQ(nullptr, boxes[0].owner);
    EXPECT_EQ(MB_OK, boxes[0].style & MB_TYPEMASK);

    EXPECT_EQ(7, CvInterceptFatalError([] { return 7; }));
    // Nested: the inner interception catches, the outer one goes on.
    int outer = CvInterceptFatalError([] {
        int inner = CvInterceptFatalError([] {
            CvFatalError(nullptr);
            return 1;
        });
        return inner == 0 ? 5 : 6;
    });
    EXPECT_EQ(5, outer);
}

// Interception lasts only for the call and covers only the calling thread: a fatal error after it
// returns, or on another thread during it, still ends the process.
TEST(CvFatalErrorDeathTest, InterceptionEndsWithItsScopeAndStaysOnItsThread) {
    EXPECT_EXIT(
        {
            CvInterceptFatalError([] { return 1; });
            CvFatalError("after the scope");
        },
        testing::ExitedWithCode(kCvFatalErrorExitCode), "after the scope");
    EXPECT_EXIT(CvInterceptFatalError([] {
                    std::thread other([] { CvFatalError("other thread"); });
                    other.join();
                    return 1;
                }),
                testing::ExitedWithCode(kCvFatalErrorExitCode), "other thread");
}

static std::vector<std::string> g_asserts;
// Records each call as outcome/level/message, e.g. "0/7/seen".
static void RecordAssert(int, const char*, int outcome, int level, const char* message, const char*) {
    g_asserts.push_back(std::to_string(outcome) + "/" + std::to_string(level) + "/" + message);
}

// CvSetAssertHandler returns the handler it replaces; with no handler installed CvAssert does
// nothing, so only the call made while RecordAssert is installed is recorded.
TEST(CvAssert, DoesNothingUnlessAHandlerIsInstalled) {
    CvAssert(__LINE__, __FILE__, 0, 5, "ignored", "test");
    EXPECT_EQ(nullptr, CvSetAssertHandler(RecordAssert));
    CvAssert(__LINE__, __FILE__, 0, 7, "seen", "test");
    EXPECT_EQ(RecordAssert, CvSetAssertHandler(nullptr));
    CvAssert(__LINE__, __FILE__, 0, 5, "ignored again", "test");
    EXPECT_EQ((std::vector<std::string>{"0/7/seen"}), g_asserts);
}
