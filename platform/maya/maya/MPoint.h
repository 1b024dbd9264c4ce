// Homogeneous point in 3D, doubles.
#pragma once

#include "maya/MVector.h"

class MMatrix;
class MFloatPoint;

class MPoint {
public:
    MPoint() = default;
    MPoint(double x_, double y_, double z_ = 0.0, double w_ = 1.0) : x(x_), y(y_), z(z_), w(w_) {}
    MPoint(const MFloatPoint& p);

    MPoint operator+(const MVector& v) const { return {x + v.x, y + v.y, z + v.z, w}; }
    MPoint operator-(const MVector& v) const { return {x - v.x, y - v.y, z - v.z, w}; }
    MVector operator-(const MPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
    bool operator==(const MPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    double distanceTo(const MPoint& o) const { return (*this - o).length(); }
    bool isEquivalent(const MPoint& o, double tolerance = 1.0e-10) const {
        return distanceTo(o) <= tolerance;
    }
    /// Divides x, y and z by w (w becomes 1); a zero w leaves the point unchanged.
    MPoint& cartesianize();

    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

/// Row vector times matrix, all four components.
MPoint operator*(const MPoint& p, const MMatrix& m);
