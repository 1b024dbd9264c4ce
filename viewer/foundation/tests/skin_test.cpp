// The skin deformer: influences, compiling, weights, deformation from the bones and re-binding.
#include "ox_skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "null_driver.h"
#include "ox_math.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "scene_doubles.h"

namespace {

// π/2 radians.
constexpr double kQuarterTurn = 1.5707963267948966;

ox_MATRIX Translation(float x, float y, float z) {
    ox_MATRIX m;
    m.SetIdentity();
    m.SetTranslation({x, y, z});
    return m;
}

// Each test gets a fresh scene made in SetUp and released in TearDown; meshes, bones and skins
// made through the scene are not released one by one.
class Skin : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override { scene_->Release(); }
    // A mesh of the given points, placed by its matrix.
    ox_MESH* MeshOf(std::initializer_list<ox_VECTOR> points, const ox_MATRIX& placement) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(static_cast<int>(points.size()), 0);
        int i = 0;
        for (const ox_VECTOR& p : points)
            mesh->vertices[i++] = p;
        mesh->SetMatrix(&placement);
        return mesh;
    }
    // A bone bound where it stands now.
    ox_BONE* BoundBone(const ox_MATRIX& placement) {
        ox_BONE* bone = scene_->CreateBone();
        bone->SetMatrix(&placement);
        bone->SetPivotMatrix(&placement);
        return bone;
    }
    // GetSkin makes the mesh's skin on the first call and returns the same one afterwards.
    ox_SKIN* SkinOf(ox_MESH* mesh) { return static_cast<ox_SKIN*>(scene_->GetSkin(mesh)); }
    static void ExpectNear(const ox_VECTOR& got, const ox_VECTOR& want) {
        EXPECT_NEAR(got.x, want.x, 1e-5);
        EXPECT_NEAR(got.y, want.y, 1e-5);
        EXPECT_NEAR(got.z, want.z, 1e-5);
    }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(Skin, OneSkinPerMeshFoundThroughTheMesh) {
    ox_MESH* mesh = MeshOf({{1, 2, 3}}, Translation(0, 0, 0));
    // FindSkin only looks, so it finds nothing until GetSkin has made the skin.
    EXPECT_EQ(mesh->FindSkin(), nullptr);
    ox_SKIN* skin = SkinOf(mesh);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(SkinOf(mesh), skin);
    EXPECT_EQ(mesh->FindSkin(), skin);
    EXPECT_EQ(skin->VertexCount(), 1);
    // The skin copies the mesh's vertices as its rest pose, here (1,2,3).
    EXPECT_EQ(skin->RestVertices()[0].y, 2.0f);
    EXPECT_EQ(skin->State(), kOxSkinCollecting);
    // Destroying the skin detaches it from the mesh and drops it from the scene's deformer list.
    skin->Destroy();
    EXPECT_EQ(mesh->FindSkin(), nullptr);
    EXPECT_EQ(scene_->Deformers()->Count(), 0);
}

// Replacing or dropping a mesh's deformer tells the scene's driver first (notice 14 with the mesh).
TEST_F(Skin, DroppingADeformerTellsTheDriver) {
    struct NoticeDriver final : TestNullDriver {
        int Notify(int code, void* object) override {
            notices.push_back({code, object});
            return 1;
        }
        std::vector<std::pair<int, void*>> notices;
    };
    auto* driver = new NoticeDriver;
    scene_->SetDriver(driver);
    ox_MESH* mesh = MeshOf({{1, 2, 3}}, Translation(0, 0, 0));
    ox_OBJECT* first = SkinOf(mesh);
    ASSERT_NE(first, nullptr);
    // The extra reference balances the Release at the end and keeps first alive while the mesh
    // lets go of it.
    first->AddRef();
    mesh->SetDeformer(first);
    EXPECT_TRUE(driver->notices.empty()) << "nothing was attached before";
    mesh->SetDeformer(nullptr);
    ASSERT_EQ(driver->notices.size(), 1u);
    EXPECT_EQ(driver->notices[0].first, 14);
    EXPECT_EQ(driver->notices[0].second, static_cast<void*>(mesh));
    first->Release();
    // Detaches the driver from the scene before its own reference is released.
    scene_->SetDriver(nullptr);
    driver->Release();
}

