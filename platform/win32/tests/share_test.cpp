#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_folder.h"
#include "win32_testing.h"
#include "windows.h"

extern char** environ;

namespace {

constexpr int kWaitMs = 30000;

/// The peer program as a child process whose standard output the test reads.
class Peer {
public:
    explicit Peer(const char* mode) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        char* argv[] = {const_cast<char*>(CORVANE_WINDOW_PEER), const_cast<char*>(mode), nullptr};
        if (posix_spawn(&pid_, CORVANE_WINDOW_PEER, &actions, nullptr, argv, environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Peer() {
        Kill();
        if (out_ >= 0)
            ::close(out_);
    }
    pid_t pid() const { return pid_; }

    /// The next line the peer prints; empty when none comes in time.
    std::string ReadLine() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        char c;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (::read(out_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }
    /// Waits for the end of the process; its exit code, or -1.
    int Wait() {
        if (!pid_)
            return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (pid_)
            ::kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
};

struct HostSeen {
    HWND stored = nullptr;          // wParam of the last reply
    std::vector<LPARAM> replies;    // lParam of each reply, in order
    int broadcasts = 0;             // the broadcast as it reached this process's own window
};
HostSeen* g_host = nullptr;
UINT g_reply_msg = 0, g_broadcast_msg = 0;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (g_host && msg == g_reply_msg) {
        g_host->stored = reinterpret_cast<HWND>(wparam);
        g_host->replies.push_back(lparam);
        return 0;
    }
    if (g_host && msg == g_broadcast_msg) {
        ++g_host->broadcasts;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

/// Each test gets its own private folder (and so its own channels and atom table) through TMPDIR;
/// the runtime folder is unset for that (the test program's state guard puts it back).
class WindowShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the user's shared private folder, so that no other process changes the modes
        // of the folders this test opens on purpose.
        char name[] = "/tmp/w32share-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
        const char* old = std::getenv("TMPDIR");
        old_tmpdir_ = old ? old : "";
        had_tmpdir_ = old != nullptr;
        ::setenv("TMPDIR", folder_.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        g_host = &seen_;
        g_reply_msg = RegisterWindowMessageA("MarrowV2:MarrowReplying");
        g_broadcast_msg = RegisterWindowMessageA("MarrowV2:SICalling");
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = u"ShareTestHost";
        RegisterClassW(&wc);
        host_ = CreateWindowExW(0, u"ShareTestHost", u"window for TSRA messages", 0, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
    }
    void TearDown() override {
        DestroyWindow(host_);
        g_host = nullptr;
        if (had_tmpdir_)
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    /// Points TMPDIR at a folder too deep for a socket's path, so that the channels go to a short
    /// folder in /tmp: its path, which does not exist yet (the peers make it).
    void UseShortChannelFolder(std::string& channels) {
        const std::string deep = folder_ + "/" + std::string(100, 'd');
        ASSERT_TRUE(std::filesystem::create_directory(deep));
        ::setenv("TMPDIR", deep.c_str(), 1);
        channels = win32test::WindowChannelFolder();
        ASSERT_EQ(0u, channels.rfind("/tmp/corvane-windows-", 0)) << channels;
        // The peers make it themselves. A test ending meanwhile in another process may already have
        // taken it away, as it does every empty short folder.
        ASSERT_TRUE(::rmdir(channels.c_str()) == 0 || errno == ENOENT) << std::strerror(errno);
    }

    /// Starts the serving peer; its window and discovery message number.
    bool StartPeer(Peer& peer, HWND& window, UINT& discovery) {
        std::string line = peer.ReadLine();
        uintptr_t h = 0;
        if (std::sscanf(line.c_str(), "ready %" SCNxPTR " %x", &h, &discovery) != 2)
            return false;
        window = reinterpret_cast<HWND>(h);
        return true;
    }

    /// Handles this thread's messages until `done` holds; false on time-out.
    template <typename Done>
    bool PumpUntil(Done done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            if (!done())
                MsgWaitForMultipleObjectsTimeout();
        }
        return true;
    }
    static void MsgWaitForMultipleObjectsTimeout() {
        // Messages from another process arrive through this process's channel thread, which
        // wakes WaitMessage; a timer bounds the wait in case the peer never answers.
        UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
        WaitMessage();
        KillTimer(nullptr, timer);
    }

    std::string folder_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
    HostSeen seen_;
    HWND host_ = nullptr;
};

BOOL CollectWindow(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

TEST_F(WindowShareTest, PeerWindowIsFoundAndAnswersDuringTheSend) {
    Peer peer("serve");
    HWND window = nullptr;
    UINT discovery = 0;
    ASSERT_TRUE(StartPeer(peer, window, discovery));

    std::vector<HWND> all;
    EXPECT_TRUE(EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all)));
    EXPECT_NE(std::find(all.begin(), all.end(), window), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), host_), all.end());
    char title[20] = {};
    EXPECT_EQ(GetWindowTextA(window, title, sizeof title), 11);
    EXPECT_STREQ(title, "Tessara 2.0");
    EXPECT_EQ(GetWindowTextLengthW(window), 11);
    char cls[32] = {};
    EXPECT_EQ(GetClassNameA(window, cls, sizeof cls), 12);
    EXPECT_STREQ(cls, "TessaraFrame");
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(window, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));
    EXPECT_EQ(FindWindowA("TessaraFrame", nullptr), window);
    EXPECT_EQ(FindWindowA("tessaraFRAME", "Tessara 2.0"), window);
    EXPECT_EQ(FindWindowW(nullptr, u"Tessara 2.0"), window);
    EXPECT_EQ(FindWindowA("TessaraFrame", "Tessara"), nullptr);  // titles compare whole
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsIconic(window));

