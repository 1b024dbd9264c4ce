// Reads a generated OBJ torus of 1,000,000 vertices and 2,000,000 triangles (a small one when
// CORVANE_BENCH_SMALL is set) with our reader and, in the same run, with tinyobjloader; saves the
// scene read as binary cv3 and loads that; writes the model read as OBJ. Our OBJ load also runs on
// 1/16 and 1/4 of the torus to show how the time per triangle scales. Every benchmark reports bytes
// and triangles per second; at the end a summary prints our figures beside the peer's and the speed
// (the peer's time over ours). Before the benchmarks (when a filter given on the command line
// selects "BM_ObjLoadsInProcesses", and not when only listing), every size is loaded as OBJ, as cv3 and by the peer in fresh processes
// taking turns (wall and processor time, peak memory), then 16 times in one process each (time of
// the repeated loads and resident memory after the first and the last); so is a generated model of
// the shape engines export (about 120,000 triangles over shared position and normal arrays, in 115
// groups and, the same faces, in one, with material changes), ours and the peer's taking turns; so
// are assimp's test models of several groups (and one of a single group), exported as OBJ by its
// command-line tool first where the tool is installed, and the OBJ test models of assimp's package
// above 50 KB, ours also without the repair of normals. Fresh loads report page faults and system
// time beside the times, the close that drops the scene, and the whole process (start, load,
// close, exit); every load is closed before the next, and the close is timed too.
// A quarter of the torus whose normals are all of length 0.01 (smoothed anew as it loads) is loaded
// beside the same torus with unit normals, and the ratio printed. CORVANE_BENCH_ENGINE_ONLY leaves
// the torus out of these loads. Models of faces of 3 to 40 corners
// are loaded in one group beside many, and a triangle model in a group opened again and as fo
// lines (CORVANE_BENCH_CORNERS_ONLY: those alone).
// A speed against the peer (or against the base build) is the median of the rounds' own ratios, so
// that a slow round on a busy machine moves both sides of its ratio. CORVANE_BENCH_BASE names another
// build of this program whose OBJ loads take their turn in the same rounds ("base"), and
// CORVANE_BENCH_PEER_ONLY runs only the cases the peer's speed is judged by: the full torus, the
// engine model in 115 groups and in one, and 100,000 groups of one face ("--write <case> <path>"
// keeps one of those files, for a profiler).
// Processor time counts every thread of the process, user and system; the benchmarks report it
// beside wall time too.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvScene.h"
#include "processor_time.h"
#include "SceneCV3.h"
#include "SceneOBJ.h"
#include "SceneOBJRead_internal.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#ifdef CORVANE_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The full torus is side x side vertices; the scaling runs use side / 4 and side / 2 (1/16 and 1/4
// of the triangles).
int TorusSide() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0' ? 32 : 1000;  // 1000^2 vertices, 2 x 1000^2 triangles
}

// Seconds each benchmark runs before its measured rounds; none at the small size.
double WarmUpSeconds() { return TorusSide() < 100 ? 0.0 : 0.5; }

// Seconds per iteration and units of the last run of each benchmark, for the summary.
struct Figure {
    double seconds = 0;
    double bytes = 0;
    double triangles = 0;
    double processor = 0;  // processor seconds per iteration, every thread
};
std::map<std::string, Figure>& Figures() {
    static std::map<std::string, Figure> figures;
    return figures;
}

void Record(benchmark::State& state, const std::string& name, double bytes, double triangles) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["triangles/s"] = benchmark::Counter(triangles * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    Figures()[name] = Figure{0, bytes, triangles, 0};
}

std::string BenchFile(const char* name) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "obj-bench-" + std::to_string(getpid()) + "-" + name;
}

// A side x side torus: every vertex has a position, a texture coordinate and a normal of the same
// number, and every quad of the wrapped grid is two triangles, so the counts are exact. Positions
// are jittered with a fixed seed so that the numbers have all their digits. Normals are of length
// normalLength (below 0.5 the reader finds them bad and smooths the torus anew).
int64_t WriteTorus(const std::string& path, int side, double normalLength = 1.0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
    const double pi = 3.14159265358979323846;
    std::fprintf(f, "# torus of %d x %d vertices\ng torus\n", side, side);
    for (int i = 0; i < side; ++i) {
        const double a = 2 * pi * i / side;
        for (int j = 0; j < side; ++j) {
            const double b = 2 * pi * j / side;
            const double r = 3.0 + std::cos(b);
            std::fprintf(f, "v %.7f %.7f %.7f\n", r * std::cos(a) + jitter(random), r * std::sin(a) + jitter(random),
                         std::sin(b) + jitter(random));
        }
    }
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j)
            std::fprintf(f, "vt %.6f %.6f\n", static_cast<double>(i) / side, static_cast<double>(j) / side);
    }
    for (int i = 0; i < side; ++i) {
        const double a = 2 * pi * i / side;
        for (int j = 0; j < side; ++j) {
            const double b = 2 * pi * j / side;
            std::fprintf(f, "vn %.6f %.6f %.6f\n", normalLength * std::cos(b) * std::cos(a),
                         normalLength * std::cos(b) * std::sin(a), normalLength * std::sin(b));
        }
    }
    std::fprintf(f, "usemtl torus\n");
    auto index = [side](int i, int j) { return (i % side) * side + (j % side) + 1; };
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const int p = index(i, j), q = index(i + 1, j), r = index(i + 1, j + 1), s = index(i, j + 1);
            std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", p, p, p, q, q, q, r, r, r,
                         p, p, p, r, r, r, s, s, s);
        }
    }
    const bool ok = std::ferror(f) == 0;
    const int64_t size = ok ? static_cast<int64_t>(std::ftell(f)) : -1;
    std::fclose(f);
    return size;
}

// The generated file of this name (in the bench folder), written by write the first time it is
// asked for and removed at exit; *bytes is its size, -1 when it could not be written.
const std::string& MadeFile(const std::string& name, const std::function<int64_t(const std::string&)>& write,
                            int64_t* bytes) {
    struct Made {
        std::string path;
        int64_t size = 0;
    };
    static std::map<std::string, Made> made;
    auto found = made.find(name);
    if (found == made.end()) {
        Made m;
        m.path = BenchFile(name.c_str());
        m.size = write(m.path);
        found = made.emplace(name, m).first;
        static const bool cleanup = [] {
            std::atexit([] {
                for (const auto& [n, m] : made)
                    std::remove(m.path.c_str());
            });
            return true;
        }();
        (void)cleanup;
    }
    *bytes = found->second.size;
    return found->second.path;
}

// The generated file of a torus side.
const std::string& TorusFile(int side, int64_t* bytes) {
    return MadeFile("torus-" + std::to_string(side) + ".obj", [side](const std::string& path) { return WriteTorus(path, side); },
                    bytes);
}

const std::string& TorusFile(int64_t* bytes) {
    return TorusFile(TorusSide(), bytes);
}

// The triangles of the full torus, whether or not a benchmark loaded it.
double TorusTriangles() {
    return 2.0 * TorusSide() * TorusSide();
}

// The model of the shape engines export: a hull of columns x rows vertices, every position and
// normal written once at the top (shared by all groups), then its triangles as "f p//n" corners,
// cut into groups runs of faces in the order they come, with a material change at the start and
// in the middle of every one of the 115 runs whatever the groups (so that the files of 1 and of 115
// groups hold the very same faces and materials). Positions carry six decimals and a jitter of a
// fixed seed.
constexpr int kEngineGroups = 115;
constexpr int kEngineMaterials = 17;

int EngineColumns() { return TorusSide() < 100 ? 40 : 245; }
int EngineRows() { return TorusSide() < 100 ? 40 : 250; }
double EngineTriangles() { return 2.0 * (EngineColumns() - 1) * (EngineRows() - 1); }

