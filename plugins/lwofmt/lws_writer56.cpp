// The LightWave scene writer's 5.6 body: one motion block of key lines per item, on whole frames,
// with the repeats and spline tracks that layout cannot name written out frame by frame.
#include "lws_writer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_objects.h"
#include "ox_scene.h"

using namespace lwswrite;

namespace {

// Keys between frames (a curve sampled densely, a held step) would round onto their neighbours'
// frames and move them: such a key gives way to keys sampled at the whole frames on either side of
// it, and a key of its own on a frame wins over one sampled there. One pass for the keys of
// motions and of light envelopes: timeOf gives a key's time (seconds), sampleAt the key sampled at
// a time.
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
        size_t end = i, pick = i;
        for (; end < framed.size() && framed[end].frame == framed[i].frame; ++end)
            if (framed[end].own && !framed[pick].own)
                pick = end;
        out.push_back(framed[pick].key);
        i = end;
    }
    keys->swap(out);
}

// The time the engine plays a repeating track at (its keys from first to last, first < last).
float WrapLikeEngine(float t, float first, float last, int flags) {
    const float range = last - first;
    if (t < first && (flags & kOxTrackRepeatBefore))
        return t + range * std::trunc((first - t) / range + 1);
    if (t > last && (flags & kOxTrackRepeatAfter))
        return t - range * std::trunc((t - first) / range);
    return t;
}

// The whole frames a written repeat range [lo, hi] (seconds) leaves outside itself on its repeating
// sides, within the scene's frames [first, last].
void FramesOutside(double lo, double hi, int writtenFlags, double rate, long long first, long long last,
                   std::vector<FrameSpan>* out) {
    if (writtenFlags & kOxTrackRepeatBefore)
        out->push_back({first, std::min(last, static_cast<long long>(std::ceil(lo * rate - kOnFrame)) - 1)});
    if (writtenFlags & kOxTrackRepeatAfter)
        out->push_back({std::max(first, static_cast<long long>(std::floor(hi * rate + kOnFrame)) + 1), last});
}

// What the angles of a written key are worked out from: its rotation, its own angles and those of
// the key before, and the angles written before it. Equal inputs give equal angles.
struct AnglesCall {
    float rotation[4] = {};
    bool hasOwn = false, hasBefore = false;
    float own[3] = {}, before[3] = {}, previous[3] = {};
    AnglesCall() = default;
    AnglesCall(const LwsWriter::Placement& key, const LwsWriter::Placement* earlier, const float written[3])
        : hasOwn(key.hasAngles), hasBefore(earlier && earlier->hasAngles) {
        std::copy_n(key.rotation.value, 4, rotation);
        if (hasOwn)
            std::copy_n(key.angles, 3, own);
        if (hasBefore)
            std::copy_n(earlier->angles, 3, before);
        std::copy_n(written, 3, previous);
    }
    // Bit for bit: a rotation of -0 is not taken for one of 0.
    bool operator==(const AnglesCall& o) const {
        return hasOwn == o.hasOwn && hasBefore == o.hasBefore && !std::memcmp(rotation, o.rotation, sizeof rotation) &&
               !std::memcmp(own, o.own, sizeof own) && !std::memcmp(before, o.before, sizeof before) &&
               !std::memcmp(previous, o.previous, sizeof previous);
    }
};

}  // namespace

bool LwsWriter::SpansRange(float front, float back, float lo, float hi) const {
    for (const float t : {front, back, lo, hi})
        if (!OnFrame(t, frameRate_) || !(std::fabs(static_cast<double>(t) * frameRate_) < kFrameLimit))
            return false;
    return FrameOf(front, frameRate_) == FrameOf(lo, frameRate_) && FrameOf(back, frameRate_) == FrameOf(hi, frameRate_);
}

