// The cost of dotXSI saves of deep chains: spot lights, cameras and nulls each nested in the one
// before, every one moving and turning along its keys (the lights and cameras aimed at a null that
// moves), at depths 25 to 800; and the same items side by side (a flat scene of the same items and
// keys). A save's work should be the scene's items times its sampled frames, whatever the depth:
// the processor time of a key save and of a sampled save per item at each depth, the growth per
// doubling of the depth (goal at most 2.3 from 100 to 800, where a save quadratic in the depth reads
// 4) and the depth-800 chain beside the flat scene (goal within 3 x). Medians of 3 rounds;
// CORVANE_BENCH_SMALL=1 runs depths 25 and 50 once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "ox_animation.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

constexpr float kRate = 30;
constexpr int kLastFrame = 60;
constexpr double kGrowthGoal = 2.3;
constexpr double kFlatGoal = 3;

enum class Kind { kSpot, kCamera, kNull };
constexpr struct {
    const char* what;
    Kind kind;
} kKinds[] = {{"spot lights", Kind::kSpot}, {"cameras", Kind::kCamera}, {"nulls", Kind::kNull}};

BenchEngine& Engine() {
    return TheBenchEngine("xsi-chain-save-bench", {kOxextPlugin, kXsifmtPlugin}, "Software\\Corvane Ltd\\XsiChainBench");
}

ox_MATRIX Placed(float x, float y, float z) {
    ox_MATRIX m;
    m.SetIdentity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// n items of the kind, each nested in the one before (chain) or all at the top, each keyed at
// three frames: a step along x and a turn about z and x; lights and cameras aimed at a moving null.
ox_SCENE* Scene(Kind kind, int n, bool chain) {
    ox_SCENE* scene = ox_SCENE::Create();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    ox_DUMMY* goal = scene->CreateDummy();
    goal->SetName("goal");
    const ox_MATRIX goalAt = Placed(3, 40, 5);
    goal->SetMatrix(&goalAt);
    ox_NODE_ANIMATION* goalTrack = animation->GetNodeAnimation(goal);
    for (const float x : {3.0f, -7.0f}) {
        const ox_VECTOR at = {x, 40, 5};
        goalTrack->AddPositionKey(x > 0 ? 0.0f : kLastFrame / kRate)->SetValue(&at);
    }
    ox_NODE* above = nullptr;
    for (int i = 0; i < n; ++i) {
        ox_NODE* node = nullptr;
        const std::string name = "item" + std::to_string(i);
        switch (kind) {
        case Kind::kSpot: {
            ox_LIGHT* light = scene->CreateLight();
            light->kind = kOxLightSpot;
            light->colour = {1, 1, 1};
            light->position = {0, 0, 0};
            light->direction = {0, 0, -1};
            light->inner = 0.3f;
            light->outer = 0.5f;
            light->target = goal;
            node = light;
            break;
        }
        case Kind::kCamera: {
            ox_CAMERA* camera = scene->CreateCamera();
            const ox_VECTOR eye = {0, 0, 0}, aim = {0, 0, -1}, up = {0, 1, 0};
            camera->SetEye(&eye, 1);
            camera->SetTargetPoint(&aim, 1);
            camera->SetUp(&up, 1);
            camera->SetTargetNode(goal);
            node = camera;
            break;
        }
        case Kind::kNull: node = scene->CreateDummy(); break;
        }
        node->SetName(name.c_str());
        const float x = chain ? static_cast<float>(i + 1) * 0.1f : static_cast<float>(i % 40);
        const ox_MATRIX world = Placed(x, 0, chain ? 0.0f : static_cast<float>(i / 40));
        node->SetMatrix(&world);
        if (chain)
            node->SetParent(above);
        node->OnChanged(0);
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(node);
        const float local = chain && above ? 0.1f : x;
        const float row = chain ? 0.0f : static_cast<float>(i / 40);
        for (int k = 0; k < 3; ++k) {
            const float time = static_cast<float>(k * kLastFrame / 2) / kRate;
            const ox_VECTOR at = {local + 0.02f * static_cast<float>(k), 0.01f * static_cast<float>(k), row};
            track->AddPositionKey(time)->SetValue(&at);
            const ox_VECTOR angles = {0.002f * static_cast<float>(k * ((i % 3) - 1)), 0,
                                      0.003f * static_cast<float>(k * ((i % 5) - 2))};
            track->AddRotationKey(time)->SetEulerOrdered(&angles, kOxEulerXYZ);
        }
        above = node;
    }
    animation->Prepare(0);
    scene->Commit(0);
    return scene;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median processor time of a save of the scene (keys or samples).
double SaveSeconds(Kind kind, int n, bool chain, bool sampled) {
    Engine().api->SetOptionInt(&kXsiTypeId, "anim\\sampleanimation", sampled ? 1 : 0);
    std::vector<double> seconds;
    for (int round = 0; round < (Small() ? 1 : 3); ++round) {
        ox_SCENE* scene = Scene(kind, n, chain);
        SideClock clock;
        if (!SaveThroughEngine(clock, scene, kXsiTypeId, Engine().folder + "/chain.xsi")) {
            std::fprintf(stderr, "xsi_chain_save_bench: a save failed\n");
            std::exit(1);
        }
        scene->Release();
        seconds.push_back(clock.Processor());
    }
    return Median(seconds);
}

}  // namespace

int main() {
    OX_API* api = Engine().api;
    if (!api) {
        std::fprintf(stderr, "xsi_chain_save_bench: no engine with the dotXSI plug-in\n");
        return 1;
    }
    api->SetOptionInt(&kXsiTypeId, "anim\\enable", 1);
    api->SetOptionInt(&kXsiTypeId, "anim\\samplerate", 1);
    const std::vector<int> depths = Small() ? std::vector<int>{25, 50} : std::vector<int>{25, 50, 100, 200, 400, 800};
    std::printf("dotXSI saves of chains (%d frames at %.0f a second), processor time per item, medians of %d\n",
                kLastFrame + 1, static_cast<double>(kRate), Small() ? 1 : 3);
    for (const auto& [what, kind] : kKinds)
        for (const bool sampled : {false, true}) {
            std::printf("%s, %s save:\n", what, sampled ? "sampled" : "key");
            double before = 0, worst = 0;
            for (const int depth : depths) {
                const double seconds = SaveSeconds(kind, depth, true, sampled);
                const double growth = before > 0 ? seconds / before : 0;
                if (depth > 100)
                    worst = std::max(worst, growth);
                std::printf("  depth %4d: %8.3f s, %8.1f us an item", depth, seconds, 1e6 * seconds / depth);
                if (growth > 0)
                    std::printf(", x%.2f for the doubling", growth);
                std::printf("\n");
                before = seconds;
            }
            const int deepest = depths.back();
            const double flat = SaveSeconds(kind, deepest, false, sampled);
            std::printf("  growth per doubling from 100 at most %.2f (goal <= %.1f); %d side by side %.3f s, the "
                        "chain / flat %.2f (goal <= %.0f)\n",
                        worst, kGrowthGoal, deepest, flat, before / std::max(flat, 1e-9), kFlatGoal);
        }
    StopBenchEngine(Engine().folder);
    return 0;
}