int64_t WriteEngineModel(const std::string& path, int groups) {  // groups: 1 or kEngineGroups
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    const int columns = EngineColumns(), rows = EngineRows();
    std::mt19937 random(4321);
    std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
    const double pi = 3.14159265358979323846;
    std::fprintf(f, "# engine model of %d x %d vertices in %d group(s)\n", columns, rows, groups);
    // A long hull: a half cylinder swept along x, its radius swelling in the middle.
    auto surface = [&](int c, int r, double* p, double* n) {
        const double along = 40.0 * c / (columns - 1) - 20.0;
        const double around = pi * r / (rows - 1);
        const double radius = 6.0 + 2.0 * std::cos(along / 20.0 * pi / 2);
        p[0] = along;
        p[1] = radius * std::cos(around);
        p[2] = -radius * std::sin(around);
        n[0] = 0;
        n[1] = std::cos(around);
        n[2] = -std::sin(around);
    };
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            double p[3], n[3];
            surface(c, r, p, n);
            std::fprintf(f, "v %.6f %.6f %.6f\n", p[0] + jitter(random), p[1] + jitter(random), p[2] + jitter(random));
        }
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            double p[3], n[3];
            surface(c, r, p, n);
            std::fprintf(f, "vn %.6f %.6f %.6f\n", n[0], n[1], n[2]);
        }
    const int64_t faces = 2 * int64_t{columns - 1} * (rows - 1);
    const int64_t run = (faces + kEngineGroups - 1) / kEngineGroups;
    if (groups == 1)
        std::fprintf(f, "g hull\n");
    int64_t face = 0;
    int change = 0;
    auto index = [rows](int c, int r) { return c * rows + r + 1; };
    for (int c = 0; c + 1 < columns; ++c)
        for (int r = 0; r + 1 < rows; ++r)
            for (int half = 0; half < 2; ++half, ++face) {
                if (face % run == 0 && groups > 1)
                    std::fprintf(f, "g part%03d\n", static_cast<int>(face / run));
                if (face % run == 0 || face % run == run / 2)
                    std::fprintf(f, "usemtl material%02d\n", change++ % kEngineMaterials);
                const int p = index(c, r), q = index(c + 1, r), t = index(c + 1, r + 1), u = index(c, r + 1);
                if (half == 0)
                    std::fprintf(f, "f %d//%d %d//%d %d//%d\n", p, p, q, q, t, t);
                else
                    std::fprintf(f, "f %d//%d %d//%d %d//%d\n", p, p, t, t, u, u);
            }
    const bool ok = std::ferror(f) == 0;
    const int64_t size = ok ? static_cast<int64_t>(std::ftell(f)) : -1;
    std::fclose(f);
    return size;
}

// The generated engine model in groups (1 or kEngineGroups).
const std::string& EngineModelFile(int groups, int64_t* bytes) {
    return MadeFile("engine-" + std::to_string(groups) + ".obj",
                    [groups](const std::string& path) { return WriteEngineModel(path, groups); }, bytes);
}

std::unique_ptr<CvScene> ReadOurs(const std::string& path) {
    auto scene = std::make_unique<CvScene>();
    CvIO io(UIString(path.c_str()), CVIO_READ);
    scene->SetFilePath(io.GetURL());
    CvSceneFormatOBJ format;
    format.Attach(&io, 0);
    if (!format.Read(scene.get(), "", nullptr))
        return nullptr;
    return scene;
}

// Our full load: parse, mesh building, creases and normals where the file needs them.
void BM_ObjRead(benchmark::State& state) {
    // The argument divides the triangle count: the side shrinks by its square root.
    const int side = static_cast<int>(TorusSide() / std::lround(std::sqrt(static_cast<double>(state.range(0)))));
    int64_t bytes = 0;
    const std::string& path = TorusFile(side, &bytes);
    if (bytes <= 0) {
        state.SkipWithError("the OBJ file could not be made");
        return;
    }
    int64_t faces = 0;
    for (auto _ : state) {
        auto scene = ReadOurs(path);
        if (!scene) {
            state.SkipWithError("the OBJ file could not be read");
            break;
        }
        faces = scene->GetModel(0) ? scene->GetModel(0)->GetPolygonCount() : 0;
        benchmark::DoNotOptimize(faces);
    }
    Record(state, "obj/" + std::to_string(state.range(0)), static_cast<double>(bytes), static_cast<double>(faces));
}

// The cv3 file of the full torus as our OBJ reader loads it, made once per run.
const std::string& TorusCv3(int64_t* bytes) {
    static int64_t size = -1;
    static const std::string path = [] {
        std::string p = BenchFile("torus.cv3");
        int64_t objBytes = 0;
        if (auto scene = ReadOurs(TorusFile(&objBytes))) {
            CvSceneFormatCV3 format;
            CvIO io(UIString(p.c_str()), CVIO_CREATE);
            format.Attach(&io, 0);
            if (format.Write(scene.get(), "", nullptr)) {
                io.Flush();
                size = io.Size64();
            }
        }
        std::atexit([] { std::remove(BenchFile("torus.cv3").c_str()); });
        return p;
    }();
    *bytes = size;
    return path;
}

std::unique_ptr<CvScene> ReadCv3(const std::string& path) {
    auto scene = std::make_unique<CvScene>();
    CvSceneFormatCV3 format;
    CvIO io(UIString(path.c_str()), CVIO_READ);
    format.Attach(&io, 0);
    if (!format.Read(scene.get(), "", nullptr))
        return nullptr;
    return scene;
}

void BM_TorusCv3Save(benchmark::State& state) {
    int64_t objBytes = 0;
    auto scene = ReadOurs(TorusFile(&objBytes));
    if (!scene) {
        state.SkipWithError("the OBJ file could not be read");
        return;
    }
    const std::string path = BenchFile("saved.cv3");
    int64_t bytes = 0;
    for (auto _ : state) {
        CvSceneFormatCV3 format;
        CvIO io(UIString(path.c_str()), CVIO_CREATE);
        format.Attach(&io, 0);
        if (!format.Write(scene.get(), "", nullptr)) {
            state.SkipWithError("the cv3 file could not be written");
            break;
        }
        io.Flush();
        bytes = io.Size64();
        benchmark::DoNotOptimize(bytes);
    }
    std::remove(path.c_str());
    Record(state, "cv3save", static_cast<double>(bytes), scene->GetModel(0) ? scene->GetModel(0)->GetPolygonCount() : 0);
}

void BM_TorusCv3Load(benchmark::State& state) {
    int64_t bytes = 0;
    const std::string& path = TorusCv3(&bytes);
    if (bytes <= 0) {
        state.SkipWithError("the cv3 file could not be made");
        return;
    }
    int64_t faces = 0;
    for (auto _ : state) {
        auto scene = ReadCv3(path);
        if (!scene) {
            state.SkipWithError("the cv3 file could not be read");
            break;
        }
        faces = scene->GetModel(0) ? scene->GetModel(0)->GetPolygonCount() : 0;
        benchmark::DoNotOptimize(faces);
    }
    Record(state, "cv3load", static_cast<double>(bytes), static_cast<double>(faces));
}

#ifdef CORVANE_HAVE_TINYOBJLOADER
void BM_ObjReadTinyObjLoader(benchmark::State& state) {
    int64_t bytes = 0;
    const std::string& path = TorusFile(&bytes);
    if (bytes <= 0) {
        state.SkipWithError("the OBJ file could not be made");
        return;
    }
    size_t faces = 0;
    for (auto _ : state) {
        tinyobj::ObjReaderConfig config;
        config.triangulate = false;  // our reader keeps the faces as written too
        tinyobj::ObjReader reader;
        if (!reader.ParseFromFile(path, config)) {
            state.SkipWithError("tinyobjloader could not read the OBJ file");
            break;
        }
        faces = 0;
        for (const auto& shape : reader.GetShapes())
            faces += shape.mesh.num_face_vertices.size();
        benchmark::DoNotOptimize(faces);
    }
    Record(state, "tinyobj", static_cast<double>(bytes), static_cast<double>(faces));
}
BENCHMARK(BM_ObjReadTinyObjLoader)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(WarmUpSeconds());
#endif

void BM_ObjWrite(benchmark::State& state) {
    int64_t bytes = 0;
    auto scene = ReadOurs(TorusFile(&bytes));
    if (!scene) {
        state.SkipWithError("the OBJ file could not be read");
        return;
    }
    const std::string path = BenchFile("written.obj");
    int64_t written = 0;
    for (auto _ : state) {
        CvSceneFormatOBJ format;
        CvIO io(UIString(path.c_str()), CVIO_CREATE);
        format.Attach(&io, 0);
        if (!format.Write(scene.get(), "", nullptr)) {
            state.SkipWithError("the OBJ file could not be written");
            break;
        }
        io.Flush();
        written = io.Size64();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * written);
    std::remove(path.c_str());
    std::remove(BenchFile("written.mtl").c_str());
}

// ---- loads in processes of their own: fresh, and repeated in one process

