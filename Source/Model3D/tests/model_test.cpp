/*
 * Exercises CvModel through its public calls: parts made on demand by index, faces added to the
 * current part, cursor walks across and within parts, neighbour links, part names and notes, the
 * face-order shader list, the material and shader tables, and the change stamps that record edits.
 * Each test builds a fresh model from triangles made by Triangle and checks counts, cursors and
 * stamps after each step. Walk collects every face a full cursor walk reaches, so tests can
 * compare visiting order as (part, index) pairs.
 */
#include "CvModel.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// A triangle at offset x with the given shader and corner normals (0, 1, 0).
static void Triangle(CvPolygon& p, float x, Shader* shader = nullptr) {
    p.SetCornerCount(3);
    p.Positions()[0] = CvVector3(x, 0, 0);
    p.Positions()[1] = CvVector3(x + 1, 0, 0);
    p.Positions()[2] = CvVector3(x, 1, 0);
    for (int k = 0; k < 3; ++k)
        p.Normals()[k] = CvVector3(0, 1, 0);
    p.shader = shader;
    p.faceNormal = CvVector3();
}

// Returns the (part, index) of each position where GetFaceLite succeeds, in walk order; the guard
// stops a cursor that never turns invalid after 100 steps, so a broken walk fails the comparison
// instead of hanging the test.
static std::vector<std::pair<int, int>> Walk(const CvModel& model) {
    std::vector<std::pair<int, int>> faces;
    CvPolygonLite face;
    CvFaceCursor c;
    int guard = 0;
    for (model.FirstFace(&c); c.IsValid() && guard < 100; model.NextFace(c, &c), ++guard)
        if (model.GetFaceLite(c, &face))
            faces.emplace_back(c.part, c.index);
    return faces;
}

TEST(CvModel, NewModel) {
    CvModel model;
    EXPECT_EQ(0, model.GetPartCount());
    EXPECT_EQ(-1, model.GetCurrentPartIndex());
    // A new model starts dirty: its change stamp is one past the clean stamp, and the face stamp
    // matches the change stamp.
    EXPECT_EQ(model.GetCleanStamp() + 1, model.GetChangeStamp());
    EXPECT_EQ(model.GetChangeStamp(), model.GetFaceStamp());
    CvFaceCursor c;
    // With no parts the walk has nothing to start on, so FirstFace returns 0 and marks the cursor
    // with part -1 and valid -1.
    EXPECT_EQ(0, model.FirstFace(&c));
    EXPECT_EQ(-1, c.part);
    EXPECT_EQ(-1, c.valid);
    EXPECT_EQ(0, model.GetCurrentPartPolygonCount());
    EXPECT_EQ(nullptr, model.GetShader(0));
}

TEST(CvModel, AddFaceMakesPartZero) {
    CvModel model;
    CvPolygon p;
    Triangle(p, 0);
    const int32_t before = model.GetChangeStamp();
    // With no current part set, AddFace makes part 0 and makes it current.
    ASSERT_EQ(1, model.AddFace(&p));
    EXPECT_EQ(1, model.GetPartCount());
    EXPECT_EQ(0, model.GetCurrentPartIndex());
    EXPECT_EQ(1, model.GetPolygonCount());
    EXPECT_EQ(1, model.GetCurrentPartPolygonCount());
    EXPECT_GT(model.GetChangeStamp(), before);
    // Adding geometry advances the change stamp, and the geometry stamp takes the same value.
    EXPECT_EQ(model.GetChangeStamp(), model.GetGeometryStamp());
    CvPolygon two;
    two.SetCornerCount(2);
    // A two-corner polygon is refused, and the polygon count stays at 1.
    EXPECT_EQ(0, model.AddFace(&two));
    EXPECT_EQ(1, model.GetPolygonCount());
}

