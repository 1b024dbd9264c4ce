// Conversion of a mesh into simpler meshes (welded or direct), its release, and the smoothing
// groups built from the render vertices.
#include "ox_mesh.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ox_api.h"
#include "ox_convert_internal.h"
#include "ox_material.h"
#include "ox_objects.h"
#include "ox_report.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_skin.h"

namespace {

// Ids of report texts passed to OxReportResourceError: the first for a request record of the wrong
// size (Convert), the second for face or vertex limits in direct mode (Direct).
constexpr int kTextWrongRequestSize = 17;  // "ox_CONVERT.size != sizeof(ox_CONVERT)"
constexpr int kTextNotRealized = 18;       // "This combination of ox_CONVERT.flags not yet realized"
// Multipliers for KeyHash. Word i of a key of w words uses factor (w - i) & 3, so a three-word key
// pairs words 0, 1, 2 with 9765, 17 and 467, and swapping two coordinates changes the hash.
constexpr uint32_t kHashFactors[4] = {739, 467, 17, 9765};
// Upper bound, exclusive, of the channel numbers that SelectChannels probes when every channel is
// requested.
constexpr int kMaxChannels = 100;
// Corner-list arrays hold one pointer per element, each pointing to that element's own index list,
// so their element size is a pointer's size.
constexpr uint16_t kListElement = sizeof(int32_t*);
// Unit +Z normal that WholeFaceNormal returns when none of the face's triangles uses the asked
// corner, for example a face without triangles.
constexpr ox_VECTOR kNoNormal = {0.0f, 0.0f, 1.0f};

// Marks of a source face.
enum : uint8_t { kMarkCut = 0x1, kMarkSkipped = 0x2, kMarkKeptHole = 0x4 };

// Keys compare these bit patterns and not float values, so 0.0 and -0.0 give different vertices,
// while two NaNs with equal bits weld together.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t bits) { return std::bit_cast<float>(bits); }

// Sums the weighted words; unsigned overflow wraps modulo 2^32, so large keys hash without
// undefined behaviour.
uint32_t KeyHash(const uint32_t* key, int words) {
    uint32_t h = 0;
    for (int i = 0; i < words; ++i)
        h += key[i] * kHashFactors[(words - i) & 3];
    return h;
}

// Spreads the key hash over the slots: its low bits alone cluster on regular grids.
size_t SlotOf(uint32_t hash, size_t mask) { return static_cast<size_t>((hash * 0x9E3779B1u) ^ (hash >> 15)) & mask; }

// The working state behind ox_CONVERT::state.
struct Conversion {
    // Created in Convert and released once in OxReleaseConversion, after the result meshes that
    // were created with it have been destroyed.
    ox_LISTPOOL* pool = nullptr;  // one reference, shared by every result mesh
    // The mesh being converted; DestroyResult never destroys it, even if it shows up among the
    // results.
    ox_NODE* source = nullptr;
};

// A null list, when there is no scene API or creation fails, is treated as a failure by every
// caller.
ox_LIST* NewResultList() {
    OX_API* api = OxSceneApi();
    return api ? api->CreateList() : nullptr;
}

// Describes an array with one 4-byte value per element of the array countSource; for example, with
// kOxArrFaces it holds one value per result face.
ox_ARRAYDESC PlainArray(uint16_t id, uint16_t countSource) {
    ox_ARRAYDESC d{};
    d.id = id;
    d.elementSize = 4;
    d.countSourceId = countSource;
    return d;
}

// One index per face corner, following the faces' sizes.
ox_ARRAYDESC CornerLists(ox_MESH& mesh, uint16_t id) {
    // With faceSize > 0 every face has the same corner count, so one shared length serves all
    // lists; otherwise each list's length is read from the face-size array.
    ox_ARRAYDESC d{};
    d.id = id;
    d.flags = kOxArrayLists | kOxArrayAllocLists;
    d.elementSize = kListElement;
    d.countSourceId = kOxArrFaces;
    if (mesh.faceSize > 0) {
        d.commonLength = &mesh.faceSize;
    } else {
        d.flags |= kOxArraySizeArray;
        d.sizeArrayId = kOxArrFaceSizes;
    }
    return d;
}

// Null when the mesh has no array with this id; callers test for that before writing, or rely on
// having created the array first.
int32_t* ArrayData(ox_MESH& mesh, int id) {
    ox_ARRAYDESC* d = mesh.FindArray(id);
    return d ? static_cast<int32_t*>(d->data) : nullptr;
}

// One selected texture channel of the source.
struct Channel {
    // Channel number, also used to find the channel's own arrays at kOxArrTexCoords + channel and
    // kOxArrTexFaces + channel.
    int channel = 0;
    // One list per source face, giving for each corner an index into coords.
    int32_t** faces = nullptr;
    // Two floats per coordinate pair; an index i reads coords[2i] and coords[2i+1].
    const float* coords = nullptr;
    // Bound that CornerUv checks corner indices against; it comes from the channel's own array,
    // else from the mesh's texCoordCount.
    int count = 0;  // coordinate pairs
};

}  // namespace

// ---- Key table ---------------------------------------------------------------------------------

int OxKeyTable::Add(const uint32_t* key, bool* added) {
    // Keeps the slot table at most half full. This guarantees the probe below reaches an empty
    // slot. On a fresh table both sizes are 0, so the first Add grows it to 64 slots.
    if (hashes_.size() * 2 >= slots_.size())
        Grow();
    // The hash is stored per id, so Reserve can rehash without reading the keys again.
    const uint32_t hash = KeyHash(key, words_);
    const size_t mask = slots_.size() - 1;
    const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(words_);
    // Linear probing with wrap-around through the power-of-two mask.
    for (size_t s = SlotOf(hash, mask);; s = (s + 1) & mask) {
        const int32_t id = slots_[s];
        // -1 marks an empty slot. The new id is the count before insertion, so ids run 0, 1, 2,
        // ... in first-seen order and index the keys in the same order.
        if (id < 0) {
            slots_[s] = Count();
            hashes_.push_back(hash);
            keys_.insert(keys_.end(), key, key + words_);
            if (added)
                *added = true;
            return slots_[s];
        }
        // The cheap hash comparison comes first; only equal hashes pay for the full byte
        // comparison of all words.
        if (hashes_[static_cast<size_t>(id)] == hash && std::memcmp(Key(id), key, bytes) == 0) {
            if (added)
                *added = false;
            return id;
        }
    }
}

// Doubles the id capacity, and asks for at least 32 ids on the first growth.
void OxKeyTable::Grow() { Reserve(std::max(32, Count() * 2)); }

// Negative counts act as 0. Slots become the smallest power of two, at least 64, with slots >= 2n
// + 2; for n = 100 that is 64, then 128, then 256 slots.
void OxKeyTable::Reserve(int count) {
    const size_t n = static_cast<size_t>(std::max(count, 0));
    keys_.reserve(n * static_cast<size_t>(words_));
    hashes_.reserve(n);
    size_t slots = 64;
    while (slots < 2 * n + 2)
        slots *= 2;
    // The slot table only ever grows. Every existing id is placed again from its stored hash,
    // because the slot positions depend on the mask.
    if (slots > slots_.size()) {
        slots_.assign(slots, -1);
        const size_t mask = slots - 1;
        for (int id = 0; id < Count(); ++id) {
            size_t s = SlotOf(hashes_[static_cast<size_t>(id)], mask);
            while (slots_[s] >= 0)
                s = (s + 1) & mask;
            slots_[s] = id;
        }
    }
}

// Emptying slots_ as well means the next Add grows the table again from scratch, and ids restart
// at 0.
void OxKeyTable::Clear() {
    keys_.clear();
    hashes_.clear();
    slots_.clear();
}

// ---- Release -----------------------------------------------------------------------------------

namespace {

// The skin is destroyed before its mesh. Null and the source mesh are left alone, so callers can
// pass any entry of the results.
void DestroyResult(ox_MESH* mesh, ox_NODE* source) {
    if (!mesh || mesh == source)
        return;
    if (ox_OBJECT* skin = mesh->FindSkin())
        skin->Destroy();
    mesh->Destroy();
}

}  // namespace

