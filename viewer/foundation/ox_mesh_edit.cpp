// Edits of a mesh's data as a whole: per-corner arrays derived from the faces, flipping and
// doubling faces, optimising arrays, copying selected faces, splitting by material or by the
// subdivision flag, and two-point faces turned into polylines.
#include "ox_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ox_api.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "ox_text.h"

namespace {

// Per-face flag bits: three edge bits, the contour-block marker, the hole marker and the
// subdivision marker.
constexpr uint32_t kFaceEdge01 = 0x1;
constexpr uint32_t kFaceEdge12 = 0x2;
constexpr uint32_t kFaceEdge20 = 0x4;
constexpr uint32_t kFaceContourBlock = 0x100;
constexpr uint32_t kFaceHole = 0x200;
constexpr uint32_t kFaceSubdivision = 0x800;
constexpr uintptr_t kFirstMaterialAddress = 0x10000;  // per-face material entries below are placeholders
// Length of the display-name buffer without its terminator.
constexpr size_t kObjectNameChars = 127;

// Array 11 and every list array whose count follows it (the face's corners in another array).
bool IsFaceListArray(const ox_ARRAYDESC& d) {
    if (d.id == kOxArrFaces)
        return true;
    return (d.flags & kOxArrayLists) && !(d.flags & kOxArrayOwnCount) && d.countSourceId == kOxArrFaces;
}

// True when array d takes its count from array id.
bool FollowsArray(const ox_ARRAYDESC& d, int id) { return !(d.flags & kOxArrayOwnCount) && d.countSourceId == id; }

// Exact equality of three floats with 0 and -0 equal, as a float compare has it.
struct PointKey {
    uint32_t bits[3];
    bool operator==(const PointKey&) const = default;
};
// Equal keys give equal hashes because the hash is built from the bits alone.
struct PointKeyHash {
    size_t operator()(const PointKey& k) const {
        return (static_cast<size_t>(k.bits[0]) * 739u) ^ (static_cast<size_t>(k.bits[1]) * 467u << 7) ^
               (static_cast<size_t>(k.bits[2]) * 9765u << 13);
    }
};
// -0 compares equal to 0 and is replaced by +0, so both give the same bits.
PointKey KeyOf(const float* p) {
    PointKey k{};
    for (int i = 0; i < 3; ++i) {
        const float v = p[i] == 0.0f ? 0.0f : p[i];
        std::memcpy(&k.bits[i], &v, sizeof v);
    }
    return k;
}

// Reverses in place; with an odd length the middle entry stays, so {a,b,c} becomes {c,b,a}.
void ReverseList(int32_t* list, int n) {
    for (int k = 0; k < n / 2; ++k)
        std::swap(list[k], list[n - 1 - k]);
}

// Returns null when no scene API is available.
ox_LIST* NewApiList() {
    OX_API* api = OxSceneApi();
    return api ? api->CreateList() : nullptr;
}

}  // namespace

// ---- Per-corner arrays from the faces ----------------------------------------------------------

int ox_MESH::CornerListsFromFaces(int listId) {
    // Per-corner arrays need faces and vertices to copy from.
    if (faceCount <= 0 || vertexCount <= 0 || !faces)
        return 0;
    int made = 0;
    // Any id other than the texture or normal list builds colour lists. If the target array is
    // empty it is sized to vertexCount, so the copied vertex numbers stay in range.
    switch (listId) {
    case kOxArrTexFaces:
        made = CreateTexFaces(/*allocate=*/1, /*keep=*/0);
        if (made && texCoordCount <= 0)
            made = SetTexVertexCount(vertexCount, 1);
        break;
    case kOxArrNormalFaces:
        made = CreateNormalFaces(1, 0);
        if (made && normalCount <= 0)
            made = SetNormalCount(vertexCount, 1);
        break;
    default:
        made = CreateColorFaces(1, 0);
        if (made && colourCount <= 0)
            made = SetColorCount(vertexCount, 1);
        break;
    }
    const ox_ARRAYDESC* lists = FindArray(listId);
    if (!made || !lists || !lists->data)
        return 0;
    // Each face's vertex numbers are copied into its new list, so corner k uses the element with
    // the same number as its vertex.
    for (int f = 0; f < faceCount; ++f) {
        const int n = FaceLength(f);
        int32_t** list = GetFaceList(f, listId);
        if (list && *list && faces[f])
            std::memcpy(*list, faces[f], sizeof(int32_t) * static_cast<size_t>(n));
    }
    return 1;
}

