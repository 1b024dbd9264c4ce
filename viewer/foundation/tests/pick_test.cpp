/*
 * Tests hit testing against meshes and line segments in a 400 by 300 view. MeshPick builds single
 * triangles facing the active camera at a chosen depth, and Screen projects world points so the
 * tests can aim at them. Record fills an ox_PICK with index -1 and depth 1e38 so any hit counts as
 * nearer. The tests use render mode 4 for vertices, 1 for the bounding box and 8 for triangles,
 * and check the result, index and kind each pick leaves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ox_mesh.h"
#include "ox_scene.h"
#include "scene_doubles.h"

namespace {

class MeshPick : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ox_CAMERA* camera = scene_->CreateCamera();
        camera->MakeActive();
        scene_->SetViewportSize(400, 300, 1);
    }
    void TearDown() override { scene_->Release(); }
    // One triangle facing the camera at depth z (x from -1 to 1, y from -1 to 1).
    ox_MESH* Triangle(float z) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(3, 0);
        mesh->vertices[0] = {-1, -1, z};
        mesh->vertices[1] = {1, -1, z};
        mesh->vertices[2] = {0, 1, z};
        mesh->SetFaceCount(1, 3, 0);
        const int order[3] = {0, 1, 2};  // counter-clockwise seen from the camera
        for (int k = 0; k < 3; ++k)
            mesh->faces[0][k] = order[k];
        // Each new mesh is followed by invalidation and a fresh projection, so Screen and Pick
        // work with the current view.
        scene_->Invalidate(4);
        scene_->EnsureProjection();
        return mesh;
    }
    ox_PICK Record(float x, float y, int mode) {
        ox_PICK pick = {};
        pick.x = x, pick.y = y;
        pick.index = -1;
        pick.depth = 1e38f;
        pick.renderMode = mode;
        return pick;
    }
    ox_VECTOR Screen(const ox_VECTOR& world) {
        ox_VECTOR s;
        scene_->WorldToScreenPoint(world, &s);
        return s;
    }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(MeshPick, VerticesWithinTwoPixels) {
    ox_MESH* mesh = Triangle(-5);
    const ox_VECTOR at = Screen(mesh->vertices[2]);  // the apex: the offsets stay in the screen box
    const struct {
        float dx;
        int hit;
    } kCases[] = {{1.5f, 1}, {-1.5f, 1}, {2.0f, 0}, {-2.5f, 0}};
    // An offset of 1.5 hits while 2.0 misses, so a vertex counts only when strictly within 2
    // pixels. A hit reports index 2, the apex, with kind 1.
    for (const auto& c : kCases) {
        ox_PICK pick = Record(at.x + c.dx, at.y, 4);
        EXPECT_EQ(mesh->Pick(&pick), c.hit) << c.dx;
        if (c.hit) {
            EXPECT_EQ(pick.index, 2);
            EXPECT_EQ(pick.kind, 1);
        }
    }
}

TEST_F(MeshPick, BoxAndTrianglesNearestFirst) {
    ox_MESH* far = Triangle(-8);
    ox_MESH* near = Triangle(-5);
    const ox_VECTOR centre = Screen({0, -0.3f, -5});
    ox_PICK pick = Record(centre.x, centre.y, 1);
    // In box mode a point inside the near triangle's screen box hits with kind 0, while (5, 5)
    // misses.
    EXPECT_EQ(near->Pick(&pick), 1);
    EXPECT_EQ(pick.index, 0);
    EXPECT_EQ(pick.kind, 0);
    ox_PICK away = Record(5, 5, 1);
    EXPECT_EQ(near->Pick(&away), 0);

    // Triangles: whichever order they are tested in, only a nearer hit counts.
    for (bool nearFirst : {true, false}) {
        // Testing far first, both calls hit; testing near first, the far call returns 0 because
        // its depth is not smaller than the recorded one.
        ox_PICK record = Record(centre.x, centre.y, 8);
        ox_MESH* first = nearFirst ? near : far;
        ox_MESH* second = nearFirst ? far : near;
        EXPECT_EQ(first->Pick(&record), 1);
        EXPECT_EQ(second->Pick(&record), nearFirst ? 0 : 1);
        EXPECT_EQ(record.kind, 299);
        EXPECT_EQ(record.index, 0);
    }

    // Seen from behind, a one-sided triangle is not hit.
    std::swap(near->faces[0][1], near->faces[0][2]);
    // Swapping two corners reverses the winding, and OnChanged tells the mesh about the edit
    // before it is picked again.
    near->OnChanged(0x1);
    ox_PICK back = Record(centre.x, centre.y, 8);
    EXPECT_EQ(near->Pick(&back), 0);
}

TEST_F(MeshPick, SegmentsWithinTheirWidenedBox) {
    const ox_VECTOR a = {10, 10, 5}, b = {20, 10, 7};
    float depth = 1e38f;
    // At x 15, halfway from 10 to 20, the depth is 5 + 0.5 × (7 - 5) = 6. y 12, two pixels from
    // the segment's y of 10, hits; y 13 misses.
    EXPECT_EQ(scene_->PickSegment(a, b, 15, 12, &depth), 1);
    EXPECT_FLOAT_EQ(depth, 6);
    depth = 1e38f;
    EXPECT_EQ(scene_->PickSegment(a, b, 15, 13, &depth), 0);
    // The depth is still 1e38 after the miss, so this hit records 6 again.
    EXPECT_EQ(scene_->PickSegment(a, b, 15, 10, &depth), 1);
    EXPECT_EQ(scene_->PickSegment(a, b, 15, 10, &depth), 0);  // not nearer than the last hit
}

}  // namespace
