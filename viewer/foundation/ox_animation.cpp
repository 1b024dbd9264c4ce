/*
 * Keeps the animation of a scene: one ox_NODE_ANIMATION per animated node, indexed by node through
 * NodeIndex, plus value tracks for object properties. Build links node animations into a tree that
 * follows the scene hierarchy; it can also make node animations for child nodes and seed keys from
 * node matrices. Prepare installs HostCallback and builds, and SetTime returns 0 until it has run.
 * After that, SetTime evaluates each top-level tree with ApplyPass, writes changed matrices to
 * nodes and returns change flags. Each node animation owns its key lists, pivot and base/post/rest
 * matrices, and saves or loads its keys as fixed-size little-endian records.
 */
#include "ox_animation.h"

#include "ox_animlock.h"
#include "ox_api.h"
#include "ox_keylist.h"
#include "ox_keys_internal.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_node.h"
#include "ox_nodeslots.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// ---- The animation thread's lock ------------------------------------------------------------------

// The lock belongs to the animation thread, which the rendering layer makes at start-up; before
// that and after shut-down there is nothing to serialise with.
static std::atomic<OxAnimationLockFn> g_animationLock{nullptr};

// Returns the previous hook so a caller can put it back; a null hook turns locking off.
OxAnimationLockFn OxSetAnimationLockHook(OxAnimationLockFn fn) { return g_animationLock.exchange(fn); }

void OxAnimationLock(int enter) {
    // Without a hook this does nothing. enter is 1 to take the lock and 0 to release it, as in
    // HostCallback's time query.
    if (OxAnimationLockFn fn = g_animationLock.load())
        fn(enter);
}

// ---- Small helpers ---------------------------------------------------------------------------------

static ox_MATRIX Identity() {
    ox_MATRIX m;
    m.SetIdentity();
    return m;
}

static ox_NODE_ANIMATION* NodeAnimationAt(const ox_PTRLIST& list, int i) {
    return static_cast<ox_NODE_ANIMATION*>(list.Get(i));
}

/// The y and z axes exchanged: rows and columns 1 and 2 swapped.
static void SwapMatrixYZ(ox_MATRIX* m) {
    // Columns 1 and 2 are swapped first, then rows 1 and 2, so both the basis vectors and the
    // translation row change their y and z.
    for (auto& row : m->m)
        std::swap(row[1], row[2]);
    std::swap(m->m[1], m->m[2]);
}

/// The rotation of angles as Decompose gives them, as a quaternion.
static ox_QUAT QuatFromAngles(const ox_VECTOR& angles) {
    ox_MATRIX m = Identity();
    m.RotateXYZ(angles);
    ox_QUAT q;
    q.FromMatrix(m);
    return q;
}

// Writes the float's bits least significant byte first, whatever the host order; GetFloat reads
// them back.
static void PutFloat(uint8_t* p, float v) {
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
static void PutInt(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
static int32_t GetInt(const uint8_t* p) {
    // Reassembles four bytes least significant first. Example: bytes 01 00 00 00 give 1, and
    // PutInt(1) writes exactly those.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
static float GetFloat(const uint8_t* p) { return std::bit_cast<float>(static_cast<uint32_t>(GetInt(p))); }

// ---- The node index ----------------------------------------------------------------------------------

// Per node: the first node animation of the list that names it, and how many do. A node named by
// one animation only (the usual case) is kept up without looking at the list.
struct ox_ANIMATION::NodeIndex {
    struct Entry {
        ox_NODE_ANIMATION* first;
        int count;
    };
    std::unordered_map<const ox_NODE*, Entry> entries;
};

void ox_ANIMATION::IndexAdd(ox_NODE_ANIMATION* a, ox_NODE* node) {
    if (!node || !nodeIndex_)
        return;
    // A node seen for the first time starts at count 1 with a as its first animation.
    auto [it, added] = nodeIndex_->entries.try_emplace(node, NodeIndex::Entry{a, 1});
    if (added)
        return;
    ++it->second.count;
    // An animation given a node later may stand before the one found so far.
    const int at = nodeAnimations_->IndexOf(a);
    // a must already be in the list (GetNodeAnimation adds it before calling this); otherwise
    // IndexOf is -1 and first is not moved.
    if (at >= 0 && at < nodeAnimations_->IndexOf(it->second.first))
        it->second.first = a;
}

void ox_ANIMATION::IndexRemove(ox_NODE_ANIMATION* a, ox_NODE* node) {
    if (!node || !nodeIndex_)
        return;
    auto it = nodeIndex_->entries.find(node);
    if (it == nodeIndex_->entries.end())
        return;
    // The entry goes when its count reaches zero, so FindNodeAnimation then gives null.
    if (--it->second.count <= 0) {
        nodeIndex_->entries.erase(it);
        return;
    }
    if (it->second.first != a)
        return;
    // When a was the first, the earliest other listed animation for the node takes over; if none
    // is listed any more, the entry is dropped even though count was above zero.
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* other = NodeAnimationAt(*nodeAnimations_, i);
        if (other != a && other->GetNode() == node) {
            it->second.first = other;
            return;
        }
    }
    nodeIndex_->entries.erase(it);
}

// ---- ox_ANIMATION ---------------------------------------------------------------------------------

ox_ANIMATION* ox_ANIMATION::Create(ox_SCENE* scene) {
    // Allocation failure at any step gives null; the destructor deletes whichever of the two
    // members was made.
    auto* animation = new (std::nothrow) ox_ANIMATION(scene);
    if (!animation)
        return nullptr;
    animation->nodeAnimations_ = new (std::nothrow) ox_PTRLIST(0, 10);
    animation->nodeIndex_ = new (std::nothrow) NodeIndex;
    if (!animation->nodeAnimations_ || !animation->nodeIndex_) {
        delete animation;
        return nullptr;
    }
    if (scene)
        scene->SetAnimation(animation);
    return animation;
}

ox_ANIMATION::~ox_ANIMATION() {
    delete nodeAnimations_;
    delete nodeIndex_;
}

void* ox_SCENE::GetAnimation(int create) {
    // With create nonzero, an animation is made when none exists; the result can still be null if
    // creation fails.
    if (!animation_ && create)
        ox_ANIMATION::Create(this);
    return animation_;
}

int ox_ANIMATION::Destroy() {
    // The scene is cleared only where it still points at this animation or at this class's
    // callback.
    if (scene_) {
        if (scene_->Animation() == this)
            scene_->SetAnimation(nullptr);
        if (scene_->HostCallback() == &ox_ANIMATION::HostCallback)
            scene_->SetHostCallback(nullptr);
    }
    // Every node animation goes, so none needs to leave another's list of children first.
    std::vector<ox_NODE_ANIMATION*> all;
    all.reserve(static_cast<size_t>(nodeAnimations_->Count()));
    for (int i = 0; i < nodeAnimations_->Count(); ++i)
        all.push_back(NodeAnimationAt(*nodeAnimations_, i));
    nodeAnimations_->DeleteAll();  // a plain list: the entries go, the node animations below
    nodeIndex_->entries.clear();
    // tell is false, so no node-removed command is broadcast while the whole animation is torn
    // down.
    DeleteUnlisted(all, /*tell=*/false);
    // Value tracks are removed from the list, detached and destroyed from the last, then the list
    // and this object are deleted; the pointer must not be used after Destroy returns.
    while (valueTracks_ && valueTracks_->Count() > 0) {
        auto* track = static_cast<ox_KEYTRACK*>(valueTracks_->Get(valueTracks_->Count() - 1));
        valueTracks_->RemoveAt(valueTracks_->Count() - 1);
        track->DetachFromOwner();
        track->Destroy();
    }
    delete valueTracks_;
    delete this;
    return 1;
}

void ox_ANIMATION::Forget(ox_NODE_ANIMATION* animation) {
    // Called from ox_NODE_ANIMATION::Destroy; an animation already removed from the list, as
    // during Destroy above, is left alone.
    if (int i = nodeAnimations_->IndexOf(animation); i >= 0) {
        nodeAnimations_->RemoveAt(i);
        IndexRemove(animation, animation->GetNode());
    }
}

void ox_ANIMATION::Forget(ox_KEYTRACK* track) {
    if (int i = valueTracks_ ? valueTracks_->IndexOf(track) : -1; i >= 0)
        valueTracks_->RemoveAt(i);
}

void ox_ANIMATION::ForgetNode(ox_NODE* node) {
    if (node)
        ForgetNodes([node](const void* object) { return object == node; });
}

void ox_ANIMATION::ForgetNodes(const std::function<bool(const void*)>& doomed) {
    // Node animations of doomed nodes are removed in one RemoveMarked pass, taken out of the
    // index, then destroyed with a broadcast. Value tracks of doomed objects follow, destroyed
    // last first.
    std::vector<uint8_t> drop(static_cast<size_t>(nodeAnimations_->Count()), 0);
    std::vector<ox_NODE_ANIMATION*> going;
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        if (a->GetNode() && doomed(a->GetNode())) {
            drop[static_cast<size_t>(i)] = 1;
            going.push_back(a);
        }
    }
    if (!going.empty()) {
        nodeAnimations_->RemoveMarked(drop);
        for (ox_NODE_ANIMATION* a : going)
            IndexRemove(a, a->GetNode());
        DeleteUnlisted(going, /*tell=*/true);
    }
    if (!valueTracks_)
        return;
    drop.assign(static_cast<size_t>(valueTracks_->Count()), 0);
    std::vector<ox_KEYTRACK*> tracks;
    for (int i = 0; i < valueTracks_->Count(); ++i) {
        auto* track = static_cast<ox_KEYTRACK*>(valueTracks_->Get(i));
        if (track->GetObject() && doomed(track->GetObject())) {
            drop[static_cast<size_t>(i)] = 1;
            tracks.push_back(track);
        }
    }
    valueTracks_->RemoveMarked(drop);
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        (*it)->DetachFromOwner();
        (*it)->Destroy();
    }
}

