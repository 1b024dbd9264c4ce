/*
 * Keeps a time-sorted set of vector keys and evaluates a Kochanek-Bartels curve through them. At
 * clamps times outside the keys to the end values and uses SpanAt to find the span. Each Span
 * caches its index with both end tangents, so Tangents runs again only when the span changes, and
 * Blend then applies the cubic Hermite basis. TcbSpline exposes one curve through the
 * reference-counted ox_SPLINE interface.
 */
#include "oxext_tcb.h"

#include <algorithm>

namespace oxext {

namespace {

ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// a * fa + b * fb, in double.
ox_VECTOR Mix(const ox_VECTOR& a, double fa, const ox_VECTOR& b, double fb) {
    return {static_cast<float>(a.x * fa + b.x * fb), static_cast<float>(a.y * fa + b.y * fb),
            static_cast<float>(a.z * fa + b.z * fb)};
}

}  // namespace

void TcbCurve::AddKey(float time, const ox_VECTOR& value, float tension, float continuity, float bias) {
    const Key key = {time, value, tension, continuity, bias};
    // An empty curve, or a time past the last key, is appended without a search, so keys given in
    // ascending order cost no lookup.
    if (keys_.empty() || time > keys_.back().time) {
        keys_.push_back(key);
        return;
    }
    auto at = std::lower_bound(keys_.begin(), keys_.end(), time,
                               [](const Key& k, float t) { return k.time < t; });
    // A key at an existing time overwrites it, which keeps each time unique in keys_.
    if (at != keys_.end() && at->time == time)
        *at = key;
    else
        keys_.insert(at, key);
}

size_t TcbCurve::SpanAt(float time, size_t hint) const {
    // A few steps forward from the span used last, as ascending times take them.
    constexpr int kSteps = 4;
    size_t i = hint;
    // SIZE_MAX fails the size test and goes straight to the search. For times 0, 1, 2, 3, hint 0
    // and time 2.5, the walk rejects spans 0 and 1 and returns 2.
    if (i < keys_.size() && keys_[i].time <= time) {
        for (int step = 0; step < kSteps; ++step, ++i)
            if (i + 1 < keys_.size() && time < keys_[i + 1].time)
                return i;
    }
    // The span's first key: the last key at or before the time (the times ascend).
    const auto after = std::upper_bound(keys_.begin(), keys_.end(), time, [](float t, const Key& k) { return t < k.time; });
    // Callers pass time > keys_[0].time, so after is at least begin + 1 and the subtraction cannot
    // wrap. For times 0, 1, 2 and time 1.5, after is index 2, giving span 1.
    return static_cast<size_t>(after - keys_.begin()) - 1;
}

void TcbCurve::Tangents(size_t i, Span* span) const {
    const size_t n = keys_.size();
    const Key& a = keys_[i];
    const Key& b = keys_[i + 1];
    const double length = static_cast<double>(b.time) - a.time;
    const ox_VECTOR chord = Sub(b.value, a.value);

    // Outgoing tangent of a: from its incoming difference (when it has a key before) and the chord.
    {
        const double t = a.tension, c = a.continuity, bias = a.bias;
        const ox_VECTOR before = i > 0 ? Sub(a.value, keys_[i - 1].value) : chord;
        // With tension, continuity and bias all 0, both weights are 1/2, so out is the average of
        // the incoming difference and the chord.
        span->out = Mix(before, (1 - t) * (1 + c) * (1 + bias) / 2, chord, (1 - t) * (1 - c) * (1 - bias) / 2);
        if (i > 0) {
            const double previous = static_cast<double>(a.time) - keys_[i - 1].time;
            // Mixing with a zero vector at weight 0 only scales. For previous 1 and length 3, the
            // factor is 2*3/4 = 1.5.
            span->out = Mix(span->out, 2 * length / (previous + length), {0, 0, 0}, 0);  // tangents per span, not per second
        }
    }
    // Incoming tangent of b: from the chord and its outgoing difference (when it has a key after).
    {
        const double t = b.tension, c = b.continuity, bias = b.bias;
        const bool hasNext = i + 2 < n;
        const ox_VECTOR after = hasNext ? Sub(keys_[i + 2].value, b.value) : chord;
        span->in = Mix(chord, (1 - t) * (1 - c) * (1 + bias) / 2, after, (1 - t) * (1 + c) * (1 - bias) / 2);
        if (hasNext) {
            const double next = static_cast<double>(keys_[i + 2].time) - b.time;
            span->in = Mix(span->in, 2 * length / (length + next), {0, 0, 0}, 0);
        }
    }
    // Setting i last marks the cached tangents as belonging to span i.
    span->i = i;
}

ox_VECTOR TcbCurve::Evaluate(float time) const {
    Span span;
    return At(time, &span);
}

void TcbCurve::Evaluate(const float* times, size_t n, ox_VECTOR* out) const {
    Span span;
    for (size_t k = 0; k < n; ++k)
        out[k] = At(times[k], &span);
}

ox_VECTOR TcbCurve::At(float time, Span* span) const {
    const size_t n = keys_.size();
    if (n == 0)
        return {0, 0, 0};
    // A NaN time fails the comparison and also gets the first value.
    if (n == 1 || !(time > keys_.front().time))
        return keys_.front().value;
    if (time >= keys_.back().time)
        return keys_.back().value;
    const size_t i = SpanAt(time, span->i);
    // A fresh Span has i == SIZE_MAX, so a single Evaluate always computes tangents.
    if (span->i != i)
        Tangents(i, span);
    return Blend(time, *span);
}

ox_VECTOR TcbCurve::Blend(float time, const Span& span) const {
    const Key& a = keys_[span.i];
    const Key& b = keys_[span.i + 1];
    const ox_VECTOR& out = span.out;
    const ox_VECTOR& in = span.in;
    // Here time lies strictly inside the span and key times are distinct, so s is in (0, 1) and
    // the divisor is positive.
    const double s = (time - a.time) / (static_cast<double>(b.time) - a.time);
    const double s2 = s * s, s3 = s2 * s;
    // With the basis at s = 0 the result is p0, and at s = 1 it is p1. The tangents are already
    // per span, so they are not multiplied by the span length.
    const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
    auto blend = [&](float p0, float m0, float p1, float m1) {
        return static_cast<float>(h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1);
    };
    return {blend(a.value.x, out.x, b.value.x, in.x), blend(a.value.y, out.y, b.value.y, in.y),
            blend(a.value.z, out.z, b.value.z, in.z)};
}

int TcbSpline::Destroy() {
    // The destructor is private, so Destroy, which Release calls when the count reaches 0, is the
    // only way to delete.
    delete this;
    return 1;
}

int TcbSpline::Release() {
    if (--refCount_ > 0)
        return refCount_;
    Destroy();
    return 0;
}

int TcbSpline::AddKey(float time, const ox_VECTOR* value, float p0, float p1, float p2) {
    // A null value adds nothing and reports 0.
    if (!value)
        return 0;
    curve_.AddKey(time, *value, p0, p1, p2);
    return 1;
}

int TcbSpline::Evaluate(float time, ox_VECTOR* out) {
    if (!out)
        return 0;
    *out = curve_.Evaluate(time);
    return 1;
}

}  // namespace oxext
