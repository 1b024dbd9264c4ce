// The polygon mesh node: geometry in a table of typed arrays keyed by 16-bit array ids, the index
// lists of faces and polylines in a shared list pool, and what the engine derives from them for
// drawing (render triangles, edges, normals, bounds). The operations continue ox_NODE's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ox_object.h"

class MATERIAL3D;
class ox_MEMPOOL;

/// The reference-counted allocator of index lists. Lists are never freed one by one; their memory
/// returns to the system with the pool.
class ox_LISTPOOL final : public ox_OBJECT {
public:
    /// A pool of 64000-byte blocks, count 1; null when there is no memory.
    static ox_LISTPOOL* Create();
    int Destroy() override;
    /// 5, 6. length bytes, uninitialised or zero-filled; null for 0 or without memory. A request
    /// larger than a block gets a block of its own.
    virtual void* Alloc(size_t length);
    virtual void* AllocZeroed(size_t length);
    /// 7. Does nothing: list memory returns only with the pool.
    virtual void Free(void* list, size_t length);
    /// 8. Frees every block; returns 1.
    virtual int FreeAll();

private:
    ox_LISTPOOL() = default;
    ~ox_LISTPOOL() = default;
    ox_MEMPOOL* pool_ = nullptr;
};

/// Array descriptor flags.
enum : uint32_t {
    kOxArrayOwnCount = 0x1,
    kOxArrayIndices = 0x2,     // each element is one index into the target array
    kOxArrayLists = 0x4,       // each element points at an index list in the list pool
    kOxArraySizeArray = 0x8,   // list lengths from the size array, else from *commonLength
    kOxArrayAllocLists = 0x10, // lists are allocated with their elements
    kOxArrayFloats = 0x100,
};

/// Describes one array of a mesh; plug-ins hand one to AddArray.
struct ox_ARRAYDESC {
    uint32_t flags;
    uint16_t id;
    uint16_t targetId;       // the array the indices select; 0: none
    uint16_t sizeArrayId;    // the array of int32 list lengths (flag 0x8)
    int32_t* commonLength;   // list length of every element without flag 0x8
    uint16_t countSourceId;  // the array whose element count this one follows; 0: own count
    int32_t count;
    void* data;              // count × elementSize bytes
    ox_STRING name;          // empty for the engine's own arrays
    uint16_t elementSize;
    ox_ARRAYDESC* sizeArray; // filled by the mesh
    int32_t allocatedSize;   // bytes, filled by the mesh
};
static_assert(sizeof(void*) != 8 || sizeof(ox_ARRAYDESC) == 72, "array descriptor layout");

/// A face cut into a triangle: corners are positions in the face's index list.
struct ox_RENDERTRI {
    ox_VECTOR normal;  // unit normal (valid bit 0x800)
    int32_t face;
    uint8_t edgeFlags;  // bits 0-2: edges 0-1, 1-2, 2-0 lie on the face outline
    int32_t corners[3];
    int32_t renderVertices[3];  // valid with bit 0x10
};
static_assert(sizeof(ox_RENDERTRI) == 44);

struct ox_MESHEDGE {
    int32_t firstTriangle;
    int32_t secondTriangle;  // -1 when the edge has one triangle
    int32_t corners;         // bits 0-1: corner at the lower vertex, bits 2-3: at the higher one
};
static_assert(sizeof(ox_MESHEDGE) == 12);

/// The lit colours of one render vertex: its material, the diffuse-lit colour and the same with
/// the specular highlight added (8-bit r, g, b).
struct ox_LITCOLOUR {
    MATERIAL3D* material;
    uint8_t first[3];
    uint8_t second[3];
};

/// A projected vertex: x, y, depth as floats, or as integers (x and y in 1/256 pixel) when the
/// driver takes integer coordinates, and its clip code.
struct ox_SCREENPOINT {
    union {
        float f[3];
        int32_t n[3];
    } v;
    uint8_t clipCode;
};
static_assert(sizeof(ox_SCREENPOINT) == 16);

struct ox_RENDERVERTEX {
    ox_VECTOR* normal;  // an entry of the render normals
    int32_t vertex;
};

/// Well-known array ids.
enum : uint16_t {
    kOxArrVertices = 1,
    kOxArrNormals = 2,
    kOxArrColours = 3,
    kOxArrVertexAlpha = 6,
    kOxArrFaceSizes = 10,
    kOxArrFaces = 11,
    kOxArrNormalFaces = 12,
    kOxArrColourFaces = 13,
    kOxArrFaceMaterials = 100,
    kOxArrSmoothingGroups = 101,
    kOxArrFaceColours = 102,
    kOxArrFaceVectors = 104,
    kOxArrFaceFlags = 105,
    kOxArrPolylineSizes = 200,
    kOxArrPolylines = 201,
    kOxArrLineColours = 203,
    kOxArrLineMaterials = 204,
    kOxArrBumpTangents = 300,
    kOxArrTexFaces = 900,     // + channel 0..99
    kOxArrTexCoords = 1000,   // + channel 0..99
};

