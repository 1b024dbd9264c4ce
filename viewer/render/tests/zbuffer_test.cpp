// The built-in Z-buffer driver: its buffers, background, presentation, bias and bitmap blending,
// the rules DrawMesh applies to faces, frames of whole scenes against stored pictures, and frames
// from two threads kept apart by the driver lock.
#include "ox_zbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "ox_api_object.h"
#include "ox_engine.h"
#include "ox_light.h"
#include "ox_material.h"
#include "ox_matrix_testing.h"
#include "ox_mesh.h"
#include "ox_pictures.h"
#include "ox_polygon_testing.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "picture_hooks.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace {

// Deleter for PicturePtr: it hands the reference back with Release instead of deleting, and skips
// null.
struct PictureRelease {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, PictureRelease>;
using Rgb = std::array<int, 3>;

// Reads a pixel from the driver's saved colour buffer. Its rows run bottom-up, so row y sits at
// height - 1 - y; in a 60-row frame, y 0 is stored row 59. The bytes are in B, G, R order and are
// returned as R, G, B.
Rgb BackPixel(const TZBufferDriver* d, int x, int y) {
    const ox_RASTERSTATE& s = d->SavedState();
    const uint8_t* p = s.colourBits + static_cast<size_t>(s.height - 1 - y) * s.colourStride + 3 * x;
    return {p[2], p[1], p[0]};
}

// A screen polygon for FillPolygon: pixel corners at one depth (smaller is nearer), each corner in
// its own colour when colours are given.
class ScreenPolygon {
public:
    // Corners are scaled by 256 into the driver's fixed-point screen units, so x = 9 becomes 2304.
    // Colours go to the corners in order, and at() throws if there are more colours than points.
    // The pointer list is built only after corners_ is complete, because any later push_back could
    // move the corners.
    ScreenPolygon(std::initializer_list<POINT> points, float depth = 0, std::initializer_list<COLORREF> colours = {}) {
        for (const POINT& p : points) {
            ox_CLIPVERTEX v = {};
            v.x = static_cast<float>(p.x) * 256, v.y = static_cast<float>(p.y) * 256, v.z = depth;
            corners_.push_back(v);
        }
        size_t i = 0;
        for (COLORREF c : colours) {
            ox_CLIPVERTEX& v = corners_.at(i++);
            v.r = GetRValue(c), v.g = GetGValue(c), v.b = GetBValue(c);
        }
        for (ox_CLIPVERTEX& v : corners_)
            list_.push_back(&v);
    }
    // The pointers stay valid only as long as this object lives, since they point into corners_.
    ox_CLIPVERTEX* const* List() const { return list_.data(); }
    int Count() const { return static_cast<int>(list_.size()); }

private:
    std::vector<ox_CLIPVERTEX> corners_;
    std::vector<ox_CLIPVERTEX*> list_;
};

class ZBuffer : public ::testing::Test {
protected:
    // Points the registry file into the scratch directory and clears what was remembered of it, so
    // settings written by one test do not reach the next. The scene gets private settings before
    // any of them is changed, and the driver is attached to the scene before the scene is told to
    // use it.
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\ZBufferTest");
        OxSetMainThread();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);
        scene_->MutableSettings().ground = 0;
        camera_ = scene_->CreateCamera();
        camera_->MakeActive();
        driver_ = new TZBufferDriver;
        driver_->Attach(nullptr, scene_);
        scene_->SetDriver(driver_);
    }
    void TearDown() override {
        // The driver is not deleted here: releasing the scene takes it with it.
        scene_->Release();  // releases the driver too
        win32test::ForgetRegistry();
    }
    // A square of side 2 half at depth z facing the camera (or away), two triangles.
    ox_MESH* Quad(float z, float half, MATERIAL3D* material, bool facing = true) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(4, 0);
        mesh->vertices[0] = {-half, -half, z};
        mesh->vertices[1] = {half, -half, z};
        mesh->vertices[2] = {half, half, z};
        mesh->vertices[3] = {-half, half, z};
        mesh->SetFaceCount(2, 3, 0);
        const int order[2][2][3] = {{{0, 1, 2}, {0, 2, 3}}, {{0, 2, 1}, {0, 3, 2}}};
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 3; ++k)
                mesh->faces[f][k] = order[facing ? 0 : 1][f][k];
        mesh->material = material;
        return mesh;
    }
    // Ambient is set equal to diffuse. OnChanged(0) follows the edits so the material takes them
    // up.
    MATERIAL3D* Material(ox_VECTOR diffuse) {
        MATERIAL3D* m = scene_->CreateMaterial();
        m->diffuse = diffuse;
        m->ambient = diffuse;
        m->OnChanged(0);
        return m;
    }
    // Invalidate(2) makes the frame draw from scratch. The result of RenderFrame is returned so
    // tests can require 1.
    int Frame(int w, int h) {
        scene_->SetViewportSize(w, h, 1);
        scene_->Invalidate(2);
        return scene_->RenderFrame(nullptr, nullptr, 0);
    }
    // Every pixel of a frame of 80 x 60, row by row.
    std::vector<Rgb> FramePixels() {
        Frame(80, 60);
        std::vector<Rgb> pixels;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                pixels.push_back(BackPixel(driver_, x, y));
        return pixels;
    }
    Rgb Background() const {
        const COLORREF c = scene_->GetViewColor(0);
        return {GetRValue(c), GetGValue(c), GetBValue(c)};
    }

    ScratchDir dir_;
    ox_SCENE* scene_ = nullptr;
    ox_CAMERA* camera_ = nullptr;
    TZBufferDriver* driver_ = nullptr;
};

// Before the first Resize there are no buffers, so clearing and filling both return 0.
TEST_F(ZBuffer, BuffersComeWithAPositiveSizeAndStay) {
    driver_->Lock(1);
    EXPECT_EQ(driver_->ClearBackground(RGB(1, 2, 3)), 0) << "no buffers before the first Resize";
    const ScreenPolygon tri({{1, 1}, {9, 1}, {1, 9}});
    EXPECT_EQ(driver_->FillPolygon(tri.List(), 3, RGB(255, 0, 0), 1), 0);
    driver_->Lock(0);

    ASSERT_EQ(driver_->Resize(100, 80), 1);
    driver_->Lock(1);
    driver_->ClearBackground(RGB(10, 20, 30));
    driver_->FillPolygon(tri.List(), 3, RGB(255, 0, 0), 1);
    driver_->Lock(0);
    HBITMAP dib = driver_->Dib();
    // Each row is a requested size and its result. A zero width, a negative height and a side over
    // kMaxSide are refused, and the same size is accepted. In every case the DIB, the width and
    // the pixels drawn earlier stay as they were.
    const struct { int w, h, result; } kKeeps[] = {
        {0, 80, 0}, {100, -1, 0}, {100, 80, 1}, {TZBufferDriver::kMaxSide + 1, 80, 0}};
    for (const auto& c : kKeeps) {
        EXPECT_EQ(driver_->Resize(c.w, c.h), c.result) << c.w << " x " << c.h;
        EXPECT_EQ(driver_->Dib(), dib);
        EXPECT_EQ(driver_->Width(), 100);
        EXPECT_EQ(BackPixel(driver_, 3, 3), (Rgb{255, 0, 0}));
        EXPECT_EQ(BackPixel(driver_, 50, 50), (Rgb{10, 20, 30}));
    }
    // A different valid size is accepted. Reset then frees the DIB and sets the width back to 0.
    EXPECT_EQ(driver_->Resize(120, 80), 1);
    EXPECT_EQ(driver_->Width(), 120);
    driver_->Reset();
    EXPECT_EQ(driver_->Dib(), nullptr) << "Reset frees what it held";
    EXPECT_EQ(driver_->Width(), 0);
}

