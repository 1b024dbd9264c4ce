/*
 * Splits a 4x4 column-vector affine matrix into translation, determinant sign, rotation, stretch
 * rotation and stretch factors, and inverts those parts. OxDecomposeAffine reads the translation
 * from column 3 and runs PolarDecompose on the upper 3x3 block to get an orthogonal q and a
 * symmetric s. It makes q a proper rotation and a quaternion, then diagonalises s with
 * SpectralDecompose into the rotation u and the factors k. Last, Snuggle permutes the stretch axes
 * so that u lies close to the identity. The Mat helpers work only on the upper-left 3x3 block; Pad
 * restores the fourth row and column.
 */
#include "ox_affine.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

using Mat = double[4][4];

void SetIdentity(Mat m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = i == j ? 1.0 : 0.0;
}

// Zeroes the fourth row and column and sets [3][3] to 1, so a 3x3 result can serve as a full 4x4
// matrix; OxDQuatFromMatrix reads [3][3] and rescales when it is not 1.
void Pad(Mat m) {
    m[3][0] = m[0][3] = m[3][1] = m[1][3] = m[3][2] = m[2][3] = 0;
    m[3][3] = 1;
}

// out must be a different matrix from a: an element written early would otherwise be read back as
// input later.
void Transpose3(const Mat a, Mat out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[j][i];
}

// out must not be a or b, for the same reason as in Transpose3.
void Multiply3(const Mat a, const Mat b, Mat out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The result is built in r first, so out may be the same array as a or b.
void Cross(const double* a, const double* b, double* out) {
    double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof r);
}

// Transpose of the inverse times the determinant.
void AdjointTranspose(const Mat m, Mat out) {
    // Each row is the cross product of the other two rows of m, in cyclic order, so Dot(m[0],
    // out[0]) is the determinant of m; PolarDecompose relies on that. For the identity, out is the
    // identity.
    Cross(m[1], m[2], out[0]);
    Cross(m[2], m[0], out[1]);
    Cross(m[0], m[1], out[2]);
}

// 1-norm (largest column sum) when byColumn, else infinity norm (largest row sum).
double Norm(const Mat m, bool byColumn) {
    double best = 0;
    // Example: rows {1,-2,0}, {0,3,0}, {0,0,1} give column sums 1, 5, 1 (1-norm 5) and row sums 3,
    // 3, 1 (infinity norm 3).
    for (int i = 0; i < 3; ++i) {
        double sum = byColumn ? std::fabs(m[0][i]) + std::fabs(m[1][i]) + std::fabs(m[2][i])
                              : std::fabs(m[i][0]) + std::fabs(m[i][1]) + std::fabs(m[i][2]);
        if (best < sum)
            best = sum;
    }
    return best;
}
double NormOne(const Mat m) { return Norm(m, true); }
double NormInf(const Mat m) { return Norm(m, false); }

// Column holding the largest absolute element, -1 for a zero matrix.
int FindMaxColumn(const Mat m) {
    // The strict comparison keeps the first of equal maxima in row-major order, and a matrix of
    // zeros leaves col at -1.
    double best = 0;
    int col = -1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(m[i][j]) > best) {
                best = std::fabs(m[i][j]);
                col = j;
            }
    return col;
}

// Householder vector that zeroes every component of v but the last.
void MakeReflector(const double* v, double* u) {
    // Adding s with the sign of v[2] avoids cancellation in r[2]. Scaling r to squared length 2
    // makes I - u uᵀ map v onto the last axis. v must not be all zeros: r would be zero and 2 /
    // Dot(r, r) would divide by zero. u may be the same array as v because r is copied first.
    double s = std::sqrt(Dot(v, v));
    double r[3] = {v[0], v[1], v[2] + (v[2] < 0 ? -s : s)};
    s = std::sqrt(2.0 / Dot(r, r));
    for (int i = 0; i < 3; ++i)
        u[i] = r[i] * s;
}

