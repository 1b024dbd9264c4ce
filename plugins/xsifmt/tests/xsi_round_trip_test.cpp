// One scene saved in every version the writer offers and with the options that change what it
// writes, then read back through the plug-in's own reader, three times over: names as the writer
// cleaned them, every light kind, cameras (one looking straight down), keyed and sampled full turns,
// rescaled time, materials on and off, flipped faces, quads and polygons of more corners, and the
// scene's node list whole. Also: deep chains of nulls, sampled saves of scenes that mostly stand
// still, and blended morphs, from the engine and from a LightWave scene opened beside them.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "camera_look.h"
#include "small_stack.h"
#include "spin_keys.h"
#include "xsi_writer_fixture.h"

namespace xsitest {
namespace {

constexpr double kNear = 1e-4;

struct Variant {
    const char* what;
    int version;
    bool sampled, rescaled, materials, flipped;
    bool group;  // the models wrapped in one group model ("TopFrame")
};

const Variant kVariants[] = {
    {"3.5 realtime materials, keys", 0, false, false, true, false, true},
    {"3.5 realtime materials, keys rescaled, no materials, flipped", 0, false, true, false, true, true},
    {"3.5 realtime materials, samples, no group", 0, true, false, true, false, false},
    {"3.5 realtime materials, samples rescaled", 0, true, true, true, false, true},
    {"3.5 SI_Material, keys", 1, false, false, true, false, true},
    {"3.5 SI_Material, keys rescaled, no materials, flipped", 1, false, true, false, true, true},
    {"3.5 SI_Material, samples", 1, true, false, false, false, true},
    {"3.0, keys, no group", 2, false, false, true, false, false},
    {"3.0, keys rescaled, no materials, flipped", 2, false, true, false, true, true},
    {"3.0, samples", 2, true, false, true, true, true},
};

// The rescaled animation runs twice as long.
constexpr float kRescale = 2.0f;

bool NearMatrix(const ox_MATRIX& a, const ox_MATRIX& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > kNear)
                return false;
    return true;
}

void ExpectNear(const ox_VECTOR& got, const ox_VECTOR& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, kNear) << what;
    EXPECT_NEAR(got.y, want.y, kNear) << what;
    EXPECT_NEAR(got.z, want.z, kNear) << what;
}

using plugintest::UnitOf;
using plugintest::UpAcross;

// One node of a scene as a save and an open keep it: its kind, name, parent (its place in the
// list, -1 for none) and world matrix.
struct ListedNode {
    int type;
    std::string name;
    int parent;
    ox_MATRIX world;
};

// The scene's nodes in its order, the engine's view camera left out.
std::vector<ListedNode> NodeList(ox_SCENE* scene) {
    std::vector<ox_NODE*> nodes;
    for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i)
        if (auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i)); node != scene->DefaultCamera())
            nodes.push_back(node);
    std::vector<ListedNode> list;
    for (ox_NODE* node : nodes) {
        const auto parent = std::find(nodes.begin(), nodes.end(), node->Parent());
        list.push_back({node->NodeType(), NameOf(node),
                        node->Parent() && parent != nodes.end() ? static_cast<int>(parent - nodes.begin()) : -1,
                        node->Matrix()});
    }
    return list;
}

std::string Describe(const std::vector<ListedNode>& list) {
    std::string text;
    for (const ListedNode& n : list)
        text += "\n  " + std::to_string(n.type) + " \"" + n.name + "\" parent " + std::to_string(n.parent);
    return text;
}

class XsiRoundTrip : public XsiWriter {
protected:
    // The first node of the type with the name in the read scene.
    static ox_NODE* Named(ox_SCENE* scene, const std::string& name, int type) {
        for (ox_NODE* node : NodesOfType(scene, type))
            if (NameOf(node) == name)
                return node;
        return nullptr;
    }

    // The corners of every face of the node's converted copy, as the writer is given them.
    struct Corner {
        ox_VECTOR position, normal;
    };
    std::vector<std::vector<Corner>> GivenFaces(ox_MESH* mesh) {
        ox_CONVERT request = WriterConversion();
        std::vector<std::vector<Corner>> faces;
        EXPECT_EQ(mesh->Convert(&request), 1);
        ox_MESH* given = request.resultMesh;
        for (int f = 0; given && f < given->faceCount; ++f) {
            std::vector<Corner> corners;
            for (int k = 0; k < given->FaceLength(f); ++k)
                corners.push_back({given->vertices[given->faces[f][k]], given->normals[given->normalFaces[f][k]]});
            faces.push_back(corners);
        }
        mesh->ReleaseConversion(&request);
        return faces;
    }
};

