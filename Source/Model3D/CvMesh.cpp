#include "CvMesh.h"

#include "CvCommon.h"
#include "CvMesh_internal.h"
#include "CvMesh_storage_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// An edge keeps no positions of its own: its ends are the corners of any face it lists (a live
// edge always lists one), which saves a third of its record on a large mesh.
struct CvMesh::Edge {
    union {
        Face* inlineFaces[2];
        Face** heapFaces;           // faceCapacity entries, owned by the edge
        Edge* nextFree;             // while on the mesh's free list
    };
    uint32_t key;                   // EdgeKey of the ends: the edge table's key
    uint32_t number;                // place in the mesh's edge chunks
    float weight;                   // 1.0 smooth, 0.0 crease
    int32_t faceCount;
    int32_t faceCapacity;           // 2 while the faces fit inline; 0 while the edge is free
    int32_t firstCorner;            // the corner of the first face listed that starts the edge

    void Start(uint32_t n, uint32_t k) {
        key = k;
        firstCorner = 0;
        weight = 0.0f;
        faceCount = 0;
        faceCapacity = 2;
        number = n;
        inlineFaces[0] = inlineFaces[1] = nullptr;
    }
    void ReleaseFaces() {
        if (faceCapacity > 2)
            delete[] heapFaces;
        faceCapacity = 2;
        faceCount = 0;
        inlineFaces[0] = inlineFaces[1] = nullptr;
    }

    Face** Faces() { return faceCapacity > 2 ? heapFaces : inlineFaces; }
    Face* const* Faces() const { return faceCapacity > 2 ? heapFaces : inlineFaces; }

    // Lists the face once, after the faces already there. The face is the newest the mesh has
    // made, so it is listed already only when another corner of it added it just now, last.
    void AddFace(Face* face) {
        Face** list = Faces();
        if (faceCount > 0 && list[faceCount - 1] == face)
            return;
        if (faceCount + 1 > faceCapacity) {
            // Past a few faces the list grows by half, so that the many faces of one edge (the
            // same triangle repeated) are listed in time in proportion to their number.
            const int capacity = std::max(((faceCount + 1) & ~3) + 8, faceCapacity + faceCapacity / 2);
            Face** grown = new (std::nothrow) Face*[static_cast<size_t>(capacity)];
            if (!grown)
                CvFatalError("Futility\n");
            std::copy(list, list + faceCount, grown);
            if (faceCapacity > 2)
                delete[] heapFaces;
            heapFaces = grown;
            faceCapacity = capacity;
            list = grown;
        }
        assert((faceCount == 0 || list[faceCount - 1]->made < face->made) && "faces are listed as they were made");
        list[faceCount++] = face;
    }

    // The place of face in the list, -1 when it is not listed. The list is in the order the faces
    // were made (a face joins its edges when it is made, and leaving closes the gap), so a long
    // list is searched by halves rather than face by face.
    int PlaceOf(const Face* face) const {
        Face* const* list = Faces();
        constexpr int kScannedFaces = 8;
        if (faceCount <= kScannedFaces) {
            for (int i = 0; i < faceCount; ++i)
                if (list[i] == face)
                    return i;
            return -1;
        }
        Face* const* at = std::lower_bound(list, list + faceCount, face->made,
                                           [](const Face* f, uint32_t made) { return f->made < made; });
        return at != list + faceCount && *at == face ? static_cast<int>(at - list) : -1;
    }

    void RemoveFace(const Face* face) {
        const int at = PlaceOf(face);
        if (at < 0)
            return;
        Face** list = Faces();
        std::copy(list + at + 1, list + faceCount, list + at);
        --faceCount;
    }

    // The face after face in the list, wrapping at the end; null when the edge has fewer than two
    // faces or does not list face.
    Face* FaceAfter(const Face* face) const {
        if (faceCount < 2)
            return nullptr;
        const int at = PlaceOf(face);
        return at < 0 ? nullptr : Faces()[(at + 1) % faceCount];
    }
};

// Hash of a position: its 12 bytes read as six signed 16-bit values.
static int32_t PositionHash(const CvVector3& p) {
    int16_t s[6];
    static_assert(sizeof s == sizeof p);
    std::memcpy(s, &p, sizeof s);
    return CvHashSixShorts(s[0], s[1], s[2], s[3], s[4], s[5]);
}

static bool SamePosition(const CvVector3& a, const CvVector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Edge chunk c holds 64 << c edges.
static constexpr int kFirstEdgeChunkBits = 6;
CvMesh::CvMesh() : name_("Default"), displayName_("Default") {
    // Millions of faces and edges make up a large scene: every byte of these records counts.
    static_assert(sizeof(Face) == 32, "face header packs into 32 bytes");
    static_assert(sizeof(void*) != 8 || sizeof(Edge) == 40, "edge record packs into 40 bytes");
    static_assert(sizeof(Corner) == 36, "corner record packs into 36 bytes");
}

CvMesh::~CvMesh() {
    DeletePolygons();
}

// A strong mix of a position's bits, from which the slot key of an edge is made (EdgeKey). The edge
// hash of the mesh (PositionHash) gives whole grids of integer positions the same value, which would
// pile their edges into one long probe run.
static uint32_t PositionKey(const CvVector3& p) {
    uint32_t bits[3];
    static_assert(sizeof bits == sizeof p);
    std::memcpy(bits, &p, sizeof bits);
    uint64_t h = (uint64_t{bits[0]} << 32 | bits[1]) * 0x9E3779B97F4A7C15ull ^ uint64_t{bits[2]} * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h >> 32);
}

// The slot key of an edge: the two position keys in order, then mixed. The same in either order,
// and as spread for an edge whose ends are at one position as for any other: their xor was 0 for
// every such edge, so that a mesh's zero-length edges all shared one probe run, which each look-up
// of one walked whole.
static uint32_t EdgeKey(const CvVector3& a, const CvVector3& b) {
    const uint32_t ka = PositionKey(a), kb = PositionKey(b);
    uint64_t h = uint64_t{std::min(ka, kb)} << 32 | std::max(ka, kb);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((h ^ (h >> 31)) >> 32);
}

void CvMesh::GrowEdgeTable(int bits) {
    if (bits > 31)
        CvFatalError("Futility\n");
    const size_t size = size_t{1} << bits;
    static_assert(std::is_trivially_copyable_v<EdgeSlot> && alignof(EdgeSlot) <= alignof(std::max_align_t));
    std::unique_ptr<EdgeSlot[], FreeBlock> slots(static_cast<EdgeSlot*>(CvMeshNewBlock(size * sizeof(EdgeSlot))));
    std::fill(slots.get(), slots.get() + size, EdgeSlot{0u, 0u});
    std::unique_ptr<EdgeSlot[], FreeBlock> old = std::move(edgeSlots_);
    const size_t oldSize = edgeSlotBits_ ? size_t{1} << edgeSlotBits_ : 0;
    edgeSlots_ = std::move(slots);
    edgeSlotBits_ = bits;
    const uint32_t mask = static_cast<uint32_t>(size - 1);
    for (size_t i = 0; i < oldSize; ++i) {
        if (!old[i].edge)
            continue;
        uint32_t at = SlotOf(old[i].key);
        while (edgeSlots_[at].edge)
            at = (at + 1) & mask;
        edgeSlots_[at] = old[i];
    }
}

// Whether a table of 2^bits slots holds edges within its load limit: at most three in four slots
// used. The slots carry the keys, so even a long probe run reads only a cache line or two.
static bool WithinLoad(size_t edges, int bits) {
    return edges * 4 <= (size_t{3} << bits);
}

// Slot bits for a table that holds edges within the load limit.
static int SlotBitsFor(size_t edges) {
    int bits = std::countr_zero(static_cast<uint32_t>(CvMesh::kInitialEdgeSlots));
    while (!WithinLoad(edges, bits))
        ++bits;
    return bits;
}

