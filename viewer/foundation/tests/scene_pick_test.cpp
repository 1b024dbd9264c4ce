// Picking through the scene, the scene's bounds, and moving the active camera.
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ox_light.h"
#include "ox_list.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_sprite.h"
#include "scene_doubles.h"

namespace {

// Holds the command of each call to Record, in order; SetUp clears it so each test starts empty.
std::vector<int> g_sent;
int Record(int command, intptr_t, intptr_t) {
    g_sent.push_back(command);
    return 0;
}

class ScenePick : public oxtest::SceneTest {
protected:
    // Passes Record to OpenScene, then makes an active camera with a 400×300 viewport, which At
    // and the pick tests rely on.
    void SetUp() override {
        SceneTest::SetUp();
        g_sent.clear();
        OpenScene(Record);
        ASSERT_NE(scene_, nullptr);
        camera_ = scene_->CreateCamera();
        camera_->MakeActive();
        scene_->SetViewportSize(400, 300, 1);
    }
    // A triangle facing the camera at depth z, big enough to cover the view's centre.
    ox_MESH* Triangle(float z) {
        // Vertices (-1,-1), (1,-1) and (0,1) at depth z. For example, at y = -0.3 the triangle
        // spans x from -0.65 to 0.65, so the point (0,-0.3) used below is inside it.
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(3, 0);
        mesh->vertices[0] = {-1, -1, z};
        mesh->vertices[1] = {1, -1, z};
        mesh->vertices[2] = {0, 1, z};
        mesh->SetFaceCount(1, 3, 0);
        for (int k = 0; k < 3; ++k)
            mesh->faces[0][k] = k;
        scene_->Invalidate(4);
        return mesh;
    }
    // Brings the projection up to date before projecting, then returns a pick with only its screen
    // x and y set; every other field is zero.
    ox_PICK At(const ox_VECTOR& world) {
        scene_->EnsureProjection();
        ox_VECTOR s;
        scene_->WorldToScreenPoint(world, &s);
        ox_PICK pick = {};
        pick.x = s.x;
        pick.y = s.y;
        return pick;
    }
    ox_VECTOR Eye() {
        ox_VECTOR e;
        camera_->GetEye(&e, 1);
        return e;
    }
    ox_CAMERA* camera_ = nullptr;
};

TEST_F(ScenePick, EmptySceneHitsNothing) {
    ox_PICK pick = {};
    // index is preset to 7 to show that a miss resets it to -1, with depth set to 1e38 and node to
    // null.
    pick.index = 7;
    EXPECT_EQ(scene_->Pick(&pick), nullptr);
    EXPECT_EQ(pick.node, nullptr);
    EXPECT_EQ(pick.index, -1);
    EXPECT_EQ(pick.depth, 1e38f);
}

TEST_F(ScenePick, NearerMeshWinsWhateverTheOrder) {
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst);
        ox_SCENE* scene = ox_SCENE::Create();
        // Swaps the fresh scene into scene_ so Triangle and At act on it. A new camera is made
        // there, and the swap back at the end lets the temporary scene be released.
        std::swap(scene, scene_);
        camera_ = scene_->CreateCamera();
        camera_->MakeActive();
        scene_->SetViewportSize(400, 300, 1);
        ox_MESH* near = nullptr;
        if (nearFirst) {
            near = Triangle(-5);
            Triangle(-8);
        } else {
            Triangle(-8);
            near = Triangle(-5);
        }
        ox_PICK pick = At({0, -0.3f, -5});
        pick.options2 = 0x1;
        EXPECT_EQ(scene_->Pick(&pick), near);
        EXPECT_EQ(pick.node, near);
        // The hit's world z of -5 shows the pick landed on the near triangle, whichever order the
        // two were created in.
        EXPECT_NEAR(pick.world.z, -5, 1e-3);
        near->SetFlags(near->Flags() | kOxNodeHidden);
        EXPECT_NE(scene_->Pick(&pick), near) << "hidden nodes are never picked";
        std::swap(scene, scene_);
        scene->Release();
    }
}

