/*
 * Implements float vectors, double-precision 4x4 matrices, quaternions, axis-angle and Euler
 * angles, and a shared pseudo-random generator. Matrices treat points as row vectors multiplied on
 * the left, with translation in row 3, so PostMultiply(b) applies b after the transform already
 * held. Most conversions go through a matrix: quaternions from Euler angles or axis-angle build a
 * rotation matrix and read it back with FromMatrix, and Euler angles from a quaternion do the
 * same. The random state is one atomic word shared by every caller, and OxSeedRandom restarts the
 * sequence.
 */
#include "ox_math.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

using std::numbers::pi;

// Squares are summed in double, but the root is taken at float precision.
float ox_VECTOR::Length() const {
    double s = double{x} * x + double{y} * y + double{z} * z;
    return static_cast<float>(std::sqrt(static_cast<float>(s)));
}

// Returns at once when the squared length is exactly 1, and a zero vector becomes (0,0,1) instead
// of dividing by zero.
void ox_VECTOR::Normalize() {
    double s = double{x} * x + double{y} * y + double{z} * z;
    if (s == 1.0)
        return;
    auto l = static_cast<float>(std::sqrt(static_cast<float>(s)));
    if (l == 0.0f) {
        Set(0, 0, 1);
        return;
    }
    x /= l;
    y /= l;
    z /= l;
}

// The result is built in a temporary, so out may alias a or b.
ox_VECTOR* OxVectorCross(ox_VECTOR* out, const ox_VECTOR* a, const ox_VECTOR* b) {
    ox_VECTOR r;
    r.x = a->y * b->z - a->z * b->y;
    r.y = a->z * b->x - a->x * b->z;
    r.z = a->x * b->y - a->y * b->x;
    *out = r;
    return out;
}

// Finds the direction of (x, y) in radians from quadrant tests on atan(|y|/|x|), giving a range of
// [-pi/2, 3pi/2). For (-1,-1), t is pi/4 and the result is 5pi/4; (1,-1) gives -pi/4, (-1,0) gives
// pi and the origin gives 0.
double AngleOfVector(double x, double y) {
    if (x == 0)
        return y == 0 ? 0 : y > 0 ? pi / 2 : -pi / 2;
    double t = std::atan(std::fabs(y) / std::fabs(x));
    if (y > 0)
        return x > 0 ? t : pi - t;
    return x > 0 ? -t : pi + t;
}

// ---- matrices

ox_MATRIX& ox_MATRIX::SetIdentity() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = r == c ? 1.0 : 0.0;
    return *this;
}

// Resets to identity first, so any earlier rotation or translation is discarded.
ox_MATRIX& ox_MATRIX::SetScale(const ox_VECTOR& v) {
    SetIdentity();
    m[0][0] = v.x;
    m[1][1] = v.y;
    m[2][2] = v.z;
    return *this;
}

void ox_MATRIX::SetTranslation(const ox_VECTOR& v) {
    m[3][0] = v.x;
    m[3][1] = v.y;
    m[3][2] = v.z;
}

void ox_MATRIX::GetTranslation(ox_VECTOR* v) const {
    v->Set(static_cast<float>(m[3][0]), static_cast<float>(m[3][1]), static_cast<float>(m[3][2]));
}

void ox_MATRIX::Translate(const ox_VECTOR& v) {
    m[3][0] += v.x;
    m[3][1] += v.y;
    m[3][2] += v.z;
}

// Entries of out are written while a and b are still being read, so out must not be either input;
// PostMultiply uses a temporary for this reason.
void ox_MATRIX::Multiply(ox_MATRIX* out, const ox_MATRIX& a, const ox_MATRIX& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
}

// Under the row-vector convention, a point passes through this matrix first and through b second.
void ox_MATRIX::PostMultiply(const ox_MATRIX& b) {
    ox_MATRIX t;
    Multiply(&t, *this, b);
    *this = t;
}

void ox_MATRIX::PostScale(const ox_VECTOR& v) {
    ox_MATRIX s;
    PostMultiply(s.SetScale(v));
}

