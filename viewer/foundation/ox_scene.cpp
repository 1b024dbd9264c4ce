#include "ox_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <unordered_map>
#include <vector>

#include "ox_animation.h"
#include "ox_driver.h"
#include "ox_list.h"
#include "ox_node.h"
#include "ox_nodeslots.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

// The scene's lists: owning ones delete what they drop (every node and material kind frees itself
// through Delete(1)).
class SceneList final : public ox_PTRLIST {
public:
    SceneList(int capacity, int growStep, bool owning) : ox_PTRLIST(capacity, growStep), owning_(owning) {}
    ~SceneList() override { DeleteAll(); }
    void FreeItem(void* item) override {
        if (owning_ && item)
            static_cast<ox_NAMED*>(item)->Delete(1);
    }
    /// Drops every entry without freeing it.
    void Empty() {
        while (Count() > 0)
            RemoveAt(Count() - 1);
    }

private:
    bool owning_;
};

SceneList* NewList(int capacity, int growStep, bool owning) {
    return new (std::nothrow) SceneList(capacity, growStep, owning);
}

void DeleteList(ox_PTRLIST*& list, bool freeItems) {
    if (!list)
        return;
    if (!freeItems)
        static_cast<SceneList*>(list)->Empty();
    delete list;
    list = nullptr;
}

template <typename T>
T* At(const ox_PTRLIST* list, int i) {
    return static_cast<T*>(list->Items()[i]);
}

bool Selected(const ox_NODE* node) { return (node->Flags() & kOxNodeSelected) != 0; }

void SetSelected(ox_NODE* node, bool on) {
    node->SetFlags(on ? (node->Flags() | kOxNodeSelected) : (node->Flags() & ~kOxNodeSelected));
}

bool MatchesMask(const ox_NODE* node, int mask) {
    if ((mask & 0x7) == 0x7)
        return true;
    switch (node->NodeType()) {
    case kOxNodeMesh:
    case kOxNodeProcedural: return mask & kOxEnumMeshes;
    case kOxNodeLight: return mask & kOxEnumLights;
    case kOxNodeCamera: return mask & kOxEnumCameras;
    case kOxNodeDummy: return mask & kOxEnumDummies;
    case kOxNodeBone: return mask & kOxEnumBones;
    default: return false;
    }
}

// A view never owns the scene's list; it is emptied first so that nothing the view does on its
// way out can touch the list's items.
void ReleaseView(ox_LIST*& view) {
    if (view)
        view->Release();
    view = nullptr;
}

ox_SCENESETTINGS& DefaultSettings() {
    static ox_SCENESETTINGS settings = [] {
        ox_SCENESETTINGS s;
        s.Init();
        return s;
    }();
    return settings;
}

}  // namespace

ox_SCENESETTINGS& OxDefaultSceneSettings() { return DefaultSettings(); }

void ox_SCENESETTINGS::Init() {
    *this = ox_SCENESETTINGS{};
    size = sizeof(ox_SCENESETTINGS);
    depthBits = 16;
    swapBits = 1;
    defaultRenderMode = 8;
    lightingMode = 1;
    ground = 1;
    vertexNormals = 1;
    smoothingAngle = 30.0f;
    sprites = 1;
    selectionBits = 9;
    selectionBitsHigh = 1;
    gridDivisions = 7;
    textures = 1;
    value44 = 1.0f;
    meshFlag48 = 1;
    textureSide = 2048;
    bilinear = 1;
    viewAngle1 = static_cast<float>(3.141592653589793 / 8);
    viewAngle2 = static_cast<float>(3.141592653589793 / 16);
    glossiness = 0.2f;
    specularLevel = 1.0f;
    reflection = 0.0f;
    value84 = 1.0f;
}

// ---- Creation and destruction ----------------------------------------------------------------------

ox_SCENE* ox_SCENE::Create() {
    auto* scene = new (std::nothrow) ox_SCENE;
    if (scene && !scene->Construct()) {
        scene->Destroy();
        return nullptr;
    }
    return scene;
}

int ox_SCENE::Construct() {
    settings_ = &DefaultSettings();
    viewColors_ = OxDefaultViewColors();
    flags_ = kOxSceneViewBoundsStale | kOxSceneViewportSize | (settings_->textures ? uint32_t{kOxSceneTexturesEnabled} : 0u);
    lights_ = NewList(8, 8, true);
    meshes_ = NewList(256, 256, true);
    materials_ = NewList(16, 16, true);
    cameras_ = NewList(8, 8, true);
    deferred_ = NewList(256, 256, false);
    nodes_ = NewList(256, 256, true);
    selection_ = NewList(8, 8, false);
    deformers_ = NewList(16, 16, false);  // skins are no named objects: freed by the scene itself
    pool_ = ox_LISTPOOL::Create();
    projector_ = new (std::nothrow) ox_PROJECTOR;
    if (!projector_ || !lights_ || !meshes_ || !materials_ || !cameras_ || !deferred_ || !nodes_ || !selection_ || !deformers_ ||
        !pool_)
        return 0;
    ox_PTRLIST* viewed[kViewCount] = {meshes_, lights_, cameras_, nodes_, materials_};
    for (int i = 0; i < kViewCount; ++i)
        views_[i] = OxCreateListView(viewed[i]);
    defaultMaterial_ = CreateMaterial();
    if (!defaultMaterial_)
        return 0;
    ambient_.Set(0.2f, 0.2f, 0.2f);
    viewAngles_[0] = settings_->viewAngle1;
    viewAngles_[1] = settings_->viewAngle2;
    viewDirty_ = 3;
    return 1;
}

