// Converting meshes for exporters: welded and direct results, limits and sub-meshes, polylines,
// channels and colours, the arrays that lead back to the source, and smoothing groups; skin
// weights computed from bones. Both need the list objects of the engine's interface object.
#include "ox_convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "scene_doubles.h"
#include "test_env.h"

namespace {

using Faces = std::vector<std::vector<int>>;

constexpr float kThirtyDegrees = 30.0f * 3.14159265f / 180.0f;

const std::vector<ox_VECTOR> kCubePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const Faces kCubeQuads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

// Splits each quad (a, b, c, d) into the fan triangles (a, b, c) and (a, c, d), so quad q yields
// triangles 2q and 2q + 1, and the cube gives 12 triangles.
Faces CubeTriangles() {
    Faces t;
    for (const auto& q : kCubeQuads) {
        t.push_back({q[0], q[1], q[2]});
        t.push_back({q[0], q[2], q[3]});
    }
    return t;
}

// Writes points and faces into the mesh: vertex count, positions, face count, then each face's
// size and its corner indices. A failed ASSERT here returns only from Fill, so the calling test
// runs on with a partly filled mesh.
void Fill(ox_MESH* mesh, const std::vector<ox_VECTOR>& points, const Faces& faces) {
    ASSERT_EQ(mesh->SetVertexCount(static_cast<int>(points.size()), 0), 1);
    std::copy(points.begin(), points.end(), mesh->vertices);
    ASSERT_EQ(mesh->SetFaceCount(static_cast<int>(faces.size()), -1, 0), 1);
    for (size_t f = 0; f < faces.size(); ++f) {
        ASSERT_EQ(mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())), 1);
        // GetFaceList hands back the address of the face's list pointer for the given array, so
        // both levels are checked before writing through it.
        int32_t** list = mesh->GetFaceList(static_cast<int>(f), kOxArrFaces);
        ASSERT_TRUE(list && *list);
        std::copy(faces[f].begin(), faces[f].end(), *list);
    }
}

// Reads one face's list from any per-corner array (corners, normal indices, source corners),
// taking its length from FaceLength; a mesh without that array gives an empty vector.
std::vector<int> ListOf(ox_MESH* mesh, int face, int arrayId = kOxArrFaces) {
    int32_t** list = mesh->GetFaceList(face, arrayId);
    if (!list || !*list)
        return {};
    return std::vector<int>(*list, *list + mesh->FaceLength(face));
}

// Raw data of the array with this id, or nullptr when the mesh has none; callers cast it to float
// coordinates or to a list of lists as the array needs.
int32_t* Ints(ox_MESH* mesh, int id) {
    ox_ARRAYDESC* d = mesh->FindArray(id);
    return d ? static_cast<int32_t*>(d->data) : nullptr;
}

// The buffer is zeroed so the result is an empty string rather than garbage if GetName writes
// nothing.
std::string NameOf(ox_NAMED* node) {
    char name[64] = {};
    node->GetName(name, sizeof name);
    return name;
}

// Compares each axis on its own against an absolute tolerance, not by distance.
bool Same(const ox_VECTOR& a, const ox_VECTOR& b, float tolerance = 1e-6f) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Plug-in lists (the result list) come from the engine's interface object.
class MeshConvert : public oxtest::SceneTest {
protected:
    // The interface object is installed before the mesh is made and removed only after it is
    // destroyed in TearDown. The 30 degree smoothing angle is below the cube's 90 degree edges, so
    // welded normals split there.
    void SetUp() override {
        SceneTest::SetUp();
        OxSetSceneApi(OxCreateApiObject());
        mesh_ = ox_MESH::Create(nullptr, nullptr);
        ASSERT_NE(mesh_, nullptr);
        mesh_->SetSmoothingAngle(kThirtyDegrees);
    }
    // A conversion still pending (state set) when a test ends early, or without its own Release,
    // is released here before the mesh goes.
    void TearDown() override {
        if (request_.state) {
            EXPECT_EQ(mesh_->ReleaseConversion(&request_), 1);
        }
        mesh_->Destroy();
        OxSetSceneApi(nullptr);
        OxDestroyApiObject();
        OxClearMessageLog();
    }
    // Starts a fresh record on every call, with size set to the full structure, and returns it so
    // a test can set limits before Convert. A pending conversion must be released before the next
    // call, because the reset drops its state.
    ox_CONVERT& Request(uint32_t flags, uint32_t largest = 3) {
        request_ = {};
        request_.size = sizeof request_;
        request_.flags = flags;
        request_.largestFace = largest;
        return request_;
    }
    // Gathers the results the same way whichever form Convert used: a single resultMesh, or the
    // resultList of sub-meshes in list order.
    std::vector<ox_MESH*> Results() const {
        std::vector<ox_MESH*> meshes;
        if (request_.resultMesh)
            meshes.push_back(request_.resultMesh);
        for (int i = 0; request_.resultList && i < request_.resultList->GetCount(); ++i)
            meshes.push_back(static_cast<ox_MESH*>(request_.resultList->Get(i)));
        return meshes;
    }
    // ReleaseConversion returns 1 when it freed a pending conversion; it returns 0 when nothing is
    // left.
    void Release() { EXPECT_EQ(mesh_->ReleaseConversion(&request_), 1); }

    ox_MESH* mesh_ = nullptr;
    ox_CONVERT request_{};
};

