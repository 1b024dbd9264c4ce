// Test helper: runs a piece of work in a forked child under a CPU-time limit and a memory budget,
// so a test can show that hostile input costs bounded work without timing anything.
//
// The memory budget counts heap bytes held beyond what the child held when it started. Under
// AddressSanitizer (which reserves terabytes of address space, so RLIMIT_AS cannot be used) the
// child counts its allocations through the sanitizer's allocation hooks and gives up as soon as
// it holds more than the budget; without it, RLIMIT_AS is set to the child's size plus the budget.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation interface (g++ installs the runtime but not its headers).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define CORVANE_BOUNDED_RUN_HOOKS 1
#endif

struct BoundedRun {
    bool finished = false;      // the work returned and the child exited normally
    bool overBudget = false;    // the child held more heap than the budget allowed
    uint64_t peakHeap = 0;      // most heap bytes held at once beyond the start (counted builds)
    double cpuSeconds = 0;      // processor time the child used, user and system
    std::string why;            // how the child ended, when it did not finish
};

namespace bounded_run_detail {

inline std::atomic<int64_t> g_held{0};
inline std::atomic<int64_t> g_peak{0};
inline int64_t g_limit = 0;

#if defined(CORVANE_BOUNDED_RUN_HOOKS)
inline void OnMalloc(const volatile void*, size_t size) {
    const int64_t held = g_held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_peak.load();
    while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
    }
    if (held > g_limit)
        _exit(3);
}
inline void OnFree(const volatile void* p) {
    if (__sanitizer_get_ownership(p))
        g_held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}
#endif

// A size in bytes from a "kB" line of /proc/self/status (VmRSS:, VmHWM:), or -1.
inline int64_t StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

// The process's address-space size in bytes, from /proc/self/statm.
inline uint64_t AddressSpace() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace bounded_run_detail

/// Runs work in a child process with at most cpuSeconds of CPU time and memoryBytes of heap
/// beyond the child's start. peakHeap counts heap bytes in sanitizer builds and, elsewhere, how far
/// the child's peak resident size grew (the pages the work touched).
inline BoundedRun RunBounded(const std::function<void()>& work, int cpuSeconds, uint64_t memoryBytes) {
    namespace d = bounded_run_detail;
    int channel[2];
    BoundedRun result;
    if (pipe(channel) != 0) {
        result.why = "no pipe";
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        result.why = "no fork";
        return result;
    }
    if (pid == 0) {
        close(channel[0]);
        const rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds) + 1};
        setrlimit(RLIMIT_CPU, &cpu);
        d::g_limit = static_cast<int64_t>(memoryBytes);
#if defined(CORVANE_BOUNDED_RUN_HOOKS)
        __sanitizer_install_malloc_and_free_hooks(d::OnMalloc, d::OnFree);
#else
        const rlim_t space = static_cast<rlim_t>(d::AddressSpace() + memoryBytes);
        const rlimit as{space, space};
        setrlimit(RLIMIT_AS, &as);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts again here
        const int64_t resident = d::StatusBytes("VmRSS:");
#endif
        work();
#if defined(CORVANE_BOUNDED_RUN_HOOKS)
        const int64_t peak = d::g_peak.load();
#else
        const int64_t peak = d::StatusBytes("VmHWM:") - resident;
#endif
        (void)!write(channel[1], &peak, sizeof peak);
        _exit(0);
    }
    close(channel[1]);
    int64_t peak = 0;
    const bool reported = read(channel[0], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak);
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.peakHeap = reported && peak > 0 ? static_cast<uint64_t>(peak) : 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && reported) {
        result.finished = true;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        result.overBudget = true;
        result.why = "held more than " + std::to_string(memoryBytes) + " heap bytes";
    } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
        result.why = "used more than " + std::to_string(cpuSeconds) + " s of CPU time";
    } else if (WIFSIGNALED(status)) {
        result.why = "ended by signal " + std::to_string(WTERMSIG(status)) + " (out of memory?)";
    } else {
        result.why = "exited with " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}