TEST_F(XsiRoundTrip, TheReaderGetsBackWhatWasWritten) {
    // Models with punctuated names, one inside the other.
    const auto [root, child] = TurnedPair("root {1}", "child; one");
    const std::vector<std::tuple<ox_NODE*, std::string>> kModels = {{root, "root__1_"}, {child, "child__one"}};

    // Every light kind, each placed and aimed.
    struct LightCase {
        const char* name;
        const char* cleaned;
        int kind;
        ox_VECTOR position, direction;
    };
    const LightCase kLights[] = {
        {"point,1", "point_1", kOxLightPoint, {4, 5, 6}, {0, 0, -1}},
        {"spot {a}", "spot__a_", kOxLightSpot, {5, 10, 0}, {0, -1, 0.5f}},
        {"sun;", "sun_", kOxLightInfinite, {0, 20, 0}, {0, -1, 0}},
        {"beam <b>", "beam__b_", kOxLightBeam, {4, 2, 3}, {-1, 0, -1}},
    };
    std::vector<ox_LIGHT*> lights;
    for (const LightCase& c : kLights) {
        ox_LIGHT* light = scene_->CreateLight();
        light->SetName(c.name);
        light->kind = c.kind;
        light->colour = {0.5f, 0.25f, 1};
        light->position = c.position;
        light->direction = c.direction;
        light->inner = 0.3f;
        light->outer = 0.5f;
        light->OnChanged(0);
        lights.push_back(light);
    }

    // A camera looking straight down, and one looking across.
    ox_CAMERA* down = Camera("down cam", {1, 10, 2}, {1, 0, 2});
    const ox_VECTOR downUp = {1, 10, 1};
    down->SetUp(&downUp, 1);
    ox_CAMERA* across = Camera("across|cam", {10, 5, 10}, {0, 5, 0});
    const ox_VECTOR acrossUp = {10, 6, 10.5f};
    across->SetUp(&acrossUp, 1);
    const std::vector<std::tuple<ox_CAMERA*, std::string>> kCameras = {{down, "down_cam"}, {across, "across|cam"}};
    for (const auto& [camera, cleaned] : kCameras) {
        camera->SetFov(0.8f);
        camera->SetClip(0.5f, 900);
    }

    // A full turn about z upward and one about x downward, in 2 s, keyed every quarter turn at
    // whole frames (rate 10).
    ox_DUMMY* turnUp = Dummy("turn up", Translation(0, 0, 0));
    ox_DUMMY* turnDown = Dummy("turn down", Translation(2, 0, 0));
    ox_ANIMATION* animation = Animation(10);
    for (int k = 0; k <= 4; ++k) {
        const float time = 0.5f * static_cast<float>(k);
        const ox_QUAT up = Quat(0, 0, 90.0 * k), downward = Quat(-90.0 * k, 0, 0);
        animation->GetNodeAnimation(turnUp)->AddRotationKey(time)->SetQuaternion(&up);
        animation->GetNodeAnimation(turnDown)->AddRotationKey(time)->SetQuaternion(&downward);
    }
    const ox_VECTOR from = {2, 0, 0}, to = {2, 4, 0};
    animation->GetNodeAnimation(turnDown)->AddPositionKey(0)->SetValue(&from);
    animation->GetNodeAnimation(turnDown)->AddPositionKey(2)->SetValue(&to);
    const std::vector<std::tuple<ox_NODE*, std::string>> kTurns = {{turnUp, "turn_up"}, {turnDown, "turn_down"}};

    // A quad mesh and a mesh of a pentagon that is not convex and a hexagon, each with a
    // material whose name needs cleaning.
    MATERIAL3D* red = scene_->CreateMaterial();
    red->SetName("red metal");
    const float redColour[3] = {0.8f, 0.1f, 0.1f};
    red->SetProperty(201, reinterpret_cast<intptr_t>(redColour));
    MATERIAL3D* blue = scene_->CreateMaterial();
    blue->SetName("blue{2}");
    const float blueColour[3] = {0.1f, 0.1f, 0.8f};
    blue->SetProperty(201, reinterpret_cast<intptr_t>(blueColour));
    ox_MESH* quads = Polygons("quads 2", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                              {{0, 1, 2, 3}, {1, 4, 5, 2}}, red);
    ox_MESH* ngons = Polygons("n-gons", {{0, 0, 5}, {2, 0, 5}, {3, 1, 5}, {2, 2, 5}, {0, 2, 5}, {4, 0, 5}, {6, 0, 5},
                                         {6, 3, 5}, {5, 1, 5}, {4, 3, 5}, {7, 0, 5}, {8, 0, 5}},
                              {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 6, 5, 9, 8}}, blue);
    struct MeshCase {
        ox_MESH* mesh;
        const char* cleaned;
        MATERIAL3D* material;
        const char* materialName;
    };
    const MeshCase kMeshes[] = {{quads, "quads_2", red, "red_metal"}, {ngons, "n-gons", blue, "blue_2_"}};

    // The node list each cycle gives back: the scene's own, under the names as cleaned.
    std::map<std::string, std::string> cleanedNames;
    for (const auto& [node, cleaned] : kModels)
        cleanedNames[NameOf(node)] = cleaned;
    for (size_t i = 0; i < lights.size(); ++i)
        cleanedNames[kLights[i].name] = kLights[i].cleaned;
    for (const auto& [camera, cleaned] : kCameras)
        cleanedNames[NameOf(camera)] = cleaned;
    for (const auto& [node, cleaned] : kTurns)
        cleanedNames[NameOf(node)] = cleaned;
    for (const MeshCase& c : kMeshes)
        cleanedNames[NameOf(c.mesh)] = c.cleaned;
    std::vector<ListedNode> expectedNodes = NodeList(scene_);
    ASSERT_EQ(expectedNodes.size(), cleanedNames.size()) << Describe(expectedNodes);
    for (ListedNode& n : expectedNodes)
        n.name = cleanedNames[n.name];

    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.what);
        SetOption("SaveAsVersion", v.version);
        SetOption("anim\\enable", 1);
        SetOption("anim\\sampleanimation", v.sampled ? 1 : 0);
        SetOption("anim\\samplerate", 1);
        SetOption("anim\\rescale", v.rescaled ? 1 : 0);
        SetOption("anim\\rescaletype", 1);
        ASSERT_EQ(api_->SetOptionFloat(&kXsiTypeId, "anim\\rescalepercent", kRescale), 1);
        SetOption("Materials", v.materials ? 1 : 0);
        SetOption("FlipNormal", v.flipped ? 1 : 0);
        SetOption("TopFrame", v.group ? 1 : 0);
        // Each cycle saves the scene the one before read back, with the same options: rescaled
        // times grow and flipped faces turn round again each time, against the faces saved.
        ox_SCENE* saved = scene_;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(testing::Message() << "cycle " << cycle);
            std::string text;
            ox_SCENE* back = nullptr;
            ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text, saved));
            // The faces each mesh saved was written from.
            std::vector<std::vector<std::vector<Corner>>> given;
            for (const MeshCase& c : kMeshes) {
                auto* mesh = static_cast<ox_MESH*>(saved == scene_ ? c.mesh : Named(saved, c.cleaned, kOxNodeMesh));
                ASSERT_NE(mesh, nullptr) << c.cleaned;
                given.push_back(GivenFaces(mesh));
            }
            saved = back;

            const std::vector<ListedNode> nodes = NodeList(back);
            ASSERT_EQ(nodes.size(), expectedNodes.size()) << Describe(nodes);
            for (size_t i = 0; i < nodes.size(); ++i) {
                const ListedNode& want = expectedNodes[i];
                SCOPED_TRACE(want.name);
                EXPECT_EQ(nodes[i].type, want.type);
                EXPECT_EQ(nodes[i].name, want.name);
                EXPECT_EQ(nodes[i].parent, want.parent);
                EXPECT_TRUE(NearMatrix(nodes[i].world, want.world));
            }

            for (size_t i = 0; i < lights.size(); ++i) {
                const LightCase& c = kLights[i];
                SCOPED_TRACE(c.cleaned);
                auto* read = static_cast<ox_LIGHT*>(Named(back, c.cleaned, kOxNodeLight));
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(read->kind, c.kind);
                ExpectNear(read->colour, lights[i]->colour, "colour");
                if (c.kind != kOxLightInfinite)
                    ExpectNear(read->worldPosition, lights[i]->worldPosition, "position");
                if (c.kind != kOxLightPoint)
                    ExpectNear(UnitOf(read->worldDirection), UnitOf(lights[i]->worldDirection), "aim");
                if (c.kind == kOxLightSpot) {
                    EXPECT_NEAR(read->inner, lights[i]->inner, kNear);
                    EXPECT_NEAR(read->outer, lights[i]->outer, kNear);
                }
            }

            for (const auto& [camera, cleaned] : kCameras) {
                SCOPED_TRACE(cleaned);
                auto* read = static_cast<ox_CAMERA*>(Named(back, cleaned, kOxNodeCamera));
                ASSERT_NE(read, nullptr);
                ox_VECTOR want, got;
                camera->GetEye(&want, 1);
                read->GetEye(&got, 1);
                ExpectNear(got, want, "eye");
                camera->GetTargetPoint(&want, 1);
                read->GetTargetPoint(&got, 1);
                ExpectNear(got, want, "aim");
                ExpectNear(UpAcross(read), UpAcross(camera), "up");
                EXPECT_NEAR(read->GetFov(), camera->GetFov(), kNear);
            }

            // The turns play as the originals do, between keys and between samples, at the rescaled
            // times when rescaled.
            const float scale = v.rescaled ? std::pow(kRescale, static_cast<float>(cycle)) : 1.0f;
            for (const auto& [node, cleaned] : kTurns) {
                SCOPED_TRACE(cleaned);
                ox_NODE* read = Named(back, cleaned, kOxNodeDummy);
                ASSERT_NE(read, nullptr);
                ox_NODE_ANIMATION* readTrack = NodeAnimationOf(back, read);
                ASSERT_NE(readTrack, nullptr);
                ExpectSameMotion(animation->FindNodeAnimation(node), readTrack,
                                 {0.0f, 0.3f, 0.5f, 0.75f, 1.1f, 1.5f, 1.75f, 2.0f}, kNear, scale);
            }

            for (size_t m = 0; m < std::size(kMeshes); ++m) {
                const MeshCase& c = kMeshes[m];
                SCOPED_TRACE(c.cleaned);
                auto* read = static_cast<ox_MESH*>(Named(back, c.cleaned, kOxNodeMesh));
                ASSERT_NE(read, nullptr);
                ASSERT_EQ(read->faceCount, static_cast<int>(given[m].size()));
                ASSERT_NE(read->normalFaces, nullptr);
                for (int f = 0; f < read->faceCount; ++f) {
                    const std::vector<Corner>& want = given[m][static_cast<size_t>(f)];
                    ASSERT_EQ(read->FaceLength(f), static_cast<int>(want.size())) << f;
                    for (size_t k = 0; k < want.size(); ++k) {
                        SCOPED_TRACE(testing::Message() << "face " << f << " corner " << k);
                        const Corner& w = want[v.flipped ? want.size() - 1 - k : k];
                        const int i = static_cast<int>(k);
                        ExpectNear(read->vertices[read->faces[f][i]], w.position, "position");
                        const float sign = v.flipped ? -1.0f : 1.0f;
                        ExpectNear(read->normals[read->normalFaces[f][i]],
                                   {sign * w.normal.x, sign * w.normal.y, sign * w.normal.z}, "normal");
                    }
                    auto* material =
                        read->faceMaterials ? reinterpret_cast<MATERIAL3D*>(read->faceMaterials[f]) : nullptr;
                    if (!v.materials) {
                        EXPECT_EQ(material, nullptr) << f;
                        continue;
                    }
                    ASSERT_NE(material, nullptr) << f;
                    EXPECT_EQ(NameOf(material), c.materialName);
                    float colour[3] = {}, readColour[3] = {};
                    c.material->GetProperty(201, colour);
                    material->GetProperty(201, readColour);
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(readColour[k], colour[k], kNear);
                }
            }
        }
    }
}

