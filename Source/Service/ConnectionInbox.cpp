#include "ConnectionInbox_internal.h"
#include "Connection_internal.h"

#include "CvCommon.h"
#include "CvIOSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What a connection's bytes may cost before its message is handled. A peer sends each message on a
// connection of its own and ends its side once the message is sent, so the end of the stream marks
// the end of the message; nothing of it is handled before then.
constexpr size_t kMostMessageBytes = 4 * 1024 * 1024;
// Bytes all connections being read or waiting for their turn hold at most; a connection whose
// bytes would go beyond is dropped.
constexpr size_t kMostHeldBytes = 64 * 1024 * 1024;
constexpr size_t kReadPiece = 256 * 1024;
constexpr int kReadsPerWake = 4;

// How long the reading thread waits before it tries again after its wait on the connections failed.
constexpr auto kPollRetry = std::chrono::milliseconds(100);

std::atomic<int> g_read_deadline_ms{0};  // 0: kConnectionReadDeadlineMs
std::atomic<size_t> g_most_waiting{0};   // 0: kMostWaitingConnections
std::atomic<int> g_failing_poll{0};      // a test's error for the next poll; 0: none
constexpr size_t kMostWaitingConnections = 512;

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
        // An empty message holds no storage at all: nothing to copy from.
        const size_t count = std::min(static_cast<size_t>(n), bytes_.size() - pos_);
        if (count == 0)
            return 0;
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

// A pending connection on an accepted stream, its deadline counted from now.
PendingReader::Pending NewPending(std::unique_ptr<CvIO> stream, uint64_t turn) {
    PendingReader::Pending p;
    const UIString url = stream->GetURL();
    p.fd = CvURLNumber(url.Text());
    p.address = CvAcceptedPeer(url.Text());
    if (p.address.empty())
        p.address = "an unknown address";
    p.stream = std::move(stream);
    p.turn = turn;
    p.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadDeadline());
    return p;
}

// Closes the connection so that its sender learns at once that its message was not taken.
void CloseWithReset(PendingReader::Pending& p) {
    if (p.fd > 0 && p.stream && p.stream->IsOpen()) {
        const linger abort{1, 0};
        (void)setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    p.stream.reset();
}

int Poll(std::vector<pollfd>& polled, int wait_ms) {
    if (const int error = g_failing_poll.exchange(0)) {
        errno = error;
        return -1;
    }
    return poll(polled.data(), polled.size(), wait_ms);
}

}  // namespace

size_t MostWaiting() {
    const size_t most = g_most_waiting.load(std::memory_order_relaxed);
    return most ? most : kMostWaitingConnections;
}

