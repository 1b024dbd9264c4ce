// Writing TIFF files through libtiff: uncompressed 8-bit RGB in strips of about 64 KB, one scanline
// at a time.
#include "ImageTIFF_internal.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

// Strips of about this many bytes: one strip per image makes every reader hold the whole image.
constexpr uint64_t kTiffStripBytes = 64 * 1024;

static int WriteTiff(CvIO& io, const CvImage& image, Progress* progress) {
    TIFF* tif = TiffOpenOnStream(io, "", "w");
    if (!tif)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row) {
        TIFFClose(tif);
        return 0;
    }
    const uint32_t rowsPerStrip = static_cast<uint32_t>(std::clamp<uint64_t>(kTiffStripBytes / rowBytes, 1, static_cast<uint64_t>(height)));
    int ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
             TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const CvPixelFetcher fetch(image);
    ProgressSetLimit(progress, height - 1);
    for (int y = 0; ok && y < height; ++y) {
        ProgressSetValue(progress, y);
        // Uncompressed 8-bit rows without a predictor are copied by the library, never written
        // into, so an RGB24 image's own row goes in as it is.
        auto* bytes = const_cast<uint8_t*>(fetch.RowAs(y, CVECOL_RGB24, row.get()));
        ok = TIFFWriteScanline(tif, bytes, static_cast<uint32_t>(y), 0) == 1;
    }
    if (ok)
        ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok;
}

int CvTiffWrite(CvIO& io, const CvImage& image, Progress* progress) {
    if (!CvImageHasPixels(&image) || !io.IsOpen())
        return 0;
    return CvInterceptFatalError([&] { return WriteTiff(io, image, progress); });
}
