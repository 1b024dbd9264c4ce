// The scene's lighting: the automatic light sets, which lights light the view, the light
// multiplier and the refresh of lighting and texture states before a frame.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "ox_light.h"
#include "ox_list.h"
#include "ox_node.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"

namespace {

// An owning list of automatic lights (they are in no other list).
class LightList final : public ox_PTRLIST {
public:
    // Owns its lights: deleting the list frees each light through FreeItem, which is how
    // ReleaseAutoLights disposes of them.
    LightList() : ox_PTRLIST(10, 10) {}
    ~LightList() override { DeleteAll(); }
    void FreeItem(void* item) override {
        // Null entries are skipped.
        if (item)
            static_cast<ox_LIGHT*>(item)->Delete(1);
    }
};

struct PresetLight {
    float x, y, z;  // offsets from the view box centre in units of M (direction for infinite lights)
    float r, g, b;
};

// count says how many entries of lights are used; every preset here uses all 3.
struct Preset {
    ox_VECTOR ambient;
    int count;
    PresetLight lights[3];
};

// Offsets shared by several presets; their colour stays zero until Coloured gives them one.
constexpr PresetLight kFirst = {2, 1.5f, 0.5f, 0, 0, 0};
constexpr PresetLight kSecond = {-2, -1.1f, 2.5f, 0, 0, 0};
constexpr PresetLight kThirdBelow = {0, 0, -2, 0, 0, 0};

// Keeps the offsets of at and replaces its colour.
constexpr PresetLight Coloured(PresetLight at, float r, float g, float b) { return {at.x, at.y, at.z, r, g, b}; }

// Modes 1 to 7: three point lights around the view box (mode 3 is placed apart, see SetupLights).
const Preset kPointPresets[7] = {
    {{0, 0, 0}, 3, {Coloured(kFirst, 0.38f, 0.38f, 0.45f), Coloured(kSecond, 0.6f, 0.6f, 0.67f), {0.5f, 0, -2, 0.5f, 0.5f, 0.57f}}},
    {{0, 0, 0}, 3, {Coloured(kFirst, 0.5f, 0.5f, 0.5f), Coloured(kSecond, 0.8f, 0.8f, 0.9f), Coloured(kThirdBelow, 0.9f, 0.9f, 0.9f)}},
    {{0.5f, 0.5f, 0.5f}, 3, {{1.5f, 1.5f, 1.5f, 0.5f, 0.5f, 0.5f}, {-1.5f, -1.5f, 1.5f, 0.8f, 0.8f, 0.9f}, {0, 0, -2, 0.9f, 0.9f, 0.9f}}},
    {{0, 0, 0}, 3, {Coloured(kFirst, 1.0f, 0.2f, 0.5f), Coloured(kSecond, 0.2f, 1.0f, 0.5f), Coloured(kThirdBelow, 0, 0, 1.0f)}},
    {{0, 0, 0}, 3, {Coloured(kFirst, 0.95f, 0.95f, 0.5f), Coloured(kSecond, 0.7f, 0.7f, 0.2f), Coloured(kThirdBelow, 0.2f, 0.2f, 0.51f)}},
    {{0, 0, 0}, 3, {Coloured(kFirst, 0.4f, 0.4f, 0.7f), Coloured(kSecond, 0.75f, 0.75f, 0.95f), Coloured(kThirdBelow, 0.7f, 0.7f, 0.95f)}},
    {{0, 0, 0}, 3, {Coloured(kFirst, 0.8f, 0.3f, 0.4f), Coloured(kSecond, 0.95f, 0.5f, 0.7f), Coloured(kThirdBelow, 0.95f, 0.4f, 0.5f)}},
};

// Mode 8: six equal grey directional lights, one along each positive and each negative axis, each
// tilted by 0.01 on the other two axes.
const PresetLight kAxisLights[6] = {
    {1, 0.01f, 0.01f, 0.4f, 0.4f, 0.4f},  {0.01f, 1, 0.01f, 0.4f, 0.4f, 0.4f},  {0.01f, 0.01f, 1, 0.4f, 0.4f, 0.4f},
    {-1, 0.01f, 0.01f, 0.4f, 0.4f, 0.4f}, {0.01f, -1, 0.01f, 0.4f, 0.4f, 0.4f}, {0.01f, 0.01f, -1, 0.4f, 0.4f, 0.4f},
};

// Mode 9's three directional fill lights, added after the headlight.
const PresetLight kHeadlightFill[3] = {
    {-2, -1.5f, -0.5f, 0.2f, 0.2f, 0.2f},
    {2, 1.1f, -2.5f, 0.32f, 0.32f, 0.36f},
    {0.04f, 0.01f, 2, 0.36f, 0.36f, 0.36f},
};

}  // namespace