// Frame rates that are no whole numbers: the file carries the rate itself, keys stay on the frames
// they were on and samples are taken on the frames of that rate, so the animation plays at its
// own speed after three cycles.
TEST_F(XsiRoundTrip, FractionalFrameRatesKeepTheSpeed) {
    const struct {
        float rate;
        const char* line;
    } kRates[] = {{12.5f, "12.50000,"}, {29.97f, "29.97000,"}};
    const int kFrames[] = {0, 8, 13, 37};
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const auto& r : kRates) {
        for (const bool sampled : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.rate << (sampled ? " fps, samples" : " fps, keys"));
            SetOption("anim\\sampleanimation", sampled ? 1 : 0);
            ox_SCENE* scene = NewScene();
            ASSERT_NE(scene, nullptr);
            ox_DUMMY* mover = scene->CreateDummy();
            mover->SetName("mover");
            auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
            animation->SetRate(r.rate);
            ox_NODE_ANIMATION* track = animation->GetNodeAnimation(mover);
            std::vector<float> times;
            for (size_t k = 0; k < std::size(kFrames); ++k) {
                times.push_back(static_cast<float>(kFrames[k]) / r.rate);
                const float v = static_cast<float>(k);
                const ox_VECTOR at = {v, 2 * v * v, -v};
                track->AddPositionKey(times.back())->SetValue(&at);
            }
            ox_SCENE* saved = scene;
            for (int cycle = 1; cycle <= 3; ++cycle) {
                SCOPED_TRACE(testing::Message() << "cycle " << cycle);
                std::string text;
                ox_SCENE* back = nullptr;
                ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text, saved));
                saved = back;
                EXPECT_NE(text.find("\"FRAMES\",\r\n0,37,\r\n" + std::string(r.line) + "\r\n"), std::string::npos)
                    << text.substr(0, 400);
                ox_NODE_ANIMATION* read = NodeAnimationOf(back, Named(back, "mover", kOxNodeDummy));
                ASSERT_NE(read, nullptr);
                if (!sampled) {
                    ASSERT_EQ(read->GetKeyCount(kOxTrackPosition), static_cast<int>(times.size()));
                    for (size_t k = 0; k < times.size(); ++k)
                        EXPECT_NEAR(read->GetKey(kOxTrackPosition, static_cast<int>(k))->time, times[k], 1e-4) << k;
                }
                for (const float frame : {0.0f, 8.0f, 13.0f, 20.0f, 37.0f})
                    ExpectSameMotion(track, read, {frame / r.rate}, kNear);
            }
        }
    }
}

// Rescaling and reversing move whatever the file keeps of the animation alike: samples of the
// node's motion, a camera's field-of-view and roll curves and a mesh's shape keys. At 150 % the
// motion of frames 0 to 40 takes written frames 0 to 60.
TEST_F(XsiRoundTrip, RescaledAndReversedTimeMovesSamplesCameraCurvesAndShapes) {
    constexpr float kRate = 30, kFactor = 1.5f, kLast = 40;
    ox_ANIMATION* animation = Animation(kRate);
    ox_DUMMY* mover = Dummy("mover", Translation(0, 0, 0));
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(mover);
    const std::pair<float, ox_VECTOR> kPath[] = {{0, {0, 0, 0}}, {10, {1, 0, 0}}, {kLast, {1, 3, 0}}};
    for (const auto& [frame, at] : kPath)
        motion->AddPositionKey(frame / kRate)->SetValue(&at);

    ox_CAMERA* camera = Camera("view", {0, 0, 10}, {0, 0, 0});
    camera->SetFov(0.5f);
    const std::pair<float, float> kFov[] = {{0, 0.5f}, {20, 0.9f}}, kRoll[] = {{0, 0}, {20, 0.3f}};
    for (const auto& [frame, value] : kFov)
        animation->GetValueTrack(camera, 501)->AddKey(frame / kRate)->SetFloat(value);
    for (const auto& [frame, value] : kRoll)
        animation->GetValueTrack(camera, 500)->AddKey(frame / kRate)->SetFloat(value);
    animation->Prepare(0);  // the roll is read from the camera as the scene's clock runs

    MATERIAL3D* grey = scene_->CreateMaterial();
    grey->SetName("grey");
    ox_MESH* blob = Polygons("blob", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, grey);
    std::vector<ox_VECTOR> rest(blob->vertices, blob->vertices + 4), raised = rest;
    for (ox_VECTOR& p : raised)
        p.z += 2;
    ox_NODE_ANIMATION* morph = animation->GetNodeAnimation(blob);
    morph->AddMorphKey(0)->SetVertices(rest.data(), 4);
    morph->AddMorphKey(20 / kRate)->SetVertices(raised.data(), 4);

    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    SetOption("anim\\sampleanimation", 1);
    SetOption("anim\\rescale", 1);
    SetOption("anim\\rescaletype", 1);
    ASSERT_EQ(api_->SetOptionFloat(&kXsiTypeId, "anim\\rescalepercent", kFactor), 1);
    const float end = kLast / kRate * kFactor;  // seconds written
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        SetOption("anim\\reverse", reversed ? 1 : 0);
        // The written time of a moment of the scene.
        const auto written = [&](float frame) {
            const float t = frame / kRate * kFactor;
            return reversed ? end - t : t;
        };
        std::string text;
        ox_SCENE* back = nullptr;
        ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
        EXPECT_NE(text.find("\"FRAMES\",\r\n0,60,\r\n"), std::string::npos) << text.substr(0, 400);

        // Written frame 30 shows the scene's frame 20 (10 reversed), 60 its frame 40 (0 reversed).
        ox_NODE_ANIMATION* read = NodeAnimationOf(back, Named(back, "mover", kOxNodeDummy));
        ASSERT_NE(read, nullptr);
        for (const float frame : {0.0f, 5.0f, 10.0f, 20.0f, 30.0f, 40.0f}) {
            SCOPED_TRACE(testing::Message() << "scene frame " << frame);
            ox_MATRIX want, got;
            motion->Evaluate(frame / kRate, &want, nullptr);
            read->Evaluate(written(frame), &got, nullptr);
            EXPECT_TRUE(NearMatrix(got, want));
        }

        // Each curve's keys at the written times of the scene's, in rising order.
        auto* readAnimation = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
        ASSERT_NE(readAnimation, nullptr);
        ox_NODE* readCamera = Named(back, "view", kOxNodeCamera);
        ASSERT_NE(readCamera, nullptr);
        const struct {
            const char* what;
            int property;
            const std::pair<float, float>* keys;
        } kCurves[] = {{"field of view", 501, kFov}, {"roll", 500, kRoll}};
        for (const auto& curve : kCurves) {
            SCOPED_TRACE(curve.what);
            ox_KEYTRACK* track = readAnimation->FindValueTrack(readCamera, curve.property);
            ASSERT_NE(track, nullptr);
            ASSERT_EQ(track->GetKeyCount(), 2);
            for (int k = 0; k < 2; ++k) {
                const auto& [frame, value] = curve.keys[reversed ? 1 - k : k];
                EXPECT_NEAR(track->GetKey(k)->time, written(frame), kNear) << k;
                EXPECT_NEAR(std::remainder(track->GetKey(k)->GetFloat() - value, 2 * kPi), 0, kNear) << k;
            }
        }
        ox_NODE_ANIMATION* readMorph = NodeAnimationOf(back, Named(back, "blob", kOxNodeMesh));
        ASSERT_NE(readMorph, nullptr);
        ASSERT_EQ(readMorph->GetKeyCount(kOxTrackMorph), 2);
        for (int k = 0; k < 2; ++k) {
            const bool raisedKey = (k == 1) != reversed;
            auto* key = static_cast<ox_MORPHKEY*>(readMorph->GetKey(kOxTrackMorph, k));
            EXPECT_NEAR(key->time, written(raisedKey ? 20 : 0), kNear) << k;
            int count = 0;
            const ox_VECTOR* points = key->GetVertices(&count);
            ASSERT_EQ(count, 4);
            EXPECT_NEAR(points[2].z, raisedKey ? 2 : 0, kNear) << k;
        }
    }
}

// Our own file cut anywhere inside a template opens as read in part, with the message that says so,
// and no mesh is kept as points whose faces were cut off; cut right after the brace that closes a
// template it opens what it read with the warning that it ends early (every line of the file ends
// with a line end); cut between templates it opens whole. Cut before the first model it holds no
// scene object, and says that it may have been cut.
TEST_F(XsiRoundTrip, AFileCutShortSaysItWasReadInPart) {
    const LogLine kEndsEarly = {
        2, "The file ends early, right after a closing brace: it was cut there, and the scene keeps what was read "
           "before the cut"};
    const LogLine kNoObjects = {2, "the file holds no scene objects; it may have been cut"};
    const auto [root, child] = TurnedPair("root", "child");
    MATERIAL3D* red = scene_->CreateMaterial();
    red->SetName("red");
    Polygons("quads", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2, 3}, {1, 4, 5, 2}},
             red)
        ->SetParent(child);
    Polygons("tri", {{0, 0, 5}, {2, 0, 5}, {0, 2, 5}}, {{0, 1, 2}}, red);
    KeysOn(root);
    SetOption("anim\\enable", 1);
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    ASSERT_GT(text.size(), 2000u);

    // The cuts at which the data ends between top-level templates: only white space between the
    // header, or a closing brace at depth 0, and the cut.
    std::set<size_t> between;
    int depth = 0;
    bool quoted = false, open = false;
    for (size_t i = 16; i <= text.size(); ++i) {
        if (depth == 0 && !open)
            between.insert(i);
        if (i == text.size())
            break;
        const char c = text[i];
        if (c == '"')
            quoted = !quoted;
        if (!quoted && c == '{')
            ++depth;
        else if (!quoted && c == '}')
            --depth;
        // A template begins with its first byte that is not white space at depth 0.
        open = depth > 0 || (!std::isspace(static_cast<unsigned char>(c)) && c != '}');
    }
    // Every 37th byte from the end of the header's line, a few places within, and every place right
    // after a brace that closes a template.
    std::vector<size_t> cuts = {2500, 6000};
    for (size_t at = 20; at < text.size(); at += 37)
        cuts.push_back(at);
    size_t closings = 0;
    for (const size_t at : between)
        if (text[at - 1] == '}') {
            cuts.push_back(at);
            ++closings;
        }
    EXPECT_GE(closings, 6u);  // the leading blocks and the models
    const size_t firstModel = text.find("\nSI_Model ");
    ASSERT_NE(firstModel, std::string::npos);
    // The whole file, and the whole file but its last line end (an edit that trims the text).
    ASSERT_EQ(text.substr(text.size() - 3), "}\r\n");
    cuts.push_back(text.size() - 2);
    cuts.push_back(text.size());
    // Every line end between the leading blocks.
    for (const size_t at : between)
        if (at <= firstModel + 1 && text[at - 1] == '\n')
            cuts.push_back(at);
    for (const size_t at : cuts) {
        if (at > text.size())
            continue;
        SCOPED_TRACE(testing::Message() << "cut at " << at << " of " << text.size());
        OxClearMessageLog();
        ox_SCENE* back = nullptr;
        const int result = Import(text.substr(0, at), &back);
        const std::vector<LogLine> log = Log();
        const bool inPart = std::count(log.begin(), log.end(), LogLine{1, kReadInPart}) == 1;
        std::vector<LogLine> warnings;
        if (between.count(at) && text[at - 1] == '}')
            warnings.push_back(kEndsEarly);
        if (at <= firstModel + 1)
            warnings.push_back(kNoObjects);
        if (between.count(at)) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(log, warnings);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(inPart) << testing::PrintToString(log);
        }
        for (ox_NODE* node : NodesOfType(back, kOxNodeMesh)) {
            const auto* mesh = static_cast<ox_MESH*>(node);
            EXPECT_FALSE(mesh->vertexCount > 0 && mesh->faceCount == 0) << NameOf(node);
        }
    }
}

