// Reading a generated LightWave 5 object (LWOB) of 60,000 points and 120,000 quads with its ".uv"
// file (numbered form 2, 480,000 corner lines; 600 points and 1,200 quads when CORVANE_BENCH_SMALL is
// set) through the plug-in as the engine calls its format callback, beside Assimp's importer (Debian
// libassimp-dev, no post-processing) reading an OBJ file of the same geometry whose "vt" lines carry
// the same coordinates. Prints the time of both and their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "lwo_module.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_filetype.h"
#include "ox_init.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "bench_bytes.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("uview-bench-" + std::to_string(getpid()));
        fs::create_directories(f / "plugins");
        fs::permissions(f, fs::perms::owner_all);
        return f;
    }();
    return folder;
}

// A torus of columns x rows points, every cell a quad twice (once from each side), in the object,
// its ".uv" file and the OBJ file; each corner's coordinate is its point's place on the torus.
struct Files {
    std::string object, uv, obj;
};

Files MakeFiles(uint32_t columns, uint32_t rows) {
    std::mt19937 random(20261213);
    std::uniform_real_distribution<float> rough(-0.01f, 0.01f);
    Files files;
    std::string body = "LWOB";
    std::string srfs;
    PutS0(srfs, "Wood");
    PutChunk(body, "SRFS", srfs);
    std::string pnts;
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const double a = 2 * M_PI * i / columns, b = 2 * M_PI * j / rows;
            const double r = 10 + 3 * std::cos(b);
            const float p[3] = {static_cast<float>(r * std::cos(a)) + rough(random),
                                static_cast<float>(3 * std::sin(b)) + rough(random),
                                static_cast<float>(r * std::sin(a)) + rough(random)};
            for (float c : p)
                PutF4(pnts, c);
            files.obj += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
        }
    PutChunk(body, "PNTS", pnts);
    std::string pols, faces;
    files.uv = "2\n1\nWood\nwood.png\n" + std::to_string(2 * columns * rows) + "\n";
    uint32_t polygon = 0, corner = 0;
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t i1 = (i + 1) % columns, j1 = (j + 1) % rows;
            const uint32_t quad[4] = {j * columns + i, j * columns + i1, j1 * columns + i1, j1 * columns + i};
            for (int side = 0; side < 2; ++side) {
                PutU2(pols, 4);
                files.uv += std::to_string(polygon++) + " 4\n";
                faces += "f";
                for (int k = 0; k < 4; ++k) {
                    const uint32_t point = quad[side ? 3 - k : k];
                    PutU2(pols, point);
                    char line[64];
                    const float u = static_cast<float>(point % columns) / columns;
                    const float v = static_cast<float>(point / columns) / rows;
                    std::snprintf(line, sizeof line, "%g %g %u\n", u, v, point);
                    files.uv += line;
                    std::snprintf(line, sizeof line, "vt %g %g\n", u, v);
                    files.obj += line;
                    faces += " " + std::to_string(point + 1) + "/" + std::to_string(++corner);
                }
                faces += "\n";
                PutU2(pols, 1);
            }
        }
    PutChunk(body, "POLS", pols);
    files.obj += faces;
    files.object = "FORM";
    PutU4(files.object, static_cast<uint32_t>(body.size()));
    files.object += body;
    return files;
}

const std::string& ObjectPath() {
    static const std::string path = [] {
        const Files files = Small() ? MakeFiles(30, 20) : MakeFiles(300, 200);
        std::ofstream(Folder() / "object.lwo", std::ios::binary) << files.object;
        std::ofstream(Folder() / "object.uv", std::ios::binary) << files.uv;
        std::ofstream(Folder() / "object.obj", std::ios::binary) << files.obj;
        return (Folder() / "object.lwo").string();
    }();
    return path;
}

OX_API* g_engine = nullptr;

// The engine of the run with the plug-in in its folder; the object type's callback.
OxFileTypeHandler Engine(OX_API** out) {
    static OX_API*& api = g_engine;
    static OxFileTypeHandler handler = nullptr;
    if (!api) {
        fs::copy_file(LWOFMT_PLUGIN, Folder() / "plugins" / "Lwofmt.oxd", fs::copy_options::overwrite_existing);
        setenv("CORVANE_REGISTRY_FILE", (Folder() / "registry").c_str(), 1);
        setenv("XDG_STATE_HOME", (Folder() / "state").c_str(), 1);
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\UViewBench");
        OxSetMainThread();
        const std::u16string plugins = OxToWide((Folder() / "plugins").string());
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = plugins.c_str();
        api = reinterpret_cast<OX_API*>(InitVistara3D(&init));
        ox_FILETYPE type{};
        if (api && api->GetTypeInfo(&kLwoTypeId, &type))
            handler = type.handler;
    }
    *out = api;
    return handler;
}

void BM_UViewRead(benchmark::State& state) {
    const std::string& path = ObjectPath();
    OX_API* api = nullptr;
    OxFileTypeHandler handler = Engine(&api);
    if (!handler) {
        state.SkipWithError("the plug-in did not register its type");
        return;
    }
    for (auto _ : state) {
        ox_IOSTREAM* in = api->OpenStreamA(nullptr, path.c_str(), 0x901);
        ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
        const int read = handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        benchmark::DoNotOptimize(read);
        const auto* mesh = scene->Meshes()->Count() == 1 ? static_cast<ox_MESH*>(scene->Meshes()->Get(0)) : nullptr;
        if (read != 1 || !mesh || mesh->faceCount <= 0 || mesh->texCoordCount <= 0)
            state.SkipWithError("the object or its .uv file was not read");
        state.PauseTiming();
        in->Release();
        scene->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UViewRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void BM_AssimpObjRead(benchmark::State& state) {
    ObjectPath();
    const std::string obj = (Folder() / "object.obj").string();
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

// Keeps each benchmark's time per round for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times.count("BM_UViewRead/real_time") ? reporter.times["BM_UViewRead/real_time"] : 0;
    const double peer =
        reporter.times.count("BM_AssimpObjRead/real_time") ? reporter.times["BM_AssimpObjRead/real_time"] : 0;
    std::printf("LWOB with .uv: lwofmt %.1f ms, assimp OBJ %.1f ms, speed ratio %.2f\n", ours, peer,
                ours > 0 ? peer / ours : 0.0);
    if (g_engine)
        DoneVistara3D();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
