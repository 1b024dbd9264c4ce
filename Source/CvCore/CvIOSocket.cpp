#include "CvIOSocket.h"
#include "CvIOSocket_internal.h"

#include "CvCommon.h"
#include "printable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

static constexpr int kSocketBufferSize = 0x80000;
// A datagram is one flush of the send buffer and one receive of the receive buffer.
static constexpr size_t kDatagramSendSize = 65500;
static constexpr size_t kDatagramReceiveSize = 0x20000;
// A stream's buffers stay small: a message is one connection, and buffers of a few hundred KB
// allocated and freed per connection make the allocator give memory back to the system each time.
// Reads and writes of at least this size bypass them.
static constexpr size_t kStreamBufferSize = 0x4000;
static constexpr size_t kMaxHostText = 1023;
// How long a client that sent something, and did not wait for the listener's end itself (see
// HalfClose), waits on close for it.
static constexpr int kCloseLingerMs = 2000;
static constexpr int kDiagReplyWaitMs = 1000;

using Clock = std::chrono::steady_clock;

static int WaitOrDefault(int wait_ms) {
    return wait_ms > 0 ? wait_ms : kCvSocketDefaultWaitMs;
}

static int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// poll() on one descriptor until an event or the deadline; the revents, 0 on time-out.
static short PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, MillisecondsLeft(deadline));
        if (r > 0)
            return p.revents;
        if (r == 0 || errno != EINTR)
            return 0;
    }
}

// The text after "//" up to the first '/', and after the first '@' of that when there is one.
static bool URLAuthority(const char* url, const char** begin, const char** end) {
    if (!url)
        return false;
    const char* p = std::strstr(url, "//");
    if (!p)
        return false;
    p += 2;
    const char* e = p + std::strcspn(p, "/");
    if (const void* at = std::memchr(p, '@', static_cast<size_t>(e - p)))
        p = static_cast<const char*>(at) + 1;
    *begin = p;
    *end = e;
    return true;
}

int CvURLHost(const char* url, std::string* host) {
    const char *begin, *end;
    if (!host || !URLAuthority(url, &begin, &end))
        return 0;
    const void* colon = std::memchr(begin, ':', static_cast<size_t>(end - begin));
    host->assign(begin, colon ? static_cast<const char*>(colon) : end);
    return 1;
}

uint16_t CvURLPort(const char* url) {
    const char *begin, *end;
    if (!URLAuthority(url, &begin, &end))
        return 0;
    const void* colon = std::memchr(begin, ':', static_cast<size_t>(end - begin));
    if (!colon)
        return 0;
    const char* digits = static_cast<const char*>(colon) + 1;
    unsigned value = 0;
    auto [next, ec] = std::from_chars(digits, end, value);
    if (ec != std::errc() || next == digits || value > 0xFFFF)
        return 0;
    return static_cast<uint16_t>((value >> 8) | ((value & 0xFF) << 8));
}

int CvURLNumber(const char* url) {
    const char* p = url ? std::strstr(url, "//") : nullptr;
    if (!p)
        return 0;
    p += 2;
    int value = 0;
    auto [next, ec] = std::from_chars(p, p + std::strlen(p), value);
    if (ec != std::errc() || next == p || value <= 0)
        return 0;
    return value;
}

std::string CvURLPortText(uint16_t port) {
    unsigned exchanged = static_cast<unsigned>((port >> 8) | ((port & 0xFF) << 8));
    return std::to_string(exchanged);
}

std::string CvAcceptedPeer(const char* url) {
    if (!url || std::strncmp(url, "socket://", 9) != 0)
        return {};
    const char* slash = std::strchr(url + 9, '/');
    return slash ? std::string(slash + 1) : std::string();
}

// The first IPv4 address the system resolver gives for name; address untouched when there is none.
static int ResolveWithSystem(const std::string& name, in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 1;
}

