// The LightWave scene writer's 6.0 body: channel envelopes with keys in seconds and angles in
// radians, items named by hexadecimal ids, and the viewport after the items.
#include "lws_bodies.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "key_interpolation.h"
#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_kfsave.h"
#include "ox_objects.h"
#include "ox_scene.h"

using namespace lwswrite;

namespace {

constexpr long long kNoFrame = LLONG_MIN;

constexpr int kViewEulerOrder = 6;
// The turn that takes a light's or camera's looking direction to LightWave's.
constexpr float kLookTurn[3] = {1.5707964f, 0.0f, -3.1415927f};

void AppendHex8(std::string& out, uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%8X", value);
    out += digits;
}


// The times the keys go out at. A key on a whole frame goes out at the frame's own time as the
// file's rate gives it (frame / 29.97, not / the float 29.97 a float step later): a sampled key a
// float step beside it would let a frame play between the key before and itself. Of keys that
// share a frame (a step or a repeat's wrap, a float step apart) only the one the frame plays, the
// last at or before the frame's time, or else the first, moves there; the others keep their own
// times, and each written time stays after the one before it, so the frame plays what it played.
std::vector<float> WrittenTimes(const std::vector<ox_KFKEY>& keys, float rate) {
    const double writtenRate = WrittenRate(rate);
    const auto frameOf = [&](size_t i) {
        const float t = keys[i].time;
        return OnFrame(t, rate) && std::fabs(static_cast<double>(t) * rate) < kFrameLimit ? FrameOf(t, rate)
                                                                                           : kNoFrame;
    };
    std::vector<float> times(keys.size());
    for (size_t i = 0; i < keys.size();) {
        const long long frame = frameOf(i);
        size_t end = i + 1;
        while (frame != kNoFrame && end < keys.size() && frameOf(end) == frame)
            ++end;
        size_t moved = end;
        if (frame != kNoFrame) {
            const float at = FrameTime(frame, writtenRate);
            moved = i;
            for (size_t k = i; k < end; ++k)
                if (keys[k].time <= at)
                    moved = k;
            for (size_t k = i; k < end; ++k)
                times[k] = k == moved ? at : keys[k].time;
        } else {
            times[i] = keys[i].time;
        }
        for (size_t k = i; k < end; ++k)
            if (k > 0 && times[k] <= times[k - 1] && keys[k].time > keys[k - 1].time)
                times[k] = std::max(keys[k].time, std::nextafter(times[k - 1], HUGE_VALF));
        i = end;
    }
    return times;
}

}  // namespace

void LwsWriter60::WriteTargetItem(ox_KFNODE* record) {
    if (!record->target || record->target == record || !ItemId(record->target))
        return;
    Line("HController 1");
    Line("PController 1");
    line_.assign("TargetItem ");
    AppendHex8(line_, ItemId(record->target));
    Line(line_);
}

void LwsWriter60::WriteBody() {
    Line("3");
    Line("");
    WriteFrameLines();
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
            Line(record->node->GetProperty(100, nullptr) ? "ShowObject 6 14" : "ShowObject 0 14");
        } else if (kind == 2) {
            Line("AddLight");
            Line("LightName " + name);
            Line("ShowLight 1 14");
        } else if (kind == 3) {
            Line("AddCamera");
            Line("CameraName " + name);
            Line("ShowCamera 1 2");
        } else {
            Line("AddNullObject " + name);
            Line("ShowObject 7 7");
        }
        // The pivot and the parent before the motion: each block then closes with the lines of its
        // kind, or its motion, and a reader tells a block cut short from a whole one.
        WritePivot(record, "PivotPosition");
        if (const ox_KFNODE* parent = WrittenParent(record)) {
            line_.assign("ParentItem ");
            AppendHex8(line_, ItemId(parent));
            Line(line_);
        }
        Line(kind == 2 ? "LightMotion" : kind == 3 ? "CameraMotion" : "ObjectMotion");
        WriteMotion6(record, MotionChannels(record, kind));
        if (kind == 3) {
            WriteTargetItem(record);
            Line("ResolutionMultiplier 1.0");
            Line("FrameSize 640 480");
            Line("PixelAspect 1");
            Line("MaskPosition 0 0 640 480");
            Line("MotionBlur 0");
            Line("FieldRendering 0");
            // The zoom closes a camera's block in both layouts.
            WriteZoomFactor(record);
        } else if (kind == 2) {
            // Every light that has a target aims at it, whatever its kind; the target goes before
            // the lines of its kind, which close its block.
            WriteTargetItem(record);
            WriteLightLines(record, false);
        } else if (kind == 1) {
            line_.assign("ShadowOptions ");
            AppendInt(line_, ObjectShadows(record->node));
            Line(line_);
        }
    }
    WarnLeftOut();
    WriteViewport();
    Line("CurrentObject 0");
    Line("CurrentLight 0");
    Line("CurrentCamera 0");
    Line("GraphEditorFavorites");
    Line("{ GraphEd_Favorites");
    Line("}");
}

