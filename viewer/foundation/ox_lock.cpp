#include "ox_lock.h"

#include <new>

ox_LOCK::ox_LOCK() : section_(new std::recursive_mutex) {}

ox_LOCK::~ox_LOCK() {
    delete section_;
    section_ = nullptr;
}

void ox_LOCK::Enter() { section_->lock(); }
void ox_LOCK::Leave() { section_->unlock(); }

ox_LOCK OxDriverLock;
ox_LOCK OxTriangulationLock;
ox_LOCK OxFileTypeLock;

ox_LAZYLOCK::~ox_LAZYLOCK() { delete lock_.load(std::memory_order_acquire); }

ox_LOCK* ox_LAZYLOCK::Get() {
    if (ox_LOCK* made = lock_.load(std::memory_order_acquire))
        return made;
    std::lock_guard<ox_LOCK> guard(OxFileTypeLock);
    // A second look under the lock: another thread may have made it meanwhile. The pointer is
    // atomic, so the first look above is a proper acquire and never sees a half-made lock.
    ox_LOCK* made = lock_.load(std::memory_order_relaxed);
    if (!made) {
        made = new (std::nothrow) ox_LOCK;
        lock_.store(made, std::memory_order_release);
    }
    return made;
}