long long LwsWriter::TakeFrames(long long wanted, const ox_KFNODE* record, bool whole) {
    const long long granted = whole && wanted > framesLeft_ ? 0 : std::clamp(wanted, 0LL, framesLeft_);
    framesLeft_ -= granted;
    if (granted < wanted && record) {
        const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
        if (std::find(cut_.begin(), cut_.end(), name) == cut_.end())
            cut_.push_back(name);
    }
    return granted;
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
    // Only the repeats of a side where the file has frames.
    const int written = still ? 0 : NeededRepeats(WrittenRepeats(flags & (kOxTrackRepeatBefore | kOxTrackRepeatAfter)), lo, hi);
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

void LwsWriter::WriteBody56() {
    Line("1");
    Line("");
    WriteFrameLines();
    framesLeft_ = kMaxAddedFrames;
    cut_.clear();
    for (ox_KFNODE* record : items_) {
        if (failed_)
            return;
        Line("");
        const std::string* file = nullptr;
        const int kind = ItemKind(record, &file);
        const std::string name = DisplayName(record, kind);
        if (kind == 1) {
            Line("LoadObject " + *file + ".lwo");
            Line("ShowObject 7 7");
        } else if (kind == 2) {
            Line("AddLight");
            Line("LightName " + name);
        } else if (kind == 3) {
            Line("ShowCamera");
            Line("CameraName " + name);
        } else {
            Line("AddNullObject " + name);
            Line("ShowObject 7 7");
        }
        // The pivot and the parent before the motion, as in the newer layout: each block closes
        // with the lines of its kind. A camera's parent then also stays inside its block, which
        // the "RenderMode" line ends.
        WritePivot(record, "PivotPoint");
        if (const ox_KFNODE* parent = WrittenParent(record)) {
            line_.assign("ParentObject ");
            AppendInt(line_, ItemPosition(parent));
            Line(line_);
        }
        Line(kind == 2 ? "LightMotion (unnamed)" : kind == 3 ? "CameraMotion (unnamed)" : "ObjectMotion (unnamed)");
        const int endBehaviour = WriteMotion56(record, kind == 2 || kind == 3 ? 6 : 9);
        line_.assign("EndBehavior ");
        AppendInt(line_, endBehaviour);
        Line(line_);
        if (kind == 1) {
            line_.assign("ShadowOptions ");
            AppendInt(line_, ObjectShadows(record->node));
            Line(line_);
        } else if (kind == 2) {
            // Every light that has a target aims at it, whatever its kind; the older reader counts
            // every item from 1.
            if (record->target && record->target != record && ItemPosition(record->target) >= 1) {
                line_.assign("TargetObject ");
                AppendInt(line_, ItemPosition(record->target));
                Line(line_);
            }
            WriteLightLines(record, true);
        } else if (kind == 3) {
            if (record->target) {
                line_.assign("TargetObject ");
                AppendInt(line_, ItemPosition(record->target));
                Line(line_);
            }
            Line("FieldRendering 0");
            Line("MotionBlur 0");
            Line("DepthOfField 0");
            // The zoom closes a camera's block in both layouts.
            WriteZoomFactor(record);
            Line("RenderMode 2");
        }
    }
    WarnLeftOut();
    if (cut_.empty())
        return;
    // Said once for the file, as the reader says what it thinned.
    const std::string text = "LightWave scene export: the 5.6 layout writes repeats and spline tracks out frame by frame, at most " +
                             std::to_string(kMaxAddedFrames) + " frames a file; past them these items hold their last key: " +
                             QuotedNames(cut_);
    LwoApi()->AddMessageA(2, text.c_str());
}

int LwsWriter::WriteMotion56(ox_KFNODE* record, int channels) {
    OX_API* api = LwoApi();
    if (ox_CAMERA* camera = ViewedCamera(record)) {
        // The view as the scene plays it, on whole frames in straight spans, held past its ends.
        const std::vector<PoseKey> view = ViewKeys(record, camera);
        if (!view.empty()) {
            line_.clear();
            AppendInt(line_, channels);
            Line(line_);
            line_.clear();
            AppendInt(line_, static_cast<long long>(view.size()));
            Line(line_);
            constexpr float kNoSpline[3] = {0, 0, 0};
            for (const PoseKey& key : view) {
                const double values[9] = {key.at[0], key.at[1], key.at[2], key.angles[2] * kDegrees,
                                          key.angles[1] * kDegrees, key.angles[0] * kDegrees, 1, 1, 1};
                WriteKey56(values, key.frame, /*linear=*/true, kNoSpline);
            }
            return kBehaviourConstant;
        }
    }
    std::vector<Placement> keys;
    Placements56(record, &keys);
    const Motion56 motion = MotionOf(record, keys);
    TrimHeldEnds(record, &keys);
    const int endBehaviour = EndBehaviour56(motion, keys);
    if (endBehaviour != kBehaviourRepeat)
        RepeatToFrames(record, motion, &keys);
    SplinesByFrame(record, motion, &keys);
    OnWholeFrames(motion, &keys);
    // One flag a key for all channels: spline spans where a track is played along the spline (the
    // others then have a key at every frame, or none that moves).
    const bool linear = !Splined(record, kOxTrackPosition) && !Splined(record, kOxTrackScale);
    line_.clear();
    AppendInt(line_, channels);
    Line(line_);
    line_.clear();
    AppendInt(line_, static_cast<long long>(keys.size()));
    Line(line_);
    float angles[3] = {0, 0, 0};
    // The angles of a key whose rotation, own angles and angles before are those of the key before
    // are the same again: a still rotation beside a long moving track is worked out once.
    AnglesCall last;
    for (size_t i = 0; i < keys.size() && !failed_; ++i) {
        Placement& key = keys[i];
        const Placement* before = i > 0 ? &keys[i - 1] : nullptr;
        const AnglesCall call(key, before, angles);
        if (i == 0 || !(call == last)) {
            ox_MATRIX m;
            LightWaveRotation(record, key.rotation.value, &m);
            LightWaveAngles(api, &m, i == 0, key.hasAngles ? key.angles : nullptr,
                            before && before->hasAngles ? before->angles : nullptr, angles);
        }
        last = call;
        AddItemOffset(record, key.rotation.value, key.scale.value, key.position.value);
        LightWavePosition(record, key.position.value);
        const double values[9] = {key.position.value[0], key.position.value[1], key.position.value[2],
                                  angles[2] * kDegrees,  angles[1] * kDegrees,  angles[0] * kDegrees,
                                  key.scale.value[0],    key.scale.value[2],    key.scale.value[1]};
        // Run backwards, a spline leans the other way: its bias changes sign.
        const float params[3] = {key.position.params[0], key.position.params[1],
                                 !linear && reversed_ ? -key.position.params[2] : key.position.params[2]};
        WriteKey56(values, collector_->TimeToFrame(key.position.time), linear, params);
    }
    return endBehaviour;
}

void LwsWriter::WriteKey56(const double values[9], long long frame, bool linear, const float params[3]) {
    line_.clear();
    for (int v = 0; v < 9; ++v) {
        if (v)
            line_ += ' ';
        LwsAppendFloat(line_, values[v]);
    }
    Line(line_);
    line_.clear();
    AppendInt(line_, frame);
    line_ += linear ? " 1 " : " 0 ";
    // Tension, continuity and bias, in the order both the engine's keys and the file keep them.
    AppendFixed6(line_, params[0]);
    line_ += ' ';
    AppendFixed6(line_, params[1]);
    line_ += ' ';
    AppendFixed6(line_, params[2]);
    Line(line_);
}

void LwsWriter::OwnPlacements(ox_KFNODE* record, std::vector<Placement>* out) {
    const int counts[3] = {collector_->KeyCount(record, kOxKfTranslation), collector_->KeyCount(record, kOxKfRotation),
                           collector_->KeyCount(record, kOxKfScaling)};
    // The channels are aligned, so key i of each belongs to the same time; a record without keys
    // still gets its own placement as one key.
    const int n = std::max({counts[0], counts[1], counts[2], 1});
    const int timing = counts[0] >= n ? 0 : counts[1] >= n ? 1 : 2;
    // The spline parameters a key carries are the spline track's (the position's before the scale's).
    const bool scaleParams = counts[2] >= n && Splined(record, kOxTrackScale) && !Splined(record, kOxTrackPosition);
    // Each key made in place, in one pass: the placements of a long sampled track take megabytes,
    // and a pass that cleared them first would touch every page twice.
    out->clear();
    out->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Placement& key = out->emplace_back();
        collector_->GetPositionKey(record, i, &key.position);
        collector_->GetRotationKey(record, i, &key.rotation);
        key.hasAngles = counts[1] >= n && collector_->GetRotationAngles(record, i, key.angles);
        collector_->GetScaleKey(record, i, &key.scale);
        const ox_KFKEY& timed = timing == 0 ? key.position : timing == 1 ? key.rotation : key.scale;
        key.position.time = timed.time;
        std::copy_n(scaleParams ? key.scale.params : timed.params, 3, key.position.params);
        // A key that holds a value that is no finite number is left out, and told.
        key.hasAngles = key.hasAngles && std::all_of(key.angles, key.angles + 3, [](float a) { return std::isfinite(a); });
        if (!FiniteKey(key.position, 3) || !FiniteKey(key.rotation, 4) || !FiniteKey(key.scale, 3) ||
            !std::all_of(key.position.params, key.position.params + 3, [](float p) { return std::isfinite(p); })) {
            out->pop_back();
            NoteNonFinite(record);
        }
    }
    if (out->empty()) {
        // Nothing finite is left: the item stands at the origin, unturned, at the file's first frame.
        Placement& key = out->emplace_back();
        key.position.time = collector_->StartTime();
        key.rotation.value[3] = 1;
        std::fill_n(key.scale.value, 3, 1.0f);
    }
}

