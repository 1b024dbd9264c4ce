#include "ox_render_image.h"

#include "ox_driver_select.h"
#include "ox_hqrender.h"
#include "ox_load.h"
#include "ox_lock.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_zbuffer.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kSection[] = "2D";
constexpr int kDefaultSide = 400;
constexpr int kDefaultJpegPercent = 60;
constexpr float kFallbackQuality = 0.6f;
constexpr int32_t kPelsPerMeter = 300;
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The bytes go out whole or the image is lost: a short write fails the render.
[[nodiscard]] bool WriteAll(ox_STREAM* stream, const void* data, uint64_t n) {
    return n == 0 || stream->Write(data, static_cast<size_t>(n)) == n;
}

// "BM", the file size for `pixels` bytes of rows after the two headers, the rows at 54.
[[nodiscard]] bool WriteFileHeader(ox_STREAM* stream, uint64_t pixels) {
    std::vector<uint8_t> head;
    PutLE(head, 0x4D42, 2);
    PutLE(head, static_cast<uint32_t>(pixels + kFileHeaderBytes + kInfoHeaderBytes), 4);
    PutLE(head, 0, 4);
    PutLE(head, kFileHeaderBytes + kInfoHeaderBytes, 4);
    return WriteAll(stream, head.data(), head.size());
}

// A 24-bit header of width x height whose rows take `pixels` bytes, 300 pixels per metre.
[[nodiscard]] bool WriteInfoHeader(ox_STREAM* stream, int width, int height, uint64_t pixels) {
    std::vector<uint8_t> head;
    PutLE(head, kInfoHeaderBytes, 4);
    PutLE(head, static_cast<uint32_t>(width), 4);
    PutLE(head, static_cast<uint32_t>(height), 4);
    PutLE(head, 1, 2);   // planes
    PutLE(head, 24, 2);  // bits
    PutLE(head, 0, 4);   // no compression
    PutLE(head, static_cast<uint32_t>(pixels), 4);
    PutLE(head, kPelsPerMeter, 4);
    PutLE(head, kPelsPerMeter, 4);
    PutLE(head, 0, 4);  // no palette
    PutLE(head, 0, 4);
    return WriteAll(stream, head.data(), head.size());
}

// The headers and rows of a 24-bit frame, whole or reduced 2 x 2 (source rows of twice the output
// size). Rows are bottom-up in memory and written in that order.
[[nodiscard]] bool WriteFrame(ox_STREAM* stream, const uint8_t* bits, int width, int height, int64_t stride,
                              bool reduce, bool fileHeader) {
    const int outWidth = reduce ? width / 2 : width, outHeight = reduce ? height / 2 : height;
    const uint64_t row = OxDibRowBytes(static_cast<uint64_t>(outWidth), 24);
    const uint64_t pixels = row * static_cast<uint64_t>(outHeight);
    if (fileHeader && !WriteFileHeader(stream, pixels))
        return false;
    if (!WriteInfoHeader(stream, outWidth, outHeight, pixels))
        return false;
    if (!reduce) {
        for (int y = 0; y < height; ++y)
            if (!WriteAll(stream, bits + y * stride, row))
                return false;
        return true;
    }
    std::vector<uint8_t> out(row, 0);
    for (int y = 0; y < outHeight; ++y) {
        const uint8_t* a = bits + int64_t{2 * y} * stride;
        const uint8_t* b = a + stride;
        for (int x = 0; x < outWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = 6 * x + c;
                out[3 * x + c] = static_cast<uint8_t>((a[i] + a[i + 3] + b[i] + b[i + 3]) >> 2);
            }
        if (!WriteAll(stream, out.data(), row))
            return false;
    }
    return true;
}

[[nodiscard]] bool IsBuiltIn(ox_DRIVER* driver) {
    const char* name = driver->GetName();
    return name && WStrCompareNoCase(OxToWide(name).c_str(), OxToWide(kOxBuiltInDriverName).c_str()) == 0;
}