TEST_F(XsiRoundTrip, TurnsOfHalfATurnOrMoreBetweenTwoKeysPlayAsTheOriginals) {
    // Nulls turning 0 to 360, 270 and 720 degrees between two keys about each axis, with Euler and
    // with axis-angle keys.
    ox_ANIMATION* animation = Animation(30);
    animation->SetLength(2);
    std::vector<std::pair<ox_NODE*, std::string>> spins;
    for (const plugintest::SpinCase& c : plugintest::SpinCases()) {
        ox_DUMMY* spin = Dummy(c.name.c_str(), Translation(0, 0, 0));
        spins.emplace_back(spin, c.name);
        ASSERT_TRUE(plugintest::AddSpinKeys(animation->GetNodeAnimation(spin), c)) << c.name;
    }
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    // Keys as the engine holds them, and every frame sampled.
    for (int sampled : {0, 1}) {
        SCOPED_TRACE(sampled ? "sampled" : "keys");
        SetOption("anim\\sampleanimation", sampled);
        ox_SCENE* back = nullptr;
        std::string text;
        ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
        for (const auto& [node, name] : spins) {
            SCOPED_TRACE(name);
            ox_NODE* read = Named(back, name, kOxNodeDummy);
            ASSERT_NE(read, nullptr);
            ox_NODE_ANIMATION* readTrack = NodeAnimationOf(back, read);
            ASSERT_NE(readTrack, nullptr);
            // A quarter, half and three quarters of both spans.
            ExpectSameMotion(animation->FindNodeAnimation(node), readTrack, {0.25f, 0.5f, 0.75f, 1.0f, 1.5f}, 1e-4);
        }
    }
}

// A chain of 16,000 nulls (empty meshes, as the LightWave reader makes them), each under the one
// before and a step further along x, the root moving: saved in every version and opened as the
// viewer opens a file on a thread with the 1 MB stack a host may give its threads, every null comes
// back under the one before and in its place at three times. No null is taken for a mesh the writer
// cannot convert.
TEST_F(XsiRoundTrip, AChainOfNullsComesBackWholeOnASmallStack) {
    constexpr int kChain = 16000;
    ox_ANIMATION* animation = Animation(30);
    ox_NODE* parent = nullptr;
    for (int i = 0; i < kChain; ++i) {
        ox_MESH* null = scene_->CreateMesh();
        null->SetName(("N" + std::to_string(i)).c_str());
        const ox_MATRIX world = Translation(static_cast<float>(i), 0, 0);
        null->SetMatrix(&world);
        null->SetParent(parent);
        parent = null;
    }
    // The root's path: (0, 0, 0), (0, 4, 0) and (3, 4, 0) at 0, 1 and 2 s.
    ox_NODE_ANIMATION* path = animation->GetNodeAnimation(NodesOfType(scene_, kOxNodeMesh).front());
    const ox_VECTOR kPath[] = {{0, 0, 0}, {0, 4, 0}, {3, 4, 0}};
    for (int k = 0; k < 3; ++k)
        path->AddPositionKey(static_cast<float>(k))->SetValue(&kPath[k]);
    const struct {
        float time;
        ox_VECTOR root;
    } kTimes[] = {{0, {0, 0, 0}}, {0.5f, {0, 2, 0}}, {1.5f, {1.5f, 4, 0}}};
    const int kProbes[] = {0, 1, kChain / 2, kChain - 1};

    SetOption("anim\\enable", 1);
    // The versions differ in their header and materials: a file the same as one opened already
    // is not opened again (versions 0 and 1 of a scene without materials).
    std::set<std::string> openedFiles;
    for (const int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        OxClearMessageLog();
        const std::string path = dir_.File("chain.xsi");
        ASSERT_EQ(scene_->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        std::string text(static_cast<size_t>(fs::file_size(path)), '\0');
        std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
        if (!openedFiles.insert(std::move(text)).second)
            continue;
        ox_SCENE* opened = nullptr;
        std::vector<ox_NODE*> nulls;
        int depth = -1;
        std::vector<std::vector<ox_VECTOR>> places;  // per time, the probes' world positions
        ASSERT_TRUE(RunOnStack(size_t{1} << 20, [&] {
            opened = api_->LoadSceneA(path.c_str(), 0);
            if (!opened)
                return;
            nulls = NodesOfType(opened, kOxNodeMesh);
            auto* played = static_cast<ox_ANIMATION*>(opened->GetAnimation(0));
            if (nulls.size() != static_cast<size_t>(kChain) || !played)
                return;
            for (ox_NODE* up = nulls.back(); up; up = up->Parent())
                ++depth;
            for (const auto& t : kTimes) {
                played->SetTime(t.time);
                std::vector<ox_VECTOR> at;
                for (const int probe : kProbes) {
                    const ox_MATRIX& m = nulls[static_cast<size_t>(probe)]->Matrix();
                    at.push_back({static_cast<float>(m.m[3][0]), static_cast<float>(m.m[3][1]),
                                  static_cast<float>(m.m[3][2])});
                }
                places.push_back(at);
            }
        }));
        ASSERT_NE(opened, nullptr);
        ASSERT_EQ(nulls.size(), static_cast<size_t>(kChain));
        EXPECT_EQ(NameOf(nulls.back()), "N" + std::to_string(kChain - 1));
        EXPECT_EQ(depth, kChain - 1);
        ASSERT_EQ(places.size(), std::size(kTimes));
        for (size_t t = 0; t < std::size(kTimes); ++t)
            for (size_t p = 0; p < std::size(kProbes); ++p) {
                SCOPED_TRACE(testing::Message() << "N" << kProbes[p] << " at " << kTimes[t].time << " s");
                const ox_VECTOR& root = kTimes[t].root;
                ExpectNear(places[t][p], {root.x + static_cast<float>(kProbes[p]), root.y, root.z}, "place");
            }
        opened->Release();
    }
}

// A sampled save writes curves for what moves, each once: a static root, camera and light, a null
// whose keys all hold one place away from where it stands, and one moving null under the root,
// saved, opened and saved again. Only the moving null gets curves, in both files, each name once;
// the second file is no larger than the first; the null held in place stands there, and every node
// plays where the original does.
TEST_F(XsiRoundTrip, SampledSavesWriteEachCurveOnceAndOnlyForWhatMoves) {
    ox_ANIMATION* animation = Animation(10);
    const ox_MATRIX rootAt = Translation(1, 2, 3);
    ox_DUMMY* root = Dummy("root", rootAt);
    // The root plays from its own transform, as the readers give a node that holds others: the
    // mover's keys place it under the root.
    animation->GetNodeAnimation(root)->SetBaseMatrix(&rootAt);
    Camera("cam", {0, 0, 10}, {0, 0, 0});
    ox_LIGHT* lamp = scene_->CreateLight();
    lamp->SetName("lamp");
    lamp->kind = kOxLightPoint;
    lamp->position = {4, 5, 6};
    lamp->OnChanged(0);
    ox_DUMMY* parked = Dummy("parked", Translation(0, 0, 0));
    const ox_VECTOR parkedAt = {5, 0, 0};
    for (const float time : {0.0f, 2.0f})
        animation->GetNodeAnimation(parked)->AddPositionKey(time)->SetValue(&parkedAt);
    ox_DUMMY* mover = Dummy("mover", Translation(1, 2, 3), root);
    const ox_VECTOR from = {0, 0, 0}, to = {0, 3, 0};
    animation->GetNodeAnimation(mover)->AddPositionKey(0)->SetValue(&from);
    animation->GetNodeAnimation(mover)->AddPositionKey(2)->SetValue(&to);
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 1);
    SetOption("anim\\samplerate", 1);
    std::string first, second;
    ox_SCENE* opened = nullptr;
    ox_SCENE* reopened = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&opened, &first));
    ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&reopened, &second, opened));
    EXPECT_LE(second.size(), first.size());
    for (const std::string* text : {&first, &second}) {
        std::map<std::string, int> curves;
        for (const std::string& line : SplitLines(*text))
            if (const size_t at = line.find("SI_FCurve "); at != std::string::npos)
                ++curves[line.substr(at)];
        EXPECT_EQ(curves.size(), 9u) << *text;
        for (const auto& [curve, count] : curves) {
            EXPECT_EQ(count, 1) << curve;
            EXPECT_EQ(curve.rfind("SI_FCurve mover-", 0), 0u) << curve;
        }
    }
    // As read, the parked null stands where its keys hold it.
    const ox_MATRIX& parkedRead = Named(reopened, "parked", kOxNodeDummy)->Matrix();
    ExpectNear({static_cast<float>(parkedRead.m[3][0]), static_cast<float>(parkedRead.m[3][1]),
                static_cast<float>(parkedRead.m[3][2])},
               parkedAt, "parked as read");
    // Where each node stands in the world as a scene plays: a camera at its eye, a light at its
    // position.
    const auto place = [](ox_NODE* node) {
        ox_VECTOR at = {0, 0, 0};
        if (node->NodeType() == kOxNodeCamera) {
            static_cast<ox_CAMERA*>(node)->GetEye(&at, 1);
            return at;
        }
        if (node->NodeType() == kOxNodeLight)
            return static_cast<ox_LIGHT*>(node)->worldPosition;
        const ox_MATRIX& m = node->Matrix();
        return ox_VECTOR{static_cast<float>(m.m[3][0]), static_cast<float>(m.m[3][1]), static_cast<float>(m.m[3][2])};
    };
    const std::pair<const char*, int> kNodes[] = {
        {"root", kOxNodeDummy}, {"parked", kOxNodeDummy}, {"mover", kOxNodeDummy}, {"cam", kOxNodeCamera}, {"lamp", kOxNodeLight}};
    auto* played = static_cast<ox_ANIMATION*>(reopened->GetAnimation(0));
    ASSERT_NE(played, nullptr);
    animation->Prepare(0);  // the original plays as the viewer plays it
    for (const float time : {0.0f, 1.0f, 2.0f}) {
        played->SetTime(time);
        animation->SetTime(time);
        for (const auto& [name, type] : kNodes) {
            SCOPED_TRACE(testing::Message() << name << " at " << time << " s");
            ox_NODE* node = Named(reopened, name, type);
            ASSERT_NE(node, nullptr);
            ExpectNear(place(node), place(Named(scene_, name, type)), "place");
        }
    }
    // The mover did move, under the root: its keys' (0, 3, 0) from the root's (1, 2, 3).
    ExpectNear(place(mover), {1, 5, 3}, "the mover at the end");
}