namespace {

using Placement = LwsWriter::Placement;

// A placement at a time between (or outside) a record's aligned keys: straight lines between
// positions and scales, the shorter arc between rotations, the end keys held outside.
Placement Sample(OX_API* api, const std::vector<Placement>& keys, float time) {
    const auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                        [](float t, const Placement& k) { return t < k.position.time; });
    if (after == keys.begin() || after == keys.end()) {
        Placement held = after == keys.begin() ? keys.front() : keys.back();
        held.position.time = time;
        return held;
    }
    const Placement& a = *(after - 1);
    const Placement& b = *after;
    const float span = b.position.time - a.position.time;
    const float f = span > 0 ? (time - a.position.time) / span : 0.0f;
    Placement out = a;
    out.position.time = time;
    for (int c = 0; c < 3; ++c) {
        out.position.value[c] = a.position.value[c] + f * (b.position.value[c] - a.position.value[c]);
        out.scale.value[c] = a.scale.value[c] + f * (b.scale.value[c] - a.scale.value[c]);
    }
    api->QuaternionSlerp(out.rotation.value, a.rotation.value, b.rotation.value, f, 0);
    return out;
}

// The rotation of angles in the collector's order, Ry(y) × Rx(x) × Rz(z), as a quaternion.
void QuaternionOfAngles(OX_API* api, const float angles[3], float q[4]) {
    ox_MATRIX m;
    api->MatrixIdentity(&m);
    const float y[3] = {0, angles[1], 0}, x[3] = {angles[0], 0, 0}, z[3] = {0, 0, angles[2]};
    api->MatrixRotateXYZ(&m, y);
    api->MatrixRotateXYZ(&m, x);
    api->MatrixRotateXYZ(&m, z);
    api->MatrixToQuaternion(&m, q);
}

