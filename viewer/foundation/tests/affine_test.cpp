/*
 * Checks OxDecomposeAffine and OxInvertAffineParts against Eigen. Each decomposition is rebuilt as
 * T F R U K Uᵀ and must give back the input. Its F R must equal the polar factor U Vᵀ taken from
 * an SVD, and the recomposed inverse must undo the input. Random matrices, diagonal special cases
 * and singular matrices are covered.
 */
#include "ox_affine.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <random>

namespace {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

// ox_DQUAT keeps x, y, z, w in that order, while Eigen's constructor takes w first.
Eigen::Matrix3d Rotation(const ox_DQUAT& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix(); }

// T F R U K Uᵀ as a 4x4 matrix for column vectors.
Mat4 Recompose(const ox_AFFINEPARTS& p) {
    Eigen::Matrix3d u = Rotation(p.u);
    Eigen::Matrix3d m = p.f * Rotation(p.q) * u * Eigen::Vector3d(p.k.x, p.k.y, p.k.z).asDiagonal() * u.transpose();
    Mat4 out = Mat4::Identity();
    out.topLeftCorner<3, 3>() = m;
    out.topRightCorner<3, 1>() = Eigen::Vector3d(p.t.x, p.t.y, p.t.z);
    return out;
}

ox_AFFINEPARTS Decompose(const Mat4& a) {
    ox_AFFINEPARTS parts;
    // Mat4 is row-major, so data() hands the decomposition the 16 doubles row by row.
    OxDecomposeAffine(a.data(), &parts);
    return parts;
}

TEST(OxAffine, RandomMatricesRecomposeAndInvert) {
    // The fixed seed makes every run draw the same matrices, so the index streamed by << n points
    // to one reproducible case.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-2, 2);
    int mirrors = 0;
    for (int n = 0; n < 1000; ++n) {
        Mat4 a = Mat4::Identity();
        do {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    a(r, c) = u(rng);
        } while (std::fabs(a.topLeftCorner<3, 3>().determinant()) < 0.2);
        ox_AFFINEPARTS parts = Decompose(a);
        // A negative f marks a mirroring matrix; the bounds at the end require both signs to occur
        // among the 1000 draws.
        mirrors += parts.f < 0;
        ASSERT_TRUE((Recompose(parts) - a).cwiseAbs().maxCoeff() < 1e-9) << n;

        // The polar factor is U Vᵀ of the singular value decomposition.
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(a.topLeftCorner<3, 3>(), Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix3d polar = svd.matrixU() * svd.matrixV().transpose();
        // For a matrix with negative determinant U Vᵀ has determinant -1, which a rotation alone
        // cannot give, so f must carry the sign.
        ASSERT_TRUE((parts.f * Rotation(parts.q) - polar).cwiseAbs().maxCoeff() < 1e-9) << n;
        EXPECT_GE(parts.k.x, 0);
        EXPECT_EQ(parts.k.w, 1);

        ox_AFFINEPARTS inv;
        OxInvertAffineParts(&parts, &inv);
        ASSERT_TRUE((Recompose(inv) * a - Mat4::Identity()).cwiseAbs().maxCoeff() < 1e-9) << n;
    }
    // Roughly half of random matrices mirror; the limits of 100 and 900 only make sure both
    // branches of the decomposition ran.
    EXPECT_GT(mirrors, 100);
    EXPECT_LT(mirrors, 900);
}

TEST(OxAffine, SpecialMatrices) {
    const struct {
        const char* what;
        Eigen::Vector3d scale;
        ox_DQUAT q;
        double f;
        Eigen::Vector3d k;
    } kCases[] = {
        {"identity", {1, 1, 1}, {0, 0, 0, 1}, 1, {1, 1, 1}},
        {"pure scale", {2, 3, 4}, {0, 0, 0, 1}, 1, {2, 3, 4}},
        {"mirror along X", {-1, 1, 1}, {1, 0, 0, 0}, -1, {1, 1, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Mat4 a = Mat4::Identity();
        a.topLeftCorner<3, 3>() = c.scale.asDiagonal();
        ox_AFFINEPARTS p = Decompose(a);
        EXPECT_EQ(p.f, c.f);
        // q and -q are the same rotation, hence absolute values. Mirror along X: f = -1 times a
        // half turn about X (diag(1, -1, -1)) gives diag(-1, 1, 1).
        EXPECT_NEAR(std::fabs(p.q.x), c.q.x, 1e-12);
        EXPECT_NEAR(std::fabs(p.q.w), c.q.w, 1e-12);
        EXPECT_NEAR(p.k.x, c.k.x(), 1e-12);
        EXPECT_NEAR(p.k.y, c.k.y(), 1e-12);
        EXPECT_NEAR(p.k.z, c.k.z(), 1e-12);
        // For diagonal input the stretch frame U must be the identity, up to sign.
        EXPECT_NEAR(std::fabs(p.u.w), 1, 1e-12);
        EXPECT_EQ(p.t.x, 0);
    }
}

TEST(OxAffine, SingularMatrixKeepsItsZeroStretch) {
    Mat4 a = Mat4::Identity();
    // The second row is zero, so the matrix has rank 2 and exactly one stretch must be zero.
    a.topLeftCorner<3, 3>() << 1, 2, 0.5, 0, 0, 0, 0.3, -1, 2;  // a zero row
    a(0, 3) = 4;
    ox_AFFINEPARTS p = Decompose(a);
    Eigen::Matrix3d q = p.f * Rotation(p.q);
    EXPECT_TRUE((q * q.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() < 1e-9);
    double k[3] = {p.k.x, p.k.y, p.k.z};
    int zeros = 0;
    for (double v : k)
        zeros += std::fabs(v) < 1e-9;
    EXPECT_EQ(zeros, 1);
    EXPECT_TRUE((Recompose(p) - a).cwiseAbs().maxCoeff() < 1e-9);
    ox_AFFINEPARTS inv;
    OxInvertAffineParts(&p, &inv);
    double ik[3] = {inv.k.x, inv.k.y, inv.k.z};
    int invZeros = 0;
    for (double v : ik)
        invZeros += v == 0;
    EXPECT_EQ(invZeros, 1);

    // Rank 1 and rank 0 still give an orthogonal factor.
    for (Eigen::Matrix3d m : {Eigen::Matrix3d(Eigen::Vector3d(1, 2, 3) * Eigen::RowVector3d(0.5, -1, 2)),
                              Eigen::Matrix3d(Eigen::Matrix3d::Zero())}) {
        Mat4 b = Mat4::Identity();
        b.topLeftCorner<3, 3>() = m;
        ox_AFFINEPARTS pb = Decompose(b);
        Eigen::Matrix3d qb = Rotation(pb.q);
        EXPECT_TRUE((qb * qb.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() < 1e-9);
    }
}

}  // namespace