int ox_SCENE::Destroy() {
    // The file types it was loaded through hear of it first, while everything is still in place;
    // a reference they take and give back meanwhile must not start a second destruction.
    if (destroying_)
        return 0;
    destroying_ = true;
    if (const OxSceneFileHooks& hooks = OxSceneFiles(); hooks.released && !file_.loadedThrough.empty())
        hooks.released(this);
    if (driver_) {
        driver_->Notify(1, this);
        driver_->Attach(nullptr, nullptr);
        driver_->Release();
        driver_ = nullptr;
    }
    if (privateSettings_) {
        delete settings_;
        delete[] viewColors_;
        settings_ = &DefaultSettings();
        viewColors_ = OxDefaultViewColors();
        privateSettings_ = false;
    }
    Broadcast(10, reinterpret_cast<intptr_t>(this));
    if (hostCallback_)
        hostCallback_(this, 100, 0, 0, nullptr);
    if (animation_)
        animation_->Destroy();
    SetStatusText(4, u"");
    if (undoManager_)
        undoManager_->Release();
    undoManager_ = nullptr;
    DeleteList(deferred_, false);
    for (int i = 0; materials_ && i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        material->SetDriverData(nullptr);
        for (int c = 0; c < MATERIAL3D::kChannels; ++c)
            material->ReleaseChannelPicture(c);
    }
    DeleteList(sprites_, false);
    delete userData_;
    userData_ = nullptr;
    for (int i = 0; deformers_ && i < deformers_->Count(); ++i)
        At<ox_SKIN>(deformers_, i)->Delete(1);
    DeleteList(deformers_, false);
    DeleteList(materials_, true);
    DeleteList(cameras_, false);
    DeleteList(lights_, false);
    DeleteList(meshes_, false);
    DeleteList(nodes_, true);
    DeleteList(autoLights_, true);
    DeleteList(selection_, false);
    for (ox_LIST*& view : views_)
        ReleaseView(view);
    ReleaseView(autoLightView_);
    DeleteList(pictures_, false);
    if (pool_)
        pool_->Release();
    pool_ = nullptr;
    delete projector_;
    projector_ = nullptr;
    delete this;
    return 1;
}

void ox_SCENE::Broadcast(int command, intptr_t a, intptr_t b, bool always) {
    if (flags_ & kOxSceneSilent)
        return;
    if (!always && !(flags_ & kOxSceneLive))
        return;
    OxBroadcastCommand(command, a, b);
}

// ---- Factories ---------------------------------------------------------------------------------------

// Enters a new node in its kind's list and the all-nodes list; a node that cannot be listed is
// deleted and null returned, so no list keeps a half-made entry.
template <typename Node>
Node* ox_SCENE::AddNode(Node* node, ox_PTRLIST* kindList, int command, bool commandWithNode) {
    if (!node)
        return nullptr;
    if (kindList && kindList->Add(node) < 0) {
        node->Delete(1);
        return nullptr;
    }
    if (node->NodeType() != kOxNodeMaterial) {
        if (nodes_->Add(node) < 0) {
            if (kindList)
                kindList->RemoveAt(kindList->Count() - 1);
            node->Delete(1);
            return nullptr;
        }
        NoteNodeListEdit();
    }
    if (command)
        Broadcast(command, commandWithNode ? reinterpret_cast<intptr_t>(node) : reinterpret_cast<intptr_t>(this));
    return node;
}

ox_MESH* ox_SCENE::CreateMesh() { return AddNode(ox_MESH::Create(this, pool_), meshes_, 258, false); }

MATERIAL3D* ox_SCENE::CreateMaterial() {
    MATERIAL3D* material = MATERIAL3D::Create(this);
    if (material && settings_->keepAlpha)
        material->materialFlags |= kOxMatKeepAlpha;
    // Materials of a file being merged in look for their textures beside that file.
    if (const char16_t* merging = OxMergingFilePath(); material && merging) {
        char16_t folder[kOxPathChars];
        if (GetFolderOfPathW(merging, folder, kOxPathChars))
            material->textureFolder.SetWide(folder);
    }
    return AddNode(material, materials_, 258, false);
}

ox_LIGHT* ox_SCENE::CreateLight() { return AddNode(ox_LIGHT::Create(this), lights_, 258, true); }
ox_CAMERA* ox_SCENE::NewCamera(int fromView) {
    ox_CAMERA* camera = AddNode(ox_CAMERA::Create(this), cameras_, 0, false);
    if (camera && fromView)
        camera->FitToScene();
    return camera;
}

ox_CAMERA* ox_SCENE::CreateCamera() {
    ox_CAMERA* camera = NewCamera(0);
    if (camera)
        Broadcast(258, reinterpret_cast<intptr_t>(camera));
    return camera;
}

ox_DUMMY* ox_SCENE::CreateDummy() { return AddNode(ox_DUMMY::Create(this), nullptr, 258, true); }
// A new bone is announced like every other node made in a live scene.
ox_BONE* ox_SCENE::CreateBone() { return AddNode(ox_BONE::Create(this), nullptr, 258, true); }
ox_PROCEDURAL* ox_SCENE::CreateProcedural() { return AddNode(ox_PROCEDURAL::Create(this), nullptr, 0, false); }

ox_SPRITE* ox_SCENE::CreateSprite() {
    if (!sprites_ && !(sprites_ = NewList(10, 10, false)))
        return nullptr;
    ox_SPRITE* sprite = AddNode(ox_SPRITE::Create(this), sprites_, 258, true);
    if (sprite)
        flags_ |= kOxSceneViewBoundsStale;
    return sprite;
}

