/*
 * Keeps a model as a list of mesh parts, a material table and a shader table, and marks its
 * changes with stamps taken from one counter shared by every model. Parts are made on demand by
 * EnsurePart in a pool of growing blocks, whose freed rooms are chained into a free list and
 * reused. Many calls work on a current part chosen with SetCurrentPart; AddFace picks part 0 when
 * none is chosen. Face cursors step through parts and faces, and GetShader(k) lists the distinct
 * shaders of all faces in a cache that is rebuilt whenever faceStamp_ moves.
 */
#include "CvModel.h"

#include "CvCommon.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The room of a destroyed part is poisoned, so that a part used after its destruction is still
// caught.
static void PoisonRoom(void* room, size_t bytes) { ASAN_POISON_MEMORY_REGION(room, bytes); }
static void UnpoisonRoom(void* room, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(room, bytes); }
#else
// Without the address sanitizer, both helpers do nothing.
static void PoisonRoom(void*, size_t) {}
static void UnpoisonRoom(void*, size_t) {}
#endif

// One counter for every model's stamps, so a sum over models moves whenever one model changes.
static std::atomic<int32_t> gModelStamp{20};

// fetch_add returns the old value, so adding 1 gives the new one: the first call returns 21, and
// no two calls get the same stamp, even across threads.
static int32_t NewStamp() {
    return gModelStamp.fetch_add(1) + 1;
}

// This is the latest stamp handed out or bumped by a destructor, so it is at least every live
// model's changeStamp_.
int32_t CvModel::CurrentStampCounter() {
    return gModelStamp.load();
}

CvModel::CvModel() {
    // ClearParts touches faces, so changeStamp_ and faceStamp_ have already moved past cleanStamp_
    // by the time the constructor returns.
    changeStamp_ = geometryStamp_ = faceStamp_ = cleanStamp_ = NewStamp();
    ClearParts();
}

// DeleteMaterials also clears the parts, which touches the model once more before it goes.
CvModel::~CvModel() {
    DeleteMaterials();
    // A model that goes away changes every sum it was part of.
    gModelStamp.fetch_add(1);
}

// changeStamp_ moves on every call; geometryStamp_ and faceStamp_ move only for the flags given,
// and both then take the same new value.
int CvModel::Touch(int flags) {
    changeStamp_ = NewStamp();
    if (flags & kTouchGeometry)
        geometryStamp_ = changeStamp_;
    if (flags & kTouchFaces)
        faceStamp_ = changeStamp_;
    return 1;
}

// cleanStamp_ stays equal to changeStamp_ only until the next Touch.
int CvModel::MarkClean() {
    cleanStamp_ = changeStamp_;
    return 1;
}

// A null text counts as empty, so a space is still added: a note of "a" with text "b" becomes "a
// b", and an empty note becomes " b".
int CvModel::AppendNote(const char* text) {
    note_ = note_ + " " + (text ? text : "");
    return 1;
}

// The cached current part is checked first. After ClearParts the index is -1 and currentPart_ is
// null, so GetPart(-1) still returns null.
CvMesh* CvModel::GetPart(int n) const {
    if (n == currentIndex_)
        return currentPart_;
    if (n < 0 || n >= GetPartCount())
        return nullptr;
    return parts_[static_cast<size_t>(n)];
}

// The list is grown with empty entries up to n, and only entry n is filled. For example, with 2
// entries and n = 4 the list grows to 5, entries 2 and 3 stay null, and a part is made for 4.
CvMesh* CvModel::EnsurePart(int n) {
    if (n < 0)
        return nullptr;
    if (n >= GetPartCount())
        parts_.resize(static_cast<size_t>(n) + 1, nullptr);
    // The reference is taken after the resize, so it points into the grown vector.
    CvMesh*& part = parts_[static_cast<size_t>(n)];
    if (!part)
        part = partPool_.Make();
    return part;
}

static const char kOutOfMemory[] = "Futility\n";

