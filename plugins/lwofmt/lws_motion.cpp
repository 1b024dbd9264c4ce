// Motions and envelopes of a scene: item motions become the position, rotation and scale keys of
// the item's node animation, envelopes of single values and colours the keys of parameter tracks.
// The older grammar (versions 1 and 2) writes frames and degrees, the newer one seconds and radians.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_scene.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292519943295f;
constexpr int kOpacityTrack = 210;
constexpr int kFieldOfViewTrack = 501;
constexpr int kRotationOrder = 0x12;  // bank about Z first, then pitch about X, then heading about Y
constexpr int kBehaviourRepeat = 2;
constexpr int kMinMotionChannels = 6;
constexpr int kMaxMotionChannels = 15;
constexpr int kMaxColourChannels = 4;

// Points in time order; of points at one time the later one counts.
template <typename Point>
void SortKeepingLater(std::vector<Point>* points) {
    const auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
    if (!std::is_sorted(points->begin(), points->end(), earlier))
        std::stable_sort(points->begin(), points->end(), earlier);
    std::vector<Point>& list = *points;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (kept > 0 && list[kept - 1].time == list[i].time)
            list[kept - 1] = list[i];
        else
            list[kept++] = list[i];
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

// ---- Span shapes and behaviours ---------------------------------------------------------------------
//
// A key's span is the curve from the key before it to the key. The engine knows two curves per
// track: the TCB spline through every key (position and scale tracks with the spline flag and
// three keys or more) and straight lines between keys; beyond the keys it holds the end values or,
// with its repeat flags, repeats the whole track. A track the engine plays as the file means keeps
// its keys; any other is sampled along its own curves at every frame of the scene's rate, and the
// engine plays straight lines between the frames.

enum : int { kSpanTcb = 0, kSpanHermite = 1, kSpanBezier = 2, kSpanLinear = 3, kSpanStepped = 4, kSpanBezier2 = 5 };
enum : int {
    kBehaviourReset = 0,
    kBehaviourConstant = 1,
    kBehaviourOscillate = 3,
    kBehaviourOffset = 4,
    kBehaviourLinear = 5,
};

constexpr double kStepHold = 1e-4;  // seconds from the end of a stepped span to its held key
// Frame numbers beyond this are not counted one by one: a float time there is far coarser than a
// frame, so such spans keep their end keys only.
constexpr double kFrameLimit = 4503599627370496.0;  // 2^52

// Shapes the format does not define are taken as TCB, as before spans were read.
int ShapeOf(const LwsEnvelopeKey& key) { return key.shape >= kSpanTcb && key.shape <= kSpanBezier2 ? key.shape : kSpanTcb; }
// Behaviours the format does not define are taken as constant.
int BehaviourOf(int behaviour) { return behaviour >= kBehaviourReset && behaviour <= kBehaviourLinear ? behaviour : kBehaviourConstant; }

// One channel's keys as the format's span shapes and behaviours define its curve. Each key's
// tangents are read by its own shape: tension, continuity and bias for TCB, the tangents p4 (in)
// and p5 (out) for Hermite and one-dimensional Bezier keys, the handles (time offset, value) p1, p2
// (in) and p3, p4 (out) for two-dimensional Bezier keys.
class SpanCurve {
public:
    explicit SpanCurve(const LwsEnvelope& channel) : pre_(BehaviourOf(channel.pre)), post_(BehaviourOf(channel.post)) {
        for (const LwsEnvelopeKey& k : channel.keys) {
            if (!std::isfinite(k.time))
                continue;
            Key key = {k.time, k.value, ShapeOf(k), k.p[0], k.p[1], k.p[2], {}};
            for (int j = 0; j < 4; ++j)
                key.param[j] = key.shape == kSpanBezier2 ? k.p[j] : j < 2 ? k.p[3 + j] : 0.0;
            keys_.push_back(key);
        }
        SortKeepingLater(&keys_);
        // Each key's two tangents once, for every evaluation of its spans.
        out_.assign(keys_.size(), 0.0);
        in_.assign(keys_.size(), 0.0);
        for (size_t i = 0; i + 1 < keys_.size(); ++i)
            out_[i] = Outgoing(i);
        for (size_t i = 1; i < keys_.size(); ++i)
            in_[i] = Incoming(i);
    }

    [[nodiscard]] size_t Count() const { return keys_.size(); }
    [[nodiscard]] double First() const { return keys_.front().time; }
    [[nodiscard]] double Last() const { return keys_.back().time; }
    // The channel has a range of times its behaviours act on.
    [[nodiscard]] bool Ranged() const { return keys_.size() > 1 && Last() > First(); }
    [[nodiscard]] int Pre() const { return pre_; }
    [[nodiscard]] int Post() const { return post_; }

    // The curve at a time, its behaviours outside the keys included. Times that rise from one call
    // to the next find their span from *cursor (the span used last) in a few steps.
    [[nodiscard]] double Value(double time, size_t* cursor) const {
        if (keys_.empty())
            return 0.0;
        if (!Ranged())
            return keys_.back().value;
        const double first = First(), last = Last();
        double offset = 0;
        if (time < first || time > last) {
            const int behaviour = time < first ? pre_ : post_;
            switch (behaviour) {
            case kBehaviourReset: return 0.0;
            case kBehaviourConstant: return time < first ? keys_.front().value : keys_.back().value;
            case kBehaviourLinear: {
                // Along the end key's own tangent, in value per second.
                if (time < first)
                    return keys_[0].value + out_[0] / (keys_[1].time - first) * (time - first);
                const size_t n = keys_.size();
                return keys_[n - 1].value + in_[n - 1] / (last - keys_[n - 2].time) * (time - last);
            }
            default: {
                // Repeat, oscillate and offset repeat: the time wrapped into [first, last), with
                // the count of whole ranges it was moved by.
                const double range = last - first;
                const double periods = std::floor((time - first) / range);
                double wrapped = time - periods * range;
                if (!(wrapped >= first))
                    wrapped = first;
                if (!(wrapped < last))
                    wrapped = last;
                if (behaviour == kBehaviourOscillate && std::fmod(std::fabs(periods), 2.0) == 1.0)
                    wrapped = last - (wrapped - first);
                if (behaviour == kBehaviourOffset)
                    offset = periods * (keys_.back().value - keys_.front().value);
                time = wrapped;
            }
            }
        }
        return offset + InRange(time, cursor);
    }

    // Span i runs from key i - 1 to key i: true when the curve there is the straight line between
    // its keys (a linear span, or tangents that equal the chord).
    [[nodiscard]] bool Straight(size_t i) const {
        const Key& a = keys_[i - 1];
        const Key& b = keys_[i];
        switch (b.shape) {
        case kSpanLinear: return true;
        case kSpanStepped: return a.value == b.value;
        case kSpanBezier2: return false;
        default: {
            const double d = b.value - a.value;
            const double tolerance = 1e-9 * std::max(1.0, std::fabs(d));
            return std::fabs(out_[i - 1] - d) <= tolerance && std::fabs(in_[i] - d) <= tolerance;
        }
        }
    }
    [[nodiscard]] bool AllStraight() const {
        for (size_t i = 1; i < keys_.size(); ++i)
            if (!Straight(i))
                return false;
        return true;
    }

    // The times a stepped span needs as keys of straight lines: the held value just before the
    // next key, far below a frame and far enough from the key that the key gatherer of a save
    // keeps both. From 2048 s on a float cannot tell 1e-4 s apart: the float just before the key.
    void HoldTime(size_t i, std::vector<float>* times) const {
        const Key& a = keys_[i - 1];
        const Key& b = keys_[i];
        const float end = static_cast<float>(b.time);
        float held = static_cast<float>(b.time - std::min(kStepHold, (b.time - a.time) / 2));
        if (!(held < end))
            held = std::nextafter(end, -std::numeric_limits<float>::infinity());
        if (held > static_cast<float>(a.time) && held < end)
            times->push_back(held);
    }

    [[nodiscard]] int Shape(size_t i) const { return keys_[i].shape; }
    [[nodiscard]] double Time(size_t i) const { return keys_[i].time; }
    [[nodiscard]] float Tension(size_t i) const { return static_cast<float>(keys_[i].tension); }
    [[nodiscard]] float Continuity(size_t i) const { return static_cast<float>(keys_[i].continuity); }
    [[nodiscard]] float Bias(size_t i) const { return static_cast<float>(keys_[i].bias); }

private:
    struct Key {
        double time;
        double value;
        int shape;
        double tension, continuity, bias;
        double param[4];
    };

    double InRange(double time, size_t* cursor) const {
        if (!(time > keys_.front().time))
            return keys_.front().value;
        if (time >= keys_.back().time)
            return keys_.back().value;
        // The span's first key: the last key at or before the time.
        constexpr int kSteps = 4;
        size_t i = *cursor;
        bool found = false;
        if (i + 1 < keys_.size() && keys_[i].time <= time)
            for (int step = 0; step < kSteps && i + 1 < keys_.size(); ++step, ++i)
                if (time < keys_[i + 1].time) {
                    found = true;
                    break;
                }
        if (!found) {
            const auto next = std::upper_bound(keys_.begin(), keys_.end(), time, [](double t, const Key& k) { return t < k.time; });
            i = static_cast<size_t>(next - keys_.begin()) - 1;
        }
        *cursor = i;
        return SpanValue(i, time);
    }

    static void Hermite(double t, double* h1, double* h2, double* h3, double* h4) {
        const double t2 = t * t, t3 = t * t2;
        *h2 = 3 * t2 - 2 * t3;
        *h1 = 1 - *h2;
        *h4 = t3 - t2;
        *h3 = *h4 - t2 + t;
    }

    static double Bezier(double x0, double x1, double x2, double x3, double t) {
        const double c = 3 * (x1 - x0), b = 3 * (x2 - x1) - c, a = x3 - x0 - c - b;
        return ((a * t + b) * t + c) * t + x0;
    }

    // The tangent leaving key i towards key i + 1, in value per span.
    double Outgoing(size_t i) const {
        const Key& k0 = keys_[i];
        const Key& k1 = keys_[i + 1];
        const Key* prev = i > 0 ? &keys_[i - 1] : nullptr;
        const double d = k1.value - k0.value;
        const double share = prev ? (k1.time - k0.time) / (k1.time - prev->time) : 1.0;
        switch (k0.shape) {
        case kSpanTcb: {
            const double a = (1 - k0.tension) * (1 + k0.continuity) * (1 + k0.bias);
            const double b = (1 - k0.tension) * (1 - k0.continuity) * (1 - k0.bias);
            return prev ? share * (a * (k0.value - prev->value) + b * d) : b * d;
        }
        case kSpanLinear: return prev ? share * (k0.value - prev->value + d) : d;
        case kSpanHermite:
        case kSpanBezier: return k0.param[1] * share;
        case kSpanBezier2: return k0.param[3] * (k1.time - k0.time) * HandleScale(k0.param[2]);
        default: return 0.0;  // stepped
        }
    }

    // The tangent arriving at key i from key i - 1, in value per span.
    double Incoming(size_t i) const {
        const Key& k0 = keys_[i - 1];
        const Key& k1 = keys_[i];
        const Key* next = i + 1 < keys_.size() ? &keys_[i + 1] : nullptr;
        const double share = next ? (k1.time - k0.time) / (next->time - k0.time) : 1.0;
        const double d = k1.value - k0.value;
        switch (k1.shape) {
        case kSpanTcb: {
            const double a = (1 - k1.tension) * (1 - k1.continuity) * (1 + k1.bias);
            const double b = (1 - k1.tension) * (1 + k1.continuity) * (1 - k1.bias);
            return next ? share * (b * (next->value - k1.value) + a * d) : a * d;
        }
        case kSpanLinear: return next ? share * (next->value - k1.value + d) : d;
        case kSpanBezier2: return k1.param[1] * (k1.time - k0.time) * HandleScale(k1.param[0]);
        default: return k1.param[0] * share;  // Hermite, Bezier; stepped keeps a tangent it never uses
        }
    }

    // A handle's value per unit of its time offset; a handle of no length stands nearly upright.
    static double HandleScale(double timeOffset) { return std::fabs(timeOffset) > 1e-5 ? 1.0 / timeOffset : 1e5; }

    // The curve of the span from key i to key i + 1 at a time inside it.
    double SpanValue(size_t i, double time) const {
        const Key& k0 = keys_[i];
        const Key& k1 = keys_[i + 1];
        if (time == k0.time)
            return k0.value;
        const double t = (time - k0.time) / (k1.time - k0.time);
        switch (k1.shape) {
        case kSpanLinear: return k0.value + t * (k1.value - k0.value);
        case kSpanStepped: return k0.value;
        case kSpanBezier2: {
            // Control points in (time, value); the curve's parameter at the time by bisection,
            // the times of a span's handles running forwards.
            const double x1 = k0.shape == kSpanBezier2 ? k0.time + k0.param[2] : k0.time + (k1.time - k0.time) / 3;
            const double y1 = k0.shape == kSpanBezier2 ? k0.value + k0.param[3] : k0.value + k0.param[1] / 3;
            const double x2 = k1.time + k1.param[0], y2 = k1.value + k1.param[1];
            double lo = 0, hi = 1;
            for (int n = 0; n < 60; ++n) {
                const double mid = (lo + hi) / 2;
                (Bezier(k0.time, x1, x2, k1.time, mid) > time ? hi : lo) = mid;
            }
            return Bezier(k0.value, y1, y2, k1.value, (lo + hi) / 2);
        }
        default: {
            double h1, h2, h3, h4;
            Hermite(t, &h1, &h2, &h3, &h4);
            return h1 * k0.value + h2 * k1.value + h3 * out_[i] + h4 * in_[i + 1];
        }
        }
    }

    std::vector<Key> keys_;
    std::vector<double> out_, in_;  // per key: the tangent leaving it, and the one arriving at it
    int pre_, post_;
};

// Up to three channels of one track.
struct Channels {
    explicit Channels(const LwsEnvelope* const* blocks, int count) {
        for (int c = 0; c < count; ++c)
            curves.emplace_back(*blocks[c]);
    }
    std::vector<SpanCurve> curves;

    [[nodiscard]] bool AnyKey() const {
        return std::any_of(curves.begin(), curves.end(), [](const SpanCurve& c) { return c.Count() > 0; });
    }
    [[nodiscard]] double First() const {
        double t = std::numeric_limits<double>::infinity();
        for (const SpanCurve& c : curves)
            if (c.Count())
                t = std::min(t, c.First());
        return t;
    }
    [[nodiscard]] double Last() const {
        double t = -std::numeric_limits<double>::infinity();
        for (const SpanCurve& c : curves)
            if (c.Count())
                t = std::max(t, c.Last());
        return t;
    }
};

// How a track plays on one side of its keys.
enum class Side { kHold, kRepeat, kSampled };

// The engine holds the end values, or repeats the whole track over its keys' range; a behaviour
// the channels share in that way keeps its keys, any other side is sampled.
Side SideOf(const Channels& track, bool before) {
    int shared = -1;
    for (const SpanCurve& c : track.curves) {
        if (!c.Ranged())
            continue;  // one key, or keys at one time: the same value on either side
        const int b = before ? c.Pre() : c.Post();
        if (shared >= 0 && b != shared)
            return Side::kSampled;
        shared = b;
    }
    if (shared < 0 || shared == kBehaviourConstant)
        return Side::kHold;
    if (shared != kBehaviourRepeat)
        return Side::kSampled;
    // One range for the whole track: every key of every channel lies in the repeating channels'.
    const double first = track.First(), last = track.Last();
    for (const SpanCurve& c : track.curves)
        if (c.Ranged() && (c.First() != first || c.Last() != last))
            return Side::kSampled;
    return Side::kRepeat;
}

// The frames f of the open interval (a, b) seconds that are multiples of step.
struct FrameRun {
    double first = 0, last = -1;  // frame numbers; none when last < first
};
FrameRun FramesInside(double a, double b, double fps, double step) {
    FrameRun run;
    const double fa = a * fps, fb = b * fps;
    if (!(std::fabs(fa) < kFrameLimit && std::fabs(fb) < kFrameLimit) || !(fb > fa))
        return run;
    double lo = std::floor(fa) + 1, hi = std::ceil(fb) - 1;
    lo = std::ceil(lo / step) * step;
    hi = std::floor(hi / step) * step;
    run.first = lo;
    run.last = hi;
    return run;
}
double FrameCount(const FrameRun& run, double step) { return run.last < run.first ? 0 : (run.last - run.first) / step + 1; }

// Samples of a track: a key at each of its channels' key times, the held value of stepped spans,
// and at each frame inside a curved span (with its midpoint when shorter than two frames) and
// across the window outside the keys. Up to three channels, into x, y, z, as keys of straight
// lines (spline parameters 0). The reader's allowance of sampled keys is kept by taking every
// k-th frame only, for the smallest k that fits.
std::vector<LwsMergedKey> SampleTrack(const Channels& track, double from, double to, LwsSampling* sampling) {
    const double fps = sampling->fps;
    // First the count, to find the frame step that fits the allowance.
    double fixed = 0;
    std::vector<std::pair<double, double>> curved;  // open intervals that take frames
    for (const SpanCurve& c : track.curves)
        for (size_t i = 0; i < c.Count(); ++i) {
            ++fixed;
            if (i == 0 || c.Straight(i))
                continue;
            if (c.Shape(i) == kSpanStepped) {
                ++fixed;
                continue;
            }
            const double a = c.Time(i - 1), b = c.Time(i);
            curved.emplace_back(a, b);
            fixed += (b - a) * fps < 2 ? 1 : 0;
        }
    const double first = track.First(), last = track.Last();
    if (from < first) {
        ++fixed;
        curved.emplace_back(from, first);
    }
    if (to > last) {
        ++fixed;
        curved.emplace_back(last, to);
    }
    const auto framesAt = [&](double step) {
        double n = 0;
        for (const auto& [a, b] : curved)
            n += FrameCount(FramesInside(a, b, fps, step), step);
        return n;
    };
    const double left = static_cast<double>(sampling->left);
    double step = 1;
    sampling->thinned = false;
    if (fixed + framesAt(1) > left) {
        sampling->thinned = true;
        // The smallest step that fits, by bisection; none fits when the keys alone take it all.
        double lo = 1, hi = 2;
        while (fixed + framesAt(hi) > left && hi < kFrameLimit)
            hi *= 2;
        while (hi - lo > 1) {
            const double mid = std::floor((lo + hi) / 2);
            (fixed + framesAt(mid) > left ? lo : hi) = mid;
        }
        step = fixed + framesAt(hi) > left ? 0 : hi;
    }
    // Then the times: each channel's in rising order as its spans come, merged into the track's.
    const auto framesInto = [&](double a, double b, std::vector<float>* out) {
        if (step <= 0)
            return;
        const FrameRun run = FramesInside(a, b, fps, step);
        for (double f = run.first; f <= run.last; f += step)
            out->push_back(static_cast<float>(f / fps));
    };
    std::vector<float> times, list, merged;
    if (from < first) {
        times.push_back(static_cast<float>(from));
        framesInto(from, first, &times);
    }
    for (const SpanCurve& c : track.curves) {
        list.clear();
        for (size_t i = 0; i < c.Count(); ++i) {
            if (i > 0 && !c.Straight(i)) {
                if (c.Shape(i) == kSpanStepped) {
                    c.HoldTime(i, &list);
                } else {
                    const double a = c.Time(i - 1), b = c.Time(i);
                    const size_t mark = list.size();
                    framesInto(a, b, &list);
                    if ((b - a) * fps < 2) {
                        const float middle = static_cast<float>((a + b) / 2);
                        list.insert(std::upper_bound(list.begin() + static_cast<std::ptrdiff_t>(mark), list.end(), middle), middle);
                    }
                }
            }
            list.push_back(static_cast<float>(c.Time(i)));
        }
        merged.resize(times.size() + list.size());
        std::merge(times.begin(), times.end(), list.begin(), list.end(), merged.begin());
        times.swap(merged);
    }
    if (to > last) {
        framesInto(last, to, &times);
        times.push_back(static_cast<float>(to));
    }
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<LwsMergedKey> out;
    out.reserve(times.size());
    size_t cursors[3] = {0, 0, 0};
    for (float t : times) {
        float v[3] = {0, 0, 0};
        for (size_t c = 0; c < track.curves.size() && c < 3; ++c)
            v[c] = static_cast<float>(track.curves[c].Value(t, &cursors[c]));
        out.push_back({t, 0, 0, 0, v[0], v[1], v[2]});
    }
    sampling->left -= std::min(sampling->left, out.size());
    return out;
}

// How a track is made: its keys as they are, or sampled over a window, and the repeat flags it
// takes either way.
struct TrackPlan {
    bool sampled = false;
    bool splined = false;  // its keys as they are, played through the engine's spline
    double from = 0, to = 0;
    int flags = 0;         // kOxTrackRepeatBefore, kOxTrackRepeatAfter
};

// keysAgree: the channels have their keys at the same times with the same parameters.
// splineKind: the engine splines the track (position, scale) when it has three keys or more.
TrackPlan PlanTrack(const Channels& track, bool keysAgree, bool splineKind, const LwsSampling& sampling) {
    TrackPlan plan;
    if (!track.AnyKey())
        return plan;
    const Side pre = SideOf(track, true), post = SideOf(track, false);
    const double first = track.First(), last = track.Last();
    plan.from = first;
    plan.to = last;
    // Behaviours the engine has no flags for are sampled across the scene's frames; the window
    // then holds the whole track, and a repeat on the other side goes with it.
    const bool before = pre == Side::kSampled && sampling.firstTime < first;
    const bool after = post == Side::kSampled && sampling.lastTime > last;
    const bool extended = before || after || (pre == Side::kRepeat && after && sampling.firstTime < first) ||
                          (post == Side::kRepeat && before && sampling.lastTime > last);
    if (extended) {
        if (pre != Side::kHold)
            plan.from = std::min(first, sampling.firstTime);
        if (post != Side::kHold)
            plan.to = std::max(last, sampling.lastTime);
    } else {
        plan.flags = (pre == Side::kRepeat ? kOxTrackRepeatBefore : 0) | (post == Side::kRepeat ? kOxTrackRepeatAfter : 0);
    }
    if (plan.from < first || plan.to > last) {
        plan.sampled = true;
        return plan;
    }
    bool allTcb = true, allLinear = true, straight = true, endsFree = true;
    size_t count = 0;
    for (const SpanCurve& c : track.curves) {
        for (size_t i = 1; i < c.Count(); ++i) {
            allTcb = allTcb && c.Shape(i) == kSpanTcb;
            allLinear = allLinear && c.Shape(i) == kSpanLinear;
        }
        if (c.Count() && c.Shape(0) != kSpanTcb)
            allTcb = false;
        straight = straight && c.AllStraight();
        count = std::max(count, c.Count());
        // The engine's spline leaves its end keys along the chord: continuity and bias there
        // bend the format's curve only.
        if (c.Count()) {
            const size_t n = c.Count() - 1;
            endsFree = endsFree && c.Continuity(0) == 0 && c.Bias(0) == 0 && c.Continuity(n) == 0 && c.Bias(n) == 0;
        }
    }
    const bool asSpline = splineKind && allTcb && count > 2 && endsFree;
    plan.sampled = !keysAgree || !(straight || asSpline);
    // Keys of TCB spans keep the spline flag (which two keys or fewer never use); linear ones
    // and samples are played along straight lines.
    plan.splined = !plan.sampled && allTcb && !(allLinear && count > 1);
    return plan;
}

// The keys of a value track from one channel, or three of a vector. The engine plays value tracks
// along straight lines: channels of straight spans on the same times keep their keys, all others
// are sampled along their spans. set gives a key its value from the channels' values at its time.
template <typename SetValue>
void AddTrackKeys(ox_KEYTRACK* track, const LwsEnvelope* const* channels, int count, LwsSampling* sampling, SetValue set) {
    const LwsEnvelope& first = *channels[0];
    bool sameTimes = true;
    for (int c = 1; c < count; ++c) {
        sameTimes = sameTimes && channels[c]->keys.size() == first.keys.size();
        for (size_t i = 0; sameTimes && i < first.keys.size(); ++i)
            sameTimes = channels[c]->keys[i].time == first.keys[i].time;
    }
    const Channels curves(channels, count);
    const TrackPlan plan = PlanTrack(curves, sameTimes, /*splineKind=*/false, *sampling);
    if (plan.sampled) {
        for (const LwsMergedKey& k : SampleTrack(curves, plan.from, plan.to, sampling))
            if (ox_VALUEKEY* key = track->AddKey(k.time)) {
                const float v[3] = {k.x, k.y, k.z};
                set(key, v);
            }
    } else {
        for (size_t i = 0; i < first.keys.size(); ++i) {
            const LwsEnvelopeKey& k = first.keys[i];
            ox_VALUEKEY* key = track->AddKey(k.time);
            if (!key)
                continue;
            std::copy(k.p, k.p + 5, key->params);
            float v[3] = {0, 0, 0};
            for (int c = 0; c < count && c < 3; ++c)
                v[c] = channels[c]->keys[i].value;
            set(key, v);
        }
    }
    if (plan.flags)
        track->SetTrackFlags(track->GetTrackFlags() | plan.flags);
}

// The numbers of text as "%g %g %d %g ..." reads them: the first failure ends the reading.
void ParseEnvelopeKey(std::string_view text, LwsEnvelopeKey* key) {
    if (!TakeFloat(text, &key->value, &text) || !TakeFloat(text, &key->time, &text) || !TakeInt(text, &key->shape, &text))
        return;
    for (float& p : key->p)
        if (!TakeFloat(text, &p, &text))
            return;
}

}  // namespace

