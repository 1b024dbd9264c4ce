/*
 * Implements a scene light: it is created and removed through its owning scene's light list, and
 * colour and intensity are exposed as float-array properties. OnChanged turns the local position
 * and direction into world space and computes the render type, colour, cone cosines, spotDirection
 * and lightSpace. Attenuate, RadiusFalloff and SpotFactor read those cached values, so they depend
 * on OnChanged having run. Spot and beam lights aim at their target node's origin when a target is
 * set.
 */
#include "ox_light.h"

#include <cmath>
#include <new>

#include "ox_list.h"
#include "ox_scene.h"

namespace {

ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const ox_VECTOR& a, const ox_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Translation by minus eye, then the rotation that looks along d.
void LookFrom(ox_MATRIX* out, const ox_VECTOR& eye, const ox_VECTOR& d, const ox_VECTOR& up) {
    ox_MATRIX look;
    ox_MATRIX::LookAt(&look, {0, 0, 0}, d, up);
    ox_MATRIX shift;
    shift.SetIdentity();
    shift.SetTranslation({-eye.x, -eye.y, -eye.z});
    ox_MATRIX::Multiply(out, shift, look);
}

}  // namespace

ox_LIGHT* ox_LIGHT::Create(ox_SCENE* scene) { return new (std::nothrow) ox_LIGHT(scene); }

int ox_LIGHT::Destroy() {
    ox_PTRLIST* lights = ownerScene_ ? ownerScene_->Lights() : nullptr;
    const int index = lights ? lights->IndexOf(this) : -1;
    // The result is -1 when there is no scene or light list, or when this light is not in the
    // list.
    if (index < 0)
        return index;
    ownerScene_->DetachNode(this);
    lights->DeleteAt(lights->IndexOf(this));
    return 1;
}

int ox_LIGHT::SetProperty(int id, intptr_t value) {
    // For ids 400 and 401, value is a pointer to floats: 400 reads three floats into colour and
    // 401 reads one into intensity. A null pointer returns 0, and any other id goes to ox_NODE.
    if (id == 400 || id == 401) {
        const auto* floats = reinterpret_cast<const float*>(value);
        if (!floats)
            return 0;
        if (id == 400)
            colour = {floats[0], floats[1], floats[2]};
        else
            intensity = floats[0];
        return 1;
    }
    return ox_NODE::SetProperty(id, value);
}

intptr_t ox_LIGHT::GetProperty(int id, void* out) {
    if (id == 400 || id == 401) {
        auto* floats = static_cast<float*>(out);
        if (!floats)
            return 0;
        if (id == 400)
            floats[0] = colour.x, floats[1] = colour.y, floats[2] = colour.z;
        else
            floats[0] = intensity;
        return 1;
    }
    return ox_NODE::GetProperty(id, out);
}

// Always returns null.
ox_NAMED* ox_LIGHT::Clone(intptr_t) { return nullptr; }

// Requires a non-null target, so each caller checks target first.
ox_VECTOR ox_LIGHT::TargetOrigin() const {
    const ox_VECTOR origin = {0, 0, 0};
    ox_VECTOR world;
    target->TransformPoints(&origin, &world, 1);
    return world;
}