void* ox_SCENE::AllocFromPool(size_t bytes) {
    if (bytes == 0)
        return nullptr;
    if (!pool_ && !(pool_ = ox_LISTPOOL::Create()))
        return nullptr;
    return pool_->Alloc(bytes);
}

void ox_SCENE::AddPicture(TPicture* picture) {
    if (!picture)
        return;
    if (!pictures_ && !(pictures_ = NewList(10, 10, false)))
        return;
    if (pictures_->IndexOf(picture) < 0)
        pictures_->Add(picture);
}

// ---- User data ---------------------------------------------------------------------------------------

int ox_SCENE::SetUserData(uintptr_t owner, uint32_t id, const void* data, uint32_t size) {
    if (!data || size == 0)
        return 0;
    if (!userData_ && !(userData_ = new (std::nothrow) ox_USERDATASTORE))
        return 0;
    return userData_->Set(owner, id, data, size);
}

uint32_t ox_SCENE::GetUserData(uintptr_t owner, uint32_t id, void* buffer, uint32_t size) {
    return userData_ ? userData_->Get(owner, id, buffer, size) : 0;
}

int ox_SCENE::RemoveUserData(uintptr_t owner) { return userData_ ? userData_->RemoveOwner(owner) : 0; }

// ---- Enumeration -------------------------------------------------------------------------------------

namespace {

// A walk over the nodes in progress. The walks of this thread stand in a stack, the innermost on
// top (a callback may walk again), and the nodes that leave a scene tell each walk of that scene
// before any link changes, so that a callback may destroy any nodes (the one it is offered, the
// next, one offered before, committed or not, one at a time or several at once): the walk reads
// nothing freed and offers every node that stays below its start once.
struct Walker {
    Walker(ox_SCENE* owner, OxEnumNodesFn fn, void* data)
        : scene(owner), nodes(owner->AllNodes()), callback(fn), user(data), outer(t_innermost) {
        t_innermost = this;
    }
    ~Walker() { t_innermost = outer; }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    ox_SCENE* scene;
    ox_PTRLIST* nodes;
    OxEnumNodesFn callback;
    void* user;
    Walker* outer;
    static thread_local Walker* t_innermost;

    // One generation of the walk: the parent whose children are offered. A committed parent's
    // children come from its child chain (the next one read after the child's own subtree was
    // offered), then, when nodes came since the commit, its uncommitted children from the child
    // map; the root nodes from a scan of the node list; an uncommitted parent's from the map.
    enum class From { kList, kChain, kMap };
    struct Level {
        ox_NODE* parent = nullptr;
        From from = From::kList;
        size_t offeredFrom = 0;      // where this generation's nodes start in offered
        ox_NODE* current = nullptr;  // chain: the last node met in it, null before the first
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
    // instead of once per node. A callback that adds nodes to the scene or takes them out makes the
    // walk build it again before it reads another entry, so the map never hands out a freed node;
    // a callback that only changes parent links is seen as the list scan sees it, by each child's
    // parent link when it is offered (a child moved in under a parent after the map was made is
    // not offered there).
    OxChildrenMap map;
    uint64_t generation = 0;  // 0 while no map was made
    uint64_t editsAtMap = 0;
    // Uncommitted parents already descended into: parent links that form a loop end there.
    OxNodeSlots entered;

    Level LevelOf(ox_NODE* parent) {
        Level level;
        level.parent = parent;
        level.from = !parent ? From::kList : parent->IsCommitted() ? From::kChain : From::kMap;
        level.offeredFrom = offered.size();
        return level;
    }