// Returns 0 when there is no request or no state, so a second call, or a call after a failed
// Convert, does nothing. Otherwise it destroys the result mesh and every listed mesh, releases the
// list and the pool, and clears every pointer in the request.
int OxReleaseConversion(ox_CONVERT* request) {
    if (!request || !request->state)
        return 0;
    auto* state = static_cast<Conversion*>(request->state);
    DestroyResult(request->resultMesh, state->source);
    request->resultMesh = nullptr;
    if (ox_LIST* list = request->resultList) {
        // Each listed mesh is destroyed before Clear, because Clear only empties the list.
        for (int i = 0; i < list->GetCount(); ++i)
            DestroyResult(static_cast<ox_MESH*>(list->Get(i)), state->source);
        list->Clear();
        list->Release();
        request->resultList = nullptr;
    }
    // The pool goes last because the result meshes were created with it.
    if (state->pool)
        state->pool->Release();
    delete state;
    request->state = nullptr;
    return 1;
}

// Both member forms forward to the same free function, so the request can be released through
// either type.
int ox_NODE::ReleaseConversion(ox_CONVERT* request) { return OxReleaseConversion(request); }
int ox_MESH::ReleaseConversion(ox_CONVERT* request) { return OxReleaseConversion(request); }

// ---- The converter -----------------------------------------------------------------------------

namespace {

// One converter serves a single Convert call. Classify must run first, because it fills marks_ and
// the per-face triangle buckets that every later step reads; SelectChannels must run before Welded
// or Direct, because those size their keys and arrays from channels_.
class Converter {
public:
    Converter(ox_MESH& source, ox_CONVERT& request, Conversion& state)
        : src_(source), r_(request), state_(state) {}

    /// Classifies the faces; the number of result faces.
    int64_t Classify();
    void SelectChannels();
    // results is the face count from Classify; it only sizes the buffers reserved in advance.
    bool Welded(int64_t results);
    bool Direct();
    bool SplitByMaterial();
    void AddSmoothingGroups();
    /// Every result vertex gets the influences of its source vertex in the source's skin.
    bool AddSkinWeights(ox_SKIN& skin);
    // Set only by NewResult when creating a mesh fails.
    [[nodiscard]] bool Failed() const { return failed_; }

private:
    struct Pending {
        // Number of corners of this result face: 3 for a triangle of a cut face, the source face
        // length otherwise.
        int corners;  // n
        int first;    // index into cornerKeys_ / cornerPositions_
        // Source face index; it supplies the face material, the smoothing group and the
        // source-face array entry.
        int face;
        int triangle;  // -1 for none
    };

    /// The result mesh or the meshes of the result list.
    [[nodiscard]] std::vector<ox_MESH*> Results() const;
    // In world space, positions are moved by the source matrix here and the result meshes get an
    // identity matrix (NewResult).
    [[nodiscard]] bool World() const { return (r_.flags & kOxConvWorldSpace) != 0; }
    [[nodiscard]] bool Cut(int face) const { return (marks_[static_cast<size_t>(face)] & kMarkCut) != 0; }
    [[nodiscard]] bool Skipped(int face) const { return (marks_[static_cast<size_t>(face)] & kMarkSkipped) != 0; }
    // The face's triangles are byFace_[firstTriangle_[f]] up to, but not including,
    // byFace_[firstTriangle_[f+1]]. With offsets {0,2,2,5}, face 1 has none and face 2 has
    // byFace_[2..4].
    [[nodiscard]] int TrianglesOf(int face, const int** first) const {
        const int begin = firstTriangle_[static_cast<size_t>(face)];
        *first = byFace_.data() + begin;
        return firstTriangle_[static_cast<size_t>(face) + 1] - begin;
    }
    [[nodiscard]] ox_VECTOR Position(int vertex) const;
    [[nodiscard]] const ox_VECTOR& CornerNormal(int triangle, int k) const;
    [[nodiscard]] const ox_VECTOR& WholeFaceNormal(int face, int position) const;
    [[nodiscard]] bool UseColours() const;
    void CornerColour(int face, int position, float out[4]) const;
    void CornerUv(const Channel& c, int face, int position, float out[2]) const;
    [[nodiscard]] int SlotOfChannel(MATERIAL3D* material, int channel) const;

    ox_MESH* NewResult();
    bool Place(ox_MESH* mesh);
    void AddFace(int face, const int32_t* positions, int n, int triangle);
    bool CloseWelded();
    bool CreateSourceArrays(ox_MESH& mesh);

    ox_MESH& src_;
    ox_CONVERT& r_;
    Conversion& state_;
    bool failed_ = false;
    // One mark byte per source face: 0 for a face kept whole, or one of kMarkCut, kMarkSkipped,
    // kMarkKeptHole.
    std::vector<uint8_t> marks_;
    // firstTriangle_ holds faceCount + 1 prefix offsets into byFace_, and byFace_ holds triangle
    // indices grouped by face, in the order the triangles appear.
    std::vector<int> firstTriangle_, byFace_;
    std::vector<Channel> channels_;

