// The scene export: meshes, NURBS and subdivision surfaces, the selection, and the whole scene
// saved as cv3 and read back.
#include "CvMayaExport.h"

#include "CvActor.h"
#include "CvModel.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "Shader.h"
#include "UIString.h"
#include "maya/MFloatArray.h"
#include "maya/MFnMesh.h"
#include "maya/MIntArray.h"
#include "maya_fixture.h"
#include "scratch_dir.h"

#include <cmath>
#include <functional>

namespace {

// The model of an exported scene with the ASCII name, or null.
CvModel* ModelNamed(CvScene& scene, const char* name) {
    // Walks models by index until GetModel returns null, so the first model whose ASCII name
    // matches is returned and any later model with the same name is never reached.
    for (int i = 0; CvModel* m = scene.GetModel(i); ++i)
        if (std::string(m->GetASCIIName().Text()) == name)
            return m;
    return nullptr;
}

// A null UI name text becomes an empty string, so EXPECT_EQ against a literal fails cleanly
// instead of building a std::string from null.
std::string UIName(const CvModel* m) {
    UIString s;
    m->GetUIName(s);
    return s.Text() ? s.Text() : "";
}

// Trims the note so tests compare only its content, such as "NURBSSource=1", without leading or
// trailing whitespace.
std::string Note(const CvModel* m) {
    return CvString::Trimmed(m->GetNote().Text()).Text();
}

// A null shader skips the root-node lookup, so a face with no shader yields the default name and
// fails its comparison instead of crashing.
std::string MayaNameOf(const Shader* s) {
    CvString name;
    if (s)
        s->GetRootNode()->GetString("MayaName", name);
    return name.Text();
}

// Calls f on every face of the model.
void ForEachFace(const CvModel* m, const std::function<void(const CvPolygon&)>& f) {
    // One polygon object is reused for every face, so the callback's reference is only good during
    // that call; callers copy what they keep, as the selection test copies Positions()[0].
    CvPolygon face;
    CvFaceCursor c;
    // Faces for which GetFace fails are skipped silently, so callers that count or index faces see
    // only the readable ones.
    for (m->FirstFace(&c); c.IsValid(); m->NextFace(c, &c))
        if (m->GetFace(c, &face))
            f(face);
}

class SceneExport : public MayaAdapterTest {
protected:
    // Exports into a new scene_.
    void Export(int selectedOnly) {
        // Each export builds a fresh scene, so a test can change Maya's state, export again and
        // see only the newest result; model pointers from the previous scene are destroyed here.
        scene_ = std::make_unique<CvScene>();
        // A failed ASSERT here returns only from Export, so the calling test goes on with an empty
        // scene and fails at its own null checks.
        ASSERT_EQ(1, CvMayaExportScene(scene_.get(), selectedOnly, 0, 0));
    }
    std::unique_ptr<CvScene> scene_;
};

TEST_F(SceneExport, MeshCornersNormalsNamesAndUVSet) {
    SourceFixture("wood_box.mel");
    Export(0);
    // The model is found by its shape name, while its UI name comes from the transform "woodBox".
    CvModel* box = ModelNamed(*scene_, "woodBoxShape");
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("woodBox", UIName(box));
    // The UV set name follows Maya's current set; the end of the test switches it to "flat" and
    // expects the next export to follow.
    EXPECT_STREQ("map1", box->GetUVSetName().Text());
    EXPECT_EQ(6, box->GetPolygonCount());
    bool sawPlusX = false;
    ForEachFace(box, [&](const CvPolygon& f) {
        ASSERT_EQ(4, f.GetCornerCount());
        EXPECT_EQ("wood", MayaNameOf(f.shader));
        for (int i = 0; i < 4; ++i) {
            const CvVector3& p = f.Positions()[i];
            const CvVector3& n = f.Normals()[i];
            // Every corner must lie between x=9.5 and 10.5 and carry a unit-length normal within
            // 1e-6.
            EXPECT_GE(p.x, 9.5f);
            EXPECT_LE(p.x, 10.5f);
            EXPECT_NEAR(1.0, std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1e-6);
            // On the +x side a corner normal must be exactly (1,0,0): a normal averaged over a
            // cube corner's three faces would be about (0.577, 0.577, 0.577), pass the 0.5 test
            // and fail here.
            if (p.x > 10.4f && n.x > 0.5f) {
                EXPECT_NEAR(1.0f, n.x, 1e-6);
                sawPlusX = true;
            }
        }
    });
    // Keeps the loop above from passing vacuously if no +x face were exported.
    EXPECT_TRUE(sawPlusX);

    Mel("polyUVSet -currentUVSet -uvSet flat woodBox");
    Export(0);
    EXPECT_STREQ("flat", ModelNamed(*scene_, "woodBoxShape")->GetUVSetName().Text());
}

TEST_F(SceneExport, UVsTravelWithVFlipped) {
    SourceFixture("wood_box.mel");
    MFnMesh mesh(PathNamed("woodBoxShape"));
    // Every UV becomes (0.25, 0.75) so any transform of the values shows up uniformly.
    for (int i = 0; i < mesh.numUVs(); ++i)
        mesh.setUV(i, 0.25f, 0.75f);
    Export(0);
    // The exported V is expected as 1 - 0.75 = 0.25, so V is flipped and U passes through
    // unchanged.
    ForEachFace(ModelNamed(*scene_, "woodBoxShape"), [](const CvPolygon& f) {
        for (int i = 0; i < f.GetCornerCount(); ++i) {
            EXPECT_FLOAT_EQ(0.25f, f.U()[i]);
            EXPECT_FLOAT_EQ(0.25f, f.V()[i]);
        }
    });
}

TEST_F(SceneExport, FacesWithoutUVsCarryZeros) {
    SourceFixture("wood_box.mel");
    MFnMesh mesh(PathNamed("woodBoxShape"));
    MString partial("partial");
    // Works on a copy of map1 so the original set's assignments stay intact.
    ASSERT_TRUE(mesh.copyUVSet("map1", partial));
    // Faces 0 to 2 keep their UVs, faces 3 to 5 lose theirs.
    MIntArray counts, ids, keptCounts, keptIds;
    ASSERT_TRUE(mesh.getAssignedUVs(counts, ids, &partial));
    // at indexes the flat ids array: it advances by each face's corner count, so face f's ids
    // start at the sum of earlier counts; for six quads, face 2 starts at 8.
    for (unsigned f = 0, at = 0; f < counts.length(); at += static_cast<unsigned>(counts[f]), ++f) {
        // A count of 0 leaves faces 3 to 5 without UVs, and only the ids of faces 0 to 2 are
        // copied, in order, so kept ids stay aligned with their counts.
        keptCounts.append(f < 3 ? counts[f] : 0);
        for (int i = 0; f < 3 && i < counts[f]; ++i)
            keptIds.append(ids[at + static_cast<unsigned>(i)]);
    }
    ASSERT_TRUE(mesh.assignUVs(keptCounts, keptIds, &partial));
    ASSERT_TRUE(mesh.setCurrentUVSetName(partial));
    Export(0);
    // face counts callback calls, which relies on ForEachFace visiting faces in Maya's face order.
    int face = 0;
    bool earlierHadUVs = false;
    ForEachFace(ModelNamed(*scene_, "woodBoxShape"), [&](const CvPolygon& f) {
        for (int i = 0; i < f.GetCornerCount(); ++i) {
            // Faces 0 to 2 need only one nonzero coordinate in total, since some real UVs may be
            // zero.
            if (face < 3)
                earlierHadUVs |= f.U()[i] != 0.0f || f.V()[i] != 0.0f;
            else
                EXPECT_TRUE(f.U()[i] == 0.0f && f.V()[i] == 0.0f) << "face " << face;
        }
        ++face;
    });
    EXPECT_TRUE(earlierHadUVs);

    // A newly created set has no UVs on any face, so every exported corner must read (0,0).
    Mel("polyUVSet -create -uvSet empty woodBox");
    Mel("polyUVSet -currentUVSet -uvSet empty woodBox");
    Export(0);
    ForEachFace(ModelNamed(*scene_, "woodBoxShape"), [](const CvPolygon& f) {
        for (int i = 0; i < f.GetCornerCount(); ++i)
            EXPECT_TRUE(f.U()[i] == 0.0f && f.V()[i] == 0.0f);
    });
}

TEST_F(SceneExport, FacesInTwoShadingGroupsGetTwoShaders) {
    SourceFixture("wood_box.mel");
    // Faces 3 to 5 move to the default group, so the per-face shader names must change exactly
    // there, in face order.
    Mel("sets -e -forceElement initialShadingGroup woodBox.f[3:5]");
    Export(0);
    std::vector<std::string> names;
    ForEachFace(ModelNamed(*scene_, "woodBoxShape"), [&](const CvPolygon& f) { names.push_back(MayaNameOf(f.shader)); });
    EXPECT_EQ((std::vector<std::string>{"wood", "wood", "wood", "lambert1", "lambert1", "lambert1"}), names);
}

TEST_F(SceneExport, SelectedItemsAndFacesOnlyAndTheSelectionStays) {
    SourceFixture("wood_box.mel");
    Export(0);
    std::vector<CvVector3> firstCorners;
    // Keeps each face's first corner from the full export, in face order, as a reference for the
    // selected faces.
    ForEachFace(ModelNamed(*scene_, "woodBoxShape"), [&](const CvPolygon& f) { firstCorners.push_back(f.Positions()[0]); });

    Mel("select woodBox.f[2:3]");
    std::string before = Mel("ls -sl");
    Export(1);
    // Exporting must leave the selection exactly as it was, compared as the text of "ls -sl".
    EXPECT_EQ(before, Mel("ls -sl"));
    ASSERT_NE(nullptr, scene_->GetModel(0));
    // Selecting faces yields exactly one model.
    EXPECT_EQ(nullptr, scene_->GetModel(1));
    std::vector<CvVector3> corners;
    ForEachFace(scene_->GetModel(0), [&](const CvPolygon& f) { corners.push_back(f.Positions()[0]); });
    ASSERT_EQ(2u, corners.size());
    for (int i = 0; i < 2; ++i) {
        // The two exported faces must match faces 2 and 3 of the full box by exact first-corner
        // equality, so positions and corner order must agree with a full export.
        EXPECT_EQ(firstCorners[2 + static_cast<size_t>(i)].x, corners[static_cast<size_t>(i)].x);
        EXPECT_EQ(firstCorners[2 + static_cast<size_t>(i)].y, corners[static_cast<size_t>(i)].y);
        EXPECT_EQ(firstCorners[2 + static_cast<size_t>(i)].z, corners[static_cast<size_t>(i)].z);
    }

    // With both the transform and its shape selected, the scene must hold exactly two actors.
    Mel("select woodBox woodBoxShape");
    before = Mel("ls -sl");
    Export(1);
    EXPECT_EQ(before, Mel("ls -sl"));
    EXPECT_EQ(2, scene_->GetActorCount());
}

class NurbsExport : public SceneExport {
protected:
    // Builds a blinn "shiny" shader in the group shinySG and assigns it to a NURBS sphere moved to
    // y=5.
    void SetUp() override {
        SceneExport::SetUp();
        Mel("shadingNode -asShader blinn -n shiny");
        Mel("sets -renderable true -noSurfaceShader true -empty -name shinySG");
        Mel("connectAttr -f shiny.outColor shinySG.surfaceShader");
        Mel("nurbsSphere -n nurbsSphere1");
        Mel("setAttr nurbsSphere1.translate 0 5 0");
        Mel("sets -e -forceElement shinySG nurbsSphere1");
    }
    // Exports and answers the sphere's model, checked to be triangles on the sphere with its shader.
    CvModel* ExportSphere() {
        // The node list is taken first so the temporary tessellation must be gone after the
        // export.
        std::string nodes = Mel("ls");
        Export(0);
        EXPECT_EQ(nodes, Mel("ls"));  // the tessellation is gone
        CvModel* m = ModelNamed(*scene_, "nurbsSphere1");
        EXPECT_NE(nullptr, m);
        // EXPECT rather than ASSERT lets this helper return null, leaving the null check to its
        // callers.
        if (!m)
            return nullptr;
        ForEachFace(m, [](const CvPolygon& f) {
            EXPECT_EQ(3, f.GetCornerCount());
            EXPECT_EQ("shiny", MayaNameOf(f.shader));
            for (int i = 0; i < f.GetCornerCount(); ++i) {
                const CvVector3& p = f.Positions()[i];
                // Each corner's distance from the centre (0,5,0) must be within 0.05 of the
                // sphere's radius of 1.
                EXPECT_NEAR(1.0, std::sqrt(p.x * p.x + (p.y - 5) * (p.y - 5) + p.z * p.z), 0.05);
            }
        });
        return m;
    }
};

TEST_F(NurbsExport, TrianglesOnTheSurfaceNamedAfterItsTransform) {
    CvModel* m = ExportSphere();
    ASSERT_NE(nullptr, m);
    EXPECT_GT(m->GetPolygonCount(), 0);
    EXPECT_EQ("nurbsSphere1", UIName(m));
    EXPECT_EQ("NURBSSource=1", Note(m));
}

TEST_F(NurbsExport, PreferencesChooseTheTessellation) {
    // Quads are requested, yet ExportSphere still requires three corners on every face.
    Mel("nurbsToPolygonsPref -pt 1");  // quads asked for: triangles still
    int standard = ExportSphere()->GetPolygonCount();
    // With -f 0 and -pc 200 the export must give at least 200 triangles.
    Mel("nurbsToPolygonsPref -f 0 -pc 200");
    EXPECT_GE(ExportSphere()->GetPolygonCount(), 200);
    // -f 3 selects the control point method; the export must fall back to the standard fit,
    // matching the first count and printing the message.
    Mel("nurbsToPolygonsPref -f 3");
    testing::internal::CaptureStdout();
    int controlPoints = ExportSphere()->GetPolygonCount();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(standard, controlPoints);
    const std::string message =
        "Error: Tessara does not support the Control Point method for NURBS Tesselation because Tessara does not "
        "support Quads.\nDefaulting to standard fit format.\n\n";
    // The message must appear exactly once: searching again from just past the first hit must
    // fail.
    size_t at = out.find(message);
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(std::string::npos, out.find(message, at + 1));
}

class SubdivExport : public SceneExport {
protected:
    void SetUp() override {
        SceneExport::SetUp();
        // Makes a subdivision surface from a cube cage without history, deletes the cage so only
        // the surface remains, and moves it to z=20.
        Mel("polyCube -n cage -ch false; polyToSubd -n subdivSphere1 cage; delete cage");
        Mel("setAttr subdivSphere1.translate 0 0 20");
    }
};

TEST_F(SubdivExport, ConvertsExportsAndDeletesTheTemporaryMesh) {
    Mel("select subdivSphere1");
    std::string nodes = Mel("ls"), selected = Mel("ls -sl");
    // Clearing the log limits the search below to commands issued by this export.
    mayahost::ClearCommandLog();
    Export(0);
    EXPECT_EQ(nodes, Mel("ls"));
    EXPECT_EQ(selected, Mel("ls -sl"));
    bool ran = false;
    // The match is on the exact command text, spacing included, so any change to the generated
    // command's formatting fails the test.
    for (const auto& r : mayahost::CommandLog())
        ran |= r.text == "subdToPoly  -format 1  -sampleCount 3  -depth 0  -copyUVTopology false  -ch false subdivSphere1";
    EXPECT_TRUE(ran);
    CvModel* m = ModelNamed(*scene_, "subdivSphere1");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ("subdivSphere1", UIName(m));
    EXPECT_EQ("SubDSource=1", Note(m));
    // More than the cube's 6 faces shows the surface was tessellated.
    EXPECT_GT(m->GetPolygonCount(), 6);
    ForEachFace(m, [](const CvPolygon& f) {
        for (int i = 0; i < f.GetCornerCount(); ++i)
            EXPECT_GT(f.Positions()[i].z, 19.0f);
    });
}

TEST_F(SubdivExport, AFailedConversionLeavesAnEmptyModel) {
    mayahost::SetCommandFails("subdToPoly");
    std::string nodes = Mel("ls");
    testing::internal::CaptureStderr();
    Export(0);
    std::string err = testing::internal::GetCapturedStderr();
    // The failure is reported on stderr with the surface's name.
    EXPECT_NE(std::string::npos, err.find("Skipping subdivision surface subdivSphere1"));
    CvModel* m = nullptr;
    // The last model actor is taken; even after a failed conversion a model must exist, with no
    // polygons.
    for (int i = 0; i < scene_->GetActorCount(); ++i)
        if (scene_->GetActor(i)->GetType() == kCvActorModel)
            m = scene_->GetActor(i)->GetModel();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, m->GetPolygonCount());
    EXPECT_EQ(nodes, Mel("ls"));
}

