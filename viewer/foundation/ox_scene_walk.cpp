// Walking a scene's nodes for callers (EnumNodes), with the walks told of the nodes that leave the
// scene on the way.
#include "ox_scene.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ox_list.h"
#include "ox_nodeslots.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"

namespace {

bool MatchesType(int type, int mask) {
    if ((mask & 0x7) == 0x7)
        return true;
    switch (type) {
    case kOxNodeMesh:
    case kOxNodeProcedural: return mask & kOxEnumMeshes;
    case kOxNodeLight: return mask & kOxEnumLights;
    case kOxNodeCamera: return mask & kOxEnumCameras;
    case kOxNodeDummy: return mask & kOxEnumDummies;
    case kOxNodeBone: return mask & kOxEnumBones;
    default: return false;
    }
}

bool MatchesMask(const ox_NODE* node, int mask) { return MatchesType(node->NodeType(), mask); }

constexpr int32_t kNoNode = ox_NODELINKS::kNone;
constexpr int32_t kUnnumbered = ox_NODELINKS::kElsewhere;

// A node met by a walk and its number in the scene's link table: the walk follows committed child
// chains through the table, and reads a node's record only where the table holds no number for it.
struct Ref {
    ox_NODE* node = nullptr;
    int32_t number = kNoNode;  // kUnnumbered: not looked up, or not in the table
};

// A walk over the nodes in progress. The walks of this thread stand in a stack, the innermost on
// top (a callback may walk again), and the nodes that leave a scene tell each walk of that scene
// before any link changes, so that a callback may destroy any nodes (the one it is offered, the
// next, one offered before, committed or not, one at a time or several at once): the walk reads
// nothing freed and offers every node that stays below its start once.
struct Walker {
    Walker() = default;
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // A walk starts on a walker of this thread's pool and leaves it empty for the next, keeping
    // what its vectors hold room for.
    void Begin(ox_SCENE* owner, OxEnumNodesFn fn, void* data) {
        scene = owner;
        nodes = owner->AllNodes();
        links = &owner->NodeLinks();
        links->Hold();
        callback = fn;
        user = data;
        outer = t_innermost;
        t_innermost = this;
        firstGeneration = generations + 1;
    }
    void End() {
        t_innermost = outer;
        links->Unhold();
        levels.clear();
        offered.clear();
        for (OxNodeSlots* slots : {&skip, &leavingNow, &entered})
            if (slots->Size() > 0)
                *slots = OxNodeSlots();
        if (all.generation)
            all = Map();
        mask = 0;
        last = nullptr;
        lastLeft = false;
    }

    ox_SCENE* scene = nullptr;
    ox_PTRLIST* nodes = nullptr;
    ox_NODELINKS* links = nullptr;
    OxEnumNodesFn callback = nullptr;
    void* user = nullptr;
    Walker* outer = nullptr;
    static thread_local Walker* t_innermost;

    // The links of a node as the table holds them, else as its record does.
    [[nodiscard]] Ref Numbered(ox_NODE* node) const { return {node, links->NumberOf(node)}; }
    [[nodiscard]] Ref Follow(const Ref& from, bool firstChild) const {
        if (from.number >= 0) {
            const ox_NODELINKS::Entry& entry = links->At(from.number);
            const int32_t to = links->Live(firstChild ? entry.firstChild : entry.nextSibling);
            if (to >= 0)
                return {links->At(to).node, to};
            if (to == kNoNode)
                return {};
        }
        return Numbered(firstChild ? from.node->FirstChild() : from.node->NextSibling());
    }
    // Whether child's parent link names parent.
    [[nodiscard]] bool ParentIs(const Ref& child, const Ref& parent) const {
        if (child.number >= 0)
            if (const int32_t p = links->Live(links->At(child.number).parent); p != kUnnumbered)
                return parent.node ? p == parent.number : p == kNoNode;
        return child.node->Parent() == parent.node;
    }
    [[nodiscard]] bool Committed(const Ref& ref) const {
        return ref.number >= 0 ? links->At(ref.number).committed != 0 : ref.node->IsCommitted();
    }
    [[nodiscard]] int TypeOf(const Ref& ref) const {
        return ref.number >= 0 ? links->At(ref.number).type : ref.node->NodeType();
    }

