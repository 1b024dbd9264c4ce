// Nulls that turn half a turn or more between two keys, for the writers' round trips: one per kind
// of key (Euler angles, axis and angle), axis (x, y, z) and turn (0 to 360 and 270 degrees over a
// second, 0 to 720 over two).
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_math.h"

namespace plugintest {

struct SpinCase {
    std::string name;  // "eulerX360", "axisZ720", ...
    bool euler;
    int axis;          // 0 x, 1 y, 2 z
    int degrees;
};

inline std::vector<SpinCase> SpinCases() {
    std::vector<SpinCase> cases;
    for (bool euler : {true, false})
        for (int axis = 0; axis < 3; ++axis)
            for (int degrees : {360, 270, 720})
                cases.push_back({std::string(euler ? "euler" : "axis") + "XYZ"[axis] + std::to_string(degrees), euler,
                                 axis, degrees});
    return cases;
}

/// The case's two keys on the track; false when the track refuses a key.
inline bool AddSpinKeys(ox_NODE_ANIMATION* track, const SpinCase& c) {
    const float span = c.degrees > 360 ? 2.0f : 1.0f;
    for (int k = 0; k < 2; ++k) {
        ox_ROTKEY* key = track->AddRotationKey(static_cast<float>(k) * span);
        if (!key)
            return false;
        const auto angle = static_cast<float>(k * c.degrees * M_PI / 180);
        const float on[3] = {c.axis == 0 ? 1.0f : 0.0f, c.axis == 1 ? 1.0f : 0.0f, c.axis == 2 ? 1.0f : 0.0f};
        if (c.euler) {
            const ox_VECTOR angles = {on[0] * angle, on[1] * angle, on[2] * angle};
            key->SetEulerOrdered(&angles, kOxEulerXYZ);
        } else {
            const ox_AXISANGLE turn = {on[0], on[1], on[2], angle};
            key->SetAxisAngle(&turn);
        }
    }
    return true;
}

}  // namespace plugintest
