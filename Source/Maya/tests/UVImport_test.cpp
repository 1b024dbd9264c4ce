// Received UVs written into selected meshes and subdivision surfaces, the corner keys, and the
// per-patch UVs of CvMapNURBS.
#include "CvMayaUVImport.h"

#include "CvActor.h"
#include "CvMayaExport.h"
#include "CvMayaMapNurbs.h"
#include "CvScene.h"
#include "maya/MDoubleArray.h"
#include "maya/MFloatPointArray.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MFnSubd.h"
#include "maya/MFnSubdNames.h"
#include "hostile_name.h"
#include "maya_fixture.h"
#include "model_edit.h"
#include "printable.h"

#include <random>

namespace {

class UVImport : public MayaAdapterTest {
protected:
    // The box as part two exports it (selected only), to be changed and sent back.
    void ExportSelected() {
        scene_ = std::make_unique<CvScene>();
        // Exports into a fresh scene_ each time, so edits to the model from an earlier round are
        // discarded.
        ASSERT_EQ(1, CvMayaExportScene(scene_.get(), 1, 0, 0));
        ASSERT_NE(nullptr, scene_->GetModel(0));
    }
    CvModel* Model() { return scene_->GetModel(0); }
    // Imports with standard error captured.
    std::string Import() {
        testing::internal::CaptureStderr();
        // CvMayaImportUVs must return 1 even when it refuses a model; the refusal shows only in
        // the returned text.
        EXPECT_EQ(1, CvMayaImportUVs(scene_.get()));
        return testing::internal::GetCapturedStderr();
    }
    // The v of every face corner in the set (sets are leveled, so unused UVs may follow).
    static MFloatArray Vs(const char* set) {
        MFloatArray vs;
        MString name(set);
        MFnMesh mesh(PathNamed("boxShape"));
        for (int f = 0; f < mesh.numPolygons(); ++f)
            for (int c = 0; c < mesh.polygonVertexCount(f); ++c) {
                // v starts at -1, so a corner without a UV in the set shows -1 rather than a
                // plausible value.
                float u = 0, v = -1;
                // getPolygonUV reads from the named set, not from the mesh's current one.
                mesh.getPolygonUV(f, c, u, v, &name);
                vs.append(v);
            }
        return vs;
    }
    std::unique_ptr<CvScene> scene_;
};

TEST_F(UVImport, ReceivedUVsReplaceTheExportedSet) {
    Mel("polyCube -ch false -n box");
    Mel("select box");
    ExportSelected();
    // Every V becomes 0.25; the import writes 1 - v, which is why every v read back is 0.75.
    EditFaces(Model(), [](CvPolygon& f, int) {
        for (int i = 0; i < f.GetCornerCount(); ++i)
            f.V()[i] = 0.25f;
    });
    mayahost::ClearCommandLog();
    std::string err = Import();
    MFloatArray v = Vs("map1");
    ASSERT_GT(v.length(), 0u);
    for (unsigned i = 0; i < v.length(); ++i)
        EXPECT_FLOAT_EQ(0.75f, v[i]);
    // Each line is searched from where the previous one was found, so the lines must appear in
    // this order; a missing line leaves the position as it was.
    size_t at = 0;
    for (const char* line : {"Checking model: boxShape\n", "Updating UVs for: boxShape\n", "Importing UVSets for |box|boxShape\n",
                             "Importing UVSet map1\n", "Finished Importing UV's\n"}) {
        size_t found = err.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << " in\n" << err;
        at = found == std::string::npos ? at : found;
    }
    // The wait cursor is turned on first and off last, so it is not left on after the import.
    const auto& log = mayahost::CommandLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("waitCursor -state on;", log.front().text);
    EXPECT_EQ("waitCursor -state off;", log.back().text);
    EXPECT_FALSE(mayahost::WaitCursorOn());
}

TEST_F(UVImport, TheExportedSetIsTheOneWritten) {
    Mel("polyCube -ch false -n box");
    // The copy named flat is made current before the export, so flat is the set the export reads
    // and the import writes.
    Mel("polyUVSet -copy -uvSet map1 -newUVSet flat box");
    Mel("polyUVSet -currentUVSet -uvSet flat box");
    Mel("select box");
    ExportSelected();
    MFloatArray before = Vs("map1");
    EditFaces(Model(), [](CvPolygon& f, int) {
        for (int i = 0; i < f.GetCornerCount(); ++i)
            f.V()[i] = 0.25f;
    });
    Import();
    // map1 keeps the values it had, and only flat gets 1 - 0.25 = 0.75.
    EXPECT_EQ(before.items(), Vs("map1").items());
    MFloatArray flat = Vs("flat");
    for (float v : flat.items())
        EXPECT_FLOAT_EQ(0.75f, v);
}

TEST_F(UVImport, RefusalsLeaveTheUVsAsTheyWere) {
    const struct {
        const char* what;
        const char* scene;      // made and selected before the export
        const char* afterwards;  // run before the import
        int faces;               // faces sent back
        const char* line;
    } kCases[] = {
        {"construction history", "polyCube -n box", "select box", 6,
         "boxShape has something connected to its .inMesh attribute, try deleting your construction history for this model.\n"},
        {"nothing selected", "polyCube -ch false -n box", "select -cl", 6,
         "Skipping model boxShape because it was not selected in Maya\n"},
        {"face count changed", "polyCube -ch false -n box", "select box", 5, "|box|boxShape has 6 polygons but 5 faces"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new scene, so the box of one case does not carry into the next.
        mayahost::NewScene();
        Mel(c.scene);
        // The box is selected for the export whatever the case; afterwards runs before the import
        // and can clear that selection.
        Mel("select box");
        ExportSelected();
        // The model sent back: the first faces of the export, with new UVs.
        std::vector<FaceSpec> faces;
        CvPolygon f;
        // The first c.faces faces of the export are copied with their positions and u values and a
        // v of 0.25; five of six faces makes the face-count case.
        for (int i = 0; i < c.faces; ++i) {
            ASSERT_TRUE(Model()->GetPart(0)->GetPolygon(i, &f));
            FaceSpec spec;
            for (int k = 0; k < f.GetCornerCount(); ++k) {
                spec.corners.push_back(f.Positions()[k]);
                spec.uvs.push_back({f.U()[k], 0.25f});
            }
            faces.push_back(spec);
        }
        // The rebuilt model, named boxShape, replaces the exported scene as what is sent back.
        scene_ = SceneOf(ModelOf("boxShape", faces));
        Mel(c.afterwards);
        MFloatArray before = Vs("map1");
        std::string err = Import();
        EXPECT_NE(std::string::npos, err.find(c.line)) << err;
        EXPECT_EQ(std::string::npos, err.find("Updating UVs for")) << err;  // said only of what is updated
        EXPECT_EQ(before.items(), Vs("map1").items());
    }
}

// The received scene names its models and their UV sets as the peer likes: a model name that is no
// node name is refused in one line, and every line that carries either name shows it escaped, on
// that line, with nothing for the terminal to act on. The selected node keeps its UVs.
TEST_F(UVImport, NamesAHostilePeerGaveAreShownEscaped) {
    Mel("polyCube -ch false -n box");
    Mel("select box");
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        // A fresh export each round, whose model is then given the hostile name.
        ExportSelected();
        Model()->GetASCIIName().SetText(h.name.c_str());
        EditFaces(Model(), [](CvPolygon& f, int) {
            for (int i = 0; i < f.GetCornerCount(); ++i)
                f.V()[i] = 0.25f;
        });
        const MFloatArray before = Vs("map1");
        const std::string err = Import();
        const std::string shown = printable::Line(h.name, printable::Quotes::kEscaped);
        EXPECT_NE(std::string::npos, err.find("Checking model: " + shown + "\n")) << err;
        EXPECT_NE(std::string::npos, err.find("Skipping model \"" + shown + "\": the name is not a node name\n")) << err;
        EXPECT_EQ("", ForgedLineIn(err));
        EXPECT_EQ(before.items(), Vs("map1").items());

        // With the name restored the model is taken, and the UV set name carries the hostile text
        // instead; that line prints it through printable::Line with its default quoting.
        Model()->GetASCIIName().SetText("boxShape");
        Model()->GetUVSetName().SetText(h.name.c_str());
        const std::string setErr = Import();
        EXPECT_NE(std::string::npos, setErr.find("Importing UVSet " + printable::Line(h.name) + "\n")) << setErr;
        EXPECT_EQ("", ForgedLineIn(setErr));
    }
}

// Models of surfaces carry the transform's name and the faces of the mesh the surface was turned
// into, which have no place on the surface: the update refuses them in one line and says nothing
// of updating them, and the surface keeps its UVs.
TEST_F(UVImport, SurfacesRefuseTheFacesTheirExportSent) {
    const struct {
        const char* what;
        const char* make;
        const char* name;
        const char* refusal;  // the line up to the numbers
    } kCases[] = {
        {"subdivision surface", "polyCube -ch false -n cage; polyToSubd -n subby cage; delete cage", "subby",
         "UVs for subdivision surface subby not applied: 96 faces for 6 base faces\n"},
        {"NURBS sphere", "nurbsSphere -n ball", "ball", "UVs for NURBS surface ball not applied: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        mayahost::NewScene();
        Mel(c.make);
        Mel(std::string("select ") + c.name);
        ExportSelected();
        EXPECT_STREQ(c.name, Model()->GetASCIIName().Text());
        const std::vector<double> before = SurfaceUVs(c.name);
        // Shifting every u by 0.25 makes sure an applied update would change the surface.
        EditFaces(Model(), [](CvPolygon& f, int) {
            for (int i = 0; i < f.GetCornerCount(); ++i)
                f.U()[i] += 0.25f;
        });
        const std::string err = Import();
        EXPECT_NE(std::string::npos, err.find(c.refusal)) << err;
        size_t refusals = 0;
        // Counts each "not applied" in the text; exactly one refusal per surface is allowed.
        for (size_t at = err.find("not applied"); at != std::string::npos; at = err.find("not applied", at + 1))
            ++refusals;
        EXPECT_EQ(1u, refusals) << err;
        EXPECT_EQ(std::string::npos, err.find("Updating UVs for")) << err;
        EXPECT_EQ(before, SurfaceUVs(c.name));
    }
}

// A model of one face per base face, named after the transform as the export names it, maps onto
// the base faces in order.
TEST_F(UVImport, SubdivisionSurfaceTakesOneFacePerBaseFace) {
    Mel("polyCube -ch false -n cage; polyToSubd -n subby cage; delete cage");
    std::vector<FaceSpec> faces;
    // Six quads in the order of the base faces, each with its own UV square shifted 0.1 along u;
    // all share the same positions, so only their order ties them to base faces.
    for (int f = 0; f < 6; ++f)
        faces.push_back({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                         {{0.1f * f, 0.25f}, {0.1f * f + 0.05f, 0.25f}, {0.1f * f + 0.05f, 0.5f}, {0.1f * f, 0.5f}}});
    scene_ = SceneOf(ModelOf("subby", faces));
    Mel("select subby");
    EXPECT_NE(std::string::npos, Import().find("Updating UVs for: subby\n"));
    MFnSubd subd(MFnDagNode(PathNamed("subby")).child(0));
    for (int f = 0; f < 6; ++f) {
        MUint64 id = 0;
        // The id of base face f, whose four corner UVs are read back.
        MFnSubdNames::toMUint64(id, f, 0, 0, 0, 0);
        MDoubleArray u, v;
        ASSERT_TRUE(subd.polygonGetVertexUVs(id, u, v));
        ASSERT_EQ(4u, u.length());
        EXPECT_NEAR(0.1 * f, u[0], 1e-6);
        // v 0.25 at corner 0 comes back as 1 - 0.25 = 0.75, and corner 2's 0.5 stays 0.5.
        EXPECT_NEAR(0.75, v[0], 1e-6);
        EXPECT_NEAR(0.5, v[2], 1e-6);
    }
}

TEST_F(UVImport, SetsAreLeveledToTheLargest) {
    MFloatPointArray points;
    for (auto p : {MFloatPoint(0, 0, 0), MFloatPoint(1, 0, 0), MFloatPoint(1, 1, 0), MFloatPoint(0, 1, 0)})
        points.append(p);
    MIntArray counts, connects;
    // Two triangles over the four points: 0, 1, 2 and 0, 2, 3.
    counts.items() = {3, 3};
    connects.items() = {0, 1, 2, 0, 2, 3};
    MFnMesh mesh;
    mesh.create(4, 2, points, counts, connects);
    MString first("map1"), second("second");
    ASSERT_TRUE(mesh.createUVSet(second));
    // map1 starts with 100 UVs and second with 40, all at 0.5.
    ASSERT_TRUE(mesh.setUVs(MFloatArray(100, 0.5f), MFloatArray(100, 0.5f), &first));
    ASSERT_TRUE(mesh.setUVs(MFloatArray(40, 0.5f), MFloatArray(40, 0.5f), &second));
    MDagPath path;
    mesh.getPath(path);
    MIntArray ids;
    // The last corner uses id 119, so map1 must grow to 120 UVs, and second is grown to the same
    // count.
    ids.items() = {0, 1, 2, 0, 2, 119};
    ASSERT_TRUE(CvMayaUpdateMeshUVs(counts, ids, MFloatArray(120, 0.25f), MFloatArray(120, 0.25f), first, path));
    EXPECT_EQ(120, mesh.numUVs(first));
    EXPECT_EQ(120, mesh.numUVs(second));
    float u = -1, v = -1;
    // second keeps its 0.5 up to index 39; the entries added from 40 to 119 are zeros.
    mesh.getUV(39, u, v, &second);
    EXPECT_EQ(0.5f, u);
    mesh.getUV(40, u, v, &second);
    EXPECT_EQ(0.0f, u);
    mesh.getUV(119, u, v, &second);
    EXPECT_EQ(0.0f, v);
}

// ---- corner keys -----------------------------------------------------------------------------

TEST(MayaCornerKeys, SharedCornersShareUVsAndSeamsSplitThem) {
    const CvVector3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
    const struct {
        const char* what;
        std::vector<FaceSpec> faces;
        unsigned uvs;
    } kCases[] = {
        {"shared edge", {{{a, b, c}, {{0, 0}, {1, 0}, {1, 1}}}, {{a, c, d}, {{0, 0}, {1, 1}, {0, 1}}}}, 4},
        {"seam along the edge", {{{a, b, c}, {{0, 0}, {1, 0}, {1, 1}}}, {{a, c, d}, {{0.5f, 0}, {0.6f, 1}, {0, 1}}}}, 6},
        {"minus zero is zero", {{{a, b, c}, {{0, 0}, {1, 0}, {1, 1}}}, {{a, c, d}, {{-0.0f, -0.0f}, {1, 1}, {0, 1}}}}, 4},
    };
    // Both triangles hold a and c; a corner with the same position and UV shares one UV, so the
    // shared edge gives 4, different UVs along the seam give 6, and -0.0 matching 0 keeps 4.
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        auto model = ModelOf("m", k.faces);
        MIntArray counts, indices;
        MFloatArray u, v;
        CvMayaBuildUVArrays(model.get(), counts, indices, u, v);
        EXPECT_EQ(k.uvs, u.length());
        EXPECT_EQ((std::vector<int>{3, 3}), counts.items());
    }
}

TEST(MayaCornerKeys, HashedKeysGiveTheIndicesOfTheLinearRule) {
    // A grid of quads whose UVs break along random seams, with faces in a shuffled order.
    std::mt19937 random(7);
    std::vector<FaceSpec> faces;
    const int n = 24;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // About one face in four shifts its UVs by 0.5 along u, which splits the corners it
            // shares with its neighbours.
            float shift = random() % 4 == 0 ? 0.5f : 0.0f;
            FaceSpec f;
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                f.corners.push_back({static_cast<float>(x + dx), static_cast<float>(y + dy), 0.0f});
                f.uvs.push_back({(x + dx) / float(n) + shift, (y + dy) / float(n)});
            }
            faces.push_back(f);
        }
    // Shuffling puts faces in an order unrelated to the grid, so equal keys are met far apart.
    std::shuffle(faces.begin(), faces.end(), random);
    auto model = ModelOf("grid", faces);
    MIntArray counts, indices;
    MFloatArray u, v;
    CvMayaBuildUVArrays(model.get(), counts, indices, u, v);

    std::vector<float> keys;
    std::vector<int> linear;
    // The linear rule: CvMayaDedupUV gives the index of a matching five-float key among those so
    // far, or a negative value, and unseen keys are appended in face-corner order.
    for (const FaceSpec& f : faces)
        for (size_t i = 0; i < f.corners.size(); ++i) {
            float key[5] = {f.corners[i].x, f.corners[i].y, f.corners[i].z, f.uvs[i].first, f.uvs[i].second};
            if (CvMayaDedupUV(key, keys.data(), static_cast<int>(keys.size() / 5)) < 0)
                keys.insert(keys.end(), key, key + 5);
        }
    // A second pass looks every corner up in the finished table, giving the index the linear rule
    // assigns to each corner.
    for (const FaceSpec& f : faces)
        for (size_t i = 0; i < f.corners.size(); ++i) {
            float key[5] = {f.corners[i].x, f.corners[i].y, f.corners[i].z, f.uvs[i].first, f.uvs[i].second};
            linear.push_back(CvMayaDedupUV(key, keys.data(), static_cast<int>(keys.size() / 5)));
        }
    EXPECT_EQ(keys.size() / 5, u.length());
    // The hashed build must number UVs in the same first-seen order as the linear table and give
    // every corner the same index.
    EXPECT_EQ(linear, indices.items());
    // A 24 by 24 grid of quads has 25 × 25 = 625 positions, so more UVs than that means some
    // positions got more than one UV.
    EXPECT_GT(u.length(), static_cast<unsigned>((n + 1) * (n + 1)));  // the seams split corners
}