// Replaces m by (I - u uᵀ) m: each column loses its component along u, once per unit of u's
// squared length 2.
void ReflectColumns(Mat m, const double* u) {
    for (int i = 0; i < 3; ++i) {
        double s = u[0] * m[0][i] + u[1] * m[1][i] + u[2] * m[2][i];
        for (int j = 0; j < 3; ++j)
            m[j][i] -= u[j] * s;
    }
}

// Replaces m by m (I - u uᵀ), acting on each row in the same way as ReflectColumns acts on each
// column.
void ReflectRows(Mat m, const double* u) {
    for (int i = 0; i < 3; ++i) {
        double s = Dot(u, m[i]);
        for (int j = 0; j < 3; ++j)
            m[i][j] -= u[j] * s;
    }
}

// Orthogonal factor of a matrix of rank 1 or 0. m is worked on; q must be a different matrix.
void DoRank1(Mat m, Mat q) {
    // q starts as the identity so that a zero matrix (col < 0) gets the identity as its orthogonal
    // factor.
    SetIdentity(q);
    int col = FindMaxColumn(m);
    if (col < 0)
        return;
    // The first reflection takes the largest column onto the last axis. With rank 1 all columns
    // are parallel, so only row 2 is left non-zero; the second reflection, built from that row,
    // then moves it onto element [2][2].
    double v1[3] = {m[0][col], m[1][col], m[2][col]};
    MakeReflector(v1, v1);
    ReflectColumns(m, v1);
    double v2[3] = {m[2][0], m[2][1], m[2][2]};
    MakeReflector(v2, v2);
    ReflectRows(m, v2);
    // A negative [2][2] is matched by a -1 in q, so that q is H1 diag(1, 1, ±1) H2.
    if (m[2][2] < 0)
        q[2][2] = -1;
    ReflectColumns(q, v1);
    ReflectRows(q, v2);
}

// Orthogonal factor of a matrix of rank 2 or less, written into q.
void DoRank2(Mat m, const Mat madjT, Mat q) {
    // An all-zero adjoint means rank 1 or 0, so the rank-1 routine is used instead.
    int col = FindMaxColumn(madjT);
    if (col < 0) {
        DoRank1(m, q);
        return;
    }
    double v1[3] = {madjT[0][col], madjT[1][col], madjT[2][col]};
    MakeReflector(v1, v1);
    // After both reflections only the upper-left 2x2 block w, x, y, z of m is left; q is then a 2D
    // rotation or reflection of that block, wrapped in the same two reflections.
    ReflectColumns(m, v1);
    double v2[3];
    Cross(m[0], m[1], v2);
    MakeReflector(v2, v2);
    ReflectRows(m, v2);
    double w = m[0][0], x = m[0][1], y = m[1][0], z = m[1][1];
    SetIdentity(q);
    // The sign of w*z - x*y, the determinant of the 2x2 block, chooses a rotation or a reflection.
    // Example: w = z = 1, x = y = 0 gives c = 2, s = 0, d = 2, so c = 1, s = 0 and q stays the
    // identity.
    if (w * z > x * y) {
        double c = z + w, s = y - x, d = std::sqrt(c * c + s * s);
        c /= d;
        s /= d;
        q[0][0] = q[1][1] = c;
        q[1][0] = s;
        q[0][1] = -s;
    } else {
        double c = z - w, s = y + x, d = std::sqrt(c * c + s * s);
        c /= d;
        s /= d;
        q[1][1] = c;
        q[0][0] = -c;
        q[0][1] = q[1][0] = s;
    }
    ReflectColumns(q, v1);
    ReflectRows(q, v2);
}

