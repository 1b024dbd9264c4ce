#include "ox_animthread.h"

#include <algorithm>
#include <chrono>

#include "ox_animation.h"
#include "ox_animation_link.h"
#include "ox_animlock.h"
#include "ox_shell.h"
#include "ox_view3d.h"

namespace {

// The fastest step; the real rate is bounded by the time each pass takes.
constexpr auto kStepInterval = std::chrono::milliseconds(5);
// How often the worker tries again for an animation lock another thread holds.
constexpr auto kLockRetry = std::chrono::milliseconds(1);

std::atomic<TAnimationThread*> g_thread{nullptr};

template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

template <typename T>
void Erase(std::vector<T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TAnimationThread::~TAnimationThread() { Stop(); }

void TAnimationThread::AddView(Ox_View3d* view) {
    {
        std::lock_guard guard(lock_);
        if (!Contains(views_, view))
            views_.push_back(view);
    }
    Start();
    StopIfIdle();
}

void TAnimationThread::RemoveView(Ox_View3d* view) {
    {
        std::lock_guard guard(lock_);
        Erase(views_, view);
    }
    StopIfIdle();
}

int TAnimationThread::AddPlayBar(OxAnimatedBar* bar) {
    {
        std::lock_guard guard(lock_);
        if (!Contains(bars_, bar))
            bars_.push_back(bar);
    }
    Start();
    return StopIfIdle();
}

void TAnimationThread::RemovePlayBar(OxAnimatedBar* bar) {
    {
        std::lock_guard guard(lock_);
        Erase(bars_, bar);
    }
    StopIfIdle();
}

int TAnimationThread::HasWork() {
    std::lock_guard guard(lock_);
    return HasWorkLocked() ? 1 : 0;
}

void TAnimationThread::Start() {
    if (!HasWork())
        return;
    std::lock_guard guard(workerMutex_);
    if (worker_.joinable()) {
        if (running_.load() && !stopRequested_.load())
            return;
        // A worker that ended on its own or was asked to: it holds nothing, so wait for it here.
        if (worker_.get_id() == std::this_thread::get_id())
            return;
        stopRequested_.store(true);
        wake_.notify_all();
        worker_.join();
    }
    stopRequested_.store(false);
    running_.store(true);
    starts_.fetch_add(1);
    worker_ = std::thread(&TAnimationThread::Run, this);
}

int TAnimationThread::StopIfIdle() {
    if (HasWork())
        return 1;
    Stop();
    return 0;
}

void TAnimationThread::Stop() {
    {
        std::lock_guard wait(wakeMutex_);
        stopRequested_.store(true);
    }
    wake_.notify_all();
    JoinWorker();
}

void TAnimationThread::JoinWorker() {
    std::thread worker;
    {
        std::lock_guard guard(workerMutex_);
        // The worker stopping itself (a bar removed from its own tick) ends after this pass.
        if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id())
            return;
        worker = std::move(worker_);
    }
    worker.join();
}

void TAnimationThread::Lock(int enter) {
    if (enter)
        lock_.lock();
    else
        lock_.unlock();
}

Ox_View3d* TAnimationThread::LiveView(Ox_Window* window) const {
    if (!window)
        return nullptr;
    for (Ox_View3d* view : liveViews_)
        if (static_cast<Ox_Window*>(view) == window)
            return view;
    return nullptr;
}

int TAnimationThread::Step() {
    std::lock_guard guard(lock_);
    int stepped = 0;
    // A step may add or remove items (on this thread, through the recursive lock): walk a copy
    // and skip what left meanwhile.
    const std::vector<Ox_View3d*> views = views_;
    for (Ox_View3d* view : views)
        if (Contains(views_, view) && !view->Busy()) {
            view->RequestAnimationStep();
            ++stepped;
        }
    const std::vector<OxAnimatedBar*> bars = bars_;
    for (OxAnimatedBar* bar : bars) {
        if (!Contains(bars_, bar))
            continue;
        Ox_View3d* view = LiveView(bar->AnimationView());
        if (view && view->Busy())
            continue;
        bar->AnimationTick();
        ++stepped;
    }
    return stepped;
}

void TAnimationThread::ViewCreated(Ox_View3d* view) {
    std::lock_guard guard(lock_);
    if (!Contains(liveViews_, view))
        liveViews_.push_back(view);
}

void TAnimationThread::ViewDestroyed(Ox_View3d* view) {
    {
        std::lock_guard guard(lock_);
        Erase(liveViews_, view);
        Erase(views_, view);
    }
    StopIfIdle();
}

void TAnimationThread::Run() {
    for (;;) {
        {
            std::unique_lock wait(wakeMutex_);
            if (wake_.wait_for(wait, kStepInterval, [this] { return stopRequested_.load(); }))
                break;
        }
        // Never wait for the lock past a stop request: the thread that stops the worker may hold it.
        bool locked = lock_.try_lock();
        while (!locked) {
            std::unique_lock wait(wakeMutex_);
            if (wake_.wait_for(wait, kLockRetry, [this] { return stopRequested_.load(); }))
                break;
            wait.unlock();
            locked = lock_.try_lock();
        }
        if (!locked)
            break;
        const bool go = !stopRequested_.load() && HasWorkLocked();
        // Marked ended while the lock is held: an item added right after starts a new worker.
        if (go)
            Step();
        else
            running_.store(false);
        lock_.unlock();
        if (!go)
            return;
    }
    running_.store(false);
}

TAnimationThread* OxAnimationThread() { return g_thread.load(); }

void OxCreateAnimationThread() {
    if (!g_thread.load())
        g_thread.store(new TAnimationThread);
}

void OxDestroyAnimationThread() { delete g_thread.exchange(nullptr); }

void OxInstallAnimationThreadHooks() {
    OxSetEngineHook(OxEngineHook::kCreateAnimationThread, OxCreateAnimationThread);
    OxSetEngineHook(OxEngineHook::kDestroyAnimationThread, OxDestroyAnimationThread);
    OxSetAnimationLockHook([](int enter) {
        if (TAnimationThread* thread = OxAnimationThread())
            thread->Lock(enter);
    });
    static const OxAnimationThreadLink link = {
        [](OxAnimatedBar* bar) {
            TAnimationThread* thread = OxAnimationThread();
            return thread ? thread->AddPlayBar(bar) : 0;
        },
        [](OxAnimatedBar* bar) {
            if (TAnimationThread* thread = OxAnimationThread())
                thread->RemovePlayBar(bar);
        },
    };
    OxSetAnimationThreadLink(&link);
}
