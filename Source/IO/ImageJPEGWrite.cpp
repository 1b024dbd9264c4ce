// Writing JPEG files through libjpeg with the library's default settings.
#include "ImageJPEG_internal.h"

#include <cstring>
#include <vector>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

namespace {

// Only trivially destructible locals live here: a library error longjmps back into this frame.
int Encode(JpegCompressor& c, FILE* file, const CvImage& image, const CvPixelFetcher& fetch, Progress* progress,
           uint8_t* rowBytes) {
    jpeg_compress_struct* cinfo = &c.cinfo;
    if (setjmp(c.errors.jump))
        CvFatalError(nullptr);  // outside libjpeg's frames now; the caller's interception catches it
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = static_cast<JDIMENSION>(image.GetWidth());
    cinfo->image_height = static_cast<JDIMENSION>(image.GetHeight());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    const int height = image.GetHeight();
    ProgressSetLimit(progress, height - 1);
    for (int y = 0; y < height; ++y) {
        ProgressSetValue(progress, y);
        // The library only reads the rows it is given: an RGB24 image's own row goes in as it is.
        JSAMPROW row = const_cast<uint8_t*>(fetch.RowAs(y, CVECOL_RGB24, rowBytes));
        if (jpeg_write_scanlines(cinfo, &row, 1) != 1)
            return 0;
    }
    // Flushes the file and reports a failed write through the error exit.
    jpeg_finish_compress(cinfo);
    return 1;
}

}  // namespace

int CvJpegWrite(CvIO& io, const CvImage& image, Progress* progress) {
    FILE* file = nullptr;
    if (!CvImageHasPixels(&image) || !io.IsOpen() || !io.GetFile(&file) || !file)
        return 0;
    std::vector<uint8_t> rowBytes(static_cast<size_t>(image.GetWidth()) * 3);
    const CvPixelFetcher fetch(image);
    JpegCompressor compressor;
    return CvInterceptFatalError([&] { return Encode(compressor, file, image, fetch, progress, rowBytes.data()); });
}
