/*
 * Turns a point's position into texture coordinates for LWOB projections, and repairs seams
 * afterwards. Each projection subtracts a centre, picks its axis from the flag bits and scales by
 * the texture size. It then adds the resulting (u, v) to the shared pair array and answers the
 * pair's index there, or -1 when no array is given. The angle helpers give the longitude for the
 * cylindrical and spherical maps, and LwobWrapScale turns such an angle into turns. FixFaceWrap
 * runs later on a face whose corners already index the mesh's coordinates, and it rewrites only
 * the corners it moves.
 */
#include "lwo_projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ox_mesh.h"
#include "ox_objects.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInverseTurn = 0.15915494309189535;  // 1 / 2pi
constexpr double kInversePi = 0.3183098861837907;
// This bounds the stack arrays in FixFaceWrap, and with them the faces it handles.
constexpr int kMaxWrapCorners = 512;

int AddPair(ox_ARRAY2D* pairs, double u, double v) {
    const float pair[2] = {static_cast<float>(u), static_cast<float>(v)};
    // The answer stays -1 when there is no pair array.
    int id = -1;
    if (pairs)
        pairs->Add(pair, &id);
    return id;
}

// d / size with a size of 0 taken as 1.
double Scaled(double d, float size) { return d / (size != 0.0f ? size : 1.0f); }

// The last axis bit set in the order X, Y, Z; 0 when none.
int LastAxis(int flags) {
    // The bits are checked from Z down so that Z wins; example: flags 3 (X and Y) give Y.
    if (flags & kLwobAxisZ)
        return kLwobAxisZ;
    if (flags & kLwobAxisY)
        return kLwobAxisY;
    return flags & kLwobAxisX;
}

}  // namespace

// Built from atan of |b|/|a| and the two signs. Example: a = -1, b = -1 gives pi + pi/4 = 5pi/4,
// while a = 1, b = -1 gives -pi/4; (0, 0) gives 0.
double AngleOf(double a, double b) {
    if (a == 0)
        return b > 0 ? kPi / 2 : b < 0 ? -kPi / 2 : 0.0;
    const double t = std::atan(std::fabs(b) / std::fabs(a));
    if (b > 0)
        return a > 0 ? t : kPi - t;
    return a > 0 ? -t : kPi + t;
}

// Differs from AngleOf only below the a axis: a = 1, b = -1 gives 2pi - pi/4 = 7pi/4 instead of
// -pi/4.
double AngleOf360(double a, double b) {
    if (a == 0)
        return b > 0 ? kPi / 2 : b < 0 ? 3 * kPi / 2 : 0.0;
    const double t = std::atan(std::fabs(b) / std::fabs(a));
    if (b > 0)
        return a > 0 ? t : kPi - t;
    return a > 0 ? 2 * kPi - t : kPi + t;
}

// Example: (1, 1, 0.5) has no strictly largest component and answers 0.
int DominantAxis(const float* v) {
    const float x = std::fabs(v[0]), y = std::fabs(v[1]), z = std::fabs(v[2]);
    if (x > y && x > z)
        return 0;
    if (y > x && y > z)
        return 1;
    if (z > x && z > y)
        return 2;
    return 0;
}

double LwobWrapScale(double angle, const LwobTexture* texture) {
    // Example: an angle of pi gives 0.5, and with parameter 0 set to 2 it gives 1.0.
    double scaled = angle * kInverseTurn;
    if (texture && texture->parameters[0] != 0)
        scaled *= texture->parameters[0];
    return scaled;
}

int LwobPlanarUV(int flags, float x, float y, float z, const LwobTexture* t, ox_ARRAY2D* pairs) {
    // Offsets are in units of the texture size, so the centre maps to 0.5; v is flipped. Example:
    // size 2, centre 0 and y = 1 give qy 0.5 and v 0.
    const double qx = Scaled(x - t->centre[0], t->size[0]);
    const double qy = Scaled(y - t->centre[1], t->size[1]);
    const double qz = Scaled(z - t->centre[2], t->size[2]);
    switch (LastAxis(flags)) {
    case kLwobAxisX: return AddPair(pairs, qz + 0.5, 1 - (qy + 0.5));
    case kLwobAxisY: return AddPair(pairs, qx + 0.5, 1 - (qz + 0.5));
    case kLwobAxisZ: return AddPair(pairs, qx + 0.5, 1 - (qy + 0.5));
    default: return AddPair(pairs, 0, 0);
    }
}