void ox_ANIMATION::DeleteUnlisted(const std::vector<ox_NODE_ANIMATION*>& going, bool tell) {
    // going must already be out of nodeAnimations_ and out of the index.
    OxNodeSlots gone;
    gone.Reserve(going.size());
    for (ox_NODE_ANIMATION* a : going)
        gone.Add(a, 0);
    // Each parent that stays filters its children once.
    OxNodeSlots filtered;
    for (ox_NODE_ANIMATION* a : going) {
        ox_NODE_ANIMATION* parent = a->GetParent();
        if (!parent || gone.Find(parent) >= 0 || !filtered.Add(parent, 0) || !parent->Children())
            continue;
        ox_PTRLIST* children = parent->Children();
        std::vector<uint8_t> drop(static_cast<size_t>(children->Count()), 0);
        for (int i = 0; i < children->Count(); ++i)
            drop[static_cast<size_t>(i)] = gone.Find(children->Get(i)) >= 0;
        children->RemoveMarked(drop);
    }
    // Links are dropped before any Destroy, so destroying one animation does not reach into a
    // freed parent or destroy children. Children that stay become top-level.
    for (ox_NODE_ANIMATION* a : going)
        a->DropLinks();
    for (ox_NODE_ANIMATION* a : going) {
        // Command 265 carries the scene and the node whose animation goes. ForgetOwner keeps
        // Destroy from calling back into Forget.
        if (tell)
            OxBroadcastCommand(265, reinterpret_cast<intptr_t>(scene_), reinterpret_cast<intptr_t>(a->GetNode()));
        a->ForgetOwner();
        a->Destroy();
    }
}

ox_NODE_ANIMATION* ox_ANIMATION::GetNodeAnimation(ox_NODE* node) {
    // A null node always gets a new node animation, which is not indexed and so is never found by
    // FindNodeAnimation.
    if (ox_NODE_ANIMATION* found = node ? FindNodeAnimation(node) : nullptr)
        return found;
    auto* a = new (std::nothrow) ox_NODE_ANIMATION(this, node);
    if (!a)
        return nullptr;
    // If the list refuses it, the new animation is detached from its owner before Destroy, so
    // Forget is not called for an unlisted entry.
    if (nodeAnimations_->Add(a) < 0) {
        a->ForgetOwner();
        a->Destroy();
        return nullptr;
    }
    IndexAdd(a, node);
    return a;
}

ox_NODE_ANIMATION* ox_ANIMATION::GetNodeAnimationAt(int index) {
    return nodeAnimations_->IsValidIndex(index) ? NodeAnimationAt(*nodeAnimations_, index) : nullptr;
}
int ox_ANIMATION::GetNodeAnimationCount() { return nodeAnimations_->Count(); }
float ox_ANIMATION::GetTime() { return time_; }
int ox_ANIMATION::SetLength(float length) {
    length_ = length;
    // Changing the length drops any range stored by KeepRange; SetStart does the same.
    kept_ = 0;
    return 1;
}
float ox_ANIMATION::GetLength() { return length_; }
int ox_ANIMATION::SetRate(float rate) {
    rate_ = rate;
    return 1;
}
float ox_ANIMATION::GetRate() { return rate_; }
int ox_ANIMATION::SetStart(float time) {
    start_ = time;
    kept_ = 0;
    return 1;
}
float ox_ANIMATION::GetStart() { return start_; }

int ox_ANIMATION::KeepRange(float first, float last) {
    // Non-finite bounds are refused and leave any earlier kept range in place; first and last are
    // not ordered here.
    if (!std::isfinite(first) || !std::isfinite(last))
        return 0;
    keptFirst_ = first;
    keptLast_ = last;
    kept_ = 1;
    return 1;
}

bool ox_ANIMATION::KeptRange(float* first, float* last) const {
    if (!kept_)
        return false;
    *first = keptFirst_;
    *last = keptLast_;
    return true;
}

ox_NODE_ANIMATION* ox_ANIMATION::FindNodeAnimation(ox_NODE* node) {
    if (!node)
        return nullptr;
    // A lookup in the index gives the earliest listed node animation for the node, without a scan
    // of the list.
    const auto it = nodeIndex_->entries.find(node);
    return it == nodeIndex_->entries.end() ? nullptr : it->second.first;
}

int ox_ANIMATION::IsNodeAnimated(ox_NODE* node) {
    if (!node)
        return 0;
    if (FindNodeAnimation(node))
        return 1;
    // A node also counts as animated when any node of its subtree has a node animation.
    for (ox_NODE* below : OxSceneSubtreeOf(scene_, node))
        if (FindNodeAnimation(below))
            return 1;
    return 0;
}

int ox_ANIMATION::GetTimeRange(float* first, float* last) {
    bool any = false;
    float lo = 0, hi = 0;
    // Each list adds its first and last key times. Example: tracks with keys 0..5 and 2..8 give 0
    // and 8. With no keys at all, 0 is returned and the outputs are left unchanged.
    auto take = [&](ox_KEYLIST* list) {
        if (!list || list->Count() == 0)
            return;
        float a = list->Key(0)->time, b = list->Key(list->Count() - 1)->time;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    };
    for (int i = 0; i < nodeAnimations_->Count(); ++i)
        for (int type = kOxTrackPosition; type <= kOxTrackMorph; ++type)
            take(NodeAnimationAt(*nodeAnimations_, i)->Track(type));
    for (int i = 0; valueTracks_ && i < valueTracks_->Count(); ++i)
        take(static_cast<ox_KEYTRACK*>(valueTracks_->Get(i))->Keys());
    if (!any)
        return 0;
    if (first)
        *first = lo;
    if (last)
        *last = hi;
    return 1;
}