    // Welded mode: the keys and the faces of the result mesh being filled.
    OxKeyTable keys_{3};
    // Source vertex of each key, indexed by key id. It is pushed only when a key is new, so each
    // key keeps the vertex of the first corner that produced it.
    std::vector<int32_t> keySource_;
    std::vector<Pending> pending_;
    // One entry per corner of the pending faces, appended in face order; Pending::first indexes
    // both vectors.
    std::vector<int32_t> cornerKeys_, cornerPositions_;
    // Scratch buffer for one corner's key, rebuilt for every corner in AddFace.
    std::vector<uint32_t> key_;
};

// The single result mesh, if set, comes first, followed by every mesh in the result list.
std::vector<ox_MESH*> Converter::Results() const {
    std::vector<ox_MESH*> results;
    if (r_.resultMesh)
        results.push_back(r_.resultMesh);
    for (int i = 0; r_.resultList && i < r_.resultList->GetCount(); ++i)
        results.push_back(static_cast<ox_MESH*>(r_.resultList->Get(i)));
    return results;
}

// Reads the vertex array as it is at that moment, which is the skin's rest positions while Convert
// has swapped them in.
ox_VECTOR Converter::Position(int vertex) const {
    ox_VECTOR p = src_.vertices[vertex];
    if (World()) {
        ox_VECTOR moved;
        src_.Matrix().TransformPoint(&moved, p);
        return moved;
    }
    return p;
}

// Prefers the smoothed normal of the corner's render vertex and falls back to the triangle's own
// normal when there are no render vertices or the index is out of range.
const ox_VECTOR& Converter::CornerNormal(int triangle, int k) const {
    const ox_RENDERTRI& t = src_.triangles[triangle];
    if (src_.renderVertices && t.renderVertices[k] >= 0 && t.renderVertices[k] < src_.renderVertexCount)
        return *src_.renderVertices[t.renderVertices[k]].normal;
    return t.normal;
}

// The first of the face's triangles that uses this corner position decides the normal, so a corner
// shared by several triangles takes the normal from the earliest one.
const ox_VECTOR& Converter::WholeFaceNormal(int face, int position) const {
    const int* tris = nullptr;
    const int count = TrianglesOf(face, &tris);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
            if (src_.triangles[tris[i]].corners[k] == position)
                return CornerNormal(tris[i], k);
    return kNoNormal;
}

// Colours need the flag together with either per-corner colour lists plus a non-empty colour
// table, or per-face colours.
bool Converter::UseColours() const {
    return (r_.flags & kOxConvColours) && ((src_.colourFaces && src_.colours && src_.colourCount > 0) || src_.faceColours);
}

// Starts as opaque white, so a corner with a bad index or no source colour stays white. Per-corner
// colours win over face colours, and face colours leave alpha at 1.
void Converter::CornerColour(int face, int position, float out[4]) const {
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    const int32_t* list = src_.colourFaces && src_.colours ? src_.colourFaces[face] : nullptr;
    if (list) {
        const int32_t i = list[position];
        if (i < 0 || i >= src_.colourCount)
            return;
        out[0] = src_.colours[i].x;
        out[1] = src_.colours[i].y;
        out[2] = src_.colours[i].z;
        if (src_.vertexAlpha)
            out[3] = src_.vertexAlpha[i];
        return;
    }
    if (src_.faceColours) {
        out[0] = src_.faceColours[face].x;
        out[1] = src_.faceColours[face].y;
        out[2] = src_.faceColours[face].z;
    }
}

// The first material slot bound to this texture channel. Slot 0 is returned when nothing matches
// or the material is null.
int Converter::SlotOfChannel(MATERIAL3D* material, int channel) const {
    for (int s = 0; material && s < MATERIAL3D::kChannels; ++s)
        if (material->channels[s].texChannel == channel)
            return s;
    return 0;
}

// A missing face list or an out-of-range index gives (0,0). With kOxConvTexTransform, the pair is
// run through the face material's transform for the slot that uses this channel.
void Converter::CornerUv(const Channel& c, int face, int position, float out[2]) const {
    out[0] = out[1] = 0.0f;
    const int32_t* list = c.faces ? c.faces[face] : nullptr;
    if (!list)
        return;
    const int32_t i = list[position];
    if (i < 0 || i >= c.count)
        return;
    out[0] = c.coords[2 * i];
    out[1] = c.coords[2 * i + 1];
    if (r_.flags & kOxConvTexTransform) {
        MATERIAL3D* material = src_.FaceMaterial(face);
        if (material) {
            const float uv[2] = {out[0], out[1]};
            material->TransformTexCoord(uv, out, SlotOfChannel(material, c.channel));
        }
    }
}

// Buckets the triangles by face with a counting sort, then marks each face. Returns the number of
// result faces: the triangles of every cut face, plus 1 for each face kept whole or hole kept.
int64_t Converter::Classify() {
    const int faces = src_.faceCount;
    marks_.assign(static_cast<size_t>(faces), 0);
    firstTriangle_.assign(static_cast<size_t>(faces) + 1, 0);
    // Counts go to slot face + 1 so that the prefix sum below yields start offsets; triangles
    // whose face is out of range are ignored here and in the fill.
    for (int t = 0; t < src_.triangleCount; ++t)
        if (src_.triangles[t].face >= 0 && src_.triangles[t].face < faces)
            ++firstTriangle_[static_cast<size_t>(src_.triangles[t].face) + 1];
    // Prefix sum: triangle counts 2, 0, 3 for faces 0, 1, 2 become offsets {0, 2, 2, 5}.
    for (int f = 0; f < faces; ++f)
        firstTriangle_[static_cast<size_t>(f) + 1] += firstTriangle_[static_cast<size_t>(f)];
    byFace_.assign(static_cast<size_t>(firstTriangle_.back()), 0);
    {
        // Per-face write cursors, starting at each face's offset, so triangles keep their original
        // order within a face.
        std::vector<int> fill(firstTriangle_.begin(), firstTriangle_.end() - 1);
        for (int t = 0; t < src_.triangleCount; ++t)
            if (src_.triangles[t].face >= 0 && src_.triangles[t].face < faces)
                byFace_[static_cast<size_t>(fill[static_cast<size_t>(src_.triangles[t].face)]++)] = t;
    }

    const bool keepHoles = (r_.flags & kOxConvKeepHoles) != 0;
    // Faces with more corners than this are cut into triangles; largestFace = 3 makes every
    // polygon larger than a triangle arrive as triangles.
    const int largest = static_cast<int>(std::min<uint32_t>(r_.largestFace, ox_MESH::kMaxFacePoints));
    bool outerKept = false;  // the face before a hole stayed whole
    int64_t results = 0;
    for (int f = 0; f < faces; ++f) {
        uint8_t& mark = marks_[static_cast<size_t>(f)];
        const int n = src_.FaceLength(f);
        const uint32_t flags = src_.FaceFlagsOf(f);
        // Faces with fewer than 3 corners, or with no corner list, produce nothing.
        if (n < 3 || !src_.faces[f]) {
            mark = kMarkSkipped;
            continue;
        }
        // A hole survives only with kOxConvKeepHoles and only when the latest contour-block face
        // was kept whole. It then counts as one face, and its triangle count is not checked.
        if (flags & kOxFaceHole) {
            mark = keepHoles && outerKept ? kMarkKeptHole : kMarkSkipped;
            if (mark == kMarkKeptHole)
                ++results;
            continue;
        }
        // A contour block stays whole only when holes are kept and it fits within largest;
        // otherwise it is cut. Without kOxConvKeepHoles even a 4-corner block is cut, and its
        // holes are skipped.
        if (flags & kOxFaceContourBlock) {
            outerKept = keepHoles && n <= largest;
            if (!outerKept)
                mark = kMarkCut;
        } else if (n > largest) {
            mark = kMarkCut;
        }
        const int* tris = nullptr;
        const int count = TrianglesOf(f, &tris);
        // A face the triangulation could not cut still goes whole where the caller takes it
        // whole; only a face that must arrive as triangles is lost without them.
        if (count == 0 && (mark & kMarkCut)) {
            mark = kMarkSkipped;
            continue;
        }
        // Only faces with exactly one triangle are tested, by comparing vertex indices: two
        // corners on the same vertex skip the face. Equal positions on different vertices do not
        // count.
        if ((r_.flags & kOxConvDropDegenerate) && count == 1) {
            const int32_t* list = src_.faces[f];
            const int32_t* c = src_.triangles[tris[0]].corners;
            const int32_t a = list[c[0]], b = list[c[1]], d = list[c[2]];
            if (a == b || b == d || a == d) {
                mark = kMarkSkipped;
                continue;
            }
        }
        // A cut face adds its triangle count and a whole face adds 1; for example, a cut hexagon
        // with 4 triangles adds 4.
        results += (mark & kMarkCut) ? count : 1;
    }
    return results;
}

// Appends in ascending channel order, so channel 0, when present, is always channels_.front(); the
// welded and direct code rely on that.
void Converter::SelectChannels() {
    auto add = [this](int c) {
        Channel ch;
        ch.channel = c;
        float* coords = nullptr;
        // A channel is dropped unless the lookup succeeds and yields both per-face lists and
        // coordinates.
        if (src_.GetTexChannel(c, &ch.faces, &coords) != 1 || !ch.faces || !coords)
            return;
        ch.coords = coords;
        ox_ARRAYDESC* own = src_.FindArray(kOxArrTexCoords + c);
        // A channel with its own coordinate array takes that array's count; otherwise it shares
        // the mesh's texCoordCount.
        ch.count = own ? own->count : src_.texCoordCount;
        channels_.push_back(ch);
    };
    if (r_.flags & kOxConvAllChannels) {
        // Every channel number below kMaxChannels that has both a coordinate array and a face
        // array is taken.
        for (int c = 0; c < kMaxChannels; ++c)
            if (src_.FindArray(kOxArrTexCoords + c) && src_.FindArray(kOxArrTexFaces + c))
                add(c);
    } else if ((r_.flags & kOxConvTexCoords) && src_.texCoords && src_.texFaces) {
        add(0);
    }
}

// Sets failed_ and returns null when creation fails. The mesh belongs to the source's scene and
// uses the shared list pool, but carries kOxNodeOutsideScene.
ox_MESH* Converter::NewResult() {
    ox_MESH* mesh = ox_MESH::Create(src_.OwnerScene(), state_.pool);
    if (!mesh) {
        failed_ = true;
        return nullptr;
    }
    mesh->SetFlags(src_.Flags() | kOxNodeOutsideScene);
    ox_MATRIX m = src_.Matrix();
    // World-space positions already include the matrix, so keeping it as well would move the
    // result twice.
    if (World())
        m.SetIdentity();
    mesh->SetMatrix(&m);
    // Not through MatrixChanged: a result outside the scene must not invalidate the scene's view.
    if (!m.IsIdentity())
        mesh->stateFlags |= kOxMeshStateMoved;
    // Only the mesh-wide material is copied; face materials are filled in per face by the callers.
    mesh->material = src_.material;
    return mesh;
}

// A first result mesh is the result; a second one turns the result into a list "sub01", "sub02", ...
bool Converter::Place(ox_MESH* mesh) {
    char name[16];
    if (r_.resultList) {
        // The list's count plus one gives the name, so the third mesh becomes "sub03".
        std::snprintf(name, sizeof name, "sub%02d", r_.resultList->GetCount() + 1);
        mesh->SetName(name);
        return r_.resultList->Add(mesh) >= 0;
    }
    if (!r_.resultMesh) {
        r_.resultMesh = mesh;
        return true;
    }
    // On failure the caller destroys the new mesh; the first result stays in place.
    ox_LIST* list = NewResultList();
    if (!list)
        return false;
    r_.resultMesh->SetName("sub01");
    mesh->SetName("sub02");
    list->Add(r_.resultMesh);
    list->Add(mesh);
    r_.resultList = list;
    r_.resultMesh = nullptr;
    return true;
}

// Must run after SetFaceCount: the arrays count by faces, and CornerLists reads faceSize. Returns
// false on the first array that cannot be added.
bool Converter::CreateSourceArrays(ox_MESH& mesh) {
    if (r_.flags & kOxConvSourceFaces) {
        const ox_ARRAYDESC d = PlainArray(kOxArrSourceFaces, kOxArrFaces);
        if (!mesh.AddArray(&d, 1))
            return false;
    }
    if (r_.flags & kOxConvSourceTriangles) {
        // One value per result face: the source triangle it came from, or -1 for a whole face
        // without triangles.
        const ox_ARRAYDESC d = PlainArray(kOxArrSourceTriangles, kOxArrFaces);
        if (!mesh.AddArray(&d, 1))
            return false;
    }
    if (r_.flags & kOxConvSourceCorners) {
        const ox_ARRAYDESC d = CornerLists(mesh, kOxArrSourceCorners);
        if (!mesh.AddArray(&d, 1))
            return false;
    }
    return true;
}

// ---- Welded mode -------------------------------------------------------------------------------

void Converter::AddFace(int face, const int32_t* positions, int n, int triangle) {
    // For a cut face, positions are the triangle's corners, so k is also the triangle corner. For
    // a whole face, the corner's normal has to be looked up among the face's triangles.
    const bool cut = triangle >= 0 && Cut(face);
    const bool colours = UseColours();
    for (int k = 0; k < n; ++k) {
        const int p = positions[k];
        const int32_t v = src_.faces[face][p];
        key_.clear();
        const ox_VECTOR pos = Position(v);
        // Key layout: 3 position words, then 3 normal words, 4 colour words and 2 words per
        // channel. Welded counts the words in this order and CloseWelded reads them back the same
        // way.
        key_.insert(key_.end(), {Bits(pos.x), Bits(pos.y), Bits(pos.z)});
        if (r_.flags & kOxConvNormals) {
            const ox_VECTOR& nrm = cut ? CornerNormal(triangle, k) : WholeFaceNormal(face, p);
            key_.insert(key_.end(), {Bits(nrm.x), Bits(nrm.y), Bits(nrm.z)});
        }
        if (colours) {
            float c[4];
            CornerColour(face, p, c);
            key_.insert(key_.end(), {Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])});
        }
        for (const Channel& ch : channels_) {
            float uv[2];
            CornerUv(ch, face, p, uv);
            key_.insert(key_.end(), {Bits(uv[0]), Bits(uv[1])});
        }
        bool added = false;
        // Corners whose key words all match share one result vertex. This is the welding: any
        // difference in position, normal, colour or uv gives a separate vertex.
        const int id = keys_.Add(key_.data(), &added);
        if (added)
            keySource_.push_back(v);
        cornerKeys_.push_back(id);
        cornerPositions_.push_back(p);
    }
}

