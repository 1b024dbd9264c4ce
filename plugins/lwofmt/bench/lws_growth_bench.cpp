// Growth of a wide family opened through the engine as the viewer opens a LightWave scene (the
// plug-in reads it, the engine commits it): n nulls under one null, 8,000 and 64,000, opened; the
// same with a two-key motion on every null, closed (the scene released, its node animations going
// with it). Time per null at both sizes and the ratio, medians of 15 runs (goal within 2, where a
// path quadratic in the family reads about 8). Then 64,000 siblings and a chain of 64,000 nulls are
// opened in turns: the median processor time of each and their ratio (goal: the siblings within 3
// times the chain). Then saves of deep chains (lws_chain_scenes.h: nested turning aimed spot
// lights, cameras, looking lights carrying nulls, nulls under one turning unevenly scaled camera)
// in both layouts, at depths 100 to 1600 over 30, 60, 400 and 2,000 frames: the save's processor
// time per item, the poses it sampled (an item at a frame each, as the keying asks for them) and
// the worlds it worked out, and the growths per doubling of the depth and of the frames of the
// time, of the poses sampled, of the time per pose and of the worlds per pose (goals: the time's
// geometric mean at most 2.3, no single doubling above 2.6, and in proportion to the poses sampled;
// a save that walks a chain again for each item grows about 4 a doubling of the depth once the
// items times the frames pass what its tables keep), the growth of the peak resident size while the
// deepest saves, and the depth-1600 chain's save beside the save of the same items side by side
// with the same keys, and past the first frame count beside the same items side by side keyed at
// every frame in every channel, at least as many keys as the chain's save writes (goal within 3 x).
// A frame count's row stops after a save that took longer than a minute; CORVANE_BENCH_CHAIN_ROWS
// (a list of row numbers, 0 to 7, a kind's 5.6 row then its 6.0 row) runs only those, as for a
// build whose save doubles its work at each level, CORVANE_BENCH_CHAIN_DEPTHS and
// CORVANE_BENCH_CHAIN_FRAMES (lists of numbers) only those sizes, CORVANE_BENCH_CHAINS_ONLY=1
// leaves out the opens, CORVANE_BENCH_FLAT=0 the side-by-side saves, and CORVANE_BENCH_KEEP_SAVES
// (a folder) keeps a copy of every file saved. The chains are saved through the plug-in's writer
// linked into the bench (the code the engine loads), whose counts it reads, each the least of at
// least 3 rounds, more while they take under a second together (one past two seconds), after a
// first save the rows leave out. Each chain's file size
// is printed beside its time, with the growth per doubling of the depth of the time per byte
// written: a deeper chain's items bend more and are keyed at more frames, so the file itself grows
// faster than the depth, and the work per key is what that growth shows. Last the bad input, a
// chain of 3,000 aimed spot lights over 2,000 frames in both layouts: time, size and peak resident
// growth (CORVANE_BENCH_BAD_INPUT=0 leaves it out). CORVANE_BENCH_SMALL=1 runs a tenth of the sizes
// once, the chains at depths 5 and 10 over 30 and 60 frames, and the bad input at 300 over 200.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_engine.h"
#include "bench_growth.h"
#include "bench_rounds.h"
#include "lwo_module.h"
#include "lws_chain_scenes.h"
#include "lws_writer.h"
#include "ox_animation.h"
#include "ox_filetype.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_plugin_objects.h"
#include "ox_scene.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "scene_pose.h"

namespace {

BenchEngine& Engine() {
    return TheBenchEngine("lws-growth-bench", {kOxextPlugin, kLwofmtPlugin}, "Software\\Corvane Ltd\\LwsGrowthBench",
                          {"out"});
}

long long Size(long long full) { return Small() ? full / 10 : full; }

// A top null and n nulls under it (with a motion of two keys each when animated), or a chain of
// n + 1 nulls, each under the one before.
std::string Scene(long long n, bool chain, bool animated) {
    std::string s = "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFrameStep 1\nFramesPerSecond 30\n\nAddNullObject Top\n\n";
    char line[160];
    for (long long i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "AddNullObject Null_%lld\n", i);
        s += line;
        if (animated) {
            // X keyed twice, the other eight channels once each (scale 1).
            std::snprintf(line, sizeof line,
                          "ObjectMotion\nNumChannels 9\nChannel 0\n{ Envelope\n  2\n  Key 0 0 0 0 0 0 0 0 0\n"
                          "  Key 1 %.4f 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n",
                          static_cast<double>(i % 7 + 1) / 30);
            s += line;
            for (int c = 1; c < 9; ++c) {
                std::snprintf(line, sizeof line, "Channel %d\n{ Envelope\n  1\n  Key %d 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n",
                              c, c >= 6 ? 1 : 0);
                s += line;
            }
        }
        std::snprintf(line, sizeof line, "ParentItem 1%07llX\n\n", chain ? i : 0LL);
        s += line;
    }
    return s;
}

