// Animation curves of the written file: one SI_FCurve per axis of a record's scaling, rotation
// and translation, with linear keys taken from the collector's keys, sampled from the node's
// animation at a fixed frame step, or, with the axes swapped, rebuilt key by key as whole
// transforms. Rotations are written as Euler angles kept continuous from key to key.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_object.h"
#include "euler_continuity.h"
#include "key_interpolation.h"
#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

constexpr double kDegrees = kXsiDegreesPerRadian;
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kSameTime = 1e-6f;
// How near (relative) a sample's value must be to a key at its time for the key's value to stand.
constexpr double kKeyAgrees = 1e-4;
// How near, in float steps of the key's value, where a pivot or a matrix moves the node.
constexpr double kKeyFloatSteps = 4;
// A sample's matrix within this of a matrix (relative to its largest number) stands for it.
constexpr double kSameSample = 1e-6;
constexpr const char* kChannelNames[4] = {"", "TRANSLATION", "ROTATION", "SCALING"};


int GetKey(ox_KFSAVE* collector, ox_KFNODE* record, int channel, int index, ox_KFKEY* out) {
    switch (channel) {
    case kOxKfTranslation: return collector->GetPositionKey(record, index, out);
    case kOxKfRotation: return collector->GetRotationKey(record, index, out);
    default: return collector->GetScaleKey(record, index, out);
    }
}

// The turn of a key's angles, axis by axis in the key's order.
void EulerTurn(OX_API* api, const ox_ROTKEY& key, ox_MATRIX* turn) {
    api->MatrixIdentity(turn);
    const float own[3] = {key.euler.x, key.euler.y, key.euler.z};
    for (int i = 0; i < 3; ++i) {
        const int axis = (key.order >> (2 * i)) & 3;
        if (axis == 3)
            continue;
        float about[3] = {0, 0, 0};
        about[axis] = own[axis];
        api->MatrixRotateXYZ(turn, about);
    }
}

// The track's key at the time (within kSameTime) when it has one, found by halving its keys.
ox_KEY* KeyAtTime(ox_NODE_ANIMATION* animation, int track, float time) {
    int low = 0, high = animation->GetKeyCount(track);
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const ox_KEY* key = animation->GetKey(track, mid);
        if (key && key->time < time - kSameTime)
            low = mid + 1;
        else
            high = mid;
    }
    ox_KEY* key = low < animation->GetKeyCount(track) ? animation->GetKey(track, low) : nullptr;
    return key && std::fabs(key->time - time) <= kSameTime ? key : nullptr;
}

