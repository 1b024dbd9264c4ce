// Rendering a view into an image: the request's defaults, the driver path with its 2 x 2 reduction
// and headers, a temporary built-in driver in place of another, the ray tracer's renderers, the
// scene's RenderToImage and saving as a picture file, and the requests that are refused.
#include "ox_render_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "null_driver.h"
#include "ox_camera.h"
#include "ox_engine.h"
#include "ox_light.h"
#include "ox_lng.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_zbuffer.h"
#include "lit_square_scene.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace {

// Reads a little-endian 32-bit value starting at byte `at`. The top byte is widened to uint32_t
// before its shift by 24, so the shift is never done on a signed int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// A stream that takes only so many bytes, as a full disk would.
class ShortStream final : public ox_STREAM {
public:
    explicit ShortStream(size_t room) : room_(room) {}
    // Takes min(n, room_) bytes and counts them off room_. With room 100, a 120-byte write returns
    // 100 and every later write returns 0, which the render path must treat as a failure.
    size_t Write(const void*, size_t n) override {
        const size_t taken = n < room_ ? n : room_;
        room_ -= taken;
        return taken;
    }

private:
    size_t room_;
};

// Another driver that wants its images drawn by the built-in one.
class ImageModeDriver final : public TestNullDriver {
public:
    // Setting header.imageMode and giving a name other than the z-buffer's is what this test
    // relies on to have the render path put a built-in driver in for the length of one image.
    ImageModeDriver() { header.imageMode = 1; }
    const char* GetName() override { return "viewport_OPENGL"; }
};

// Counts frames drawn through the scene's frame callback. Tests compare it before and after a
// render to tell a fresh frame from one that was reused.
int g_frames = 0;
void CountFrame(ox_SCENE*, int) { ++g_frames; }

class RenderImage : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the registry at a file in the scratch directory and forgets the cached registry,
        // so settings written by one test never reach the next.
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\RenderImageTest");
        OxSetMainThread();
        LngSetGlobalTable(TLngTable::Load(nullptr, GetModuleHandleA(nullptr)));
        OxInstallRenderToImageHooks();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);
        scene_->MutableSettings().ground = 0;
        scene_->CreateCamera()->MakeActive();
        scene_->SetViewColor(0, RGB(0, 0, 255));
        // The viewport is 32 x 24. That is the size InitFromSettings(scene_) reports, and tests
        // check that each render hands it back.
        scene_->SetViewportSize(32, 24, 1);
        scene_->SetFrameCallback(CountFrame);
        SettingsWriteInt("Render\\VistaraRay", "AA", 0);
        AddLitRedSquare(scene_, true);
        driver_ = new TZBufferDriver;
        driver_->Attach(nullptr, scene_);
        scene_->SetDriver(driver_);
        // Reset last, so any frame drawn while setting up is not counted.
        g_frames = 0;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the scene, then the hook installed there, then the language
        // table and the registry.
        scene_->Release();
        OxSetRenderToImageHook(nullptr);
        LngSetGlobalTable(nullptr);
        win32test::ForgetRegistry();
    }

    static ox_RENDERREQUEST Request(int w, int h, uint32_t flags, int renderer = 0) {
        // Value-initialised, so every field not set here (quality, resultHandle, resultSize)
        // starts at zero.
        ox_RENDERREQUEST r{};
        r.size = sizeof r;
        r.width = w;
        r.height = h;
        r.flags = flags;
        r.renderer = renderer;
        return r;
    }
    // The image the request gives, or empty when refused.
    std::vector<uint8_t> Render(const ox_RENDERREQUEST& request) {
        ox_MEMORY_STREAM memory;
        // On refusal the memory stream's contents are thrown away, so a partly written image also
        // shows up as empty.
        if (!OxRenderSceneToStream(scene_, &memory, &request))
            return {};
        return std::vector<uint8_t>(memory.Data(), memory.Data() + memory.GetSize());
    }
    // What Pillow says of a BMP file: its size, mode and the colours at the centre and a corner,
    // named by their strongest channel ("red", "blue", "white", "black", or the triple).
    std::string Pillow(const std::vector<uint8_t>& bmp) {
        // The same file is overwritten on each call. FileHeaderAndOutsideReaders relies on this
        // when it hands that same path to bmptopnm.
        const std::string path = dir_.File("image.bmp");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                    static_cast<std::streamsize>(bmp.size()));
        return PillowFile(path);
    }
    static std::string PillowFile(const std::string& path) {
        // A channel counts as on above 200 and off below 40. (250, 10, 5) prints "red", while
        // (128, 0, 0) matches no name and prints as the triple. The output reads "width height
        // mode centre corner".
        const char* script =
            "import sys\n"
            "from PIL import Image\n"
            "def name(p):\n"
            "    r, g, b = p[:3]\n"
            "    for n, c in (('red', (1, 0, 0)), ('blue', (0, 0, 1)), ('white', (1, 1, 1)), ('black', (0, 0, 0))):\n"
            "        if all((v > 200) if k else (v < 40) for v, k in zip((r, g, b), c)): return n\n"
            "    return str((r, g, b))\n"
            "im = Image.open(sys.argv[1]); w, h = im.size\n"
            "print(w, h, im.mode, name(im.getpixel((w // 2, h // 2))), name(im.getpixel((0, 0))))\n";
        const std::string script_path = path + ".py";
        std::ofstream(script_path) << script;
        // Errors are discarded, so a missing python3 or PIL gives output that fails the comparison
        // instead of stopping the run.
        return CommandOutput("/usr/bin/python3 " + script_path + " " + path + " 2>/dev/null");
    }

    ScratchDir dir_;
    ox_SCENE* scene_ = nullptr;
    TZBufferDriver* driver_ = nullptr;
};

