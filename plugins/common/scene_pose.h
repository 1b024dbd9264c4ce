// Where a scene's animation places its nodes and points its cameras at a time, worked out from the
// node animations and value tracks alone, as the animation's own time pass would: the scene, its
// time and its nodes stay as they are, whatever the host's time callback does when asked to move
// the scene. The writers key what they see through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ox_math.h"
#include "turn_gauge.h"

class ox_ANIMATION;
class ox_CAMERA;
class ox_KEYTRACK;
class ox_NODE;
class ox_NODE_ANIMATION;
struct OX_API;

/// Whether the keys of a node animation's track of the kind (kOxTrackPosition, kOxTrackRotation or
/// kOxTrackScale) all hold one value: the value it plays between and beyond them, whatever curve or
/// repeat it is played along. Rotation keys after the first of an axis-angle track turn on from the
/// key before: they hold the value when they turn by nothing.
[[nodiscard]] bool HoldsOneValue(ox_NODE_ANIMATION* track, int kind);

/// Worlds a save works out, a row per item (a node animation, a record) of the times it was worked
/// out at (a time's float bits, or a frame). A world is worked out from its parent's at the same
/// time, parents first; a chain's items are keyed one after another over all their frames, so what
/// an item needs next is its parent's row and, where it asks for a time its parent lacks, the rows
/// above. The table is never emptied whole: past its bound the rows used longest ago go, each
/// whole, and the bound grows to twice the deepest chain put times the longest row, so that the
/// rows of the chain being keyed (which are those used last) all stay while anything under them
/// asks. A row that went and is asked for again is worked out again once, from the nearest row
/// kept above it: each world is worked out a few times at most, never once for every item below
/// it. Memory: at most the larger of the bound given and twice the deepest chain's items times the
/// longest row, in entries of a Value and about 40 bytes; each row about 100 bytes more.
template <typename Value>
class WorldRows {
public:
    explicit WorldRows(size_t most) : most_(most), bound_(most) {}
    // Each row holds its place in the list of rows used: a copy's would be the original's.
    WorldRows(const WorldRows&) = delete;
    WorldRows& operator=(const WorldRows&) = delete;

    /// The world of the item at the time, or null; marks the item's row as used now. Valid until
    /// the next Put or clear.
    [[nodiscard]] Value* Find(const void* item, uint32_t time) {
        const auto row = rows_.find(item);
        if (row == rows_.end())
            return nullptr;
        const auto found = row->second.values.find(time);
        if (found == row->second.values.end())
            return nullptr;
        used_.splice(used_.begin(), used_, row->second.used);
        return &found->second;
    }

    /// The entry of the item at the time (made, value-initialised, where there is none), the item
    /// depth deep in its chain (1 at the top). Rows used longest ago go while the table holds more
    /// than its bound, never the two used last (the item's own and the one its world was made
    /// from): what Find and Put gave for other items may go.
    Value& Put(const void* item, uint32_t time, int depth) {
        auto [row, made] = rows_.try_emplace(item);
        if (made)
            used_.push_front(item), row->second.used = used_.begin();
        else
            used_.splice(used_.begin(), used_, row->second.used);
        auto [entry, added] = row->second.values.try_emplace(time);
        if (added) {
            ++size_;
            const size_t longest = row->second.values.size();
            if (depth > deepest_ || longest > longest_) {
                deepest_ = std::max(deepest_, depth);
                longest_ = std::max(longest_, longest);
                bound_ = std::max(most_, 2 * static_cast<size_t>(deepest_) * longest_);
            }
            while (size_ > bound_ && used_.size() > 2) {
                const auto last = rows_.find(used_.back());
                size_ -= last->second.values.size();
                used_.pop_back();
                rows_.erase(last);
            }
        }
        return entry->second;
    }

