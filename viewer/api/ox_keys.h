// Animation keys, the value tracks that drive a numbered property of an object, and the spline
// object a plug-in lends under the name "TCB". Plug-ins reach keys through the operations of the
// node animations and tracks that hold them (ox_animation.h) and fill them through their own
// operations and fields; the sorted key lists behind the tracks are the engine's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ox_math.h"
#include "ox_object.h"
#include "windows.h"  // GetObject is a text macro there; take it the same way everywhere

class ox_ANIMATION;
class ox_NODE_ANIMATION;
class ox_KEYTRACK;
class ox_KEYLIST;
class ox_MESH;
class ox_SCENE;

/// Where Report writes its lines (a node's information page, a plug-in's text collector).
class ox_REPORT {
public:
    /// Appends one line; 1 when taken.
    virtual int AddLine(const char16_t* line) = 0;

protected:
    ~ox_REPORT() = default;
};

/// The kinds of key lists.
enum OxKeyKind : int32_t {
    kOxKeyPosition = 0,
    kOxKeyRotation = 1,
    kOxKeyScale = 2,
    kOxKeyMorph = 3,
    kOxKeyValue = 4,
};

/// Track flags of a key list.
enum : int32_t {
    kOxTrackRepeatBefore = 0x1,
    kOxTrackRepeatAfter = 0x10,
    kOxTrackNoTranslationX = 0x100,  // position tracks: children keep their own translation
    kOxTrackNoTranslationY = 0x200,
    kOxTrackNoTranslationZ = 0x400,
    kOxTrackNoTranslation = 0x700,
    kOxTrackMultiMorph = 0x100,  // morph tracks: blend every target; CreateKeyAt always adds
    kOxTrackSpline = 0x20000,
};

/// The spline object a plug-in supplies as the extension "TCB": fed every key once, then asked
/// for the value at a time.
class ox_SPLINE : public ox_OBJECT {
public:
    /// 5. One key in time order: its time, value and first three key parameters.
    virtual int AddKey(float time, const ox_VECTOR* value, float p0, float p1, float p2) = 0;
    /// 6. The value at a time.
    virtual int Evaluate(float time, ox_VECTOR* out) = 0;

protected:
    ox_SPLINE() = default;
    ~ox_SPLINE() = default;
};

/// What every key starts with. A new key has every field zero except its time.
class ox_KEY {
public:
    float time = 0;
    // (tension, continuity, bias), the order the "TCB" spline reads them in, then two more; all
    // five are saved. Readers and writers of other orders convert.
    float params[5] = {};
    int32_t reserved[2] = {};

protected:
    ox_KEY() = default;
    ~ox_KEY() = default;
};

/// Position and scale keys.
class ox_VECKEY final : public ox_KEY {
public:
    virtual int Report(ox_REPORT* report);
    virtual int SetValue(const ox_VECTOR* v);
    virtual int GetValue(ox_VECTOR* out);

    ox_VECTOR value = {0, 0, 0};
    int32_t kind = kOxKeyPosition;  // position or scale, for the report line
};
using ox_POSKEY = ox_VECKEY;
using ox_SCALEKEY = ox_VECKEY;

/// Axis-order code of Euler keys: three 2-bit axis codes from the low bits up, 0 X, 1 Y, 2 Z, 3 none.
constexpr int32_t kOxEulerXYZ = 36;

class ox_ROTKEY final : public ox_KEY {
public:
    enum Mode : int32_t { kAxisAngle = 0, kQuaternion = 1, kEuler = 2 };

    virtual int Report(ox_REPORT* report);
    virtual int SetAxisAngle(const ox_AXISANGLE* aa);
    virtual int GetAxisAngle(ox_AXISANGLE* out);
    virtual int SetQuaternion(const ox_QUAT* q);
    virtual int GetQuaternion(ox_QUAT* out);
    virtual int SetEuler(const ox_VECTOR* angles);
    virtual int SetEulerOrdered(const ox_VECTOR* angles, int order);
    /// 1 with the angles and order for an Euler key; else 0 and nothing written.
    virtual int GetEuler(ox_VECTOR* angles, int* order);
    virtual int GetMode();

    int32_t mode = kAxisAngle;
    ox_QUAT quat = {0, 0, 1, 0};
    ox_AXISANGLE axis = {0, 0, 1, 0};
    ox_VECTOR euler = {0, 0, 0};
    int32_t order = 0;
};

