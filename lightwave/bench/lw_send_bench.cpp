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
#include "lw_host.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kSurfaces = 20;

bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

int Side() {
    return Small() ? 30 : 300;
}

std::string Folder() {
    static const std::string folder = [] {
        const std::string f = std::filesystem::temp_directory_path() / ("lw-send-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

// A saved object: a side x side grid of selected quads, surfaces in bands of rows.
void MakeGrid(int side) {
    lwhost::Reset();
    const std::string file = Folder() + "/grid.lwo";
    std::ofstream(file) << "LWO2";
    lwhost::NewObject(file);
    for (int s = 0; s < kSurfaces; ++s)
        lwhost::AddSurface("Surface" + std::to_string(s), 0.1 * (s % 10), 0.5, 0.2);
    std::vector<int> points;
    points.reserve(static_cast<size_t>(side + 1) * (side + 1));
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            points.push_back(lwhost::AddPoint(x, y, 0.01 * ((x * y) % 7)));
    auto at = [&](int x, int y) { return points[static_cast<size_t>(y) * (side + 1) + x]; };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            lwhost::AddPolygon({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)},
                               "Surface" + std::to_string(y * kSurfaces / side));
    CvLWActivate(3, reinterpret_cast<LWGlobalFunc>(lwhost::GlobalFunction()), lwhost::CommandLocal(), nullptr);
}

void Rate(benchmark::State& state, double triangles) {
    state.counters["triangles/s"] =
        benchmark::Counter(triangles * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Triple(benchmark::State& state) {
    const int side = Side();
    MakeGrid(side);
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
    MakeGrid(side);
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
    MakeGrid(side);
    CvLWRunCommand("TRIPLE");
    CvModel model;
    CvLWBuildSendModel(&model);
    const UIString path((Folder() + "/lightwave.tsr").c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(ModelIOSave(&model, path, "TSR", "", nullptr, nullptr));
    Rate(state, model.GetPolygonCount());
}

void BM_ReadProject(benchmark::State& state) {
    const int side = Side();
    MakeGrid(side);
    CvLWRunCommand("TRIPLE");
    CvModel sent;
    CvLWBuildSendModel(&sent);
    const UIString path((Folder() + "/lightwave.tsr").c_str());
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    lwhost::Reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
