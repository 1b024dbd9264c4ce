/*
 * Implements a software z-buffer renderer that draws into a 24-bit bottom-up DIB section, with a
 * separate int32 depth buffer. Resize builds both buffers and records them in saved_, and
 * LoadRasterState copies saved_ into the global OxRaster that the rasterizer fills read. Each
 * drawing call works the same way: it turns mesh triangles, edges, vertices, curves, markers,
 * sprites or screen primitives into clip vertices with 8.8 fixed-point positions and integer
 * depth, projecting view-space records after clipping when needed. It then sets colour, opacity
 * and texture state in OxRaster and passes a vertex list to RasterFill* or DrawLine3D. Lock(1)
 * enters OxDriverLock and reloads OxRaster, and Drawable refuses to draw while OxRaster holds
 * another frame. Present copies the colour buffer to a device context, through DrawDib when that
 * was loaded.
 */
#include "ox_zbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ox_driver_select.h"
#include "ox_lng.h"
#include "ox_lock.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_meshtex_internal.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_text.h"

namespace {

// The farthest depth there is, written into every entry by ClearBackground; smaller depths are
// nearer, as kFrontDepth and the negative kBiasStep show.
constexpr int32_t kEmptyDepth = 0x7FFFFFFF;
// Negative because nearer means smaller; SetDepthBias multiplies it by the step count in 64 bits,
// so 3 steps add -7864320.
constexpr int64_t kBiasStep = -2621440;  // one SetDepthBias step: 0x280000 nearer
// Primitives handed in as pixel positions carry no depth: they are drawn in front of everything.
constexpr float kFrontDepth = -2147483648.0f;

// The engine's DrawDib, shared by every built-in driver.
struct DrawDib {
    int state = 0;  // 0 not looked at, 1 screen depth known, 2 loading tried
    // Bits per pixel of the screen, read once by LoadDrawDib; above 14 the library is loaded only
    // when forced.
    int screenBits = 0;
    // The loaded module, kept until UnloadDrawDib frees it.
    HMODULE library = nullptr;
    // The handle returned by open; Present and DrawDibPaint use DrawDib only while it is non-null.
    void* context = nullptr;
    using OpenFn = void* (*)();
    using CloseFn = int (*)(void*);
    using DrawFn = int (*)(void*, HDC, int, int, int, int, const BITMAPINFOHEADER*, const void*, int, int, int, int,
                           unsigned);
    // Resolved by GetProcAddress; open is called only when all three were found.
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    DrawFn draw = nullptr;
};
// A single process-wide instance, so every driver object sees the same load state.
DrawDib g_drawDib;

// Positive height makes the rows bottom-up, so the first row in memory is the frame's bottom row;
// BlendBitmap's row arithmetic relies on this. CreateBackBuffer passes 0 bytes and Present passes
// colourBytes_.
BITMAPINFOHEADER FrameHeader(int width, int height, int64_t imageBytes) {
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;  // bottom-up
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(imageBytes);
    h.biXPelsPerMeter = 300;
    h.biYPelsPerMeter = 300;
    return h;
}

// Takes bytes in R, G, B order, unlike the frame memory, which stores B, G, R.
COLORREF ToColour(const uint8_t rgb[3]) { return RGB(rgb[0], rgb[1], rgb[2]); }

// A float within the int32 range (not-a-number as 0), for screen positions and depths.
float ClampToInt(float v) { return v != v ? 0.0f : std::clamp(v, -2147483648.0f, 2147483520.0f); }

// A mesh's projected record as the fills take it (8.8 position, integer depth): floats scaled when
// the projector gives them, else the integers it gave.
void FromScreenRecord(const ox_SCREENPOINT& record, bool floatOutput, ox_CLIPVERTEX* out) {
    *out = {};
    out->clipCode = record.clipCode;
    if (floatOutput) {
        // Float output becomes 8.8 fixed point while depth is only truncated, e.g. x 10.5 gives
        // 2688 and z 37.9 gives 37.
        out->x = std::trunc(record.v.f[0] * 256), out->y = std::trunc(record.v.f[1] * 256), out->z = std::trunc(record.v.f[2]);
        return;
    }
    out->x = static_cast<float>(record.v.n[0]);
    out->y = static_cast<float>(record.v.n[1]);
    out->z = static_cast<float>(record.v.n[2]);
}

}  // namespace

// New buffers are held here until Resize commits them, so a failed allocation leaves the old
// buffers in place.
struct TZBufferDriver::Buffers {
    HBITMAP dib = nullptr;
    uint8_t* bits = nullptr;
    HGLOBAL depth = nullptr;
    int32_t* depthBits = nullptr;
    // Bytes per colour row, from OxDibRowBytes for 24 bits.
    int64_t stride = 0;
};

// Reset leaves the header empty and the size zero, so Drawable stays false until Resize succeeds.
TZBufferDriver::TZBufferDriver() { Reset(); }

// OxRaster is cleared after the buffers are freed so the global state no longer points into
// released memory.
TZBufferDriver::~TZBufferDriver() {
    std::lock_guard<ox_LOCK> lock(OxDriverLock);
    FreeBackBuffer();
    OxRaster = {};
}

// Ends every Lock(1) still outstanding so OxDriverLock is not left entered, releases the
// background picture, then deletes the object; the object must have come from new and must not be
// used afterwards.
int TZBufferDriver::Destroy() {
    while (locked_ > 0)
        Lock(0);
    SetBackgroundPicture(nullptr);
    delete this;
    return 1;
}

const char* TZBufferDriver::GetName() { return kOxBuiltInDriverName; }

// Front-sprite begin and end calls nest a counter that never goes below zero; while it is above
// zero, DrawLines draws at kFrontDepth. Only kOxQueryBuiltIn is answered with 1.
int TZBufferDriver::Query(int code) {
    if (code == kOxQueryFrontSpriteBegin)
        ++inFront_;
    else if (code == kOxQueryFrontSpriteEnd && inFront_ > 0)
        --inFront_;
    return code == kOxQueryBuiltIn ? 1 : 0;
}

// Maps the kind to a LngText id, copies at most kOxDriverInfoChars characters, and writes an empty
// string for unknown kinds; a null buffer still returns 1.
int TZBufferDriver::GetInfoText(char16_t* buffer, int kind) {
    if (!buffer)
        return 1;
    int id = kind == kOxInfoDescription ? 92 : kind == kOxInfoVendor ? 91 : kind == kOxInfoCredit ? 90 : 0;
    OxCopyBounded(buffer, kOxDriverInfoChars, id ? LngText(id) : u"");
    return 1;
}

