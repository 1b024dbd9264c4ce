// Channels between one user's processes: each process listens on a Unix-domain socket named by its
// pid in "<private folder>windows/". Both ends check that the other is the same user
// (SO_PEERCRED); sockets are found with lstat and never through links; a socket nobody listens on
// any more is removed.
//
// Frames, little-endian: a request is its length (32 bits) and its bytes; so is a reply, for the
// requests that have one.
//
// A process that is stopped (or otherwise does not run) never answers: the caller never blocks on
// it beyond the time it allows. Sockets are non-blocking, so neither a full listen queue nor a full
// buffer can hold the caller. Posts go over one connection per peer, in order, without waiting. A
// question that goes unanswered in time marks its peer hung; while it is, questions to it fail at
// once, until the unanswered one is answered (or the peer ends).
#include "windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "ipc_internal.h"
#include "kernel_internal.h"
#include "quiet_thread_internal.h"
#include "ui_internal.h"

namespace win32 {

namespace {

/// No request or reply is longer; a longer one is malformed.
constexpr uint32_t kMaxFrame = 4u << 20;
/// How often a short folder is made, or a channel bound, again when the folder went away just before.
constexpr int kBindRounds = 8;

/// Closes its descriptor at the end.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

/// Channel folders of deep private folders lie here, one per private folder.
constexpr char kShortFolderPrefix[] = "/tmp/corvane-windows-";

/// Removes the short channel folder that holds path (a channel, or the folder itself with its
/// '/') once it is empty: nothing else would ever remove it. Private folders' own channel folders
/// stay with them. A folder that still holds channels stays, and a process about to listen in it
/// makes it again (ListenForPeers).
void RemoveShortFolderOf(const std::string& path) {
    if (path.compare(0, sizeof kShortFolderPrefix - 1, kShortFolderPrefix) != 0)
        return;
    const size_t slash = path.find('/', sizeof kShortFolderPrefix - 1);
    if (slash != std::string::npos)
        ::rmdir(path.substr(0, slash).c_str());  // "not empty" and the like: it stays
}

bool SameUser(int fd, pid_t* pid) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == ::geteuid();
}

using Clock = std::chrono::steady_clock;

/// Handles what other threads and processes sent to the calling thread.
void HandleSentMessages() {
    UiLock lock(UiMutex());
    ProcessSentMessages(lock);
}

/// Waits until the socket is ready for events (POLLIN or POLLOUT), handling what is sent to the
/// calling thread meanwhile; false on time-out (ERROR_TIMEOUT) or a broken socket.
bool WaitReady(int fd, short events, const Clock::time_point* deadline) {
    for (;;) {
        HandleSentMessages();
        int slice = 10;  // ms between looks at the calling thread's sent messages
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
            slice = static_cast<int>(std::min<long long>(slice, left.count()));
        }
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, slice);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
    }
}

