// Writing Windows bitmaps: palette images as 1, 4 or 8 bits per pixel, everything else as 24 bits.
#include "ImageBMP_records.h"

#include <cstring>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "CvPalette.h"
#include "Progress.h"

namespace {

struct BmpLayout {
    int bits = 24;
    int paletteEntries = 0;  // entries stored in the file
};

// Palette images keep their indices when the palette fits 8 bits; larger palettes and every other
// code become 24-bit colour. 0 for an indexed image without a palette.
int ChooseLayout(const CvImage& image, BmpLayout* layout) {
    const CvEColorSpace code = image.GetColorSpace();
    if (code != CVECOL_INDEX8 && code != CVECOL_INDEX16)
        return 1;
    const CvPalette* palette = image.GetPalette();
    if (!palette)
        return 0;
    const int count = palette->GetCount();
    if (count <= 2)
        *layout = {1, 2};
    else if (count <= 16)
        *layout = {4, 16};
    else if (count <= 256)
        *layout = {8, 256};
    return 1;
}

// One stored row of palette indices, leftmost pixel in the high bits of each byte.
void PackIndexRow(const CvImage& image, int y, int bits, uint8_t* row) {
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    const int width = image.GetWidth();
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        row[x / perByte] |= static_cast<uint8_t>((image.GetIndex(x, y) & mask) << shift);
    }
}

}  // namespace

int CvBmpWrite(CvIO& io, const CvImage& image, Progress* progress) {
    BmpLayout layout;
    if (!CvImageHasPixels(&image) || !ChooseLayout(image, &layout))
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    const uint64_t rowBytes = BmpRowBytes(layout.bits, width);
    const uint64_t paletteBytes = uint64_t{4} * static_cast<uint64_t>(layout.paletteEntries);
    const uint64_t dataBytes = rowBytes * static_cast<uint64_t>(height);
    const uint64_t fileSize = kBmpHeaderBytes + paletteBytes + dataBytes;
    if (fileSize > UINT32_MAX)
        return 0;

    io.SetByteOrder(CVIO_LITTLE_ENDIAN);
    BmpHeader h;
    h.fileSize = static_cast<uint32_t>(fileSize);
    h.dataOffset = static_cast<uint32_t>(kBmpHeaderBytes + paletteBytes);
    h.width = width;
    h.height = height;
    h.bitsPerPixel = static_cast<uint16_t>(layout.bits);
    h.imageSize = static_cast<uint32_t>(dataBytes);
    h.xPixelsPerMetre = h.yPixelsPerMetre = kBmpPixelsPerMetre;
    // A 24-bit file has no colour table, so it names no colours even when the image had a palette.
    if (layout.paletteEntries > 0)
        h.coloursUsed = h.coloursImportant = static_cast<uint32_t>(image.GetPalette()->GetCount());
    uint8_t raw[kBmpHeaderBytes];
    BmpPutHeader(h, raw);
    CvStreamWriter out(io);
    out.Bytes(raw, sizeof raw);

    // Indices beyond the image's palette store white, the palette's answer for them.
    for (int i = 0; i < layout.paletteEntries; ++i) {
        const uint32_t entry = image.GetPalette()->GetEntry(i);
        out.LE32(entry & 0x00FFFFFFu);
    }

    ProgressSetLimit(progress, height - 1);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    const CvPixelFetcher fetch(image);
    const size_t pixelBytes = static_cast<size_t>(width) * 3;
    const uint8_t padding[4] = {};
    for (int written = 0; written < height; ++written) {
        ProgressSetValue(progress, written);
        const int y = height - 1 - written;
        if (layout.bits == 24) {
            // Blue, green, red: the BGR24 code, then zeros up to the row's 4-byte end.
            out.Bytes(fetch.RowAs(y, CVECOL_BGR24, row.data()), pixelBytes);
            out.Bytes(padding, row.size() - pixelBytes);
            continue;
        }
        std::memset(row.data(), 0, row.size());
        PackIndexRow(image, y, layout.bits, row.data());
        out.Bytes(row.data(), row.size());
    }
    return out.Finish();
}