int ox_MESH::TexFacesFromFaces() { return CornerListsFromFaces(kOxArrTexFaces); }
int ox_MESH::NormalFacesFromFaces() { return CornerListsFromFaces(kOxArrNormalFaces); }
int ox_MESH::ColorFacesFromFaces() { return CornerListsFromFaces(kOxArrColourFaces); }

// ---- Flipping and doubling ---------------------------------------------------------------------

int ox_MESH::FlipFaces() {
    // Reverses the corner order of the face list and of every list array counted by it, and drops
    // contour blocks. Returns 0 only when there are no faces.
    if (faceCount <= 0)
        return 0;
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& d = arrays[a];
        if (!IsFaceListArray(d) || !d.data)
            continue;
        auto** lists = static_cast<int32_t**>(d.data);
        // Bounded by both the array's count and faceCount.
        for (int f = 0; f < d.count && f < faceCount; ++f)
            if (lists[f])
                ReverseList(lists[f], ListLength(d, f));
    }
    // A contour block (holes appended behind the corners) no longer matches the reversed outline;
    // dropping the flag makes the next triangulation append a fresh one.
    for (int f = 0; faceFlags && f < faceCount; ++f)
        faceFlags[f] &= ~kFaceContourBlock;
    // Cached drawing data is invalidated only for a committed mesh.
    if (IsCommitted())
        Invalidate(0x19);
    return 1;
}

// Appends one reversed twin for each face that is not a hole; every array counted by faces is
// extended and filled for the twins.
int ox_MESH::MakeDoubleSided() {
    if (faceCount <= 0)
        return 0;
    std::vector<int> sources;
    for (int f = 0; f < faceCount; ++f)
        if (!(FaceFlagsOf(f) & kFaceHole))
            sources.push_back(f);
    if (sources.empty())
        return 0;
    const int first = faceCount;
    // keep=1 preserves the existing faces while the arrays grow.
    if (!SetFaceCount(first + static_cast<int>(sources.size()), faceSize, /*keep=*/1))
        return 0;
    for (size_t t = 0; t < sources.size(); ++t) {
        const int from = sources[t];
        const int twin = first + static_cast<int>(t);
        // With per-face sizes, the twin takes its source face's corner count before lists are
        // filled.
        if (faceSize <= 0)
            SetFaceSize(twin, FaceLength(from));
        for (int a = 0; a < arrayCount; ++a) {
            ox_ARRAYDESC& d = arrays[a];
            // The face-size array is skipped because SetFaceSize has already written the twin's
            // entry.
            if (!d.data || (d.id != kOxArrFaces && !FollowsArray(d, kOxArrFaces)) || d.id == kOxArrFaceSizes)
                continue;
            // List arrays get the source list reversed, so {4,7,9} becomes {9,7,4}.
            if (d.flags & kOxArrayLists) {
                auto** lists = static_cast<int32_t**>(d.data);
                if (!lists[from])
                    continue;
                int32_t** to = GetFaceList(twin, d.id);
                if (!to || !*to)
                    continue;
                const int n = ListLength(d, from);
                for (int k = 0; k < n; ++k)
                    (*to)[k] = lists[from][n - 1 - k];
                continue;
            }
            // Plain per-face arrays copy the source element unchanged; only the face flags are
            // adjusted after.
            auto* bytes = static_cast<uint8_t*>(d.data);
            std::memcpy(bytes + static_cast<size_t>(twin) * d.elementSize,
                        bytes + static_cast<size_t>(from) * d.elementSize, d.elementSize);
            if (d.id != kOxArrFaceFlags)
                continue;
            // The reversed triangle has its edges 0-1 and 1-2 exchanged; edge 2-0 stays.
            auto* flags = static_cast<uint32_t*>(d.data);
            const uint32_t source = flags[from];
            uint32_t twinFlags = source & ~(kFaceEdge01 | kFaceEdge12 | kFaceEdge20 | kFaceContourBlock);
            // For example, source flags 0x1 | 0x200 give twin flags 0x2 | 0x200; the contour block
            // is never copied.
            if (source & kFaceEdge01)
                twinFlags |= kFaceEdge12;
            if (source & kFaceEdge12)
                twinFlags |= kFaceEdge01;
            if (source & kFaceEdge20)
                twinFlags |= kFaceEdge20;
            flags[twin] = twinFlags;
        }
    }
    if (IsCommitted())
        Invalidate(0x19);
    return 0;
}

