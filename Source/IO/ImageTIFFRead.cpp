// Reading TIFF files through libtiff's RGBA interface, which takes every layout it knows.
#include "ImageTIFF_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"
#include "UIString.h"

static int ReadTiff(CvIO& io, CvImage* image, Progress* progress) {
    const UIString url = io.GetURL();
    TIFF* tif = TiffOpenOnStream(io, url.Text() ? url.Text() : "", "r");
    if (!tif)
        return 0;
    uint32_t width = 0, height = 0;
    (void)TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    (void)TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The raster must hold exactly width x height words, which the checked allocation ensures; it
    // starts cleared because a failed decode leaves parts of it unwritten.
    if (!CvAllocateCleared(image, width, height, CVECOL_ARGB32)) {
        TIFFClose(tif);
        return 0;
    }
    const int decoded = TIFFReadRGBAImage(tif, width, height, reinterpret_cast<uint32_t*>(image->GetData()), 0);
    TIFFClose(tif);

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

int CvTiffRead(CvIO& io, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen())
        return 0;
    return CvInterceptFatalError([&] { return ReadTiff(io, image, progress); });
}
