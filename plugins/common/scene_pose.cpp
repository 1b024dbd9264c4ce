/*
 * Works out where animated nodes and cameras stand at a time, the way the animation's time pass
 * does. Each node animation's own matrix is multiplied by what its parent hands on, and a walk
 * starts from the nearest result already kept. Results are memoized per node animation and per
 * time in memo_, and levels that are not kept go to two scratch rows. Camera views take the eye
 * and aim from the camera's world matrix, or the aim from its target node's place, and the up from
 * a roll track or the up point. Key times and turn gauges are built once per chain through
 * ChainValue.
 */
#include "scene_pose.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain_walk.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_object.h"

namespace {

// The value-track property looked up on a camera for its roll; the x of its evaluated value is the
// angle handed to the axis-angle turn.
constexpr int kRollProperty = 500;
// What the animation's time pass takes for "no child matrix": the identity to this bound.
constexpr double kIdentityBound = 1e-20;
// Shorter lines of sight and ups have no direction.
constexpr double kNoLength = 1e-9;

// Counts every Evaluate call across all ScenePose objects, read by Evaluations; relaxed ordering
// suffices because only the total matters.
std::atomic<long long> g_evaluations{0};

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

ox_MATRIX Identity() {
    ox_MATRIX m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = r == c ? 1.0 : 0.0;
    return m;
}

// Compared entry by entry, so with this bound only an exact identity (to rounding far below float
// steps) counts.
bool IsIdentity(const ox_MATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m.m[r][c] - (r == c ? 1.0 : 0.0)) > kIdentityBound)
                return false;
    return true;
}

ox_NODE_ANIMATION* Above(ox_NODE_ANIMATION* animation) { return animation->GetParent(); }

// Matrices are row-vector style: row 3 holds the translation, the same row WorldAt's callers read
// as a node's place.
ox_MATRIX WithoutTranslation(ox_MATRIX m) {
    m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
    return m;
}


}  // namespace

// NaN for a non-finite length lets callers tell "no number" from "no direction". A length at or
// below kNoLength counts as 0: eye at the origin and aim at (0,0,5e-10) give 0.
double ScenePose::SightLength(const ox_VECTOR& eye, const ox_VECTOR& aim) {
    const double d[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                         static_cast<double>(aim.z) - eye.z};
    const double length = std::sqrt(Dot(d, d));
    return !std::isfinite(length) ? std::nan("") : length > kNoLength ? length : 0.0;
}

// Removes from up its part along the line of sight, then normalizes it; up is changed in place,
// and out is written only on success. The caller must ensure the sight has length: length2
// divides. Example: d=(0,0,2), up=(0,1,1) gives along=2/4=0.5, so up becomes (0,1,0). An up along
// the sight leaves nothing and returns false.
bool ScenePose::SetView(const ox_VECTOR& eye, const ox_VECTOR& aim, double up[3], View* out) {
    const double d[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                         static_cast<double>(aim.z) - eye.z};
    const double length2 = Dot(d, d);
    const double along = Dot(up, d) / length2;
    for (int k = 0; k < 3; ++k)
        up[k] -= along * d[k];
    const double upLength = std::sqrt(Dot(up, up));
    if (!(upLength > kNoLength) || !std::isfinite(upLength))
        return false;
    out->eye = eye;
    out->aim = aim;
    for (int k = 0; k < 3; ++k)
        out->up[k] = up[k] / upLength;
    return true;
}

