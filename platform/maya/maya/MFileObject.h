// A file name handed to a file translator.
#pragma once

#include "maya/MStatus.h"
#include "maya/MString.h"

class MFileObject {
public:
    MFileObject() = default;

    MStatus setFullName(const MString& fullName);
    /// The whole name as given ('\\' read as '/').
    MString fullName(MStatus* status = nullptr) const;
    /// The last component.
    MString name(MStatus* status = nullptr) const;
    /// Everything before the last component, with its trailing '/'.
    MString path(MStatus* status = nullptr) const;
    MString resolvedFullName(MStatus* status = nullptr) const { return fullName(status); }
    bool exists(MStatus* status = nullptr) const;

private:
    MString full_;
};