// The scene's value of a node at a time: its translation, scale and rotation (the axes with the
// scale taken out) from the evaluated matrix, and where the node's tracks hold keys at that time
// their values themselves, so that a file of samples read back and sampled again gives the same
// values. True when the rotation key holds angles (then in angles). *flat: an axis of the matrix
// has no length (a scale of 0 there); angles come in as the sample before's, whose turn that axis
// takes as near as it can.
bool SampleAt(OX_API* api, ox_NODE_ANIMATION* animation, float time, float translation[3], float scaled[3],
              ox_MATRIX* rotation, float angles[3], bool* flat) {
    animation->Evaluate(time, rotation, nullptr);
    // An axis of no length holds no turn of its own.
    *flat = false;
    for (int r = 0; r < 3; ++r)
        *flat = *flat || (rotation->m[r][0] == 0 && rotation->m[r][1] == 0 && rotation->m[r][2] == 0);
    ox_MATRIX guide, flatTurn;
    double flatScale[3];
    EulerMatrixXYZ(api, &guide, angles);
    if (*flat && TXSIWriter::FlatTurn(*rotation, &guide, &flatTurn, flatScale)) {
        // Its place and the lengths of its axes stand as they are; the axes of no length are made
        // up nearest the turn of the sample before (angles), so that the turn moves no more than
        // the scene's does.
        for (int a = 0; a < 3; ++a) {
            translation[a] = rotation->m[3][a];
            scaled[a] = static_cast<float>(flatScale[a]);
        }
        *rotation = flatTurn;
    } else {
        float turn[3] = {0, 0, 0};
        api->MatrixDecompose(rotation, translation, turn, scaled, nullptr, nullptr);
        TXSIWriter::DropRoundings(*rotation, translation, turn);
        // The candidates the rotation is compared with hold no translation.
        rotation->m[3][0] = rotation->m[3][1] = rotation->m[3][2] = 0;
        api->MatrixNormalizeAxes(rotation);
        // A mirror's sign goes with the scale the matrix was taken apart into: the axes turn as a
        // rotation, which their angles can hold.
        for (int r = 0; r < 3; ++r)
            if (scaled[r] < 0)
                for (int c = 0; c < 3; ++c)
                    rotation->m[r][c] = -rotation->m[r][c];
    }
    // A key's value stands for the sample where the matrix gives it but for rounding. Where a
    // pivot or a matrix of the node animation's own places the node elsewhere, only a value within
    // a few float steps is rounding: a relative bound would let a small pivot through far from the
    // origin.
    const bool plain = !MovedBeyondKeys(animation);
    const auto near = [](double a, double b) { return std::fabs(a - b) <= kKeyAgrees * std::max(1.0, std::fabs(b)); };
    const auto close = [&](double a, float b) {
        const float size = std::fabs(b);
        const double step = static_cast<double>(std::nextafter(size, HUGE_VALF)) - size;
        return plain ? near(a, b) : std::fabs(a - b) <= kKeyFloatSteps * step;
    };
    const auto takeVector = [&](int track, float out[3]) {
        ox_VECTOR v = {};
        auto* key = static_cast<ox_VECKEY*>(KeyAtTime(animation, track, time));
        if (key && key->GetValue(&v) && close(out[0], v.x) && close(out[1], v.y) && close(out[2], v.z))
            out[0] = v.x, out[1] = v.y, out[2] = v.z;
    };
    takeVector(kOxTrackPosition, translation);
    takeVector(kOxTrackScale, scaled);
    auto* key = static_cast<ox_ROTKEY*>(KeyAtTime(animation, kOxTrackRotation, time));
    if (!key || key->mode != ox_ROTKEY::kEuler || key->order != kOxEulerXYZ)
        return false;
    const float own[3] = {key->euler.x, key->euler.y, key->euler.z};
    ox_MATRIX turned;
    EulerMatrixXYZ(api, &turned, own);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            if (!near(turned.m[r][col], rotation->m[r][col]))
                return false;
    std::copy_n(own, 3, angles);
    return true;
}

}  // namespace

bool MovedBeyondKeys(ox_NODE_ANIMATION* animation) {
    ox_VECTOR pivot = {0, 0, 0};
    animation->GetPivot(&pivot);
    if (pivot.x != 0 || pivot.y != 0 || pivot.z != 0)
        return true;
    ox_MATRIX m;
    if (animation->GetPostMatrix(&m))
        return true;
    if (!animation->GetBaseMatrix(&m))
        return false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m.m[r][c] != (r == c ? 1.0 : 0.0))
                return true;
    return false;
}

void TXSIWriter::WriteAnimation(ox_KFNODE* record) {
    if (!collector_ || !record || !collector_->HasAnimation())
        return;
    if ((options_.sampleAnimation && !options_.swapYZ) || IsLeafOfModel(record)) {
        WriteFCurves(record, kOxKfScaling, nullptr, nullptr);
        WriteFCurves(record, kOxKfRotation, nullptr, nullptr);
        WriteFCurves(record, kOxKfTranslation, nullptr, nullptr);
        return;
    }
    ox_MATRIX identity;
    XsiApi()->MatrixIdentity(&identity);
    const ox_VECTOR none = {0, 0, 0};
    Curves curves;
    for (int channel : {kOxKfTranslation, kOxKfRotation, kOxKfScaling})
        ChannelCurve(record, channel, identity, none, &curves.frames[channel - 1], &curves.values[channel - 1]);
    // Keys that are no number are left out (and told) before the curves are held to the motion, and
    // any the motion keys anew would give after.
    DropKeysOfNoNumber(record, &curves);
    KeepPlayedMotion(record, &curves);
    DropKeysOfNoNumber(record, &curves);
    for (int channel : {kOxKfScaling, kOxKfRotation, kOxKfTranslation})
        if (!curves.frames[channel - 1].empty() && !failed_)
            WriteCurveLines(record, channel, curves.frames[channel - 1], curves.values[channel - 1]);
}

