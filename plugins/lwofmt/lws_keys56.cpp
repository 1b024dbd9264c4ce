// The LightWave scene writer's 5.6 key lists: an item's own keys and the ancestors folded into them,
// the engine's tracks beside them, and the steps that make them whole frames the reader plays as the
// engine does (repeats and spline tracks written out frame by frame, keys beside their frames).
#include "lws_keys56.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_objects.h"
#include "ox_scene.h"

using namespace lwswrite;

void lwswrite::FramesOutside(double lo, double hi, int writtenFlags, double rate, long long first, long long last,
                   std::vector<FrameSpan>* out) {
    if (writtenFlags & kOxTrackRepeatBefore)
        out->push_back({first, std::min(last, static_cast<long long>(std::ceil(lo * rate - kOnFrame)) - 1)});
    if (writtenFlags & kOxTrackRepeatAfter)
        out->push_back({std::max(first, static_cast<long long>(std::floor(hi * rate + kOnFrame)) + 1), last});
}

namespace {

// The time the engine plays a repeating track at (its keys from first to last, first < last).
float WrapLikeEngine(float t, float first, float last, int flags) {
    const float range = last - first;
    if (t < first && (flags & kOxTrackRepeatBefore))
        return t + range * std::trunc((first - t) / range + 1);
    if (t > last && (flags & kOxTrackRepeatAfter))
        return t - range * std::trunc((t - first) / range);
    return t;
}

}  // namespace

LwsKeys56::OwnChannels LwsKeys56::OwnChannelsOf(ox_KFNODE* record) const {
    OwnChannels c;
    const int counts[3] = {collector_->KeyCount(record, kOxKfTranslation), collector_->KeyCount(record, kOxKfRotation),
                           collector_->KeyCount(record, kOxKfScaling)};
    // The channels are aligned, so key i of each belongs to the same time; a record without keys
    // still gets its own placement as one key.
    c.n = std::max({counts[0], counts[1], counts[2], 1});
    c.timing = counts[0] >= c.n ? 0 : counts[1] >= c.n ? 1 : 2;
    c.angles = counts[1] >= c.n;
    // The spline parameters a key carries are the spline track's (the position's before the scale's).
    c.scaleParams = counts[2] >= c.n && Splined(record, kOxTrackScale) && !Splined(record, kOxTrackPosition);
    // The channels the engine keys (the others hold the item's place where the scene stands).
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    for (int part = 0; part < 3; ++part)
        c.keyed[part] = track && track->GetKeyCount(part == 0 ? kOxTrackPosition : part == 1 ? kOxTrackRotation : kOxTrackScale) > 0;
    return c;
}

bool LwsKeys56::OwnPlacementAt(ox_KFNODE* record, const OwnChannels& c, int i, Placement* out) {
    Placement key;
    collector_->GetPositionKey(record, i, &key.position);
    collector_->GetRotationKey(record, i, &key.rotation);
    key.hasAngles = c.angles && collector_->GetRotationAngles(record, i, key.angles);
    collector_->GetScaleKey(record, i, &key.scale);
    const ox_KFKEY& timed = c.timing == 0 ? key.position : c.timing == 1 ? key.rotation : key.scale;
    key.position.time = timed.time;
    std::copy_n(c.scaleParams ? key.scale.params : timed.params, 3, key.position.params);
    // A value that is no finite number is left out, and told: a channel the engine does not
    // key stands still at the origin, unturned, unscaled; a key of a keyed channel goes.
    key.hasAngles = key.hasAngles && std::all_of(key.angles, key.angles + 3, [](float a) { return std::isfinite(a); });
    ox_KFKEY* parts[3] = {&key.position, &key.rotation, &key.scale};
    bool finite = std::all_of(key.position.params, key.position.params + 3, [](float p) { return std::isfinite(p); });
    for (int part = 0; part < 3 && finite; ++part) {
        if (FiniteKey(*parts[part], part == 1 ? 4 : 3))
            continue;
        NoteNonFinite(record);
        if (c.keyed[part]) {
            finite = false;
            continue;
        }
        const float time = parts[part]->time;
        *parts[part] = ox_KFKEY{};
        parts[part]->time = time;
        if (part == 1)
            parts[part]->value[3] = 1;
        if (part == 2)
            std::fill_n(parts[part]->value, 3, 1.0f);
    }
    if (!finite) {
        NoteNonFinite(record);
        return false;
    }
    *out = key;
    return true;
}

