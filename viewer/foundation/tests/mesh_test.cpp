/*
 * Checks how Update builds triangles, edges, render vertices and normals under smoothing angles,
 * quad mode and per-face materials. It also checks that preparation gives the same result whatever
 * ran earlier on the thread, along with array bookkeeping, validation, cloning, bounds, valid bits
 * and properties. The Mesh fixture builds one standalone mesh per test with Build, sets the
 * smoothing angle through property 300 in radians, and reads results back with RenderVerticesAt
 * and LogTexts. PrepareGrid works on its own mesh and copies every prepared field into Prepared,
 * so two runs compare as plain values.
 */
#include "ox_mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ox_list.h"
#include "ox_material.h"
#include "ox_message.h"
#include "scene_doubles.h"

namespace {

using Faces = std::vector<std::vector<int>>;

// Unit cube corners: 0 to 3 on z = 0, and 4 to 7 above them on z = 1.
const ox_VECTOR kCubePoints[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// One quad per cube side; every edge is shared by two quads, so the cube is closed.
const Faces kCubeQuads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

// Splits quad {a, b, c, d} into {a, b, c} and {c, d, a}, so quad q gives faces 2q and 2q + 1 and
// the cube gets 12 triangles.
Faces CubeTriangles() {
    Faces tris;
    for (const auto& q : kCubeQuads) {
        tris.push_back({q[0], q[1], q[2]});
        tris.push_back({q[2], q[3], q[0]});
    }
    return tris;
}

// Fixture with one standalone mesh per test; teardown releases it and clears the message log.
class Mesh : public oxtest::SceneTest {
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
    // Points and faces; size 0 keeps per-face sizes, else every face has that many points.
    void Build(const std::vector<ox_VECTOR>& points, const Faces& faces, int size) {
        // Sets the vertex count before the faces. Sizes of 2 or less mean per-face sizes set face
        // by face, and a uniform size needs every face to have exactly that many entries. ASSERT
        // failures return from Build only.
        ASSERT_EQ(mesh_->SetVertexCount(static_cast<int>(points.size()), 0), 1);
        for (size_t i = 0; i < points.size(); ++i)
            mesh_->vertices[i] = points[i];
        ASSERT_EQ(mesh_->SetFaceCount(static_cast<int>(faces.size()), size, 0), 1);
        for (size_t f = 0; f < faces.size(); ++f) {
            if (size <= 2) {
                ASSERT_EQ(mesh_->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())), 1);
            }
            int32_t** list = mesh_->GetFaceList(static_cast<int>(f), kOxArrFaces);
            ASSERT_NE(list, nullptr);
            for (size_t k = 0; k < faces[f].size(); ++k)
                (*list)[k] = faces[f][k];
        }
    }
    void BuildCube(const Faces& faces, int size) {
        Build(std::vector<ox_VECTOR>(kCubePoints, kCubePoints + 8), faces, size);
    }
    // Converts degrees to radians and passes the address of the float as the property value; 30
    // degrees gives about 0.5236.
    void SetAngle(float degrees) {
        float radians = degrees / 180.0f * static_cast<float>(M_PI);
        ASSERT_EQ(mesh_->SetProperty(300, reinterpret_cast<intptr_t>(&radians)), 1);
    }
    // Render vertices of one vertex and the distinct render normals they use.
    std::pair<int, int> RenderVerticesAt(int vertex) const {
        // Normals are counted by address, so render vertices sharing one normal entry count once;
        // a pair such as (2, 1) means two render vertices with a common normal.
        std::set<const ox_VECTOR*> normals;
        int count = 0;
        for (int i = 0; i < mesh_->renderVertexCount; ++i)
            if (mesh_->renderVertices[i].vertex == vertex) {
                ++count;
                normals.insert(mesh_->renderVertices[i].normal);
            }
        return {count, static_cast<int>(normals.size())};
    }
    // Flattens the log: each top-level message is followed by its children's texts. topKind ends
    // up holding the kind of the last top-level message, and a null log gives an empty list.
    static std::vector<std::u16string> LogTexts(int* topKind = nullptr) {
        std::vector<std::u16string> texts;
        const ox_PTRLIST* log = OxMessageLog();
        for (int i = 0; log && i < log->Count(); ++i) {
            auto* entry = static_cast<const ox_MESSAGE*>(log->Get(i));
            if (topKind)
                *topKind = entry->kind;
            texts.push_back(entry->text);
            for (int c = 0; entry->children && c < entry->children->Count(); ++c)
                texts.push_back(static_cast<const ox_MESSAGE*>(entry->children->Get(c))->text);
        }
        return texts;
    }
    ox_MESH* mesh_ = nullptr;
};