// a and b name the same host: equal but for the case of ASCII letters and one trailing dot each.
static bool SameHostName(std::string_view a, std::string_view b) {
    if (!a.empty() && a.back() == '.')
        a.remove_suffix(1);
    if (!b.empty() && b.back() == '.')
        b.remove_suffix(1);
    if (a.empty() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

int CvIsLocalHostName(const char* host) {
    if (!host)
        return 0;
    const std::string_view text(host, strnlen(host, kMaxHostText));
    if (SameHostName(text, "localhost"))
        return 1;
    char own[1024] = {};
    return gethostname(own, sizeof own - 1) == 0 && SameHostName(text, own) ? 1 : 0;
}

int CvResolveHost(const char* host, in_addr* address) {
    if (!host || !address)
        return 0;
    std::string text(host, strnlen(host, kMaxHostText));
    in_addr direct{};
    if (inet_pton(AF_INET, text.c_str(), &direct) == 1) {
        *address = direct;
        return 1;
    }
    // Every endpoint of this system is on this machine's loopback, so its own names need no
    // resolver (and a container without /etc/hosts has none that knows them).
    if (CvIsLocalHostName(text.c_str())) {
        address->s_addr = htonl(INADDR_LOOPBACK);
        return 1;
    }
    return ResolveWithSystem(text, address);
}

int CvIsLoopbackAddress(in_addr address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// The address the system resolver gives for this machine's host name (the listener binds loopback
// all the same).
static bool IsThisMachine(in_addr address) {
    char name[1024] = {};
    in_addr own{};
    return gethostname(name, sizeof name - 1) == 0 && ResolveWithSystem(name, &own) && own.s_addr == address.s_addr;
}

int CvOpenBoundSocket(int type, uint16_t port, sockaddr_in* bound, bool for_connect) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int later = 1;
    if (for_connect && port == 0 && setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &later, sizeof later) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    if (bound)
        *bound = address;
    return fd;
}

// CvSocketPeerUid; *closed (left as it was otherwise) is set when the peer's socket was found
// already closed by its owner.
static int PeerSocketOwner(int fd, uid_t* uid, bool* closed) {
    errno = 0;
    sockaddr_in local{}, remote{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return 0;
    length = sizeof remote;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0 || remote.sin_family != AF_INET)
        return 0;

    int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return 0;
    // The peer's socket seen from its own side: its source is our destination.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = remote.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = remote.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;

    int found = 0;
    alignas(nlmsghdr) char reply[8192];
    if (sendto(diag, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
            static_cast<ssize_t>(sizeof query) &&
        (PollUntil(diag, POLLIN, Clock::now() + std::chrono::milliseconds(kDiagReplyWaitMs)) & POLLIN)) {
        ssize_t n = recv(diag, reply, sizeof reply, MSG_DONTWAIT);
        int left = n > 0 ? static_cast<int>(n) : 0;
        for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // A socket whose owner closed it has no inode and reports no owner (uid 0): unknown.
            if (msg->id.idiag_sport == remote.sin_port && msg->id.idiag_dport == local.sin_port) {
                if (msg->idiag_inode != 0) {
                    *uid = msg->idiag_uid;
                    found = 1;
                } else {
                    *closed = true;
                }
            }
            break;
        }
    }
    close(diag);
    return found;
}

int CvSocketPeerUid(int fd, uid_t* uid) {
    bool closed = false;
    return PeerSocketOwner(fd, uid, &closed);
}

// The connection was reset (its peer gave up on it, or was killed with bytes unread).
static bool WasReset(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

// The TCP listeners open in this process, by published URL (see CvListenerDescriptor).
static std::mutex g_listenersMutex;
static std::vector<std::pair<std::string, int>> g_listeners;

static void ForgetListener(int fd) {
    std::lock_guard<std::mutex> lock(g_listenersMutex);
    std::erase_if(g_listeners, [fd](const std::pair<std::string, int>& l) { return l.second == fd; });
}

int CvListenerDescriptor(const char* url) {
    std::lock_guard<std::mutex> lock(g_listenersMutex);
    for (const auto& [published, fd] : g_listeners)
        if (url && published == url)
            return fd;
    return -1;
}

std::string CvAddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The reason is escaped as every line of the link is, whatever it comes to name.
static void LogRefused(const sockaddr_in& peer, const std::string& why) {
    CvDebugLog(
        ("CvIO: refused connection from " + CvAddressText(peer) + ": " + printable::Line(why) + "\n").c_str());
}

// Closes a connection with a reset rather than an orderly end: its peer learns at once that what it
// sent was not taken.
static void CloseWithReset(int fd) {
    const linger abort{1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

bool CvIsResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int CvSocketChannel::OpenEndpoint(const char* url, bool udp, CvSocketOpen how, int wait_ms, std::string* listener_url) {
    Close();
    std::string host;
    in_addr address{};
    if (!CvURLHost(url, &host) || !CvResolveHost(host.c_str(), &address))
        return 0;
    uint16_t local_port = 0;
    if (how == CvSocketOpen::kListenOnURLPort) {
        if (!CvIsLoopbackAddress(address) && !IsThisMachine(address))
            return 0;
        local_port = CvURLPort(url);
    }
    sockaddr_in bound{};
    fd_ = CvOpenBoundSocket(udp ? SOCK_DGRAM : SOCK_STREAM, local_port, &bound,
                            /*for_connect=*/how == CvSocketOpen::kConnect && !udp);
    if (fd_ < 0)
        return 0;
    udp_ = udp;
    const int size = kSocketBufferSize;
    if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0) {
        CloseNow();
        return 0;
    }
    if (how == CvSocketOpen::kConnect) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = address;
        to.sin_port = htons(CvURLPort(url));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            int error = errno;
            socklen_t length = sizeof error;
            if (error != EINPROGRESS ||
                !(PollUntil(fd_, POLLOUT, Clock::now() + std::chrono::milliseconds(WaitOrDefault(wait_ms))) &
                  (POLLOUT | POLLERR | POLLHUP)) ||
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                CloseNow();
                errno = error == EINPROGRESS ? ETIMEDOUT : error;
                return 0;
            }
        }
        client_ = true;
        return 1;
    }
    // Listen at once: a peer may read the published URL and connect before the first accept.
    if (!udp && listen(fd_, SOMAXCONN) != 0) {
        CloseNow();
        return 0;
    }
    listener_ = true;
    const std::string published =
        std::string(udp ? "udp://" : "tcp://") + "127.0.0.1:" + CvURLPortText(ntohs(bound.sin_port));
    if (!udp) {
        std::lock_guard<std::mutex> lock(g_listenersMutex);
        g_listeners.emplace_back(published, fd_);
    }
    if (listener_url)
        *listener_url = published;
    return 1;
}

int CvSocketChannel::OpenHandle(int fd) {
    Close();
    if (fd < 0)
        return 0;
    fd_ = fd;
    return 1;
}

int CvSocketChannel::Accept(int timeout_ms, sockaddr_in* from, int* shortage) {
    if (shortage)
        *shortage = 0;
    if (!IsTcpListener())
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            uid_t uid = 0;
            bool closed = false;
            if (!PeerSocketOwner(fd, &uid, &closed)) {
                // Out of descriptors, the query itself cannot be made: say so, not blame the peer. A
                // sender that gave up waiting before the accept leaves no socket to ask about.
                const int error = errno;
                LogRefused(peer, CvIsResourceShortage(error)
                                     ? std::string("the peer cannot be identified (") + std::strerror(error) + ")"
                                 : closed || WasReset(fd) ? std::string("the sender had gone before it was accepted")
                                                          : std::string("the peer cannot be identified"));
            } else if (uid != geteuid()) {
                LogRefused(peer, "the peer belongs to another user");
            } else {
                if (from)
                    *from = peer;
                return fd;
            }
            CloseWithReset(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (CvIsResourceShortage(errno)) {
            // A connection waits, but taking it needs a descriptor (or memory) this process lacks.
            if (shortage)
                *shortage = errno;
            return -1;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (MillisecondsLeft(deadline) <= 0 || !(PollUntil(fd_, POLLIN, deadline) & POLLIN))
            return -1;
    }
}

size_t CvSocketChannel::Read(void* buffer, size_t n, int wait_ms, bool fail_short) {
    if (!IsOpen() || IsTcpListener() || !buffer)
        return 0;
    if (!receive_) {
        receive_size_ = udp_ ? kDatagramReceiveSize : kStreamBufferSize;
        receive_ = std::make_unique<uint8_t[]>(receive_size_);
        receive_offset_ = receive_held_ = 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitOrDefault(wait_ms));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (receive_held_ > 0) {
            size_t piece = std::min(n - done, receive_held_);
            std::memcpy(out + done, receive_.get() + receive_offset_, piece);
            done += piece;
            receive_offset_ += piece;
            receive_held_ -= piece;
            continue;
        }
        // A large request takes the bytes straight into the caller's memory, saving a copy.
        const bool direct = !udp_ && n - done >= kStreamBufferSize;
        ssize_t r = direct ? recv(fd_, out + done, n - done, MSG_DONTWAIT)
                           : recv(fd_, receive_.get(), receive_size_, MSG_DONTWAIT);
        if (r > 0 && direct) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r > 0) {
            receive_offset_ = 0;
            receive_held_ = static_cast<size_t>(r);
            continue;
        }
        if (r == 0 && !udp_)
            break;  // the peer ended the stream
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            CloseNow();
            return 0;
        }
        if (!(PollUntil(fd_, POLLIN, deadline) & (POLLIN | POLLHUP | POLLERR)))
            break;  // nothing more within the wait
    }
    if (fail_short && done < n) {
        CloseNow();
        return 0;
    }
    return done;
}

