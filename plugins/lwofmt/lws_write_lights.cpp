// The LightWave scene writer's light values: a light's shadow, colour, intensity, type and cone
// lines, and the envelopes of the colour and intensity the engine animates, in the grammar of each
// body (the 5.6 one on whole frames, its repeats written out where its one end behaviour cannot say
// them).
#include "lws_writer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"

using namespace lwswrite;

namespace {

// The light properties that value tracks animate, and the behaviours their envelopes name.
constexpr int kLightColourProperty = 400;
constexpr int kLightIntensityProperty = 401;

// A light's values as both scene bodies write them.
struct LightValues {
    float colour[3];
    float intensity;
    int type;
    double cone;
    double edge;
};

LightValues LightOf(ox_NODE* node) {
    auto* light = static_cast<ox_LIGHT*>(node);
    LightValues v{};
    const float c[3] = {light->colour.x, light->colour.y, light->colour.z};
    for (int i = 0; i < 3; ++i)
        v.colour[i] = std::clamp(c[i], 0.0f, 1.0f);
    v.intensity = light->intensity;
    v.type = light->kind == kOxLightPoint ? 1 : light->kind == kOxLightSpot ? 2 : 0;
    v.cone = (static_cast<double>(light->outer) + light->inner) / 2 * kDegrees;
    v.edge = std::fabs(static_cast<double>(light->outer) - light->inner) * kDegrees;
    return v;
}


// Keys between frames (a curve sampled densely, a held step) would round onto their neighbours'
// frames and move them: such a key gives way to keys sampled at the whole frames on either side of
// it, and a key of its own on a frame wins over one sampled there (of several, the one the frame
// plays). One pass for the keys of motions and of light envelopes: timeOf gives a key's time
// (seconds), sampleAt the key sampled at a time.
template <typename Key, typename TimeOf, typename SampleAt>
void FoldOntoFrames(std::vector<Key>* keys, double rate, ox_KFSAVE* collector, TimeOf timeOf, SampleAt sampleAt) {
    // Mostly every key is on a frame of its own already (a track sampled by the frame): nothing moves.
    const auto onItsFrame = [&](const Key& key, int* frame) {
        *frame = collector->TimeToFrame(timeOf(key));
        return OnFrame(timeOf(key), rate);
    };
    bool settled = true;
    int previous = 0;
    for (size_t i = 0; settled && i < keys->size(); ++i) {
        int frame = 0;
        settled = onItsFrame((*keys)[i], &frame) && (i == 0 || frame > previous);
        previous = frame;
    }
    if (settled)
        return;
    struct Framed {
        int frame;
        bool own;
        Key key;
    };
    std::vector<Framed> framed;
    framed.reserve(keys->size() * 2);
    for (const Key& key : *keys) {
        int frame = 0;
        if (onItsFrame(key, &frame)) {
            framed.push_back({frame, true, key});
            continue;
        }
        const double at = static_cast<double>(timeOf(key)) * rate;
        for (const double side : {std::floor(at), std::ceil(at)})
            framed.push_back({static_cast<int>(side), false, sampleAt(static_cast<float>(side / rate))});
    }
    std::stable_sort(framed.begin(), framed.end(), [](const Framed& a, const Framed& b) { return a.frame < b.frame; });
    std::vector<Key> out;
    out.reserve(framed.size());
    for (size_t i = 0; i < framed.size();) {
        // Of the keys on a frame, the one the frame plays: the last at or before its time.
        const float at = static_cast<float>(framed[i].frame / rate);
        size_t end = i, pick = i;
        for (; end < framed.size() && framed[end].frame == framed[i].frame; ++end)
            if (framed[end].own && (!framed[pick].own || timeOf(framed[end].key) <= at))
                pick = end;
        out.push_back(framed[pick].key);
        i = end;
    }
    keys->swap(out);
}

}  // namespace

std::vector<LwsWriter::ValueKey> LwsWriter::LightTrackKeys(ox_KFNODE* record, int property, ox_KEYTRACK** track,
                                                          int* flags) {
    std::vector<ValueKey> keys;
    *flags = 0;
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(0));
    *track = animation && record->node ? animation->FindValueTrack(record->node, property) : nullptr;
    if (!*track || (collector_->config.flags & kOxKfNoKeys))
        return keys;
    *flags = (*track)->GetTrackFlags();
    const int n = (*track)->GetKeyCount();
    keys.reserve(static_cast<size_t>(std::max(n, 0)));
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        const ox_VALUEKEY* key = (*track)->GetKey(i);
        if (!key)
            continue;
        // Rescaled and reversed as the motions' keys are, so that both keep step.
        const ox_VECTOR value =
            key->type == ox_VALUEKEY::kInt ? ox_VECTOR{static_cast<float>(key->integer), 0, 0} : key->vector;
        ValueKey k = ValueKeyOf(property, collector_->WrittenTime(key->time), value);
        std::copy_n(key->params, 5, k.params);
        // A key that is no finite number is left out, and told.
        if (!std::isfinite(k.time) || !std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z) ||
            !std::all_of(k.params, k.params + 5, [](float p) { return std::isfinite(p); })) {
            finite = false;
            continue;
        }
        keys.push_back(k);
    }
    if (!finite) {
        // The engine's curve runs through the keys left out: the envelope is the straight lines
        // between the others, held at its ends.
        NoteNonFinite(record);
        *track = nullptr;
        *flags = 0;
    }
    // A reversed range turns the keys round.
    std::stable_sort(keys.begin(), keys.end(), [](const ValueKey& a, const ValueKey& b) { return a.time < b.time; });
    return keys;
}

