// The engine's one animation driver: the 3D views that keep spinning after a flick and the play
// bars that play a scene's animation, advanced by a worker thread every 5 milliseconds. Its lock is
// the animation lock (OxAnimationLock) that camera moves and scene-time changes take.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class Ox_View3d;
class Ox_Window;
class OxAnimatedBar;

class TAnimationThread {
public:
    TAnimationThread() = default;
    /// Stops the worker.
    ~TAnimationThread();
    TAnimationThread(const TAnimationThread&) = delete;
    TAnimationThread& operator=(const TAnimationThread&) = delete;

    /// Lists the view and starts the worker when it is not running.
    void AddView(Ox_View3d* view);
    /// Unlists the view; once this returns the worker never steps it again. The worker stops
    /// when nothing is left.
    void RemoveView(Ox_View3d* view);
    /// The same for play bars; AddPlayBar answers HasWork.
    int AddPlayBar(OxAnimatedBar* bar);
    void RemovePlayBar(OxAnimatedBar* bar);
    /// 1 when either list has an item.
    int HasWork();
    /// Starts the worker when none runs and there is work.
    void Start();
    /// Stop when there is no work; answers HasWork.
    int StopIfIdle();
    /// Ends the worker cooperatively and waits for it (unless called on the worker itself). No item
    /// is stepped after this returns. Safe while the caller holds the animation lock.
    void Stop();

    /// The animation lock: recursive for its owner.
    void Lock(int enter);
    /// One pass of the worker: every listed view not busy in its window procedure is asked for a
    /// step, then every bar whose view is absent or not busy ticks. Runs under the animation lock;
    /// answers how many items it stepped.
    int Step();

    /// The 3D views alive now: the worker looks a bar's view up here before it reads its busy flag.
    void ViewCreated(Ox_View3d* view);
    void ViewDestroyed(Ox_View3d* view);

    /// A worker thread exists and has not ended.
    [[nodiscard]] bool Running() const { return running_.load(); }
    /// Workers started so far.
    [[nodiscard]] int StartCount() const { return starts_.load(); }

private:
    void Run();
    [[nodiscard]] bool HasWorkLocked() const { return !views_.empty() || !bars_.empty(); }
    [[nodiscard]] Ox_View3d* LiveView(Ox_Window* window) const;
    void JoinWorker();

    std::recursive_mutex lock_;               // the animation lock
    std::vector<Ox_View3d*> views_;           // not owned; under lock_
    std::vector<OxAnimatedBar*> bars_;        // not owned; under lock_
    std::vector<Ox_View3d*> liveViews_;       // not owned; under lock_
    std::mutex wakeMutex_;                    // the worker's wait
    std::condition_variable wake_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> starts_{0};
    std::mutex workerMutex_;                  // guards worker_ between the threads that start and stop it
    std::thread worker_;
};

/// The engine's animation thread; null before start-up and after shut-down.
[[nodiscard]] TAnimationThread* OxAnimationThread();
/// Makes and destroys the engine's animation thread (the start-up and shut-down steps).
void OxCreateAnimationThread();
void OxDestroyAnimationThread();
/// Installs the start-up steps, the animation lock and the play bars' link to the thread.
void OxInstallAnimationThreadHooks();
