// The "KFSAVE" service: the keyframe collector scene writers gather a scene with. What it
// collects and how its configuration bits and options act is told in ox_kfsave.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ox_kfsave.h"

class OX_API;
class ox_ANIMATION;
class ox_NODE_ANIMATION;
class ox_ROTKEY;

namespace oxext {

/// The collector's own options, as ReadOptions takes them from the option store.
struct KfOptions {
    bool rescale = false;
    int rescaleType = 1;        // 0: to setLength seconds; 1: by rescaleFactor
    float setLength = 0;        // seconds; 0 or below: unchanged
    float rescaleFactor = 1;    // the fraction; 0 or below: unchanged
    bool reverse = false;
    bool mergeKeys = false;
};

/// Addresses to numbers in one block (open addressing), without an allocation per entry.
class PointerIndex {
public:
    void Clear();
    /// Room for n entries without growing.
    void Reserve(size_t n);
    /// false when the key is there already (its number stays).
    bool Insert(const void* key, int value);
    /// The key's number; -1 when it is not there.
    [[nodiscard]] int Find(const void* key) const;
    /// Starts loading the place of the key into the cache, for a Find or Insert a little later.
    void Prefetch(const void* key) const;

private:
    struct Slot {
        const void* key = nullptr;
        int value = -1;
    };
    [[nodiscard]] size_t SlotOf(const void* key) const;
    void Rehash(size_t capacity);
    std::vector<Slot> slots_;  // a power of two, at most half full
    size_t count_ = 0;
};

/// The object the plug-in lends under the name "KFSAVE".
class KeyframeCollector final : public ox_KFSAVE {
public:
    /// Options are read through the engine's interface when one is given.
    explicit KeyframeCollector(OX_API* api) : api_(api) {}

    int ReadOptions(const GUID* key) override;
    int Collect() override;
    int HasAnimation() override { return hasAnimation_ ? 1 : 0; }
    int KeyCount(ox_KFNODE* record, int channel) override;
    int GetPositionKey(ox_KFNODE* record, int index, ox_KFKEY* out) override;
    int GetRotationKey(ox_KFNODE* record, int index, ox_KFKEY* out) override;
    int GetScaleKey(ox_KFNODE* record, int index, ox_KFKEY* out) override;
    int GetRotationAngles(ox_KFNODE* record, int index, float out[3]) override;
    int TimeToFrame(float seconds) override;
    float StartTime() override { return start_; }
    float EndTime() override { return end_; }
    float FrameRate() override { return rate_; }
    float WrittenTime(float sceneSeconds) override;
    float SceneTime(float writtenSeconds) override;
    ox_KFVALUES* NewValueList(ox_KFNODE* record, int kind) override;
    int AppendValue(ox_KFVALUES* list, float value) override;
    int GetTopLevelCount() override { return static_cast<int>(top_.size()); }
    ox_KFNODE* GetTopLevel(int index) override;
    int GetRecordCount() override { return static_cast<int>(records_.size()); }
    ox_KFNODE* GetRecord(int index) override;
    int GetMaterialCount() override { return static_cast<int>(materials_.size()); }
    ox_KFMATERIAL* GetMaterial(int index) override;
    void Destroy() override { delete this; }

    void SetOptions(const KfOptions& options) { options_ = options; }
    [[nodiscard]] const KfOptions& Options() const { return options_; }

public:
    /// Euler angles about x, y and z in the order GetRotationAngles gives them.
    struct Angles {
        float v[3];
    };

private:
    struct Record : ox_KFNODE {
        Record() : ox_KFNODE{} {}
        std::string text;                  // the name's storage
        std::vector<ox_KFKEY> keys[3];     // translation, rotation, scaling
        std::vector<Angles> angles;        // beside each rotation key, for Euler and axis-angle keys; else empty
        bool eulerAngles = false;          // the angles are Euler keys' own (else the running turn's)
        bool restKey[3] = {};              // a channel without keys holds one: its own value
        bool splined[3] = {};              // the engine plays the channel along its TCB spline
        // Aligned channels: a channel that holds one value keeps one key, at the times of the channel
        // named here (-1: the channel keeps all its keys).
        int8_t heldBy[3] = {-1, -1, -1};
        int16_t type = 0;                  // the node's kind, kept so that later passes need not read the node
    };
    struct Material {
        ox_KFMATERIAL record = {};
        std::string text;
    };

    ~KeyframeCollector() = default;
    void Clear();
    void Build();
    void ReadRange(ox_ANIMATION* animation);
    Record* AddRecord(Record* parent, ox_NODE* node, const ox_MATRIX& local, uint32_t flags);
    Record* AddNode(ox_NODE* node, Record* parent);
    void TakeKeys(Record* record, ox_ANIMATION* animation);
    /// Keys between the last of keys (at time from, the rotation before) and an axis-angle key
    /// turning half a turn or more, cutting its turn into pieces of less than half a turn; their
    /// angles go to angles.
    static void CutTurn(const ox_ROTKEY& key, const ox_MATRIX& before, float from, std::vector<ox_KFKEY>* keys,
                        std::vector<Angles>* angles);
    /// The record's pivot folded into its translation keys (kOxKfFoldPivots).
    void FoldPivot(Record* record, ox_NODE_ANIMATION* track);
    void ShapeKeys(Record* record);
    /// The number of keys a channel (0-2) of the record offers.
    [[nodiscard]] static size_t AlignedCount(const Record& r, int c);
    void AddMaterials(ox_NODE* node);
    void AddMaterial(MATERIAL3D* material);
    void LinkTargets();
    [[nodiscard]] Record* Find(ox_KFNODE* record);
    int GetKey(ox_KFNODE* record, int channel, int index, ox_KFKEY* out);
    /// The record's own value of a channel, from its local matrix, at the start time.
    [[nodiscard]] ox_KFKEY RestKey(const Record& record, int channel) const;

    OX_API* api_;
    KfOptions options_;
    std::vector<Record> records_;  // every record, parents first; room for all is made first, so none moves
    std::vector<ox_KFNODE*> top_;
    std::vector<ox_KFNODE*> children_;  // every record's children, each record's in a run of their own
    std::vector<std::unique_ptr<Material>> materials_;
    PointerIndex knownMaterials_;  // material -> its position in materials_
    bool hasAnimation_ = false;
    bool hasTargets_ = false;  // a light or camera record's node has a target node
    float rate_ = 30;
    float start_ = 0, end_ = 0;
    float rawStart_ = 0, rawEnd_ = 0;  // the range before rescaling
    float factor_ = 1;                 // rescaling of each time's distance from the start
};

}  // namespace oxext
