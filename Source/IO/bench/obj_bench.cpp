// Reads a generated OBJ file of 1,000,000 vertices and 2,000,000 triangles (a small one when
// CORVANE_BENCH_SMALL is set) with our reader and, in the same run, with tinyobjloader, and writes
// the model read; every benchmark reports the file's bytes per second.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvScene.h"
#include "SceneOBJ.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#ifdef CORVANE_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

int TorusSide() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0' ? 32 : 1000;  // 1000^2 vertices, 2 x 1000^2 triangles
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

// The generated file, made once per run and removed at exit.
const std::string& TorusFile(int64_t* bytes) {
    static int64_t size = 0;
    static const std::string path = [] {
        std::string p = BenchFile("torus.obj");
        size = WriteTorus(p, TorusSide());
        std::atexit([] { std::remove(BenchFile("torus.obj").c_str()); });
        return p;
    }();
    *bytes = size;
    return path;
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

void BM_ObjRead(benchmark::State& state) {
    int64_t bytes = 0;
    const std::string& path = TorusFile(&bytes);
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
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = static_cast<double>(faces);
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
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = static_cast<double>(faces);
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

}  // namespace

BENCHMARK(BM_ObjRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjWrite)->Unit(benchmark::kMillisecond);
