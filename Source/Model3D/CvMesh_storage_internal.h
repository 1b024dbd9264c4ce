// The records the mesh keeps its faces in, shared by the mesh's operations (CvMesh.cpp) and its
// storage of them (CvMesh_storage.cpp: blocks, face areas shared between meshes, free lists).
#pragma once

#include "CvMesh.h"

#include <cstddef>
#include <cstdint>

struct CvMesh::Corner {
    uint32_t edge;          // number + 1 of the edge from this corner to the next one; 0 none
    CvVector3 position;
    CvVector3 normal;
    float u;
    float v;
};

// Faces are packed into the mesh's blocks: this header, then cornerCount corners.
struct CvMesh::Face {
    CvVector3 normal;
    int32_t groupId;
    int32_t index;
    int32_t cornerCount;
    uint32_t shader;        // place in the mesh's shader table
    uint32_t made;          // the order in which the mesh made its faces (see Edge::PlaceOf)
    Corner* Corners() { return reinterpret_cast<Corner*>(this + 1); }
    const Corner* Corners() const { return reinterpret_cast<const Corner*>(this + 1); }
};

// Faces of up to this many corners come from the mesh's blocks; larger ones, which are rare, are
// allocated one by one.
inline constexpr int kCvMeshPooledCorners = 32;

/// Uninitialised storage of at least bytes, never null (running out of memory is fatal), aligned for
/// any type; free it with CvMesh::FreeBlock.
[[nodiscard]] void* CvMeshNewBlock(size_t bytes);