void LwsKeys56::StillPlacement(Placement* key) const {
    // Nothing finite is left: the item stands at the origin, unturned, at the file's first frame.
    *key = Placement{};
    key->position.time = collector_->StartTime();
    key->rotation.value[3] = 1;
    std::fill_n(key->scale.value, 3, 1.0f);
}

void LwsKeys56::OwnPlacements(ox_KFNODE* record, std::vector<Placement>* out) {
    const OwnChannels c = OwnChannelsOf(record);
    out->clear();
    out->reserve(static_cast<size_t>(c.n));
    Placement key;
    for (int i = 0; i < c.n; ++i)
        if (OwnPlacementAt(record, c, i, &key))
            out->push_back(key);
    if (out->empty())
        StillPlacement(&out->emplace_back());
}

void LwsKeys56::OwnKeys56(ox_KFNODE* record, Keys56* out) {
    // Each key by its index among the collector's, made when read: a long sampled track's
    // placements would take a hundred bytes a key.
    const OwnChannels c = OwnChannelsOf(record);
    Placement key;
    for (int i = 0; i < c.n; ++i)
        if (OwnPlacementAt(record, c, i, &key))
            out->Refer({0, static_cast<uint64_t>(i), 1}, key.position.time);
    if (out->Empty()) {
        StillPlacement(&key);
        out->Hold(key);
        return;
    }
    // The last keys made are kept: frames written out between keys read the two beside them at
    // every frame, and a repeat those of its range.
    struct Made {
        std::array<uint64_t, 4> order;
        std::array<Placement, 4> keys;
        size_t next = 0;
    };
    auto made = std::make_shared<Made>();
    made->order.fill(UINT64_MAX);
    out->SetResolver([this, record, c, made](const Keys56::Ref& ref) {
        for (size_t i = 0; i < made->order.size(); ++i)
            if (made->order[i] == ref.order)
                return made->keys[i];
        Placement& key = made->keys[made->next];
        if (!OwnPlacementAt(record, c, static_cast<int>(ref.order), &key))
            StillPlacement(&key);  // not met: the list names kept keys only
        made->order[made->next] = ref.order;
        made->next = (made->next + 1) % made->order.size();
        return key;
    });
}

