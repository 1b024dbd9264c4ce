#include "ox_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <type_traits>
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

using oxscene::TellWalks;
using oxscene::TellWalksRemoved;
using oxscene::TellWalksSettled;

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
        if constexpr (std::is_base_of_v<ox_NODE, Node>) {
            lateNodes_.push_back(node);
            nodeLinks_.Join(node);
        }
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
        // A listener asks the scene which node is being selected, as it does when nodes are
        // selected one at a time.
        firstSelected_ = n;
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
    // Looked for from the end, where the nodes that came last stand.
    if (auto late = std::find(lateNodes_.rbegin(), lateNodes_.rend(), node); late != lateNodes_.rend())
        lateNodes_.erase(std::next(late).base());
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
    std::erase_if(lateNodes_, doomed);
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