// Turns the pending faces and the collected keys into one result mesh, then empties the buffers so
// the next mesh starts its key ids from 0. With nothing pending, no mesh is made and true is
// returned.
bool Converter::CloseWelded() {
    if (pending_.empty())
        return true;
    ox_MESH* mesh = NewResult();
    if (!mesh)
        return false;
    // Once placed, the mesh belongs to the request, so later failures leave its release to
    // OxReleaseConversion.
    if (!Place(mesh)) {
        mesh->Destroy();
        return false;
    }
    const int keyCount = keys_.Count();
    const bool normals = (r_.flags & kOxConvNormals) != 0;
    const bool colours = UseColours();
    const int faceCount = static_cast<int>(pending_.size());
    // Vertices, colours, uvs and normals all have keyCount entries, one per key, so a single index
    // addresses all of them.
    bool made = mesh->SetVertexCount(keyCount, 0) == 1;
    if (made && colours)
        made = mesh->SetColorCount(keyCount, 0) && mesh->CreateVertexAlpha();
    for (const Channel& ch : channels_)
        made = made && mesh->SetTexVertexCountChannel(ch.channel, keyCount, 0);
    if (made && normals)
        made = mesh->SetNormalCount(keyCount, 0) == 1;
    if (made && (r_.flags & kOxConvSourceVertices)) {
        const ox_ARRAYDESC d = PlainArray(kOxArrSourceVertices, kOxArrVertices);
        made = mesh->AddArray(&d, 1) != nullptr;
    }
    if (!made)
        return false;

    int32_t* sourceVertices = ArrayData(*mesh, kOxArrSourceVertices);
    // Each key is unpacked with a running word offset w that follows the layout written by
    // AddFace.
    for (int id = 0; id < keyCount; ++id) {
        const uint32_t* key = keys_.Key(id);
        int w = 0;
        mesh->vertices[id] = {Float(key[0]), Float(key[1]), Float(key[2])};
        w = 3;
        if (normals) {
            mesh->normals[id] = {Float(key[w]), Float(key[w + 1]), Float(key[w + 2])};
            w += 3;
        }
        if (colours) {
            mesh->colours[id] = {Float(key[w]), Float(key[w + 1]), Float(key[w + 2])};
            mesh->vertexAlpha[id] = Float(key[w + 3]);
            w += 4;
        }
        for (const Channel& ch : channels_) {
            auto* uv = reinterpret_cast<float*>(ArrayData(*mesh, kOxArrTexCoords + ch.channel));
            uv[2 * id] = Float(key[w]);
            uv[2 * id + 1] = Float(key[w + 1]);
            w += 2;
        }
        if (sourceVertices)
            sourceVertices[id] = keySource_[static_cast<size_t>(id)];
    }

    // largestFace = 3 asks for a fixed face size of 3. Otherwise -1 is passed, and each face gets
    // its size in the loop below.
    made = mesh->SetFaceCount(faceCount, r_.largestFace == 3 ? 3 : -1, 0) == 1;
    if (made && src_.faceMaterials)
        made = mesh->CreateFaceMaterials() == 1;
    if (made && (r_.flags & kOxConvSmoothingGroups) && src_.smoothingGroups)
        made = mesh->CreateSmoothingGroups() == 1;
    made = made && CreateSourceArrays(*mesh);
    if (!made)
        return false;
    for (int i = 0; i < faceCount; ++i) {
        const Pending& f = pending_[static_cast<size_t>(i)];
        // faceSize <= 0 means faces have individual sizes, so each face must be sized before its
        // list exists.
        if (mesh->faceSize <= 0 && !mesh->SetFaceSize(i, f.corners))
            return false;
        int32_t** list = mesh->GetFaceList(i, kOxArrFaces);
        if (!list || !*list)
            return false;
        // The key ids become the face's vertex indices.
        std::copy_n(cornerKeys_.begin() + f.first, f.corners, *list);
        if (int32_t* a = ArrayData(*mesh, kOxArrSourceFaces))
            a[i] = f.face;
        if (int32_t* a = ArrayData(*mesh, kOxArrSourceTriangles))
            a[i] = f.triangle;
        if (int32_t** corners = mesh->GetFaceList(i, kOxArrSourceCorners); corners && *corners)
            std::copy_n(cornerPositions_.begin() + f.first, f.corners, *corners);
        if (mesh->faceMaterials)
            mesh->faceMaterials[i] = src_.faceMaterials[f.face];
        if (mesh->smoothingGroups)
            mesh->smoothingGroups[i] = src_.smoothingGroups[f.face];
    }
    // There is one normal per key, so the normal faces repeat the vertex faces.
    if (normals)
        mesh->NormalFacesFromFaces();
    // Drawing reads colours through colour faces only: they repeat the vertex faces here.
    if (colours)
        mesh->ColorFacesFromFaces();
    const bool hasChannel0 = !channels_.empty() && channels_.front().channel == 0;
    if (hasChannel0) {
        mesh->TexFacesFromFaces();
    } else {
        // Without channel 0 every channel gets faces of its own, equal to the vertex faces.
        for (const Channel& ch : channels_) {
            if (!mesh->CreateTexFacesChannel(ch.channel, 1, 0))
                return false;
            auto** tex = reinterpret_cast<int32_t**>(ArrayData(*mesh, kOxArrTexFaces + ch.channel));
            for (int i = 0; i < faceCount; ++i)
                if (tex[i])
                    std::copy_n(mesh->faces[i], mesh->FaceLength(i), tex[i]);
        }
    }
    // Resets the table and the buffers for the next result mesh; capacities stay reserved.
    keys_.Clear();
    keySource_.clear();
    pending_.clear();
    cornerKeys_.clear();
    cornerPositions_.clear();
    return true;
}