// Draws one frame of the scene at the render size into the built-in driver and writes it. The
// driver must be the scene's; the viewport comes back to the kept size afterwards.
[[nodiscard]] bool DrawAndWrite(ox_SCENE* scene, TZBufferDriver* driver, ox_STREAM* stream, int width, int height,
                                const ox_RENDERREQUEST& request, bool alwaysDraw) {
    const bool antiAlias = (request.flags & kOxRenderAntiAlias) != 0;
    const int keptWidth = scene->ViewportWidth(), keptHeight = scene->ViewportHeight();
    // A back buffer of another size (a resize not drawn yet) is no frame of the view either.
    const bool draw = alwaysDraw || width != keptWidth || height != keptHeight || !driver->Dib() ||
                      driver->Width() != width || driver->Height() != height;
    if (draw) {
        if (antiAlias)
            scene->AddFlags(kOxSceneDoubleSprites);
        scene->SetViewportSize(width, height, 1);
        scene->RenderFrame(nullptr, nullptr, 1);
        if (antiAlias)
            scene->ClearFlags(kOxSceneDoubleSprites);
    }
    // A frame the driver could not make at that size leaves other buffers behind: never read
    // them as if they were the image.
    const ox_RASTERSTATE& s = driver->SavedState();
    bool written = false;
    if (driver->Dib() && s.colourBits && driver->Width() == width && driver->Height() == height)
        written = WriteFrame(stream, s.colourBits, width, height, s.colourStride, antiAlias,
                             (request.flags & kOxRenderFileHeader) != 0);
    if (draw)
        scene->SetViewportSize(keptWidth, keptHeight, 1);
    return written;
}

// Another driver: a temporary built-in driver draws the frame in its place, on the same window and
// scene, and the kept driver comes back afterwards.
[[nodiscard]] bool DrawThroughTemporaryDriver(ox_SCENE* scene, ox_DRIVER* kept, ox_STREAM* stream, int width,
                                              int height, const ox_RENDERREQUEST& request) {
    ox_DRIVER* temporary = nullptr;
    if (!OxSelectDriverWait(&temporary, "") || !temporary)
        return false;
    auto* builtIn = dynamic_cast<TZBufferDriver*>(temporary);
    TPicture* background = scene->GetBackgroundPicture();  // the kept driver's, held by it throughout
    bool written = false;
    if (builtIn) {
        scene->SetDriver(nullptr);
        temporary->Attach(kept->header.window, scene);
        scene->SetDriver(temporary);
        scene->SyncDriverCaps();
        written = DrawAndWrite(scene, builtIn, stream, width, height, request, /*alwaysDraw=*/true);
    }
    // Unlinked first, so that its release leaves the scene's pictures and materials alone; and the
    // scene points at the kept driver again before the temporary one is freed.
    temporary->header.scene = nullptr;
    scene->ReturnDriver(kept, background);
    OxReleaseDriver(temporary);
    scene->SyncDriverCaps();
    return written;
}

[[nodiscard]] bool RenderThroughDriver(ox_SCENE* scene, ox_STREAM* stream, const ox_RENDERREQUEST& request, int width,
                                       int height) {
    ox_DRIVER* driver = scene->GetDriver();
    if (!driver)
        return false;
    std::lock_guard<ox_LOCK> lock(OxDriverLock);
    auto* builtIn = IsBuiltIn(driver) ? dynamic_cast<TZBufferDriver*>(driver) : nullptr;
    if (builtIn)
        return DrawAndWrite(scene, builtIn, stream, width, height, request, /*alwaysDraw=*/false);
    return DrawThroughTemporaryDriver(scene, driver, stream, width, height, request);
}

[[nodiscard]] bool RenderThroughTracer(ox_SCENE* scene, ox_STREAM* stream, const ox_RENDERREQUEST& request) {
    ox_DRIVER* driver = scene->GetDriver();
    TPicture* picture = OxRenderHighQuality(driver ? driver->header.window : nullptr, scene, request.width,
                                            request.height, request.renderer, request.flags);
    if (!picture)
        return false;
    OxDibView view;
    bool written = false;
    if (OxPictureView(picture, &view) && view.bitCount == 24)
        written = WriteFrame(stream, view.bits, view.width, view.height, view.rowBytes, /*reduce=*/false,
                             (request.flags & kOxRenderFileHeader) != 0);
    picture->Release();
    return written;
}

