// Shared by the dotXSI plug-in's read benchmarks: the engine the plug-in's code reads into, the
// generated torus and its DirectX text, and the reads of a text through the plug-in's format
// callback and through Assimp, timed round by round in turns, whose seconds per read the summary
// compares.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_ratio.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "xsi_entry.h"
#include "xsi_module.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

/// The engine the plug-in's code linked into the program reads into, started on the first call
/// without plug-ins (TheBenchEngine with name and settingsKey) and lent to that code.
inline BenchEngine& ReadEngine(const char* name, const char* settingsKey) {
    static BenchEngine& engine = [&]() -> BenchEngine& {
        BenchEngine& started = TheBenchEngine(name, {}, settingsKey);
        XsiSetApi(started.api, nullptr);
        return started;
    }();
    return engine;
}

/// Appends the printf-style text (a line of at most 255 characters) to text.
inline void Append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void Append(std::string* text, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text->append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

/// The torus is side x side points; every quad of the wrapped grid is two triangles.
inline int TorusSide() { return Small() ? 32 : 1000; }

struct Torus {
    std::vector<float> points;   // x, y, z
    std::vector<float> normals;  // x, y, z
    std::vector<float> uvs;      // u, v
    std::vector<int> corners;    // three a triangle
};

/// The torus, its positions jittered with a fixed seed.
inline const Torus& TheTorus() {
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

/// The torus as a "Mesh torus" template of DirectX text after the header given, with its
/// MeshNormals and MeshTextureCoords when asked. A dotXSI Mesh template reads the same.
inline std::string DirectXTorusText(const char* header, bool normalsAndUVs) {
    const Torus& t = TheTorus();
    const int points = static_cast<int>(t.points.size() / 3);
    const int triangles = static_cast<int>(t.corners.size() / 3);
    std::string text = header;
    text += "Mesh torus {\n";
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
    if (normalsAndUVs) {
        Append(&text, "MeshNormals {\n%d;\n", points);
        for (int p = 0; p < points; ++p)
            Append(&text, "%.6f; %.6f; %.6f;%s\n", t.normals[3 * p], t.normals[3 * p + 1], t.normals[3 * p + 2],
                   p + 1 < points ? "," : ";");
        faces();
        Append(&text, "}\nMeshTextureCoords {\n%d;\n", points);
        for (int p = 0; p < points; ++p)
            Append(&text, "%.6f; %.6f;%s\n", t.uvs[2 * p], t.uvs[2 * p + 1], p + 1 < points ? "," : ";");
        text += "}\n";
    }
    text += "}\n";
    return text;
}

/// Our side of a read comparison: the text in an engine memory stream, read through the plug-in's
/// format callback into a fresh scene each round, only the callback timed. triangles(mesh) counts
/// the first mesh read (0 when it is not whole); a round that reads short of the torus's triangles
/// fails.
class XsiTextReads {
public:
    template <class Triangles>
    XsiTextReads(OX_API* api, const std::string& text, Triangles triangles)
        : in_(api ? api->OpenStream(nullptr, nullptr, 0x303) : nullptr), triangles_(triangles) {
        if (in_ && in_->Write(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
            in_->Release();
            in_ = nullptr;
        }
    }
    ~XsiTextReads() {
        if (in_)
            in_->Release();
    }
    XsiTextReads(const XsiTextReads&) = delete;
    XsiTextReads& operator=(const XsiTextReads&) = delete;

    /// false without an engine memory stream.
    bool Ready() const { return in_ != nullptr; }

    bool Round(SideClock& clock) {
        in_->Seek(0, 0);
        ox_SCENE* scene = ox_SCENE::Create();
        clock.Start();
        const int result = XsiFormatCallback(reinterpret_cast<intptr_t>(in_), reinterpret_cast<intptr_t>(scene), 0, 1);
        clock.Stop();
        ox_LIST* meshes = scene->View(ox_SCENE::kViewMeshes);
        auto* mesh = meshes && meshes->GetCount() > 0 ? static_cast<ox_MESH*>(meshes->Get(0)) : nullptr;
        const int read = mesh ? triangles_(*mesh) : 0;
        benchmark::DoNotOptimize(result);
        scene->Release();
        OxClearMessageLog();
        return read == 2 * TorusSide() * TorusSide();
    }

private:
    ox_IOSTREAM* in_;
    std::function<int(const ox_MESH&)> triangles_;
};

#ifdef CORVANE_HAVE_ASSIMP
/// The peer's side: one round of the DirectX text read from memory through Assimp without
/// post-processing, only the read timed; false when it reads short of the torus's triangles.
inline bool AssimpDirectXRead(SideClock& clock, const std::string& text) {
    Assimp::Importer importer;
    clock.Start();
    const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), 0, "x");
    clock.Stop();
    unsigned triangles = 0;
    for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m)
        triangles += scene->mMeshes[m]->mNumFaces;
    importer.FreeScene();
    return triangles == 2u * static_cast<unsigned>(TorusSide() * TorusSide());
}
#endif

/// Reads the torus both ways alternately, round by round: ours from ourText, Assimp (where found)
/// from the DirectX text; bytes and triangles per second are our side's.
template <class Triangles>
void ReadBesideAssimp(benchmark::State& state, OX_API* api, const std::string& ourText, const std::string& peerText,
                      Triangles triangles) {
    XsiTextReads ours(api, ourText, triangles);
    if (!ours.Ready()) {
        state.SkipWithError("no engine memory stream");
        return;
    }
    std::vector<BenchSide> sides = {{"ours", [&](SideClock& clock) { return ours.Round(clock); }}};
#ifdef CORVANE_HAVE_ASSIMP
    sides.push_back({"peer", [&](SideClock& clock) { return AssimpDirectXRead(clock, peerText); }});
#else
    (void)peerText;
#endif
    RunAlternately(state, sides);
    state.SetBytesProcessed(static_cast<int64_t>(ourText.size()) * state.iterations());
    state.counters["triangles/s"] = benchmark::Counter(
        2.0 * TorusSide() * TorusSide() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
