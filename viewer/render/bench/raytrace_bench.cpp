// Ray tracer throughput on two generated scenes (fixed seed) seen by one camera at 1024 x 768: a
// field of 100,000 sphere triangles and a 1,000,000-triangle height grid. For each it prints the
// preparation time and its steps, primary rays per second (one ray per pixel through its centre,
// nearest hit only) without and with the preparation counted in, the build of the structure that
// secondary rays walk (made by the first of them) and the same rays through it, and the whole render
// with shading and shadows. Wall time and processor time (every thread of the process) are printed
// side by side, with the threads each side used. When Embree 3 is there, it builds the same world
// triangles and casts the same rays with rtcIntersect1, once on one thread and once on as many
// threads as our preparation uses: its rays per second without and with its build are printed
// beside ours, with the ratios. Both sides run one untimed round first (our meshes are then made to
// prepare again from nothing). CORVANE_BENCH_SMALL=1 runs small scenes once.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ox_camera.h"
#include "ox_engine.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_pictures.h"
#include "ox_raytable.h"
#include "ox_raytracer.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "processor_time.h"

#ifdef CORVANE_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include "bench_timing.h"

namespace {

using oxbench::Seconds;
using oxbench::Small;

// One mesh of triangles over the given vertices.
void AddMesh(ox_SCENE* scene, const std::vector<ox_VECTOR>& vertices, const std::vector<int>& triangles) {
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetVertexCount(static_cast<int>(vertices.size()), 0);
    std::copy(vertices.begin(), vertices.end(), mesh->vertices);
    const int faces = static_cast<int>(triangles.size() / 3);
    mesh->SetFaceCount(faces, 3, 0);
    for (int f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->faces[f][k] = triangles[3 * static_cast<size_t>(f) + k];
    MATERIAL3D* m = scene->CreateMaterial();
    m->diffuse = {0.8f, 0.6f, 0.4f};
    mesh->material = m;
}

// Spheres of 4 n (n - 1) triangles at random places in front of the camera.
void SphereField(ox_SCENE* scene, int triangles) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0, 1);
    const int n = 10;  // 360 triangles a sphere
    const int perSphere = 4 * n * (n - 1);
    for (int s = 0; s < triangles / perSphere; ++s) {
        const ox_VECTOR c = {unit(rng) * 40 - 20, unit(rng) * 30 - 15, -20 - unit(rng) * 40};
        const float r = 0.4f + unit(rng);
        std::vector<ox_VECTOR> v;
        std::vector<int> t;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j < 2 * n; ++j) {
                const float theta = 3.14159265f * i / n, phi = 3.14159265f * j / n;
                v.push_back({c.x + r * std::sin(theta) * std::cos(phi), c.y + r * std::cos(theta),
                             c.z + r * std::sin(theta) * std::sin(phi)});
            }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < 2 * n; ++j) {
                const int a = i * 2 * n + j, b = i * 2 * n + (j + 1) % (2 * n), c2 = a + 2 * n, d = b + 2 * n;
                if (i > 0)
                    t.insert(t.end(), {a, b, c2});
                if (i < n - 1)
                    t.insert(t.end(), {b, d, c2});
            }
        AddMesh(scene, v, t);
    }
}

// A wavy grid of side x side quads (two triangles each) below and ahead of the camera.
void HeightGrid(ox_SCENE* scene, int triangles) {
    const int side = static_cast<int>(std::sqrt(triangles / 2.0));
    std::vector<ox_VECTOR> v;
    std::vector<int> t;
    for (int i = 0; i <= side; ++i)
        for (int j = 0; j <= side; ++j) {
            const float x = 60.0f * j / side - 30, z = -5 - 60.0f * i / side;
            v.push_back({x, -6 + std::sin(x * 0.7f) * std::cos(z * 0.5f), z});
        }
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const int a = i * (side + 1) + j, b = a + 1, c = a + side + 1, d = c + 1;
            t.insert(t.end(), {a, b, c, b, d, c});
        }
    AddMesh(scene, v, t);
}