// A sampled placement between two keys whose own angles differ by half a turn or more about some
// axis: the shorter arc the sample was given turns the other way round (or not at all, for a whole
// turn). It takes the angles the engine plays there, in a straight line between the keys' own, and
// their rotation; the angles go with it so that the turns are counted on. Between keys that turn
// less, the arc and the angles' own path hardly differ and the sample stays as it is.
void TurnAlongAngles(OX_API* api, const std::vector<Placement>& keys, Placement* sample) {
    constexpr float kHalfTurn = 3.14159265f;
    const float time = sample->position.time;
    const auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                        [](float t, const Placement& k) { return t < k.position.time; });
    if (after == keys.begin() || after == keys.end())
        return;
    const Placement& a = *(after - 1);
    const Placement& b = *after;
    if (!a.hasAngles || !b.hasAngles)
        return;
    bool far = false;
    for (int c = 0; c < 3; ++c)
        far = far || std::fabs(b.angles[c] - a.angles[c]) >= kHalfTurn;
    if (!far)
        return;
    const float span = b.position.time - a.position.time;
    const float f = span > 0 ? (time - a.position.time) / span : 0.0f;
    for (int c = 0; c < 3; ++c)
        sample->angles[c] = a.angles[c] + f * (b.angles[c] - a.angles[c]);
    QuaternionOfAngles(api, sample->angles, sample->rotation.value);
    sample->hasAngles = true;
}

