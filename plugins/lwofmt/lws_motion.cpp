// Motions and envelopes of a scene: item motions become the position, rotation and scale keys of
// the item's node animation, envelopes of single values and colours the keys of parameter tracks.
// The older grammar (versions 1 and 2) writes frames and degrees, the newer one seconds and radians.
#include <algorithm>
#include <cmath>
#include <cstring>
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
    std::stable_sort(points->begin(), points->end(), [](const Point& a, const Point& b) { return a.time < b.time; });
    std::vector<Point> kept;
    kept.reserve(points->size());
    for (const Point& p : *points) {
        if (!kept.empty() && kept.back().time == p.time)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    points->swap(kept);
}

// Keys of one channel evaluated at a time: through the engine's "TCB" spline when there is one,
// else along straight lines between the keys (equal times: the later key holds). The keys are
// handed to the one or kept for the other, not both.
class ChannelCurve {
public:
    ChannelCurve(OX_API* api, const LwsEnvelope& channel) {
        if (api)
            spline_ = static_cast<ox_SPLINE*>(api->CreateExtension("TCB"));
        if (spline_) {
            for (const LwsEnvelopeKey& k : channel.keys) {
                const ox_VECTOR v = {k.value, 0, 0};
                spline_->AddKey(k.time, &v, k.p[0], k.p[1], k.p[2]);  // tension, continuity, bias
            }
            return;
        }
        points_.reserve(channel.keys.size());
        for (const LwsEnvelopeKey& k : channel.keys)
            points_.push_back({k.time, k.value});
        SortKeepingLater(&points_);
    }
    ~ChannelCurve() {
        if (spline_)
            spline_->Release();
    }
    ChannelCurve(const ChannelCurve&) = delete;
    ChannelCurve& operator=(const ChannelCurve&) = delete;

    [[nodiscard]] bool Splined() const { return spline_ != nullptr; }

    float Evaluate(float time) const {
        if (spline_) {
            ox_VECTOR out = {0, 0, 0};
            spline_->Evaluate(time, &out);
            return out.x;
        }
        if (points_.empty())
            return 0.0f;
        if (!(time > points_.front().time))
            return points_.front().value;
        if (time >= points_.back().time)
            return points_.back().value;
        const auto next = std::upper_bound(points_.begin(), points_.end(), time,
                                           [](float t, const Point& p) { return t < p.time; });
        const Point& b = *next;
        const Point& a = *(next - 1);
        const double f = (static_cast<double>(time) - a.time) / (static_cast<double>(b.time) - a.time);
        return static_cast<float>(a.value + f * (b.value - a.value));
    }

private:
    struct Point {
        float time;
        float value;
    };
    ox_SPLINE* spline_ = nullptr;
    std::vector<Point> points_;
};

// ---- Span shapes ---------------------------------------------------------------------------------
//
// A key's span is the curve from the key before it to the key. The engine knows two curves per
// track: the TCB spline through every key (position and scale tracks with the spline flag and
// three keys or more) and straight lines between keys. A track whose spans are all TCB keeps the
// spline, one whose spans are all linear the straight lines; any other is sampled along its own
// curves, densely enough that straight lines between the samples stay close to them.

enum : int { kSpanTcb = 0, kSpanHermite = 1, kSpanBezier = 2, kSpanLinear = 3, kSpanStepped = 4, kSpanBezier2 = 5 };

enum class SpanMix { kTcb, kLinear, kSampled };

// Straight lines between the samples stay within this of the curve: a quarter of the 1e-4 that
// a played track keeps to, for the float times and values of the engine's keys.
constexpr double kSampleTolerance = 2.5e-5;
constexpr int kMaxSampleDepth = 12;  // at most 4096 samples in one span
constexpr size_t kMaxSamples = size_t{1} << 20;  // in one track, whatever its count of spans
constexpr double kStepHold = 1e-4;  // seconds from the end of a stepped span to its held key

// Shapes the format does not define are taken as TCB, as before spans were read.
int ShapeOf(const LwsEnvelopeKey& key) { return key.shape >= kSpanTcb && key.shape <= kSpanBezier2 ? key.shape : kSpanTcb; }

SpanMix MixOf(const LwsEnvelope* const* channels, int count) {
    bool tcb = true, linear = true;
    for (int c = 0; c < count; ++c)
        for (size_t i = 1; i < channels[c]->keys.size(); ++i) {  // the first key's span leads nowhere
            const int shape = ShapeOf(channels[c]->keys[i]);
            tcb = tcb && shape == kSpanTcb;
            linear = linear && shape == kSpanLinear;
        }
    return tcb ? SpanMix::kTcb : linear ? SpanMix::kLinear : SpanMix::kSampled;
}