// ---- Optimising arrays -------------------------------------------------------------------------

int ox_MESH::KeepElements(int id, const std::vector<int>& kept) {
    // Compacts array id and every array counted by it so that element i becomes old element
    // kept[i], then resizes to kept.size(). kept must rise, as all callers here supply it, so no
    // move overwrites a source still needed.
    ox_ARRAYDESC* own = FindArray(id);
    if (!own)
        return 0;
    const int count = static_cast<int>(kept.size());
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& d = arrays[a];
        if ((d.id != id && !FollowsArray(d, id)) || !d.data)
            continue;
        auto* bytes = static_cast<uint8_t*>(d.data);
        for (int i = 0; i < count; ++i)
            if (kept[i] != i && kept[i] < d.count)
                std::memmove(bytes + static_cast<size_t>(i) * d.elementSize,
                             bytes + static_cast<size_t>(kept[i]) * d.elementSize, d.elementSize);
    }
    if (own->count == count)
        return 1;
    // A copy of the descriptor with the new count goes to AddArray with keep=1. A count of 0
    // returns 1 even if AddArray fails.
    ox_ARRAYDESC resized = *own;
    resized.count = count;
    return AddArray(&resized, /*keep=*/1) || count == 0 ? 1 : 0;
}

namespace {

// Calls act(entry, element, listed) for every index into array id: the entries of the list arrays
// over it (listed, element = the list's number) and of its plain int32 index arrays.
template <typename Act>
void ForEachIndexInto(ox_MESH& mesh, int id, Act&& act) {
    for (int a = 0; a < mesh.arrayCount; ++a) {
        ox_ARRAYDESC& d = mesh.arrays[a];
        if (d.targetId != id || !d.data)
            continue;
        // For list arrays every entry is visited, with element set to the list's number.
        if (d.flags & kOxArrayLists) {
            auto** lists = static_cast<int32_t**>(d.data);
            for (int e = 0; e < d.count; ++e)
                for (int k = 0, n = lists[e] ? mesh.ListLength(d, e) : 0; k < n; ++k)
                    act(lists[e][k], e, true);
        } else if ((d.flags & kOxArrayIndices) && d.elementSize == sizeof(int32_t)) {
            auto* index = static_cast<int32_t*>(d.data);
            for (int e = 0; e < d.count; ++e)
                act(index[e], e, false);
        }
    }
}

}  // namespace

// Marks every element of id that something refers to, numbers the marked ones in order, rewrites
// the references and compacts the arrays. For example, 4 elements with references to 0 and 2 keep
// {0,2}, and references to 2 become 1.
int ox_MESH::RemoveUnused(int id) {
    ox_ARRAYDESC* target = FindArray(id);
    const int c = target ? target->count : 0;
    if (c <= 0)
        return 0;
    // -1 marks an unreferenced element; 0 marks a referenced one until it is numbered.
    std::vector<int> renumber(static_cast<size_t>(c), -1);
    auto visit = [&](int32_t& entry) {
        // A reference out of range is first set to 0, so element 0 is kept.
        if (entry < 0 || entry >= c)
            entry = 0;
        renumber[static_cast<size_t>(entry)] = 0;
    };
    ForEachIndexInto(*this, id, [&](int32_t& entry, int, bool) { visit(entry); });
    std::vector<int> kept;
    for (int i = 0; i < c; ++i)
        if (renumber[static_cast<size_t>(i)] == 0) {
            renumber[static_cast<size_t>(i)] = static_cast<int>(kept.size());
            kept.push_back(i);
        }
    // Nothing changes when every element is referenced.
    if (static_cast<int>(kept.size()) == c)
        return 0;
    ForEachIndexInto(*this, id, [&](int32_t& entry, int, bool) { entry = renumber[static_cast<size_t>(entry)]; });
    KeepElements(id, kept);
    return 0;
}

