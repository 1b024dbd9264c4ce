// Reading TIFF files. 8-bit RGB and RGBA pixels stored side by side, top row first, are decoded
// strip by strip or tile by tile straight into the image, their colours as stored; every other
// layout goes through libtiff's RGBA interface, which takes all it knows.
#include "ImageTIFF_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"
#include "UIString.h"

namespace {

// The source code of a directly decodable layout, or 0: 8-bit unsigned samples, contiguous, RGB
// with at most one extra sample (alpha, associated or not), rows from the top left. The RGBA
// interface would multiply colours by an unassociated alpha; reading the samples directly keeps
// them as stored, as the other formats do (associated alpha stays premultiplied, as stored).
CvEColorSpace DirectLayout(TIFF* tif) {
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, orientation = 0, format = 0;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes))
        return static_cast<CvEColorSpace>(0);
    if (bits != 8 || planar != PLANARCONFIG_CONTIG || photometric != PHOTOMETRIC_RGB ||
        orientation != ORIENTATION_TOPLEFT || format != SAMPLEFORMAT_UINT)
        return static_cast<CvEColorSpace>(0);
    if (samples == 3 && extraCount == 0)
        return CVECOL_RGB24;
    // Red, green, blue, alpha bytes: the ABGR32 word.
    if (samples == 4 && extraCount == 1)
        return CVECOL_ABGR32;
    return static_cast<CvEColorSpace>(0);
}

// Decodes the image block by block (strips are blocks as wide as the image) into the ARGB32
// image. 1 when every block decoded; 0 when one failed, which leaves its pixels zero; -1 before
// any pixel was written, when the block layout is not one this decoder takes.
class DirectDecoder {
public:
    DirectDecoder(TIFF* tif, CvImage* image, CvEColorSpace code, Progress* progress)
        : tif_(tif), image_(image), code_(code), progress_(progress) {}

    int Run() {
        const int tiled = TIFFIsTiled(tif_);
        uint32_t blockWidth = static_cast<uint32_t>(image_->GetWidth()), blockHeight = 0;
        if (tiled) {
            if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &blockWidth) ||
                !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &blockHeight))
                return -1;
        } else {
            (void)TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &blockHeight);
        }
        const int width = image_->GetWidth(), height = image_->GetHeight();
        blockHeight = std::min<uint32_t>(std::max<uint32_t>(blockHeight, 1), static_cast<uint32_t>(height));
        if (blockWidth == 0)
            return -1;
        const tmsize_t blockBytes = tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
        const uint64_t needed = uint64_t{blockWidth} * blockHeight * static_cast<uint64_t>(CvColorBytesPerPixel(code_));
        if (blockBytes <= 0 || static_cast<uint64_t>(blockBytes) < needed)
            return -1;
        buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockBytes)]);
        if (!buffer_)
            return -1;
        ProgressSetLimit(progress_, height - 1);
        int ok = 1;
        for (uint32_t y = 0; y < static_cast<uint32_t>(height); y += blockHeight) {
            ProgressSetValue(progress_, y);
            const int rows = static_cast<int>(std::min<uint32_t>(blockHeight, static_cast<uint32_t>(height) - y));
            for (uint32_t x = 0; x < static_cast<uint32_t>(width); x += blockWidth) {
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x, y, 0, 0), buffer_.get(), blockBytes)
                          : TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y, 0), buffer_.get(),
                                                 static_cast<tmsize_t>(needed / blockHeight * rows));
                const int columns = static_cast<int>(std::min<uint32_t>(blockWidth, static_cast<uint32_t>(width) - x));
                if (got < 0) {
                    ok = 0;
                    Clear(x, y, columns, rows);
                    continue;
                }
                Place(x, y, columns, rows, blockWidth);
            }
        }
        return ok;
    }

private:
    // Converts rows of the block buffer into the image at column x, row y.
    void Place(uint32_t x, uint32_t y, int columns, int rows, uint32_t blockWidth) {
        const size_t stride = size_t{blockWidth} * static_cast<size_t>(CvColorBytesPerPixel(code_));
        for (int r = 0; r < rows; ++r)
            (void)CvConvertPixels(code_, buffer_.get() + static_cast<size_t>(r) * stride, CVECOL_ARGB32,
                                  Pixel(x, y + static_cast<uint32_t>(r)), columns);
    }

    void Clear(uint32_t x, uint32_t y, int columns, int rows) {
        for (int r = 0; r < rows; ++r)
            std::memset(Pixel(x, y + static_cast<uint32_t>(r)), 0, static_cast<size_t>(columns) * 4);
    }

    uint8_t* Pixel(uint32_t x, uint32_t y) const {
        return image_->GetData() + size_t{y} * static_cast<size_t>(image_->GetRowBytes()) + size_t{x} * 4;
    }

    TIFF* tif_;
    CvImage* image_;
    CvEColorSpace code_;
    Progress* progress_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// libtiff's RGBA interface: any layout, colours multiplied by an unassociated alpha.
int ReadThroughRGBA(TIFF* tif, CvImage* image, Progress* progress) {
    const uint32_t width = static_cast<uint32_t>(image->GetWidth()), height = static_cast<uint32_t>(image->GetHeight());
    // The raster starts cleared: a failed decode leaves parts of it unwritten.
    std::memset(image->GetData(), 0, static_cast<size_t>(image->GetRowBytes()) * height);
    const int decoded = TIFFReadRGBAImage(tif, width, height, reinterpret_cast<uint32_t*>(image->GetData()), 0);

    // libtiff delivers the bottom row first, each pixel as red, green, blue, alpha bytes: exchange
    // rows from the outside in and red with blue, giving ARGB32 words with the top row first.
    const int h = static_cast<int>(height);
    const size_t rowBytes = static_cast<size_t>(image->GetRowBytes());
    ProgressSetLimit(progress, h - 1);
    auto swapRedBlue = [](uint8_t* row, size_t bytes) {
        for (size_t i = 0; i < bytes; i += 4)
            std::swap(row[i], row[i + 2]);
    };
    for (int top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
        uint8_t* a = image->GetData() + static_cast<size_t>(top) * rowBytes;
        uint8_t* b = image->GetData() + static_cast<size_t>(bottom) * rowBytes;
        swapRedBlue(a, rowBytes);
        if (a != b) {
            swapRedBlue(b, rowBytes);
            std::swap_ranges(a, a + rowBytes, b);
            CvProgressAdd(progress, 1);
        }
    }
    return decoded ? 1 : 0;
}

int ReadTiff(CvIO& io, CvImage* image, Progress* progress) {
    const UIString url = io.GetURL();
    TIFF* tif = TiffOpenOnStream(io, url.Text() ? url.Text() : "", "r");
    if (!tif)
        return 0;
    uint32_t width = 0, height = 0;
    (void)TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    (void)TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    int ok = 0;
    if (CvValidImageSize(width, height) &&
        image->Allocate(static_cast<int>(width), static_cast<int>(height), CVECOL_ARGB32)) {
        const CvEColorSpace direct = DirectLayout(tif);
        ok = direct ? DirectDecoder(tif, image, direct, progress).Run() : -1;
        if (ok < 0)
            ok = ReadThroughRGBA(tif, image, progress);
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

int CvTiffRead(CvIO& io, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen())
        return 0;
    return CvInterceptFatalError([&] { return ReadTiff(io, image, progress); });
}
