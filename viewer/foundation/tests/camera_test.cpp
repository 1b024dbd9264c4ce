/*
 * Tests how a camera and the scene's projector work together. SetupFromCamera reads the camera's
 * field of view and fit mode and the scene's meshes and bounds, then derives the focal length, the
 * near and far depth range and the view matrix that later projection, classification and clip
 * calls rely on. For that reason each test changes the viewport, depth mapping or geometry first
 * and calls SetupFromCamera afterwards. Other tests cover camera properties read and written by
 * number, the active camera's protection from Destroy, cloning, and target nodes driving the
 * target point.
 */
#include "ox_camera.h"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>

#include "ox_list.h"
#include "ox_scene.h"
#include "scene_doubles.h"

namespace {

// Each test gets a fresh scene, its one camera and the scene's projector, switched to float output
// so that focal and screen values are in whole pixels rather than 1/256 units.
class Camera : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        camera_ = scene_->CreateCamera();
        ASSERT_NE(camera_, nullptr);
        projector_ = scene_->Projector();
        projector_->floatOutput = 1;
    }
    void TearDown() override { scene_->Release(); }
    ox_SCENE* scene_ = nullptr;
    ox_CAMERA* camera_ = nullptr;
    ox_PROJECTOR* projector_ = nullptr;
};

TEST_F(Camera, FocalLengthFollowsTheFitMode) {
    projector_->width = 400;
    projector_->height = 300;
    camera_->SetFov(static_cast<float>(M_PI / 2));
    const struct {
        int mode;
        float focal;
    } kModes[] = {{0, 150}, {1, 200}, {2, 200}, {3, 150}};
    // With a 90 degree field of view the tangent of the half angle is 1, so focal equals a
    // half-dimension: 300 / 2 = 150 for modes 0 and 3, and 400 / 2 = 200 for modes 1 and 2.
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.mode);
        camera_->SetFitMode(m.mode);
        projector_->SetupFromCamera(camera_, scene_);
        EXPECT_NEAR(projector_->focal, m.focal, 1e-3);
        // The wider side of the 4:3 viewport sees the wider angle.
        EXPECT_GT(projector_->GetHalfAngleX(), projector_->GetHalfAngleY());
        EXPECT_NEAR(std::tan(projector_->GetHalfAngleX()) / std::tan(projector_->GetHalfAngleY()), 4.0 / 3.0, 1e-5);
    }
    // Integer output works in 1/256 pixel.
    projector_->floatOutput = 0;
    projector_->SetupFromCamera(camera_, scene_);
    EXPECT_NEAR(projector_->focal, 150 * 256, 0.1);
}

TEST_F(Camera, NodePointsProjectThroughTheNodePlacement) {
    ox_MESH* mesh = scene_->CreateMesh();
    ox_MATRIX placement;
    placement.SetIdentity();
    placement.SetTranslation({1, 2, -8});
    mesh->SetMatrix(&placement);
    projector_->SetupFromCamera(camera_, scene_);
    const ox_VECTOR local[2] = {{0, 0, 0}, {0.5f, -1, 2}};
    ox_VECTOR world[2];
    mesh->TransformPoints(local, world, 2);
    float viaNode[2][3], viaWorld[2][3];
    // The last argument is the byte stride between output rows, here three floats.
    projector_->ProjectNodePoints(mesh, local, viaNode, 2, sizeof viaNode[0]);
    projector_->ProjectPoints(world, viaWorld, 2, sizeof viaWorld[0]);
    // Projecting local points through the node must match transforming them to the world first and
    // projecting those.
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(viaNode[i][c], viaWorld[i][c], 1e-3) << i << "," << c;
}

TEST_F(Camera, FieldOfViewFromAFileStaysFinite) {
    const float zero = 0;
    // Property 501 holds the field of view; a zero read from a file is kept as given, yet setup
    // must still produce a finite focal length.
    EXPECT_EQ(camera_->SetProperty(501, reinterpret_cast<intptr_t>(&zero)), 1);
    float back = -1;
    camera_->GetProperty(501, &back);
    EXPECT_EQ(back, 0);  // stored as given
    projector_->SetupFromCamera(camera_, scene_);
    EXPECT_TRUE(std::isfinite(projector_->focal));
    // SetFov clamps: 5 radians exceeds pi, so the stored value comes back just under pi.
    EXPECT_EQ(camera_->SetFov(5), 1);
    EXPECT_NEAR(camera_->GetFov(), 3.1315928f, 1e-6);
}

