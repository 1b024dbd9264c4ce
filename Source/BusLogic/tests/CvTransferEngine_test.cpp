#include "CvTransferEngine.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "Connection_internal.h"
#include "CvIOSocket.h"
#include "CvScene.h"
#include "byte_stream.h"
#include "courier_fixture.h"
#include "hostile_name.h"
#include "optimised_bound.h"
#include "processor_time.h"
#include "resetting_listener.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A second presence on the courier network inside the test process, standing for the
// application: it claims its own slot and keeps the bytes of every connection that reaches it.
class PeerRecorder {
public:
    explicit PeerRecorder(const char* name) : connection_(NameService::Instance()) {
        connection_.SetReceiveCallback(&Record, this);
        connection_.Start(name);
    }
    // The messages taken are handled before the callback goes, while what it records still exists.
    ~PeerRecorder() { connection_.SetReceiveCallback(nullptr, nullptr); }
    PeerRecorder(const PeerRecorder&) = delete;
    PeerRecorder& operator=(const PeerRecorder&) = delete;

    int Slot() {
        int slot = 0;
        WaitFor([&] { return connection_.GetOwnIndex(&slot) && slot > 0; }, 5000);
        return slot;
    }
    /// Waits until n conversations arrived; returns them.
    std::vector<Bytes> Wait(size_t n, int timeout_ms = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return got_.size() >= n; });
        return got_;
    }

private:
    static int Record(CvIO* stream, void* user) {
        auto* self = static_cast<PeerRecorder*>(user);
        Bytes bytes;
        uint8_t buffer[4096];
        for (int n; (n = stream->Read(buffer, sizeof buffer)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->got_.push_back(std::move(bytes));
        self->arrived_.notify_all();
        return 0;
    }

    Connection connection_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Bytes> got_;
};

// What a writer puts on the wire, as bytes.
template <class Write>
Bytes Wire(Write write) {
    ByteStream out;
    CvChunkWriter writer(&out);
    EXPECT_EQ(1, write(writer));
    return out.Written();
}

Bytes Host(const char* name, int slot) {
    return Wire([&](CvChunkWriter& w) { return CvTransferEngine::WriteHOST(w, name, slot); });
}

// A HOST chunk as a peer may send it, with a name of any length and any bytes.
Bytes HostChunk(const std::string& name, int32_t slot) {
    Bytes payload = {static_cast<uint8_t>(slot >> 24), static_cast<uint8_t>(slot >> 16), static_cast<uint8_t>(slot >> 8),
                     static_cast<uint8_t>(slot)};
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    Bytes chunk = {'H', 'O', 'S', 'T'};
    CvAppendVarint(chunk, 0);
    CvAppendVarint(chunk, static_cast<uint32_t>(payload.size()));
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    return chunk;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct FileIdentity {
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const FileIdentity& o) const {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileIdentity Identify(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return {st.st_ino, st.st_mtim};
}

class TransferEngineTest : public CourierTest {
protected:
    void SetUp() override {
        CourierTest::SetUp();
        courier_ = StartCourier();
        ASSERT_NE(nullptr, courier_);
        engine_ = courier_->GetEngine();
        own_slot_ = OwnSlot();
        ASSERT_GT(own_slot_, 0);
    }
    // What a test changed of the link and of the debug output goes back however the test ended, so
    // that one failure does not fail the tests after it.
    void TearDown() override {
        ConnectionSetReceiptWait(0);
        ConnectionSetMostWaitingForTesting(0);
        ConnectionSetReadDeadlineForTesting(0);
        win32test::CaptureDebugOutput(false);
        win32test::TakeDebugOutput();
        CourierTest::TearDown();
    }

    // Hands the bytes to the engine as one accepted connection would.
    void Dispatch(const Bytes& wire) {
        ByteStream stream(wire);
        EXPECT_EQ(0, CvTransferEngine::Dispatch(&stream, engine_));
    }

    // Writes a loadable cv3 file of the sample project.
    void WriteSample(const std::string& path) {
        std::unique_ptr<MediaProject> project = MakeSampleProject();
        ASSERT_EQ(1, SceneIOSave(project->GetNextScene(nullptr), UIString(path.c_str()), "CV3", "", nullptr));
    }

    TestCourier* courier_ = nullptr;
    CvTransferEngine* engine_ = nullptr;
    int own_slot_ = 0;
};

TEST_F(TransferEngineTest, AcceptedUpdateIsAnsweredWithARequestToTheAnnouncingSlot) {
    PeerRecorder peer("Tessara");
    const int peer_slot = peer.Slot();
    courier_->accept_items = CV_ITEMS_UVS | CV_ITEMS_SHADERS;
    // A declined update first: only the second one may be answered.
    courier_->accept = 0;
    Dispatch(Cat({Host("Tessara", peer_slot),
                  Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteDCUP(w, "declined", 1, CV_ITEMS_ALL); })}));
    courier_->accept = 1;
    Dispatch(Cat({Host("Tessara", peer_slot), Wire([](CvChunkWriter& w) {
                      return CvTransferEngine::WriteDCUP(w, "C:/scenes/robot.mb", 42, CV_ITEMS_ALL);
                  })}));
    // Without a HOST the sender is slot 0, which no live peer holds: no answer either.
    Dispatch(Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteDCUP(w, "anonymous", 2, CV_ITEMS_ALL); }));

    const std::vector<Bytes> got = peer.Wait(1);
    ASSERT_EQ(1u, got.size());
    const std::string path = TransferPath();
    EXPECT_EQ(Cat({Host("ExporterMaya", own_slot_), Wire([&](CvChunkWriter& w) {
                       return CvTransferEngine::WriteDCRQ(w, "C:/scenes/robot.mb", path.c_str(),
                                                          CV_ITEMS_UVS | CV_ITEMS_SHADERS, 42);
                   })}),
              got[0]);
    EXPECT_EQ(dir_.string() + "/corvane-" + std::to_string(getuid()) + "/cvscene.cv3", path);
    EXPECT_EQ(3u, courier_->updates.size());
    EXPECT_EQ(1u, peer.Wait(2, 200).size()) << "a declined or anonymous update was answered";
}