// This process's resident size in MiB.
double ResidentMiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long pages = 0, resident = 0;
    const bool ok = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
    std::fclose(f);
    return ok ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

// One load of what ("obj", "obj-bare": ours without the repair of normals, "cv3", "tinyobj") from
// path, held until the result is dropped; null when it fails.
std::shared_ptr<void> LoadOne(const std::string& what, const std::string& path) {
    if (what == "obj")
        return ReadOurs(path);
    if (what == "obj-bare") {
        const int repair = CvOBJSetNormalRepair(0);
        std::shared_ptr<void> scene = ReadOurs(path);
        CvOBJSetNormalRepair(repair);
        return scene;
    }
    if (what == "cv3")
        return ReadCv3(path);
#ifdef CORVANE_HAVE_TINYOBJLOADER
    if (what == "tinyobj") {
        tinyobj::ObjReaderConfig config;
        config.triangulate = false;
        auto reader = std::make_shared<tinyobj::ObjReader>();
        return reader->ParseFromFile(path, config) ? reader : nullptr;
    }
#endif
    return nullptr;
}

// This process's page faults (minor and major) and system seconds so far.
struct Usage {
    double faults = 0;
    double system = 0;
};

Usage UsageNow() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return {};
    return {static_cast<double>(usage.ru_minflt + usage.ru_majflt),
            static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6};
}

// The median of the values after the first (0 when there is only one).
double MedianOfTheRest(const std::vector<double>& values) {
    if (values.size() < 2)
        return 0;
    std::vector<double> others(values.begin() + 1, values.end());
    std::sort(others.begin(), others.end());
    return others[others.size() / 2];
}

// The child side of RunLoads ("--loads <what> <path> <count>"): count loads one after the other,
// each dropped (closed) before the next, then one line: the first load's seconds, the median
// seconds of the others (0 for one load), the resident MiB after the first and after the last load,
// with the scene held and once it is freed, the first load's processor seconds, page faults and
// system seconds, then the first close's seconds and processor seconds and the median seconds of
// the other closes. 0 on success.
int LoadsChild(const std::string& what, const std::string& path, int count) {
    std::vector<double> seconds, closes;
    double heldFirst = -1, freedFirst = -1, heldLast = -1, freedLast = -1, processorFirst = 0, closeProcessorFirst = 0;
    Usage first;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = ProcessorSeconds();
        const Usage usageStart = UsageNow();
        std::shared_ptr<void> scene = LoadOne(what, path);
        if (!scene)
            return 1;
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (i == 0) {
            processorFirst = ProcessorSeconds() - processorStart;
            const Usage usageEnd = UsageNow();
            first = {usageEnd.faults - usageStart.faults, usageEnd.system - usageStart.system};
        }
        heldLast = ResidentMiB();
        const auto closeStart = std::chrono::steady_clock::now();
        const double closeProcessorStart = ProcessorSeconds();
        scene.reset();
        closes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - closeStart).count());
        if (i == 0)
            closeProcessorFirst = ProcessorSeconds() - closeProcessorStart;
        freedLast = ResidentMiB();
        if (i == 0)
            heldFirst = heldLast, freedFirst = freedLast;
    }
    std::printf("%.6f %.6f %.3f %.3f %.3f %.3f %.6f %.0f %.6f %.6f %.6f %.6f\n", seconds[0], MedianOfTheRest(seconds),
                heldFirst, heldLast, freedFirst, freedLast, processorFirst, first.faults, first.system, closes[0],
                closeProcessorFirst, MedianOfTheRest(closes));
    return 0;
}

// The child that makes the cv3 file of an OBJ file as our reader loads it ("--make-cv3 <obj>
// <cv3>"), 0 on success.
int MakeCv3Child(const std::string& obj, const std::string& cv3) {
    auto scene = ReadOurs(obj);
    if (!scene)
        return 1;
    CvSceneFormatCV3 format;
    CvIO io(UIString(cv3.c_str()), CVIO_CREATE);
    format.Attach(&io, 0);
    return format.Write(scene.get(), "", nullptr) ? 0 : 1;
}

// What one child process of loads reported.
struct Loads {
    bool ok = false;
    double first = 0;       // seconds of the first load, in the fresh process
    double repeated = 0;    // median seconds of the loads after it
    double heldFirst = 0, heldLast = 0;    // resident MiB after the first and the last load, scene held
    double freedFirst = 0, freedLast = 0;  // the same once the scene is freed
    double peak = 0;        // the child's peak resident MiB
    double processor = 0;   // processor seconds of the first load, every thread
    double faults = 0;      // page faults of the first load
    double system = 0;      // system seconds of the first load
    double close = 0;       // seconds of the first load's close (dropping what it loaded)
    double closeProcessor = 0;  // processor seconds of that close
    double closeRepeated = 0;   // median seconds of the closes after it
    double whole = 0;           // processor seconds of the whole child: start, loads, closes, exit
    double wholeWall = 0;       // seconds from the child's start to its end
};

// Another build of this benchmark (CORVANE_BENCH_BASE, a path) whose OBJ loads run as the loader
// "base", beside ours and the peer's in the same rounds: the code before a change measured in the
// same period as the code after it. Empty when not set.
std::string BaseProgram() {
    const char* base = std::getenv("CORVANE_BENCH_BASE");
    return base && *base ? base : "";
}

// Runs this program (or program, when given) with args in a process of its own and reads the line
// it prints.
Loads RunChild(const std::vector<std::string>& args, const std::string& program = "") {
    Loads result;
    std::string self(4096, '\0');
    if (program.empty()) {
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (n <= 0)
            return result;
        self.resize(static_cast<size_t>(n));
    } else {
        self = program;
    }
    std::vector<char*> argv;
    argv.push_back(self.data());
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    result.wholeWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    result.whole = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.peak = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    result.ok = text.empty() ||
                std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &result.first, &result.repeated,
                            &result.heldFirst, &result.heldLast, &result.freedFirst, &result.freedLast, &result.processor,
                            &result.faults, &result.system, &result.close, &result.closeProcessor,
                            &result.closeRepeated) == 12;
    return result;
}

// Loads by what ("base": our OBJ load in the base build, see BaseProgram).
Loads RunLoads(const char* what, const std::string& path, int count) {
    if (std::strcmp(what, "base") == 0)
        return RunChild({"--loads", "obj", path, std::to_string(count)}, BaseProgram());
    return RunChild({"--loads", what, path, std::to_string(count)});
}

// The OBJ loaders a model is loaded with: ours, the base build's when one is named, the peer's.
std::vector<const char*> ObjLoaders() {
    std::vector<const char*> whats = {"obj"};
    if (!BaseProgram().empty())
        whats.push_back("base");
#ifdef CORVANE_HAVE_TINYOBJLOADER
    whats.push_back("tinyobj");
#endif
    return whats;
}

int EnvCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The medians of loads in fresh processes, per loader ("obj", "obj-bare", "cv3", "tinyobj"): the
// load's wall and processor time, peak, page faults and system time, the processor time of the
// close that drops what it loaded, and the wall and processor time of the whole process (start,
// load, close, exit).
// On a busy machine one slow round moves a median of each loader's times apart from the other's:
// the speed of a loader against ours is the median of the rounds' own ratios (its time over ours in
// the same round), by wall and by processor time.
struct FreshFigures {
    std::map<std::string, double> wall, processor, peak, faults, system, close, whole, wholeWall;
    std::map<std::string, double> pairedWall, pairedProcessor;
    double peerOverBaseWall = 0, peerOverBaseProcessor = 0;  // the peer's time over the base build's, paired
};