// A blended morph track whose amounts do not add up to one is normalised by the engine at each
// moment, which straight lines between shapes cannot follow: the file is exact at the key times.
TEST_F(XsiRoundTrip, BlendedMorphsWhoseAmountsDoNotAddUpToOneAreExactAtTheirKeys) {
    ox_ANIMATION* animation = Animation(10);
    const std::vector<std::vector<int>> quad = {{0, 1, 2, 3}};
    ox_MESH* blob = Polygons("blob", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, quad, nullptr);
    ox_MESH* wide = Polygons("wide", {{-1, 0, 0}, {3, 0, 0}, {3, 1, 0}, {-1, 1, 0}}, quad, nullptr);
    ox_MESH* tall = Polygons("tall", {{0, 0, 2}, {1, 0, 2}, {1, 4, 2}, {0, 4, 2}}, quad, nullptr);
    ox_NODE_ANIMATION* morph = animation->GetNodeAnimation(blob);
    // Amounts of the two targets at 0, 1 and 2 s: sums of 2, 2 and 1. The track blends once it has
    // a key, as the LightWave reader makes it.
    const struct {
        float time;
        float wide, tall;
    } kKeys[] = {{0, 0.5f, 1.5f}, {1, 1, 1}, {2, 0, 1}};
    for (const auto& k : kKeys)
        for (const auto& [target, amount] : {std::pair{wide, k.wide}, std::pair{tall, k.tall}}) {
            ox_MORPHKEY* key = morph->AddMorphKey(k.time);
            ASSERT_NE(key, nullptr);
            key->SetTarget(target, 0);
            key->SetAmount(amount);
            ASSERT_EQ(morph->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph), 1);
        }
    ASSERT_EQ(morph->GetKeyCount(kOxTrackMorph), 6);
    animation->Prepare(0);
    std::vector<std::vector<ox_VECTOR>> want;
    for (const auto& k : kKeys) {
        animation->SetTime(k.time);
        want.emplace_back(blob->vertices, blob->vertices + 4);
    }

    SetOption("anim\\enable", 1);
    std::string text;
    ox_SCENE* back = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
    auto* read = static_cast<ox_MESH*>(Named(back, "blob", kOxNodeMesh));
    ASSERT_NE(read, nullptr);
    ox_NODE_ANIMATION* readMorph = NodeAnimationOf(back, read);
    ASSERT_NE(readMorph, nullptr);
    EXPECT_EQ(readMorph->GetKeyCount(kOxTrackMorph), 3);
    auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        played->SetTime(kKeys[k].time);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "point " << i << " at " << kKeys[k].time << " s");
            ExpectNear(read->vertices[i], want[k][i], "played");
        }
    }
}

// A LightWave 5 object of one polygon through the points: big-endian numbers in a FORM of type
// LWOB with its surface names, points and polygons.
std::string LwobQuad(const std::vector<ox_VECTOR>& points) {
    const auto u2 = [](int v) { return std::string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; };
    const auto u4 = [&u2](uint32_t v) { return u2(static_cast<int>(v >> 16)) + u2(static_cast<int>(v & 0xFFFF)); };
    const auto chunk = [&u4](const std::string& id, const std::string& body) {
        return id + u4(static_cast<uint32_t>(body.size())) + body;
    };
    std::string coordinates;
    for (const ox_VECTOR& p : points)
        for (const float c : {p.x, p.y, p.z}) {
            uint32_t bits = 0;
            std::memcpy(&bits, &c, 4);
            coordinates += u4(bits);
        }
    std::string polygon = u2(static_cast<int>(points.size()));
    for (int i = 0; i < static_cast<int>(points.size()); ++i)
        polygon += u2(i);
    polygon += u2(1);  // the first surface
    const std::string body = chunk("SRFS", std::string("Skin\0\0", 6)) + chunk("PNTS", coordinates) + chunk("POLS", polygon);
    return "FORM" + u4(static_cast<uint32_t>(body.size() + 4)) + "LWOB" + body;
}

// The dotXSI writer in an engine that also holds the LightWave plug-in, as the viewer has both.
class XsiFromLightWave : public XsiRoundTrip {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(LWOFMT_PLUGIN, dir_.File("plugins/Lwofmt.oxd"));
        XsiRoundTrip::SetUp();
    }

    // The first mesh of the scene named name.
    static ox_MESH* MeshNamed(ox_SCENE* scene, const std::string& name) {
        return static_cast<ox_MESH*>(Named(scene, name, kOxNodeMesh));
    }
    // The mesh's points as the scene plays them at each time.
    static std::vector<std::vector<ox_VECTOR>> PlayedPoints(ox_SCENE* scene, ox_MESH* mesh,
                                                            const std::vector<float>& times) {
        std::vector<std::vector<ox_VECTOR>> points;
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        for (const float time : times) {
            if (animation)
                animation->SetTime(time);
            points.emplace_back(mesh->vertices, mesh->vertices + mesh->vertexCount);
        }
        return points;
    }
    // Runs cycle(saved, path, sampled, n, &back) for each version, with keys and with samples, three
    // times over: saved is the original first, then the scene the cycle before read back into back
    // (a cycle that leaves back null ends that run); path is the file to save to.
    using Cycle = std::function<void(ox_SCENE* saved, const std::string& path, int sampled, int n, ox_SCENE** back)>;
    void InEverySave(ox_SCENE* original, const Cycle& cycle) {
        for (const int version : {0, 1, 2})
            for (const int sampled : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version << (sampled ? ", samples" : ", keys"));
                SetOption("SaveAsVersion", version);
                SetOption("anim\\sampleanimation", sampled);
                ox_SCENE* saved = original;
                for (int n = 1; n <= 3 && saved; ++n) {
                    SCOPED_TRACE(testing::Message() << "cycle " << n);
                    ox_SCENE* back = nullptr;
                    cycle(saved, dir_.File("cycle" + std::to_string(n) + ".xsi"), sampled, n, &back);
                    saved = back;
                }
            }
    }
};

