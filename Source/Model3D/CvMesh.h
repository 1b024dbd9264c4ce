// One part of a polygon model: indexed faces and the edges between them, found by hashing the two
// end positions, with crease marking and smoothed corner normals on that connectivity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "CvPolygon.h"
#include "CvString.h"
#include "UIString.h"

class Shader;

/// Faces that share corner positions (compared exactly) become neighbours without vertex indices.
/// The model (CvModel) owns its meshes and reaches them through its part operations.
///
/// Appended faces join the edges when an operation first needs them (neighbours, edge weights and
/// counts, crease marking, smoothing, replacing a face), all in one pass and in the order the faces
/// came: a mesh that is only stored and read back never pays for them. The result is the same as if
/// each face had joined its edges on arrival; the first need may come from several threads at once.
class CvMesh {
public:
    /// Slots of the edge table when the first edge arrives; the table doubles whenever three in four
    /// slots are used, so a look-up stays O(1) however large the mesh grows.
    static constexpr int kInitialEdgeSlots = 64;
    /// Most faces or edges one fan walk around a corner steps across in each direction.
    static constexpr int kMaxFanSteps = 50;

    CvMesh();
    ~CvMesh();
    CvMesh(const CvMesh&) = delete;
    CvMesh& operator=(const CvMesh&) = delete;

    /// While one lives on a thread, the meshes that thread frees (or empties) only count what they
    /// let go of; the memory the thread's meshes shared is looked at when the outermost one ends,
    /// once for each place they shared: a place no mesh holds any more goes whole, and of a place
    /// other meshes still hold, the pages none of them holds go back once they add up. A model and a
    /// scene hold one while they free their meshes; a mesh freed outside any is a batch of its own.
    /// However long it lives, a batch keeps at most 32 such places (2 MiB each) for its end: past
    /// them, the first it kept is looked at at once. It must end on the thread that began it.
    class ReleaseBatch {
    public:
        ReleaseBatch();
        ~ReleaseBatch();
        ReleaseBatch(const ReleaseBatch&) = delete;
        ReleaseBatch& operator=(const ReleaseBatch&) = delete;
    };

    /// Each thread that built meshes keeps, for its next ones, the memory it filled for those it
    /// has freed (one large page); it goes back when the thread ends, or once the thread has begun
    /// to fill none for a second, when any thread next builds or frees a mesh. This gives back what
    /// every thread keeps so, from any thread.
    static void TrimFaceAreas();

    /// Stores a face at index (below 0 or at or beyond the face count appends), replacing the face
    /// held there; edges only the old face used are deleted. The face normal is the record's when
    /// it is not (0, 0, 0), else computed from the corners. Each corner's edge weight becomes the
    /// record's weight of that corner (the last face to use an edge decides). Returns 1; 0 for a
    /// null record or fewer than 3 corners (nothing changes).
    int SetPolygon(int index, const CvPolygon* polygon);
    /// SetPolygon at the face count.
    int AddPolygon(const CvPolygon* polygon);
    /// Makes room for about faces more faces and edges more edges, so that a reader that knows its
    /// counts builds the mesh without regrowing its tables, and the mesh's faces are stored in large
    /// pages from the start where they fill them. The counts are hints: the mesh still grows past
    /// them, and a caller bounds them by what its input can hold. Reservations add up, and each
    /// grows the tables at least geometrically: a reader may reserve for each piece of a part as it
    /// comes. The edge table is made when the edges are built, for the edges named as far as the
    /// faces that came can make them: a count that lies costs no more than the faces hold. The
    /// faces' storage is sized from corners where it is above 0 (the corners of those faces in all),
    /// else from the edges (faces of three or four corners, two for each edge).
    void Reserve(int faces, int edges, int64_t corners = 0);
    /// Fills the record from face index: group, shader, face normal, per corner position, normal,
    /// u, v and the neighbour across the corner's edge (index -1 when the edge has no other face;
    /// the part field is left for the model). Edge weights are not filled. 0 for a null record or an
    /// index outside [0, face count).
    int GetPolygon(int index, CvPolygon* polygon) const;
    /// Group, shader, corner positions, normals, u and v; 0 as GetPolygon.
    int GetPolygonLite(int index, CvPolygonLite* polygon) const;
    /// The shader of face index, null outside [0, face count).
    Shader* GetFaceShader(int index) const;
    /// Gives face index the shader (borrowed). 1, or 0 for an index outside [0, face count).
    int SetFaceShader(int index, Shader* shader);
    /// The shaders of the faces, each once, in the order the faces first use them (a null shader
    /// listed too), where the mesh knows that list: its faces were only appended, and kept their
    /// shaders, since it was made or last emptied. Null otherwise (a face replaced or given another
    /// shader): the faces tell.
    const std::vector<Shader*>* ShadersInFaceOrder() const { return shadersInFaceOrder_ ? &shaders_ : nullptr; }
    /// Deletes every face and edge.
    void DeletePolygons();
    /// Lets go of the edges, keeping their weights: they are made again, the same, when an
    /// operation next needs them. A mesh kept after its edges served holds only its faces. A mesh
    /// with a face replaced (SetPolygon on a face there) keeps its edges.
    void ReleaseEdges();

