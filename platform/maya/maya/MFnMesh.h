// Polygon meshes: points, faces, named UV sets, shading-group membership.
#pragma once

#include "maya/MFnDagNode.h"
#include "maya/MPoint.h"
#include "maya/MTypes.h"
#include "maya/MVector.h"

class MFloatArray;
class MFloatPointArray;
class MIntArray;
class MObjectArray;
class MPointArray;
class MStringArray;

class MFnMesh : public MFnDagNode {
public:
    MFnMesh() = default;
    MFnMesh(const MObject& mesh, MStatus* status = nullptr);
    MFnMesh(const MDagPath& mesh, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kMesh; }

    /// Makes a new mesh from points, per-face corner counts and per-corner point indices, with
    /// one empty UV set "map1". Without a parent a new transform is made for it and returned;
    /// with a transform as parent the mesh goes under it and the mesh is returned. Either way
    /// the function set is attached to the new mesh. Fails (making nothing) for counts or
    /// indices that do not fit the points, or faces of fewer than three corners.
    MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                   const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                   const MObject& parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);

    int numVertices(MStatus* status = nullptr) const;
    int numPolygons(MStatus* status = nullptr) const;
    int numFaceVertices(MStatus* status = nullptr) const;
    MStatus getPoint(int vertexId, MPoint& position, MSpace::Space space = MSpace::kObject) const;
    MStatus getPoints(MPointArray& positions, MSpace::Space space = MSpace::kObject) const;
    MStatus getPoints(MFloatPointArray& positions, MSpace::Space space = MSpace::kObject) const;
    int polygonVertexCount(int polygonId, MStatus* status = nullptr) const;
    MStatus getPolygonVertices(int polygonId, MIntArray& vertexList) const;
    /// Unit normal of a face by the corners' cross products.
    MStatus getPolygonNormal(int polygonId, MVector& normal, MSpace::Space space = MSpace::kObject) const;

    // UV sets. A null set name means the current set.
    int numUVSets(MStatus* status = nullptr) const;
    MStatus getUVSetNames(MStringArray& names) const;
    MStatus getCurrentUVSetName(MString& name) const;
    MStatus setCurrentUVSetName(const MString& name);
    /// Adds an empty UV set; fails when the name is empty or taken.
    MStatus createUVSet(const MString& name);
    /// Adds a UV set holding a copy of another set's UVs and assignments.
    MStatus copyUVSet(const MString& from, const MString& to);
    int numUVs(MStatus* status = nullptr) const;
    int numUVs(const MString& uvSet, MStatus* status = nullptr) const;
    /// Removes the set's UVs and every face's assignment.
    MStatus clearUVs(const MString* uvSet = nullptr);
    /// Replaces the set's UV values (both arrays of one length); assignments stay.
    MStatus setUVs(const MFloatArray& u, const MFloatArray& v, const MString* uvSet = nullptr);
    /// Sets one UV; an index at or past the end grows the set (new UVs at (0, 0)).
    MStatus setUV(int uvId, float u, float v, const MString* uvSet = nullptr);
    MStatus getUV(int uvId, float& u, float& v, const MString* uvSet = nullptr) const;
    MStatus getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet = nullptr) const;
    /// Assigns UVs to face corners: one count per face (0 leaves the face unmapped, otherwise
    /// the face's corner count) and the UV indices of the mapped corners. Fails, changing
    /// nothing, when the counts or indices do not fit the mesh and the set.
    MStatus assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString* uvSet = nullptr);
    MStatus getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString* uvSet = nullptr) const;
    MStatus getPolygonUVid(int polygonId, int vertexIndex, int& uvId, const MString* uvSet = nullptr) const;
    MStatus getPolygonUV(int polygonId, int vertexIndex, float& u, float& v, const MString* uvSet = nullptr) const;

    /// The shading groups that hold this mesh or some of its faces, and for every face the index
    /// of its shading group in that array (-1 for a face in none). Meshes are not instanced
    /// here: instance 0 is the only one.
    MStatus getConnectedShaders(unsigned int instanceNumber, MObjectArray& shaders, MIntArray& indices) const;
    /// Tells the host the mesh changed; nothing is cached here, so it only succeeds.
    MStatus updateSurface();

protected:
    bool accepts(const MObject& object) const override;
};
