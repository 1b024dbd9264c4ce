/*
 * Exercises mesh editing on small hand-built meshes. It covers Optimize in the modes the test
 * names tie to welding points, dropping unused vertices and collapsing uniform materials, flags
 * and sizes, plus double-siding, flipping, copying, corner lists, polylines, subdivision and
 * scene-level splits. Fill writes points and face lists through the public count and list calls,
 * and FaceOf reads one face back from any list array by id, so expectations compare plain index
 * vectors. MeshEdit gives each test one standalone mesh, while MeshSplit gives a scene so that
 * split results appear as child meshes that ChildrenOf collects. Both fixtures clear the message
 * log on teardown.
 */
#include "ox_mesh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_material.h"
#include "ox_message.h"
#include "ox_scene.h"
#include "scene_doubles.h"

namespace {

using Faces = std::vector<std::vector<int>>;

// Corners 0 to 3 lie on z = 0 and corners 4 to 7 repeat them on z = 1, so corner i + 4 sits
// directly above corner i.
const ox_VECTOR kCubePoints[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Six quads over kCubePoints, one per cube side; every cube edge belongs to exactly two of them
// and each corner to three, which is why the unwelded cube below holds 24 points.
const Faces kCubeQuads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

// Sets the vertex count before the faces so indices have points to name. A size of 2 or less asks
// for per-face sizes, so each face is sized before its list is fetched. A larger size is uniform,
// and every face in faces must then have exactly that many entries, since the loop writes
// faces[f].size() values into a list of that length. ASSERT failures here return from Fill only,
// and the calling test runs on.
void Fill(ox_MESH* mesh, const std::vector<ox_VECTOR>& points, const Faces& faces, int size) {
    ASSERT_EQ(mesh->SetVertexCount(static_cast<int>(points.size()), 0), 1);
    for (size_t i = 0; i < points.size(); ++i)
        mesh->vertices[i] = points[i];
    ASSERT_EQ(mesh->SetFaceCount(static_cast<int>(faces.size()), size, 0), 1);
    for (size_t f = 0; f < faces.size(); ++f) {
        if (size <= 2) {
            ASSERT_EQ(mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())), 1);
        }
        // GetFaceList hands back the slot holding the face's list pointer, so writes go through
        // (*list)[k] into the mesh's own storage.
        int32_t** list = mesh->GetFaceList(static_cast<int>(f), kOxArrFaces);
        ASSERT_NE(list, nullptr);
        for (size_t k = 0; k < faces[f].size(); ++k)
            (*list)[k] = faces[f][k];
    }
}

// Works for any list array (faces, texture, normal or colour faces) by looking up its descriptor
// and reading ListLength entries from the face's list. Precondition: an array with arrayId exists
// and face is below its count.
std::vector<int> FaceOf(ox_MESH* mesh, int face, int arrayId = kOxArrFaces) {
    ox_ARRAYDESC* d = mesh->FindArray(arrayId);
    auto** lists = static_cast<int32_t**>(d->data);
    return std::vector<int>(lists[face], lists[face] + mesh->ListLength(*d, face));
}

// The cube stored with three vertices per corner, one per face using it.
std::vector<ox_VECTOR> UnweldedCube(Faces* faces) {
    // Each quad takes four fresh consecutive indices, so face f uses vertices 4f to 4f + 3, and
    // the result has 24 points in which every cube corner appears three times. For example, vertex
    // 8 is the first corner of face 2, cube corner 0, equal to vertex 0.
    std::vector<ox_VECTOR> points;
    for (const auto& q : kCubeQuads) {
        std::vector<int> face;
        for (int v : q) {
            face.push_back(static_cast<int>(points.size()));
            points.push_back(kCubePoints[v]);
        }
        faces->push_back(face);
    }
    return points;
}

