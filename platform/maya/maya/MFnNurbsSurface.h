// NURBS surfaces: the rational B-spline itself, its per-patch UVs and tessellation.
#pragma once

#include "maya/MFnDagNode.h"
#include "maya/MPoint.h"
#include "maya/MTesselationParams.h"
#include "maya/MTypes.h"

class MIntArray;

class MFnNurbsSurface : public MFnDagNode {
public:
    enum Form { kInvalid = 0, kOpen = 1, kClosed = 2, kPeriodic = 3 };

    MFnNurbsSurface() = default;
    MFnNurbsSurface(const MObject& surface, MStatus* status = nullptr);
    MFnNurbsSurface(const MDagPath& surface, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kNurbsSurface; }

    int numCVsInU(MStatus* status = nullptr) const;
    int numCVsInV(MStatus* status = nullptr) const;
    int degreeU(MStatus* status = nullptr) const;
    int degreeV(MStatus* status = nullptr) const;
    Form formInU(MStatus* status = nullptr) const;
    Form formInV(MStatus* status = nullptr) const;
    /// Spans are the knot intervals of non-zero length; a patch is one span in u by one in v.
    int numSpansInU(MStatus* status = nullptr) const;
    int numSpansInV(MStatus* status = nullptr) const;
    int numPatchesInU(MStatus* status = nullptr) const;
    int numPatchesInV(MStatus* status = nullptr) const;
    int numPatches(MStatus* status = nullptr) const;
    MStatus getKnotDomain(double& startU, double& endU, double& startV, double& endV) const;
    MStatus getCV(int indexU, int indexV, MPoint& cv, MSpace::Space space = MSpace::kObject) const;
    /// Evaluates the surface (a parameter outside the domain fails).
    MStatus getPointAtParam(double u, double v, MPoint& point, MSpace::Space space = MSpace::kObject) const;

    /// Tessellates the surface into a new mesh in the surface's own coordinates. Without a
    /// parent the mesh goes under a new transform at the world, which is returned; with a
    /// transform as parent the mesh goes under it and is returned. The mesh's UV set "map1"
    /// holds the surface's patch UVs where they are assigned, else the normalised parameters.
    MObject tesselate(const MTesselationParams& params = MTesselationParams(),
                      const MObject& parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);

    // Per-patch UVs: patch p = row * numPatchesInU + column, rows along v.
    MStatus clearUVs();
    int numUVs(MStatus* status = nullptr) const;
    /// Sets one UV; an index at or past the end grows the UV list.
    MStatus setUV(int uvId, double u, double v);
    MStatus getUV(int uvId, double& u, double& v) const;
    /// One count per patch (4, or 0 for an unmapped patch) and the UV indices of the mapped
    /// patches' corners, in the order (u0, v0), (u1, v0), (u1, v1), (u0, v1). Fails, changing
    /// nothing, when they do not fit.
    MStatus assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds);
    MStatus getPatchUVid(int patchId, int cornerIndex, int& uvId) const;

protected:
    bool accepts(const MObject& object) const override;
};
