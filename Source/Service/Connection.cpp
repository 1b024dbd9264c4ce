#include "Connection.h"
#include "ConnectionInbox_internal.h"
#include "Connection_internal.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvIOSocket.h"
#include "CvThread.h"
#include "Janitor.h"
#include "Socket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kTaskPeriodMs = 50;
constexpr uint32_t kPeerScanMs = 1000;
// Name and URL: what tells one owner of a slot from another.
constexpr size_t kOwnerBytes = kNameServiceNameSize + 2 * kNameServiceURLUnits;

std::atomic<Connection*> g_instance{nullptr};
std::atomic<uint32_t> g_scan_interval_ms{0};
std::atomic<int> g_receipt_wait_ms{0};  // 0: kConnectionReceiptWaitMs
std::atomic<uint64_t> g_accepted{0};
std::atomic<ConnectionStartHook> g_start_hook{nullptr};
std::atomic<void*> g_start_hook_user{nullptr};
// While connections wait that cannot be taken (out of descriptors), the listener stays readable:
// the janitor stops watching it for this long, and the task's own period tries again meanwhile.
constexpr int kShortageRestMs = 1000;

uint32_t ScanInterval() {
    const uint32_t ms = g_scan_interval_ms.load(std::memory_order_relaxed);
    return ms ? ms : kPeerScanMs;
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
    // Held while an accepted connection is given its turn and the callback it goes to, so that a
    // callback being replaced knows every turn taken for it.
    std::mutex receive_mutex;
    NameServiceEntry own;
    ConnectionReceiveCallback receive = nullptr;
    void* receive_user = nullptr;
    ConnectionPeerCallback peer = nullptr;
    void* peer_user = nullptr;
    ConnectionMessageCheck check = nullptr;
    // A peer callback was set: the next scan tells it of every live peer already there. Set and
    // taken under the mutex, read without it by the janitor task to scan at once.
    std::atomic<bool> report_live{false};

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
    int short_of = 0;        // the error while connections wait that cannot be taken now; 0: none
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
    bool report_live;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        callback = e.peer;
        user = e.peer_user;
        std::memcpy(own_name, e.own.name, sizeof own_name);
        report_live = e.report_live.exchange(false);
    }
    const int count = std::min(e.names->SlotCount(), static_cast<int>(e.peers.size()));
    for (int i = 1; i < count; ++i) {
        // A callback that is new has heard of no peer yet: to it, every slot was empty before.
        const NameServiceEntry old = report_live ? NameServiceEntry() : e.peers[static_cast<size_t>(i)];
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

int ConnectionJanitorTask(void* user);

// Connections wait that this process lacks a descriptor (or memory) to take: said once, and the
// janitor rests from the listener, which stays readable, until the task's period tries again.
void NoteShortage(ConnectionEndpoint& e) {
    if (!e.short_of) {
        e.short_of = errno ? errno : EMFILE;
        CvDebugLog(("CvConnection: connections wait that this process cannot take now (" +
                    std::string(std::strerror(e.short_of)) + "); they are taken once it can\n")
                       .c_str());
    }
    JanitorRestWatching(ConnectionJanitorTask, &e, kShortageRestMs);
}

void AcceptPending(ConnectionEndpoint& e) {
    while (e.listener.IsOpen()) {
        CvIO* accepted = nullptr;
        errno = 0;
        const bool read = e.listener.Read(&accepted, static_cast<int>(sizeof accepted)) ==
                          static_cast<int>(sizeof accepted);
        if (read && !accepted)
            return NoteShortage(e);
        if (e.short_of) {
            // Taken, or nothing waits any more: the shortage is over, and said again should it come back.
            e.short_of = 0;
            JanitorRestWatching(ConnectionJanitorTask, &e, 0);
        }
        if (!read)
            return;
        g_accepted.fetch_add(1);
        std::unique_ptr<CvIO> stream(accepted);
        stream->SetByteOrder(kStreamByteOrder);
        {
            std::lock_guard<std::mutex> receiving(e.receive_mutex);
            ConnectionReceiveCallback callback;
            void* user;
            ConnectionMessageCheck check;
            {
                std::lock_guard<std::mutex> lock(e.mutex);
                callback = e.receive;
                user = e.receive_user;
                check = e.check;
            }
            // Messages read whole wait for their turn within the bound in bytes alone: a peer that
            // stalls the turns holds up the others' handling, never their taking. A connection
            // refused here takes no turn, so that a flood of them behind a stalled turn costs
            // nothing while it waits.
            if (!callback)
                e.pending.Refuse(std::move(stream), "nothing in this process takes messages now");
            else if (e.pending.Reading() >= MostWaiting())
                e.pending.Refuse(std::move(stream),
                                 std::to_string(MostWaiting()) + " connections are being read already");
            else
                e.pending.Add(std::move(stream), e.turns.TakeTurn(), callback, user, check);
        }
        // The peer table is brought up to date for each connection, once it is being read: then
        // the scan costs its sender no wait. Its reading and handling go on meanwhile on other
        // threads, as the reports of the peers found do on theirs.
        ScanPeers(e);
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
    if (e.scan_due || e.report_live.load() || static_cast<int32_t>(now - e.next_scan) > 0) {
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
    e.turns.Stop();     // runs the turns already taken (QuitWait at most)
    e.threads.clear();  // and every peer report
    e.listener.Close();
}

int Connection::Start(const char* name) {
    ConnectionEndpoint& e = *endpoint_;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.own.SetName(name);
    }
    const auto published = [name] {
        if (const ConnectionStartHook hook = g_start_hook.load())
            hook(name ? name : "", g_start_hook_user.load());
        return 1;
    };
    if (e.started.load()) {
        PublishNow(e);
        return published();
    }
    const UIString host = CvGetHostName();
    const std::string url = std::string("tcp://") + (host.Text() ? host.Text() : "") + ":0";
    std::string listening;
    if (e.listener.Open(url.c_str(), CVIO_READ)) {
        const UIString bound = e.listener.GetURL();
        listening = bound.Text() ? bound.Text() : "";
    }
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.own.SetURL(listening.c_str());
    }
    // A waiting connection is accepted, and its peer identified, as soon as it arrives.
    JanitorAddTaskWatching(ConnectionJanitorTask, &e, kTaskPeriodMs, CvListenerDescriptor(listening.c_str()));
    e.started.store(true);
    PublishNow(e);
    return published();
}

int Connection::SetReceiveCallback(ConnectionReceiveCallback callback, void* user) {
    ConnectionEndpoint& e = *endpoint_;
    uint64_t end = 0;
    {
        std::lock_guard<std::mutex> receiving(e.receive_mutex);
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            if (e.receive == callback && e.receive_user == user)
                return 1;
            const bool replaced = e.receive != nullptr;
            e.receive = callback;
            e.receive_user = user;
            if (!replaced)
                return 1;
        }
        // What the earlier callback would have got and is still being read is not taken; what was
        // taken for it runs first.
        e.pending.Stop(/*for_good=*/false);
        end = e.turns.Taken();
    }
    // Withdrawn, its user is going (a courier's engine as it quits, a plug-in unloaded): the wait is
    // a quit's, which a SIGTERM or SIGINT may end. Replaced by another, the process runs on.
    e.turns.FinishBefore(end, QuitWait(), /*quitting=*/callback == nullptr);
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
    endpoint_->report_live.store(callback != nullptr);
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
    if (!stream->Open(url.c_str(), CVIO_UPDATE)) {
        const int error = errno;  // why the connect failed, for the caller
        stream.reset();
        errno = error;
        return nullptr;
    }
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

int ConnectionReceiptWait() {
    const int ms = g_receipt_wait_ms.load();
    return ms > 0 ? ms : kConnectionReceiptWaitMs;
}

int ConnectionSetReceiptWait(int ms) {
    const int previous = ConnectionReceiptWait();
    g_receipt_wait_ms.store(ms > 0 ? ms : 0);
    return previous;
}

int ConnectionAwaitReceipt(CvIO* stream, std::string* why, bool* waited_out) {
    if (waited_out)
        *waited_out = false;
    const auto fail = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return 0;
    };
    static const char* const kClosed = "closed the connection without taking the message";
    // The end of our side tells the peer the message is whole. Its endpoint never writes: the end
    // of its side is the receipt, given once it has read the message whole and checked it, and a
    // reset says it dropped it (or refused us, or was killed).
    if (!stream || !stream->IsOpen() || !stream->HalfClose())
        return fail(kClosed);
    // A read gives 0 both at that end and when its wait passes, so the wait goes in short slices: a
    // read that comes back before its slice is over has met the end. The last look begins once the
    // wait is over, so that an end that came in the last slice is not taken for silence.
    constexpr int kSliceMs = 50;
    constexpr auto kEndedWithin = std::chrono::milliseconds(kSliceMs - 5);
    stream->SetTimeout(kSliceMs);
    stream->SetFailOnShortRead(0);
    const int wait_ms = ConnectionReceiptWait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        uint8_t byte = 0;
        if (stream->Read(&byte, 1) > 0)
            return 1;  // a peer that answers with bytes has taken the message all the same
        if (!stream->IsOpen())
            return fail(kClosed);
        if (std::chrono::steady_clock::now() - start < kEndedWithin)
            return 1;
        if (start >= deadline)
            break;
    }
    // Given up: the reset tells the peer, which then drops the message however far it got, so
    // that what we report is what happens. Only a peer whose end is already on its way can miss it.
    stream->CloseWithReset();
    if (waited_out)
        *waited_out = true;
    return fail("did not take the message within " + std::to_string(wait_ms) + " ms");
}

void ConnectionSetStartHookForTesting(ConnectionStartHook hook, void* user) {
    g_start_hook_user.store(user);
    g_start_hook.store(hook);
}

void ConnectionSetScanIntervalForTesting(uint32_t ms) {
    g_scan_interval_ms.store(ms);
}

uint64_t ConnectionAcceptedForTesting() {
    return g_accepted.load();
}
