#include "Janitor.h"
#include "Janitor_internal.h"

#include "CvCommon.h"
#include "CvMutex.h"
#include "CvThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
// A safety net for waits that are woken by the janitor: never longer than this without a look.
constexpr int kWaitCheckMs = 50;

struct Task {
    JanitorCallback callback;
    void* user;
    uint32_t last_run;  // Now()
    int period;
    int fd;  // readable wakes the janitor and runs the task at once; -1 for none
    uint32_t rest_until = 0;  // Now() before which fd is not watched (JanitorRestWatching)
    bool resting = false;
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
    JanitorState() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~JanitorState() {
        if (wake_fd >= 0)
            close(wake_fd);
    }
    JanitorState(const JanitorState&) = delete;
    JanitorState& operator=(const JanitorState&) = delete;

    // Lock order: tasks before queue. Callers that add or remove take only the queue mutex.
    CvMutex tasks_mutex{10};
    CvMutex queue_mutex{10};
    std::vector<Task> active;  // changed only by the janitor thread, under tasks_mutex
    std::vector<Task> additions;
    std::vector<Removal> removals;
    std::atomic<uint32_t> thread_id{0};
    // Cuts the janitor's wait short: written by additions, removals and shut-down.
    int wake_fd;
    // Signalled whenever the janitor has taken in queued additions and removals, for callers
    // that wait until a task is gone.
    std::mutex taken_mutex;
    std::condition_variable taken;
    JanitorThread thread;
};

std::mutex g_life;  // guards g_janitor and g_retired
std::shared_ptr<JanitorState> g_janitor;
// A janitor shut down from its own thread cannot wait for itself; it is collected later.
std::shared_ptr<JanitorState> g_retired;
std::atomic<int> g_shutdown_wait_ms{5000};
std::atomic<uint64_t> g_cycles{0};
std::atomic<int> g_last_wait_ms{0};  // what the latest cycle chose to wait
// The time every janitor reads; a test may set its own (JanitorSetClockForTesting).
std::atomic<uint32_t (*)()> g_clock{nullptr};

uint32_t Now() {
    uint32_t (*const clock)() = g_clock.load();
    return clock ? clock() : CvMilliseconds();
}

bool Matches(const Task& task, const Removal& removal) {
    return task.callback == removal.callback && (removal.user == nullptr || task.user == removal.user);
}

bool RemovalsPending(JanitorState& s) {
    CvMutexLocker lock(s.queue_mutex);
    return !s.removals.empty();
}

void Wake(JanitorState& s) {
    const uint64_t one = 1;
    if (s.wake_fd >= 0)
        (void)!write(s.wake_fd, &one, sizeof one);
}

// Takes in queued additions and removals, and tells those who wait for a removal.
void TakeQueued(JanitorState& s) {
    {
        CvMutexLocker tasks(s.tasks_mutex);
        CvMutexLocker queue(s.queue_mutex);
        const uint32_t now = Now();
        for (Task task : s.additions) {
            task.last_run = now;
            s.active.push_back(task);
        }
        s.additions.clear();
        for (const Removal& removal : s.removals)
            std::erase_if(s.active, [&](const Task& task) { return Matches(task, removal); });
        s.removals.clear();
    }
    std::lock_guard<std::mutex> lock(s.taken_mutex);
    s.taken.notify_all();
}

// Runs the due tasks, and once the tasks whose descriptor became readable; returns how long to
// wait before the next cycle: until the earliest next due time, at most kLongestSleepMs.
int RunDueTasks(JanitorState& s, std::vector<int>& readable) {
    uint32_t now = Now();
    for (int pass = 0; pass < kMostPasses; ++pass) {
        bool ran = false;
        // Only this thread changes the list, and not while it runs tasks, so no lock is needed to
        // read it here; callbacks only queue their additions and removals.
        for (Task& task : s.active) {
            // A task that shut the janitor down ends the cycle: later passes must not run it
            // again, however long it took.
            if (RemovalsPending(s) || s.thread.StopRequested())
                return 0;
            // Wrap-safe "now is at or after last run + period".
            const bool due = static_cast<uint32_t>(now - task.last_run) >= static_cast<uint32_t>(task.period);
            const bool woken =
                task.fd >= 0 && std::find(readable.begin(), readable.end(), task.fd) != readable.end();
            if (!due && !woken)
                continue;
            // The next run is due one period after this one was due, so that waking late does not
            // slow the pace; a task that fell a whole period behind starts afresh from now.
            if (due)
                task.last_run = static_cast<uint32_t>(now - task.last_run) >= 2u * static_cast<uint32_t>(task.period)
                                    ? now
                                    : task.last_run + static_cast<uint32_t>(task.period);
            task.callback(task.user);
            now = Now();
            ran = true;
        }
        readable.clear();
        if (!ran)
            break;
    }
    int sleep_ms = kLongestSleepMs;
    for (const Task& task : s.active) {
        const int32_t left = static_cast<int32_t>(task.last_run + static_cast<uint32_t>(task.period) - now);
        sleep_ms = std::min(sleep_ms, std::max(0, static_cast<int>(left)));
    }
    return sleep_ms;
}

