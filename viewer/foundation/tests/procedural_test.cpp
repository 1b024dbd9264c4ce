// Procedural nodes and dummies.
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "null_driver.h"
#include "ox_convert.h"
#include "ox_list.h"
#include "ox_scenelink.h"
#include "scene_doubles.h"

namespace {

// A generator that makes one triangle and counts what happens to it.
struct GeneratorLog {
    // Each Generate call adds one to generated and stores the generator's node member in node, so
    // a test can see which node was set when the mesh was made. Each Release call adds one to
    // released.
    int generated = 0;
    int released = 0;
    ox_NODE* node = nullptr;
};

// The generator writes its counts into a GeneratorLog owned by the fixture, so the log outlives
// the generator. The destructor is private, so the generator can only be deleted from inside,
// through Destroy.
class TriangleGenerator final : public ox_GENERATOR {
public:
    explicit TriangleGenerator(GeneratorLog* log) : log_(log) {}
    // Deletes itself and reports 1; this is the only path to the private destructor.
    int Destroy() override {
        delete this;
        return 1;
    }
    // Counts each call before handing it to ox_OBJECT::Release and returns that result unchanged.
    // NamesCommandsAndRelease uses the count to check that releasing the scene gives the generator
    // up exactly once.
    int Release() override {
        ++log_->released;
        return ox_OBJECT::Release();
    }
    // Vertex and face storage are sized by SetVertexCount and SetFaceCount, so each call comes
    // before the writes into that array. The result is one face, 0 1 2, spanning x 0..1 and y 0..1
    // at z 0.
    int Generate(ox_MESH* mesh) override {
        ++log_->generated;
        log_->node = node;
        mesh->SetVertexCount(3, 0);
        mesh->vertices[0] = {0, 0, 0};
        mesh->vertices[1] = {1, 0, 0};
        mesh->vertices[2] = {0, 1, 0};
        mesh->SetFaceCount(1, 3, 0);
        for (int k = 0; k < 3; ++k)
            mesh->faces[0][k] = k;
        return 1;
    }
    // Doubles its argument, so GeneratorCommand(21) on the node is expected to come back as 42.
    int32_t Command(intptr_t argument, ox_NODE*) override { return static_cast<int32_t>(argument * 2); }
    // The node's display name is expected to start with this name followed by " #".
    const char* GetName() override { return "Gear"; }

private:
    ~TriangleGenerator() = default;
    GeneratorLog* log_;
};

// Holds the command and first argument of each broadcast caught by Record. SetUp clears it, and
// tests clear it again just before the step whose broadcasts they count.
std::vector<std::pair<int, intptr_t>> g_sent;
int Record(int command, intptr_t a, intptr_t) {
    g_sent.push_back({command, a});
    return 0;
}

// The broadcast hook is set before the scene is created, so even creation broadcasts reach g_sent.
// Every test starts with a procedural node carrying a TriangleGenerator.
class Procedural : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_sent.clear();
        // The hook in place before this one is kept so that TearDown can put it back.
        previous_ = OxSetBroadcastHook(Record);
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        node_ = scene_->CreateProcedural();
        ASSERT_NE(node_, nullptr);
        // Attached directly; nothing is generated until bounds, a frame or a conversion asks for
        // the mesh.
        node_->generator = new TriangleGenerator(&log_);
    }
    // The scene is released before the hook is restored, while log_ is still alive for the
    // generator's Release to count into.
    void TearDown() override {
        // Tests that release the scene themselves set scene_ to null so it is not released twice.
        if (scene_)
            scene_->Release();
        OxSetBroadcastHook(previous_);
    }
    OxBroadcastFn previous_ = nullptr;
    ox_SCENE* scene_ = nullptr;
    ox_PROCEDURAL* node_ = nullptr;
    GeneratorLog log_;
};

TEST_F(Procedural, BoundsGenerateTheMeshOnceAndMovesCarryIt) {
    ox_BOX box;
    ASSERT_EQ(node_->GetBounds(&box, 0), 1);
    ASSERT_EQ(node_->GetBounds(&box, 0), 1);
    // Two bounds queries but one Generate call: the mesh is made once and then kept.
    EXPECT_EQ(log_.generated, 1);
    EXPECT_EQ(log_.node, node_) << "the node is in the generator before it generates";
    ASSERT_NE(node_->mesh, nullptr);
    EXPECT_GE(scene_->Meshes()->IndexOf(node_->mesh), 0);
    // The generated mesh sits in the scene's mesh list but not in AllNodes, and it carries
    // kOxNodeNoSceneCommands.
    EXPECT_TRUE(node_->mesh->Flags() & kOxNodeNoSceneCommands);
    EXPECT_EQ(scene_->AllNodes()->IndexOf(node_->mesh), -1);

    ox_MATRIX move;
    move.SetIdentity();
    // Puts 5 in the x of the translation row. The triangle's x range 0..1 should therefore become
    // 5..6 in the bounds, with no new Generate call.
    move.m[3][0] = 5;
    node_->Transform(&move);
    EXPECT_TRUE(node_->mesh->Matrix().Equals(node_->Matrix()));
    ASSERT_EQ(node_->GetBounds(&box, 0), 1);
    EXPECT_FLOAT_EQ(box.min[0], 5);
    EXPECT_FLOAT_EQ(box.max[0], 6);
    EXPECT_EQ(log_.generated, 1);
}