// Loads the file in fresh processes, rounds times with each loader, the loaders taking turns (cv3
// from its own file, the others from obj).
FreshFigures FreshLoads(const std::vector<const char*>& whats, const std::string& obj, const std::string& cv3, int rounds) {
    FreshFigures f;
    std::map<std::string, std::map<std::string, std::vector<double>>> values;  // by figure, then by loader
    std::map<std::string, std::vector<double>> pairedWall, pairedProcessor;     // by loader
    std::vector<double> peerOverBaseWall, peerOverBaseProcessor;
    // A load finds the memory the load before it gave back (a peer that freed small pages leaves
    // the next load's large pages to be compacted, which shows as system time): the rounds go
    // through every order of the loaders in turn, so that each comes after each as often.
    std::vector<size_t> order(whats.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int r = 0; r < rounds; ++r, std::next_permutation(order.begin(), order.end())) {
        std::map<std::string, Loads> round;
        for (size_t i : order) {
            const char* what = whats[i];
            const Loads l = RunLoads(what, std::string(what) == "cv3" ? cv3 : obj, 1);
            if (!l.ok)
                continue;
            round[what] = l;
            for (const auto& [figure, value] : {std::pair<const char*, double>{"wall", l.first}, {"processor", l.processor},
                                                {"peak", l.peak}, {"faults", l.faults}, {"system", l.system},
                                                {"close", l.closeProcessor}, {"whole", l.whole}, {"wholeWall", l.wholeWall}})
                values[figure][what].push_back(value);
        }
        const auto ours = round.find("obj");
        if (ours == round.end() || ours->second.first <= 0 || ours->second.processor <= 0)
            continue;
        for (const auto& [what, l] : round) {
            pairedWall[what].push_back(l.first / ours->second.first);
            pairedProcessor[what].push_back(l.processor / ours->second.processor);
        }
        const auto base = round.find("base"), peer = round.find("tinyobj");
        if (base != round.end() && peer != round.end() && base->second.first > 0 && base->second.processor > 0) {
            peerOverBaseWall.push_back(peer->second.first / base->second.first);
            peerOverBaseProcessor.push_back(peer->second.processor / base->second.processor);
        }
    }
    f.peerOverBaseWall = Median(peerOverBaseWall);
    f.peerOverBaseProcessor = Median(peerOverBaseProcessor);
    for (const auto& [what, ratios] : pairedWall)
        f.pairedWall[what] = Median(ratios);
    for (const auto& [what, ratios] : pairedProcessor)
        f.pairedProcessor[what] = Median(ratios);
    const std::pair<const char*, std::map<std::string, double>*> figures[] = {
        {"wall", &f.wall},     {"processor", &f.processor}, {"peak", &f.peak},   {"faults", &f.faults},
        {"system", &f.system}, {"close", &f.close},         {"whole", &f.whole}, {"wholeWall", &f.wholeWall}};
    for (const char* what : whats) {
        for (const auto& [figure, medians] : figures) {
            if (!values[figure][what].empty())
                (*medians)[what] = Median(values[figure][what]);
        }
    }
    return f;
}

void PrintFresh(const std::vector<const char*>& whats, const FreshFigures& f) {
    for (const char* what : whats) {
        if (f.wall.count(what))
            std::printf("    %-8s %9.1f ms wall %9.1f ms processor   peak %7.1f MiB   %8.0f page faults %7.1f ms "
                        "system; close %7.1f ms processor; whole process %7.1f ms wall %7.1f ms processor\n",
                        what, f.wall.at(what) * 1e3, f.processor.at(what) * 1e3, f.peak.at(what), f.faults.at(what),
                        f.system.at(what) * 1e3, f.close.at(what) * 1e3, f.wholeWall.at(what) * 1e3,
                        f.whole.at(what) * 1e3);
    }
}

// Our OBJ load beside the peer's, when both ran: their time over ours (the load, and the whole
// process that loads, closes and exits), and our peak over theirs.
void PrintPeerRatios(const FreshFigures& f, const char* goal) {
    if (f.pairedWall.count("base") && f.pairedProcessor.count("base"))
        std::printf("    speed (base build's time / our OBJ load) = %.2f by wall, %.2f by processor time (median of the "
                    "rounds' ratios)\n",
                    f.pairedWall.at("base"), f.pairedProcessor.at("base"));
    if (!f.wall.count("obj") || !f.wall.count("tinyobj") || f.wall.at("obj") <= 0 || !f.pairedWall.count("tinyobj"))
        return;
    std::printf("    speed (tinyobjloader time / our OBJ load) = %.2f by wall, %.2f by processor time (median of the "
                "rounds' ratios)%s; peak ours / theirs = %.2f\n",
                f.pairedWall.at("tinyobj"), f.pairedProcessor.at("tinyobj"), goal,
                f.peak.at("tinyobj") > 0 ? f.peak.at("obj") / f.peak.at("tinyobj") : 0.0);
    if (f.peerOverBaseWall > 0)
        std::printf("    speed of the base build (tinyobjloader time / its OBJ load) = %.2f by wall, %.2f by processor "
                    "time\n",
                    f.peerOverBaseWall, f.peerOverBaseProcessor);
    if (f.whole.at("obj") > 0 && f.wholeWall.at("obj") > 0)
        std::printf("    whole process (load, close, exit), tinyobjloader's / ours = %.2f by wall, %.2f by processor time "
                    "(goal >= 1.0)\n",
                    f.wholeWall.at("tinyobj") / f.wholeWall.at("obj"), f.whole.at("tinyobj") / f.whole.at("obj"));
}

// Loads one after the other in one process, ours and the peer's by what was loaded: the first, the
// later ones (which find what earlier loads left) and their closes, the peer's time over ours.
void PrintPeerRatiosInOneProcess(const std::map<std::string, Loads>& inOne) {
    if (!inOne.count("obj") || !inOne.count("tinyobj"))
        return;
    const Loads& ours = inOne.at("obj");
    const Loads& theirs = inOne.at("tinyobj");
    auto ratio = [](double peer, double our) { return our > 0 ? peer / our : 0.0; };
    std::printf("    in one process, tinyobjloader's time / ours by wall: first load %.2f, later loads %.2f, first "
                "close %.2f, later closes %.2f\n",
                ratio(theirs.first, ours.first), ratio(theirs.repeated, ours.repeated), ratio(theirs.close, ours.close),
                ratio(theirs.closeRepeated, ours.closeRepeated));
}

// The OBJ files of assimp's test models above this size: small real models, most of many groups.
constexpr const char* kTestModelFolder = "/usr/share/assimp/models/OBJ";
constexpr uintmax_t kSmallestTestModel = 50000;

// Those files, by name; none when the package is not installed.
std::vector<std::filesystem::path> TestModels() {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kTestModelFolder, ec)) {
        std::error_code sizeError;
        const uintmax_t size = e.file_size(sizeError);
        if (e.path().extension() == ".obj" && !sizeError && size > kSmallestTestModel)
            paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each test model loaded in fresh processes, ours with and without the repair of normals and the
// peer's taking turns, and the speeds by processor time with the repair and without it.
void RunTestModelLoads(int rounds) {
    const std::vector<std::filesystem::path> models = TestModels();
    if (models.empty()) {
        std::printf("  assimp's test models (%s) are not installed: their loads are left out\n", kTestModelFolder);
        return;
    }
    std::vector<const char*> whats = {"obj", "obj-bare"};
#ifdef CORVANE_HAVE_TINYOBJLOADER
    whats.push_back("tinyobj");
#endif
    for (const std::filesystem::path& path : models) {
        std::error_code ec;
        const FreshFigures f = FreshLoads(whats, path.string(), "", rounds);
        std::printf("  %s (%.0f KB), fresh process, median of %d (obj-bare: our load without the repair of normals):\n",
                    path.filename().string().c_str(), static_cast<double>(std::filesystem::file_size(path, ec)) / 1e3,
                    rounds);
        PrintFresh(whats, f);
        PrintPeerRatios(f, " (goal >= 1.0 by processor time)");
        if (!f.processor.count("obj") || !f.processor.count("obj-bare") || !f.processor.count("tinyobj") ||
            f.processor.at("obj-bare") <= 0)
            continue;
        std::printf("    without the repair of normals: %.2f by processor time; the repair takes %.1f ms\n",
                    f.processor.at("tinyobj") / f.processor.at("obj-bare"),
                    (f.processor.at("obj") - f.processor.at("obj-bare")) * 1e3);
    }
}

void PrintLoadAverage(const char* when) {
    char text[64] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = '\0';
        std::fclose(f);
        text[std::strcspn(text, "\n")] = '\0';
    }
    std::printf("  load average %s: %s\n", when, text);
}

