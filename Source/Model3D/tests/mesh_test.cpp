#include "CvMesh.h"

#include "CvMesh_internal.h"
#include "CvModel.h"
#include "CvScene.h"
#include "large_pages.h"
#include "optimised_bound.h"
#include "processor_time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static void Fill(CvPolygon& p, const std::vector<CvVector3>& corners, float weight = 1.0f) {
    ASSERT_EQ(1, p.SetCornerCount(int(corners.size())));
    for (size_t i = 0; i < corners.size(); ++i) {
        p.Positions()[i] = corners[i];
        p.Normals()[i] = CvVector3(0, 1, 0);
        p.EdgeWeights()[i] = weight;
    }
    p.faceNormal = CvVector3();
}

static int AddFace(CvMesh& mesh, const std::vector<CvVector3>& corners) {
    CvPolygon p;
    Fill(p, corners);
    return mesh.AddPolygon(&p);
}

TEST(CvMesh, SharedPositionsShareAnEdge) {
    CvMesh mesh;
    // Two triangles over the diagonal (1,0,0)-(0,1,0); the shared edge runs from corner 1 to 2 in
    // the first and from corner 0 to 1 in the second.
    ASSERT_EQ(1, AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    ASSERT_EQ(1, AddFace(mesh, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(2, mesh.GetFaceCount());
    EXPECT_EQ(5, mesh.GetEdgeCount());

    CvPolygon got;
    ASSERT_EQ(1, mesh.GetPolygon(0, &got));
    EXPECT_EQ(3, got.GetCornerCount());
    EXPECT_EQ(-1, got.Neighbours()[0].index);
    EXPECT_EQ(1, got.Neighbours()[1].index);
    EXPECT_EQ(1, got.Neighbours()[1].valid);
    EXPECT_EQ(-1, got.Neighbours()[2].index);
    EXPECT_NEAR(1.0f, got.faceNormal.z, 1e-6);
    ASSERT_EQ(1, mesh.GetPolygon(1, &got));
    EXPECT_EQ(0, got.Neighbours()[2].index) << "the second triangle's edge from (0,1,0) back to (1,0,0)";
    EXPECT_EQ(-1, got.Neighbours()[0].index);

    // Replacing the second face by one that does not touch the first drops the two edges only it
    // used and keeps the shared one for the first face.
    CvPolygon far;
    Fill(far, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    ASSERT_EQ(1, mesh.SetPolygon(1, &far));
    EXPECT_EQ(2, mesh.GetFaceCount());
    EXPECT_EQ(6, mesh.GetEdgeCount());
    ASSERT_EQ(1, mesh.GetPolygon(0, &got));
    EXPECT_EQ(-1, got.Neighbours()[1].index);
    ASSERT_EQ(1, mesh.GetPolygon(1, &got));
    EXPECT_EQ(5.0f, got.Positions()[0].x);
}

TEST(CvMesh, RejectsBadFacesAndIndexes) {
    CvMesh mesh;
    CvPolygon two;
    Fill(two, {{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(0, mesh.AddPolygon(&two));
    EXPECT_EQ(0, mesh.AddPolygon(nullptr));
    EXPECT_EQ(0, mesh.GetFaceCount());
    CvPolygon out;
    EXPECT_EQ(0, mesh.GetPolygon(0, &out));
    EXPECT_EQ(1, AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(0, mesh.GetPolygon(-1, &out));
    EXPECT_EQ(0, mesh.GetPolygon(1, &out));
    EXPECT_EQ(0, mesh.GetPolygon(0, nullptr));
    CvPolygonLite lite;
    EXPECT_EQ(1, mesh.GetPolygonLite(0, &lite));
    EXPECT_EQ(3, lite.GetCornerCount());
    CvPolygon again;
    Fill(again, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(1, mesh.SetPolygon(-3, &again)) << "a negative index appends";
    EXPECT_EQ(2, mesh.GetFaceCount());
}

TEST(CvMesh, FaceUsingOneEdgeTwiceIsRemovedCleanly) {
    CvMesh mesh;
    // A folded quad A B A B: all four corners share one edge, and replacing the face must delete
    // that edge exactly once.
    ASSERT_EQ(1, AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}}));
    EXPECT_EQ(1, mesh.GetEdgeCount());
    ASSERT_EQ(1, AddFace(mesh, {{2, 2, 2}, {2, 2, 2}, {3, 3, 3}}));
    EXPECT_EQ(3, mesh.GetEdgeCount()) << "the degenerate edge is stored too";
    CvPolygon p;
    Fill(p, {{7, 0, 0}, {8, 0, 0}, {7, 1, 0}});
    ASSERT_EQ(1, mesh.SetPolygon(0, &p));
    EXPECT_EQ(5, mesh.GetEdgeCount());
    mesh.DeletePolygons();
    EXPECT_EQ(0, mesh.GetFaceCount());
    EXPECT_EQ(0, mesh.GetEdgeCount());
}

// Two triangles sharing the edge (0,0,0)-(0,1,0): the first lies in z = 0 facing +z, the second
// is turned about the shared edge so that the normals meet at the given angle.
static float SharedEdgeWeight(double degrees, double threshold, int absolute) {
    CvMesh mesh;
    AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const double a = degrees * M_PI / 180.0;
    // The second face runs the shared edge the other way (consistent orientation); its normal is
    // (sin a, 0, cos a).
    CvVector3 far;
    far.SetDoubles(-std::cos(a), 0, std::sin(a));
    AddFace(mesh, {{0, 0, 0}, {0, 1, 0}, far});
    mesh.MarkCreases(threshold, absolute);
    return mesh.GetCornerEdgeWeight(0, 2);
}

TEST(CvMesh, CreaseMarking) {
    const struct {
        double degrees;
        int absolute;
        float weight;
    } kCases[] = {
        {90, 1, 0.0f}, {45, 1, 1.0f}, {135, 1, 1.0f}, {135, 0, 0.0f}, {0, 0, 1.0f}, {59, 0, 1.0f}, {61, 0, 0.0f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, absolute " << c.absolute);
        EXPECT_EQ(c.weight, SharedEdgeWeight(c.degrees, 0.5, c.absolute));
        EXPECT_EQ(c.weight, SharedEdgeWeight(c.degrees, -0.5, c.absolute)) << "the threshold's sign is ignored";
    }
    CvMesh mesh;
    AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh.MarkCreases(0.99, 1);
    EXPECT_EQ(1.0f, mesh.GetCornerEdgeWeight(0, 0)) << "a boundary edge stays smooth";
}

// Unit cube with outward counter-clockwise quads.
static void AddCube(CvMesh& mesh) {
    const std::vector<std::vector<CvVector3>> faces = {
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // z = 0, facing -z
        {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // z = 1
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // y = 0
        {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // y = 1
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // x = 0
        {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // x = 1
    };
    for (const auto& f : faces)
        ASSERT_EQ(1, AddFace(mesh, f));
}

TEST(CvMesh, CubeSmoothing) {
    {
        SCOPED_TRACE("every edge creased: corners take their face's normal");
        CvMesh mesh;
        AddCube(mesh);
        EXPECT_EQ(12, mesh.GetEdgeCount());
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.5);
        CvPolygon p;
        for (int f = 0; f < 6; ++f) {
            ASSERT_EQ(1, mesh.GetPolygon(f, &p));
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(p.faceNormal.x, p.Normals()[k].x, 1e-6);
                EXPECT_NEAR(p.faceNormal.y, p.Normals()[k].y, 1e-6);
                EXPECT_NEAR(p.faceNormal.z, p.Normals()[k].z, 1e-6);
            }
        }
    }
    {
        SCOPED_TRACE("every edge smooth: corners point into their octant");
        CvMesh mesh;
        AddCube(mesh);
        mesh.MarkCreases(0.0, 0);
        mesh.SmoothNormals(0.5);
        CvPolygon p;
        for (int f = 0; f < 6; ++f) {
            ASSERT_EQ(1, mesh.GetPolygon(f, &p));
            for (int k = 0; k < 4; ++k) {
                const CvVector3& pos = p.Positions()[k];
                const CvVector3& n = p.Normals()[k];
                SCOPED_TRACE(testing::Message() << "face " << f << " corner " << k);
                EXPECT_GT(pos.x ? n.x : -n.x, 0.0f);
                EXPECT_GT(pos.y ? n.y : -n.y, 0.0f);
                EXPECT_GT(pos.z ? n.z : -n.z, 0.0f);
                // Three right-angled faces blended along the arc, each once: the first two meet
                // at 45 degrees, the third pulls a third of the way, so the components are
                // sin 30 and twice cos 30 / sqrt 2. A fourth visit would move them.
                std::vector<float> c = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
                std::sort(c.begin(), c.end());
                EXPECT_NEAR(0.5f, c[0], 1e-5);
                EXPECT_NEAR(0.612372f, c[1], 1e-5);
                EXPECT_NEAR(0.612372f, c[2], 1e-5);
            }
        }
        EXPECT_EQ(0, mesh.CountBadNormals());
    }
}

TEST(CvMesh, SmoothingAnOpenFanAndDegenerateCorners) {
    CvMesh mesh;
    // Two coplanar triangles: every corner normal is the plane's normal, including at the corners
    // where the fan is open on both sides.
    AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddFace(mesh, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // A face with a zero-length edge must not produce NaN.
    AddFace(mesh, {{5, 0, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    mesh.MarkCreases(0.0, 0);
    mesh.SmoothNormals(0.5);
    CvPolygon p;
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(1, mesh.GetPolygon(f, &p));
        for (int k = 0; k < p.GetCornerCount(); ++k) {
            SCOPED_TRACE(testing::Message() << "face " << f << " corner " << k);
            EXPECT_NEAR(0.0f, p.Normals()[k].x, 1e-6);
            EXPECT_NEAR(0.0f, p.Normals()[k].y, 1e-6);
            EXPECT_NEAR(1.0f, p.Normals()[k].z, 1e-6);
        }
    }
}

// A face that passes one position twice smooths both corners there from the same corner: of the
// corners at that position, the last in the order 1, 2, ..., n-1, 0. At p, corner 0 (its edges
// along x and y: normal +z) wins over the later visit (edges along z and y-z: normal +x); at q the
// later visit (normal +x) wins over the earlier one (+z). A corner at a position holding a NaN
// matches no corner, itself included. Faces of many corners find the corners through a table
// instead of a search: padding the face with corners on a straight edge away from the shared
// positions must not change any of this.
TEST(CvMesh, SmoothingAFaceThatPassesAPositionTwice) {
    const CvVector3 p(0, 0, 0), q(5, 5, 0);
    for (int padding : {0, 16, 3000}) {
        SCOPED_TRACE(testing::Message() << padding << " corners added");
        std::vector<CvVector3> corners = {p, {1, 0, 0}};
        for (int i = 1; i <= padding; ++i)
            corners.push_back({1, 0, float(i) / float(padding + 1)});
        const int second = int(corners.size()) + 2;
        const int firstQ = second + 3, secondQ = second + 6;
        const int nan = second + 8;
        for (const CvVector3& c : std::vector<CvVector3>{{1, 0, 1}, {0, 0, 1}, p, {0, 1, 1}, {5, 6, 0}, q, {6, 5, 0},
                                                         {5, 5, 1}, q, {5, 6, 1}, {NAN, 2, 0}, {0, 1, 0}})
            corners.push_back(c);
        CvMesh mesh;
        ASSERT_EQ(1, AddFace(mesh, corners));
        mesh.SmoothNormals(0.5);
        CvPolygon face;
        ASSERT_EQ(1, mesh.GetPolygon(0, &face));
        for (int k : {0, second}) {
            SCOPED_TRACE(testing::Message() << "corner " << k);
            EXPECT_NEAR(0.0f, face.Normals()[k].x, 1e-6);
            EXPECT_NEAR(0.0f, face.Normals()[k].y, 1e-6);
            EXPECT_NEAR(1.0f, face.Normals()[k].z, 1e-6);
        }
        for (int k : {firstQ, secondQ}) {
            SCOPED_TRACE(testing::Message() << "corner " << k);
            EXPECT_NEAR(1.0f, face.Normals()[k].x, 1e-6);
            EXPECT_NEAR(0.0f, face.Normals()[k].y, 1e-6);
            EXPECT_NEAR(0.0f, face.Normals()[k].z, 1e-6);
        }
        EXPECT_EQ(0.0f, face.Normals()[nan].x);
        EXPECT_EQ(1.0f, face.Normals()[nan].y);
        EXPECT_EQ(0.0f, face.Normals()[nan].z);
    }
}

TEST(CvMesh, CountBadNormals) {
    CvMesh mesh;
    CvPolygon p;
    Fill(p, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}});
    const CvVector3 normals[6] = {{0, 0, 0}, {3, 1, 0}, {0, 0.5f, 0}, {3, 0, 0}, {0, NAN, 0}, {0, 1, 0}};
    for (int k = 0; k < 6; ++k)
        p.Normals()[k] = normals[k];
    ASSERT_EQ(1, mesh.AddPolygon(&p));
    EXPECT_EQ(3, mesh.CountBadNormals());
}

TEST(CvMesh, Names) {
    CvMesh mesh;
    EXPECT_STREQ("Default", mesh.GetName());
    UIString display;
    mesh.GetDisplayName(display);
    EXPECT_STREQ("Default", display.Text());
    EXPECT_STREQ("", mesh.GetASCIIName().Text());
    mesh.SetASCIIName("pCube1");
    EXPECT_STREQ("pCube1", mesh.GetASCIIName().Text());
}

// Five triangles hinged on one edge: the edge lists them all, neighbours step round the list, and
// replacing faces one by one frees edges and takes them again without losing a face.
TEST(CvMesh, EdgeSharedByManyFacesSurvivesReplacements) {
    CvMesh mesh;
    const CvVector3 a(0, 0, 0), b(0, 0, 1);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(1, AddFace(mesh, {a, b, CvVector3(std::cos(i * 1.2f), std::sin(i * 1.2f), 0.5f)}));
    EXPECT_EQ(1 + 2 * 5, mesh.GetEdgeCount());
    CvPolygon got;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(1, mesh.GetPolygon(i, &got));
        EXPECT_EQ((i + 1) % 5, got.Neighbours()[0].index) << "the face after this one on the hinge";
    }

    // Move every face off the hinge, then back in another order: the hinge goes with the last face
    // on it and returns with the first face back.
    const int order[] = {3, 0, 4, 1, 2};
    CvPolygon p;
    for (int i : order) {
        Fill(p, {{20.0f + i, 0, 0}, {21.0f + i, 0, 0}, {20.0f + i, 1, 0}});
        ASSERT_EQ(1, mesh.SetPolygon(i, &p));
    }
    EXPECT_EQ(5 * 3, mesh.GetEdgeCount()) << "the hinge and its spokes are gone";
    for (int i : order) {
        Fill(p, {b, a, CvVector3(0.5f, 0.25f * i, 0.5f)});
        ASSERT_EQ(1, mesh.SetPolygon(i, &p));
    }
    EXPECT_EQ(1 + 2 * 5, mesh.GetEdgeCount());
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(order[k]);
        ASSERT_EQ(1, mesh.GetPolygon(order[k], &got));
        EXPECT_EQ(order[(k + 1) % 5], got.Neighbours()[0].index) << "faces join the hinge in the order they came back";
    }
}

// A hinge of many faces, long enough to be searched by halves rather than face by face, keeps its
// faces in the order they joined it while faces leave, return and are replaced at random: checked
// against a plain list, and again with the faces' making numbers starting afresh every few faces.
TEST(CvMesh, LongHingeKeepsItsFacesInTheOrderTheyJoined) {
    for (uint32_t limit : {UINT32_MAX, 7u}) {
        SCOPED_TRACE(limit);
        CvMeshSetMadeLimitForTesting(limit);
        CvMesh mesh;
        const CvVector3 a(0, 0, 0), b(0, 0, 1);
        constexpr int kFaces = 40;
        std::vector<int> hinge;  // face indexes in the order they joined the hinge
        CvPolygon p;
        auto put = [&](int i, bool onHinge, int round) {
            hinge.erase(std::remove(hinge.begin(), hinge.end(), i), hinge.end());
            if (onHinge) {
                Fill(p, {a, b, CvVector3(std::cos(i * 0.15f), std::sin(i * 0.15f), 0.01f * round)});
                hinge.push_back(i);
            } else {
                Fill(p, {{100.0f + i, 0, 0}, {101.0f + i, 0, 0}, {100.0f + i, 1, 0}});
            }
            ASSERT_EQ(1, mesh.SetPolygon(i, &p));
        };
        for (int i = 0; i < kFaces; ++i)
            put(i, true, 0);
        uint32_t seed = 12345;
        for (int round = 1; round <= 200; ++round) {
            seed = seed * 1103515245u + 12345u;
            put(static_cast<int>((seed >> 8) % kFaces), (seed >> 20) % 3 != 0, round);
        }
        CvPolygon got;
        for (size_t k = 0; k < hinge.size(); ++k) {
            SCOPED_TRACE(hinge[k]);
            ASSERT_EQ(1, mesh.GetPolygon(hinge[k], &got));
            const int expected = hinge.size() < 2 ? -1 : hinge[(k + 1) % hinge.size()];
            EXPECT_EQ(expected, got.Neighbours()[0].index) << "the face after this one on the hinge";
        }
        mesh.MarkCreases(0.5, 1);
        mesh.SmoothNormals(0.5);
        EXPECT_EQ(0, mesh.CountBadNormals());
    }
    CvMeshSetMadeLimitForTesting(UINT32_MAX);
}

// 0.0 and -0.0 compare equal but are different bits: the edge look-up has always kept such ends
// apart, so two faces meeting there are not neighbours.
TEST(CvMesh, SignedZeroEndsMakeSeparateEdges) {
    CvMesh mesh;
    ASSERT_EQ(1, AddFace(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    ASSERT_EQ(1, AddFace(mesh, {{1, -0.0f, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(6, mesh.GetEdgeCount());
    ASSERT_EQ(1, AddFace(mesh, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(7, mesh.GetEdgeCount()) << "the same ends bit for bit do share the edge";
}

// Making room ahead for the faces and edges a reader expects changes nothing in the mesh built.
TEST(CvMesh, ReservedMeshMatchesGrownMesh) {
    CvMesh grown, reserved;
    reserved.Reserve(2 * 40 * 40, 3 * 40 * 40);
    for (CvMesh* mesh : {&grown, &reserved}) {
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                auto at = [](int i, int j) { return CvVector3(float(i), float(j), float((i * i + 3 * j) % 7) * 0.2f); };
                ASSERT_EQ(1, AddFace(*mesh, {at(x, y), at(x + 1, y), at(x + 1, y + 1)}));
                ASSERT_EQ(1, AddFace(*mesh, {at(x, y), at(x + 1, y + 1), at(x, y + 1)}));
            }
        }
        mesh->MarkCreases(0.5, 1);
        mesh->SmoothNormals(0.4);
    }
    ASSERT_EQ(grown.GetFaceCount(), reserved.GetFaceCount());
    EXPECT_EQ(grown.GetEdgeCount(), reserved.GetEdgeCount());
    CvPolygon g, r;
    for (int i = 0; i < grown.GetFaceCount(); ++i) {
        ASSERT_EQ(1, grown.GetPolygon(i, &g));
        ASSERT_EQ(1, reserved.GetPolygon(i, &r));
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(g.Neighbours()[k].index, r.Neighbours()[k].index) << "face " << i << " corner " << k;
            ASSERT_EQ(0, std::memcmp(&g.Normals()[k], &r.Normals()[k], sizeof(CvVector3))) << "face " << i << " corner " << k;
            ASSERT_EQ(grown.GetCornerEdgeWeight(i, k), reserved.GetCornerEdgeWeight(i, k));
        }
    }
}

// Two triangles for each of the first columns cells of grid row y (corner positions from at), the
// faces giving their edges the weights 0, 0.5 and 1 in turn as face counts them; with askEachTime
// the mesh is asked for its edges after each face.
template <class At>
static void AddGridRow(CvMesh& mesh, const At& at, int y, int columns, int& face, bool askEachTime = false) {
    for (int x = 0; x < columns; ++x)
        for (const std::vector<CvVector3>& corners : {std::vector<CvVector3>{at(x, y), at(x + 1, y), at(x + 1, y + 1)},
                                                      std::vector<CvVector3>{at(x, y), at(x + 1, y + 1), at(x, y + 1)}}) {
            CvPolygon p;
            Fill(p, corners, (face++ % 3) * 0.5f);
            ASSERT_EQ(1, mesh.AddPolygon(&p));
            if (askEachTime)
                (void)mesh.GetEdgeCount();
        }
}

// Faces join their edges when an operation first needs them. Whether that is after every face
// (asked at once), after all of them, or from several threads at once, the mesh answers the same:
// edges, neighbours in their order, the weight the last face to use an edge gave it, and the
// normals smoothing makes of them. The faces give their edges weights of their own, a hinge is
// shared by three faces, and a face replaced while others wait joins at once.
TEST(CvMesh, EdgesJoinedLaterAreTheEdgesJoinedAsFacesCome) {
    auto at = [](int i, int j) { return CvVector3(float(i), float(j), float((i * 5 + j * 3) % 4) * 0.3f); };
    auto build = [&](CvMesh& mesh, bool askEachTime) {
        int face = 0;
        for (int y = 0; y < 12; ++y)
            AddGridRow(mesh, at, y, 12, face, askEachTime);
        // A third face on the first hinge, and a face replaced while the others wait.
        ASSERT_EQ(1, AddFace(mesh, {at(0, 0), at(1, 1), CvVector3(0.5f, 0.5f, 4.0f)}));
        CvPolygon replacement;
        Fill(replacement, {at(3, 3), at(4, 3), CvVector3(3.5f, 2.0f, 1.0f)}, 0.25f);
        ASSERT_EQ(1, mesh.SetPolygon(100, &replacement));
        ASSERT_EQ(1, AddFace(mesh, {at(4, 3), at(3, 3), CvVector3(3.5f, 4.0f, 1.0f)}));
    };
    CvMesh asTheyCame, atTheEnd, fromThreads;
    build(asTheyCame, true);
    build(atTheEnd, false);
    build(fromThreads, false);
    ASSERT_EQ(asTheyCame.GetFaceCount(), atTheEnd.GetFaceCount());
    const int faces = asTheyCame.GetFaceCount();
    // Eight threads ask for every face's neighbours of a mesh none has asked before.
    std::vector<std::vector<int>> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&fromThreads, &s, faces] {
            CvPolygon p;
            for (int i = 0; i < faces; ++i)
                if (fromThreads.GetPolygon(i, &p))
                    for (int k = 0; k < p.GetCornerCount(); ++k)
                        s.push_back(p.Neighbours()[k].index);
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<int> expected;
    CvPolygon a, b;
    for (int i = 0; i < faces; ++i) {
        ASSERT_EQ(1, asTheyCame.GetPolygon(i, &a));
        ASSERT_EQ(1, atTheEnd.GetPolygon(i, &b));
        for (int k = 0; k < a.GetCornerCount(); ++k) {
            expected.push_back(a.Neighbours()[k].index);
            EXPECT_EQ(a.Neighbours()[k].index, b.Neighbours()[k].index) << "face " << i << " corner " << k;
            EXPECT_EQ(asTheyCame.GetCornerEdgeWeight(i, k), atTheEnd.GetCornerEdgeWeight(i, k)) << "face " << i;
        }
    }
    for (const auto& s : seen)
        EXPECT_EQ(expected, s);
    EXPECT_EQ(asTheyCame.GetEdgeCount(), atTheEnd.GetEdgeCount());
    EXPECT_EQ(asTheyCame.GetEdgeCount(), fromThreads.GetEdgeCount());
    for (CvMesh* mesh : {&asTheyCame, &atTheEnd}) {
        mesh->MarkCreases(0.5, 1);
        mesh->SmoothNormals(0.4);
    }
    for (int i = 0; i < faces; ++i) {
        ASSERT_EQ(1, asTheyCame.GetPolygon(i, &a));
        ASSERT_EQ(1, atTheEnd.GetPolygon(i, &b));
        EXPECT_EQ(0, std::memcmp(a.Normals(), b.Normals(), sizeof(CvVector3) * size_t(a.GetCornerCount()))) << "face " << i;
    }
}

// A mesh that lets go of its edges makes them again when asked, the same as a mesh that kept them:
// neighbours, the weights its faces and crease marking gave, the count, and the normals smoothing
// makes of them. Edges are let go of with some faces still waiting to join, before any were made,
// and twice; faces come and one is replaced after, and a mesh with a face replaced, whose edges list
// their faces out of the order of their places, is asked to let go once more.
TEST(CvMesh, EdgesLetGoAreMadeAgainTheSame) {
    auto at = [](int i, int j) { return CvVector3(float(i), float(j), float((i * 3 + j * 5) % 4) * 0.4f); };
    int face = 0;
    auto addRow = [&](CvMesh& mesh, int y) { AddGridRow(mesh, at, y, 10, face); };
    CvMesh kept, letGo;
    letGo.ReleaseEdges();  // none made yet
    for (CvMesh* mesh : {&kept, &letGo}) {
        face = 0;
        for (int y = 0; y < 5; ++y)
            addRow(*mesh, y);
        mesh->MarkCreases(0.5, 1);
        addRow(*mesh, 5);  // waits to join
    }
    letGo.ReleaseEdges();
    letGo.ReleaseEdges();
    for (CvMesh* mesh : {&kept, &letGo}) {
        face = 1;
        addRow(*mesh, 6);
        CvPolygon replacement;
        Fill(replacement, {at(2, 2), at(3, 2), CvVector3(2.5f, 1.0f, 2.0f)}, 0.25f);
        ASSERT_EQ(1, mesh->SetPolygon(25, &replacement));
    }
    ASSERT_EQ(kept.GetFaceCount(), letGo.GetFaceCount());
    EXPECT_EQ(kept.GetEdgeCount(), letGo.GetEdgeCount());
    const auto expectSame = [&](const char* when) {
        CvPolygon a, b;
        for (int i = 0; i < kept.GetFaceCount(); ++i) {
            ASSERT_EQ(1, kept.GetPolygon(i, &a));
            ASSERT_EQ(1, letGo.GetPolygon(i, &b));
            for (int k = 0; k < a.GetCornerCount(); ++k) {
                EXPECT_EQ(a.Neighbours()[k].index, b.Neighbours()[k].index) << when << ": face " << i << " corner " << k;
                EXPECT_EQ(kept.GetCornerEdgeWeight(i, k), letGo.GetCornerEdgeWeight(i, k)) << when << ": face " << i;
            }
            EXPECT_EQ(0, std::memcmp(a.Normals(), b.Normals(), sizeof(CvVector3) * size_t(a.GetCornerCount())))
                << when << ": face " << i;
        }
    };
    expectSame("made again");
    letGo.ReleaseEdges();
    for (CvMesh* mesh : {&kept, &letGo})
        mesh->SmoothNormals(0.4);
    expectSame("smoothed");
}

// Every corner's normal is the one the walk round its own fan gives, however many corners share
// that fan: the faces of a closed fan are blended starting just after the corner's own face, which
// matters where the faces around a position turn far from each other, and a face that runs the
// other way round walks its fan the other way. So the normals must not change, to the last bit,
// when the faces come in the other order, which changes the corner each fan is first walked from
// (and, for the large grid, which corners the slices of the work start from). The grid's random
// bumps turn the faces round a position up to twenty degrees from each other, a fifth of its faces
// are turned over, and its open edge cuts the fans there open.
TEST(CvMesh, SmoothingDoesNotDependOnWhichCornerOfAFanComesFirst) {
    for (int side : {12, 190}) {
        SCOPED_TRACE(testing::Message() << side << " x " << side << " grid");
        auto at = [](int i, int j) {
            const uint32_t h = (uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u) % 1000u;
            return CvVector3(float(i), float(j), float(h) * 0.0004f - 0.2f);
        };
        std::vector<std::vector<CvVector3>> faces;
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                std::vector<CvVector3> a = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
                std::vector<CvVector3> b = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
                if ((i * 31 + j * 17) % 5 == 0)
                    std::reverse(a.begin(), a.end());
                faces.push_back(a);
                faces.push_back(b);
            }
        }
        CvMesh forward, backward;
        for (size_t f = 0; f < faces.size(); ++f) {
            ASSERT_EQ(1, AddFace(forward, faces[f]));
            ASSERT_EQ(1, AddFace(backward, faces[faces.size() - 1 - f]));
        }
        for (CvMesh* mesh : {&forward, &backward}) {
            mesh->MarkCreases(0.5, 1);
            mesh->SmoothNormals(0.4);
        }
        CvPolygon a, b;
        const int n = forward.GetFaceCount();
        for (int f = 0; f < n; ++f) {
            ASSERT_EQ(1, forward.GetPolygon(f, &a));
            ASSERT_EQ(1, backward.GetPolygon(n - 1 - f, &b));
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(0, std::memcmp(&a.Normals()[k], &b.Normals()[k], sizeof(CvVector3)))
                    << "face " << f << " corner " << k << ": " << a.Normals()[k].x << " " << a.Normals()[k].y << " "
                    << a.Normals()[k].z << " against " << b.Normals()[k].x << " " << b.Normals()[k].y << " "
                    << b.Normals()[k].z;
            }
        }
    }
}

// Smoothing is defined corner by corner: each corner walks its own fan and blends the shares one at
// a time in the order of its walk. The smoothing that runs walks a fan once for all its corners,
// makes the shares of many fans together and blends them lane by lane, in a version compiled for
// each kind of processor, one of which a given machine runs unless told otherwise. Every version the
// processor runs, and the blend of each fan one share at a time, gives the normals of the corner at
// a time to the last bit: on a grid whose bumps, ridges, turned-over faces and open edge take the
// blends through the arc, its nearly parallel and nearly opposite ends, and the ones left to the
// single blend; and on fans of every valence from 3 to 12, closed (a double cone: both apexes and
// every rim corner) and open (a cone without its base, whose rim corners have fans of two faces,
// and a cone with one rim corner pulled up so far that a crease cuts the apex's fan open), with a
// face turned over on every third double cone; and on closed fans whose walk cannot be shared.
class BlendLanes : public testing::TestWithParam<CvBlendVersion> {
protected:
    static void AddGrid(CvMesh& mesh) {
        constexpr int kSide = 48;
        auto at = [](int i, int j) {
            const uint32_t h = (uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u) % 1000u;
            const float ridge = i % 7 == 3 ? 2.5f : 0.0f;  // faces folded steeply, up and back down
            return CvVector3(float(i), float(j), float(h) * 0.0006f - 0.3f + ridge);
        };
        for (int i = 0; i < kSide; ++i) {
            for (int j = 0; j < kSide; ++j) {
                std::vector<CvVector3> a = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
                if ((i * 31 + j * 17) % 5 == 0)
                    std::reverse(a.begin(), a.end());
                EXPECT_EQ(1, AddFace(mesh, a));
                EXPECT_EQ(1, AddFace(mesh, {at(i, j), at(i + 1, j + 1), at(i, j + 1)}));
            }
        }
    }

    static void AddFans(CvMesh& mesh) {
        for (int v = 3; v <= 12; ++v) {
            for (int shape = 0; shape < 3; ++shape) {
                const float x0 = float(v) * 10.0f, y0 = float(shape) * 10.0f;
                auto rim = [&](int i) {
                    i %= v;
                    const double angle = 2 * 3.14159265358979 * i / v;
                    const uint32_t h = (uint32_t(i + 7 * v) * 73856093u ^ uint32_t(shape) * 19349663u) % 1000u;
                    const float lift = shape == 2 && i == 0 ? 6.0f : float(h) * 0.0008f;
                    return CvVector3(x0 + float(std::cos(angle) * (2.0 + h * 0.0005)),
                                     y0 + float(std::sin(angle) * (2.0 + h * 0.0003)), lift);
                };
                const CvVector3 top(x0, y0, 1.5f + float(v) * 0.05f), bottom(x0, y0, -1.2f);
                for (int i = 0; i < v; ++i) {
                    std::vector<CvVector3> upper = {top, rim(i), rim(i + 1)};
                    if (shape == 0 && v % 3 == 0 && i == 1)
                        std::reverse(upper.begin(), upper.end());
                    EXPECT_EQ(1, AddFace(mesh, upper));
                    if (shape == 0) {
                        EXPECT_EQ(1, AddFace(mesh, {bottom, rim(i + 1), rim(i)}));
                    }
                }
            }
        }
    }

    // Fans that a walk taken once round from one face must not take for shared: double cones whose
    // apex fans have 48 to 53 faces (about the walk's step limit), and double cones of 6 with a fin
    // (a third face on one rim edge of the upper fan) or with one upper face that passes the apex
    // twice (its way out to the side and back is an open edge).
    static void AddRings(CvMesh& mesh) {
        auto cone = [&mesh](int v, float x0, int oddity) {
            auto rim = [&](int i) {
                i %= v;
                const double angle = 2 * 3.14159265358979 * i / v;
                const uint32_t h = (uint32_t(i + 13 * v) * 73856093u ^ uint32_t(oddity) * 19349663u) % 1000u;
                return CvVector3(x0 + float(std::cos(angle) * 2.0), float(std::sin(angle) * 2.0), float(h) * 0.00002f);
            };
            const CvVector3 top(x0, 0.0f, 1.5f), bottom(x0, 0.0f, -1.2f);
            for (int i = 0; i < v; ++i) {
                if (oddity == 2 && i == 2) {
                    // Out to a point beside the apex and back through it before going on round.
                    const CvVector3 aside(x0 + 0.3f, 0.2f, 2.5f);
                    EXPECT_EQ(1, AddFace(mesh, {top, rim(i), rim(i + 1), top, aside}));
                } else {
                    EXPECT_EQ(1, AddFace(mesh, {top, rim(i), rim(i + 1)}));
                }
                EXPECT_EQ(1, AddFace(mesh, {bottom, rim(i + 1), rim(i)}));
            }
            if (oddity == 1) {
                EXPECT_EQ(1, AddFace(mesh, {top, rim(0), CvVector3(x0 + 1.0f, -1.0f, 3.0f)}));
            }
        };
        float x0 = 0.0f;
        for (int v = 48; v <= 53; ++v, x0 += 10.0f)
            cone(v, x0, 0);
        cone(6, x0, 1);
        cone(6, x0 + 10.0f, 2);
    }

    // The normals of the mesh smoothed with the version, corner after corner.
    static std::vector<CvVector3> Smoothed(void (*add)(CvMesh&), CvBlendVersion version) {
        CvMesh mesh;
        add(mesh);
        mesh.MarkCreases(0.5, 1);
        const CvBlendVersion was = CvUseBlendVersion(version);
        mesh.SmoothNormals(0.4);
        (void)CvUseBlendVersion(was);
        std::vector<CvVector3> normals;
        CvPolygon p;
        for (int f = 0; f < mesh.GetFaceCount(); ++f) {
            EXPECT_EQ(1, mesh.GetPolygon(f, &p));
            normals.insert(normals.end(), p.Normals(), p.Normals() + p.GetCornerCount());
        }
        return normals;
    }
};

TEST_P(BlendLanes, GiveTheBitsOfEveryCornerBlendingItsOwnFan) {
    if (!CvBlendVersionRuns(GetParam()))
        GTEST_SKIP() << "this processor does not run the version";
    const struct {
        const char* what;
        void (*add)(CvMesh&);
    } kMeshes[] = {{"grid", AddGrid}, {"fans of 3 to 12 faces", AddFans}, {"rings not to be shared", AddRings}};
    for (const auto& m : kMeshes) {
        SCOPED_TRACE(m.what);
        const std::vector<CvVector3> alone = Smoothed(m.add, CvBlendVersion::kCornerAtATime);
        const std::vector<CvVector3> lanes = Smoothed(m.add, GetParam());
        ASSERT_EQ(alone.size(), lanes.size());
        for (size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(0, std::memcmp(&alone[i], &lanes[i], sizeof(CvVector3)))
                << "corner " << i << ": " << lanes[i].x << " " << lanes[i].y << " " << lanes[i].z << " against "
                << alone[i].x << " " << alone[i].y << " " << alone[i].z;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, BlendLanes,
                         testing::Values(CvBlendVersion::kOneAtATime, CvBlendVersion::kLanesPlain,
                                         CvBlendVersion::kLanesAvx, CvBlendVersion::kLanesAvx512),
                         [](const testing::TestParamInfo<CvBlendVersion>& info) {
                             switch (info.param) {
                             case CvBlendVersion::kCornerAtATime:
                                 return "CornerAtATime";
                             case CvBlendVersion::kOneAtATime:
                                 return "OneAtATime";
                             case CvBlendVersion::kLanesPlain:
                                 return "Plain";
                             case CvBlendVersion::kLanesAvx:
                                 return "Avx";
                             case CvBlendVersion::kLanesAvx512:
                                 return "Avx512";
                             }
                             return "Unknown";
                         });

// This process's resident bytes. Under the address sanitizer, without its shadow of the memory
// (which grows as fresh mappings are written, whatever the program gives back) and its heap (which
// holds freed blocks back for a while to catch late uses): what is left are the mappings.
static double ResidentBytes() {
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return -1;
    double bytes = 0;
    bool shadow = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long start = 0, end = 0;
        unsigned long long kb = 0;
        if (std::sscanf(line, "%llx-%llx ", &start, &end) == 2) {
#if defined(__SANITIZE_ADDRESS__)
            // On x86-64 Linux: low and high shadow with the gap between them, then the heap.
            shadow = (start >= 0x7fff8000ull && start < 0x10007fff8000ull) ||
                     (start >= 0x600000000000ull && start < 0x640000000000ull);
#endif
        } else if (std::sscanf(line, "Rss: %llu kB", &kb) == 1 && !shadow) {
            bytes += double(kb) * 1024.0;
        }
    }
    std::fclose(f);
    return bytes;
}

// A program that loads scene after scene must not grow with each: the memory of a freed mesh goes
// back to the system, not into a heap the process keeps (a heap would take the second and third
// meshes' blocks and hold them after they are freed).
TEST(CvMesh, AFreedMeshGivesItsMemoryBack) {
    // The first mesh also leaves what is made once (the smoothing threads' stacks and caches): the
    // measure starts after it.
    double before = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "mesh " << round + 1);
        double grown = 0;
        {
            CvMesh mesh;
            constexpr int kSide = 250;
            mesh.Reserve(2 * kSide * kSide, 3 * kSide * kSide);
            // One record for every face: the test's own garbage would otherwise fill the sanitizer's
            // quarantine of freed blocks.
            CvPolygon face;
            Fill(face, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
            auto at = [](int x, int y) { return CvVector3(float(x), float(y), float((x * y) % 3)); };
            for (int i = 0; i < kSide; ++i) {
                for (int j = 0; j < kSide; ++j) {
                    for (int half = 0; half < 2; ++half) {
                        face.Positions()[0] = at(i, j);
                        face.Positions()[1] = half ? at(i + 1, j + 1) : at(i + 1, j);
                        face.Positions()[2] = half ? at(i, j + 1) : at(i + 1, j + 1);
                        face.faceNormal = CvVector3();
                        ASSERT_EQ(1, mesh.AddPolygon(&face));
                    }
                }
            }
            mesh.MarkCreases(0.5, 1);
            mesh.SmoothNormals(0.4);
            grown = ResidentBytes() - before;
        }
        if (round == 0) {
            before = ResidentBytes();
            continue;
        }
        ASSERT_GT(grown, 20e6) << "the mesh should take tens of megabytes";
        // A heap keeps about the whole mesh every time; the sanitizer's quarantine of the mesh's
        // smaller blocks (below a megabyte they come from malloc) a tenth of it.
        EXPECT_LT(ResidentBytes() - before, 0.5 * grown);
    }
}

// A mesh takes its first faces from areas it shares with the other meshes built on the same thread,
// up to a bound, and then grows blocks of its own. The faces come back whole wherever
// they live, a mesh outlives the others that share its areas, and the areas go back once no mesh
// holds faces in them.
namespace {

// Corner k of face f of mesh m: every value tells which corner wrote it.
CvVector3 PooledPosition(int m, int f, int k) {
    return CvVector3(float(m), float(f), float(k) + 0.25f);
}

CvVector3 PooledNormal(int m, int f, int k) {
    return CvVector3(float(k), -float(f), float(m) + 0.5f);
}

// Faces of 3 corners, or of 3 to 40 corners in turn when mixed (past 32 a face is a block of its
// own).
int PooledCorners(int f, bool mixed) {
    return mixed ? 3 + (f * 7) % 38 : 3;
}

bool SameVector(const CvVector3& a, const CvVector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

void FillPooledFace(CvPolygon& p, int m, int f, bool mixed) {
    const int n = PooledCorners(f, mixed);
    ASSERT_EQ(1, p.SetCornerCount(n));
    for (int k = 0; k < n; ++k) {
        p.Positions()[k] = PooledPosition(m, f, k);
        p.Normals()[k] = PooledNormal(m, f, k);
        p.U()[k] = float(f) * 0.5f;
        p.V()[k] = float(k + m);
        p.EdgeWeights()[k] = 1.0f;
    }
    p.faceNormal = CvVector3(0, 0, 1);
    p.groupId = f;
}

void AddPooledFace(CvMesh& mesh, int m, int f, bool mixed, CvPolygon& p) {
    FillPooledFace(p, m, f, mixed);
    ASSERT_EQ(1, mesh.AddPolygon(&p));
}

// "" when mesh m holds its faces as AddPooledFace gave them, else the first difference.
std::string PooledFacesDiffer(const CvMesh& mesh, int m, int faces, bool mixed) {
    const std::string at = "mesh " + std::to_string(m) + ": ";
    if (mesh.GetFaceCount() != faces)
        return at + std::to_string(mesh.GetFaceCount()) + " faces, not " + std::to_string(faces);
    CvPolygonLite p;
    for (int f = 0; f < faces; ++f) {
        const std::string face = at + "face " + std::to_string(f);
        if (!mesh.GetPolygonLite(f, &p))
            return face + " is not read";
        const int n = PooledCorners(f, mixed);
        if (p.GetCornerCount() != n || p.groupId != f)
            return face + ": corner count or group";
        for (int k = 0; k < n; ++k) {
            if (!SameVector(PooledPosition(m, f, k), p.Positions()[k]) || !SameVector(PooledNormal(m, f, k), p.Normals()[k]) ||
                p.U()[k] != float(f) * 0.5f || p.V()[k] != float(k + m))
                return face + " corner " + std::to_string(k) + " changed";
        }
    }
    return "";
}

void ExpectPooledFaces(const CvMesh& mesh, int m, int faces, bool mixed) {
    EXPECT_EQ("", PooledFacesDiffer(mesh, m, faces, mixed));
}

// The areas alive once every thread has given back the emptied area it keeps for its next meshes:
// those in which meshes hold faces, and those threads fill.
size_t AreasAlive() {
    CvMesh::TrimFaceAreas();
    return CvMeshFaceAreasForTesting().alive;
}

// Lets the thread's open area go (a mesh that takes from an area and is freed on this thread
// empties it, and the trim takes it), so that the count of areas starts from the meshes alive.
size_t AreasLeft() {
    {
        CvMesh mesh;
        CvPolygon p;
        for (int f = 0; f < 64; ++f)
            AddPooledFace(mesh, 0, f, false, p);
    }
    return AreasAlive();
}

// The triangles of a mesh that takes the most a mesh takes from the shared areas (1 MiB): two such
// meshes fill an area nearly.
constexpr int kMostFromAreas = 7489;

// Meshes of kMostFromAreas triangles filling so many areas, two in each, built on this thread once
// it has no open area (AreasLeft).
std::vector<std::unique_ptr<CvMesh>> MeshesFillingAreas(int areas) {
    std::vector<std::unique_ptr<CvMesh>> meshes;
    CvPolygon p;
    for (int m = 0; m < 2 * areas; ++m) {
        meshes.push_back(std::make_unique<CvMesh>());
        for (int f = 0; f < kMostFromAreas; ++f)
            AddPooledFace(*meshes.back(), m, f, false, p);
    }
    return meshes;
}

}  // namespace

TEST(CvMesh, MeshesSharingFaceAreasKeepTheirFaces) {
    const size_t before = AreasLeft();
    // A triangle takes 140 bytes: 29 fill a small page (4 KiB), 7,489 the most a mesh takes from the
    // areas (1 MiB), and the next 14,979 a mesh's first block of its own (2 MiB).
    struct Case {
        int faces;
        bool mixed;
    } const cases[] = {{1, false},    {29, false},   {30, false},   {7488, false}, {7489, false},
                       {7490, false}, {7491, false}, {22468, false}, {22469, false}, {3000, true}};
    constexpr int kMeshes = int(std::size(cases));
    std::vector<std::unique_ptr<CvMesh>> meshes;
    for (int m = 0; m < kMeshes; ++m)
        meshes.push_back(std::make_unique<CvMesh>());
    // The faces come in turns, so the meshes' runs of faces in the areas interleave.
    CvPolygon p;
    int most = 0;
    for (const Case& c : cases)
        most = std::max(most, c.faces);
    for (int f = 0; f < most; f += 16)
        for (int m = 0; m < kMeshes; ++m)
            for (int g = f; g < std::min(f + 16, cases[m].faces); ++g)
                AddPooledFace(*meshes[size_t(m)], m, g, cases[m].mixed, p);
    for (int m = 0; m < kMeshes; ++m)
        ExpectPooledFaces(*meshes[size_t(m)], m, cases[m].faces, cases[m].mixed);
    EXPECT_GE(AreasAlive(), before + 3) << "the meshes share several areas";

    // Every other mesh goes; those left keep their faces, also through replacing every third
    // face (the replaced face's storage is reused by its successor).
    for (int m = 0; m < kMeshes; m += 2)
        meshes[size_t(m)].reset();
    for (int m = 1; m < kMeshes; m += 2) {
        CvMesh& mesh = *meshes[size_t(m)];
        for (int f = 0; f < cases[m].faces; f += 3) {
            FillPooledFace(p, m, f, cases[m].mixed);
            ASSERT_EQ(1, mesh.SetPolygon(f, &p));
        }
        ExpectPooledFaces(mesh, m, cases[m].faces, cases[m].mixed);
    }
    meshes.clear();
    EXPECT_EQ(before, AreasAlive()) << "no mesh holds faces in an area any more";
}

// Faces of more than 32 corners are allocated one by one and listed in their mesh, so that freeing
// it reads no face: a mesh of many such faces is built and freed in time that grows with their
// number. Making room for one more in the list each time copied it whole for every face; the work
// is counted as the entries the list carried into larger blocks (a clock would answer for the
// machine's load): a list that doubles carries fewer than twice the faces, and that fault 200
// million.
TEST(CvMesh, AMeshOfManyFacesOfManyCornersIsBuiltAndFreedInLinearTime) {
    constexpr int kFaces = 20000;
    CvPolygon p;
    const CvMeshListGrowths before = CvMeshListGrowthsForTesting();
    {
        CvMesh mesh;
        for (int f = 0; mesh.GetFaceCount() < kFaces; ++f) {
            if (PooledCorners(f, true) <= 32)
                continue;
            FillPooledFace(p, 0, f, true);
            ASSERT_EQ(1, mesh.AddPolygon(&p));
        }
        // Every other face replaced, the freed faces' places in the list taken by others.
        for (int f = 0; f < kFaces; f += 2)
            ASSERT_EQ(1, mesh.SetPolygon(f, &p));
        EXPECT_EQ(kFaces, mesh.GetFaceCount());
    }
    const CvMeshListGrowths after = CvMeshListGrowthsForTesting();
    // Two lists (the faces by index, and those of many corners), each doubling from 16 entries.
    EXPECT_LE(after.moves - before.moves, 2u * 11u);
    EXPECT_LE(after.entries - before.entries, 2u * 2u * kFaces);
}

// Every edge whose ends are at one position had the slot key 0 (the ends' keys xor-ed), so a mesh's
// zero-length edges shared one probe run, which each look-up of one walked whole: a model with a
// corner repeated in each of thousands of faces took seconds to build its edges. The work is
// counted as the slots the look-ups read (a clock would answer for the machine's load): a few a
// look-up whatever the faces' corners hold, and twice the faces read about twice the slots, built
// at once or face by face (replaced), while the faces keep the edges they always made.
TEST(CvMesh, ZeroLengthEdgesAreFoundInAFewProbesEach) {
    const struct {
        const char* what;
        std::vector<CvVector3> (*corners)(int f);
        int edgesPerFace;
    } cases[] = {
        {"a corner repeated", [](int f) { return std::vector<CvVector3>{{float(f), 1, 2}, {float(f), 1, 2}, {float(f), 3, 4}}; }, 2},
        {"collapsed to a point", [](int f) { return std::vector<CvVector3>{{float(f), 1, 2}, {float(f), 1, 2}, {float(f), 1, 2}}; }, 1},
        {"two corners repeated in a quad",
         [](int f) {
             return std::vector<CvVector3>{{0, float(f), 0}, {0, float(f), 0}, {1, float(f), 0}, {1, float(f), 0}};
         },
         3},
        {"no corner repeated", [](int f) { return std::vector<CvVector3>{{float(f), 1, 2}, {float(f), 3, 4}, {float(f), 5, 6}}; }, 3},
    };
    constexpr int kFaces = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t probes[2] = {};
        for (int size = 0; size < 2; ++size) {
            const int faces = kFaces << size;
            SCOPED_TRACE(testing::Message() << faces << " faces");
            CvMesh mesh;
            CvPolygon p;
            for (int f = 0; f < faces; ++f) {
                Fill(p, c.corners(f));
                ASSERT_EQ(1, mesh.AddPolygon(&p));
            }
            const CvMeshEdgeProbes before = CvMeshEdgeProbesForTesting();
            EXPECT_EQ(faces * c.edgesPerFace, mesh.GetEdgeCount());
            // Every other face replaced by itself: each joins its edges on its own.
            for (int f = 0; f < faces; f += 2) {
                Fill(p, c.corners(f));
                ASSERT_EQ(1, mesh.SetPolygon(f, &p));
            }
            EXPECT_EQ(faces * c.edgesPerFace, mesh.GetEdgeCount());
            const CvMeshEdgeProbes after = CvMeshEdgeProbesForTesting();
            const uint64_t lookUps = after.lookUps - before.lookUps;
            probes[size] = after.probes - before.probes;
            const uint64_t corners = c.corners(0).size();
            EXPECT_EQ(corners * uint64_t(faces + faces / 2), lookUps);
            EXPECT_LE(probes[size], 6 * lookUps) << probes[size] << " slots read by " << lookUps << " look-ups";
        }
        EXPECT_LE(probes[1], 2.5 * probes[0]) << "twice the faces read " << probes[1] << " slots against " << probes[0];
    }
}

// A reader reserves a part again for each piece of it that comes: reservations add up, and the list
// of faces grows at least geometrically, so that 20,000 pieces of one face each carry the list into
// larger blocks 15 times (from one entry), fewer than twice its entries in all (grown to exactly its size each
// time, it was carried whole for every face).
TEST(CvMesh, ReservationsOneFaceAtATimeGrowTheListGeometrically) {
    constexpr int kFaces = 20000;
    CvPolygon p;
    const CvMeshListGrowths before = CvMeshListGrowthsForTesting();
    {
        CvMesh mesh;
        for (int f = 0; f < kFaces; ++f) {
            mesh.Reserve(1, 3);
            AddPooledFace(mesh, 0, f, false, p);
        }
        ExpectPooledFaces(mesh, 0, kFaces, false);
    }
    const CvMeshListGrowths after = CvMeshListGrowthsForTesting();
    EXPECT_LE(after.moves - before.moves, 16u);
    EXPECT_LE(after.entries - before.entries, 2u * kFaces);
}

TEST(CvMesh, FaceAreasAreFreedAndReusedAcrossThreads) {
    const size_t before = AreasLeft();
    constexpr int kFaces = 2000;  // within the areas' bound
    CvPolygon p;
    // A mesh built on a thread that has ended keeps its faces; its area goes with it.
    auto built = std::make_unique<CvMesh>();
    std::thread([&] {
        CvPolygon q;
        for (int f = 0; f < kFaces; ++f)
            AddPooledFace(*built, 1, f, false, q);
    }).join();
    EXPECT_EQ(before + 1, AreasAlive());
    ExpectPooledFaces(*built, 1, kFaces, false);
    built.reset();
    EXPECT_EQ(before, AreasAlive());

    // Meshes freed on another thread leave this thread's area to the next mesh built here, which
    // fills it afresh: two meshes that take the most a mesh takes from the areas fill it nearly.
    auto first = std::make_unique<CvMesh>();
    auto next = std::make_unique<CvMesh>();
    for (int f = 0; f < kMostFromAreas; ++f) {
        AddPooledFace(*first, 2, f, false, p);
        AddPooledFace(*next, 4, f, false, p);
    }
    EXPECT_EQ(before + 1, AreasAlive());
    std::thread([&] {
        first.reset();
        next.reset();
    }).join();
    EXPECT_EQ(before + 1, CvMeshFaceAreasForTesting().alive) << "this thread keeps its emptied area";
    const size_t made = CvMeshFaceAreasForTesting().made;
    auto second = std::make_unique<CvMesh>();
    for (int f = 0; f < kFaces; ++f)
        AddPooledFace(*second, 3, f, false, p);
    EXPECT_EQ(made, CvMeshFaceAreasForTesting().made) << "the area is filled afresh";
    EXPECT_EQ(before + 1, AreasAlive());
    ExpectPooledFaces(*second, 3, kFaces, false);
    second.reset();
    EXPECT_EQ(before, AreasAlive());
}

// Closing a model lets go of all its parts at once: the areas they shared go back whole, without
// a pass over their pages. Each give-back splits an area's large page and interrupts every
// processor that runs the program: closing a model of many parts took longer than loading it. A
// part freed on its own gives back the pages it held with a call or so, never a page at a time.
TEST(CvMesh, ClosingAModelOfManyPartsGivesItsAreasBackWhole) {
    const size_t before = AreasLeft();
    // As an OBJ load of a model of 115 groups makes them: the parts follow one another in the areas.
    constexpr int kParts = 115;
    constexpr int kFaces = 1057;
    CvPolygon p;
    auto build = [&p](CvModel& model) {
        for (int m = 0; m < kParts; ++m) {
            ASSERT_EQ(1, model.SetCurrentPart(m));
            for (int f = 0; f < kFaces; ++f)
                AddPooledFace(*model.GetPart(m), m, f, false, p);
        }
    };
    auto sceneOfTwo = [&build] {
        auto scene = std::make_unique<CvScene>();
        for (int n = 0; n < 2; ++n) {
            auto model = std::make_unique<CvModel>();
            build(*model);
            scene->AddModel(std::move(model));
        }
        return scene;
    };
    const struct {
        const char* what;
        std::function<void()> buildAndClose;
    } closes[] = {
        {"a model destroyed",
         [&] {
             auto model = std::make_unique<CvModel>();
             build(*model);
             model.reset();
         }},
        {"a model's parts cleared",
         [&] {
             CvModel model;
             build(model);
             model.ClearParts();
         }},
        {"a scene of two models destroyed", [&] { sceneOfTwo().reset(); }},
        {"a scene's models cleared", [&] { sceneOfTwo()->ClearActorsAndModels(); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.what);
        const CvMeshFaceAreas start = CvMeshFaceAreasForTesting();
        c.buildAndClose();
        EXPECT_GE(CvMeshFaceAreasForTesting().made - start.made, 8u) << "the parts share several areas";
        EXPECT_EQ(start.giveBacks, CvMeshFaceAreasForTesting().giveBacks);
        EXPECT_EQ(before, AreasAlive());
    }

    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "parts freed one by one, last first" : "parts freed one by one, in order");
        std::vector<std::unique_ptr<CvMesh>> parts;
        for (int m = 0; m < kParts; ++m) {
            parts.push_back(std::make_unique<CvMesh>());
            for (int f = 0; f < kFaces; ++f)
                AddPooledFace(*parts.back(), m, f, false, p);
        }
        if (reversed)
            std::reverse(parts.begin(), parts.end());
        const size_t giveBacks = CvMeshFaceAreasForTesting().giveBacks;
        for (auto& part : parts)
            part.reset();
        EXPECT_EQ(before, AreasAlive());
        // A page at a time, it was 36 calls a part.
        EXPECT_LE(CvMeshFaceAreasForTesting().giveBacks - giveBacks, size_t{2} * kParts);
    }
}

// A batch of releases keeps up to 32 areas until it ends, also when an area's other mesh lives on
// until the batch's last release, and also through a batch begun and ended within it; past 32 it
// lets its first area go early, never the pages a mesh still holds. However long it lives, it holds
// no more than 32 areas whose meshes are gone, and once it ends every area has gone.
TEST(CvMesh, ABatchOfReleasesHoldsUpTo32AreasUntilItEnds) {
    for (int areas : {32, 33}) {
        SCOPED_TRACE(testing::Message() << "meshes filling " << areas << " areas");
        const size_t before = AreasLeft();
        const size_t made = CvMeshFaceAreasForTesting().made;
        std::vector<std::unique_ptr<CvMesh>> meshes = MeshesFillingAreas(areas);
        ASSERT_EQ(made + size_t(areas), CvMeshFaceAreasForTesting().made);
        const size_t giveBacks = CvMeshFaceAreasForTesting().giveBacks;
        {
            CvMesh::ReleaseBatch batch;
            {
                // Mesh 1 and mesh 5 share areas with meshes freed here.
                CvMesh::ReleaseBatch inner;
                for (int m : {0, 2, 3, 4})
                    meshes[size_t(m)].reset();
            }
            for (int m = 5; m < 2 * areas; ++m)
                meshes[size_t(m)].reset();
            ExpectPooledFaces(*meshes[1], 1, kMostFromAreas, false);
            meshes[1].reset();
            EXPECT_EQ(before + 32, AreasAlive()) << "the batch holds the last 32 areas whose meshes are gone";
        }
        EXPECT_EQ(before, AreasAlive());
        if (areas <= 32) {
            EXPECT_EQ(giveBacks, CvMeshFaceAreasForTesting().giveBacks) << "every area went whole";
        }
    }
}

// A batch begun on one thread keeps the areas it let go of while another thread frees the meshes
// left there (each alone, or in a batch of its own); once it ends they go whole, without a pass. A
// batch that lives as long as its thread ends with it.
TEST(CvMesh, ABatchHoldsItsAreasWhileAnotherThreadFreesTheirMeshesAndEndsWithItsThread) {
    constexpr int kAreas = 4;
    for (bool otherInBatch : {false, true}) {
        SCOPED_TRACE(otherInBatch ? "the other thread frees in a batch" : "the other thread frees each mesh alone");
        const size_t before = AreasLeft();
        std::vector<std::unique_ptr<CvMesh>> meshes = MeshesFillingAreas(kAreas);
        ASSERT_EQ(before + kAreas, AreasAlive());
        const size_t giveBacks = CvMeshFaceAreasForTesting().giveBacks;
        {
            CvMesh::ReleaseBatch batch;
            for (size_t m = 0; m < meshes.size(); m += 2)
                meshes[m].reset();
            std::thread([&meshes, otherInBatch] {
                std::unique_ptr<CvMesh::ReleaseBatch> own;
                if (otherInBatch)
                    own = std::make_unique<CvMesh::ReleaseBatch>();
                for (size_t m = 1; m < meshes.size(); m += 2)
                    meshes[m].reset();
            }).join();
            EXPECT_EQ(before + kAreas, AreasAlive()) << "the batch holds the areas";
        }
        EXPECT_EQ(before, AreasAlive());
        EXPECT_EQ(giveBacks, CvMeshFaceAreasForTesting().giveBacks);
    }

    const size_t before = AreasLeft();
    const size_t giveBacks = CvMeshFaceAreasForTesting().giveBacks;
    std::thread([before] {
        thread_local CvMesh::ReleaseBatch forTheThread;
        std::vector<std::unique_ptr<CvMesh>> meshes = MeshesFillingAreas(kAreas);
        meshes.clear();
        EXPECT_EQ(before + kAreas, AreasAlive()) << "the thread's batch holds the areas";
    }).join();
    EXPECT_EQ(before, AreasAlive()) << "a batch that ends with its thread";
    EXPECT_EQ(giveBacks, CvMeshFaceAreasForTesting().giveBacks);
}

// A batch that lives as long as its thread, which builds and frees meshes filling an area at a time
// all the while, holds no more than the 32 areas it keeps and the one the thread fills. The area a
// round's first face is carved from, where the last round's meshes went, is passed over once, when
// the thread moves on from it, never page by page. Once the thread ends every area has gone.
TEST(CvMesh, ABatchAsLongLivedAsItsThreadHoldsNoMoreThan32AreasOfTheMeshesFreedInIt) {
    constexpr int kRounds = 40;
    const size_t before = AreasLeft();
    const size_t made = CvMeshFaceAreasForTesting().made;
    const size_t giveBacks = CvMeshFaceAreasForTesting().giveBacks;
    std::vector<size_t> alive;
    std::thread([&alive] {
        thread_local CvMesh::ReleaseBatch forTheThread;
        for (int round = 0; round < kRounds; ++round) {
            MeshesFillingAreas(1).clear();
            alive.push_back(AreasAlive());
        }
    }).join();
    EXPECT_GE(CvMeshFaceAreasForTesting().made - made, size_t{kRounds}) << "each round filled an area of its own";
    for (size_t round = 0; round < alive.size(); ++round)
        EXPECT_LE(alive[round], before + 33) << "after round " << round + 1;
    EXPECT_EQ(before + 32, alive.back()) << "the batch keeps 32 areas, the one the thread fills among them";
    EXPECT_EQ(before, AreasAlive());
    EXPECT_LE(CvMeshFaceAreasForTesting().giveBacks - giveBacks, CvMeshFaceAreasForTesting().made - made);
}

// A mesh freed on its own gives back the pages no mesh holds in its area once what no mesh holds
// there has grown, since the area's last pass, by 16 KiB or by half of what the meshes still hold;
// the kept mesh, which shares a page with the first freed one, keeps its faces.
TEST(CvMesh, AnAreaIsPassedOverOnce16KiBOrHalfOfWhatIsHeldHasGone) {
    const struct {
        const char* what;
        int kept;                 // triangles of the mesh kept, first in the area
        std::vector<int> freed;   // triangles of the meshes after it, freed in turn
        std::vector<bool> pass;   // whether each release gives pages back
    } cases[] = {
        {"16,380 bytes, then 16,520", 1000, {117, 1}, {false, true}},
        {"16,520 bytes, then 16,380 and 16,520 since that pass", 1000, {118, 117, 1}, {true, false, true}},
        {"8,400 bytes of 16,800 held", 120, {60}, {true}},
        {"8,400 bytes of 16,940 held", 121, {60}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = AreasLeft();
        std::vector<std::unique_ptr<CvMesh>> meshes;
        // Built on a thread of their own: the area is no longer filled once it ends.
        std::vector<int> faces = {c.kept};
        faces.insert(faces.end(), c.freed.begin(), c.freed.end());
        std::thread([&meshes, &faces] {
            CvPolygon p;
            for (size_t m = 0; m < faces.size(); ++m) {
                meshes.push_back(std::make_unique<CvMesh>());
                for (int f = 0; f < faces[m]; ++f)
                    AddPooledFace(*meshes.back(), int(m), f, false, p);
            }
        }).join();
        ASSERT_EQ(before + 1, AreasAlive());
        for (size_t i = 0; i < c.freed.size(); ++i) {
            const size_t giveBacks = CvMeshFaceAreasForTesting().giveBacks;
            meshes[i + 1].reset();
            EXPECT_EQ(c.pass[i], CvMeshFaceAreasForTesting().giveBacks > giveBacks) << "release " << i + 1;
        }
        ExpectPooledFaces(*meshes[0], 0, c.kept, false);
        meshes.clear();
        EXPECT_EQ(before, AreasAlive());
    }
}

// One face more than a mesh's faces fill, at each place where they reach a new 2 MiB of its blocks,
// takes a small page: a large page there would hold 2 MiB for that face in every such mesh a
// program keeps. Only past 30 MiB of faces, where a large page is a small part of the mesh, does a
// block take large pages from its start.
TEST(CvMesh, AFacePastEach2MiBOfAMeshTakesASmallPage) {
    const std::string mode = LargePageMode();
    if (mode == "never")
        GTEST_SKIP() << "the system's large-page mode is \"never\": no face can take a large page";
    // The faces that reach past the most a mesh takes from the areas (1 MiB), its first block of its
    // own (2 MiB), each 2 MiB of its 4 and 8 MiB blocks, the first 16 MiB block's start and its first
    // and last 2 MiB past that; then the second 16 MiB block's start, past 30 MiB of faces in the
    // mesh's own blocks.
    const struct {
        int faces;
        double mostGrowth;  // bytes one face more may add
    } edges[] = {
        {7490, 64 << 10},  {22469, 64 << 10}, {37448, 64 << 10},  {52428, 64 << 10},  {67407, 64 << 10},
        {82387, 64 << 10}, {97366, 64 << 10}, {112346, 64 << 10}, {127325, 64 << 10}, {217203, 64 << 10},
        {232183, 0.15 * 232182 * 140},
    };
    constexpr int kMeshes = 2;
    CvPolygon p;
    for (const auto& edge : edges) {
        SCOPED_TRACE(testing::Message() << edge.faces << " faces, large pages \"" << mode << "\"");
        std::vector<std::unique_ptr<CvMesh>> meshes;
        for (int m = 0; m < kMeshes; ++m) {
            meshes.push_back(std::make_unique<CvMesh>());
            for (int f = 0; f + 1 < edge.faces; ++f)
                AddPooledFace(*meshes.back(), m, f, false, p);
        }
        const double filled = ResidentBytes();
        for (int m = 0; m < kMeshes; ++m)
            AddPooledFace(*meshes[size_t(m)], m, edge.faces - 1, false, p);
        const double grown = ResidentBytes() - filled;
        EXPECT_LT(grown, kMeshes * edge.mostGrowth) << "one face more in each of " << kMeshes << " meshes grew by "
                                                    << grown / 1048576 << " MiB";
    }
}

// A mesh reserved for its faces takes the 2 MiB they fill whole in large pages from the start (a
// mesh grown face by face faults its faces a small page at a time) and the last 2 MiB, which they
// fill in part, in small pages; a mesh reserved for more faces than it takes holds at most one
// large page past its last face (its list of faces none), and one reserved for fewer grows as any
// mesh. The meshes end
// across each 2 MiB of their first block of their own and at the edges of the blocks they grow after
// it; their faces read back. Once finished (its edges let go), a mesh holds no more than its faces
// whatever it was reserved for.
TEST(CvMesh, AReservedMeshHoldsItsFacesAndAtMostOneLargePageMore) {
    // Past the most a mesh takes from the areas (7,489 triangles, 1 MiB), each 2 MiB takes 14,979.
    const int sizes[] = {7490, 22468, 22469, 22470, 37448, 52428, 67407, 121512, 127325};
    const struct {
        const char* what;
        double reserved;    // of the faces built
        double mostOver;    // bytes past the faces' own it may hold: the lists beside the faces
                            // and what the sanitizers keep of them, and the large page allowed
    } reserves[] = {
        {"reserved as built", 1.0, 768 << 10},
        {"reserved for one face more", -1, 768 << 10},
        {"reserved for half", 0.5, 768 << 10},
        {"reserved for twice as many", 2.0, (2 << 20) + (768 << 10)},
        // The list of faces, sized for them all, takes small pages until they fill 2 MiB of it.
        {"reserved for 100 times as many", 100.0, (2 << 20) + (768 << 10)},
    };
    CvPolygon p;
    // The first mesh also leaves what is made once (the heap the faces' list grows in): the
    // measures start after it.
    {
        CvMesh first;
        first.Reserve(sizes[0], 0);
        for (int f = 0; f < sizes[0]; ++f)
            AddPooledFace(first, 1, f, false, p);
    }
    CvMesh::TrimFaceAreas();
    for (const auto& r : reserves) {
        for (int faces : sizes) {
            const int reserved = r.reserved < 0 ? faces + 1 : int(r.reserved * faces);
            SCOPED_TRACE(testing::Message() << faces << " faces, " << r.what << " (" << reserved << ")");
            const double before = ResidentBytes();
            {
                CvMesh mesh;
                mesh.Reserve(reserved, 0);
                for (int f = 0; f < faces; ++f)
                    AddPooledFace(mesh, 1, f, false, p);
                const double grown = ResidentBytes() - before;
                const double bytes = 140.0 * faces;  // a triangle's header and corners
                // The area the mesh takes its first faces from is a large page of 2 MiB, which the
                // next meshes would fill: the MiB the mesh leaves there counts too.
                EXPECT_LT(grown, 1.15 * bytes + r.mostOver + (1 << 20))
                    << "the mesh holds " << grown / 1048576 << " MiB for " << bytes / 1048576 << " MiB of faces";
                // Finished (its edges let go), it holds no more than a mesh reserved as built.
                mesh.ReleaseEdges();
                const double finished = ResidentBytes() - before;
                EXPECT_LT(finished, 1.15 * bytes + (768 << 10) + (1 << 20))
                    << "finished, the mesh holds " << finished / 1048576 << " MiB for " << bytes / 1048576 << " MiB of faces";
                ExpectPooledFaces(mesh, 1, faces, false);
            }
            CvMesh::TrimFaceAreas();
        }
    }
}

// A reader reserves a part for the counts its file gives, which may lie: a mesh reserved for 100
// times its faces and 150 times as many edges holds, once its edges are built and kept (as a
// reader's part keeps them for its creases and normals), no more than the same mesh built without
// a reservation. Its edge table, made when the reservation came, was written whole for the edges
// named (16 MiB for a mesh of 1 MiB of faces), and its list of faces took a large page at its
// first face.
TEST(CvMesh, AMeshReservedFarBeyondItsFacesHoldsWhatAnUnreservedOneDoesOnceItsEdgesAreBuilt) {
    CvPolygon p;
    // Past the most a mesh takes from the areas, into its second block, and into its third.
    for (int faces : {7490, 22469, 52428}) {
        double grown[2] = {};
        for (int reserved = 0; reserved < 2; ++reserved) {
            SCOPED_TRACE(testing::Message() << faces << " faces" << (reserved ? ", reserved for 100 times as many" : ""));
            CvMesh::TrimFaceAreas();
            const double before = ResidentBytes();
            CvMesh mesh;
            if (reserved)
                mesh.Reserve(100 * faces, 150 * faces);
            for (int f = 0; f < faces; ++f)
                AddPooledFace(mesh, 1, f, false, p);
            EXPECT_EQ(3 * faces, mesh.GetEdgeCount());
            grown[reserved] = ResidentBytes() - before;
            ExpectPooledFaces(mesh, 1, faces, false);
        }
        EXPECT_LT(grown[1], grown[0] + (768 << 10))
            << faces << " faces reserved for 100 times as many hold " << grown[1] / 1048576 << " MiB, unreserved "
            << grown[0] / 1048576 << " MiB";
    }
    CvMesh::TrimFaceAreas();
}

// A thread that builds and frees small meshes again and again fills the same area each time: it
// keeps its emptied area for its next meshes, never two, and gives it back when any thread trims
// the kept areas, when it frees meshes once it has filled none afresh for a while, and when it
// ends. A trim leaves an area in which a mesh holds faces.
TEST(CvMesh, AThreadKeepsItsEmptiedAreaForItsNextMeshesUntilItIsGivenBack) {
    const size_t before = AreasLeft();
    auto buildAndFree = [] {
        CvPolygon p;
        CvMesh::ReleaseBatch close;
        std::vector<std::unique_ptr<CvMesh>> parts;
        for (int m = 0; m < 3; ++m) {
            parts.push_back(std::make_unique<CvMesh>());
            for (int f = 0; f < 1700; ++f)
                AddPooledFace(*parts.back(), m, f, false, p);
        }
        for (int m = 0; m < 3; ++m)
            ExpectPooledFaces(*parts[size_t(m)], m, 1700, false);
    };
    auto alive = [] { return CvMeshFaceAreasForTesting().alive; };
    const size_t made = CvMeshFaceAreasForTesting().made;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round + 1);
        buildAndFree();
        EXPECT_EQ(made + 1, CvMeshFaceAreasForTesting().made) << "one area, filled again each time";
        EXPECT_EQ(before + 1, alive());
    }
    std::thread([] { CvMesh::TrimFaceAreas(); }).join();
    EXPECT_EQ(before, alive()) << "another thread's trim takes the kept area";

    CvPolygon p;
    auto kept = std::make_unique<CvMesh>();
    for (int f = 0; f < 100; ++f)
        AddPooledFace(*kept, 5, f, false, p);
    CvMesh::TrimFaceAreas();
    EXPECT_EQ(before + 1, alive()) << "a mesh holds faces in the area";
    ExpectPooledFaces(*kept, 5, 100, false);
    kept.reset();
    EXPECT_EQ(before + 1, alive()) << "the emptied area is kept";

    const uint64_t idle = CvMeshSetKeptAreaIdleForTesting(0);
    buildAndFree();
    EXPECT_EQ(before, alive()) << "freed once the thread has been idle long enough";
    CvMeshSetKeptAreaIdleForTesting(idle);

    std::thread([&] {
        buildAndFree();
        EXPECT_EQ(before + 1, alive());
    }).join();
    EXPECT_EQ(before, alive()) << "a thread's kept area goes with it";
}

// A pool of workers that each loaded and closed a model once keeps an emptied area each; once they
// have been idle for the kept time, whichever thread next builds a mesh, or closes one on another
// thread, lets every such area go, without a trim and while the workers live on. Between, the
// threads that build and free meshes look for idle areas at most once each idle period. The idle
// time is set here, so that no clock decides.
TEST(CvMesh, AnAreaKeptIdleByAPoolOfWorkersGoesWhenAnyThreadNextBuildsOrFreesAMesh) {
    const size_t before = AreasLeft();
    auto load = [](int m) {
        CvPolygon p;
        CvMesh::ReleaseBatch close;
        std::vector<std::unique_ptr<CvMesh>> parts;
        for (int part = 0; part < 3; ++part) {
            parts.push_back(std::make_unique<CvMesh>());
            for (int f = 0; f < 500; ++f)
                AddPooledFace(*parts.back(), m, f, false, p);
        }
    };
    auto alive = [] { return CvMeshFaceAreasForTesting().alive; };
    auto looks = [] { return CvMeshFaceAreasForTesting().idleLooks; };
    // Longer than the test runs: no area is idle yet.
    const uint64_t idle = CvMeshSetKeptAreaIdleForTesting(uint64_t{1} << 50);
    constexpr int kWorkers = 8;
    std::latch loaded(kWorkers), end(1);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            load(w);
            loaded.count_down();
            end.wait();
        });
    }
    loaded.wait();
    EXPECT_EQ(before + kWorkers, alive()) << "each worker keeps its emptied area";

    // This thread builds and frees meshes and keeps one: no look is due, and nothing goes.
    const size_t looked = looks();
    for (int round = 0; round < 20; ++round)
        load(100 + round);
    CvPolygon p;
    auto kept = std::make_unique<CvMesh>();
    for (int f = 0; f < 100; ++f)
        AddPooledFace(*kept, 5, f, false, p);
    EXPECT_EQ(looked, looks()) << "a look at most once each idle period";
    EXPECT_EQ(before + kWorkers + 1, alive());

    // The idle time passes: the mesh's close on another thread lets every idle area go, this
    // thread's with its last mesh.
    CvMeshSetKeptAreaIdleForTesting(0);
    std::thread([&kept] {
        CvMesh::ReleaseBatch close;
        kept.reset();
    }).join();
    EXPECT_EQ(before, alive()) << "the workers' idle areas went at a close on another thread";

    // Loaded again, and idle again: this thread's next mesh lets them go.
    CvMeshSetKeptAreaIdleForTesting(uint64_t{1} << 50);
    end.count_down();
    for (std::thread& worker : workers)
        worker.join();
    std::latch again(kWorkers), done(1);
    workers.clear();
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            load(w);
            again.count_down();
            done.wait();
        });
    }
    again.wait();
    EXPECT_EQ(before + kWorkers, alive());
    CvMeshSetKeptAreaIdleForTesting(0);
    {
        CvMesh mesh;
        AddPooledFace(mesh, 6, 0, false, p);
        EXPECT_EQ(before + 1, alive()) << "the workers' idle areas went at this thread's next mesh";
    }
    done.count_down();
    for (std::thread& worker : workers)
        worker.join();
    CvMeshSetKeptAreaIdleForTesting(idle);
    EXPECT_EQ(before, AreasAlive());
}

// Threads that build and free meshes while others trim the kept areas keep their faces, and every
// area goes once the threads have ended.
TEST(CvMesh, TrimsWhileThreadsBuildAndFreeMeshesLeaveEveryFace) {
    const size_t before = AreasLeft();
    constexpr int kThreads = 3;
    constexpr int kRounds = 30;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running] {
            CvPolygon p;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::unique_ptr<CvMesh>> meshes;
                for (int m = 0; m < 4; ++m) {
                    meshes.push_back(std::make_unique<CvMesh>());
                    for (int f = 0; f < 300 + 500 * m; ++f)
                        AddPooledFace(*meshes.back(), t * 10 + m, f, false, p);
                }
                meshes.erase(meshes.begin() + round % 4);
                for (size_t i = 0; i < meshes.size(); ++i) {
                    const int m = int(i) < round % 4 ? int(i) : int(i) + 1;
                    ASSERT_EQ("", PooledFacesDiffer(*meshes[i], t * 10 + m, 300 + 500 * m, false));
                }
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0)
        CvMesh::TrimFaceAreas();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(before, AreasAlive());
}

