/*
 * Gives scene objects their shared base behaviour: reference counting, names with generated
 * fallbacks, visibility and shadow flags, matrices and bounds, valid-bit caching, a numbered link
 * table for nodes, and the node context menu. Renames go to the name index and then to the change
 * notice. Transform walks a whole subtree found once through the scene and moves it parents first.
 * Bounds come from each node's bounds mesh, gathered in world space or in a given frame. A live
 * OxBoundsNoticePass on the thread changes how OxReduceAncestorsValid walks ancestors, so a pass
 * over many meshes reduces each ancestor once.
 */
#include "ox_node.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "ox_engine.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_nameindex.h"
#include "ox_scenelink.h"
#include "ox_text.h"

namespace {

// Ids of language texts, read through OxTextOrEmpty.
constexpr int kTextAbstractMethod = 43;
constexpr int kTextTools = 1250;
constexpr int kTextInvertFaces = 1255;
constexpr int kTextJoinPoints = 1256;
constexpr int kTextDoubleSided = 1257;
// Bounds both a generated name and the ANSI buffer GetDisplayNameW converts from.
constexpr size_t kDisplayNameBytes = 256;

// Copies text into a caller's buffer of size units; returns the length written (0 for none).
template <typename Char, typename View>
int CopyOut(Char* buffer, int size, View text) {
    // A missing buffer or a size of zero or less writes nothing and reports 0.
    if (!buffer || size <= 0)
        return 0;
    return static_cast<int>(OxCopyBounded(buffer, static_cast<size_t>(size), text));
}

std::string Numbered(const char* stem, int n) {
    char text[kDisplayNameBytes];
    // snprintf cuts anything past 255 bytes and always terminates; Numbered("Camera", 3) gives
    // "Camera #3".
    std::snprintf(text, sizeof text, "%s #%d", stem, n);
    return text;
}

// The generated name of an unnamed object, as "%s #%d" built in 256 bytes (a long generator name
// is cut at a code-point boundary).
std::string GeneratedName(const ox_NAMED& object) {
    ox_SCENE* scene = object.OwnerScene();
    // The object's position in its scene list is the number shown after the stem.
    int n = OxSceneListPosition(scene, &object);
    switch (object.NodeType()) {
    case kOxNodeMesh: return Numbered("Object", n);
    // A material at position 0 gets a fixed name with no number.
    case kOxNodeMaterial: return n == 0 ? std::string("Vistara Default") : Numbered("Material", n);
    case kOxNodeLight: {
        int kind = OxNodeLightKind(static_cast<const ox_NODE*>(&object));
        // Kind 1 is a spot light, 2 an infinite light, and any other value a point light.
        return Numbered(kind == 1 ? "Spot Light" : kind == 2 ? "Infinite Light" : "Point Light", n);
    }
    case kOxNodeCamera: return Numbered("Camera", n);
    case kOxNodeDummy: return Numbered("Dummy", n);
    case kOxNodeBone: return Numbered("Bone", n);
    case kOxNodeSprite: return Numbered("Sprite", n);
    case kOxNodeProcedural: {
        const char* generator = OxNodeGeneratorName(static_cast<const ox_NODE*>(&object));
        std::string stem = generator ? generator : "Procedural";
        // The stem is held to 240 bytes so that " #" and the widest int (" #-2147483648", 13
        // bytes) still fit in Numbered's 256 bytes with the terminator.
        char cut[kDisplayNameBytes - 16];
        OxCopyBounded(cut, sizeof cut, stem);
        return Numbered(cut, n);
    }
    // An unknown node type gets a bare stem with no number.
    default: return "Dummy";
    }
}

// A running box of points: empty until the first point.
struct BoundsCollector {
    // While false, the first point sets both min and max whatever the box holds.
    bool any = false;
    ox_BOX box = {};

    void Add(const ox_VECTOR& p) {
        const float v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            if (!any || v[k] < box.min[k])
                box.min[k] = v[k];
            if (!any || v[k] > box.max[k])
                box.max[k] = v[k];
        }
        any = true;
    }
};

}  // namespace

