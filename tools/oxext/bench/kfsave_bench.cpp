// The keyframe collector on scenes of 2,500, 10,000 and 40,000 dummies in chains of ten, once
// committed and once never committed (the node list then holds no child chains), with the scene's
// node list seen through a view as the engine gives plug-ins. The goal is a cost per node that does
// not grow with the scene: the closing lines print the processor time per node of each size (the
// median of five runs unless the command line says otherwise) and its ratio to the smallest
// size's. CORVANE_BENCH_SMALL=1 uses a tenth of the sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "ox_scene.h"
#include "oxext_kfsave.h"
#include "tests/scene_list_view.h"

namespace {

constexpr int kSizes[] = {2500, 10000, 40000};
constexpr int kChain = 10;
constexpr uint32_t kLightWaveWord = 0x303C5008 | 0x2 | 0x1000004;  // the scene writer's flag word

bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small == '1';
}

int Nodes(int size) { return Small() ? size / 10 : size; }


ox_SCENE* MakeScene(int nodes, bool commit) {
    ox_SCENE* scene = ox_SCENE::Create();
    ox_NODE* previous = nullptr;
    for (int i = 0; scene && i < nodes; ++i) {
        ox_DUMMY* dummy = scene->CreateDummy();
        if (!dummy)
            break;
        dummy->SetName(("d" + std::to_string(i)).c_str());
        if (i % kChain != 0)
            dummy->SetParent(previous);
        previous = dummy;
    }
    if (scene && commit)
        scene->Commit(0);
    return scene;
}

void Collect(benchmark::State& state) {
    const int nodes = Nodes(static_cast<int>(state.range(0)));
    const bool commit = state.range(1) != 0;
    ox_SCENE* scene = MakeScene(nodes, commit);
    auto* collector = new oxext::KeyframeCollector(nullptr);
    collector->config.scene = scene;
    collector->config.flags = kLightWaveWord;
    int records = 0;
    for (auto _ : state) {
        if (!collector->Collect()) {
            state.SkipWithError("the collector failed");
            break;
        }
        records = collector->GetRecordCount();
        benchmark::DoNotOptimize(records);
    }
    if (records != nodes)
        state.SkipWithError("a record per dummy expected");
    state.counters["nodes"] = nodes;
    state.counters["per_node"] =
        benchmark::Counter(nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    collector->Destroy();
    scene->Release();
}
BENCHMARK(Collect)
    ->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}, {1, 0}})
    ->ArgNames({"dummies", "committed"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Five runs of each and their median, unless the command line asks for other repetitions.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    for (int i = 1; i < argc; ++i)
        repetitions = repetitions || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    std::string fiveRuns = "--benchmark_repetitions=5", medianOnly = "--benchmark_report_aggregates_only=true";
    if (!repetitions) {
        args.push_back(fiveRuns.data());
        args.push_back(medianOnly.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    OxListViewFn previous = OxSetListViewHook(SceneListView::Make);
    RatioReporter reporter("per_node");
    RunBenchmarks(&count, args.data(), &reporter);
    OxSetListViewHook(previous);
    auto figure = [&](int size, int committed) {
        const std::string name =
            "Collect/dummies:" + std::to_string(size) + "/committed:" + std::to_string(committed);
        const double median = reporter.Figure(name + "_median");
        return median > 0 ? median : reporter.Figure(name);
    };
    for (const int committed : {1, 0}) {
        const double smallest = figure(kSizes[0], committed);
        for (const int size : kSizes) {
            const double perNode = figure(size, committed);
            std::printf("%s, %d dummies: %.3f us per node, ratio to %d dummies %.2f (goal at most 1.5)\n",
                        committed ? "committed" : "never committed", Nodes(size), perNode * 1e6, Nodes(kSizes[0]),
                        smallest > 0 ? perNode / smallest : 0.0);
        }
    }
    return 0;
}
