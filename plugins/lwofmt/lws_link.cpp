// What refers to other items by number, resolved after the last line of a scene (parents,
// targets, morphs, bone skins), and the binding of bones to their meshes after the flip.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "ox_animation.h"
#include "ox_light.h"
#include "ox_camera.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_skin.h"

namespace {

constexpr int kOpacityProperty = 210;
constexpr int kVisibleProperty = 100;
constexpr int kAppendDescription = 3;
constexpr int kWeightArrayFirst = 1100;
constexpr int kWeightArrayLast = 1600;
constexpr uint32_t kBoneWeighted = 0x1000;
constexpr int kParentObject = 1;
constexpr int kParentLight = 2;
constexpr int kParentCamera = 3;
constexpr int kParentBone = 4;
constexpr int kAnimationLinkAndRange = 3;
constexpr int kEveryKind = kOxEnumMeshes | kOxEnumLights | kOxEnumCameras | kOxEnumDummies | kOxEnumBones;

bool IsBone(const ox_NODE* node) { return node && node->NodeType() == kOxNodeBone; }
bool IsMesh(const ox_NODE* node) { return node && node->NodeType() == kOxNodeMesh; }

// Hides every child of the given parents, of every kind; grandchildren keep their state. One walk
// of the whole scene finds them all, however many parents there are.
void HideChildrenOf(ox_SCENE* scene, const std::unordered_set<const ox_NODE*>& parents) {
    if (parents.empty())
        return;
    struct Search {
        const std::unordered_set<const ox_NODE*>* parents;
        std::vector<ox_NODE*> children;
    } search{&parents, {}};
    scene->EnumNodes(nullptr, kEveryKind | kOxEnumRecursive, [](ox_NODE* node, void* user) {
        auto* s = static_cast<Search*>(user);
        if (s->parents->count(node->Parent()))
            s->children.push_back(node);
        return 1;
    }, &search);
    for (ox_NODE* child : search.children)
        child->SetProperty(kVisibleProperty, 0);
}

}  // namespace

LwsItem* TLWSReader::ObjectNumber(int number) const {
    return number >= 1 && static_cast<size_t>(number) <= objects_.size() ? objects_[static_cast<size_t>(number) - 1] : nullptr;
}

ox_NODE* TLWSReader::ItemOfId(uint32_t id) {
    const int kind = static_cast<int>(id >> 28);
    const uint32_t index = id & 0x0FFFFFFF;
    int nodeType = 0;
    switch (kind) {
    case kParentObject: return index < objects_.size() ? objects_[index]->node : nullptr;
    case kParentLight: nodeType = kOxNodeLight; break;
    case kParentCamera: nodeType = kOxNodeCamera; break;
    default: {
        char text[96];
        std::snprintf(text, sizeof text, "lws: a target item %08X is of no kind an item aims at; the aim is left out",
                      static_cast<unsigned>(id));
        Message(2, text);
        return nullptr;
    }
    }
    uint32_t seen = 0;
    for (const auto& item : items_)
        if (item->node && item->node->NodeType() == nodeType && seen++ == index)
            return item->node;
    return nullptr;
}

ox_NODE* TLWSReader::MakeTarget(LwsItem* item) {
    ox_VECTOR pivot = {0, 0, 0};
    if (item->animation)
        item->animation->GetPivot(&pivot);
    if (pivot.x == 0 && pivot.y == 0 && pivot.z == 0)
        return item->node;
    ox_NODE* dummy = scene_->CreateDummy();
    if (!dummy)
        return item->node;
    dummy->SetParent(item->node);
    dummy->SetName("Target");
    ox_NODE_ANIMATION* animation = animation_ ? animation_->GetNodeAnimation(dummy) : nullptr;
    ox_VECKEY* key = animation ? animation->AddPositionKey(0) : nullptr;
    if (key)
        key->SetValue(&pivot);
    else if (animation_)
        NoteFailed(item);  // the aim would miss the pivot
    return dummy;
}

