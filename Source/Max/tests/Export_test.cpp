// Export of the selection: world positions turned Y-up, the chosen map channel, identity strings,
// the default material, and what does not become a model.
#include "CvMaxExport.h"
#include "CvMaxMaterials.h"
#include "CvScene.h"
#include "max_fixture.h"
#include "model_corners.h"

#include <cmath>

namespace {

class Export : public MaxAdapterTest {
protected:
    // The exporter's channel table and default material outlive any single export. Each test
    // therefore empties the table and releases the material here, before the base fixture tears
    // itself down.
    void TearDown() override {
        CvMaxExportChannelTable.clear();
        CvMaxReleaseDefaultMaterial();
        MaxAdapterTest::TearDown();
    }
};

TEST_F(Export, ABoxGoesToWorldSpaceWithItsChannelOneUVs) {
    INode* box = EditableBox("box");
    StdMat2* paint = Standard("boxPaint");
    Library(1, {{0, paint}});
    box->SetMtl(paint);
    Matrix3 tm(1);
    // The node is moved 10 along Z and the object offset adds 5 more, so the box's world positions
    // are its local ones shifted 15 along Z. After the Y-up turn, that 15 appears in Y.
    tm.SetTrans(Point3(0.0f, 0.0f, 10.0f));
    maxhost::SetNodeTM(box, tm);
    maxhost::SetObjectOffset(box, Point3(0.0f, 0.0f, 5.0f));
    maxhost::Select({box});

    CvScene scene;
    ASSERT_EQ(1, CvMaxExportSelection(&scene));
    EXPECT_STREQ("ExporterMax", scene.GetNativeApplication());
    EXPECT_STREQ("max", scene.GetNativeFileType());
    ASSERT_EQ(1, scene.GetActorCount());
    CvModel* model = scene.GetModel(0);
    ASSERT_NE(nullptr, model);
    // The model's ASCII name is the node handle written in decimal, while its UI name keeps the
    // node's own name.
    EXPECT_EQ(std::to_string(box->GetHandle()), model->GetASCIIName().Text());
    EXPECT_STREQ("1", model->GetUVSetName().Text());
    UIString name;
    model->GetUIName(name);
    EXPECT_STREQ("box", name.Text());
    std::vector<Shader*> shaders;
    auto corners = ModelCorners(model, &shaders);
    // Twelve triangles of three corners each give 36 corners.
    ASSERT_EQ(36u, corners.size());
    EXPECT_EQ(12, model->GetPolygonCount());
    for (Shader* s : shaders)
        EXPECT_EQ(shaders[0], s);
    EXPECT_NE(nullptr, shaders[0]);
    bool origin = false;
    for (const ModelCorner& c : corners) {
        // Back from (x, z, -y) and the placement: which box vertex this is.
        const float x = c.p.x, y = -c.p.z, z = c.p.y - 15.0f;
        // Bit 0 stands for x, bit 1 for y and bit 2 for z past the middle of a box 10 wide. For
        // example, an exported corner at (10, 25, -10) turns back to (10, 10, 10), which is vertex
        // 7.
        const int vertex = (x > 5 ? 1 : 0) | (y > 5 ? 2 : 0) | (z > 5 ? 4 : 0);
        EXPECT_NEAR(x, (vertex & 1) ? 10.0f : 0.0f, 1e-5);
        const UVVert uv = BoxUV(vertex);
        EXPECT_NEAR(uv.x, c.u, 1e-6);
        // V is sent flipped, so the exported v is 1 minus the channel's v.
        EXPECT_NEAR(1.0f - uv.y, c.v, 1e-6);
        // The comparison is exact: the box's local origin must land on exactly (0, 15, 0).
        origin = origin || (c.p.x == 0 && c.p.y == 15 && c.p.z == 0);
    }
    EXPECT_TRUE(origin) << "no corner at (0, 15, 0)";
}

TEST_F(Export, TheChannelComesFromTheMappingOptions) {
    const struct {
        const char* what;
        CvMaxExportChannel entry;
        bool entered;
        const char* uvSet;
        bool zeros;
    } kCases[] = {
        {"no entry", {}, false, "1", false},
        {"channel 3 missing, no auto-create", {3, 0}, true, "1", false},
        {"channel 3 missing, auto-create", {3, 1}, true, "3", true},
        {"channel 1 asked", {1, 0}, true, "1", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset host and an empty table, so no node, material or entry
        // from an earlier case takes part.
        maxhost::Reset();
        INode* box = EditableBox("box");
        box->SetMtl(Standard("m"));
        maxhost::Select({box});
        CvMaxExportChannelTable.clear();
        if (c.entered)
            CvMaxExportChannelTable[box->GetHandle()] = c.entry;
        CvScene scene;
        ASSERT_EQ(1, CvMaxExportSelection(&scene));
        CvModel* model = scene.GetModel(0);
        ASSERT_NE(nullptr, model);
        EXPECT_STREQ(c.uvSet, model->GetUVSetName().Text());
        // A channel made on the way has its corners at 3ds max's (0, 0), sent flipped as (0, 1).
        bool allOrigin = true;
        for (const ModelCorner& corner : ModelCorners(model))
            allOrigin = allOrigin && corner.u == 0 && corner.v == 1;
        // Only the case that made channel 3 has every corner at (0, 1); the box's own channel 1
        // UVs are not all at the origin.
        EXPECT_EQ(c.zeros, allOrigin);
    }
}

TEST_F(Export, ADamagedChannelGivesTheOriginAtThatCorner) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("m"));
    // DamageMapChannel returns 1 once channel 1 of the box is spoiled. The export still succeeds,
    // and only the spoiled corner falls back to the origin.
    ASSERT_EQ(1, maxhost::DamageMapChannel(box, 1));
    maxhost::Select({box});
    CvScene scene;
    ASSERT_EQ(1, CvMaxExportSelection(&scene));
    auto corners = ModelCorners(scene.GetModel(0));
    ASSERT_EQ(36u, corners.size());
    EXPECT_EQ(0.0f, corners[0].u);
    EXPECT_EQ(1.0f, corners[0].v);
    // The other corners of that face keep theirs.
    EXPECT_NE(0.0f, corners[1].u);
}

