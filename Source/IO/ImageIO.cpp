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

int ImageIOLoadFromStream(CvImage* image, CvIO* stream, int32_t offset, Progress* progress) {
    CvClearImageReadError();
    if (!stream || !stream->IsOpen() || !g_imageFormats || g_imageFormats->Count() == 0)
        return 0;
    const int64_t start = offset;
    CvImageFormat* reader = g_imageFormats->Walk([&](CvImageFormat* f) {
        f->Attach(stream, static_cast<uint64_t>(start));
        stream->Seek(start, CVIO_SEEK_ABSOLUTE);  // a failed read before may have moved it
        if (!f->Probe())
            return false;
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
