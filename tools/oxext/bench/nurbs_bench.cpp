// Tessellating a rational bicubic surface of 32 x 32 control points on a 256 x 256 grid, beside
// libSNL (Debian libsnl-dev) evaluating the same grid point by point. Prints points per second
// of both and the speed (libSNL's time over ours). CORVANE_BENCH_SMALL=1 uses a 32 x 32 grid.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "oxext_nurbs.h"
#include "snlSurface.h"

namespace {

// Control points in each direction; order 4 is the cubic case, handed to libSNL below as degree 3.
constexpr int kPoints = 32;
constexpr int kOrder = 4;

// One surface shared by both benchmarks; its x, y and z are not multiplied by w, so LibSnl
// multiplies them before handing them on.
struct Fixture {
    std::vector<double> knots;  // both directions
    std::vector<double> points;  // (x, y, z, w), u fastest
    std::vector<double> us, vs;
};

int GridSize() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small == '1' ? 32 : 256;
}

// Built once on first use, from a fixed seed, so both benchmarks and every run see the same
// surface.
const Fixture& TheFixture() {
    static const Fixture f = [] {
        Fixture x;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-0.3, 0.3), weight(0.5, 2);
        // A clamped uniform knot vector: four 0s, 1 to 28, four 29s, 36 knots in all (kPoints +
        // kOrder), so the parameter range is 0 to 29.
        x.knots.assign(kOrder, 0.0);
        for (int i = 1; i <= kPoints - kOrder; ++i)
            x.knots.push_back(i);
        x.knots.insert(x.knots.end(), kOrder, kPoints - kOrder + 1);
        // Control point (i, j) lies near (i, j, 0), moved by up to 0.3 on each axis, with a weight
        // between 0.5 and 2.
        for (int j = 0; j < kPoints; ++j)
            for (int i = 0; i < kPoints; ++i)
                x.points.insert(x.points.end(), {i + jitter(random), j + jitter(random), jitter(random), weight(random)});
        const int n = GridSize();
        // Parameters from 0 to the last knot, both ends included: with n = 256, k = 255 gives 29 *
        // 255 / 255 = 29.
        for (int k = 0; k < n; ++k) {
            x.us.push_back(x.knots.back() * k / (n - 1));
            x.vs.push_back(x.knots.back() * k / (n - 1));
        }
        return x;
    }();
    return f;
}

// Filled by Reporter and read by main once every benchmark has run.
std::map<std::string, double>& PointsPerSecond() {
    static std::map<std::string, double> rates;
    return rates;
}

void Record(benchmark::State& state, const char* name, double points) {
    // The count of points over all iterations; kIsRate divides it by the run's time, which gives
    // points per second.
    state.counters["points/s"] = benchmark::Counter(points * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    (void)name;
}

void Ours(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const int count = static_cast<int>(f.knots.size());
    oxext::NurbsSurface surface;
    // Both directions share the knots; one row of u is kPoints * 4 doubles and each point is 4.
    if (!surface.Assign(count, f.knots.data(), count, f.knots.data(), kPoints * 4, 4, f.points.data(), kOrder, kOrder,
                        nullptr)) {
        state.SkipWithError("surface refused");
        return;
    }
    std::vector<double> out;
    std::vector<char> valid;
    for (auto _ : state) {
        // out and valid are reused between iterations.
        surface.EvaluateGrid(f.us, f.vs, &out, &valid);
        benchmark::DoNotOptimize(out.data());
    }
    Record(state, "ours", static_cast<double>(f.us.size() * f.vs.size()));
}
// UseRealTime adds "/real_time" to the run's name, which main looks up.
BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void LibSnl(benchmark::State& state) {
    const Fixture& f = TheFixture();
    // The peer owns its arrays: homogeneous points, u major.
    auto* points = new snlCtrlPoint[kPoints * kPoints];
    for (int i = 0; i < kPoints; ++i)
        for (int j = 0; j < kPoints; ++j) {
            // The fixture runs u fastest; libSNL's array is indexed [i * kPoints + j], u major.
            const double* q = &f.points[(static_cast<size_t>(j) * kPoints + i) * 4];
            points[i * kPoints + j].components(q[0] * q[3], q[1] * q[3], q[2] * q[3], q[3]);
        }
    auto* ku = new knot[f.knots.size()];
    auto* kv = new knot[f.knots.size()];
    std::copy(f.knots.begin(), f.knots.end(), ku);
    std::copy(f.knots.begin(), f.knots.end(), kv);
    snlSurface surface(kOrder - 1, kOrder - 1, kPoints, kPoints, points, ku, kv);
    std::vector<double> out(f.us.size() * f.vs.size() * 3);
    for (auto _ : state) {
        size_t at = 0;
        // Point by point, v outer and u inner, three coordinates each.
        for (double v : f.vs)
            for (double u : f.us) {
                const snlPoint p = surface.eval(u, v);
                out[at++] = p.x();
                out[at++] = p.y();
                out[at++] = p.z();
            }
        benchmark::DoNotOptimize(out.data());
    }
    Record(state, "libSNL", static_cast<double>(f.us.size() * f.vs.size()));
}
BENCHMARK(LibSnl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects each run's points per second for the closing line.
class Reporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("points/s");
            // A failed or skipped run leaves no figure, so main prints no closing line for it.
            if (it != run.counters.end() && !run.error_occurred)
                PointsPerSecond()[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& rates = PointsPerSecond();
    // The closing line needs both figures; a filter that runs only one benchmark leaves it out.
    auto ours = rates.find("Ours/real_time"), peer = rates.find("LibSnl/real_time");
    if (ours != rates.end() && peer != rates.end() && peer->second > 0)
        std::printf("%d x %d grid: ours %.3g points/s, libSNL %.3g points/s, speed %.2f (peer time / ours)\n", GridSize(),
                    GridSize(), ours->second, peer->second, ours->second / peer->second);
    return 0;
}
