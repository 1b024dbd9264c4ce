// A scene's animation: one node animation per animated node (its key tracks evaluated into a
// matrix and composed down the node hierarchy) and value tracks that drive object properties. The
// animation answers the scene's host-callback queries about time and rate. Plug-ins get it from
// ox_SCENE::GetAnimation and use the virtual operations; the engine's lists behind it are
// reached through pointers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ox_keys.h"
#include "ox_math.h"
#include "ox_object.h"

class ox_IOSTREAM;
class ox_NODE;
class ox_SCENE;
class ox_PTRLIST;

/// Track types of the node-animation operations (the key-list kinds number differently).
enum OxTrackType : int32_t {
    kOxTrackPosition = 1,
    kOxTrackRotation = 2,
    kOxTrackScale = 3,
    kOxTrackMorph = 4,
};

/// The user transformation of ApplyTransform.
struct ox_TRANSFORMKEYS {
    ox_VECTOR translation;
    ox_QUAT rotation;  // byte 12
    float reserved[4];
    ox_VECTOR scale;   // byte 44
};
static_assert(offsetof(ox_TRANSFORMKEYS, rotation) == 12 && offsetof(ox_TRANSFORMKEYS, scale) == 44);

class ox_NODE_ANIMATION;
struct ox_TRANSFORMREQUEST {
    ox_NODE_ANIMATION* animation;
    float time;
    const ox_TRANSFORMKEYS* transform;
    int32_t allKeys;
};

class ox_ANIMATION final : public ox_OBJECT {
public:
    /// Makes the animation of a scene and stores it there; null without memory.
    static ox_ANIMATION* Create(ox_SCENE* scene);

    /// 1. Clears the scene's animation and host callback, deletes every node animation and value
    /// track, frees the animation.
    int Destroy() override;
    int CanDestroy() override { return 1; }
    /// 5. The node's node animation, made and appended when it has none.
    virtual ox_NODE_ANIMATION* GetNodeAnimation(ox_NODE* node);
    virtual ox_NODE_ANIMATION* GetNodeAnimationAt(int index);
    virtual int GetNodeAnimationCount();
    virtual float GetTime();
    /// 9. Evaluates at the time; the change flags (0 before Prepare).
    virtual int SetTime(float time);
    virtual int SetLength(float length);
    /// 11. Puts every node back to its loaded matrix; 1.
    virtual int RestoreInitialPose();
    /// 12. Installs the host callback, builds, clamps the current time into the range.
    virtual int Prepare(int flags);
    virtual float GetLength();
    virtual int IsSinglePoseMoved();
    virtual ox_NODE_ANIMATION* FindNodeAnimation(ox_NODE* node);
    /// 16. 1 when the node or a descendant has a node animation.
    virtual int IsNodeAnimated(ox_NODE* node);
    /// 17. The first and last key time of every track; 0 (outputs untouched) without keys.
    virtual int GetTimeRange(float* first, float* last);
    virtual int SetRate(float rate);
    virtual float GetRate();
    /// 20. The value track of (object, property), made when absent; null for a property that is no
    /// number (ox_KEYTRACK::IsValueProperty).
    virtual ox_KEYTRACK* GetValueTrack(ox_NAMED* object, int propertyId);
    virtual ox_KEYTRACK* GetValueTrackAt(int index);
    virtual int GetValueTrackCount();
    virtual int SetStart(float time);
    virtual float GetStart();
    virtual ox_KEYTRACK* FindValueTrack(ox_NAMED* object, int propertyId);
    /// 26. Every node to its rest pose at the time; 1.
    virtual int ApplyRestPose(float time);
    /// 27. Removes, unlinks, announces (event 265) and deletes it; 0 when it is not listed.
    virtual int DeleteNodeAnimation(ox_NODE_ANIMATION* animation);

    /// Build flags: 1 animate the children of animated nodes, 2 take the range from the keys,
    /// 4 seed keys from the node matrices, 8 seed every track.
    int Build(int flags);
    /// Engine side, from a commit of a prepared animation: nodes the commit added (the parts of a
    /// split subdivision surface) below a node with a node animation get node animations of their
    /// own and are linked, as Build's flag 1 gives the children of animated nodes; only when the
    /// animation was built with flag 1.
    void AnimateAddedNodes(const std::vector<ox_NODE*>& added);
    /// The scene's host callback while the animation is prepared.
    static int HostCallback(ox_SCENE* scene, int query, intptr_t a, intptr_t b, float* out);