// Wall and processor seconds of a stretch of work.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double processor = ProcessorSeconds();
    [[nodiscard]] double Wall() const { return Seconds(wall); }
    [[nodiscard]] double Processor() const { return ProcessorSeconds() - processor; }
};

struct Figures {
    double prepare = 0, prepareProcessor = 0, cells = 0, primaryRate = 0, shadedRate = 0;
    long hits = 0;
    double spatial = 0, spatialProcessor = 0;  // the structure of the secondary rays, made by the first
    double secondaryRate = 0;
    long secondaryHits = 0;
};

// The camera rays again, through the spatial structure that every shadow, reflection and
// refraction ray walks (no screen-cell candidates): best of three. The first ray makes the
// structure; its build is timed apart.
void TimeSecondary(const TRayTracer& tracer, const std::vector<float>& rays, Figures* f) {
    const Clock build;
    const TRaySpatial* spatial = tracer.Spatial();
    f->spatial = build.Wall();
    f->spatialProcessor = build.Processor();
    if (!spatial || rays.empty())
        return;
    long hits = 0;
    const double best = oxbench::Best(Small() ? 1 : 3, [&] {
        hits = 0;
        for (size_t i = 0; i + 6 <= rays.size(); i += 6) {
            TRay ray;
            ray.origin = {rays[i], rays[i + 1], rays[i + 2]};
            ray.direction = {rays[i + 3], rays[i + 4], rays[i + 5]};
            hits += spatial->FindNearest(ray) != nullptr;
        }
    });
    f->secondaryRate = double(rays.size() / 6) / best;
    f->secondaryHits = hits;
}

// Drops what the meshes prepared, so that the next preparation starts from nothing.
void Unprepare(ox_SCENE* scene) {
    ox_PTRLIST* meshes = scene->Meshes();
    for (int i = 0; i < meshes->Count(); ++i)
        static_cast<ox_MESH*>(meshes->Get(i))->ClearValid(kOxMeshTriangles);
}

Figures RunTracer(ox_SCENE* scene, int w, int h, std::vector<float>* rays) {
    Figures f;
    SettingsWriteInt("Render\\VistaraRay", "AA", 0);
    SettingsWriteInt("Render\\VistaraRay", "Shadows", 0);
    {
        std::unique_ptr<TPicture, void (*)(TPicture*)> picture(OxNewPictureSized(w, h, false),
                                                               [](TPicture* p) { p->Release(); });
        // The warm-up round: what the first preparation in a process pays once, ours as Embree's.
        // Shown, but not in the ratios.
        {
            TRayTracer warm(scene, picture.get(), 0);
            const Clock first;
            warm.Prepare();
            std::printf("  the process's first preparation (warm-up): %.3f s wall, %.3f s processor\n", first.Wall(),
                        first.Processor());
            (void)warm.Spatial();
        }
        Unprepare(scene);
        TRayTracer tracer(scene, picture.get(), 0);
        const Clock prepare;
        tracer.Prepare();
        f.prepare = prepare.Wall();
        f.prepareProcessor = prepare.Processor();
        if (rays)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    TRay ray;
                    tracer.CameraRay(x + 0.5f, y + 0.5f, &ray);
                    rays->insert(rays->end(), {ray.origin.x, ray.origin.y, ray.origin.z, ray.direction.x,
                                               ray.direction.y, ray.direction.z});
                }
        const auto start = std::chrono::steady_clock::now();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                TRay ray;
                tracer.CameraRay(x + 0.5f, y + 0.5f, &ray);
                ray.candidates = tracer.Cell(x, y);
                if (ray.candidates && tracer.FindNearestFromEye(ray))
                    ++f.hits;
            }
        f.primaryRate = double(w) * h / Seconds(start);
        long long candidates = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (const TRayCandidate* c = tracer.Cell(x, y); c; c = c->next)
                    ++candidates;
        std::printf("  %.1f candidates a ray\n", double(candidates) / (double(w) * h));
        const TRayPrepareTimes t = tracer.PrepareTimes();
        f.cells = t.cells;
        std::printf("  triangles %d, prepared in %.3f s wall, %.3f s processor (%d threads)\n", tracer.TriangleCount(),
                    f.prepare, f.prepareProcessor, OxRayParts(SIZE_MAX, 1));
        std::printf("  prepare steps: meshes %.3f s, triangles %.3f s, cells %.3f s\n", t.meshes, t.triangles, t.cells);
        if (rays)
            TimeSecondary(tracer, *rays, &f);
        std::printf("  structure of the secondary rays, made by the first of them: %.3f s wall, %.3f s processor "
                    "(one thread); memory of the render %.1f MB\n",
                    f.spatial, f.spatialProcessor, tracer.Memory() / 1048576.0);
    }
    SettingsWriteInt("Render\\VistaraRay", "Shadows", 1);
    std::unique_ptr<TPicture, void (*)(TPicture*)> picture(OxNewPictureSized(w, h, false),
                                                           [](TPicture* p) { p->Release(); });
    TRayTracer tracer(scene, picture.get(), 0);
    const Clock shaded;
    tracer.Render();
    f.shadedRate = double(w) * h / shaded.Wall();
    std::printf("  shaded render with shadows: %.2f s wall, %.2f s processor (%lld shadow rays)\n", shaded.Wall(),
                shaded.Processor(), static_cast<long long>(tracer.Counters().shadow));
    return f;
}

