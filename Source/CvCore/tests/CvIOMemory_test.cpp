#include "CvIOMemory.h"
#include "CvIOMemory_internal.h"

#include "CvCommon.h"
#include "CvIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "wait.h"

// Each test's shared-memory namespace is its own, and what it leaves there is removed after it
// (tools/testkit/test_state_guard.cpp).
class MemoryStream : public ::testing::Test {
protected:
    static std::string PosixName(const char* url) {
        std::string name;
        EXPECT_EQ(1, CvSharedMemoryName(url, &name));
        return name;
    }
    static bool Exists(const char* url) {
        struct stat st {};
        return stat(("/dev/shm" + PosixName(url)).c_str(), &st) == 0;
    }
};

TEST(SharedMemoryName, FollowsTheNamingRule) {
    const std::string uid = std::to_string(geteuid());
    unsetenv(kCvSharedMemoryNamespaceVariable);
    const struct {
        const char* what;
        const char* ns;
        const char* name;
        std::string expected;  // "" when refused
    } kCases[] = {
        {"memory url", nullptr, "memory://NameServiceFile", "/cv-" + uid + "-NameServiceFile"},
        {"bare name", nullptr, "Maya_Unix_Socket_Share", "/cv-" + uid + "-Maya_Unix_Socket_Share"},
        {"one slash", nullptr, "memory:/x", "/cv-" + uid + "-x"},
        {"odd characters", nullptr, "memory://a b/c\\d:e", "/cv-" + uid + "-a_b_c_d_e"},
        {"namespace", "run 7", "memory://Test", "/cv-" + uid + "-run_7-Test"},
        {"empty namespace counts as none", "", "memory://Test", "/cv-" + uid + "-Test"},
        {"empty name", nullptr, "memory://", ""},
        {"too long", nullptr, nullptr, ""},
    };
    const std::string long_name = "memory://" + std::string(300, 'x');
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.ns)
            setenv(kCvSharedMemoryNamespaceVariable, c.ns, 1);
        else
            unsetenv(kCvSharedMemoryNamespaceVariable);
        std::string out = "untouched";
        int ok = CvSharedMemoryName(c.name ? c.name : long_name.c_str(), &out);
        EXPECT_EQ(c.expected.empty() ? 0 : 1, ok);
        EXPECT_EQ(c.expected.empty() ? "untouched" : c.expected, out);
    }
    unsetenv(kCvSharedMemoryNamespaceVariable);
}

TEST_F(MemoryStream, SecondProcessReadsWhatTheFirstWrote) {
    const char* url = "memory://Test";
    ChildProcess child;
    ASSERT_TRUE(child.Start({CVCORE_PEER, "shm-hold", url, "0123456789"}));
    ASSERT_EQ("ready", child.ReadLine(30000));

    CvIO reader;
    ASSERT_EQ(1, reader.Open(url, CVIO_READ));
    EXPECT_EQ(CVIO_KIND_MEMORY, reader.GetURLKind());
    EXPECT_EQ(10, reader.Size());
    char buffer[16] = {};
    EXPECT_EQ(10, reader.Read(buffer, sizeof buffer));
    EXPECT_EQ(std::string("0123456789"), std::string(buffer, 10));
    EXPECT_EQ(0, reader.Read(buffer, sizeof buffer));
    EXPECT_EQ(0, reader.Write("x", 1)) << "a read-only stream must not write";

    struct stat st {};
    ASSERT_EQ(0, stat(("/dev/shm" + PosixName(url)).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);

    child.CloseStdin();
    ASSERT_TRUE(child.Wait(30000));
    EXPECT_EQ(0, child.ExitCode());
    EXPECT_TRUE(Exists(url)) << "the reader still holds it";
    reader.Close();
    EXPECT_FALSE(Exists(url)) << "the last user removes it";
}

// An open that meets the last user's close: it opened the object by its name just before the last
// user removed it, and takes its lock only after. It ends up holding the object the name leads to,
// never the removed one: a stream opened by the name later sees what it wrote.
TEST_F(MemoryStream, AnOpenMeetingTheLastCloseHoldsTheNamedObject) {
    const char* url = "memory://Race";
    const std::string name = PosixName(url);
    // The last user, at the moment it removes the object: it holds the lock alone.
    const int last = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(last, 0);
    ASSERT_EQ(0, ftruncate(last, static_cast<off_t>(kCvSharedMemorySize)));
    ASSERT_EQ(0, flock(last, LOCK_EX));
    CvIO opener;
    std::atomic<int> opened{-1};
    // The opener must still be waiting for the lock when this thread looks, however long a loaded
    // machine keeps this thread from running.
    const int patience = CvSharedMappingSetLockPatienceForTesting(120000);
    std::thread open([&] { opened = opener.Open(url, CVIO_CREATE); });
    // Once the opener has the object open it waits for the lock.
    const auto opens = [&name] {
        int n = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            n += std::filesystem::read_symlink(fd.path(), ec).string() == "/dev/shm" + name;
        }
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return opens() == 2; }, 10000));
    ASSERT_EQ(-1, opened.load());
    ASSERT_EQ(0, shm_unlink(name.c_str()));
    close(last);
    open.join();
    CvSharedMappingSetLockPatienceForTesting(patience);
    ASSERT_EQ(1, opened.load());
    ASSERT_EQ(1, opener.Write("r", 1));
    CvIO later;
    ASSERT_EQ(1, later.Open(url, CVIO_UPDATE)) << "the name leads to no live object";
    EXPECT_EQ(1, later.Size());
}

