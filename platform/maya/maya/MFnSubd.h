// Subdivision surfaces: a polygon base mesh refined by Catmull-Clark subdivision, with UVs per
// base face. Only level 0 (base face) ids are offered.
#pragma once

#include "maya/MFnDagNode.h"
#include "maya/MTypes.h"

class MDoubleArray;

class MFnSubd : public MFnDagNode {
public:
    MFnSubd() = default;
    MFnSubd(const MObject& subd, MStatus* status = nullptr);
    MFnSubd(const MDagPath& subd, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kSubdiv; }

    /// Faces at a level; only level 0 (the base mesh) is offered.
    int polygonCount(int level = 0, MStatus* status = nullptr) const;
    int vertexBaseMeshCount(MStatus* status = nullptr) const;
    int polygonVertexCount(MUint64 polyId, MStatus* status = nullptr) const;
    /// Per-corner UVs of a base face (one value per corner in each array).
    MStatus polygonSetVertexUVs(MUint64 polyId, const MDoubleArray& u, const MDoubleArray& v);
    MStatus polygonGetVertexUVs(MUint64 polyId, MDoubleArray& u, MDoubleArray& v) const;
    MStatus polygonSetUseUVs(MUint64 polyId, bool useUVs);
    bool polygonHasVertexUVs(MUint64 polyId, MStatus* status = nullptr) const;

protected:
    bool accepts(const MObject& object) const override;
};
