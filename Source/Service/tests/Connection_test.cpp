#include "Connection.h"
#include "Connection_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvIOSocket.h"
#include "Janitor.h"
#include "NameService_internal.h"
#include "child_process.h"
#include "link_fixture.h"
#include "open_files_limit.h"
#include "optimised_bound.h"
#include "processor_time.h"
#include "resetting_listener.h"
#include "scratch_dir.h"
#include "shared_objects.h"
#include "win32_testing.h"

namespace {

// How long a test waits for what another process or the connection's threads do: long enough for
// a loaded machine, and no wait at all when it comes at once.
constexpr int kPeerWaitMs = 30000;
// What an optimised build must notice within: today's notices come within 2-3 s (a scan a second,
// the live window), so 10 s hold on a loaded machine and still catch one grown tenfold.
constexpr double kNoticeBoundSeconds = 10;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the callbacks of one Connection saw.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;  // "appeared NAME" / "gone NAME"
    std::vector<std::string> messages;
    std::set<std::thread::id> receive_threads;
    std::set<int> receive_serials;  // one number per thread ever started, unlike reusable thread ids
    // When set, each receive callback waits (bounded) until this many callbacks are running at
    // once, so that the threads seen are alive together and their ids cannot have been reused.
    size_t hold_until_running = 0;
    size_t running = 0;
    std::condition_variable changed;

    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    size_t MessageCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

int OnPeer(int appeared, NameServiceEntry* peer, void* user) {
    auto* seen = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->events.push_back(std::string(appeared ? "appeared " : "gone ") + peer->name);
    return 1;
}

int OnReceive(CvIO* stream, void* user) {
    auto* seen = static_cast<Seen*>(user);
    stream->SetTimeout(4000);
    char buffer[128] = {};
    const int n = stream->Read(buffer, sizeof buffer);
    std::unique_lock<std::mutex> lock(seen->mutex);
    seen->messages.emplace_back(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    seen->receive_threads.insert(std::this_thread::get_id());
    static std::atomic<int> started{0};
    thread_local const int serial = ++started;
    seen->receive_serials.insert(serial);
    ++seen->running;
    seen->changed.notify_all();
    seen->changed.wait_for(lock, std::chrono::seconds(3),
                           [seen] { return seen->running >= seen->hold_until_running; });
    --seen->running;
    return 0;
}

// A link_peer process under a name, with its output lines kept as they come, so that a line is
// found whatever came before it.
class LinkPeer {
public:
    /// Started with more arguments after the name, and its standard error in errorFile when named.
    explicit LinkPeer(const char* name, std::vector<std::string> more = {}, const std::string& errorFile = {}) {
        more.insert(more.begin(), {LINK_PEER, name});
        started_ = child_.Start(more, errorFile);
    }
    bool Started() const { return started_; }
    // The first line starting with prefix (from the start of the output), waiting at most timeout_ms.
    std::string Find(const std::string& prefix, int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (const auto& line : lines_)
                if (line.rfind(prefix, 0) == 0)
                    return line;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            std::string line = child_.ReadLine(static_cast<int>(left.count()));
            if (line.empty())
                return "";
            lines_.push_back(line);
        }
    }
    int Count(const std::string& line) { return static_cast<int>(std::count(lines_.begin(), lines_.end(), line)); }
    /// The texts of the "received" lines read so far, from the first not yet taken by an earlier call.
    std::vector<std::string> TakeReceived() {
        std::vector<std::string> texts;
        for (; taken_ < lines_.size(); ++taken_)
            if (lines_[taken_].rfind("received ", 0) == 0)
                texts.push_back(lines_[taken_].substr(9));
        return texts;
    }
    ChildProcess& Process() { return child_; }

private:
    ChildProcess child_;
    bool started_ = false;
    std::vector<std::string> lines_;
    size_t taken_ = 0;  // lines looked at by TakeReceived
};

class ConnectionTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        threads_before_ = BaselineThreadCount();
        ConnectionSetScanIntervalForTesting(30);
        names_ = std::make_unique<NameService>();
    }
    void TearDown() override {
        connection_.reset();
        names_.reset();
        CvShutdownJanitorThread();
        EXPECT_TRUE(ThreadsBackTo(threads_before_)) << "no janitor, connection or peer thread may remain";
        ConnectionSetScanIntervalForTesting(0);
        ConnectionSetReadDeadlineForTesting(0);
        ConnectionSetMostWaitingForTesting(0);
        ConnectionSetQuitWaitForTesting(0);
        ConnectionSetStillWaitingRepeatForTesting(0);
        ConnectionFailNextPollForTesting(0);
        ConnectionSetReceiptWait(0);
        NameServiceSetLiveWindowForTesting(0);
        win32test::CaptureDebugOutput(false);
        win32test::TakeDebugOutput();
        LinkTest::TearDown();
    }
    void StartAs(const char* name) {
        connection_ = std::make_unique<Connection>(names_.get());
        connection_->SetPeerCallback(OnPeer, &seen_);
        connection_->SetReceiveCallback(OnReceive, &seen_);
        connection_->Start(name);
    }
    int OwnIndex() const {
        int index = -1;
        connection_->GetOwnIndex(&index);
        return index;
    }
    // Starts a link_peer under `name` and waits until it owns a slot.
    std::unique_ptr<LinkPeer> StartPeer(const char* name) {
        auto peer = std::make_unique<LinkPeer>(name);
        EXPECT_TRUE(peer->Started());
        EXPECT_NE("", peer->Find("slot ", kPeerWaitMs));
        return peer;
    }
    NameServiceEntry OwnEntry() {
        NameServiceEntry e;
        names_->ReadEntry(&e, OwnIndex());
        return e;
    }
    // StartAs, once its slot is claimed; the URL it listens on, with the debug output captured.
    std::string Listen(const char* name) {
        StartAs(name);
        EXPECT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
        win32test::CaptureDebugOutput(true);
        return OwnEntry().GetURLText();
    }

    int threads_before_ = 0;
    std::unique_ptr<NameService> names_;
    std::unique_ptr<Connection> connection_;
    Seen seen_;
};

// Withdraws the receive callback of a test's connection as it goes: made after the state the
// callback uses, it lets the turns already taken run while that state is still there, however the
// test ends.
class CallbackWithdrawal {
public:
    explicit CallbackWithdrawal(std::unique_ptr<Connection>& connection) : connection_(connection) {}
    ~CallbackWithdrawal() {
        if (connection_)
            connection_->SetReceiveCallback(nullptr, nullptr);
    }
    CallbackWithdrawal(const CallbackWithdrawal&) = delete;
    CallbackWithdrawal& operator=(const CallbackWithdrawal&) = delete;

private:
    std::unique_ptr<Connection>& connection_;
};


// A callback that records the order it handles messages in; the message `held` is held until the
// test lets it go (however long that takes: a loaded machine may be slow to get there).
struct InTurn {
    std::string held = "message 0";
    std::mutex mutex;
    std::condition_variable changed;
    bool release_first = false;
    std::vector<std::string> handled;

    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        release_first = true;
        changed.notify_all();
    }
};

// Lets the held message go however the test ends. Made after the test's CallbackWithdrawal, it goes
// first, so that the withdrawal's wait for the handler ends.
class LetGoOnExit {
public:
    explicit LetGoOnExit(InTurn& seen) : seen_(seen) {}
    ~LetGoOnExit() { seen_.Release(); }
    LetGoOnExit(const LetGoOnExit&) = delete;
    LetGoOnExit& operator=(const LetGoOnExit&) = delete;

private:
    InTurn& seen_;
};

// Reads and records the message, holding it while it is seen.held and the test has not let it go;
// returns its text.
std::string HandleInTurn(CvIO* stream, InTurn& seen) {
    char buffer[64] = {};
    const int n = stream->Read(buffer, sizeof buffer);
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    std::unique_lock<std::mutex> lock(seen.mutex);
    seen.handled.push_back(text);
    seen.changed.notify_all();
    if (text == seen.held)
        seen.changed.wait(lock, [&seen] { return seen.release_first; });
    return text;
}

int OnReceiveInTurn(CvIO* stream, void* user) {
    (void)HandleInTurn(stream, *static_cast<InTurn*>(user));
    return 0;
}

// Sends text on a connection of its own, as a peer does: flush, wait until it was taken, close.
void SendWhole(const std::string& url, const std::string& text) {
    CvIO stream;
    ASSERT_EQ(1, stream.Open(url.c_str(), CVIO_UPDATE));
    ASSERT_EQ(static_cast<int>(text.size()), stream.Write(text.data(), static_cast<int>(text.size())));
    ASSERT_EQ(1, stream.Flush());
    ASSERT_EQ(1, ConnectionAwaitReceipt(&stream)) << text;
}

TEST_F(ConnectionTest, MessagesAreHandledOneAtATimeInTheOrderSent) {
    InTurn seen;
    StartAs("Tessara");
    CallbackWithdrawal withdrawal(connection_);
    LetGoOnExit let_go(seen);
    connection_->SetReceiveCallback(OnReceiveInTurn, &seen);
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    const std::string url = OwnEntry().GetURLText();
    for (int i = 0; i < 3; ++i)
        SendWhole(url, "message " + std::to_string(i));
    std::unique_lock<std::mutex> lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [&] { return !seen.handled.empty(); }));
    lock.unlock();
    // The later messages are all here; they wait while the first is being handled.
    EXPECT_FALSE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> held(seen.mutex);
            return seen.handled.size() > 1;
        },
        200))
        << "a message was handled while the one sent before it still was";
    seen.Release();
    lock.lock();
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                      [&] { return seen.handled.size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"message 0", "message 1", "message 2"}), seen.handled);
}