// Inverts the 3x3 part by its adjugate over the determinant. The translation row becomes -t times
// that inverse, because a point maps as p*A+t. A singular or non-finite determinant yields the
// identity rather than infinities.
ox_MATRIX PoseInverse(const ox_MATRIX& m) {
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det))
        return Identity();
    ox_MATRIX out = Identity();
    auto& b = out.m;
    b[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    b[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    b[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    b[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    b[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    b[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    b[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    b[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    b[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    for (int c = 0; c < 3; ++c)
        b[3][c] = -(a[3][0] * b[0][c] + a[3][1] * b[1][c] + a[3][2] * b[2][c]);
    return out;
}

long long ScenePose::Evaluations() { return g_evaluations.load(std::memory_order_relaxed); }

void ScenePose::HandOn(ox_NODE_ANIMATION* a, float time, const HandedOn& above, HandedOn* out) const {
    // As the time pass does: its child matrix times what it took (whole, and without translations
    // for children that keep their own translation).
    const bool keepsTranslation = (a->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation) != 0;
    // A child flagged kOxTrackNoTranslation takes the product with the translations removed.
    const ox_MATRIX& taken = keepsTranslation ? above.stripped : above.inherited;
    ox_MATRIX m = Identity(), child = Identity();
    a->Evaluate(time, &m, &child);
    g_evaluations.fetch_add(1, std::memory_order_relaxed);
    ++memo_->evaluations;
    out->depth = above.depth + 1;
    out->world = m;
    // Under the top there is nothing to multiply by, so the node's own matrix is its world.
    if (above.inherits)
        api_->MatrixMultiply(&m, &taken, &out->world);
    if (IsIdentity(child)) {
        // What it took goes on as it came (the translations it kept out, kept out again).
        out->inherits = above.inherits;
        out->inherited = taken;
        out->stripped = above.stripped;
        return;
    }
    out->inherited = child;
    if (above.inherits)
        api_->MatrixMultiply(&child, &taken, &out->inherited);
    // The stripped chain always builds on the parent's stripped chain, whichever one this node
    // itself took.
    const ox_MATRIX turn = WithoutTranslation(child);
    out->stripped = turn;
    if (above.inherits)
        api_->MatrixMultiply(&turn, &above.stripped, &out->stripped);
    out->inherits = true;
}

// One shared identity hand-on above every root, so a walk that finds nothing in the memo still has
// an "above" to start from.
const ScenePose::HandedOn& ScenePose::Top() {
    static const HandedOn top = [] {
        HandedOn nothing;
        nothing.world = nothing.inherited = nothing.stripped = Identity();
        return nothing;
    }();
    return top;
}

// The float's bit pattern keys the memo, so only the very same time hits: 0.0 and -0.0 are kept
// apart.
const ScenePose::HandedOn& ScenePose::HandedOnAt(ox_NODE_ANIMATION* own, float time) const {
    uint32_t bits;
    std::memcpy(&bits, &time, sizeof bits);
    auto& memo = memo_->handedOn;
    // The node animations from the node's own up to the first whose hand-on is kept (or the top);
    // a chain no longer than the list (a loop would be no tree).
    std::vector<ox_NODE_ANIMATION*>& chain = memo_->walk;
    chain.clear();
    const HandedOn* above = &Top();
    // A walk longer than the number of node animations plus one can only be a loop, so it stops
    // there.
    const int most = animation_->GetNodeAnimationCount() + 1;
    for (ox_NODE_ANIMATION* a = own; a && static_cast<int>(chain.size()) < most; a = a->GetParent()) {
        if (const HandedOn* found = memo.Find(a, bits)) {
            if (a == own)
                return *found;
            above = found;
            break;
        }
        chain.push_back(a);
    }
    // Each from the one above it, top first, worked out where it is kept: in the memo, else in the
    // scratch the one above it does not use. Putting one in the memo lets go of no row the one
    // above it stands in (its parent's). Of the levels walked through only the one asked for, its
    // parent and the rows kept down the chain keep the time (KeptOnTheWay): the others were asked
    // for before the time was (a chain is keyed parents first), and an item below that asks for
    // it again walks no further than its parent or the nearest such row.
    for (size_t i = chain.size(); i-- > 0;) {
        // Scratch alternates by parity: level i+1, which is "above", sits in the other slot, so
        // writing level i never overwrites what it reads. The returned reference may therefore be
        // a scratch row, which the next walk reuses.
        HandedOn* made = &memo_->made[i & 1];
        const int depth = above->depth + 1;
        // Levels shallower than keeping_.fromDepth are never put in the memo.
        if (depth >= keeping_.fromDepth && WorldRows<HandedOn>::KeptOnTheWay(i, depth))
            made = &memo.Put(chain[i], bits, depth, chain[i]->GetParent());
        HandOn(chain[i], time, *above, made);
        above = made;
    }
    return *above;
}

// A node with no node animation stands at its own stored matrix. A childless node is not memoized
// unless keeping_.leaves says so: it is worked from its parent's hand-on into a local row.
ox_MATRIX ScenePose::WorldAt(ox_NODE* node, float time) const {
    ox_NODE_ANIMATION* own = animation_ && node ? animation_->FindNodeAnimation(node) : nullptr;
    if (!own)
        return node ? node->Matrix() : Identity();
    if (keeping_.leaves || node->FirstChild())
        return HandedOnAt(own, time).world;
    // A node that carries nothing: its world from its parent's hand-on, not kept.
    ox_NODE_ANIMATION* parent = own->GetParent();
    HandedOn leaf;
    HandOn(own, time, parent ? HandedOnAt(parent, time) : Top(), &leaf);
    return leaf.world;
}

// The node animation's own matrix at the time, with no parent's hand-on applied; the child matrix
// is discarded.
ox_MATRIX ScenePose::LocalAt(ox_NODE* node, float time) const {
    ox_NODE_ANIMATION* own = animation_ && node ? animation_->FindNodeAnimation(node) : nullptr;
    if (!own)
        return node ? node->Matrix() : Identity();
    ox_MATRIX m = Identity(), child = Identity();
    own->Evaluate(time, &m, &child);
    g_evaluations.fetch_add(1, std::memory_order_relaxed);
    ++memo_->evaluations;
    return m;
}

// When a target node is set, the aim becomes that node's world translation rounded to float,
// replacing the transformed target point.
void ScenePose::EyeAndAim(ox_CAMERA* camera, const ox_MATRIX& m, float time, ox_VECTOR* eye, ox_VECTOR* aim) const {
    api_->TransformPoints(&m, &camera->eye, eye, 1);
    api_->TransformPoints(&m, &camera->targetPoint, aim, 1);
    if (camera->target) {
        const ox_MATRIX t = WorldAt(camera->target, time);
        *aim = {static_cast<float>(t.m[3][0]), static_cast<float>(t.m[3][1]), static_cast<float>(t.m[3][2])};
    }
}

// A NaN sight compares unequal to 0, so it does not count as looking nowhere.
bool ScenePose::LooksNowhere(ox_CAMERA* camera, float time) const {
    ox_VECTOR eye, aim;
    EyeAndAim(camera, WorldAt(camera, time), time, &eye, &aim);
    return SightLength(eye, aim) == 0;
}

// Uses only the camera's own three points: no target node and no roll track. Because of the
// short-circuit, SetView never runs on a zero or NaN sight, where it would divide by a zero
// length.
bool ScenePose::NodeViewAt(ox_CAMERA* camera, float time, View* out) const {
    const ox_MATRIX m = WorldAt(camera, time);
    ox_VECTOR eye, aim, upPoint;
    api_->TransformPoints(&m, &camera->eye, &eye, 1);
    api_->TransformPoints(&m, &camera->targetPoint, &aim, 1);
    api_->TransformPoints(&m, &camera->upPoint, &upPoint, 1);
    double up[3] = {static_cast<double>(upPoint.x) - eye.x, static_cast<double>(upPoint.y) - eye.y,
                    static_cast<double>(upPoint.z) - eye.z};
    return SightLength(eye, aim) > 0 && SetView(eye, aim, up, out);
}

bool ScenePose::CameraAt(ox_CAMERA* camera, float time, View* out) const {
    return CameraSightAt(camera, time, out) == Sight::kView;
}

ScenePose::Sight ScenePose::CameraSightAt(ox_CAMERA* camera, float time, View* out) const {
    const ox_MATRIX m = WorldAt(camera, time);
    ox_VECTOR eye, aim;
    EyeAndAim(camera, m, time, &eye, &aim);
    const double d[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                         static_cast<double>(aim.z) - eye.z};
    const double sight = SightLength(eye, aim);
    if (std::isnan(sight))
        return Sight::kNoNumber;
    if (sight == 0)
        return Sight::kNowhere;
    double up[3];
    ox_KEYTRACK* roll = animation_ ? animation_->FindValueTrack(camera, kRollProperty) : nullptr;
    ox_VECTOR value = {0, 0, 0};
    // A roll track that has no keys or fails to evaluate falls back to the up point.
    if (roll && roll->GetKeyCount() > 0 && roll->Evaluate(time, &value)) {
        // As the roll property sets it: the default up (z, or y while the line of sight is along z)
        // turned about the line of sight by the roll.
        if (!std::isfinite(value.x))
            return Sight::kNoNumber;
        // Example: d=(0,0,3) has no x or y, so start is (0,1,0); any other sight starts from
        // (0,0,1). Start is multiplied as a row by r, and SetView then squares the result to the
        // sight.
        const double start[3] = {0, d[0] == 0 && d[1] == 0 ? 1.0 : 0.0, d[0] == 0 && d[1] == 0 ? 0.0 : 1.0};
        const float axisAngle[4] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]),
                                    value.x};
        ox_MATRIX r;
        api_->MatrixFromAxisAngle(&r, axisAngle);
        for (int k = 0; k < 3; ++k)
            up[k] = start[0] * r.m[0][k] + start[1] * r.m[1][k] + start[2] * r.m[2][k];
    } else {
        ox_VECTOR upPoint;
        api_->TransformPoints(&m, &camera->upPoint, &upPoint, 1);
        up[0] = static_cast<double>(upPoint.x) - eye.x;
        up[1] = static_cast<double>(upPoint.y) - eye.y;
        up[2] = static_cast<double>(upPoint.z) - eye.z;
    }
    if (SetView(eye, aim, up, out))
        return Sight::kView;
    // SetView failing on a finite up means it lay along the sight (kNoUp); a non-finite one makes
    // the frame unusable (kNoNumber).
    return std::isfinite(up[0]) && std::isfinite(up[1]) && std::isfinite(up[2]) ? Sight::kNoUp : Sight::kNoNumber;
}

std::vector<float> ScenePose::PlacingKeyTimes(ox_CAMERA* camera) const {
    return PlacingKeyTimes(camera, camera->target);
}

// Each node animation's set is its own position, rotation and scale key times merged with its
// parent's, and ChainValue caches it per node animation. NaN would also break the strict ordering
// that sort and set_union need.
const std::vector<float>& ScenePose::ChainKeyTimes(ox_NODE_ANIMATION* own) const {
    static const std::vector<float> kNone;
    const auto make = [](ox_NODE_ANIMATION* a, const std::vector<float>* above) {
        // A time that is no number has no frame: it is left out.
        std::vector<float> times;
        for (int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
            for (int k = 0, n = a->GetKeyCount(track); k < n; ++k)
                if (const ox_KEY* key = a->GetKey(track, k); key && !std::isnan(key->time))
                    times.push_back(key->time);
        std::sort(times.begin(), times.end());
        const std::vector<float>& before = above ? *above : kNone;
        std::vector<float> merged;
        merged.reserve(times.size() + before.size());
        std::set_union(before.begin(), before.end(), times.begin(), times.end(), std::back_inserter(merged));
        // set_union keeps repeats within one range. Example: before {0,10} and times {10,10,20}
        // give {0,10,10,20}, and unique leaves {0,10,20}.
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        return merged;
    };
    const size_t most = static_cast<size_t>(animation_->GetNodeAnimationCount()) + 1;
    const std::vector<float>* times = ChainValue(own, memo_->keyTimes, Above, make, most);
    return times ? *times : kNone;
}

// Both ranges are sorted, so each merge keeps the result sorted. Times from ancestors that camera
// and target share appear once.
std::vector<float> ScenePose::PlacingKeyTimes(ox_NODE* node, ox_NODE* target) const {
    std::vector<float> times;
    if (!animation_)
        return times;
    // A target below the camera shares its chain.
    for (ox_NODE* start : {node, target}) {
        ox_NODE_ANIMATION* a = start ? animation_->FindNodeAnimation(start) : nullptr;
        if (!a)
            continue;
        const std::vector<float>& chain = ChainKeyTimes(a);
        std::vector<float> merged;
        merged.reserve(times.size() + chain.size());
        std::set_union(times.begin(), times.end(), chain.begin(), chain.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        times.swap(merged);
    }
    return times;
}

// The gauge of a chain is the parent's gauge plus this node animation, compacted, and ChainValue
// caches it per node animation. A node without one gets an empty gauge.
TurnGauge ScenePose::PlacingTurns(ox_NODE* node) const {
    ox_NODE_ANIMATION* own = animation_ && node ? animation_->FindNodeAnimation(node) : nullptr;
    if (!own)
        return {};
    const auto make = [](ox_NODE_ANIMATION* a, const TurnGauge* above) {
        TurnGauge turns = above ? *above : TurnGauge{};
        turns.Add(a);
        turns.Compact();
        return turns;
    };
    const size_t most = static_cast<size_t>(animation_->GetNodeAnimationCount()) + 1;
    return *ChainValue(own, memo_->turns, Above, make, most);
}

TurnGauge ScenePose::PlacingTurns(ox_CAMERA* camera) const {
    TurnGauge turns;
    for (ox_NODE* node : {static_cast<ox_NODE*>(camera), camera->target})
        turns.AddPlacing(animation_, node);
    return turns;
}

// True when every key of the kind holds the first key's value, with zero or one key counting as
// true. Vectors and quaternions are compared exactly, so NaN never matches. A missing key or an
// unknown rotation mode gives false. An axis-angle key after the first passes only with angle 0,
// whatever the first key's angle is.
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