// Scale, then rotation, then translation (row vectors).
void PlacementMatrix(OX_API* api, const Placement& key, ox_MATRIX* m) {
    api->MatrixFromQuaternion(m, key.rotation.value);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m->m[r][c] *= key.scale.value[r];
        m->m[3][r] = key.position.value[r];
    }
}

// The placement of a matrix made by PlacementMatrix products; a shear that such a product may
// hold is lost.
void SplitPlacement(OX_API* api, const ox_MATRIX& m, Placement* key) {
    ox_MATRIX rotation = m;
    for (int r = 0; r < 3; ++r) {
        const double length = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
        key->scale.value[r] = static_cast<float>(length);
        for (int c = 0; c < 3; ++c)
            rotation.m[r][c] = length > 0 ? m.m[r][c] / length : (r == c ? 1.0 : 0.0);
        key->position.value[r] = static_cast<float>(m.m[3][r]);
        rotation.m[3][r] = 0;
    }
    api->MatrixToQuaternion(&rotation, key->rotation.value);
}

}  // namespace

void LwsWriter::Placements56(ox_KFNODE* record, std::vector<Placement>* out) {
    OwnPlacements(record, out);
    // The ancestors between the record and the item it is written under (lights, cameras and
    // records that are no item) are folded into its keys, at every time any of them has a key.
    const ox_KFNODE* under = WrittenParent(record);
    struct Ancestor {
        std::vector<Placement> keys;
        ox_VECTOR pivot;  // its children are placed from it, as the node is
    };
    std::vector<Ancestor> folded;
    std::vector<float> times;
    for (ox_KFNODE* up = record->parent; up && up != under; up = up->parent) {
        folded.push_back({{}, up->pivot});
        OwnPlacements(up, &folded.back().keys);
        for (const Placement& key : folded.back().keys)
            times.push_back(key.position.time);
    }
    if (folded.empty())
        return;
    OX_API* api = LwoApi();
    for (const Placement& key : *out)
        times.push_back(key.position.time);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<Placement> keys;
    keys.reserve(times.size());
    for (float time : times) {
        Placement key = Sample(api, *out, time);
        key.hasAngles = false;  // the folded rotation is no key's own
        // Spline parameters only where the record has a key of its own.
        const bool own = std::any_of(out->begin(), out->end(), [&](const Placement& k) { return k.position.time == time; });
        if (!own)
            std::fill_n(key.position.params, 3, 0.0f);
        ox_MATRIX m, step;
        PlacementMatrix(api, key, &m);
        for (const Ancestor& ancestor : folded) {
            PlacementMatrix(api, Sample(api, ancestor.keys, time), &step);
            // Moved by minus the pivot first (row vectors: the translation gains -pivot × step).
            const float p[3] = {ancestor.pivot.x, ancestor.pivot.y, ancestor.pivot.z};
            for (int c = 0; c < 3; ++c)
                step.m[3][c] -= p[0] * step.m[0][c] + p[1] * step.m[1][c] + p[2] * step.m[2][c];
            api->MatrixMultiply(&m, &step, &m);
        }
        SplitPlacement(api, m, &key);
        keys.push_back(key);
    }
    out->swap(keys);
}

void LwsWriter::OnWholeFrames(const Motion56& motion, std::vector<Placement>* keys) const {
    // The keys stay as they are until the fold has sampled all it needs from them.
    FoldOntoFrames(keys, frameRate_, collector_, [](const Placement& k) { return k.position.time; },
                   [&](float time) { return PlacementAt(motion, *keys, time); });
}