namespace {

using Placement = LwsWriter::Placement;

// A rising list of placements held in a vector, read as LwsWriter::Keys56 is.
struct HeldKeys {
    const std::vector<Placement>& keys;
    [[nodiscard]] size_t Size() const { return keys.size(); }
    [[nodiscard]] const Placement& At(size_t i) const { return keys[i]; }
    [[nodiscard]] size_t UpperBound(float time) const {
        return static_cast<size_t>(std::upper_bound(keys.begin(), keys.end(), time,
                                                    [](float t, const Placement& k) { return t < k.position.time; }) -
                                   keys.begin());
    }
};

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

// Whether a key's angles stand for its rotation (a mirrored item's rotation is turned half a turn
// from its angles).
bool AnglesGiveRotation(OX_API* api, const Placement& key) {
    constexpr double kSameTurn = 1e-5;
    float q[4];
    QuaternionOfAngles(api, key.angles, q);
    const float* r = key.rotation.value;
    const double dot = static_cast<double>(q[0]) * r[0] + static_cast<double>(q[1]) * r[1] +
                       static_cast<double>(q[2]) * r[2] + static_cast<double>(q[3]) * r[3];
    return std::fabs(dot) >= 1 - kSameTurn;
}

// A sampled placement between two keys whose own angles differ by half a turn or more about some
// axis: the shorter arc the sample was given turns the other way round (or not at all, for a whole
// turn). It takes the angles the engine plays there, in a straight line between the keys' own, and
// their rotation; the angles go with it so that the turns are counted on. So does a sample where
// the engine plays the angles in straight lines (straight) and the keys' angles are their
// rotations: the arc departs from that line as soon as two angles move (a pitch past upright beside
// a moving heading, by 0.03 over three frames). Elsewhere, between keys that turn less or about one
// axis, the sample stays as it is.
void TurnAlongAngles(OX_API* api, const Placement& a, const Placement& b, bool straight, Placement* sample) {
    constexpr float kHalfTurn = 3.14159265f;
    if (!a.hasAngles || !b.hasAngles)
        return;
    bool far = false;
    int moving = 0;
    for (int c = 0; c < 3; ++c) {
        far = far || std::fabs(b.angles[c] - a.angles[c]) >= kHalfTurn;
        moving += b.angles[c] != a.angles[c] ? 1 : 0;
    }
    // One angle alone turns about one axis, as the arc does.
    if (!far && !(straight && moving > 1 && AnglesGiveRotation(api, a) && AnglesGiveRotation(api, b)))
        return;
    const float time = sample->position.time;
    const float span = b.position.time - a.position.time;
    const float f = span > 0 ? (time - a.position.time) / span : 0.0f;
    for (int c = 0; c < 3; ++c)
        sample->angles[c] = a.angles[c] + f * (b.angles[c] - a.angles[c]);
    QuaternionOfAngles(api, sample->angles, sample->rotation.value);
    sample->hasAngles = true;
}

// A placement at a time between (or outside) a record's aligned keys: straight lines between
// positions and scales, the shorter arc between rotations, the end keys held outside. A sample
// taken along the turn (alongTurn) is no key's own: it keeps angles only where TurnAlongAngles
// gives them (straightAngles: where the engine plays the angles in straight lines).
template <typename Keys>
Placement Sample(OX_API* api, const Keys& keys, float time, bool alongTurn, bool straightAngles = false) {
    const size_t after = keys.UpperBound(time);
    if (after == 0 || after == keys.Size()) {
        Placement held = keys.At(after == 0 ? 0 : keys.Size() - 1);
        held.position.time = time;
        held.hasAngles = held.hasAngles && !alongTurn;
        return held;
    }
    const Placement a = keys.At(after - 1);
    const Placement b = keys.At(after);
    const float span = b.position.time - a.position.time;
    const float f = span > 0 ? (time - a.position.time) / span : 0.0f;
    Placement out = a;
    out.position.time = time;
    for (int c = 0; c < 3; ++c) {
        out.position.value[c] = a.position.value[c] + f * (b.position.value[c] - a.position.value[c]);
        out.scale.value[c] = a.scale.value[c] + f * (b.scale.value[c] - a.scale.value[c]);
    }
    api->QuaternionSlerp(out.rotation.value, a.rotation.value, b.rotation.value, f, 0);
    // Between keys a few degrees apart the engine's slerp blends the two quaternions in a straight
    // line, which falls short of unit length: its matrix would shrink the rows by up to 5e-4.
    const float* q = out.rotation.value;
    const double length = std::sqrt(static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] +
                                    static_cast<double>(q[2]) * q[2] + static_cast<double>(q[3]) * q[3]);
    if (length > 0)
        for (float& v : out.rotation.value)
            v = static_cast<float>(v / length);
    if (alongTurn) {
        out.hasAngles = false;
        TurnAlongAngles(api, a, b, straightAngles, &out);
    }
    return out;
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

void LwsKeys56::Placements56(ox_KFNODE* record, std::vector<Placement>* out) {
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
        Placement key = Sample(api, HeldKeys{*out}, time, /*alongTurn=*/false);
        key.hasAngles = false;  // the folded rotation is no key's own
        // Spline parameters only where the record has a key of its own.
        const bool own = std::any_of(out->begin(), out->end(), [&](const Placement& k) { return k.position.time == time; });
        if (!own)
            std::fill_n(key.position.params, 3, 0.0f);
        ox_MATRIX m, step;
        PlacementMatrix(api, key, &m);
        for (const Ancestor& ancestor : folded) {
            PlacementMatrix(api, Sample(api, HeldKeys{ancestor.keys}, time, /*alongTurn=*/false), &step);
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

bool LwsKeys56::OnWholeFrames(const Motion56& motion, const Keys56& keys, Keys56* out) const {
    // A run's frames are its own where a float tells each from the next by well under a frame.
    const double rate = frameRate_;
    const auto exactRun = [&](long long from, long long to) {
        const float far = std::max(std::fabs(keys.TimeOfFrame(from)), std::fabs(keys.TimeOfFrame(to)));
        return std::nextafter(far, std::numeric_limits<float>::infinity()) - far <= 0.25 / rate;
    };
    // Mostly every key is on a frame of its own already (a track sampled by the frame): nothing moves.
    bool settled = true;
    long long previous = LLONG_MIN;
    keys.Walk(
        [&](size_t, float time) {
            const long long frame = collector_->TimeToFrame(time);
            settled = settled && OnFrame(time, rate) && frame > previous;
            previous = frame;
        },
        [&](size_t, long long from, long long to) {
            settled = settled && from > previous && exactRun(from, to);
            previous = to;
        });
    if (settled)
        return false;
    // Keys between frames (a curve sampled densely, a held step) would round onto their
    // neighbours' frames and move them: such a key gives way to keys sampled at the whole frames on
    // either side of it, and a key on its frame wins over one sampled there. Of keys on one frame
    // the first wins. Runs stay runs where no held key wins a frame of theirs.
    // Each point names its key (own: the key itself, else the placement at its frame), made only
    // when written: a million of them take 16 MB, not the placements' hundreds.
    using Point = Keys56::Ref;
    std::vector<Point> points;
    struct Run {
        long long from, to;
        size_t first;
    };
    std::vector<Run> runs;
    const auto take = [&](size_t order, float time) {
        if (OnFrame(time, rate)) {
            points.push_back({collector_->TimeToFrame(time), order, 1});
            return;
        }
        const double at = static_cast<double>(time) * rate;
        for (const double side : {std::floor(at), std::ceil(at)})
            points.push_back({static_cast<int>(side), order, 0});
    };
    keys.Walk(take,
              [&](size_t first, long long from, long long to) {
                  if (exactRun(from, to)) {
                      runs.push_back({from, to, first});
                      return;
                  }
                  for (long long frame = from; frame <= to; ++frame)
                      take(first + static_cast<size_t>(frame - from), keys.TimeOfFrame(frame));
              });
    // By frame, and on one frame in the order of the keys (as they were taken): a sort in place.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.order < b.order;
    });
    out->SetMaker(keys.GetMaker());
    out->SetResolver([this, &motion, &keys](const Point& point) {
        return point.own ? keys.At(point.order) : PlacementAt(motion, keys, keys.TimeOfFrame(point.frame));
    });
    const auto refer = [&](const Point& point) {
        out->Refer(point, point.own ? keys.Time(point.order) : keys.TimeOfFrame(point.frame));
    };
    size_t p = 0;
    // The winner of the points on p's frame (p moves past them): of the keys on it the one the
    // frame plays (the last at or before the frame's time, as Keys56::KeyOnFrame picks), else the
    // first; one that a run's own frame of an earlier place beats gives null.
    const auto winner = [&](const Run* run) -> const Point* {
        const long long frame = points[p].frame;
        const float at = keys.TimeOfFrame(frame);
        const Point* best = nullptr;
        for (; p < points.size() && points[p].frame == frame; ++p)
            if (!best || (points[p].own && (!best->own || keys.Time(points[p].order) <= at)))
                best = &points[p];
        if (run && (!best->own || best->order > run->first + static_cast<size_t>(frame - run->from)))
            return nullptr;
        return best;
    };
    for (const Run& run : runs) {
        while (p < points.size() && points[p].frame < run.from)
            refer(*winner(nullptr));
        long long next = run.from;
        while (p < points.size() && points[p].frame <= run.to) {
            const long long frame = points[p].frame;
            if (const Point* held = winner(&run)) {
                out->Run(next, frame - 1);
                refer(*held);
                next = frame + 1;
            }
        }
        out->Run(next, run.to);
    }
    while (p < points.size())
        refer(*winner(nullptr));
    return true;
}

namespace {

// A position or scale track's value at a scene time. One key is read as it is: the engine reads a
// scale back out of the matrix it makes, which gives 1 where an axis is scaled to nothing.
ox_VECTOR TrackValueAt(ox_NODE_ANIMATION* track, int kind, float time) {
    ox_VECTOR v = {0, 0, 0};
    if (track->GetKeyCount(kind) == 1)
        if (const auto* key = static_cast<const ox_VECKEY*>(track->GetKey(kind, 0)))
            return key->value;
    track->EvaluateTrack(kind, time, &v);
    return v;
}

}  // namespace

LwsKeys56::Motion56 LwsKeys56::MotionOf(const ox_KFNODE* record, const Keys56& keys) const {
    Motion56 motion;
    // Ancestors folded into the keys move by keys of their own: the keys alone place the record. So
    // do keys beside values that are no finite number, which the engine's curves would carry on.
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track || keys.Empty() || WrittenParent(record) != record->parent || !FiniteTrack(record))
        return motion;
    motion.track = track;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = track->GetKeyCount(kind);
        const float first = n > 0 ? track->GetKey(kind, 0)->time : 0.0f, last = n > 0 ? track->GetKey(kind, n - 1)->time : 0.0f;
        // A track that holds one value plays it under its repeats too.
        if (const int flags = RepeatFlags(record, kind); flags && last > first && !HoldsOneValue(track, kind))
            motion.ranges[kind - 1] = {flags, first, last};
        if (kind == kOxTrackRotation) {
            bool euler = !(track->GetTrackFlags(kind) & kOxTrackSpline);
            for (int i = 0; euler && i < n; ++i) {
                const auto* key = static_cast<const ox_ROTKEY*>(track->GetKey(kind, i));
                euler = key && key->mode == ox_ROTKEY::kEuler && key->order == kAnglesOrder;
            }
            motion.straightAngles = euler;
            continue;
        }
        const int part = kind == kOxTrackPosition ? 0 : 1;
        for (int i = 0; kind == kOxTrackScale && i < n && !motion.signedScale; ++i)
            if (const auto* key = static_cast<const ox_VECKEY*>(track->GetKey(kind, i)))
                motion.signedScale = key->value.x < 0 || key->value.y < 0 || key->value.z < 0;
        if (n <= 1) {
            motion.still[part] = true;
            motion.stillValue[part] = TrackValueAt(track, kind, 0.0f);
        }
        // The collector's keys lie beside the engine's values where a parent's pivot moves them:
        // the offset is taken at a key where both play the track's own keys (inside its range).
        size_t at = 0;
        for (size_t i = 0; i < keys.Size(); ++i) {
            const float scene = collector_->SceneTime(keys.Time(i));
            if (n < 2 || (scene >= first && scene <= last)) {
                at = i;
                break;
            }
        }
        const Placement key = keys.At(at);
        const ox_VECTOR v = TrackValueAt(track, kind, collector_->SceneTime(key.position.time));
        const ox_KFKEY& value = kind == kOxTrackPosition ? key.position : key.scale;
        const float engine[3] = {v.x, v.y, v.z};
        for (int c = 0; c < 3; ++c) {
            if (kind == kOxTrackPosition) {
                motion.offset[0][c] = value.value[c] - engine[c];
                continue;
            }
            // A mirrored item's scale comes out of the collector with the sign of two axes turned
            // (its rotation turned half a turn to match): the engine's scale takes the same signs.
            motion.offset[1][c] = (value.value[c] < 0) != (engine[c] < 0) && engine[c] != 0 && value.value[c] != 0 ? -1.0f : 1.0f;
        }
    }
    return motion;
}

