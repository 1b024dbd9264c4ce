// The geometry arithmetic of the interface object as a plug-in calls it: identity tolerance,
// matrices from float lists, normals and planes, barycentric weights, direction frames, boxes,
// quaternions, rotations in their several forms, Euler angles, decompositions and triangulation.
#include "ox_api_maths.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ox_triangulate.h"
#include "shell_test_env.h"

namespace {

// Every test starts the plug-in folder environment and takes the interface object from Start; the
// ASSERT in SetUp ends the test before any body line can call through a null interface.
class ApiMaths : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        api_ = Start();
        ASSERT_NE(api_, nullptr);
    }
    // A fresh identity for tests to overwrite entry by entry or to compare against; each call
    // gives a new matrix, so edits to one result never reach another.
    static ox_MATRIX Identity() {
        ox_MATRIX m;
        m.SetIdentity();
        return m;
    }
    OX_API* api_ = nullptr;
};

// The tolerance argument of MatrixIsIdentity and MatrixEquals: 0 stands for 1e-20, a negative
// tolerance also rejects the perturbed matrix, and 1e-9 accepts it.
TEST_F(ApiMaths, IdentityAndEquality) {
    ox_MATRIX m = Identity();
    // 1e-10 off the diagonal lies above the 1e-20 that a zero tolerance gives and below 1e-9, so
    // the result depends on which tolerance is used.
    m.m[2][1] = 1e-10;
    EXPECT_EQ(api_->MatrixIsIdentity(&m, 0), 0) << "0 means 1e-20";
    EXPECT_EQ(api_->MatrixIsIdentity(&m, -1), 0);
    EXPECT_EQ(api_->MatrixIsIdentity(&m, 1e-9), 1);
    ox_MATRIX id = Identity();
    EXPECT_EQ(api_->MatrixEquals(&m, &id, 0), 0);
    EXPECT_EQ(api_->MatrixEquals(&m, &id, 1e-9), 1);
    EXPECT_EQ(api_->MatrixEquals(&id, &id, 0), 1);
}

// Twelve floats fill the first three columns row by row (row 0 gets 1,2,3, row 1 gets 4,5,6, row 3
// gets 10,11,12) and leave the fourth column alone; sixteen fill all four, so m[0][3] becomes 4
// and m[3][3] becomes 16.
TEST_F(ApiMaths, MatricesFromLists) {
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(i + 1);
    ox_MATRIX m = Identity();
    m.m[0][3] = 9;
    m.m[3][3] = 8;
    api_->MatrixFromFloats(&m, values, 12);
    EXPECT_EQ(m.m[0][0], 1);
    EXPECT_EQ(m.m[1][0], 4);
    EXPECT_EQ(m.m[3][2], 12);
    EXPECT_EQ(m.m[0][3], 9) << "the fourth column stays";
    EXPECT_EQ(m.m[3][3], 8);
    api_->MatrixFromFloats(&m, values, 16);
    EXPECT_EQ(m.m[0][3], 4);
    EXPECT_EQ(m.m[3][3], 16);
    const ox_MATRIX before = m;
    api_->MatrixFromFloats(&m, values, 9);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << "other counts change nothing";
    // Twelve doubles in the same layout: a diagonal of 2 and (1,2,3) in row 3, the translation
    // row. The point (1,1,1) goes to (3,4,5), while the vector (1,1,1) skips the translation and
    // becomes (2,2,2).
    const double doubles[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
    api_->MatrixFromDoubles(&m, doubles, 12);
    ox_VECTOR p{1, 1, 1}, out{};
    api_->TransformPoints(&m, &p, &out, 1);
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.z, 5);
    api_->TransformVectors(&m, &p, &out, 1);
    EXPECT_EQ(out.y, 2);
}

