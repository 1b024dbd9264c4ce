// The worlds a save works out: where the scene's animation places each node at a written frame (the
// scene's pose at the frame's time, ScenePose), and where the file places each model there. A node
// animation's matrix at a frame, and what it hands its children, is worked out once, from its
// parent's, parents first; a model's file world once, from its parent's. A deep chain then costs
// each of its items once a frame rather than its whole chain for each item: the save's work is its
// items times the frames it looks at. The tables keep what was worked out in rows, one a node
// animation or model: the row of the item keyed and its parent's stay while it is keyed, and the
// others go, used longest ago first, past a bound that does not grow with the chain (WorldRows):
// never emptied whole, and an item that asks for a frame no row above it holds walks its chain
// once for that frame, for everything under it. The turns of the chains that place an item are
// summed the same way, once a frame for every item under them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "chain_walk.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_object.h"
#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

constexpr float kQuarterTurn = 1.5707964f;

ox_NODE_ANIMATION* Above(ox_NODE_ANIMATION* animation) { return animation->GetParent(); }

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

ox_MATRIX TXSIWriter::SceneWorldAt(ox_NODE* node, int frame) {
    return pose_.WorldAt(node, FrameTime(frame));
}

ScenePose::Sight TXSIWriter::SceneSightAt(ox_CAMERA* camera, int frame, ScenePose::View* out) {
    return pose_.CameraSightAt(camera, FrameTime(frame), out);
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
    const uint32_t at = static_cast<uint32_t>(frame);
    int depth = 0;
    for (; record; record = record->parent) {
        if (const FileWorld* known = fileWorlds_.Find(record, at)) {
            world = known->world;
            depth = known->depth;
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
    for (size_t i = below.size(); i-- > 0;) {
        ox_KFNODE* model = below[i];
        ++worldEvaluations_;
        ox_MATRIX local;
        if (const auto it = turned_.find(model); it != turned_.end() && !it->second.empty())
            local = MatrixOf(api, PoseKeyAt(it->second, frame));
        else
            local = WrittenLocal(model);
        api->MatrixMultiply(&local, &world, &world);
        if (!WorldRows<FileWorld>::KeptOnTheWay(i, ++depth))
            continue;
        FileWorld& kept = fileWorlds_.Put(model, at, depth, model->parent);
        kept.world = world;
        kept.depth = depth;
    }
    return world;
}

const std::vector<int>& TXSIWriter::ChainFrames(ox_NODE_ANIMATION* own) {
    static const std::vector<int> kNone;
    const auto make = [this](ox_NODE_ANIMATION* a, const std::vector<int>* above) {
        std::vector<float> times;
        for (int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
            for (int k = 0, n = a->GetKeyCount(track); k < n; ++k)
                if (const ox_KEY* key = a->GetKey(track, k))
                    times.push_back(collector_->WrittenTime(key->time));
        const std::vector<int> frames = FramesBesideTimes(times, collector_->FrameRate(), kOnFrame);
        const std::vector<int>& before = above ? *above : kNone;
        std::vector<int> merged;
        merged.reserve(before.size() + frames.size());
        std::set_union(before.begin(), before.end(), frames.begin(), frames.end(), std::back_inserter(merged));
        return merged;
    };
    const size_t most = static_cast<size_t>(animation_->GetNodeAnimationCount()) + 1;
    const std::vector<int>* frames = ChainValue(own, chainFrames_, Above, make, most);
    return frames ? *frames : kNone;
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
    static const std::vector<ox_NODE*> kNone;
    const auto up = [this](const ox_KFNODE* at) -> const ox_KFNODE* { return turned_.count(at) ? at->parent : nullptr; };
    const auto make = [this](const ox_KFNODE* at, const std::vector<ox_NODE*>* above) {
        std::vector<ox_NODE*> targets;
        if (ox_NODE* aim = AimTarget(at))
            targets.push_back(aim);
        // What lies above counts only through a posed model.
        if (above && turned_.count(at))
            for (ox_NODE* other : *above)
                if (std::find(targets.begin(), targets.end(), other) == targets.end())
                    targets.push_back(other);
        return targets;
    };
    const std::vector<ox_NODE*>* targets = ChainValue(record, targetsFrom_, up, make, SIZE_MAX);
    return targets ? *targets : kNone;
}

const TXSIWriter::Chain& TXSIWriter::ChainOf(ox_NODE_ANIMATION* animation) {
    static const Chain kNone;
    const auto make = [this](ox_NODE_ANIMATION* a, const Chain* above) {
        const ChainGauge& gauge = GaugeOf(a);
        Chain next = above ? *above : kNone;
        next.depth += 1;
        next.top = next.top ? next.top : a;
        next.turning += !gauge.bounded || !gauge.turns.Empty() ? 1 : 0;
        next.unbounded += gauge.bounded ? 0 : 1;
        return next;
    };
    const size_t most = animation_ ? static_cast<size_t>(animation_->GetNodeAnimationCount()) + 1 : 1;
    const Chain* chain = ChainValue(animation, chains_, Above, make, most);
    return chain ? *chain : kNone;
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
    const uint32_t at = static_cast<uint32_t>(frame);
    if (const ChainTurn* known = chainTurns_.Find(animation, at))
        return known->turn;
    std::vector<ox_NODE_ANIMATION*> chain;
    double above = 0;
    int depth = 0;
    const int most = animation_->GetNodeAnimationCount() + 1;
    for (ox_NODE_ANIMATION* a = animation; a && static_cast<int>(chain.size()) < most; a = a->GetParent()) {
        if (const ChainTurn* known = chainTurns_.Find(a, at)) {
            above = known->turn;
            depth = known->depth;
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
        if (!WorldRows<ChainTurn>::KeptOnTheWay(i, ++depth))
            continue;
        ChainTurn& kept = chainTurns_.Put(chain[i], at, depth, chain[i]->GetParent());
        kept.turn = above;
        kept.depth = depth;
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
