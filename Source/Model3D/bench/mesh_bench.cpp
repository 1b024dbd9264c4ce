// Building, crease marking and smoothing a triangle grid, and one face of very many corners.
#include "CvMesh.h"

#include "CvMesh_internal.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

// A side x side grid of quads, each split into two triangles, with a gentle height field so that
// neighbouring faces are not coplanar.
static void BuildGrid(CvMesh& mesh, int side) {
    CvPolygon p;
    p.SetCornerCount(3);
    auto at = [](int x, int y) {
        return CvVector3(float(x), float(y), float(((x * 7 + y * 13) % 5) * 0.1));
    };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            p.Positions()[0] = at(x, y);
            p.Positions()[1] = at(x + 1, y);
            p.Positions()[2] = at(x + 1, y + 1);
            mesh.AddPolygon(&p);
            p.Positions()[0] = at(x, y);
            p.Positions()[1] = at(x + 1, y + 1);
            p.Positions()[2] = at(x, y + 1);
            mesh.AddPolygon(&p);
        }
    }
}

// 317 x 317 quads are about 200,000 triangles.
static int Side() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small == '1' ? 20 : 317;
}

static void BM_MeshBuildCreaseSmooth(benchmark::State& state) {
    const int side = Side();
    for (auto _ : state) {
        CvMesh mesh;
        BuildGrid(mesh, side);
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.5);
        benchmark::DoNotOptimize(mesh.CountBadNormals());
    }
    state.counters["triangles"] = 2.0 * side * side;
}
// The warm-up lets the process heap grow first, as it has in a host that has been running: the very
// first build in a fresh process also pays for the kernel handing over some 60 MB of new pages.
BENCHMARK(BM_MeshBuildCreaseSmooth)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

static void BM_MeshBuild(benchmark::State& state) {
    const int side = Side();
    for (auto _ : state) {
        CvMesh mesh;
        BuildGrid(mesh, side);
        benchmark::DoNotOptimize(mesh.GetEdgeCount());
    }
}
BENCHMARK(BM_MeshBuild)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

static void BM_MeshCreaseSmooth(benchmark::State& state) {
    CvMesh mesh;
    BuildGrid(mesh, Side());
    for (auto _ : state) {
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.5);
        benchmark::DoNotOptimize(mesh.CountBadNormals());
    }
}
BENCHMARK(BM_MeshCreaseSmooth)->Unit(benchmark::kMillisecond);

// One face of n corners on a circle, built, crease marked and smoothed as a model loader does with
// each part it reads: the time per corner must not grow with the face (a search of the face for
// every corner made a 60,000-corner face take seconds).
static void CircleFace(CvPolygon& face, int n) {
    face.SetCornerCount(n);
    const double radius = 1000.0;
    for (int i = 0; i < n; ++i) {
        const double angle = 2.0 * M_PI * i / n;
        face.Positions()[i] = CvVector3(float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0.0f);
    }
}

static void BM_MeshOneFaceOfManyCorners(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CvPolygon face;
    CircleFace(face, n);
    for (auto _ : state) {
        CvMesh mesh;
        mesh.AddPolygon(&face);
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.4);
        benchmark::DoNotOptimize(mesh.CountBadNormals());
    }
    state.counters["corners"] = n;
    // Seconds per corner (printed with its SI prefix, as 1.2u for 1.2 microseconds).
    state.counters["per_corner"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
static void FaceSizes(benchmark::internal::Benchmark* b) {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    if (small && *small == '1') {
        b->Arg(600);
        return;
    }
    b->Arg(6000)->Arg(60000)->Arg(600000);
}
BENCHMARK(BM_MeshOneFaceOfManyCorners)->Apply(FaceSizes)->Unit(benchmark::kMillisecond);

// The same face built once: crease marking and smoothing alone, without the fresh memory a new
// mesh takes from the system on every round (whose page faults dominate the figures above and vary
// with the machine's load).
static void BM_MeshSmoothOneFaceOfManyCorners(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CvPolygon face;
    CircleFace(face, n);
    CvMesh mesh;
    mesh.AddPolygon(&face);
    for (auto _ : state) {
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.4);
        benchmark::DoNotOptimize(mesh.CountBadNormals());
    }
    state.counters["corners"] = n;
    state.counters["per_corner"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeshSmoothOneFaceOfManyCorners)->Apply(FaceSizes)->Unit(benchmark::kMillisecond);

// Many faces on shared edges, built, crease marked and smoothed: one triangle repeated (every copy
// on the same three edges), a book of triangles on one hinge, and a disc of triangles round one
// vertex (each edge two faces). The goal is a time per face within 1.5 times from n to 8 n; the
// time per face of every size is timed in the same run and the growth printed beside it.
enum FanShape { kRepeated, kBook, kDisc };

static void BuildFanShape(CvMesh& mesh, FanShape shape, int n) {
    CvPolygon p;
    p.SetCornerCount(3);
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n, b = 2.0 * M_PI * (i + 1) / n;
        p.Positions()[0] = CvVector3(0.0f, 0.0f, 0.0f);
        switch (shape) {
        case kRepeated:
            p.Positions()[1] = CvVector3(1.0f, 0.0f, 0.0f);
            p.Positions()[2] = CvVector3(0.0f, 1.0f, 0.0f);
            break;
        case kBook:
            p.Positions()[1] = CvVector3(0.0f, 0.0f, 1.0f);
            p.Positions()[2] = CvVector3(float(std::cos(a)), float(std::sin(a)), 0.5f);
            break;
        case kDisc:
            p.Positions()[1] = CvVector3(float(std::cos(a)), float(std::sin(a)), 0.0f);
            p.Positions()[2] = CvVector3(float(std::cos(b)), float(std::sin(b)), 0.0f);
            break;
        }
        p.faceNormal = CvVector3();
        mesh.AddPolygon(&p);
    }
}