// m = q s with q orthogonal and s symmetric; returns the determinant of the last iterate.
double PolarDecompose(const Mat m, Mat q, Mat s) {
    // The loop stops once the 1-norm of the change between iterates is at most 1e-6 of the new
    // iterate's 1-norm.
    constexpr double kTolerance = 1e-6;
    Mat mk, madjTk, ek;
    // The iteration runs on the transpose, so that the adjoint rows from AdjointTranspose serve as
    // the inverse transpose scaled by det.
    Transpose3(m, mk);
    double mOne = NormOne(mk), mInf = NormInf(mk), det = 0, eOne = 0;
    do {
        AdjointTranspose(mk, madjTk);
        det = Dot(mk[0], madjTk[0]);
        // A singular iterate has no inverse: DoRank2 gives the orthogonal factor directly and det
        // stays 0 for the caller.
        if (det == 0) {
            Mat ortho;
            DoRank2(mk, madjTk, ortho);
            std::memcpy(mk, ortho, sizeof(Mat));
            break;
        }
        // gamma reduces to (‖M⁻¹‖₁‖M⁻¹‖∞ / (‖M‖₁‖M‖∞))^(1/4). Example: mk = 2I gives norms 2 and
        // 2, adjoint 4I with norms 4 and 4, det 8, so gamma = sqrt(sqrt(16/4) / 8) = 0.5. Then g1
        // = 0.25 and g2 = 0.125, and the next iterate is 0.5I + 0.5I = I.
        double gamma = std::sqrt(std::sqrt((NormOne(madjTk) * NormInf(madjTk)) / (mOne * mInf)) / std::fabs(det));
        double g1 = gamma * 0.5, g2 = 0.5 / (gamma * det);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // ek keeps the old value minus the new one, the step whose norm decides
                // convergence.
                ek[i][j] = mk[i][j];
                mk[i][j] = g1 * mk[i][j] + g2 * madjTk[i][j];
                ek[i][j] -= mk[i][j];
            }
        eOne = NormOne(ek);
        mOne = NormOne(mk);
        mInf = NormInf(mk);
    } while (eOne > mOne * kTolerance);
    // q is the transpose of the converged iterate, and s = qᵀ m. s is averaged with its transpose
    // to remove the asymmetry left by rounding.
    Transpose3(mk, q);
    Pad(q);
    Multiply3(mk, m, s);
    Pad(s);
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j)
            s[i][j] = s[j][i] = 0.5 * (s[i][j] + s[j][i]);
    return det;
}

// Jacobi eigen-decomposition of symmetric s: s = u diag(k) uᵀ.
ox_DQUAT SpectralDecompose(const Mat s, Mat u) {
    static const int kNext[3] = {1, 2, 0};
    SetIdentity(u);
    double diag[3] = {s[0][0], s[1][1], s[2][2]};
    // A 2x2 rotation in axes p, q zeroes off[i]. The loop stops after 20 sweeps or as soon as all
    // three off-diagonal values are exactly zero.
    double off[3] = {s[1][2], s[2][0], s[0][1]};  // indexed by the omitted axis
    for (int sweep = 20; sweep > 0; --sweep) {
        if (std::fabs(off[0]) + std::fabs(off[1]) + std::fabs(off[2]) == 0)
            break;
        for (int i = 2; i >= 0; --i) {
            int p = kNext[i], q = kNext[p];
            double absOff = std::fabs(off[i]);
            if (absOff <= 0)
                continue;
            double g = 100.0 * absOff;
            double h = diag[q] - diag[p], absH = std::fabs(h), t;
            // When 100·|off| is too small to change |h| in floating point, off / h already is the
            // tangent of the rotation angle, and theta squared is not formed.
            if (absH + g == absH) {
                t = off[i] / h;
            } else {
                double theta = 0.5 * h / off[i];
                // The smaller root of t² + 2θt - 1 = 0, which keeps the rotation angle at or below
                // 45 degrees.
                t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                if (theta < 0)
                    t = -t;
            }
            // tau = sn / (1 + c) lets the remaining entries and the columns of u be updated as
            // small corrections of their old values.
            double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c, tau = sn / (c + 1.0), ta = t * off[i];
            off[i] = 0;
            diag[p] -= ta;
            diag[q] += ta;
            // off[q] is saved because it is overwritten before the update of off[p] reads its old
            // value.
            double offQ = off[q];
            off[q] -= sn * (off[p] + tau * off[q]);
            off[p] += sn * (offQ - tau * off[p]);
            for (int j = 2; j >= 0; --j) {
                double a = u[j][p], b = u[j][q];
                u[j][p] -= sn * (b + tau * a);
                u[j][q] += sn * (a - tau * b);
            }
        }
    }
    // The eigenvalues come back in x, y, z with w = 1, matching the stretch factor layout; u holds
    // the eigenvectors as columns.
    return {diag[0], diag[1], diag[2], 1.0};
}