void TLWSReader::Message(int kind, const char* text) {
    if (OX_API* api = LwoApi())
        api->AddMessageA(kind, text);
}

LwsSampling* TLWSReader::Sampling() {
    if (!samplingReady_) {
        samplingReady_ = 1;
        constexpr size_t kLeastAllowance = size_t{1} << 20;
        constexpr size_t kKeysPerByte = 64;
        sampling_.left = std::max(kLeastAllowance, kKeysPerByte * text_.size());
    }
    // The rate and frames as the header lines before the track gave them.
    sampling_.fps = framesPerSecond_;
    sampling_.firstTime = firstFrame_ / static_cast<double>(framesPerSecond_);
    sampling_.lastTime = lastFrame_ / static_cast<double>(framesPerSecond_);
    sampling_.thinned = false;
    return &sampling_;
}

void TLWSReader::NoteThinned(LwsItem* item) {
    if (sampling_.thinned && item && std::find(thinned_.begin(), thinned_.end(), item) == thinned_.end())
        thinned_.push_back(item);
    sampling_.thinned = false;
}

// ---- Envelopes ------------------------------------------------------------------------------------

std::unique_ptr<LwsEnvelope> TLWSReader::ReadEnvelope(int* status) {
    *status = 0;
    if (!ReadLine(kSplit) || !ReadLine(0))
        return nullptr;
    int count = 0;
    (void)TakeInt(Word(), &count);
    // Every key takes a line of at least one character and its end: a count that the rest of the
    // text cannot hold is no count.
    const size_t left = text_.size() - at_;
    if (count < 0 || static_cast<size_t>(count) > (left + 1) / 2) {
        Message(2, "lws: an envelope's key count does not fit the file; the envelope is not read");
        return nullptr;
    }
    auto block = std::make_unique<LwsEnvelope>();
    block->keys.resize(static_cast<size_t>(count));
    for (LwsEnvelopeKey& key : block->keys) {
        if (!ReadLine(kSplit)) {
            // Cut inside the keys: what was read stays.
            block->keys.resize(static_cast<size_t>(&key - block->keys.data()));
            return block;
        }
        ParseEnvelopeKey(Argument(), &key);
    }
    if (!ReadLine(kSplit))
        return block;
    std::string_view behaviours = Argument();
    if (TakeInt(behaviours, &block->pre, &behaviours))
        (void)TakeInt(behaviours, &block->post);
    if (!ReadLine(kSplit))
        return block;
    *status = 1;
    return block;
}