LwsWriter::Motion56 LwsWriter::MotionOf(const ox_KFNODE* record, const std::vector<Placement>& keys) const {
    Motion56 motion;
    // Ancestors folded into the keys move by keys of their own: the keys alone place the record. So
    // do keys beside values that are no finite number, which the engine's curves would carry on.
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track || keys.empty() || WrittenParent(record) != record->parent || !FiniteTrack(record))
        return motion;
    motion.track = track;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = track->GetKeyCount(kind);
        const float first = n > 0 ? track->GetKey(kind, 0)->time : 0.0f, last = n > 0 ? track->GetKey(kind, n - 1)->time : 0.0f;
        if (const int flags = RepeatFlags(record, kind); flags && last > first)
            motion.ranges[kind - 1] = {flags, first, last};
        if (kind == kOxTrackRotation)
            continue;
        // The collector's keys lie beside the engine's values where a parent's pivot moves them:
        // the offset is taken at a key where both play the track's own keys (inside its range).
        const Placement* at = &keys.front();
        for (const Placement& key : keys) {
            const float scene = collector_->SceneTime(key.position.time);
            if (n < 2 || (scene >= first && scene <= last)) {
                at = &key;
                break;
            }
        }
        ox_VECTOR v = {0, 0, 0};
        track->EvaluateTrack(kind, collector_->SceneTime(at->position.time), &v);
        const ox_KFKEY& value = kind == kOxTrackPosition ? at->position : at->scale;
        float* offset = motion.offset[kind == kOxTrackPosition ? 0 : 1];
        offset[0] = value.value[0] - v.x;
        offset[1] = value.value[1] - v.y;
        offset[2] = value.value[2] - v.z;
    }
    return motion;
}

Placement LwsWriter::PlacementAt(const Motion56& motion, const std::vector<Placement>& keys, float time) const {
    OX_API* api = LwoApi();
    Placement p = Sample(api, keys, time);
    p.hasAngles = false;          // a sampled rotation is no key's own ...
    TurnAlongAngles(api, keys, &p);  // ... unless the keys beside it turn far
    std::fill_n(p.position.params, 3, 0.0f);
    p.position.time = time;
    if (!motion.track)
        return p;
    const float scene = collector_->SceneTime(time);
    // Rotations along the keys, wrapped into their range where they repeat.
    const Motion56::Range& turn = motion.ranges[kOxTrackRotation - 1];
    if (turn.flags) {
        const float wrapped = WrapLikeEngine(scene, turn.first, turn.last, turn.flags);
        if (wrapped != scene) {
            Placement q = Sample(api, keys, collector_->WrittenTime(wrapped));
            q.hasAngles = false;
            TurnAlongAngles(api, keys, &q);
            std::copy_n(q.rotation.value, 4, p.rotation.value);
            p.hasAngles = q.hasAngles;
            std::copy_n(q.angles, 3, p.angles);
        }
    }
    // Positions and scales as the engine plays them: along its splines, through its repeats.
    for (int kind : {int(kOxTrackPosition), int(kOxTrackScale)}) {
        ox_VECTOR v = {0, 0, 0};
        motion.track->EvaluateTrack(kind, scene, &v);
        const float* offset = motion.offset[kind == kOxTrackPosition ? 0 : 1];
        ox_KFKEY& key = kind == kOxTrackPosition ? p.position : p.scale;
        key.value[0] = v.x + offset[0];
        key.value[1] = v.y + offset[1];
        key.value[2] = v.z + offset[2];
    }
    return p;
}

int LwsWriter::EndBehaviour56(const Motion56& motion, const std::vector<Placement>& keys) const {
    if (!motion.track || keys.empty())
        return kBehaviourConstant;
    bool repeats = false;
    float first = 0, last = 0;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = motion.track->GetKeyCount(kind);
        if (n < 2)
            continue;
        const float a = motion.track->GetKey(kind, 0)->time, b = motion.track->GetKey(kind, n - 1)->time;
        if (!(b > a))
            continue;
        // The body has no behaviour before the first key, and one range for all of the item.
        const int flags = WrittenRepeats(motion.track->GetTrackFlags(kind));
        if (!(flags & kOxTrackRepeatAfter) || (flags & kOxTrackRepeatBefore) || (repeats && (a != first || b != last)))
            return kBehaviourConstant;
        repeats = true;
        first = a;
        last = b;
    }
    if (!repeats)
        return kBehaviourConstant;
    // LightWave repeats the item's keys from the first to the last: they must be the range's.
    const float a = collector_->WrittenTime(first), b = collector_->WrittenTime(last);
    return SpansRange(keys.front().position.time, keys.back().position.time, std::min(a, b), std::max(a, b))
               ? kBehaviourRepeat
               : kBehaviourConstant;
}