// At 30 degrees the cube's 90-degree corners are not smoothed, so each of the 8 corners gets one
// normal per adjacent side: 8 x 3 = 24. At 180 degrees all three sides share one normal, giving 8.
// There is one render vertex per normal here, and every normal must be unit length.
TEST_F(Mesh, CubeTrianglesAndSmoothing) {
    BuildCube(CubeTriangles(), 3);
    const struct {
        float degrees;
        int normals;
    } kAngles[] = {{30, 24}, {180, 8}};
    for (const auto& a : kAngles) {
        SCOPED_TRACE(a.degrees);
        SetAngle(a.degrees);
        // Forces the render vertices to be rebuilt, so each pass reflects the angle just set.
        mesh_->ClearValid(kOxMeshRenderVertices);
        ASSERT_EQ(mesh_->Update(kOxMeshTriangles | kOxMeshRenderVertices | kOxMeshRenderNormals), 1);
        EXPECT_EQ(mesh_->triangleCount, 12);
        EXPECT_EQ(mesh_->renderNormalCount, a.normals);
        EXPECT_EQ(mesh_->renderVertexCount, a.normals);
        for (int i = 0; i < mesh_->renderNormalCount; ++i)
            EXPECT_NEAR(mesh_->renderNormals[i].Length(), 1.0f, 1e-5);
    }
    // At 30 degrees every render normal is a face normal; at 180 a corner's diagonal.
    EXPECT_NEAR(std::fabs(mesh_->renderNormals[0].x), 1 / std::sqrt(3.0f), 1e-5);
}

// In quad mode the six quads still yield 12 triangles, but only the 12 cube edges are entered, not
// the diagonals that cut each quad. Each edge joins triangles of two different faces.
TEST_F(Mesh, QuadModeSplitsFacesAndEntersOutlineEdgesOnly) {
    BuildCube(kCubeQuads, 4);
    mesh_->modeFlags |= kOxMeshModeQuads;
    ASSERT_EQ(mesh_->Update(kOxMeshTriangles | kOxMeshEdges), 1);
    EXPECT_EQ(mesh_->triangleCount, 12);
    ASSERT_EQ(mesh_->edgeCount, 12);
    for (int e = 0; e < mesh_->edgeCount; ++e) {
        EXPECT_GE(mesh_->edges[e].secondTriangle, 0);  // a closed cube: two triangles per edge
        EXPECT_NE(mesh_->triangles[mesh_->edges[e].firstTriangle].face,
                  mesh_->triangles[mesh_->edges[e].secondTriangle].face);
    }
    // Edges are listed by their lower vertex.
    const ox_RENDERTRI& first = mesh_->triangles[mesh_->edges[0].firstTriangle];
    // Masking corners with 3 gives a slot in the first triangle, the slot gives a position in its
    // face, and the face gives the vertex; for edge 0 that must be vertex 0, the lowest.
    const int lower = mesh_->faces[first.face][first.corners[mesh_->edges[0].corners & 3]];
    EXPECT_EQ(lower, 0);
}

// Two coplanar triangles meet only at vertex 0 and have different materials. Vertex 0 gets two
// render vertices sharing one normal, so there are 5 normals (one per vertex) and 6 render
// vertices.
TEST_F(Mesh, MaterialsSplitRenderVerticesButShareTheNormal) {
    // Two coplanar triangles meeting at vertex 0 only.
    Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}, 3);
    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    mesh_->faceMaterials[0] = 0x1;  // placeholders: compared, never followed
    mesh_->faceMaterials[1] = 0x2;
    SetAngle(30);
    ASSERT_EQ(mesh_->Update(kOxMeshTriangles | kOxMeshRenderVertices | kOxMeshRenderNormals), 1);
    EXPECT_EQ(RenderVerticesAt(0), std::make_pair(2, 1));
    EXPECT_EQ(RenderVerticesAt(1), std::make_pair(1, 1));
    EXPECT_EQ(mesh_->renderNormalCount, 5);
    EXPECT_EQ(mesh_->renderVertexCount, 6);
}