TEST(CvModel, WalkVisitsEveryFaceOnce) {
    CvModel model;
    CvPolygon p;
    // Faces at x = 0 and 5 go to part 0 and x = 10 to part 1, so the walk must visit (0,0), (0,1),
    // (1,0) in that order.
    model.SetCurrentPart(0);
    Triangle(p, 0);
    model.AddFace(&p);
    Triangle(p, 5);
    model.AddFace(&p);
    model.SetCurrentPart(1);
    Triangle(p, 10);
    model.AddFace(&p);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}}), Walk(model));
    EXPECT_EQ(3, model.GetPolygonCount());

    // Stepping from part 0, index 1 reports index 2 of the same part; a cursor on part 2, one past
    // the last part, gives 0 and part -1.
    CvFaceCursor c{0, 1, 1};
    CvFaceCursor next;
    ASSERT_EQ(1, model.NextFace(c, &next));
    EXPECT_EQ(0, next.part);
    EXPECT_EQ(2, next.index);
    CvFaceCursor beyond{2, 0, 1};
    EXPECT_EQ(0, model.NextFace(beyond, &next));
    EXPECT_EQ(-1, next.part);

    CvFaceCursor inPart;
    model.FirstFaceInPart(1, &inPart);
    EXPECT_EQ(1, inPart.part);
    EXPECT_EQ(0, inPart.index);
    ASSERT_EQ(1, model.NextFaceInPart(1, inPart, &inPart));
    EXPECT_EQ(1, inPart.index);
    // Part 1 has one face, so the second step still returns 1 but leaves the cursor invalid.
    ASSERT_EQ(1, model.NextFaceInPart(1, inPart, &inPart));
    EXPECT_FALSE(inPart.IsValid()) << "past the part's faces the cursor ends";
    // The cursor is on part 1, but part 2 is asked for, so the step fails.
    EXPECT_EQ(0, model.NextFaceInPart(2, CvFaceCursor{1, 0, 1}, &inPart));
}

TEST(CvModel, GetFaceNeighbourParts) {
    CvModel model;
    model.SetCurrentPart(0);
    CvPolygon p;
    Triangle(p, 0);
    model.AddFace(&p);
    model.SetCurrentPart(1);
    // Two faces sharing the edge (1,0,0)-(0,1,0) in part 1.
    Triangle(p, 0);
    model.AddFace(&p);
    p.Positions()[0] = CvVector3(1, 0, 0);
    p.Positions()[1] = CvVector3(1, 1, 0);
    p.Positions()[2] = CvVector3(0, 1, 0);
    model.AddFace(&p);

    CvPolygon got;
    ASSERT_EQ(1, model.GetFace(CvFaceCursor{1, 0, 1}, &got));
    // Edge 1 of face 0 (corner 1 to 2) links to part 1, index 1, while edge 0 (corner 0 to 1) has
    // no neighbour and reports part -1.
    EXPECT_EQ(1, got.Neighbours()[1].part);
    EXPECT_EQ(1, got.Neighbours()[1].index);
    EXPECT_EQ(-1, got.Neighbours()[0].part);
    ASSERT_EQ(1, model.GetFace(CvFaceCursor{0, 0, 1}, &got));
    // Part 0 holds a triangle with the same corners, but it gets no link to part 1.
    EXPECT_EQ(-1, got.Neighbours()[1].part) << "faces of other parts are never neighbours";

    // Each cursor falls outside the model: a negative part, part 2 of a two-part model, index 2 of
    // a two-face part, and a negative index. GetFace must return 0 and leave the output with no
    // corners.
    const CvFaceCursor bad[] = {{-1, 0, 0}, {2, 0, 1}, {1, 2, 1}, {1, -1, 1}};
    for (const CvFaceCursor& c : bad) {
        EXPECT_EQ(0, model.GetFace(c, &got));
        EXPECT_EQ(0, got.GetCornerCount());
    }
}

TEST(CvModel, PartsAndNames) {
    CvModel model;
    model.AppendNote("SubDSource=1");
    // Each appended note is preceded by one space, so the text begins with a space and entries are
    // separated by single spaces.
    EXPECT_STREQ(" SubDSource=1", model.GetNote().Text());
    model.AppendNote("NURBSSource=1");
    EXPECT_STREQ(" SubDSource=1 NURBSSource=1", model.GetNote().Text());

    // Naming part 1 creates parts 0 and 1, so the count is 2.
    model.SetPartUIName(1, UIString("body"));
    EXPECT_EQ(2, model.GetPartCount());
    UIString name;
    model.GetPartUIName(1, name);
    EXPECT_STREQ("body", name.Text());
    // A part index with no part gives the name "Unknown" rather than failing.
    model.GetPartUIName(7, name);
    EXPECT_STREQ("Unknown", name.Text());
    EXPECT_EQ(0, model.SetPartName(-1, "x"));

    model.SetPartASCIIName(1, "pBody");
    CvString ascii("stale");
    model.GetPartASCIIName(1, ascii);
    EXPECT_STREQ("pBody", ascii.Text());
    // For a missing part the ASCII name is set to empty, overwriting the "stale" text written
    // earlier.
    model.GetPartASCIIName(9, ascii);
    EXPECT_STREQ("", ascii.Text());
    model.SetPartUVSetName(1, CvString("map1"));
    CvString uv;
    model.GetPartUVSetName(1, uv);
    EXPECT_STREQ("map1", uv.Text());
}

