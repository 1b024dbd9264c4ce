// The NURBS surface service: an object a plug-in lends under the name "NURBS"
// (OX_API::CreateExtension). A reader gives it a material and the surfaces of one surface mesh and
// takes back the scene node it builds.
#pragma once

#include <cstddef>
#include <cstdint>

class MATERIAL3D;
class ox_NODE;
class ox_SCENE;

/// How finely the object tessellates. tolerance is the grid step in knot spans (0.5: two
/// segments per span); the service clamps it to [1/64, 1]. The flags and fields are kept for
/// the caller and not read by the tessellation.
struct ox_NURBSPARAMS {
    double tolerance;
    int32_t flags[2];
    int32_t fields[2];
};
static_assert(sizeof(ox_NURBSPARAMS) == 24 && offsetof(ox_NURBSPARAMS, flags) == 8);

class ox_NURBS {
public:
    /// The object's parameter block, which the caller fills before Begin.
    virtual ox_NURBSPARAMS* Params() = 0;
    /// The material of the node CreateNode makes (null: none).
    virtual int SetMaterial(MATERIAL3D* material) = 0;
    /// Drops the surfaces added so far.
    virtual int Begin() = 0;
    /// One rational surface: knots of the second direction (countV), of the first (countU),
    /// control points (x, y, z, w) of pointSize doubles (at least 4; w is the weight of the
    /// Euclidean point x, y, z), the first direction along a row, rows rowStride doubles apart,
    /// orders (degree + 1) of both directions, flags 0. The rows hold rowStride / pointSize points;
    /// countU must be those plus orderU, and the caller provides countV - orderV rows. The surface
    /// is copied; 1 when accepted, 0 when refused (with a warning).
    virtual int AddSurface(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride,
                           int pointSize, const double* points, int orderU, int orderV, int flags) = 0;
    virtual int End() = 0;
    /// A new mesh node of the scene holding every accepted surface; null when there is none.
    virtual ox_NODE* CreateNode(ox_SCENE* scene) = 0;
    /// Frees the object.
    virtual void Destroy() = 0;

protected:
    ~ox_NURBS() = default;
};
