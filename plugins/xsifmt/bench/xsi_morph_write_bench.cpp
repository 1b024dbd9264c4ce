// Saves, through the engine, a mesh of 16 points that blends two hidden targets (the pairs a
// LightWave morph envelope becomes: the base's copy at 1 - v, the target at v) over 8,000 and over
// 32,000 keys, one pair a frame (500 and 2,000 keys when CORVANE_BENCH_SMALL is set), and prints the
// best of three saves at each size beside their ratio. The writer blends the track at every key
// time: done in time proportional to the keys and the times, four times the keys take about four
// times as long (the goal: at most eight). Building the scenes is not timed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

constexpr int kSide = 4;         // the mesh: a grid of kSide x kSide points
constexpr float kRate = 30;      // one pair of keys a frame
constexpr int kGrowth = 4;       // the larger track's keys over the smaller's
constexpr double kGoal = 2.0 * kGrowth;

BenchEngine& Engine() {
    return TheBenchEngine("xsi-morph-bench", {kOxextPlugin, kXsifmtPlugin},
                          "Software\\Corvane Ltd\\XsiMorphWriteBench");
}

// A grid mesh at the height given, hidden when asked.
ox_MESH* Grid(ox_SCENE* scene, const char* name, float height, bool hidden) {
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetName(name);
    mesh->SetVertexCount(kSide * kSide, 0);
    for (int v = 0; v < kSide * kSide; ++v)
        mesh->vertices[v] = {static_cast<float>(v % kSide), static_cast<float>(v / kSide), height};
    const int cells = (kSide - 1) * (kSide - 1);
    mesh->SetFaceCount(2 * cells, 3, 0);
    for (int c = 0; c < cells; ++c) {
        const int32_t corner = c / (kSide - 1) * kSide + c % (kSide - 1);
        const int32_t triangles[6] = {corner,     corner + 1,         corner + kSide,
                                      corner + 1, corner + kSide + 1, corner + kSide};
        std::copy(triangles, triangles + 3, mesh->faces[2 * c]);
        std::copy(triangles + 3, triangles + 6, mesh->faces[2 * c + 1]);
    }
    if (hidden)
        mesh->SetProperty(100, 0);
    mesh->OnChanged(0);
    return mesh;
}

// The scene of a morph of keys keys (keys / 2 pairs), committed as a loaded scene is.
ox_SCENE* MorphScene(int keys) {
    ox_SCENE* scene = ox_SCENE::Create();
    ox_MESH* mesh = Grid(scene, "morph", 0, false);
    ox_MESH* rest = Grid(scene, "morph", 0, true);
    ox_MESH* target = Grid(scene, "target", 1, true);
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(mesh);
    for (int i = 0; i < keys / 2; ++i) {
        // Amounts from -0.5 to 1.5 and back, past both ends as LightWave's may be.
        const float v = -0.5f + 0.2f * static_cast<float>(i % 11);
        for (const auto& [to, amount] : {std::pair{rest, 1 - v}, std::pair{target, v}}) {
            ox_MORPHKEY* key = track->AddMorphKey(static_cast<float>(i) / kRate);
            track->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
            if (key) {
                key->SetTarget(to, 0);
                key->SetAmount(amount);
            }
        }
    }
    animation->Prepare(0);
    scene->Commit(0);
    return scene;
}

// The best of rounds saves of the scene, in seconds of processor time; 0 when a save failed.
double BestSave(ox_SCENE* scene, const std::string& path, int rounds, size_t* bytes) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        SideClock clock;
        if (!SaveThroughEngine(clock, scene, kXsiTypeId, path, bytes))
            return 0;
        best = r == 0 ? clock.Processor() : std::min(best, clock.Processor());
    }
    return best;
}

}  // namespace

int main(int, char**) {
    OX_API* api = Engine().api;
    if (!api) {
        std::printf("no engine\n");
        return 1;
    }
    api->SetOptionInt(&kXsiTypeId, "anim\\enable", 1);
    const int rounds = Small() ? 1 : 3;
    const int smaller = Small() ? 500 : 8000;
    const int sizes[2] = {smaller, kGrowth * smaller};
    double seconds[2] = {0, 0};
    size_t bytes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ox_SCENE* scene = MorphScene(sizes[i]);
        seconds[i] = BestSave(scene, Engine().folder + "/morph.xsi", rounds, &bytes[i]);
        scene->Release();
    }
    StopBenchEngine(Engine().folder);
    if (seconds[0] <= 0 || seconds[1] <= 0) {
        std::printf("a save failed\n");
        return 1;
    }
    std::printf("blended morph save (%d points, best of %d, processor time): %d keys %.1f ms (%.1f MB), "
                "%d keys %.1f ms (%.1f MB); x%d keys: x%.2f the time (goal <= %.0f)\n",
                kSide * kSide, rounds, sizes[0], seconds[0] * 1e3, static_cast<double>(bytes[0]) / 1e6, sizes[1],
                seconds[1] * 1e3, static_cast<double>(bytes[1]) / 1e6, kGrowth, seconds[1] / seconds[0], kGoal);
    return 0;
}
