// Base of the function sets: a function set is attached to one object and offers the
// operations for that object's kind.
#pragma once

#include "maya/MFn.h"
#include "maya/MObject.h"
#include "maya/MStatus.h"

class MFnBase {
public:
    MFnBase() = default;
    virtual ~MFnBase() = default;

    /// The function set's own kind.
    virtual MFn::Type type() const { return MFn::kInvalid; }
    /// Attaches the function set; fails (and stays detached) for an object of another kind.
    MStatus setObject(const MObject& object);
    MObject object(MStatus* status = nullptr) const;
    bool hasObj(MFn::Type type) const { return object_.hasFn(type); }

protected:
    /// Whether this function set works on the object.
    virtual bool accepts(const MObject& object) const;
    MObject object_;
};