    ox_NODE* FromMap(Level& level) {
        if (generation == 0 || editsAtMap != scene->NodeListEdits()) {
            map = OxChildrenMap(nodes);
            ++generation;
            editsAtMap = scene->NodeListEdits();
        }
        if (level.generation != generation) {
            level.places = map.PlacesOf(level.parent);
            level.next = static_cast<size_t>(std::lower_bound(level.places.begin(), level.places.end(), level.index) -
                                             level.places.begin());
            level.generation = generation;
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

    ox_NODE* Next(Level& level) {
        if (level.gone)
            return nullptr;
        if (level.from == From::kChain) {
            while (ox_NODE* c = level.current ? level.current->NextSibling() : level.parent->FirstChild()) {
                level.current = c;
                // A chained child whose parent link was changed since the commit is no longer a child.
                if (c->Parent() == level.parent)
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
                    return node;
            }
        } else if (ox_NODE* node = FromMap(level)) {
            return node;
        }
        return TakeExtra(level);
    }

    static ox_NODE* TakeExtra(Level& level) {
        if (level.extra.empty())
            return nullptr;
        ox_NODE* node = level.extra.back();
        level.extra.pop_back();
        return node;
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
            if (level.from == From::kChain && level.current && leavingNow.Find(level.current) >= 0)
                level.current = ChainPredecessor(level.parent, level.current, leavingNow);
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
        levels.push_back(LevelOf(parent));
        if (parent && !parent->IsCommitted())
            entered.Add(parent, 0);
        while (!levels.empty()) {
            ox_NODE* node = Next(levels.back());
            if (!node) {
                offered.resize(levels.back().offeredFrom);
                levels.pop_back();
                continue;
            }
            if (!MatchesMask(node, mask) || (skip.Size() > 0 && skip.Find(node) >= 0))
                continue;
            offered.push_back(node);
            if (!Offer(node))
                return 0;
            // A node the callback took out of the scene is freed: its children went to its parent,
            // and the walk meets them there.
            if (lastLeft || !(mask & kOxEnumRecursive))
                continue;
            if (!node->IsCommitted() && !entered.Add(node, 0))
                continue;
            levels.push_back(LevelOf(node));
        }
        return 1;
    }
};

thread_local Walker* Walker::t_innermost = nullptr;

// Tells the walks of the scene on this thread that the nodes leave it, before anything changes.
void TellWalks(const ox_SCENE* scene, const std::vector<ox_NODE*>& leaving) {
    for (Walker* walk = Walker::t_innermost; walk; walk = walk->outer) {
        if (walk->scene != scene)
            continue;
        walk->Leaving(leaving);
    }
}

// Tells them that the detach under way is done.
void TellWalksSettled(const ox_SCENE* scene) {
    for (Walker* walk = Walker::t_innermost; walk; walk = walk->outer)
        if (walk->scene == scene)
            walk->Settled();
}

// Tells them that the entry at index left the list; entries at several places are told from the
// last place back.
void TellWalksRemoved(const ox_SCENE* scene, int index) {
    for (Walker* walk = Walker::t_innermost; walk; walk = walk->outer)
        if (walk->scene == scene)
            walk->Removed(index);
}

}  // namespace

int ox_SCENE::EnumNodes(ox_NODE* parent, int mask, OxEnumNodesFn callback, void* user) {
    if (!callback || !mask)
        return 0;
    Walker walker(this, callback, user);
    if ((mask & kOxEnumParentFirst) && parent && MatchesMask(parent, mask)) {
        if (!walker.Offer(parent))
            return 0;
        // A parent the callback destroyed has no children left: they went to its parent.
        if (walker.lastLeft)
            return 1;
    }
    return walker.Children(parent, mask & ~kOxEnumParentFirst);
}

// ---- Selection ---------------------------------------------------------------------------------------

void ox_SCENE::SendSelectionNotice(ox_NODE* node) {
    ox_NODENOTICE notice = {};
    notice.kind = 5;
    notice.window = driver_ ? reinterpret_cast<intptr_t>(driver_->header.window) : 0;
    notice.scene = reinterpret_cast<intptr_t>(this);
    notice.node = reinterpret_cast<intptr_t>(node);
    Broadcast(8, reinterpret_cast<intptr_t>(&notice), 0, true);
}

int ox_SCENE::SelectNode(ox_NODE* node, int select, int keep) {
    firstSelected_ = select ? node : nullptr;
    bool changed = false;
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* n = At<ox_NODE>(nodes_, i);
        if (!n)
            continue;
        const bool wanted = n == node ? select != 0 : (keep ? Selected(n) : false);
        if (wanted == Selected(n))
            continue;
        SetSelected(n, wanted);
        SendSelectionNotice(n);
        changed = true;
    }
    if (changed)
        SelectionChanged();
    if (!select && selection_->Count() > 0)
        firstSelected_ = At<ox_NODE>(selection_, 0);
    return 1;
}

void ox_SCENE::SelectionChanged() {
    static_cast<SceneList*>(selection_)->Empty();
    Invalidate(10);
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* n = At<ox_NODE>(nodes_, i);
        if (n && Selected(n))
            selection_->Add(n);
    }
    if (!firstSelected_ && selection_->Count() > 0)
        firstSelected_ = At<ox_NODE>(selection_, 0);
    Broadcast(260, reinterpret_cast<intptr_t>(this), 0, true);
}

int ox_SCENE::AddToSelection(ox_NODE* const* nodes, int count) {
    if (!nodes || count <= 0)
        return 0;
    // Each node's place in the request: the last one the scene holds becomes the first selected.
    std::unordered_map<const ox_NODE*, int> asked;
    asked.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        if (nodes[k])
            asked[nodes[k]] = k;
    int last = -1;
    int added = 0;
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* n = At<ox_NODE>(nodes_, i);
        const auto found = n ? asked.find(n) : asked.end();
        if (found == asked.end())
            continue;
        last = std::max(last, found->second);
        if (Selected(n))
            continue;
        SetSelected(n, true);
        SendSelectionNotice(n);
        ++added;
    }
    if (last < 0)
        return 0;
    firstSelected_ = nodes[last];
    if (added)
        SelectionChanged();
    return added;
}

ox_NODE* ox_SCENE::GetSelectedNode() { return firstSelected_; }

int ox_SCENE::SelectAll(int) {
    if (nodes_->Count() == 0)
        return 0;
    static_cast<SceneList*>(selection_)->Empty();
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* n = At<ox_NODE>(nodes_, i);
        if (!n || (n->Flags() & kOxNodeNoSceneCommands))
            continue;
        SetSelected(n, true);
        selection_->Add(n);
    }
    firstSelected_ = At<ox_NODE>(nodes_, 0);
    Broadcast(260, reinterpret_cast<intptr_t>(this), 0, true);
    return 1;
}

int ox_SCENE::InvertSelection() {
    if (nodes_->Count() == 0)
        return 0;
    static_cast<SceneList*>(selection_)->Empty();
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* n = At<ox_NODE>(nodes_, i);
        if (!n || (n->Flags() & kOxNodeNoSceneCommands))
            continue;
        SetSelected(n, !Selected(n));
        if (Selected(n))
            selection_->Add(n);
    }
    firstSelected_ = selection_->Count() > 0 ? At<ox_NODE>(selection_, 0) : nullptr;
    Broadcast(260, reinterpret_cast<intptr_t>(this), 0, true);
    return 1;
}