TEST_F(Skin, InfluencesAreRefusedOrKeptMostRecentFirst) {
    ox_MESH* mesh = MeshOf({{0, 0, 0}, {1, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* a = scene_->CreateBone();
    ox_BONE* b = scene_->CreateBone();
    ox_SKIN* skin = SkinOf(mesh);
    const struct {
        const char* what;
        int vertex;
        ox_NODE* bone;
        float weight;
        int result;
    } kCases[] = {
        {"first influence", 0, a, 0.25f, 1},
        {"second bone on the vertex", 0, b, 0.75f, 1},
        {"same bone again", 0, a, 0.5f, 0},
        {"vertex below range", -1, a, 1, 0},
        {"vertex past the end", 2, a, 1, 0},
        {"no bone", 1, nullptr, 1, 0},
        {"zero weight", 1, b, 0, 0},
        {"negative weight", 1, b, -1, 0},
        {"not a number", 1, b, std::nanf(""), 0},
        {"other vertex", 1, b, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(skin->AddInfluence(c.vertex, c.bone, c.weight), c.result);
    }
    // Until Compile, influence queries see nothing.
    EXPECT_EQ(skin->GetInfluenceCount(0), 0) << "not compiled yet";
    EXPECT_EQ(skin->GetBones(), nullptr);
    ASSERT_EQ(skin->Compile(), 1);
    EXPECT_EQ(skin->State(), kOxSkinCompiled);
    // Vertex 0 holds a and b, so the largest per-vertex count is 2.
    EXPECT_EQ(skin->GetMaxInfluences(), 2);
    EXPECT_EQ(skin->GetInfluenceCount(0), 2);
    EXPECT_EQ(skin->GetInfluenceCount(1), 1);
    // An index past the last vertex reports -1, not 0.
    EXPECT_EQ(skin->GetInfluenceCount(2), -1);
    ox_NODE* bone = nullptr;
    float weight = 0;
    ASSERT_EQ(skin->GetInfluence(0, 0, &bone, &weight), 1);
    EXPECT_EQ(bone, b) << "the most recently added comes first";
    EXPECT_EQ(weight, 0.75f);
    // A k out of range writes nothing; a vertex out of range writes null and 0.
    EXPECT_EQ(skin->GetInfluence(0, 2, &bone, &weight), 0);
    EXPECT_EQ(bone, b);
    EXPECT_EQ(skin->GetInfluence(5, 0, &bone, &weight), 0);
    EXPECT_EQ(bone, nullptr);
    EXPECT_EQ(weight, 0.0f);
    // Bones in order of first appearance, marked as used by a skin.
    ASSERT_EQ(skin->GetBoneCount(), 2);
    // b leads the list because vertex 0's influences run most recent first, and b is added after
    // a.
    EXPECT_EQ(skin->GetBone(0), b);
    EXPECT_EQ(skin->GetBone(1), a);
    EXPECT_EQ(skin->GetBone(2), nullptr);
    EXPECT_TRUE(a->Flags() & kOxNodeUsedAsBone);
    EXPECT_EQ(skin->UsesBone(a), 1);
    EXPECT_EQ(skin->UsesBone(mesh), 0);
    EXPECT_EQ(skin->GetWeight(0, a), 0.25f);
    // A bone that does not touch the vertex gives weight 0.
    EXPECT_EQ(skin->GetWeight(1, a), 0.0f);
}

TEST_F(Skin, NormalisingDividesBySumAndLeavesEmptyVerticesAlone) {
    ox_MESH* mesh = MeshOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* a = scene_->CreateBone();
    ox_BONE* b = scene_->CreateBone();
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, a, 2);
    skin->AddInfluence(0, b, 2);
    skin->AddInfluence(2, a, 0.25f);
    ASSERT_EQ(skin->Compile(), 1);
    EXPECT_EQ(skin->NormalizeWeights(), 1);
    // Vertex 0's weights sum to 2+2=4, so each becomes 2/4=0.5; vertex 2's lone 0.25 becomes
    // 0.25/0.25=1.
    EXPECT_FLOAT_EQ(skin->GetWeight(0, a), 0.5f);
    EXPECT_FLOAT_EQ(skin->GetWeight(0, b), 0.5f);
    // Vertex 1 has no influences, so normalising adds none rather than dividing by a zero sum.
    EXPECT_EQ(skin->GetInfluenceCount(1), 0);
    EXPECT_FLOAT_EQ(skin->GetWeight(2, a), 1.0f);
}

TEST_F(Skin, CompilingWithoutInfluencesLeavesDeformationOff) {
    ox_MESH* mesh = MeshOf({{1, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* bone = BoundBone(Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    // With no influences, Compile returns 0, leaves the skin empty, and later moves of the bone do
    // not reach the mesh.
    EXPECT_EQ(skin->Compile(), 0);
    EXPECT_EQ(skin->State(), kOxSkinEmpty);
    EXPECT_EQ(skin->GetMaxInfluences(), 0);
    const ox_MATRIX up = Translation(0, 5, 0);
    bone->Transform(&up);
    EXPECT_EQ(skin->Deform(), 0);
    EXPECT_EQ(mesh->vertices[0].y, 0.0f);
}

// One vertex on a mesh moved away from the origin; the bone turns a quarter about z around its
// own origin, which sits at the mesh's origin.
TEST_F(Skin, VerticesFollowTheirBoneByWeight) {
    const ox_MATRIX place = Translation(5, 0, 0);
    ox_MESH* mesh = MeshOf({{1, 0, 0}, {1, 0, 0}, {2, 0, 0}}, place);
    ox_BONE* bone = BoundBone(place);
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, bone, 1);
    skin->AddInfluence(1, bone, 0.5f);
    ASSERT_EQ(skin->Compile(), 1);
    // The bone still sits at its bind pose, so the first update leaves vertex 0 where it was.
    skin->Update();
    ExpectNear(mesh->vertices[0], {1, 0, 0});

    // Turn about the bone's origin: back to the origin, turn, back out.
    ox_MATRIX turn, a, b;
    turn.SetIdentity();
    turn.SetRotationZ(kQuarterTurn);
    const ox_MATRIX in = Translation(-5, 0, 0), out = Translation(5, 0, 0);
    // With the mesh at x=5, the local vertex (1,0,0) stands at world (6,0,0). b shifts by -5,
    // turns a quarter about z and shifts back, so that point goes to (5,1,0), which is local
    // (0,1,0).
    ox_MATRIX::Multiply(&a, in, turn);
    ox_MATRIX::Multiply(&b, a, out);
    bone->Transform(&b);
    EXPECT_TRUE(skin->Dirty()) << "a bound bone that moves marks its skins";
    EXPECT_EQ(skin->Update(), 1);
    EXPECT_FALSE(skin->Dirty());
    ExpectNear(mesh->vertices[0], {0, 1, 0});
    // Weight 0.5 blends the rest place (1,0,0) with the moved place (0,1,0) half and half, giving
    // (0.5,0.5,0).
    ExpectNear(mesh->vertices[1], {0.5f, 0.5f, 0});
    // Without influences a vertex keeps its rest place.
    ExpectNear(mesh->vertices[2], {2, 0, 0});

    // A move of the bone alone, without a turn, carries weight 1 along and weight 0.5 half-way.
    bone->SetMatrix(&place);
    const ox_MATRIX lift = Translation(0, 2, 0);
    bone->Transform(&lift);
    skin->Update();
    ExpectNear(mesh->vertices[0], {1, 2, 0});
    ExpectNear(mesh->vertices[1], {1, 1, 0});
}

TEST_F(Skin, BindMatrixStandsInForTheMeshMatrix) {
    ox_MESH* mesh = MeshOf({{1, 0, 0}}, Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    ox_MATRIX got;
    ASSERT_EQ(skin->GetBindMatrix(&got), 1);
    EXPECT_TRUE(got.IsIdentity());
    EXPECT_EQ(skin->SetBindMatrix(Translation(0, 0, 3)), 1);
    skin->GetBindMatrix(&got);
    // The z offset of 3 shows the stored bind matrix is the one just set.
    EXPECT_EQ(got.m[3][2], 3.0);
}

TEST_F(Skin, ABoneWithoutBindMatrixStopsTheWholeSkin) {
    ox_MESH* mesh = MeshOf({{1, 0, 0}, {2, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* bound = BoundBone(Translation(0, 0, 0));
    ox_BONE* loose = scene_->CreateBone();
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, bound, 1);
    skin->AddInfluence(1, loose, 1);
    ASSERT_EQ(skin->Compile(), 1);
    const ox_MATRIX lift = Translation(0, 2, 0);
    bound->Transform(&lift);
    // The loose bone lacks a bind pose, so Deform returns 0 and even vertex 0, bound to a proper
    // bone, does not move.
    EXPECT_EQ(skin->Deform(), 0);
    EXPECT_EQ(mesh->vertices[0].y, 0.0f);
}

TEST_F(Skin, AMeshWhoseVertexCountChangedIsLeftAlone) {
    ox_MESH* mesh = MeshOf({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* bone = BoundBone(Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    for (int v = 0; v < 3; ++v)
        skin->AddInfluence(v, bone, 1);
    ASSERT_EQ(skin->Compile(), 1);
    const ox_MATRIX lift = Translation(0, 2, 0);
    bone->Transform(&lift);
    // Shrinking and growing both leave the vertices as they are (nothing past the arrays is read).
    for (int count : {1, 6}) {
        mesh->SetVertexCount(count, 1);
        skin->MarkDirty();
        EXPECT_EQ(skin->Update(), 0) << count;
        EXPECT_EQ(mesh->vertices[0].y, 0.0f) << count;
    }
}

TEST_F(Skin, FramesDeformSkinsWhoseBonesMoved) {
    ox_MESH* mesh = MeshOf({{1, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* bone = BoundBone(Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, bone, 1);
    skin->Compile();
    // The active camera, viewport and driver let RenderFrame run a full frame, and that frame
    // deforms the skin whose bone moved.
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->MakeActive();
    scene_->SetViewportSize(64, 64, 1);
    scene_->SetDriver(new TestNullDriver);
    const ox_MATRIX lift = Translation(0, 0, 4);
    bone->Transform(&lift);
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_FLOAT_EQ(mesh->vertices[0].z, 4.0f);
}

// A change notice after a time change deforms the skins at once, unless the time is still moving.
TEST_F(Skin, TimeChangeNoticeDeformsSkins) {
    ox_MESH* mesh = MeshOf({{1, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* bone = BoundBone(Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, bone, 1);
    skin->Compile();
    const ox_MATRIX lift = Translation(0, 0, 4);
    bone->Transform(&lift);
    // A nonzero time-change depth means the time is still moving, so the notice is held back until
    // the depth returns to zero.
    scene_->AdjustTimeChangeDepth(1);
    scene_->NotifyChanged(0x20);
    EXPECT_FLOAT_EQ(mesh->vertices[0].z, 0.0f) << "the time is still moving";
    scene_->AdjustTimeChangeDepth(-1);
    scene_->NotifyChanged(0x20);
    EXPECT_FLOAT_EQ(mesh->vertices[0].z, 4.0f);
}

TEST_F(Skin, WeightColoursByBoneOrByBoneColours) {
    ox_MESH* mesh = MeshOf({{0, 0, 0}, {1, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* red = scene_->CreateBone();
    ox_BONE* blue = scene_->CreateBone();
    const float r[3] = {1, 0, 0}, b[3] = {0, 0, 1};
    // Property 103 takes the address of a three-float colour; the arrays outlive every read made
    // through them in this test.
    red->SetProperty(103, reinterpret_cast<intptr_t>(r));
    blue->SetProperty(103, reinterpret_cast<intptr_t>(b));
    ox_SKIN* skin = SkinOf(mesh);
    // No colours exist before Compile.
    EXPECT_EQ(skin->GetVertexColours(nullptr), nullptr) << "not compiled";
    skin->AddInfluence(0, red, 0.5f);
    skin->AddInfluence(0, blue, 0.5f);
    skin->AddInfluence(1, blue, 2);
    skin->Compile();
    const COLORREF* byRed = skin->GetVertexColours(red);
    ASSERT_NE(byRed, nullptr);
    // Red weighs 0.5 on vertex 0, so each channel of the grey is 0.5×255, shown as 128; red does
    // not touch vertex 1, which gives black.
    EXPECT_EQ(byRed[0], RGB(128, 128, 128));
    EXPECT_EQ(byRed[1], RGB(0, 0, 0));
    const COLORREF* mixed = skin->GetVertexColours(nullptr);
    // With no bone given, the bones' own colours mix by weight: 0.5×red plus 0.5×blue gives
    // (128,0,128).
    EXPECT_EQ(mixed[0], RGB(128, 0, 128));
    EXPECT_EQ(mixed[1], RGB(0, 0, 255)) << "clamped to 1";
}

// The mesh rebuilt with its points merged and reordered: each new vertex keeps the influences of
// the rest vertex it equals.
TEST_F(Skin, RebindingFollowsTheNewVertexOrder) {
    ox_MESH* mesh = MeshOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* a = scene_->CreateBone();
    ox_BONE* b = scene_->CreateBone();
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, a, 1);
    skin->AddInfluence(2, b, 0.5f);
    skin->Compile();
    mesh->SetVertexCount(2, 0);
    // New vertex 0 equals rest vertex 2 and takes b's 0.5; -0.0 compares equal to 0.0, so new
    // vertex 1 matches rest vertex 0 and takes a's 1.
    mesh->vertices[0] = {2, 0, 0};
    mesh->vertices[1] = {-0.0f, 0, 0};
    EXPECT_EQ(scene_->UpdateMeshes(), 1);
    ASSERT_EQ(skin->VertexCount(), 2);
    EXPECT_EQ(skin->GetWeight(0, b), 0.5f);
    EXPECT_EQ(skin->GetWeight(1, a), 1.0f);
    EXPECT_EQ(skin->RestVertices()[0].x, 2.0f);

    // A vertex that equals no rest vertex changes nothing.
    mesh->vertices[1] = {7, 0, 0};
    // (7,0,0) equals no rest vertex, so the rebind returns 0 and keeps both the old rest point and
    // the old weights.
    EXPECT_EQ(skin->RebindToMesh(), 0);
    EXPECT_EQ(skin->RestVertices()[1].x, 0.0f);
    EXPECT_EQ(skin->GetWeight(1, a), 1.0f);
}

TEST_F(Skin, DestroyingTheMeshTakesItsSkinAlong) {
    ox_MESH* mesh = MeshOf({{0, 0, 0}}, Translation(0, 0, 0));
    ox_BONE* bone = BoundBone(Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    skin->AddInfluence(0, bone, 1);
    skin->Compile();
    // Destroying the mesh also removes its skin from the scene's deformers.
    mesh->Destroy();
    EXPECT_EQ(scene_->Deformers()->Count(), 0);
    // A bone that moves afterwards finds no skin holding the freed mesh.
    const ox_MATRIX lift = Translation(0, 1, 0);
    bone->Transform(&lift);
    // The test only requires that this update runs without touching the freed mesh.
    scene_->UpdateDeformers();
}

TEST_F(Skin, FlippingAxesConvertsTheRestPose) {
    ox_MESH* mesh = MeshOf({{1, 2, 3}}, Translation(0, 0, 0));
    ox_SKIN* skin = SkinOf(mesh);
    // The flip swaps y and z in the rest pose, so (1,2,3) becomes (1,3,2).
    scene_->FlipCoordinateSystem(kOxFlipVertices);
    EXPECT_EQ(skin->RestVertices()[0].y, 3.0f);
    EXPECT_EQ(skin->RestVertices()[0].z, 2.0f);
}

}  // namespace
