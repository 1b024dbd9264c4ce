// Opening files into a scene (merging), saving all or part of it through a file type, the summary
// text a commit gives, swapping the Y and Z axes, merging meshes into one and running a mesh
// operation over every mesh.
#include "ox_scene.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "ox_animation.h"
#include "ox_driver.h"
#include "ox_list.h"
#include "ox_lock.h"
#include "ox_message.h"
#include "ox_nodeslots.h"
#include "ox_objects.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

using oxscene::At;

using oxscene::Number;
using oxscene::Substitute;
using oxscene::Text;

// Load flags of the file-type loader.
constexpr uint32_t kLoadDetect = 0x01;
// kLoadNoFinish is passed when the caller sets kOxOpenNoFinish, and kLoadQuiet when the scene has
// kOxSceneSilent.
constexpr uint32_t kLoadNoFinish = 0x04;
constexpr uint32_t kLoadQuiet = 0x10;

// Buffer size, in UTF-16 units, for the converted ANSI paths of OpenFileA and SaveFileA.
constexpr int kPathUnits = 260;

// Copies the pointers only, so a list can be emptied and later refilled in its old order.
std::vector<void*> Snapshot(const ox_PTRLIST* list) {
    return std::vector<void*>(list->Items(), list->Items() + list->Count());
}

// Drops every entry without freeing it.
void EmptyList(ox_PTRLIST* list) {
    while (list->Count() > 0)
        list->RemoveAt(list->Count() - 1);
}

// Replaces the list's content with items, in order; the objects themselves are untouched.
void Refill(ox_PTRLIST* list, const std::vector<void*>& items) {
    EmptyList(list);
    for (void* item : items)
        list->Add(item);
}

}  // namespace

// ---- Opening and merging -----------------------------------------------------------------------------

ox_NODE* ox_SCENE::OpenFile(const char16_t* path, int flags, const void* typeId) {
    if (!path)
        return nullptr;
    // Opens the file for reading without the stream's own error report. The findType hook picks
    // the type from the stream and the optional typeId; with no hook, type stays null.
    ox_FILE_STREAM file(path, kOxOpenRead | kOxOpenQuiet);
    if (!file.IsOpen()) {
        // Nothing to load: the load would find no data and add no node.
        OxLogMessageW(kOxMessageFatal, (u"Open error:" + std::u16string(path)).c_str());
        return nullptr;
    }
    const OxSceneFileHooks& hooks = OxSceneFiles();
    void* type = hooks.findType ? hooks.findType(&file, static_cast<const GUID*>(typeId)) : nullptr;
    // The merging path is set for the loader and the previous one restored afterwards, so a load
    // nested in another leaves the outer path in place.
    const char16_t* earlier = OxSetMergingFilePath(path);
    ox_NODE* result = LoadFromStream(&file, flags, type);
    OxSetMergingFilePath(earlier);
    return result;
}

ox_NODE* ox_SCENE::OpenFileA(const char* path, int flags, const void* typeId) {
    if (!path)
        return nullptr;
    // Converts into a fixed buffer of kPathUnits units before calling the wide overload.
    char16_t wide[kPathUnits];
    return OpenFile(AnsiToWideN(path, wide, kPathUnits), flags, typeId);
}

