// Growth of Show all and Hide all with the size of the scene: a committed chain of 4,000 or 32,000
// nulls, each under the one before, shown or hidden from its root through the top window; the
// time per node at x1 and x8 and their ratio (goal: within 1.5, so that the walk grows in
// proportion to the nodes). Processor time of this process (the machine is shared), the best of a
// few runs; only the walk is timed. Freed memory is kept by the C library for the next run, so that
// the runs after the first measure the walk rather than the system's page faults.
// CORVANE_BENCH_SMALL=1 runs small sizes once.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ox_scene.h"
#include "ox_top.h"
#include "windows.h"

namespace {

bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

volatile long long g_sink = 0;  // the results, so that the optimiser keeps the work

// Hides, then shows again, a committed chain of n nulls from its root; seconds per node.
double HideAndShowChain(Ox_Top& top, long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    ox_NODE* root = nullptr;
    ox_NODE* parent = nullptr;
    for (long long i = 0; i < n; ++i) {
        ox_NODE* node = scene->CreateDummy();
        node->SetParent(parent);
        parent = node;
        root = root ? root : node;
    }
    scene->Commit(0);
    const double start = CpuSeconds();
    top.ShowNodeTree(root, 0);
    top.ShowNodeTree(root, 1);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + static_cast<long long>(parent->Flags());
    scene->Release();
    return seconds / static_cast<double>(2 * n);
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
    const int runs = Small() ? 1 : 5;
    const long long sizes[2] = {Small() ? 400 : 4000, Small() ? 3200 : 32000};
    double best[2] = {0, 0};
    for (int round = 0; round < runs; ++round)
        for (int i = 0; i < 2; ++i) {
            const double t = HideAndShowChain(top, sizes[i]);
            best[i] = round == 0 ? t : std::min(best[i], t);
        }
    std::printf("Time per node at x1 and x8 (processor time, best of %d rounds)\n", runs);
    std::printf("%-52s %7lld: %12.1f ns  %7lld: %12.1f ns  per node, x8/x1 %.2f (goal <= 1.5)\n",
                "hiding and showing a committed chain of nulls", sizes[0], best[0] * 1e9, sizes[1], best[1] * 1e9,
                best[1] / best[0]);
    return 0;
}
