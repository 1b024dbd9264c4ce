// Test helper: polygons whose corners turn as often one way as the other, so that the normals of
// their runs of three corners cancel.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "ox_math.h"

/// A quadrilateral in the plane z = 0 with one reflex corner, counter-clockwise seen from +z.
inline std::vector<ox_VECTOR> ReflexQuad() { return {{0, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0}, {0, 2, 0}}; }

/// A star of 2 × spikes corners in the plane z = 0, tips at radius 3 and notches at radius 1,
/// counter-clockwise seen from +z.
inline std::vector<ox_VECTOR> Star(int spikes) {
    std::vector<ox_VECTOR> p;
    for (int i = 0; i < 2 * spikes; ++i) {
        const double r = i % 2 ? 1 : 3, a = M_PI * i / spikes;
        p.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
    }
    return p;
}

/// A triangle of 22 corners in the plane z = 0, counter-clockwise seen from +z: apexes (-1, -1),
/// (1, -1) and (0, 1), its base drawn through 19 more points that bow by bow towards the top
/// apex (each a reflex corner) or, for a negative bow, away from it (each convex).
inline std::vector<ox_VECTOR> BowedTriangle(float bow) {
    std::vector<ox_VECTOR> p = {{-1, -1, 0}};
    for (int i = 1; i < 20; ++i)
        p.push_back({-1 + 2 * static_cast<float>(i) / 20, -1 + bow * static_cast<float>(std::sin(M_PI * i / 20)), 0});
    p.push_back({1, -1, 0});
    p.push_back({0, 1, 0});
    return p;
}

/// The polygon's Newell normal: twice its area along each axis.
inline std::array<double, 3> NewellNormal(const std::vector<ox_VECTOR>& p) {
    std::array<double, 3> n = {0, 0, 0};
    for (size_t i = 0; i < p.size(); ++i) {
        const ox_VECTOR& a = p[i];
        const ox_VECTOR& b = p[(i + 1) % p.size()];
        n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
        n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
        n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    return n;
}

/// Twice the area of a planar polygon (the length of its Newell normal).
inline double TwiceArea(const std::vector<ox_VECTOR>& p) {
    const std::array<double, 3> n = NewellNormal(p);
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}
