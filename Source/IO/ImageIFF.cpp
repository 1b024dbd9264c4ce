#include "ImageIFF.h"

#include "CvImage.h"
#include "ImageCodec_internal.h"

CvImageFormatIFF::CvImageFormatIFF() : CvImageFormat("IFF", "Maya IFF", "iff") {}

int CvImageFormatIFF::Probe() {
    uint8_t head[32];
    return CvProbeBytes(GetStream(), static_cast<int64_t>(GetOffset()), head, sizeof head) && head[0] == 'F' &&
           head[1] == 'O' && head[2] == 'R' && head[3] == '4';
}

// The format answers its short name, so that the registry's save can reach its writer like the
// writers of the other formats.
int CvImageFormatIFF::IsName(const char* name) { return CvNameIsOneOf(name, "IFF"); }

int CvImageFormatIFF::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "IFF File", "*.iff", "IFF");
}

int CvImageFormatIFF::Read(CvImage* image, Progress*) {
    return GetStream() ? CvIffRead(*GetStream(), static_cast<int64_t>(GetOffset()), image) : CvImageReadFail("the file is not open");
}

int CvImageFormatIFF::Write(CvImage* image, Progress*) {
    return GetStream() && image ? CvIffWrite(*GetStream(), *image) : 0;
}

int RegisterImageIFF() {
    (void)ImageIORegisterFormat(new CvImageFormatIFF);
    return 1;
}