ox_KEYTRACK* ox_ANIMATION::FindValueTrack(ox_NAMED* object, int propertyId) {
    // A linear search on the object and property pair.
    for (int i = 0; valueTracks_ && i < valueTracks_->Count(); ++i) {
        auto* track = static_cast<ox_KEYTRACK*>(valueTracks_->Get(i));
        if (track->GetObject() == object && track->GetPropertyId() == propertyId)
            return track;
    }
    return nullptr;
}

ox_KEYTRACK* ox_ANIMATION::GetValueTrack(ox_NAMED* object, int propertyId) {
    if (ox_KEYTRACK* found = FindValueTrack(object, propertyId))
        return found;
    if (!ox_KEYTRACK::IsValueProperty(object, propertyId))
        return nullptr;
    // The track list is made on first use and kept even when the track itself cannot be made.
    if (!valueTracks_)
        valueTracks_ = new (std::nothrow) ox_PTRLIST(0, 10);
    auto* track = valueTracks_ ? new (std::nothrow) ox_KEYTRACK(this, object, propertyId) : nullptr;
    if (track && valueTracks_->Add(track) < 0) {
        track->DetachFromOwner();
        track->Destroy();
        return nullptr;
    }
    return track;
}
ox_KEYTRACK* ox_ANIMATION::GetValueTrackAt(int index) {
    return valueTracks_ && valueTracks_->IsValidIndex(index) ? static_cast<ox_KEYTRACK*>(valueTracks_->Get(index)) : nullptr;
}
int ox_ANIMATION::GetValueTrackCount() { return valueTracks_ ? valueTracks_->Count() : 0; }

int ox_ANIMATION::DeleteNodeAnimation(ox_NODE_ANIMATION* a) {
    // Null or unlisted animations give 0.
    int i = a ? nodeAnimations_->IndexOf(a) : -1;
    if (i < 0)
        return 0;
    nodeAnimations_->RemoveAt(i);
    IndexRemove(a, a->GetNode());
    a->Unlink();
    // Children are unlinked rather than destroyed, so they survive as top-level node animations.
    if (ox_PTRLIST* children = a->Children())
        while (children->Count() > 0)
            static_cast<ox_NODE_ANIMATION*>(children->Get(0))->Unlink();
    OxBroadcastCommand(265, reinterpret_cast<intptr_t>(scene_), reinterpret_cast<intptr_t>(a->GetNode()));
    a->ForgetOwner();
    a->Destroy();
    return 1;
}

int ox_ANIMATION::RestoreInitialPose() {
    // The OxBoundsNoticePass object lives for the whole loop.
    const OxBoundsNoticePass pass;
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        ox_NODE* node = a->GetNode();
        // Only nodes whose matrix differs from the one saved by SaveInitialMatrix in Build are
        // reset.
        if (node && !node->Matrix().Equals(a->InitialMatrix())) {
            node->SetMatrix(&a->InitialMatrix());
            node->OnChanged(4);
        }
    }
    // restPoseShown_ is what host queries 14 and 15 report; SetTime clears it.
    restPoseShown_ = 1;
    return 1;
}

int ox_ANIMATION::Prepare(int flags) {
    if (scene_)
        scene_->SetHostCallback(&ox_ANIMATION::HostCallback);
    Build(flags);
    // The time is clamped into the window from start_ to start_ + length_, with a negative length
    // counted as 0. Example: start 2, length -1 and time 5 give 2.
    time_ = std::clamp(time_, start_, start_ + std::max(length_, 0.0f));
    prepared_ = 1;
    return 1;
}

int ox_ANIMATION::IsSinglePoseMoved() {
    ox_NODE_ANIMATION* moved = nullptr;
    // Any track with more than one key gives 0. Otherwise the last listed node whose translation
    // row moved more than 0.01 from its initial matrix decides.
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        for (int type = kOxTrackPosition; type <= kOxTrackMorph; ++type)
            if (a->GetKeyCount(type) > 1)
                return 0;
        ox_NODE* node = a->GetNode();
        if (!node)
            continue;
        const auto& now = node->Matrix().m[3];
        const auto& then = a->InitialMatrix().m[3];
        if (std::fabs(now[0] - then[0]) > 0.01 || std::fabs(now[1] - then[1]) > 0.01 || std::fabs(now[2] - then[2]) > 0.01)
            moved = a;
    }
    if (!moved)
        return 0;
    auto* key = static_cast<ox_ROTKEY*>(moved->GetKey(kOxTrackRotation, 0));
    // The first rotation key's axis angle is read whatever its mode; no rotation key, or an angle
    // of at most 0.01, gives 1.
    return !key || std::fabs(key->axis.angle) <= 0.01f;
}

// The hierarchy pass below one top-level node animation. Each node animation is evaluated, and
// then takes the child matrices of its ancestors, nearest first: a position track with one of the
// no-translation flags takes them (and passes them on) without their translations, and an identity
// child matrix is not taken at all. Instead of pushing each child matrix down the whole subtree
// (work that grows with the square of a chain's length, a stack frame per generation), the pass
// walks down once and hands each child the product of what its ancestors give, and beside it the
// product of the same matrices without translations for children that take those.
void ox_ANIMATION::ApplyPass(ox_NODE_ANIMATION* top, float time, bool rest) {
    struct Pending {
        ox_NODE_ANIMATION* a;
        bool inherits;         // false: no ancestor gives it anything
        ox_MATRIX inherited;   // what the ancestors give, nearest first
        ox_MATRIX stripped;    // the same matrices each without its translation
    };
    const auto noTranslation = [](ox_NODE_ANIMATION* a) {
        ox_KEYLIST* position = a->Track(kOxTrackPosition);
        return position && (position->TrackFlags() & kOxTrackNoTranslation);
    };
    const auto withoutTranslation = [](ox_MATRIX m) {
        m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
        return m;
    };
    // An explicit stack replaces recursion, so a deep chain needs no stack frame per generation.
    std::vector<Pending> pending;
    pending.push_back({top, false, {}, {}});
    while (!pending.empty()) {
        // The entry is moved out before pop_back, since later pushes may reallocate the vector.
        Pending p = std::move(pending.back());
        pending.pop_back();
        ox_NODE_ANIMATION* a = p.a;
        // The morphed flag is set again only when the morph track's Evaluate returns nonzero in
        // this pass; the rest pass never evaluates morphs.
        a->State() &= ~ox_NODE_ANIMATION::kStateMorphed;
        if (ox_KEYLIST* morph = rest ? nullptr : a->Track(kOxTrackMorph))
            if (morph->Evaluate(nullptr, nullptr, time))
                a->State() |= ox_NODE_ANIMATION::kStateMorphed;
        ox_MATRIX m, child;
        // In the rest pass, a node with a rest matrix uses it both for itself and for its
        // children.
        if (rest && a->GetRestMatrix(&m))
            child = m;
        else
            a->Evaluate(time, &m, &child);
        // Ancestors' matrices are applied after the node's own matrix, nearest ancestor first.
        if (p.inherits)
            m.PostMultiply(p.inherited);
        a->SetEvaluated(m);
        a->State() |= ox_NODE_ANIMATION::kStateEvaluated;
        const ox_PTRLIST* children = a->Children();
        if (!children || children->Count() == 0)
            continue;
        // What this node gives its children: its child matrix, then what it took itself.
        Pending given{nullptr, p.inherits, p.inherited, p.stripped};
        // An identity child matrix passes on what this node took, unchanged.
        if (!child.IsIdentity()) {
            given.inherited = child;
            given.stripped = withoutTranslation(child);
            if (p.inherits) {
                given.inherited.PostMultiply(p.inherited);
                given.stripped.PostMultiply(p.stripped);
            }
            given.inherits = true;
        }
        // Pushed last child first, so that the children are evaluated in their list's order.
        for (int i = children->Count() - 1; i >= 0; --i) {
            auto* c = static_cast<ox_NODE_ANIMATION*>(children->Get(i));
            pending.push_back(given);
            pending.back().a = c;
            // A child with a no-translation position track receives the product without
            // translations instead.
            if (given.inherits && noTranslation(c))
                pending.back().inherited = given.stripped;
        }
    }
}