    // The same name gives the same number in both processes; the reply comes during the send.
    UINT host_calling = RegisterWindowMessageA("MarrowV2:HostCallingMax3");
    EXPECT_EQ(host_calling, discovery);
    EXPECT_EQ(RegisterWindowMessageW(u"marrowv2:hostcallingmax3"), discovery);
    EXPECT_EQ(SendMessageA(window, host_calling, reinterpret_cast<WPARAM>(host_), 0), 5);
    EXPECT_EQ(seen_.stored, window);
    // wParam and lParam cross whole.
    UINT echo = RegisterWindowMessageA("Peer:Echo");
    EXPECT_EQ(SendMessageW(window, echo, 0x100000002u, 0x300000000), 0x400000002);
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutW(window, echo, 1, 2, SMTO_NORMAL, kWaitMs, &result), 1);
    EXPECT_EQ(result, 3u);

    // Calls that place the window reach it: the second ShowWindow sees it shown by the first.
    EXPECT_FALSE(ShowWindow(window, SW_SHOWNORMAL));
    EXPECT_TRUE(ShowWindow(window, SW_SHOWNORMAL));
    EXPECT_TRUE(SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_TRUE(BringWindowToTop(window));
    EXPECT_TRUE(SetForegroundWindow(window));
}

TEST_F(WindowShareTest, BroadcastTimeOutAndEndOfThePeer) {
    Peer peer("serve");
    HWND window = nullptr;
    UINT discovery = 0;
    ASSERT_TRUE(StartPeer(peer, window, discovery));

    // The broadcast reaches this process's window and the peer's, which answers.
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, g_broadcast_msg, reinterpret_cast<WPARAM>(host_), 0));
    ASSERT_TRUE(PumpUntil([&] { return seen_.broadcasts == 1 && seen_.replies.size() == 1; }));
    EXPECT_EQ(seen_.replies[0], 7);
    EXPECT_EQ(seen_.stored, window);

    // Messages that carry pointers never cross.
    SetLastError(0);
    EXPECT_EQ(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_SETTEXT, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    char title[20];
    EXPECT_EQ(GetWindowTextA(window, title, sizeof title), 11);

    // A peer asleep in its procedure.
    UINT sleep = RegisterWindowMessageA("Peer:Sleep");
    EXPECT_TRUE(PostMessageA(window, sleep, reinterpret_cast<WPARAM>(host_), 0));
    ASSERT_TRUE(PumpUntil([&] { return seen_.replies.size() == 2; }));
    DWORD_PTR result = 99;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(window, WM_USER, 0, 0, SMTO_NORMAL, 200, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));

    peer.Kill();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0);
    std::vector<HWND> all;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
    EXPECT_EQ(std::find(all.begin(), all.end(), window), all.end());
}