void CvMesh::Reserve(int faces, int edges, int64_t corners) {
    // Past this many the tables grow as faces come: a hint never makes one huge allocation.
    constexpr int kMostReserved = 1 << 22;
    if (faces > 0) {
        // A part read piece by piece is reserved again for each piece: grown to exactly its size
        // each time, its list would be copied whole for every piece.
        const size_t wanted = faces_.size() + static_cast<size_t>(std::min(faces, kMostReserved));
        if (wanted > faces_.capacity())
            faces_.reserve(faces_.capacity() ? std::max(wanted, 2 * faces_.capacity()) : wanted);
        const size_t reserved = static_cast<size_t>(std::min(faces, kMostReserved));
        // Corners beyond the most a block's faces hold are faces stored apart, not in the blocks.
        const size_t cornersOf =
            corners > 0 ? static_cast<size_t>(std::min<int64_t>(corners, int64_t{faces} * kCvMeshPooledCorners)) : 0;
        ReserveFaceStorage(reserved, static_cast<size_t>(std::clamp(edges, 0, kMostReserved)),
                           cornersOf * reserved / static_cast<size_t>(faces));
    }
    if (edges <= 0)
        return;
    // The table waits for the build (BuildPendingEdges), which knows the faces that came: made now,
    // it would be written whole for a count that may be a hundred times theirs, and kept with the
    // edges.
    edgesReserved_ = std::max(edgesReserved_, static_cast<size_t>(edgeCount_)) +
                     static_cast<size_t>(std::min(edges, kMostReserved));
}

// Exactly what the edge look-up has always taken as the same edge: equal end positions whose edge
// hashes agree. The hashes read the bits, so they tell 0.0 from -0.0, which compare equal.
static bool SameEnds(const CvVector3& a0, const CvVector3& a1, const CvVector3& b0, const CvVector3& b1) {
    if (!SamePosition(a0, b0) || !SamePosition(a1, b1))
        return false;
    if (std::memcmp(&a0, &b0, sizeof a0) == 0 && std::memcmp(&a1, &b1, sizeof a1) == 0)
        return true;
    return (PositionHash(a0) ^ PositionHash(a1)) == (PositionHash(b0) ^ PositionHash(b1));
}

// For the tests (CvMeshEdgeProbesForTesting): added to once per build or face replaced, so that
// threads building meshes side by side do not share a counter face by face.
static std::atomic<uint64_t> gEdgeLookUps{0};
static std::atomic<uint64_t> gEdgeProbes{0};

static void CountEdgeLookUps(uint64_t lookUps, uint64_t probes) {
    gEdgeLookUps.fetch_add(lookUps, std::memory_order_relaxed);
    gEdgeProbes.fetch_add(probes, std::memory_order_relaxed);
}

CvMeshEdgeProbes CvMeshEdgeProbesForTesting() {
    return {gEdgeLookUps.load(std::memory_order_relaxed), gEdgeProbes.load(std::memory_order_relaxed)};
}

CvMesh::Edge* CvMesh::FindOrAddEdge(const CvVector3& from, const CvVector3& to, uint32_t key, uint64_t& probes) {
    if (!edgeSlotBits_ || !WithinLoad(static_cast<size_t>(edgeCount_) + 1, edgeSlotBits_))
        GrowEdgeTable(edgeSlotBits_ ? edgeSlotBits_ + 1 : SlotBitsFor(1));
    const uint32_t mask = (uint32_t{1} << edgeSlotBits_) - 1;
    uint32_t at = SlotOf(key);
    for (; edgeSlots_[at].edge; at = (at + 1) & mask) {
        ++probes;
        if (edgeSlots_[at].key != key)
            continue;
        Edge* e = EdgeAt(edgeSlots_[at].edge - 1);
        const CvVector3 *p0, *p1;
        EdgeEnds(e, &p0, &p1);
        if (SameEnds(*p0, *p1, from, to) || SameEnds(*p0, *p1, to, from))
            return e;
    }
    ++probes;  // the free slot that ends the run
    Edge* e = NewEdge();
    e->key = key;
    edgeSlots_[at] = EdgeSlot{key, e->number + 1};
    ++edgeCount_;
    return e;
}

inline CvMesh::Edge* CvMesh::EdgeAt(uint32_t number) const {
    const uint32_t chunk = static_cast<uint32_t>(std::bit_width((number >> kFirstEdgeChunkBits) + 1)) - 1;
    const uint32_t first = ((1u << chunk) - 1) << kFirstEdgeChunkBits;
    return reinterpret_cast<Edge*>(edgeChunks_[chunk].get()) + (number - first);
}

uint32_t CvMesh::ShaderNumber(Shader* shader) {
    // Faces come in runs of one shader: most look-ups stop at the last one asked for.
    if (!shaders_.empty() && shaders_[lastShader_] == shader)
        return lastShader_;
    auto found = shaderNumbers_.find(shader);
    if (found == shaderNumbers_.end()) {
        found = shaderNumbers_.emplace(shader, static_cast<uint32_t>(shaders_.size())).first;
        shaders_.push_back(shader);
    }
    lastShader_ = found->second;
    return lastShader_;
}

int CvMesh::CornerOf(const Face* face, const Edge* edge) {
    const Corner* corners = face->Corners();
    int k = 0;
    while (k < face->cornerCount - 1 && corners[k].edge != edge->number + 1)
        ++k;
    assert(corners[k].edge == edge->number + 1 && "the face uses the edge at one of its corners");
    return k;
}

void CvMesh::EdgeEnds(const Edge* edge, const CvVector3** from, const CvVector3** to) {
    const Face* face = edge->Faces()[0];
    assert(edge->faceCount > 0 && face && "a live edge lists a face");
    const Corner* corners = face->Corners();
    const int k = edge->firstCorner;
    assert(corners[k].edge == edge->number + 1 && "the first face starts the edge at its first corner");
    *from = &corners[k].position;
    *to = &corners[(k + 1) % face->cornerCount].position;
}

inline CvMesh::Edge* CvMesh::CornerEdge(const Corner& corner) const {
    return corner.edge ? EdgeAt(corner.edge - 1) : nullptr;
}

CvMesh::Edge* CvMesh::NewEdge() {
    if (Edge* e = freeEdges_) {
        freeEdges_ = e->nextFree;
        e->Start(e->number, 0u);
        return e;
    }
    const size_t chunk = edgeChunks_.size();
    const uint64_t end = ((uint64_t{1} << chunk) - 1) << kFirstEdgeChunkBits;
    if (edgesMade_ == end) {
        // Storage without constructors: the pages of a large chunk are touched only as its edges
        // are made.
        if (chunk >= 26)
            CvFatalError("Futility\n");
        const size_t count = size_t{1} << (kFirstEdgeChunkBits + chunk);
        static_assert(alignof(Edge) <= alignof(std::max_align_t));
        edgeChunks_.push_back(Block(static_cast<unsigned char*>(CvMeshNewBlock(count * sizeof(Edge)))));
    }
    const uint32_t number = edgesMade_++;
    Edge* e = new (EdgeAt(number)) Edge;
    e->Start(number, 0u);
    return e;
}

void CvMesh::DeleteEdge(Edge* edge) {
    edge->ReleaseFaces();
    edge->faceCapacity = 0;  // marks the edge free for ForEachEdge
    edge->nextFree = freeEdges_;
    freeEdges_ = edge;
}

void CvMesh::UnlinkEdge(Edge* edge) {
    if (!edgeSlotBits_)
        return;
    const uint32_t mask = (uint32_t{1} << edgeSlotBits_) - 1;
    const uint32_t wanted = edge->number + 1;
    uint32_t hole = SlotOf(edge->key);
    while (edgeSlots_[hole].edge && edgeSlots_[hole].edge != wanted)
        hole = (hole + 1) & mask;
    if (!edgeSlots_[hole].edge)
        return;
    // Close the gap: move back every later entry of the run whose home slot does not lie between
    // the gap and itself, so that no probe stops early at the freed slot.
    for (uint32_t next = (hole + 1) & mask; edgeSlots_[next].edge; next = (next + 1) & mask) {
        const uint32_t home = SlotOf(edgeSlots_[next].key);
        const bool between = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (between)
            continue;
        edgeSlots_[hole] = edgeSlots_[next];
        hole = next;
    }
    edgeSlots_[hole] = EdgeSlot{0u, 0u};
    --edgeCount_;
}

template <class Fn>
void CvMesh::ForEachEdge(Fn fn) const {
    // In the order the edges were made, chunk by chunk: edges made one after the other belong to
    // faces made one after the other, so the walk stays near memory it has just read.
    uint32_t number = 0;
    for (size_t c = 0; c < edgeChunks_.size() && number < edgesMade_; ++c) {
        Edge* edges = reinterpret_cast<Edge*>(edgeChunks_[c].get());
        const uint32_t count = std::min<uint32_t>(uint32_t{1} << (kFirstEdgeChunkBits + c), edgesMade_ - number);
        for (uint32_t i = 0; i < count; ++i)
            if (edges[i].faceCapacity)
                fn(&edges[i]);
        number += count;
    }
}

