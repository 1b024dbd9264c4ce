// Growth of scene-wide edits and walks with the size of what they touch, each timed at x1 and x8
// and printed with the ratio of the time per item (goal: within 1.5, so that the work grows in
// proportion to the items):
// - merging equal materials: one mesh of 100,000 triangles whose faces use 1,000 or 8,000
//   materials, all copies of 10 distinct ones (time per merge: the faces stay as many);
// - merging 1,000 or 8,000 materials, copies of 10 distinct ones or all distinct, each named by a
//   face of one mesh (time per material);
// - removing 1,000 or 8,000 unused materials (time per material);
// - moving the root of a chain of 4,000 or 32,000 nulls, each under the one before (time per node);
// - moving leaves one by one in committed scenes of 4,000 or 32,000 nulls (time per move);
// - walking every node before the commit: chains of 4,000 or 32,000 nulls, 12,500 or 100,000
//   siblings under one null (time per node);
// - committing 8,000 or 64,000 siblings under one null, and EnumNodes over chains of 8,000 or
//   64,000 nulls and as many siblings before the commit (time per node, the median of 15 runs;
//   goal within 2);
// - EnumNodes over committed chains of 8,000, 64,000 and 512,000 nulls and as many siblings (time
//   per node; each step of 8 x judged on the median of 9 rounds' own ratios; goal within 2);
// - a committed forest of 8,000, 64,000 and 512,000 nulls in groups of eight (a root and its seven
//   leaves), with nothing since the commit, one null added as a root after it, or one leaf destroyed
//   after it: walking below every root, and moving every root (as the committed walks above), and at
//   64,000 each changed forest beside the unchanged one (the ratio of the medians of 15 runs taken
//   in turn; goal within 1.5);
// - first of all, the memory a committed chain and a committed forest of 512,000 nulls take while
//   they are made, walked and moved (the growth of the peak resident size, in all and per node).
// A summary at the end lists each step of 8 x of the rows of three sizes against its goal.
// Processor time of this process (the machine is shared), the best of a few runs; only the edit
// itself is timed. Freed memory is kept by the C library for the next run, so that the runs after
// the first measure the edit rather than the system's page faults. CORVANE_BENCH_SMALL=1 runs small
// sizes once; arguments keep only the rows whose names contain one of them.
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_growth.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_node.h"
#include "ox_scene.h"

namespace {


volatile long long g_sink = 0;  // the results, so that the optimiser keeps the work

int Faces() { return Small() ? 2000 : 100000; }

// One mesh of the given number of triangles whose faces use the materials in turn; the merge alone
// is timed, and the scene released.
double MergeOnFaces(ox_SCENE* scene, const std::vector<MATERIAL3D*>& materials, int faces) {
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetVertexCount(3, 0);
    mesh->vertices[1] = {1, 0, 0};
    mesh->vertices[2] = {0, 1, 0};
    mesh->SetFaceCount(faces, 3, 0);
    mesh->CreateFaceMaterials();
    for (int f = 0; f < mesh->faceCount; ++f) {
        for (int k = 0; k < 3; ++k)
            mesh->faces[f][k] = k;
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(materials[static_cast<size_t>(f) % materials.size()]);
    }
    return TimedThenReleased(scene, [&] { g_sink = g_sink + scene->MergeDuplicateMaterials(); });
}

// One mesh of triangles whose faces use n materials in turn, each material a copy of one of ten
// (by its diffuse colour); the merge alone is timed.
double Merge(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    std::vector<MATERIAL3D*> materials;
    for (long long i = 0; i < n; ++i) {
        MATERIAL3D* m = scene->CreateMaterial();
        m->diffuse = {static_cast<float>(i % 10) / 10, 0.5f, 0.25f};
        materials.push_back(m);
    }
    return MergeOnFaces(scene, materials, Faces());
}

// A chain of n nulls, each under the one before; moving its root alone is timed.
double MoveRoot(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    ox_NODE* parent = nullptr;
    ox_NODE* root = NullChain(scene, n, &parent);
    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][1] = 1;
    const double start = CpuSeconds();
    root->Transform(&t);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + static_cast<long long>(parent->Matrix().m[3][1]);
    scene->Release();
    return seconds;
}