TEST_F(WindowShareTest, AtomsOutliveTheirProcessAndCountReferences) {
    Peer peer("atom");
    ASSERT_EQ(peer.ReadLine(), "ready");
    ASSERT_EQ(peer.Wait(), 0);
    ATOM running = GlobalFindAtomA("MarrowV2:Running");
    ASSERT_NE(running, 0);
    EXPECT_GE(running, 0xC000);
    EXPECT_EQ(GlobalFindAtomW(u"marrowv2:RUNNING"), running);
    char name[64];
    EXPECT_EQ(GlobalGetAtomNameA(running, name, sizeof name), 16u);
    EXPECT_STREQ(name, "MarrowV2:Running");
    EXPECT_EQ(GlobalDeleteAtom(running), 0);
    EXPECT_EQ(GlobalFindAtomA("MarrowV2:Running"), 0);

    ATOM twice = GlobalAddAtomA("Share:Twice");
    ASSERT_NE(twice, 0);
    EXPECT_EQ(GlobalAddAtomA("share:twice"), twice);
    EXPECT_EQ(GlobalDeleteAtom(twice), 0);
    EXPECT_EQ(GlobalFindAtomA("Share:Twice"), twice);
    EXPECT_EQ(GlobalDeleteAtom(twice), 0);
    EXPECT_EQ(GlobalFindAtomA("Share:Twice"), 0);
    EXPECT_EQ(GlobalDeleteAtom(twice), twice);  // nothing left to delete

    EXPECT_EQ(GlobalAddAtomA(std::string(256, 'n').c_str()), 0);
    EXPECT_NE(GlobalAddAtomA(std::string(255, 'n').c_str()), 0);
    EXPECT_EQ(GlobalAddAtomA(""), 0);

    std::string table = win32test::WindowChannelFolder() + "../atoms";
    struct stat st{};
    ASSERT_EQ(::stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A corrupt table starts empty.
    ATOM kept = GlobalAddAtomA("Share:Kept");
    ASSERT_NE(kept, 0);
    win32tests::WriteFile(table, "CVATOMS1\x05garbage");
    EXPECT_EQ(GlobalFindAtomA("Share:Kept"), 0);
    EXPECT_NE(GlobalAddAtomA("Share:Kept"), 0);
}

/// A raw client of a channel: sends bytes and tells whether the connection was closed without
/// a reply.
bool ClosedWithoutReply(const std::string& socket_path, const std::vector<uint8_t>& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char c;
        closed = ::recv(fd, &c, 1, 0) <= 0;  // closed, or reset with the request unread
    }
    ::close(fd);
    return closed;
}