void CvMesh::RemoveFace(Face* face) {
    // One face may use an edge at several corners, so edges are deleted only after every corner
    // has let go of them.
    std::vector<Edge*> orphans;
    Corner* corners = face->Corners();
    for (int k = 0; k < face->cornerCount; ++k) {
        Edge* e = CornerEdge(corners[k]);
        if (!e || e->faceCount == 0)
            continue;
        const bool wasFirst = e->Faces()[0] == face;
        e->RemoveFace(face);
        if (e->faceCount == 0)
            orphans.push_back(e);
        else if (wasFirst)
            e->firstCorner = CornerOf(e->Faces()[0], e);
    }
    for (Edge* e : orphans) {
        UnlinkEdge(e);
        DeleteEdge(e);
    }
}

// Where the numbers of made faces start again (see NextMade); tests lower it.
static uint32_t gMadeLimit = UINT32_MAX;

void CvMeshSetMadeLimitForTesting(uint32_t limit) {
    gMadeLimit = limit;
}

uint32_t CvMesh::NextMade() {
    if (facesMade_ >= gMadeLimit) {
        // Numbered again from 1 in the order they were made, the faces keep their order in every
        // edge's list. Four billion faces made in one mesh before this is needed.
        std::vector<Face*> live;
        for (Face* face : faces_)
            if (face)
                live.push_back(face);
        std::sort(live.begin(), live.end(), [](const Face* a, const Face* b) { return a->made < b->made; });
        facesMade_ = 0;
        for (Face* face : live)
            face->made = ++facesMade_;
    }
    return ++facesMade_;
}

// A corner's edge weight kept in its edge field until the face joins its edges.
static uint32_t WeightBits(float weight) {
    uint32_t bits;
    std::memcpy(&bits, &weight, sizeof bits);
    return bits;
}

static float WeightOf(uint32_t bits) {
    float weight;
    std::memcpy(&weight, &bits, sizeof weight);
    return weight;
}

int CvMesh::SetPolygon(int index, const CvPolygon* polygon) {
    if (!polygon || polygon->GetCornerCount() < 3)
        return 0;
    const bool append = index < 0 || index >= GetFaceCount();
    if (append) {
        index = GetFaceCount();
        faces_.emplace_back();
    } else {
        EnsureEdges();  // the face replaced lets go of its edges
        shadersInFaceOrder_ = false;
    }
    if (Face* old = faces_[static_cast<size_t>(index)]) {
        RemoveFace(old);
        FreeFace(old);
        faces_[static_cast<size_t>(index)] = nullptr;
    }

    const int n = polygon->GetCornerCount();
    Face* face = new (NewFace(n)) Face{polygon->faceNormal, polygon->groupId, index, n, ShaderNumber(polygon->shader),
                                       NextMade()};
    if (SamePosition(face->normal, CvVector3()))
        polygon->ComputeFaceNormal(&face->normal);

    const CvVector3* positions = polygon->Positions();
    const CvVector3* normals = polygon->Normals();
    const float* weights = polygon->EdgeWeights();
    Corner* corners = face->Corners();
    for (int k = 0; k < n; ++k)
        new (&corners[k]) Corner{append ? WeightBits(weights[k]) : 0u, positions[k], normals[k], polygon->U()[k],
                                 polygon->V()[k]};
    faces_[static_cast<size_t>(index)] = face;
    if (!append) {
        CountEdgeLookUps(static_cast<uint64_t>(n), LinkEdges(face, weights));
    } else if (!edgesPending_.load(std::memory_order_relaxed)) {
        pendingFrom_ = static_cast<size_t>(index);
        edgesPending_.store(true, std::memory_order_release);
    }
    return 1;
}

uint64_t CvMesh::LinkEdges(Face* face, const float* weights) {
    uint64_t probes = 0;
    const int n = face->cornerCount;
    Corner* corners = face->Corners();
    // The look-ups land all over a large table: ask for the slots of the first few edges at once,
    // so that the memory fetches overlap.
    constexpr int kAhead = 8;
    uint32_t keys[kAhead];
    for (int j = 0; j < n && j < kAhead; ++j) {
        keys[j] = EdgeKey(corners[(j + n - 1) % n].position, corners[j].position);
        if (edgeSlotBits_)
            __builtin_prefetch(&edgeSlots_[SlotOf(keys[j])]);
    }
    for (int j = 0; j < n; ++j) {
        const int prev = (j + n - 1) % n;
        const CvVector3& from = corners[prev].position;
        const CvVector3& to = corners[j].position;
        const uint32_t key = j < kAhead ? keys[j] : EdgeKey(from, to);
        // Read before the field takes the edge: the corner's weight, where it waits there.
        const float weight = weights ? weights[prev] : WeightOf(corners[prev].edge);
        Edge* e = FindOrAddEdge(from, to, key, probes);
        e->AddFace(face);
        if (e->Faces()[0] == face)
            e->firstCorner = prev;
        e->weight = weight;
        corners[prev].edge = e->number + 1;
    }
    return probes;
}

void CvMesh::BuildPendingEdges() {
    const size_t from = pendingFrom_, to = faces_.size();
    // One table for them all: a closed surface has half as many edges as corners, and no surface
    // more edges than corners; between the two, the edges the reservations named.
    size_t corners = 0;
    for (size_t i = from; i < to; ++i)
        corners += faces_[i] ? static_cast<size_t>(faces_[i]->cornerCount) : 0;
    const size_t built = static_cast<size_t>(edgeCount_);
    const size_t expected = std::max(built + corners / 2, std::min(edgesReserved_, built + corners));
    if (!edgeSlotBits_ || !WithinLoad(expected, edgeSlotBits_))
        GrowEdgeTable(SlotBitsFor(expected));
    uint64_t probes = 0;
    for (size_t i = from; i < to; ++i)
        if (faces_[i])
            probes += LinkEdges(faces_[i], nullptr);
    CountEdgeLookUps(corners, probes);
    pendingFrom_ = to;
    // Readers build the edges (creases, smoothing) once a part's faces are in.
    GiveBackReservedTail();
}