Placement LwsKeys56::PlacementAt(const Motion56& motion, const Keys56& keys, float time) const {
    OX_API* api = LwoApi();
    const float scene = motion.track ? collector_->SceneTime(time) : 0.0f;
    // Rotations along the keys, wrapped into their range where they repeat. The sample gives the
    // rotation alone where the engine's track gives the rest.
    float turnTime = time;
    if (const Motion56::Range& turn = motion.ranges[kOxTrackRotation - 1]; motion.track && turn.flags) {
        const float wrapped = WrapLikeEngine(scene, turn.first, turn.last, turn.flags);
        if (wrapped != scene)
            turnTime = collector_->WrittenTime(wrapped);
    }
    // A sampled rotation is no key's own, unless the keys beside it turn far.
    Placement p = Sample(api, keys, turnTime, /*alongTurn=*/true, motion.straightAngles);
    std::fill_n(p.position.params, 3, 0.0f);
    p.position.time = time;
    if (!motion.track)
        return p;
    // Positions and scales as the engine plays them: along its splines, through its repeats.
    for (int kind : {int(kOxTrackPosition), int(kOxTrackScale)}) {
        const int part = kind == kOxTrackPosition ? 0 : 1;
        ox_VECTOR v = motion.stillValue[part];
        if (!motion.still[part])
            motion.track->EvaluateTrack(kind, scene, &v);
        const float engine[3] = {v.x, v.y, v.z};
        ox_KFKEY& key = kind == kOxTrackPosition ? p.position : p.scale;
        for (int c = 0; c < 3; ++c)
            key.value[c] = kind == kOxTrackPosition ? engine[c] + motion.offset[0][c] : engine[c] * motion.offset[1][c];
        if (kind != kOxTrackScale || motion.still[part])
            continue;
        if (v.x == 1 && v.y == 1 && v.z == 1) {
            ScaleOfNothing(motion.track, scene, p.rotation.value, key.value);
            continue;
        }
        // The engine reads its scale back out of its matrix, which gives every axis one sign (a
        // mirrored item's negative: a half turn from its keys'): the sign that turns it into the
        // collector's is taken at one key, and holds only while the keys' signs stay as they are
        // there. Where some key is negative, each axis takes the sign its played row has along the
        // turn written with it: the scale carries the sign through 0 and the turn stays the keys'
        // (a half turn taken between keys would spin the item through it).
        if (motion.signedScale) {
            ox_MATRIX own, child;
            motion.track->Evaluate(scene, &own, &child);
            SignsAlongTurn(own, p.rotation.value, key.value);
        }
    }
    return p;
}