LwsWriter::ValueKey LwsWriter::ValueKeyOf(int property, float time, const ox_VECTOR& value) {
    ValueKey k;
    k.time = time;
    k.value[0] = value.x;
    k.value[1] = value.y;
    k.value[2] = value.z;
    if (property == kLightColourProperty)
        for (float& c : k.value)
            c = std::clamp(c, 0.0f, 1.0f);
    return k;
}

LwsWriter::ValueKey LwsWriter::LightValueAt(ox_KEYTRACK* track, int property, float time) const {
    ox_VECTOR v = {0, 0, 0};
    // The engine's own value there: straight lines between the keys, its repeats outside them.
    track->Evaluate(collector_->SceneTime(time), &v);
    return ValueKeyOf(property, time, v);
}

bool LwsWriter::WriteLightEnvelope(ox_KFNODE* record, int property, const char* keyword, int channels,
                                   float scale56, bool body56) {
    int flags = 0;
    ox_KEYTRACK* track = nullptr;
    std::vector<ValueKey> keys = LightTrackKeys(record, property, &track, &flags);
    if (keys.empty())
        return false;
    Line(std::string(keyword) + " (envelope)");
    if (body56) {
        std::vector<FrameSpan> added;
        const int endBehaviour = LightFrames56(record, track, property, flags, &keys, &added);
        WriteEnvelope56(keys, added, track, property, channels, scale56, endBehaviour);
    } else {
        WriteValueEnvelopes6(keys, channels, WrittenRepeats(flags));
    }
    return true;
}

void LwsWriter::WriteLightLines(ox_KFNODE* record, bool colourBytes) {
    LightValues v = LightOf(record->node);
    // A value that is no finite number is written as 0, and told.
    for (float& c : v.colour)
        c = static_cast<float>(FiniteOr0(record, c));
    v.intensity = static_cast<float>(FiniteOr0(record, v.intensity));
    v.cone = FiniteOr0(record, v.cone);
    v.edge = FiniteOr0(record, v.edge);
    line_.assign("ShadowOptions ");
    AppendInt(line_, static_cast<long long>(record->node->GetProperty(101, nullptr)));
    Line(line_);
    if (!WriteLightEnvelope(record, kLightColourProperty, "LightColor", 3, 255.0f, colourBytes)) {
        line_.assign("LightColor");
        for (float c : v.colour) {
            line_ += ' ';
            if (colourBytes)
                AppendInt(line_, static_cast<int>(c * 255.0f));
            else
                LwsAppendFloat(line_, c);
        }
        Line(line_);
    }
    if (!WriteLightEnvelope(record, kLightIntensityProperty, "LgtIntensity", 1, 1.0f, colourBytes)) {
        line_.assign("LgtIntensity ");
        AppendFixed6(line_, v.intensity);
        Line(line_);
    }
    line_.assign("LightType ");
    AppendInt(line_, v.type);
    Line(line_);
    if (v.type != 2)
        return;
    // Plain decimals, each with the fewest digits (the pair of fewest digits in all) from which the
    // reader makes the light's own cone again; the digits of the floats where no shorter pair does.
    const auto* light = static_cast<const ox_LIGHT*>(record->node);
    std::string texts[2][kFloatDigits];
    for (int digits = 1; digits < kFloatDigits; ++digits) {
        LwsAppendPlain(texts[0][digits], static_cast<float>(v.cone), digits);
        LwsAppendPlain(texts[1][digits], static_cast<float>(v.edge), digits);
    }
    std::string cone, edge;
    for (int total = 2; total < 2 * kFloatDigits - 1 && cone.empty(); ++total)
        for (int c = std::max(1, total - kFloatDigits + 1); c < kFloatDigits && c < total && cone.empty(); ++c) {
            float outer = 0, inner = 0;
            SpotConeOf(AsFloat(texts[0][c]), AsFloat(texts[1][total - c]), &outer, &inner);
            if (outer == light->outer && inner == light->inner) {
                cone = texts[0][c];
                edge = texts[1][total - c];
            }
        }
    if (cone.empty()) {
        LwsAppendPlain(cone, v.cone);
        LwsAppendPlain(edge, v.edge);
    }
    Line("ConeAngle " + cone);
    Line("EdgeAngle " + edge);
}

