// The LightWave scene writer's 5.6 body: one motion block of key lines per item, on whole frames,
// with the repeats and spline tracks that layout cannot name written out frame by frame.
#include "lws_bodies.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lws_keys56.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_objects.h"
#include "ox_scene.h"

using namespace lwswrite;

namespace {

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
void LwsWriter56::WriteBody() {
    Line("1");
    Line("");
    WriteFrameLines();
    framesLeft_ = kMaxAddedFrames;
    cut_.clear();
    writtenWorlds_.clear();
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
        if (!KeyingOf(record).unpivoted56)
            WritePivot(record, "PivotPoint");
        if (const ox_KFNODE* parent = WrittenParent(record)) {
            line_.assign("ParentObject ");
            AppendInt(line_, ItemPosition(parent));
            Line(line_);
        }
        Line(kind == 2 ? "LightMotion (unnamed)" : kind == 3 ? "CameraMotion (unnamed)" : "ObjectMotion (unnamed)");
        const int endBehaviour = WriteMotion56(record, MotionChannels(record, kind));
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
            if (const ox_KFNODE* target = Target56(record)) {
                NotePivotAim(record, target);
                line_.assign("TargetObject ");
                AppendInt(line_, ItemPosition(target));
                Line(line_);
            }
            WriteLightLines(record, true);
        } else if (kind == 3) {
            // A target the file leaves out (another camera) is item 0, which names none.
            if (record->target) {
                const ox_KFNODE* target = Target56(record);
                if (target)
                    NotePivotAim(record, target);
                line_.assign("TargetObject ");
                AppendInt(line_, target ? ItemPosition(target) : 0);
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

int LwsWriter56::WriteMotion56(ox_KFNODE* record, int channels) {
    OX_API* api = LwoApi();
    const ItemKeying& keying = KeyingOf(record);
    if (keying.how == Keying::kView) {
        // The view as the scene plays it, on whole frames in straight spans, held past its ends.
        const std::vector<PoseKey> view = ViewKeys(record, keying.viewed);
        if (!view.empty()) {
            WritePoseKeys56(view, channels);
            return kBehaviourConstant;
        }
    }
    if (keying.posed) {
        // Folded out of the light or camera it rides on, written without its pivot, turned by
        // Euler keys of another order, shining at a camera the file leaves out, a light that
        // some key scales, or riding on such an item: its pose as the scene plays it, keyed where
        // straight spans would depart from it.
        const std::vector<PoseKey> folded = FoldedKeys(record);
        if (!folded.empty()) {
            WritePoseKeys56(folded, channels);
            return kBehaviourConstant;
        }
    }
    Keys56 given(frameRate_);
    if (keying.own == Keying::kPlacements56) {
        std::vector<Placement> own;
        Placements56(record, &own);
        given = Keys56(std::move(own), frameRate_);
    } else {
        OwnKeys56(record, &given);
    }
    const Motion56 motion = MotionOf(record, given);
    TrimHeldEnds(record, &given);
    const int endBehaviour = EndBehaviour56(motion, given);
    // Each step gives the keys of the one before as they are, or new keys that read them.
    Keys56 repeated(frameRate_), splined(frameRate_), folded(frameRate_);
    const Keys56* keys = &given;
    if (endBehaviour != kBehaviourRepeat && RepeatToFrames(record, motion, *keys, &repeated))
        keys = &repeated;
    if (SplinesByFrame(record, motion, *keys, &splined))
        keys = &splined;
    if (OnWholeFrames(motion, *keys, &folded))
        keys = &folded;
    // One flag a key for all channels: spline spans where a track is played along the spline (the
    // others then have a key at every frame, or none that moves).
    const bool linear = !Splined(record, kOxTrackPosition) && !Splined(record, kOxTrackScale);
    // Keys that take what their frame plays (PlayedOnItsFrame) end the span from the key before on
    // another value than the scene's: where that span crosses frames, the frame before the key is
    // keyed as the scene plays it, so that those frames keep their line.
    std::vector<size_t> bridged;
    for (size_t i = 1; i < keys->Size(); ++i) {
        Placement key;
        if (!motion.track || !BesideItsFrame(keys->Time(i)) || !PlayedOnItsFrame(motion, *keys, keys->At(i), &key))
            continue;
        if (collector_->TimeToFrame(keys->Time(i - 1)) < collector_->TimeToFrame(keys->Time(i)) - 1)
            bridged.push_back(i);
    }
    line_.clear();
    AppendInt(line_, channels);
    Line(line_);
    line_.clear();
    AppendInt(line_, static_cast<long long>(keys->Size() + bridged.size()));
    Line(line_);
    float angles[3] = {0, 0, 0};
    // The angles of a key whose rotation, own angles and angles before are those of the key before
    // are the same again: a still rotation beside a long moving track is worked out once. Each key
    // is made as it is written.
    AnglesCall last;
    Placement before;
    bool first = true;
    const auto write = [&](const Placement& key) {
        const AnglesCall call(key, first ? nullptr : &before, angles);
        if (first || !(call == last)) {
            ox_MATRIX m;
            LightWaveRotation(record, key.rotation.value, &m);
            LightWaveAngles(api, &m, first, key.hasAngles ? key.angles : nullptr,
                            !first && before.hasAngles ? before.angles : nullptr, angles);
        }
        first = false;
        last = call;
        before = key;
        Placement placed = key;
        AddItemOffset(record, placed.rotation.value, placed.scale.value, placed.position.value);
        LightWavePosition(record, placed.position.value);
        // The reader plays a light unscaled: its scale is written 1 (a light that some key scales
        // is keyed from its pose, ItemKeying::unscaled56).
        const bool light = NodeType(record) == kOxNodeLight;
        const double values[9] = {placed.position.value[0], placed.position.value[1], placed.position.value[2],
                                  angles[2] * kDegrees,     angles[1] * kDegrees,     angles[0] * kDegrees,
                                  light ? 1.0 : placed.scale.value[0], light ? 1.0 : placed.scale.value[2],
                                  light ? 1.0 : placed.scale.value[1]};
        // A value of finite keys that comes out as no finite number (far beyond a float's range)
        // is written as 0, and told.
        if (!std::all_of(values, values + 9, [](double v) { return std::isfinite(static_cast<float>(v)); }))
            NoteNonFinite(record);
        // Run backwards, a spline leans the other way: its bias changes sign.
        const float params[3] = {placed.position.params[0], placed.position.params[1],
                                 !linear && reversed_ ? -placed.position.params[2] : placed.position.params[2]};
        WriteKey56(values, collector_->TimeToFrame(placed.position.time), linear, params);
    };
    size_t bridge = 0;
    for (size_t i = 0; i < keys->Size() && !failed_; ++i) {
        Placement key = keys->At(i);
        if (bridge < bridged.size() && bridged[bridge] == i) {
            ++bridge;
            write(PlacementAt(motion, *keys, keys->TimeOfFrame(collector_->TimeToFrame(key.position.time) - 1)));
        }
        if (motion.track && BesideItsFrame(key.position.time)) {
            Placement played;
            if (PlayedOnItsFrame(motion, *keys, key, &played))
                key = played;
        }
        write(key);
    }
    return endBehaviour;
}

void LwsWriter56::WritePoseKeys56(const std::vector<PoseKey>& keys, int channels) {
    line_.clear();
    AppendInt(line_, channels);
    Line(line_);
    line_.clear();
    AppendInt(line_, static_cast<long long>(keys.size()));
    Line(line_);
    constexpr float kNoSpline[3] = {0, 0, 0};
    for (const PoseKey& key : keys) {
        const double values[9] = {key.at[0],    key.at[1],    key.at[2],
                                  key.angles[2] * kDegrees, key.angles[1] * kDegrees, key.angles[0] * kDegrees,
                                  key.scale[0], key.scale[1], key.scale[2]};
        WriteKey56(values, key.frame, /*linear=*/true, kNoSpline);
    }
}

void LwsWriter56::WriteKey56(const double values[9], long long frame, bool linear, const float params[3]) {
    KeyText56& text = keyText56_;
    line_.clear();
    for (int v = 0; v < 9; ++v) {
        if (v)
            line_ += ' ';
        uint64_t bits = 0;
        std::memcpy(&bits, &values[v], sizeof bits);
        if (!text.known[v] || text.bits[v] != bits) {
            text.values[v].clear();
            LwsAppendFloat(text.values[v], values[v]);
            text.bits[v] = bits;
            text.known[v] = true;
        }
        line_ += text.values[v];
    }
    Line(line_);
    uint32_t spanBits[4] = {linear ? 1u : 0u, 0, 0, 0};
    std::memcpy(spanBits + 1, params, 3 * sizeof(float));
    if (!text.spanKnown || !std::equal(spanBits, spanBits + 4, text.spanBits)) {
        text.span = linear ? " 1 " : " 0 ";
        // Tension, continuity and bias, in the order both the engine's keys and the file keep them.
        AppendFixed6(text.span, params[0]);
        text.span += ' ';
        AppendFixed6(text.span, params[1]);
        text.span += ' ';
        AppendFixed6(text.span, params[2]);
        std::copy_n(spanBits, 4, text.spanBits);
        text.spanKnown = true;
    }
    line_.clear();
    AppendInt(line_, frame);
    line_ += text.span;
    Line(line_);
}