    /// Every edge gets weight 1.0; an edge between two faces whose normals' cosine is below
    /// |threshold| (|cosine| below it with absolute set) becomes a crease (0.0). Returns 1.
    int MarkCreases(double threshold, int absolute);
    /// Replaces every corner normal by the angle-weighted blend of the faces around the corner
    /// that are reached across edges whose weight is at least threshold. Returns 1.
    int SmoothNormals(double threshold);
    /// Corners whose normal has a squared length below 0.25 or above 9.0, or is not a number.
    int CountBadNormals() const;

    int GetFaceCount() const { return static_cast<int>(faces_.size()); }
    int GetEdgeCount() const;
    /// The weight of the edge from corner to the next corner of face index; -1 when there is none.
    float GetCornerEdgeWeight(int index, int corner) const;

    int GetDisplayName(UIString& out) const { return out.CopyFrom(displayName_); }
    int SetDisplayName(const UIString& name) { return displayName_.CopyFrom(name); }
    const char* GetName() const { return name_.Text(); }
    int SetName(const char* name) { return name_.SetText(name); }
    const CvString& GetASCIIName() const { return asciiName_; }
    int SetASCIIName(const char* name) { return asciiName_.SetText(name); }
    const CvString& GetUVSetName() const { return uvSetName_; }
    int SetUVSetName(const char* name) { return uvSetName_.SetText(name); }

private:
    struct Edge;
    struct Corner;
    struct Face;
    struct FaceArea;
    // Storage of the mesh's large arrays (see CvMeshNewBlock).
    struct FreeBlock {
        void operator()(void* block) const;
    };
    using Block = std::unique_ptr<unsigned char[], FreeBlock>;
    // The faces by index, in one block of the mesh's kind that doubles as it fills. A large one is
    // grown by moving its pages, not by copying them into fresh ones.
    class FaceList {
    public:
        FaceList() = default;
        ~FaceList() { clear(); }
        FaceList(const FaceList&) = delete;
        FaceList& operator=(const FaceList&) = delete;
        size_t size() const { return size_; }
        size_t capacity() const { return capacity_; }
        void reserve(size_t n);
        void emplace_back();  // a null entry
        Face*& operator[](size_t i) { return data_[i]; }
        Face* operator[](size_t i) const { return data_[i]; }
        Face** begin() const { return data_; }
        Face** end() const { return data_ + size_; }
        void clear();  // and gives the block back

    private:
        Face** data_ = nullptr;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };
    struct EdgeSlot {
        uint32_t key;   // EdgeKey of the edge's end positions: its top bits are the home slot
        uint32_t edge;  // the edge's number + 1; 0: the slot is free
    };

    const Face* FaceAt(int index) const;
    void RemoveFace(Face* face);
    Face* NewFace(int cornerCount);
    // Frees every face and the storage they live in, and empties the face list.
    void ReleaseFaceStorage();
    // Adds about faces more faces of corners in all (2 edges / faces corners each, three to four,
    // when corners is 0) to the bytes of faces the mesh expects (see Reserve): its next block of its
    // own is sized for them. Faces of more corners than a block takes are stored apart.
    void ReserveFaceStorage(size_t faces, size_t edges, size_t corners);
    // The mesh's faces are built for now (its edges are built or let go): the small pages of the
    // large page its last face took on a reservation's word, past that face, go back.
    void GiveBackReservedTail();
    // The number of a face about to be made: above every live face's.
    uint32_t NextMade();
    void FreeFace(Face* face);
    // The slots it reads are added to probes.
    Edge* FindOrAddEdge(const CvVector3& from, const CvVector3& to, uint32_t key, uint64_t& probes);
    // Links the face into the edges at its corners; weights holds each corner's edge weight, or is
    // null where the corners hold them in their edge fields (faces that joined no edges yet).
    // Returns the slots of the edge table its look-ups read.
    uint64_t LinkEdges(Face* face, const float* weights);
    // Links the faces that came since the edges were last built (see EnsureEdges).
    void BuildPendingEdges();
    // Builds the edges of the faces that joined none yet, once, whichever thread asks first.
    void EnsureEdges() const;
    void GrowEdgeTable(int bits);
    // Frees every edge and the edge table; the faces are left as they are.
    void FreeEdges();
    uint32_t SlotOf(uint32_t key) const { return key >> (32 - edgeSlotBits_); }
    Edge* EdgeAt(uint32_t number) const;
    Edge* CornerEdge(const Corner& corner) const;
    // The positions of the edge's ends, from the first face it lists.
    static void EdgeEnds(const Edge* edge, const CvVector3** from, const CvVector3** to);
    // A corner of face that starts edge.
    static int CornerOf(const Face* face, const Edge* edge);
    uint32_t ShaderNumber(Shader* shader);
    Edge* NewEdge();
    void DeleteEdge(Edge* edge);
    void UnlinkEdge(Edge* edge);
    template <class Fn>
    void ForEachEdge(Fn fn) const;
    struct FanWalk;
    // Walks the smooth fan round the face's corner k (found for position by MatchCorners; -1: none)
    // as the smoothing of that corner does, recording the faces it meets in the order it blends them.
    void WalkFan(const Face* face, int k, const CvVector3& position, double threshold, FanWalk* walk) const;
    // WalkFan's walk of a closed fan that other corners can share, taken once round the ring from the
    // corner's own face rather than back to the start and round again. 0 when the fan is not such a
    // ring (open, or not to be shared): *walk then means nothing, and WalkFan is to be asked.
    int WalkRing(const Face* face, int k, const CvVector3& position, double threshold, FanWalk* walk) const;