// What the preparation makes, every field: render triangles, render vertices (vertex and normal
// index), render normals and their sources.
struct Prepared {
    // Eight ints per triangle: face, edge flags, three corners and three render-vertex indices.
    std::vector<std::array<int32_t, 8>> triangles;
    std::vector<std::array<float, 3>> triangleNormals, renderNormals;
    // Render vertex normals are kept as offsets from the start of renderNormals, because pointers
    // into two different meshes can never be equal.
    std::vector<std::pair<int32_t, ptrdiff_t>> renderVertices;
    std::vector<int32_t> sources;
    // The defaulted comparison lets a whole preparation be compared field by field.
    bool operator==(const Prepared&) const = default;
};

// A jittered grid of n x n quads as triangles, materials in stripes; prepared for drawing.
Prepared PrepareGrid(int n, uint32_t seed) {
    // Vertices form an (n + 1) by (n + 1) grid, each coordinate jittered by up to 0.3 from a
    // seeded generator, so one seed always gives the same points.
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    mesh->SetVertexCount((n + 1) * (n + 1), 0);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            mesh->vertices[i * (n + 1) + j] = {j + jitter(random), jitter(random), i + jitter(random)};
    mesh->SetFaceCount(2 * n * n, 3, 0);
    mesh->CreateFaceMaterials();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Each cell splits into two triangles; for n = 2 and cell (0, 0), a = 0 gives {0, 1,
            // 3} and {1, 4, 3}.
            const int a = i * (n + 1) + j, f = 2 * (i * n + j);
            const int32_t corners[2][3] = {{a, a + 1, a + n + 1}, {a + 1, a + n + 2, a + n + 1}};
            for (int k = 0; k < 2; ++k) {
                std::copy(corners[k], corners[k] + 3, mesh->faces[f + k]);
                // Columns switch between materials 1 and 2 every three cells: j 0 to 2 give 1, and
                // j 3 to 5 give 2.
                mesh->faceMaterials[f + k] = 1 + (j / 3) % 2;  // placeholders: compared, never followed
            }
        }
    // 0.5 radians, close to 29 degrees.
    float angle = 0.5f;
    mesh->SetProperty(300, reinterpret_cast<intptr_t>(&angle));
    mesh->Update(kOxMeshTriangles | kOxMeshTriNormals | kOxMeshRenderVertices | kOxMeshRenderNormals);
    Prepared p;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const ox_RENDERTRI& r = mesh->triangles[t];
        p.triangles.push_back({r.face, r.edgeFlags, r.corners[0], r.corners[1], r.corners[2], r.renderVertices[0],
                               r.renderVertices[1], r.renderVertices[2]});
        p.triangleNormals.push_back({r.normal.x, r.normal.y, r.normal.z});
    }
    for (int v = 0; v < mesh->renderVertexCount; ++v)
        p.renderVertices.push_back({mesh->renderVertices[v].vertex, mesh->renderVertices[v].normal - mesh->renderNormals});
    for (int i = 0; i < mesh->renderNormalCount; ++i) {
        p.renderNormals.push_back({mesh->renderNormals[i].x, mesh->renderNormals[i].y, mesh->renderNormals[i].z});
        p.sources.push_back(mesh->normalSource[i]);
    }
    mesh->Release();
    return p;
}

// The preparation keeps its grouping lists between calls on one thread: a mesh prepared after a
// larger one (the lists full of its values) comes out exactly as on a thread of its own.
TEST_F(Mesh, PreparationAfterALargerMeshEqualsAFreshOne) {
    // fresh is prepared on a new thread, whose grouping lists start empty. The same grid prepared
    // on this thread after an 80 by 80 grid must match it in every field.
    Prepared fresh;
    std::thread([&] { fresh = PrepareGrid(30, 5); }).join();
    // Guards that the material stripes really split render vertices, so the comparison covers that
    // case.
    ASSERT_GT(fresh.renderVertices.size(), fresh.renderNormals.size()) << "the materials split vertices";
    PrepareGrid(80, 9);
    const Prepared after = PrepareGrid(30, 5);
    EXPECT_EQ(after.triangles, fresh.triangles);
    EXPECT_EQ(after.triangleNormals, fresh.triangleNormals);
    EXPECT_EQ(after.renderVertices, fresh.renderVertices);
    EXPECT_EQ(after.renderNormals, fresh.renderNormals);
    EXPECT_EQ(after.sources, fresh.sources);
}