// A LightWave object morphing to a target by an envelope of three keys (0, 1, 0.3 at 0, 0.5 and
// 1 s): the LightWave reader blends two targets, the object's own shape and the target's, which the
// dotXSI file cannot; it gets the blend at each key time. Saved in every version, with keys and
// with samples, and opened again three times over, the mesh plays the original's points at the key
// times and between them, and no save moves the points of the scene it writes.
TEST_F(XsiFromLightWave, MorphEnvelopesBecomeShapesThatPlayAsTheOriginal) {
    const std::vector<ox_VECTOR> base = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<ox_VECTOR> target = {{0, 0, 1}, {2, 0, 0}, {1, 2, -1}, {0, 1, 3}};
    Write("lw/base.lwo", LwobQuad(base));
    Write("lw/target.lwo", LwobQuad(target));
    const std::string scenePath = Write("lw/morph.lws",
                                        "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\n"
                                        "LoadObjectLayer 1 base.lwo\nMorphTarget 2\nMorphAmount (envelope)\n"
                                        "{ Envelope\n  3\n"
                                        "  Key 0 0 0 0 0 0 0 0 0\n"
                                        "  Key 1 0.5 0 0 0 0 0 0 0\n"
                                        "  Key 0.3 1 0 0 0 0 0 0 0\n"
                                        "  Behaviors 1 1\n}\n\n"
                                        "LoadObjectLayer 1 target.lwo\n");
    ox_SCENE* original = Open(scenePath);
    ASSERT_NE(original, nullptr);
    ox_MESH* morphing = MeshNamed(original, "base");
    ASSERT_NE(morphing, nullptr);
    ASSERT_EQ(morphing->vertexCount, 4);
    // The key times and two times between them.
    const std::vector<float> kTimes = {0, 0.5f, 1, 0.25f, 0.8f};
    const std::vector<std::vector<ox_VECTOR>> want = PlayedPoints(original, morphing, kTimes);
    // The original plays the object's own shape at 0 s, the target's at 0.5 s and a blend of 70 %
    // and 30 % at 1 s: a morph lost on the way would show.
    const ox_VECTOR moved = {want[1][3].x - want[0][3].x, want[1][3].y - want[0][3].y, want[1][3].z - want[0][3].z};
    ASSERT_GT(moved.Length(), 1);
    ExpectNear(want[2][3],
               {0.7f * want[0][3].x + 0.3f * want[1][3].x, 0.7f * want[0][3].y + 0.3f * want[1][3].y,
                0.7f * want[0][3].z + 0.3f * want[1][3].z},
               "the original's blend");

    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    InEverySave(original, [&](ox_SCENE* saved, const std::string& path, int, int, ox_SCENE** back) {
        ox_MESH* own = MeshNamed(saved, "base");
        ASSERT_NE(own, nullptr);
        const std::vector<ox_VECTOR> before(own->vertices, own->vertices + own->vertexCount);
        ASSERT_EQ(saved->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        ASSERT_EQ(own->vertexCount, static_cast<int>(before.size()));
        for (size_t i = 0; i < before.size(); ++i)
            ExpectNear(own->vertices[i], before[i], "the saved scene's own point");

        ox_SCENE* read = Open(path);
        ASSERT_NE(read, nullptr);
        ox_MESH* mesh = MeshNamed(read, "base");
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->vertexCount, 4);
        const std::vector<std::vector<ox_VECTOR>> got = PlayedPoints(read, mesh, kTimes);
        for (size_t t = 0; t < kTimes.size(); ++t)
            for (size_t i = 0; i < 4; ++i) {
                SCOPED_TRACE(testing::Message() << "point " << i << " at " << kTimes[t] << " s");
                ExpectNear(got[t][i], want[t][i], "played");
            }
        *back = read;
    });
}

// A LightWave envelope key: value at a frame (of rate 30) with a straight span from the key before.
struct AmountKey {
    double frame;
    float value;
};

// The envelope's value at a frame: straight between its keys, held beyond them.
double AmountAt(const std::vector<AmountKey>& keys, double frame) {
    if (frame <= keys.front().frame)
        return keys.front().value;
    for (size_t k = 1; k < keys.size(); ++k)
        if (frame <= keys[k].frame) {
            const AmountKey &a = keys[k - 1], &b = keys[k];
            return a.value + (frame - a.frame) / (b.frame - a.frame) * (b.value - a.value);
        }
    return keys.back().value;
}

// A "MorphAmount" envelope of straight spans at rate 30.
std::string AmountEnvelope(const std::vector<AmountKey>& keys) {
    std::string text = "MorphAmount (envelope)\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const AmountKey& k : keys)
        text += "  Key " + std::to_string(k.value) + " " + std::to_string(k.frame / 30.0) + " 3 0 0 0 0 0 0\n";
    return text + "  Behaviors 1 1\n}\n";
}

// The meshes of a scene a viewer shows: not hidden and not wholly see-through.
std::vector<std::string> VisibleMeshes(ox_SCENE* scene) {
    std::vector<std::string> names;
    for (int i = 0; scene->Meshes() && i < scene->Meshes()->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(scene->Meshes()->Get(i));
        float opacity = 1;
        mesh->GetProperty(210, &opacity);
        if (mesh->vertexCount > 0 && mesh->GetProperty(100, nullptr) && opacity > 0)
            names.push_back(NameOf(mesh));
    }
    return names;
}