void CvMesh::EnsureEdges() const {
    if (!edgesPending_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(edgeBuild_);
    if (!edgesPending_.load(std::memory_order_relaxed))
        return;
    // The faces are all there and joined to nothing yet: linking them changes no answer this
    // object has given, so a reader may do it.
    const_cast<CvMesh*>(this)->BuildPendingEdges();
    edgesPending_.store(false, std::memory_order_release);
}

int CvMesh::GetEdgeCount() const {
    EnsureEdges();
    return edgeCount_;
}

int CvMesh::AddPolygon(const CvPolygon* polygon) {
    return SetPolygon(GetFaceCount(), polygon);
}

// Group, shader and every corner's position, normal, u and v of face into the record; 0 when the
// record cannot take that many corners.
template <class F, class Record>
static int CopyCorners(const F* face, Shader* shader, Record* polygon) {
    if (!polygon->SetCornerCount(face->cornerCount))
        return 0;
    const auto* corners = face->Corners();
    for (int k = 0; k < face->cornerCount; ++k) {
        polygon->Positions()[k] = corners[k].position;
        polygon->Normals()[k] = corners[k].normal;
        polygon->U()[k] = corners[k].u;
        polygon->V()[k] = corners[k].v;
    }
    polygon->groupId = face->groupId;
    polygon->shader = shader;
    return 1;
}

const CvMesh::Face* CvMesh::FaceAt(int index) const {
    if (index < 0 || index >= GetFaceCount())
        return nullptr;
    return faces_[static_cast<size_t>(index)];
}

int CvMesh::GetPolygon(int index, CvPolygon* polygon) const {
    const Face* face = FaceAt(index);
    if (!polygon || !face)
        return 0;
    EnsureEdges();
    if (!CopyCorners(face, shaders_[face->shader], polygon))
        return 0;
    const Corner* corners = face->Corners();
    for (int k = 0; k < face->cornerCount; ++k) {
        const Edge* e = CornerEdge(corners[k]);
        const Face* across = e ? e->FaceAfter(face) : nullptr;
        polygon->Neighbours()[k] = across ? CvFaceCursor{0, across->index, 1} : CvFaceCursor{0, -1, 0};
    }
    polygon->faceNormal = face->normal;
    return 1;
}

int CvMesh::GetPolygonLite(int index, CvPolygonLite* polygon) const {
    const Face* face = FaceAt(index);
    if (!polygon || !face)
        return 0;
    return CopyCorners(face, shaders_[face->shader], polygon);
}

Shader* CvMesh::GetFaceShader(int index) const {
    const Face* face = FaceAt(index);
    return face ? shaders_[face->shader] : nullptr;
}

int CvMesh::SetFaceShader(int index, Shader* shader) {
    Face* face = const_cast<Face*>(FaceAt(index));
    if (!face)
        return 0;
    const uint32_t number = ShaderNumber(shader);
    if (number != face->shader)
        shadersInFaceOrder_ = false;
    face->shader = number;
    return 1;
}

float CvMesh::GetCornerEdgeWeight(int index, int corner) const {
    EnsureEdges();
    const Face* face = FaceAt(index);
    if (!face || corner < 0 || corner >= face->cornerCount || !face->Corners()[corner].edge)
        return -1.0f;
    return CornerEdge(face->Corners()[corner])->weight;
}

void CvMesh::DeletePolygons() {
    ReleaseFaceStorage();
    shaders_.clear();
    shaderNumbers_.clear();
    lastShader_ = 0;
    shadersInFaceOrder_ = true;
    FreeEdges();
    edgesReserved_ = 0;
    pendingFrom_ = 0;
    edgesPending_.store(false, std::memory_order_release);
}

void CvMesh::FreeEdges() {
    ForEachEdge([](Edge* e) { e->ReleaseFaces(); });
    edgeSlots_.reset();
    edgeSlotBits_ = 0;
    edgeChunks_.clear();
    edgesMade_ = 0;
    freeEdges_ = nullptr;
    edgeCount_ = 0;
}

void CvMesh::ReleaseEdges() {
    GiveBackReservedTail();
    // The faces that joined their edges keep each edge's weight in their corners again, as they
    // came: the next build links every face in order and gives each edge the weight of the last
    // face to use it, which every face of the edge agrees on. The build links them in the order of
    // their places, which must be the order they were made in for the edges to list them as now:
    // a mesh with a face replaced keeps its edges.
    const size_t linked = edgesPending_.load(std::memory_order_relaxed) ? pendingFrom_ : faces_.size();
    uint32_t made = 0;
    for (size_t i = 0; i < faces_.size(); ++i) {
        if (!faces_[i])
            continue;
        if (faces_[i]->made <= made)
            return;
        made = faces_[i]->made;
    }
    for (size_t i = 0; i < linked; ++i) {
        Face* face = faces_[i];
        if (!face)
            continue;
        Corner* corners = face->Corners();
        for (int k = 0; k < face->cornerCount; ++k)
            corners[k].edge = corners[k].edge ? WeightBits(EdgeAt(corners[k].edge - 1)->weight) : 0u;
    }
    FreeEdges();
    pendingFrom_ = 0;
    edgesPending_.store(faces_.size() > 0, std::memory_order_release);
}

// Runs work(begin, end) over [0, count) in contiguous slices, one per hardware thread once the
// count is large enough to pay for starting them; small meshes stay on the calling thread.
template <typename Work>
static void ForEachSlice(size_t count, const Work& work) {
    constexpr size_t kMinSlice = size_t{1} << 15;
    // The hardware is asked only for a large count: the question reads files under /sys, which
    // would cost a model of many small parts more than the parts themselves.
    const size_t slices = count / kMinSlice;
    const size_t threads = slices <= 1 ? 1 : std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), slices);
    if (threads <= 1) {
        work(size_t{0}, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    const size_t slice = (count + threads - 1) / threads;
    for (size_t begin = slice; begin < count; begin += slice)
        pool.emplace_back([&work, begin, end = std::min(count, begin + slice)] { work(begin, end); });
    work(size_t{0}, std::min(count, slice));
    for (std::thread& t : pool)
        t.join();
}

int CvMesh::MarkCreases(double threshold, int absolute) {
    EnsureEdges();
    const double t = std::fabs(threshold);
    // Each edge reads the normals of its faces and writes only its own weight, so slices of the
    // edges run side by side.
    ForEachSlice(edgesMade_, [this, t, absolute](size_t begin, size_t end) {
        for (size_t number = begin; number < end; ++number) {
            Edge* e = EdgeAt(static_cast<uint32_t>(number));
            if (!e->faceCapacity)
                continue;  // free
            e->weight = 1.0f;
            if (e->faceCount < 2)
                continue;
            const CvVector3& a = e->Faces()[0]->normal;
            const CvVector3& c = e->Faces()[1]->normal;
            const double dot = double(a.x) * c.x + double(a.y) * c.y + double(a.z) * c.z;
            const double cosine = dot / (a.Length() * c.Length() + 1e-8);
            if (!(t <= (absolute ? std::fabs(cosine) : cosine)))
                e->weight = 0.0f;
        }
    });
    return 1;
}

namespace {

struct Vec {
    double x, y, z;
};

Vec ToVec(const CvVector3& v) { return {v.x, v.y, v.z}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec UnitOrZero(const Vec& v) {
    const double length = std::sqrt(Dot(v, v));
    if (!(length > 0.0))
        return {0.0, 0.0, 0.0};
    return {v.x / length, v.y / length, v.z / length};
}

// Values side by side, kLanes at a time, in the compiler's vector types: it splits them into the
// registers the processor at hand has (see the versions below). A comparison gives a LaneMask, all
// bits set in the lanes where it holds.
constexpr int kLanes = 8;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef int64_t LaneMask __attribute__((vector_size(kLanes * sizeof(int64_t))));
typedef int32_t LaneInts __attribute__((vector_size(kLanes * sizeof(int32_t))));
typedef float LaneFloats __attribute__((vector_size(kLanes * sizeof(float))));

// The angles and sines smoothing needs, millions of them, agreeing with the library's to a few
// units in the last place: exact values at table points, and a short series for the distance
// from the nearest point (the series' first term left out is below 1e-20).
class Trig {
public:
    Trig() {
        for (int i = 0; i <= kRatioSteps; ++i)
            atanAt_[i] = std::atan(static_cast<double>(i) / kRatioSteps);
        for (int i = 0; i < kSineNodes; ++i) {
            sinAt_[i] = std::sin(static_cast<double>(i) / kSineSteps);
            cosAt_[i] = std::cos(static_cast<double>(i) / kSineSteps);
            sinCosAt_[2 * i] = sinAt_[i];
            sinCosAt_[2 * i + 1] = cosAt_[i];
        }
    }

    // atan2(y, x) for y >= 0.
    double Atan2(double y, double x) const {
        const double ax = std::fabs(x);
        const bool steep = y > ax;
        const double t = steep ? ax / y : y / ax;
        if (!(t >= 0.0 && t <= 1.0) || std::signbit(y))
            return std::atan2(y, x);  // zeros, infinities and NaNs
        // atan t = atan ti + atan u, with |u| <= 1/32 for the nearest point ti.
        const int i = static_cast<int>(t * kRatioSteps + 0.5);
        const double ti = static_cast<double>(i) * (1.0 / kRatioSteps);
        const double u = (t - ti) / (1.0 + t * ti);
        const double u2 = u * u;
        constexpr double k3 = 1.0 / 3, k5 = 1.0 / 5, k7 = 1.0 / 7, k9 = 1.0 / 9, k11 = 1.0 / 11;
        double a = atanAt_[i] + (u + u * u2 * (-k3 + u2 * (k5 + u2 * (-k7 + u2 * (k9 - u2 * k11)))));
        if (steep)
            a = kPi / 2 - a;
        return std::signbit(x) ? kPi - a : a;
    }

    // sin x for x in [0, 4).
    double Sin(double x) const {
        const double scaled = x * kSineSteps + 0.5;
        if (!(scaled >= 0.0 && scaled < kSineNodes))
            return std::sin(x);
        // sin(xi + d) = sin xi cos d + cos xi sin d, with |d| <= 1/64.
        const int i = static_cast<int>(scaled);
        const double d = x - static_cast<double>(i) * (1.0 / kSineSteps);
        const double d2 = d * d;
        constexpr double s3 = 1.0 / 6, s5 = 1.0 / 120, s7 = 1.0 / 5040, s9 = 1.0 / 362880;
        constexpr double c4 = 1.0 / 24, c6 = 1.0 / 720, c8 = 1.0 / 40320;
        const double sinD = d + d * d2 * (-s3 + d2 * (s5 + d2 * (-s7 + d2 * s9)));
        const double cosD = 1.0 + d2 * (-0.5 + d2 * (c4 + d2 * (-c6 + d2 * c8)));
        return sinAt_[i] * cosD + cosAt_[i] * sinD;
    }

    // The tables and constants, for the lane forms (CvMesh_lanes_internal.h).
    static constexpr int64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFF;  // all but the sign
    static constexpr double kPi = 3.14159265358979323846;
    static constexpr int kRatioSteps = 16;
    static constexpr int kSineSteps = 32;
    static constexpr int kSineNodes = 4 * kSineSteps;
    const double* AtanTable() const { return atanAt_; }
    const double* SinTable() const { return sinAt_; }
    const double* CosTable() const { return cosAt_; }
    const double* SinCosTable() const { return sinCosAt_; }  // sin and cos of each point side by side

private:
    double atanAt_[kRatioSteps + 1];
    double sinAt_[kSineNodes];
    double cosAt_[kSineNodes];
    double sinCosAt_[2 * kSineNodes];
};

const Trig& SmoothingTrig() {
    static const Trig trig;
    return trig;
}

double LengthSquared(const CvVector3& v) {
    return double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
}

// CvSlerpDirections, step for step, where the compiler can see it and with the angles and sines
// of Trig: smoothing blends millions of shares. The lengths of p and q (both above 0) come from
// the caller, which knows them already.
CvVector3 SlerpDirections(const Trig& trig, const CvVector3& p, double lp, double a, const CvVector3& q, double lq,
                          double b) {
    double wa = a / (a + b);
    double wb = b / (a + b);
    const double d = double(p.x) * q.x + double(p.y) * q.y + double(p.z) * q.z;
    const double t = lp * lq;
    if (d >= 0.999 * t) {
        // Nearly parallel: a plain weighted sum is accurate enough.
    } else if (d < -0.9999 * t) {
        // Nearly opposite: no arc to follow, keep p's direction.
        wa = 1.0;
        wb = 0.0;
    } else {
        const double c = d / t;
        const double theta = trig.Atan2(std::sqrt((1.0 + c) * (1.0 - c)), c);
        const double s = std::sqrt(1.0 - c * c);
        wa = trig.Sin(wa * theta) / s;
        wb = trig.Sin(wb * theta) / s;
    }
    const double fp = wa / lp, fq = wb / lq;
    return CvVector3().SetDoubles(fp * p.x + fq * q.x, fp * p.y + fq * q.y, fp * p.z + fq * q.z);
}

// One face's share of a corner normal: the cross product of its two edges at the corner, and the
// angle between them as its weight.
struct Contribution {
    CvVector3 direction;
    double angle;
};

// A share with its length, worked out once for every blend of its fan that takes it.
struct Share {
    CvVector3 direction;
    double angle;
    double lengthSquared;
    double length;
};

// What a share is made from: the positions of a face's corner and of the corners before and after
// it, and whether the share is turned over (the face runs the other way round the fan).
struct ShareInput {
    CvVector3 before;
    CvVector3 at;
    CvVector3 after;
    bool reversed;
};

// A blend under way: the sum so far with its squared length, and the weight it has taken.
struct Blend {
    CvVector3 sum;
    double lengthSquared;
    double total;
};

}  // namespace

// The unit direction from p to q as an edge direction is kept (in floats); zero for no length.
static Vec UnitFromTo(const CvVector3& p, const CvVector3& q) {
    const Vec d = UnitOrZero({double(q.x) - p.x, double(q.y) - p.y, double(q.z) - p.z});
    return ToVec(CvVector3().SetDoubles(d.x, d.y, d.z));
}

// The share of the corner at p between the edges towards before and towards after: the cross
// product of the two unit directions, weighted by the angle between them.
static Contribution CornerShare(const CvVector3& before, const CvVector3& p, const CvVector3& after) {
    const Vec a = UnitFromTo(p, after);
    const Vec b = UnitFromTo(p, before);
    Contribution c{CvVector3(), 0.0};
    if (!(Dot(a, a) > 0.0) || !(Dot(b, b) > 0.0))
        return c;   // a zero-length edge has no angle and no direction
    // Rounding can push the cosine of nearly parallel unit edges past 1.
    const double x = std::clamp(Dot(a, b), -1.0, 1.0);
    c.angle = SmoothingTrig().Atan2(std::sqrt((1.0 + x) * (1.0 - x)), x);
    c.direction.SetDoubles(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return c;
}

// Faces of up to this many corners are searched corner by corner; larger ones through a table.
static constexpr int kMaxSearchedCorners = 16;

// The bits of a coordinate as SamePosition compares it: -0 and +0 alike.
static uint32_t CoordinateBits(float v) {
    if (v == 0.0f)
        return 0;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

static uint32_t MatchHash(const CvVector3& p) {
    uint64_t h = CoordinateBits(p.x) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29)) + CoordinateBits(p.y) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31)) + CoordinateBits(p.z) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Scratch memory of MatchCorners, kept from face to face.
struct CornerMatchScratch {
    std::vector<int> match;
    std::vector<uint64_t> hashes;        // two bits per hash slot: seen once, seen again
    std::vector<int> candidates;         // corners whose hash another corner has too
    std::vector<int> table;              // candidate number + 1 by slot, 0 when empty
};

// For every corner k of the face, the corner whose fan the smoothing of corner k walks: of the
// corners at corner k's position, tested in the order 1, 2, ..., n-1, 0, the last one (a face may
// pass the same position more than once); -1 where no corner matches, as for a position holding a
// NaN. position(i) gives the position of corner i. Small faces are searched; for large ones the
// time is linear in the corners: a map of position hashes, one byte per corner so that it stays
// in the cache, picks out the corners whose hash another corner shares, and only those go through
// an exact table (every other corner is the only one at its position, so it is its own).
template <class PositionOf>
static void MatchCorners(int n, const PositionOf& position, CornerMatchScratch& s) {
    std::vector<int>& match = s.match;
    match.resize(static_cast<size_t>(n));
    if (n <= kMaxSearchedCorners) {
        for (int k = 0; k < n; ++k) {
            int last = -1;
            for (int i = 1; i < n; ++i)
                if (SamePosition(position(i), position(k)))
                    last = i;
            match[static_cast<size_t>(k)] = SamePosition(position(0), position(k)) ? 0 : last;
        }
        return;
    }
    auto hasNaN = [](const CvVector3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); };
    // Four slots per corner: a corner shares its slot by chance with about one in five others.
    const size_t hashSlots = std::bit_ceil(4 * static_cast<size_t>(n));
    const size_t mask = hashSlots - 1;
    s.hashes.assign(hashSlots / 32, 0);
    for (int i = 0; i < n; ++i) {
        if (hasNaN(position(i)))
            continue;
        const size_t h = MatchHash(position(i)) & mask;
        uint64_t& word = s.hashes[h / 32];
        const uint64_t seen = uint64_t{1} << (2 * (h % 32));
        word |= word & seen ? seen << 1 : seen;
    }
    s.candidates.clear();
    for (int k = 0; k < n; ++k) {
        if (hasNaN(position(k))) {
            match[static_cast<size_t>(k)] = -1;
            continue;
        }
        const size_t h = MatchHash(position(k)) & mask;
        if (s.hashes[h / 32] & (uint64_t{2} << (2 * (h % 32))))
            s.candidates.push_back(k);
        else
            match[static_cast<size_t>(k)] = k;
    }
    if (s.candidates.empty())
        return;
    // The exact table keeps, per position, the candidate tested last; at most half its slots are
    // used. Candidates are in corner order, so corner 0, tested last, is inserted last.
    const size_t slots = std::bit_ceil(2 * s.candidates.size());
    const size_t slotMask = slots - 1;
    s.table.assign(slots, 0);
    const size_t count = s.candidates.size();
    const size_t first = s.candidates[0] == 0 ? 1 : 0;
    for (size_t step = 0; step < count; ++step) {
        const size_t c = first + step < count ? first + step : 0;
        const CvVector3& p = position(s.candidates[c]);
        for (size_t at = MatchHash(p) & slotMask;; at = (at + 1) & slotMask) {
            int& slot = s.table[at];
            if (slot == 0 || SamePosition(position(s.candidates[static_cast<size_t>(slot - 1)]), p)) {
                slot = static_cast<int>(c) + 1;  // a later corner at the same position takes the place
                break;
            }
        }
    }
    for (int k : s.candidates) {
        const CvVector3& p = position(k);
        for (size_t at = MatchHash(p) & slotMask; s.table[at] != 0; at = (at + 1) & slotMask) {
            const int other = s.candidates[static_cast<size_t>(s.table[at] - 1)];
            if (SamePosition(position(other), p)) {
                match[static_cast<size_t>(k)] = other;
                break;
            }
        }
    }
}