float TLWSReader::ReadEnvelope56(LwsItem* item, int paramId, float* vector, float scale) {
    if (!ReadLine(0))
        return 0.0f;
    const int channels = AsInt(Word());
    if (!ReadLine(0))
        return 0.0f;
    const int keys = AsInt(Word());
    if (channels < 1 || channels > kMaxColourChannels) {
        Message(2, "lws: an envelope of more than four channels is not read");
        return 0.0f;
    }
    ox_KEYTRACK* track = paramId && animation_ && item && item->node ? animation_->GetValueTrack(item->node, paramId) : nullptr;
    // A vector of three channels, else the first channel's values; each key's linear flag is its
    // span's shape.
    const int kept = channels == 3 ? 3 : 1;
    LwsEnvelope values[3];
    const LwsEnvelope* const read[3] = {&values[0], &values[1], &values[2]};
    const auto addKeys = [&] {
        if (!track)
            return;
        AddTrackKeys(track, read, kept, Sampling(), [&](ox_VALUEKEY* key, const float v[3]) {
            if (kept == 3) {
                const ox_VECTOR vector3 = {v[0], v[1], v[2]};
                key->SetVector(&vector3);
            } else {
                key->SetFloat(paramId == kFieldOfViewTrack ? ZoomToFov(v[0]) : v[0]);
            }
        });
    };
    float result = 0.0f;
    for (int k = 0; k < keys; ++k) {
        std::string joined;
        bool whole = ReadLine(0);
        if (whole) {
            joined = Word();
            whole = ReadLine(0);
        }
        if (!whole) {
            addKeys();  // the keys before the end stay
            return 0.0f;
        }
        joined += ' ';
        joined += Word();
        float fields[kMaxColourChannels + 5] = {};
        if (ScanFloats(joined, fields, channels + 5) != channels + 5) {
            Message(1, "Animation error");
            addKeys();  // the keys before it stay
            return 0.0f;
        }
        for (int c = 0; c < channels; ++c)
            fields[c] *= scale;
        const float frame = fields[channels];
        if (k == 0) {
            if (channels == 3) {
                if (vector) {
                    std::memcpy(vector, fields, 3 * sizeof(float));
                    vectorFilled_ = 1;
                }
            } else {
                result = fields[0];
            }
        }
        LwsEnvelopeKey key;
        key.time = frame / framesPerSecond_;
        key.shape = fields[channels + 1] != 0 ? kSpanLinear : kSpanTcb;
        std::copy_n(fields + channels + 2, 3, key.p);
        for (int c = 0; c < kept; ++c) {
            key.value = fields[c];
            values[c].keys.push_back(key);
        }
    }
    // The end behaviour applies after the last key; the older grammar has none before the first.
    if (ReadLine(kSplit) && IsKeyword("EndBehavior")) {
        int post = kBehaviourConstant;
        if (TakeInt(Argument(), &post))
            for (LwsEnvelope& channel : values)
                channel.post = post;
    }
    addKeys();
    NoteThinned(item);
    return result;
}