void LwsKeys56::SignsAlongTurn(const ox_MATRIX& own, const float rotation[4], float scale[3]) {
    ox_MATRIX turn;
    LwoApi()->MatrixFromQuaternion(&turn, rotation);
    for (int r = 0; r < 3; ++r) {
        const double along = own.m[r][0] * turn.m[r][0] + own.m[r][1] * turn.m[r][1] + own.m[r][2] * turn.m[r][2];
        if (along != 0)
            scale[r] = std::copysign(scale[r], static_cast<float>(along));
    }
}

void LwsKeys56::ScaleOfNothing(ox_NODE_ANIMATION* track, float scene, const float rotation[4], float scale[3]) {
    // The engine reads a scale back out of the matrix its track makes, which holds no turn where
    // an axis is scaled to nothing, and then plays 1: such a scale is checked against the rows the
    // animation plays, and where one of them has no length the scale along each row is that row
    // along the key's turn (which gives a mirrored item's signs as its key does).
    ox_MATRIX own, child, turn;
    track->Evaluate(scene, &own, &child);
    bool flat = false;
    for (int r = 0; r < 3; ++r)
        flat = flat || (own.m[r][0] == 0 && own.m[r][1] == 0 && own.m[r][2] == 0);
    if (!flat)
        return;
    LwoApi()->MatrixFromQuaternion(&turn, rotation);
    for (int r = 0; r < 3; ++r)
        scale[r] = static_cast<float>(own.m[r][0] * turn.m[r][0] + own.m[r][1] * turn.m[r][1] + own.m[r][2] * turn.m[r][2]);
}