TEST_F(RenderImage, RequestDefaultsFromTheSettings) {
    ox_RENDERREQUEST r;
    // Without a scene the request falls back to 400 x 400, no flags, renderer 0 and quality 0.6.
    // With the scene, the size comes from its viewport.
    r.InitFromSettings(nullptr);
    EXPECT_EQ(r.size, static_cast<int>(sizeof r));
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.renderer, 0);
    EXPECT_FLOAT_EQ(r.quality, 0.6f);
    r.InitFromSettings(scene_);
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 24);

    const struct {
        int percent;
        float quality;
    } kQualities[] = {{0, 0.6f}, {150, 0.6f}, {80, 0.8f}, {1, 0.01f}, {100, 1.0f}, {-5, 0.6f}};
    for (const auto& c : kQualities) {
        SCOPED_TRACE(c.percent);
        SettingsWriteInt("2D", "JPG_quality", c.percent);
        r.InitFromSettings(scene_);
        EXPECT_FLOAT_EQ(r.quality, c.quality);
    }
    SettingsWriteInt("2D", "Width", 64);
    SettingsWriteInt("2D", "Height", 48);
    SettingsWriteInt("2D", "Render", 2);
    // Any nonzero "antiallias" value, here 5, turns into the single flag kOxRenderAntiAlias.
    SettingsWriteInt("2D", "antiallias", 5);
    r.InitFromSettings(scene_);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 48);
    EXPECT_EQ(r.renderer, 2);
    EXPECT_EQ(r.flags, kOxRenderAntiAlias);
}

TEST_F(RenderImage, AntiAliasingDrawsTwiceTheSizeAndAveragesEachBlock) {
    const auto image = Render(Request(64, 48, kOxRenderAntiAlias));
    ASSERT_EQ(g_frames, 1);
    EXPECT_EQ(driver_->Width(), 128);
    EXPECT_EQ(driver_->Height(), 96);
    EXPECT_EQ(scene_->ViewportWidth(), 32) << "the view gets its own size back";
    EXPECT_EQ(scene_->ViewportHeight(), 24);
    // A 40-byte info header with no file header, then 48 rows of 64 * 3 = 192 bytes. Since 192 is
    // a multiple of 4, the rows need no padding.
    ASSERT_EQ(image.size(), 40u + 64 * 3 * 48);
    EXPECT_EQ(U32(image, 0), 40u);
    EXPECT_EQ(U32(image, 4), 64u);
    EXPECT_EQ(U32(image, 8), 48u);
    // Offset 14 of the info header is the bit count (24). Offset 20 is the image size in bytes.
    EXPECT_EQ(image[14], 24);
    EXPECT_EQ(U32(image, 20), 64u * 3 * 48);
    EXPECT_EQ(U32(image, 24), 300u);
    // Every output byte is the truncated mean of its 2 x 2 block in the frame still in the driver.
    const ox_RASTERSTATE& s = driver_->SavedState();
    int edges = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) {
                // `a` is channel c of the top-left pixel of the block: row 2y, column 2x, at 3
                // bytes per pixel, hence 6 * x. a[3] is the pixel to its right and `b` is the row
                // below. Channels 200, 201, 202 and 203 sum to 806, and 806 >> 2 = 201.
                const uint8_t* a = s.colourBits + 2 * y * s.colourStride + 6 * x + c;
                const uint8_t* b = a + s.colourStride;
                const int sum = a[0] + a[3] + b[0] + b[3];
                ASSERT_EQ(image[40 + y * 64 * 3 + 3 * x + c], sum >> 2) << x << "," << y << "," << c;
                // Counts blocks that are not uniform. Without them, averaging would look the same
                // as copying.
                edges += (a[0] != a[3] || a[0] != b[0]) ? 1 : 0;
            }
    EXPECT_GT(edges, 0) << "the frame must hold edges for the test to show anything";
}