// The cube has 8 positions, but 6 sides of 4 corners each give 24 distinct position and normal
// pairs. Cut to triangles that is 12 faces of 3, or 6 faces of 4 when quads may stay whole;
// without normals, welding leaves just the 8 positions.
TEST_F(MeshConvert, WeldedCubeGivesOneVertexPerPositionAndNormal) {
    const struct {
        const char* what;
        uint32_t flags, largest;
        int vertices, faces, size;
    } kCases[] = {
        {"normals, triangles", kOxConvWelded | kOxConvNormals, 3, 24, 12, 3},
        {"normals, quadrilaterals", kOxConvWelded | kOxConvNormals, 4, 24, 6, 4},
        {"positions only", kOxConvWelded, 3, 8, 12, 3},
    };
    Fill(mesh_, kCubePoints, kCubeQuads);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mesh_->Convert(&Request(c.flags, c.largest)), 1);
        ox_MESH* result = request_.resultMesh;
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(request_.resultList, nullptr);
        EXPECT_EQ(result->vertexCount, c.vertices);
        ASSERT_EQ(result->faceCount, c.faces);
        for (int f = 0; f < result->faceCount; ++f)
            EXPECT_EQ(result->FaceLength(f), c.size);
        if (c.flags & kOxConvNormals) {
            ASSERT_EQ(result->normalCount, c.vertices);
            for (int v = 0; v < result->vertexCount; ++v) {
                const ox_VECTOR& n = result->normals[v];
                // A face normal of the cube is an axis vector, so its absolute components sum to
                // 1; a normal averaged over three faces would sum to about 1.73.
                EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f, 1e-5f) << "a face normal";
            }
            // Welded normals share the vertex numbering, so each face's normal index list equals
            // its corner list.
            for (int f = 0; f < result->faceCount; ++f)
                EXPECT_EQ(ListOf(result, f, kOxArrNormalFaces), ListOf(result, f));
        }
        // After the release the record holds neither state nor result, so TearDown has nothing
        // left to free.
        Release();
        EXPECT_EQ(request_.state, nullptr);
        EXPECT_EQ(request_.resultMesh, nullptr);
    }
}

// Whatever the mode, arrays 20 to 23 name the source face, triangle, corner and vertex of what
// each result corner holds.
TEST_F(MeshConvert, SourceArraysLeadBackToTheSource) {
    // The second face repeats its first corner as a fifth entry. With faces of up to 4 allowed,
    // the five regular quads stay whole and this face becomes two triangles, 7 faces in all.
    Fill(mesh_, kCubePoints, {{0, 3, 2, 1}, {4, 5, 6, 7, 4}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}});
    const uint32_t arrays = kOxConvSourceFaces | kOxConvSourceCorners | kOxConvSourceTriangles | kOxConvSourceVertices;
    // 0 selects the direct, unwelded mode; both modes must fill the same source arrays.
    for (uint32_t mode : {kOxConvWelded | kOxConvNormals, 0u}) {
        SCOPED_TRACE(mode ? "welded" : "direct");
        ASSERT_EQ(mesh_->Convert(&Request(mode | arrays, 4)), 1);
        ox_MESH* result = request_.resultMesh;
        ASSERT_NE(result, nullptr);
        const int32_t* face = Ints(result, kOxArrSourceFaces);
        const int32_t* triangle = Ints(result, kOxArrSourceTriangles);
        const int32_t* vertex = Ints(result, kOxArrSourceVertices);
        ASSERT_TRUE(face && triangle && vertex);
        EXPECT_EQ(result->faceCount, 7) << "the face that ends on its first corner again is cut into two triangles";
        for (int f = 0; f < result->faceCount; ++f) {
            const std::vector<int> corners = ListOf(result, f), positions = ListOf(result, f, kOxArrSourceCorners);
            ASSERT_EQ(corners.size(), positions.size());
            // The source triangle named for a result face belongs to the very source face named
            // for it.
            EXPECT_EQ(mesh_->triangles[triangle[f]].face, face[f]);
            for (size_t k = 0; k < corners.size(); ++k) {
                // Source corner positions index into the source face, so they give the source
                // vertex each result corner came from. That vertex must match the source vertex
                // array and the corner's position.
                const int32_t sourceVertex = mesh_->faces[face[f]][positions[k]];
                EXPECT_EQ(vertex[corners[k]], sourceVertex);
                EXPECT_TRUE(Same(result->vertices[corners[k]], mesh_->vertices[sourceVertex]));
            }
        }
        Release();
    }
}

