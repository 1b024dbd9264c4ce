#include "Janitor.h"
#include "Janitor_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CvCommon.h"
#include "wait.h"

using Clock = std::chrono::steady_clock;

namespace {

// A task's user data: counts runs and remembers when they happened (CvMilliseconds).
struct Probe {
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::vector<uint32_t> times;
    std::function<void(Probe&)> extra;
};

int Count(void* user) {
    auto* p = static_cast<Probe*>(user);
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->times.push_back(CvMilliseconds());
    }
    if (p->extra)
        p->extra(*p);
    p->runs.fetch_add(1);
    return 1;
}

int Other(void* user) {
    return Count(user);
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class JanitorTest : public ::testing::Test {
protected:
    void SetUp() override { threads_before_ = BaselineThreadCount(); }
    void TearDown() override {
        JanitorSetShutdownWaitForTesting(5000);
        CvShutdownJanitorThread();
        EXPECT_TRUE(ThreadsBackTo(threads_before_)) << "no janitor thread may remain after shutdown";
    }
    int threads_before_ = 0;
};

}  // namespace

TEST_F(JanitorTest, ShortPeriodsAreRaisedToFive) {
    // Unraised, a period of 0 would run the task once per pass, ten passes a cycle, without sleeping.
    for (int period : {0, -3, 4}) {
        SCOPED_TRACE(period);
        Probe p;
        JanitorAddTask(Count, &p, period);
        ASSERT_TRUE(WaitFor([&] { return p.runs.load() >= 12; }, 5000));
        JanitorRemoveTask(Count, &p);
        // The runs keep their distance: a loaded machine only makes the gaps longer.
        std::lock_guard<std::mutex> lock(p.mutex);
        const size_t gaps = p.times.size() - 1;
        EXPECT_GE(p.times.back() - p.times.front(), 4 * gaps) << gaps << " gaps";
    }
}

TEST_F(JanitorTest, TasksRunEveryPeriod) {
    Probe five, fifty, slow;
    JanitorStart();
    JanitorAddTask(Count, &five, 5);
    JanitorAddTask(Count, &fifty, 50);
    JanitorAddTask(Count, &slow, 1000);
    // Three seconds, between the first and the fourth run of the 1000 ms task.
    ASSERT_TRUE(WaitFor([&] { return slow.runs.load() >= 4; }, 8000));
    JanitorRemoveTask(Count, nullptr);
    uint32_t from, to;
    {
        std::lock_guard<std::mutex> lock(slow.mutex);
        from = slow.times[0];
        to = slow.times[3];
    }
    auto runs_between = [&](Probe& p) {
        std::lock_guard<std::mutex> lock(p.mutex);
        return std::count_if(p.times.begin(), p.times.end(),
                             [&](uint32_t t) { return static_cast<int32_t>(t - from) > 0 && static_cast<int32_t>(t - to) <= 0; });
    };
    const double seconds = static_cast<double>(to - from) / 1000.0;
    EXPECT_NEAR(3.0, seconds, 0.3);
    // Every period, not every second sleep of 0.8 of the shortest period (80 ms for 50, 8 ms for
    // 5: about 62 % of the runs). A loaded machine delays some runs, never adds any.
    const auto expect_runs = [&](Probe& p, double period, double lowest_share) {
        const double due = seconds / period, runs = static_cast<double>(runs_between(p));
        EXPECT_LE(runs, due * 1.05 + 2) << "period " << period;
        EXPECT_GE(runs, due * lowest_share) << "period " << period;
    };
    // A late wake-up of a few milliseconds costs the 5 ms task a large share of its runs on a busy
    // machine (seen: 58 % at a load of three times the cores), so the 50 ms task shows the pace and
    // the 5 ms one only that it runs far more often.
    expect_runs(fifty, 0.050, 0.85);
    expect_runs(five, 0.005, 0.45);
}

