// Writes a generated scene (10,000 dummies in a hierarchy ten levels deep, each with its own
// rotation and translation, parents drawn with a fixed seed; 100 dummies when CORVANE_BENCH_SMALL
// is set) as a dotXSI file through the engine's save (the plug-in's format callback writing a
// temporary file that replaces the target), and the same hierarchy with the same matrices through
// Assimp's DirectX text exporter into a file of the same folder, the two taking turns round by
// round. Building the scenes is not timed. At the end a summary prints both figures and the speed
// (Assimp's time over ours).
// Given another build's plug-ins (--base <folder> holding its Xsifmt.oxd and oxext.oxd), rounds
// that are each a process of their own then save the same scene with ours and with theirs in turn
// (each round the median of a few saves, after one untimed), the summary prints both medians and
// their ratio, and whether the two wrote the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_rounds.h"
#include "bench_ratio.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "xsi_module.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#endif

namespace {

constexpr int kLevels = 10;
// The folder of the plug-ins a round of its own loads (ours when empty), and where it leaves its file.
constexpr char kPluginsVariable[] = "CORVANE_WRITE_BENCH_PLUGINS";
constexpr char kKeepVariable[] = "CORVANE_WRITE_BENCH_KEEP";

int NodeCount() { return Small() ? 100 : 10000; }

// The hierarchy both writers get: each node's parent (-1 at the top) and world matrix, row vectors.
struct Hierarchy {
    std::vector<int> parent;
    std::vector<ox_MATRIX> world;
    std::vector<ox_MATRIX> local;
};

ox_MATRIX Multiply(const ox_MATRIX& a, const ox_MATRIX& b) {
    ox_MATRIX out = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
}

const Hierarchy& Nodes() {
    static const Hierarchy nodes = [] {
        Hierarchy h;
        const int count = NodeCount();
        std::mt19937 random(4321);
        std::uniform_real_distribution<double> angle(-3.0, 3.0), offset(-10.0, 10.0);
        std::vector<std::vector<int>> levels(kLevels);
        for (int i = 0; i < count; ++i) {
            const int level = i * kLevels / count;
            int parent = -1;
            if (level > 0) {
                const std::vector<int>& above = levels[static_cast<size_t>(level - 1)];
                parent = above[std::uniform_int_distribution<size_t>(0, above.size() - 1)(random)];
            }
            levels[static_cast<size_t>(level)].push_back(i);
            const double a = angle(random), b = angle(random);
            ox_MATRIX local = {};
            // A turn about z by a, then about x by b, then a translation.
            const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
            local.m[0][0] = ca;
            local.m[0][1] = sa * cb;
            local.m[0][2] = sa * sb;
            local.m[1][0] = -sa;
            local.m[1][1] = ca * cb;
            local.m[1][2] = ca * sb;
            local.m[2][1] = -sb;
            local.m[2][2] = cb;
            local.m[3][0] = offset(random);
            local.m[3][1] = offset(random);
            local.m[3][2] = offset(random);
            local.m[3][3] = 1;
            h.parent.push_back(parent);
            h.local.push_back(local);
            h.world.push_back(parent < 0 ? local : Multiply(local, h.world[static_cast<size_t>(parent)]));
        }
        return h;
    }();
    return nodes;
}

// The engine that saves, started once with the plug-in and the collector's plug-in in its folder,
// with a registry file and folders of its own in a private temporary folder.
// With the plug-ins of the folder kPluginsVariable names, where it names one.
BenchEngine& Engine() {
    std::vector<BenchPlugin> plugins = {kOxextPlugin, kXsifmtPlugin};
    if (const char* folder = std::getenv(kPluginsVariable); folder && *folder)
        plugins = {{std::string(folder) + "/oxext.oxd", "oxext.oxd"}, {std::string(folder) + "/Xsifmt.oxd", "Xsifmt.oxd"}};
    return TheBenchEngine("xsi-write-bench", plugins, "Software\\Corvane Ltd\\XsiWriteBench");
}

// The hierarchy as an engine scene, committed as a loaded scene is: its nodes in their parents'
// child chains.
ox_SCENE* OurScene() {
    const Hierarchy& h = Nodes();
    ox_SCENE* scene = ox_SCENE::Create();
    std::vector<ox_NODE*> made;
    for (size_t i = 0; i < h.parent.size(); ++i) {
        ox_DUMMY* dummy = scene->CreateDummy();
        dummy->SetName(("node" + std::to_string(i)).c_str());
        dummy->SetMatrix(&h.world[i]);
        dummy->SetParent(h.parent[i] < 0 ? nullptr : made[static_cast<size_t>(h.parent[i])]);
        made.push_back(dummy);
    }
    scene->Commit(0);
    return scene;
}

#ifdef CORVANE_HAVE_ASSIMP
// The same hierarchy as an Assimp scene.
std::unique_ptr<aiScene> PeerScene() {
    const Hierarchy& h = Nodes();
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("root");
    std::vector<aiNode*> made;
    std::vector<std::vector<aiNode*>> children(h.parent.size() + 1);
    for (size_t i = 0; i < h.parent.size(); ++i) {
        auto* node = new aiNode("node" + std::to_string(i));
        // Assimp keeps column vectors: the transpose of our row-vector matrix.
        const ox_MATRIX& m = h.local[i];
        node->mTransformation = aiMatrix4x4(
            static_cast<float>(m.m[0][0]), static_cast<float>(m.m[1][0]), static_cast<float>(m.m[2][0]),
            static_cast<float>(m.m[3][0]), static_cast<float>(m.m[0][1]), static_cast<float>(m.m[1][1]),
            static_cast<float>(m.m[2][1]), static_cast<float>(m.m[3][1]), static_cast<float>(m.m[0][2]),
            static_cast<float>(m.m[1][2]), static_cast<float>(m.m[2][2]), static_cast<float>(m.m[3][2]), 0, 0, 0, 1);
        made.push_back(node);
        children[h.parent[i] < 0 ? h.parent.size() : static_cast<size_t>(h.parent[i])].push_back(node);
    }
    const auto adopt = [&](aiNode* parent, std::vector<aiNode*>& list) {
        if (list.empty())
            return;
        parent->addChildren(static_cast<unsigned>(list.size()), list.data());
    };
    adopt(scene->mRootNode, children[h.parent.size()]);
    for (size_t i = 0; i < made.size(); ++i)
        adopt(made[i], children[i]);
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
    return scene;
}
#endif

// Ours and Assimp's DirectX text exporter (where found) alternately, round by round.
void XsifmtWriteBesideAssimp(benchmark::State& state) {
    if (!Engine().api) {
        state.SkipWithError("no engine");
        return;
    }
    ox_SCENE* scene = OurScene();
    const std::string path = Engine().folder + "/scene.xsi";
    std::vector<BenchSide> sides = {{"ours", [&](SideClock& clock) { return SaveThroughEngine(clock, scene, kXsiTypeId, path); }}};
#ifdef CORVANE_HAVE_ASSIMP
    const std::unique_ptr<aiScene> peerScene = PeerScene();
    Assimp::Exporter exporter;
    const std::string peerPath = Engine().folder + "/scene.x";
    sides.push_back({"peer", [&](SideClock& clock) { return ExportThroughAssimp(clock, exporter, *peerScene, "x", peerPath); }});
#endif
    RunAlternately(state, sides);
    scene->Release();
}
BENCHMARK(XsifmtWriteBesideAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

// One round in this process, with the engine of Engine(): the scene saved once untimed, then a few
// times timed; prints "seconds <median wall seconds>" and leaves the last file where
// kKeepVariable says. 1 when a save failed.
int OneRound() {
    if (!Engine().api) {
        std::printf("no engine\n");
        return 1;
    }
    ox_SCENE* scene = OurScene();
    const std::string path = Engine().folder + "/scene.xsi";
    std::vector<double> seconds;
    bool saved = true;
    for (int save = 0; save < (Small() ? 2 : 6) && saved; ++save) {
        SideClock clock;
        saved = SaveThroughEngine(clock, scene, kXsiTypeId, path);
        if (save > 0)
            seconds.push_back(clock.Wall());
    }
    scene->Release();
    std::error_code ec;
    if (const char* keep = std::getenv(kKeepVariable); saved && keep && *keep)
        std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing, ec);
    StopBenchEngine(Engine().folder);
    if (!saved || ec) {
        std::printf("the save failed\n");
        return 1;
    }
    std::printf("seconds %.6f\n", Median(seconds));
    return 0;
}

// One round in a process of its own with the plug-ins of folder (ours when empty), its file kept
// as keep: its seconds, or a negative number when it failed.
double RoundApart(const std::string& self, const std::string& folder, const std::string& keep) {
    const std::string command = std::string(kPluginsVariable) + "='" + folder + "' " + kKeepVariable + "='" + keep +
                                "' '" + self + "' --round";
    return SecondsOfRound(command);
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Our rounds and those of the build in base in turn, each a process of its own; the summary line.
// 1 when a round failed.
int BesideBase(const std::string& base) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    self[length] = 0;
    char folder[] = "/tmp/xsi-write-bench-base-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string oursFile = std::string(folder) + "/ours.xsi", theirsFile = std::string(folder) + "/theirs.xsi";
    const int rounds = Small() ? 1 : 7;
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r)
        // The side that goes first changes every round.
        for (const bool first : {true, false}) {
            const bool oursNow = (r % 2 == 0) == first;
            const double seconds = RoundApart(self, oursNow ? "" : base, oursNow ? oursFile : theirsFile);
            if (seconds < 0) {
                std::printf("a save failed (%s)\n", oursNow ? "ours" : base.c_str());
                return 1;
            }
            (oursNow ? ours : theirs).push_back(seconds);
        }
    const bool same = Bytes(oursFile) == Bytes(theirsFile);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::printf("write of %d nodes beside the build in %s, median of %d rounds (each the median of %d saves, wall): "
                "ours %.1f ms, theirs %.1f ms, speed %.2f (their time / ours); the files %s\n",
                NodeCount(), base.c_str(), rounds, Small() ? 1 : 5, Median(ours) * 1e3, Median(theirs) * 1e3,
                Median(theirs) / Median(ours), same ? "the same, byte for byte" : "DIFFER");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--round") == 0)
        return OneRound();
    // --base <folder> is this program's; the rest are the benchmark library's.
    std::string base;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--base") == 0 && i + 1 < argc) {
            base = argv[++i];
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    RunBenchmarks(&argc, argv);
    PrintSecondsRatio("write of " + std::to_string(NodeCount()) + " nodes", "Xsifmt", "Assimp (DirectX text)", "write");
    StopBenchEngine(Engine().folder);
    return base.empty() ? 0 : BesideBase(base);
}
