// The LightWave object format of the bridge, "LWO_DISABLED": reads LWOB and LWO2 objects into one
// model and writes a model as an LWO2 object.
#pragma once

#include <string>

#include "LWSceneFormat.h"

class UIString;

/// Never chosen by name (IsName is the base's 0); SceneLWOSave writes through it directly.
class CvSceneFormatLWO : public CvLWSceneFormat {
public:
    CvSceneFormatLWO();

    /// Reads an LWOB or LWO2 object into one model (see LWBeginModel for the option "Clump"):
    /// layers become parts, file points (x, y, z) corners (x, y, -z) with the corners of each
    /// polygon in reverse file order, texture coordinates from UV maps or the surfaces' planar,
    /// cylindrical and spherical projections with v flipped, surfaces become shaders with image
    /// nodes for their image textures. 1; 0 when the data are no LightWave object or a POLS, VMAP
    /// or VMAD chunk does not match its size (what was read before stays in the model; reason in
    /// GetError).
    int Read(CvScene* scene, const char* options, Progress* progress) override;
    /// Writes the model of the scene's first model actor as an LWO2 object: tags, then per part a
    /// layer with its points, UV map "txuv_<part>", bounding box, polygons (faces of 3 corners or
    /// more) and one surface per model shader. 1; 0 when the scene shows no model, a corner
    /// matches no point of its part (a position that is not a number), or the stream did not take
    /// every byte (reason in GetError; nothing is written).
    int Write(CvScene* scene, const char* options, Progress* progress) override;
};

/// Creates the format and registers it. Returns 1.
int RegisterSceneLWO();

/// Writes the scene to path through CvSceneFormatLWO, in a temporary file beside path that
/// replaces it only when everything was written. 1 on success; 0 otherwise, with the reason in
/// error when not null.
int SceneLWOSave(CvScene* scene, const UIString& path, const char* options, Progress* progress, std::string* error);
