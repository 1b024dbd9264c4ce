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

#include <cstddef>
#include <cstdint>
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

    /// Keys come mostly in ascending time: one past the last key is appended without a search.
    void AddKey(float time, const ox_VECTOR& value, float tension, float continuity, float bias);
    /// The curve at a time; the span is found by a search.
    [[nodiscard]] ox_VECTOR Evaluate(float time) const;
    /// The curve at each of n times into out, the same values as Evaluate gives one by one: times
    /// in ascending order (a resampling) walk the spans forward and reuse each span's tangents,
    /// other orders search.
    void Evaluate(const float* times, size_t n, ox_VECTOR* out) const;
    [[nodiscard]] const std::vector<Key>& Keys() const { return keys_; }

private:
    /// The span of the keys evaluated last and its two end tangents, per span rather than per
    /// second: one walk over the curve, which no key is added to meanwhile.
    struct Span {
        size_t i = SIZE_MAX;  // SIZE_MAX: none yet
        ox_VECTOR out{}, in{};
    };
    [[nodiscard]] ox_VECTOR At(float time, Span* span) const;
    // The first key of the span that holds time, for keys_[0].time < time < keys_.back().time,
    // starting from span hint (SIZE_MAX: none).
    size_t SpanAt(float time, size_t hint) const;
    void Tangents(size_t i, Span* span) const;
    ox_VECTOR Blend(float time, const Span& span) const;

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
