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
#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

template <class Format>
static std::unique_ptr<CvImageFormat> Make() {
    return std::make_unique<Format>();
}

static std::unique_ptr<CvImageFormat> MakeFormat(const char* name) {
    const struct {
        const char* name;
        std::unique_ptr<CvImageFormat> (*make)();
    } kFormats[] = {
        {"BMP", Make<CvImageFormatBMP>}, {"JPEG", Make<CvImageFormatJPEG>}, {"PNM", Make<CvImageFormatPNM>},
        {"TGA", Make<CvImageFormatTGA>}, {"TIFF", Make<CvImageFormatTIFF>}, {"IFF", Make<CvImageFormatIFF>},
        {"PIX", Make<CvImageFormatPIX>}, {"RAW", Make<CvImageFormatRaw>},
    };
    for (const auto& f : kFormats)
        if (!std::strcmp(name, f.name))
            return f.make();
    return nullptr;
}

// Inputs go through a file: JPEG reads through the runtime library's FILE, and PIX and raw files
// are recognised by their extension.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = FuzzScratchPath(std::string("image-in.") + CORVANE_FUZZ_IMAGE_FORMAT);
    static const std::string output = FuzzScratchPath(std::string("image-out.") + CORVANE_FUZZ_IMAGE_FORMAT);
    static const std::unique_ptr<CvImageFormat> format = MakeFormat(CORVANE_FUZZ_IMAGE_FORMAT);
    if (!format)
        return 0;
    FuzzWriteInput(input, data, size);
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
    // Writing huge images back shows nothing the small ones do not, and slows the fuzzer down.
    if (static_cast<int64_t>(image.GetWidth()) * image.GetHeight() > (int64_t{1} << 22))
        return 0;
    CvIO out(UIString(output.c_str()), CVIO_CREATE);
    format->Attach(&out, 0);
    (void)format->Write(&image, nullptr);
    return 0;
}