bool Converter::Welded(int64_t results) {
    // Must equal the key layout of AddFace; with normals, colours and two channels that is 3 + 3 +
    // 4 + 2·2 = 14 words.
    int words = 3;
    if (r_.flags & kOxConvNormals)
        words += 3;
    if (UseColours())
        words += 4;
    words += 2 * static_cast<int>(channels_.size());
    keys_ = OxKeyTable(words);
    // Room for one result mesh at once; corners are about three per face.
    int64_t faces = r_.faceLimit > 0 ? std::min<int64_t>(r_.faceLimit, results) : results;
    if (r_.vertexLimit > 0)
        faces = std::min<int64_t>(faces, r_.vertexLimit);
    pending_.reserve(static_cast<size_t>(faces));
    cornerKeys_.reserve(static_cast<size_t>(faces) * 3);
    cornerPositions_.reserve(static_cast<size_t>(faces) * 3);
    // Smooth surfaces share most corners: about one key per face; the table grows past that.
    const int64_t keyRoom = r_.vertexLimit > 0 ? std::min<int64_t>(faces, r_.vertexLimit) : faces;
    keys_.Reserve(static_cast<int>(keyRoom));
    keySource_.reserve(static_cast<size_t>(keyRoom));
    // Closes the current mesh before a face of n corners is added. This happens when the face
    // count has reached faceLimit - 1, or when n new keys could reach vertexLimit. With
    // vertexLimit 100 and n = 4 it closes at 96 keys.
    auto closeBefore = [this](int n) {
        if (pending_.empty())
            return false;
        if (r_.faceLimit > 0 && static_cast<int>(pending_.size()) >= r_.faceLimit - 1)
            return true;
        return r_.vertexLimit > 0 && keys_.Count() >= r_.vertexLimit - n;
    };
    // The pending entry is recorded before AddFace, so its first index is where this face's
    // corners will start.
    auto add = [&](int face, const int32_t* positions, int n, int triangle) {
        if (closeBefore(n) && !CloseWelded())
            return false;
        pending_.push_back({n, static_cast<int>(cornerKeys_.size()), face, triangle});
        AddFace(face, positions, n, triangle);
        return true;
    };
    std::vector<int32_t> whole;
    for (int f = 0; f < src_.faceCount; ++f) {
        if (Skipped(f))
            continue;
        const int* tris = nullptr;
        const int count = TrianglesOf(f, &tris);
        // A cut face contributes each triangle as its own three-corner face, with the triangle's
        // corner positions within the source face.
        if (Cut(f)) {
            for (int i = 0; i < count; ++i)
                if (!add(f, src_.triangles[tris[i]].corners, 3, tris[i]))
                    return false;
            continue;
        }
        const int n = src_.FaceLength(f);
        whole.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            whole[static_cast<size_t>(k)] = k;
        // A whole face keeps corner positions 0..n-1 and records its first triangle, or -1 if it
        // has none.
        if (!add(f, whole.data(), n, count > 0 ? tris[0] : -1))
            return false;
    }
    return CloseWelded();
}

// ---- Direct mode -------------------------------------------------------------------------------