// The normal of o, x, y is +Z. For the collinear o, x, far the call returns 0 and writes 1 to a, b
// and c, which the first call had left at 0, 0 and 1.
TEST_F(ApiMaths, NormalsPlanesAndVectors) {
    const ox_VECTOR o{0, 0, 0}, x{2, 0, 0}, y{0, 3, 0}, far{4, 0, 0};
    float a = 0, b = 0, c = 0, d = 7;
    EXPECT_EQ(api_->GetPlaneNormal(&o, &x, &y, &a, &b, &c), 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(api_->GetPlaneNormal(&o, &x, &far, &a, &b, &c), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
    // The plane z = 5 has normal (0,0,1), so a·x + b·y + c·z + d = 0 gives d = -5.
    const ox_VECTOR p0{0, 0, 5}, p1{1, 0, 5}, p2{0, 1, 5};
    api_->GetPlaneEquation(&p0, &p1, &p2, &a, &b, &c, &d);
    EXPECT_EQ(d, -5);
    d = 7;
    api_->GetPlaneEquation(&o, &x, &far, &a, &b, &c, &d);
    EXPECT_EQ(d, 7) << "points on a line write nothing";

    // A zero-length vector comes back as (0,0,1) instead of a division by zero.
    ox_VECTOR zero{0, 0, 0};
    api_->Vec3Normalize(&zero);
    EXPECT_EQ(zero.z, 1);
    EXPECT_EQ(zero.x, 0);
    // The length is 5, as in a 3-4-5 triangle. The clamp acts on each component: y goes from 4 to
    // 3.5, where scaling the length to 3.5 would give y 2.8.
    ox_VECTOR v{3, 4, 0};
    EXPECT_EQ(api_->Vec3Length(&v), 5);
    api_->Vec3Clamp(&v, 0, 3.5f);
    EXPECT_EQ(v.y, 3.5f);
}

TEST_F(ApiMaths, BarycentricWeights) {
    // A triangle per dropped axis, and a point inside it that the weights must rebuild.
    const struct {
        ox_VECTOR a, b, c;
    } triangles[] = {
        {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}},     // normal along x
        {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}},     // along y
        {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},     // along z
        {{1, 2, 3}, {4, 0, 1}, {2, 5, -1}},    // slanted
    };
    for (const auto& t : triangles) {
        const ox_VECTOR corners[3] = {t.a, t.b, t.c};
        for (int k = 0; k < 3; ++k) {
            float w[3];
            api_->Barycentric(w, &corners[k], &t.a, &t.b, &t.c);
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(w[j], j == k ? 1 : 0, 1e-5) << k << " " << j;
        }
        // These weights sum to 1, so p lies in the triangle's plane, inside the triangle.
        const float want[3] = {0.2f, 0.3f, 0.5f};
        const ox_VECTOR p{want[0] * t.a.x + want[1] * t.b.x + want[2] * t.c.x,
                          want[0] * t.a.y + want[1] * t.b.y + want[2] * t.c.y,
                          want[0] * t.a.z + want[1] * t.b.z + want[2] * t.c.z};
        float w[3];
        api_->Barycentric(w, &p, &t.a, &t.b, &t.c);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(w[j], want[j], 1e-5);
    }
    // Three points on one line make no triangle; the whole weight then goes to the first corner,
    // whatever p is.
    const ox_VECTOR a{0, 0, 0}, b{1, 1, 1}, c{2, 2, 2}, p{5, 5, 5};
    float w[3];
    api_->Barycentric(w, &p, &a, &b, &c);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
}

// Both senses along Z and a direction of length 5 are included, and every entry is checked for
// finiteness on each. The 0.3 is the roll argument.
TEST_F(ApiMaths, DirectionFrames) {
    const ox_VECTOR directions[] = {{1, 0, 0}, {1, 2, 3}, {0, 0, 5}, {0, 0, -1}};
    for (const ox_VECTOR& d : directions) {
        ox_MATRIX m;
        api_->MatrixFromDirection(&m, &d, 0.3f);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(std::isfinite(m.m[r][c]));
        // The frame is a rotation: unit rows, the third (before the roll) along d.
        double det = m.Determinant();
        EXPECT_NEAR(det, 1, 1e-5);
        ox_VECTOR unit = d;
        unit.Normalize();
        EXPECT_NEAR(m.m[2][0], unit.x, 1e-6);
        EXPECT_NEAR(m.m[2][2], unit.z, 1e-6);
    }
}

