#include "Connection.h"
#include "Connection_internal.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvIOSocket.h"
#include "CvThread.h"
#include "Janitor.h"
#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kTaskPeriodMs = 50;
constexpr uint32_t kPeerScanMs = 1000;
constexpr int kStreamByteOrder = 1;  // big-endian
// Name and URL: what tells one owner of a slot from another.
constexpr size_t kOwnerBytes = kNameServiceNameSize + 2 * kNameServiceURLUnits;

std::atomic<Connection*> g_instance{nullptr};
std::atomic<uint32_t> g_scan_interval_ms{0};
std::atomic<int> g_receipt_wait_ms{0};  // 0: kConnectionReceiptWaitMs

uint32_t ScanInterval() {
    const uint32_t ms = g_scan_interval_ms.load(std::memory_order_relaxed);
    return ms ? ms : kPeerScanMs;
}

// What a connection's bytes may cost before its message is handled. A peer sends each message on a
// connection of its own and ends it once the message was taken, so the end of the stream marks
// the end of the message; nothing of it is handled before then.
constexpr size_t kMostMessageBytes = 4 * 1024 * 1024;
// Bytes all connections being read or waiting for their turn hold at most; a connection whose
// bytes would go beyond is dropped.
constexpr size_t kMostHeldBytes = 64 * 1024 * 1024;
constexpr size_t kReadPiece = 256 * 1024;
// Connections being read or waiting for their turn at most; one accepted beyond is dropped at once.
constexpr size_t kMostWaiting = 512;

std::atomic<int> g_read_deadline_ms{0};  // 0: kConnectionReadDeadlineMs

int ReadDeadline() {
    const int ms = g_read_deadline_ms.load(std::memory_order_relaxed);
    return ms > 0 ? ms : kConnectionReadDeadlineMs;
}

// A message read whole, served to the receive callback as a stream: its reads give the bytes in
// order and then nothing; the connection it came on is already closed.
class HeldMessage final : public CvIO {
public:
    /// held counts the bytes of every message still held; they leave it with the message.
    HeldMessage(std::vector<uint8_t> bytes, std::atomic<size_t>* held) : bytes_(std::move(bytes)), held_(held) {
        SetByteOrder(kStreamByteOrder);
    }
    ~HeldMessage() override { *held_ -= bytes_.size(); }
    HeldMessage(const HeldMessage&) = delete;
    HeldMessage& operator=(const HeldMessage&) = delete;
    int Read(void* buffer, int n) override {
        if (!open_ || !buffer || n <= 0)
            return 0;
        const size_t count = std::min(static_cast<size_t>(n), bytes_.size() - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, count);
        pos_ += count;
        return static_cast<int>(count);
    }
    int Write(const void*, int) override { return 0; }
    int CanWrite() override { return 0; }
    int IsOpen() override { return open_ ? 1 : 0; }
    int Close() override {
        open_ = false;
        return 1;
    }

private:
    std::vector<uint8_t> bytes_;
    std::atomic<size_t>* held_;
    size_t pos_ = 0;
    bool open_ = true;
};

// Runs the receive callback of every accepted connection, one at a time and in the order the
// connections were accepted (their turns). A peer opens its next connection only once the last
// was accepted, so that order is the order it sent its messages in: an export's raise is handled
// before its document, a request before the next change. A turn whose connection was dropped ends
// at once. One thread, whatever the number of connections waiting.
class TurnKeeper {
public:
    TurnKeeper() = default;
    TurnKeeper(const TurnKeeper&) = delete;
    TurnKeeper& operator=(const TurnKeeper&) = delete;
    ~TurnKeeper() { Stop(); }

