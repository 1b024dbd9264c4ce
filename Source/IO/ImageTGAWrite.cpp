// Writing Targa files: run-length true colour of 24 or 32 bits, top row first, version-2 footer.
#include "ImageTGA_records.h"

#include <bit>
#include <cstring>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "Progress.h"

static_assert(std::endian::native == std::endian::little, "pixels are the low bytes of their words in memory");

namespace {

// Packets of one row, gathered in a buffer and handed to the stream at once: a run where a pixel
// equals the next one, else a literal packet that stops before two equal neighbours, so that they
// can start a run. No packet runs past the row's end. A pixel is the first bytes of its ARGB32
// word in memory: blue, green, red and, for 32 bits, alpha.
class TgaRowPacker {
public:
    TgaRowPacker(int width, int bytesPerPixel)
        : bytes_(bytesPerPixel), buffer_(static_cast<size_t>(width) * (1 + static_cast<size_t>(bytesPerPixel))) {}

    void WriteRow(CvStreamWriter& out, const uint32_t* row, int width, int y, Progress* progress) {
        uint8_t* p = buffer_.data();
        int i = 0;
        while (i < width) {
            ProgressSetValue(progress, static_cast<double>(y) * width + i);
            if (i + 1 < width && row[i] == row[i + 1]) {
                int n = 2;
                while (i + n < width && n < kTgaMaxPacket && row[i + n] == row[i])
                    ++n;
                *p++ = static_cast<uint8_t>((n - 1) | kTgaRunBit);
                p = Put(p, row[i]);
                i += n;
                continue;
            }
            int n = 1;
            while (i + n < width && n < kTgaMaxPacket && row[i + n] != row[i + n - 1])
                ++n;
            if (i + n < width && n < kTgaMaxPacket && row[i + n] == row[i + n - 1])
                --n;  // the first of two equal pixels opens the next packet
            *p++ = static_cast<uint8_t>(n - 1);
            for (int k = 0; k < n; ++k)
                p = Put(p, row[i + k]);
            i += n;
        }
        out.Bytes(buffer_.data(), static_cast<size_t>(p - buffer_.data()));
    }

private:
    uint8_t* Put(uint8_t* p, uint32_t argb) const {
        std::memcpy(p, &argb, static_cast<size_t>(bytes_));  // the word's low bytes first
        return p + bytes_;
    }

    const int bytes_;
    std::vector<uint8_t> buffer_;
};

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
    TgaRowPacker packer(width, bytesPerPixel);
    for (int y = 0; y < height; ++y) {
        fetch.Row(y, row.data());
        packer.WriteRow(out, row.data(), width, y, progress);
    }

    const TgaFooter footer;
    out.LE32(footer.extensionOffset);
    out.LE32(footer.developerOffset);
    out.Bytes(kTgaSignature, kTgaSignatureBytes);
    out.U8('.');
    out.U8(0);
    return out.Finish();
}