// Blocks grow from one part to a fixed number, doubling: most models have one part or a handful, and
// a file of many small models would otherwise fault in room for parts that none of them makes.
static constexpr size_t kFirstBlockParts = 1;
static constexpr size_t kLastBlockParts = 1024;
// The size is rounded up to the strictest fundamental alignment, so every room in a block starts
// aligned: with an alignment of 16, a size of 200 becomes 208.
static constexpr size_t kPartRoom = (sizeof(CvMesh) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

// Block b holds 1 << b parts, so the blocks hold 1, 2, 4 and so on up to 1024, and every block
// from the 11th on holds 1024.
static size_t BlockParts(size_t block) { return std::min(kFirstBlockParts << std::min<size_t>(block, 10), kLastBlockParts); }

// The size of a block follows from its index alone, so BlockParts(b) gives the same size it was
// allocated with.
CvModel::PartPool::~PartPool() {
    // The blocks go back whole: unpoisoned first, as the allocator expects its memory.
    for (size_t b = 0; b < blocks_.size(); ++b)
        UnpoisonRoom(blocks_[b].get(), BlockParts(b) * kPartRoom);
}

// A destroyed room is reused first; otherwise the next room of the last block is taken, and a new,
// larger block is added once used_ reaches blockParts_.
CvMesh* CvModel::PartPool::Make() {
    void* room = free_;
    if (room) {
        // Destroy poisoned all of the room except the link, so the whole room is unpoisoned before
        // the link is read and the mesh is built there.
        UnpoisonRoom(room, kPartRoom);
        // The room's first bytes hold the next free room; memcpy reads them without treating the
        // dead storage as a pointer object.
        std::memcpy(&free_, room, sizeof free_);
    } else {
        if (used_ == blockParts_) {
            const size_t parts = BlockParts(blocks_.size());
            std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[parts * kPartRoom]);
            if (!block)
                CvFatalError(kOutOfMemory);
            blocks_.push_back(std::move(block));
            blockParts_ = parts;
            used_ = 0;
        }
        room = blocks_.back().get() + kPartRoom * used_++;
    }
    return new (room) CvMesh();
}

// The free list is last-in first-out: the room destroyed last is the one the next Make uses.
void CvModel::PartPool::Destroy(CvMesh* part) {
    if (!part)
        return;
    part->~CvMesh();
    std::memcpy(static_cast<void*>(part), &free_, sizeof free_);
    free_ = part;
    // The link stays readable for Make; the rest of the room is poisoned.
    PoisonRoom(reinterpret_cast<unsigned char*>(part) + sizeof free_, kPartRoom - sizeof free_);
}

// A negative n leaves the model with no current part, and GetPart(n) then returns null.
int CvModel::SetCurrentPart(int n) {
    currentIndex_ = -2;
    currentPart_ = EnsurePart(n);
    currentIndex_ = n;
    return 1;
}

// Setters make the part if it is missing, so they return 0 only for a negative n; otherwise they
// return the part's own result.
int CvModel::SetPartName(int n, const char* name) {
    CvMesh* part = EnsurePart(n);
    return part ? part->SetName(name) : 0;
}

int CvModel::SetPartUIName(int n, const UIString& name) {
    CvMesh* part = EnsurePart(n);
    return part ? part->SetDisplayName(name) : 0;
}

// A missing part leaves "Unknown" in out, and the call returns 1 either way.
int CvModel::GetPartUIName(int n, UIString& out) const {
    out.SetText("Unknown");
    if (const CvMesh* part = GetPart(n))
        part->GetDisplayName(out);
    return 1;
}

int CvModel::SetPartASCIIName(int n, const char* name) {
    CvMesh* part = EnsurePart(n);
    return part ? part->SetASCIIName(name) : 0;
}

int CvModel::GetPartASCIIName(int n, CvString& out) const {
    out.SetText(nullptr);
    if (const CvMesh* part = GetPart(n))
        out = part->GetASCIIName();
    return 1;
}