float TLWSReader::ReadValue(LwsItem* item, int paramId) {
    if (!EqualsNoCase(argument_, "(envelope)"))
        return AsFloat(argument_);
    if (version_ < 3)
        return ReadEnvelope56(item, paramId, nullptr, 1.0f);
    int status = 0;
    const std::unique_ptr<LwsEnvelope> block = ReadEnvelope(&status);
    if (!block)
        return 0.0f;
    const float first = block->keys.empty() ? 0.0f : block->keys[0].value;
    ox_KEYTRACK* track = paramId && animation_ && item && item->node ? animation_->GetValueTrack(item->node, paramId) : nullptr;
    if (!track)
        return first;
    // An object's dissolve drives its opacity.
    const bool opacity = paramId == kOpacityTrack && item->node->NodeType() == kOxNodeMesh;
    const LwsEnvelope* const channel = block.get();
    AddTrackKeys(track, &channel, 1, Sampling(), [&](ox_VALUEKEY* key, const float v[3]) {
        key->SetFloat(opacity ? 1.0f - v[0] : paramId == kFieldOfViewTrack ? ZoomToFov(v[0]) : v[0]);
    });
    NoteThinned(item);
    return first;
}

int TLWSReader::ReadColor(LwsItem* item, float colour[3], float scale, int paramId) {
    if (!StartsWithNoCase(argument_, "(envelope)")) {
        float values[3];
        if (ScanFloats(argument_, values, 3) != 3)
            return 0;
        for (int k = 0; k < 3; ++k)
            colour[k] = values[k] * scale;
        return 1;
    }
    if (version_ < 3) {
        // The colour is filled only by a first key of three channels.
        vectorFilled_ = 0;
        (void)ReadEnvelope56(item, paramId, colour, scale);
        return vectorFilled_;
    }
    // Three envelope blocks in turn: red, green, blue.
    std::unique_ptr<LwsEnvelope> blocks[3];
    for (auto& block : blocks) {
        int status = 0;
        block = ReadEnvelope(&status);
        if (!block)
            break;
    }
    if (!blocks[0] || !blocks[1] || !blocks[2])
        return 0;
    for (int c = 0; c < 3; ++c)
        colour[c] = (blocks[c]->keys.empty() ? 0.0f : blocks[c]->keys[0].value) * scale;
    ox_KEYTRACK* track = paramId && animation_ && item && item->node ? animation_->GetValueTrack(item->node, paramId) : nullptr;
    if (track) {
        const LwsEnvelope* const rgb[3] = {blocks[0].get(), blocks[1].get(), blocks[2].get()};
        AddTrackKeys(track, rgb, 3, Sampling(), [&](ox_VALUEKEY* key, const float v[3]) {
            const ox_VECTOR c = {v[0] * scale, v[1] * scale, v[2] * scale};
            key->SetVector(&c);
        });
        NoteThinned(item);
    }
    return 1;
}

