// Rendering a scene's view into an image: the request record the host and the plug-ins hand to the
// engine, and the record the picture view sends its parent after every redraw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

class ox_SCENE;

/// Request flags.
enum : uint32_t {
    kOxRenderAntiAlias = 0x1,        // render at twice the size and reduce 2 x 2
    kOxRenderFileHeader = 0x2,       // a BMP file header comes first
    kOxRenderHideHelpers = 0x4,      // no ground, scene box, tripod, node axes, lights and cameras
    kOxRenderForJpeg = 0x8,          // the image will be saved as JPEG
    kOxRenderShowProgress = 0x20,    // the ray tracer's progress dialog, whatever the settings say
    kOxRenderNoProgress = 0x40,      // never that dialog (unless 0x20)
    kOxRenderHalfTransparent = 0x100, // every mesh drawn half transparent
};

/// Renderers.
enum : int32_t { kOxRendererDriver = 0, kOxRendererRayTracer = 1, kOxRendererLineArt = 2 };

/// What to render and, after the scene's RenderToImage, where the image is. Lives in memory only:
/// natural layout, size = sizeof(ox_RENDERREQUEST).
struct ox_RENDERREQUEST {
    int32_t size;             // sizeof(ox_RENDERREQUEST); the scene refuses any other value
    int32_t width;            // pixels of the image
    int32_t height;
    uint32_t flags;           // kOxRender* bits
    int32_t renderer;         // kOxRenderer*
    HGLOBAL resultHandle;     // out: the image's global memory block, the caller's from then on
    int32_t resultSize;       // out: its byte size
    float quality;            // JPEG quality 0.01..1
    int32_t reserved[2];      // zero

    /// Zeroes the record, sets the size and reads the "2D" settings "Width", "Height" (defaults:
    /// the scene's viewport, 400 x 400 without a scene), "Render", "antiallias" and "JPG_quality"
    /// (percent; 0.6 when outside 0.01..1). Engine side only.
    void InitFromSettings(ox_SCENE* scene);
};
static_assert(offsetof(ox_RENDERREQUEST, renderer) == 16 && offsetof(ox_RENDERREQUEST, resultHandle) == 24 &&
              offsetof(ox_RENDERREQUEST, resultSize) == 32 && offsetof(ox_RENDERREQUEST, quality) == 36 &&
              sizeof(ox_RENDERREQUEST) == 48);

/// The WM_NOTIFY record (code NM_CUSTOMDRAW) the picture view sends its parent after each redraw.
struct ox_VIEW2DDRAW {
    NMHDR hdr;            // the view's window, its control id, NM_CUSTOMDRAW
    void* view;           // the view's engine object
    uintptr_t reserved;   // 0
    HDC dc;               // the device context drawn into
    RECT rect;            // the rectangle drawn
    float originX;        // window position of the picture's top-left pixel
    float originY;
    float zoomX;          // window pixels per picture pixel
    float zoomY;
};
static_assert(offsetof(ox_VIEW2DDRAW, view) == 24 && offsetof(ox_VIEW2DDRAW, dc) == 40 &&
              offsetof(ox_VIEW2DDRAW, rect) == 48 && offsetof(ox_VIEW2DDRAW, originX) == 64 &&
              sizeof(ox_VIEW2DDRAW) == 80);
