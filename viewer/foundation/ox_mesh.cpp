/*
 * Keeps a mesh's geometry as a table of array descriptors found by id, and manages their storage,
 * counts and names. An array has its own count or takes a source array's count; AddArray and
 * PropagateCount resize dependents when a source's count changes. List arrays (faces, polylines,
 * corner lists) hold one pointer per element to an int32 list from the mesh's ox_LISTPOOL, whose
 * length is a shared uniform value or a size-array entry. Since the table is reallocated and
 * shifted, each change ends with RefreshLinks and RefreshCached, which reload size-array pointers
 * and the raw fields the rest of the mesh reads.
 */
#include "ox_mesh.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ox_material.h"
#include "ox_mempool.h"
#include "ox_message.h"
#include "ox_nameindex.h"
#include "ox_node.h"
#include "ox_scenelink.h"
#include "ox_text.h"

namespace {

// List arrays store one pointer per element, so AddArray requires this element size for them.
constexpr uint16_t kListElement = sizeof(int32_t*);
constexpr uint16_t kPointerElement = sizeof(uintptr_t);
constexpr int kTextInvalidFloat = 13;
constexpr size_t kNameChars = kOxPathChars;
constexpr size_t kDisplayChars = 100;

ox_ARRAYDESC Descriptor(uint16_t id, uint32_t flags, uint16_t elementSize, int count) {
    ox_ARRAYDESC d{};
    d.id = id;
    d.flags = flags;
    d.elementSize = elementSize;
    d.count = count;
    return d;
}

// The named text of an id with "%d" replaced by a number.
std::u16string Formatted(int textId, int number) {
    // Only the first "%d" is replaced; a text without one comes back unchanged.
    std::u16string text = OxTextOrEmpty(textId);
    size_t at = text.find(u"%d");
    if (at != std::u16string::npos)
        text.replace(at, 2, OxToWide(std::to_string(number)));
    return text;
}

// Array ids with a fixed name map to a text id; 0 tells GetArrayName to try the numbered ranges
// instead.
int FixedNameText(int id) {
    switch (id) {
    case 1: return 2504;
    case 2: return 2505;
    case 3: return 2506;
    case 6: return 2507;
    case 10: return 2508;
    case 11: return 2509;
    case 12: return 2510;
    case 13: return 2511;
    case 20: return 2500;
    case 21: return 2501;
    case 22: return 2502;
    case 23: return 2503;
    case 100: return 2512;
    case 101: return 2514;
    case 102: return 2515;
    case 105: return 2516;
    case 106: return 2517;
    case 200: return 2518;
    case 201: return 2519;
    case 202: return 2520;
    case 203: return 2521;
    case 204: return 2513;
    case 300: return 2522;
    default: return 0;
    }
}

std::u16string DisplayNameOf(ox_NAMED* object) {
    char16_t name[kDisplayChars + 1] = {};
    object->GetDisplayNameW(name, static_cast<int>(kDisplayChars + 1));
    return name;
}

}  // namespace

// ---- ox_LISTPOOL -----------------------------------------------------------------------------------

ox_LISTPOOL* ox_LISTPOOL::Create() {
    auto* lists = new (std::nothrow) ox_LISTPOOL;
    if (!lists)
        return nullptr;
    // Mode 0: the pool does not zero its blocks, which is why new lists here go through
    // AllocZeroed.
    lists->pool_ = new (std::nothrow) ox_MEMPOOL(0, ox_MEMPOOL::kEngineBlockSize);
    if (!lists->pool_) {
        // A list pool without its memory pool is not handed out.
        delete lists;
        return nullptr;
    }
    return lists;
}

int ox_LISTPOOL::Destroy() {
    // The object is gone on return; callers must drop their pointer.
    delete pool_;
    delete this;
    return 1;
}

void* ox_LISTPOOL::Alloc(size_t length) { return pool_->Alloc(length); }
void* ox_LISTPOOL::AllocZeroed(size_t length) { return pool_->AllocZeroed(length); }
// Single lists are never returned; their memory comes back only when the whole pool is freed or
// destroyed.
void ox_LISTPOOL::Free(void*, size_t) {}
int ox_LISTPOOL::FreeAll() {
    // Every list pointer handed out earlier dangles after this.
    pool_->FreeAll();
    return 1;
}

// ---- Construction and lifetime ---------------------------------------------------------------------