bool LwsKeys56::PlayedOnItsFrame(const Motion56& motion, const Keys56& keys, const Placement& key, Placement* out) const {
    const float time = key.position.time;
    if (!motion.track || !BesideItsFrame(time))
        return false;
    const float played = keys.TimeOfFrame(collector_->TimeToFrame(time));
    // A float step apart, a motion that goes on plays the same matrix to well within the bound.
    constexpr double kSame = 1e-6;
    ox_MATRIX own, there, child;
    motion.track->Evaluate(collector_->SceneTime(time), &own, &child);
    motion.track->Evaluate(collector_->SceneTime(played), &there, &child);
    double apart = 0, size = 1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            apart = std::max(apart, std::fabs(static_cast<double>(there.m[r][c]) - own.m[r][c]));
            size = std::max(size, std::fabs(static_cast<double>(own.m[r][c])));
        }
    if (apart <= kSame * size)
        return false;
    OX_API* api = LwoApi();
    *out = PlacementAt(motion, keys, played);
    out->position.time = time;
    // The turn: the engine's there (its rows over its scale), carried as the key's turn is carried
    // from the engine's at the key. A mirrored item's key is turned half a turn from the engine's,
    // about the axis whose scale sign the collector keeps (two axes' signs turned); any other
    // difference keeps the key's turn, which the sample between the keys beside it holds.
    const auto turnOf = [&](const ox_MATRIX& m, float at, ox_MATRIX* turn) {
        ox_VECTOR scale = {1, 1, 1};
        motion.track->EvaluateTrack(kOxTrackScale, collector_->SceneTime(at), &scale);
        const float s[3] = {scale.x, scale.y, scale.z};
        api->MatrixIdentity(turn);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                turn->m[r][c] = s[r] != 0 ? m.m[r][c] / s[r] : m.m[r][c];
    };
    ox_MATRIX keyTurn, ownTurn, thereTurn;
    api->MatrixFromQuaternion(&keyTurn, key.rotation.value);
    turnOf(own, time, &ownTurn);
    turnOf(there, played, &thereTurn);
    constexpr double kSameTurn = 1e-5;
    double turned = 0;
    bool carried = true;
    float flip[3] = {1, 1, 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            turned = std::max(turned, std::fabs(static_cast<double>(thereTurn.m[r][c]) - ownTurn.m[r][c]));
            // Row r of the key's turn against row c of the engine's: 0, or +-1 on the diagonal.
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += static_cast<double>(keyTurn.m[r][k]) * ownTurn.m[c][k];
            if (r == c && std::fabs(std::fabs(dot) - 1) <= kSameTurn)
                flip[r] = dot < 0 ? -1.0f : 1.0f;
            else if (r == c || std::fabs(dot) > kSameTurn)
                carried = false;
        }
    if (turned <= kSameTurn || !carried) {
        std::copy_n(key.rotation.value, 4, out->rotation.value);
        out->hasAngles = key.hasAngles;
        std::copy_n(key.angles, 3, out->angles);
        return true;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            thereTurn.m[r][c] *= flip[r];
    api->MatrixToQuaternion(&thereTurn, out->rotation.value);
    out->hasAngles = false;
    // The scale there was signed along the sampled turn: it takes the signs along this one.
    SignsAlongTurn(there, out->rotation.value, out->scale.value);
    return true;
}

