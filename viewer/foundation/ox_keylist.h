// The engine's side of animation keys: the sorted key lists (tracks) that own the keys of one kind
// and evaluate them, and the number texts of their report lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ox_keys.h"
#include "ox_list.h"
#include "ox_math.h"

/// Two keys around a time and the fraction between them (Locate).
struct OxKeySpan {
    ox_KEY* k0 = nullptr;
    ox_KEY* k1 = nullptr;
    float f = 1.0f;
    int i0 = -1;  // index of k0
};

/// Slots of one size for the keys of one list, in blocks the list owns: adding a key costs no
/// allocation of its own, and a key never moves. A freed slot waits for the next key.
class OxKeyStore {
public:
    explicit OxKeyStore(size_t slotBytes);
    ~OxKeyStore();
    OxKeyStore(const OxKeyStore&) = delete;
    OxKeyStore& operator=(const OxKeyStore&) = delete;

    /// Uninitialised memory for one key; null when no block can be had.
    [[nodiscard]] void* Take();
    /// Gives back a slot whose key was destroyed.
    void Give(void* slot);

private:
    size_t slotBytes_;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    size_t blockSlots_ = 0;  // slots of the last block
    size_t used_ = 0;        // slots of the last block handed out
    void* free_ = nullptr;   // freed slots, each holding the next one's address
};

/// A track: the keys of one kind sorted by time. It owns its keys.
class ox_KEYLIST : public ox_SORTEDLIST {
public:
    ox_KEYLIST(int32_t kind, ox_NODE_ANIMATION* owner, ox_KEYTRACK* track);
    ~ox_KEYLIST() override;

    int Compare(const void* item, const void* key) const override;
    void FreeItem(void* item) override;

    /// With wrap set, a time outside the key range is wrapped in as the repeat flags say (time
    /// is updated). 1 with the index of a key at exactly that time, else 0 with the insertion index.
    int FindKeyIndex(float* time, int* index, int wrap);
    /// The time wrapped into the key range as the repeat flags say; as given without them.
    [[nodiscard]] float WrappedTime(float time) const;
    /// 0 for an empty list; 1 with one key (k0); 2 with the keys around the time and the fraction.
    int Locate(float time, OxKeySpan* span);
    /// The key at exactly that time (unless flag 0x100 asks for a new one), else a new one in place.
    ox_KEY* CreateKeyAt(float time);
    /// The nearest key within one frame of the scene's rate, else a new one (created set to 1).
    ox_KEY* FindOrCreateKeyNear(float time, ox_SCENE* scene, int* created);
    /// Applies the track at a time to the matrix and, when given, the second one; 1 when it applied
    /// something (morph and value lists: when something changed).
    int Evaluate(ox_MATRIX* m, ox_MATRIX* m2, float time);
    /// The kind's header line and every key's line.
    int Report(ox_REPORT* report);
    /// Releases the spline object; the next evaluation asks for a fresh one.
    void DropSpline();

    [[nodiscard]] ox_KEY* Key(int i) const { return static_cast<ox_KEY*>(Get(i)); }
    [[nodiscard]] int32_t Kind() const { return kind_; }
    [[nodiscard]] int32_t TrackFlags() const { return flags_; }
    void SetTrackFlags(int32_t flags) { flags_ = flags; }
    [[nodiscard]] ox_NODE_ANIMATION* OwnerAnimation() const { return owner_; }
    [[nodiscard]] ox_KEYTRACK* OwnerTrack() const { return track_; }
    [[nodiscard]] bool SplineAllowed() const { return splineAllowed_ != 0; }

    /// A value track's value at a time: 0 for an empty list, else 1 with the value (a float or
    /// integer in x) and the first key's type.
    int ValueAt(float time, ox_VECTOR* out, int32_t* type);

private:
    void DeleteKey(ox_KEY* key);
    int EvaluateSpline(ox_MATRIX* m, ox_MATRIX* m2, float time);
    int EvaluateMorph(const OxKeySpan& span, int located, float time);
    int EvaluateMultiMorph(float time);
    /// The points a morph key stands for at a time: its target's, the target's own morph track
    /// evaluated at that time first, or its own copy.
    const ox_VECTOR* MorphPoints(ox_MORPHKEY* key, float time, int* count);

    uint8_t searchByTime_ = 0;
    ox_NODE_ANIMATION* owner_ = nullptr;
    ox_KEYTRACK* track_ = nullptr;
    int32_t flags_ = 0;
    ox_SPLINE* spline_ = nullptr;
    uint8_t splineAllowed_ = 1;
    int32_t kind_ = 0;
    uint8_t evaluating_ = 0;  // a morph track being evaluated
    OxKeyStore store_;
};

/// Locale-independent number texts for report lines: printf's "%.<p>f" and "%.<p>g".
std::string OxFixedText(double v, int precision);
std::string OxGeneralText(double v, int precision = 6);