TEST_F(MemoryStream, WritesAcrossWindowsAndSeeksWithinTheObject) {
    CvIO m;
    ASSERT_EQ(1, m.Open("memory://Windows", CVIO_CREATE));
    EXPECT_EQ(0, m.Size());
    uint8_t* first_window = static_cast<uint8_t*>(m.MappedData());
    ASSERT_NE(nullptr, first_window);

    // Mapping bytes 1 MiB - 2 .. 1 MiB: two in the first window, one in the second.
    ASSERT_EQ(1, m.Seek(kCvSharedMemoryWindow - 6, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(3, m.Write("abc", 3));
    EXPECT_EQ(static_cast<int>(kCvSharedMemoryWindow - 3), m.Size());
    ASSERT_EQ(1, m.Seek(kCvSharedMemoryWindow - 6, CVIO_SEEK_ABSOLUTE));
    char back[3] = {};
    EXPECT_EQ(3, m.Read(back, 3));
    EXPECT_EQ(0, std::memcmp(back, "abc", 3));

    const struct {
        int64_t target;
        int expected;
    } kSeeks[] = {
        {static_cast<int64_t>(kCvSharedMemorySize) - 4, 0},
        {static_cast<int64_t>(kCvSharedMemorySize) - 5, 1},
        {0, 1},
        {-1, 0},
    };
    for (const auto& s : kSeeks) {
        SCOPED_TRACE(s.target);
        const int64_t before = m.Tell();
        EXPECT_EQ(s.expected, m.Seek(s.target, CVIO_SEEK_ABSOLUTE));
        EXPECT_EQ(s.expected ? s.target : before, m.Tell());
    }
    EXPECT_EQ(first_window, m.MappedData()) << "position 0 lies in the first window again";
    // Right after opening the data pointer shows the length word (mapping byte 0).
    EXPECT_EQ(kCvSharedMemoryWindow - 3, first_window[0] | first_window[1] << 8 | first_window[2] << 16);

    // From the end: the data length, whatever the offset.
    ASSERT_EQ(1, m.Seek(0, CVIO_SEEK_ABSOLUTE));
    ASSERT_EQ(1, m.Seek(12345, CVIO_SEEK_END));
    EXPECT_EQ(static_cast<int64_t>(kCvSharedMemoryWindow - 3), m.Tell());

    // Writing at the very end stops where the object ends; no position lies beyond it.
    ASSERT_EQ(1, m.Seek(kCvSharedMemorySize - 6, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(2, m.Write("wxyz", 4));
    EXPECT_EQ(0, m.Seek(0, CVIO_SEEK_END));
    m.Close();
    EXPECT_EQ(nullptr, m.MappedData());
}

TEST_F(MemoryStream, CreateOnALiveObjectKeepsItsBytesButEmptiesIt) {
    const char* url = "memory://Live";
    CvIO first, second;
    ASSERT_EQ(1, first.Open(url, CVIO_CREATE));
    EXPECT_EQ(5, first.Write("hello", 5));
    ASSERT_EQ(1, second.Open(url, CVIO_CREATE));
    EXPECT_EQ(0, first.Size());
    EXPECT_EQ('h', static_cast<char*>(second.MappedData())[4]);
}

TEST_F(MemoryStream, ObjectNobodyHoldsCountsAsGone) {
    const char* url = "memory://Stale";
    const std::string name = PosixName(url);
    // What a crashed process leaves: the object with data, and nobody holding it.
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(kCvSharedMemorySize)));
    const uint8_t old_bytes[8] = {3, 0, 0, 0, 'o', 'l', 'd', 0};
    ASSERT_EQ(8, pwrite(fd, old_bytes, 8, 0));
    close(fd);

    CvIO m;
    EXPECT_EQ(0, m.Open(url, CVIO_READ));
    EXPECT_EQ(0, m.Open(url, CVIO_UPDATE));
    ASSERT_EQ(1, m.Open(url, CVIO_CREATE));
    EXPECT_EQ(0, m.Size());
    EXPECT_EQ(0, static_cast<char*>(m.MappedData())[4]) << "a left-over object starts afresh";

    CvIO reader;
    EXPECT_EQ(1, reader.Open(url, CVIO_READ)) << "held again, it is live";
    EXPECT_EQ(1, reader.Open(url, CVIO_UPDATE));
}

TEST_F(MemoryStream, MissingObjectOpensOnlyForCreate) {
    CvIO m;
    EXPECT_EQ(0, m.Open("memory://Missing", CVIO_READ));
    EXPECT_EQ(0, m.Open("memory://Missing", CVIO_UPDATE));
    EXPECT_EQ(0, m.Open("memory://Missing", 0x1234)) << "not an open mode";
    EXPECT_EQ(0, m.IsOpen());
    EXPECT_EQ(nullptr, m.MappedData());
    EXPECT_EQ(0, m.Seek(0, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(nullptr, m.GetURL().Text());
}

TEST_F(MemoryStream, LooseModeIsTightenedAndAForeignObjectRefused) {
    const char* url = "memory://Owner";
    const std::string name = PosixName(url);
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, 0666));

    CvIO m;
    ASSERT_EQ(1, m.Open(url, CVIO_CREATE));
    struct stat st {};
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    m.Close();
    close(fd);

    if (geteuid() != 0)
        GTEST_SKIP() << "handing the object to another user needs root";
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchown(fd, 65534, 65534));
    close(fd);
    EXPECT_EQ(0, m.Open(url, CVIO_CREATE));
    EXPECT_EQ(0, m.Open(url, CVIO_UPDATE));
    // The refusal says which object, whose it is and what to do.
    const std::string why = CvLastRefusal();
    EXPECT_NE(std::string::npos, why.find("/dev/shm" + name)) << why;
    EXPECT_NE(std::string::npos, why.find("uid 65534")) << why;
    EXPECT_NE(std::string::npos, why.find("rm /dev/shm" + name)) << why;
}