// The file of a scene, written once per kind and size.
const std::string& ScenePath(long long n, bool chain, bool animated) {
    static std::vector<std::pair<std::string, std::string>> written;
    const std::string name = (chain ? "chain" : animated ? "animated" : "siblings") + std::to_string(n) + ".lws";
    for (const auto& [file, path] : written)
        if (file == name)
            return path;
    written.emplace_back(name, WriteBenchFile(Engine().folder, name.c_str(), Scene(n, chain, animated)).path);
    return written.back().second;
}

ox_SCENE* Open(const std::string& path, long long n) {
    ox_SCENE* scene = Engine().api->LoadSceneA(path.c_str(), 0);
    if (!scene || scene->Meshes()->Count() != n + 1) {
        std::fprintf(stderr, "lws_growth_bench: %s did not open whole (%d meshes)\n", path.c_str(),
                     scene ? scene->Meshes()->Count() : -1);
        std::exit(1);
    }
    return scene;
}

double TimedOpen(long long n, bool chain) {
    const std::string& path = ScenePath(n, chain, false);
    const double start = CpuSeconds();
    ox_SCENE* scene = Open(path, n);
    const double seconds = CpuSeconds() - start;
    scene->Release();
    return seconds;
}

double TimedClose(long long n) {
    ox_SCENE* scene = Open(ScenePath(n, false, true), n);
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    if (!animation || animation->GetNodeAnimationCount() < n) {
        std::fprintf(stderr, "lws_growth_bench: the animated scene came without its motions\n");
        std::exit(1);
    }
    const double start = CpuSeconds();
    scene->Release();
    return CpuSeconds() - start;
}

// How a bench scene's items stand: in a chain, side by side with their own few keys, or side by
// side keyed in every channel at every frame (as many keys as the save writes a chain's item with).
enum class Layout { kChain, kSideBySide, kSideBySideEveryFrame };

