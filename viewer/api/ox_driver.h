// The render-driver interface: what every driver (the engine's own and those made by plug-ins)
// implements, the records and codes handed to it, and the two callbacks the engine plants in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

class ox_SCENE;
class ox_MESH;
class ox_SPRITE;
class TPicture;
struct ox_CLIPVERTEX;

/// The interface version a driver made by a plug-in must answer from GetVersion.
constexpr int kOxDriverVersion = 135;

/// What DrawMesh and DrawMeshClipped get (20 bytes, packed).
#pragma pack(push, 1)
struct ox_DRAWPARAMS {
    int32_t mode;        // 0: display mode, 1-3 vertex marks, 4 vertices, 5 lit vertices, 6, 7 wireframe, 8 shaded
    int32_t first;       // 4: first render triangle
    int32_t count;       // 8: render triangles to draw; 0 draws nothing
    float opacity;       // 12: opacity factor (1.0 from the engine)
    uint32_t flags;      // 16: kOxDraw* bits
};
#pragma pack(pop)
static_assert(sizeof(ox_DRAWPARAMS) == 20 && offsetof(ox_DRAWPARAMS, flags) == 16);

enum : uint32_t {
    kOxDrawBlend = 0x1,             // apply the opacity factor and blend
    kOxDrawMaterialOpacity = 0x2,   // multiply by each material's opacity
    kOxDrawBackFaces = 0x4,         // no back-face culling
    kOxDrawTextures = 0x8,          // textures are enabled for this mesh
};

/// Query codes.
enum OxDriverQuery {
    kOxQueryRedrawAll = 1,
    kOxQueryKind = 2,              // 0 the engine's rasteriser, 1 OpenGL, 3 OpenGL/soft
    kOxQueryFloatCoordinates = 3,
    kOxQueryPaintMode = 6,         // 0 BeginPaint/EndPaint, 2 GetDC over the client area
    kOxQueryTransformsVertices = 7,
    kOxQueryMaterialMode = 8,
    kOxQueryKind16 = 10,
    kOxQueryFailed = 11,
    kOxQueryBuiltIn = 13,          // the built-in driver answers 1
    kOxQuerySelectionBegin = 1000,
    kOxQuerySelectionEnd = 1001,
    kOxQueryFrontSpriteEnd = 1002,    // after what stays in front (a sprite so flagged, a tripod)
    kOxQueryFrontSpriteBegin = 1003,  // before it
};

/// Notification codes (Notify's object in brackets).
enum OxDriverNotify {
    kOxNotifyScenePictures = 1,     // scene: its pictures are dropped, or it is destroyed
    kOxNotifyNodeChanged = 4,       // node
    kOxNotifyMeshMaterial = 5,      // mesh
    kOxNotifyContextMenu = 6,       // menu handle
    kOxNotifyCommand = 7,           // command id
    kOxNotifyConfigured = 8,        // null: plug-in command 67 reached a view of this driver
    kOxNotifyMaterialReleased = 11, // material
    kOxNotifyDeformerReleased = 14, // mesh
};

/// Information kinds of GetInfoText.
enum OxDriverInfo { kOxInfoDescription = 1, kOxInfoVendor = 2, kOxInfoCredit = 10 };
/// The buffer GetInfoText writes into holds this many units; a driver writes at most one less and
/// a terminator.
constexpr int kOxDriverInfoChars = 260;

/// Adds an ANSI text to the engine's message log as a warning; answers what the log answered.
using OxDriverWarningFn = intptr_t (*)(const char* text);
/// Reads a render setting of a scene (null: the engine's defaults): 1 largest texture side, 2 texture
/// filter, 3 depth-fog colour, 4 depth bits, 6 line smoothing, 7 polygon smoothing, 8 "Ext",
/// 9 "Swap", 10 "GPU"; 0 for anything else.
using OxDriverSettingFn = int (*)(ox_SCENE* scene, int code);

/// The fields the engine reads and writes in every driver object, right after its table.
struct ox_DRIVERHEADER {
    int32_t refCount = 1;
    HWND window = nullptr;            // set by Attach; read back to re-attach the same window
    ox_SCENE* scene = nullptr;        // set by Attach; read by OxReleaseDriver
    int32_t imageMode = 0;            // nonzero: rendering to an image uses a temporary built-in driver
    int32_t reserved[3] = {0, 0, 0};
    OxDriverWarningFn warning = nullptr;  // planted by the engine in drivers made by plug-ins
    OxDriverSettingFn setting = nullptr;  // likewise
};