// Fixture for single-mesh edits: SetUp makes a standalone mesh with no owner, and TearDown
// releases it and empties the message log, so each test sees only its own messages.
class MeshEdit : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        mesh_ = ox_MESH::Create(nullptr, nullptr);
        ASSERT_NE(mesh_, nullptr);
    }
    void TearDown() override {
        if (mesh_)
            mesh_->Release();
        OxClearMessageLog();
    }
    // A plain array of one int32 per vertex that follows the vertex count.
    int32_t* AddVertexFollower() {
        // The array's count source is the vertex array, so its length follows the vertex count
        // through every resize and compaction; tests find it again with FindArray(23). Returns
        // null if AddArray refuses the descriptor.
        ox_ARRAYDESC d{};
        d.id = 23;
        d.countSourceId = kOxArrVertices;
        d.elementSize = sizeof(int32_t);
        ox_ARRAYDESC* added = mesh_->AddArray(&d, 1);
        return added ? static_cast<int32_t*>(added->data) : nullptr;
    }
    ox_MESH* mesh_ = nullptr;
};

// Builds the 24-point cube, mirrors its face lists into texture faces, tags each vertex with 100 +
// index in a follower, and keeps an own-count index array naming vertices 23 and 8. Welding must
// keep every face's positions, compact the follower and renumber the index array.
TEST_F(MeshEdit, MergeEqualPointsWeldsACubeAndCompactsFollowers) {
    Faces faces;
    std::vector<ox_VECTOR> points = UnweldedCube(&faces);
    Fill(mesh_, points, faces, 4);
    ASSERT_EQ(mesh_->TexFacesFromFaces(), 1);  // a list array over the vertices' own indices
    int32_t* follower = AddVertexFollower();
    ASSERT_NE(follower, nullptr);
    // 24 is the unwelded vertex count: six quads times four corners.
    for (int i = 0; i < 24; ++i)
        follower[i] = 100 + i;
    // A plain index array naming vertices is renumbered too.
    ox_ARRAYDESC pick{};
    // An own count of 2 keeps this array independent of the vertex count, while the indices flag
    // with vertices as target makes its entries vertex numbers that a weld must rewrite.
    pick.id = 0x8001;
    pick.flags = kOxArrayOwnCount | kOxArrayIndices;
    pick.targetId = kOxArrVertices;
    pick.elementSize = sizeof(int32_t);
    pick.count = 2;
    auto* chosen = static_cast<int32_t*>(mesh_->AddArray(&pick, 0)->data);
    chosen[0] = 23;
    chosen[1] = 8;

    EXPECT_EQ(mesh_->Optimize(0), 1);
    // Of 24 points only the 8 distinct cube corners survive, and the follower shrinks with them
    // because its count follows the vertex count.
    ASSERT_EQ(mesh_->vertexCount, 8);
    EXPECT_EQ(mesh_->GetArrayCountById(23), 8);
    // Indices change, so faces are compared by position: each corner must still sit at the cube
    // point its quad named.
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            const ox_VECTOR& p = mesh_->vertices[FaceOf(mesh_, f)[static_cast<size_t>(k)]];
            const ox_VECTOR& want = kCubePoints[kCubeQuads[static_cast<size_t>(f)][static_cast<size_t>(k)]];
            EXPECT_TRUE(p.x == want.x && p.y == want.y && p.z == want.z) << "face " << f << " corner " << k;
        }
    // Each kept vertex carries the follower entry of its first occurrence.
    const int32_t* kept = static_cast<int32_t*>(mesh_->FindArray(23)->data);
    // Vertex 0 is the first copy of cube corner 0, and vertex 1 the first copy of corner 3 (second
    // entry of face 0), so both keep their own entries, 100 and 101.
    EXPECT_EQ(kept[0], 100);
    EXPECT_EQ(kept[1], 101);
    // Vertex 23 was the last corner of face 5, cube corner 3; its new index must name a vertex at
    // that same position.
    EXPECT_EQ(mesh_->vertices[chosen[0]].x, points[23].x);
    EXPECT_EQ(mesh_->vertices[chosen[0]].z, points[23].z);
    EXPECT_EQ(chosen[1], 0);  // vertex 8 equals vertex 0
    // Texture faces still name texture coordinates, not the merged vertices.
    EXPECT_EQ(FaceOf(mesh_, 5, kOxArrTexFaces), (std::vector<int>{20, 21, 22, 23}));
    // CheckArrays logs any out-of-range index, so an empty log confirms that every renumbered
    // array stays within the new counts.
    mesh_->CheckArrays();
    EXPECT_TRUE(oxtest::LoggedTexts().empty());
}