class ox_MORPHKEY final : public ox_KEY {
public:
    virtual int Report(ox_REPORT* report);
    /// Frees any vertex copy and stores the target; with copy set and a mesh that has vertices
    /// the vertices are copied into the key and 1 is returned, else 0.
    virtual int SetTarget(ox_MESH* mesh, int copy);
    virtual ox_MESH* GetTarget();
    /// Frees any copy, clears the target and copies count points.
    virtual int SetVertices(const ox_VECTOR* points, int count);
    /// The copy, else the target's vertex array, else null (count 0).
    virtual const ox_VECTOR* GetVertices(int* count);
    virtual int SetAmount(float amount);
    virtual float GetAmount();

    ~ox_MORPHKEY() { delete[] copy; }

    ox_MESH* target = nullptr;
    ox_VECTOR* copy = nullptr;
    int32_t copyCount = 0;
    float amount = 1.0f;
};

/// How near 1 the weights of a blend must add up for it to be an affine one (below).
constexpr float kOxUnitBlendTolerance = 1e-4f;

/// The points a morph track of kOxTrackMultiMorph gives at a time: the engine plays such a track by
/// this formula, and a writer that turns the track into plain shapes takes them from it. Each
/// target of the keys (as GetTarget names it; keys with copies of their own count as one target)
/// weighs in with its amount, interpolated linearly between the target's keys around the time and
/// held beyond them, times the points of the key at or before the time.
///  - Where the weights of the targets that weigh in add up to 1 (within kOxUnitBlendTolerance), as
///    the pairs of a base and a target with amounts 1 - v and v do, every weight counts, negative
///    ones too: an amount below 0 or above 1 carries the shape on past the base or the target.
///  - Otherwise a target whose weight there and its next key's amount add up to 0 or less is
///    passed over, and the sum is divided by the sum of the weights unless that is 0 or 1 (weights
///    that cancel out would fill the points with NaN).
/// A target whose points are not count long is passed over either way.
///
/// The keys are grouped by target once (in time proportional to their number); each blend then
/// costs a search per target, however many keys the track holds, so a writer that asks at every
/// time of a long track does work in proportion to the keys and the times, not their product.
class OxMultiMorphTargets {
public:
    /// Groups keyCount keys, keyAt(i) answering key i (ox_MORPHKEY*) in time order. The keys must
    /// outlive the object and keep their times and targets.
    template <typename KeyAt>
    OxMultiMorphTargets(int keyCount, KeyAt keyAt);

    /// The blend at a time into out[0, count), each key weighing in with the points
    /// pointsOf(key, &n) answers (n of them, null for none). 1 with out set; 0, out left as it
    /// was, when no target weighs in. out is summed into as the targets are read, so it must not
    /// hold the points of one of them.
    template <typename PointsOf>
    int Blend(float time, ox_VECTOR* out, int count, PointsOf pointsOf) const;
    /// The same with every key's own points (ox_MORPHKEY::GetVertices).
    int Blend(float time, ox_VECTOR* out, int count) const {
        return Blend(time, out, count, [](ox_MORPHKEY* key, int* n) { return key->GetVertices(n); });
    }

private:
    struct Group {
        ox_MESH* target;
        std::vector<ox_MORPHKEY*> keys;  // in time order
    };
    std::vector<Group> groups_;
};

template <typename KeyAt>
OxMultiMorphTargets::OxMultiMorphTargets(int keyCount, KeyAt keyAt) {
    std::unordered_map<ox_MESH*, size_t> groupOf;
    for (int i = 0; i < keyCount; ++i) {
        ox_MORPHKEY* key = keyAt(i);
        if (!key)
            continue;
        const auto [at, added] = groupOf.emplace(key->target, groups_.size());
        if (added)
            groups_.push_back({key->target, {}});
        groups_[at->second].keys.push_back(key);
    }
}

