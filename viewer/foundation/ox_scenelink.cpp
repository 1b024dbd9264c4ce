/*
 * Keeps process-wide hook slots that the host fills (broadcast, tool extensions, pictures from
 * DIBs, unit names, status text, list views, extension objects, scene files, picture loading,
 * rendering), and forwards calls to them, giving back a neutral value (0, null, empty) while a
 * slot is empty. Most setters give back the hook they replace, so a caller can restore it. Beside
 * the hooks stand scene helpers that mostly tolerate a null scene, covering colours, lights,
 * lists, materials, pictures, meshes and skins. OxChildrenMap groups a node list's entries by
 * parent into contiguous stretches, and OxSceneSubtreeOf combines child chains with maps that are
 * built only when needed.
 */
#include "ox_scenelink.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <unordered_set>

#include "ox_driver.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_scene_internal.h"
#include "ox_skin.h"

namespace {

OxBroadcastFn g_broadcast = nullptr;
OxToolExtensionsFn g_toolExtensions = nullptr;
OxPictureFromDibFn g_pictureFromDib = nullptr;
OxListViewFn g_listView = nullptr;
OxStatusFn g_status = nullptr;
// Relaxed loads and stores: the value is read on its own and orders no other data between threads.
std::atomic<int> g_activity{0};  // set by frames of any drawing thread
OxExtensionFn g_extension = nullptr;
// The extension object cached by OxPrimitiveExtension; g_primitiveAsked is kept apart so that a
// null answer from the hook is remembered too and the hook is not asked again.
ox_OBJECT* g_primitive = nullptr;
bool g_primitiveAsked = false;

// The 26 factory colours, never written: SetDefaultViewColors copies them into a caller's table or
// back into g_viewColors.
constexpr std::array<COLORREF, 26> kDefaultViewColors = {
    0x0A0A0A, 0x32B432, 0xFFFFFF, 0xC0C0C0, 0x7FC0FF, 0xFFFFFF, 0xCCCCCC, 0x8C8282, 0xCC6464,
    0x8C5050, 0xFFFFFF, 0xC0C0C0, 0x1E1E1E, 0xC0C0C0, 0x00FF00, 0xFF0000, 0x0000FF, 0xC0C0C0,
    0xFF8080, 0xFFFFFF, 0xFFFFFF, 0x000000, 0xFF8080, 0x00FFFF, 0x7F7F7F, 0x00FF00,
};
// The table OxDefaultViewColors hands out for callers to read and write;
// SetDefaultViewColors(nullptr) puts the factory colours back in it.
std::array<COLORREF, 26> g_viewColors = kDefaultViewColors;  // constant-initialised

// Stores hook in slot and returns what the slot held before, so a caller can chain to the old hook
// or put it back later.
template <typename Fn>
Fn Exchange(Fn& slot, Fn hook) {
    Fn previous = slot;
    slot = hook;
    return previous;
}

}  // namespace

OxBroadcastFn OxSetBroadcastHook(OxBroadcastFn hook) { return Exchange(g_broadcast, hook); }
// 0 while no broadcast hook is set.
int OxBroadcastCommand(int command, intptr_t a, intptr_t b) { return g_broadcast ? g_broadcast(command, a, b) : 0; }

OxToolExtensionsFn OxSetToolExtensionsHook(OxToolExtensionsFn hook) { return Exchange(g_toolExtensions, hook); }
// The hook fills the vector it is given; with no hook the list comes back empty.
std::vector<OxToolExtension> OxListToolExtensions() {
    std::vector<OxToolExtension> list;
    if (g_toolExtensions)
        g_toolExtensions(&list);
    return list;
}

OxPictureFromDibFn OxSetPictureFromDibHook(OxPictureFromDibFn hook) { return Exchange(g_pictureFromDib, hook); }
TPicture* OxPictureFromDib(HGLOBAL dib) { return g_pictureFromDib ? g_pictureFromDib(dib) : nullptr; }
// 1 exactly when a picture-from-DIB hook is set, matching whether OxPictureFromDib can return
// anything.
int OxCanMakePictures() { return g_pictureFromDib ? 1 : 0; }

namespace {
OxUnitNameFn g_unitName = nullptr;
}
OxUnitNameFn OxSetUnitNameHook(OxUnitNameFn hook) { return Exchange(g_unitName, hook); }
// Null while no unit-name hook is set.
const char16_t* OxSceneUnitName(float metresPerUnit) { return g_unitName ? g_unitName(metresPerUnit) : nullptr; }

