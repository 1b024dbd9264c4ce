// Motions and envelopes of a scene: item motions become the position, rotation and scale keys of
// the item's node animation, envelopes of single values and colours the keys of parameter tracks.
// The older grammar (versions 1 and 2) writes frames and degrees, the newer one seconds and radians.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "lws_sampling_internal.h"
#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_object.h"
#include "ox_scene.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292519943295f;
constexpr int kOpacityTrack = 210;
constexpr int kFieldOfViewTrack = 501;
constexpr int kRotationOrder = 0x12;  // bank about Z first, then pitch about X, then heading about Y
constexpr int kMinMotionChannels = 6;
constexpr int kMaxMotionChannels = 15;
constexpr int kMaxColourChannels = 4;

// A light of the 5.6 layout: its motion places and turns it, and never scales it.
bool UnscaledLight(const LwsItem* item) { return item && item->node && item->node->NodeType() == kOxNodeLight; }

// A key of a motion track at a time from its three channels: x, y, z, or heading, pitch and bank
// (times angleScale to radians). Null when the engine could not make it.
ox_KEY* MotionKey(ox_NODE_ANIMATION* animation, int kind, float time, const float v[3], float angleScale) {
    if (kind == kOxTrackRotation) {
        ox_ROTKEY* rotation = animation->AddRotationKey(time);
        if (rotation) {
            const ox_VECTOR angles = {v[1] * angleScale, v[0] * angleScale, v[2] * angleScale};
            rotation->SetEulerOrdered(&angles, kRotationOrder);
        }
        return rotation;
    }
    ox_VECKEY* key = kind == kOxTrackPosition ? animation->AddPositionKey(time) : animation->AddScaleKey(time);
    if (key) {
        const ox_VECTOR value = {v[0], v[1], v[2]};
        key->SetValue(&value);
    }
    return key;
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

int TLWSReader::EndsEarly() {
    // Said once, when the whole text was read.
    readInPart_ = 1;
    return 0;
}

void TLWSReader::BlockEnded(bool closed) {
    // A block ends at the next item's keyword, or at the end of the text: there only the lines
    // that close it tell a whole block from a cut one.
    if (stoppedAt_ < 0 && !closed)
        EndsEarly();
}

SampleWindow TLWSReader::Window() const {
    // The rate and frames as the header lines before the track gave them.
    SampleWindow window;
    window.fps = framesPerSecond_;
    window.first = firstFrame_ / static_cast<double>(framesPerSecond_);
    window.last = lastFrame_ / static_cast<double>(framesPerSecond_);
    return window;
}

void TLWSReader::NoteFailed(LwsItem* item) {
    if (item && (failed_.empty() || failed_.back() != item))
        failed_.push_back(item);
}

void TLWSReader::CountKeyLine() { keyLineBytes_ += at_ - lineStart_; }

void TLWSReader::ValueTrackKeys(LwsItem* item, ox_KEYTRACK* track, const LwsEnvelope* const* channels, int count, const ValueSetter& set) {
    // The engine plays value tracks along straight lines: channels of straight spans on the same
    // times keep their keys, all others are sampled along their spans.
    const LwsEnvelope& first = *channels[0];
    bool sameTimes = true;
    for (int c = 1; c < count; ++c) {
        sameTimes = sameTimes && channels[c]->keys.size() == first.keys.size();
        for (size_t i = 0; sameTimes && i < first.keys.size(); ++i)
            sameTimes = channels[c]->keys[i].time == first.keys[i].time;
    }
    TrackChannels curves(channels, count);
    const SampleWindow window = Window();
    const TrackPlan plan = PlanTrack(curves, sameTimes, /*splineKind=*/false, /*engineRepeats=*/true, window);
    if (plan.sampled) {
        sampler_->Add(item, std::move(curves), plan, window, [track, set, flags = plan.flags](float time, const float v[3]) {
            ox_VALUEKEY* key = track->AddKey(time);
            if (!key)
                return false;
            set(key, v);
            if (flags && (track->GetTrackFlags() & flags) != flags)
                track->SetTrackFlags(track->GetTrackFlags() | flags);
            return true;
        });
        return;
    }
    for (size_t i = 0; i < first.keys.size(); ++i) {
        const LwsEnvelopeKey& k = first.keys[i];
        ox_VALUEKEY* key = track->AddKey(k.time);
        if (!key) {
            NoteFailed(item);
            break;
        }
        std::copy(k.p, k.p + 5, key->params);
        float v[3] = {0, 0, 0};
        for (int c = 0; c < count && c < 3; ++c)
            v[c] = channels[c]->keys[i].value;
        set(key, v);
    }
    if (plan.flags)
        track->SetTrackFlags(track->GetTrackFlags() | plan.flags);
}

namespace {

// One clone/target pair of a multi-morph track: the object's own shape weighs 1 - amount, the
// target's the amount. False when a key could not be made.
bool AddMorphPair(ox_NODE_ANIMATION* animation, float time, float amount, ox_MESH* base, ox_MESH* target) {
    ox_MORPHKEY* own = animation->AddMorphKey(time);
    if (!own)
        return false;
    // Several keys at one time, from the first key on.
    if (!(animation->GetTrackFlags(kOxTrackMorph) & kOxTrackMultiMorph))
        animation->SetTrackFlags(kOxTrackMorph, animation->GetTrackFlags(kOxTrackMorph) | kOxTrackMultiMorph);
    own->SetTarget(base, 0);
    own->SetAmount(1.0f - amount);
    ox_MORPHKEY* other = animation->AddMorphKey(time);
    if (!other)
        return false;
    other->SetAmount(amount);
    other->SetTarget(target, 0);
    return true;
}

}  // namespace

void TLWSReader::MorphKeys(LwsItem* item, ox_NODE_ANIMATION* animation, ox_MESH* base, ox_MESH* target) {
    // The engine blends the pairs along straight lines between their keys and repeats none: an
    // amount of curved spans or of behaviours that do not hold is sampled like a value track.
    const LwsEnvelope* const envelope = item->morphEnvelope.get();
    TrackChannels curve(&envelope, 1);
    const SampleWindow window = Window();
    const TrackPlan plan = PlanTrack(curve, /*keysAgree=*/true, /*splineKind=*/false, /*engineRepeats=*/false, window);
    if (plan.sampled) {
        sampler_->Add(item, std::move(curve), plan, window, [animation, base, target](float time, const float v[3]) {
            return AddMorphPair(animation, time, v[0], base, target);
        });
        return;
    }
    for (const LwsEnvelopeKey& k : envelope->keys)
        if (!AddMorphPair(animation, k.time, k.value, base, target)) {
            NoteFailed(item);
            break;
        }
}

void TLWSReader::MakeSamples() {
    sampler_->Run(SampleAllowance(keyLineBytes_));
    for (LwsItem* item : sampler_->Failed())
        NoteFailed(item);
    WarnThinned();
    if (failed_.empty())
        return;
    // Each item once, in the order met.
    std::unordered_set<LwsItem*> seen;
    std::erase_if(failed_, [&](LwsItem* item) { return !seen.insert(item).second; });
    Message(2, ("lws: some keys could not be made (out of memory) and are missing from " + ItemNames(failed_)).c_str());
}

// ---- Envelopes ------------------------------------------------------------------------------------

std::unique_ptr<LwsEnvelope> TLWSReader::ReadEnvelope(int* status) {
    *status = 0;
    if (!ReadLine(kSplit) || !ReadLine(0)) {
        EndsEarly();
        return nullptr;
    }
    int count = 0;
    (void)TakeInt(Word(), &count);
    // Every key takes a line of at least one character and its end: a count that the rest of the
    // text cannot hold is no count.
    const size_t left = text_.size() - at_;
    if (count < 0 || static_cast<size_t>(count) > (left + 1) / 2) {
        Message(2, "lws: an envelope's key count does not fit the file; the envelope is not read");
        // More keys than the rest of the text holds: it ends before them.
        if (count > 0)
            EndsEarly();
        return nullptr;
    }
    auto block = std::make_unique<LwsEnvelope>();
    block->keys.resize(static_cast<size_t>(count));
    for (LwsEnvelopeKey& key : block->keys) {
        if (!ReadLine(kSplit)) {
            // Cut inside the keys: what was read stays, and the scene says it was cut.
            block->keys.resize(static_cast<size_t>(&key - block->keys.data()));
            EndsEarly();
            return block;
        }
        CountKeyLine();
        ParseEnvelopeKey(Argument(), &key);
    }
    if (!ReadLine(kSplit)) {
        EndsEarly();
        return block;
    }
    std::string_view behaviours = Argument();
    if (TakeInt(behaviours, &block->pre, &behaviours))
        (void)TakeInt(behaviours, &block->post);
    if (!ReadLine(kSplit)) {
        EndsEarly();
        return block;
    }
    *status = 1;
    return block;
}

float TLWSReader::ReadEnvelope56(LwsItem* item, int paramId, float* vector, float scale) {
    if (!ReadLine(0)) {
        EndsEarly();
        return 0.0f;
    }
    const int channels = AsInt(Word());
    if (!ReadLine(0)) {
        EndsEarly();
        return 0.0f;
    }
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
        ValueTrackKeys(item, track, read, kept, [kept, paramId](ox_VALUEKEY* key, const float v[3]) {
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
            CountKeyLine();
            joined = Word();
            whole = ReadLine(0);
        }
        if (!whole) {
            addKeys();  // the keys before the end stay
            EndsEarly();
            return 0.0f;
        }
        CountKeyLine();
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
    if (!ReadLine(kSplit)) {
        EndsEarly();
    } else if (IsKeyword("EndBehavior")) {
        int post = kBehaviourConstant;
        if (TakeInt(Argument(), &post))
            for (LwsEnvelope& channel : values)
                channel.post = post;
    }
    addKeys();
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
    ValueTrackKeys(item, track, &channel, 1, [opacity, paramId](ox_VALUEKEY* key, const float v[3]) {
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
        ValueTrackKeys(item, track, rgb, 3, [scale](ox_VALUEKEY* key, const float v[3]) {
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
    motionClosed_ = 0;
    if (version_ >= 3)
        return ReadMotion6(item);
    if (!ReadLine(kSplit))
        return EndsEarly();
    const int channels = AsInt(Word());
    if (!ReadLine(kSplit))
        return EndsEarly();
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
    // The keys as nine channels, each key's linear flag its span's shape; a light's and a
    // camera's scale scales what they carry.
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
            CountKeyLine();
            joined = Word();
            result = ReadLine(0);
        }
        if (!result)
            break;  // the keys read so far stay, without the spline
        CountKeyLine();
        joined += ' ';
        joined += Word();
        // x y z, heading pitch bank, scale x y z, frame, linear, tension continuity bias.
        float f[14] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0};
        float read[14];
        const int n = ScanFloats(joined, read, 14);
        std::copy(read, read + n, f);
        if (n < 14 && at_ >= text_.size()) {
            // The text ends inside the key: a file cut short, which its one warning tells.
            result = 0;
            break;
        }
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
        if (ReadLine(kSplit) && IsKeyword("EndBehavior")) {
            motionClosed_ = 1;
            if (TakeInt(Argument(), &post))
                for (auto& block : blocks)
                    block->post = post;
        }
        at_ = mark;
    }
    ApplyChannels(item, blocks, PlayedChannels56(item, blocks, 9), /*degrees=*/true);
    if (!result)
        return EndsEarly();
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
                return EndsEarly();
            keys = AsInt(Word());
        }
        if (keys < 0 || static_cast<size_t>(keys) > (text_.size() - at_ + 1) / 2) {
            Message(2, "lws: a motion channel's key count does not fit the file; the motion is not read");
            return keys > 0 ? EndsEarly() : 0;
        }
        blocks[c] = std::make_unique<LwsEnvelope>();
        blocks[c]->channel = c;
        blocks[c]->keys.resize(static_cast<size_t>(keys));
        for (LwsEnvelopeKey& key : blocks[c]->keys) {
            if (!ReadLine(0))
                return EndsEarly();
            CountKeyLine();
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
        motionClosed_ = 1;
        std::string_view pairs = Argument();
        for (int c = 0; c < channels; ++c)
            if (!TakeInt(pairs, &blocks[c]->pre, &pairs) || !TakeInt(pairs, &blocks[c]->post, &pairs))
                break;
    } else {
        at_ = mark;
    }
    if (channels >= kMinMotionChannels)
        ApplyChannels(item, blocks, PlayedChannels56(item, blocks, channels), /*degrees=*/true);
    SplineFlags(item);
    return 1;
}

int TLWSReader::PlayedChannels56(LwsItem* item, const std::unique_ptr<LwsEnvelope>* blocks, int count) {
    // The 5.6 motion gives a light no scale: what a file holds there is not played. Files of
    // other programs, and of this one's earlier saves, key lights with scales; such a light opens
    // unscaled, and is named (once, with the others, when the file is read).
    if (!UnscaledLight(item))
        return count;
    bool scaled = false;
    for (int c = kMinMotionChannels; c < std::min(count, kMinMotionChannels + 3) && !scaled; ++c)
        scaled = blocks[c] && std::any_of(blocks[c]->keys.begin(), blocks[c]->keys.end(),
                                          [](const LwsEnvelopeKey& key) { return key.value != 1; });
    // An item's motions are read one after another: it is named once however many it has.
    if (scaled && (unscaledLights_.empty() || unscaledLights_.back() != item))
        unscaledLights_.push_back(item);
    return std::min(count, kMinMotionChannels);
}

int TLWSReader::ReadMotion6(LwsItem* item) {
    motionClosed_ = 0;
    if (!ReadLine(kSplit))
        return EndsEarly();
    const int channels = IsKeyword("NumChannels") ? AsInt(Argument()) : 0;
    if (channels >= kMinMotionChannels && channels <= kMaxMotionChannels) {
        std::unique_ptr<LwsEnvelope> blocks[kMaxMotionChannels];
        bool complete = true;
        for (int c = 0; c < channels; ++c) {
            if (!ReadLine(kSplit))
                return EndsEarly();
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
        motionClosed_ = complete ? 1 : 0;
    }
    SplineFlags(item);
    return 1;
}

void TLWSReader::ApplyChannels(LwsItem* item, std::unique_ptr<LwsEnvelope>* blocks, int count, bool degrees) {
    ox_NODE_ANIMATION* animation = NodeAnimation(item);
    if (!animation) {
        // Without memory for the node's animation its keys are lost.
        if (animation_ && item->node)
            NoteFailed(item);
        return;
    }
    const float angleScale = degrees ? kDegreesToRadians : 1.0f;
    const int groups = count > 8 ? 3 : 2;
    for (int g = 0; g < groups; ++g) {
        const LwsEnvelope* three[3] = {blocks[3 * g].get(), blocks[3 * g + 1].get(), blocks[3 * g + 2].get()};
        int pair[2] = {1, 1};
        const int kind = g == 0 ? kOxTrackPosition : g == 1 ? kOxTrackRotation : kOxTrackScale;
        TrackChannels track(three, 3);
        const SampleWindow window = Window();
        const TrackPlan plan = PlanTrack(track, ChannelsAgree(three), kind != kOxTrackRotation, /*engineRepeats=*/true, window);
        if (!plan.splined)
            item->linearTracks |= 1 << kind;
        if (plan.sampled) {
            sampler_->Add(item, std::move(track), plan, window, [animation, kind, angleScale, flags = plan.flags](float time, const float v[3]) {
                if (!MotionKey(animation, kind, time, v, angleScale))
                    return false;
                if (flags && (animation->GetTrackFlags(kind) & flags) != flags)
                    animation->SetTrackFlags(kind, animation->GetTrackFlags(kind) | flags);
                return true;
            });
            continue;
        }
        const std::vector<LwsMergedKey> keys = MergeChannels(three, pair);
        for (const LwsMergedKey& r : keys) {
            const float v[3] = {r.x, r.y, r.z};
            ox_KEY* key = MotionKey(animation, kind, r.time, v, angleScale);
            if (!key) {
                NoteFailed(item);
                break;
            }
            key->params[0] = r.tension;
            key->params[1] = r.continuity;
            key->params[2] = r.bias;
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