const char16_t* OxTextOrEmpty(int id) {
    const char16_t* text = OxLanguageText(id);
    // Callers can hand the result straight to logging or menu calls without a null check.
    return text ? text : u"";
}

// ---- ox_OBJECT -------------------------------------------------------------------------------------

int ox_OBJECT::Destroy() {
    // The base Destroy is a stub that reports a fatal message; kinds that can be released replace
    // it.
    OxLogMessageW(kOxMessageFatal, OxTextOrEmpty(kTextAbstractMethod));
    return 0;
}

int ox_OBJECT::CanDestroy() { return 1; }

int ox_OBJECT::AddRef() { return ++refCount_; }

int ox_OBJECT::Release() {
    // At zero the object is destroyed and 0 is returned without reading refCount_ again.
    if (--refCount_ == 0) {
        Destroy();
        return 0;
    }
    return refCount_;
}

// ---- ox_NAMED --------------------------------------------------------------------------------------

void ox_NAMED::Delete(int flags) {
    name_.Free();
    description_.Free();
    // The scene drops any user data it keeps for this object before the object may go.
    if (ownerScene_)
        OxSceneRemoveUserData(ownerScene_, this);
    // Memory is freed only when bit 0 of flags is set, so a kind can clean up without freeing.
    if (flags & 1)
        FreeMemory();
}

int ox_NAMED::SetName(const char* name) {
    name_.SetAnsi(name);
    // Indexes learn of the rename before the change notice goes out, so a look-up made while the
    // notice is handled already sees the new name.
    OxNameChanged(this);
    OxNotifyChange(this, 0x40000000);
    return 1;
}

int ox_NAMED::SetNameW(const char16_t* name) {
    name_.SetWide(name);
    OxNameChanged(this);
    OxNotifyChange(this, 0x40000000);
    return 1;
}

int ox_NAMED::GetName(char* buffer, int size) { return CopyOut(buffer, size, std::string_view(name_.Ansi())); }

int ox_NAMED::GetNameW(char16_t* buffer, int size) {
    return CopyOut(buffer, size, std::u16string_view(name_.Wide()));
}

int ox_NAMED::SetProperty(int id, intptr_t value) {
    switch (id) {
    // Ids 1 to 4 set or append the description from a pointer carried in value, ANSI or wide; any
    // other id returns 0 so kinds can fall back to this.
    case 1: description_.SetAnsi(reinterpret_cast<const char*>(value)); return 1;
    case 2: description_.SetWide(reinterpret_cast<const char16_t*>(value)); return 1;
    case 3: description_.AppendAnsi(reinterpret_cast<const char*>(value)); return 1;
    case 4: description_.AppendWide(reinterpret_cast<const char16_t*>(value)); return 1;
    default: return 0;
    }
}

intptr_t ox_NAMED::GetProperty(int, void*) { return 0; }

int ox_NAMED::OnChanged(int) { return 0; }

int ox_NAMED::GetDisplayName(char* buffer, int size) {
    if (!buffer)
        return 0;
    // A stored name wins; only an empty one falls back to the generated name.
    if (!name_.IsEmpty())
        return GetName(buffer, size);
    return CopyOut(buffer, size, std::string_view(GeneratedName(*this)));
}

int ox_NAMED::GetDisplayNameW(char16_t* buffer, int size) {
    if (!buffer)
        return 0;
    if (!name_.IsEmpty())
        return GetNameW(buffer, size);
    // The generated name is built in ANSI and widened, so both forms give the same text.
    char ansi[kDisplayNameBytes];
    GetDisplayName(ansi, sizeof ansi);
    return CopyOut(buffer, size, std::u16string_view(OxToWide(ansi)));
}

ox_NAMED* ox_NAMED::Clone(intptr_t) { return nullptr; }

// ---- ox_NODE ---------------------------------------------------------------------------------------