// The mesh's double-sidedness follows the material's property 223 as it changes, without any
// further call on the mesh.
TEST_F(Mesh, ATwoSidedMaterialMakesTheMeshDoubleSided) {
    BuildCube(CubeTriangles(), 3);
    MATERIAL3D* material = MATERIAL3D::Create(nullptr);
    ASSERT_EQ(mesh_->SetProperty(302, reinterpret_cast<intptr_t>(material)), 1);
    EXPECT_EQ(mesh_->IsDoubleSided(), 0);
    ASSERT_EQ(material->SetProperty(223, 1), 1);
    EXPECT_EQ(mesh_->IsDoubleSided(), 1);
    ASSERT_EQ(material->SetProperty(223, 0), 1);
    EXPECT_EQ(mesh_->IsDoubleSided(), 0);
    // The mesh stops pointing at the material before the material is released.
    mesh_->material = nullptr;
    material->Release();
}

// Changing the face count with a nonzero size switches to uniform sizes and drops the sizes array.
// Size 0 brings back a sizes array with one entry per face and faceSize -1.
TEST_F(Mesh, FaceCountSwitchesBetweenUniformAndPerFaceSizes) {
    BuildCube(kCubeQuads, 0);
    ASSERT_NE(mesh_->FindArray(kOxArrFaceSizes), nullptr);
    EXPECT_EQ(mesh_->faceSize, -1);
    ASSERT_EQ(mesh_->SetFaceCount(6, 3, 1), 1);
    EXPECT_EQ(mesh_->FindArray(kOxArrFaceSizes), nullptr);
    EXPECT_EQ(mesh_->faceSize, 3);
    EXPECT_EQ(mesh_->FaceLength(5), 3);
    ASSERT_EQ(mesh_->SetFaceCount(6, 0, 1), 1);
    ASSERT_NE(mesh_->FindArray(kOxArrFaceSizes), nullptr);
    EXPECT_EQ(mesh_->faceSize, -1);
    EXPECT_EQ(mesh_->GetArrayCountById(kOxArrFaceSizes), 6);
}

TEST_F(Mesh, GrowingCountsKeepsAndResizesDependents) {
    // A last argument of 1 keeps existing coordinates and zero-fills the new ones. With 0, the
    // earlier values end up at zero, as vertices[1].z shows after growing to 6.
    ASSERT_EQ(mesh_->SetVertexCount(2, 0), 1);
    mesh_->vertices[1] = {1, 2, 3};
    ASSERT_EQ(mesh_->SetVertexCount(5, 1), 1);
    EXPECT_EQ(mesh_->vertices[1].z, 3);
    EXPECT_EQ(mesh_->vertices[4].x, 0);
    ASSERT_EQ(mesh_->SetVertexCount(6, 0), 1);
    EXPECT_EQ(mesh_->vertices[1].z, 0);

    ASSERT_EQ(mesh_->SetFaceCount(2, 0, 0), 1);
    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
    ASSERT_EQ(mesh_->SetTexVertexCount(4, 0), 1);
    ASSERT_EQ(mesh_->CreateTexFaces(1, 0), 1);
    // Growing the faces to 9 resizes every face-counted array with them; an id with no array
    // reports -1.
    ASSERT_EQ(mesh_->SetFaceCount(9, 0, 1), 1);
    for (int id : {kOxArrFaces, kOxArrFaceMaterials, kOxArrFaceFlags, kOxArrTexFaces, kOxArrFaceSizes})
        EXPECT_EQ(mesh_->GetArrayCountById(id), 9) << id;
    EXPECT_EQ(mesh_->GetArrayCountById(7), -1);
    // Without a size entry yet the new faces have empty lists; sizing one makes its lists.
    ASSERT_EQ(mesh_->SetFaceSize(8, 4), 1);
    EXPECT_NE(mesh_->texFaces[8], nullptr);
    EXPECT_NE(mesh_->faces[8], nullptr);
}

