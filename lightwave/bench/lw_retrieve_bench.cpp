// The UV retrieval of a grid of 300 x 300 quads as 180,000 triangles (30 x 30 when
// CORVANE_BENCH_SMALL is set) with a correspondence file that moves every UV: reading the file
// into the 4096-bucket table (MB/s), and the whole retrieval with both passes over the triangles
// (triangles/s).
#include "CvLWRetrieve.h"

#include "lw_bench.h"
#include "lw_host.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kSurfaces = 20;

int Side() {
    return BenchSmall() ? 30 : 300;
}

// One record per triangle of the grid: corners C, B, A are its points at (x, -y, z), each with
// its planar UV moved by 0.25.
void WriteCorrespondence(int side, const std::string& path) {
    std::string bytes = "CORR";
    const uint32_t n = static_cast<uint32_t>(2 * side * side);
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    auto corner = [&](int x, int y) {
        const float z = static_cast<float>(0.01 * ((x * y) % 7));  // as the grid's points
        const float v[5] = {static_cast<float>(x), static_cast<float>(-y), z,
                            static_cast<float>(x) / side + 0.5f + 0.25f, static_cast<float>(y) / side + 0.5f};
        bytes.append(reinterpret_cast<const char*>(v), sizeof v);
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Triangle (x, y) (x + 1, y) (x + 1, y + 1) and (x, y) (x + 1, y + 1) (x, y + 1): A is the third.
            corner(x + 1, y + 1), corner(x + 1, y), corner(x, y);
            corner(x, y + 1), corner(x + 1, y + 1), corner(x, y);
        }
    std::ofstream(path, std::ios::binary) << bytes;
}

void BM_ReadCorrespondence(benchmark::State& state) {
    const int side = Side();
    const std::string path = BenchFolder() + "/lightwave.cor";
    WriteCorrespondence(side, path);
    for (auto _ : state) {
        CvLWCorrespondenceTable table;
        benchmark::DoNotOptimize(CvLWReadCorrespondenceFile(&table, path.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 + 60LL * 2 * side * side));
}

void BM_RetrieveUVs(benchmark::State& state) {
    const int side = Side();
    BenchGrid(side, kSurfaces, /*triangles=*/true);
    WriteCorrespondence(side, BenchFolder() + "/lightwave.cor");
    for (auto _ : state) {
        CvLWRetrieveUVsButton(nullptr, nullptr);
        if (lwhost::VMapNames().size() != static_cast<size_t>(kSurfaces)) {
            state.SkipWithError("the correspondence file did not match the grid");
            break;
        }
        // Back to planar layers, so the next round finds every UV changed again.
        state.PauseTiming();
        for (int s = 0; s < kSurfaces; ++s) {
            const int planar = 0;
            lwhost::SetLayerParam(lwhost::TextureLayers("Surface" + std::to_string(s), "BaseColor")[0], 4, &planar);
        }
        state.ResumeTiming();
    }
    state.counters["triangles/s"] = benchmark::Counter(2.0 * side * side * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadCorrespondence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveUVs)->Unit(benchmark::kMillisecond);

}  // namespace
