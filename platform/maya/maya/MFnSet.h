// Sets: object sets and shading groups (renderable sets). Members are DAG paths, whole or with
// a face component.
#pragma once

#include "maya/MFnDependencyNode.h"

class MDagPath;
class MSelectionList;

class MFnSet : public MFnDependencyNode {
public:
    MFnSet() = default;
    MFnSet(const MObject& set, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kSet; }
    /// The members, whole objects as plain paths and face members as the path with a face
    /// component. Sets hold no sets here, so flatten changes nothing.
    MStatus getMembers(MSelectionList& members, bool flatten) const;
    /// Adds a whole object (null component) or faces of a mesh. A shading group partitions
    /// faces: adding what already belongs to another shading group fails and changes nothing.
    MStatus addMember(const MDagPath& path, const MObject& component = MObject::kNullObj);
    /// Removes a whole object or some faces; removing faces from a whole-object member keeps
    /// the remaining faces as members. Removing what is not a member succeeds.
    MStatus removeMember(const MDagPath& path, const MObject& component = MObject::kNullObj);
    /// Whether the object, or every face of the component, is a member.
    bool isMember(const MDagPath& path, const MObject& component = MObject::kNullObj, MStatus* status = nullptr) const;
    MStatus clear();

protected:
    bool accepts(const MObject& object) const override;
};