// A LightWave object morphing to a target by amounts past both ends (0, 1.5 and -0.5 at frames
// 3.25, 14.5 and 30.5, straight spans), the target dissolved away; once with a target that itself
// morphs to a third object, once with a target that stands still. Saved in every version, with
// keys and with samples, and opened again three times over, the mesh plays at every whole frame
// what LightWave makes of it: base + v × (target − base), the target at that frame, computed here
// from the objects' points. The original plays the same in the engine, and every scene shows the
// morphing mesh alone: the hidden copy the reader blends from and the dissolved targets are not
// written as models.
TEST_F(XsiFromLightWave, MorphAmountsPastBothEndsAndChainsPlayAsLightWaveMeansThem) {
    const std::vector<ox_VECTOR> base = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<ox_VECTOR> target = {{0, 0, 1}, {2, 0, 0}, {1, 2, -1}, {0, 1, 3}};
    const std::vector<ox_VECTOR> further = {{1, 1, 1}, {2, -1, 0}, {0, 2, 2}, {-1, 1, 0}};
    Write("lw/base.lwo", LwobQuad(base));
    Write("lw/target.lwo", LwobQuad(target));
    Write("lw/further.lwo", LwobQuad(further));
    const std::vector<AmountKey> kBaseAmounts = {{3.25, 0}, {14.5, 1.5f}, {30.5, -0.5f}};
    const std::vector<AmountKey> kTargetAmounts = {{10.5, 0.2f}, {22, 1}};
    constexpr int kLastFrame = 36;
    const struct {
        const char* what;
        bool chained;
    } kScenes[] = {{"a target that morphs itself", true}, {"a target that stands still", false}};
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const auto& c : kScenes) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("lw/morph") + (c.chained ? "chain" : "") + ".lws";
        const std::string scenePath =
            Write(name, "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(kLastFrame) +
                            "\nFramesPerSecond 30\n\nLoadObjectLayer 1 base.lwo\nMorphTarget 2\n" + AmountEnvelope(kBaseAmounts) +
                            "\nLoadObjectLayer 1 target.lwo\nObjectDissolve 1\n" +
                            (c.chained ? "MorphTarget 3\n" + AmountEnvelope(kTargetAmounts) +
                                             "\nLoadObjectLayer 1 further.lwo\nObjectDissolve 1\n"
                                       : std::string()));
        ox_SCENE* original = Open(scenePath);
        ASSERT_NE(original, nullptr);
        EXPECT_EQ(VisibleMeshes(original), std::vector<std::string>{"base"});
        // The objects' own points as the scene holds them (turned into the engine's axes), from the
        // meshes that do not move: the hidden copies the reader blends from, and the last target.
        std::map<std::string, std::vector<ox_VECTOR>> points;
        for (ox_NODE* node : NodesOfType(original, kOxNodeMesh)) {
            auto* mesh = static_cast<ox_MESH*>(node);
            if (!mesh->GetProperty(100, nullptr) || NameOf(mesh) == "further")
                points[NameOf(mesh)].assign(mesh->vertices, mesh->vertices + mesh->vertexCount);
        }
        ASSERT_EQ(points.size(), c.chained ? 3u : 1u);
        if (ox_MESH* still = c.chained ? nullptr : MeshNamed(original, "target"))
            points["target"].assign(still->vertices, still->vertices + still->vertexCount);
        const auto& b = points["base"];
        const auto& t0 = points["target"];
        const auto& t2 = points["further"];
        ASSERT_EQ(b.size(), 4u);
        ASSERT_EQ(t0.size(), 4u);
        // LightWave's meaning at each whole frame, and how near a play must come: 1e-4 of the
        // largest distance between base and target.
        std::vector<std::vector<ox_VECTOR>> meaning;
        double reach = 0;
        for (int f = 0; f <= kLastFrame; ++f) {
            const double v = AmountAt(kBaseAmounts, f), w = c.chained ? AmountAt(kTargetAmounts, f) : 0;
            std::vector<ox_VECTOR> at;
            for (size_t i = 0; i < 4; ++i) {
                const auto mix = [](double p, double q, double u) { return p + u * (q - p); };
                const ox_VECTOR t = c.chained ? ox_VECTOR{static_cast<float>(mix(t0[i].x, t2[i].x, w)),
                                                          static_cast<float>(mix(t0[i].y, t2[i].y, w)),
                                                          static_cast<float>(mix(t0[i].z, t2[i].z, w))}
                                              : t0[i];
                reach = std::max(reach, static_cast<double>(ox_VECTOR{t.x - b[i].x, t.y - b[i].y, t.z - b[i].z}.Length()));
                at.push_back({static_cast<float>(mix(b[i].x, t.x, v)), static_cast<float>(mix(b[i].y, t.y, v)),
                              static_cast<float>(mix(b[i].z, t.z, v))});
            }
            meaning.push_back(at);
        }
        const double tolerance = 1e-4 * reach;
        // Plays the mesh named base of the scene at every whole frame against the meaning.
        const auto expectPlays = [&](ox_SCENE* scene, const char* who) {
            ox_MESH* mesh = MeshNamed(scene, "base");
            ASSERT_NE(mesh, nullptr) << who;
            ASSERT_EQ(mesh->vertexCount, 4) << who;
            std::vector<float> times;
            for (int f = 0; f <= kLastFrame; ++f)
                times.push_back(static_cast<float>(f / 30.0));
            const std::vector<std::vector<ox_VECTOR>> got = PlayedPoints(scene, mesh, times);
            for (int f = 0; f <= kLastFrame; ++f)
                for (size_t i = 0; i < 4; ++i) {
                    SCOPED_TRACE(testing::Message() << who << ": point " << i << " at frame " << f);
                    const ox_VECTOR &g = got[static_cast<size_t>(f)][i], &m = meaning[static_cast<size_t>(f)][i];
                    EXPECT_NEAR(g.x, m.x, tolerance);
                    EXPECT_NEAR(g.y, m.y, tolerance);
                    EXPECT_NEAR(g.z, m.z, tolerance);
                }
        };
        ASSERT_NO_FATAL_FAILURE(expectPlays(original, "the original"));

        InEverySave(original, [&](ox_SCENE* saved, const std::string& path, int sampled, int n, ox_SCENE** back) {
            OxClearMessageLog();
            ASSERT_EQ(saved->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
            EXPECT_EQ(Log(), std::vector<LogLine>{});
            ox_SCENE* read = Open(path);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(VisibleMeshes(read), std::vector<std::string>{"base"});
            EXPECT_EQ(NodesOfType(read, kOxNodeMesh).size(), 1u);
            ASSERT_NO_FATAL_FAILURE(expectPlays(read, "read back"));
            // Without a chain a key save puts each key between frames on the frames either side of
            // it: 3 and 4, 14 and 15, 30 and 31.
            if (!c.chained && !sampled && n == 1) {
                const std::vector<std::string> curve =
                    LinesFrom(SplitLines(FileBytes(path)), "SI_FCurve base-SHPANIM-1 {", 13);
                EXPECT_THAT(curve, NumbersNear(std::vector<double>{1, 1, 6, 3, 0, 4, 1, 14, 2, 15, 3, 30, 4, 31, 5}))
                    << testing::PrintToString(curve);
            }
            *back = read;
        });
    }
}

// An item's motion of the newer scene form, with straight spans: per key its time in seconds and
// the nine channels (position, heading pitch bank, scale).
std::string Motion(const char* keyword, const std::vector<std::pair<float, std::array<float, 9>>>& keys) {
    std::string text = std::string(keyword) + "\nNumChannels 9\n";
    for (int c = 0; c < 9; ++c) {
        text += "Channel " + std::to_string(c) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
        for (const auto& [time, values] : keys)
            text += "  Key " + std::to_string(values[static_cast<size_t>(c)]) + " " + std::to_string(time) +
                    " 3 0 0 0 0 0 0\n";
        text += "  Behaviors 1 1\n}\n";
    }
    return text;
}

// A still null, a still light and a still camera, each holding a null that moves: saved with
// samples in every version and opened again, each moving null plays where the original plays it,
// under its parent, and the file holds no curves for the three that stand still.
TEST_F(XsiFromLightWave, NullsMovingUnderStillItemsKeepTheirPlaces) {
    const auto still = [](float x, float y, float z) {
        return Motion("", {{0.0f, {x, y, z, 0, 0, 0, 1, 1, 1}}}).substr(1);
    };
    const std::string moving = Motion("ObjectMotion", {{0.0f, {1, 0, 0, 0, 0, 0, 1, 1, 1}}, {1.0f, {1, 2, 0, 0, 0, 0, 1, 1, 1}}});
    const std::string scenePath = Write(
        "lw/still.lws", "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\n"
                        "AddNullObject still\nObjectMotion\n" + still(2, 0, 0) +
                        "\nAddNullObject underNull\n" + moving + "ParentItem 10000000\n"
                        "\nAddNullObject underLamp\n" + moving + "ParentItem 20000000\n"
                        "\nAddNullObject underCam\n" + moving + "ParentItem 30000000\n"
                        "\nAddLight\nLightName lamp\nLightMotion\n" + still(0, 3, 0) + "LightType 1\n"
                        "\nAddCamera\nCameraName cam\nCameraMotion\n" + still(0, 0, -10));
    ox_SCENE* original = Open(scenePath);
    ASSERT_NE(original, nullptr);
    const auto placeOf = [](ox_NODE* node) {
        const ox_MATRIX& m = node->Matrix();
        return ox_VECTOR{static_cast<float>(m.m[3][0]), static_cast<float>(m.m[3][1]), static_cast<float>(m.m[3][2])};
    };
    const auto findNode = [](ox_SCENE* scene, const std::string& name) -> ox_NODE* {
        for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i)
            if (auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i)); NameOf(node) == name)
                return node;
        return nullptr;
    };
    const std::pair<const char*, const char*> kPairs[] = {
        {"underNull", "still"}, {"underLamp", "lamp"}, {"underCam", "cam"}};
    const float kTimes[] = {0, 0.25f, 0.5f, 0.8f, 1};
    // Where the original plays each moving null; each is 1 from its parent at 0 s and sqrt 5 at 1 s.
    std::map<std::string, std::vector<ox_VECTOR>> want;
    auto* played = static_cast<ox_ANIMATION*>(original->GetAnimation(0));
    ASSERT_NE(played, nullptr);
    for (const float time : kTimes) {
        played->SetTime(time);
        for (const auto& [child, parent] : kPairs) {
            ox_NODE* node = findNode(original, child);
            ASSERT_NE(node, nullptr) << child;
            want[child].push_back(placeOf(node));
        }
    }
    for (const auto& [child, parent] : kPairs) {
        ox_NODE* holder = findNode(original, parent);
        ASSERT_NE(holder, nullptr) << parent;
        const ox_VECTOR at = placeOf(holder), first = want[child].front(), last = want[child].back();
        EXPECT_NEAR((ox_VECTOR{first.x - at.x, first.y - at.y, first.z - at.z}.Length()), 1, kNear) << child;
        EXPECT_NEAR((ox_VECTOR{last.x - at.x, last.y - at.y, last.z - at.z}.Length()), std::sqrt(5.0f), kNear) << child;
    }

    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 1);
    SetOption("anim\\samplerate", 1);
    for (const int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        const std::string path = dir_.File("still" + std::to_string(version) + ".xsi");
        ASSERT_EQ(original->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        for (const std::string& line : SplitLines(FileBytes(path)))
            for (const char* parent : {"still", "lamp", "cam"})
                EXPECT_EQ(line.find(std::string("SI_FCurve ") + parent + "-"), std::string::npos) << line;
        ox_SCENE* back = Open(path);
        ASSERT_NE(back, nullptr);
        auto* backPlayed = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
        ASSERT_NE(backPlayed, nullptr);
        for (size_t t = 0; t < std::size(kTimes); ++t) {
            backPlayed->SetTime(kTimes[t]);
            for (const auto& [child, parent] : kPairs) {
                SCOPED_TRACE(testing::Message() << child << " at " << kTimes[t] << " s");
                ox_NODE* node = findNode(back, child);
                ASSERT_NE(node, nullptr);
                ExpectNear(placeOf(node), want[child][t], "place");
            }
        }
    }
}

