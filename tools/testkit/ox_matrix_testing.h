// Test helper: engine matrices built from plain values.
#pragma once

#include "ox_math.h"

/// The matrix moving by (x, y, z) and nothing else.
inline ox_MATRIX Translation(float x, float y, float z) {
    ox_MATRIX m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}
