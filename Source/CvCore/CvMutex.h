// Recursive mutex owned by thread id. Its level selects the behaviour: 500 and above only counts
// lock calls and never blocks; below 5 each lock and unlock is followed by a 1 ms pause; every
// mutex of this code base uses level 10.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

/// The calling thread's system id; never 0 (an id of 0 would read as "unowned" and is reported as
/// 0x42424242).
uint32_t CvCurrentThreadId();

struct CvMutexHandle;

class CvMutex {
public:
    explicit CvMutex(int level);
    ~CvMutex();
    CvMutex(const CvMutex&) = delete;
    CvMutex& operator=(const CvMutex&) = delete;

    /// 1 when the calling thread holds the mutex afterwards (at once when it already owns it, after
    /// waiting without time limit otherwise); 0 when the wait failed. Level 500 and above: 1 at once.
    int Lock();
    /// Gives back one lock of the owning thread: the mutex is released after as many unlocks as
    /// locks. 0 when the calling thread does not own the mutex (nothing changes then).
    int Unlock();

    int Level() const { return level_; }
    /// Lock calls minus unlock calls so far, at any level.
    int LockBalance() const { return balance_.load(); }
    /// Thread id of the owner, 0 when unowned (always 0 at level 500 and above).
    uint32_t Owner() const { return owner_.load(); }

private:
    std::unique_ptr<CvMutexHandle> handle_;
    int level_;
    std::atomic<int> balance_{0};
    // Written only by the thread that holds the system mutex; other threads only compare it with
    // their own id, so relaxed ordering is enough. Atomic so the reads are not data races.
    std::atomic<uint32_t> owner_{0};
};

/// Holds a CvMutex for the lifetime of the scope.
class CvMutexLocker {
public:
    explicit CvMutexLocker(CvMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~CvMutexLocker() { mutex_.Unlock(); }
    CvMutexLocker(const CvMutexLocker&) = delete;
    CvMutexLocker& operator=(const CvMutexLocker&) = delete;

private:
    CvMutex& mutex_;
};
