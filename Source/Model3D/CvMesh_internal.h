// What the mesh's tests reach inside it.
#pragma once

#include <cstdint>

/// Makes meshes number their faces afresh once they have made limit of them (the usual limit is
/// the largest 32-bit number), so that a test meets the renumbering.
void CvMeshSetMadeLimitForTesting(uint32_t limit);