// Runs the load hook into this scene and returns the first node it added, a group over the added
// nodes, or null when no node was added. View angles and ground position are restored after the
// load.
ox_NODE* ox_SCENE::LoadFromStream(ox_STREAM* stream, int flags, void* type) {
    const uint8_t ground = groundPosition_;
    float angles[3];
    std::memcpy(angles, viewAngles_, sizeof angles);
    flags_ |= kOxSceneViewBoundsStale;
    // Nodes from index before onward are the loaded ones. Reinserting the set-aside nodes at the
    // front below keeps that index pointing at the first loaded node.
    const int before = nodes_->Count();

    // The content set aside while the file loads, so that the loader sees only the default material.
    const bool setAside = (flags & kOxOpenSetAside) != 0;
    // keep 1 leaves material 0 in the list for the loader. kOxOpenNewDefault sets all materials
    // aside and makes a fresh default material.
    const int keep = (flags & kOxOpenNewDefault) ? 0 : 1;
    std::vector<void*> heldMaterials, heldMeshes, heldNodes;
    if (setAside) {
        for (int i = keep; i < materials_->Count(); ++i)
            heldMaterials.push_back(materials_->Items()[i]);
        while (materials_->Count() > keep)
            materials_->RemoveAt(materials_->Count() - 1);
        if (keep == 0)
            if (MATERIAL3D* fresh = CreateMaterial())
                defaultMaterial_ = fresh;
        heldMeshes = Snapshot(meshes_);
        EmptyList(meshes_);
        heldNodes = Snapshot(nodes_);
        EmptyList(nodes_);
        // Called after each bulk change of the node list, here and again after the reinsertion.
        NoteNodeListEdit();
    }

    // The merging flag is saved and put back rather than cleared, so a load run during another
    // merge leaves the outer merge flagged.
    const uint32_t merging = flags_ & kOxSceneMerging;
    flags_ |= kOxSceneMerging;
    uint32_t loadFlags = kLoadDetect;
    if (flags & kOxOpenNoFinish)
        loadFlags |= kLoadNoFinish;
    if (flags_ & kOxSceneSilent)
        loadFlags |= kLoadQuiet;
    if (const OxSceneFileHooks& hooks = OxSceneFiles(); hooks.load)
        hooks.load(stream, type, this, loadFlags);
    // Restored after the load, so a merged file cannot move the ground or turn the view.
    groundPosition_ = ground;
    std::memcpy(viewAngles_, angles, sizeof angles);
    flags_ = (flags_ & ~kOxSceneMerging) | merging;

    if (setAside) {
        // Back in reverse order ahead of the loaded materials; meshes and nodes in their old order
        // ahead of the new ones.
        for (void* material : heldMaterials)
            materials_->InsertAt(keep, material);
        // Index i puts each held mesh back at its old position, ahead of the loaded ones.
        for (size_t i = 0; i < heldMeshes.size(); ++i)
            meshes_->InsertAt(static_cast<int>(i), heldMeshes[i]);
        for (size_t i = 0; i < heldNodes.size(); ++i)
            nodes_->InsertAt(static_cast<int>(i), heldNodes[i]);
        NoteNodeListEdit();
    }

    if (nodes_->Count() <= before)
        return nullptr;
    auto* result = At<ox_NODE>(nodes_, before);
    // Grouping 1 puts the other new root nodes under the first loaded node, 2 makes a new mesh as
    // group when more than one node came in, and 3 always makes one. For example, grouping 1 with
    // new roots A, B and C makes B and C children of A.
    const int grouping = flags & kOxOpenGroupMask;
    const int added = nodes_->Count() - before;
    if ((grouping == 2 && added > 1) || grouping == 3)
        if (ox_MESH* group = CreateMesh())
            result = group;
    if (grouping != 0) {
        for (int i = before; i < nodes_->Count(); ++i) {
            auto* node = At<ox_NODE>(nodes_, i);
            // Only nodes without a parent are moved, so hierarchies from the file stay as loaded;
            // the result itself is skipped.
            if (node != result && !node->Parent())
                node->SetParent(result);
        }
        result->SetFlags(result->Flags() | kOxNodeHasChildren);
    }
    return result;
}

// ---- Saving ------------------------------------------------------------------------------------------

