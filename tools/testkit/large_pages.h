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