int TLWSReader::LinkBones() {
    // Bones made inside another item's block are parented already and leave the numbered list;
    // they stay at hand for their weights, poses and binding.
    for (auto& item : items_)
        if (item->nested)
            nested_.push_back(std::move(item));
    std::erase_if(items_, [](const std::unique_ptr<LwsItem>& item) { return !item; });
    objects_.clear();
    for (const auto& item : items_)
        if (IsMesh(item->node))
            objects_.push_back(item.get());
    const size_t count = items_.size();

    // Opacity, order, morphs, targets, dissolve.
    std::unordered_set<const ox_NODE*> dissolved;
    for (size_t i = 0; i < count; ++i) {
        LwsItem* item = items_[i].get();
        ox_NODE* node = item->node;
        if (!node)
            continue;
        const float opacity = 1.0f - item->dissolve;
        node->SetProperty(kOpacityProperty, reinterpret_cast<intptr_t>(&opacity));
        char order[48];
        std::snprintf(order, sizeof order, "Order in LW scene: %d\r\n", static_cast<int>(i));
        node->SetProperty(kAppendDescription, reinterpret_cast<intptr_t>(order));

        LwsItem* morphTarget = ObjectNumber(item->morphTarget);
        if (morphTarget && item->morphEnvelope && IsMesh(node) && IsMesh(morphTarget->node)) {
            auto* clone = static_cast<ox_MESH*>(static_cast<ox_MESH*>(node)->Clone(0));
            ox_NODE_ANIMATION* animation = NodeAnimation(item);
            if (clone && animation) {
                clone->SetProperty(kVisibleProperty, 0);
                MorphKeys(item, animation, clone, static_cast<ox_MESH*>(morphTarget->node));
            } else {
                NoteFailed(item);
            }
        }

        if (item->target != -1) {
            ox_NODE* target = nullptr;
            if (item->targetIsId) {
                target = ItemOfId(static_cast<uint32_t>(item->target));
            } else if (version_ >= 3) {
                if (LwsItem* object = ObjectNumber((item->target & 0xFFFF) + 1))
                    target = object->node;
            } else if (item->target >= 1 && static_cast<size_t>(item->target) <= count) {
                target = MakeTarget(items_[static_cast<size_t>(item->target) - 1].get());
            }
            if (target && target != node) {
                if (node->NodeType() == kOxNodeLight)
                    static_cast<ox_LIGHT*>(node)->target = target;
                else if (node->NodeType() == kOxNodeCamera)
                    static_cast<ox_CAMERA*>(node)->SetTargetNode(target);
            }
        }

        if (item->dissolve == 1.0f)
            dissolved.insert(node);
    }
    // A fully dissolved object takes its parts along (the target dummies made above among them):
    // one pass over the scene's nodes for all of them, not one per dissolved object.
    HideChildrenOf(scene_, dissolved);

    // Bone skins from weight maps; a nested bone knows its object from its block.
    OX_API* api = LwoApi();
    bool madeSkin = false;
    std::vector<LwsItem*> bones;
    for (size_t i = 0; i < count; ++i)
        if (IsBone(items_[i]->node))
            bones.push_back(items_[i].get());
    for (const auto& item : nested_)
        if (IsBone(item->node))
            bones.push_back(item.get());
    for (LwsItem* item : bones) {
        if (!item->nested)
            item->owner = ObjectNumber(item->parentIndex);
        if (!item->owner || !IsMesh(item->owner->node)) {
            Message(1, "Invalid index from bone to skined object");
            continue;
        }
        if (item->weightMapName.empty() || !api)
            continue;
        auto* mesh = static_cast<ox_MESH*>(item->owner->node);
        ox_ARRAYDESC* weights = nullptr;
        for (int id = kWeightArrayFirst; id <= kWeightArrayLast && !weights; ++id) {
            ox_ARRAYDESC* array = mesh->FindArray(id);
            if (!array)
                continue;
            char name[257] = {};
            api->StringGetA(&array->name, name, sizeof name);
            if (EqualsNoCase(name, item->weightMapName))
                weights = array;
        }
        if (!weights || !weights->data)
            continue;
        auto* skin = static_cast<ox_SKIN*>(mesh->FindSkin());
        if (!skin) {
            skin = static_cast<ox_SKIN*>(scene_->GetSkin(mesh));
            madeSkin = madeSkin || skin;
        }
        if (!skin)
            continue;
        item->node->SetFlags(item->node->Flags() | kBoneWeighted);
        const auto* entry = static_cast<const uint8_t*>(weights->data);
        for (int e = 0; e < weights->count; ++e) {
            int32_t vertex = 0;
            float weight = 0;
            std::memcpy(&vertex, entry + 8 * e, 4);
            std::memcpy(&weight, entry + 8 * e + 4, 4);
            skin->AddInfluence(vertex, item->node, weight);
        }
    }
    if (madeSkin) {
        scene_->EnumNodes(nullptr, kOxEnumMeshes | kOxEnumRecursive, [](ox_NODE* mesh, void*) {
            if (auto* skin = static_cast<ox_SKIN*>(static_cast<ox_MESH*>(mesh)->FindSkin()))
                skin->Compile();
            return 1;
        }, nullptr);
    }

    // Parents: first what each item asks for, then the links. Item ids count lights and cameras
    // on their own, as they count the objects.
    std::vector<ox_NODE*> lights, cameras;
    for (size_t i = 0; i < count; ++i) {
        ox_NODE* node = items_[i]->node;
        if (node && node->NodeType() == kOxNodeLight)
            lights.push_back(node);
        else if (node && node->NodeType() == kOxNodeCamera)
            cameras.push_back(node);
    }
    std::vector<ox_NODE*> parents(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
        LwsItem* item = items_[i].get();
        if (!item->node)
            continue;
        ox_NODE*& parent = parents[i];
        if (item->parentKind != 0) {
            if (IsBone(item->node) && item->parentKind == kParentBone) {
                const int wanted = static_cast<int>((item->parentItemId >> 16) & 0xFFF);
                int seen = 0;
                for (size_t b = 0; b < count && !parent; ++b) {
                    LwsItem* bone = items_[b].get();
                    if (IsBone(bone->node) && bone->owner == item->owner && seen++ == wanted)
                        parent = bone->node;
                }
            } else if (IsBone(item->node)) {
                if (item->owner)
                    parent = item->owner->node;
            } else if (item->parentKind == kParentObject) {
                if (LwsItem* object = ObjectNumber(item->parentIndex))
                    parent = object->node;
            } else if (item->parentKind == kParentLight || item->parentKind == kParentCamera) {
                const std::vector<ox_NODE*>& list = item->parentKind == kParentLight ? lights : cameras;
                if (item->parentIndex >= 1 && static_cast<size_t>(item->parentIndex) <= list.size())
                    parent = list[static_cast<size_t>(item->parentIndex) - 1];
            }
        } else if (item->parentIndex != -1) {
            if (LwsItem* object = ObjectNumber(item->parentIndex))
                parent = object->node;
        }
    }
    LinkParents(parents);
    return 1;
}

