/*
 * Checks the engine's vector, matrix, quaternion, Euler-angle and random-number helpers, mostly
 * against Eigen. ox_MATRIX uses row vectors, so its rotations equal the transpose of Eigen's
 * column-vector rotations. Upper3 and FromEigen copy the 3x3 block across without transposing,
 * leaving each test to account for the convention. Random inputs come from fixed-seed generators,
 * so any failure repeats.
 */
#include "ox_math.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using std::numbers::pi;

// Copies element by element, so row r and column c mean the same cell in both types.
Eigen::Matrix3d Upper3(const ox_MATRIX& m) {
    Eigen::Matrix3d e;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e(r, c) = m.m[r][c];
    return e;
}

ox_MATRIX FromEigen(const Eigen::Matrix3d& e) {
    ox_MATRIX m;
    // Starting from the identity leaves the fourth row and column at 0 0 0 1.
    m.SetIdentity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = e(r, c);
    return m;
}

TEST(OxVector, NormalizeAndAngle) {
    const struct {
        ox_VECTOR in, out;
    } kNormalize[] = {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 0}}, {{3, 4, 0}, {0.6f, 0.8f, 0}}, {{0, -2, 0}, {0, -1, 0}}};
    for (const auto& c : kNormalize) {
        ox_VECTOR v = c.in;
        v.Normalize();
        EXPECT_FLOAT_EQ(v.x, c.out.x);
        EXPECT_FLOAT_EQ(v.y, c.out.y);
        EXPECT_FLOAT_EQ(v.z, c.out.z);
    }
    EXPECT_FLOAT_EQ((ox_VECTOR{3, 4, 12}).Length(), 13.0f);

    const struct {
        double x, y, angle;
    } kAngles[] = {{-1, -1, 5 * pi / 4}, {-1, 0, pi}, {0, -2, -pi / 2}, {0, 0, 0}, {0, 3, pi / 2},
                   {1, 1, pi / 4},       {1, -1, -pi / 4}, {-1, 1, 3 * pi / 4}};
    for (const auto& c : kAngles)
        EXPECT_NEAR(AngleOfVector(c.x, c.y), c.angle, 1e-12) << c.x << "," << c.y;

    ox_VECTOR a{1, 0, 0}, b{0, 1, 0}, out;
    OxVectorCross(&out, &a, &b);
    EXPECT_EQ(out.z, 1.0f);
}

TEST(OxMatrix, ProductsInverseAndDeterminantAgreeWithEigen) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int n = 0; n < 200; ++n) {
        ox_MATRIX a, b, ab;
        Eigen::Matrix4d ea, eb;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                // The same random values go into both matrices, so every element can be compared.
                ea(r, c) = a.m[r][c] = u(rng);
                eb(r, c) = b.m[r][c] = u(rng);
            }
        ox_MATRIX::Multiply(&ab, a, b);
        Eigen::Matrix4d eab = ea * eb;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(ab.m[r][c], eab(r, c), 1e-12);
        EXPECT_NEAR(a.Determinant(), ea.determinant(), 1e-9);

        // Affine inverse: column 3 is ignored and comes back as (0, 0, 0, 1).
        ox_MATRIX inv, prod;
        ox_MATRIX::InvertAffine(&inv, a);
        ox_MATRIX affine = a;
        for (int r = 0; r < 3; ++r)
            affine.m[r][3] = 0;
        affine.m[3][3] = 1;
        ox_MATRIX::Multiply(&prod, affine, inv);
        EXPECT_TRUE(prod.IsIdentityEps(1e-8));
    }
    // With its first row zero the 3x3 block is singular, and InvertAffine returns the identity.
    // The 5 in the translation row is not carried over.
    ox_MATRIX zeroRow, inv;
    zeroRow.SetIdentity();
    zeroRow.m[0][0] = 0;
    zeroRow.m[3][0] = 5;
    ox_MATRIX::InvertAffine(&inv, zeroRow);
    EXPECT_TRUE(inv.IsIdentity());
}

