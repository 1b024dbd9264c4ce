// Saves, through the engine, a dotXSI key save of 200 nulls each keyed at every one of 3,000 frames
// (20 nulls and 100 frames when CORVANE_BENCH_SMALL is set), turned by angles about x, y and z
// (curves the file plays as the scene does, written as they are) and by angles in LightWave's order
// (bank, pitch, heading: the save checks every model's curves against the motion the scene plays);
// then 200 cameras, each on a null of its own, aimed at a null moving over the 3,000 frames (each
// keyed anew from the look it plays).
// Each round is a process of its own that builds the scene untimed and times one save in processor
// time. Given another build's plug-ins (--base <folder> holding its Xsifmt.oxd and oxext.oxd), the
// rounds alternate between ours and theirs and the summary prints both medians beside their ratio
// (the goal: ours at most 1.5 x theirs).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_rounds.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

constexpr float kRate = 30;
constexpr double kGoal = 1.5;
constexpr char kPluginsVariable[] = "CORVANE_KEY_SAVE_PLUGINS";
constexpr char kOrderVariable[] = "CORVANE_KEY_SAVE_ORDER";
// The orders of the angles of the keys: about x, then y, then z; bank, pitch and heading.
// The scene of aimed cameras instead of keyed nulls.
constexpr int kAimedCameras = -1;
constexpr struct {
    const char* what;
    int order;
} kOrders[] = {{"nulls, angles about x, y and z", kOxEulerXYZ},
               {"nulls, angles in LightWave's order", 0x12},
               {"aimed cameras", kAimedCameras}};

int Nulls() { return Small() ? 20 : 200; }
int Frames() { return Small() ? 100 : 3000; }

// Nulls moving and turning along curves, keyed at every frame: linear keys at whole frames, their
// angles in the order given.
ox_SCENE* KeyedScene(int order) {
    ox_SCENE* scene = ox_SCENE::Create();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    for (int n = 0; n < Nulls(); ++n) {
        ox_DUMMY* dummy = scene->CreateDummy();
        dummy->SetName(("null" + std::to_string(n)).c_str());
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(dummy);
        for (int f = 0; f < Frames(); ++f) {
            const float time = static_cast<float>(f) / kRate;
            const float phase = 0.01f * static_cast<float>(f) + 0.1f * static_cast<float>(n);
            const ox_VECTOR at = {std::sin(phase) * 5, std::cos(phase) * 3, 0.001f * static_cast<float>(f)};
            track->AddPositionKey(time)->SetValue(&at);
            const ox_VECTOR angles = {0.2f * std::sin(phase), 0, phase};
            track->AddRotationKey(time)->SetEulerOrdered(&angles, order);
        }
    }
    animation->Prepare(0);
    scene->Commit(0);
    return scene;
}

// Cameras, each on a null of its own that moves once, aimed at a null that moves over every frame.
ox_SCENE* AimedScene() {
    ox_SCENE* scene = ox_SCENE::Create();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    const float last = static_cast<float>(Frames() - 1) / kRate;
    ox_DUMMY* mover = scene->CreateDummy();
    mover->SetName("mover");
    ox_NODE_ANIMATION* moving = animation->GetNodeAnimation(mover);
    const ox_VECTOR from = {-1000, 20, 0}, to = {1000, 20, 5};
    moving->AddPositionKey(0)->SetValue(&from);
    moving->AddPositionKey(last)->SetValue(&to);
    for (int n = 0; n < Nulls(); ++n) {
        ox_DUMMY* holder = scene->CreateDummy();
        holder->SetName(("holder" + std::to_string(n)).c_str());
        ox_MATRIX at;
        at.SetIdentity();
        at.m[3][0] = static_cast<float>(n);
        holder->SetMatrix(&at);
        ox_NODE_ANIMATION* held = animation->GetNodeAnimation(holder);
        const ox_VECTOR start = {static_cast<float>(n), 0, 0}, end = {static_cast<float>(n), 1, 0};
        held->AddPositionKey(0)->SetValue(&start);
        held->AddPositionKey(1)->SetValue(&end);
        ox_CAMERA* camera = scene->CreateCamera();
        camera->SetName(("cam" + std::to_string(n)).c_str());
        const ox_VECTOR eye = {0, 0, 0}, aim = {0, 1, 0}, up = {0, 0, 1};
        camera->SetEye(&eye, 1);
        camera->SetTargetPoint(&aim, 1);
        camera->SetUp(&up, 1);
        at.m[3][1] = -10;
        at.m[3][2] = 1;
        camera->SetMatrix(&at);
        camera->SetParent(holder);
        camera->SetTargetNode(mover);
    }
    animation->Prepare(0);
    scene->Commit(0);
    return scene;
}