// Three points, the first two equal, and face 1 naming vertex 7 of 3. Welding maps 1 to 0 and 2 to
// 1, and the bad index becomes 0, so {2, 1, 7} turns into {1, 0, 0}. One message names the object
// and the face.
TEST_F(MeshEdit, MergeLogsAndZeroesABadIndex) {
    Fill(mesh_, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}, {2, 1, 7}}, 3);
    // The name set here appears in the logged message.
    mesh_->SetName("broken");
    EXPECT_EQ(mesh_->Optimize(0), 1);
    EXPECT_EQ(FaceOf(mesh_, 1), (std::vector<int>{1, 0, 0}));
    const std::vector<std::u16string> texts = oxtest::LoggedTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], u"Invalid point index in object broken, face 1");
}

// Vertex 1 at (9, 9, 9) is used by no face. Mode 1 drops it and lowers every later index by one,
// so {0, 2, 3} becomes {0, 1, 2}, and the follower loses entry 1, leaving {0, 2, 3}. The expected
// return value is 0 even though a vertex goes.
TEST_F(MeshEdit, RemoveUnusedDropsAVertexAndLowersLaterIndices) {
    Fill(mesh_, {{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {3, 2, 0}}, 3);
    int32_t* follower = AddVertexFollower();
    for (int i = 0; i < 4; ++i)
        follower[i] = i;
    EXPECT_EQ(mesh_->Optimize(1), 0);
    ASSERT_EQ(mesh_->vertexCount, 3);
    EXPECT_EQ(FaceOf(mesh_, 0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(FaceOf(mesh_, 1), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(mesh_->vertices[1].x, 1.0f);
    const int32_t* kept = static_cast<int32_t*>(mesh_->FindArray(23)->data);
    EXPECT_EQ((std::vector<int>(kept, kept + 3)), (std::vector<int>{0, 2, 3}));
}

// Mode 2 collapses per-face materials and mode 3 per-face flags. When every entry is equal, the
// array is removed, its value (red or 0x805) becomes the mesh-wide default and the result is 1. A
// single differing entry keeps the array and returns 0.
TEST_F(MeshEdit, CollapsingUniformArrays) {
    // Placeholder pointers whose values match the integers in the table, so red equals 0x20000 and
    // blue 0x30000.
    auto* red = reinterpret_cast<MATERIAL3D*>(0x20000);
    auto* blue = reinterpret_cast<MATERIAL3D*>(0x30000);
    const struct {
        const char* what;
        int kind;
        std::vector<uintptr_t> materials;
        std::vector<uint32_t> flags;
        int result;
        bool arrayLeft;
    } kCases[] = {
        {"one material", 2, {0x20000, 0x20000, 0x20000}, {}, 1, false},
        {"two materials", 2, {0x20000, 0x30000, 0x20000}, {}, 0, true},
        {"equal flags", 3, {}, {0x805, 0x805, 0x805}, 1, false},
        {"different flags", 3, {}, {0x805, 0x5, 0x805}, 0, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // mesh_ is reused by every case, so arrays are freed and the mesh material and default
        // flags are reset to values (blue, 7) that differ from any collapsed result.
        mesh_->FreeArrays();
        mesh_->material = blue;
        mesh_->defaultFaceFlags = 7;
        Fill(mesh_, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}}, 3);
        // kind selects both the Optimize mode and the array that must be gone or left.
        const int id = c.kind == 2 ? kOxArrFaceMaterials : kOxArrFaceFlags;
        if (c.kind == 2) {
            ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
            std::copy(c.materials.begin(), c.materials.end(), mesh_->faceMaterials);
        } else {
            ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
            std::copy(c.flags.begin(), c.flags.end(), mesh_->faceFlags);
        }
        EXPECT_EQ(mesh_->Optimize(c.kind), c.result);
        EXPECT_EQ(mesh_->FindArray(id) != nullptr, c.arrayLeft);
        // Only a successful collapse moves the common value onto the mesh.
        if (c.result && c.kind == 2) {
            EXPECT_EQ(mesh_->material, red);
        }
        if (c.result && c.kind == 3) {
            EXPECT_EQ(mesh_->defaultFaceFlags, 0x805u);
        }
    }
}

// Per-face sizes that are all 4 collapse into a uniform faceSize under mode 1204, dropping the
// sizes array while texture faces keep their lists. A mix of 3 and 4 leaves the sizes array and
// returns 0.
TEST_F(MeshEdit, EqualFaceSizesBecomeUniform) {
    Fill(mesh_, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {kCubeQuads[0], kCubeQuads[1], kCubeQuads[2]}, 0);
    // Fill with size 0 stores per-face sizes, which faceSize reports as -1.
    ASSERT_EQ(mesh_->faceSize, -1);
    ASSERT_EQ(mesh_->TexFacesFromFaces(), 1);
    EXPECT_EQ(mesh_->Optimize(1204), 1);
    EXPECT_EQ(mesh_->faceSize, 4);
    EXPECT_EQ(mesh_->FindArray(kOxArrFaceSizes), nullptr);
    EXPECT_EQ(mesh_->FaceLength(2), 4);
    EXPECT_EQ(FaceOf(mesh_, 2, kOxArrTexFaces), kCubeQuads[2]);
    // Later size changes keep every list in step.
    ASSERT_EQ(mesh_->SetFaceCount(4, 4, 1), 1);
    EXPECT_EQ(mesh_->ListLength(*mesh_->FindArray(kOxArrTexFaces), 3), 4);

    // FreeArrays empties the mesh so the second build starts again with per-face sizes.
    mesh_->FreeArrays();
    Fill(mesh_, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2}, {0, 1, 2, 3}}, 0);
    EXPECT_EQ(mesh_->Optimize(1204), 0);
    EXPECT_NE(mesh_->FindArray(kOxArrFaceSizes), nullptr);
}

// Face 1, flagged 0x200, gets no twin; faces 0, 2 and 3 get twins appended as faces 4, 5 and 6 in
// that order, giving 7 faces. Each twin lists its source's corners in reverse and copies its
// material. The flags change as the table shows: 0x1 becomes 0x2, 0x103 becomes 0x3 and 0x804
// stays.
TEST_F(MeshEdit, DoubleSidedTwinsSkipHolesAndSwapEdgeFlags) {
    Fill(mesh_, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}, {2, 1, 3}, {0, 1, 3}}, 3);
    ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
    const uint32_t flags[4] = {0x1, 0x200, 0x3 | 0x100, 0x4 | 0x800};
    std::copy(flags, flags + 4, mesh_->faceFlags);
    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    for (int f = 0; f < 4; ++f)
        mesh_->faceMaterials[f] = 0x10000u * static_cast<uintptr_t>(f + 1);

    mesh_->MakeDoubleSided();
    ASSERT_EQ(mesh_->faceCount, 7);
    const struct { int twin, source; uint32_t flags; } kTwins[] = {{4, 0, 0x2}, {5, 2, 0x3}, {6, 3, 0x804}};
    for (const auto& t : kTwins) {
        SCOPED_TRACE(t.twin);
        std::vector<int> reversed = FaceOf(mesh_, t.source);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(FaceOf(mesh_, t.twin), reversed);
        EXPECT_EQ(mesh_->faceFlags[t.twin], t.flags);
        EXPECT_EQ(mesh_->faceMaterials[t.twin], mesh_->faceMaterials[t.source]);
    }
}

