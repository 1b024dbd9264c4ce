// Components addressed by one index (mesh faces).
#pragma once

#include "maya/MFnBase.h"

class MIntArray;

class MFnSingleIndexedComponent : public MFnBase {
public:
    MFnSingleIndexedComponent() = default;
    MFnSingleIndexedComponent(const MObject& component, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kSingleIndexedComponent; }
    /// Makes a new empty component and attaches to it; only kMeshPolygonComponent is offered.
    MObject create(MFn::Type componentType, MStatus* status = nullptr);
    /// Adds an index (negative ones are refused; duplicates are kept once).
    MStatus addElement(int index);
    MStatus addElements(const MIntArray& indices);
    int elementCount(MStatus* status = nullptr) const;
    int element(int position, MStatus* status = nullptr) const;
    /// The indices in the order they were added.
    MStatus getElements(MIntArray& indices) const;

protected:
    bool accepts(const MObject& object) const override;
};