namespace {

// Sets the save mark; SaveFile calls it directly and reads neither the context nor the returned 1.
int MarkForSave(ox_NODE* node, void*) {
    node->SetFlags(node->Flags() | kOxNodeSaveMark);
    return 1;
}

// Which nodes of the list a partial save writes (1) in mode 1 (the visible ones), 2 (the selected
// ones with everything below them) or 3 (those marked to be saved). Below follows the parent links,
// as the walk from a selected node finds them; a node's line of ancestors is resolved once for all
// the nodes on it, so a selected chain costs its length, not its length squared, and a loop of
// parent links ends where it closes.
std::vector<uint8_t> SavedNodes(const std::vector<void*>& nodes, int mode) {
    std::vector<uint8_t> kept(nodes.size(), 0);
    if (mode != 2) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t flags = static_cast<const ox_NODE*>(nodes[i])->Flags();
            // Any mode other than 1 and 2 is treated as mode 3 here.
            kept[i] = mode == 1 ? !(flags & kOxNodeHidden) : (flags & kOxNodeSaveChosen) != 0;
        }
        return kept;
    }
    // Maps each node to its index, so a parent pointer leads to the parent's slot; a parent
    // outside the list counts as a root.
    std::unordered_map<const void*, size_t> place;
    place.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        place.emplace(nodes[i], i);
    enum : uint8_t { kOpen, kOnPath, kDone };
    std::vector<uint8_t> state(nodes.size(), kOpen);
    std::vector<size_t> path;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Up to the first node already decided (or a root, or back onto this path: a loop).
        size_t at = i;
        bool below = false;
        // The walk stops at a selected node, at a root, or at a node already on the path or
        // already decided. Each visited node is pushed for the way down.
        while (state[at] == kOpen) {
            state[at] = kOnPath;
            path.push_back(at);
            const auto* node = static_cast<const ox_NODE*>(nodes[at]);
            if (node->Flags() & kOxNodeSelected)
                break;
            const auto parent = node->Parent() ? place.find(node->Parent()) : place.end();
            if (parent == place.end())
                break;
            at = parent->second;
        }
        // Only a decided ancestor passes its result down; a stop at a root, a selected node or a
        // loop starts from false. For root R, selected child A and grandchild B, the path from B
        // is B, A: A is selected, so A and B are kept and R is not.
        if (state[at] == kDone)
            below = kept[at];
        // Down again: a node is written when it is selected or its parent is.
        while (!path.empty()) {
            const size_t k = path.back();
            path.pop_back();
            below = below || (static_cast<const ox_NODE*>(nodes[k])->Flags() & kOxNodeSelected);
            kept[k] = below;
            state[k] = kDone;
        }
    }
    return kept;
}

// What the save rule refused (a planted link and its owner, a folder in the file's place), in the
// message log: the stream's own report shows nothing.
void LogSaveError(const ox_SAVE_FILE& file) {
    if (!file.Error().empty())
        OxLogMessageA(kOxMessageFatal, (file.Error() + "; the scene is not saved, the file stays as it was").c_str());
}

}  // namespace

// The file is written under a temporary name beside the target and takes the target's name only
// when the writer succeeded, so a failed save leaves an existing file as it was.
int ox_SCENE::SaveFile(const char16_t* path, const void* typeId, int flags) {
    // Mode 0 saves the whole scene, and modes 1 to 3 save the nodes picked by SavedNodes. Mode 2
    // with nothing selected returns 0 before any file is made.
    const int mode = flags & kOxSaveModeMask;
    if (!path || (mode == 2 && selection_->Count() == 0))
        return 0;
    // Only these two flags change for the save hook, and their earlier state is restored at the
    // end whatever the result.
    const uint32_t remembered = flags_ & (kOxSceneLoadMarked | kOxSceneNoExportDialog);
    ox_SAVE_FILE file(path);
    // Without a stream the target could not be prepared; the reason is logged and nothing is
    // written.
    if (!file.Stream()) {
        LogSaveError(file);
        return 0;
    }
    if (flags & kOxSaveMarkScene)
        flags_ |= kOxSceneLoadMarked;
    if (flags & kOxSaveNoDialog)
        flags_ |= kOxSceneNoExportDialog;

    const OxSceneFileHooks& hooks = OxSceneFiles();
    auto save = [&] { return hooks.save ? hooks.save(this, file.Stream(), static_cast<const GUID*>(typeId)) : 0; };
    int result = 0;
    if (mode == 0) {
        result = save();
    } else {
        // Full copies of all four lists and of each node's parent, so the scene can be restored
        // exactly after the reduced save.
        const std::vector<void*> meshes = Snapshot(meshes_), cameras = Snapshot(cameras_), lights = Snapshot(lights_),
                                 nodes = Snapshot(nodes_);
        std::vector<ox_NODE*> parents;
        parents.reserve(nodes.size());
        for (void* item : nodes) {
            auto* node = static_cast<ox_NODE*>(item);
            parents.push_back(node->Parent());
            // Marks are cleared first, so during the save only kept nodes carry one.
            node->SetFlags(node->Flags() & ~kOxNodeSaveMark);
        }
        const std::vector<uint8_t> kept = SavedNodes(nodes, mode);
        // Each node's place in the list, so that a parent is found without a search.
        std::unordered_map<const void*, size_t> place;
        place.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            place.emplace(nodes[i], i);
        // Returns 1 or 0 for a node of the list, and -1 for a pointer the list does not hold.
        const auto saved = [&](const void* node) {
            const auto found = place.find(node);
            return found == place.end() ? -1 : kept[found->second];
        };
        std::vector<void*> left;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (kept[i]) {
                auto* node = static_cast<ox_NODE*>(nodes[i]);
                MarkForSave(node, nullptr);
                left.push_back(node);
                // A kept node under an unsaved parent is detached for the save, so the file holds
                // no link to a node it does not contain. Its parent is restored afterwards.
                if (node->Parent() && saved(node->Parent()) != 1)
                    node->SetParent(nullptr);
            }
        Refill(nodes_, left);
        // The kind lists keep what was not in the node list at all.
        for (ox_PTRLIST* list : {meshes_, lights_, cameras_}) {
            left.clear();
            // For example, in mode 1 the mesh of a hidden node is dropped, while a mesh that is in
            // no node list stays.
            for (int i = 0; i < list->Count(); ++i)
                if (saved(list->Get(i)) != 0)
                    left.push_back(list->Get(i));
            // The list is rebuilt only if something was dropped.
            if (static_cast<int>(left.size()) != list->Count())
                Refill(list, left);
        }
        // The hook sees the reduced lists. All four lists, the marks and the parents are restored
        // before the file is committed or discarded.
        result = save();
        Refill(meshes_, meshes);
        Refill(cameras_, cameras);
        Refill(lights_, lights);
        Refill(nodes_, nodes);
        for (size_t i = 0; i < nodes.size(); ++i) {
            auto* node = static_cast<ox_NODE*>(nodes[i]);
            node->SetFlags(node->Flags() & ~kOxNodeSaveMark);
            node->SetParent(parents[i]);
        }
    }
    // A successful save can still fail at commit; that reason is logged and 0 returned. A failed
    // save discards the file.
    if (result && !file.Commit()) {
        LogSaveError(file);
        result = 0;
    } else if (!result) {
        file.Discard();
    }
    flags_ = (flags_ & ~(kOxSceneLoadMarked | kOxSceneNoExportDialog)) | remembered;
    return result;
}

