// The bridge's object readers on files of many small chunks: LightWave objects of N layers (each
// LAYR naming a new layer, 32 bytes) and of N surfaces (each SURF naming a new surface, 18 bytes), and 3DS files of N
// materials with a material group each, for N = 1,000, 10,000 and 100,000 (100 and 1,000 when
// CORVANE_BENCH_SMALL is set). A reader that searches the model's parts or shaders for every chunk
// spends time growing with N per chunk; the goal is a time per chunk within 1.5 times from the
// smallest N to the largest. assimp (when installed) reads the same bytes as the peer, in turns with
// ours round by round; the summary at the end prints ours beside assimp's and the speed (assimp's
// time over ours). Every size is timed alike: the same number of reads, the first of them cold, in
// processor time (the machine is shared), so that the figures of the sizes compare like for like.
#include "lw_bench.h"

#include "CvIO.h"
#include "CvScene.h"
#include "Scene3DS.h"
#include "SceneLWO.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

class Be {
public:
    Be& U16(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Be& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    Be& F32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return U32(u);
    }
    Be& Text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Be& S0(const std::string& s) {
        Text(s).bytes.push_back(0);
        if (s.size() % 2 == 0)
            bytes.push_back(0);
        return *this;
    }
    Be& Chunk(const char* id, const Be& body) {
        Text(id).U32(static_cast<uint32_t>(body.bytes.size()));
        bytes.insert(bytes.end(), body.bytes.begin(), body.bytes.end());
        if (body.bytes.size() % 2 != 0)
            bytes.push_back(0);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

class Le {
public:
    Le& U16(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Le& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Le& F32(float f) {
        uint32_t u;
        static_assert(sizeof u == sizeof f);
        std::memcpy(&u, &f, 4);
        return U32(u);
    }
    Le& CStr(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    // A chunk: id, length counting its 6-byte header, contents.
    Le& Chunk(uint16_t id, const Le& body) {
        U16(id).U32(static_cast<uint32_t>(body.bytes.size() + 6));
        bytes.insert(bytes.end(), body.bytes.begin(), body.bytes.end());
        return *this;
    }
    std::vector<uint8_t> bytes;
};

enum Shape { kLayers, kSurfaces, kMaterials };
const char* const kShapeNames[] = {"layers", "surfaces", "3DS materials"};

// An object of n layers or of n surfaces; a 3DS file of n materials, each named by a material
// group over a face of its own.
std::vector<uint8_t> File(Shape shape, int n) {
    if (shape == kMaterials) {
        // Points are numbered in 16 bits too: faces take their corners from 60,000 points in a row.
        Le points, faces;
        constexpr int kPoints = 60000;
        points.U16(kPoints);
        for (int p = 0; p < kPoints; ++p)
            points.F32(static_cast<float>(p)).F32(static_cast<float>(p % 2)).F32(0.0f);
        faces.U16(static_cast<uint32_t>(n));
        for (int f = 0; f < n; ++f) {
            const uint32_t a = static_cast<uint32_t>(f % (kPoints - 2));
            faces.U16(a).U16(a + 1).U16(a + 2).U16(0);
        }
        Le groups;
        for (int m = 0; m < n; ++m)
            groups.Chunk(0x4130, Le().CStr("m" + std::to_string(m)).U16(1).U16(static_cast<uint32_t>(m)));
        faces.bytes.insert(faces.bytes.end(), groups.bytes.begin(), groups.bytes.end());
        Le mesh, data;
        mesh.Chunk(0x4110, points).Chunk(0x4120, faces);
        for (int m = 0; m < n; ++m)
            data.Chunk(0xAFFF, Le().Chunk(0xA000, Le().CStr("m" + std::to_string(m))));
        data.Chunk(0x4000, Le().CStr("object").Chunk(0x4100, mesh));
        return Le().Chunk(0x4D4D, Le().Chunk(0x3D3D, data)).bytes;
    }
    // Bare chunks, as the files that showed the fault: the reader's own work per chunk is what is
    // measured, not the model's per part or per face.
    Be body;
    body.Text("LWO2");
    for (int i = 0; i < n; ++i) {
        const std::string name = (shape == kLayers ? "l" : "s") + std::to_string(i);
        if (shape == kLayers)
            body.Chunk("LAYR", Be().U16(static_cast<uint32_t>(i & 0xFFFF)).U16(0).F32(0).F32(0).F32(0).S0(name));
        else
            body.Chunk("SURF", Be().S0(name).S0(""));
    }
    Be form;
    form.Text("FORM").U32(static_cast<uint32_t>(body.bytes.size()));
    form.bytes.insert(form.bytes.end(), body.bytes.begin(), body.bytes.end());
    return form.bytes;
}

std::string Saved(Shape shape, int n) {
    const std::string path = BenchFolder() + "/chunks-" + std::to_string(shape) + "-" + std::to_string(n) +
                             (shape == kMaterials ? ".3ds" : ".lwo");
    const std::vector<uint8_t> bytes = File(shape, n);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Seconds per chunk of the last run of each (shape, n, peer).
std::map<std::tuple<int, int, bool>, double>& PerChunk() {
    static std::map<std::tuple<int, int, bool>, double> figures;
    return figures;
}

// 3DS numbers faces in 16 bits, so its largest file holds 60,000 materials.
int Count(int shape, int index) {
    static const int kFull[] = {1000, 10000, 100000};
    static const int kSmall[] = {100, 1000, 1000};
    const int n = BenchSmall() ? kSmall[index] : kFull[index];
    return shape == kMaterials ? std::min(n, 60000) : n;
}

// Processor seconds of the whole process (the machine is shared).
double ProcessorNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int ReadOurs(Shape shape, const std::string& path) {
    CvScene scene;
    CvIO in(UIString(path.c_str()), CVIO_READ);
    CvSceneFormat3DS threeDS;
    CvSceneFormatLWO lwo;
    CvSceneFormat& format = shape == kMaterials ? static_cast<CvSceneFormat&>(threeDS) : lwo;
    format.Attach(&in, 0);
    return format.Read(&scene, "", nullptr);
}

#ifdef CORVANE_HAVE_ASSIMP
}  // namespace

// The leak checker's switch, where the sanitizer runtime is linked.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

int ReadAssimp(const std::string& path) {
    // assimp's object loader keeps a block per layer that it never frees: not ours to report.
    if (__lsan_disable)
        __lsan_disable();
    int read = 0;
    {
        Assimp::Importer importer;
        read = importer.ReadFile(path, 0) != nullptr;
    }
    if (__lsan_enable)
        __lsan_enable();
    return read;
}
#endif

// Ours and assimp (where found) read the same file in turns, the one that goes first changing
// every round, each timed in processor time; the figures per chunk go to the summary.
void BM_Read(benchmark::State& state) {
    const Shape shape = static_cast<Shape>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const int n = Count(static_cast<int>(shape), size);
    const std::string path = Saved(shape, n);
    double seconds[2] = {0, 0};  // ours, assimp
    bool peer = false;
#ifdef CORVANE_HAVE_ASSIMP
    peer = true;
#endif
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == (round % 2 == 0);
            if (!ours && !peer)
                continue;
            const double start = ProcessorNow();
#ifdef CORVANE_HAVE_ASSIMP
            benchmark::DoNotOptimize(ours ? ReadOurs(shape, path) : ReadAssimp(path));
#else
            benchmark::DoNotOptimize(ReadOurs(shape, path));
#endif
            seconds[ours ? 0 : 1] += ProcessorNow() - start;
        }
        ++round;
    }
    const double rounds = static_cast<double>(state.iterations());
    PerChunk()[{shape, size, false}] = seconds[0] / rounds / n;
    if (peer)
        PerChunk()[{shape, size, true}] = seconds[1] / rounds / n;
    state.counters["ours ns/chunk"] = 1e9 * seconds[0] / rounds / n;
    if (peer) {
        state.counters["assimp ns/chunk"] = 1e9 * seconds[1] / rounds / n;
        state.counters["speed"] = seconds[0] > 0 ? seconds[1] / seconds[0] : 0;
    }
    state.SetLabel(std::string(kShapeNames[shape]) + " " + std::to_string(n));
}

void Args(benchmark::internal::Benchmark* b) {
    for (int shape : {kLayers, kSurfaces, kMaterials})
        for (int size : {0, 1, 2})
            b->Args({shape, size});
    b->Unit(benchmark::kMillisecond)->Iterations(BenchSmall() ? 1 : 5)->MeasureProcessCPUTime();
}

BENCHMARK(BM_Read)->Apply(Args);

}  // namespace

void LWFormatsSummary() {
    if (PerChunk().empty())
        return;
    std::printf("\nObject readers, processor time per chunk, ours and assimp in turns (goal: time ratio of the "
                "largest N to the smallest within 1.5)\n");
    for (int shape : {kLayers, kSurfaces, kMaterials}) {
        auto& f = PerChunk();
        for (bool peer : {false, true}) {
            if (!f.count({shape, 0, peer}) || !f.count({shape, 2, peer}))
                continue;
            std::printf("  %-8s %-14s", peer ? "assimp" : "ours", kShapeNames[shape]);
            for (int size : {0, 1, 2})
                std::printf("  N=%-6d %8.0f ns", Count(shape, size), f[{shape, size, peer}] * 1e9);
            std::printf("   time ratio N=%d / N=%d: %.2f\n", Count(shape, 2), Count(shape, 0),
                        f[{shape, 2, peer}] / f[{shape, 0, peer}]);
        }
        if (f.count({shape, 2, false}) && f.count({shape, 2, true}))
            std::printf("  %-23s speed (assimp time / ours) at N=%d: %.2f\n", kShapeNames[shape], Count(shape, 2),
                        f[{shape, 2, true}] / f[{shape, 2, false}]);
    }
}
