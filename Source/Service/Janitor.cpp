#include "Janitor.h"
#include "Janitor_internal.h"

#include "CvCommon.h"
#include "CvMutex.h"
#include "CvThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kMinimumPeriodMs = 5;
constexpr int kLongestSleepMs = 100;
constexpr int kMostPasses = 10;
constexpr int kShutdownStepMs = 25;
constexpr int kRemovalPollMs = 50;

struct Task {
    JanitorCallback callback;
    void* user;
    uint32_t last_run;  // CvMilliseconds
    int period;
};

struct Removal {
    JanitorCallback callback;
    void* user;
};

struct JanitorState;

struct JanitorThread : CvThread {
    JanitorState* state = nullptr;
};

struct JanitorState {
    // Lock order: tasks before queue. Callers that add or remove take only the queue mutex.
    CvMutex tasks_mutex{10};
    CvMutex queue_mutex{10};
    std::vector<Task> active;  // changed only by the janitor thread, under tasks_mutex
    std::vector<Task> additions;
    std::vector<Removal> removals;
    std::atomic<uint32_t> thread_id{0};
    std::mutex sleep_mutex;  // lets a shutdown cut the sleep short
    std::condition_variable wake;
    JanitorThread thread;
};

std::mutex g_life;  // guards g_janitor and g_retired
std::shared_ptr<JanitorState> g_janitor;
// A janitor shut down from its own thread cannot wait for itself; it is collected later.
std::shared_ptr<JanitorState> g_retired;
std::atomic<int> g_shutdown_wait_ms{5000};
std::atomic<uint64_t> g_cycles{0};

bool Matches(const Task& task, const Removal& removal) {
    return task.callback == removal.callback && (removal.user == nullptr || task.user == removal.user);
}

bool RemovalsPending(JanitorState& s) {
    CvMutexLocker lock(s.queue_mutex);
    return !s.removals.empty();
}

// Takes in queued additions and removals.
void TakeQueued(JanitorState& s) {
    CvMutexLocker tasks(s.tasks_mutex);
    CvMutexLocker queue(s.queue_mutex);
    const uint32_t now = CvMilliseconds();
    for (Task task : s.additions) {
        task.last_run = now;
        s.active.push_back(task);
    }
    s.additions.clear();
    for (const Removal& removal : s.removals)
        std::erase_if(s.active, [&](const Task& task) { return Matches(task, removal); });
    s.removals.clear();
}

// Runs the due tasks; returns how long to sleep before the next cycle.
int RunDueTasks(JanitorState& s) {
    uint32_t now = CvMilliseconds();
    int sleep_ms = kLongestSleepMs;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        bool ran = false;
        // Only this thread changes the list, and not while it runs tasks, so no lock is needed to
        // read it here; callbacks only queue their additions and removals.
        for (Task& task : s.active) {
            // A task that shut the janitor down ends the cycle: later passes must not run it
            // again, however long it took.
            if (RemovalsPending(s) || s.thread.StopRequested())
                return sleep_ms;
            sleep_ms = std::min(sleep_ms, static_cast<int>(task.period * 0.8));
            // Wrap-safe "now is later than last run + period".
            if (static_cast<uint32_t>(now - task.last_run) > static_cast<uint32_t>(task.period)) {
                task.last_run = now;
                task.callback(task.user);
                now = CvMilliseconds();
                ran = true;
            }
        }
        if (!ran)
            break;
    }
    return sleep_ms;
}

int JanitorThreadMain(CvThread* record) {
    JanitorState& s = *static_cast<JanitorThread*>(record)->state;
    s.thread_id.store(CvCurrentThreadId());
    while (!record->StopRequested()) {
        TakeQueued(s);
        const int sleep_ms = RunDueTasks(s);
        g_cycles.fetch_add(1);
        std::unique_lock<std::mutex> lock(s.sleep_mutex);
        s.wake.wait_for(lock, std::chrono::milliseconds(sleep_ms), [&] { return record->StopRequested() != 0; });
    }
    return 0;
}

void StopAndWait(JanitorState& s) {
    {
        std::lock_guard<std::mutex> lock(s.sleep_mutex);
        s.thread.RequestStop();
    }
    s.wake.notify_all();
    s.thread.Wait();
}

std::shared_ptr<JanitorState> Janitor() {
    std::shared_ptr<JanitorState> retired;
    std::shared_ptr<JanitorState> current;
    {
        std::lock_guard<std::mutex> lock(g_life);
        if (!g_janitor) {
            retired = std::move(g_retired);
            g_janitor = std::make_shared<JanitorState>();
            g_janitor->thread.state = g_janitor.get();
            g_janitor->thread.Start(JanitorThreadMain);
            CvRegisterShutdownCallback(CvShutdownJanitorThread, "Janitor thread");
        }
        current = g_janitor;
    }
    if (retired)
        StopAndWait(*retired);
    return current;
}

}  // namespace

int JanitorStart() {
    Janitor();
    return 1;
}

int JanitorAddTask(JanitorCallback callback, void* user, int period_ms) {
    auto s = Janitor();
    CvMutexLocker lock(s->queue_mutex);
    s->additions.push_back({callback, user, 0, std::max(period_ms, kMinimumPeriodMs)});
    return 1;
}

int JanitorQueueRemoval(JanitorCallback callback, void* user) {
    auto s = Janitor();
    CvMutexLocker lock(s->queue_mutex);
    s->removals.push_back({callback, user});
    return 1;
}

int JanitorIsTaskGone(JanitorCallback callback, void* user) {
    auto s = Janitor();
    CvMutexLocker lock(s->tasks_mutex);
    const Removal wanted{callback, user};
    return std::none_of(s->active.begin(), s->active.end(), [&](const Task& task) { return Matches(task, wanted); })
               ? 1
               : 0;
}

int JanitorRemoveTask(JanitorCallback callback, void* user) {
    auto s = Janitor();
    JanitorQueueRemoval(callback, user);
    if (s->thread_id.load() == CvCurrentThreadId())
        return 1;
    while (!JanitorIsTaskGone(callback, user))
        CvSleep(kRemovalPollMs);
    return 1;
}

int CvShutdownJanitorThread() {
    std::shared_ptr<JanitorState> s;
    {
        std::lock_guard<std::mutex> lock(g_life);
        s = g_janitor;
    }
    if (!s)
        return 1;
    // From a task callback the tasks cannot go away while we wait: stop at once.
    const bool on_janitor_thread = s->thread_id.load() == CvCurrentThreadId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_shutdown_wait_ms.load());
    while (!on_janitor_thread && std::chrono::steady_clock::now() < deadline) {
        {
            CvMutexLocker lock(s->tasks_mutex);
            if (s->active.empty())
                break;
        }
        CvSleep(kShutdownStepMs);
    }
    {
        std::lock_guard<std::mutex> lock(g_life);
        if (g_janitor == s)
            g_janitor.reset();
        if (on_janitor_thread)
            g_retired = s;
    }
    if (on_janitor_thread) {
        std::lock_guard<std::mutex> lock(s->sleep_mutex);
        s->thread.RequestStop();
        return 1;
    }
    StopAndWait(*s);
    return 1;
}

void JanitorSetShutdownWaitForTesting(int ms) {
    g_shutdown_wait_ms.store(ms);
}

uint64_t JanitorCyclesForTesting() {
    return g_cycles.load();
}