TEST_F(TransferEngineTest, RequestIsSavedOnceWhileTheProjectAndItsFileStayUnchanged) {
    PeerRecorder peer("Tessara");
    const int peer_slot = peer.Slot();
    courier_->project = MakeSampleProject();
    const std::string path = Path("request.cv3");
    const Bytes request = Cat({Host("Tessara", peer_slot), Wire([&](CvChunkWriter& w) {
                                   return CvTransferEngine::WriteDCRQ(w, "doc", path.c_str(), CV_ITEMS_UVS, 7);
                               })});
    const Bytes answer = Cat({Host("ExporterMaya", own_slot_), Wire([&](CvChunkWriter& w) {
                                  return CvTransferEngine::WriteDCCH(w, "doc", path.c_str(), CV_ITEMS_UVS);
                              })});

    Dispatch(request);
    ASSERT_EQ(1u, peer.Wait(1).size());
    EXPECT_EQ(answer, peer.Wait(1)[0]);
    ASSERT_EQ(1u, courier_->requests.size());
    EXPECT_EQ("doc", courier_->requests[0].document);
    EXPECT_EQ(CV_ITEMS_UVS, courier_->requests[0].items);
    EXPECT_EQ(0, courier_->requests[0].selected_only);
    EXPECT_EQ(7, courier_->requests[0].request);
    CvScene loaded;
    EXPECT_EQ(1, SceneIOLoad(&loaded, UIString(path.c_str()), "", nullptr));
    const FileIdentity first = Identify(path);

    // Unchanged project, untouched file: answered from the file already there.
    Dispatch(request);
    ASSERT_EQ(2u, peer.Wait(2).size());
    EXPECT_EQ(answer, peer.Wait(2)[1]);
    EXPECT_TRUE(first == Identify(path));

    // A file someone else replaced meanwhile is not taken as current.
    std::ofstream(path) << "not a scene";
    Dispatch(request);
    ASSERT_EQ(3u, peer.Wait(3).size());
    EXPECT_EQ(1, SceneIOLoad(&loaded, UIString(path.c_str()), "", nullptr));
    const FileIdentity third = Identify(path);

    // A changed project is saved again.
    MoveUVs(*courier_->project, 0.5f, 0.0f);
    Dispatch(request);
    ASSERT_EQ(4u, peer.Wait(4).size());
    EXPECT_FALSE(third == Identify(path));
}