// Only arrays of three-float elements are merged; other element sizes return 1 unchanged. The
// first of equal points is kept. For example, points A, B, A give kept {0,1} and renumber {0,1,0}.
int ox_MESH::MergeEqualPoints(int id) {
    ox_ARRAYDESC* target = FindArray(id);
    if (!target || target->elementSize != 3 * sizeof(float))
        return 1;
    const int c = target->count;
    if (c <= 0 || !target->data)
        return 0;
    const auto* points = static_cast<const float*>(target->data);
    std::unordered_map<PointKey, int, PointKeyHash> seen;
    seen.reserve(static_cast<size_t>(c));
    std::vector<int> renumber(static_cast<size_t>(c));
    std::vector<int> kept;
    for (int i = 0; i < c; ++i) {
        auto [at, added] = seen.emplace(KeyOf(points + 3 * static_cast<size_t>(i)), static_cast<int>(kept.size()));
        if (added)
            kept.push_back(i);
        renumber[static_cast<size_t>(i)] = at->second;
    }
    // References are rewritten and bad entries reported only when duplicates were found.
    if (static_cast<int>(kept.size()) < c) {
        char16_t name[kObjectNameChars + 1] = {};
        GetDisplayNameW(name, static_cast<int>(kObjectNameChars + 1));
        // Plain index arrays name the same points and are renumbered with the lists; only a list's
        // bad entry is reported.
        ForEachIndexInto(*this, id, [&](int32_t& entry, int element, bool listed) {
            if (entry < 0 || entry >= c) {
                if (listed) {
                    char text[64];
                    std::snprintf(text, sizeof text, ", face %d", element);
                    std::u16string line = u"Invalid point index in object " + std::u16string(name) + OxToWide(text);
                    OxLogMessageW(kOxMessageFatal, line.c_str());
                }
                // A bad entry is set to 0 before renumbering, so it points at the first kept
                // point.
                entry = 0;
            }
            entry = renumber[static_cast<size_t>(entry)];
        });
        KeepElements(id, kept);
    }
    // The skin is rebound after any vertex merge attempt, even when no points were equal.
    if (id == kOxArrVertices)
        VerticesChangedForSkin();
    return 1;
}

// When every face has the same corner count of at least 1, that count becomes faceSize and the
// size array is deleted. For example, sizes {3,3,3} give faceSize 3. Returns 0 if the sizes
// differ.
int ox_MESH::CollapseFaceSizes() {
    ox_ARRAYDESC* sizes = FindArray(kOxArrFaceSizes);
    if (!sizes || !faceSizes || faceCount <= 0)
        return 0;
    const int size = faceSizes[0];
    for (int f = 1; f < faceCount; ++f)
        if (faceSizes[f] != size)
            return 0;
    if (size < 1)
        return 0;
    faceSize = size;
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& d = arrays[a];
        if (!(d.flags & kOxArraySizeArray) || d.sizeArrayId != kOxArrFaceSizes)
            continue;
        d.flags &= ~kOxArraySizeArray;
        d.sizeArrayId = 0;
        d.sizeArray = nullptr;
        // commonLength points at the mesh's own faceSize, so those arrays follow any later change
        // to it.
        d.commonLength = &faceSize;
    }
    DeleteArray(kOxArrFaceSizes);
    return 1;
}

// Unknown kinds return 0. Kinds 2 and 3 succeed only when every face shares one material or one
// flag set.
int ox_MESH::Optimize(int kind) {
    switch (kind) {
    case 0: return MergeEqualPoints(kOxArrVertices);
    case 1: return RemoveUnused(kOxArrVertices);
    case 2: {
        if (!FindArray(kOxArrFaceMaterials))
            return 0;
        for (int f = 1; f < faceCount; ++f)
            if (faceMaterials[f] != faceMaterials[0])
                return 0;
        if (faceCount > 0)
            material = faceMaterials[0] >= kFirstMaterialAddress ? reinterpret_cast<MATERIAL3D*>(faceMaterials[0])
                                                                 : nullptr;
        DeleteArray(kOxArrFaceMaterials);
        return 1;
    }
    case 3: {
        if (!FindArray(kOxArrFaceFlags))
            return 0;
        for (int f = 1; f < faceCount; ++f)
            if (faceFlags[f] != faceFlags[0])
                return 0;
        if (faceCount > 0)
            defaultFaceFlags = faceFlags[0];
        DeleteArray(kOxArrFaceFlags);
        return 1;
    }
    case 1100: return RemoveUnused(kOxArrTexCoords);
    case 1200: return MergeEqualPoints(kOxArrNormals);
    case 1201: return RemoveUnused(kOxArrNormals);
    case 1202: return MergeEqualPoints(kOxArrColours);
    case 1203: return RemoveUnused(kOxArrColours);
    case 1204: return CollapseFaceSizes();
    default: return 0;
    }
}

