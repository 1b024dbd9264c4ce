// The worlds a save works out: where the scene's animation places each node at a written frame, and
// where the file places each model there. A node animation's matrix at a frame, and what it hands
// its children, is worked out once, from its parent's, parents first; a model's file world once,
// from its parent's. A deep chain then costs each of its items once a frame rather than its whole
// chain for each item: the save's work is its items times the frames it looks at. The tables keep
// what was worked out while they have room (kMostWorlds) and start again when full. The turns of
// the chains that place an item are summed the same way, once a frame for every item under them.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_object.h"
#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr int kRollProperty = 500;
// What the animation's time pass takes for "no child matrix": the identity to this bound.
constexpr double kIdentityBound = 1e-20;
// The depth in its chain (1 at the top) from which a node animation's worlds are kept.
constexpr int kKeptDepth = 4;

bool IsIdentity(const ox_MATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m.m[r][c] - (r == c ? 1.0 : 0.0)) > kIdentityBound)
                return false;
    return true;
}

// The matrix of a key's values as the reader builds it: the scale, then the turns about x, y and z,
// then the place.
ox_MATRIX MatrixOf(OX_API* api, const PoseKey& key) {
    ox_MATRIX m;
    api->MatrixIdentity(&m);
    const ox_VECTOR scale = {static_cast<float>(key.scale[0]), static_cast<float>(key.scale[1]),
                             static_cast<float>(key.scale[2])};
    const ox_VECTOR at = {static_cast<float>(key.at[0]), static_cast<float>(key.at[1]), static_cast<float>(key.at[2])};
    api->MatrixScale(&m, &scale);
    api->MatrixRotateXYZ(&m, key.angles);
    api->MatrixTranslate(&m, &at);
    return m;
}

}  // namespace

float TXSIWriter::FrameTime(int frame) const {
    const double rate = collector_->FrameRate();
    return collector_->SceneTime(static_cast<float>(frame / rate));
}

const TXSIWriter::Handed& TXSIWriter::HandedAt(ox_NODE_ANIMATION* own, int frame) {
    if (const auto it = sceneWorlds_.find({own, frame}); it != sceneWorlds_.end())
        return it->second;
    if (sceneWorlds_.size() >= kMostWorlds)
        sceneWorlds_.clear();
    OX_API* api = XsiApi();
    // The node animations above it not yet worked out at the frame, nearest first; a chain no
    // longer than the list (a loop would be no tree).
    std::vector<ox_NODE_ANIMATION*>& chain = worldChain_;
    chain.clear();
    const int most = animation_->GetNodeAnimationCount() + 1;
    Handed above;  // what the first one worked out hands on: nothing
    above.inherits = false;
    api->MatrixIdentity(&above.world);
    above.inherited = above.stripped = above.world;
    for (ox_NODE_ANIMATION* a = own; a && static_cast<int>(chain.size()) < most; a = a->GetParent()) {
        if (a != own)
            if (const auto it = sceneWorlds_.find({a, frame}); it != sceneWorlds_.end()) {
                above = it->second;
                break;
            }
        chain.push_back(a);
    }
    const float time = FrameTime(frame);
    // What each hands on, as the time pass does: its child matrix times what it took (whole, and
    // without translations for children that keep their own translation); the same products in the
    // same order as ScenePose::WorldAt.
    Handed* made = nullptr;
    for (size_t i = chain.size(); i-- > 0;) {
        ox_NODE_ANIMATION* a = chain[i];
        ++worldEvaluations_;
        const bool keepsTranslation = (a->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation) != 0;
        const ox_MATRIX taken = keepsTranslation ? above.stripped : above.inherited;
        Handed next;
        ox_MATRIX child;
        api->MatrixIdentity(&next.world);
        api->MatrixIdentity(&child);
        a->Evaluate(time, &next.world, &child);
        if (above.inherits)
            api->MatrixMultiply(&next.world, &taken, &next.world);
        next.inherits = above.inherits;
        next.stripped = above.stripped;
        if (IsIdentity(child)) {
            // What it took goes on as it came (the translations it kept out, kept out again).
            next.inherited = taken;
        } else {
            next.inherited = child;
            if (above.inherits)
                api->MatrixMultiply(&child, &taken, &next.inherited);
            ox_MATRIX turn = child;
            turn.m[3][0] = turn.m[3][1] = turn.m[3][2] = 0;
            if (above.inherits)
                api->MatrixMultiply(&turn, &above.stripped, &next.stripped);
            else
                next.stripped = turn;
            next.inherits = true;
        }
        // Near the top of its chain a world is worked out again as cheaply as it is looked up.
        if (ChainOf(a).depth >= kKeptDepth) {
            made = &sceneWorlds_.insert_or_assign({a, frame}, next).first->second;
        } else {
            handedScratch_ = next;
            made = &handedScratch_;
        }
        above = next;
    }
    return *made;
}

