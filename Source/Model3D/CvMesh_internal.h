// What the mesh's tests reach inside it: smoothing's ways of blending the shares of a fan (every
// corner's own walk blended share after share, each fan's blends one at a time, and lane by lane
// in the versions compiled for each kind of processor, which must all give the same bits), the
// face numbering, and the slots the edge table reads.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CvBlendVersion {
    kCornerAtATime,  // every corner walks and blends its own fan, share after share: the bits to give
    kOneAtATime,   // each blend on its own
    kLanesPlain,   // lane by lane, compiled for plain x86-64
    kLanesAvx,     // lane by lane, compiled for AVX2
    kLanesAvx512,  // lane by lane, compiled for AVX-512 (F, DQ and VL)
};

/// 1 when this processor runs the version, else 0.
[[nodiscard]] int CvBlendVersionRuns(CvBlendVersion version);

/// Makes CvMesh::SmoothNormals blend with the version from now on, in every thread; until then it
/// uses the best lanes the processor runs. Returns the version in use before. A version the
/// processor does not run is not taken (the one in use stays, and is returned).
CvBlendVersion CvUseBlendVersion(CvBlendVersion version);

/// Makes meshes number their faces afresh once they have made limit of them (the usual limit is
/// the largest 32-bit number), so that a test meets the renumbering.
void CvMeshSetMadeLimitForTesting(uint32_t limit);

/// The areas of one large page that the meshes built on a thread share for their faces: alive now,
/// made since the process started, the calls that gave some of their pages back to the system, and
/// the looks for areas that threads keep idle.
struct CvMeshFaceAreas {
    size_t alive;
    size_t made;
    size_t giveBacks;
    size_t idleLooks;
};
CvMeshFaceAreas CvMeshFaceAreasForTesting();

/// Makes an emptied area a thread keeps go (see CvMesh::TrimFaceAreas) once its thread has filled
/// no area afresh for so many nanoseconds (a second usually; 0: at once), when any thread next
/// builds or frees a mesh; the next of them looks. Returns the time in use before.
uint64_t CvMeshSetKeptAreaIdleForTesting(uint64_t nanoseconds);

/// The look-ups of edges by their ends in the meshes' edge tables since the process started (one a
/// corner of every face that joins its edges), and the slots they read: a table whose keys spread
/// reads a few slots a look-up, however many edges it holds. For tests, which read it before and
/// after the work they look at.
struct CvMeshEdgeProbes {
    uint64_t lookUps;
    uint64_t probes;
};
CvMeshEdgeProbes CvMeshEdgeProbesForTesting();