// A sender knows whether its message was taken, and if not why: the listener of a live peer takes it
// at once; one that resets the connection, or no stream at all, is reported as having closed it at
// once; one that never accepts, once the receipt wait has passed.
TEST_F(ConnectionTest, ASenderLearnsWhetherItsMessageWasTaken) {
    StartAs("Tessara");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    CvIO silent;  // listens, but nobody accepts what it queues
    ASSERT_EQ(1, silent.Open("tcp://127.0.0.1:0", CVIO_READ));
    const std::string silentURL = silent.GetURL().Text();
    // A listener that takes the connection and resets it (a peer killed, or one that refused us).
    ResettingListener resetter;
    ASSERT_NE(0, resetter.Port());
    const std::string resetURL = "tcp://127.0.0.1:" + CvURLPortText(resetter.Port());
    const int previous = ConnectionReceiptWait();
    const struct {
        const char* what;
        std::string url;
        int wait_ms;  // the receipt wait: only the case that waits it out has a short one
        int taken;
        std::string why;
    } kCases[] = {
        {"a live peer", OwnEntry().GetURLText(), kPeerWaitMs, 1, ""},
        {"a listener that resets the connection", resetURL, kPeerWaitMs, 0,
         "closed the connection without taking the message"},
        {"a listener that never accepts", silentURL, 300, 0, "did not take the message within 300 ms"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ConnectionSetReceiptWait(c.wait_ms);
        CvIO stream;
        ASSERT_EQ(1, stream.Open(c.url.c_str(), CVIO_UPDATE));
        ASSERT_EQ(5, stream.Write("hello", 5));
        ASSERT_EQ(1, stream.Flush());
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        EXPECT_EQ(c.taken, ConnectionAwaitReceipt(&stream, &why));
        EXPECT_EQ(c.why, why);
        if (c.wait_ms == 300) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        }
    }
    std::string why;
    EXPECT_EQ(0, ConnectionAwaitReceipt(nullptr, &why));
    EXPECT_EQ("closed the connection without taking the message", why);
    ConnectionSetReceiptWait(previous);
    EXPECT_EQ(kConnectionReceiptWaitMs, ConnectionReceiptWait());
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 1; }, kPeerWaitMs));
}

}  // namespace

TEST_F(ConnectionTest, TwoProcessesFindEachOtherTalkAndSeeTheOtherGo) {
    StartAs("Tessara");
    const auto started = std::chrono::steady_clock::now();
    auto maya = StartPeer("ExporterMaya");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));

    // Both slots are written: each finds the other by name.
    const int maya_index = names_->FindByName("ExporterMaya", 0);
    ASSERT_GT(maya_index, 0);
    EXPECT_NE(OwnIndex(), maya_index);
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("appeared ExporterMaya") == 1; }, kPeerWaitMs));
    EXPECT_EQ("appeared Tessara", maya->Find("appeared ", kPeerWaitMs));
    // Optimised, each side notices the other within a scan or two (1 s apart) of its start.
    EXPECT_EQ("", OverOptimisedBound("noticing the peer", SecondsSince(started), kNoticeBoundSeconds, "s"));

    // Messages both ways, through the listener each one publishes.
    NameServiceEntry maya_entry;
    ASSERT_EQ(1, names_->ReadEntry(&maya_entry, maya_index));
    EXPECT_EQ(0u, maya_entry.GetURLText().rfind("tcp://127.0.0.1:", 0));
    std::unique_ptr<CvIO> to_maya = connection_->OpenStreamToPeer(maya_entry);
    ASSERT_TRUE(to_maya);
    ASSERT_EQ(4, to_maya->Write("EXPT", 4));
    ASSERT_EQ(1, to_maya->Flush());
    to_maya.reset();
    EXPECT_EQ("received EXPT", maya->Find("received ", kPeerWaitMs));
    maya->Process().Send("send Tessara DCUP\n");
    EXPECT_EQ("sent Tessara", maya->Find("sent", kPeerWaitMs));
    EXPECT_EQ(1, maya->Count("appeared Tessara"));
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 1; }, kPeerWaitMs));
    EXPECT_EQ("DCUP", seen_.messages[0]);

    // Killed, it leaves its slot to age out (after a shortened window here, 10 s in earnest).
    NameServiceSetLiveWindowForTesting(300);
    const auto killed = std::chrono::steady_clock::now();
    maya->Process().Kill();
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("gone ExporterMaya") == 1; }, kPeerWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(200));
    EXPECT_EQ("", OverOptimisedBound("noticing the killed peer", SecondsSince(killed), kNoticeBoundSeconds, "s"));
    EXPECT_EQ(1, seen_.Count("appeared ExporterMaya"));
    EXPECT_EQ(-1, names_->FindByName("ExporterMaya", 0));
}

TEST_F(ConnectionTest, CleanShutdownFreesTheSlotAtOnceAndEndsEveryThread) {
    StartAs("Tessara");
    auto flatmap = StartPeer("Flatmap");
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("appeared Flatmap") == 1; }, kPeerWaitMs));
    const int index = names_->FindByName("Flatmap", 0);
    ASSERT_GT(index, 0);

    flatmap->Process().Send("quit\n");
    EXPECT_EQ("threads left 0", flatmap->Find("threads ", kPeerWaitMs));
    NameServiceEntry e;
    EXPECT_EQ(0, names_->ReadEntry(&e, index));
    EXPECT_EQ(0u, e.magic) << "the slot is cleared, not left to age";
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("gone Flatmap") == 1; }, kPeerWaitMs));
    ASSERT_TRUE(flatmap->Process().Wait(kPeerWaitMs)) << "its exit runs the leak checker";
    EXPECT_EQ(0, flatmap->Process().ExitCode());

    const int own = OwnIndex();
    connection_.reset();
    EXPECT_EQ(0, names_->ReadEntry(&e, own));
}

// A bridge told to answer an application at once must already be in the name service when its
// start returns, under the name it was last given, not one janitor period later.
TEST_F(ConnectionTest, ANameIsPublishedAsSoonAsStartReturns) {
    StartAs("ExporterMaya");
    const int index = names_->FindByName("ExporterMaya", 0);
    EXPECT_GT(index, 0);
    EXPECT_EQ(index, OwnIndex());
    connection_->Start("ExporterMax");
    EXPECT_EQ(index, names_->FindByName("ExporterMax", 0)) << "renamed in the same slot";
    EXPECT_EQ(-1, names_->FindByName("ExporterMaya", 0));
}

TEST_F(ConnectionTest, OpensStreamsOnlyToLoopbackTcpURLs) {
    StartAs("ExporterMaya");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    const NameServiceEntry own = OwnEntry();
    ASSERT_EQ(0u, own.GetURLText().rfind("tcp://127.0.0.1:", 0)) << own.GetURLText();
    EXPECT_TRUE(connection_->OpenStreamToPeer(own)) << "its own listener is a loopback peer";

    const std::string port = own.GetURLText().substr(own.GetURLText().rfind(':'));
    const std::string kRefused[] = {
        "",
        "file:///tmp/cvscene.cv3",
        "/tmp/cvscene.cv3",
        "memory://NameServiceFile",
        "socket://1",
        "udp://127.0.0.1" + port,
        "tcp://10.0.0.1" + port,
        "tcp://evil.example" + port,
        "tcp://127.0.0.1.evil.example" + port,
        "TCP://127.0.0.1" + port,
    };
    for (const auto& url : kRefused) {
        SCOPED_TRACE(url);
        Plant(9, "Tessara", 0, url.c_str());
        NameServiceEntry peer;
        ASSERT_EQ(1, names_->ReadEntry(&peer, 9));
        EXPECT_FALSE(connection_->OpenStreamToPeer(peer));
    }
}

TEST_F(ConnectionTest, PeerEventsFollowTheSlots) {
    StartAs("ExporterMaya");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    Plant(20, "ExporterMaya", 0);  // another slot under our own name
    Plant(21, "Tessara", 0);
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("appeared Tessara") == 1; }, kPeerWaitMs));

    Plant(21, "Flatmap", 0);  // taken over by another name between two scans
    ASSERT_TRUE(
        WaitFor([&] { return seen_.Count("gone Tessara") == 1 && seen_.Count("appeared Flatmap") == 1; }, kPeerWaitMs));

    // Short, yet long enough that the own slot's heartbeat (every 50 ms) keeps it live on a loaded
    // machine: only the planted slots, no longer refreshed, age out.
    NameServiceSetLiveWindowForTesting(2000);
    Plant(21, "Flatmap", 0);
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("gone Flatmap") == 1; }, kPeerWaitMs));
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("gone ExporterMaya") == 1; }, kPeerWaitMs));
    EXPECT_EQ(0, seen_.Count("appeared ExporterMaya")) << "neither the own slot nor the own name appear";
}

TEST_F(ConnectionTest, WaitsForAFreeSlotWhenAllAreLive) {
    NameServiceSetLiveWindowForTesting(5000);
    // Every slot's owner stays, however slow the machine, until the one in slot 7 stops.
    std::atomic<bool> stopped7{false}, claimed{false};
    for (int i = 1; i < names_->SlotCount(); ++i)
        Plant(i, "Busy", 0);
    std::thread owners([&] {
        while (!WaitFor([&] { return claimed.load(); }, 100))
            for (int i = 1; i < names_->SlotCount(); ++i)
                if (i != 7 || !stopped7)
                    Plant(i, "Busy", 0);
    });
    StartAs("Tessara");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(0, OwnIndex()) << "no slot is free";
    EXPECT_EQ(-1, names_->FindByName("Tessara", 0));
    stopped7 = true;
    Plant(7, "Busy", 6000);
    const bool got = WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs);
    claimed = true;
    owners.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(7, OwnIndex()) << "the one slot that aged out";
    EXPECT_EQ(7, names_->FindByName("Tessara", 0));
}

