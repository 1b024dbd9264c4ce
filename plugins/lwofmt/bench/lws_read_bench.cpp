// Reading a generated LightWave scene (version 3) of 5,000 null items, each linked to an earlier
// item by "ParentItem", and one object (500 and the object when CORVANE_BENCH_SMALL is set):
// through the plug-in as the engine calls the scene type's callback, and through Assimp's importer
// without post-processing, in one run. Then a scene of 16,000 nulls in one chain, each under the
// one before (1,600 when small), the same two ways. Prints the scenes read per second of both and
// their ratio, and the chain's time per scene.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench_bytes.h"
#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_list.h"
#include "ox_objects.h"

namespace {

int NullCount() { return Small() ? 500 : 5000; }
int ChainLength() { return Small() ? 1600 : 16000; }

BenchEngine& Engine() {
    return TheBenchEngine("lws-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\LwsBench");
}

// A cube of six quads.
std::string MakeCube() {
    std::string body = "LWO2";
    PutLayer(body, 0, "cube");
    std::string pnts;
    for (int i = 0; i < 8; ++i)
        PutF4(pnts, i & 1 ? 1.0f : -1.0f), PutF4(pnts, i & 2 ? 1.0f : -1.0f), PutF4(pnts, i & 4 ? 1.0f : -1.0f);
    PutChunk(body, "PNTS", pnts);
    static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    std::string pols = "FACE";
    for (const auto& f : kFaces) {
        PutU2(pols, 4);
        for (int p : f)
            PutU2(pols, static_cast<uint32_t>(p));
    }
    PutChunk(body, "POLS", pols);
    return FormFile(body);
}

// The scene: the object first, then the nulls, each the child of a random earlier null or of the
// object.
std::string MakeScene(int nulls) {
    std::mt19937 random(20261213);
    std::string s = "LWSC\n3\n\nFirstFrame 1\nLastFrame 60\nFrameStep 1\nFramesPerSecond 30\n\n";
    s += "LoadObjectLayer 1 cube.lwo\nShowObject 6 2\nShadowOptions 7\n\n";
    char line[96];
    for (int i = 0; i < nulls; ++i) {
        std::snprintf(line, sizeof line, "AddNullObject Null_%d\nShowObject 6 2\n", i);
        s += line;
        std::uniform_int_distribution<int> earlier(0, i);
        const int parent = earlier(random);  // 0 the object, else null parent - 1
        std::snprintf(line, sizeof line, "ParentItem 1%07X\nPivotPosition 0 0 0\nShadowOptions 7\n\n", parent);
        s += line;
    }
    s += "AmbientColor 1 1 1\nAmbientIntensity 0.05\n";
    return s;
}

// The object, then the nulls, each under the one before; the first under the object.
std::string MakeChain(int nulls) {
    std::string s = "LWSC\n3\n\nFramesPerSecond 30\n\nLoadObjectLayer 1 cube.lwo\n\n";
    char line[96];
    for (int i = 0; i < nulls; ++i) {
        std::snprintf(line, sizeof line, "AddNullObject Chain_%d\nParentItem 1%07X\n\n", i, i);
        s += line;
    }
    return s;
}

const std::string& ChainPath() {
    static const std::string path = [] {
        WriteBenchFile(Engine().folder, "cube.lwo", MakeCube());
        return WriteBenchFile(Engine().folder, "chain.lws", MakeChain(ChainLength())).path;
    }();
    return path;
}

const std::string& ScenePath() {
    static const std::string path = [] {
        WriteBenchFile(Engine().folder, "cube.lwo", MakeCube());
        return WriteBenchFile(Engine().folder, "scene.lws", MakeScene(NullCount())).path;
    }();
    return path;
}

// Reads of a generated scene through the plug-in, each whole when the nulls and the object came in.
void TimeOurReads(benchmark::State& state, const std::string& path, int nulls, const char* failure) {
    const auto whole = [nulls](int read, ox_SCENE* scene) {
        return read == 1 && scene->Meshes()->Count() == nulls + 1;
    };
    TimeCallbackReads(state, Engine().api, kLwsTypeId, path, failure, whole);
    state.SetItemsProcessed(state.iterations());
}

void BM_LwofmtSceneRead(benchmark::State& state) {
    TimeOurReads(state, ScenePath(), NullCount(), "the scene was not read");
}
BENCHMARK(BM_LwofmtSceneRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LwofmtChainRead(benchmark::State& state) {
    TimeOurReads(state, ChainPath(), ChainLength(), "the chain was not read");
}
BENCHMARK(BM_LwofmtChainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
// Assimp builds a scene's node tree by recursion, one level per parent link: a long chain needs a
// deeper stack than a thread gets by default, so it reads on a thread of its own with one.
void BM_AssimpChainRead(benchmark::State& state) {
    constexpr size_t kStackBytes = size_t{1} << 30;
    struct Work {
        benchmark::State* state;
    } work{&state};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
        TimeAssimpReads(*static_cast<Work*>(arg)->state, ChainPath(), "assimp did not read the chain");
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, &work) == 0)
        pthread_join(thread, nullptr);
    else
        state.SkipWithError("no thread for assimp's read");
    pthread_attr_destroy(&attributes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssimpChainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssimpSceneRead(benchmark::State& state) {
    TimeAssimpReads(state, ScenePath(), "assimp did not read the scene");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssimpSceneRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter("items_per_second");
    RunBenchmarks(&argc, argv, &reporter);
    const double ours = reporter.Figure("BM_LwofmtSceneRead/real_time");
    const double peer = reporter.Figure("BM_AssimpSceneRead/real_time");
    std::printf("LWS read (%d nulls): lwofmt %.2f scenes/s, assimp %.2f scenes/s, ratio %.2f\n", NullCount(), ours,
                peer, peer > 0 ? ours / peer : 0.0);
    const double chain = reporter.Figure("BM_LwofmtChainRead/real_time");
    const double peerChain = reporter.Figure("BM_AssimpChainRead/real_time");
    std::printf("LWS chain (%d nulls): lwofmt %.2f scenes/s (%.0f ms each), assimp %.2f scenes/s, ratio %.2f\n",
                ChainLength(), chain, chain > 0 ? 1000 / chain : 0.0, peerChain,
                peerChain > 0 ? chain / peerChain : 0.0);
    StopBenchEngine(Engine().folder);
    return 0;
}