ox_MESH::ox_MESH(ox_SCENE* scene, ox_LISTPOOL* sharedPool) : ox_NODE(kOxNodeMesh, scene), pool(sharedPool) {
    // The shared pool is reference counted; Delete releases this reference.
    if (pool)
        pool->AddRef();
    const COLORREF wire = OxSceneViewColors(scene)[2];
    // The scene colour is a COLORREF with red in the low byte; e.g. 0x00FF8000 gives (0, 128/255,
    // 1).
    wireColour.Set((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
}

ox_MESH* ox_MESH::Create(ox_SCENE* scene, ox_LISTPOOL* sharedPool) {
    return new (std::nothrow) ox_MESH(scene, sharedPool);
}

ox_LISTPOOL* ox_MESH::Pool() {
    // Created on first use; it can still be null afterwards, so callers check before touching
    // pool.
    if (!pool)
        pool = ox_LISTPOOL::Create();
    return pool;
}

int ox_MESH::Destroy() {
    // The mesh deletes itself when it is outside a scene, has none, or the scene does not take the
    // deletion.
    if ((flags_ & kOxNodeOutsideScene) || !ownerScene_ || !OxSceneDeleteMesh(ownerScene_, this))
        Delete(1);
    return 1;
}

int ox_MESH::CanDestroy() { return 1; }

void ox_MESH::Delete(int flags) {
    // Arrays go before the pool is released; the lists inside them are not freed one by one but
    // with the pool.
    FreeArrays();
    if (pool) {
        pool->Release();
        pool = nullptr;
    }
    // Detaching through SetDeformer sends the driver its notice before the deformer is released.
    SetDeformer(nullptr);
    OxSceneMeshDeleted(ownerScene_, this);
    ox_NODE::Delete(flags);
}

void ox_MESH::FreeArrays() {
    for (int i = 0; i < arrayCount; ++i) {
        // Only the array blocks are freed here; list contents stay in the pool until it is freed.
        std::free(arrays[i].data);
        arrays[i].name.Free();
    }
    delete[] arrays;
    arrays = nullptr;
    arrayCount = 0;
    // RefreshCached now finds no arrays, so every cached pointer becomes null and every count 0.
    RefreshCached();
    ClearValid(0xFFFFFF);
}

int ox_MESH::SetDeformer(ox_OBJECT* newDeformer) {
    // AddRef before the old one is released, so setting the deformer the mesh already has does not
    // drop its last reference.
    if (newDeformer)
        newDeformer->AddRef();
    if (deformer) {
        // The driver may keep data of the deformed mesh: it hears before the deformer goes.
        OxSceneDriverNotify(ownerScene_, 14, this);
        deformer->Release();
    }
    deformer = newDeformer;
    return 1;
}

ox_OBJECT* ox_MESH::GetDeformer() { return deformer; }

// ---- The array table -------------------------------------------------------------------------------

ox_ARRAYDESC* ox_MESH::FindArray(int id) {
    // Linear search; the result points into the table and is invalid after AddArray or DeleteArray
    // replace or shift it.
    for (int i = 0; i < arrayCount; ++i)
        if (arrays[i].id == id)
            return &arrays[i];
    return nullptr;
}

int ox_MESH::ListLength(const ox_ARRAYDESC& desc, int element) const {
    int length = 0;
    if (desc.flags & kOxArraySizeArray) {
        const ox_ARRAYDESC* sizes = desc.sizeArray;
        if (sizes && sizes->data && element >= 0 && element < sizes->count)
            length = static_cast<const int32_t*>(sizes->data)[element];
    } else if (desc.commonLength) {
        length = *desc.commonLength;
    }
    // Clamped to [0, kMaxFacePoints]; e.g. a size entry of -3, an element past the size array, or
    // no length source at all gives 0.
    return std::max(0, std::min(length, kMaxFacePoints));
}

int ox_MESH::FaceLength(int face) const { return faceDesc ? ListLength(*faceDesc, face) : 0; }

// No bounds check on face; without a flags array every face reports defaultFaceFlags.
uint32_t ox_MESH::FaceFlagsOf(int face) const { return faceFlags ? faceFlags[face] : defaultFaceFlags; }

void ox_MESH::RefreshLinks() {
    for (int i = 0; i < arrayCount; ++i) {
        ox_ARRAYDESC& d = arrays[i];
        // sizeArray points into the table, so it must be looked up again whenever entries move.
        d.sizeArray = (d.flags & kOxArraySizeArray) ? FindArray(d.sizeArrayId) : nullptr;
    }
}

void ox_MESH::RefreshCached() {
    auto data = [this](int id) -> void* {
        ox_ARRAYDESC* d = FindArray(id);
        return d ? d->data : nullptr;
    };
    auto count = [this](int id) {
        ox_ARRAYDESC* d = FindArray(id);
        return d ? d->count : 0;
    };
    vertices = static_cast<ox_VECTOR*>(data(kOxArrVertices));
    vertexCount = count(kOxArrVertices);
    texCoords = static_cast<float*>(data(kOxArrTexCoords));
    texCoordCount = count(kOxArrTexCoords);
    normals = static_cast<ox_VECTOR*>(data(kOxArrNormals));
    normalCount = count(kOxArrNormals);
    colours = static_cast<ox_VECTOR*>(data(kOxArrColours));
    colourCount = count(kOxArrColours);
    faceColours = static_cast<ox_VECTOR*>(data(kOxArrFaceColours));
    faceSizes = static_cast<int32_t*>(data(kOxArrFaceSizes));
    smoothingGroups = static_cast<uint32_t*>(data(kOxArrSmoothingGroups));
    faceFlags = static_cast<uint32_t*>(data(kOxArrFaceFlags));
    faceMaterials = static_cast<uintptr_t*>(data(kOxArrFaceMaterials));
    faces = static_cast<int32_t**>(data(kOxArrFaces));
    texFaces = static_cast<int32_t**>(data(kOxArrTexFaces));
    normalFaces = static_cast<int32_t**>(data(kOxArrNormalFaces));
    colourFaces = static_cast<int32_t**>(data(kOxArrColourFaces));
    faceCount = count(kOxArrFaces);
    // faceDesc is set only when there are faces, so FaceLength and CreateCornerLists treat an
    // empty face array as none.
    faceDesc = faceCount > 0 ? FindArray(kOxArrFaces) : nullptr;
    polylineCount = count(kOxArrPolylines);
    lineColours = static_cast<ox_VECTOR*>(data(kOxArrLineColours));
    polylineSizes = static_cast<int32_t*>(data(kOxArrPolylineSizes));
    polylines = static_cast<int32_t**>(data(kOxArrPolylines));
    polylineDesc = polylineCount > 0 ? FindArray(kOxArrPolylines) : nullptr;
    lineMaterials = static_cast<uintptr_t*>(data(kOxArrLineMaterials));
    vertexAlpha = static_cast<float*>(data(kOxArrVertexAlpha));
    bumpTangents = static_cast<float*>(data(kOxArrBumpTangents));
}

// Sizes are computed in 64 bits and must fit the descriptor's int32 allocated size; a failure
// leaves the array empty (count 0) and answers 0.
int ox_MESH::ResizeArray(ox_ARRAYDESC& d, int count, int keep) {
    // Negative counts multiply as 0; e.g. 200,000,000 elements of 12 bytes need 2.4e9 bytes, above
    // INT32_MAX, so that resize fails.
    const uint64_t bytes = static_cast<uint64_t>(count < 0 ? 0 : count) * d.elementSize;
    const bool fits = count >= 0 && bytes <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    void* data = nullptr;
    if (fits && keep && d.data && count > 0) {
        // Keeps the old contents and zeroes only the bytes beyond the old allocation. If realloc
        // fails, d.data is still the old block, which the failure branch below frees.
        data = std::realloc(d.data, bytes);
        if (data && bytes > static_cast<uint64_t>(d.allocatedSize))
            std::memset(static_cast<char*>(data) + d.allocatedSize, 0, bytes - d.allocatedSize);
    } else if (fits) {
        // Without keep, or with nothing to keep, the old contents are discarded and the new block
        // comes zeroed from calloc.
        std::free(d.data);
        d.data = nullptr;
        d.allocatedSize = 0;
        if (count > 0)
            data = std::calloc(static_cast<size_t>(count), d.elementSize);
    }
    // A count of 0 never fails; a count too large, or one whose memory cannot be had, leaves the
    // array empty.
    if (!fits || (count > 0 && !data)) {
        std::free(d.data);
        d.data = nullptr;
        d.allocatedSize = 0;
        d.count = 0;
        return 0;
    }
    d.data = data;
    d.allocatedSize = static_cast<int32_t>(bytes);
    // Lists are made with their elements unless the lengths come from a size array that is
    // itself still to be sized with this one.
    const bool lists = (d.flags & kOxArrayLists) && (d.flags & kOxArrayAllocLists);
    const bool ownSized = (d.flags & kOxArrayOwnCount) && (d.flags & kOxArraySizeArray);
    d.count = count;
    if (lists && !ownSized && Pool()) {
        auto** elements = static_cast<int32_t**>(d.data);
        for (int i = 0; i < count; ++i) {
            int length = ListLength(d, i);
            // Only elements without a list get one, so lists kept through realloc stay as they
            // are. Lists of elements dropped by shrinking are not freed; they stay in the pool.
            if (!elements[i] && length > 0)
                elements[i] = static_cast<int32_t*>(pool->AllocZeroed(sizeof(int32_t) * static_cast<size_t>(length)));
        }
    }
    return 1;
}

void ox_MESH::PropagateCount(const ox_ARRAYDESC& source, int keep) {
    const uint16_t sourceId = source.id;
    const int count = source.count;
    // A list array's own size array is skipped in the loop and resized after the other dependents,
    // which therefore still see its old count; ListLength gives 0 for elements beyond it.
    const uint16_t sizeId = (source.flags & kOxArraySizeArray) ? source.sizeArrayId : 0;
    for (int i = 0; i < arrayCount; ++i) {
        ox_ARRAYDESC& d = arrays[i];
        // Only direct dependents are resized; arrays whose source is itself a dependent are not
        // reached from here.
        if (!(d.flags & kOxArrayOwnCount) && d.countSourceId == sourceId && d.id != sizeId && d.count != count)
            ResizeArray(d, count, keep);
    }
    if (ox_ARRAYDESC* sizes = sizeId ? FindArray(sizeId) : nullptr)
        if (!(sizes->flags & kOxArrayOwnCount) && sizes->countSourceId == sourceId && sizes->count != count)
            ResizeArray(*sizes, count, keep);
    RefreshCached();
}

ox_ARRAYDESC* ox_MESH::AddArray(const ox_ARRAYDESC* desc, int keep) {
    if (!desc || desc->elementSize == 0 || desc->count < 0)
        return nullptr;
    // List arrays must hold pointers, and a size array already in the table must hold int32
    // entries.
    if ((desc->flags & kOxArrayLists) && desc->elementSize != kListElement)
        return nullptr;
    if (desc->flags & kOxArraySizeArray) {
        const ox_ARRAYDESC* sizes = FindArray(desc->sizeArrayId);
        if (sizes && sizes->elementSize != sizeof(int32_t))
            return nullptr;
    }
    // A dependent's source must already be in the table, since its count is read from there.
    const ox_ARRAYDESC* source = desc->countSourceId ? FindArray(desc->countSourceId) : nullptr;
    if (desc->countSourceId && !source)
        return nullptr;

    if (ox_ARRAYDESC* existing = FindArray(desc->id)) {
        // An existing array changes only when it has its own count and that count differs;
        // otherwise the passed descriptor is ignored and the existing entry returned.
        if ((existing->flags & kOxArrayOwnCount) && existing->count != desc->count) {
            // Without keep the layout fields are replaced as well, and RefreshLinks re-resolves
            // the size array they may now name.
            if (!keep) {
                existing->flags = desc->flags;
                existing->commonLength = desc->commonLength;
                existing->sizeArrayId = desc->sizeArrayId;
                RefreshLinks();
            }
            const int ok = ResizeArray(*existing, desc->count, keep);
            // Dependents follow the new count even when this resize failed and left the array at
            // count 0.
            PropagateCount(*existing, keep);
            RefreshCached();
            if (!ok)
                return nullptr;
        }
        return FindArray(desc->id);
    }

    const int count = (desc->flags & kOxArrayOwnCount) ? desc->count : source->count;
    // The table grows by exactly one entry per new array; every pointer into the old table is
    // invalid afterwards.
    auto* table = new (std::nothrow) ox_ARRAYDESC[arrayCount + 1];
    if (!table)
        return nullptr;
    for (int i = 0; i < arrayCount; ++i)
        table[i] = arrays[i];
    delete[] arrays;
    arrays = table;
    ox_ARRAYDESC& added = arrays[arrayCount++];
    added = *desc;
    // Any storage the caller's descriptor names is ignored; the array starts empty and ResizeArray
    // allocates it.
    added.data = nullptr;
    added.allocatedSize = 0;
    added.count = 0;
    RefreshLinks();
    // A brand-new array has nothing to keep, hence 0. On failure the half-added entry is removed
    // again.
    if (!ResizeArray(added, count, 0)) {
        DeleteArray(added.id);
        return nullptr;
    }
    // A new own-count array may already be named as a source by arrays in the table; they are
    // resized to its count.
    if (added.flags & kOxArrayOwnCount)
        PropagateCount(added, keep);
    RefreshCached();
    return FindArray(desc->id);
}

int ox_MESH::DeleteArray(int id) {
    ox_ARRAYDESC* d = FindArray(id);
    if (!d)
        return 0;
    std::free(d->data);
    d->name.Free();
    const int index = static_cast<int>(d - arrays);
    // Later entries move down by one, so the table has no gaps and keeps its order.
    for (int i = index; i + 1 < arrayCount; ++i)
        arrays[i] = arrays[i + 1];
    arrays[arrayCount - 1].name.Free();
    // The allocation is not shrunk; only an empty table is freed.
    if (--arrayCount == 0) {
        delete[] arrays;
        arrays = nullptr;
    }
    RefreshLinks();
    RefreshCached();
    return 1;
}

int ox_MESH::GetArrayCount(const ox_ARRAYDESC* desc) {
    if (!desc)
        return -1;
    // -1 marks a dependent whose count source is no longer in the table; CheckArrays reports it.
    if (!(desc->flags & kOxArrayOwnCount) && desc->countSourceId && !FindArray(desc->countSourceId))
        return -1;
    return desc->count;
}

int ox_MESH::GetArrayCountById(int id) {
    ox_ARRAYDESC* d = FindArray(id);
    return d ? GetArrayCount(d) : -1;
}

int ox_MESH::GetArrayName(int id, char16_t* buffer) {
    std::u16string name;
    int result = 1;
    // Fixed names first, then numbered ranges; e.g. id 1003 lies in 1000..1099 and gets text 2524
    // with 3 in place of %d.
    if (int text = FixedNameText(id))
        name = OxTextOrEmpty(text);
    else if (id == kOxArrFaceVectors)
        name = Formatted(2526, id);
    else if (id >= 900 && id <= 999)
        name = Formatted(2523, id - 900);
    else if (id >= 1000 && id <= 1099)
        name = Formatted(2524, id - 1000);
    else if (id >= 1100 && id <= 1599)
        name = Formatted(2527, id - 1100);
    else if (id & 0x8000)
        name = Formatted(2525, id);
    else {
        // An id in no known range still gets a generic numbered name, but the call answers 0.
        name = Formatted(2526, id);
        result = 0;
    }
    if (buffer)
        OxCopyBounded(buffer, kNameChars, name);
    return result;
}

// ---- Creating arrays -------------------------------------------------------------------------------

int ox_MESH::CreateCountArray(int id, int count, int keep, uint16_t elementSize) {
    // Count arrays are flagged as floats, so CheckFloats scans them; vertices, normals and colours
    // use 12-byte elements, texture coordinates 8.
    ox_ARRAYDESC d = Descriptor(static_cast<uint16_t>(id), kOxArrayOwnCount | kOxArrayFloats, elementSize, count);
    return AddArray(&d, keep) ? 1 : 0;
}

int ox_MESH::SetVertexCount(int count, int keep) { return CreateCountArray(kOxArrVertices, count, keep, 12); }
int ox_MESH::SetNormalCount(int count, int keep) { return CreateCountArray(kOxArrNormals, count, keep, 12); }
int ox_MESH::SetColorCount(int count, int keep) { return CreateCountArray(kOxArrColours, count, keep, 12); }
int ox_MESH::SetTexVertexCount(int count, int keep) { return CreateCountArray(kOxArrTexCoords, count, keep, 8); }
int ox_MESH::SetTexVertexCountChannel(int channel, int count, int keep) {
    // Channels 0 to 99 map to consecutive ids from the base texture array; channel 0 is the base
    // array itself.
    if (channel < 0 || channel > 99)
        return 0;
    return CreateCountArray(kOxArrTexCoords + channel, count, keep, 8);
}

int ox_MESH::CreateDependentArray(int id, uint16_t source, uint16_t elementSize, uint32_t flags) {
    // The source must exist with at least one element. With keep 1 and no own count, an array that
    // already exists is returned unchanged and the call answers 1.
    if (!FindArray(source) || GetArrayCountById(source) <= 0)
        return 0;
    ox_ARRAYDESC d = Descriptor(static_cast<uint16_t>(id), flags, elementSize, 0);
    d.countSourceId = source;
    return AddArray(&d, 1) ? 1 : 0;
}

int ox_MESH::CreateFaceMaterials() { return CreateDependentArray(kOxArrFaceMaterials, kOxArrFaces, kPointerElement, 0); }
int ox_MESH::CreateSmoothingGroups() { return CreateDependentArray(kOxArrSmoothingGroups, kOxArrFaces, 4, 0); }
int ox_MESH::CreateFaceColors() { return CreateDependentArray(kOxArrFaceColours, kOxArrFaces, 12, kOxArrayFloats); }
int ox_MESH::CreatePerFaceVectors() {
    return CreateDependentArray(kOxArrFaceVectors, kOxArrFaces, 12, kOxArrayFloats);
}
int ox_MESH::CreateFaceFlags() { return CreateDependentArray(kOxArrFaceFlags, kOxArrFaces, 4, 0); }
int ox_MESH::CreateLineColors() {
    return CreateDependentArray(kOxArrLineColours, kOxArrPolylines, 12, kOxArrayFloats);
}
int ox_MESH::CreateLineMaterials() {
    return CreateDependentArray(kOxArrLineMaterials, kOxArrPolylines, kPointerElement, 0);
}
int ox_MESH::CreateVertexAlpha() {
    // Unlike the other dependents, an empty colour array is accepted; the alpha array then starts
    // with 0 elements.
    if (!FindArray(kOxArrColours))
        return 0;
    ox_ARRAYDESC d = Descriptor(kOxArrVertexAlpha, kOxArrayFloats, 4, 0);
    d.countSourceId = kOxArrColours;
    return AddArray(&d, 1) ? 1 : 0;
}

int ox_MESH::CreateCornerLists(int id, uint16_t target, int allocate, int keep) {
    // Corner lists need faces; faceDesc is null when the face count is 0.
    if (!faceDesc)
        return 0;
    ox_ARRAYDESC d = Descriptor(static_cast<uint16_t>(id), kOxArrayLists, kListElement, 0);
    d.countSourceId = kOxArrFaces;
    d.targetId = target;
    // A uniform face size is shared by pointer, so later changes to faceSize change these lengths
    // too.
    if (faceSize > 0) {
        d.commonLength = &faceSize;
    } else {
        d.flags |= kOxArraySizeArray;
        d.sizeArrayId = kOxArrFaceSizes;
    }
    if (allocate)
        d.flags |= kOxArrayAllocLists;
    return AddArray(&d, keep) ? 1 : 0;
}

int ox_MESH::CreateTexFaces(int allocate, int keep) {
    return CreateCornerLists(kOxArrTexFaces, kOxArrTexCoords, allocate, keep);
}
int ox_MESH::CreateNormalFaces(int allocate, int keep) {
    return CreateCornerLists(kOxArrNormalFaces, kOxArrNormals, allocate, keep);
}
int ox_MESH::CreateColorFaces(int allocate, int keep) {
    return CreateCornerLists(kOxArrColourFaces, kOxArrColours, allocate, keep);
}
int ox_MESH::CreateTexFacesChannel(int channel, int allocate, int keep) {
    if (channel < 0 || channel > 99)
        return 0;
    return CreateCornerLists(kOxArrTexFaces + channel, static_cast<uint16_t>(kOxArrTexCoords + channel), allocate,
                             keep);
}

// Faces and polylines share this: a uniform size above the threshold keeps every list at that
// length, else the lengths live in the size array. Lists whose length changes are made anew.
int ox_MESH::SetListCount(int id, int sizeId, int count, int size, int keep, int32_t* uniform, int threshold) {
    ox_ARRAYDESC* lists = FindArray(id);
    const int oldCount = lists ? lists->count : 0;
    // Lengths before the change, so the later pass can tell which lists need remaking.
    std::vector<int> oldLengths;
    for (int i = 0; lists && i < oldCount; ++i)
        oldLengths.push_back(ListLength(*lists, i));

    ox_ARRAYDESC d = Descriptor(static_cast<uint16_t>(id), 0, kListElement, count);
    d.targetId = kOxArrVertices;
    // Faces use threshold 2 and polylines 1: e.g. SetFaceCount(n, 3, keep) makes every face a
    // triangle, while size 2 or less keeps per-face sizes in the size array.
    if (size > threshold) {
        d.flags = kOxArrayOwnCount | kOxArrayLists | kOxArrayAllocLists;
        d.commonLength = uniform;
        *uniform = size;
    } else {
        d.flags = kOxArrayOwnCount | kOxArrayLists | kOxArraySizeArray | kOxArrayAllocLists;
        d.sizeArrayId = static_cast<uint16_t>(sizeId);
        *uniform = -1;
    }
    ox_ARRAYDESC* added = AddArray(&d, keep);
    if (!added)
        return 0;
    // AddArray leaves an existing array's layout alone when its count is unchanged or keep is set,
    // so the layout is written here as well.
    added->flags = d.flags;
    added->commonLength = d.commonLength;
    added->sizeArrayId = d.sizeArrayId;
    if (size > threshold) {
        // Faces drop their size array under a uniform size; polylines keep theirs.
        if (id == kOxArrFaces)
            DeleteArray(sizeId);
    } else if (!FindArray(sizeId)) {
        ox_ARRAYDESC sizes = Descriptor(static_cast<uint16_t>(sizeId), 0, sizeof(int32_t), 0);
        // The size array takes its count from the list array, so it is resized along with it.
        sizes.countSourceId = static_cast<uint16_t>(id);
        if (!AddArray(&sizes, 1))
            return 0;
    }
    RefreshLinks();
    // Every list array over these elements: re-make the lists whose length changed, and give
    // lists to elements that have none.
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& l = arrays[a];
        if (!(l.flags & kOxArrayLists) || (l.id != id && l.countSourceId != id))
            continue;
        // Dependent list arrays follow the new layout: the uniform length through the same
        // pointer, or the list array's size array.
        if (l.id != id && !(l.flags & kOxArraySizeArray)) {
            l.commonLength = (size > threshold) ? uniform : nullptr;
            if (size <= threshold) {
                l.flags |= kOxArraySizeArray;
                l.sizeArrayId = static_cast<uint16_t>(sizeId);
            }
        } else if (l.id != id && size > threshold) {
            l.flags &= ~kOxArraySizeArray;
            l.commonLength = uniform;
        }
    }
    RefreshLinks();
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& l = arrays[a];
        if (!(l.flags & kOxArrayLists) || (l.id != id && l.countSourceId != id) || !l.data)
            continue;
        auto** elements = static_cast<int32_t**>(l.data);
        for (int i = 0; i < l.count; ++i) {
            const int length = ListLength(l, i);
            // Elements past the old count have no old length and are never counted as changed.
            const bool changed = i < static_cast<int>(oldLengths.size()) && oldLengths[i] != length;
            // A replaced list starts zero-filled; the old one stays in the pool.
            if (changed && elements[i])
                ReplaceList(l, i, length);
            else if (!elements[i] && (l.flags & kOxArrayAllocLists) && length > 0)
                ReplaceList(l, i, length);
        }
    }
    RefreshCached();
    return 1;
}