// A triangle and a quad with per-face sizes: their twins 2 and 3 keep lengths 3 and 4, and the
// texture faces are reversed along with the faces.
TEST_F(MeshEdit, DoubleSidedKeepsPerFaceSizes) {
    Fill(mesh_, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2}, {4, 5, 6, 7}}, 0);
    ASSERT_EQ(mesh_->TexFacesFromFaces(), 1);
    mesh_->MakeDoubleSided();
    ASSERT_EQ(mesh_->faceCount, 4);
    EXPECT_EQ(FaceOf(mesh_, 3), (std::vector<int>{7, 6, 5, 4}));
    EXPECT_EQ(FaceOf(mesh_, 2, kOxArrTexFaces), (std::vector<int>{2, 1, 0}));
}

// Flipping reverses every corner list of each face, normal faces included, and turns flags 0x107
// into 0x7.
TEST_F(MeshEdit, FlipReversesEveryCornerListAndDropsContourBlocks) {
    Fill(mesh_, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2, 3}, {4, 5, 6}}, 0);
    ASSERT_EQ(mesh_->NormalFacesFromFaces(), 1);
    ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
    mesh_->faceFlags[0] = 0x107;
    EXPECT_EQ(mesh_->FlipFaces(), 1);
    EXPECT_EQ(FaceOf(mesh_, 0), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(FaceOf(mesh_, 1, kOxArrNormalFaces), (std::vector<int>{6, 5, 4}));
    EXPECT_EQ(mesh_->faceFlags[0], 0x7u);

    // After FreeArrays there are no faces, so FlipFaces reports 0.
    mesh_->FreeArrays();
    EXPECT_EQ(mesh_->FlipFaces(), 0);
}