    CvString asciiName_;
    CvString uvSetName_;
    // Open addressing with linear probing over a power-of-two number of slots.
    std::unique_ptr<EdgeSlot[], FreeBlock> edgeSlots_;
    int edgeSlotBits_ = 0;                  // log2 of the slot count; 0 before the first edge
    FaceList faces_;  // null where a face was never stored
    int edgeCount_ = 0;
    // The edges the reservations named, added to the edges built when each came (see Reserve).
    size_t edgesReserved_ = 0;
    // Faces from this index on have joined no edges: their corners hold their edge weights in the
    // edge fields. Set while edgesPending_ is; the mutex serialises the build.
    size_t pendingFrom_ = 0;
    mutable std::atomic<bool> edgesPending_{false};
    mutable std::mutex edgeBuild_;
    // A mesh takes its first faces from areas shared with the other meshes built on the same thread
    // (see FaceArea in the source), up to a bound, before it grows blocks of its own: a model of
    // many small and mid-size parts then fills a few large pages instead of many small ones. A
    // freed face waits for reuse on the list of its corner count. Faces of many corners, which are
    // rare, are allocated one by one.
    std::vector<Block> faceBlocks_;
    // A run of faces taken one after the other from an area: its bytes [begin, end) from the
    // area's start.
    struct FaceRun {
        FaceArea* area;
        uint32_t begin;
        uint32_t end;
    };
    std::vector<FaceRun> faceRuns_;
    size_t faceAreaBytes_ = 0;              // bytes of faces taken from them
    size_t faceBlocksBefore_ = 0;           // bytes of faces in the blocks before the newest
    size_t faceBlockUsed_ = 0;
    size_t faceBlockSize_ = 0;
    // Bytes from the newest block's start asked for in large pages (a whole number of them), the
    // last of them on a reservation's word before the faces filled it when faceTailReserved_ says so.
    size_t faceBlockLargeEnd_ = 0;
    bool faceTailReserved_ = false;
    size_t faceBytesReserved_ = 0;          // bytes of faces the mesh expects in all (Reserve)
    std::vector<Face*> freeFaces_;          // by corner count
    // The faces allocated one by one, each knowing its place here: freeing the mesh frees them
    // without reading every face.
    std::vector<Face*> looseFaces_;
    uint32_t facesMade_ = 0;                // the number of the newest face (see NextMade)
    // The shaders faces use (borrowed), each listed once: a face keeps its shader's place.
    std::vector<Shader*> shaders_;
    std::unordered_map<Shader*, uint32_t> shaderNumbers_;
    uint32_t lastShader_ = 0;
    bool shadersInFaceOrder_ = true;  // shaders_ holds the live faces' shaders in face order
    // Edges are numbered and live in chunks of doubling size owned by the mesh (chunk c holds the
    // numbers [64 (2^c - 1), 64 (2^(c+1) - 1))), so no edge ever moves; deleted ones wait on a
    // free list for reuse.
    std::vector<Block> edgeChunks_;
    uint32_t edgesMade_ = 0;                // numbers handed out so far
    Edge* freeEdges_ = nullptr;
    CvString name_;
    UIString displayName_;
};

/// How often the meshes' lists of faces moved to a larger block since the process started, and the
/// entries those moves carried: a list that grows geometrically carries fewer than twice the entries
/// it ends with. For tests, which read it before and after the work they look at.
struct CvMeshListGrowths {
    uint64_t moves;
    uint64_t entries;
};
CvMeshListGrowths CvMeshListGrowthsForTesting();
