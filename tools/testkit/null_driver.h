// A render driver that draws nothing, for tests, benchmarks and stand-in driver plug-ins: every
// operation answers as a driver without buffers would (draws 0, frames and set-up 1). A double
// derives from it and overrides only what it watches or answers differently.
#pragma once

#include "ox_driver.h"

class TestNullDriver : public ox_DRIVER {
public:
    // Deletes the object itself and then returns 1, so the driver must have been made with new and
    // must not be touched once Destroy returns.
    int Destroy() override {
        delete this;
        return 1;
    }
    const char* GetName() override { return "null"; }
    int GetVersion() override { return kOxDriverVersion; }
    int Query(int) override { return 0; }
    // Writes an empty text into a buffer it is given, leaves a null buffer alone, and reports 1 in
    // either case.
    int GetInfoText(char16_t* buffer, int) override {
        if (buffer)
            buffer[0] = 0;
        return 1;
    }
    int DrawMesh(ox_MESH*, const ox_DRAWPARAMS*) override { return 0; }
    int Reset() override { return 1; }
    // Keeps the window and scene in the inherited header so that code reading it sees what was
    // attached; nothing is set up.
    int Attach(HWND window, ox_SCENE* scene) override {
        header.window = window;
        header.scene = scene;
        return 1;
    }
    int Resize(int, int) override { return 1; }
    int MoveTo(int, int) override { return 0; }
    int Lock(int) override { return 1; }
    int ClearBackground(COLORREF) override { return 1; }
    int Present(HDC, const RECT*) override { return 1; }
    int DrawLines(ox_CLIPVERTEX* const*, int, COLORREF) override { return 0; }
    int FillPolygon(ox_CLIPVERTEX* const*, int, COLORREF, int) override { return 0; }
    int DrawVertexCrosses(ox_MESH*, COLORREF) override { return 0; }
    int DrawVertices(ox_MESH*, COLORREF) override { return 0; }
    int DrawVerticesColored(ox_MESH*) override { return 0; }
    int DrawLitVertices(ox_MESH*) override { return 0; }
    int DrawWireframe(ox_MESH*, COLORREF, int) override { return 0; }
    int DrawWireframeClipped(ox_MESH*, COLORREF, int) override { return 0; }
    int DrawMeshClipped(ox_MESH*, const ox_DRAWPARAMS*) override { return 0; }
    int DrawCurves(ox_MESH*) override { return 0; }
    int SetDepthBias(int) override { return 0; }
    // Reports the texture as loaded although nothing is kept.
    int LoadTexture(TPicture*, int, int) override { return 1; }
    int BlendBitmap(int, int, int, int, HBITMAP, int, int, float) override { return 0; }
    int FrameStage(int) override { return 1; }
    int SetBackgroundPicture(TPicture*) override { return 0; }
    int Notify(int, void*) override { return 0; }
    int DrawMarkers(ox_MESH*, const float*, int, const COLORREF*) override { return 0; }
    int DrawSpriteQuad(ox_SPRITE*) override { return 0; }

protected:
    // Protected, so only Destroy or a derived double can end the object; a driver made on the
    // stack, or deleted by its caller, does not compile.
    ~TestNullDriver() override = default;
};
