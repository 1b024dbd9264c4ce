// Reads a generated mesh with normals and one set of texture coordinates (a torus of 1,000,000
// points and 2,000,000 triangles, positions jittered with a fixed seed; a small one when
// CORVANE_BENCH_SMALL is set) as a dotXSI SI_Mesh (an SI_Shape of positions, normals and texture
// coordinates, one SI_TriangleList indexing all three) through the plug-in's format callback, from an
// engine memory stream into a fresh scene, and the same mesh as a DirectX text file with
// MeshNormals and MeshTextureCoords through Assimp without post-processing, in the same run. Both
// texts are made before timing and read from memory; making and freeing scenes is not timed. At
// the end a summary prints both figures and their ratio.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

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

struct Torus {
    std::vector<float> points;   // x, y, z
    std::vector<float> normals;  // x, y, z
    std::vector<float> uvs;      // u, v
    std::vector<int> corners;    // three a triangle
};

const Torus& MakeTorus() {
    static const Torus torus = [] {
        const int side = TorusSide();
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
        const double pi = 3.14159265358979323846;
        Torus t;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const double u = 2 * pi * i / side, v = 2 * pi * j / side, r = 3 + std::cos(v);
                t.points.insert(t.points.end(), {static_cast<float>(r * std::cos(u)) + jitter(random),
                                                 static_cast<float>(r * std::sin(u)) + jitter(random),
                                                 static_cast<float>(std::sin(v)) + jitter(random)});
                t.normals.insert(t.normals.end(), {static_cast<float>(std::cos(v) * std::cos(u)),
                                                   static_cast<float>(std::cos(v) * std::sin(u)),
                                                   static_cast<float>(std::sin(v))});
                t.uvs.insert(t.uvs.end(), {static_cast<float>(i) / side, static_cast<float>(j) / side});
            }
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const int a = j * side + i, b = j * side + (i + 1) % side, c = ((j + 1) % side) * side + (i + 1) % side,
                          d = ((j + 1) % side) * side + i;
                t.corners.insert(t.corners.end(), {a, b, c, c, d, a});
            }
        return t;
    }();
    return torus;
}

void Append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* text, const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text->append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

std::string SIMeshText() {
    const Torus& t = MakeTorus();
    const int points = static_cast<int>(t.points.size() / 3);
    const int triangles = static_cast<int>(t.corners.size() / 3);
    std::string text = "xsi 0350txt 0032\r\nSI_Mesh torus {\nSI_Shape SHP-torus-ORG {\n3;\n\"ORDERED\";\n";
    Append(&text, "%d;\n\"POSITION\";\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f,%.6f,%.6f%s\n", t.points[3 * p], t.points[3 * p + 1], t.points[3 * p + 2],
               p + 1 < points ? "," : ";");
    Append(&text, "%d;\n\"NORMAL\";\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f,%.6f,%.6f%s\n", t.normals[3 * p], t.normals[3 * p + 1], t.normals[3 * p + 2],
               p + 1 < points ? "," : ";");
    Append(&text, "%d;\n\"TEX_COORD_UV\";\n\"proj\",\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f,%.6f%s\n", t.uvs[2 * p], t.uvs[2 * p + 1], p + 1 < points ? "," : ";");
    Append(&text, "}\nSI_TriangleList {\n%d;\n\"POSITION|NORMAL|TEX_COORD_UV\",\n\"\";\n", triangles);
    for (int list = 0; list < 3; ++list)
        for (int f = 0; f < triangles; ++f)
            Append(&text, "%d,%d,%d%s\n", t.corners[3 * f], t.corners[3 * f + 1], t.corners[3 * f + 2],
                   list == 2 && f + 1 == triangles ? ";" : ",");
    text += "}\n}\n";
    return text;
}

std::string DirectXText() {
    const Torus& t = MakeTorus();
    const int points = static_cast<int>(t.points.size() / 3);
    const int triangles = static_cast<int>(t.corners.size() / 3);
    std::string text = "xof 0302txt 0032\nMesh torus {\n";
    Append(&text, "%d;\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f; %.6f; %.6f;%s\n", t.points[3 * p], t.points[3 * p + 1], t.points[3 * p + 2],
               p + 1 < points ? "," : ";");
    const auto faces = [&] {
        Append(&text, "%d;\n", triangles);
        for (int f = 0; f < triangles; ++f)
            Append(&text, "3; %d, %d, %d;%s\n", t.corners[3 * f], t.corners[3 * f + 1], t.corners[3 * f + 2],
                   f + 1 < triangles ? "," : ";");
    };
    faces();
    Append(&text, "MeshNormals {\n%d;\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f; %.6f; %.6f;%s\n", t.normals[3 * p], t.normals[3 * p + 1], t.normals[3 * p + 2],
               p + 1 < points ? "," : ";");
    faces();
    Append(&text, "}\nMeshTextureCoords {\n%d;\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f; %.6f;%s\n", t.uvs[2 * p], t.uvs[2 * p + 1], p + 1 < points ? "," : ";");
    text += "}\n}\n";
    return text;
}

const std::string& XsiText() {
    static const std::string text = SIMeshText();
    return text;
}
const std::string& PeerText() {
    static const std::string text = DirectXText();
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
        auto* started = StartBenchEngine("xsi-simesh-bench", {}, "Software\\Corvane Ltd\\XsiSIMeshBench", &Folder());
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

void XsifmtSIMesh(benchmark::State& state) {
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
        triangles = mesh && mesh->normalFaces && mesh->texFaces ? mesh->faceCount : 0;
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
BENCHMARK(XsifmtSIMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
void AssimpDirectX(benchmark::State& state) {
    const std::string& text = PeerText();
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
        std::printf("read of %d triangles with normals and UVs: Xsifmt (SI_Mesh) %.1f ms, Assimp (DirectX text) %.1f ms, ratio ours/peer %.2f\n",
                    2 * TorusSide() * TorusSide(), ours->second * 1e3, peer->second * 1e3, ours->second / peer->second);
    else
        std::printf("no comparison (Assimp not found or a read failed)\n");
    StopBenchEngine(Folder());
    return 0;
}
