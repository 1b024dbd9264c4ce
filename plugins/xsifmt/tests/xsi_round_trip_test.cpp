// One scene saved in every version the writer offers and with the options that change what it
// writes, then read back through the plug-in's own reader: names as the writer cleaned them, every
// light kind, cameras (one looking straight down), keyed and sampled full turns, rescaled time,
// materials on and off, flipped faces, quads and polygons of more corners.
#include <set>

#include "xsi_writer_fixture.h"

namespace xsitest {
namespace {

constexpr double kNear = 1e-4;

struct Variant {
    const char* what;
    int version;
    bool sampled, rescaled, materials, flipped;
};

// Rescaling applies to the collector's keys; samples are taken at the scene's own times (see the
// writer's notes), so the two are not crossed here.
const Variant kVariants[] = {
    {"3.5 realtime materials, keys", 0, false, false, true, false},
    {"3.5 realtime materials, keys rescaled, no materials, flipped", 0, false, true, false, true},
    {"3.5 realtime materials, samples", 0, true, false, true, false},
    {"3.5 SI_Material, keys", 1, false, false, true, false},
    {"3.5 SI_Material, keys rescaled, no materials, flipped", 1, false, true, false, true},
    {"3.5 SI_Material, samples", 1, true, false, false, false},
    {"3.0, keys", 2, false, false, true, false},
    {"3.0, keys rescaled, no materials, flipped", 2, false, true, false, true},
    {"3.0, samples", 2, true, false, true, true},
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

ox_VECTOR Unit(const ox_VECTOR& v) {
    const float length = v.Length();
    return length > 0 ? ox_VECTOR{v.x / length, v.y / length, v.z / length} : v;
}

// The up direction of a camera across its line of sight, as a unit vector (world).
ox_VECTOR UpAcross(ox_CAMERA* camera) {
    ox_VECTOR eye, aim, up;
    camera->GetEye(&eye, 1);
    camera->GetTargetPoint(&aim, 1);
    camera->GetUp(&up, 1);
    const ox_VECTOR d = Unit({aim.x - eye.x, aim.y - eye.y, aim.z - eye.z});
    ox_VECTOR u = {up.x - eye.x, up.y - eye.y, up.z - eye.z};
    const float dot = u.x * d.x + u.y * d.y + u.z * d.z;
    return Unit({u.x - dot * d.x, u.y - dot * d.y, u.z - dot * d.z});
}

class XsiRoundTrip : public XsiWriter {
protected:
    // The node of the type with the name in the read scene; for meshes the one holding faces when
    // faced is set, else the model's frame.
    static ox_NODE* Named(ox_SCENE* scene, const std::string& name, int type, bool faced = false) {
        ox_NODE* found = nullptr;
        for (ox_NODE* node : NodesOfType(scene, type))
            if (NameOf(node) == name && (!faced || static_cast<ox_MESH*>(node)->faceCount > 0))
                found = found ? found : node;
        return found;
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
        std::string text;
        ox_SCENE* back = nullptr;
        ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));

        for (const auto& [node, cleaned] : kModels) {
            ox_NODE* read = Named(back, cleaned, kOxNodeMesh);
            ASSERT_NE(read, nullptr) << cleaned;
            EXPECT_TRUE(NearMatrix(read->Matrix(), node->Matrix())) << cleaned;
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
                ExpectNear(Unit(read->worldDirection), Unit(lights[i]->worldDirection), "aim");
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
        // The scene's own cameras come back, and no other: not the engine's view camera.
        std::multiset<std::string> cameraNames;
        for (ox_NODE* node : NodesOfType(back, kOxNodeCamera))
            if (node != back->DefaultCamera())
                cameraNames.insert(NameOf(node));
        EXPECT_EQ(cameraNames, (std::multiset<std::string>{"across|cam", "down_cam"}));

        // The turns play as the originals do, between keys and between samples, at the rescaled
        // times when rescaled.
        const float scale = v.rescaled ? kRescale : 1.0f;
        for (const auto& [node, cleaned] : kTurns) {
            SCOPED_TRACE(cleaned);
            ox_NODE* read = Named(back, cleaned, kOxNodeMesh);
            ASSERT_NE(read, nullptr);
            ox_NODE_ANIMATION* readTrack = NodeAnimationOf(back, read);
            ASSERT_NE(readTrack, nullptr);
            ExpectSameMotion(animation->FindNodeAnimation(node), readTrack,
                             {0.0f, 0.3f, 0.5f, 0.75f, 1.1f, 1.5f, 1.75f, 2.0f}, kNear, scale);
        }

        for (const MeshCase& c : kMeshes) {
            SCOPED_TRACE(c.cleaned);
            auto* model = Named(back, c.cleaned, kOxNodeMesh);
            auto* read = static_cast<ox_MESH*>(Named(back, c.cleaned, kOxNodeMesh, /*faced=*/true));
            ASSERT_NE(model, nullptr);
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(NearMatrix(read->Matrix(), c.mesh->Matrix()));
            const std::vector<std::vector<Corner>> given = GivenFaces(c.mesh);
            ASSERT_EQ(read->faceCount, static_cast<int>(given.size()));
            ASSERT_NE(read->normalFaces, nullptr);
            for (int f = 0; f < read->faceCount; ++f) {
                const std::vector<Corner>& want = given[static_cast<size_t>(f)];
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
                auto* material = read->faceMaterials ? reinterpret_cast<MATERIAL3D*>(read->faceMaterials[f]) : nullptr;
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

}  // namespace
}  // namespace xsitest