TEST_F(ScenePick, SingleVertexBoundsAndTheFitMatrix) {
    ox_MESH* dot = scene_->CreateMesh();
    dot->SetVertexCount(1, 0);
    dot->vertices[0] = {0, 0, 0};
    ox_BOX box;
    // A single vertex at the origin gives a box padded to ±0.01 on every axis.
    EXPECT_EQ(scene_->GetBounds(&box, 0), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(box.min[k], -0.01f);
        EXPECT_FLOAT_EQ(box.max[k], 0.01f);
    }
    // The expected centre (2,1,1) assumes vertex 0 is still at the origin after the resize, so the
    // box runs from (0,0,0) to (4,2,2).
    dot->SetVertexCount(2, 1);
    dot->vertices[1] = {4, 2, 2};
    ox_MATRIX fit;
    // The fit matrix maps the centre to x = y = 0 and the corner to x = 1, y = 0.5, a scale of 0.5
    // (1 over the half-width of 2 along x).
    ASSERT_EQ(scene_->GetFitMatrix(&fit, 2, 1), 1);
    ox_VECTOR centre, corner;
    fit.TransformPoint(&centre, {2, 1, 1});
    fit.TransformPoint(&corner, {4, 2, 2});
    EXPECT_NEAR(centre.x, 0, 1e-6);
    EXPECT_NEAR(centre.y, 0, 1e-6);
    EXPECT_NEAR(corner.x, 1, 1e-6);
    EXPECT_NEAR(corner.y, 0.5, 1e-6);
    EXPECT_NEAR(fit.m[0][0], 0.5, 1e-9);
    dot->SetFlags(dot->Flags() | kOxNodeHidden);
    // Once hidden, the mesh is left out of the bounds with option 0, and none remain; option 1
    // counts it again.
    EXPECT_EQ(scene_->GetBounds(&box, 0), 0);
    EXPECT_EQ(scene_->GetBounds(&box, 1), 1) << "hidden meshes with flag 0x1";
}

TEST_F(ScenePick, CameraOnlySceneBoundsHoldItsEyeAndTarget) {
    // The expected values match a box of ±0.1 about the origin grown to take in the eye and
    // target: x runs from -0.1 to 5 and z from -2 to 0.1.
    const ox_VECTOR eye = {5, 0, 0}, target = {0, 0, -2};
    camera_->SetEye(&eye, 1);
    camera_->SetTargetPoint(&target, 1);
    ox_VECTOR lo, hi;
    scene_->GetSceneBounds(1, &lo, &hi);
    EXPECT_FLOAT_EQ(lo.x, -0.1f);
    EXPECT_FLOAT_EQ(hi.x, 5);
    EXPECT_FLOAT_EQ(lo.z, -2);
    EXPECT_FLOAT_EQ(hi.z, 0.1f);
    EXPECT_FLOAT_EQ(lo.y, -0.1f);
}

// ---- Camera commands -----------------------------------------------------------------------------------

TEST_F(ScenePick, CommandsOutsideTheTableSendNothing) {
    // Commands 0, 11 and 14 return 0 and call nothing, and nothing is sent before the commit
    // either.
    for (int command : {0, 11, 14}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(scene_->CameraCommand(command, 1.0f, 0), 0);
    }
    EXPECT_TRUE(g_sent.empty());
    scene_->Commit(0);  // live: commands reach the plug-ins
    scene_->EnsureProjection();
    ASSERT_TRUE(scene_->Flags() & kOxSceneProjectionValid);
    // Command 9 sends 264 once. A zoom of 1.0 leaves the projection valid, while 2.0 marks it
    // stale.
    EXPECT_EQ(scene_->CameraCommand(9, 1.0f, 0), 1);
    EXPECT_EQ(g_sent, std::vector<int>{264});
    EXPECT_TRUE(scene_->Flags() & kOxSceneProjectionValid) << "an unchanged zoom redraws nothing";
    EXPECT_EQ(scene_->CameraCommand(9, 2.0f, 0), 1);
    EXPECT_FALSE(scene_->Flags() & kOxSceneProjectionValid);
}

TEST_F(ScenePick, TurntableTurnsAboutTheGroundAxis) {
    const struct {
        int ground;
        int axis;  // 0 x, 1 y, 2 z
    } kCases[] = {{0, 2}, {1, 0}, {4, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ground);
        ox_MATRIX identity;
        identity.SetIdentity();
        // Resets the camera matrix for each case, so one turn does not compound into the next.
        camera_->SetMatrix(&identity);
        const ox_VECTOR eye = {3, 4, 5}, target = {0, 0, 0}, up = {3, 4, 6};
        camera_->SetEye(&eye, 1);
        camera_->SetTargetPoint(&target, 1);
        camera_->SetUp(&up, 1);
        scene_->SetInfo(5, c.ground);
        // The expected kept axis per ground value: 0 keeps z, 1 keeps x and 4 keeps y. The other
        // two coordinates must change by more than 0.1, and because the target is at the origin,
        // the eye's length is its distance from the target.
        scene_->CameraCommand(13, 100.0f, 0);
        const ox_VECTOR moved = Eye();
        const float before[3] = {eye.x, eye.y, eye.z}, after[3] = {moved.x, moved.y, moved.z};
        for (int k = 0; k < 3; ++k)
            if (k == c.axis)
                EXPECT_NEAR(after[k], before[k], 1e-4);
            else
                EXPECT_GT(std::fabs(after[k] - before[k]), 0.1f);
        EXPECT_NEAR(moved.Length(), eye.Length(), 1e-4) << "the eye keeps its distance from the target";
    }
}

