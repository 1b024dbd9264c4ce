/*
 * Tests mesh subdivision by filling a control mesh from point and face lists, having the mesh
 * build its refined copy at a chosen level, and checking the copy's counts, positions, texture
 * coordinates and failure flags. The Subdivision fixture creates one mesh per test and releases it
 * in teardown. Refine always releases the previous refined mesh before building, so one control
 * mesh can be refined at several levels in turn. Helpers compare points per axis within a
 * tolerance, and the last test checks against OBJ files written by an external refiner when that
 * tool is installed.
 */
#include "ox_subdivider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ox_convert.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "scene_doubles.h"
#include "test_env.h"

namespace {

using Faces = std::vector<std::vector<int>>;

// A control mesh as plain data: point positions, and faces as lists of indices into those points.
struct Shape {
    std::vector<ox_VECTOR> points;
    Faces faces;
};

// Bit 0 of the index picks x, bit 1 picks y and bit 2 picks z, each as -1 or 1; index 5 (binary
// 101) is (1, -1, 1). The six faces are quadrilaterals over these indices.
Shape SignedCube() {
    Shape s;
    for (int i = 0; i < 8; ++i)
        s.points.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
    s.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {1, 3, 7, 5}, {0, 4, 6, 2}};
    return s;
}

// Sizes the vertex array and copies the points in, then sizes each face before copying its
// indices. An ASSERT failing inside this void helper returns only from the helper, so the calling
// test keeps running.
void Fill(ox_MESH* mesh, const Shape& shape) {
    ASSERT_EQ(mesh->SetVertexCount(static_cast<int>(shape.points.size()), 0), 1);
    std::copy(shape.points.begin(), shape.points.end(), mesh->vertices);
    ASSERT_EQ(mesh->SetFaceCount(static_cast<int>(shape.faces.size()), -1, 0), 1);
    for (size_t f = 0; f < shape.faces.size(); ++f) {
        ASSERT_EQ(mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(shape.faces[f].size())), 1);
        // The list is fetched only after the face's size is set, and is checked for null before
        // anything is copied into it.
        int32_t** list = mesh->GetFaceList(static_cast<int>(f), kOxArrFaces);
        ASSERT_TRUE(list && *list);
        std::copy(shape.faces[f].begin(), shape.faces[f].end(), *list);
    }
}

// Compares each axis by absolute difference rather than by distance; a tolerance of 0 demands
// exact equality.
bool Near(const ox_VECTOR& a, const ox_VECTOR& b, float tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Every point of one set lies within tolerance of a point of the other, and the sizes agree.
::testing::AssertionResult SamePointSets(const std::vector<ox_VECTOR>& ours, const std::vector<ox_VECTOR>& theirs,
                                         float tolerance) {
    // Sizes are checked first. Matching is not one to one: two of our points may share one of
    // theirs, as long as the sizes agree and every point on both sides has some match.
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << ours.size() << " points against " << theirs.size();
    // Returns the index of the first point of from with no near point in in, or -1 when every
    // point is matched.
    auto covered = [&](const std::vector<ox_VECTOR>& from, const std::vector<ox_VECTOR>& in) -> int {
        for (size_t i = 0; i < from.size(); ++i) {
            bool found = false;
            for (const ox_VECTOR& p : in)
                found = found || Near(from[i], p, tolerance);
            if (!found)
                return static_cast<int>(i);
        }
        return -1;
    };
    if (int missing = covered(ours, theirs); missing >= 0)
        return ::testing::AssertionFailure() << "our point " << missing << " has no match";
    if (int missing = covered(theirs, ours); missing >= 0)
        return ::testing::AssertionFailure() << "their point " << missing << " has no match";
    return ::testing::AssertionSuccess();
}

class Subdivision : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        mesh_ = ox_MESH::Create(nullptr, nullptr);
        ASSERT_NE(mesh_, nullptr);
        mesh_->defaultFaceFlags |= 0x800;
    }
    void TearDown() override {
        if (mesh_)
            mesh_->Release();
        // Clearing the message log keeps one test's messages from reaching the next.
        OxClearMessageLog();
    }
    // Any earlier refined mesh is released, then property 304 is set to the level count and the
    // build is run. The result is checked with EXPECT, not ASSERT, so callers still get the
    // pointer and check it for null themselves. Tests never free it, because the next Refine or
    // the teardown releases it.
    ox_MESH* Refine(int levels) {
        mesh_->ReleaseSubdivision();
        mesh_->SetProperty(304, levels);
        EXPECT_EQ(mesh_->BuildSubdivision(), 1);
        return mesh_->subdivided;
    }
    // Copies vertexCount positions out of the mesh's vertex array.
    static std::vector<ox_VECTOR> Points(const ox_MESH* m) {
        return std::vector<ox_VECTOR>(m->vertices, m->vertices + m->vertexCount);
    }
    ox_MESH* mesh_ = nullptr;
};

