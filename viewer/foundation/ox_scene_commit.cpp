// Committing what loaders and plug-ins built: owner links, the child chains, the set-up of new
// meshes, the hierarchy check and the totals.
#include "ox_scene.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ox_animation.h"
#include "ox_driver.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_nodeslots.h"
#include "ox_objects.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"

namespace {

using oxscene::At;
using oxscene::Text;

// Change bits a Commit sends with command 261.
constexpr int kCommitNodes = 0x1;
constexpr int kCommitMaterials = 0x2;

}  // namespace

void ox_SCENE::SetUpNewMesh(ox_MESH* mesh) {
    ox_SCENE* scene = this;
    mesh->Scratch() = 0;
    mesh->SetOwnerScene(scene);
    MATERIAL3D* fallback = scene->DefaultMaterial();
    if (!mesh->material)
        mesh->material = fallback;
    for (int f = 0; mesh->faceMaterials && f < mesh->faceCount; ++f)
        if (mesh->faceMaterials[f] < 0x10000)
            mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(fallback);
    mesh->CheckFloats();
    mesh->CheckArrays();
    mesh->FacesToPolylines();
    mesh->Optimize(2);
    mesh->Optimize(3);
    mesh->Optimize(1204);
    if (mesh->Matrix().IsIdentity())
        mesh->stateFlags &= ~kOxMeshStateMoved;
    else
        mesh->stateFlags |= kOxMeshStateMoved;
    mesh->UpdateBounds();
    switch (mesh->GetSubdivisionCoverage()) {
    case 1: mesh->modeFlags |= kOxMeshModeSubdivision; break;
    case 2: mesh->SplitSubdivision(); break;
    default: break;
    }
    mesh->SetCommitted(true);
}

// Read once per commit, so that the chains and the hierarchy check touch each node's links once.
struct ox_SCENE::NodePlaces {
    static constexpr int kNoParent = -1;
    static constexpr int kOutside = -2;  // the parent is not in the list

    OxNodeSlots first;          // node -> its first place in the list
    std::vector<int> firstOf;   // per place: the first place of the node there
    std::vector<int> parentOf;  // per place: the first place of the node's parent, or the above
    std::vector<int> holder;    // per first place: the place of the node whose chain holds it, or -1
};

void ox_SCENE::PlaceNodes(NodePlaces* places) const {
    const int count = nodes_->Count();
    places->first = OxNodeSlots();
    places->first.Reserve(static_cast<size_t>(count));
    places->firstOf.resize(static_cast<size_t>(count));
    places->parentOf.resize(static_cast<size_t>(count));
    places->holder.assign(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; ++i)
        places->firstOf[static_cast<size_t>(i)] = places->first.Insert(nodes_->Items()[i], i);
    // One pass over the nodes themselves, which a large scene holds beyond the processor's caches.
    for (int i = 0; i < count; ++i) {
        const auto* node = At<ox_NODE>(nodes_, i);
        const ox_NODE* parent = node->Parent();
        const int at = parent ? places->first.Find(parent) : NodePlaces::kNoParent;
        places->parentOf[static_cast<size_t>(i)] = parent && at < 0 ? NodePlaces::kOutside : at;
        if (places->firstOf[static_cast<size_t>(i)] != i)
            continue;
        // A node met in a second chain (or again in its own) ends the walk of that chain.
        for (const ox_NODE* c = node->FirstChild(); c; c = c->NextSibling()) {
            const int k = places->first.Find(c);
            if (k < 0)
                continue;
            if (places->holder[static_cast<size_t>(k)] >= 0)
                break;
            places->holder[static_cast<size_t>(k)] = i;
        }
    }
}

// A new node joins its parent's chain at the front, as does a committed one whose parent link was
// changed since its commit (after leaving the chain it was in). Which chain holds each node was
// collected once from every chain (PlaceNodes), so that knowing whether a node is in its parent's
// chain costs no walk along that chain; the chains are put right in two passes over the list, each
// chain that loses nodes closed up once.
void ox_SCENE::ChainNodes(const NodePlaces& places) {
    const int count = nodes_->Count();
    const std::vector<int>& holder = places.holder;
    // Per place: the place of the node whose chain it belongs in (its parent's, when the parent is
    // listed and is not the node itself), -1 for none.
    std::vector<int> wanted(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; ++i)
        if (const int up = places.parentOf[static_cast<size_t>(i)]; up >= 0 && up != places.firstOf[static_cast<size_t>(i)])
            wanted[static_cast<size_t>(i)] = up;
    std::vector<uint8_t> moves(static_cast<size_t>(count), 0), closes(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<size_t>(i);
        if (places.firstOf[k] != i || holder[k] == wanted[k])
            continue;
        moves[k] = 1;
        if (holder[k] >= 0)
            closes[static_cast<size_t>(holder[k])] = 1;
    }
    for (int h = 0; h < count; ++h) {
        if (!closes[static_cast<size_t>(h)])
            continue;
        oxscene::CloseUpChain(At<ox_NODE>(nodes_, h), [&](const ox_NODE* c) {
            const int at = places.first.Find(c);
            return at >= 0 && moves[static_cast<size_t>(at)] && holder[static_cast<size_t>(at)] == h;
        });
    }
    for (int i = 0; i < count; ++i) {
        const int p = wanted[static_cast<size_t>(i)];
        if (!moves[static_cast<size_t>(i)] || p < 0)
            continue;
        auto* node = At<ox_NODE>(nodes_, i);
        auto* parent = At<ox_NODE>(nodes_, p);
        node->SetNextSibling(parent->FirstChild());
        parent->SetFirstChild(node);
        parent->SetFlags(parent->Flags() | kOxNodeHasChildren);
    }
}

