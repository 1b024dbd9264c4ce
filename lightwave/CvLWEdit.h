// Mesh edits of the current Modeler object and what the send and the UV retrieval share: Modeler
// commands, the one open edit, the counting scan, the texture projection of a surface and the UV
// of a point on a polygon. All go through the module's copy of the command local.
#pragma once

#include "CvLWPlugin.h"

#include <string>
#include <vector>

/// The LightWave surface channels the bridge exchanges, in table order, with the channel of the
/// exchange model each feeds and the letter image names carry.
struct CvLWChannel {
    const char* lightwave;
    const char* material;
};
inline constexpr CvLWChannel kCvLWChannels[5] = {
    {"BaseColor", "DiffuseColor"}, {"Bump", "Bump"},         {"Luminosity", "Ambient"},
    {"Specularity", "SpecularColor"}, {"Transparency", "Opacity"},
};

/// Runs one Modeler command through the command local. Returns 1.
int CvLWRunCommand(const char* command);
/// Quotes a name for a Modeler command: double quotes, with '"' and '\\' escaped.
std::string CvLWQuote(const std::string& name);
/// Opens a mesh edit (user selection mode) and keeps it module-wide (null when the host gives none).
void CvLWBeginEdit();
/// Ends the open edit, keeping its changes; nothing without one.
void CvLWEndEdit();
/// The open edit, or null.
LWMeshEditOp* CvLWCurrentEdit();

/// Counts of the last CvLWScanCount: selected patches and selected polygons of more than three
/// points.
struct CvLWCounts {
    int patches = 0;
    int bigPolygons = 0;
};
const CvLWCounts& CvLWScanCounts();
/// Resets the counts and scans the foreground layers' polygons: selected PTCH polygons and
/// selected polygons over three points are counted, and CvLWErrorState becomes 1 when the current
/// object's file cannot be read (it was never saved). Scanning without an open edit is a fatal
/// error of the module. Returns 0.
int CvLWScanCount();

/// Dominant axis of a triangle's normal (p1 - p0) x (p2 - p0): 0 X, 1 Y, 2 Z; a tie of x and y
/// goes to y, and z wins only when strictly larger.
int CvLWDominantAxis(const LWPolygonInfo* polygon);

/// The current object's name as the state query gives it ("" without one).
std::string CvLWObjectName();
/// The surfaces of the current object, in its order.
std::vector<LWSurfaceID> CvLWObjectSurfaces();

/// How a surface's textured channel maps a polygon: the first of the five channels that has a
/// texture, its first layer and that layer's projection (-1 without a layer), axis and, for UV
/// projections, its vertex map's name.
struct CvLWProjection {
    LWSurfaceID surface = nullptr;
    int index = -1;             // the surface's place in the object's list
    LWTLayerID layer = nullptr;
    int projection = -1;
    int axis = 2;
    std::string vmap;
};
/// The projection of the polygon's surface: the first surface of that name whose scene object is
/// the current object. Results are kept per surface name until CvLWForgetProjections, so a scan
/// looks each surface up once.
const CvLWProjection& CvLWPolygonProjection(const LWPolygonInfo* polygon);
void CvLWForgetProjections();
/// Selects the projection's vertex map in the open edit (UV projections only).
void CvLWSelectProjectionMap(const CvLWProjection& projection);
/// The texture coordinate point i of the polygon has now: the selected map's value for the polygon
/// (UV projection; 0 when unset), the layer's evaluation at the point, or (0, 0) without a layer.
/// axis is the one the projection uses for this polygon. 1 when a layer gave it.
int CvLWPointUV(const LWPolygonInfo* polygon, int i, const CvLWProjection& projection, int axis, float uv[2]);
/// The axis the projection uses for the polygon: the dominant axis for cubic projections, else the
/// layer's.
int CvLWProjectionAxis(const LWPolygonInfo* polygon, const CvLWProjection& projection);