// The corners before and after corner k of n, without a division.
static inline int CornerBefore(int k, int n) { return k == 0 ? n - 1 : k - 1; }
static inline int CornerAfter(int k, int n) { return k + 1 == n ? 0 : k + 1; }

// A walk round the smooth fan of one corner (see WalkFan).
struct CvMesh::FanWalk {
    struct Visit {
        const Face* face;
        const Edge* in;         // the edge the walk came in by; for the first face, the fan's end
        const Edge* out;        // the edge it goes on by
        int corner;             // the face's corner between the two
        bool reversed;          // the face runs the other way round the fan (its edge into corner is not in)
    };
    // What the share of the face met is made from, as the walk blends it.
    static ShareInput InputOf(const Visit& v);

    std::vector<Visit> visits;  // in the order the walk blends them
    bool closed = false;        // the walk came round to the face it started from
    // The walk from the corner at the position of any face met that runs the same way as the walk
    // meets the same faces: the same order for an open fan, the same ring from just after its own
    // face for a closed one.
    bool shared = false;
};

// The share of face w at its corner k, met on a fan walk: the share as the corner's own edges give
// it, reversed when the face runs the other way round the fan.
ShareInput CvMesh::FanWalk::InputOf(const Visit& v) {
    const int n = v.face->cornerCount;
    const Corner* corners = v.face->Corners();
    const int k = v.corner;
    return ShareInput{corners[CornerBefore(k, n)].position, corners[k].position, corners[CornerAfter(k, n)].position,
                      v.reversed};
}