// ---- Motions --------------------------------------------------------------------------------------

void TLWSReader::SetRepeatFlags(ox_NODE_ANIMATION* animation, int kind, const int pair[2]) {
    if (!animation)
        return;
    int flags = animation->GetTrackFlags(kind);
    if (pair[0] == kBehaviourRepeat)
        flags |= kOxTrackRepeatBefore;
    if (pair[1] == kBehaviourRepeat)
        flags |= kOxTrackRepeatAfter;
    animation->SetTrackFlags(kind, flags);
}

void TLWSReader::SplineFlags(LwsItem* item) {
    ox_NODE_ANIMATION* animation = item->animation;
    if (!animation)
        return;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackScale), int(kOxTrackRotation)})
        if (!(item->linearTracks & 1 << kind))
            animation->SetTrackFlags(kind, animation->GetTrackFlags(kind) | kOxTrackSpline);
}

int TLWSReader::ReadMotion(LwsItem* item) {
    if (version_ >= 3)
        return ReadMotion6(item);
    if (!ReadLine(kSplit))
        return 0;
    const int channels = AsInt(Word());
    if (!ReadLine(kSplit))
        return 0;
    const int keys = AsInt(Word());
    // Version 2 scenes may write their motion as channels: a key count and lines of six numbers
    // per channel. A key of the older form has a second line of five numbers.
    if (version_ == 2 && keys > 0) {
        const size_t mark = at_;
        int second = -1;
        if (ReadLine(0) && ReadLine(0)) {
            float probe[6];
            second = ScanFloats(Word(), probe, 6);
        }
        at_ = mark;
        if (second != 5)
            return ReadMotionChannels56(item, channels, keys);
    }
    // The keys as nine channels, each key's linear flag its span's shape; a light has no scale.
    const bool light = item->node && item->node->NodeType() == kOxNodeLight;
    std::unique_ptr<LwsEnvelope> blocks[9];
    // Two lines a key: no more than the rest of the text can hold.
    const size_t fits = (text_.size() - at_ + 1) / 4;
    for (int c = 0; c < 9; ++c) {
        blocks[c] = std::make_unique<LwsEnvelope>();
        blocks[c]->channel = c;
        blocks[c]->keys.reserve(std::min(static_cast<size_t>(std::max(keys, 0)), fits));
    }
    int result = 1;
    for (int k = 0; k < keys && result; ++k) {
        std::string joined;
        result = ReadLine(0);
        if (result) {
            joined = Word();
            result = ReadLine(0);
        }
        if (!result)
            break;  // the keys read so far stay, without the spline
        joined += ' ';
        joined += Word();
        // x y z, heading pitch bank, scale x y z, frame, linear, tension continuity bias.
        float f[14] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0};
        float read[14];
        const int n = ScanFloats(joined, read, 14);
        std::copy(read, read + n, f);
        if (n < 14)
            Message(1, "Animation error");
        LwsEnvelopeKey key;
        key.time = f[9] / framesPerSecond_;
        key.shape = f[10] != 0 ? kSpanLinear : kSpanTcb;
        key.p[0] = f[11];
        key.p[1] = f[12];
        key.p[2] = f[13];
        for (int c = 0; c < 9; ++c) {
            key.value = f[c];
            blocks[c]->keys.push_back(key);
        }
    }
    // The end behaviour line behind the keys is the item block's; it is only looked at here, so
    // that the tracks are made knowing it.
    if (result) {
        const size_t mark = at_;
        int post = kBehaviourConstant;
        if (ReadLine(kSplit) && IsKeyword("EndBehavior") && TakeInt(Argument(), &post))
            for (auto& block : blocks)
                block->post = post;
        at_ = mark;
    }
    ApplyChannels(item, blocks, light ? 6 : 9, /*degrees=*/true);
    if (!result)
        return 0;
    SplineFlags(item);
    return 1;
}

