// Export of a large selection: a quad plane as an editable mesh (two triangles a quad) under a
// multi/sub-object material of four sub-materials. The selection export and the cv3 save of its
// scene are timed apart; both report triangles per second. CORVANE_BENCH_SMALL runs a tenth of
// the side.
#include "CvCommon.h"
#include "CvMaxExport.h"
#include "CvScene.h"
#include "CvStartup.h"
#include "SceneIO.h"
#include "UIString.h"
#include "max_host.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A side of 1000 gives 1,001 × 1,001 = 1,002,001 vertices and 2,000,000 triangles; the small side
// of 100 gives 20,000 triangles.
int Side() {
    return std::getenv("CORVANE_BENCH_SMALL") ? 100 : 1000;
}

// The plane, its material and the selection; made once per process.
struct Plane {
    Plane() {
        const int n = Side();
        std::vector<Point3> verts;
        verts.reserve(size_t(n + 1) * size_t(n + 1));
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                verts.emplace_back(float(x), float(y), 0.0f);
        std::vector<std::array<int, 4>> faces;
        faces.reserve(size_t(n) * size_t(n) * 2);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Rows are n+1 vertices apart. For n = 2 at x = 0, y = 0, a, b, c and d are 0, 1,
                // 4 and 3, giving triangles (0, 1, 4) and (4, 3, 0) with the same winding.
                const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
                // The fourth entry steps through 0 to 3 along the diagonals, so every sub-material
                // gets faces.
                const int id = (x + y) % 4;
                faces.push_back({a, b, c, id});
                faces.push_back({c, d, a, id});
            }
        }
        node = maxhost::AddMeshNode("plane", verts, faces);
        Mesh& mesh = static_cast<TriObject*>(node->GetObjectRef())->GetMesh();
        mesh.setMapSupport(1, TRUE);
        // Map channel 1 mirrors the geometry: each map vertex is its position divided by n,
        // spanning 0 to 1, and each map face reuses its face's vertex indices.
        mesh.setNumMapVerts(1, mesh.getNumVerts());
        for (int i = 0; i < mesh.getNumVerts(); ++i)
            mesh.mapVerts(1)[i] = UVVert(mesh.getVert(i).x / float(n), mesh.getVert(i).y / float(n), 0.0f);
        mesh.setNumMapFaces(1, mesh.getNumFaces());
        for (int f = 0; f < mesh.getNumFaces(); ++f)
            mesh.mapFaces(1)[f].setTVerts(int(mesh.face(f).v[0]), int(mesh.face(f).v[1]), int(mesh.face(f).v[2]));
        Mtl* multi = maxhost::NewCompositeMaterial(MULTI_CLASS_ID, "multi", 4);
        for (int i = 0; i < 4; ++i) {
            StdMat2* sub = NewDefaultStdMat();
            sub->SetName(("sub" + std::to_string(i)).c_str());
            multi->SetSubMtl(i, sub);
        }
        maxhost::SetLibrary({multi});
        node->SetMtl(multi);
        maxhost::Select({node});
        triangles = int64_t(n) * n * 2;
    }
    INode* node = nullptr;
    int64_t triangles = 0;
};

Plane& ThePlane() {
    // The static local is built on first use, once per process and outside the timed loops, and
    // both benchmarks share it.
    static Plane plane;
    return plane;
}

void BM_ExportSelection(benchmark::State& state) {
    Plane& plane = ThePlane();
    int64_t faces = 0;
    for (auto _ : state) {
        CvScene scene;
        benchmark::DoNotOptimize(CvMaxExportSelection(&scene));
        // Faces are summed and passed to DoNotOptimize so the export's result cannot be discarded.
        faces += scene.GetModel(0)->GetPolygonCount();
    }
    benchmark::DoNotOptimize(faces);
    // kIsRate divides by elapsed time: 2,000,000 triangles × iterations, per second.
    state.counters["triangles/s"] =
        benchmark::Counter(double(plane.triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportSelection)->Unit(benchmark::kMillisecond);

void BM_SaveExport(benchmark::State& state) {
    Plane& plane = ThePlane();
    CvStartupFormats();
    CvScene scene;
    // The export runs once, before the loop, so only the save is timed.
    CvMaxExportSelection(&scene);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("max_export_bench-" + std::to_string(getpid()) + ".cv3")).string();
    for (auto _ : state)
        benchmark::DoNotOptimize(SceneIOSave(&scene, UIString::FromText(path.c_str()), "CV3", "", nullptr));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // This undoes the start-up that CvStartupFormats began, after the temporary file has been
    // removed.
    CvRunShutdownCallbacks();
    state.counters["triangles/s"] =
        benchmark::Counter(double(plane.triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveExport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
