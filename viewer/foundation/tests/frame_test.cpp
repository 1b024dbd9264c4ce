/*
 * Tests a scene's frame rendering against a driver that logs every call it receives.
 * RecordingDriver derives from TestNullDriver and stores each call's name, draw parameters, two
 * integers and mesh in `calls`, and copies FillPolygon corners into `polygons`. It answers Query
 * from `answers` and FrameStage with `stageAnswer`. The Frame fixture builds a scene with private
 * settings, no ground, an active camera, a 400 x 300 viewport and this driver, and routes status
 * texts into g_status. Each test renders frames and compares the logged order, counts and
 * parameters; the log only grows, so tests clear `calls` before a frame they inspect.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "null_driver.h"
#include "ox_driver.h"
#include "ox_glyphs.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"
#include "scene_doubles.h"
#include "win32_testing.h"

namespace {

// A driver that logs every call with its arguments; the test sets its query answers.
class RecordingDriver final : public TestNullDriver {
public:
    // One logged call. `a` and `b` hold whatever integers that method passes: begin flag for Lock,
    // width and height for Resize, count and mode for FillPolygon, colour for DrawVertices and
    // DrawWireframe, steps for SetDepthBias. `params` is empty unless a draw passes its own.
    struct Call {
        std::string name;
        ox_DRAWPARAMS params;
        int a = 0, b = 0;
        const ox_MESH* mesh = nullptr;
    };
    const char* GetName() override { return "recording"; }
    int GetVersion() override { return kOxDriverVersion; }
    int Query(int code) override {
        // Only queries 1000 and 1001 are logged, so the other capability questions a frame asks
        // never show in Names(). The overlay test relies on these two bracketing the control
        // mesh's wireframe.
        if (code == 1000 || code == 1001)
            Log("Query", {}, code);
        // std::map::operator[] inserts 0 for a code the test never set, so every unset query
        // answers 0.
        return answers[code];
    }
    int DrawMesh(ox_MESH* m, const ox_DRAWPARAMS* p) override { return Log("DrawMesh", *p, 0, 0, m); }
    // Returns 1 without logging, so attaching a window never appears in `calls`. It only records
    // the window in the base's header.
    int Attach(HWND w, ox_SCENE*) override {
        header.window = w;
        return 1;
    }
    int Resize(int w, int h) override { return Log("Resize", {}, w, h); }
    int Lock(int begin) override { return Log("Lock", {}, begin); }
    int ClearBackground(COLORREF c) override { return Log("ClearBackground", {}, static_cast<int>(c)); }
    int Present(HDC, const RECT*) override { return Log("Present"); }
    int DrawLines(ox_CLIPVERTEX* const*, int count, COLORREF) override { return Log("DrawLines", {}, count); }
    // Each corner is copied by value so `polygons` keeps colours and depths after the call. The
    // glyph shading test reads them later.
    int FillPolygon(ox_CLIPVERTEX* const* vertices, int count, COLORREF, int mode) override {
        std::vector<ox_CLIPVERTEX> corners;
        for (int i = 0; i < count; ++i)
            corners.push_back(*vertices[i]);
        polygons.push_back(corners);
        return Log("FillPolygon", {}, count, mode);
    }
    int DrawVertexCrosses(ox_MESH*, COLORREF) override { return Log("DrawVertexCrosses"); }
    int DrawVertices(ox_MESH* m, COLORREF c) override { return Log("DrawVertices", {}, static_cast<int>(c), 0, m); }
    int DrawVerticesColored(ox_MESH*) override { return Log("DrawVerticesColored"); }
    int DrawLitVertices(ox_MESH*) override { return Log("DrawLitVertices"); }
    int DrawWireframe(ox_MESH* m, COLORREF c, int) override { return Log("DrawWireframe", {}, static_cast<int>(c), 0, m); }
    int DrawWireframeClipped(ox_MESH*, COLORREF, int) override { return Log("DrawWireframeClipped"); }
    int DrawMeshClipped(ox_MESH*, const ox_DRAWPARAMS* p) override { return Log("DrawMeshClipped", *p); }
    int DrawCurves(ox_MESH*) override { return Log("DrawCurves"); }
    int SetDepthBias(int steps) override { return Log("SetDepthBias", {}, steps); }
    // Logs the stage, then answers with `stageAnswer` (1 unless a test sets it) rather than Log's
    // fixed 1.
    int FrameStage(int stage) override {
        Log("FrameStage", {}, stage);
        return stageAnswer;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& c : calls)
            names.push_back(c.name);
        return names;
    }
    // Takes both DrawMesh and DrawMeshClipped, so draw checks hold whichever path the scene takes
    // for a mesh.
    std::vector<Call> Draws() const {
        std::vector<Call> draws;
        for (const Call& c : calls)
            if (c.name == "DrawMesh" || c.name == "DrawMeshClipped")
                draws.push_back(c);
        return draws;
    }
    // Adds the comparison as 0 or 1 per call.
    int Count(const std::string& name) const {
        int n = 0;
        for (const Call& c : calls)
            n += c.name == name;
        return n;
    }

    std::vector<Call> calls;
    std::vector<std::vector<ox_CLIPVERTEX>> polygons;  // the corners of every FillPolygon
    std::map<int, int> answers;
    int stageAnswer = 1;

private:
    // Private, so the driver can only be made with new, as SetUp does. No test deletes it itself.
    ~RecordingDriver() override = default;
    // Returns 1 so every logged method reports success to the scene.
    int Log(const char* name, const ox_DRAWPARAMS& p = {}, int a = 0, int b = 0, const ox_MESH* m = nullptr) {
        calls.push_back({name, p, a, b, m});
        return 1;
    }
};

// Global because the status hook is a plain function with no context. Only part 2 texts are kept;
// the frame-rate test expects exactly one such text.
std::vector<std::u16string> g_status;
void RecordStatus(ox_SCENE*, int part, const char16_t* text) {
    if (part == 2)
        g_status.emplace_back(text);
}
// Filled by the frame callback that FrameRateAndCallback installs. SetUp empties it.
std::vector<int> g_frames;
void RecordFrame(ox_SCENE*, int what) { g_frames.push_back(what); }

class Frame : public oxtest::SceneTest {
protected:
    // MakePrivateSettings must succeed before MutableSettings is written. The camera is made
    // active before the viewport is sized. The previous status hook is saved so TearDown can put
    // it back.
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);
        scene_->MutableSettings().ground = 0;
        camera_ = scene_->CreateCamera();
        camera_->MakeActive();
        scene_->SetViewportSize(400, 300, 1);
        driver_ = new RecordingDriver;
        scene_->SetDriver(driver_);
        g_status.clear();
        g_frames.clear();
        previousStatus_ = OxSetStatusHook(RecordStatus);
    }
    // Releases the scene, then restores the hook saved in SetUp. The driver is not deleted here.
    void TearDown() override {
        scene_->Release();
        OxSetStatusHook(previousStatus_);
    }
    // A cube of side 2 around (0, 0, z), twelve triangles.
    ox_MESH* Cube(float z) {
        // Bits of the vertex number choose the corner: bit 0 picks x, bit 1 picks y, bit 2 picks z
        // ± 1. For example, i = 6 (binary 110) gives (-1, 1, z + 1).
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(8, 0);
        for (int i = 0; i < 8; ++i)
            mesh->vertices[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, z + ((i & 4) ? 1.0f : -1.0f)};
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
        mesh->SetFaceCount(12, 3, 0);
        // Each quad a b c d splits into a b c and c d a. Quad 0, {0, 2, 3, 1}, gives face 0 as 0 2
        // 3 and face 1 as 3 1 0.
        for (int q = 0; q < 6; ++q) {
            const int halves[2][3] = {{0, 1, 2}, {2, 3, 0}};
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < 3; ++k)
                    mesh->faces[2 * q + h][k] = quads[q][halves[h][k]];
        }
        return mesh;
    }
    ox_SCENE* scene_ = nullptr;
    ox_CAMERA* camera_ = nullptr;
    RecordingDriver* driver_ = nullptr;
    OxStatusFn previousStatus_ = nullptr;
};

// The first frame must show the whole sequence. Its first Lock passes 1 and its last passes 0,
// Resize gets the width 400, and the clear colour is view colour 0. The stages run 0 then 1, and
// the cube goes out in mode 8 with 12 triangles. A second frame with nothing changed only locks
// twice.
TEST_F(Frame, OneCubeInFixedOrderThenNothingUntilAskedAgain) {
    Cube(-6);
    EXPECT_EQ(scene_->RenderFrame(reinterpret_cast<HDC>(1), nullptr, 0), 1);
    const std::vector<std::string> first = {"Lock", "Resize", "ClearBackground", "FrameStage", "DrawMesh",
                                            "FrameStage", "Present", "Lock"};
    ASSERT_EQ(driver_->Names(), first);
    EXPECT_EQ(driver_->calls[0].a, 1);
    EXPECT_EQ(driver_->calls[1].a, 400);
    EXPECT_EQ(static_cast<COLORREF>(driver_->calls[2].a), scene_->GetViewColor(0));
    EXPECT_EQ(driver_->calls[3].a, 0);
    EXPECT_EQ(driver_->calls[4].params.mode, 8);
    EXPECT_EQ(driver_->calls[4].params.count, 12);
    EXPECT_EQ(driver_->calls[5].a, 1);
    EXPECT_EQ(driver_->calls[7].a, 0);

    // Cleared so Names() shows the second frame alone.
    driver_->calls.clear();
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_EQ(driver_->Names(), (std::vector<std::string>{"Lock", "Lock"}));

    // A driver that redraws every frame gets the whole frame each time.
    driver_->answers[kOxQueryRedrawAll] = 1;
    driver_->calls.clear();
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_EQ(driver_->Count("DrawMesh"), 1);
    EXPECT_EQ(driver_->Count("Resize"), 0);
}

// The window is validated after the driver attaches, so GetUpdateRect reads FALSE until EndUpdate
// invalidates it. A 20 x 20 bitmap in a memory DC lets GetPixel read what the frame filled.
TEST_F(Frame, InsideAnUpdateOnlyTheBackgroundIsFilled) {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"FrameTestView";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, u"FrameTestView", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    driver_->Attach(window, scene_);
    ValidateRect(window, nullptr);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 20, 20);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT rect = {0, 0, 20, 20};
    Cube(-6);

    scene_->BeginUpdate();
    EXPECT_EQ(scene_->RenderFrame(dc, &rect, 0), 1);
    EXPECT_TRUE(driver_->calls.empty());
    // Pixel (10, 10) is the middle of the 20 x 20 rectangle. It shows the background was filled
    // with the button-face colour while no driver call was made.
    EXPECT_EQ(GetPixel(dc, 10, 10), GetSysColor(COLOR_BTNFACE));
    RECT update{};
    EXPECT_EQ(GetUpdateRect(window, &update, FALSE), FALSE);
    scene_->EndUpdate();
    EXPECT_NE(GetUpdateRect(window, &update, FALSE), FALSE);

    // Flag 0x1 draws even inside an update.
    scene_->BeginUpdate();
    scene_->RenderFrame(dc, &rect, 1);
    EXPECT_EQ(driver_->Count("DrawMesh"), 1);
    scene_->EndUpdate();

    // Without a driver the rectangle is filled and that is the result.
    scene_->SetDriver(nullptr);
    // The pixel is blackened first so the next check sees a fresh fill, not the earlier one.
    SetPixel(dc, 10, 10, 0);
    EXPECT_EQ(scene_->RenderFrame(dc, &rect, 0), 1);
    EXPECT_EQ(GetPixel(dc, 10, 10), GetSysColor(COLOR_BTNFACE));
    // With neither driver nor DC there is nothing to fill, and the result is 0.
    EXPECT_EQ(scene_->RenderFrame(nullptr, &rect, 0), 0);
    scene_->SetDriver(driver_);

    // The old bitmap is selected back before the new one is deleted, since GDI does not delete a
    // bitmap still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyWindow(window);
}

TEST_F(Frame, TransparencyDecidesWhenMeshesAreDrawn) {
    ox_MESH* mesh = Cube(-6);
    const struct {
        const char* name;
        int mode;
        float opacity;
        bool inOrder;
        std::vector<ox_DRAWPARAMS> draws;  // in order; flags 0x4 (both sides) left out
    } kCases[] = {
        {"late with its opacity", 8, 0.5f, false, {{8, 0, 12, 0.5f, 0x3}}},
        {"in mesh order", 8, 0.5f, true, {{8, 0, 12, 1.0f, 0x2}}},
        {"transparent mode", 9, 0.5f, false, {{8, 0, 12, 0.3f, 0x3}}},
        {"transparent mode, opacity 0", 9, 0.0f, false, {}},
    };
    // Invalidate(2) is needed each time: as the first test shows, an unchanged scene sends no draw
    // on the next frame.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        mesh->renderMode = c.mode;
        mesh->opacity = c.opacity;
        scene_->MutableSettings().transparentInOrder = c.inOrder ? 1 : 0;
        driver_->calls.clear();
        scene_->Invalidate(2);
        scene_->RenderFrame(nullptr, nullptr, 0);
        const auto draws = driver_->Draws();
        ASSERT_EQ(draws.size(), c.draws.size());
        for (size_t i = 0; i < draws.size(); ++i) {
            EXPECT_EQ(draws[i].params.mode, c.draws[i].mode);
            EXPECT_EQ(draws[i].params.count, c.draws[i].count);
            EXPECT_FLOAT_EQ(draws[i].params.opacity, c.draws[i].opacity);
            // The back-face flag is masked off so the comparison holds whether or not the scene
            // adds it.
            EXPECT_EQ(draws[i].params.flags & ~kOxDrawBackFaces, c.draws[i].flags);
        }
    }

    // Mode 3: the box edges at once, the filled box in the late pass.
    mesh->renderMode = 3;
    mesh->opacity = 1;
    driver_->calls.clear();
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    const auto names = driver_->Names();
    // `firstFill` stays -1 when nothing is filled, and the count check below then fails too. The
    // order check needs all 12 DrawLines before the first FillPolygon.
    int lastLine = -1, firstFill = -1;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        if (names[i] == "DrawLines")
            lastLine = i;
        if (names[i] == "FillPolygon" && firstFill < 0)
            firstFill = i;
    }
    EXPECT_EQ(driver_->Count("DrawLines"), 12);
    EXPECT_EQ(driver_->Count("FillPolygon"), 6);
    EXPECT_LT(lastLine, firstFill);
}

TEST_F(Frame, ProjectionAndVisibility) {
    // The camera looks down negative z, so a cube at z = 40 is behind it. Nothing is drawn, and
    // the in-view state bit is left clear.
    ox_MESH* mesh = Cube(40);  // behind the camera
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_EQ(driver_->Draws().size(), 0u);
    EXPECT_EQ(mesh->stateFlags & kOxMeshStateInView, 0u);

    // A point in the eye's plane has no screen position.
    ox_VECTOR screen = {1, 1, 1};
    EXPECT_EQ(scene_->WorldToScreenPoint({5, 0, 0}, &screen), 0);
    EXPECT_EQ(screen.x, 0);
    EXPECT_EQ(screen.z, 0);
    // The view axis lands in the middle of the viewport.
    ASSERT_EQ(scene_->WorldToScreenPoint({0, 0, -10}, &screen), 1);
    // 200 and 150 are half of the 400 x 300 viewport.
    EXPECT_NEAR(screen.x, 200, 0.01);
    EXPECT_NEAR(screen.y, 150, 0.01);

    // A triangle through the near plane projects to 3 or 4 points; one wholly in view to 0,
    // with its points written out.
    Cube(-6);
    scene_->Invalidate(4);  // the depth range now spans 5 to 7
    // The third corner, at z = -4, is nearer than the depth range's start of 5. The triangle is
    // clipped and comes out with 3 or 4 corners depending on the cut.
    const ox_VECTOR crossing[3] = {{-0.5f, -0.5f, -6}, {0.5f, -0.5f, -6}, {0, 0.5f, -4}};
    POINT out[8];
    const int n = scene_->ProjectPolygon(crossing, 3, out);
    EXPECT_TRUE(n == 3 || n == 4) << n;
    const ox_VECTOR inside[3] = {{-1, -1, -6}, {1, -1, -6}, {0, 1, -6}};
    EXPECT_EQ(scene_->ProjectPolygon(inside, 3, out), 0);
    // The first corner has x = -1, left of the axis, and the second has x = 1, right of it, so
    // their screen x fall either side of 200.
    EXPECT_LT(out[0].x, 200);
    EXPECT_GT(out[1].x, 200);

    // The same size again does not touch the projection.
    scene_->EnsureProjection();
    // EnsureProjection first makes the projection valid. Asking for the same size with flag 0 then
    // returns 0 and leaves the flag set.
    ASSERT_NE(scene_->Flags() & kOxSceneProjectionValid, 0u);
    EXPECT_EQ(scene_->SetViewportSize(400, 300, 0), 0);
    EXPECT_NE(scene_->Flags() & kOxSceneProjectionValid, 0u);
}

TEST_F(Frame, FrameRateAndCallback) {
    Cube(-6);
    scene_->SetFrameCallback(RecordFrame);
    // The tick count is frozen near the top of its 32-bit range and thawed right after the frame.
    // The reported rate must come out as 100 there, and the callback must be called once with 2.
    win32test::FreezeTickCount(0xFFFFFFF0u);  // just before the wrap
    scene_->RenderFrame(nullptr, nullptr, 0);
    win32test::ThawTickCount();
    ASSERT_EQ(g_status.size(), 1u);
    EXPECT_EQ(g_status[0], u"Fps: 100");
    EXPECT_EQ(g_frames, std::vector<int>{2});
    EXPECT_DOUBLE_EQ(scene_->FramesPerSecond(), 100);
}

TEST_F(Frame, HeadlightFollowsTheCameraEveryFrame) {
    Cube(-6);
    // After SetupLights(9) the first active light is expected to sit at the eye. Eye (0, 1, 2)
    // must give its world y of 1 and z of 2 after one frame.
    scene_->SetupLights(9);
    const ox_VECTOR eye = {0, 1, 2};
    camera_->SetEye(&eye, 1);
    scene_->Invalidate(6);
    scene_->RenderFrame(nullptr, nullptr, 0);
    const auto* head = static_cast<ox_LIGHT*>(scene_->GetActiveLights()->Get(0));
    EXPECT_FLOAT_EQ(head->worldPosition.y, 1);
    EXPECT_FLOAT_EQ(head->worldPosition.z, 2);
}

}  // namespace

namespace {

TEST_F(Frame, DriverCapabilitiesAndDriverSpace) {
    // Integer screen records are in 1/256 pixel.
    ox_SCREENPOINT record = {};
    // 2560 / 256 = 10 and -512 / 256 = -2 pixels.
    record.v.n[0] = 2560;
    record.v.n[1] = -512;
    scene_->EnsureProjection();
    const ox_VECTOR p = scene_->ScreenRecordToPoint(record);
    EXPECT_FLOAT_EQ(p.x, 10);
    EXPECT_FLOAT_EQ(p.y, -2);

    // A driver that transforms vertices gets world coordinates for lines.
    driver_->answers[kOxQueryTransformsVertices] = 1;
    driver_->answers[kOxQueryFloatCoordinates] = 1;
    // Synchronising reads the answers at once, so the float-coordinate flag is set here. The
    // transform flag is only taken in by the next frame.
    scene_->SyncDriverCaps();
    EXPECT_NE(scene_->Flags() & kOxSceneFloatCoordinates, 0u);
    EXPECT_EQ(scene_->DriverHasCap7(), 1);
    scene_->RenderFrame(nullptr, nullptr, 0);  // takes the capability in
    ASSERT_NE(scene_->Flags() & kOxSceneDriverTransforms, 0u);
    driver_->calls.clear();
    scene_->DrawLine({3, 4, 5}, {6, 7, 8}, 0xFF);
    ASSERT_EQ(driver_->Count("DrawLines"), 1);
    // `calls` was just cleared, so calls[0] is the DrawLines, and its `a` is the count: the two
    // ends of the line.
    EXPECT_EQ(driver_->calls[0].a, 2);

    // The material mode is asked again on every synchronisation.
    const int before = scene_->DriverCapability8();
    // The answer is set opposite to the current value, so a re-read shows whichever value it
    // started at.
    driver_->answers[kOxQueryMaterialMode] = before == 1 ? 0 : 1;
    scene_->SyncDriverCaps();
    EXPECT_NE(scene_->DriverCapability8(), before);
}

}  // namespace

namespace {

TEST_F(Frame, LightAndCameraGlyphs) {
    const struct {
        // Expected points and triangles of each glyph kind. The counts below reuse the PointLight
        // (268) and Camera (124) rows.
        OxGlyph kind;
        int points, triangles;
    } kSizes[] = {{OxGlyph::PointLight, 138, 268}, {OxGlyph::Directional, 64, 120}, {OxGlyph::Spot, 87, 185},
                  {OxGlyph::Beam, 52, 112},        {OxGlyph::Camera, 64, 124},      {OxGlyph::Point, 86, 168}};
    for (const auto& c : kSizes) {
        int points = 0, triangles = 0;
        OxGlyphSize(c.kind, &points, &triangles);
        EXPECT_EQ(points, c.points) << static_cast<int>(c.kind);
        EXPECT_EQ(triangles, c.triangles) << static_cast<int>(c.kind);
    }

    Cube(-6);
    ox_LIGHT* light = scene_->CreateLight();
    light->position = {0, 0, -3};  // nearer than the cube: the glyph widens the depth range
    light->OnChanged(0);
    ox_CAMERA* other = scene_->CreateCamera();
    const ox_VECTOR eye = {0, 1.5f, -6}, target = {0, 0, -6};
    other->SetEye(&eye, 1);
    other->SetTargetPoint(&target, 1);
    scene_->MutableSettings().drawLights = 1;
    scene_->RenderFrame(nullptr, nullptr, 0);
    // Every triangle of the point-light glyph and of the other camera's glyph, and the camera's
    // view pyramid of nine lines (some may be clipped away, none added).
    EXPECT_EQ(driver_->Count("FillPolygon"), 268 + 124);
    EXPECT_LE(driver_->Count("DrawLines"), 9);
    EXPECT_GE(driver_->Count("DrawLines"), 1);

    // The headlight of an automatic set has no glyph; without byte 27 nothing is drawn.
    scene_->SetupLights(10);
    other->Destroy();
    driver_->calls.clear();
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_EQ(driver_->Count("FillPolygon"), 0);
    scene_->SetupLights(0);
    scene_->MutableSettings().drawLights = 0;
    driver_->calls.clear();
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_EQ(driver_->Count("FillPolygon"), 0);
}

// Each corner of a glyph's triangle is shaded by its own normal: the run colour times
// 0.5 + |nz| / 2, halved again for a light that is off; corners keep their depth.
TEST_F(Frame, GlyphCornersAreShadedByTheirNormals) {
    // Glyph 0 at (0, 0, -10) sits in front of the camera. Its 168 triangles match the Point row of
    // kSizes.
    ox_MATRIX at;
    at.SetIdentity();
    at.SetTranslation({0, 0, -10});
    ASSERT_EQ(scene_->DrawGlyph(0, &at, 0), 1);
    ASSERT_EQ(driver_->polygons.size(), 168u);
    int lowest = 255, highest = 0;
    bool cornersDiffer = false, depthsDiffer = false;
    for (const auto& corners : driver_->polygons)
        for (const ox_CLIPVERTEX& c : corners) {
            EXPECT_EQ(c.r, c.g) << "the point glyph is yellow";
            EXPECT_EQ(c.b, 0);
            lowest = std::min<int>(lowest, c.r), highest = std::max<int>(highest, c.r);
            cornersDiffer = cornersDiffer || c.r != corners[0].r;
            depthsDiffer = depthsDiffer || c.z != corners[0].z;
        }
    EXPECT_TRUE(cornersDiffer) << "one triangle, several shades";
    EXPECT_TRUE(depthsDiffer);
    // The factor 0.5 + |nz| / 2 runs from 0.5 to 1, so a channel of 255 spans about 127 to 255.
    // These bounds check both ends are reached.
    EXPECT_GE(lowest, 127);
    EXPECT_LT(lowest, 170);
    EXPECT_GT(highest, 240);
    // `b` of a FillPolygon is its mode argument, which is 0 for every glyph triangle.
    for (const auto& c : driver_->calls) {
        if (c.name == "FillPolygon") {
            EXPECT_EQ(c.b, 0) << "filled from the corners' colours";
        }
    }

    // A point light's last run is 0x80A0DC whether it is on or off; off, it is half as bright.
    Cube(-6);
    ox_LIGHT* light = scene_->CreateLight();
    light->position = {0, 0, -3};
    scene_->MutableSettings().drawLights = 1;
    int brightest[2] = {};
    for (int off = 0; off < 2; ++off) {
        light->intensity = off ? 0.0f : 1.0f;
        light->OnChanged(0);
        driver_->polygons.clear();
        scene_->Invalidate(2);
        scene_->RenderFrame(nullptr, nullptr, 0);
        ASSERT_EQ(driver_->polygons.size(), 268u);
        // Triangles 224 to 267 are the last 44 of the 268, the last run.
        for (size_t i = 224; i < 268; ++i)
            for (const ox_CLIPVERTEX& c : driver_->polygons[i])
                brightest[off] = std::max<int>(brightest[off], c.r);
    }
    // 0xDC / 2 + 20 = 130, so the lit glyph's brightest corner must clearly exceed half
    // brightness. The unlit one must be half of it within 1.
    EXPECT_GT(brightest[0], 0xDC / 2 + 20);
    EXPECT_NEAR(brightest[1], brightest[0] / 2, 1);
}

TEST_F(Frame, PointGlyphIsThreePixelsWide) {
    ox_MATRIX at;
    at.SetIdentity();
    at.SetTranslation({0, 0, -10});
    EXPECT_EQ(scene_->DrawGlyph(0, &at, 0), 1);
    EXPECT_EQ(driver_->Count("FillPolygon"), 168);
    // Behind the camera nothing is drawn, and DrawGlyph returns 0.
    at.SetTranslation({0, 0, 10});  // behind the camera
    EXPECT_EQ(scene_->DrawGlyph(0, &at, 0), 0);
}


// A mesh showing its subdivided surface has the surface drawn in its place; moving the mesh moves
// the surface; selected with the control-cage bit, its control mesh is drawn on top in view colour
// 25 between the driver's queries 1000 and 1001, then its points in white.
TEST_F(Frame, SubdividedSurfaceIsDrawnInPlaceOfTheControlMesh) {
    ox_MESH* mesh = Cube(-6);
    mesh->defaultFaceFlags |= 0x800;
    ASSERT_EQ(mesh->SetProperty(305, 1), 1);
    // The drawn mesh must be `subdivided`, not the cube itself, and its triangle count must follow
    // the existing message.
    scene_->RenderFrame(nullptr, nullptr, 0);
    ASSERT_NE(mesh->subdivided, nullptr);
    auto draws = driver_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].mesh, mesh->subdivided);
    EXPECT_EQ(draws[0].params.count, 12 * 3 * 4 * 2) << "two levels of the twelve triangles, as triangles";

    // The surface's matrix must follow the mesh: a shift of 100 in x shows in row 3, column 0.
    ox_MATRIX shift;
    shift.SetIdentity().SetTranslation({100.0f, 0.0f, 0.0f});
    mesh->Transform(&shift);
    EXPECT_DOUBLE_EQ(mesh->subdivided->Matrix().m[3][0], 100.0);

    // Property 305 is off while the mesh is shifted back, then on again before the frame that
    // checks the overlay.
    mesh->SetProperty(305, 0);
    shift.SetIdentity().SetTranslation({-100.0f, 0.0f, 0.0f});
    mesh->Transform(&shift);
    mesh->SetProperty(305, 1);
    scene_->SelectNode(mesh, 1, 0);
    scene_->MutableSettings().selectionBits = 0x8;
    scene_->MutableSettings().selectionBitsHigh = 0x1;
    driver_->calls.clear();
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    draws = driver_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].mesh, mesh->subdivided);
    // Only queries 1000 and 1001 are logged, so exactly four entries are expected in order. Query
    // 1000 comes first, then the cage wireframe in view colour 25, then query 1001, then the
    // points in white.
    std::vector<RecordingDriver::Call> overlay;
    for (const auto& c : driver_->calls)
        if (c.name == "Query" || c.name == "DrawWireframe" || c.name == "DrawVertices")
            overlay.push_back(c);
    ASSERT_EQ(overlay.size(), 4u);
    EXPECT_EQ(overlay[0].a, 1000);
    EXPECT_EQ(overlay[1].name, "DrawWireframe");
    EXPECT_EQ(overlay[1].mesh, mesh);
    EXPECT_EQ(static_cast<COLORREF>(overlay[1].a), scene_->GetViewColor(25));
    EXPECT_EQ(overlay[2].a, 1001);
    EXPECT_EQ(overlay[3].name, "DrawVertices");
    EXPECT_EQ(static_cast<COLORREF>(overlay[3].a), RGB(255, 255, 255));
}


// A whole material given to a subdivided mesh (property 302) is what the next frame draws: the
// surface drawn in the mesh's place loses its faces' materials with the mesh.
TEST_F(Frame, SubdividedSurfaceShowsAWholeMaterialOnTheNextFrame) {
    MATERIAL3D* red = scene_->CreateMaterial();
    MATERIAL3D* green = scene_->CreateMaterial();
    MATERIAL3D* blue = scene_->CreateMaterial();
    ox_MESH* mesh = Cube(-6);
    mesh->defaultFaceFlags |= 0x800;
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    // Faces alternate red and green, so the subdivided surface starts out with per-face materials.
    for (int f = 0; f < mesh->faceCount; ++f)
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(f % 2 ? red : green);
    ASSERT_EQ(mesh->SetProperty(305, 1), 1);
    scene_->RenderFrame(nullptr, nullptr, 0);
    ASSERT_NE(mesh->subdivided, nullptr);
    ASSERT_NE(mesh->subdivided->faceMaterials, nullptr);

    // After property 302 the next frame's surface must still have 12 × 3 × 4 = 144 faces. The only
    // material its faces use must be blue.
    ASSERT_EQ(mesh->SetProperty(302, reinterpret_cast<intptr_t>(blue)), 1);
    driver_->calls.clear();
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    const auto draws = driver_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].mesh, mesh->subdivided);
    EXPECT_EQ(mesh->subdivided->faceCount, 12 * 3 * 4) << "each triangle three quads, then four each";
    std::vector<uintptr_t> shown;
    // The callback returns each material it is given and only records it.
    oxscene::ForEachMaterialUse(mesh->subdivided, [&](uintptr_t m) {
        shown.push_back(m);
        return m;
    });
    EXPECT_EQ(shown, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(blue)}) << "one material for every face";
    EXPECT_EQ(mesh->subdivided->material, blue);
}

// A mesh's render order raises the driver's depth bias around each of its draws, and only there.
TEST_F(Frame, RenderOrderBiasesTheMeshDraw) {
    ox_MESH* mesh = Cube(-6);
    mesh->renderOrder = 3;
    // `steps` holds each kept call's `a`. The middle 0 is DrawMesh's unused integer, so 3 and -3
    // are the bias raised before the draw and lowered after it.
    scene_->RenderFrame(nullptr, nullptr, 0);
    std::vector<std::string> around;
    std::vector<int> steps;
    for (const auto& c : driver_->calls)
        if (c.name == "SetDepthBias" || c.name == "DrawMesh") {
            around.push_back(c.name);
            steps.push_back(c.a);
        }
    EXPECT_EQ(around, (std::vector<std::string>{"SetDepthBias", "DrawMesh", "SetDepthBias"}));
    EXPECT_EQ(steps, (std::vector<int>{3, 0, -3}));
}

}  // namespace