// ---- Copying selected faces ----------------------------------------------------------------------

int ox_MESH::CopySelected(ox_MESH* target, const uint8_t* faceMask, const uint8_t* polylineMask) {
    // Copies the whole mesh into target, then keeps only the faces and polylines whose mask byte
    // is nonzero. A null face mask keeps no faces.
    const int sourcePolylines = polylineCount;
    const int sourceFaces = faceCount;
    CopyTo(target);
    std::vector<int> kept;
    for (int f = 0; f < sourceFaces; ++f)
        if (faceMask && faceMask[f])
            kept.push_back(f);
    target->KeepElements(kOxArrFaces, kept);
    // The face count is cut to the kept faces after their data has been compacted.
    target->SetFaceCount(static_cast<int>(kept.size()), target->faceSize, /*keep=*/1);
    if (sourcePolylines > 0) {
        std::vector<int> lines;
        for (int p = 0; polylineMask && p < sourcePolylines; ++p)
            if (polylineMask[p])
                lines.push_back(p);
        if (!lines.empty()) {
            target->KeepElements(kOxArrPolylines, lines);
            target->SetPolylineCount(static_cast<int>(lines.size()), target->polylineSize, 1);
        } else {
            // When no polylines are selected, the target's polylines are dropped with line size 2.
            target->SetPolylineCount(0, 2, 1);
        }
    }
    // Unused vertices, texture coordinates, normals and colours are removed before equal normals,
    // colours and vertices are merged; kind 1000 matches no case and returns 0.
    for (int kind : {1, 1100, 1201, 1203, 1200, 1202, 1000, 0})
        target->Optimize(kind);
    return 1;
}

// Unlike FaceMaterial, there is no scene default: a placeholder entry gives null, and face is not
// range-checked.
MATERIAL3D* ox_MESH::MaterialOfFace(int face) const {
    if (!faceMaterials)
        return material;
    return faceMaterials[face] >= kFirstMaterialAddress ? reinterpret_cast<MATERIAL3D*>(faceMaterials[face]) : nullptr;
}

// Copies the faces whose material equals wanted, which may be null for placeholder faces, and
// gives the target wanted as its single material.
int ox_MESH::CopyFacesOfMaterial(ox_MESH* target, MATERIAL3D* wanted) {
    if (faceCount <= 0)
        return 0;
    std::vector<uint8_t> mask(static_cast<size_t>(faceCount));
    for (int f = 0; f < faceCount; ++f)
        mask[static_cast<size_t>(f)] = MaterialOfFace(f) == wanted;
    CopySelected(target, mask.data(), nullptr);
    target->DeleteArray(kOxArrFaceMaterials);
    target->material = wanted;
    return 1;
}

// Distinct materials in first-use order, polylines first; null can be among them. Without per-face
// materials the mesh material stands for all faces.
std::vector<MATERIAL3D*> ox_MESH::UsedMaterials() const {
    std::vector<MATERIAL3D*> used;
    if (faceCount <= 0 && polylineCount <= 0)
        return used;
    auto note = [&](MATERIAL3D* m) {
        if (std::find(used.begin(), used.end(), m) == used.end())
            used.push_back(m);
    };
    for (int p = 0; lineMaterials && p < polylineCount; ++p)
        note(lineMaterials[p] >= kFirstMaterialAddress ? reinterpret_cast<MATERIAL3D*>(lineMaterials[p]) : nullptr);
    for (int f = 0; faceMaterials && f < faceCount; ++f)
        note(MaterialOfFace(f));
    if (!faceMaterials && faceCount > 0)
        note(material);
    return used;
}