// Same conversion as OpenFileA before the wide overload.
int ox_SCENE::SaveFileA(const char* path, const void* typeId, int flags) {
    if (!path)
        return 0;
    char16_t wide[kPathUnits];
    return SaveFile(AnsiToWideN(path, wide, kPathUnits), typeId, flags);
}

// ---- The summary text --------------------------------------------------------------------------------

const char16_t* ox_SCENE::BuildSummaryText() {
    // Each line is a text looked up by number, with its English default, and filled by Substitute.
    // The result stays in summary_, so the returned pointer is valid until the next call.
    std::u16string text = Substitute(Text(19, u"File Size:\t%ld bytes\n"), {Number(file_.fileSize)});
    // formatKind_ 1 and 2 add a format line; other values add none.
    if (formatKind_ == 1)
        text += Text(20, u"ASCII format\n");
    else if (formatKind_ == 2)
        text += Text(21, u"Binary format\n");
    text += Substitute(Text(22, u"Objects:\t%d\n"), {Number(nodes_->Count())});
    // Lights and curves appear only when there are any; the other counts are always shown.
    if (lights_->Count() > 0)
        text += Substitute(Text(23, u"Lights:\t%d\n"), {Number(lights_->Count())});
    text += Substitute(Text(24, u"Materials:\t%d\nVertices:\t%ld\nFaces:\t%ld"),
                       {Number(materials_->Count()), Number(vertexTotal_), Number(polygonTotal_)});
    text += u"\n";
    if (polylineTotal_ != 0)
        text += Substitute(Text(25, u"Curves:\t%ld"), {Number(polylineTotal_)});
    summary_ = std::move(text);
    return summary_.c_str();
}

char16_t* FormatKilobytes(int64_t bytes, char16_t* buffer) {
    if (!buffer)
        return nullptr;
    // Rounds up to whole kilobytes: 1024 bytes give 1, 1025 give 2, and 0 gives 0.
    const int64_t k = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    const std::string digits = std::to_string(k);
    std::u16string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes before each group of three digits counted from the right: 1234567 becomes
        // "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += u' ';
        grouped += static_cast<char16_t>(digits[i]);
    }
    grouped += Text(2241, u" KB");
    // Copied within kOxKilobytesChars units, so buffer must hold at least that many.
    OxCopyBounded(buffer, kOxKilobytesChars, grouped);
    return buffer;
}

