// Operations on any dependency node: name, type, attributes and their plugs.
#pragma once

#include "maya/MFnBase.h"
#include "maya/MPlug.h"
#include "maya/MString.h"

class MPlugArray;

class MFnDependencyNode : public MFnBase {
public:
    MFnDependencyNode() = default;
    MFnDependencyNode(const MObject& node, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kDependencyNode; }

    MString name(MStatus* status = nullptr) const;
    /// Renames the node. The host makes the name unique (a trailing number is added or raised when
    /// another node bears it); the name actually given is returned.
    MString setName(const MString& name, MStatus* status = nullptr);
    /// The node's type name as MEL knows it, for example "blinn".
    MString typeName(MStatus* status = nullptr) const;
    /// The plug of an attribute given by long or short name, an array element ("input[2]") or an
    /// element's child ("input[2].inShape"); a null plug and kInvalidParameter when there is none.
    MPlug findPlug(const MString& attribute, MStatus* status = nullptr) const;
    /// The attribute object for a long or short name; null when the node has no such attribute.
    MObject attribute(const MString& name, MStatus* status = nullptr) const;
    bool hasAttribute(const MString& name, MStatus* status = nullptr) const;
    /// Every plug of this node that takes part in a connection (as source or destination), in the
    /// order of the node's attributes and, within an array, of the element indices.
    MStatus getConnections(MPlugArray& plugs) const;

protected:
    bool accepts(const MObject& object) const override;
};