TEST_F(TransferEngineTest, RequestThatCannotBeSavedIsNotAnswered) {
    PeerRecorder peer("Tessara");
    const int peer_slot = peer.Slot();
    auto dcrq = [&](const std::string& path, int32_t value) {
        return Cat({Host("Tessara", peer_slot), Wire([&](CvChunkWriter& w) {
                        return CvTransferEngine::WriteDCRQ(w, "doc", path.c_str(), CV_ITEMS_ALL, value);
                    })});
    };
    const std::string good = Path("good.cv3");
    Dispatch(dcrq(good, 1));  // no project
    courier_->project = MediaProject::Create();
    Dispatch(dcrq(good, 2));  // a project without a scene
    courier_->project = MakeSampleProject();
    Dispatch(dcrq(Path("missing/folder/x.cv3"), 3));  // the save fails
    EXPECT_FALSE(std::filesystem::exists(good));
    Dispatch(dcrq(good, 4));  // answered: the failed save recorded nothing

    const std::vector<Bytes> got = peer.Wait(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(Cat({Host("ExporterMaya", own_slot_), Wire([&](CvChunkWriter& w) {
                       return CvTransferEngine::WriteDCCH(w, "doc", good.c_str(), CV_ITEMS_ALL);
                   })}),
              got[0]);
    EXPECT_EQ(4u, courier_->requests.size());
    EXPECT_EQ(1u, peer.Wait(2, 200).size());
}

TEST_F(TransferEngineTest, ChangedDocumentIsHandedOverOnlyWhenItLoads) {
    const std::string ok = Path("ok.cv3"), bad = Path("bad.cv3"), fifo = Path("fifo.cv3");
    WriteSample(ok);
    std::ofstream(bad) << "CV3 but not really";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    auto dcch = [](const std::string& document, const std::string& path, int32_t items) {
        return Wire([&](CvChunkWriter& w) { return CvTransferEngine::WriteDCCH(w, document.c_str(), path.c_str(), items); });
    };
    // The last one with a level-2 chunk and an unknown item among its items.
    Bytes last = Wire([&](CvChunkWriter& w) {
        return CvTransferEngine::WriteDCCH(w, "ok", ok.c_str(), CV_ITEMS_UVS) & w.EmptyChunk(0x4A554E4B, 2) &
               w.EmptyChunk(0x4F544852, 1) & w.EmptyChunk(CV_ITEM_IMAG, 1);
    });
    Dispatch(Cat({dcch("fifo", fifo, CV_ITEMS_ALL), dcch("bad", bad, CV_ITEMS_ALL),
                  dcch("missing", Path("missing.cv3"), CV_ITEMS_ALL), last}));

    ASSERT_EQ(1u, courier_->changes.size());
    EXPECT_EQ("ok", courier_->changes[0].document);
    EXPECT_EQ(CV_ITEMS_UVS | CV_ITEMS_IMAGES, courier_->changes[0].items);
    float u = -1, v = -1;
    ASSERT_EQ(1, FirstUV(*courier_->changes[0].project, &u, &v));
    EXPECT_EQ(0.0f, u);
}

TEST_F(TransferEngineTest, ChangedDocumentsArrivingTogetherAreAppliedOneAfterTheOther) {
    const std::string ok = Path("ok.cv3");
    WriteSample(ok);
    const Bytes dcch = Wire([&](CvChunkWriter& w) { return CvTransferEngine::WriteDCCH(w, "doc", ok.c_str(), 1); });
    courier_->hold_changes = true;
    std::thread first([&] { Dispatch(dcch); });
    ASSERT_TRUE(courier_->WaitUntil([&] { return courier_->applying == 1; }));
    std::thread second([&] { Dispatch(dcch); });
    EXPECT_FALSE(courier_->WaitUntil([&] { return courier_->applying > 1; }, 200)) << "applied at once";
    courier_->ReleaseChanges();
    first.join();
    second.join();
    EXPECT_EQ(2u, courier_->changes.size()) << "a change was dropped";
    EXPECT_EQ(1, courier_->max_applying);
}

TEST_F(TransferEngineTest, OnlyTheExactWindowCommandRaisesTheWindow) {
    auto apcm = [](const char* text) {
        return Wire([&](CvChunkWriter& w) { return CvTransferEngine::WriteAPCM(w, text); });
    };
    Dispatch(Cat({apcm("::windowtofront()"), apcm("::WindowToFront() "), apcm("::Other()"),
                  Wire([](CvChunkWriter& w) { return w.EmptyChunk(0x4F544852, 0) & w.EmptyChunk(CV_ITEM_UV, 1); }),
                  apcm("::WindowToFront()")}));
    EXPECT_EQ(1, courier_->fronts);
}

TEST_F(TransferEngineTest, SendersRefuseWhatTheyCannotDeliver) {
    EXPECT_EQ(0, engine_->SendAPCM("Nobody", "::WindowToFront()"));
    EXPECT_EQ(0, engine_->SendDCCH(own_slot_, "doc", "/p", 1)) << "this process's own slot";
    EXPECT_EQ(0, engine_->SendDCRQ(0, "doc", "/p", 1, 1));
    PeerRecorder peer("Tessara");
    const int peer_slot = peer.Slot();
    const std::string long_path(kCvCourierMaxText + 1, 'p');
    EXPECT_EQ(0, engine_->SendDCCH(peer_slot, "doc", long_path.c_str(), 1));
    EXPECT_EQ(1, engine_->SendAPCM("Tessara", "::WindowToFront()"));
    const std::vector<Bytes> got = peer.Wait(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteAPCM(w, "::WindowToFront()"); }), got[0]);
    EXPECT_EQ(1u, peer.Wait(2, 200).size()) << "the refused message reached the peer";
}