// Treats p as (x, y, z, 1), so row 3 adds translation; column 3 is ignored, so there is no
// perspective divide.
void ox_MATRIX::TransformPoint(ox_VECTOR* out, const ox_VECTOR& p) const {
    double r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + m[3][c];
    out->Set(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
}

// Treats v as a direction with w = 0, so the translation in row 3 has no effect.
void ox_MATRIX::TransformVector(ox_VECTOR* out, const ox_VECTOR& v) const {
    double r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = v.x * m[0][c] + v.y * m[1][c] + v.z * m[2][c];
    out->Set(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
}

// Computes the full four-component row-vector product; the temporary lets out be the same array as
// in.
void ox_MATRIX::TransformVector4(const double in[4], const ox_MATRIX& mat, double out[4]) {
    double r[4];
    for (int c = 0; c < 4; ++c)
        r[c] = in[0] * mat.m[0][c] + in[1] * mat.m[1][c] + in[2] * mat.m[2][c] + in[3] * mat.m[3][c];
    std::memcpy(out, r, sizeof r);
}

void ox_MATRIX::Transpose(ox_MATRIX* out) const {
    ox_MATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m[c][r];
    *out = t;
}

static double Det2(double a, double b, double c, double d) { return a * d - b * c; }

static double Det3(double a1, double a2, double a3, double b1, double b2, double b3, double c1, double c2, double c3) {
    return a1 * Det2(b2, b3, c2, c3) - b1 * Det2(a2, a3, c2, c3) + c1 * Det2(a2, a3, b2, b3);
}

double ox_MATRIX::Determinant() const {
    // Expanded along row 0; each 3x3 minor takes the remaining columns of rows 1-3.
    double det = 0;
    for (int col = 0; col < 4; ++col) {
        int c[3], k = 0;
        for (int j = 0; j < 4; ++j)
            if (j != col)
                c[k++] = j;
        // Det3 receives each remaining column as its rows 1-3, so for col 0 the minor uses columns
        // 1, 2, 3 and for col 2 it uses columns 0, 1, 3.
        double minor = Det3(m[1][c[0]], m[2][c[0]], m[3][c[0]], m[1][c[1]], m[2][c[1]], m[3][c[1]], m[1][c[2]],
                            m[2][c[2]], m[3][c[2]]);
        // Cofactor signs alternate +, -, +, - along row 0.
        det += (col % 2 ? -1.0 : 1.0) * m[0][col] * minor;
    }
    return det;
}

// The row vector (0,1,0) maps to (0, cos a, sin a), so a positive a turns y toward z.
ox_MATRIX& ox_MATRIX::SetRotationX(double a) {
    SetIdentity();
    m[1][1] = std::cos(a);
    m[1][2] = std::sin(a);
    m[2][1] = -std::sin(a);
    m[2][2] = std::cos(a);
    return *this;
}

// The row vector (0,0,1) maps to (sin a, 0, cos a), so a positive a turns z toward x.
ox_MATRIX& ox_MATRIX::SetRotationY(double a) {
    SetIdentity();
    m[0][0] = std::cos(a);
    m[0][2] = -std::sin(a);
    m[2][0] = std::sin(a);
    m[2][2] = std::cos(a);
    return *this;
}

// The row vector (1,0,0) maps to (cos a, sin a, 0), so a positive a turns x toward y.
ox_MATRIX& ox_MATRIX::SetRotationZ(double a) {
    SetIdentity();
    m[0][0] = std::cos(a);
    m[0][1] = std::sin(a);
    m[1][0] = -std::sin(a);
    m[1][1] = std::cos(a);
    return *this;
}

// Appends the X, then Y, then Z rotations after the current transform; each SetRotation call
// resets r, so one scratch matrix serves all three.
void ox_MATRIX::RotateXYZ(const ox_VECTOR& v) {
    ox_MATRIX r;
    PostMultiply(r.SetRotationX(v.x));
    PostMultiply(r.SetRotationY(v.y));
    PostMultiply(r.SetRotationZ(v.z));
}

// Writes the rotation into the upper 3x3 and sets the rest to identity, without normalizing the
// quaternion. For a rotation about z (x = y = 0), m[0][1] becomes -2zw, and ox_QUAT::FromMatrix
// reads this layout back to the same z and w when w is positive.
ox_MATRIX& ox_MATRIX::FromQuat(const ox_QUAT& q) {
    double x = q.x, y = q.y, z = q.z, w = q.w;
    SetIdentity();
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * x * y - 2 * z * w;
    m[0][2] = 2 * x * z + 2 * y * w;
    m[1][0] = 2 * x * y + 2 * z * w;
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * y * z - 2 * x * w;
    m[2][0] = 2 * x * z - 2 * y * w;
    m[2][1] = 2 * y * z + 2 * x * w;
    m[2][2] = 1 - 2 * (x * x + y * y);
    return *this;
}

// Normalizes the axis, falling back to +z when it has zero length. It then builds cos on the
// diagonal plus (1 - cos) n n^T, and adds the sine terms antisymmetrically below.
ox_MATRIX& ox_MATRIX::SetAxisRotation(const ox_AXISROTATION& r) {
    double n[3] = {r.ax, r.ay, r.az};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len == 0) {
        n[0] = n[1] = 0;
        n[2] = 1;
    } else {
        for (double& v : n)
            v /= len;
    }
    double c = std::cos(r.angle), s = std::sin(r.angle);
    SetIdentity();
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            m[i][k] = (i == k ? c : 0.0) + (1 - c) * n[i] * n[k];
    // The sine terms turn in the same sense as SetRotationZ: for the axis (0,0,1), m[0][1] becomes
    // sin(angle).
    m[0][1] += s * n[2];
    m[1][0] -= s * n[2];
    m[0][2] -= s * n[1];
    m[2][0] += s * n[1];
    m[1][2] += s * n[0];
    m[2][1] -= s * n[0];
    // Points on the axis stay fixed: t = p - p R.
    double p[3] = {r.px, r.py, r.pz};
    for (int col = 0; col < 3; ++col)
        m[3][col] = p[col] - (p[0] * m[0][col] + p[1] * m[1][col] + p[2] * m[2][col]);
    return *this;
}

// Inverts the upper 3x3 and the translation only, so column 3 of dst stays 0,0,0,1. dst is set to
// identity before src is read, so dst must not be src, and a singular src leaves dst as identity.
void ox_MATRIX::InvertAffine(ox_MATRIX* dst, const ox_MATRIX& src) {
    const auto& in = src.m;
    dst->SetIdentity();
    const double terms[6] = {
        in[0][0] * in[1][1] * in[2][2],  in[0][1] * in[1][2] * in[2][0],  in[0][2] * in[1][0] * in[2][1],
        -in[0][2] * in[1][1] * in[2][0], -in[0][1] * in[1][0] * in[2][2], -in[0][0] * in[1][2] * in[2][1],
    };
    // Positive and negative terms are summed separately, so pos - neg is the sum of magnitudes and
    // det counts as zero when it falls below 1e-12 of that sum. Terms of 1e6 and -1e6 with a
    // leftover of 1e-8 give det 1e-8 against a bound of about 2e-6, so dst stays identity.
    double pos = 0, neg = 0;
    for (double t : terms)
        (t >= 0 ? pos : neg) += t;
    double det = pos + neg;
    if (det == 0 || std::fabs(det) < (pos - neg) * 1e-12)
        return;
    auto& out = dst->m;
    // Each entry is the matching cofactor of the transposed 3x3 divided by det, which is the
    // adjugate formula.
    out[0][0] = (in[1][1] * in[2][2] - in[1][2] * in[2][1]) / det;
    out[1][0] = -(in[1][0] * in[2][2] - in[1][2] * in[2][0]) / det;
    out[2][0] = (in[1][0] * in[2][1] - in[1][1] * in[2][0]) / det;
    out[0][1] = -(in[0][1] * in[2][2] - in[0][2] * in[2][1]) / det;
    out[1][1] = (in[0][0] * in[2][2] - in[0][2] * in[2][0]) / det;
    out[2][1] = -(in[0][0] * in[2][1] - in[0][1] * in[2][0]) / det;
    out[0][2] = (in[0][1] * in[1][2] - in[0][2] * in[1][1]) / det;
    out[1][2] = -(in[0][0] * in[1][2] - in[0][2] * in[1][0]) / det;
    out[2][2] = (in[0][0] * in[1][1] - in[0][1] * in[1][0]) / det;
    // The new translation is minus the old translation times the inverse 3x3, so the old origin
    // maps back to zero.
    for (int c = 0; c < 3; ++c)
        out[3][c] = -(in[3][0] * out[0][c] + in[3][1] * out[1][c] + in[3][2] * out[2][c]);
}

int ox_MATRIX::Equals(const ox_MATRIX& o) const { return EqualsEps(o, 0.0); }

// Written as !(diff <= eps), so a NaN in either matrix makes the two unequal; Equals passes eps 0
// and so needs an exact match.
int ox_MATRIX::EqualsEps(const ox_MATRIX& o, double eps) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(m[r][c] - o.m[r][c]) <= eps))
                return 0;
    return 1;
}