bool Converter::Direct() {
    // Face and vertex limits are not supported in direct mode; the request fails after a report.
    if (r_.faceLimit > 0 || r_.vertexLimit > 0) {
        OxReportResourceError(kTextNotRealized);
        return false;
    }
    const bool colours = UseColours();
    const bool otherChannels =
        std::any_of(channels_.begin(), channels_.end(), [](const Channel& c) { return c.channel != 0; });
    // Colours and non-zero channels are built at the end from the per-face source-face and
    // source-corner arrays, so these flags are forced on. They stay set in the caller's request
    // and their arrays stay on the result.
    if (colours || otherChannels)
        r_.flags |= kOxConvSourceFaces | kOxConvSourceCorners;
    ox_MESH* mesh = NewResult();
    if (!mesh)
        return false;
    // Set before any further work, so a failure below still leaves the mesh for
    // OxReleaseConversion to destroy.
    r_.resultMesh = mesh;
    const int vertexCount = src_.vertexCount;
    // Vertices map one to one and keep their indices, so faces can reuse source vertex indices
    // unchanged.
    if (!mesh->SetVertexCount(vertexCount, 0))
        return false;
    for (int v = 0; v < vertexCount; ++v)
        mesh->vertices[v] = Position(v);

    // The same count Classify returns, recomputed from the marks.
    int resultFaces = 0;
    for (int f = 0; f < src_.faceCount; ++f) {
        const int* tris = nullptr;
        if (!Skipped(f))
            resultFaces += Cut(f) ? TrianglesOf(f, &tris) : 1;
    }
    const bool channel0 = !channels_.empty() && channels_.front().channel == 0;
    const bool normals = (r_.flags & kOxConvNormals) != 0;
    const bool transform = (r_.flags & kOxConvTexTransform) != 0;
    // normalSet gives normals that are equal bit for bit one shared index; pairs does the same for
    // transformed channel-0 coordinates.
    OxKeyTable normalSet(3), pairs(2);
    if (resultFaces > 0) {
        bool made = mesh->SetFaceCount(resultFaces, -1, 0) == 1;
        if (made && channel0)
            made = mesh->CreateTexFaces(1, 0) == 1;
        if (made && normals)
            made = mesh->CreateNormalFaces(1, 0) == 1;
        if (made && src_.faceFlags)
            made = mesh->CreateFaceFlags() == 1;
        if (made && src_.faceMaterials)
            made = mesh->CreateFaceMaterials() == 1;
        if (made && (r_.flags & kOxConvSmoothingGroups) && src_.smoothingGroups)
            made = mesh->CreateSmoothingGroups() == 1;
        made = made && CreateSourceArrays(*mesh);
        if (!made)
            return false;

        const Channel* ch0 = channel0 ? &channels_.front() : nullptr;
        int out = 0;
        // Writes result face out from the corners at the given positions of source face face and
        // advances out. It returns false if the face cannot be sized or its list is missing.
        auto emit = [&](int face, const int32_t* positions, int n, int triangle, uint32_t flags, bool cut) {
            if (!mesh->SetFaceSize(out, n))
                return false;
            int32_t** list = mesh->GetFaceList(out, kOxArrFaces);
            if (!list || !*list)
                return false;
            for (int k = 0; k < n; ++k)
                (*list)[k] = src_.faces[face][positions[k]];
            if (int32_t* a = ArrayData(*mesh, kOxArrSourceFaces))
                a[out] = face;
            if (int32_t* a = ArrayData(*mesh, kOxArrSourceTriangles))
                a[out] = triangle;
            if (int32_t** corners = mesh->GetFaceList(out, kOxArrSourceCorners); corners && *corners)
                std::copy_n(positions, n, *corners);
            if (mesh->faceFlags)
                mesh->faceFlags[out] = flags;
            if (mesh->faceMaterials)
                mesh->faceMaterials[out] = src_.faceMaterials[face];
            if (mesh->smoothingGroups)
                mesh->smoothingGroups[out] = src_.smoothingGroups[face];
            if (ch0) {
                int32_t** tex = mesh->GetFaceList(out, kOxArrTexFaces);
                const int32_t* from = ch0->faces[face];
                for (int k = 0; tex && *tex && k < n; ++k) {
                    // Without a transform, the source's own channel-0 indices are kept, and the
                    // whole source coordinate array is copied below.
                    if (!transform) {
                        (*tex)[k] = from ? from[positions[k]] : 0;
                        continue;
                    }
                    float uv[2];
                    CornerUv(*ch0, face, positions[k], uv);
                    const uint32_t key[2] = {Bits(uv[0]), Bits(uv[1])};
                    (*tex)[k] = pairs.Add(key);
                }
            }
            if (normals) {
                int32_t** nf = mesh->GetFaceList(out, kOxArrNormalFaces);
                for (int k = 0; nf && *nf && k < n; ++k) {
                    const ox_VECTOR& nrm = cut ? CornerNormal(triangle, k) : WholeFaceNormal(face, positions[k]);
                    const uint32_t key[3] = {Bits(nrm.x), Bits(nrm.y), Bits(nrm.z)};
                    (*nf)[k] = normalSet.Add(key);
                }
            }
            ++out;
            return true;
        };
        std::vector<int32_t> whole;
        for (int f = 0; f < src_.faceCount; ++f) {
            if (Skipped(f))
                continue;
            const int* tris = nullptr;
            const int count = TrianglesOf(f, &tris);
            // The contour-block flag is cleared on every result face.
            const uint32_t flags = src_.FaceFlagsOf(f) & ~static_cast<uint32_t>(kOxFaceContourBlock);
            if (Cut(f)) {
                for (int i = 0; i < count; ++i) {
                    const ox_RENDERTRI& t = src_.triangles[tris[i]];
                    // For a triangle, the low three bits of the face flags are replaced by the
                    // triangle's edge flags.
                    if (!emit(f, t.corners, 3, tris[i], (flags & ~7u) | t.edgeFlags, true))
                        return false;
                }
                continue;
            }
            const int n = src_.FaceLength(f);
            whole.resize(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k)
                whole[static_cast<size_t>(k)] = k;
            if (!emit(f, whole.data(), n, count > 0 ? tris[0] : -1, flags, false))
                return false;
        }

        // Transformed pairs become the coordinate table in id order; untransformed, the source
        // table is copied with its full count.
        if (ch0 && transform) {
            if (!mesh->SetTexVertexCount(pairs.Count(), 0))
                return false;
            for (int i = 0; i < pairs.Count(); ++i) {
                mesh->texCoords[2 * i] = Float(pairs.Key(i)[0]);
                mesh->texCoords[2 * i + 1] = Float(pairs.Key(i)[1]);
            }
        } else if (ch0) {
            if (!mesh->SetTexVertexCount(ch0->count, 0))
                return false;
            std::copy_n(ch0->coords, 2 * static_cast<size_t>(ch0->count), mesh->texCoords);
        }
        if (normals) {
            if (!mesh->SetNormalCount(normalSet.Count(), 0))
                return false;
            for (int i = 0; i < normalSet.Count(); ++i) {
                const uint32_t* k = normalSet.Key(i);
                mesh->normals[i] = {Float(k[0]), Float(k[1]), Float(k[2])};
            }
        }
    }

    // Polylines: cut into segments, or copied as they are.
    if ((r_.flags & kOxConvPolylines) && src_.polylines && src_.polylineCount > 0 && src_.polylineDesc) {
        // Segments are made only when the source polylines are not already two points long.
        const bool segments = r_.polylineMode == kOxConvPolylineSegments && src_.polylineSize != 2;
        const int count = src_.polylineCount;
        std::vector<std::pair<int, int>> parts;  // (polyline, first point) of each result polyline
        if (segments) {
            // A polyline of L points yields L - 1 segments; 4 points give (0,1), (1,2) and (2,3).
            for (int p = 0; p < count; ++p)
                for (int i = 0; i + 1 < src_.ListLength(*src_.polylineDesc, p); ++i)
                    parts.emplace_back(p, i);
        }
        const int made = segments ? static_cast<int>(parts.size()) : count;
        // The result size is 2 for segments, or when the source is already size 2, or when segment
        // mode is requested. Otherwise it is the source size, where a value of 1 or less means
        // polylines have individual lengths.
        const int size = segments || src_.polylineSize == 2 || r_.polylineMode == kOxConvPolylineSegments
                             ? 2
                             : src_.polylineSize;
        if (made > 0 && !mesh->SetPolylineCount(made, size > 1 ? size : -1, 0))
            return false;
        if (made > 0 && src_.lineMaterials && !mesh->CreateLineMaterials())
            return false;
        for (int i = 0; i < made; ++i) {
            const int from = segments ? parts[static_cast<size_t>(i)].first : i;
            const int first = segments ? parts[static_cast<size_t>(i)].second : 0;
            const int n = segments ? 2 : src_.ListLength(*src_.polylineDesc, from);
            // Polylines with individual lengths must be sized before their point list exists.
            if (!segments && size <= 1 && !mesh->SetPolylineSize(i, n))
                return false;
            int32_t** list = mesh->GetFaceList(i, kOxArrPolylines);
            if (!list || !*list || !src_.polylines[from])
                return false;
            // Copies n point indices starting at point first of the source polyline.
            std::copy_n(src_.polylines[from] + first, n, *list);
            if (mesh->lineMaterials)
                mesh->lineMaterials[i] = src_.lineMaterials[from];
        }
    }

    if (r_.flags & kOxConvSourceVertices) {
        const ox_ARRAYDESC d = PlainArray(kOxArrSourceVertices, kOxArrVertices);
        if (!mesh->AddArray(&d, 1))
            return false;
        // Vertices were copied one to one, so each entry holds its own index.
        int32_t* a = ArrayData(*mesh, kOxArrSourceVertices);
        for (int v = 0; v < vertexCount; ++v)
            a[v] = v;
    }
    if (r_.flags & kOxConvRemoveUnused)
        mesh->Optimize(1);
    if (resultFaces <= 0)
        return true;

    // From here on, each result face and corner is traced back through the source-face and
    // source-corner arrays forced on above, to read the source's colours and uvs.
    const int32_t* sourceFaces = ArrayData(*mesh, kOxArrSourceFaces);
    auto** sourceCorners = reinterpret_cast<int32_t**>(ArrayData(*mesh, kOxArrSourceCorners));
    if (colours) {
        // Per-corner colours are deduplicated by their four words, and each distinct colour
        // becomes one table entry.
        OxKeyTable colourKeys(4);
        if (!mesh->CreateColorFaces(1, 0))
            return false;
        for (int i = 0; i < mesh->faceCount; ++i) {
            int32_t* list = mesh->colourFaces[i];
            for (int k = 0; list && k < mesh->FaceLength(i); ++k) {
                float c[4];
                CornerColour(sourceFaces[i], sourceCorners[i][k], c);
                const uint32_t key[4] = {Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])};
                list[k] = colourKeys.Add(key);
            }
        }
        if (!mesh->SetColorCount(colourKeys.Count(), 0) || !mesh->CreateVertexAlpha())
            return false;
        for (int i = 0; i < colourKeys.Count(); ++i) {
            const uint32_t* k = colourKeys.Key(i);
            mesh->colours[i] = {Float(k[0]), Float(k[1]), Float(k[2])};
            mesh->vertexAlpha[i] = Float(k[3]);
        }
    }
    for (const Channel& ch : channels_) {
        if (ch.channel == 0)
            continue;
        // Each non-zero channel gets its own deduplicated coordinate table and its own face lists.
        OxKeyTable channelPairs(2);
        if (!mesh->CreateTexFacesChannel(ch.channel, 1, 0))
            return false;
        auto** tex = reinterpret_cast<int32_t**>(ArrayData(*mesh, kOxArrTexFaces + ch.channel));
        for (int i = 0; i < mesh->faceCount; ++i)
            for (int k = 0; tex[i] && k < mesh->FaceLength(i); ++k) {
                float uv[2];
                CornerUv(ch, sourceFaces[i], sourceCorners[i][k], uv);
                const uint32_t key[2] = {Bits(uv[0]), Bits(uv[1])};
                tex[i][k] = channelPairs.Add(key);
            }
        if (!mesh->SetTexVertexCountChannel(ch.channel, channelPairs.Count(), 0))
            return false;
        auto* uv = reinterpret_cast<float*>(ArrayData(*mesh, kOxArrTexCoords + ch.channel));
        for (int i = 0; i < channelPairs.Count(); ++i) {
            uv[2 * i] = Float(channelPairs.Key(i)[0]);
            uv[2 * i + 1] = Float(channelPairs.Key(i)[1]);
        }
    }
    return true;
}

