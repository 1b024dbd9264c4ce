/*
 * Adapts the engine's matrix, vector, quaternion, plane, box and triangulation routines to the
 * forms the plug-in interface passes: raw float arrays, output pointers and integer results. Where
 * an output may be one of its own inputs, the result is built in a local first and then copied
 * out. Rotation calls convert between the interface's float arrays and the engine's quaternion,
 * axis-angle and Euler types. The affine-parts calls turn the rotation quaternion round so it
 * matches the engine's sense. Triangulations run under the shared triangulation lock and leave
 * their answer in one buffer, which the next triangulation replaces.
 */
#include "ox_api_maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "ox_affine.h"
#include "ox_lock.h"
#include "ox_triangulate.h"

namespace {

// Used when the caller's tolerance is not positive, which includes NaN because the test is
// tolerance > 0.
constexpr double kDefaultIdentityTolerance = 1e-20;

ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ox_VECTOR Cross(const ox_VECTOR& a, const ox_VECTOR& b) {
    ox_VECTOR out;
    OxVectorCross(&out, &a, &b);
    return out;
}
ox_VECTOR Unit(ox_VECTOR v) {
    v.Normalize();
    return v;
}

// Sixteen elements row by row, or four rows of three leaving the fourth column; else nothing.
template <typename T>
void FromList(ox_MATRIX* m, const T* v, int count) {
    // Any other count gives zero columns, so the loop never runs and m is left as it was. For 12,
    // element 5 lands at m[1][2] (5 / 3, 5 % 3), and column 3 is never written.
    const int columns = count == 16 ? 4 : count == 12 ? 3 : 0;
    for (int i = 0; columns && i < count; ++i)
        m->m[i / columns][i % columns] = v[i];
}

}  // namespace

void OxApiMatrixIdentity(ox_MATRIX* m) { m->SetIdentity(); }

void OxApiMatrixFromFloats(ox_MATRIX* m, const float* v, int count) { FromList(m, v, count); }
void OxApiMatrixFromDoubles(ox_MATRIX* m, const double* v, int count) { FromList(m, v, count); }

void OxApiMatrixMultiply(const ox_MATRIX* a, const ox_MATRIX* b, ox_MATRIX* out) {
    ox_MATRIX r;
    ox_MATRIX::Multiply(&r, *a, *b);  // out may be a or b
    *out = r;
}

// Each input is copied before the transform writes out[i], so in and out may be the same array.
void OxApiTransformPoints(const ox_MATRIX* m, const ox_VECTOR* in, ox_VECTOR* out, int count) {
    for (int i = 0; i < count; ++i) {
        ox_VECTOR p = in[i];
        m->TransformPoint(&out[i], p);
    }
}

void OxApiTransformVectors(const ox_MATRIX* m, const ox_VECTOR* in, ox_VECTOR* out, int count) {
    for (int i = 0; i < count; ++i) {
        ox_VECTOR v = in[i];
        m->TransformVector(&out[i], v);
    }
}

// InvertAffine reads from a copy because it writes into m.
void OxApiMatrixInvert(ox_MATRIX* m) {
    const ox_MATRIX src = *m;
    ox_MATRIX::InvertAffine(m, src);
}

void OxApiMatrixSetTranslation(ox_MATRIX* m, const ox_VECTOR* v) { m->SetTranslation(*v); }
void OxApiMatrixTranslate(ox_MATRIX* m, const ox_VECTOR* v) { m->Translate(*v); }
void OxApiMatrixScale(ox_MATRIX* m, const ox_VECTOR* v) { m->PostScale(*v); }
void OxApiMatrixRotateXYZ(ox_MATRIX* m, const float* angles) { m->RotateXYZ({angles[0], angles[1], angles[2]}); }
void OxApiMatrixPostMultiply(ox_MATRIX* m, const ox_MATRIX* other) {
    const ox_MATRIX b = *other;  // other may be m itself
    m->PostMultiply(b);
}

int OxApiMatrixIsIdentity(const ox_MATRIX* m, double tolerance) {
    return m->IsIdentityEps(tolerance > 0 ? tolerance : kDefaultIdentityTolerance);
}