/// Valid-flag bits of a mesh (besides the node's 0x40 and 0x400).
enum : uint32_t {
    kOxMeshTriangles = 0x1,
    kOxMeshEdges = 0x8,
    kOxMeshRenderVertices = 0x10,
    kOxMeshBounds = 0x200,
    kOxMeshTriNormals = 0x800,
    kOxMeshRenderNormals = 0x1000,
    kOxMeshSubdivision = 0x20000,
};

class ox_MESH final : public ox_NODE {
public:
    static constexpr int kMaxFacePoints = 0x3FFF;

    /// A detached mesh of scene (may be null) with count 1; the list pool is shared when given,
    /// else made on first use.
    static ox_MESH* Create(ox_SCENE* scene, ox_LISTPOOL* pool);

    int Destroy() override;
    int CanDestroy() override;
    void Delete(int flags) override;
    int SetProperty(int id, intptr_t value) override;
    intptr_t GetProperty(int id, void* out) override;
    int OnChanged(int change) override;
    ox_NAMED* Clone(intptr_t reserved) override;
    int Transform(const ox_MATRIX* t) override;
    int Update(int flags) override;
    int Invalidate(int flags) override;
    int ClearValid(int flags) override;
    int GetDrawFlags(int mode, int flags) override;
    int Pick(ox_PICK* pick) override;
    int Convert(ox_CONVERT* request) override;
    int ReleaseConversion(ox_CONVERT* request) override;

    // 31-79.
    virtual int SetFaceSize(int face, int points);
    virtual int32_t** GetFaceList(int face, int arrayId);
    virtual int SetPolylineCount(int count, int size, int keep);
    virtual int SetPolylineSize(int polyline, int points);
    virtual int CreateLineColors();
    virtual int SetVertexCount(int count, int keep);
    virtual int SetTexVertexCount(int count, int keep);
    virtual int SetNormalCount(int count, int keep);
    virtual int SetColorCount(int count, int keep);
    virtual int SetFaceCount(int count, int size, int keep);
    virtual int CreateTexFaces(int allocate, int keep);
    virtual int CreateNormalFaces(int allocate, int keep);
    virtual int CreateColorFaces(int allocate, int keep);
    virtual int TexFacesFromFaces();
    virtual int CreateFaceMaterials();
    virtual int CreateLineMaterials();
    virtual int CreatePerFaceVectors();
    virtual int CreateFaceColors();
    virtual int CreateFaceFlags();
    virtual int CreateSmoothingGroups();
    virtual int CreateBumpTangents(int flags, const ox_VECTOR* points);
    virtual ox_ARRAYDESC* FindArray(int id);
    /// A created or found array; null for a bad descriptor, a missing count source or no memory.
    virtual ox_ARRAYDESC* AddArray(const ox_ARRAYDESC* desc, int keep);
    virtual int DeleteArray(int id);
    /// The array's name into buffer (at most 260 units); 0 for an id without a name of its own.
    virtual int GetArrayName(int id, char16_t* buffer);
    virtual int CheckArrays();
    virtual int GetArrayCount(const ox_ARRAYDESC* desc);
    virtual int GetArrayCountById(int id);
    virtual int UpdateBounds();
    /// A new ox_LIST (the caller's) of the distinct materials of the polylines, then of the faces,
    /// in order of first use; null when there is none.
    virtual void* GetUsedMaterials();
    virtual int FlipFaces();
    virtual int Optimize(int kind);
    virtual int MakeDoubleSided();
    virtual int GetMaxFaceSize();
    /// A smoothing-group mask per render triangle in memory of std::malloc that the caller frees
    /// with std::free; null without render triangles or render vertices.
    virtual uint32_t* BuildSmoothingGroups();
    virtual int NormalFacesFromFaces();
    virtual int ComputeSkinWeights();
    virtual ox_OBJECT* FindSkin();
    virtual int SplitByMaterial();
    virtual int ReservedOperation();
    virtual int CreateVertexAlpha();
    virtual int CreateTexFacesChannel(int channel, int allocate, int keep);
    virtual int SetTexVertexCountChannel(int channel, int count, int keep);
    virtual int GetTexChannel(int channel, int32_t*** faces, float** coordinates);
    virtual int ColorFacesFromFaces();
    virtual int SetDeformer(ox_OBJECT* deformer);
    virtual ox_OBJECT* GetDeformer();
    virtual int GetSubdivisionCoverage();
    virtual int SplitSubdivision();