// Whether position is at exactly one corner of face; faces of many corners are not searched.
static bool OnlyCornerAt(const CvVector3* positions, int n, size_t stride, const CvVector3& position) {
    if (n > kMaxSearchedCorners)
        return false;
    int found = 0;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(positions);
    for (int i = 0; i < n; ++i, at += stride)
        found += SamePosition(*reinterpret_cast<const CvVector3*>(at), position) ? 1 : 0;
    return found == 1;
}

void CvMesh::WalkFan(const Face* face, int k, const CvVector3& position, double threshold, FanWalk* walk) const {
    walk->visits.clear();
    walk->closed = false;
    walk->shared = false;
    if (!face || k < 0)
        return;
    const int n = face->cornerCount;
    const Corner* corners = face->Corners();
    const Edge* in = CornerEdge(corners[(k + n - 1) % n]);
    const Edge* out = CornerEdge(corners[k]);
    if (!in || !out)
        return;

    // Crossing edge e out of face w: the face after w on e, that face's other edge at position and
    // the corner between the two.
    struct Step {
        const Face* face;
        const Edge* other;
        int corner;
    };
    auto stepAcross = [this, &position](const Edge* e, const Face* w, Step* step) {
        const Face* g = e->FaceAfter(w);
        if (!g)
            return false;
        const Corner* gc = g->Corners();
        const int gn = g->cornerCount;
        for (int i = 0; i < gn; ++i) {
            if (gc[i].edge != e->number + 1)
                continue;
            const bool atStart = SamePosition(gc[i].position, position);
            const Edge* other = CornerEdge(atStart ? gc[(i + gn - 1) % gn] : gc[(i + 1) % gn]);
            if (!other)
                return false;
            *step = Step{g, other, atStart ? i : (i + 1) % gn};
            return true;
        }
        return false;
    };

    const Edge* e1 = in;
    const Edge* e2 = out;
    const Face* w = face;
    int corner = k;
    Step step{};
    // Rewind to one end of the smooth fan (or round a closed one back to the start).
    bool startFound = false;  // an edge the walk may not cross, or the start met again
    for (int s = 0; s < kMaxFanSteps; ++s) {
        if (!(e1->weight >= threshold) || !stepAcross(e1, w, &step)) {
            startFound = true;
            break;
        }
        e2 = e1;
        e1 = step.other;
        w = step.face;
        corner = step.corner;
        if (e1 == out) {
            startFound = true;
            walk->closed = true;
            break;
        }
    }
    const Edge* rewound = e1;

    // A face runs the other way round the fan when its edge into the corner is not the edge the
    // walk came in by.
    auto reversed = [](const Face* g, int c, const Edge* e) {
        const int gn = g->cornerCount;
        return g->Corners()[(c + gn - 1) % gn].edge != e->number + 1;
    };
    walk->visits.push_back(FanWalk::Visit{w, e1, e2, corner, reversed(w, corner, e1)});
    bool endFound = false;
    bool cameRound = false;
    for (int s = 0; s < kMaxFanSteps; ++s) {
        if (!(e2->weight >= threshold) || !stepAcross(e2, w, &step)) {
            endFound = true;
            break;
        }
        e1 = e2;
        e2 = step.other;
        w = step.face;
        walk->visits.push_back(FanWalk::Visit{w, e1, e2, step.corner, reversed(w, step.corner, e1)});
        if (e2 == rewound) {
            endFound = true;
            cameRound = true;
            break;
        }
    }

    // Walked from the corner of another face met, the walk meets the same faces in the same turn
    // when every step can be retraced (each edge crossed has these two faces alone, the edges are
    // all different and each face is at the position once) and that face runs the same way round
    // as this walk, which the caller checks face by face. Within the step limits, the walk from
    // such a corner then stops at the same ends of an open fan; round a closed fan it starts just
    // after its own face.
    const std::vector<FanWalk::Visit>& visits = walk->visits;
    if (!startFound || !endFound || walk->closed != cameRound || visits.size() >= static_cast<size_t>(kMaxFanSteps))
        return;
    if (walk->closed && (!(rewound->weight >= threshold) || rewound->faceCount != 2))
        return;
    for (size_t i = 0; i < visits.size(); ++i) {
        const FanWalk::Visit& v = visits[i];
        if (i > 0 && v.in->faceCount != 2)
            return;
        if (!OnlyCornerAt(&v.face->Corners()[0].position, v.face->cornerCount, sizeof(Corner), position))
            return;
    }
    // The edges passed: the first face's in, then every face's out; a closed walk ends on its first.
    const size_t passed = visits.size() + (walk->closed ? 0 : 1);
    auto passedEdge = [&visits](size_t i) { return i == 0 ? visits[0].in : visits[i - 1].out; };
    for (size_t i = 1; i < passed; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (passedEdge(i) == passedEdge(j))
                return;
        }
    }
    walk->shared = true;
}

int CvMesh::WalkRing(const Face* face, int k, const CvVector3& position, double threshold, FanWalk* walk) const {
    walk->visits.clear();
    if (!face || k < 0)
        return 0;
    const int n = face->cornerCount;
    const Corner* corners = face->Corners();
    const Edge* in = CornerEdge(corners[CornerBefore(k, n)]);
    const Edge* out = CornerEdge(corners[k]);
    if (!in || !out || in == out || in->faceCount != 2)
        return 0;
    // Forward across out, face after face, until the walk crosses in back into this face. Every edge
    // crossed has two faces, so crossing it the other way leads back: WalkFan's rewind would go round
    // the same ring the other way to the face after this one, and its walk from there meets the
    // faces met here, in this order. The checks of a walk to be shared are made on the way.
    const Face* w = face;
    const Edge* e1 = in;
    const Edge* e2 = out;
    for (int s = 0;; ++s) {
        if (s + 1 >= kMaxFanSteps || !(e2->weight >= threshold) || e2->faceCount != 2)
            return 0;
        const Face* g = e2->FaceAfter(w);
        if (!g)
            return 0;
        const Corner* gc = g->Corners();
        const int gn = g->cornerCount;
        int i = 0;
        while (i < gn && gc[i].edge != e2->number + 1)
            ++i;
        if (i == gn)
            return 0;
        const bool atStart = SamePosition(gc[i].position, position);
        const int corner = atStart ? i : CornerAfter(i, gn);
        const Edge* other = CornerEdge(gc[atStart ? CornerBefore(i, gn) : CornerAfter(i, gn)]);
        if (!other || !OnlyCornerAt(&gc[0].position, gn, sizeof(Corner), position))
            return 0;
        const bool reversed = gc[CornerBefore(corner, gn)].edge != e2->number + 1;
        walk->visits.push_back(FanWalk::Visit{g, e2, other, corner, reversed});
        e1 = e2;
        e2 = other;
        w = g;
        if (e2 == out)
            break;
    }
    // Back at this face by in, its own out next: round.
    if (e1 != in || w != face)
        return 0;
    // The edges passed (each visit's in) all different.
    const std::vector<FanWalk::Visit>& visits = walk->visits;
    for (size_t i = 1; i < visits.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (visits[i].in == visits[j].in)
                return 0;
        }
    }
    walk->closed = true;
    walk->shared = true;
    return 1;
}