    [[nodiscard]] ox_SCENE* Scene() const { return scene_; }
    [[nodiscard]] bool RestPoseShown() const { return restPoseShown_ != 0; }
    [[nodiscard]] bool Prepared() const { return prepared_ != 0; }
    /// Engine side: a node animation or value track leaves the lists (on its own Destroy).
    void Forget(ox_NODE_ANIMATION* animation);
    void Forget(ox_KEYTRACK* track);
    /// A node leaves the scene: the node animations that name it are deleted (as DeleteNodeAnimation
    /// deletes each) and so are the value tracks of its properties.
    void ForgetNode(ox_NODE* node);
    /// ForgetNode of every node (or other object) doomed answers true for, in one pass over each
    /// list: event 265 for each node animation that goes, in the list's order.
    void ForgetNodes(const std::function<bool(const void*)>& doomed);
    /// The frame range the scene's file names for itself (seconds), kept until the played range
    /// is set (SetStart, SetLength, a build taking the range from the keys): KeepRange stores it
    /// (0, nothing stored, unless both ends are finite), DropKeptRange forgets it, KeptRange
    /// answers whether one is kept, with its ends.
    int KeepRange(float first, float last);
    void DropKeptRange() { kept_ = 0; }
    bool KeptRange(float* first, float* last) const;

private:
    explicit ox_ANIMATION(ox_SCENE* scene) : scene_(scene) {}
    ~ox_ANIMATION();
    void ApplyPass(ox_NODE_ANIMATION* top, float time, bool rest);
    // The node -> first node animation index behind FindNodeAnimation, kept in step with the list.
    struct NodeIndex;
    void IndexAdd(ox_NODE_ANIMATION* a, ox_NODE* node);
    void IndexRemove(ox_NODE_ANIMATION* a, ox_NODE* node);
    /// Frees node animations already out of the list: each leaves its parent (a parent that stays
    /// has its children filtered once, however many go), its children are left without a parent,
    /// and with tell event 265 goes out for each first. Time in proportion to what they touch.
    void DeleteUnlisted(const std::vector<ox_NODE_ANIMATION*>& going, bool tell);
    friend class ox_NODE_ANIMATION;

    ox_SCENE* scene_ = nullptr;
    int32_t callbackAnswer_ = 78;
    float start_ = 0;
    float length_ = 0;
    float time_ = 0;
    ox_PTRLIST* nodeAnimations_ = nullptr;  // made with the animation
    ox_PTRLIST* valueTracks_ = nullptr;
    NodeIndex* nodeIndex_ = nullptr;        // made with the animation
    uint8_t restPoseShown_ = 0;
    uint8_t prepared_ = 0;
    uint8_t childrenAnimated_ = 0;  // a build ran with flag 1
    float rate_ = 20.0f;
    uint8_t kept_ = 0;  // keptFirst_ and keptLast_ hold the file's own range
    float keptFirst_ = 0;
    float keptLast_ = 0;
};

class ox_NODE_ANIMATION final : public ox_OBJECT {
public:
    enum : int32_t {
        kStateBase = 0x1,
        kStateEvaluated = 0x2,
        kStateBuilt = 0x4,
        kStateMorphed = 0x10,
    };
    enum : int32_t { kFlagPivotToChildren = 0x10 };

    ox_NODE_ANIMATION(ox_ANIMATION* owner, ox_NODE* node);