TEST_F(ConnectionTest, ClaimsAnotherSlotWhenItsOwnWasTaken) {
    StartAs("Tessara");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    const int first = OwnIndex();
    // Another process picked the same free slot and wrote it after us.
    Plant(first, "Flatmap", 0, "tcp://127.0.0.1:512");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() != first && OwnIndex() > 0; }, kPeerWaitMs));
    EXPECT_EQ(OwnIndex(), names_->FindByName("Tessara", 0));
    EXPECT_EQ(first, names_->FindByName("Flatmap", 0)) << "the other owner's slot is left alone";
    connection_.reset();
    EXPECT_EQ(first, names_->FindByName("Flatmap", 0)) << "shutdown clears only what is still ours";
}

// Connections that stall, trickle or stop half-way hold up a message accepted after them only until
// their time to be read runs out; they are dropped with a line each, cost no thread each, and
// another peer's messages still come in the order sent.
TEST_F(ConnectionTest, StalledConnectionsHoldUpAnotherPeersMessagesOnlyUntilTheirDeadline) {
    constexpr int kDeadlineMs = 1500;
    ConnectionSetReadDeadlineForTesting(kDeadlineMs);
    StartAs("Tessara");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    auto maya = StartPeer("ExporterMaya");
    const std::string url = OwnEntry().GetURLText();
    const int threads_before = ThreadCount();
    const struct {
        const char* what;
        int connections;
        std::string sent;  // what each sends before it stalls
        bool trickles;     // then sends a byte a second more
    } kCases[] = {
        {"half a message, then nothing", 1, std::string("DCUP\0\x20half", 10), false},
        {"a second message a byte a second", 1, "DCUP whole", true},
        {"200 connections of half a header", 200, "DC", false},
    };
    int round = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::CaptureDebugOutput(true);
        std::vector<std::unique_ptr<CvIO>> stalled;
        const uint64_t accepted_before = ConnectionAcceptedForTesting();
        for (int i = 0; i < c.connections; ++i) {
            auto stream = std::make_unique<CvIO>();
            ASSERT_EQ(1, stream->Open(url.c_str(), CVIO_UPDATE));
            ASSERT_EQ(static_cast<int>(c.sent.size()), stream->Write(c.sent.data(), static_cast<int>(c.sent.size())));
            ASSERT_EQ(1, stream->Flush());
            stalled.push_back(std::move(stream));
        }
        ASSERT_TRUE(WaitFor([&] { return ConnectionAcceptedForTesting() >= accepted_before + c.connections; },
                            kPeerWaitMs))
            << "accepted before the peer's messages\n"
            << win32test::TakeDebugOutput();
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            if (!c.trickles)
                return;
            while (!WaitFor([&] { return stop.load(); }, 1000))
                if (stalled[0]->Write("x", 1) != 1 || !stalled[0]->Flush())
                    return;
        });
        const int threads_while_stalled = ThreadCount();
        const auto sent = std::chrono::steady_clock::now();
        const std::string first = "first " + std::to_string(round), second = "second " + std::to_string(round);
        maya->Process().Send("send Tessara " + first + "\nsend Tessara " + second + "\n");
        const bool handled = WaitFor([&] { return seen_.MessageCount() == 2 * static_cast<size_t>(round) + 2; },
                                     kPeerWaitMs);
        const double seconds = SecondsSince(sent);
        stop = true;
        trickle.join();
        stalled.clear();
        win32test::CaptureDebugOutput(false);
        const std::string logged = win32test::TakeDebugOutput();
        ASSERT_TRUE(handled) << seen_.MessageCount() << " messages handled after " << seconds << " s; the log:\n"
                             << logged;
        {
            std::lock_guard<std::mutex> lock(seen_.mutex);
            EXPECT_EQ(first, seen_.messages[2 * static_cast<size_t>(round)]);
            EXPECT_EQ(second, seen_.messages[2 * static_cast<size_t>(round) + 1]);
        }
        EXPECT_EQ("", OverOptimisedBound("the message behind stalled connections", seconds, kDeadlineMs / 1000.0 + 1, "s"))
            << logged;
        EXPECT_LE(threads_while_stalled, threads_before + 4) << "no thread per waiting connection";
        size_t drops = 0;
        for (size_t at = logged.find("CvConnection: dropped the connection from 127.0.0.1:"); at != std::string::npos;
             at = logged.find("CvConnection: dropped the connection from 127.0.0.1:", at + 1))
            ++drops;
        EXPECT_EQ(static_cast<size_t>(c.connections), drops) << logged;
        EXPECT_NE(std::string::npos, logged.find("not sent whole within 1500 ms of its accept")) << logged;
        ++round;
    }
    ConnectionSetReadDeadlineForTesting(0);
}

TEST_F(ConnectionTest, MessagesOneAfterAnotherReuseTheThreadsThatServeThem) {
    StartAs("Tessara");
    ASSERT_TRUE(WaitFor([&] { return OwnIndex() > 0; }, kPeerWaitMs));
    const std::string url = OwnEntry().GetURLText();
    constexpr size_t kMessages = 12;
    for (size_t i = 0; i < kMessages; ++i) {
        {
            CvIO stream;
            ASSERT_EQ(1, stream.Open(url.c_str(), CVIO_UPDATE));
            const std::string text = "message " + std::to_string(i);
            ASSERT_EQ(static_cast<int>(text.size()), stream.Write(text.data(), static_cast<int>(text.size())));
            ASSERT_EQ(1, stream.Flush());
        }
        ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == i + 1; }, kPeerWaitMs));
    }
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_LE(seen_.receive_serials.size(), 5u) << "a thread per message instead of a few reused ones";
}

namespace {

// What a peer is told of a message it sends on a connection of its own: "taken", or why not.
std::string Send(const std::string& url, const std::string& text) {
    CvIO stream;
    if (!stream.Open(url.c_str(), CVIO_UPDATE))
        return "no connection";
    const int n = static_cast<int>(text.size());
    if (stream.Write(text.data(), n) != n || !stream.Flush())
        return "broke while the message was sent";
    std::string why;
    return ConnectionAwaitReceipt(&stream, &why) ? "taken" : why;
}

// What a sender may be told of a message that was reset: where the reset met it decides which.
bool ToldNotTaken(const std::string& told) {
    return told == "closed the connection without taking the message" || told == "broke while the message was sent" ||
           told == "no connection";
}

// The check of these tests: a message ends in '.', one that begins "bad" is refused at once, and
// the sender is the message's first word.
void CheckTestMessage(const uint8_t* bytes, size_t size, bool ended, ConnectionMessageVerdict* out) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    out->sender = text.substr(0, text.find(' '));
    out->refused = text.rfind("bad", 0) == 0 || (ended && !text.empty() && text.back() != '.');
    if (out->refused)
        out->why = text.rfind("bad", 0) == 0 ? "a bad message" : "the message was cut short";
}

// Debug output gathered until a line holding `part` came; what came.
std::string LoggedUntil(const std::string& part, std::string& logged) {
    WaitFor(
        [&] {
            logged += win32test::TakeDebugOutput();
            return logged.find(part) != std::string::npos;
        },
        kPeerWaitMs);
    return logged;
}

size_t Lines(const std::string& logged, const std::string& part) {
    size_t n = 0;
    for (size_t at = logged.find(part); at != std::string::npos; at = logged.find(part, at + 1))
        ++n;
    return n;
}

// Opens connections that send half a message and wait; returns once all of them were accepted.
std::vector<std::unique_ptr<CvIO>> Stall(const std::string& url, int count) {
    std::vector<std::unique_ptr<CvIO>> stalled;
    const uint64_t before = ConnectionAcceptedForTesting();
    for (int i = 0; i < count; ++i) {
        auto stream = std::make_unique<CvIO>();
        EXPECT_EQ(1, stream->Open(url.c_str(), CVIO_UPDATE));
        EXPECT_EQ(4, stream->Write("half", 4));
        EXPECT_EQ(1, stream->Flush());
        stalled.push_back(std::move(stream));
    }
    EXPECT_TRUE(WaitFor([&] { return ConnectionAcceptedForTesting() >= before + static_cast<uint64_t>(count); },
                        kPeerWaitMs));
    return stalled;
}

}  // namespace

