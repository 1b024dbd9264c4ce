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

ox_WAITCURSOR::ox_WAITCURSOR() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}

ox_WAITCURSOR::~ox_WAITCURSOR() { SetCursor(previous_); }

BITMAPINFO* InitMonoBitmapInfo(ox_MONOBITMAPINFO* info, int size) {
    BITMAPINFOHEADER& h = info->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = size;
    h.biHeight = size;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biCompression = BI_RGB;
    h.biSizeImage = 0;
    h.biXPelsPerMeter = 300;
    h.biYPelsPerMeter = 300;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    info->bmiColors[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    return reinterpret_cast<BITMAPINFO*>(info);
}
