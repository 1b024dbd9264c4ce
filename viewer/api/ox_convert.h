// The request a node's Convert fills: the node's geometry as simpler meshes for exporters and
// engine commands (faces cut to a largest size, one index per corner, world space, limits), with
// arrays that lead back to the source. ReleaseConversion frees what Convert put into it.
#pragma once

#include <cstddef>
#include <cstdint>

class ox_LIST;
class ox_MESH;

/// Request flags.
enum : uint32_t {
    kOxConvKeepHoles = 0x1,            // a face with holes that fits stays whole, its holes stay faces
    kOxConvRemoveUnused = 0x4,         // direct mode: drop vertices no face uses
    kOxConvSkinRestPositions = 0x8,    // positions from the skin's rest positions
    kOxConvTexTransform = 0x10,        // texture coordinates through the face material's transform
    kOxConvWelded = 0x20,              // one index per corner for every attribute
    kOxConvNormals = 0x40,
    kOxConvTexCoords = 0x80,           // channel 0
    kOxConvSmoothingGroups = 0x100,
    kOxConvWorldSpace = 0x200,         // positions through the node matrix, results at identity
    kOxConvPolylines = 0x800,          // direct mode
    kOxConvSourceFaces = 0x1000,       // result array 20
    kOxConvSourceCorners = 0x2000,     // result array 22
    kOxConvSourceTriangles = 0x4000,   // result array 21
    kOxConvSourceVertices = 0x8000,    // result array 23
    kOxConvSkinWeights = 0x10000,
    kOxConvAllChannels = 0x20000,      // every channel with coordinates and texture faces
    kOxConvColours = 0x40000,          // vertex colours with alpha
    kOxConvFromSubdivision = 0x80000,  // set by the mesh: served by the subdivided display mesh
    kOxConvDropDegenerate = 0x100000,  // a one-triangle face naming a vertex twice is left out
};

/// Arrays of a result mesh that lead back to the source.
enum : uint16_t {
    kOxArrSourceFaces = 20,      // int32 per face: the source face
    kOxArrSourceTriangles = 21,  // int32 per face: the source render triangle
    kOxArrSourceCorners = 22,    // list per face: each corner's position in the source face
    kOxArrSourceVertices = 23,   // int32 per vertex: the source vertex
};

/// Polyline mode: every polyline cut into two-point segments.
constexpr uint32_t kOxConvPolylineSegments = 2;

/// Filled by the caller, zero where unused; size is sizeof(ox_CONVERT) (a smaller record is
/// refused). Convert sets resultList or resultMesh and state; the caller hands the same record to
/// ReleaseConversion when done, or takes the meshes over and clears both result fields first.
struct ox_CONVERT {
    uint32_t size;
    uint32_t caller;          // not read by the mesh
    ox_LIST* resultList;      // set when the result is more than one mesh
    ox_MESH* resultMesh;      // set when the result is one mesh
    uint32_t largestFace;     // faces with more points are cut into triangles; 3: triangles only
    int32_t faceLimit;        // faces per result mesh, 0: none (welded mode)
    int32_t splitByMaterial;  // above 0: one mesh per material
    int32_t vertexLimit;      // vertices per result mesh, 0: none (welded mode)
    uint32_t polylineMode;    // kOxConvPolylineSegments or 0
    uint32_t flags;
    void* state;              // the engine's until ReleaseConversion
};
static_assert(sizeof(void*) != 8 || (offsetof(ox_CONVERT, largestFace) == 24 && sizeof(ox_CONVERT) == 56),
              "conversion request layout");