int ox_ANIMATION::SetTime(float time) {
    // The time and the rest-pose state change even before Prepare, but nothing is evaluated until
    // then.
    time_ = time;
    restPoseShown_ = 0;
    if (!prepared_)
        return 0;
    // Evaluated flags are cleared first, so only animations reached from a top-level one in this
    // call are written back.
    for (int i = 0; i < nodeAnimations_->Count(); ++i)
        NodeAnimationAt(*nodeAnimations_, i)->State() &= ~ox_NODE_ANIMATION::kStateEvaluated;
    for (int i = 0; i < nodeAnimations_->Count(); ++i)
        if (!NodeAnimationAt(*nodeAnimations_, i)->GetParent())
            ApplyPass(NodeAnimationAt(*nodeAnimations_, i), time, /*rest=*/false);
    int flags = 0;
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        ox_NODE* node = a->GetNode();
        // Locked nodes, and nodes whose matrix already equals the result, are not written.
        if ((a->State() & ox_NODE_ANIMATION::kStateEvaluated) && node && !(node->Flags() & kOxNodeLocked) &&
            !node->Matrix().Equals(a->EvaluatedMatrix())) {
            node->SetMatrix(&a->EvaluatedMatrix());
            if (scene_)
                flags |= scene_->OnNodeMoved(node);
        }
        // The returned flags are a bitmask: whatever OnNodeMoved returns, 8 for a morph, 1 mesh,
        // 0x10 material, 2 light, 4 camera, 12 for the active camera. Example: a light track plus
        // a morph gives 10.
        if (a->State() & ox_NODE_ANIMATION::kStateMorphed)
            flags |= 8;
    }
    for (int i = 0; valueTracks_ && i < valueTracks_->Count(); ++i) {
        auto* track = static_cast<ox_KEYTRACK*>(valueTracks_->Get(i));
        if (!track->Apply(time))
            continue;
        ox_NAMED* object = track->GetObject();
        switch (object->NodeType()) {
        case kOxNodeMesh: flags |= 1; break;
        case kOxNodeMaterial: flags |= 0x10; break;
        case kOxNodeLight:
            flags |= 2;
            object->OnChanged(0);
            break;
        case kOxNodeCamera:
            flags |= scene_ && scene_->GetActiveCamera() == reinterpret_cast<ox_CAMERA*>(object) ? 12 : 4;
            break;
        case kOxNodeDummy:
        case kOxNodeBone:
        case kOxNodeSprite:
        case kOxNodeProcedural: break;
        }
    }
    return flags;
}

int ox_ANIMATION::ApplyRestPose(float time) {
    // A scene that is not live is committed before the rest pose is applied.
    if (scene_ && !(scene_->Flags() & kOxSceneLive))
        scene_->Commit(0);
    for (int i = 0; i < nodeAnimations_->Count(); ++i)
        if (!NodeAnimationAt(*nodeAnimations_, i)->GetParent())
            ApplyPass(NodeAnimationAt(*nodeAnimations_, i), time, /*rest=*/true);
    const OxBoundsNoticePass pass;
    // Unlike SetTime, every node with a node animation is written, whether or not its matrix
    // changed and whether or not it is locked.
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        if (ox_NODE* node = a->GetNode()) {
            node->SetMatrix(&a->EvaluatedMatrix());
            node->OnChanged(4);
        }
    }
    return 1;
}

int ox_ANIMATION::Build(int flags) {
    // Node animations without a node are deleted first, walking from the end so indices stay
    // valid; the scratch step below needs a node for every entry.
    for (int i = nodeAnimations_->Count() - 1; i >= 0; --i)
        if (!NodeAnimationAt(*nodeAnimations_, i)->GetNode())
            DeleteNodeAnimation(NodeAnimationAt(*nodeAnimations_, i));
    // With flag 2, start and length come from the keys' time range, and any kept range is dropped.
    if (flags & 2) {
        float first = 0, last = 0;
        if (GetTimeRange(&first, &last)) {
            start_ = first;
            length_ = last - first;
            kept_ = 0;
        }
    }
    // Node animations made for children here come after the seeding of keys: they get no keys.
    // A set: a chain whose root alone moves has a node animation made here for every other node.
    std::unordered_set<const ox_NODE_ANIMATION*> madeForChildren;
    if (flags & 1) {
        childrenAnimated_ = 1;
        // Children of animated nodes get node animations of their own, down the whole subtree.
        // The children of every node, in the scene's node order, gathered in one pass.
        const OxChildrenMap childrenOf = OxSceneChildrenMap(scene_);
        // Count() is read again on each turn, so node animations appended here are visited in turn
        // and their children get one as well.
        for (int i = 0; i < nodeAnimations_->Count(); ++i) {
            ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
            // Children that are the node itself, or already have a node animation, are skipped;
            // new ones are flagged as base and remembered so no keys are seeded for them.
            for (ox_NODE* child : childrenOf.Of(a->GetNode())) {
                if (child == a->GetNode() || FindNodeAnimation(child))
                    continue;
                if (ox_NODE_ANIMATION* made = GetNodeAnimation(child)) {
                    made->State() |= ox_NODE_ANIMATION::kStateBase;
                    madeForChildren.insert(made);
                }
            }
        }
    }
    // The scratch word of each node points at its node animation while the links are made.
    for (int i = 0; i < nodeAnimations_->Count(); ++i)
        NodeAnimationAt(*nodeAnimations_, i)->GetNode()->Scratch() =
            reinterpret_cast<intptr_t>(NodeAnimationAt(*nodeAnimations_, i));
    auto animationOf = [](ox_NODE* node) {
        return node ? reinterpret_cast<ox_NODE_ANIMATION*>(node->Scratch()) : nullptr;
    };
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        if (a->State() & ox_NODE_ANIMATION::kStateBuilt)
            continue;
        ox_NODE* node = a->GetNode();
        ox_NODE* parentNode = node->Parent();
        ox_NODE_ANIMATION* parent = animationOf(parentNode);
        const bool madeNow = madeForChildren.count(a) != 0;
        // Keys are seeded with flag 4, and for every track with flag 8. Otherwise this happens
        // only when rotation keys are missing but position keys exist, or when some but not all
        // three tracks have keys. Example: p = 3, r = 0, s = 0 qualifies; all three empty does
        // not.
        if ((flags & 4) && !madeNow) {
            int p = a->GetKeyCount(kOxTrackPosition), r = a->GetKeyCount(kOxTrackRotation), s = a->GetKeyCount(kOxTrackScale);
            bool all = (flags & 8) != 0;
            if (all || (r == 0 && p != 0) || ((r != 0 || s != 0) && (p == 0 || r == 0 || s == 0))) {
                ox_MATRIX source;
                // The source is the base matrix if set; otherwise it is the node's matrix, made
                // relative to the parent node's matrix when that parent has a node animation.
                if (!a->GetBaseMatrix(&source)) {
                    source = node->Matrix();
                    if (parent) {
                        ox_MATRIX inverse;
                        ox_MATRIX::InvertAffine(&inverse, parentNode->Matrix());
                        ox_MATRIX::Multiply(&source, node->Matrix(), inverse);
                    }
                }
                ox_VECTOR t = {0, 0, 0}, angles = {0, 0, 0}, scale = {1, 1, 1};
                if (source.Decompose(&t, &angles, &scale, nullptr, nullptr)) {
                    // Keys go at time 0 and only for values that differ from the defaults, unless
                    // flag 8 asks for all of them.
                    if (p == 0 && (all || t.x != 0 || t.y != 0 || t.z != 0))
                        a->AddPositionKey(0)->SetValue(&t);
                    if (s == 0 && (all || scale.x != 1 || scale.y != 1 || scale.z != 1))
                        a->AddScaleKey(0)->SetValue(&scale);
                    if (r == 0 && (all || angles.x != 0 || angles.y != 0 || angles.z != 0)) {
                        ox_QUAT q = QuatFromAngles(angles);
                        a->AddRotationKey(0)->SetQuaternion(&q);
                    }
                }
            }
        }
        // The initial matrix is saved after seeding and before linking; RestoreInitialPose uses it
        // later.
        a->SaveInitialMatrix();
        a->LinkTo(parent);
    }
    for (int i = 0; i < nodeAnimations_->Count(); ++i) {
        ox_NODE_ANIMATION* a = NodeAnimationAt(*nodeAnimations_, i);
        // The built flag makes later builds, such as the Build(0) from AnimateAddedNodes, link and
        // save only new node animations; clearing scratch returns the nodes' scratch words to 0.
        a->State() |= ox_NODE_ANIMATION::kStateBuilt;
        a->GetNode()->Scratch() = 0;
    }
    return 1;
}