intptr_t ox_SCENE::Commit(int) {
    vertexTotal_ = polygonTotal_ = polylineTotal_ = 0;
    int change = 0;
    for (int i = 0; i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        if (material->IsCommitted())
            continue;
        material->SetOwnerScene(this);
        material->OnChanged(512);
        change |= kCommitMaterials;
        material->SetCommitted(true);
    }
    // New materials get their textures only where textures are loaded and shown already: a scene
    // whose textures were switched off stays so, and one not drawn yet loads them at its first frame.
    constexpr uint32_t kLoadedAndShown = kOxSceneTexturesLoaded | kOxSceneTexturesEnabled;
    if (driver_ && (flags_ & kLoadedAndShown) == kLoadedAndShown)
        ReloadTextures(0);
    // A parent outside the scene is no node to touch; the hierarchy check cuts the link.
    NodePlaces places;
    PlaceNodes(&places);
    const uint64_t placed = nodeListEdits_;
    ChainNodes(places);
    const int listed = nodes_->Count();
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* node = At<ox_NODE>(nodes_, i);
        if (node->IsCommitted())
            continue;
        change |= kCommitNodes;
        switch (node->NodeType()) {
        case kOxNodeMesh:
            SetUpNewMesh(static_cast<ox_MESH*>(node));
            flags_ |= kOxSceneViewBoundsStale;
            break;
        case kOxNodeLight: {
            auto* light = static_cast<ox_LIGHT*>(node);
            light->renderColour = light->colour;
            if (settings_->drawLights)
                flags_ |= kOxSceneViewBoundsStale;
            break;
        }
        case kOxNodeBone: flags_ |= kOxSceneViewBoundsStale; break;
        default: break;
        }
        node->SetCommitted(true);
    }
    // Setting up a mesh may add nodes (the parts of a split subdivision surface, committed by the
    // loop above as it reached them): the places are found again and the new nodes join their
    // parents' chains, so that walks and moves of the parent take them. Below a node that is
    // animated they get node animations too, or they would stay where the commit made them.
    if (nodeListEdits_ != placed) {
        PlaceNodes(&places);
        ChainNodes(places);
        if (ox_ANIMATION* animation = Animation()) {
            std::vector<ox_NODE*> added;
            for (int i = listed; i < nodes_->Count(); ++i)
                added.push_back(At<ox_NODE>(nodes_, i));
            animation->AnimateAddedNodes(added);
        }
    }
    // What stays is what was set aside meanwhile (a merge's earlier content); it comes back later.
    std::erase_if(lateNodes_, [](const ox_NODE* node) { return node->IsCommitted(); });
    ValidateHierarchy(places);
    if (flags_ & kOxSceneLive) {
        Broadcast(261, reinterpret_cast<intptr_t>(this), change);
    } else {
        float now = 0;
        if (hostCallback_ && hostCallback_(this, 3, 0, 0, &now))
            hostCallback_(this, 2, 0, 0, &now);
        GetSceneBounds(1, nullptr, nullptr);
        viewBox_ = sceneBox_;
        UseDefaultMaterials(settings_->defaultMaterials);
        flags_ |= kOxSceneLive;
    }
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        vertexTotal_ += mesh->vertexCount;
        polygonTotal_ += mesh->faceCount;
        polylineTotal_ += mesh->polylineCount;
        if (mesh->stateFlags & kOxMeshStateTransparent)
            flags_ |= kOxSceneHasTransparent;
    }
    const char16_t* summary = BuildSummaryText();
    if (driver_ && driver_->header.window)
        if (HWND parent = GetParent(driver_->header.window))
            return InvalidateRect(parent, nullptr, FALSE);
    return reinterpret_cast<intptr_t>(summary);
}

