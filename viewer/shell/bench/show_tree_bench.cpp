// Growth of Show all and Hide all with the size of the scene: a committed chain of 8,000, 64,000 or
// 512,000 nulls, each under the one before, hidden and shown again from its root through the top
// window; the time per node at each size and, for each step of 8 x, the median of the rounds' own
// ratios (the sizes taken in turn in each round; goal: within 1.5, so that the walk grows in
// proportion to the nodes), with a summary at the end. Processor time of this process (the machine
// is shared); only the walk is timed. Freed memory is kept by the C library for the next run, so that
// the runs after the first measure the walk rather than the system's page faults.
// CORVANE_BENCH_SMALL=1 runs small sizes once.
#include <malloc.h>

#include <cstdio>

#include "bench_growth.h"
#include "ox_scene.h"
#include "ox_top.h"
#include "windows.h"

namespace {

volatile long long g_sink = 0;  // the results, so that the optimiser keeps the work

// Hides, then shows again, a committed chain of n nulls from its root; seconds.
double HideAndShowChain(Ox_Top& top, long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    ox_NODE* parent = nullptr;
    ox_NODE* root = NullChain(scene, n, &parent);
    scene->Commit(0);
    const double start = CpuSeconds();
    top.ShowNodeTree(root, 0);
    top.ShowNodeTree(root, 1);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + static_cast<long long>(parent->Flags());
    scene->Release();
    return seconds;
}

}  // namespace

int main() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);  // large blocks from the heap too, kept for the next run
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"ShowTreeBench";
    RegisterClassExW(&cls);
    HWND window = CreateWindowExW(0, u"ShowTreeBench", u"", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    Ox_Top top(window);
    std::printf("Time per node at x1, x8 and x64 (processor time)\n");
    const GrowthStepRow row =
        GrowthSteps("hiding and showing a committed chain of nulls", "node", Small() ? 800 : 8000, 1.5, Small() ? 1 : 9,
                    [&](long long n) { return HideAndShowChain(top, n); }, [](long long n) { return 2 * n; });
    PrintGrowthSummary({row});
    return 0;
}
