// Reading a generated LightWave scene (version 3) of 1,000 null items whose motions are nine
// channels of 100 keys each, the channels of one item keyed at differing times so that they are
// sampled (50 items of 20 keys when CORVANE_BENCH_SMALL is set): through the plug-in as the
// engine calls the scene type's callback, with the services plug-in that lends the spline, and
// through Assimp's importer without post-processing, which evaluates the same envelopes. After the
// benchmarks, paired rounds (both sides per round, which goes first changing every round) print
// each round and the median speed, the peer's time over ours, per scene and per key each side made,
// with both key counts, and our processor time per key held.
// Then the same ten nulls of 300 spans of 30 frames each, moving by 100, once as Hermite spans and
// once as TCB spans (both sampled at every frame: X is keyed alone), are opened in turn: the
// processor time and the heap the open scene holds, each side and the ratio (goal: Hermite within
// 4 times TCB in both).
// Last, a scene of 263 KB that is mostly blank lines around one Hermite span over 1,000,000 s (30
// million frames) is opened: its key lines allow it the least allowance, 1 Mi sampled keys, and
// the heap the open scene holds is printed (goal: below 200 MB).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_bytes.h"
#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_animation.h"
#include "ox_list.h"
#include "ox_objects.h"

namespace {

int NullCount() { return Small() ? 50 : 1000; }
int KeyCount() { return Small() ? 20 : 100; }
int Rounds() { return Small() ? 1 : 7; }

// The engine of the run, with the services plug-in where it is built.
BenchEngine& Engine() {
#ifdef OXEXT_PLUGIN
    return TheBenchEngine("lws-motion-bench", {kLwofmtPlugin, kOxextPlugin}, "Software\\Corvane Ltd\\LwsMotionBench");
#else
    return TheBenchEngine("lws-motion-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\LwsMotionBench");
#endif
}

// One envelope of keys at increasing times from start, a frame apart and a random part of one.
void PutEnvelope(std::string& s, std::mt19937& random, float start) {
    std::uniform_real_distribution<float> value(-10.0f, 10.0f), jitter(0.0f, 0.9f), parameter(-0.5f, 0.5f);
    char line[160];
    std::snprintf(line, sizeof line, "{ Envelope\n  %d\n", KeyCount());
    s += line;
    for (int k = 0; k < KeyCount(); ++k) {
        const float time = start + (static_cast<float>(k) + jitter(random)) / 30.0f;
        std::snprintf(line, sizeof line, "  Key %.6g %.6g 0 %.3g %.3g %.3g 0 0 0\n", value(random), time, parameter(random),
                      parameter(random), parameter(random));
        s += line;
    }
    s += "  Behaviors 1 1\n}\n";
}

std::string MakeScene(int nulls) {
    std::mt19937 random(20261213);
    std::string s = "LWSC\n3\n\nFirstFrame 1\nLastFrame 120\nFrameStep 1\nFramesPerSecond 30\n\n";
    char line[96];
    for (int i = 0; i < nulls; ++i) {
        std::snprintf(line, sizeof line, "AddNullObject Null_%d\nShowObject 6 2\nObjectMotion\nNumChannels 9\n", i);
        s += line;
        for (int c = 0; c < 9; ++c) {
            std::snprintf(line, sizeof line, "Channel %d\n", c);
            s += line;
            PutEnvelope(s, random, static_cast<float>(c % 3) / 90.0f);
        }
        s += "ShadowOptions 7\n\n";
    }
    s += "AmbientColor 1 1 1\nAmbientIntensity 0.05\n";
    return s;
}

const std::string& ScenePath() {
    static const std::string path = WriteBenchFile(Engine().folder, "motions.lws", MakeScene(NullCount())).path;
    return path;
}

// The position, rotation and scale keys of every node animation of the scene.
long KeysOf(ox_ANIMATION* animation) {
    long keys = 0;
    for (int i = 0; animation && i < animation->GetNodeAnimationCount(); ++i)
        if (ox_NODE_ANIMATION* track = animation->GetNodeAnimationAt(i))
            for (int kind : {1, 2, 3})
                keys += track->GetKeyCount(kind);
    return keys;
}

// One read through the plug-in; 1 when the scene came in whole. *keys, when given, gets the keys
// it made.
int ReadOurs(OX_API* api, OxFileTypeHandler handler, const std::string& path, long* keys = nullptr) {
    ox_IOSTREAM* in = api->OpenStreamA(nullptr, path.c_str(), 0x901);
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    const int read = handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    const bool whole = read == 1 && scene->Meshes()->Count() == NullCount() && animation &&
                       animation->GetNodeAnimationCount() == NullCount();
    if (keys)
        *keys = KeysOf(animation);
    in->Release();
    scene->Release();
    return whole ? 1 : 0;
}

void BM_LwofmtMotionRead(benchmark::State& state) {
    const std::string& path = ScenePath();
    OX_API* api = Engine().api;
    OxFileTypeHandler handler = SceneHandler(api);
    if (!handler) {
        state.SkipWithError("the plug-in did not register its scene type");
        return;
    }
    for (auto _ : state)
        if (!ReadOurs(api, handler, path))
            state.SkipWithError("the scene was not read");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LwofmtMotionRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten nulls whose X channel has 300 spans of one second (30 frames at 30 a second) moving
// between 0 and 100, of the shape given (1 Hermite with tangents, 0 TCB); the other channels
// one key each.
std::string SpanScene(int shape) {
    std::string s = "LWSC\n3\n\nFirstFrame 0\nLastFrame 9000\nFrameStep 1\nFramesPerSecond 30\n\n";
    char line[128];
    const int spans = Small() ? 30 : 300;
    for (int i = 0; i < 10; ++i) {
        std::snprintf(line, sizeof line, "AddNullObject Span_%d\nObjectMotion\nNumChannels 9\nChannel 0\n{ Envelope\n  %d\n", i,
                      spans + 1);
        s += line;
        for (int k = 0; k <= spans; ++k) {
            std::snprintf(line, sizeof line, "  Key %d %d %d 0 0 0 %s 0\n", k % 2 * 100, k, shape,
                          shape == 1 ? "150 -150" : "0 0");
            s += line;
        }
        s += "  Behaviors 1 1\n}\n";
        for (int c = 1; c < 9; ++c) {
            std::snprintf(line, sizeof line, "Channel %d\n{ Envelope\n  1\n  Key %d 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n", c,
                          c >= 6 ? 1 : 0);
            s += line;
        }
    }
    return s;
}

// One open of a scene: its processor time, the heap the open scene holds and its keys.
struct OpenCost {
    double processor = 0;
    long long heap = 0;
    long keys = 0;
};
OpenCost OpenScene(OX_API* api, OxFileTypeHandler handler, const std::string& path) {
    OpenCost cost;
    // Small blocks and the large ones the allocator maps on their own.
    const auto held = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<long long>(info.uordblks + info.hblkhd);
    };
    const long long before = held();
    SideClock clock;
    clock.Start();
    ox_IOSTREAM* in = api->OpenStreamA(nullptr, path.c_str(), 0x901);
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    (void)handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
    in->Release();
    clock.Stop();
    cost.heap = held() - before;
    cost.processor = clock.Processor();
    cost.keys = KeysOf(static_cast<ox_ANIMATION*>(scene->GetAnimation(0)));
    scene->Release();
    return cost;
}

void CompareSpanShapes(OX_API* api, OxFileTypeHandler handler) {
    if (!handler)
        return;
    const std::string hermite = WriteBenchFile(Engine().folder, "hermite.lws", SpanScene(1)).path;
    const std::string tcb = WriteBenchFile(Engine().folder, "tcb.lws", SpanScene(0)).path;
    std::vector<double> times, heaps;
    OpenCost h, t;
    for (int round = 0; round < Rounds(); ++round) {
        h = OpenScene(api, handler, hermite);
        t = OpenScene(api, handler, tcb);
        times.push_back(h.processor / t.processor);
        heaps.push_back(static_cast<double>(h.heap) / static_cast<double>(std::max(1LL, t.heap)));
        std::printf("spans round %d: Hermite %.1f ms processor, %.1f MB held, %ld keys; TCB %.1f ms processor, %.1f MB "
                    "held, %ld keys\n",
                    round + 1, h.processor * 1e3, static_cast<double>(h.heap) / 1e6, h.keys, t.processor * 1e3,
                    static_cast<double>(t.heap) / 1e6, t.keys);
    }
    std::sort(times.begin(), times.end());
    std::sort(heaps.begin(), heaps.end());
    // The heap is glibc's count: under a sanitizer's allocator it reads 0.
    std::printf("LWS spans (10 nulls, %d spans of 30 frames): Hermite / TCB median %.2f by processor time, %.2f by heap "
                "held (goal: below 4 in both)\n",
                Small() ? 30 : 300, times[times.size() / 2], heaps[heaps.size() / 2]);
}

// 263 KB of blank lines around one null whose x is one Hermite span over 1,000,000 s (10,000 s
// when small).
std::string BlankLineScene() {
    const double span = Small() ? 1e4 : 1e6;
    char motion[160];
    std::string s = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(static_cast<long>(span * 30)) +
                    "\nFramesPerSecond 30\n" + std::string(131000, '\n') + "AddNullObject Far\nObjectMotion\nNumChannels 9\nChannel 0\n";
    std::snprintf(motion, sizeof motion,
                  "{ Envelope\n  2\n  Key 0 0 1 0 0 0 0 300 0\n  Key 100 %.9g 1 0 0 0 -200 0 0\n  Behaviors 1 1\n}\n", span);
    s += motion;
    for (int c = 1; c < 9; ++c) {
        std::snprintf(motion, sizeof motion, "Channel %d\n{ Envelope\n  1\n  Key %d 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n", c,
                      c >= 6 ? 1 : 0);
        s += motion;
    }
    return s + std::string(131000, '\n');
}

void OpenBlankLines(OX_API* api, OxFileTypeHandler handler) {
    if (!handler)
        return;
    const std::string text = BlankLineScene();
    const std::string path = WriteBenchFile(Engine().folder, "blank_lines.lws", text).path;
    const OpenCost cost = OpenScene(api, handler, path);
    std::printf("LWS blank lines (%.0f KB, one Hermite span of %s frames): %.1f MB held, %ld keys, %.2f s processor "
                "(goal: below 200 MB)\n",
                static_cast<double>(text.size()) / 1000, Small() ? "300,000" : "30,000,000",
                static_cast<double>(cost.heap) / 1e6, cost.keys, cost.processor);
}

#ifdef CORVANE_HAVE_ASSIMP
}  // namespace

