/*
 * Probe accepts a stream whose bytes at the format's offset start with 'P' and a digit from 1 to
 * 4, and Read passes that stream and offset on to CvPnmRead.
 */
#include "ImagePNM.h"

#include "CvImage.h"
#include "ImageCodec_internal.h"

CvImageFormatPNM::CvImageFormatPNM() : CvImageFormat("PNM", "PNM", "*.pnm") {}

int CvImageFormatPNM::Probe() {
    uint8_t head[32];
    return CvProbeBytes(GetStream(), static_cast<int64_t>(GetOffset()), head, sizeof head) && head[0] == 'P' &&
           head[1] >= '1' && head[1] <= '4';
}

int CvImageFormatPNM::Read(CvImage* image, Progress*) {
    return GetStream() ? CvPnmRead(*GetStream(), static_cast<int64_t>(GetOffset()), image) : CvImageReadFail("the file is not open");
}

int RegisterImagePNM() {
    (void)ImageIORegisterFormat(new CvImageFormatPNM);
    return 1;
}