// A peer that is listed and listening but does not take the connection (hung, or too slow) would
// drop the message once the sender had gone: the sender waits for it, then says so by name.
TEST_F(TransferEngineTest, AMessageThePeerDoesNotTakeIsReportedNotSent) {
    CvIO silent;  // listens, but nobody accepts what it queues
    ASSERT_EQ(1, silent.Open("tcp://127.0.0.1:0", CVIO_READ));
    NameServiceEntry entry;
    entry.SetName("Tessara");
    entry.SetURL(silent.GetURL().Text());
    entry.heartbeat = CvTickCount();
    uint8_t slot[kNameServiceSlotSize];
    entry.Encode(slot);
    ASSERT_EQ(1, NameService::Instance()->WriteEntry(slot, 200));
    const int previous = ConnectionSetReceiptWait(300);
    std::string why;
    EXPECT_EQ(0, engine_->SendEXPT("Tessara", "doc", "/p", &why));
    EXPECT_EQ("Tessara (slot 200) did not take the message within 300 ms", why);
    why.clear();
    EXPECT_EQ(0, engine_->SendDCCH(200, "doc", "/p", 1, &why));
    EXPECT_EQ("Tessara (slot 200) did not take the message within 300 ms", why);
    // An answer the peer did not take is told on the bridge's line, since the peer cannot say it,
    // once (the debug log is standard error here), with the peer's document name escaped: one line,
    // with nothing in it a terminal would act on (C0 and C1 controls, bytes that are no UTF-8).
    testing::internal::CaptureStderr();
    Dispatch(Cat({Host("Tessara", 200), Wire([](CvChunkWriter& w) {
                      return CvTransferEngine::WriteDCUP(w, "doc\"\n\x1b[2J\xC2\x9B" "31m\xE9", 7, 1);
                  })}));
    EXPECT_EQ("CvCourier: the request for \"doc\\\"\\x0A\\x1B[2J\\xC2\\x9B31m\\xE9\" was not delivered: Tessara "
              "(slot 200) did not take the message within 300 ms\n",
              testing::internal::GetCapturedStderr());
    // The reason names the peer by what its slot holds, which the peer wrote there: escaped too.
    entry.SetName(kHostileName.c_str());
    entry.Encode(slot);
    ASSERT_EQ(1, NameService::Instance()->WriteEntry(slot, 201));
    testing::internal::CaptureStderr();
    Dispatch(Cat({Host("Tessara", 201), Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteDCUP(w, "doc", 7, 1); })}));
    EXPECT_EQ("CvCourier: the request for \"doc\" was not delivered: " + kHostileNameShown +
                  " (slot 201) did not take the message within 300 ms\n",
              testing::internal::GetCapturedStderr());
    ConnectionSetReceiptWait(previous);
}

// A peer that is killed, or refuses us, resets the connection: the sender says so at once instead of
// waiting out the receipt wait.
TEST_F(TransferEngineTest, AMessageThePeerResetsIsReportedAsClosed) {
    ResettingListener listener;
    ASSERT_NE(0, listener.Port());
    NameServiceEntry entry;
    entry.SetName("Tessara");
    entry.SetURL(("tcp://127.0.0.1:" + CvURLPortText(listener.Port())).c_str());
    entry.heartbeat = CvTickCount();
    uint8_t slot[kNameServiceSlotSize];
    entry.Encode(slot);
    ASSERT_EQ(1, NameService::Instance()->WriteEntry(slot, 200));
    const int previous = ConnectionSetReceiptWait(60000);
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    EXPECT_EQ(0, engine_->SendDCCH(200, "doc", "/p", 1, &why));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ("Tessara (slot 200) closed the connection without taking the message", why);
    EXPECT_LT(waited, std::chrono::seconds(30)) << "well inside the receipt wait";
    ConnectionSetReceiptWait(previous);
}

