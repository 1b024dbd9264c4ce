// The LightWave scene writer's keying: how each item's motion is written, decided once a save for
// every item (its own keys, with a look turn, a viewed camera's view, its pose as the scene plays it,
// or the 5.6 fold of the ancestors that layout cannot name), the channels its motion names, and the
// warnings of what the keys leave out.
#include "lws_writer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "quoted_names.h"
#include "scene_pose.h"

using namespace lwswrite;

LwsWriter::LayoutRules LwsWriter::RulesOf(int saveVersion) {
    LayoutRules rules;
    if (saveVersion != 2)
        return rules;
    rules.body56 = false;
    rules.lightsUnscaled = false;
    rules.ridersAlongFlatCarrier = false;
    rules.sizesShearedRows = true;
    rules.looksAlongFlat = true;
    rules.samplesWrittenTimes = true;
    return rules;
}

const LwsWriter::ItemKeying& LwsWriter::KeyingOf(const ox_KFNODE* record) const {
    static const ItemKeying kNone;
    const auto found = keyings_.find(record);
    return found != keyings_.end() ? found->second : kNone;
}

void LwsWriter::DecideKeyings() {
    keyings_.clear();
    const bool keyed = !(collector_->config.flags & kOxKfNoKeys);
    const bool body56 = layout_.body56;
    // What each item is by itself: a viewed camera, its look and how it turns.
    for (ox_KFNODE* item : items_) {
        ItemKeying& keying = keyings_[item];
        const bool camera = NodeType(item) == kOxNodeCamera;
        const bool carries = carriers_.count(item) != 0;
        ox_KEYTRACK* roll = camera && keyed ? RollTrack(item->node) : nullptr;
        // A camera that turns by a roll track and carries nothing is keyed from its view. Any other
        // camera keeps its node's own keys: a target item aims it, its node's turn, as the reader's
        // camera takes it, holds its up, and its eye is the offset of its item.
        if (roll && !carries)
            keying.viewed = static_cast<ox_CAMERA*>(item->node);
        // A camera that carries items keeps its node's turn, which turns them: its roll would turn
        // them too in LightWave.
        keying.unrolled = roll && carries;
        // A look kept beside the item's own keys goes the way its scale bends it.
        if (const auto turn = turns_.find(item); turn != turns_.end()) {
            keying.oneLookScale = ScanLookScale(item, keying.lookScale);
            if (keying.oneLookScale)
                LookTurn(item->node, &turn->second, keying.lookScale);
        }
        keying.looksOffItsKeys = ScanLooksOffItsKeys(item, keying);
        keying.turnsOffAngleLines = ScanTurnsOffAngleLines(item);
        keying.shinesAtLeftOut = ScanShinesAtLeftOut(item);
        if (!body56)
            continue;
        keying.foldedOut56 = WrittenParent(item) != item->parent;
        // The reader plays a light unscaled: one that some key scales is keyed from its played pose
        // (a point light only where a pivot, which the scale moves, sets where it stands).
        const bool pivoted = item->pivot.x != 0 || item->pivot.y != 0 || item->pivot.z != 0;
        keying.unscaled56 = keyed && NodeType(item) == kOxNodeLight &&
                            (static_cast<const ox_LIGHT*>(item->node)->kind != kOxLightPoint || pivoted) &&
                            SomeKeyScales(item);
    }
    // A pivoted item that a 5.6 light or camera aims at goes without its pivot.
    for (const ox_KFNODE* record : items_) {
        const ox_KFNODE* target = record->target;
        const int type = NodeType(record);
        if (body56 && keyed && (type == kOxNodeLight || type == kOxNodeCamera) && target && Target56(record) == target &&
            (target->pivot.x != 0 || target->pivot.y != 0 || target->pivot.z != 0))
            keyings_[target].unpivoted56 = true;
    }
    // Then what each rides on, the items they are written under first: each item, then what is
    // written under it, so that those make one run of the order at any depth.
    std::vector<const ox_KFNODE*> order, stack;
    if (const auto top = children_.find(nullptr); top != children_.end())
        stack.assign(top->second.rbegin(), top->second.rend());
    while (!stack.empty()) {
        const ox_KFNODE* item = stack.back();
        stack.pop_back();
        keyings_[item].below = order.size() + 1;
        order.push_back(item);
        if (const auto below = children_.find(item); below != children_.end())
            stack.insert(stack.end(), below->second.rbegin(), below->second.rend());
    }
    // Each run ends where the last run of what is written directly under the item ends.
    for (size_t i = order.size(); i-- > 0;) {
        ItemKeying& keying = keyings_[order[i]];
        keying.belowEnd = keying.below;
        if (const auto below = children_.find(order[i]); below != children_.end())
            for (const ox_KFNODE* child : below->second)
                keying.belowEnd = std::max(keying.belowEnd, keyings_[child].belowEnd);
    }
    bool posedCarrier = false;
    for (const ox_KFNODE* item : order) {
        ItemKeying& keying = keyings_[item];
        if (const ox_KFNODE* under = WrittenParent(item)) {
            const ItemKeying& carrier = KeyingOf(under);
            keying.ridesOnBentLook = carrier.looksOffItsKeys;
            keying.ridesOnPosed = keyed && carrier.posed;
        }
        keying.posed = keyed && (keying.turnsOffAngleLines || keying.looksOffItsKeys || keying.ridesOnBentLook ||
                                 keying.ridesOnPosed ||
                                 (body56 && (keying.foldedOut56 || keying.unpivoted56 || keying.shinesAtLeftOut ||
                                             keying.unscaled56)));
        keying.own = body56 && keying.foldedOut56 ? Keying::kPlacements56
                     : turns_.count(item)         ? Keying::kLookTurn
                                                  : Keying::kOwnKeys;
        // The 5.6 layout's one camera carries nothing (that layout parents to objects only). One
        // that is aimed, or looks off its own line, shows its view rather than its rows: it is keyed
        // from that view where its node's own turn would not keep its aim (the file leaves its
        // target out: another camera) or its look and up (it is keyed from a pose that differs from
        // its node's: folded out of a light, sheared, flat along an axis).
        const bool aimed = item->target && item->target != item;
        if (body56 && keyed && NodeType(item) == kOxNodeCamera &&
            ((aimed && !Target56(item)) || ((aimed || turns_.count(item)) && keying.posed)))
            keying.viewed = static_cast<ox_CAMERA*>(item->node);
        keying.how = keying.viewed ? Keying::kView : keying.posed ? Keying::kFolded : keying.own;
        posedCarrier = posedCarrier || (keying.posed && keying.belowEnd > keying.below);
    }
    startPlaces_.clear();
    if (!posedCarrier)
        return;
    const float start = collector_->SceneTime(collector_->StartTime());
    startPlaces_.reserve(3 * order.size());
    for (const ox_KFNODE* item : order) {
        const ox_MATRIX there = pose_.WorldAt(item->node, start);
        startPlaces_.insert(startPlaces_.end(), {there.m[3][0], there.m[3][1], there.m[3][2]});
    }
}