TEST_F(SubdivExport, RefusesATransformNameOutsideNodeNameSyntax) {
    // DAG paths with "|" and namespaces with ":" are accepted; empty names, command separators,
    // spaces, wildcards, quotes and newlines are refused.
    EXPECT_EQ(1, CvMayaIsNodeName("|group1|subdivSphere1"));
    EXPECT_EQ(1, CvMayaIsNodeName("ns:shape_2"));
    for (const char* bad : {"", "a;b", "a b", "a*", "a\"b", "a'b", "a\nb"})
        EXPECT_EQ(0, CvMayaIsNodeName(bad)) << bad;
}

TEST_F(SceneExport, WholeSceneSavedAsCv3AndReadBack) {
    ScratchDir dir;
    SourceFixture("wood_box.mel");
    // Adds a light, a NURBS sphere and a cube whose shape is an intermediate object, which must
    // not appear among the models.
    Mel("shadingNode -asLight pointLight");
    Mel("nurbsSphere -n nurbsSphere1");
    Mel("polyCube -n hidden");
    Mel("setAttr hiddenShape.intermediateObject 1");
    Mel("select woodBox");
    std::string selected = Mel("ls -sl");
    // A whole-scene export ignores the selection but must still leave it unchanged.
    Export(0);
    EXPECT_EQ(selected, Mel("ls -sl"));

    int cameras = 0, lights = 0;
    std::vector<std::string> models;
    for (int i = 0; i < scene_->GetActorCount(); ++i) {
        CvActor* a = scene_->GetActor(i);
        cameras += a->GetType() == kCvActorCamera;
        lights += a->GetType() == kCvActorLight;
        if (a->GetType() == kCvActorModel)
            models.push_back(a->GetModel()->GetASCIIName().Text());
    }
    // Four cameras are expected, matching Maya's default persp, top, front and side.
    EXPECT_EQ(4, cameras);
    EXPECT_EQ(1, lights);
    EXPECT_EQ((std::vector<std::string>{"woodBoxShape", "nurbsSphere1"}), models);
    UIString images;
    scene_->GetNativeImageDirectory(images);
    EXPECT_EQ(SourceImages(), images.Text());
    EXPECT_STREQ("mb", scene_->GetNativeFileType());
    EXPECT_STREQ("ExporterMaya", scene_->GetNativeApplication());

    // The CV3 format is registered before saving so SceneIOSave can find it by its "CV3" name.
    ASSERT_EQ(1, RegisterSceneCV3());
    UIString path = UIString::FromText(dir.File("scene.cv3").c_str());
    ASSERT_EQ(1, SceneIOSave(scene_.get(), path, "CV3", "AbsolutePaths=1", nullptr)) << SceneIOGetLastError();
    CvScene loaded;
    ASSERT_EQ(1, SceneIOLoad(&loaded, path, nullptr, nullptr)) << SceneIOGetLastError();
    // For each model, polygon counts and every corner's U and V must survive the round trip within
    // 1e-6, compared in face order.
    for (const char* name : {"woodBoxShape", "nurbsSphere1"}) {
        SCOPED_TRACE(name);
        CvModel* a = ModelNamed(*scene_, name);
        CvModel* b = ModelNamed(loaded, name);
        ASSERT_NE(nullptr, b);
        ASSERT_EQ(a->GetPolygonCount(), b->GetPolygonCount());
        std::vector<float> uvA, uvB;
        ForEachFace(a, [&](const CvPolygon& f) { for (int i = 0; i < f.GetCornerCount(); ++i) uvA.insert(uvA.end(), {f.U()[i], f.V()[i]}); });
        ForEachFace(b, [&](const CvPolygon& f) { for (int i = 0; i < f.GetCornerCount(); ++i) uvB.insert(uvB.end(), {f.U()[i], f.V()[i]}); });
        ASSERT_EQ(uvA.size(), uvB.size());
        for (size_t i = 0; i < uvA.size(); ++i)
            EXPECT_NEAR(uvA[i], uvB[i], 1e-6);
    }
    Shader* wood = ModelNamed(loaded, "woodBoxShape")->GetShader(0);
    Shader* original = ModelNamed(*scene_, "woodBoxShape")->GetShader(0);
    ASSERT_NE(nullptr, wood);
    const ShaderNode* r1 = original->GetRootNode();
    const ShaderNode* r2 = wood->GetRootNode();
    // Entries are looked up by name in the loaded node, so their order may differ but their number
    // may not.
    ASSERT_EQ(r1->GetCount(), r2->GetCount());
    for (int i = 0; i < r1->GetCount(); ++i) {
        CvString name;
        r1->GetNameAt(i, name);
        SCOPED_TRACE(name.Text());
        const ShaderValue* v1 = r1->GetValueAt(i);
        const ShaderValue* v2 = r2->FindValue(name.Text());
        ASSERT_NE(nullptr, v2);
        ASSERT_EQ(v1->GetType(), v2->GetType());
        // A node reference is compared by file path: the original FileName must equal the loaded
        // BasePathName joined to FileName, with a null base counted as empty.
        if (v1->GetType() == kShaderNodeRef) {
            // The reader may keep the folder apart ("BasePathName") from the file name.
            UIString f1, base, f2;
            v1->GetNodeRef(nullptr)->GetUIString("FileName", f1);
            v2->GetNodeRef(nullptr)->GetUIString("BasePathName", base);
            v2->GetNodeRef(nullptr)->GetUIString("FileName", f2);
            EXPECT_EQ(std::string(f1.Text()), std::string(base.Text() ? base.Text() : "") + f2.Text());
            continue;
        }
        ASSERT_EQ(v1->GetSize(), v2->GetSize());
        // Every other value must match its original byte for byte.
        EXPECT_EQ(0, std::memcmp(v1->GetData(), v2->GetData(), v1->GetSize()));
    }
}

}  // namespace
