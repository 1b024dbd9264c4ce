/*
 * Tests CvThread records and CvRWMutex. A record is started with an entry function that receives
 * the record itself, and subclasses carry typed data that the entry reaches by casting back. The
 * entry's return value becomes ExitCode() and IsRunning() falls to 0 once it returns. Start
 * refuses a null entry or a record that is still running, but a finished record can be started
 * again. RequestStop only sets a flag that the entry must poll. The RWMutex tests cover nested
 * reads, refused upgrades, a writer that also reads, and the report raised when a mutex is
 * destroyed while still read-locked.
 */
#include "CvThread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CvCommon.h"
#include "CvMutex.h"
#include "CvRWMutex.h"
#include "wait_internal.h"

// A record that has never been started reports IsRunning() == 0.
TEST(CvThread, EntryResultBecomesExitCode) {
    CvThread thread;
    EXPECT_EQ(0, thread.IsRunning());
    ASSERT_EQ(1, thread.Start([](CvThread*) { return 7; }));
    // Start returns before the entry finishes, so the test polls IsRunning.
    ASSERT_TRUE(WaitFor([&] { return thread.IsRunning() == 0; }));
    EXPECT_EQ(7, thread.ExitCode());
}

// The library's threads never take the signals a user ends a process with: they reach the host's
// threads as the host set them. Starting one leaves the starter's own mask as it was.
TEST(CvThread, StartsWithTheQuitSignalsBlockedAndLeavesTheStartersMaskAlone) {
    sigset_t before, after;
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &before));
    // This precondition matters: if the test program already blocked SIGTERM, the new thread's
    // mask would prove nothing.
    ASSERT_EQ(0, sigismember(&before, SIGTERM)) << "the test program blocks SIGTERM itself";
    // The entry reads its own mask into the record and returns 1 only if the query succeeded, so
    // ExitCode() shows whether mask holds real data.
    struct MaskThread : CvThread {
        sigset_t mask;
    } thread;
    ASSERT_EQ(1, thread.Start([](CvThread* record) {
        return pthread_sigmask(SIG_SETMASK, nullptr, &static_cast<MaskThread*>(record)->mask) == 0 ? 1 : 0;
    }));
    // Wait blocks until the entry has returned, so mask is complete before it is read.
    thread.Wait();
    ASSERT_EQ(1, thread.ExitCode());
    EXPECT_EQ(1, sigismember(&thread.mask, SIGTERM));
    EXPECT_EQ(1, sigismember(&thread.mask, SIGINT));
    EXPECT_EQ(0, sigismember(&thread.mask, SIGPIPE)) << "only the quit signals";
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &after));
    // Each signal's membership must be the same before and after Start.
    for (const int signal : {SIGTERM, SIGINT, SIGPIPE, SIGUSR1})
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
}

// A record with typed data for its thread, as the link's thread records are.
struct CountingThread : CvThread {
    // These fields are atomic because the entry thread writes them while the test thread reads
    // them.
    std::atomic<int> rounds{0};
    std::atomic<int> started{0};
};

TEST(CvThread, StopRequestIsPolledByEntry) {
    CountingThread t;
    ASSERT_EQ(1, t.Start([](CvThread* record) {
        auto* self = static_cast<CountingThread*>(record);
        self->started = 1;
        while (!self->StopRequested()) {
            ++self->rounds;
            std::this_thread::yield();
        }
        // The return value is 2 if the loop ran at least once and 1 otherwise, so either way the
        // exit code is at least 1.
        return self->rounds.load() > 0 ? 2 : 1;
    }));
    ASSERT_TRUE(WaitFor([&] { return t.started.load() == 1; }));
    EXPECT_EQ(1, t.IsRunning());
    // Start returns 0 while the first entry is still looping.
    EXPECT_EQ(0, t.Start([](CvThread*) { return 0; }));  // still running: refused
    EXPECT_EQ(1, t.RequestStop());
    ASSERT_TRUE(WaitFor([&] { return t.IsRunning() == 0; }));
    // The stop flag is still set after the thread has finished.
    EXPECT_EQ(1, t.StopRequested());
    EXPECT_GE(t.ExitCode(), 1);
}

TEST(CvThread, RestartsAfterFinishingAndRefusesNullEntry) {
    CvThread t;
    // A null entry returns 0 and starts nothing, so the next Start is the record's first real run.
    EXPECT_EQ(0, t.Start(nullptr));
    ASSERT_EQ(1, t.Start([](CvThread*) { return 1; }));
    ASSERT_TRUE(WaitFor([&] { return t.IsRunning() == 0; }));
    ASSERT_EQ(1, t.Start([](CvThread*) { return 2; }));
    ASSERT_TRUE(WaitFor([&] { return t.IsRunning() == 0; }));
    // The exit code comes from the most recent run.
    EXPECT_EQ(2, t.ExitCode());
}