// The writability check without waiting failed: the descriptor itself is unusable. A connection
// error pending on the socket is not such a failure; the next send reports it and closes the stream.
static bool SocketInError(int fd) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) < 0)
        return true;
    return (p.revents & POLLNVAL) != 0;
}

size_t CvSocketChannel::Write(const void* data, size_t n, int wait_ms) {
    if (!IsOpen() || IsTcpListener() || !data || SocketInError(fd_))
        return 0;
    if (!send_) {
        send_size_ = udp_ ? kDatagramSendSize : kStreamBufferSize;
        send_ = std::make_unique<uint8_t[]>(send_size_);
        send_fill_ = 0;
    }
    if (n > send_size_ - send_fill_ && !Flush(wait_ms) && !IsOpen())
        return 0;
    const auto* in = static_cast<const uint8_t*>(data);
    if (!udp_ && send_fill_ == 0 && n >= kStreamBufferSize) {
        // Nothing waits in the buffer: a large piece goes out straight from the caller's memory.
        const size_t sent = SendAll(in, n, wait_ms);
        if (sent < n)
            CloseNow();
        return sent;
    }
    size_t taken = 0;
    while (taken < n) {
        size_t piece = std::min(n - taken, send_size_ - send_fill_);
        std::memcpy(send_.get() + send_fill_, in + taken, piece);
        send_fill_ += piece;
        taken += piece;
        if (send_fill_ == send_size_ && !Flush(wait_ms) && !IsOpen())
            break;
    }
    return taken;
}