OxStatusFn OxSetStatusHook(OxStatusFn hook) { return Exchange(g_status, hook); }
void OxShowStatus(ox_SCENE* scene, int part, const char16_t* text) {
    if (g_status)
        g_status(scene, part, text);
}
void OxSetEngineActivity(int activity) { g_activity.store(activity, std::memory_order_relaxed); }
int OxEngineActivity() { return g_activity.load(std::memory_order_relaxed); }

OxListViewFn OxSetListViewHook(OxListViewFn hook) { return Exchange(g_listView, hook); }
// A null list gives null without calling the hook.
ox_LIST* OxCreateListView(ox_PTRLIST* list) { return g_listView && list ? g_listView(list) : nullptr; }

// A new hook clears the cached primitive and its asked flag, so that the next OxPrimitiveExtension
// asks the new hook.
OxExtensionFn OxSetExtensionHook(OxExtensionFn hook) {
    g_primitive = nullptr;
    g_primitiveAsked = false;
    return Exchange(g_extension, hook);
}

void* OxCreateExtensionObject(const char* name) { return g_extension ? g_extension(name) : nullptr; }

namespace {
OX_API* g_sceneApi = nullptr;
}
void OxSetSceneApi(OX_API* api) { g_sceneApi = api; }
OX_API* OxSceneApi() { return g_sceneApi; }

// The hook is asked at most once per hook setting. The flag is set before the call, so a null
// result is cached as well.
ox_OBJECT* OxPrimitiveExtension() {
    if (!g_primitiveAsked && g_extension) {
        g_primitiveAsked = true;
        g_primitive = static_cast<ox_OBJECT*>(g_extension("primitive3d"));
    }
    return g_primitive;
}

// The cache and flag are cleared before Release, so the next OxPrimitiveExtension asks the hook
// afresh.
void OxReleasePrimitiveExtension() {
    ox_OBJECT* primitive = g_primitive;
    g_primitive = nullptr;
    g_primitiveAsked = false;
    if (primitive)
        primitive->Release();
}

COLORREF* OxDefaultViewColors() { return g_viewColors.data(); }

// With a table, the defaults are written into it (26 entries, so it must hold that many); with
// null, the global table is reset. It returns whichever table was written.
COLORREF* SetDefaultViewColors(COLORREF* table) {
    COLORREF* out = table ? table : g_viewColors.data();
    std::copy(kDefaultViewColors.begin(), kDefaultViewColors.end(), out);
    return out;
}

// With no scene, the process-wide default table is used.
const COLORREF* OxSceneViewColors(ox_SCENE* scene) { return scene ? scene->ViewColors() : OxDefaultViewColors(); }

// Without a scene, the outputs are 0.2 glossiness, 1.0 specular level and 0.0 reflection. All
// three pointers must be valid.
void OxSceneMaterialDefaults(ox_SCENE* scene, float* glossiness, float* level, float* reflection) {
    *glossiness = scene ? scene->Settings().glossiness : 0.2f;
    *level = scene ? scene->Settings().specularLevel : 1.0f;
    *reflection = scene ? scene->Settings().reflection : 0.0f;
}

// The second argument is not read; the answer is always the scene's DriverCapability8, or 0
// without a scene.
int OxSceneDriverCapability(ox_SCENE* scene, int) { return scene ? scene->DriverCapability8() : 0; }

// With no scene, all three colours are set to zero rather than left untouched.
void OxSceneLightColours(ox_SCENE* scene, ox_VECTOR* automatic, ox_VECTOR* ambient, ox_VECTOR* colour32) {
    if (!scene) {
        automatic->Set(0, 0, 0);
        ambient->Set(0, 0, 0);
        colour32->Set(0, 0, 0);
        return;
    }
    *automatic = scene->AutomaticAmbient();
    *ambient = scene->AmbientColour();
    *colour32 = scene->Colour32();
}

// Looks the object up in the list that matches its kind: meshes, materials, lights (the automatic
// lights when the scene has them) or cameras. Any other kind is looked up in the list of all
// nodes. It returns -1 with no scene or no such list; object must not be null.
int OxSceneListPosition(ox_SCENE* scene, const ox_NAMED* object) {
    if (!scene)
        return -1;
    const ox_PTRLIST* list = scene->AllNodes();
    switch (object->NodeType()) {
    case kOxNodeMesh: list = scene->Meshes(); break;
    case kOxNodeMaterial: list = scene->Materials(); break;
    case kOxNodeLight: list = scene->AutoLights() ? scene->AutoLights() : scene->Lights(); break;
    case kOxNodeCamera: list = scene->Cameras(); break;
    default: break;
    }
    return list ? list->IndexOf(object) : -1;
}

