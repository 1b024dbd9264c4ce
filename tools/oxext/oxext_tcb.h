// The "TCB" service: a Kochanek-Bartels spline through vector keys.
//
// The engine hands every key's first three parameter fields over in their stored order; this
// spline reads them as (tension, continuity, bias). Each span between two keys is a cubic Hermite
// segment whose end tangents come from the neighbouring keys, scaled for unequal key spacing. The
// end keys have one neighbour only and take the chord to it as their tangent (times 1 - tension),
// so two keys give the straight line. Times before the first key give the first value, times
// after the last key the last one. Keys at an equal time: the later one replaces the earlier.
// Without keys the value is (0, 0, 0).
#pragma once

#include <vector>

#include "ox_keys.h"

namespace oxext {

class TcbCurve {
public:
    struct Key {
        float time;
        ox_VECTOR value;
        float tension, continuity, bias;
    };

    void AddKey(float time, const ox_VECTOR& value, float tension, float continuity, float bias);
    [[nodiscard]] ox_VECTOR Evaluate(float time) const;
    [[nodiscard]] const std::vector<Key>& Keys() const { return keys_; }

private:
    std::vector<Key> keys_;  // ascending times, each time once
};

/// The object the plug-in lends under the name "TCB".
class TcbSpline final : public ox_SPLINE {
public:
    int Destroy() override;
    int CanDestroy() override { return 1; }
    int AddRef() override { return ++refCount_; }
    int Release() override;
    int AddKey(float time, const ox_VECTOR* value, float p0, float p1, float p2) override;
    int Evaluate(float time, ox_VECTOR* out) override;

private:
    ~TcbSpline() = default;
    TcbCurve curve_;
};

}  // namespace oxext