// A sender is told "taken" only for a message read whole that passed the check; a message dropped
// anywhere before is reset, so its sender learns at once that it was not taken, and the drop is one
// line naming the sender's address (and the sender, where the bytes said it). Only what was told
// taken is handled.
TEST_F(ConnectionTest, ASenderIsToldTakenOnlyForAMessageReadWholeAndChecked) {
    constexpr int kDeadlineMs = 1500;
    ConnectionSetReadDeadlineForTesting(kDeadlineMs);
    const std::string url = Listen("Tessara");
    connection_->SetMessageCheck(CheckTestMessage);
    std::string logged;

    EXPECT_EQ("taken", Send(url, "whole message."));
    EXPECT_PRED1(ToldNotTaken, Send(url, "bad message."));
    EXPECT_NE(std::string::npos, LoggedUntil("(bad): a bad message", logged).find("from 127.0.0.1:")) << logged;

    // Stalled between its two halves past its deadline (as a stopped or swapped-out sender is):
    // dropped, and told so whichever half the reset meets.
    {
        CvIO stream;
        ASSERT_EQ(1, stream.Open(url.c_str(), CVIO_UPDATE));
        ASSERT_EQ(8, stream.Write("stalled ", 8));
        ASSERT_EQ(1, stream.Flush());
        LoggedUntil("(stalled): not sent whole within 1500 ms of its accept (8 bytes came)", logged);
        std::string why = "broke while the message was sent";
        if (stream.Write("message.", 8) == 8 && stream.Flush() && ConnectionAwaitReceipt(&stream, &why))
            why = "taken";
        EXPECT_PRED1(ToldNotTaken, why);
    }

    // Cut short by its sender's close: the line still names where it came from.
    {
        CvIO stream;
        ASSERT_EQ(1, stream.Open(url.c_str(), CVIO_UPDATE));
        ASSERT_EQ(3, stream.Write("cut", 3));
        ASSERT_EQ(1, stream.Flush());
    }
    EXPECT_NE(std::string::npos,
              LoggedUntil("(cut): the message was cut short", logged).find("from 127.0.0.1:"))
        << logged;

    EXPECT_EQ("taken", Send(url, "last message."));
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() >= 2; }, kPeerWaitMs));
    win32test::CaptureDebugOutput(false);
    logged += win32test::TakeDebugOutput();
    EXPECT_EQ(3u, Lines(logged, "CvConnection: dropped the connection from 127.0.0.1:")) << logged;
    EXPECT_EQ(3, std::count(logged.begin(), logged.end(), '\n')) << logged;
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ((std::vector<std::string>{"whole message.", "last message."}), seen_.messages);
}

// A flood past the bound of connections waiting: those beyond are reset at their accept, and their
// senders told so, rather than told taken and dropped; behind the stalled turns they cost nothing
// while they wait. Once the flood is gone, messages come again.
TEST_F(ConnectionTest, AMessageBeyondTheBoundOfWaitingConnectionsIsNotTaken) {
    constexpr int kBeyond = 8;
    ConnectionSetReadDeadlineForTesting(1500);
    ConnectionSetMostWaitingForTesting(4);
    const std::string url = Listen("Tessara");
    const size_t turns = ConnectionTurnsWaitingForTesting();
    std::string logged;
    {
        std::vector<std::unique_ptr<CvIO>> flood = Stall(url, 4);
        for (int i = 0; i < kBeyond; ++i)
            EXPECT_PRED1(ToldNotTaken, Send(url, "beyond."));  // reset at once, maybe before its connect is over
        // Each line goes out before its reset, so every sender told has its line by now.
        EXPECT_EQ(size_t{kBeyond},
                  Lines(LoggedUntil(": 4 connections are being read already", logged), "4 connections are being read"));
        EXPECT_EQ(turns, ConnectionTurnsWaitingForTesting()) << "a refused connection holds a turn";
    }
    // The flood's connections end as they close, each a message of its own; once they are
    // handled, there is room again.
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 4; }, kPeerWaitMs));
    EXPECT_EQ("taken", Send(url, "after."));
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 5; }, kPeerWaitMs));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ("after.", seen_.messages.back());
    EXPECT_EQ(0, std::count(seen_.messages.begin(), seen_.messages.end(), "beyond.")) << "handled, though refused";
}

// Connections dropped while an earlier one is still being read wait for its turn as well, but a run
// of them holds one place among the turns however long it is: a peer that sends bad messages
// without end behind a stalled one costs a bounded amount while they wait. The message taken
// between two runs keeps its place, and once the stalled one ends, the turns hold nothing.
TEST_F(ConnectionTest, DropsBehindAStalledTurnHoldOnePlaceARunWhileTheyWait) {
    constexpr int kBad = 50;
    ConnectionSetReadDeadlineForTesting(10 * kPeerWaitMs);
    const std::string url = Listen("Tessara");
    connection_->SetMessageCheck(CheckTestMessage);
    const size_t turns = ConnectionTurnsWaitingForTesting();
    std::vector<std::unique_ptr<CvIO>> stalled = Stall(url, 1);
    for (int i = 0; i < kBad; ++i)
        EXPECT_PRED1(ToldNotTaken, Send(url, "bad message."));
    EXPECT_EQ(turns + 1, ConnectionTurnsWaitingForTesting());
    EXPECT_EQ("taken", Send(url, "good message."));
    EXPECT_PRED1(ToldNotTaken, Send(url, "bad message."));
    // A run, the message taken, a run. The sender hears of its drop from the reset, a moment before
    // the drop takes its place among the turns (a loaded machine may stretch that moment).
    EXPECT_TRUE(WaitFor([&] { return ConnectionTurnsWaitingForTesting() == turns + 3; }, kPeerWaitMs))
        << ConnectionTurnsWaitingForTesting() - turns << " places";
    ASSERT_EQ(9, stalled[0]->Write(" message.", 9));
    std::string why;
    EXPECT_EQ(1, ConnectionAwaitReceipt(stalled[0].get(), &why)) << why;
    EXPECT_TRUE(WaitFor([&] { return ConnectionTurnsWaitingForTesting() == turns; }, kPeerWaitMs));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ((std::vector<std::string>{"half message.", "good message."}), seen_.messages);
}

// A connection that says nothing is an empty message: its sender is told it was taken, the
// handler reads nothing (and no null pointer reaches a copy), and the next message comes.
TEST_F(ConnectionTest, AnEmptyConnectionIsAnEmptyMessageAndTheNextOneComes) {
    const std::string url = Listen("Tessara");
    EXPECT_EQ("taken", Send(url, ""));
    EXPECT_EQ("taken", Send(url, "after"));
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 2; }, kPeerWaitMs));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ((std::vector<std::string>{"", "after"}), seen_.messages);
}

// The reading thread's wait on its connections may fail: it says so once and goes on, so the link
// never turns deaf. Where the descriptor limit was lowered below what it watches, the newest
// connections give way, each with its line.
TEST_F(ConnectionTest, TheReadingThreadGoesOnAfterItsWaitFailed) {
    // Only the limit drops the stalled connections, however slow the machine is to get there.
    ConnectionSetReadDeadlineForTesting(10 * kPeerWaitMs);
    const std::string url = Listen("Tessara");
    std::string logged;
    ConnectionFailNextPollForTesting(ENOMEM);
    EXPECT_EQ("taken", Send(url, "first"));
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 1; }, kPeerWaitMs));
    logged += win32test::TakeDebugOutput();
    EXPECT_EQ("CvConnection: waiting for the connections being read failed (" + std::string(std::strerror(ENOMEM)) +
                  "); trying again\n",
              logged);

    constexpr int kStalled = 12;
    constexpr rlim_t kLimit = 8;
    bool gave_way = false;
    {
        // Nothing may fail a check within the limit: the sanitizer's own look at a failure's message
        // needs a descriptor, and would report a bad object instead of the failure.
        std::vector<std::unique_ptr<CvIO>> stalled = Stall(url, kStalled);
        OpenFilesLimit limit(kLimit);
        gave_way = WaitFor(
            [&] {
                logged += win32test::TakeDebugOutput();
                return Lines(logged, "may wait on (8 descriptors)") >= kStalled - (kLimit - 1);
            },
            kPeerWaitMs);
    }
    EXPECT_TRUE(gave_way) << logged;
    EXPECT_EQ(kStalled - (kLimit - 1), Lines(logged, "may wait on (8 descriptors)")) << logged;
    EXPECT_EQ("taken", Send(url, "second"));
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(seen_.mutex);
            return !seen_.messages.empty() && seen_.messages.back() == "second";
        },
        kPeerWaitMs));
}

// A callback set once peers are already there hears of each of them, as it would have had it been
// set before they came.
TEST_F(ConnectionTest, APeerCallbackSetLateHearsOfThePeersAlreadyThere) {
    StartAs("ExporterMaya");
    Plant(21, "Tessara", 0);
    ASSERT_TRUE(WaitFor([&] { return seen_.Count("appeared Tessara") == 1; }, kPeerWaitMs));
    Seen late;
    connection_->SetPeerCallback(OnPeer, &late);
    ASSERT_TRUE(WaitFor([&] { return late.Count("appeared Tessara") == 1; }, kPeerWaitMs));
    EXPECT_EQ(0, late.Count("appeared ExporterMaya")) << "nor the own slot";
    EXPECT_EQ(1, seen_.Count("appeared Tessara")) << "the first callback is not told again";
    connection_->SetPeerCallback(nullptr, nullptr);
}

// Out of descriptors, a connection waits that the listener cannot take: the janitor says so once
// and rests from the listener instead of waking for it over and over, and once descriptors are free
// again the connection is taken and its sender told so. No line blames the private folder, which
// the debug log's file may be asked for meanwhile.
TEST_F(ConnectionTest, OutOfDescriptorsTheJanitorRestsAndTheLinkComesBack) {
    const std::string url = Listen("Tessara");
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(CvURLPort(url.c_str()));
    double seconds = 0;
    int waited = -1;
    bool sent = false;
    {
        // No check within: with no descriptor left, the sanitizer's own look at a failure's message
        // cannot be made, and it would report a bad object instead of the failure.
        NoDescriptorLeft none;
        sent = connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
               send(client, "message", 7, MSG_NOSIGNAL) == 7 && shutdown(client, SHUT_WR) == 0;
        const double before = ProcessorSeconds();
        pollfd answer{client, POLLIN, 0};
        if (sent)
            waited = poll(&answer, 1, 2000);
        seconds = ProcessorSeconds() - before;
    }
    ASSERT_TRUE(sent) << std::strerror(errno);
    EXPECT_EQ(0, waited) << "taken without a descriptor";
    EXPECT_EQ("", OverOptimisedBound("the processor time over 2 s out of descriptors", seconds, 0.2, "s"));
    pollfd answer{client, POLLIN, 0};
    EXPECT_EQ(1, poll(&answer, 1, kPeerWaitMs)) << "not taken once descriptors were free";
    char byte;
    EXPECT_EQ(0, recv(client, &byte, 1, 0)) << "the end of the receiver's side: taken";
    close(client);
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == 1; }, kPeerWaitMs));
    EXPECT_EQ("message", seen_.messages[0]);
    const std::string logged = win32test::TakeDebugOutput();
    EXPECT_EQ(1u, Lines(logged, "CvConnection: connections wait that this process cannot take now (" +
                                    std::string(std::strerror(EMFILE)) + "); they are taken once it can\n"))
        << logged;
    EXPECT_EQ(std::string::npos, logged.find("it is a folder")) << logged;
}