// From 12 triangles with a face limit of 5, three parts of 4 faces each are expected, named sub01
// to sub03. A vertex limit of 7 keeps every part below 7 vertices, which takes more than three
// parts, and the parts together still hold all 12 faces.
TEST_F(MeshConvert, LimitsMakeNamedSubMeshes) {
    Fill(mesh_, kCubePoints, CubeTriangles());
    ox_CONVERT& byFaces = Request(kOxConvWelded | kOxConvNormals);
    byFaces.faceLimit = 5;
    ASSERT_EQ(mesh_->Convert(&byFaces), 1);
    EXPECT_EQ(request_.resultMesh, nullptr);
    ASSERT_NE(request_.resultList, nullptr);
    std::vector<std::string> names;
    for (ox_MESH* part : Results()) {
        names.push_back(NameOf(part));
        EXPECT_EQ(part->faceCount, 4);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sub01", "sub02", "sub03"}));
    Release();

    ox_CONVERT& byVertices = Request(kOxConvWelded | kOxConvNormals);
    byVertices.vertexLimit = 7;
    ASSERT_EQ(mesh_->Convert(&byVertices), 1);
    int faces = 0;
    for (ox_MESH* part : Results()) {
        EXPECT_LT(part->vertexCount, 7);
        faces += part->faceCount;
    }
    EXPECT_GT(Results().size(), 3u);
    EXPECT_EQ(faces, 12);
}

// Even faces use red and odd faces blue, three of each. Splitting by material gives one part per
// material, named sub_00 and sub_01 in that order, each carrying its material. Face materials hold
// the pointer as an integer.
TEST_F(MeshConvert, SplittingByMaterialNamesThePartsByPosition) {
    MATERIAL3D* red = MATERIAL3D::Create(nullptr);
    MATERIAL3D* blue = MATERIAL3D::Create(nullptr);
    Fill(mesh_, kCubePoints, kCubeQuads);
    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    for (int f = 0; f < 6; ++f)
        mesh_->faceMaterials[f] = reinterpret_cast<uintptr_t>(f % 2 ? blue : red);
    ox_CONVERT& r = Request(kOxConvWelded, 4);
    r.splitByMaterial = 1;
    ASSERT_EQ(mesh_->Convert(&r), 1);
    EXPECT_EQ(request_.resultMesh, nullptr);
    const std::vector<ox_MESH*> parts = Results();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(NameOf(parts[0]), "sub_00");
    EXPECT_EQ(NameOf(parts[1]), "sub_01");
    EXPECT_EQ(parts[0]->material, red);
    EXPECT_EQ(parts[1]->material, blue);
    for (ox_MESH* part : parts)
        EXPECT_EQ(part->faceCount, 3);
    Release();
    red->Release();
    blue->Release();
}

// The plug-ins' list of a mesh's materials: each once in order of first use, with its use count in
// its counter; face entries that hold no material (placeholders) are neither listed nor counted.
TEST_F(MeshConvert, UsedMaterialsAreCountedAndPlaceholdersLeftOut) {
    // Both counters start at 99, so the expected counts show that GetUsedMaterials overwrites each
    // counter rather than adding to it.
    MATERIAL3D* red = MATERIAL3D::Create(nullptr);
    MATERIAL3D* blue = MATERIAL3D::Create(nullptr);
    red->Mark() = 99;
    blue->Mark() = 99;
    Fill(mesh_, kCubePoints, kCubeQuads);
    mesh_->material = red;
    // With no per-face materials, all 6 faces count for the mesh's own material.
    auto* whole = static_cast<ox_LIST*>(mesh_->GetUsedMaterials());
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->GetCount(), 1);
    EXPECT_EQ(whole->Get(0), red);
    EXPECT_EQ(red->Mark(), 6) << "every face uses the mesh's material";
    whole->Release();

    ASSERT_EQ(mesh_->CreateFaceMaterials(), 1);
    // The values 3 and 0 are placeholders, not materials. Blue is first used at face 0 and red at
    // face 3, so the list is blue then red, with counts 3 and 1. Red's counter drops from 6 to 1.
    const uintptr_t kFaces[6] = {reinterpret_cast<uintptr_t>(blue), 3, reinterpret_cast<uintptr_t>(blue),
                                 reinterpret_cast<uintptr_t>(red), 0, reinterpret_cast<uintptr_t>(blue)};
    for (int f = 0; f < 6; ++f)
        mesh_->faceMaterials[f] = kFaces[f];
    auto* used = static_cast<ox_LIST*>(mesh_->GetUsedMaterials());
    ASSERT_NE(used, nullptr);
    ASSERT_EQ(used->GetCount(), 2);
    EXPECT_EQ(used->Get(0), blue);
    EXPECT_EQ(used->Get(1), red);
    EXPECT_EQ(blue->Mark(), 3);
    EXPECT_EQ(red->Mark(), 1);
    used->Release();
    red->Release();
    blue->Release();
}

// Refused requests return 0 and leave no state behind, so nothing needs releasing. A record larger
// than the structure is accepted, but a smaller one is refused.
TEST_F(MeshConvert, RequestsThatCannotBeServed) {
    Fill(mesh_, kCubePoints, CubeTriangles());
    ox_CONVERT& limitedDirect = Request(kOxConvNormals);
    limitedDirect.faceLimit = 5;
    EXPECT_EQ(mesh_->Convert(&limitedDirect), 0) << "limits are for welded results only";
    EXPECT_EQ(request_.resultMesh, nullptr);
    EXPECT_EQ(request_.state, nullptr);

    ox_CONVERT& small = Request(kOxConvWelded);
    small.size = sizeof(ox_CONVERT) - 8;
    EXPECT_EQ(mesh_->Convert(&small), 0) << "a record smaller than ours is refused";
    EXPECT_EQ(request_.state, nullptr);

    ox_CONVERT& larger = Request(kOxConvWelded);
    larger.size = sizeof(ox_CONVERT) + 16;
    EXPECT_EQ(mesh_->Convert(&larger), 1);
    Release();
    EXPECT_EQ(mesh_->ReleaseConversion(&request_), 0) << "nothing left to release";

    // A mesh with no vertices or faces has nothing to convert.
    ox_MESH* empty = ox_MESH::Create(nullptr, nullptr);
    EXPECT_EQ(empty->Convert(&Request(kOxConvWelded)), 0);
    empty->Destroy();
}