// One channel's keys as the format's span shapes define the curve between them. Each key's
// tangents are read by its own shape: tension, continuity and bias for TCB, the tangents p4 (in)
// and p5 (out) for Hermite and one-dimensional Bezier keys, the handles (time offset, value) p1, p2
// (in) and p3, p4 (out) for two-dimensional Bezier keys.
class SpanCurve {
public:
    explicit SpanCurve(const LwsEnvelope& channel) {
        for (const LwsEnvelopeKey& k : channel.keys) {
            if (!std::isfinite(k.time))
                continue;
            Key key = {k.time, k.value, ShapeOf(k), k.p[0], k.p[1], k.p[2], {}};
            for (int j = 0; j < 4; ++j)
                key.param[j] = key.shape == kSpanBezier2 ? k.p[j] : j < 2 ? k.p[3 + j] : 0.0;
            keys_.push_back(key);
        }
        SortKeepingLater(&keys_);
    }

    double Value(double time) const {
        if (keys_.empty())
            return 0.0;
        if (!(time > keys_.front().time))
            return keys_.front().value;
        if (time >= keys_.back().time)
            return keys_.back().value;
        const auto next = std::upper_bound(keys_.begin(), keys_.end(), time, [](double t, const Key& k) { return t < k.time; });
        return SpanValue(static_cast<size_t>(next - keys_.begin()) - 1, time);
    }

    [[nodiscard]] size_t Spans() const { return keys_.empty() ? 0 : keys_.size() - 1; }

    // The times the channel needs as keys of straight lines: its key times, a time just before
    // the end of a stepped span (the held value), and in curved spans as many as keep the lines
    // within the tolerance.
    void SampleTimes(int depth, std::vector<float>* times) const {
        for (size_t i = 0; i < keys_.size(); ++i) {
            times->push_back(static_cast<float>(keys_[i].time));
            if (i == 0)
                continue;
            const Key& a = keys_[i - 1];
            const Key& b = keys_[i];
            if (b.shape == kSpanLinear)
                continue;
            if (b.shape == kSpanStepped) {
                // The value holds to a tenth of a millisecond before the next key: far below a
                // frame, and far enough from it that the key gatherer of a save keeps both.
                const float held = static_cast<float>(b.time - std::min(kStepHold, (b.time - a.time) / 2));
                if (held > static_cast<float>(a.time) && held < static_cast<float>(b.time))
                    times->push_back(held);
                continue;
            }
            Refine(i - 1, a.time, a.value, b.time, b.value, depth, times);
        }
    }

private:
    struct Key {
        double time;
        double value;
        int shape;
        double tension, continuity, bias;
        double param[4];
    };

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

    // The tangent arriving at key i from key i - 1, in value per span; only spans of the three
    // shapes with tangents ask for it.
    double Incoming(size_t i) const {
        const Key& k0 = keys_[i - 1];
        const Key& k1 = keys_[i];
        const Key* next = i + 1 < keys_.size() ? &keys_[i + 1] : nullptr;
        const double share = next ? (k1.time - k0.time) / (next->time - k0.time) : 1.0;
        if (k1.shape != kSpanTcb)
            return k1.param[0] * share;
        const double d = k1.value - k0.value;
        const double a = (1 - k1.tension) * (1 - k1.continuity) * (1 + k1.bias);
        const double b = (1 - k1.tension) * (1 + k1.continuity) * (1 - k1.bias);
        return next ? share * (b * (next->value - k1.value) + a * d) : a * d;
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
            return h1 * k0.value + h2 * k1.value + h3 * Outgoing(i) + h4 * Incoming(i + 1);
        }
        }
    }

    // Halves [a, b] of span i until the straight line between its ends stays within the tolerance
    // at its quarters, at most depth times; the inner ends go to times.
    void Refine(size_t i, double a, double fa, double b, double fb, int depth, std::vector<float>* times) const {
        const double at[3] = {a + (b - a) / 4, (a + b) / 2, a + 3 * (b - a) / 4};
        double worst = 0;
        for (int q = 0; q < 3; ++q) {
            const double line = fa + (fb - fa) * (q + 1) / 4.0;
            worst = std::max(worst, std::fabs(SpanValue(i, at[q]) - line));
        }
        if (!(worst > kSampleTolerance) || depth <= 0)
            return;
        const double middle = SpanValue(i, at[1]);
        Refine(i, a, fa, at[1], middle, depth - 1, times);
        times->push_back(static_cast<float>(at[1]));
        Refine(i, at[1], middle, b, fb, depth - 1, times);
    }

    std::vector<Key> keys_;
};