    /// The next turn, in the order of acceptance (the janitor thread alone takes turns).
    uint64_t TakeTurn() { return taken_++; }
    /// Turns taken and not yet over.
    size_t Waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(taken_ - next_);
    }
    /// The turn's message, read whole; null when its connection was dropped.
    void Hand(uint64_t turn, std::unique_ptr<CvIO> message, ConnectionReceiveCallback callback, void* user);
    /// Lets the callback running finish, drops the messages still waiting and ends the thread.
    void Stop();

private:
    struct Ready {
        std::unique_ptr<CvIO> message;
        ConnectionReceiveCallback callback = nullptr;
        void* user = nullptr;
    };
    struct Runner : CvThread {
        ~Runner() override { Wait(); }
        TurnKeeper* keeper = nullptr;
    };
    static int Run(CvThread* record);

    std::atomic<uint64_t> taken_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, Ready> ready_;  // by turn
    uint64_t next_ = 0;                // the turn to run next
    bool stopping_ = false;
    std::unique_ptr<Runner> runner_;
};

void TurnKeeper::Hand(uint64_t turn, std::unique_ptr<CvIO> message, ConnectionReceiveCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    ready_[turn] = Ready{std::move(message), callback, user};
    if (!runner_) {
        runner_ = std::make_unique<Runner>();
        runner_->keeper = this;
        runner_->Start(Run);
    }
    wake_.notify_all();
}

void TurnKeeper::Stop() {
    std::unique_ptr<Runner> runner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        runner.swap(runner_);
    }
    wake_.notify_all();
    runner.reset();  // waits for the thread
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.clear();
}

int TurnKeeper::Run(CvThread* record) {
    TurnKeeper& keeper = *static_cast<Runner*>(record)->keeper;
    std::unique_lock<std::mutex> lock(keeper.mutex_);
    for (;;) {
        keeper.wake_.wait(lock, [&keeper] { return keeper.stopping_ || keeper.ready_.count(keeper.next_) > 0; });
        if (keeper.stopping_)
            return 0;
        auto it = keeper.ready_.find(keeper.next_);
        Ready ready = std::move(it->second);
        keeper.ready_.erase(it);
        ++keeper.next_;
        lock.unlock();
        if (ready.message && ready.callback)
            ready.callback(ready.message.get(), ready.user);
        ready.message.reset();
        lock.lock();
    }
}

// Reads every accepted connection until its peer ends it, on one thread that waits on all of them
// at once, so that a stalled or slow peer costs no thread of its own and holds up nobody else's
// read. Each connection has until its deadline, counted from its accept, and a bound in bytes
// (and whatever the message check sets); one that breaks, runs out of time or goes past a bound is
// dropped with one line in the debug log, and its turn ends at once.
class PendingReader {
public:
    /// held counts the bytes read and not yet handled; it outlives the reader and the keeper.
    PendingReader(TurnKeeper& keeper, std::atomic<size_t>& held) : keeper_(keeper), held_(held) {}
    PendingReader(const PendingReader&) = delete;
    PendingReader& operator=(const PendingReader&) = delete;
    ~PendingReader() { Stop(); }

    void Add(std::unique_ptr<CvIO> stream, uint64_t turn, ConnectionReceiveCallback callback, void* user,
             ConnectionMessageCheck check);
    /// Drops the connection at once, with its line, ending its turn.
    void Refuse(std::unique_ptr<CvIO> stream, uint64_t turn, const std::string& why);
    /// Drops every connection not read whole yet and ends the thread.
    void Stop();

    struct Pending {
        std::unique_ptr<CvIO> stream;
        int fd = -1;
        uint64_t turn = 0;
        std::chrono::steady_clock::time_point deadline;
        std::string address;  // the peer's, for the log
        std::vector<uint8_t> bytes;
        ConnectionReceiveCallback callback = nullptr;
        void* user = nullptr;
        ConnectionMessageCheck check = nullptr;
    };

private:
    struct Runner : CvThread {
        ~Runner() override { Wait(); }
        PendingReader* reader = nullptr;
    };
    static int Run(CvThread* record);
    // Reads what the connection holds: true when it is settled (handed on or dropped).
    bool ReadSome(Pending& p);
    void Drop(Pending& p, const std::string& why, const std::string& sender);
    void Wake();