ox_NODE::ox_NODE(int16_t type, ox_SCENE* owner) : ox_NAMED(type, owner) {
    matrix_.SetIdentity();
    viewMatrix_.SetIdentity();
}

// Each node still in the table is detached, so no node keeps a pointer to a gone table.
ox_NODELINKS::~ox_NODELINKS() {
    for (const Entry& entry : entries_)
        if (entry.node) {
            entry.node->links_ = nullptr;
            entry.node->linkNumber_ = kNone;
        }
}

void ox_NODELINKS::Join(ox_NODE* node) {
    // A node already in a table, this or another, is left as it is.
    if (!node || node->links_)
        return;
    const auto number = static_cast<int32_t>(entries_.size());
    node->links_ = this;
    node->linkNumber_ = number;
    // Links are stored as table numbers, as NumberOf gives them when the node joins.
    entries_.push_back({node, NumberOf(node->parent_), NumberOf(node->firstChild_), NumberOf(node->nextSibling_),
                        node->nodeType_, node->committed_});
}

void ox_NODELINKS::Leave(ox_NODE* node) {
    if (!node || node->links_ != this)
        return;
    // The slot stays, with no node, so numbers held by other entries keep pointing at the same
    // place.
    EntryOf(node->linkNumber_).node = nullptr;
    node->links_ = nullptr;
    node->linkNumber_ = kNone;
    ++retired_;
    // Compaction waits for no holds, at least 64 retired slots and retired being at least half;
    // 100 retired of 200 compacts, 63 of 100 does not.
    if (holds_ == 0 && retired_ >= 64 && 2 * retired_ >= entries_.size())
        Compact();
}

// With slots 0 live, 1 retired and 2 live, renumbered becomes {0, kElsewhere, 1}: a link to 1
// reads kElsewhere and a link to 2 reads 1.
void ox_NODELINKS::Compact() {
    // Old number -> new number; a retired one reads kElsewhere, as its links did already.
    std::vector<int32_t> renumbered(entries_.size(), kElsewhere);
    size_t live = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].node)
            renumbered[i] = static_cast<int32_t>(live++);
    // Negative numbers such as kNone pass through unchanged.
    const auto remap = [&](int32_t number) { return number >= 0 ? renumbered[static_cast<size_t>(number)] : number; };
    size_t at = 0;
    for (const Entry& entry : entries_) {
        if (!entry.node)
            continue;
        // at never passes the entry being read, so moving entries down overwrites only slots
        // already read.
        Entry& kept = entries_[at];
        kept = entry;
        kept.parent = remap(kept.parent);
        kept.firstChild = remap(kept.firstChild);
        kept.nextSibling = remap(kept.nextSibling);
        kept.node->linkNumber_ = static_cast<int32_t>(at++);
    }
    entries_.resize(live);
    retired_ = 0;
}

void ox_NODE::Delete(int flags) {
    // The node leaves its link table first, and the base Delete comes last because it may free
    // this.
    if (links_)
        links_->Leave(this);
    delete pivot_;
    pivot_ = nullptr;
    linkText_.Free();
    ox_NAMED::Delete(flags);
}

int ox_NODE::SetProperty(int id, intptr_t value) {
    switch (id) {
    case 100: {
        // Id 100 is visibility: a nonzero value clears the hidden flag, and the scene is flagged
        // only when the flag really changes.
        uint32_t flags = value ? (flags_ & ~kOxNodeHidden) : (flags_ | kOxNodeHidden);
        if (flags != flags_)
            OxSceneAddFlags(ownerScene_, 0x400);
        flags_ = flags;
        return 1;
    }
    case 101:
        flags_ = value ? (flags_ | kOxNodeCastsShadows) : (flags_ & ~kOxNodeCastsShadows);
        return 1;
    case 102:
        flags_ = value ? (flags_ | kOxNodeReceivesShadows) : (flags_ & ~kOxNodeReceivesShadows);
        return 1;
    default: return ox_NAMED::SetProperty(id, value);
    }
}

