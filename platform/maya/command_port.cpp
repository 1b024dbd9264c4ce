// Command ports. "commandPort -name NAME" listens on a loopback TCP port, publishes NAME with the
// port in the per-user shared table, and queues the MEL statements that arrive for the main loop.
// Only connections from this user's own sockets are served.
#include "port_internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "maya_host.h"
#include "mel_internal.h"
#include "printable.h"

namespace mayaimpl {

namespace {

// A statement that lacks its ';' runs once its sender has been quiet this long (or closes).
constexpr auto kQuietFlush = std::chrono::milliseconds(100);
constexpr std::size_t kMaxPendingBytes = 1u << 20;
constexpr std::size_t kMaxClients = 64;

// ---- the statement queue -----------------------------------------------------------------------

struct Queue {
    std::mutex mutex;
    std::deque<std::string> statements;
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

Queue& TheQueue() {
    static Queue* q = new Queue;  // port threads may still post while statics are destroyed
    return *q;
}

void Post(std::string statement) {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.statements.push_back(std::move(statement));
    std::uint64_t one = 1;
    ssize_t n = write(q.wakeFd, &one, sizeof one);
    (void)n;
}

// ---- the shared table --------------------------------------------------------------------------

std::uint32_t LittleEndian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap32(v);
    return v;
}

// Every Maya that publishes a port holds the table with a shared flock; the last one to close it
// removes it, as Windows removes a named mapping with its last handle.
class PortTable {
public:
    ~PortTable() { close(); }

    int open(std::string& error) {
        if (map_)
            return 1;
        std::string name = ShmNameFor(kPortTableName);
        int fd = -1;
        struct stat st {};
        // A table removed by its last user between our open and our lock is given up for the one
        // the name holds now.
        for (int round = 0;; ++round) {
            fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) {
                error = "cannot open the shared memory " + name + ": " + std::strerror(errno);
                return 0;
            }
            if (flock(fd, LOCK_SH) != 0 || fstat(fd, &st) != 0) {
                ::close(fd);
                error = "cannot hold the shared memory " + name + ": " + std::strerror(errno);
                return 0;
            }
            if (st.st_nlink > 0)
                break;
            ::close(fd);
            if (round >= kOpenRounds) {
                error = "the shared memory " + name + " keeps being removed";
                return 0;
            }
        }
        // The name is per user, but anyone could have made it first: refuse a table owned by
        // another user, and keep ours private.
        if (st.st_uid != geteuid()) {
            ::close(fd);
            error = "the shared memory " + name + " belongs to another user";
            return 0;
        }
        if ((st.st_mode & 077) != 0)
            fchmod(fd, 0600);
        if (static_cast<std::size_t>(st.st_size) < kPortTableSize && ftruncate(fd, kPortTableSize) != 0) {
            ::close(fd);
            error = "cannot size the shared memory " + name;
            return 0;
        }
        void* p = mmap(nullptr, kPortTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            error = "cannot map the shared memory " + name;
            return 0;
        }
        map_ = static_cast<unsigned char*>(p);
        fd_ = fd;
        name_ = name;
        return 1;
    }

    void close() {
        if (map_)
            munmap(map_, kPortTableSize);
        map_ = nullptr;
        if (fd_ < 0)
            return;
        // Nobody else holds it when our shared lock can become the only, exclusive one.
        struct stat st {};
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &st) == 0 && st.st_nlink > 0)
            shm_unlink(name_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

    // The port published under a name in a used entry, 0 when none.
    int find(const std::string& name, int& entry) const {
        std::uint32_t mask = loadMask();
        for (int i = 0; i < kPortTableEntries; ++i) {
            if (!(mask >> i & 1u))
                continue;
            const unsigned char* e = map_ + 4 + kPortEntryStride * static_cast<std::size_t>(i);
            if (strnlen(reinterpret_cast<const char*>(e), kPortNameSize) == name.size() &&
                std::memcmp(e, name.data(), name.size()) == 0) {
                entry = i;
                return e[kPortNameSize] << 8 | e[kPortNameSize + 1];
            }
        }
        return 0;
    }

    // Claims a free entry and writes the name and port into it; -1 when the table is full.
    int publish(const std::string& name, int port) {
        for (;;) {
            std::uint32_t mask = loadMask();
            int free = -1;
            for (int i = 0; i < kPortTableEntries && free < 0; ++i)
                if (!(mask >> i & 1u))
                    free = i;
            if (free < 0)
                return -1;
            if (!casMask(mask, mask | 1u << free))
                continue;
            // The entry was cleared when it was freed, so a reader that sees the bit before the
            // name sees an empty name and no match.
            unsigned char* e = entry(free);
            e[kPortNameSize] = static_cast<unsigned char>(port >> 8);
            e[kPortNameSize + 1] = static_cast<unsigned char>(port & 0xff);
            std::memcpy(e, name.data(), name.size());
            e[name.size()] = 0;
            return free;
        }
    }

    void unpublish(int i) {
        if (!map_ || i < 0 || i >= kPortTableEntries)
            return;
        std::memset(entry(i), 0, kPortEntryStride);
        for (;;) {
            std::uint32_t mask = loadMask();
            if (casMask(mask, mask & ~(1u << i)))
                return;
        }
    }

private:
    unsigned char* entry(int i) const { return map_ + 4 + kPortEntryStride * static_cast<std::size_t>(i); }
    // The mask is shared with other processes: it changes only by compare-and-swap.
    std::atomic_ref<std::uint32_t> maskRef() const { return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(map_)); }
    std::uint32_t loadMask() const { return LittleEndian(maskRef().load()); }
    bool casMask(std::uint32_t expected, std::uint32_t wanted) const {
        std::uint32_t e = LittleEndian(expected);
        return maskRef().compare_exchange_strong(e, LittleEndian(wanted));
    }