    /// Forgets every row and the bound grown (a save's end).
    void clear() {
        rows_.clear();
        used_.clear();
        size_ = 0;
        deepest_ = 0;
        longest_ = 0;
        bound_ = most_;
    }
    /// The worlds held.
    [[nodiscard]] size_t size() const { return size_; }

private:
    struct Row {
        std::unordered_map<uint32_t, Value> values;
        std::list<const void*>::iterator used;
    };
    std::unordered_map<const void*, Row> rows_;
    std::list<const void*> used_;  // the rows' items, used last first
    size_t most_, bound_;
    size_t size_ = 0, longest_ = 0;
    int deepest_ = 0;
};

class ScenePose {
public:
    /// What a ScenePose keeps of the hand-ons it works out (in rows, WorldRows): at least `most`
    /// before a row goes, and as many as twice the deepest chain times the longest row; none of a
    /// node animation nearer the top of its chain than `fromDepth` (1 at the top), which is worked
    /// out again about as cheaply as it is looked up; and, unless `leaves`, none of a node that
    /// carries nothing, whose world no other world is made of: WorldAt works it out from its
    /// parent's each time it is asked.
    struct Keeping {
        size_t most = size_t{1} << 15;  // about 450 bytes each
        int fromDepth = 1;
        bool leaves = true;
    };

    /// animation may be null: every node then stays where it stands.
    ScenePose(OX_API* api, ox_ANIMATION* animation) : api_(api), animation_(animation) {}
    ScenePose(OX_API* api, ox_ANIMATION* animation, const Keeping& keeping)
        : api_(api), animation_(animation), keeping_(keeping) {}

    /// The node's world matrix at the scene time: its node animation's, carried by those above it
    /// as the animation's time pass carries it; a node without a node animation where it stands.
    /// Each node animation is evaluated once a time and what it hands on kept (WorldRows), so that
    /// a save asking for every node at a time walks no chain again.
    [[nodiscard]] ox_MATRIX WorldAt(ox_NODE* node, float time) const;

    /// The node's own matrix at the scene time, before what those above it hand on: its node
    /// animation's, the same factor WorldAt multiplies by the hand-on from above; a node without
    /// a node animation where it stands. Not kept: each call evaluates the node animation.
    [[nodiscard]] ox_MATRIX LocalAt(ox_NODE* node, float time) const;

    /// How many times the ScenePose objects of the process evaluated a node animation: for tests
    /// that hold a save's cost to its nodes and frames.
    [[nodiscard]] static long long Evaluations();
    /// How many times this ScenePose and its copies evaluated a node animation.
    [[nodiscard]] long long EvaluationsHere() const { return memo_->evaluations; }

    /// A camera's view in world space: its eye, the point it looks at, and the unit up direction
    /// across its line of sight.
    struct View {
        ox_VECTOR eye, aim;
        double up[3];
    };
    /// The length of the line of sight from eye to aim: 0 where it is too short to have a
    /// direction, NaN where a number is none.
    [[nodiscard]] static double SightLength(const ox_VECTOR& eye, const ox_VECTOR& aim);
    /// The view from eye to aim with the part of up across the line of sight (made unit); false
    /// (out untouched) where that has no length, or the line of sight none.
    static bool SetView(const ox_VECTOR& eye, const ox_VECTOR& aim, double up[3], View* out);
    /// The camera's view at the scene time: its eye and up point carried by its node, its aim at
    /// its target node's origin (else its own target point), and, while its roll track has keys,
    /// its up turned from the default up by the roll there. false (out untouched) when it has no
    /// line of sight or up then: the aim on the eye, an up along the line of sight, a roll or a
    /// place that is no number.
    bool CameraAt(ox_CAMERA* camera, float time, View* out) const;
    /// What CameraSightAt found.
    enum class Sight {
        kView,      // out holds the view
        kNowhere,   // the aim lies on the eye, both finite
        kNoUp,      // a line of sight, but no up across it
        kNoNumber,  // a place or the roll is no number
    };
    /// CameraAt, saying why there is no view (out untouched then).
    Sight CameraSightAt(ox_CAMERA* camera, float time, View* out) const;
    /// Whether the camera looks nowhere at the scene time: its eye on the point it looks at, both
    /// placed by finite numbers. Its node still stands where its animation places it.
    [[nodiscard]] bool LooksNowhere(ox_CAMERA* camera, float time) const;
    /// The view the camera's node gives at the scene time without its target and roll: its eye,
    /// its own target point and up point carried by its node. false (out untouched) where that
    /// has no line of sight or up.
    bool NodeViewAt(ox_CAMERA* camera, float time, View* out) const;

