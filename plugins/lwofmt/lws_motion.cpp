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
        std::stable_sort(points_.begin(), points_.end(), [](const Point& a, const Point& b) { return a.time < b.time; });
        // Of keys at one time the later one counts.
        std::vector<Point> kept;
        for (const Point& p : points_) {
            if (!kept.empty() && kept.back().time == p.time)
                kept.back() = p;
            else
                kept.push_back(p);
        }
        points_.swap(kept);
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
    float result = 0.0f;
    for (int k = 0; k < keys; ++k) {
        if (!ReadLine(0))
            return 0.0f;
        std::string joined(Word());
        if (!ReadLine(0))
            return 0.0f;
        joined += ' ';
        joined += Word();
        float fields[kMaxColourChannels + 5] = {};
        if (ScanFloats(joined, fields, channels + 5) != channels + 5) {
            Message(1, "Animation error");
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
        if (!track)
            continue;
        ox_VALUEKEY* key = track->AddKey(frame / framesPerSecond_);
        if (!key)
            continue;
        key->params[0] = fields[channels + 2];
        key->params[1] = fields[channels + 3];
        key->params[2] = fields[channels + 4];
        if (channels == 3) {
            const ox_VECTOR v = {fields[0], fields[1], fields[2]};
            key->SetVector(&v);
        } else {
            key->SetFloat(paramId == kFieldOfViewTrack ? ZoomToFov(fields[0]) : fields[0]);
        }
    }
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
    for (const LwsEnvelopeKey& k : block->keys) {
        ox_VALUEKEY* key = track->AddKey(k.time);
        if (!key)
            continue;
        std::copy(k.p, k.p + 5, key->params);
        key->SetFloat(opacity ? 1.0f - k.value : paramId == kFieldOfViewTrack ? ZoomToFov(k.value) : k.value);
    }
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
    if (track && blocks[1]->keys.size() == blocks[0]->keys.size() && blocks[2]->keys.size() == blocks[0]->keys.size()) {
        for (size_t i = 0; i < blocks[0]->keys.size(); ++i) {
            const LwsEnvelopeKey& red = blocks[0]->keys[i];
            ox_VALUEKEY* key = track->AddKey(red.time);
            if (!key)
                continue;
            std::copy(red.p, red.p + 5, key->params);
            const ox_VECTOR v = {red.value * scale, blocks[1]->keys[i].value * scale, blocks[2]->keys[i].value * scale};
            key->SetVector(&v);
        }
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
    ox_NODE_ANIMATION* animation = NodeAnimation(item);
    const bool light = item->node && item->node->NodeType() == kOxNodeLight;
    for (int k = 0; k < keys; ++k) {
        if (!ReadLine(0))
            return 0;
        std::string joined(Word());
        if (!ReadLine(0))
            return 0;
        joined += ' ';
        joined += Word();
        // x y z, heading pitch bank, scale x y z, frame, linear, tension continuity bias.
        float f[14] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0};
        float read[14];
        const int n = ScanFloats(joined, read, 14);
        std::copy(read, read + n, f);
        if (n < 14)
            Message(1, "Animation error");
        if (!animation)
            continue;
        const float time = f[9] / framesPerSecond_;
        ox_VECKEY* position = animation->AddPositionKey(time);
        ox_ROTKEY* rotation = animation->AddRotationKey(time);
        for (ox_KEY* key : {static_cast<ox_KEY*>(position), static_cast<ox_KEY*>(rotation)}) {
            if (!key)
                continue;
            key->params[0] = f[11];
            key->params[1] = f[12];
            key->params[2] = f[13];
        }
        if (rotation) {
            const ox_VECTOR angles = {f[4] * kDegreesToRadians, f[3] * kDegreesToRadians, f[5] * kDegreesToRadians};
            rotation->SetEulerOrdered(&angles, kRotationOrder);
        }
        if (position) {
            const ox_VECTOR v = {f[0], f[1], f[2]};
            position->SetValue(&v);
        }
        if (!light) {
            if (ox_VECKEY* scale = animation->AddScaleKey(time)) {
                const ox_VECTOR v = {f[6], f[7], f[8]};
                scale->SetValue(&v);
                scale->params[0] = f[11];
                scale->params[1] = f[12];
                scale->params[2] = f[13];
            }
        }
    }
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
        const std::vector<LwsMergedKey> keys = MergeChannels(three, pair);
        const int kind = g == 0 ? kOxTrackPosition : g == 1 ? kOxTrackRotation : kOxTrackScale;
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

std::vector<LwsMergedKey> TLWSReader::MergeChannels(const LwsEnvelope* const blocks[3], int pair[2]) {
    const LwsEnvelope& a = *blocks[0];
    const LwsEnvelope& b = *blocks[1];
    const LwsEnvelope& c = *blocks[2];
    bool agree = b.keys.size() == a.keys.size() && c.keys.size() == a.keys.size();
    if (b.pre == a.pre && c.pre == a.pre)
        pair[0] = a.pre;
    if (b.post == a.post && c.post == a.post)
        pair[1] = a.post;
    if (agree && a.keys.size() > 1) {
        for (size_t i = 0; agree && i < a.keys.size(); ++i)
            for (const LwsEnvelope* other : {&b, &c}) {
                const LwsEnvelopeKey& k = other->keys[i];
                const LwsEnvelopeKey& first = a.keys[i];
                if (k.time != first.time || k.p[0] != first.p[0] || k.p[1] != first.p[1] || k.p[2] != first.p[2])
                    agree = false;
            }
    }
    std::vector<LwsMergedKey> out;
    if (agree) {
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