int ox_MESH::SetFaceCount(int count, int size, int keep) {
    return SetListCount(kOxArrFaces, kOxArrFaceSizes, count, size, keep, &faceSize, 2);
}

int ox_MESH::SetPolylineCount(int count, int size, int keep) {
    return SetListCount(kOxArrPolylines, kOxArrPolylineSizes, count, size, keep, &polylineSize, 1);
}

// A new zero-filled list of length entries in place of the element's list (copying what fits).
void ox_MESH::ReplaceList(ox_ARRAYDESC& desc, int element, int length) {
    auto** elements = static_cast<int32_t**>(desc.data);
    int32_t* list = nullptr;
    if (length > 0 && Pool())
        list = static_cast<int32_t*>(pool->AllocZeroed(sizeof(int32_t) * static_cast<size_t>(length)));
    elements[element] = list;
}

int ox_MESH::SetListSize(const ox_ARRAYDESC* lists, int element, int points, int minimum) {
    // A face needs at least one point, a polyline two; kMaxFacePoints bounds both.
    if (!lists || element < 0 || element >= lists->count || points < minimum || points > kMaxFacePoints)
        return 0;
    if (!(lists->flags & kOxArraySizeArray))
        return 1;  // uniform sizes: the lists keep their length
    ox_ARRAYDESC* sizes = lists->sizeArray;
    if (!sizes || !sizes->data || element >= sizes->count)
        return 0;
    auto* entries = static_cast<int32_t*>(sizes->data);
    // An unchanged size keeps the existing lists and their contents.
    if (entries[element] == points)
        return 1;
    entries[element] = points;
    // Every list array sized by this size array gets a new list for the element, so corner lists
    // stay as long as their face.
    for (int a = 0; a < arrayCount; ++a)
        if ((arrays[a].flags & kOxArrayLists) && (arrays[a].flags & kOxArraySizeArray) &&
            arrays[a].sizeArrayId == sizes->id && arrays[a].data && element < arrays[a].count)
            ReplaceList(arrays[a], element, points);
    return 1;
}