// CopyTo gives the copy flags 0x7 where the source had 0x107, with face lists unchanged and the
// source's flags untouched.
TEST_F(MeshEdit, ACopyDropsTheContourBlockItsListsDoNotCarry) {
    Fill(mesh_, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2, 3}, {4, 5, 6}}, 0);
    ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
    mesh_->faceFlags[0] = 0x107;
    ox_MESH* copy = ox_MESH::Create(nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    mesh_->CopyTo(copy);
    ASSERT_NE(copy->faceFlags, nullptr);
    EXPECT_EQ(copy->faceFlags[0], 0x7u);
    EXPECT_EQ(FaceOf(copy, 0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(mesh_->faceFlags[0], 0x107u);
    copy->Release();
}

// Without faces there is nothing to copy and 0 is returned. With faces, one colour per vertex is
// made (8 here, all zero), and the colour faces repeat the face lists.
TEST_F(MeshEdit, CornerListsFromFacesMakeZeroedValues) {
    EXPECT_EQ(mesh_->ColorFacesFromFaces(), 0);
    Fill(mesh_, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2}, {5, 6, 7}}, 3);
    EXPECT_EQ(mesh_->ColorFacesFromFaces(), 1);
    EXPECT_EQ(mesh_->colourCount, 8);
    EXPECT_EQ(mesh_->colours[7].x, 0.0f);
    EXPECT_EQ(FaceOf(mesh_, 1, kOxArrColourFaces), (std::vector<int>{5, 6, 7}));
    mesh_->CheckArrays();
    EXPECT_TRUE(oxtest::LoggedTexts().empty());
}

// Faces 1 and 2 have two points each and become two polylines. Polyline 1 is face 2, {2, 0}, and
// its line material comes from faceMaterials[2]. The faces themselves remain, so faceCount stays
// 3.
TEST_F(MeshEdit, TwoPointFacesBecomePolylines) {
    Fill(mesh_, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {1, 2}, {2, 0}}, 0);
    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    mesh_->faceMaterials[2] = 0x50000;
    EXPECT_EQ(mesh_->FacesToPolylines(), 2);
    ASSERT_EQ(mesh_->polylineCount, 2);
    EXPECT_EQ(mesh_->polylines[1][0], 2);
    EXPECT_EQ(mesh_->polylines[1][1], 0);
    EXPECT_EQ(mesh_->lineMaterials[1], 0x50000u);
    EXPECT_EQ(mesh_->faceCount, 3);
    EXPECT_EQ(mesh_->FacesToPolylines(), 0);  // polylines exist already
}