int SaveAsPictureHook(ox_SCENE* scene, const char16_t* path, const GUID* type) {
    return OxSaveSceneAsPicture(scene, path, type);
}

int RenderToImageHook(ox_SCENE* scene, void* request) {
    return OxRenderSceneToMemory(scene, static_cast<ox_RENDERREQUEST*>(request));
}

}  // namespace

void ox_RENDERREQUEST::InitFromSettings(ox_SCENE* scene) {
    *this = {};
    size = sizeof(ox_RENDERREQUEST);
    width = SettingsReadInt(kSection, "Width", scene ? scene->ViewportWidth() : kDefaultSide);
    height = SettingsReadInt(kSection, "Height", scene ? scene->ViewportHeight() : kDefaultSide);
    renderer = SettingsReadInt(kSection, "Render", kOxRendererDriver);
    if (SettingsReadInt(kSection, "antiallias", 0))
        flags |= kOxRenderAntiAlias;
    quality = static_cast<float>(SettingsReadInt(kSection, "JPG_quality", kDefaultJpegPercent)) * 0.01f;
    if (!(quality >= 0.01f && quality <= 1.0f))
        quality = kFallbackQuality;
}

int OxRenderSceneToStream(ox_SCENE* scene, ox_STREAM* stream, const ox_RENDERREQUEST* request) {
    if (!scene || !stream || !request)
        return 0;
    const bool driverPath = request->renderer != kOxRendererRayTracer && request->renderer != kOxRendererLineArt;
    const int factor = driverPath && (request->flags & kOxRenderAntiAlias) ? 2 : 1;
    // Sizes come from the host: checked before anything is doubled or allocated.
    if (request->width < 1 || request->height < 1 || request->width > kOxMaxRenderSide / factor ||
        request->height > kOxMaxRenderSide / factor)
        return 0;
    ox_WAITCURSOR wait;
    if (!driverPath)
        return RenderThroughTracer(scene, stream, *request) ? 1 : 0;
    return RenderThroughDriver(scene, stream, *request, factor * request->width, factor * request->height) ? 1 : 0;
}

int OxRenderSceneToMemory(ox_SCENE* scene, ox_RENDERREQUEST* request) {
    if (!request)
        return 0;
    ox_MEMORY_STREAM memory;
    if (memory.ErrorState() || !OxRenderSceneToStream(scene, &memory, request))
        return 0;
    request->resultSize = static_cast<int32_t>(memory.GetSize());
    request->resultHandle = memory.TakeHandle();
    return 1;
}

int OxSaveSceneAsPicture(ox_SCENE* scene, const char16_t* path, const GUID* type) {
    if (!path || !scene)
        return 0;
    ox_RENDERREQUEST request;
    request.InitFromSettings(scene);
    if (type && std::memcmp(type, &kOxJpegType, sizeof(GUID)) == 0)
        request.flags |= kOxRenderForJpeg;
    ox_WAITCURSOR wait;
    ox_MEMORY_STREAM memory;
    if (memory.ErrorState() || !OxRenderSceneToStream(scene, &memory, &request))
        return 0;
    if (memory.GetSize() < static_cast<int64_t>(kInfoHeaderBytes) || !memory.Data())
        return 0;
    // The header is copied out so that the picture reads it aligned; the rows stay in the block.
    static_assert(sizeof(BITMAPINFOHEADER) == kInfoHeaderBytes);
    BITMAPINFOHEADER header;
    std::memcpy(&header, memory.Data(), sizeof header);
    auto* bits = const_cast<uint8_t*>(memory.Data()) + kInfoHeaderBytes;
    TPicture* picture = OxPictureOver(&header, bits);
    if (!picture)
        return 0;
    const int saved = picture->SaveFileW(path, type, request.quality);
    picture->Release();
    return saved;
}

void OxInstallRenderToImageHooks() {
    OxSetRenderToImageHook(RenderToImageHook);
    OxSetSaveAsPictureHook(SaveAsPictureHook);
}