namespace {

// Whether every connection accepted on port has been read up to what came so far: nothing waits
// unread in its socket, so the reader holds all of it, not the kernel.
bool AllReadOn(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int unread = 0;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == port && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
            return false;
    }
    return true;
}

}  // namespace

// What stalled peers hold is bounded in bytes: a message one byte past its bound is reset, and once
// connections hold all the bytes the endpoint keeps at once, the next message is reset too. Their
// senders are told it was not taken, the others that they were, and only those are handled.
TEST_F(ConnectionTest, WhatStalledPeersHoldIsBoundedInBytes) {
    constexpr size_t kMessageBound = 4 * 1024 * 1024;
    constexpr int kFillingTheBound = 16;  // of kMessageBound bytes each: all the endpoint holds
    ConnectionSetReadDeadlineForTesting(60000);
    const std::string url = Listen("Tessara");
    std::string logged;
    const std::string most(kMessageBound, 'm');
    EXPECT_PRED1(ToldNotTaken, Send(url, most + "x"));
    EXPECT_EQ(1u, Lines(LoggedUntil(": more than 4194304 bytes\n", logged), "more than 4194304 bytes"));

    // Whole messages whose senders stall before they end them.
    std::vector<std::unique_ptr<CvIO>> stalled;
    const uint64_t accepted = ConnectionAcceptedForTesting();
    for (int i = 0; i < kFillingTheBound; ++i) {
        auto stream = std::make_unique<CvIO>();
        ASSERT_EQ(1, stream->Open(url.c_str(), CVIO_UPDATE));
        ASSERT_EQ(static_cast<int>(most.size()), stream->Write(most.data(), static_cast<int>(most.size())));
        ASSERT_EQ(1, stream->Flush());
        stalled.push_back(std::move(stream));
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            return ConnectionAcceptedForTesting() >= accepted + kFillingTheBound && AllReadOn(CvURLPort(url.c_str()));
        },
        kPeerWaitMs));
    EXPECT_PRED1(ToldNotTaken, Send(url, "x"));
    EXPECT_EQ(1u, Lines(LoggedUntil(": the connections waiting hold more than 67108864 bytes\n", logged),
                        "hold more than 67108864 bytes"))
        << logged.substr(0, 2000);
    for (auto& stream : stalled) {
        std::string why;
        EXPECT_EQ(1, ConnectionAwaitReceipt(stream.get(), &why)) << why;
    }
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == size_t{kFillingTheBound}; }, kPeerWaitMs));
    stalled.clear();
    EXPECT_EQ("taken", Send(url, "after"));
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == size_t{kFillingTheBound} + 1; }, kPeerWaitMs));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ("after", seen_.messages.back());
}

namespace {

// Whether the process is stopped (SIGSTOP): its state in /proc is 'T'.
bool IsStopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T';
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A sender of our own on a raw socket that gives up as the link's senders do: it sends text, ends its
// side, waits up to wait_ms for the receiver's end and resets the connection when it does not come.
// True when the end came (taken).
bool SendGivingUpAfter(const std::string& url, const std::string& text, int wait_ms) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(CvURLPort(url.c_str()));
    bool taken = false;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) &&
        shutdown(fd, SHUT_WR) == 0) {
        pollfd answer{fd, POLLIN, 0};
        char byte;
        taken = poll(&answer, 1, wait_ms) == 1 && recv(fd, &byte, 1, 0) == 0;
    }
    const linger abort{1, 0};
    if (fd >= 0 && !taken)
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    if (fd >= 0)
        close(fd);
    return taken;
}

// A link_peer receiving as "Tessara" in a process of its own, to stop, resume and kill; its
// standard error (the link's lines) goes to a file of the test's.
struct ReceiverProcess {
    explicit ReceiverProcess(std::vector<std::string> more = {}) : peer("Tessara", std::move(more), dir.File("peer.err")) {}
    /// Waits until it owns its slot; true with pid and url set.
    bool Ready(NameService& names) {
        NameServiceEntry entry;
        if (!peer.Started() || peer.Find("slot ", kPeerWaitMs).empty() ||
            !names.ReadEntry(&entry, names.FindByName("Tessara", 0)))
            return false;
        pid = peer.Process().Pid();
        url = entry.GetURLText();
        return true;
    }
    std::string Errors() const { return FileText(dir.File("peer.err")); }

    ScratchDir dir;
    LinkPeer peer;
    pid_t pid = -1;
    std::string url;
};

}  // namespace

// A receiver stopped across its sender's deadline: where it was stopped decides whether the message
// was taken, and its sender is told which. A message told "not taken" is never handled once the
// receiver runs again, one told "taken" is, and each drop says what happened. A receiver killed
// meanwhile tells its waiting sender at once.
TEST_F(ConnectionTest, AReceiverStoppedAcrossItsSendersDeadlineHandlesWhatItTookAndNothingElse) {
    constexpr int kReceiptWaitMs = 2000;
    ReceiverProcess tessara;
    ASSERT_TRUE(tessara.Ready(*names_));
    const std::string gaveUp = "did not take the message within " + std::to_string(kReceiptWaitMs) + " ms";
    const struct {
        const char* what;
        std::string text;
        bool stopped_before;  // by the test, before the message is sent; else the receiver stops itself
        std::string told;
        const char* line;  // the receiver's line on the message, when it drops it
    } kCases[] = {
        {"before the accept", "before the accept", true, gaveUp, "the sender had gone before it was accepted"},
        {"while the message is read", "stop-in-read", false, gaveUp,
         ": the sender had given up waiting before it was taken (this process was late)"},
        {"in the message's turn", "stop-in-turn", false, "taken", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.stopped_before) {
            ASSERT_EQ(0, kill(tessara.pid, SIGSTOP));
            ASSERT_TRUE(WaitFor([&] { return IsStopped(tessara.pid); }, kPeerWaitMs));
        }
        ConnectionSetReceiptWait(kReceiptWaitMs);
        EXPECT_EQ(c.told, Send(tessara.url, c.text));
        ASSERT_TRUE(WaitFor([&] { return IsStopped(tessara.pid); }, kPeerWaitMs)) << "the receiver never stopped";
        ASSERT_EQ(0, kill(tessara.pid, SIGCONT));
        ConnectionSetReceiptWait(kPeerWaitMs);
        const std::string after = std::string("after ") + c.what;
        EXPECT_EQ("taken", Send(tessara.url, after));
        // Messages are handled in the order taken: whatever came before this one was handled first.
        ASSERT_NE("", tessara.peer.Find("received " + after, kPeerWaitMs));
        const std::vector<std::string> expected =
            c.told == "taken" ? std::vector<std::string>{c.text, after} : std::vector<std::string>{after};
        EXPECT_EQ(expected, tessara.peer.TakeReceived());
        if (c.line) {
            const std::string logged = tessara.Errors();
            EXPECT_EQ(1u, Lines(logged, c.line)) << logged;
        }
    }
    EXPECT_EQ(2u, Lines(tessara.Errors(), "CvConnection: dropped") + Lines(tessara.Errors(), "CvIO: refused"))
        << tessara.Errors();

    // Killed while a sender waits for it: the sender learns at once, not when its wait is over.
    ASSERT_EQ(0, kill(tessara.pid, SIGSTOP));
    ASSERT_TRUE(WaitFor([&] { return IsStopped(tessara.pid); }, kPeerWaitMs));
    std::atomic<bool> sent{false};
    std::string told;
    std::chrono::steady_clock::time_point answered;
    std::thread sender([&] {
        CvIO stream;
        if (stream.Open(tessara.url.c_str(), CVIO_UPDATE) && stream.Write("killed", 6) == 6 && stream.Flush()) {
            sent = true;
            ConnectionAwaitReceipt(&stream, &told);
        }
        answered = std::chrono::steady_clock::now();
    });
    const bool wrote = WaitFor([&] { return sent.load(); }, kPeerWaitMs);
    const auto killed = std::chrono::steady_clock::now();
    tessara.peer.Process().Kill();
    sender.join();
    ASSERT_TRUE(wrote);
    EXPECT_EQ("closed the connection without taking the message", told);
    EXPECT_LT(answered - killed, std::chrono::milliseconds(kPeerWaitMs / 2)) << "the sender sat out its wait";
}

