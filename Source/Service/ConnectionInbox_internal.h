// The reading side of a connection endpoint: every accepted connection is read whole on one thread
// (PendingReader), and its message is handed to the receive callback in its turn, the order of
// acceptance, on another (TurnKeeper).
#pragma once

#include "Connection.h"
#include "CvIO.h"
#include "CvThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr int kStreamByteOrder = 1;  // big-endian
// Connections being read or waiting for their turn at most; one accepted beyond is dropped at once.
inline constexpr size_t kMostWaiting = 512;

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

// Reads every accepted connection until its peer ends it, on one thread that waits on all of them
// at once, so that a stalled or slow peer costs no thread of its own and holds up nobody else's
// read. Each connection has until its deadline, counted from its accept, and a bound in bytes
// (and whatever the message check sets); one that breaks, runs out of time or goes past a bound is
// dropped with one line in the debug log, and its turn ends at once.
class PendingReader {
public:
    /// held counts the bytes read and not yet handled; it outlives the reader and the keeper.
    PendingReader(TurnKeeper& keeper, std::atomic<size_t>& held);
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
    std::vector<uint8_t> scratch_;  // what one read takes in
    std::mutex mutex_;
    std::vector<Pending> added_;  // from the janitor thread, not yet watched
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};
    std::unique_ptr<Runner> runner_;
};