TEST_F(RenderImage, FileHeaderAndOutsideReaders) {
    const auto image = Render(Request(30, 20, kOxRenderFileHeader));
    // 30 pixels * 3 = 90 bytes, rounded up to the next multiple of 4, gives 92. The image starts
    // at 14 + 40 = 54.
    const uint32_t rows = 92 * 20;  // 90 bytes padded to 92
    ASSERT_EQ(image.size(), 54u + rows);
    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(image[1], 'M');
    EXPECT_EQ(U32(image, 2), 54u + rows);
    EXPECT_EQ(U32(image, 10), 54u);
    // The image-size field sits 20 bytes into the info header, which itself starts after the
    // 14-byte file header.
    EXPECT_EQ(U32(image, 14 + 20), rows);
    const std::string path = dir_.File("image.bmp");
    EXPECT_EQ(Pillow(image), "30 20 RGB red blue");
    // P6 is the magic of a binary PPM, so bmptopnm accepted the file.
    EXPECT_EQ(CommandOutput("/usr/bin/bmptopnm " + path + " 2>/dev/null | head -c 2"), "P6");
}

TEST_F(RenderImage, TheFrameOnScreenServesAtTheViewportSize) {
    // Draws the on-screen frame at the viewport's 32 x 24. 96 = 32 * 3 needs no padding.
    scene_->RenderFrame(nullptr, nullptr, 0);
    ASSERT_EQ(g_frames, 1);
    EXPECT_EQ(Render(Request(32, 24, 0)).size(), 40u + 96 * 24);
    EXPECT_EQ(g_frames, 1) << "no frame at the viewport's size";
    EXPECT_EQ(Render(Request(32, 24, kOxRenderAntiAlias)).size(), 40u + 96 * 24);
    EXPECT_EQ(g_frames, 2) << "anti-aliasing always draws";
    // 16 * 3 = 48 bytes a row. This leaves a 16-wide frame in the driver, so the next 32 x 24
    // request cannot reuse it.
    EXPECT_EQ(Render(Request(16, 12, 0)).size(), 40u + 48 * 12);
    EXPECT_EQ(g_frames, 3);
    EXPECT_EQ(driver_->Width(), 16) << "the last image's frame is still in the driver";
    EXPECT_EQ(Render(Request(32, 24, 0)).size(), 40u + 96 * 24);
    EXPECT_EQ(g_frames, 4) << "a back buffer of another size is drawn again";
}

TEST_F(RenderImage, RefusedRequests) {
    const struct {
        const char* what;
        ox_RENDERREQUEST request;
    } kRefused[] = {
        {"width 0", Request(0, 10, 0)},
        {"negative height", Request(10, -4, 0)},
        {"wider than the limit", Request(kOxMaxRenderSide + 1, 10, 0)},
        {"taller than the limit once doubled", Request(10, kOxMaxRenderSide / 2 + 1, kOxRenderAntiAlias)},
        {"ray tracer past the limit", Request(kOxMaxRenderSide + 1, 10, kOxRenderNoProgress, 1)},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Render(c.request).empty());
    }
    // No refused request drew a frame, so every check comes before any drawing.
    EXPECT_EQ(g_frames, 0);

    // A 16 x 12 image needs 40 + 48 * 12 = 616 bytes. A room of 100 makes the write come up short,
    // yet the viewport size must still be restored.
    ShortStream full(100);
    const auto request = Request(16, 12, 0);
    EXPECT_EQ(OxRenderSceneToStream(scene_, &full, &request), 0) << "a stream that fails to write";
    EXPECT_EQ(scene_->ViewportWidth(), 32);

    scene_->SetDriver(nullptr);
    EXPECT_TRUE(Render(request).empty()) << "renderer 0 needs a driver";
    // Put back so later steps and TearDown see the driver from SetUp.
    scene_->SetDriver(driver_);
}