// Coverage is 0 when no face is flagged, 1 when all are and 2 when only some are; a polyline makes
// it 2 even with every face flagged. In the table the flagged values carry 0x800, and without a
// flags array the default flags decide.
TEST_F(MeshEdit, SubdivisionCoverage) {
    const struct {
        const char* what;
        std::vector<uint32_t> flags;  // empty: the default flags decide
        uint32_t defaults;
        bool polyline;
        int coverage;
    } kCases[] = {
        {"no face flagged", {0x7, 0x7}, 0x7, false, 0},
        {"every face flagged", {0x807, 0x800}, 0x7, false, 1},
        {"some faces flagged", {0x807, 0x7}, 0x7, false, 2},
        {"all flagged with a polyline", {0x807, 0x807}, 0x7, true, 2},
        {"default flags", {}, 0x807, false, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // mesh_ is shared by all cases, so arrays are freed and the default flags set before each
        // build.
        mesh_->FreeArrays();
        mesh_->defaultFaceFlags = c.defaults;
        Fill(mesh_, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}}, 3);
        if (!c.flags.empty()) {
            ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
            std::copy(c.flags.begin(), c.flags.end(), mesh_->faceFlags);
        }
        if (c.polyline) {
            // One polyline of two points.
            ASSERT_EQ(mesh_->SetPolylineCount(1, 2, 0), 1);
        }
        EXPECT_EQ(mesh_->GetSubdivisionCoverage(), c.coverage);
    }
}

// Fixture for edits that make new meshes: they need a scene, so SetUp creates one and each test
// creates its meshes through it. TearDown releases the scene and clears the log.
class MeshSplit : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override {
        if (scene_)
            scene_->Release();
        OxClearMessageLog();
    }
    // Scans every mesh in the scene and keeps those whose parent is parent, in the scene's list
    // order; tests index the result expecting that order.
    std::vector<ox_MESH*> ChildrenOf(ox_NODE* parent) {
        std::vector<ox_MESH*> children;
        for (int i = 0; i < scene_->Meshes()->Count(); ++i) {
            auto* mesh = static_cast<ox_MESH*>(scene_->Meshes()->Get(i));
            if (mesh->Parent() == parent)
                children.push_back(mesh);
        }
        return children;
    }
    // Reads the name into a 64-character buffer and returns it as a string.
    static std::string NameOf(ox_NAMED* node) {
        char name[64] = {};
        node->GetName(name, sizeof name);
        return name;
    }
    ox_SCENE* scene_ = nullptr;
};

// Faces 0 and 2 use wood and face 1 plain, while vertex 3 is used by none. The original is emptied
// and gets one child per material: wood's child keeps vertices 0, 1, 2 and 4 of its two faces, and
// plain's keeps the three of face 1. The unnamed material gives the name sub_01. SplitByMaterial
// is expected to return 0.
TEST_F(MeshSplit, ByMaterialMakesOneNamedChildPerMaterial) {
    ox_MESH* mesh = scene_->CreateMesh();
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {1, 1, 0}}, {{0, 1, 2}, {1, 4, 2}, {2, 4, 0}}, 3);
    MATERIAL3D* wood = scene_->CreateMaterial();
    wood->SetName("wood");
    MATERIAL3D* plain = scene_->CreateMaterial();
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    mesh->faceMaterials[0] = reinterpret_cast<uintptr_t>(wood);
    mesh->faceMaterials[1] = reinterpret_cast<uintptr_t>(plain);
    mesh->faceMaterials[2] = reinterpret_cast<uintptr_t>(wood);

    EXPECT_EQ(mesh->SplitByMaterial(), 0);
    EXPECT_EQ(mesh->faceCount, 0);
    EXPECT_EQ(mesh->vertexCount, 0);
    std::vector<ox_MESH*> parts = ChildrenOf(mesh);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(NameOf(parts[0]), "wood");
    EXPECT_EQ(NameOf(parts[1]), "sub_01");
    EXPECT_EQ(parts[0]->faceCount, 2);
    EXPECT_EQ(parts[0]->vertexCount, 4);  // the unused vertex and the other face's corner go
    EXPECT_EQ(parts[1]->faceCount, 1);
    EXPECT_EQ(parts[1]->vertexCount, 3);
    // The wood child's per-face materials are all wood, so mode 2 collapses them and sets the
    // child's material to wood.
    EXPECT_EQ(parts[0]->Optimize(2), 1);
    EXPECT_EQ(parts[0]->material, wood);
}