    TurnKeeper& keeper_;
    std::atomic<size_t>& held_;
    std::vector<uint8_t> scratch_ = std::vector<uint8_t>(kReadPiece);  // what one read takes in
    std::mutex mutex_;
    std::vector<Pending> added_;  // from the janitor thread, not yet watched
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};
    std::unique_ptr<Runner> runner_;
};

std::string PeerAddress(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = "?";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return "an unknown address";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

// A pending connection on an accepted stream, its deadline counted from now.
PendingReader::Pending NewPending(std::unique_ptr<CvIO> stream, uint64_t turn) {
    PendingReader::Pending p;
    const UIString url = stream->GetURL();
    p.fd = CvURLNumber(url.Text());
    p.stream = std::move(stream);
    p.turn = turn;
    p.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadDeadline());
    p.address = p.fd > 0 ? PeerAddress(p.fd) : "an unknown address";
    return p;
}

void PendingReader::Refuse(std::unique_ptr<CvIO> stream, uint64_t turn, const std::string& why) {
    Pending p = NewPending(std::move(stream), turn);
    Drop(p, why, "");
}

void PendingReader::Add(std::unique_ptr<CvIO> stream, uint64_t turn, ConnectionReceiveCallback callback, void* user,
                        ConnectionMessageCheck check) {
    Pending p = NewPending(std::move(stream), turn);
    p.callback = callback;
    p.user = user;
    p.check = check;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    if (!runner_) {
        if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_fds_[0] = wake_fds_[1] = -1;
            keeper_.Hand(turn, nullptr, nullptr, nullptr);
            return;
        }
        runner_ = std::make_unique<Runner>();
        runner_->reader = this;
        runner_->Start(Run);
    }
    added_.push_back(std::move(p));
    Wake();
}

void PendingReader::Wake() {
    const char byte = 1;
    if (wake_fds_[1] >= 0 && write(wake_fds_[1], &byte, 1) < 0) {
        // The pipe is full: the reader is already due to wake.
    }
}