// Faces and polylines count for a material through their own entries, or through the mesh's
// material where they have none; counting stops at the first use unless every one is asked for.
TEST_F(Mesh, MaterialUseAndWorldPoints) {
    Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}, {0, 1, 3}}, 3);
    MATERIAL3D* own = MATERIAL3D::Create(nullptr);
    MATERIAL3D* other = MATERIAL3D::Create(nullptr);
    mesh_->material = own;
    ASSERT_EQ(mesh_->SetPolylineCount(2, 2, 0), 1);
    EXPECT_EQ(mesh_->CountMaterialUse(own, 1), 5) << "three faces and two polylines, all the mesh's";
    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    ASSERT_EQ(mesh_->CreateLineMaterials(), 1);
    mesh_->faceMaterials[1] = reinterpret_cast<uintptr_t>(other);
    mesh_->lineMaterials[0] = reinterpret_cast<uintptr_t>(other);
    // Own counts faces 0 and 2 and polyline 1, since face 1 and polyline 0 name other. Other
    // counts 2 in total, or 1 when counting stops at the first use, and a null material counts
    // nothing.
    const struct {
        MATERIAL3D* material;
        int all, count;
    } kCases[] = {{own, 1, 3}, {other, 1, 2}, {other, 0, 1}, {nullptr, 1, 0}};
    for (const auto& c : kCases)
        EXPECT_EQ(mesh_->CountMaterialUse(c.material, c.all), c.count) << c.all;

    ox_MATRIX shift;
    shift.SetIdentity().SetTranslation({0, 0, 4});
    // Translating by 4 along z puts (0, 1, 0) at z = 4 and (1, 1, 1) at z = 5; the array form
    // writes its results over its input.
    mesh_->SetMatrix(&shift);
    ox_VECTOR points[2] = {{1, 0, 0}, {0, 1, 0}};
    mesh_->LocalToWorld(points, points, 2);
    EXPECT_FLOAT_EQ(points[1].z, 4);
    ox_VECTOR one;
    mesh_->LocalToWorld({1, 1, 1}, &one);
    EXPECT_FLOAT_EQ(one.z, 5);
    mesh_->material = nullptr;
    own->Release();
    other->Release();
}

// 16383 is the largest face size accepted; 16384 and 0 are refused, as is face 2 of two faces.
// Polylines need at least two points.
TEST_F(Mesh, FaceSizeLimits) {
    ASSERT_EQ(mesh_->SetFaceCount(2, 0, 0), 1);
    EXPECT_EQ(mesh_->SetFaceSize(0, 16384), 0);
    EXPECT_EQ(mesh_->SetFaceSize(0, 0), 0);
    EXPECT_EQ(mesh_->SetFaceSize(2, 3), 0);
    EXPECT_EQ(mesh_->SetFaceSize(0, 16383), 1);
    EXPECT_EQ(mesh_->GetMaxFaceSize(), 16383);
    EXPECT_EQ(mesh_->SetPolylineCount(1, 0, 0), 1);
    EXPECT_EQ(mesh_->SetPolylineSize(0, 1), 0);
    EXPECT_EQ(mesh_->SetPolylineSize(0, 2), 1);
}

// Each id yields a display name; an unknown id returns 0 but still writes text, as the row for id
// 7 shows.
TEST_F(Mesh, ArrayNames) {
    const struct {
        int id;
        const char16_t* name;
        int result;
    } kNames[] = {
        {1005, u"Array of texture coordinates [channel #5]", 1},
        {0x8001, u"Plugin defined array #32769", 1},
        {7, u"Unknown array #7", 0},
        {1, u"Array of vertex coordinates", 1},
        {903, u"Array of texture faces [channel #3]", 1},
        {1599, u"Weight map 499 ", 1},
    };
    for (const auto& n : kNames) {
        SCOPED_TRACE(n.id);
        char16_t buffer[260];
        EXPECT_EQ(mesh_->GetArrayName(n.id, buffer), n.result);
        EXPECT_EQ(std::u16string(buffer), n.name);
    }
}