    // One generation of the walk: the parent whose children are offered. A committed parent's
    // children come from its child chain (the next one read after the child's own subtree was
    // offered), then, when nodes came since the commit, its uncommitted children from the map of
    // those nodes; the root nodes from a scan of the node list; an uncommitted parent's from the
    // map of the whole list.
    enum class From { kList, kChain, kMap };
    struct Level {
        ox_NODE* parent = nullptr;
        int32_t parentNumber = kNoNode;
        From from = From::kList;
        size_t offeredFrom = 0;      // where this generation's nodes start in offered
        ox_NODE* current = nullptr;  // chain: the last node met in it, null before the first
        int32_t currentNumber = kNoNode;
        int index = 0;               // list and map: the next position of the node list to offer from
        std::span<const int> places; // map: the parent's, as made in generation
        size_t next = 0;
        uint64_t generation = 0;
        bool lateOnly = false;       // map: only nodes not committed (after a committed parent's chain)
        bool gone = false;           // the parent left the scene; its children went to its parent
        std::vector<ox_NODE*> extra; // children handed here from a sibling that left, at places passed already
    };
    std::vector<Level> levels;
    // Every node offered, by generation (each generation's stretch starts at its offeredFrom):
    // when a parent leaves, the children it had offered are not offered again below it.
    std::vector<ox_NODE*> offered;
    // Nodes offered already that the walk may meet again below a new parent (value 0; -1 once the
    // node has gone).
    OxNodeSlots skip;
    OxNodeSlots leavingNow;   // the nodes of the detach under way
    int mask = 0;             // which kinds are offered, and whether the walk goes down
    ox_NODE* last = nullptr;  // the node the callback was last given
    bool lastLeft = false;    // ... and it left the scene meanwhile

    // The places in the node list of the children of every parent (roots and nodes that are their
    // own parent left out): made when the walk first needs a parent's children by parent link, so
    // that a walk down a long chain or a wide family before the scene's commit scans the list once
    // instead of once per node. A committed parent's late children are looked for in a map of the
    // nodes that came since the commit only, so that they cost what they are. A callback that adds
    // nodes to the scene or takes them out makes the walk build a map again before it reads another
    // entry, so a map never hands out a freed node; a callback that only changes parent links is
    // seen as the list scan sees it, by each child's parent link when it is offered (a child moved
    // in under a parent after the map was made is not offered there).
    struct Map {
        OxChildrenMap children;
        uint64_t generation = 0;  // 0 while none was made
        uint64_t edits = 0;       // the scene's node list edits when it was made
        // A map of the late nodes only: whether each of them had a number in the link table
        // (so that every change of their parent links was counted), the table, its count of
        // parent edits and the number of late nodes, when it was made.
        bool reusable = false;
        uint64_t tableSerial = 0;
        uint64_t parentEdits = 0;
        size_t lateCount = 0;
    };
    Map all, late;
    uint64_t generations = 0;      // maps made by the walks of this walker, numbering them
    uint64_t firstGeneration = 1;  // the first number of this walk's maps
    // Uncommitted parents already descended into: parent links that form a loop end there.
    OxNodeSlots entered;

    Level LevelOf(const Ref& parent) {
        Level level;
        level.parent = parent.node;
        level.from = !parent.node ? From::kList : Committed(parent) ? From::kChain : From::kMap;
        if (level.from == From::kChain)
            level.parentNumber = parent.number == kUnnumbered ? links->NumberOf(parent.node) : parent.number;
        level.offeredFrom = offered.size();
        return level;
    }