int CvSocketChannel::Flush(int wait_ms) {
    if (!IsOpen() || !send_)
        return 1;
    if (SocketInError(fd_)) {
        send_fill_ = 0;
        return 0;
    }
    const bool ok = SendAll(send_.get(), send_fill_, wait_ms) == send_fill_;
    send_fill_ = 0;
    if (!ok)
        CloseNow();
    return ok ? 1 : 0;
}

size_t CvSocketChannel::SendAll(const uint8_t* data, size_t n, int wait_ms) {
    size_t sent = 0;
    while (sent < n) {
        ssize_t r = send(fd_, data + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            (PollUntil(fd_, POLLOUT, Clock::now() + std::chrono::milliseconds(WaitOrDefault(wait_ms))) & POLLOUT))
            continue;
        break;
    }
    if (sent > 0)
        sent_any_ = true;
    return sent;
}

int CvSocketChannel::HalfClose(int wait_ms) {
    if (!IsOpen() || udp_ || listener_)
        return 0;
    if (!Flush(wait_ms) || !IsOpen())
        return 0;
    if (shutdown(fd_, SHUT_WR) != 0)
        return 0;
    write_shut_ = true;
    return 1;
}

void CvSocketChannel::Abort() {
    if (fd_ >= 0 && !udp_ && !listener_) {
        CloseWithReset(fd_);
        fd_ = -1;
    }
    CloseNow();
}

void CvSocketChannel::Close() {
    // A client that ended its side itself has waited for the listener as long as it meant to.
    if (fd_ >= 0 && client_ && sent_any_ && !udp_ && !write_shut_ && shutdown(fd_, SHUT_WR) == 0) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseLingerMs);
        char discard[512];
        for (;;) {
            ssize_t r = recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
            if (r > 0 || (r < 0 && errno == EINTR))
                continue;
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            if (!(PollUntil(fd_, POLLIN, deadline) & (POLLIN | POLLHUP | POLLERR)))
                break;
        }
    }
    CloseNow();
}

void CvSocketChannel::CloseNow() {
    if (fd_ >= 0 && listener_ && !udp_)
        ForgetListener(fd_);
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    udp_ = listener_ = client_ = sent_any_ = write_shut_ = false;
    send_.reset();
    send_fill_ = send_size_ = 0;
    receive_.reset();
    receive_size_ = receive_offset_ = receive_held_ = 0;
}