// ---- Axis swap, merged meshes and scene-wide mesh operations ------------------------------------------

namespace {

void SwapYZ(ox_VECTOR& v) { std::swap(v.y, v.z); }

// Rows and columns 1 and 2 of the 3 x 3 part, and y and z of the translation; column 3 stays.
void SwapYZ(ox_MATRIX& m) {
    // The row loop swaps rows 1 and 2 in full, and the next line swaps their column-3 entries
    // back. The column loop then swaps columns 1 and 2 in every row, row 3 included.
    for (int c = 0; c < 4; ++c)
        std::swap(m.m[1][c], m.m[2][c]);
    std::swap(m.m[1][3], m.m[2][3]);  // column 3 keeps its values
    for (int r = 0; r < 4; ++r)
        std::swap(m.m[r][1], m.m[r][2]);
}

}  // namespace

// Pivot matrices are swapped on every node whatever the flags; node matrices and each kind's data
// change only as flags ask. Each node's axis flag is toggled, and 0 is always returned.
int ox_SCENE::FlipCoordinateSystem(int flags) {
    ox_ANIMATION* animation = (flags & kOxFlipAnimation) ? static_cast<ox_ANIMATION*>(GetAnimation(0)) : nullptr;
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* node = At<ox_NODE>(nodes_, i);
        if (const ox_MATRIX* pivot = node->PivotMatrix()) {
            ox_MATRIX p = *pivot;
            SwapYZ(p);
            node->SetPivotMatrix(&p);
        }
        if (flags & kOxFlipMatrices) {
            ox_MATRIX m = node->Matrix();
            SwapYZ(m);
            node->SetMatrix(&m);
        }
        switch (node->NodeType()) {
        case kOxNodeMesh: {
            auto* mesh = static_cast<ox_MESH*>(node);
            if (flags & kOxFlipVertices)
                for (int v = 0; mesh->vertices && v < mesh->vertexCount; ++v)
                    SwapYZ(mesh->vertices[v]);
            // texCoords holds u, v pairs and only v is mirrored: 0.25 becomes 0.75.
            if (flags & kOxFlipTexCoordV)
                for (int t = 0; mesh->texCoords && t < mesh->texCoordCount; ++t)
                    mesh->texCoords[2 * t + 1] = 1.0f - mesh->texCoords[2 * t + 1];
            if (flags & kOxFlipNormals)
                for (int n = 0; mesh->normals && n < mesh->normalCount; ++n)
                    SwapYZ(mesh->normals[n]);
            if (flags & kOxFlipFaces)
                mesh->FlipFaces();
            break;
        }
        case kOxNodeLight: {
            auto* light = static_cast<ox_LIGHT*>(node);
            // Lights, cameras and bones have their points swapped whatever the flags.
            SwapYZ(light->position);
            SwapYZ(light->direction);
            break;
        }
        case kOxNodeCamera: {
            auto* camera = static_cast<ox_CAMERA*>(node);
            SwapYZ(camera->eye);
            SwapYZ(camera->targetPoint);
            SwapYZ(camera->upPoint);
            break;
        }
        case kOxNodeBone: {
            auto* bone = static_cast<ox_BONE*>(node);
            SwapYZ(bone->start);
            SwapYZ(bone->end);
            break;
        }
        default: break;
        }
        // The node animation reads the axis flag, so it is converted before the flag turns.
        if (ox_NODE_ANIMATION* track = animation ? animation->FindNodeAnimation(node) : nullptr)
            track->FlipAxes();
        node->SetFlags(node->Flags() ^ kOxNodeAxisFlip);
    }
    for (int i = 0; deformers_ && i < deformers_->Count(); ++i) {
        // Skin rest vertices are swapped on every call, with no flag, after all nodes are done.
        auto* skin = At<ox_SKIN>(deformers_, i);
        for (int v = 0; v < skin->VertexCount(); ++v)
            SwapYZ(skin->MutableRestVertices()[v]);
    }
    return 0;
}