// ---- Splitting and smoothing groups ------------------------------------------------------------

bool Converter::SplitByMaterial() {
    // Only meshes using two or more materials are split; each becomes one part per material, named
    // sub_00, sub_01, and so on.
    const std::vector<ox_MESH*> results = Results();
    // The parts are made first: until they all exist the results stay as they were.
    std::vector<ox_MESH*> kept, replaced, parts;
    // Destroys only the parts made so far and returns false; the original results are still in
    // place.
    auto dropParts = [&] {
        for (ox_MESH* part : parts)
            DestroyResult(part, &src_);
        return false;
    };
    for (ox_MESH* mesh : results) {
        const std::vector<MATERIAL3D*> materials = mesh->UsedMaterials();
        if (materials.size() < 2) {
            kept.push_back(mesh);
            continue;
        }
        replaced.push_back(mesh);
        for (size_t j = 0; j < materials.size(); ++j) {
            ox_MESH* part = NewResult();
            if (!part)
                return dropParts();
            parts.push_back(part);
            mesh->CopyFacesOfMaterial(part, materials[j]);
            char name[16];
            std::snprintf(name, sizeof name, "sub_%02d", static_cast<int>(j));
            part->SetName(name);
            kept.push_back(part);
        }
    }
    // Nothing was split, so the results stay exactly as they were.
    if (replaced.empty())
        return true;
    if (!r_.resultList) {
        r_.resultList = NewResultList();
        if (!r_.resultList)
            return dropParts();
    }
    // The split meshes are destroyed and the list is rebuilt from kept, which holds unsplit meshes
    // and new parts in their original order. A single result mesh moves into the list.
    for (ox_MESH* mesh : replaced)
        DestroyResult(mesh, &src_);
    r_.resultList->Clear();
    r_.resultMesh = nullptr;
    for (ox_MESH* mesh : kept)
        r_.resultList->Add(mesh);
    return true;
}

// Needs render normals and render vertices. Each result face takes the group of its source
// triangle; whole faces take the group of their first triangle, and faces without a triangle get
// 0.
void Converter::AddSmoothingGroups() {
    if (!src_.renderNormals || !src_.renderVertices)
        return;
    // One group bitmask per source triangle, allocated with malloc and freed below.
    uint32_t* groups = src_.BuildSmoothingGroups();
    if (!groups)
        return;
    const std::vector<ox_MESH*> results = Results();
    for (ox_MESH* mesh : results) {
        const int32_t* triangles = ArrayData(*mesh, kOxArrSourceTriangles);
        // Results without a source-triangle array are skipped; Convert forces that array on
        // whenever smoothing groups are requested.
        if (!triangles || mesh->faceCount <= 0 || (!mesh->smoothingGroups && !mesh->CreateSmoothingGroups()))
            continue;
        for (int i = 0; i < mesh->faceCount; ++i) {
            const int32_t t = triangles[i];
            mesh->smoothingGroups[i] = t >= 0 && t < src_.triangleCount ? groups[t] : 0;
        }
    }
    std::free(groups);
}

// Returns true without work when the source has no scene. It fails if the scene yields no skin for
// a result.
bool Converter::AddSkinWeights(ox_SKIN& skin) {
    ox_SCENE* scene = src_.OwnerScene();
    if (!scene)
        return true;
    const std::vector<ox_MESH*> results = Results();
    for (ox_MESH* mesh : results) {
        // Only results with a source-vertex array can be traced back to the source skin.
        const int32_t* sources = ArrayData(*mesh, kOxArrSourceVertices);
        if (!sources)
            continue;
        auto* target = static_cast<ox_SKIN*>(scene->GetSkin(mesh));
        if (!target)
            return false;
        for (int v = 0; v < mesh->vertexCount; ++v) {
            const int count = skin.GetInfluenceCount(sources[v]);
            for (int k = 0; k < count; ++k) {
                ox_NODE* bone = nullptr;
                float weight = 0;
                // Each influence of the source vertex is copied to the result vertex, bone and
                // weight unchanged.
                if (skin.GetInfluence(sources[v], k, &bone, &weight))
                    target->AddInfluence(v, bone, weight);
            }
        }
        // Compiled once per result, after all its influences are added.
        target->Compile();
    }
    return true;
}

}  // namespace

// ---- Convert -----------------------------------------------------------------------------------