// One round in this process: the engine with the plug-ins of the folder given (ours without),
// one save of the scene of keys in the order given timed; prints "seconds <processor seconds>".
// 1 when the save failed.
int OneRound(const char* folder, int order) {
    std::vector<BenchPlugin> plugins = {kOxextPlugin, kXsifmtPlugin};
    if (folder && *folder)
        plugins = {{std::string(folder) + "/oxext.oxd", "oxext.oxd"}, {std::string(folder) + "/Xsifmt.oxd", "Xsifmt.oxd"}};
    BenchEngine& engine = TheBenchEngine("xsi-key-save-bench", plugins, "Software\\Corvane Ltd\\XsiKeySaveBench");
    if (!engine.api) {
        std::printf("no engine\n");
        return 1;
    }
    engine.api->SetOptionInt(&kXsiTypeId, "anim\\enable", 1);
    engine.api->SetOptionInt(&kXsiTypeId, "anim\\sampleanimation", 0);
    engine.api->SetOptionInt(&kXsiTypeId, "anim\\samplerate", 1);
    ox_SCENE* scene = order == kAimedCameras ? AimedScene() : KeyedScene(order);
    SideClock clock;
    const bool saved = SaveThroughEngine(clock, scene, kXsiTypeId, engine.folder + "/keys.xsi");
    scene->Release();
    StopBenchEngine(engine.folder);
    if (!saved) {
        std::printf("the save failed\n");
        return 1;
    }
    std::printf("seconds %.6f\n", clock.Processor());
    return 0;
}

// One round in a process of its own, with the plug-ins of folder (ours when empty) and keys in the
// order given: its seconds, or a negative number when it failed.
double RoundApart(const std::string& self, const std::string& folder, int order) {
    const std::string command = std::string(kPluginsVariable) + "='" + folder + "' " + kOrderVariable + "=" +
                                std::to_string(order) + " '" + self + "' --round";
    return SecondsOfRound(command);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--round") == 0) {
        const char* order = std::getenv(kOrderVariable);
        return OneRound(std::getenv(kPluginsVariable), order ? std::atoi(order) : kOxEulerXYZ);
    }
    std::string base;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--base") == 0)
            base = argv[i + 1];
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    self[length] = 0;
    const int rounds = Small() ? 1 : 7;
    for (const auto& [what, order] : kOrders) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            // The side that goes first changes every round.
            for (const bool first : {true, false}) {
                const bool oursNow = (r % 2 == 0) == first;
                if (!oursNow && base.empty())
                    continue;
                const double seconds = RoundApart(self, oursNow ? "" : base, order);
                if (seconds < 0) {
                    std::printf("a save failed (%s)\n", oursNow ? "ours" : base.c_str());
                    return 1;
                }
                (oursNow ? ours : theirs).push_back(seconds);
            }
        }
        std::printf("dotXSI key save of %d %s over %d frames, median of %d rounds in processor time: ours %.3f s",
                    Nulls(), what, Frames(), rounds, Median(ours));
        if (!theirs.empty())
            std::printf(", the build in %s %.3f s, ours / theirs %.2f (goal <= %.1f)", base.c_str(), Median(theirs),
                        Median(ours) / Median(theirs), kGoal);
        std::printf("\n");
    }
    return 0;
}
