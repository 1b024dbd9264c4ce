// What the ray tracer casts rays at: its triangle records with their planes, the ray record, the
// intersection test, and the two structures that find the nearest triangle along a ray (a plain
// list for small scenes, a uniform grid of cells walked cell by cell for larger ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ox_math.h"

class ox_MESH;
struct ox_RENDERTRI;

/// Triangle record flags.
enum : uint32_t {
    kOxRayCastsShadows = 0x1,    // its mesh casts shadows (node flag 0x8)
    kOxRayReceivesShadows = 0x2, // its mesh receives shadows (node flag 0x10)
    kOxRayTwoSided = 0x4,        // hit from both sides
    kOxRayFlipped = 0x8,         // seen from behind on screen: shaded with the reversed normal
    kOxRayAlphaTextured = 0x10,  // its material has a 32-bit diffuse picture or an opacity picture
};

/// One triangle the tracer can hit. The fields of the intersection share the first cache line.
struct alignas(64) TRayTriangle {
    ox_VECTOR normal;   // unit normal of the face plane, (V1 - V0) x (V2 - V0) normalised
    float offset;       // -normal . V0
    float vPlane[4];    // A and its offset: v = A . P + offset is the weight of V1
    float wPlane[4];    // B and its offset: w = B . P + offset is the weight of V2
    uint32_t flags;     // kOxRay*
    float eyeDistance;  // -(offset + normal . eye): the plane seen from the camera's eye
    ox_VECTOR corners[3];  // world positions V0, V1, V2
    const ox_RENDERTRI* tri = nullptr;  // the mesh's render triangle (null for bare triangles)
    ox_MESH* mesh = nullptr;
    uint32_t meshIndex = 0;     // its mesh's place in the tracer's mesh list
    int32_t triangleIndex = 0;  // its render triangle's index in the mesh
};

/// Fills the planes of a triangle from its corners (flags, tri and mesh are left as they are).
/// 0 for a degenerate triangle (its planes are then unusable and it must be dropped).
int OxSetupRayTriangle(TRayTriangle* triangle, const ox_VECTOR& v0, const ox_VECTOR& v1, const ox_VECTOR& v2);

constexpr float kOxRayNoHit = 1e30f;
/// The intersection epsilon of the grid and the hierarchy; the list's is 1e-4 of its bounds'
/// diagonal.
constexpr float kOxRayEpsilon = 1e-15f;

/// Where a ray hit and what it must not hit.
struct TRayHit {
    float distance = kOxRayNoHit;  // along the unit direction; kOxRayNoHit: nothing yet
    ox_VECTOR point = {};
    float weights[3] = {};         // of V0, V1, V2
    const TRayTriangle* exclude = nullptr;  // the surface the ray leaves
};

/// The screen-cell list a primary ray tests instead of the spatial structure.
struct TRayCandidate {
    const TRayTriangle* triangle;
    const TRayCandidate* next;
};

struct TRay {
    ox_VECTOR origin = {};
    ox_VECTOR direction = {0, 0, 1};  // unit length
    int8_t step[3] = {};  // sign of each direction component (set by Prepare)
    bool limited = false; // the ray stops at limit (set by Prepare from limit)
    bool shadow = false;  // hits only shadow casters, from either side
    float limit = kOxRayNoHit;
    TRayHit hit;
    float weight = 1;
    float colour[3] = {};
    int depth = 0;
    float imageX = 0, imageY = 0;  // the pixel point the ray belongs to
    float refractiveIndex = 1;
    const TRayCandidate* candidates = nullptr;

    /// Sets the step signs and whether the ray is limited (0 < limit < 1e30).
    void Prepare();
};

/// Decides a hit near the triangle's edges, where the barycentric planes of two neighbours round
/// differently: each edge's function (the ray's side of the edge line) is evaluated from the edge's
/// ends in one fixed order, so two triangles sharing the edge get the same value with opposite
/// signs and a ray meets exactly one of them. 1 and the weights of V0, V1, V2 when the ray passes
/// strictly inside all three edges; 0 otherwise (on an edge line exactly too).
int OxRayEdgeHit(const TRay& ray, const TRayTriangle& tri, float weights[3]);

/// Barycentric margin within which a hit is decided by the shared edge functions.
constexpr float kOxRayEdgeBand = 1e-3f;

