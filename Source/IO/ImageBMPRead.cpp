// Reading Windows bitmaps: uncompressed 8-bit palette images and 24-bit images.
#include "ImageBMP_records.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "CvPalette.h"
#include "HLine.h"
#include "Progress.h"
#include "Rast.h"

namespace {

struct BmpPalette {
    CvPalette entries;  // always 2, 16 or 256 entries, opaque
    int grey = 1;       // every entry read from the file has equal red, green and blue
};

// The palette follows the info header, whatever its version; it holds 2, 16 or 256 entries, of
// which only those that fit before the pixel data come from the file (some writers store only the
// colours they use). Entries the file lacks are opaque black.
int ReadPalette(CvIO& io, int64_t offset, const BmpHeader& h, int count, BmpPalette* palette) {
    const uint64_t start = uint64_t{kBmpFileHeaderBytes} + h.infoSize;
    const uint64_t room = h.dataOffset > start ? (h.dataOffset - start) / 4 : 0;
    const int stored = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(count)));
    std::vector<uint8_t> bytes(static_cast<size_t>(stored) * 4);
    if (stored > 0 && (!io.Seek(offset + static_cast<int64_t>(start), CVIO_SEEK_ABSOLUTE) ||
                       !CvReadExact(io, bytes.data(), bytes.size())))
        return 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t entry = i < stored ? CvGetLE32(&bytes[static_cast<size_t>(i) * 4]) : 0;
        const uint8_t blue = entry & 0xFF, green = (entry >> 8) & 0xFF, red = (entry >> 16) & 0xFF;
        if (red != green || green != blue)
            palette->grey = 0;
        (void)palette->entries.SetEntry(i, entry | 0xFF000000u);
    }
    return 1;
}

}  // namespace

int CvBmpRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen())
        return 0;
    io.SetByteOrder(CVIO_LITTLE_ENDIAN);
    uint8_t raw[kBmpHeaderBytes];
    if (!io.Seek(offset, CVIO_SEEK_ABSOLUTE) || !CvReadExact(io, raw, sizeof raw))
        return 0;
    const BmpHeader h = BmpParseHeader(raw);
    // Smaller info headers (the 12-byte form) lay their fields out differently.
    if (h.magic != 0x4D42 || h.infoSize < kBmpMinInfoSize)
        return 0;

    const int bits = h.bitsPerPixel;
    const int paletteCount = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    BmpPalette palette;
    if (paletteCount && !ReadPalette(io, offset, h, paletteCount, &palette))
        return 0;
    if (h.compression != 0 || (bits != 8 && bits != 24))
        return 0;

    // A negative height stores the rows top-down.
    const int64_t width = h.width;
    const int64_t height = h.height < 0 ? -int64_t{h.height} : int64_t{h.height};
    if (!CvValidImageSize(width, height))
        return 0;
    const bool bottomUp = h.height > 0;
    const int w = static_cast<int>(width), rows = static_cast<int>(height);
    const bool greyImage = bits == 8 && palette.grey;
    const CvEColorSpace code = bits == 24 ? CVECOL_BGR24 : greyImage ? CVECOL_INT8 : CVECOL_INDEX8;
    if (!image->Allocate(w, rows, code))
        return 0;
    if (code == CVECOL_INDEX8)
        (void)image->GetPalette()->CopyFrom(palette.entries);

    if (!io.Seek(offset + int64_t{h.dataOffset}, CVIO_SEEK_ABSOLUTE))
        return 0;
    ProgressSetLimit(progress, rows - 1);
    const size_t pixelBytes = static_cast<size_t>(w) * (bits / 8);
    const size_t padding = static_cast<size_t>(BmpRowBytes(bits, w) - pixelBytes);
    uint8_t pad[4];
    CvStreamReader in(io);
    HLine line;
    line.Allocate(code, w);
    Rast rast(image, bottomUp ? 1 : 0);
    for (int i = 0; i < rows; ++i) {
        ProgressSetValue(progress, i);
        // Short reads give zeros: a truncated file loads with its missing rows black.
        (void)in.Bytes(line.GetData(), pixelBytes);
        (void)in.Bytes(pad, padding);
        if (greyImage) {
            // The grey value is the entry's blue byte, so a palette that is not a plain ramp maps.
            uint8_t* p = line.GetData();
            for (int x = 0; x < w; ++x)
                p[x] = static_cast<uint8_t>(palette.entries.GetEntry(p[x]) & 0xFF);
        }
        (void)rast.PutLine(line, 0, i);
    }
    return 1;
}