// A model's OBJ file loaded in fresh processes, ours and the peer's taking turns for rounds, then
// repeats times one after the other in one process each, every load closed before the next (a later
// load finds the memory the earlier ones gave back); prints the figures under title, with the goals
// (the close's goal where closeGoal says so), and returns the fresh ones.
FreshFigures RunModelLoads(const char* title, const std::string& obj, int rounds, int repeats, bool closeGoal,
                           Loads* oursInOne = nullptr) {
    const std::vector<const char*> whats = ObjLoaders();
    const FreshFigures f = FreshLoads(whats, obj, "", rounds);
    std::printf("  %s, fresh process, median of %d:\n", title, rounds);
    PrintFresh(whats, f);
    PrintPeerRatios(f, " (goal >= 1.0 by processor time)");
    if (f.processor.count("obj") && f.processor.at("obj") > 0)
        std::printf("    our close / our load = %.3f by processor time%s\n", f.close.at("obj") / f.processor.at("obj"),
                    closeGoal ? " (goal <= 0.10)" : "");
    std::printf("  %s, %d loads in one process:\n", title, repeats);
    std::map<std::string, Loads> inOne;
    for (const char* what : whats) {
        const Loads l = RunLoads(what, obj, repeats);
        if (!l.ok || l.first <= 0 || l.repeated <= 0)
            continue;
        inOne[what] = l;
        const bool ours = std::string(what) == "obj";
        // Later closes find what earlier loads left: they are held to the goal of the first.
        const double closeShare = l.closeRepeated / l.repeated;
        std::printf("    %-8s first %7.1f ms, then %7.1f ms (median; then / first = %.2f%s); closes %6.1f ms, then "
                    "%6.1f ms (close / load %.3f%s)\n",
                    what, l.first * 1e3, l.repeated * 1e3, l.repeated / l.first, ours ? ", goal <= 1.0" : "",
                    l.close * 1e3, l.closeRepeated * 1e3, closeShare,
                    !ours || !closeGoal ? "" : closeShare <= 0.10 ? ", goal <= 0.10" : ", goal <= 0.10: MISSED");
        if (ours && oursInOne)
            *oursInOne = l;
    }
    PrintPeerRatiosInOneProcess(inOne);
    return f;
}

// assimp's test models of several groups (and one of a single group, for comparison), which its
// command-line tool exports as OBJ files of the shape real exporters write: many parts sharing
// position arrays, materials, faces of three and four corners.
constexpr const char* kAssimpModelFolder = "/usr/share/assimp/models";
const struct {
    const char* source;  // under kAssimpModelFolder
    const char* what;
} kExportedModels[] = {
    {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", "115 groups"},
    {"FBX/spider.fbx", "19 groups"},
    {"X/BCN_Epileptic.X", "3 groups"},
    {"Collada/human.zae", "2 groups"},
    {"BLEND/yxa_1.blend", "one group"},
    {"ASE/MotionCaptureROM.ase", "one group"},
    {"Collada/teapots.DAE", "3 groups"},
};

// The OBJ file at from written to path without its g, o, usemtl and s lines: the same faces in one
// group. The size written, -1 when it fails.
int64_t WriteOneGroupForm(const std::string& from, const std::string& path) {
    std::ifstream in(from);
    std::ofstream out(path);
    if (!in || !out)
        return -1;
    int64_t size = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        const size_t end = start == std::string::npos ? start : line.find_first_of(" \t\r", start);
        const std::string keyword = start == std::string::npos ? "" : line.substr(start, end - start);
        if (keyword == "g" || keyword == "o" || keyword == "usemtl" || keyword == "s")
            continue;
        out << line << '\n';
        size += static_cast<int64_t>(line.size()) + 1;
    }
    return out ? size : -1;
}

// The OBJ file at from written to path with its faces cut into runs of groups of their own, in the
// order they come (a model of one group made one of many). The size written, -1 when it fails.
int64_t WriteManyGroupsForm(const std::string& from, const std::string& path, int groups) {
    std::ifstream in(from);
    if (!in)
        return -1;
    std::vector<std::string> lines;
    int64_t faces = 0;
    auto isFace = [](const std::string& line) {
        const size_t start = line.find_first_not_of(" \t");
        return start != std::string::npos && line.compare(start, 2, "f ") == 0;
    };
    for (std::string line; std::getline(in, line);) {
        faces += isFace(line);
        lines.push_back(std::move(line));
    }
    std::ofstream out(path);
    if (!out)
        return -1;
    const int64_t run = std::max<int64_t>(1, (faces + groups - 1) / groups);
    int64_t face = 0, size = 0;
    for (const std::string& line : lines) {
        if (isFace(line) && face++ % run == 0) {
            const std::string group = "g part" + std::to_string(face / run) + "\n";
            out << group;
            size += static_cast<int64_t>(group.size());
        }
        out << line << '\n';
        size += static_cast<int64_t>(line.size()) + 1;
    }
    return out ? size : -1;
}

// Runs a program found on the path with args, its output thrown away; true when it ended with 0.
bool RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The name of an exported model's files in the bench folder, without the extension.
std::string ExportedName(const char* source) {
    return "assimp-" + std::filesystem::path(source).stem().string();
}

// A model exported as OBJ: what it is, its file, and the file of the same faces in one group (for a
// model of one group: in kEngineGroups groups).
struct ExportedModel {
    std::string what;
    std::string obj;
    std::string oneGroup;
    bool grouped = false;  // oneGroup holds the faces in groups (the model is of one group)
};

// Each of kExportedModels exported as OBJ by assimp's tool (in the bench folder, removed at exit),
// with its one-group form; those that cannot be made are said and left out.
std::vector<ExportedModel> ExportedModels() {
    std::vector<ExportedModel> made;
    if (!RunTool({"assimp", "version"})) {
        std::printf("  assimp's command-line tool is not installed: its test models exported as OBJ are left out\n");
        return made;
    }
    // The tool writes the materials beside each model, under its name.
    static const bool cleanup = [] {
        std::atexit([] {
            for (const auto& m : kExportedModels)
                std::remove(BenchFile((ExportedName(m.source) + ".mtl").c_str()).c_str());
        });
        return true;
    }();
    (void)cleanup;
    for (const auto& model : kExportedModels) {
        const std::filesystem::path source = std::filesystem::path(kAssimpModelFolder) / model.source;
        int64_t bytes = 0;
        auto exportModel = [&source](const std::string& path) -> int64_t {
            std::error_code ec;
            if (!std::filesystem::exists(source, ec) || !RunTool({"assimp", "export", source.string(), path}))
                return -1;
            const uintmax_t size = std::filesystem::file_size(path, ec);
            return ec ? -1 : static_cast<int64_t>(size);
        };
        const std::string& obj = MadeFile(ExportedName(model.source) + ".obj", exportModel, &bytes);
        if (bytes <= 0) {
            std::printf("  %s could not be exported as OBJ (is assimp's test model package installed?): left out\n",
                        source.string().c_str());
            continue;
        }
        char what[256];
        std::snprintf(what, sizeof what, "%s exported as OBJ (%s, %.1f MB)", source.filename().string().c_str(),
                      model.what, static_cast<double>(bytes) / 1e6);
        int64_t oneBytes = 0;
        const bool ofOne = std::string(model.what) == "one group";
        const std::string& oneGroup =
            ofOne ? MadeFile(ExportedName(model.source) + "-groups.obj",
                             [&obj](const std::string& path) { return WriteManyGroupsForm(obj, path, kEngineGroups); },
                             &oneBytes)
                  : MadeFile(ExportedName(model.source) + "-one-group.obj",
                             [&obj](const std::string& path) { return WriteOneGroupForm(obj, path); }, &oneBytes);
        made.push_back({what, obj, oneBytes > 0 ? oneGroup : std::string(), ofOne});
    }
    return made;
}

// Our load of a model's faces in one group over our load of them in its groups, by processor time in
// fresh processes and by the later loads in one process.
void PrintOneGroupOverGroups(const FreshFigures& one, const FreshFigures& groups, const Loads& oneInOne,
                             const Loads& groupsInOne) {
    if (!one.processor.count("obj") || !groups.processor.count("obj") || groups.processor.at("obj") <= 0)
        return;
    std::printf("    our load in one group / in its groups = %.2f by processor time in fresh processes, %.2f by the later "
                "loads in one process (goal <= 1.2); page faults %.2f (goal <= 1.3); peak %.2f\n",
                one.processor.at("obj") / groups.processor.at("obj"),
                groupsInOne.repeated > 0 ? oneInOne.repeated / groupsInOne.repeated : 0.0,
                groups.faults.at("obj") > 0 ? one.faults.at("obj") / groups.faults.at("obj") : 0.0,
                groups.peak.at("obj") > 0 ? one.peak.at("obj") / groups.peak.at("obj") : 0.0);
}

// ---- one group beside many, whatever the faces' corners