// Only a tolerance of exactly 0 compares element by element with !=; any other value, negative
// ones included, goes to EqualsEps.
int OxApiMatrixEquals(const ox_MATRIX* a, const ox_MATRIX* b, double tolerance) {
    if (tolerance == 0) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (a->m[r][c] != b->m[r][c])
                    return 0;
        return 1;
    }
    return a->EqualsEps(*b, tolerance);
}

// Axis 0 is X and 1 is Y; every other value, negative ones too, selects Z.
void OxApiMatrixRotation(ox_MATRIX* m, int axis, float angle) {
    if (axis == 0)
        m->SetRotationX(angle);
    else if (axis == 1)
        m->SetRotationY(angle);
    else
        m->SetRotationZ(angle);
}

// The argument order differs from OxApiMatrixInverseMultiply: b, the matrix inverted, comes last
// here and second there. Both multiply into a local, so out may alias a or b.
void OxApiMatrixMultiplyInverse(const ox_MATRIX* a, ox_MATRIX* out, const ox_MATRIX* b) {
    ox_MATRIX inverse, r;
    ox_MATRIX::InvertAffine(&inverse, *b);
    ox_MATRIX::Multiply(&r, *a, inverse);
    *out = r;
}

void OxApiMatrixInverseMultiply(const ox_MATRIX* a, const ox_MATRIX* b, ox_MATRIX* out) {
    ox_MATRIX inverse, r;
    ox_MATRIX::InvertAffine(&inverse, *b);
    ox_MATRIX::Multiply(&r, inverse, *a);
    *out = r;
}

// The conjugate divided by the squared norm: for (0, 0, 0, 2) the squared norm is 4 and the result
// is (0, 0, 0, 0.5). A zero or NaN norm fails the test and leaves q as it was.
void OxApiQuaternionInvert(float* q) {
    const float n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n > 0))
        return;
    q[0] = -q[0] / n;
    q[1] = -q[1] / n;
    q[2] = -q[2] / n;
    q[3] = q[3] / n;
}

// The product a × b with w stored last; all four values go into r before the copy, so the result
// stays right when out aliases an input.
void OxApiQuaternionMultiply(float* out, const float* a, const float* b) {
    const float r[4] = {
        a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
        a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
        a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
        a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2],
    };
    std::memcpy(out, r, sizeof r);  // out may be a or b
}

// A zero-length quaternion is left unchanged rather than divided by zero.
void OxApiQuaternionNormalize(float* q) {
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (n == 0)
        return;
    for (int i = 0; i < 4; ++i)
        q[i] /= n;
}

// If low exceeds high, every component ends as high. A NaN component stays NaN, since std::max and
// std::min both return their first argument when the comparison is false.
void OxApiVec3Clamp(ox_VECTOR* v, float low, float high) {
    v->x = std::min(std::max(v->x, low), high);
    v->y = std::min(std::max(v->y, low), high);
    v->z = std::min(std::max(v->z, low), high);
}

void OxApiVec3Normalize(ox_VECTOR* v) { v->Normalize(); }
float OxApiVec3Length(const ox_VECTOR* v) { return v->Length(); }

// The normal's orientation follows the order p0, p1, p2; !(length > 0) also catches a NaN length.
int OxApiGetPlaneNormal(const ox_VECTOR* p0, const ox_VECTOR* p1, const ox_VECTOR* p2, float* a, float* b, float* c) {
    const ox_VECTOR n = Cross(Sub(*p1, *p0), Sub(*p2, *p0));
    const float length = n.Length();
    if (!(length > 0)) {
        *a = *b = *c = 1;
        return 0;
    }
    *a = n.x / length;
    *b = n.y / length;
    *c = n.z / length;
    return 1;
}

// For collinear points this returns without writing any output, so a, b, c and d keep the caller's
// values; otherwise d puts p0 on the plane.
void OxApiGetPlaneEquation(const ox_VECTOR* p0, const ox_VECTOR* p1, const ox_VECTOR* p2, float* a, float* b,
                           float* c, float* d) {
    float x, y, z;
    if (!OxApiGetPlaneNormal(p0, p1, p2, &x, &y, &z))
        return;
    *a = x;
    *b = y;
    *c = z;
    *d = -(x * p0->x + y * p0->y + z * p0->z);
}