// A filled polygon takes its corners' colours unless flag 1 asks for the one colour, and is
// hidden where something nearer was drawn.
TEST_F(ZBuffer, FilledPolygonsShadeTheirCornersAndTestDepth) {
    ASSERT_EQ(driver_->Resize(60, 60), 1);
    const COLORREF back = RGB(10, 20, 30);
    // Both triangles sit at depth 1000, with corners at (0, 0), (50, 0) and (0, 50). One shades
    // red, green and blue corners; the other has three equal greys.
    const ScreenPolygon shaded({{0, 0}, {50, 0}, {0, 50}}, 1000, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)});
    const ScreenPolygon plain({{0, 0}, {50, 0}, {0, 50}}, 1000, {RGB(40, 40, 40), RGB(40, 40, 40), RGB(40, 40, 40)});
    // Each fill clears to the background first, so every check sees only the polygon just drawn.
    auto fill = [&](const ScreenPolygon& p, COLORREF colour, int flags) {
        driver_->Lock(1);
        driver_->ClearBackground(back);
        EXPECT_EQ(driver_->FillPolygon(p.List(), p.Count(), colour, flags), 1);
        driver_->Lock(0);
    };
    fill(shaded, RGB(9, 8, 7), 0);
    // Each sample lies next to one corner: (2, 2) by (0, 0), (45, 2) by (50, 0) and (2, 45) by (0,
    // 50). (16, 16) is near the centroid, at about (16.7, 16.7).
    const Rgb nearRed = BackPixel(driver_, 2, 2), nearGreen = BackPixel(driver_, 45, 2), nearBlue = BackPixel(driver_, 2, 45);
    const Rgb middle = BackPixel(driver_, 16, 16);
    EXPECT_GT(nearRed[0], 200) << "corners keep their own colours";
    EXPECT_GT(nearGreen[1], 200);
    EXPECT_GT(nearBlue[2], 200);
    EXPECT_TRUE(middle[0] > 40 && middle[1] > 40 && middle[2] > 40) << "the inside blends all three";
    fill(shaded, RGB(9, 8, 7), 1);
    EXPECT_EQ(BackPixel(driver_, 2, 2), (Rgb{9, 8, 7})) << "flag 1: the one colour";
    EXPECT_EQ(BackPixel(driver_, 16, 16), (Rgb{9, 8, 7}));
    fill(plain, RGB(9, 8, 7), 0);
    EXPECT_EQ(BackPixel(driver_, 16, 16), (Rgb{40, 40, 40})) << "equal corners fill flat in their colour";

    // A square behind the triangle shows only outside it; one in front covers it.
    const struct {
        float depth;
        Rgb inside;
    } kDepths[] = {{2000, {40, 40, 40}}, {500, {200, 0, 0}}};
    for (const auto& c : kDepths) {
        const ScreenPolygon square({{0, 0}, {55, 0}, {55, 55}, {0, 55}}, c.depth);
        driver_->Lock(1);
        driver_->ClearBackground(back);
        // Colour 0 with flags 0 makes the plain triangle take its corners' grey.
        driver_->FillPolygon(plain.List(), 3, 0, 0);
        driver_->FillPolygon(square.List(), square.Count(), RGB(200, 0, 0), 1);
        driver_->Lock(0);
        EXPECT_EQ(BackPixel(driver_, 10, 10), c.inside) << c.depth;
        EXPECT_EQ(BackPixel(driver_, 52, 52), (Rgb{200, 0, 0})) << c.depth;
    }
}

// Bytes are in B, G, R order: every pixel is green, except the top-left one, which is red.
PicturePtr MarkedPicture(int w, int h) {
    // Green with a red top-left pixel.
    PicturePtr p(OxNewPictureSized(w, h, false));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p->GetRow(y) + 3 * x;
            const bool mark = x == 0 && y == 0;
            px[0] = 0, px[1] = mark ? 0 : 255, px[2] = mark ? 255 : 0;
        }
    return p;
}

TEST_F(ZBuffer, BackgroundPictureTiledFromTheTopLeftOrStretched) {
    ASSERT_EQ(driver_->Resize(250, 200), 1);
    // release() hands the picture's reference to the driver, which keeps it until it is set to
    // null at the end.
    driver_->SetBackgroundPicture(MarkedPicture(100, 80).release());
    scene_->MutableSettings().tileBackground = 1;
    driver_->Lock(1);
    driver_->ClearBackground(0);
    driver_->Lock(0);
    // Tiles of 100 x 80 starting at the top-left over 250 x 200 put the red mark at x 0, 100, 200
    // and y 0, 80, 160, including the partial tiles, with green right next to each mark.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(BackPixel(driver_, 100 * j, 80 * i), (Rgb{255, 0, 0})) << i << "," << j;
            EXPECT_EQ(BackPixel(driver_, 100 * j + 1, 80 * i), (Rgb{0, 255, 0}));
        }
    scene_->MutableSettings().tileBackground = 0;
    driver_->Lock(1);
    driver_->ClearBackground(0);
    driver_->Lock(0);
    // Stretched over the whole frame, the picture's 100 columns spread over 250, so the red mark
    // covers pixel 0 but not pixel 100.
    EXPECT_GT(BackPixel(driver_, 0, 0)[0], 100);
    EXPECT_EQ(BackPixel(driver_, 100, 0), (Rgb{0, 255, 0})) << "one picture over the whole frame";
    driver_->SetBackgroundPicture(nullptr);
}

TEST(ZBufferDriver, TheBackgroundPictureGoesWithTheDriver) {
    PicturePtr picture(OxNewPictureSized(4, 4, false));
    // The extra reference is the one the driver takes over. That makes the count 2 while the
    // driver holds the picture and 1 after the driver's Release, leaving only PicturePtr's.
    picture->AddRef();  // the reference the driver takes over
    auto* driver = new TZBufferDriver;
    driver->SetBackgroundPicture(picture.get());
    EXPECT_EQ(picture->RefCount(), 2);
    driver->Release();
    EXPECT_EQ(picture->RefCount(), 1);
}

TEST_F(ZBuffer, PresentCopiesTheFrame) {
    ASSERT_EQ(driver_->Resize(40, 30), 1);
    driver_->Lock(1);
    driver_->ClearBackground(RGB(200, 100, 50));
    const ScreenPolygon tri({{0, 0}, {20, 0}, {0, 20}});
    driver_->FillPolygon(tri.List(), 3, RGB(9, 8, 7), 1);
    driver_->Lock(0);
    // Present draws into a memory DC with a bitmap compatible with the screen. The screen DC is
    // released once the bitmap exists, and the old object is selected back in before the bitmap is
    // deleted.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 30);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(driver_->Present(dc, nullptr), 1);
    // Every third pixel of the window must equal the driver's back buffer at the same point.
    for (int y = 0; y < 30; y += 3)
        for (int x = 0; x < 40; x += 3) {
            const Rgb back = BackPixel(driver_, x, y);
            EXPECT_EQ(GetPixel(dc, x, y), RGB(back[0], back[1], back[2])) << x << "," << y;
        }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(ZBuffer, DepthBiasStepsAndComesBack) {
    driver_->Lock(1);
    // OxRaster is the shared raster state, read under the driver lock. A step of 1 lowers its bias
    // by 2621440, and a step of -1 raises it back.
    const int32_t start = OxRaster.depthBias;
    driver_->SetDepthBias(1);
    EXPECT_EQ(OxRaster.depthBias, start - 2621440);
    driver_->SetDepthBias(-1);
    EXPECT_EQ(OxRaster.depthBias, start);
    for (int i = 0; i < 2000; ++i)
        driver_->SetDepthBias(1);  // saturates instead of wrapping
    // 2000 steps would take 2000 x 2621440, about 5.2e9, below the int32 range, so the bias has to
    // stop at INT32_MIN.
    EXPECT_EQ(OxRaster.depthBias, INT32_MIN);
    driver_->Lock(0);
}

// Makes a bottom-up DIB section of the given depth with every byte set to value. OxDibRowBytes
// gives the padded row size: 8 pixels at 24 bits is 24 bytes, already a multiple of 4.
HBITMAP Dib(int bits, int w, int h, uint8_t value) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    void* pixels = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    std::memset(pixels, value, static_cast<size_t>(OxDibRowBytes(w, bits) * h));
    return b;
}