void SwapIn(double* a, int i, int j) {
    double t = a[i];
    a[i] = a[j];
    a[j] = t;
}

// Rotates the three values one step: forward (a0 <- a1 <- a2 <- a0) or backward.
void Cycle(double* a, bool forward) {
    if (forward) {
        double t = a[0];
        a[0] = a[1];
        a[1] = a[2];
        a[2] = t;
    } else {
        double t = a[2];
        a[2] = a[1];
        a[1] = a[0];
        a[0] = t;
    }
}

// Picks the axis permutation (with free turns in the plane of equal stretch factors) that brings
// u p closest to the identity; permutes k to match and returns p.
ox_DQUAT Snuggle(ox_DQUAT q, ox_DQUAT* k) {
    constexpr double kSqrtHalf = 0.7071067811865475244;
    auto sgn = [](bool negative, double v) { return negative ? -v : v; };
    double ka[3] = {k->x, k->y, k->z};
    ox_DQUAT p;
    // turn names the axis whose factor differs when exactly two factors are equal: 0 for x, 1 for
    // y, 2 for z, and 3 when all three are equal. Cases 0 and 1 first rotate that axis onto z and
    // swap ka to match.
    int turn = -1;
    if (ka[0] == ka[1])
        turn = ka[0] == ka[2] ? 3 : 2;
    else if (ka[0] == ka[2])
        turn = 1;
    else if (ka[1] == ka[2])
        turn = 0;
    if (turn >= 0) {
        static const ox_DQUAT qxtoz = {0, kSqrtHalf, 0, kSqrtHalf};
        static const ox_DQUAT qytoz = {kSqrtHalf, 0, 0, kSqrtHalf};
        static const ox_DQUAT qppmm = {0.5, 0.5, -0.5, -0.5};
        static const ox_DQUAT qpppp = {0.5, 0.5, 0.5, 0.5};
        static const ox_DQUAT qmpmm = {-0.5, 0.5, -0.5, -0.5};
        static const ox_DQUAT qpppm = {0.5, 0.5, 0.5, -0.5};
        static const ox_DQUAT q0001 = {0, 0, 0, 1};
        static const ox_DQUAT q1000 = {1, 0, 0, 0};
        ox_DQUAT qtoz;
        switch (turn) {
        case 0:
            qtoz = qxtoz;
            q = OxDQuatMultiply(q, qtoz);
            SwapIn(ka, 0, 2);
            break;
        case 1:
            qtoz = qytoz;
            q = OxDQuatMultiply(q, qtoz);
            SwapIn(ka, 1, 2);
            break;
        case 2:
            qtoz = q0001;
            break;
        default:  // all three equal: any rotation serves
            return OxDQuatConjugate(q);
        }
        q = OxDQuatConjugate(q);
        // Each entry scores one of the three cyclic orders of the axes: 0 none, 1 backward, 2
        // forward. The order with the largest magnitude wins, and its sign picks between the two
        // quaternions listed for it.
        double mag[3] = {q.z * q.z + q.w * q.w - 0.5, q.x * q.z - q.y * q.w, q.y * q.z + q.x * q.w};
        bool neg[3];
        for (int i = 0; i < 3; ++i) {
            neg[i] = mag[i] < 0;
            if (neg[i])
                mag[i] = -mag[i];
        }
        int win = mag[0] > mag[1] ? (mag[0] > mag[2] ? 0 : 2) : (mag[1] > mag[2] ? 1 : 2);
        switch (win) {
        case 0:
            p = neg[0] ? q1000 : q0001;
            break;
        case 1:
            p = neg[1] ? qppmm : qpppp;
            Cycle(ka, false);
            break;
        default:
            p = neg[2] ? qmpmm : qpppm;
            Cycle(ka, true);
            break;
        }
        ox_DQUAT qp = OxDQuatMultiply(q, p);
        double t = std::sqrt(mag[win] + 0.5);
        // The free turn about z, within the plane of the two equal factors, is taken from qp's z
        // and w, divided by t so that the turn is a unit quaternion.
        p = OxDQuatMultiply(p, OxDQuat(0, 0, -qp.z / t, qp.w / t));
        p = OxDQuatMultiply(qtoz, OxDQuatConjugate(p));
    } else {
        // With three different factors, the candidates are the signed axis permutations: one
        // component ±1, two components ±√½, or all four ±½. Signs follow q, and par is the parity
        // of its negative components.
        double qa[4] = {q.x, q.y, q.z, q.w}, pa[4] = {0, 0, 0, 0};
        bool neg[4];
        bool par = false;
        for (int i = 0; i < 4; ++i) {
            neg[i] = qa[i] < 0;
            if (neg[i])
                qa[i] = -qa[i];
            par ^= neg[i];
        }
        // The two largest components, hi the larger.
        int lo = qa[0] > qa[1] ? 0 : 1;
        int hi = qa[2] > qa[3] ? 2 : 3;
        if (qa[lo] > qa[hi]) {
            if (qa[lo ^ 1] > qa[hi]) {
                hi = lo;
                lo ^= 1;
            } else {
                std::swap(hi, lo);
            }
        } else if (qa[hi ^ 1] > qa[lo]) {
            lo = hi ^ 1;
        }
        // Each value is the dot product of |q| with the best candidate of one shape; the largest
        // wins and ka is permuted to match the chosen axis relabelling.
        double all = (qa[0] + qa[1] + qa[2] + qa[3]) * 0.5;
        double two = (qa[hi] + qa[lo]) * kSqrtHalf;
        double big = qa[hi];
        if (all > two && all > big) {
            for (int i = 0; i < 4; ++i)
                pa[i] = sgn(neg[i], 0.5);
            Cycle(ka, par);
        } else if (all <= two && two > big) {
            pa[hi] = sgn(neg[hi], kSqrtHalf);
            pa[lo] = sgn(neg[lo], kSqrtHalf);
            if (lo > hi)
                std::swap(hi, lo);
            // A pair that includes w is a 90 degree turn about axis lo, which exchanges the other
            // two axes. Example: lo = 0 gives hi = 1 and lo = 2, so the y and z factors swap.
            if (hi == 3) {
                static const int kAxis[3] = {1, 2, 0};
                hi = kAxis[lo];
                lo = 3 - hi - lo;
            }
            SwapIn(ka, hi, lo);
        } else {
            pa[hi] = sgn(neg[hi], 1.0);
        }
        // The conjugate of the chosen candidate is returned.
        p = {-pa[0], -pa[1], -pa[2], pa[3]};
    }
    k->x = ka[0];
    k->y = ka[1];
    k->z = ka[2];
    return p;
}

}  // namespace