ox_MATRIX TXSIWriter::SceneWorldAt(ox_NODE* node, int frame) {
    ox_NODE_ANIMATION* own = animation_ && node ? animation_->FindNodeAnimation(node) : nullptr;
    if (!own) {
        if (node)
            return node->Matrix();
        ox_MATRIX identity;
        XsiApi()->MatrixIdentity(&identity);
        return identity;
    }
    if (node->FirstChild())
        return HandedAt(own, frame).world;
    // A node that carries nothing hands nothing on: its world is worked out from its parent's and
    // not kept, as no other world is made of it.
    OX_API* api = XsiApi();
    ++worldEvaluations_;
    ox_MATRIX world, child;
    api->MatrixIdentity(&world);
    api->MatrixIdentity(&child);
    own->Evaluate(FrameTime(frame), &world, &child);
    if (ox_NODE_ANIMATION* parent = own->GetParent()) {
        const Handed& above = HandedAt(parent, frame);
        const bool keepsTranslation = (own->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation) != 0;
        if (above.inherits)
            api->MatrixMultiply(&world, keepsTranslation ? &above.stripped : &above.inherited, &world);
    }
    return world;
}

bool TXSIWriter::SceneCameraAt(ox_CAMERA* camera, int frame, ScenePose::View* out) {
    // As ScenePose::CameraAt, from the worlds of the table.
    OX_API* api = XsiApi();
    const ox_MATRIX m = SceneWorldAt(camera, frame);
    ox_VECTOR eye, aim;
    SceneEyeAndAim(camera, m, frame, &eye, &aim);
    const double d[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                         static_cast<double>(aim.z) - eye.z};
    if (!(ScenePose::SightLength(eye, aim) > 0))
        return false;
    double up[3];
    ox_KEYTRACK* roll = animation_ ? animation_->FindValueTrack(camera, kRollProperty) : nullptr;
    ox_VECTOR value = {0, 0, 0};
    if (roll && roll->GetKeyCount() > 0 && roll->Evaluate(FrameTime(frame), &value)) {
        // As the roll property sets it: the default up (z, or y while the line of sight is along z)
        // turned about the line of sight by the roll.
        if (!std::isfinite(value.x))
            return false;
        const double start[3] = {0, d[0] == 0 && d[1] == 0 ? 1.0 : 0.0, d[0] == 0 && d[1] == 0 ? 0.0 : 1.0};
        const float axisAngle[4] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]),
                                    value.x};
        ox_MATRIX r;
        api->MatrixFromAxisAngle(&r, axisAngle);
        for (int k = 0; k < 3; ++k)
            up[k] = start[0] * r.m[0][k] + start[1] * r.m[1][k] + start[2] * r.m[2][k];
    } else {
        ox_VECTOR upPoint;
        api->TransformPoints(&m, &camera->upPoint, &upPoint, 1);
        up[0] = static_cast<double>(upPoint.x) - eye.x;
        up[1] = static_cast<double>(upPoint.y) - eye.y;
        up[2] = static_cast<double>(upPoint.z) - eye.z;
    }
    return ScenePose::SetView(eye, aim, up, out);
}

bool TXSIWriter::SceneLooksNowhere(ox_CAMERA* camera, int frame) {
    ox_VECTOR eye, aim;
    SceneEyeAndAim(camera, SceneWorldAt(camera, frame), frame, &eye, &aim);
    return ScenePose::SightLength(eye, aim) == 0;
}

void TXSIWriter::SceneEyeAndAim(ox_CAMERA* camera, const ox_MATRIX& m, int frame, ox_VECTOR* eye, ox_VECTOR* aim) {
    OX_API* api = XsiApi();
    api->TransformPoints(&m, &camera->eye, eye, 1);
    api->TransformPoints(&m, &camera->targetPoint, aim, 1);
    if (camera->target) {
        const ox_MATRIX t = SceneWorldAt(camera->target, frame);
        *aim = {static_cast<float>(t.m[3][0]), static_cast<float>(t.m[3][1]), static_cast<float>(t.m[3][2])};
    }
}

