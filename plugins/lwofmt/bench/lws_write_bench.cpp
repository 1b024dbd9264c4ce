// Writes a generated scene (fixed seed: 1,000 nulls with 100 position and 100 rotation keys each
// and 10 meshes; 50 nulls and 2 meshes when CORVANE_BENCH_SMALL is set) as a LightWave 6.0 scene
// with its object files through the engine's save, and the same nodes, keys and meshes through
// Assimp's exporters that write every key, its XML dump ("assxml", the peer of the speed figure)
// and ASCII FBX ("fbxa"), into the same folder, the three taking turns round by round. Building
// the scenes is not timed. Then the mesh comparison of the one-instance option alone: 1,000 equal
// meshes of 10,000 points (20 of 1,000 when small), every mesh against the first. Then scenes of n
// and 8n small meshes in turns, whose time per mesh must not grow with the scene. Then the 5.6
// layout beside the 6.0 one: a null of 100,000 sampled frames saved in both in turns, and one of
// sampled positions alone, a 35 KB scene of 1e9 frames a second saved once in each, and many
// partly repeating nulls over a long range in the 5.6 layout, which writes their repeats out up to
// its bound for a file. Then an object turning for a second in a scene of a million frames, saved
// in both layouts beside the same scene of 60 frames, and a repeat before the keys over a million
// frames written out by the 5.6 layout, with their peak memory. A summary prints the figures and
// the bytes each side wrote.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lws_writer.h"
#include "ox_animation.h"
#include "bench_engine.h"
#include "bench_growth.h"
#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_keys.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#endif

namespace {

int NullCount() { return Small() ? 50 : 1000; }
int MeshCount() { return Small() ? 2 : 10; }
constexpr int kKeys = 100;
constexpr int kGrid = 20;  // points per side of a generated mesh
constexpr float kRate = 30;

struct Key {
    float time;
    float position[3];
    float rotation[4];  // x, y, z, w
};
struct Generated {
    std::vector<std::vector<Key>> nulls;
    std::vector<float> meshOffsets;
};

const Generated& Data() {
    static const Generated data = [] {
        Generated g;
        std::mt19937 random(2468);
        std::uniform_real_distribution<float> offset(-10, 10), angle(-3, 3);
        for (int n = 0; n < NullCount(); ++n) {
            std::vector<Key> keys;
            for (int k = 0; k < kKeys; ++k) {
                Key key{};
                key.time = static_cast<float>(k) / kRate;
                for (float& p : key.position)
                    p = offset(random);
                const float a = angle(random) / 2;
                key.rotation[1] = std::sin(a);
                key.rotation[3] = std::cos(a);
                keys.push_back(key);
            }
            g.nulls.push_back(std::move(keys));
        }
        for (int m = 0; m < MeshCount(); ++m)
            g.meshOffsets.push_back(offset(random));
        return g;
    }();
    return data;
}

BenchEngine& Engine() {
    return TheBenchEngine("lws-write-bench", {kOxextPlugin, kLwofmtPlugin},
                          "Software\\Corvane Ltd\\LwsWriteBench", {"out"});
}

// A flat grid of kGrid x kGrid points in two triangles per cell, moved by dx.
ox_MESH* Grid(ox_SCENE* scene, MATERIAL3D* material, float dx, int side) {
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetVertexCount(side * side, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh->vertices[y * side + x] = {dx + static_cast<float>(x), static_cast<float>(y), 0};
    const int cells = (side - 1) * (side - 1);
    mesh->SetFaceCount(2 * cells, 3, 0);
    int f = 0;
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            const int corners[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : corners) {
                for (int k = 0; k < 3; ++k)
                    mesh->faces[f][k] = t[k];
                ++f;
            }
        }
    mesh->material = material;
    return mesh;
}

// The generated nodes, keys and meshes as an engine scene.
ox_SCENE* OurScene() {
    const Generated& g = Data();
    ox_SCENE* scene = ox_SCENE::Create();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    for (size_t n = 0; n < g.nulls.size(); ++n) {
        ox_DUMMY* dummy = scene->CreateDummy();
        dummy->SetName(("null" + std::to_string(n)).c_str());
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(dummy);
        for (const Key& key : g.nulls[n]) {
            const ox_VECTOR p = {key.position[0], key.position[1], key.position[2]};
            track->AddPositionKey(key.time)->SetValue(&p);
            const ox_QUAT q = {key.rotation[0], key.rotation[1], key.rotation[2], key.rotation[3]};
            track->AddRotationKey(key.time)->SetQuaternion(&q);
        }
    }
    MATERIAL3D* material = scene->CreateMaterial();
    for (size_t m = 0; m < g.meshOffsets.size(); ++m)
        Grid(scene, material, g.meshOffsets[m], kGrid)->SetName(("mesh" + std::to_string(m)).c_str());
    scene->Commit(0);
    return scene;
}

#ifdef CORVANE_HAVE_ASSIMP
// The generated nodes, keys and meshes as an Assimp scene.
std::unique_ptr<aiScene> PeerScene() {
    const Generated& g = Data();
    auto made = std::make_unique<aiScene>();
    aiScene& scene = *made;
    scene.mRootNode = new aiNode("root");
    const size_t nulls = g.nulls.size(), meshes = g.meshOffsets.size();
    std::vector<aiNode*> children;
    for (size_t n = 0; n < nulls; ++n)
        children.push_back(new aiNode("null" + std::to_string(n)));
    scene.mNumMeshes = static_cast<unsigned>(meshes);
    scene.mMeshes = new aiMesh*[meshes];
    for (size_t m = 0; m < meshes; ++m) {
        auto* mesh = new aiMesh();
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = kGrid * kGrid;
        mesh->mVertices = new aiVector3D[mesh->mNumVertices];
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                mesh->mVertices[y * kGrid + x] = aiVector3D(g.meshOffsets[m] + static_cast<float>(x), static_cast<float>(y), 0);
        mesh->mNumFaces = 2 * (kGrid - 1) * (kGrid - 1);
        mesh->mFaces = new aiFace[mesh->mNumFaces];
        unsigned f = 0;
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                const unsigned a = static_cast<unsigned>(y * kGrid + x), b = a + 1, c = a + kGrid, d = c + 1;
                const unsigned corners[2][3] = {{a, b, d}, {a, d, c}};
                for (const auto& t : corners) {
                    aiFace& face = mesh->mFaces[f++];
                    face.mNumIndices = 3;
                    face.mIndices = new unsigned[3]{t[0], t[1], t[2]};
                }
            }
        scene.mMeshes[m] = mesh;
        auto* node = new aiNode("mesh" + std::to_string(m));
        node->mNumMeshes = 1;
        node->mMeshes = new unsigned[1]{static_cast<unsigned>(m)};
        children.push_back(node);
    }
    scene.mRootNode->addChildren(static_cast<unsigned>(children.size()), children.data());
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
    auto* animation = new aiAnimation();
    animation->mName = "take";
    animation->mTicksPerSecond = kRate;
    animation->mDuration = kKeys - 1;
    animation->mNumChannels = static_cast<unsigned>(nulls);
    animation->mChannels = new aiNodeAnim*[nulls];
    for (size_t n = 0; n < nulls; ++n) {
        auto* channel = new aiNodeAnim();
        channel->mNodeName = "null" + std::to_string(n);
        channel->mNumPositionKeys = channel->mNumRotationKeys = kKeys;
        channel->mPositionKeys = new aiVectorKey[kKeys];
        channel->mRotationKeys = new aiQuatKey[kKeys];
        for (int k = 0; k < kKeys; ++k) {
            const Key& key = g.nulls[n][static_cast<size_t>(k)];
            channel->mPositionKeys[k] = aiVectorKey(key.time * kRate, aiVector3D(key.position[0], key.position[1], key.position[2]));
            channel->mRotationKeys[k] = aiQuatKey(key.time * kRate, aiQuaternion(key.rotation[3], key.rotation[0],
                                                                                key.rotation[1], key.rotation[2]));
        }
        animation->mChannels[n] = channel;
    }
    scene.mNumAnimations = 1;
    scene.mAnimations = new aiAnimation*[1]{animation};
    return made;
}

