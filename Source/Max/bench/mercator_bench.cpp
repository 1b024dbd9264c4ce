// The "Flatmap" modifier on a returned quad plane: filling it from the model (SetUVs) and writing
// its channel at an evaluation, which 3ds max repeats at every change. The plane has seams: each
// quad row's UVs restart, so corners of one vertex carry different UVs. CORVANE_BENCH_SMALL runs a
// tenth of the side.
#include "CvModel.h"
#include "CvPolygon.h"
#include "Mercator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

int Side() {
    return std::getenv("CORVANE_BENCH_SMALL") ? 30 : 300;
}

std::unique_ptr<CvModel> Plane(int n) {
    auto model = std::make_unique<CvModel>();
    model->GetUVSetName().SetText("1");
    CvPolygon face;
    face.SetCornerCount(3);
    const float step = 1.0f / float(n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Rows of ten quads share a UV strip: a seam every ten quads.
            const float u0 = float(x % 10) * 0.1f, u1 = u0 + 0.1f, v0 = float(y) * step, v1 = v0 + step;
            const float corners[2][3][2] = {{{u0, v0}, {u1, v0}, {u1, v1}}, {{u1, v1}, {u0, v1}, {u0, v0}}};
            for (const auto& tri : corners) {
                for (int k = 0; k < 3; ++k) {
                    face.Positions()[k] = CvVector3{float(x), float(y), 0.0f};
                    face.U()[k] = tri[k][0];
                    face.V()[k] = tri[k][1];
                }
                model->AddFace(&face);
            }
        }
    }
    return model;
}

void BM_SetUVs(benchmark::State& state) {
    auto model = Plane(Side());
    const int faces = model->GetPolygonCount();
    for (auto _ : state) {
        auto* m = new Mercator;
        benchmark::DoNotOptimize(m->SetUVs(model.get()));
        m->DeleteThis();
    }
    state.counters["faces/s"] = benchmark::Counter(double(faces) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SetUVs)->Unit(benchmark::kMillisecond);

void BM_Evaluate(benchmark::State& state) {
    auto model = Plane(Side());
    auto* m = new Mercator;
    m->SetUVs(model.get());
    Mesh mesh;
    mesh.setNumFaces(model->GetPolygonCount());
    int64_t verts = 0;
    for (auto _ : state) {
        m->WriteChannel(mesh);
        verts += mesh.getNumMapVerts(1);
    }
    benchmark::DoNotOptimize(verts);
    m->DeleteThis();
    state.counters["evaluations/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond);

}  // namespace
