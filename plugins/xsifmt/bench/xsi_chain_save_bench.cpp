// The cost of dotXSI saves of deep chains: spot lights, cameras and nulls each nested in the one
// before, every one moving and turning along its keys (the lights and cameras aimed at a null that
// moves), at depths 100 to 1600 over 30, 60, 400 and 2,000 frames; and the same items side by side
// (a flat scene of the same items and keys). A save's work should be the scene's items times its
// sampled frames, whatever the depth: the processor time of a key save and of a sampled save per
// item at each depth and frame count, the poses it sampled (an item at a frame each) and the worlds
// it worked out, and the growths per doubling of the depth and of the frames of the time, of the
// poses sampled, of the time per pose and of the worlds per pose (goals: the time's geometric mean
// at most 2.3, no single doubling above 2.6, and in proportion to the poses sampled, where a save
// that walks a chain again for each item reads about 4 a doubling of the depth once the items times
// the frames pass what its tables keep), the file's size at each depth and the growth per doubling
// of the time per byte written (the work per key apart from the file's own growth), the growth of
// the peak resident size while saving, and the depth-1600 chain beside the flat scene and, for key
// saves, beside the flat scene keyed at every frame (goal within 3 x). A sampled save writes every
// item at every frame: its chains stop at a million item frames. Then the bad input, a chain of
// 3,000 over 2,000 frames key saved: its time and peak resident growth. The saves go through the
// plug-in's writer linked into the bench (the code the engine loads), whose counts it reads. The
// least of at least 3 rounds, more while they take under a second together (one past two seconds);
// a frame count's row stops after a save of more than a minute. CORVANE_BENCH_SMALL=1 runs depths
// 25 and 50 over 30 and 60 frames once (the bad input 300 over 200); CORVANE_BENCH_KEEP_SAVES (a
// folder) keeps a copy of every file saved; CORVANE_BENCH_CHAIN_DEPTHS and
// CORVANE_BENCH_CHAIN_FRAMES (lists of numbers) and CORVANE_BENCH_CHAIN_ROWS (row numbers 0 to 5: a
// kind's key row, then its sampled row) run only those; CORVANE_BENCH_BAD_INPUT=0 leaves the bad
// input out, CORVANE_BENCH_FLAT=0 the side-by-side saves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "ox_plugin_objects.h"
#include "ox_scene.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "xsi_module.h"
#include "xsi_writer.h"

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
// three frames from 0 to lastFrame (or, with everyFrame, at every frame along the same path): a
// step along x and a turn about z and x; lights and cameras aimed at a moving null.
ox_SCENE* Scene(Kind kind, int n, bool chain, int lastFrame, bool everyFrame = false) {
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
        const int keys = everyFrame ? lastFrame + 1 : 3;
        for (int j = 0; j < keys; ++j) {
            // k: 0, 1, 2 at frames 0, lastFrame / 2, lastFrame, and between them where every frame is keyed.
            const float k = everyFrame ? 2.0f * static_cast<float>(j) / static_cast<float>(lastFrame) : static_cast<float>(j);
            const float time = everyFrame ? static_cast<float>(j) / kRate : static_cast<float>(j * lastFrame / 2) / kRate;
            const ox_VECTOR at = {local + 0.02f * k, 0.01f * k, row};
            track->AddPositionKey(time)->SetValue(&at);
            // At three keys the turns' products are taken in integers, as the scenes measured before.
            const ox_VECTOR angles =
                everyFrame ? ox_VECTOR{0.002f * k * static_cast<float>((i % 3) - 1), 0,
                                       0.003f * k * static_cast<float>((i % 5) - 2)}
                           : ox_VECTOR{0.002f * static_cast<float>(j * ((i % 3) - 1)), 0,
                                       0.003f * static_cast<float>(j * ((i % 5) - 2))};
            track->AddRotationKey(time)->SetEulerOrdered(&angles, kOxEulerXYZ);
        }
        above = node;
    }
    animation->Prepare(0);
    scene->Commit(0);
    return scene;
}

// What a save wrote and took beside its time: the file's size and the growth of the peak resident
// size while it saved, in MB.
struct Saved {
    size_t bytes = 0;
    double megabytes = 0;
};

