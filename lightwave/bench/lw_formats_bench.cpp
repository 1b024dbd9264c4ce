// The bridge's object readers on files of many small chunks: LightWave objects of N layers (each
// LAYR naming a new layer, 32 bytes) and of N surfaces (each SURF naming a new surface, 18 bytes), and 3DS files of N
// materials with a material group each, for N = 1,000, 10,000 and 100,000 (100 and 1,000 when
// CORVANE_BENCH_SMALL is set). A reader that searches the model's parts or shaders for every chunk
// spends time growing with N per chunk; the goal is a time per chunk within 1.5 times from the
// smallest N to the largest. assimp (when installed) reads the same bytes as the peer, in turns with
// ours round by round; the summary at the end prints ours beside assimp's and the speed (assimp's
// time over ours). Every size is timed alike: the same number of reads, the first of them cold, in
// processor time (the machine is shared), so that the figures of the sizes compare like for like.
// 3DS files of many objects are read beside the same faces as one object (BM_3DSObjects).
#include "lw_bench.h"

#include "CvIO.h"
#include "CvModel.h"
#include "CvScene.h"
#include "Scene3DS.h"
#include "SceneLWO.h"
#include "SceneMDL.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

enum Shape { kLayers, kSurfaces, kMaterials, kMdlTriangles, kMdlTextures };
const char* const kShapeNames[] = {"layers", "surfaces", "3DS materials", "MDL triangles", "MDL textures"};
constexpr Shape kShapes[] = {kLayers, kSurfaces, kMaterials, kMdlTriangles, kMdlTextures};

// A studio model of n copies of one triangle (every edge lists every copy), in triangle lists of
// 2,000 strips each (a list is read up to 64 KB), or of one triangle and n one-pixel textures,
// each a byte further into one pixel block.
std::vector<uint8_t> MdlFile(Shape shape, int n) {
    constexpr int kStripsPerList = 2000;
    constexpr int kStripBytes = 2 + 3 * 8;
    const int textures = shape == kMdlTextures ? n : 1;
    const int triangles = shape == kMdlTriangles ? n : 1;
    const int lists = (triangles + kStripsPerList - 1) / kStripsPerList;
    const uint32_t texturesAt = 472, pixelsAt = texturesAt + 80 * static_cast<uint32_t>(textures);
    const uint32_t meshesAt = pixelsAt + 1 + 768 + static_cast<uint32_t>(textures);
    const uint32_t listsAt = meshesAt + 20 * static_cast<uint32_t>(lists);
    Le b;
    b.bytes.assign(244, 0);
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(b.bytes.data(), "IDST", 4);
    put(4, 10);
    put(180, static_cast<uint32_t>(textures));
    put(184, texturesAt);
    put(204, 1);
    put(208, 244);
    b.bytes.resize(244 + 64, 0);
    b.U32(1).U32(0).U32(320);                                   // body part: one model at 320
    b.bytes.resize(320 + 72, 0);
    b.U32(static_cast<uint32_t>(lists)).U32(meshesAt).U32(3).U32(432).U32(436);
    b.bytes.resize(436, 0);                                     // three vertices in no bone
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        b.F32(v);
    for (int t = 0; t < textures; ++t) {
        const size_t at = b.bytes.size();
        b.bytes.resize(at + 68, 0);
        std::memcpy(b.bytes.data() + at, "skin", 4);
        b.U32(1).U32(1).U32(pixelsAt + static_cast<uint32_t>(t));
    }
    b.bytes.resize(meshesAt, 0x40);
    for (int m = 0; m < lists; ++m)
        b.U32(0).U32(listsAt + static_cast<uint32_t>(m * (kStripsPerList * kStripBytes + 2))).U32(0).U32(0).U32(0);
    for (int m = 0; m < lists; ++m) {
        for (int k = 0; k < kStripsPerList; ++k) {
            b.U16(k < triangles - m * kStripsPerList ? 3 : 0);
            for (uint32_t c = 0; c < 3; ++c)
                b.U16(c).U16(0).U16(0).U16(0);
        }
        b.U16(0);
    }
    return b.bytes;
}