void PendingReader::Stop() {
    std::unique_ptr<Runner> runner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        runner.swap(runner_);
        Wake();
    }
    runner.reset();  // waits for the thread, which drops what it watches
    std::lock_guard<std::mutex> lock(mutex_);
    added_.clear();
    for (int& fd : wake_fds_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void PendingReader::Drop(Pending& p, const std::string& why, const std::string& sender) {
    CvDebugLog(("CvConnection: dropped the connection from " + p.address + (sender.empty() ? "" : " (" + sender + ")") +
                ": " + why + "\n")
                   .c_str());
    held_ -= p.bytes.size();
    p.bytes.clear();
    p.stream.reset();
    keeper_.Hand(p.turn, nullptr, nullptr, nullptr);
}

bool PendingReader::ReadSome(Pending& p) {
    ConnectionMessageVerdict verdict;
    for (;;) {
        const ssize_t r = recv(p.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (r > 0) {
            p.bytes.insert(p.bytes.end(), scratch_.begin(), scratch_.begin() + r);
            held_ += static_cast<size_t>(r);
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (r < 0) {
            Drop(p, std::string("the connection broke (") + std::strerror(errno) + ")", verdict.sender);
            return true;
        }
        const bool ended = r == 0;
        if (p.check)
            p.check(p.bytes.data(), p.bytes.size(), ended, &verdict);
        if (verdict.refused) {
            Drop(p, verdict.why, verdict.sender);
            return true;
        }
        if (p.bytes.size() > kMostMessageBytes) {
            Drop(p, "more than " + std::to_string(kMostMessageBytes) + " bytes", verdict.sender);
            return true;
        }
        if (held_ > kMostHeldBytes) {
            Drop(p, "the connections waiting hold more than " + std::to_string(kMostHeldBytes) + " bytes",
                 verdict.sender);
            return true;
        }
        if (ended) {
            p.stream.reset();  // closes the connection: the message is all here
            keeper_.Hand(p.turn, std::make_unique<HeldMessage>(std::move(p.bytes), &held_), p.callback, p.user);
            return true;
        }
    }
}

int PendingReader::Run(CvThread* record) {
    PendingReader& reader = *static_cast<Runner*>(record)->reader;
    std::vector<Pending> watched;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(reader.mutex_);
            if (reader.stopping_)
                break;
            for (Pending& p : reader.added_)
                watched.push_back(std::move(p));
            reader.added_.clear();
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(watched, [&](Pending& p) {
            if (p.fd <= 0) {
                reader.Drop(p, "its descriptor is unknown", "");
                return true;
            }
            if (now < p.deadline)
                return false;
            ConnectionMessageVerdict verdict;
            if (p.check)
                p.check(p.bytes.data(), p.bytes.size(), false, &verdict);
            reader.Drop(p,
                        "not sent whole within " + std::to_string(ReadDeadline()) + " ms of its accept (" +
                            std::to_string(p.bytes.size()) + " bytes came)",
                        verdict.sender);
            return true;
        });
        polled.assign(1, pollfd{reader.wake_fds_[0], POLLIN, 0});
        auto next = now + std::chrono::hours(1);
        for (const Pending& p : watched) {
            polled.push_back(pollfd{p.fd, POLLIN, 0});
            next = std::min(next, p.deadline);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        if (poll(polled.data(), polled.size(), static_cast<int>(std::clamp<int64_t>(wait, 0, 1000))) < 0 &&
            errno != EINTR)
            break;
        if (polled[0].revents) {
            char discard[64];
            while (read(reader.wake_fds_[0], discard, sizeof discard) > 0) {
            }
        }
        std::vector<bool> settled(watched.size(), false);
        for (size_t i = 0; i < watched.size(); ++i)
            if (polled[i + 1].revents)
                settled[i] = reader.ReadSome(watched[i]);
        size_t i = 0;
        std::erase_if(watched, [&](const Pending&) { return settled[i++]; });
    }
    for (Pending& p : watched) {
        reader.held_ -= p.bytes.size();
        reader.keeper_.Hand(p.turn, nullptr, nullptr, nullptr);
    }
    return 0;
}

// The thread of one peer change; owns its copy of the peer's entry.
struct PeerThread : CvThread {
    ~PeerThread() override { Wait(); }
    NameServiceEntry entry;
    int appeared = 0;
    ConnectionPeerCallback callback = nullptr;
    void* user = nullptr;
};

int ReportPeer(CvThread* record) {
    auto* self = static_cast<PeerThread*>(record);
    return self->callback ? self->callback(self->appeared, &self->entry, self->user) : 0;
}

}  // namespace

struct ConnectionEndpoint {
    explicit ConnectionEndpoint(NameService* n) : names(n), peers(n ? static_cast<size_t>(n->SlotCount()) : 0) {}

    NameService* names;

    // Guards own, the callbacks and their users; Start and the setters run on any thread.
    mutable std::mutex mutex;
    NameServiceEntry own;
    ConnectionReceiveCallback receive = nullptr;
    void* receive_user = nullptr;
    ConnectionPeerCallback peer = nullptr;
    void* peer_user = nullptr;
    ConnectionMessageCheck check = nullptr;

    std::atomic<int> own_index{0};
    std::atomic<bool> started{false};
    CvIO listener;

    // Guards the own slot's upkeep: the janitor task keeps it, and Start publishes a new name at
    // once so that peers find it as soon as Start returns.
    std::mutex keep_mutex;
    uint8_t written[kNameServiceSlotSize] = {};  // what was last written into the own slot
    bool has_written = false;

    // Touched only by the janitor task, and by the destructor once the task is gone.
    std::atomic<size_t> held_bytes{0};       // read and not yet handled
    TurnKeeper turns;                        // hands each message on, in the order of acceptance
    PendingReader pending{turns, held_bytes};  // reads each accepted connection whole first
    bool scan_due = true;
    uint32_t next_scan = 0;  // CvTickCount
    bool kept = false;
    uint32_t last_keep = 0;  // CvTickCount of the last KeepSlot
    std::vector<std::unique_ptr<CvThread>> threads;  // peer reports
    std::vector<NameServiceEntry> peers;  // the last state seen of every slot
};

namespace {

// 1 while slot `index` still holds the name and URL this process wrote there.
bool StillOurs(const ConnectionEndpoint& e, int index) {
    uint8_t there[kNameServiceSlotSize];
    return e.has_written && e.names->ReadSlot(there, index) && std::memcmp(there, e.written, kOwnerBytes) == 0;
}

int ClaimFreeSlot(const ConnectionEndpoint& e) {
    const uint32_t now = CvTickCount();
    NameServiceEntry slot;
    for (int i = 1; i < e.names->SlotCount(); ++i) {
        uint8_t bytes[kNameServiceSlotSize];
        if (!e.names->ReadSlot(bytes, i))
            break;
        slot.Decode(bytes);
        if (!NameServiceIsLive(slot.magic, slot.heartbeat, now))
            return i;
    }
    return 0;
}

// Claims a slot when there is none, refreshes it, and claims anew when another process has taken
// it meanwhile (two processes can pick the same free slot at once; the later write wins).
void KeepSlot(ConnectionEndpoint& e) {
    if (!e.names)
        return;
    int index = std::max(0, e.own_index.load());
    if (index > 0 && !StillOurs(e, index))
        index = 0;
    if (index == 0)
        index = ClaimFreeSlot(e);
    if (index > 0) {
        uint8_t slot[kNameServiceSlotSize];
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            e.own.index = index;
            e.own.heartbeat = CvTickCount();
            e.own.Encode(slot);
        }
        e.names->WriteEntry(slot, index);
        e.names->Flush();
        std::memcpy(e.written, slot, sizeof slot);
        e.has_written = true;
    }
    e.own_index.store(index);
}

void StartPeerThread(ConnectionEndpoint& e, const NameServiceEntry& entry, int appeared,
                     ConnectionPeerCallback callback, void* user) {
    auto record = std::make_unique<PeerThread>();
    record->entry = entry;
    record->appeared = appeared;
    record->callback = callback;
    record->user = user;
    record->Start(ReportPeer);
    e.threads.push_back(std::move(record));
}

void ScanPeers(ConnectionEndpoint& e) {
    if (!e.names)
        return;
    ConnectionPeerCallback callback;
    void* user;
    char own_name[kNameServiceNameSize];
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        callback = e.peer;
        user = e.peer_user;
        std::memcpy(own_name, e.own.name, sizeof own_name);
    }
    const int count = std::min(e.names->SlotCount(), static_cast<int>(e.peers.size()));
    for (int i = 1; i < count; ++i) {
        const NameServiceEntry old = e.peers[static_cast<size_t>(i)];
        NameServiceEntry& now = e.peers[static_cast<size_t>(i)];
        e.names->ReadEntry(&now, i);
        if (!callback || (now.valid == old.valid && std::strcmp(now.name, old.name) == 0))
            continue;
        if (old.valid)
            StartPeerThread(e, old, 0, callback, user);
        if (now.valid && std::strcmp(now.name, own_name) != 0)
            StartPeerThread(e, now, 1, callback, user);
    }
}

void AcceptPending(ConnectionEndpoint& e) {
    while (e.listener.IsOpen()) {
        CvIO* accepted = nullptr;
        if (e.listener.Read(&accepted, static_cast<int>(sizeof accepted)) != static_cast<int>(sizeof accepted) ||
            !accepted)
            return;
        std::unique_ptr<CvIO> stream(accepted);
        stream->SetByteOrder(kStreamByteOrder);
        ScanPeers(e);  // the peer table is current before the message is handled
        ConnectionReceiveCallback callback;
        void* user;
        ConnectionMessageCheck check;
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            callback = e.receive;
            user = e.receive_user;
            check = e.check;
        }
        const uint64_t turn = e.turns.TakeTurn();
        if (e.turns.Waiting() > kMostWaiting) {
            e.pending.Refuse(std::move(stream), turn, std::to_string(kMostWaiting) + " connections wait already");
            continue;
        }
        e.pending.Add(std::move(stream), turn, callback, user, check);
    }
}

