// Record of a worker thread with a cooperative stop request. The thread runs an entry function that
// takes the record; the owner learns that it has finished from IsRunning and asks it to finish with
// RequestStop, which the entry function polls.
//
// Records that carry data for their thread derive from CvThread and keep it in typed members (the
// stream a connection thread serves, its owner); the entry function casts the record back:
//
//     struct StreamThread : CvThread { std::unique_ptr<CvIO> stream; Endpoint* owner = nullptr; };
//     static int Serve(CvThread* t) { auto* self = static_cast<StreamThread*>(t); ... }
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

/// Blocks the signals a user ends a process with (SIGTERM and SIGINT) on the calling thread for
/// its lifetime and then puts the thread's mask back as it was. A thread started meanwhile begins
/// with them blocked. Threads of this library never take them (CvThread::Start and the launcher's
/// reaper start theirs so): they reach the host's threads as the host set them, except while a
/// quit waits for a handler that does not return (TurnKeeper::Stop), which takes them itself.
class CvBlockQuitSignals {
public:
    CvBlockQuitSignals();
    ~CvBlockQuitSignals();
    CvBlockQuitSignals(const CvBlockQuitSignals&) = delete;
    CvBlockQuitSignals& operator=(const CvBlockQuitSignals&) = delete;
    /// SIGTERM and SIGINT.
    static sigset_t Signals();

private:
    sigset_t before_;
};

class CvThread {
public:
    using EntryFunction = int (*)(CvThread* record);

    CvThread() = default;
    /// Waits for a running thread to end (see Wait). A thread must not destroy its own record.
    virtual ~CvThread();
    CvThread(const CvThread&) = delete;
    CvThread& operator=(const CvThread&) = delete;

    /// Sets the running flag and starts a thread that calls entry(this), stores its result as the
    /// exit code and clears the running flag. The thread begins with SIGTERM and SIGINT blocked
    /// (CvBlockQuitSignals). Returns 1; 0 (nothing started) when the record's
    /// previous thread still runs or entry is null. Ends the process through CvFatalError
    /// ("Couldn't create thread\n") when the system cannot create a thread.
    int Start(EntryFunction entry);
    /// 1 from Start until the entry function has returned, else 0.
    int IsRunning() const { return running_.load(std::memory_order_acquire); }
    /// Sets the stop request, which stays set; returns 1.
    int RequestStop();
    /// 1 once RequestStop was called.
    int StopRequested() const { return stop_.load(std::memory_order_acquire); }
    /// The entry function's result, valid once IsRunning is 0 after a Start; 0 before.
    int ExitCode() const { return exit_code_.load(std::memory_order_acquire); }
    /// Waits without time limit until the thread started last has ended; returns at once when none
    /// runs or when called from that thread itself. A record's members must outlive its thread:
    /// a derived record whose thread uses its members calls Wait first in its own destructor (the
    /// base destructor runs after those members are gone), or is deleted only once IsRunning is 0.
    void Wait();

private:
    void Run();

    std::atomic<int> stop_{0};
    std::atomic<int> running_{0};
    EntryFunction entry_ = nullptr;
    std::atomic<int> exit_code_{0};
    std::thread thread_;
};