// A light's kind, or 0 for every other node type.
int OxNodeLightKind(const ox_NODE* node) { return node->NodeType() == kOxNodeLight ? static_cast<const ox_LIGHT*>(node)->kind : 0; }
// Null for non-procedural nodes and for a procedural node without a generator.
const char* OxNodeGeneratorName(const ox_NODE* node) {
    if (node->NodeType() != kOxNodeProcedural)
        return nullptr;
    ox_GENERATOR* generator = static_cast<const ox_PROCEDURAL*>(node)->generator;
    return generator ? generator->GetName() : nullptr;
}

void OxSceneRemoveUserData(ox_SCENE* scene, const ox_NAMED* object) {
    if (scene)
        scene->RemoveUserData(reinterpret_cast<uintptr_t>(object));
}

void OxNotifyChange(ox_NAMED* object, uint32_t bits) {
    if (ox_SCENE* scene = object->OwnerScene())
        scene->NotifyChange(object, bits);
}

void OxSceneAddFlags(ox_SCENE* scene, uint32_t bits) {
    if (scene)
        scene->AddFlags(bits);
}

void OxSceneInvalidate(ox_SCENE* scene, int flags) {
    if (scene)
        scene->Invalidate(flags);
}

// A linear scan of all nodes in list order that leaves out a node naming itself as parent. With
// node null, the result is the scene's roots.
std::vector<ox_NODE*> OxSceneChildrenOf(ox_SCENE* scene, const ox_NODE* node) {
    std::vector<ox_NODE*> children;
    const ox_PTRLIST* nodes = scene ? scene->AllNodes() : nullptr;
    for (int i = 0; nodes && i < nodes->Count(); ++i) {
        auto* n = static_cast<ox_NODE*>(nodes->Items()[i]);
        if (n && n != node && n->Parent() == node)
            children.push_back(n);
    }
    return children;
}

// Every entry of the list is a candidate, at its own position.
OxChildrenMap::OxChildrenMap(const ox_PTRLIST* nodes) {
    Build(nodes, nodes ? nodes->Count() : 0, [](int k) { return k; });
}

// Only the given positions of the list are candidates. The positions should ascend, because Build
// keeps their order within each stretch and PlacesOf callers search them by lower_bound.
OxChildrenMap::OxChildrenMap(const ox_PTRLIST* nodes, std::span<const int> places) {
    Build(nodes, nodes ? static_cast<int>(places.size()) : 0, [places](int k) { return places[static_cast<size_t>(k)]; });
}

