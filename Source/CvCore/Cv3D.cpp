/*
 * Float 3-vectors and 3x3 row matrices whose arithmetic runs in double and is rounded to float
 * only when stored through SetDoubles or SetElement. Matrices act on column vectors: Transform
 * dots each row with the vector, and Solve applies the inverse built from the adjugate. FromEuler
 * composes three axis rotations with Multiply, and CvSlerpDirections blends two directions along
 * their arc. Out-of-range indices read as 0, and writes to them return 0.
 */
#include "Cv3D.h"

#include <cmath>

CvVector3& CvVector3::SetDoubles(double vx, double vy, double vz) {
    x = static_cast<float>(vx);
    y = static_cast<float>(vy);
    z = static_cast<float>(vz);
    return *this;
}

// Each component is summed in double, so the only rounding is the single narrowing to float in
// SetDoubles.
CvVector3 CvVector3::Sum(const CvVector3& a, const CvVector3& b) {
    return CvVector3().SetDoubles(double(a.x) + b.x, double(a.y) + b.y, double(a.z) + b.z);
}

CvVector3 CvVector3::Difference(const CvVector3& a, const CvVector3& b) {
    return CvVector3().SetDoubles(double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z);
}

// Compares floats exactly: 0.0 equals -0.0, and a NaN component makes the vectors unequal.
int CvVector3::Equals(const CvVector3& other) const {
    return x == other.x && y == other.y && z == other.z ? 1 : 0;
}

CvVector3 CvVector3::Cross(const CvVector3& a, const CvVector3& b) {
    return CvVector3().SetDoubles(double(a.y) * b.z - double(a.z) * b.y,
                                  double(a.z) * b.x - double(a.x) * b.z,
                                  double(a.x) * b.y - double(a.y) * b.x);
}

// Swapping the operands negates the result: Cross of x and y is z, and CrossSwapped of x and y is
// -z.
CvVector3 CvVector3::CrossSwapped(const CvVector3& a, const CvVector3& b) {
    return Cross(b, a);
}

double CvVector3::LengthSquared() const {
    return double(x) * x + double(y) * y + double(z) * z;
}

double CvVector3::Length() const {
    return std::sqrt(LengthSquared());
}

CvVector3 CvVector3::Normalized() const {
    const double inv = 1.0 / Length();
    return CvVector3().SetDoubles(x * inv, y * inv, z * inv);
}

// Indices other than 0, 1 and 2 read as 0.0.
double CvVector3::Component(int index) const {
    switch (index) {
    case 0: return x;
    case 1: return y;
    case 2: return z;
    }
    return 0.0;
}

// An index outside 0 to 2 changes nothing and returns 0.
int CvVector3::SetComponent(int index, double value) {
    const float f = static_cast<float>(value);
    switch (index) {
    case 0: x = f; return 1;
    case 1: y = f; return 1;
    case 2: z = f; return 1;
    }
    return 0;
}

static bool InRange3(int i) {
    return i >= 0 && i < 3;
}

CvMatrix3::CvMatrix3() {
    Identity();
}

void CvMatrix3::Identity() {
    row[0] = CvVector3(1.0f, 0.0f, 0.0f);
    row[1] = CvVector3(0.0f, 1.0f, 0.0f);
    row[2] = CvVector3(0.0f, 0.0f, 1.0f);
}

void CvMatrix3::Copy(const CvMatrix3& other) {
    *this = other;
}

float CvMatrix3::Element(int r, int c) const {
    // Only the row is checked here; a bad column reaches Component, which returns 0.0.
    if (!InRange3(r))
        return 0.0f;
    return static_cast<float>(row[r].Component(c));
}

int CvMatrix3::SetElement(int r, int c, double value) {
    if (!InRange3(r) || !InRange3(c))
        return 0;
    return row[r].SetComponent(c, value);
}

// Element access in double for the arithmetic below; indices are always in range there.
static double E(const CvMatrix3& m, int r, int c) {
    return m.Element(r, c);
}

CvMatrix3 CvMatrix3::Multiply(const CvMatrix3& a, const CvMatrix3& b) {
    // out starts as the identity, but the loops overwrite all nine elements, each a three-term dot
    // product rounded once to float.
    CvMatrix3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.SetElement(r, c, E(a, r, 0) * E(b, 0, c) + E(a, r, 1) * E(b, 1, c) + E(a, r, 2) * E(b, 2, c));
    return out;
}

static double Dot(const CvVector3& a, const CvVector3& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

CvVector3 CvMatrix3::Transform(const CvMatrix3& m, const CvVector3& v) {
    return CvVector3().SetDoubles(Dot(m.row[0], v), Dot(m.row[1], v), Dot(m.row[2], v));
}

double CvMatrix3::Determinant() const {
    const CvMatrix3& m = *this;
    // Uses cofactor expansion along the first row; the identity gives 1.
    return E(m, 0, 0) * (E(m, 1, 1) * E(m, 2, 2) - E(m, 1, 2) * E(m, 2, 1)) -
           E(m, 0, 1) * (E(m, 1, 0) * E(m, 2, 2) - E(m, 1, 2) * E(m, 2, 0)) +
           E(m, 0, 2) * (E(m, 1, 0) * E(m, 2, 1) - E(m, 1, 1) * E(m, 2, 0));
}

// Adjugate (transposed cofactor matrix) times the reciprocal of the determinant, rounded to float
// as the stored reciprocal would be.
static CvMatrix3 InverseOf(const CvMatrix3& m) {
    const double inv = static_cast<float>(1.0 / m.Determinant());
    CvMatrix3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Cofactor of element (c, r): the minor without row c and column r, signed.
            const int r0 = c == 0 ? 1 : 0, r1 = c == 2 ? 1 : 2;
            const int c0 = r == 0 ? 1 : 0, c1 = r == 2 ? 1 : 2;
            double minor = E(m, r0, c0) * E(m, r1, c1) - E(m, r0, c1) * E(m, r1, c0);
            if ((r + c) % 2 != 0)
                minor = -minor;
            out.SetElement(r, c, minor * inv);
        }
    }
    return out;
}

