// Reading a generated LWO2 object of 1,000,000 points and 2,000,000 triangles (10,000 and 20,000
// when CORVANE_BENCH_SMALL is set) with a UV map of every point, 10,000 corner corrections (100 when
// small) and a colour map of every point: through the plug-in as the engine calls its format
// callback, and through Assimp's importer without post-processing, in one run. Prints MB/s of both
// and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_bytes.h"
#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"

namespace {

BenchEngine& Engine() {
    return TheBenchEngine("lwo-vmap-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\LwofmtVmapBench");
}

// The object: random points, triangles on random points, the first half on one surface, then the
// vertex maps.
std::string MakeObject(uint32_t points, uint32_t triangles) {
    std::mt19937 random(20261213);
    std::vector<uint32_t> firstCorner;
    std::string body = RandomLwo2Body(random, points, triangles, &firstCorner);
    // The colour map first: the surfaces have no image, so the newest UV map gives the coordinates.
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::string rgb = "RGB ";
    PutU2(rgb, 3);
    rgb += std::string("paint\0", 6);
    for (uint32_t i = 0; i < points; ++i) {
        PutVX(rgb, i);
        PutF4(rgb, unit(random)), PutF4(rgb, unit(random)), PutF4(rgb, unit(random));
    }
    PutChunk(body, "VMAP", rgb);
    std::string txuv = "TXUV";
    PutU2(txuv, 2);
    txuv += std::string("uv\0\0", 4);
    for (uint32_t i = 0; i < points; ++i) {
        PutVX(txuv, i);
        PutF4(txuv, unit(random)), PutF4(txuv, unit(random));
    }
    PutChunk(body, "VMAP", txuv);
    std::string vmad = "TXUV";
    PutU2(vmad, 2);
    vmad += std::string("uv\0\0", 4);
    const uint32_t corrections = points / 100;
    for (uint32_t c = 0; c < corrections; ++c) {
        const uint32_t polygon = c * (triangles / corrections);
        PutVX(vmad, firstCorner[polygon]);
        PutVX(vmad, polygon);
        PutF4(vmad, unit(random)), PutF4(vmad, unit(random));
    }
    PutChunk(body, "VMAD", vmad);
    return FormFile(body);
}

const BenchFile& Object() {
    static const uint32_t points = Small() ? 10000 : 1000000;
    static const BenchFile file = WriteBenchFile(Engine().folder, "object.lwo", MakeObject(points, 2 * points));
    return file;
}

void BM_LwofmtRead(benchmark::State& state) {
    const auto whole = [](int read, ox_SCENE* scene) {
        auto* mesh = scene->Meshes()->Count() == 1 ? static_cast<ox_MESH*>(scene->Meshes()->Get(0)) : nullptr;
        return read == 1 && mesh && mesh->faceCount > 0 && mesh->texCoordCount > 0 && mesh->colourCount > 0;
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
    PrintMegabytesRatio(reporter, "LWO2 with vertex maps", "BM_LwofmtRead/real_time", "lwofmt",
                        "BM_AssimpRead/real_time", "assimp");
    StopBenchEngine(Engine().folder);
    return 0;
}
