// The glyphs the view draws for lights and cameras, and the point marker.
#pragma once

#include <vector>

#include "ox_math.h"
#include "ox_object.h"
#include "windows.h"

class ox_SCENE;
class ox_LIGHT;
class ox_CAMERA;

enum class OxGlyph { PointLight, Directional, Spot, Beam, Camera, Point };

/// The number of points and triangles of a glyph's model.
int OxGlyphSize(OxGlyph kind, int* points, int* triangles);
/// Draws a glyph under placement; own replaces the runs drawn in the light's colour; dim halves
/// the shading (a disabled light). 0 when the glyph lies wholly outside the view.
int OxDrawGlyph(ox_SCENE* scene, OxGlyph kind, const ox_MATRIX& placement, COLORREF own, bool dim);
/// A light's glyph sized from the scene's view box and turned along its light.
int OxDrawLightGlyph(ox_SCENE* scene, const ox_LIGHT& light);
/// A camera's glyph and its view pyramid.
int OxDrawCameraGlyph(ox_SCENE* scene, ox_CAMERA& camera);
/// Pick tests against a glyph's projected triangles: 1 and the record's depth lowered on a nearer hit.
int OxPickGlyph(ox_SCENE* scene, OxGlyph kind, const ox_MATRIX& placement, ox_PICK* pick);
int OxPickLightGlyph(ox_SCENE* scene, const ox_LIGHT& light, ox_PICK* pick);
int OxPickCameraGlyph(ox_SCENE* scene, ox_CAMERA& camera, ox_PICK* pick);
/// World boxes around the glyphs a frame draws (the active lights but the headlight, the cameras
/// other than the active and the reference one), for the automatic depth range.
std::vector<ox_BOX> OxGlyphBoxes(ox_SCENE* scene);