bool LwsWriter::SomeKeyScales(const ox_KFNODE* record) const {
    auto* keyed = const_cast<ox_KFNODE*>(record);
    for (int i = 0, n = collector_->KeyCount(keyed, kOxKfScaling); i < n; ++i) {
        ox_KFKEY key = {};
        CollectedKey(keyed, kOxKfScaling, i, &key);
        if (key.value[0] != 1 || key.value[1] != 1 || key.value[2] != 1)
            return true;
    }
    return false;
}

bool LwsWriter::ScanShinesAtLeftOut(const ox_KFNODE* record) const {
    if (NodeType(record) != kOxNodeLight || !record->target || !record->target->node || Target56(record))
        return false;
    const auto* light = static_cast<const ox_LIGHT*>(record->node);
    return light->kind != kOxLightPoint && layout_.body56;
}

bool LwsWriter::ScanTurnsOffAngleLines(const ox_KFNODE* record) const {
    // A camera or a light that looks along its own line is keyed from its look where it turns
    // (ScanLooksOffItsKeys), and a camera a target aims takes its way from there. What is written
    // under one is keyed against the pose the reader gives it (WrittenWorldAt). A camera that
    // looks along the reader's own line has no look turn, and its keys are as any item's.
    const bool looks = turns_.count(record) || (NodeType(record) == kOxNodeCamera && record->target);
    ox_NODE_ANIMATION* track = looks ? nullptr : NodeAnimation(record);
    if (!track || (collector_->config.flags & kOxKfNoKeys) || track->GetKeyCount(kOxTrackRotation) < 2 ||
        HoldsOneValue(track, kOxTrackRotation))
        return false;
    for (int i = 0, n = track->GetKeyCount(kOxTrackRotation); i < n; ++i) {
        const auto* key = static_cast<const ox_ROTKEY*>(track->GetKey(kOxTrackRotation, i));
        if (key && key->mode == ox_ROTKEY::kEuler && key->order != kAnglesOrder)
            return true;
    }
    return false;
}