// The leak checker's switch, where the sanitizer runtime is linked.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// One read through Assimp; 1 when it gave an animation. *keys, when given, gets its position,
// rotation and scale keys.
int ReadAssimp(const std::string& path, long* keys = nullptr) {
    // assimp's scene importer keeps blocks of its scene that it never frees: not ours to report.
    if (__lsan_disable)
        __lsan_disable();
    int read = 0;
    {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        read = scene && scene->mNumAnimations > 0 ? 1 : 0;
        long count = 0;
        for (unsigned a = 0; read && a < scene->mNumAnimations; ++a)
            for (unsigned c = 0; c < scene->mAnimations[a]->mNumChannels; ++c) {
                const aiNodeAnim* channel = scene->mAnimations[a]->mChannels[c];
                count += channel->mNumPositionKeys + channel->mNumRotationKeys + channel->mNumScalingKeys;
            }
        if (keys)
            *keys = count;
    }
    if (__lsan_enable)
        __lsan_enable();
    return read;
}

void BM_AssimpMotionRead(benchmark::State& state) {
    const std::string& path = ScenePath();
    for (auto _ : state)
        if (!ReadAssimp(path))
            state.SkipWithError("assimp did not read the scene");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssimpMotionRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    RunBenchmarks(&argc, argv);
    OX_API* api = Engine().api;
    OxFileTypeHandler handler = SceneHandler(api);
    const std::string& path = ScenePath();
#ifdef CORVANE_HAVE_ASSIMP
    // Paired rounds: each round reads the scene once each way, the side that goes first changing
    // every round, so that a change in the machine's load touches both sides alike. The two sides
    // make different numbers of keys from the same envelopes (ours resamples channels that differ
    // in time), so the speed is given per scene and per key made; each is the median of the rounds'.
    std::vector<double> sceneSpeeds, keySpeeds, cpuKeySpeeds, perKey;
    long oursKeys = 0, peerKeys = 0;
    for (int round = 0; handler && round < Rounds(); ++round) {
        SideClock oursClock, peerClock;
        int ours = 0, peer = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                oursClock.Start();
                ours = ReadOurs(api, handler, path, &oursKeys);
                oursClock.Stop();
            } else {
                peerClock.Start();
                peer = ReadAssimp(path, &peerKeys);
                peerClock.Stop();
            }
        }
        if (!ours || !peer || oursKeys <= 0 || peerKeys <= 0)
            break;
        const double keyRatio = static_cast<double>(oursKeys) / static_cast<double>(peerKeys);
        sceneSpeeds.push_back(peerClock.Wall() / oursClock.Wall());
        keySpeeds.push_back(sceneSpeeds.back() * keyRatio);
        cpuKeySpeeds.push_back(peerClock.Processor() / oursClock.Processor() * keyRatio);
        perKey.push_back(oursClock.Processor() / static_cast<double>(oursKeys));
        std::printf("round %d: lwofmt %.1f ms (%.1f ms processor) for %ld keys, assimp %.1f ms (%.1f ms processor) for "
                    "%ld keys; speed %.2f per scene, %.2f per key, %.2f per key by processor time (peer time / ours)\n",
                    round + 1, oursClock.Wall() * 1e3, oursClock.Processor() * 1e3, oursKeys, peerClock.Wall() * 1e3,
                    peerClock.Processor() * 1e3, peerKeys, sceneSpeeds.back(), keySpeeds.back(), cpuKeySpeeds.back());
    }
    if (!sceneSpeeds.empty()) {
        for (auto* list : {&sceneSpeeds, &keySpeeds, &cpuKeySpeeds, &perKey})
            std::sort(list->begin(), list->end());
        const size_t middle = sceneSpeeds.size() / 2;
        std::printf("LWS motions (%d nulls, 9 channels of %d keys): lwofmt makes %ld keys, assimp %ld; median speed "
                    "(assimp time / lwofmt) %.2f per scene, %.2f per key made, %.2f per key by processor time (goal: at "
                    "least 1.0 per key)\n",
                    NullCount(), KeyCount(), oursKeys, peerKeys, sceneSpeeds[middle], keySpeeds[middle],
                    cpuKeySpeeds[middle]);
        std::printf("lwofmt processor time per key held: %.1f ns (median of the rounds)\n", perKey[middle] * 1e9);
    }
#else
    (void)path;
#endif
    CompareSpanShapes(api, handler);
    OpenBlankLines(api, handler);
    StopBenchEngine(Engine().folder);
    return 0;
}