// A save of the scene (keys or samples) through the plug-in's writer linked here (the code the
// engine loads, so that its counts can be read): the least processor time of its rounds
// (AnotherRound), with the
// poses the save sampled (an item at a frame each; for a sampled save every item at every frame,
// where it asks no pose for some) and the worlds it worked out; what the first round wrote into
// *saved when given.
SaveCost Save(Kind kind, int n, bool chain, bool sampled, int lastFrame, Saved* saved = nullptr,
              bool everyFrame = false) {
    Engine().api->SetOptionInt(&kXsiTypeId, "anim\\sampleanimation", sampled ? 1 : 0);
    std::vector<double> seconds;
    SaveCost cost;
    const std::string path = Engine().folder + "/chain.xsi";
    double total = 0;
    for (int round = 0; Small() ? round == 0 : AnotherRound(round, total); ++round) {
        ox_SCENE* scene = Scene(kind, n, chain, lastFrame, everyFrame);
        SideClock clock;
        StartPeak();
        const double resident = ResidentMegabytes();
        int written = 0;
        clock.Start();
        {
            ox_SAVE_FILE file(OxToWide(path).c_str());
            if (file.Stream()) {
                OxLentStream stream(OxWrapStream(file.Stream(), false));
                {
                    TXSIWriter writer(stream.get(), scene);
                    written = writer.Write();
                    cost.sampled = static_cast<double>(writer.PosesSampled());
                    cost.worlds = static_cast<double>(writer.WorldEvaluations());
                }
                stream.reset();
                if (written == 1 && !file.Commit())
                    written = 0;
            }
        }
        clock.Stop();
        OxClearMessageLog();
        if (written != 1) {
            std::fprintf(stderr, "xsi_chain_save_bench: a save failed\n");
            std::exit(1);
        }
        if (sampled)
            cost.sampled = std::max(cost.sampled, static_cast<double>(n) * (lastFrame + 1));
        std::error_code ec;
        if (saved && round == 0)
            *saved = {static_cast<size_t>(std::filesystem::file_size(path, ec)), PeakResidentMegabytes() - resident};
        scene->Release();
        seconds.push_back(clock.Processor());
        total += clock.Processor();
        // CORVANE_BENCH_KEEP_SAVES: a folder that keeps a copy of each file written, named by what
        // was saved (to compare the bytes two builds write).
        if (const char* keep = std::getenv("CORVANE_BENCH_KEEP_SAVES")) {
            const std::string name = std::to_string(static_cast<int>(kind)) + (sampled ? "-samples" : "-keys") +
                                     (chain ? "-chain-" : everyFrame ? "-everyframe-" : "-flat-") + std::to_string(n) + "x" +
                                     std::to_string(lastFrame) + ".xsi";
            std::filesystem::copy_file(path, std::string(keep) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
    }
    cost.seconds = *std::min_element(seconds.begin(), seconds.end());
    return cost;
}

// Bad input: a chain of 3,000 spot lights over 2,000 frames (300 over 200 small), key saved (a
// sampled save of it writes about 4 GB): its time and the growth of the peak resident size.
// CORVANE_BENCH_BAD_INPUT=0 leaves it out.
void BadInput() {
    if (const char* bad = std::getenv("CORVANE_BENCH_BAD_INPUT"); bad && std::strcmp(bad, "0") == 0)
        return;
    const int depth = Small() ? 300 : 3000, lastFrame = Small() ? 200 : 2000;
    Saved saved;
    const double seconds = Save(Kind::kSpot, depth, true, false, lastFrame, &saved).seconds;
    std::printf("bad input: a chain of %d spot lights over %d frames, key save: %.2f s processor time, %.0f kB "
                "written, peak resident growth %.1f MB\n",
                depth, lastFrame + 1, seconds, static_cast<double>(saved.bytes) / 1e3, saved.megabytes);
    std::fflush(stdout);
}

}  // namespace

int main() {
    OX_API* api = Engine().api;
    if (!api) {
        std::fprintf(stderr, "xsi_chain_save_bench: no engine with the dotXSI plug-in\n");
        return 1;
    }
    // The chains are saved through the plug-in's writer linked here, lent the engine.
    XsiSetApi(api, nullptr);
    api->SetOptionInt(&kXsiTypeId, "anim\\enable", 1);
    api->SetOptionInt(&kXsiTypeId, "anim\\samplerate", 1);
    const std::vector<int> depths = SizesAsked("CORVANE_BENCH_CHAIN_DEPTHS", Small() ? std::vector<int>{25, 50}
                                                                                : std::vector<int>{100, 200, 400, 800, 1600});
    const std::vector<int> lastFrames = SizesAsked("CORVANE_BENCH_CHAIN_FRAMES", Small() ? std::vector<int>{30, 60}
                                                                                      : std::vector<int>{30, 60, 400, 2000});
    const int deepest = depths.back();
    // A first save the rows leave out: what the process sets up once is no chain's cost.
    Save(Kind::kSpot, 50, true, false, 60);
    std::printf("dotXSI saves of chains (%.0f frames a second), processor time per item at each depth, the file's "
                "size and the poses sampled (an item at a frame each), a row for each frame count, with the growth of "
                "the time for the doubling of the depth (and in brackets per doubling of the frames, from the row "
                "above)\n",
                static_cast<double>(kRate));
    int row = -1;
    for (const auto& [what, kind] : kKinds)
        for (const bool sampled : {false, true}) {
            if (!RowAsked(++row))
                continue;
            std::printf("%s, %s save:\n", what, sampled ? "sampled" : "key");
            ChainGrowth growth;
            std::vector<SaveCost> above(depths.size());  // the row of the frames before
            std::vector<SaveCost> deep(lastFrames.size());
            std::vector<size_t> deepBytes(lastFrames.size(), 0);
            double megabytes = 0;
            for (size_t f = 0; f < lastFrames.size(); ++f) {
                const int lastFrame = lastFrames[f];
                std::printf("  %4d frames:", lastFrame + 1);
                growth.StartRow();
                std::vector<SaveCost> costs(depths.size());
                for (size_t d = 0; d < depths.size(); ++d) {
                    const int depth = depths[d];
                    if (sampled && static_cast<long long>(depth) * (lastFrame + 1) > kMostSampled)
                        break;
                    Saved saved;
                    const SaveCost cost = Save(kind, depth, true, sampled, lastFrame, &saved);
                    megabytes = std::max(megabytes, saved.megabytes);
                    costs[d] = cost;
                    growth.Cell(depth, depth, cost, static_cast<double>(saved.bytes), above[d],
                                f > 0 ? static_cast<double>(lastFrame + 1) / (lastFrames[f - 1] + 1) : 0);
                    if (depth == deepest) {
                        deep[f] = cost;
                        deepBytes[f] = saved.bytes;
                    }
                    if (cost.seconds > kGiveUp && depth != deepest) {
                        std::printf("  (stopped)");
                        break;
                    }
                }
                above = costs;
                std::printf("\n");
            }
            growth.PrintSummary();
            std::printf(";\n  goals: time <= %.1f, each <= %.1f, in proportion to the poses sampled; time per byte "
                        "written per doubling of the depth x%.2f (worst x%.2f); peak resident growth %.1f MB\n",
                        kGrowthGoal, kDoublingGoal, growth.byWritten.Mean(), growth.byWritten.worst, megabytes);
            // The deepest chain beside the same items side by side with their own three keys, and
            // for a key save (which keys a chain's items anew where their motion bends) beside them
            // keyed at every frame: at least as many keys as the chain writes.
            for (size_t f = 0; f < lastFrames.size(); ++f) {
                if (!(deep[f].seconds > 0) || !FlatAsked())
                    continue;
                const SaveCost flat = Save(kind, deepest, false, sampled, lastFrames[f]);
                std::printf("  depth %d over %d frames: chain %.3f s (%.0f kB, %.0fk poses), side by side %.3f s "
                            "(%.0fk poses): x%.2f",
                            deepest, lastFrames[f] + 1, deep[f].seconds, static_cast<double>(deepBytes[f]) / 1e3,
                            deep[f].sampled / 1e3, flat.seconds, flat.sampled / 1e3,
                            deep[f].seconds / std::max(flat.seconds, 1e-9));
                if (!sampled) {
                    Saved keyed;
                    const SaveCost every = Save(kind, deepest, false, sampled, lastFrames[f], &keyed, true);
                    std::printf("; keyed at every frame %.3f s (%.0f kB, %.0fk poses): x%.2f (goal <= %.0f)",
                                every.seconds, static_cast<double>(keyed.bytes) / 1e3, every.sampled / 1e3,
                                deep[f].seconds / std::max(every.seconds, 1e-9), kFlatGoal);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    BadInput();
    XsiSetApi(nullptr, nullptr);
    StopBenchEngine(Engine().folder);
    return 0;
}