#ifdef CORVANE_HAVE_EMBREE
struct EmbreeFigures {
    double build = 0, buildProcessor = 0, rate = 0;
    long hits = 0;
};

// Embree on the same world triangles and rays with a device of the threads given: an untimed
// round first, then its build (wall and processor seconds) and rays per second; hits counted.
EmbreeFigures RunEmbree(ox_SCENE* scene, const std::vector<float>& rays, int threads) {
    EmbreeFigures e;
    const std::string config = "threads=" + std::to_string(threads);
    RTCDevice device = rtcNewDevice(config.c_str());
    std::vector<float> positions;
    std::vector<unsigned> indices;
    ox_PTRLIST* meshes = scene->Meshes();
    for (int i = 0; i < meshes->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Get(i));
        const unsigned base = static_cast<unsigned>(positions.size() / 3);
        for (int v = 0; v < mesh->vertexCount; ++v) {
            ox_VECTOR w;
            mesh->Matrix().TransformPoint(&w, mesh->vertices[v]);
            positions.insert(positions.end(), {w.x, w.y, w.z});
        }
        for (int f = 0; f < mesh->faceCount; ++f)
            for (int k = 0; k < 3; ++k)
                indices.push_back(base + static_cast<unsigned>(mesh->faces[f][k]));
    }
    auto build = [&] {
        RTCScene rtc = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions.data(), 0,
                                   3 * sizeof(float), positions.size() / 3);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                                   3 * sizeof(unsigned), indices.size() / 3);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(rtc, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(rtc);
        return rtc;
    };
    auto cast = [&](RTCScene rtc) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        long hits = 0;
        for (size_t i = 0; i + 6 <= rays.size(); i += 6) {
            RTCRayHit rh = {};
            rh.ray.org_x = rays[i], rh.ray.org_y = rays[i + 1], rh.ray.org_z = rays[i + 2];
            rh.ray.dir_x = rays[i + 3], rh.ray.dir_y = rays[i + 4], rh.ray.dir_z = rays[i + 5];
            rh.ray.tnear = 0;
            rh.ray.tfar = 1e30f;
            rh.ray.mask = ~0u;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(rtc, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        return hits;
    };
    RTCScene warm = build();
    cast(warm);
    rtcReleaseScene(warm);
    const Clock timed;
    RTCScene rtc = build();
    e.build = timed.Wall();
    e.buildProcessor = timed.Processor();
    const auto start = std::chrono::steady_clock::now();
    e.hits = cast(rtc);
    e.rate = double(rays.size() / 6) / Seconds(start);
    rtcReleaseScene(rtc);
    rtcReleaseDevice(device);
    return e;
}
#endif