int ox_MATRIX::IsIdentityEps(double eps) const {
    ox_MATRIX id;
    return EqualsEps(id.SetIdentity(), eps);
}

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length3(const double* a) { return std::sqrt(Dot3(a, a)); }
void Scale3(double* a, double s) {
    for (int i = 0; i < 3; ++i)
        a[i] *= s;
}
// a -= s b
void Combine3(double* a, const double* b, double s) {
    for (int i = 0; i < 3; ++i)
        a[i] -= s * b[i];
}
void Cross3(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// A zero-length vector is left as it is.
void Normalize3(double* a) {
    double l = Length3(a);
    if (l != 0)
        Scale3(a, 1 / l);
}

}  // namespace

// Splits the matrix into translation, Euler rotation, scale, shear and perspective, and any output
// pointer may be null to skip that part. Returns 0 without writing any output when m[3][3] is zero
// or the upper part is singular.
int ox_MATRIX::Decompose(ox_VECTOR* translation, ox_VECTOR* rotation, ox_VECTOR* scale, float shear[3],
                         float perspective[4]) const {
    ox_MATRIX local = *this;
    if (local.m[3][3] == 0)
        return 0;
    // Divides by m rather than by local, so the divisor stays fixed while local's own m[3][3]
    // becomes 1 partway through the loop.
    for (auto& row : local.m)
        for (double& v : row)
            v /= m[3][3];
    ox_MATRIX pmat = local;
    for (int r = 0; r < 3; ++r)
        pmat.m[r][3] = 0;
    pmat.m[3][3] = 1;
    if (pmat.Determinant() == 0)
        return 0;

    double persp[4] = {0, 0, 0, 0};
    // Perspective is solved only when column 3 has nonzero terms. persp satisfies pmat times persp
    // = rhs as columns, and the inverse is transposed because TransformVector4 multiplies row
    // vectors. InvertAffine is exact here because pmat's column 3 is 0,0,0,1.
    if (local.m[0][3] != 0 || local.m[1][3] != 0 || local.m[2][3] != 0) {
        double rhs[4] = {local.m[0][3], local.m[1][3], local.m[2][3], local.m[3][3]};
        ox_MATRIX inv, invT;
        InvertAffine(&inv, pmat);
        inv.Transpose(&invT);
        TransformVector4(rhs, invT, persp);
        local.m[0][3] = local.m[1][3] = local.m[2][3] = 0;
        local.m[3][3] = 1;
    }
    double trans[3] = {local.m[3][0], local.m[3][1], local.m[3][2]};

    double row[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            row[i][j] = local.m[i][j];
    // Uses Gram-Schmidt: each row has its components along earlier rows removed, and the removed
    // amounts become shears divided by the later row's scale. For example, diag(2,3,4) gives scale
    // (2,3,4), zero shear and identity rows.
    double sc[3], sh[3];  // shears: xy, xz, yz
    sc[0] = Length3(row[0]);
    Normalize3(row[0]);
    sh[0] = Dot3(row[0], row[1]);
    Combine3(row[1], row[0], sh[0]);
    sc[1] = Length3(row[1]);
    Normalize3(row[1]);
    // sh[0] was measured against row 1 before normalization, so dividing by row 1's length turns
    // it into a ratio.
    sh[0] /= sc[1];
    sh[1] = Dot3(row[0], row[2]);
    Combine3(row[2], row[0], sh[1]);
    sh[2] = Dot3(row[1], row[2]);
    Combine3(row[2], row[1], sh[2]);
    sc[2] = Length3(row[2]);
    Normalize3(row[2]);
    sh[1] /= sc[2];
    sh[2] /= sc[2];

    // A negative triple product means the rows form a left-handed frame, so all three scales and
    // rows are negated before the angles are read.
    double c[3];
    Cross3(row[1], row[2], c);
    if (Dot3(row[0], c) < 0) {
        for (int i = 0; i < 3; ++i) {
            sc[i] = -sc[i];
            Scale3(row[i], -1);
        }
    }
    // Clamping keeps asin defined when rounding pushes the entry slightly past ±1.
    double ry = std::asin(std::fmax(-1.0, std::fmin(1.0, -row[0][2])));
    double rx, rz;
    // When cos(ry) is exactly zero, the x and z rotations share an axis, so all of that rotation
    // goes to rx and rz is 0.
    if (std::cos(ry) != 0) {
        rx = std::atan2(row[1][2], row[2][2]);
        rz = std::atan2(row[0][1], row[0][0]);
    } else {
        rx = std::atan2(row[1][0], row[1][1]);
        rz = 0;
    }
    auto f = [](double v) { return static_cast<float>(v); };
    if (translation)
        translation->Set(f(trans[0]), f(trans[1]), f(trans[2]));
    if (rotation)
        rotation->Set(f(rx), f(ry), f(rz));
    if (scale)
        scale->Set(f(sc[0]), f(sc[1]), f(sc[2]));
    if (shear)
        for (int i = 0; i < 3; ++i)
            shear[i] = f(sh[i]);
    if (perspective)
        for (int i = 0; i < 4; ++i)
            perspective[i] = f(persp[i]);
    return 1;
}

// ---- quaternions

ox_QUAT& ox_QUAT::FromMatrix(const ox_MATRIX& mat) {
    // For tr >= 0, with a unit rotation and m[3][3] = 1, tr + 1 equals 4w², so f = 2w; the
    // identity gives f = 2, w = 1 and zero x, y, z.
    const auto& m = mat.m;
    double q[4];  // x, y, z, w
    double tr = m[0][0] + m[1][1] + m[2][2];
    if (tr >= 0) {
        double f = std::sqrt(tr + m[3][3]);
        q[3] = f / 2;
        q[0] = (m[2][1] - m[1][2]) * 0.5 / f;
        q[1] = (m[0][2] - m[2][0]) * 0.5 / f;
        q[2] = (m[1][0] - m[0][1]) * 0.5 / f;
    } else {
        // Otherwise the largest diagonal entry chooses which component comes from the root, which
        // keeps f away from zero; j and k are the next two indices in cyclic order.
        int i = m[2][2] > std::fmax(m[0][0], m[1][1]) ? 2 : m[1][1] > m[0][0] ? 1 : 0;
        int j = (i + 1) % 3, k = (i + 2) % 3;
        double f = std::sqrt(m[i][i] - m[j][j] - m[k][k] + m[3][3]);
        q[i] = f / 2;
        q[j] = (m[j][i] + m[i][j]) * 0.5 / f;
        q[k] = (m[k][i] + m[i][k]) * 0.5 / f;
        q[3] = (m[k][j] - m[j][k]) * 0.5 / f;
    }
    // When the 3x3 part and m[3][3] carry the same factor, every component comes out scaled by its
    // root, and this step divides that back out.
    if (m[3][3] != 1) {
        double s = 1 / std::sqrt(m[3][3]);
        for (double& v : q)
            v *= s;
    }
    x = static_cast<float>(q[0]);
    y = static_cast<float>(q[1]);
    z = static_cast<float>(q[2]);
    w = static_cast<float>(q[3]);
    return *this;
}

ox_QUAT& ox_QUAT::FromEulerXYZ(const ox_VECTOR& v) {
    ox_MATRIX m;
    m.SetIdentity();
    m.RotateXYZ(ox_VECTOR{v.x, -v.y, v.z});
    return FromMatrix(m);
}

ox_QUAT& ox_QUAT::FromAxisAngle(const ox_AXISANGLE& aa) {
    ox_MATRIX m;
    // The pivot is the origin, so FromMatrix sees a pure rotation.
    return FromMatrix(m.SetAxisRotation(ox_AXISROTATION{0, 0, 0, aa.x, aa.y, aa.z, aa.angle}));
}

float ox_QUAT::Length() const {
    return static_cast<float>(std::sqrt(double{x} * x + double{y} * y + double{z} * z + double{w} * w));
}

// A zero quaternion is left unchanged.
void ox_QUAT::Normalize() {
    float l = Length();
    if (l == 0)
        return;
    x /= l;
    y /= l;
    z /= l;
    w /= l;
}

void ox_QUAT::Scale(ox_QUAT* out, float x, float y, float z, float w, float f) { *out = {f * x, f * y, f * z, f * w}; }

// spins adds spins times pi to the swept angle, so extra half-turns are made between q1 and q2.
void ox_QUAT::Slerp(ox_QUAT* out, float t, const ox_QUAT& q1, const ox_QUAT& q2, int spins) {
    double d = double{q1.x} * q2.x + double{q1.y} * q2.y + double{q1.z} * q2.z + double{q1.w} * q2.w;
    // Clamping |d| to 1 keeps acos defined.
    double c = std::fmin(std::fabs(d), 1.0);
    double k1, k2;
    // When the quaternions are nearly parallel, sin(theta) is close to zero, so plain linear
    // weights are used instead.
    if (1 - c >= 0.001) {
        double theta = std::acos(c);
        double phi = t * (theta + spins * pi);
        k1 = std::sin(theta - phi) / std::sin(theta);
        k2 = std::sin(phi) / std::sin(theta);
    } else {
        k1 = 1 - t;
        k2 = t;
    }
    // A negative dot product means q2 lies in the opposite hemisphere, so negating its weight
    // takes the shorter arc.
    if (d < 0)
        k2 = -k2;
    auto mix = [&](float a, float b) { return static_cast<float>(k1 * a + k2 * b); };
    *out = {mix(q1.x, q2.x), mix(q1.y, q2.y), mix(q1.z, q2.z), mix(q1.w, q2.w)};
}

// Computes the Hamilton product in a temporary, so out may alias a or b.
void OxQuatMultiply(ox_QUAT* out, const ox_QUAT& a, const ox_QUAT& b) {
    ox_QUAT r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
    r.z = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
    *out = r;
}

// Multiplies by b's conjugate, whose product has magnitude |a||b|. Normalize removes that
// magnitude, so the result is the unit form of a times b's inverse for any nonzero b.
void OxQuatDivide(ox_QUAT* out, const ox_QUAT& a, const ox_QUAT& b) {
    OxQuatMultiply(out, a, ox_QUAT{-b.x, -b.y, -b.z, b.w});
    out->Normalize();
}

// Uses w directly, clamped, so the angle lies in [0, 2pi] and matches the rotation only for a unit
// quaternion. A zero vector part gives axis x with angle 0.
ox_AXISANGLE& ox_AXISANGLE::FromQuat(const ox_QUAT& q) {
    double s = double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z;
    if (s > 0) {
        double l = std::sqrt(s);
        angle = static_cast<float>(2 * std::acos(std::fmax(-1.0, std::fmin(1.0, double{q.w}))));
        x = static_cast<float>(q.x / l);
        y = static_cast<float>(q.y / l);
        z = static_cast<float>(q.z / l);
    } else {
        x = 1;
        y = z = 0;
        angle = 0;
    }
    return *this;
}

ox_AXISANGLE& ox_AXISANGLE::FromMatrix(const ox_MATRIX& m) {
    ox_QUAT q;
    return FromQuat(q.FromMatrix(m));
}

ox_AXISANGLE& ox_AXISANGLE::FromEuler(const ox_VECTOR& v) {
    ox_QUAT q;
    return FromQuat(q.FromEulerXYZ(v));
}

// Stores the source rotation next to a byte copy of its matrix. Matrix() copies the bytes back, so
// both functions rely on matrix holding sizeof(ox_MATRIX) bytes.
void ox_AXISROTATION::MakeMatrix(ox_AXISROTATION_M* out, const ox_AXISROTATION& r) {
    out->rotation = r;
    ox_MATRIX m;
    m.SetAxisRotation(r);
    std::memcpy(out->matrix, &m, sizeof m);
}

ox_MATRIX ox_AXISROTATION_M::Matrix() const {
    ox_MATRIX m;
    std::memcpy(&m, matrix, sizeof m);
    return m;
}

// in and out are packed x,y,z triples, one per point for count points. Each point is copied into p
// before its output is written, so out may equal in.
void ox_AXISROTATION::TransformPoints(const ox_AXISROTATION_M& r, const float* in, float* out, size_t count) {
    ox_MATRIX m = r.Matrix();
    for (size_t i = 0; i < count; ++i, in += 3, out += 3) {
        ox_VECTOR p{in[0], in[1], in[2]}, q;
        m.TransformPoint(&q, p);
        out[0] = q.x;
        out[1] = q.y;
        out[2] = q.z;
    }
}

// ---- Euler angles (Shoemake's conversion; the order code's bits as documented in the header)

void ox_EULER::FromMatrix(ox_EULER* out, const ox_MATRIX& mat, int order) {
    static const int kSafe[4] = {0, 1, 2, 0};
    static const int kNext[4] = {1, 2, 0, 1};
    const auto& M = mat.m;
    unsigned o = static_cast<unsigned>(order);
    // Bit 0 swaps the first and last angles, bit 1 selects the repeated-axis formulas, bit 2 sets
    // odd parity, and bits 3-4 pick the first axis through kSafe.
    int frame = o & 1, repeat = (o >> 1) & 1, odd = (o >> 2) & 1;
    int i = kSafe[(o >> 3) & 3];
    // Order 0 gives i = 0, j = 1, k = 2; with the odd bit set, j becomes 2 and k becomes 1.
    int j = kNext[i + odd], k = kNext[i + 1 - odd];
    const double eps = 16 * FLT_EPSILON;
    double ax, ay, az;
    if (repeat) {
        double sy = std::sqrt(M[i][j] * M[i][j] + M[i][k] * M[i][k]);
        ay = std::atan2(sy, M[i][i]);
        // At or below eps the middle angle is at gimbal lock, so the whole remaining rotation goes
        // into ax and az is 0.
        if (sy > eps) {
            ax = std::atan2(M[i][j], M[i][k]);
            az = std::atan2(M[j][i], -M[k][i]);
        } else {
            ax = std::atan2(-M[j][k], M[j][j]);
            az = 0;
        }
    } else {
        double cy = std::sqrt(M[i][i] * M[i][i] + M[j][i] * M[j][i]);
        ay = std::atan2(-M[k][i], cy);
        // The same gimbal-lock fallback applies to the non-repeating formulas.
        if (cy > eps) {
            ax = std::atan2(M[k][j], M[k][k]);
            az = std::atan2(M[j][i], M[i][i]);
        } else {
            ax = std::atan2(-M[j][k], M[j][j]);
            az = 0;
        }
    }
    // Odd parity negates all three angles before the frame bit swaps the first and last.
    if (odd) {
        ax = -ax;
        ay = -ay;
        az = -az;
    }
    if (frame)
        std::swap(ax, az);
    *out = {ax, ay, az, static_cast<double>(order)};
}

// Builds the matrix with s = 2/|q|², so a non-unit quaternion gives the same rotation as its
// normalized form, in the same layout as ox_MATRIX::FromQuat. A zero quaternion makes s zero,
// which yields the identity and zero angles.
void ox_EULER::FromQuat(ox_EULER* out, double x, double y, double z, double w, int order) {
    double nq = x * x + y * y + z * z + w * w;
    double s = nq > 0 ? 2 / nq : 0;
    double xs = x * s, ys = y * s, zs = z * s;
    double wx = w * xs, wy = w * ys, wz = w * zs;
    double xx = x * xs, xy = x * ys, xz = x * zs;
    double yy = y * ys, yz = y * zs, zz = z * zs;
    ox_MATRIX m;
    m.SetIdentity();
    m.m[0][0] = 1 - (yy + zz);
    m.m[0][1] = xy - wz;
    m.m[0][2] = xz + wy;
    m.m[1][0] = xy + wz;
    m.m[1][1] = 1 - (xx + zz);
    m.m[1][2] = yz - wx;
    m.m[2][0] = xz - wy;
    m.m[2][1] = yz + wx;
    m.m[2][2] = 1 - (xx + yy);
    FromMatrix(out, m, order);
}

// ---- random numbers

static std::atomic<uint32_t> g_randomState{1};

// The compare-exchange loop retries if another thread changed the state in between, so concurrent
// callers each use a distinct step.
int OxRandom15() {
    // The classic linear congruential step; the top 15 bits of the low word are the result.
    uint32_t state = g_randomState.load(std::memory_order_relaxed), next;
    do
        next = state * 214013u + 2531011u;
    while (!g_randomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7FFF);
}

// Divides by 32767, so both 0 and 1 can be returned.
float OxRandom01() { return static_cast<float>(OxRandom15()) / 32767.0f; }

// The new seed takes effect on the next OxRandom15 call; the state starts at 1 when no seed is
// set.
void OxSeedRandom(uint32_t seed) { g_randomState.store(seed, std::memory_order_relaxed); }