void ox_ANIMATION::AnimateAddedNodes(const std::vector<ox_NODE*>& added) {
    // Before Prepare the build there reaches them as children like any other.
    if (!prepared_ || !childrenAnimated_)
        return;
    bool made = false;
    // In the order they were added, a part before any node added below it.
    for (ox_NODE* node : added) {
        ox_NODE* parent = node->Parent();
        // A node gets a node animation only when it has none and its parent node has one; the list
        // order lets a node added below another one pick up the animation just made for it.
        if (!parent || parent == node || FindNodeAnimation(node) || !FindNodeAnimation(parent))
            continue;
        if (ox_NODE_ANIMATION* a = GetNodeAnimation(node)) {
            a->State() |= ox_NODE_ANIMATION::kStateBase;
            made = true;
        }
    }
    // Links the new node animations to their parents' and takes their matrices as they stand.
    if (made)
        Build(0);
}

int ox_ANIMATION::HostCallback(ox_SCENE* scene, int query, intptr_t a, intptr_t b, float* out) {
    // Every query gives 0 when the scene has no animation.
    auto* animation = scene ? static_cast<ox_ANIMATION*>(scene->Animation()) : nullptr;
    if (!animation)
        return 0;
    switch (query) {
    case 1: return animation->callbackAnswer_;
    case 2: {
        // Only SetTime runs under the animation lock; the scene is told of the change flags after
        // the lock is released.
        OxAnimationLock(1);
        int change = animation->SetTime(out ? *out : animation->time_);
        OxAnimationLock(0);
        scene->NotifyChanged(change);
        return 1;
    }
    case 3:
        if (out)
            *out = animation->time_;
        return 1;
    case 4:
        if (out)
            *out = animation->length_;
        return 1;
    // Query 5 sets the rate from *out and answers 0, unlike the getters.
    case 5:
        if (out)
            animation->rate_ = *out;
        return 0;
    case 6:
        if (out)
            *out = animation->rate_;
        return 1;
    case 13: {
        ox_NODE_ANIMATION* na = animation->FindNodeAnimation(reinterpret_cast<ox_NODE*>(a));
        if (!na)
            return 0;
        na->Report(reinterpret_cast<ox_REPORT*>(b));
        return 1;
    }
    case 14: return animation->restPoseShown_;
    // A nonzero a restores the initial pose, otherwise time 0 is set; either way the scene is
    // invalidated and the rest-pose state returned.
    case 15:
        if (a)
            animation->RestoreInitialPose();
        else
            animation->SetTime(0);
        scene->Invalidate(10);
        return animation->restPoseShown_;
    // Query 17 destroys the node's node animation, which removes it from the list and index
    // through Forget; no command is broadcast.
    case 17:
        if (ox_NODE_ANIMATION* na = animation->FindNodeAnimation(reinterpret_cast<ox_NODE*>(a)))
            na->Destroy();
        return 0;
    case 20:
        if (out)
            *out = animation->start_;
        return 1;
    case 100: animation->Destroy(); return 0;
    default: return 0;
    }
}

// ---- ox_NODE_ANIMATION ----------------------------------------------------------------------------

ox_NODE_ANIMATION::ox_NODE_ANIMATION(ox_ANIMATION* owner, ox_NODE* node) : owner_(owner), node_(node) {
    initial_.SetIdentity();
    evaluated_.SetIdentity();
    base_.SetIdentity();
}

// Only owned data is freed here; unlinking from the tree happens in Destroy before the delete.
ox_NODE_ANIMATION::~ox_NODE_ANIMATION() {
    delete children_;
    delete post_;
    delete rest_;
    delete rotation_;
    delete scale_;
    delete position_;
    delete morph_;
}

void ox_NODE_ANIMATION::LinkTo(ox_NODE_ANIMATION* parent) {
    // Unlinking first means a node animation is never in two children lists at once. A null
    // parent, or a failed allocation or Add, leaves it top-level.
    Unlink();
    if (!parent)
        return;
    if (!parent->children_)
        parent->children_ = new (std::nothrow) ox_PTRLIST(0, 10);
    if (parent->children_ && parent->children_->Add(this) >= 0)
        parent_ = parent;
}

// Searched from the end: a family's children leave one by one from the last.
void ox_NODE_ANIMATION::Unlink() {
    if (parent_ && parent_->children_)
        if (int i = parent_->children_->LastIndexOf(this); i >= 0)
            parent_->children_->RemoveAt(i);
    // parent_ is cleared even when this animation was not found in the parent's list.
    parent_ = nullptr;
}

void ox_NODE_ANIMATION::DropLinks() {
    // Clears the links from this side only: children lose their parent pointer and the children
    // list is emptied, while the parent's own list is left as it is.
    parent_ = nullptr;
    for (int i = 0; children_ && i < children_->Count(); ++i)
        static_cast<ox_NODE_ANIMATION*>(children_->Get(i))->parent_ = nullptr;
    if (children_)
        children_->DeleteAll();
}

void ox_NODE_ANIMATION::SaveInitialMatrix() {
    if (node_)
        initial_ = node_->Matrix();
}

int ox_NODE_ANIMATION::Destroy() {
    Unlink();
    // Each child's Destroy unlinks it from this list, so the count drops until the loop ends; a
    // whole subtree goes.
    while (children_ && children_->Count() > 0)
        static_cast<ox_NODE_ANIMATION*>(children_->Get(children_->Count() - 1))->Destroy();
    if (owner_)
        owner_->Forget(this);
    delete this;
    return 1;
}

void ox_NODE_ANIMATION::Broadcast(int command) {
    ox_SCENE* scene = owner_ ? owner_->Scene() : nullptr;
    OxBroadcastCommand(command, reinterpret_cast<intptr_t>(scene), reinterpret_cast<intptr_t>(this));
}

ox_NODE_ANIMATION* ox_NODE_ANIMATION::SetPivot(const ox_VECTOR* pivot) {
    if (pivot)
        pivot_ = *pivot;
    return this;
}
int ox_NODE_ANIMATION::GetPivot(ox_VECTOR* out) {
    if (out)
        *out = pivot_;
    return 1;
}
int ox_NODE_ANIMATION::SetBaseMatrix(const ox_MATRIX* m) {
    // A null matrix clears the base matrix and its flag, so Evaluate falls back to the identity
    // for animations without keys.
    if (!m) {
        base_.SetIdentity();
        state_ &= ~kStateBase;
        return 1;
    }
    base_ = *m;
    state_ |= kStateBase;
    return 1;
}
int ox_NODE_ANIMATION::GetBaseMatrix(ox_MATRIX* out) {
    if (out)
        *out = (state_ & kStateBase) ? base_ : Identity();
    // The identity is written when no base matrix is set, but the return value tells the two cases
    // apart.
    return (state_ & kStateBase) ? 1 : 0;
}