int LwsWriter::NeededRepeats(int written, double lo, double hi) const {
    std::vector<FrameSpan> spans;
    const long long first = collector_->TimeToFrame(collector_->StartTime());
    const long long last = collector_->TimeToFrame(collector_->EndTime());
    int needed = 0;
    for (const int side : {int(kOxTrackRepeatBefore), int(kOxTrackRepeatAfter)}) {
        spans.clear();
        FramesOutside(lo, hi, written & side, frameRate_, first, last, &spans);
        if (!spans.empty() && spans.front().from <= spans.front().to)
            needed |= side;
    }
    return needed;
}

int LwsWriter::LightFrames56(const ox_KFNODE* record, ox_KEYTRACK* track, int property, int flags,
                             std::vector<ValueKey>* keys, std::vector<FrameSpan>* added) {
    added->clear();
    if (!track) {
        // The keys alone: between them the straight line, beyond them their ends.
        FoldOntoFrames(keys, frameRate_, collector_, [](const ValueKey& k) { return k.time; }, [&](float time) {
            const auto after = std::upper_bound(keys->begin(), keys->end(), time,
                                                [](float t, const ValueKey& k) { return t < k.time; });
            ValueKey v = after == keys->begin() ? keys->front() : *(after - 1);
            if (after != keys->begin() && after != keys->end() && after->time > v.time) {
                const float f = (time - v.time) / (after->time - v.time);
                for (int c = 0; c < 3; ++c)
                    v.value[c] += f * (after->value[c] - v.value[c]);
            }
            v.time = time;
            std::fill_n(v.params, 5, 0.0f);
            return v;
        });
        return kBehaviourConstant;
    }
    FoldOntoFrames(keys, frameRate_, collector_, [](const ValueKey& k) { return k.time; },
                   [&](float time) { return LightValueAt(track, property, time); });
    PlayedOnTheirFrames(track, property, keys);
    const int n = track->GetKeyCount();
    const ox_VALUEKEY* firstKey = n >= 2 ? track->GetKey(0) : nullptr;
    const ox_VALUEKEY* lastKey = n >= 2 ? track->GetKey(n - 1) : nullptr;
    if (!firstKey || !lastKey || !(lastKey->time > firstKey->time) || keys->empty())
        return kBehaviourConstant;
    // A track that holds one value plays it under any repeat.
    const bool still = std::all_of(keys->begin(), keys->end(), [&](const ValueKey& k) {
        return std::equal(k.value, k.value + 3, keys->front().value);
    });
    const float a = collector_->WrittenTime(firstKey->time), b = collector_->WrittenTime(lastKey->time);
    const float lo = std::min(a, b), hi = std::max(a, b);
    // A repeat before the keys that no frame of the file meets plays nothing.
    int written = still ? 0 : WrittenRepeats(flags & (kOxTrackRepeatBefore | kOxTrackRepeatAfter));
    if (!NeededRepeats(written & kOxTrackRepeatBefore, lo, hi))
        written &= ~kOxTrackRepeatBefore;
    // The one end behaviour repeats all the keys written: only where they are the range's own and
    // nothing is written out before them.
    const bool named = (written & kOxTrackRepeatAfter) && !(written & kOxTrackRepeatBefore) &&
                       SpansRange(keys->front().time, keys->back().time, lo, hi);
    if (named)
        return kBehaviourRepeat;
    std::vector<FrameSpan> spans;
    FramesOutside(lo, hi, written, frameRate_, collector_->TimeToFrame(collector_->StartTime()),
                  collector_->TimeToFrame(collector_->EndTime()), &spans);
    for (const FrameSpan& span : spans)
        if (const long long left = TakeFrames(span.to - span.from + 1, record); left > 0)
            added->push_back({span.from, span.from + left - 1});
    return kBehaviourConstant;
}