static double FaceSeconds(FanShape shape, int n) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        timespec t0, t1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        CvMesh mesh;
        BuildFanShape(mesh, shape, n);
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.5);
        benchmark::DoNotOptimize(mesh.CountBadNormals());
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        best = std::min(best, (double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec)) / n);
    }
    return best;
}

static void BM_MeshFacesOnSharedEdges(benchmark::State& state) {
    const FanShape shape = static_cast<FanShape>(state.range(0));
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    const int n = small && *small == '1' ? 500 : 5000;
    double one = 0, eight = 0;
    for (auto _ : state) {
        one = FaceSeconds(shape, n);
        eight = FaceSeconds(shape, 8 * n);
    }
    static const char* const kNames[] = {"one triangle repeated", "book on one hinge", "disc round one vertex"};
    state.SetLabel(std::string(kNames[shape]) + ", " + std::to_string(n) + " and " + std::to_string(8 * n) + " faces");
    state.counters["ns/face n"] = one * 1e9;
    state.counters["ns/face 8n"] = eight * 1e9;
    state.counters["growth"] = eight / one;  // goal: at most 1.5
}
BENCHMARK(BM_MeshFacesOnSharedEdges)->DenseRange(kRepeated, kDisc)->Iterations(1)->Unit(benchmark::kMillisecond);

// Separate triangles with a zero-length edge each (a corner repeated, or all three at one point),
// beside triangles without one: the build of their edges, timed alone (the faces' own pages, faulted
// in as they come, would swamp it). The goal is edges built in linear time whatever the corners
// hold, the time per face within 1.5 times from 10,000 to 80,000 faces. Every such edge once had
// the same slot key, and the build took seconds at 10,000 faces.
enum ZeroShape { kCornerRepeated, kPoint, kNoneRepeated };

// Seconds per face of the edges' build, and the slots of the edge table each look-up read.
static double ZeroEdgeFaceSeconds(ZeroShape shape, int n, double* probesPerLookUp) {
    CvPolygon p;
    p.SetCornerCount(3);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        CvMesh mesh;
        for (int i = 0; i < n; ++i) {
            const float x = float(i % 1000), y = float(i / 1000);
            p.Positions()[0] = CvVector3(x, y, 0.0f);
            p.Positions()[1] = shape == kNoneRepeated ? CvVector3(x + 0.5f, y, 0.0f) : CvVector3(x, y, 0.0f);
            p.Positions()[2] = shape == kPoint ? CvVector3(x, y, 0.0f) : CvVector3(x, y + 0.5f, 0.0f);
            p.faceNormal = CvVector3(0.0f, 0.0f, 1.0f);
            mesh.AddPolygon(&p);
        }
        timespec t0, t1;
        const CvMeshEdgeProbes before = CvMeshEdgeProbesForTesting();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        benchmark::DoNotOptimize(mesh.GetEdgeCount());
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        const CvMeshEdgeProbes after = CvMeshEdgeProbesForTesting();
        *probesPerLookUp = double(after.probes - before.probes) / double(after.lookUps - before.lookUps);
        best = std::min(best, (double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec)) / n);
    }
    return best;
}