bool TXSIWriter::IsLeafOfModel(const ox_KFNODE* record) {
    return record && !IsModelRecord(record) && record->parent && IsModelRecord(record->parent) &&
           record->parent->node == record->node;
}

ox_NODE_ANIMATION* TXSIWriter::SampledAnimation(const ox_KFNODE* record) const {
    if (!options_.sampleAnimation || options_.swapYZ || !record || !record->node || !animation_ ||
        IsLeafOfModel(record))
        return nullptr;
    return animation_->FindNodeAnimation(record->node);
}

const ox_ROTKEY* TXSIWriter::EulerKeyAt(const ox_KFNODE* record, int index, float time) const {
    ox_NODE_ANIMATION* a = record && record->node && animation_ ? animation_->FindNodeAnimation(record->node) : nullptr;
    const auto* key = a ? static_cast<const ox_ROTKEY*>(a->GetKey(kOxTrackRotation, index)) : nullptr;
    if (!key || key->mode != ox_ROTKEY::kEuler || std::fabs(key->time - time) > kSameTime)
        return nullptr;
    return key;
}

int TXSIWriter::EndFrame() {
    // The same for the whole save, and asked for each model: the animation's range walks every
    // node animation.
    if (endFrameKnown_)
        return endFrame_;
    // The scene's range where the animation holds one, and at least the frame of its last key (a
    // key between frames: the frame after it), so that the last value is there to hold.
    long long end = collector_->TimeToFrame(collector_->EndTime());
    float first = 0, last = 0;
    if (options_.animEnable && animation_ && animation_->GetTimeRange(&first, &last)) {
        const double rate = collector_->FrameRate();
        // Reversed time turns the range round: either end may be written last.
        for (const float time : {first, last}) {
            const double at = static_cast<double>(collector_->WrittenTime(time)) * rate;
            if (std::fabs(at) < INT32_MAX)
                end = std::max(end, static_cast<long long>(std::ceil(at - OnFrameWithin(at))));
        }
    }
    endFrame_ = static_cast<int>(std::clamp(end, static_cast<long long>(INT32_MIN), static_cast<long long>(INT32_MAX)));
    endFrameKnown_ = true;
    return endFrame_;
}

long long TXSIWriter::SampleCount() {
    // A step below one frame counts as one, for this export only.
    options_.sampleRate = std::max(options_.sampleRate, 1);
    const long long start = collector_->TimeToFrame(collector_->StartTime());
    const long long end = EndFrame();
    const long long count = end >= start ? (end - start) / options_.sampleRate + 1 : 0;
    return std::min<long long>(count, INT32_MAX);
}

