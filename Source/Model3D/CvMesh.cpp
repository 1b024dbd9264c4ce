#include "CvMesh.h"

#include "CvCommon.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

struct CvMesh::Corner {
    Edge* edge;             // from this corner to the next one
    CvVector3 position;
    CvVector3 normal;
    float u;
    float v;
};

// One heap block per face: this header, then cornerCount corners.
struct CvMesh::Face {
    int32_t groupId;
    Shader* shader;
    CvVector3 normal;
    int32_t index;
    int32_t cornerCount;

    Corner* Corners() { return reinterpret_cast<Corner*>(this + 1); }
    const Corner* Corners() const { return reinterpret_cast<const Corner*>(this + 1); }
};

struct CvMesh::Edge {
    Edge* nextFree = nullptr;       // while on the mesh's free list
    Face* inlineFaces[2] = {};
    std::unique_ptr<Face*[]> heapFaces;
    int32_t hash = 0;
    CvVector3 p0, p1;               // in the order of the face that made the edge
    float weight = 0.0f;            // 1.0 smooth, 0.0 crease
    CvVector3 unit;                 // (p1 - p0) normalised, zero for a degenerate edge; set by smoothing
    int32_t faceCount = 0;
    int32_t faceCapacity = 2;

    Face** Faces() { return heapFaces ? heapFaces.get() : inlineFaces; }
    Face* const* Faces() const { return heapFaces ? heapFaces.get() : inlineFaces; }

    // Lists the face once, after the faces already there.
    void AddFace(Face* face) {
        Face** list = Faces();
        for (int i = 0; i < faceCount; ++i)
            if (list[i] == face)
                return;
        if (faceCount + 1 > faceCapacity) {
            const int capacity = ((faceCount + 1) & ~3) + 8;
            std::unique_ptr<Face*[]> grown(new (std::nothrow) Face*[static_cast<size_t>(capacity)]);
            if (!grown)
                CvFatalError("Futility\n");
            std::copy(list, list + faceCount, grown.get());
            heapFaces = std::move(grown);
            faceCapacity = capacity;
            list = heapFaces.get();
        }
        list[faceCount++] = face;
    }

    void RemoveFace(const Face* face) {
        Face** list = Faces();
        faceCount = static_cast<int32_t>(std::remove(list, list + faceCount, face) - list);
    }