TEST_F(MeshConvert, PolylinesAreCutIntoSegmentsOrCopied) {
    MATERIAL3D* line = MATERIAL3D::Create(nullptr);
    // Five points on the x axis, joined by one polyline that visits them backwards, 4 to 0, and
    // carries one line material.
    ASSERT_EQ(mesh_->SetVertexCount(5, 0), 1);
    for (int i = 0; i < 5; ++i)
        mesh_->vertices[i] = {static_cast<float>(i), 0, 0};
    ASSERT_EQ(mesh_->SetPolylineCount(1, 5, 0), 1);
    ASSERT_EQ(mesh_->CreateLineMaterials(), 1);
    mesh_->lineMaterials[0] = reinterpret_cast<uintptr_t>(line);
    for (int i = 0; i < 5; ++i)
        mesh_->polylines[0][i] = 4 - i;

    // Segment mode cuts the five-point line into 4 two-point segments, segment s running from 4 -
    // s to 3 - s, each with the line's material. The default mode copies the polyline as it is.
    ox_CONVERT& cut = Request(kOxConvPolylines);
    cut.polylineMode = kOxConvPolylineSegments;
    ASSERT_EQ(mesh_->Convert(&cut), 1);
    ox_MESH* result = request_.resultMesh;
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->polylineCount, 4);
    EXPECT_EQ(result->polylineSize, 2);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(result->polylines[s][0], 4 - s);
        EXPECT_EQ(result->polylines[s][1], 3 - s);
        EXPECT_EQ(result->lineMaterials[s], reinterpret_cast<uintptr_t>(line));
    }
    Release();

    ASSERT_EQ(mesh_->Convert(&Request(kOxConvPolylines)), 1);
    result = request_.resultMesh;
    ASSERT_EQ(result->polylineCount, 1);
    EXPECT_EQ(result->polylineSize, 5);
    EXPECT_EQ(std::vector<int>(result->polylines[0], result->polylines[0] + 5), (std::vector<int>{4, 3, 2, 1, 0}));
    Release();

    EXPECT_EQ(mesh_->Convert(&Request(kOxConvWelded | kOxConvPolylines)), 0) << "welded results have no polylines";
    line->Release();
}

// The node matrix moves the unit cube by 10 along x. In world space every result x lies in [10,
// 11] and the result's own matrix is identity. In object space the points stay put and the result
// keeps the translation in row 3 of its matrix. The last conversion is left for TearDown to
// release.
TEST_F(MeshConvert, WorldSpaceMovesThePointsAndLeavesTheIdentity) {
    Fill(mesh_, kCubePoints, kCubeQuads);
    ox_MATRIX m;
    m.SetIdentity().SetTranslation({10.0f, 0.0f, 0.0f});
    mesh_->SetMatrix(&m);
    mesh_->MatrixChanged();
    for (uint32_t mode : {uint32_t{kOxConvWelded}, 0u}) {
        ASSERT_EQ(mesh_->Convert(&Request(mode | kOxConvWorldSpace | kOxConvNormals)), 1);
        ox_MESH* result = request_.resultMesh;
        EXPECT_TRUE(result->Matrix().IsIdentity());
        for (int v = 0; v < result->vertexCount; ++v)
            EXPECT_GE(result->vertices[v].x, 10.0f);
        Release();
    }
    ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded)), 1);
    EXPECT_DOUBLE_EQ(request_.resultMesh->Matrix().m[3][0], 10.0) << "object space keeps the node matrix";
}

// A mesh whose only texture channel is 1, and per-corner colours with alpha: every selected
// channel and the colours arrive at the corners in both modes.
TEST_F(MeshConvert, ChannelsAndColoursFollowTheCorners) {
    // Channel 1 gets the four corners of the unit square as coordinates, and corner k of every
    // face uses coordinate k. Even faces take colour 0 (red, alpha 0.25) and odd faces colour 1
    // (blue, alpha 0.75), on every corner.
    Fill(mesh_, kCubePoints, kCubeQuads);
    ASSERT_EQ(mesh_->SetTexVertexCountChannel(1, 4, 0), 1);
    ASSERT_EQ(mesh_->CreateTexFacesChannel(1, 1, 0), 1);
    // Per-channel arrays sit at the base array id plus the channel number.
    auto* uv = reinterpret_cast<float*>(Ints(mesh_, kOxArrTexCoords + 1));
    const float kUv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    std::copy(kUv, kUv + 8, uv);
    auto** tex = reinterpret_cast<int32_t**>(Ints(mesh_, kOxArrTexFaces + 1));
    ASSERT_EQ(mesh_->SetColorCount(2, 0), 1);
    ASSERT_EQ(mesh_->CreateVertexAlpha(), 1);
    mesh_->colours[0] = {1, 0, 0};
    mesh_->colours[1] = {0, 0, 1};
    mesh_->vertexAlpha[0] = 0.25f;
    mesh_->vertexAlpha[1] = 0.75f;
    ASSERT_EQ(mesh_->CreateColorFaces(1, 0), 1);
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            tex[f][k] = k;
            mesh_->colourFaces[f][k] = f % 2;
        }
    for (uint32_t mode : {uint32_t{kOxConvWelded}, 0u}) {
        SCOPED_TRACE(mode ? "welded" : "direct");
        ASSERT_EQ(mesh_->Convert(&Request(mode | kOxConvAllChannels | kOxConvColours | kOxConvSourceFaces |
                                              kOxConvSourceCorners,
                                          4)),
                  1);
        ox_MESH* result = request_.resultMesh;
        int32_t** faces = nullptr;
        float* coords = nullptr;
        ASSERT_EQ(result->GetTexChannel(1, &faces, &coords), 1);
        ASSERT_NE(result->colourFaces, nullptr);
        ASSERT_NE(result->vertexAlpha, nullptr);
        const int32_t* face = Ints(result, kOxArrSourceFaces);
        for (int f = 0; f < result->faceCount; ++f) {
            const std::vector<int> positions = ListOf(result, f, kOxArrSourceCorners);
            // Looping over four corners relies on quads staying whole (largest face 4).
            for (int k = 0; k < 4; ++k) {
                const int p = positions[static_cast<size_t>(k)];
                // Each result corner's coordinate must equal the source coordinate at the corner
                // position it came from.
                EXPECT_EQ(coords[2 * faces[f][k]], kUv[2 * p]);
                EXPECT_EQ(coords[2 * faces[f][k] + 1], kUv[2 * p + 1]);
                const int c = result->colourFaces[f][k];
                // The colour follows the source face's parity, read through the source face array.
                EXPECT_TRUE(Same(result->colours[c], mesh_->colours[face[f] % 2]));
                EXPECT_EQ(result->vertexAlpha[c], mesh_->vertexAlpha[face[f] % 2]);
            }
        }
        Release();
    }
}

