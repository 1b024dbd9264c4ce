// The camera roll of a dotXSI file is an angle about the line of sight, measured from a reference
// direction that writer and reader must agree on.
#pragma once

#include <cmath>

#include "ox_api.h"
#include "ox_math.h"

/// The direction a roll of 0 turns the camera's up to, for the line of sight d (eye to aim): the
/// Y axis, or, for a line of sight along Y (within about 0.06 degrees), where Y gives no direction
/// across it, the Z axis signed as d.y is: the up of a camera that was turned straight down or up
/// from a view along -z. A zero d gives Y.
inline ox_VECTOR XsiRollReference(const ox_VECTOR& d) {
    const double x = d.x, y = d.y, z = d.z;
    const double lengthSquared = x * x + y * y + z * z;
    if (!(lengthSquared > 0))
        return {0, 1, 0};
    // The squared length of Y's part across the line of sight.
    const double across = 1.0 - y * y / lengthSquared;
    if (across >= 1e-6)
        return {0, 1, 0};
    return {0, 0, y > 0 ? 1.0f : -1.0f};
}

/// The up point a reader makes of a camera's position, interest and roll (radians, as the file's
/// angle turns into them): the roll's reference turned about the line of sight by minus the roll,
/// from the position.
inline ox_VECTOR XsiRolledUpPoint(OX_API* api, const ox_VECTOR& position, const ox_VECTOR& interest, float roll) {
    const ox_VECTOR sight = {interest.x - position.x, interest.y - position.y, interest.z - position.z};
    const float axisAngle[4] = {sight.x, sight.y, sight.z, -roll};
    ox_MATRIX turn;
    api->MatrixIdentity(&turn);
    api->MatrixFromAxisAngle(&turn, axisAngle);
    const ox_VECTOR up = XsiRollReference(sight);
    ox_VECTOR turned = up;
    api->TransformVectors(&turn, &up, &turned, 1);
    return {position.x + turned.x, position.y + turned.y, position.z + turned.z};
}
