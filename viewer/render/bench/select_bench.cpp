// "Select top-level nodes" (the 3D view's command 1643) on a committed forest of 8,000 or 64,000
// nulls in groups of eight (a root and its seven leaves), nothing selected before: time per node at
// x1 and x8, the median of 15 runs (goal within 2, so that the command grows with the scene rather
// than with roots times nodes). Processor time of this process (the machine is shared).
// CORVANE_BENCH_SMALL=1 runs small sizes once.
#include "bench_growth.h"
#include "ox_list.h"
#include "ox_node.h"
#include "ox_scene.h"
#include "ox_view3d.h"

namespace {

volatile long long g_sink = 0;  // the results, so that the optimiser keeps the work

constexpr long long kGroup = 8;

double SelectRoots(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    NullForest(scene, n, kGroup);
    scene->Commit(0);
    const double start = CpuSeconds();
    OxSelectTopLevelNodes(scene);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + scene->Selection()->Count();
    scene->Release();
    return seconds;
}

}  // namespace

int main() {
    KeepFreedMemory();
    std::printf("Time per node at x1 and x8 (processor time; each row says how its runs are summed up)\n");
    GrowthRow("select top-level nodes (1643) of a forest of nulls", "node", Small() ? 800 : 8000, Small() ? 6400 : 64000,
              SelectRoots, [](long long n) { return n; }, GrowthSummary::kMedian);
    return 0;
}