// Links every item's node under the parent asked for (parents[i] for item i), except where the
// links asked for close a loop: of each loop, the link of the item latest in the list stays
// unmade, as linking the items one by one and refusing a parent that is the item itself or one of
// its descendants would leave it. The links asked for make at most one parent per item, so each
// item is visited once.
void TLWSReader::LinkParents(const std::vector<ox_NODE*>& parents) {
    const size_t count = parents.size();
    std::unordered_map<const ox_NODE*, size_t> itemOf;
    itemOf.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (items_[i]->node)
            itemOf.emplace(items_[i]->node, i);
    const auto parentItem = [&](size_t i) -> size_t {
        const auto it = parents[i] ? itemOf.find(parents[i]) : itemOf.end();
        return it == itemOf.end() ? count : it->second;
    };
    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(count, kUnseen);
    std::vector<bool> refused(count, false);
    std::vector<size_t> path;
    for (size_t start = 0; start < count; ++start) {
        path.clear();
        size_t at = start;
        while (at < count && state[at] == kUnseen) {
            state[at] = kOnPath;
            path.push_back(at);
            at = parentItem(at);
        }
        if (at < count && state[at] == kOnPath) {
            // A loop from at back to at: its last item in the list keeps no parent.
            size_t last = at;
            for (size_t k = path.size(); k-- > 0 && path[k] != at;)
                last = std::max(last, path[k]);
            refused[last] = true;
        }
        for (size_t i : path)
            state[i] = kDone;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!parents[i] || !items_[i]->node)
            continue;
        if (refused[i]) {
            Message(2, "lws: a parent that is the item itself or its own descendant is not linked");
            continue;
        }
        items_[i]->node->SetParent(parents[i]);
    }
}

// ---- Bones after the flip ---------------------------------------------------------------------------

int TLWSReader::FixLightWaveHierarchy() {
    const size_t count = items_.size();
    if (animation_) {
        animation_->Prepare(kAnimationLinkAndRange);
        KeepFileRange();
        animation_->SetTime(0.0f);
    }
    bones_.clear();
    for (const auto* list : {&items_, &nested_})
        for (const auto& item : *list) {
            ox_NODE* node = item->node;
            if (!IsBone(node))
                continue;
            ox_MATRIX pose;
            node->GetMatrix(&pose);
            node->SetPivotMatrix(&pose);
            bones_.push_back(static_cast<ox_BONE*>(node));
        }
    // Without bones no mesh has anything to bind.
    for (size_t i = 0; !bones_.empty() && i < count; ++i) {
        ox_NODE* node = items_[i]->node;
        if (IsMesh(node) && !static_cast<ox_MESH*>(node)->FindSkin())
            BindBonesToMesh(static_cast<ox_MESH*>(node));
    }
    return 1;
}

int TLWSReader::BindBonesToMesh(ox_MESH* mesh) {
    if (bones_.empty())
        for (const auto* list : {&items_, &nested_})
            for (const auto& item : *list)
                if (IsBone(item->node))
                    bones_.push_back(static_cast<ox_BONE*>(item->node));
    int bound = 0;
    for (ox_BONE* bone : bones_) {
        // Up the chain of bones; a chain longer than the list has a loop and binds nothing.
        ox_NODE* up = bone->Parent();
        size_t steps = 0;
        while (IsBone(up) && steps++ <= bones_.size())
            up = up->Parent();
        if (up == mesh) {
            bone->AddTarget(mesh);
            ++bound;
        }
    }
    return bound;
}