// Channels sampled along their spans at the union of the times each needs, as keys of straight
// lines (spline parameters 0). Up to three channels, into x, y, z.
std::vector<LwsMergedKey> SampleSpans(const LwsEnvelope* const* channels, int count) {
    std::vector<SpanCurve> curves;
    size_t spans = 1;
    for (int c = 0; c < count; ++c) {
        curves.emplace_back(*channels[c]);
        spans += curves.back().Spans();
    }
    // Fewer halvings per span in a track of very many, so that its samples stay bounded.
    int depth = kMaxSampleDepth;
    while (depth > 0 && spans << depth > kMaxSamples)
        --depth;
    std::vector<float> times;
    for (const SpanCurve& curve : curves)
        curve.SampleTimes(depth, &times);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<LwsMergedKey> out;
    out.reserve(times.size());
    for (float t : times) {
        float v[3] = {0, 0, 0};
        for (size_t c = 0; c < curves.size() && c < 3; ++c)
            v[c] = static_cast<float>(curves[c].Value(t));
        out.push_back({t, 0, 0, 0, v[0], v[1], v[2]});
    }
    return out;
}

// The keys of a value track from one channel, or three of a vector: as they are where the spans
// are all TCB or all linear (the engine plays value tracks along straight lines either way; three
// channels then need one key count), else sampled along their spans. set gives a key its value
// from the channels' values at its time.
template <typename SetValue>
void AddTrackKeys(ox_KEYTRACK* track, const LwsEnvelope* const* channels, int count, SetValue set) {
    if (MixOf(channels, count) == SpanMix::kSampled) {
        for (const LwsMergedKey& k : SampleSpans(channels, count))
            if (ox_VALUEKEY* key = track->AddKey(k.time)) {
                const float v[3] = {k.x, k.y, k.z};
                set(key, v);
            }
        return;
    }
    const LwsEnvelope& first = *channels[0];
    for (int c = 1; c < count; ++c)
        if (channels[c]->keys.size() != first.keys.size())
            return;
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
        AddTrackKeys(track, read, kept, [&](ox_VALUEKEY* key, const float v[3]) {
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
    addKeys();
    (void)ReadLine(kSplit);  // the end behaviour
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
    AddTrackKeys(track, &channel, 1, [&](ox_VALUEKEY* key, const float v[3]) {
        key->SetFloat(opacity ? 1.0f - v[0] : paramId == kFieldOfViewTrack ? ZoomToFov(v[0]) : v[0]);
    });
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
        AddTrackKeys(track, rgb, 3, [&](ox_VALUEKEY* key, const float v[3]) {
            const ox_VECTOR c = {v[0] * scale, v[1] * scale, v[2] * scale};
            key->SetVector(&c);
        });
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
        // Linear spans on one set of times are the keys as they are; other spans than TCB are
        // sampled along their curves. Neither track takes the spline.
        const SpanMix mix = MixOf(three, 3);
        if (mix != SpanMix::kTcb)
            item->linearTracks |= 1 << kind;
        BehaviourPair(three, pair);
        const std::vector<LwsMergedKey> keys = mix == SpanMix::kTcb || (mix == SpanMix::kLinear && ChannelsAgree(three))
                                                   ? MergeChannels(three, pair)
                                                   : SampleSpans(three, 3);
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
        if (!keys.empty()) {
            bool repeat = false;
            for (const LwsEnvelope* block : three)
                repeat = repeat || block->post == kBehaviourRepeat;
            if (repeat)
                animation->SetTrackFlags(kind, animation->GetTrackFlags(kind) | kOxTrackRepeatAfter);
            SetRepeatFlags(animation, kind, pair);
        }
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
    if (ChannelsAgree(blocks)) {
        out.reserve(a.keys.size());
        for (size_t i = 0; i < a.keys.size(); ++i) {
            const LwsEnvelopeKey& k = a.keys[i];
            out.push_back({k.time, k.p[0], k.p[1], k.p[2], k.value, b.keys[i].value, c.keys[i].value});
        }
        return out;
    }
    OX_API* api = LwoApi();
    const ChannelCurve x(api, a), y(api, b), z(api, c);
    if (!(x.Splined() && y.Splined() && z.Splined()) && !warnedLinear_) {
        warnedLinear_ = 1;
        Message(2, "lws: the \"TCB\" spline is not available; motions are resampled along straight lines");
    }
    std::vector<float> times;
    for (int channel = 0; channel < 3; ++channel)
        for (const LwsEnvelopeKey& k : blocks[channel]->keys)
            times.push_back(k.time);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.size() > 2) {
        std::vector<float> filled;
        filled.reserve(times.size() * 3);
        for (size_t i = 0; i + 1 < times.size(); ++i) {
            const float gap = times[i + 1] - times[i];
            filled.push_back(times[i]);
            filled.push_back(times[i] + gap / 3);
            filled.push_back(times[i] + 2 * gap / 3);
        }
        filled.push_back(times.back());
        times.swap(filled);
    }
    out.reserve(times.size());
    for (float t : times)
        out.push_back({t, 0, 0, 0, x.Evaluate(t), y.Evaluate(t), z.Evaluate(t)});
    return out;
}
