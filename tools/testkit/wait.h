// Test helpers: waiting for a condition with a time-out, and counting this process's threads.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

/// Polls cond every 2 ms until it holds or timeout_ms have passed; returns cond().
inline bool WaitFor(const std::function<bool()>& cond, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return cond();
}

/// Threads of this process, as /proc/self/task lists them.
inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

/// ThreadCount as a baseline for "no thread is left" checks: one thread is started and joined
/// first, so that helper threads a sanitizer starts with the first thread are already counted. A
/// joined thread can stay listed for a moment while the kernel ends it: the count is given that
/// moment (at most 100 ms) to come back.
inline int BaselineThreadCount() {
    const int start = ThreadCount();
    std::thread([] {}).join();
    int n = ThreadCount();
    for (int waited = 0; n > start && waited < 100; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = ThreadCount();
    }
    return n;
}

/// Waits until no more threads are listed than baseline (threads just joined may still be); true
/// when that came within timeout_ms.
inline bool ThreadsBackTo(int baseline, int timeout_ms = 20000) {
    return WaitFor([baseline] { return ThreadCount() <= baseline; }, timeout_ms);
}
