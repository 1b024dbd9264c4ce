// Where a scene's animation places its nodes and points its cameras at a time, worked out from the
// node animations and value tracks alone, as the animation's own time pass would: the scene, its
// time and its nodes stay as they are, whatever the host's time callback does when asked to move
// the scene. The writers key what they see through it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <type_traits>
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
/// time, parents first, and a save keys one item after another over all its times, so what an item
/// needs while it is keyed is its own row and its parent's; where it asks for a time its parent
/// lacks, the rows above are walked for that time up to the nearest that has it. The row put last
/// and its parent's are the rows in use and never go; the row of every kPinEvery-th level of the
/// chain walked last stays while that chain is walked (a row put at such a level of another chain
/// lets the rows kept below it go), so that no walk goes further than that past the rows that have
/// its time, and each such row fills as times are walked past it; the others are kept, for an aim
/// or a later child that asks again, only up to the bound given, past which the rows used longest
/// ago go, each whole. The table is never emptied whole. Memory: the bound, the two rows in use,
/// and the deepest chain over kPinEvery rows kept down it, in entries of a Value and its time
/// (padded to the Value's alignment) and at most 16 bytes of the slots that find them, each row's
/// last block of entries at most half used; the blocks of rows gone, up to the bound's worth,
/// kept for the rows that grow next; each row about 150 bytes more; no allocation an entry, and
/// no entry moved as its row grows. Each world is worked out about once a time: a time new to a
/// chain walks it once, and then no more than kPinEvery levels from where it is asked (a walk
/// keeps the time only where it is likely asked again, KeptOnTheWay).
template <typename Value>
class WorldRows {
public:
    explicit WorldRows(size_t most) : most_(most) {}
    // Each row holds its place in the list of rows used: a copy's would be the original's.
    WorldRows(const WorldRows&) = delete;
    WorldRows& operator=(const WorldRows&) = delete;

    /// The world of the item at the time, or null; marks the item's row as used now. Valid until
    /// the next Put or clear.
    [[nodiscard]] Value* Find(const void* item, uint32_t time) {
        const auto row = rows_.find(item);
        if (row == rows_.end())
            return nullptr;
        Value* found = Lookup(row->second, time);
        if (found && !row->second.pinned && row->second.used != used_.begin())
            used_.splice(used_.begin(), used_, row->second.used);
        return found;
    }

    /// The entry of the item at the time (made, value-initialised, where there is none), the item
    /// depth deep in its chain (1 at the top), its world made from that of parent (null at the
    /// top). The item's row and the parent's are then the rows in use; while the table holds more
    /// than its bound, the other rows used longest ago go, but for those every kPinEvery levels of
    /// a chain: what Find and Put gave for other items may go.
    Value& Put(const void* item, uint32_t time, int depth, const void* parent = nullptr) {
        auto [row, made] = rows_.try_emplace(item);
        Row& own = row->second;
        if (made) {
            used_.push_front(item);
            own.used = used_.begin();
        } else if (!own.pinned && own.used != used_.begin()) {
            used_.splice(used_.begin(), used_, own.used);
        }
        if (depth > 0 && depth % kPinEvery == 0)
            Pin(item, own, static_cast<size_t>(depth / kPinEvery) - 1);
        if (Value* there = Lookup(own, time))
            return *there;
        Value& entry = Add(own, time);
        ++size_;
        if (own.pinned)
            ++pinned_;
        // From the end of the list, past the item's row and its parent's.
        for (auto last = used_.end(); size_ - pinned_ > most_ && last != used_.begin();) {
            --last;
            if (*last == item || *last == parent)
                continue;
            const auto gone = rows_.find(*last);
            size_ -= gone->second.count;
            Release(gone->second);
            rows_.erase(gone);
            last = used_.erase(last);
        }
        return entry;
    }

    /// Forgets every row (a save's end).
    void clear() {
        rows_.clear();
        spare_.clear();
        spareEntries_ = 0;
        used_.clear();
        pins_.clear();
        size_ = 0;
        pinned_ = 0;
    }
    /// The worlds held.
    [[nodiscard]] size_t size() const { return size_; }
    /// The rows held.
    [[nodiscard]] size_t rows() const { return rows_.size(); }

    /// Every kPinEvery-th level of the chain walked last keeps its row: a time a row below lacks
    /// is walked up to the nearest such row that has it, and those rows fill as times are walked
    /// past them, so that each level is worked out about once a time however deep the chain.
    static constexpr int kPinEvery = 16;