// The record is destroyed right after RequestStop. If the destructor did not wait, the entry would
// poll a freed record and finished could still be 0 at the check.
TEST(CvThread, DestroyingARecordWaitsForItsThread) {
    std::atomic<int> finished{0};
    struct Record : CvThread {
        // Wait runs in the derived destructor, before the members of the record are destroyed.
        ~Record() override { Wait(); }
        std::atomic<int>* finished = nullptr;
    };
    {
        auto record = std::make_unique<Record>();
        record->finished = &finished;
        ASSERT_EQ(1, record->Start([](CvThread* r) {
            auto* self = static_cast<Record*>(r);
            while (!self->StopRequested())
                std::this_thread::yield();
            *self->finished = 1;
            return 0;
        }));
        record->RequestStop();
    }
    EXPECT_EQ(1, finished.load());
}

// Four workers each make 500 nested increments, so the counter must reach 4 × 500 = 2000, and
// every Lock must be matched so the balance ends at 0.
TEST(CvThread, MutexSerialisesThreads) {
    CvMutex mutex(10);
    struct Worker : CvThread {
        CvMutex* mutex = nullptr;
        int* counter = nullptr;
    };
    int counter = 0;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < 4; ++i) {
        auto w = std::make_unique<Worker>();
        w->mutex = &mutex;
        w->counter = &counter;
        ASSERT_EQ(1, w->Start([](CvThread* r) {
            auto* self = static_cast<Worker*>(r);
            for (int n = 0; n < 500; ++n) {
                self->mutex->Lock();
                self->mutex->Lock();  // nested
                ++*self->counter;
                self->mutex->Unlock();
                self->mutex->Unlock();
            }
            return 0;
        }));
        workers.push_back(std::move(w));
    }
    for (auto& w : workers)
        ASSERT_TRUE(WaitFor([&] { return w->IsRunning() == 0; }));
    EXPECT_EQ(2000, counter);
    EXPECT_EQ(0, mutex.LockBalance());
}

// Read locks nest and are shared with other threads.
TEST(CvRWMutex, ReadersShareWritersExclude) {
    CvRWMutex rw;
    ASSERT_EQ(1, rw.ReadLock());
    ASSERT_EQ(1, rw.ReadLock());  // nested read
    std::atomic<int> other_read{0};
    std::thread reader([&] {
        rw.ReadLock();
        other_read = 1;
        rw.ReadUnlock();
    });
    EXPECT_TRUE(WaitFor([&] { return other_read.load() == 1; }));
    reader.join();

    // A thread holding read locks gets 0 at once from WriteLock instead of deadlocking on itself.
    EXPECT_EQ(0, rw.WriteLock());  // a reader cannot upgrade
    std::atomic<int> wrote{0};
    std::thread writer([&] {
        rw.WriteLock();
        wrote = 1;
        rw.WriteUnlock();
    });
    EXPECT_EQ(1, rw.ReadUnlock());
    // The writer waits until both of this thread's read locks are released.
    EXPECT_EQ(0, wrote.load());  // one read lock is still held
    EXPECT_EQ(1, rw.ReaderCount());
    EXPECT_EQ(1, rw.ReadUnlock());
    EXPECT_TRUE(WaitFor([&] { return wrote.load() == 1; }));
    writer.join();
    // Unlocks with nothing held return 0.
    EXPECT_EQ(0, rw.ReadUnlock());
    EXPECT_EQ(0, rw.WriteUnlock());
}

// Write locks nest, and the writing thread may also take a read lock. A reader in another thread
// waits until the second WriteUnlock.
TEST(CvRWMutex, WriterBlocksReadersOfOtherThreads) {
    CvRWMutex rw;
    ASSERT_EQ(1, rw.WriteLock());
    ASSERT_EQ(1, rw.WriteLock());
    ASSERT_EQ(1, rw.ReadLock());  // the writer may read too
    EXPECT_EQ(1, rw.ReadUnlock());
    std::atomic<int> read{0};
    std::thread reader([&] {
        rw.ReadLock();
        read = 1;
        rw.ReadUnlock();
    });
    EXPECT_EQ(1, rw.WriteUnlock());
    EXPECT_EQ(0, read.load());
    EXPECT_EQ(1, rw.WriteUnlock());
    EXPECT_TRUE(WaitFor([&] { return read.load() == 1; }));
    reader.join();
}

// The lambda below has no captures, so it can convert to the handler function type; it reaches the
// results through this global.
static std::vector<std::string> g_reports;

TEST(CvRWMutex, DestroyedWhileReadLockedReports) {
    g_reports.clear();
    // Only failed checks (outcome 0) are recorded, and the previous handler is restored before the
    // asserts below.
    const CvAssertHandler previous = CvSetAssertHandler([](int, const char*, int outcome, int, const char* m, const char*) {
        if (!outcome)
            g_reports.push_back(m);
    });
    {
        // Only this owner is destroyed with a read lock still held. The second block unlocks
        // first, so exactly one report is expected, and a null name is accepted.
        CvRWMutexOwner owner("shader graph");
        owner.Mutex().ReadLock();
    }
    {
        CvRWMutexOwner owner(nullptr);
        owner.Mutex().ReadLock();
        owner.Mutex().ReadUnlock();
    }
    CvSetAssertHandler(previous);
    ASSERT_EQ(1u, g_reports.size());
    EXPECT_EQ("RWMutex being destroyed, but some thread(s) still have it read locked.", g_reports[0]);
}