TEST(OxMatrix, RotationsFollowTheRowVectorConvention) {
    ox_MATRIX rz;
    rz.SetRotationZ(pi / 2);
    ox_VECTOR p;
    rz.TransformPoint(&p, {1, 0, 0});
    EXPECT_NEAR(p.x, 0, 1e-7);
    EXPECT_NEAR(p.y, 1, 1e-7);  // +90 degrees about Z takes X to Y

    // An axis rotation through a point keeps the point fixed and agrees with Eigen (transposed).
    ox_AXISROTATION r{1, 2, 3, 1, 2, -2, 0.7f};
    ox_AXISROTATION_M rm;
    ox_AXISROTATION::MakeMatrix(&rm, r);
    ox_MATRIX m = rm.Matrix();
    Eigen::Matrix3d ref = Eigen::AngleAxisd(r.angle, Eigen::Vector3d(1, 2, -2).normalized()).toRotationMatrix();
    EXPECT_TRUE(Upper3(m).isApprox(ref.transpose(), 1e-6));
    float in[6] = {1, 2, 3, 2, 4, 1}, out[6];
    // Two points packed as six floats; the first is the pivot itself and must not move.
    ox_AXISROTATION::TransformPoints(rm, in, out, 2);
    EXPECT_NEAR(out[0], 1, 1e-5);
    EXPECT_NEAR(out[1], 2, 1e-5);
    EXPECT_NEAR(out[2], 3, 1e-5);
    // (2, 4, 1) = point + axis lies on the axis too.
    EXPECT_NEAR(out[3], 2, 1e-5);
    EXPECT_NEAR(out[4], 4, 1e-5);
    EXPECT_NEAR(out[5], 1, 1e-5);
}