// ---- Detaching ---------------------------------------------------------------------------------------

// What else in the scene points at nodes that leave it: skins that use one as a bone, lights and
// cameras aimed at one, sprites anchored on one, bones that deform one, their animation. None of
// them may keep the pointer once the node is freed. One pass over each for any number of nodes;
// meshes says whether any of them is a mesh (only meshes carry sprites and bone targets).
static void ForgetNodesEverywhere(ox_SCENE* scene, const std::function<bool(const void*)>& doomed, bool meshes) {
    for (int i = 0; scene->Deformers() && i < scene->Deformers()->Count(); ++i)
        At<ox_SKIN>(scene->Deformers(), i)->DropBones(doomed);
    for (int i = 0; i < scene->Lights()->Count(); ++i)
        if (auto* light = At<ox_LIGHT>(scene->Lights(), i); light->target && doomed(light->target)) {
            light->target = nullptr;
            light->Invalidate(4);
        }
    for (int i = 0; i < scene->Cameras()->Count(); ++i)
        if (auto* camera = At<ox_CAMERA>(scene->Cameras(), i); camera->target && doomed(camera->target)) {
            camera->SetTargetNode(nullptr);
            camera->Invalidate(4);
        }
    if (meshes) {
        // A sprite on the mesh stays where the mesh put it, as a free point.
        for (int i = 0; scene->Sprites() && i < scene->Sprites()->Count(); ++i) {
            auto* sprite = At<ox_SPRITE>(scene->Sprites(), i);
            for (ox_ANCHOR& anchor : sprite->anchors)
                if (anchor.mesh && doomed(anchor.mesh)) {
                    anchor.points[0] = ox_SPRITE::ComputeAnchor(anchor);
                    anchor.mesh = nullptr;
                    sprite->Invalidate(4);
                }
        }
        for (int i = 0; i < scene->AllNodes()->Count(); ++i)
            if (auto* bone = At<ox_NODE>(scene->AllNodes(), i); bone->NodeType() == kOxNodeBone)
                if (ox_LIST* targets = static_cast<ox_BONE*>(bone)->targets)
                    for (int t = targets->GetCount(); t-- > 0;)
                        if (void* target = targets->Get(t); target && doomed(target))
                            targets->RemoveAt(t);
    }
    if (ox_ANIMATION* animation = scene->Animation())
        animation->ForgetNodes(doomed);
}

// Takes node out of the child chain that holds it: its parent's, or, for a committed node whose
// parent link was changed since the commit, the chain of the node it was committed under (found by
// walking every chain of the list: the scene's size, as the rest of a detach).
static void LeaveItsChain(const ox_PTRLIST* nodes, ox_NODE* node) {
    ox_NODE* parent = node->Parent();
    if (parent && parent != node && oxscene::LeaveChildChain(parent, node))
        return;
    if (!node->IsCommitted())
        return;
    for (int i = 0; i < nodes->Count(); ++i)
        if (auto* holder = At<ox_NODE>(nodes, i); holder != node && oxscene::LeaveChildChain(holder, node))
            return;
}

// The children of a node that leaves the scene go to its parent, or become top-level nodes when
// it has none: no parent link may outlive the node. Matrices are absolute, so nothing moves.
// Children that were in the node's child chain join the new parent's chain at its end, in order;
// a chained node whose parent link names another node already is no child to hand on and only
// leaves the chain (the next Commit chains it under its parent).
static void HandChildrenOn(const ox_PTRLIST* nodes, ox_NODE* node) {
    ox_NODE* heir = node->Parent() == node ? nullptr : node->Parent();
    std::vector<ox_NODE*> chained;
    for (ox_NODE* c = node->FirstChild(); c;) {
        ox_NODE* next = c->NextSibling();
        c->SetNextSibling(nullptr);
        if (c->Parent() == node)
            chained.push_back(c);
        c = next;
    }
    node->SetFirstChild(nullptr);
    node->SetFlags(node->Flags() & ~static_cast<uint32_t>(kOxNodeHasChildren));
    for (int i = 0; i < nodes->Count(); ++i)
        if (auto* child = At<ox_NODE>(nodes, i); child->Parent() == node && child != node)
            child->SetParent(heir);
    if (chained.empty())
        return;
    ox_NODE* tail = nullptr;
    if (heir)
        for (tail = heir->FirstChild(); tail && tail->NextSibling(); tail = tail->NextSibling()) {
        }
    for (ox_NODE* child : chained) {
        child->SetParent(heir);
        if (!heir)
            continue;
        if (tail)
            tail->SetNextSibling(child);
        else
            heir->SetFirstChild(child);
        tail = child;
    }
    if (heir)
        heir->SetFlags(heir->Flags() | kOxNodeHasChildren);
}

int ox_SCENE::DetachNode(ox_NODE* node) {
    Broadcast(257, reinterpret_cast<intptr_t>(node), 0, true);
    if (hostCallback_)
        hostCallback_(this, 17, reinterpret_cast<intptr_t>(node), 0, nullptr);
    ForgetNodesEverywhere(this, [node](const void* n) { return n == node; }, node->NodeType() == kOxNodeMesh);
    const int selected = selection_->IndexOf(node);
    if (selected >= 0)
        selection_->RemoveAt(selected);
    if (firstSelected_ == node)
        firstSelected_ = selection_->Count() > 0 ? At<ox_NODE>(selection_, 0) : nullptr;
    TellWalks(this, {node});
    const int index = nodes_->IndexOf(node);
    LeaveItsChain(nodes_, node);
    HandChildrenOn(nodes_, node);
    if (index >= 0) {
        nodes_->RemoveAt(index);
        TellWalksRemoved(this, index);
        NoteNodeListEdit();
    }
    TellWalksSettled(this);
    return index;
}