int OxApiMatrixFromDirection(ox_MATRIX* m, const ox_VECTOR* direction, float roll) {
    const ox_VECTOR d = Unit(*direction);
    // For direction (0, 0, 5): d = (0, 0, 1), up = (0, 1, 0), X = (1, 0, 0) and Y = (0, 1, 0), so
    // the frame is the identity before the roll.
    const ox_VECTOR up = (d.x != 0 || d.y != 0) ? ox_VECTOR{0, 0, 1} : ox_VECTOR{0, 1, 0};
    const ox_VECTOR x = Unit(Cross(up, d));
    const ox_VECTOR y = Unit(Cross(d, x));
    ox_MATRIX frame;
    frame.SetIdentity();
    const ox_VECTOR rows[3] = {x, y, d};
    for (int r = 0; r < 3; ++r) {
        frame.m[r][0] = rows[r].x;
        frame.m[r][1] = rows[r].y;
        frame.m[r][2] = rows[r].z;
    }
    ox_MATRIX spin;
    spin.SetRotationZ(roll);
    ox_MATRIX::Multiply(m, spin, frame);
    return 1;
}

// Normalises only the three axis rows, going through float; row 3 and each row's fourth element
// are left alone.
void OxApiMatrixNormalizeAxes(ox_MATRIX* m) {
    for (int r = 0; r < 3; ++r) {
        ox_VECTOR v{static_cast<float>(m->m[r][0]), static_cast<float>(m->m[r][1]), static_cast<float>(m->m[r][2])};
        v.Normalize();
        m->m[r][0] = v.x;
        m->m[r][1] = v.y;
        m->m[r][2] = v.z;
    }
}

int OxApiMatrixClearTranslation(ox_MATRIX* m) {
    const ox_VECTOR zero{0, 0, 0};
    OxApiMatrixSetTranslation(m, &zero);
    return 0;
}

void OxApiMatrixSwapYZ(ox_MATRIX* m) {
    const ox_MATRIX old = *m;
    // s swaps indices 1 and 2 and keeps 0 and 3, so element [r][c] takes the old [s[r]][s[c]].
    // Reading from the copy stops the swap from using values it has already overwritten.
    constexpr int s[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m->m[r][c] = old.m[s[r]][s[c]];
}

// Widens box to contain other: the lower three floats take the minima and the upper three take the
// maxima.
void OxApiBoxUnion(float* box, const float* other) {
    for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], other[k]);
        box[k + 3] = std::max(box[k + 3], other[k + 3]);
    }
}

void OxApiBoxAddPoint(float* box, const ox_VECTOR* p) {
    const float v[3] = {p->x, p->y, p->z};
    for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], v[k]);
        box[k + 3] = std::max(box[k + 3], v[k]);
    }
}

void OxApiMatrixTransposeCopy(ox_MATRIX* m) {
    ox_MATRIX t;
    m->Transpose(&t);
    *m = t;
}

