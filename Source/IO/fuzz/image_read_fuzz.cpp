// libFuzzer target of one image reader, chosen when it is built (CORVANE_FUZZ_IMAGE_FORMAT is the
// format's short name): every input is probed and read through the format class, and an image that
// was read is written back with the same format. Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-images.sh runs it.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageBMP.h"
#include "ImageIFF.h"
#include "ImageIOMisc.h"
#include "ImageJPEG.h"
#include "ImagePNM.h"
#include "ImageTIFF.h"
#include "UIString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

static std::unique_ptr<CvImageFormat> MakeFormat(const char* name) {
    if (!std::strcmp(name, "BMP"))
        return std::make_unique<CvImageFormatBMP>();
    if (!std::strcmp(name, "JPEG"))
        return std::make_unique<CvImageFormatJPEG>();
    if (!std::strcmp(name, "PNM"))
        return std::make_unique<CvImageFormatPNM>();
    if (!std::strcmp(name, "TGA"))
        return std::make_unique<CvImageFormatTGA>();
    if (!std::strcmp(name, "TIFF"))
        return std::make_unique<CvImageFormatTIFF>();
    if (!std::strcmp(name, "IFF"))
        return std::make_unique<CvImageFormatIFF>();
    if (!std::strcmp(name, "PIX"))
        return std::make_unique<CvImageFormatPIX>();
    if (!std::strcmp(name, "RAW"))
        return std::make_unique<CvImageFormatRaw>();
    return nullptr;
}

// Inputs go through a file: JPEG reads through the runtime library's FILE, and PIX and raw files
// are recognised by their extension.
static std::string ScratchPath(const char* role) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "image-fuzz-" + std::to_string(getpid()) + "-" + role + "." + CORVANE_FUZZ_IMAGE_FORMAT;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = ScratchPath("in");
    static const std::string output = ScratchPath("out");
    static const std::unique_ptr<CvImageFormat> format = MakeFormat(CORVANE_FUZZ_IMAGE_FORMAT);
    if (!format)
        return 0;
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CvImage image;
    {
        CvIO in(UIString(input.c_str()), CVIO_READ);
        format->Attach(&in, 0);
        if (!format->Probe())
            return 0;
        in.Seek(0, CVIO_SEEK_ABSOLUTE);
        if (format->Read(&image, nullptr) != 1)
            return 0;
    }
    CvIO out(UIString(output.c_str()), CVIO_CREATE);
    format->Attach(&out, 0);
    (void)format->Write(&image, nullptr);
    return 0;
}