TEST_F(JanitorTest, AReadableDescriptorRunsItsTaskAtOnce) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
    Probe p;
    std::atomic<uint32_t> woken_at{0};
    p.extra = [&](Probe&) {
        char buffer[16];
        if (read(fds[0], buffer, sizeof buffer) > 0)  // takes what woke it
            woken_at = CvMilliseconds();
    };
    JanitorAddTaskWatching(Count, &p, 1000, fds[0]);
    const uint64_t cycles = JanitorCyclesForTesting();
    ASSERT_TRUE(WaitFor([&] { return JanitorCyclesForTesting() >= cycles + 2; }, 2000));  // taken in
    const uint32_t written_at = CvMilliseconds();
    ASSERT_EQ(1, write(fds[1], "x", 1));
    ASSERT_TRUE(WaitFor([&] { return woken_at.load() != 0; }, 2000));
    EXPECT_LT(woken_at.load() - written_at, 500u) << "long before the task's period of 1000 ms";
    const int runs = p.runs.load();
    // Taken, the descriptor wakes nobody: the task waits for its period again.
    const uint64_t later = JanitorCyclesForTesting();
    ASSERT_TRUE(WaitFor([&] { return JanitorCyclesForTesting() >= later + 2; }, 2000));
    EXPECT_LE(p.runs.load(), runs + 1);
    JanitorRemoveTask(Count, &p);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(JanitorTest, RemovalFromInsideACallbackDoesNotWait) {
    Probe p;
    std::atomic<double> remove_ms{-1};
    p.extra = [&](Probe& self) {
        const auto start = Clock::now();
        JanitorRemoveTask(Count, &self);
        remove_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    JanitorAddTask(Count, &p, 5);
    ASSERT_TRUE(WaitFor([&] { return p.runs.load() >= 1; }, 2000));
    ASSERT_TRUE(WaitFor([&] { return JanitorIsTaskGone(Count, &p) == 1; }, 2000));
    EXPECT_GE(remove_ms.load(), 0.0);
    EXPECT_LT(remove_ms.load(), 500.0) << "it does not wait for itself";
    Pause(50);
    EXPECT_EQ(1, p.runs.load()) << "the removal takes effect at the next cycle";
}

TEST_F(JanitorTest, RemovalMatchesUserOrEveryTaskOfTheCallback) {
    Probe a, b, c;
    JanitorAddTask(Count, &a, 5);
    JanitorAddTask(Count, &b, 5);
    JanitorAddTask(Other, &c, 5);
    ASSERT_TRUE(WaitFor([&] { return a.runs > 0 && b.runs > 0 && c.runs > 0; }, 2000));

    JanitorRemoveTask(Count, &a);
    EXPECT_EQ(1, JanitorIsTaskGone(Count, &a));
    EXPECT_EQ(0, JanitorIsTaskGone(Count, &b));
    EXPECT_EQ(0, JanitorIsTaskGone(Count, nullptr));

    JanitorRemoveTask(Count, nullptr);
    EXPECT_EQ(1, JanitorIsTaskGone(Count, &b));
    EXPECT_EQ(0, JanitorIsTaskGone(Other, &c));
    const int a_runs = a.runs, b_runs = b.runs;
    Pause(30);
    EXPECT_EQ(a_runs, a.runs.load());
    EXPECT_EQ(b_runs, b.runs.load());
    EXPECT_GT(c.runs.load(), 0);
    JanitorRemoveTask(Other, nullptr);
}

TEST_F(JanitorTest, TaskAddedAndRemovedBeforeTheNextCycleNeverRuns) {
    Probe p;
    JanitorStart();
    JanitorAddTask(Count, &p, 5);
    JanitorQueueRemoval(Count, &p);
    const uint64_t cycles = JanitorCyclesForTesting();
    ASSERT_TRUE(WaitFor([&] { return JanitorCyclesForTesting() >= cycles + 3; }, 2000));
    EXPECT_EQ(0, p.runs.load());
}

TEST_F(JanitorTest, ShutdownWaitsForTasksThenStopsAndAJanitorCallStartsAnew) {
    Probe p;
    JanitorAddTask(Count, &p, 5);
    ASSERT_TRUE(WaitFor([&] { return p.runs.load() > 0; }, 2000));
    JanitorSetShutdownWaitForTesting(150);
    const auto start = Clock::now();
    CvShutdownJanitorThread();
    const double waited_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GE(waited_ms, 150.0) << "a task still registered makes the shutdown wait its full time";
    EXPECT_LT(waited_ms, 2500.0) << "not the full 5 s";
    const int runs = p.runs.load();
    Pause(30);
    EXPECT_EQ(runs, p.runs.load()) << "no task runs after the shutdown returned";
    EXPECT_TRUE(ThreadsBackTo(threads_before_));

    // The old task went with the old janitor; a new one starts on demand.
    Probe q;
    JanitorAddTask(Count, &q, 5);
    ASSERT_TRUE(WaitFor([&] { return q.runs.load() > 0; }, 2000));
    EXPECT_EQ(runs, p.runs.load());
    JanitorRemoveTask(Count, nullptr);
}

TEST_F(JanitorTest, ShutdownFromInsideATaskStopsWithoutWaitingForItself) {
    Probe p;
    std::atomic<double> shutdown_ms{-1};
    p.extra = [&](Probe&) {
        const auto start = Clock::now();
        CvShutdownJanitorThread();
        shutdown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    JanitorAddTask(Count, &p, 5);
    ASSERT_TRUE(WaitFor([&] { return shutdown_ms.load() >= 0; }, 2000));
    EXPECT_LT(shutdown_ms.load(), 1000.0) << "not the 5 s a wait for itself would take";
    Pause(30);
    EXPECT_EQ(1, p.runs.load()) << "the janitor stopped after that cycle";

    Probe q;
    JanitorAddTask(Count, &q, 5);  // a new janitor; the stopped one is collected
    ASSERT_TRUE(WaitFor([&] { return q.runs.load() > 0; }, 2000));
    EXPECT_EQ(1, p.runs.load());
    JanitorRemoveTask(Count, nullptr);
}