// A version 2 motion written as channels: per channel a key count and per key "value time x
// tension continuity bias" (the time in seconds), then a "Pre/PostBehavior" line of one pair per
// channel. Rotations are in degrees.
int TLWSReader::ReadMotionChannels56(LwsItem* item, int channels, int firstKeys) {
    if (channels < 1 || channels > kMaxMotionChannels) {
        Message(2, "lws: a motion of more than fifteen channels is not read");
        return 1;
    }
    std::unique_ptr<LwsEnvelope> blocks[kMaxMotionChannels];
    for (int c = 0; c < channels; ++c) {
        int keys = firstKeys;
        if (c > 0) {
            if (!ReadLine(0))
                return 0;
            keys = AsInt(Word());
        }
        if (keys < 0 || static_cast<size_t>(keys) > (text_.size() - at_ + 1) / 2) {
            Message(2, "lws: a motion channel's key count does not fit the file; the motion is not read");
            return 0;
        }
        blocks[c] = std::make_unique<LwsEnvelope>();
        blocks[c]->channel = c;
        blocks[c]->keys.resize(static_cast<size_t>(keys));
        for (LwsEnvelopeKey& key : blocks[c]->keys) {
            if (!ReadLine(0))
                return 0;
            float f[6] = {};
            (void)ScanFloats(Word(), f, 6);
            key.value = f[0];
            key.time = f[1];
            key.p[0] = f[3];
            key.p[1] = f[4];
            key.p[2] = f[5];
        }
    }
    // The behaviours, when the next line holds them.
    const size_t mark = at_;
    if (ReadLine(kSplit) && IsKeyword("Pre/PostBehavior")) {
        std::string_view pairs = Argument();
        for (int c = 0; c < channels; ++c)
            if (!TakeInt(pairs, &blocks[c]->pre, &pairs) || !TakeInt(pairs, &blocks[c]->post, &pairs))
                break;
    } else {
        at_ = mark;
    }
    if (channels >= kMinMotionChannels)
        ApplyChannels(item, blocks, channels, /*degrees=*/true);
    SplineFlags(item);
    return 1;
}