// The forms of a corner model: its faces in one group, in kEngineGroups groups, in a group opened
// again after another (10 faces, then 5,000 in another group, then the rest in the first), and in
// one group written as fo lines.
enum class CornerForm { kOne, kGroups, kReopened, kFo };

const char* CornerFormName(CornerForm form) {
    switch (form) {
    case CornerForm::kOne:
        return "one";
    case CornerForm::kGroups:
        return "groups";
    case CornerForm::kReopened:
        return "reopened";
    case CornerForm::kFo:
        return "fo";
    }
    return "?";
}

// A model of faces of `corners` corners (3, or an even number from 4 on): a grid of squares with a
// position and a normal written once at each crossing, its faces each going round a strip of
// corners / 2 - 1 squares (two triangles a square for 3), written as "f p//n" corners. The faces
// are about 17 MB as the meshes store them (a 32-byte record and 36 bytes a corner), whatever their
// corners: 120,000 triangles, 97,000 quads, 53,000 faces of eight corners.
int64_t WriteCornerModel(const std::string& path, int corners, CornerForm form) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    const bool small = TorusSide() < 100;
    const int64_t wanted = (small ? 1'000'000 : 17'000'000) / (32 + 36 * corners);
    const int rows = small ? 20 : 250;  // squares across the grid
    const int strip = corners == 3 ? 1 : corners / 2 - 1;  // squares a face goes round
    const int perStrip = corners == 3 ? 2 : 1;
    const int strips = static_cast<int>((wanted + rows * perStrip - 1) / (rows * perStrip));
    const int columns = strips * strip;  // squares along the grid
    std::mt19937 random(2468);
    std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
    std::fprintf(f, "# %d x %d squares, faces of %d corners (%s)\n", columns, rows, corners, CornerFormName(form));
    for (int c = 0; c <= columns; ++c)
        for (int r = 0; r <= rows; ++r)
            std::fprintf(f, "v %.6f %.6f %.6f\n", c * 0.1 + jitter(random), r * 0.1 + jitter(random),
                         std::sin(c * 0.05) * std::cos(r * 0.05));
    for (int c = 0; c <= columns; ++c)
        for (int r = 0; r <= rows; ++r)
            std::fprintf(f, "vn %.6f %.6f %.6f\n", 0.0, std::sin(r * 0.01), std::cos(r * 0.01));
    const int64_t faces = int64_t{strips} * rows * perStrip;
    const int64_t run = (faces + kEngineGroups - 1) / kEngineGroups;
    const char* keyword = form == CornerForm::kFo ? "fo" : "f";
    if (form == CornerForm::kOne || form == CornerForm::kFo)
        std::fprintf(f, "g hull\n");
    auto at = [rows](int c, int r) { return c * (rows + 1) + r + 1; };
    int64_t face = 0;
    std::vector<int> ring;
    for (int s = 0; s < strips; ++s) {
        for (int r = 0; r < rows; ++r) {
            const int c0 = s * strip;
            std::vector<std::vector<int>> rings;
            if (corners == 3) {
                rings.push_back({at(c0, r), at(c0 + 1, r), at(c0 + 1, r + 1)});
                rings.push_back({at(c0, r), at(c0 + 1, r + 1), at(c0, r + 1)});
            } else {
                ring.clear();
                for (int c = c0; c <= c0 + strip; ++c)
                    ring.push_back(at(c, r));
                for (int c = c0 + strip; c >= c0; --c)
                    ring.push_back(at(c, r + 1));
                rings.push_back(ring);
            }
            for (const std::vector<int>& corner : rings) {
                if (form == CornerForm::kGroups && face % run == 0)
                    std::fprintf(f, "g part%03d\n", static_cast<int>(face / run));
                if (form == CornerForm::kReopened && (face == 0 || face == 10 || face == 5010))
                    std::fprintf(f, "g %s\n", face == 10 ? "b" : "a");
                std::fputs(keyword, f);
                for (int p : corner)
                    std::fprintf(f, " %d//%d", p, p);
                std::fputc('\n', f);
                ++face;
            }
        }
    }
    const bool ok = std::ferror(f) == 0;
    const int64_t size = ok ? static_cast<int64_t>(std::ftell(f)) : -1;
    std::fclose(f);
    return size;
}

// Each corner model's forms loaded in fresh processes, the forms taking turns for rounds: our
// processor time and page faults in each form over those in kEngineGroups groups.
void RunCornerModelLoads(int rounds) {
    std::printf("  faces of many corners in one group beside the same faces in %d groups, fresh processes, median of %d\n",
                kEngineGroups, rounds);
    for (int corners : {3, 4, 6, 8, 16, 40}) {
        std::vector<CornerForm> forms = {CornerForm::kOne, CornerForm::kGroups};
        if (corners <= 4)
            forms.insert(forms.end(), {CornerForm::kReopened, CornerForm::kFo});
        std::map<CornerForm, std::string> paths;
        bool made = true;
        for (CornerForm form : forms) {
            int64_t bytes = 0;
            paths[form] = MadeFile("corners-" + std::to_string(corners) + "-" + CornerFormName(form) + ".obj",
                                   [corners, form](const std::string& path) { return WriteCornerModel(path, corners, form); },
                                   &bytes);
            made = made && bytes > 0;
        }
        if (!made) {
            std::printf("    faces of %d corners: the files could not be made\n", corners);
            continue;
        }
        std::map<CornerForm, std::vector<double>> processor, faults;
        for (int r = 0; r < rounds; ++r) {
            for (CornerForm form : forms) {
                const Loads l = RunLoads("obj", paths[form], 1);
                if (!l.ok)
                    continue;
                processor[form].push_back(l.processor);
                faults[form].push_back(l.faults);
            }
        }
        const double baseProcessor = Median(processor[CornerForm::kGroups]);
        const double baseFaults = Median(faults[CornerForm::kGroups]);
        std::printf("    faces of %2d corners: in %d groups %7.1f ms processor %6.0f page faults\n", corners, kEngineGroups,
                    baseProcessor * 1e3, baseFaults);
        for (CornerForm form : forms) {
            if (form == CornerForm::kGroups || processor[form].empty() || baseProcessor <= 0 || baseFaults <= 0)
                continue;
            const double p = Median(processor[form]);
            const double pf = Median(faults[form]);
            std::printf("      %-8s %7.1f ms processor %6.0f page faults: over the groups %.2f by processor time (goal <= "
                        "1.2), %.2f by page faults (goal <= 1.3)\n",
                        CornerFormName(form), p * 1e3, pf, p / baseProcessor, pf / baseFaults);
        }
    }
}

// A file of groups of one triangle each (every triangle of a strip, its positions and normals
// written once at the top): the cost of a group's model, actor and table entry, whatever its faces.
int64_t WriteOneFaceGroups(const std::string& path, int groups) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    std::fprintf(f, "# %d groups of one triangle\n", groups);
    for (int i = 0; i < groups + 2; ++i)
        std::fprintf(f, "v %.6f %.6f %.6f\n", 0.01 * (i / 2), 0.1 * (i % 2), 0.0);
    std::fprintf(f, "vn 0 0 1\n");
    for (int g = 0; g < groups; ++g)
        std::fprintf(f, "g part%d\nf %d//1 %d//1 %d//1\n", g, g + 1, g + 2, g + 3);
    const bool ok = std::ferror(f) == 0;
    const int64_t size = ok ? static_cast<int64_t>(std::ftell(f)) : -1;
    std::fclose(f);
    return size;
}