// A peer flooded past the connections it reads at once resets the ones beyond as it accepts them,
// often before their sender's connect is over: each sender is told that the peer refused it or did
// not take its message, never that the peer is not running.
TEST_F(TransferEngineTest, APeerFloodedPastWhatItReadsIsToldAsRefusingNotAsUnreachable) {
    constexpr int kSenders = 8;
    constexpr int kEach = 25;
    PeerRecorder tessara("Tessara");
    const int slot = tessara.Slot();
    ConnectionSetMostWaitingForTesting(1);
    ConnectionSetReadDeadlineForTesting(60000);
    NameServiceEntry entry;
    ASSERT_EQ(1, NameService::Instance()->ReadEntry(&entry, slot));
    // Counted before the connect: the accept may come before OpenStreamToPeer returns.
    const uint64_t accepted = ConnectionAcceptedForTesting();
    std::unique_ptr<CvIO> stalled = Connection::Instance()->OpenStreamToPeer(entry);
    ASSERT_TRUE(stalled);
    ASSERT_EQ(4, stalled->Write("APCM", 4));
    ASSERT_EQ(1, stalled->Flush());
    ASSERT_TRUE(WaitFor([&] { return ConnectionAcceptedForTesting() > accepted; }, 30000));
    const std::string peer = "Tessara (slot " + std::to_string(slot) + ")";
    const std::set<std::string> kTold = {peer + " refused the connection: it is too busy",
                                         peer + " closed the connection without taking the message",
                                         "the connection to " + peer + " broke while the message was sent"};
    std::mutex mutex;
    std::map<std::string, int> told;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            for (int n = 0; n < kEach; ++n) {
                std::string why = "taken";
                if (!engine_->SendAPCM("Tessara", "::WindowToFront()", &why))
                    why = why.empty() ? "not sent, without a reason" : why;
                std::lock_guard<std::mutex> lock(mutex);
                ++told[why];
            }
        });
    }
    for (std::thread& t : senders)
        t.join();
    for (const auto& [why, count] : told)
        EXPECT_EQ(1u, kTold.count(why)) << count << " told: " << why;
    stalled.reset();
    ConnectionSetMostWaitingForTesting(0);
    ConnectionSetReadDeadlineForTesting(0);
}

// A connection that stops half-way is dropped once its time is out, with one line naming it and the
// sender its HOST gave; nothing of it is handled.
TEST_F(TransferEngineTest, AConnectionCutShortIsDroppedWithALineNamingItsSender) {
    ConnectionSetReadDeadlineForTesting(300);
    int own = 0;
    Connection::Instance()->GetOwnIndex(&own);
    NameServiceEntry entry;
    ASSERT_EQ(1, NameService::Instance()->ReadEntry(&entry, own));
    win32test::CaptureDebugOutput(true);
    std::string logged;
    const std::string dropped = "(slot 3 \"Flatmap\"): not sent whole within 300 ms of its accept";
    {
        std::unique_ptr<CvIO> stream = Connection::Instance()->OpenStreamToPeer(entry);
        ASSERT_TRUE(stream);
        const Bytes sent = Cat({Host("Flatmap", 3), Bytes{'E', 'X', 'P', 'T', 0, 40, 0}});
        ASSERT_EQ(static_cast<int>(sent.size()), stream->Write(sent.data(), static_cast<int>(sent.size())));
        ASSERT_EQ(1, stream->Flush());
        EXPECT_TRUE(WaitFor(
            [&] {
                logged += win32test::TakeDebugOutput();
                return logged.find("dropped the connection") != std::string::npos;
            },
            30000));
    }
    win32test::CaptureDebugOutput(false);
    logged += win32test::TakeDebugOutput();
    EXPECT_EQ(0u, logged.find("CvConnection: dropped the connection from 127.0.0.1:")) << logged;
    EXPECT_NE(std::string::npos, logged.find(dropped)) << logged;
    EXPECT_EQ(1, std::count(logged.begin(), logged.end(), '\n')) << logged;
    EXPECT_TRUE(courier_->imports.empty());
    ConnectionSetReadDeadlineForTesting(0);
}