// One level gives 6 × 4 = 24 quadrilaterals and 8 corners + 12 edge points + 6 face points = 26
// vertices. Two levels give 24 × 4 = 96 faces and 26 + 48 + 24 = 98 vertices.
TEST_F(Subdivision, CubeLevelsOneAndTwo) {
    Fill(mesh_, SignedCube());
    ox_MESH* once = Refine(1);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->faceCount, 24);
    EXPECT_EQ(once->faceSize, 4);
    EXPECT_EQ(once->vertexCount, 26);
    EXPECT_TRUE(once->modeFlags & kOxMeshModeQuads);
    // Valence 3: (Q + 2R) / 3 with Q = 1/3 and R = 2/3 of the corner on each axis.
    const float c = 5.0f / 9.0f;
    // Corners keep indices 0 to 7 in the refined mesh, so corner (1, 1, 1) must land at about
    // (0.556, 0.556, 0.556).
    for (int v = 0; v < 8; ++v) {
        const ox_VECTOR& p = mesh_->vertices[v];
        EXPECT_TRUE(Near(once->vertices[v], {p.x * c, p.y * c, p.z * c}, 1e-6f)) << v;
    }
    // Refine starts again from the control mesh, so level two is built directly rather than from
    // once, and once is not read again.
    ox_MESH* twice = Refine(2);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->faceCount, 96);
    EXPECT_EQ(twice->vertexCount, 98);
}

// With a single open face every edge is a boundary edge, and an n-sided face splits into n
// quadrilaterals.
TEST_F(Subdivision, OpenFacesUseBoundaryRules) {
    const struct {
        const char* what;
        Shape shape;
        int quads;
    } kCases[] = {
        {"quadrilateral", {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3}}}, 4},
        {"triangle", {{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}, {{0, 1, 2}}}, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // FreeArrays drops the previous case's arrays before Fill resizes them.
        mesh_->FreeArrays();
        Fill(mesh_, c.shape);
        ox_MESH* refined = Refine(1);
        ASSERT_NE(refined, nullptr);
        EXPECT_EQ(refined->faceCount, c.quads);
        const std::vector<int>& face = c.shape.faces[0];
        const int n = static_cast<int>(face.size());
        // Corner (0, 0) of the quadrilateral has side midpoints (1, 0) and (0, 1), so it must move
        // to (1/3, 1/3, 0).
        for (int k = 0; k < n; ++k) {
            const ox_VECTOR& p = c.shape.points[static_cast<size_t>(face[static_cast<size_t>(k)])];
            const ox_VECTOR& next = c.shape.points[static_cast<size_t>(face[static_cast<size_t>((k + 1) % n)])];
            const ox_VECTOR& prev = c.shape.points[static_cast<size_t>(face[static_cast<size_t>((k + n - 1) % n)])];
            // (P + m1 + m2) / 3 with m1, m2 the midpoints of its two sides.
            const ox_VECTOR want = {(p.x + (p.x + next.x) / 2 + (p.x + prev.x) / 2) / 3,
                                    (p.y + (p.y + next.y) / 2 + (p.y + prev.y) / 2) / 3, 0};
            EXPECT_TRUE(Near(refined->vertices[face[static_cast<size_t>(k)]], want, 1e-6f)) << k;
        }
        // Edge points of boundary edges are their midpoints.
        for (int e = 0; e < n; ++e) {
            // Edge points are taken to sit right after the n corners, at indices n to 2n-1. Their
            // order is not assumed, so each one is tried against every edge's midpoint. Indexing
            // points by k works here because each face lists its corners as 0 to n-1 in order.
            const ox_VECTOR& ep = refined->vertices[n + e];
            bool isMid = false;
            for (int k = 0; k < n; ++k) {
                const ox_VECTOR& a = c.shape.points[static_cast<size_t>(k)];
                const ox_VECTOR& b = c.shape.points[static_cast<size_t>((k + 1) % n)];
                isMid = isMid || Near(ep, {(a.x + b.x) / 2, (a.y + b.y) / 2, 0}, 1e-6f);
            }
            EXPECT_TRUE(isMid) << e;
        }
    }
}

