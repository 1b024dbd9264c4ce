// Writing TIFF files through libtiff: uncompressed 8-bit RGB, one scanline at a time.
#include "ImageTIFF_internal.h"

#include <memory>
#include <new>
#include <vector>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

static int WriteTiff(CvIO& io, const CvImage& image, Progress* progress) {
    TIFF* tif = TiffOpenOnStream(io, "", "w");
    if (!tif)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(width) * 3]);
    std::unique_ptr<uint32_t[]> argb(new (std::nothrow) uint32_t[static_cast<size_t>(width)]);
    if (!row || !argb) {
        TIFFClose(tif);
        return 0;
    }
    int ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
             TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const CvPixelFetcher fetch(image);
    ProgressSetLimit(progress, height - 1);
    for (int y = 0; ok && y < height; ++y) {
        ProgressSetValue(progress, y);
        fetch.Row(y, argb.get());
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = static_cast<uint8_t>(argb[x] >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(argb[x] >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(argb[x]);
        }
        ok = TIFFWriteScanline(tif, row.get(), static_cast<uint32_t>(y), 0) == 1;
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
