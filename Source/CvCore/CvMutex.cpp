#include "CvMutex.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <unistd.h>

// Levels at or above this only count; below the slow level each lock and unlock pauses.
static constexpr int kCountingLevel = 500;
static constexpr int kSlowLevel = 5;

struct CvMutexHandle {
    int depth = 0;  // nested locks beyond the first by the owning thread
    CvMutex* owner_mutex = nullptr;
    std::mutex system;
};

uint32_t CvCurrentThreadId() {
    const uint32_t id = static_cast<uint32_t>(gettid());
    return id == 0 ? 0x42424242u : id;
}

CvMutex::CvMutex(int level) : handle_(std::make_unique<CvMutexHandle>()), level_(level) {
    handle_->owner_mutex = this;
}

CvMutex::~CvMutex() = default;

static void SlowLevelPause(int level) {
    if (level < kSlowLevel)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int CvMutex::Lock() {
    ++balance_;
    if (level_ >= kCountingLevel)
        return 1;
    const uint32_t self = CvCurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++handle_->depth;
        return 1;
    }
    try {
        handle_->system.lock();
    } catch (...) {  // the wait failed; the mutex stays as it was
        --balance_;
        return 0;
    }
    owner_.store(self, std::memory_order_relaxed);
    SlowLevelPause(level_);
    return 1;
}

int CvMutex::Unlock() {
    if (level_ >= kCountingLevel) {
        --balance_;
        return 1;
    }
    // A release by a thread that does not own the mutex is refused, as the system would.
    if (owner_.load(std::memory_order_relaxed) != CvCurrentThreadId())
        return 0;
    --balance_;
    if (handle_->depth > 0) {
        --handle_->depth;
        return 1;
    }
    owner_.store(0, std::memory_order_relaxed);
    handle_->system.unlock();
    SlowLevelPause(level_);
    return 1;
}
