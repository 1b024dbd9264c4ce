/*
 * Checks the engine's locks. Each of the three global ox_LOCK objects, and a lock handed out by
 * ox_LAZYLOCK, must be re-enterable by the thread that holds it while any other thread has to
 * wait. Four threads racing on the first Get of a fresh ox_LAZYLOCK must all receive the same
 * lock.
 */
#include "ox_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(OxLock, RecursiveForItsOwner) {
    for (ox_LOCK* lock : {&OxDriverLock, &OxTriangulationLock, &OxFileTypeLock}) {
        lock->Enter();
        lock->Enter();
        std::atomic<bool> got{false};
        std::thread other([&] {
            lock->Enter();  // waits until both levels are left
            got = true;
            lock->Leave();
        });
        // After one Leave the owner still holds one level, so the other thread must not have got
        // through yet.
        lock->Leave();
        EXPECT_FALSE(got.load());
        lock->Leave();
        other.join();
        EXPECT_TRUE(got.load());
    }
    ox_LAZYLOCK lazy;
    ox_LOCK* l = lazy.Get();
    l->Enter();
    l->Enter();
    l->Leave();
    l->Leave();
}

TEST(OxLock, ConcurrentFirstUseMakesOneLock) {
    for (int round = 0; round < 20; ++round) {
        ox_LAZYLOCK lazy;
        std::atomic<int> ready{0};
        std::vector<ox_LOCK*> seen(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                // Spinning until all four threads have started makes their Get calls more likely
                // to overlap, and repeating 20 rounds raises the chance again.
                while (ready.load() < 4)
                    std::this_thread::yield();
                seen[t] = lazy.Get();
                seen[t]->Enter();
                seen[t]->Leave();
            });
        for (auto& t : threads)
            t.join();
        for (ox_LOCK* s : seen)
            EXPECT_EQ(s, seen[0]);
        EXPECT_TRUE(lazy.Exists());
    }
}

}  // namespace