TEST_F(Export, CamerasLightsAndHelpersAddNothing) {
    INode* box = maxhost::AddObjectNode("parametric", "box");
    box->SetMtl(Standard("m"));
    maxhost::Select({maxhost::AddObjectNode("cam", "camera"), box, maxhost::AddObjectNode("sun", "light"),
                     maxhost::AddObjectNode("dummy", "helper")});
    // The live object count is taken before the export, so the comparison below shows that the
    // triangle mesh made for the parametric box is deleted again.
    const int live = maxhost::LiveObjects();
    CvScene scene;
    // The camera, light and helper are selected but add no actor, and the export still returns 1.
    EXPECT_EQ(1, CvMaxExportSelection(&scene));
    EXPECT_EQ(1, scene.GetActorCount());
    EXPECT_EQ(12, scene.GetModel(0)->GetPolygonCount());
    // The triangle mesh the conversion made is gone again.
    EXPECT_EQ(live, maxhost::LiveObjects());
}

TEST_F(Export, NodesWithoutMaterialShareOneDefaultMaterialAfterOneQuestion) {
    INode* a = EditableBox("a");
    INode* b = EditableBox("b");
    maxhost::Select({a, b});
    // IDOK is the only scripted answer, yet two nodes without material must raise just one box.
    win32test::ScriptMessageBoxAnswers({IDOK});
    CvScene scene;
    ASSERT_EQ(1, CvMaxExportSelection(&scene));
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("No Material on object", boxes[0].caption);
    EXPECT_EQ("One of the objects selected has no material. A default material will be created and applied to this "
              "object and any other objects that will be exported.",
              boxes[0].text);
    EXPECT_EQ(maxhost::MainWindow(), boxes[0].owner);
    EXPECT_EQ(UINT(MB_OKCANCEL | MB_ICONQUESTION), boxes[0].style);
    ASSERT_NE(nullptr, a->GetMtl());
    // Both nodes get the same default material object, and both become actors.
    EXPECT_EQ(a->GetMtl(), b->GetMtl());
    EXPECT_EQ(2, scene.GetActorCount());
    // Later exports ask nothing, also for a node that comes new.
    INode* c = EditableBox("c");
    maxhost::Select({c});
    CvScene again;
    EXPECT_EQ(1, CvMaxExportSelection(&again));
    EXPECT_EQ(1u, win32test::MessageBoxLog().size());
    // The default material from the first export is kept until TearDown releases it, and the new
    // node c gets it without a question.
    EXPECT_EQ(a->GetMtl(), c->GetMtl());
}

TEST_F(Export, CancelStopsAtTheFirstNodeWithoutMaterial) {
    INode* painted = EditableBox("painted");
    painted->SetMtl(Standard("m"));
    INode* bare = EditableBox("bare");
    INode* after = EditableBox("after");
    after->SetMtl(Standard("n"));
    maxhost::Select({painted, bare, after});
    win32test::ScriptMessageBoxAnswers({IDCANCEL});
    CvScene scene;
    // Cancel makes the export return 0. The node before the bare one is already in the scene,
    // while the node after it never becomes an actor. The bare node keeps no material, and no
    // default material is made.
    EXPECT_EQ(0, CvMaxExportSelection(&scene));
    EXPECT_EQ(1, scene.GetActorCount());
    UIString name;
    scene.GetModel(0)->GetUIName(name);
    EXPECT_STREQ("painted", name.Text());
    EXPECT_EQ(nullptr, bare->GetMtl());
    EXPECT_EQ(nullptr, CvMaxDefaultMaterial);
}

}  // namespace