static void BM_MeshZeroLengthEdges(benchmark::State& state) {
    const ZeroShape shape = static_cast<ZeroShape>(state.range(0));
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    const int n = small && *small == '1' ? 1000 : 10000;
    double seconds[4] = {}, probes[4] = {};
    for (auto _ : state)
        for (int d = 0; d < 4; ++d)
            seconds[d] = ZeroEdgeFaceSeconds(shape, n << d, &probes[d]);
    static const char* const kNames[] = {"a corner repeated", "collapsed to a point", "no corner repeated"};
    state.SetLabel(std::string(kNames[shape]) + ", " + std::to_string(n) + " to " + std::to_string(8 * n) + " faces");
    for (int d = 0; d < 4; ++d)
        state.counters["ns/face " + std::to_string(1 << d) + "n"] = seconds[d] * 1e9;
    state.counters["growth"] = seconds[3] / seconds[0];  // goal: at most 1.5
    // The work itself, whatever the machine's load and caches: a few slots a look-up at every size.
    state.counters["slots/look-up 1n"] = probes[0];
    state.counters["slots/look-up 8n"] = probes[3];
}
BENCHMARK(BM_MeshZeroLengthEdges)->DenseRange(kCornerRepeated, kNoneRepeated)->Iterations(1)->Unit(benchmark::kMillisecond);

// A side x side torus of triangles, every vertex on a closed fan of six, its positions jittered with
// a fixed seed so that neighbouring faces are never coplanar: the shape an OBJ read smooths when its
// normals are bad.
static void BuildTorus(CvMesh& mesh, int side) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> jitter(-1e-3f, 1e-3f);
    std::vector<CvVector3> at(size_t(side) * size_t(side));
    for (int i = 0; i < side; ++i) {
        const double a = 2.0 * M_PI * i / side;
        for (int j = 0; j < side; ++j) {
            const double b = 2.0 * M_PI * j / side;
            const double r = 3.0 + std::cos(b);
            at[size_t(i) * size_t(side) + size_t(j)] =
                CvVector3(float(r * std::cos(a)) + jitter(random), float(r * std::sin(a)) + jitter(random),
                          float(std::sin(b)) + jitter(random));
        }
    }
    auto vertex = [&at, side](int i, int j) { return at[size_t(i % side) * size_t(side) + size_t(j % side)]; };
    CvPolygon p;
    p.SetCornerCount(3);
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            p.Positions()[0] = vertex(i, j);
            p.Positions()[1] = vertex(i + 1, j);
            p.Positions()[2] = vertex(i + 1, j + 1);
            mesh.AddPolygon(&p);
            p.Positions()[0] = vertex(i, j);
            p.Positions()[1] = vertex(i + 1, j + 1);
            p.Positions()[2] = vertex(i, j + 1);
            mesh.AddPolygon(&p);
        }
    }
}

static double Seconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Smoothing a 320,000-triangle torus (400 x 400 vertices) with the blends in use, beside every
// corner walking and blending its own fan (the form that defines the bits, and the way smoothing
// worked before fans were shared): rounds taken in pairs, in turn first, on one thread's clock and
// on the processor time of all the slices' threads; the figures are the medians of the rounds and
// of the pairs' ratios.
static void BM_MeshSmoothTorus(benchmark::State& state) {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    const int side = small && *small == '1' ? 40 : 400;
    const int rounds = small && *small == '1' ? 3 : 15;
    CvMesh mesh;
    BuildTorus(mesh, side);
    mesh.MarkCreases(0.5, 1);
    const CvBlendVersion ours = CvUseBlendVersion(CvBlendVersion::kCornerAtATime);
    (void)CvUseBlendVersion(ours);
    struct Side {
        std::vector<double> wall, processor;
    } figures[2];
    auto round = [&mesh, ours, &figures](int which) {
        const CvBlendVersion was = CvUseBlendVersion(which == 0 ? ours : CvBlendVersion::kCornerAtATime);
        const double w0 = Seconds(CLOCK_MONOTONIC), p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        mesh.SmoothNormals(0.5);
        const double w1 = Seconds(CLOCK_MONOTONIC), p1 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        (void)CvUseBlendVersion(was);
        figures[which].wall.push_back(w1 - w0);
        figures[which].processor.push_back(p1 - p0);
    };
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            round(r % 2);
            round(1 - r % 2);
        }
        benchmark::DoNotOptimize(mesh.CountBadNormals());
    }
    std::vector<double> wallRatios, processorRatios;
    for (size_t r = 0; r < figures[0].wall.size(); ++r) {
        wallRatios.push_back(figures[0].wall[r] / figures[1].wall[r]);
        processorRatios.push_back(figures[0].processor[r] / figures[1].processor[r]);
    }
    state.SetLabel(std::to_string(2 * side * side) + " triangles, ours against every corner alone");
    state.counters["ms ours"] = 1e3 * Median(figures[0].wall);
    state.counters["ms corner alone"] = 1e3 * Median(figures[1].wall);
    state.counters["ratio"] = Median(wallRatios);
    state.counters["cpu ms ours"] = 1e3 * Median(figures[0].processor);
    state.counters["cpu ms corner alone"] = 1e3 * Median(figures[1].processor);
    state.counters["cpu ratio"] = Median(processorRatios);
}
BENCHMARK(BM_MeshSmoothTorus)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
