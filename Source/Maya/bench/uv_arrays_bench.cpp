// Builds the Maya UV arrays of a 300 x 300 quad grid with seams (a small grid when
// CORVANE_BENCH_SMALL is set) and reports corners per second. The linear look-up that the keys
// replace runs beside it on a small grid, where it still finishes, for the ratio.
#include "CvMayaUVImport.h"

#include "CvModel.h"
#include "CvPolygon.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

bool SmallGrid() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

// side x side quads; every seventh column starts a new UV island, so its corners split.
std::unique_ptr<CvModel> Grid(int side) {
    auto model = std::make_unique<CvModel>();
    CvPolygon face;
    face.SetCornerCount(4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            float shift = x % 7 == 0 ? 0.5f : 0.0f;
            int k = 0;
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                face.Positions()[k] = CvVector3(static_cast<float>(x + dx), 0.0f, static_cast<float>(y + dy));
                face.U()[k] = static_cast<float>(x + dx) / static_cast<float>(side) + shift;
                face.V()[k] = static_cast<float>(y + dy) / static_cast<float>(side);
                ++k;
            }
            model->AddFace(&face);
        }
    return model;
}

void ReportRate(benchmark::State& state, double corners) {
    state.counters["corners/s"] =
        benchmark::Counter(corners * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BuildUVArrays(benchmark::State& state) {
    auto model = Grid(static_cast<int>(state.range(0)));
    MIntArray counts, indices;
    MFloatArray u, v;
    for (auto _ : state) {
        CvMayaBuildUVArrays(model.get(), counts, indices, u, v);
        benchmark::DoNotOptimize(u.length());
    }
    ReportRate(state, indices.length());
}

// The two-pass linear rule the keys replace, for comparison.
void BM_LinearRule(benchmark::State& state) {
    auto model = Grid(static_cast<int>(state.range(0)));
    int corners = 0;
    for (auto _ : state) {
        std::vector<float> keys;
        corners = 0;
        CvPolygonLite face;
        CvFaceCursor c;
        for (int pass = 0; pass < 2; ++pass)
            for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c)) {
                if (!model->GetFaceLite(c, &face))
                    continue;
                for (int i = 0; i < face.GetCornerCount(); ++i) {
                    const CvVector3& p = face.Positions()[i];
                    float key[5] = {p.x, p.y, p.z, face.U()[i], face.V()[i]};
                    int found = CvMayaDedupUV(key, keys.data(), static_cast<int>(keys.size() / 5));
                    if (pass == 0 && found < 0)
                        keys.insert(keys.end(), key, key + 5);
                    corners += pass;
                }
            }
        benchmark::DoNotOptimize(keys.data());
    }
    ReportRate(state, corners);
}

BENCHMARK(BM_BuildUVArrays)->Arg(SmallGrid() ? 30 : 300)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearRule)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