    // The face after face in the list, wrapping at the end; null when the edge has fewer than two
    // faces or does not list face.
    Face* FaceAfter(const Face* face) const {
        if (faceCount < 2)
            return nullptr;
        Face* const* list = Faces();
        for (int i = 0; i < faceCount; ++i)
            if (list[i] == face)
                return list[(i + 1) % faceCount];
        return nullptr;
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

// Faces of up to this many corners come from the mesh's blocks.
static constexpr int kPooledCorners = 32;
// Face blocks grow from 4 KiB to 1 MiB, so small meshes stay small.
static constexpr size_t kFirstFaceBlock = 4096;
static constexpr size_t kLargestFaceBlock = size_t{1} << 20;

CvMesh::CvMesh() : name_("Default"), displayName_("Default") {}

CvMesh::~CvMesh() {
    DeletePolygons();
}

// The slot key of an edge: a strong mix of the bits of both end positions, the same in either
// order. The edge hash of the mesh (PositionHash) gives whole grids of integer positions the same
// value, which would pile their edges into one long probe run; the hash is still compared before
// the positions, as it always was.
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

static uint32_t EdgeKey(const CvVector3& a, const CvVector3& b) {
    return PositionKey(a) ^ PositionKey(b);
}

void CvMesh::GrowEdgeTable() {
    const int bits = edgeSlotBits_ ? edgeSlotBits_ + 1 : std::countr_zero(static_cast<uint32_t>(kInitialEdgeSlots));
    if (bits > 31)
        CvFatalError("Futility\n");
    const size_t size = size_t{1} << bits;
    std::unique_ptr<EdgeSlot[]> slots(new (std::nothrow) EdgeSlot[size]);
    if (!slots)
        CvFatalError("Futility\n");
    std::fill(slots.get(), slots.get() + size, EdgeSlot{0u, nullptr});
    std::unique_ptr<EdgeSlot[]> old = std::move(edgeSlots_);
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

CvMesh::Edge* CvMesh::FindOrAddEdge(const CvVector3& from, const CvVector3& to) {
    // At most half the slots are used, so probe runs stay short.
    if (!edgeSlotBits_ || static_cast<size_t>(edgeCount_ + 1) * 2 > (size_t{1} << edgeSlotBits_))
        GrowEdgeTable();
    const int32_t h = PositionHash(from) ^ PositionHash(to);
    const uint32_t key = EdgeKey(from, to);
    const uint32_t mask = (uint32_t{1} << edgeSlotBits_) - 1;
    uint32_t at = SlotOf(key);
    for (; edgeSlots_[at].edge; at = (at + 1) & mask) {
        if (edgeSlots_[at].key != key)
            continue;
        Edge* e = edgeSlots_[at].edge;
        if (e->hash != h)
            continue;
        if ((SamePosition(e->p0, from) && SamePosition(e->p1, to)) ||
            (SamePosition(e->p0, to) && SamePosition(e->p1, from)))
            return e;
    }
    Edge* e = NewEdge();
    e->hash = h;
    e->p0 = from;
    e->p1 = to;
    edgeSlots_[at] = EdgeSlot{key, e};
    ++edgeCount_;
    return e;
}

CvMesh::Edge* CvMesh::NewEdge() {
    if (Edge* e = freeEdges_) {
        freeEdges_ = e->nextFree;
        *e = Edge{};
        return e;
    }
    if (lastChunkUsed_ == lastChunkSize_) {
        // Chunks double from 64 to 4096 edges, so small meshes stay small.
        const int size = lastChunkSize_ ? std::min(lastChunkSize_ * 2, 4096) : 64;
        std::unique_ptr<Edge[]> chunk(new (std::nothrow) Edge[static_cast<size_t>(size)]);
        if (!chunk)
            CvFatalError("Futility\n");
        edgeChunks_.push_back(std::move(chunk));
        lastChunkSize_ = size;
        lastChunkUsed_ = 0;
    }
    return &edgeChunks_.back()[static_cast<size_t>(lastChunkUsed_++)];
}

void CvMesh::DeleteEdge(Edge* edge) {
    *edge = Edge{};
    edge->nextFree = freeEdges_;
    freeEdges_ = edge;
}

void CvMesh::UnlinkEdge(Edge* edge) {
    if (!edgeSlotBits_)
        return;
    const uint32_t mask = (uint32_t{1} << edgeSlotBits_) - 1;
    uint32_t hole = SlotOf(EdgeKey(edge->p0, edge->p1));
    while (edgeSlots_[hole].edge && edgeSlots_[hole].edge != edge)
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
    edgeSlots_[hole] = EdgeSlot{0u, nullptr};
    --edgeCount_;
}

template <class Fn>
void CvMesh::ForEachEdge(Fn fn) const {
    const size_t size = edgeSlotBits_ ? size_t{1} << edgeSlotBits_ : 0;
    for (size_t i = 0; i < size; ++i)
        if (edgeSlots_[i].edge)
            fn(edgeSlots_[i].edge);
}

CvMesh::Face* CvMesh::NewFace(int cornerCount) {
    static_assert(sizeof(Face) % alignof(Corner) == 0, "corners follow the face header");
    static_assert(sizeof(Face) % alignof(Face) == 0 && sizeof(Corner) % alignof(Face) == 0,
                  "faces packed into a block stay aligned");
    const size_t bytes = sizeof(Face) + static_cast<size_t>(cornerCount) * sizeof(Corner);
    if (cornerCount > kPooledCorners) {
        void* block = ::operator new(bytes, std::nothrow);
        if (!block)
            CvFatalError("Futility\n");
        return static_cast<Face*>(block);
    }
    if (freeFaces_.size() > static_cast<size_t>(cornerCount) && freeFaces_[static_cast<size_t>(cornerCount)]) {
        Face* face = freeFaces_[static_cast<size_t>(cornerCount)];
        freeFaces_[static_cast<size_t>(cornerCount)] = *reinterpret_cast<Face**>(face);
        return face;
    }
    if (faceBlocks_.empty() || faceBlockUsed_ + bytes > faceBlockSize_) {
        const size_t size = faceBlocks_.empty() ? kFirstFaceBlock : std::min(faceBlockSize_ * 2, kLargestFaceBlock);
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
        if (!block)
            CvFatalError("Futility\n");
        faceBlocks_.push_back(std::move(block));
        faceBlockSize_ = size;
        faceBlockUsed_ = 0;
    }
    void* at = faceBlocks_.back().get() + faceBlockUsed_;
    faceBlockUsed_ += bytes;
    return static_cast<Face*>(at);
}

void CvMesh::FreeFace(Face* face) {
    const int n = face->cornerCount;
    face->~Face();
    if (n > kPooledCorners) {
        ::operator delete(face);
        return;
    }
    if (freeFaces_.size() <= static_cast<size_t>(n))
        freeFaces_.resize(static_cast<size_t>(n) + 1, nullptr);
    // The freed block holds the link to the next free face of its size.
    *reinterpret_cast<Face**>(face) = freeFaces_[static_cast<size_t>(n)];
    freeFaces_[static_cast<size_t>(n)] = face;
}

void CvMesh::RemoveFace(Face* face) {
    // One face may use an edge at several corners, so edges are deleted only after every corner
    // has let go of them.
    std::vector<Edge*> orphans;
    Corner* corners = face->Corners();
    for (int k = 0; k < face->cornerCount; ++k) {
        Edge* e = corners[k].edge;
        if (!e || e->faceCount == 0)
            continue;
        e->RemoveFace(face);
        if (e->faceCount == 0)
            orphans.push_back(e);
    }
    for (Edge* e : orphans) {
        UnlinkEdge(e);
        DeleteEdge(e);
    }
}

int CvMesh::SetPolygon(int index, const CvPolygon* polygon) {
    if (!polygon || polygon->GetCornerCount() < 3)
        return 0;
    if (index < 0 || index >= GetFaceCount()) {
        index = GetFaceCount();
        faces_.emplace_back();
    }
    if (Face* old = faces_[static_cast<size_t>(index)]) {
        RemoveFace(old);
        FreeFace(old);
        faces_[static_cast<size_t>(index)] = nullptr;
    }

    const int n = polygon->GetCornerCount();
    Face* face = new (NewFace(n)) Face{polygon->groupId, polygon->shader, polygon->faceNormal, index, n};
    if (SamePosition(face->normal, CvVector3()))
        polygon->ComputeFaceNormal(&face->normal);

    const CvVector3* positions = polygon->Positions();
    const CvVector3* normals = polygon->Normals();
    Corner* corners = face->Corners();
    for (int k = 0; k < n; ++k)
        new (&corners[k]) Corner{nullptr, positions[k], normals[k], polygon->U()[k], polygon->V()[k]};
    for (int j = 0; j < n; ++j) {
        const int prev = (j + n - 1) % n;
        Edge* e = FindOrAddEdge(positions[prev], positions[j]);
        e->AddFace(face);
        e->weight = polygon->EdgeWeights()[prev];
        corners[prev].edge = e;
    }
    faces_[static_cast<size_t>(index)] = face;
    return 1;
}

int CvMesh::AddPolygon(const CvPolygon* polygon) {
    return SetPolygon(GetFaceCount(), polygon);
}

// Group, shader and every corner's position, normal, u and v of face into the record; 0 when the
// record cannot take that many corners.
template <class F, class Record>
static int CopyCorners(const F* face, Record* polygon) {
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
    polygon->shader = face->shader;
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
    if (!CopyCorners(face, polygon))
        return 0;
    const Corner* corners = face->Corners();
    for (int k = 0; k < face->cornerCount; ++k) {
        const Face* across = corners[k].edge ? corners[k].edge->FaceAfter(face) : nullptr;
        polygon->Neighbours()[k] = across ? CvFaceCursor{0, across->index, 1} : CvFaceCursor{0, -1, 0};
    }
    polygon->faceNormal = face->normal;
    return 1;
}

int CvMesh::GetPolygonLite(int index, CvPolygonLite* polygon) const {
    const Face* face = FaceAt(index);
    if (!polygon || !face)
        return 0;
    return CopyCorners(face, polygon);
}

Shader* CvMesh::GetFaceShader(int index) const {
    const Face* face = FaceAt(index);
    return face ? face->shader : nullptr;
}

int CvMesh::SetFaceShader(int index, Shader* shader) {
    Face* face = const_cast<Face*>(FaceAt(index));
    if (!face)
        return 0;
    face->shader = shader;
    return 1;
}

float CvMesh::GetCornerEdgeWeight(int index, int corner) const {
    const Face* face = FaceAt(index);
    if (!face || corner < 0 || corner >= face->cornerCount || !face->Corners()[corner].edge)
        return -1.0f;
    return face->Corners()[corner].edge->weight;
}

void CvMesh::DeletePolygons() {
    for (Face* face : faces_) {
        if (face && face->cornerCount > kPooledCorners)
            FreeFace(face);
    }
    faces_.clear();
    faceBlocks_.clear();
    faceBlockUsed_ = 0;
    faceBlockSize_ = 0;
    freeFaces_.clear();
    edgeSlots_.reset();
    edgeSlotBits_ = 0;
    edgeChunks_.clear();
    lastChunkSize_ = 0;
    lastChunkUsed_ = 0;
    freeEdges_ = nullptr;
    edgeCount_ = 0;
}

int CvMesh::MarkCreases(double threshold, int absolute) {
    const double t = std::fabs(threshold);
    ForEachEdge([t, absolute](Edge* e) {
        e->weight = 1.0f;
        if (e->faceCount < 2)
            return;
        const CvVector3& a = e->Faces()[0]->normal;
        const CvVector3& c = e->Faces()[1]->normal;
        const double dot = double(a.x) * c.x + double(a.y) * c.y + double(a.z) * c.z;
        const double cosine = dot / (a.Length() * c.Length() + 1e-8);
        if (!(t <= (absolute ? std::fabs(cosine) : cosine)))
            e->weight = 0.0f;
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

// One face's share of a corner normal: the cross product of its two edges at the corner, and the
// angle between them as its weight.
struct Contribution {
    CvVector3 direction;
    double angle;
};

}  // namespace

// Unit direction of the edge leaving position p; zero when the edge does not touch p or has no
// length. Uses the direction smoothing caches on every edge.
template <class E>
static Vec DirectionFrom(const E* e, const CvVector3& p) {
    if (SamePosition(e->p0, p))
        return ToVec(e->unit);
    if (SamePosition(e->p1, p))
        return {-double(e->unit.x), -double(e->unit.y), -double(e->unit.z)};
    return {0.0, 0.0, 0.0};
}

template <class E>
static Contribution Contribute(const E* e1, const E* e2, const CvVector3& p) {
    const Vec a = DirectionFrom(e2, p);
    const Vec b = DirectionFrom(e1, p);
    Contribution c{CvVector3(), 0.0};
    if (!(Dot(a, a) > 0.0) || !(Dot(b, b) > 0.0))
        return c;   // a zero-length edge has no angle and no direction
    // Rounding can push the cosine of nearly parallel unit edges past 1.
    const double x = std::clamp(Dot(a, b), -1.0, 1.0);
    c.angle = std::atan2(std::sqrt((1.0 + x) * (1.0 - x)), x);
    c.direction.SetDoubles(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return c;
}

CvVector3 CvMesh::SmoothCornerNormal(const Face* face, const CvVector3& position, double threshold) const {
    if (!face)
        return CvVector3();
    const int n = face->cornerCount;
    const Corner* corners = face->Corners();
    // Corners 1 .. n-1 are tested, then 0; the last match wins.
    int k = -1;
    for (int i = 1; i <= n; ++i)
        if (SamePosition(corners[i % n].position, position))
            k = i % n;
    if (k < 0)
        return CvVector3(0.0f, 1.0f, 0.0f);
    const Edge* in = corners[(k + n - 1) % n].edge;
    const Edge* out = corners[k].edge;
    if (!in || !out)
        return CvVector3(0.0f, 1.0f, 0.0f);

    // Crossing edge e out of face w: the face after w on e, and that face's other edge at position.
    struct Step {
        const Face* face;
        const Edge* other;
    };
    auto stepAcross = [&position](const Edge* e, const Face* w, Step* step) {
        const Face* g = e->FaceAfter(w);
        if (!g)
            return false;
        const Corner* gc = g->Corners();
        const int gn = g->cornerCount;
        for (int i = 0; i < gn; ++i) {
            if (gc[i].edge != e)
                continue;
            const Edge* other = SamePosition(gc[i].position, position) ? gc[(i + gn - 1) % gn].edge : gc[(i + 1) % gn].edge;
            if (!other)
                return false;
            *step = Step{g, other};
            return true;
        }
        return false;
    };

    const Edge* e1 = in;
    const Edge* e2 = out;
    const Face* w = face;
    Step step{};
    // Rewind to one end of the smooth fan (or round a closed one back to the start).
    for (int s = 0; s < kMaxFanSteps && e1->weight >= threshold && stepAcross(e1, w, &step); ++s) {
        e2 = e1;
        e1 = step.other;
        w = step.face;
        if (e1 == out)
            break;
    }
    const Edge* rewound = e1;

    Contribution c = Contribute(e1, e2, position);
    CvVector3 sum = c.direction;
    double total = c.angle;
    for (int s = 0; s < kMaxFanSteps && e2->weight >= threshold && stepAcross(e2, w, &step); ++s) {
        e1 = e2;
        e2 = step.other;
        w = step.face;
        c = Contribute(e1, e2, position);
        const bool haveSum = sum.LengthSquared() > 0.0;
        const bool haveDirection = c.direction.LengthSquared() > 0.0;
        if (haveSum && haveDirection && total + c.angle > 0.0)
            sum = CvSlerpDirections(sum, total, c.direction, c.angle);
        else if (haveDirection)
            sum = CvVector3::Sum(sum, c.direction);
        total += c.angle;
        if (e2 == rewound)
            break;
    }

    const Vec unit = UnitOrZero(ToVec(sum));
    if (Dot(unit, unit) > 0.0 && std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z))
        return CvVector3().SetDoubles(unit.x, unit.y, unit.z);
    // Nothing but degenerate edges around the corner: keep the face's own direction.
    if (face->normal.LengthSquared() > 0.0)
        return face->normal;
    return CvVector3(0.0f, 1.0f, 0.0f);
}

int CvMesh::SmoothNormals(double threshold) {
    ForEachEdge([](Edge* e) {
        const Vec d = UnitOrZero({double(e->p1.x) - e->p0.x, double(e->p1.y) - e->p0.y, double(e->p1.z) - e->p0.z});
        e->unit.SetDoubles(d.x, d.y, d.z);
    });
    for (Face* face : faces_) {
        if (!face)
            continue;
        Corner* corners = face->Corners();
        for (int k = 0; k < face->cornerCount; ++k)
            corners[k].normal = SmoothCornerNormal(face, corners[k].position, threshold);
    }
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
