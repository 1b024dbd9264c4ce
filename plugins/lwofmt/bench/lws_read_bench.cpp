// Reading a generated LightWave scene (version 3) of 5,000 null items, each linked to an earlier
// item by "ParentItem", and one object (500 and the object when CORVANE_BENCH_SMALL is set):
// through the plug-in as the engine calls the scene type's callback, and through Assimp's importer
// without post-processing, in one run. Prints the scenes read per second of both and their ratio.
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

int NullCount() { return Small() ? 500 : 5000; }

const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("lws-bench-" + std::to_string(getpid()));
        fs::create_directories(f / "plugins");
        fs::permissions(f, fs::perms::owner_all);
        return f;
    }();
    return folder;
}

// A cube of six quads.
std::string MakeCube() {
    std::string body = "LWO2";
    std::string layer;
    PutU2(layer, 0), PutU2(layer, 0);
    PutF4(layer, 0), PutF4(layer, 0), PutF4(layer, 0);
    layer += std::string("cube\0\0", 6);
    PutChunk(body, "LAYR", layer);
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
    std::string file = "FORM";
    PutU4(file, static_cast<uint32_t>(body.size()));
    return file + body;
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

const std::string& ScenePath() {
    static const std::string path = [] {
        std::ofstream((Folder() / "cube.lwo").string(), std::ios::binary) << MakeCube();
        const std::string p = (Folder() / "scene.lws").string();
        std::ofstream(p, std::ios::binary) << MakeScene(NullCount());
        return p;
    }();
    return path;
}

OX_API* g_engine = nullptr;

// The engine of the run with the plug-in in its folder; the scene type's callback.
OxFileTypeHandler Engine(OX_API** out) {
    static OX_API*& api = g_engine;
    static OxFileTypeHandler handler = nullptr;
    if (!api) {
        fs::copy_file(LWOFMT_PLUGIN, Folder() / "plugins" / "Lwofmt.oxd", fs::copy_options::overwrite_existing);
        setenv("CORVANE_REGISTRY_FILE", (Folder() / "registry").c_str(), 1);
        setenv("XDG_STATE_HOME", (Folder() / "state").c_str(), 1);
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\LwsBench");
        OxSetMainThread();
        const std::u16string plugins = OxToWide((Folder() / "plugins").string());
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = plugins.c_str();
        api = reinterpret_cast<OX_API*>(InitVistara3D(&init));
        ox_FILETYPE type{};
        if (api && api->GetTypeInfo(&kLwsTypeId, &type)) {
            handler = type.handler;
            api->SetOptionInt(&kLwsTypeId, "propmt0", 0);
            api->SetOptionInt(&kLwsTypeId, "prompt2", 0);
        }
    }
    *out = api;
    return handler;
}

void BM_LwofmtSceneRead(benchmark::State& state) {
    const std::string& path = ScenePath();
    OX_API* api = nullptr;
    OxFileTypeHandler handler = Engine(&api);
    if (!handler) {
        state.SkipWithError("the plug-in did not register its scene type");
        return;
    }
    for (auto _ : state) {
        ox_IOSTREAM* in = api->OpenStreamA(nullptr, path.c_str(), 0x901);
        ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
        const int read = handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        benchmark::DoNotOptimize(read);
        if (read != 1 || scene->Meshes()->Count() != NullCount() + 1)
            state.SkipWithError("the scene was not read");
        state.PauseTiming();
        in->Release();
        scene->Release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LwofmtSceneRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void BM_AssimpSceneRead(benchmark::State& state) {
    const std::string& path = ScenePath();
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        benchmark::DoNotOptimize(scene);
        if (!scene || scene->mNumMeshes == 0)
            state.SkipWithError("assimp did not read the scene");
        state.PauseTiming();
        importer.FreeScene();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssimpSceneRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Keeps each benchmark's scenes per second for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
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
    auto rate = [&](const char* name) { return reporter.rates.count(name) ? reporter.rates[name] : 0.0; };
    const double ours = rate("BM_LwofmtSceneRead/real_time");
    const double peer = rate("BM_AssimpSceneRead/real_time");
    std::printf("LWS read (%d nulls): lwofmt %.2f scenes/s, assimp %.2f scenes/s, ratio %.2f\n", NullCount(), ours,
                peer, peer > 0 ? ours / peer : 0.0);
    if (g_engine)
        DoneVistara3D();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
