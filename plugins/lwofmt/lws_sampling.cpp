#include "lws_sampling_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "key_interpolation.h"
#include "ox_keys.h"

namespace {

// Frame numbers beyond this are not counted one by one: a float time there is far coarser than a
// frame, so such spans keep their end keys only.
constexpr double kFrameLimit = 4503599627370496.0;  // 2^52

// Shapes the format does not define are taken as TCB, as before spans were read.
int ShapeOf(const LwsEnvelopeKey& key) { return key.shape >= kSpanTcb && key.shape <= kSpanBezier2 ? key.shape : kSpanTcb; }
// Behaviours the format does not define are taken as constant.
int BehaviourOf(int behaviour) { return behaviour >= kBehaviourReset && behaviour <= kBehaviourLinear ? behaviour : kBehaviourConstant; }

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

void Hermite(double t, double* h1, double* h2, double* h3, double* h4) {
    const double t2 = t * t, t3 = t * t2;
    *h2 = 3 * t2 - 2 * t3;
    *h1 = 1 - *h2;
    *h4 = t3 - t2;
    *h3 = *h4 - t2 + t;
}

double Bezier(double x0, double x1, double x2, double x3, double t) {
    const double c = 3 * (x1 - x0), b = 3 * (x2 - x1) - c, a = x3 - x0 - c - b;
    return ((a * t + b) * t + c) * t + x0;
}

// A handle's value per unit of its time offset; a handle of no length stands nearly upright.
double HandleScale(double timeOffset) { return std::fabs(timeOffset) > 1e-5 ? 1.0 / timeOffset : 1e5; }

}  // namespace

// ---- One channel's curve ------------------------------------------------------------------------------

