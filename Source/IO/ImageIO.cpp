#include "ImageIO.h"

#include "ImageBMP.h"
#include "ImageIFF.h"
#include "ImageIOMisc.h"
#include "ImageJPEG.h"
#include "ImagePNM.h"
#include "ImageTIFF.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "CvMaterial.h"
#include "MediaProject.h"
#include "SafeSave_internal.h"
#include "UIString.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

int CvImageFormat::Attach(CvIO* stream, uint64_t offset) {
    stream_ = stream;
    offset_ = offset;
    return 1;
}

int CvImageFormat::Probe() {
    return 0;
}

int CvImageFormat::IsName(const char*) {
    return 0;
}

int CvImageFormat::Describe(int, int, CvString&, CvString&, CvString&) {
    return 0;
}

int CvImageFormat::Read(CvImage*, Progress*) {
    return 0;
}

int CvImageFormat::Write(CvImage*, Progress*) {
    return 0;
}

static CvFormatList<CvImageFormat>* g_imageFormats = nullptr;

int ImageIOShutdown() {
    MediaProjectSetImageLoader(nullptr);
    CvMaterialSetImageLoader(nullptr);
    delete g_imageFormats;
    g_imageFormats = nullptr;
    return 1;
}

static int LoadMaterialImage(CvImage* image, const UIString& path, const UIString& folder) {
    return ImageIOLoad(image, path, folder, nullptr);
}

int ImageIORegisterFormat(CvImageFormat* format) {
    if (!format)
        return 0;
    if (!g_imageFormats) {
        g_imageFormats = new CvFormatList<CvImageFormat>;
        CvRegisterShutdownCallback(ImageIOShutdown, "ImageIO");
        // Projects load the textures their shaders name through the registry.
        MediaProjectSetImageLoader(ImageIOCreateImage);
        CvMaterialSetImageLoader(LoadMaterialImage);
    }
    return g_imageFormats->Append(format);
}

int ImageIOWalkFormats() {
    if (!g_imageFormats)
        return 0;
    g_imageFormats->Walk([](CvImageFormat*) { return false; });
    return 1;
}

CvFormatList<CvImageFormat>* ImageIOFormats() {
    return g_imageFormats;
}

// Pictures whose first bytes say what they are, in formats no reader here takes (or in forms of
// one that its reader does not take): the name for the reason of a file no reader recognises.
static std::string UnreadFormatOf(CvIO* stream, int64_t start) {
    uint8_t h[16];
    if (!CvProbeBytes(stream, start, h, sizeof h))
        return "";
    const auto starts = [&h](const char* signature, size_t n, size_t at = 0) {
        return std::memcmp(h + at, signature, n) == 0;
    };
    const bool pnmSpace = h[2] == ' ' || h[2] == '\t' || h[2] == '\n' || h[2] == '\r';
    if (h[0] == 'P' && h[1] >= '5' && h[1] <= '7' && pnmSpace)
        return h[1] == '5' ? "a binary PNM greymap (P5)" : h[1] == '6' ? "a binary PNM pixmap (P6)" : "a PAM picture (P7)";
    if (starts("II\x2B\0", 4) || starts("MM\0\x2B", 4))
        return "a BigTIFF file";
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return "a PNG file";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "a GIF file";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "a WebP file";
    if (starts("8BPS", 4))
        return "a Photoshop file";
    if (starts("\x76\x2F\x31\x01", 4))
        return "an OpenEXR file";
    if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6))
        return "a Radiance HDR file";
    if (starts("\0\0\0\x0CjP  \r\n\x87\n", 12) || starts("\xFF\x4F\xFF\x51", 4))
        return "a JPEG 2000 file";
    if (starts("DDS ", 4))
        return "a DirectDraw surface";
    // A bitmap without its file header: an info header's size, one plane, a bitmap's depth.
    const uint32_t infoSize = CvGetLE32(h);
    const uint16_t planes = CvGetLE16(h + 12), depth = CvGetLE16(h + 14);
    const bool infoHeader = infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124;
    if (infoHeader && planes == 1 && (depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32))
        return "a bitmap without its file header (a .dib)";
    // Alias PIX files have no signature: the name says it, and the reader takes 24 bits a pixel.
    const int pixDepth = CvGetBE16(h + 8);
    if (CvStreamExtensionIs(stream, "PIX") && pixDepth != 24)
        return "an Alias PIX file of " + std::to_string(pixDepth) + " bits a pixel (24 are read)";
    return "";
}

// The reason for a file that no reader recognises: the readers tried, and what the file seems to be.
static std::string NoReaderReason(CvIO* stream, int64_t start) {
    std::string tried;
    g_imageFormats->Walk([&tried](CvImageFormat* f) {
        tried += (tried.empty() ? "" : ", ") + std::string(f->GetShortName());
        return false;
    });
    const std::string format = UnreadFormatOf(stream, start);
    return "no reader recognises the file" + (format.empty() ? "" : ": it is " + format + ", which this build does not read") +
           " (tried " + tried + ")";
}

