// Three-float vectors and 3x3 float matrices of the host-bridge code base, plus the two small
// helpers the mesh code builds on (direction blending and the six-short position hash).
// Values are stored as 32-bit floats; arithmetic runs in double and is rounded when stored.
#pragma once

#include <cstdint>

struct CvVector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    CvVector3() = default;
    CvVector3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

    /// Stores the three doubles as floats; returns the vector.
    CvVector3& SetDoubles(double vx, double vy, double vz);

    /// a + b and a - b, component-wise.
    static CvVector3 Sum(const CvVector3& a, const CvVector3& b);
    static CvVector3 Difference(const CvVector3& a, const CvVector3& b);
    /// 1 when all three components are exactly equal, else 0.
    int Equals(const CvVector3& other) const;
    /// a x b.
    static CvVector3 Cross(const CvVector3& a, const CvVector3& b);
    /// b x a, the negation of Cross. The polygon normal is CrossSwapped(p2 - p1, p1 - p0), normalised.
    static CvVector3 CrossSwapped(const CvVector3& a, const CvVector3& b);
    double Length() const;
    double LengthSquared() const;
    /// The vector times 1 / length; a zero vector gives non-finite components.
    CvVector3 Normalized() const;
    /// x, y or z for 0, 1, 2; 0.0 for any other index.
    double Component(int index) const;
    /// Stores into x, y or z for 0, 1, 2 and returns 1; any other index returns 0 and changes nothing.
    int SetComponent(int index, double value);
};
static_assert(sizeof(CvVector3) == 12);

/// Row-major 3x3 matrix acting on column vectors (M x v); element (r, c) is float r * 3 + c.
struct CvMatrix3 {
    CvVector3 row[3];

    /// The identity.
    CvMatrix3();

    /// Resets to the identity.
    void Identity();
    /// Copies the nine floats of other.
    void Copy(const CvMatrix3& other);
    /// Element (r, c); 0.0 when r or c lies outside 0..2.
    float Element(int r, int c) const;
    /// Stores element (r, c) and returns 1; returns 0 and changes nothing when r or c lies outside 0..2.
    int SetElement(int r, int c, double value);

    /// A x B.
    static CvMatrix3 Multiply(const CvMatrix3& a, const CvMatrix3& b);
    /// M x v (each row dotted with v).
    static CvVector3 Transform(const CvMatrix3& m, const CvVector3& v);
    /// The determinant, expanded along the first row.
    double Determinant() const;
    /// Writes adjugate x (1 / determinant) into out (reciprocal rounded to float); a singular matrix
    /// gives non-finite values. out may be this matrix. Returns 1.
    int Inverse(CvMatrix3* out) const;
    /// x with M x = b, the inverse's rows dotted with b; non-finite for a singular M.
    static CvVector3 Solve(const CvVector3& b, const CvMatrix3& m);
    /// Writes the transpose into out (which may be this matrix). Returns 1.
    int Transposed(CvMatrix3* out) const;
    /// Rotation R2 x R3 x R1 of the angles a1 (about x), a2 (about y, sine positive below the
    /// diagonal) and a3 (about z), in radians.
    static CvMatrix3 FromEuler(double a1, double a2, double a3);
};
static_assert(sizeof(CvMatrix3) == 36);

/// Six scale-and-offset floats; a new record holds {1, 1, 1, 0, 0, 0}. Users give them meaning.
struct CvScaleOffset3D {
    float v[6] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(CvScaleOffset3D) == 24);

/// Blends the directions p and q with the weights a and b along the arc between them (see the .cpp).
/// A zero-length p gives q normalised and vice versa. The result is not renormalised.
CvVector3 CvSlerpDirections(const CvVector3& p, double a, const CvVector3& q, double b);

/// p0*15791 + p1*6959 + p2*12451 + p3*7247 + p4*8537 + p5*14759 in wrapping 32-bit arithmetic.
int32_t CvHashSixShorts(int16_t p0, int16_t p1, int16_t p2, int16_t p3, int16_t p4, int16_t p5);