// A note in the middle of the view: its label picture lands with its top-left corner on the
// note's point, untinted, over the background.
TEST_F(ZBuffer, SpriteLabelIsDrawnAsItsTexturedQuad) {
    ScopedPictureHooks pictureHooks;
    scene_->AddFlags(kOxSceneLive);
    ox_SPRITE* note = scene_->CreateSprite();
    note->position = {0, 0, -5};
    ASSERT_EQ(note->SetText(u"Hi"), 1);
    // The note at (0, 0, -5) projects to the centre of a 200 x 150 frame, (100, 75), which is
    // where its quad's first corner must lie.
    Frame(200, 150);
    ASSERT_EQ(note->quadValid, 1);
    const int left = static_cast<int>(note->quad[0][0]), top = static_cast<int>(note->quad[0][1]);
    EXPECT_EQ(left, 100);
    EXPECT_EQ(top, 75);
    // Just inside the corner is the label's fill colour; just outside, up and to the left, is the
    // background.
    EXPECT_EQ(BackPixel(driver_, left + 1, top + 1), (Rgb{255, 255, 0xD5}));
    EXPECT_EQ(BackPixel(driver_, left - 1, top - 1), Background());
    // Counts black pixels in a 12 x 12 block inside the label, where the text is drawn; more than
    // eight show that the glyphs were drawn.
    int ink = 0;
    for (int y = top + 2; y < top + 14; ++y)
        for (int x = left + 2; x < left + 14; ++x)
            ink += BackPixel(driver_, x, y) == Rgb{0, 0, 0};
    EXPECT_GT(ink, 8);
    // Nothing is drawn for a sprite whose quad is not valid.
    note->quadValid = 0;
    // With quadValid cleared, DrawSpriteQuad returns 0.
    EXPECT_EQ(driver_->DrawSpriteQuad(note), 0);
}