namespace {

// The detach of many nodes as a whole: which nodes go, and where their children go.
struct Departure {
    std::vector<ox_NODE*> nodes;  // each once, in the order given
    OxNodeSlots number;           // node -> its place in nodes
    std::vector<ox_NODE*> heirs;  // per node: the nearest ancestor that stays, or null

    [[nodiscard]] bool Has(const void* node) const { return number.Find(node) >= 0; }

    // The nearest ancestor of each that stays, as detaching them one by one hands children up: a
    // parent link that loops among the leaving nodes ends at the top.
    void FindHeirs() {
        heirs.assign(nodes.size(), nullptr);
        enum : uint8_t { kNew, kOnPath, kDone };
        std::vector<uint8_t> state(nodes.size(), kNew);
        std::vector<size_t> path;
        for (size_t start = 0; start < nodes.size(); ++start) {
            path.clear();
            ox_NODE* heir = nullptr;
            for (size_t k = start;;) {
                if (state[k] == kDone) {
                    heir = heirs[k];
                    break;
                }
                if (state[k] == kOnPath)
                    break;
                state[k] = kOnPath;
                path.push_back(k);
                ox_NODE* up = nodes[k]->Parent();
                const int j = up == nodes[k] ? -1 : number.Find(up);
                if (j < 0) {
                    heir = up == nodes[k] ? nullptr : up;
                    break;
                }
                k = static_cast<size_t>(j);
            }
            for (size_t k : path) {
                heirs[k] = heir;
                state[k] = kDone;
            }
        }
    }
};

}  // namespace

int ox_SCENE::DetachNodes(ox_NODE* const* given, int count) {
    Departure leaving;
    for (int k = 0; k < count; ++k)
        if (given[k] && leaving.number.Add(given[k], static_cast<int>(leaving.nodes.size())))
            leaving.nodes.push_back(given[k]);
    if (leaving.nodes.empty())
        return 0;
    bool meshes = false;
    for (ox_NODE* node : leaving.nodes) {
        Broadcast(257, reinterpret_cast<intptr_t>(node), 0, true);
        if (hostCallback_)
            hostCallback_(this, 17, reinterpret_cast<intptr_t>(node), 0, nullptr);
        meshes = meshes || node->NodeType() == kOxNodeMesh;
    }
    const auto doomed = [&leaving](const void* n) { return leaving.Has(n); };
    ForgetNodesEverywhere(this, doomed, meshes);
    std::vector<uint8_t> drop(static_cast<size_t>(selection_->Count()), 0);
    for (int i = 0; i < selection_->Count(); ++i)
        drop[static_cast<size_t>(i)] = leaving.Has(selection_->Items()[i]);
    selection_->RemoveMarked(drop);
    if (firstSelected_ && leaving.Has(firstSelected_))
        firstSelected_ = selection_->Count() > 0 ? At<ox_NODE>(selection_, 0) : nullptr;

    // Each leaving node's first place in the list, which it leaves.
    drop.assign(static_cast<size_t>(nodes_->Count()), 0);
    std::vector<uint8_t> placed(leaving.nodes.size(), 0);
    std::vector<int> places;
    for (int i = 0; i < nodes_->Count(); ++i)
        if (const int k = leaving.number.Find(nodes_->Items()[i]); k >= 0 && !placed[static_cast<size_t>(k)]) {
            placed[static_cast<size_t>(k)] = 1;
            drop[static_cast<size_t>(i)] = 1;
            places.push_back(i);
        }
    TellWalks(this, leaving.nodes);

    // Every chain that may hold a leaving node: those of the list's nodes, of the leaving nodes and
    // of their parents, each once. A staying node's chain closes up; a leaving node's chained
    // children that still name it go to the end of its heir's chain, in the order met.
    leaving.FindHeirs();
    std::vector<ox_NODE*> holders;
    OxNodeSlots held;
    auto hold = [&](ox_NODE* n) {
        if (n && held.Add(n, static_cast<int>(holders.size())))
            holders.push_back(n);
    };
    for (int i = 0; i < nodes_->Count(); ++i)
        hold(At<ox_NODE>(nodes_, i));
    for (ox_NODE* node : leaving.nodes) {
        hold(node);
        hold(node->Parent());
    }
    std::vector<ox_NODE*> tails(holders.size(), nullptr);
    std::vector<std::pair<ox_NODE*, ox_NODE*>> handed;  // (heir, child)
    for (size_t h = 0; h < holders.size(); ++h) {
        ox_NODE* holder = holders[h];
        const int k = leaving.number.Find(holder);
        ox_NODE* tail = oxscene::CloseUpChain(holder, [&](ox_NODE* c) {
            if (leaving.Has(c))
                return true;
            if (k < 0)
                return false;
            if (c->Parent() == holder)
                handed.emplace_back(leaving.heirs[static_cast<size_t>(k)], c);
            return true;
        });
        if (k >= 0)
            holder->SetFlags(holder->Flags() & ~static_cast<uint32_t>(kOxNodeHasChildren));
        tails[h] = tail;
    }
    for (auto& [heir, child] : handed) {
        child->SetParent(heir);
        if (!heir)
            continue;
        // An heir outside the list has a chain nobody closed up: its tail is found once.
        int h = held.Find(heir);
        if (h < 0) {
            hold(heir);
            tails.push_back(heir->FirstChild());
            h = static_cast<int>(holders.size()) - 1;
            while (tails[static_cast<size_t>(h)] && tails[static_cast<size_t>(h)]->NextSibling())
                tails[static_cast<size_t>(h)] = tails[static_cast<size_t>(h)]->NextSibling();
        }
        ox_NODE*& tail = tails[static_cast<size_t>(h)];
        if (tail)
            tail->SetNextSibling(child);
        else
            heir->SetFirstChild(child);
        tail = child;
        heir->SetFlags(heir->Flags() | kOxNodeHasChildren);
    }
    for (int i = 0; i < nodes_->Count(); ++i)
        if (auto* child = At<ox_NODE>(nodes_, i); !leaving.Has(child))
            if (const int k = leaving.number.Find(child->Parent()); k >= 0)
                child->SetParent(leaving.heirs[static_cast<size_t>(k)]);

    const int removed = nodes_->RemoveMarked(drop);
    for (auto it = places.rbegin(); it != places.rend(); ++it)
        TellWalksRemoved(this, *it);
    TellWalksSettled(this);
    if (removed > 0)
        NoteNodeListEdit();
    return removed;
}