void LwsWriter60::WriteMotion6(ox_KFNODE* record, int channels) {
    OX_API* api = LwoApi();
    const auto head = [&](int count) {
        line_.assign("NumChannels ");
        AppendInt(line_, count);
        Line(line_);
    };
    std::vector<ox_KFKEY> keys;

    const ItemKeying& keying = KeyingOf(record);
    if (keying.how == Keying::kView) {
        // The view as the scene plays it, in straight spans: place, then heading, pitch and bank.
        const std::vector<PoseKey> view = ViewKeys(record, keying.viewed);
        if (!view.empty()) {
            head(channels);
            WritePoseKeys6(view, 6);
            return;
        }
    }
    if (keying.posed) {
        // Its pose as the scene plays it, keyed where straight spans would depart from it; a pose
        // that scales (against a written parent that left a shear out, say) writes its scale
        // whatever the item's own keys do.
        const std::vector<PoseKey> posed = FoldedKeys(record);
        if (!posed.empty()) {
            const bool scaled = std::any_of(posed.begin(), posed.end(), [](const PoseKey& key) {
                return key.scale[0] != 1 || key.scale[1] != 1 || key.scale[2] != 1;
            });
            const int count = scaled ? 9 : channels;
            head(count);
            WritePoseKeys6(posed, count);
            return;
        }
    }
    head(channels);

    // A channel's keys and their indexes among the collector's; a key that holds a value that is no
    // finite number is left out (and the record named), and a still one stands for none left.
    std::vector<int> indexes;
    const auto gather = [&](int channel) {
        const int n = std::max(collector_->KeyCount(record, channel), 1);
        const int values = channel == kOxKfRotation ? 4 : 3;
        keys.clear();
        indexes.clear();
        keys.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            ox_KFKEY key = {};
            CollectedKey(record, channel, i, &key);
            if (!FiniteKey(key, values) || !std::all_of(key.params, key.params + 3, [](float p) { return std::isfinite(p); })) {
                NoteNonFinite(record);
                continue;
            }
            keys.push_back(key);
            indexes.push_back(i);
        }
        if (keys.empty()) {
            ox_KFKEY still = {};
            still.time = collector_->StartTime();
            still.value[3] = channel == kOxKfRotation ? 1.0f : 0.0f;
            if (channel == kOxKfScaling)
                std::fill_n(still.value, 3, 1.0f);
            keys.push_back(still);
            indexes.push_back(-1);
        }
    };

    gather(kOxKfTranslation);
    for (ox_KFKEY& key : keys) {
        ox_KFKEY rotation = {}, scale = {};
        KeyedValueAt(collector_, record, kOxKfRotation, key.time, &rotation);
        KeyedValueAt(collector_, record, kOxKfScaling, key.time, &scale);
        AddItemOffset(record, rotation.value, scale.value, key.value);
        LightWavePosition(record, key.value);
    }
    // A place that a turn or a scale that is no finite number moves by the item's offset is no
    // finite place either.
    const size_t placed = keys.size();
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const ox_KFKEY& k) { return !FiniteKey(k, 3); }), keys.end());
    if (keys.size() < placed)
        NoteNonFinite(record);
    if (keys.empty())
        keys.push_back(ox_KFKEY{});
    WriteEnvelopes(0, keys, Splined(record, kOxTrackPosition) ? kSpanTcb : kSpanLinear,
                   WrittenRepeats(RepeatFlags(record, kOxTrackPosition)));

    gather(kOxKfRotation);
    std::vector<float> own(3 * keys.size());
    std::vector<bool> hasOwn(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        hasOwn[i] = indexes[i] >= 0 && collector_->GetRotationAngles(record, indexes[i], &own[3 * i]) != 0 &&
                    std::isfinite(own[3 * i]) && std::isfinite(own[3 * i + 1]) && std::isfinite(own[3 * i + 2]);
    float angles[3] = {0, 0, 0};
    for (size_t i = 0; i < keys.size(); ++i) {
        ox_MATRIX m;
        LightWaveRotation(record, keys[i].value, &m);
        LightWaveAngles(api, &m, i == 0, hasOwn[i] ? &own[3 * i] : nullptr,
                        i > 0 && hasOwn[i - 1] ? &own[3 * (i - 1)] : nullptr, angles);
        keys[i].value[0] = angles[2];
        keys[i].value[1] = angles[1];
        keys[i].value[2] = angles[0];
    }
    // The engine turns along straight lines between angles.
    WriteEnvelopes(3, keys, kSpanLinear, WrittenRepeats(RepeatFlags(record, kOxTrackRotation)));

    if (channels > 6) {
        gather(kOxKfScaling);
        for (ox_KFKEY& key : keys)
            std::swap(key.value[1], key.value[2]);
        WriteEnvelopes(6, keys, Splined(record, kOxTrackScale) ? kSpanTcb : kSpanLinear,
                       WrittenRepeats(RepeatFlags(record, kOxTrackScale)));
    }
}

