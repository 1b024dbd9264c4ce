// Gathering a 300 x 300 quad grid (180,000 triangles) with a 1024 x 1024 colour picture, and
// writing it into a block, timed apart (a 30 x 30 grid and a 64 x 64 picture in the smoke run).
#include "PicImage.h"
#include "SoftimageBridgeDlg.h"

#include "saa_host.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Brings the protected GatherSelection and WriteMeshBlock into public view so the benchmarks can
// call them on the dialog directly.
class BenchDialog : public CSoftimageBridgeDlg {
public:
    using CSoftimageBridgeDlg::GatherSelection;
    using CSoftimageBridgeDlg::WriteMeshBlock;
};

struct Grid {
    SAA_Scene scene{};
    BenchDialog dialog;
    std::string picture;
    int quads = 0;

    Grid() {
        const bool small = std::getenv("CORVANE_BENCH_SMALL") != nullptr;
        quads = small ? 30 : 300;
        const int side = small ? 64 : 1024;
        const char* tmp = std::getenv("TMPDIR");
        picture = std::string(tmp && *tmp ? tmp : "/tmp") + "/si-block-bench-" + std::to_string(::getpid()) + ".pic";
        // Byte i is i * 31 cut to eight bits, so the pattern repeats every 256 bytes.
        std::vector<uint8_t> pixels(size_t(side) * side * 3);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 31);
        (void)WritePicImage(picture.c_str(), side, side, pixels.data(), 1);

        sihost::Reset();
        const uint32_t material = sihost::AddMaterial("grid", 0.5f, 0.5f, 0.5f);
        const uint32_t texture = sihost::AddTexture("gridmap", picture);
        sihost::SetTextureFactors(texture, 1, 0, 0, 0);
        sihost::AddLocalTexture(material, texture);
        const uint32_t model = sihost::AddModel("grid");
        // Adds (quads + 1)² points, for example 301 * 301 = 90,601 for the full grid.
        for (int y = 0; y <= quads; ++y)
            for (int x = 0; x <= quads; ++x)
                sihost::AddPoint(model, x, y, 0);
        const int row = quads + 1;
        for (int y = 0; y < quads; ++y)
            for (int x = 0; x < quads; ++x) {
                // p is the quad's corner at (x, y). Its corners go p, p + 1, p + row + 1, p + row:
                // with quads 30 (row 31), x 2 and y 1, that is 33, 34, 65, 64.
                const int p = y * row + x;
                const int polygon = sihost::AddPolygon(model, {p, p + 1, p + row + 1, p + row}, material);
                for (int c = 0; c < 4; ++c)
                    sihost::SetCornerUV(model, polygon, c, texture, float(x) / quads, float(y) / quads);
            }
        // The scene is set up the same way the entry points do it.
        sihost::Select({model});
        SAA_sceneInitInternal("SDKv1.81.2");
        SAA_sceneGetCurrent(&scene);
        dialog.m_pScene = &scene;
        // Set by hand, because the dialog's own count of the selection is never run here.
        dialog.m_selectedCount = 1;
    }
    ~Grid() {
        ::unlink(picture.c_str());
        sihost::Reset();
    }
};

// Each iteration gathers the whole selection again, so this times the gathering alone.
void BM_GatherSelection(benchmark::State& state) {
    Grid grid;
    uint64_t size = 0;
    for (auto _ : state) {
        size = grid.dialog.GatherSelection();
        benchmark::DoNotOptimize(size);
    }
    // Gives m_triangleCount per iteration as a rate: 300 × 300 quads make 180,000 triangles.
    state.counters["triangles/s"] =
        benchmark::Counter(double(grid.dialog.m_triangleCount), benchmark::Counter::kIsIterationInvariantRate);
    // The block size from the last gathering, in millions of bytes.
    state.counters["block MB"] = double(size) / 1e6;
}
BENCHMARK(BM_GatherSelection)->Unit(benchmark::kMillisecond);

void BM_WriteMeshBlock(benchmark::State& state) {
    Grid grid;
    // Gathered once, before timing, so every iteration writes a block of the same size.
    const uint64_t size = grid.dialog.GatherSelection();
    std::vector<uint8_t> block(size);
    for (auto _ : state) {
        // The block is cleared to zero before each write, because WriteMeshBlock expects a
        // zero-filled block; the clearing is timed as well.
        std::fill(block.begin(), block.end(), 0);
        benchmark::DoNotOptimize(grid.dialog.WriteMeshBlock(block.data(), size));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["triangles/s"] =
        benchmark::Counter(double(grid.dialog.m_triangleCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteMeshBlock)->Unit(benchmark::kMillisecond);

}  // namespace