    /// Whether a walk that works out the levels of a chain down to the item asked for keeps the
    /// level `below` levels above that item (0: the item), depth deep in its chain: the item, its
    /// parent and the levels whose rows are kept down the chain. A time asked for by an item deep
    /// in a chain that nothing above it asked for is worked out at every level above it, once, but
    /// kept only where an item below, or a sibling, asks for it again: rows of levels keyed before
    /// the time was asked for would hold it for nothing, growing with the depth times the times.
    [[nodiscard]] static bool KeptOnTheWay(size_t below, int depth) { return below <= 1 || depth % kPinEvery == 0; }

private:
    // A row's worlds in the order they were put, in blocks of kFirstBlock, then twice as many
    // entries as the block before (never moved as the row grows: a world is a few hundred bytes),
    // found through slots that hold an entry's index plus one (0: none), open addressed: no
    // allocation a world. A row that goes hands its blocks on to the rows that grow next (spare_).
    struct Entry {
        uint32_t time;
        Value value;
    };
    static_assert(std::is_trivially_destructible_v<Entry>, "entries are dropped with their blocks");
    // A block's memory: entries are made in it one at a time as they are put.
    struct FreeBlock {
        void operator()(Entry* block) const { ::operator delete(block, std::align_val_t{alignof(Entry)}); }
    };
    using Block = std::unique_ptr<Entry, FreeBlock>;
    static constexpr uint32_t kFirstBlock = 8;
    struct Row {
        std::vector<Block> blocks;  // the k-th holds kFirstBlock << k entries
        uint32_t count = 0;                            // entries put
        std::vector<uint32_t> slots;            // a power of two long, at most half full
        std::list<const void*>::iterator used;  // end() for a row kept down the chain walked last
        bool pinned = false;
    };
    // Makes the item's row the one kept at its level (the level-th row kept down a chain), and
    // lets the rows kept below it go back among the others where the level held another: they
    // belong to a chain no longer walked.
    void Pin(const void* item, Row& row, size_t level) {
        if (level < pins_.size() && pins_[level] == item)
            return;
        for (size_t i = pins_.size(); i-- > std::min(level, pins_.size());) {
            Row& kept = rows_.find(pins_[i])->second;
            kept.pinned = false;
            pinned_ -= kept.count;
            used_.push_front(pins_[i]);
            kept.used = used_.begin();
        }
        pins_.resize(std::min(level, pins_.size()));
        if (pins_.size() < level)
            return;  // the levels above it hold none: it is not kept
        used_.erase(row.used);
        row.used = used_.end();
        row.pinned = true;
        pinned_ += row.count;
        pins_.push_back(item);
    }
    static size_t SlotOf(uint32_t time, size_t mask) {
        return static_cast<size_t>((time * uint64_t{0x9E3779B97F4A7C15}) >> 32) & mask;
    }
    static Value* Lookup(Row& row, uint32_t time) {
        if (row.slots.empty())
            return nullptr;
        const size_t mask = row.slots.size() - 1;
        for (size_t s = SlotOf(time, mask);; s = (s + 1) & mask) {
            const uint32_t at = row.slots[s];
            if (!at)
                return nullptr;
            Entry& entry = At(row, at - 1);
            if (entry.time == time)
                return &entry.value;
        }
    }
    // The block an entry's index lies in, and the entry.
    static uint32_t BlockOf(uint32_t index) { return static_cast<uint32_t>(std::bit_width(index / kFirstBlock + 1)) - 1; }
    static Entry& At(Row& row, uint32_t index) {
        const uint32_t block = BlockOf(index);
        return row.blocks[block].get()[index - ((uint32_t{1} << block) - 1) * kFirstBlock];
    }
    // A new entry for a time the row lacks.
    Value& Add(Row& row, uint32_t time) {
        if (2 * (static_cast<size_t>(row.count) + 1) > row.slots.size()) {
            row.slots.assign(std::max<size_t>(8, 2 * row.slots.size()), 0);
            const size_t mask = row.slots.size() - 1;
            for (uint32_t i = 0; i < row.count; ++i) {
                size_t s = SlotOf(At(row, i).time, mask);
                while (row.slots[s])
                    s = (s + 1) & mask;
                row.slots[s] = i + 1;
            }
        }
        const size_t mask = row.slots.size() - 1;
        size_t s = SlotOf(time, mask);
        while (row.slots[s])
            s = (s + 1) & mask;
        const uint32_t block = BlockOf(row.count);
        if (block == row.blocks.size())
            row.blocks.push_back(NewBlock(block));
        Entry* entry = new (&At(row, row.count)) Entry{time, Value{}};
        row.slots[s] = ++row.count;
        return entry->value;
    }
    // A block of kFirstBlock << k entries: a spare one where a row that went left one. Its entries
    // are made as they are put: a fresh block's memory is first touched there, and its part the
    // row never fills not at all.
    Block NewBlock(uint32_t k) {
        if (k < spare_.size() && !spare_[k].empty()) {
            Block block = std::move(spare_[k].back());
            spare_[k].pop_back();
            spareEntries_ -= size_t{kFirstBlock} << k;
            return block;
        }
        return Block(static_cast<Entry*>(
            ::operator new(sizeof(Entry) * (size_t{kFirstBlock} << k), std::align_val_t{alignof(Entry)})));
    }
    // Keeps a row's blocks for the rows that grow next, up to the bound's worth of entries.
    void Release(Row& row) {
        for (uint32_t k = 0; k < row.blocks.size(); ++k) {
            const size_t entries = size_t{kFirstBlock} << k;
            if (spareEntries_ + entries > most_)
                break;
            if (spare_.size() <= k)
                spare_.resize(k + 1);
            spare_[k].push_back(std::move(row.blocks[k]));
            spareEntries_ += entries;
        }
    }
    std::unordered_map<const void*, Row> rows_;
    std::list<const void*> used_;  // the rows' items, used last first
    std::vector<const void*> pins_;  // the rows kept down the chain walked last, a level each
    std::vector<std::vector<Block>> spare_;  // blocks of rows gone, by size
    size_t spareEntries_ = 0;
    size_t most_;
    size_t size_ = 0, pinned_ = 0;   // worlds held, and of those in the rows kept down a chain
};

class ScenePose {
public:
    /// What a ScenePose keeps of the hand-ons it works out (in rows, WorldRows): `most` at most
    /// besides the two rows in use (the node animation asked for last and its parent) and a row
    /// every WorldRows::kPinEvery levels down the chain walked last; none of a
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
