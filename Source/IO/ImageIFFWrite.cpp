// Writing Maya IFF images: 8-bit RGB or RGBA in raw tiles of at most 64 x 64 pixels.
#include "ImageIFF_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"

namespace {

// Other readers take the tile size as fixed: a larger tile opens as an empty image there.
constexpr int kIffTileSide = 64;

int TileCount(int side) { return (side + kIffTileSide - 1) / kIffTileSide; }

// Sizes of the chunks that follow the "FOR4" header of the file.
struct IffLayout {
    uint64_t tiles = 0;      // the "RGBA" chunks with their headers and padding
    uint64_t tileForm = 0;   // data of the "FOR4" form of type "TBMP"
    uint64_t file = 0;       // data of the outer "FOR4" form of type "CIMG"
};

// Every tile chunk is padded to 4 bytes, the last one too: other readers lose a tile whose
// padding is missing at the end of the file.
IffLayout Measure(int width, int height, int channels) {
    IffLayout l;
    const int across = TileCount(width), up = TileCount(height);
    for (int ty = 0; ty < up; ++ty)
        for (int tx = 0; tx < across; ++tx) {
            const uint64_t w = static_cast<uint64_t>(std::min(kIffTileSide, width - tx * kIffTileSide));
            const uint64_t h = static_cast<uint64_t>(std::min(kIffTileSide, height - ty * kIffTileSide));
            const uint32_t size = static_cast<uint32_t>(kIffTileBoundsBytes + w * h * static_cast<uint64_t>(channels));
            l.tiles += kIffChunkHeaderBytes + IffPadded(size);
        }
    l.tileForm = 4 + l.tiles;
    l.file = 4 + (kIffChunkHeaderBytes + 4) + (kIffChunkHeaderBytes + kIffImageHeaderBytes) +
             kIffChunkHeaderBytes + l.tileForm;
    return l;
}

}  // namespace

int CvIffWrite(CvIO& io, const CvImage& image) {
    // Tile bounds are 16-bit; 4-byte pixels keep their alpha, every other code is written as RGB.
    if (!CvImageHasPixels(&image) || image.GetWidth() > 0x10000 || image.GetHeight() > 0x10000)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    const int channels = image.GetBytesPerPixel() == 4 ? 4 : 3;
    const int across = TileCount(width), up = TileCount(height);
    // The header counts the tiles in 16 bits.
    if (across * up > 0xFFFF)
        return 0;
    const IffLayout layout = Measure(width, height, channels);
    if (layout.file > UINT32_MAX)
        return 0;

    io.SetByteOrder(CVIO_BIG_ENDIAN);
    if (!io.Seek(0, CVIO_SEEK_ABSOLUTE))
        return 0;
    CvStreamWriter out(io);
    out.BE32(kIffFOR4);
    out.BE32(static_cast<uint32_t>(layout.file));
    out.BE32(kIffCIMG);
    out.BE32(kIffFVER);
    out.BE32(4);
    out.BE32(kIffVersion);
    out.BE32(kIffTBHD);
    out.BE32(kIffImageHeaderBytes);
    IffImageHeader h;
    h.width = static_cast<uint32_t>(width);
    h.height = static_cast<uint32_t>(height);
    h.flags = channels == 4 ? kIffFlagsRGBA : kIffFlagsRGB;
    h.tileCount = static_cast<uint16_t>(across * up);
    uint8_t header[kIffImageHeaderBytes];
    IffPutImageHeader(h, header);
    out.Bytes(header, sizeof header);
    out.BE32(kIffFOR4);
    out.BE32(static_cast<uint32_t>(layout.tileForm));
    out.BE32(kIffTBMP);

    // Tiles from the bottom left, a band of tile rows at a time, left to right; rows within a tile
    // from its bottom up, each pixel's channels alpha, blue, green, red (RGB drops the alpha).
    // Alpha, blue, green, red bytes are the RGBA32 word in memory; blue, green, red the BGR24 code.
    const CvPixelFetcher fetch(image);
    const CvEColorSpace stored = channels == 4 ? CVECOL_RGBA32 : CVECOL_BGR24;
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> band(rowBytes * kIffTileSide);
    for (int ty = 0; ty < up; ++ty) {
        const int bottom = ty * kIffTileSide;
        const int rows = std::min(kIffTileSide, height - bottom);
        for (int j = 0; j < rows; ++j) {
            uint8_t* b = band.data() + static_cast<size_t>(j) * rowBytes;
            const uint8_t* row = fetch.RowAs(height - 1 - (bottom + j), stored, b);
            if (row != b)
                std::memcpy(b, row, rowBytes);
        }
        for (int tx = 0; tx < across; ++tx) {
            const int left = tx * kIffTileSide;
            const int columns = std::min(kIffTileSide, width - left);
            const uint32_t size = kIffTileBoundsBytes + static_cast<uint32_t>(columns * rows * channels);
            out.BE32(kIffRGBA);
            out.BE32(size);
            IffTileBounds t;
            t.left = static_cast<uint16_t>(left);
            t.bottom = static_cast<uint16_t>(bottom);
            t.right = static_cast<uint16_t>(left + columns - 1);
            t.top = static_cast<uint16_t>(bottom + rows - 1);
            uint8_t bounds[kIffTileBoundsBytes];
            IffPutTileBounds(t, bounds);
            out.Bytes(bounds, sizeof bounds);
            for (int j = 0; j < rows; ++j)
                out.Bytes(band.data() + static_cast<size_t>(j) * rowBytes + static_cast<size_t>(left) * channels,
                          static_cast<size_t>(columns) * channels);
            for (uint64_t pad = size; pad < IffPadded(size); ++pad)
                out.U8(0);
        }
    }
    return out.Finish();
}