// The loads the peer's speed is judged by, in fresh processes only, ours, the base build's (when
// CORVANE_BENCH_BASE names one) and the peer's taking turns: the full torus, the engine model in 115
// groups and in one, and 100,000 groups of one face (CORVANE_BENCH_PEER_ONLY, not "0").
void RunPeerCases(int rounds) {
    const std::vector<const char*> whats = ObjLoaders();
    std::printf("Fresh loads of the cases judged against the peer: %d rounds, the loaders taking turns\n", rounds);
    PrintLoadAverage("at the start");
    struct Case {
        std::string title;
        std::string path;
        const char* goal = " (goal >= 1.5)";  // the peer's speed; the groups of one face hold ours to the base's
    };
    std::vector<Case> cases;
    int64_t bytes = 0;
    const std::string& torus = TorusFile(&bytes);
    if (bytes > 0)
        cases.push_back({"the torus (" + std::to_string(static_cast<int64_t>(TorusTriangles())) + " triangles)", torus});
    for (int groups : {kEngineGroups, 1}) {
        const std::string& engine = EngineModelFile(groups, &bytes);
        if (bytes > 0)
            cases.push_back({"the engine model in " + std::to_string(groups) + " group(s)", engine});
    }
    const int oneFaceGroups = TorusSide() < 100 ? 1000 : 100000;
    const std::string& single = MadeFile("one-face-groups.obj",
                                         [oneFaceGroups](const std::string& path) { return WriteOneFaceGroups(path, oneFaceGroups); },
                                         &bytes);
    if (bytes > 0)
        cases.push_back({std::to_string(oneFaceGroups) + " groups of one face", single, ""});
    for (const Case& c : cases) {
        const FreshFigures f = FreshLoads(whats, c.path, "", rounds);
        std::printf("  %s, fresh process, median of %d:\n", c.title.c_str(), rounds);
        PrintFresh(whats, f);
        PrintPeerRatios(f, c.goal);
    }
    PrintLoadAverage("at the end");
}

// Every size of the torus loaded in fresh processes, ours and the peer's taking turns for a number
// of rounds (CORVANE_BENCH_ROUNDS, 5 by default), then 16 loads one after the other in one process
// per format, with the resident memory after the first and the last; then the engine model in 1 and
// in 115 groups and assimp's exported test models the same way (RunModelLoads), and assimp's OBJ
// test models in fresh processes. Run before the benchmarks: Linux keeps a process's
// peak resident size across exec, so a child started while this process holds a loaded scene would
// report this process's size.
void RunProcessLoads() {
    const bool small = TorusSide() < 100;
    const int rounds = EnvCount("CORVANE_BENCH_ROUNDS", small ? 1 : 5);
    constexpr int kRepeats = 16;
    std::printf("Loads in processes of their own: %d rounds, ours and the peer taking turns\n", rounds);
    PrintLoadAverage("at the start");
    if (const char* peer = std::getenv("CORVANE_BENCH_PEER_ONLY"); peer && *peer && *peer != '0') {
        RunPeerCases(rounds);
        std::fflush(stdout);
        return;
    }
    std::vector<const char*> whats = {"obj", "cv3"};
    if (!BaseProgram().empty())
        whats.push_back("base");
#ifdef CORVANE_HAVE_TINYOBJLOADER
    whats.push_back("tinyobj");
#endif
    // CORVANE_BENCH_ENGINE_ONLY (not "0") leaves the torus out: the engine model alone takes seconds.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value && *value != '0';
    };
    const bool torus = !set("CORVANE_BENCH_ENGINE_ONLY") && !set("CORVANE_BENCH_CORNERS_ONLY");
    for (int divisor : {16, 4, 1}) {
        if (!torus)
            break;
        const int side = static_cast<int>(TorusSide() / std::lround(std::sqrt(static_cast<double>(divisor))));
        int64_t bytes = 0;
        const std::string& obj = TorusFile(side, &bytes);
        const std::string cv3 = BenchFile(("fresh-" + std::to_string(side) + ".cv3").c_str());
        if (bytes <= 0 || !RunChild({"--make-cv3", obj, cv3}).ok) {
            std::printf("  1/%d of the torus: the files could not be made\n", divisor);
            continue;
        }
        const FreshFigures f = FreshLoads(whats, obj, cv3, rounds);
        std::printf("  1/%-2d of the torus (%d triangles), fresh process, median of %d:\n", divisor, 2 * side * side, rounds);
        PrintFresh(whats, f);
        if (f.wall.count("obj") && f.wall.count("cv3") && f.wall.at("cv3") > 0)
            std::printf("    speed of cv3 over OBJ (our OBJ load time / our cv3 load) = %.2f by wall (goal >= 1.5), %.2f by processor "
                        "time (goal >= 1.0); peak cv3 / OBJ = %.2f (goal <= 1.0)\n",
                        f.wall.at("obj") / f.wall.at("cv3"),
                        f.processor.at("cv3") > 0 ? f.processor.at("obj") / f.processor.at("cv3") : 0.0,
                        f.peak.at("cv3") / f.peak.at("obj"));
        PrintPeerRatios(f, "");
        std::printf("  1/%-2d of the torus, %d loads in one process:\n", divisor, kRepeats);
        std::map<std::string, Loads> inOne;
        for (const char* what : whats) {
            const Loads l = RunLoads(what, std::string(what) == "cv3" ? cv3 : obj, kRepeats);
            if (!l.ok)
                continue;
            inOne[what] = l;
            std::printf("    %-8s first %8.1f ms, then %8.1f ms (median); closes %6.1f ms, then %6.1f ms; resident after "
                        "the first and the last: %7.1f and %7.1f MiB held (ratio %.2f, goal <= 1.2), %5.1f and %5.1f MiB "
                        "freed\n",
                        what, l.first * 1e3, l.repeated * 1e3, l.close * 1e3, l.closeRepeated * 1e3, l.heldFirst,
                        l.heldLast, l.heldFirst > 0 ? l.heldLast / l.heldFirst : 0.0, l.freedFirst, l.freedLast);
        }
        PrintPeerRatiosInOneProcess(inOne);
        std::remove(cv3.c_str());
    }
    // The repair of normals: a quarter of the torus with every normal of length 0.01, which the
    // reader smooths anew, beside the same torus with unit normals, which builds no edges.
    if (torus) {
        const int side = TorusSide() / 2;
        int64_t unitBytes = 0, shortBytes = 0;
        const std::string& unit = TorusFile(side, &unitBytes);
        const std::string& shortNormals = MadeFile(
            "torus-" + std::to_string(side) + "-short-normals.obj",
            [side](const std::string& path) { return WriteTorus(path, side, /*normalLength=*/0.01); }, &shortBytes);
        std::map<int, std::vector<double>> processor;  // 0: unit normals, 1: normals to repair
        for (int r = 0; r < rounds && unitBytes > 0 && shortBytes > 0; ++r) {
            for (int repair : {0, 1}) {
                const Loads l = RunLoads("obj", repair ? shortNormals : unit, 1);
                if (l.ok)
                    processor[repair].push_back(l.processor);
            }
        }
        if (!processor[0].empty() && !processor[1].empty() && Median(processor[0]) > 0)
            std::printf("  1/4 of the torus with normals of length 0.01, repaired: %.1f ms processor against %.1f ms with "
                        "unit normals, ratio %.2f (goal <= 3.0), fresh processes, median of %d\n",
                        Median(processor[1]) * 1e3, Median(processor[0]) * 1e3,
                        Median(processor[1]) / Median(processor[0]), rounds);
    }
    // CORVANE_BENCH_CORNERS_ONLY (not "0") runs the models of many corners alone.
    if (set("CORVANE_BENCH_CORNERS_ONLY")) {
        RunCornerModelLoads(rounds);
        std::fflush(stdout);
        return;
    }
    // The engine model: OBJ loads only, ours and the peer's.
    std::map<int, FreshFigures> byGroups;
    std::map<int, Loads> engineInOne;
    PrintLoadAverage("before the engine model");
    for (int groups : {1, kEngineGroups}) {
        int64_t bytes = 0;
        const std::string& obj = EngineModelFile(groups, &bytes);
        if (bytes <= 0) {
            std::printf("  the engine model in %d group(s) could not be made\n", groups);
            continue;
        }
        char title[128];
        std::snprintf(title, sizeof title, "engine model in %d group(s) (%.0f triangles, %.1f MB)", groups,
                      EngineTriangles(), static_cast<double>(bytes) / 1e6);
        byGroups[groups] = RunModelLoads(title, obj, rounds, kRepeats, /*closeGoal=*/true, &engineInOne[groups]);
    }
    PrintOneGroupOverGroups(byGroups[1], byGroups[kEngineGroups], engineInOne[1], engineInOne[kEngineGroups]);
    PrintLoadAverage("before the models of many corners");
    RunCornerModelLoads(rounds);
    // Small files take milliseconds: more rounds even out a loaded machine (but for the small run).
    constexpr int kTestModelRounds = 9;
    PrintLoadAverage("before assimp's exported test models");
    // The small run loads the other form of one model only: enough to keep that path alive under
    // the sanitizers, whose loads of every model's second form would double the run.
    bool otherFormLoaded = false;
    for (const ExportedModel& model : ExportedModels()) {
        const int modelRounds = small ? rounds : std::max(rounds, kTestModelRounds);
        const int modelRepeats = small ? 2 : kRepeats;
        Loads exportedInOne, otherInOne;
        const FreshFigures exported =
            RunModelLoads(model.what.c_str(), model.obj, modelRounds, modelRepeats, /*closeGoal=*/true, &exportedInOne);
        if (model.oneGroup.empty() || (small && otherFormLoaded))
            continue;
        otherFormLoaded = true;
        const std::string title = model.what + (model.grouped ? ", in " + std::to_string(kEngineGroups) + " groups" : ", in one group");
        const FreshFigures other =
            RunModelLoads(title.c_str(), model.oneGroup, modelRounds, modelRepeats, /*closeGoal=*/true, &otherInOne);
        if (model.grouped)
            PrintOneGroupOverGroups(exported, other, exportedInOne, otherInOne);
        else
            PrintOneGroupOverGroups(other, exported, otherInOne, exportedInOne);
    }
    RunTestModelLoads(small ? rounds : std::max(rounds, kTestModelRounds));
    PrintLoadAverage("at the end");
    std::fflush(stdout);
}

