/*
 * Tests of light falloff, derived light values, automatic light sets, mesh draw flags,
 * transparency ordering, per-vertex lighting and bump tangents. Each test runs in a scene that the
 * Lights fixture creates after the base setup and releases on teardown. Triangles builds meshes
 * from point lists and index triples. Tests set fields or properties, then call OnChanged(0)
 * before reading derived values such as renderColour, worldPosition or cone factors. Mesh tests
 * call Update with flag masks to build render data before inspecting it.
 */
#include "ox_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "scene_doubles.h"

namespace {

// Degrees to radians, so 30 * kDegree is about 0.5236.
constexpr float kDegree = static_cast<float>(M_PI / 180);

class Lights : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override { scene_->Release(); }
    // A mesh of one triangle per face: faces[i] lists three vertex indices.
    ox_MESH* Triangles(const std::vector<ox_VECTOR>& points, const std::vector<std::array<int, 3>>& faces) {
        ox_MESH* mesh = scene_->CreateMesh();
        // The size checks are EXPECT, not ASSERT, so the mesh is still filled and returned after a
        // failed check.
        EXPECT_EQ(mesh->SetVertexCount(static_cast<int>(points.size()), 0), 1);
        for (size_t i = 0; i < points.size(); ++i)
            mesh->vertices[i] = points[i];
        EXPECT_EQ(mesh->SetFaceCount(static_cast<int>(faces.size()), 3, 0), 1);
        for (size_t f = 0; f < faces.size(); ++f)
            for (int k = 0; k < 3; ++k)
                mesh->faces[f][k] = faces[f][k];
        return mesh;
    }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(Lights, FalloffQueries) {
    ox_LIGHT* light = scene_->CreateLight();
    // Linear falloff between the inner range 10 and the range 20.
    light->falloffMode = 1;
    light->innerRange = 10;
    light->range = 20;
    const struct {
        float d, expected;
        int result;
    } kLinear[] = {{15, 0.5f, 1}, {25, 1.0f, 0}, {5, 1.0f, 1}};
    for (const auto& c : kLinear) {
        float value = 1;
        EXPECT_EQ(light->RangeFalloff(c.d, &value), c.result) << c.d;
        EXPECT_FLOAT_EQ(value, c.expected) << c.d;
    }
    // Attenuation: a = d (d k2 + k1) + k0 divides only above 1.
    light->falloffMode = 2;
    light->range = 100;
    light->k0 = 1;
    light->k2 = 0.01f;
    float value = 1;
    // The expected 0.5 is 1 / a with a = 10 * (10 * 0.01) + 1 = 2, so k1 adds nothing here.
    EXPECT_EQ(light->RangeFalloff(10, &value), 1);
    EXPECT_FLOAT_EQ(value, 0.5f);
    light->k0 = 0.5f;
    value = 1;
    // With k0 = 0.5 and d = 0, a = 0.5 is not above 1, so value is not divided and stays 1.
    light->RangeFalloff(0, &value);
    EXPECT_FLOAT_EQ(value, 1);
    value = 1;
    EXPECT_EQ(light->Attenuate(&light->worldPosition, &value), 0);  // at the light itself

    // A spot at the origin shining down -z with cones of 30 and 60 degrees.
    light->kind = kOxLightSpot;
    light->inner = 30 * kDegree;
    light->outer = 60 * kDegree;
    // OnChanged recomputes the derived cone values that SpotFactor reads, so it must follow the
    // changes to inner and outer.
    light->OnChanged(0);
    const ox_VECTOR onAxis = {0, 0, -5};
    EXPECT_FLOAT_EQ(light->SpotFactor(&onAxis, nullptr), 1);
    const ox_VECTOR behind = {0, 0, 5};
    EXPECT_EQ(light->SpotFactor(&behind, nullptr), 0);
    const ox_VECTOR at20 = {std::sin(20 * kDegree), 0, -std::cos(20 * kDegree)};
    ox_VECTOR toLight;
    // The cones are full angles, so SpotFactor works with the half angles 15 and 30 degrees. A
    // point 20 degrees off axis gives (cos 20 - cos 30) / (cos 15 - cos 30), about 0.0737 /
    // 0.0999, which is roughly 0.737.
    const float expected = (std::cos(20 * kDegree) - std::cos(30 * kDegree)) / (std::cos(15 * kDegree) - std::cos(30 * kDegree));
    EXPECT_NEAR(light->SpotFactor(&at20, &toLight), expected, 1e-5);
    // The light sits at the origin, so the vector towards it from the point has the point's x
    // negated.
    EXPECT_NEAR(toLight.x, -at20.x, 1e-6);

    // A beam of radii 1 and 2 along -z.
    light->kind = kOxLightBeam;
    light->inner = 1;
    light->outer = 2;
    light->OnChanged(0);
    const struct {
        ox_VECTOR p;
        float factor;
    } kBeam[] = {{{1.5f, 0, -3}, 0.5f}, {{0, 0.5f, -3}, 1}, {{0, 2.5f, -3}, 0}, {{1.5f, 0, 3}, 0}};
    for (const auto& c : kBeam)
        EXPECT_NEAR(light->RadiusFalloff(&c.p), c.factor, 1e-5) << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST_F(Lights, DerivedValues) {
    ox_LIGHT* light = scene_->CreateLight();
    const float colour[3] = {0.5f, 0.25f, 1};
    const float intensity = 2;
    // Properties 400 and 401 take the address of the data, cast to intptr_t: three floats for the
    // colour, one float for the intensity.
    ASSERT_EQ(light->SetProperty(400, reinterpret_cast<intptr_t>(colour)), 1);
    ASSERT_EQ(light->SetProperty(401, reinterpret_cast<intptr_t>(&intensity)), 1);
    // Colour 0.5 times intensity 2 times multiplier 0.5 gives 0.5, and 1 * 2 * 0.5 gives 1, so
    // renderColour matches colour.
    scene_->SetLightMultiplier(0.5f);
    ox_MATRIX m;
    m.SetIdentity();
    m.SetTranslation({1, 2, 3});
    light->SetMatrix(&m);
    light->OnChanged(0);
    EXPECT_EQ(light->enabled, 1);
    EXPECT_FLOAT_EQ(light->renderColour.x, 0.5f);
    EXPECT_FLOAT_EQ(light->renderColour.z, 1.0f);
    EXPECT_FLOAT_EQ(light->worldPosition.y, 2);
    float back[3];
    // GetProperty(400) writes the three colour floats back into the buffer.
    light->GetProperty(400, back);
    EXPECT_EQ(back[1], 0.25f);

    // Hidden, or of intensity 0: disabled and dark, parameters kept.
    const struct {
        bool hide;
        float intensity;
    } kDark[] = {{true, 2}, {false, 0}};
    for (const auto& c : kDark) {
        // Property 100 takes 0 to hide the light and 1 to show it.
        light->SetProperty(100, c.hide ? 0 : 1);
        light->intensity = c.intensity;
        light->OnChanged(0);
        EXPECT_EQ(light->enabled, 0);
        EXPECT_EQ(light->renderColour.x, 0);
        EXPECT_EQ(light->colour.x, 0.5f);
    }

    // An infinite light without direction shines along +z.
    light->SetProperty(100, 1);
    light->intensity = 1;
    light->kind = kOxLightInfinite;
    light->direction = {0, 0, 0};
    // A zero direction falls back to lightVector +z, and spotDirection points the opposite way.
    light->OnChanged(0);
    EXPECT_EQ(light->renderType, kOxLightRenderDirectional);
    EXPECT_FLOAT_EQ(light->lightVector.z, 1);
    EXPECT_FLOAT_EQ(light->spotDirection.z, -1);
    EXPECT_EQ(light->Clone(0), nullptr);
}

TEST_F(Lights, AutomaticLightSets) {
    scene_->SetViewBox({{0, 0, 0}, {1, 1, 1}});
    // Mode 2 builds an automatic set of three lights placed from the view box, and that set
    // becomes the active list.
    ASSERT_EQ(scene_->SetLightingMode(2), 1);
    ox_PTRLIST* active = scene_->GetActiveLights();
    ASSERT_NE(active, nullptr);
    ASSERT_EQ(active, scene_->AutoLights());
    ASSERT_EQ(active->Count(), 3);
    const auto* first = static_cast<ox_LIGHT*>(active->Get(0));
    EXPECT_NEAR(first->worldPosition.x, 1.631, 1e-3);
    EXPECT_NEAR(first->worldPosition.y, 1.349, 1e-3);
    EXPECT_NEAR(first->worldPosition.z, 0.783, 1e-3);
    EXPECT_EQ(scene_->AllNodes()->Count(), 0);  // automatic lights are in no node list
    EXPECT_EQ(scene_->Settings().autoLightsBuilt, 1);

    const struct {
        int mode, count;
        float ambient;
    } kModes[] = {{1, 3, 0}, {3, 3, 0.5f}, {8, 6, 0}, {9, 4, 0}, {10, 1, 0.1f}};
    for (const auto& c : kModes) {
        SCOPED_TRACE(c.mode);
        scene_->SetupLights(c.mode);
        ASSERT_NE(scene_->AutoLights(), nullptr);
        EXPECT_EQ(scene_->AutoLights()->Count(), c.count);
        EXPECT_FLOAT_EQ(scene_->AutomaticAmbient().x, c.ambient);
        EXPECT_EQ((scene_->Flags() & kOxSceneHeadlight) != 0, c.mode >= 9);
    }
    // Mode 3's third light is half a unit off in x, not half of M.
    scene_->SetupLights(3);
    EXPECT_NEAR(static_cast<ox_LIGHT*>(scene_->AutoLights()->Get(2))->worldPosition.x, 1.0, 1e-6);

    // The headlight follows the active camera's eye.
    scene_->SetupLights(9);
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->MakeActive();
    const ox_VECTOR eye = {4, 5, 6};
    camera->SetEye(&eye, 1);
    // FollowHeadlight moves the first automatic light to the active camera's eye, here (4, 5, 6).
    scene_->FollowHeadlight();
    const auto* head = static_cast<ox_LIGHT*>(scene_->AutoLights()->Get(0));
    EXPECT_FLOAT_EQ(head->worldPosition.x, 4);
    EXPECT_FLOAT_EQ(head->worldPosition.z, 6);
    EXPECT_NE(head->Flags() & kOxNodeNoSceneCommands, 0u);

    // Above mode 10: an empty set, no light at all.
    scene_->SetupLights(11);
    EXPECT_EQ(scene_->GetActiveLights(), nullptr);
}

TEST_F(Lights, SceneLightsWhenPreferredAndLightingOff) {
    ox_LIGHT* own = scene_->CreateLight();
    // With default settings and a scene light present, the active list is the scene's own light
    // list.
    EXPECT_EQ(scene_->GetActiveLights(), scene_->Lights());
    scene_->MakePrivateSettings();
    scene_->MutableSettings().preferSceneLights = 1;
    // preferSceneLights stops mode 1 from building automatic lights, so the scene light stays
    // active.
    scene_->SetupLights(1);
    EXPECT_EQ(scene_->AutoLights(), nullptr);
    EXPECT_EQ(scene_->GetActiveLights()->Get(0), own);
    scene_->SetupLights(-1);  // never turned into 0
    EXPECT_EQ(scene_->AutoLights(), nullptr);
    scene_->MutableSettings().lightingMode = -1;
    // A lighting mode of -1 leaves no active list at all.
    EXPECT_EQ(scene_->GetActiveLights(), nullptr);
}

TEST_F(Lights, DrawFlagsPerMode) {
    ox_MESH* mesh = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const struct {
        int mode;
        uint32_t frame;
        int flags;
    } kCases[] = {
        {6, 0, 0xA269},          {1, 0, 0x2240},           {8, 0x80000000u, 0x2A41},
        {0, 0, 0},               {12, 0, 0},               {4, 0, 0xA260},
        {5, 0x08000000u, 0xBBF1}, {8, 0x18000000u, 0xBBF1}, {10, 0x08000000u, 0xAA6F},
        // A driver that lights the vertices itself still needs render normals to shade smoothly.
        {8, 0x90000000u, 0x2A51}, {11, 0x90000000u, 0x2A59},
    };
    // The frame masks use the top bit, so they are cast to int. Each row pins the exact flag word
    // for one mode and frame mask.
    for (const auto& c : kCases)
        EXPECT_EQ(mesh->GetDrawFlags(c.mode, static_cast<int>(c.frame)), c.flags) << c.mode << " " << std::hex << c.frame;
    scene_->MakePrivateSettings();
    scene_->MutableSettings().vertexMarkers = 1;
    // Turning on vertex markers changes mode 1's flags from 0x2240 to 0xA260.
    EXPECT_EQ(mesh->GetDrawFlags(1, 0), 0xA260);
}

TEST_F(Lights, TransparentTrianglesGoLast) {
    MATERIAL3D* opaque = scene_->CreateMaterial();
    MATERIAL3D* clear = scene_->CreateMaterial();
    const float half = 0.5f;
    // Property 210 set to 0.5 makes the material transparent once OnChanged derives its state.
    clear->SetProperty(210, reinterpret_cast<intptr_t>(&half));
    clear->OnChanged(0);
    opaque->OnChanged(0);
    ox_MESH* mesh = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}, {0, 2, 3}, {0, 1, 3}});
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    MATERIAL3D* order[4] = {opaque, clear, opaque, clear};
    for (int f = 0; f < 4; ++f)
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(order[f]);
    mesh->Update(kOxMeshTriangles);
    ASSERT_EQ(mesh->triangleCount, 4);
    // The triangles are reordered so the two opaque faces come first, which puts the first
    // transparent triangle at index 2.
    EXPECT_EQ(mesh->firstTransparent, 2);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(mesh->FaceMaterial(mesh->triangles[t].face), t < 2 ? opaque : clear) << t;
    // With both opaque and transparent triangles, both low state bits are set. When every triangle
    // is transparent, only bit 0 remains.
    EXPECT_EQ(mesh->stateFlags & 0x3u, 0x3u);

    // A mesh opacity below 1 makes every triangle transparent.
    mesh->opacity = 0.5f;
    mesh->SortTransparency();
    EXPECT_EQ(mesh->firstTransparent, 0);
    EXPECT_EQ(mesh->stateFlags & 0x3u, 0x1u);
}