// What a connection may send before its message is handled: the check refuses at once whatever
// goes past a bound or cannot be a message, and names the sender its HOST gives.
TEST(TransferEngineCheckTest, RefusesWhatCannotBeAMessageAndNamesTheSender) {
    const Bytes dcup = Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteDCUP(w, "doc", 7, CV_ITEMS_ALL); });
    const Bytes whole = Cat({Host("Flat\"map", 3), dcup});
    Bytes endless;
    for (int i = 0; i <= kCvCourierMostChunks; ++i)
        endless = Cat({endless, Wire([](CvChunkWriter& w) { return w.EmptyChunk(0x58585858, 0); })});
    const Bytes tooLong = {'X', 'X', 'X', 'X', 0, 0x84, 0x80, 0x80, 0x01};  // a length of 1 << 23
    Bytes large;
    for (size_t i = 0; large.size() <= kCvCourierMostBytes; ++i) {
        large = Cat({large, Wire([](CvChunkWriter& w) {
                         w.BeginChunk(0x58585858, 0);
                         const std::vector<uint8_t> payload(kCvChunkMaxPayload / 2);
                         w.Write(payload.data(), static_cast<int>(payload.size()));
                         return w.EndChunk();
                     })});
    }
    const struct {
        const char* what;
        Bytes bytes;
        bool ended;
        bool refused;
        const char* why;  // its start
    } kCases[] = {
        {"HOST and DCUP with its items, ended", whole, true, false, ""},
        {"half of them, more to come", Bytes(whole.begin(), whole.begin() + 20), false, false, ""},
        {"half of them, ended", Bytes(whole.begin(), whole.begin() + 20), true, true, "the message was cut short"},
        {"nothing, ended", {}, true, false, ""},
        {"one chunk too many", endless, false, true, "more than 32 chunks"},
        {"a length past the bound", tooLong, false, true, "a broken chunk"},
        {"more bytes than a message holds", large, false, true, "more than 131072 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ConnectionMessageVerdict verdict;
        CvTransferEngine::CheckMessage(c.bytes.data(), c.bytes.size(), c.ended, &verdict);
        EXPECT_EQ(c.refused, verdict.refused);
        EXPECT_EQ(0u, verdict.why.rfind(c.why, 0)) << verdict.why;
        // The same bytes coming one at a time, checked as they come with the verdict kept from one
        // check to the next (as the connection does), end in the same verdict.
        ConnectionMessageVerdict piecemeal;
        for (size_t n = 1; n <= c.bytes.size() && !piecemeal.refused; ++n)
            CvTransferEngine::CheckMessage(c.bytes.data(), n, c.ended && n == c.bytes.size(), &piecemeal);
        if (c.bytes.empty())
            CvTransferEngine::CheckMessage(c.bytes.data(), 0, c.ended, &piecemeal);
        EXPECT_EQ(verdict.refused, piecemeal.refused);
        EXPECT_EQ(verdict.why, piecemeal.why);
        EXPECT_EQ(verdict.sender, piecemeal.sender);
    }
    ConnectionMessageVerdict verdict;
    CvTransferEngine::CheckMessage(whole.data(), whole.size(), true, &verdict);
    EXPECT_EQ("slot 3 \"Flat\\\"map\"", verdict.sender);
    // A name of 65,000 bytes is shown by its first bytes only, and a name of controls escaped.
    ConnectionMessageVerdict longName;
    const Bytes huge = HostChunk(std::string(65000, 'n'), 4);
    CvTransferEngine::CheckMessage(huge.data(), huge.size(), false, &longName);
    EXPECT_EQ("slot 4 \"" + std::string(96, 'n') + "\"...", longName.sender);
    ConnectionMessageVerdict controls;
    const Bytes raw = HostChunk("a\n\xC2\x9B" "2J\xE9", 5);
    CvTransferEngine::CheckMessage(raw.data(), raw.size(), false, &controls);
    EXPECT_EQ("slot 5 \"a\\x0A\\xC2\\x9B2J\\xE9\"", controls.sender);
}