// Assimp's exporters that write every key of every channel (its Collada exporter writes none of
// them, so it is no peer for a scene of keys).
constexpr struct {
    const char* format;
    const char* file;
    const char* figure;
} kPeerFormats[] = {{"assxml", "scene.assxml", "peer"}, {"fbxa", "scene.fbx", "peer fbxa"}};

#endif

// Ours, Assimp's XML dump and Assimp's ASCII FBX (where found) in turns, round by round.
void LwofmtWriteBesideAssimp(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    api->SetOptionInt(&kLwsTypeId, "SaveVersion", 2);
    ox_SCENE* scene = OurScene();
    const std::string path = Engine().folder + "/out/scene.lws";
    std::vector<BenchSide> sides = {{"ours", [&](SideClock& clock) { return SaveThroughEngine(clock, scene, kLwsTypeId, path); }}};
#ifdef CORVANE_HAVE_ASSIMP
    const std::unique_ptr<aiScene> peerScene = PeerScene();
    Assimp::Exporter exporter;
    for (const auto& peer : kPeerFormats) {
        const std::string peerPath = Engine().folder + "/out/" + peer.file;
        sides.push_back({peer.figure, [&exporter, &peerScene, peer, peerPath](SideClock& clock) {
                             return ExportThroughAssimp(clock, exporter, *peerScene, peer.format, peerPath);
                         }});
    }
#endif
    RunAlternately(state, sides);
    scene->Release();
}
BENCHMARK(LwofmtWriteBesideAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes of the files in the output folder whose names end with one of the endings.
uint64_t BytesWritten(std::initializer_list<const char*> endings) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Engine().folder + "/out", ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* ending : endings)
            if (name.size() >= std::strlen(ending) && name.compare(name.size() - std::strlen(ending), std::string::npos, ending) == 0)
                bytes += entry.file_size(ec);
    }
    return bytes;
}