void LwsWriter::RepeatToFrames(const ox_KFNODE* record, const Motion56& motion, std::vector<Placement>* keys) {
    if (!motion.track || keys->empty())
        return;
    const long long firstFrame = collector_->TimeToFrame(collector_->StartTime());
    const long long lastFrame = collector_->TimeToFrame(collector_->EndTime());
    std::vector<FrameSpan> spans;
    for (const Motion56::Range& r : motion.ranges) {
        if (!r.flags)
            continue;
        const double a = collector_->WrittenTime(r.first), b = collector_->WrittenTime(r.last);
        FramesOutside(std::min(a, b), std::max(a, b), WrittenRepeats(r.flags), frameRate_, firstFrame, lastFrame, &spans);
    }
    if (spans.empty())
        return;
    const auto repeating = [&](float time) {
        const float scene = collector_->SceneTime(time);
        for (const Motion56::Range& r : motion.ranges)
            if (r.flags && WrapLikeEngine(scene, r.first, r.last, r.flags) != scene)
                return true;
        return false;
    };
    const std::vector<Placement> given = *keys;
    // Keys of the collector outside a repeating track's range hold where the engine repeats.
    for (Placement& key : *keys)
        if (repeating(key.position.time))
            key = PlacementAt(motion, given, key.position.time);
    std::sort(spans.begin(), spans.end(), [](const FrameSpan& x, const FrameSpan& y) { return x.from < y.from; });
    std::vector<Placement> added;
    long long next = LLONG_MIN;  // the first frame no span has taken yet
    for (const FrameSpan& span : spans) {
        const long long from = std::max(span.from, next);
        if (from > span.to)
            continue;
        next = span.to + 1;
        for (long long frame = from, left = TakeFrames(span.to - from + 1, record); left > 0; --left, ++frame)
            added.push_back(PlacementAt(motion, given, static_cast<float>(static_cast<double>(frame) / frameRate_)));
    }
    if (added.empty())
        return;
    // The collector's keys first: on a frame that both have, its key is kept (OnWholeFrames).
    keys->insert(keys->end(), added.begin(), added.end());
    std::stable_sort(keys->begin(), keys->end(),
                     [](const Placement& x, const Placement& y) { return x.position.time < y.position.time; });
}

namespace {

// A track whose keys all hold one value: the value it plays between and beyond them, whatever
// curve it is played along. Rotation keys after the first of an axis-angle track turn on from the
// key before: they hold the value when they turn by nothing.
bool HoldsOneValue(ox_NODE_ANIMATION* track, int kind) {
    const int n = track->GetKeyCount(kind);
    const ox_KEY* first = n > 0 ? track->GetKey(kind, 0) : nullptr;
    for (int i = 1; first && i < n; ++i) {
        const ox_KEY* key = track->GetKey(kind, i);
        if (!key)
            return false;
        if (kind != kOxTrackRotation) {
            const ox_VECTOR& a = static_cast<const ox_VECKEY*>(first)->value;
            const ox_VECTOR& b = static_cast<const ox_VECKEY*>(key)->value;
            if (a.x != b.x || a.y != b.y || a.z != b.z)
                return false;
            continue;
        }
        const auto* a = static_cast<const ox_ROTKEY*>(first);
        const auto* b = static_cast<const ox_ROTKEY*>(key);
        if (a->mode != b->mode)
            return false;
        switch (b->mode) {
        case ox_ROTKEY::kAxisAngle:
            if (b->axis.angle != 0)
                return false;
            break;
        case ox_ROTKEY::kQuaternion:
            if (a->quat.x != b->quat.x || a->quat.y != b->quat.y || a->quat.z != b->quat.z || a->quat.w != b->quat.w)
                return false;
            break;
        case ox_ROTKEY::kEuler:
            if (a->order != b->order || a->euler.x != b->euler.x || a->euler.y != b->euler.y || a->euler.z != b->euler.z)
                return false;
            break;
        default: return false;
        }
    }
    return true;
}

bool SamePlacement(const Placement& a, const Placement& b) {
    return std::equal(a.position.value, a.position.value + 3, b.position.value) &&
           std::equal(a.scale.value, a.scale.value + 3, b.scale.value) &&
           std::equal(a.rotation.value, a.rotation.value + 4, b.rotation.value) && a.hasAngles == b.hasAngles &&
           (!a.hasAngles || std::equal(a.angles, a.angles + 3, b.angles));
}

}  // namespace

