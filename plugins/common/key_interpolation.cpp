#include "key_interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ox_kfsave.h"

void InterpolateKey(const ox_KFKEY& a, const ox_KFKEY& b, float time, bool rotation, ox_KFKEY* out) {
    *out = {};
    out->time = time;
    const double f = (static_cast<double>(time) - a.time) / (static_cast<double>(b.time) - a.time);
    if (!rotation) {
        for (int c = 0; c < 3; ++c)
            out->value[c] = static_cast<float>(a.value[c] + f * (b.value[c] - a.value[c]));
        return;
    }
    double d = 0;
    for (int c = 0; c < 4; ++c)
        d += static_cast<double>(a.value[c]) * b.value[c];
    const double sign = d < 0 ? -1 : 1;
    d = std::fmin(std::fabs(d), 1.0);
    double k0 = 1 - f, k1 = f;
    if (1 - d >= 1e-6) {
        const double theta = std::acos(d);
        k0 = std::sin((1 - f) * theta) / std::sin(theta);
        k1 = std::sin(f * theta) / std::sin(theta);
    }
    double q[4], length = 0;
    for (int c = 0; c < 4; ++c) {
        q[c] = k0 * a.value[c] + sign * k1 * b.value[c];
        length += q[c] * q[c];
    }
    length = std::sqrt(length);
    for (int c = 0; c < 4; ++c)
        out->value[c] = static_cast<float>(length > 0 ? q[c] / length : q[c]);
}

bool StepHoldTime(double a, double b, float* held) {
    // From 2048 s on a float cannot tell 1e-4 s apart: the float just before the key.
    const float end = static_cast<float>(b);
    float at = static_cast<float>(b - std::min(kStepHold, (b - a) / 2));
    if (!(at < end))
        at = std::nextafter(end, -std::numeric_limits<float>::infinity());
    *held = at;
    return at > static_cast<float>(a) && at < end;
}