// Every mesh against the first, as the one-instance option compares them: digests first, then the
// arrays of the meshes whose digests agree.
void MeshComparison(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    LwoSetApi(api, nullptr);
    ox_SCENE* scene = ox_SCENE::Create();
    MATERIAL3D* material = scene->CreateMaterial();
    const int count = Small() ? 20 : 1000;
    const int side = Small() ? 32 : 100;
    std::vector<ox_MESH*> meshes;
    for (int i = 0; i < count; ++i)
        meshes.push_back(Grid(scene, material, 0, side));
    double seconds = 0;
    int equal = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        equal = 0;
        const uint64_t first = MeshDigest(meshes[0]);
        for (ox_MESH* mesh : meshes)
            equal += MeshDigest(mesh) == first && MeshesEqual(meshes[0], mesh);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    scene->Release();
    LwoSetApi(nullptr, nullptr);
    if (equal != count)
        state.SkipWithError("the meshes did not compare equal");
    SecondsPerRun()["compare"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(MeshComparison)->Unit(benchmark::kMillisecond)->UseRealTime();

// One large object (a grid of about 2.6 million triangles, some 63 MB as LWO2; a small one when
// small): saved as a scene, which writes the object file beside it, and straight as an object
// file, in turns. The two differ by what the scene adds to the object's save.
ox_SCENE* g_largeObjectScene = nullptr;  // made by the first run that needs it

ox_SCENE* LargeObjectScene() {
    if (!g_largeObjectScene) {
        g_largeObjectScene = ox_SCENE::Create();
        Grid(g_largeObjectScene, g_largeObjectScene->CreateMaterial(), 0, Small() ? 40 : 1150)->SetName("large");
        g_largeObjectScene->Commit(0);
    }
    return g_largeObjectScene;
}

// The scene with its object file and the object file alone, in turns round by round; the goal is a
// time ratio of the two by processor time.
void LargeObjectAsSceneAndAsObject(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    api->SetOptionInt(&kLwsTypeId, "SaveVersion", 2);
    ox_SCENE* scene = LargeObjectScene();
    const std::string scenePath = Engine().folder + "/out/large.lws", objectPath = Engine().folder + "/out/large.lwo";
    size_t objectBytes = 0;
    RunAlternately(state, {{"scene with object",
                            [&](SideClock& clock) { return SaveThroughEngine(clock, scene, kLwsTypeId, scenePath); }},
                           {"object alone", [&](SideClock& clock) {
                                return SaveThroughEngine(clock, scene, kLwoTypeId, objectPath, &objectBytes);
                            }}});
    SecondsPerRun()["object megabytes"] = static_cast<double>(objectBytes) / 1e6;
}
BENCHMARK(LargeObjectAsSceneAndAsObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 6);

// A scene of many small objects (1,500; 60 when small) saved as LWS 6.0 with its object files into a
// folder of its own and into one that holds 30,000 other files (1,200 when small), in turns. The
// save reads each folder once whatever it holds: the goal is at most 1.3 times the time of the
// empty folder.
int ManyObjectCount() { return Small() ? 60 : 1500; }
int CrowdCount() { return Small() ? 1200 : 30000; }
ox_SCENE* g_manyObjectsScene = nullptr;  // made by the first run that needs it

void ManyObjectsIntoAnEmptyAndACrowdedFolder(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    api->SetOptionInt(&kLwsTypeId, "SaveVersion", 2);
    if (!g_manyObjectsScene) {
        g_manyObjectsScene = ox_SCENE::Create();
        MATERIAL3D* material = g_manyObjectsScene->CreateMaterial();
        for (int i = 0; i < ManyObjectCount(); ++i)
            Grid(g_manyObjectsScene, material, static_cast<float>(i), 4)->SetName(("part" + std::to_string(i)).c_str());
        g_manyObjectsScene->Commit(0);
    }
    const std::string empty = Engine().folder + "/out/empty", crowded = Engine().folder + "/out/crowded";
    std::error_code ec;
    std::filesystem::create_directories(empty, ec);
    std::filesystem::create_directories(crowded, ec);
    for (int i = 0; i < CrowdCount(); ++i)
        std::ofstream(crowded + "/other" + std::to_string(i) + ".dat");
    RunAlternately(state, {{"empty folder", [&](SideClock& clock) {
                                return SaveThroughEngine(clock, g_manyObjectsScene, kLwsTypeId, empty + "/many.lws");
                            }},
                           {"crowded folder", [&](SideClock& clock) {
                                return SaveThroughEngine(clock, g_manyObjectsScene, kLwsTypeId, crowded + "/many.lws");
                            }}});
    std::filesystem::remove_all(empty, ec);
    std::filesystem::remove_all(crowded, ec);
}
BENCHMARK(ManyObjectsIntoAnEmptyAndACrowdedFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 4);

// Scenes of n and of 8n small meshes (n = 1,500; 40 when small), each mesh its own object file,
// saved as LWS 6.0 in turns: each object file is written from its own node, so the time per mesh
// stays the same as the scene grows (goal: the larger scene's time per mesh at most 1.5 times the
// smaller's).
int GrowthMeshCount() { return Small() ? 40 : 1500; }
constexpr int kGrowthFactor = 8;
ox_SCENE* g_growthScenes[2] = {};  // n and 8n meshes, made by the first run that needs them

void SceneOfNAndEightNMeshes(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    api->SetOptionInt(&kLwsTypeId, "SaveVersion", 2);
    for (int s = 0; s < 2; ++s) {
        if (g_growthScenes[s])
            continue;
        g_growthScenes[s] = ox_SCENE::Create();
        MATERIAL3D* material = g_growthScenes[s]->CreateMaterial();
        const int count = GrowthMeshCount() * (s ? kGrowthFactor : 1);
        for (int i = 0; i < count; ++i)
            Grid(g_growthScenes[s], material, static_cast<float>(i), 2)->SetName(("m" + std::to_string(i)).c_str());
        g_growthScenes[s]->Commit(0);
    }
    const std::string small = Engine().folder + "/out/n", large = Engine().folder + "/out/8n";
    std::error_code ec;
    std::filesystem::create_directories(small, ec);
    std::filesystem::create_directories(large, ec);
    RunAlternately(state, {{"n meshes", [&](SideClock& clock) {
                                return SaveThroughEngine(clock, g_growthScenes[0], kLwsTypeId, small + "/n.lws");
                            }},
                           {"8n meshes", [&](SideClock& clock) {
                                return SaveThroughEngine(clock, g_growthScenes[1], kLwsTypeId, large + "/8n.lws");
                            }}});
    std::filesystem::remove_all(small, ec);
    std::filesystem::remove_all(large, ec);
}
BENCHMARK(SceneOfNAndEightNMeshes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 2);

// ---- The 5.6 layout ------------------------------------------------------------------------------

// A scene text opened through the plug-in's scene type into a scene of the engine's; null when it
// did not come in.
ox_SCENE* OpenedScene(OX_API* api, const char* name, const std::string& text) {
    const OxFileTypeHandler handler = SceneHandler(api);
    if (!handler)
        return nullptr;
    const BenchFile file = WriteBenchFile(Engine().folder, name, text);
    ox_IOSTREAM* in = api->OpenStreamA(nullptr, file.path.c_str(), 0x901);
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    const int read = in && scene ? handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1) : 0;
    if (in)
        in->Release();
    if (read != 1 && scene) {
        scene->Release();
        return nullptr;
    }
    return scene;
}

// A 6.0 envelope of the keys "value time shape p1 p2 p3 p4 p5 p6" given, with the behaviours.
std::string Envelope(int channel, const std::vector<std::string>& keys, const char* behaviours = "1 1") {
    std::string text = "Channel " + std::to_string(channel) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const std::string& key : keys)
        text += "  Key " + key + "\n";
    return text + "  Behaviors " + behaviours + "\n}\n";
}