/// 1 when the triangle is hit nearer than the ray's hit so far, beyond epsilon; the hit is then
/// updated. Edges and corners are no hits; one-sided triangles are hit from the front only, except
/// by shadow rays, which hit only shadow casters (from either side).
inline int OxRayIntersect(TRay& ray, const TRayTriangle& tri, float epsilon);
/// The same with the plane distance of the ray's origin known: distance = -(offset + normal . origin).
inline int OxRayIntersectAt(TRay& ray, const TRayTriangle& tri, float epsilon, float distance) {
    if (&tri == ray.hit.exclude)
        return 0;
    const ox_VECTOR& n = tri.normal;
    const ox_VECTOR& o = ray.origin;
    const ox_VECTOR& d = ray.direction;
    float a = n.x * d.x + n.y * d.y + n.z * d.z;
    if (ray.shadow) {
        if (!(tri.flags & kOxRayCastsShadows) || a == 0)
            return 0;
    } else if (tri.flags & kOxRayTwoSided) {
        if (a == 0)
            return 0;
    } else if (!(a < 0)) {
        return 0;
    }
    float t = distance / a;
    if (!(t > epsilon && t < ray.hit.distance))
        return 0;
    ox_VECTOR p = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
    float v = tri.vPlane[0] * p.x + tri.vPlane[1] * p.y + tri.vPlane[2] * p.z + tri.vPlane[3];
    if (!(v > -kOxRayEdgeBand && v < 1 + kOxRayEdgeBand))
        return 0;
    float w = tri.wPlane[0] * p.x + tri.wPlane[1] * p.y + tri.wPlane[2] * p.z + tri.wPlane[3];
    if (!(w > -kOxRayEdgeBand && v + w < 1 + kOxRayEdgeBand))
        return 0;
    float u = 1 - v - w;
    if (!(v > kOxRayEdgeBand && w > kOxRayEdgeBand && u > kOxRayEdgeBand)) {
        float edge[3];
        if (!OxRayEdgeHit(ray, tri, edge))
            return 0;
        u = edge[0], v = edge[1], w = edge[2];
    }
    ray.hit.distance = t;
    ray.hit.point = p;
    ray.hit.weights[0] = u;
    ray.hit.weights[1] = v;
    ray.hit.weights[2] = w;
    return 1;
}

inline int OxRayIntersect(TRay& ray, const TRayTriangle& tri, float epsilon) {
    const ox_VECTOR& n = tri.normal;
    const ox_VECTOR& o = ray.origin;
    return OxRayIntersectAt(ray, tri, epsilon, -(tri.offset + n.x * o.x + n.y * o.y + n.z * o.z));
}

/// The structure that finds the nearest triangle along secondary rays.
class TRaySpatial {
public:
    virtual ~TRaySpatial() = default;
    /// The nearest triangle along the ray (its hit filled in), or null; a limited ray finds nothing
    /// at or beyond its limit. Prepares the ray first. Does not change the structure.
    virtual const TRayTriangle* FindNearest(TRay& ray) const = 0;
    /// Takes the table (borrowed: it must outlive the structure). 1, or 0 when it cannot be built.
    virtual int Build(const TRayTriangle* table, int count) = 0;

    /// The intersection epsilon the tracer uses with this structure.
    [[nodiscard]] float Epsilon() const { return epsilon_; }
    /// Bytes allocated for the structure.
    [[nodiscard]] size_t Memory() const { return memory_; }
    [[nodiscard]] const float* BoundsMin() const { return min_; }
    [[nodiscard]] const float* BoundsMax() const { return max_; }

protected:
    /// The bounds over every corner; 1 when max > min on at least one axis.
    int ComputeBounds();
    /// The point where the ray enters the bounds; 0 when it misses them.
    int Enter(const TRay& ray, ox_VECTOR* entry) const;

    const TRayTriangle* table_ = nullptr;
    int count_ = 0;
    float min_[3] = {0, 0, 0};
    float max_[3] = {0, 0, 0};
    float epsilon_ = kOxRayEpsilon;
    size_t memory_ = 0;
};

/// Every triangle tested for every ray.
class TTriangleList : public TRaySpatial {
public:
    const TRayTriangle* FindNearest(TRay& ray) const override;
    /// Keeps the table; with usable bounds the epsilon becomes 1e-4 of the bounds' diagonal. 1.
    int Build(const TRayTriangle* table, int count) override;
};

/// Triangles filed by bounding box into a uniform grid of cells, walked along the ray.
class TVoxelGrid : public TTriangleList {
public:
    /// Largest number of (cell, triangle) entries a grid holds.
    static constexpr size_t kMaxEntries = size_t{1} << 28;

    /// r sets the cell counts: (int)(r × 3 × the unit diagonal's component + 1) per axis.
    explicit TVoxelGrid(int r) : resolution_(r) {}
    const TRayTriangle* FindNearest(TRay& ray) const override;
    /// 0 when the bounds are unusable or the entries exceed kMaxEntries or memory.
    int Build(const TRayTriangle* table, int count) override;

    [[nodiscard]] int Cells(int axis) const { return n_[axis]; }
    /// Triangle indices of cell (x, y, z), and their count.
    [[nodiscard]] const uint32_t* CellTriangles(int x, int y, int z, size_t* count) const;

private:
    int resolution_;
    int n_[3] = {1, 1, 1};
    float size_[3] = {0, 0, 0};  // cell size per axis, 0 on a flat axis
    float inverseSize_[3] = {0, 0, 0};
    std::unique_ptr<size_t[]> first_;     // cells + 1 offsets into entries_, x fastest, then y, then z
    std::unique_ptr<uint32_t[]> entries_;  // triangle indices
};

/// Grid resolution r for a triangle count (30 and more).
[[nodiscard]] int OxGridResolution(int count);
/// The structure for the table: a plain list for 29 triangles or fewer, else a bounding-volume
/// hierarchy (ox_raybvh.h), else a grid of the count's resolution, else the plain list, whichever
/// can be built first. Null only for a null table with a count.
[[nodiscard]] std::unique_ptr<TRaySpatial> OxBuildSpatial(const TRayTriangle* table, int count);
/// The epsilon of the structure OxBuildSpatial makes for the table when memory allows, without
/// making it: the list's for 29 triangles or fewer, else kOxRayEpsilon.
[[nodiscard]] float OxSpatialEpsilon(const TRayTriangle* table, int count);