// Texture index 3 equals the three coordinates, so it is out of range: CheckArrays sets it to 0
// and logs one warning whose children name the array and the index. A second check finds nothing
// to repair and logs nothing, and both calls return 1.
TEST_F(Mesh, CheckArraysRepairsAndReportsIndices) {
    Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 3);
    mesh_->SetName("box");
    ASSERT_EQ(mesh_->SetTexVertexCount(3, 0), 1);
    ASSERT_EQ(mesh_->CreateTexFaces(1, 0), 1);
    mesh_->texFaces[0][1] = 3;  // equal to the coordinate count
    EXPECT_EQ(mesh_->CheckArrays(), 1);
    EXPECT_EQ(mesh_->texFaces[0][1], 0);
    int kind = -1;
    const std::vector<std::u16string> expected = {u"[ box ]-Mesh checking error",
                                                  u"Array of texture faces [channel #0]", u"index[0][1]=3"};
    EXPECT_EQ(LogTexts(&kind), expected);
    EXPECT_EQ(kind, kOxMessageWarning);
    OxClearMessageLog();
    EXPECT_EQ(mesh_->CheckArrays(), 1);
    EXPECT_TRUE(LogTexts().empty());
}

// NaN, +inf and even the finite -2e38 are all set to 0, with a single message for the array though
// three values were bad. The call returns 0 after repairs and 1 once the values are clean.
TEST_F(Mesh, CheckFloatsZeroesBadValuesOncePerArray) {
    ASSERT_EQ(mesh_->SetVertexCount(2, 0), 1);
    mesh_->vertices[0].x = std::numeric_limits<float>::quiet_NaN();
    mesh_->vertices[1].y = static_cast<float>(1e39);  // an overflow read from a file: +inf as a float
    mesh_->vertices[1].z = -2e38f;
    mesh_->SetName("m");
    EXPECT_EQ(mesh_->CheckFloats(), 0);
    EXPECT_EQ(mesh_->vertices[0].x, 0);
    EXPECT_EQ(mesh_->vertices[1].y, 0);
    EXPECT_EQ(mesh_->vertices[1].z, 0);
    const std::vector<std::u16string> expected = {
        u"Invalid float format or overflow in: Array of vertex coordinates :m"};
    EXPECT_EQ(LogTexts(), expected);
    EXPECT_EQ(mesh_->CheckFloats(), 1);
}

// The refused resize leaves no vertex array at all, not even the earlier three vertices. AddArray
// then refuses a zero element size, a negative count, an unknown count source and list arrays with
// 4-byte elements. The accepted descriptor gets 4 x 4 = 16 bytes.
TEST_F(Mesh, OversizedAndBadArraysAreRefused) {
    ASSERT_EQ(mesh_->SetVertexCount(3, 0), 1);
    EXPECT_EQ(mesh_->SetVertexCount(0x20000000, 1), 0);  // 6 GiB of coordinates
    EXPECT_EQ(mesh_->vertexCount, 0);
    EXPECT_EQ(mesh_->GetArrayCountById(kOxArrVertices), 0);
    EXPECT_EQ(mesh_->vertices, nullptr);
    EXPECT_EQ(mesh_->SetVertexCount(4, 1), 1);

    ox_ARRAYDESC d{};
    d.id = 0x8001;
    d.flags = kOxArrayOwnCount;
    d.count = 4;
    d.elementSize = 0;
    EXPECT_EQ(mesh_->AddArray(&d, 0), nullptr);
    d.elementSize = 4;
    d.count = -1;
    EXPECT_EQ(mesh_->AddArray(&d, 0), nullptr);
    d.count = 4;
    d.countSourceId = 77;  // missing count source
    d.flags = 0;
    EXPECT_EQ(mesh_->AddArray(&d, 0), nullptr);
    d.countSourceId = 0;
    d.flags = kOxArrayOwnCount | kOxArrayLists;  // lists need pointer-sized elements
    EXPECT_EQ(mesh_->AddArray(&d, 0), nullptr);
    d.flags = kOxArrayOwnCount;
    ox_ARRAYDESC* added = mesh_->AddArray(&d, 0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->allocatedSize, 16);
    EXPECT_EQ(mesh_->GetArrayCountById(0x8001), 4);
}

