// Partial saves and the lighting update, timed as their scenes grow:
// - saving the visible, selected or marked nodes (SaveFile modes 1-3) of a forest of 8,000 or
//   64,000 nulls in groups of eight (a root and its seven leaves), and the selection of a chain of
//   8,000 or 64,000 nulls whose every node is selected (time per node, goal within 2: the median
//   of 15 runs). The writer is a stand-in that writes nothing and fails, so that the save drops its
//   temporary file instead of syncing it and only the choice and the restoring of the nodes remain;
// - the lighting update of a nest of meshes 80,000 deep (each under the one before) carrying 1,000
//   label sprites, against the same nest without them (goal within 1.5).
// Processor time of this process (the machine is shared). CORVANE_BENCH_SMALL=1 runs small sizes
// once; arguments keep only the rows whose names contain one of them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bench_growth.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_node.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_sprite.h"
#include "ox_text.h"

namespace {

volatile long long g_sink = 0;  // the results, so that the optimiser keeps the work

int WriteNothing(ox_SCENE* scene, ox_STREAM*, const GUID*) {
    g_sink = g_sink + scene->AllNodes()->Count();
    return 0;
}

std::u16string Target() { return OxToWide("/tmp/ox_scene_select_bench_" + std::to_string(getpid()) + ".out"); }

// n nulls in groups of eight, committed; every other group hidden, every root selected, every third
// node marked to be saved. One save in the given mode is timed.
constexpr long long kGroup = 8;
double SaveForest(long long n, int mode) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    NullForest(scene, n, kGroup);
    std::vector<ox_NODE*> roots;
    for (int i = 0; i < scene->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
        if ((i / kGroup) % 2)
            node->SetFlags(node->Flags() | kOxNodeHidden);
        if (i % 3 == 0)
            node->SetFlags(node->Flags() | kOxNodeSaveChosen);
        if (i % kGroup == 0)
            roots.push_back(node);
    }
    scene->Commit(0);
    scene->AddToSelection(roots.data(), static_cast<int>(roots.size()));
    const std::u16string target = Target();
    return TimedThenReleased(scene, [&] { g_sink = g_sink + scene->SaveFile(target.c_str(), nullptr, mode); });
}

// A chain of n nulls, committed, every node selected; the save of the selection is timed.
double SaveSelectedChain(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    ox_NODE* last = nullptr;
    NullChain(scene, n, &last);
    scene->Commit(0);
    scene->SelectAll(0);
    const std::u16string target = Target();
    return TimedThenReleased(scene, [&] { g_sink = g_sink + scene->SaveFile(target.c_str(), nullptr, 2); });
}

// A nest of depth meshes, each under the one before, with sprites label sprites spread over the
// node list; the lighting update alone is timed, the best of a few runs.
double LightingUpdate(long long depth, long long sprites) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    const long long every = sprites ? depth / sprites : depth + 1;
    ox_NODE* parent = nullptr;
    for (long long i = 0; i < depth; ++i) {
        ox_MESH* mesh = scene->CreateMesh();
        mesh->SetParent(parent);
        parent = mesh;
        if (sprites && i % every == 0) {
            ox_SPRITE* sprite = scene->CreateSprite();
            sprite->SetParent(mesh);
        }
    }
    scene->Commit(0);
    double best = 1e30;
    for (int run = 0; run < Runs(); ++run) {
        const double start = CpuSeconds();
        scene->UpdateLightingStates();
        best = std::min(best, CpuSeconds() - start);
    }
    scene->Release();
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemory();
    auto wanted = [&](const char* name) { return RowWanted(name, argc, argv); };
    OxSceneFileHooks hooks{};
    hooks.save = WriteNothing;
    OxSetSceneFileHooks(&hooks);
    auto each = [](long long n) { return n; };
    const long long small = Small() ? 800 : 8000, large = Small() ? 6400 : 64000;
    std::printf("Time per node at x1 and x8 (processor time; each row says how its runs are summed up)\n");
    const char* kModes[] = {"", "save of the visible nodes of a forest of nulls", "save of the selected roots of a forest of nulls",
                            "save of the marked nodes of a forest of nulls"};
    for (int mode = 1; mode <= 3; ++mode)
        if (wanted(kModes[mode]))
            GrowthRow(kModes[mode], "node", small, large, [=](long long n) { return SaveForest(n, mode); }, each,
                      GrowthSummary::kMedian);
    if (wanted("save of a chain of nulls, every node selected"))
        GrowthRow("save of a chain of nulls, every node selected", "node", small, large, SaveSelectedChain, each,
                  GrowthSummary::kMedian);
    const char* lighting = "lighting update of a nest of meshes with label sprites";
    if (wanted(lighting)) {
        const long long depth = Small() ? 8000 : 80000, sprites = Small() ? 100 : 1000;
        const double without = LightingUpdate(depth, 0), with = LightingUpdate(depth, sprites);
        std::printf("%-56s depth %lld: %.4f s without sprites, %.4f s with %lld; ratio %.2f (best of %d, goal <= 1.5)\n",
                    lighting, depth, without, with, sprites, with / without, Runs());
    }
    OxSetSceneFileHooks(nullptr);
    return 0;
}