// One save of a chain (or of its items side by side) over the frames in a layout, through the
// plug-in's writer linked here (the same code the engine loads, so that its counts can be read):
// its processor time, the poses it sampled and the worlds it worked out; the growth of the peak
// resident size while it saved, in MB, into *megabytes when given, and the file's size into *bytes.
SaveCost TimedSave(lwschain::Kind kind, int depth, int frames, Layout layout, int version, double* megabytes = nullptr,
                   long long* bytes = nullptr) {
    OX_API* api = Engine().api;
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    lwschain::BuildChain(scene, kind, depth, layout == Layout::kChain, layout == Layout::kSideBySideEveryFrame, frames);
    api->SetOptionInt(&kLwsTypeId, "SaveVersion", version);
    const std::string path = Engine().folder + "/out/chain.lws";
    int saved = 0;
    SaveCost cost;
    const double grown = PeakGrowthMegabytes([&] {
        const long long sampled = LwsPosesSampled(), worlds = LwsPosesWorkedOut() + ScenePose::Evaluations();
        const double start = CpuSeconds();
        ox_SAVE_FILE file(OxToWide(path).c_str());
        if (file.Stream()) {
            OxLentStream stream(OxWrapStream(file.Stream(), false));
            saved = LwsExport(stream.get(), scene);
            stream.reset();
            if (saved == 1 && !file.Commit())
                saved = 0;
        }
        cost.seconds = CpuSeconds() - start;
        cost.sampled = static_cast<double>(LwsPosesSampled() - sampled);
        cost.worlds = static_cast<double>(LwsPosesWorkedOut() + ScenePose::Evaluations() - worlds);
    });
    if (megabytes)
        *megabytes = grown;
    // CORVANE_BENCH_KEEP_SAVES: a folder that keeps a copy of each file written, named by what
    // was saved (to compare the bytes two builds write).
    if (const char* keep = std::getenv("CORVANE_BENCH_KEEP_SAVES")) {
        const std::string name = std::to_string(static_cast<int>(kind)) + "-" +
                                 std::to_string(static_cast<int>(layout)) + "-v" + std::to_string(version) + "-" +
                                 std::to_string(depth) + "x" + std::to_string(frames) + ".lws";
        std::error_code ec;
        std::filesystem::copy_file(path, std::string(keep) + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (bytes) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        *bytes = ec ? -1 : static_cast<long long>(size);
    }
    OxClearMessageLog();
    scene->Release();
    if (saved != 1) {
        std::fprintf(stderr, "lws_growth_bench: the chain was not saved\n");
        std::exit(1);
    }
    return cost;
}

// The fastest of a few saves (AnotherRound; one small), with its counts; the first save's memory
// growth into *megabytes when given.
SaveCost BestSave(lwschain::Kind kind, int depth, int frames, Layout layout, int version, double* megabytes = nullptr,
                  long long* bytes = nullptr) {
    SaveCost best;
    best.seconds = 1e300;
    double total = 0;
    for (int run = 0; Small() ? run == 0 : AnotherRound(run, total); ++run) {
        const SaveCost cost = TimedSave(kind, depth, frames, layout, version, run == 0 ? megabytes : nullptr,
                                        run == 0 ? bytes : nullptr);
        total += cost.seconds;
        if (cost.seconds < best.seconds)
            best = cost;
    }
    return best;
}

void ChainRows() {
    constexpr double kGiveUp = 60;  // seconds of one save, past which a frame count's row stops
    const std::vector<int> depths = SizesAsked("CORVANE_BENCH_CHAIN_DEPTHS", Small() ? std::vector<int>{5, 10}
                                                                                : std::vector<int>{100, 200, 400, 800, 1600});
    const std::vector<int> frameCounts = SizesAsked("CORVANE_BENCH_CHAIN_FRAMES", Small() ? std::vector<int>{30, 60}
                                                                                       : std::vector<int>{30, 60, 400, 2000});
    const int deepest = depths.back();
    // A first save the rows leave out: what the process sets up once is no chain's cost.
    TimedSave(lwschain::Kind::kSpotLights, 50, 60, Layout::kChain, 2);
    std::printf("\nSaves of chains: processor time per item (the aimed items' goals counted) at each depth, the file's "
                "size and the poses sampled (an item at a frame each) a row for each frame count, with the growth of "
                "the time for the doubling of the depth (and in brackets per doubling of the frames, from the row "
                "above); goals: geometric mean at most 2.3, no doubling above 2.6, with the time in proportion to the "
                "poses sampled (time per pose: geometric mean at most 1.15, no doubling above 1.3)\n");
    int row = -1;
    for (const lwschain::Kind kind : {lwschain::Kind::kSpotLights, lwschain::Kind::kCameras,
                                      lwschain::Kind::kLookingLightsWithNulls, lwschain::Kind::kNullsUnderCamera})
        for (const int version : {1, 2}) {
            if (!RowAsked(++row))
                continue;
            const bool aimed = kind == lwschain::Kind::kSpotLights || kind == lwschain::Kind::kCameras;
            std::printf("%s %s:\n", lwschain::KindName(kind), version == 1 ? "5.6" : "6.0");
            // A deeper chain's items bend more, and are keyed at more frames: the time per byte
            // written parts the work per key from the file's own growth.
            ChainGrowth growth;
            std::vector<SaveCost> above(depths.size());  // the row of the frames before
            // The deepest chain's save over each frame count (0: not reached) and its file's size.
            std::vector<SaveCost> deep(frameCounts.size());
            std::vector<long long> deepBytes(frameCounts.size(), 0);
            double megabytes = 0;
            for (size_t f = 0; f < frameCounts.size(); ++f) {
                const int frames = frameCounts[f];
                std::printf("  %4d frames:", frames);
                growth.StartRow();
                std::vector<SaveCost> costs(depths.size());
                for (size_t d = 0; d < depths.size(); ++d) {
                    const int depth = depths[d];
                    double grown = 0;
                    long long bytes = 0;
                    const SaveCost cost = BestSave(kind, depth, frames, Layout::kChain, version, &grown, &bytes);
                    costs[d] = cost;
                    megabytes = std::max(megabytes, grown);
                    growth.Cell(depth, aimed ? 2 * depth : depth, cost, static_cast<double>(bytes), above[d],
                                f > 0 ? static_cast<double>(frames + 1) / (frameCounts[f - 1] + 1) : 0);
                    if (cost.seconds > kGiveUp && depth != deepest) {
                        std::printf("  (stopped)");
                        break;
                    }
                    if (depth == deepest) {
                        deep[f] = cost;
                        deepBytes[f] = bytes;
                    }
                }
                above = costs;
                std::printf("\n");
            }
            growth.PrintSummary();
            std::printf(";\n  time per byte written per doubling of the depth x%.2f (worst x%.2f); peak resident growth "
                        "%.1f MB\n",
                        growth.byWritten.Mean(), growth.byWritten.worst, megabytes);
            // The deepest chain beside the same items side by side with their own few keys, and past
            // the first frame count beside them keyed at every frame in every channel (goal within
            // 3 x): at least as many keys as the chain's save writes.
            for (size_t f = 0; f < frameCounts.size(); ++f) {
                if (!(deep[f].seconds > 0) || !FlatAsked())
                    continue;
                const int frames = frameCounts[f];
                const SaveCost flat = BestSave(kind, deepest, frames, Layout::kSideBySide, version);
                std::printf("  depth %d over %d frames: chain %.3f s (%.0f kB, %.0fk poses), side by side %.3f s "
                            "(%.0fk poses): x%.2f (goal <= 3)",
                            deepest, frames, deep[f].seconds, static_cast<double>(deepBytes[f]) / 1e3,
                            deep[f].sampled / 1e3, flat.seconds, flat.sampled / 1e3, deep[f].seconds / flat.seconds);
                if (f > 0 || frameCounts.size() == 1) {
                    long long keyedBytes = 0;
                    const SaveCost keyed =
                        BestSave(kind, deepest, frames, Layout::kSideBySideEveryFrame, version, nullptr, &keyedBytes);
                    std::printf("; keyed at every frame %.3f s (%.0f kB, %.0fk poses): x%.2f", keyed.seconds,
                                static_cast<double>(keyedBytes) / 1e3, keyed.sampled / 1e3,
                                deep[f].seconds / keyed.seconds);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
}

// Bad input: a chain of 3,000 nested aimed spot lights over 2,000 frames (300 over 200 small), saved
// in both layouts: the processor time, the file's size and the growth of the peak resident size.
// CORVANE_BENCH_BAD_INPUT=0 leaves it out.
void BadInput() {
    if (const char* bad = std::getenv("CORVANE_BENCH_BAD_INPUT"); bad && std::string(bad) == "0")
        return;
    const int depth = Small() ? 300 : 3000, frames = Small() ? 200 : 2000;
    for (const int version : {1, 2}) {
        double grown = 0;
        long long bytes = 0;
        const double seconds =
            TimedSave(lwschain::Kind::kSpotLights, depth, frames, Layout::kChain, version, &grown, &bytes).seconds;
        std::printf("bad input: a chain of %d aimed spot lights over %d frames saved as %s: %.2f s processor time, "
                    "%.0f kB written, peak resident growth %.1f MB\n",
                    depth, frames, version == 1 ? "5.6" : "6.0", seconds, static_cast<double>(bytes) / 1e3, grown);
        std::fflush(stdout);
    }
}

}  // namespace

int main() {
    OX_API* api = Engine().api;
    ox_FILETYPE type{};
    if (!api || !api->GetTypeInfo(&kLwsTypeId, &type)) {
        std::fprintf(stderr, "lws_growth_bench: no engine with the LightWave plug-in\n");
        return 1;
    }
    // The reader asks nothing while it reads.
    api->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    api->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    // The chains are saved through the plug-in's writer linked here, lent the engine.
    LwoSetApi(api, nullptr);
    auto each = [](long long n) { return n; };
    // The chains alone, when asked (for a profile of the saves).
    if (std::getenv("CORVANE_BENCH_CHAINS_ONLY")) {
        ChainRows();
        BadInput();
        LwoSetApi(nullptr, nullptr);
        StopBenchEngine(Engine().folder);
        return 0;
    }
    std::printf("Time per null at x1 and x8 (processor time)\n");
    GrowthRow("open of siblings under one null (LWS read and commit)", "null", Size(8000), Size(64000),
              [](long long n) { return TimedOpen(n, false); }, each, GrowthSummary::kMedian);
    GrowthRow("close of animated siblings under one null", "null", Size(8000), Size(64000), TimedClose, each,
              GrowthSummary::kMedian);

    const long long n = Size(64000);
    std::vector<double> siblings, chain;
    for (int round = 0; round < (Small() ? 1 : 15); ++round) {
        siblings.push_back(TimedOpen(n, false));
        chain.push_back(TimedOpen(n, true));
    }
    std::sort(siblings.begin(), siblings.end());
    std::sort(chain.begin(), chain.end());
    const double wide = siblings[siblings.size() / 2], deep = chain[chain.size() / 2];
    std::printf("open of %lld siblings %.3f s, of a chain of %lld nulls %.3f s (processor time, medians): ratio %.2f "
                "(goal < 3)\n",
                n, wide, n, deep, wide / deep);
    ChainRows();
    BadInput();
    LwoSetApi(nullptr, nullptr);
    StopBenchEngine(Engine().folder);
    return 0;
}