// Buffers are freed under the lock, and saved_ is zeroed so no stale frame can be loaded into
// OxRaster.
int TZBufferDriver::Reset() {
    header.window = nullptr;
    header.scene = nullptr;
    header.imageMode = 0;
    {
        std::lock_guard<ox_LOCK> lock(OxDriverLock);
        FreeBackBuffer();  // what it still holds is freed, not forgotten
    }
    width_ = height_ = 0;
    saved_ = {};
    return 1;
}

// Stores the window and scene, and registers with the scene only when the scene hook exists; a
// null scene just clears the link.
int TZBufferDriver::Attach(HWND window, ox_SCENE* scene) {
    header.window = window;
    header.scene = scene;
    if (scene && OxSceneDriverHooks().SetDriver)
        OxSceneDriverHooks().SetDriver(scene, this);
    return 1;
}

// ---- Buffers ---------------------------------------------------------------------------------------

int TZBufferDriver::CreateBackBuffer(int width, int height, Buffers* out) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return 0;
    const int64_t stride = static_cast<int64_t>(OxDibRowBytes(static_cast<uint64_t>(width), 24));
    const int64_t depthBytes = int64_t{width} * 4 * height;
    BITMAPINFO info = {};
    info.bmiHeader = FrameHeader(width, height, 0);
    // The screen DC is needed only so CreateDIBSection can make the section, and it is released at
    // once.
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!dib || !bits) {
        if (dib)
            DeleteObject(dib);
        return 0;
    }
    // Moveable memory has to be locked to get a pointer; the lock is held until FreeBackBuffer
    // unlocks it.
    HGLOBAL depth = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(depthBytes));
    void* depthBits = depth ? GlobalLock(depth) : nullptr;
    if (!depthBits) {
        if (depth)
            GlobalFree(depth);
        DeleteObject(dib);
        return 0;
    }
    *out = {dib, static_cast<uint8_t*>(bits), depth, static_cast<int32_t*>(depthBits), stride};
    return 1;
}

// Callers hold OxDriverLock. width_ and height_ are left as they are, but with dib_ null Drawable
// is false and Resize cannot take its same-size early return.
void TZBufferDriver::FreeBackBuffer() {
    if (dib_)
        DeleteObject(dib_);
    dib_ = nullptr;
    if (depthMemory_) {
        GlobalUnlock(depthMemory_);
        GlobalFree(depthMemory_);
    }
    depthMemory_ = nullptr;
    saved_.colourBits = nullptr;
    saved_.depthBits = nullptr;
    saved_.reserved = 0;
}

// Called from Resize and from every Lock(1), because another driver may have put its own frame
// into OxRaster; this also discards any depth bias set since.
void TZBufferDriver::LoadRasterState() {
    OxRaster = saved_;
    SelectTexture(nullptr, 0);
}

// A request for the current size keeps the existing buffers and their contents. The new buffers
// are built before the old ones are freed.
int TZBufferDriver::Resize(int width, int height) {
    std::lock_guard<ox_LOCK> lock(OxDriverLock);
    if (width <= 0 || height <= 0)
        return 0;
    if (width == width_ && height == height_ && dib_)
        return 1;
    Buffers made;
    if (!CreateBackBuffer(width, height, &made))
        return 0;  // the old buffers (if any) stay
    FreeBackBuffer();
    width_ = width;
    height_ = height;
    dib_ = made.dib;
    depthMemory_ = made.depth;
    // depthEntries_ bounds the depth fill in ClearBackground; colourBytes_ is the image size
    // Present reports.
    depthEntries_ = int64_t{width} * height;
    colourBytes_ = made.stride * height;
    saved_ = OxRasterFrame(made.bits, made.depthBits, width, height);
    LoadRasterState();
    return 1;
}

// False when the buffers are missing or when OxRaster holds another frame, until Lock(1) loads
// this one again.
bool TZBufferDriver::Drawable() const { return dib_ && depthMemory_ && OxRaster.colourBits == saved_.colourBits; }

// Calls may nest: each begin enters OxDriverLock and increments locked_, and each end decrements
// it and leaves. The raster state is reloaded on every begin.
int TZBufferDriver::Lock(int begin) {
    if (begin) {
        OxDriverLock.Enter();
        if (locked_ == 0)
            inFront_ = 0;  // a stretch a frame left open ends with it
        ++locked_;
        LoadRasterState();
        return 1;
    }
    if (locked_ == 0)
        return 0;  // an end without a begin would release a lock another frame holds
    --locked_;
    OxDriverLock.Leave();
    return 1;
}

// ---- Frame ----------------------------------------------------------------------------------------

int TZBufferDriver::ClearBackground(COLORREF colour) {
    if (!Drawable())
        return 0;
    OxDibView picture;
    if (background_ && OxPictureView(background_, &picture) && picture.width > 0 && picture.height > 0) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, dib_);
        // The picture's header is passed to GDI as a BITMAPINFO.
        const auto* info = reinterpret_cast<const BITMAPINFO*>(picture.header);
        const ox_SCENE* scene = header.scene;
        if (scene && scene->Settings().tileBackground) {
            for (int i = 0; i * picture.height < height_; ++i)
                for (int j = 0; j * picture.width < width_; ++j)
                    StretchDIBits(dc, j * picture.width, i * picture.height, picture.width, picture.height, 0, 0,
                                  picture.width, picture.height, picture.bits, info, DIB_RGB_COLORS, SRCCOPY);
        } else {
            // Only the scaled case sets a stretch mode; tiles are copied at their own size.
            SetStretchBltMode(dc, HALFTONE);
            StretchDIBits(dc, 0, 0, width_, height_, 0, 0, picture.width, picture.height, picture.bits, info,
                          DIB_RGB_COLORS, SRCCOPY);
        }
        SelectObject(dc, old);
        DeleteDC(dc);
    } else {
        // Frame memory stores each pixel as blue, green, red.
        const uint8_t bgr[3] = {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
        for (int y = 0; y < height_; ++y) {
            uint8_t* row = saved_.colourBits + static_cast<int64_t>(y) * saved_.colourStride;
            for (int x = 0; x < width_; ++x, row += 3)
                std::memcpy(row, bgr, 3);
        }
    }
    std::fill(saved_.depthBits, saved_.depthBits + depthEntries_, kEmptyDepth);
    return 1;
}

// The rectangle is ignored, and the whole frame is copied to 0,0. A missing buffer or DC is not
// treated as an error.
int TZBufferDriver::Present(HDC dc, const RECT*) {
    if (!dib_ || !dc)
        return 1;
    BITMAPINFO info = {};
    info.bmiHeader = FrameHeader(width_, height_, colourBytes_);
    if (g_drawDib.context && g_drawDib.draw)
        g_drawDib.draw(g_drawDib.context, dc, 0, 0, width_, height_, &info.bmiHeader, saved_.colourBits, 0, 0, width_,
                       height_, 0x400);
    else
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0, 0, 0,
                          static_cast<UINT>(height_), saved_.colourBits, &info, DIB_RGB_COLORS);
    return 1;
}