// n materials, each named by one face of a mesh; copies of ten distinct ones or all distinct.
double MergeEach(long long n, bool copies) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    std::vector<MATERIAL3D*> materials;
    for (long long i = 0; i < n; ++i) {
        MATERIAL3D* m = scene->CreateMaterial();
        const long long k = copies ? i % 10 : i;
        m->diffuse = {static_cast<float>(k % 1000) / 1000, static_cast<float>(k / 1000) / 1000, 0.25f};
        materials.push_back(m);
    }
    return MergeOnFaces(scene, materials, static_cast<int>(n));
}

// n materials no mesh names; removing them is timed.
double RemoveUnused(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    for (long long i = 0; i < n; ++i)
        scene->CreateMaterial();
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetVertexCount(3, 0);
    mesh->material = scene->DefaultMaterial();
    return TimedThenReleased(scene, [&] { g_sink = g_sink + scene->RemoveUnusedMaterials(); });
}

// n nulls in groups of eight, a root and its seven leaves, committed: the roots, and the leaves
// in *leaves.
constexpr long long kGroup = 8;
std::vector<ox_NODE*> CommittedForest(ox_SCENE* scene, long long n, std::vector<ox_NODE*>* leaves) {
    std::vector<ox_NODE*> roots;
    for (long long i = 0; i < n; ++i) {
        ox_NODE* node = scene->CreateDummy();
        if (i % kGroup == 0) {
            roots.push_back(node);
            continue;
        }
        node->SetParent(roots.back());
        leaves->push_back(node);
    }
    scene->Commit(0);
    return roots;
}

// A committed forest of n nulls; every leaf is moved once.
double MoveLeaves(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    std::vector<ox_NODE*> leaves;
    CommittedForest(scene, n, &leaves);
    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][1] = 1;
    const double start = CpuSeconds();
    for (ox_NODE* leaf : leaves)
        leaf->Transform(&t);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + static_cast<long long>(leaves.back()->Matrix().m[3][1]);
    scene->Release();
    return seconds;
}

int CountNode(ox_NODE*, void* user) {
    ++*static_cast<long long*>(user);
    return 1;
}

// n nulls in a chain or as siblings under one more, committed or not; a recursive walk from the
// roots is timed.
double Walk(long long n, bool chain, bool committed) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    ox_NODE* last = nullptr;
    if (chain) {
        NullChain(scene, n, &last);
    } else {
        ox_NODE* top = scene->CreateDummy();
        for (long long i = 0; i < n; ++i)
            scene->CreateDummy()->SetParent(top);
    }
    if (committed)
        scene->Commit(0);
    long long visited = 0;
    const double start = CpuSeconds();
    scene->EnumNodes(nullptr, kOxEnumDummies | kOxEnumRecursive, CountNode, &visited);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + visited;
    scene->Release();
    return seconds;
}

double WalkBeforeCommit(long long n, bool chain) { return Walk(n, chain, /*committed=*/false); }

// n nulls under one more, not committed; the commit alone is timed.
double CommitSiblings(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    ox_NODE* top = scene->CreateDummy();
    for (long long i = 0; i < n; ++i)
        scene->CreateDummy()->SetParent(top);
    const double start = CpuSeconds();
    scene->Commit(0);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + (top->FirstChild() ? 1 : 0);
    scene->Release();
    return seconds;
}

// What happened to a committed forest since its commit.
enum class SinceCommit { kNothing, kNodeAdded, kNodeDestroyed };

const char* Describe(SinceCommit since) {
    switch (since) {
    case SinceCommit::kNothing: return "nothing since commit";
    case SinceCommit::kNodeAdded: return "one null added after";
    case SinceCommit::kNodeDestroyed: return "one null destroyed after";
    }
    return "";
}

