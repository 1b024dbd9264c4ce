// The NURBS surface service as the reader sees it: an object the engine hands out by the name
// "NURBS" (OX_API::CreateExtension). The reader gives it a material and the surfaces of one
// surface mesh, and takes back the scene node it builds. No part of this system provides it.
#pragma once

#include <cstdint>

class MATERIAL3D;
class ox_NODE;
class ox_SCENE;

/// How finely the object tessellates; the reader sets 0.5, 1, 1, 0, 0.
struct XsiNurbsParams {
    double tolerance;
    int32_t flags[2];
    int32_t fields[2];
};

class XsiNurbsObject {
public:
    virtual XsiNurbsParams* Params() = 0;
    virtual int SetMaterial(MATERIAL3D* material) = 0;
    virtual int Begin() = 0;
    /// One surface: knots of the second direction (countV), of the first (countU), control
    /// points of pointSize doubles in rows of rowStride doubles, orders (degree + 1) of both.
    virtual int AddSurface(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride,
                           int pointSize, const double* points, int orderU, int orderV, int flags) = 0;
    virtual int End() = 0;
    /// The scene node made of the surfaces; null when none could be made.
    virtual ox_NODE* CreateNode(ox_SCENE* scene) = 0;
    /// Frees the object.
    virtual void Destroy() = 0;

protected:
    ~XsiNurbsObject() = default;
};