    ox_NODE* FromMap(Level& level) {
        Map& from = level.lateOnly ? late : all;
        // The map of the late nodes an earlier walk made serves this one while nothing it was made
        // from changed: the list, those nodes and their parent links; it is taken as this walk's
        // own when first needed.
        if (level.lateOnly && from.generation != 0 && from.generation < firstGeneration) {
            if (from.reusable && from.tableSerial == links->Serial() && from.parentEdits == links->ParentEdits() &&
                from.edits == scene->NodeListEdits() && from.lateCount == scene->NodesAddedSinceCommit().size())
                from.generation = ++generations;
            else
                from.generation = 0;
        }
        if (from.generation == 0 || from.edits != scene->NodeListEdits()) {
            from.children = level.lateOnly ? OxSceneLateChildrenMap(scene) : OxChildrenMap(nodes);
            from.generation = ++generations;
            from.edits = scene->NodeListEdits();
            if (level.lateOnly) {
                const std::vector<ox_NODE*>& lateNodes = scene->NodesAddedSinceCommit();
                from.reusable = std::all_of(lateNodes.begin(), lateNodes.end(),
                                            [this](const ox_NODE* n) { return n->LinkTable() == links; });
                from.tableSerial = links->Serial();
                from.parentEdits = links->ParentEdits();
                from.lateCount = lateNodes.size();
            }
        }
        if (level.generation != from.generation) {
            level.places = from.children.PlacesOf(level.parent);
            level.next = static_cast<size_t>(std::lower_bound(level.places.begin(), level.places.end(), level.index) -
                                             level.places.begin());
            level.generation = from.generation;
        }
        while (level.next < level.places.size()) {
            const int i = level.places[level.next++];
            level.index = i + 1;
            auto* node = static_cast<ox_NODE*>(nodes->Items()[i]);
            if (node && node->Parent() == level.parent && !(level.lateOnly && node->IsCommitted()))
                return node;
        }
        return nullptr;
    }

    Ref Next(Level& level) {
        if (level.gone)
            return {};
        if (level.from == From::kChain) {
            const Ref parent{level.parent, level.parentNumber};
            for (;;) {
                const Ref c = level.current ? Follow({level.current, level.currentNumber}, false) : Follow(parent, true);
                if (!c.node)
                    break;
                level.current = c.node;
                level.currentNumber = c.number;
                // A chained child whose parent link was changed since the commit is no longer a child.
                if (ParentIs(c, parent))
                    return c;
            }
            if (!scene->NodesSinceCommit())
                return TakeExtra(level);
            level.from = From::kMap;
            level.lateOnly = true;
        }
        if (level.from == From::kList) {
            while (level.index < nodes->Count()) {
                auto* node = static_cast<ox_NODE*>(nodes->Items()[level.index++]);
                if (node && node->Parent() == level.parent)
                    return {node, kUnnumbered};
            }
        } else if (ox_NODE* node = FromMap(level)) {
            return {node, kUnnumbered};
        }
        return TakeExtra(level);
    }

    static Ref TakeExtra(Level& level) {
        if (level.extra.empty())
            return {};
        ox_NODE* node = level.extra.back();
        level.extra.pop_back();
        return {node, kUnnumbered};
    }

    // How far the walk has been below a node: not at all, through its whole subtree, or through
    // part of it (a generation stands on it and offers its children still).
    enum class Below { kNone, kDone, kUnderWay };

    // Where a generation stands on node; levels.size() when none does.
    [[nodiscard]] size_t StandsOn(const ox_NODE* node) const {
        for (size_t k = 0; k < levels.size(); ++k)
            if (levels[k].parent == node)
                return k;
        return levels.size();
    }

    // Whether generation k offered node.
    [[nodiscard]] bool OfferedAt(size_t k, const ox_NODE* node) const {
        const auto from = offered.begin() + static_cast<std::ptrdiff_t>(levels[k].offeredFrom);
        const auto to = k + 1 < levels.size() ? offered.begin() + static_cast<std::ptrdiff_t>(levels[k + 1].offeredFrom)
                                              : offered.end();
        return std::find(from, to, node) != to;
    }

    // How far the walk has been below an offered node (or one offered before its parent went).
    [[nodiscard]] Below BelowOffered(const ox_NODE* node) const {
        if (node == last || !(mask & kOxEnumRecursive) || !MatchesMask(node, mask))
            return Below::kNone;
        return StandsOn(node) < levels.size() ? Below::kUnderWay : Below::kDone;
    }

