// Direction in 3D, doubles.
#pragma once

#include <cmath>

class MMatrix;

class MVector {
public:
    MVector() = default;
    MVector(double x_, double y_, double z_ = 0.0) : x(x_), y(y_), z(z_) {}

    MVector operator+(const MVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    MVector operator-(const MVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    MVector operator-() const { return {-x, -y, -z}; }
    MVector operator*(double s) const { return {x * s, y * s, z * s}; }
    MVector operator/(double s) const { return {x / s, y / s, z / s}; }
    /// Dot product.
    double operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }
    /// Cross product.
    MVector operator^(const MVector& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    bool operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }
    double length() const { return std::sqrt(x * x + y * y + z * z); }
    /// Unit vector in the same direction; the zero vector stays zero.
    MVector normal() const {
        double l = length();
        return l > 0.0 ? *this / l : *this;
    }
    void normalize() { *this = normal(); }
    bool isEquivalent(const MVector& o, double tolerance = 1.0e-10) const {
        return (*this - o).length() <= tolerance;
    }

    double x = 0.0, y = 0.0, z = 0.0;
};

/// Row vector times matrix, rotation and scale only (the translation row is not applied).
MVector operator*(const MVector& v, const MMatrix& m);