bool LwsWriter::ScanLooksOffItsKeys(const ox_KFNODE* record, const ItemKeying& keying) const {
    if (!record || !turns_.count(record) || (collector_->config.flags & kOxKfNoKeys) || keying.viewed)
        return false;
    // The reader plays straight lines of the angles of the look turn times the item's turn, which
    // no straight lines of the item's own angles give: a turning item is keyed from its look.
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (track && track->GetKeyCount(kOxTrackRotation) > 1 && !HoldsOneValue(track, kOxTrackRotation))
        return true;
    if (!keying.oneLookScale)
        return true;
    // Its own keys with a look turn that takes the scale in; what rides on it would take the
    // turn back through a scale that differs along its axes, a shear, so a carrier that scales
    // so is keyed from its look and its riders from their played pose against it.
    const double* scale = keying.lookScale;
    return carriers_.count(record) && !(scale[0] == scale[1] && scale[1] == scale[2]);
}

void LwsWriter::WarnLeftOut() {
    OX_API* api = LwoApi();
    // One warning for each kind, naming its items.
    const auto warn = [api](const std::vector<std::string>& names, const std::string& text) {
        if (!names.empty())
            api->AddMessageA(2, ("LightWave scene export: " + text + QuotedNames(names)).c_str());
    };
    std::vector<std::string> unrolled;
    for (ox_KFNODE* item : items_)
        if (KeyingOf(item).unrolled)
            unrolled.push_back(DisplayName(item, kKindCamera));
    warn(unrolled, "these cameras carry other items, which LightWave's bank would turn with them; their roll is not "
                    "saved: ");
    warn(nonFinite_, "these items have keys or values that are no finite number, which the file leaves out (their "
                     "motion is written from their other keys): ");
    warn(lostRolls_, "the roll of these cameras is no finite number at some times, which their keys leave out: ");
    warn(pivotAims_, "the 5.6 layout aims at an item's pivot; these lights and cameras aim at the origin of an item "
                     "with a pivot, and are saved aiming at its pivot: ");
    // What is written under a sheared item is keyed against the pose written for it: only the
    // sheared item's own rows are lost.
    warn(sheared_, "these items ride on a light or camera that scales differently along its axes; against the item "
                   "they are written under that scale shears them, which no key holds: their rows are saved without "
                   "the shear, and what rides on them keeps its place: ");
    warn(flattened_, "these items are scaled to nothing along two axes at some frames, where no turn holds them (and "
                     "a camera there has no up direction); between the frames that have one they move along straight "
                     "lines: ");
    warn(shineNowhere_, "a 5.6 light always shines one way; these lights are scaled to nothing along the way they shine "
                        "at some frames, where they look nowhere: there they shine the way their rows turn them: ");
    warn(thinnedFolds_, "these items ride on a light or camera and need more keys than " + std::to_string(kMaxViewKeys) +
                            " an item; between the keys written they move along straight lines: ");
    // Everything written under an item keyed from its pose is keyed from its own pose too, against
    // the pose written for that item: a rider that moves by keys of its own loses them, with their
    // spans and tangents, where nothing of its own asked for it.
    std::vector<std::string> rekeyed;
    for (ox_KFNODE* item : items_) {
        const ItemKeying& k = KeyingOf(item);
        const bool ownReason = k.turnsOffAngleLines || k.looksOffItsKeys || k.foldedOut56 || k.unpivoted56 ||
                               k.shinesAtLeftOut || k.unscaled56;
        if (!k.ridesOnPosed || k.how != Keying::kFolded || ownReason)
            continue;
        ox_NODE_ANIMATION* track = NodeAnimation(item);
        bool moves = false;
        for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)})
            moves = moves || (track && track->GetKeyCount(kind) > 1 && !HoldsOneValue(track, kind));
        if (moves)
            rekeyed.push_back(DisplayName(item, KindOf(item)));
    }
    warn(rekeyed, "these items ride on an item keyed from its pose as the scene plays it, and are keyed from theirs "
                  "against it: their own keys, with their spans and tangents, are replaced by keys of where they stand "
                  "as the scene plays them: ");
    warn(thinnedViews_, "the view of these cameras needs more keys than " + std::to_string(kMaxViewKeys) +
                            " a camera; between the keys written it turns along straight lines: ");
}

