// What a scene test compares of a camera after a save: where it looks from, along and which way is
// up, in the world; and the helpers that compare such directions.
#pragma once

#include <algorithm>
#include <cmath>

#include "ox_camera.h"
#include "ox_objects.h"

namespace plugintest {

/// v at length 1; v itself where it has no length.
inline ox_VECTOR Unit(const ox_VECTOR& v) {
    const double length = std::sqrt(double{v.x} * v.x + double{v.y} * v.y + double{v.z} * v.z);
    return length > 0 ? ox_VECTOR{float(v.x / length), float(v.y / length), float(v.z / length)} : v;
}

/// The largest difference of a and b along any axis.
inline double Distance(const ox_VECTOR& a, const ox_VECTOR& b) {
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
}

/// A camera's eye, and the unit directions of its line of sight and of its up (square to the line
/// of sight), in the world.
struct CameraView {
    ox_VECTOR eye, aim, up;
};
inline CameraView ViewOf(ox_CAMERA* camera) {
    ox_VECTOR eye, up;
    camera->GetEye(&eye, 1);
    camera->GetUp(&up, 1);
    const ox_VECTOR target = camera->Aim();
    const ox_VECTOR aim = Unit({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    const ox_VECTOR u = {up.x - eye.x, up.y - eye.y, up.z - eye.z};
    const float along = u.x * aim.x + u.y * aim.y + u.z * aim.z;
    return {eye, aim, Unit({u.x - along * aim.x, u.y - along * aim.y, u.z - along * aim.z})};
}

}  // namespace plugintest