int CvModel::SetPartUVSetName(int n, const CvString& name) {
    CvMesh* part = EnsurePart(n);
    return part ? part->SetUVSetName(name.Text()) : 0;
}

int CvModel::GetPartUVSetName(int n, CvString& out) const {
    out.SetText(nullptr);
    if (const CvMesh* part = GetPart(n))
        out = part->GetUVSetName();
    return 1;
}

int CvModel::ClearParts() {
    // The parts' faces go back together once all are freed: the storage they shared goes whole.
    CvMesh::ReleaseBatch batch;
    // Every entry, also those after an empty one.
    for (CvMesh*& part : parts_) {
        partPool_.Destroy(part);
        part = nullptr;
    }
    parts_.clear();
    // Together with the null part, -1 keeps GetPart(-1) returning null.
    currentIndex_ = -1;
    currentPart_ = nullptr;
    // Touching faces moves faceStamp_, so GetShader(k) rebuilds its cache without the freed parts.
    Touch(kTouchFaces);
    return 1;
}

// Each material gets its place set once more just before it is deleted; after that the parts are
// cleared too, and the result is ClearParts' 1.
int CvModel::DeleteMaterials() {
    for (size_t i = 0; i < materials_.size(); ++i) {
        if (materials_[i])
            materials_[i]->SetIndex(static_cast<int>(i));
        materials_[i].reset();
    }
    materials_.clear();
    return ClearParts();
}

// The index returned is the count before the push. A null material is stored as an empty entry
// that still takes that index.
int CvModel::AddMaterial(std::unique_ptr<CvMaterial> material) {
    const int index = GetMaterialCount();
    if (material)
        material->SetIndex(index);
    materials_.push_back(std::move(material));
    return index;
}

// With create set, the table grows with empty entries, and the entry at n is made or has its index
// set to n. For example, with 3 entries and n = 5 the table grows to 6 and entries 3 and 4 stay
// empty. Without create, a missing entry gives null.
CvMaterial* CvModel::GetMaterial(int n, int create) {
    if (n < 0 || n > kMaxTableIndex)
        return nullptr;
    const size_t at = static_cast<size_t>(n);
    if (at >= materials_.size()) {
        if (!create)
            return nullptr;
        materials_.resize(at + 1);
    }
    std::unique_ptr<CvMaterial>& entry = materials_[at];
    if (!entry && create)
        entry = std::make_unique<CvMaterial>(n);
    if (entry && create)
        entry->SetIndex(n);
    return entry.get();
}

// A null material never matches, so the result is -1.
int CvModel::GetMaterialIndex(const CvMaterial* material) const {
    for (size_t i = 0; material && i < materials_.size(); ++i)
        if (materials_[i].get() == material)
            return static_cast<int>(i);
    return -1;
}

// Unlike DeleteMaterials, this leaves the parts and stamps alone.
int CvModel::EmptyMaterials() {
    materials_.clear();
    return 1;
}

