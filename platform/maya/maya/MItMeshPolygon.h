// Walks the faces of a mesh, all of them or those of a face component (in the component's
// order; indices outside the mesh are skipped).
#pragma once

#include <memory>
#include <vector>

#include "maya/MDagPath.h"
#include "maya/MPoint.h"
#include "maya/MTypes.h"
#include "maya/MVector.h"

class MFloatArray;
class MIntArray;

class MItMeshPolygon {
public:
    MItMeshPolygon(const MObject& mesh, MStatus* status = nullptr);
    MItMeshPolygon(const MDagPath& mesh, const MObject& component = MObject::kNullObj, MStatus* status = nullptr);

    bool isDone(MStatus* status = nullptr) const;
    MStatus next();
    MStatus reset();
    unsigned int count(MStatus* status = nullptr) const;
    /// The face's index in the mesh.
    int index(MStatus* status = nullptr) const;
    unsigned int polygonVertexCount(MStatus* status = nullptr) const;
    /// The mesh point index of the face's corner.
    int vertexIndex(int corner, MStatus* status = nullptr) const;
    MStatus getVertices(MIntArray& vertices) const;
    MPoint point(int corner, MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    /// The face normal.
    MStatus getNormal(MVector& normal, MSpace::Space space = MSpace::kObject) const;
    /// The normal at one corner: the mesh's stored corner normal where it has them, else the
    /// face normal.
    MStatus getNormal(unsigned int corner, MVector& normal, MSpace::Space space = MSpace::kObject) const;
    /// Whether every corner of the face has a UV in the set (the current set by default).
    bool hasUVs(MStatus* status = nullptr) const;
    bool hasUVs(const MString& uvSet, MStatus* status = nullptr) const;
    /// The UVs of the face's corners; fails when the face is not mapped in the set.
    MStatus getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet = nullptr) const;
    MStatus getUVIndex(int corner, int& uvId, const MString* uvSet = nullptr) const;

private:
    bool valid() const;

    std::shared_ptr<mayaimpl::Node> mesh_;
    std::vector<int> faces_;
    std::size_t pos_ = 0;
};