// r*4+c makes each entry distinct, so each comparison shows where an entry came from. SwapYZ
// exchanges rows 1 and 2 and also columns 1 and 2; m[0][0] stays.
TEST_F(ApiMaths, InPlaceMatrixOperations) {
    ox_MATRIX m = Identity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = r * 4 + c;
    ox_MATRIX s = m;
    api_->MatrixSwapYZ(&s);
    EXPECT_EQ(s.m[1][1], m.m[2][2]);
    EXPECT_EQ(s.m[1][2], m.m[2][1]);
    EXPECT_EQ(s.m[3][1], m.m[3][2]);
    EXPECT_EQ(s.m[0][0], m.m[0][0]);
    ox_MATRIX t = m;
    // TransposeCopy transposes in place, and ClearTranslation then zeroes row 3, which the
    // transpose has filled from column 3.
    api_->MatrixTransposeCopy(&t);
    EXPECT_EQ(t.m[0][3], m.m[3][0]);
    api_->MatrixClearTranslation(&t);
    EXPECT_EQ(t.m[3][0], 0);

    // A placement times the inverse of itself is the identity, both ways round.
    ox_MATRIX place = Identity();
    // A placement with both a rotation and a translation, so that the inverses below cannot pass
    // on the rotation part alone.
    const float angles[3] = {0.3f, -0.2f, 1.1f};
    api_->MatrixRotateXYZ(&place, angles);
    const ox_VECTOR move{1, 2, 3};
    api_->MatrixTranslate(&place, &move);
    ox_MATRIX out;
    // The same matrix is both input and the inverted operand. The output is the second argument of
    // MatrixMultiplyInverse but the third of MatrixInverseMultiply.
    api_->MatrixMultiplyInverse(&place, &out, &place);
    EXPECT_EQ(api_->MatrixIsIdentity(&out, 1e-6), 1);
    api_->MatrixInverseMultiply(&place, &place, &out);
    EXPECT_EQ(api_->MatrixIsIdentity(&out, 1e-6), 1);
    // MatrixInvert works in place, and MatrixPostMultiply stores inverse·place in its first
    // argument.
    ox_MATRIX inverse = place;
    api_->MatrixInvert(&inverse);
    api_->MatrixPostMultiply(&inverse, &place);
    EXPECT_EQ(api_->MatrixIsIdentity(&inverse, 1e-6), 1);
}

// A box is min x,y,z then max x,y,z. It starts inverted, so the first added point becomes both
// corners; the union with [0,2]³ then gives min (0,-2,0) and max (2,2,3).
TEST_F(ApiMaths, BoxesAndQuaternions) {
    float box[6] = {1e38f, 1e38f, 1e38f, -1e38f, -1e38f, -1e38f};
    const ox_VECTOR p{1, -2, 3};
    api_->BoxAddPoint(box, &p);
    const float other[6] = {0, 0, 0, 2, 2, 2};
    api_->BoxUnion(box, other);
    const float want[6] = {0, -2, 0, 2, 2, 3};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(box[k], want[k]) << k;

    // Quaternions are x, y, z, w, with w last, as the identity {0,0,0,1} used further on shows;
    // (0,0,2,0) normalises to (0,0,1,0).
    float q[4] = {0, 0, 2, 0};
    api_->QuaternionNormalize(q);
    EXPECT_EQ(q[2], 1);
    // For a unit quaternion the inverse is the conjugate, so r times its inverse is the identity
    // (w 1, x 0).
    float r[4] = {0.5f, 0.5f, 0.5f, 0.5f}, inv[4] = {0.5f, 0.5f, 0.5f, 0.5f}, prod[4];
    api_->QuaternionInvert(inv);
    api_->QuaternionMultiply(prod, r, inv);
    EXPECT_NEAR(prod[3], 1, 1e-6);
    EXPECT_NEAR(prod[0], 0, 1e-6);
    // A zero quaternion comes back with w equal to 0 and no NaN, which would fail EXPECT_EQ.
    float none[4] = {0, 0, 0, 0};
    api_->QuaternionInvert(none);
    EXPECT_EQ(none[3], 0);
}

ox_MATRIX Transposed(const ox_MATRIX& m) {
    ox_MATRIX t;
    m.Transpose(&t);
    return t;
}

// Applies the whole placement, translation included, to one point.
ox_VECTOR Moved(const ox_MATRIX& m, ox_VECTOR p) {
    ox_VECTOR out;
    m.TransformPoint(&out, p);
    return out;
}

void ExpectNear(const ox_VECTOR& got, const ox_VECTOR& want, double tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// The same rotation may come back as q or -q.
void ExpectSameQuaternion(const float* got, const float* want) {
    // q and -q name the same rotation, so got is flipped when its dot product with want is
    // negative; got = -want gives a dot of -1 and a sign of -1, and the comparison passes.
    const float sign = got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3] < 0 ? -1.f : 1.f;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(sign * got[k], want[k], 1e-5) << k;
}

// Each entry is a unit axis x,y,z followed by an angle in radians (0.48² + 0.6² + 0.64² = 1). The
// 0.001 turn exercises the near-identity precision.
const float kAxisAngles[][4] = {
    {0, 0, 1, 1.5707964f},  // a quarter turn about Z
    {0, 0.6f, 0.8f, 1.2f},
    {0.48f, -0.6f, 0.64f, 2.9f},
    {1, 0, 0, 0.001f},
};

