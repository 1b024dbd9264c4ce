// The studio model format "MDL" of the LightWave bridge: the first model of the first body part
// placed by its bones, its textures as shaders with images held in memory, and the triangles of
// every mesh.
#pragma once

#include "LWSceneFormat.h"

/// Read only; never chosen by name (IsName is the base's 0).
class CvSceneFormatMDL : public CvLWSceneFormat {
public:
    CvSceneFormatMDL();

    /// Reads the model (see LWBeginModel for the option "Clump"): vertices placed by their bones
    /// and stored as (x, z, -y), one "BRDF" shader per texture whose "DiffuseColor" refers to an
    /// image node holding the texture as an ARGB image named "Internal", triangles from the fan
    /// and strip lists with s and t divided by the size of the mesh's own texture. Tables, offsets
    /// and indexes that lie outside the file or their tables are left out. Records sharing data
    /// cost no more than the file holds: textures naming the same pixels (offset and size) share
    /// one image, a mesh naming a triangle list an earlier mesh named is left out, and at most one
    /// triangle per 8 bytes and one pixel per byte of the file are converted (each refusal is
    /// written to the debug log once). 1, or 0 when the data do not start with "IDST" (reason in
    /// GetError).
    int Read(CvScene* scene, const char* options, Progress* progress) override;
};

/// Creates the format and registers it. Returns 1.
int RegisterSceneMDL();
