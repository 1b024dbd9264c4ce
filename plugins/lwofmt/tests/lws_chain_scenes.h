// Deep chains of lights, cameras and nulls, each turning under the one before, and the same items
// side by side: the scenes that hold the LightWave saves' cost to their items and frames (tests and
// the growth benchmark).
#pragma once

#include <string>

#include "ox_animation.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace lwschain {

inline constexpr int kRate = 30;
inline constexpr int kFrames = 30;

enum class Kind {
    kSpotLights,              // spot lights, each turning and aimed at a null of its own
    kCameras,                 // cameras, each turning and aimed at a null of its own
    kLookingLightsWithNulls,  // spot lights looking along x, turning, each carrying a turning null
    kNullsUnderCamera,        // turning nulls under one turning camera scaled (2, 0.5, 1)
};

inline const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::kSpotLights: return "nested turning aimed spot lights";
    case Kind::kCameras: return "nested turning aimed cameras";
    case Kind::kLookingLightsWithNulls: return "looking lights carrying nulls";
    case Kind::kNullsUnderCamera: return "nulls under one turning scaled camera";
    }
    return "";
}

/// A null named name standing at `at` under parent (at the top where parent is null), without keys.
inline ox_DUMMY* Null(ox_SCENE* scene, const std::string& name, ox_NODE* parent, ox_VECTOR at) {
    ox_DUMMY* dummy = scene->CreateDummy();
    dummy->SetName(name.c_str());
    ox_MATRIX m;
    m.SetIdentity();
    m.SetTranslation(at);
    dummy->SetMatrix(&m);
    if (parent)
        dummy->SetParent(parent);
    return dummy;
}

/// The track of a node in the scene's animation (made for it when it has none).
inline ox_NODE_ANIMATION* Track(ox_SCENE* scene, ox_NODE* node) {
    return static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->GetNodeAnimation(node);
}
/// Keys in a track at a time: a turn by Euler angles about x, y and z, a place, a scale.
inline void Turn(ox_NODE_ANIMATION* track, float time, ox_VECTOR angles) {
    track->AddRotationKey(time)->SetEulerOrdered(&angles, kOxEulerXYZ);
}
inline void Place(ox_NODE_ANIMATION* track, float time, ox_VECTOR at) { track->AddPositionKey(time)->SetValue(&at); }
inline void Scale(ox_NODE_ANIMATION* track, float time, ox_VECTOR scale) { track->AddScaleKey(time)->SetValue(&scale); }

/// Fills an empty scene with depth items of the kind (depth 1 or more; an aimed item's goal null
/// comes beside it), each under the one before (chain) or side by side (flat: at the top, or under
/// the one camera that carries the nulls), every one turning by a small angle about its z axis over
/// the frames 0 .. frames, keyed at both ends; or, with everyFrame, moving, turning and scaling in
/// all nine channels, keyed at every frame (as many keys as a save keys a chain's item with).
inline void BuildChain(ox_SCENE* scene, Kind kind, int depth, bool chain, bool everyFrame = false,
                       int frames = kFrames) {
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    const float end = static_cast<float>(frames) / kRate;
    ox_NODE* above = nullptr;
    ox_NODE* top = nullptr;
    if (kind == Kind::kNullsUnderCamera) {
        ox_CAMERA* camera = scene->CreateCamera();
        camera->SetName("carrier");
        camera->SetFlags(camera->Flags() | kOxNodeSelected);
        const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
        camera->SetTargetPoint(&aim, 0);
        camera->SetUp(&up, 0);
        camera->OnChanged(0);
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(camera);
        Place(track, 0, {0, -5, 1});
        Turn(track, 0, {0, 0, 0});
        Turn(track, end, {0.3f, 0.2f, 0.9f});
        const ox_VECTOR scale = {2, 0.5f, 1};
        track->AddScaleKey(0)->SetValue(&scale);
        above = top = camera;
        --depth;
    }
    for (int i = 0; i < depth; ++i) {
        const std::string n = std::to_string(i);
        const float a = 0.05f + 0.01f * static_cast<float>(i % 5);
        ox_NODE* parent = chain ? above : top;
        ox_NODE* item = nullptr;
        switch (kind) {
        case Kind::kSpotLights:
        case Kind::kLookingLightsWithNulls: {
            const bool light = kind == Kind::kSpotLights || i % 2 == 0;
            if (!light) {
                item = Null(scene, "n" + n, parent, {0, 0.5f, 0});
                break;
            }
            ox_LIGHT* spot = scene->CreateLight();
            spot->SetName(("l" + n).c_str());
            spot->kind = kOxLightSpot;
            spot->direction = kind == Kind::kSpotLights ? ox_VECTOR{0, 0, -1} : ox_VECTOR{1, 0, 0};
            if (parent)
                spot->SetParent(parent);
            if (kind == Kind::kSpotLights) {
                ox_DUMMY* goal = Null(scene, "g" + n, nullptr, {static_cast<float>(i % 7), 3, -2});
                Place(animation->GetNodeAnimation(goal), 0, {static_cast<float>(i % 7), 3, -2});
                Place(animation->GetNodeAnimation(goal), end, {static_cast<float>(i % 5) - 2, 4, 1});
                spot->target = goal;
            }
            item = spot;
            break;
        }
        case Kind::kCameras: {
            ox_CAMERA* camera = scene->CreateCamera();
            camera->SetName(("c" + n).c_str());
            if (i == 0)
                camera->SetFlags(camera->Flags() | kOxNodeSelected);
            const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
            camera->SetTargetPoint(&aim, 0);
            camera->SetUp(&up, 0);
            ox_DUMMY* goal = Null(scene, "g" + n, nullptr, {static_cast<float>(i % 7), 3, -2});
            Place(animation->GetNodeAnimation(goal), 0, {static_cast<float>(i % 7), 3, -2});
            Place(animation->GetNodeAnimation(goal), end, {static_cast<float>(i % 5) - 2, 4, 1});
            camera->SetTargetNode(goal);
            if (parent)
                camera->SetParent(parent);
            camera->OnChanged(0);
            item = camera;
            break;
        }
        case Kind::kNullsUnderCamera: item = Null(scene, "n" + n, parent, {0.5f, 0, 0}); break;
        }
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(item);
        if (everyFrame) {
            for (int f = 0; f <= frames; ++f) {
                const float t = static_cast<float>(f) / kRate;
                const float u = static_cast<float>(f) * static_cast<float>(f) / (static_cast<float>(frames) * static_cast<float>(frames));
                Place(track, t, {0.5f + u, 0.25f - 0.5f * u, 0.3f * u});
                Turn(track, t, {a * u, -a * u, 2 * a * u});
                Scale(track, t, {1 + 0.2f * u, 1 - 0.1f * u, 1 + 0.3f * u});
            }
        } else {
            Place(track, 0, {0.5f, 0.25f, 0});
            Turn(track, 0, {0, 0, 0});
            // About one axis: straight lines of any order's angles play it.
            Turn(track, end, {0, 0, 2 * a});
        }
        above = item;
    }
    animation->Prepare(0);
}

}  // namespace lwschain
