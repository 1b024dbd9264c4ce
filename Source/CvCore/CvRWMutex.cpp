/*
 * Reader-writer locking built from one inner mutex and a condition variable. readers_ counts read
 * locks per thread id, and writer_ names the write holder. Every waiter rechecks its condition
 * after each notification, which is sent when a thread's last read lock or the write lock is
 * released.
 */
#include "CvRWMutex.h"

#include "CvCommon.h"
#include "CvMutex.h"

CvRWMutex::~CvRWMutex() {
    CvAssert(__LINE__, "Source/CvCore/CvRWMutex", readers_.empty() ? 1 : 0, 5,
             "RWMutex being destroyed, but some thread(s) still have it read locked.", "CvCore");
}

int CvRWMutex::ReadLock() {
    const uint32_t self = CvCurrentThreadId();
    std::unique_lock<std::mutex> lock(state_);
    // The writer's own thread passes this check, so it may take read locks while it writes.
    changed_.wait(lock, [&] { return writer_ == 0 || writer_ == self; });
    ++readers_[self];
    return 1;
}

int CvRWMutex::ReadUnlock() {
    const uint32_t self = CvCurrentThreadId();
    std::lock_guard<std::mutex> lock(state_);
    auto it = readers_.find(self);
    if (it == readers_.end())
        return 0;
    if (--it->second == 0) {
        readers_.erase(it);
        // Only a thread's count reaching zero can let a waiting writer proceed, so that is the
        // only time waiters are notified.
        changed_.notify_all();
    }
    return 1;
}

int CvRWMutex::WriteLock() {
    const uint32_t self = CvCurrentThreadId();
    std::unique_lock<std::mutex> lock(state_);
    if (writer_ == self) {
        ++write_depth_;
        return 1;
    }
    if (readers_.count(self))
        return 0;
    changed_.wait(lock, [&] { return writer_ == 0 && readers_.empty(); });
    writer_ = self;
    // write_depth_ counts the nested write locks beyond the first, so unlocks must match locks one
    // for one.
    write_depth_ = 0;
    return 1;
}

int CvRWMutex::WriteUnlock() {
    std::lock_guard<std::mutex> lock(state_);
    if (writer_ != CvCurrentThreadId())
        return 0;
    if (write_depth_ > 0) {
        --write_depth_;
        return 1;
    }
    writer_ = 0;
    changed_.notify_all();
    return 1;
}

int CvRWMutex::ReaderCount() const {
    std::lock_guard<std::mutex> lock(state_);
    return static_cast<int>(readers_.size());
}

CvRWMutexOwner::CvRWMutexOwner(const char* /*name*/) : mutex_(std::make_unique<CvRWMutex>()) {}

CvRWMutexOwner::~CvRWMutexOwner() = default;