TEST(CvModel, ClearPartsFreesPartsAfterAGap) {
    CvModel model;
    CvPolygon p;
    // Making part 3 current creates four entries, but parts 1 and 2 stay null.
    model.SetCurrentPart(3);
    EXPECT_EQ(4, model.GetPartCount());
    EXPECT_EQ(nullptr, model.GetPart(1));
    Triangle(p, 0);
    model.AddFace(&p);
    model.SetCurrentPart(0);
    // The same triangle is added to part 0. The walk skips the null entries 1 and 2 and yields
    // (0,0) and then (3,0).
    model.AddFace(&p);
    EXPECT_EQ(2, model.GetPolygonCount());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}, {3, 0}}), Walk(model));
    const int32_t faces = model.GetFaceStamp();
    // ClearParts must release part 3 as well, even though parts 1 and 2 between it and part 0 are
    // null.
    model.ClearParts();   // the leak check would catch part 3 left behind
    EXPECT_EQ(0, model.GetPartCount());
    EXPECT_EQ(-1, model.GetCurrentPartIndex());
    // Clearing changes the face stamp and leaves no current part (-1).
    EXPECT_NE(faces, model.GetFaceStamp());

    model.AddMaterial(std::make_unique<CvMaterial>());
    model.AddMaterial(std::make_unique<CvMaterial>());
    EXPECT_EQ(2, model.GetMaterialCount());
    model.DeleteMaterials();
    EXPECT_EQ(0, model.GetMaterialCount());
}

// Callers hold the parts GetPart gave while more are made: a part never moves, and parts made
// again after ClearParts start afresh.
TEST(CvModel, PartsStayWhereTheyWereMadeAsMoreAreMade) {
    CvModel model;
    CvPolygon p;
    Triangle(p, 0);
    // Two rounds check that parts made again after ClearParts behave like the first set.
    for (int round = 0; round < 2; ++round) {
        std::vector<CvMesh*> parts;
        for (int n = 0; n < 3000; ++n) {
            ASSERT_EQ(1, model.SetPartName(n, ("part" + std::to_string(n)).c_str()));
            parts.push_back(model.GetPart(n));
            // Every hundredth part of the 3000 gets one face, so 30 faces in all.
            if (n % 100 == 0) {
                model.SetCurrentPart(n);
                model.AddFace(&p);
            }
        }
        for (int n = 0; n < 3000; ++n) {
            // Each pointer taken when its part was made must still match GetPart after all 3000
            // exist, and must still carry its name and face count.
            ASSERT_EQ(parts[static_cast<size_t>(n)], model.GetPart(n));
            EXPECT_STREQ(("part" + std::to_string(n)).c_str(), parts[static_cast<size_t>(n)]->GetName());
            EXPECT_EQ(n % 100 == 0 ? 1 : 0, parts[static_cast<size_t>(n)]->GetFaceCount());
        }
        EXPECT_EQ(30, model.GetPolygonCount());
        model.ClearParts();
        EXPECT_EQ(0, model.GetPartCount());
        model.SetCurrentPart(0);
        // A part created by SetCurrentPart after a clear is named "Default".
        EXPECT_STREQ("Default", model.GetPart(0)->GetName());
        EXPECT_EQ(0, model.GetPolygonCount());
        model.ClearParts();
    }
}

TEST(CvModel, PartNeedsNormals) {
    CvModel model;
    CvPolygon p;
    model.SetCurrentPart(0);
    // Part 0 gets 100 faces, of which the first 11 have one zero normal; part 2 gets 30 faces, of
    // which 3 have one zero normal; part 1 has two faces whose normals are all zero.
    for (int f = 0; f < 100; ++f) {
        Triangle(p, float(f) * 3);
        if (f < 11)
            p.Normals()[0] = CvVector3(0, 0, 0);
        model.AddFace(&p);
    }
    model.SetCurrentPart(1);
    Triangle(p, 0);
    p.Normals()[0] = p.Normals()[1] = p.Normals()[2] = CvVector3();
    model.AddFace(&p);
    model.AddFace(&p);
    model.SetCurrentPart(2);
    for (int f = 0; f < 30; ++f) {
        Triangle(p, float(f) * 3);
        if (f < 3)
            p.Normals()[0] = CvVector3();
        model.AddFace(&p);
    }
    // Only part 0 is expected to need normals. Part 2 with 3 of 30 bad and part 1 with just two
    // faces are not, and a part that doesn't exist gives 0.
    EXPECT_EQ(1, model.PartNeedsNormals(0)) << "100 faces, 11 bad normals";
    EXPECT_EQ(0, model.PartNeedsNormals(1)) << "2 faces";
    EXPECT_EQ(0, model.PartNeedsNormals(2)) << "30 faces, 3 bad normals";
    EXPECT_EQ(0, model.PartNeedsNormals(5));

    // After SmoothAllNormals the current part is still 2, as set before the call, and neither part
    // 0 nor part 1 keeps any bad normals.
    model.SmoothAllNormals(0.5);
    EXPECT_EQ(2, model.GetCurrentPartIndex());
    EXPECT_EQ(0, model.PartNeedsNormals(0));
    EXPECT_EQ(0, model.GetPart(1)->CountBadNormals());
}