TEST_F(ScenePick, DollyAndRollKeepTheirAxes) {
    // Up is given as a point, eye + (0,1,0). The dolly by 4 moves the eye from z 10 to 6, and the
    // roll by π/2 turns up onto ±x while leaving the eye where it is.
    const ox_VECTOR eye = {0, 0, 10}, target = {0, 0, 0}, up = {0, 1, 10};
    camera_->SetEye(&eye, 1);
    camera_->SetTargetPoint(&target, 1);
    camera_->SetUp(&up, 1);
    scene_->CameraCommand(4, 4.0f, 0);
    EXPECT_NEAR(Eye().z, 6, 1e-5);
    scene_->CameraCommand(3, static_cast<float>(M_PI / 2), 0);
    ox_VECTOR u;
    camera_->GetUp(&u, 1);
    EXPECT_NEAR(Eye().z, 6, 1e-5) << "a roll leaves the eye";
    EXPECT_NEAR(std::fabs(u.x), 1, 1e-5);
}

// ---- Zoom extents --------------------------------------------------------------------------------------

TEST_F(ScenePick, PresetsLeaveTheViewAnglesAndHiddenSelectionsFail) {
    Triangle(-5);
    const float angles[3] = {0.3f, 0.2f, 0.1f};
    // The view angles are passed by pointer through SetInfo(6). After the zoom they must read back
    // unchanged, while the target moves to the triangle's centre (0,0,-5) and fov becomes π/6.
    scene_->SetInfo(6, reinterpret_cast<intptr_t>(angles));
    const ox_ZOOMREQUEST right = {0x1 | (2 << 8), nullptr, 1.0f};
    EXPECT_EQ(scene_->ZoomExtents(&right), 1);
    float after[3];
    scene_->GetInfo(6, after);
    EXPECT_EQ(std::vector<float>(after, after + 3), std::vector<float>(angles, angles + 3));
    ox_VECTOR target;
    camera_->GetTargetPoint(&target, 1);
    EXPECT_NEAR(target.x, 0, 1e-5);
    EXPECT_NEAR(target.z, -5, 1e-5);
    EXPECT_NEAR(camera_->fov, 0.5235988f, 1e-6);

    // SetFlags replaces all of the mesh's flags with the hidden flag. With no visible mesh left,
    // the zoom returns 0 and leaves the eye where it was.
    static_cast<ox_NODE*>(scene_->Meshes()->Get(0))->SetFlags(kOxNodeHidden);
    const ox_VECTOR before = Eye();
    const ox_ZOOMREQUEST visible = {0x1, nullptr, 1.0f};
    EXPECT_EQ(scene_->ZoomExtents(&visible), 0);
    EXPECT_EQ(Eye().x, before.x);
    const ox_ZOOMREQUEST none = {0x3, nullptr, 0.0f};
    EXPECT_EQ(scene_->ZoomExtents(&none), 0) << "a fill factor of 0 is refused";
}

// Sprites take part in the fit: a note far to the right moves the target towards it.
TEST_F(ScenePick, ZoomExtentsFitsSprites) {
    // The triangle spans x from -1 to 1 and the note sits at x 10, so the fitted span is -1 to 10
    // and its middle, 4.5, is the expected target x.
    Triangle(-5);
    ox_SPRITE* note = scene_->CreateSprite();
    note->kind = kOxSpriteDistance;
    note->anchors[0].points[0] = {10, 0, -5};
    note->anchors[1].points[0] = {10, 0, -5};
    const ox_ZOOMREQUEST visible = {0x1 | (2 << 8), nullptr, 1.0f};
    ASSERT_EQ(scene_->ZoomExtents(&visible), 1);
    ox_VECTOR target;
    camera_->GetTargetPoint(&target, 1);
    EXPECT_NEAR(target.x, 4.5f, 1e-4);
}

