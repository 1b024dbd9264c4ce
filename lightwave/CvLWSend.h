// Sending the current Modeler object to the paint application (the first button).
#pragma once

#include "CvLWPlugin.h"

class CvModel;

/// Fills the model from the current object: one material per surface of the object (its name,
/// base colour and the image files of its textured channels), then every selected three-point
/// FACE polygon of the foreground layers as a face of the part numbered by its layer, corners in
/// reverse order at (x, y, -z) with texture coordinates (u, 1 - v), and the face's group the
/// surface's place in the object's list. Parts are named "Layer<n>" and normals smoothed. Opens
/// and ends its own mesh edit. Returns 1.
int CvLWBuildSendModel(CvModel* model);
/// The polygon-scan callback of CvLWBuildSendModel. Returns 0, or 1 to stop the scan when a
/// surface look-up failed (CvLWErrorState 1).
int CvLWSendPolygon(void* edit, const LWPolygonInfo* polygon);