// The two-point and one-point faces yield nothing, so only the quadrilateral's 4 faces appear. The
// count is 6 kept points + 4 edge points + 1 face point = 11. Points 4 and 5 are used only by the
// dropped faces and must stay exactly in place.
TEST_F(Subdivision, IgnoresDegenerateFacesAndKeepsIsolatedVertices) {
    Shape s{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {7, 8, 9}, {5, 5, 5}}, {{0, 1, 2, 3}, {4, 5}, {4}}};
    Fill(mesh_, s);
    ox_MESH* refined = Refine(1);
    ASSERT_NE(refined, nullptr);
    EXPECT_EQ(refined->faceCount, 4);
    EXPECT_EQ(refined->vertexCount, 6 + 4 + 1);
    EXPECT_TRUE(Near(refined->vertices[4], {7, 8, 9}, 0));
    EXPECT_TRUE(Near(refined->vertices[5], {5, 5, 5}, 0));
    // Only the x coordinate of each vertex is checked for being finite.
    for (int v = 0; v < refined->vertexCount; ++v)
        EXPECT_TRUE(std::isfinite(refined->vertices[v].x)) << v;
}

TEST_F(Subdivision, LargerFacesAreCutFirst) {
    // A pentagon beside a quadrilateral: the pentagon enters as its render triangles (three
    // quadrilaterals each), the quadrilateral whole; the control mesh keeps both faces.
    Shape s{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 0, 0}, {4, 0, 0}, {4.5f, 1, 0}, {3.5f, 2, 0}, {2.5f, 1, 0}},
            {{0, 1, 2, 3}, {4, 5, 6, 7, 8}}};
    Fill(mesh_, s);
    ox_MESH* refined = Refine(1);
    ASSERT_NE(refined, nullptr);
    // Counts the render triangles the control mesh holds for face 1, each of which becomes three
    // quadrilaterals; three triangles would give 4 + 9 = 13 faces.
    int pentagonTriangles = 0;
    for (int t = 0; t < mesh_->triangleCount; ++t)
        pentagonTriangles += mesh_->triangles[t].face == 1;
    EXPECT_EQ(refined->faceCount, 4 + 3 * pentagonTriangles);
    EXPECT_EQ(mesh_->faceCount, 2);
}