TEST_F(Lights, VertexColoursFromOnePointLight) {
    ox_LIGHT* light = scene_->CreateLight();
    light->position = {0, 0, 10};
    light->OnChanged(0);
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->MakeActive();
    // A triangle facing +z (towards the light), and one facing away from the camera.
    ox_MESH* mesh = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {5, 1, 0}, {6, 0, 0}}, {{0, 1, 2}, {3, 4, 5}});
    MATERIAL3D* material = scene_->DefaultMaterial();
    material->OnChanged(0);
    const ox_VECTOR eye = {0, 0, 5};
    camera->SetEye(&eye, 1);
    mesh->Update(0x1 | 0x10 | 0x1000 | 0x80 | 0x100 | 0x2 | 0x4);
    ASSERT_NE(mesh->litColours, nullptr);
    const auto* records = static_cast<const ox_LITCOLOUR*>(mesh->litColours);
    const ox_VECTOR& ambient = material->litAmbient;
    const ox_VECTOR& rc = light->renderColour;
    const ox_VECTOR& rd = material->renderDiffuse;
    // Each render vertex's first colour is the lit ambient plus max(0, n·u) times the light's
    // renderColour times the material's renderDiffuse. u points from the vertex to the light. The
    // sum is clamped to 1 and scaled to 255, with a tolerance of 1.
    for (int r = 0; r < mesh->renderVertexCount; ++r) {
        const ox_VECTOR p = mesh->vertices[mesh->renderVertices[r].vertex];
        const ox_VECTOR n = *mesh->renderVertices[r].normal;
        ox_VECTOR u = {light->worldPosition.x - p.x, light->worldPosition.y - p.y, light->worldPosition.z - p.z};
        u.Normalize();
        const float d = std::max(0.0f, n.x * u.x + n.y * u.y + n.z * u.z);
        const float expected[3] = {ambient.x + d * rc.x * rd.x, ambient.y + d * rc.y * rd.y, ambient.z + d * rc.z * rd.z};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(records[r].first[k], std::min(1.0f, expected[k]) * 255, 1.0) << r << "," << k;
        EXPECT_EQ(records[r].material, material);
        if (n.z < 0) {  // back-facing to the camera: no highlight
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(records[r].second[k], records[r].first[k]);
        }
    }
    ASSERT_NE(mesh->triangleColours, nullptr);
    EXPECT_GE(mesh->triangleColours[3], mesh->triangleColours[0]);  // highlight only adds

    // Without any light, both colours are the lit ambient colour.
    scene_->MakePrivateSettings();
    scene_->MutableSettings().lightingMode = -1;
    // OnChanged(0x10) marks the colours stale so that the Update call rebuilds them with lighting
    // off.
    mesh->OnChanged(0x10);
    mesh->Update(0x80 | 0x100);
    records = static_cast<const ox_LITCOLOUR*>(mesh->litColours);
    // The ambient is clamped to [0, 1], scaled to 255, then truncated by the uint8_t cast.
    EXPECT_EQ(records[0].first[0], static_cast<uint8_t>(std::clamp(ambient.x, 0.0f, 1.0f) * 255));
    EXPECT_EQ(records[0].second[0], records[0].first[0]);
}

}  // namespace