void LwsWriter::NoteNonFinite(const ox_KFNODE* record) {
    const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
    if (std::find(nonFinite_.begin(), nonFinite_.end(), name) == nonFinite_.end())
        nonFinite_.push_back(name);
}

double LwsWriter::FiniteOr0(const ox_KFNODE* record, double value) {
    if (std::isfinite(value))
        return value;
    NoteNonFinite(record);
    return 0;
}

bool LwsWriter::FiniteTrack(const ox_KFNODE* record) const {
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track)
        return true;
    const auto finite = [](std::initializer_list<float> values) {
        return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    };
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)})
        for (int i = 0, n = track->GetKeyCount(kind); i < n; ++i) {
            const ox_KEY* key = track->GetKey(kind, i);
            if (!key)
                continue;
            if (!std::isfinite(key->time) || !finite({key->params[0], key->params[1], key->params[2]}))
                return false;
            if (kind != kOxTrackRotation) {
                const ox_VECTOR& v = static_cast<const ox_VECKEY*>(key)->value;
                if (!finite({v.x, v.y, v.z}))
                    return false;
                continue;
            }
            const auto* r = static_cast<const ox_ROTKEY*>(key);
            const bool ok = r->mode == ox_ROTKEY::kQuaternion ? finite({r->quat.x, r->quat.y, r->quat.z, r->quat.w})
                            : r->mode == ox_ROTKEY::kEuler    ? finite({r->euler.x, r->euler.y, r->euler.z})
                                                              : finite({r->axis.x, r->axis.y, r->axis.z, r->axis.angle});
            if (!ok)
                return false;
        }
    return true;
}

int LwsWriter::MotionChannels(ox_KFNODE* record, int kind) {
    if (kind != kKindLight && kind != kKindCamera)
        return 9;
    bool scaled = false;
    for (int i = 0, n = std::max(collector_->KeyCount(record, kOxKfScaling), 1); i < n; ++i) {
        ox_KFKEY key = {};
        CollectedKey(record, kOxKfScaling, i, &key);
        // A scale key that is no finite number is left out whichever way the item is keyed.
        if (!FiniteKey(key, 3)) {
            if (i < collector_->KeyCount(record, kOxKfScaling))
                NoteNonFinite(record);
            continue;
        }
        scaled = scaled || key.value[0] != 1 || key.value[1] != 1 || key.value[2] != 1;
    }
    // A viewed camera's keys are its view's (it carries nothing).
    if (KeyingOf(record).viewed)
        return 6;
    return scaled ? 9 : 6;
}
