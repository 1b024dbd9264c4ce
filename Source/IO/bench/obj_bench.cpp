// Reads a generated OBJ torus of 1,000,000 vertices and 2,000,000 triangles (a small one when
// CORVANE_BENCH_SMALL is set) with our reader and, in the same run, with tinyobjloader; saves the
// scene read as binary cv3 and loads that; writes the model read as OBJ. Our OBJ load also runs on
// 1/16 and 1/4 of the torus to show how the time per triangle scales. Every benchmark reports bytes
// and triangles per second; at the end a summary prints our figures beside the peer's as ratios,
// with the peak resident memory of each load measured in a process of its own.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "SceneOBJ.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#ifdef CORVANE_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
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

// Seconds per iteration and units of the last run of each benchmark, for the summary.
struct Figure {
    double seconds = 0;
    double bytes = 0;
    double triangles = 0;
};
std::map<std::string, Figure>& Figures() {
    static std::map<std::string, Figure> figures;
    return figures;
}

void Record(benchmark::State& state, const std::string& name, double bytes, double triangles) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["triangles/s"] = benchmark::Counter(triangles * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    Figures()[name] = Figure{0, bytes, triangles};
}

std::string BenchFile(const char* name) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "obj-bench-" + std::to_string(getpid()) + "-" + name;
}

// A side x side torus: every vertex has a position, a texture coordinate and a normal of the same
// number, and every quad of the wrapped grid is two triangles, so the counts are exact. Positions
// are jittered with a fixed seed so that the numbers have all their digits.
int64_t WriteTorus(const std::string& path, int side) {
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
            std::fprintf(f, "vn %.6f %.6f %.6f\n", std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b));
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

// The generated file of a torus side, made once per run and removed at exit.
const std::string& TorusFile(int side, int64_t* bytes) {
    struct Made {
        std::string path;
        int64_t size = 0;
    };
    static std::map<int, Made> made;
    auto found = made.find(side);
    if (found == made.end()) {
        Made m;
        m.path = BenchFile(("torus-" + std::to_string(side) + ".obj").c_str());
        m.size = WriteTorus(m.path, side);
        found = made.emplace(side, m).first;
        static const bool cleanup = [] {
            std::atexit([] {
                for (const auto& [s, m] : made)
                    std::remove(m.path.c_str());
            });
            return true;
        }();
        (void)cleanup;
    }
    *bytes = found->second.size;
    return found->second.path;
}

const std::string& TorusFile(int64_t* bytes) {
    return TorusFile(TorusSide(), bytes);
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
BENCHMARK(BM_ObjReadTinyObjLoader)->Unit(benchmark::kMillisecond);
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

// ---- peak memory: each load once, in a fresh process of its own

// Runs this program as "--peak <what> <path>" and returns the child's peak resident size in MiB,
// or -1.
double PeakMiB(const char* what, const std::string& path) {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return -1;
    self.resize(static_cast<size_t>(n));
    const char* argv[] = {self.c_str(), "--peak", what, path.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The child side of PeakMiB: one load, 0 on success.
int LoadOnce(const std::string& what, const std::string& path) {
    if (what == "obj")
        return ReadOurs(path) ? 0 : 1;
    if (what == "cv3")
        return ReadCv3(path) ? 0 : 1;
    if (what == "make-cv3") {
        // path is "<obj path>\n<cv3 path>": the scene read from the first, saved as the second.
        const size_t cut = path.find('\n');
        auto scene = cut == std::string::npos ? nullptr : ReadOurs(path.substr(0, cut));
        if (!scene)
            return 1;
        CvSceneFormatCV3 format;
        CvIO io(UIString(path.substr(cut + 1).c_str()), CVIO_CREATE);
        format.Attach(&io, 0);
        return format.Write(scene.get(), "", nullptr) ? 0 : 1;
    }
#ifdef CORVANE_HAVE_TINYOBJLOADER
    if (what == "tinyobj") {
        tinyobj::ObjReaderConfig config;
        config.triangulate = false;
        tinyobj::ObjReader reader;
        return reader.ParseFromFile(path, config) ? 0 : 1;
    }
#endif
    return 2;
}

struct Peaks {
    double obj = -1, cv3 = -1, tinyobj = -1;
};
Peaks g_peaks;

// Measured before any benchmark runs: Linux keeps a process's peak resident size across exec, so a
// child started while this process holds a loaded scene would report this process's size.
void MeasurePeaks() {
    int64_t bytes = 0;
    const std::string& obj = TorusFile(&bytes);
    g_peaks.obj = PeakMiB("obj", obj);
    g_peaks.tinyobj = PeakMiB("tinyobj", obj);
    const std::string cv3 = BenchFile("peak.cv3");
    if (PeakMiB("make-cv3", obj + "\n" + cv3) >= 0)
        g_peaks.cv3 = PeakMiB("cv3", cv3);
    std::remove(cv3.c_str());
}

// Collects each benchmark's time per iteration as the runs finish.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto set = [&](const std::string& key) {
                if (Figures().count(key))
                    Figures()[key].seconds = seconds;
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
    auto line = [](const char* what, const Figure& g, double peak) {
        if (g.seconds <= 0)
            return;
        std::printf("  %-28s %9.1f MB/s %12.0f triangles/s   peak %7.1f MiB\n", what, g.bytes / g.seconds / 1e6,
                    g.triangles / g.seconds, peak);
    };
    int64_t objBytes = 0, cv3Bytes = 0;
    TorusFile(&objBytes);
    TorusCv3(&cv3Bytes);
    const double peakObj = g_peaks.obj, peakCv3 = g_peaks.cv3, peakTiny = g_peaks.tinyobj;
    std::printf("\nSummary for the torus of %.0f triangles (%.1f MB OBJ, %.1f MB cv3)\n", f["obj/1"].triangles,
                static_cast<double>(objBytes) / 1e6, static_cast<double>(cv3Bytes) / 1e6);
    line("our OBJ load (full)", f["obj/1"], peakObj);
    line("tinyobjloader LoadObj", f["tinyobj"], peakTiny);
    line("our cv3 binary save", f["cv3save"], -1);
    line("our cv3 binary load", f["cv3load"], peakCv3);
    if (f["obj/1"].seconds > 0 && f["tinyobj"].seconds > 0)
        std::printf("  ratio: our OBJ load / tinyobjloader throughput = %.2f (goal >= 1.0, stretch 1.5)\n",
                    f["tinyobj"].seconds / f["obj/1"].seconds);
    if (f["obj/1"].seconds > 0 && f["cv3load"].seconds > 0)
        std::printf("  ratio: cv3 load speed / our OBJ load speed = %.2f (goal >= 3)\n",
                    f["obj/1"].seconds / f["cv3load"].seconds);
    if (peakObj > 0 && peakTiny > 0)
        std::printf("  ratio: our OBJ peak memory / tinyobjloader's = %.2f (goal <= 1.3)\n", peakObj / peakTiny);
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
        std::printf("  ratio: slowest / fastest time per triangle = %.2f (goal <= 1.5)\n", high / low);
}

}  // namespace

// 1/16, 1/4 and all of the torus's triangles.
BENCHMARK(BM_ObjRead)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorusCv3Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorusCv3Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjWrite)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
        return LoadOnce(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MeasurePeaks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!Figures().empty())
        PrintSummary();
    benchmark::Shutdown();
    return 0;
}
