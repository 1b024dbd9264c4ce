// The engine's mutual exclusion: a recursive lock owned through a pointer, the three locks that
// live from library load to unload, and the lazily made lock of each file type.
#pragma once

#include <atomic>
#include <mutex>

#include "windows.h"

/// Recursive for the owning thread.
class ox_LOCK {
public:
    ox_LOCK();
    ~ox_LOCK();
    ox_LOCK(const ox_LOCK&) = delete;
    ox_LOCK& operator=(const ox_LOCK&) = delete;

    void Enter();
    void Leave();
    // So that std::lock_guard and std::scoped_lock take it.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex* section_;
};

/// The software renderer's shared raster state and rendering to an image.
extern ox_LOCK OxDriverLock;
/// The outside triangulation library, which is not reentrant.
extern ox_LOCK OxTriangulationLock;
/// The creation of each file type's handler lock.
extern ox_LOCK OxFileTypeLock;

/// A lock made on first use, exactly once however many threads ask at the same time (the handler
/// lock of a file type). One pointer wide.
class ox_LAZYLOCK {
public:
    ox_LAZYLOCK() = default;
    ~ox_LAZYLOCK();
    ox_LAZYLOCK(const ox_LAZYLOCK&) = delete;
    ox_LAZYLOCK& operator=(const ox_LAZYLOCK&) = delete;

    /// The lock, made under OxFileTypeLock when it does not exist yet; null only when no memory.
    ox_LOCK* Get();
    [[nodiscard]] bool Exists() const { return lock_.load(std::memory_order_acquire) != nullptr; }

private:
    std::atomic<ox_LOCK*> lock_{nullptr};
};

/// Shows the hourglass for its lifetime and then restores exactly the cursor that was there.
class ox_WAITCURSOR {
public:
    ox_WAITCURSOR();
    ~ox_WAITCURSOR();
    ox_WAITCURSOR(const ox_WAITCURSOR&) = delete;
    ox_WAITCURSOR& operator=(const ox_WAITCURSOR&) = delete;

private:
    HCURSOR previous_;
};

/// A BITMAPINFO with room for the two palette entries of a 1-bit bitmap.
struct ox_MONOBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[2];
};
static_assert(sizeof(ox_MONOBITMAPINFO) == 48);

/// Fills info for a square 1-bit bitmap of size × size pixels (300 pixels per metre, palette black
/// and white); returns it as the BITMAPINFO the GDI calls take.
BITMAPINFO* InitMonoBitmapInfo(ox_MONOBITMAPINFO* info, int size);
