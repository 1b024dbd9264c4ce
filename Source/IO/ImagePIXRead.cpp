// Reading Alias|Wavefront PIX files: run-length coded 24-bit colour.
#include "ImagePIX_records.h"

#include <cstring>
#include <string>

#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"

int CvPixRead(CvIO& io, CvImage* image) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    io.SetByteOrder(CVIO_BIG_ENDIAN);
    uint8_t raw[kPixHeaderBytes];
    if (!CvReadExact(io, raw, sizeof raw))
        return CvImageReadFail("the file ends inside its PIX header");
    const PixHeader h = PixParseHeader(raw);
    if (h.bitsPerPixel != kPixDepth)
        return CvImageReadFail("only PIX pictures of 24 bits a pixel are read");
    if (!CvValidImageSize(h.width, h.height))
        return 0;
    // Each row takes at least one packet per kPixMaxRun pixels (packets never continue into the
    // next row): a header alone must not make us clear a whole image.
    const int64_t fewestBytes =
        static_cast<int64_t>(h.height) * ((h.width + kPixMaxRun - 1) / kPixMaxRun) * kPixPacketBytes;
    if (io.Size64() - io.Tell() < fewestBytes)
        return CvImageReadFail(kCvImageEndsEarly);
    if (!CvAllocateCleared(image, h.width, h.height, CVECOL_ARGB32))
        return 0;

    const int width = h.width, height = h.height;
    CvStreamReader in(io);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowBytes();
        for (int x = 0; x < width;) {
            // A file that ends early, or a packet of no pixels, would otherwise be read forever.
            uint8_t packet[kPixPacketBytes];
            if (in.Bytes(packet, sizeof packet) != sizeof packet)
                return CvImageReadFail(kCvImageEndsEarly);
            if (packet[0] == 0)
                return CvImageReadFail("a packet of no pixels in row " + std::to_string(y));
            const uint32_t argb = CvPackARGB32Ints(packet[3], packet[2], packet[1], 255);
            // The rest of a packet that runs past the row's end is dropped.
            for (int n = packet[0]; n > 0 && x < width; --n, ++x)
                std::memcpy(row + static_cast<size_t>(x) * 4, &argb, 4);
        }
    }
    return 1;
}