TEST_F(ZBuffer, BlendBitmapIsClippedToFrameAndSource) {
    // The frame is 20 x 10. The sources are an 8 x 6 white DIB at 24 bits and one of the same size
    // at 32 bits.
    ASSERT_EQ(driver_->Resize(20, 10), 1);
    HBITMAP white = Dib(24, 8, 6, 255);
    HBITMAP wide = Dib(32, 8, 6, 255);
    const struct {
        const char* what;
        int x, y, w, h, sx, sy;
        float opacity;
        Rgb inside;
        int result;
    } kCases[] = {
        {"copy", 2, 2, 4, 4, 0, 0, 1.0f, {255, 255, 255}, 1},
        {"half", 2, 2, 4, 4, 0, 0, 0.5f, {126, 126, 126}, 1},
        {"past the frame's corner", 17, 7, 8, 6, 0, 0, 1.0f, {255, 255, 255}, 1},
        {"left of the frame", -5, 2, 8, 3, 0, 0, 1.0f, {255, 255, 255}, 1},
        {"past the source", 2, 2, 12, 9, 4, 3, 1.0f, {255, 255, 255}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        driver_->Lock(1);
        driver_->ClearBackground(RGB(0, 0, 0));
        EXPECT_EQ(driver_->BlendBitmap(c.x, c.y, c.w, c.h, white, c.sx, c.sy, c.opacity), c.result);
        driver_->Lock(0);
        // Samples the first covered pixel. The x is taken as at least 0 because the "left of the
        // frame" case starts at x -5.
        EXPECT_EQ(BackPixel(driver_, std::max(c.x, 0), c.y), c.inside);
    }
    driver_->Lock(1);
    // Only the 24-bit source can be blended; the 32-bit one returns 0 and draws nothing.
    EXPECT_EQ(driver_->BlendBitmap(0, 0, 4, 4, wide, 0, 0, 1.0f), 0) << "32-bit bitmaps are refused";
    driver_->Lock(0);
    // Only the source's 4 x 3 pixels right of and below (4, 3) exist.
    driver_->Lock(1);
    driver_->ClearBackground(RGB(0, 0, 0));
    // Source columns 4 to 7 and rows 3 to 5 exist, so the copy reaches frame x 2 to 5 and y 2 to
    // 4. (5, 4) is inside, while (6, 4) and (5, 5) stay black.
    driver_->BlendBitmap(2, 2, 12, 9, white, 4, 3, 1.0f);
    driver_->Lock(0);
    EXPECT_EQ(BackPixel(driver_, 5, 4)[0], 255);
    EXPECT_EQ(BackPixel(driver_, 6, 4)[0], 0);
    EXPECT_EQ(BackPixel(driver_, 5, 5)[0], 0);
    DeleteObject(white);
    DeleteObject(wide);
}

TEST_F(ZBuffer, DrawMeshFaceRules) {
    const Rgb bg = Background();
    // Each case is a quad at -5 in red that faces the camera or not, extra material flags, whether
    // both faces carry face flag 0x10, and whether the centre (20, 15) of a 40 x 30 frame gets
    // drawn.
    const struct {
        const char* what;
        bool facing;
        uint32_t materialFlags;
        bool faceFlag;
        bool drawn;
    } kCases[] = {
        {"front face", true, 0, false, true},
        {"back face", false, 0, false, false},
        {"back face of a two-sided material", false, kOxMatTwoSided, false, true},
        {"back face with face flag 0x10", false, 0, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        MATERIAL3D* m = Material({1, 0, 0});
        m->materialFlags |= c.materialFlags;
        ox_MESH* mesh = Quad(-5, 1, m, c.facing);
        if (c.faceFlag) {
            // CreateFaceFlags must succeed before faceFlags can be written; both triangles get
            // 0x10.
            ASSERT_EQ(mesh->CreateFaceFlags(), 1);
            mesh->faceFlags[0] |= 0x10;
            mesh->faceFlags[1] |= 0x10;
        }
        Frame(40, 30);
        EXPECT_EQ(BackPixel(driver_, 20, 15) != bg, c.drawn);
        // The quad is deleted so the next case starts with an empty scene.
        scene_->DeleteMesh(mesh);
    }
}

// A face of many corners facing the camera is drawn whole, and its triangles turn as it does,
// whether its reflex corners or its convex ones are more (a triangle of 22 corners whose base bows
// in or out: the two cover pixels as their areas stand); the same face turned away is culled.
TEST_F(ZBuffer, PolygonFacesFacingTheCameraAreDrawnWhateverTheirCorners) {
    const Rgb bg = Background();
    MATERIAL3D* red = Material({1, 0, 0});
    // Pixel counts of the facing cases, keyed by bow. Only the facing cases store one; the
    // turned-away ones must draw nothing.
    std::map<float, int> drawnFacing;  // by bow
    for (float bow : {0.5f, -0.5f})
        for (bool facing : {true, false}) {
            SCOPED_TRACE(std::string(bow > 0 ? "bowed inward" : "bowed outward") + (facing ? ", facing" : ", turned away"));
            std::vector<ox_VECTOR> corners = BowedTriangle(bow);
            // Reversing the corner order turns the same outline away from the camera.
            if (!facing)
                std::reverse(corners.begin(), corners.end());
            const int n = static_cast<int>(corners.size());
            ox_MESH* mesh = scene_->CreateMesh();
            ASSERT_EQ(mesh->SetVertexCount(n, 0), 1);
            for (int i = 0; i < n; ++i)
                mesh->vertices[i] = {corners[size_t(i)].x, corners[size_t(i)].y, -5};
            ASSERT_EQ(mesh->SetFaceCount(1, n, 0), 1);
            for (int i = 0; i < n; ++i)
                mesh->faces[0][i] = i;
            mesh->material = red;
            int drawn = 0;
            for (const Rgb& p : FramePixels())
                drawn += p != bg;
            if (facing)
                drawnFacing[bow] = drawn;
            else
                EXPECT_EQ(drawn, 0);
            // A face of n corners becomes n - 2 triangles. Each triangle's z cross product in x
            // and y (twice its signed area) must be positive exactly when the face is facing.
            ASSERT_EQ(mesh->triangleCount, n - 2);
            for (int t = 0; t < mesh->triangleCount; ++t) {
                const int32_t* c = mesh->triangles[t].corners;
                const ox_VECTOR& a = mesh->vertices[mesh->faces[0][c[0]]];
                const ox_VECTOR& b = mesh->vertices[mesh->faces[0][c[1]]];
                const ox_VECTOR& d = mesh->vertices[mesh->faces[0][c[2]]];
                const float z = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
                EXPECT_EQ(z > 0, facing) << "triangle " << t;
            }
            scene_->DeleteMesh(mesh);
        }
    ASSERT_GT(drawnFacing[-0.5f], 0);
    // The ratio of drawn pixels must match the ratio of the two outlines' areas within 10%, which
    // shows the whole area is filled whichever way the base bows.
    const double areas = TwiceArea(BowedTriangle(0.5f)) / TwiceArea(BowedTriangle(-0.5f));
    EXPECT_NEAR(static_cast<double>(drawnFacing[0.5f]) / drawnFacing[-0.5f], areas, 0.1 * areas)
        << drawnFacing[0.5f] << " and " << drawnFacing[-0.5f] << " pixels";
}

// A light's glyph is a shaded solid of the frame: in front of a mesh it shows, behind it it is
// hidden.
TEST_F(ZBuffer, LightGlyphsAreHiddenBehindNearerMeshes) {
    // The quad lies at -5. The light is placed first at -3, between camera and quad, then at -8,
    // behind it.
    Quad(-5, 1, Material({1, 0, 0}));
    ox_LIGHT* light = scene_->CreateLight();
    auto picture = [&](bool glyphs) {
        scene_->MutableSettings().drawLights = glyphs ? 1 : 0;
        return FramePixels();
    };
    for (const float z : {-3.0f, -8.0f}) {
        SCOPED_TRACE(z);
        light->position = {0, 0, z};
        light->OnChanged(0);
        // Two frames per position, one without glyphs and one with, compared pixel by pixel. Only
        // the glyph can make them differ.
        const std::vector<Rgb> without = picture(false), with = picture(true);
        int changed = 0;
        for (size_t i = 0; i < with.size(); ++i)
            changed += with[i] != without[i];
        if (z > -5) {
            EXPECT_GT(changed, 4) << "in front of the quad the glyph shows";
        } else {
            EXPECT_EQ(changed, 0) << "behind the quad it is hidden";
        }
    }
}

// Lines are depth-tested like faces: a line behind the triangle shows only outside it, one in front
// crosses it, and inside the front stretch (queries 1003 to 1002) any line stays in front.
TEST_F(ZBuffer, LinesTestDepthUnlessDrawnInFront) {
    // The triangle is grey at depth 1000 with corners (0, 0), (50, 0) and (0, 50). The polyline
    // runs (5, 10) to (55, 10) to (55, 40) at the case's depth. (20, 10) lies on the triangle,
    // (52, 10) beside it, and (55, 30) on the second segment.
    ASSERT_EQ(driver_->Resize(60, 60), 1);
    const ScreenPolygon triangle({{0, 0}, {50, 0}, {0, 50}}, 1000);
    const struct {
        const char* what;
        float depth;
        bool inFront;
        Rgb inside;
    } kLines[] = {
        {"behind", 2000, false, {40, 40, 40}},
        {"in front", 500, false, {0, 0, 255}},
        {"behind, in the front stretch", 2000, true, {0, 0, 255}},
    };
    for (const auto& c : kLines) {
        SCOPED_TRACE(c.what);
        ox_CLIPVERTEX ends[3] = {};
        const float points[3][2] = {{5, 10}, {55, 10}, {55, 40}};
        for (int i = 0; i < 3; ++i)
            ends[i].x = points[i][0] * 256, ends[i].y = points[i][1] * 256, ends[i].z = c.depth;
        ox_CLIPVERTEX* const list[3] = {&ends[0], &ends[1], &ends[2]};
        driver_->Lock(1);
        driver_->ClearBackground(RGB(10, 20, 30));
        driver_->FillPolygon(triangle.List(), 3, RGB(40, 40, 40), 1);
        // Lines drawn between these two queries are kept in front, so the line at 2000 shows over
        // the triangle at 1000.
        if (c.inFront)
            driver_->Query(kOxQueryFrontSpriteBegin);
        EXPECT_EQ(driver_->DrawLines(list, 3, RGB(0, 0, 255)), 1);
        if (c.inFront)
            driver_->Query(kOxQueryFrontSpriteEnd);
        driver_->Lock(0);
        EXPECT_EQ(BackPixel(driver_, 20, 10), c.inside) << "on the triangle";
        EXPECT_EQ(BackPixel(driver_, 52, 10), (Rgb{0, 0, 255})) << "beside it";
        EXPECT_EQ(BackPixel(driver_, 55, 30), (Rgb{0, 0, 255})) << "the second segment";
    }
    // A stretch left open ends with its frame.
    driver_->Lock(1);
    // The begin query is sent in a frame that never sends the end query. In the next frame the
    // line at 2000 is still hidden behind the triangle at 1000, so the stretch did not carry over.
    driver_->Query(kOxQueryFrontSpriteBegin);
    driver_->Lock(0);
    ox_CLIPVERTEX a = {}, b = {};
    a.x = 5 * 256, a.y = b.y = 10 * 256, b.x = 45 * 256, a.z = b.z = 2000;
    ox_CLIPVERTEX* const pair[2] = {&a, &b};
    driver_->Lock(1);
    driver_->ClearBackground(RGB(10, 20, 30));
    driver_->FillPolygon(triangle.List(), 3, RGB(40, 40, 40), 1);
    driver_->DrawLines(pair, 2, RGB(0, 0, 255));
    driver_->Lock(0);
    EXPECT_EQ(BackPixel(driver_, 20, 10), (Rgb{40, 40, 40}));
}

// Overlays behind a nearer mesh: a camera's glyph is hidden where the mesh covers it, the axes of a
// selected node (a tripod) stay in front of it.
TEST_F(ZBuffer, OverlaysBehindAMeshHideUnlessTheyStayInFront) {
    Quad(-5, 1.5f, Material({1, 0, 0}));
    ox_LIGHT* lamp = scene_->CreateLight();  // behind the eye; the scene's own lights are those drawn
    lamp->position = {0, 0, 5};
    lamp->OnChanged(0);
    scene_->Commit(0);
    scene_->MutableSettings().drawLights = 1;
    scene_->MutableSettings().nodeAxes = 1;
    // Both overlays stand at -8, behind the quad at -5. The camera looks further along, to -20.
    const ox_VECTOR behind = {0.2f, 0.1f, -8}, beyond = {0.2f, 0.1f, -20};
    const struct {
        const char* what;
        std::function<ox_NODE*()> add;
        bool shows;
    } kOverlays[] = {
        {"a camera's pyramid",
         [&] {
             ox_CAMERA* camera = scene_->CreateCamera();
             camera->SetEye(&behind, 1);
             camera->SetTargetPoint(&beyond, 1);
             return static_cast<ox_NODE*>(camera);
         },
         false},
        {"a selected dummy's axes",
         [&] {
             ox_DUMMY* dummy = scene_->CreateDummy();
             const ox_MATRIX at = Translation(behind.x, behind.y, behind.z);
             dummy->SetMatrix(&at);
             scene_->SelectNode(dummy, 1, 0);
             return static_cast<ox_NODE*>(dummy);
         },
         true},
    };
    for (const auto& c : kOverlays) {
        SCOPED_TRACE(c.what);
        const std::vector<Rgb> without = FramePixels();
        ox_NODE* node = c.add();
        scene_->Commit(0);
        const std::vector<Rgb> with = FramePixels();
        // covered counts the quad's pixels in the frame without the overlay; onTheQuad counts
        // those that change once it is added. More than 100 covered pixels show that the quad is
        // really in the way.
        int onTheQuad = 0, covered = 0;
        for (size_t i = 0; i < with.size(); ++i) {
            const bool quad = without[i] != Background();
            covered += quad;
            onTheQuad += quad && with[i] != without[i];
        }
        ASSERT_GT(covered, 100);
        if (c.shows)
            EXPECT_GT(onTheQuad, 4);
        else
            EXPECT_EQ(onTheQuad, 0);
        // The node is deselected before it is destroyed, so the next case starts with no selection
        // and only the quad.
        scene_->SelectNode(nullptr, 0, 0);
        EXPECT_EQ(node->Destroy(), 1);
    }
}

// The driver's point, line and wire operations, each reached through the frame that asks for it,
// put their colour on the pixels of the quad's corner or edge and leave its middle alone.
TEST_F(ZBuffer, PointsLinesAndWiresLandOnTheirPixels) {
    const Rgb bg = Background();
    auto rgb = [](COLORREF c) { return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)}; };
    // Whether a pixel within one of (x, y) has the colour.
    auto near = [&](float x, float y, const Rgb& want) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = static_cast<int>(std::lround(x)) + dx, py = static_cast<int>(std::lround(y)) + dy;
                if (px >= 0 && py >= 0 && px < 40 && py < 30 && BackPixel(driver_, px, py) == want)
                    return true;
            }
        return false;
    };
    const COLORREF red = RGB(255, 0, 0), yellow = RGB(255, 255, 0);
    // Where the expected colour comes from besides the table's own columns.
    enum Source { kGiven, kFaces, kLit };
    // After the frame, the driver's marker operation runs alone on a cleared frame.
    enum Markers { kNoMarkers, kMarkerAtPoint, kMarkersAtVertices };
    // Each case sets the mesh's render mode, per-vertex colours, vertex crosses or a polyline. It
    // then states where to look (a corner or the middle of an edge) and which colour must be found
    // there.
    const struct {
        const char* what;
        int mode;
        bool colours, markers, line;
        COLORREF expected;  // 0: the view colour named by index
        int viewColour;
        bool atEdgeMiddle;  // else at the corner
        Source from = kGiven;
        bool crossing = false;  // the quad's top reaches behind the eye: the wire is clipped
        Markers marker = kNoMarkers;
    } kCases[] = {
        {"points in view colour 5", 4, false, false, false, 0, 5, false},
        {"points in their own colours", 4, true, false, false, red, -1, false},
        {"crosses in view colour 19", 8, false, true, false, 0, 19, false},
        {"wireframe in the wire colour", 6, false, false, false, RGB(0, 255, 0), -1, true},
        {"box edges in view colour 3", 1, false, false, false, 0, 3, true},
        {"a polyline in its colour", 6, false, false, true, RGB(255, 255, 255), -1, true},
        {"wireframe in its faces' colours, averaged where two meet", 7, false, false, false, 0, -1, true, kFaces},
        {"clipped wireframe in the wire colour", 6, false, false, false, RGB(0, 255, 0), -1, true, kGiven, true},
        {"clipped wireframe in its faces' colours", 7, false, false, false, 0, -1, true, kFaces, true},
        {"lit vertices in their lit colours", 5, false, false, false, 0, -1, false, kLit},
        {"a marker at a world point", 6, false, false, false, yellow, -1, false, kGiven, false, kMarkerAtPoint},
        {"markers at the mesh's vertices", 6, false, false, false, yellow, -1, false, kGiven, false,
         kMarkersAtVertices},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The blue quad has a green wire colour. The yellow material is used only where face 1 is
        // given it, so the two triangles differ.
        MATERIAL3D* second = Material({1, 1, 0});
        ox_MESH* mesh = Quad(-5, 1, Material({0, 0, 1}));
        mesh->renderMode = c.mode;
        mesh->wireColour = {0, 1, 0};
        if (c.crossing) {
            // The top corners lie behind the eye; the bottom and right edges stay partly in view.
            mesh->vertices[2].z = mesh->vertices[3].z = 5;
        }
        if (c.from == kFaces) {
            ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
            // Face materials are stored as integers, so the material pointer is cast to fit.
            mesh->faceMaterials[1] = reinterpret_cast<uintptr_t>(second);
        }
        if (c.colours) {
            ASSERT_EQ(mesh->SetColorCount(4, 0), 1);
            for (int i = 0; i < 4; ++i)
                mesh->colours[i] = {1, 0, 0};
        }
        if (c.line) {
            // Removing every face leaves the single polyline from vertex 1 (1, -1) to vertex 2 (1,
            // 1), the right edge, whose middle (1, 0) is the point checked.
            ASSERT_EQ(mesh->SetFaceCount(0, 3, 0), 1);  // the line alone, no wire over it
            ASSERT_EQ(mesh->SetPolylineCount(1, 2, 0), 1);
            mesh->polylines[0][0] = 1;
            mesh->polylines[0][1] = 2;
        }
        scene_->MutableSettings().vertexMarkers = c.markers ? 1 : 0;
        Frame(40, 30);
        // Only the cases with top corners behind the eye may set the crossing state.
        EXPECT_EQ((mesh->stateFlags & kOxMeshStateCrossing) != 0, c.crossing);
        if (c.marker != kNoMarkers) {
            driver_->Lock(1);
            driver_->ClearBackground(scene_->GetViewColor(0));
            const COLORREF colours[4] = {yellow, yellow, yellow, yellow};
            const float point[3] = {1, 1, -5};
            // With a null mesh the one world point is marked; with the mesh, its four vertices
            // are.
            if (c.marker == kMarkerAtPoint)
                EXPECT_EQ(driver_->DrawMarkers(nullptr, point, 1, colours), 1);
            else
                EXPECT_EQ(driver_->DrawMarkers(mesh, nullptr, 4, colours), 1);
            driver_->Lock(0);
        }
        // The bottom edge's middle for a crossing quad: its right edge leaves the view.
        const ox_VECTOR corner = {1, 1, -5}, edge = c.crossing ? ox_VECTOR{0, -1, -5} : ox_VECTOR{1, 0, -5};
        ox_VECTOR at;
        ASSERT_EQ(scene_->WorldToScreenPoint(c.atEdgeMiddle ? edge : corner, &at), 1);
        std::vector<Rgb> wanted;
        if (c.from == kFaces) {
            ASSERT_NE(mesh->triangleColours, nullptr);
            ASSERT_EQ(mesh->triangleCount, 2);
            // Each triangle holds six colour bytes. The test reads the second three when
            // ValidFlags has 0x4 set, and the first three otherwise.
            const int offset = (mesh->ValidFlags() & 0x4) ? 3 : 0;
            Rgb face[2];
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k < 3; ++k)
                    face[t][static_cast<size_t>(k)] = mesh->triangleColours[t * 6 + offset + k];
            ASSERT_NE(face[0], face[1]) << "the two faces must differ for the average to show";
            // The outer edge of the first triangle (right, or bottom when crossing) is that triangle's colour.
            const int outer = mesh->triangles[0].face == 0 ? 0 : 1;
            EXPECT_TRUE(near(at.x, at.y, face[outer])) << at.x << ", " << at.y;
            if (!c.crossing) {
                // The shared diagonal runs through the middle in the two faces' mean.
                Rgb mean;
                for (size_t k = 0; k < 3; ++k)
                    mean[k] = (face[0][k] + face[1][k]) >> 1;
                EXPECT_TRUE(near(20, 15, mean)) << "the diagonal's colour";
            }
        } else if (c.from == kLit) {
            ASSERT_NE(mesh->litColours, nullptr);
            const auto* lit = static_cast<const ox_LITCOLOUR*>(mesh->litColours);
            // One vertex can become several render vertices, so the colour of every render vertex
            // made from vertex 2 is collected. Each is read from the second set when ValidFlags
            // has 0x100, and finding any one of them passes.
            const bool secondSet = (mesh->ValidFlags() & 0x100) != 0;
            for (int r = 0; r < mesh->renderVertexCount; ++r)
                if (mesh->renderVertices[r].vertex == 2) {
                    const uint8_t* b = secondSet ? lit[r].second : lit[r].first;
                    wanted.push_back({b[0], b[1], b[2]});
                }
            ASSERT_FALSE(wanted.empty());
            EXPECT_NE(wanted[0], bg);
        } else {
            wanted.push_back(c.viewColour >= 0 ? rgb(scene_->GetViewColor(c.viewColour)) : rgb(c.expected));
        }
        if (!wanted.empty()) {
            EXPECT_TRUE(std::any_of(wanted.begin(), wanted.end(), [&](const Rgb& w) { return near(at.x, at.y, w); }))
                << at.x << ", " << at.y;
        }
        if (c.markers || c.marker != kNoMarkers) {
            // A cross reaches past its centre, so the marker colour must also appear two pixels to
            // the right.
            EXPECT_TRUE(near(at.x + 2, at.y, wanted[0])) << "the cross reaches beside the point";
        } else if (c.mode != 8 && c.from != kFaces && !c.crossing) {
            EXPECT_EQ(BackPixel(driver_, 20, 15), bg) << "the middle stays empty";
        }
        scene_->DeleteMesh(mesh);
    }
    scene_->MutableSettings().vertexMarkers = 0;
}