// Empty entries are skipped, and the first match wins.
int CvModel::FindPart(const char* name) const {
    for (size_t i = 0; i < parts_.size(); ++i)
        if (parts_[i] && CvStrCmp(parts_[i]->GetName(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

// An existing entry is returned whatever create is; otherwise a new Shader is placed at n.
Shader* CvModel::GetShader(int n, int create) {
    if (n < 0 || n > kMaxTableIndex)
        return nullptr;
    if (n < shaders_.Count() && shaders_.Get(n))
        return shaders_.Get(n);
    if (!create)
        return nullptr;
    Shader* shader = new Shader("");
    shaders_.SetAt(shader, n);
    return shader;
}

Shader* CvModel::FindShader(const char* name, int create) {
    return CvFindShaderInList(shaders_, name, create);
}

// Only a successful change on the current part touches faces; with no current part the call
// returns 0.
int CvModel::SetFaceShader(int n, Shader* shader) {
    if (!currentPart_ || !currentPart_->SetFaceShader(n, shader))
        return 0;
    Touch(kTouchFaces);
    return 1;
}

int CvModel::GetPolygonCount() const {
    int count = 0;
    for (const CvMesh* part : parts_)
        if (part)
            count += part->GetFaceCount();
    return count;
}

int CvModel::GetCurrentPartPolygonCount() const {
    return currentPart_ ? currentPart_->GetFaceCount() : 0;
}

int CvModel::PartNeedsNormals(int n) const {
    const CvMesh* part = GetPart(n);
    if (!part)
        return 0;
    // Models of two faces or fewer never need repair, so their bad normals are not counted.
    const int faces = part->GetFaceCount();
    if (faces <= 2)
        return 0;
    return NormalsNeedRepair(faces, part->CountBadNormals());
}

// Repair is needed when more than 10 normals are bad, or when bad normals are over a tenth of the
// faces. With 50 faces and 6 bad, 50 < 60 gives 1; with 200 faces and 6 bad, the result is 0.
int CvModel::NormalsNeedRepair(int64_t faces, int64_t bad) {
    if (faces <= 2)
        return 0;
    return bad > 10 || faces < 10 * bad ? 1 : 0;
}

int CvModel::MarkCurrentPartCreases(double threshold, int absolute) {
    if (currentPart_)
        currentPart_->MarkCreases(threshold, absolute);
    return 1;
}

int CvModel::SmoothCurrentPartNormals(double threshold) {
    if (currentPart_)
        currentPart_->SmoothNormals(threshold);
    return 1;
}

int CvModel::MarkAllCreases(double threshold, int absolute) {
    // SetCurrentPart makes parts for empty entries, and the last part is left as the current one.
    for (int n = 0; n < GetPartCount(); ++n) {
        SetCurrentPart(n);
        MarkCurrentPartCreases(threshold, absolute);
    }
    return 1;
}

int CvModel::SmoothAllNormals(double threshold) {
    for (int n = 0; n < GetPartCount(); ++n) {
        SetCurrentPart(n);
        SmoothCurrentPartNormals(threshold);
    }
    return 1;
}

// Part 0 is made if needed, so a first face always has a part to go to.
int CvModel::AddFace(const CvPolygon* polygon) {
    if (!currentPart_)
        SetCurrentPart(0);
    const int result = currentPart_->AddPolygon(polygon);
    TouchAll();
    return result;
}

// The part the cursor names when it also names one of that part's faces, else null.
static const CvMesh* FaceOwner(const CvModel& model, const CvFaceCursor& cursor) {
    if (!cursor.IsValid() || cursor.part >= model.GetPartCount())
        return nullptr;
    const CvMesh* part = model.GetPart(cursor.part);
    if (!part || cursor.index < 0 || cursor.index >= part->GetFaceCount())
        return nullptr;
    return part;
}

int CvModel::GetFace(const CvFaceCursor& cursor, CvPolygon* polygon) const {
    if (!polygon)
        return 0;
    // Clearing the polygon first means a failed lookup leaves it with no corners.
    polygon->SetCornerCount(0);
    const CvMesh* part = FaceOwner(*this, cursor);
    if (!part || !part->GetPolygon(cursor.index, polygon))
        return 0;
    CvFaceCursor* neighbours = polygon->Neighbours();
    for (int k = 0; k < polygon->GetCornerCount(); ++k)
        neighbours[k].part = neighbours[k].index == -1 ? -1 : cursor.part;
    return 1;
}

int CvModel::GetFaceLite(const CvFaceCursor& cursor, CvPolygonLite* polygon) const {
    if (!polygon)
        return 0;
    polygon->SetCornerCount(0);
    const CvMesh* part = FaceOwner(*this, cursor);
    return part && part->GetPolygonLite(cursor.index, polygon) ? 1 : 0;
}

int CvModel::FirstFace(CvFaceCursor* out) const {
    if (GetPolygonCount() > 0) {
        *out = CvFaceCursor{0, 0, 1};
        return 1;
    }
    *out = CvFaceCursor{-1, -1, -1};
    return 0;
}

// Nothing about n is checked here; the call always returns 1.
int CvModel::FirstFaceInPart(int n, CvFaceCursor* out) const {
    *out = CvFaceCursor{n, 0, 1};
    return 1;
}

// Faces of part n; 0 for an empty entry.
static int PartFaceCount(const CvModel& model, int n) {
    const CvMesh* part = model.GetPart(n);
    return part ? part->GetFaceCount() : 0;
}

int CvModel::NextFace(const CvFaceCursor& cursor, CvFaceCursor* out) const {
    const CvFaceCursor from = cursor;   // out may be the cursor itself
    out->Reset();
    if (!from.IsValid() || from.part >= GetPartCount())
        return 0;
    // When the index reaches the part's face count, the cursor moves to the next part with index
    // -1. GetFace and GetFaceLite reject indices outside the part's faces, so that cursor yields
    // no face.
    if (from.index < PartFaceCount(*this, from.part))
        *out = CvFaceCursor{from.part, from.index + 1, 1};
    else
        *out = CvFaceCursor{from.part + 1, -1, 1};
    return 1;
}

int CvModel::NextFaceInPart(int n, const CvFaceCursor& cursor, CvFaceCursor* out) const {
    const CvFaceCursor from = cursor;
    out->Reset();
    if (!from.IsValid() || n >= GetPartCount())
        return 0;
    // The part counted is n, but the cursor keeps its own part. Past the end, out stays reset and
    // the call still returns 1.
    if (from.index < PartFaceCount(*this, n))
        *out = CvFaceCursor{from.part, from.index + 1, 1};
    return 1;
}

Shader* CvModel::GetShader(int k) {
    // The valid flag covers the first call, before any cache has been built.
    if (!shaderCacheValid_ || shaderCacheStamp_ != faceStamp_) {
        shaderCache_.clear();
        // Most models use a handful of shaders: those are looked for in the list itself, and a set
        // is made only once the list grows past that.
        constexpr size_t kListedOnly = 16;
        std::unordered_set<Shader*> seen;
        const auto add = [&](Shader* shader) {
            if (!shader)
                return;
            // Up to 16 entries the list itself is searched. When the 17th distinct shader is
            // pushed, the set is filled with the whole list, and from then on the set alone
            // decides.
            if (shaderCache_.size() <= kListedOnly) {
                if (std::find(shaderCache_.begin(), shaderCache_.end(), shader) != shaderCache_.end())
                    return;
                shaderCache_.push_back(shader);
                if (shaderCache_.size() > kListedOnly)
                    seen.insert(shaderCache_.begin(), shaderCache_.end());
            } else if (seen.insert(shader).second) {
                shaderCache_.push_back(shader);
            }
        };
        for (const CvMesh* part : parts_) {
            if (!part)
                continue;
            // A part that only ever had faces appended lists its shaders in face order already.
            if (const std::vector<Shader*>* inOrder = part->ShadersInFaceOrder()) {
                for (Shader* shader : *inOrder)
                    add(shader);
                continue;
            }
            // Faces come in runs of one shader: a run is looked up once, at its first face.
            Shader* last = nullptr;
            for (int f = 0; f < part->GetFaceCount(); ++f) {
                Shader* shader = part->GetFaceShader(f);
                // Only repeats that follow each other are skipped here; repeats further apart are
                // caught by add, which also drops null shaders.
                if (shader == last)
                    continue;
                last = shader;
                add(shader);
            }
        }
        shaderCacheStamp_ = faceStamp_;
        shaderCacheValid_ = true;
    }
    // k counts distinct shaders in order of first use; an index outside that range gives null.
    if (k < 0 || k >= static_cast<int>(shaderCache_.size()))
        return nullptr;
    return shaderCache_[static_cast<size_t>(k)];
}
