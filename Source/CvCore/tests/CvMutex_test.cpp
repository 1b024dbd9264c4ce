/*
 * Tests CvMutex under three constructor levels, plus the thread-id and socket helpers. At level 10
 * the mutex is recursive and owned: nested locks by one thread keep other threads out until the
 * last unlock. At level 500 it only counts calls and never blocks, and at level 1 it still
 * excludes. Owner() and LockBalance() expose the state each test checks.
 */
#include "CvMutex.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "Socket.h"
#include "wait_internal.h"

// Three nested locks by this thread give a balance of 3.
TEST(CvMutex, RecursiveLockHoldsOtherThreadUntilLastUnlock) {
    CvMutex mutex(10);
    const uint32_t self = CvCurrentThreadId();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(1, mutex.Lock());
    EXPECT_EQ(self, mutex.Owner());

    std::atomic<int> acquired{0};
    uint32_t other_id = 0;
    std::thread other([&] {
        other_id = CvCurrentThreadId();
        mutex.Lock();
        acquired = 1;
        mutex.Unlock();
    });
    // The other thread has entered Lock once the balance counts its call.
    ASSERT_TRUE(WaitFor([&] { return mutex.LockBalance() == 4; }));

    EXPECT_EQ(1, mutex.Unlock());
    EXPECT_EQ(1, mutex.Unlock());
    // Still owned after two of three unlocks: the other thread cannot have the system mutex.
    EXPECT_EQ(self, mutex.Owner());
    EXPECT_EQ(0, acquired.load());

    EXPECT_EQ(1, mutex.Unlock());
    // Only the third unlock releases the mutex. After the other thread locks and unlocks, both
    // owner and balance return to 0.
    EXPECT_TRUE(WaitFor([&] { return acquired.load() == 1; }));
    other.join();
    EXPECT_NE(self, other_id);
    EXPECT_EQ(0u, mutex.Owner());
    EXPECT_EQ(0, mutex.LockBalance());
}

// Unlock returns 0 both with no holder and when called from a thread that is not the owner, and a
// refused unlock leaves the owner and balance unchanged.
TEST(CvMutex, UnlockByNonOwnerIsRefused) {
    CvMutex mutex(10);
    EXPECT_EQ(0, mutex.Unlock());  // nobody holds it
    ASSERT_EQ(1, mutex.Lock());
    int result = -1;
    std::thread([&] { result = mutex.Unlock(); }).join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(CvCurrentThreadId(), mutex.Owner());
    EXPECT_EQ(1, mutex.LockBalance());
    EXPECT_EQ(1, mutex.Unlock());
}

// At this level a second thread's Lock returns at once while the first still holds the mutex, and
// no owner is recorded.
TEST(CvMutex, CountingLevelNeverBlocks) {
    CvMutex mutex(500);
    ASSERT_EQ(1, mutex.Lock());
    std::atomic<int> passed{0};
    std::thread other([&] {
        passed = mutex.Lock();
    });
    EXPECT_TRUE(WaitFor([&] { return passed.load() == 1; }));
    other.join();
    EXPECT_EQ(2, mutex.LockBalance());
    EXPECT_EQ(0u, mutex.Owner());
    EXPECT_EQ(1, mutex.Unlock());
    EXPECT_EQ(1, mutex.Unlock());
    EXPECT_EQ(1, mutex.Unlock());  // counting only: even an extra unlock succeeds
    // Two locks and three unlocks: 2 - 3 = -1, so the balance can go negative.
    EXPECT_EQ(-1, mutex.LockBalance());
}

// Each pass reads, yields, then writes back. Without exclusion, interleaved passes would lose
// increments, and the total would fall below 2 × 20 = 40.
TEST(CvMutex, SlowLevelStillExcludes) {
    CvMutex mutex(1);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20; ++i) {
            CvMutexLocker hold(mutex);
            const int seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(40, counter);
}

TEST(CvCurrentThreadId, DiffersBetweenThreadsAndIsNeverZero) {
    uint32_t other = 0;
    std::thread([&] { other = CvCurrentThreadId(); }).join();
    EXPECT_NE(0u, CvCurrentThreadId());
    EXPECT_NE(0u, other);
    EXPECT_NE(other, CvCurrentThreadId());
}

// A second startup is accepted, yet a single cleanup afterwards ends the started state, so
// startups are not reference-counted.
TEST(CvSocket, StartupOnceAndAgainAfterCleanup) {
    EXPECT_EQ(1, CvSocketStartup());
    EXPECT_EQ(1, CvSocketsStarted());
    EXPECT_EQ(1, CvSocketStartup());
    EXPECT_EQ(1, CvSocketsStarted());
    EXPECT_EQ(1, CvSocketCleanup());
    EXPECT_EQ(0, CvSocketsStarted());
    EXPECT_EQ(1, CvSocketStartup());
    EXPECT_EQ(1, CvSocketsStarted());
    CvSocketCleanup();
}

// The last error is read from errno and cleared by the read, so a second call returns 0.
// ReportError returns 1 only for a nonzero code.
TEST(CvSocket, LastErrorIsTakenAndReset) {
    errno = ECONNREFUSED;
    EXPECT_EQ(ECONNREFUSED, CvSocketLastError());
    EXPECT_EQ(0, CvSocketLastError());
    EXPECT_EQ(1, CvSocketReportError(ECONNREFUSED));
    EXPECT_EQ(0, CvSocketReportError(0));
}