TEST_F(ZBuffer, OutlineMaterialDrawsOnlyFlaggedEdges) {
    const Rgb bg = Background();
    MATERIAL3D* m = Material({1, 1, 0});
    // With this flag the quad's faces are not filled, yet more than 20 pixels of outline are
    // drawn.
    m->materialFlags |= kOxMatDriverFaceSetup;
    Quad(-5, 1, m);
    Frame(40, 30);
    EXPECT_EQ(BackPixel(driver_, 20, 15), bg) << "nothing filled";
    int outline = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            outline += BackPixel(driver_, x, y) != bg;
    EXPECT_GT(outline, 20);
    // The diagonal between the two triangles is not an outline edge: the pixels around the
    // centre stay clear.
    for (int d = -3; d <= 3; ++d)
        EXPECT_EQ(BackPixel(driver_, 20 + d, 15 + d), bg) << d;
}

TEST_F(ZBuffer, TexturesNeedTheRecordFlagAndCoordinates) {
    MATERIAL3D* m = Material({1, 1, 1});
    // The bytes are in B, G, R order, so this is blue. The texture is given through property
    // 0x4000 + 11.
    const uint8_t blue[3] = {255, 0, 0};
    PicturePtr texture(OxNewPictureSized(2, 2, false));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            std::memcpy(texture->GetRow(y) + 3 * x, blue, 3);
    m->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(texture.get()));
    m->OnChanged(0);
    ox_MESH* mesh = Quad(-5, 1, m);
    ASSERT_EQ(mesh->SetTexVertexCount(4, 0), 1);
    ASSERT_EQ(mesh->CreateTexFaces(1, 0), 1);
    for (int k = 0; k < 4; ++k)
        mesh->texCoords[2 * k] = mesh->texCoords[2 * k + 1] = 0.5f;
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->texFaces[f][k] = mesh->faces[f][k];
    for (int textures : {1, 0}) {
        SCOPED_TRACE(textures);
        scene_->MutableSettings().textures = static_cast<uint8_t>(textures);
        Frame(40, 30);
        const Rgb c = BackPixel(driver_, 20, 15);
        // With textures on, the centre is blue, with no red. With them off, the plain white
        // material fills in a grey whose red equals its blue.
        if (textures) {
            EXPECT_EQ(c[0], 0);
            EXPECT_GT(c[2], 100);
        } else {
            EXPECT_GT(c[0], 0) << "the plain fill in the material's grey";
            EXPECT_EQ(c[0], c[2]);
        }
    }
}