// Scenes of assimp-testmodels at other rates: the stepped spans of move_xz_stepped at 29.97 frames
// a second, saved in every version with keys and with samples, play as the original at every whole
// frame (a value held until just before a step keeps the frame before it); move_x at 25 frames a
// second, saved with samples, holds its last value after its last key (frame 33.3) to the scene's
// end.
TEST_F(XsiFromLightWave, SteppedSpansAndLastValuesOfAssimpScenesPlayAtEveryFrame) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("assimp"));
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // The scene at another rate; its key times are seconds and stay.
    const auto atRate = [&](const char* name, const char* rate) {
        std::string text = FileBytes((models / name).string());
        const size_t at = text.find("FramesPerSecond 30");
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos)
            text.replace(at, 18, std::string("FramesPerSecond ") + rate);
        return Open(Write(std::string("assimp/") + name, text));
    };
    const auto cubeMotion = [](ox_SCENE* scene) -> ox_NODE_ANIMATION* {
        ox_MESH* cube = MeshNamed(scene, "simple_cube");
        return cube ? NodeAnimationOf(scene, cube) : nullptr;
    };
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    SetOption("SaveAsVersion", 0);

    const struct {
        const char* name;
        const char* rate;
        double fps;
        std::vector<int> sampled;  // 0 keys, 1 samples
    } kScenes[] = {{"move_xz_stepped.lws", "29.97", 29.97, {0, 1}}, {"move_x.lws", "25", 25, {1}}};
    for (const auto& c : kScenes) {
        SCOPED_TRACE(c.name);
        ox_SCENE* original = atRate(c.name, c.rate);
        ASSERT_NE(original, nullptr);
        ox_NODE_ANIMATION* motion = cubeMotion(original);
        ASSERT_NE(motion, nullptr);
        for (const int version : {0, 1, 2}) {
            for (const int sampled : c.sampled) {
                SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version << (sampled ? ", samples" : ", keys"));
                SetOption("SaveAsVersion", version);
                SetOption("anim\\sampleanimation", sampled);
                const std::string path = dir_.File("assimp.xsi");
                ASSERT_EQ(original->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
                ox_SCENE* back = Open(path);
                ASSERT_NE(back, nullptr);
                ox_NODE_ANIMATION* read = cubeMotion(back);
                ASSERT_NE(read, nullptr);
                // Frames 0 to 120, the scenes' last.
                for (int frame = 0; frame <= 120; ++frame) {
                    SCOPED_TRACE(testing::Message() << "frame " << frame);
                    const float time = static_cast<float>(frame / c.fps);
                    ExpectSameMotion(motion, read, {time}, kNear);
                    if (c.fps == 25 && frame >= 34) {
                        ox_MATRIX m;
                        read->Evaluate(time, &m, nullptr);
                        EXPECT_NEAR(m.m[3][0], -2.3749, kNear);
                    }
                }
            }
        }
    }
}

// A mesh skinned to two bones, one inside the other, and to a null: through three cycles in each
// version the mesh keeps a weight for every vertex on every one of them, by name.
TEST_F(XsiRoundTrip, SkinsKeepTheirBonesCycleAfterCycle) {
    ox_BONE* upper = scene_->CreateBone();
    upper->SetName("upper");
    ox_BONE* lower = scene_->CreateBone();
    lower->SetName("lower");
    const ox_MATRIX below = Translation(0, -2, 0);
    lower->SetMatrix(&below);
    lower->SetParent(upper);
    ox_DUMMY* handle = Dummy("handle", Translation(1, 0, 0));
    MATERIAL3D* skinColour = scene_->CreateMaterial();
    skinColour->SetName("skin");
    ox_MESH* arm = Polygons("arm", {{0, 0, 0}, {1, 0, 0}, {1, -3, 0}, {0, -3, 0}}, {{0, 1, 2, 3}}, skinColour);
    const std::vector<ox_NODE*> bones = {upper, lower, handle};
    // weights[v][b]: vertex v on bone b.
    const float kWeights[4][3] = {{1, 0, 0}, {0.5f, 0.25f, 0.25f}, {0, 0.75f, 0.25f}, {0.25f, 0.75f, 0}};
    auto* skin = static_cast<ox_SKIN*>(scene_->GetSkin(arm));
    ASSERT_NE(skin, nullptr);
    for (int v = 0; v < 4; ++v)
        for (size_t b = 0; b < bones.size(); ++b)
            if (kWeights[v][b] > 0)
                skin->AddInfluence(v, bones[b], kWeights[v][b]);
    ASSERT_EQ(skin->Compile(), 1);

    for (const int version : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        ox_SCENE* saved = scene_;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(testing::Message() << "cycle " << cycle);
            std::string text;
            ox_SCENE* back = nullptr;
            ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text, saved));
            saved = back;
            auto* readArm = static_cast<ox_MESH*>(Named(back, "arm", kOxNodeMesh));
            ASSERT_NE(readArm, nullptr);
            auto* readSkin = static_cast<ox_SKIN*>(readArm->FindSkin());
            ASSERT_NE(readSkin, nullptr);
            EXPECT_EQ(readSkin->GetBoneCount(), 3);
            for (size_t b = 0; b < bones.size(); ++b) {
                const std::string name = NameOf(bones[b]);
                ox_NODE* bone = Named(back, name, kOxNodeDummy);
                ASSERT_NE(bone, nullptr) << name;
                for (int v = 0; v < 4; ++v)
                    EXPECT_NEAR(readSkin->GetWeight(v, bone), kWeights[v][b], kNear) << name << " vertex " << v;
            }
            EXPECT_EQ(Named(back, "lower", kOxNodeDummy)->Parent(), Named(back, "upper", kOxNodeDummy));
        }
    }
}

// The start and end frame a dotXSI file's SI_Scene names, as "start,end".
std::string SceneRangeOf(const std::string& text) {
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == "SI_Scene scene {")
            return lines[i + 2].substr(0, lines[i + 2].size() - 1);
    return "none";
}

// A scene's own frame range stays through saves and opens, in every version, with keys and with
// samples, three cycles over, each save naming the original's range: a scene played over 0 to 45
// whose keys end at frame 30 (the host set its range), one where nothing moves over 0 to 60,
// another program's file of frames 0 to 60 whose keys end at 30, and assimp's move_x (frames 1 to
// 60, keys from 0) opened through the LightWave plug-in.
TEST_F(XsiFromLightWave, TheScenesFrameRangeStaysThroughSaveAndOpenCycles) {
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    // Keys on a null from 0 to 1 s at 30 frames a second; the host plays it for 1.5 s.
    ox_DUMMY* mover = Dummy("mover", Translation(0, 0, 0));
    ox_ANIMATION* played = KeysOn(mover);
    played->SetRate(30);
    played->SetStart(0);
    played->SetLength(1.5f);
    ox_SCENE* still = NewScene();
    ox_DUMMY* stone = still->CreateDummy();
    stone->SetName("stone");
    auto* stillPlayed = static_cast<ox_ANIMATION*>(still->GetAnimation(1));
    stillPlayed->SetRate(30);
    stillPlayed->SetStart(0);
    stillPlayed->SetLength(2);
    const std::string other = Write(
        "other.xsi", WithHeader("SI_Scene scene { \"FRAMES\", 0, 60, 30, }\n"
                                "SI_Model cube { SI_Transform SRT-cube { 1,1,1, 0,0,0, 0,0,0, }\n"
                                " SI_FCurve cube-TRANSLATION-X { cube; TRANSLATION-X; LINEAR; 1; 1; 2; 0, 0.0; 30, 4.0; }\n"
                                " SI_Null cube { } }\n"));
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("assimp"));
    const struct {
        const char* what;
        std::function<ox_SCENE*()> open;
        std::string range;
    } kCases[] = {
        {"keys ending before the played range", [&] { return scene_; }, "0,45"},
        {"nothing moving", [&] { return still; }, "0,60"},
        {"another program's file", [&] { return Open(other); }, "0,60"},
        {"assimp's move_x",
         [&]() -> ox_SCENE* {
             return models.empty() ? nullptr : Open(Write("assimp/move_x.lws", FileBytes((models / "move_x.lws").string())));
         },
         "1,60"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* original = c.open();
        if (!original && models.empty())
            continue;
        ASSERT_NE(original, nullptr);
        InEverySave(original, [&](ox_SCENE* saved, const std::string& path, int, int, ox_SCENE** back) {
            ASSERT_EQ(saved->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
            EXPECT_EQ(SceneRangeOf(FileBytes(path)), c.range);
            *back = Open(path);
            ASSERT_NE(*back, nullptr);
        });
    }
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed: move_x left out";
}

}  // namespace
}  // namespace xsitest
