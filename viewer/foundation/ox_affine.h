// Polar decomposition of an affine matrix into translation, rotation and stretch, for plug-ins that
// store transforms as separate parts. Matrices here are 16 doubles, element [r][c] at 4r + c, for
// column vectors (translation in column 3): the transpose of an ox_MATRIX.
#pragma once

struct ox_DQUAT {
    double x, y, z, w;
};
static_assert(sizeof(ox_DQUAT) == 32);

/// The matrix equals T F R U K Uᵀ: T the translation t, F = f × identity, R the rotation of q, U the
/// rotation of u, K the diagonal of k.
struct ox_AFFINEPARTS {
    ox_DQUAT t;  // translation (w = 0)
    ox_DQUAT q;  // essential rotation
    ox_DQUAT u;  // stretch rotation
    ox_DQUAT k;  // stretch factors (w = 1)
    double f;    // sign of the determinant, +1 or -1
};
static_assert(sizeof(ox_AFFINEPARTS) == 136);

void OxDecomposeAffine(const double matrix[16], ox_AFFINEPARTS* parts);
/// The parts of the inverse transform; a zero stretch factor stays 0.
void OxInvertAffineParts(const ox_AFFINEPARTS* parts, ox_AFFINEPARTS* inverse);

/// Helpers on double quaternions (the result first).
ox_DQUAT OxDQuat(double x, double y, double z, double w);
ox_DQUAT OxDQuatConjugate(const ox_DQUAT& q);
ox_DQUAT OxDQuatMultiply(const ox_DQUAT& a, const ox_DQUAT& b);
ox_DQUAT OxDQuatScale(const ox_DQUAT& q, double s);
/// Rotation part of a column-vector matrix (rescaled when element [3][3] is not 1).
ox_DQUAT OxDQuatFromMatrix(const double matrix[4][4]);
