// Reading a generated LightWave 5 object (LWOB) of 60,000 points and 120,000 quads on one surface
// with a planar image map (600 and 1,200 when CORVANE_BENCH_SMALL is set): through the plug-in as the
// engine calls its format callback, texture coordinates included, and through OpenSceneGraph's
// reader (osgDB::readNodeFile) in one run. Prints MB/s of both and their ratio.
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

#ifdef CORVANE_HAVE_OSG
#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#endif

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("lwob-bench-" + std::to_string(getpid()));
        fs::create_directories(f / "plugins");
        fs::permissions(f, fs::perms::owner_all);
        return f;
    }();
    return folder;
}

void PutSub(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    PutU2(out, static_cast<uint32_t>(body.size()));
    out += body;
}

// A torus of columns x rows points, slightly roughened (fixed seed); every cell is a quad twice,
// once from each side.
std::string MakeObject(uint32_t columns, uint32_t rows) {
    std::mt19937 random(20261213);
    std::uniform_real_distribution<float> rough(-0.01f, 0.01f);
    std::string body = "LWOB";
    std::string srfs;
    PutS0(srfs, "Wood");
    PutChunk(body, "SRFS", srfs);
    std::string pnts;
    pnts.reserve(static_cast<size_t>(columns) * rows * 12);
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const double a = 2 * M_PI * i / columns, b = 2 * M_PI * j / rows;
            const double r = 10 + 3 * std::cos(b);
            PutF4(pnts, static_cast<float>(r * std::cos(a)) + rough(random));
            PutF4(pnts, static_cast<float>(3 * std::sin(b)) + rough(random));
            PutF4(pnts, static_cast<float>(r * std::sin(a)) + rough(random));
        }
    PutChunk(body, "PNTS", pnts);
    std::string pols;
    pols.reserve(static_cast<size_t>(columns) * rows * 2 * 12);
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t i1 = (i + 1) % columns, j1 = (j + 1) % rows;
            const uint32_t quad[4] = {j * columns + i, j * columns + i1, j1 * columns + i1, j1 * columns + i};
            for (int side = 0; side < 2; ++side) {
                PutU2(pols, 4);
                for (int k = 0; k < 4; ++k)
                    PutU2(pols, quad[side ? 3 - k : k]);
                PutU2(pols, 1);
            }
        }
    PutChunk(body, "POLS", pols);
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
    std::string file = "FORM";
    PutU4(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

const std::string& ObjectPath() {
    static const std::string path = [] {
        const std::string p = (Folder() / "object.lwo").string();
        if (Small())
            std::ofstream(p, std::ios::binary) << MakeObject(30, 20);
        else
            std::ofstream(p, std::ios::binary) << MakeObject(300, 200);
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
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\LwobBench");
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

void BM_LwobRead(benchmark::State& state) {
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
            state.SkipWithError("the object was not read");
        state.PauseTiming();
        in->Release();
        scene->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * ObjectBytes());
}
BENCHMARK(BM_LwobRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_OSG
void BM_OsgRead(benchmark::State& state) {
    const std::string& path = ObjectPath();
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
    state.SetBytesProcessed(state.iterations() * ObjectBytes());
}
BENCHMARK(BM_OsgRead)->Unit(benchmark::kMillisecond)->UseRealTime();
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
    const double ours = reporter.rates.count("BM_LwobRead/real_time") ? reporter.rates["BM_LwobRead/real_time"] : 0;
    const double peer = reporter.rates.count("BM_OsgRead/real_time") ? reporter.rates["BM_OsgRead/real_time"] : 0;
    std::printf("LWOB read: lwofmt %.1f MB/s, OpenSceneGraph %.1f MB/s, ratio %.2f\n", ours / 1e6, peer / 1e6,
                peer > 0 ? ours / peer : 0.0);
    if (g_engine)
        DoneVistara3D();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
