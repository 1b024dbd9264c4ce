// Homogeneous point in 3D, floats.
#pragma once

class MPoint;

class MFloatPoint {
public:
    MFloatPoint() = default;
    MFloatPoint(float x_, float y_, float z_ = 0.0f, float w_ = 1.0f) : x(x_), y(y_), z(z_), w(w_) {}
    MFloatPoint(const MPoint& p);

    // Compares all four floats exactly, w included, so (1,2,3,1) and (2,4,6,2) differ though both
    // name one point.
    bool operator==(const MFloatPoint& o) const {
        return x == o.x && y == o.y && z == o.z && w == o.w;
    }

    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};
