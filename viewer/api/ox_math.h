// Geometry records handed to and from format plug-ins, and their operations. Matrices are doubles
// in the row-vector convention: a point is a row vector multiplied on the left, row 3 holds the
// translation.
#pragma once

#include <cstddef>
#include <cstdint>

struct ox_VECTOR {
    float x, y, z;

    ox_VECTOR& Set(float nx, float ny, float nz) {
        x = nx;
        y = ny;
        z = nz;
        return *this;
    }
    /// sqrt of the sum of squares, the sum rounded to float first.
    [[nodiscard]] float Length() const;
    /// Unit length; a zero vector becomes (0, 0, 1); a vector whose squared length is exactly 1 is
    /// left as it is.
    void Normalize();
};
static_assert(sizeof(ox_VECTOR) == 12);

/// out = a × b; returns out.
ox_VECTOR* OxVectorCross(ox_VECTOR* out, const ox_VECTOR* a, const ox_VECTOR* b);
/// Angle of (x, y) in radians, in (-pi/2, 3pi/2].
double AngleOfVector(double x, double y);

struct ox_QUAT;
struct ox_AXISROTATION;

struct ox_MATRIX {
    double m[4][4];

    ox_MATRIX& SetIdentity();
    ox_MATRIX& SetScale(const ox_VECTOR& v);
    void SetTranslation(const ox_VECTOR& v);
    void GetTranslation(ox_VECTOR* v) const;
    void Translate(const ox_VECTOR& v);
    void Copy(const ox_MATRIX& src) { *this = src; }
    /// out = a × b; out must differ from a and b.
    static void Multiply(ox_MATRIX* out, const ox_MATRIX& a, const ox_MATRIX& b);
    /// this = this × b.
    void PostMultiply(const ox_MATRIX& b);
    /// this = this × SetScale(v).
    void PostScale(const ox_VECTOR& v);
    /// (p, 1) × M, columns 0-2 (no division by w).
    void TransformPoint(ox_VECTOR* out, const ox_VECTOR& p) const;
    /// (v, 0) × M, columns 0-2.
    void TransformVector(ox_VECTOR* out, const ox_VECTOR& v) const;
    /// out[c] = sum over k of in[k] M[k][c].
    static void TransformVector4(const double in[4], const ox_MATRIX& m, double out[4]);
    void Transpose(ox_MATRIX* out) const;
    [[nodiscard]] double Determinant() const;
    ox_MATRIX& SetRotationX(double a);
    ox_MATRIX& SetRotationY(double a);
    ox_MATRIX& SetRotationZ(double a);
    /// this = this × RotationX(v.x) × RotationY(v.y) × RotationZ(v.z).
    void RotateXYZ(const ox_VECTOR& v);
    ox_MATRIX& FromQuat(const ox_QUAT& q);
    /// Rotation by r.angle about r.axis through r.point (right-hand rule); a zero axis is Z.
    ox_MATRIX& SetAxisRotation(const ox_AXISROTATION& r);
    /// dst = inverse of the affine src (column 3 ignored); a singular src gives the identity.
    static void InvertAffine(ox_MATRIX* dst, const ox_MATRIX& src);
    [[nodiscard]] int Equals(const ox_MATRIX& o) const;
    [[nodiscard]] int EqualsEps(const ox_MATRIX& o, double eps) const;
    [[nodiscard]] int IsIdentityEps(double eps) const;
    [[nodiscard]] int IsIdentity() const { return IsIdentityEps(1e-20); }
    /// Splits the matrix into translation, rotation x, y, z (radians), scale, shears (xy, xz, yz)
    /// and perspective; each output may be null. 1, or 0 for a singular matrix (outputs untouched).
    int Decompose(ox_VECTOR* translation, ox_VECTOR* rotation, ox_VECTOR* scale, float shear[3],
                  float perspective[4]) const;
};
static_assert(sizeof(ox_MATRIX) == 128);

struct ox_QUAT {
    float x, y, z, w;

    /// Rotation part of m (with the rescale when m[3][3] is not 1).
    ox_QUAT& FromMatrix(const ox_MATRIX& m);
    /// FromMatrix of identity.RotateXYZ(v.x, -v.y, v.z): the Y angle enters negated.
    ox_QUAT& FromEulerXYZ(const ox_VECTOR& v);
    ox_QUAT& FromAxisAngle(const struct ox_AXISANGLE& aa);
    [[nodiscard]] float Length() const;
    /// Divides by the length unless it is 0.
    void Normalize();
    static void Scale(ox_QUAT* out, float x, float y, float z, float w, float f);
    /// Interpolation with extra spins; t in [0, 1]. Takes the shorter arc.
    static void Slerp(ox_QUAT* out, float t, const ox_QUAT& q1, const ox_QUAT& q2, int spins);
};
static_assert(sizeof(ox_QUAT) == 16);

/// Hamilton product a b.
void OxQuatMultiply(ox_QUAT* out, const ox_QUAT& a, const ox_QUAT& b);
/// a × conjugate(b), normalised.
void OxQuatDivide(ox_QUAT* out, const ox_QUAT& a, const ox_QUAT& b);

struct ox_AXISANGLE {
    float x, y, z;  // unit axis
    float angle;    // radians

    ox_AXISANGLE& FromQuat(const ox_QUAT& q);
    ox_AXISANGLE& FromMatrix(const ox_MATRIX& m);
    ox_AXISANGLE& FromEuler(const ox_VECTOR& v);
};
static_assert(sizeof(ox_AXISANGLE) == 16);

struct ox_AXISROTATION {
    float px, py, pz;  // a point on the axis
    float ax, ay, az;  // axis
    float angle;       // radians

    /// Copies r into out and writes the matrix of SetAxisRotation behind it.
    static void MakeMatrix(struct ox_AXISROTATION_M* out, const ox_AXISROTATION& r);
    /// Transforms count points (x, y, z floats) by r's matrix like ox_MATRIX::TransformPoint.
    static void TransformPoints(const struct ox_AXISROTATION_M& r, const float* in, float* out, size_t count);
};
static_assert(sizeof(ox_AXISROTATION) == 28);

/// The rotation followed directly by its matrix, as plug-ins receive it (156 bytes, so the matrix
/// is not 8-byte aligned and is kept as bytes).
struct ox_AXISROTATION_M {
    ox_AXISROTATION rotation;
    unsigned char matrix[sizeof(ox_MATRIX)];

    [[nodiscard]] ox_MATRIX Matrix() const;
};
static_assert(sizeof(ox_AXISROTATION_M) == 156);

/// Euler angles in any of the 24 axis orders. The order code: bit 0 frame (1 rotating axes), bit 1
/// repetition (1 first axis repeated), bit 2 parity (1 odd), bits 3-4 the inner axis (0 X, 1 Y, 2 Z).
struct ox_EULER {
    double x, y, z;  // radians
    double order;    // the order code as a double

    /// Angles of the rotation in m's stored elements for the order; the code is stored in out.
    static void FromMatrix(ox_EULER* out, const ox_MATRIX& m, int order);
    /// Angles of the rotation of quaternion (x, y, z, w) for the order.
    static void FromQuat(ox_EULER* out, double x, double y, double z, double w, int order);
};
static_assert(sizeof(ox_EULER) == 32);

/// The engine's own 15-bit pseudo-random numbers, 0 to 32767, whatever the C library's RAND_MAX;
/// one sequence for the process, safe to call from any thread.
int OxRandom15();
/// OxRandom15() / 32767: a value from 0 to 1, both included.
float OxRandom01();
/// Restarts the sequence.
void OxSeedRandom(uint32_t seed);