static Blend StartBlend(const Share& c) { return Blend{c.direction, c.lengthSquared, c.angle}; }

// The next share of a blend: along the arc when both have a direction and weight, else added.
static void BlendIn(const Trig& trig, Blend* b, const Share& c) {
    const bool haveSum = b->lengthSquared > 0.0;
    const bool haveDirection = c.lengthSquared > 0.0;
    if (haveSum && haveDirection && b->total + c.angle > 0.0) {
        b->sum = SlerpDirections(trig, b->sum, std::sqrt(b->lengthSquared), b->total, c.direction, c.length, c.angle);
        b->lengthSquared = LengthSquared(b->sum);
    } else if (haveDirection) {
        b->sum = CvVector3::Sum(b->sum, c.direction);
        b->lengthSquared = LengthSquared(b->sum);
    }
    b->total += c.angle;
}

// The share made from its input, one at a time: the form the lanes below must give the bits of.
static Share ShareFrom(const ShareInput& in) {
    Contribution c = CornerShare(in.before, in.at, in.after);
    if (in.reversed)
        c.direction = CvVector3(-c.direction.x, -c.direction.y, -c.direction.z);
    const double lengthSquared = LengthSquared(c.direction);
    return Share{c.direction, c.angle, lengthSquared, std::sqrt(lengthSquared)};
}

// A blend to make: shares[first + (start + step) % count] for step 0, 1, ..., count - 1 (a
// walk's shares from one face on, round to the face before it), into *out.
struct ChainJob {
    uint32_t first;
    uint32_t count;
    uint32_t start;
    Blend* out;
};

static const Share& ShareOfStep(const Share* shares, const ChainJob& c, size_t step) {
    const size_t i = c.start + step;
    return shares[c.first + (i < c.count ? i : i - c.count)];
}

// The chains one at a time, share after share.
static void ChainsOneAtATime(const Trig& trig, const Share* shares, const ChainJob* chains, size_t n,
                             std::vector<double>*) {
    for (size_t j = 0; j < n; ++j) {
        const ChainJob& c = chains[j];
        Blend b = StartBlend(ShareOfStep(shares, c, 0));
        for (size_t step = 1; step < c.count; ++step)
            BlendIn(trig, &b, ShareOfStep(shares, c, step));
        *c.out = b;
    }
}

// No unit vectors made here: every corner normal goes through CornerNormal.
static void UnitsOneAtATime(const CvVector3*, CvVector3*, uint8_t* ok, size_t n) { std::fill(ok, ok + n, uint8_t{0}); }

static void SharesOneAtATime(const Trig&, const ShareInput* in, Share* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = ShareFrom(in[i]);
}

// The lane forms, one copy for each kind of processor (see CvMesh_lanes_internal.h). The sources
// are compiled without contracting a product and a sum into one fused operation, which would round
// differently. Comparisons give masks of 64-bit lanes, which AVX2 and AVX-512 with its DQ and VL
// parts hold in vector registers.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
namespace lanes_avx512 {
#define CV_LANES_GATHER 512
#include "CvMesh_lanes_internal.h"
#undef CV_LANES_GATHER
}  // namespace lanes_avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes_avx2 {
#define CV_LANES_GATHER 256
#include "CvMesh_lanes_internal.h"
#undef CV_LANES_GATHER
}  // namespace lanes_avx2
#pragma GCC pop_options

namespace lanes_plain {
#define CV_LANES_GATHER 0
#include "CvMesh_lanes_internal.h"
#undef CV_LANES_GATHER
}  // namespace lanes_plain

struct BlendFunctions {
    void (*shares)(const Trig&, const ShareInput*, Share*, size_t);
    void (*chains)(const Trig&, const Share*, const ChainJob*, size_t, std::vector<double>*);
    void (*units)(const CvVector3*, CvVector3*, uint8_t*, size_t);
};

int CvBlendVersionRuns(CvBlendVersion version) {
    switch (version) {
    case CvBlendVersion::kCornerAtATime:
    case CvBlendVersion::kOneAtATime:
    case CvBlendVersion::kLanesPlain:
        return 1;
    case CvBlendVersion::kLanesAvx:
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    case CvBlendVersion::kLanesAvx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                       __builtin_cpu_supports("avx512vl")
                   ? 1
                   : 0;
    }
    return 0;
}

// The version set by CvUseBlendVersion; -1 while none is.
static std::atomic<int> g_blendVersion{-1};

static CvBlendVersion BlendVersionInUse() {
    const int set = g_blendVersion.load(std::memory_order_relaxed);
    if (set >= 0)
        return static_cast<CvBlendVersion>(set);
    if (CvBlendVersionRuns(CvBlendVersion::kLanesAvx512))
        return CvBlendVersion::kLanesAvx512;
    return CvBlendVersionRuns(CvBlendVersion::kLanesAvx) ? CvBlendVersion::kLanesAvx : CvBlendVersion::kLanesPlain;
}

CvBlendVersion CvUseBlendVersion(CvBlendVersion version) {
    const CvBlendVersion before = BlendVersionInUse();
    if (CvBlendVersionRuns(version))
        g_blendVersion.store(static_cast<int>(version), std::memory_order_relaxed);
    return before;
}

static BlendFunctions BlendFunctionsOf(CvBlendVersion version) {
    switch (version) {
    case CvBlendVersion::kCornerAtATime:
    case CvBlendVersion::kOneAtATime:
        return {SharesOneAtATime, ChainsOneAtATime, UnitsOneAtATime};
    case CvBlendVersion::kLanesPlain:
        return {lanes_plain::SharesLanes, lanes_plain::ChainsLanes, lanes_plain::UnitsLanes};
    case CvBlendVersion::kLanesAvx:
        return {lanes_avx2::SharesLanes, lanes_avx2::ChainsLanes, lanes_avx2::UnitsLanes};
    case CvBlendVersion::kLanesAvx512:
        return {lanes_avx512::SharesLanes, lanes_avx512::ChainsLanes, lanes_avx512::UnitsLanes};
    }
    return {lanes_plain::SharesLanes, lanes_plain::ChainsLanes, lanes_plain::UnitsLanes};
}

namespace {

// Blends of several fans, made together. A blend takes the shares of its walk from one face on, in
// the order of the walk, round to the face before it (a walk's own blend starts at its first face;
// a closed fan also gives every face met its blend from its own place on). The shares are made
// together first, then the blends, kLanes * kGroups at a time and longest first (ChainsLanesOf), each
// in the same order as alone, so the sums are the same bits. The corner normals wait for Flush.
class FanBlends {
public:
    // Enough blends to fill the lanes with chains of one length (a closed fan of a regular mesh has
    // six).
    static constexpr size_t kBatch = 256;

    // The next share of the walk under way.
    void AddShare(const ShareInput& input) { inputs_.push_back(input); }

    // Ends the walk under way, of count shares: its blends (one, or one from every face for a
    // round); returns the number of the first, the walk's own.
    size_t EndWalk(size_t count, bool round) {
        const size_t first = inputs_.size() - count;
        const size_t own = chains_.size();
        for (size_t i = 0; i < (round ? count : 1); ++i)
            chains_.push_back(ChainJob{static_cast<uint32_t>(first), static_cast<uint32_t>(count),
                                       static_cast<uint32_t>(i), nullptr});
        return own;
    }