TEST_F(Camera, DepthPairMapsNearAndFar) {
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(2, 0);
    mesh->vertices[0] = {-1, -1, -2};
    mesh->vertices[1] = {1, 1, -10};
    // With depthA 0.8 and depthB 0, the near distance is expected to map to depth 0 and the far
    // distance to 0.8; the mesh spanning z -2 to -10 sets those distances.
    projector_->depthA = 0.8;
    projector_->depthB = 0;
    projector_->SetupFromCamera(camera_, scene_);
    ASSERT_GT(projector_->farZ, projector_->nearZ);
    for (const auto& [z, depth] : {std::pair{projector_->nearZ, 0.0f}, std::pair{projector_->farZ, 0.8f}}) {
        ox_VECTOR p = {0, 0, z};
        ox_VECTOR* points[1] = {&p};
        projector_->ProjectViewPoints(points, 1);
        EXPECT_NEAR(p.z, depth, 1e-4);
    }
    // A point in front of the camera (world -z) is at positive view depth and projects to the centre.
    ox_VECTOR world = {0, 0, -5};
    float screen[3];
    projector_->ProjectPoints(&world, screen, 1, sizeof screen);
    EXPECT_NEAR(screen[0], projector_->centreX, 1e-3);
    ox_VECTOR back;
    projector_->ScreenToWorld({screen[0], screen[1], screen[2]}, &back);
    EXPECT_NEAR(back.z, -5, 1e-3);
}

// The automatic depth range takes in the scene's bounds as well as the meshes', so that what is
// sized from them (ground, scene box) is not cut away; and points are classified against it.
TEST_F(Camera, DepthRangeSpansTheSceneBoundsAndPointsAreClassified) {
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(2, 0);
    mesh->vertices[0] = {-1, -1, -2};
    mesh->vertices[1] = {1, 1, -10};
    projector_->SetupFromCamera(camera_, scene_);
    // The camera sits at the origin looking down -z, so the farthest vertex at z -10 gives a far
    // distance of 10; the scene box reaching z -30 then pushes it to 30.
    EXPECT_NEAR(projector_->farZ, 10, 1e-4);
    scene_->SetSceneBox({{-1, -1, -30}, {1, 1, -2}});
    projector_->SetupFromCamera(camera_, scene_);
    EXPECT_NEAR(projector_->farZ, 30, 1e-4);

    const ox_MATRIX& toView = projector_->viewMatrix;
    const struct {
        const char* what;
        std::vector<ox_VECTOR> points;
        int answer;
    } kCases[] = {
        {"all inside", {{0, 0, -5}, {0.1f, 0.1f, -6}}, 0},
        {"all behind the eye", {{0, 0, 5}, {0.1f, 0, 6}}, 0x4000},
        {"one behind", {{0, 0, -5}, {0, 0, 5}}, 0x8000 | kOxClipNear},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<ox_CLIPVERTEX> records(c.points.size());
        for (auto& r : records)
            r.clipCode = 0x3;  // the caller's bits survive
        const int n = static_cast<int>(c.points.size());
        const int answer =
            projector_->ClassifyPoints(toView, c.points.data(), records.data(), n, sizeof(ox_CLIPVERTEX));
        EXPECT_EQ(answer & (0xC000 | kOxClipNear), c.answer);  // side planes may join the near one
        // ClassifyBox on the same points must return the same full answer, side-plane bits
        // included.
        EXPECT_EQ(projector_->ClassifyBox(toView, c.points.data(), n), answer) << "the box form agrees";
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].clipCode & 0x3, 0x3);
            EXPECT_NEAR(records[i].z, -c.points[i].z, 1e-4) << "view depth is the distance along -z";
        }
    }
}

TEST_F(Camera, NearClippingMakesAQuadrilateralWithInterpolatedColours) {
    ox_MESH* mesh = scene_->CreateMesh();  // puts the near plane about 10 in front of the eye
    mesh->SetVertexCount(2, 0);
    mesh->vertices[0] = {-1, -1, -10};
    mesh->vertices[1] = {1, 1, -20};
    projector_->SetupFromCamera(camera_, scene_);
    // The mesh's nearest vertex at z -10 puts the near distance close to 10, so n + 2 and n - 2
    // both stay positive and only the third vertex lies beyond the near plane.
    const float n = projector_->nearZ;
    ASSERT_GT(n, 5);
    ox_CLIPVERTEX v[3] = {};
    v[0].x = 0, v[0].y = 0, v[0].z = n + 2, v[0].r = 200;
    v[1].x = 0.1f, v[1].y = 0, v[1].z = n + 2, v[1].r = 200;
    v[2].x = 0, v[2].y = 0.1f, v[2].z = n - 2, v[2].r = 0;  // behind the near plane
    const ox_VECTOR points[3] = {{v[0].x, v[0].y, v[0].z}, {v[1].x, v[1].y, v[1].z}, {v[2].x, v[2].y, v[2].z}};
    // TransformPoints fills each record's clip code, which ClipPolygon reads.
    projector_->TransformPoints(points, v, 3);
    EXPECT_NE(v[2].clipCode & kOxClipNear, 0);
    ox_CLIPVERTEX* ring[3] = {&v[0], &v[1], &v[2]};
    ox_CLIPVERTEX out[3 + 5];
    int count = 3;
    ASSERT_EQ(projector_->ClipPolygon(ring, &count, out), 1);
    // Cutting one corner off a triangle leaves four corners: the two kept vertices and one new
    // vertex on each edge that crosses the plane.
    ASSERT_EQ(count, 4);
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_GE(out[i].z, n - 1e-4);
        // Both crossing edges run from r 200 at n + 2 to r 0 at n - 2, so each cut lands half way,
        // at z = n.
        if (std::fabs(out[i].z - n) < 1e-4) {
            ++crossings;
            EXPECT_EQ(out[i].r, 100);  // half way from 200 to 0
        }
    }
    EXPECT_EQ(crossings, 2);

    // Wholly behind: rejected.
    for (ox_CLIPVERTEX& c : v)
        c.clipCode = kOxClipNear;
    count = 3;
    EXPECT_EQ(projector_->ClipPolygon(ring, &count, out), 0);
}

