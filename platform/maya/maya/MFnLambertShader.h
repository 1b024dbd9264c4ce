// Lambert shaders and the shaders built on them (blinn, phong, phongE, anisotropic).
#pragma once

#include "maya/MColor.h"
#include "maya/MFnDependencyNode.h"

class MFnLambertShader : public MFnDependencyNode {
public:
    MFnLambertShader() = default;
    MFnLambertShader(const MObject& shader, MStatus* status = nullptr);

    // Reports kLambert as this set's own kind, even when attached to a shader built on lambert.
    MFn::Type type() const override { return MFn::kLambert; }
    MColor color(MStatus* status = nullptr) const;
    MStatus setColor(const MColor& color);
    // Transparency is set per colour channel, unlike the single diffuseCoeff scalar below.
    MColor transparency(MStatus* status = nullptr) const;
    MStatus setTransparency(const MColor& color);
    MColor ambientColor(MStatus* status = nullptr) const;
    MStatus setAmbientColor(const MColor& color);
    MColor incandescence(MStatus* status = nullptr) const;
    MStatus setIncandescence(const MColor& color);
    float diffuseCoeff(MStatus* status = nullptr) const;
    MStatus setDiffuseCoeff(float value);

protected:
    // Chooses which objects setObject accepts; a refused object leaves the function set detached,
    // per MFnBase.
    bool accepts(const MObject& object) const override;
};