int TLWSReader::ReadMotion6(LwsItem* item) {
    if (!ReadLine(kSplit))
        return 0;
    const int channels = IsKeyword("NumChannels") ? AsInt(Argument()) : 0;
    if (channels >= kMinMotionChannels && channels <= kMaxMotionChannels) {
        std::unique_ptr<LwsEnvelope> blocks[kMaxMotionChannels];
        bool complete = true;
        for (int c = 0; c < channels; ++c) {
            if (!ReadLine(kSplit))
                return 0;
            if (AsInt(Argument()) != c)
                return 1;  // out of sequence: the motion is left, nothing applied
            int status = 0;
            blocks[c] = ReadEnvelope(&status);
            if (!blocks[c] || !status) {
                complete = false;
                break;
            }
            blocks[c]->channel = c;
        }
        if (complete)
            ApplyChannels(item, blocks, channels, /*degrees=*/false);
    }
    SplineFlags(item);
    return 1;
}

void TLWSReader::ApplyChannels(LwsItem* item, std::unique_ptr<LwsEnvelope>* blocks, int count, bool degrees) {
    ox_NODE_ANIMATION* animation = NodeAnimation(item);
    if (!animation)
        return;
    const int groups = count > 8 ? 3 : 2;
    for (int g = 0; g < groups; ++g) {
        const LwsEnvelope* three[3] = {blocks[3 * g].get(), blocks[3 * g + 1].get(), blocks[3 * g + 2].get()};
        int pair[2] = {1, 1};
        const int kind = g == 0 ? kOxTrackPosition : g == 1 ? kOxTrackRotation : kOxTrackScale;
        const Channels track(three, 3);
        LwsSampling* sampling = Sampling();
        const TrackPlan plan = PlanTrack(track, ChannelsAgree(three), kind != kOxTrackRotation, *sampling);
        if (!plan.splined)
            item->linearTracks |= 1 << kind;
        const std::vector<LwsMergedKey> keys =
            plan.sampled ? SampleTrack(track, plan.from, plan.to, sampling) : MergeChannels(three, pair);
        NoteThinned(item);
        for (const LwsMergedKey& r : keys) {
            ox_KEY* key = nullptr;
            if (kind == kOxTrackRotation) {
                ox_ROTKEY* rotation = animation->AddRotationKey(r.time);
                if (rotation) {
                    const float f = degrees ? kDegreesToRadians : 1.0f;
                    const ox_VECTOR angles = {r.y * f, r.x * f, r.z * f};
                    rotation->SetEulerOrdered(&angles, kRotationOrder);
                }
                key = rotation;
            } else {
                ox_VECKEY* v = kind == kOxTrackPosition ? animation->AddPositionKey(r.time) : animation->AddScaleKey(r.time);
                if (v) {
                    const ox_VECTOR value = {r.x, r.y, r.z};
                    v->SetValue(&value);
                }
                key = v;
            }
            if (key) {
                key->params[0] = r.tension;
                key->params[1] = r.continuity;
                key->params[2] = r.bias;
            }
        }
        if (!keys.empty() && plan.flags)
            animation->SetTrackFlags(kind, animation->GetTrackFlags(kind) | plan.flags);
    }
}

