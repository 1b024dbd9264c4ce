// Ordered list of selected things: dependency nodes, DAG paths, DAG paths with a component.
#pragma once

#include <memory>
#include <vector>

#include "maya/MDagPath.h"
#include "maya/MObject.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MStringArray;

class MSelectionList {
public:
    MSelectionList() = default;

    unsigned int length(MStatus* status = nullptr) const;
    bool isEmpty(MStatus* status = nullptr) const { return length(status) == 0; }
    MStatus clear();
    /// Adds what a name finds: a node name or DAG path ("|pCube1|pCubeShape1"), '*' wildcards,
    /// or a face component ("pCube1.f[2]", "pCube1.f[0:3]"). kInvalidParameter when nothing
    /// matches.
    MStatus add(const MString& pattern);
    /// Adds a dependency or DAG node.
    MStatus add(const MObject& node, bool mergeWithExisting = false);
    /// Adds a DAG path with an optional component. With mergeWithExisting an item for the same
    /// path is merged instead of added again.
    MStatus add(const MDagPath& path, const MObject& component = MObject::kNullObj,
                bool mergeWithExisting = false);
    MStatus remove(unsigned int index);
    MStatus getDependNode(unsigned int index, MObject& node) const;
    /// Fails for an item that is not a DAG node.
    MStatus getDagPath(unsigned int index, MDagPath& path) const;
    MStatus getDagPath(unsigned int index, MDagPath& path, MObject& component) const;
    /// The items as MEL names ("pCubeShape1.f[0:2]").
    MStatus getSelectionStrings(MStringArray& strings) const;

    struct Item {
        std::shared_ptr<mayaimpl::Node> node;
        MObject component;
    };

private:
    friend struct mayaimpl::Access;
    std::vector<Item> items_;
};