int OxDestroySceneNode(ox_NODE* node) {
    if (!node->CanDestroy())
        return 0;
    if (ox_SCENE* scene = node->OwnerScene())
        scene->DetachNode(node);
    node->Delete(1);
    return 1;
}

int ox_SCENE::DestroyNodes(ox_NODE* const* given, int count) {
    // The kinds whose Destroy takes the node out of the scene, out of its kind's list and frees it
    // go together; any other (a mesh kept outside the scene, a light not in the light list, a node
    // of another scene, one that may not go now) takes its own Destroy.
    OxNodeSlots listedLights;
    for (int i = 0; i < lights_->Count(); ++i)
        listedLights.Add(lights_->Items()[i], i);
    std::vector<ox_NODE*> together, alone;
    OxNodeSlots met;
    for (int k = 0; given && k < count; ++k) {
        ox_NODE* node = given[k];
        if (!node || !met.Add(node, k))
            continue;
        bool batch = node->OwnerScene() == this;
        switch (node->NodeType()) {
        case kOxNodeMesh: batch = batch && !(node->Flags() & kOxNodeOutsideScene); break;
        case kOxNodeLight: batch = batch && listedLights.Find(node) >= 0; break;
        case kOxNodeCamera:
        case kOxNodeDummy:
        case kOxNodeBone:
        case kOxNodeSprite:
        case kOxNodeProcedural: break;
        default: batch = false; break;
        }
        (batch && node->CanDestroy() ? together : alone).push_back(node);
    }
    DetachNodes(together.data(), static_cast<int>(together.size()));
    OxNodeSlots going;
    for (ox_NODE* node : together)
        going.Add(node, 0);
    for (ox_PTRLIST* list : {meshes_, lights_, cameras_, sprites_}) {
        std::vector<uint8_t> drop(static_cast<size_t>(list ? list->Count() : 0), 0);
        for (size_t i = 0; i < drop.size(); ++i)
            drop[i] = going.Find(list->Items()[i]) >= 0;
        if (list)
            list->RemoveMarked(drop);
    }
    int destroyed = 0;
    for (ox_NODE* node : together) {
        node->Delete(1);
        ++destroyed;
    }
    for (ox_NODE* node : alone)
        destroyed += node->Destroy() > 0 ? 1 : 0;
    return destroyed;
}

int ox_SCENE::DeleteMesh(ox_MESH* mesh) {
    if (!mesh)
        return 0;
    DetachNode(mesh);
    const int index = meshes_->IndexOf(mesh);
    if (index < 0)
        return 0;
    meshes_->DeleteAt(index);
    return 1;
}

// ---- Updates, invalidation and notices ---------------------------------------------------------------

ox_SCENE* ox_SCENE::BeginUpdate() {
    ++updateCounter_;
    return this;
}

int ox_SCENE::EndUpdate() {
    if (updateCounter_ > 0)
        --updateCounter_;
    if (updateCounter_ == 0 && (flags_ & kOxSceneRedrawPending)) {
        flags_ &= ~kOxSceneRedrawPending;
        Invalidate(8);
    }
    return updateCounter_;
}

int ox_SCENE::Invalidate(int flags) {
    if (driver_) {
        if (flags & 1)
            flags_ |= kOxSceneViewportSize;
        if (flags & 2)
            viewDirty_ |= 1;
    }
    if (flags & 4) {
        viewDirty_ |= 2;
        flags_ &= ~kOxSceneProjectionValid;
    }
    if ((flags & 8) && driver_ && driver_->header.window) {
        if (updateCounter_ > 0)
            flags_ |= kOxSceneRedrawPending;
        else
            InvalidateRect(driver_->header.window, nullptr, FALSE);
        RedrawHook(0, 10);
    }
    if (flags & 0x10)
        for (int i = 0; i < materials_->Count(); ++i)
            At<MATERIAL3D>(materials_, i)->OnChanged(0);
    if (flags & 0x20) {
        const OxBoundsNoticePass pass;  // a chain of meshes is walked once, not once per mesh
        for (int i = 0; i < meshes_->Count(); ++i)
            At<ox_MESH>(meshes_, i)->OnChanged(390);
    }
    return 1;
}