TEST(CvModel, DistinctShadersInFaceOrder) {
    CvModel model;
    Shader* a = new Shader("a");
    Shader* b = new Shader("b");
    model.GetShaderList().Add(a);
    model.GetShaderList().Add(b);
    CvPolygon p;
    // The one-argument GetShader lists each distinct non-null shader once, in the order faces
    // first use it: faces b, null, b, a give b then a, and index 2 gives null.
    Shader* const order[] = {b, nullptr, b, a};
    for (Shader* s : order) {
        Triangle(p, 0, s);
        model.AddFace(&p);
    }
    EXPECT_EQ(b, model.GetShader(0));
    EXPECT_EQ(a, model.GetShader(1));
    EXPECT_EQ(nullptr, model.GetShader(2));
    EXPECT_EQ(nullptr, model.GetShader(-1));

    Shader* c = new Shader("c");
    model.GetShaderList().Add(c);
    // Adding a face shaded c in a new part 1 extends the list to b, a, c.
    model.SetCurrentPart(1);
    Triangle(p, 0, c);
    model.AddFace(&p);
    EXPECT_EQ(c, model.GetShader(2)) << "a face change rebuilds the list";
}

// A part whose faces were only appended answers from the shaders it numbered as they came; once a
// face is given another shader or replaced, that numbering no longer follows the faces.
TEST(CvModel, TheShaderListFollowsTheFacesAfterTheyAreReshadedOrReplaced) {
    CvModel model;
    Shader* a = new Shader("a");
    Shader* b = new Shader("b");
    Shader* c = new Shader("c");
    for (Shader* s : {a, b, c})
        model.GetShaderList().Add(s);
    CvPolygon p;
    for (Shader* s : {a, b, a}) {
        Triangle(p, 0, s);
        model.AddFace(&p);
    }
    // Reads the one-argument GetShader list until the first null, giving every distinct shader in
    // face order.
    const auto list = [&model] {
        std::vector<Shader*> shaders;
        for (int k = 0; Shader* s = model.GetShader(k); ++k)
            shaders.push_back(s);
        return shaders;
    };
    // The faces are shaded a, b, a, so the list holds a then b.
    EXPECT_EQ((std::vector<Shader*>{a, b}), list());

    // SetFaceShader works on the current part, part 0 here, which AddFace made current.
    ASSERT_EQ(1, model.SetFaceShader(1, a));
    EXPECT_EQ((std::vector<Shader*>{a}), list()) << "no face uses b any more";

    Triangle(p, 0, c);
    // Here the part is edited directly, and Touch with kTouchFaces is called before the list is
    // read; the new shader c on face 0 then comes before a.
    ASSERT_EQ(1, model.GetPart(0)->SetPolygon(0, &p));
    model.Touch(CvModel::kTouchFaces);
    EXPECT_EQ((std::vector<Shader*>{c, a}), list()) << "the first face now uses c";

    // After all faces are deleted and b, c are added, the list must match the new faces and keep
    // nothing from the old ones.
    model.GetPart(0)->DeletePolygons();
    for (Shader* s : {b, c}) {
        Triangle(p, 0, s);
        model.AddFace(&p);
    }
    EXPECT_EQ((std::vector<Shader*>{b, c}), list()) << "emptied and filled again";
}

