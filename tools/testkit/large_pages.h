// Test helper: what the system says of its large pages (2 MiB), for tests of memory that bound
// what a program holds or faults only where large pages may be made.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

/// The system's mode of large pages ("always", "madvise" or "never"), "" where it does not say.
inline std::string LargePageMode() {
    std::string mode;
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        char line[128] = "";
        if (std::fgets(line, sizeof line, f)) {
            const char* open = std::strchr(line, '[');
            const char* close = open ? std::strchr(open, ']') : nullptr;
            if (close)
                mode.assign(open + 1, close);
        }
        std::fclose(f);
    }
    return mode;
}

/// How often the system failed to make a large page at a fault where one was asked for and fell back
/// to small pages, counted over all processes since it started; -1 where it does not say. A test
/// that bounds faults reads it around a load: a rise means the system had no large page to offer.
inline long long LargePageFallbacks() {
    long long count = -1;
    if (FILE* f = std::fopen("/proc/vmstat", "r")) {
        char name[64];
        long long value = 0;
        while (std::fscanf(f, "%63s %lld", name, &value) == 2)
            if (std::strcmp(name, "thp_fault_fallback") == 0) {
                count = value;
                break;
            }
        std::fclose(f);
    }
    return count;
}