int LwsKeys56::EndBehaviour56(const Motion56& motion, const Keys56& keys) const {
    if (!motion.track || keys.Empty())
        return kBehaviourConstant;
    bool repeats = false;
    float first = 0, last = 0;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = motion.track->GetKeyCount(kind);
        if (n < 2)
            continue;
        const float a = motion.track->GetKey(kind, 0)->time, b = motion.track->GetKey(kind, n - 1)->time;
        // A track that holds one value plays it under any end behaviour.
        if (!(b > a) || HoldsOneValue(motion.track, kind))
            continue;
        // The body has no behaviour before the first key (a repeat there that no frame of the file
        // meets plays nothing), and one range for all of the item.
        int flags = WrittenRepeats(motion.track->GetTrackFlags(kind));
        const float wa = collector_->WrittenTime(a), wb = collector_->WrittenTime(b);
        if (!NeededRepeats(flags & kOxTrackRepeatBefore, std::min(wa, wb), std::max(wa, wb)))
            flags &= ~kOxTrackRepeatBefore;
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
    return SpansRange(keys.Time(0), keys.Time(keys.Size() - 1), std::min(a, b), std::max(a, b))
               ? kBehaviourRepeat
               : kBehaviourConstant;
}

bool LwsKeys56::RepeatToFrames(const ox_KFNODE* record, const Motion56& motion, const Keys56& given, Keys56* out) {
    if (!motion.track || given.Empty())
        return false;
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
        return false;
    const auto repeating = [&](float time) {
        const float scene = collector_->SceneTime(time);
        for (const Motion56::Range& r : motion.ranges)
            if (r.flags && WrapLikeEngine(scene, r.first, r.last, r.flags) != scene)
                return true;
        return false;
    };
    // The frames each span adds (its frames that no span before took, within the file's bound).
    std::sort(spans.begin(), spans.end(), [](const FrameSpan& x, const FrameSpan& y) { return x.from < y.from; });
    std::vector<FrameSpan> added;
    long long next = LLONG_MIN;  // the first frame no span has taken yet
    for (const FrameSpan& span : spans) {
        const long long from = std::max(span.from, next);
        if (from > span.to)
            continue;
        next = span.to + 1;
        if (const long long left = TakeFrames(span.to - from + 1, record); left > 0)
            added.push_back({from, from + left - 1});
    }
    // The added frames are the engine's placements there, made as they are written.
    out->SetMaker([this, &motion, &given, out](long long frame) { return PlacementAt(motion, given, out->TimeOfFrame(frame)); });
    // The collector's keys in time order among them (first of equal times: on a frame that both
    // have, its key is kept, OnWholeFrames), each holding where the engine repeats.
    // Each key by reference (its placement made when written): the key, or where the engine
    // repeats, the placement at its time.
    out->SetResolver([this, &motion, &given](const Keys56::Ref& ref) {
        return ref.own ? given.At(ref.order) : PlacementAt(motion, given, given.Time(ref.order));
    });
    size_t k = 0;
    const auto holdUpTo = [&](float time) {
        for (; k < given.Size() && given.Time(k) <= time; ++k)
            out->Refer({0, k, repeating(given.Time(k)) ? 0u : 1u}, given.Time(k));
    };
    for (const FrameSpan& span : added)
        for (long long frame = span.from; frame <= span.to;) {
            const size_t held = k;
            holdUpTo(out->TimeOfFrame(frame));
            // A key just held on the frame takes it, as OnWholeFrames gives it (the first of a
            // frame's keys on it wins): the frame is not made again beside it. A track the collector
            // keys at every frame then stays as it is, one key a frame.
            if (k > held && OnFrame(given.Time(k - 1), frameRate_) && collector_->TimeToFrame(given.Time(k - 1)) == frame &&
                collector_->TimeToFrame(out->TimeOfFrame(frame)) == frame) {
                ++frame;
                continue;
            }
            // The span's frames before the next key.
            long long end = span.to;
            if (k < given.Size()) {
                const float t = given.Time(k);
                long long before = static_cast<long long>(std::ceil(static_cast<double>(t) * frameRate_)) - 1;
                while (before + 1 <= span.to && out->TimeOfFrame(before + 1) < t)
                    ++before;
                while (before >= frame && !(out->TimeOfFrame(before) < t))
                    --before;
                end = std::min(end, before);
            }
            out->Run(frame, end);
            frame = end + 1;
        }
    holdUpTo(std::numeric_limits<float>::infinity());
    return true;
}

