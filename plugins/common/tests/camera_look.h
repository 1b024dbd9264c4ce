// Where a camera looks, for tests that compare cameras before and after a save.
#pragma once

#include "ox_camera.h"
#include "ox_math.h"

namespace plugintest {

/// v at length 1 (v itself where it has no length).
inline ox_VECTOR UnitOf(const ox_VECTOR& v) {
    const float length = v.Length();
    return length > 0 ? ox_VECTOR{v.x / length, v.y / length, v.z / length} : v;
}

/// The up direction of a camera across its line of sight, as a unit vector (world).
inline ox_VECTOR UpAcross(ox_CAMERA* camera) {
    ox_VECTOR eye, aim, up;
    camera->GetEye(&eye, 1);
    camera->GetTargetPoint(&aim, 1);
    camera->GetUp(&up, 1);
    const ox_VECTOR d = UnitOf({aim.x - eye.x, aim.y - eye.y, aim.z - eye.z});
    ox_VECTOR u = {up.x - eye.x, up.y - eye.y, up.z - eye.z};
    const float dot = u.x * d.x + u.y * d.y + u.z * d.z;
    return UnitOf({u.x - dot * d.x, u.y - dot * d.y, u.z - dot * d.z});
}

}  // namespace plugintest