template <typename Place>
void OxChildrenMap::Build(const ox_PTRLIST* nodes, int count, Place place) {
    // The stretch of each entry's parent (-1: no parent, or itself), and each stretch's size. While
    // every listed node and the parent it names are numbered in the table of the first, parents are
    // found by number, read from their children's entries (the parents' records are not read);
    // else, at the first node that is not so, the map starts again by address.
    std::vector<int> stretchOf(static_cast<size_t>(count), -1);
    std::vector<int32_t> own;  // with a table: each entry's number there
    std::vector<int> sizes;
    // The table is taken from the first non-null candidate; numbers from any other table are not
    // used.
    for (int k = 0; k < count && !table_; ++k)
        if (auto* n = static_cast<ox_NODE*>(nodes->Items()[place(k)]))
            table_ = n->LinkTable();
    if (table_)
        own.assign(static_cast<size_t>(count), ox_NODELINKS::kElsewhere);
    // The list holds the nodes mostly in the order the table numbered them: the number after the
    // last one found is tried first, and a node the table holds there is known by its number
    // without a read of its record (which a large scene holds beyond the processor's caches).
    int32_t expected = 0;
    const auto numberOf = [&](const ox_NODE* n) {
        if (expected < table_->Count() && table_->At(expected).node == n)
            return expected++;
        // A node's LinkNumber is trusted only when the node belongs to table_; otherwise it counts
        // as kElsewhere and forces the fall back to addresses below.
        const int32_t number = n->LinkTable() == table_ ? n->LinkNumber() : ox_NODELINKS::kElsewhere;
        if (number >= 0)
            expected = number + 1;
        return number;
    };
    for (int k = 0; k < count; ++k) {
        auto* n = static_cast<ox_NODE*>(nodes->Items()[place(k)]);
        if (!n)
            continue;
        int32_t number = ox_NODELINKS::kElsewhere;
        if (table_) {
            // own records each entry's own number, so that a node naming itself as parent can be
            // told apart, and so that numbers_ can be filled in the second pass.
            const int32_t self = numberOf(n);
            own[static_cast<size_t>(k)] = self;
            if (self >= 0)
                number = table_->Live(table_->At(self).parent);
            // One unnumbered node or parent restarts the whole map by address. k = -1 makes the
            // loop begin again at 0, and with table_ now null this cannot happen twice.
            if (number == ox_NODELINKS::kElsewhere) {
                table_ = nullptr;
                own.clear();
                byNumber_.clear();
                std::fill(stretchOf.begin(), stretchOf.end(), -1);
                sizes.clear();
                k = -1;
                continue;
            }
        }
        // Roots are not grouped: in the table, those whose parent is kNone; by address, those with
        // a null parent or themselves as parent.
        if (number == ox_NODELINKS::kNone || (number < 0 && (!n->Parent() || n->Parent() == n)))
            continue;
        int stretch;
        if (number >= 0) {
            if (number == own[static_cast<size_t>(k)])
                continue;
            // byNumber_ holds stretch + 1, with 0 meaning none yet, and grows at least twofold.
            // For example, a first parent numbered 7 makes its size 8 and gets slot value 1, which
            // is stretch 0.
            if (static_cast<size_t>(number) >= byNumber_.size())
                byNumber_.resize(std::max(static_cast<size_t>(number) + 1, 2 * byNumber_.size()), 0);
            int& slot = byNumber_[static_cast<size_t>(number)];
            if (slot == 0)
                slot = static_cast<int>(sizes.size()) + 1;
            stretch = slot - 1;
        } else {
            // sizes.size() is offered as the stretch of a parent not grouped before; the check
            // below treats that value as a new stretch.
            stretch = groups_.Insert(n->Parent(), static_cast<int>(sizes.size()));
        }
        // A new stretch is always numbered sizes.size(), so it opens with a count of zero.
        if (stretch == static_cast<int>(sizes.size()))
            sizes.push_back(0);
        ++sizes[static_cast<size_t>(stretch)];
        stretchOf[static_cast<size_t>(k)] = stretch;
    }
    // Prefix sums turn the counts into start offsets: sizes {2, 3} give start_ {0, 2, 5}.
    start_.assign(sizes.size() + 1, 0);
    for (size_t g = 0; g < sizes.size(); ++g)
        start_[g + 1] = start_[g] + sizes[g];
    places_.resize(static_cast<size_t>(start_.back()));
    children_.resize(places_.size());
    if (table_)
        numbers_.resize(places_.size());
    // The next free slot of each stretch. Filling in candidate order keeps each parent's children,
    // and their places, in list order.
    std::vector<int> next(start_.begin(), start_.end() - 1);
    for (int k = 0; k < count; ++k) {
        const int stretch = stretchOf[static_cast<size_t>(k)];
        if (stretch < 0)
            continue;
        const auto at = static_cast<size_t>(next[static_cast<size_t>(stretch)]++);
        places_[at] = place(k);
        children_[at] = static_cast<ox_NODE*>(nodes->Items()[place(k)]);
        if (table_)
            numbers_[at] = own[static_cast<size_t>(k)];
    }
}

// By number when the map was built with a table and the parent is numbered in it; otherwise by
// address. An unused byNumber_ slot (0) gives -1.
int OxChildrenMap::StretchOf(const ox_NODE* parent) const {
    // An empty map reads no record.
    if (!byNumber_.empty() && parent && parent->LinkTable() == table_) {
        const auto number = static_cast<size_t>(parent->LinkNumber());
        return number < byNumber_.size() ? byNumber_[number] - 1 : -1;
    }
    return groups_.Find(parent);
}

// The parent's children in list order; empty when it has none in the map.
std::span<ox_NODE* const> OxChildrenMap::Of(const ox_NODE* parent) const {
    const int g = StretchOf(parent);
    if (g < 0)
        return {};
    const auto from = static_cast<size_t>(start_[static_cast<size_t>(g)]);
    return {children_.data() + from, static_cast<size_t>(start_[static_cast<size_t>(g) + 1]) - from};
}

// Looks the parent up by its table number, so its record is not read; empty for numbers outside
// the map or maps built by address.
std::span<ox_NODE* const> OxChildrenMap::OfNumber(int32_t parent) const {
    const int g = parent >= 0 && static_cast<size_t>(parent) < byNumber_.size() ? byNumber_[static_cast<size_t>(parent)] - 1 : -1;
    if (g < 0)
        return {};
    const auto from = static_cast<size_t>(start_[static_cast<size_t>(g)]);
    return {children_.data() + from, static_cast<size_t>(start_[static_cast<size_t>(g) + 1]) - from};
}

// The children's own table numbers, parallel to OfNumber; empty when the map was built by address.
std::span<const int32_t> OxChildrenMap::NumbersOfNumber(int32_t parent) const {
    const int g = parent >= 0 && static_cast<size_t>(parent) < byNumber_.size() ? byNumber_[static_cast<size_t>(parent)] - 1 : -1;
    if (g < 0 || numbers_.empty())
        return {};
    const auto from = static_cast<size_t>(start_[static_cast<size_t>(g)]);
    return {numbers_.data() + from, static_cast<size_t>(start_[static_cast<size_t>(g) + 1]) - from};
}

