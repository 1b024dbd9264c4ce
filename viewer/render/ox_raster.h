// The software rasteriser of the built-in driver: convex polygons of up to 8 vertices into a 24-bit
// bottom-up colour buffer with a 32-bit depth buffer (smaller is nearer, 0x7FFFFFFF empty), flat or
// Gouraud, optionally textured from 8-, 24- or 32-bit pictures and blended at a constant level;
// depth-tested lines and pixels, facing, texture correction by subdivision and depth fog.
//
// Vertices are ox_CLIPVERTEX records after projection: x and y in 1/256 pixel, z the integer depth,
// fill[0] and fill[1] the u and v a textured fill computes, s and t the source texture
// coordinates, r, g, b the light colour. The state is one instance for the engine, used only
// while a driver holds OxDriverLock.
#pragma once

#include <cstdint>

#include "ox_camera.h"
#include "ox_math.h"
#include "windows.h"

class MATERIAL3D;

struct ox_RASTERSTATE {
    uint8_t* colourBits = nullptr;  // 24-bit rows, bottom-up
    int32_t* depthBits = nullptr;   // rows from the top
    int32_t depthStride = 0;        // bytes per depth row
    int32_t width = 0, height = 0;
    int32_t colourStride = 0;       // bytes per colour row
    int32_t reserved = 0;
    int32_t clipLeft = 0, clipTop = 0, clipRight = -1, clipBottom = -1;  // inclusive pixels
    int32_t width256 = 0, height256 = 0;
    int32_t alphaLevel = 0;    // 0..255 opacity of blended fills
    int32_t inverseLevel = 0;  // 255 - alphaLevel, set by the blended textured fills
    int32_t depthBias = 0;     // added to every vertex depth
    int16_t vertexCount = 0;
    ox_CLIPVERTEX** vertexList = nullptr;
    uint8_t flatColour[3] = {};  // red, green, blue
    // The selected texture.
    const BITMAPINFOHEADER* textureHeader = nullptr;
    uint8_t texture32 = 0;
    uint8_t texelBytes = 0;  // 4, 3, or 1 for every other depth
    const uint8_t* texelBits = nullptr;
    int32_t textureStride = 0;
    int32_t lastRow = 0, lastColumn = 0;
    int32_t textureHeight = 0, textureWidth = 0;
    uint8_t texture8 = 0;
    MATERIAL3D* textureOwner = nullptr;
    const RGBQUAD* palette = nullptr;  // of an 8-bit texture
    int32_t paletteCount = 0;
};

/// The engine's one raster state.
extern ox_RASTERSTATE OxRaster;

/// A state over a frame's buffers (24-bit bottom-up colour rows padded to 4 bytes, depth rows from
/// the top): the clip rectangle is the whole frame, bias and levels 0, no texture.
[[nodiscard]] ox_RASTERSTATE OxRasterFrame(uint8_t* colourBits, int32_t* depthBits, int width, int height);

/// Fill flags.
enum : int {
    kOxFillFlat = 0x1,   // the flat colour only (no Gouraud)
    kOxFillBlend = 0x2,  // blend at the alpha level, depth not written
};

/// Fills the polygon of OxRaster.vertexList with the flat colour, or Gouraud from the vertex
/// colours when they differ and kOxFillFlat is clear. 1 when filled; 0 for 0 or more than 8
/// vertices or fewer than two edges that cross a row.
int RasterFillPolygon(int count, int flags);
/// The same with the selected texture (sets every vertex's u and v first); 0 without a texture.
int RasterFillTexturedPolygon(int count, int flags);
/// The same with the vertices' u and v (fill[0], fill[1], v from the top row) as they stand: no
/// texture transform, no shift. 0 without a texture.
int RasterFillTexturedAsGiven(int count, int flags);
/// The picture of the material's channel becomes the texture; null clears it. The same material
/// again changes nothing (the channel is not compared).
void SelectTexture(MATERIAL3D* material, int channel);
/// A depth-tested line, clipped to the frame, the second end not drawn. 0 when both ends fall on
/// one pixel or nothing of it lies in the frame.
int DrawLine3D(const ox_CLIPVERTEX& a, const ox_CLIPVERTEX& b, COLORREF colour);
/// count - 1 segments; flag 1 closes the polyline.
void DrawPolyline(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int flags);
/// One depth-tested pixel.
void PutPixel3D(const ox_CLIPVERTEX& vertex, COLORREF colour);
/// 1 when the polygon's signed screen area is not positive (screen y grows downwards).
int IsFrontFacing(ox_CLIPVERTEX* const* vertices, int count);
/// Bit 0, 1, 2 for the edges 0-1, 1-2, 2-0 longer than 48 pixels.
int LongEdgeMask(ox_CLIPVERTEX* const* vertices);
/// Fills a textured triangle cut at the midpoints of its long edges (view positions of the three
/// corners given; midpoints projected by the projector), cutting the pieces again while they
/// have long edges.
void SubdivideTextured(ox_CLIPVERTEX* const* vertices, const ox_VECTOR* view, int flags, int mask,
                       ox_PROJECTOR& projector);
/// Blends pixels whose depth lies beyond 0.4 of the depth scale toward the colour.
void ApplyDepthFog(COLORREF colour, float depthScale, float depthOffset);
/// Each component clamped to [0, 1], times 255, truncated; red, green, blue.
void ColorFromVector(const ox_VECTOR& colour, uint8_t out[3]);
/// Each byte (as byte / 255) times the matching component, through ColorFromVector.
void ModulateColor(uint8_t bytes[3], const ox_VECTOR& factor);

/// Polygons the fills have drawn since the process started (for tests and benchmarks).
[[nodiscard]] uint64_t OxRasterPolygonCount();
