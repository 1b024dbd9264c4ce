// What a mesh derives from its arrays for drawing: render triangles, the edge table, triangle and
// render normals, render vertices split by material, and the bounds with their corners.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ox_lock.h"
#include "ox_triangulate.h"
#include "ox_mesh.h"
#include "ox_node.h"
#include "ox_report.h"
#include "ox_scenelink.h"

namespace {

// Reported by GroupNormals when the roots or render vertices it made disagree with the count it
// counted beforehand.
constexpr int kErrSmoothGroups = 16;  // "Construct SmoothGroups ERROR!"
constexpr double kPi = 3.141592653589793;
// From this size on, LargeBlock aligns to this boundary, rounds up to it and hints huge pages.
constexpr size_t kHugePage = size_t{2} << 20;
// GroupNormals keeps its temporaries for the next call on the same thread up to this size.
constexpr size_t kKeptScratchBytes = size_t{64} << 20;

template <typename T>
T* NewArray(size_t count) {
    // Zero-filled; a count of zero gives null without allocating.
    return count ? static_cast<T*>(std::calloc(count, sizeof(T))) : nullptr;
}

// A block that std::free releases. From 2 MiB on it starts on a 2 MiB boundary with the huge-page
// hint: every fresh 4 KiB page faults on its first write, and for the arrays of a million
// triangles those faults cost more than filling them. Null for no bytes or no memory.
void* LargeBlock(size_t bytes, bool zeroed) {
    if (bytes == 0)
        return nullptr;
    if (bytes < kHugePage)
        return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    // Guards the rounding below against overflow.
    if (bytes > SIZE_MAX - kHugePage)
        return nullptr;
    // Rounded up to whole 2 MiB units, because aligned_alloc is given a size that is a multiple of
    // its alignment: 3 MiB becomes 4 MiB.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block)
        return nullptr;
    (void)::madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without it the block still works
    // Only the requested bytes are cleared, not the rounding tail.
    if (zeroed)
        std::memset(block, 0, bytes);
    return block;
}

template <typename T>
T* NewLargeArray(size_t count, bool zeroed) {
    // A count whose byte size would overflow size_t gets null.
    return count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T*>(LargeBlock(count * sizeof(T), zeroed));
}

// Render triangles written straight into the array the mesh keeps: reserved exactly where the
// face kinds tell the count, else to a bound, and grown should an answer pass it.
class TriangleArray {
public:
    TriangleArray() = default;
    ~TriangleArray() { std::free(data_); }
    TriangleArray(const TriangleArray&) = delete;
    TriangleArray& operator=(const TriangleArray&) = delete;

    // Reserve(0) succeeds without allocating.
    [[nodiscard]] bool Reserve(size_t count) { return count == 0 || Grow(count); }
    [[nodiscard]] bool Add(const ox_RENDERTRI& t) {
        // A full array doubles, starting at 64 entries, so total copying stays proportional to the
        // final size. A failed grow leaves the array as it was.
        if (size_ == capacity_ && !Grow(std::max<size_t>(2 * capacity_, 64)))
            return false;
        data_[size_++] = t;
        return true;
    }
    [[nodiscard]] size_t Size() const { return size_; }
    /// Hands the array over (null when it holds nothing).
    ox_RENDERTRI* Take() {
        // With nothing made, Take returns null and the destructor still frees any reserved block.
        if (size_ == 0)
            return nullptr;
        ox_RENDERTRI* data = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return data;
    }

private:
    bool Grow(size_t capacity) {
        // Grow goes through NewLargeArray, so a large reserve gets the huge-page block; std::free
        // releases it here, in the destructor, and in the mesh's ClearValid.
        auto* data = NewLargeArray<ox_RENDERTRI>(capacity, /*zeroed=*/false);
        if (!data)
            return false;
        if (size_)
            std::memcpy(data, data_, size_ * sizeof(ox_RENDERTRI));
        std::free(data_);
        data_ = data;
        capacity_ = capacity;
        return true;
    }