int LwobCylindricalUV(int flags, float x, float y, float z, const LwobTexture* t, ox_ARRAY2D* pairs) {
    const double dx = x - t->centre[0], dy = y - t->centre[1], dz = z - t->centre[2];
    // Into [0, 2pi) and turned so that the seam lies where LightWave puts it.
    auto wrapped = [](double a) {
        if (a < 0)
            a += 2 * kPi;
        if (a > 3 * kPi / 2)
            a -= 3 * kPi / 2;
        return a;
    };
    switch (LastAxis(flags)) {
    case kLwobAxisX: {
        const double a = wrapped(AngleOf(dy, dz));
        // u runs backwards over the turn; v is the offset along the axis in size units, as in the
        // planar map.
        return AddPair(pairs, 1 - LwobWrapScale(a, t), 1 - (Scaled(dx, t->size[0]) + 0.5));
    }
    case kLwobAxisY: {
        const double a = dz == 0 && dx == 0 ? 0.0 : wrapped(AngleOf(dz, dx));
        return AddPair(pairs, 1 - LwobWrapScale(a, t), 1 - (Scaled(dy, t->size[1]) + 0.5));
    }
    case kLwobAxisZ: {
        // The Z case only wraps negative angles and then adds a quarter turn, so its angle before
        // scaling lies in [pi/2, 5pi/2).
        double a = AngleOf(dx, dy);
        if (a < 0)
            a += 2 * kPi;
        a += kPi / 2;
        return AddPair(pairs, 1 - LwobWrapScale(a, t), 1 - (Scaled(dz, t->size[2]) + 0.5));
    }
    default: return AddPair(pairs, 0, 0);
    }
}

int LwobSphericalUV(int flags, float x, float y, float z, const LwobTexture* t, ox_ARRAY2D* pairs,
                    const float* centre) {
    const double dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
    double a = dx, b = dy, c = dz;
    // X wins over Y; with neither bit the (dx, dy, dz) layout stays. c is the offset along the
    // axis, and (a, b) is the plane around it.
    if (flags & kLwobAxisX) {
        a = dy;
        b = dz;
        c = dx;
    } else if (flags & kLwobAxisY) {
        a = dx;
        b = dz;
        c = dy;
    }
    double lon = AngleOf360(a, b) - kPi / 2;
    if (t->parameters[0] != 0)
        lon *= t->parameters[0];
    // The distance from the axis is never negative, so off the axis lat lies in [0, pi], and lat
    // times 1/pi lies in [0, 1].
    double lat = AngleOf360(c, std::sqrt(a * a + b * b));
    if (t->parameters[1] != 0)
        lat *= t->parameters[1];
    return AddPair(pairs, lon * kInverseTurn, lat * kInversePi);
}

int FacePointsInside(const ox_MESH* mesh, const int32_t* points, int count) {
    // A count of 0 answers 1.
    return std::all_of(points, points + count, [&](int32_t p) { return p >= 0 && p < mesh->vertexCount; }) ? 1 : 0;
}

void FixFaceWrap(ox_MESH* mesh, int32_t* indexes, int corners, ox_ARRAY2D* pairs, int wrapFlags) {
    // Bad input, or a corner whose index lies outside the mesh's coordinates, leaves the face as
    // it was.
    if (!mesh || !indexes || !pairs || corners <= 0 || corners > kMaxWrapCorners || !mesh->texCoords)
        return;
    float u[kMaxWrapCorners], v[kMaxWrapCorners];
    bool marked[kMaxWrapCorners] = {};
    float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    for (int j = 0; j < corners; ++j) {
        const int index = indexes[j];
        if (index < 0 || index >= mesh->texCoordCount)
            return;
        u[j] = mesh->texCoords[2 * index];
        v[j] = mesh->texCoords[2 * index + 1];
        minU = std::min(minU, u[j]);
        maxU = std::max(maxU, u[j]);
        minV = std::min(minV, v[j]);
        maxV = std::max(maxV, v[j]);
    }
    // Example with bit 0 set: u values 0.05, 0.95 and 0.9 span 0.9, the shift is ceil(0.9) = 1,
    // and the 0.05 corner, being below minU + 0.5, becomes 1.05, next to the others.
    if (maxU - minU > 0.8f && (wrapFlags & 1)) {
        const float shift = std::ceil(maxU - minU);
        for (int j = 0; j < corners; ++j)
            if (u[j] < minU + 0.5f) {
                u[j] += shift;
                marked[j] = true;
            }
    }
    if (maxV - minV > 0.8f && (wrapFlags & 2)) {
        const float shift = std::ceil(maxV - minV);
        for (int j = 0; j < corners; ++j)
            if (v[j] < 0.5f) {
                v[j] += shift;
                marked[j] = true;
            }
    }
    // Moved corners get newly added pairs, so the pair a corner used before stays as it was for
    // any other face that indexes it.
    for (int j = 0; j < corners; ++j)
        if (marked[j])
            indexes[j] = AddPair(pairs, u[j], v[j]);
}
