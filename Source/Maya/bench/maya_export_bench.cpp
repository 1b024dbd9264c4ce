// Exports a plane of a million quads in one shading group from the host and saves it as binary cv3
// (a small plane when CORVANE_BENCH_SMALL is set), at full and at a tenth of the size; reports
// faces per second for the export and for the save apart. The rate should hardly change with the
// size (within 1.3x): one shader per shading group, faces of up to six corners allocate nothing,
// and a whole mesh sizes its tables once.
#include "CvMayaExport.h"

#include "CvModel.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "UIString.h"
#include "maya_host.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

// A plane of side x side quads in a shading group of its own.
void MakePlane(int side) {
    mayahost::Reset();
    mayahost::RunMel("source \"Corvane\"");
    std::string s = std::to_string(side);
    mayahost::RunMel("polyPlane -ch false -n plane -sx " + s + " -sy " + s);
    mayahost::RunMel("shadingNode -asShader blinn -n paint");
    mayahost::RunMel("sets -renderable true -noSurfaceShader true -empty -name paintSG");
    mayahost::RunMel("connectAttr -f paint.outColor paintSG.surfaceShader");
    mayahost::RunMel("sets -e -forceElement paintSG plane");
}

int Faces(CvScene& scene) {
    int faces = 0;
    for (int i = 0; CvModel* m = scene.GetModel(i); ++i)
        faces += m->GetPolygonCount();
    return faces;
}

void ReportRate(benchmark::State& state, int faces) {
    state.counters["faces/s"] = benchmark::Counter(static_cast<double>(faces) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_ExportPlane(benchmark::State& state) {
    MakePlane(static_cast<int>(state.range(0)));
    {
        // One export before the timed one, at every size: the memory the timed export takes is
        // then memory the process has used before, as in a session that exported before. A fresh
        // page costs its first touch, which a virtual machine makes dear and which would otherwise
        // decide the comparison of the sizes (the larger one needs more fresh memory than the
        // setup ever gave back).
        CvScene warm;
        CvMayaExportScene(&warm, 0, 0, 0);
    }
    int faces = 0;
    for (auto _ : state) {
        CvScene scene;
        CvMayaExportScene(&scene, 0, 0, 0);
        faces = Faces(scene);
        benchmark::DoNotOptimize(faces);
    }
    ReportRate(state, faces);
    mayahost::Reset();
}

void BM_SavePlane(benchmark::State& state) {
    MakePlane(static_cast<int>(state.range(0)));
    RegisterSceneCV3();
    CvScene scene;
    CvMayaExportScene(&scene, 0, 0, 0);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/maya_export_bench_" + std::to_string(getpid()) + ".cv3";
    UIString target = UIString::FromText(path.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(SceneIOSave(&scene, target, "CV3", "AbsolutePaths=1", nullptr));
    ReportRate(state, Faces(scene));
    std::remove(path.c_str());
    mayahost::Reset();
}

// A million quads, and a tenth of that.
void Sizes(benchmark::internal::Benchmark* b) {
    if (Small())
        b->Arg(32)->Arg(10);
    else
        b->Arg(1000)->Arg(316);
}

BENCHMARK(BM_ExportPlane)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SavePlane)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