    // Told that the nodes leave the scene, all at once and before their links change: their
    // parents' chains still hold them and their children still name them. The children of each
    // go to its nearest ancestor that stays, and a generation that walks that ancestor's children
    // meets them: those the walk has offered already are marked not to be offered again, those at
    // places a generation's scan has passed are kept aside for it.
    void Leaving(const std::vector<ox_NODE*>& going) {
        for (ox_NODE* node : going) {
            leavingNow.Add(node, 0);
            lastLeft = lastLeft || node == last;
        }
        // Nodes offered below a parent that went before (their subtrees walked or under way).
        std::vector<uint8_t> offeredBefore(going.size(), 0);
        for (size_t i = 0; i < going.size(); ++i)
            offeredBefore[i] = skip.Find(going[i]) >= 0;
        // A generation whose parent goes ends; a generation below meets the children, and those
        // offered here are not offered twice.
        for (size_t k = 0; k < levels.size(); ++k) {
            Level& level = levels[k];
            if (level.gone || leavingNow.Find(level.parent) < 0 || !level.parent)
                continue;
            level.gone = true;
            const size_t end = k + 1 < levels.size() ? levels[k + 1].offeredFrom : offered.size();
            for (size_t i = level.offeredFrom; i < end; ++i)
                skip.Set(offered[i], 0);
        }
        for (size_t k = 0; k < levels.size(); ++k) {
            Level& level = levels[k];
            std::erase_if(level.extra, [this](const ox_NODE* n) { return leavingNow.Find(n) >= 0; });
            if (level.gone)
                continue;
            if (level.from == From::kChain && level.current && leavingNow.Find(level.current) >= 0) {
                level.current = ChainPredecessor(level.parent, level.current, leavingNow);
                level.currentNumber = links->NumberOf(level.current);
            }
            const int scanned = level.index;
            std::vector<ox_NODE*> handed;
            for (size_t i = 0; i < going.size(); ++i) {
                ox_NODE* node = going[i];
                if (node->Parent() != level.parent || node->Parent() == node)
                    continue;
                const Below below = OfferedAt(k, node) || offeredBefore[i] ? BelowOffered(node) : Below::kNone;
                HandedUp(node, below, [&](ox_NODE* child, int place) {
                    if ((place < scanned && level.from != From::kChain) || (level.lateOnly && child->IsCommitted()))
                        handed.push_back(child);
                });
            }
            level.extra.insert(level.extra.end(), handed.rbegin(), handed.rend());
        }
        // Their memory may come back as new nodes, which are no nodes the walk passed over.
        for (size_t i = 0; i < going.size(); ++i)
            if (offeredBefore[i])
                skip.Set(going[i], -1);
    }

    // The children that go up from node when it leaves (its own, and through those of them that
    // leave with it, theirs): those the walk offered below it (how far it has been there: below)
    // are marked not to be offered again; take(child, place in the list) gets the others. A child
    // of a kind the walk does not offer was not offered.
    template <typename Take>
    void HandedUp(ox_NODE* node, Below below, Take take) {
        std::vector<std::pair<ox_NODE*, Below>> from{{node, below}};
        OxNodeSlots met;
        met.Add(node, 0);
        while (!from.empty()) {
            const auto [parent, done] = from.back();
            from.pop_back();
            const size_t on = done == Below::kUnderWay ? StandsOn(parent) : levels.size();
            for (int i = 0; i < nodes->Count(); ++i) {
                auto* child = static_cast<ox_NODE*>(nodes->Items()[i]);
                if (!child || child == parent || child->Parent() != parent)
                    continue;
                const bool offeredThere =
                    done == Below::kDone ? MatchesMask(child, mask) : done == Below::kUnderWay && OfferedAt(on, child);
                if (leavingNow.Find(child) >= 0) {
                    // Offered here, or below a parent that went before.
                    if (met.Add(child, 0))
                        from.emplace_back(child, offeredThere || skip.Find(child) >= 0 ? BelowOffered(child) : Below::kNone);
                    continue;
                }
                if (offeredThere)
                    skip.Set(child, 0);
                else
                    take(child, i);
            }
        }
    }

    // Told that the entry at index left the list (after Leaving for its node): the list's scans
    // step back over it.
    void Removed(int index) {
        for (Level& level : levels)
            if (!level.gone && level.from != From::kChain && index < level.index)
                --level.index;
    }