// Returns an API list of the used materials and sets each one's mark to its count of lines and
// faces. It returns null when nothing is used or no list can be made.
void* ox_MESH::GetUsedMaterials() {
    if (faceCount <= 0 && polylineCount <= 0)
        return nullptr;
    // Each material's use counter (its mark word) counts the lines and faces that use it; face and
    // line entries below the first material address are placeholders, no materials.
    auto materialAt = [](uintptr_t entry) {
        return entry >= kFirstMaterialAddress ? reinterpret_cast<MATERIAL3D*>(entry) : nullptr;
    };
    // All marks are reset in a first pass, so materials shared by lines and faces are counted once
    // from zero.
    if (material)
        material->Mark() = 0;
    for (int p = 0; lineMaterials && p < polylineCount; ++p)
        if (MATERIAL3D* m = materialAt(lineMaterials[p]))
            m->Mark() = 0;
    for (int f = 0; faceMaterials && f < faceCount; ++f)
        if (MATERIAL3D* m = materialAt(faceMaterials[f]))
            m->Mark() = 0;
    std::vector<MATERIAL3D*> used;
    auto visit = [&](MATERIAL3D* m) {
        if (!m)
            return;
        if (std::find(used.begin(), used.end(), m) == used.end())
            used.push_back(m);
        ++m->Mark();
    };
    for (int p = 0; lineMaterials && p < polylineCount; ++p)
        visit(materialAt(lineMaterials[p]));
    for (int f = 0; faceMaterials && f < faceCount; ++f)
        visit(materialAt(faceMaterials[f]));
    // Without per-face materials the mesh material counts every face.
    if (!faceMaterials && faceCount > 0 && material &&
        std::find(used.begin(), used.end(), material) == used.end()) {
        used.push_back(material);
        material->Mark() = faceCount;
    }
    if (used.empty())
        return nullptr;
    ox_LIST* list = NewApiList();
    for (MATERIAL3D* m : used)
        if (list)
            list->Add(m);
    return list;
}

// ---- Splitting -----------------------------------------------------------------------------------

int ox_MESH::SplitByMaterial() {
    ox_SCENE* scene = ownerScene_;
    // A mesh whose pool differs from the scene's list pool is not split unless it is marked as
    // outside the scene.
    const bool foreignPool = pool && (!scene || pool != scene->ListPool()) && !(flags_ & kOxNodeOutsideScene);
    if (foreignPool || faceCount <= 0 || !faceMaterials || !scene)
        return 0;
    // Placeholder entries become the scene default material in the source itself, even when the
    // split then finds fewer than two materials.
    for (int f = 0; f < faceCount; ++f)
        if (faceMaterials[f] < kFirstMaterialAddress)
            faceMaterials[f] = reinterpret_cast<uintptr_t>(scene->DefaultMaterial());
    const std::vector<MATERIAL3D*> used = UsedMaterials();
    if (used.size() < 2)
        return 0;
    for (size_t j = 0; j < used.size(); ++j) {
        MATERIAL3D* m = used[j];
        // One child mesh is made for each used material; faces and polylines using that material
        // are copied into it, and the source arrays are freed after.
        ox_MESH* part = scene->CreateMesh();
        if (!part)
            continue;
        part->SetParent(this);
        std::vector<uint8_t> faceMask(static_cast<size_t>(faceCount));
        for (int f = 0; f < faceCount; ++f)
            faceMask[static_cast<size_t>(f)] = MaterialOfFace(f) == m;
        std::vector<uint8_t> lineMask(static_cast<size_t>(polylineCount));
        for (int p = 0; p < polylineCount; ++p)
            lineMask[static_cast<size_t>(p)] = lineMaterials ? lineMaterials[p] == reinterpret_cast<uintptr_t>(m)
                                                              : material == m;
        // The parent is saved before CopySelected and set again afterwards, so the part stays
        // under this mesh.
        const ox_NODE* parent = part->Parent();
        CopySelected(part, faceMask.data(), lineMask.data());
        part->SetParent(const_cast<ox_NODE*>(parent));
        char16_t name[kOxPathChars] = {};
        if (m && m->GetNameW(name, kOxPathChars) > 0) {
            part->SetNameW(name);
        } else {
            char generated[16];
            // A material without a name gives, for example, "sub_03" for the fourth part.
            std::snprintf(generated, sizeof generated, "sub_%02d", static_cast<int>(j));
            part->SetName(generated);
        }
    }
    // The geometry now lives only in the parts.
    FreeArrays();
    if (IsCommitted())
        scene->Invalidate(2);
    return 0;
}