int ImageIOLoadFromStream(CvImage* image, CvIO* stream, int32_t offset, Progress* progress) {
    CvClearImageReadError();
    if (!stream || !stream->IsOpen() || !g_imageFormats || g_imageFormats->Count() == 0)
        return 0;
    const int64_t start = offset;
    bool recognised = false;
    CvImageFormat* reader = g_imageFormats->Walk([&](CvImageFormat* f) {
        f->Attach(stream, static_cast<uint64_t>(start));
        stream->Seek(start, CVIO_SEEK_ABSOLUTE);  // a failed read before may have moved it
        if (!f->Probe())
            return false;
        recognised = true;
        stream->Seek(start, CVIO_SEEK_ABSOLUTE);
        // The reason kept is the last refusing reader's own. Every reader says why it refuses;
        // the registry stands in should one ever fail to.
        CvClearImageReadError();
        if (f->Read(image, progress) == 1)
            return true;
        if (CvImageReadError().empty())
            CvImageReadFail(std::string("not a ") + f->GetShortName() + " picture this reader takes");
        return false;
    });
    if (reader)
        CvClearImageReadError();
    else if (!recognised)
        CvImageReadFail(NoReaderReason(stream, start));
    return reader ? 1 : 0;
}

std::string ImageIOGetLastError() { return CvImageReadError(); }

static std::atomic<uint64_t> g_maxPixels{0};

uint64_t ImageIOMaxPixels() {
    if (const uint64_t set = g_maxPixels.load())
        return set;
    if (const char* text = std::getenv("CORVANE_MAX_IMAGE_PIXELS")) {
        uint64_t value = 0;
        const char* end = text + std::strlen(text);
        const auto parsed = std::from_chars(text, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end && value > 0)
            return value;
    }
    return kImageIODefaultMaxPixels;
}

void ImageIOSetMaxPixels(uint64_t pixels) { g_maxPixels.store(pixels); }

// Opens the first of the candidates that exists, trying each as written, then matched against
// the files on disk ('\\' as '/', letter case ignored) for names that came from another system.
static int OpenImageFile(CvIO& io, const UIString& path, const UIString& directory) {
    if (io.Open(path, CVIO_READ))
        return 1;
    const bool withDirectory = directory.Length() > 0;
    UIString joined;
    if (withDirectory) {
        joined = UIStringConcat(directory, path);
        if (io.Open(joined, CVIO_READ))
            return 1;
    }
    std::string found;
    if (path.Text() && CvResolveFilePath(path.Text(), &found) && io.Open(found.c_str(), CVIO_READ))
        return 1;
    if (withDirectory && joined.Text() && CvResolveFilePath(joined.Text(), &found) && io.Open(found.c_str(), CVIO_READ))
        return 1;
    return 0;
}

int ImageIOLoad(CvImage* image, const UIString& path, const UIString& directory, Progress* progress) {
    CvIO io;
    if (!OpenImageFile(io, path, directory)) {
        CvImageReadFail(std::string(path.Text() ? path.Text() : "") + ": the file cannot be opened");
        return 0;
    }
    const int ok = ImageIOLoadFromStream(image, &io, 0, progress);
    io.Close();
    if (!ok && !CvImageReadError().empty()) {
        // Named by its file, and kept in the log where the user can read it.
        CvImageReadFail(std::string(path.Text() ? path.Text() : "") + ": " + CvImageReadError());
        CvDebugLog(("Image " + CvImageReadError() + "\n").c_str());
    }
    return ok;
}

int ImageIOSave(CvImage* image, const UIString& path, const char* formatName, Progress* progress) {
    if (!g_imageFormats || g_imageFormats->Count() == 0)
        return 0;
    CvImageFormat* writer = g_imageFormats->Walk([&](CvImageFormat* f) {
        if (!f->IsName(formatName))
            return false;
        std::string error;
        return CvSaveThroughTemporary(
                   path,
                   [&](CvIO& io) {
                       f->Attach(&io, 0);
                       return f->Write(image, progress);
                   },
                   &error) == 1;
    });
    return writer ? 1 : 0;
}

std::unique_ptr<CvImage> ImageIOCreateImage(const UIString& path, const UIString& directory) {
    auto image = std::make_unique<CvImage>();
    if (!ImageIOLoad(image.get(), path, directory, nullptr))
        return nullptr;
    return image;
}

int ImageIORegisterAllFormats() {
    RegisterImageBMP();
    RegisterImageJPEG();
    RegisterImagePNM();
    RegisterImageTGA();
    RegisterImageTIFF();
    RegisterImageIFF();
    RegisterImagePIX();
    RegisterImageRaw();
    ImageIOWalkFormats();
    return 1;
}
