#include "Janitor.h"
#include "Janitor_internal.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(threads_before_, ThreadCount()) << "no janitor thread may remain after shutdown";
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
        Pause(200);
        JanitorRemoveTask(Count, &p);
        EXPECT_GE(p.runs.load(), 5);
        EXPECT_LE(p.runs.load(), 200 / 5 + 2);
    }
}

TEST_F(JanitorTest, FiftyAndThousandMillisecondTasksKeepTheirPace) {
    Probe fast, slow;
    JanitorStart();
    JanitorAddTask(Count, &fast, 50);
    JanitorAddTask(Count, &slow, 1000);
    ASSERT_TRUE(WaitFor([&] { return fast.runs.load() >= 1; }, 2000));
    const uint64_t cycles_before = JanitorCyclesForTesting();
    const auto start = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return slow.runs.load() >= 1; }, 3000));
    const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const uint64_t cycles = JanitorCyclesForTesting() - cycles_before;
    JanitorRemoveTask(Count, nullptr);

    EXPECT_EQ(1, slow.runs.load());
    EXPECT_GT(elapsed_ms, 900.0);
    EXPECT_LT(elapsed_ms, 1400.0);
    // The thread sleeps 40 ms (0.8 of the shortest period) between cycles.
    const double cycle_ms = elapsed_ms / static_cast<double>(cycles);
    EXPECT_GT(cycle_ms, 35.0);
    EXPECT_LT(cycle_ms, 60.0);
    // A task runs when more than its period has passed, so the 50 ms task every second cycle.
    std::lock_guard<std::mutex> lock(fast.mutex);
    for (size_t i = 1; i < fast.times.size(); ++i) {
        const uint32_t gap = fast.times[i] - fast.times[i - 1];
        EXPECT_GT(gap, 50u);
        EXPECT_LT(gap, 150u);
    }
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
    EXPECT_LT(remove_ms.load(), 10.0);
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
    EXPECT_LT(waited_ms, 1000.0);
    const int runs = p.runs.load();
    Pause(30);
    EXPECT_EQ(runs, p.runs.load()) << "no task runs after the shutdown returned";
    EXPECT_EQ(threads_before_, ThreadCount());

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
    EXPECT_LT(shutdown_ms.load(), 100.0);
    Pause(30);
    EXPECT_EQ(1, p.runs.load()) << "the janitor stopped after that cycle";

    Probe q;
    JanitorAddTask(Count, &q, 5);  // a new janitor; the stopped one is collected
    ASSERT_TRUE(WaitFor([&] { return q.runs.load() > 0; }, 2000));
    EXPECT_EQ(1, p.runs.load());
    JanitorRemoveTask(Count, nullptr);
}
