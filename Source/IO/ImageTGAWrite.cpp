// Writing Targa files: run-length true colour of 24 or 32 bits, top row first, version-2 footer.
#include "ImageTGA_records.h"

#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "Progress.h"

namespace {

void PutPixel(CvStreamWriter& out, uint32_t argb, int bytesPerPixel) {
    // The first bytes of the ARGB32 word in memory: blue, green, red and, for 32 bits, alpha.
    const uint8_t bytes[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                              static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 24)};
    out.Bytes(bytes, static_cast<size_t>(bytesPerPixel));
}

// Packets of one row: a run where a pixel equals the next one, else a literal packet that stops
// before two equal neighbours, so that they can start a run. No packet runs past the row's end.
void WriteRow(CvStreamWriter& out, const uint32_t* row, int width, int y, int bytesPerPixel, Progress* progress) {
    int i = 0;
    while (i < width) {
        ProgressSetValue(progress, static_cast<double>(y) * width + i);
        if (i + 1 < width && row[i] == row[i + 1]) {
            int n = 2;
            while (i + n < width && n < kTgaMaxPacket && row[i + n] == row[i])
                ++n;
            out.U8(static_cast<uint32_t>(n - 1) | kTgaRunBit);
            PutPixel(out, row[i], bytesPerPixel);
            i += n;
            continue;
        }
        int n = 1;
        while (i + n < width && n < kTgaMaxPacket && row[i + n] != row[i + n - 1])
            ++n;
        if (i + n < width && n < kTgaMaxPacket && row[i + n] == row[i + n - 1])
            --n;  // the first of two equal pixels opens the next packet
        out.U8(static_cast<uint32_t>(n - 1));
        for (int k = 0; k < n; ++k)
            PutPixel(out, row[i + k], bytesPerPixel);
        i += n;
    }
}

}  // namespace

int CvTgaWrite(CvIO& io, const CvImage& image, Progress* progress) {
    // Only 3- and 4-byte pixels have a Targa form here: the pixels come from 32-bit ARGB words, so
    // wider pixels (8 bytes, 64 bits announced) would have nothing to fill their other bytes with.
    const int bytesPerPixel = image.GetBytesPerPixel();
    if (bytesPerPixel != 3 && bytesPerPixel != 4)
        return 0;
    if (!CvImageHasPixels(&image) || image.GetWidth() > 0xFFFF || image.GetHeight() > 0xFFFF)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();

    io.SetByteOrder(CVIO_LITTLE_ENDIAN);
    TgaHeader h;
    h.imageType = kTgaTypeRunLength;
    h.width = static_cast<uint16_t>(width);
    h.height = static_cast<uint16_t>(height);
    h.pixelDepth = static_cast<uint8_t>(8 * bytesPerPixel);
    h.descriptor = static_cast<uint8_t>(kTgaTopDown | (bytesPerPixel == 4 ? 8 : 0));
    uint8_t raw[kTgaHeaderBytes];
    TgaPutHeader(h, raw);
    CvStreamWriter out(io);
    out.Bytes(raw, sizeof raw);

    ProgressSetLimit(progress, static_cast<double>(width) * height);
    const CvPixelFetcher fetch(image);
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        fetch.Row(y, row.data());
        WriteRow(out, row.data(), width, y, bytesPerPixel, progress);
    }

    const TgaFooter footer;
    out.LE32(footer.extensionOffset);
    out.LE32(footer.developerOffset);
    out.Bytes(kTgaSignature, kTgaSignatureBytes);
    out.U8('.');
    out.U8(0);
    return out.Finish();
}