// With the texture transform each corner's (u, v) goes through the face material's channel that
// reads coordinate channel 0: here u' = 2u + 0.5.
TEST_F(MeshConvert, TextureTransformOfTheFaceMaterial) {
    // Only material channel 3 reads coordinate channel 0; all other channels read none. The matrix
    // multiplies the row (u, v, 1), scaling u by 2 and shifting it by 0.5 while leaving v as it
    // is.
    MATERIAL3D* material = MATERIAL3D::Create(nullptr);
    for (auto& channel : material->channels)
        channel.texChannel = -1;
    material->channels[3].texChannel = 0;
    const float kMatrix[3][3] = {{2, 0, 0}, {0, 1, 0}, {0.5f, 0, 0}};
    std::copy(&kMatrix[0][0], &kMatrix[0][0] + 9, &material->channels[3].texMatrix[0][0]);
    Fill(mesh_, kCubePoints, kCubeQuads);
    mesh_->material = material;
    // Texture faces copy the face lists, so each corner takes the coordinate of its own vertex.
    // Vertex v gets u = 0.125v, which the transform maps to 0.25v + 0.5; vertex 6, for example,
    // goes from 0.75 to 2.0.
    ASSERT_EQ(mesh_->TexFacesFromFaces(), 1);
    for (int v = 0; v < 8; ++v) {
        mesh_->texCoords[2 * v] = 0.125f * static_cast<float>(v);
        mesh_->texCoords[2 * v + 1] = 1.0f;
    }
    for (uint32_t mode : {uint32_t{kOxConvWelded}, 0u}) {
        SCOPED_TRACE(mode ? "welded" : "direct");
        ASSERT_EQ(mesh_->Convert(&Request(mode | kOxConvTexCoords | kOxConvTexTransform | kOxConvSourceVertices, 4)), 1);
        ox_MESH* result = request_.resultMesh;
        const int32_t* source = Ints(result, kOxArrSourceVertices);
        ASSERT_TRUE(result->texFaces && result->texCoords && source);
        for (int f = 0; f < result->faceCount; ++f)
            for (int k = 0; k < 4; ++k) {
                const float* uv = &result->texCoords[2 * result->texFaces[f][k]];
                EXPECT_FLOAT_EQ(uv[0], 0.25f * static_cast<float>(source[result->faces[f][k]]) + 0.5f);
                EXPECT_FLOAT_EQ(uv[1], 1.0f);
            }
        Release();
    }
    // The material is detached before its release, so the mesh does not keep a pointer to it.
    mesh_->material = nullptr;
    material->Release();
}

// A quadrilateral with a square hole: cut into triangles, or with holes kept, the outer face
// and its hole stay whole.
TEST_F(MeshConvert, HolesAreCutOrKeptWhole) {
    // A 4 by 4 outer square with a 2 by 2 hole inside it, the hole marked by kOxFaceHole in its
    // face flags.
    Fill(mesh_,
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}},
         {{0, 1, 2, 3}, {4, 5, 6, 7}});
    ASSERT_EQ(mesh_->CreateFaceFlags(), 1);
    mesh_->faceFlags[0] = 7;
    mesh_->faceFlags[1] = 7 | kOxFaceHole;
    // Triangulating a polygon with holes gives V + 2H - 2 triangles, here 8 + 2 - 2 = 8. Keeping
    // holes leaves the two four-corner faces.
    ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded, 4)), 1);
    EXPECT_EQ(request_.resultMesh->faceCount, 8);
    Release();
    ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded | kOxConvKeepHoles, 4)), 1);
    ox_MESH* result = request_.resultMesh;
    ASSERT_EQ(result->faceCount, 2);
    EXPECT_EQ(result->FaceLength(0), 4);
    EXPECT_EQ(result->FaceLength(1), 4);
}

