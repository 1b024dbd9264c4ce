// Path from the world to one DAG node. Nodes have a single parent here, so a path is named by
// its last node.
#pragma once

#include <memory>

#include "maya/MFn.h"
#include "maya/MMatrix.h"
#include "maya/MObject.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MDagPath {
public:
    MDagPath() = default;

    /// A path to a DAG node; fails for a null or non-DAG object.
    static MStatus getAPathTo(const MObject& node, MDagPath& path);

    bool isValid(MStatus* status = nullptr) const;
    MObject node(MStatus* status = nullptr) const;
    /// The last transform of the path: the node itself for a transform, its parent for a shape.
    MObject transform(MStatus* status = nullptr) const;
    MFn::Type apiType(MStatus* status = nullptr) const;
    bool hasFn(MFn::Type type, MStatus* status = nullptr) const;
    /// Number of nodes below the world.
    unsigned int length(MStatus* status = nullptr) const;
    /// Shortens the path by the given number of nodes (the world cannot be popped).
    MStatus pop(unsigned int count = 1);
    unsigned int childCount(MStatus* status = nullptr) const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
    /// Product of the local matrices from the path's last node up to the world.
    MMatrix inclusiveMatrix(MStatus* status = nullptr) const;
    /// The same without the last node's own matrix.
    MMatrix exclusiveMatrix(MStatus* status = nullptr) const;
    /// "|group1|pCube1|pCubeShape1".
    MString fullPathName(MStatus* status = nullptr) const;
    /// The shortest name that finds the node: its node name, node names being unique here.
    MString partialPathName(MStatus* status = nullptr) const;
    bool operator==(const MDagPath& other) const { return node_ == other.node_; }
    bool operator!=(const MDagPath& other) const { return node_ != other.node_; }

private:
    friend struct mayaimpl::Access;
    std::shared_ptr<mayaimpl::Node> node_;
};