// Waits up to sleep_ms for a wake-up or a task's descriptor; the readable descriptors go to
// readable.
void Wait(JanitorState& s, int sleep_ms, std::vector<int>& readable) {
    std::vector<pollfd> fds{{s.wake_fd, POLLIN, 0}};
    const uint32_t now = Now();
    for (Task& task : s.active) {
        if (task.resting && static_cast<int32_t>(task.rest_until - now) <= 0)
            task.resting = false;
        if (task.fd >= 0 && !task.resting)
            fds.push_back({task.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), sleep_ms) <= 0)
        return;
    if (fds[0].revents) {
        uint64_t count;
        (void)!read(s.wake_fd, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents)
            readable.push_back(fds[i].fd);
}

int JanitorThreadMain(CvThread* record) {
    JanitorState& s = *static_cast<JanitorThread*>(record)->state;
    s.thread_id.store(CvCurrentThreadId());
    std::vector<int> readable;
    while (!record->StopRequested()) {
        TakeQueued(s);
        const int sleep_ms = RunDueTasks(s, readable);
        g_last_wait_ms.store(sleep_ms);
        g_cycles.fetch_add(1);
        if (record->StopRequested())
            break;
        Wait(s, sleep_ms, readable);
    }
    return 0;
}

void StopAndWait(JanitorState& s) {
    s.thread.RequestStop();
    Wake(s);
    s.thread.Wait();
}

// Waits until pred (called under the janitor's taken_mutex) holds or the deadline passes; woken
// each time the janitor has taken in its queue. True when pred holds.
template <class Pred>
bool WaitTaken(JanitorState& s, std::chrono::steady_clock::time_point deadline, Pred pred) {
    std::unique_lock<std::mutex> lock(s.taken_mutex);
    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        s.taken.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                   deadline - now, std::chrono::milliseconds(kWaitCheckMs)));
    }
    return true;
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

int AddTask(JanitorCallback callback, void* user, int period_ms, int fd) {
    auto s = Janitor();
    {
        CvMutexLocker lock(s->queue_mutex);
        s->additions.push_back({callback, user, 0, std::max(period_ms, kMinimumPeriodMs), fd, 0, false});
    }
    Wake(*s);  // taken in now, so that its descriptor is watched from the start
    return 1;
}

}  // namespace

int JanitorStart() {
    Janitor();
    return 1;
}

int JanitorAddTask(JanitorCallback callback, void* user, int period_ms) {
    return AddTask(callback, user, period_ms, -1);
}

int JanitorAddTaskWatching(JanitorCallback callback, void* user, int period_ms, int fd) {
    return AddTask(callback, user, period_ms, fd);
}

int JanitorRestWatching(JanitorCallback callback, void* user, int ms) {
    auto s = Janitor();
    if (s->thread_id.load() != CvCurrentThreadId())
        return 0;
    // On the janitor thread the active list cannot change under us; only fields of a task change.
    const uint32_t until = Now() + static_cast<uint32_t>(std::max(ms, 0));
    for (Task& task : s->active)
        if (task.callback == callback && task.user == user) {
            task.rest_until = until;
            task.resting = ms > 0;
        }
    return 1;
}

int JanitorQueueRemoval(JanitorCallback callback, void* user) {
    auto s = Janitor();
    {
        CvMutexLocker lock(s->queue_mutex);
        s->removals.push_back({callback, user});
    }
    Wake(*s);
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
    WaitTaken(*s, std::chrono::steady_clock::time_point::max(), [&] { return JanitorIsTaskGone(callback, user) != 0; });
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
    if (!on_janitor_thread) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_shutdown_wait_ms.load());
        WaitTaken(*s, deadline, [&] {
            CvMutexLocker lock(s->tasks_mutex);
            return s->active.empty();
        });
    }
    {
        std::lock_guard<std::mutex> lock(g_life);
        if (g_janitor == s)
            g_janitor.reset();
        if (on_janitor_thread)
            g_retired = s;
    }
    if (on_janitor_thread) {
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

int JanitorLastWaitForTesting() {
    return g_last_wait_ms.load();
}

void JanitorSetClockForTesting(uint32_t (*clock)()) {
    g_clock.store(clock);
}

void JanitorWakeForTesting() {
    std::shared_ptr<JanitorState> s;
    {
        std::lock_guard<std::mutex> lock(g_life);
        s = g_janitor;
    }
    if (s)
        Wake(*s);
}
