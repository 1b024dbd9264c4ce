/*
 * Registers the BMP image format. Probing checks the two bytes at the attached stream's offset,
 * and reading and writing pass the stream, offset and image to CvBmpRead and CvBmpWrite.
 */
#include "ImageBMP.h"

#include <cstring>

#include "CvImage.h"
#include "ImageCodec_internal.h"

CvImageFormatBMP::CvImageFormatBMP() : CvImageFormat("BMP", "Bitmap", "bmp") {}

int CvImageFormatBMP::Probe() {
    uint8_t magic[2];
    return CvProbeBytes(GetStream(), static_cast<int64_t>(GetOffset()), magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

int CvImageFormatBMP::IsName(const char* name) { return CvNameIsOneOf(name, "BMP"); }

int CvImageFormatBMP::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "BMP File", "*.bmp", "BMP");
}

int CvImageFormatBMP::Read(CvImage* image, Progress* progress) {
    return GetStream() ? CvBmpRead(*GetStream(), static_cast<int64_t>(GetOffset()), image, progress) : CvImageReadFail("the file is not open");
}

int CvImageFormatBMP::Write(CvImage* image, Progress* progress) {
    // Without a stream or an image, writing returns 0 with no reason recorded, unlike Read, which
    // records one.
    return GetStream() && image ? CvBmpWrite(*GetStream(), *image, progress) : 0;
}

int RegisterImageBMP() {
    (void)ImageIORegisterFormat(new CvImageFormatBMP);
    return 1;
}