/// A render driver. The virtual functions are the operation table, in its order; a driver class
/// derives from ox_DRIVER and so has the header right after the table.
class ox_DRIVER {
public:
    // 1-4: the object operations.
    /// Frees the object.
    virtual int Destroy() = 0;
    virtual int CanDestroy() { return 1; }
    virtual int AddRef() { return ++header.refCount; }
    /// At 0 destroys the object and answers 0; else the new count.
    virtual int Release() {
        if (--header.refCount > 0)
            return header.refCount;
        header.refCount = 0;
        Destroy();
        return 0;
    }
    /// 5. The driver's name.
    virtual const char* GetName() = 0;
    /// 6. kOxDriverVersion for drivers of plug-ins.
    virtual int GetVersion() = 0;
    /// 7, 8. Reserved.
    virtual int Reserved7(int, int) { return 0; }
    virtual int Reserved8(int, int) { return 0; }
    /// 9. OxDriverQuery codes.
    virtual int Query(int code) = 0;
    /// 10. Writes a text of an OxDriverInfo kind into kOxDriverInfoChars units; answers 1.
    virtual int GetInfoText(char16_t* buffer, int kind) = 0;
    /// 11. Draws a mesh shaded (no near-plane clipping needed).
    virtual int DrawMesh(ox_MESH* mesh, const ox_DRAWPARAMS* params) = 0;
    /// 12. Clears attachment and buffers.
    virtual int Reset() = 0;
    /// 13. Records window and scene and becomes the scene's driver; a null scene only records the window.
    virtual int Attach(HWND window, ox_SCENE* scene) = 0;
    /// 14. Frame size in pixels.
    virtual int Resize(int width, int height) = 0;
    /// 15. Screen position of the view's top-left corner.
    virtual int MoveTo(int x, int y) = 0;
    /// 16. Nonzero starts a frame and takes the driver's lock; zero ends it.
    virtual int Lock(int begin) = 0;
    /// 17. Clears colour and depth.
    virtual int ClearBackground(COLORREF colour) = 0;
    /// 18. Copies the frame to the device context; 1.
    virtual int Present(HDC dc, const RECT* rect) = 0;
    /// 19. A polyline through count screen vertices, FillPolygon's kind (x and y in 1/256 pixel, z
    /// the depth; world points when the driver transforms vertices itself), depth-tested like the
    /// faces; between kOxQueryFrontSpriteBegin and kOxQueryFrontSpriteEnd it stays in front.
    virtual int DrawLines(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour) = 0;
    /// 20. A filled convex polygon of up to 8 vertices: x and y in 1/256 pixel, z the depth (world
    /// points when the driver transforms vertices itself), r, g, b the corner colours. Flag 1 fills
    /// with colour alone; otherwise the corners' colours decide (Gouraud where they differ); flag 2
    /// blends at the polygon alpha.
    virtual int FillPolygon(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int flags) = 0;
    /// 21-24. Vertex marks of a mesh.
    virtual int DrawVertexCrosses(ox_MESH* mesh, COLORREF colour) = 0;
    virtual int DrawVertices(ox_MESH* mesh, COLORREF colour) = 0;
    virtual int DrawVerticesColored(ox_MESH* mesh) = 0;
    virtual int DrawLitVertices(ox_MESH* mesh) = 0;
    /// 25, 26. The mesh's edges; average: each edge in its triangles' colour.
    virtual int DrawWireframe(ox_MESH* mesh, COLORREF colour, int average) = 0;
    virtual int DrawWireframeClipped(ox_MESH* mesh, COLORREF colour, int average) = 0;
    /// 27. DrawMesh with near-plane clipping.
    virtual int DrawMeshClipped(ox_MESH* mesh, const ox_DRAWPARAMS* params) = 0;
    /// 28. The mesh's curves.
    virtual int DrawCurves(ox_MESH* mesh) = 0;
    /// 29. Moves following depth values toward the viewer by steps units.
    virtual int SetDepthBias(int steps) = 0;
    /// 30. Loads (1) or drops (0) a picture as the texture of channel 0..25; 1.
    virtual int LoadTexture(TPicture* picture, int load, int channel) = 0;
    /// 31. Blends a bitmap rectangle into the frame at opacity 0..1.
    virtual int BlendBitmap(int x, int y, int width, int height, HBITMAP bitmap, int sourceX, int sourceY,
                            float opacity) = 0;
    /// 32. Stage 0 after clearing (0 skips the frame's drawing), 1 after drawing; 1 to go on.
    virtual int FrameStage(int stage) = 0;
    /// 33. Reserved.
    virtual int Reserved33(int) { return 1; }
    /// 34. Takes the picture (null: none) and destroys the one it held.
    virtual int SetBackgroundPicture(TPicture* picture) = 0;
    /// 35. OxDriverNotify codes; 0.
    virtual int Notify(int code, void* object) = 0;
    /// 36. Marks the first count projected vertices of the mesh, or count points of three floats.
    virtual int DrawMarkers(ox_MESH* mesh, const float* points, int count, const COLORREF* colours) = 0;
    /// 37. Reserved.
    virtual int Reserved37(int) { return 0; }
    /// 38. A sprite's textured screen quad.
    virtual int DrawSpriteQuad(ox_SPRITE* sprite) = 0;
    /// 39. Reserved.
    virtual void Reserved39() {}