ox_KEYLIST** ox_NODE_ANIMATION::TrackSlot(int type) {
    switch (type) {
    case kOxTrackPosition: return &position_;
    case kOxTrackRotation: return &rotation_;
    case kOxTrackScale: return &scale_;
    case kOxTrackMorph: return &morph_;
    default: return nullptr;
    }
}

ox_KEYLIST* ox_NODE_ANIMATION::Track(int type) const {
    switch (type) {
    case kOxTrackPosition: return position_;
    case kOxTrackRotation: return rotation_;
    case kOxTrackScale: return scale_;
    case kOxTrackMorph: return morph_;
    default: return nullptr;
    }
}

ox_KEY* ox_NODE_ANIMATION::AddKey(int type, float time) {
    // The kind table is indexed by the track type itself; entry 0 is unused.
    static const int32_t kKinds[5] = {0, kOxKeyPosition, kOxKeyRotation, kOxKeyScale, kOxKeyMorph};
    ox_KEYLIST** slot = TrackSlot(type);
    if (!slot)
        return nullptr;
    if (!*slot)
        *slot = new (std::nothrow) ox_KEYLIST(kKinds[type], this, nullptr);
    if (!*slot)
        return nullptr;
    (*slot)->DropSpline();
    return (*slot)->CreateKeyAt(time);
}

ox_ROTKEY* ox_NODE_ANIMATION::AddRotationKey(float time) { return static_cast<ox_ROTKEY*>(AddKey(kOxTrackRotation, time)); }
ox_VECKEY* ox_NODE_ANIMATION::AddPositionKey(float time) { return static_cast<ox_VECKEY*>(AddKey(kOxTrackPosition, time)); }
ox_VECKEY* ox_NODE_ANIMATION::AddScaleKey(float time) { return static_cast<ox_VECKEY*>(AddKey(kOxTrackScale, time)); }
ox_MORPHKEY* ox_NODE_ANIMATION::AddMorphKey(float time) { return static_cast<ox_MORPHKEY*>(AddKey(kOxTrackMorph, time)); }

int ox_NODE_ANIMATION::GetKeyCount(int type) {
    ox_KEYLIST* list = Track(type);
    return list ? list->Count() : 0;
}
ox_KEY* ox_NODE_ANIMATION::GetKey(int type, int index) {
    ox_KEYLIST* list = Track(type);
    return list && list->IsValidIndex(index) ? list->Key(index) : nullptr;
}
int ox_NODE_ANIMATION::DeleteKey(int type, int index) {
    ox_KEYLIST* list = Track(type);
    if (!list)
        return 0;
    list->DropSpline();
    list->DeleteAt(index);
    return 1;
}

static void ReportMatrix(ox_REPORT* report, const ox_MATRIX& m) {
    ox_VECTOR t, r, s;
    // Nothing is reported when the matrix cannot be decomposed.
    if (!m.Decompose(&t, &r, &s, nullptr, nullptr))
        return;
    report->AddLine(OxFormatText(oxscene::Text(75, u"Translation(%g,%g,%g)"), {t.x, t.y, t.z}).c_str());
    report->AddLine(OxFormatText(oxscene::Text(76, u"Rotation(%g,%g,%g)"), {r.x, r.y, r.z}).c_str());
    report->AddLine(OxFormatText(oxscene::Text(77, u"Scale(%g,%g,%g)"), {s.x, s.y, s.z}).c_str());
}

int ox_NODE_ANIMATION::Report(ox_REPORT* report) {
    if (!report)
        return 0;
    if (pivot_.x != 0 || pivot_.y != 0 || pivot_.z != 0)
        report->AddLine(OxFormatText(oxscene::Text(72, u"Pivot point(%g,%g,%g)"), {pivot_.x, pivot_.y, pivot_.z}).c_str());
    // An animation without keys and without a post matrix reports only its pivot.
    if (!HasKeys())
        return 1;
    report->AddLine(oxscene::Text(73, u"Animation:"));
    // Tracks are listed as scale, rotation, position, then morph; the post and rest matrices
    // follow.
    for (ox_KEYLIST* list : {scale_, rotation_, position_, morph_})
        if (list)
            list->Report(report);
    if (post_) {
        report->AddLine(oxscene::Text(74, u"Post Transform"));
        ReportMatrix(report, *post_);
    }
    if (rest_) {
        report->AddLine(oxscene::Text(2316, u"Rest matrix"));
        ReportMatrix(report, *rest_);
    }
    return 1;
}

ox_NODE* ox_NODE_ANIMATION::GetNode() { return node_; }
ox_NODE* ox_NODE_ANIMATION::SetNode(ox_NODE* node) {
    ox_NODE* before = std::exchange(node_, node);
    // The index is updated only for a listed animation whose node really changed. The previous
    // node is returned.
    if (owner_ && before != node && owner_->nodeAnimations_->IndexOf(this) >= 0) {
        owner_->IndexRemove(this, before);
        owner_->IndexAdd(this, node);
    }
    return before;
}
ox_NODE_ANIMATION* ox_NODE_ANIMATION::GetParent() { return parent_; }
ox_NODE_ANIMATION* ox_NODE_ANIMATION::SetFlags(int flags) {
    flags_ = flags;
    return this;
}
int ox_NODE_ANIMATION::GetFlags() { return flags_; }

// The first existing track at or after the type in the order position, rotation, scale, morph.
static ox_KEYLIST* FlagTrack(const ox_NODE_ANIMATION* a, int type) {
    // Falls through to the next existing track: SetTrackFlags on the position type of an animation
    // that has only a rotation track sets the rotation track's flags.
    if (type < kOxTrackPosition || type > kOxTrackMorph)
        return nullptr;
    for (int t = type; t <= kOxTrackMorph; ++t)
        if (ox_KEYLIST* list = a->Track(t))
            return list;
    return nullptr;
}
int ox_NODE_ANIMATION::SetTrackFlags(int type, int flags) {
    ox_KEYLIST* list = FlagTrack(this, type);
    if (!list)
        return 0;
    list->SetTrackFlags(flags);
    return 1;
}
int ox_NODE_ANIMATION::GetTrackFlags(int type) {
    ox_KEYLIST* list = FlagTrack(this, type);
    return list ? list->TrackFlags() : 0;
}

int ox_NODE_ANIMATION::HasKeys() {
    for (ox_KEYLIST* list : {position_, rotation_, scale_, morph_})
        if (list && list->Count() > 0)
            return 1;
    // A post matrix alone counts as keys, so Evaluate then builds from the pivot and post matrix
    // instead of the base matrix.
    return post_ ? 1 : 0;
}

int ox_NODE_ANIMATION::Evaluate(float time, ox_MATRIX* out, ox_MATRIX* childOut) {
    ox_MATRIX local, localChild;
    // Either output may be null; results then go to local scratch matrices.
    ox_MATRIX& m = out ? *out : local;
    ox_MATRIX& c = childOut ? *childOut : localChild;
    if (HasKeys()) {
        m.SetIdentity();
        c.SetIdentity();
        // Evaluation starts at the negated pivot; the child matrix starts there only with
        // kFlagPivotToChildren. The scale, rotation and position tracks then add onto both, and
        // the post matrix ends both.
        const ox_VECTOR minusPivot = {-pivot_.x, -pivot_.y, -pivot_.z};
        m.Translate(minusPivot);
        if (flags_ & kFlagPivotToChildren)
            c.Translate(minusPivot);
        for (ox_KEYLIST* list : {scale_, rotation_, position_})
            if (list)
                list->Evaluate(&m, &c, time);
        if (post_) {
            m.PostMultiply(*post_);
            c.PostMultiply(*post_);
        }
        return 1;
    }
    // Without keys, both outputs are the base matrix when set, else the identity.
    m = (state_ & kStateBase) ? base_ : Identity();
    c = m;
    return 1;
}

