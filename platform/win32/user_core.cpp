// The lock, handle values, thread states and small shared helpers of the user-interface stand-in.
#include "ui_internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "text_internal.h"

namespace win32 {

std::mutex& UiMutex() {
    static std::mutex* m = new std::mutex;  // used from thread exits after static destructors ran
    return *m;
}

uintptr_t NewHandleValue(HandleKind kind) {
    static uintptr_t next = 1;  // guarded by UiMutex; one counter for the whole process
    // Builds a process-unique value from 0x100000 plus the counter shifted left four bits plus the
    // kind, so the first handle is 0x100010 plus its kind and the second 0x100020 plus its kind.
    uintptr_t value = 0x100000 + ((next++) << 4) + static_cast<uintptr_t>(kind);
    // A window handle names its process too, so that another process can tell whose window it is.
    if (kind == HandleKind::kWindow)
        value = (value & 0xFFFFFFFFu) | (static_cast<uintptr_t>(static_cast<uint32_t>(::getpid())) << 32);
    return value;
}

// Milliseconds of the steady clock truncated to 32 bits, so the value wraps; the unsigned
// difference of two ticks stays correct across a wrap while it is below 2^32 ms.
DWORD TickNow() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<DWORD>(ms.count());
}

// The kernel thread id; on Linux the main thread's id equals the process id, which ThreadHolder
// relies on.
static DWORD OsThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

std::map<uintptr_t, std::unique_ptr<Window>>& Windows() {
    // Every window of this process keyed by its handle value; the map owns the Window objects and,
    // like UiMutex, is never freed.
    static auto* windows = new std::map<uintptr_t, std::unique_ptr<Window>>;
    return *windows;
}

Window* FindWindowLocked(HWND hwnd) {
    auto& all = Windows();
    auto it = all.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == all.end() ? nullptr : it->second.get();
}

Window& DesktopLocked() {
    // Created once on first use and entered in Windows() like any other window, so
    // FindWindowLocked finds the desktop too.
    static Window* desktop = [] {
        auto w = std::make_unique<Window>();
        w->handle = reinterpret_cast<HWND>(NewHandleValue(HandleKind::kWindow));
        w->style = WS_VISIBLE | WS_CLIPCHILDREN;
        Window* raw = w.get();
        Windows().emplace(reinterpret_cast<uintptr_t>(raw->handle), std::move(w));
        return raw;
    }();
    return *desktop;
}

// ---- Threads -------------------------------------------------------------------------------------

static std::map<DWORD, std::shared_ptr<ThreadState>>& Threads() {
    static auto* threads = new std::map<DWORD, std::shared_ptr<ThreadState>>;
    return *threads;
}

namespace {

// Ends the thread's part in the user interface when the thread ends: its windows are destroyed
// (except on the process's main thread, which is ending the process anyway), and messages that
// other threads sent to it complete with 0.
struct ThreadHolder {
    std::shared_ptr<ThreadState> state;
    ~ThreadHolder() {
        if (!state)
            return;
        // Windows are destroyed before UiMutex is taken here.
        if (state->id != static_cast<DWORD>(::getpid()))
            DestroyThreadWindows(state->id);
        UiLock lock(UiMutex());
        // The state may live on through other shared_ptr holders; alive being false makes
        // FindThreadLocked skip it.
        state->alive = false;
        state->timers.clear();
        state->hooks.clear();
        // Each message waiting on this thread is marked done and its sender woken, so no sender
        // stays blocked on a thread that has ended.
        for (auto& item : state->sent) {
            item->done = true;
            if (ThreadState* s = FindThreadLocked(item->sender))
                s->wake.notify_all();
        }
        state->sent.clear();
        Threads().erase(state->id);
    }
};

// Its destructor runs at thread exit and does nothing for a thread that never got a state.
thread_local ThreadHolder t_holder;

}  // namespace

ThreadState& CurrentThreadLocked() {
    // Created lazily on the thread's first call and registered under its OS thread id.
    if (!t_holder.state) {
        auto state = std::make_shared<ThreadState>();
        state->id = OsThreadId();
        Threads()[state->id] = state;
        t_holder.state = state;
    }
    return *t_holder.state;
}

DWORD CurrentThreadIdLocked() {
    return CurrentThreadLocked().id;
}

ThreadState* FindThreadLocked(DWORD id) {
    auto& threads = Threads();
    auto it = threads.find(id);
    // Null both for unknown ids and for threads that have ended.
    if (it == threads.end() || !it->second->alive)
        return nullptr;
    return it->second.get();
}

void WakeThreadLocked(DWORD thread) {
    if (ThreadState* t = FindThreadLocked(thread))
        t->wake.notify_all();
}

// ---- Text ----------------------------------------------------------------------------------------

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    // Lengths must match first since the comparison is unit by unit; UpperCase runs only where two
    // units differ.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperCase(a[i]) != UpperCase(b[i]))
            return false;
    return true;
}

DisplayBackend* CurrentDisplayBackend() {
    // Always returns null, so callers get no display backend from here.
    return nullptr;
}

}  // namespace win32

using namespace win32;

DWORD GetCurrentThreadId() {
    UiLock lock(UiMutex());
    return CurrentThreadIdLocked();
}

// ---- Rectangles ----------------------------------------------------------------------------------

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT dst, const RECT* src) {
    if (!dst || !src)
        return FALSE;
    *dst = *src;
    return TRUE;
}

BOOL IsRectEmpty(const RECT* rect) {
    // A null pointer counts as empty.
    return !rect || RectEmpty(*rect);
}

BOOL EqualRect(const RECT* a, const RECT* b) {
    if (!a || !b)
        return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* rect, POINT pt) {
    // Half-open: with {0,0,10,10}, (9,9) is inside but (10,5) and (5,10) are not; a null rect
    // contains nothing.
    return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    // Negative amounts shrink the rectangle; nothing clamps the result.
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    *dst = IntersectRects(*a, *b);
    // dst is written even when the intersection is empty, and then FALSE is returned.
    return !RectEmpty(*dst);
}

BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    // An empty input is ignored: an empty rect united with {1,1,5,5} gives {1,1,5,5}; two empty
    // inputs give the all-zero rect and FALSE.
    if (RectEmpty(*a)) {
        *dst = RectEmpty(*b) ? RECT{0, 0, 0, 0} : *b;
        return !RectEmpty(*dst);
    }
    if (RectEmpty(*b)) {
        *dst = *a;
        return TRUE;
    }
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    return TRUE;
}