TEST_F(Procedural, ClearingTheMeshMakesTheNextDrawGenerateAgain) {
    auto* driver = new TestNullDriver;
    scene_->SetDriver(driver);
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->MakeActive();
    scene_->SetViewportSize(64, 64, 1);
    scene_->RenderFrame(reinterpret_cast<HDC>(1), nullptr, 0);
    EXPECT_EQ(log_.generated, 1);
    // Counted after the first frame, while the list still holds the generated mesh, so the drop
    // after ClearValid can be measured as one.
    const int meshes = scene_->Meshes()->Count();
    // Dropping this valid bit both detaches the mesh from the node and removes it from the scene's
    // mesh list.
    node_->ClearValid(0x20000);
    EXPECT_EQ(node_->mesh, nullptr);
    EXPECT_EQ(scene_->Meshes()->Count(), meshes - 1);
    scene_->Invalidate(14);
    scene_->RenderFrame(reinterpret_cast<HDC>(1), nullptr, 0);
    EXPECT_EQ(log_.generated, 2);
    ASSERT_NE(node_->mesh, nullptr);
}

// The generated mesh lives in the scene's mesh list; hiding the node must keep it off the screen.
TEST_F(Procedural, HiddenNodeDrawsNoGeneratedMesh) {
    // Counts DrawMesh calls. The count is reset before each frame, so it holds the draws of one
    // frame.
    struct CountingDriver final : TestNullDriver {
        int DrawMesh(ox_MESH*, const ox_DRAWPARAMS*) override { return ++meshes; }
        int meshes = 0;
    };
    auto* driver = new CountingDriver;
    scene_->SetDriver(driver);
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->MakeActive();
    // The eye is at x and y 0.3, inside the triangle (0.3 + 0.3 < 1), and 5 units away along z.
    const ox_VECTOR eye = {0.3f, 0.3f, 5.0f};
    camera->SetEye(&eye, 1);
    scene_->SetViewportSize(64, 64, 1);
    // Visible, hidden, then visible again, so the last pass shows that clearing the flag brings
    // the draw back.
    for (bool hidden : {false, true, false}) {
        SCOPED_TRACE(hidden);
        // Only kOxNodeHidden is toggled; the node's other flags are kept as they are.
        node_->SetFlags(hidden ? (node_->Flags() | kOxNodeHidden) : (node_->Flags() & ~kOxNodeHidden));
        driver->meshes = 0;
        scene_->Invalidate(14);
        scene_->RenderFrame(reinterpret_cast<HDC>(1), nullptr, 0);
        EXPECT_EQ(driver->meshes, hidden ? 0 : 1);
    }
}

TEST_F(Procedural, NamesCommandsAndRelease) {
    char name[64];
    node_->GetDisplayName(name, sizeof name);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(std::string(name).rfind("Gear #", 0), 0u) << name;
    EXPECT_EQ(node_->GeneratorCommand(21), 42);
    // A procedural node with no generator falls back to the "Procedural #" name, and both Update
    // and GeneratorCommand report 0.
    ox_PROCEDURAL* bare = scene_->CreateProcedural();
    bare->GetDisplayName(name, sizeof name);
    EXPECT_EQ(std::string(name).rfind("Procedural #", 0), 0u) << name;
    EXPECT_EQ(bare->Update(0x20000), 0);
    EXPECT_EQ(bare->GeneratorCommand(1), 0);
    // Makes the generator produce its mesh before the scene goes, so the release also covers a
    // node that holds a generated mesh.
    node_->Update(0x20000);
    scene_->Release();
    scene_ = nullptr;
    EXPECT_EQ(log_.released, 1) << "released exactly once with the node";
}

TEST_F(Procedural, HousekeepingCountsAndRedirectsTheNodesMaterial) {
    // a is never referenced by anything; b becomes the node's material, which keeps it alive
    // through RemoveUnusedMaterials.
    MATERIAL3D* a = scene_->CreateMaterial();
    MATERIAL3D* b = scene_->CreateMaterial();
    node_->material = b;
    EXPECT_EQ(scene_->RemoveUnusedMaterials(), 1) << "only the unused one goes";
    EXPECT_EQ(scene_->Materials()->IndexOf(a), -1);
    EXPECT_GE(scene_->Materials()->IndexOf(b), 0);
    MATERIAL3D* c = scene_->CreateMaterial();
    node_->material = c;
    // c is created exactly like b, so the merge treats it as b's duplicate and points the node
    // back at b. The later Update carries that material over to the generated mesh.
    EXPECT_EQ(scene_->MergeDuplicateMaterials(), 1);
    EXPECT_EQ(node_->material, b);
    node_->Update(0x20000);
    EXPECT_EQ(node_->mesh->material, b);
}