TEST_F(Mesh, PolygonsAreCutAndShortFacesGiveNoTriangles) {
    // A triangle, a pentagon and a two-point face with per-face sizes.
    Build({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0.5f, 0}}, {{0, 1, 2}, {0, 1, 2, 3, 4}, {0, 1}}, 0);
    ASSERT_EQ(mesh_->Update(kOxMeshTriangles | kOxMeshEdges | kOxMeshRenderVertices | kOxMeshRenderNormals), 1);
    // The triangle gives 1 triangle, the pentagon 3 and the two-point face none, for 4. For edges,
    // the triangle's 0-1, 1-2 and 2-0 and the pentagon's 0-1, 1-2, 2-3, 3-4 and 4-0 share two,
    // leaving 6.
    ASSERT_EQ(mesh_->triangleCount, 4);
    EXPECT_EQ(mesh_->triangles[0].face, 0);
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(mesh_->triangles[t].face, 1);
    EXPECT_EQ(mesh_->faceCount, 3);
    EXPECT_EQ(mesh_->edgeCount, 6) << "outline edges only, the pentagon's inner cuts are not edges";
}

// Texture index 1000 of 2 coordinates, a negative vertex index and index 8 of 8 vertices are each
// set to 0 by Update, and all 12 triangles are still made.
TEST_F(Mesh, OutOfRangeIndicesNeverReachPreparation) {
    BuildCube(CubeTriangles(), 3);
    ASSERT_EQ(mesh_->SetTexVertexCount(2, 0), 1);
    ASSERT_EQ(mesh_->CreateTexFaces(1, 0), 1);
    mesh_->texFaces[3][2] = 1000;
    mesh_->faces[5][1] = -7;
    mesh_->faces[6][0] = 8;
    ASSERT_EQ(mesh_->Update(kOxMeshTriangles | kOxMeshEdges | kOxMeshRenderVertices | kOxMeshRenderNormals), 1);
    EXPECT_EQ(mesh_->texFaces[3][2], 0);
    EXPECT_EQ(mesh_->faces[5][1], 0);
    EXPECT_EQ(mesh_->faces[6][0], 0);
    EXPECT_EQ(mesh_->triangleCount, 12);
}