void Run(const char* name, void (*make)(ox_SCENE*, int), int triangles, int w, int h) {
    ox_SCENE* scene = ox_SCENE::Create();
    scene->MakePrivateSettings();
    scene->MutableSettings().ground = 0;
    ox_CAMERA* camera = scene->CreateCamera();
    camera->MakeActive();
    scene->SetViewportSize(w, h, 1);
    make(scene, triangles);
    ox_LIGHT* light = scene->CreateLight();
    light->position = {10, 30, 10};
    light->OnChanged(0);
    std::printf("%s, %d x %d:\n", name, w, h);
    std::vector<float> rays;
    const Figures f = RunTracer(scene, w, h, &rays);
    const double count = double(w) * h;
    // Rays per second when the preparation is counted in: the rays over preparation plus casting.
    auto withBuild = [count](double build, double rate) { return count / (build + count / rate); };
    const double oursWithBuild = withBuild(f.prepare, f.primaryRate);
    std::printf("  primary rays (one thread): %.2f M/s (%ld hits), %.2f M/s with the preparation; shaded with "
                "shadows: %.2f M pixels/s\n",
                f.primaryRate / 1e6, f.hits, oursWithBuild / 1e6, f.shadedRate / 1e6);
    std::printf("  the same rays through the structure of the secondary rays (one thread): %.2f M/s (%ld hits)\n",
                f.secondaryRate / 1e6, f.secondaryHits);
#ifdef CORVANE_HAVE_EMBREE
    const int threads = OxRayParts(SIZE_MAX, 1);
    const EmbreeFigures one = RunEmbree(scene, rays, 1), all = RunEmbree(scene, rays, threads);
    for (const auto& [e, n] : {std::pair{one, 1}, std::pair{all, threads}})
        std::printf("  Embree 3, %d thread%s: build %.3f s wall, %.3f s processor; primary rays %.2f M/s (%ld hits), "
                    "%.2f M/s with its build\n",
                    n, n == 1 ? "" : "s", e.build, e.buildProcessor, e.rate / 1e6, e.hits,
                    withBuild(e.build, e.rate) / 1e6);
    std::printf("  ratio of primary rays: %.2f x Embree (goal 0.3)\n", f.primaryRate / one.rate);
    std::printf("  ratio with both builds counted: %.2f x Embree on one thread (goal 0.5), %.2f x Embree on %d threads\n",
                oursWithBuild / withBuild(one.build, one.rate), oursWithBuild / withBuild(all.build, all.rate), threads);
    std::printf("  the same with our secondary structure counted too: %.2f x Embree on one thread, %.2f x on %d threads\n",
                withBuild(f.prepare + f.spatial, f.primaryRate) / withBuild(one.build, one.rate),
                withBuild(f.prepare + f.spatial, f.primaryRate) / withBuild(all.build, all.rate), threads);
    std::printf("  candidate lists %.2f x Embree's one-thread build time (goal 1 at most); whole preparation %.2f x\n",
                f.cells / one.build, f.prepare / one.build);
    std::printf("  ratio of secondary rays: %.2f x Embree (goal 0.3)\n", f.secondaryRate / one.rate);
#endif
    scene->Release();
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec) / ("raytrace_bench_" + std::to_string(getpid()));
    fs::create_directories(dir, ec);
    setenv("CORVANE_REGISTRY_FILE", (dir / "registry").c_str(), 1);
    OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\RayBench");
    OxSetMainThread();
    const bool small = Small();
    const int w = small ? 128 : 1024, h = small ? 96 : 768;
    Run("field of spheres", SphereField, small ? 5000 : 100000, w, h);
    Run("height grid", HeightGrid, small ? 20000 : 1000000, w, h);
    fs::remove_all(dir, ec);
    return 0;
}
