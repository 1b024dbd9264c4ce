// Data objects that carry two or three numbers (colours, vectors, 2D coordinates).
#pragma once

#include "maya/MFnBase.h"

class MFnNumericData : public MFnBase {
public:
    enum Type { kInvalid = 0, kBoolean, kShort, kInt, kFloat, kDouble, k2Float, k3Float, k2Double, k3Double };

    MFnNumericData() = default;
    MFnNumericData(const MObject& data, MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kNumericData; }
    /// Makes a new data object of the kind (all numbers zero) and attaches to it.
    MObject create(Type kind, MStatus* status = nullptr);
    Type numericType(MStatus* status = nullptr) const;
    /// Reading or writing with the wrong count of numbers for the kind fails.
    MStatus getData(float& a, float& b) const;
    MStatus getData(float& a, float& b, float& c) const;
    MStatus getData(double& a, double& b) const;
    MStatus getData(double& a, double& b, double& c) const;
    MStatus setData(float a, float b);
    MStatus setData(float a, float b, float c);
    MStatus setData(double a, double b);
    MStatus setData(double a, double b, double c);

protected:
    bool accepts(const MObject& object) const override;
};