// Clone copies counts, lists and the name, but the copy's lists are its own storage, so edits to
// it leave the original's values unchanged.
TEST_F(Mesh, CloneCopiesArraysAndListsIntoItsOwnPool) {
    BuildCube(kCubeQuads, 0);
    ASSERT_EQ(mesh_->SetTexVertexCount(8, 0), 1);
    ASSERT_EQ(mesh_->CreateTexFaces(1, 0), 1);
    mesh_->texFaces[2][3] = 7;
    mesh_->SetName("original");
    auto* copy = static_cast<ox_MESH*>(mesh_->Clone(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->faceCount, 6);
    EXPECT_EQ(copy->FaceLength(4), 4);
    EXPECT_EQ(copy->faces[1][2], 6);
    EXPECT_EQ(copy->texFaces[2][3], 7);
    EXPECT_EQ(copy->Name().Ansi(), "original");
    EXPECT_NE(copy->faces[1], mesh_->faces[1]);
    EXPECT_EQ(copy->vertices[6].y, 1);
    copy->faces[1][2] = 0;
    copy->texFaces[2][3] = 1;
    EXPECT_EQ(mesh_->faces[1][2], 6);
    EXPECT_EQ(mesh_->texFaces[2][3], 7);
    copy->Release();
}

// An empty mesh has no bounds: UpdateBounds returns 0, the box stays zero and the cached-bounds
// bit is not set.
TEST_F(Mesh, BoundsOfAnEmptyMesh) {
    EXPECT_EQ(mesh_->UpdateBounds(), 0);
    EXPECT_EQ(mesh_->ObjectBounds().max[0], 0);
    EXPECT_EQ(mesh_->Update(kOxValidCachedBounds), 0);
    EXPECT_EQ(mesh_->ValidFlags() & kOxValidCachedBounds, 0u);

    BuildCube(kCubeQuads, 4);
    ox_MATRIX m;
    m.SetIdentity();
    // m[3][0] holds the x translation, moving the cube from 0..1 to 10..11 in world x, while
    // boxCorners stays in object space: corner 5 is (1, 0, 1).
    m.m[3][0] = 10;
    mesh_->SetMatrix(&m);
    EXPECT_EQ(mesh_->UpdateBounds(), 1);
    EXPECT_EQ(mesh_->boxCorners[5].x, 1);
    EXPECT_EQ(mesh_->boxCorners[5].z, 1);
    EXPECT_EQ(mesh_->boxCorners[5].y, 0);
    ox_BOX world;
    EXPECT_EQ(mesh_->GetBounds(&world, 0), 1);
    EXPECT_EQ(world.min[0], 10);
    EXPECT_EQ(world.max[0], 11);
}

// After a full Update, each OnChanged code clears the mask of valid bits listed for it. Moving a
// point and updating again must reuse the same triangle and edge storage, set the bits again and
// refresh the object bounds. An identity Transform leaves the moved state clear, and a translation
// sets it.
TEST_F(Mesh, ChangesClearTheirValidBitsAndUpdateRebuildsOnlyThose) {
    BuildCube(CubeTriangles(), 3);
    SetAngle(30);
    const int all = kOxMeshTriangles | kOxMeshEdges | kOxMeshRenderVertices | kOxMeshTriNormals |
                    kOxMeshRenderNormals | kOxValidViewMatrix | kOxValidCachedBounds;
    ASSERT_EQ(mesh_->Update(all), 1);
    const uint32_t built = mesh_->ValidFlags();
    EXPECT_EQ(built & 0x1E40u, 0x1E40u);
    for (uint32_t change : {0x4u, 0x1u}) {
        SCOPED_TRACE(change);
        ASSERT_EQ(mesh_->Update(all), 1);
        const uint32_t before = mesh_->ValidFlags();
        ox_RENDERTRI* triangles = mesh_->triangles;
        ox_MESHEDGE* edges = mesh_->edges;
        mesh_->OnChanged(static_cast<int>(change));
        const uint32_t mask = change == 0x4 ? 0xFDE6u : 0x2FFA6u;
        EXPECT_EQ(mesh_->ValidFlags(), before & ~mask);
        mesh_->vertices[6].z = change == 0x1 ? 2.0f : 1.0f;  // moved, not re-linked: topology stays
        ASSERT_EQ(mesh_->Update(all), 1);
        EXPECT_EQ(mesh_->triangles, triangles);
        EXPECT_EQ(mesh_->edges, edges);
        EXPECT_EQ(mesh_->ValidFlags() & 0x1E40u, 0x1E40u);
        EXPECT_EQ(mesh_->ObjectBounds().max[2], mesh_->vertices[6].z);  // object bounds follow points only
    }

    ox_MATRIX m;
    m.SetIdentity();
    mesh_->Transform(&m);
    EXPECT_EQ(mesh_->stateFlags & kOxMeshStateMoved, 0u);
    m.m[3][1] = 1;
    mesh_->Transform(&m);
    EXPECT_NE(mesh_->stateFlags & kOxMeshStateMoved, 0u);
}

// Property 300 stores an angle in radians: 4 reads back as pi, and after a negative value
// GetProperty returns 0. Property 301 returns the value set, while property 304 set to 12 reads
// back 2 and set to 4 reads back 4.
TEST_F(Mesh, SmoothingAngleProperty) {
    float angle = 4.0f;
    EXPECT_EQ(mesh_->SetProperty(300, reinterpret_cast<intptr_t>(&angle)), 1);
    float out = 0;
    EXPECT_EQ(mesh_->GetProperty(300, &out), 1);
    EXPECT_EQ(out, 3.1415927f);
    angle = -1;
    mesh_->SetProperty(300, reinterpret_cast<intptr_t>(&angle));
    EXPECT_EQ(mesh_->GetProperty(300, &out), 0);
    EXPECT_EQ(mesh_->SetProperty(301, 5), 5);
    EXPECT_EQ(mesh_->GetProperty(301, nullptr), 5);
    EXPECT_EQ(mesh_->SetProperty(304, 12), 1);
    EXPECT_EQ(mesh_->GetProperty(304, nullptr), 2);
    EXPECT_EQ(mesh_->SetProperty(304, 4), 1);
    EXPECT_EQ(mesh_->GetProperty(304, nullptr), 4);
}

}  // namespace