    // Engine-side operations.
    /// Zeroes floats of the float arrays above 1e38, below -1e38 or not a number; 1 when none.
    int CheckFloats();
    void CopyTo(ox_MESH* target);
    void FreeArrays();
    void MatrixChanged();
    /// Renumbers the entries that name elements of array id to drop the unused elements; 0.
    int RemoveUnused(int id);
    /// Merges exactly equal 12-byte elements of array id and renumbers what names them; 1, or 0
    /// when the array is empty (1 without change for other element sizes).
    int MergeEqualPoints(int id);
    /// Copies everything into target, then keeps the faces (and polylines) whose mask byte is set
    /// there and optimises the copy; 1. A null polyline mask keeps no polyline.
    int CopySelected(ox_MESH* target, const uint8_t* faceMask, const uint8_t* polylineMask);
    /// The faces of one material into target, which takes that material; 0 without faces.
    int CopyFacesOfMaterial(ox_MESH* target, MATERIAL3D* material);
    /// Builds the subdivided display mesh (the subdivision levels of Catmull-Clark refinement);
    /// 1 when built. A failure sets mode flag 0x4 and leaves no display mesh.
    int BuildSubdivision();
    /// Destroys the subdivided display mesh, if any.
    void ReleaseSubdivision();
    /// Two-point faces copied into polylines when the mesh has none; the number copied.
    int FacesToPolylines();
    /// The distinct materials of the polylines, then of the faces, in order of first use.
    [[nodiscard]] std::vector<MATERIAL3D*> UsedMaterials() const;
    /// The face's material entry (array 100, placeholders as null), else the mesh's material.
    [[nodiscard]] MATERIAL3D* MaterialOfFace(int face) const;
    /// radians; negative: the scene's angle applies again.
    void SetSmoothingAngle(float angle);
    void Triangulate();
    int AppendContourBlock(int first, int last);
    void BuildEdges();
    void GroupNormals(float cosine, int mode);
    void ComputeNormals();
    ox_LISTPOOL* Pool();
    /// Length of an element's index list in a list array (0 when it has none).
    [[nodiscard]] int ListLength(const ox_ARRAYDESC& desc, int element) const;
    [[nodiscard]] int FaceLength(int face) const;
    [[nodiscard]] uint32_t FaceFlagsOf(int face) const;
    /// The face's own material, else the mesh's, else the scene's default material.
    [[nodiscard]] MATERIAL3D* FaceMaterial(int face) const;
    /// Faces and polylines that use the material (per-element entries, else the mesh's own
    /// material); with countAll 0, 1 at the first use found. 0 when none does.
    [[nodiscard]] int CountMaterialUse(const MATERIAL3D* m, int countAll) const;
    /// A point of the mesh's space in world space, through the node matrix.
    void LocalToWorld(const ox_VECTOR& in, ox_VECTOR* out) const;
    /// The same for count points; in and out may be the same array.
    void LocalToWorld(const ox_VECTOR* in, ox_VECTOR* out, int count) const;
    /// Puts the opaque render triangles first and sets the first transparent index and state bits.
    void SortTransparency();
    /// 1 when the whole mesh is drawn from both sides.
    int IsDoubleSided();
    /// Builds the lit colours of the wanted bits: 0x80/0x100 per render vertex, 0x2/0x4 per triangle.
    void LightColours(uint32_t wanted);
    /// Classifies the box against the view (state 0x80 crossing, 0x100 in view) and projects the
    /// vertices; 0 when the mesh is out of view.
    int TestVisibility(uint32_t flags);
    /// The vertices into projected (screen records, or view space with clip codes when crossing).
    int ProjectVertices(uint32_t flags);
    /// The screen rectangle of the projected box.
    void ComputeScreenRect(bool force);

