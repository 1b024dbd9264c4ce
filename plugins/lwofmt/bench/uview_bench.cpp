// Reading a generated LightWave 5 object (LWOB) of 60,000 points and 120,000 quads with its ".uv"
// file (numbered form 2, 480,000 corner lines; 600 points and 1,200 quads when CORVANE_BENCH_SMALL is
// set) through the plug-in as the engine calls its format callback, beside Assimp's importer (Debian
// libassimp-dev, no post-processing) reading an OBJ file of the same geometry whose "vt" lines carry
// the same coordinates. Prints the time of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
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
    return TheBenchEngine("uview-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\UViewBench");
}

// A torus of columns x rows points, every cell a quad twice (once from each side), in the object,
// its ".uv" file and the OBJ file; each corner's coordinate is its point's place on the torus.
struct Files {
    std::string object, uv, obj;
};

Files MakeFiles(uint32_t columns, uint32_t rows) {
    const std::vector<float> points = RoughTorus(columns, rows);
    const std::vector<uint32_t> quads = TorusQuads(columns, rows);
    Files files;
    files.object = FormFile(LwobBody(points, quads, "Wood"));
    for (size_t p = 0; p < points.size(); p += 3)
        files.obj += "v " + std::to_string(points[p]) + " " + std::to_string(points[p + 1]) + " " +
                     std::to_string(points[p + 2]) + "\n";
    std::string faces;
    files.uv = "2\n1\nWood\nwood.png\n" + std::to_string(2 * columns * rows) + "\n";
    uint32_t corner = 0;
    for (size_t q = 0; q < quads.size(); q += 4) {
        files.uv += std::to_string(q / 4) + " 4\n";
        faces += "f";
        for (size_t k = 0; k < 4; ++k) {
            const uint32_t point = quads[q + k];
            char line[64];
            const float u = static_cast<float>(point % columns) / columns;
            const float v = static_cast<float>(point / columns) / rows;
            std::snprintf(line, sizeof line, "%g %g %u\n", u, v, point);
            files.uv += line;
            std::snprintf(line, sizeof line, "vt %g %g\n", u, v);
            files.obj += line;
            faces += ' ';
            faces += std::to_string(point + 1);
            faces += '/';
            faces += std::to_string(++corner);
        }
        faces += "\n";
    }
    files.obj += faces;
    return files;
}

const std::string& ObjectPath() {
    static const std::string path = [] {
        const Files files = Small() ? MakeFiles(30, 20) : MakeFiles(300, 200);
        WriteBenchFile(Engine().folder, "object.uv", files.uv);
        WriteBenchFile(Engine().folder, "object.obj", files.obj);
        return WriteBenchFile(Engine().folder, "object.lwo", files.object).path;
    }();
    return path;
}

void BM_UViewRead(benchmark::State& state) {
    const auto whole = [](int read, ox_SCENE* scene) {
        const auto* mesh = scene->Meshes()->Count() == 1 ? static_cast<ox_MESH*>(scene->Meshes()->Get(0)) : nullptr;
        return read == 1 && mesh && mesh->faceCount > 0 && mesh->texCoordCount > 0;
    };
    TimeCallbackReads(state, Engine().api, kLwoTypeId, ObjectPath(), "the object or its .uv file was not read", whole);
}
BENCHMARK(BM_UViewRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void BM_AssimpObjRead(benchmark::State& state) {
    ObjectPath();
    const std::string obj = Engine().folder + "/object.obj";
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(obj, 0);
        benchmark::DoNotOptimize(scene);
        if (!scene || scene->mNumMeshes == 0 || !scene->mMeshes[0]->HasTextureCoords(0))
            state.SkipWithError("assimp did not read the object");
    }
}
BENCHMARK(BM_AssimpObjRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    RunBenchmarks(&argc, argv, &reporter);
    const double ours = reporter.Figure("BM_UViewRead/real_time"), peer = reporter.Figure("BM_AssimpObjRead/real_time");
    std::printf("LWOB with .uv: lwofmt %.1f ms, assimp OBJ %.1f ms, speed ratio %.2f\n", ours, peer,
                ours > 0 ? peer / ours : 0.0);
    StopBenchEngine(Engine().folder);
    return 0;
}