int ox_NODE_ANIMATION::SetPostMatrix(const ox_MATRIX* m) {
    // Null or an identity removes the post matrix, so it no longer counts for HasKeys; 0 means
    // allocation failed.
    if (!m || m->IsIdentity()) {
        delete post_;
        post_ = nullptr;
        return 1;
    }
    if (!post_)
        post_ = new (std::nothrow) ox_MATRIX;
    if (!post_)
        return 0;
    *post_ = *m;
    return 1;
}
int ox_NODE_ANIMATION::GetPostMatrix(ox_MATRIX* out) {
    if (!post_)
        return 0;
    if (out)
        *out = *post_;
    return 1;
}
int ox_NODE_ANIMATION::SetRestMatrix(const ox_MATRIX* m) {
    // Unlike the post matrix, an identity rest matrix is kept.
    if (!m) {
        delete rest_;
        rest_ = nullptr;
        return 1;
    }
    if (!rest_)
        rest_ = new (std::nothrow) ox_MATRIX;
    if (!rest_)
        return 0;
    *rest_ = *m;
    return 1;
}
int ox_NODE_ANIMATION::GetRestMatrix(ox_MATRIX* out) {
    if (out)
        *out = rest_ ? *rest_ : Identity();
    return rest_ ? 1 : 0;
}

int ox_NODE_ANIMATION::EvaluateWorld(float time, ox_MATRIX* out) {
    ox_MATRIX m;
    Evaluate(time, &m, nullptr);
    // Multiplies in each ancestor's child matrix, nearest first, as ApplyPass does, but without
    // its no-translation handling.
    for (ox_NODE_ANIMATION* p = parent_; p; p = p->parent_) {
        ox_MATRIX unused, child;
        p->Evaluate(time, &unused, &child);
        m.PostMultiply(child);
    }
    if (out)
        *out = m;
    return 1;
}

int ox_NODE_ANIMATION::EvaluateTrack(int type, float time, ox_VECTOR* out) {
    if (type < kOxTrackPosition || type > kOxTrackScale)
        return 0;
    // A missing track gives the default: zero for position and rotation, ones for scale. Rotation
    // comes back as Decompose angles, and the result is 1 even without a track.
    ox_VECTOR v = type == kOxTrackScale ? ox_VECTOR{1, 1, 1} : ox_VECTOR{0, 0, 0};
    if (ox_KEYLIST* list = Track(type)) {
        ox_MATRIX m = Identity();
        list->Evaluate(&m, nullptr, time);
        switch (type) {
        case kOxTrackPosition: m.GetTranslation(&v); break;
        case kOxTrackRotation: (void)m.Decompose(nullptr, &v, nullptr, nullptr, nullptr); break;
        default: (void)m.Decompose(nullptr, nullptr, &v, nullptr, nullptr); break;
        }
    }
    if (out)
        *out = v;
    return 1;
}

int ox_NODE_ANIMATION::DropSplines() {
    for (ox_KEYLIST* list : {position_, rotation_, scale_, morph_})
        if (list)
            list->DropSpline();
    return 1;
}

int ox_NODE_ANIMATION::FlipAxes() {
    // Swaps y and z in the pivot, the base matrix (when set), the rest matrix and every position
    // and scale key.
    std::swap(pivot_.y, pivot_.z);
    if (state_ & kStateBase)
        SwapMatrixYZ(&base_);
    if (rest_)
        SwapMatrixYZ(rest_);
    for (ox_KEYLIST* list : {position_, scale_}) {
        for (int i = 0; list && i < list->Count(); ++i) {
            auto* k = static_cast<ox_VECKEY*>(list->Key(i));
            std::swap(k->value.y, k->value.z);
        }
        if (list)
            list->DropSpline();
    }
    for (int i = 0; rotation_ && i < rotation_->Count(); ++i) {
        auto* k = static_cast<ox_ROTKEY*>(rotation_->Key(i));
        // Quaternion keys become their inverse rotation; XYZ Euler keys swap y and z. Order 18
        // keys are negated and reordered, and switch to order 33 unless the node has the axis-flip
        // flag.
        if (k->mode == ox_ROTKEY::kQuaternion) {
            // The inverse rotation: the matrix of the quaternion transposed, back to a quaternion.
            ox_MATRIX m, t;
            m.FromQuat(k->quat);
            m.Transpose(&t);
            k->quat.FromMatrix(t);
        } else if (k->mode == ox_ROTKEY::kEuler && k->order == kOxEulerXYZ) {
            std::swap(k->euler.y, k->euler.z);
        } else if (k->mode == ox_ROTKEY::kEuler && k->order == 18) {
            k->euler = {-k->euler.x, -k->euler.z, -k->euler.y};
            if (!node_ || !(node_->Flags() & kOxNodeAxisFlip))
                k->order = 33;
        }
    }
    if (rotation_)
        rotation_->DropSpline();
    return 1;
}

int ox_NODE_ANIMATION::ApplyTransform(const ox_TRANSFORMREQUEST* request) {
    if (!request || !request->transform)
        return 0;
    const ox_TRANSFORMKEYS& t = *request->transform;
    const float time = request->time;
    ox_SCENE* scene = owner_ ? owner_->Scene() : nullptr;
    // Each part acts only when it is not neutral: a non-zero translation, a scale other than 1, or
    // a rotation angle above 1e-10.
    if (t.translation.Length() > 0) {
        // Without a track, one key at the request time takes the value. With allKeys every key is
        // offset. Otherwise the key near the time is adjusted; a newly made key starts from the
        // track's current value at that time.
        if (!position_) {
            AddPositionKey(time)->SetValue(&t.translation);
        } else if (request->allKeys) {
            for (int i = 0; i < position_->Count(); ++i) {
                auto* k = static_cast<ox_VECKEY*>(position_->Key(i));
                k->value = {k->value.x + t.translation.x, k->value.y + t.translation.y, k->value.z + t.translation.z};
            }
        } else {
            ox_VECTOR now = {0, 0, 0};
            EvaluateTrack(kOxTrackPosition, time, &now);
            int created = 0;
            auto* k = static_cast<ox_VECKEY*>(position_->FindOrCreateKeyNear(time, scene, &created));
            if (k) {
                ox_VECTOR base = created ? now : k->value;
                k->value = {base.x + t.translation.x, base.y + t.translation.y, base.z + t.translation.z};
            }
        }
        if (position_)
            position_->DropSpline();
    }
    // Scale works like translation, but multiplies per axis instead of adding.
    if (t.scale.x != 1 || t.scale.y != 1 || t.scale.z != 1) {
        if (!scale_) {
            AddScaleKey(time)->SetValue(&t.scale);
        } else if (request->allKeys) {
            for (int i = 0; i < scale_->Count(); ++i) {
                auto* k = static_cast<ox_VECKEY*>(scale_->Key(i));
                k->value = {k->value.x * t.scale.x, k->value.y * t.scale.y, k->value.z * t.scale.z};
            }
        } else {
            ox_VECTOR now = {1, 1, 1};
            EvaluateTrack(kOxTrackScale, time, &now);
            int created = 0;
            auto* k = static_cast<ox_VECKEY*>(scale_->FindOrCreateKeyNear(time, scene, &created));
            if (k) {
                ox_VECTOR base = created ? now : k->value;
                k->value = {base.x * t.scale.x, base.y * t.scale.y, base.z * t.scale.z};
            }
        }
        if (scale_)
            scale_->DropSpline();
    }
    ox_AXISANGLE turn;
    turn.FromQuat(t.rotation);
    if (std::fabs(turn.angle) > 1e-10f) {
        ox_MATRIX given;
        given.FromQuat(t.rotation);
        if (!rotation_ || rotation_->Count() == 0) {
            AddRotationKey(time)->SetQuaternion(&t.rotation);
        } else {
            auto* first = static_cast<ox_ROTKEY*>(rotation_->Key(0));
            // Keys are combined only when the first key is a quaternion: every key with allKeys,
            // else the key near the time. A first axis-angle key changes only with allKeys, and
            // only that first key; other modes are left as they are.
            if (first->mode == ox_ROTKEY::kQuaternion) {
                if (request->allKeys) {
                    for (int i = 0; i < rotation_->Count(); ++i) {
                        auto* k = static_cast<ox_ROTKEY*>(rotation_->Key(i));
                        ox_MATRIX keyMatrix, product;
                        keyMatrix.FromQuat(k->quat);
                        ox_MATRIX::Multiply(&product, given, keyMatrix);
                        k->quat.FromMatrix(product);
                    }
                } else {
                    ox_MATRIX now = Identity(), product;
                    rotation_->Evaluate(&now, nullptr, time);
                    int created = 0;
                    auto* k = static_cast<ox_ROTKEY*>(rotation_->FindOrCreateKeyNear(time, scene, &created));
                    if (k) {
                        ox_MATRIX::Multiply(&product, given, now);
                        k->quat.FromMatrix(product);
                        if (created)
                            k->mode = ox_ROTKEY::kQuaternion;
                    }
                }
            } else if (first->mode == ox_ROTKEY::kAxisAngle && request->allKeys) {
                ox_MATRIX keyMatrix = OxAxisKeyMatrix(first->axis, first->axis.angle), product;
                ox_MATRIX::Multiply(&product, keyMatrix, given);
                ox_AXISANGLE combined;
                combined.FromMatrix(product);
                // Keys turn about their negated axis.
                combined.x = -combined.x;
                combined.y = -combined.y;
                combined.z = -combined.z;
                first->SetAxisAngle(&combined);
            }
        }
        if (rotation_)
            rotation_->DropSpline();
    }
    // Command 263 is broadcast even when no part of the transform changed a key.
    Broadcast(263);
    return 1;
}