TEST(CvModel, MaterialTableGrowsOnDemand) {
    CvModel model;
    // With the create flag set, asking for index 3 grows the table to four entries; entries 0 to 2
    // stay null.
    CvMaterial* m = model.GetMaterial(3, 1);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(4, model.GetMaterialCount());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, model.GetMaterial(i, 0)) << i;
    // A created material carries its own index, the name "Unknown", diffuse colour 0x404040 and
    // opacity colour 0xFFFFFF.
    EXPECT_EQ(3, m->GetIndex());
    EXPECT_STREQ("Unknown", m->GetName());
    EXPECT_EQ(0x404040, m->GetDiffuseColour());
    EXPECT_EQ(0xFFFFFF, m->GetOpacityColour());
    EXPECT_EQ(m, model.GetMaterial(3, 1)) << "an existing entry is kept";
    EXPECT_EQ(3, model.GetMaterialIndex(m));
    // Without the create flag, an index past the end gives null and leaves the count at 4.
    EXPECT_EQ(nullptr, model.GetMaterial(5, 0));
    EXPECT_EQ(4, model.GetMaterialCount()) << "asking without create never grows";

    CvMaterial outside;
    // GetMaterialIndex gives -1 for a material not in the table and for null.
    EXPECT_EQ(-1, model.GetMaterialIndex(&outside));
    EXPECT_EQ(-1, model.GetMaterialIndex(nullptr));

    // Numbers beyond the limit would let a file make us allocate without bound.
    EXPECT_EQ(nullptr, model.GetMaterial(CvModel::kMaxTableIndex + 1, 1));
    EXPECT_EQ(nullptr, model.GetMaterial(-1, 1));
    EXPECT_EQ(4, model.GetMaterialCount());

    model.SetCurrentPart(0);
    CvPolygon p;
    Triangle(p, 0);
    model.AddFace(&p);
    // EmptyMaterials returns 1 and leaves the count at zero, while the part and its face stay.
    EXPECT_EQ(1, model.EmptyMaterials());
    EXPECT_EQ(0, model.GetMaterialCount());
    EXPECT_EQ(1, model.GetPolygonCount()) << "emptying the materials keeps the parts";
}

TEST(CvModel, PartsAndShadersByName) {
    CvModel model;
    model.SetPartName(0, "Layer0");
    model.SetPartName(1, "Layer1");
    model.SetPartName(3, "Layer3");  // part 2 stays an empty entry
    // Lookup is an exact, case-sensitive match: "layer1" is not found, and empty entry 2 is passed
    // over when looking for "Layer3".
    EXPECT_EQ(1, model.FindPart("Layer1"));
    EXPECT_EQ(3, model.FindPart("Layer3"));
    EXPECT_EQ(-1, model.FindPart("x"));
    EXPECT_EQ(-1, model.FindPart("layer1"));

    // FindShader with 0 only looks the name up; with 1 it creates the shader and then returns that
    // same shader on later calls.
    EXPECT_EQ(nullptr, model.FindShader("Skin", 0));
    Shader* skin = model.FindShader("Skin", 1);
    ASSERT_NE(nullptr, skin);
    EXPECT_STREQ("Skin", skin->GetNameText());
    EXPECT_EQ(skin, model.FindShader("Skin", 1));
    // The two-argument GetShader reads the shader table by index, while the one-argument form
    // lists the shaders faces use; a shader no face uses appears only in the first.
    EXPECT_EQ(skin, model.GetShader(0, 0));
    EXPECT_EQ(nullptr, model.GetShader(0)) << "no face uses it, so the face-order walk is empty";

    EXPECT_EQ(nullptr, model.GetShader(2, 0));
    // Creating index 2 leaves index 1 empty, as with the material table.
    Shader* third = model.GetShader(2, 1);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(third, model.GetShader(2, 0));
    EXPECT_EQ(nullptr, model.GetShader(1, 0)) << "the entry between stays empty";
    EXPECT_EQ(nullptr, model.GetShader(CvModel::kMaxTableIndex + 1, 1));
}

TEST(CvModel, SetFaceShaderOnTheCurrentPart) {
    CvModel model;
    Shader* s = model.FindShader("s", 1);
    // With no current part SetFaceShader fails; it also fails for a face index past the end or
    // below zero.
    EXPECT_EQ(0, model.SetFaceShader(0, s)) << "no current part";
    model.SetCurrentPart(0);
    CvPolygon p;
    for (int f = 0; f < 3; ++f) {
        Triangle(p, float(f) * 2);
        model.AddFace(&p);
    }
    EXPECT_EQ(0, model.SetFaceShader(7, s));
    EXPECT_EQ(0, model.SetFaceShader(-1, s));
    EXPECT_EQ(nullptr, model.GetShader(0));
    const int32_t faces = model.GetFaceStamp();
    // Success changes the face stamp, and both the face-order shader list and the face read back
    // through a cursor show shader s.
    EXPECT_EQ(1, model.SetFaceShader(1, s));
    EXPECT_NE(faces, model.GetFaceStamp());
    EXPECT_EQ(s, model.GetShader(0)) << "the face-order walk sees the new shader";
    CvPolygonLite face;
    ASSERT_EQ(1, model.GetFaceLite(CvFaceCursor{0, 1, 1}, &face));
    EXPECT_EQ(s, face.shader);
}
