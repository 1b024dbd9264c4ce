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

    /// The span of the keys evaluated last and its two end tangents, per span rather than per
    /// second: one caller's walk over the curve, kept by the caller so that the curve itself
    /// changes in no evaluation and may be evaluated from many threads at once.
    struct Cursor {
        size_t i = SIZE_MAX;  // SIZE_MAX: none yet
        uint64_t edition = 0; // the curve's edition the tangents were made for
        ox_VECTOR out{}, in{};
    };

    /// Keys come mostly in ascending time: one past the last key is appended without a search.
    void AddKey(float time, const ox_VECTOR& value, float tension, float continuity, float bias);
    /// The curve at a time; the span is found by a search.
    [[nodiscard]] ox_VECTOR Evaluate(float time) const;
    /// The same value; evaluations at ascending times (a resampling) walk the spans forward from
    /// the cursor's and reuse its tangents. A cursor belongs to one curve; keys added since its
    /// last use are seen.
    [[nodiscard]] ox_VECTOR Evaluate(float time, Cursor* cursor) const;
    [[nodiscard]] const std::vector<Key>& Keys() const { return keys_; }

private:
    // The first key of the span that holds time, for keys_[0].time < time < keys_.back().time,
    // starting from span hint (SIZE_MAX: none).
    size_t SpanAt(float time, size_t hint) const;
    void Tangents(size_t i, Cursor* span) const;
    ox_VECTOR Blend(float time, const Cursor& span) const;

    std::vector<Key> keys_;  // ascending times, each time once
    uint64_t edition_ = 1;   // counts the changes of the keys, so that a cursor knows when it is stale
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