// A named endpoint claims or renames its slot on the caller's thread, not one janitor period later:
// a peer told to answer us may look us up at once.
void PublishNow(ConnectionEndpoint& e) {
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        if (e.own.name[0] == '\0')
            return;
    }
    std::lock_guard<std::mutex> keep(e.keep_mutex);
    KeepSlot(e);
}

int ConnectionJanitorTask(void* user) {
    ConnectionEndpoint& e = *static_cast<ConnectionEndpoint*>(user);
    // The task also runs whenever a connection waits; the slot keeps the task's own pace.
    const uint32_t keep_now = CvTickCount();
    if (!e.kept || keep_now - e.last_keep >= static_cast<uint32_t>(kTaskPeriodMs)) {
        e.kept = true;
        e.last_keep = keep_now;
        std::lock_guard<std::mutex> keep(e.keep_mutex);
        KeepSlot(e);
    }
    std::erase_if(e.threads, [](const std::unique_ptr<CvThread>& t) { return !t->IsRunning(); });
    const uint32_t now = CvTickCount();
    if (e.scan_due || static_cast<int32_t>(now - e.next_scan) > 0) {
        e.scan_due = false;
        e.next_scan = now + ScanInterval();
        ScanPeers(e);
    }
    AcceptPending(e);
    return 1;
}