void LwsWriter60::WritePoseKeys6(const std::vector<PoseKey>& posed, int channels) {
    std::vector<ox_KFKEY> keys(posed.size(), ox_KFKEY{});
    for (int group = 0; group < 3 && 3 * group < channels; ++group) {
        for (size_t i = 0; i < posed.size(); ++i) {
            keys[i].time = static_cast<float>(posed[i].frame / static_cast<double>(frameRate_));
            for (int c = 0; c < 3; ++c)
                keys[i].value[c] = group == 0   ? static_cast<float>(posed[i].at[c])
                                   : group == 1 ? posed[i].angles[2 - c]
                                                : static_cast<float>(posed[i].scale[c]);
        }
        WriteEnvelopes(3 * group, keys, kSpanLinear, 0);
    }
}

void LwsWriter60::WriteEnvelopes(int first, const std::vector<ox_KFKEY>& keys, int span, int repeats) {
    const std::vector<float> times = WrittenTimes(keys, frameRate_);
    for (int c = 0; c < 3 && !failed_; ++c) {
        line_.assign("Channel ");
        AppendInt(line_, first + c);
        Line(line_);
        WriteEnvelopeHead(keys.size());
        // The span as the engine plays it; tension, continuity and bias follow, as the engine's
        // keys keep them (run backwards, a spline leans the other way: its bias changes sign).
        for (size_t k = 0; k < keys.size(); ++k) {
            const ox_KFKEY& key = keys[k];
            const float params[3] = {key.params[0], key.params[1],
                                     span == kSpanTcb && reversed_ ? -key.params[2] : key.params[2]};
            WriteKey6(key.value[c], times[k], span, params, 3);
        }
        WriteBehaviours(repeats);
        Line("}");
    }
}

void LwsWriter60::WriteViewport() {
    OX_API* api = LwoApi();
    if (!api->GetOptionInt(&kLwsTypeId, "e_viewport", 1))
        return;
    Line("");
    ox_CAMERA* camera = scene_->GetActiveCamera();
    if (!camera)
        return;
    Line("ViewConfiguration 0");
    Line("DefineView 0");
    Line("ViewType 7");
    ox_VECTOR aim = {0, 0, 0};
    camera->GetTargetPoint(&aim, 1);
    line_.assign("ViewAimpoint ");
    LwsAppendFloat(line_, aim.x);
    line_ += ' ';
    LwsAppendFloat(line_, aim.y);
    line_ += ' ';
    LwsAppendFloat(line_, aim.z);
    Line(line_);
    ox_MATRIX view, turn, m;
    camera->GetViewMatrix(&view, 1);
    api->MatrixInvert(&view);
    float q[4] = {0, 0, 0, 1};
    api->MatrixToQuaternion(&view, q);
    api->MatrixFromQuaternion(&turn, q);
    api->MatrixIdentity(&m);
    api->MatrixRotateXYZ(&m, kLookTurn);
    api->MatrixPostMultiply(&m, &turn);
    float a[3] = {0, 0, 0};
    api->MatrixToEuler(&m, a, kViewEulerOrder);
    line_.assign("ViewRotation ");
    LwsAppendFloat(line_, -a[2] * kDegrees);
    line_ += ' ';
    LwsAppendFloat(line_, -a[1] * kDegrees);
    line_ += ' ';
    LwsAppendFloat(line_, -a[0] * kDegrees);
    Line(line_);
    line_.assign("ViewZoomFactor ");
    LwsAppendFloat(line_, FovToZoom(camera->GetFov()), 6);
    Line(line_);
    Line("");
}