void TXSIWriter::WriteSampledModel(ox_KFNODE* record, const ox_MATRIX& local) {
    // The channels in the order the curves are written, each with its frames and values.
    constexpr int kChannels[3] = {kOxKfScaling, kOxKfRotation, kOxKfTranslation};
    const long long count =
        (SampledAnimation(record) || Posed(record)) && collector_->HasAnimation() ? SampleCount() : 0;
    if (count <= 0) {
        // Nothing of the scene moves the node: its transform says where it stays.
        WriteTransform(local, record, "SRT");
        return;
    }
    ox_MATRIX identity;
    XsiApi()->MatrixIdentity(&identity);
    const ox_VECTOR none = {0, 0, 0};
    std::vector<int> frames[3];
    std::vector<float> values[3];
    // A node animation whose parent hands it another matrix than the one its parent's model is
    // written with (a pivot the parent's children do not share, a translation of its own kept) is
    // no local of that model: it is sampled from its pose too.
    ox_NODE_ANIMATION* sampledAnimation = SampledAnimation(record);
    const bool handedOther = sampledAnimation && sampledAnimation->GetParent() && record->parent &&
                             !HandsOnItsWorld(record, sampledAnimation);
    if (Posed(record) || handedOther) {
        // Its pose as the scene plays it, at every sampled frame.
        std::vector<int> sampled(static_cast<size_t>(count));
        const long long start = collector_->TimeToFrame(collector_->StartTime());
        for (size_t i = 0; i < sampled.size(); ++i)
            sampled[i] = static_cast<int>(std::min<long long>(
                start + static_cast<long long>(i) * std::max(options_.sampleRate, 1), INT32_MAX));
        std::vector<PoseKey> keys = PosedKeys(record, sampled);
        Curves curves;
        CurvesOf(keys, &curves);
        for (int c = 0; c < 3; ++c) {
            frames[c] = std::move(curves.frames[kChannels[c] - 1]);
            values[c] = std::move(curves.values[kChannels[c] - 1]);
        }
        turned_[record] = std::move(keys);
    } else {
        for (int c = 0; c < 3; ++c)
            CurveValues(record, kChannels[c], identity, none, static_cast<int>(count), &frames[c], &values[c]);
    }
    Curves sampledCurves;
    for (int c = 0; c < 3; ++c) {
        sampledCurves.frames[c] = std::move(frames[c]);
        sampledCurves.values[c] = std::move(values[c]);
    }
    DropKeysOfNoNumber(record, &sampledCurves);
    for (int c = 0; c < 3; ++c) {
        frames[c] = std::move(sampledCurves.frames[c]);
        values[c] = std::move(sampledCurves.values[c]);
    }
    if (frames[0].empty() || frames[1].empty() || frames[2].empty()) {
        // Never a turn (an aim without a line of sight), or no sample a number: it stays as its
        // transform says.
        WriteTransform(local, record, "SRT");
        return;
    }
    // A node whose every sample reads the same in the file stands still: its transform holds the
    // value, and curves of one value would only make each later save larger.
    bool still = true;
    XsiLine first, sample;
    for (int c = 0; c < 3 && still; ++c)
        for (int a = 0; a < 3 && still; ++a) {
            first.Clear().Float(values[c][static_cast<size_t>(a)]);
            for (size_t i = 1; i < frames[c].size() && still; ++i)
                still = sample.Clear().Float(values[c][3 * i + static_cast<size_t>(a)]).Str() == first.Str();
        }
    if (still) {
        // Where the values stand for the transform the model has (a reader made it of them), the
        // angles it was made of: worked out of the scene anew, they may lie a float step away and
        // change on every save.
        float degrees[3] = {values[1][0], values[1][1], values[1][2]};
        if (SampleOfMatrix(frames, values, local) == 0)
            SettleDegrees(local, values[0].data(), degrees, values[2].data());
        WriteTransformValues(values[0].data(), degrees, values[2].data(), record, "SRT");
        if (const auto it = turned_.find(record); it != turned_.end()) {
            it->second.resize(1);
            for (int a = 0; a < 3; ++a)
                it->second[0].angles[a] = static_cast<float>(degrees[a] / kDegrees);
        }
        return;
    }
    // The transform of a sample that gives the matrix it stands at (the save's time on a sampled
    // frame) is that sample's values: the matrix taken apart anew, a mirror's turn most of all,
    // could give other angles a float step or so away on every save.
    if (const size_t at = SampleOfMatrix(frames, values, local); at != kNoSample) {
        float parts[3][3];
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                parts[c][a] = values[c][3 * at + static_cast<size_t>(a)];
        WriteTransformValues(parts[0], parts[1], parts[2], record, "SRT");
    } else {
        WriteTransform(local, record, "SRT");
    }
    for (int c = 0; c < 3 && !failed_; ++c)
        WriteCurveLines(record, kChannels[c], frames[c], values[c]);
}

size_t TXSIWriter::SampleOfMatrix(const std::vector<int> frames[3], const std::vector<float> values[3],
                                  const ox_MATRIX& local) {
    OX_API* api = XsiApi();
    // Every channel sampled at the same frames, as a sampled save writes them.
    const size_t count = frames[0].size();
    if (frames[1] != frames[0] || frames[2] != frames[0])
        return kNoSample;
    double size = 1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            size = std::max(size, std::fabs(local.m[r][c]));
    for (size_t i = 0; i < count; ++i) {
        const float* scale = &values[0][3 * i];
        const float radians[3] = {static_cast<float>(values[1][3 * i] / kDegrees),
                                  static_cast<float>(values[1][3 * i + 1] / kDegrees),
                                  static_cast<float>(values[1][3 * i + 2] / kDegrees)};
        const float* at = &values[2][3 * i];
        ox_MATRIX m;
        api->MatrixIdentity(&m);
        const ox_VECTOR scaled = {scale[0], scale[1], scale[2]}, placed = {at[0], at[1], at[2]};
        api->MatrixScale(&m, &scaled);
        api->MatrixRotateXYZ(&m, radians);
        api->MatrixTranslate(&m, &placed);
        bool same = true;
        for (int r = 0; r < 4 && same; ++r)
            for (int c = 0; c < 3 && same; ++c)
                same = std::fabs(m.m[r][c] - local.m[r][c]) <= kSameSample * size;
        if (same)
            return i;
    }
    return kNoSample;
}