// An object of n layers or of n surfaces; a 3DS file of n materials, each named by a material
// group over a face of its own.
std::vector<uint8_t> File(Shape shape, int n) {
    if (shape == kMdlTriangles || shape == kMdlTextures)
        return MdlFile(shape, n);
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
                             (shape == kMaterials ? ".3ds" : shape >= kMdlTriangles ? ".mdl" : ".lwo");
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

// 3DS numbers faces in 16 bits, so its largest file holds 60,000 materials. Studio models grow from
// 5,000 to 40,000 triangles or textures, eight times.
int Count(int shape, int index) {
    if (shape >= kMdlTriangles)
        return BenchSmall() ? 100 * (index == 2 ? 8 : index + 1) : 5000 * (index == 2 ? 8 : index + 1);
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
    CvSceneFormatMDL mdl;
    CvSceneFormat& format = shape == kMaterials      ? static_cast<CvSceneFormat&>(threeDS)
                            : shape >= kMdlTriangles ? static_cast<CvSceneFormat&>(mdl)
                                                     : lwo;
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
    peer = shape < kMdlTriangles;  // the studio models are no format of assimp's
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
    for (int shape : kShapes)
        for (int size : {0, 1, 2})
            b->Args({shape, size});
    b->Unit(benchmark::kMillisecond)->Iterations(BenchSmall() ? 1 : 5)->MeasureProcessCPUTime();
}

BENCHMARK(BM_Read)->Apply(Args);

// A 2.5 MB studio model whose mesh records enter runs of one repeated triangle, one record at
// every strip of each run: the reader converts as many triangles as the file's bytes allow, all
// copies of one triangle on the same three edges. Goal: under 1 s of CPU.
void BM_OursMdlFanFile(benchmark::State& state) {
    constexpr int kRuns = 22, kStrips = 2500;
    std::vector<uint8_t> bytes = MdlFile(kMdlTriangles, kRuns * kStrips);
    // The records of MdlFile point at the start of each run; these enter every strip of them.
    const size_t meshesAt = 472 + 80 + 1 + 768 + 1;
    const int lists = (kRuns * kStrips + 1999) / 2000;
    const size_t listsAt = meshesAt + 20 * static_cast<size_t>(lists);
    const size_t runBytes = static_cast<size_t>(lists) * (2000 * 26 + 2);
    Le records;
    for (size_t at = 0; at + 26 <= runBytes; at += 26)
        records.U32(0).U32(static_cast<uint32_t>(listsAt + at)).U32(0).U32(0).U32(0);
    const size_t newMeshesAt = bytes.size();
    bytes.insert(bytes.end(), records.bytes.begin(), records.bytes.end());
    const uint32_t count = static_cast<uint32_t>(records.bytes.size() / 20);
    for (int i = 0; i < 4; ++i) {
        bytes[392 + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        bytes[396 + static_cast<size_t>(i)] = static_cast<uint8_t>(newMeshesAt >> (8 * i));
    }
    const std::string path = BenchFolder() + "/fan.mdl";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    int faces = 0;
    for (auto _ : state) {
        CvScene scene;
        CvIO in(UIString(path.c_str()), CVIO_READ);
        CvSceneFormatMDL mdl;
        mdl.Attach(&in, 0);
        benchmark::DoNotOptimize(mdl.Read(&scene, "", nullptr));
        faces = scene.GetModel(0) ? scene.GetModel(0)->GetPolygonCount() : 0;
    }
    state.SetLabel(std::to_string(bytes.size() >> 10) + " KB, " + std::to_string(faces) +
                   " triangles (goal: under 1 s of CPU)");
}
BENCHMARK(BM_OursMdlFanFile)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// 3DS numbers an object's faces in 16 bits, so a large model is many objects, all read into one
// part. A file of n one-triangle objects (each its three points and its face) is read beside a file
// of the same n triangles as one object, and a file of 10 objects of 60,000 triangles beside one
// object of 60,000 (3,000 and 30,000 triangles, 10 objects of 6,000, when CORVANE_BENCH_SMALL is
// set). Goal: many objects within 1.3 times the time of one, and within 1.3 times its page faults,
// per face. Each read runs in a child process of its own, as the first read there: a heap warmed by
// earlier reads hides what a part regrown for every object costs. The two files are read in turns,
// and the least processor time of each is kept.
struct ObjectsFile {
    int objects;
    int faces;  // each
};

std::vector<uint8_t> ObjectsFile3DS(ObjectsFile shape) {
    Le data;
    for (int o = 0; o < shape.objects; ++o) {
        // Face f takes its corners from points f, f + 1 and f + 2 of a row: the one-triangle objects
        // hold the triangles of one object of as many faces, each its three points of the row.
        // Objects of many faces stand apart, each a row of its own.
        const int points = shape.faces + 2;
        const int first = shape.faces == 1 ? o : 0;
        const float z = shape.faces == 1 ? 0.0f : static_cast<float>(o);
        Le mesh, pointChunk, faceChunk;
        pointChunk.U16(static_cast<uint32_t>(points));
        for (int p = first; p < first + points; ++p)
            pointChunk.F32(static_cast<float>(p)).F32(static_cast<float>(p % 2)).F32(z);
        faceChunk.U16(static_cast<uint32_t>(shape.faces));
        for (int f = 0; f < shape.faces; ++f) {
            const uint32_t a = static_cast<uint32_t>(f % (points - 2));
            faceChunk.U16(a).U16(a + 1).U16(a + 2).U16(0);
        }
        mesh.Chunk(0x4110, pointChunk).Chunk(0x4120, faceChunk);
        data.Chunk(0x4000, Le().CStr("o" + std::to_string(o)).Chunk(0x4100, mesh));
    }
    return Le().Chunk(0x4D4D, Le().Chunk(0x3D3D, data)).bytes;
}

struct ChildRead {
    double seconds = 0;  // processor time of the read
    double faults = 0;   // page faults the read took
    int faces = 0;       // faces of the scene's first model
};

// The read of a child: the 3DS file at path read once, its figures written to fd.
int ChildReadsAndReports(const char* path, int fd) {
    ChildRead got;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double start = ProcessorNow();
    {
        CvScene scene;
        CvIO in(UIString(path), CVIO_READ);
        CvSceneFormat3DS format;
        format.Attach(&in, 0);
        const int read = format.Read(&scene, "", nullptr);
        got.seconds = ProcessorNow() - start;
        getrusage(RUSAGE_SELF, &after);
        got.faults = static_cast<double>(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt);
        got.faces = read == 1 && scene.GetModel(0) ? scene.GetModel(0)->GetPolygonCount() : -1;
    }
    return write(fd, &got, sizeof got) == static_cast<ssize_t>(sizeof got) ? 0 : 1;
}

// Reads the 3DS file at path in a fresh run of this program (LWFormatsChild) and reports the read's
// processor time, page faults and faces; faces -1 when the child failed. A forked child would
// start from this process's heap, which earlier reads and the files' making have warmed.
ChildRead ReadInAChild(const std::string& path) {
    ChildRead r;
    r.faces = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    const std::string fd = std::to_string(fds[1]);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (child == 0) {
        close(fds[0]);
        execl("/proc/self/exe", "LightWave_bench", "--read-3ds-child", path.c_str(), fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    ChildRead got;
    if (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got))
        r = got;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r.faces = -1;
    return r;
}

// Figures of the last run of each pair: {many objects, one object}.
std::map<int, std::pair<ChildRead, ChildRead>>& ObjectFigures() {
    static std::map<int, std::pair<ChildRead, ChildRead>> figures;
    return figures;
}

// The pairs: n one-triangle objects beside one object of n, at two n; 10 objects of a large face
// count beside one object of it.
std::pair<ObjectsFile, ObjectsFile> ObjectPair(int index) {
    const bool small = BenchSmall();
    switch (index) {
    case 0:
        return {{small ? 3000 : 4000, 1}, {1, small ? 3000 : 4000}};
    case 1:
        return {{small ? 30000 : 40000, 1}, {1, small ? 30000 : 40000}};
    default:
        return {{10, small ? 6000 : 60000}, {1, small ? 6000 : 60000}};
    }
}

void BM_3DSObjects(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const auto [many, one] = ObjectPair(index);
    const std::string manyPath = BenchFolder() + "/objects-many-" + std::to_string(index) + ".3ds";
    const std::string onePath = BenchFolder() + "/objects-one-" + std::to_string(index) + ".3ds";
    for (const auto& [path, shape] : {std::pair{manyPath, many}, std::pair{onePath, one}}) {
        const std::vector<uint8_t> bytes = ObjectsFile3DS(shape);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    ChildRead best[2];
    bool first = true;
    const int rounds = BenchSmall() ? 1 : 7;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (turn + round) % 2;  // 0: many objects
                const ChildRead r = ReadInAChild(which == 0 ? manyPath : onePath);
                if (r.faces < 0) {
                    state.SkipWithError("a child's read failed");
                    return;
                }
                if (first || r.seconds < best[which].seconds)
                    best[which].seconds = r.seconds;
                if (first || r.faults < best[which].faults)
                    best[which].faults = r.faults;
                best[which].faces = r.faces;
            }
            first = false;
        }
    }
    ObjectFigures()[index] = {best[0], best[1]};
    state.counters["time ratio"] =
        best[1].seconds > 0 ? (best[0].seconds / best[0].faces) / (best[1].seconds / best[1].faces) : 0;
    state.counters["faults/1k faces ratio"] =
        best[1].faults > 0 ? (best[0].faults / best[0].faces) / (best[1].faults / best[1].faces) : 0;
    state.SetLabel(std::to_string(many.objects) + " objects of " + std::to_string(many.faces) + " beside 1 of " +
                   std::to_string(one.faces));
}
BENCHMARK(BM_3DSObjects)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int LWFormatsChild(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--read-3ds-child") != 0)
        return -1;
    return ChildReadsAndReports(argv[2], std::atoi(argv[3]));
}

void LWFormatsSummary() {
    if (!ObjectFigures().empty()) {
        std::printf("\n3DS files of many objects beside the same faces as one object, each read first in a process of its "
                    "own, least of the reads in turn (goal: time and faults per face within 1.3 x)\n");
        for (const auto& [index, figures] : ObjectFigures()) {
            const auto [many, one] = ObjectPair(index);
            const ChildRead& m = figures.first;
            const ChildRead& o = figures.second;
            std::printf("  %6d objects of %6d: %9.2f ms %8.0f faults (%7.1f per 1,000 faces)   1 object of %6d: %9.2f ms "
                        "%8.0f faults (%7.1f per 1,000)   per face: time ratio %.2f, faults ratio %.2f\n",
                        many.objects, many.faces, 1e3 * m.seconds, m.faults, 1e3 * m.faults / m.faces, one.faces,
                        1e3 * o.seconds, o.faults, 1e3 * o.faults / o.faces,
                        o.seconds > 0 ? (m.seconds / m.faces) / (o.seconds / o.faces) : 0.0,
                        o.faults > 0 ? (m.faults / m.faces) / (o.faults / o.faces) : 0.0);
        }
    }
    if (PerChunk().empty())
        return;
    std::printf("\nObject readers, processor time per chunk, triangle or texture, ours and assimp in turns (goal: "
                "time ratio of the largest N to the smallest within 1.5)\n");
    for (int shape : kShapes) {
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