// Stops and resumes in a rhythm of their own beside four senders: each stop lands wherever the
// senders' messages are (not yet accepted, being read, taken and waiting for their turn). Every
// message told "taken" is handled once, and no message told "not taken" is handled. The receiver
// runs again only once every sender has its answer, so that no reset can cross the receiver's end.
TEST_F(ConnectionTest, StopsAndResumesInAnyRhythmHandleWhatWasTakenOnceAndNothingElse) {
    constexpr int kReceiptWaitMs = 1500;
    constexpr int kSenders = 4;
    constexpr int kRounds = 8;
    ReceiverProcess tessara;
    ASSERT_TRUE(tessara.Ready(*names_));
    ConnectionSetReceiptWait(kReceiptWaitMs);

    std::mutex mutex;
    std::condition_variable changed;
    int round = -1;  // the round the senders are to send in
    int answered = 0;
    std::map<std::string, std::string> told;  // by message
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (!changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [&] { return round >= r; }))
                        return;
                }
                const std::string text = "m" + std::to_string(i) + "-" + std::to_string(r);
                const std::string answer = Send(tessara.url, text);
                std::lock_guard<std::mutex> lock(mutex);
                told[text] = answer;
                ++answered;
                changed.notify_all();
            }
        });
    }
    for (int r = 0; r < kRounds; ++r) {
        // The stop comes after r % kSenders answers of the round: the others are on their way.
        const int answers_before_stop = r % kSenders;
        std::unique_lock<std::mutex> lock(mutex);
        const int base = answered;
        round = r;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                         [&] { return answered >= base + answers_before_stop; });
        EXPECT_EQ(0, kill(tessara.pid, SIGSTOP));
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                     [&] { return answered == base + kSenders; }));
        lock.unlock();
        EXPECT_TRUE(WaitFor([&] { return IsStopped(tessara.pid); }, kPeerWaitMs));
        EXPECT_EQ(0, kill(tessara.pid, SIGCONT));
    }
    for (std::thread& t : senders)
        t.join();
    ConnectionSetReceiptWait(kPeerWaitMs);
    ASSERT_EQ("taken", Send(tessara.url, "end"));
    ASSERT_NE("", tessara.peer.Find("received end", kPeerWaitMs));
    std::vector<std::string> handled = tessara.peer.TakeReceived();
    handled.pop_back();
    std::set<std::string> unique(handled.begin(), handled.end());
    EXPECT_EQ(handled.size(), unique.size()) << "a message was handled twice";
    int taken = 0;
    for (const auto& [text, answer] : told) {
        SCOPED_TRACE(text + ": " + answer);
        taken += answer == "taken";
        EXPECT_EQ(answer == "taken", unique.count(text) == 1);
    }
    EXPECT_EQ(static_cast<size_t>(kSenders * kRounds), told.size());
    EXPECT_EQ(static_cast<size_t>(taken), unique.size());
    // Each message not taken has its line, saying whether its sender had gone before the accept or
    // gave up while the message was being read.
    const std::string logged = tessara.Errors();
    EXPECT_EQ(static_cast<size_t>(kSenders * kRounds - taken),
              Lines(logged, ": the sender had gone before it was accepted\n") +
                  Lines(logged, ": the sender had given up waiting before it was taken (this process was late)\n"))
        << logged;
    EXPECT_EQ(kSenders * kRounds - taken, std::count(logged.begin(), logged.end(), '\n')) << logged;
}

// Time the receiver did not run is not its senders': a large message whose sender was held back by
// a receiver stopped past the time a connection has to be read is taken once the receiver runs
// again. A sender that gave up meanwhile has its message dropped, and the line says so.
TEST_F(ConnectionTest, TimeTheReceiverWasStoppedIsNotCountedAgainstItsSenders) {
    constexpr int kReadDeadlineMs = 300;
    ReceiverProcess tessara({"--read-deadline", std::to_string(kReadDeadlineMs)});
    ASSERT_TRUE(tessara.Ready(*names_));
    ConnectionSetReceiptWait(kPeerWaitMs);
    // Three of the four megabytes a message may hold: more than the sockets between the two hold.
    const std::string large = "stop-in-read " + std::string(3 * 1024 * 1024, 'x');
    std::string told;
    std::thread sender([&] { told = Send(tessara.url, large); });
    const bool stopped = WaitFor([&] { return IsStopped(tessara.pid); }, kPeerWaitMs);
    // A sender of its own that gives up after three read deadlines: once it did, they have passed.
    const bool probe_taken = SendGivingUpAfter(tessara.url, "probe", 3 * kReadDeadlineMs);
    kill(tessara.pid, SIGCONT);
    sender.join();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(probe_taken);
    EXPECT_EQ("taken", told);
    EXPECT_NE("", tessara.peer.Find("received stop-in-read xxx", kPeerWaitMs));
    EXPECT_EQ("taken", Send(tessara.url, "after"));
    ASSERT_NE("", tessara.peer.Find("received after", kPeerWaitMs));
    const std::vector<std::string> handled = tessara.peer.TakeReceived();
    ASSERT_EQ(2u, handled.size());
    EXPECT_EQ("after", handled[1]);
    const std::string logged = tessara.Errors();
    EXPECT_EQ(1u, Lines(logged, "CvIO: refused connection from 127.0.0.1:")) << logged;
    EXPECT_EQ(1u, Lines(logged, ": the sender had gone before it was accepted\n")) << logged;
    EXPECT_EQ(0u, Lines(logged, "not sent whole")) << logged;
}

// A peer stalled in the middle of its message holds up the handling of the messages accepted after
// it (until it ends, or its time runs out), but not their taking: a thousand small messages sent
// meanwhile are all taken, none refused, and handled in their turn once it ended.
TEST_F(ConnectionTest, AStalledPeerAheadOfAThousandSmallMessagesHoldsUpNoneOfThemBeingTaken) {
    constexpr int kSenders = 4;
    constexpr int kEach = 250;
    ConnectionSetReadDeadlineForTesting(10 * kPeerWaitMs);
    const std::string url = Listen("Tessara");
    // Counted before the connect: the accept may come before Open returns.
    const uint64_t accepted = ConnectionAcceptedForTesting();
    CvIO stalled;
    ASSERT_EQ(1, stalled.Open(url.c_str(), CVIO_UPDATE));
    ASSERT_EQ(6, stalled.Write("stall-", 6));
    ASSERT_EQ(1, stalled.Flush());
    ASSERT_TRUE(WaitFor([&] { return ConnectionAcceptedForTesting() > accepted; }, kPeerWaitMs));
    std::atomic<int> taken{0};
    std::vector<std::string> refused[kSenders];
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&, i] {
            for (int n = 0; n < kEach; ++n) {
                const std::string told = Send(url, std::to_string(i) + "-" + std::to_string(n));
                if (told == "taken")
                    ++taken;
                else
                    refused[i].push_back(told);
            }
        });
    }
    for (std::thread& t : senders)
        t.join();
    for (const auto& r : refused)
        EXPECT_TRUE(r.empty()) << r.size() << " refused, the first: " << r.front();
    EXPECT_EQ(kSenders * kEach, taken.load());
    EXPECT_EQ(0u, seen_.MessageCount()) << "handled before the stalled message ahead of them";
    ASSERT_EQ(5, stalled.Write("ended", 5));
    std::string why;
    EXPECT_EQ(1, ConnectionAwaitReceipt(&stalled, &why)) << why;
    ASSERT_TRUE(WaitFor([&] { return seen_.MessageCount() == size_t{kSenders * kEach} + 1; }, kPeerWaitMs));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ("stall-ended", seen_.messages[0]);
    // Each sender's messages in the order it sent them.
    int next[kSenders] = {};
    for (size_t k = 1; k < seen_.messages.size(); ++k) {
        const std::string& m = seen_.messages[k];
        const int i = m[0] - '0';
        EXPECT_EQ(std::to_string(i) + "-" + std::to_string(next[i]++), m);
    }
}


// Messages read whole and waiting for their turn behind a handler that takes its time count toward
// the bound in bytes: once they hold it all, the next message is reset with its line; once they
// were handled, messages are taken again.
TEST_F(ConnectionTest, MessagesWaitingBehindASlowHandlerAreBoundedInBytes) {
    constexpr size_t kMessageBound = 4 * 1024 * 1024;
    InTurn seen;
    const std::string url = Listen("Tessara");
    CallbackWithdrawal withdrawal(connection_);
    LetGoOnExit let_go(seen);
    connection_->SetReceiveCallback(OnReceiveInTurn, &seen);
    ASSERT_EQ("taken", Send(url, "message 0"));  // its handler waits for the test
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                          [&] { return !seen.handled.empty(); }));
    }
    // Each waiting message costs its bytes and a little for its keeping: 15 of the bound's 16 fit
    // beside the one being handled.
    const std::string large(kMessageBound, 'm');
    int taken = 0;
    std::string told;
    while (taken <= 16 && (told = Send(url, large)) == "taken")
        ++taken;
    EXPECT_EQ(15, taken);
    EXPECT_PRED1(ToldNotTaken, told);
    std::string logged;
    EXPECT_EQ(1u, Lines(LoggedUntil(": the connections waiting hold more than 67108864 bytes\n", logged),
                        "hold more than 67108864 bytes"));
    seen.Release();
    std::unique_lock<std::mutex> lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                      [&] { return seen.handled.size() >= 16; }));
    lock.unlock();
    EXPECT_EQ("taken", Send(url, "after"));
    lock.lock();
    EXPECT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                      [&] { return !seen.handled.empty() && seen.handled.back() == "after"; }));
    EXPECT_EQ(17u, seen.handled.size());
}