    // The corner normal written at Flush from blend number chain.
    void AddCorner(CvVector3* normal, size_t chain, const CvVector3* faceNormal) {
        targets_.push_back(Target{normal, chain, faceNormal});
    }

    bool Full() const { return chains_.size() >= kBatch; }

    void Flush(const Trig& trig);

private:
    struct Target {
        CvVector3* normal;
        size_t chain;
        const CvVector3* faceNormal;
    };

    std::vector<ShareInput> inputs_;
    std::vector<Share> shares_;
    std::vector<ChainJob> chains_;
    std::vector<ChainJob> ordered_;  // chains_, longest first
    std::vector<Target> targets_;
    std::vector<Blend> blends_;
    std::vector<CvVector3> sums_;   // by target: the blend's sum, then its unit vector
    std::vector<uint8_t> unitMade_;  // by target: 1 where sums_ holds the unit vector
    std::vector<double> laidOut_;  // the shares of a group of chains step by step (ChainsLanesOf)
};

}  // namespace

// The corner normal from the blend of its fan: the blend made a unit vector; the face's own
// normal when the blend has no direction (nothing but degenerate edges around the corner).
static CvVector3 CornerNormal(const CvVector3& sum, const CvVector3& faceNormal) {
    const Vec unit = UnitOrZero(ToVec(sum));
    if (Dot(unit, unit) > 0.0 && std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z))
        return CvVector3().SetDoubles(unit.x, unit.y, unit.z);
    if (LengthSquared(faceNormal) > 0.0)
        return faceNormal;
    return CvVector3(0.0f, 1.0f, 0.0f);
}

void FanBlends::Flush(const Trig& trig) {
    const BlendFunctions functions = BlendFunctionsOf(BlendVersionInUse());
    shares_.resize(inputs_.size());
    functions.shares(trig, inputs_.data(), shares_.data(), inputs_.size());
    const size_t n = chains_.size();
    blends_.resize(n);
    for (size_t j = 0; j < n; ++j)
        chains_[j].out = &blends_[j];
    // Longest first, by counting: a walk's faces are bounded by its steps.
    constexpr size_t kLongest = 2 * CvMesh::kMaxFanSteps + 2;
    size_t starts[kLongest + 1] = {};
    for (const ChainJob& c : chains_)
        ++starts[kLongest - std::min<size_t>(c.count, kLongest)];
    for (size_t i = 0, at = 0; i <= kLongest; ++i)
        at += std::exchange(starts[i], at);
    ordered_.resize(n);
    for (const ChainJob& c : chains_)
        ordered_[starts[kLongest - std::min<size_t>(c.count, kLongest)]++] = c;
    functions.chains(trig, shares_.data(), ordered_.data(), n, &laidOut_);
    const size_t corners = targets_.size();
    sums_.resize(corners);
    unitMade_.resize(corners);
    for (size_t i = 0; i < corners; ++i)
        sums_[i] = blends_[targets_[i].chain].sum;
    functions.units(sums_.data(), sums_.data(), unitMade_.data(), corners);
    for (size_t i = 0; i < corners; ++i) {
        const Target& c = targets_[i];
        *c.normal = unitMade_[i] ? sums_[i] : CornerNormal(blends_[c.chain].sum, *c.faceNormal);
    }
    inputs_.clear();
    chains_.clear();
    targets_.clear();
}

int CvMesh::SmoothNormals(double threshold) {
    EnsureEdges();
    if (BlendVersionInUse() == CvBlendVersion::kCornerAtATime) {
        // The smoothing as it is defined: every corner walks its own fan and blends the shares one
        // at a time, in the order of its walk. The other forms must give its bits.
        CornerMatchScratch scratch;
        FanWalk walk;
        const Trig& trig = SmoothingTrig();
        for (Face* face : faces_) {
            if (!face)
                continue;
            Corner* corners = face->Corners();
            const int n = face->cornerCount;
            MatchCorners(n, [corners](int i) -> const CvVector3& { return corners[i].position; }, scratch);
            for (int k = 0; k < n; ++k) {
                WalkFan(face, scratch.match[static_cast<size_t>(k)], corners[k].position, threshold, &walk);
                if (walk.visits.empty()) {
                    corners[k].normal = CvVector3(0.0f, 1.0f, 0.0f);
                    continue;
                }
                Blend b = StartBlend(ShareFrom(FanWalk::InputOf(walk.visits[0])));
                for (size_t i = 1; i < walk.visits.size(); ++i)
                    BlendIn(trig, &b, ShareFrom(FanWalk::InputOf(walk.visits[i])));
                corners[k].normal = CornerNormal(b.sum, face->normal);
            }
        }
        return 1;
    }
    // A fan is walked once, from the first of its corners met; the corners of the other faces it
    // meets take their normals from that walk (see WalkFan). Each slice of faces writes only its own
    // corners, and the walks read positions, edges and weights, which stay fixed, so slices run
    // side by side.
    // Per face, the corners (of the first kMarked) a walk from an earlier face has set; the others
    // walk their fans themselves. One block for all the slices, so that a large one goes back to the
    // system with the rest of the mesh's blocks.
    using Marks = uint8_t;
    constexpr int kMarked = 8;
    std::unique_ptr<Marks[], FreeBlock> doneBlock(static_cast<Marks*>(CvMeshNewBlock(faces_.size() * sizeof(Marks))));
    ForEachSlice(faces_.size(), [this, threshold, &doneBlock](size_t begin, size_t end) {
        CornerMatchScratch scratch;
        FanWalk walk;
        FanBlends blends;
        const Trig& trig = SmoothingTrig();
        Marks* done = doneBlock.get() + begin;
        std::fill(done, done + (end - begin), Marks{0});
        for (size_t f = begin; f < end; ++f) {
            Face* face = faces_[f];
            if (!face)
                continue;
            Corner* corners = face->Corners();
            const int n = face->cornerCount;
            MatchCorners(n, [corners](int i) -> const CvVector3& { return corners[i].position; }, scratch);
            for (int k = 0; k < n; ++k) {
                if (k < kMarked && (done[f - begin] >> k & 1u))
                    continue;
                const int match = scratch.match[static_cast<size_t>(k)];
                if (!WalkRing(face, match, corners[k].position, threshold, &walk))
                    WalkFan(face, match, corners[k].position, threshold, &walk);
                const size_t count = walk.visits.size();
                if (!count) {
                    corners[k].normal = CvVector3(0.0f, 1.0f, 0.0f);
                    continue;
                }
                for (size_t i = 0; i < count; ++i)
                    blends.AddShare(FanWalk::InputOf(walk.visits[i]));
                // Round a closed fan every face met blends from its own place on; the walk's
                // own blend is the one from its first face.
                const bool round = walk.shared && walk.closed;
                const size_t own = blends.EndWalk(count, round);
                blends.AddCorner(&corners[k].normal, own, &face->normal);
                if (walk.shared) {
                    for (size_t i = 0; i < count; ++i) {
                        const FanWalk::Visit& v = walk.visits[i];
                        const size_t at = static_cast<size_t>(v.face->index);
                        if (at <= f || at >= end || v.corner >= kMarked || (done[at - begin] >> v.corner & 1u))
                            continue;
                        Corner* vc = faces_[at]->Corners();
                        const int vn = v.face->cornerCount;
                        // A face running the other way round walks the fan the other way.
                        if (vc[CornerBefore(v.corner, vn)].edge != v.in->number + 1 ||
                            vc[v.corner].edge != v.out->number + 1)
                            continue;
                        done[at - begin] = static_cast<Marks>(done[at - begin] | 1u << v.corner);
                        blends.AddCorner(&vc[v.corner].normal, round ? own + (i + 1 == count ? 0 : i + 1) : own, &v.face->normal);
                    }
                }
                if (blends.Full())
                    blends.Flush(trig);
            }
        }
        blends.Flush(trig);
    });
    return 1;
}

int CvMesh::CountBadNormals() const {
    int bad = 0;
    for (const Face* face : faces_) {
        if (!face)
            continue;
        const Corner* corners = face->Corners();
        for (int k = 0; k < face->cornerCount; ++k) {
            const double l = corners[k].normal.LengthSquared();
            if (l < 0.25 || l > 9.0 || std::isnan(l))
                ++bad;
        }
    }
    return bad;
}
