// The reading side of a connection endpoint: every accepted connection is read whole on one thread
// (PendingReader), and its message is handed to the receive callback in its turn, the order of
// acceptance, on another (TurnKeeper).
//
// A sender learns from the end of the connection whether its message was taken: the reader ends
// its side of a connection only once the message was read whole, passed the message check and was
// handed to its turn, and the turn runs only once that end went out. Every connection it does not
// take (dropped, refused, or still being read when the endpoint stops) it closes with a reset. A
// sender that gives up waiting resets the connection too: a message whose connection was reset
// before its end went out is dropped, however whole, since its sender was told it was not taken.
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
#include <thread>
#include <vector>

inline constexpr int kStreamByteOrder = 1;  // big-endian

/// Connections being read at most (512 unless a test changed it); one accepted beyond is dropped at
/// once. Messages read whole and waiting for their turn count toward the bound in bytes only.
size_t MostWaiting();
/// How long a quit, or a receive callback being replaced, waits for the turns already taken to run
/// (10 s unless a test changed it).
std::chrono::milliseconds QuitWait();
/// How often a quit past its wait says which handler it still waits for (a minute unless a test
/// changed it).
std::chrono::milliseconds StillWaitingRepeat();

// Runs the receive callback of every message read whole, one at a time and in the order the
// connections were accepted (their turns). A peer opens its next connection only once the last was
// taken, so that order is the order it sent its messages in: an export's raise is handled before
// its document, a request before the next change. A turn whose connection was dropped ends at once.
// One thread, whatever the number of connections waiting.
class TurnKeeper {
public:
    TurnKeeper() = default;
    TurnKeeper(const TurnKeeper&) = delete;
    TurnKeeper& operator=(const TurnKeeper&) = delete;
    ~TurnKeeper() { Stop(); }

    /// The next turn, in the order of acceptance (the janitor thread alone takes turns).
    uint64_t TakeTurn() { return taken_++; }
    /// Turns taken so far.
    uint64_t Taken() const { return taken_.load(); }
    /// The turn's message, read whole; null when its connection was dropped (its turn is then over).
    /// A message handed `held` waits, in its turn too, until Release lets it run (or a later Hand
    /// of the turn replaces it). `from` names where it came from, for a line should it never run.
    /// True when the message is the keeper's now; false (the message deleted) when its turn will
    /// not come: the keeper stopped, or a finish gave the turn up.
    bool Hand(uint64_t turn, std::unique_ptr<CvIO> message, ConnectionReceiveCallback callback, void* user,
              std::string from, bool held);
    /// Lets a message handed held run in its turn.
    void Release(uint64_t turn);
    /// Runs the turns before `end` (whose messages may still come), waiting up to `most` for them;
    /// the turns that have not run by then are given up, each message named in one line of the
    /// debug log, and the callback running is let finish, with a line naming it and since when it
    /// runs then and every StillWaitingRepeat after. Returns at once on the keeper's own thread (a
    /// callback cannot wait for itself). While a quit waits (`quitting`), a SIGTERM or SIGINT the
    /// host left to the default action ends the process at once, naming what is left unhandled on
    /// standard error and removing the shared memory this process is the last to hold; the waiting
    /// line offers the signals taken so.
    void FinishBefore(uint64_t end, std::chrono::milliseconds most, bool quitting = false);
    /// The lines a signal (its name) that ends the process during a quit leaves: the handler
    /// running and each message whose turn has not come, one line each.
    std::string LeftUnhandled(const char* signal);
    /// Runs the turns taken so far as FinishBefore does (QuitWait at most), then ends the thread.
    void Stop();

private:
    struct Ready {
        std::unique_ptr<CvIO> message;
        ConnectionReceiveCallback callback = nullptr;
        void* user = nullptr;
        std::string from;
        bool held = false;
        // The last turn the entry stands for: its own, or, without a message, the last of a run of
        // dropped turns that begins with it.
        uint64_t last = 0;
    };
    struct Runner : CvThread {
        ~Runner() override { Wait(); }
        TurnKeeper* keeper = nullptr;
    };
    static int Run(CvThread* record);
    // The turn to run now, when there is one (under the mutex).
    std::map<uint64_t, Ready>::iterator Runnable();

