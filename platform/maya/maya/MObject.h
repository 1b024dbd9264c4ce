// Handle to something the host owns: a dependency or DAG node, a component, a data object, an
// attribute or a plug-in. Copies share the same thing.
#pragma once

#include <memory>

#include "maya/MFn.h"
#include "maya/MTypes.h"

class MObject {
public:
    MObject() = default;

    /// True for an empty handle and for a node that has been deleted.
    bool isNull() const;
    MFn::Type apiType() const;
    /// The type's name, for example "kMesh"; "kInvalid" for a null object.
    const char* apiTypeStr() const;
    bool hasFn(MFn::Type type) const;
    bool operator==(const MObject& other) const { return body_ == other.body_; }
    bool operator!=(const MObject& other) const { return body_ != other.body_; }

    static const MObject kNullObj;

private:
    friend struct mayaimpl::Access;
    std::shared_ptr<mayaimpl::ObjectBody> body_;
};