// A committed forest of n nulls, then changed as asked; every root is walked below (recursively)
// or moved, and that alone is timed.
double ForestOfRoots(long long n, SinceCommit since, bool move) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->AddFlags(kOxSceneSilent);
    std::vector<ox_NODE*> leaves;
    const std::vector<ox_NODE*> roots = CommittedForest(scene, n, &leaves);
    switch (since) {
    case SinceCommit::kNothing: break;
    case SinceCommit::kNodeAdded: scene->CreateDummy(); break;  // as the default camera of a loaded scene
    case SinceCommit::kNodeDestroyed: leaves.back()->Destroy(); break;
    }
    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][1] = 1;
    long long visited = 0;
    const double start = CpuSeconds();
    for (ox_NODE* root : roots)
        if (move)
            root->Transform(&t);
        else
            scene->EnumNodes(root, kOxEnumDummies | kOxEnumRecursive, CountNode, &visited);
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + visited + static_cast<long long>(roots.back()->Matrix().m[3][1]);
    scene->Release();
    return seconds;
}

// The growth of the peak resident size while a scene of n nulls (a chain, or a forest in groups of
// eight) is made, committed, walked below its roots, moved at its roots and released, in MB.
double PeakOfSceneHere(long long n, bool chain) {
    return PeakGrowthMegabytes([&] {
        ox_SCENE* scene = ox_SCENE::Create();
        scene->AddFlags(kOxSceneSilent);
        ox_NODE* last = nullptr;
        if (chain)
            NullChain(scene, n, &last);
        else
            NullForest(scene, n, kGroup);
        scene->Commit(0);
        long long visited = 0;
        scene->EnumNodes(nullptr, kOxEnumDummies | kOxEnumRecursive, CountNode, &visited);
        ox_MATRIX t;
        t.SetIdentity();
        t.m[3][1] = 1;
        const ox_PTRLIST* nodes = scene->AllNodes();
        for (int i = 0; i < nodes->Count(); ++i)
            if (auto* node = static_cast<ox_NODE*>(nodes->Get(i)); !node->Parent())
                node->Transform(&t);
        g_sink = g_sink + visited;
        scene->Release();
    });
}

// PeakOfSceneHere in a child process, so that each scene meets the heap as it is now rather than
// the memory an earlier one freed; -1 when no child could be made.
double PeakOfScene(long long n, bool chain) {
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    if (child == 0) {
        close(channel[0]);
        const double megabytes = PeakOfSceneHere(n, chain);
        const ssize_t written = write(channel[1], &megabytes, sizeof megabytes);
        _exit(written == sizeof megabytes ? 0 : 1);
    }
    close(channel[1]);
    double megabytes = -1;
    if (read(channel[0], &megabytes, sizeof megabytes) != sizeof megabytes)
        megabytes = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return megabytes;
}