// Positions in the node list, ascending, parallel to Of.
std::span<const int> OxChildrenMap::PlacesOf(const ox_NODE* parent) const {
    const int g = StretchOf(parent);
    if (g < 0)
        return {};
    const auto from = static_cast<size_t>(start_[static_cast<size_t>(g)]);
    return {places_.data() + from, static_cast<size_t>(start_[static_cast<size_t>(g) + 1]) - from};
}

OxChildrenMap OxSceneChildrenMap(ox_SCENE* scene) { return OxChildrenMap(scene ? scene->AllNodes() : nullptr); }

// An empty map when nothing came since the commit.
OxChildrenMap OxSceneLateChildrenMap(ox_SCENE* scene) {
    if (!scene || !scene->NodesSinceCommit())
        return {};
    const std::vector<ox_NODE*>& late = scene->NodesAddedSinceCommit();
    OxNodeSlots unmet;  // value 0 until the node's place is found
    unmet.Reserve(late.size());
    for (const ox_NODE* node : late)
        unmet.Add(node, 0);
    const ox_PTRLIST* nodes = scene->AllNodes();
    std::vector<int> places;
    size_t left = unmet.Size();
    // Scans from the end of the list and stops once every late node is found. Value 0 marks a late
    // node not met yet, so each is placed once even if it appears in the list twice.
    for (int i = nodes->Count(); i-- > 0 && left > 0;)
        if (const void* node = nodes->Items()[i]; unmet.Find(node) == 0) {
            unmet.Set(node, 1);
            places.push_back(i);
            --left;
        }
    // Positions are gathered from high to low; they are reversed into the ascending order Build
    // and PlacesOf need.
    std::reverse(places.begin(), places.end());
    return OxChildrenMap(nodes, places);
}

// Built on the first request and kept afterwards, so later changes to the scene are not seen by
// it.
const OxChildrenMap& OxChildrenOnDemand::Map() {
    if (!made_) {
        map_ = lateOnly_ ? OxSceneLateChildrenMap(scene_) : OxSceneChildrenMap(scene_);
        made_ = true;
    }
    return map_;
}

std::span<ox_NODE* const> OxChildrenOnDemand::Of(const ox_NODE* parent) { return Map().Of(parent); }

std::vector<ox_NODE*> OxSceneSubtreeOf(ox_SCENE* scene, ox_NODE* node) {
    std::vector<ox_NODE*> subtree{node};
    if (!scene)
        return subtree;
    // A committed parent lists its children in its child chain, and the nodes that came since the
    // commit (in no chain yet) are looked for among themselves; the map of the whole scene is made
    // only when an uncommitted parent is met, so that moving a node of a committed scene costs its
    // subtree and the late nodes, not the scene. The chains are followed through the scene's link
    // table where it numbers the nodes, so that finding the subtree reads no node record there and
    // the caller meets each record once.
    OxChildrenOnDemand children(scene);
    OxChildrenOnDemand lateChildren(scene, /*lateOnly=*/true);
    // Read once: late children are looked for only when nodes came since the commit.
    const bool late = scene->NodesSinceCommit();
    const ox_NODELINKS& links = scene->NodeLinks();
    // A node and its number in the table (kElsewhere: none there, or not looked up).
    struct Ref {
        ox_NODE* node;
        int32_t number;
    };
    // Takes the table's link when it is live and numbered, and stops at kNone. Only when the table
    // holds no number does it read the node's record, and it looks up the number of the node it
    // reaches there.
    const auto follow = [&links](const Ref& from, bool firstChild) -> Ref {
        if (from.number >= 0) {
            const ox_NODELINKS::Entry& entry = links.At(from.number);
            const int32_t to = links.Live(firstChild ? entry.firstChild : entry.nextSibling);
            if (to >= 0)
                return {links.At(to).node, to};
            if (to == ox_NODELINKS::kNone)
                return {nullptr, ox_NODELINKS::kNone};
        }
        ox_NODE* to = firstChild ? from.node->FirstChild() : from.node->NextSibling();
        return {to, links.NumberOf(to)};
    };
    // Whether child's parent link names parent.
    const auto parentIs = [&links](const Ref& child, const Ref& parent) {
        if (child.number >= 0)
            if (const int32_t p = links.Live(links.At(child.number).parent); p != ox_NODELINKS::kElsewhere)
                return p == parent.number;
        return child.node->Parent() == parent.node;
    };
    const auto committed = [&links](const Ref& ref) {
        return ref.number >= 0 ? links.At(ref.number).committed != 0 : ref.node->IsCommitted();
    };
    OxNodeSlots met;
    met.Add(node, 0);
    // Depth first with a stack of the children still to visit, the next one on top.
    std::vector<Ref> pending;
    // Pushes one parent's children and then reverses just that stretch, so the first child lies on
    // top and the subtree comes out in chain or list order.
    auto push = [&](const Ref& taken) {
        // A node the maps handed over is looked up here: its children name it by its number.
        const Ref parent =
            taken.number == ox_NODELINKS::kElsewhere ? Ref{taken.node, links.NumberOf(taken.node)} : taken;
        const size_t from = pending.size();
        if (committed(parent)) {
            // A chained child whose parent link was changed since the commit is no longer a child.
            for (Ref c = follow(parent, true); c.node; c = follow(c, false))
                if (parentIs(c, parent))
                    pending.push_back(c);
            // Committed late nodes are skipped here because they were already met in the chain.
            if (late)
                for (ox_NODE* c : lateChildren.Of(parent.node))
                    if (!c->IsCommitted())
                        pending.push_back({c, ox_NODELINKS::kElsewhere});
        } else {
            for (ox_NODE* c : children.Of(parent.node))
                pending.push_back({c, ox_NODELINKS::kElsewhere});
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end());
    };
    push({node, ox_NODELINKS::kElsewhere});
    while (!pending.empty()) {
        const Ref next = pending.back();
        pending.pop_back();
        // met holds the start node from the first, so a duplicate, or a parent loop leading back
        // into the subtree, is not visited twice.
        if (!met.Add(next.node, 0))
            continue;
        subtree.push_back(next.node);
        push(next);
    }
    return subtree;
}