    static constexpr int kOpenRounds = 16;
    unsigned char* map_ = nullptr;
    int fd_ = -1;  // held open, with its shared lock, while mapped
    std::string name_;
};

PortTable& Table() {
    static PortTable* t = new PortTable;
    return *t;
}

// ---- one port ----------------------------------------------------------------------------------

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "localhost" in any case, with or without a trailing dot: the port is opened on loopback without
// asking a resolver.
bool IsLocalhost(std::string host) {
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    for (char& c : host)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return host == "localhost";
}

class CommandPort {
public:
    // name: a table name, or ":port" (also "localhost:port", "127.0.0.1:port") for a fixed port
    // that is not published.
    static std::unique_ptr<CommandPort> Open(const std::string& name, std::string& error) {
        auto p = std::unique_ptr<CommandPort>(new CommandPort);
        p->name_ = name;
        int fixed = 0;
        std::size_t colon = name.find(':');
        if (colon != std::string::npos) {
            std::string host = name.substr(0, colon), service = name.substr(colon + 1);
            auto [ptr, ec] = std::from_chars(service.data(), service.data() + service.size(), fixed);
            if (ec != std::errc() || ptr != service.data() + service.size() || fixed < 1 || fixed > 65535 ||
                (!host.empty() && !IsLocalhost(host) && host != "127.0.0.1")) {
                error = "a port name with ':' must be a loopback port such as :7001, not " + name;
                return nullptr;
            }
        } else if (name.empty() || name.size() >= kPortNameSize) {
            error = "a port name has 1 to " + std::to_string(kPortNameSize - 1) + " bytes";
            return nullptr;
        }
        if (!p->listen(fixed, error))
            return nullptr;
        if (colon == std::string::npos) {
            PortTable& t = Table();
            if (!t.open(error))
                return nullptr;
            int stale = -1;
            if (int port = t.find(name, stale)) {
                int probe = ConnectLoopback(port);
                if (probe >= 0) {
                    ::close(probe);
                    error = "the port name " + name + " is in use";
                    return nullptr;
                }
                t.unpublish(stale);  // left behind by a host that ended without closing it
            }
            p->entry_ = t.publish(name, p->port_);
            if (p->entry_ < 0) {
                error = "the command-port table is full";
                return nullptr;
            }
        }
        if (pipe2(p->stop_, O_CLOEXEC) != 0) {
            error = "cannot make a pipe";
            return nullptr;
        }
        // The port's thread never takes SIGTERM or SIGINT: they reach the main thread, whose
        // handler ends the host's loop, or a plug-in's quit stuck in a handler, which takes them
        // while it waits (the mask comes back at once for this thread).
        sigset_t quit, before;
        sigemptyset(&quit);
        sigaddset(&quit, SIGTERM);
        sigaddset(&quit, SIGINT);
        pthread_sigmask(SIG_BLOCK, &quit, &before);
        p->thread_ = std::thread([raw = p.get()] { raw->serve(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return p;
    }

    ~CommandPort() {
        if (thread_.joinable()) {
            char c = 1;
            ssize_t n = write(stop_[1], &c, 1);
            (void)n;
            thread_.join();
        }
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
        if (entry_ >= 0)
            Table().unpublish(entry_);
    }

    int port() const { return port_; }

private:
    struct Client {
        int fd = -1;
        std::string pending;
        std::chrono::steady_clock::time_point last;
    };

    CommandPort() = default;

    int listen(int fixed, std::string& error) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) {
            error = "cannot make a socket";
            return 0;
        }
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
        a.sin_port = htons(static_cast<std::uint16_t>(fixed));
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            error = "cannot listen for the command port " + name_ + ": " + std::strerror(errno);
            return 0;
        }
        port_ = ntohs(a.sin_port);
        return 1;
    }

    void flush(Client& c) {
        if (c.pending.find_first_not_of(" \t\r\n") != std::string::npos)
            Post(c.pending);
        c.pending.clear();
    }

    void accept() {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        uid_t uid = 0;
        if (!PeerUid(fd, uid) || uid != geteuid()) {
            std::fprintf(stderr, "// Warning: commandPort %s: refused a connection from another user //\n",
                         printable::Line(name_).c_str());
            ::close(fd);
            return;
        }
        if (clients_.size() >= kMaxClients) {
            ::close(fd);
            return;
        }
        clients_.push_back({fd, {}, std::chrono::steady_clock::now()});
    }

