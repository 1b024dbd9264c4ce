// Benchmark helper: the processor time a process has used, to print beside wall time.
#pragma once

#include <sys/resource.h>

/// Processor seconds this process has used so far, every thread, user and system; 0 when the
/// system does not say.
inline double ProcessorSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