namespace {

TEST_F(Lights, BumpTangentsFollowTheTextureAxes) {
    // u runs along x and v along y, at different scales; the second triangle's (u, v) are collinear.
    ox_MESH* mesh = Triangles({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 3}});
    ASSERT_EQ(mesh->SetTexVertexCount(4, 0), 1);
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}};
    std::memcpy(mesh->texCoords, uv, sizeof uv);
    ASSERT_EQ(mesh->CreateTexFaces(1, 0), 1);
    ASSERT_NE(mesh->texFaces, nullptr);
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->texFaces[f][k] = mesh->faces[f][k];
    EXPECT_EQ(mesh->CreateBumpTangents(0, nullptr), 0);  // no render triangles yet
    mesh->Update(kOxMeshTriangles);
    scene_->DefaultMaterial()->OnChanged(0);  // derives the texture transforms
    EXPECT_EQ(mesh->CreateBumpTangents(1, nullptr), 0);  // no material with a bump map
    // The first argument 1 asks for materials with a bump map and finds none. The argument 0
    // builds tangents anyway.
    ASSERT_EQ(mesh->CreateBumpTangents(0, nullptr), 1);
    ASSERT_NE(mesh->bumpTangents, nullptr);
    // Six floats per triangle: the tangent, then the bitangent. In triangle 0, u runs along x over
    // 2 units and v along y over 3, which gives the unit vectors (1, 0, 0) and (0, 1, 0). Triangle
    // 1's uv points (0, 0), (1, 0) and (2, 0) are collinear, so both vectors are zero.
    const float expected[2][6] = {{1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(mesh->bumpTangents[6 * t + k], expected[t][k], 1e-6) << t << "," << k;
    EXPECT_NE(mesh->modeFlags & kOxMeshModeObjectTangents, 0u);
}

}  // namespace