    // Reads what a client sent; 0 when it is gone.
    int read(Client& c) {
        char buf[4096];
        ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n <= 0) {
            flush(c);
            return 0;
        }
        c.pending.append(buf, static_cast<std::size_t>(n));
        c.last = std::chrono::steady_clock::now();
        for (std::string& s : MelTakeStatements(c.pending))
            Post(std::move(s));
        if (c.pending.size() > kMaxPendingBytes) {
            std::fprintf(stderr, "// Warning: commandPort %s: dropped a connection that sent over 1 MiB without ';' //\n",
                         printable::Line(name_).c_str());
            return 0;
        }
        return 1;
    }

    void serve() {
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            int timeout = -1;
            auto now = std::chrono::steady_clock::now();
            for (Client& c : clients_) {
                fds.push_back({c.fd, POLLIN, 0});
                if (c.pending.find_first_not_of(" \t\r\n") == std::string::npos)
                    continue;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.last + kQuietFlush - now).count();
                timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                                      : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
            }
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                break;
            now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
                Client& c = clients_[i];
                short ev = fds[i + 2].revents;
                bool alive = !(ev & (POLLIN | POLLHUP | POLLERR)) || read(c);
                if (alive && now >= c.last + kQuietFlush)
                    flush(c);
                if (!alive) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
            if (fds[1].revents & POLLIN)
                accept();
        }
        for (Client& c : clients_)
            ::close(c.fd);
        clients_.clear();
    }

    std::string name_;
    int listen_ = -1;
    int port_ = 0;
    int entry_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::vector<Client> clients_;  // the port's thread only
};

std::map<std::string, std::unique_ptr<CommandPort>>& Ports() {
    static auto* ports = new std::map<std::string, std::unique_ptr<CommandPort>>;
    return *ports;
}

int CommandPortCmd(MelCall& call) {
    Flags f;
    if (!f.parse(call, {{"name", "n", 1}, {"close", "cl", 0}}))
        return 0;
    if (!f.has("name") || !f.positional.empty())
        return call.fail("needs -name");
    std::string name = f.text("name");
    auto& ports = Ports();
    if (f.has("close")) {
        auto it = ports.find(name);
        if (it == ports.end())
            return call.fail("no command port " + name + " is open");
        ports.erase(it);
        return 1;
    }
    if (ports.count(name))
        return call.fail("the command port " + name + " is already open");
    std::string error;
    auto port = CommandPort::Open(name, error);
    if (!port)
        return call.fail(error);
    ports[name] = std::move(port);
    return 1;
}

}  // namespace

int PortWakeFd() {
    return TheQueue().wakeFd;
}

std::vector<std::string> TakePortStatements() {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    std::uint64_t count = 0;
    ssize_t n = read(q.wakeFd, &count, sizeof count);
    (void)n;
    std::vector<std::string> out(std::make_move_iterator(q.statements.begin()), std::make_move_iterator(q.statements.end()));
    q.statements.clear();
    return out;
}

std::string ShmNameFor(std::string_view systemName) {
    constexpr std::string_view kPrefix = "memory://";
    if (systemName.substr(0, kPrefix.size()) == kPrefix)
        systemName.remove_prefix(kPrefix.size());
    std::string tail;
    if (const char* ns = std::getenv("CORVANE_SHM_NAMESPACE"); ns && *ns)
        tail = std::string(ns) + "-";
    tail += systemName;
    for (char& c : tail)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            c = '_';
    return "/cv-" + std::to_string(geteuid()) + "-" + tail;
}

int PeerUid(int fd, uid_t& uid) {
    sockaddr_in peer{}, local{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return 0;
    len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0;
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return 0;
    timeval tv{1, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Ask for the peer's own socket: its local end is our peer address, its remote end is ours.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST;
    req.header.nlmsg_seq = 1;
    req.request.sdiag_family = AF_INET;
    req.request.sdiag_protocol = IPPROTO_TCP;
    req.request.idiag_states = ~0u;
    req.request.id.idiag_sport = peer.sin_port;
    req.request.id.idiag_dport = local.sin_port;
    req.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    req.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    req.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int found = 0;
    if (sendto(nl, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof req) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = recv(nl, buf, sizeof buf, 0);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, static_cast<unsigned int>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port &&
                m->id.idiag_src[0] == peer.sin_addr.s_addr) {
                uid = m->idiag_uid;
                found = 1;
                break;
            }
        }
    }
    close(nl);
    return found;
}

void RegisterPortCommands(std::map<std::string, MelCommand>& table) {
    table["commandPort"] = CommandPortCmd;
}

void CloseAllPorts() {
    Ports().clear();
    Table().close();
}

}  // namespace mayaimpl

namespace mayahost {

std::string PortTableShmName() {
    return mayaimpl::ShmNameFor(mayaimpl::kPortTableName);
}

int CommandPortNumber(const std::string& name) {
    auto& ports = mayaimpl::Ports();
    auto it = ports.find(name);
    return it == ports.end() ? 0 : it->second->port();
}

}  // namespace mayahost
