// Operations on DAG nodes (transforms and shapes): hierarchy, paths, intermediate flag.
#pragma once

#include "maya/MDagPath.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MMatrix.h"

class MFnDagNode : public MFnDependencyNode {
public:
    MFnDagNode() = default;
    MFnDagNode(const MObject& node, MStatus* status = nullptr);
    MFnDagNode(const MDagPath& path, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kDagNode; }
    using MFnBase::setObject;
    /// Attaches to the path's node; a function set for shapes given a transform attaches to the
    /// transform's shape.
    MStatus setObject(const MDagPath& path);

    /// Nodes have one parent in this host (no instancing); the world has none.
    unsigned int parentCount(MStatus* status = nullptr) const;
    MObject parent(unsigned int index, MStatus* status = nullptr) const;
    unsigned int childCount(MStatus* status = nullptr) const;
    /// Children in creation order.
    MObject child(unsigned int index, MStatus* status = nullptr) const;
    bool isIntermediateObject(MStatus* status = nullptr) const;
    MStatus setIntermediateObject(bool on);
    MStatus getPath(MDagPath& path) const;
    MDagPath dagPath(MStatus* status = nullptr) const;
    MString fullPathName(MStatus* status = nullptr) const;
    MString partialPathName(MStatus* status = nullptr) const;
    /// The node's own (local) transformation; the identity for shapes.
    MMatrix transformationMatrix(MStatus* status = nullptr) const;

protected:
    bool accepts(const MObject& object) const override;
};