std::vector<int> TXSIWriter::PlaceFrames(const std::vector<float>& writtenTimes) {
    std::vector<int> frames;
    frames.reserve(writtenTimes.size());
    for (const float time : writtenTimes)
        frames.push_back(collector_->TimeToFrame(time));
    // A key held until just before the next one (a stepped span) shares the next key's frame: it
    // takes the frame before, where it holds its value, unless a key is there already. The file's
    // straight lines then step within one frame rather than ramp from the key before.
    for (size_t i = 0; i + 1 < frames.size(); ++i)
        if (frames[i] == frames[i + 1] && writtenTimes[i] < writtenTimes[i + 1] - kSameTime && frames[i] > INT32_MIN &&
            (i == 0 || frames[i - 1] < frames[i] - 1))
            --frames[i];
    return frames;
}

std::vector<std::pair<int, size_t>> TXSIWriter::WrittenFrames(const std::vector<float>& sceneTimes) {
    std::vector<std::pair<float, size_t>> written;
    written.reserve(sceneTimes.size());
    for (size_t i = 0; i < sceneTimes.size(); ++i)
        written.emplace_back(collector_->WrittenTime(sceneTimes[i]), i);
    // Reversed time turns the order round; moments written at one time keep theirs.
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<float> times;
    times.reserve(written.size());
    for (const auto& [time, index] : written)
        times.push_back(time);
    const std::vector<int> placed = PlaceFrames(times);
    std::vector<std::pair<int, size_t>> frames;
    frames.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i)
        frames.emplace_back(placed[i], written[i].second);
    return frames;
}

void TXSIWriter::ChannelAt(ox_KFNODE* record, int channel, float time, ox_KFKEY* out) {
    KeyedValueAt(collector_, record, channel, time, out);
}

void TXSIWriter::OwnAngles(ox_KFNODE* record, int index, float own[2][3], bool (*hasOwn)[2]) {
    // The collector's angles turn y, x, z; about one axis alone they are this file's x, y, z turns,
    // which is all a turn count needs.
    (*hasOwn)[index % 2] = collector_->GetRotationAngles(record, index, own[index % 2]) != 0;
}