// The channels a null holds still: one key at 0 (a scale of 1).
std::string StillChannels(int from) {
    std::string text;
    for (int c = from; c < 9; ++c)
        text += Envelope(c, {c >= 6 ? "1 0 0 0 0 0 0 0 0" : "0 0 0 0 0 0 0 0 0"});
    return text;
}

// One round of a side that saves the scene in a layout (the option "SaveVersion") as the file
// named in the output folder.
std::function<bool(SideClock&)> SaveInLayout(OX_API* api, ox_SCENE* scene, int version, const char* file) {
    return [api, scene, version, file](SideClock& clock) {
        api->SetOptionInt(&kLwsTypeId, "SaveVersion", version);
        return SaveThroughEngine(clock, scene, kLwsTypeId, Engine().folder + "/out/" + file);
    };
}

int SampledFrames() { return Small() ? 2000 : 100000; }

// One null whose x follows one Hermite span and whose channel curved (1, its y, or 3, its
// heading) one TCB curve of three keys over the frames, its other channels still: the reader
// samples both at every frame.
std::string SampledNullScene(int curved) {
    const double seconds = SampledFrames() / 30.0;
    const std::string end = std::to_string(seconds), middle = std::to_string(seconds / 2);
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(SampledFrames()) +
                       "\nFramesPerSecond 30\n\nAddNullObject Sampled\nObjectMotion\nNumChannels 9\n" +
                       Envelope(0, {"0 0 1 0 0 0 0 3 0", "1 " + end + " 1 0 0 0 -3 0 0"});
    for (int c = 1; c < 6; ++c)
        text += c == curved ? Envelope(c, {"0 0 0 0 0 0 0 0 0", "1.5 " + middle + " 0 0 0 0 0 0 0", "0.4 " + end + " 0 0 0 0 0 0 0"})
                            : Envelope(c, {"0 0 0 0 0 0 0 0 0"});
    return text + StillChannels(6);
}
std::string SampledHeadingScene() { return SampledNullScene(3); }
std::string SampledPositionsScene() { return SampledNullScene(1); }

ox_SCENE* g_sampledScene = nullptr;     // made by the first run that needs it
ox_SCENE* g_positionsScene = nullptr;   // the same

// The 5.6 and the 6.0 layout of a scene (opened from its text on the first run, kept in *scene)
// in turns, as the rows "5.6 <what>" and "6.0 <what>": the goal is at most twice the 6.0 time.
void FiveSixBesideSix(benchmark::State& state, ox_SCENE** scene, const char* file, std::string (*text)(),
                      const std::string& what) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    if (!*scene)
        *scene = OpenedScene(api, file, text());
    if (!*scene) {
        state.SkipWithError("the scene did not open");
        return;
    }
    const std::string older = what + "56.lws", newer = what + "60.lws";
    RunAlternately(state, {{"5.6 " + what, SaveInLayout(api, *scene, 1, older.c_str())},
                           {"6.0 " + what, SaveInLayout(api, *scene, 2, newer.c_str())}});
}

// The sampled null; and positions alone, where no heading track slows the 6.0 side.
void FiveSixBesideSixOfSampledFrames(benchmark::State& state) {
    FiveSixBesideSix(state, &g_sampledScene, "sampled.lws", SampledHeadingScene, "sampled");
}
BENCHMARK(FiveSixBesideSixOfSampledFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 4);
void FiveSixBesideSixOfSampledPositions(benchmark::State& state) {
    FiveSixBesideSix(state, &g_positionsScene, "positions.lws", SampledPositionsScene, "positions");
}
BENCHMARK(FiveSixBesideSixOfSampledPositions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 4);

