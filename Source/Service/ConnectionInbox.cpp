#include "ConnectionInbox_internal.h"
#include "Connection_internal.h"

#include "CvCommon.h"
#include "CvIOSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What a connection's bytes may cost before its message is handled. A peer sends each message on a
// connection of its own and ends it once the message was taken, so the end of the stream marks
// the end of the message; nothing of it is handled before then.
constexpr size_t kMostMessageBytes = 4 * 1024 * 1024;
// Bytes all connections being read or waiting for their turn hold at most; a connection whose
// bytes would go beyond is dropped.
constexpr size_t kMostHeldBytes = 64 * 1024 * 1024;
constexpr size_t kReadPiece = 256 * 1024;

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

}  // namespace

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

PendingReader::PendingReader(TurnKeeper& keeper, std::atomic<size_t>& held)
    : keeper_(keeper), held_(held), scratch_(kReadPiece) {}

namespace {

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

}  // namespace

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

void ConnectionSetReadDeadlineForTesting(int ms) {
    g_read_deadline_ms.store(ms > 0 ? ms : 0);
}