// Without a scene, or with recursion off, only the node itself. Otherwise it returns, in walk
// order, the node (when it matches the mask) and every mesh or procedural node below it.
std::vector<ox_NODE*> OxSceneBoundsNodes(ox_SCENE* scene, ox_NODE* node, int recursive) {
    if (!scene || !recursive)
        return {node};
    std::vector<ox_NODE*> found;
    // The node itself, recursion, meshes and procedural nodes.
    scene->EnumNodes(
        node, kOxEnumParentFirst | kOxEnumRecursive | kOxEnumMeshes,
        [](ox_NODE* n, void* user) {
            static_cast<std::vector<ox_NODE*>*>(user)->push_back(n);
            return 1;
        },
        &found);
    return found;
}

// 0 and out untouched when there is no scene or no projector.
int OxSceneViewMatrix(ox_SCENE* scene, ox_MATRIX* out) {
    if (!scene || !scene->Projector())
        return 0;
    *out = scene->Projector()->viewMatrix;
    return 1;
}
// Every deformer in the scene's list is told, as a skin, that the node moved.
void OxSceneBoneMoved(ox_SCENE* scene, ox_NODE* node) {
    const ox_PTRLIST* deformers = scene ? scene->Deformers() : nullptr;
    for (int i = 0; deformers && i < deformers->Count(); ++i)
        static_cast<ox_SKIN*>(deformers->Items()[i])->NoteNodeMoved(node);
}

ox_OBJECT* OxSceneFindSkin(ox_SCENE* scene, const ox_MESH* mesh) { return scene ? scene->FindSkinOf(mesh) : nullptr; }

// Destroys skins one at a time until FindSkinOf finds no more for the mesh, so each Destroy must
// stop FindSkinOf from returning that skin.
void OxSceneMeshDeleted(ox_SCENE* scene, const ox_MESH* mesh) {
    if (!scene || !scene->Deformers())
        return;
    while (ox_SKIN* skin = scene->FindSkinOf(mesh))
        skin->Destroy();
}

// counts is indexed by node type 0 to 8; selected nodes of other types are not counted. All nine
// entries are zeroed even when there is no selection.
void OxSceneSelectionCounts(ox_SCENE* scene, int counts[9]) {
    for (int i = 0; i < 9; ++i)
        counts[i] = 0;
    const ox_PTRLIST* selection = scene ? scene->Selection() : nullptr;
    for (int i = 0; selection && i < selection->Count(); ++i) {
        const int type = static_cast<ox_NODE*>(selection->Items()[i])->NodeType();
        if (type >= 0 && type <= 8)
            ++counts[type];
    }
}

// 1 for a mesh that has a subdivided display mesh, or a procedural node with a generated mesh.
int OxNodeHasLinkedMesh(const ox_NODE* node) {
    if (node->NodeType() == kOxNodeMesh) {
        const auto* mesh = dynamic_cast<const ox_MESH*>(node);
        return mesh && mesh->subdivided ? 1 : 0;
    }
    return node->NodeType() == kOxNodeProcedural && static_cast<const ox_PROCEDURAL*>(node)->mesh ? 1 : 0;
}

