// The service records the global function hands out, by name. Ids are opaque: the host checks each
// against its tables, so a stale or foreign id gives null or 0.
#pragma once

#include <cstdint>

using LWSurfaceID = void*;
using LWTextureID = void*;
using LWTLayerID = void*;
using LWImageID = void*;

/// "Surface Functions 2". Lists are null-terminated and stay valid until the next call.
struct LWSurfaceFuncs {
    /// The surfaces of the object with that name, in the object's order.
    LWSurfaceID* (*byObject)(const char* objectName);
    /// The surfaces with that name, of the object with objectName (null: of every object).
    LWSurfaceID* (*byName)(const char* name, const char* objectName);
    const char* (*name)(LWSurfaceID surface);
    const char* (*sceneObject)(LWSurfaceID surface);
    /// The channel's value: "BaseColor" gives three doubles; null for other channels.
    const double* (*getColour)(LWSurfaceID surface, const char* channel);
    /// The texture of a channel ("BaseColor", "Bump", "Luminosity", "Specularity",
    /// "Transparency"), null when the channel has none.
    LWTextureID (*getTexture)(LWSurfaceID surface, const char* channel);
};

/// "Scene Objects 3" and "Scene Objects 4": the vertex maps of the current object.
struct LWSceneObjectFuncs {
    int (*numVMaps)(uint32_t type);
    const char* (*vmapName)(uint32_t type, int index);
    /// The name of the map with that id (as a texture layer's kLWTxtVMap holds it), null for an id
    /// the object does not hold; a module selects the map in an edit by this name.
    const char* (*vmapNameOf)(void* id);
};

/// "Channel Info" and "Channel Info 2": present for modules that test for it.
struct LWChannelInfoFuncs {
    int (*channelCount)();
};

// Texture layer parameter tags, with the type the value pointer points at.
enum LWTextureParam {
    kLWTxtCentre = 0,           // double[3]
    kLWTxtSize = 1,             // double[3]
    kLWTxtRotation = 2,         // double[3]
    kLWTxtFalloff = 3,          // double[3]
    kLWTxtProjection = 4,       // int: LWProjection
    kLWTxtAxis = 5,             // int: 0 X, 1 Y, 2 Z
    kLWTxtWidthWrap = 6,        // double
    kLWTxtHeightWrap = 7,       // double
    kLWTxtCoordSys = 8,         // int: 0 object, 1 world
    kLWTxtImage = 9,            // LWImageID
    kLWTxtVMap = 10,            // void*: a vertex map id
    kLWTxtWrapWidthAmount = 11, // double
    kLWTxtWrapHeightAmount = 12,// double
    kLWTxtAntialias = 13,       // int
    kLWTxtAAStrength = 14,      // double
    kLWTxtPixelBlend = 15,      // int
    kLWTxtWidthRepeat = 16,     // double
    kLWTxtHeightRepeat = 17,    // double
    kLWTxtParamCount = 18
};

enum LWProjection {
    kLWProjPlanar = 0,
    kLWProjCylindrical = 1,
    kLWProjSpherical = 2,
    kLWProjCubic = 3,
    kLWProjFront = 4,
    kLWProjUV = 5
};

constexpr int kLWLayerImage = 0;

/// "Texture Functions" and "Texture Functions 2".
///
/// UV evaluation, with p = position - centre (object or world position by the coordinate system)
/// and, for the axis, (a, b) the coordinates across it ((y, z) for X, (z, x) for Y, (x, y) for Z)
/// and h the one along it:
///   planar and front:  X u = p.z / size.z + 0.5, v = p.y / size.y + 0.5; Y u = p.x / size.x +
///                      0.5, v = p.z / size.z + 0.5; Z u = p.x / size.x + 0.5, v = p.y / size.y + 0.5
///   cubic:             planar on the axis given with the call (the dominant axis of the face)
///   cylindrical:       u = atan2(b, a) / 2pi + 0.5, v = h / size along the axis + 0.5
///   spherical:         u as cylindrical, v = atan2(h, sqrt(a^2 + b^2)) / pi + 0.5
///   UV:                no evaluation; (0, 0) and result 0
/// A size component of 0 counts as 1.
struct LWTextureFuncs {
    LWTLayerID (*firstLayer)(LWTextureID texture);
    /// kLWLayerImage for image layers; -1 for a bad id.
    int (*layerType)(LWTLayerID layer);
    LWTLayerID (*addLayer)(LWTextureID texture, int type);
    int (*setLayerType)(LWTLayerID layer, int type);
    /// Copies parameter tag into value: 1, or 0 for a tag outside 0-17 or a bad id (nothing
    /// written).
    int (*getParam)(LWTLayerID layer, int tag, void* value);
    int (*setParam)(LWTLayerID layer, int tag, const void* value);
    /// Evaluates the layer's projection at the point; axes as for kLWTxtAxis (the layer's own
    /// axis is used except for cubic projections). 1 with uv set, 0 for UV layers and bad ids.
    int (*evaluateUV)(LWTLayerID layer, int worldAxis, int objectAxis, const double objectPos[3],
                      const double worldPos[3], double uv[2]);
};

/// "LWM: State Query 3".
struct LWStateQueryFuncs {
    /// The current object's file name, or its unsaved name when it has none; null without object.
    const char* (*object)();
    /// The name of the current vertex map of the kind (1: texture maps), null when none.
    const char* (*vmap)(int kind);
};

/// "LW Image List 3".
struct LWImageListFuncs {
    /// The image's file name at a frame; null for a bad id.
    const char* (*filename)(LWImageID image, int frame);
    /// Loads the file: an existing regular file gives an image (no pixels are read), else null.
    LWImageID (*load)(const char* path);
    /// Clears the image from the list; its id is stale afterwards.
    void (*clear)(LWImageID image);
};

/// "Info Messages 2": function 1 information, function 4 question.
struct LWMessageFuncs {
    void (*info)(const char* line1, const char* line2);
    void (*error)(const char* line1, const char* line2);
    void (*warning)(const char* line1, const char* line2);
    /// 1 for OK, 0 for Cancel.
    int (*okCancel)(const char* title, const char* line1, const char* line2);
};

/// "LWM: Dynamic Monitor".
struct LWMonitor {
    void* data;
    void (*init)(void* data, unsigned int total);
    /// 1 when the user asked to stop.
    int (*step)(void* data, unsigned int increment);
    void (*done)(void* data);
};
struct LWMonitorFuncs {
    LWMonitor* (*create)(const char* title, const char* caption);
    void (*destroy)(LWMonitor* monitor);
};

/// "SurfaceEditor Functions": function 1 opens the surface editor.
struct LWSurfEdFuncs {
    void (*open)(int reserved);
};