// Only "tcp://" on a literal loopback address (or "localhost", or this machine's own name): a slot is written by whoever shares
// the block, and its URL must not send our bytes anywhere else.
bool IsLoopbackTcpURL(const std::string& url) {
    std::string host;
    if (url.rfind("tcp://", 0) != 0 || !CvURLHost(url.c_str(), &host))
        return false;
    if (CvIsLocalHostName(host.c_str()))
        return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && CvIsLoopbackAddress(address);
}

}  // namespace

Connection::Connection(NameService* names) : endpoint_(std::make_unique<ConnectionEndpoint>(names)) {
    Start("");
}

Connection::~Connection() {
    ConnectionEndpoint& e = *endpoint_;
    if (e.started.load()) {
        JanitorRemoveTask(ConnectionJanitorTask, &e);
        const int index = e.own_index.load();
        if (e.names && index > 0 && StillOurs(e, index))
            e.names->ClearSlot(index);
        e.own_index.store(0);
        e.started.store(false);
    }
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.own.SetName("");
    }
    e.pending.Stop();   // drops the connections not read whole yet
    e.turns.Stop();     // waits for the callback running
    e.threads.clear();  // and every peer report
    e.listener.Close();
}

int Connection::Start(const char* name) {
    ConnectionEndpoint& e = *endpoint_;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.own.SetName(name);
    }
    if (e.started.load()) {
        PublishNow(e);
        return 1;
    }
    const UIString host = CvGetHostName();
    const std::string url = std::string("tcp://") + (host.Text() ? host.Text() : "") + ":0";
    std::string published;
    if (e.listener.Open(url.c_str(), CVIO_READ)) {
        const UIString bound = e.listener.GetURL();
        published = bound.Text() ? bound.Text() : "";
    }
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.own.SetURL(published.c_str());
    }
    // A waiting connection is accepted, and its peer identified, as soon as it arrives.
    JanitorAddTaskWatching(ConnectionJanitorTask, &e, kTaskPeriodMs, CvListenerDescriptor(published.c_str()));
    e.started.store(true);
    PublishNow(e);
    return 1;
}