intptr_t ox_NODE::GetProperty(int id, void* out) {
    switch (id) {
    // Visibility reads 1 when not hidden; the shadow ids return the raw flag bit, not 0 or 1.
    case 100: return (flags_ & kOxNodeHidden) ? 0 : 1;
    case 101: return flags_ & kOxNodeCastsShadows;
    case 102: return flags_ & kOxNodeReceivesShadows;
    default: return ox_NAMED::GetProperty(id, out);
    }
}

int ox_NODE::SetMatrix(const ox_MATRIX* matrix) {
    // Unlike Transform, this neither notifies nor touches the subtree.
    matrix_ = *matrix;
    return 1;
}

int ox_NODE::GetMatrix(ox_MATRIX* out) {
    *out = matrix_;
    return 1;
}

void ox_NODE::TransformPoints(const ox_VECTOR* in, ox_VECTOR* out, int count) {
    for (int i = 0; i < count; ++i) {
        // Copying the point first lets in and out be the same array.
        ox_VECTOR p = in[i];
        matrix_.TransformPoint(&out[i], p);
    }
}

int ox_NODE::Transform(const ox_MATRIX* t) {
    // The subtree is found once and moved in order, parents first, instead of each node looking
    // up its children and recursing: a chain of many thousand nodes moves in linear time and on a
    // small stack. A committed node's children come from its child chain, so moving one node of a
    // committed scene costs its subtree alone. Each node below takes what its own Transform would
    // do; the mesh's own part (MatrixChanged) is the one a kind adds, and ox_MESH::Transform adds
    // it for this node.
    const OxBoundsNoticePass pass;  // a chain of meshes reduces its ancestors once
    const std::vector<ox_NODE*> subtree = OxSceneSubtreeOf(ownerScene_, this);
    // The subtree is known before its first record is touched: the records some nodes ahead are
    // asked for meanwhile, so that a scene beyond the processor's caches is not moved one miss at
    // a time.
    constexpr size_t kAhead = 8;
    const auto askFor = [](const ox_NODE* node) {
        __builtin_prefetch(node, 1);
        __builtin_prefetch(&node->nodeType_);
        const auto* from = reinterpret_cast<const char*>(&node->matrix_);
        // One request per 64 bytes of the matrix, and one for its last byte, covers a matrix that
        // crosses a line boundary.
        for (size_t at = 0; at < sizeof node->matrix_; at += 64)
            __builtin_prefetch(from + at, 1);
        __builtin_prefetch(from + sizeof node->matrix_ - 1, 1);
    };
    // With 20 nodes, nodes 0 to 7 are requested here, step i asks for node i + 8, and from step 12
    // on nothing more is asked.
    for (size_t i = 0; i < std::min(kAhead, subtree.size()); ++i)
        askFor(subtree[i]);
    for (size_t i = 0; i < subtree.size(); ++i) {
        if (i + kAhead < subtree.size())
            askFor(subtree[i + kAhead]);
        ox_NODE* node = subtree[i];
        // t is applied after the node's existing matrix.
        node->matrix_.PostMultiply(*t);
        node->OnChanged(4);
        if (node != this && node->NodeType() == kOxNodeMesh)
            static_cast<ox_MESH*>(node)->MatrixChanged();
    }
    return 1;
}

int ox_NODE::GetBounds(ox_BOX* out, int recursive) { return GetBoundsTransformed(out, nullptr, recursive); }

int ox_NODE::GetLocalBounds(ox_BOX* out, int recursive) { return GetBoundsTransformed(out, &matrix_, recursive); }