SpanCurve::SpanCurve(const LwsEnvelope& channel) : pre_(BehaviourOf(channel.pre)), post_(BehaviourOf(channel.post)) {
    keys_.reserve(channel.keys.size());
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

double SpanCurve::Value(double time, size_t* cursor) const {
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
            // Repeat, oscillate and offset repeat: the time wrapped into [first, last), with the
            // count of whole ranges it was moved by.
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

bool SpanCurve::Straight(size_t i) const {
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

bool SpanCurve::AllStraight() const {
    for (size_t i = 1; i < keys_.size(); ++i)
        if (!Straight(i))
            return false;
    return true;
}

bool SpanCurve::Holds(bool before) const {
    const int behaviour = before ? pre_ : post_;
    if (behaviour == kBehaviourConstant)
        return true;
    // Every key one value and straight spans between them: a repeat, an oscillation, an offset
    // repeat (by nothing) or a line along the end tangent (flat) all play that value. A reset
    // still falls to 0.
    if (behaviour == kBehaviourReset || keys_.empty())
        return false;
    for (const Key& k : keys_)
        if (k.value != keys_.front().value)
            return false;
    return AllStraight();
}

void SpanCurve::HoldTime(size_t i, std::vector<float>* times) const {
    float held = 0;
    if (StepHoldTime(keys_[i - 1].time, keys_[i].time, &held))
        times->push_back(held);
}

double SpanCurve::InRange(double time, size_t* cursor) const {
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

// The tangent leaving key i towards key i + 1, in value per span.
double SpanCurve::Outgoing(size_t i) const {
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
double SpanCurve::Incoming(size_t i) const {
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

// The curve of the span from key i to key i + 1 at a time inside it.
double SpanCurve::SpanValue(size_t i, double time) const {
    const Key& k0 = keys_[i];
    const Key& k1 = keys_[i + 1];
    if (time == k0.time)
        return k0.value;
    const double t = (time - k0.time) / (k1.time - k0.time);
    switch (k1.shape) {
    case kSpanLinear: return k0.value + t * (k1.value - k0.value);
    case kSpanStepped: return k0.value;
    case kSpanBezier2: {
        // Control points in (time, value); the curve's parameter at the time by bisection, the
        // times of a span's handles running forwards.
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

// ---- A track's channels and its plan --------------------------------------------------------------------

TrackChannels::TrackChannels(const LwsEnvelope* const* blocks, int count) {
    curves.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c)
        curves.emplace_back(*blocks[c]);
}

bool TrackChannels::AnyKey() const {
    return std::any_of(curves.begin(), curves.end(), [](const SpanCurve& c) { return c.Count() > 0; });
}

double TrackChannels::Last() const {
    double t = -std::numeric_limits<double>::infinity();
    for (const SpanCurve& c : curves)
        if (c.Count())
            t = std::max(t, c.Last());
    return t;
}

namespace {

// How the channels of a track with a range agree on one side of their keys. A channel of one key
// (LightWave writes one for every channel left alone) holds one value on either side and has no
// say.
enum class Side { kHold, kRepeat, kApart };

Side SideOf(const TrackChannels& track, bool before) {
    // Channels that all hold their end value there, whatever their behaviours say.
    if (std::all_of(track.curves.begin(), track.curves.end(),
                    [&](const SpanCurve& c) { return !c.Ranged() || c.Holds(before); }))
        return Side::kHold;
    int shared = -1;
    const SpanCurve* ranged = nullptr;
    bool oneRange = true;
    for (const SpanCurve& c : track.curves) {
        if (!c.Ranged())
            continue;
        const int b = before ? c.Pre() : c.Post();
        if (shared >= 0 && b != shared)
            return Side::kApart;
        shared = b;
        if (ranged && (c.First() != ranged->First() || c.Last() != ranged->Last()))
            oneRange = false;
        ranged = &c;
    }
    if (shared < 0 || shared == kBehaviourConstant)
        return Side::kHold;
    return shared == kBehaviourRepeat && oneRange ? Side::kRepeat : Side::kApart;
}

// A channel that does not hold its end value on the side, and the scene's frames reach past its
// keys there.
bool NeedsWindow(const TrackChannels& track, bool before, const SampleWindow& window) {
    for (const SpanCurve& c : track.curves)
        if (c.Ranged() && !c.Holds(before) && (before ? window.first < c.First() : window.last > c.Last()))
            return true;
    return false;
}

// The range of the first channel with one is a whole number of frames: the frames the engine
// wraps into it are then frames too.
bool WholeFrames(const TrackChannels& track, double fps) {
    for (const SpanCurve& c : track.curves)
        if (c.Ranged()) {
            const double frames = (c.Last() - c.First()) * fps;
            return std::fabs(frames - std::round(frames)) <= 1e-3 + 1e-6 * frames;
        }
    return true;
}

}  // namespace

TrackPlan PlanTrack(const TrackChannels& track, bool keysAgree, bool splineKind, bool engineRepeats, const SampleWindow& window) {
    TrackPlan plan;
    if (!track.AnyKey())
        return plan;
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
    const bool insideSampled = !keysAgree || !(straight || asSpline);

    // Each side: the engine's repeat of the whole track where every channel with a range repeats
    // over one range, else the channels that do not hold sampled over the scene's frames.
    const bool preWindow = NeedsWindow(track, true, window), postWindow = NeedsWindow(track, false, window);
    bool preRepeat = engineRepeats && SideOf(track, true) == Side::kRepeat;
    bool postRepeat = engineRepeats && SideOf(track, false) == Side::kRepeat;
    bool preFrames = preWindow && !preRepeat, postFrames = postWindow && !postRepeat;
    // The engine repeats over the track's keys: samples past the range on the other side would
    // widen it, and over samples it wraps frames onto frames only when the range is a whole
    // number of them. Such a side is sampled too.
    const bool whole = WholeFrames(track, window.fps);
    for (int pass = 0; pass < 2; ++pass) {
        const bool sampled = insideSampled || preFrames || postFrames;
        if (preRepeat && (postFrames || (sampled && !whole))) {
            preRepeat = false;
            preFrames = preWindow;
        }
        if (postRepeat && (preFrames || (sampled && !whole))) {
            postRepeat = false;
            postFrames = postWindow;
        }
    }
    plan.flags = (preRepeat ? kOxTrackRepeatBefore : 0) | (postRepeat ? kOxTrackRepeatAfter : 0);
    plan.before = preFrames;
    plan.after = postFrames;
    plan.sampled = insideSampled || preFrames || postFrames;
    // Keys of TCB spans keep the spline flag (which two keys or fewer never use); linear ones
    // and samples are played along straight lines.
    plan.splined = !plan.sampled && allTcb && !(allLinear && count > 1);
    return plan;
}

// ---- The allowance -----------------------------------------------------------------------------------------

size_t SampleAllowance(size_t keyLineBytes) {
    constexpr size_t kLeast = size_t{1} << 20;
    constexpr size_t kMost = size_t{16} << 20;
    constexpr size_t kKeysPerByte = 64;
    if (keyLineBytes >= kMost / kKeysPerByte)
        return kMost;
    return std::max(kLeast, kKeysPerByte * keyLineBytes);
}

double ShareAllowance(const std::vector<TrackNeed>& needs, double allowance) {
    const auto total = [&](double cap) {
        double sum = 0;
        for (const TrackNeed& n : needs)
            sum += n.fixed + std::min(n.frames, cap);
        return sum;
    };
    double most = 0;
    for (const TrackNeed& n : needs)
        most = std::max(most, n.frames);
    if (total(most) <= allowance)
        return std::numeric_limits<double>::infinity();
    // The largest cap that fits, by bisection over whole numbers of frames.
    double lo = 0, hi = most;
    while (hi - lo > 1) {
        const double mid = std::floor((lo + hi) / 2);
        (total(mid) <= allowance ? lo : hi) = mid;
    }
    return lo;
}

// ---- The sampler -------------------------------------------------------------------------------------------

// A track waiting for its samples: the times it needs whatever the step (its keys, the held values
// of stepped spans, the middle of short curved spans, the ends of its windows) and the frames of
// its curved spans and of its channels' windows outside their keys, as runs of frame numbers.
struct TrackSampler::Track {
    LwsItem* item = nullptr;
    TrackChannels channels;
    double fps = 30;
    std::vector<float> points;
    std::vector<std::pair<double, double>> runs;  // [first, last] frame numbers, apart and rising
    Sink sink;

    // The frames of the runs that are multiples of step.
    [[nodiscard]] double Frames(double step) const {
        double n = 0;
        for (const auto& [lo, hi] : runs)
            n += std::max(0.0, std::floor(hi / step) - std::ceil(lo / step) + 1);
        return n;
    }
};

namespace {

// The frame numbers strictly between a and b seconds; false when there are none to count.
bool FramesBetween(double a, double b, double fps, std::pair<double, double>* run) {
    const double fa = a * fps, fb = b * fps;
    if (!(std::fabs(fa) < kFrameLimit && std::fabs(fb) < kFrameLimit) || !(fb > fa))
        return false;
    *run = {std::floor(fa) + 1, std::ceil(fb) - 1};
    return run->second >= run->first;
}

// A key time that the engine can hold: a finite float.
void AddPoint(double time, std::vector<float>* points) {
    const float t = static_cast<float>(time);
    if (std::isfinite(t))
        points->push_back(t);
}

}  // namespace

TrackSampler::TrackSampler() = default;
TrackSampler::~TrackSampler() = default;

void TrackSampler::Add(LwsItem* item, TrackChannels channels, const TrackPlan& plan, const SampleWindow& window, Sink sink) {
    Track track{item, std::move(channels), window.fps, {}, {}, std::move(sink)};
    const double fps = window.fps;
    const auto addRun = [&](double a, double b) {
        std::pair<double, double> run;
        if (FramesBetween(a, b, fps, &run))
            track.runs.push_back(run);
    };
    bool ranged = false;
    for (const SpanCurve& c : track.channels.curves) {
        if (!c.Ranged())
            continue;
        ranged = true;
        for (size_t i = 0; i < c.Count(); ++i) {
            AddPoint(c.Time(i), &track.points);
            if (i == 0 || c.Straight(i))
                continue;
            if (c.Shape(i) == kSpanStepped) {
                c.HoldTime(i, &track.points);
                continue;
            }
            const double a = c.Time(i - 1), b = c.Time(i);
            addRun(a, b);
            if ((b - a) * fps < 2)
                AddPoint((a + b) / 2, &track.points);
        }
        // Outside the keys each channel by its behaviour, from the scene's first frame up to its
        // first key and from its last key to the scene's last frame. A reset falls to 0 just
        // beyond the key, a linear behaviour is a straight line; the others take every frame.
        for (bool before : {true, false}) {
            if (!(before ? plan.before : plan.after))
                continue;
            const double edge = before ? window.first : window.last;
            const double key = before ? c.First() : c.Last();
            if (!(before ? edge < key : edge > key))
                continue;
            const int behaviour = before ? c.Pre() : c.Post();
            if (behaviour == kBehaviourConstant)
                continue;
            AddPoint(edge, &track.points);
            if (behaviour == kBehaviourLinear)
                continue;
            if (behaviour == kBehaviourReset) {
                const double gap = std::min({kStepHold, 0.5 / fps, std::fabs(key - edge) / 2});
                const float at = static_cast<float>(key);
                float fallen = static_cast<float>(before ? key - gap : key + gap);
                if (fallen == at)
                    fallen = std::nextafter(at, before ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity());
                if (before ? fallen > edge : fallen < edge)
                    AddPoint(fallen, &track.points);
                continue;
            }
            before ? addRun(edge, key) : addRun(key, edge);
        }
    }
    // Channels of one value each (or none): one key holds them all.
    if (!ranged && track.channels.AnyKey())
        AddPoint(track.channels.Last(), &track.points);
    std::sort(track.points.begin(), track.points.end());
    track.points.erase(std::unique(track.points.begin(), track.points.end()), track.points.end());
    std::sort(track.runs.begin(), track.runs.end());
    size_t kept = 0;
    for (const auto& run : track.runs) {
        if (kept > 0 && run.first <= track.runs[kept - 1].second + 1)
            track.runs[kept - 1].second = std::max(track.runs[kept - 1].second, run.second);
        else
            track.runs[kept++] = run;
    }
    track.runs.resize(kept);
    tracks_.push_back(std::move(track));
}

void TrackSampler::Run(size_t allowance) {
    thinned_.clear();
    failed_.clear();
    asked_ = made_ = 0;
    std::vector<TrackNeed> needs;
    needs.reserve(tracks_.size());
    for (const Track& t : tracks_) {
        needs.push_back({static_cast<double>(t.points.size()), t.Frames(1)});
        asked_ += needs.back().fixed + needs.back().frames;
    }
    const double cap = ShareAllowance(needs, static_cast<double>(allowance));
    for (size_t i = 0; i < tracks_.size(); ++i) {
        Track& track = tracks_[i];
        double step = 1;
        if (needs[i].frames > cap) {
            // The smallest step under the cap, by bisection; none when no frame fits.
            double lo = 1, hi = 2;
            while (track.Frames(hi) > cap && hi < kFrameLimit)
                hi *= 2;
            while (hi - lo > 1) {
                const double mid = std::floor((lo + hi) / 2);
                (track.Frames(mid) > cap ? lo : hi) = mid;
            }
            // A step so coarse that no frame falls in the track's runs is its keys only.
            step = track.Frames(hi) > cap || track.Frames(hi) == 0 ? 0 : hi;
            thinned_.push_back({track.item, step});
        }
        Sample(track, step);
        // The track's curves are no longer needed: its memory goes back before the next one's keys.
        track = Track{};
    }
    tracks_.clear();
}

void TrackSampler::Sample(Track& track, double step) {
    const std::vector<SpanCurve>& curves = track.channels.curves;
    size_t cursors[3] = {0, 0, 0};
    float last = std::numeric_limits<float>::quiet_NaN();
    bool whole = true;
    const auto emit = [&](float t) {
        if (t == last || !whole)
            return;
        last = t;
        float v[3] = {0, 0, 0};
        for (size_t c = 0; c < curves.size() && c < 3; ++c)
            v[c] = static_cast<float>(curves[c].Value(t, &cursors[c]));
        if (track.sink(t, v)) {
            ++made_;
        } else {
            // The rest of the track is passed over: the item is named.
            whole = false;
            failed_.push_back(track.item);
        }
    };
    size_t p = 0;
    if (step > 0)
        for (const auto& [lo, hi] : track.runs)
            for (double f = std::ceil(lo / step) * step; f <= hi; f += step) {
                const float t = static_cast<float>(f / track.fps);
                while (p < track.points.size() && track.points[p] <= t)
                    emit(track.points[p++]);
                emit(t);
            }
    while (p < track.points.size())
        emit(track.points[p++]);
}