// Some 35 KB of nulls (40) at 1e9 frames a second (when small 4 nulls at 1,000): x, y and z keyed
// four times with a repeat after the keys, the heading three times, over 3 s of a scene of 4 s.
std::string HostileRateScene() {
    std::string text = Small() ? "LWSC\n3\n\nFirstFrame 0\nLastFrame 4000\nFramesPerSecond 1000\n"
                               : "LWSC\n3\n\nFirstFrame 0\nLastFrame 4000000000\nFramesPerSecond 1e9\n";
    const int nulls = Small() ? 4 : 40;
    for (int n = 0; n < nulls; ++n) {
        const std::string a = std::to_string(n % 7), b = std::to_string(1 + n % 5);
        text += "\nAddNullObject Fast" + std::to_string(n) + "\nObjectMotion\nNumChannels 9\n";
        for (int c = 0; c < 3; ++c)
            text += Envelope(c, {"0 0 0 0 0 0 0 0 0", a + " 0.75 0 0.2 0 0 0 0 0", b + " 1.9 0 0 0.3 0 0 0 0",
                                 "-1 3 0 0 0 0 0 0 0"},
                             "1 2");
        text += Envelope(3, {"0 0.5 0 0 0 0 0 0 0", "1.5 1.4 0 0 0 0 0 0 0", "0.2 2.6 0 0 0 0 0 0 0"}) + StillChannels(4);
        text += "ShowObject 7 7\n";
    }
    return text;
}