int ox_MESH::SetFaceSize(int face, int points) { return SetListSize(FindArray(kOxArrFaces), face, points, 1); }
int ox_MESH::SetPolylineSize(int polyline, int points) {
    return SetListSize(FindArray(kOxArrPolylines), polyline, points, 2);
}

int32_t** ox_MESH::GetFaceList(int face, int arrayId) {
    ox_ARRAYDESC* d = FindArray(arrayId);
    if (!d || !(d->flags & kOxArrayLists) || !d->data || face < 0 || face >= d->count)
        return nullptr;
    auto** elements = static_cast<int32_t**>(d->data);
    // Lists are made on demand; a length of 0 still leaves the element null.
    if (!elements[face])
        ReplaceList(*d, face, ListLength(*d, face));
    // Returns the element's slot, not the list, so a list set later is seen through the same
    // address.
    return &elements[face];
}

int ox_MESH::GetMaxFaceSize() {
    if (faceCount <= 0)
        return 0;
    // A uniform face size answers directly; otherwise the largest size entry, 0 without a size
    // array.
    if (faceSize > 0)
        return faceSize;
    int largest = 0;
    for (int f = 0; faceSizes && f < faceCount; ++f)
        largest = std::max(largest, faceSizes[f]);
    return largest;
}

int ox_MESH::GetTexChannel(int channel, int32_t*** outFaces, float** outCoords) {
    // A channel with both its own faces and coordinates is used as it is.
    if (channel > 0) {
        ox_ARRAYDESC* tf = FindArray(kOxArrTexFaces + channel);
        ox_ARRAYDESC* tc = FindArray(kOxArrTexCoords + channel);
        if (tf && tc) {
            *outFaces = static_cast<int32_t**>(tf->data);
            *outCoords = static_cast<float*>(tc->data);
            return 1;
        }
    }
    ox_ARRAYDESC* tf = FindArray(kOxArrTexFaces);
    ox_ARRAYDESC* tc = FindArray(kOxArrTexCoords);
    if (!tf || !tc)
        return 0;
    *outFaces = static_cast<int32_t**>(tf->data);
    *outCoords = static_cast<float*>(tc->data);
    if (channel > 0) {
        ox_ARRAYDESC* own = FindArray(kOxArrTexCoords + channel);
        // A channel with coordinates but no faces borrows the base faces when it has at least as
        // many coordinates; e.g. 50 channel coordinates against 40 base ones gives base faces,
        // channel coordinates and 1.
        if (own && own->count >= tc->count) {
            *outCoords = static_cast<float*>(own->data);
            return 1;
        }
        // -1: the base faces and base coordinates were written for a channel that could not be
        // used.
        return -1;
    }
    return 1;
}