    std::atomic<uint64_t> taken_{0};
    std::mutex mutex_;
    std::condition_variable wake_;     // for the runner: a turn came, or the keeper stops
    std::condition_variable settled_;  // for a finish: a turn ran or was given up
    std::map<uint64_t, Ready> ready_;  // by (first) turn
    uint64_t next_ = 0;                // the turn to run next
    uint64_t given_up_ = 0;            // turns before this one that have not run never will
    bool running_ = false;             // a callback runs (its turn is next_ - 1)
    std::string running_from_;         // where its message came from
    std::chrono::system_clock::time_point running_since_;  // when it began
    bool stopping_ = false;
    std::thread::id runner_id_;
    std::unique_ptr<Runner> runner_;
};

// Reads every accepted connection until its peer ends it, on one thread that waits on all of them
// at once, so that a stalled or slow peer costs no thread of its own and holds up nobody else's
// read. Each connection has until its deadline, counted from its accept (time this process did not
// run, stopped or starved, is not counted: it is not the sender's), and a bound in bytes (and
// whatever the message check sets); one that breaks, runs out of time or goes past a bound is
// dropped with one line in the debug log and a reset, and its turn ends at once.
class PendingReader {
public:
    /// held counts the bytes read and not yet handled; it outlives the reader and the keeper.
    PendingReader(TurnKeeper& keeper, std::atomic<size_t>& held);
    PendingReader(const PendingReader&) = delete;
    PendingReader& operator=(const PendingReader&) = delete;
    ~PendingReader() { Stop(); }

    void Add(std::unique_ptr<CvIO> stream, uint64_t turn, ConnectionReceiveCallback callback, void* user,
             ConnectionMessageCheck check);
    /// Resets a connection given no turn (not taken) at once, with its line.
    void Refuse(std::unique_ptr<CvIO> stream, const std::string& why);
    /// Connections added and not yet taken or dropped.
    size_t Reading() const { return reading_.load(); }
    /// Drops every connection not read whole yet and ends the thread; unless for_good, the next Add
    /// starts it again.
    void Stop(bool for_good = true);

    struct Pending {
        std::unique_ptr<CvIO> stream;
        int fd = -1;
        uint64_t turn = 0;
        std::chrono::steady_clock::time_point accepted;
        std::chrono::steady_clock::time_point deadline;  // later by the time this process did not run
        std::chrono::milliseconds unseen{0};             // that time
        bool counted = false;                            // in reading_
        std::string address;  // the peer's, as the accept gave it, for the log
        std::vector<uint8_t> bytes;
        ConnectionReceiveCallback callback = nullptr;
        void* user = nullptr;
        ConnectionMessageCheck check = nullptr;
        ConnectionMessageVerdict verdict;  // the check's, kept from one read to the next
    };

private:
    struct Runner : CvThread {
        ~Runner() override { Wait(); }
        PendingReader* reader = nullptr;
    };
    static int Run(CvThread* record);
    // Reads what one wake-up brought (at most `reads` reads): true when the connection is settled
    // (taken or dropped).
    bool ReadSome(Pending& p, int reads);
    // Hands the message read whole to its turn and ends our side, which tells the sender; the turn
    // may run once that end went out while the connection was still whole.
    void Take(Pending& p);
    // Resets the connection with its line; Drop ends its turn as well.
    void Reset(Pending& p, const std::string& why);
    void Drop(Pending& p, const std::string& why);
    // The connection is no longer being read.
    void Settled(Pending& p);
    // The poll of every connection failed: drops the newest when there are more than this process
    // may wait on, else waits a little (or until Stop) before the next try.
    void AfterFailedPoll(std::vector<Pending>& watched, int error);
    void Wake();

    TurnKeeper& keeper_;
    std::atomic<size_t>& held_;
    std::atomic<size_t> reading_{0};
    std::vector<uint8_t> scratch_;  // what one read takes in
    std::mutex mutex_;
    std::condition_variable stopped_;  // for a pause after a failed poll
    std::vector<Pending> added_;       // from the janitor thread, not yet watched
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};
    std::unique_ptr<Runner> runner_;
};