TEST_F(Camera, RollSetAndReadBack) {
    const struct {
        float set;
    } kRolls[] = {{0}, {0.5f}, {-1.0f}};
    for (const auto& r : kRolls) {
        SCOPED_TRACE(r.set);
        // Property 500 holds the roll; each value, negative ones included, must round-trip within
        // 1e-4.
        EXPECT_EQ(camera_->SetProperty(500, reinterpret_cast<intptr_t>(&r.set)), 1);
        float back = 99;
        EXPECT_EQ(camera_->GetProperty(500, &back), 1);
        EXPECT_NEAR(back, r.set, 1e-4);
    }
}

TEST_F(Camera, ActiveCameraStaysAndTargetsMove) {
    EXPECT_EQ(camera_->MakeActive(), 1);
    EXPECT_EQ(scene_->GetActiveCamera(), camera_);
    // Destroying the active camera is refused with 0, and the camera stays in the scene's list.
    EXPECT_EQ(camera_->Destroy(), 0);
    EXPECT_EQ(scene_->Cameras()->Count(), 1);

    ox_DUMMY* target = scene_->CreateDummy();
    camera_->SetTargetNode(target);
    const ox_VECTOR aim = {3, 4, 5};
    // With a target node set, setting the target point moves the node's translation to that point.
    camera_->SetTargetPoint(&aim, 1);
    ox_VECTOR origin;
    target->Matrix().GetTranslation(&origin);
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.z, 5);
    camera_->OnChanged(0);
    EXPECT_NE(target->Flags() & kOxNodeIsTarget, 0u);

    // A clone copies the target point and, not being active, can be destroyed (returning 1), which
    // leaves the list at one camera.
    auto* copy = static_cast<ox_CAMERA*>(camera_->Clone(0));
    ASSERT_NE(copy, nullptr);
    ox_VECTOR copied;
    copy->GetTargetPoint(&copied, 1);
    EXPECT_EQ(copied.y, 4);
    EXPECT_EQ(copy->Destroy(), 1);
    EXPECT_EQ(scene_->Cameras()->Count(), 1);
}

// A camera with a target node answers the node's origin as its target point, in the world and in
// its own frame, wherever the node has gone since and whatever point was stored; the view it draws
// looks there too. Without the node it answers the stored point again.
TEST_F(Camera, TheTargetPointIsWhereATargetNodeStands) {
    ox_MATRIX placed;
    placed.SetIdentity();
    placed.SetTranslation({0, 0, 10});
    camera_->SetMatrix(&placed);
    const ox_VECTOR eye = {0, 0, 0}, stored = {0, 0, -1};
    camera_->SetEye(&eye, 0);
    camera_->SetTargetPoint(&stored, 0);
    ox_DUMMY* target = scene_->CreateDummy();
    camera_->SetTargetNode(target);
    ox_MATRIX moved;
    moved.SetIdentity();
    moved.SetTranslation({2, -3, 4});
    target->SetMatrix(&moved);

    // The camera is placed at z 10, so the node at world (2, -3, 4) is at (2, -3, -6) in the
    // camera's frame; the stored point (0, 0, -1) is not answered while the node is set.
    ox_VECTOR world, local;
    camera_->GetTargetPoint(&world, 1);
    camera_->GetTargetPoint(&local, 0);
    EXPECT_FLOAT_EQ(world.x, 2);
    EXPECT_FLOAT_EQ(world.y, -3);
    EXPECT_FLOAT_EQ(world.z, 4);
    EXPECT_FLOAT_EQ(local.x, 2);
    EXPECT_FLOAT_EQ(local.y, -3);
    EXPECT_FLOAT_EQ(local.z, -6);
    // The view's line of sight runs from the eye to that point.
    ox_MATRIX view;
    camera_->GetViewMatrix(&view, 1);
    ox_VECTOR seen;
    view.TransformPoint(&seen, world);
    EXPECT_NEAR(seen.x, 0, 1e-5);
    EXPECT_NEAR(seen.y, 0, 1e-5);
    // Set and read back, the point stays where the node went.
    camera_->SetTargetPoint(&world, 1);
    ox_VECTOR again;
    camera_->GetTargetPoint(&again, 1);
    EXPECT_FLOAT_EQ(again.x, 2);
    EXPECT_FLOAT_EQ(again.z, 4);

    // Clearing the node and storing the point again brings back the frame-local (0, 0, -1).
    camera_->SetTargetNode(nullptr);
    camera_->SetTargetPoint(&stored, 0);
    camera_->GetTargetPoint(&local, 0);
    EXPECT_FLOAT_EQ(local.z, -1);
}

}  // namespace
