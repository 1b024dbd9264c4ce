/*
 * Checks the CvPolygon record: its inline room for six corners and the defaults written there,
 * growth past that room, selecting arrays by number, the face normal for convex, clockwise,
 * collinear and degenerate corners, and moving texture coordinates across a wrap seam. Each case
 * builds its own polygon, and SetCorners fills in positions after setting the corner count.
 */
#include "CvPolygon.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

static void SetCorners(CvPolygon& p, const std::vector<CvVector3>& corners) {
    ASSERT_EQ(1, p.SetCornerCount(int(corners.size())));
    for (size_t i = 0; i < corners.size(); ++i)
        p.Positions()[i] = corners[i];
}

TEST(CvPolygon, NewRecordDefaults) {
    CvPolygon p;
    EXPECT_EQ(0, p.GetCornerCount());
    EXPECT_EQ(6, p.GetCapacity());
    EXPECT_EQ(0, p.groupId);
    EXPECT_EQ(nullptr, p.shader);
    for (int i = 0; i < 6; ++i) {
        // The inline slots start with normal y = 1, edge weight 1 and neighbour part -1, and
        // CvPolygonLite has the same room and normals.
        EXPECT_EQ(1.0f, p.Normals()[i].y);
        EXPECT_EQ(1.0f, p.EdgeWeights()[i]);
        EXPECT_EQ(-1, p.Neighbours()[i].part);
        EXPECT_EQ(0, p.Neighbours()[i].index);
    }
    CvPolygonLite lite;
    EXPECT_EQ(6, lite.GetCapacity());
    EXPECT_EQ(1.0f, lite.Normals()[5].y);
}

TEST(CvPolygon, GrowingBeyondTheInlineRoom) {
    CvPolygon p;
    ASSERT_EQ(1, p.SetCornerCount(6));
    EXPECT_EQ(6, p.GetCapacity());
    p.Positions()[0] = CvVector3(1, 2, 3);
    // Going from 6 to 7 corners raises capacity to 10, and the test expects every one of the 10
    // slots zeroed, including position 0 set just before.
    ASSERT_EQ(1, p.SetCornerCount(7));
    EXPECT_EQ(10, p.GetCapacity());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(0.0f, p.Positions()[i].x);
        EXPECT_EQ(0.0f, p.Normals()[i].y);
        EXPECT_EQ(0, p.Neighbours()[i].part);
        EXPECT_EQ(0.0f, p.EdgeWeights()[i]);
    }
    p.Positions()[9] = CvVector3(4, 5, 6);
    // Shrinking keeps the larger capacity and the values beyond the new count.
    ASSERT_EQ(1, p.SetCornerCount(4));
    EXPECT_EQ(10, p.GetCapacity());
    EXPECT_EQ(4.0f, p.Positions()[9].x) << "shrinking keeps the values";
    // A count above kCvMaxPolygonCorners is refused, and the count stays at 4.
    EXPECT_EQ(0, p.SetCornerCount(kCvMaxPolygonCorners + 1));
    EXPECT_EQ(4, p.GetCornerCount());

    CvPolygonLite lite;
    ASSERT_EQ(1, lite.SetCornerCount(12));
    // For 12 corners the lite record grows to capacity 15.
    EXPECT_EQ(15, lite.GetCapacity());
}

TEST(CvPolygon, ArraysAndAttributeBytes) {
    CvPolygon p;
    p.SetCornerCount(4);
    // Negative numbers pick the built-in arrays: -1 positions, -2 U, -3 V, -4 normals; -5 gives
    // null.
    EXPECT_EQ(p.Positions(), p.GetArray(-1));
    EXPECT_EQ(p.U(), p.GetArray(-2));
    EXPECT_EQ(p.V(), p.GetArray(-3));
    EXPECT_EQ(p.Normals(), p.GetArray(-4));
    EXPECT_EQ(nullptr, p.GetArray(-5));
    EXPECT_EQ(nullptr, p.GetArray(0)) << "no attribute buffer yet";
    // With two attribute bytes and 4 corners, array 1 starts 4 bytes after array 0, so each byte
    // has one slot per corner; array 2 does not exist.
    ASSERT_EQ(1, p.SetAttributeBytes(2));
    auto* base = static_cast<uint8_t*>(p.GetArray(0));
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(base + 4, p.GetArray(1));
    EXPECT_EQ(nullptr, p.GetArray(2));
}