std::vector<uint8_t> Frame(std::vector<uint8_t> body, uint32_t declared) {
    std::vector<uint8_t> out;
    out.reserve(4 + body.size());
    for (int shift : {0, 8, 16, 24})
        out.push_back(static_cast<uint8_t>(declared >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> PostRequest(HWND hwnd, UINT msg) {
    std::vector<uint8_t> b = {3, 0, 0, 0};
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(reinterpret_cast<uintptr_t>(hwnd), 8);
    put(msg, 4);
    put(0, 8);
    put(0, 8);
    return b;
}

TEST_F(WindowShareTest, MalformedRequestsCloseTheConnection) {
    std::string socket_path = win32test::WindowChannelFolder() + std::to_string(::getpid());
    UINT msg = RegisterWindowMessageA("Share:Malformed");
    std::vector<uint8_t> post = PostRequest(host_, msg);
    std::vector<uint8_t> cut(post.begin(), post.end() - 1);
    std::vector<uint8_t> longer = post;
    longer.push_back(0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"unknown kind", Frame({99, 0, 0, 0}, 4)},
        {"request cut short", Frame(cut, static_cast<uint32_t>(cut.size()))},
        {"request with bytes left over", Frame(longer, static_cast<uint32_t>(longer.size()))},
        {"frame longer than allowed", Frame({}, 0x7FFFFFFF)},
        {"empty request", Frame({}, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ClosedWithoutReply(socket_path, c.bytes));
    }
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, host_, msg, msg, PM_REMOVE));
    // A well-formed post has no answer, and its message arrives; a well-formed question is answered.
    EXPECT_TRUE(ClosedWithoutReply(socket_path, Frame(post, static_cast<uint32_t>(post.size()))));
    EXPECT_TRUE(PumpUntil([&] { return PeekMessageW(&m, host_, msg, msg, PM_REMOVE) != 0; }));
    std::vector<uint8_t> query = {2, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        query.push_back(static_cast<uint8_t>(reinterpret_cast<uintptr_t>(host_) >> (8 * i)));
    EXPECT_FALSE(ClosedWithoutReply(socket_path, Frame(query, static_cast<uint32_t>(query.size()))));
}

// A stopped process of the same user answers nothing: the first question to it waits the answer
// time once and marks it hung; later questions pass it over at once, sends that may abort do so,
// and posts never wait, however many. Once it runs again it answers, and what was posted arrives
// in order. The live peer answers within the same time: the product's, which holds on a loaded
// machine (the stopped peer costs one such wait).
TEST_F(WindowShareTest, StoppedPeerIsWaitedForOnceAndPostsNeverWait) {
    Peer live("serve"), stopped("serve");
    HWND live_window = nullptr, stopped_window = nullptr;
    UINT discovery = 0;
    ASSERT_TRUE(StartPeer(live, live_window, discovery));
    ASSERT_TRUE(StartPeer(stopped, stopped_window, discovery));
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
    const unsigned before = win32test::PeerQuestionsTimedOut();

    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<HWND> all;
        EXPECT_TRUE(EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all)));
        EXPECT_NE(std::find(all.begin(), all.end(), live_window), all.end());
        EXPECT_EQ(std::find(all.begin(), all.end(), stopped_window), all.end());
        EXPECT_EQ(FindWindowA("TessaraFrame", nullptr), live_window);
    }
    EXPECT_EQ(win32test::PeerQuestionsTimedOut() - before, 1u) << "one wait for the stopped peer";
    char title[20] = {};
    EXPECT_EQ(GetWindowTextA(stopped_window, title, sizeof title), 0);
    EXPECT_FALSE(IsWindow(stopped_window));
    DWORD_PTR result = 0;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(stopped_window, WM_USER, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(win32test::PeerQuestionsTimedOut() - before, 1u);

    // Posts queue with the stopped peer; a broadcast reaches the live one at once.
    const UINT relay = RegisterWindowMessageA("Peer:Relay");
    constexpr int kPosts = 200;
    for (int i = 1; i <= kPosts; ++i)
        EXPECT_TRUE(PostMessageA(stopped_window, relay, reinterpret_cast<WPARAM>(host_), 100 + i)) << i;
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, g_broadcast_msg, reinterpret_cast<WPARAM>(host_), 0));
    ASSERT_TRUE(PumpUntil([&] { return seen_.stored == live_window && !seen_.replies.empty(); }));
    EXPECT_EQ(seen_.replies, (std::vector<LPARAM>{7}));

    ASSERT_EQ(::kill(stopped.pid(), SIGCONT), 0);
    // Every relayed post comes back, in the order it was posted (the broadcast's answer, 7, too).
    ASSERT_TRUE(PumpUntil([&] { return seen_.replies.size() == 1 + kPosts + 1; }));
    std::vector<LPARAM> relayed;
    for (LPARAM r : seen_.replies)
        if (r != 7)
            relayed.push_back(r);
    std::vector<LPARAM> expected;
    for (int i = 1; i <= kPosts; ++i)
        expected.push_back(100 + i);
    EXPECT_EQ(relayed, expected);
    // It answers questions again.
    ASSERT_TRUE(PumpUntil([&] {
        std::vector<HWND> all;
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
        return std::find(all.begin(), all.end(), stopped_window) != all.end();
    }));
    EXPECT_EQ(GetWindowTextA(stopped_window, title, sizeof title), 11);
}

/// A child process of another user (uid 65534) that waits until the test ends it.
pid_t OtherUserProcess() {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        ::prctl(PR_SET_DUMPABLE, 1);  // else /proc/<pid> stays root's after the change of user
        for (;;)
            ::pause();
    }
    return pid;
}

TEST_F(WindowShareTest, AnotherUsersWindowIsRefused) {
    pid_t other = ::geteuid() == 0 ? OtherUserProcess() : 1;
    ASSERT_GT(other, 0);
    HWND foreign = win32test::SetWindowProcess(host_, static_cast<DWORD>(other));
    // /proc/<pid> belongs to the other user once it has changed its ids.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    struct stat st{};
    while (::stat(("/proc/" + std::to_string(other)).c_str(), &st) == 0 && st.st_uid != 65534 &&
           ::geteuid() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(foreign, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SendMessageA(foreign, WM_USER, 0, 0), 0);
    EXPECT_FALSE(IsWindow(foreign));
    EXPECT_EQ(GetWindowThreadProcessId(foreign, nullptr), 0u);
    if (other != 1) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
}

/// In a child that has become uid 65534: 10 when the folder cannot be opened, 11 when it can.
/// With `connect_to` instead: 20 when the connection is closed (or reset) without an answer, 21 when
/// an answer comes, 22 when it cannot connect. Only system calls after fork.
int AsOtherUser(const char* folder, const char* connect_to, const std::vector<uint8_t>& request) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        if (!connect_to) {
            int dir = ::open(folder, O_RDONLY | O_DIRECTORY);
            ::_exit(dir < 0 ? 10 : 11);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, connect_to, sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(22);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char c;
        ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 20 : 21);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WindowShareTest, OtherUserCannotReachTheChannel) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    std::string channels = win32test::WindowChannelFolder();
    ASSERT_FALSE(channels.empty());
    std::string socket_path = channels + std::to_string(::getpid());
    EXPECT_EQ(AsOtherUser(channels.c_str(), nullptr, {}), 10);

    // Opened on purpose along the whole path: the socket is reached, the peer check refuses it.
    UINT msg = RegisterWindowMessageA("Share:Intruder");
    std::vector<uint8_t> post = PostRequest(host_, msg);
    const std::string opened[] = {folder_, folder_ + "/corvane-" + std::to_string(::getuid()), channels};
    for (const std::string& p : opened)
        ::chmod(p.c_str(), 0755);
    ::chmod(socket_path.c_str(), 0777);
    int code = AsOtherUser(channels.c_str(), socket_path.c_str(), Frame(post, static_cast<uint32_t>(post.size())));
    for (const std::string& p : opened)
        ::chmod(p.c_str(), 0700);
    ::chmod(socket_path.c_str(), 0600);
    EXPECT_EQ(code, 20);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, host_, msg, msg, PM_REMOVE));
}

}  // namespace