// A face the triangulation leaves without triangles (its points on one line) still goes whole where
// faces of its size go whole, in both modes; cut to triangles it has none to give.
TEST_F(MeshConvert, FacesWithoutTrianglesGoWholeWhereFacesMayBeWhole) {
    // Face 0's four points lie on the x axis; face 1 is an ordinary quad. With faces of 4 allowed
    // both go whole. Cut to triangles, face 0 gives none and face 1 gives the two triangles of
    // size 3.
    Fill(mesh_, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}, {1, 1, 0}},
         {{0, 1, 2, 3}, {0, 1, 5, 4}});
    const struct {
        const char* what;
        uint32_t flags, largest;
        std::vector<int> sizes;
    } kCases[] = {
        {"welded, quads whole", kOxConvWelded, 4, {4, 4}},
        {"direct, quads whole", 0, 4, {4, 4}},
        {"welded, triangles only", kOxConvWelded, 3, {3, 3}},
        {"direct, triangles only", 0, 3, {3, 3}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mesh_->Convert(&Request(c.flags, c.largest)), 1);
        ox_MESH* result = request_.resultMesh;
        ASSERT_NE(result, nullptr);
        std::vector<int> sizes;
        for (int f = 0; f < result->faceCount; ++f)
            sizes.push_back(result->FaceLength(f));
        EXPECT_EQ(sizes, c.sizes);
        // Face 0 goes whole with its corners still in order along x, from 0 to 3.
        if (c.largest == 4) {
            std::vector<ox_VECTOR> line;
            for (int k = 0; k < 4; ++k)
                line.push_back(result->vertices[result->faces[0][k]]);
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(Same(line[size_t(k)], {float(k), 0, 0})) << k;
        }
        Release();
    }
}

// Clearing resultMesh before the release takes the result over, so it stays usable afterwards and
// the test destroys it itself.
TEST_F(MeshConvert, TakenOverResultsOutliveTheRelease) {
    Fill(mesh_, kCubePoints, kCubeQuads);
    ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded | kOxConvNormals)), 1);
    ox_MESH* kept = request_.resultMesh;
    request_.resultMesh = nullptr;
    Release();
    EXPECT_EQ(kept->faceCount, 12);
    EXPECT_EQ(ListOf(kept, 0).size(), 3u) << "the lists live in the pool the result holds";
    kept->Destroy();
}

// One subdivision level splits each of the 6 quads into 4, giving 24 faces. The 8 corners plus one
// new point per edge (12) and per face (6) give 26 vertices. Convert marks the request with
// kOxConvFromSubdivision.
TEST_F(MeshConvert, SubdividedMeshConvertsItsDisplayMesh) {
    Fill(mesh_, kCubePoints, kCubeQuads);
    mesh_->subdivisionLevels = 1;
    mesh_->modeFlags |= kOxMeshModeSubdivision;
    ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded, 4)), 1);
    EXPECT_NE(request_.flags & kOxConvFromSubdivision, 0u);
    EXPECT_EQ(request_.resultMesh->faceCount, 24);
    EXPECT_EQ(request_.resultMesh->vertexCount, 26);
}

// Skipped where the tool is absent. The welded triangle result is written as OBJ, reusing each
// vertex index for its normal since the two share numbering, with indices made 1-based.
TEST_F(MeshConvert, ConvertedMeshReadsBackThroughAssimp) {
    const char* tool = "/usr/bin/assimp";
    if (access(tool, X_OK) != 0)
        GTEST_SKIP() << "assimp (assimp-utils) is not installed";
    Fill(mesh_, kCubePoints, kCubeQuads);
    ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded | kOxConvNormals)), 1);
    ox_MESH* result = request_.resultMesh;
    const oxtest::TestFolder scratch;
    const std::string obj = (scratch.path() / "cube.obj").string();
    {
        std::ofstream out(obj);
        char line[128];
        for (int v = 0; v < result->vertexCount; ++v) {
            const ox_VECTOR& p = result->vertices[v];
            const ox_VECTOR& n = result->normals[v];
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\nvn %.6f %.6f %.6f\n", p.x, p.y, p.z, n.x, n.y, n.z);
            out << line;
        }
        for (int f = 0; f < result->faceCount; ++f) {
            out << 'f';
            // Three corners per face, because the request used the default largest face of 3.
            for (int k = 0; k < 3; ++k)
                out << ' ' << result->faces[f][k] + 1 << "//" << result->faces[f][k] + 1;
            out << '\n';
        }
    }
    const std::string command = std::string(tool) + " info '" + obj + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    // A non-zero exit status fails the test and prints the tool's output.
    ASSERT_EQ(pclose(pipe), 0) << text;
    // Finds a label at the start of an output line and parses the integer after it; a missing
    // label gives -1.
    auto count = [&text](const std::string& label) {
        const size_t at = text.find("\n" + label);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 1 + label.size());
    };
    EXPECT_EQ(count("Vertices:"), 24) << text;
    EXPECT_EQ(count("Faces:"), 12) << text;
}

// ---- Smoothing groups ----------------------------------------------------------------------------