    /// 1. Unlinks itself, destroys its children (the whole subtree), leaves the list, frees itself.
    int Destroy() override;
    int CanDestroy() override { return 1; }
    virtual ox_NODE_ANIMATION* SetPivot(const ox_VECTOR* pivot);
    virtual int GetPivot(ox_VECTOR* out);
    virtual int SetBaseMatrix(const ox_MATRIX* m);
    /// 8. The base matrix or identity; the result says whether one is set.
    virtual int GetBaseMatrix(ox_MATRIX* out);
    virtual ox_ROTKEY* AddRotationKey(float time);
    virtual ox_VECKEY* AddPositionKey(float time);
    virtual ox_VECKEY* AddScaleKey(float time);
    virtual ox_MORPHKEY* AddMorphKey(float time);
    virtual int GetKeyCount(int type);
    virtual ox_KEY* GetKey(int type, int index);
    virtual int DeleteKey(int type, int index);
    virtual int Report(ox_REPORT* report);
    virtual ox_NODE* GetNode();
    /// 18. Applies a user transformation to the keys; announces event 263.
    virtual int ApplyTransform(const ox_TRANSFORMREQUEST* request);
    virtual int SetTrackFlags(int type, int flags);
    virtual int GetTrackFlags(int type);
    /// 21. 1 when a track has a key or a post matrix is set.
    virtual int HasKeys();
    virtual ox_NODE_ANIMATION* GetParent();
    /// 23. The matrix at a time and the one handed to the children; either may be null. 1.
    virtual int Evaluate(float time, ox_MATRIX* out, ox_MATRIX* childOut);
    virtual int SetPostMatrix(const ox_MATRIX* m);
    virtual int GetPostMatrix(ox_MATRIX* out);
    virtual ox_NODE_ANIMATION* SetFlags(int flags);
    virtual int GetFlags();
    /// 28. Swaps the y and z axes of the animation data.
    virtual int FlipAxes();
    virtual int SetRestMatrix(const ox_MATRIX* m);
    virtual int GetRestMatrix(ox_MATRIX* out);
    /// 31. Returns the previous node.
    virtual ox_NODE* SetNode(ox_NODE* node);
    /// 32. Evaluate, then each ancestor's child matrix, parent first. 1.
    virtual int EvaluateWorld(float time, ox_MATRIX* out);
    /// 33. One track alone from identity: translation, rotation angles or scale; 0 for other types.
    virtual int EvaluateTrack(int type, float time, ox_VECTOR* out);
    /// 34, 35. The track record on a stream (little-endian). Load refuses a record that does not
    /// fit the bytes left, leaving the tracks as they were.
    virtual int Save(ox_IOSTREAM* stream);
    virtual int Load(ox_IOSTREAM* stream);
    virtual int DropSplines();

    // Engine side.
    [[nodiscard]] ox_KEYLIST* Track(int type) const;
    [[nodiscard]] ox_ANIMATION* Owner() const { return owner_; }
    [[nodiscard]] ox_PTRLIST* Children() const { return children_; }
    [[nodiscard]] const ox_MATRIX& InitialMatrix() const { return initial_; }
    [[nodiscard]] const ox_MATRIX& EvaluatedMatrix() const { return evaluated_; }
    [[nodiscard]] int32_t& State() { return state_; }
    /// Links under a parent (null: top level).
    void LinkTo(ox_NODE_ANIMATION* parent);
    void Unlink();
    void SaveInitialMatrix();
    void SetEvaluated(const ox_MATRIX& m) { evaluated_ = m; }
    void PostMultiplyEvaluated(const ox_MATRIX& m) { evaluated_.PostMultiply(m); }
    void ForgetOwner() { owner_ = nullptr; }
    /// Forgets the parent (without leaving its list of children) and the children (each forgets
    /// this parent too): for node animations that go together.
    void DropLinks();

private:
    ~ox_NODE_ANIMATION();
    ox_KEYLIST** TrackSlot(int type);
    ox_KEY* AddKey(int type, float time);
    void Broadcast(int command);

    ox_ANIMATION* owner_ = nullptr;
    int32_t flags_ = 0;
    ox_NODE_ANIMATION* parent_ = nullptr;
    ox_PTRLIST* children_ = nullptr;
    ox_MATRIX initial_;
    ox_MATRIX evaluated_;
    ox_MATRIX* post_ = nullptr;
    ox_MATRIX* rest_ = nullptr;
    ox_MATRIX base_;
    int32_t state_ = 0;
    ox_VECTOR pivot_ = {0, 0, 0};
    ox_NODE* node_ = nullptr;
    ox_KEYLIST* rotation_ = nullptr;
    ox_KEYLIST* scale_ = nullptr;
    ox_KEYLIST* position_ = nullptr;
    ox_KEYLIST* morph_ = nullptr;
};