// With no frame the box is in world space; with one, each point is taken back into the frame
// through its inverse, which for GetLocalBounds is the node's own matrix.
int ox_NODE::GetBoundsTransformed(ox_BOX* out, const ox_MATRIX* frame, int recursive) {
    ox_MATRIX inverse;
    if (frame)
        ox_MATRIX::InvertAffine(&inverse, *frame);
    BoundsCollector bounds;
    for (ox_NODE* node : OxSceneBoundsNodes(ownerScene_, this, recursive)) {
        const ox_VECTOR* points = nullptr;
        const ox_MATRIX* matrix = nullptr;
        int count = 0;
        // Nodes without a bounds mesh add nothing.
        if (!OxNodeBoundsMesh(node, &points, &count, &matrix))
            continue;
        for (int i = 0; i < count; ++i) {
            ox_VECTOR world;
            matrix->TransformPoint(&world, points[i]);
            if (frame) {
                ox_VECTOR local;
                inverse.TransformPoint(&local, world);
                world = local;
            }
            bounds.Add(world);
        }
    }
    *out = bounds.any ? bounds.box : ox_BOX{};
    return bounds.any ? 1 : 0;
}

int ox_NODE::Update(int flags) {
    // Only parts both asked for and not valid are rebuilt; a scene without a view matrix gives
    // identity, so viewMatrix_ equals matrix_.
    if ((flags & kOxValidViewMatrix) && !(validFlags_ & kOxValidViewMatrix)) {
        ox_MATRIX view;
        if (!OxSceneViewMatrix(ownerScene_, &view))
            view.SetIdentity();
        ox_MATRIX::Multiply(&viewMatrix_, matrix_, view);
        validFlags_ |= kOxValidViewMatrix;
    }
    if ((flags & kOxValidCachedBounds) && !(validFlags_ & kOxValidCachedBounds)) {
        // The bit is set only when points were found, so a node without points recomputes on each
        // call.
        if (GetLocalBounds(&cachedBounds_, 1))
            validFlags_ |= kOxValidCachedBounds;
    }
    return 1;
}

namespace {

// The outermost live pass of this thread, or null.
thread_local OxBoundsNoticePass* t_boundsNoticePass = nullptr;

}  // namespace

// Only the outermost pass registers; an inner one leaves the pointer to the outer.
OxBoundsNoticePass::OxBoundsNoticePass() : outer_(t_boundsNoticePass) {
    if (!outer_)
        t_boundsNoticePass = this;
}

OxBoundsNoticePass::~OxBoundsNoticePass() {
    // Only the outermost pass clears the pointer, so an inner one ending leaves the outer in
    // force.
    if (!outer_)
        t_boundsNoticePass = nullptr;
}

void OxReduceAncestorsValid(ox_NODE* node) {
    OxBoundsNoticePass* pass = t_boundsNoticePass;
    // Without a pass every ancestor is reduced on each call.
    if (!pass) {
        for (ox_NODE* up = node->Parent(); up; up = up->Parent())
            up->KeepValid(kOxValidCachedBounds);
        return;
    }
    // In a chain A above B above C, C's notice reduces B and A and records them; B's notice then
    // stops at once, since B is already recorded.
    if (!pass->reduced_.insert(node).second)
        return;
    // Past a node met before in this pass every ancestor is reduced already.
    for (ox_NODE* up = node->Parent(); up; up = up->Parent()) {
        up->KeepValid(kOxValidCachedBounds);
        if (!pass->reduced_.insert(up).second)
            break;
    }
}

int ox_NODE::Invalidate(int flags) {
    // A node used as a bone tells the scene when its view matrix goes stale.
    if ((flags & kOxValidViewMatrix) && (flags_ & kOxNodeUsedAsBone))
        OxSceneBoneMoved(ownerScene_, this);
    validFlags_ &= ~static_cast<uint32_t>(flags);
    return 0;
}

int ox_NODE::ClearValid(int flags) {
    // Clears bits like Invalidate but sends no bone notice.
    validFlags_ &= ~static_cast<uint32_t>(flags);
    return 0;
}

int ox_NODE::GetDrawFlags(int, int) { return 0; }
int ox_NODE::Pick(ox_PICK*) { return 0; }
int ox_NODE::Convert(ox_CONVERT*) { return 0; }

