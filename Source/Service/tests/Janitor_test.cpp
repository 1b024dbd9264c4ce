#include "Janitor.h"
#include "Janitor_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// The janitor's time in TasksRunEveryPeriod, set by the test alone.
std::atomic<uint32_t> g_test_now{0};

uint32_t TestNow() {
    return g_test_now.load();
}

// Puts the janitor on the test's time for one test, and back on the real one after it.
class TestClock {
public:
    explicit TestClock(uint32_t start) {
        g_test_now = start;
        JanitorSetClockForTesting(TestNow);
    }
    ~TestClock() { JanitorSetClockForTesting(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Sets the time, and returns once a whole cycle of the janitor began after that: the cycle
    // that ends first may have read the time before. Each look wakes the janitor, so that it does
    // not sleep out a wait it computed from the old time.
    [[nodiscard]] bool MoveTo(uint32_t now) const {
        g_test_now = now;
        const uint64_t target = JanitorCyclesForTesting() + 2;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (JanitorCyclesForTesting() < target) {
            if (Clock::now() > deadline)
                return false;
            JanitorWakeForTesting();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }
};

// A task's record of the janitor's time at each of its runs.
struct Runs {
    std::mutex mutex;
    std::vector<uint32_t> at;
};

int RecordRun(void* user) {
    auto* runs = static_cast<Runs*>(user);
    std::lock_guard<std::mutex> lock(runs->mutex);
    runs->at.push_back(g_test_now.load());
    return 1;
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

// Every period, by the janitor's own clock: the test sets the time, and moves it on as far as the
// janitor chose to wait and a few milliseconds more, as a late wake-up would. So each run is due at
// a multiple of its period, and is late by those few milliseconds at most: a janitor that waits too
// long, or counts the next period from a late run, misses runs. How busy the machine is changes
// nothing. The time starts 1.5 s before the milliseconds wrap, so the due times cross it.
TEST_F(JanitorTest, TasksRunEveryPeriod) {
    constexpr uint32_t kStart = 0xFFFFFA00u, kSpanMs = 3000;
    constexpr uint32_t kLateMs[] = {1, 3, 0, 2};  // each below the shortest period
    const TestClock clock(kStart);
    Runs five, fifty, slow;
    JanitorStart();
    JanitorAddTask(RecordRun, &five, 5);
    JanitorAddTask(RecordRun, &fifty, 50);
    JanitorAddTask(RecordRun, &slow, 1000);
    // Taken in at kStart: each first run is due one period later.
    ASSERT_TRUE(WaitFor([&] { return !JanitorIsTaskGone(RecordRun, &five) && !JanitorIsTaskGone(RecordRun, &fifty) &&
                                     !JanitorIsTaskGone(RecordRun, &slow); },
                        10000));
    ASSERT_TRUE(clock.MoveTo(kStart));
    for (uint32_t moved = 0, i = 0; moved < kSpanMs; ++i) {
        const auto wait = static_cast<uint32_t>(std::max(JanitorLastWaitForTesting(), 0));
        const uint32_t step = std::max(1u, std::min(wait + kLateMs[i % std::size(kLateMs)], kSpanMs - moved));
        moved += step;
        ASSERT_TRUE(clock.MoveTo(kStart + moved)) << "the janitor did not look at the time within 10 s";
    }
    JanitorRemoveTask(RecordRun, nullptr);
    for (const auto& [runs, period] : {std::pair<Runs*, uint32_t>{&five, 5}, {&fifty, 50}, {&slow, 1000}}) {
        SCOPED_TRACE("period " + std::to_string(period));
        std::lock_guard<std::mutex> lock(runs->mutex);
        ASSERT_EQ(kSpanMs / period, runs->at.size());
        for (size_t k = 0; k < runs->at.size(); ++k) {
            const uint32_t late = runs->at[k] - kStart - static_cast<uint32_t>(k + 1) * period;
            EXPECT_LT(late, 4u) << "run " << k << " at " << runs->at[k] - kStart << " ms";
        }
    }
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