// Both faces share the default material, so nothing splits: the faces stay and no child is made.
TEST_F(MeshSplit, ByMaterialLeavesASingleMaterialMeshAlone) {
    ox_MESH* mesh = scene_->CreateMesh();
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}}, 3);
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);  // placeholders: the default material for both
    EXPECT_EQ(mesh->SplitByMaterial(), 0);
    EXPECT_EQ(mesh->faceCount, 2);
    EXPECT_TRUE(ChildrenOf(mesh).empty());
}

// The view's mesh commands: one mesh or every mesh, never one the scene's commands skip.
TEST_F(MeshSplit, ProcessMeshesRunsTheCommandOnTheChosenMeshes) {
    // Command 2 on second reverses only its face. Command 4 with no mesh chosen doubles the face
    // count of every mesh except the one flagged kOxNodeNoSceneCommands.
    ox_MESH* first = scene_->CreateMesh();
    ox_MESH* second = scene_->CreateMesh();
    ox_MESH* skipped = scene_->CreateMesh();
    for (ox_MESH* mesh : {first, second, skipped})
        Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 3);
    skipped->SetFlags(skipped->Flags() | kOxNodeNoSceneCommands);

    scene_->ProcessMeshes(2, second);
    EXPECT_EQ(FaceOf(first, 0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(FaceOf(second, 0), (std::vector<int>{2, 1, 0}));
    scene_->ProcessMeshes(4, nullptr);
    EXPECT_EQ(first->faceCount, 2);
    EXPECT_EQ(second->faceCount, 2);
    EXPECT_EQ(skipped->faceCount, 1);
}

// The faces are flagged 0x807, 0x7, 0x800 (the two-point face) and 0x807, and there is one
// polyline. The split empties the mesh and resets its default flags. The Non subD child gets one
// face and the polyline; the subD child gets the two flagged polygons, with subdivision mode set
// and full coverage.
TEST_F(MeshSplit, SubdivisionSplitsFlaggedFacesFromTheRest) {
    ox_MESH* mesh = scene_->CreateMesh();
    Fill(mesh, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4}, {1, 2, 6}}, 0);
    ASSERT_EQ(mesh->CreateFaceFlags(), 1);
    const uint32_t flags[4] = {0x807, 0x7, 0x800, 0x807};
    std::copy(flags, flags + 4, mesh->faceFlags);
    ASSERT_EQ(mesh->SetPolylineCount(1, 2, 1), 1);
    EXPECT_EQ(mesh->SplitSubdivision(), 1);
    EXPECT_EQ(mesh->faceCount, 0);
    EXPECT_EQ(mesh->defaultFaceFlags, 0u);
    std::vector<ox_MESH*> parts = ChildrenOf(mesh);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(NameOf(parts[0]), "Non subD");
    EXPECT_EQ(parts[0]->faceCount, 1);
    EXPECT_EQ(parts[0]->polylineCount, 1);
    EXPECT_EQ(NameOf(parts[1]), "subD");
    EXPECT_EQ(parts[1]->faceCount, 2);  // the two-point face is never selected
    EXPECT_EQ(parts[1]->polylineCount, 0);
    EXPECT_TRUE(parts[1]->modeFlags & kOxMeshModeSubdivision);
    EXPECT_EQ(parts[1]->GetSubdivisionCoverage(), 1);
}

}  // namespace