// The view box, which the automatic lights are placed from, spans every kind of node: a scene of
// bones alone still spreads its lights.
TEST_F(ScenePick, ViewBoundsSpanBonesAndLightsSpread) {
    // The upper bone's start is not set; the expected minimum x of 0 relies on it being at the
    // origin.
    ox_BONE* upper = scene_->CreateBone();
    upper->end = {0, 0, 4};
    ox_BONE* lower = scene_->CreateBone();
    lower->start = {3, 0, 0};
    lower->end = {3, 2, 0};
    // Marks the view bounds stale so that EnsureProjection rebuilds the box from the bones just
    // added.
    scene_->AddFlags(kOxSceneViewBoundsStale);
    scene_->EnsureProjection();
    const ox_BOX& box = scene_->ViewBox();
    EXPECT_FLOAT_EQ(box.min[0], 0);
    EXPECT_FLOAT_EQ(box.max[0], 3);
    EXPECT_FLOAT_EQ(box.max[1], 2);
    EXPECT_FLOAT_EQ(box.max[2], 4);
    ASSERT_EQ(scene_->SetLightingMode(2), 1);
    ASSERT_NE(scene_->AutoLights(), nullptr);
    ASSERT_GE(scene_->AutoLights()->Count(), 2);
    const ox_VECTOR a = static_cast<ox_LIGHT*>(scene_->AutoLights()->Get(0))->worldPosition;
    const ox_VECTOR b = static_cast<ox_LIGHT*>(scene_->AutoLights()->Get(1))->worldPosition;
    // Lighting mode 2 must produce at least two automatic lights whose positions differ by more
    // than 1 in summed axis distance.
    EXPECT_GT(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 1.0f);
}

// ---- Stored cameras ------------------------------------------------------------------------------------

TEST_F(ScenePick, StoredDirectionsRoundTrip) {
    const ox_VECTOR eye = {0, 0, 0}, target = {0, 0, -4}, up = {0, 2, 0};
    camera_->SetEye(&eye, 1);
    camera_->SetTargetPoint(&target, 1);
    camera_->SetUp(&up, 1);
    // Stores the camera in slot 1 and slot -1; each leaves values under its own settings key.
    EXPECT_EQ(camera_->SaveSettings(1), 1);
    EXPECT_EQ(camera_->SaveSettings(-1), 1);
    EXPECT_GT(SettingsValueSize("cameras\\def_F1", "OrgZ"), 0u);
    EXPECT_GT(SettingsValueSize("cameras\\$", "UpY"), 0u);
    // Moves the target to distance 3 on x and tilts up, so that the load has to restore both.
    const ox_VECTOR elsewhere = {3, 0, 0}, upElsewhere = {0, 0, 1};
    camera_->SetTargetPoint(&elsewhere, 1);
    camera_->SetUp(&upElsewhere, 1);
    // The stored direction is -z at distance 4; loaded at the present distance 3, it puts the
    // target at (0,0,-3), with up coming back as unit y.
    EXPECT_EQ(camera_->LoadSettings(1), 1);
    ox_VECTOR t, u;
    camera_->GetTargetPoint(&t, 1);
    camera_->GetUp(&u, 1);
    EXPECT_NEAR(t.z, -3, 1e-5) << "the direction comes back at the present distance";
    EXPECT_NEAR(t.x, 0, 1e-5);
    EXPECT_NEAR(u.y, 1, 1e-5);
    EXPECT_EQ(camera_->LoadSettings(7), 0) << "nothing stored there";
}

// A subdivided quadrilateral shrinks inside its control polygon: a point near the control corner
// meets the control mesh while the surface is off, and nothing once the surface is what is drawn.
// The node hit is always the control mesh.
TEST_F(ScenePick, SubdividedSurfaceIsWhatThePointerMeets) {
    ox_MESH* quad = scene_->CreateMesh();
    quad->SetVertexCount(4, 0);
    const ox_VECTOR corners[4] = {{-1, -1, -5}, {1, -1, -5}, {1, 1, -5}, {-1, 1, -5}};
    std::copy(corners, corners + 4, quad->vertices);
    quad->SetFaceCount(1, 4, 0);
    for (int k = 0; k < 4; ++k)
        quad->faces[0][k] = k;
    // Sets flag 0x800 on the quad's faces and invalidates the scene so that the picks see the new
    // geometry.
    quad->defaultFaceFlags |= 0x800;
    scene_->Invalidate(4);
    const struct {
        const char* what;
        ox_VECTOR at;
        ox_NODE* flat;
        ox_NODE* smooth;
    } kCases[] = {
        {"centre", {0, 0, -5}, quad, quad},
        {"near a corner", {0.9f, 0.9f, -5}, quad, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Property 305 is switched off and then on before each pick, so every case tries both
        // states on the same quad.
        quad->SetProperty(305, 0);
        ox_PICK pick = At(c.at);
        EXPECT_EQ(scene_->Pick(&pick), c.flat);
        quad->SetProperty(305, 1);
        pick = At(c.at);
        EXPECT_EQ(scene_->Pick(&pick), c.smooth);
        // With the property on, the pick has built the quad's subdivided surface.
        EXPECT_NE(quad->subdivided, nullptr);
    }
}

}  // namespace