// A quit (the endpoint destroyed, or its receive callback withdrawn as the courier does when it
// goes) first runs the turns already taken, in order, while the first of them is still running; it
// waits for them a bounded time, and then names each message whose turn did not come.
TEST_F(ConnectionTest, AQuitHandlesTheMessagesAlreadyTakenWithinItsOwnDeadline) {
    constexpr int kQuitWaitMs = 500;
    const struct {
        const char* what;
        bool destroyed;       // else the receive callback is withdrawn
        bool past_deadline;   // the first message is let go only once the quit gave the others up
    } kCases[] = {
        {"the endpoint destroyed", true, false},
        {"the receive callback withdrawn", false, false},
        {"the endpoint destroyed past its deadline", true, true},
        {"the receive callback withdrawn past its deadline", false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ConnectionSetQuitWaitForTesting(c.past_deadline ? kQuitWaitMs : kPeerWaitMs);
        InTurn held;
        const std::string url = Listen("Tessara");
        CallbackWithdrawal withdrawal(connection_);
        LetGoOnExit let_go(held);
        connection_->SetReceiveCallback(OnReceiveInTurn, &held);
        std::vector<std::string> sent;
        for (int i = 0; i < 5; ++i) {
            sent.push_back("message " + std::to_string(i));
            EXPECT_EQ("taken", Send(url, sent.back()));
        }
        {
            std::unique_lock<std::mutex> lock(held.mutex);
            ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                              [&] { return !held.handled.empty(); }));
        }
        std::atomic<bool> quit{false};
        const auto quit_began = std::chrono::steady_clock::now();
        std::thread quitting([&] {
            if (c.destroyed)
                connection_.reset();
            else
                connection_->SetReceiveCallback(nullptr, nullptr);
            quit = true;
        });
        std::string logged;
        if (c.past_deadline) {
            // Four messages given up, and the handler still waited for named, before it may go.
            EXPECT_TRUE(WaitFor(
                [&] {
                    logged += win32test::TakeDebugOutput();
                    return Lines(logged, "ms after this process began to quit\n") == 4 &&
                           Lines(logged, "CvConnection: still waiting to quit for the handler") == 1;
                },
                kPeerWaitMs))
                << logged;
            EXPECT_EQ("", OverOptimisedBound("giving up the turns past the quit's deadline", SecondsSince(quit_began),
                                             kQuitWaitMs / 1000.0 + 1, "s"));
        }
        EXPECT_FALSE(quit.load()) << "the quit did not wait for the message being handled";
        held.Release();
        quitting.join();
        logged += win32test::TakeDebugOutput();
        std::vector<std::string> handled;
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            handled = held.handled;
        }
        if (c.past_deadline) {
            EXPECT_EQ(std::vector<std::string>{"message 0"}, handled);
            EXPECT_EQ(4u, Lines(logged, "CvConnection: the message taken from 127.0.0.1:")) << logged;
            EXPECT_EQ(4u, Lines(logged, " was not handled: its turn had not come 500 ms after this process began to quit\n"))
                << logged;
            // And the handler it still waited for then, once (the next would come a minute later).
            EXPECT_EQ(1u, Lines(logged, "CvConnection: still waiting to quit for the handler of the message taken from "))
                << logged;
            EXPECT_EQ(5, std::count(logged.begin(), logged.end(), '\n')) << logged;
        } else {
            EXPECT_EQ(sent, handled);
            EXPECT_EQ("", logged);
        }
        if (!c.destroyed) {
            // Withdrawn, the callback is called no more, and nothing is taken for it.
            EXPECT_PRED1(ToldNotTaken, Send(url, "after"));
            std::lock_guard<std::mutex> lock(held.mutex);
            EXPECT_EQ(handled, held.handled);
        }
        connection_.reset();
        win32test::TakeDebugOutput();
    }
}

// A quit past its wait whose handler does not return says so where the user looks (standard error,
// and the debug log): a line naming the message the handler runs on and since when, at once and
// then every repeat (a minute; here, what the test sets) for as long as it waits.
TEST_F(ConnectionTest, AQuitWaitingForAHandlerPastItsWaitSaysForWhichAndSinceWhenUntilItReturns) {
    constexpr int kRepeatMs = 20;
    ConnectionSetQuitWaitForTesting(1);
    ConnectionSetStillWaitingRepeatForTesting(kRepeatMs);
    InTurn held;
    const std::string url = Listen("Tessara");
    CallbackWithdrawal withdrawal(connection_);
    LetGoOnExit let_go(held);
    connection_->SetMessageCheck(CheckTestMessage);
    held.held = "slow message.";
    connection_->SetReceiveCallback(OnReceiveInTurn, &held);
    ASSERT_EQ("taken", Send(url, "slow message."));
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                          [&] { return !held.handled.empty(); }));
    }
    std::atomic<bool> quit{false};
    sigset_t before{}, after{};
    std::thread quitting([&] {
        pthread_sigmask(SIG_SETMASK, nullptr, &before);
        connection_.reset();
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        quit = true;
    });
    const std::string line = "CvConnection: still waiting to quit for the handler of the message taken from 127.0.0.1:";
    std::string logged;
    EXPECT_TRUE(WaitFor(
        [&] {
            logged += win32test::TakeDebugOutput();
            return Lines(logged, line) >= 3;
        },
        kPeerWaitMs))
        << logged;
    EXPECT_FALSE(quit.load()) << "the quit did not wait for the handler";
    held.Release();
    quitting.join();
    logged += win32test::TakeDebugOutput();
    ConnectionSetStillWaitingRepeatForTesting(0);
    // Every line is one of them, whole: the handler's message, its sender, and the clock time it began.
    size_t lines = 0;
    for (size_t at = 0, end; (end = logged.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        const std::string one = logged.substr(at, end - at);
        SCOPED_TRACE(one);
        EXPECT_EQ(0u, one.find(line));
        const size_t since = one.find(" (slow), running since ");
        ASSERT_NE(std::string::npos, since);
        const std::string clock = one.substr(since + 23, 8);
        EXPECT_TRUE(clock.size() == 8 && clock[2] == ':' && clock[5] == ':') << clock;
        const std::string offer = " s); SIGTERM or SIGINT (Ctrl+C) ends the process now, leaving it unhandled";
        EXPECT_EQ(one.size() - offer.size(), one.find(offer, since)) << "the seconds it has run, and the way out";
    }
    EXPECT_EQ(Lines(logged, line), lines) << logged;
    // The quit took the signals only while it waited: its thread's mask is as it was, and the
    // signals are left to the default action again.
    EXPECT_EQ(0, sigismember(&before, SIGTERM));
    for (const int signal : {SIGTERM, SIGINT}) {
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
        struct sigaction now {};
        ASSERT_EQ(0, sigaction(signal, nullptr, &now));
        EXPECT_TRUE(!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) << signal;
    }
    std::lock_guard<std::mutex> lock(held.mutex);
    EXPECT_EQ(std::vector<std::string>{"slow message."}, held.handled);
}