ox_MATRIX TXSIWriter::FileWorldAt(ox_KFNODE* record, int frame) {
    OX_API* api = XsiApi();
    // Up the posed models, which play their written curves, and the models without a node, to the
    // first one whose world is known at the frame or that is written as its node; then down again.
    // What is kept stays true: a model's written motion (turned_) is settled before what it carries
    // is keyed, and only what it carries asks for its world.
    std::vector<ox_KFNODE*>& below = fileChain_;
    below.clear();
    ox_MATRIX world;
    api->MatrixIdentity(&world);
    for (; record; record = record->parent) {
        if (const auto it = fileWorlds_.find({record, frame}); it != fileWorlds_.end()) {
            world = it->second;
            break;
        }
        const auto turned = turned_.find(record);
        if ((turned == turned_.end() || turned->second.empty()) && record->node) {
            world = SceneWorldAt(record->node, frame);
            if (options_.swapYZ) {
                const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
                api->MatrixRotateXYZ(&world, quarterTurn);
            }
            break;
        }
        below.push_back(record);
    }
    if (fileWorlds_.size() + below.size() > kMostWorlds)
        fileWorlds_.clear();
    for (size_t i = below.size(); i-- > 0;) {
        ox_KFNODE* model = below[i];
        ++worldEvaluations_;
        ox_MATRIX local;
        if (const auto it = turned_.find(model); it != turned_.end() && !it->second.empty())
            local = MatrixOf(api, PoseKeyAt(it->second, frame));
        else
            local = WrittenLocal(model);
        api->MatrixMultiply(&local, &world, &world);
        fileWorlds_.insert_or_assign({model, frame}, world);
    }
    return world;
}