// ---- Checks ----------------------------------------------------------------------------------------

int ox_MESH::CheckArrays() {
    // Entries go under one top-level entry per call; the log takes children of top-level entries
    // only, so each array's lines follow its entry there.
    ox_MESSAGE* top = nullptr;
    auto report = [&](const ox_ARRAYDESC& d, bool& arrayReported, int kind, const std::u16string& line) {
        if (!top) {
            std::u16string text = u"[ " + DisplayNameOf(this) + u" ]-Mesh checking error";
            top = OxLogMessageW(kOxMessageWarning, text.c_str());
        }
        // If the log gives no handle, the repairs below still happen but nothing is reported.
        if (!top || top == OxMessageNoHandle())
            return;
        // Each array's name is logged once, before its first line.
        if (!arrayReported) {
            char16_t name[kNameChars];
            GetArrayName(d.id, name);
            OxLogMessage(top, kOxMessageWarning, name);
            arrayReported = true;
        }
        if (!line.empty())
            OxLogMessage(top, kind, line.c_str());
    };
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& d = arrays[a];
        bool reported = false;
        const int count = GetArrayCount(&d);
        if (count < 0)
            report(d, reported, kOxMessageWarning, u"'_count' - not found");
        if (!(d.flags & (kOxArrayIndices | kOxArrayLists)))
            continue;
        ox_ARRAYDESC* target = FindArray(d.targetId);
        if (!target) {
            report(d, reported, kOxMessageWarning, u"target array not found");
            continue;
        }
        const int t = target->count;
        if ((d.flags & kOxArrayIndices) && d.elementSize == sizeof(int32_t) && d.data) {
            auto* index = static_cast<int32_t*>(d.data);
            bool bad = false;
            for (int i = 0; i < d.count; ++i)
                if (index[i] < 0 || index[i] >= t) {
                    index[i] = 0;
                    bad = true;
                }
            if (bad)
                report(d, reported, kOxMessageWarning, u"");
        }
        if (!(d.flags & kOxArrayLists) || !d.data)
            continue;
        // Without its size array every length would be 0, so the lists cannot be checked.
        if ((d.flags & kOxArraySizeArray) && !d.sizeArray) {
            report(d, reported, kOxMessageWarning, u"'_subcount' - not found");
            continue;
        }
        auto** lists = static_cast<int32_t**>(d.data);
        for (int i = 0; i < d.count; ++i) {
            int32_t* list = lists[i];
            const int length = list ? ListLength(d, i) : 0;
            for (int k = 0; k < length; ++k) {
                // E.g. corner 2 of list 4 holding 120 against a 100-element target logs
                // index[4][2]=120 and becomes 0.
                if (list[k] >= 0 && list[k] < t)
                    continue;
                char line[64];
                std::snprintf(line, sizeof line, "index[%d][%d]=%d", i, k, list[k]);
                report(d, reported, kOxMessageCommentary, OxToWide(line));
                list[k] = 0;
            }
        }
    }
    // Always 1: repairs are not reported through the result.
    return 1;
}