void LwsWriter::PlayedOnTheirFrames(ox_KEYTRACK* track, int property, std::vector<ValueKey>* keys) const {
    // The reader plays a key's frame at frame / the float rate, which may lie a float step after the
    // key's own time (frame / 29.97): where the engine plays another value there (a repeat's wrap
    // right after the key), the key takes it, and the frame before it is keyed too where the span
    // from the key before crosses frames, so that those frames keep their line. The list is made
    // anew only from the first key that changes.
    constexpr double kSame = 1e-6;
    std::vector<ValueKey> played;
    bool changed = false;
    for (size_t i = 0; i < keys->size(); ++i) {
        const ValueKey& key = (*keys)[i];
        const float time = key.time;
        const long long frame = collector_->TimeToFrame(time);
        const float at = static_cast<float>(static_cast<double>(frame) / frameRate_);
        ValueKey there;
        bool moves = BesideItsFrame(time);
        if (moves) {
            there = LightValueAt(track, property, at);
            moves = false;
            for (int c = 0; c < 3; ++c)
                moves = moves || std::fabs(static_cast<double>(there.value[c]) - key.value[c]) >
                                     kSame * std::max(1.0, std::fabs(static_cast<double>(key.value[c])));
        }
        if (!moves) {
            if (changed)
                played.push_back(key);
            continue;
        }
        if (!changed) {
            played.assign(keys->begin(), keys->begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
        if (!played.empty() && collector_->TimeToFrame(played.back().time) < frame - 1)
            played.push_back(LightValueAt(track, property, static_cast<float>(static_cast<double>(frame - 1) / frameRate_)));
        there.time = time;
        std::copy_n(key.params, 5, there.params);
        played.push_back(there);
    }
    if (changed)
        keys->swap(played);
}

void LwsWriter::WriteEnvelope56(const std::vector<ValueKey>& keys, const std::vector<FrameSpan>& added,
                                ox_KEYTRACK* track, int property, int channels, float scale, int endBehaviour) {
    line_.assign("  ");
    AppendInt(line_, channels);
    Line(line_);
    // The keys and the added frames (which lie beyond them), made as they are written, in time order.
    long long count = static_cast<long long>(keys.size());
    for (const FrameSpan& span : added)
        count += span.to - span.from + 1;
    line_.assign("  ");
    AppendInt(line_, count);
    Line(line_);
    const auto write = [&](const ValueKey& key) {
        line_.assign(" ");
        for (int c = 0; c < channels; ++c) {
            line_ += ' ';
            LwsAppendFloat(line_, static_cast<double>(key.value[c]) * scale);
        }
        Line(line_);
        line_.assign("  ");
        AppendInt(line_, collector_->TimeToFrame(key.time));
        // Linear spans: the engine plays value tracks along straight lines. Tension, continuity
        // and bias as the key keeps them.
        line_ += " 1 ";
        AppendFixed6(line_, key.params[0]);
        line_ += ' ';
        AppendFixed6(line_, key.params[1]);
        line_ += ' ';
        AppendFixed6(line_, key.params[2]);
        Line(line_);
    };
    const auto timeOf = [this](long long frame) { return static_cast<float>(static_cast<double>(frame) / frameRate_); };
    size_t k = 0;
    for (const FrameSpan& span : added)
        for (long long frame = span.from; frame <= span.to && !failed_; ++frame) {
            const float time = timeOf(frame);
            for (; k < keys.size() && keys[k].time <= time; ++k)
                write(keys[k]);
            write(LightValueAt(track, property, time));
        }
    for (; k < keys.size() && !failed_; ++k)
        write(keys[k]);
    Line(endBehaviour == kBehaviourRepeat ? "  EndBehavior 2" : "  EndBehavior 1");
}

void LwsWriter::WriteValueEnvelopes6(const std::vector<ValueKey>& keys, int channels, int flags) {
    for (int c = 0; c < channels && !failed_; ++c) {
        WriteEnvelopeHead(keys.size());
        // The engine plays value tracks along straight lines.
        for (const ValueKey& key : keys)
            WriteKey6(key.value[c], key.time, kSpanLinear, key.params, 5);
        WriteBehaviours(flags);
        Line("}");
    }
}

void LwsWriter::WriteEnvelopeHead(size_t keys) {
    Line("{ Envelope ");
    line_.assign("  ");
    AppendInt(line_, static_cast<long long>(keys));
    Line(line_);
}

void LwsWriter::WriteKey6(float value, float time, int span, const float* params, int count) {
    constexpr int kKeyParams = 6;  // the key line's span parameters, unused ones 0
    line_.assign("  Key ");
    LwsAppendFloat(line_, value);
    line_ += ' ';
    LwsAppendFloat(line_, time);
    line_ += ' ';
    AppendInt(line_, span);
    for (int i = 0; i < kKeyParams; ++i) {
        line_ += ' ';
        if (i < count)
            LwsAppendFloat(line_, params[i]);
        else
            line_ += '0';
    }
    Line(line_);
}

void LwsWriter::WriteBehaviours(int repeats) {
    // The engine holds its end keys or repeats the whole track.
    line_.assign("  Behaviors ");
    AppendInt(line_, repeats & kOxTrackRepeatBefore ? kBehaviourRepeat : kBehaviourConstant);
    line_ += ' ';
    AppendInt(line_, repeats & kOxTrackRepeatAfter ? kBehaviourRepeat : kBehaviourConstant);
    Line(line_);
}