void TLWSReader::BehaviourPair(const LwsEnvelope* const blocks[3], int pair[2]) {
    const LwsEnvelope& a = *blocks[0];
    if (blocks[1]->pre == a.pre && blocks[2]->pre == a.pre)
        pair[0] = a.pre;
    if (blocks[1]->post == a.post && blocks[2]->post == a.post)
        pair[1] = a.post;
}

bool TLWSReader::ChannelsAgree(const LwsEnvelope* const blocks[3]) {
    const LwsEnvelope& a = *blocks[0];
    if (blocks[1]->keys.size() != a.keys.size() || blocks[2]->keys.size() != a.keys.size())
        return false;
    if (a.keys.size() < 2)
        return true;
    for (size_t i = 0; i < a.keys.size(); ++i)
        for (const LwsEnvelope* other : {blocks[1], blocks[2]}) {
            const LwsEnvelopeKey& k = other->keys[i];
            const LwsEnvelopeKey& first = a.keys[i];
            if (k.time != first.time || k.p[0] != first.p[0] || k.p[1] != first.p[1] || k.p[2] != first.p[2])
                return false;
        }
    return true;
}

std::vector<LwsMergedKey> TLWSReader::MergeChannels(const LwsEnvelope* const blocks[3], int pair[2]) {
    const LwsEnvelope& a = *blocks[0];
    const LwsEnvelope& b = *blocks[1];
    const LwsEnvelope& c = *blocks[2];
    BehaviourPair(blocks, pair);
    std::vector<LwsMergedKey> out;
    if (!ChannelsAgree(blocks))
        return out;
    out.reserve(a.keys.size());
    for (size_t i = 0; i < a.keys.size(); ++i) {
        const LwsEnvelopeKey& k = a.keys[i];
        out.push_back({k.time, k.p[0], k.p[1], k.p[2], k.value, b.keys[i].value, c.keys[i].value});
    }
    return out;
}