template <typename PointsOf>
int OxMultiMorphTargets::Blend(float time, ox_VECTOR* out, int count, PointsOf pointsOf) const {
    struct Weighed {
        float weight;
        float next;  // the amount of the target's key at or after the time; 0 without one
        const ox_VECTOR* points;
    };
    std::vector<Weighed> weighed;
    weighed.reserve(groups_.size());
    double total = 0;
    for (const Group& g : groups_) {
        // The last key at or before the time and the first at or after it.
        const auto later = std::upper_bound(g.keys.begin(), g.keys.end(), time,
                                            [](float t, const ox_MORPHKEY* k) { return t < k->time; });
        const auto atOrAfter = std::lower_bound(g.keys.begin(), g.keys.end(), time,
                                                [](const ox_MORPHKEY* k, float t) { return k->time < t; });
        ox_MORPHKEY* after = atOrAfter != g.keys.end() ? *atOrAfter : nullptr;
        ox_MORPHKEY* before = later != g.keys.begin() ? *(later - 1) : after;
        if (!before)
            continue;
        float weight = before->amount;
        if (after && after != before && after->time != before->time)
            weight = before->amount + (time - before->time) / (after->time - before->time) * (after->amount - before->amount);
        int n = 0;
        const ox_VECTOR* points = pointsOf(before, &n);
        if (!points || n != count)
            continue;
        weighed.push_back({weight, after ? after->amount : 0.0f, points});
        total += weight;
    }
    const bool affine = !weighed.empty() && std::fabs(total - 1.0) <= kOxUnitBlendTolerance;
    bool used = false;
    double sum = 0;
    for (const Weighed& w : weighed) {
        if (!affine && w.weight + w.next <= 0)
            continue;
        if (!used)
            std::fill_n(out, count, ox_VECTOR{0, 0, 0});
        used = true;
        for (int i = 0; i < count; ++i) {
            out[i].x += w.weight * w.points[i].x;
            out[i].y += w.weight * w.points[i].y;
            out[i].z += w.weight * w.points[i].z;
        }
        sum += w.weight;
    }
    if (!used)
        return 0;
    if (sum != 1.0 && sum != 0.0) {
        const float inverse = static_cast<float>(1.0 / sum);
        for (int i = 0; i < count; ++i) {
            out[i].x *= inverse;
            out[i].y *= inverse;
            out[i].z *= inverse;
        }
    }
    return 1;
}

/// The blend of keyCount keys at a time (OxMultiMorphTargets, grouped for this one time).
template <typename KeyAt>
int OxBlendMultiMorph(int keyCount, KeyAt keyAt, float time, ox_VECTOR* out, int count) {
    return OxMultiMorphTargets(keyCount, keyAt).Blend(time, out, count);
}

class ox_VALUEKEY final : public ox_KEY {
public:
    enum Type : int32_t { kVector = 0, kInt = 1, kFloat = 2 };

    virtual int SetVector(const ox_VECTOR* v);
    /// The vector and 1 for a vector key, else (0, 0, 0) and 0.
    virtual int GetVector(ox_VECTOR* out);
    virtual int SetInt(int value);
    virtual int GetInt();
    virtual int SetFloat(float value);
    /// The float of a float key, else 0.
    virtual float GetFloat();
    virtual int GetType();

    int32_t type = kVector;
    ox_VECTOR vector = {0, 0, 0};
    int32_t integer = 0;
};

/// A value track: value keys applied to a numbered property of an object.
class ox_KEYTRACK final : public ox_OBJECT {
public:
    ox_KEYTRACK(ox_ANIMATION* owner, ox_NAMED* object, int propertyId);

    /// 1. Leaves the animation's value-track list, frees the keys and itself.
    int Destroy() override;
    int CanDestroy() override { return 1; }
    virtual ox_NAMED* GetObject();
    virtual int GetPropertyId();
    /// 7. The key at that time (the list made on demand).
    virtual ox_VALUEKEY* AddKey(float time);
    virtual int GetKeyCount();
    virtual ox_VALUEKEY* GetKey(int index);
    /// 10. Frees and removes the key; returns 0.
    virtual int DeleteKey(int index);
    /// 11. 1, or 0 while there are no keys.
    virtual int SetTrackFlags(int flags);
    virtual int GetTrackFlags();
    virtual int SetTolerance(float tolerance);
    virtual float GetTolerance();
    /// 15. The value at a time as a vector; 0 when there are no keys.
    virtual int Evaluate(float time, ox_VECTOR* out);

    /// Sets the property to the value at a time; 1 when the property changed. A property that is
    /// no number (IsValueProperty) is left alone: 0.
    int Apply(float time);
    /// Whether a value track may drive the property: a number, a colour or a flag, which travel
    /// through a key's three floats. Texts, pictures and object references do not.
    static bool IsValueProperty(ox_NAMED* object, int propertyId);
    [[nodiscard]] ox_KEYLIST* Keys() const { return keys_; }
    void DetachFromOwner() { owner_ = nullptr; }

private:
    ~ox_KEYTRACK();

    ox_ANIMATION* owner_ = nullptr;
    ox_NAMED* object_ = nullptr;
    int32_t propertyId_ = 0;
    float tolerance_ = 1e-6f;
    ox_KEYLIST* keys_ = nullptr;
};