bool TurnKeeper::Hand(uint64_t turn, std::unique_ptr<CvIO> message, ConnectionReceiveCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    ready_[turn] = Ready{std::move(message), callback, user};
    if (!runner_) {
        runner_ = std::make_unique<Runner>();
        runner_->keeper = this;
        runner_->Start(Run);
    }
    wake_.notify_all();
    return true;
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

PendingReader::PendingReader(TurnKeeper& keeper, std::atomic<size_t>& held)
    : keeper_(keeper), held_(held), scratch_(kReadPiece) {}

void PendingReader::Refuse(std::unique_ptr<CvIO> stream, uint64_t turn, const std::string& why) {
    Pending p = NewPending(std::move(stream), turn);
    Drop(p, why);
}

void PendingReader::Add(std::unique_ptr<CvIO> stream, uint64_t turn, ConnectionReceiveCallback callback, void* user,
                        ConnectionMessageCheck check) {
    Pending p = NewPending(std::move(stream), turn);
    p.callback = callback;
    p.user = user;
    p.check = check;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return Drop(p, "the endpoint stopped before it was read");
    if (!runner_) {
        if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_fds_[0] = wake_fds_[1] = -1;
            return Drop(p, std::string("it cannot be read (") + std::strerror(errno) + ")");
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
    stopped_.notify_all();
    runner.reset();  // waits for the thread, which drops what it watches
    std::lock_guard<std::mutex> lock(mutex_);
    for (Pending& p : added_)
        Drop(p, "the endpoint stopped before it was read whole");
    added_.clear();
    for (int& fd : wake_fds_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void PendingReader::Drop(Pending& p, const std::string& why) {
    const std::string& sender = p.verdict.sender;
    CvDebugLog(("CvConnection: dropped the connection from " + p.address + (sender.empty() ? "" : " (" + sender + ")") +
                ": " + why + "\n")
                   .c_str());
    held_ -= p.bytes.size();
    p.bytes.clear();
    CloseWithReset(p);
    keeper_.Hand(p.turn, nullptr, nullptr, nullptr);
}

void PendingReader::Take(Pending& p) {
    auto message = std::make_unique<HeldMessage>(std::move(p.bytes), &held_);
    p.bytes.clear();
    if (!keeper_.Hand(p.turn, std::move(message), p.callback, p.user))
        return Drop(p, "the endpoint stopped before its turn");
    // Only now is the message the application's: the end of our side is the sender's receipt.
    (void)p.stream->HalfClose();
    p.stream.reset();
}

bool PendingReader::ReadSome(Pending& p) {
    // A few reads a wake-up (a message and the end of its stream usually come together), but no
    // more: a peer that keeps sending must not keep the thread from the others.
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        const ssize_t r = recv(p.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (r < 0) {
            Drop(p, std::string("the connection broke (") + std::strerror(errno) + ")");
            return true;
        }
        p.bytes.insert(p.bytes.end(), scratch_.begin(), scratch_.begin() + r);
        held_ += static_cast<size_t>(r);
        const bool ended = r == 0;
        if (p.check)
            p.check(p.bytes.data(), p.bytes.size(), ended, &p.verdict);
        if (p.verdict.refused) {
            Drop(p, p.verdict.why);
            return true;
        }
        if (p.bytes.size() > kMostMessageBytes) {
            Drop(p, "more than " + std::to_string(kMostMessageBytes) + " bytes");
            return true;
        }
        if (held_ > kMostHeldBytes) {
            Drop(p, "the connections waiting hold more than " + std::to_string(kMostHeldBytes) + " bytes");
            return true;
        }
        if (ended) {
            Take(p);
            return true;
        }
    }
    return false;
}

void PendingReader::AfterFailedPoll(std::vector<Pending>& watched, int error) {
    rlimit limit{};
    if (error == EINVAL && getrlimit(RLIMIT_NOFILE, &limit) == 0 && watched.size() + 1 > limit.rlim_cur) {
        // The descriptor limit was lowered below what is watched: the newest give way.
        const size_t keep = limit.rlim_cur > 1 ? static_cast<size_t>(limit.rlim_cur) - 1 : 0;
        while (watched.size() > keep) {
            Drop(watched.back(), "more connections are being read than this process may wait on (" +
                                     std::to_string(limit.rlim_cur) + " descriptors)");
            watched.pop_back();
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait_for(lock, kPollRetry, [this] { return stopping_; });
}

int PendingReader::Run(CvThread* record) {
    PendingReader& reader = *static_cast<Runner*>(record)->reader;
    std::vector<Pending> watched;
    std::vector<pollfd> polled;
    bool poll_failing = false;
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
                reader.Drop(p, "its descriptor is unknown");
                return true;
            }
            if (now < p.deadline)
                return false;
            reader.Drop(p, "not sent whole within " + std::to_string(ReadDeadline()) + " ms of its accept (" +
                               std::to_string(p.bytes.size()) + " bytes came)");
            return true;
        });
        polled.assign(1, pollfd{reader.wake_fds_[0], POLLIN, 0});
        auto next = now + std::chrono::hours(1);
        for (const Pending& p : watched) {
            polled.push_back(pollfd{p.fd, POLLIN, 0});
            next = std::min(next, p.deadline);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        if (Poll(polled, static_cast<int>(std::clamp<int64_t>(wait, 0, 1000))) < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            // Never a deaf link: the connections stay watched, and the wait is tried again.
            if (!poll_failing)
                CvDebugLog(("CvConnection: waiting for the connections being read failed (" +
                            std::string(std::strerror(error)) + "); trying again\n")
                               .c_str());
            poll_failing = true;
            reader.AfterFailedPoll(watched, error);
            continue;
        }
        poll_failing = false;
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
    for (Pending& p : watched)
        reader.Drop(p, "the endpoint stopped before it was read whole");
    return 0;
}

void ConnectionSetReadDeadlineForTesting(int ms) {
    g_read_deadline_ms.store(ms > 0 ? ms : 0);
}

void ConnectionSetMostWaitingForTesting(size_t count) {
    g_most_waiting.store(count);
}

void ConnectionFailNextPollForTesting(int error) {
    g_failing_poll.store(error);
}