    ox_DRIVERHEADER header;

protected:
    ox_DRIVER() = default;
    virtual ~ox_DRIVER() = default;
    ox_DRIVER(const ox_DRIVER&) = delete;
    ox_DRIVER& operator=(const ox_DRIVER&) = delete;
};

// Where the engine finds the fields: right after the table pointer, in this order.
static_assert(sizeof(void*) == 8, "the driver layout below is the 64-bit one");
static_assert(offsetof(ox_DRIVERHEADER, refCount) == 0 && offsetof(ox_DRIVERHEADER, window) == 8 &&
              offsetof(ox_DRIVERHEADER, scene) == 16 && offsetof(ox_DRIVERHEADER, imageMode) == 24 &&
              offsetof(ox_DRIVERHEADER, warning) == 40 && offsetof(ox_DRIVERHEADER, setting) == 48 &&
              sizeof(ox_DRIVERHEADER) == 56);

/// The OpenGL configuration object a driver plug-in offers under kOxGLConfigName. The engine calls
/// Release, ConfigureDisplay and GetVendorText.
class ox_GLCONFIG {
public:
    virtual int Destroy() = 0;
    virtual int CanDestroy() { return 1; }
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int Reserved5() { return 0; }
    virtual int Reserved6() { return 0; }
    virtual int Reserved7() { return 0; }
    virtual int Reserved8() { return 0; }
    virtual int Reserved9() { return 0; }
    virtual int Reserved10() { return 0; }
    /// 11. Runs the display driver's configuration; 1 when something changed.
    virtual int ConfigureDisplay() = 0;
    /// 12. The vendor text into size bytes, terminated; nonzero when written.
    virtual int GetVendorText(char* buffer, int size) = 0;

protected:
    virtual ~ox_GLCONFIG() = default;
};

constexpr char kOxGLConfigName[] = "{D53F4B5E-E272-45e1-A08F-F7CFDF0E3A55}";

/// Per-window viewport shader settings (packed). Scenes answer option names under "Render\NVidia\"
/// from it.
#pragma pack(push, 1)
struct ox_SHADERSETTINGS {
    static constexpr size_t kEnvMapChars = 260;

    uint32_t unused;            // 0
    uint8_t showNormalMaps;     // 4 "ShowNormalMaps"
    uint8_t showEnvMaps;        // 5 "ShowEnvMaps"
    int32_t envLevel;           // 6 "env_level"
    uint8_t envScaleMode;       // 10 "EnvScaleMode"
    int32_t maps;               // 11 "maps"
    int32_t bumpLevel;          // 15 "bump_level"
    uint8_t mipmap;             // 19 "mipmap"
    uint8_t filterAnisotropic;  // 20 "filter_anisotropic"
    uint8_t antialias;          // 21 "AA"
    char16_t envMapName[kEnvMapChars];  // 22 "env_map_name", terminated

    /// Each answers nonzero (handled) for a name under "Render\NVidia\" and 0 for any other name.
    /// A name under the prefix that matches no field is handled: a read leaves the default, a
    /// write does nothing. Byte fields are widened when read and keep the low byte when written.
    int GetInt(const char* name, int* value) const;
    int SetInt(const char* name, int value);
    /// Copies at most n units including the terminator (n = 0: kEnvMapChars).
    int GetString(const char* name, char16_t* buffer, size_t n = 0) const;
    /// Stores at most kEnvMapChars - 1 units and a terminator.
    int SetString(const char* name, const char16_t* text);
};
#pragma pack(pop)
static_assert(offsetof(ox_SHADERSETTINGS, envMapName) == 22);

/// Nonzero when the name begins with "Render\NVidia\" (without regard to case).
int IsShaderSettingName(const char* name);
