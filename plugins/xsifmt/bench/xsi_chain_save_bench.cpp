// The cost of dotXSI saves of deep chains: spot lights, cameras and nulls each nested in the one
// before, every one moving and turning along its keys (the lights and cameras aimed at a null that
// moves), at depths 100 to 1600 over 30, 60, 400 and 2,000 frames; and the same items side by side
// (a flat scene of the same items and keys). A save's work should be the scene's items times its
// sampled frames, whatever the depth: the processor time of a key save and of a sampled save per
// item at each depth and frame count, the growth per doubling of the depth and of the frames
// (goals: geometric mean at most 2.3, no single doubling above 2.6, where a save that walks a chain
// again for each item reads about 4 a doubling of the depth once the items times the frames pass
// what its tables keep) and the depth-1600 chain beside the flat scene (goal within 3 x). A sampled
// save writes every item at every frame: its chains stop at a million item frames. Medians of 3
// rounds up to depth 200 and 60 frames, one round past them; a frame count's row stops after a
// save of more than a minute. CORVANE_BENCH_SMALL=1 runs depths 25 and 50 over 30 and 60 frames
// once; CORVANE_BENCH_KEEP_SAVES (a folder) keeps a copy of every file saved.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_rounds.h"
#include "ox_animation.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

constexpr float kRate = 30;
constexpr double kGrowthGoal = 2.3;
constexpr double kDoublingGoal = 2.6;
constexpr double kFlatGoal = 3;
constexpr double kGiveUp = 60;                  // seconds of one save, past which a frame count's row stops
constexpr long long kMostSampled = 1000000;     // item frames of a sampled save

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
// three frames from 0 to lastFrame: a step along x and a turn about z and x; lights and cameras
// aimed at a moving null.
ox_SCENE* Scene(Kind kind, int n, bool chain, int lastFrame) {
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
        goalTrack->AddPositionKey(x > 0 ? 0.0f : static_cast<float>(lastFrame) / kRate)->SetValue(&at);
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
            const float time = static_cast<float>(k * lastFrame / 2) / kRate;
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

// The median processor time of a save of the scene (keys or samples).
double SaveSeconds(Kind kind, int n, bool chain, bool sampled, int lastFrame) {
    Engine().api->SetOptionInt(&kXsiTypeId, "anim\\sampleanimation", sampled ? 1 : 0);
    std::vector<double> seconds;
    for (int round = 0; round < (Small() || n > 200 || lastFrame > 60 ? 1 : 3); ++round) {
        ox_SCENE* scene = Scene(kind, n, chain, lastFrame);
        SideClock clock;
        if (!SaveThroughEngine(clock, scene, kXsiTypeId, Engine().folder + "/chain.xsi")) {
            std::fprintf(stderr, "xsi_chain_save_bench: a save failed\n");
            std::exit(1);
        }
        scene->Release();
        seconds.push_back(clock.Processor());
        // CORVANE_BENCH_KEEP_SAVES: a folder that keeps a copy of each file written, named by what
        // was saved (to compare the bytes two builds write).
        if (const char* keep = std::getenv("CORVANE_BENCH_KEEP_SAVES")) {
            const std::string name = std::to_string(static_cast<int>(kind)) + (sampled ? "-samples" : "-keys") +
                                     (chain ? "-chain-" : "-flat-") + std::to_string(n) + "x" +
                                     std::to_string(lastFrame) + ".xsi";
            std::error_code ec;
            std::filesystem::copy_file(Engine().folder + "/chain.xsi", std::string(keep) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
    }
    return Median(seconds);
}

// Whether the row (kind x 2, plus 1 for samples) is asked for: CORVANE_BENCH_CHAIN_ROWS lists the
// row numbers (0 to 5) to run, all where it is unset.
bool RowAsked(int row) {
    const char* rows = std::getenv("CORVANE_BENCH_CHAIN_ROWS");
    if (!rows)
        return true;
    for (const char* c = rows; *c; ++c)
        if (*c - '0' == row)
            return true;
    return false;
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
    const std::vector<int> depths = SizesAsked("CORVANE_BENCH_CHAIN_DEPTHS", Small() ? std::vector<int>{25, 50}
                                                                                : std::vector<int>{100, 200, 400, 800, 1600});
    const std::vector<int> lastFrames = SizesAsked("CORVANE_BENCH_CHAIN_FRAMES", Small() ? std::vector<int>{30, 60}
                                                                                      : std::vector<int>{30, 60, 400, 2000});
    const int deepest = depths.back();
    std::printf("dotXSI saves of chains (%.0f frames a second), processor time per item at each depth, a row for each "
                "frame count, with the growth for the doubling of the depth (and in brackets per doubling of the "
                "frames, from the row above)\n",
                static_cast<double>(kRate));
    int row = -1;
    for (const auto& [what, kind] : kKinds)
        for (const bool sampled : {false, true}) {
            if (!RowAsked(++row))
                continue;
            std::printf("%s, %s save:\n", what, sampled ? "sampled" : "key");
            Doublings byDepth, byFrames;
            std::vector<double> above(depths.size(), 0);  // the row of the frames before
            std::vector<double> deep(lastFrames.size(), 0);
            for (size_t f = 0; f < lastFrames.size(); ++f) {
                const int lastFrame = lastFrames[f];
                std::printf("  %4d frames:", lastFrame + 1);
                double before = 0;
                std::vector<double> times(depths.size(), 0);
                for (size_t d = 0; d < depths.size(); ++d) {
                    const int depth = depths[d];
                    if (sampled && static_cast<long long>(depth) * (lastFrame + 1) > kMostSampled)
                        break;
                    const double seconds = SaveSeconds(kind, depth, true, sampled, lastFrame);
                    times[d] = seconds;
                    std::printf("  %d: %.1f us", depth, 1e6 * seconds / depth);
                    if (before > 0)
                        std::printf(" x%.2f", byDepth.Add(seconds, before, 2));
                    if (f > 0 && above[d] > 0)
                        std::printf(" (x%.2f)", byFrames.Add(seconds, above[d],
                                                             static_cast<double>(lastFrame + 1) / (lastFrames[f - 1] + 1)));
                    std::fflush(stdout);
                    before = seconds;
                    if (depth == deepest)
                        deep[f] = seconds;
                    if (seconds > kGiveUp && depth != deepest) {
                        std::printf("  (stopped)");
                        break;
                    }
                }
                above = times;
                std::printf("\n");
            }
            std::printf("  per doubling of the depth x%.2f (worst x%.2f), of the frames x%.2f (worst x%.2f); goals <= "
                        "%.1f, each <= %.1f\n",
                        byDepth.Mean(), byDepth.worst, byFrames.Mean(), byFrames.worst, kGrowthGoal, kDoublingGoal);
            for (size_t f = 0; f < lastFrames.size(); ++f) {
                if (!(deep[f] > 0))
                    continue;
                const double flat = SaveSeconds(kind, deepest, false, sampled, lastFrames[f]);
                std::printf("  depth %d over %d frames: chain %.3f s, side by side %.3f s: x%.2f (goal <= %.0f)\n",
                            deepest, lastFrames[f] + 1, deep[f], flat, deep[f] / std::max(flat, 1e-9), kFlatGoal);
                std::fflush(stdout);
            }
        }
    StopBenchEngine(Engine().folder);
    return 0;
}