int ox_MESH::Convert(ox_CONVERT* request) {
    if (!request)
        return 0;
    ox_CONVERT& r = *request;
    // The subdivided mesh is converted instead. kOxConvFromSubdivision marks the request so that
    // the second call does not subdivide again, and it stays set in the request.
    if ((modeFlags & kOxMeshModeSubdivision) && !(r.flags & kOxConvFromSubdivision)) {
        Update(kOxMeshSubdivision);
        if (subdivided) {
            r.flags |= kOxConvFromSubdivision;
            return subdivided->Convert(request);
        }
    }
    // The record's fields past its size would be read from the caller's other memory.
    if (r.size < sizeof(ox_CONVERT)) {
        OxReportResourceError(kTextWrongRequestSize);
        return 0;
    }
    // A larger record still converts, but the mismatch is reported.
    if (r.size != sizeof(ox_CONVERT))
        OxReportResourceError(kTextWrongRequestSize);
    // Polylines alone are enough to convert only in direct mode.
    const bool polylines = (r.flags & kOxConvPolylines) && !(r.flags & kOxConvWelded) && polylineCount > 0;
    if (!vertices || vertexCount <= 0 || ((!faces || faceCount <= 0) && !polylines))
        return 0;
    // Smoothing groups are mapped through each face's source triangle.
    if (r.flags & kOxConvSmoothingGroups)
        r.flags |= kOxConvSourceTriangles;
    auto* skin = static_cast<ox_SKIN*>(FindSkin());
    // Weights are copied per source vertex, and posed positions would not match the rest pose the
    // skin refers to.
    if ((r.flags & kOxConvSkinWeights) && skin)
        r.flags |= kOxConvSkinRestPositions | kOxConvSourceVertices;

    const bool wantNormals = (r.flags & (kOxConvNormals | kOxConvSmoothingGroups)) != 0;
    // Render vertices and normals are built only when normals or smoothing groups are requested.
    Update(kOxMeshTriangles | kOxMeshTriNormals | kOxMeshBounds |
           (wantNormals ? kOxMeshRenderVertices | kOxMeshRenderNormals : 0));
    // The skin's rest positions stand in for the vertices until the end.
    struct RestoreVertices {
        ox_MESH* mesh;
        ox_VECTOR* own;
        // The destructor runs on every return path below, so the mesh gets its own vertex array
        // back even when conversion fails.
        ~RestoreVertices() { mesh->vertices = own; }
    } restore{this, vertices};
    // Rest positions are used only when the skin has exactly one position per mesh vertex.
    const bool rest = (r.flags & kOxConvSkinRestPositions) && skin && skin->VertexCount() == vertexCount &&
                      skin->RestVertices();
    if (rest)
        vertices = skin->MutableRestVertices();

    // The state belongs to the request until OxReleaseConversion deletes it.
    auto* state = new (std::nothrow) Conversion;
    if (!state)
        return 0;
    state->source = this;
    state->pool = ox_LISTPOOL::Create();
    r.state = state;
    // Cleared before any work, so a release after a failure never touches results from an earlier
    // conversion.
    r.resultList = nullptr;
    r.resultMesh = nullptr;
    if (!state->pool) {
        OxReleaseConversion(request);
        return 0;
    }

    Converter convert(*this, r, *state);
    const int64_t results = convert.Classify();
    // Nothing to make: no result face and no polylines.
    if (results < 1 && !polylines) {
        OxReleaseConversion(request);
        return 0;
    }
    // Normals once more, in the space the results are in.
    const bool objectSpace = !(r.flags & kOxConvWorldSpace) || Matrix().IsIdentity();
    const bool redoNormals = (r.flags & kOxConvNormals) && triangles;
    // Triangle and render normals are invalidated and rebuilt before SelectChannels and before the
    // mode runs, so both modes read freshly computed normals.
    if (redoNormals) {
        ClearValid(kOxMeshTriNormals | kOxMeshRenderNormals);
        Update(kOxMeshTriNormals | kOxMeshRenderNormals | (objectSpace ? 0xA0000000u : 0u));
    }
    convert.SelectChannels();
    bool done = (r.flags & kOxConvWelded) ? convert.Welded(results) : convert.Direct();
    // Splitting works on the finished results of either mode.
    if (done && r.splitByMaterial > 0)
        done = convert.SplitByMaterial();
    if (done && (r.flags & kOxConvSmoothingGroups))
        convert.AddSmoothingGroups();
    if (done && (r.flags & kOxConvSkinWeights) && skin)
        done = convert.AddSkinWeights(*skin);
    // Drawing takes the normals of the posed vertices, in world space when the matrix moves the mesh.
    if (redoNormals && ((objectSpace && (stateFlags & kOxMeshStateMoved)) || rest))
        ClearValid(kOxMeshTriNormals | kOxMeshRenderNormals | 0x180);
    if (!done) {
        // Releasing also destroys any partial results already placed in the request.
        OxReleaseConversion(request);
        return 0;
    }
    return 1;
}

// ---- Smoothing groups --------------------------------------------------------------------------

uint32_t* ox_MESH::BuildSmoothingGroups() {
    Update(kOxMeshTriangles | kOxMeshTriNormals | kOxMeshRenderVertices);
    const int count = triangleCount;
    if (!triangles || count <= 0 || !renderVertices || renderVertexCount <= 0)
        return nullptr;
    auto vertexOf = [this](int t, int k) { return faces[triangles[t].face][triangles[t].corners[k]]; };

    // The triangles of each vertex, the latest visited first.
    std::vector<int32_t> head(static_cast<size_t>(vertexCount), -1), next(static_cast<size_t>(count) * 3, -1);
    for (int t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) {
            const int32_t v = vertexOf(t, k);
            if (v < 0 || v >= vertexCount)
                continue;
            const size_t c = static_cast<size_t>(t) * 3 + static_cast<size_t>(k);
            next[c] = head[static_cast<size_t>(v)];
            head[static_cast<size_t>(v)] = static_cast<int32_t>(c);
        }
    // Two triangles count as smooth neighbours when any corner of one has the same render vertex
    // index as any corner of the other.
    auto sharesRenderVertex = [this](int a, int b) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (triangles[a].renderVertices[i] == triangles[b].renderVertices[j])
                    return true;
        return false;
    };

    // Neighbours of each triangle: the smooth ones first, then the hard ones.
    std::vector<int32_t> first(static_cast<size_t>(count) + 1, 0), smoothEnd(static_cast<size_t>(count), 0);
    std::vector<int32_t> neighbours, hard;
    // Stamped with the current triangle, so duplicates are skipped without clearing; stamping t
    // itself keeps it out of its own list.
    std::vector<int32_t> seen(static_cast<size_t>(count), -1);
    neighbours.reserve(static_cast<size_t>(count) * 12);
    for (int t = 0; t < count; ++t) {
        first[static_cast<size_t>(t)] = static_cast<int32_t>(neighbours.size());
        hard.clear();
        seen[static_cast<size_t>(t)] = t;
        for (int k = 0; k < 3; ++k) {
            const int32_t v = vertexOf(t, k);
            if (v < 0 || v >= vertexCount)
                continue;
            for (int32_t c = head[static_cast<size_t>(v)]; c >= 0; c = next[static_cast<size_t>(c)]) {
                const int32_t other = c / 3;
                if (seen[static_cast<size_t>(other)] == t)
                    continue;
                seen[static_cast<size_t>(other)] = t;
                if (sharesRenderVertex(t, other))
                    neighbours.push_back(other);
                else
                    hard.push_back(other);
            }
        }
        smoothEnd[static_cast<size_t>(t)] = static_cast<int32_t>(neighbours.size());
        neighbours.insert(neighbours.end(), hard.begin(), hard.end());
    }
    first[static_cast<size_t>(count)] = static_cast<int32_t>(neighbours.size());

    // g holds each triangle's group bits; forbidden holds bits it must not take because a hard
    // neighbour already has them.
    std::vector<uint32_t> g(static_cast<size_t>(count), 0), forbidden(static_cast<size_t>(count), 0);
    // Bits unavailable to a new group through t: its own forbidden bits, those of its smooth
    // neighbours, and the groups of its hard neighbours.
    auto excluded = [&](int t) {
        uint32_t bits = forbidden[static_cast<size_t>(t)];
        const int32_t* n = neighbours.data();
        for (int32_t i = first[static_cast<size_t>(t)]; i < smoothEnd[static_cast<size_t>(t)]; ++i)
            bits |= forbidden[static_cast<size_t>(n[i])];
        for (int32_t i = smoothEnd[static_cast<size_t>(t)]; i < first[static_cast<size_t>(t) + 1]; ++i)
            bits |= g[static_cast<size_t>(n[i])];
        return bits;
    };
    // After t's groups change, they are pushed to every hard neighbour's forbidden set, and theirs
    // into t's, in both directions.
    auto shareHard = [&](int t) {
        for (int32_t i = smoothEnd[static_cast<size_t>(t)]; i < first[static_cast<size_t>(t) + 1]; ++i) {
            const size_t h = static_cast<size_t>(neighbours[static_cast<size_t>(i)]);
            forbidden[h] |= g[static_cast<size_t>(t)];
            forbidden[static_cast<size_t>(t)] |= g[h];
        }
    };
    for (int t = 0; t < count; ++t) {
        const size_t ti = static_cast<size_t>(t);
        for (int32_t i = first[ti]; i < smoothEnd[ti]; ++i) {
            const int s = neighbours[static_cast<size_t>(i)];
            const size_t si = static_cast<size_t>(s);
            // A smooth pair that already shares a bit needs nothing new. Otherwise the lowest bit
            // free for both is set on both: with taken = 0b0111, countr_one gives 3 and the bit is
            // 8.
            if (!(g[ti] & g[si])) {
                const uint32_t taken = excluded(t) | excluded(s);
                // All 32 bits are taken, so this pair stays without a common group.
                if (taken == ~0u)
                    continue;
                const uint32_t bit = 1u << std::countr_one(taken);
                g[ti] |= bit;
                g[si] |= bit;
            }
            // The neighbour's bits may have just grown, so its hard neighbours are updated before
            // the next pair.
            shareHard(s);
        }
        shareHard(t);
    }
    auto* result = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * static_cast<size_t>(count)));
    // A failed allocation returns null, and the groups are dropped.
    if (result)
        std::copy(g.begin(), g.end(), result);
    return result;
}