void LwsWriter::TrimHeldEnds(const ox_KFNODE* record, std::vector<Placement>* keys) const {
    // The written range of the spline tracks: no key within it goes.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    if (ox_NODE_ANIMATION* track = NodeAnimation(record))
        for (int kind : {int(kOxTrackPosition), int(kOxTrackScale)}) {
            const int n = track->GetKeyCount(kind);
            if (!Splined(record, kind) || n < 1)
                continue;
            for (const float t : {collector_->WrittenTime(track->GetKey(kind, 0)->time),
                                  collector_->WrittenTime(track->GetKey(kind, n - 1)->time)}) {
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        }
    const float tolerance = static_cast<float>(kOnFrame / frameRate_);
    size_t begin = 0, end = keys->size();
    while (end - begin > 1 && (*keys)[begin].position.time < lo - tolerance && SamePlacement((*keys)[begin], (*keys)[begin + 1]))
        ++begin;
    while (end - begin > 1 && (*keys)[end - 1].position.time > hi + tolerance && SamePlacement((*keys)[end - 1], (*keys)[end - 2]))
        --end;
    if (begin == 0 && end == keys->size())
        return;
    keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(end), keys->end());
    keys->erase(keys->begin(), keys->begin() + static_cast<std::ptrdiff_t>(begin));
}

void LwsWriter::SplinesByFrame(const ox_KFNODE* record, const Motion56& motion, std::vector<Placement>* keys) {
    if (!motion.track || keys->empty())
        return;
    if (!Splined(record, kOxTrackPosition) && !Splined(record, kOxTrackScale))
        return;
    bool exact = true;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = motion.track->GetKeyCount(kind);
        // A track of straight lines beside a spline track: the one span flag of a key cannot say
        // both, unless the track holds one value, which it plays under either flag.
        if (!Splined(record, kind)) {
            exact = exact && (n < 2 || HoldsOneValue(motion.track, kind));
            continue;
        }
        std::vector<float> own(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            own[static_cast<size_t>(i)] = collector_->WrittenTime(motion.track->GetKey(kind, i)->time);
        std::sort(own.begin(), own.end());
        exact = exact && own.size() == keys->size();
        for (size_t i = 0; exact && i < own.size(); ++i)
            exact = SpansRange((*keys)[i].position.time, (*keys)[i].position.time, own[i], own[i]);
    }
    if (exact)
        return;
    // Every whole frame from the first key to the last, each the engine's placement there (a key
    // on a frame kept as it is).
    const long long from = static_cast<long long>(std::ceil(keys->front().position.time * static_cast<double>(frameRate_) - kOnFrame));
    const long long to = static_cast<long long>(std::floor(keys->back().position.time * static_cast<double>(frameRate_) + kOnFrame));
    if (to < from || TakeFrames(to - from + 1, record, /*whole=*/true) == 0)
        return;
    const std::vector<Placement> given = *keys;
    std::vector<Placement> out;
    out.reserve(static_cast<size_t>(to - from + 1));
    size_t at = 0;
    for (long long frame = from; frame <= to; ++frame) {
        const double exactTime = static_cast<double>(frame) / frameRate_;
        while (at < given.size() && FrameOf(given[at].position.time, frameRate_) < frame)
            ++at;
        if (at < given.size() && FrameOf(given[at].position.time, frameRate_) == frame && OnFrame(given[at].position.time, frameRate_))
            out.push_back(given[at]);
        else
            out.push_back(PlacementAt(motion, given, static_cast<float>(exactTime)));
    }
    keys->swap(out);
}

