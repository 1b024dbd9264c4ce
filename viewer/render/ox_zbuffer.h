// The engine's own render driver, the software Z buffer.
#pragma once

#include "ox_driver.h"

class TZBufferDriver : public ox_DRIVER {
public:
    TZBufferDriver() = default;

    int Destroy() override;
    const char* GetName() override;
    /// 1: the built-in driver is never asked for the plug-in interface version.
    int GetVersion() override { return 1; }
    /// 1 for kOxQueryBuiltIn, 0 for every other code.
    int Query(int code) override { return code == kOxQueryBuiltIn ? 1 : 0; }
    /// Language texts 92, 91, 90 for description, vendor and credit; "" for other kinds.
    int GetInfoText(char16_t* buffer, int kind) override;
    int Reset() override;
    int Attach(HWND window, ox_SCENE* scene) override;
    int Resize(int width, int height) override;
    int MoveTo(int, int) override { return 0; }
    /// Takes OxDriverLock for a frame (begin nonzero) and gives it back.
    int Lock(int begin) override;
    int Notify(int, void*) override { return 0; }

    // Drawing comes with the rasteriser.
    int DrawMesh(ox_MESH*, const ox_DRAWPARAMS*) override { return 0; }
    int ClearBackground(COLORREF) override { return 0; }
    int Present(HDC, const RECT*) override { return 1; }
    int DrawLines(const POINT*, int, COLORREF) override { return 0; }
    int FillPolygon(const POINT*, int, COLORREF, int) override { return 0; }
    int DrawVertexCrosses(ox_MESH*, COLORREF) override { return 0; }
    int DrawVertices(ox_MESH*, COLORREF) override { return 0; }
    int DrawVerticesColored(ox_MESH*) override { return 0; }
    int DrawLitVertices(ox_MESH*) override { return 0; }
    int DrawWireframe(ox_MESH*, COLORREF, int) override { return 0; }
    int DrawWireframeClipped(ox_MESH*, COLORREF, int) override { return 0; }
    int DrawMeshClipped(ox_MESH*, const ox_DRAWPARAMS*) override { return 0; }
    int DrawCurves(ox_MESH*) override { return 0; }
    int SetDepthBias(int) override { return 0; }
    int LoadTexture(TPicture*, int, int) override { return 1; }
    int BlendBitmap(int, int, int, int, HBITMAP, int, int, float) override { return 0; }
    int FrameStage(int) override { return 1; }
    /// Takes the picture (null: none) and releases the one it held; 1.
    int SetBackgroundPicture(TPicture* picture) override;
    int DrawMarkers(ox_MESH*, const float*, int, const COLORREF*) override { return 0; }
    int DrawSpriteQuad(ox_SPRITE*) override { return 0; }

    [[nodiscard]] int Width() const { return width_; }
    /// The picture drawn behind the scene (not counted for the caller); null for none.
    [[nodiscard]] TPicture* BackgroundPicture() const { return background_; }
    [[nodiscard]] int Height() const { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
    int locked_ = 0;  // frames begun and not yet ended by this driver
    TPicture* background_ = nullptr;
};
