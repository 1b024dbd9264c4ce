// The most heap a call holds at once, for tests that bound what hostile input can make a reader
// allocate. Not a timed measure: it counts bytes, so it gives the same answer on a busy machine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header comes with clang only).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace heap_peak {

#if defined(__SANITIZE_ADDRESS__)

// Under AddressSanitizer its allocator reports every allocation and free: the bytes asked for
// count from the moment they are allocated, cleared or not.
inline std::atomic<bool> counting{false};
inline std::atomic<int64_t> live{0}, peak{0};

inline void OnMalloc(const volatile void*, size_t size) {
    if (!counting.load(std::memory_order_relaxed))
        return;
    const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

inline void OnFree(const volatile void* p) {
    if (counting.load(std::memory_order_relaxed))
        live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

/// The most bytes fn held on the heap at once beyond what it started with (every thread's
/// allocations count while it runs).
template <class Fn>
int64_t During(const Fn& fn) {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    (void)installed;
    live = 0;
    peak = 0;
    counting = true;
    fn();
    counting = false;
    return peak.load();
}

#else

// Elsewhere fn runs in a child process whose peak resident size is reset first: the pages fn
// touches count (a reader that clears or fills an image it allocates touches all of it).
inline int64_t StatusKilobytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int64_t value = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) == 0) {
            value = std::strtoll(line + n, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

template <class Fn>
int64_t During(const Fn& fn) {
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        FILE* reset = std::fopen("/proc/self/clear_refs", "w");
        if (reset) {
            std::fputs("5", reset);  // the peak resident size starts again from the current one
            std::fclose(reset);
        }
        const int64_t before = StatusKilobytes("VmRSS:");
        fn();
        const int64_t grown = (StatusKilobytes("VmHWM:") - before) * 1024;
        (void)!write(channel[1], &grown, sizeof grown);
        _exit(0);
    }
    close(channel[1]);
    int64_t grown = -1;
    if (child < 0 || read(channel[0], &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown))
        grown = -1;
    close(channel[0]);
    if (child > 0)
        (void)waitpid(child, nullptr, 0);
    return grown;
}

#endif

}  // namespace heap_peak