// A program that keeps a few meshes from each load it makes holds the memory of the faces it keeps,
// not the areas those meshes shared with the load's other meshes. Each case runs in a fresh process
// that reads its own resident memory.
namespace {

constexpr double kTriangleBytes = 140;  // a face header and three corners

struct KeptLoads {
    const char* what;
    int threads;               // loading threads, each making loads loads one after the other
    int loads;
    std::vector<int> kept;     // faces of the meshes each load keeps
    std::vector<int> freed;    // faces of the meshes each load frees at its end
    // Each mesh reserved for so many times its faces before they come, and its edges let go once
    // they are in (as a reader's part is reserved and finished); 0: neither.
    double reserved = 0;
};

// Expects check to answer "" in a process of its own, which reads its own resident memory; what it
// answered instead shows in the failure.
void ExpectRightInAFreshProcess(const std::function<std::string()>& check) {
    EXPECT_EXIT(
        {
            const std::string wrong = check();
            std::fprintf(stderr, "%s\n", wrong.c_str());
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// "" when every kept face reads back and resident memory grew by at most 1.5 times the kept faces'
// bytes, 2 MiB per loading thread and 8 MiB; else what went wrong.
std::string RunKeptLoads(const KeptLoads& c) {
    const double before = ResidentBytes();
    std::vector<std::vector<std::unique_ptr<CvMesh>>> kept(size_t(c.threads));
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&c, &kept, t] {
            CvPolygon p;
            for (int load = 0; load < c.loads; ++load) {
                std::vector<std::unique_ptr<CvMesh>> freed;
                auto build = [&c, &p](CvMesh& mesh, int m, int faces) {
                    if (c.reserved > 0)
                        mesh.Reserve(int(c.reserved * faces), 0);
                    for (int f = 0; f < faces; ++f)
                        AddPooledFace(mesh, m, f, false, p);
                    if (c.reserved > 0)
                        mesh.ReleaseEdges();
                };
                for (int faces : c.kept) {
                    const int m = int(kept[size_t(t)].size()) * c.threads + t;
                    kept[size_t(t)].push_back(std::make_unique<CvMesh>());
                    build(*kept[size_t(t)].back(), m, faces);
                }
                for (int faces : c.freed) {
                    freed.push_back(std::make_unique<CvMesh>());
                    build(*freed.back(), -1, faces);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double grown = ResidentBytes() - before;
    double keptFaces = 0;
    for (int faces : c.kept)
        keptFaces += faces;
    const double keptBytes = keptFaces * kTriangleBytes * c.loads * c.threads;
    const double bound = 1.5 * keptBytes + c.threads * 2.0 * 1048576 + 8.0 * 1048576;
    for (int t = 0; t < c.threads; ++t) {
        for (size_t i = 0; i < kept[size_t(t)].size(); ++i) {
            const std::string differ = PooledFacesDiffer(*kept[size_t(t)][i], int(i) * c.threads + t,
                                                         c.kept[i % c.kept.size()], false);
            if (!differ.empty())
                return differ;
        }
    }
    if (grown > bound)
        return "resident memory grew by " + std::to_string(grown / 1048576) + " MiB for " +
               std::to_string(keptBytes / 1048576) + " MiB of kept faces, over the bound of " +
               std::to_string(bound / 1048576) + " MiB";
    return "";
}

}  // namespace

TEST(CvMeshDeathTest, ResidentMemoryFollowsTheFacesOfTheMeshesKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 37 triangles are 5 KiB, a little more than a small page; 7,000 fill most of what a mesh takes
    // from the shared areas (1 MiB, 7,489 triangles). Past them a mesh's own blocks start at 7,490,
    // 22,469 and 52,428 triangles (2, 4 and 8 MiB), and the second 2 MiB of the second block at
    // 37,448.
    const KeptLoads cases[] = {
        {"a small mesh kept from each of 1,000 loads", 1, 1000, {37}, {7000, 7000}},
        {"20 meshes of 0.56 MiB in all, on 4 threads", 4, 5, {210}, {7000, 7000}},
        {"meshes across a small page and the areas' bound kept", 2, 4, {1, 29, 30, 7489, 7490}, {7000}},
        {"meshes one face into their second block, one in two kept", 1, 50, {22469}, {22469}},
        {"meshes one face into their second block's second 2 MiB and into their third block kept", 2, 2, {37448, 52428},
         {52428}},
    };
    for (const KeptLoads& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRightInAFreshProcess([&c] { return RunKeptLoads(c); });
    }
}

// The same with every mesh reserved for its faces, or for more than it gets: the large page that a
// reservation's word had its last face take goes back past that face once the mesh is finished, so
// resident memory stays within the bound of meshes never reserved (it held up to 2 MiB more a mesh).
TEST(CvMeshDeathTest, ResidentMemoryFollowsTheFacesOfTheMeshesKeptWhateverTheyWereReservedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const KeptLoads patterns[] = {
        {"20 meshes of 0.56 MiB in all, on 4 threads", 4, 5, {210}, {7000, 7000}},
        {"meshes across a small page and the areas' bound kept", 2, 4, {1, 29, 30, 7489, 7490}, {7000}},
        {"meshes one face into their second block, one in two kept", 1, 30, {22469}, {22469}},
        {"meshes one face into their second block's second 2 MiB and into their third block kept", 2, 2, {37448, 52428},
         {52428}},
    };
    for (double reserved : {1.0, 1.5, 2.0, 4.0}) {
        for (KeptLoads c : patterns) {
            c.reserved = reserved;
            SCOPED_TRACE(testing::Message() << c.what << ", reserved for " << reserved << " times their faces");
            ExpectRightInAFreshProcess([&c] { return RunKeptLoads(c); });
        }
    }
}

// A program that builds meshes one after the other and then frees all but one in so many, one by
// one, in either order, gets back the pages of the meshes it frees: what stays beyond the kept
// faces' bytes is no more than the figures below (measured where each page went back as soon as it
// emptied, in MiB, with a small margin), whatever the pattern. The sanitizers leave the heap out of
// the resident memory they let a test read, so each build has its figure. Each case runs in a
// fresh process that reads its own resident memory.
namespace {

struct KeptOneIn {
    const char* what;
    int meshes;
    std::vector<int> faces;  // of mesh m: faces[m % faces.size()]
    int keepOneIn;           // mesh m is kept when m % keepOneIn == 0
    double mostOverMiB;            // resident memory grown beyond the kept faces' bytes, as measured
    double mostOverSanitizedMiB;   // the same under the sanitizers
    bool lastFirst = false;  // the meshes go from the last built to the first
};

// "" when every kept face reads back and resident memory grew by at most the case's figure and the
// bound of RunKeptLoads for one thread; else what went wrong.
std::string RunKeptOneIn(const KeptOneIn& c) {
    const double before = ResidentBytes();
    std::vector<std::unique_ptr<CvMesh>> meshes;
    CvPolygon p;
    auto facesOf = [&c](int m) { return c.faces[size_t(m) % c.faces.size()]; };
    for (int m = 0; m < c.meshes; ++m) {
        meshes.push_back(std::make_unique<CvMesh>());
        for (int f = 0; f < facesOf(m); ++f)
            AddPooledFace(*meshes.back(), m, f, false, p);
    }
    double keptFaces = 0;
    for (int i = 0; i < c.meshes; ++i) {
        const int m = c.lastFirst ? c.meshes - 1 - i : i;
        if (m % c.keepOneIn)
            meshes[size_t(m)].reset();
        else
            keptFaces += facesOf(m);
    }
    const double grown = ResidentBytes() - before;
    for (int m = 0; m < c.meshes; m += c.keepOneIn) {
        const std::string differ = PooledFacesDiffer(*meshes[size_t(m)], m, facesOf(m), false);
        if (!differ.empty())
            return differ;
    }
#if defined(__SANITIZE_ADDRESS__)
    const double measured = c.mostOverSanitizedMiB;
#else
    const double measured = c.mostOverMiB;
#endif
    // The figures vary by a few hundred KiB from run to run; the faults guarded add tens of MiB
    // (every area passed over only once a third of it is unheld: 16 MiB more in the first case).
    const double mostOver = (1.05 * measured + 0.5) * 1048576;
    const double keptBytes = keptFaces * kTriangleBytes;
    const double bound = keptBytes + std::min(mostOver, 0.5 * keptBytes + 10.0 * 1048576);
    if (grown > bound)
        return "resident memory grew by " + std::to_string(grown / 1048576) + " MiB for " +
               std::to_string(keptBytes / 1048576) + " MiB of kept faces (" + std::to_string((grown - keptBytes) / 1048576) +
               " MiB over them), over the bound of " + std::to_string(bound / 1048576) + " MiB";
    return "";
}

}  // namespace

TEST(CvMeshDeathTest, ResidentMemoryFollowsTheMeshesKeptWhenTheOthersGoOneByOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Mixed: from 5 KiB to the most a mesh takes from the shared areas (1 MiB); seven sizes, so that
    // every pattern keeps each size.
    const std::vector<int> mixed = {37, 210, 500, 1500, 3000, 5000, 7489};
    const KeptOneIn cases[] = {
        {"3,000 meshes of 500 triangles, one in two kept", 3000, {500}, 2, 23.4, 9.3},
        {"3,000 meshes of 500 triangles, one in two kept, the last first", 3000, {500}, 2, 23.4, 9.1, true},
        {"1,000 meshes of 3,000 triangles, one in two kept", 1000, {3000}, 2, 33.0, 5.7},
        {"1,500 meshes of 500 triangles, one in three kept", 1500, {500}, 3, 12.0, 5.3},
        {"1,500 meshes of 500 triangles, one in ten kept", 1500, {500}, 10, 10.7, 4.0},
        {"350 meshes of mixed sizes, one in two kept", 350, mixed, 2, 11.4, 4.0},
        {"350 meshes of mixed sizes, one in three kept", 350, mixed, 3, 11.2, 3.8},
        {"350 meshes of mixed sizes, one in ten kept", 350, mixed, 10, 10.7, 3.2},
    };
    for (const KeptOneIn& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRightInAFreshProcess([&c] { return RunKeptOneIn(c); });
    }
}

// Meshes of every size across a small page (4 KiB), the most a mesh takes from the areas (1 MiB),
// its first block of its own (2 MiB) and the second 2 MiB of its second, built on several threads
// at once, half of them freed on another thread while the others go on: the meshes left keep their
// faces, and the areas go once no mesh holds faces there.
TEST(CvMesh, MeshesOfEverySizeBuiltAndFreedOnSeveralThreadsKeepTheirFaces) {
    const size_t before = AreasLeft();
    const int sizes[] = {1, 29, 30, 31, 7488, 7489, 7490, 7491, 14000, 22468, 22469, 37448, 52428};
    constexpr int kThreads = 4;
    constexpr int kSizes = int(std::size(sizes));
    std::vector<std::unique_ptr<CvMesh>> meshes(size_t(kThreads * kSizes));
    auto mixed = [](int m) { return m % 3 == 0; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CvPolygon p;
            for (int i = 0; i < kSizes; ++i) {
                const int m = t * kSizes + i;
                meshes[size_t(m)] = std::make_unique<CvMesh>();
                for (int f = 0; f < sizes[i]; ++f)
                    AddPooledFace(*meshes[size_t(m)], m, f, mixed(m), p);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The odd meshes go on a thread of their own while the even ones are read back.
    std::thread freeing([&] {
        for (size_t m = 1; m < meshes.size(); m += 2)
            meshes[m].reset();
    });
    for (int m = 0; m < kThreads * kSizes; m += 2)
        ExpectPooledFaces(*meshes[size_t(m)], m, sizes[m % kSizes], mixed(m));
    freeing.join();
    for (int m = 0; m < kThreads * kSizes; m += 2)
        ExpectPooledFaces(*meshes[size_t(m)], m, sizes[m % kSizes], mixed(m));
    meshes.clear();
    EXPECT_EQ(before, AreasLeft()) << "no mesh holds faces in an area any more";
}

// A host's worker thread: it runs the jobs it is given one at a time and lives until the worker is
// destroyed.
namespace {

class HostWorker {
public:
    HostWorker() : thread_([this] { Serve(); }) {}
    ~HostWorker() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HostWorker(const HostWorker&) = delete;
    HostWorker& operator=(const HostWorker&) = delete;

    // Runs job on the worker's thread and returns once it is done.
    void Run(std::function<void()> job) {
        std::unique_lock<std::mutex> hold(lock_);
        job_ = std::move(job);
        wake_.notify_all();
        wake_.wait(hold, [this] { return !job_; });
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return stop_ || job_; });
            if (!job_)
                return;
            job_();
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

// A host unloads a plug-in and keeps the thread that called it. The face area that thread was
// filling for the plug-in goes with the plug-in, the pages of the mesh the plug-in kept until then
// too: rounds of load, a call on the host's thread and unload leave the program's memory where the
// same rounds with a call that makes no mesh leave it (a sanitizer keeps some memory for each
// module it has seen loaded), and the plug-in is gone after each.
TEST(CvMesh, APlugInUnloadedWhileTheThreadThatCalledItLivesOnLeavesNoAreaBehind) {
    HostWorker worker;
    constexpr int kRounds = 50;
    // Resident growth over the rounds with meshes meshes of 3,000 triangles made in each (four of
    // them share one area of the worker's, and the last is kept).
    auto rounds = [&worker](int meshes) {
        double before = 0;
        // The first round leaves what is made once (the plug-in's first load, the worker's stack).
        for (int round = 0; round <= kRounds; ++round) {
            void* plugin = dlopen(MESH_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            if (!plugin) {
                ADD_FAILURE() << dlerror();
                return -1.0;
            }
            auto make = reinterpret_cast<int (*)(int, int)>(dlsym(plugin, "MeshPluginMake"));
            int made = 0;
            if (make)
                worker.Run([&made, make, meshes] { made = make(meshes, 3000); });
            EXPECT_EQ(1, made) << "round " << round;
            EXPECT_EQ(0, dlclose(plugin)) << dlerror();
            if (void* still = dlopen(MESH_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD)) {
                ADD_FAILURE() << "the plug-in stays loaded after its unload in round " << round;
                (void)dlclose(still);
                return -1.0;
            }
            if (round == 0)
                before = ResidentBytes();
        }
        return ResidentBytes() - before;
    };
    const double unloaded = rounds(0);
    const double kept = rounds(4);
    EXPECT_LT(kept - unloaded, 8.0 * 1048576) << "grown by " << kept / 1048576 << " MiB, without meshes "
                                               << unloaded / 1048576 << " MiB";
}

// The program may end while threads still fill their areas: what closes the threads' open areas as
// the program ends leaves a thread that carves from its area at that moment the area, and a thread
// whose area it closed makes a new one the next time.
TEST(CvMeshDeathTest, TheProgramEndsWhileThreadsFillTheirAreas) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int kThreads = 4;
            static std::atomic<int> going{0};
            for (int t = 0; t < kThreads; ++t) {
                std::thread([t] {
                    CvPolygon p;
                    (void)p.SetCornerCount(3);
                    std::vector<std::unique_ptr<CvMesh>> kept;
                    for (int round = 0;; ++round) {
                        auto mesh = std::make_unique<CvMesh>();
                        for (int f = 0; f < 300; ++f) {
                            for (int k = 0; k < 3; ++k)
                                p.Positions()[k] = CvVector3(float(t), float(round), float(f * 3 + k));
                            (void)mesh->AddPolygon(&p);
                        }
                        // Some meshes stay a while, so that the areas are closed with faces in them.
                        if (round % 3 == 0)
                            kept.push_back(std::move(mesh));
                        if (kept.size() > 32)
                            kept.erase(kept.begin());
                        if (round == 16)
                            going.fetch_add(1);
                    }
                }).detach();
            }
            while (going.load() < kThreads)
                std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