// DrawMesh paints, pixel for pixel and depth for depth, what it painted when these checksums were
// taken: 600 random triangles (specks to frame-sized ones, some off the frame or beyond the int32
// range, some turned away) in runs of per-face materials (plain, textured, channel 7, two-sided,
// outline, translucent textured), with face colours and colour faces, drawn flat and Gouraud, with
// and without blending, back faces and texture correction.
TEST_F(ZBuffer, DrawMeshPaintsTheStoredPixels) {
    // The fixed seed makes mt19937 give the same sequence on every run, so the triangles, and with
    // them the stored hashes, repeat.
    std::mt19937 rng(99);
    // Divides by 2^32, so the result lies in [0, 1).
    auto unit = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };  // [0, 1)
    // Fills w * bits / 8 random bytes per row: 6 x 24 / 8 = 18 bytes for the RGB texture.
    auto picture = [&rng](int bits, int w, int h) {
        PicturePtr p(OxNewPicture());
        EXPECT_EQ(p->Create(bits, w, h), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * bits / 8; ++x)
                p->GetRow(y)[x] = static_cast<uint8_t>(rng());
        return p;
    };
    PicturePtr rgb = picture(24, 6, 5), rgba = picture(32, 3, 4), seventh = picture(24, 4, 4);
    MATERIAL3D* plain = Material({0.9f, 0.3f, 0.1f});
    MATERIAL3D* textured = Material({1, 1, 1});
    textured->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(rgb.get()));
    MATERIAL3D* channel7 = Material({0.2f, 0.8f, 0.4f});
    // The same texture property as above, with 7 * 256 added for channel 7.
    channel7->SetProperty(0x4000 + 7 * 256 + 11, reinterpret_cast<intptr_t>(seventh.get()));
    MATERIAL3D* twoSided = Material({0.3f, 0.3f, 1});
    twoSided->materialFlags |= kOxMatTwoSided;
    MATERIAL3D* outline = Material({1, 1, 0});
    outline->materialFlags |= kOxMatDriverFaceSetup;
    MATERIAL3D* translucent = Material({1, 1, 1});
    translucent->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(rgba.get()));
    translucent->opacity = 0.4f;
    for (MATERIAL3D* m : {textured, channel7, translucent})
        m->OnChanged(0);
    // Seven entries, picked by rng() % 7. The null entry gives faces with no face material.
    MATERIAL3D* const kMaterials[] = {plain, textured, channel7, twoSided, outline, translucent, nullptr};

    constexpr int kW = 96, kH = 64, kFaces = 600;
    ox_MESH* mesh = scene_->CreateMesh();
    ASSERT_EQ(mesh->SetVertexCount(3 * kFaces, 0), 1);
    ASSERT_EQ(mesh->SetFaceCount(kFaces, 3, 0), 1);
    ASSERT_EQ(mesh->SetTexVertexCount(3 * kFaces, 0), 1);
    ASSERT_EQ(mesh->CreateTexFaces(1, 0), 1);
    ASSERT_EQ(mesh->SetColorCount(5, 0), 1);
    ASSERT_EQ(mesh->CreateColorFaces(1, 0), 1);
    ASSERT_EQ(mesh->CreateFaceColors(), 1);
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    for (int c = 0; c < 5; ++c)
        mesh->colours[c] = {static_cast<float>(unit()), static_cast<float>(unit()), static_cast<float>(unit() * 1.5)};
    std::vector<std::array<int32_t, 3>> screen(3 * kFaces);
    MATERIAL3D* run = plain;
    for (int f = 0; f < kFaces; ++f) {
        // About one face in five starts a new run with a freshly picked material.
        if (rng() % 5 == 0)
            run = kMaterials[rng() % 7];
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(run);
        mesh->faceColours[f] = {static_cast<float>(0.5 + unit()), static_cast<float>(unit()), 1};
        const int kind = static_cast<int>(rng() % 8);
        const double cx = unit() * kW, cy = unit() * kH;
        // Kinds 0 to 3 give specks with a radius of 0.3 to 3.3 pixels, kinds 4 and 5 up to 30,
        // kind 6 up to 200. Kind 7 uses 3e7, which times 256 is about 7.7e9 in fixed point, past
        // the int32 range.
        const double radius = kind < 4 ? 0.3 + unit() * 3 : kind < 6 ? unit() * 30 : kind == 6 ? unit() * 200 : 3e7;
        const double z = unit() * 1e6;
        for (int k = 0; k < 3; ++k) {
            const int i = 3 * f + k;
            // The three corners sit about a third of a turn apart, with some jitter. One corner
            // angle in six is negated, which can reverse a face's winding and turn it away.
            const double a = 6.283185307179586 * (k + unit() * 0.8) / 3 * (rng() % 6 == 0 ? -1 : 1);
            screen[i] = {static_cast<int32_t>((cx + radius * std::cos(a)) * 256),
                         static_cast<int32_t>((cy + radius * std::sin(a)) * 256),
                         static_cast<int32_t>(z + unit() * 1e5)};
            // World positions are the screen points divided by 25600, at z -5. The screen
            // positions DrawMesh sees are put into mesh->projected below.
            mesh->vertices[i] = {static_cast<float>(screen[i][0] / 25600.0), static_cast<float>(screen[i][1] / 25600.0), -5};
            mesh->faces[f][k] = i;
            mesh->texFaces[f][k] = i;
            // The values run from -1 to 4, covering the five colours plus -1 for none.
            mesh->colourFaces[f][k] = static_cast<int32_t>(rng() % 6) - 1;  // -1: no colour
            mesh->texCoords[2 * i] = static_cast<float>(unit() * 4 - 2);
            mesh->texCoords[2 * i + 1] = static_cast<float>(unit() * 4 - 2);
        }
    }
    mesh->material = plain;
    mesh->Update(kOxMeshTriangles | kOxMeshRenderVertices | kOxMeshRenderNormals | 0x80 | 0x2);
    ASSERT_EQ(mesh->triangleCount, kFaces);
    ASSERT_NE(mesh->litColours, nullptr);
    // mesh->projected is freed with std::free, so its replacement comes from calloc as well.
    auto* projected = static_cast<ox_SCREENPOINT*>(std::calloc(3 * kFaces, sizeof(ox_SCREENPOINT)));
    for (int i = 0; i < 3 * kFaces; ++i)
        for (int k = 0; k < 3; ++k)
            projected[i].v.n[k] = screen[i][k];
    std::free(mesh->projected);
    mesh->projected = projected;

    const struct {
        const char* what;
        bool smooth, correction;
        uint32_t flags;
        float opacity;
        uint64_t hash;
    } kPasses[] = {
        {"Gouraud", true, false, kOxDrawTextures, 1, 0x58b054fbab84a926},
        {"flat", false, false, kOxDrawTextures, 1, 0xdaead6af829c4196},
        {"Gouraud, blended by material", true, false, kOxDrawTextures | kOxDrawBlend | kOxDrawMaterialOpacity, 0.7f, 0x81102ea7fc8fcd0b},
        {"flat, corrected, both sides", false, true, kOxDrawTextures | kOxDrawBackFaces, 1, 0x4a6dc8e7ef042769},
        {"Gouraud, corrected, blended", true, true, kOxDrawTextures | kOxDrawBlend, 0.5f, 0x7d8c6cc6c54e2bf4},
        {"no textures", true, false, 0, 1, 0xc4865dc6c41bde16},
    };
    ASSERT_EQ(driver_->Resize(kW, kH), 1);
    for (const auto& c : kPasses) {
        SCOPED_TRACE(c.what);
        scene_->MutableSettings().vertexNormals = c.smooth ? 1 : 0;
        scene_->MutableSettings().perspectiveCorrection = c.correction ? 1 : 0;
        // The record is packed: a plug-in may hand it in at any address.
        const ox_DRAWPARAMS record = {8, 0, kFaces, c.opacity, c.flags};
        alignas(8) unsigned char bytes[sizeof record + 1];
        std::memcpy(bytes + 1, &record, sizeof record);
        driver_->Lock(1);
        driver_->ClearBackground(RGB(10, 20, 30));
        driver_->DrawMesh(mesh, reinterpret_cast<const ox_DRAWPARAMS*>(bytes + 1));
        driver_->Lock(0);
        const ox_RASTERSTATE& s = driver_->SavedState();
        // 64-bit FNV-1a with its standard offset basis and prime. It covers colourStride x kH
        // colour bytes, including any row padding (96 x 3 = 288 needs none), and kW x kH depth
        // values.
        uint64_t h = 14695981039346656037ull;  // FNV-1a over colour and depth bytes
        auto add = [&h](const void* data, size_t n) {
            for (size_t i = 0; i < n; ++i)
                h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
        };
        add(s.colourBits, static_cast<size_t>(s.colourStride) * kH);
        add(s.depthBits, sizeof(int32_t) * kW * kH);
        EXPECT_EQ(h, c.hash) << std::hex << "0x" << h;
        int drawn = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                drawn += BackPixel(driver_, x, y) != Rgb{10, 20, 30};
        // More than half of the 6144 pixels must change, so a matching hash cannot come from a
        // nearly empty frame.
        EXPECT_GT(drawn, kW * kH / 2);
    }
}

