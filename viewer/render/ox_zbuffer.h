// The engine's own render driver, the software Z buffer: a 24-bit DIB-section back buffer and a
// 32-bit depth buffer drawn by the software rasteriser, presented through GDI.
#pragma once

#include <cstdint>

#include "ox_camera.h"
#include "ox_driver.h"
#include "ox_raster.h"

class MATERIAL3D;

class TZBufferDriver : public ox_DRIVER {
public:
    /// Largest frame side; a larger Resize is refused and the old buffers stay.
    static constexpr int kMaxSide = 16384;

    TZBufferDriver();

    int Destroy() override;
    const char* GetName() override;
    /// 1: the built-in driver is never asked for the plug-in interface version.
    int GetVersion() override { return 1; }
    /// 1 for kOxQueryBuiltIn, 0 for every other code. kOxQueryFrontSpriteBegin and
    /// kOxQueryFrontSpriteEnd open and close a stretch whose lines are drawn in front.
    int Query(int code) override;
    /// Language texts 92, 91, 90 for description, vendor and credit; "" for other kinds.
    int GetInfoText(char16_t* buffer, int kind) override;
    /// Forgets window and scene and frees the buffers (the frame size becomes 0).
    int Reset() override;
    int Attach(HWND window, ox_SCENE* scene) override;
    /// New buffers for a positive size that differs from the current one (or when there are none);
    /// 1 when the driver has buffers of that size. A size it cannot make (above kMaxSide or out of
    /// memory) keeps the old buffers and answers 0.
    int Resize(int width, int height) override;
    int MoveTo(int, int) override { return 0; }
    /// Begin: takes OxDriverLock and loads the raster state; end: gives the lock back.
    int Lock(int begin) override;
    int Notify(int, void*) override { return 0; }

    int DrawMesh(ox_MESH* mesh, const ox_DRAWPARAMS* params) override;
    int ClearBackground(COLORREF colour) override;
    int Present(HDC dc, const RECT* rect) override;
    int DrawLines(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour) override;
    int FillPolygon(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int flags) override;
    int DrawVertexCrosses(ox_MESH* mesh, COLORREF colour) override;
    int DrawVertices(ox_MESH* mesh, COLORREF colour) override;
    int DrawVerticesColored(ox_MESH* mesh) override;
    int DrawLitVertices(ox_MESH* mesh) override;
    int DrawWireframe(ox_MESH* mesh, COLORREF colour, int average) override;
    int DrawWireframeClipped(ox_MESH* mesh, COLORREF colour, int average) override;
    int DrawMeshClipped(ox_MESH* mesh, const ox_DRAWPARAMS* params) override;
    int DrawCurves(ox_MESH* mesh) override;
    int SetDepthBias(int steps) override;
    int LoadTexture(TPicture* picture, int load, int channel) override;
    /// Blends a 24-bit DIB section into the frame, clipped to the frame and the bitmap; 0 for other
    /// bitmaps.
    int BlendBitmap(int x, int y, int width, int height, HBITMAP bitmap, int sourceX, int sourceY,
                    float opacity) override;
    int FrameStage(int stage) override;
    /// Takes the picture (null: none) and releases the one it held; 1.
    int SetBackgroundPicture(TPicture* picture) override;
    int DrawMarkers(ox_MESH* mesh, const float* points, int count, const COLORREF* colours) override;
    /// Sprites carry no corners yet: draws nothing, 0.
    int DrawSpriteQuad(ox_SPRITE* sprite) override;

    /// The DrawDib library of screens of 14 bits or fewer (force: any screen); engine start-up and
    /// shut-down call these.
    static void LoadDrawDib(int force);
    static void UnloadDrawDib();
    /// 1 when DrawDib presents frames.
    [[nodiscard]] static int DrawDibLoaded();
    /// Draws a DIB 1:1 at (x, y) through DrawDib; 0 (nothing drawn) when DrawDib is not loaded.
    static int DrawDibPaint(HDC dc, int x, int y, const BITMAPINFOHEADER* header, const void* bits);

    /// 1 when the face's material (its own, else the mesh's) is two-sided or its face flags have 0x10.
    [[nodiscard]] static int MeshFaceHasFlag(ox_MESH* mesh, int face);
    /// A segment of view-space records with clip codes: clipped by the projector, projected, drawn.
    int DrawClippedLine(ox_CLIPVERTEX a, ox_CLIPVERTEX b, COLORREF colour);
    /// View-space triangles with clip codes: clipped against the view, projected and filled.
    int FillFaceClipped(ox_CLIPVERTEX* const* corners, int flags);
    int FillTexturedFaceClipped(ox_CLIPVERTEX* const* corners, int flags);
    /// A polyline's colour: its material's render diffuse, else its line colour, else white.
    [[nodiscard]] static COLORREF CurveColor(ox_MESH* mesh, int line);

    [[nodiscard]] int Width() const { return width_; }
    [[nodiscard]] int Height() const { return height_; }
    /// The picture drawn behind the scene (not counted for the caller); null for none.
    [[nodiscard]] TPicture* BackgroundPicture() const { return background_; }
    [[nodiscard]] HBITMAP Dib() const { return dib_; }
    [[nodiscard]] const ox_RASTERSTATE& SavedState() const { return saved_; }

protected:
    ~TZBufferDriver() override;

private:
    struct Buffers;
    int CreateBackBuffer(int width, int height, Buffers* out);
    void FreeBackBuffer();
    void LoadRasterState();
    [[nodiscard]] bool Drawable() const;
    [[nodiscard]] ox_PROJECTOR* Projector() const;
    int DrawMeshTriangles(ox_MESH* mesh, const ox_DRAWPARAMS* params, bool clipped);
    int DrawWire(ox_MESH* mesh, COLORREF colour, int average, bool clipped);
    /// The mesh's vertex i as a screen record; 0 when it lies outside a view plane.
    int ScreenVertex(ox_MESH* mesh, int i, ox_CLIPVERTEX* out);
    /// The line between the mesh's vertices ia and ib: cut at the view planes when it crosses them.
    void DrawMeshEdge(ox_MESH* mesh, int ia, int ib, bool clipped, COLORREF colour);

    int width_ = 0;
    int height_ = 0;
    TPicture* background_ = nullptr;
    int64_t depthEntries_ = 0;
    int64_t colourBytes_ = 0;
    HGLOBAL depthMemory_ = nullptr;
    HBITMAP dib_ = nullptr;
    ox_RASTERSTATE saved_;
    int locked_ = 0;  // frames begun and not yet ended by this driver
    int inFront_ = 0;  // front stretches opened and not yet closed
};