TEST_F(ApiMaths, RotationFormsAgree) {
    for (const float* aa : kAxisAngles) {
        SCOPED_TRACE(testing::Message() << aa[0] << " " << aa[1] << " " << aa[2] << " angle " << aa[3]);
        ox_MATRIX fromAxis, fromQuat;
        api_->MatrixFromAxisAngle(&fromAxis, aa);
        float q[4];
        api_->QuaternionFromAxisAngle(q, aa);
        api_->MatrixFromQuaternion(&fromQuat, q);
        // The axis-angle path and the quaternion path must give the same matrix within 1e-6.
        EXPECT_EQ(api_->MatrixEquals(&fromAxis, &fromQuat, 1e-6), 1);

        // Shoemake's quaternion and the polar decomposition's name the same rotation.
        float shoemake[4], polar[4];
        // MatrixToQuaternion returns 1 on success. Its quaternion, Shoemake's and the one built
        // from the axis-angle must agree up to sign.
        api_->QuaternionFromMatrix(shoemake, &fromAxis);
        EXPECT_EQ(api_->MatrixToQuaternion(&fromAxis, polar), 1);
        ExpectSameQuaternion(polar, shoemake);
        ExpectSameQuaternion(shoemake, q);

        // Axis-angles read back are in the quaternion's sense: they build the transpose.
        float back[4], viaQuat[4], swapped[4];
        // The three readbacks: the matrix path and AxisAngleFromMatrix agree bit for bit, and the
        // quaternion path agrees within 1e-5.
        api_->MatrixToAxisAngle(&fromAxis, back);
        api_->QuaternionToAxisAngle(viaQuat, q);
        api_->AxisAngleFromMatrix(swapped, &fromAxis);
        ox_MATRIX rebuilt;
        api_->MatrixFromAxisAngle(&rebuilt, back);
        const ox_MATRIX transposed = Transposed(fromAxis);
        // (float acos near 1 costs the smallest angle about 1e-4)
        EXPECT_EQ(api_->MatrixEquals(&rebuilt, &transposed, 5e-4), 1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(back[k], viaQuat[k], 1e-5) << k;
            EXPECT_EQ(back[k], swapped[k]) << k;
        }

        // Turning a matrix multiplies it on the right.
        ox_MATRIX placed = Identity(), expected;
        const ox_VECTOR move{1, -2, 3};
        api_->MatrixTranslate(&placed, &move);
        // The expected result is placed·turn. The 1e-12 tolerance asks for the same arithmetic as
        // this product, not just a close one.
        ox_MATRIX::Multiply(&expected, placed, fromAxis);
        api_->MatrixRotateAxisAngle(&placed, aa);
        EXPECT_EQ(api_->MatrixEquals(&placed, &expected, 1e-12), 1);
    }
    // A quarter turn about Z by the right-hand rule takes X to Y.
    ox_MATRIX quarter;
    api_->MatrixFromAxisAngle(&quarter, kAxisAngles[0]);
    // With row vectors, (1,0,0) times the quarter-turn matrix gives (0,1,0).
    ExpectNear(Moved(quarter, {1, 0, 0}), {0, 1, 0}, 1e-6);

    // About an axis through a point: points on the axis stay, others turn round it.
    const float around[7] = {1, 2, 3, 0, 0, 1, 1.5707964f};
    ox_MATRIX m = Identity();
    api_->MatrixRotateAround(&m, around);
    ExpectNear(Moved(m, {1, 2, 7}), {1, 2, 7}, 1e-5);
    ExpectNear(Moved(m, {2, 2, 3}), {1, 3, 3}, 1e-5);

    // The identity has no axis of its own; the readback gives axis (1,0,0) with angle 0 rather
    // than NaNs.
    const float identity[4] = {0, 0, 0, 1};
    float aa[4];
    api_->QuaternionToAxisAngle(aa, identity);
    EXPECT_EQ(aa[0], 1);
    EXPECT_EQ(aa[1], 0);
    EXPECT_EQ(aa[3], 0);
}

// QuaternionFromEuler(angles) names the rotation that MatrixRotateXYZ builds from the same angles
// with y negated. AxisAngleFromEuler must match the quaternion's axis-angle readback.
TEST_F(ApiMaths, EulerAnglesEnterWithTheirYNegated) {
    const float angles[3] = {0.3f, -0.5f, 0.9f};
    ox_MATRIX m = Identity();
    const float entered[3] = {angles[0], -angles[1], angles[2]};
    api_->MatrixRotateXYZ(&m, entered);
    float want[4], q[4], aa[4], fromQuat[4];
    api_->QuaternionFromMatrix(want, &m);
    api_->QuaternionFromEuler(q, angles);
    ExpectSameQuaternion(q, want);
    api_->AxisAngleFromEuler(aa, angles);
    api_->QuaternionToAxisAngle(fromQuat, q);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(aa[k], fromQuat[k], 1e-5) << k;
}

