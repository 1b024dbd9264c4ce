// The growth benchmarks' common parts: processor time, the best-of-runs row printed with its x8/x1
// ratio, and the scenes of nulls they walk.
#pragma once

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_grid.h"
#include "ox_node.h"
#include "ox_scene.h"

/// Processor time of this process in seconds (the machine is shared).
inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// Processor seconds that work() takes; the scene goes afterwards, untimed.
template <class Work>
double TimedThenReleased(ox_SCENE* scene, Work&& work) {
    const double start = CpuSeconds();
    work();
    const double seconds = CpuSeconds() - start;
    scene->Release();
    return seconds;
}

/// The growth of the process's peak resident size while work runs, in MB.
inline double PeakGrowthMegabytes(const std::function<void()>& work) {
    const auto status = [](const char* key) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0)
                return std::atof(line.c_str() + std::strlen(key)) / 1024;
        return 0.0;
    };
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const double resident = status("VmRSS:");
    work();
    return status("VmHWM:") - resident;
}

inline int Runs() { return Small() ? 1 : 5; }

/// How a row sums its runs up: the best of Runs() runs (goal within 1.5), or the median of 15
/// (goal within 2; one run when small), for work whose single runs the shared machine disturbs.
enum class GrowthSummary { kBest, kMedian };

/// timed(n) at both sizes, run after run, each divided by items(n), summed up as asked; printed per
/// item beside the x8/x1 ratio and its goal. The ratio, or 0 when small.
inline double GrowthRow(const char* name, const char* unit, long long small, long long large,
                        const std::function<double(long long)>& timed, const std::function<long long(long long)>& items,
                        GrowthSummary summary = GrowthSummary::kBest) {
    const bool median = summary == GrowthSummary::kMedian;
    const int runs = median ? (Small() ? 1 : 15) : Runs();
    std::vector<double> times[2];
    const long long sizes[2] = {small, large};
    for (int round = 0; round < runs; ++round)
        for (int i = 0; i < 2; ++i)
            times[i].push_back(timed(sizes[i]) / static_cast<double>(items(sizes[i])));
    double figure[2];
    for (int i = 0; i < 2; ++i) {
        std::sort(times[i].begin(), times[i].end());
        figure[i] = median ? times[i][times[i].size() / 2] : times[i].front();
    }
    const double ratio = figure[1] / figure[0];
    std::printf("%-56s %7lld: %12.1f ns  %7lld: %12.1f ns  per %s, x8/x1 %.2f (%s of %d, goal <= %s)\n", name, sizes[0],
                figure[0] * 1e9, sizes[1], figure[1] * 1e9, unit, ratio, median ? "median" : "best", runs,
                median ? "2" : "1.5");
    std::fflush(stdout);
    return Small() ? 0 : ratio;
}

/// One row of GrowthSteps: the time per item at each size and, for each step of 8 x, the ratio.
struct GrowthStepRow {
    std::string name;
    double goal = 0;
    long long sizes[3] = {};
    double perItem[3] = {};  // seconds, the median of the rounds
    double ratio[2] = {};    // 8 x over 1 x and 64 x over 8 x: the median of the rounds' own ratios
};

/// timed(n) at base, 8 x base and 64 x base items, the three taken in turn in each round (so that a
/// busy spell of the machine weighs on all of them), each divided by items(n). Printed per item
/// with, for each step of 8 x, the median of the rounds' own ratios against the goal; the step
/// ratios are judged on those paired medians rather than on the ratio of separate medians.
inline GrowthStepRow GrowthSteps(const char* name, const char* unit, long long base, double goal, int rounds,
                                 const std::function<double(long long)>& timed,
                                 const std::function<long long(long long)>& items) {
    GrowthStepRow row;
    row.name = name;
    row.goal = goal;
    std::vector<double> times[3], ratios[2];
    for (int i = 0; i < 3; ++i)
        row.sizes[i] = base * (i == 0 ? 1 : i == 1 ? 8 : 64);
    for (int round = 0; round < rounds; ++round) {
        double t[3];
        for (int i = 0; i < 3; ++i) {
            t[i] = timed(row.sizes[i]) / static_cast<double>(items(row.sizes[i]));
            times[i].push_back(t[i]);
        }
        ratios[0].push_back(t[1] / t[0]);
        ratios[1].push_back(t[2] / t[1]);
    }
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (int i = 0; i < 3; ++i)
        row.perItem[i] = median(times[i]);
    for (int i = 0; i < 2; ++i)
        row.ratio[i] = median(ratios[i]);
    std::printf("%-56s %7lld: %8.1f ns  %7lld: %8.1f ns  %7lld: %8.1f ns  per %s, x8 %.2f, next x8 %.2f (medians of %d "
                "paired rounds, goal <= %.1f)\n",
                name, row.sizes[0], row.perItem[0] * 1e9, row.sizes[1], row.perItem[1] * 1e9, row.sizes[2],
                row.perItem[2] * 1e9, unit, row.ratio[0], row.ratio[1], rounds, goal);
    std::fflush(stdout);
    return row;
}

/// The summary of GrowthSteps rows: for each, its two steps of 8 x against its goal.
inline void PrintGrowthSummary(const std::vector<GrowthStepRow>& rows) {
    if (rows.empty())
        return;
    std::printf("\nSummary: time per item at 8 x the items over the time at 1 x (median of paired rounds)\n");
    for (const GrowthStepRow& row : rows) {
        std::printf("  %-56s %7lld -> %7lld: %.2f %s", row.name.c_str(), row.sizes[0], row.sizes[1], row.ratio[0],
                    row.ratio[0] <= row.goal ? "met" : "MISSED");
        std::printf(", %7lld -> %7lld: %.2f %s (goal <= %.1f)\n", row.sizes[1], row.sizes[2], row.ratio[1],
                    row.ratio[1] <= row.goal ? "met" : "MISSED", row.goal);
    }
    std::fflush(stdout);
}

/// A chain of n nulls in the scene, each under the one before (not committed); its root, and in
/// *last its deepest null.
inline ox_NODE* NullChain(ox_SCENE* scene, long long n, ox_NODE** last) {
    ox_NODE* root = nullptr;
    ox_NODE* parent = nullptr;
    for (long long i = 0; i < n; ++i) {
        ox_NODE* node = scene->CreateDummy();
        node->SetParent(parent);
        parent = node;
        root = root ? root : node;
    }
    *last = parent;
    return root;
}

/// Whether the row named name is asked for: every row without arguments, else those whose names
/// hold one of the arguments.
inline bool RowWanted(const char* name, int argc, char** argv) {
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strstr(name, argv[i]))
            return true;
    return false;
}

/// Freed memory stays with the C library for the next run (large blocks too), so that the runs
/// after the first measure the work rather than the system's page faults.
inline void KeepFreedMemory() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);
}

/// n nulls in the scene in groups of group, each a root followed by its group - 1 leaves (not
/// committed).
inline void NullForest(ox_SCENE* scene, long long n, long long group) {
    ox_NODE* root = nullptr;
    for (long long i = 0; i < n; ++i) {
        ox_NODE* node = scene->CreateDummy();
        if (i % group == 0)
            root = node;
        else
            node->SetParent(root);
    }
}