// The hostile scene saved once in each layout; the goal is within 10 s each.
void HostileFrameRate(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    const std::string text = HostileRateScene();
    ox_SCENE* scene = OpenedScene(api, "hostile.lws", text);
    if (!scene) {
        state.SkipWithError("the scene did not open");
        return;
    }
    SecondsPerRun()["hostile kilobytes"] = static_cast<double>(text.size()) / 1e3;
    RunAlternately(state, {{"5.6 hostile", SaveInLayout(api, scene, 1, "hostile56.lws")},
                           {"6.0 hostile", SaveInLayout(api, scene, 2, "hostile60.lws")}});
    scene->Release();
}
BENCHMARK(HostileFrameRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Nulls (200; 20 when small) whose position repeats after its keys of the first second while
// their heading turns over two, in a scene of 100,000 frames (2,000 when small): each wants its
// repeat written out to the last frame, and the file stops at the bound, saying so once.
void FiveSixRepeatsStopAtTheFilesBound(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    const int nulls = Small() ? 20 : 200, frames = Small() ? 2000 : 100000;
    ox_SCENE* scene = ox_SCENE::Create();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    for (int n = 0; n < nulls; ++n) {
        ox_DUMMY* dummy = scene->CreateDummy();
        dummy->SetName(("repeating" + std::to_string(n)).c_str());
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(dummy);
        for (int k = 0; k < 3; ++k) {
            const ox_VECTOR p = {static_cast<float>(k % 2), static_cast<float>(n), 0};
            track->AddPositionKey(0.5f * static_cast<float>(k))->SetValue(&p);
        }
        track->SetTrackFlags(kOxTrackPosition, kOxTrackRepeatAfter);
        for (int k = 0; k < 2; ++k) {
            const ox_QUAT q = {0, std::sin(0.5f * static_cast<float>(k)), 0, std::cos(0.5f * static_cast<float>(k))};
            track->AddRotationKey(2.0f * static_cast<float>(k))->SetQuaternion(&q);
        }
    }
    scene->Commit(0);
    animation->SetStart(0);
    animation->SetLength(static_cast<float>(frames) / kRate);
    api->SetOptionInt(&kLwsTypeId, "SaveVersion", 1);
    const std::string path = Engine().folder + "/out/repeats.lws";
    double seconds = 0;
    int warnings = 0;
    for (auto _ : state) {
        OxClearMessageLog();
        const auto start = std::chrono::steady_clock::now();
        const int written = scene->SaveFileA(path.c_str(), &kLwsTypeId, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written)
            state.SkipWithError("the save failed");
        warnings = 0;
        const ox_PTRLIST* log = OxMessageLog();
        for (int i = 0; log && i < log->Count(); ++i) {
            const auto* m = static_cast<const ox_MESSAGE*>(log->Get(i));
            warnings += m->kind == 2 && m->text && OxToAnsi(m->text).find("frame by frame") != std::string::npos;
        }
        OxClearMessageLog();
    }
    scene->Release();
    std::error_code ec;
    SecondsPerRun()["repeats"] = seconds / static_cast<double>(state.iterations());
    SecondsPerRun()["repeats megabytes"] = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
    SecondsPerRun()["repeats warnings"] = warnings;
    SecondsPerRun()["repeats wanted"] = static_cast<double>(nulls) * (frames - 30);
}
BENCHMARK(FiveSixRepeatsStopAtTheFilesBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// An object turning for a second, beside a heading of one value that repeats after its keys, and
// a light keyed at the scene's last frame: frame 1,000,000 (1,000 when small), and frame 60 for
// the scene it is measured beside. Saving it costs what its keys cost, however long the scene.
std::string MomentScene(int lastFrame) {
    const std::string last = std::to_string(lastFrame), end = std::to_string(lastFrame / 30.0);
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + last + "\nFramesPerSecond 30\n\nAddNullObject Spinner\n"
                       "ObjectMotion\nNumChannels 9\n" +
                       Envelope(0, {"0 0 3 0 0 0 0 0 0"}) + Envelope(1, {"0 0 3 0 0 0 0 0 0"}) +
                       Envelope(2, {"0 0 3 0 0 0 0 0 0"}) + Envelope(3, {"0.5 0 3 0 0 0 0 0 0", "0.5 1 3 0 0 0 0 0 0"}, "1 2") +
                       Envelope(4, {"0 0 3 0 0 0 0 0 0"}) + Envelope(5, {"0 0 3 0 0 0 0 0 0", "1.5 1 3 0 0 0 0 0 0"}) +
                       StillChannels(6);
    text += "\nAddLight\nLightName Late\nLightMotion\nNumChannels 6\n" + Envelope(0, {"0 0 3 0 0 0 0 0 0"}) +
            Envelope(1, {"0 0 3 0 0 0 0 0 0", "2 " + end + " 3 0 0 0 0 0 0"});
    for (int c = 2; c < 6; ++c)
        text += Envelope(c, {"0 0 3 0 0 0 0 0 0"});
    return text + "LightType 1\n";
}

// The moment's scene of a million frames saved in both layouts beside the same of 60 frames,
// processor time and peak memory; the goal is within 1 s and 64 MB for each save, and the long
// scene's saves about as quick as the short one's.
void AMomentInAMillionFrames(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    ox_SCENE* longScene = OpenedScene(api, "moment_long.lws", MomentScene(Small() ? 1000 : 1000000));
    ox_SCENE* shortScene = OpenedScene(api, "moment_short.lws", MomentScene(60));
    if (!longScene || !shortScene) {
        state.SkipWithError("a scene did not open");
        return;
    }
    // The memory of a first save of each, before the timed rounds.
    for (const int version : {1, 2}) {
        const std::string name = version == 1 ? "5.6" : "6.0";
        SideClock clock;
        SecondsPerRun()[name + " moment megabytes"] =
            PeakGrowthMegabytes([&] { SaveInLayout(api, longScene, version, "moment.lws")(clock); });
        std::error_code ec;
        SecondsPerRun()[name + " moment kilobytes"] =
            static_cast<double>(std::filesystem::file_size(Engine().folder + "/out/moment.lws", ec)) / 1e3;
    }
    RunAlternately(state, {{"5.6 moment", SaveInLayout(api, longScene, 1, "moment56.lws")},
                           {"6.0 moment", SaveInLayout(api, longScene, 2, "moment60.lws")},
                           {"5.6 moment short", SaveInLayout(api, shortScene, 1, "moment56s.lws")},
                           {"6.0 moment short", SaveInLayout(api, shortScene, 2, "moment60s.lws")}});
    longScene->Release();
    shortScene->Release();
}
BENCHMARK(AMomentInAMillionFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 5);

// A bank repeating before its keys from a million frames before them (1,000 when small): the
// 5.6 layout writes the repeat out frame by frame, each made as it is written. Processor time and
// peak memory; the goal is within 64 MB.
void FiveSixWritesAMillionRepeatedFramesAsItMakesThem(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    const std::string first = Small() ? "-1000" : "-1000000";
    const std::string text = "LWSC\n3\n\nFirstFrame " + first + "\nLastFrame 30\nFramesPerSecond 30\n\n"
                             "AddNullObject Spinner\nObjectMotion\nNumChannels 9\n" +
                             Envelope(0, {"0 0 3 0 0 0 0 0 0"}) + Envelope(1, {"0 0 3 0 0 0 0 0 0"}) +
                             Envelope(2, {"0 0 3 0 0 0 0 0 0"}) + Envelope(3, {"0 0 3 0 0 0 0 0 0"}) +
                             Envelope(4, {"0 0 3 0 0 0 0 0 0"}) +
                             Envelope(5, {"0 0 3 0 0 0 0 0 0", "1.5 1 3 0 0 0 0 0 0"}, "2 1") + StillChannels(6);
    ox_SCENE* scene = OpenedScene(api, "repeated_before.lws", text);
    if (!scene) {
        state.SkipWithError("the scene did not open");
        return;
    }
    SideClock clock;
    SecondsPerRun()["5.6 repeated before megabytes"] =
        PeakGrowthMegabytes([&] { SaveInLayout(api, scene, 1, "before56.lws")(clock); });
    RunAlternately(state, {{"5.6 repeated before", SaveInLayout(api, scene, 1, "before56.lws")}});
    std::error_code ec;
    SecondsPerRun()["5.6 repeated before file megabytes"] =
        static_cast<double>(std::filesystem::file_size(Engine().folder + "/out/before56.lws", ec)) / 1e6;
    scene->Release();
}
BENCHMARK(FiveSixWritesAMillionRepeatedFramesAsItMakesThem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 3);

// A null keyed at frames 0, 1 and 1,000,000 (10,000 when small) along a curved TCB track of x, y
// and heading, which the reader samples at every frame, and one whose x repeats three TCB keys and
// whose heading oscillates to the last frame: the 5.6 layout against the 6.0 one, each
// save's processor time and peak memory (a first save of each, then saves in turns); the goal is
// the 5.6 save within 2 x of the 6.0 one in both.
int LongSampledFrames() { return Small() ? 10000 : 1000000; }
// The nulls each row saves: the sampled one, the repeating one, both in one file.
constexpr const char* kMillionParts[] = {"", "sampled", "repeating", "both"};
// Their files: the scene opened, the first saves, the 5.6 and the 6.0 saves in turns.
constexpr const char* kMillionFiles[][4] = {{},
                                            {"million_sampled.lws", "million_s.lws", "million56_s.lws", "million60_s.lws"},
                                            {"million_repeating.lws", "million_r.lws", "million56_r.lws", "million60_r.lws"},
                                            {"million_both.lws", "million.lws", "million56.lws", "million60.lws"}};
void FiveSixBesideSixOfAMillionSampledFrames(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    const int parts = static_cast<int>(state.range(0));
    const std::string end = std::to_string(LongSampledFrames() / 30.0);
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(LongSampledFrames()) + "\nFramesPerSecond 30\n";
    if (parts & 1) {
        text += "\nAddNullObject Sampled\nObjectMotion\nNumChannels 9\n";
        for (int c = 0; c < 6; ++c)
            text += c == 0 || c == 1 || c == 3
                        ? Envelope(c, {"0 0 0 0 0 0 0 0 0", "0.5 0.0333333 0 0 0 0 0 0 0", "2 " + end + " 0 0 0 0 0 0 0"})
                        : Envelope(c, {"0 0 0 0 0 0 0 0 0"});
        text += StillChannels(6);
    }
    if (parts & 2) {
        // x along three TCB keys repeated after them, its heading oscillating, to the last frame.
        text += "\nAddNullObject Repeating\nObjectMotion\nNumChannels 9\n" +
                Envelope(0, {"0 0 0 0.3 0 0 0 0 0", "2 1 0 0 0.2 0 0 0 0", "-1 2 0 0 0 0.4 0 0 0"}, "1 2");
        for (int c = 1; c < 6; ++c)
            text += c == 3 ? Envelope(c, {"0 0 0 0 0 0 0 0 0", "1.2 0.7 0 0 0 0 0 0 0"}, "1 3") : Envelope(c, {"0 0 0 0 0 0 0 0 0"});
        text += StillChannels(6);
    }
    const std::string part = kMillionParts[parts];
    const auto& files = kMillionFiles[parts];
    ox_SCENE* scene = OpenedScene(api, files[0], text);
    if (!scene) {
        state.SkipWithError("the scene did not open");
        return;
    }
    for (const int version : {1, 2}) {
        const std::string name = (version == 1 ? "5.6 million " : "6.0 million ") + part;
        SideClock clock;
        SecondsPerRun()[name + " megabytes"] =
            PeakGrowthMegabytes([&] { SaveInLayout(api, scene, version, files[1])(clock); });
    }
    RunAlternately(state, {{"5.6 million " + part, SaveInLayout(api, scene, 1, files[2])},
                           {"6.0 million " + part, SaveInLayout(api, scene, 2, files[3])}});
    scene->Release();
}
BENCHMARK(FiveSixBesideSixOfAMillionSampledFrames)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Small() ? 1 : 3);

}  // namespace

