// Reading a generated LightWave 5 object (LWOB) of 60,000 points and 120,000 quads on one surface
// with a planar image map (600 and 1,200 when CORVANE_BENCH_SMALL is set): through the plug-in as the
// engine calls its format callback, texture coordinates included, and through OpenSceneGraph's
// reader (osgDB::readNodeFile) in one run. Prints MB/s of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_bytes.h"
#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"

#ifdef CORVANE_HAVE_OSG
#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#endif

namespace {

BenchEngine& Engine() {
    return TheBenchEngine("lwob-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\LwobBench");
}

void PutSub(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    PutU2(out, static_cast<uint32_t>(body.size()));
    out += body;
}

// A torus of columns x rows points, slightly roughened (fixed seed); every cell is a quad twice,
// once from each side; its surface has a planar image map.
std::string MakeObject(uint32_t columns, uint32_t rows) {
    std::string body = LwobBody(RoughTorus(columns, rows), TorusQuads(columns, rows), "Wood");
    std::string surf;
    PutS0(surf, "Wood");
    PutSub(surf, "COLR", std::string("\xC8\x96\x64\0", 4));
    std::string mapping;
    PutS0(mapping, "Planar Image Map");
    PutSub(surf, "CTEX", mapping);
    std::string image;
    PutS0(image, "wood.png");
    PutSub(surf, "TIMG", image);
    std::string flags;
    PutU2(flags, 2);  // the Y axis
    PutSub(surf, "TFLG", flags);
    std::string size;
    PutF4(size, 26), PutF4(size, 6), PutF4(size, 26);
    PutSub(surf, "TSIZ", size);
    PutChunk(body, "SURF", surf);
    return FormFile(body);
}

const BenchFile& Object() {
    static const BenchFile file =
        WriteBenchFile(Engine().folder, "object.lwo", Small() ? MakeObject(30, 20) : MakeObject(300, 200));
    return file;
}

void BM_LwobRead(benchmark::State& state) {
    const auto whole = [](int read, ox_SCENE* scene) {
        const auto* mesh = scene->Meshes()->Count() == 1 ? static_cast<ox_MESH*>(scene->Meshes()->Get(0)) : nullptr;
        return read == 1 && mesh && mesh->faceCount > 0 && mesh->texCoordCount > 0;
    };
    TimeCallbackReads(state, Engine().api, kLwoTypeId, Object().path, "the object was not read", whole);
    state.SetBytesProcessed(state.iterations() * Object().bytes);
}
BENCHMARK(BM_LwobRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_OSG
void BM_OsgRead(benchmark::State& state) {
    const std::string& path = Object().path;
    // No cache: every round reads the file again.
    auto options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osgDB::Options> keep(options);
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path, options);
        benchmark::DoNotOptimize(node.get());
        if (!node)
            state.SkipWithError("OpenSceneGraph did not read the object");
        state.PauseTiming();
        node = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * Object().bytes);
}
BENCHMARK(BM_OsgRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter("bytes_per_second");
    RunBenchmarks(&argc, argv, &reporter);
    PrintMegabytesRatio(reporter, "LWOB read", "BM_LwobRead/real_time", "lwofmt", "BM_OsgRead/real_time",
                        "OpenSceneGraph");
    StopBenchEngine(Engine().folder);
    return 0;
}
