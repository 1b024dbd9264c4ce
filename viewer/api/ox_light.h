// The light node: a point, spot, infinite or beam light as a loader or plug-in set it, and the
// values derived from it for the renderers (world position and direction, the unit light vector,
// the render colour, the spot cone cosines and, for beams, a light-space matrix).
#pragma once

#include <cstdint>

#include "ox_object.h"

/// What the light is (the kind a file gives).
enum OxLightKind : int32_t {
    kOxLightPoint = 0,
    kOxLightSpot = 1,
    kOxLightInfinite = 2,
    kOxLightBeam = 3,
};

/// How the renderers treat it (derived from the kind, or the override).
enum OxLightRenderType : int32_t {
    kOxLightRenderPoint = 0,
    kOxLightRenderDirectional = 1,
    kOxLightRenderSpot = 2,
    kOxLightRenderBeam = 3,
};

class ox_LIGHT final : public ox_NODE {
public:
    static ox_LIGHT* Create(ox_SCENE* scene);
    /// 1. Detaches the light and deletes it from the scene's light list; a light not listed there
    /// gives the negative position result and stays.
    int Destroy() override;
    /// 10, 11. 400: colour (three floats through the value), 401: intensity (float through it).
    int SetProperty(int id, intptr_t value) override;
    intptr_t GetProperty(int id, void* out) override;
    /// 12. Recomputes the derived values; what is not used.
    int OnChanged(int what) override;
    /// 15. Lights cannot be cloned: null.
    ox_NAMED* Clone(intptr_t reserved) override;
    /// 31. The matrix that looks from the light's position along its direction (or at its target).
    virtual int GetViewMatrix(ox_MATRIX* out, int world);

    /// 0 at the light's own position (intensity unchanged), else RangeFalloff of the distance.
    int Attenuate(const ox_VECTOR* point, float* intensity) const;
    /// 0 beyond the range; scales the intensity by the linear ramp or the attenuation.
    int RangeFalloff(float d, float* intensity) const;
    /// The beam's radial factor of a world point (0 behind the light).
    [[nodiscard]] float RadiusFalloff(const ox_VECTOR* point) const;
    /// The spot cone factor of a world point; toLight (may be null) gets the unit vector to the light.
    float SpotFactor(const ox_VECTOR* point, ox_VECTOR* toLight) const;

    // The record, in order.
    int32_t kind = kOxLightPoint;
    int32_t falloffMode = 0;  // 0 none, 1 linear between the ranges, else attenuation
    ox_VECTOR position = {0, 0, 0};
    ox_VECTOR direction = {0, 0, -1};
    ox_VECTOR worldPosition = {0, 0, 0};
    ox_VECTOR worldDirection = {0, 0, -1};
    uint8_t reserved555[2] = {};
    ox_VECTOR colour = {1, 1, 1};
    float intensity = 1.0f;
    float innerRange = 0, range = 0;
    float outer = 0, inner = 0;  // spot: full cone angles (radians); beam: radii
    float k0 = 0, k1 = 0, k2 = 0;
    ox_NODE* target = nullptr;
    int32_t reserved605[2] = {};
    int32_t renderTypeOverride = 0;
    int32_t renderType = kOxLightRenderPoint;
    ox_VECTOR lightVector = {0, 0, 0};
    ox_VECTOR spotDirection = {0, 0, 0};
    ox_VECTOR renderColour = {0, 0, 0};
    float cosInner = 0, cosOuter = 0, cosDifference = 0;
    uint8_t enabled = 0;
    ox_MATRIX lightSpace = {};

private:
    explicit ox_LIGHT(ox_SCENE* scene) : ox_NODE(kOxNodeLight, scene) {}
    ~ox_LIGHT() = default;
    /// The target's origin in world space.
    [[nodiscard]] ox_VECTOR TargetOrigin() const;
};