ox_DQUAT OxDQuat(double x, double y, double z, double w) { return {x, y, z, w}; }
ox_DQUAT OxDQuatConjugate(const ox_DQUAT& q) { return {-q.x, -q.y, -q.z, q.w}; }

ox_DQUAT OxDQuatMultiply(const ox_DQUAT& a, const ox_DQUAT& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

ox_DQUAT OxDQuatScale(const ox_DQUAT& q, double s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }

ox_DQUAT OxDQuatFromMatrix(const double m[4][4]) {
    double q[4];  // x, y, z, w
    // The trace branch is taken when w is not small; otherwise the largest diagonal element i
    // carries the division. Example: the identity gives tr = 3, s = 2, w = 1, then s = 0.25 and x
    // = y = z = 0.
    double tr = m[0][0] + m[1][1] + m[2][2];
    if (tr >= 0) {
        double s = std::sqrt(tr + m[3][3]);
        q[3] = s * 0.5;
        s = 0.5 / s;
        q[0] = (m[2][1] - m[1][2]) * s;
        q[1] = (m[0][2] - m[2][0]) * s;
        q[2] = (m[1][0] - m[0][1]) * s;
    } else {
        int i = m[2][2] > std::fmax(m[0][0], m[1][1]) ? 2 : m[1][1] > m[0][0] ? 1 : 0;
        int j = (i + 1) % 3, k = (i + 2) % 3;
        double s = std::sqrt(m[i][i] - (m[j][j] + m[k][k]) + m[3][3]);
        q[i] = s * 0.5;
        s = 0.5 / s;
        q[j] = (m[i][j] + m[j][i]) * s;
        q[k] = (m[k][i] + m[i][k]) * s;
        q[3] = (m[k][j] - m[j][k]) * s;
    }
    ox_DQUAT r{q[0], q[1], q[2], q[3]};
    // A homogeneous scale in [3][3] is divided out, so the result is unit length when the rest of
    // the matrix is a rotation times that scale.
    return m[3][3] != 1 ? OxDQuatScale(r, 1 / std::sqrt(m[3][3])) : r;
}

void OxDecomposeAffine(const double matrix[16], ox_AFFINEPARTS* parts) {
    Mat a, q, s, u;
    // Copies the 16 doubles row by row, so element [r][c] comes from index 4r + c.
    std::memcpy(a, matrix, sizeof(Mat));
    parts->t = {a[0][3], a[1][3], a[2][3], 0};
    double det = PolarDecompose(a, q, s);
    // A negative determinant moves a factor of -1 into f, so that q is a proper rotation.
    if (det < 0) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                q[i][j] = -q[i][j];
        parts->f = -1;
    } else {
        parts->f = 1;
    }
    parts->q = OxDQuatFromMatrix(q);
    parts->k = SpectralDecompose(s, u);
    if (det == 0) {
        // Rank-deficient input: the eigenvalue of the null direction comes out as rounding noise
        // (about 1e-17); make it the exact 0 it stands for, so that inverting keeps it 0 instead
        // of turning it into 1e17.
        double big = std::fmax(std::fabs(parts->k.x), std::fmax(std::fabs(parts->k.y), std::fabs(parts->k.z)));
        for (double* v : {&parts->k.x, &parts->k.y, &parts->k.z})
            if (std::fabs(*v) <= big * 1e-12)
                *v = 0;
    }
    parts->u = OxDQuatFromMatrix(u);
    // Snuggle returns a permutation p and permutes k to match; u times p then describes the same
    // stretch with u nearer the identity.
    ox_DQUAT p = Snuggle(parts->u, &parts->k);
    parts->u = OxDQuatMultiply(parts->u, p);
}