namespace {

// Face-size classes of BuildMergedMesh.
constexpr int kFacesPerFace = 1;
// These bits are ORed over the meshes. Only triangles give 4 and a size of 3, and only quads give
// 8 and a size of 4. Any mix or other size gives -1, which means per-face sizes; for example,
// triangles and quads give 12.
constexpr int kFacesTriangles = 4;
constexpr int kFacesQuads = 8;
constexpr int kLinesPerLine = 1;
constexpr int kLinesSegments = 2;

// Where each mesh's faces, vertices and polylines start in the merged arrays. A skipped mesh keeps
// zeros and is also skipped when copying.
struct MergeOffsets {
    int64_t face = 0, vertex = 0, polyline = 0;
};

}  // namespace

// Sizes the target from all listed meshes in a first pass, then copies each one's data in at its
// offsets, moved into the target's space, and destroys the sources. Always returns 0.
int ox_SCENE::BuildMergedMesh(ox_MESH* target, void* meshes, int flags) {
    auto* list = static_cast<ox_LIST*>(meshes);
    const int n = list ? list->GetCount() : 0;
    if (!target || n <= 0)
        return 0;
    std::vector<MergeOffsets> offsets(static_cast<size_t>(n));
    int64_t vertices = 0, faces = 0, normals = 0, polylines = 0;
    bool normalFaces = false;
    int faceClass = 0, lineClass = 0;
    for (int i = 0; i < n; ++i) {
        auto* mesh = static_cast<ox_MESH*>(list->Get(i));
        if (!mesh || mesh->vertexCount <= 0)
            continue;
        // Offsets are running totals: meshes of 100 and 50 vertices start at 0 and 100.
        offsets[i] = {faces, vertices, polylines};
        vertices += mesh->vertexCount;
        faces += mesh->faceCount;
        normals += mesh->normalCount;
        polylines += mesh->polylineCount;
        normalFaces = normalFaces || mesh->normalFaces;
        if (mesh->faceCount > 0)
            faceClass |= mesh->faceSize == 3 ? kFacesTriangles : mesh->faceSize == 4 ? kFacesQuads : kFacesPerFace;
        if (mesh->polylineCount > 0)
            lineClass |= mesh->polylineSize == 2 ? kLinesSegments : kLinesPerLine;
    }
    // The totals are 64-bit, so sums beyond the target's int counts are caught before anything
    // changes.
    if (vertices > INT32_MAX || faces > INT32_MAX || normals > INT32_MAX || polylines > INT32_MAX)
        return 0;
    // With no vertices or no faces nothing is merged or destroyed; only the optional optimize
    // below runs.
    if (vertices != 0 && faces != 0) {
        const int faceSize = faceClass == kFacesTriangles ? 3 : faceClass == kFacesQuads ? 4 : -1;
        const int lineSize = lineClass == kLinesSegments ? 2 : -1;
        target->SetVertexCount(static_cast<int>(vertices), 1);
        target->SetFaceCount(static_cast<int>(faces), faceSize, 1);
        target->CreateFaceMaterials();
        // Normals are merged only if some mesh indexes normals per face; otherwise the target's
        // normal arrays are deleted.
        const bool takesNormals = normalFaces && normals != 0;
        if (takesNormals) {
            target->SetNormalCount(static_cast<int>(normals), 1);
            target->CreateNormalFaces(0, 1);
        } else {
            target->DeleteArray(kOxArrNormalFaces);
            target->DeleteArray(kOxArrNormals);
        }
        if (polylines != 0)
            target->SetPolylineCount(static_cast<int>(polylines), lineSize, 1);

        ox_MATRIX inverse;
        // Each mesh's matrix is combined with the inverse of the target's, so source vertices land
        // in the target's local space.
        ox_MATRIX::InvertAffine(&inverse, target->Matrix());
        int64_t normalBase = 0;
        for (int i = 0; i < n; ++i) {
            auto* mesh = static_cast<ox_MESH*>(list->Get(i));
            if (!mesh || mesh->vertexCount <= 0 || mesh == target)
                continue;
            ox_MATRIX m;
            ox_MATRIX::Multiply(&m, mesh->Matrix(), inverse);
            const MergeOffsets& at = offsets[i];
            for (int v = 0; v < mesh->vertexCount && target->vertices; ++v)
                m.TransformPoint(&target->vertices[at.vertex + v], mesh->vertices[v]);
            // normalBase advances only over meshes with normals, so base records where this mesh's
            // normals start for remapping its normal faces.
            const int64_t base = normalBase;
            if (takesNormals && mesh->normals) {
                ox_VECTOR origin;
                // Normals go through the full matrix as points. Subtracting the transformed origin
                // removes the translation before normalizing.
                m.TransformPoint(&origin, ox_VECTOR{0, 0, 0});
                for (int k = 0; k < mesh->normalCount; ++k) {
                    ox_VECTOR p;
                    m.TransformPoint(&p, mesh->normals[k]);
                    p.Set(p.x - origin.x, p.y - origin.y, p.z - origin.z);
                    p.Normalize();
                    target->normals[normalBase++] = p;
                }
            }
            for (int f = 0; f < mesh->faceCount; ++f) {
                const int64_t tf = at.face + f;
                const int length = mesh->FaceLength(f);
                // A target with mixed face sizes (-1) stores each face's length; fixed sizes need
                // none.
                if (target->faceSize < 0)
                    target->SetFaceSize(static_cast<int>(tf), length);
                // Without per-face materials, the mesh's single material fills each of its face
                // slots.
                uintptr_t material = mesh->faceMaterials ? mesh->faceMaterials[f] : reinterpret_cast<uintptr_t>(mesh->material);
                if (target->faceMaterials)
                    target->faceMaterials[tf] = material;
                int32_t** list2 = target->GetFaceList(static_cast<int>(tf), kOxArrFaces);
                // Vertex indices are shifted by the mesh's vertex offset: with offset 100, face
                // {0,1,2} becomes {100,101,102}.
                if (list2 && *list2 && mesh->faces[f])
                    for (int k = 0; k < length; ++k)
                        (*list2)[k] = mesh->faces[f][k] + static_cast<int32_t>(at.vertex);
                if (takesNormals && mesh->normalFaces && mesh->normalFaces[f]) {
                    int32_t** normalList = target->GetFaceList(static_cast<int>(tf), kOxArrNormalFaces);
                    if (normalList && *normalList)
                        for (int k = 0; k < length; ++k)
                            (*normalList)[k] = mesh->normalFaces[f][k] + static_cast<int32_t>(base);
                }
            }
            for (int p = 0; p < mesh->polylineCount; ++p) {
                const int64_t tp = at.polyline + p;
                const int length = mesh->ListLength(*mesh->polylineDesc, p);
                if (target->polylineSize < 0)
                    target->SetPolylineSize(static_cast<int>(tp), length);
                int32_t** line = target->GetFaceList(static_cast<int>(tp), kOxArrPolylines);
                if (line && *line && mesh->polylines[p])
                    for (int k = 0; k < length; ++k)
                        (*line)[k] = mesh->polylines[p][k] + static_cast<int32_t>(at.vertex);
            }
        }
        // Sources are destroyed only after all are copied, and the target stays even if it is
        // listed.
        for (int i = 0; i < n; ++i) {
            auto* mesh = static_cast<ox_MESH*>(list->Get(i));
            if (mesh && mesh != target)
                mesh->Destroy();
        }
    }
    // Bit 1 optimizes the merged mesh; a second optimize with 1200 follows when it has normals.
    if (flags & 1) {
        target->Optimize(0);
        if (target->normals)
            target->Optimize(1200);
    }
    return 0;
}

// Applies one operation to each mesh of meshes_, or only to `only`: 2 flips faces, 3 optimizes,
// invalidating a committed mesh first, and 4 makes meshes double sided; other kinds change
// nothing. Meshes flagged kOxNodeNoSceneCommands are skipped, the scene is invalidated, and 1 is
// returned in every case.
int ox_SCENE::ProcessMeshes(int kind, ox_MESH* only) {
    // The wait cursor lasts for the whole loop and ends with the function.
    ox_WAITCURSOR wait;
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        if ((only && mesh != only) || (mesh->Flags() & kOxNodeNoSceneCommands))
            continue;
        switch (kind) {
        case 2: mesh->FlipFaces(); break;
        case 3:
            if (mesh->IsCommitted())
                mesh->Invalidate(0x19);
            mesh->Optimize(0);
            break;
        case 4: mesh->MakeDoubleSided(); break;
        default: break;
        }
    }
    Invalidate(14);
    return 1;
}