int ox_MESH::CheckFloats() {
    int clean = 1;
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& d = arrays[a];
        if (!(d.flags & kOxArrayFloats) || !d.data)
            continue;
        auto* values = static_cast<float*>(d.data);
        // Every float of every element is checked: count × elementSize / 4 values.
        const size_t n = static_cast<size_t>(d.count) * d.elementSize / sizeof(float);
        bool bad = false;
        for (size_t i = 0; i < n; ++i)
            if (!(values[i] <= 1e38f && values[i] >= -1e38f)) {
                values[i] = 0;
                bad = true;
            }
        if (!bad)
            continue;
        clean = 0;
        char16_t name[kNameChars];
        GetArrayName(d.id, name);
        std::u16string text = std::u16string(OxTextOrEmpty(kTextInvalidFloat)) + name + u" :" + DisplayNameOf(this);
        // One fatal message per array that held bad values; the result becomes 0.
        OxLogMessageW(kOxMessageFatal, text.c_str());
    }
    return clean;
}

// ---- Copies ----------------------------------------------------------------------------------------

void ox_MESH::CopyTo(ox_MESH* target) {
    // The target's own arrays go first; its list pool is kept and receives the copied lists.
    target->FreeArrays();
    target->matrix_ = matrix_;
    target->renderOrder = renderOrder;
    target->renderMode = renderMode;
    target->smoothAngle = smoothAngle;
    target->smoothCos = smoothCos;
    // Only the own-angle bit is copied; the target keeps its other state bits.
    target->stateFlags = (target->stateFlags & ~kOxMeshStateOwnAngle) | (stateFlags & kOxMeshStateOwnAngle);
    target->ownerScene_ = ownerScene_;
    target->name_.CopyFrom(name_);
    OxNameChanged(target);
    target->flags_ = flags_;
    target->faceSize = faceSize;
    target->polylineSize = polylineSize;
    target->defaultFaceFlags = defaultFaceFlags;
    target->opacity = opacity;
    target->wireColour = wireColour;
    target->material = material;
    if (arrayCount == 0)
        return;
    target->arrays = new (std::nothrow) ox_ARRAYDESC[arrayCount];
    if (!target->arrays)
        return;
    ox_LISTPOOL* lists = target->Pool();
    for (int a = 0; a < arrayCount; ++a) {
        const ox_ARRAYDESC& from = arrays[a];
        ox_ARRAYDESC& to = target->arrays[target->arrayCount];
        to = from;
        to.data = nullptr;
        to.allocatedSize = 0;
        to.count = 0;
        // A uniform length pointer into this mesh is moved to the target's own field, so the copy
        // never reads the source's faceSize or polylineSize.
        if (from.commonLength == &faceSize)
            to.commonLength = &target->faceSize;
        else if (from.commonLength == &polylineSize)
            to.commonLength = &target->polylineSize;
        if (from.data && from.allocatedSize > 0) {
            to.data = std::malloc(static_cast<size_t>(from.allocatedSize));
            // An array that cannot be copied is left out: its slot is not counted and the next
            // array overwrites it.
            if (!to.data) {
                to.name.Free();
                continue;
            }
            std::memcpy(to.data, from.data, static_cast<size_t>(from.allocatedSize));
            to.allocatedSize = from.allocatedSize;
            to.count = from.count;
        }
        ++target->arrayCount;
        if (!(from.flags & kOxArrayLists) || !to.data)
            continue;
        auto** src = static_cast<int32_t**>(from.data);
        auto** dst = static_cast<int32_t**>(to.data);
        for (int i = 0; i < from.count; ++i) {
            const int length = src[i] ? ListLength(from, i) : 0;
            // The raw copy above duplicated the source's list pointers; each becomes a list of the
            // target's own in its pool, or null.
            dst[i] = nullptr;
            if (length > 0 && lists) {
                const size_t bytes = sizeof(int32_t) * static_cast<size_t>(length);
                dst[i] = static_cast<int32_t*>(lists->Alloc(bytes));
                if (dst[i])
                    std::memcpy(dst[i], src[i], bytes);
            }
        }
    }
    target->RefreshLinks();
    target->RefreshCached();
    // Lists are copied at their face sizes, without a contour block a triangulation appended behind
    // them; the copy appends its own when it is triangulated.
    for (int f = 0; target->faceFlags && f < target->faceCount; ++f)
        target->faceFlags[f] &= ~static_cast<uint32_t>(kOxFaceContourBlock);
}