void OxApiBarycentric(float* out, const ox_VECTOR* pp, const ox_VECTOR* aa, const ox_VECTOR* bb, const ox_VECTOR* cc) {
    // Work in the coordinate plane that drops the axis of the normal's largest component; i and j
    // are the two axes kept, in the order that keeps the formulas' signs.
    const ox_VECTOR ca = Sub(*cc, *aa), cb = Sub(*cc, *bb);
    const ox_VECTOR n = Cross(ca, cb);
    const float nv[3] = {n.x, n.y, n.z};
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // drop is 0 when |n.x| is at least both of the others; otherwise it is 2 when |n.z| exceeds
    // |n.y|, and 1 when it does not. The axes i and j follow drop in cyclic order.
    int drop = 0;
    if (!(ax >= ay && ax >= az))
        drop = az > ay ? 2 : 1;
    const int i = (drop + 1) % 3, j = (drop + 2) % 3;
    const float den = nv[drop];
    // A zero or non-finite normal component, from a degenerate triangle or bad input, is answered
    // with all the weight on a.
    if (den == 0 || !std::isfinite(den)) {
        out[0] = 1, out[1] = 0, out[2] = 0;
        return;
    }
    auto at = [](const ox_VECTOR& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
    // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0): n = (0, 0, 1), drop = 2 and den = 1. Then p
    // = a gives wb = 0 and wa = 1, so (1, 0, 0), and p = b gives (0, 1, 0). The third weight is
    // whatever keeps the sum at 1.
    const float wb = ((at(*pp, i) - at(*cc, i)) * at(ca, j) - (at(*pp, j) - at(*cc, j)) * at(ca, i)) / den;
    const float wa = ((at(*pp, j) - at(*bb, j)) * at(cb, i) - (at(*pp, i) - at(*bb, i)) * at(cb, j)) / den;
    out[0] = wa;
    out[1] = wb;
    out[2] = 1 - wa - wb;
}

// ---- Rotations ----------------------------------------------------------------------------------

namespace {

ox_QUAT Quat(const float* q) { return {q[0], q[1], q[2], q[3]}; }
void Store(float* out, const ox_QUAT& q) {
    out[0] = q.x;
    out[1] = q.y;
    out[2] = q.z;
    out[3] = q.w;
}
void Store(float* out, const ox_AXISANGLE& a) {
    out[0] = a.x;
    out[1] = a.y;
    out[2] = a.z;
    out[3] = a.angle;
}
void Store(float* out, const ox_VECTOR& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
void Store(float* out, const ox_EULER& e) {
    out[0] = static_cast<float>(e.x);
    out[1] = static_cast<float>(e.y);
    out[2] = static_cast<float>(e.z);
}
// The point first, then the axis-angle's axis and angle, as the seven fields of ox_AXISROTATION.
ox_MATRIX AxisRotation(float px, float py, float pz, const float* axisAngle) {
    ox_MATRIX m;
    m.SetAxisRotation(ox_AXISROTATION{px, py, pz, axisAngle[0], axisAngle[1], axisAngle[2], axisAngle[3]});
    return m;
}

}  // namespace

// r holds seven floats: the point in r[0..2] and the axis-angle from r[3].
void OxApiMatrixRotateAround(ox_MATRIX* m, const float* r) { m->PostMultiply(AxisRotation(r[0], r[1], r[2], r + 3)); }
void OxApiMatrixRotateAxisAngle(ox_MATRIX* m, const float* axisAngle) {
    m->PostMultiply(AxisRotation(0, 0, 0, axisAngle));
}
void OxApiMatrixFromQuaternion(ox_MATRIX* m, const float* q) { m->FromQuat(Quat(q)); }
void OxApiMatrixFromAxisAngle(ox_MATRIX* m, const float* axisAngle) { *m = AxisRotation(0, 0, 0, axisAngle); }

void OxApiMatrixToAxisAngle(const ox_MATRIX* m, float* axisAngle) {
    ox_AXISANGLE a;
    Store(axisAngle, a.FromMatrix(*m));
}

void OxApiQuaternionToAxisAngle(float* axisAngle, const float* q) {
    ox_AXISANGLE a;
    Store(axisAngle, a.FromQuat(Quat(q)));
}

void OxApiAxisAngleFromEuler(float* axisAngle, const float* angles) {
    ox_AXISANGLE a;
    Store(axisAngle, a.FromEuler({angles[0], angles[1], angles[2]}));
}

void OxApiQuaternionFromEuler(float* out, const float* angles) {
    ox_QUAT q;
    Store(out, q.FromEulerXYZ({angles[0], angles[1], angles[2]}));
}

void OxApiQuaternionFromAxisAngle(float* out, const float* axisAngle) {
    ox_QUAT q;
    Store(out, q.FromAxisAngle({axisAngle[0], axisAngle[1], axisAngle[2], axisAngle[3]}));
}

void OxApiQuaternionFromMatrix(float* out, const ox_MATRIX* m) {
    ox_QUAT q;
    Store(out, q.FromMatrix(*m));
}

void OxApiQuaternionSlerp(float* out, const float* a, const float* b, float t, int spins) {
    ox_QUAT q;
    ox_QUAT::Slerp(&q, t, Quat(a), Quat(b), spins);
    Store(out, q);
}

int OxApiEulerOrder(int code) {
    // Per axis sequence (XYZ, XYX, XZY, XZX, YZX, YZY, YXZ, YXY, ZXY, ZXZ, ZYX, ZYZ): the engine's
    // code for static axes, then for rotating ones.
    static constexpr int kOrders[12][2] = {{0, 21},  {2, 3},   {4, 9},   {6, 7},   {8, 5},   {10, 11},
                                           {12, 17}, {14, 15}, {16, 13}, {18, 19}, {20, 1},  {22, 23}};
    // For code 0x102 the axes are 2 (XZY) and the rotating flag selects 9. A low byte of 12 or
    // more returns 0, which is static XYZ. Bits other than the low byte and 0x100 are ignored.
    const int axes = code & 0xFF;
    if (axes >= 12)
        return 0;
    return kOrders[axes][(code & 0x100) ? 1 : 0];
}

// The engine's conversion receives the transpose, and the order code is mapped through
// OxApiEulerOrder first.
void OxApiMatrixToEuler(const ox_MATRIX* m, float* angles, int order) {
    ox_MATRIX columns;
    m->Transpose(&columns);
    ox_EULER e;
    ox_EULER::FromMatrix(&e, columns, OxApiEulerOrder(order));
    Store(angles, e);
}

void OxApiQuaternionToEuler(const float* q, float* angles, int order) {
    ox_EULER e;
    ox_EULER::FromQuat(&e, q[0], q[1], q[2], q[3], OxApiEulerOrder(order));
    Store(angles, e);
}

// ---- Decompositions -----------------------------------------------------------------------------

int OxApiMatrixDecompose(const ox_MATRIX* m, float* translation, float* angles, float* scale, float* shear,
                         float* perspective) {
    ox_VECTOR t, r, s;
    float sh[3], p[4];
    // Every result goes into a local first, so on failure none of the caller's outputs is written.
    if (!m->Decompose(&t, &r, &s, sh, p))
        return 0;
    if (translation)
        Store(translation, t);
    if (angles)
        Store(angles, r);
    if (scale)
        Store(scale, s);
    if (shear)
        std::memcpy(shear, sh, sizeof sh);
    if (perspective)
        std::memcpy(perspective, p, sizeof p);
    return 1;
}

int OxApiMatrixGetRotation(const ox_MATRIX* m, float* angles) {
    return OxApiMatrixDecompose(m, nullptr, angles, nullptr, nullptr, nullptr);
}
int OxApiMatrixGetScale(const ox_MATRIX* m, float* scale) {
    return OxApiMatrixDecompose(m, nullptr, nullptr, scale, nullptr, nullptr);
}

namespace {

// The 15-float form: translation, rotation, stretch rotation, stretch factors, sign.
constexpr int kPartT = 0, kPartQ = 3, kPartU = 7, kPartK = 11, kPartF = 14;

// Narrows the decomposition's doubles to floats in the 15-float order given by the kPart offsets.
void StoreParts(float* out, const ox_AFFINEPARTS& p) {
    auto f = [](double v) { return static_cast<float>(v); };
    const float values[15] = {f(p.t.x), f(p.t.y), f(p.t.z), f(p.q.x), f(p.q.y), f(p.q.z), f(p.q.w), f(p.u.x),
                              f(p.u.y), f(p.u.z), f(p.u.w), f(p.k.x), f(p.k.y), f(p.k.z), f(p.f)};
    std::memcpy(out, values, sizeof values);
}

// The three-float members (translation, stretch factors) come in with w = 0.
ox_AFFINEPARTS LoadParts(const float* in) {
    // Zero-initialised, so any field not set below is zero.
    ox_AFFINEPARTS p{};
    p.t = {in[kPartT], in[kPartT + 1], in[kPartT + 2], 0};
    p.q = {in[kPartQ], in[kPartQ + 1], in[kPartQ + 2], in[kPartQ + 3]};
    p.u = {in[kPartU], in[kPartU + 1], in[kPartU + 2], in[kPartU + 3]};
    p.k = {in[kPartK], in[kPartK + 1], in[kPartK + 2], 0};
    p.f = in[kPartF];
    return p;
}

}  // namespace

int OxApiMatrixToAffineParts(const ox_MATRIX* m, float* parts) {
    ox_MATRIX columns;
    m->Transpose(&columns);
    ox_AFFINEPARTS p;
    OxDecomposeAffine(&columns.m[0][0], &p);
    StoreParts(parts, p);
    // The decomposition's rotation is inverted in place so that plug-ins receive it in the
    // engine's quaternion sense.
    OxApiQuaternionInvert(parts + kPartQ);
    return 1;
}

int OxApiAffinePartsInverse(const float* parts, float* inverse) {
    // The rotation arrives in the engine's sense, as OxApiMatrixToAffineParts hands it out; the
    // inversion works in the decomposition's own sense, so it is turned round on the way in and out.
    float given[15];
    std::memcpy(given, parts, sizeof given);
    OxApiQuaternionInvert(given + kPartQ);
    const ox_AFFINEPARTS in = LoadParts(given);
    ox_AFFINEPARTS out;
    OxInvertAffineParts(&in, &out);
    StoreParts(inverse, out);
    OxApiQuaternionInvert(inverse + kPartQ);
    return 1;
}

// Goes through the full affine decomposition, so the quaternion has the same sense as the rotation
// of the parts.
int OxApiMatrixToQuaternion(const ox_MATRIX* m, float* q) {
    float parts[15];
    OxApiMatrixToAffineParts(m, parts);
    std::memcpy(q, parts + kPartQ, 4 * sizeof(float));
    return 1;
}

int OxApiQuaternionToRotation(float* angles, const float* q) {
    ox_MATRIX m;
    OxApiMatrixFromQuaternion(&m, q);
    return OxApiMatrixGetRotation(&m, angles);
}

// For a rotation matrix the transpose is the inverse; the quaternion is then read back into q
// through the affine decomposition.
int OxApiQuaternionInverseRotation(float* q) {
    ox_MATRIX m, t;
    OxApiMatrixFromQuaternion(&m, q);
    m.Transpose(&t);
    return OxApiMatrixToQuaternion(&t, q);
}

void OxApiMatrixFromPoints(ox_MATRIX* m, const ox_VECTOR* origin, const ox_VECTOR* xPoint,
                           const ox_VECTOR* planePoint) {
    ox_MATRIX look;
    // LookAt gets an eye at zero and the two points relative to origin; inverting it and then
    // translating by origin places the frame at origin.
    ox_MATRIX::LookAt(&look, {0, 0, 0}, Sub(*xPoint, *origin), Sub(*planePoint, *origin));
    ox_MATRIX::InvertAffine(m, look);
    m->Translate(*origin);
}

// ---- Triangulation ------------------------------------------------------------------------------

namespace {

// The answer handed to plug-ins; replaced by the next triangulation through the interface.
std::vector<int> g_triangleBuffer;

// Copies the engine's answer (the caller holds the triangulation lock) into the buffer.
int* TakeAnswer(int ok, int* triangles) {
    // Cleared first, so a failed call (ok 0) leaves the buffer empty and returns null with a count
    // of 0. Each list entry appends its three corners.
    g_triangleBuffer.clear();
    for (const ox_TRIANGLE* t = ok ? OxTriangleList() : nullptr; t; t = t->next)
        g_triangleBuffer.insert(g_triangleBuffer.end(), {t->corner[0], t->corner[1], t->corner[2]});
    const int count = static_cast<int>(g_triangleBuffer.size() / 3);
    if (triangles)
        *triangles = count;
    return count ? g_triangleBuffer.data() : nullptr;
}

}  // namespace

int* OxApiTriangulatePolygon(const ox_VECTOR* points, int pointCount, const int* index, const int* sizes,
                             int contours, int flags, int* triangles) {
    // One lock covers both the engine call and the copy into the shared buffer, so calls from
    // different threads cannot mix their answers.
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    int ok = 0;
    // Null arrays or a contour count below 1 skip the engine and report failure.
    if (points && index && sizes && contours > 0)
        ok = TriangulatePolygon(points, pointCount, index, sizes, contours, flags);
    return TakeAnswer(ok, triangles);
}

int* OxApiTriangulatePolygons(const ox_VECTOR* points, const int* sizes, int contours, int* triangles) {
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    // The sum is 64-bit, so adding many large contour sizes cannot overflow it. A null points or
    // sizes skips the loop and leaves total at 0.
    int64_t total = 0;
    for (int i = 0; points && sizes && i < contours; ++i) {
        // A negative size fails at once, before any point is read.
        if (sizes[i] < 0)
            return TakeAnswer(0, triangles);
        total += sizes[i];
    }
    std::vector<double> flat;
    flat.reserve(static_cast<size_t>(2 * total));
    // Only x and y are copied, as doubles: sizes {4, 3} give a total of 7, and flat holds 14
    // doubles read from points[0] to points[6].
    for (int64_t i = 0; i < total; ++i) {
        flat.push_back(points[i].x);
        flat.push_back(points[i].y);
    }
    // A total of 0, from no contours, null input or all sizes zero, skips the engine and fails.
    const int ok = total > 0 ? TriangulatePolygons(flat.data(), sizes, contours) : 0;
    return TakeAnswer(ok, triangles);
}
