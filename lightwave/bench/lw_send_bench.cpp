// The send of a grid of quads with 20 surfaces from the Modeler stand-in (30 x 30 when
// CORVANE_BENCH_SMALL is set, else 300 x 300): TRIPLE, building the exchange model, writing the
// paint project, and reading it back, each step on its own in triangles per second. The surface of
// every polygon is looked up once per surface name, so building does not grow with the number of
// surfaces.
#include "CvLWEdit.h"
#include "CvLWSend.h"
#include "CvModel.h"
#include "CvIO.h"
#include "ModelIO.h"
#include "ProjectFile.h"
#include "UIString.h"
#include "lw_bench.h"
#include "lw_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kSurfaces = 20;

int Side() {
    return BenchSmall() ? 30 : 300;
}

void Rate(benchmark::State& state, double triangles) {
    state.counters["triangles/s"] =
        benchmark::Counter(triangles * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Triple(benchmark::State& state) {
    const int side = Side();
    BenchGrid(side, kSurfaces, /*triangles=*/false);
    for (auto _ : state) {
        CvLWRunCommand("TRIPLE");
        state.PauseTiming();
        CvLWRunCommand("UNDO");
        state.ResumeTiming();
    }
    Rate(state, 2.0 * side * side);
}

void BM_BuildModel(benchmark::State& state) {
    const int side = Side();
    BenchGrid(side, kSurfaces, /*triangles=*/false);
    CvLWRunCommand("TRIPLE");
    int faces = 0;
    for (auto _ : state) {
        CvModel model;
        CvLWBuildSendModel(&model);
        faces = model.GetPolygonCount();
        benchmark::DoNotOptimize(faces);
    }
    Rate(state, faces);
}

void BM_WriteProject(benchmark::State& state) {
    const int side = Side();
    BenchGrid(side, kSurfaces, /*triangles=*/false);
    CvLWRunCommand("TRIPLE");
    CvModel model;
    CvLWBuildSendModel(&model);
    const UIString path((BenchFolder() + "/lightwave.tsr").c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(ModelIOSave(&model, path, "TSR", "", nullptr, nullptr));
    Rate(state, model.GetPolygonCount());
}

void BM_ReadProject(benchmark::State& state) {
    const int side = Side();
    BenchGrid(side, kSurfaces, /*triangles=*/false);
    CvLWRunCommand("TRIPLE");
    CvModel sent;
    CvLWBuildSendModel(&sent);
    const UIString path((BenchFolder() + "/lightwave.tsr").c_str());
    ModelIOSave(&sent, path, "TSR", "", nullptr, nullptr);
    int faces = 0;
    for (auto _ : state) {
        CvModel model;
        CvIO in(path, CVIO_READ);
        CvProjectFileFormat format;
        format.Attach(&in, 0, 0);
        format.Read(&model, "", nullptr, nullptr);
        faces = model.GetPolygonCount();
        benchmark::DoNotOptimize(faces);
    }
    Rate(state, faces);
}

BENCHMARK(BM_Triple)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond);

}  // namespace