MATERIAL3D* OxSceneCreateMaterial(ox_SCENE* scene) {
    return scene ? scene->CreateMaterial() : MATERIAL3D::Create(nullptr);
}

// The scene's default material always counts as in use. The rest are found by visiting every
// material use, with each value handed back as it was.
int OxSceneMaterialInUse(ox_SCENE* scene, MATERIAL3D* material) {
    if (!scene)
        return 0;
    if (material == scene->DefaultMaterial())
        return 1;
    bool used = false;
    oxscene::ForEachMaterialUse(scene, /*displays=*/false, [&](uintptr_t m) {
        used = used || m == reinterpret_cast<uintptr_t>(material);
        return m;
    });
    return used ? 1 : 0;
}

// drop is indexed like the material list, and entries beyond the shorter of the two are ignored.
// The call returns 0 at once when no entry in range equals 1.
int OxSceneDeleteMaterials(ox_SCENE* scene, const std::vector<uint8_t>& drop, bool displays) {
    ox_PTRLIST* materials = scene->Materials();
    const int count = std::min(materials->Count(), static_cast<int>(drop.size()));
    if (std::find(drop.begin(), drop.begin() + count, 1) == drop.begin() + count)
        return 0;
    // One pass over the display meshes for all of them: a display mesh naming any goes, and its
    // control mesh builds it again when it is next drawn.
    std::unordered_set<uintptr_t> doomed;
    // Doomed materials are gathered only when display meshes are to be checked; otherwise the
    // meshes are left alone.
    for (int i = 0; displays && i < count; ++i)
        if (drop[static_cast<size_t>(i)])
            doomed.insert(reinterpret_cast<uintptr_t>(materials->Items()[i]));
    const ox_PTRLIST* meshes = scene->Meshes();
    for (int i = 0; displays && i < meshes->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Items()[i]);
        bool names = false;
        if (mesh->subdivided)
            oxscene::ForEachMaterialUse(mesh->subdivided, [&](uintptr_t m) {
                names = names || doomed.count(m) != 0;
                return m;
            });
        if (names)
            mesh->ReleaseSubdivision();
    }
    // Each one is announced as a deletion one by one would announce it, from the last to the first;
    // the list then closes up once.
    if (!(scene->Flags() & kOxSceneSilent))
        for (int i = count - 1; i >= 0; --i)
            if (drop[static_cast<size_t>(i)])
                OxBroadcastCommand(257, reinterpret_cast<intptr_t>(materials->Items()[i]), 0);
    return materials->DeleteMarked(drop);
}

// 0 when there is no scene or the material is not in its list. Display meshes naming the material
// are always released here.
int OxSceneDeleteMaterial(ox_SCENE* scene, MATERIAL3D* material) {
    ox_PTRLIST* materials = scene ? scene->Materials() : nullptr;
    const int index = materials ? materials->IndexOf(material) : -1;
    if (index < 0)
        return 0;
    // A display mesh still naming the material goes; its control mesh builds it again from its own
    // materials when it is next drawn.
    const ox_PTRLIST* meshes = scene->Meshes();
    for (int i = 0; i < meshes->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Items()[i]);
        bool names = false;
        if (mesh->subdivided)
            oxscene::ForEachMaterialUse(mesh->subdivided, [&](uintptr_t m) {
                names = names || m == reinterpret_cast<uintptr_t>(material);
                return m;
            });
        if (names)
            mesh->ReleaseSubdivision();
    }
    OxSceneDeleteMaterialAt(scene, index);
    return 1;
}

// The scene must be non-null and index valid. The command is broadcast before the entry is
// deleted, while the pointer is still in the list.
void OxSceneDeleteMaterialAt(ox_SCENE* scene, int index) {
    ox_PTRLIST* materials = scene->Materials();
    if (!(scene->Flags() & kOxSceneSilent))
        OxBroadcastCommand(257, reinterpret_cast<intptr_t>(materials->Get(index)), 0);
    materials->DeleteAt(index);
}

int OxSceneSetChannelFile(ox_SCENE* scene, MATERIAL3D* material, const char16_t* name, int channel) {
    return scene ? scene->SetChannelFile(material, name, channel) : 0;
}
int OxSceneSetChannelPicture(ox_SCENE* scene, MATERIAL3D* material, TPicture* picture, int channel) {
    return scene ? scene->SetChannelPicture(material, picture, channel) : 0;
}

