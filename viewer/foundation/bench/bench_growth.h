// The growth benchmarks' common parts: processor time, the best-of-runs row printed with its x8/x1
// ratio, and the scenes of nulls they walk.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench_grid.h"
#include "ox_node.h"
#include "ox_scene.h"

/// Processor time of this process in seconds (the machine is shared).
inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline int Runs() { return Small() ? 1 : 5; }

/// The best of Runs() runs of timed(n) at both sizes, each divided by items(n); printed per item
/// beside the x8/x1 ratio and its goal.
inline void GrowthRow(const char* name, const char* unit, long long small, long long large,
                      const std::function<double(long long)>& timed, const std::function<long long(long long)>& items) {
    double best[2] = {0, 0};
    const long long sizes[2] = {small, large};
    for (int round = 0; round < Runs(); ++round)
        for (int i = 0; i < 2; ++i) {
            const double t = timed(sizes[i]) / static_cast<double>(items(sizes[i]));
            best[i] = round == 0 ? t : std::min(best[i], t);
        }
    std::printf("%-52s %7lld: %12.1f ns  %7lld: %12.1f ns  per %s, x8/x1 %.2f (goal <= 1.5)\n", name, sizes[0],
                best[0] * 1e9, sizes[1], best[1] * 1e9, unit, best[1] / best[0]);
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