// Under a temporary folder too deep for a socket's path the channels lie in a short folder named
// after it, where peers meet as anywhere; the last channel to close there takes the folder away.
TEST_F(WindowShareTest, PeersMeetUnderATemporaryFolderTooDeepForASocketPath) {
    std::string channels;
    ASSERT_NO_FATAL_FAILURE(UseShortChannelFolder(channels));
    const auto there = [&channels] {
        struct stat st {};
        return ::lstat(channels.c_str(), &st) == 0;
    };

    Peer peer("serve"), second("serve");
    HWND window = nullptr, second_window = nullptr;
    UINT discovery = 0;
    ASSERT_TRUE(StartPeer(peer, window, discovery));
    ASSERT_TRUE(StartPeer(second, second_window, discovery));
    EXPECT_EQ(FindWindowA("TessaraFrame", nullptr), window);
    UINT echo = RegisterWindowMessageA("Peer:Echo");
    EXPECT_EQ(SendMessageW(window, echo, 1, 2), 3);

    ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_TRUE(there()) << "the second peer's channel is still in it";
    EXPECT_EQ(SendMessageW(second_window, echo, 3, 4), 7);
    ASSERT_TRUE(PostMessageA(second_window, WM_CLOSE, 0, 0));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_FALSE(there()) << "the last channel took its short folder away";
}

// A peer killed but not yet reaped by its parent is gone all the same: its channel goes with the
// next one in its short folder.
TEST_F(WindowShareTest, AKilledPeerNotYetReapedLosesItsChannelToTheNext) {
    std::string channels;
    ASSERT_NO_FATAL_FAILURE(UseShortChannelFolder(channels));
    HWND window = nullptr;
    UINT discovery = 0;
    Peer killed("serve");
    ASSERT_TRUE(StartPeer(killed, window, discovery));
    const std::string socket = (std::filesystem::path(channels) / std::to_string(killed.pid())).string();
    struct stat st {};
    ASSERT_EQ(0, ::lstat(socket.c_str(), &st)) << socket;
    ASSERT_EQ(0, ::kill(killed.pid(), SIGKILL));
    // Not reaped: it stays a zombie, listed in /proc, until the end of this test.
    const std::string status = "/proc/" + std::to_string(killed.pid()) + "/stat";
    const auto zombie = [&] {
        std::ifstream in(status);
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!zombie() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(zombie());

    Peer next("serve");
    ASSERT_TRUE(StartPeer(next, window, discovery));
    EXPECT_NE(0, ::lstat(socket.c_str(), &st)) << "the unreaped peer's channel is still there";
    ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(next.Wait(), 0);
    killed.Wait();
}

// A peer killed in a short folder leaves its channel there; the next channel to come and go in
// that folder removes it, and the folder with the last one.
TEST_F(WindowShareTest, AKilledPeersChannelGoesWithTheNextInItsShortFolder) {
    std::string channels;
    ASSERT_NO_FATAL_FAILURE(UseShortChannelFolder(channels));

    HWND window = nullptr;
    UINT discovery = 0;
    {
        Peer killed("serve");
        ASSERT_TRUE(StartPeer(killed, window, discovery));
        killed.Kill();
    }
    struct stat st {};
    ASSERT_EQ(0, ::lstat(channels.c_str(), &st)) << "the killed peer's channel keeps the folder";

    Peer next("serve");
    ASSERT_TRUE(StartPeer(next, window, discovery));
    ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0)) << GetLastError();
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_NE(0, ::lstat(channels.c_str(), &st)) << "the folder still holds a channel";
}