TEST_F(Subdivision, TextureCoordinatesFollowLinearly) {
    // A flat square whose (u, v) is half its (x, y): edge and face points lie on the square, so
    // their coordinates must be half their positions; corners keep their own coordinates.
    Fill(mesh_, {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3}}});
    // Texture coordinates are stored as consecutive (u, v) floats, so coordinate t sits at
    // texCoords[2t] and [2t + 1].
    ASSERT_EQ(mesh_->SetTexVertexCount(4, 0), 1);
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    std::copy(uv, uv + 8, mesh_->texCoords);
    // One texture face maps the four corners to coordinates 0 to 3.
    ASSERT_EQ(mesh_->CreateTexFaces(1, 0), 1);
    const int32_t corners[4] = {0, 1, 2, 3};
    std::copy(corners, corners + 4, mesh_->texFaces[0]);

    ox_MESH* once = Refine(1);
    ASSERT_NE(once, nullptr);
    ASSERT_NE(once->texFaces, nullptr);
    for (int q = 0; q < once->faceCount; ++q) {
        SCOPED_TRACE(q);
        ASSERT_NE(once->texFaces[q], nullptr);
        EXPECT_EQ(once->texFaces[q][0], q);  // corner s of the control face
        // Corners 1 to 3 of each refined quadrilateral are edge or face points, whose coordinates
        // must be half their positions.
        for (int k = 1; k < 4; ++k) {
            const int32_t t = once->texFaces[q][k];
            ASSERT_GE(t, 0);
            ASSERT_LT(t, once->texCoordCount);
            const ox_VECTOR& p = once->vertices[once->faces[q][k]];
            EXPECT_FLOAT_EQ(once->texCoords[2 * t], p.x / 2);
            EXPECT_FLOAT_EQ(once->texCoords[2 * t + 1], p.y / 2);
        }
    }
    ox_MESH* twice = Refine(2);
    ASSERT_NE(twice, nullptr);
    // Level one has 4 corner + 1 face + 4 edge coordinates, 9 in all. Each of its four
    // quadrilaterals then adds 1 face and 4 edge coordinates, counted without sharing: 9 + 20 =
    // 29.
    EXPECT_EQ(twice->texCoordCount, 4 + 1 + 4 + 4 * (1 + 4));
}

TEST_F(Subdivision, TooManyLevelsFailInsteadOfExhaustingMemory) {
    Shape grid;
    // There are 101 × 101 points. Nine levels multiply the faces by 4^9 = 262,144, about 2.6
    // billion in all, so the build must return 0, leave subdivided null and set the failure flag.
    const int side = 100;  // 10,000 quadrilaterals
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            grid.points.push_back({static_cast<float>(x), static_cast<float>(y), 0});
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // a is a square's lower-left point in rows of side + 1 points; at x = y = 0 the square
            // is 0, 1, 102, 101.
            const int a = y * (side + 1) + x;
            grid.faces.push_back({a, a + 1, a + side + 2, a + side + 1});
        }
    Fill(mesh_, grid);
    ASSERT_EQ(mesh_->SetProperty(304, 9), 1);
    mesh_->subdivisionLevels = 9;
    EXPECT_EQ(mesh_->BuildSubdivision(), 0);
    EXPECT_EQ(mesh_->subdivided, nullptr);
    EXPECT_TRUE(mesh_->modeFlags & kOxMeshModeSubdivisionFailed);
}

