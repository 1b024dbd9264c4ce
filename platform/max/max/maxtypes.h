// Values of the scene interface: points, row-vector matrices, rotations, validity intervals,
// colours and tables.
#pragma once

#include "windows.h"

#include <cmath>
#include <vector>

using TimeValue = int;
using MtlID = unsigned short;

constexpr TimeValue TIME_NegInfinity = -0x7fffffff - 1;
constexpr TimeValue TIME_PosInfinity = 0x7fffffff;

class Point3 {
public:
    float x = 0, y = 0, z = 0;
    Point3() = default;
    Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
    Point3(double X, double Y, double Z) : x(float(X)), y(float(Y)), z(float(Z)) {}
    Point3(int X, int Y, int Z) : x(float(X)), y(float(Y)), z(float(Z)) {}
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
    bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
};

using UVVert = Point3;

/// A rotation as a unit quaternion (x, y, z, w).
class Quat {
public:
    float x = 0, y = 0, z = 0, w = 1;
    Quat() = default;
    Quat(float X, float Y, float Z, float W) : x(X), y(Y), z(Z), w(W) {}
};

/// A scaling along the axes of a rotation.
struct ScaleValue {
    Point3 s{1.0f, 1.0f, 1.0f};
    Quat q;
    ScaleValue() = default;
    explicit ScaleValue(const Point3& scale) : s(scale) {}
};

/// A 4x3 matrix for row vectors: p' = p * M; row 3 is the translation. A * B applies A, then B.
class Matrix3 {
public:
    Matrix3() { IdentityMatrix(); }
    explicit Matrix3(int) { IdentityMatrix(); }
    Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) : m_{r0, r1, r2, r3} {}
    void IdentityMatrix() { m_[0] = {1.0f, 0.0f, 0.0f}, m_[1] = {0.0f, 1.0f, 0.0f}, m_[2] = {0.0f, 0.0f, 1.0f}, m_[3] = {}; }
    Point3 GetRow(int i) const { return m_[i]; }
    void SetRow(int i, const Point3& p) { m_[i] = p; }
    Point3 GetTrans() const { return m_[3]; }
    void SetTrans(const Point3& p) { m_[3] = p; }
    /// A translation before what the matrix does.
    void PreTranslate(const Point3& p) { m_[3] = m_[3] + VectorTransform(p); }
    void Translate(const Point3& p) { m_[3] = m_[3] + p; }
    /// The direction p through the upper 3x3 part.
    Point3 VectorTransform(const Point3& p) const {
        return {p.x * m_[0].x + p.y * m_[1].x + p.z * m_[2].x, p.x * m_[0].y + p.y * m_[1].y + p.z * m_[2].y,
                p.x * m_[0].z + p.y * m_[1].z + p.z * m_[2].z};
    }
    Matrix3 operator*(const Matrix3& b) const {
        Matrix3 r;
        for (int i = 0; i < 3; ++i)
            r.m_[i] = b.VectorTransform(m_[i]);
        r.m_[3] = b.VectorTransform(m_[3]) + b.m_[3];
        return r;
    }
    Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }
    bool operator==(const Matrix3& o) const {
        return m_[0] == o.m_[0] && m_[1] == o.m_[1] && m_[2] == o.m_[2] && m_[3] == o.m_[3];
    }

private:
    Point3 m_[4];
};

inline Point3 operator*(const Point3& p, const Matrix3& m) {
    return m.VectorTransform(p) + m.GetTrans();
}

/// The rotation matrix of a unit quaternion.
inline Matrix3 RotationMatrix(const Quat& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return Matrix3({1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                   {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                   {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}, {});
}

inline Matrix3 ScaleMatrix(const Point3& s) {
    return Matrix3({s.x, 0.0f, 0.0f}, {0.0f, s.y, 0.0f}, {0.0f, 0.0f, s.z}, {});
}

/// A rotation before what m does.
inline void PreRotateMatrix(Matrix3& m, const Quat& q) {
    m = RotationMatrix(q) * m;
}

/// A scaling before what m does (along the scale value's axes).
inline void ApplyScaling(Matrix3& m, const ScaleValue& v) {
    const Matrix3 axes = RotationMatrix(v.q);
    const Quat inverse(-v.q.x, -v.q.y, -v.q.z, v.q.w);
    m = RotationMatrix(inverse) * ScaleMatrix(v.s) * axes * m;
}

/// A closed range of times; empty when start > end.
class Interval {
public:
    Interval() : start_(1), end_(0) {}
    Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
    TimeValue Start() const { return start_; }
    TimeValue End() const { return end_; }
    bool Empty() const { return start_ > end_; }
    bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
    bool operator==(const Interval& o) const { return start_ == o.start_ && end_ == o.end_; }

private:
    TimeValue start_, end_;
};

inline const Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
/// The empty interval: valid at no time.
inline const Interval NEVER(TIME_PosInfinity, TIME_NegInfinity);

class Color {
public:
    float r = 0, g = 0, b = 0;
    Color() = default;
    Color(float R, float G, float B) : r(R), g(G), b(B) {}
    Color(double R, double G, double B) : r(float(R)), g(float(G)), b(float(B)) {}
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
};

/// A growable table.
template <class T>
class Tab {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    void SetCount(int n) { items_.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
    void ZeroCount() { items_.clear(); }
    void Resize(int n) { items_.reserve(n < 0 ? 0 : static_cast<size_t>(n)); }
    int Append(int n, const T* items, int = 0) {
        items_.insert(items_.end(), items, items + n);
        return Count() - n;
    }
    T& operator[](int i) { return items_[static_cast<size_t>(i)]; }
    const T& operator[](int i) const { return items_[static_cast<size_t>(i)]; }
    T* Addr(int i) { return items_.data() + i; }

private:
    std::vector<T> items_;
};