// picture must not be null even without a scene. The driver state of the channel is cleared once
// it has no uses left.
void OxSceneChannelPictureReleased(ox_SCENE* scene, TPicture* picture, int channel) {
    if (scene && picture->ChannelUses(channel) <= 0)
        scene->SetPictureDriverState(picture, channel, 0);
    // A picture no material uses any more leaves the scene's list before its reference goes.
    ox_PTRLIST* pictures = scene ? scene->Pictures() : nullptr;
    const int index = pictures && picture->UseCount() <= 0 ? pictures->IndexOf(picture) : -1;
    if (index >= 0)
        pictures->RemoveAt(index);
}

// A null DIB matches nothing; otherwise the first picture holding that DIB is returned.
TPicture* OxSceneFindPictureByDib(ox_SCENE* scene, HGLOBAL dib) {
    const ox_PTRLIST* pictures = scene ? scene->Pictures() : nullptr;
    for (int i = 0; pictures && dib && i < pictures->Count(); ++i) {
        auto* picture = static_cast<TPicture*>(pictures->Items()[i]);
        if (picture->Dib() == dib)
            return picture;
    }
    return nullptr;
}

void OxSceneAddPicture(ox_SCENE* scene, TPicture* picture) {
    if (scene)
        scene->AddPicture(picture);
}

void OxSceneRefreshMeshTransparency(ox_SCENE* scene, MATERIAL3D* material) {
    if (scene)
        scene->RefreshMeshTransparency(material);
}

void OxSceneDriverNotify(ox_SCENE* scene, int code, ox_OBJECT* object) {
    if (ox_DRIVER* driver = scene ? scene->GetDriver() : nullptr)
        driver->Notify(code, object);
}

// Gives the vertices and matrix of a mesh, or of a procedural node's generated mesh. Outputs are
// set only when it returns 1, which needs at least one vertex.
int OxNodeBoundsMesh(ox_NODE* node, const ox_VECTOR** points, int* count, const ox_MATRIX** matrix) {
    // A procedural node stands in with its generated mesh, made now when needed.
    ox_MESH* mesh = nullptr;
    if (node->NodeType() == kOxNodeProcedural) {
        auto* procedural = static_cast<ox_PROCEDURAL*>(node);
        // The procedural node is updated first so that its mesh exists and is current before it is
        // read.
        procedural->Update(0x20000);
        mesh = procedural->mesh;
    } else if (node->NodeType() == kOxNodeMesh) {
        mesh = static_cast<ox_MESH*>(node);
    }
    if (!mesh)
        return 0;
    if (!mesh->vertices || mesh->vertexCount <= 0)
        return 0;
    *points = mesh->vertices;
    *count = mesh->vertexCount;
    *matrix = &mesh->Matrix();
    return 1;
}
ox_MESH* OxSceneCreateMesh(ox_SCENE* scene) { return scene ? scene->CreateMesh() : ox_MESH::Create(nullptr, nullptr); }

int OxSceneDeleteMesh(ox_SCENE* scene, ox_MESH* mesh) { return scene ? scene->DeleteMesh(mesh) : 0; }

// 0 without a scene, with both outputs untouched.
int OxSceneSmoothingSettings(ox_SCENE* scene, float* degrees, int* smoothingOff) {
    if (!scene)
        return 0;
    *degrees = scene->Settings().smoothingAngle;
    *smoothingOff = scene->Settings().smoothingOff;
    return 1;
}

namespace {
OxSceneFileHooks g_sceneFiles = {};
OxLoadPictureFileFn g_loadPictureFile = nullptr;
OxRenderToImageFn g_renderToImage = nullptr;
const char16_t* g_mergingPath = nullptr;
}  // namespace

// The hooks are copied by value; null resets every one of them to empty.
void OxSetSceneFileHooks(const OxSceneFileHooks* hooks) { g_sceneFiles = hooks ? *hooks : OxSceneFileHooks{}; }
const OxSceneFileHooks& OxSceneFiles() { return g_sceneFiles; }

OxLoadPictureFileFn OxSetLoadPictureFileHook(OxLoadPictureFileFn hook) { return Exchange(g_loadPictureFile, hook); }
// *out is cleared first, so a missing hook, a null path or a failing hook leaves it null.
int OxLoadPictureFile(TPicture** out, const char16_t* path, int flags) {
    *out = nullptr;
    return g_loadPictureFile && path ? g_loadPictureFile(out, path, flags) : 0;
}

OxRenderToImageFn OxSetRenderToImageHook(OxRenderToImageFn hook) { return Exchange(g_renderToImage, hook); }
int OxRenderSceneToImage(ox_SCENE* scene, void* request) { return g_renderToImage ? g_renderToImage(scene, request) : 0; }

const char16_t* OxMergingFilePath() { return g_mergingPath; }
// Stores the pointer itself, not a copy, so the string must stay alive while it is set.
const char16_t* OxSetMergingFilePath(const char16_t* path) { return Exchange(g_mergingPath, path); }
