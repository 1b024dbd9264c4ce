// The geometry arithmetic of the interface object as a plug-in calls it: identity tolerance,
// matrices from float lists, normals and planes, barycentric weights, direction frames, boxes and
// the small quaternion operations.
#include "ox_api_maths.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shell_test_env.h"

namespace {

class ApiMaths : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        api_ = Start();
        ASSERT_NE(api_, nullptr);
    }
    static ox_MATRIX Identity() {
        ox_MATRIX m;
        m.SetIdentity();
        return m;
    }
    OX_API* api_ = nullptr;
};

TEST_F(ApiMaths, IdentityAndEquality) {
    ox_MATRIX m = Identity();
    m.m[2][1] = 1e-10;
    EXPECT_EQ(api_->MatrixIsIdentity(&m, 0), 0) << "0 means 1e-20";
    EXPECT_EQ(api_->MatrixIsIdentity(&m, -1), 0);
    EXPECT_EQ(api_->MatrixIsIdentity(&m, 1e-9), 1);
    ox_MATRIX id = Identity();
    EXPECT_EQ(api_->MatrixEquals(&m, &id, 0), 0);
    EXPECT_EQ(api_->MatrixEquals(&m, &id, 1e-9), 1);
    EXPECT_EQ(api_->MatrixEquals(&id, &id, 0), 1);
}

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
    const double doubles[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
    api_->MatrixFromDoubles(&m, doubles, 12);
    ox_VECTOR p{1, 1, 1}, out{};
    api_->TransformPoints(&m, &p, &out, 1);
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.z, 5);
    api_->TransformVectors(&m, &p, &out, 1);
    EXPECT_EQ(out.y, 2);
}

TEST_F(ApiMaths, NormalsPlanesAndVectors) {
    const ox_VECTOR o{0, 0, 0}, x{2, 0, 0}, y{0, 3, 0}, far{4, 0, 0};
    float a = 0, b = 0, c = 0, d = 7;
    EXPECT_EQ(api_->GetPlaneNormal(&o, &x, &y, &a, &b, &c), 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(api_->GetPlaneNormal(&o, &x, &far, &a, &b, &c), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
    const ox_VECTOR p0{0, 0, 5}, p1{1, 0, 5}, p2{0, 1, 5};
    api_->GetPlaneEquation(&p0, &p1, &p2, &a, &b, &c, &d);
    EXPECT_EQ(d, -5);
    d = 7;
    api_->GetPlaneEquation(&o, &x, &far, &a, &b, &c, &d);
    EXPECT_EQ(d, 7) << "points on a line write nothing";

    ox_VECTOR zero{0, 0, 0};
    api_->Vec3Normalize(&zero);
    EXPECT_EQ(zero.z, 1);
    EXPECT_EQ(zero.x, 0);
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
        const float want[3] = {0.2f, 0.3f, 0.5f};
        const ox_VECTOR p{want[0] * t.a.x + want[1] * t.b.x + want[2] * t.c.x,
                          want[0] * t.a.y + want[1] * t.b.y + want[2] * t.c.y,
                          want[0] * t.a.z + want[1] * t.b.z + want[2] * t.c.z};
        float w[3];
        api_->Barycentric(w, &p, &t.a, &t.b, &t.c);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(w[j], want[j], 1e-5);
    }
    const ox_VECTOR a{0, 0, 0}, b{1, 1, 1}, c{2, 2, 2}, p{5, 5, 5};
    float w[3];
    api_->Barycentric(w, &p, &a, &b, &c);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
}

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
    api_->MatrixTransposeCopy(&t);
    EXPECT_EQ(t.m[0][3], m.m[3][0]);
    api_->MatrixClearTranslation(&t);
    EXPECT_EQ(t.m[3][0], 0);

    // A placement times the inverse of itself is the identity, both ways round.
    ox_MATRIX place = Identity();
    const float angles[3] = {0.3f, -0.2f, 1.1f};
    api_->MatrixRotateXYZ(&place, angles);
    const ox_VECTOR move{1, 2, 3};
    api_->MatrixTranslate(&place, &move);
    ox_MATRIX out;
    api_->MatrixMultiplyInverse(&place, &out, &place);
    EXPECT_EQ(api_->MatrixIsIdentity(&out, 1e-6), 1);
    api_->MatrixInverseMultiply(&place, &place, &out);
    EXPECT_EQ(api_->MatrixIsIdentity(&out, 1e-6), 1);
    ox_MATRIX inverse = place;
    api_->MatrixInvert(&inverse);
    api_->MatrixPostMultiply(&inverse, &place);
    EXPECT_EQ(api_->MatrixIsIdentity(&inverse, 1e-6), 1);
}

TEST_F(ApiMaths, BoxesAndQuaternions) {
    float box[6] = {1e38f, 1e38f, 1e38f, -1e38f, -1e38f, -1e38f};
    const ox_VECTOR p{1, -2, 3};
    api_->BoxAddPoint(box, &p);
    const float other[6] = {0, 0, 0, 2, 2, 2};
    api_->BoxUnion(box, other);
    const float want[6] = {0, -2, 0, 2, 2, 3};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(box[k], want[k]) << k;

    float q[4] = {0, 0, 2, 0};
    api_->QuaternionNormalize(q);
    EXPECT_EQ(q[2], 1);
    float r[4] = {0.5f, 0.5f, 0.5f, 0.5f}, inv[4] = {0.5f, 0.5f, 0.5f, 0.5f}, prod[4];
    api_->QuaternionInvert(inv);
    api_->QuaternionMultiply(prod, r, inv);
    EXPECT_NEAR(prod[3], 1, 1e-6);
    EXPECT_NEAR(prod[0], 0, 1e-6);
    float none[4] = {0, 0, 0, 0};
    api_->QuaternionInvert(none);
    EXPECT_EQ(none[3], 0);
}

}  // namespace