void TXSIWriter::CurveValues(ox_KFNODE* record, int channel, const ox_MATRIX& base, const ox_VECTOR& offset,
                             int count, std::vector<int>* frames, std::vector<float>* values) {
    OX_API* api = XsiApi();
    const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
    const int startFrame = collector_->TimeToFrame(collector_->StartTime());
    const int step = std::max(options_.sampleRate, 1);
    const float rate = collector_->FrameRate();
    ox_NODE_ANIMATION* sampled = SampledAnimation(record);
    const bool plainBase = base.IsIdentity();
    // A turn's triple holds it within a small part of the key saves' bound: the engine's own
    // continuity takes a triple within a ten-thousandth, which near a zero angle may be the one with
    // that angle's sign turned round.
    PoseKeying sampleKeying;
    sampleKeying.api = api;
    float previous[3] = {0, 0, 0};
    // The rotation keys' own angles, this key's and the one before, by the parity of the index.
    float own[2][3] = {};
    bool hasOwn[2] = {false, false};
    frames->resize(static_cast<size_t>(count));
    values->resize(3 * static_cast<size_t>(count));
    // The keys' times, placed on frames together once all are known (PlaceFrames).
    std::vector<float> keyTimes;
    for (int i = 0; i < count; ++i) {
        int frame = 0;
        float v[3] = {0, 0, 0};
        if (options_.swapYZ) {
            // Key i of this channel with the other channels' values at its time.
            ox_KFKEY keys[4] = {};
            GetKey(collector_, record, channel, i, &keys[channel]);
            const float time = keys[channel].time;
            for (int other = kOxKfTranslation; other <= kOxKfScaling; ++other)
                if (other != channel)
                    ChannelAt(record, other, time, &keys[other]);
            ox_MATRIX m = base, turn;
            api->MatrixFromQuaternion(&turn, keys[kOxKfRotation].value);
            api->MatrixPostMultiply(&m, &turn);
            const ox_VECTOR scale = {keys[kOxKfScaling].value[0], keys[kOxKfScaling].value[1],
                                     keys[kOxKfScaling].value[2]};
            api->MatrixScale(&m, &scale);
            const ox_VECTOR at = {keys[kOxKfTranslation].value[0] + offset.x,
                                  keys[kOxKfTranslation].value[1] + offset.y,
                                  keys[kOxKfTranslation].value[2] + offset.z};
            api->MatrixTranslate(&m, &at);
            if (!record->parent)
                api->MatrixRotateXYZ(&m, quarterTurn);
            float translation[3] = {0, 0, 0}, angles[3] = {0, 0, 0}, scaled[3] = {1, 1, 1};
            api->MatrixDecompose(&m, translation, angles, scaled, nullptr, nullptr);
            api->MatrixIdentity(&m);
            api->MatrixRotateXYZ(&m, angles);
            NextPoseTriple(sampleKeying, m, i == 0, previous);
            for (int a = 0; a < 3; ++a)
                v[a] = channel == kOxKfTranslation ? translation[a]
                       : channel == kOxKfRotation  ? static_cast<float>(previous[a] * kDegrees)
                                                   : scaled[a];
            keyTimes.push_back(time);
        } else if (options_.sampleAnimation) {
            frame = static_cast<int>(std::clamp(static_cast<long long>(startFrame) + static_cast<long long>(i) * step,
                                                static_cast<long long>(INT32_MIN), static_cast<long long>(INT32_MAX)));
            float translation[3] = {0, 0, 0}, angles[3] = {0, 0, 0}, scaled[3] = {1, 1, 1};
            if (sampled) {
                // The frame counts in the written (rescaled, reversed) time, as the keys do; the
                // scene is evaluated at the moment it stands for. A key's own angles are written
                // as key saves write them; else the rotation is kept continuous from sample to
                // sample as keys are.
                const double written = rate > 0 ? static_cast<double>(frame) / rate : 0.0;
                ox_MATRIX m;
                bool flat = false;
                if (!SampleAt(api, sampled, collector_->SceneTime(static_cast<float>(written)), translation, scaled,
                              &m, previous, &flat)) {
                    // Scaled to nothing along an axis, the matrix holds no turn of that axis:
                    // SampleAt makes one up, and the model is named.
                    if (flat && std::find(flat_.begin(), flat_.end(), RecordName(record)) == flat_.end())
                        flat_.push_back(RecordName(record));
                    NextPoseTriple(sampleKeying, m, i == 0, previous);
                }
                std::copy_n(previous, 3, angles);
            } else {
                // A camera without animation that follows its target: it stays where it stands,
                // and its rotation is its aim (AimAngles).
                api->MatrixDecompose(&record->matrix, translation, angles, scaled, nullptr, nullptr);
            }
            for (int a = 0; a < 3; ++a)
                v[a] = channel == kOxKfTranslation ? translation[a]
                       : channel == kOxKfRotation  ? static_cast<float>(angles[a] * kDegrees)
                                                   : scaled[a];
        } else {
            ox_KFKEY key = {};
            GetKey(collector_, record, channel, i, &key);
            keyTimes.push_back(key.time);
            if (channel == kOxKfTranslation) {
                v[0] = key.value[0] + offset.x;
                v[1] = key.value[1] + offset.y;
                v[2] = key.value[2] + offset.z;
            } else if (channel == kOxKfRotation) {
                const ox_ROTKEY* angles = plainBase ? EulerKeyAt(record, i, key.time) : nullptr;
                if (angles && angles->order == kOxEulerXYZ) {
                    // The key's own angles, as a file read them: a turn through a quaternion and
                    // back would move them by a float step or so on every save.
                    previous[0] = angles->euler.x;
                    previous[1] = angles->euler.y;
                    previous[2] = angles->euler.z;
                } else {
                    // Angles about the axes in another order are turned from themselves, not from
                    // the float quaternion, so that an angle of 0 stays 0.
                    ox_MATRIX m = base, turn;
                    if (angles)
                        EulerTurn(api, *angles, &turn);
                    else
                        api->MatrixFromQuaternion(&turn, key.value);
                    api->MatrixPostMultiply(&m, &turn);
                    OwnAngles(record, i, own, &hasOwn);
                    NextEulerTripleTurning(api, &m, i == 0, previous, hasOwn[i % 2] ? own[i % 2] : nullptr,
                                           i > 0 && hasOwn[(i + 1) % 2] ? own[(i + 1) % 2] : nullptr);
                }
                for (int a = 0; a < 3; ++a)
                    v[a] = static_cast<float>(previous[a] * kDegrees);
            } else {
                std::copy_n(key.value, 3, v);
            }
        }
        (*frames)[static_cast<size_t>(i)] = frame;
        std::copy_n(v, 3, values->begin() + 3 * static_cast<std::ptrdiff_t>(i));
    }
    if (keyTimes.size() == frames->size()) {
        *frames = PlaceFrames(keyTimes);
        // A key moved to the frame before its own (a value held until just before a step) takes
        // the value the line from the key before gives there: the same on the axes that hold, and
        // on the others where they stand at that frame.
        for (size_t i = 1; i < keyTimes.size() && rate > 0; ++i) {
            const double at = static_cast<double>((*frames)[i]) / rate;
            const double span = static_cast<double>(keyTimes[i]) - keyTimes[i - 1];
            const double share = (at - keyTimes[i - 1]) / span;
            if ((*frames)[i] == collector_->TimeToFrame(keyTimes[i]) || !(share > 0 && share < 1))
                continue;
            for (size_t a = 0; a < 3; ++a) {
                float& value = (*values)[3 * i + a];
                const float before = (*values)[3 * (i - 1) + a];
                value = static_cast<float>(before + share * (static_cast<double>(value) - before));
            }
        }
    }
}

