/*
 * Tests the vector and matrix helpers. It covers cross products and a polygon normal, vector and
 * matrix element access outside the valid range, and normalising a zero vector, which gives
 * non-finite values. It also covers Euler matrices composed as R2 × R3 × R1, matrix inverse, solve
 * and transpose, and the rotation and translation blocks of a 4×4 matrix. The remaining tests
 * cover weighted blending of directions, a hash of six shorts that wraps on overflow, and the
 * default contents of the scale-offset records.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "Cv2D.h"
#include "Cv3D.h"
#include "Cv4D.h"

// Checks each component separately, with a default tolerance of 1e-5. Cases whose results are
// exact pass a tolerance of 0.
static void ExpectNear(const CvVector3& v, double x, double y, double z, double tol = 1e-5) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

TEST(CvVector3, CrossProductsAndPolygonNormal) {
    const CvVector3 ex(1, 0, 0), ey(0, 1, 0);
    ExpectNear(CvVector3::Cross(ex, ey), 0, 0, 1, 0);
    // CrossSwapped swaps its operands, so ex, ey gives -ez.
    ExpectNear(CvVector3::CrossSwapped(ex, ey), 0, 0, -1, 0);

    // Triangle (0,0,0), (1,0,0), (1,1,0) is counter-clockwise seen from +z.
    const CvVector3 p0(0, 0, 0), p1(1, 0, 0), p2(1, 1, 0);
    // Worked: p2 - p1 = (0,1,0) and p1 - p0 = (1,0,0); swapped, that is (1,0,0) × (0,1,0) =
    // (0,0,1).
    const CvVector3 n =
        CvVector3::CrossSwapped(CvVector3::Difference(p2, p1), CvVector3::Difference(p1, p0)).Normalized();
    ExpectNear(n, 0, 0, 1, 0);
}

// Index 1 is y. Reading outside 0..2 returns 0, and SetComponent outside that range returns 0 and
// leaves the vector unchanged.
TEST(CvVector3, ComponentAccessOutsideRange) {
    CvVector3 v(1, 2, 3);
    EXPECT_EQ(2.0, v.Component(1));
    EXPECT_EQ(0.0, v.Component(5));
    EXPECT_EQ(0.0, v.Component(-1));
    EXPECT_EQ(0, v.SetComponent(3, 9.0));
    EXPECT_EQ(1, v.Equals(CvVector3(1, 2, 3)));
    EXPECT_EQ(1, v.SetComponent(2, 9.0));
    EXPECT_EQ(0, v.Equals(CvVector3(1, 2, 3)));
    // The components are float, hence 9.0f.
    EXPECT_EQ(9.0f, v.z);
}

TEST(CvVector3, LengthsAndZeroNormalisation) {
    const CvVector3 v(3, 4, 0);
    EXPECT_DOUBLE_EQ(5.0, v.Length());
    EXPECT_DOUBLE_EQ(25.0, v.LengthSquared());
    ExpectNear(v.Normalized(), 0.6, 0.8, 0);
    // A zero vector is divided by its zero length without any guard, so the result is not finite.
    EXPECT_FALSE(std::isfinite(CvVector3().Normalized().x));
}

TEST(CvMatrix3, FromEulerAxes) {
    // h is a quarter turn, so each single-angle case moves one unit axis onto another.
    const double h = std::numbers::pi / 2;
    const struct {
        const char* what;
        double a1, a2, a3;
        CvVector3 in;
        CvVector3 out;
    } kCases[] = {
        {"no rotation", 0, 0, 0, {1, 2, 3}, {1, 2, 3}},
        {"a2 takes x to z", 0, h, 0, {1, 0, 0}, {0, 0, 1}},
        {"a1 takes y to z", h, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {"a3 takes x to y", 0, 0, h, {1, 0, 0}, {0, 1, 0}},
        // R2 x R3 x R1: x is turned by a3 first (to y), a2 leaves y alone.
        {"a3 then a2", 0, h, h, {1, 0, 0}, {0, 1, 0}},
        // z: R1 (a1) first takes z to -y, R3 takes -y to x, R2 takes x to z.
        {"all three", h, h, h, {0, 0, 1}, {0, 0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectNear(CvMatrix3::Transform(CvMatrix3::FromEuler(c.a1, c.a2, c.a3), c.in), c.out.x, c.out.y,
                   c.out.z);
    }
}

TEST(CvMatrix3, InverseSolveAndTranspose) {
    CvMatrix3 m;
    const double values[3][3] = {{2, 1, 0}, {0, 3, 1}, {1, 0, 4}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(1, m.SetElement(r, c, values[r][c]));
    // Worked: 2·(3·4 - 1·0) - 1·(0·4 - 1·1) + 0 = 24 + 1 = 25.
    EXPECT_DOUBLE_EQ(25.0, m.Determinant());

    CvMatrix3 inv;
    EXPECT_EQ(1, m.Inverse(&inv));
    const CvMatrix3 product = CvMatrix3::Multiply(m, inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r == c ? 1.0 : 0.0, product.Element(r, c), 1e-6) << r << "," << c;

    const CvVector3 x(1, -2, 3);
    // b = m·x = (0, -3, 13), and Solve must recover x from it.
    const CvVector3 b = CvMatrix3::Transform(m, x);
    ExpectNear(CvMatrix3::Solve(b, m), 1, -2, 3);

    CvMatrix3 t;
    m.Transposed(&t);
    // m(2,0) = 1 becomes t(0,2), and m(0,2) = 0 becomes t(2,0).
    EXPECT_EQ(1.0f, t.Element(0, 2));
    EXPECT_EQ(0.0f, t.Element(2, 0));
    // Passing the matrix itself as the output must still give the full transpose.
    m.Transposed(&m);  // in place
    EXPECT_EQ(1.0f, m.Element(0, 2));
}

// A default matrix is the identity, so zeroing (2,2) makes its determinant 0. Only non-finite
// output is checked, not the return value.
TEST(CvMatrix3, SingularInverseIsNotFinite) {
    CvMatrix3 m;
    m.SetElement(2, 2, 0.0);
    CvMatrix3 inv;
    m.Inverse(&inv);
    EXPECT_FALSE(std::isfinite(inv.Element(0, 0)) && std::isfinite(inv.Element(2, 2)));
}

// Out-of-range writes return 0, and every row must still equal the identity.
TEST(CvMatrix3, SetElementOutsideRangeChangesNothing) {
    CvMatrix3 m;
    EXPECT_EQ(0, m.SetElement(3, 0, 5.0));
    EXPECT_EQ(0, m.SetElement(0, -1, 5.0));
    const CvMatrix3 identity;
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(1, m.row[r].Equals(identity.row[r]));
}

TEST(CvMatrix4, TranslationAndRotationBlocks) {
    CvMatrix4 m;
    const CvMatrix3 rot = CvMatrix3::FromEuler(0.3, 0.2, 0.1);
    EXPECT_EQ(1, m.SetRotation(rot));
    EXPECT_EQ(1, m.SetTranslation(CvVector3(1, 2, 3)));
    ExpectNear(m.GetTranslation(), 1, 2, 3, 0);
    // The y translation is stored at m[7], index 1·4 + 3.
    EXPECT_EQ(2.0f, m.m[7]);

    CvMatrix3 back;
    EXPECT_EQ(1, m.GetRotation(&back));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(1, back.row[r].Equals(rot.row[r]));
    // A null output returns 0.
    EXPECT_EQ(0, m.GetRotation(nullptr));
    // Setting the blocks leaves the bottom row at 0, 0, 0, 1.
    EXPECT_EQ(1.0f, m.Element(3, 3));
    EXPECT_EQ(0.0f, m.Element(3, 0));
}

// a and b weight p and q, and the result is a unit vector. Opposite directions keep p, a zero
// input returns the other vector normalised, and parallel inputs give their normalised weighted
// sum.
TEST(CvSlerpDirections, BlendsAlongTheArc) {
    const struct {
        const char* what;
        CvVector3 p;
        double a;
        CvVector3 q;
        double b;
        CvVector3 want;
    } kCases[] = {
        {"right angle, equal weights", {1, 0, 0}, 1, {0, 1, 0}, 1, {0.70710678f, 0.70710678f, 0}},
        {"opposite keeps p", {2, 0, 0}, 1, {-3, 0, 0}, 1, {1, 0, 0}},
        {"zero p gives q", {0, 0, 0}, 1, {0, 5, 0}, 1, {0, 1, 0}},
        {"zero q gives p", {0, 0, 4}, 1, {0, 0, 0}, 3, {0, 0, 1}},
        {"weights one third", {1, 0, 0}, 2, {0, 1, 0}, 1, {0.8660254f, 0.5f, 0}},
        {"parallel weighted sum", {1, 0, 0}, 1, {3, 0, 0}, 1, {1, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectNear(CvSlerpDirections(c.p, c.a, c.q, c.b), c.want.x, c.want.y, c.want.z);
    }
}

// The result is a weighted sum of the six arguments, so the sign follows the input: -1 gives the
// negated weight.
TEST(CvHashSixShorts, WeightsAndWrapping) {
    EXPECT_EQ(15791, CvHashSixShorts(1, 0, 0, 0, 0, 0));
    EXPECT_EQ(-15791, CvHashSixShorts(-1, 0, 0, 0, 0, 0));
    EXPECT_EQ(6959 + 12451 + 7247 + 8537 + 14759, CvHashSixShorts(0, 1, 1, 1, 1, 1));
    // Large values overflow 32 bits and must wrap, not trap.
    const int64_t exact = int64_t(32767) * (15791 + 6959 + 12451 + 7247 + 8537 + 14759);
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(exact)),
              CvHashSixShorts(32767, 32767, 32767, 32767, 32767, 32767));
}

// A default 2D record holds 1, 1 followed by 0, 0, and Copy takes all four entries. The 3D record
// holds three 1s followed by three 0s.
TEST(CvScaleOffset, InitialValuesAndSet) {
    CvScaleOffset2D s2;
    EXPECT_EQ(1.0f, s2.v[0]);
    EXPECT_EQ(1.0f, s2.v[1]);
    EXPECT_EQ(0.0f, s2.v[2]);
    EXPECT_EQ(0.0f, s2.v[3]);
    s2.Set(2, 3, 4, 5);
    CvScaleOffset2D copy;
    copy.Copy(s2);
    EXPECT_EQ(5.0f, copy.v[3]);
    const CvScaleOffset3D s3;
    const float want[6] = {1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(want[i], s3.v[i]);
}