TEST_F(MeshConvert, SmoothingGroupsFollowTheEdges) {
    // Two triangles share the edge from point 0 to point 2. In the folded case point 3 rises to z
    // = 1, so the second triangle stands at 90 degrees to the first, beyond the 30 degree angle.
    const struct {
        const char* what;
        std::vector<ox_VECTOR> points;
        bool shared;
    } kCases[] = {
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
        {"folded at a right angle", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's arrays before Fill rebuilds the mesh.
        mesh_->FreeArrays();
        Fill(mesh_, c.points, {{0, 1, 2}, {0, 2, 3}});
        // One group mask per triangle, owned by the caller and freed with std::free. Triangles
        // that share a bit are smooth across their edge.
        uint32_t* groups = mesh_->BuildSmoothingGroups();
        ASSERT_NE(groups, nullptr);
        EXPECT_EQ((groups[0] & groups[1]) != 0, c.shared);

        ASSERT_EQ(mesh_->Convert(&Request(kOxConvWelded | kOxConvSmoothingGroups)), 1);
        ox_MESH* result = request_.resultMesh;
        ASSERT_NE(result->smoothingGroups, nullptr);
        const int32_t* triangle = Ints(result, kOxArrSourceTriangles);
        for (int f = 0; f < result->faceCount; ++f)
            EXPECT_EQ(result->smoothingGroups[f], groups[triangle[f]]);
        Release();
        std::free(groups);
    }
    ox_MESH* empty = ox_MESH::Create(nullptr, nullptr);
    // A mesh without triangles gets no groups at all.
    EXPECT_EQ(empty->BuildSmoothingGroups(), nullptr);
    empty->Destroy();
}

// A strip of faces folding up at every third edge: a smooth neighbour never shares a bit with a
// triangle across a hard edge it touches.
TEST_F(MeshConvert, SmoothingGroupsKeepHardEdgesApart) {
    // Thirteen columns of two points at y = 0 and 1. Columns 3 to 5 and 9 to 11 rise with z = 0, 1
    // and 2, then the next column drops back to z = 0; all other columns stay flat. Each column
    // pair gives two triangles, 24 in all.
    std::vector<ox_VECTOR> points;
    Faces faces;
    for (int i = 0; i <= 12; ++i) {
        const float z = (i / 3) % 2 ? 1.0f : 0.0f;
        points.push_back({static_cast<float>(i), 0, z * static_cast<float>(i % 3)});
        points.push_back({static_cast<float>(i), 1, z * static_cast<float>(i % 3)});
    }
    for (int i = 0; i < 12; ++i) {
        faces.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        faces.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    Fill(mesh_, points, faces);
    uint32_t* groups = mesh_->BuildSmoothingGroups();
    ASSERT_NE(groups, nullptr);
    const ox_RENDERTRI* t = mesh_->triangles;
    for (int a = 0; a < mesh_->triangleCount; ++a)
        for (int b = 0; b < mesh_->triangleCount; ++b) {
            if (a == b)
                continue;
            bool sharesVertex = false, sharesRender = false;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // Maps a triangle corner through its face's corner list to the source vertex,
                    // and compares render vertices corner by corner.
                    sharesVertex |= mesh_->faces[t[a].face][t[a].corners[i]] == mesh_->faces[t[b].face][t[b].corners[j]];
                    sharesRender |= t[a].renderVertices[i] == t[b].renderVertices[j];
                }
            // A shared source vertex without a shared render vertex is taken as meeting at a hard
            // edge, so no bit may be shared. A shared render vertex means smooth contact, so a bit
            // must be.
            if (sharesVertex && !sharesRender) {
                EXPECT_EQ(groups[a] & groups[b], 0u) << a << " and " << b << " meet at a hard edge";
            }
            if (sharesRender) {
                EXPECT_NE(groups[a] & groups[b], 0u) << a << " and " << b << " are smooth";
            }
        }
    std::free(groups);
}

// ---- Skin weights ----------------------------------------------------------------------------------

class SkinWeights : public oxtest::SceneTest {
protected:
    // The mesh belongs to a scene here, so bones can target it; the scene is released after each
    // test.
    void SetUp() override {
        SceneTest::SetUp();
        OxSetSceneApi(OxCreateApiObject());
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        mesh_ = scene_->CreateMesh();
    }
    void TearDown() override {
        scene_->Release();
        OxSetSceneApi(nullptr);
        OxDestroyApiObject();
        OxClearMessageLog();
    }
    // A bone along x from start to start + (1, 0, 0) that deforms the mesh.
    ox_BONE* Bone(ox_VECTOR start, int32_t flags, float inner = 0, float outer = 0) {
        // A new bone in the scene that targets this mesh only, as the target count of 1 confirms.
        ox_BONE* bone = scene_->CreateBone();
        bone->start = start;
        bone->end = {start.x + 1, start.y, start.z};
        bone->boneFlags = flags;
        bone->innerRadius = inner;
        bone->outerRadius = outer;
        bone->AddTarget(mesh_);
        EXPECT_EQ(bone->GetTargetCount(), 1);
        return bone;
    }
    // Sets positions only; computing weights needs no faces.
    void Points(const std::vector<ox_VECTOR>& points) {
        ASSERT_EQ(mesh_->SetVertexCount(static_cast<int>(points.size()), 0), 1);
        std::copy(points.begin(), points.end(), mesh_->vertices);
    }
    ox_SKIN* Skin() { return static_cast<ox_SKIN*>(mesh_->FindSkin()); }

    ox_SCENE* scene_ = nullptr;
    ox_MESH* mesh_ = nullptr;
};

TEST_F(SkinWeights, RangeModeWeighsByTheRadii) {
    Points({{0.5f, 0.2f, 0}, {0.5f, 1.0f, 0}, {0.5f, 3.0f, 0}, {-0.1f, 0, 0}});
    ox_BONE* bone = Bone({0, 0, 0}, kOxBoneDeforms | kOxBoneRangeMode, 0.5f, 1.5f);
    EXPECT_EQ(mesh_->ComputeSkinWeights(), 1);
    EXPECT_NE(mesh_->Flags() & kOxNodeLocked, 0u);
    ox_SKIN* skin = Skin();
    ASSERT_NE(skin, nullptr);
    EXPECT_FLOAT_EQ(skin->GetWeight(0, bone), 1.0f) << "inside the inner radius";
    EXPECT_FLOAT_EQ(skin->GetWeight(1, bone), 0.5f) << "half way out, not raised to 1";
    EXPECT_EQ(skin->GetInfluenceCount(2), 0) << "past the outer radius";
    EXPECT_FLOAT_EQ(skin->GetWeight(3, bone), 1.0f) << "measured to the segment's end";
}

// The mean distance is (0.1 + 0.1 + 10) / 3 = 3.4, and the third bone, 10 away, lies past twice
// that (6.8), so it weighs 0. The two near bones are placed alike, so each takes 0.5.
TEST_F(SkinWeights, FalloffWeightsAreFiniteAndSumToOne) {
    Points({{0.5f, 0.1f, 0}});
    // Two bones 0.1 away, one 10 away: the far one lies past twice the mean distance.
    ox_BONE* bones[3] = {Bone({0, 0, 0}, kOxBoneDeforms), Bone({0, 0.2f, 0}, kOxBoneDeforms),
                         Bone({0, 10.1f, 0}, kOxBoneDeforms)};
    for (ox_BONE* b : bones)
        b->falloff = 1.5f;
    auto weights = [&] {
        std::vector<float> w;
        for (ox_BONE* b : bones)
            w.push_back(Skin()->GetWeight(0, b));
        return w;
    };
    ASSERT_EQ(mesh_->ComputeSkinWeights(), 1);
    std::vector<float> w = weights();
    for (float x : w)
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(w[0], w[1]);
    EXPECT_EQ(w[2], 0.0f);

    // Every bone through the point: the mean distance is 0 and the bones weigh the same.
    mesh_->vertices[0] = {0.5f, 0, 0};
    // All distances are 0, so the weights must stay finite and split evenly into thirds.
    for (ox_BONE* b : bones) {
        b->start = {0, 0, 0};
        b->end = {1, 0, 0};
    }
    ASSERT_EQ(mesh_->ComputeSkinWeights(), 1);
    for (float x : weights())
        EXPECT_NEAR(x, 1.0f / 3.0f, 1e-6f);
}

// One bone targets nothing and the other targets the mesh without the deform flag, so no skin is
// made and the call returns 0.
TEST_F(SkinWeights, NoBoneNoWeights) {
    Points({{0, 0, 0}});
    ox_BONE* elsewhere = scene_->CreateBone();
    (void)elsewhere;
    Bone({0, 0, 0}, 0);  // targets the mesh but does not deform
    EXPECT_EQ(mesh_->ComputeSkinWeights(), 0);
    EXPECT_EQ(Skin(), nullptr);
}

// A converted skinned mesh: rest positions, and each result vertex with its source's bones.
TEST_F(SkinWeights, ConversionCarriesRestPositionsAndWeights) {
    // Weights are computed on the rest cube with inner radius 0.5 and outer 1.0. The vertices are
    // then lifted by 5 in z to pose the mesh.
    Fill(mesh_, kCubePoints, kCubeQuads);
    ox_BONE* bone = Bone({0, 0, 0}, kOxBoneDeforms | kOxBoneRangeMode, 0.5f, 1.0f);
    ASSERT_EQ(mesh_->ComputeSkinWeights(), 1);
    for (int v = 0; v < mesh_->vertexCount; ++v)
        mesh_->vertices[v].z += 5.0f;  // posed away from the rest positions
    const int skins = scene_->Deformers()->Count();

    // A local record, not the fixture's, so this test must release it itself.
    ox_CONVERT r{};
    r.size = sizeof r;
    r.largestFace = 3;
    r.flags = kOxConvWelded | kOxConvNormals | kOxConvSkinWeights;
    // Asking for skin weights makes Convert add the source vertex array to the request's flags.
    ASSERT_EQ(mesh_->Convert(&r), 1);
    EXPECT_NE(r.flags & kOxConvSourceVertices, 0u);
    ox_MESH* result = r.resultMesh;
    const int32_t* source = Ints(result, kOxArrSourceVertices);
    auto* skin = static_cast<ox_SKIN*>(result->FindSkin());
    ASSERT_TRUE(source && skin);
    for (int v = 0; v < result->vertexCount; ++v) {
        // Result vertices hold the rest positions, not the posed ones, and each takes its source
        // vertex's weight.
        EXPECT_TRUE(Same(result->vertices[v], kCubePoints[static_cast<size_t>(source[v])]));
        EXPECT_EQ(skin->GetWeight(v, bone), Skin()->GetWeight(source[v], bone));
    }
    EXPECT_EQ(mesh_->vertices[0].z, 5.0f) << "the posed vertices come back";
    // Conversion adds one deformer, the result's skin, and releasing the conversion removes it
    // again.
    EXPECT_EQ(scene_->Deformers()->Count(), skins + 1);
    EXPECT_EQ(mesh_->ReleaseConversion(&r), 1);
    EXPECT_EQ(scene_->Deformers()->Count(), skins) << "the result's skin goes with it";
}

}  // namespace