int Connection::SetReceiveCallback(ConnectionReceiveCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(endpoint_->mutex);
    endpoint_->receive = callback;
    endpoint_->receive_user = user;
    return 1;
}

int Connection::SetMessageCheck(ConnectionMessageCheck check) {
    std::lock_guard<std::mutex> lock(endpoint_->mutex);
    endpoint_->check = check;
    return 1;
}

int Connection::SetPeerCallback(ConnectionPeerCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(endpoint_->mutex);
    endpoint_->peer = callback;
    endpoint_->peer_user = user;
    return 1;
}

int Connection::GetOwnIndex(int* out) const {
    if (out)
        *out = endpoint_->own_index.load();
    return 1;
}

int Connection::GetOwnName(CvString* out) const {
    if (out) {
        std::lock_guard<std::mutex> lock(endpoint_->mutex);
        *out = endpoint_->own.GetName();
    }
    return 1;
}

std::unique_ptr<CvIO> Connection::OpenStreamToPeer(const NameServiceEntry& peer) const {
    const std::string url = peer.GetURLText();
    if (!IsLoopbackTcpURL(url))
        return nullptr;
    auto stream = std::make_unique<CvIO>();
    if (!stream->Open(url.c_str(), CVIO_UPDATE))
        return nullptr;
    stream->SetByteOrder(kStreamByteOrder);
    return stream;
}

Connection* Connection::Instance() {
    return g_instance.load();
}

void Connection::SetInstance(Connection* connection) {
    g_instance.store(connection);
}

UIString CvGetHostName() {
    if (!CvSocketsStarted() && !CvSocketStartup())
        return UIString("CvGetHostNameFailure");
    char name[1024] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return UIString("CvGetHostNameFailure");
    return UIString(name);
}

int ConnectionWaitForTurn() {
    return 1;  // the turn keeper runs one callback at a time, each in its turn
}

int ConnectionReceiptWait() {
    const int ms = g_receipt_wait_ms.load();
    return ms > 0 ? ms : kConnectionReceiptWaitMs;
}

int ConnectionSetReceiptWait(int ms) {
    const int previous = ConnectionReceiptWait();
    g_receipt_wait_ms.store(ms > 0 ? ms : 0);
    return previous;
}

int ConnectionAwaitReceipt(CvIO* stream, std::string* why) {
    const auto fail = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return 0;
    };
    static const char* const kClosed = "closed the connection without taking the message";
    if (!stream || !stream->IsOpen())
        return fail(kClosed);
    // The listener never writes: the end of its side is the sign. A read gives 0 both at that end
    // and when its wait passes, so the wait goes in short slices: a read that comes back well
    // before its slice is over has met the end. A stream that an error closed (the listener was
    // killed, or refused us) was not taken.
    constexpr int kSliceMs = 50;
    stream->SetTimeout(kSliceMs);
    stream->SetFailOnShortRead(0);
    const int wait_ms = ConnectionReceiptWait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto start = std::chrono::steady_clock::now();
        uint8_t byte = 0;
        if (stream->Read(&byte, 1) > 0)
            return 1;  // a peer that answers with bytes has taken the message all the same
        if (!stream->IsOpen())
            return fail(kClosed);
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kSliceMs / 2))
            return 1;
    }
    return fail("did not take the message within " + std::to_string(wait_ms) + " ms");
}

void ConnectionSetReadDeadlineForTesting(int ms) {
    g_read_deadline_ms.store(ms > 0 ? ms : 0);
}

void ConnectionSetScanIntervalForTesting(uint32_t ms) {
    g_scan_interval_ms.store(ms);
}
