/*
 * Samples a collected channel at any time. A binary search over the collector's keys finds the key
 * at or after the time, and InterpolateKey blends it with the key before: linearly for translation
 * and scale, by spherical interpolation for rotation quaternions. StepHoldTime places the extra
 * key that keeps a stepped span flat until just before its next key.
 */
#include "key_interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ox_kfsave.h"

namespace {

// Keys this close in time (seconds) are at the same time.
constexpr float kSameTime = 1e-6f;

// Reads one key of the channel; any channel other than translation or rotation is read as scale.
int GetKey(ox_KFSAVE* collector, ox_KFNODE* record, int channel, int index, ox_KFKEY* out) {
    switch (channel) {
    case kOxKfTranslation: return collector->GetPositionKey(record, index, out);
    case kOxKfRotation: return collector->GetRotationKey(record, index, out);
    default: return collector->GetScaleKey(record, index, out);
    }
}

}  // namespace

void KeyedValueAt(ox_KFSAVE* collector, ox_KFNODE* record, int channel, float time, ox_KFKEY* out) {
    const int count = collector->KeyCount(record, channel);
    if (count <= 0) {
        GetKey(collector, record, channel, 0, out);  // the record's own value
        return;
    }
    // The first key not before the time.
    int low = 0, high = count;
    ox_KFKEY key = {};
    while (low < high) {
        const int mid = low + (high - low) / 2;
        GetKey(collector, record, channel, mid, &key);
        // A key less than kSameTime before the time counts as at it. For time 1.0, a key at
        // 0.9999995 is found and returned as it stands, not interpolated.
        if (key.time < time - kSameTime)
            low = mid + 1;
        else
            high = mid;
    }
    if (low >= count) {
        GetKey(collector, record, channel, count - 1, out);
        return;
    }
    GetKey(collector, record, channel, low, out);
    if (low == 0 || std::fabs(out->time - time) <= kSameTime)
        return;
    ox_KFKEY before = {};
    GetKey(collector, record, channel, low - 1, &before);
    const ox_KFKEY after = *out;
    InterpolateKey(before, after, time, channel == kOxKfRotation, out);
}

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
    // Quaternions q and -q are the same rotation, so b is flipped when the dot product is negative
    // and the blend takes the shorter arc.
    const double sign = d < 0 ? -1 : 1;
    d = std::fmin(std::fabs(d), 1.0);
    double k0 = 1 - f, k1 = f;
    // For nearly parallel quaternions sin(theta) nears zero, so the linear weights are kept
    // instead.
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
    // With a=0 and b=1 this gives 1 - 1e-4. With a=0 and b=0.00015 it takes half the span and
    // gives 0.000075.
    float at = static_cast<float>(b - std::min(kStepHold, (b - a) / 2));
    if (!(at < end))
        at = std::nextafter(end, -std::numeric_limits<float>::infinity());
    *held = at;
    return at > static_cast<float>(a) && at < end;
}