int ox_LIGHT::OnChanged(int) {
    // The light counts as dark if it is hidden, has zero intensity or has an all-black colour.
    const bool dark = (flags_ & kOxNodeHidden) || intensity == 0 || (colour.x == 0 && colour.y == 0 && colour.z == 0);
    enabled = dark ? 0 : 1;
    if (dark)
        renderColour = {0, 0, 0};
    matrix_.TransformVector(&worldDirection, direction);
    matrix_.TransformPoint(&worldPosition, position);
    renderType = kOxLightRenderPoint;
    switch (kind) {
    case kOxLightSpot:
        // Inner and outer are halved before the cosine is taken, for example outer 1.2 gives
        // cos(0.6), about 0.825.
        cosInner = std::cos(inner / 2);
        cosOuter = std::cos(outer / 2);
        cosDifference = cosInner - cosOuter;
        lightVector = worldDirection;
        renderType = kOxLightRenderSpot;
        if (target) {
            target->SetFlags(target->Flags() | kOxNodeIsTarget);
            lightVector = Sub(TargetOrigin(), worldPosition);
        }
        break;
    case kOxLightInfinite:
        // A zero direction is replaced with +z so the light still has a usable direction.
        if (worldDirection.x == 0 && worldDirection.y == 0 && worldDirection.z == 0)
            worldDirection = {0, 0, 1};
        renderType = kOxLightRenderDirectional;
        lightVector = worldDirection;
        break;
    case kOxLightBeam:
        lightVector = worldDirection;
        if (target) {
            target->SetFlags(target->Flags() | kOxNodeIsTarget);
            lightVector = Sub(TargetOrigin(), worldPosition);
        }
        LookFrom(&lightSpace, worldPosition, lightVector, {0, 0, 0});
        renderType = kOxLightRenderBeam;
        break;
    default: break;
    }
    // A non-zero override replaces the render type chosen by kind.
    if (renderTypeOverride)
        renderType = renderTypeOverride;
    if (enabled) {
        // For example, multiplier 2, intensity 0.5 and colour (1,0.5,0) give a render colour of
        // (1,0.5,0).
        const float scale = (ownerScene_ ? ownerScene_->GetLightMultiplier() : 1.0f) * intensity;
        renderColour = {colour.x * scale, colour.y * scale, colour.z * scale};
    }
    // A zero vector is left unnormalized.
    if (lightVector.Length() != 0)
        lightVector.Normalize();
    // Negated so that SpotFactor can compare it with the vector from the surface point to the
    // light.
    spotDirection = {-lightVector.x, -lightVector.y, -lightVector.z};
    return 1;
}

int ox_LIGHT::GetViewMatrix(ox_MATRIX* out, int world) {
    if (!out)
        return 0;
    ox_VECTOR aim = {position.x + direction.x, position.y + direction.y, position.z + direction.z};
    if (target) {
        aim = TargetOrigin();
        // In the local case, *out is read as input: its inverse brings the target into local space
        // before out is overwritten.
        if (!world) {
            ox_MATRIX inverse;
            ox_MATRIX::InvertAffine(&inverse, *out);
            const ox_VECTOR w = aim;
            inverse.TransformPoint(&aim, w);
        }
    }
    const ox_VECTOR d = Sub(aim, position);
    // For example, d=(0,0,-1) has z smallest and so gets the up vector (1,0,0).
    const bool zSmallest = d.z <= d.x && d.z <= d.y;
    LookFrom(out, position, d, zSmallest ? ox_VECTOR{1, 0, 0} : ox_VECTOR{0, 0, 1});
    return 1;
}

int ox_LIGHT::Attenuate(const ox_VECTOR* point, float* intensity) const {
    const float d = Sub(*point, worldPosition).Length();
    if (d == 0)
        return 0;
    return RangeFalloff(d, intensity);
}

int ox_LIGHT::RangeFalloff(float d, float* value) const {
    if (d > range)
        return 0;
    if (falloffMode == 1) {
        if (d > innerRange)
            *value *= (range - d) / (range - innerRange);
        return 1;
    }
    // Quadratic attenuation only divides when it exceeds 1, so it never brightens the value.
    const float a = d * (d * k2 + k1) + k0;
    if (a > 1)
        *value /= a;
    return 1;
}

float ox_LIGHT::RadiusFalloff(const ox_VECTOR* point) const {
    ox_VECTOR p;
    lightSpace.TransformPoint(&p, *point);
    if (p.z < 0)
        return 0;
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    // Inner and outer act as radii from the beam axis here, for example inner 1, outer 3 and r 2
    // give 0.5.
    if (r > outer)
        return 0;
    if (r <= inner)
        return 1;
    return (outer - r) / (outer - inner);
}

float ox_LIGHT::SpotFactor(const ox_VECTOR* point, ox_VECTOR* toLight) const {
    ox_VECTOR u = Sub(worldPosition, *point);
    if (u.Length() == 0)
        return 0;
    u.Normalize();
    if (toLight)
        *toLight = u;
    const float c = Dot(u, spotDirection);
    if (c < 0)
        return 0;
    // Full inside the inner cone and zero outside the outer cone, with linear blending between;
    // equal cones return 0.5.
    if (c > cosInner)
        return 1;
    if (c < cosOuter)
        return 0;
    return cosDifference == 0 ? 0.5f : (c - cosOuter) / cosDifference;
}