namespace {

// Commit(0) over the scene does two things. It turns the two-point face of lines into a polyline
// while keeping both faces. It splits partial, where only one of two faces is flagged 0x807, into
// two children and empties it.
TEST_F(MeshSplit, CommitTurnsTwoPointFacesIntoPolylinesAndSplitsPartialSubdivision) {
    ox_MESH* lines = scene_->CreateMesh();
    Fill(lines, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {1, 2}}, 0);
    ox_MESH* partial = scene_->CreateMesh();
    Fill(partial, std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), {{0, 1, 2, 3}, {4, 5, 6, 7}}, 4);
    ASSERT_EQ(partial->CreateFaceFlags(), 1);
    partial->faceFlags[0] = 0x807;
    partial->faceFlags[1] = 0x7;
    scene_->Commit(0);
    EXPECT_EQ(lines->polylineCount, 1);
    EXPECT_EQ(lines->faceCount, 2);
    EXPECT_EQ(partial->faceCount, 0);
    EXPECT_EQ(ChildrenOf(partial).size(), 2u);
}

}  // namespace

namespace {

// Property 302 gives the whole mesh one material: per-face materials go, the lit colours take
// the new material and are lit again; a null material, or the mesh's own material without
// per-face ones, changes nothing.
TEST_F(MeshSplit, OneMaterialForTheWholeMesh) {
    // Valid bits expected to be cleared whenever the whole-mesh material changes; light() first
    // makes the 0x180 part of them valid.
    constexpr uint32_t kLit = 0x186;
    ox_MESH* mesh = scene_->CreateMesh();
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}}, 3);
    MATERIAL3D* wood = scene_->CreateMaterial();
    MATERIAL3D* stone = scene_->CreateMaterial();
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    mesh->faceMaterials[0] = reinterpret_cast<uintptr_t>(wood);
    mesh->faceMaterials[1] = reinterpret_cast<uintptr_t>(stone);
    mesh->material = wood;
    // Builds triangles and render vertices, then computes lit colours. ASSERTs inside the lambda
    // return from it only, so a failure there does not stop the test.
    auto light = [&] {
        ASSERT_EQ(mesh->Update(kOxMeshTriangles | kOxMeshRenderVertices), 1);
        mesh->LightColours(0x180);
        ASSERT_NE(mesh->litColours, nullptr);
        ASSERT_TRUE(mesh->ValidFlags() & 0x180);
    };
    // Reads the material stored with each render vertex's lit colour.
    auto litMaterials = [&] {
        std::vector<MATERIAL3D*> out;
        for (int v = 0; v < mesh->renderVertexCount; ++v)
            out.push_back(static_cast<ox_LITCOLOUR*>(mesh->litColours)[v].material);
        return out;
    };
    light();

    // A null value leaves the material, the per-face array and the lit state as they were.
    EXPECT_EQ(mesh->SetProperty(302, 0), 1);
    EXPECT_EQ(mesh->material, wood);
    EXPECT_NE(mesh->FindArray(kOxArrFaceMaterials), nullptr);
    EXPECT_TRUE(mesh->ValidFlags() & 0x180);

    // Even the mesh's own material replaces the per-face ones.
    EXPECT_EQ(mesh->SetProperty(302, reinterpret_cast<intptr_t>(wood)), 1);
    EXPECT_EQ(mesh->FindArray(kOxArrFaceMaterials), nullptr);
    EXPECT_EQ(mesh->faceMaterials, nullptr);
    EXPECT_EQ(mesh->MaterialOfFace(1), wood);
    EXPECT_EQ(mesh->ValidFlags() & kLit, 0u);

    // With no per-face materials left, setting wood again keeps the lit state. Stone then replaces
    // the material, is read back through GetProperty and clears the lit bits, while every lit
    // colour already names stone.
    light();
    EXPECT_EQ(mesh->SetProperty(302, reinterpret_cast<intptr_t>(wood)), 1);
    EXPECT_TRUE(mesh->ValidFlags() & 0x180) << "the same material alone changes nothing";
    EXPECT_EQ(mesh->SetProperty(302, reinterpret_cast<intptr_t>(stone)), 1);
    EXPECT_EQ(mesh->material, stone);
    EXPECT_EQ(mesh->GetProperty(302, nullptr), reinterpret_cast<intptr_t>(stone));
    EXPECT_EQ(mesh->ValidFlags() & kLit, 0u);
    EXPECT_EQ(litMaterials(), std::vector<MATERIAL3D*>(static_cast<size_t>(mesh->renderVertexCount), stone));
}

}  // namespace