TEST_F(ApiMaths, SlerpAndInverseRotation) {
    float q[4];
    api_->QuaternionFromAxisAngle(q, kAxisAngles[1]);
    const float identity[4] = {0, 0, 0, 1};
    float half[4], aa[4];
    // Halfway from the identity to a 1.2 turn is a 0.6 turn about the same axis.
    api_->QuaternionSlerp(half, identity, q, 0.5f, 0);
    api_->QuaternionToAxisAngle(aa, half);
    EXPECT_NEAR(aa[3], kAxisAngles[1][3] / 2, 1e-5);
    const float negated[4] = {-q[0], -q[1], -q[2], -q[3]};
    // With weights 0.5 and -0.5 the result is 0.5·q − 0.5·(−q) = q, not the zero quaternion a
    // plain average of q and −q would give.
    api_->QuaternionSlerp(half, q, negated, 0.5f, 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(half[k], q[k], 1e-6) << "the same rotation twice: linear weights 0.5 and -0.5";

    float inverse[4] = {q[0], q[1], q[2], q[3]};
    // Works in place and returns 1; the result must equal the conjugate up to sign.
    EXPECT_EQ(api_->QuaternionInverseRotation(inverse), 1);
    const float conjugate[4] = {-q[0], -q[1], -q[2], q[3]};
    ExpectSameQuaternion(inverse, conjugate);
}

// Each code is paired with the order index OxApiEulerOrder must return. 0, 0x0C and 0x1FF all give
// 0, and 0x20A gives the same 20 as 0x0A.
TEST_F(ApiMaths, EulerOrderCodes) {
    const struct {
        int code, order;
    } kCodes[] = {{0, 0},     {0x100, 21}, {0x10A, 1}, {0x0A, 20}, {0x109, 19}, {0x0B, 22},
                  {0x104, 5}, {0x08, 16},  {0x0C, 0},  {0x1FF, 0}, {0x20A, 20}};
    for (const auto& c : kCodes)
        EXPECT_EQ(OxApiEulerOrder(c.code), c.order) << std::hex << c.code;
}

TEST_F(ApiMaths, MatrixToEulerMatchesEigen) {
    // Column-vector rotations built with Eigen, handed over in the engine's row-vector form.
    const struct {
        int code;
        Eigen::Vector3d axes;  // the axis sequence as Eigen names it
    } kOrders[] = {{0x10A, {2, 1, 0}}, {0x100, {0, 1, 2}}, {0x106, {1, 0, 2}}, {0x109, {2, 0, 2}}};
    const Eigen::Vector3d kAngles[] = {{0.4, -0.3, 1.1}, {2.5, 0.7, -0.2}, {0.1, 1.2, 0.3}};
    for (const auto& order : kOrders)
        for (const Eigen::Vector3d& a : kAngles) {
            SCOPED_TRACE(testing::Message() << std::hex << order.code << std::dec << " " << a.transpose());
            // Eigen multiplies the three turns in the listed axis order, for column vectors.
            const Eigen::Matrix3d r = (Eigen::AngleAxisd(a[0], Eigen::Vector3d::Unit(int(order.axes[0]))) *
                                       Eigen::AngleAxisd(a[1], Eigen::Vector3d::Unit(int(order.axes[1]))) *
                                       Eigen::AngleAxisd(a[2], Eigen::Vector3d::Unit(int(order.axes[2]))))
                                          .toRotationMatrix();
            ox_MATRIX m = Identity();
            // Writing r(i,j) into m[j][i] transposes it into the engine's row-vector form; the
            // fourth row and column keep the identity.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m.m[j][i] = r(i, j);
            float got[3];
            api_->MatrixToEuler(&m, got, order.code);
            const Eigen::Matrix3d back = (Eigen::AngleAxisd(got[0], Eigen::Vector3d::Unit(int(order.axes[0]))) *
                                          Eigen::AngleAxisd(got[1], Eigen::Vector3d::Unit(int(order.axes[1]))) *
                                          Eigen::AngleAxisd(got[2], Eigen::Vector3d::Unit(int(order.axes[2]))))
                                             .toRotationMatrix();
            // Euler angles are not unique, so the strict check is that the returned angles rebuild
            // the same rotation.
            EXPECT_TRUE(back.isApprox(r, 1e-5)) << back;
            // Inside Eigen's ranges the angles themselves agree.
            const Eigen::Vector3d eigen = r.eulerAngles(int(order.axes[0]), int(order.axes[1]), int(order.axes[2]));
            // Only code 0x10A is compared angle by angle, and only with the first angle in (0,π)
            // and |second| below π/2; all three angle sets in kAngles meet these limits.
            if (order.code == 0x10A && a[0] > 0 && a[0] < M_PI && std::fabs(a[1]) < M_PI / 2) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[k], eigen[k], 1e-5) << k;
            }
        }
    // Static XYZ is rotating ZYX with the angles in reverse order.
    ox_MATRIX m = Identity();
    const float angles[3] = {0.3f, -0.5f, 0.9f};
    api_->MatrixRotateXYZ(&m, angles);
    float s[3], r[3];
    api_->MatrixToEuler(&m, s, 0);
    api_->MatrixToEuler(&m, r, 0x10A);
    // s[0] pairs with r[2], s[1] with r[1] and s[2] with r[0].
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(s[k], r[2 - k], 1e-5) << k;
}

