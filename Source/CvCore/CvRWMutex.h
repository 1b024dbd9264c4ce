// Reader-writer mutex: any number of threads may hold read locks (each counted per thread, so they
// nest), or one thread a write lock (which nests too and lets its holder read-lock as well).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class CvRWMutex {
public:
    CvRWMutex() = default;
    /// Reports "RWMutex being destroyed, but some thread(s) still have it read locked." through
    /// CvAssert when a reader remains.
    ~CvRWMutex();
    CvRWMutex(const CvRWMutex&) = delete;
    CvRWMutex& operator=(const CvRWMutex&) = delete;

    /// Waits while another thread holds the write lock, then counts one more read lock of the
    /// calling thread. Returns 1.
    int ReadLock();
    /// Gives back one read lock of the calling thread; 0 when it holds none.
    int ReadUnlock();
    /// Waits until no other thread holds a read or write lock, then holds the write lock. Returns 1;
    /// 0 at once when the calling thread holds a read lock but not the write lock (two threads
    /// upgrading would wait for each other forever).
    int WriteLock();
    /// Gives back one write lock; 0 when the calling thread does not hold it.
    int WriteUnlock();

    /// Number of threads holding read locks.
    int ReaderCount() const;

private:
    mutable std::mutex state_;
    std::condition_variable changed_;
    std::map<uint32_t, int> readers_;  // thread id -> read locks held
    uint32_t writer_ = 0;              // thread id of the write-lock holder, 0 when none
    int write_depth_ = 0;
};

/// Owns exactly one CvRWMutex for its lifetime.
class CvRWMutexOwner {
public:
    /// The name is not used.
    explicit CvRWMutexOwner(const char* name);
    ~CvRWMutexOwner();
    CvRWMutexOwner(const CvRWMutexOwner&) = delete;
    CvRWMutexOwner& operator=(const CvRWMutexOwner&) = delete;

    CvRWMutex& Mutex() { return *mutex_; }

private:
    std::unique_ptr<CvRWMutex> mutex_;
};
