// Reading JPEG files through libjpeg: grey and RGB output, everything else refused.
#include "ImageJPEG_internal.h"

#include <cstring>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

namespace {

// Owns the decompressor so that it is destroyed however decoding ends.
struct JpegDecompressor {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    JpegDecompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        JpegUseErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &errors);
    }
    ~JpegDecompressor() { jpeg_destroy_decompress(&cinfo); }
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;
};

// Only trivially destructible locals live here: a library error longjmps back into this frame.
int Decode(JpegDecompressor& d, FILE* file, CvImage* image, Progress* progress) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.errors.jump))
        CvFatalError(nullptr);  // outside libjpeg's frames now; the caller's interception catches it
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK)
        return 0;
    (void)jpeg_start_decompress(cinfo);
    const int components = cinfo->output_components;
    if (components != 1 && components != 3)
        return 0;
    const CvEColorSpace code = components == 3 ? CVECOL_RGB24 : CVECOL_INT8;
    if (!CvValidImageSize(cinfo->output_width, cinfo->output_height) ||
        !image->Allocate(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), code))
        return 0;
    ProgressSetLimit(progress, static_cast<double>(cinfo->output_height) - 1);
    const size_t rowBytes = static_cast<size_t>(image->GetRowBytes());
    while (cinfo->output_scanline < cinfo->output_height) {
        CvProgressAdd(progress, 1);
        JSAMPROW row = image->GetData() + static_cast<size_t>(cinfo->output_scanline) * rowBytes;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            return 0;
    }
    return 1;
}

}  // namespace

int CvJpegRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress) {
    FILE* file = nullptr;
    if (!image || offset != 0 || !io.IsOpen() || !io.GetFile(&file) || !file)
        return 0;
    JpegDecompressor decompressor;
    return CvInterceptFatalError([&] { return Decode(decompressor, file, image, progress); });
}