TEST_F(Procedural, PickingHitsTheNodeThroughItsMesh) {
    ox_CAMERA* camera = scene_->CreateCamera();
    // The camera looks straight down z at x and y 0.3. The picked point (0.25, 0.25) lies inside
    // the triangle, since 0.25 + 0.25 < 1.
    const ox_VECTOR eye = {0.3f, 0.3f, 5}, target = {0.3f, 0.3f, 0};
    camera->SetEye(&eye, 1);
    camera->SetTargetPoint(&target, 1);
    camera->MakeActive();
    scene_->SetViewportSize(200, 200, 1);
    // The projection must reflect the camera and the 200 by 200 viewport before a world point can
    // be turned into a screen point.
    scene_->EnsureProjection();
    ox_VECTOR at;
    scene_->WorldToScreenPoint({0.25f, 0.25f, 0}, &at);
    ox_PICK pick = {};
    pick.x = at.x;
    pick.y = at.y;
    // The hit is reported as the procedural node itself, not as the generated mesh that was hit.
    EXPECT_EQ(scene_->Pick(&pick), node_);
}

// ---- Dummies -------------------------------------------------------------------------------------------

TEST_F(Procedural, ConvertingANodeNeverDrawnGeneratesItsMeshFirst) {
    // The node has never been drawn or bounded, so Convert has to run Generate itself. Its result
    // is a separate one-face mesh, not the node's own mesh.
    ox_CONVERT request{};
    request.size = sizeof request;
    request.largestFace = 3;
    request.flags = kOxConvWelded;
    ASSERT_EQ(node_->Convert(&request), 1);
    EXPECT_EQ(log_.generated, 1);
    ASSERT_NE(request.resultMesh, nullptr);
    EXPECT_NE(request.resultMesh, node_->mesh);
    EXPECT_EQ(request.resultMesh->faceCount, 1);
    // Releasing the conversion gives back 1 and sets resultMesh to null.
    EXPECT_EQ(node_->ReleaseConversion(&request), 1);
    EXPECT_EQ(request.resultMesh, nullptr);

    node_->generator->Release();
    node_->generator = nullptr;
    // With the generator gone and the mesh cleared there is nothing left to convert, and both
    // calls report 0.
    node_->ClearValid(0x20000);
    EXPECT_EQ(node_->Convert(&request), 0) << "no generator, no mesh";
    EXPECT_EQ(node_->ReleaseConversion(&request), 0);
}

TEST_F(Procedural, DummiesAnnounceThemselvesInALiveScene) {
    // The first commit makes the scene live; nodes made after it are broadcast.
    scene_->Commit(0);
    g_sent.clear();
    ox_DUMMY* dummy = scene_->CreateDummy();
    ASSERT_NE(dummy, nullptr);
    // Exactly one broadcast, command 258, is sent, and it carries the new dummy as its argument.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].first, 258);
    EXPECT_EQ(g_sent[0].second, reinterpret_cast<intptr_t>(dummy));
    EXPECT_TRUE(dummy->Matrix().IsIdentity());
    g_sent.clear();
    EXPECT_EQ(dummy->Destroy(), 1);
    // Only the first broadcast after Destroy is checked; others may follow it.
    ASSERT_FALSE(g_sent.empty());
    EXPECT_EQ(g_sent[0].first, 257);
    EXPECT_EQ(scene_->AllNodes()->IndexOf(dummy), -1);
}

// Every node kind made through the scene's factories announces itself once the scene is live, and
// only then: the node itself, or the scene for meshes.
TEST_F(Procedural, NodesMadeInALiveSceneAreAnnounced) {
    // Captureless lambdas convert to plain function pointers. withNode is false for meshes, whose
    // broadcast carries the scene instead of the node.
    const struct {
        const char* what;
        ox_NODE* (*make)(ox_SCENE*);
        bool withNode;
    } kKinds[] = {
        {"dummy", [](ox_SCENE* s) -> ox_NODE* { return s->CreateDummy(); }, true},
        {"bone", [](ox_SCENE* s) -> ox_NODE* { return s->CreateBone(); }, true},
        {"sprite", [](ox_SCENE* s) -> ox_NODE* { return s->CreateSprite(); }, true},
        {"camera", [](ox_SCENE* s) -> ox_NODE* { return s->CreateCamera(); }, true},
        {"mesh", [](ox_SCENE* s) -> ox_NODE* { return s->CreateMesh(); }, false},
    };
    // The not-live pass runs first because the scene cannot be made not-live again after Commit.
    for (bool live : {false, true}) {
        if (live)
            scene_->Commit(0);
        for (const auto& k : kKinds) {
            SCOPED_TRACE(std::string(k.what) + (live ? " live" : " not live"));
            g_sent.clear();
            ox_NODE* node = k.make(scene_);
            ASSERT_NE(node, nullptr);
            // Before the first commit, creating a node sends nothing.
            if (!live) {
                EXPECT_TRUE(g_sent.empty());
                continue;
            }
            ASSERT_EQ(g_sent.size(), 1u);
            EXPECT_EQ(g_sent[0].first, 258);
            EXPECT_EQ(g_sent[0].second, k.withNode ? reinterpret_cast<intptr_t>(node) : reinterpret_cast<intptr_t>(scene_));
        }
    }
}

}  // namespace
