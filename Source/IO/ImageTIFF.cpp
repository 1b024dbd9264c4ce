#include "ImageTIFF.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodecBuild.h"
#include "ImageCodec_internal.h"
#include "ImageTIFF_internal.h"

static CvIO* Stream(thandle_t handle) { return static_cast<CvIO*>(handle); }

// Moves size bytes in pieces the stream's int counts can hold; stops at the first piece the
// stream does not take. Returns the bytes moved.
template <typename Byte, typename Transfer>
static tmsize_t InPieces(Byte* bytes, tmsize_t size, Transfer transfer) {
    tmsize_t done = 0;
    while (done < size) {
        const int ask = static_cast<int>(std::min<tmsize_t>(size - done, INT_MAX));
        const int moved = transfer(bytes + done, ask);
        if (moved <= 0)
            break;
        done += moved;
    }
    return done;
}

static tmsize_t TiffReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    return InPieces(static_cast<uint8_t*>(buffer), size,
                    [handle](uint8_t* at, int ask) { return Stream(handle)->ReadBytes(at, ask); });
}

static tmsize_t TiffWriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    return InPieces(static_cast<const uint8_t*>(buffer), size,
                    [handle](const uint8_t* at, int ask) { return Stream(handle)->WriteBytes(at, ask); });
}

// Offsets stay 64-bit: relative seeks arrive as negative values in an unsigned type.
static toff_t TiffSeekProc(thandle_t handle, toff_t offset, int whence) {
    const int origin = whence == SEEK_CUR ? CVIO_SEEK_RELATIVE : whence == SEEK_END ? CVIO_SEEK_END : CVIO_SEEK_ABSOLUTE;
    if (!Stream(handle)->Seek(static_cast<int64_t>(offset), origin))
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(Stream(handle)->Tell());
}

// The stream belongs to the caller.
static int TiffCloseProc(thandle_t) { return 1; }

static toff_t TiffSizeProc(thandle_t handle) { return static_cast<toff_t>(Stream(handle)->Size64()); }

static int TiffMapProc(thandle_t, void**, toff_t*) { return 0; }

static void TiffUnmapProc(thandle_t, void*, toff_t) {}

// The warnings that say a block's data end early. The fax and JPEG decoders answer such a block
// with a warning and fill the rest; every other warning (old-style JPEG's deprecation notice, a tag
// the library does not know) leaves the pixels as they should be.
static bool WarnsOfDataThatEndEarly(const char* text) {
    static constexpr const char* kEndsEarly[] = {
        "Premature end of JPEG",          // libjpeg: the file; old-style JPEG: its data
        "premature end of data segment",  // libjpeg: a scan's coded data run into a marker
        "Premature EOL",                  // fax codes: a row ends early
        "Premature EOF",                  // fax codes: the strip ends early
        "Line length mismatch",           // fax codes: a row of the wrong length
    };
    for (const char* phrase : kEndsEarly)
        if (std::strstr(text, phrase))
            return true;
    return false;
}

// Keeps what the library says while pixels are decoded; the library's own handlers still print it.
static int TiffNoteMessage(TiffMessages* messages, bool error, const char* module, const char* format, va_list args) {
    if (!messages || !messages->decoding || !messages->damage.empty())
        return 0;
    char text[512];
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    if (!error && !WarnsOfDataThatEndEarly(text))
        return 0;
    const std::string from = module ? module : "";
    messages->damage = from.empty() ? std::string(text) : from + ": " + text;
    return 0;
}

static int TiffErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
    return TiffNoteMessage(static_cast<TiffMessages*>(user), true, module, format, args);
}

static int TiffWarningHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    return TiffNoteMessage(messages, messages && messages->strict, module, format, args);
}

static TIFF* OpenOnStream(CvIO& io, const char* name, const char* mode, TiffMessages* messages,
                          tmsize_t mostPerAllocation) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    if (mostPerAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, mostPerAllocation);
    if (messages) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, messages);
    }
    TIFF* tif = TIFFClientOpenExt(name, mode, static_cast<thandle_t>(&io), TiffReadProc, TiffWriteProc, TiffSeekProc,
                                  TiffCloseProc, TiffSizeProc, TiffMapProc, TiffUnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF* TiffOpenOnStream(CvIO& io, const char* name, const char* mode, TiffMessages* messages) {
    return OpenOnStream(io, name, mode, messages, 0);
}

TIFF* TiffOpenForChecking(CvIO& io, const char* name, TiffMessages* messages, tmsize_t mostPerAllocation) {
    return OpenOnStream(io, name, "r", messages, mostPerAllocation);
}

CvImageFormatTIFF::CvImageFormatTIFF() : CvImageFormat("TIFF", "Tiff", "*.tiff;*.tif") {}

int CvImageFormatTIFF::Probe() {
    uint8_t head[4];
    if (!CvProbeBytes(GetStream(), static_cast<int64_t>(GetOffset()), head, sizeof head))
        return 0;
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == '*');
}

int CvImageFormatTIFF::IsName(const char* name) { return CvNameIsOneOf(name, "TIFF", "TIF"); }

int CvImageFormatTIFF::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "TIFF File", "*.tif;*.tiff", "TIFF");
}

int CvImageFormatTIFF::Read(CvImage* image, Progress* progress) {
    if (!CvBuildJpegTiffCodecs())
        return CvImageReadFail("this build reads no TIFF pictures");
    return GetStream() ? CvTiffRead(*GetStream(), image, progress) : CvImageReadFail("the file is not open");
}

int CvImageFormatTIFF::Write(CvImage* image, Progress* progress) {
    // Without a codec nothing is written, and the save says so: a 1 here would let the registry
    // put an empty file in place of the one being saved over.
    if (!CvBuildJpegTiffCodecs())
        return 0;
    return GetStream() && image ? CvTiffWrite(*GetStream(), *image, progress) : 0;
}

int RegisterImageTIFF() {
    (void)ImageIORegisterFormat(new CvImageFormatTIFF);
    return 1;
}
