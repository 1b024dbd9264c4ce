// Reading a generated LWO2 object of 1,000,000 points and 2,000,000 triangles on two surfaces
// (10,000 and 20,000 when CORVANE_BENCH_SMALL is set): through the plug-in as the engine calls its
// format callback, and through Assimp's importer without post-processing, in one run. Prints MB/s of
// both and their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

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
        fs::path f = fs::temp_directory_path() / ("lwo-bench-" + std::to_string(getpid()));
        fs::create_directories(f / "plugins");
        fs::permissions(f, fs::perms::owner_all);
        return f;
    }();
    return folder;
}

// The object: random points, triangles on random points, the first half on one surface.
std::string MakeObject(uint32_t points, uint32_t triangles) {
    std::mt19937 random(20261213);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::uniform_int_distribution<uint32_t> point(0, points - 1);
    std::string body = "LWO2";
    PutChunk(body, "TAGS", std::string("Stone\0Wood\0", 12));
    for (const char* name : {"Stone", "Wood"}) {
        std::string surface(name);
        surface += '\0';
        if (surface.size() & 1)
            surface += '\0';
        surface += std::string(2, '\0');  // no source
        surface += "COLR";
        PutU2(surface, 14);
        PutF4(surface, 0.5f), PutF4(surface, 0.4f), PutF4(surface, 0.3f), PutU2(surface, 0);
        PutChunk(body, "SURF", surface);
    }
    std::string layer;
    PutU2(layer, 1), PutU2(layer, 0);
    PutF4(layer, 0), PutF4(layer, 0), PutF4(layer, 0);
    layer += std::string("grid\0\0", 6);
    PutChunk(body, "LAYR", layer);
    std::string pnts;
    pnts.reserve(static_cast<size_t>(points) * 12);
    for (uint32_t i = 0; i < points * 3; ++i)
        PutF4(pnts, coordinate(random));
    PutChunk(body, "PNTS", pnts);
    std::string pols = "FACE";
    pols.reserve(static_cast<size_t>(triangles) * 14);
    for (uint32_t t = 0; t < triangles; ++t) {
        PutU2(pols, 3);
        for (int k = 0; k < 3; ++k)
            PutVX(pols, point(random));
    }
    PutChunk(body, "POLS", pols);
    std::string ptag = "SURF";
    for (uint32_t t = 0; t < triangles; ++t) {
        PutVX(ptag, t);
        PutU2(ptag, t < triangles / 2 ? 0 : 1);
    }
    PutChunk(body, "PTAG", ptag);
    std::string file = "FORM";
    PutU4(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

const std::string& ObjectPath() {
    static const std::string path = [] {
        const uint32_t points = Small() ? 10000 : 1000000;
        const std::string p = (Folder() / "object.lwo").string();
        std::ofstream(p, std::ios::binary) << MakeObject(points, 2 * points);
        return p;
    }();
    return path;
}

int64_t ObjectBytes() { return static_cast<int64_t>(fs::file_size(ObjectPath())); }

OX_API* g_engine = nullptr;

// The engine of the run with the plug-in in its folder; the object type's callback.
OxFileTypeHandler Engine(OX_API** out) {
    static OX_API*& api = g_engine;
    static OxFileTypeHandler handler = nullptr;
    if (!api) {
        fs::copy_file(LWOFMT_PLUGIN, Folder() / "plugins" / "Lwofmt.oxd", fs::copy_options::overwrite_existing);
        setenv("CORVANE_REGISTRY_FILE", (Folder() / "registry").c_str(), 1);
        setenv("XDG_STATE_HOME", (Folder() / "state").c_str(), 1);
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\LwofmtBench");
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

void BM_LwofmtRead(benchmark::State& state) {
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
        if (read != 1 || scene->Meshes()->Count() != 1 ||
            static_cast<ox_MESH*>(scene->Meshes()->Get(0))->faceCount <= 0)
            state.SkipWithError("the object was not read");
        state.PauseTiming();
        in->Release();
        scene->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * ObjectBytes());
}
BENCHMARK(BM_LwofmtRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void BM_AssimpRead(benchmark::State& state) {
    const std::string& path = ObjectPath();
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        benchmark::DoNotOptimize(scene);
        if (!scene || scene->mNumMeshes == 0)
            state.SkipWithError("assimp did not read the object");
        state.PauseTiming();
        importer.FreeScene();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * ObjectBytes());
}
BENCHMARK(BM_AssimpRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Keeps each benchmark's bytes per second for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (!run.error_occurred && it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.rates.count("BM_LwofmtRead/real_time") ? reporter.rates["BM_LwofmtRead/real_time"] : 0;
    const double peer = reporter.rates.count("BM_AssimpRead/real_time") ? reporter.rates["BM_AssimpRead/real_time"] : 0;
    std::printf("LWO2 read: lwofmt %.1f MB/s, assimp %.1f MB/s, ratio %.2f\n", ours / 1e6, peer / 1e6,
                peer > 0 ? ours / peer : 0.0);
    if (g_engine)
        DoneVistara3D();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