// Called once lights are rebuilt or changed, and when textures are switched on or off.
void ox_SCENE::RefreshLighting() { Invalidate(0x30); }

// autoLights_ must exist. Infinite lights take at as their direction and others as their position.
// If the light cannot be added it is deleted and null is answered.
ox_LIGHT* ox_SCENE::AddAutomaticLight(int kind, const ox_VECTOR& at, const ox_VECTOR& colour) {
    ox_LIGHT* light = ox_LIGHT::Create(this);
    if (!light)
        return nullptr;
    light->kind = kind;
    if (kind == kOxLightInfinite)
        light->direction = at;
    else
        light->position = at;
    light->colour = colour;
    if (autoLights_->Add(light) < 0) {
        light->Delete(1);
        return nullptr;
    }
    return light;
}

ox_LIGHT* ox_SCENE::AddDirectionalLight(float x, float y, float z, float r, float g, float b) {
    // Guards the list AddAutomaticLight needs; SetupLights calls this only after creating the
    // list.
    if (!autoLights_)
        return nullptr;
    return AddAutomaticLight(kOxLightInfinite, {x, y, z}, {r, g, b});
}

int ox_SCENE::SetupLights(int mode) {
    // The headlight flag and any earlier automatic lights are dropped first, so each call rebuilds
    // from nothing.
    flags_ &= ~kOxSceneHeadlight;
    ReleaseAutoLights();
    // With scene lights present and preferSceneLights set, any mode but -1 falls back to the
    // scene's own lights as mode 0.
    if (lights_->Count() > 0 && settings_->preferSceneLights && mode != -1)
        mode = 0;
    automaticAmbient_ = {0, 0, 0};
    // Modes 0 and below leave autoLights_ null, so GetActiveLights answers the scene's own lights.
    if (mode <= 0) {
        for (int i = 0; i < lights_->Count(); ++i)
            static_cast<ox_LIGHT*>(lights_->Get(i))->OnChanged(0);
        RefreshLighting();
        return 1;
    }
    // autoLightsBuilt is set before allocation, so it stays set even when allocation fails and 0
    // is answered.
    settings_->autoLightsBuilt = 1;
    if (!(autoLights_ = new (std::nothrow) LightList))
        return 0;
    autoLightView_ = OxCreateListView(autoLights_);

    // Lights sit around the box centre p, scaled by M = 0.2 × 2.8284 × the largest extent. For a
    // box 10 wide, M is about 5.657, so kFirst's x offset of 2 puts its light about 11.3 from the
    // centre.
    const ox_BOX& box = viewBox_;
    const ox_VECTOR p = {(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2, (box.min[2] + box.max[2]) / 2};
    float largest = 0;
    for (int i = 0; i < 3; ++i)
        largest = std::max(largest, std::fabs(box.max[i] - box.min[i]));
    const float m = largest * 2.8284f * 0.2f;

    if (mode <= 7) {
        // Modes 1 to 7 index kPointPresets from 0.
        const Preset& preset = kPointPresets[mode - 1];
        automaticAmbient_ = preset.ambient;
        for (int i = 0; i < preset.count; ++i) {
            const PresetLight& l = preset.lights[i];
            ox_VECTOR at = {p.x + l.x * m, p.y + l.y * m, p.z + l.z * m};
            if (mode == 3 && i == 2)
                at.x = p.x + 0.5f;  // this light is offset by half a unit, not by half of M
            AddAutomaticLight(kOxLightPoint, at, {l.r, l.g, l.b});
        }
    } else if (mode == 8) {
        for (const PresetLight& l : kAxisLights)
            AddDirectionalLight(l.x, l.y, l.z, l.r, l.g, l.b);
    } else if (mode <= 10) {
        const ox_VECTOR colour = mode == 9 ? ox_VECTOR{0.72f, 0.72f, 0.81f} : ox_VECTOR{0.8f, 0.8f, 0.9f};
        if (ox_LIGHT* head = AddAutomaticLight(kOxLightPoint, p, colour))
            head->SetFlags(head->Flags() | kOxNodeNoSceneCommands);
        if (mode == 9)
            for (const PresetLight& l : kHeadlightFill)
                AddDirectionalLight(l.x, l.y, l.z, l.r, l.g, l.b);
        else
            automaticAmbient_ = {0.1f, 0.1f, 0.1f};
        flags_ |= kOxSceneHeadlight;
    }
    // Each new light is told of its change before lighting is refreshed.
    for (int i = 0; i < autoLights_->Count(); ++i)
        static_cast<ox_LIGHT*>(autoLights_->Get(i))->OnChanged(0);
    RefreshLighting();
    return 1;
}

void ox_SCENE::ReleaseAutoLights() {
    // The view is released before the list it was made over is deleted.
    if (autoLightView_)
        autoLightView_->Release();
    autoLightView_ = nullptr;
    delete autoLights_;
    autoLights_ = nullptr;
}

int ox_SCENE::SetLightingMode(int mode) {
    // SetupLights' answer, including 0 on allocation failure, is not passed on.
    SetupLights(mode);
    return 1;
}

ox_PTRLIST* ox_SCENE::GetActiveLights() {
    // A negative lightingMode answers null whatever lights exist. Automatic lights take precedence
    // over the scene's, and an empty chosen list also answers null.
    if (settings_->lightingMode < 0)
        return nullptr;
    ox_PTRLIST* list = autoLights_ ? autoLights_ : lights_;
    return list->Count() > 0 ? list : nullptr;
}

int ox_SCENE::SetLightMultiplier(float multiplier) {
    // The multiplier is always stored; lights are notified and the view invalidated only when some
    // lights are active.
    lightMultiplier_ = multiplier;
    if (ox_PTRLIST* active = GetActiveLights()) {
        for (int i = 0; i < active->Count(); ++i)
            static_cast<ox_LIGHT*>(active->Get(i))->OnChanged(0);
        RefreshLighting();
        Invalidate(10);
    }
    return 1;
}

float ox_SCENE::GetLightMultiplier() { return lightMultiplier_; }

void ox_SCENE::FollowHeadlight() {
    // Acts only in headlight modes with automatic lights and an active camera. Entry 0 is the
    // centre light SetupLights added first.
    if (!(flags_ & kOxSceneHeadlight) || !autoLights_ || autoLights_->Count() == 0 || !activeCamera_)
        return;
    auto* head = static_cast<ox_LIGHT*>(autoLights_->Get(0));
    activeCamera_->GetEye(&head->position, 1);
    head->OnChanged(0);
}

void ox_SCENE::UpdateLightingStates() {
    // One mask is used when viewDirty_ has its 2 bit set, and another is added for a headlight
    // while the driver does not do the transforms. Either may be zero.
    int change = (viewDirty_ & 2) ? 0xE164 : 0;
    if ((flags_ & kOxSceneHeadlight) && !(flags_ & kOxSceneDriverTransforms))
        change += 0x186;
    // One bounds notice pass over the nodes reduces each line of ancestors once, so a nest of any
    // depth is relit in linear time. A sprite's change may bring the view bounds up to date, which
    // validates meshes again, so the sprites get theirs once the pass has closed: closing and
    // reopening it around each sprite would walk every nest again after it.
    std::vector<ox_NODE*> sprites;
    {
        // The pass lives until the closing brace, so the sprites collected meanwhile are notified
        // only after it has closed.
        const OxBoundsNoticePass pass;
        for (int i = 0; i < nodes_->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(nodes_->Get(i));
            // Null entries in the node list are skipped.
            if (!node)
                continue;
            if (node->NodeType() == kOxNodeSprite)
                sprites.push_back(node);
            else
                node->OnChanged(change);
        }
    }
    for (ox_NODE* sprite : sprites)
        sprite->OnChanged(change);
    // Textures are reloaded while enabled unless they are already loaded or default materials are
    // in use.
    if ((flags_ & kOxSceneTexturesEnabled) && !(flags_ & (kOxSceneTexturesLoaded | kOxSceneDefaultMaterials)))
        ReloadTextures(0);
    const bool textures = (flags_ & kOxSceneTexturesEnabled) != 0;
    const bool applied = (flags_ & kOxSceneTexturesApplied) != 0;
    // kOxSceneTexturesApplied is made to match the enabled flag. When they differ or materials
    // changed, the view is invalidated once and kOxSceneMaterialsChanged is cleared.
    if (textures != applied || (flags_ & kOxSceneMaterialsChanged)) {
        Invalidate(0x10);
        flags_ = textures ? (flags_ | kOxSceneTexturesApplied) : (flags_ & ~kOxSceneTexturesApplied);
        flags_ &= ~kOxSceneMaterialsChanged;
    }
}

int ox_SCENE::SetTexturesEnabled(int on) {
    // Asking for the current state again answers 0 and changes nothing; any nonzero on counts as
    // enabling.
    if ((on != 0) == ((flags_ & kOxSceneTexturesEnabled) != 0))
        return 0;
    flags_ = on ? (flags_ | kOxSceneTexturesEnabled) : (flags_ & ~kOxSceneTexturesEnabled);
    RefreshLighting();
    return 1;
}