// Peers that send two names of 65,000 bytes and then the rest a byte at a time cost the one reading
// thread only their bytes, since the check goes on where it stopped: an honest message sent beside
// four of them is handled as soon as their deadline has dropped them, and each drop's line holds a
// short piece of the name.
TEST_F(TransferEngineTest, AnHonestMessageBesideTricklingPeersIsHandledWithinTheirDeadline) {
    constexpr int kDeadlineMs = 1500;
    constexpr int kTricklers = 4;
    ConnectionSetReadDeadlineForTesting(kDeadlineMs);
    NameServiceEntry own;
    ASSERT_EQ(1, NameService::Instance()->ReadEntry(&own, own_slot_));
    const std::string name(65000, 'n');
    const Bytes heavy = Cat({HostChunk(name, 3), HostChunk(name, 4)});
    win32test::CaptureDebugOutput(true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> tricklers;
    const uint64_t accepted = ConnectionAcceptedForTesting();
    for (int i = 0; i < kTricklers; ++i) {
        tricklers.emplace_back([&] {
            std::unique_ptr<CvIO> stream = Connection::Instance()->OpenStreamToPeer(own);
            if (!stream || stream->Write(heavy.data(), static_cast<int>(heavy.size())) != static_cast<int>(heavy.size()) ||
                !stream->Flush())
                return;
            // A third chunk that never ends, a byte at a time, until the reset stops the writes.
            const Bytes third = {'X', 'X', 'X', 'X', 0, 0x83, 0xFF, 0x7F};
            for (size_t k = 0; !WaitFor([&] { return stop.load(); }, 2); ++k) {
                const uint8_t byte = k < third.size() ? third[k] : 'x';
                if (stream->Write(&byte, 1) != 1 || !stream->Flush())
                    return;
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return ConnectionAcceptedForTesting() >= accepted + kTricklers; }, 30000));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(1, engine_->SendAPCM("ExporterMaya", "::WindowToFront()"));
    const bool handled = courier_->WaitUntil([&] { return courier_->fronts == 1; }, 30000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    stop = true;
    for (std::thread& t : tricklers)
        t.join();
    ASSERT_TRUE(handled);
    EXPECT_EQ("", OverOptimisedBound("the message beside trickling peers", seconds, kDeadlineMs / 1000.0 + 1, "s"));
    std::string logged;
    WaitFor(
        [&] {
            logged += win32test::TakeDebugOutput();
            return std::count(logged.begin(), logged.end(), '\n') >= kTricklers;
        },
        30000);
    win32test::CaptureDebugOutput(false);
    std::istringstream lines(logged);
    int drops = 0;
    for (std::string line; std::getline(lines, line);) {
        drops += line.find("(slot 4 \"nnn") != std::string::npos;
        EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
    }
    EXPECT_EQ(kTricklers, drops) << logged.substr(0, 2000);
    ConnectionSetReadDeadlineForTesting(0);
}

// A message checked as its bytes come, a byte at a time, costs the check its bytes: the whole
// chunks already looked at (two names of 65,000 bytes) are neither walked nor escaped again. The
// cost is the processor time the checks take, the least of three runs: a busy machine that takes
// the processor away meanwhile adds nothing to it.
TEST(TransferEngineCheckTest, AMessageCheckedAByteAtATimeCostsItsBytes) {
    const std::string name(65000, 'n');
    const Bytes message = Cat({HostChunk(name, 3), HostChunk(name, 4), Bytes{'X', 'X', 'X', 'X', 0, 0x83, 0xFF, 0x7F},
                               Bytes(1000, 'x')});
    const size_t whole = message.size() - 1008;  // the two HOST chunks
    double seconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        ConnectionMessageVerdict verdict;
        CvTransferEngine::CheckMessage(message.data(), whole, false, &verdict);
        const double start = ProcessorSeconds();
        for (size_t n = whole + 1; n <= message.size(); ++n)
            CvTransferEngine::CheckMessage(message.data(), n, false, &verdict);
        seconds = std::min(seconds, ProcessorSeconds() - start);
        EXPECT_FALSE(verdict.refused) << verdict.why;
        EXPECT_EQ("slot 4 \"" + std::string(96, 'n') + "\"...", verdict.sender);
    }
    // Walking and escaping both names again at each byte takes several times this bound.
    EXPECT_EQ("", OverOptimisedBound("1008 checks of a byte each", seconds, 0.05, "s"));
}

TEST_F(TransferEngineTest, CourierGoesAwayOnlyAfterItsRunningHandlers) {
    const std::string ok = Path("ok.cv3");
    WriteSample(ok);
    const Bytes dcch = Wire([&](CvChunkWriter& w) { return CvTransferEngine::WriteDCCH(w, "doc", ok.c_str(), 1); });
    courier_->hold_changes = true;
    CvTransferEngine* engine = engine_;
    std::thread handler([&] {
        ByteStream stream(dcch);
        CvTransferEngine::Dispatch(&stream, engine);
    });
    ASSERT_TRUE(courier_->WaitUntil([&] { return courier_->applying == 1; }));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        CvDestroyCourier();
        destroyed = true;
    });
    EXPECT_FALSE(WaitFor([&] { return destroyed.load(); }, 100)) << "the engine went away under its handler";
    courier_->ReleaseChanges();
    handler.join();
    destroyer.join();
    EXPECT_EQ(nullptr, CvCourier::Instance());
    // A connection thread that still holds the old engine pointer finds nothing to call.
    ByteStream late(dcch);
    EXPECT_EQ(0, CvTransferEngine::Dispatch(&late, engine));
    EXPECT_EQ(0u, late.BytesRead());
}