TEST_F(Subdivision, DisplayMeshFollowsTheControlMesh) {
    Fill(mesh_, SignedCube());
    // The build here gets no level from the test; the 96 faces mean two levels.
    EXPECT_EQ(mesh_->Update(kOxMeshSubdivision), 1);
    ASSERT_NE(mesh_->subdivided, nullptr);
    EXPECT_EQ(mesh_->subdivided->faceCount, 96);  // two levels by default

    // Moving the control mesh moves the surface: its matrix, and the points a world-space
    // conversion (which answers from the surface) hands out.
    mesh_->SetProperty(305, 1);
    ox_MATRIX shift;
    shift.SetIdentity().SetTranslation({100.0f, 0.0f, 0.0f});
    mesh_->Transform(&shift);
    ASSERT_NE(mesh_->subdivided, nullptr);
    EXPECT_DOUBLE_EQ(mesh_->subdivided->Matrix().m[3][0], 100.0);
    EXPECT_TRUE(mesh_->subdivided->stateFlags & kOxMeshStateMoved);
    // The request is zeroed and given its own size, quadrilaterals at most, and welded world-space
    // output. The cube's x stays within [-1, 1], so after the shift every x lies within 1 of 100.
    ox_CONVERT request = {};
    request.size = sizeof request;
    request.largestFace = 4;
    request.flags = kOxConvWelded | kOxConvWorldSpace;
    ASSERT_EQ(mesh_->Convert(&request), 1);
    ASSERT_NE(request.resultMesh, nullptr);
    EXPECT_EQ(request.resultMesh->faceCount, 96);
    for (int v = 0; v < request.resultMesh->vertexCount; ++v)
        EXPECT_NEAR(request.resultMesh->vertices[v].x, 100.0f, 1.0f) << v;
    // The converted mesh is handed back once it has been checked.
    mesh_->ReleaseConversion(&request);

    // A matrix change that arrives as an invalidation reaches the surface too.
    shift.SetIdentity().SetTranslation({0.0f, 0.0f, 7.0f});
    // The matrix is set alone first; only after the invalidation is the surface expected to carry
    // the z shift of 7.
    mesh_->SetMatrix(&shift);
    mesh_->Invalidate(kOxValidViewMatrix);
    ASSERT_NE(mesh_->subdivided, nullptr);
    EXPECT_DOUBLE_EQ(mesh_->subdivided->Matrix().m[3][2], 7.0);

    // Invalidating the subdivision itself drops the refined mesh rather than moving it.
    mesh_->Invalidate(kOxMeshSubdivision);
    EXPECT_EQ(mesh_->subdivided, nullptr);
}

// Reads the "v" lines of an OBJ file.
std::vector<ox_VECTOR> ObjPoints(const std::string& path) {
    std::vector<ox_VECTOR> points;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test, so "vt" and "vn" lines, which have no space
        // after v, are skipped.
        if (line.rfind("v ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(2));
        // The classic locale makes '.' the decimal point whatever the global locale is.
        fields.imbue(std::locale::classic());
        // p starts at zero, so fields missing from a line leave zeros in place.
        ox_VECTOR p{};
        fields >> p.x >> p.y >> p.z;
        points.push_back(p);
    }
    return points;
}

// The file is read twice: once for its points through ObjPoints, then again for its "f" lines.
Shape ObjShape(const std::string& path) {
    Shape s;
    s.points = ObjPoints(path);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("f ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(2));
        std::vector<int> face;
        std::string corner;
        while (fields >> corner)
            face.push_back(std::atoi(corner.c_str()) - 1);
        s.faces.push_back(face);
    }
    return s;
}

TEST_F(Subdivision, ClosedShapesAgreeWithAReferenceRefiner) {
    const char* tool = "/usr/bin/hbr_baseline";
    if (!std::filesystem::exists(tool))
        GTEST_SKIP() << "hbr_baseline (opensubdiv-tools) is not installed";
    const struct {
        const char* name;
        int shape;
    } kShapes[] = {{"catmark_cube", 10}, {"catmark_pyramid", 19}};
    const oxtest::TestFolder scratch;
    const std::string folder = scratch.path().string();
    for (const auto& c : kShapes) {
        SCOPED_TRACE(c.name);
        const std::string command =
            "cd '" + folder + "' && " + tool + " -shape " + std::to_string(c.shape) + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string base = folder + "/" + c.name + "_level";
        // Clears the previous shape and its refinement before the next level-zero file is loaded.
        mesh_->FreeArrays();
        mesh_->ReleaseSubdivision();
        Fill(mesh_, ObjShape(base + "0.obj"));
        ASSERT_GT(mesh_->faceCount, 0);
        for (int level = 1; level <= 3; ++level) {
            SCOPED_TRACE(level);
            ox_MESH* ours = Refine(level);
            ASSERT_NE(ours, nullptr);
            // Points are compared as sets within 1e-5 because the vertex order can differ between
            // the two refiners.
            EXPECT_TRUE(SamePointSets(Points(ours), ObjPoints(base + std::to_string(level) + ".obj"), 1e-5f));
        }
    }
}

}  // namespace