TEST_F(ZBuffer, TriangleAcrossTheNearPlaneIsCut) {
    const Rgb bg = Background();
    // A floor from behind the camera to far ahead: it crosses the near plane.
    MATERIAL3D* m = Material({0, 1, 0});
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(3, 0);
    // The two near corners are at z 5, behind the camera; the far one is at -40. All three lie at
    // y -1, below the eye, so the ground shows in the lower half.
    mesh->vertices[0] = {-20, -1, 5};
    mesh->vertices[1] = {20, -1, 5};
    mesh->vertices[2] = {0, -1, -40};
    mesh->SetFaceCount(1, 3, 0);
    const int order[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k)
        mesh->faces[0][k] = order[k];
    mesh->material = m;
    Quad(-30, 0.5f, Material({1, 0, 0}));  // keeps the depth range ahead of the camera
    Frame(40, 30);
    int drawn = 0;
    // Rows 16 to 29 are the lower half of the 30-row frame; more than 100 drawn pixels show that
    // the part in front of the near plane was kept.
    for (int y = 16; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            drawn += BackPixel(driver_, x, y) != bg;
    EXPECT_GT(drawn, 100);
}

}  // namespace

namespace {

// ---- Whole frames ------------------------------------------------------------------------------

// A checker texture of two colours, 8 x 8 texels.
PicturePtr Checker() {
    PicturePtr p(OxNewPictureSized(8, 8, false));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* px = p->GetRow(y) + 3 * x;
            // Squares of 2 x 2 texels alternate between light and dark; the bytes are B, G, R.
            const bool dark = ((x / 2) + (y / 2)) % 2;
            px[0] = dark ? 40 : 230, px[1] = dark ? 60 : 200, px[2] = dark ? 160 : 240;
        }
    return p;
}

