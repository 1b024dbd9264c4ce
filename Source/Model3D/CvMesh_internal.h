// Smoothing's ways of blending the shares of a fan, for the folder's tests: one blend at a time,
// and lane by lane in the versions compiled for each kind of processor. They must give the same
// bits.
#pragma once

enum class CvBlendVersion {
    kOneAtATime,   // each blend on its own
    kLanesPlain,   // lane by lane, compiled for plain x86-64
    kLanesAvx,     // lane by lane, compiled for AVX
    kLanesAvx512,  // lane by lane, compiled for AVX-512
};

/// 1 when this processor runs the version, else 0.
[[nodiscard]] int CvBlendVersionRuns(CvBlendVersion version);

/// Makes CvMesh::SmoothNormals blend with the version from now on, in every thread; until then it
/// uses the best lanes the processor runs. Returns the version in use before. A version the
/// processor does not run is not taken (the one in use stays, and is returned).
CvBlendVersion CvUseBlendVersion(CvBlendVersion version);