// ---- The track record -------------------------------------------------------------------------------

namespace {
// Record sizes: vector keys are 4 for the time, 20 for five params and 12 for the value, 36 bytes.
// Rotation keys are 24 for the header, 4 for the mode, 44 for eleven floats and 4 for the order,
// 76 bytes.
constexpr int kVecRecord = 36;
constexpr int kRotRecord = 76;
}  // namespace

static void PutHeader(uint8_t* p, const ox_KEY& k) {
    PutFloat(p, k.time);
    for (int i = 0; i < 5; ++i)
        PutFloat(p + 4 + 4 * i, k.params[i]);
}

int ox_NODE_ANIMATION::Save(ox_IOSTREAM* stream) {
    if (!stream)
        return 0;
    // Counts are written in rotation, scale, position order. The bodies follow in position, scale,
    // rotation order, each with a flags word before its keys; an empty track writes neither. Morph
    // keys, pivot and matrices are not saved.
    const int r = GetKeyCount(kOxTrackRotation), s = GetKeyCount(kOxTrackScale), p = GetKeyCount(kOxTrackPosition);
    stream->WriteInt32(r);
    stream->WriteInt32(s);
    stream->WriteInt32(p);
    for (ox_KEYLIST* list : {position_, scale_}) {
        if (!list || list->Count() == 0)
            continue;
        stream->WriteInt32(list->TrackFlags());
        for (int i = 0; i < list->Count(); ++i) {
            auto* k = static_cast<ox_VECKEY*>(list->Key(i));
            uint8_t record[kVecRecord];
            PutHeader(record, *k);
            PutFloat(record + 24, k->value.x);
            PutFloat(record + 28, k->value.y);
            PutFloat(record + 32, k->value.z);
            stream->Write(record, kVecRecord);
        }
    }
    if (r > 0) {
        stream->WriteInt32(rotation_->TrackFlags());
        for (int i = 0; i < r; ++i) {
            auto* k = static_cast<ox_ROTKEY*>(rotation_->Key(i));
            uint8_t record[kRotRecord];
            PutHeader(record, *k);
            PutInt(record + 24, k->mode);
            const float fields[11] = {k->quat.x,  k->quat.y,  k->quat.z,     k->quat.w,  k->axis.x, k->axis.y,
                                      k->axis.z,  k->axis.angle, k->euler.x, k->euler.y, k->euler.z};
            for (int f = 0; f < 11; ++f)
                PutFloat(record + 28 + 4 * f, fields[f]);
            PutInt(record + 72, k->order);
            stream->Write(record, kRotRecord);
        }
    }
    return stream->GetError() == 0;
}

int ox_NODE_ANIMATION::Load(ox_IOSTREAM* stream) {
    if (!stream)
        return 0;
    // Nothing is read unless the 12 count bytes remain; negative counts are refused.
    const int64_t left = static_cast<int64_t>(stream->GetSize()) - stream->Tell();
    if (left < 12)
        return 0;
    uint8_t counts[12];
    if (stream->Read(counts, 12) != 12)
        return 0;
    const int32_t r = GetInt(counts), s = GetInt(counts + 4), p = GetInt(counts + 8);
    if (r < 0 || s < 0 || p < 0)
        return 0;
    auto part = [](int32_t n, int size) -> int64_t { return n > 0 ? 4 + static_cast<int64_t>(n) * size : 0; };
    // Sizes are summed in 64 bits, so even the largest counts cannot overflow before the body is
    // compared with what is left. Example: p = 2, s = 0, r = 1 gives 76 + 0 + 80 = 156 bytes.
    const int64_t body = part(p, kVecRecord) + part(s, kVecRecord) + part(r, kRotRecord);
    if (body > left - 12)
        return 0;
    // The whole record is read and checked before the present tracks are touched.
    std::vector<uint8_t> bytes(static_cast<size_t>(body));
    if (body > 0 && stream->Read(bytes.data(), static_cast<int>(body)) != body)
        return 0;
    // Only after the whole body has been read are the position, scale and rotation tracks
    // replaced; the morph track stays.
    delete position_;
    delete scale_;
    delete rotation_;
    position_ = scale_ = rotation_ = nullptr;
    const uint8_t* at = bytes.data();
    auto readHeader = [](ox_KEY* k, const uint8_t* rec) {
        for (int i = 0; i < 5; ++i)
            k->params[i] = GetFloat(rec + 4 + 4 * i);
    };
    for (int type : {int(kOxTrackPosition), int(kOxTrackScale)}) {
        const int32_t n = type == kOxTrackPosition ? p : s;
        if (n <= 0)
            continue;
        const int32_t flags = GetInt(at);
        at += 4;
        for (int i = 0; i < n; ++i, at += kVecRecord) {
            // The key time at offset 0 places the key; readHeader then fills only the params. A
            // key that cannot be made is skipped, but the read position still moves past its
            // record.
            auto* k = static_cast<ox_VECKEY*>(AddKey(type, GetFloat(at)));
            if (!k)
                continue;
            readHeader(k, at);
            k->value = {GetFloat(at + 24), GetFloat(at + 28), GetFloat(at + 32)};
        }
        if (ox_KEYLIST* list = Track(type))
            list->SetTrackFlags(flags);
    }
    if (r > 0) {
        const int32_t flags = GetInt(at);
        at += 4;
        for (int i = 0; i < r; ++i, at += kRotRecord) {
            ox_ROTKEY* k = AddRotationKey(GetFloat(at));
            if (!k)
                continue;
            readHeader(k, at);
            k->mode = GetInt(at + 24);
            float f[11];
            for (int j = 0; j < 11; ++j)
                f[j] = GetFloat(at + 28 + 4 * j);
            k->quat = {f[0], f[1], f[2], f[3]};
            k->axis = {f[4], f[5], f[6], f[7]};
            k->euler = {f[8], f[9], f[10]};
            k->order = GetInt(at + 72);
        }
        if (rotation_)
            rotation_->SetTrackFlags(flags);
    }
    Broadcast(263);
    return 1;
}
