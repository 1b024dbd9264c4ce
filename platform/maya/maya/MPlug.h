// One attribute of one node (or one element of an array attribute, or a child of such an
// element). Values are the node's own stored values: connections carry no evaluation here.
#pragma once

#include <memory>

#include "maya/MDGContext.h"
#include "maya/MObject.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MPlugArray;

class MPlug {
public:
    MPlug() = default;

    bool isNull(MStatus* status = nullptr) const;
    MObject node(MStatus* status = nullptr) const;
    MObject attribute(MStatus* status = nullptr) const;
    /// "node.attribute", with element indices: "tripleShadingSwitch1.input[0].inShape".
    MString name(MStatus* status = nullptr) const;
    /// The same without the node name.
    MString partialName(MStatus* status = nullptr) const;
    bool isArray(MStatus* status = nullptr) const;
    bool isElement(MStatus* status = nullptr) const;
    bool isCompound(MStatus* status = nullptr) const;
    bool isChild(MStatus* status = nullptr) const;
    unsigned int logicalIndex(MStatus* status = nullptr) const;
    MPlug elementByLogicalIndex(unsigned int index, MStatus* status = nullptr) const;
    unsigned int numChildren(MStatus* status = nullptr) const;
    MPlug child(unsigned int index, MStatus* status = nullptr) const;
    MPlug parent(MStatus* status = nullptr) const;

    /// True when the plug is the source or the destination of a connection.
    bool isConnected(MStatus* status = nullptr) const;
    /// The plugs at the other ends: as destination, the one plug feeding this one; as source,
    /// every plug this one feeds. Answers whether any was found.
    bool connectedTo(MPlugArray& plugs, bool asDst, bool asSrc, MStatus* status = nullptr) const;

    /// Reads the stored value. Scalar kinds (bool, short, int, float, double) convert among
    /// each other; texts read as texts; two- and three-number attributes read as a new
    /// MFnNumericData object. Any other pairing fails and leaves the output unchanged.
    MStatus getValue(bool& value, MDGContext& context = MDGContext::fsNormal) const;
    MStatus getValue(short& value, MDGContext& context = MDGContext::fsNormal) const;
    MStatus getValue(int& value, MDGContext& context = MDGContext::fsNormal) const;
    MStatus getValue(float& value, MDGContext& context = MDGContext::fsNormal) const;
    MStatus getValue(double& value, MDGContext& context = MDGContext::fsNormal) const;
    MStatus getValue(MString& value, MDGContext& context = MDGContext::fsNormal) const;
    MStatus getValue(MObject& data, MDGContext& context = MDGContext::fsNormal) const;
    MStatus setValue(bool value);
    MStatus setValue(short value);
    MStatus setValue(int value);
    MStatus setValue(float value);
    MStatus setValue(double value);
    MStatus setValue(const MString& value);
    MStatus setValue(const char* value);
    MStatus setValue(const MObject& data);

    bool operator==(const MPlug& other) const {
        return node_ == other.node_ && attr_ == other.attr_ && element_ == other.element_;
    }
    bool operator!=(const MPlug& other) const { return !(*this == other); }

private:
    friend struct mayaimpl::Access;
    std::shared_ptr<mayaimpl::Node> node_;
    int attr_ = -1;     // index in the node type's attribute list
    int element_ = -1;  // logical index of the array element, -1 outside arrays
};