// Always returns 1, and *out ends up holding the adjugate-based inverse.
int CvMatrix3::Inverse(CvMatrix3* out) const {
    const CvMatrix3 inverse = InverseOf(*this);
    out->Identity();
    *out = inverse;
    return 1;
}

// Solves m x = b as x = inverse(m) b, with the inverse rounded to float before the product.
CvVector3 CvMatrix3::Solve(const CvVector3& b, const CvMatrix3& m) {
    return Transform(InverseOf(m), b);
}

int CvMatrix3::Transposed(CvMatrix3* out) const {
    // Building into a temporary first lets out point at this matrix itself.
    CvMatrix3 t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.SetElement(r, c, E(*this, c, r));
    *out = t;
    return 1;
}

CvMatrix3 CvMatrix3::FromEuler(double a1, double a2, double a3) {
    const double c1 = std::cos(a1), s1 = std::sin(a1);
    const double c2 = std::cos(a2), s2 = std::sin(a2);
    const double c3 = std::cos(a3), s3 = std::sin(a3);
    // Each matrix starts as the identity, so only the rows set below differ: r1 turns about x, r2
    // about y and r3 about z.
    CvMatrix3 r1, r2, r3;
    r1.row[1].SetDoubles(0.0, c1, -s1);
    r1.row[2].SetDoubles(0.0, s1, c1);
    r2.row[0].SetDoubles(c2, 0.0, -s2);
    r2.row[2].SetDoubles(s2, 0.0, c2);
    r3.row[0].SetDoubles(c3, -s3, 0.0);
    r3.row[1].SetDoubles(s3, c3, 0.0);
    // With column vectors the rightmost factor acts first, so a vector is turned by r1, then r3,
    // then r2.
    return Multiply(Multiply(r2, r3), r1);
}

CvVector3 CvSlerpDirections(const CvVector3& p, double a, const CvVector3& q, double b) {
    const double lp = p.Length();
    const double lq = q.Length();
    // A zero-length input has no direction, so the other input's direction is returned.
    if (lp == 0.0)
        return q.Normalized();
    if (lq == 0.0)
        return p.Normalized();
    // The weights are scaled to sum to 1: a = 3 and b = 1 give 0.75 and 0.25.
    double wa = a / (a + b);
    double wb = b / (a + b);
    const double d = Dot(p, q);
    const double t = lp * lq;
    // d / t is the cosine of the angle between p and q, so both thresholds compare cosines.
    if (d >= 0.999 * t) {
        // Nearly parallel: a plain weighted sum is accurate enough.
    } else if (d < -0.9999 * t) {
        // Nearly opposite: no arc to follow, keep p's direction.
        wa = 1.0;
        wb = 0.0;
    } else {
        const double c = d / t;
        // atan2 of the sine and cosine gives the same angle as acos(c), in [0, π].
        const double theta = std::atan2(std::sqrt((1.0 + c) * (1.0 - c)), c);
        const double s = std::sqrt(1.0 - c * c);
        // These are the spherical weights sin(w θ) / sin θ. For p = (1,0,0), q = (0,1,0) and a = b
        // = 1: c = 0, θ = π/2, s = 1, each weight is sin(π/4) ≈ 0.7071, and the result is (0.7071,
        // 0.7071, 0).
        wa = std::sin(wa * theta) / s;
        wb = std::sin(wb * theta) / s;
    }
    // Dividing by the lengths blends unit directions, so unequal lengths do not bias the result;
    // the sum is not renormalised.
    const double fp = wa / lp, fq = wb / lq;
    return CvVector3().SetDoubles(fp * p.x + fq * q.x, fp * p.y + fq * q.y, fp * p.z + fq * q.z);
}

// Each short is sign-extended, multiplied and summed modulo 2^32: p0 = 1 with the rest 0 gives
// 15791, and p0 = -1 gives -15791.
int32_t CvHashSixShorts(int16_t p0, int16_t p1, int16_t p2, int16_t p3, int16_t p4, int16_t p5) {
    // Unsigned arithmetic wraps by definition; the result is reinterpreted as signed.
    const uint32_t h = uint32_t(int32_t(p0)) * 15791u + uint32_t(int32_t(p1)) * 6959u +
                       uint32_t(int32_t(p2)) * 12451u + uint32_t(int32_t(p3)) * 7247u +
                       uint32_t(int32_t(p4)) * 8537u + uint32_t(int32_t(p5)) * 14759u;
    return static_cast<int32_t>(h);
}