// Faces with at least 3 corners go to a "subD" child if flagged, or to a "Non subD" child if not;
// without face flags every face counts as flagged. Shorter faces go to neither child, and all
// polylines go to the plain child.
int ox_MESH::SplitSubdivision() {
    ox_SCENE* scene = ownerScene_;
    if (!scene)
        return 0;
    std::vector<uint8_t> plain(static_cast<size_t>(std::max(faceCount, 0)));
    std::vector<uint8_t> smooth(plain.size());
    for (int f = 0; f < faceCount; ++f) {
        if (FaceLength(f) < 3)
            continue;
        const bool flagged = !faceFlags || (faceFlags[f] & kFaceSubdivision);
        (flagged ? smooth : plain)[static_cast<size_t>(f)] = 1;
    }
    std::vector<uint8_t> lines(static_cast<size_t>(std::max(polylineCount, 0)), 1);
    struct Part {
        const char* name;
        std::vector<uint8_t>* faces;
        const uint8_t* lines;
        bool subdivided;
    } parts[] = {{"Non subD", &plain, lines.data(), false}, {"subD", &smooth, nullptr, true}};
    for (const Part& p : parts) {
        ox_MESH* child = scene->CreateMesh();
        if (!child)
            continue;
        // Unlike SplitByMaterial, the parent is set after copying.
        CopySelected(child, p.faces->data(), p.lines);
        child->SetParent(this);
        child->SetName(p.name);
        child->material = material;
        if (p.subdivided) {
            child->defaultFaceFlags |= kFaceSubdivision;
            child->modeFlags |= kOxMeshModeSubdivision;
        } else {
            child->defaultFaceFlags &= ~kFaceSubdivision;
        }
    }
    // The source keeps no geometry and no default face flags.
    FreeArrays();
    defaultFaceFlags = 0;
    return 1;
}

// Two-corner faces become polylines when the mesh has none; the faces themselves stay. Returns the
// number of polylines made.
int ox_MESH::FacesToPolylines() {
    if (polylineCount > 0 || faceCount <= 0)
        return 0;
    std::vector<int> pairs;
    for (int f = 0; f < faceCount; ++f)
        if (FaceLength(f) == 2 && faces[f])
            pairs.push_back(f);
    if (pairs.empty())
        return 0;
    if (!SetPolylineCount(static_cast<int>(pairs.size()), 2, 1) || !CreateLineMaterials())
        return 0;
    for (size_t p = 0; p < pairs.size(); ++p) {
        const int f = pairs[p];
        if (polylines[p]) {
            polylines[p][0] = faces[f][0];
            polylines[p][1] = faces[f][1];
        }
        // The raw material entry is copied, placeholders included.
        lineMaterials[p] = faceMaterials ? faceMaterials[f] : reinterpret_cast<uintptr_t>(material);
    }
    return static_cast<int>(pairs.size());
}

// Returns 0 when no face is flagged or the scene flag is set, 1 when every face is flagged and
// there are no polylines, and 2 otherwise. For example, 4 of 10 faces flagged gives 2.
int ox_MESH::GetSubdivisionCoverage() {
    if ((ownerScene_ && (ownerScene_->Flags() & 0x2000000)) || faceCount <= 0)
        return 0;
    int flagged = 0;
    for (int f = 0; f < faceCount; ++f)
        if (FaceFlagsOf(f) & kFaceSubdivision)
            ++flagged;
    if (flagged == 0)
        return 0;
    return flagged == faceCount && polylineCount <= 0 ? 1 : 2;
}

void ox_MESH::VerticesChangedForSkin() {
    if (auto* skin = static_cast<ox_SKIN*>(FindSkin()))
        skin->RebindToMesh();
}

// ---- Skin weights from the bones -------------------------------------------------------------------