    // The last node before node in parent's chain that stays; null when there is none (or node is
    // not in the chain).
    static ox_NODE* ChainPredecessor(ox_NODE* parent, ox_NODE* node, const OxNodeSlots& leaving) {
        ox_NODE* before = nullptr;
        ox_NODE* c = parent->FirstChild();
        for (; c && c != node; c = c->NextSibling())
            if (leaving.Find(c) < 0)
                before = c;
        return c ? before : nullptr;
    }

    // Told that the nodes it was told of have gone (their links are mended, they may be freed).
    void Settled() { leavingNow = OxNodeSlots(); }

    // Offers node to the callback; 0 when the callback stopped the walk.
    int Offer(ox_NODE* node) {
        last = node;
        lastLeft = false;
        return callback(node, user);
    }

    // Every child of parent that matches the mask, each followed by its own children when the
    // mask asks for recursion; a stack of generations instead of a stack frame per generation, so
    // that a chain of any length is walked. 0 when a callback stopped the walk.
    int Children(ox_NODE* parent, int walkMask) {
        mask = walkMask;
        levels.push_back(LevelOf({parent, kUnnumbered}));
        if (parent && !parent->IsCommitted())
            entered.Add(parent, 0);
        while (!levels.empty()) {
            const Ref next = Next(levels.back());
            ox_NODE* node = next.node;
            if (!node) {
                offered.resize(levels.back().offeredFrom);
                levels.pop_back();
                continue;
            }
            if (!MatchesType(TypeOf(next), mask) || (skip.Size() > 0 && skip.Find(node) >= 0))
                continue;
            offered.push_back(node);
            if (!Offer(node))
                return 0;
            // A node the callback took out of the scene is freed: its children went to its parent,
            // and the walk meets them there.
            if (lastLeft || !(mask & kOxEnumRecursive))
                continue;
            if (!Committed(next) && !entered.Add(node, 0))
                continue;
            levels.push_back(LevelOf(next));
        }
        return 1;
    }
};

thread_local Walker* Walker::t_innermost = nullptr;

// The walkers of this thread, one for each walk that may stand in the stack at once (a callback
// walks again), kept from walk to walk.
class PooledWalker {
public:
    PooledWalker(ox_SCENE* scene, OxEnumNodesFn fn, void* data) {
        if (t_depth == t_pool.size())
            t_pool.push_back(std::make_unique<Walker>());
        walker_ = t_pool[t_depth++].get();
        walker_->Begin(scene, fn, data);
    }
    ~PooledWalker() {
        walker_->End();
        --t_depth;
    }
    PooledWalker(const PooledWalker&) = delete;
    PooledWalker& operator=(const PooledWalker&) = delete;
    Walker& operator*() const { return *walker_; }

private:
    Walker* walker_;
    static thread_local std::vector<std::unique_ptr<Walker>> t_pool;
    static thread_local size_t t_depth;
};

thread_local std::vector<std::unique_ptr<Walker>> PooledWalker::t_pool;
thread_local size_t PooledWalker::t_depth = 0;

}  // namespace

namespace oxscene {

void TellWalks(const ox_SCENE* scene, const std::vector<ox_NODE*>& leaving) {
    for (Walker* walk = Walker::t_innermost; walk; walk = walk->outer) {
        if (walk->scene != scene)
            continue;
        walk->Leaving(leaving);
    }
}

void TellWalksSettled(const ox_SCENE* scene) {
    for (Walker* walk = Walker::t_innermost; walk; walk = walk->outer)
        if (walk->scene == scene)
            walk->Settled();
}

void TellWalksRemoved(const ox_SCENE* scene, int index) {
    for (Walker* walk = Walker::t_innermost; walk; walk = walk->outer)
        if (walk->scene == scene)
            walk->Removed(index);
}

}  // namespace oxscene

int ox_SCENE::EnumNodes(ox_NODE* parent, int mask, OxEnumNodesFn callback, void* user) {
    if (!callback || !mask)
        return 0;
    PooledWalker pooled(this, callback, user);
    Walker& walker = *pooled;
    if ((mask & kOxEnumParentFirst) && parent && MatchesMask(parent, mask)) {
        if (!walker.Offer(parent))
            return 0;
        // A parent the callback destroyed has no children left: they went to its parent.
        if (walker.lastLeft)
            return 1;
    }
    return walker.Children(parent, mask & ~kOxEnumParentFirst);
}