namespace {

// Which nodes the hierarchy check cuts for a cycle, decided from the links as they stand before
// it, in time linear in the nodes. The check visits the list in order and follows each node's
// chain through the links the earlier visits left; cutting a link only ever ends chains, so a
// visit finds a chain without end exactly when no node above the visited one (on its way into the
// cycle, or in the cycle) was cut by an earlier visit. Hence in each cycle the member listed first
// is cut, and a node on a branch into a cycle is cut when it is listed before every node above it
// that is cut. One verdict per node, at its first place in the list (a later place finds the link
// cut or the chain ending).
std::vector<uint8_t> CycleCuts(const std::vector<int>& firstOf, const std::vector<int>& parentOf) {
    constexpr int kNone = -1;
    const auto count = static_cast<int>(firstOf.size());
    // The place of the parent in the list, kNone at a chain's end.
    std::vector<int> up(parentOf.begin(), parentOf.end());
    for (int& k : up)
        k = k < 0 ? kNone : k;
    enum : uint8_t { kNew, kOnPath, kDone };
    std::vector<uint8_t> state(static_cast<size_t>(count), kNew), endless(static_cast<size_t>(count), 0),
        cut(static_cast<size_t>(count), 0);
    // For a node whose chain has no end: the first place of a cut node among itself and the nodes
    // above it, which is what a node below it must come before to be cut itself.
    std::vector<int> firstCutAbove(static_cast<size_t>(count), 0);
    std::vector<int> path;
    for (int start = 0; start < count; ++start) {
        if (firstOf[static_cast<size_t>(start)] != start || state[static_cast<size_t>(start)] != kNew)
            continue;
        path.clear();
        int k = start;
        while (k != kNone && state[static_cast<size_t>(k)] == kNew) {
            state[static_cast<size_t>(k)] = kOnPath;
            path.push_back(k);
            k = up[static_cast<size_t>(k)];
        }
        size_t branch = path.size();  // path[0, branch) leads into what k is
        bool loops = k != kNone && endless[static_cast<size_t>(k)];
        if (k != kNone && state[static_cast<size_t>(k)] == kOnPath) {
            // The walk came round to k: path[at, end) is a cycle met for the first time.
            size_t at = path.size();
            while (path[--at] != k) {
            }
            const int cycleCut = *std::min_element(path.begin() + static_cast<std::ptrdiff_t>(at), path.end());
            for (size_t i = at; i < path.size(); ++i) {
                const auto c = static_cast<size_t>(path[i]);
                state[c] = kDone;
                endless[c] = 1;
                cut[c] = path[i] == cycleCut;
                firstCutAbove[c] = cycleCut;
            }
            branch = at;
            loops = true;
        }
        for (size_t i = branch; i-- > 0;) {
            const auto c = static_cast<size_t>(path[i]);
            state[c] = kDone;
            endless[c] = loops;
            if (!loops)
                continue;
            const int above = firstCutAbove[static_cast<size_t>(up[c])];
            cut[c] = path[i] < above;
            firstCutAbove[c] = cut[c] ? path[i] : above;
        }
    }
    return cut;
}

}  // namespace

// A cut link also takes the node out of its former parent's child chain when that parent is in
// the scene: a cycle left in the chains would send every walk over the children round for ever.
void ox_SCENE::ValidateHierarchy(const NodePlaces& places) {
    int errors = 0;
    const int count = nodes_->Count();
    const std::vector<uint8_t> cycleCut = CycleCuts(places.firstOf, places.parentOf);
    for (int i = 0; i < count; ++i) {
        const int up = places.parentOf[static_cast<size_t>(i)];
        if (up == NodePlaces::kNoParent)
            continue;
        auto* node = At<ox_NODE>(nodes_, i);
        if (up >= 0 && At<ox_NODE>(nodes_, up) == node) {
            node->SetParent(nullptr);
            errors |= 0x1;
            continue;
        }
        if (up == NodePlaces::kOutside) {
            node->SetParent(nullptr);
            errors |= 0x2;
            continue;
        }
        // A node listed twice is cut at its first place.
        if (ox_NODE* parent = node->Parent(); parent && cycleCut[static_cast<size_t>(places.firstOf[static_cast<size_t>(i)])]) {
            oxscene::LeaveChildChain(parent, node);
            node->SetParent(nullptr);
            errors |= 0x4;
        }
    }
    if (!errors)
        return;
    std::u16string text = Text(3, u"Error in hierarchy tree:");
    if (errors & 0x1)
        text += Text(4, u" pointer to itself");
    if (errors & 0x2)
        text += Text(5, u" invalid pointer");
    if (errors & 0x4)
        text += Text(6, u" recursion");
    OxLogMessageW(kOxMessageFatal, text.c_str());
}
