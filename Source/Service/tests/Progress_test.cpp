/*
 * Checks Progress: its defaults and Reset, the throttling of its update time, the C-style setters
 * on null and real objects, and cancelling from another thread. Timing waits poll the clock
 * instead of sleeping for a fixed time.
 */
#include "Progress.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CvCommon.h"

// Polls the clock until ms have passed since start (bounded), never a fixed sleep.
static bool WaitPast(uint32_t start, uint32_t ms) {
    // The five-second bound turns a clock that never advances into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Unsigned subtraction keeps the elapsed time correct across a wrap of CvMilliseconds.
    while (CvMilliseconds() - start < ms) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Progress, ResetState) {
    Progress p("Saving export data...");
    EXPECT_EQ(0.0, p.Value());
    EXPECT_EQ(1.0, p.Limit());
    EXPECT_EQ(0u, p.UpdateTime());
    EXPECT_EQ(0, p.IsCancelled());
    EXPECT_EQ(0, p.IsDone());
    p.SetLimit(5);
    p.SetValue(2);
    p.Cancel();
    p.SetDone();
    EXPECT_EQ(1, p.IsCancelled());
    EXPECT_EQ(1, p.IsDone());
    EXPECT_EQ(1, p.Reset());
    EXPECT_EQ(0.0, p.Value());
    EXPECT_EQ(1.0, p.Limit());
    EXPECT_EQ(0u, p.UpdateTime());
    EXPECT_EQ(0, p.IsCancelled());
    EXPECT_EQ(0, p.IsDone());
}

// Apart from the first value, zero and the limit, the update time is renewed only once 20 ms have
// passed since the last stamp, and AddValue follows the same rule.
TEST(Progress, UpdatesAreThrottled) {
    Progress p(nullptr);
    p.SetLimit(10);
    EXPECT_EQ(1, p.SetValue(3));  // first update is always worth showing
    const uint32_t first = p.UpdateTime();
    EXPECT_NE(0u, first);

    p.SetValue(4);
    EXPECT_EQ(4.0, p.Value());
    // Only meaningful while fewer than 20 ms have passed; the clock is read after the call.
    if (CvMilliseconds() - first < 20) {
        EXPECT_EQ(first, p.UpdateTime());
    }

    // Waiting past the stamp lets a renewal show up as a different time.
    ASSERT_TRUE(WaitPast(first, 1));
    p.SetValue(0.0);  // zero always renews
    EXPECT_NE(first, p.UpdateTime());
    const uint32_t at_zero = p.UpdateTime();

    ASSERT_TRUE(WaitPast(at_zero, 1));
    p.SetValue(10);  // reaching the limit always renews
    EXPECT_NE(at_zero, p.UpdateTime());
    const uint32_t at_limit = p.UpdateTime();

    ASSERT_TRUE(WaitPast(at_limit, 20));
    p.AddValue(-5);
    EXPECT_EQ(5.0, p.Value());
    EXPECT_GE(p.UpdateTime() - at_limit, 20u);
}

// The setters accept a null progress and still return 1.
TEST(Progress, NullIsAccepted) {
    EXPECT_EQ(1, ProgressSetLimit(nullptr, 4.0));
    EXPECT_EQ(1, ProgressSetValue(nullptr, 2.0));
    Progress p("Importing...");
    EXPECT_EQ(1, ProgressSetLimit(&p, 4.0));
    EXPECT_EQ(1, ProgressSetValue(&p, 2.0));
    EXPECT_EQ(4.0, p.Limit());
    EXPECT_EQ(2.0, p.Value());
}

TEST(Progress, CancelFromAnotherThread) {
    Progress p("Retrieving updated items...");
    std::thread([&] { p.Cancel(); }).join();
    EXPECT_EQ(1, p.IsCancelled());
}
