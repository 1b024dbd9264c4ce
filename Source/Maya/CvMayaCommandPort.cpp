#include "CvMayaCommandPort.h"

#include "CvIOMemory.h"
#include "CvIOSocket.h"
#include "Socket.h"

#include "maya/MGlobal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// Layout of Maya's table: a 32-bit little-endian mask of used entries, then 32 entries of a
// zero-terminated name and a TCP port in network byte order.
static constexpr size_t kTableEntries = 32;
static constexpr size_t kTableMaskSize = 4;
static constexpr size_t kTableEntryStride = 110;
static constexpr size_t kTableNameSize = 108;
// Entry 31's port ends 4 bytes past the 3520 bytes Maya asks for; a smaller object lacks it.
static constexpr size_t kTableFullSize = kTableMaskSize + kTableEntryStride * kTableEntries;
static constexpr int kTcpMuxPort = 1;
static constexpr int kReplyWaitMs = 4000;
static constexpr size_t kMaxReplyLine = 1024;
// How long a new connection may wait for the listener to accept it before its owner is known.
static constexpr int kAcceptWaitMs = 2000;
static constexpr int kAcceptPollMs = 2;

// The socket and the lock that keeps one sender's text whole; -1 while no socket is open.
static std::mutex g_portMutex;
static int g_portSocket = -1;

static void SetNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connected socket to address:port, or -1.
static int ConnectTo(in_addr address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    a.sin_port = htons(port);
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        if (errno != EINTR)
            break;
    }
    close(fd);
    return -1;
}

// MEL from the port runs with this user's rights: a listener of another user (a port number
// reused after Maya went away, say) is refused.
// The peer is known once the listener has accepted the connection, so the check waits for that.
static int CheckOwnListener(int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptWaitMs);
    for (;;) {
        uid_t uid = 0;
        if (CvSocketPeerUid(fd, &uid)) {
            if (uid == geteuid())
                return fd;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
    }
    std::fprintf(stderr, "command port: the listener does not belong to this user; not connecting\n");
    close(fd);
    return -1;
}

static int SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

// Reads one reply line (up to and including '\n'); 0 on time-out, error or an over-long line.
static int ReadLine(int fd, std::string* line) {
    line->clear();
    while (line->size() < kMaxReplyLine) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kReplyWaitMs) <= 0)
            return 0;
        char c = 0;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        line->push_back(c);
        if (c == '\n')
            return 1;
    }
    return 0;
}

static int ResolveService(const std::string& service, uint16_t* port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!service.empty() && getaddrinfo(nullptr, service.c_str(), &hints, &found) == 0 && found) {
        *port = ntohs(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_port);
        freeaddrinfo(found);
        return 1;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(service.data(), service.data() + service.size(), value);
    if (ec != std::errc() || end != service.data() + service.size() || value == 0 || value > 0xFFFF)
        return 0;
    *port = static_cast<uint16_t>(value);
    return 1;
}

// "host:service": the service's port, else the TCPMUX service on port 1 of the host.
static int ConnectHostService(const std::string& name) {
    size_t colon = name.find(':');
    std::string host = name.substr(0, colon), service = name.substr(colon + 1);
    if (host.empty())
        host = "localhost";
    in_addr address{};
    if (!CvResolveHost(host.c_str(), &address))
        return -1;
    uint16_t port = 0;
    if (ResolveService(service, &port)) {
        int fd = ConnectTo(address, port);
        if (fd >= 0) {
            SetNoDelay(fd);
            return CheckOwnListener(fd);
        }
    }
    int fd = ConnectTo(address, kTcpMuxPort);
    if (fd < 0)
        return -1;
    std::string request = service + "\r\n", reply;
    if (!SendAll(fd, request.data(), request.size()) || !ReadLine(fd, &reply) || reply[0] != '+') {
        close(fd);
        errno = ECONNREFUSED;
        return -1;
    }
    SetNoDelay(fd);
    return CheckOwnListener(fd);
}

// The port published under the name in Maya's table; 0 when there is no table or no such entry.
// The table is written by other processes: it is opened read-only, must be this user's and
// writable by nobody else, and only entries that lie inside the object are read.
static uint16_t LookUpTable(const char* name) {
    std::string shm;
    if (!CvSharedMemoryName(kCvCommandPortTable, &shm))
        return 0;
    int fd = shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0)
        return 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0 ||
        static_cast<size_t>(st.st_size) < kTableMaskSize) {
        close(fd);
        return 0;
    }
    size_t size = static_cast<size_t>(st.st_size);
    size_t mapped = size < kTableFullSize ? size : kTableFullSize;
    void* p = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(p);
    uint32_t mask = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    uint16_t port = 0;
    for (size_t i = 0; i < kTableEntries && port == 0; ++i) {
        size_t at = kTableMaskSize + kTableEntryStride * i;
        if (!(mask >> i & 1u) || at + kTableEntryStride > mapped)
            continue;
        char entry[kTableNameSize + 1];
        std::memcpy(entry, bytes + at, kTableNameSize);
        entry[kTableNameSize] = 0;
        if (std::strcmp(entry, name) == 0)
            port = static_cast<uint16_t>(bytes[at + kTableNameSize] << 8 | bytes[at + kTableNameSize + 1]);
    }
    munmap(p, mapped);
    return port;
}

int CvConnectCommandPort(const char* name) {
    if (!name || !CvSocketStartup())
        return -1;
    std::string text(name);
    if (text.find(':') != std::string::npos)
        return ConnectHostService(text);
    uint16_t port = LookUpTable(name);
    if (port == 0)
        return -1;
    // Entries name ports on this machine: the loopback address, whatever "localhost" resolves to.
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ConnectTo(loopback, port);
    if (fd < 0)
        return -1;
    SetNoDelay(fd);
    return CheckOwnListener(fd);
}

// 1 when Maya has closed its end of the socket (or the socket failed): what is sent then is lost.
// The first send to a closed peer still succeeds locally, so the send's result alone cannot tell.
static int PeerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    for (;;) {
        int n = poll(&p, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0 && (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) ? 1 : 0;
    }
}

// Forgets the socket; the port mutex is held.
static void DropSocket() {
    if (g_portSocket >= 0)
        close(g_portSocket);
    g_portSocket = -1;
}

int CvOpenCommandPort() {
    std::lock_guard<std::mutex> lock(g_portMutex);
    if (g_portSocket >= 0 && !PeerGone(g_portSocket))
        return 1;
    DropSocket();
    MGlobal::executeCommand(MString("commandPort -name ") + kCvCommandPortName, /*displayEnabled=*/true,
                            /*undoEnabled=*/false);
    g_portSocket = CvConnectCommandPort(kCvCommandPortName);
    return g_portSocket >= 0 ? 1 : 0;
}

int CvSendToCommandPort(const char* text) {
    std::lock_guard<std::mutex> lock(g_portMutex);
    if (g_portSocket < 0 || !text)
        return 0;
    if (!PeerGone(g_portSocket) && SendAll(g_portSocket, text, std::strlen(text)))
        return 1;
    // Maya closed its port: nothing sent later can arrive either, so the next open reconnects.
    DropSocket();
    return 0;
}

int CvCommandPortIsOpen() {
    std::lock_guard<std::mutex> lock(g_portMutex);
    return g_portSocket >= 0 ? 1 : 0;
}

int CvCloseCommandPort() {
    std::lock_guard<std::mutex> lock(g_portMutex);
    if (g_portSocket < 0)
        return 0;
    DropSocket();
    return 1;
}