const std::vector<int>& TXSIWriter::ChainFrames(ox_NODE_ANIMATION* own) {
    if (const auto it = chainFrames_.find(own); it != chainFrames_.end())
        return it->second;
    // The chain above, nearest first, down to the first one known; a chain no longer than the list.
    std::vector<ox_NODE_ANIMATION*> chain;
    const std::vector<int>* above = nullptr;
    const int most = animation_->GetNodeAnimationCount() + 1;
    for (ox_NODE_ANIMATION* a = own; a && static_cast<int>(chain.size()) < most; a = a->GetParent()) {
        if (const auto it = chainFrames_.find(a); it != chainFrames_.end()) {
            above = &it->second;
            break;
        }
        chain.push_back(a);
    }
    std::vector<int> frames = above ? *above : std::vector<int>{};
    const std::vector<int>* made = nullptr;
    for (size_t i = chain.size(); i-- > 0;) {
        ox_NODE_ANIMATION* a = chain[i];
        std::vector<float> times;
        for (int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
            for (int k = 0, n = a->GetKeyCount(track); k < n; ++k)
                if (const ox_KEY* key = a->GetKey(track, k))
                    times.push_back(collector_->WrittenTime(key->time));
        const std::vector<int> own = FramesBesideTimes(times, collector_->FrameRate(), kOnFrame);
        std::vector<int> merged;
        merged.reserve(frames.size() + own.size());
        std::set_union(frames.begin(), frames.end(), own.begin(), own.end(), std::back_inserter(merged));
        frames = std::move(merged);
        made = &chainFrames_.insert_or_assign(a, frames).first->second;
    }
    return *made;
}

const TXSIWriter::ChainGauge& TXSIWriter::GaugeOf(ox_NODE_ANIMATION* animation) {
    if (const auto it = gauges_.find(animation); it != gauges_.end())
        return it->second;
    ChainGauge gauge;
    gauge.turns.Add(animation);
    // A rotation key that is no number turns without bound beside it: such a track is measured
    // whole at every span rather than summed along its chain.
    for (int k = 0, n = animation->GetKeyCount(kOxTrackRotation); k < n && gauge.bounded; ++k) {
        const auto* key = static_cast<const ox_ROTKEY*>(animation->GetKey(kOxTrackRotation, k));
        gauge.bounded = !key || (std::isfinite(key->euler.x) && std::isfinite(key->euler.y) &&
                                 std::isfinite(key->euler.z) && std::isfinite(key->quat.x) &&
                                 std::isfinite(key->quat.y) && std::isfinite(key->quat.z) &&
                                 std::isfinite(key->quat.w) && std::isfinite(key->axis.angle) &&
                                 std::isfinite(key->time));
    }
    return gauges_.emplace(animation, std::move(gauge)).first->second;
}

const std::vector<ox_NODE*>& TXSIWriter::TargetsFrom(const ox_KFNODE* record) {
    // Up to the first one known, or the first that is not posed; then down, each from the one
    // above it. A model's written motion is settled before what it carries asks for this.
    std::vector<const ox_KFNODE*> walk;
    const std::vector<ox_NODE*>* above = nullptr;
    for (const ox_KFNODE* at = record; at; at = at->parent) {
        if (const auto it = targetsFrom_.find(at); it != targetsFrom_.end()) {
            above = &it->second;
            break;
        }
        walk.push_back(at);
        if (!turned_.count(at))
            break;
    }
    static const std::vector<ox_NODE*> kNone;
    const std::vector<ox_NODE*>* made = above ? above : &kNone;
    for (size_t i = walk.size(); i-- > 0;) {
        std::vector<ox_NODE*> targets;
        if (ox_NODE* aim = AimTarget(walk[i]))
            targets.push_back(aim);
        // What lies above counts only through a posed model.
        if (turned_.count(walk[i]) && i + 1 < walk.size() + (above ? 1 : 0))
            for (ox_NODE* other : *made)
                if (std::find(targets.begin(), targets.end(), other) == targets.end())
                    targets.push_back(other);
        made = &targetsFrom_.insert_or_assign(walk[i], std::move(targets)).first->second;
    }
    return *made;
}

const TXSIWriter::Chain& TXSIWriter::ChainOf(ox_NODE_ANIMATION* animation) {
    static const Chain kNone;
    if (!animation)
        return kNone;
    if (const auto it = chains_.find(animation); it != chains_.end())
        return it->second;
    // The chain above, nearest first, down to the first one known; a chain no longer than the list.
    std::vector<ox_NODE_ANIMATION*> walk;
    Chain above;
    const int most = animation_ ? animation_->GetNodeAnimationCount() + 1 : 1;
    for (ox_NODE_ANIMATION* a = animation; a && static_cast<int>(walk.size()) < most; a = a->GetParent()) {
        if (const auto it = chains_.find(a); it != chains_.end()) {
            above = it->second;
            break;
        }
        walk.push_back(a);
    }
    const Chain* made = &above;
    for (size_t i = walk.size(); i-- > 0;) {
        const ChainGauge& gauge = GaugeOf(walk[i]);
        Chain next = *made;
        next.depth += 1;
        next.top = made->top ? made->top : walk[i];
        next.turning += !gauge.bounded || !gauge.turns.Empty() ? 1 : 0;
        next.unbounded += gauge.bounded ? 0 : 1;
        made = &chains_.insert_or_assign(walk[i], next).first->second;
    }
    return chains_.at(animation);
}

ox_NODE_ANIMATION* TXSIWriter::Meeting(ox_NODE_ANIMATION* a, ox_NODE_ANIMATION* b) {
    if (!a || !b || ChainOf(a).top != ChainOf(b).top)
        return nullptr;
    // Up from the deeper to the other's depth, then both together up to where they meet.
    while (ChainOf(a).depth > ChainOf(b).depth)
        a = a->GetParent();
    while (ChainOf(b).depth > ChainOf(a).depth)
        b = b->GetParent();
    while (a != b && a && b) {
        a = a->GetParent();
        b = b->GetParent();
    }
    return a == b ? a : nullptr;
}

double TXSIWriter::ChainTurnAt(ox_NODE_ANIMATION* animation, int frame) {
    if (!animation)
        return 0;
    if (const auto it = chainTurns_.find({animation, frame}); it != chainTurns_.end())
        return it->second;
    if (chainTurns_.size() >= kMostWorlds)
        chainTurns_.clear();
    std::vector<ox_NODE_ANIMATION*> chain;
    double above = 0;
    const int most = animation_->GetNodeAnimationCount() + 1;
    for (ox_NODE_ANIMATION* a = animation; a && static_cast<int>(chain.size()) < most; a = a->GetParent()) {
        if (const auto it = chainTurns_.find({a, frame}); it != chainTurns_.end()) {
            above = it->second;
            break;
        }
        chain.push_back(a);
    }
    // Each track turns one way only as time goes on: its turn from the time of frame 0, signed by
    // the side the frame lies on, sums along a chain, and two such sums differ by the turn between.
    const double origin = FrameTime(0), time = FrameTime(frame);
    for (size_t i = chain.size(); i-- > 0;) {
        const ChainGauge& gauge = GaugeOf(chain[i]);
        if (gauge.bounded && !gauge.turns.Empty())
            above += (time < origin ? -1.0 : 1.0) * gauge.turns.Across(origin, time);
        chainTurns_.insert_or_assign({chain[i], frame}, above);
    }
    return above;
}

double TXSIWriter::TurnAcross(const TurnPieces& turns, int from, int to) {
    double sum = 0;
    for (const auto& [head, stop] : turns.pieces) {
        if (stop == head->GetParent()) {
            // One node animation: its own measure.
            const ChainGauge& gauge = GaugeOf(head);
            if (gauge.bounded)
                sum += gauge.turns.Across(FrameTime(from), FrameTime(to));
            continue;
        }
        const double there = ChainTurnAt(head, to) - ChainTurnAt(stop, to);
        const double here = ChainTurnAt(head, from) - ChainTurnAt(stop, from);
        sum += std::fabs(there - here);
    }
    for (ox_NODE_ANIMATION* whole : turns.whole)
        sum += GaugeOf(whole).turns.Across(FrameTime(from), FrameTime(to));
    return std::isnan(sum) ? HUGE_VAL : sum;
}