ox_NAMED* ox_MESH::Clone(intptr_t) {
    // The copy is made by the scene; null when it cannot create one.
    ox_MESH* copy = OxSceneCreateMesh(ownerScene_);
    if (copy)
        CopyTo(copy);
    return copy;
}

// ---- Properties ------------------------------------------------------------------------------------

namespace {

// Property 302: the whole mesh takes one material and the per-face materials go; the lit colours
// follow and the render driver hears of it. Nothing for null, nor for the material the mesh
// already has alone. The subdivided display mesh, drawn in the mesh's place, takes it the same way:
// its faces carry the control faces' materials.
int SetWholeMaterial(ox_MESH* mesh, MATERIAL3D* material) {
    if (!material)
        return 1;
    // Per-face materials are removed even when the mesh's whole material is already this one.
    if (mesh->FindArray(kOxArrFaceMaterials))
        mesh->DeleteArray(kOxArrFaceMaterials);
    else if (material == mesh->material)
        return 1;
    if (mesh->subdivided)
        SetWholeMaterial(mesh->subdivided, material);
    // Each lit-colour record names its material; none may keep the old one.
    if (auto* records = static_cast<ox_LITCOLOUR*>(mesh->litColours))
        for (int v = 0; v < mesh->renderVertexCount; ++v)
            records[v].material = material;
    mesh->material = material;
    mesh->Invalidate(0x186);
    OxSceneDriverNotify(mesh->OwnerScene(), 5, mesh);
    return 1;
}

}  // namespace

