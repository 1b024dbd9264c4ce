// Walks a copy of a selection list, optionally only the items of one kind.
#pragma once

#include "maya/MSelectionList.h"

class MItSelectionList {
public:
    MItSelectionList(const MSelectionList& list, MFn::Type filter = MFn::kInvalid, MStatus* status = nullptr);

    bool isDone(MStatus* status = nullptr) const;
    MStatus next();
    MStatus reset();
    MStatus getDagPath(MDagPath& path) const;
    MStatus getDagPath(MDagPath& path, MObject& component) const;
    MStatus getDependNode(MObject& node) const;

private:
    void skipFiltered();

    MSelectionList list_;
    MFn::Type filter_ = MFn::kInvalid;
    unsigned int pos_ = 0;
};
