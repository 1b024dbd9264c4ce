// Writing Maya IFF images: 8-bit RGB or RGBA as one raw tile.
#include "ImageIFF_records.h"

#include <vector>

#include "CvIO.h"
#include "CvImage.h"

int CvIffWrite(CvIO& io, const CvImage& image) {
    // Tile bounds are 16-bit; 4-byte pixels keep their alpha, every other code is written as RGB.
    if (!CvImageHasPixels(&image) || image.GetWidth() > 0x10000 || image.GetHeight() > 0x10000)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    const int channels = image.GetBytesPerPixel() == 4 ? 4 : 3;
    const uint64_t pixelBytes = static_cast<uint64_t>(channels) * width * height;
    if (pixelBytes + 84 > UINT32_MAX)
        return 0;
    const uint32_t p = static_cast<uint32_t>(pixelBytes);

    io.SetByteOrder(CVIO_BIG_ENDIAN);
    if (!io.Seek(0, CVIO_SEEK_ABSOLUTE))
        return 0;
    CvStreamWriter out(io);
    out.BE32(kIffFOR4);
    out.BE32(p + 84);  // everything that follows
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
    uint8_t header[kIffImageHeaderBytes];
    IffPutImageHeader(h, header);
    out.Bytes(header, sizeof header);
    out.BE32(kIffFOR4);
    out.BE32(p + 20);
    out.BE32(kIffTBMP);
    out.BE32(kIffRGBA);
    out.BE32(p + kIffTileBoundsBytes);
    IffTileBounds t;
    t.right = static_cast<uint16_t>(width - 1);
    t.top = static_cast<uint16_t>(height - 1);
    uint8_t bounds[kIffTileBoundsBytes];
    IffPutTileBounds(t, bounds);
    out.Bytes(bounds, sizeof bounds);

    // Rows from the bottom of the image up; each pixel's channels alpha, blue, green, red (RGB
    // drops the alpha).
    const CvPixelFetcher fetch(image);
    std::vector<uint32_t> row(static_cast<size_t>(width));
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * channels);
    for (int y = height - 1; y >= 0; --y) {
        fetch.Row(y, row.data());
        uint8_t* b = bytes.data();
        for (int x = 0; x < width; ++x) {
            if (channels == 4)
                *b++ = static_cast<uint8_t>(row[x] >> 24);
            *b++ = static_cast<uint8_t>(row[x]);
            *b++ = static_cast<uint8_t>(row[x] >> 8);
            *b++ = static_cast<uint8_t>(row[x] >> 16);
        }
        out.Bytes(bytes.data(), bytes.size());
    }
    return out.Finish();
}