int ox_NODE::SetPivotMatrix(const ox_MATRIX* pivot) {
    // A null pivot removes the stored one.
    if (!pivot) {
        delete pivot_;
        pivot_ = nullptr;
        return 1;
    }
    if (!pivot_)
        pivot_ = new (std::nothrow) ox_MATRIX;
    // On allocation failure 0 is returned and no pivot is kept.
    if (!pivot_)
        return 0;
    *pivot_ = *pivot;
    return 1;
}

// ---- Node context menu -----------------------------------------------------------------------------

int BuildNodeContextMenu(HWND window, HMENU parent, ox_SCENE* scene, ox_NODE* node, HMENU popup) {
    const bool ownPopup = popup == nullptr;
    if (ownPopup)
        popup = CreatePopupMenu();
    if (!popup)
        return 0;

    ox_NODEMENUEVENT event = {reinterpret_cast<intptr_t>(window), reinterpret_cast<intptr_t>(parent),
                              reinterpret_cast<intptr_t>(popup),  reinterpret_cast<intptr_t>(node),
                              reinterpret_cast<intptr_t>(scene),  0};
    // Plug-ins get the event before any item is added, so their items come first.
    OxBroadcastCommand(6, reinterpret_cast<intptr_t>(&event), 0);

    AppendMenuW(popup, MF_STRING, kOxCmdPivotToObject, u"Move pivot point to object center");
    AppendMenuW(popup, MF_STRING, kOxCmdPivotToScene, u"Move pivot point to scene center");
    AppendMenuW(popup, MF_STRING, kOxCmdPivotToSelection, u"Move pivot point to selection center");
    if (scene) {
        int counts[9];
        OxSceneSelectionCounts(scene, counts);
        // counts is indexed by node type; the conversion item shows only when procedural nodes are
        // selected, worded for one or many.
        if (counts[kOxNodeProcedural] > 0)
            AppendMenuW(popup, MF_STRING, kOxCmdConvertToMeshes,
                        counts[kOxNodeProcedural] == 1 ? u"Convert to triangle mesh" : u"Convert to triangle meshes");
    }
    const bool isMesh = node && node->NodeType() == kOxNodeMesh;
    // Mesh properties appear only for a mesh or procedural node with a linked mesh.
    if (node && (node->NodeType() == kOxNodeProcedural || isMesh) && OxNodeHasLinkedMesh(node))
        AppendMenuW(popup, MF_STRING, kOxCmdMeshProperties, u"Display Mesh Properties...");
    if (isMesh) {
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(popup, MF_STRING, kOxCmdInvertFaces, OxTextOrEmpty(kTextInvertFaces));
        AppendMenuW(popup, MF_STRING, kOxCmdJoinPoints, OxTextOrEmpty(kTextJoinPoints));
        AppendMenuW(popup, MF_STRING, kOxCmdDoubleSided, OxTextOrEmpty(kTextDoubleSided));
    }
    for (const OxToolExtension& extension : OxListToolExtensions()) {
        // Extensions with bit 0x200 of kind are shown only for meshes.
        if ((extension.kind & 0x200) && !isMesh)
            continue;
        AppendMenuW(popup, MF_STRING, kOxCmdFirstToolExtension + extension.index, extension.text.c_str());
    }

    if (GetMenuItemCount(popup) > 0) {
        std::u16string tools = OxTextOrEmpty(kTextTools);
        MENUITEMINFOW info = {};
        info.cbSize = offsetof(MENUITEMINFOW, hbmpItem);  // the short form, without the item bitmap
        info.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_TYPE;
        info.fType = MFT_STRING;
        info.hSubMenu = popup;
        info.dwTypeData = tools.data();
        info.cch = static_cast<UINT>(tools.size());
        // On success the popup belongs to parent and is not destroyed.
        if (InsertMenuItemW(parent, 0, TRUE, &info))
            return 1;
    }
    // A popup this call made, or an empty one, is destroyed; a caller's popup with items whose
    // insertion failed is left to the caller.
    if (ownPopup || GetMenuItemCount(popup) == 0)
        DestroyMenu(popup);
    return 1;
}
