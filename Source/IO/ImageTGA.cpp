#include "ImageIOMisc.h"

#include <cstring>

#include "CvIO.h"
#include "CvImage.h"
#include "ImageTGA_records.h"

CvImageFormatTGA::CvImageFormatTGA() : CvImageFormat("TGA", "Targa Image File", "*.tga") {}

// The signature of a version-2 footer, where it ends the file; some files keep it 2586 bytes before
// the end instead. Version-1 files have no footer and no signature at all: a stream named *.tga
// whose header describes a Targa image is taken too.
int CvImageFormatTGA::Probe() {
    CvIO* io = GetStream();
    if (!io || !io->IsOpen())
        return 0;
    for (int64_t back : {int64_t{18}, int64_t{2586}}) {
        char signature[kTgaSignatureBytes];
        if (io->Seek(-back, CVIO_SEEK_END) && io->ReadPadded(signature, kTgaSignatureBytes) == kTgaSignatureBytes &&
            std::memcmp(signature, kTgaSignature, kTgaSignatureBytes) == 0)
            return 1;
    }
    if (!CvStreamExtensionIs(io, "tga"))
        return 0;
    uint8_t raw[kTgaHeaderBytes];
    if (!CvProbeBytes(io, static_cast<int64_t>(GetOffset()), raw, sizeof raw) ||
        io->Size64() - static_cast<int64_t>(GetOffset()) < kTgaHeaderBytes)
        return 0;
    return TgaHeaderIsValid(TgaParseHeader(raw));
}

int CvImageFormatTGA::IsName(const char* name) { return CvNameIsOneOf(name, "TGA"); }

int CvImageFormatTGA::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "Targa Image File", "*.tga", "TGA");
}

int CvImageFormatTGA::Read(CvImage* image, Progress* progress) {
    return GetStream() ? CvTgaRead(*GetStream(), static_cast<int64_t>(GetOffset()), image, progress) : CvImageReadFail("the file is not open");
}

int CvImageFormatTGA::Write(CvImage* image, Progress* progress) {
    return GetStream() && image ? CvTgaWrite(*GetStream(), *image, progress) : 0;
}

int RegisterImageTGA() {
    (void)ImageIORegisterFormat(new CvImageFormatTGA);
    return 1;
}
