// Growth of dotXSI scenes opened and drawn through the engine as the viewer does it:
// - a file of our own exporter holding n models, nulls side by side (8,000 and 64,000), written by
//   the engine's save and opened (the plug-in reads it, each null's model joins its null, the
//   engine commits it): time per model;
// - a file of n frames nested one in the other (10,000 and 80,000), opened untimed and shown as the
//   3D view shows it (a camera, the built-in driver), then drawn once into a 64 x 64 image: time per
//   frame.
// Processor time at both sizes and the ratio, medians of 15 runs (goal within 2, where a path
// quadratic in the models or the depth reads about 8). CORVANE_BENCH_SMALL=1 runs a tenth of the
// sizes once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_engine.h"
#include "bench_growth.h"
#include "ox_list.h"
#include "ox_camera.h"
#include "ox_objects.h"
#include "ox_render.h"
#include "ox_render_image.h"
#include "ox_scene.h"
#include "ox_zbuffer.h"
#include "xsi_module.h"

namespace {

BenchEngine& Engine() {
    return TheBenchEngine("xsi-growth-bench", {kOxextPlugin, kXsifmtPlugin}, "Software\\Corvane Ltd\\XsiGrowthBench");
}

long long Size(long long full) { return Small() ? full / 10 : full; }

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "xsi_growth_bench: %s\n", what);
    std::exit(1);
}

// Paths written once per kind and size.
std::vector<std::pair<std::string, std::string>>& Written() {
    static std::vector<std::pair<std::string, std::string>> written;
    return written;
}
const std::string* Find(const std::string& name) {
    for (const auto& [file, path] : Written())
        if (file == name)
            return &path;
    return nullptr;
}

// n nulls side by side, saved through the engine as dotXSI: each becomes a model holding its null.
const std::string& ModelsPath(long long n) {
    const std::string name = "models" + std::to_string(n) + ".xsi";
    if (const std::string* path = Find(name))
        return *path;
    ox_SCENE* scene = ox_SCENE::Create();
    for (long long i = 0; i < n; ++i) {
        ox_DUMMY* dummy = scene->CreateDummy();
        dummy->SetName(("null" + std::to_string(i)).c_str());
        ox_MATRIX m;
        m.SetIdentity();
        m.m[3][0] = static_cast<float>(i % 100);
        dummy->SetMatrix(&m);
    }
    scene->Commit(0);
    const std::string path = Engine().folder + "/" + name;
    if (!scene->SaveFileA(path.c_str(), &kXsiTypeId, 0))
        Fail("the scene of nulls was not saved");
    scene->Release();
    Written().emplace_back(name, path);
    return Written().back().second;
}

// n frames, each nested in the one before.
const std::string& NestPath(long long n) {
    const std::string name = "nest" + std::to_string(n) + ".xsi";
    if (const std::string* path = Find(name))
        return *path;
    std::string text = "xsi 0300txt 0032\n\n";
    for (long long i = 0; i < n; ++i)
        text += "Frame f" + std::to_string(i) + " {\n";
    text += std::string(static_cast<size_t>(n), '}');
    text += "\n";
    Written().emplace_back(name, WriteBenchFile(Engine().folder, name.c_str(), text).path);
    return Written().back().second;
}

ox_SCENE* Open(const std::string& path) {
    ox_SCENE* scene = Engine().api->LoadSceneA(path.c_str(), 0);
    if (!scene)
        Fail("a file did not open");
    return scene;
}

double TimedModels(long long n) {
    const std::string& path = ModelsPath(n);
    const double start = CpuSeconds();
    ox_SCENE* scene = Open(path);
    const double seconds = CpuSeconds() - start;
    int nulls = 0;
    for (int i = 0; i < scene->AllNodes()->Count(); ++i)
        nulls += static_cast<ox_NODE*>(scene->AllNodes()->Get(i))->NodeType() == kOxNodeDummy;
    if (nulls != n || scene->Meshes()->Count() != 0)
        Fail("the models did not come back as their nulls alone");
    scene->Release();
    return seconds;
}

double TimedNestRender(long long n) {
    ox_SCENE* scene = Open(NestPath(n));
    if (scene->Meshes()->Count() != n)
        Fail("the nest did not open whole");
    // Shown as the 3D view shows a scene: a camera, the viewport's size and the built-in driver.
    if (!scene->GetActiveCamera())
        scene->CreateCamera()->MakeActive();
    scene->SetViewportSize(64, 64, 1);
    auto* driver = new TZBufferDriver;
    driver->Attach(nullptr, scene);
    scene->SetDriver(driver);
    ox_RENDERREQUEST request = {};
    request.size = sizeof request;
    request.width = 64;
    request.height = 64;
    request.renderer = kOxRendererDriver;
    const double start = CpuSeconds();
    const int drawn = scene->RenderToImage(&request);
    const double seconds = CpuSeconds() - start;
    if (!drawn || !request.resultHandle)
        Fail("the nest was not drawn");
    GlobalFree(request.resultHandle);
    scene->Release();
    return seconds;
}

}  // namespace

int main() {
    if (!Engine().api)
        Fail("no engine with the dotXSI plug-in");
    OxInstallRenderToImageHooks();  // as the engine library does when it is loaded
    auto each = [](long long n) { return n; };
    std::printf("Time per item at x1 and x8 (processor time)\n");
    GrowthRow("open of a dotXSI file of models (read, join, commit)", "model", Size(8000), Size(64000), TimedModels,
              each, GrowthSummary::kMedian);
    GrowthRow("first frame of a nest of dotXSI frames (64 x 64)", "frame", Size(10000), Size(80000), TimedNestRender,
              each, GrowthSummary::kMedian);
    StopBenchEngine(Engine().folder);
    return 0;
}
