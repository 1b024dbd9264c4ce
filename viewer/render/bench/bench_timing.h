// What every benchmark of this folder times with: the small-size switch and best-of-n seconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace oxbench {

/// CORVANE_BENCH_SMALL=1: run small sizes once (the test build's smoke run).
inline bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// Best of a few runs of the step, in seconds.
template <typename Step>
double Best(int runs, Step step) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        best = std::min(best, Seconds(start));
    }
    return best;
}

}  // namespace oxbench
