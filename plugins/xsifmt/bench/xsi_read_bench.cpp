// Reads a generated mesh (a torus of 1,000,000 points and 2,000,000 triangles, positions jittered
// with a fixed seed; a small one when CORVANE_BENCH_SMALL is set) as a dotXSI Mesh template through
// the plug-in's format callback, from an engine memory stream into a fresh scene, and the same mesh
// as a DirectX text file ("xof 0302txt 0032") through Assimp without post-processing, in the same
// run. Both texts are made before timing and read from memory; making and freeing scenes is not
// timed. At the end a summary prints both figures and their ratio.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_message.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "xsi_entry.h"
#include "xsi_module.h"
#include "bench_engine.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

// The torus is side x side points; every quad of the wrapped grid is two triangles.
int TorusSide() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0' ? 32 : 1000;
}

// The two texts differ only in their headers: a dotXSI Mesh template is the DirectX one.
std::string TorusText(const char* header, int side) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
    const double pi = 3.14159265358979323846;
    std::string text = header;
    text += "Mesh torus {\n";
    char line[128];
    const int points = side * side;
    std::snprintf(line, sizeof line, "%d;\n", points);
    text += line;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double u = 2 * pi * i / side, v = 2 * pi * j / side, r = 3 + std::cos(v);
            std::snprintf(line, sizeof line, "%.6f; %.6f; %.6f;%s\n", r * std::cos(u) + jitter(random),
                          r * std::sin(u) + jitter(random), std::sin(v) + jitter(random),
                          j * side + i + 1 < points ? "," : ";");
            text += line;
        }
    const int triangles = 2 * points;
    std::snprintf(line, sizeof line, "%d;\n", triangles);
    text += line;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * side + i, b = j * side + (i + 1) % side, c = ((j + 1) % side) * side + (i + 1) % side,
                      d = ((j + 1) % side) * side + i;
            const bool last = j == side - 1 && i == side - 1;
            std::snprintf(line, sizeof line, "3; %d, %d, %d;,\n3; %d, %d, %d;%s\n", a, b, c, c, d, a, last ? ";" : ",");
            text += line;
        }
    text += "}\n";
    return text;
}

const std::string& XsiText() {
    static const std::string text = TorusText("xsi 0300txt 0032\r\n", TorusSide());
    return text;
}
const std::string& DirectXText() {
    static const std::string text = TorusText("xof 0302txt 0032\n", TorusSide());
    return text;
}

// The engine the plug-in reads into, started once without plug-ins, with a registry file and
// folders of its own in a private temporary folder.
std::string& Folder() {
    static std::string folder;
    return folder;
}

OX_API* Engine() {
    static OX_API* api = [] {
        auto* started = StartBenchEngine("xsi-bench", {}, "Software\\Corvane Ltd\\XsiBench", &Folder());
        XsiSetApi(started, nullptr);
        return started;
    }();
    return api;
}

std::map<std::string, double>& SecondsPerRead() {
    static std::map<std::string, double> seconds;
    return seconds;
}

void Report(benchmark::State& state, const char* name, size_t bytes, int triangles, double seconds) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    SecondsPerRead()[name] = seconds / static_cast<double>(state.iterations());
}

void XsifmtMesh(benchmark::State& state) {
    OX_API* api = Engine();
    ox_IOSTREAM* in = api ? api->OpenStream(nullptr, nullptr, 0x303) : nullptr;
    const std::string& text = XsiText();
    if (!in || in->Write(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
        state.SkipWithError("no engine memory stream");
        return;
    }
    int triangles = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        in->Seek(0, 0);
        ox_SCENE* scene = ox_SCENE::Create();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int read = XsiFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        ox_LIST* meshes = scene->View(ox_SCENE::kViewMeshes);
        auto* mesh = meshes && meshes->GetCount() > 0 ? static_cast<ox_MESH*>(meshes->Get(0)) : nullptr;
        triangles = mesh ? mesh->faceCount : 0;
        benchmark::DoNotOptimize(read);
        scene->Release();
        OxClearMessageLog();
        state.ResumeTiming();
    }
    if (triangles != 2 * TorusSide() * TorusSide())
        state.SkipWithError("the mesh was not read whole");
    Report(state, "Xsifmt", text.size(), triangles, seconds);
    in->Release();
}
BENCHMARK(XsifmtMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void AssimpDirectX(benchmark::State& state) {
    const std::string& text = DirectXText();
    unsigned triangles = 0;
    double seconds = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const auto start = std::chrono::steady_clock::now();
        const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), 0, "x");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        triangles = 0;
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m)
            triangles += scene->mMeshes[m]->mNumFaces;
        importer.FreeScene();
        state.ResumeTiming();
    }
    if (triangles != 2u * static_cast<unsigned>(TorusSide() * TorusSide()))
        state.SkipWithError("the mesh was not read whole");
    Report(state, "Assimp", text.size(), static_cast<int>(triangles), seconds);
}
BENCHMARK(AssimpDirectX)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& s = SecondsPerRead();
    const auto ours = s.find("Xsifmt"), peer = s.find("Assimp");
    if (ours != s.end() && peer != s.end())
        std::printf("read of %d triangles: Xsifmt %.1f ms, Assimp (DirectX text) %.1f ms, ratio ours/peer %.2f\n",
                    2 * TorusSide() * TorusSide(), ours->second * 1e3, peer->second * 1e3, ours->second / peer->second);
    else
        std::printf("no comparison (Assimp not found or a read failed)\n");
    StopBenchEngine(Folder());
    return 0;
}
