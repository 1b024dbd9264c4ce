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

struct JpegCompressor {
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    JpegCompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        JpegUseErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &errors);
    }
    ~JpegCompressor() { jpeg_destroy_compress(&cinfo); }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
};

// Only trivially destructible locals live here: a library error longjmps back into this frame.
int Encode(JpegCompressor& c, FILE* file, const CvImage& image, Progress* progress, uint8_t* rowBytes,
           uint32_t* argb) {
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
    const int width = image.GetWidth(), height = image.GetHeight();
    const CvPixelFetcher fetch(image);
    ProgressSetLimit(progress, height - 1);
    for (int y = 0; y < height; ++y) {
        ProgressSetValue(progress, y);
        fetch.Row(y, argb);
        for (int x = 0; x < width; ++x) {
            rowBytes[x * 3 + 0] = static_cast<uint8_t>(argb[x] >> 16);
            rowBytes[x * 3 + 1] = static_cast<uint8_t>(argb[x] >> 8);
            rowBytes[x * 3 + 2] = static_cast<uint8_t>(argb[x]);
        }
        JSAMPROW row = rowBytes;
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
    std::vector<uint32_t> argb(static_cast<size_t>(image.GetWidth()));
    JpegCompressor compressor;
    return CvInterceptFatalError(
        [&] { return Encode(compressor, file, image, progress, rowBytes.data(), argb.data()); });
}
