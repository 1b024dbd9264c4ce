/*
 * Connects the PIX format to the image registry: Probe checks the header fields and the stream's
 * extension, and Read and Write pass the open stream to CvPixRead and CvPixWrite.
 */
#include "ImageIOMisc.h"

#include "CvImage.h"
#include "ImagePIX_records.h"

CvImageFormatPIX::CvImageFormatPIX() : CvImageFormat("PIX", "Alias|Wavefront PIX", "pix") {}

// Returns 0 when the stream is too short for a header; otherwise a header of positive size and
// 24-bit depth counts only under the PIX extension.
int CvImageFormatPIX::Probe() {
    uint8_t raw[kPixHeaderBytes];
    if (!CvProbeBytes(GetStream(), static_cast<int64_t>(GetOffset()), raw, sizeof raw))
        return 0;
    const PixHeader h = PixParseHeader(raw);
    return h.width > 0 && h.height > 0 && h.bitsPerPixel == kPixDepth && CvStreamExtensionIs(GetStream(), "PIX");
}

int CvImageFormatPIX::IsName(const char* name) { return CvNameIsOneOf(name, "PIX"); }

int CvImageFormatPIX::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "Alias|Wavefront PIX File", "*.pix", "PIX");
}

int CvImageFormatPIX::Read(CvImage* image, Progress*) { return GetStream() ? CvPixRead(*GetStream(), image) : CvImageReadFail("the file is not open"); }

// A missing stream or image fails through CvImageReadFail, as a read does.
int CvImageFormatPIX::Write(CvImage* image, Progress* progress) {
    return GetStream() && image ? CvPixWrite(*GetStream(), *image, progress) : CvImageReadFail("the file is not open");
}

int RegisterImagePIX() {
    (void)ImageIORegisterFormat(new CvImageFormatPIX);
    return 1;
}