TEST(CvPolygon, FaceNormal) {
    const struct {
        const char* what;
        std::vector<CvVector3> corners;
        CvVector3 normal;
    } kCases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 0, 1}},
        {"counter-clockwise square away from the origin", {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {0, 0, 1}},
        {"the same square through the origin", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"clockwise square", {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}, {0, 0, -1}},
        {"pentagon in a plane through the origin", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0.5f, -1, 0}},
         {0, 0, 1}},
        {"quad facing +x", {{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}}, {1, 0, 0}},
        {"all corners on one line", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {0, 0, 0}},
        {"degenerate triangle", {{1, 1, 1}, {1, 1, 1}, {2, 2, 2}}, {0, 0, 0}},
    };
    // The normal is unit length and follows the right-hand rule, so counter-clockwise corners seen
    // from +z give +z. Corners on one line or a repeated corner give the zero vector, and n starts
    // at (9,9,9) to show it is always overwritten.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvPolygon p;
        SetCorners(p, c.corners);
        CvVector3 n(9, 9, 9);
        p.ComputeFaceNormal(&n);
        EXPECT_NEAR(c.normal.x, n.x, 1e-6);
        EXPECT_NEAR(c.normal.y, n.y, 1e-6);
        EXPECT_NEAR(c.normal.z, n.z, 1e-6);
    }
}

TEST(CvPolygon, FixSeamsMovesTheFarSideOfAWrappedCoordinate) {
    const struct {
        const char* what;
        int flags;
        std::vector<float> u, v;
        int result;
        std::vector<float> fixedU, fixedV;
    } kCases[] = {
        {"u wraps", 1, {0.95f, 0.05f, 0.1f}, {0.2f, 0.3f, 0.4f}, 1, {-0.05f, 0.05f, 0.1f}, {0.2f, 0.3f, 0.4f}},
        {"u wraps, only v asked", 2, {0.95f, 0.05f, 0.1f}, {0.2f, 0.3f, 0.4f}, 0, {0.95f, 0.05f, 0.1f}, {0.2f, 0.3f, 0.4f}},
        {"v wraps", 3, {0.1f, 0.2f, 0.3f}, {0.0f, 0.9f, 0.8f, }, 1, {0.1f, 0.2f, 0.3f}, {0.0f, -0.1f, -0.2f}},
        {"span exactly 0.5", 3, {0.25f, 0.75f, 0.5f}, {0.0f, 0.5f, 0.0f}, 0, {0.25f, 0.75f, 0.5f}, {0.0f, 0.5f, 0.0f}},
    };
    // Flag 1 fixes u, 2 fixes v and 3 fixes both. When the values span more than 0.5, the larger
    // ones drop by 1, so u 0.95, 0.05, 0.1 becomes -0.05, 0.05, 0.1 and the call returns 1. A span
    // of exactly 0.5, or a wrap only in an axis that was not asked for, returns 0 and leaves the
    // values unchanged.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvPolygon p;
        p.SetCornerCount(3);
        for (int i = 0; i < 3; ++i) {
            p.U()[i] = c.u[i];
            p.V()[i] = c.v[i];
        }
        EXPECT_EQ(c.result, p.FixSeams(c.flags));
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(c.fixedU[i], p.U()[i]);
            EXPECT_FLOAT_EQ(c.fixedV[i], p.V()[i]);
        }
    }
}