int TXSIWriter::WriteFCurves(ox_KFNODE* record, int channel, const ox_MATRIX* base, const ox_VECTOR* offset) {
    if (channel < kOxKfTranslation || channel > kOxKfScaling)
        return 0;
    // A leaf holds its model's node, whose curves the model writes: a second set would repeat them.
    if (!collector_ || !record || IsLeafOfModel(record))
        return 1;
    ox_MATRIX b;
    if (base)
        b = *base;
    else
        XsiApi()->MatrixIdentity(&b);
    const ox_VECTOR shift = offset ? *offset : ox_VECTOR{0, 0, 0};
    std::vector<int> frames;
    std::vector<float> values;
    if (ChannelCurve(record, channel, b, shift, &frames, &values))
        WriteCurveLines(record, channel, frames, values);
    return 1;
}

bool TXSIWriter::ChannelCurve(ox_KFNODE* record, int channel, const ox_MATRIX& base, const ox_VECTOR& offset,
                              std::vector<int>* frames, std::vector<float>* values) {
    long long count = 0;
    if (options_.sampleAnimation && !options_.swapYZ)
        // A node without animation has nothing to sample.
        count = SampledAnimation(record) ? SampleCount() : 0;
    else
        count = collector_->KeyCount(record, channel);
    if (count <= 0)
        return false;
    CurveValues(record, channel, base, offset, static_cast<int>(count), frames, values);
    return true;
}

void TXSIWriter::WriteCurveLines(ox_KFNODE* record, int channel, const std::vector<int>& frames,
                                 const std::vector<float>& values) {
    const std::string name = RecordName(record);
    const char* channelName = kChannelNames[channel];
    XsiLine line;
    for (int a = 0; a < 3 && !failed_; ++a) {
        const char axis[2] = {static_cast<char>('X' + a), 0};
        WriteLine(line.Clear().Text("SI_FCurve ").Text(name).Text("-").Text(channelName).Text("-").Text(axis).Text(" {"));
        BeginBlock();
        WriteLine(line.Clear().Text("\"").Text(name).Text("\","));
        WriteLine(line.Clear().Text("\"").Text(channelName).Text("-").Text(axis).Text("\","));
        WriteLine("\"LINEAR\",");
        WriteLine("1, 1,");
        WriteLine(line.Clear().Int(static_cast<long long>(frames.size())).Text(","));
        for (size_t i = 0; i < frames.size() && !failed_; ++i)
            WriteLine(line.Clear().Int(frames[i]).Text(", ").Float(values[3 * i + static_cast<size_t>(a)]).Text(","));
        CloseBlock();
    }
}
