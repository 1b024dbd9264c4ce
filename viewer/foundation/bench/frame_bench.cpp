// The engine's share of drawing a frame: a grid of about one million triangles (fixed seed) lit
// by one point light in the default mode, drawn through a driver that only counts. Prints, for
// the first frame (preparation), steady frames with a camera move (lighting again) and redrawn
// frames without a change, triangles per second and microseconds per frame.
// CORVANE_BENCH_SMALL=1 runs a small grid once.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_grid.h"
#include "null_driver.h"
#include "ox_driver.h"
#include "ox_engine.h"
#include "ox_light.h"
#include "ox_mesh.h"
#include "ox_scene.h"

namespace {

// Counts the meshes and triangles it is handed and draws nothing.
class CountingDriver final : public TestNullDriver {
public:
    const char* GetName() override { return "counting"; }
    int DrawMesh(ox_MESH*, const ox_DRAWPARAMS* p) override {
        triangles += p->count;
        return 1;
    }
    int DrawMeshClipped(ox_MESH* mesh, const ox_DRAWPARAMS* p) override { return DrawMesh(mesh, p); }
    long long triangles = 0;

private:
    ~CountingDriver() override = default;
};

struct Figure {
    double us = 0;
    long long triangles = 0;
};

template <typename Step>
Figure Measure(ox_SCENE* scene, CountingDriver* driver, int frames, Step step) {
    Figure figure;
    for (int i = 0; i < frames; ++i) {
        step(i);
        const long long before = driver->triangles;
        const auto start = std::chrono::steady_clock::now();
        scene->RenderFrame(nullptr, nullptr, 0);
        figure.us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        figure.triangles += driver->triangles - before;
    }
    figure.us /= frames;
    figure.triangles /= frames;
    return figure;
}

void Print(const char* name, const Figure& f) {
    std::printf("%-34s %10.0f us/frame %12.3g triangles/s (%lld triangles)\n", name, f.us,
                f.us > 0 ? f.triangles / (f.us * 1e-6) : 0.0, f.triangles);
}

}  // namespace

int main() {
    const int n = Small() ? 20 : 707;  // 2 n^2 triangles: 999,698 at full size
    const int frames = Small() ? 1 : 5;
    ox_SCENE* scene = ox_SCENE::Create();
    if (!scene)
        return 1;
    auto* driver = new CountingDriver;
    scene->SetDriver(driver);
    ox_MESH* mesh = scene->CreateMesh();
    FillJitteredGrid(mesh, n, false, -n / 2.0f);
    ox_LIGHT* light = scene->CreateLight();
    light->position = {0, 0, static_cast<float>(n)};
    light->OnChanged(0);
    ox_CAMERA* camera = scene->CreateCamera();
    camera->MakeActive();
    const ox_VECTOR eye = {0, 0, 1.5f * n}, target = {0, 0, 0};
    camera->SetEye(&eye, 1);
    camera->SetTargetPoint(&target, 1);
    scene->SetViewportSize(800, 600, 1);

    Print("first frame (preparation)", Measure(scene, driver, 1, [](int) {}));
    Print("camera move (lighting again)", Measure(scene, driver, frames, [&](int i) {
              const ox_VECTOR moved = {static_cast<float>(i + 1), 0, 1.5f * n};
              camera->SetEye(&moved, 1);
              scene->Invalidate(6);
          }));
    Print("redraw without change", Measure(scene, driver, frames, [&](int) { scene->Invalidate(2); }));
    scene->Release();
    return 0;
}