// The changed forest's time beside the unchanged one's at n nulls: the medians of runs taken in
// turn, printed with their ratio.
void AgainstNothingSinceCommit(const char* name, long long n, const std::function<double(long long)>& changed,
                               const std::function<double(long long)>& unchanged) {
    const int runs = Small() ? 1 : 15;
    std::vector<double> times[2];
    for (int round = 0; round < runs; ++round) {
        times[0].push_back(changed(n));
        times[1].push_back(unchanged(n));
    }
    for (std::vector<double>& t : times)
        std::sort(t.begin(), t.end());
    const double figure[2] = {times[0][times[0].size() / 2], times[1][times[1].size() / 2]};
    std::printf("%-65s %7lld: %10.3f ms against %10.3f ms, ratio %.2f (median of %d, goal <= 1.5)\n", name, n,
                figure[0] * 1e3, figure[1] * 1e3, figure[0] / figure[1], runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemory();  // large blocks from the heap too, kept for the next run
    auto wanted = [&](const char* name) { return RowWanted(name, argc, argv); };
    auto row = [&](const char* name, const char* unit, long long small, long long large,
                   const std::function<double(long long)>& timed, const std::function<long long(long long)>& items,
                   GrowthSummary summary = GrowthSummary::kBest) {
        if (wanted(name))
            GrowthRow(name, unit, Small() ? small / 10 : small, Small() ? large / 10 : large, timed, items, summary);
    };
    auto each = [](long long n) { return n; };
    // First, while the heap is fresh: what a large scene takes in memory.
    for (const bool chain : {true, false}) {
        const char* name = chain ? "memory of a chain of nulls, committed, walked, moved"
                                 : "memory of a forest of nulls, committed, walked, moved";
        if (!wanted(name))
            continue;
        const long long n = Small() ? 51200 : 512000;
        const double megabytes = PeakOfScene(n, chain);
        std::printf("%-56s %7lld: %8.1f MB, %6.0f bytes per node (growth of the peak resident size)\n", name, n,
                    megabytes, megabytes * 1024 * 1024 / static_cast<double>(n));
        std::fflush(stdout);
    }
    std::printf("Time per item at x1 and x8 (processor time; each row says how its runs are summed up)\n");
    row(Small() ? "merge of equal materials (2,000 faces; materials)" : "merge of equal materials (100,000 faces; materials)",
        "merge", 1000, 8000, Merge, [](long long) { return 1LL; });
    row("merge of copies of 10 materials", "material", 1000, 8000, [](long long n) { return MergeEach(n, true); }, each);
    row("merge of distinct materials", "material", 1000, 8000, [](long long n) { return MergeEach(n, false); }, each);
    row("removing unused materials", "material", 1000, 8000, RemoveUnused, each);
    row("moving the root of a chain of nulls", "node", 4000, 32000, MoveRoot, each);
    row("moving each leaf of a committed scene of nulls", "move", 4000, 32000, MoveLeaves,
        [](long long n) { return n - n / kGroup; });
    row("walking a chain of nulls before the commit", "node", 4000, 32000,
        [](long long n) { return WalkBeforeCommit(n, true); }, each);
    row("walking siblings under one null before the commit", "node", 12500, 100000,
        [](long long n) { return WalkBeforeCommit(n, false); }, each);
    constexpr GrowthSummary kMedian = GrowthSummary::kMedian;
    row("commit of siblings under one null", "node", 8000, 64000, CommitSiblings, each, kMedian);
    // The walks at 8,000, 64,000 and 512,000 nodes, each step of 8 x judged on its own.
    std::vector<GrowthStepRow> steps;
    const int rounds = Small() ? 1 : 9;
    const long long base = Small() ? 800 : 8000;
    auto stepRow = [&](const std::string& name, const std::function<double(long long)>& timed) {
        if (wanted(name.c_str()))
            steps.push_back(GrowthSteps(name.c_str(), "node", base, 2, rounds, timed, each));
    };
    for (const bool committed : {false, true})
        for (const bool chain : {true, false}) {
            const std::string name = std::string("EnumNodes over ") + (chain ? "a chain of nulls" : "siblings under one null") +
                                     (committed ? ", committed" : ", before the commit");
            if (committed)
                stepRow(name, [=](long long n) { return Walk(n, chain, committed); });
            else
                row(name.c_str(), "node", 8000, 64000, [=](long long n) { return Walk(n, chain, committed); }, each, kMedian);
        }
    constexpr SinceCommit kSince[] = {SinceCommit::kNothing, SinceCommit::kNodeAdded, SinceCommit::kNodeDestroyed};
    for (const bool move : {false, true})
        for (const SinceCommit since : kSince) {
            const std::string name = std::string(move ? "forest, move each root: " : "forest, walk below each root: ") +
                                     Describe(since);
            stepRow(name, [=](long long n) { return ForestOfRoots(n, since, move); });
        }
    for (const bool move : {false, true})
        for (const SinceCommit since : {SinceCommit::kNodeAdded, SinceCommit::kNodeDestroyed}) {
            const std::string name = std::string(move ? "forest, move each root: " : "forest, walk below each root: ") +
                                     Describe(since) + " / nothing";
            if (wanted(name.c_str()))
                AgainstNothingSinceCommit(name.c_str(), Small() ? 6400 : 64000,
                                          [=](long long n) { return ForestOfRoots(n, since, move); },
                                          [=](long long n) { return ForestOfRoots(n, SinceCommit::kNothing, move); });
        }
    PrintGrowthSummary(steps);
    return 0;
}
