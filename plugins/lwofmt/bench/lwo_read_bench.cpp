// Reading a generated LWO2 object of 1,000,000 points and 2,000,000 triangles on two surfaces
// (10,000 and 20,000 when CORVANE_BENCH_SMALL is set): through the plug-in as the engine calls its
// format callback, and through Assimp's importer without post-processing, in one run. Prints MB/s of
// both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_bytes.h"
#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"

namespace {

BenchEngine& Engine() {
    return TheBenchEngine("lwo-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\LwofmtBench");
}

// The object: random points, triangles on random points, the first half on one surface.
std::string MakeObject(uint32_t points, uint32_t triangles) {
    std::mt19937 random(20261213);
    return FormFile(RandomLwo2Body(random, points, triangles));
}

const BenchFile& Object() {
    static const uint32_t points = Small() ? 10000 : 1000000;
    static const BenchFile file = WriteBenchFile(Engine().folder, "object.lwo", MakeObject(points, 2 * points));
    return file;
}

void BM_LwofmtRead(benchmark::State& state) {
    const auto whole = [](int read, ox_SCENE* scene) {
        return read == 1 && scene->Meshes()->Count() == 1 &&
               static_cast<ox_MESH*>(scene->Meshes()->Get(0))->faceCount > 0;
    };
    TimeCallbackReads(state, Engine().api, kLwoTypeId, Object().path, "the object was not read", whole);
    state.SetBytesProcessed(state.iterations() * Object().bytes);
}
BENCHMARK(BM_LwofmtRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void BM_AssimpRead(benchmark::State& state) {
    TimeAssimpReads(state, Object().path, "assimp did not read the object");
    state.SetBytesProcessed(state.iterations() * Object().bytes);
}
BENCHMARK(BM_AssimpRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter("bytes_per_second");
    RunBenchmarks(&argc, argv, &reporter);
    PrintMegabytesRatio(reporter, "LWO2 read", "BM_LwofmtRead/real_time", "lwofmt", "BM_AssimpRead/real_time",
                        "assimp");
    StopBenchEngine(Engine().folder);
    return 0;
}