    // The record, in order; the engine keeps the cached array fields in step with the table.
    ox_ARRAYDESC* arrays = nullptr;
    int32_t arrayCount = 0;
    int32_t faceSize = 0;  // points of every face, -1 when array 10 holds them
    uint32_t defaultFaceFlags = 7;
    MATERIAL3D* material = nullptr;
    ox_VECTOR* vertices = nullptr;
    int32_t vertexCount = 0;
    float* texCoords = nullptr;  // (u, v) pairs of channel 0
    int32_t texCoordCount = 0;
    ox_VECTOR* normals = nullptr;
    int32_t normalCount = 0;
    ox_VECTOR* colours = nullptr;
    int32_t colourCount = 0;
    int32_t reserved551 = 0;
    ox_VECTOR* faceColours = nullptr;
    int32_t* faceSizes = nullptr;
    uint32_t* smoothingGroups = nullptr;
    uint32_t* faceFlags = nullptr;
    uintptr_t* faceMaterials = nullptr;  // MATERIAL3D pointers; below 0x10000 placeholders
    int32_t** faces = nullptr;
    int32_t** texFaces = nullptr;
    int32_t** normalFaces = nullptr;
    int32_t** colourFaces = nullptr;
    ox_ARRAYDESC* faceDesc = nullptr;
    int32_t faceCount = 0;
    int32_t polylineSize = 0;
    int32_t polylineCount = 0;
    ox_VECTOR* lineColours = nullptr;
    int32_t* polylineSizes = nullptr;
    int32_t** polylines = nullptr;
    int32_t reserved619 = 0;
    ox_ARRAYDESC* polylineDesc = nullptr;
    uintptr_t* lineMaterials = nullptr;
    uint8_t renderOrder = 0;
    int32_t renderMode = 0;
    float opacity = 1.0f;
    ox_VECTOR wireColour = {};
    ox_VECTOR* renderNormals = nullptr;
    int32_t renderNormalCount = 0;
    void* projected = nullptr;
    ox_RENDERVERTEX* renderVertices = nullptr;
    void* litColours = nullptr;
    int32_t renderVertexCount = 0;
    ox_RENDERTRI* triangles = nullptr;
    uint8_t* triangleColours = nullptr;  // 6 bytes per render triangle
    float* bumpTangents = nullptr;
    int32_t triangleCount = 0;
    int32_t firstTransparent = -1;
    ox_MESHEDGE* edges = nullptr;
    int32_t edgeCount = 0;
    float* vertexAlpha = nullptr;
    ox_VECTOR boxCorners[8] = {};
    float screenRect[4] = {};
    uint32_t stateFlags = 0;
    int32_t clipCode = 0;
    uint32_t modeFlags = 0;
    float smoothAngle = 0;
    float smoothCos = 1;
    int32_t lateDraw[5] = {};
    ox_LISTPOOL* pool = nullptr;
    int32_t* normalSource = nullptr;
    ox_OBJECT* deformer = nullptr;
    int32_t subdivisionLevels = 2;
    ox_MESH* subdivided = nullptr;

private:
    ox_MESH(ox_SCENE* scene, ox_LISTPOOL* sharedPool);
    ~ox_MESH() = default;
    int ResizeArray(ox_ARRAYDESC& desc, int count, int keep);
    void PropagateCount(const ox_ARRAYDESC& source, int keep);
    void RefreshLinks();
    void RefreshCached();
    int CreateCountArray(int id, int count, int keep, uint16_t elementSize);
    int CreateDependentArray(int id, uint16_t source, uint16_t elementSize, uint32_t flags);
    int CreateCornerLists(int id, uint16_t target, int allocate, int keep);
    int SetListCount(int id, int sizeId, int count, int size, int keep, int32_t* uniform, int threshold);
    int SetListSize(const ox_ARRAYDESC* lists, int element, int points, int minimum);
    void ReplaceList(ox_ARRAYDESC& desc, int element, int length);
    void DeleteTangents();
    void FreeRenderVertices();
    int CornerListsFromFaces(int listId);
    /// Moves the listed elements of array id and of every array following its count to the front,
    /// in order, and shrinks them to that many.
    int KeepElements(int id, const std::vector<int>& kept);
    int CollapseFaceSizes();
    void VerticesChangedForSkin();
    void SmoothingSetup(float* cosine, int* mode);
};

/// Mesh state flags.
enum : uint32_t {
    kOxMeshStateTransparent = 0x1,
    kOxMeshStateOpaque = 0x2,
    kOxMeshStateOwnAngle = 0x4,
    kOxMeshStateAllSourced = 0x8,
    kOxMeshStateMoved = 0x10,
    kOxMeshStateDoubleSided = 0x20,
    kOxMeshStateCrossing = 0x80,
    kOxMeshStateInView = 0x100,
};
/// Face flags (array 105) besides the edge bits 0x1-0x4.
enum : uint32_t {
    kOxFaceContourBlock = 0x100,  // the face's lists end with the contour block of its holes
    kOxFaceHole = 0x200,          // a hole of the face before it
};

/// Mesh mode flags.
enum : uint32_t {
    kOxMeshModeObjectTangents = 0x1,
    kOxMeshModeSubdivision = 0x2,
    kOxMeshModeSubdivisionFailed = 0x4,
    kOxMeshModeQuads = 0x8,
};
