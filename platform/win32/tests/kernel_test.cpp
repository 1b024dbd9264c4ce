#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test_folder.h"
#include "win32_testing.h"
#include "windows.h"

namespace {

/// Sets TMPDIR for one test and restores it afterwards. The runtime folder is unset (the test
/// program's state guard puts it back), so that the private folder lies under TMPDIR.
class TempPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = win32tests::MakeTestFolder();
        const char* old = std::getenv("TMPDIR");
        had_old_ = old != nullptr;
        old_ = old ? old : "";
        ::setenv("TMPDIR", folder_.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        expected_ = folder_ + "/corvane-" + std::to_string(::getuid()) + "/";
    }
    void TearDown() override {
        if (had_old_)
            ::setenv("TMPDIR", old_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::string folder_, old_, expected_;
    bool had_old_ = false;
};

}  // namespace

TEST_F(TempPathTest, PrivateFolderIsCreatedWithMode0700) {
    char buffer[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, buffer);
    ASSERT_EQ(expected_.size(), n);
    EXPECT_EQ(expected_, buffer);
    struct stat st;
    ASSERT_EQ(0, ::lstat(expected_.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    // A wrong mode on our own folder is corrected.
    ASSERT_EQ(0, ::chmod(expected_.c_str(), 0755));
    char16_t wide[MAX_PATH];
    EXPECT_EQ(expected_.size(), GetTempPathW(MAX_PATH, wide));
    EXPECT_EQ(std::u16string(expected_.begin(), expected_.end()), wide);
    ASSERT_EQ(0, ::lstat(expected_.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    // Too small: nothing copied, the size needed (with terminator) comes back.
    char small[4] = "old";
    EXPECT_EQ(expected_.size() + 1, GetTempPathA(sizeof small, small));
    EXPECT_STREQ("old", small);
    EXPECT_EQ(expected_.size() + 1, GetTempPathA(0, nullptr));
}

TEST_F(TempPathTest, SomethingElseUnderOurNameIsRefused) {
    std::string target = folder_ + "/elsewhere";
    ASSERT_EQ(0, ::mkdir(target.c_str(), 0700));
    std::string name = expected_.substr(0, expected_.size() - 1);
    ASSERT_EQ(0, ::symlink(target.c_str(), name.c_str()));
    char buffer[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(0u, GetTempPathA(MAX_PATH, buffer));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

    ASSERT_EQ(0, ::unlink(name.c_str()));
    win32tests::WriteFile(name, "a file");
    EXPECT_EQ(0u, GetTempPathA(MAX_PATH, buffer));

    // A relative TMPDIR is not used: the folder goes under /tmp instead. The test removes that
    // folder again when it made it, so that a run leaves nothing in the machine's /tmp.
    const std::string fallback = "/tmp/corvane-" + std::to_string(::getuid());
    struct stat st;
    const bool was_there = ::lstat(fallback.c_str(), &st) == 0;
    ::setenv("TMPDIR", "relative/dir", 1);
    const DWORD n = GetTempPathA(MAX_PATH, buffer);
    if (!was_there)
        ::rmdir(fallback.c_str());
    ASSERT_GT(n, 0u);
    EXPECT_EQ(fallback + "/", std::string(buffer));
}

// A runtime folder is used when it is sound: an absolute path to a folder of this user that
// nobody else may enter. Anything else leaves the private folder under TMPDIR.
TEST_F(TempPathTest, ASoundRuntimeFolderHoldsThePrivateFolder) {
    const std::string runtime = folder_ + "/runtime";
    const struct {
        const char* what;
        std::string value;
        mode_t mode;
        bool used;
    } kCases[] = {
        {"a folder of ours, mode 0700", runtime, 0700, true},
        {"others may enter it", runtime, 0711, false},
        {"a relative path", "runtime", 0700, false},
        {"no such folder", folder_ + "/missing", 0700, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
        ASSERT_EQ(0, ::mkdir(runtime.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(runtime.c_str(), c.mode));
        ::setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
        char buffer[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, buffer), 0u);
        const std::string under = c.used ? runtime : folder_;
        EXPECT_EQ(under + "/corvane-" + std::to_string(::getuid()) + "/", std::string(buffer));
    }
}

TEST(TickCount, FrozenClockAdvancesOnlyWhenTold) {
    win32test::FreezeTickCount(0xFFFFFF00u);
    EXPECT_EQ(0xFFFFFF00u, GetTickCount());
    win32test::AdvanceTickCount(0x100 + 250);
    EXPECT_EQ(250u, GetTickCount());  // wraps at 2^32 like the system's
    win32test::ThawTickCount();

    // The real clock moves with a monotonic clock: wait (bounded) until it advanced 5 ms.
    auto start = std::chrono::steady_clock::now();
    DWORD first = GetTickCount();
    DWORD elapsed = 0;
    while (elapsed < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::yield();
        elapsed = GetTickCount() - first;
    }
    auto steady_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 5u);
    EXPECT_LE(static_cast<long long>(elapsed), steady_ms + 1);
}

TEST(Version, AnswersAnNtFamilySystemForBothRecordSizes) {
    OSVERSIONINFOEXA ex = {};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExA(&ex));
    EXPECT_EQ(5u, ex.dwMajorVersion);
    EXPECT_EQ(1u, ex.dwMinorVersion);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), ex.dwPlatformId);
    OSVERSIONINFOW w = {};
    w.dwOSVersionInfoSize = sizeof w;
    ASSERT_TRUE(GetVersionExW(&w));
    EXPECT_EQ(2600u, w.dwBuildNumber);
    EXPECT_EQ(u'\0', w.szCSDVersion[0]);

    win32test::SetReportedVersion(4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS);
    OSVERSIONINFOA a = {};
    a.dwOSVersionInfoSize = sizeof a;
    ASSERT_TRUE(GetVersionExA(&a));
    EXPECT_EQ(10u, a.dwMinorVersion);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS), a.dwPlatformId);
    win32test::ResetReportedVersion();

    a.dwOSVersionInfoSize = sizeof a - 1;
    EXPECT_FALSE(GetVersionExA(&a));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(LastError, BelongsToEachThread) {
    SetLastError(42);
    DWORD seen = 1;
    std::thread([&] { seen = GetLastError(); }).join();
    EXPECT_EQ(0u, seen);
    EXPECT_EQ(42u, GetLastError());
}