// A quit stuck on a handler that does not return ends at one SIGTERM or SIGINT, which its line
// offers, naming what it leaves unhandled, and its shared memory goes as at a normal exit: the
// name-service block with it where it was the last to hold it, else when the last other process
// quits.
TEST_F(LinkTest, AQuitStuckOnAHandlerEndsAtASignalAndLeavesNoSharedMemoryBehind) {
    const struct {
        int signal;
        const char* name;
        bool sender_stays;  // the sender still holds the block when the signal comes
    } kCases[] = {{SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        LinkPeer holder("Holder", {"--quit-wait", "1"}, dir.File("holder.err"));
        LinkPeer sender("Sender");
        ASSERT_TRUE(holder.Started() && sender.Started());
        ASSERT_NE("", holder.Find("slot ", kPeerWaitMs));
        ASSERT_NE("", sender.Find("slot ", kPeerWaitMs));
        ASSERT_TRUE(sender.Process().Send("send Holder hold-in-turn\n"));
        ASSERT_NE("", sender.Find("sent Holder", kPeerWaitMs));
        ASSERT_NE("", holder.Find("holding hold-in-turn", kPeerWaitMs));
        if (!c.sender_stays) {
            sender.Process().CloseStdin();
            ASSERT_NE("", sender.Find("threads left", kPeerWaitMs));
            ASSERT_TRUE(sender.Process().Wait(kPeerWaitMs));
        }
        holder.Process().CloseStdin();
        const std::string waiting = "CvConnection: still waiting to quit for the handler of the message taken from ";
        ASSERT_TRUE(WaitFor([&] { return Lines(FileText(dir.File("holder.err")), waiting) == 1; }, kPeerWaitMs))
            << FileText(dir.File("holder.err"));
        EXPECT_EQ(1u, Lines(FileText(dir.File("holder.err")),
                            "s); SIGTERM or SIGINT (Ctrl+C) ends the process now, leaving it unhandled\n"))
            << FileText(dir.File("holder.err"));

        ASSERT_EQ(0, kill(holder.Process().Pid(), c.signal));
        ASSERT_TRUE(holder.Process().Wait(kPeerWaitMs)) << "the signal did not end the quit";
        EXPECT_EQ(c.signal, holder.Process().EndingSignal());
        const std::string logged = FileText(dir.File("holder.err"));
        EXPECT_EQ(1u, Lines(logged, std::string("CvConnection: ") + c.name +
                                        " ended the process while it waited to quit: the handler of the message "
                                        "taken from 127.0.0.1:"))
            << logged;
        EXPECT_EQ(1u, Lines(logged, ", did not return\n")) << logged;
        if (c.sender_stays) {
            EXPECT_EQ(std::vector<std::string>{posix_name_.substr(1)}, SharedObjectsBeside(posix_name_))
                << "the block another process holds stays";
            sender.Process().CloseStdin();
            ASSERT_NE("", sender.Find("threads left", kPeerWaitMs));
            ASSERT_TRUE(sender.Process().Wait(kPeerWaitMs));
        }
        EXPECT_EQ(std::vector<std::string>{}, SharedObjectsBeside(posix_name_));
    }
}

// A host that owns SIGTERM or SIGINT keeps it through a quit stuck on a handler: its own handler
// is called, an ignored signal stays ignored, and one it blocks in all its threads to take with
// sigwait reaches its sigwait. The waiting line offers only what ends the process; what the host
// left to the default (SIGINT beside a SIGTERM handler) still ends it, leaving nothing behind.
TEST_F(LinkTest, AQuitStuckOnAHandlerLeavesTheSignalsTheHostOwnsToIt) {
    const struct {
        const char* mode;
        const char* offer;                  // the waiting line's, "" for none
        std::vector<std::string> answers;   // what the host says to SIGTERM, then to SIGINT
        bool interrupt_ends;                // SIGINT is left to the default
    } kHosts[] = {
        {"handled", "; SIGINT (Ctrl+C) ends the process now, leaving it unhandled", {"handled SIGTERM"}, true},
        {"ignored", "", {}, false},
        {"blocked", "", {"took SIGTERM", "took SIGINT"}, false},
    };
    for (const auto& c : kHosts) {
        SCOPED_TRACE(c.mode);
        ScratchDir dir;
        const std::string errors = dir.File("holder.err");
        LinkPeer holder("Holder", {"--quit-wait", "1", "--signals", c.mode}, errors);
        LinkPeer sender("Sender");
        ASSERT_TRUE(holder.Started() && sender.Started());
        ASSERT_NE("", holder.Find("slot ", kPeerWaitMs));
        ASSERT_NE("", sender.Find("slot ", kPeerWaitMs));
        ASSERT_TRUE(sender.Process().Send("send Holder hold-in-turn\n"));
        ASSERT_NE("", sender.Find("sent Holder", kPeerWaitMs));
        ASSERT_NE("", holder.Find("holding hold-in-turn", kPeerWaitMs));
        sender.Process().CloseStdin();
        ASSERT_TRUE(sender.Process().Wait(kPeerWaitMs));
        holder.Process().CloseStdin();
        const std::string waiting = "CvConnection: still waiting to quit for the handler of the message taken from ";
        ASSERT_TRUE(WaitFor([&] { return Lines(FileText(errors), waiting) == 1; }, kPeerWaitMs)) << FileText(errors);
        EXPECT_EQ(1u, Lines(FileText(errors), std::string(" s)") + c.offer + "\n")) << FileText(errors);

        ASSERT_EQ(0, kill(holder.Process().Pid(), SIGTERM));
        if (!c.interrupt_ends) {
            ASSERT_EQ(0, kill(holder.Process().Pid(), SIGINT));
        }
        for (const std::string& answer : c.answers)
            EXPECT_NE("", holder.Find(answer, kPeerWaitMs)) << answer;
        // Said once the signals before it were dealt with: none of them ended the process.
        ASSERT_EQ(0, kill(holder.Process().Pid(), SIGUSR1));
        EXPECT_NE("", holder.Find("alive", kPeerWaitMs)) << "a signal the host owns ended the process";
        EXPECT_EQ(0u, Lines(FileText(errors), " ended the process")) << FileText(errors);
        if (!c.interrupt_ends) {
            holder.Process().Kill();
            continue;
        }
        ASSERT_EQ(0, kill(holder.Process().Pid(), SIGINT));
        ASSERT_TRUE(holder.Process().Wait(kPeerWaitMs)) << "SIGINT, left to the default, did not end the quit";
        EXPECT_EQ(SIGINT, holder.Process().EndingSignal());
        EXPECT_EQ(1u, Lines(FileText(errors), "CvConnection: SIGINT ended the process while it waited to quit: the "
                                              "handler of the message taken from 127.0.0.1:"))
            << FileText(errors);
        EXPECT_EQ(std::vector<std::string>{}, SharedObjectsBeside(posix_name_));
    }
}

// A callback replaced while its handler runs past the quit's deadline: the turns taken for it are
// given up, but connections dropped since, whose turns come after, stay dropped even where they
// join a run of drops from before; the replacement gets what comes next.
TEST_F(ConnectionTest, DropsOnBothSidesOfAGivenUpQuitHoldUpNothingAfterIt) {
    constexpr int kQuitWaitMs = 2000;
    ConnectionSetQuitWaitForTesting(kQuitWaitMs);
    ConnectionSetReadDeadlineForTesting(10 * kPeerWaitMs);
    InTurn seen, replacement;
    seen.held = "message 0.";
    const std::string url = Listen("Tessara");
    CallbackWithdrawal withdrawal(connection_);
    LetGoOnExit let_go(seen);
    connection_->SetMessageCheck(CheckTestMessage);
    connection_->SetReceiveCallback(OnReceiveInTurn, &seen);
    ASSERT_EQ("taken", Send(url, "message 0."));
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                          [&] { return !seen.handled.empty(); }));
    }
    // Behind the handler: a drop, a message taken, a drop, and a connection still being read.
    EXPECT_PRED1(ToldNotTaken, Send(url, "bad message."));
    EXPECT_EQ("taken", Send(url, "given up."));
    EXPECT_PRED1(ToldNotTaken, Send(url, "bad message."));
    std::vector<std::unique_ptr<CvIO>> stalled = Stall(url, 1);
    std::thread replacing([&] { connection_->SetReceiveCallback(OnReceiveInTurn, &replacement); });
    // The connection being read is dropped as the callback is replaced, and the turns taken so far
    // are counted then: what comes after this line comes in the turns after them.
    std::string logged;
    LoggedUntil("the endpoint stopped before it was read whole", logged);
    EXPECT_PRED1(ToldNotTaken, Send(url, "bad message."));
    EXPECT_EQ("taken", Send(url, "after."));
    LoggedUntil("was not handled: its turn had not come", logged);
    seen.Release();
    replacing.join();
    std::unique_lock<std::mutex> lock(replacement.mutex);
    EXPECT_TRUE(replacement.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                             [&] { return !replacement.handled.empty(); }))
        << "the turns stopped at a drop that was given up with the turns before it";
    EXPECT_EQ(std::vector<std::string>{"after."}, replacement.handled);
    lock.unlock();
    std::lock_guard<std::mutex> seen_lock(seen.mutex);
    EXPECT_EQ(std::vector<std::string>{"message 0."}, seen.handled);
    EXPECT_EQ(1u, Lines(logged, " (given) was not handled: its turn had not come")) << logged;
}

namespace {

// A receive callback that, once it may go on with "first", replaces the receive callback from
// inside itself with the one given (null withdraws it), as a handler that ends its own use of the
// link does; it records what it handled and whether that call returned.
struct SelfReplacing : InTurn {
    SelfReplacing() { held = "first"; }
    Connection* connection = nullptr;
    ConnectionReceiveCallback replacement = nullptr;
    void* replacement_user = nullptr;
    bool replaced = false;  // the call inside the callback returned
};

int OnReceiveReplacingItself(CvIO* stream, void* user) {
    auto* self = static_cast<SelfReplacing*>(user);
    if (HandleInTurn(stream, *self) != self->held)
        return 0;
    self->connection->SetReceiveCallback(self->replacement, self->replacement_user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->replaced = true;
    self->changed.notify_all();
    return 0;
}

}  // namespace

// A callback that withdraws or replaces itself cannot wait for the turns behind its own, which it
// holds up: the call returns at once, the message taken behind it still comes to it, and what is
// sent afterwards goes to the new callback or is not taken. Nothing is given up.
TEST_F(ConnectionTest, ACallbackReplacingItselfReturnsAtOnceAndWhatItTookStillComesToIt) {
    const struct {
        const char* what;
        bool withdrawn;  // else replaced by another callback
    } kCases[] = {{"withdrawn", true}, {"replaced", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        InTurn replacement;
        SelfReplacing self;
        const std::string url = Listen("Tessara");
        CallbackWithdrawal withdrawal(connection_);
        LetGoOnExit let_go(self);
        self.connection = connection_.get();
        if (!c.withdrawn) {
            self.replacement = OnReceiveInTurn;
            self.replacement_user = &replacement;
        }
        connection_->SetReceiveCallback(OnReceiveReplacingItself, &self);
        EXPECT_EQ("taken", Send(url, "first"));
        EXPECT_EQ("taken", Send(url, "second"));  // its turn comes once "first" is over
        self.Release();
        {
            std::unique_lock<std::mutex> lock(self.mutex);
            EXPECT_TRUE(self.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                              [&] { return self.replaced && self.handled.size() == 2; }))
                << "the callback waited for the turn behind its own";
            EXPECT_EQ((std::vector<std::string>{"first", "second"}), self.handled);
        }
        const std::string told = Send(url, "third");
        if (c.withdrawn) {
            EXPECT_PRED1(ToldNotTaken, told);
        } else {
            EXPECT_EQ("taken", told);
            std::unique_lock<std::mutex> lock(replacement.mutex);
            EXPECT_TRUE(replacement.changed.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs),
                                                     [&] { return !replacement.handled.empty(); }));
            EXPECT_EQ(std::vector<std::string>{"third"}, replacement.handled);
        }
        const std::string logged = win32test::TakeDebugOutput();
        EXPECT_EQ(0u, Lines(logged, "was not handled")) << logged;
        connection_.reset();
        std::lock_guard<std::mutex> lock(self.mutex);
        EXPECT_EQ(2u, self.handled.size());
    }
}