namespace {

// Squared distance from p to the segment a-b (the projection clamped to the ends).
float SegmentDistance2(const ox_VECTOR& p, const ox_VECTOR& a, const ox_VECTOR& b) {
    const ox_VECTOR ab = {b.x - a.x, b.y - a.y, b.z - a.z}, ap = {p.x - a.x, p.y - a.y, p.z - a.z};
    const float length2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    float t = length2 > 0 ? (ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / length2 : 0.0f;
    // For example, a = (0,0,0), b = (2,0,0), p = (3,1,0) gives t = 1.5, clamped to 1, and a result
    // of 2.
    t = std::clamp(t, 0.0f, 1.0f);
    const ox_VECTOR d = {ap.x - t * ab.x, ap.y - t * ab.y, ap.z - t * ab.z};
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

bool TargetsMesh(ox_BONE* bone, ox_MESH* mesh) {
    for (int i = 0; i < bone->GetTargetCount(); ++i)
        if (bone->GetTarget(i) == mesh)
            return true;
    return false;
}

}  // namespace

// Weights every vertex against each deforming bone that targets this mesh, normalises the weights
// per vertex and compiles the skin. Range mode applies only when every bone has it; otherwise an
// inverse-distance falloff is used.
int ox_MESH::ComputeSkinWeights() {
    std::vector<ox_BONE*> bones;
    for (int i = 0; ownerScene_ && i < ownerScene_->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(ownerScene_->AllNodes()->Get(i));
        if (node->NodeType() != kOxNodeBone)
            continue;
        auto* bone = static_cast<ox_BONE*>(node);
        if ((bone->boneFlags & kOxBoneDeforms) && TargetsMesh(bone, this))
            bones.push_back(bone);
    }
    if (bones.empty())
        return 0;
    const bool range = std::all_of(bones.begin(), bones.end(), [](ox_BONE* b) { return b->boneFlags & kOxBoneRangeMode; });
    // The node is locked before the skin is fetched, and stays locked even if no skin is returned.
    flags_ |= kOxNodeLocked;
    auto* skin = static_cast<ox_SKIN*>(ownerScene_->GetSkin(this));
    if (!skin)
        return 0;

    struct Segment {
        ox_VECTOR start, end;
    };
    std::vector<Segment> segments(bones.size());
    for (size_t b = 0; b < bones.size(); ++b) {
        // Bone segments and vertices are both compared in world space, through their own matrices.
        bones[b]->Matrix().TransformPoint(&segments[b].start, bones[b]->start);
        bones[b]->Matrix().TransformPoint(&segments[b].end, bones[b]->end);
    }
    const size_t n = bones.size();
    std::vector<float> distance(n), weight(n);
    for (int v = 0; v < vertexCount; ++v) {
        ox_VECTOR p;
        matrix_.TransformPoint(&p, vertices[v]);
        for (size_t b = 0; b < n; ++b)
            distance[b] = SegmentDistance2(p, segments[b].start, segments[b].end);
        float sum = 0;
        if (range) {
            for (size_t b = 0; b < n; ++b) {
                const ox_BONE& bone = *bones[b];
                float w = 1.0f;
                // Full weight inside innerRadius, falling linearly to 0 at outerRadius. For
                // example, inner 1, outer 3 and distance 2 give 0.5.
                if (distance[b] > bone.outerRadius * bone.outerRadius)
                    w = 0.0f;
                else if (distance[b] > bone.innerRadius * bone.innerRadius)
                    w = 1.0f - (std::sqrt(distance[b]) - bone.innerRadius) / (bone.outerRadius - bone.innerRadius);
                weight[b] = w * bone.strength;
                if (weight[b] > 0)
                    sum += weight[b];
            }
            // The sum is at least 1, so weights are only scaled down when they total more than 1;
            // a lone bone at 0.5 keeps 0.5.
            sum = std::max(sum, 1.0f);
        } else {
            float mean = 0;
            for (size_t b = 0; b < n; ++b) {
                distance[b] = std::sqrt(distance[b]);
                mean += distance[b] / static_cast<float>(n);
            }
            for (size_t b = 0; b < n; ++b) {
                // Every bone equally far (mean 0) weighs the same; a bone past twice the mean
                // gets nothing rather than the power of a negative base.
                const float base = mean > 0 ? ((mean - distance[b]) / mean + 1.0f) / static_cast<float>(n)
                                            : 1.0f / static_cast<float>(n);
                weight[b] = std::pow(std::max(base, 0.0f), bones[b]->falloff) * bones[b]->strength;
                sum += weight[b];
            }
        }
        // A vertex with no positive, finite sum gets no influences.
        if (!(sum > 0) || !std::isfinite(sum))
            continue;
        for (size_t b = 0; b < n; ++b)
            if (weight[b] > 0)
                skin->AddInfluence(v, bones[b], weight[b] / sum);
    }
    // The skin is compiled once, after every vertex has been added.
    skin->Compile();
    return 1;
}