    ox_RENDERTRI* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// GroupNormals' lists, kept between calls on one thread: pages written once cost nothing to fill
// again, fresh ones fault on their first write. Blocks above kKeptScratchBytes go after the call.
class GroupScratch {
public:
    ~GroupScratch() { std::free(data_); }
    /// count entries (contents left over); null without memory.
    int32_t* Get(size_t count) {
        // A request that fits is served from the kept block with its old contents. A larger one
        // frees that block and allocates exactly count entries.
        if (count <= capacity_)
            return data_;
        std::free(data_);
        capacity_ = 0;
        data_ = NewLargeArray<int32_t>(count, /*zeroed=*/false);
        // After a failed allocation the capacity stays 0, so the next Get tries again.
        if (data_)
            capacity_ = count;
        return data_;
    }
    void Done() {
        // Blocks up to kKeptScratchBytes stay for the next call; larger ones are freed.
        if (capacity_ * sizeof(int32_t) <= kKeptScratchBytes)
            return;
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    int32_t* data_ = nullptr;
    size_t capacity_ = 0;
};

ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Frees a cached buffer and zeroes its count.
template <typename T>
void FreeBuffer(T*& buffer, int32_t* count = nullptr) {
    std::free(buffer);
    buffer = nullptr;
    if (count)
        *count = 0;
}

}  // namespace

// ---- Bounds ----------------------------------------------------------------------------------------

int ox_MESH::UpdateBounds() {
    // The bounds are marked valid even for an empty mesh, whose box and corners are zeroed and
    // which returns 0.
    validFlags_ |= kOxMeshBounds;
    if (!vertices || vertexCount <= 0) {
        objectBounds_ = {};
        for (ox_VECTOR& c : boxCorners)
            c = {};
        return 0;
    }
    // The box starts at the first vertex, not at the origin.
    ox_BOX box = {{vertices[0].x, vertices[0].y, vertices[0].z}, {vertices[0].x, vertices[0].y, vertices[0].z}};
    for (int i = 1; i < vertexCount; ++i) {
        const float p[3] = {vertices[i].x, vertices[i].y, vertices[i].z};
        for (int k = 0; k < 3; ++k) {
            box.min[k] = std::min(box.min[k], p[k]);
            box.max[k] = std::max(box.max[k], p[k]);
        }
    }
    objectBounds_ = box;
    // Corner i takes the maximum on x when bit 0 is set, on y for bit 1 and on z for bit 2, so
    // corner 5 is (max x, min y, max z). Pick's box faces rely on this order.
    for (int i = 0; i < 8; ++i)
        boxCorners[i].Set((i & 1) ? box.max[0] : box.min[0], (i & 2) ? box.max[1] : box.min[1],
                          (i & 4) ? box.max[2] : box.min[2]);
    return 1;
}

// ---- Invalidation ----------------------------------------------------------------------------------

void ox_MESH::DeleteTangents() {
    if (FindArray(kOxArrBumpTangents))
        DeleteArray(kOxArrBumpTangents);
}

int ox_MESH::Invalidate(int flags) {
    const uint32_t f = static_cast<uint32_t>(flags);
    // Tangents are dropped for any of the bits 0x200, 0x800, 0x1000 or 0x10000. They are also
    // dropped for 0x40 unless kOxMeshModeObjectTangents is set.
    if (bumpTangents && ((f & (0x200 | 0x800 | 0x1000 | 0x10000)) ||
                         ((f & 0x40) && !(modeFlags & kOxMeshModeObjectTangents))))
        DeleteTangents();
    // The derived buffers named in the bits are freed through ClearValid, which also widens the
    // set of bits that become invalid.
    if (const uint32_t buffers = f & (kOxMeshTriangles | kOxMeshEdges | kOxMeshRenderVertices | kOxMeshSubdivision))
        ClearValid(static_cast<int>(buffers));
    // Invalid cached bounds give the scene flag 0x400 and call OxReduceAncestorsValid on this
    // node.
    if (f & kOxValidCachedBounds) {
        OxSceneAddFlags(ownerScene_, 0x400);
        OxReduceAncestorsValid(this);
    }
    // A node used as a bone tells the scene when its view matrix goes invalid.
    if ((f & kOxValidViewMatrix) && (flags_ & kOxNodeUsedAsBone))
        OxSceneBoneMoved(ownerScene_, this);
    validFlags_ &= ~f;
    // The display mesh is drawn and picked in place of this one, so it follows every change.
    if (subdivided) {
        // The matrix is copied before the display mesh invalidates, so whatever it rebuilds uses
        // the new matrix.
        if (f & kOxValidViewMatrix)
            subdivided->matrix_ = matrix_;
        subdivided->Invalidate(flags);
    }
    return 1;
}

void ox_MESH::FreeRenderVertices() {
    FreeBuffer(renderVertices, &renderVertexCount);
    FreeBuffer(renderNormals, &renderNormalCount);
    FreeBuffer(normalSource);
}

int ox_MESH::ClearValid(int flags) {
    uint32_t f = static_cast<uint32_t>(flags);
    if (f & kOxMeshSubdivision)
        ReleaseSubdivision();
    if (f & kOxMeshTriangles) {
        std::free(triangles);
        triangles = nullptr;
        triangleCount = 0;
        firstTransparent = -1;
        // Freeing the triangles widens f by 0x18AE. That takes out the colours, projected points
        // and lit colours tested below, and clears the triangle bit in validFlags_ so Update may
        // triangulate again.
        f |= 0x18AE;
    }
    // Triangle colours are freed only when both 0x2 and 0x4 are in the set.
    if ((f & 0x2) && (f & 0x4)) {
        std::free(triangleColours);
        triangleColours = nullptr;
    }
    if (f & 0x20) {
        std::free(projected);
        projected = nullptr;
    }
    if (f & kOxMeshRenderVertices) {
        FreeRenderVertices();
        // Lit colours go with the render vertices.
        f |= 0x80;
    }
    if (f & 0x80) {
        std::free(litColours);
        litColours = nullptr;
    }
    if (f & kOxMeshEdges) {
        std::free(edges);
        edges = nullptr;
        edgeCount = 0;
    }
    // Every bit in the widened set becomes invalid, not only the bits whose buffers were freed.
    validFlags_ &= ~f;
    return 1;
}

// Maps change bits to invalidation masks: 0x1 is the widest, 0x4 equals a matrix change, and 0x10
// and 0x100 give only 0x186. Change 0x100 also resorts existing triangles. Always returns 0.
int ox_MESH::OnChanged(int change) {
    uint32_t bits = 0;
    if (change & 0x1)
        bits |= 0x2FFA6;
    if (change & 0x4)
        bits |= 0xFDE6;
    if (change & (0x10 | 0x100))
        bits |= 0x186;
    if (bits)
        Invalidate(static_cast<int>(bits));
    if ((change & 0x100) && triangles)
        SortTransparency();
    return 0;
}

void ox_MESH::MatrixChanged() {
    Invalidate(0xFDE6);
    // kOxMeshStateMoved records a non-identity matrix, which makes Update compute normals from
    // world-space points.
    if (matrix_.IsIdentity())
        stateFlags &= ~kOxMeshStateMoved;
    else
        stateFlags |= kOxMeshStateMoved;
    OxSceneInvalidate(ownerScene_, 2);
    // The display mesh takes the same matrix and goes through the same steps.
    if (subdivided) {
        subdivided->matrix_ = matrix_;
        subdivided->MatrixChanged();
    }
}

int ox_MESH::Transform(const ox_MATRIX* t) {
    ox_NODE::Transform(t);
    MatrixChanged();
    return 1;
}

// ---- Render triangles ------------------------------------------------------------------------------

void ox_MESH::Triangulate() {
    // Runs once: it returns early when triangles already exist, and also when there are no faces
    // or vertices, without setting the valid bit.
    if (!faces || faceCount <= 0 || !vertices || vertexCount <= 0 || triangles)
        return;
    // Indices outside their arrays are repaired (and reported) before anything reads them.
    CheckArrays();
    TriangleArray made;
    bool full = false;  // no memory for a triangle: what was made stays
    // A render triangle keeps its face and three corner positions within the face's list, not
    // vertex numbers. edgeFlags keeps its low three bits; bit e is the edge from corner e to
    // corner (e + 1) % 3 that BuildEdges keeps. Once an Add fails, full stays set.
    auto add = [&made, &full](int face, int c0, int c1, int c2, uint32_t edgeFlags) {
        ox_RENDERTRI t{};
        t.face = face;
        t.edgeFlags = static_cast<uint8_t>(edgeFlags & 7);
        t.corners[0] = c0;
        t.corners[1] = c1;
        t.corners[2] = c2;
        full = full || !made.Add(t);
    };
    // Quad mode splits only the first four corners of each face with four or more. Flags 3 mark
    // edges 0-1 and 1-2 in (0, 1, 2), and edges 2-3 and 3-0 in (2, 3, 0). So the diagonal 0-2
    // never enters the edge table.
    if (modeFlags & kOxMeshModeQuads) {
        size_t count = 0;
        for (int f = 0; f < faceCount; ++f)
            count += faces[f] && FaceLength(f) >= 4 ? 2 : 0;
        // A failed reserve returns without the valid bit, so a later Update tries again.
        if (!made.Reserve(count))
            return;
        for (int f = 0; f < faceCount; ++f) {
            if (!faces[f] || FaceLength(f) < 4)
                continue;
            add(f, 0, 1, 2, 3);
            add(f, 2, 3, 0, 3);
        }
    } else if (faceSize == 3) {
        size_t count = 0;
        for (int f = 0; f < faceCount; ++f)
            count += faces[f] ? 1 : 0;
        if (!made.Reserve(count))
            return;
        for (int f = 0; f < faceCount; ++f)
            if (faces[f])
                add(f, 0, 1, 2, FaceFlagsOf(f));
    } else {
        // A polygon of n corners gives n - 2 triangles and each hole of m corners m + 2 more.
        size_t bound = 0;
        for (int f = 0; f < faceCount; ++f) {
            const size_t n = faces[f] ? static_cast<size_t>(std::max(FaceLength(f), 0)) : 0;
            // E.g. a 6-corner face with one 4-corner hole reserves 4 + 6 = 10. A face of 0 or 1
            // corners adds 0 instead of wrapping below zero.
            bound += faceFlags && (faceFlags[f] & kOxFaceHole) ? n + 2 : n - std::min<size_t>(n, 2);
        }
        if (!made.Reserve(bound))
            return;
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        // The lock is held across every TriangulatePolygon call and the reading of its
        // OxTriangleList answer. The answer's corners index the list that was passed in, and
        // offset turns them into positions in the face's own list.
        auto addAnswer = [&](int face, int offset) {
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                add(face, t->corner[0] + offset, t->corner[1] + offset, t->corner[2] + offset, t->edgeFlags);
        };
        // Cutting stops at the first triangle that cannot be stored.
        for (int f = 0; f < faceCount && !full; ++f) {
            const int n = FaceLength(f);
            int last = f;
            // A face's holes are the faces right after it that carry kOxFaceHole; last is the
            // final hole.
            while (faceFlags && last + 1 < faceCount && (faceFlags[last + 1] & kOxFaceHole))
                ++last;
            if (!faces[f] || n < 3) {
                f = last;  // a face too small to hold anything holds no holes either
                continue;
            }
            if (last > f) {
                const int contours = last - f + 1;
                // The contour block is built once per face and then flagged. Without memory for
                // it, cutting stops here and the triangles made so far are kept.
                if (!(faceFlags[f] & kOxFaceContourBlock) && !AppendContourBlock(f, last))
                    break;
                const int32_t* list = faces[f];
                // The block layout supplies the arguments. The face's n own entries come first,
                // then the contour count at n, the contour sizes from n + 1, and the points of all
                // contours from n + 1 + contours. E.g. a 6-corner face with a 4-corner hole has
                // its sizes at 7 and 8 and its points from 9.
                if (TriangulatePolygon(vertices, vertexCount, list + n + 1 + contours, list + n + 1, contours,
                                       kOxTriangulatePositions))
                    addAnswer(f, n + 1 + contours);
                // The holes were cut with their face, so the loop skips past them.
                f = last;
            } else if (n == 3) {
                add(f, 0, 1, 2, FaceFlagsOf(f));
            } else {
                const int32_t size = n;
                // A face that TriangulatePolygon refuses adds no triangles; the mesh still counts
                // as cut.
                if (TriangulatePolygon(vertices, vertexCount, faces[f], &size, 1, kOxTriangulatePositions))
                    addAnswer(f, 0);
            }
        }
    }
    const size_t count = made.Size();
    triangles = made.Take();
    // A mesh that made no triangles gets a count of 0 and a null array.
    triangleCount = triangles ? static_cast<int32_t>(count) : 0;
    // Cut once until the mesh changes: a mesh whose every face is refused is not cut (and its
    // refusals logged) again at each frame. A change drops the bit with the triangles (ClearValid).
    validFlags_ |= kOxMeshTriangles;
}

// The contour block of face first with its holes first + 1 .. last, appended to the face's list in
// every list array over faces: the face's own entries, the contour count, the contour sizes, then
// the entries of every contour one after the other. 0 without memory (nothing changes then).
int ox_MESH::AppendContourBlock(int first, int last) {
    // E.g. a 6-corner face with a 4-corner hole gives contours 2, entries 10 and length 6 + 1 + 2
    // + 10 = 19.
    const int contours = last - first + 1;
    int64_t entries = 0;
    for (int f = first; f <= last; ++f)
        entries += FaceLength(f);
    const int n = FaceLength(first);
    const int64_t length = n + 1 + contours + entries;
    if (!Pool())
        return 0;
    for (int a = 0; a < arrayCount; ++a) {
        ox_ARRAYDESC& d = arrays[a];
        // Only list arrays that are counted per face, hold data and reach face last get a block.
        if (!(d.flags & kOxArrayLists) || !d.data || (d.id != kOxArrFaces && d.countSourceId != kOxArrFaces) ||
            last >= d.count)
            continue;
        // Each array gets its own zero-filled block from the mesh's pool.
        auto* block = static_cast<int32_t*>(pool->AllocZeroed(sizeof(int32_t) * static_cast<size_t>(length)));
        if (!block)
            return 0;
        auto** lists = static_cast<int32_t**>(d.data);
        int32_t* at = block;
        auto copy = [&](int face, int count) {
            const int own = ListLength(d, face);
            // Entries a list lacks, or a null list, are written as 0, so every array's block has
            // the same layout and length.
            for (int k = 0; k < count; ++k)
                *at++ = lists[face] && k < own ? lists[face][k] : 0;
        };
        copy(first, n);
        *at++ = contours;
        // The sizes come from FaceLength for every array, not from that array's own lists.
        for (int f = first; f <= last; ++f)
            *at++ = FaceLength(f);
        for (int f = first; f <= last; ++f)
            copy(f, FaceLength(f));
        lists[first] = block;  // the old list goes back to the pool with it
    }
    // RefreshCached runs after the list pointers have changed.
    RefreshCached();
    // The flag lets later cuts of this face reuse the block.
    faceFlags[first] |= kOxFaceContourBlock;
    return 1;
}

void ox_MESH::BuildEdges() {
    // Needs triangles; an existing table is kept as it is.
    if (!triangles || triangleCount <= 0 || edges)
        return;
    struct Entry {
        int32_t b, first, second, next;
    };
    // Each vertex has a chain of entries for the edges whose lower-numbered end it is. head and
    // tail let new entries go to the end, so each chain keeps insertion order.
    std::vector<int32_t> head(static_cast<size_t>(vertexCount), -1), tail(static_cast<size_t>(vertexCount), -1);
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(triangleCount) * 3 / 2 + 1);
    for (int t = 0; t < triangleCount; ++t) {
        const ox_RENDERTRI& tri = triangles[t];
        const int32_t* list = faces[tri.face];
        for (int e = 0; e < 3; ++e) {
            // Unflagged edges, such as a quad's diagonal, are left out.
            if (!(tri.edgeFlags & (1 << e)))
                continue;
            int a = list[tri.corners[e]], b = list[tri.corners[(e + 1) % 3]];
            // Ordering the ends makes both directions of an edge the same key.
            if (a > b)
                std::swap(a, b);
            int found = -1;
            for (int i = head[a]; i >= 0; i = entries[i].next)
                if (entries[i].b == b) {
                    found = i;
                    break;
                }
            if (found >= 0) {
                // The first two distinct triangles on an edge are kept; a third triangle, or the
                // same triangle again, changes nothing.
                if (entries[found].first != t && entries[found].second < 0)
                    entries[found].second = t;
                continue;
            }
            entries.push_back({b, t, -1, -1});
            const int32_t index = static_cast<int32_t>(entries.size() - 1);
            if (tail[a] >= 0)
                entries[tail[a]].next = index;
            else
                head[a] = index;
            tail[a] = index;
        }
    }
    // The table lists edges by lower vertex, then by first appearance. Without memory, edges stays
    // null and a later Update tries again.
    edges = NewArray<ox_MESHEDGE>(entries.size());
    if (!edges)
        return;
    int n = 0;
    for (int a = 0; a < vertexCount; ++a)
        for (int i = head[a]; i >= 0; i = entries[i].next) {
            const ox_RENDERTRI& tri = triangles[entries[i].first];
            const int32_t* list = faces[tri.face];
            // Corners are looked up in the first triangle and packed with the lower vertex's
            // corner in bits 0-1 and the other's in bits 2-3, which Pick unpacks.
            int ca = 0, cb = 0;
            for (int k = 0; k < 3; ++k) {
                if (list[tri.corners[k]] == a)
                    ca = k;
                if (list[tri.corners[k]] == entries[i].b)
                    cb = k;
            }
            edges[n++] = {entries[i].first, entries[i].second, ca | (cb << 2)};
        }
    edgeCount = n;
}

// ---- Normals ---------------------------------------------------------------------------------------

void ox_MESH::GroupNormals(float cosine, int mode) {
    // Tangents and the old render vertices and normals are dropped first, since the grouping
    // rebuilt here replaces them.
    DeleteTangents();
    FreeRenderVertices();

    const size_t corners = static_cast<size_t>(triangleCount) * 3;
    const size_t vertexSlots = static_cast<size_t>(std::max(vertexCount, 0));
    // One block of lists: the first corner of each vertex, then per corner the next corner of its
    // vertex, its leader and the source normal it names.
    thread_local GroupScratch scratch;
    // Scratch layout: vertexSlots heads, then corners entries each for next and leader, plus
    // source in mode 1. E.g. 100 vertices and 50 triangles in mode 1 take 100 + 3 * 150 = 550
    // entries.
    int32_t* const block = scratch.Get(vertexSlots + (mode == 1 ? 3 : 2) * corners);
    // Without memory nothing is rebuilt and the render vertices stay freed.
    if (!block && vertexSlots + corners > 0)
        return;
    // Done runs on every return, so an oversized scratch block is freed however the call ends.
    struct ScratchDone {
        GroupScratch& s;
        ~ScratchDone() { s.Done(); }
    } done{scratch};
    int32_t* const head = block;
    int32_t* const next = head + vertexSlots;
    int32_t* const leader = next + corners;
    int32_t* const source = mode == 1 ? leader + corners : nullptr;
    // All lists start at -1, meaning no corner, because a kept block still holds old values.
    std::fill(head, head + vertexSlots + (mode == 1 ? 3 : 2) * corners, -1);
    auto vertexOf = [this](size_t c) { return faces[triangles[c / 3].face][triangles[c / 3].corners[c % 3]]; };
    // Each vertex's corners form a singly linked chain through next, newest first. Every corner's
    // render vertex is reset to 0.
    for (size_t c = 0; c < corners; ++c) {
        const int v = vertexOf(c);
        next[c] = head[v];
        head[v] = static_cast<int32_t>(c);
        triangles[c / 3].renderVertices[c % 3] = 0;
    }
    // In mode 1 each corner names the entry at the same position in its face's normal list; faces
    // without a normal list leave -1.
    if (mode == 1 && normalFaces)
        for (size_t c = 0; c < corners; ++c) {
            const ox_RENDERTRI& t = triangles[c / 3];
            if (const int32_t* list = normalFaces[t.face])
                source[c] = list[t.corners[c % 3]];
        }

    auto faceOf = [this](int32_t c) { return triangles[c / 3].face; };
    auto normalOf = [this](int32_t c) -> const ox_VECTOR& { return triangles[c / 3].normal; };
    // Corners of one face always share a normal. Mode 1 joins corners that name the same normal
    // entry, or entries with equal components, and falls back to the angle when either face lacks
    // a normal list. Mode 2 needs a common smoothing-group bit, and mode 3 joins everything.
    // Otherwise the dot product of the unit triangle normals must reach cosine.
    auto joined = [&](int32_t x, int32_t y) {
        if (faceOf(x) == faceOf(y))
            return true;
        const ox_VECTOR &a = normalOf(x), &b = normalOf(y);
        const bool byAngle = a.x * b.x + a.y * b.y + a.z * b.z >= cosine;
        switch (mode) {
        case 1: {
            if (!normalFaces || !normalFaces[faceOf(x)] || !normalFaces[faceOf(y)])
                return byAngle;
            const int32_t sx = source[x], sy = source[y];
            if (sx == sy)
                return true;
            return normals && normals[sx].x == normals[sy].x && normals[sx].y == normals[sy].y &&
                   normals[sx].z == normals[sy].z;
        }
        case 2: return smoothingGroups && (smoothingGroups[faceOf(x)] & smoothingGroups[faceOf(y)]) != 0;
        case 3: return true;
        default: return byAngle;
        }
    };
    // The end of a leader chain (the chain cannot loop, but a bad one must not hang us).
    auto rootOf = [&](int32_t c) {
        for (size_t steps = 0; leader[c] >= 0 && steps < corners; ++steps)
            c = leader[c];
        return c;
    };
    // Each joined pair at a vertex makes the unled corner follow the other; the pair is skipped if
    // both are already led. E.g. with corners A, B, C where A-B and B-C join but A-C does not, B
    // follows A and C follows B. After flattening, C leads to A and all three share one normal.
    for (int v = 0; v < vertexCount; ++v) {
        for (int32_t x = head[v]; x >= 0; x = next[x])
            for (int32_t y = next[x]; y >= 0; y = next[y]) {
                if (leader[x] >= 0 && leader[y] >= 0)
                    continue;
                if (!joined(x, y))
                    continue;
                if (leader[y] >= 0)
                    leader[x] = y;
                else
                    leader[y] = x;
            }
        // Chains are flattened so each corner names its root directly.
        for (int32_t x = head[v]; x >= 0; x = next[x])
            if (leader[x] >= 0)
                leader[x] = rootOf(x);
    }

    // One render normal per root; render vertices per root, and per further material among it
    // (so at most one per corner).
    int roots = 0;
    // Corners without a leader are the roots, one per render normal.
    for (size_t c = 0; c < corners; ++c)
        roots += leader[c] < 0;
    renderNormals = NewLargeArray<ox_VECTOR>(static_cast<size_t>(roots), /*zeroed=*/true);
    normalSource = NewLargeArray<int32_t>(static_cast<size_t>(roots), /*zeroed=*/true);
    // Without face materials each root gets one render vertex. With materials a root may need one
    // per material, so room for one per corner is taken and trimmed later.
    const size_t vertexRoom = faceMaterials ? corners : static_cast<size_t>(roots);
    auto* made = NewLargeArray<ox_RENDERVERTEX>(vertexRoom, /*zeroed=*/false);
    // On failure made is freed and renderVertices stays null.
    if (roots && (!renderNormals || !normalSource || !made)) {
        std::free(made);
        return;
    }
    size_t madeCount = 0;
    auto emit = [&](ox_VECTOR* n, int v) {
        made[madeCount] = {n, v};
        return static_cast<int32_t>(madeCount++);
    };
    int normal = 0;
    bool allSourced = roots > 0;
    std::vector<uintptr_t> materials;
    std::vector<int32_t> materialVertex;
    for (int v = 0; v < vertexCount; ++v)
        for (int32_t r = head[v]; r >= 0; r = next[r]) {
            if (leader[r] >= 0)
                continue;
            // Normals are numbered by root in vertex order. In mode 1 a root's source names the
            // normal entry that ComputeNormals copies; otherwise it is -1.
            normalSource[normal] = (mode == 1 && source[r] >= 0) ? source[r] : -1;
            // allSourced stays true only when there is at least one root and every root has a
            // source.
            allSourced = allSourced && normalSource[normal] >= 0;
            ox_VECTOR* n = &renderNormals[normal];
            if (!faceMaterials) {
                const int32_t rv = emit(n, v);
                // Every corner of the group points at the group's single render vertex.
                for (int32_t c = head[v]; c >= 0; c = next[c])
                    if (c == r || leader[c] == r)
                        triangles[c / 3].renderVertices[c % 3] = rv;
            } else {
                materials.assign(1, faceMaterials[faceOf(r)]);
                materialVertex.assign(1, emit(n, v));
                // Each distinct material in a group gets its own render vertex sharing the group's
                // normal. E.g. corners with materials M1, M1, M2, M1 make two render vertices that
                // point to one normal.
                for (int32_t c = head[v]; c >= 0; c = next[c]) {
                    if (c != r && leader[c] != r)
                        continue;
                    const uintptr_t m = faceMaterials[faceOf(c)];
                    size_t k = 0;
                    while (k < materials.size() && materials[k] != m)
                        ++k;
                    if (k == materials.size()) {
                        materials.push_back(m);
                        materialVertex.push_back(emit(n, v));
                    }
                    triangles[c / 3].renderVertices[c % 3] = materialVertex[k];
                }
            }
            ++normal;
        }
    // A count that differs from the roots is reported, and the counts actually made are kept.
    if (normal != roots || (!faceMaterials && static_cast<int>(madeCount) != roots))
        OxReportResourceError(kErrSmoothGroups);
    renderNormalCount = normal;
    // Split by materials, fewer render vertices than corners are usual: the rest goes back.
    if (madeCount < vertexRoom && madeCount > 0)
        if (void* shrunk = std::realloc(made, madeCount * sizeof(ox_RENDERVERTEX)))
            made = static_cast<ox_RENDERVERTEX*>(shrunk);
    // With no render vertex made, renderVertices ends up null.
    if (madeCount == 0) {
        std::free(made);
        made = nullptr;
    }
    renderVertices = made;
    renderVertexCount = static_cast<int32_t>(madeCount);
    // ComputeNormals skips summing triangle normals when every render normal has a source.
    if (allSourced)
        stateFlags |= kOxMeshStateAllSourced;
    else
        stateFlags &= ~kOxMeshStateAllSourced;
}

void ox_MESH::ComputeNormals() {
    for (int i = 0; i < renderNormalCount; ++i)
        renderNormals[i] = {};
    // Each render normal sums the unit normals of the triangles whose corners use it, so each
    // corner weighs the same. E.g. (0, 0, 1) and (1, 0, 0) sum to (1, 0, 1), which normalizes to
    // about (0.707, 0, 0.707).
    if (!(stateFlags & kOxMeshStateAllSourced) && renderVertices)
        for (int t = 0; t < triangleCount; ++t)
            for (int k = 0; k < 3; ++k) {
                ox_VECTOR* n = renderVertices[triangles[t].renderVertices[k]].normal;
                n->x += triangles[t].normal.x;
                n->y += triangles[t].normal.y;
                n->z += triangles[t].normal.z;
            }
    for (int i = 0; i < renderNormalCount; ++i) {
        const int32_t s = normalSource ? normalSource[i] : -1;
        // A source inside normals replaces the sum; an out-of-range source keeps the sum.
        if (s >= 0 && s < normalCount)
            renderNormals[i] = normals[s];
        // Copied sources are normalized as well.
        renderNormals[i].Normalize();
    }
    validFlags_ |= kOxMeshRenderNormals;
}

void ox_MESH::SmoothingSetup(float* cosine, int* mode) {
    float degrees = 0;
    int smoothingOff = 0;
    // The scene supplies an angle in degrees and a smoothingOff flag. Without a scene, or with
    // kOxMeshStateOwnAngle set, the mesh's smoothAngle (radians, as the comparison with kPi shows)
    // and smoothCos are used instead.
    const bool scene = ownerScene_ && OxSceneSmoothingSettings(ownerScene_, &degrees, &smoothingOff);
    double angle = degrees / 180.0 * kPi;
    *cosine = static_cast<float>(std::cos(angle));
    if (!scene || (stateFlags & kOxMeshStateOwnAngle)) {
        angle = smoothAngle;
        *cosine = smoothCos;
    }
    // An angle within 0.01 of pi joins every corner with mode 3; 180 degrees from the scene gives
    // pi.
    const int byAngle = std::fabs(angle - kPi) <= 0.01 ? 3 : 0;
    // With the scene's smoothingOff set, smoothing groups come first, then explicit normals with
    // their face lists, then the angle. Without it, or without a scene, the angle decides.
    if (!scene || !smoothingOff)
        *mode = byAngle;
    else if (smoothingGroups)
        *mode = 2;
    else if (normals && normalFaces)
        *mode = 1;
    else
        *mode = byAngle;
}

// ---- Update ----------------------------------------------------------------------------------------

int ox_MESH::Update(int flags) {
    const uint32_t f = static_cast<uint32_t>(flags);
    // Node data updates first; the bounds are recomputed whenever invalid, even for an empty mesh.
    ox_NODE::Update(flags);
    if (!(validFlags_ & kOxMeshBounds))
        UpdateBounds();
    // An empty mesh fails the update once its bounds are set.
    if (!vertices || vertexCount <= 0)
        return 0;
    if ((f & kOxMeshSubdivision) && !subdivided)
        BuildSubdivision();
    // With 0x2000 the visibility test runs instead of projection, and it fails the update only
    // when 0x20000000 is also set. Otherwise 0x20 projects the vertices.
    if (f & 0x2000) {
        if (!TestVisibility(f) && (f & 0x20000000u))
            return 0;
    } else if (f & 0x20) {
        ProjectVertices(f);
    }
    // screenRect is computed once per validity.
    if ((f & 0x4000) && !(validFlags_ & 0x4000))
        ComputeScreenRect(false);
    if (faces && faceCount > 0) {
        // Cutting runs only when the triangles are absent and not marked valid, and
        // SortTransparency follows it.
        if ((f & kOxMeshTriangles) && !triangles && !(validFlags_ & kOxMeshTriangles)) {
            Triangulate();
            SortTransparency();
        }
        if ((f & kOxMeshEdges) && !edges)
            BuildEdges();
        // Triangle colours take 6 zeroed bytes per triangle.
        if ((f & (0x2 | 0x4)) && !triangleColours && triangleCount > 0)
            triangleColours = NewArray<uint8_t>(static_cast<size_t>(triangleCount) * 6);

        // Grouping clears the 0x1186 bits and also asks for triangle normals, which the angle test
        // reads.
        const bool group = (f & (kOxMeshRenderVertices | kOxMeshRenderNormals)) && !renderVertices && triangles;
        if (group)
            validFlags_ &= ~0x1186u;
        const bool triNormals = (group || (f & kOxMeshTriNormals)) && !(validFlags_ & kOxMeshTriNormals) && triangles;
        if (triNormals && !group)
            validFlags_ &= ~0x1186u;
        // Render normals alone clear only 0x180.
        const bool rendNormals = (f & kOxMeshRenderNormals) && !(validFlags_ & kOxMeshRenderNormals);
        if (rendNormals)
            validFlags_ &= ~0x180u;
        if (triNormals || group || rendNormals) {
            // The points in world space when the node matrix moves them.
            const bool objectSpace = (f & 0x80000000u) && (f & 0x20000000u);
            std::vector<ox_VECTOR> world;
            const ox_VECTOR* points = vertices;
            if ((stateFlags & kOxMeshStateMoved) && !objectSpace) {
                world.resize(static_cast<size_t>(vertexCount));
                for (int i = 0; i < vertexCount; ++i)
                    matrix_.TransformPoint(&world[i], vertices[i]);
                points = world.data();
            }
            // Order matters: triangle normals feed the angle test in GroupNormals, and the
            // grouping feeds ComputeNormals.
            if (triNormals) {
                for (int t = 0; t < triangleCount; ++t) {
                    ox_RENDERTRI& tri = triangles[t];
                    const int32_t* list = faces[tri.face];
                    const ox_VECTOR& p0 = points[list[tri.corners[0]]];
                    ox_VECTOR e1 = Sub(points[list[tri.corners[1]]], p0), e2 = Sub(points[list[tri.corners[2]]], p0);
                    // The cross product of the two edges from corner 0, normalized, so its
                    // direction follows the corner order.
                    OxVectorCross(&tri.normal, &e1, &e2);
                    tri.normal.Normalize();
                }
                validFlags_ |= kOxMeshTriNormals;
            }
            if (group) {
                float cosine;
                int mode;
                SmoothingSetup(&cosine, &mode);
                GroupNormals(cosine, mode);
            }
            if (rendNormals && renderVertices)
                ComputeNormals();
        }
        // Lights the requested 0x186 bits that are not yet valid.
        if (const uint32_t lit = f & 0x186u & ~validFlags_)
            LightColours(lit);
    }
    return 1;
}