TEST(MayaCornerKeys, NaNMatchesNothing) {
    float nan = std::nanf("");
    float key[5] = {nan, 0, 0, 0, 0};
    CvMayaCornerKeys keys;
    // NaN equals nothing, not even itself, so the same key is added again each time: index 0, then
    // 1.
    EXPECT_EQ(0, keys.FindOrAdd(key));
    EXPECT_EQ(1, keys.FindOrAdd(key));
    EXPECT_EQ(-1, CvMayaDedupUV(key, keys.Keys(), keys.Count()));
}

// ---- CvMapNURBS ------------------------------------------------------------------------------

class MapNurbs : public MayaAdapterTest {
protected:
    static void Run() {
        // The command is run directly with no arguments, so it acts on the current selection.
        CvMapNURBSCmd command;
        EXPECT_TRUE(command.doIt(MArgList()));
    }
};

TEST_F(MapNurbs, OneUVPerPatchCornerOnAnEvenGrid) {
    // 4 by 2 patches give a 5 × 3 grid of 15 UV corners.
    Mel("nurbsPlane -n plane -u 4 -v 2");
    Mel("select plane");
    Run();
    MFnNurbsSurface surface(PathNamed("plane"));
    ASSERT_EQ(15, surface.numUVs());
    // UVs are numbered row by row: id % 5 is the column and id / 5 the row, so id 7 sits at u =
    // 0.5, v = 0.5.
    for (int id = 0; id < 15; ++id) {
        double u = -1, v = -1;
        surface.getUV(id, u, v);
        EXPECT_NEAR(0.25 * (id % 5), u, 1e-6) << id;
        EXPECT_NEAR(0.5 * (id / 5), v, 1e-6) << id;
    }
    std::vector<int> first;
    for (int corner = 0; corner < 4; ++corner) {
        int id = -1;
        ASSERT_TRUE(surface.getPatchUVid(0, corner, id));
        first.push_back(id);
    }
    // Patch 0's corners go round its square: 0 and 1 on the first row, then 6 and 5 above them.
    EXPECT_EQ((std::vector<int>{0, 1, 6, 5}), first);
    int id = -1;
    // Patch 7, the last of the eight, also has corner ids.
    EXPECT_TRUE(surface.getPatchUVid(7, 0, id));
}