TEST(OxMatrix, DecomposeRecoversScaleAndRotation) {
    ox_MATRIX s, r, m;
    s.SetScale({2, 3, 4});
    r.SetIdentity();
    r.RotateXYZ({0.1f, 0.2f, 0.3f});
    // Scale, then rotation, then translation written into the matrix, so Decompose has known parts
    // to recover.
    ox_MATRIX::Multiply(&m, s, r);
    m.SetTranslation({5, -6, 7});
    ox_VECTOR t, rot, sc;
    float shear[3], persp[4];
    ASSERT_EQ(m.Decompose(&t, &rot, &sc, shear, persp), 1);
    EXPECT_NEAR(rot.x, 0.1, 1e-6);
    EXPECT_NEAR(rot.y, 0.2, 1e-6);
    EXPECT_NEAR(rot.z, 0.3, 1e-6);
    EXPECT_NEAR(sc.x, 2, 1e-6);
    EXPECT_NEAR(sc.y, 3, 1e-6);
    EXPECT_NEAR(sc.z, 4, 1e-6);
    for (float v : shear)
        EXPECT_NEAR(v, 0, 1e-6);
    for (float v : persp)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(t.x, 5);
    EXPECT_EQ(t.y, -6);
    // Every output may be null.
    EXPECT_EQ(m.Decompose(nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    ox_MATRIX mirror;
    mirror.SetScale({-2, 1, 1});
    ASSERT_EQ(mirror.Decompose(nullptr, nullptr, &sc, nullptr, nullptr), 1);
    EXPECT_LT(sc.x * sc.y * sc.z, 0);  // the sign of the determinant survives in the scales

    ox_MATRIX singular;
    singular.SetIdentity();
    singular.m[1][0] = singular.m[1][1] = singular.m[1][2] = 0;
    ox_VECTOR untouched{9, 9, 9};
    // The zero row makes the matrix singular, so Decompose returns 0 and leaves its outputs
    // unwritten.
    EXPECT_EQ(singular.Decompose(nullptr, nullptr, &untouched, nullptr, nullptr), 0);
    EXPECT_EQ(untouched.x, 9);
}

ox_QUAT RandomUnitQuat(std::mt19937& rng) {
    // Four normal samples divided by their length give a unit quaternion with no preferred
    // direction.
    std::normal_distribution<double> g;
    double q[4] = {g(rng), g(rng), g(rng), g(rng)};
    double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return {float(q[0] / l), float(q[1] / l), float(q[2] / l), float(q[3] / l)};
}

TEST(OxQuat, MatrixRoundTripOfRandomUnitQuaternions) {
    std::mt19937 rng(11);
    for (int n = 0; n < 10000; ++n) {
        ox_QUAT q = RandomUnitQuat(rng), back;
        ox_MATRIX m;
        back.FromMatrix(m.FromQuat(q));
        // q and -q are the same rotation, so the result is flipped to the side of q before
        // comparing.
        float sign = back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z < 0 ? -1.f : 1.f;
        ASSERT_NEAR(back.x * sign, q.x, 2e-6) << n;
        ASSERT_NEAR(back.y * sign, q.y, 2e-6) << n;
        ASSERT_NEAR(back.z * sign, q.z, 2e-6) << n;
        ASSERT_NEAR(back.w * sign, q.w, 2e-6) << n;
        if (q.w >= 0.5f) {
            ASSERT_GT(sign, 0) << n;  // the trace branch gives w >= 0, so q itself comes back
        }
    }
}

TEST(OxQuat, EulerAxisAngleAndSlerp) {
    ox_QUAT a, b;
    ox_MATRIX ry;
    a.FromEulerXYZ({0, 0.4f, 0});
    // An Euler turn of +0.4 about Y matches the matrix built for -0.4, which is the row-vector
    // convention again.
    b.FromMatrix(ry.SetRotationY(-0.4f));
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.w, b.w);

    // The axis matrix is a row-vector matrix while the quaternion reads its elements in column
    // order, so the axis comes back reversed (the same turn seen from the other convention).
    ox_AXISANGLE aa{0, 0, 1, 0.5f}, back;
    ox_QUAT q, viaMatrix;
    ox_MATRIX am;
    q.FromAxisAngle(aa);
    // Point (0, 0, 0), axis (0, 0, 1), angle 0.5.
    viaMatrix.FromMatrix(am.SetAxisRotation({0, 0, 0, 0, 0, 1, 0.5f}));
    EXPECT_EQ(q.z, viaMatrix.z);
    back.FromQuat(q);
    EXPECT_NEAR(back.angle, 0.5f, 1e-6);
    EXPECT_NEAR(back.z, -1.0f, 1e-6);
    // The identity quaternion has no axis; FromQuat reports angle 0 with axis X.
    back.FromQuat({0, 0, 0, 1});
    EXPECT_EQ(back.x, 1);
    EXPECT_EQ(back.angle, 0);

    // Opposite quaternions (the same rotation): the linear branch with weights 0.5 and -0.5.
    ox_QUAT q1{0.5f, 0.5f, 0.5f, 0.5f}, q2{-0.5f, -0.5f, -0.5f, -0.5f}, out;
    ox_QUAT::Slerp(&out, 0.5f, q1, q2, 0);
    EXPECT_EQ(out.x, 0.5f * q1.x - 0.5f * q2.x);
    EXPECT_EQ(out.w, 0.5f);
    // Equal inputs give the input back.
    ox_QUAT::Slerp(&out, 0.5f, q1, q1, 0);
    EXPECT_EQ(out.x, q1.x);

    // The ordinary branch agrees with Eigen's slerp, also across the shorter arc.
    std::mt19937 rng(5);
    for (int n = 0; n < 100; ++n) {
        ox_QUAT p1 = RandomUnitQuat(rng), p2 = RandomUnitQuat(rng), r;
        float t = float(n) / 100;
        ox_QUAT::Slerp(&r, t, p1, p2, 0);
        // Eigen's constructor takes w first, while ox_QUAT stores x, y, z, w.
        Eigen::Quaterniond e = Eigen::Quaterniond(p1.w, p1.x, p1.y, p1.z).slerp(t, Eigen::Quaterniond(p2.w, p2.x, p2.y, p2.z));
        EXPECT_NEAR(r.x, e.x(), 1e-5);
        EXPECT_NEAR(r.w, e.w(), 1e-5);
    }

    ox_QUAT h, c{0, 0, 0, 2}, d;
    // In x, y, z, w order these are the units i and j.
    OxQuatMultiply(&h, {1, 0, 0, 0}, {0, 1, 0, 0});
    EXPECT_EQ(h.z, 1);  // i j = k
    OxQuatDivide(&d, c, {0, 0, 0, 1});
    EXPECT_EQ(d.w, 1);
}

// The rotation an Euler triple stands for, built from axis rotations with Eigen: static axes turn
// about the inner axis first, rotating axes are the same turns in reverse order.
Eigen::Matrix3d EulerToMatrix(const ox_EULER& e) {
    static const int kSafe[4] = {0, 1, 2, 0}, kNext[4] = {1, 2, 0, 1};
    unsigned o = static_cast<unsigned>(e.order);
    // The order code packs four fields: bit 0 frame, bit 1 repeat, bit 2 odd, and bits 3-4 the
    // first axis. For code 13, frame is 1, repeat 0, odd 1 and i = 1, which gives j = kNext[2] =
    // 0, k = kNext[1] = 2 and h = k = 2.
    int frame = o & 1, repeat = (o >> 1) & 1, odd = (o >> 2) & 1, i = kSafe[(o >> 3) & 3];
    int j = kNext[i + odd], k = kNext[i + 1 - odd], h = repeat ? i : k;
    auto R = [](int axis, double angle) { return Eigen::AngleAxisd(angle, Eigen::Vector3d::Unit(axis)).toRotationMatrix(); };
    if (frame)
        return R(h, e.x) * R(j, e.y) * R(i, e.z);
    return R(h, e.z) * R(j, e.y) * R(i, e.x);
}

TEST(OxEuler, AllTwentyFourOrdersAgreeWithEigen) {
    std::mt19937 rng(3);
    std::vector<int> codes;
    // Three first axes times the eight values of the low three bits give the 24 codes.
    for (int axis = 0; axis < 3; ++axis)
        for (int low = 0; low < 8; ++low)
            codes.push_back(axis << 3 | low);
    ASSERT_EQ(codes.size(), 24u);
    ox_MATRIX id;
    id.SetIdentity();
    for (int code : codes) {
        SCOPED_TRACE(code);
        ox_EULER e;
        // The identity decomposes to all-zero angles, and the order is stored as given.
        ox_EULER::FromMatrix(&e, id, code);
        EXPECT_EQ(e.order, code);
        EXPECT_EQ(std::fabs(e.x) + std::fabs(e.y) + std::fabs(e.z), 0);
        for (int n = 0; n < 200; ++n) {
            ox_QUAT q = RandomUnitQuat(rng);
            Eigen::Matrix3d rot = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
            ox_EULER::FromMatrix(&e, FromEigen(rot), code);
            // Rotation matrices are compared rather than angles, since several angle triples can
            // give one rotation.
            ASSERT_TRUE(EulerToMatrix(e).isApprox(rot, 1e-9)) << n;
            // The quaternion path builds the same stored matrix.
            ox_EULER fq;
            ox_EULER::FromQuat(&fq, q.x, q.y, q.z, q.w, code);
            ASSERT_TRUE(EulerToMatrix(fq).isApprox(rot, 1e-6)) << n;
        }
        // Gimbal lock: the middle axis at its singular angle still gives a valid decomposition.
        ox_EULER lock{0.3, (code & 2) ? 0.0 : pi / 2, 0.2, double(code)};
        Eigen::Matrix3d locked = EulerToMatrix(lock);
        ox_EULER::FromMatrix(&e, FromEigen(locked), code);
        EXPECT_TRUE(EulerToMatrix(e).isApprox(locked, 1e-9));
    }
}

}  // namespace

namespace {

// OxRandom15 must cover exactly 0..32767 and OxRandom01 must average about 0.5.
TEST(OxRandom, FifteenBitsWhateverTheCLibrary) {
    OxSeedRandom(1);
    int lo = 32767, hi = 0;
    double sum = 0;
    for (int i = 0; i < 100000; ++i) {
        int r = OxRandom15();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        sum += OxRandom01();
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);  // so OxRandom01 reaches 1, never more
    EXPECT_NEAR(sum / 100000, 0.5, 0.01);
    // Reseeding with the same value must repeat the sequence.
    OxSeedRandom(7);
    int first = OxRandom15();
    OxSeedRandom(7);
    EXPECT_EQ(OxRandom15(), first);
}

}  // namespace