namespace {

bool SamePlacement(const Placement& a, const Placement& b) {
    return std::equal(a.position.value, a.position.value + 3, b.position.value) &&
           std::equal(a.scale.value, a.scale.value + 3, b.scale.value) &&
           std::equal(a.rotation.value, a.rotation.value + 4, b.rotation.value) && a.hasAngles == b.hasAngles &&
           (!a.hasAngles || std::equal(a.angles, a.angles + 3, b.angles));
}

}  // namespace

void LwsKeys56::TrimHeldEnds(const ox_KFNODE* record, Keys56* keys) const {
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
    size_t begin = 0, end = keys->Size();
    while (end - begin > 1 && keys->Time(begin) < lo - tolerance && SamePlacement(keys->At(begin), keys->At(begin + 1)))
        ++begin;
    while (end - begin > 1 && keys->Time(end - 1) > hi + tolerance && SamePlacement(keys->At(end - 1), keys->At(end - 2)))
        --end;
    keys->KeepHeld(begin, end);
}

bool LwsKeys56::SplinesByFrame(const ox_KFNODE* record, const Motion56& motion, const Keys56& keys, Keys56* out) {
    if (!motion.track || keys.Empty())
        return false;
    if (!Splined(record, kOxTrackPosition) && !Splined(record, kOxTrackScale))
        return false;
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
        exact = exact && own.size() == keys.Size();
        for (size_t i = 0; exact && i < own.size(); ++i)
            exact = SpansRange(keys.Time(i), keys.Time(i), own[i], own[i]);
    }
    if (exact)
        return false;
    // Every whole frame from the first key to the last, each the engine's placement there (a key
    // on a frame kept as it is), made as it is written.
    const long long from = static_cast<long long>(std::ceil(keys.Time(0) * static_cast<double>(frameRate_) - kOnFrame));
    const long long to = static_cast<long long>(std::floor(keys.Time(keys.Size() - 1) * static_cast<double>(frameRate_) + kOnFrame));
    if (to < from || TakeFrames(to - from + 1, record, /*whole=*/true) == 0)
        return false;
    out->SetMaker([this, &motion, &keys, out](long long frame) {
        if (const size_t at = keys.KeyOnFrame(frame); at < keys.Size())
            return keys.At(at);
        return PlacementAt(motion, keys, out->TimeOfFrame(frame));
    });
    out->Run(from, to);
    return true;
}