TEST_F(MapNurbs, SelectedSurfacesShareTheSquareAlongU) {
    Mel("nurbsPlane -n left -u 1 -v 1");
    Mel("nurbsPlane -n right -u 1 -v 1");
    // With right selected first, the 0 to 1 range along u is split in selection order: right takes
    // 0 to 0.5 and left 0.5 to 1.
    Mel("select right left");
    Run();
    const struct {
        const char* name;
        double from, to;
    } kStrips[] = {{"right", 0.0, 0.5}, {"left", 0.5, 1.0}};
    for (const auto& s : kStrips) {
        SCOPED_TRACE(s.name);
        MFnNurbsSurface surface(PathNamed(s.name));
        double u = -1, v = -1;
        // On a single patch UV 0 is the low corner and UV 3 the far one, giving each strip's two
        // ends along u.
        surface.getUV(0, u, v);
        EXPECT_NEAR(s.from, u, 1e-6);
        surface.getUV(3, u, v);
        EXPECT_NEAR(s.to, u, 1e-6);
    }
}

TEST_F(MapNurbs, NothingSelectedChangesNothing) {
    Mel("nurbsPlane -n plane -u 2 -v 2");
    int before = MFnNurbsSurface(PathNamed("plane")).numUVs();
    Mel("select -cl");
    Run();
    EXPECT_EQ(before, MFnNurbsSurface(PathNamed("plane")).numUVs());
}

}  // namespace