    /// The scene times of the position, rotation and scale keys of every node animation that
    /// places the camera or its target (their own and those above them, each once), rising, each
    /// time once; none without an animation. Each node animation's times are merged with those
    /// above it once for the ScenePose, not again for every node below.
    [[nodiscard]] std::vector<float> PlacingKeyTimes(ox_CAMERA* camera) const;
    /// The same for any node and the node it looks at (either may be null).
    [[nodiscard]] std::vector<float> PlacingKeyTimes(ox_NODE* node, ox_NODE* target) const;
    /// The turns of the same node animations (TurnGauge).
    [[nodiscard]] TurnGauge PlacingTurns(ox_CAMERA* camera) const;
    /// The turns of the node animations that place the node (its own and those above it), each
    /// chain's worked out once for the ScenePose from the one above it.
    [[nodiscard]] TurnGauge PlacingTurns(ox_NODE* node) const;

private:
    // What a node animation hands on to those below it at a time, as the time pass does: its child
    // matrix times what it took, whole and without translations (for children that keep their own
    // translation); with its own world matrix.
    struct HandedOn {
        bool inherits = false;
        int depth = 0;  // in its chain, 1 at the top
        ox_MATRIX world, inherited, stripped;
    };
    // What the top of a chain takes: nothing.
    static const HandedOn& Top();
    // The animation's HandedOn at the time, from the memo or worked out (those above it first);
    // valid until the next call.
    const HandedOn& HandedOnAt(ox_NODE_ANIMATION* animation, float time) const;
    // What the animation hands on at the time after what the one above it handed on.
    void HandOn(ox_NODE_ANIMATION* animation, float time, const HandedOn& above, HandedOn* out) const;
    // The merged key times of the animation and those above it (rising, each once).
    const std::vector<float>& ChainKeyTimes(ox_NODE_ANIMATION* animation) const;

    // The camera's eye carried by its node's world matrix m at the time, and the point it looks at.
    void EyeAndAim(ox_CAMERA* camera, const ox_MATRIX& m, float time, ox_VECTOR* eye, ox_VECTOR* aim) const;

    OX_API* api_;
    ox_ANIMATION* animation_;
    Keeping keeping_;
    // Shared by copies: the memos describe the same animation.
    struct Memo {
        explicit Memo(size_t most) : handedOn(most) {}
        WorldRows<HandedOn> handedOn;  // by node animation, at the times' bits
        long long evaluations = 0;
        std::vector<ox_NODE_ANIMATION*> walk;  // HandedOnAt's, kept for its storage
        HandedOn made[2];                      // HandedOnAt's hand-ons where it keeps none
        std::unordered_map<const ox_NODE_ANIMATION*, std::vector<float>> keyTimes;
        std::unordered_map<const ox_NODE_ANIMATION*, TurnGauge> turns;
    };
    std::shared_ptr<Memo> memo_ = std::make_shared<Memo>(keeping_.most);
};

/// The inverse of an affine matrix; the identity for a singular one. Not the engine's
/// MatrixInvert: that one also gives the identity where the determinant is small beside its
/// terms, so a node flattened almost to nothing would lose its inverse.
[[nodiscard]] ox_MATRIX PoseInverse(const ox_MATRIX& m);