// The codes tried include 0, which OxEulerOrder tests above map to index 0, and 0x10A, both used
// elsewhere as well.
TEST_F(ApiMaths, QuaternionToEulerReadsTheQuaternionsOwnMatrix) {
    // Two paths: the quaternion's angles are those of its matrix read without the transposition
    // that MatrixToEuler applies.
    float q[4];
    api_->QuaternionFromAxisAngle(q, kAxisAngles[2]);
    for (int code : {0x00, 0x10A, 0x105, 0x03}) {
        float viaQuat[3], viaMatrix[3];
        api_->QuaternionToEuler(q, viaQuat, code);
        ox_MATRIX m;
        api_->MatrixFromQuaternion(&m, q);
        const ox_MATRIX t = Transposed(m);
        api_->MatrixToEuler(&t, viaMatrix, code);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(viaQuat[k], viaMatrix[k], 1e-5) << code << " " << k;
    }
}

TEST_F(ApiMaths, Decompositions) {
    ox_MATRIX m;
    // The build order is scale, then XYZ rotation, then translation; the decomposition must return
    // each part as given, with a zero shear.
    const ox_VECTOR scale{2, 3, 4}, move{5, 6, 7};
    m.SetScale(scale);
    const float angles[3] = {0.1f, 0.2f, 0.3f};
    api_->MatrixRotateXYZ(&m, angles);
    api_->MatrixTranslate(&m, &move);
    // Shear and perspective start at 9, so the checks show the call writes them.
    float t[3], r[3], s[3], shear[3] = {9, 9, 9}, persp[4] = {9, 9, 9, 9};
    ASSERT_EQ(api_->MatrixDecompose(&m, t, r, s, shear, persp), 1);
    const float want[4][3] = {{5, 6, 7}, {0.1f, 0.2f, 0.3f}, {2, 3, 4}, {0, 0, 0}};
    const float* got[4] = {t, r, s, shear};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[i][k], want[i][k], 1e-5) << i << " " << k;
    EXPECT_EQ(persp[3], 0);
    // Every output may be null; the call still succeeds.
    EXPECT_EQ(api_->MatrixDecompose(&m, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    float only[3];
    EXPECT_EQ(api_->MatrixGetScale(&m, only), 1);
    EXPECT_NEAR(only[2], 4, 1e-5);
    EXPECT_EQ(api_->MatrixGetRotation(&m, only), 1);
    EXPECT_NEAR(only[1], 0.2f, 1e-5);

    // A quaternion's rotation angles are those of its matrix.
    float q[4];
    api_->QuaternionFromAxisAngle(q, kAxisAngles[1]);
    ox_MATRIX fromQuat;
    api_->MatrixFromQuaternion(&fromQuat, q);
    float viaQuat[3], viaMatrix[3];
    // QuaternionToRotation must give bit for bit the angles that MatrixGetRotation reads from the
    // quaternion's matrix.
    EXPECT_EQ(api_->QuaternionToRotation(viaQuat, q), 1);
    EXPECT_EQ(api_->MatrixGetRotation(&fromQuat, viaMatrix), 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(viaQuat[k], viaMatrix[k]) << k;

    ox_MATRIX flat = Identity();
    // Zeroing row 1 makes the matrix singular. The decomposition and MatrixGetScale then return 0,
    // and untouched, passed three times over, keeps its 7.
    flat.m[1][0] = flat.m[1][1] = flat.m[1][2] = 0;
    float untouched[3] = {7, 7, 7};
    EXPECT_EQ(api_->MatrixDecompose(&flat, untouched, untouched, untouched, nullptr, nullptr), 0);
    EXPECT_EQ(api_->MatrixGetScale(&flat, untouched), 0);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(ApiMaths, AffineParts) {
    float parts[15];
    ox_MATRIX id = Identity();
    EXPECT_EQ(api_->MatrixToAffineParts(&id, parts), 1);
    // The 15 floats are translation at 0..2, a quaternion at 3..6, another quaternion at 7..10,
    // stretch factors at 11..13 and a sign at 14; for the identity both quaternions are (0,0,0,1).
    const float identityParts[15] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    for (int k = 0; k < 15; ++k)
        EXPECT_NEAR(parts[k], identityParts[k], 1e-6) << k;

    // Stretch, turn, move: the translation comes out as given, the rotation as the engine's
    // quaternion of the turn, the stretch factors in some order.
    ox_MATRIX turn;
    api_->MatrixFromAxisAngle(&turn, kAxisAngles[2]);
    ox_MATRIX m;
    m.SetScale({2, 3, 4});
    api_->MatrixPostMultiply(&m, &turn);
    const ox_VECTOR move{1, 2, 3};
    api_->MatrixTranslate(&m, &move);
    // The translation comes back as (1,2,3). The factors may come out in any order, so only their
    // product, 2·3·4 = 24, is checked.
    ASSERT_EQ(api_->MatrixToAffineParts(&m, parts), 1);
    EXPECT_NEAR(parts[0], 1, 1e-5);
    EXPECT_NEAR(parts[2], 3, 1e-5);
    float q[4], fromMatrix[4];
    api_->QuaternionFromMatrix(fromMatrix, &turn);
    ExpectSameQuaternion(parts + 3, fromMatrix);
    // MatrixToQuaternion on the stretched matrix must still find the turn alone.
    EXPECT_EQ(api_->MatrixToQuaternion(&m, q), 1);
    ExpectSameQuaternion(q, fromMatrix);
    EXPECT_NEAR(parts[11] * parts[12] * parts[13], 24, 1e-4);
    EXPECT_EQ(parts[14], 1);

    // A mirror shows in the sign.
    ox_MATRIX mirror;
    mirror.SetScale({-1, 1, 1});
    api_->MatrixToAffineParts(&mirror, parts);
    // A negative factor puts -1 in the sign slot, while the factor at 11 is its magnitude, 1.
    EXPECT_EQ(parts[14], -1);
    EXPECT_NEAR(parts[11], 1, 1e-6);

    // The inverse of a stretch and a move: the factors invert, the move turns round; a zero
    // factor stays 0.
    ox_MATRIX stretch;
    // With stretch (2,0,4) and move (1,2,3), the inverse translation is (-1/2, ?, -3/4), so
    // entries 0 and 2 are -0.5 and -0.75. The factors invert to 0.5 and 0.25, and the zero factor
    // stays 0 rather than becoming infinite.
    stretch.SetScale({2, 0, 4});
    api_->MatrixTranslate(&stretch, &move);
    api_->MatrixToAffineParts(&stretch, parts);
    float inverse[15];
    EXPECT_EQ(api_->AffinePartsInverse(parts, inverse), 1);
    EXPECT_NEAR(inverse[0], -0.5, 1e-5);
    EXPECT_NEAR(inverse[2], -0.75, 1e-5);
    float factors[3] = {inverse[11], inverse[12], inverse[13]};
    // The factors have no fixed order, so they are sorted before comparing.
    std::sort(factors, factors + 3);
    EXPECT_EQ(factors[0], 0);
    EXPECT_NEAR(factors[1], 0.25, 1e-6);
    EXPECT_NEAR(factors[2], 0.5, 1e-6);
    EXPECT_EQ(inverse[14], 1);
}

TEST_F(ApiMaths, AffinePartsInverseAgreesWithTheInverseMatrix) {
    // Two paths: the parts of the inverted matrix, and the inverse of the matrix's parts.
    ox_MATRIX stretchOnly;
    stretchOnly.SetScale({2, 2, 2});
    ox_MATRIX stretched;
    stretched.SetScale({2, 3, 4});
    ox_MATRIX mirrored;
    mirrored.SetScale({-1, 2, 2});
    // The four starting matrices cover no stretch, a uniform stretch, an unequal stretch and a
    // mirror; each is then turned and moved before both paths run.
    for (ox_MATRIX m : {Identity(), stretchOnly, stretched, mirrored}) {
        ox_MATRIX turn;
        api_->MatrixFromAxisAngle(&turn, kAxisAngles[2]);
        api_->MatrixPostMultiply(&m, &turn);
        const ox_VECTOR move{1, 2, 3};
        api_->MatrixTranslate(&m, &move);
        ox_MATRIX inverted = m;
        api_->MatrixInvert(&inverted);
        float parts[15], inverse[15], direct[15];
        api_->MatrixToAffineParts(&m, parts);
        api_->AffinePartsInverse(parts, inverse);
        api_->MatrixToAffineParts(&inverted, direct);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(inverse[k], direct[k], 1e-4) << "translation " << k;
        ExpectSameQuaternion(inverse + 3, direct + 3);
        float a[3] = {inverse[11], inverse[12], inverse[13]}, b[3] = {direct[11], direct[12], direct[13]};
        std::sort(a, a + 3);
        std::sort(b, b + 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[k], b[k], 1e-5) << "stretch " << k;
        EXPECT_EQ(inverse[14], direct[14]);
    }
}

// The frame puts origin at local zero, toward on local +Z at distance 3, and plane in the local YZ
// half-plane with y > 0.
TEST_F(ApiMaths, FrameFromThreePoints) {
    const ox_VECTOR origin{1, 2, 3}, toward{4, 2, 3}, plane{1, 5, 3};
    ox_MATRIX m;
    api_->MatrixFromPoints(&m, &origin, &toward, &plane);
    EXPECT_NEAR(m.Determinant(), 1, 1e-5) << "a rigid placement";
    ExpectNear(Moved(m, {0, 0, 0}), origin, 1e-5);
    ExpectNear(Moved(m, {0, 0, 3}), toward, 1e-5);
    ox_MATRIX local = m;
    api_->MatrixInvert(&local);
    const ox_VECTOR p = Moved(local, plane);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_GT(p.y, 0);
}

TEST_F(ApiMaths, TriangulationThroughTheInterface) {
    // A hexagon whose points are listed out of order through the index list.
    ox_VECTOR points[7] = {{9, 9, 9}};
    for (int i = 0; i < 6; ++i)
        points[1 + i] = {static_cast<float>(std::cos(M_PI * i / 3)), static_cast<float>(std::sin(M_PI * i / 3)), 0};
    const int index[6] = {1, 2, 3, 4, 5, 6}, size = 6;
    int count = -1;
    // Six points give 6 − 2 = 4 triangles. By default the triangle entries are point numbers taken
    // from the index list, 1 to 6.
    int* tri = api_->TriangulatePolygon(points, 7, index, &size, 1, 0, &count);
    ASSERT_NE(tri, nullptr);
    ASSERT_EQ(count, 4);
    for (int k = 0; k < 12; ++k) {
        EXPECT_GE(tri[k], 1) << "point numbers, not positions";
        EXPECT_LE(tri[k], 6);
    }
    // With kOxTriangulatePositions the entries are positions in the index list, 0 to 5. The count
    // pointer may be null.
    tri = api_->TriangulatePolygon(points, 7, index, &size, 1, kOxTriangulatePositions, nullptr);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(*std::min_element(tri, tri + 12), 0);

    // Index 7 lies outside the seven points, so the call returns null and sets the count to 0.
    const int outside[6] = {1, 2, 3, 4, 5, 7};
    count = -1;
    EXPECT_EQ(api_->TriangulatePolygon(points, 7, outside, &size, 1, 0, &count), nullptr);
    EXPECT_EQ(count, 0);

    // A square with a square hole: eight triangles over the eight points, z not read.
    const ox_VECTOR square[8] = {{0, 0, 5}, {4, 0, -1}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
    const int sizes[2] = {4, 4};
    tri = api_->TriangulatePolygons(square, sizes, 2, &count);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(count, 8);
    double area = 0;
    // Each triangle's area is half the absolute cross product in XY, so winding does not matter; a
    // total of 12 shows the hole stayed uncovered.
    for (int t = 0; t < count; ++t) {
        const ox_VECTOR &a = square[tri[3 * t]], &b = square[tri[3 * t + 1]], &c = square[tri[3 * t + 2]];
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    }
    EXPECT_NEAR(area, 12, 1e-9);
    // A negative ring size is rejected: the result is null and the count 0.
    const int bad[2] = {4, -4};
    EXPECT_EQ(api_->TriangulatePolygons(square, bad, 2, &count), nullptr);
    EXPECT_EQ(count, 0);
}

}  // namespace