TEST_F(RenderImage, AnotherDriverLendsTheViewToABuiltInOne) {
    auto* other = new ImageModeDriver;
    other->Attach(nullptr, scene_);
    scene_->SetDriver(other);
    // 20 * 3 = 60 bytes a row, already a multiple of 4.
    const auto image = Render(Request(20, 10, kOxRenderFileHeader));
    EXPECT_EQ(scene_->GetDriver(), other) << "the view's own driver comes back";
    EXPECT_EQ(scene_->ViewportWidth(), 32);
    EXPECT_EQ(g_frames, 1);
    ASSERT_EQ(image.size(), 54u + 60 * 10);
    EXPECT_EQ(Pillow(image), "20 10 RGB red blue");
    // The fixture's driver goes back before the other one is released.
    scene_->SetDriver(driver_);
    other->Release();
}

TEST_F(RenderImage, RayTracerRenderers) {
    // The ray tracer: the quad lit in the middle, the background in the corners.
    const auto traced = Render(Request(64, 48, kOxRenderFileHeader | kOxRenderNoProgress, 1));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(U32(traced, 10), 54u);
    EXPECT_EQ(Pillow(traced), "64 48 RGB red blue");

    // Line art: black outlines on white at the requested size, made from twice that size.
    const auto lines = Render(Request(64, 48, kOxRenderFileHeader | kOxRenderNoProgress, 2));
    // 64 * 3 = 192 bytes a row, with no padding after the 54-byte headers.
    ASSERT_EQ(lines.size(), 54u + 192 * 48);
    EXPECT_EQ(Pillow(lines), "64 48 RGB white white");
    int black = 0;
    // Steps one pixel (3 bytes) at a time and counts pure black pixels. Both sampled points are
    // white, so only this count shows that the outline was drawn.
    for (size_t i = 54; i + 2 < lines.size(); i += 3)
        black += lines[i] == 0 && lines[i + 1] == 0 && lines[i + 2] == 0;
    EXPECT_GT(black, 0) << "the quad's outline";
    EXPECT_EQ(scene_->ViewportWidth(), 32);
}

TEST_F(RenderImage, SceneRenderToImageHandsOverTheBlock) {
    auto request = Request(16, 12, kOxRenderFileHeader | kOxRenderHideHelpers);
    // On success the image is handed back in a global memory block of at least resultSize bytes.
    // The caller must lock, unlock and free it.
    ASSERT_EQ(scene_->RenderToImage(&request), 1);
    ASSERT_NE(request.resultHandle, nullptr);
    EXPECT_EQ(request.resultSize, static_cast<int32_t>(54 + 48 * 12));
    EXPECT_GE(GlobalSize(request.resultHandle), static_cast<SIZE_T>(request.resultSize));
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(request.resultHandle));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 'B');
    GlobalUnlock(request.resultHandle);
    GlobalFree(request.resultHandle);

    auto refused = Request(0, 12, 0);
    // A sentinel handle shows that a refused call leaves resultHandle untouched.
    refused.resultHandle = reinterpret_cast<HGLOBAL>(uintptr_t{1});
    EXPECT_EQ(scene_->RenderToImage(&refused), 0);
    EXPECT_EQ(refused.resultHandle, reinterpret_cast<HGLOBAL>(uintptr_t{1})) << "left as it was";
}

TEST_F(RenderImage, SaveSceneAsPicture) {
    // The saved picture takes its size from the 2D settings (20 x 10) and not from the 32 x 24
    // viewport.
    SettingsWriteInt("2D", "Width", 20);
    SettingsWriteInt("2D", "Height", 10);
    const std::u16string path = OxToWide(dir_.File("scene.bmp").c_str());
    // With no path, saving returns 0.
    EXPECT_EQ(OxSaveSceneAsPicture(scene_, nullptr, &kOxBmpType), 0);
    ASSERT_EQ(OxSaveSceneAsPicture(scene_, path.c_str(), &kOxBmpType), 1);
    EXPECT_EQ(PillowFile(dir_.File("scene.bmp")), "20 10 RGB red blue");
}

}  // namespace
