// Saves and loads a grid scene of about a million triangles in the binary cv3 form (a small grid
// when CORVANE_BENCH_SMALL is set) and reports the file bytes per second.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvActor.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "Shader.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

int GridSide() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0' ? 32 : 708;  // 2 x 708^2 = 1,002,528 triangles
}

// A side x side grid of quads, each split into two triangles, with a wavy height and one shader.
std::unique_ptr<CvScene> MakeGrid(int side) {
    auto scene = std::make_unique<CvScene>();
    auto model = std::make_unique<CvModel>();
    auto shader = std::make_unique<Shader>("Grid");
    Shader* s = shader.get();
    model->GetShaderList().Add(shader.release());
    CvPolygon face;
    face.SetCornerCount(3);
    face.shader = s;
    auto corner = [&](int k, int x, int y) {
        face.Positions()[k] = CvVector3(static_cast<float>(x), static_cast<float>((x * 7 + y * 13) % 5) * 0.1f,
                                        static_cast<float>(y));
        face.U()[k] = static_cast<float>(x) / static_cast<float>(side);
        face.V()[k] = static_cast<float>(y) / static_cast<float>(side);
    };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            corner(0, x, y), corner(1, x + 1, y), corner(2, x + 1, y + 1);
            model->AddFace(&face);
            corner(0, x, y), corner(1, x + 1, y + 1), corner(2, x, y + 1);
            model->AddFace(&face);
        }
    }
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model.get());
    scene->AddModel(std::move(model));
    scene->AddActor(std::move(actor));
    return scene;
}

std::string BenchFile() {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "cv3-bench-" + std::to_string(getpid()) + ".cv3";
}

int64_t Save(CvScene& scene, const std::string& path) {
    CvSceneFormatCV3 format;
    CvIO io(UIString(path.c_str()), CVIO_CREATE);
    format.Attach(&io, 0);
    if (!format.Write(&scene, "", nullptr))
        return -1;
    io.Flush();
    return io.Size64();
}

void BM_Cv3SaveBinary(benchmark::State& state) {
    auto scene = MakeGrid(GridSide());
    const std::string path = BenchFile();
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = Save(*scene, path);
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes < 0)
        state.SkipWithError("the scene could not be written");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = 2.0 * GridSide() * GridSide();
    std::remove(path.c_str());
}

void BM_Cv3LoadBinary(benchmark::State& state) {
    const std::string path = BenchFile();
    int64_t bytes = 0;
    {
        auto scene = MakeGrid(GridSide());
        bytes = Save(*scene, path);
    }
    int64_t faces = 0;
    for (auto _ : state) {
        CvSceneFormatCV3 format;
        CvIO io(UIString(path.c_str()), CVIO_READ);
        format.Attach(&io, 0);
        CvScene scene;
        if (!format.Read(&scene, "", nullptr)) {
            state.SkipWithError("the scene could not be read");
            break;
        }
        faces = scene.GetModel(0) ? scene.GetModel(0)->GetPolygonCount() : 0;
        benchmark::DoNotOptimize(faces);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = static_cast<double>(faces);
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_Cv3SaveBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cv3LoadBinary)->Unit(benchmark::kMillisecond);