class Frames : public ZBuffer {
protected:
    void SetUp() override {
        ZBuffer::SetUp();
        // The camera looks at the origin from (3, 2.5, 4), so three faces of the cube show. The
        // light at (4, 6, 5) lights them unevenly.
        const ox_VECTOR eye = {3, 2.5f, 4}, target = {0, 0, 0};
        camera_->SetEye(&eye, 1);
        camera_->SetTargetPoint(&target, 1);
        ox_LIGHT* light = scene_->CreateLight();
        light->position = {4, 6, 5};
        light->OnChanged(0);
    }
    // The cube of side 2 around the origin, each face mapped with the whole texture.
    ox_MESH* Cube(MATERIAL3D* m) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(8, 0);
        // Bits 0, 1 and 2 of the index choose x, y and z: i = 5 (binary 101) gives (1, -1, 1).
        for (int i = 0; i < 8; ++i)
            mesh->vertices[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
        mesh->SetFaceCount(12, 3, 0);
        mesh->SetTexVertexCount(4, 0);
        mesh->CreateTexFaces(1, 0);
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k)
            mesh->texCoords[2 * k] = uv[k][0], mesh->texCoords[2 * k + 1] = uv[k][1];
        // Each quad splits into corners 0, 1, 2 and 2, 3, 0. The same corner numbers index the
        // four texture corners, so every face maps the whole texture.
        const int halves[2][3] = {{0, 1, 2}, {2, 3, 0}};
        for (int q = 0; q < 6; ++q)
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < 3; ++k) {
                    mesh->faces[2 * q + h][k] = quads[q][halves[h][k]];
                    mesh->texFaces[2 * q + h][k] = halves[h][k];
                }
        mesh->material = m;
        return mesh;
    }
    ox_MESH* Sphere(MATERIAL3D* m, int slices, int stacks) {
        ox_MESH* mesh = scene_->CreateMesh();
        // Each of stacks + 1 rings has slices vertices, so both poles are repeated slices times on
        // a sphere of radius 1.5.
        const int count = (stacks + 1) * slices;
        mesh->SetVertexCount(count, 0);
        for (int i = 0; i <= stacks; ++i)
            for (int j = 0; j < slices; ++j) {
                const double a = 3.141592653589793 * i / stacks, b = 2 * 3.141592653589793 * j / slices;
                mesh->vertices[i * slices + j] = {static_cast<float>(1.5 * std::sin(a) * std::cos(b)),
                                                  static_cast<float>(1.5 * std::cos(a)),
                                                  static_cast<float>(-1.5 * std::sin(a) * std::sin(b))};
            }
        std::vector<std::array<int, 3>> tris;
        for (int i = 0; i < stacks; ++i)
            for (int j = 0; j < slices; ++j) {
                const int a = i * slices + j, b = i * slices + (j + 1) % slices, c = a + slices, d = b + slices;
                // On the top ring a and b are copies of the pole, so (a, c, b) would have no area
                // and is skipped. On the bottom stack c and d are, so (b, c, d) is skipped. 16
                // slices and 12 stacks give 16 x 22 = 352 triangles.
                if (i > 0)
                    tris.push_back({a, c, b});
                if (i < stacks - 1)
                    tris.push_back({b, c, d});
            }
        mesh->SetFaceCount(static_cast<int>(tris.size()), 3, 0);
        for (size_t f = 0; f < tris.size(); ++f)
            for (int k = 0; k < 3; ++k)
                mesh->faces[f][k] = tris[f][k];
        mesh->material = m;
        return mesh;
    }
    // Compares the back buffer with a stored BMP (or writes it when CORVANE_WRITE_GOLDEN is set).
    void Compare(const std::string& name) {
        const ox_RASTERSTATE& s = driver_->SavedState();
        BITMAPINFOHEADER h = {};
        h.biSize = sizeof h;
        h.biWidth = s.width;
        h.biHeight = s.height;
        h.biPlanes = 1;
        h.biBitCount = 24;
        const std::string stored = std::string(CORVANE_TEST_DATA) + "/" + name;
        // With CORVANE_WRITE_GOLDEN set, the frame is saved as the stored BMP instead of compared.
        if (std::getenv("CORVANE_WRITE_GOLDEN")) {
            PicturePtr frame(OxPictureOver(&h, s.colourBits));
            ASSERT_EQ(frame->SaveFileA(stored.c_str(), &kOxBmpType, -1), 1);
            return;
        }
        // The engine reads pictures only through plug-ins: the stored BMP is read here, a
        // 54-byte header and bottom-up rows.
        std::FILE* file = std::fopen(stored.c_str(), "rb");
        ASSERT_NE(file, nullptr) << stored;
        std::vector<uint8_t> bytes;
        for (int c; (c = std::fgetc(file)) != EOF;)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
        // Reads a little-endian 32-bit field. The BMP header has the pixel offset at byte 10, the
        // width at 18 and the height at 22.
        auto u32 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24; };
        ASSERT_GE(bytes.size(), 54u);
        ASSERT_EQ(static_cast<int>(u32(18)), s.width);
        ASSERT_EQ(static_cast<int>(u32(22)), s.height);
        const size_t offset = u32(10), stride = static_cast<size_t>(OxDibRowBytes(s.width, 24));
        ASSERT_GE(bytes.size(), offset + stride * s.height);
        int worst = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                // Stored rows run bottom-up with bytes in B, G, R order, so r[2 - k] is the same
                // channel as b[k]. A difference of 1 per channel is allowed.
                const uint8_t* r = &bytes[offset + (s.height - 1 - y) * stride + 3 * x];
                const Rgb b = BackPixel(driver_, x, y);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(r[2 - k] - b[k]));
            }
        EXPECT_LE(worst, 1) << name;
        // An outside reader opens the stored picture as 200 x 150 RGB.
        const std::string command = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + stored +
                                    "'); print(im.size[0], im.size[1], im.mode)\" 2>/dev/null";
        // Python's PIL must read the stored picture as 200 x 150 RGB, so the file is a valid BMP
        // for other readers too.
        EXPECT_EQ(CommandOutput(command), "200 150 RGB");
    }
};

TEST_F(Frames, LitTexturedCube) {
    MATERIAL3D* m = Material({1, 1, 1});
    PicturePtr texture = Checker();
    m->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(texture.get()));
    m->OnChanged(0);
    Cube(m);
    ASSERT_EQ(Frame(200, 150), 1);
    Compare("frame_lit_textured_cube.bmp");
}

TEST_F(Frames, GouraudSphere) {
    Sphere(Material({0.9f, 0.5f, 0.2f}), 16, 12);
    ASSERT_EQ(Frame(200, 150), 1);
    Compare("frame_gouraud_sphere.bmp");
}

// Frames of two scenes drawn from two threads: each frame's Lock(1) ... Lock(0) holds the lock,
// so the log never shows the other thread inside it.
struct FrameLog {
    // Both threads add entries, so each Add takes the mutex.
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, int>> entries;  // (thread, 1 begin / 0 end / 2 draw)
    void Add(int what) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.emplace_back(std::this_thread::get_id(), what);
    }
};

class LoggingDriver final : public TZBufferDriver {
public:
    explicit LoggingDriver(FrameLog* log) : log_(log) {}
    // The begin entry is logged only after the base lock is held, and the end entry before it is
    // released. Every logged entry therefore falls inside the lock, and the log order shows
    // whether frames overlapped.
    int Lock(int begin) override {
        if (begin) {
            const int r = TZBufferDriver::Lock(1);
            log_->Add(1);
            return r;
        }
        log_->Add(0);
        return TZBufferDriver::Lock(0);
    }
    // Logged from inside the frame, so a draw can be matched to the thread holding the lock.
    int DrawMesh(ox_MESH* mesh, const ox_DRAWPARAMS* params) override {
        log_->Add(2);
        return TZBufferDriver::DrawMesh(mesh, params);
    }

private:
    FrameLog* log_;
};

TEST_F(Frames, FramesOfTwoThreadsDoNotInterleave) {
    FrameLog log;
    ox_SCENE* scenes[2];
    for (ox_SCENE*& scene : scenes) {
        scene = ox_SCENE::Create();
        scene->MakePrivateSettings();
        scene->CreateCamera()->MakeActive();
        ox_MESH* mesh = scene->CreateMesh();
        mesh->SetVertexCount(3, 0);
        mesh->vertices[0] = {-1, -1, -5}, mesh->vertices[1] = {1, -1, -5}, mesh->vertices[2] = {0, 1, -5};
        mesh->SetFaceCount(1, 3, 0);
        for (int k = 0; k < 3; ++k)
            mesh->faces[0][k] = k;
        // Each scene gets its own driver, and both drivers write to the one log.
        auto* driver = new LoggingDriver(&log);
        driver->Attach(nullptr, scene);
        scene->SetDriver(driver);
        scene->SetViewportSize(64, 48, 1);
    }
    // Each thread draws 20 frames, so the log must hold 40 begin entries.
    auto run = [&](ox_SCENE* scene) {
        for (int i = 0; i < 20; ++i) {
            scene->Invalidate(2);
            scene->RenderFrame(nullptr, nullptr, 0);
        }
    };
    std::thread other(run, scenes[1]);
    run(scenes[0]);
    other.join();
    int frames = 0;
    std::thread::id inside;
    bool open = false;
    // Walks the log. A begin while a frame is open means two frames overlapped. Every draw and end
    // entry must come from the thread that opened the frame.
    for (const auto& [thread, what] : log.entries) {
        if (what == 1) {
            ASSERT_FALSE(open) << "a frame began inside another";
            open = true;
            inside = thread;
            ++frames;
        } else {
            ASSERT_TRUE(open);
            ASSERT_EQ(thread, inside) << "another thread drew inside a frame";
            if (what == 0)
                open = false;
        }
    }
    EXPECT_EQ(frames, 40);
    // Releasing each scene also releases its driver.
    for (ox_SCENE* scene : scenes)
        scene->Release();
}

}  // namespace