// Whether the command line's benchmark filter selects the process loads by name, as the library's
// own filter does: a regular expression found anywhere in the name, a leading '-' turning it
// round, "all" selecting everything. No filter selects none of them: they take minutes at full
// size, and a plain run (or one that only lists the benchmarks) is not asking for them.
bool FilterSelects(const std::string& name) {
    std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty())
        return false;
    if (filter == "all")
        return true;
    const bool negated = filter[0] == '-';
    if (negated)
        filter.erase(0, 1);
    try {
        return std::regex_search(name, std::regex(filter, std::regex::extended)) != negated;
    } catch (const std::regex_error&) {
        return true;  // the library refuses the filter itself
    }
}

// Collects each benchmark's time per iteration as the runs finish.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The function and its argument: the name goes on with the timing options.
            const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double processor = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto set = [&](const std::string& key) {
                if (Figures().count(key)) {
                    Figures()[key].seconds = seconds;
                    Figures()[key].processor = processor;
                }
            };
            if (name.rfind("BM_ObjRead/", 0) == 0)
                set("obj/" + name.substr(std::strlen("BM_ObjRead/")));
            else if (name.rfind("BM_ObjReadTinyObjLoader", 0) == 0)
                set("tinyobj");
            else if (name.rfind("BM_TorusCv3Save", 0) == 0)
                set("cv3save");
            else if (name.rfind("BM_TorusCv3Load", 0) == 0)
                set("cv3load");
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintSummary() {
    auto& f = Figures();
    auto line = [](const char* what, const Figure& g) {
        if (g.seconds <= 0)
            return;
        std::printf("  %-28s %9.1f MB/s %12.0f triangles/s   %8.1f ms wall %8.1f ms processor\n", what,
                    g.bytes / g.seconds / 1e6, g.triangles / g.seconds, g.seconds * 1e3, g.processor * 1e3);
    };
    int64_t objBytes = 0, cv3Bytes = 0;
    TorusFile(&objBytes);
    TorusCv3(&cv3Bytes);
    std::printf("\nSummary of the loads repeated in this process, for the torus of %.0f triangles (%.1f MB OBJ, %.1f MB cv3)\n", TorusTriangles(),
                static_cast<double>(objBytes) / 1e6, static_cast<double>(cv3Bytes) / 1e6);
    line("our OBJ load (full)", f["obj/1"]);
    line("tinyobjloader LoadObj", f["tinyobj"]);
    line("our cv3 binary save", f["cv3save"]);
    line("our cv3 binary load", f["cv3load"]);
    auto ratio = [](double ours, double theirs) { return ours > 0 ? theirs / ours : 0.0; };
    if (f["obj/1"].seconds > 0 && f["tinyobj"].seconds > 0)
        std::printf("  speed (tinyobjloader time / our OBJ load) = %.2f by wall (goal >= 1.0, stretch 1.5), %.2f by "
                    "processor time\n",
                    ratio(f["obj/1"].seconds, f["tinyobj"].seconds), ratio(f["obj/1"].processor, f["tinyobj"].processor));
    if (f["obj/1"].seconds > 0 && f["cv3load"].seconds > 0)
        std::printf("  speed of cv3 over OBJ (our OBJ load time / our cv3 load) = %.2f by wall (goal >= 1.5), %.2f by processor time "
                    "(goal >= 1.0; repeated in one process)\n",
                    ratio(f["cv3load"].seconds, f["obj/1"].seconds), ratio(f["cv3load"].processor, f["obj/1"].processor));
    double low = 0, high = 0;
    for (const char* key : {"obj/16", "obj/4", "obj/1"}) {
        const Figure& g = f[key];
        if (g.seconds <= 0 || g.triangles <= 0)
            continue;
        const double perTriangle = g.seconds / g.triangles * 1e9;
        std::printf("  scaling: %-7s %10.0f triangles  %7.1f ns per triangle\n", key, g.triangles, perTriangle);
        low = low > 0 ? std::min(low, perTriangle) : perTriangle;
        high = std::max(high, perTriangle);
    }
    if (low > 0)
        std::printf("  time ratio: slowest / fastest time per triangle = %.2f (goal <= 1.5)\n", high / low);
}

}  // namespace

// 1/16, 1/4 and all of the torus's triangles.
// Time is wall time; CPU is the processor time of every thread of the process. Every benchmark,
// ours as the peer's, warms up before its measured rounds.
BENCHMARK(BM_ObjRead)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(WarmUpSeconds());
BENCHMARK(BM_TorusCv3Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(WarmUpSeconds());
BENCHMARK(BM_TorusCv3Load)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(WarmUpSeconds());
BENCHMARK(BM_ObjWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(WarmUpSeconds());

// Whether the command line only asks for the list of benchmarks ("--benchmark_list_tests", alone
// or "=true"/"=1"); read before the library takes its flags out of argv.
bool OnlyListing(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--benchmark_list_tests" || arg == "--benchmark_list_tests=true" || arg == "--benchmark_list_tests=1")
            listing = true;
        else if (arg.rfind("--benchmark_list_tests=", 0) == 0)
            listing = false;
    }
    return listing;
}

// The benchmarks write their files, and the code they measure whatever it keeps, in the private
// per-user folder; the image benchmarks name theirs as they are registered, before main. So that a
// run leaves nothing behind, not even a private folder it made, the run points XDG_RUNTIME_DIR
// (beneath which the private folder then lies) at a folder of its own, mode 0700 in TMPDIR or
// /tmp, before anything else starts, and removes it whole at exit, after the benchmarks' own
// removals. The processes it starts for single loads inherit the folder. Without one the private
// folder serves as it is. glibc hands the program's arguments to the functions it runs at start.
[[gnu::constructor(101)]] void UseRuntimeFolderOfItsOwn(int argc, char** argv, char**) {
    if (argc > 1 && (std::strcmp(argv[1], "--loads") == 0 || std::strcmp(argv[1], "--make-cv3") == 0 ||
                     std::strcmp(argv[1], "--write") == 0))
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = base + "/corvane-bench-runtime-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    static const std::string folder = pattern;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

// "--write <case> <path>": writes a generated file (torus, engine-1, engine-115, one-face-groups,
// corners-<n>) at
// path and keeps it, for a profiler run on one load; 0 on success.
int WriteChild(const std::string& what, const std::string& path) {
    int64_t size = -1;
    if (what == "torus")
        size = WriteTorus(path, TorusSide());
    else if (what == "engine-1" || what == "engine-115")
        size = WriteEngineModel(path, what == "engine-1" ? 1 : kEngineGroups);
    else if (what == "one-face-groups")
        size = WriteOneFaceGroups(path, 100000);
    else if (what.rfind("corners-", 0) == 0)  // corners-<n>: the model of faces of n corners in one group
        size = WriteCornerModel(path, std::atoi(what.c_str() + std::strlen("corners-")), CornerForm::kOne);
    return size > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return WriteChild(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--loads") == 0)
        return LoadsChild(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "--make-cv3") == 0)
        return MakeCv3Child(argv[2], argv[3]);
    const bool listing = OnlyListing(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The loads in processes of their own take minutes at full size: only when the filter
    // selects them by their name.
    if (!listing && FilterSelects("BM_ObjLoadsInProcesses"))
        RunProcessLoads();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!Figures().empty())
        PrintSummary();
    benchmark::Shutdown();
    return 0;
}