bool SendAll(int fd, const uint8_t* data, size_t n, const Clock::time_point* deadline) {
    while (n > 0) {
        ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        if (sent <= 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> frame;
    frame.reserve(4 + body.size());
    for (int shift : {0, 8, 16, 24})
        frame.push_back(static_cast<uint8_t>(n >> shift));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool SendFrame(int fd, const std::vector<uint8_t>& body, const Clock::time_point* deadline) {
    const std::vector<uint8_t> frame = Frame(body);
    return SendAll(fd, frame.data(), frame.size(), deadline);
}

bool ReceiveAll(int fd, uint8_t* data, size_t n, const Clock::time_point* deadline) {
    while (n > 0) {
        ssize_t got = ::recv(fd, data, n, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLIN, deadline))
                return false;
            continue;
        }
        if (got <= 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the peer ended meanwhile
            return false;
        }
        data += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool ReceiveFrame(int fd, std::vector<uint8_t>& body, const Clock::time_point* deadline) {
    uint8_t head[4];
    if (!ReceiveAll(fd, head, 4, deadline))
        return false;
    uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    if (n > kMaxFrame) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    body.resize(n);
    return ReceiveAll(fd, body.data(), n, deadline);
}

// The server side reads and writes on its own thread and blocks: only the caller must never wait.
bool ServerSendAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

bool ServerReceiveAll(int fd, uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, data, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool ServerReceiveFrame(int fd, std::vector<uint8_t>& body) {
    uint8_t head[4];
    if (!ServerReceiveAll(fd, head, 4))
        return false;
    uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    if (n > kMaxFrame)
        return false;
    body.resize(n);
    return ServerReceiveAll(fd, body.data(), n);
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

/// True when every task of the process is a zombie: it was killed or has ended and only waits to
/// be reaped. Its leader alone being one is not enough (it may have ended with its threads running).
bool AllTasksEnded(const std::string& process) {
    DIR* dir = ::opendir((process + "/task").c_str());
    if (!dir)
        return false;
    bool ended = true, any = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(process + "/task/" + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;  // a task that ended meanwhile
        any = true;
        // "<tid> (<name>) <state> ...": the name may hold anything, so the state follows the last ')'.
        const size_t close = line.rfind(')');
        const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
        if (state != 'Z' && state != 'X') {
            ended = false;
            break;
        }
    }
    ::closedir(dir);
    return ended && any;
}

/// The owner of a running process, from /proc; false when it is gone, or only waits to be reaped.
bool OwnerOfProcess(DWORD pid, uid_t& uid) {
    const std::string process = "/proc/" + std::to_string(pid);
    struct stat st{};
    if (::stat(process.c_str(), &st) != 0 || AllTasksEnded(process))
        return false;
    uid = st.st_uid;
    return true;
}

/// A socket of ours at the path (never followed); false for anything else.
bool IsOwnSocket(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

/// Removes the channels in folder whose processes are gone; the other processes' pids of this user
/// go to peers when it is given. True when a channel was removed.
bool ScanChannels(const std::string& folder, std::vector<DWORD>* peers) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    auto self = static_cast<DWORD>(::getpid());
    bool stale = false;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        DWORD pid = 0;
        auto [end, ec] = std::from_chars(name, name + std::strlen(name), pid);
        if (ec != std::errc() || *end != '\0' || pid == 0 || pid == self || !IsOwnSocket(folder + name))
            continue;
        uid_t owner = 0;
        if (!OwnerOfProcess(pid, owner)) {
            ::unlink((folder + name).c_str());  // its process is gone
            stale = true;
            continue;
        }
        if (peers && owner == ::geteuid())
            peers->push_back(pid);
    }
    ::closedir(dir);
    return stale;
}

/// A short folder holds the channels of every process that shares one deep private folder, and
/// nothing else would remove those of killed processes: a channel that comes or goes there
/// removes them, so that the last one to leave also takes the folder.
void RemoveDeadChannelsIn(const std::string& folder) {
    if (folder.compare(0, sizeof kShortFolderPrefix - 1, kShortFolderPrefix) == 0)
        ScanChannels(folder, nullptr);
}

/// Connects to a peer's channel and checks that the listener is that process of the same user;
/// -1 with the last error set otherwise. A channel nobody listens on is removed.
int ConnectToPeer(DWORD pid) {
    uid_t owner = 0;
    if (!OwnerOfProcess(pid, owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    if (owner != ::geteuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    std::string folder;
    sockaddr_un addr{};
    std::string path;
    if (ChannelFolder(folder, /*create=*/false))
        path = folder + std::to_string(pid);
    if (path.empty() || !IsOwnSocket(path) || !SocketAddress(path, addr)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // Non-blocking: a peer that no longer accepts (stopped, with its listen queue full) would
    // otherwise hold the caller in connect for as long as it does not run.
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EAGAIN) {
            SetLastError(ERROR_TIMEOUT);
            return -1;
        }
        if (errno == ECONNREFUSED) {
            ::unlink(path.c_str());  // stale: its process ended without removing it
            RemoveShortFolderOf(path);
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    pid_t peer = 0;
    if (!SameUser(s.fd(), &peer) || static_cast<DWORD>(peer) != pid) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return s.release();
}

/// Peers that left a question unanswered: the connection of that question, whose answer (or end)
/// says the peer runs again.
struct HungPeers {
    std::mutex mutex;
    std::map<DWORD, int> pending;
    std::atomic<unsigned> timeouts{0};
    std::atomic<UINT> answer_ms{kDefaultAnswerMs};
};

HungPeers& Hung() {
    static auto* hung = new HungPeers;  // used until the end, by any thread
    return *hung;
}

/// Notes that pid did not answer the question asked on fd (taken over).
void MarkHung(DWORD pid, int fd) {
    HungPeers& h = Hung();
    ++h.timeouts;
    std::lock_guard<std::mutex> lock(h.mutex);
    auto [it, fresh] = h.pending.emplace(pid, fd);
    if (!fresh) {
        ::close(it->second);
        it->second = fd;
    }
}

/// One connection per peer for posts, so that they arrive in the order they were made.
struct PostChannels {
    std::mutex mutex;
    std::map<DWORD, int> fds;
    pid_t owner = 0;  // a forked child makes its own
};

PostChannels& Posts() {
    static auto* posts = new PostChannels;
    return *posts;
}

/// The channels this process listens on: one per private folder it has used (tests move the
/// folder with TMPDIR).
struct Listener {
    std::mutex mutex;
    pid_t owner = 0;
    std::vector<std::string> paths;
};

Listener& TheListener() {
    static auto* listener = new Listener;
    return *listener;
}

void RemoveOwnChannel() {
    Listener& l = TheListener();
    std::lock_guard<std::mutex> lock(l.mutex);
    // A forked child ends without removing its parent's channels.
    if (l.owner != ::getpid())
        return;
    for (const std::string& path : l.paths) {
        ::unlink(path.c_str());
        RemoveDeadChannelsIn(path.substr(0, path.rfind('/') + 1));
        RemoveShortFolderOf(path);
    }
}

void Serve(int fd, const RequestHandler& handler) {
    Socket s(fd);
    std::vector<uint8_t> request, reply;
    while (ServerReceiveFrame(s.fd(), request)) {
        reply.clear();
        bool answer = true;
        if (!handler(request, reply, answer))
            return;
        if (!answer)
            continue;
        const std::vector<uint8_t> frame = Frame(reply);
        if (!ServerSendAll(s.fd(), frame.data(), frame.size()))
            return;
    }
}

}  // namespace

DWORD ProcessOfHandle(HWND hwnd) {
    auto v = reinterpret_cast<uintptr_t>(hwnd);
    auto pid = static_cast<DWORD>(v >> 32);
    bool window = (v & 0xF) == static_cast<uintptr_t>(HandleKind::kWindow) && (v & 0xFFFFFFFFu) >= 0x100000;
    return window && pid > 0 && pid < 0x400000 ? pid : 0;
}

bool IsForeignWindow(HWND hwnd) {
    DWORD pid = ProcessOfHandle(hwnd);
    return pid != 0 && pid != static_cast<DWORD>(::getpid());
}

bool MayCross(UINT msg) {
    return msg == WM_NULL || msg == WM_CLOSE || (msg >= WM_USER && msg <= 0xFFFF);
}

bool ChannelFolder(std::string& folder, bool create) {
    std::string base;
    if (PrivateTempFolder(base) != ERROR_SUCCESS)
        return false;
    folder = base + "windows/";
    // A socket's path holds at most 107 bytes. Under a deep temporary folder the channels go to a
    // short folder named after it, so that every process sharing that folder still meets there.
    if (folder.size() + 10 >= sizeof(sockaddr_un{}.sun_path)) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : folder)
            hash = (hash ^ c) * 1099511628211ull;
        char name[64];
        std::snprintf(name, sizeof name, "%s%u-%016llx/", kShortFolderPrefix, static_cast<unsigned>(::geteuid()),
                      static_cast<unsigned long long>(hash));
        folder = name;
    }
    // Another process takes a short folder away once it is empty, which it is between our mkdir
    // and the bind that follows: one that went just after it was made is made again.
    struct stat st{};
    for (int round = 0;; ++round) {
        if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(folder.c_str(), &st) == 0)
            break;
        if (!create || errno != ENOENT || round == kBindRounds)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

std::vector<DWORD> PeerProcesses() {
    std::vector<DWORD> pids;
    std::string folder;
    if (!ChannelFolder(folder, /*create=*/false))
        return pids;  // nobody listens
    if (ScanChannels(folder, &pids))
        RemoveShortFolderOf(folder);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool PeerIsHung(DWORD pid) {
    HungPeers& h = Hung();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.pending.find(pid);
    if (it == h.pending.end())
        return false;
    pollfd p{it->second, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0)
        return true;
    ::close(it->second);  // answered at last, or gone: it is asked again
    h.pending.erase(it);
    return false;
}

UINT PeerAnswerMs() {
    return Hung().answer_ms.load();
}

UINT SetPeerAnswerMs(UINT ms) {
    return Hung().answer_ms.exchange(ms);
}

unsigned PeerQuestionsTimedOut() {
    return Hung().timeouts.load();
}

bool CallPeer(DWORD pid, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, const UINT* timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms ? *timeout_ms : 0);
    const Clock::time_point* until = timeout_ms ? &deadline : nullptr;
    Socket s(ConnectToPeer(pid));
    if (s.fd() < 0)
        return false;
    return SendFrame(s.fd(), request, until) && ReceiveFrame(s.fd(), reply, until);
}

std::vector<std::optional<std::vector<uint8_t>>> AskPeers(const std::vector<DWORD>& pids,
                                                           const std::vector<uint8_t>& request) {
    std::vector<std::optional<std::vector<uint8_t>>> replies(pids.size());
    std::vector<std::unique_ptr<Socket>> sockets(pids.size());
    const auto deadline = Clock::now() + std::chrono::milliseconds(PeerAnswerMs());
    // Every question goes out first, so that peers that do not answer cost one wait together.
    for (size_t i = 0; i < pids.size(); ++i) {
        if (PeerIsHung(pids[i]))
            continue;
        auto s = std::make_unique<Socket>(ConnectToPeer(pids[i]));
        if (s->fd() >= 0 && SendFrame(s->fd(), request, &deadline))
            sockets[i] = std::move(s);
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        if (!sockets[i])
            continue;
        std::vector<uint8_t> reply;
        if (ReceiveFrame(sockets[i]->fd(), reply, &deadline)) {
            replies[i] = std::move(reply);
        } else if (GetLastError() == ERROR_TIMEOUT) {
            MarkHung(pids[i], sockets[i]->release());
        }
    }
    return replies;
}

bool AskPeer(DWORD pid, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    if (PeerIsHung(pid)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(PeerAnswerMs());
    Socket s(ConnectToPeer(pid));
    if (s.fd() < 0)
        return false;
    if (SendFrame(s.fd(), request, &deadline) && ReceiveFrame(s.fd(), reply, &deadline))
        return true;
    if (GetLastError() == ERROR_TIMEOUT)
        MarkHung(pid, s.release());
    SetLastError(ERROR_TIMEOUT);
    return false;
}

bool PostToPeer(DWORD pid, const std::vector<uint8_t>& request) {
    const std::vector<uint8_t> frame = Frame(request);
    PostChannels& p = Posts();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.owner != ::getpid()) {
        p.fds.clear();  // the parent's connections, never written by a forked child
        p.owner = ::getpid();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = p.fds.find(pid);
        if (it == p.fds.end()) {
            const int fd = ConnectToPeer(pid);
            if (fd < 0)
                return false;
            it = p.fds.emplace(pid, fd).first;
        }
        const ssize_t sent = ::send(it->second, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(frame.size()))
            return true;
        const int err = errno;
        // A part sent leaves the peer a cut frame it drops with the connection; a broken
        // connection (the peer ended, or a new process took its pid) is made again once.
        ::close(it->second);
        p.fds.erase(it);
        if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);  // the peer reads nothing: its queue is full
            return false;
        }
        if (sent > 0) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

bool ListenForPeers(RequestHandler handler) {
    Listener& l = TheListener();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::string folder;
    sockaddr_un addr{};
    if (!ChannelFolder(folder))
        return false;
    std::string path = folder + std::to_string(::getpid());
    if (std::find(l.paths.begin(), l.paths.end(), path) != l.paths.end() && IsOwnSocket(path))
        return true;
    if (!SocketAddress(path, addr))
        return false;
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0)
        return false;
    if (IsOwnSocket(path))
        ::unlink(path.c_str());  // left by an ended process that had our pid
    // The folder keeps others out; the socket itself is the user's only as well. A short folder goes
    // with the last channel in it: one that went between making it and binding is made again.
    int bound = ::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    for (int round = 0; bound != 0 && errno == ENOENT && round < kBindRounds; ++round) {
        if (!ChannelFolder(folder))
            return false;
        bound = ::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (bound != 0)
        return false;
    RemoveDeadChannelsIn(folder);
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(s.fd(), 64) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    if (l.owner != ::getpid()) {
        l.owner = ::getpid();
        l.paths.clear();
        std::atexit(RemoveOwnChannel);
    }
    l.paths.push_back(path);
    int fd = s.release();
    try {
        QuietThread([fd, handler = std::move(handler)] {
            for (;;) {
                int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    return;
                }
                if (!SameUser(client, nullptr)) {
                    ::close(client);  // another user: refused before anything is read
                    continue;
                }
                try {
                    QuietThread(Serve, client, handler).detach();
                } catch (const std::system_error&) {
                    ::close(client);  // no thread to serve it
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
        l.paths.pop_back();
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace win32
