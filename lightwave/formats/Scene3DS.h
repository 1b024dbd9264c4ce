// The 3D Studio scene format "3DS" of the LightWave bridge: triangle meshes with their texture
// vertices and materials, read into one model.
#pragma once

#include "LWSceneFormat.h"

/// Read only; never chosen by name (IsName is the base's 0).
class CvSceneFormat3DS : public CvLWSceneFormat {
public:
    CvSceneFormat3DS();

    /// Reads the meshes and materials into one model (see LWBeginModel for the option "Clump"):
    /// points (x, y, z) become (x, z, -y), texture vertices (u, v) become (u, 1 - v), one face per
    /// triangle, one "BRDF" shader per material with its colours and image nodes for its maps.
    /// Damaged chunks end the walk of their parent; faces naming a point the object lacks are
    /// left out. 1, or 0 when the data do not start with "MM" (reason in GetError).
    int Read(CvScene* scene, const char* options, Progress* progress) override;
};

/// Creates the format and registers it. Returns 1.
int RegisterScene3DS();