int ox_SCENE::NotifyChanged(int change) {
    if (!change)
        return 0;
    int flags = (change & 2) ? 42 : 10;
    if ((change & 0x20) && timeChangeDepth_ == 0)
        UpdateDeformers();
    if (change & 8) {
        flags |= 4;
        Broadcast(264, reinterpret_cast<intptr_t>(this));
    }
    flags |= change & 0x10;
    return Invalidate(flags);
}

void ox_SCENE::NotifyChange(ox_NAMED* object, uint32_t bits) {
    if (!object->IsCommitted())
        return;
    const uint32_t old = object->Flags();
    object->SetFlags(old | (bits & kOxNodeChangeBits));
    if (bits == 0x8000000 && driver_)
        driver_->Notify(4, object);
    Broadcast(256, reinterpret_cast<intptr_t>(object), static_cast<intptr_t>(bits), true);
    object->SetFlags(old);
}

int ox_SCENE::OnNodeMoved(ox_NODE* node) {
    int bits = 0;
    if (!node)
        return 0;
    if ((node->Flags() & kOxNodeUsedAsBone) && deformers_->Count() > 0) {
        OxSceneBoneMoved(this, node);
        bits |= 0x20;
    }
    if (node->Flags() & kOxNodeIsTarget) {
        bool aimed = false;
        for (int i = 0; i < lights_->Count(); ++i) {
            auto* light = At<ox_LIGHT>(lights_, i);
            if (light->target != node)
                continue;
            light->Invalidate(4);
            bits |= 2;
            aimed = true;
        }
        for (int i = 0; i < cameras_->Count(); ++i) {
            auto* camera = At<ox_CAMERA>(cameras_, i);
            if (camera->target != node)
                continue;
            camera->Invalidate(4);
            bits |= camera == activeCamera_ ? 0xC : 4;
            aimed = true;
        }
        if (!aimed)
            node->SetFlags(node->Flags() & ~kOxNodeIsTarget);
    }
    switch (node->NodeType()) {
    case kOxNodeMesh:
    case kOxNodeDummy:
    case kOxNodeProcedural: bits |= 1; break;
    case kOxNodeLight: bits |= 2; break;
    case kOxNodeCamera: return bits | (node == activeCamera_ ? 0xC : 4);
    case kOxNodeBone: bits |= 0x20; break;
    default: return bits;
    }
    node->Invalidate(4);
    return bits;
}

int ox_SCENE::MakePrivateSettings() {
    if (privateSettings_)
        return 1;
    auto* settings = new (std::nothrow) ox_SCENESETTINGS(*settings_);
    auto* colours = new (std::nothrow) COLORREF[26];
    if (!settings || !colours) {
        delete settings;
        delete[] colours;
        return 0;
    }
    std::memcpy(colours, viewColors_, 26 * sizeof(COLORREF));
    settings_ = settings;
    viewColors_ = colours;
    privateSettings_ = true;
    return 1;
}

// ---- Simple node kinds -------------------------------------------------------------------------------

#define OX_NODE_BODY(Name, KindList)                                       \
    Name* Name::Create(ox_SCENE* scene) { return new (std::nothrow) Name(scene); } \
    int Name::Destroy() {                                                  \
        if (!CanDestroy())                                                 \
            return 0;                                                      \
        if (ox_SCENE* scene = ownerScene_) {                               \
            scene->DetachNode(this);                                       \
            if (ox_PTRLIST* list = KindList)                               \
                if (int i = list->IndexOf(this); i >= 0)                   \
                    list->RemoveAt(i);                                     \
        }                                                                  \
        Delete(1);                                                         \
        return 1;                                                          \
    }
OX_NODE_BODY(ox_DUMMY, nullptr)
#undef OX_NODE_BODY

// ---- Operations that later parts of the engine provide -----------------------------------------------

ox_CAMERA* ox_SCENE::GetActiveCamera() { return activeCamera_; }
int ox_SCENE::CreatePrimitive(int kind, intptr_t parameter) {
    auto* maker = static_cast<ox_PRIMITIVEMAKER*>(OxPrimitiveExtension());
    if (!maker)
        return 0;
    ox_PRIMITIVEREQUEST request = {this, kind, parameter};
    return maker->Create(&request);
}
int ox_SCENE::UpdateMeshes() {
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        if (mesh->NodeType() == kOxNodeMesh)
            if (auto* skin = static_cast<ox_SKIN*>(mesh->FindSkin()))
                skin->RebindToMesh();
    }
    return 1;
}

ox_OBJECT* ox_SCENE::GetSkin(ox_MESH* mesh) {
    if (!mesh)
        return nullptr;
    if (ox_SKIN* skin = FindSkinOf(mesh))
        return skin;
    ox_SKIN* skin = ox_SKIN::Create(this, mesh);
    if (skin && deformers_->Add(skin) < 0) {
        skin->Delete(1);
        return nullptr;
    }
    return skin;
}

ox_SKIN* ox_SCENE::FindSkinOf(const ox_MESH* mesh) const {
    for (int i = 0; mesh && deformers_ && i < deformers_->Count(); ++i)
        if (auto* skin = At<ox_SKIN>(deformers_, i); skin->Mesh() == mesh)
            return skin;
    return nullptr;
}

void ox_SCENE::UpdateDeformers() {
    for (int i = 0; i < deformers_->Count(); ++i)
        At<ox_SKIN>(deformers_, i)->Update();
}
int ox_SCENE::RedrawHook(intptr_t, intptr_t) { return 0; }
int ox_SCENE::SetDefaultCamera(ox_CAMERA* camera) {
    referenceCamera_ = camera;
    return 1;
}
ox_DRIVER* ox_SCENE::GetDriver() { return driver_; }