int main(int argc, char** argv) {
    RunBenchmarks(&argc, argv);
    PrintSecondsRatio("write of " + std::to_string(NullCount()) + " animated nulls and " + std::to_string(MeshCount()) +
                          " meshes",
                      "Lwofmt (LWS 6.0)", "Assimp (assxml)", "write");
    const auto& seconds = SecondsPerRun();
    if (seconds.count("ours") && seconds.count("peer fbxa"))
        std::printf("  beside Assimp (fbxa) %.1f ms: speed %.2f (fbxa time / ours)\n", seconds.at("peer fbxa") * 1e3,
                    seconds.at("peer fbxa") / seconds.at("ours"));
    std::printf("  bytes written: Lwofmt %.1f MB (scene and objects), assxml %.1f MB, fbxa %.1f MB\n",
                static_cast<double>(BytesWritten({".lws", ".lwo"})) / 1e6,
                static_cast<double>(BytesWritten({".assxml"})) / 1e6, static_cast<double>(BytesWritten({".fbx"})) / 1e6);
    const auto compare = SecondsPerRun().find("compare");
    if (compare != SecondsPerRun().end())
        std::printf("mesh comparison of %d equal meshes: %.1f ms\n", Small() ? 20 : 1000, compare->second * 1e3);
    const auto& wall = SecondsPerRun();
    const auto& processor = ProcessorSecondsPerRun();
    const auto scene = processor.find("scene with object"), object = processor.find("object alone");
    const auto size = wall.find("object megabytes");
    if (scene != processor.end() && object != processor.end() && size != wall.end() && object->second > 0)
        std::printf("one object of %.1f MB, saved in turns: as LWS 6.0 with its object file %.1f ms processor (%.1f ms "
                    "wall), as LWO2 alone %.1f ms processor (%.1f ms wall); time ratio LWS / LWO2 %.2f by processor "
                    "time (goal: at most 1.3), %.2f by wall\n",
                    size->second, scene->second * 1e3, wall.at("scene with object") * 1e3, object->second * 1e3,
                    wall.at("object alone") * 1e3, scene->second / object->second,
                    wall.at("scene with object") / wall.at("object alone"));
    const auto emptyFolder = wall.find("empty folder"), crowdedFolder = wall.find("crowded folder");
    if (emptyFolder != wall.end() && crowdedFolder != wall.end() && emptyFolder->second > 0)
        std::printf("a scene of %d objects saved in turns: into an empty folder %.1f ms (%.1f ms processor), into one of "
                    "%d files %.1f ms (%.1f ms processor); time ratio crowded / empty %.2f by wall (goal: at most "
                    "1.3), %.2f by processor time\n",
                    ManyObjectCount(), emptyFolder->second * 1e3, processor.at("empty folder") * 1e3, CrowdCount(),
                    crowdedFolder->second * 1e3, processor.at("crowded folder") * 1e3,
                    crowdedFolder->second / emptyFolder->second,
                    processor.at("crowded folder") / processor.at("empty folder"));
    const auto nMeshes = wall.find("n meshes"), eightN = wall.find("8n meshes");
    if (nMeshes != wall.end() && eightN != wall.end() && nMeshes->second > 0) {
        const double perMesh = nMeshes->second / GrowthMeshCount();
        const double perMeshLarge = eightN->second / (GrowthMeshCount() * kGrowthFactor);
        std::printf("scenes of %d and %d meshes, each its own object file, saved as LWS 6.0 in turns: %.1f ms and "
                    "%.1f ms, %.1f us and %.1f us a mesh; growth per mesh %.2f (goal: at most 1.5)\n",
                    GrowthMeshCount(), GrowthMeshCount() * kGrowthFactor, nMeshes->second * 1e3,
                    eightN->second * 1e3, perMesh * 1e6, perMeshLarge * 1e6, perMeshLarge / perMesh);
    }
    // The 5.6 save beside the 6.0 one, for the rows "5.6 <what>" and "6.0 <what>".
    const auto layouts = [&](const char* what, const char* scene) {
        const std::string older = std::string("5.6 ") + what, newer = std::string("6.0 ") + what;
        const auto fiveSix = processor.find(older), six = processor.find(newer);
        if (fiveSix == processor.end() || six == processor.end() || !(six->second > 0))
            return;
        std::printf("%s of %d sampled frames saved in turns: LWS 5.6 %.1f ms processor (%.1f ms wall), LWS 6.0 "
                    "%.1f ms processor (%.1f ms wall); time ratio 5.6 / 6.0 %.2f by processor time (goal: at most 2), "
                    "%.2f by wall\n",
                    scene, SampledFrames(), fiveSix->second * 1e3, wall.at(older) * 1e3, six->second * 1e3,
                    wall.at(newer) * 1e3, fiveSix->second / six->second, wall.at(older) / wall.at(newer));
    };
    layouts("sampled", "one null");
    layouts("positions", "one null of positions alone");
    const auto hostile56 = wall.find("5.6 hostile"), hostile60 = wall.find("6.0 hostile");
    if (hostile56 != wall.end() && hostile60 != wall.end())
        std::printf("a scene of %.1f KB at FramesPerSecond %s: LWS 5.6 %.2f s, LWS 6.0 %.2f s (goal: within 10 s "
                    "each)\n",
                    wall.at("hostile kilobytes"), Small() ? "1000" : "1e9", hostile56->second, hostile60->second);
    const auto repeats = wall.find("repeats");
    if (repeats != wall.end())
        std::printf("LWS 5.6 of nulls whose repeats want %.0f frames in all: %.2f s, %.1f MB, %.0f warning(s) of the "
                    "bound of %d frames a file (goal: one)\n",
                    wall.at("repeats wanted"), repeats->second, wall.at("repeats megabytes"), wall.at("repeats warnings"),
                    1 << 20);
    for (const char* layout : {"5.6", "6.0"}) {
        const std::string name = std::string(layout) + " moment";
        const auto moment = processor.find(name), shortOne = processor.find(name + " short");
        if (moment != processor.end() && shortOne != processor.end() && shortOne->second > 0)
            std::printf("LWS %s of an object turning for a second in a scene of %s frames: %.2f ms processor, %.1f MB "
                        "peak, %.1f KB written; beside the same scene of 60 frames %.2f ms, time ratio %.2f (goal: "
                        "within 1 s and 64 MB, the ratio near 1)\n",
                        layout, Small() ? "1,000" : "1,000,000", moment->second * 1e3, wall.at(name + " megabytes"),
                        wall.at(name + " kilobytes"), shortOne->second * 1e3, moment->second / shortOne->second);
    }
    const char* const kMillionWhat[] = {"", "a null sampled at every one of %d frames", "a null repeating and oscillating to frame %d",
                                        "a null sampled at every one of %d frames and one repeating and oscillating to the last"};
    for (int parts = 1; parts <= 3; ++parts) {
        const std::string part = kMillionParts[parts];
        const auto million56 = processor.find("5.6 million " + part), million60 = processor.find("6.0 million " + part);
        if (million56 == processor.end() || million60 == processor.end() || !(million60->second > 0))
            continue;
        std::printf(kMillionWhat[parts], LongSampledFrames());
        std::printf(", saved in turns: LWS 5.6 %.2f s processor, %.1f MB peak; LWS 6.0 %.2f s processor, %.1f MB peak; ratio "
                    "5.6 / 6.0 %.2f in time, %.2f in memory (goal: at most 2 each)\n",
                    million56->second, wall.at("5.6 million " + part + " megabytes"), million60->second,
                    wall.at("6.0 million " + part + " megabytes"), million56->second / million60->second,
                    wall.at("5.6 million " + part + " megabytes") / std::max(wall.at("6.0 million " + part + " megabytes"), 1e-3));
    }
    const auto before = processor.find("5.6 repeated before");
    if (before != processor.end())
        std::printf("LWS 5.6 of a repeat before the keys over %s frames, written out frame by frame: %.2f s processor, "
                    "%.1f MB peak, %.1f MB written (goal: within 64 MB)\n",
                    Small() ? "1,000" : "1,000,000", before->second, wall.at("5.6 repeated before megabytes"),
                    wall.at("5.6 repeated before file megabytes"));
    if (g_sampledScene)
        g_sampledScene->Release();
    if (g_positionsScene)
        g_positionsScene->Release();
    if (g_manyObjectsScene)
        g_manyObjectsScene->Release();
    for (ox_SCENE* scene : g_growthScenes)
        if (scene)
            scene->Release();
    if (g_largeObjectScene)
        g_largeObjectScene->Release();
    StopBenchEngine(Engine().folder);
    return 0;
}
