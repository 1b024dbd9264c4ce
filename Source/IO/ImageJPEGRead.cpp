// Reading JPEG files through libjpeg: grey and RGB output, everything else refused.
#include "ImageJPEG_internal.h"

#include <cstring>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

namespace {

// Whether a file of fileBytes can hold the image its header describes. Huffman coding spends at
// least one bit on every 8 x 8 block of every component (its DC difference; progressive files
// code each DC in their first scan). Arithmetic coding can do with less and is not bounded here.
bool DataCanHoldTheBlocks(const jpeg_decompress_struct& cinfo, int64_t fileBytes) {
    if (cinfo.arith_code)
        return true;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
    return static_cast<uint64_t>(fileBytes) >= blocks / 8;
}

// Only trivially destructible locals live here: a library error longjmps back into this frame.
int Decode(JpegDecompressor& d, FILE* file, int64_t fileBytes, CvImage* image, Progress* progress) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.errors.jump))
        CvFatalError(nullptr);  // outside libjpeg's frames now; the caller's interception catches it
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK)
        return 0;
    // Refuse what the header claims before the library sets up its buffers for it (a progressive
    // file has them hold the whole image).
    const uint64_t samples = uint64_t{cinfo->image_width} * cinfo->image_height * static_cast<uint64_t>(cinfo->num_components);
    if (!CvValidImageSize(cinfo->image_width, cinfo->image_height) || samples > CvImage::kMaxBytes ||
        !DataCanHoldTheBlocks(*cinfo, fileBytes))
        return 0;
    (void)jpeg_start_decompress(cinfo);
    const int components = cinfo->output_components;
    if (components != 1 && components != 3)
        return 0;
    const CvEColorSpace code = components == 3 ? CVECOL_RGB24 : CVECOL_INT8;
    if (!CvValidImageSize(cinfo->output_width, cinfo->output_height))
        return 0;
    // The first row is decoded before the image is allocated: data that ends before it does
    // fails there, at the cost of one row.
    const size_t rowBytes = size_t{cinfo->output_width} * static_cast<size_t>(components);
    JSAMPARRAY first = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(rowBytes), 1);
    ProgressSetLimit(progress, static_cast<double>(cinfo->output_height) - 1);
    CvProgressAdd(progress, 1);
    if (jpeg_read_scanlines(cinfo, first, 1) != 1)
        return 0;
    if (!image->Allocate(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), code))
        return 0;
    std::memcpy(image->GetData(), first[0], rowBytes);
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
    const int64_t fileBytes = io.Size64();
    JpegDecompressor decompressor;
    return CvInterceptFatalError([&] { return Decode(decompressor, file, fileBytes, image, progress); });
}