int ox_MESH::SetProperty(int id, intptr_t value) {
    switch (id) {
    case 100:
        // Property 100 goes to the subdivided mesh as well, then to the node.
        if (subdivided)
            subdivided->SetProperty(id, value);
        return ox_NODE::SetProperty(id, value);
    case 103:
        if (value)
            wireColour = *reinterpret_cast<const ox_VECTOR*>(value);
        return 1;
    case 210: {
        // A null value sets opacity 0.
        const float o = value ? *reinterpret_cast<const float*>(value) : 0.0f;
        if (o != opacity)
            opacity = o;
        return 1;
    }
    case 223:
        stateFlags = value ? (stateFlags | kOxMeshStateDoubleSided) : (stateFlags & ~kOxMeshStateDoubleSided);
        ox_NODE::SetProperty(id, value);
        return 1;
    // A null value passes -1, which drops the mesh's own smoothing angle.
    case 300: SetSmoothingAngle(value ? *reinterpret_cast<const float*>(value) : -1.0f); return 1;
    // Answers the mode itself, so setting mode 0 answers 0.
    case 301: renderMode = static_cast<int32_t>(value); return renderMode;
    case 302: return SetWholeMaterial(this, reinterpret_cast<MATERIAL3D*>(value));
    case 304:
        // Levels outside 1..9 are ignored, still answering 1; the subdivision is invalidated only
        // once the mesh is committed.
        if (value != subdivisionLevels && value >= 1 && value <= 9) {
            subdivisionLevels = static_cast<int32_t>(value);
            if (IsCommitted())
                ClearValid(kOxMeshSubdivision);
        }
        return 1;
    case 305:
        // Only bit 0 of value counts, and nothing happens unless it differs from the current mode.
        if (((value & 1) != 0) != ((modeFlags & kOxMeshModeSubdivision) != 0)) {
            if (IsCommitted())
                ClearValid(kOxMeshSubdivision);
            modeFlags = (value & 1) ? (modeFlags | kOxMeshModeSubdivision) : (modeFlags & ~kOxMeshModeSubdivision);
        }
        return 1;
    default: return ox_NODE::SetProperty(id, value);
    }
}

intptr_t ox_MESH::GetProperty(int id, void* out) {
    switch (id) {
    case 103:
        if (out)
            *static_cast<ox_VECTOR*>(out) = wireColour;
        return 1;
    case 210:
        if (out)
            *static_cast<float*>(out) = opacity;
        return 1;
    case 223: return (stateFlags & kOxMeshStateDoubleSided) ? 1 : 0;
    case 300:
        if (out)
            *static_cast<float*>(out) = smoothAngle;
        // The angle is written even when the mesh has none of its own; the result says whether it
        // has.
        return (stateFlags & kOxMeshStateOwnAngle) ? 1 : 0;
    case 301: return renderMode;
    case 302:
        // With per-face materials the first face's material answers for the mesh; 0 without faces.
        if (faceMaterials && faceCount > 0)
            return static_cast<intptr_t>(faceMaterials[0]);
        return faceCount > 0 ? reinterpret_cast<intptr_t>(material) : 0;
    case 304: return subdivisionLevels;
    case 305: return (modeFlags & kOxMeshModeSubdivision) ? 1 : 0;
    default: return ox_NODE::GetProperty(id, out);
    }
}

void ox_MESH::SetSmoothingAngle(float angle) {
    // A negative angle drops the own-angle flag and leaves smoothAngle as it was.
    if (angle < 0) {
        stateFlags &= ~kOxMeshStateOwnAngle;
    } else {
        // Clamped to π; e.g. 4.0 becomes 3.1415927, whose cosine is -1.
        smoothAngle = angle > 3.141592653589793 ? 3.1415927f : angle;
        smoothCos = std::cos(smoothAngle);
        stateFlags |= kOxMeshStateOwnAngle;
    }
    // Render vertices are invalidated only once the mesh is committed.
    if (IsCommitted())
        ClearValid(kOxMeshRenderVertices);
}

// ---- Operations that later parts of the engine provide ---------------------------------------------

ox_OBJECT* ox_MESH::FindSkin() { return OxSceneFindSkin(ownerScene_, this); }
int ox_MESH::ReservedOperation() { return 0; }