// Adds to the depth bias in OxRaster, not in saved_, so the next LoadRasterState replaces it with
// the saved value. For example, a bias of 0 with 2 steps gives -5242880; the sum is clamped to the
// int32 range.
int TZBufferDriver::SetDepthBias(int steps) {
    const int64_t bias = int64_t{OxRaster.depthBias} + int64_t{steps} * kBiasStep;
    OxRaster.depthBias = static_cast<int32_t>(
        std::clamp<int64_t>(bias, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return 1;
}

// Only stage 1 does anything: depth fog, when the scene enables it, using view colour entry 20 and
// the projector's depth scale and offset.
int TZBufferDriver::FrameStage(int stage) {
    ox_SCENE* scene = header.scene;
    if (stage == 1 && scene && scene->Settings().depthFog && Drawable()) {
        const ox_PROJECTOR* projector = scene->Projector();
        ApplyDepthFog(OxDefaultViewColors()[20], projector->depthScale, projector->depthOffset);
    }
    return 1;
}

// Nothing is uploaded; for a non-zero channel, the picture's texture size is set to its own width
// and height.
int TZBufferDriver::LoadTexture(TPicture* picture, int, int channel) {
    if (picture && channel != 0)
        OxPictureSetTextureSize(picture, OxPictureWidth(picture), OxPictureHeight(picture));
    return 1;
}

// Releases the previous picture unless it is the one passed in. The new picture is stored without
// a call to add a reference, and null clears it.
int TZBufferDriver::SetBackgroundPicture(TPicture* picture) {
    if (background_ && background_ != picture)
        background_->Release();
    background_ = picture;
    return 1;
}

// ---- DrawDib ---------------------------------------------------------------------------------------

void TZBufferDriver::LoadDrawDib(int force) {
    if (g_drawDib.state == 0) {
        HDC screen = GetDC(nullptr);
        g_drawDib.screenBits = GetDeviceCaps(screen, BITSPIXEL);
        ReleaseDC(nullptr, screen);
        g_drawDib.state = 1;
    }
    if ((g_drawDib.screenBits > 14 && !force) || g_drawDib.library || g_drawDib.state == 2)
        return;
    g_drawDib.state = 2;  // never tried again
    g_drawDib.library = LoadLibraryA("MSVFW32.DLL");
    if (!g_drawDib.library)
        return;
    g_drawDib.open = reinterpret_cast<DrawDib::OpenFn>(GetProcAddress(g_drawDib.library, "DrawDibOpen"));
    g_drawDib.close = reinterpret_cast<DrawDib::CloseFn>(GetProcAddress(g_drawDib.library, "DrawDibClose"));
    g_drawDib.draw = reinterpret_cast<DrawDib::DrawFn>(GetProcAddress(g_drawDib.library, "DrawDibDraw"));
    // The context is opened only when all three entry points exist, so a non-null context means
    // draw is usable.
    if (g_drawDib.open && g_drawDib.close && g_drawDib.draw)
        g_drawDib.context = g_drawDib.open();
}

// Does nothing without a context. Because state stays 2, LoadDrawDib will not load the library
// again after this.
void TZBufferDriver::UnloadDrawDib() {
    if (!g_drawDib.context)
        return;
    g_drawDib.close(g_drawDib.context);
    g_drawDib.context = nullptr;
    FreeLibrary(g_drawDib.library);
    g_drawDib.library = nullptr;
}

int TZBufferDriver::DrawDibLoaded() { return g_drawDib.context ? 1 : 0; }

// A top-down header's negative height is made positive for the size; the bitmap is drawn unscaled
// at x, y.
int TZBufferDriver::DrawDibPaint(HDC dc, int x, int y, const BITMAPINFOHEADER* header, const void* bits) {
    if (!g_drawDib.context || !g_drawDib.draw || !header)
        return 0;
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    g_drawDib.draw(g_drawDib.context, dc, x, y, header->biWidth, height, header, bits, 0, 0, header->biWidth, height,
                   0);
    return 1;
}

// ---- Meshes ----------------------------------------------------------------------------------------

int TZBufferDriver::MeshFaceHasFlag(ox_MESH* mesh, int face) {
    if (!mesh || face < 0 || face >= mesh->faceCount)
        return 0;
    // The face's material, also when it is the mesh's own: a two-sided material shows its back.
    const MATERIAL3D* m = mesh->faceMaterials && mesh->faceMaterials[face] >= 0x10000
                              ? reinterpret_cast<const MATERIAL3D*>(mesh->faceMaterials[face])
                              : mesh->material;
    if (m && (m->materialFlags & kOxMatTwoSided))
        return 1;
    return mesh->faceFlags && (mesh->faceFlags[face] & 0x10) ? 1 : 0;
}

// Null when no scene is attached, which makes the projecting paths return 0.
ox_PROJECTOR* TZBufferDriver::Projector() const { return header.scene ? header.scene->Projector() : nullptr; }

// Returns 0 for a vertex that must be skipped, and callers leave that vertex undrawn. Crossing
// meshes keep view-space floats in their records and are projected here one point at a time. For
// example, a projected x of 100.25 with float output gives 25664.
int TZBufferDriver::ScreenVertex(ox_MESH* mesh, int i, ox_CLIPVERTEX* out) {
    const auto& record = static_cast<const ox_SCREENPOINT*>(mesh->projected)[i];
    *out = {};
    out->clipCode = record.clipCode;
    if (mesh->stateFlags & kOxMeshStateCrossing) {
        // View space with clip codes: points outside a plane are skipped, the others projected.
        if (record.clipCode > 3)
            return 0;
        ox_PROJECTOR* projector = Projector();
        if (!projector)
            return 0;
        ox_VECTOR p = {record.v.f[0], record.v.f[1], record.v.f[2]};
        ox_VECTOR* one = &p;
        projector->ProjectViewPoints(&one, 1);
        const float scale = projector->floatOutput ? 256.0f : 1.0f;
        out->x = std::trunc(p.x * scale), out->y = std::trunc(p.y * scale), out->z = std::trunc(p.z);
        return 1;
    }
    const ox_PROJECTOR* projector = Projector();
    FromScreenRecord(record, projector && projector->floatOutput, out);
    return 1;
}

int TZBufferDriver::DrawMesh(ox_MESH* mesh, const ox_DRAWPARAMS* params) {
    return DrawMeshTriangles(mesh, params, false);
}

int TZBufferDriver::DrawMeshClipped(ox_MESH* mesh, const ox_DRAWPARAMS* params) {
    return DrawMeshTriangles(mesh, params, true);
}

// Draws triangles first up to first+count, clamped to triangleCount. For each triangle, it maps
// face corners to vertices, builds clip vertices, culls back faces and picks the lighting colours.
// It then draws outline edges only, or fills through the clipped path or the screen path. Opacity,
// texture and shading are recomputed only when the material changes. It returns 1 even when it
// skips triangles, and 0 only when its inputs are unusable.
int TZBufferDriver::DrawMeshTriangles(ox_MESH* mesh, const ox_DRAWPARAMS* params, bool clipped) {
    if (!Drawable() || !mesh || !params || !mesh->triangles || !mesh->projected || !mesh->faces || params->count <= 0)
        return 0;
    ox_SCENE* scene = header.scene ? header.scene : mesh->OwnerScene();
    // Without a scene, smooth shading is allowed.
    const bool smoothSetting = scene ? scene->Settings().vertexNormals != 0 : true;
    const bool correction = scene && scene->Settings().perspectiveCorrection;
    ox_PROJECTOR* projector = Projector();
    const int first = std::clamp(int{params->first}, 0, mesh->triangleCount);  // a copy: the record is packed
    // Computed in 64 bits so first+count cannot overflow; e.g. first 5, count 10 and 12 triangles
    // gives triangles 5 to 11.
    const int end = static_cast<int>(std::min<int64_t>(int64_t{first} + params->count, mesh->triangleCount));
    const auto* lit = static_cast<const ox_LITCOLOUR*>(mesh->litColours);
    const int litOffset = (mesh->ValidFlags() & 0x100) ? 1 : 0;  // the colours with the highlight
    // triangleColours holds 6 bytes per triangle, two RGB triples; valid flag 0x4 selects the
    // second triple.
    const int triangleOffset = (mesh->ValidFlags() & 0x4) ? 3 : 0;
    const bool blend = (params->flags & kOxDrawBlend) != 0;
    if (!clipped && correction)
        mesh->Update(kOxValidViewMatrix);  // the corners' view positions for the midpoints

    // What stays the same for every triangle: the material of faces without their own, where the
    // corners come from.
    MATERIAL3D* const meshMaterial = mesh->FaceMaterial(-1);
    const uintptr_t* const faceMaterials = mesh->faceMaterials;
    const auto* const records = static_cast<const ox_SCREENPOINT*>(mesh->projected);
    // Three sources for the corners: records that are already on screen are converted directly;
    // the clipped path keeps view-space floats for FillFaceClipped to clip; and crossing meshes go
    // through ScreenVertex.
    const bool screenRecords = !clipped && !(mesh->stateFlags & kOxMeshStateCrossing);
    const bool floatRecords = projector && projector->floatOutput;

    MATERIAL3D* current = nullptr;
    // fresh forces the material setup on the first triangle even when its material is null and so
    // equals current.
    bool fresh = true, gouraud = false, channel7 = false, haveTex = false;
    int fillFlags = kOxFillFlat;
    TMeshTexChannel tex;
    for (int t = first; t < end; ++t) {
        const ox_RENDERTRI& rt = mesh->triangles[t];
        const int face = rt.face;
        if (face < 0 || face >= mesh->faceCount || !mesh->faces[face])
            continue;
        MATERIAL3D* m = faceMaterials && faceMaterials[face] >= 0x10000
                            ? reinterpret_cast<MATERIAL3D*>(faceMaterials[face])
                            : meshMaterial;
        if (fresh || m != current) {
            fresh = false;
            current = m;
            // Gouraud shading needs render vertices, lit colours and the smooth setting; a channel
            // 7 texture turns it off again below.
            gouraud = mesh->renderVertices && lit && smoothSetting;
            float opacity = blend ? params->opacity : 1.0f;
            if ((params->flags & kOxDrawMaterialOpacity) && m)
                opacity *= m->opacity;
            // For example, a draw opacity of 0.5 times a material opacity of 0.5 gives alphaLevel
            // 63.
            OxRaster.alphaLevel = static_cast<int32_t>(std::clamp(opacity, 0.0f, 1.0f) * 255);
            channel7 = false;
            haveTex = false;
            // Channel 0 takes priority, and channel 7 is used only when channel 0 has no picture.
            // A texture counts only when its texels were selected and the mesh's coordinates
            // loaded.
            if (m && m->channels[0].picture) {
                SelectTexture(m, 0);
                haveTex = OxRaster.texelBits && tex.Load(mesh, m->channels[0].texChannel);
            } else if (m && m->channels[7].picture) {
                channel7 = true;
                gouraud = false;
                SelectTexture(m, 7);
                haveTex = OxRaster.texelBits && tex.Load(mesh, m->channels[7].texChannel);
            } else {
                SelectTexture(nullptr, 0);
            }
            fillFlags = (gouraud ? 0 : kOxFillFlat) | (blend ? kOxFillBlend : 0);
        }
        const int length = mesh->FaceLength(face);
        ox_CLIPVERTEX v[3];
        int vertex[3];
        bool usable = true;
        // The first corner outside the face or the vertex range stops the loop and causes the
        // whole triangle to be skipped.
        for (int k = 0; k < 3 && usable; ++k) {
            const int corner = rt.corners[k];
            vertex[k] = corner >= 0 && corner < length ? mesh->faces[face][corner] : -1;
            usable = vertex[k] >= 0 && vertex[k] < mesh->vertexCount;
            if (!usable)
                break;
            const ox_SCREENPOINT& record = records[vertex[k]];
            if (screenRecords) {
                FromScreenRecord(record, floatRecords, &v[k]);  // as ScreenVertex, without asking again
            } else if (clipped) {
                v[k] = {};
                v[k].clipCode = record.clipCode;
                v[k].x = record.v.f[0], v[k].y = record.v.f[1], v[k].z = record.v.f[2];
            } else {
                usable = ScreenVertex(mesh, vertex[k], &v[k]) != 0;
            }
        }
        if (!usable)
            continue;
        ox_CLIPVERTEX* corners[3] = {&v[0], &v[1], &v[2]};
        // Facing first: the face's flags are looked up only for the triangles that turn away.
        const bool front = clipped || IsFrontFacing(corners, 3);
        // Clipped triangles are not facing-tested here, so their two-sidedness is always looked
        // up; 0x80 then tells the clipped fill whether to skip its own facing test after
        // projection.
        const bool bothSides =
            (params->flags & kOxDrawBackFaces) || ((clipped || !front) && MeshFaceHasFlag(mesh, face));
        if (!front && !bothSides)
            continue;

        // The light colours of the corners.
        uint8_t triangleColour[3] = {255, 255, 255};
        if (mesh->triangleColours)
            std::memcpy(triangleColour, mesh->triangleColours + static_cast<size_t>(t) * 6 + triangleOffset, 3);
        for (int k = 0; k < 3; ++k) {
            uint8_t* c = &v[k].r;
            if (gouraud) {
                const int rv = rt.renderVertices[k];
                if (rv >= 0 && rv < mesh->renderVertexCount)
                    std::memcpy(c, litOffset ? lit[rv].second : lit[rv].first, 3);
                ox_VECTOR factor = {1, 1, 1};
                bool modulate = false;
                // The per-corner colour and the face colour multiply together, e.g. (1, 0.5, 1)
                // times (0.5, 1, 1) gives (0.5, 0.5, 1) before ModulateColor scales the lit bytes.
                if (mesh->colours && mesh->colourFaces && mesh->colourFaces[face] && rt.corners[k] < length) {
                    const int32_t ci = mesh->colourFaces[face][rt.corners[k]];
                    if (ci >= 0 && ci < mesh->colourCount) {
                        factor = mesh->colours[ci];
                        modulate = true;
                    }
                }
                if (mesh->faceColours) {
                    const ox_VECTOR& f = mesh->faceColours[face];
                    factor = {factor.x * f.x, factor.y * f.y, factor.z * f.z};
                    modulate = true;
                }
                if (modulate) {
                    uint8_t rgb[3] = {c[0], c[1], c[2]};
                    ModulateColor(rgb, factor);
                    std::memcpy(c, rgb, 3);
                }
            } else {
                c[0] = c[1] = c[2] = 128;
            }
        }
        // Flat shading uses OxRaster.flatColour instead of the corner colours: 128 grey for
        // channel 7 textures, otherwise the triangle colour modulated by the face colour.
        if (!gouraud) {
            if (channel7) {
                OxRaster.flatColour[0] = OxRaster.flatColour[1] = OxRaster.flatColour[2] = 128;
            } else {
                if (mesh->faceColours)
                    ModulateColor(triangleColour, mesh->faceColours[face]);
                std::memcpy(OxRaster.flatColour, triangleColour, 3);
            }
        }

        if (current && (current->materialFlags & kOxMatDriverFaceSetup)) {
            // Only the edges that lie on the face outline, nothing filled.
            for (int e = 0; e < 3; ++e) {
                // Bit e of edgeFlags marks the edge from corner e to corner e+1 as part of the
                // face outline.
                if (!(rt.edgeFlags & (1 << e)))
                    continue;
                const ox_CLIPVERTEX& a = v[e];
                const ox_CLIPVERTEX& b = v[(e + 1) % 3];
                // With Gouraud shading, the line takes the mean of its ends, e.g. red values 200
                // and 100 give 150.
                const uint8_t mean[3] = {static_cast<uint8_t>((a.r + b.r) >> 1), static_cast<uint8_t>((a.g + b.g) >> 1),
                                         static_cast<uint8_t>((a.b + b.b) >> 1)};
                const COLORREF colour = gouraud ? ToColour(mean) : ToColour(OxRaster.flatColour);
                if (clipped)
                    DrawClippedLine(a, b, colour);
                else
                    DrawLine3D(a, b, colour);
            }
            continue;
        }

        // Texturing needs the draw flag, a loaded texture and coordinates for this face.
        const bool textured = (params->flags & kOxDrawTextures) && haveTex && tex.faces[face];
        if (textured) {
            for (int k = 0; k < 3; ++k) {
                // A corner without a coordinate index gets (0, 0).
                const int index = tex.IndexIn(tex.faces[face], length, rt.corners[k]);
                v[k].s = index >= 0 ? tex.coords[2 * static_cast<ptrdiff_t>(index)] : 0;
                v[k].t = index >= 0 ? tex.coords[2 * static_cast<ptrdiff_t>(index) + 1] : 0;
            }
        }
        if (clipped) {
            const int flags = fillFlags | (bothSides ? 0x80 : 0);
            if (textured)
                FillTexturedFaceClipped(corners, flags);
            else
                FillFaceClipped(corners, flags);
            continue;
        }
        // vertexList points at this iteration's local array and is cleared after the fill so
        // OxRaster does not keep it.
        OxRaster.vertexList = corners;
        if (textured) {
            // A non-zero long-edge mask with perspective correction splits the triangle, using the
            // corners' view-space positions.
            const int mask = correction && projector ? LongEdgeMask(corners) : 0;
            if (mask) {
                ox_VECTOR view[3];
                for (int k = 0; k < 3; ++k)
                    mesh->ViewMatrix().TransformPoint(&view[k], mesh->vertices[vertex[k]]);
                SubdivideTextured(corners, view, fillFlags, mask, *projector);
            } else {
                RasterFillTexturedPolygon(3, fillFlags);
            }
        } else {
            RasterFillPolygon(3, fillFlags);
        }
        OxRaster.vertexList = nullptr;
    }
    // Deselects the texture so the next caller does not inherit this mesh's texture.
    SelectTexture(nullptr, 0);
    return 1;
}

// ---- Clipped drawing -------------------------------------------------------------------------------

int TZBufferDriver::DrawClippedLine(ox_CLIPVERTEX a, ox_CLIPVERTEX b, COLORREF colour) {
    ox_PROJECTOR* projector = Projector();
    if (!projector || (a.clipCode & b.clipCode & 0xFC))
        return 0;
    if ((a.clipCode > 3 || b.clipCode > 3) && !projector->ClipLine(&a, &b))
        return 0;
    ox_VECTOR pa = {a.x, a.y, a.z}, pb = {b.x, b.y, b.z};
    ox_VECTOR* both[2] = {&pa, &pb};
    projector->ProjectViewPoints(both, 2);
    const float scale = projector->floatOutput ? 256.0f : 1.0f;
    a.x = std::trunc(pa.x * scale), a.y = std::trunc(pa.y * scale), a.z = std::trunc(pa.z);
    b.x = std::trunc(pb.x * scale), b.y = std::trunc(pb.y * scale), b.z = std::trunc(pb.z);
    return DrawLine3D(a, b, colour);
}

namespace {

// Projects view-space records in place (8.8 positions and integer depth).
void ProjectRecords(ox_PROJECTOR* projector, ox_CLIPVERTEX* records, int count) {
    const float scale = projector->floatOutput ? 256.0f : 1.0f;
    for (int i = 0; i < count; ++i) {
        ox_VECTOR p = {records[i].x, records[i].y, records[i].z};
        ox_VECTOR* one = &p;
        projector->ProjectViewPoints(&one, 1);
        records[i].x = std::trunc(p.x * scale);
        records[i].y = std::trunc(p.y * scale);
        records[i].z = std::trunc(p.z);
    }
}

// The triangle clipped to the view into ring (texture coordinates too when textured): the
// number of corners, 0 when nothing of it is in view.
int ClipTriangle(ox_PROJECTOR& projector, ox_CLIPVERTEX* const* corners, bool textured, ox_CLIPVERTEX* ring) {
    const int any = corners[0]->clipCode | corners[1]->clipCode | corners[2]->clipCode;
    // The triangle is rejected at once when every corner is outside the same plane.
    if (corners[0]->clipCode & corners[1]->clipCode & corners[2]->clipCode & 0xFC)
        return 0;
    int count = 3;
    if (any > 3) {
        ox_CLIPVERTEX* in[3] = {corners[0], corners[1], corners[2]};
        const int clipped = textured ? projector.ClipPolygonUV(in, &count, ring) : projector.ClipPolygon(in, &count, ring);
        // The ring has room for 8 corners, so a larger result is treated as nothing in view.
        return clipped && count >= 3 && count <= 8 ? count : 0;
    }
    // When every clip code is 3 or less, the corners are copied unchanged.
    for (int i = 0; i < 3; ++i)
        ring[i] = *corners[i];
    return count;
}

}  // namespace

// Clips, projects, tests facing unless flag 0x80 is set, then fills; only the low two flag bits
// reach the rasterizer.
int TZBufferDriver::FillFaceClipped(ox_CLIPVERTEX* const* corners, int flags) {
    ox_PROJECTOR* projector = Projector();
    if (!projector)
        return 0;
    ox_CLIPVERTEX ring[8];
    const int count = ClipTriangle(*projector, corners, false, ring);
    if (!count)
        return 0;
    ProjectRecords(projector, ring, count);
    ox_CLIPVERTEX* list[8];
    for (int i = 0; i < count; ++i)
        list[i] = &ring[i];
    if (!(flags & 0x80) && !IsFrontFacing(list, count))
        return 0;
    OxRaster.vertexList = list;
    const int result = RasterFillPolygon(count, flags & 3);
    OxRaster.vertexList = nullptr;
    return result;
}

int TZBufferDriver::FillTexturedFaceClipped(ox_CLIPVERTEX* const* corners, int flags) {
    ox_PROJECTOR* projector = Projector();
    if (!projector)
        return 0;
    ox_CLIPVERTEX ring[8];
    const int count = ClipTriangle(*projector, corners, true, ring);
    if (!count)
        return 0;
    // The view-space corners are kept before projection overwrites them, for perspective
    // subdivision.
    ox_VECTOR view[8];
    for (int i = 0; i < count; ++i)
        view[i] = {ring[i].x, ring[i].y, ring[i].z};
    ProjectRecords(projector, ring, count);
    ox_CLIPVERTEX* list[8];
    for (int i = 0; i < count; ++i)
        list[i] = &ring[i];
    if (!(flags & 0x80) && !IsFrontFacing(list, count))
        return 0;
    ox_SCENE* scene = header.scene;
    // A ring of n corners gives n-2 triangles, e.g. 5 corners give (0,1,2), (0,2,3) and (0,3,4);
    // this path returns 1 whatever the fills return.
    if (scene && scene->Settings().perspectiveCorrection) {
        // A fan from the first vertex, each piece corrected on its own.
        for (int i = 1; i + 1 < count; ++i) {
            ox_CLIPVERTEX* tri[3] = {list[0], list[i], list[i + 1]};
            const ox_VECTOR pieceView[3] = {view[0], view[i], view[i + 1]};
            const int mask = LongEdgeMask(tri);
            if (mask) {
                SubdivideTextured(tri, pieceView, flags & 3, mask, *projector);
            } else {
                OxRaster.vertexList = tri;
                RasterFillTexturedPolygon(3, flags & 3);
            }
        }
        OxRaster.vertexList = nullptr;
        return 1;
    }
    OxRaster.vertexList = list;
    const int result = RasterFillTexturedPolygon(count, flags & 3);
    OxRaster.vertexList = nullptr;
    return result;
}

// ---- Wireframes, vertices, curves, markers -------------------------------------------------------

int TZBufferDriver::DrawWire(ox_MESH* mesh, COLORREF colour, int average, bool clipped) {
    if (!Drawable() || !mesh || !mesh->edges || !mesh->triangles || !mesh->projected || !mesh->faces)
        return 0;
    const int triangleOffset = (mesh->ValidFlags() & 0x4) ? 3 : 0;
    // Uses the same 6-bytes-per-triangle layout and second-triple selection as DrawMeshTriangles.
    auto triangleColour = [&](int t, uint8_t out[3]) {
        out[0] = out[1] = out[2] = 255;
        if (mesh->triangleColours)
            std::memcpy(out, mesh->triangleColours + static_cast<size_t>(t) * 6 + triangleOffset, 3);
    };
    for (int e = 0; e < mesh->edgeCount; ++e) {
        const ox_MESHEDGE& edge = mesh->edges[e];
        if (edge.firstTriangle < 0 || edge.firstTriangle >= mesh->triangleCount)
            continue;
        const ox_RENDERTRI& rt = mesh->triangles[edge.firstTriangle];
        const int ca = edge.corners & 3, cb = (edge.corners >> 2) & 3;
        if (ca > 2 || cb > 2 || rt.face < 0 || rt.face >= mesh->faceCount || !mesh->faces[rt.face])
            continue;
        const int length = mesh->FaceLength(rt.face);
        const int ia = rt.corners[ca] < length ? mesh->faces[rt.face][rt.corners[ca]] : -1;
        const int ib = rt.corners[cb] < length ? mesh->faces[rt.face][rt.corners[cb]] : -1;
        if (ia < 0 || ib < 0 || ia >= mesh->vertexCount || ib >= mesh->vertexCount)
            continue;
        COLORREF c = colour;
        if (average) {
            uint8_t a[3], b[3];
            triangleColour(edge.firstTriangle, a);
            if (edge.secondTriangle >= 0 && edge.secondTriangle < mesh->triangleCount) {
                triangleColour(edge.secondTriangle, b);
                for (int k = 0; k < 3; ++k)
                    a[k] = static_cast<uint8_t>((a[k] + b[k]) >> 1);
            }
            c = ToColour(a);
        }
        DrawMeshEdge(mesh, ia, ib, clipped, c);
    }
    return 1;
}

// The clipped path reads view-space floats straight from the records. The screen path skips the
// edge if either end cannot be placed.
void TZBufferDriver::DrawMeshEdge(ox_MESH* mesh, int ia, int ib, bool clipped, COLORREF colour) {
    if (clipped) {
        const auto* records = static_cast<const ox_SCREENPOINT*>(mesh->projected);
        ox_CLIPVERTEX a = {}, b = {};
        a.x = records[ia].v.f[0], a.y = records[ia].v.f[1], a.z = records[ia].v.f[2], a.clipCode = records[ia].clipCode;
        b.x = records[ib].v.f[0], b.y = records[ib].v.f[1], b.z = records[ib].v.f[2], b.clipCode = records[ib].clipCode;
        DrawClippedLine(a, b, colour);
        return;
    }
    ox_CLIPVERTEX a, b;
    if (ScreenVertex(mesh, ia, &a) && ScreenVertex(mesh, ib, &b))
        DrawLine3D(a, b, colour);
}

int TZBufferDriver::DrawWireframe(ox_MESH* mesh, COLORREF colour, int average) {
    return DrawWire(mesh, colour, average, false);
}

int TZBufferDriver::DrawWireframeClipped(ox_MESH* mesh, COLORREF colour, int average) {
    return DrawWire(mesh, colour, average, true);
}

// Each vertex that ScreenVertex can place becomes one depth-tested pixel.
int TZBufferDriver::DrawVertices(ox_MESH* mesh, COLORREF colour) {
    if (!Drawable() || !mesh || !mesh->projected)
        return 0;
    ox_CLIPVERTEX v;
    for (int i = 0; i < mesh->vertexCount; ++i)
        if (ScreenVertex(mesh, i, &v))
            PutPixel3D(v, colour);
    return 1;
}

int TZBufferDriver::DrawVerticesColored(ox_MESH* mesh) {
    if (!Drawable() || !mesh || !mesh->projected || !mesh->colours)
        return 0;
    ox_CLIPVERTEX v;
    // Only vertices that have a colour entry are drawn.
    const int n = std::min(mesh->vertexCount, mesh->colourCount);
    for (int i = 0; i < n; ++i) {
        if (!ScreenVertex(mesh, i, &v))
            continue;
        uint8_t rgb[3];
        ColorFromVector(mesh->colours[i], rgb);
        PutPixel3D(v, ToColour(rgb));
    }
    return 1;
}

int TZBufferDriver::DrawVertexCrosses(ox_MESH* mesh, COLORREF colour) {
    if (!Drawable() || !mesh || !mesh->projected)
        return 0;
    ox_CLIPVERTEX v;
    for (int i = 0; i < mesh->vertexCount; ++i) {
        if (!ScreenVertex(mesh, i, &v))
            continue;
        ox_CLIPVERTEX a = v, b = v;
        // Arms of 512 in 8.8 units reach 2 pixels on each side of the vertex.
        a.x = v.x - 512, b.x = v.x + 512;
        DrawLine3D(a, b, colour);
        a = b = v;
        a.y = v.y - 512, b.y = v.y + 512;
        DrawLine3D(a, b, colour);
    }
    return 1;
}

// Walks the render vertices: colours are indexed by render vertex, and positions by the vertex
// each one refers to.
int TZBufferDriver::DrawLitVertices(ox_MESH* mesh) {
    if (!Drawable() || !mesh || !mesh->projected || !mesh->renderVertices || !mesh->litColours)
        return 0;
    const auto* lit = static_cast<const ox_LITCOLOUR*>(mesh->litColours);
    const bool second = (mesh->ValidFlags() & 0x100) != 0;
    ox_CLIPVERTEX v;
    for (int r = 0; r < mesh->renderVertexCount; ++r) {
        const int i = mesh->renderVertices[r].vertex;
        if (i < 0 || i >= mesh->vertexCount || !ScreenVertex(mesh, i, &v))
            continue;
        PutPixel3D(v, ToColour(second ? lit[r].second : lit[r].first));
    }
    return 1;
}

// A line material's diffuse colour comes first, then the line's own colour, then white.
COLORREF TZBufferDriver::CurveColor(ox_MESH* mesh, int line) {
    ox_VECTOR colour = {1, 1, 1};
    if (mesh->lineMaterials && mesh->lineMaterials[line] >= 0x10000)
        colour = reinterpret_cast<MATERIAL3D*>(mesh->lineMaterials[line])->renderDiffuse;
    else if (mesh->lineColours)
        colour = mesh->lineColours[line];
    uint8_t rgb[3];
    ColorFromVector(colour, rgb);
    return ToColour(rgb);
}

// Each polyline draws its consecutive point pairs, skipping any pair with an index out of range.
// Crossing meshes use the clipped edge path. Lines use their own size when polylineSizes exists,
// otherwise the shared size.
int TZBufferDriver::DrawCurves(ox_MESH* mesh) {
    if (!Drawable() || !mesh || !mesh->polylines || !mesh->projected)
        return 0;
    const bool crossing = (mesh->stateFlags & kOxMeshStateCrossing) != 0;
    for (int line = 0; line < mesh->polylineCount; ++line) {
        const int32_t* points = mesh->polylines[line];
        const int size = mesh->polylineSizes ? mesh->polylineSizes[line] : mesh->polylineSize;
        if (!points || size < 2)
            continue;
        const COLORREF colour = CurveColor(mesh, line);
        for (int k = 0; k + 1 < size; ++k) {
            const int ia = points[k], ib = points[k + 1];
            if (ia < 0 || ib < 0 || ia >= mesh->vertexCount || ib >= mesh->vertexCount)
                continue;
            DrawMeshEdge(mesh, ia, ib, crossing, colour);
        }
    }
    return 1;
}

// With a mesh, a cross is drawn at each of its first count vertices, with arms from -1 to +2
// pixels. Without a mesh, points holds x,y,z triples that are transformed by the projector's view
// matrix; a point is skipped when any outside bit is set, and the arms run from -2 to +3 pixels.
// colours gives one colour per marker.
int TZBufferDriver::DrawMarkers(ox_MESH* mesh, const float* points, int count, const COLORREF* colours) {
    if (!Drawable() || !colours || count <= 0)
        return 0;
    auto cross = [&](const ox_CLIPVERTEX& v, float from, float to, COLORREF colour) {
        ox_CLIPVERTEX a = v, b = v;
        a.x = v.x + from, b.x = v.x + to;
        DrawLine3D(a, b, colour);
        a = b = v;
        a.y = v.y + from, b.y = v.y + to;
        DrawLine3D(a, b, colour);
    };
    if (mesh) {
        if (!mesh->projected)
            return 0;
        ox_CLIPVERTEX v;
        for (int i = 0; i < count && i < mesh->vertexCount; ++i)
            if (ScreenVertex(mesh, i, &v))
                cross(v, -256, 512, colours[i]);
        return 1;
    }
    ox_PROJECTOR* projector = Projector();
    if (!points || !projector)
        return 0;
    for (int i = 0; i < count; ++i) {
        const ox_VECTOR p = {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
        ox_VECTOR view;
        projector->viewMatrix.TransformPoint(&view, p);
        if (projector->ClipCode(view) > 3)
            continue;
        ox_CLIPVERTEX v = {};
        v.x = view.x, v.y = view.y, v.z = view.z;
        ProjectRecords(projector, &v, 1);
        cross(v, -512, 768, colours[i]);
    }
    return 1;
}

// The quad comes in pixels and is scaled to 8.8, with depth clamped to int32. Texture coordinates
// go into fill[0] and fill[1]. Light is 255 and blending is on for 32-bit textures, otherwise
// light is 128. Full opacity is used for the fill and the previous alpha level is restored
// afterwards.
int TZBufferDriver::DrawSpriteQuad(ox_SPRITE* sprite) {
    if (!Drawable() || !sprite || !sprite->quadValid || !sprite->material)
        return 0;
    SelectTexture(sprite->material, 0);
    if (!OxRaster.texelBits) {
        SelectTexture(nullptr, 0);
        return 0;
    }
    // Corners clockwise from the top-left; texture v counts from the picture's top row.
    const float u0 = sprite->texOrigin[0], v0 = sprite->texOrigin[1];
    const float u1 = u0 + sprite->texExtent[0], v1 = v0 + sprite->texExtent[1];
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    const bool rgba = OxRaster.texture32 != 0;
    const uint8_t light = rgba ? 255 : 128;
    ox_CLIPVERTEX corners[4];
    ox_CLIPVERTEX* list[4];
    for (int i = 0; i < 4; ++i) {
        ox_CLIPVERTEX& c = corners[i];
        c = {};
        c.x = std::trunc(ClampToInt(sprite->quad[i][0] * 256.0f));
        c.y = std::trunc(ClampToInt(sprite->quad[i][1] * 256.0f));
        c.z = std::trunc(ClampToInt(sprite->quad[i][2]));
        c.fill[0] = uv[i][0];
        c.fill[1] = uv[i][1];
        c.r = c.g = c.b = light;
        list[i] = &c;
    }
    OxRaster.flatColour[0] = OxRaster.flatColour[1] = OxRaster.flatColour[2] = light;
    const int32_t level = OxRaster.alphaLevel;
    OxRaster.alphaLevel = 255;
    OxRaster.vertexList = list;
    const int result = RasterFillTexturedAsGiven(4, kOxFillFlat | (rgba ? kOxFillBlend : 0));
    OxRaster.vertexList = nullptr;
    OxRaster.alphaLevel = level;
    SelectTexture(nullptr, 0);
    return result;
}

// ---- Screen-space primitives and bitmaps -----------------------------------------------------------

int TZBufferDriver::DrawLines(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour) {
    if (!Drawable() || !vertices || count < 2 || std::find(vertices, vertices + count, nullptr) != vertices + count)
        return 0;
    for (int i = 0; i + 1 < count; ++i) {
        ox_CLIPVERTEX a = *vertices[i], b = *vertices[i + 1];
        if (inFront_)
            a.z = b.z = kFrontDepth;
        DrawLine3D(a, b, colour);
    }
    return 1;
}

// Takes 3 to 8 corners; a null corner rejects the polygon. Only the low two flag bits reach the
// fill.
int TZBufferDriver::FillPolygon(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int flags) {
    if (!Drawable() || !vertices || count < 3 || count > 8)
        return 0;
    ox_CLIPVERTEX* list[8];
    for (int i = 0; i < count; ++i) {
        if (!vertices[i])
            return 0;
        list[i] = vertices[i];
    }
    OxRaster.flatColour[0] = GetRValue(colour);
    OxRaster.flatColour[1] = GetGValue(colour);
    OxRaster.flatColour[2] = GetBValue(colour);
    OxRaster.vertexList = list;
    const int result = RasterFillPolygon(count, flags & 3);
    OxRaster.vertexList = nullptr;
    return result;
}

// Only 24-bit DIB sections are accepted; 0 is returned otherwise, and 1 when nothing can be drawn.
// y counts from the frame's top, so row r goes to memory row height_-1-(y0+r). Blending weighs the
// source by f and the frame by 255-f, then shifts by 8; e.g. f 127, source 255 and frame 0 give
// 126.
int TZBufferDriver::BlendBitmap(int x, int y, int width, int height, HBITMAP bitmap, int sourceX, int sourceY,
                                float opacity) {
    DIBSECTION section = {};
    if (!bitmap || GetObjectA(bitmap, sizeof section, &section) != static_cast<int>(sizeof section) ||
        section.dsBmih.biBitCount != 24 || !section.dsBm.bmBits)
        return 0;
    if (!Drawable())
        return 1;
    const int64_t sourceWidth = section.dsBmih.biWidth;
    const int64_t sourceHeight = std::llabs(section.dsBmih.biHeight);
    const bool bottomUp = section.dsBmih.biHeight > 0;
    const int64_t sourceStride = static_cast<int64_t>(OxDibRowBytes(static_cast<uint64_t>(sourceWidth), 24));
    // Clip the rectangle to the frame and to the bitmap.
    int64_t x0 = x, y0 = y, sx = sourceX, sy = sourceY, w = width, h = height;
    // Moves a negative start to 0, shrinks the size and advances the paired offset; e.g. x -10,
    // sourceX 0 and width 50 give x0 0, sx 10 and w 40.
    auto trim = [](int64_t& at, int64_t& other, int64_t& size) {
        if (at < 0) {
            size += at;
            other -= at;
            at = 0;
        }
    };
    trim(x0, sx, w);
    trim(sx, x0, w);
    trim(y0, sy, h);
    trim(sy, y0, h);
    // Then limits the size by the right and bottom edges of the frame and of the bitmap.
    w = std::min({w, int64_t{width_} - x0, sourceWidth - sx});
    h = std::min({h, int64_t{height_} - y0, sourceHeight - sy});
    if (w <= 0 || h <= 0)
        return 1;
    const int64_t f = static_cast<int64_t>(std::clamp(opacity, 0.0f, 1.0f) * 255);
    const auto* source = static_cast<const uint8_t*>(section.dsBm.bmBits);
    for (int64_t r = 0; r < h; ++r) {
        const int64_t sourceRow = bottomUp ? sourceHeight - 1 - (sy + r) : sy + r;
        const uint8_t* from = source + sourceRow * sourceStride + 3 * sx;
        uint8_t* to = saved_.colourBits + (height_ - 1 - (y0 + r)) * int64_t{saved_.colourStride} + 3 * x0;
        // At full opacity, the rows are copied without blending.
        if (f == 255) {
            std::memcpy(to, from, static_cast<size_t>(3 * w));
            continue;
        }
        for (int64_t k = 0; k < 3 * w; ++k)
            to[k] = static_cast<uint8_t>((f * from[k] + (255 - f) * to[k]) >> 8);
    }
    return 1;
}