// A peer that connects the moment the engine's name is published, while the engine is still
// starting: what it sends to the name it just found.
struct PeerAtStart {
    struct Sent {
        const char* what;
        Bytes wire;
    };
    std::vector<Sent> sent;
    std::vector<std::string> told;  // "taken", or why not, for each of sent
};

void SendOnceNamed(const char* name, void* user) {
    if (std::string(name) != "ExporterMaya")
        return;
    auto* peer = static_cast<PeerAtStart*>(user);
    Connection* connection = Connection::Instance();
    ASSERT_NE(nullptr, connection);
    int own = 0;
    connection->GetOwnIndex(&own);
    NameServiceEntry entry;
    ASSERT_EQ(1, NameService::Instance()->ReadEntry(&entry, own));
    ASSERT_STREQ("ExporterMaya", entry.name);
    for (const PeerAtStart::Sent& s : peer->sent) {
        std::unique_ptr<CvIO> stream = connection->OpenStreamToPeer(entry);
        ASSERT_TRUE(stream) << s.what;
        const int n = static_cast<int>(s.wire.size());
        std::string why = "broke while the message was sent";
        const bool written = stream->Write(s.wire.data(), n) == n && stream->Flush();
        peer->told.push_back(written && ConnectionAwaitReceipt(stream.get(), &why) ? "taken" : why);
    }
}

class TransferEngineStartTest : public CourierTest {
protected:
    void TearDown() override {
        ConnectionSetStartHookForTesting(nullptr, nullptr);
        win32test::CaptureDebugOutput(false);
        win32test::TakeDebugOutput();
        CourierTest::TearDown();
    }
};

// The engine checks and takes messages from the first connection its published name brings: one
// that comes while it starts is taken (and handled once the courier is open), and bytes that cannot
// be a message are refused by the check, not let in unchecked nor turned away for want of a taker.
TEST_F(TransferEngineStartTest, APeerConnectingWhileTheEngineStartsIsCheckedAndTaken) {
    PeerAtStart peer;
    peer.sent = {
        {"a window command", Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteAPCM(w, "::WindowToFront()"); })},
        {"a chunk longer than any", Bytes{'X', 'X', 'X', 'X', 0, 0x84, 0x80, 0x80, 0x01}},
    };
    win32test::CaptureDebugOutput(true);
    ConnectionSetStartHookForTesting(&SendOnceNamed, &peer);
    TestCourier* courier = StartCourier();
    ConnectionSetStartHookForTesting(nullptr, nullptr);
    ASSERT_NE(nullptr, courier);
    ASSERT_EQ(2u, peer.told.size());
    EXPECT_EQ("taken", peer.told[0]);
    EXPECT_EQ("closed the connection without taking the message", peer.told[1]);
    EXPECT_TRUE(courier->WaitUntil([&] { return courier->fronts == 1; }, 30000));
    std::string logged;
    EXPECT_TRUE(WaitFor(
        [&] {
            logged += win32test::TakeDebugOutput();
            return logged.find("dropped the connection") != std::string::npos;
        },
        30000));
    EXPECT_NE(std::string::npos, logged.find(": a broken chunk")) << logged;
    EXPECT_EQ(1, std::count(logged.begin(), logged.end(), '\n')) << logged;
}

// A message taken while the courier is still being made waits for it to open; one for a courier
// that is never opened is not handled, and a line says so, since its sender was told it was taken.
TEST_F(TransferEngineStartTest, AMessageForACourierNeverOpenedIsNotHandledAndSaysSo) {
    win32test::CaptureDebugOutput(true);
    auto courier = std::make_unique<TestCourier>();  // made, never opened
    ByteStream stream(Wire([](CvChunkWriter& w) { return CvTransferEngine::WriteAPCM(w, "::WindowToFront()"); }));
    EXPECT_EQ(0, CvTransferEngine::Dispatch(&stream, courier->GetEngine()));
    courier.reset();
    EXPECT_EQ(
        "CvCourier: a message taken while the courier was being made was not handled: the courier was not opened "
        "within 5 s\n",
        win32test::TakeDebugOutput());
    EXPECT_EQ(0u, stream.BytesRead());
}

}  // namespace