void OxInvertAffineParts(const ox_AFFINEPARTS* parts, ox_AFFINEPARTS* inverse) {
    ox_AFFINEPARTS inv;
    inv.f = parts->f;
    inv.q = OxDQuatConjugate(parts->q);
    // With M = T F R U K Uᵀ, the inverse is built as conj(q) for the rotation and q·u for the
    // stretch rotation. Zero factors stay zero through recip, and k.w is carried over.
    inv.u = OxDQuatMultiply(parts->q, parts->u);
    auto recip = [](double v) { return v == 0 ? 0.0 : 1.0 / v; };
    inv.k = {recip(parts->k.x), recip(parts->k.y), recip(parts->k.z), parts->k.w};
    ox_DQUAT t = {-parts->t.x, -parts->t.y, -parts->t.z, 0};
    // The negated translation is rotated into the frame of inv.u, scaled by the inverted factors,
    // rotated back by inv.q·inv.u, and negated once more when f is -1.
    t = OxDQuatMultiply(OxDQuatConjugate(inv.u), OxDQuatMultiply(t, inv.u));
    t = {inv.k.x * t.x, inv.k.y * t.y, inv.k.z * t.z, 0};
    ox_DQUAT p = OxDQuatMultiply(inv.q, inv.u);
    t = OxDQuatMultiply(p, OxDQuatMultiply(t, OxDQuatConjugate(p)));
    inv.t = inv.f > 0 ? t : ox_DQUAT{-t.x, -t.y, -t.z, 0};
    *inverse = inv;
}
